/*
 * Implements WGLContext over platform GL contexts. The constructor picks a window context, or with
 * no window a hidden window plus an offscreen context. It makes that context current just long
 * enough to build a framebuffer with one RGBA texture of the requested size, then restores
 * whatever was current before. makeCurrent later rebinds that framebuffer. releaseGLObjects
 * deletes the GL objects with the context current, drops the native context and destroys the
 * hidden window, which backgroundWindowProc and createBackgroundOpenGLWindow provide.
 */
#include "kavricamera/veltlib/wglcontext.h"

#include "kavricamera/veltlib/glprogram.h"
#include "platform/glcontext.h"
#include "platform/sync.h"
#include "platform/trace.h"

namespace {
constexpr UINT kWmPaint = 0x000F;
}

LRESULT backgroundWindowProc(HWND /*window*/, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  switch (message) {
    case WM_CREATE:
    case kWmPaint:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return 0;
  }
}

HWND createBackgroundOpenGLWindow(int /*width*/, int /*height*/, HINSTANCE /*instance*/) {
  HWND window = CreateWindowHandle(&backgroundWindowProc);
  // The procedure is called with WM_CREATE directly once the handle exists.
  if (window) backgroundWindowProc(window, WM_CREATE, 0, 0);
  return window;
}

WGLContext::WGLContext(HWND window, HINSTANCE instance, int width, int height, const platform::GLContext* shareWith)
    : m_width(width), m_height(height) {
  const platform::SavedGLContext previous = platform::SaveCurrentGLContext();
  if (!window) {
    m_hiddenWindow = createBackgroundOpenGLWindow(width, height, instance);
    m_window = m_hiddenWindow;
    m_context = platform::CreateOffscreenGLContext(shareWith);
  } else {
    m_window = window;
    m_context = platform::CreateWindowGLContext(window, width, height);
  }
  // Both early returns leave m_valid false, so makeCurrent refuses this object.
  if (!m_context) {
    platform::Trace("WGLContext: no OpenGL context for %dx%d\n", width, height);
    return;
  }
  if (!m_context->MakeCurrent()) {
    platform::RestoreGLContext(previous);
    return;
  }

  GLint savedFramebuffer = 0, savedRenderbuffer = 0, savedTexture = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRenderbuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
  // Pending errors are drained so that the glGetError after glTexImage2D reports only that upload.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenFramebuffers(1, &m_framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  glGenTextures(1, &m_texture);
  bindLinearTexture(m_texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const GLenum uploadError = glGetError();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // A window-backed context starts with a viewport of the window's size; do the same here.
  glViewport(0, 0, width, height);
  // The bindings read before building are put back, so this setup leaves the context's binding
  // state as it found it.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(savedRenderbuffer));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));

  m_valid = uploadError == GL_NO_ERROR && status == GL_FRAMEBUFFER_COMPLETE;
  if (!m_valid) {
    platform::Trace("WGLContext: offscreen framebuffer %dx%d unusable (GL error 0x%x, status 0x%x)\n", width,
                    height, uploadError, status);
  }
  platform::RestoreGLContext(previous);
}

WGLContext::~WGLContext() { releaseGLObjects(); }

bool WGLContext::makeCurrent() {
  if (!m_valid || !m_context) return false;
  if (!m_context->MakeCurrent()) return false;
  // The framebuffer is rebound on every call so that drawing lands in m_texture.
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  return true;
}

void WGLContext::flush() {}

void* WGLContext::nativeHandle() const { return m_context ? m_context->NativeHandle() : nullptr; }

void WGLContext::releaseGLObjects() {
  if (m_context) {
    platform::SavedGLContext previous = platform::SaveCurrentGLContext();
    // If this context is the caller's current one, it is about to be destroyed, so the saved state
    // becomes none.
    if (previous.context == m_context->NativeHandle()) previous = platform::SavedGLContext{};
    // The texture and framebuffer are deleted only if the context can be made current.
    if (m_context->MakeCurrent()) {
      if (m_texture) glDeleteTextures(1, &m_texture);
      if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    }
    m_context.reset();
    platform::RestoreGLContext(previous);
  }
  // Resetting every member makes a second call, or the destructor's call after an explicit one,
  // change nothing.
  m_texture = 0;
  m_framebuffer = 0;
  m_valid = false;
  if (m_hiddenWindow) {
    // The window procedure runs on the owning thread only; elsewhere the handle is just dropped.
    if (GetWindowThreadProcessId(m_hiddenWindow, nullptr) == GetCurrentThreadId()) {
      backgroundWindowProc(m_hiddenWindow, WM_DESTROY, 0, 0);
    }
    DestroyWindow(m_hiddenWindow);
    m_hiddenWindow = nullptr;
  }
  m_window = nullptr;
}
