// CPanoImageRenderer: shows one image file on the image window in one of the four view modes,
// drawn with fixed-function OpenGL (immediate mode, GLU for the perspective) on a GL child
// window laid over the image window.
//
// The file is loaded with SDL2_image and converted to RGBA32 (whatever the file's own pixel
// layout: palette, grey, RGB, BGR...) so the upload always reads the pixels it was told about;
// an image wider or taller than the GL maximum texture size is scaled down to fit. Nothing
// animates: a picture is drawn when an image opens, when the view mode changes and when the
// window is resized, and every draw uploads the image as a texture of its own.
//
// Threads: UI thread only. The GL context belongs to this renderer and is made current on the
// calling thread before every draw (never left to whatever context another user made current).
// SDL stays started through a counted use (DuiLib::CSdlUse) while the renderer has a window;
// Destroy gives it back, so the window library and the playback engine keep SDL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kavricamera/player/panoviewmode.h"
#include "platform/messages.h"

struct SDL_Surface;
struct SDL_mutex;
namespace DuiLib {
class CGLChildWindow;
class CSdlUse;
}  // namespace DuiLib

class CPanoImageRenderer {
 public:
  using EventCallback = int (*)(CPanoImageRenderer* renderer);

  CPanoImageRenderer();
  ~CPanoImageRenderer();
  CPanoImageRenderer(const CPanoImageRenderer&) = delete;
  CPanoImageRenderer& operator=(const CPanoImageRenderer&) = delete;

  // The image window; a handle is stored only when it is a window.
  void SetHostWindow(HWND hwnd);
  HWND GetHostWindow() const { return m_hHostWnd; }

  // Loads and draws the image. False when the path is the one already shown (letter case
  // ignored; nothing changes), when no GL window can be had on the host window, or when the file
  // does not load (the previous picture stays on the window and the current path still names the
  // previous image, so a mode change or resize draws that one again).
  bool OpenImage(const std::wstring& path);
  // Another mode reloads the current image from disk and redraws; the same mode does nothing.
  void SetViewMode(PanoViewMode mode);
  PanoViewMode GetViewMode() const { return static_cast<PanoViewMode>(m_viewMode); }
  // Resizes and shows the GL window, reloads and redraws. The full-screen flag is not used.
  void Resize(int width, int height, bool fullScreen);
  void Hide();
  // Draws the loaded image again as it is (the GL window lost what it showed: a window over it
  // went away); nothing while the GL window is hidden or no image is loaded.
  void Redraw();
  // True while the GL window is on the screen: from the first open or a resize to a Hide.
  bool IsShown() const { return m_window && m_shown; }
  // Releases the GL context, the GL window and the use of SDL; the destructor calls it.
  void Destroy();

  // Let the image window treat the renderer like the video engine.
  bool IsPlaying() const { return true; }
  void Play() {}
  void Pause() {}
  void SetPanelWindow(HWND hwnd);
  HWND GetPanelWindow() const { return m_hPanelWnd; }
  void SetPlayingCallback(EventCallback cb) { m_playingCallback = cb; }
  void SetPositionChangedCallback(EventCallback cb) { m_positionCallback = cb; }
  void SetEndReachedCallback(EventCallback cb) { m_endCallback = cb; }
  bool IsSeekable() const { return false; }
  // Given an event record whose first int is 260 (playing), 265 (end reached) or 268 (position
  // changed), calls the renderer's callback for it when set and returns its result; else 0.
  static int DispatchEvent(const void* event, CPanoImageRenderer* renderer);

  // What is loaded: the last image opened successfully, the loaded image's size (0 x 0 when none
  // is loaded), the texture's size (smaller than the image when it was scaled down to fit).
  const std::wstring& GetCurrentPath() const { return m_currentPath; }
  int GetImageWidth() const { return m_imageWidth; }
  int GetImageHeight() const { return m_imageHeight; }
  int GetTextureWidth() const;
  int GetTextureHeight() const;
  // The aspect the all-over view's perspective uses for the loaded image: width / height as an
  // integer, at least 1 (a portrait image would otherwise give 0 and a degenerate projection).
  int PerspectiveAspect() const;
  static int PerspectiveAspectOf(int width, int height);
  // The GL maximum texture size of the renderer's context (0 before the first open).
  int MaxTextureSize() const { return m_maxTextureSize; }

  // A second drawing path: copies what the X server shows of the host window's client area now
  // and draws that copy on the GL window like an image, under the capture view mode (the half
  // sphere for PanoViewOverAllView, the disc for PanoViewSphere, the flat upright quad for any
  // other), then presents it. The copy is drawn upright (its top row at the top in the flat view).
  // Does not wait after presenting. False, drawing nothing, when the host is not a shown window
  // or no GL window can be had on it.
  bool DrawByScreenCapture();
  // The capture view mode, one for the whole process; PanoViewParallel (the flat quad) at start.
  static void SetScreenCaptureViewMode(PanoViewMode mode);
  static PanoViewMode ScreenCaptureViewMode();

  // Tests and tools: with keep set, every draw reads its finished picture back (RGBA, rows from
  // the top) before presenting it; LastPicture gives it.
  void SetKeepPicture(bool keep) { m_keepPicture = keep; }
  const std::vector<unsigned char>& LastPicture(int* width, int* height) const;
  int DrawCount() const { return m_drawCount; }

 private:
  bool CreateWindowAndContext();
  bool MakeCurrent();
  void DestroyRenderer();
  void FreeSurface();
  bool LoadSurface(const std::wstring& path);
  void PickGLFormat();
  void DrawImageByViewMode();
  // Draws m_upload in mode on the GL window (current, sized m_drawWidth x m_drawHeight) and
  // presents it.
  void DrawAndPresent(int mode);
  void BeginDraw(bool flat);
  void EndDraw();
  void DrawFlatQuad();
  void DrawParallelView();
  void DrawOverAllView();
  void DrawSphereView();
  void DrawPlanetoidView();

  static constexpr float kRadius = 10.0f;
  static constexpr int kAngle = 180;

  int m_viewMode = PanoViewParallel;
  HWND m_hHostWnd = nullptr;
  HWND m_hPanelWnd = nullptr;
  EventCallback m_playingCallback = nullptr;
  EventCallback m_positionCallback = nullptr;
  EventCallback m_endCallback = nullptr;
  unsigned int m_texture = 0;
  const void* m_pixels = nullptr;
  // What the next draw uploads: m_pixels (rows from the top), its size, the pixels a row holds
  // in memory, its texture format, its pixel format, and the aspect of the all-over view.
  struct Upload {
    int width = 0, height = 0, rowPixels = 0;
    unsigned int internalFormat = 0, pixelFormat = 0;
    int aspect = 1;
  } m_upload;
  std::wstring m_currentPath;
  int m_imageWidth = 0;
  int m_imageHeight = 0;
  std::unique_ptr<DuiLib::CSdlUse> m_sdl;
  std::unique_ptr<DuiLib::CGLChildWindow> m_window;
  void* m_glContext = nullptr;
  SDL_Surface* m_surface = nullptr;
  SDL_mutex* m_mutex = nullptr;
  unsigned int m_pixelFormat = 0x1908;  // GL_RGBA
  int m_maxTextureSize = 0;
  int m_drawWidth = 1, m_drawHeight = 1;  // the GL window's size
  bool m_keepPicture = false;
  std::vector<unsigned char> m_picture;
  int m_pictureWidth = 0, m_pictureHeight = 0;
  int m_drawCount = 0;
  bool m_shown = false;
};
