// The still-image renderer: SDL2_image loading, RGBA32 conversion, fixed-function GL drawing on
// a GL child window of the image window.
#include "kavricamera/player/panoimagerenderer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>

#include "duilib/sdl/uisdl.h"
#include "duilib/winmgr.h"
#include "kavricamera/medialib/utilfunc.h"
#include "kavricamera/veltlib/glprogram.h"
#include "platform/trace.h"

namespace {

constexpr float kPi = 3.1416f;  // the drawing's own constant, kept as the geometry was designed
// Each curved view is a 64 x 64 grid; the point lambdas divide by 64.0f and centre on 32, so they
// assume this value.
constexpr int kSteps = 64;

// Compares character by character after towlower; paths of different length never match, and
// separators or relative parts are not normalised.
bool SamePathIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Draws the kSteps x kSteps grid of quads whose corner (a, b) point(a, b) places, one polygon each.
template <class Point>
void DrawQuadGrid(const Point& point) {
  // The corners are visited as (i,j), (i+1,j), (i+1,j+1), (i,j+1), so point receives indices from
  // 0 to kSteps inclusive on both axes.
  for (int i = 0; i < kSteps; ++i)
    for (int j = 0; j < kSteps; ++j) {
      glBegin(GL_POLYGON);
      point(i, j);
      point(i + 1, j);
      point(i + 1, j + 1);
      point(i, j + 1);
      glEnd();
    }
}

// A guard that takes an SDL mutex (recursive) for a scope.
class MutexLock {
 public:
  // A null mutex, as before CreateWindowAndContext has run, makes the guard do nothing.
  explicit MutexLock(SDL_mutex* m) : m_m(m) {
    if (m_m) SDL_LockMutex(m_m);
  }
  ~MutexLock() {
    if (m_m) SDL_UnlockMutex(m_m);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  SDL_mutex* m_m;
};

}  // namespace

CPanoImageRenderer::CPanoImageRenderer() = default;

CPanoImageRenderer::~CPanoImageRenderer() { Destroy(); }

// A null or invalid handle leaves the previous host in place rather than clearing it.
void CPanoImageRenderer::SetHostWindow(HWND hwnd) {
  if (hwnd && ::IsWindow(hwnd)) m_hHostWnd = hwnd;
}

void CPanoImageRenderer::SetPanelWindow(HWND hwnd) {
  if (hwnd && ::IsWindow(hwnd)) m_hPanelWnd = hwnd;
}

// Only the first int of the record is read as its type; any other type, a null record or a null
// renderer returns 0 without calling anything.
int CPanoImageRenderer::DispatchEvent(const void* event, CPanoImageRenderer* renderer) {
  if (!event || !renderer) return 0;
  const int type = *static_cast<const int*>(event);
  EventCallback cb = nullptr;
  if (type == 260) cb = renderer->m_playingCallback;
  else if (type == 265) cb = renderer->m_endCallback;
  else if (type == 268) cb = renderer->m_positionCallback;
  return cb ? cb(renderer) : 0;
}

// These are the sizes of the held surface, which may be the scaled-down copy rather than the
// file's own size.
int CPanoImageRenderer::GetTextureWidth() const { return m_surface ? m_surface->w : 0; }
int CPanoImageRenderer::GetTextureHeight() const { return m_surface ? m_surface->h : 0; }

// Integer division: 1920 x 1080 gives 1, 4000 x 1000 gives 4, and a 1080 x 1920 portrait gives 0,
// which is raised to 1.
int CPanoImageRenderer::PerspectiveAspectOf(int width, int height) {
  if (width <= 0 || height <= 0) return 1;
  return std::max(1, width / height);
}

int CPanoImageRenderer::PerspectiveAspect() const { return PerspectiveAspectOf(m_imageWidth, m_imageHeight); }

// The buffer is returned by reference, so it stays empty until a draw runs with keep set, and it
// changes on the next such draw.
const std::vector<unsigned char>& CPanoImageRenderer::LastPicture(int* width, int* height) const {
  if (width) *width = m_pictureWidth;
  if (height) *height = m_pictureHeight;
  return m_picture;
}

// Once a window exists, later calls only report whether its context was made. The SDL use and the
// child window are stored only after a context exists; on an earlier failure the locals drop them,
// and the next call tries again.
bool CPanoImageRenderer::CreateWindowAndContext() {
  if (m_window) return m_glContext != nullptr;
  if (!m_hHostWnd || !::IsWindow(m_hHostWnd)) return false;
  auto sdl = std::make_unique<DuiLib::CSdlUse>(SDL_INIT_VIDEO);
  if (!sdl->Ok()) {
    platform::Trace("viewer: SDL video does not start: %s\n", SDL_GetError());
    return false;
  }
  RECT rc{};
  ::GetClientRect(m_hHostWnd, &rc);
  auto window = DuiLib::CreateGLChildWindow(m_hHostWnd, rc);
  if (!window) return false;
  // Sizes are clamped to 1 so that a zero-sized client area still gives a valid viewport.
  m_drawWidth = std::max<int>(rc.right - rc.left, 1);
  m_drawHeight = std::max<int>(rc.bottom - rc.top, 1);
  // Fixed-function drawing: a compatibility context, whatever another user of SDL asked for last.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window->Window());
  if (!context) {
    platform::Trace("viewer: no GL context on the image window: %s\n", SDL_GetError());
    return false;
  }
  m_sdl = std::move(sdl);
  m_window = std::move(window);
  m_glContext = context;
  m_shown = true;  // the GL window is made mapped
  m_mutex = SDL_CreateMutex();
  // The maximum texture size is queried once; if the context will not become current it stays 0,
  // and LoadSurface then uses 2048.
  if (MakeCurrent()) {
    SDL_GL_SetSwapInterval(1);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    m_maxTextureSize = maxSize > 0 ? maxSize : 2048;
  }
  return true;
}

bool CPanoImageRenderer::MakeCurrent() {
  if (!m_window || !m_glContext) return false;
  return SDL_GL_MakeCurrent(m_window->Window(), static_cast<SDL_GLContext>(m_glContext)) == 0;
}

// Clears only the loaded image's size; the texture lives only from BeginDraw to EndDraw within
// each draw.
void CPanoImageRenderer::DestroyRenderer() {
  m_imageWidth = 0;
  m_imageHeight = 0;
}

void CPanoImageRenderer::FreeSurface() {
  if (m_surface) SDL_FreeSurface(m_surface);
  m_surface = nullptr;
}

// While a surface is held this reports success without reading the file, so callers free it first
// to force a reload. An empty path, a failed load or conversion, or a failed downscale leaves
// m_surface null.
bool CPanoImageRenderer::LoadSurface(const std::wstring& path) {
  if (m_surface) return true;
  if (path.empty()) return false;
  SDL_Surface* loaded = IMG_Load(WStringToUtf8(path).c_str());
  if (!loaded) {
    platform::Trace("viewer: cannot load the image: %s\n", IMG_GetError());
    return false;
  }
  // The file's own size is taken before any scaling, so m_imageWidth and m_imageHeight keep it
  // even when the texture is smaller.
  const int width = loaded->w, height = loaded->h;
  // One pixel layout for every image: palette, grey, 16-bit and BGR files all become RGBA bytes.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  if (!rgba || width <= 0 || height <= 0) {
    if (rgba) SDL_FreeSurface(rgba);
    return false;
  }
  // Larger than a texture may be: scaled down to fit, keeping the shape.
  const int limit = m_maxTextureSize > 0 ? m_maxTextureSize : 2048;
  if (width > limit || height > limit) {
    // With a limit of 2048, an 8192 x 4096 panorama gives scale = min(0.25, 0.5) = 0.25 and a 2048
    // x 1024 surface.
    const double scale = std::min(double(limit) / width, double(limit) / height);
    const int w = std::clamp(static_cast<int>(width * scale), 1, limit);
    const int h = std::clamp(static_cast<int>(height * scale), 1, limit);
    SDL_Surface* smaller = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    // A linear stretch is tried first. If it fails, a plain scaled blit into the same surface is
    // tried; the load fails only when that also fails or no surface could be made.
    if (!smaller || SDL_SoftStretchLinear(rgba, nullptr, smaller, nullptr) != 0) {
      if (smaller && SDL_BlitScaled(rgba, nullptr, smaller, nullptr) != 0) {
        SDL_FreeSurface(smaller);
        smaller = nullptr;
      }
    }
    SDL_FreeSurface(rgba);
    if (!smaller) return false;
    rgba = smaller;
  }
  m_surface = rgba;
  PickGLFormat();
  m_imageWidth = width;
  m_imageHeight = height;
  return true;
}

