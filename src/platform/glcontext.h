// Native OpenGL contexts for the rendering engine, behind one small interface. The Linux backend
// (eglcontext.cpp) stands on EGL: one process-wide display, opened once on first use from any
// thread (Mesa's surfaceless platform, else the device platform with a 1x1 pbuffer per context;
// never the default display, which would look for an X server). Every context is a desktop
// OpenGL compatibility context of version 3.0 or later and has no default framebuffer worth
// drawing into: its users render into framebuffer objects of their own.
//
// Threads: a context is current on at most one thread at a time. Any thread may create one;
// creating it does not make it current. MakeCurrent, the save/restore pair and ClearCurrent act
// on the calling thread only. Failures are results (null, false), each with a trace line.
#pragma once

#include <functional>
#include <memory>

#include "platform/messages.h"

namespace platform {

class GLContext {
 public:
  // Destroys the native context. When it is current on the calling thread, no context is
  // current afterwards; a context current on another thread is freed by EGL once released there.
  virtual ~GLContext() = default;
  // Makes the context current on the calling thread (false on failure: nothing changed).
  virtual bool MakeCurrent() = 0;
  // True when this context is the calling thread's current one.
  virtual bool IsCurrent() const = 0;
  // The native context, for identity comparisons with CurrentGLContextHandle().
  virtual void* NativeHandle() const = 0;
};

// An offscreen context; null when no display or context could be had. With shareWith (an
// offscreen context of this backend) the new context shares its objects (textures, buffers,
// programs; not framebuffers or vertex arrays), which live until the last context sharing them
// is destroyed.
std::unique_ptr<GLContext> CreateOffscreenGLContext(const GLContext* shareWith = nullptr);

// A context that draws on a window's GL surface. A window backend that owns such surfaces
// registers a factory; without one (or when it returns null) the window only carries an
// offscreen context, which is all that rendering through framebuffer objects needs.
using WindowGLContextFactory = std::function<std::unique_ptr<GLContext>(HWND window, int width, int height)>;
void SetWindowGLContextFactory(WindowGLContextFactory factory);
std::unique_ptr<GLContext> CreateWindowGLContext(HWND window, int width, int height);

// Whatever was current on the calling thread (context and surfaces), taken as one value.
struct SavedGLContext {
  void* display = nullptr;
  void* drawSurface = nullptr;
  void* readSurface = nullptr;
  void* context = nullptr;
};
SavedGLContext SaveCurrentGLContext();
// Makes the saved state current again (none, when nothing was current). False on failure.
bool RestoreGLContext(const SavedGLContext& saved);
// Leaves no context current on the calling thread.
bool ClearCurrentGLContext();
// The calling thread's current native context, or null.
void* CurrentGLContextHandle();

// The display in use: "surfaceless", "device", or "" when none could be opened (opens it).
const char* GLDisplayPlatform();

}  // namespace platform
