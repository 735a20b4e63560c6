// The draw surface on a real window: a GL child window of the SDL window backend laid over the
// whole client area of the media window. The GL thread makes its own SDL GL context on it,
// copies each finished picture into the window's framebuffer and swaps. SDL stays started for
// as long as the surface lives (counted, never a global SDL_Quit).
#include <SDL2/SDL.h>

#include "duilib/sdl/uisdl.h"
#include "duilib/winmgr.h"
#include "kavricamera/player/panodrawsurface.h"
#include "platform/trace.h"

namespace {

class WindowSurface : public IPanoDrawSurface {
 public:
  static std::unique_ptr<WindowSurface> Create(HWND mediaWindow, int width, int height) {
    std::unique_ptr<WindowSurface> surface(new WindowSurface);
    if (!surface->m_sdl.Ok()) return nullptr;
    surface->m_child = DuiLib::CreateGLChildWindow(mediaWindow, RECT{0, 0, width, height});
    if (!surface->m_child) return nullptr;
    return surface;
  }
  ~WindowSurface() override { m_child.reset(); }

  bool CreateContext() override {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    m_context = SDL_GL_CreateContext(m_child->Window());
    if (!m_context) {
      platform::Trace("player: no GL context on the media window: %s\n", SDL_GetError());
      return false;
    }
    if (SDL_GL_MakeCurrent(m_child->Window(), m_context) != 0) return false;
    // Presenting waits for the display's refresh.
    SDL_GL_SetSwapInterval(1);
    return true;
  }
  void Present(GLuint framebuffer, int width, int height) override {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SDL_GL_SwapWindow(m_child->Window());
  }
  void DestroyContext() override {
    if (!m_context) return;
    SDL_GL_MakeCurrent(m_child->Window(), nullptr);
    SDL_GL_DeleteContext(m_context);
    m_context = nullptr;
  }
  void Resize(int width, int height) override { m_child->Move(RECT{0, 0, width, height}); }
  void Show(bool show) override { m_child->Show(show); }
  bool ShowsOnScreen() const override { return true; }

 private:
  WindowSurface() = default;
  DuiLib::CSdlUse m_sdl{SDL_INIT_VIDEO};  // released after the child window is gone
  std::unique_ptr<DuiLib::CGLChildWindow> m_child;
  SDL_GLContext m_context = nullptr;
};

}  // namespace

std::unique_ptr<IPanoDrawSurface> CreatePanoDrawSurface(HWND mediaWindow, int width, int height) {
  if (mediaWindow && ::IsWindow(mediaWindow) && DuiLib::IsSdlBackendActive()) {
    if (auto surface = WindowSurface::Create(mediaWindow, width, height)) return surface;
    platform::Trace("player: no GL child window on the media window; drawing offscreen\n");
  }
  return CreateOffscreenPanoDrawSurface();
}