// The GL format follows where the red mask sits: red in the lowest byte means RGBA or RGB byte
// order, otherwise BGRA or BGR. Any other pixel width keeps the previous format.
void CPanoImageRenderer::PickGLFormat() {
  if (!m_surface) return;
  const SDL_PixelFormat* f = m_surface->format;
  if (f->BytesPerPixel == 4) m_pixelFormat = f->Rmask == 0x000000FF ? GL_RGBA : GL_BGRA;
  else if (f->BytesPerPixel == 3) m_pixelFormat = f->Rmask == 0x000000FF ? GL_RGB : GL_BGR;
}

// The steps run in this order for a reason. The GL window comes first so the maximum texture size
// is known before LoadSurface scales. The old surface is freed only after the same-path check.
// m_currentPath changes only after a successful load.
bool CPanoImageRenderer::OpenImage(const std::wstring& path) {
  if (!CreateWindowAndContext()) return false;
  if (!m_currentPath.empty() && SamePathIgnoringCase(m_currentPath, path)) return false;
  FreeSurface();
  DestroyRenderer();
  if (!LoadSurface(path)) return false;
  DrawImageByViewMode();
  m_currentPath = path;
  return true;
}

// The new mode is stored before the reload, so even when the image fails to load, the next draw
// uses the new mode.
void CPanoImageRenderer::SetViewMode(PanoViewMode mode) {
  if (static_cast<int>(mode) == m_viewMode) return;
  m_viewMode = mode;
  DestroyRenderer();
  FreeSurface();
  if (LoadSurface(m_currentPath)) DrawImageByViewMode();
}

