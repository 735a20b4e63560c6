// EGL backend of platform/glcontext.h.
//
// The display is opened once per process (std::call_once) and never terminated: contexts may
// live until the process ends. Mesa's surfaceless platform is tried first; when it is missing or
// fails, the first device of the device platform is used, and each context then gets its own
// 1x1 pbuffer to be current with (a surface is current on one thread at a time, so pbuffers are
// never shared). KC_EGL_PLATFORM=device skips the surfaceless platform, to exercise the fallback.
#include "platform/glcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/trace.h"

namespace platform {
namespace {

// One per process, filled by openDisplay. needsPbuffer tells CreateOffscreenGLContext to give each
// context its own 1x1 pbuffer, and platform names the path that succeeded or stays empty.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;  // null with the configless extension on a surfaceless display
  bool needsPbuffer = false;
  const char* platform = "";
};

// Matches whole space-separated names only. A longer name starting with the wanted one is skipped
// because the next character is neither a space nor the end. A null list has no names.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

bool chooseConfig(EGLDisplay dpy, bool pbuffer, EGLConfig* out) {
  // A surface type of 0 asks for no surface support at all, which a surfaceless display without
  // configless contexts needs.
  const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_SURFACE_TYPE,    pbuffer ? EGL_PBUFFER_BIT : 0,
                            EGL_RED_SIZE,        8,
                            EGL_GREEN_SIZE,      8,
                            EGL_BLUE_SIZE,       8,
                            EGL_NONE};
  EGLint n = 0;
  // Only one config is asked for, and success also needs at least one match.
  return eglChooseConfig(dpy, attribs, out, 1, &n) == EGL_TRUE && n > 0;
}

// Initialises dpy and picks how contexts are made on it; false (and dpy terminated) when it
// cannot carry a desktop OpenGL context.
bool prepare(EGLDisplay dpy, bool forcePbuffer, Display* out) {
  EGLint major = 0, minor = 0;
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) return false;
  const char* exts = eglQueryString(dpy, EGL_EXTENSIONS);
  const bool surfaceless = !forcePbuffer && hasExtension(exts, "EGL_KHR_surfaceless_context");
  EGLConfig config = nullptr;
  // With both extensions, no config is chosen and contexts use EGL_NO_CONFIG_KHR. Surfaceless
  // alone still needs a config, and otherwise the config must support pbuffers.
  if (surfaceless && hasExtension(exts, "EGL_KHR_no_config_context")) {
    config = nullptr;
  } else if (!chooseConfig(dpy, !surfaceless, &config)) {
    Trace("GL context: EGL %d.%d display has no OpenGL config\n", major, minor);
    eglTerminate(dpy);
    return false;
  }
  out->display = dpy;
  out->config = config;
  out->needsPbuffer = !surfaceless;
  return true;
}

Display openDisplay() {
  Display d;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Client extensions are queried without a display, before any display is opened.
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!getPlatformDisplay) {
    Trace("GL context: eglGetPlatformDisplayEXT is missing\n");
    return d;
  }
  const char* force = std::getenv("KC_EGL_PLATFORM");
  const bool skipSurfaceless = force && std::strcmp(force, "device") == 0;
  if (!skipSurfaceless && hasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (prepare(dpy, false, &d)) {
      d.platform = "surfaceless";
      return d;
    }
    Trace("GL context: surfaceless platform failed (EGL error 0x%x), trying devices\n", eglGetError());
  }
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (queryDevices && hasExtension(clientExts, "EGL_EXT_platform_device")) {
    // At most 16 devices are looked at, and the first one that prepares is used.
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (queryDevices(16, devices, &count)) {
      for (EGLint i = 0; i < count; ++i) {
        EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (prepare(dpy, true, &d)) {
          d.platform = "device";
          return d;
        }
      }
    }
  }
  Trace("GL context: no EGL display could be opened\n");
  // On total failure the returned Display keeps EGL_NO_DISPLAY, which CreateOffscreenGLContext
  // checks.
  return d;
}

const Display& display() {
  static std::once_flag once;
  static Display* d = nullptr;
  // call_once makes concurrent first callers wait for a single openDisplay. The Display is never
  // deleted, so it stays usable during static destruction.
  std::call_once(once, [] { d = new Display(openDisplay()); });
  return *d;
}

class EGLGLContext final : public GLContext {
 public:
  EGLGLContext(EGLDisplay dpy, EGLContext ctx, EGLSurface surface)
      : m_display(dpy), m_context(ctx), m_surface(surface) {}
  ~EGLGLContext() override {
    // The API is bound before each EGL call on current state, since EGL tracks the current context
    // per client API.
    eglBindAPI(EGL_OPENGL_API);
    // Unbinds the context only if it is current on this thread, then destroys it and its own
    // pbuffer if it has one.
    if (eglGetCurrentContext() == m_context) {
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(m_display, m_context);
    if (m_surface != EGL_NO_SURFACE) eglDestroySurface(m_display, m_surface);
  }
  bool MakeCurrent() override {
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(m_display, m_surface, m_surface, m_context)) return true;
    Trace("GL context: eglMakeCurrent failed (EGL error 0x%x)\n", eglGetError());
    return false;
  }
  bool IsCurrent() const override {
    eglBindAPI(EGL_OPENGL_API);
    return eglGetCurrentContext() == m_context;
  }
  void* NativeHandle() const override { return m_context; }

