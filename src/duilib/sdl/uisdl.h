// Real windows for the window library: SDL2 windows and input on X11, cairo/pango drawing.
//
// Start-up: the application calls SelectUIBackend() once, on the thread that runs its windows
// (the UI thread), before it creates any window. With a display (DISPLAY set and SDL's video
// starting) it installs the SDL backend and its native dialogs; without one, or with
// KC_UI_BACKEND=headless in the environment, the headless backend stays (tests that check logic
// stay deterministic). ShutdownUIBackend() undoes it after the last window is gone.
//
// The SDL backend keeps one pixel buffer per window; the library's paint draws into it with
// cairo and pango, and the window's dirty part is presented through the SDL window surface.
// Windows with WS_CHILD are drawn into their top-level window at their place; pop-ups and other
// top-level windows are SDL windows of their own. Native input becomes the messages described in
// uibackend.h. The UI thread's message loops block on posted messages and on the X connection
// together: a small watcher thread posts a wake-up when X has input, so an idle window uses no CPU.
//
// Everything here is called on the UI thread unless a function says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "duilib/uibackend.h"
#include "duilib/winmgr.h"

struct SDL_Window;

namespace DuiLib {

// ---- SDL start-up and shut-down, shared by every user of SDL in the process ----
// SdlAcquire initialises the SDL subsystems given (SDL_INIT_VIDEO, SDL_INIT_AUDIO, ...; 0 for
// none) and counts the use; SdlRelease(the same flags) gives the use back, and the last release
// shuts SDL down (SDL_Quit). Use these instead of SDL_Init/SDL_Quit anywhere in the application
// (the playback engine, the still viewer), so one user's SDL_Quit never pulls the windows from
// under another. Any thread may call them; SDL_INIT_VIDEO must be acquired on the UI thread.
// False (with SDL_GetError set and nothing counted) when SDL could not start the subsystems.
bool SdlAcquire(std::uint32_t subsystems);
void SdlRelease(std::uint32_t subsystems);

// The same as an object: acquired by the constructor, released by the destructor.
class CSdlUse {
 public:
  explicit CSdlUse(std::uint32_t subsystems) : m_flags(subsystems), m_ok(SdlAcquire(subsystems)) {}
  ~CSdlUse() {
    if (m_ok) SdlRelease(m_flags);
  }
  CSdlUse(const CSdlUse&) = delete;
  CSdlUse& operator=(const CSdlUse&) = delete;
  bool Ok() const { return m_ok; }

 private:
  std::uint32_t m_flags;
  bool m_ok;
};

// ---- backend selection ----
enum class UIBackendKind { Headless, Sdl };
UIBackendKind SelectUIBackend();
void ShutdownUIBackend();
// The SDL backend itself (nullptr when SDL's video does not start, e.g. no display).
std::shared_ptr<IUIBackend> CreateSdlBackend();
// True when the SDL backend is the one installed.
bool IsSdlBackendActive();
// The file and folder choosers run as programs (zenity) while the UI thread waits for their
// answer. This ends the one open now as if the user had cancelled it, and every one started
// later, so that the UI thread gets back to its messages; for the end of the process. Any thread.
void EndDialogPrograms();

// ---- native windows ----
// The X window id of the native window that shows hwnd: its own for a top-level window, its
// top-level window's for a WS_CHILD window. 0 when hwnd is not a window or the backend is
// headless. Any thread may call it.
unsigned long NativeWindowOf(HWND hwnd);
// Where hwnd's client area lies inside the native window NativeWindowOf(hwnd) returns.
POINT NativeOffsetOf(HWND hwnd);
// What the X server shows of hwnd's client area now: the window's own drawing with any native
// window over it (a GL child, a pop-up), read back from the screen. BGRA bytes, rows from the top,
// 4 * width bytes a row, alpha 255; a part of the area off the screen reads as black. False (and
// nothing written) when hwnd is not a shown window of the SDL backend or X gives no image. UI thread.
bool CaptureClientArea(HWND hwnd, std::vector<unsigned char>* bgra, int* width, int* height);

// A native child window inside a library window, for OpenGL drawing (the media window of the
// playback engine, the image window of the still viewer).
//
// Made on the UI thread by CreateGLChildWindow(host, rc): an X window inside the native window
// of host, at rc (host's client coordinates), wrapped as an SDL window with OpenGL. The drawing
// thread then makes its own context: SDL_GL_SetAttribute (version and profile) and
// SDL_GL_CreateContext(Window()) on that thread, SDL_GL_MakeCurrent and SDL_GL_SwapWindow there.
// The context must be deleted (SDL_GL_DeleteContext, on the drawing thread) before the object
// is destroyed. Move/Show/the destructor are UI-thread calls. Mouse input over the child reaches
// host as the library's usual mouse messages (client coordinates of host), so hot zones and
// mouse-leave work as over any other part of the window. When the child loses what it showed (a
// window over it is hidden or moved away), host gets WM_PAINT for the child's rectangle, so the
// host can have its picture drawn again.
class CGLChildWindow {
 public:
  ~CGLChildWindow();
  CGLChildWindow(const CGLChildWindow&) = delete;
  CGLChildWindow& operator=(const CGLChildWindow&) = delete;
  SDL_Window* Window() const { return m_window; }
  unsigned long NativeWindow() const { return m_xwindow; }
  HWND Host() const { return m_host; }
  // Places the child at rc (host's client coordinates); shows or hides it.
  void Move(const RECT& rc);
  void Show(bool show);

 private:
  friend std::unique_ptr<CGLChildWindow> CreateGLChildWindow(HWND host, const RECT& rc);
  CGLChildWindow() = default;
  HWND m_host = nullptr;
  SDL_Window* m_window = nullptr;
  unsigned long m_xwindow = 0;
  RECT m_rc;
};
// nullptr (with a trace line) when the backend is headless or X refuses.
std::unique_ptr<CGLChildWindow> CreateGLChildWindow(HWND host, const RECT& rc);

}  // namespace DuiLib