// The mutex is held across freeing, moving and redrawing; DrawImageByViewMode takes the same
// recursive SDL mutex again inside.
void CPanoImageRenderer::Resize(int width, int height, bool /*fullScreen*/) {
  if (!m_window) return;
  MutexLock lock(m_mutex);
  DestroyRenderer();
  FreeSurface();
  m_drawWidth = std::max(width, 1);
  m_drawHeight = std::max(height, 1);
  m_window->Move(RECT{0, 0, m_drawWidth, m_drawHeight});
  m_window->Show(true);
  m_shown = true;
  // Reloads from m_currentPath; before any image has opened, the empty path makes LoadSurface fail
  // and nothing is drawn.
  if (LoadSurface(m_currentPath)) DrawImageByViewMode();
}

// Only the GL window is hidden; the surface stays loaded, and Redraw does nothing until a Resize
// shows the window again.
void CPanoImageRenderer::Hide() {
  if (m_window) m_window->Show(false);
  m_shown = false;
}

void CPanoImageRenderer::Redraw() {
  if (IsShown()) DrawImageByViewMode();
}

// The surface goes first. The context is then released while the window still exists to be unbound
// from, followed by the mutex and the window.
void CPanoImageRenderer::Destroy() {
  DestroyRenderer();
  FreeSurface();
  if (m_glContext) {
    SDL_GL_MakeCurrent(m_window ? m_window->Window() : nullptr, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_glContext));
    m_glContext = nullptr;
  }
  if (m_mutex) SDL_DestroyMutex(m_mutex);
  m_mutex = nullptr;
  m_window.reset();
  m_sdl.reset();  // the last use of SDL goes after the window
}

