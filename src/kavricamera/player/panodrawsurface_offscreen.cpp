// The offscreen draw surface.
#include "kavricamera/player/panodrawsurface.h"

#include "platform/glcontext.h"

namespace {

// The context comes from the platform layer with no window, so Resize and Show have nothing to
// change, and Present only flushes, leaving the picture in the engine's framebuffer object.
class OffscreenSurface : public IPanoDrawSurface {
 public:
  // False when no context is made or when it will not become current; in the second case the
  // context stays held until DestroyContext.
  bool CreateContext() override {
    m_context = platform::CreateOffscreenGLContext();
    return m_context && m_context->MakeCurrent();
  }
  void Present(GLuint, int, int) override { glFlush(); }
  void DestroyContext() override {
    platform::ClearCurrentGLContext();
    m_context.reset();
  }
  void Resize(int, int) override {}
  void Show(bool) override {}
  bool ShowsOnScreen() const override { return false; }

 private:
  std::unique_ptr<platform::GLContext> m_context;
};

}  // namespace

std::unique_ptr<IPanoDrawSurface> CreateOffscreenPanoDrawSurface() { return std::make_unique<OffscreenSurface>(); }
