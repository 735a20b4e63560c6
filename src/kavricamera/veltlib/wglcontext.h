// WGLContext: a thread's own OpenGL context for offscreen work, with a framebuffer object of the
// requested size (one RGBA colour texture) as its default render target.
//
// The native context comes from platform/glcontext.h (EGL on Linux). A context given a window
// draws on that window's GL surface when the window backend provides one; without a window the
// context makes a hidden window of class "BackgroundOpenGLWindow", which only carries it.
//
// Threads: any thread may construct it; construction and release leave current whatever context
// was current on the calling thread before (none, on a fresh worker). makeCurrent() makes it
// current on the calling thread; it is current on one thread at a time, and its GL objects are
// used only while it is current. The hidden window belongs to the constructing thread, which
// therefore also releases the context.
// Failures: a missing display, context, or an incomplete framebuffer leaves the context invalid:
// isValid() is false, makeCurrent() returns false and changes nothing, so callers fail instead
// of producing a blank image. Each failure writes a trace line.
#pragma once

#include <memory>

#include "kavricamera/veltlib/glheaders.h"
#include "platform/messages.h"
#include "platform/wintypes.h"

namespace platform {
class GLContext;
}

class WGLContext {
 public:
  // window may be null (a hidden window is made); instance is only carried along. Without a
  // window, a context given as shareWith shares its objects with the new one
  // (platform::CreateOffscreenGLContext).
  WGLContext(HWND window, HINSTANCE instance, int width, int height, const platform::GLContext* shareWith = nullptr);
  virtual ~WGLContext();
  WGLContext(const WGLContext&) = delete;
  WGLContext& operator=(const WGLContext&) = delete;

  // Makes the context current on the calling thread and binds its offscreen framebuffer.
  // False (nothing changed) when the context is invalid or released.
  bool makeCurrent();
  // The Windows original flushes the thread's GDI batch here; there is nothing to flush on this
  // platform (GL work is flushed by glFlush/glFinish as usual).
  void flush();
  // Deletes the framebuffer and texture (with the context current), destroys the native context
  // and the hidden window. The context current before the call is current again afterwards
  // (none, if it was this one). Safe to call twice; the destructor calls it.
  void releaseGLObjects();

  bool isValid() const { return m_valid; }
  GLuint getFramebuffer() const { return m_framebuffer; }
  GLuint getTexture() const { return m_texture; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  // The hidden window, or null when the caller gave one (or after release).
  HWND getHiddenWindow() const { return m_hiddenWindow; }
  HWND getWindow() const { return m_window; }
  // The native context, comparable with platform::CurrentGLContextHandle(); null when released.
  void* nativeHandle() const;

 private:
  HWND m_hiddenWindow = nullptr;
  HWND m_window = nullptr;  // the given window or the hidden one
  std::unique_ptr<platform::GLContext> m_context;
  GLuint m_framebuffer = 0;
  GLuint m_texture = 0;
  int m_width = 0;
  int m_height = 0;
  bool m_valid = false;
};

// Registers nothing (window classes are bookkeeping here) and creates the hidden window that
// carries a context; owned by the calling thread. Returns its handle.
HWND createBackgroundOpenGLWindow(int width, int height, HINSTANCE instance);
// The hidden window's procedure: WM_CREATE and WM_PAINT return 0; WM_DESTROY posts a quit
// message with code 0 to the owner thread and returns 0; everything else returns 0 as the
// default procedure does.
LRESULT backgroundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