// The surface stays locked while DrawAndPresent uploads through m_pixels, and m_pixels is cleared
// before unlocking so no later draw can use the pointer. The row length is pitch / bytes per
// pixel: 4-byte pixels with a pitch of 8192 give 2048.
void CPanoImageRenderer::DrawImageByViewMode() {
  if (!m_surface || !MakeCurrent()) return;
  MutexLock lock(m_mutex);
  if (SDL_LockSurface(m_surface) != 0) return;
  const int bpp = m_surface->format->BytesPerPixel;
  m_pixels = m_surface->pixels;
  m_upload.width = m_surface->w;
  m_upload.height = m_surface->h;
  m_upload.rowPixels = m_surface->pitch / bpp;
  m_upload.internalFormat = bpp == 3 ? GL_RGB : GL_RGBA;
  m_upload.pixelFormat = m_pixelFormat;
  m_upload.aspect = PerspectiveAspect();
  DrawAndPresent(m_viewMode);
  m_pixels = nullptr;
  SDL_UnlockSurface(m_surface);
}

namespace {
// Process-wide and atomic, so any thread may set it; each DrawByScreenCapture reads it once.
std::atomic<int> g_captureViewMode{PanoViewParallel};
}  // namespace

void CPanoImageRenderer::SetScreenCaptureViewMode(PanoViewMode mode) { g_captureViewMode.store(mode); }

PanoViewMode CPanoImageRenderer::ScreenCaptureViewMode() { return static_cast<PanoViewMode>(g_captureViewMode.load()); }

bool CPanoImageRenderer::DrawByScreenCapture() {
  if (!m_hHostWnd || !::IsWindow(m_hHostWnd)) return false;
  // Read first: a GL window made below would cover the area with its own (still empty) picture.
  std::vector<unsigned char> bgra;
  int width = 0, height = 0;
  if (!DuiLib::CaptureClientArea(m_hHostWnd, &bgra, &width, &height)) return false;
  // The capture is tightly packed BGRA, so the row length equals the width and the upload needs no
  // row padding.
  if (!CreateWindowAndContext() || !MakeCurrent()) return false;
  MutexLock lock(m_mutex);
  m_pixels = bgra.data();
  m_upload.width = width;
  m_upload.height = height;
  m_upload.rowPixels = width;
  m_upload.internalFormat = GL_RGBA;
  m_upload.pixelFormat = GL_BGRA;
  m_upload.aspect = PerspectiveAspectOf(width, height);
  const int mode = g_captureViewMode.load();
  DrawAndPresent(mode == PanoViewOverAllView || mode == PanoViewSphere ? mode : PanoViewParallel);
  m_pixels = nullptr;
  return true;
}