 private:
  EGLDisplay m_display;
  EGLContext m_context;
  EGLSurface m_surface;
};

std::mutex& factoryLock() {
  // Allocated once and never freed, like the factory below, so both outlive static destruction.
  static auto* m = new std::mutex;
  return *m;
}
WindowGLContextFactory& windowFactory() {
  static auto* f = new WindowGLContextFactory;
  return *f;
}

}  // namespace

std::unique_ptr<GLContext> CreateOffscreenGLContext(const GLContext* shareWith) {
  const Display& d = display();
  if (d.display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    Trace("GL context: the OpenGL API cannot be bound (EGL error 0x%x)\n", eglGetError());
    return nullptr;
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            0,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                            EGL_NONE};
  // Sharing reuses the other context's NativeHandle, which for EGLGLContext is its EGLContext.
  const EGLContext share = shareWith ? static_cast<EGLContext>(shareWith->NativeHandle()) : EGL_NO_CONTEXT;
  EGLContext ctx = eglCreateContext(d.display, d.config ? d.config : EGL_NO_CONFIG_KHR, share, attribs);
  if (ctx == EGL_NO_CONTEXT) {
    Trace("GL context: no OpenGL 3.0 compatibility context (EGL error 0x%x)\n", eglGetError());
    return nullptr;
  }
  EGLSurface surface = EGL_NO_SURFACE;
  // When the display is not surfaceless, the context needs a surface to be current. If the pbuffer
  // fails, the new context is destroyed so nothing is left behind.
  if (d.needsPbuffer) {
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(d.display, d.config, pbufferAttribs);
    if (surface == EGL_NO_SURFACE) {
      Trace("GL context: no 1x1 pbuffer (EGL error 0x%x)\n", eglGetError());
      eglDestroyContext(d.display, ctx);
      return nullptr;
    }
  }
  return std::make_unique<EGLGLContext>(d.display, ctx, surface);
}

void SetWindowGLContextFactory(WindowGLContextFactory factory) {
  std::lock_guard<std::mutex> lock(factoryLock());
  windowFactory() = std::move(factory);
}

std::unique_ptr<GLContext> CreateWindowGLContext(HWND window, int width, int height) {
  WindowGLContextFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryLock());
    // The factory is copied under the lock and called outside it, so a slow factory does not block
    // SetWindowGLContextFactory.
    factory = windowFactory();
  }
  if (factory) {
    if (auto ctx = factory(window, width, height)) return ctx;
  }
  // Without a factory, or when it returns null, the window gets an unshared offscreen context, and
  // width and height go unused.
  return CreateOffscreenGLContext();
}

SavedGLContext SaveCurrentGLContext() {
  eglBindAPI(EGL_OPENGL_API);
  SavedGLContext s;
  s.context = eglGetCurrentContext();
  if (s.context != EGL_NO_CONTEXT) {
    s.display = eglGetCurrentDisplay();
    s.drawSurface = eglGetCurrentSurface(EGL_DRAW);
    s.readSurface = eglGetCurrentSurface(EGL_READ);
  } else {
    // No current context is stored as null, which RestoreGLContext treats as clearing; the other
    // fields keep their defaults.
    s.context = nullptr;
  }
  return s;
}

bool RestoreGLContext(const SavedGLContext& saved) {
  // A saved none clears whatever is current now.
  if (!saved.context) return ClearCurrentGLContext();
  eglBindAPI(EGL_OPENGL_API);
  if (eglMakeCurrent(saved.display, saved.drawSurface, saved.readSurface, saved.context)) return true;
  Trace("GL context: the previous context could not be made current again (EGL error 0x%x)\n", eglGetError());
  return false;
}

bool ClearCurrentGLContext() {
  eglBindAPI(EGL_OPENGL_API);
  EGLDisplay dpy = eglGetCurrentDisplay();
  // Having nothing current counts as success.
  if (dpy == EGL_NO_DISPLAY || eglGetCurrentContext() == EGL_NO_CONTEXT) return true;
  return eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void* CurrentGLContextHandle() {
  eglBindAPI(EGL_OPENGL_API);
  EGLContext ctx = eglGetCurrentContext();
  // Null for none, so results compare directly with NativeHandle.
  return ctx == EGL_NO_CONTEXT ? nullptr : ctx;
}

// Opens the display on first use. Returns surfaceless, device, or an empty name when no display
// opened.
const char* GLDisplayPlatform() { return display().platform; }

}  // namespace platform