void CPanoImageRenderer::DrawAndPresent(int mode) {
  const int dw = m_drawWidth, dh = m_drawHeight;
  glViewport(0, 0, dw, dh);
  switch (mode) {
    case PanoViewParallel: DrawParallelView(); break;
    case PanoViewOverAllView: DrawOverAllView(); break;
    case PanoViewSphere: DrawSphereView(); break;
    case PanoViewPlanetoid: DrawPlanetoidView(); break;
    default: break;  // another mode draws nothing
  }
  // glFinish waits for the drawing to complete, so the readback below sees the whole picture.
  glFinish();
  if (m_keepPicture && dw > 0 && dh > 0) {
    // GL returns rows from the bottom up. They are read into a scratch buffer and copied in
    // reverse so m_picture holds rows from the top; with dh = 3, GL row 2 becomes row 0.
    m_picture.assign(static_cast<size_t>(dw) * dh * 4, 0);
    std::vector<unsigned char> rows(m_picture.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The back buffer is read before the swap, because its contents after swapping are undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t stride = static_cast<size_t>(dw) * 4;
    for (int y = 0; y < dh; ++y)
      std::copy_n(&rows[static_cast<size_t>(dh - 1 - y) * stride], stride, &m_picture[static_cast<size_t>(y) * stride]);
    m_pictureWidth = dw;
    m_pictureHeight = dh;
  }
  SDL_GL_SwapWindow(m_window->Window());
  // Counts every presented draw, including the screen-capture path.
  ++m_drawCount;
}

// Each draw makes a fresh texture and uploads m_upload into it, and EndDraw deletes it, so no
// texture outlives a draw. With m_pixels null the texture receives no image.
void CPanoImageRenderer::BeginDraw(bool flat) {
  if (flat) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glGenTextures(1, &m_texture);
  // Around the panorama (longitude) the texture repeats; at the top and bottom (the poles) it
  // ends: repeating there would blend the sky's row into the ground's and the other way round.
  bindLinearTexture(m_texture, GL_CLAMP_TO_EDGE);
  if (m_pixels) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length in pixels lets the upload skip each row's padding; it is reset afterwards so
    // that later uploads are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_upload.rowPixels);
    glTexImage2D(GL_TEXTURE_2D, 0, m_upload.internalFormat, m_upload.width, m_upload.height, 0, m_upload.pixelFormat,
                 GL_UNSIGNED_BYTE, m_pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void CPanoImageRenderer::EndDraw() {
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &m_texture);
  m_texture = 0;
  glDisable(GL_TEXTURE_2D);
}

// The whole image on the viewport, under the projection already set.
void CPanoImageRenderer::DrawFlatQuad() {
  // The bottom vertices take texture v 0, the first row in memory; the y flip of the flat views'
  // projection then puts that row at the top.
  glBegin(GL_POLYGON);
  glTexCoord2f(0, 1); glVertex2f(-1, 1);
  glTexCoord2f(1, 1); glVertex2f(1, 1);
  glTexCoord2f(1, 0); glVertex2f(1, -1);
  glTexCoord2f(0, 0); glVertex2f(-1, -1);
  glEnd();
}

// Flipping y makes the image upright, with its first row at the top of the window.
void CPanoImageRenderer::DrawParallelView() {
  BeginDraw(true);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(1, -1, 1);
  DrawFlatQuad();
  EndDraw();
}

// The rotation is applied to the vertices before the flip, so the picture appears turned 180
// degrees compared with the parallel view.
void CPanoImageRenderer::DrawPlanetoidView() {
  BeginDraw(true);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(1, -1, 1);
  glRotatef(180, 0, 0, 1);
  DrawFlatQuad();
  EndDraw();
}

// The whole camera is on the projection matrix; the model-view stays identity.
void CPanoImageRenderer::DrawOverAllView() {
  BeginDraw(false);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(m_upload.aspect), 0.01, 100.0);
  glTranslatef(0, 0, -20);
  glRotatef(static_cast<float>(kAngle), 0, 0, 1);
  glScalef(-1, 1, 1);
  glRotatef(90, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float r = kRadius;
  // b from 0 to 64 maps to a height from -r to +r, with b = 32 at 0. ring is the sphere's radius
  // at that height, clamped to 0 at the poles. a from 0 to 64 covers half a turn (0 to kPi), so
  // the whole texture wraps half a sphere.
  auto point = [r](int a, int b) {
    const float y = ((b - 32) / 64.0f * 2.0f) * r;
    const float ring = std::pow(std::max(0.0f, r * r - y * y), 0.5f);
    const float angle = a / 64.0f * kPi;
    glTexCoord2f(a / 64.0f, b / 64.0f);
    glVertex3f(std::sin(angle) * ring, y, std::cos(angle) * ring);
  };
  DrawQuadGrid(point);
  EndDraw();
}

void CPanoImageRenderer::DrawSphereView() {
  BeginDraw(false);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(1 / kRadius, 1 / kRadius, 1);
  glRotatef(static_cast<float>(kAngle), 0, 0, 1);
  const float r = kRadius;
  // a runs from the centre (0) to the rim (64), and the screen radius is sin(a/64 * pi/2) * r,
  // reaching r at the rim, which the 1/kRadius scale puts at the viewport edge. b goes once around
  // the disc. The texture is sampled on the matching circle of radius a/128 around (0.5, 0.5), so
  // the rim touches the texture's edges.
  auto point = [r](int a, int b) {
    const float screen = std::sin(a / 64.0f * kPi / 2) * r;
    const float angle = b / 64.0f * 2 * kPi;
    glTexCoord2f(std::cos(angle) * a / 64.0f / 2 + 0.5f, std::sin(angle) * a / 64.0f / 2 + 0.5f);
    glVertex2f(std::cos(angle) * screen, std::sin(angle) * screen);
  };
  DrawQuadGrid(point);
  EndDraw();
}
