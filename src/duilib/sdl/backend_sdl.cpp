// The SDL backend: SDL2 windows and input on X11, one cairo buffer per window (see uisdl.h).
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "duilib/sdl/cairodraw.h"
#include "duilib/sdl/sdldialogs.h"
#include "duilib/sdl/uisdl.h"
#include "duilib/uidialogs.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {

namespace {

using sdlimpl::CCairoTarget;

bool IsTopLevel(HWND hwnd) {
  return !((::GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && ::GetParent(hwnd));
}

struct NativeWin {
  SDL_Window* sdl = nullptr;  // top-level windows only
  Uint32 sdlId = 0;
  ::Window xwin = 0;
  cairo_surface_t* buffer = nullptr;
  int bw = 0, bh = 0;
  RECT rc;  // as applied to the SDL window (screen coordinates)
  RECT dirty;  // the part of the buffer the current paint draws (client coordinates)
  bool shown = false;
  bool topmost = false;
  std::wstring title;
};

struct GLChild {
  HWND host;
  RECT rc;  // host client coordinates
};

WPARAM VirtualKeyOf(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return 0x70 + (k - SDLK_F1);
  switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_HOME: return 0x24;
    case SDLK_END: return 0x23;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_INSERT: return 0x2D;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    case SDLK_LALT:
    case SDLK_RALT: return 0x12;
    default: return 0;
  }
}

class SdlBackend : public IUIBackend {
 public:
  SdlBackend() = default;
  ~SdlBackend() override { Stop(); }

  bool Start() {
    if (!SdlAcquire(SDL_INIT_VIDEO)) return false;
    m_acquired = true;
    m_uiThread = GetCurrentThreadId();
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A double click is two clicks within a few pixels (SDL's own 32 px made two quick clicks on
    // neighbouring list rows a double click on the second).
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "4");
    // Window surfaces straight through X (shared memory), not through a GL renderer: no GPU
    // here, and a renderer would recreate the X window under its id.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    // Raw X events, to learn of focus changes that SDL reports only a moment later.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_StartTextInput();
    // The X connection SDL uses, for the watcher (through a hidden probe window).
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (!probe) {
      platform::Trace("duilib: SDL window failed: %s\n", SDL_GetError());
      return false;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11) m_display = info.info.x11.display;
    SDL_DestroyWindow(probe);
    if (!m_display) {
      platform::Trace("duilib: SDL is not on X11 (video driver %s)\n", SDL_GetCurrentVideoDriver());
      return false;
    }
    m_wake = CreateWindowHandle();
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watcher = std::thread([this] { Watch(); });
    return true;
  }

  void Stop() {
    if (m_watcher.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_stop = true;
      }
      m_watchCv.notify_all();
      const std::uint64_t one = 1;
      if (write(m_stopFd, &one, sizeof one) < 0) {
      }
      m_watcher.join();
    }
    if (m_stopFd >= 0) close(m_stopFd);
    m_stopFd = -1;
    if (m_wake) ::DestroyWindow(m_wake);
    m_wake = nullptr;
    if (m_tip) SDL_DestroyWindow(m_tip);
    m_tip = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (auto& [h, w] : m_wins) FreeLocked(w);
      m_wins.clear();
      m_byId.clear();
    }
    sdlimpl::ClearImageCache();
    if (m_acquired) SdlRelease(SDL_INIT_VIDEO);
    m_acquired = false;
  }

  const char* Name() const override { return "sdl"; }

  RECT GetScreenRect() const override {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(0, &r) != 0) return RECT{0, 0, 1920, 1080};
    return RECT{r.x, r.y, r.x + r.w, r.y + r.h};
  }
  RECT GetWorkArea() const override {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return GetScreenRect();
    return RECT{r.x, r.y, r.x + r.w, r.y + r.h};
  }

  void OnWindowCreated(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wins[hwnd];
    SyncLocked(hwnd);
  }
  void OnWindowChanged(HWND hwnd) override {
    HWND repaint = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_wins.count(hwnd)) return;
      SyncLocked(hwnd);
      if (!IsTopLevel(hwnd)) repaint = ::GetAncestorRoot(hwnd);
    }
    // A child window moved, shown or hidden: its top-level window composes again.
    if (repaint && repaint != hwnd) ::InvalidateRect(repaint, nullptr, FALSE);
  }
  void OnWindowDestroyed(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it == m_wins.end()) return;
    const bool hadKeyboard = HasXFocusLocked(it->second);
    FreeLocked(it->second);
    m_wins.erase(it);
    if (hadKeyboard) GiveKeyboardToFocusLocked(hwnd);
    if (m_mouseHwnd == hwnd) m_mouseHwnd = nullptr;
    if (m_captureHwnd == hwnd) m_captureHwnd = nullptr;
  }

  std::unique_ptr<IRenderTarget> BeginPaint(HWND hwnd) override {
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    return BeginPaintRect(hwnd, rc);
  }

  std::unique_ptr<IRenderTarget> BeginPaintRect(HWND hwnd, const RECT& dirty) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it == m_wins.end()) return nullptr;
    NativeWin& w = it->second;
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    const int cw = std::max<LONG>(1, rc.right - rc.left), ch = std::max<LONG>(1, rc.bottom - rc.top);
    RECT area = dirty;
    if (!w.buffer || w.bw != cw || w.bh != ch) {
      if (w.buffer) cairo_surface_destroy(w.buffer);
      w.buffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cw, ch);
      w.bw = cw;
      w.bh = ch;
      area = RECT{0, 0, cw, ch};  // a new buffer has nothing to keep
    }
    w.dirty = area;
    cairo_t* cr = cairo_create(w.buffer);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    // A top-level window starts from an opaque background; a child window from transparency,
    // so what it leaves undrawn shows its parent.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (IsTopLevel(hwnd)) cairo_set_source_rgb(cr, 1, 1, 1);
    else cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    return std::make_unique<CCairoTarget>(cr, POINT{}, true);
  }

  void EndPaint(HWND hwnd, std::unique_ptr<IRenderTarget> target) override {
    target.reset();
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it == m_wins.end() || !it->second.buffer) return;
    cairo_surface_flush(it->second.buffer);
    HWND root = ::GetAncestorRoot(hwnd);
    RECT at, rootRc;
    ::GetWindowRect(hwnd, &at);
    ::GetWindowRect(root, &rootRc);
    RECT area = it->second.dirty;
    OffsetRect(&area, at.left - rootRc.left, at.top - rootRc.top);
    PresentLocked(root, area);
  }

  SIZE MeasureText(const std::wstring& text, const TFontInfo& font, UINT style, int width) const override {
    return sdlimpl::MeasureTextPango(text, font, style, width);
  }

  void PumpInput() override {
    if (GetCurrentThreadId() != m_uiThread) return;
    SDL_Event e;
    m_focusLost = nullptr;
    m_focusGained = false;
    while (SDL_PollEvent(&e)) Handle(e);
    if (m_focusLost && !m_focusGained) FocusLeftApplication(m_focusLost);
    // Let the watcher look at the X connection again.
    {
      std::lock_guard<std::mutex> lock(m_watchLock);
      m_armed = true;
    }
    m_watchCv.notify_all();
  }

  DWORD InputPollInterval() const override { return INFINITE; }

  bool Screenshot(HWND hwnd, UIImage& image) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it == m_wins.end() || !it->second.buffer) return false;
    cairo_surface_t* b = it->second.buffer;
    cairo_surface_flush(b);
    image.width = it->second.bw;
    image.height = it->second.bh;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    const int stride = cairo_image_surface_get_stride(b);
    const unsigned char* data = cairo_image_surface_get_data(b);
    for (int y = 0; y < image.height; ++y)
      std::memcpy(&image.pixels[static_cast<size_t>(y) * image.width], data + y * stride, image.width * 4);
    return true;
  }

  void OnWindowRaised(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(::GetAncestorRoot(hwnd));
    if (it != m_wins.end() && it->second.sdl && it->second.shown) {
      SDL_RaiseWindow(it->second.sdl);
      KeepAboveLocked(it->first);
    }
  }

  void OnWindowMinimized(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it != m_wins.end() && it->second.sdl && it->second.shown) SDL_MinimizeWindow(it->second.sdl);
  }

  void OnWindowRestored(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(hwnd);
    if (it != m_wins.end() && it->second.sdl && it->second.shown &&
        (SDL_GetWindowFlags(it->second.sdl) & SDL_WINDOW_MINIMIZED))
      SDL_RestoreWindow(it->second.sdl);
  }

  void SetClipboardText(const std::wstring& text) override {
    IUIBackend::SetClipboardText(text);
    if (GetCurrentThreadId() == m_uiThread) SDL_SetClipboardText(WideToUtf8(text).c_str());
  }
  std::wstring GetClipboardText() override {
    if (GetCurrentThreadId() != m_uiThread || !SDL_HasClipboardText()) return IUIBackend::GetClipboardText();
    char* text = SDL_GetClipboardText();
    std::wstring out = text ? Utf8ToWide(text) : std::wstring();
    SDL_free(text);
    return out;
  }

  void SetTextInputRect(HWND hwnd, const RECT& rc) override {
    if (GetCurrentThreadId() != m_uiThread) return;
    const POINT at = NativeOffsetOf(hwnd);
    SDL_Rect r{at.x + rc.left, at.y + rc.top, std::max<int>(1, rc.right - rc.left), std::max<int>(1, rc.bottom - rc.top)};
    SDL_SetTextInputRect(&r);
  }

  // A tool tip: a small window of its own above everything, drawn once.
  void ShowToolTip(HWND owner, const std::wstring& text, POINT screen) override {
    IUIBackend::ShowToolTip(owner, text, screen);
    if (GetCurrentThreadId() != m_uiThread) return;
    TFontInfo font;
    font.iSize = 13;
    const SIZE extent = sdlimpl::MeasureTextPango(text, font, DT_WORDBREAK, 360);
    const int w = extent.cx + 16, h = extent.cy + 10;
    const RECT work = GetWorkArea();
    int x = screen.x, y = screen.y;
    if (x + w > work.right) x = std::max<int>(work.left, work.right - w);
    if (y + h > work.bottom) y = std::max<int>(work.top, screen.y - 40 - h);
    if (!m_tip) {
      m_tip = SDL_CreateWindow("", x, y, w, h,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR |
                                   SDL_WINDOW_ALWAYS_ON_TOP);
      if (!m_tip) return;
    } else {
      SDL_SetWindowPosition(m_tip, x, y);
      SDL_SetWindowSize(m_tip, w, h);
    }
    m_tipOwner = owner;
    SDL_ShowWindow(m_tip);
    SDL_Surface* surface = SDL_GetWindowSurface(m_tip);
    if (!surface || (surface->format->format != SDL_PIXELFORMAT_RGB888 && surface->format->format != SDL_PIXELFORMAT_ARGB8888))
      return;
    SDL_LockSurface(surface);
    cairo_surface_t* cs = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24,
                                                              surface->w, surface->h, surface->pitch);
    cairo_t* cr = cairo_create(cs);
    {
      CCairoTarget target(cr, POINT{});
      target.FillRect(RECT{0, 0, surface->w, surface->h}, 0xFFFFFFFF);
      target.DrawBorder(RECT{0, 0, surface->w, surface->h}, 0xFFC4CBD1, 1, SIZE{});
      target.DrawText(text, RECT{8, 5, surface->w - 8, surface->h - 5}, font, 0xFF2B3640, DT_WORDBREAK);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(m_tip);
  }
  void HideToolTip(HWND owner) override {
    IUIBackend::HideToolTip(owner);
    if (m_tip && m_tipOwner == owner && GetCurrentThreadId() == m_uiThread) {
      SDL_HideWindow(m_tip);
      m_tipOwner = nullptr;
    }
  }

  // ---- native windows ----
  unsigned long NativeOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_wins.find(::GetAncestorRoot(hwnd));
    if (it == m_wins.end() || !it->second.sdl) return 0;
    // Asked each time: SDL may have made the X window anew (a GL renderer on it, say).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(it->second.sdl, &info) && info.subsystem == SDL_SYSWM_X11) it->second.xwin = info.info.x11.window;
    return it->second.xwin;
  }
  Display* XDisplay() const { return m_display; }
  void AddGLChild(Uint32 id, HWND host, RECT rc) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_glChildren[id] = GLChild{host, rc};
  }
  void MoveGLChild(Uint32 id, RECT rc) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_glChildren.find(id);
    if (it != m_glChildren.end()) it->second.rc = rc;
  }
  void RemoveGLChild(Uint32 id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_glChildren.erase(id);
  }

 private:
  void FreeLocked(NativeWin& w) {
    if (w.sdl) {
      m_byId.erase(w.sdlId);
      SDL_DestroyWindow(w.sdl);
    }
    w.sdl = nullptr;
    w.xwin = 0;
    if (w.buffer) cairo_surface_destroy(w.buffer);
    w.buffer = nullptr;
  }

  // Brings the native window in line with the library's state of hwnd.
  void SyncLocked(HWND hwnd) {
    NativeWin& w = m_wins[hwnd];
    if (!IsTopLevel(hwnd)) {
      if (w.sdl) {
        m_byId.erase(w.sdlId);
        SDL_DestroyWindow(w.sdl);
        w.sdl = nullptr;
        w.xwin = 0;
      }
      return;
    }
    RECT rc;
    ::GetWindowRect(hwnd, &rc);
    const int width = std::max<LONG>(1, rc.right - rc.left), height = std::max<LONG>(1, rc.bottom - rc.top);
    const DWORD style = ::GetWindowLongW(hwnd, GWL_STYLE);
    const DWORD exStyle = ::GetWindowLongW(hwnd, GWL_EXSTYLE);
    const bool topmost = (exStyle & WS_EX_TOPMOST) != 0;
    const std::wstring title = ::GetWindowTextString(hwnd);
    if (!w.sdl) {
      Uint32 flags = SDL_WINDOW_HIDDEN;
      if (!(style & WS_CAPTION) || (style & WS_POPUP)) flags |= SDL_WINDOW_BORDERLESS;
      if (exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY;
      if (topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
      w.sdl = SDL_CreateWindow(WideToUtf8(title).c_str(), rc.left, rc.top, width, height, flags);
      if (!w.sdl) {
        platform::Trace("duilib: SDL window failed: %s\n", SDL_GetError());
        return;
      }
      w.sdlId = SDL_GetWindowID(w.sdl);
      m_byId[w.sdlId] = hwnd;
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (SDL_GetWindowWMInfo(w.sdl, &info) && info.subsystem == SDL_SYSWM_X11) w.xwin = info.info.x11.window;
      w.rc = rc;
      w.title = title;
      w.topmost = topmost;
    }
    if (rc.right - rc.left != w.rc.right - w.rc.left || rc.bottom - rc.top != w.rc.bottom - w.rc.top)
      SDL_SetWindowSize(w.sdl, width, height);
    if (rc.left != w.rc.left || rc.top != w.rc.top) SDL_SetWindowPosition(w.sdl, rc.left, rc.top);
    w.rc = rc;
    if (title != w.title) {
      SDL_SetWindowTitle(w.sdl, WideToUtf8(title).c_str());
      w.title = title;
    }
    if (topmost != w.topmost) {
      SDL_SetWindowAlwaysOnTop(w.sdl, topmost ? SDL_TRUE : SDL_FALSE);
      w.topmost = topmost;
    }
    const bool visible = ::IsWindowVisible(hwnd) != FALSE;
    if (visible != w.shown) {
      w.shown = visible;
      if (visible) {
        SDL_ShowWindow(w.sdl);
        SDL_RaiseWindow(w.sdl);
        if (!topmost) KeepAboveLocked(hwnd);
      } else {
        const bool hadKeyboard = HasXFocusLocked(w);
        SDL_HideWindow(w.sdl);
        if (hadKeyboard) GiveKeyboardToFocusLocked(hwnd);
      }
    }
  }

  // True when the X keyboard focus is on w's native window.
  bool HasXFocusLocked(const NativeWin& w) const {
    if (!w.sdl || !w.xwin || !m_display) return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus == w.xwin;
  }

  // The native window that had the X keyboard focus is going or hidden. A window manager picks
  // another window then; without one (SDL hands the focus to each window it shows, to fall back
  // to none) the keys would be dropped. The top-level window of the library's focus window
  // takes them: the parent menu after its sub-menu closed, say.
  void GiveKeyboardToFocusLocked(HWND gone) {
    HWND focus = ::GetFocus();
    HWND root = focus ? ::GetAncestorRoot(focus) : nullptr;
    if (!root || root == gone) return;
    auto it = m_wins.find(root);
    if (it != m_wins.end() && it->second.sdl && it->second.shown) SDL_SetWindowInputFocus(it->second.sdl);
  }

  // The stacking the window system may not keep (no window manager, as under Xvfb): the pop-ups
  // a window owns stay above it, and topmost windows above the rest.
  void KeepAboveLocked(HWND raised) {
    std::vector<HWND> owned = GetOwnedWindows(raised);
    for (HWND h : owned) {
      auto it = m_wins.find(h);
      if (it != m_wins.end() && it->second.sdl && it->second.shown) SDL_RaiseWindow(it->second.sdl);
    }
    for (auto& [h, w] : m_wins)
      if (h != raised && w.sdl && w.shown && w.topmost) SDL_RaiseWindow(w.sdl);
  }

  // Composes area (client coordinates of root) of root and its visible child windows into the
  // SDL window surface and presents it.
  void PresentLocked(HWND root, RECT area) {
    auto it = m_wins.find(root);
    if (it == m_wins.end() || !it->second.sdl || !it->second.buffer || !it->second.shown) return;
    NativeWin& w = it->second;
    SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
    if (!surface) return;
    RECT full{0, 0, surface->w, surface->h};
    if (!IntersectRect(&area, &area, &full)) return;
    const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                        surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    SDL_Surface* scratch = nullptr;
    SDL_Surface* drawTo = surface;
    if (!direct) {
      scratch = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
      if (!scratch) return;
      drawTo = scratch;
    }
    SDL_LockSurface(drawTo);
    cairo_surface_t* cs = cairo_image_surface_create_for_data(static_cast<unsigned char*>(drawTo->pixels),
                                                              CAIRO_FORMAT_RGB24, drawTo->w, drawTo->h, drawTo->pitch);
    cairo_t* cr = cairo_create(cs);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w.buffer, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    RECT rootRc;
    ::GetWindowRect(root, &rootRc);
    ComposeChildrenLocked(cr, root, rootRc);
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    SDL_UnlockSurface(drawTo);
    SDL_Rect r{area.left, area.top, area.right - area.left, area.bottom - area.top};
    if (scratch) {
      SDL_BlitSurface(scratch, &r, surface, &r);
      SDL_FreeSurface(scratch);
    }
    SDL_UpdateWindowSurfaceRects(w.sdl, &r, 1);
  }

  void ComposeChildrenLocked(cairo_t* cr, HWND parent, const RECT& rootRc) {
    for (HWND c : GetOwnedWindows(parent)) {
      if (IsTopLevel(c) || !::IsWindowVisible(c)) continue;
      auto it = m_wins.find(c);
      RECT rc;
      ::GetWindowRect(c, &rc);
      OffsetRect(&rc, -rootRc.left, -rootRc.top);
      cairo_save(cr);
      cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
      cairo_clip(cr);
      if (it != m_wins.end() && it->second.buffer) {
        cairo_set_source_surface(cr, it->second.buffer, rc.left, rc.top);
        cairo_paint(cr);
      }
      ComposeChildrenLocked(cr, c, rootRc);
      cairo_restore(cr);
    }
  }

  // ---- input ----

  // The library window under a point of a top-level window (client coordinates): the deepest
  // visible child window there, else the top-level window itself.
  HWND WindowAt(HWND root, POINT screen) {
    HWND found = root;
    for (bool deeper = true; deeper;) {
      deeper = false;
      auto children = GetOwnedWindows(found);
      for (auto c = children.rbegin(); c != children.rend(); ++c) {
        if (IsTopLevel(*c) || !::IsWindowVisible(*c) || !::IsWindowEnabled(*c)) continue;
        RECT rc;
        ::GetWindowRect(*c, &rc);
        if (PtInRect(&rc, screen)) {
          found = *c;
          deeper = true;
          break;
        }
      }
    }
    return found;
  }

  // The root window and the point in screen coordinates for an SDL window id and its coordinates.
  bool Locate(Uint32 id, int x, int y, HWND& root, POINT& screen) {
    HWND hwnd = nullptr;
    POINT offset;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = m_byId.find(id);
      if (it != m_byId.end()) {
        hwnd = it->second;
      } else {
        auto g = m_glChildren.find(id);
        if (g == m_glChildren.end()) return false;
        hwnd = g->second.host;
        offset = POINT{g->second.rc.left, g->second.rc.top};
      }
    }
    if (!::IsWindow(hwnd)) return false;
    POINT p{x + offset.x, y + offset.y};
    ::ClientToScreen(hwnd, &p);
    root = ::GetAncestorRoot(hwnd);
    screen = p;
    return true;
  }

  // Pointer motion inside SDL window id at (x, y) (its coordinates).
  void MouseMoved(Uint32 id, int x, int y) {
    HWND root;
    POINT screen;
    if (!Locate(id, x, y, root, screen)) return;
    ::SetCursorPos(screen.x, screen.y);
    HWND target = m_captureHwnd && ::IsWindow(m_captureHwnd) ? m_captureHwnd : WindowAt(root, screen);
    if (!TakesInput(target)) {
      SetMouseWindow(nullptr);  // what it hovered learns the pointer left
      return;
    }
    SetMouseWindow(target);
    PostMouse(target, WM_MOUSEMOVE, KeyState(), screen);
  }

  // A window under a modal one (its top-level window disabled, e.g. the owner of a message box or
  // of a chooser) takes no pointer or key input, as on Windows: otherwise its buttons would still
  // run their handlers, nested inside the modal window's loop.
  static bool TakesInput(HWND target) {
    if (!target || !::IsWindowEnabled(target)) return false;
    HWND root = ::GetAncestorRoot(target);
    return !root || ::IsWindowEnabled(root);
  }

  // SDL keeps the pointer's place from its motion events, and loses one: when the pointer goes
  // from an X child window (a GL child selects no pointer input) into the rest of its parent,
  // SDL takes the parent's EnterNotify without reporting a motion and then drops the motion at
  // the same spot as no change. A jump there (a quick flick, a test's pointer warp) leaves SDL's
  // place at the last spot over the child, and the buttons SDL reports there land on the wrong
  // control. The X events themselves carry the right place: the crossing is taken as a motion,
  // and each button event's place is kept for the SDL button or wheel event that follows it.
  void PointerFromX(const XEvent& xe) {
    if (xe.type == EnterNotify) {
      if (xe.xcrossing.mode != NotifyNormal) return;
      const Uint32 id = IdOfXWindow(xe.xcrossing.window);
      if (!id) return;
      if (m_pointer.id == id && m_pointer.x == xe.xcrossing.x && m_pointer.y == xe.xcrossing.y) return;
      m_pointer = PointerAt{id, xe.xcrossing.x, xe.xcrossing.y};
      MouseMoved(id, xe.xcrossing.x, xe.xcrossing.y);
    } else if (xe.type == ButtonPress || xe.type == ButtonRelease) {
      const Uint32 id = IdOfXWindow(xe.xbutton.window);
      if (id) m_pointer = PointerAt{id, xe.xbutton.x, xe.xbutton.y};
    }
  }

  // The pointer's place in SDL window id as the X events gave it; (x, y) when they gave none.
  POINT PointerIn(Uint32 id, int x, int y) const {
    if (m_pointer.id == id) return POINT{m_pointer.x, m_pointer.y};
    return POINT{x, y};
  }

  Uint32 IdOfXWindow(::Window xwin) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [h, w] : m_wins)
      if (w.sdl && w.xwin == xwin) return w.sdlId;
    return 0;
  }

  void PostMouse(HWND target, UINT msg, WPARAM wParam, POINT screen) {
    POINT client = screen;
    ::ScreenToClient(target, &client);
    ::PostMessageW(target, msg, wParam, MAKELPARAM(static_cast<short>(client.x), static_cast<short>(client.y)));
  }

  void SetMouseWindow(HWND hwnd) {
    if (hwnd == m_mouseHwnd) return;
    if (m_mouseHwnd && ::IsWindow(m_mouseHwnd)) ::PostMessageW(m_mouseHwnd, WM_MOUSELEAVE, 0, 0);
    m_mouseHwnd = hwnd;
  }

  WPARAM KeyState() const {
    WPARAM k = 0;
    if (m_buttons & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
    if (m_buttons & SDL_BUTTON_RMASK) k |= 0x0002;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT) k |= 0x0004;
    if (mod & KMOD_CTRL) k |= 0x0008;
    return k;
  }

  // Keys go to the library's focus window, as on Windows, whichever of the application's native
  // windows X handed them to: the X keyboard focus (or, without a window manager, the pointer)
  // may rest on the owner while the library has given the focus to one of its pop-ups (a menu,
  // the sub-menu open beside it). The X window's own library window takes them when no window
  // has the focus.
  HWND KeyTarget(Uint32 id) {
    HWND focus = ::GetFocus();
    if (focus && ::IsWindow(focus)) return focus;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_byId.find(id);
    return it != m_byId.end() ? it->second : nullptr;
  }

  void Handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_MOUSEMOTION:
        m_pointer = PointerAt{e.motion.windowID, e.motion.x, e.motion.y};
        m_buttons = e.motion.state;
        MouseMoved(e.motion.windowID, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        HWND root;
        POINT screen;
        const POINT at = PointerIn(e.button.windowID, e.button.x, e.button.y);
        if (!Locate(e.button.windowID, at.x, at.y, root, screen)) break;
        ::SetCursorPos(screen.x, screen.y);
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (down) m_buttons |= SDL_BUTTON(e.button.button);
        else m_buttons &= ~SDL_BUTTON(e.button.button);
        HWND target = m_captureHwnd && ::IsWindow(m_captureHwnd) ? m_captureHwnd : WindowAt(root, screen);
        if (!TakesInput(target)) {
          if (!down && m_captureHwnd == target) m_captureHwnd = nullptr;
          break;
        }
        SetMouseWindow(target);
        UINT msg = 0;
        if (e.button.button == SDL_BUTTON_LEFT) {
          msg = down ? (e.button.clicks >= 2 && e.button.clicks % 2 == 0 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
          m_captureHwnd = down ? target : nullptr;
        } else if (e.button.button == SDL_BUTTON_RIGHT) {
          msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        }
        if (msg) PostMouse(target, msg, KeyState(), screen);
        if (msg == WM_RBUTTONUP) {
          ::PostMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target),
                         MAKELPARAM(static_cast<short>(screen.x), static_cast<short>(screen.y)));
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        const POINT at = PointerIn(e.wheel.windowID, mx, my);
        HWND root;
        POINT screen;
        if (!Locate(e.wheel.windowID, at.x, at.y, root, screen)) break;
        HWND target = WindowAt(root, screen);
        if (!TakesInput(target)) break;
        const int delta = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * 120;
        POINT client = screen;
        ::ScreenToClient(target, &client);
        ::PostMessageW(target, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELONG(static_cast<WORD>(KeyState()), static_cast<WORD>(delta))),
                       MAKELPARAM(static_cast<short>(client.x), static_cast<short>(client.y)));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const WPARAM vk = VirtualKeyOf(e.key.keysym.sym);
        if (!vk) break;
        HWND target = KeyTarget(e.key.windowID);
        if (!TakesInput(target)) break;
        const LPARAM lParam = e.key.repeat ? 0x40000000 : 0;
        ::PostMessageW(target, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, vk, lParam);
        // Keys that type a control character (the text input carries printable ones).
        if (e.type == SDL_KEYDOWN && (vk == VK_BACK || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB))
          ::PostMessageW(target, WM_CHAR, vk, lParam);
        // The modifiers as they were at this key (several keys may wait in one pump).
        const Uint16 mod = e.key.keysym.mod;
        if (e.type == SDL_KEYDOWN && (mod & KMOD_CTRL) && vk >= 'A' && vk <= 'Z')
          ::PostMessageW(target, WM_CHAR, vk - 'A' + 1, lParam);
        break;
      }
      case SDL_TEXTINPUT: {
        HWND target = KeyTarget(e.text.windowID);
        if (!TakesInput(target)) break;
        for (wchar_t c : Utf8ToWide(e.text.text)) ::PostMessageW(target, WM_CHAR, static_cast<WPARAM>(c), 0);
        break;
      }
      case SDL_WINDOWEVENT:
        HandleWindowEvent(e.window);
        break;
      case SDL_SYSWMEVENT:
        // SDL holds a focus change back for a short while and reports it at a later pump: make
        // sure there is one, even when no other input follows.
        if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
          const XEvent& xe = e.syswm.msg->msg.x11.event;
          if (xe.type == FocusIn || xe.type == FocusOut) m_wakeAt = SDL_GetTicks64() + 260;
          else PointerFromX(xe);
        }
        break;
      default:
        break;
    }
  }

  void HandleWindowEvent(const SDL_WindowEvent& we) {
    // The keyboard going to a window of ours that is no library window (the tool tip) has not
    // left the application.
    if (we.event == SDL_WINDOWEVENT_FOCUS_GAINED) m_focusGained = true;
    HWND hwnd = nullptr;
    HWND glHost = nullptr;
    RECT glRect{};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = m_byId.find(we.windowID);
      if (it != m_byId.end()) {
        hwnd = it->second;
      } else if (auto g = m_glChildren.find(we.windowID); g != m_glChildren.end()) {
        glHost = g->second.host;
        glRect = g->second.rc;
      }
    }
    // A GL child lost what it showed (a window over it went away): its host window is told to
    // paint that part, and the host has the child drawn again.
    if (glHost && we.event == SDL_WINDOWEVENT_EXPOSED && ::IsWindow(glHost)) ::InvalidateRect(glHost, &glRect, FALSE);
    if (!hwnd || !::IsWindow(hwnd)) return;
    switch (we.event) {
      case SDL_WINDOWEVENT_CLOSE:
        ::PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case SDL_WINDOWEVENT_LEAVE:
        if (m_pointer.id == we.windowID) m_pointer = PointerAt{};
        if (!m_captureHwnd) SetMouseWindow(nullptr);
        break;
      case SDL_WINDOWEVENT_EXPOSED: {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_wins.find(hwnd);
        if (it != m_wins.end() && it->second.buffer) PresentLocked(hwnd, RECT{0, 0, it->second.bw, it->second.bh});
        else ::InvalidateRect(hwnd, nullptr, FALSE);
        break;
      }
      case SDL_WINDOWEVENT_MOVED: {
        // Moved by the window manager: the library's rectangle follows.
        RECT rc;
        ::GetWindowRect(hwnd, &rc);
        if (rc.left != we.data1 || rc.top != we.data2) {
          {
            std::lock_guard<std::mutex> lock(m_lock);
            m_wins[hwnd].rc = RECT{we.data1, we.data2, we.data1 + rc.right - rc.left, we.data2 + rc.bottom - rc.top};
          }
          ::SetWindowPos(hwnd, nullptr, we.data1, we.data2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
      }
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        RECT rc;
        ::GetWindowRect(hwnd, &rc);
        if (rc.right - rc.left != we.data1 || rc.bottom - rc.top != we.data2) {
          {
            std::lock_guard<std::mutex> lock(m_lock);
            m_wins[hwnd].rc = RECT{rc.left, rc.top, rc.left + we.data1, rc.top + we.data2};
          }
          ::SetWindowPos(hwnd, nullptr, 0, 0, we.data1, we.data2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ::InvalidateRect(hwnd, nullptr, FALSE);
        break;
      }
      case SDL_WINDOWEVENT_FOCUS_GAINED: {
        m_focusGained = true;
        HWND focus = ::GetFocus();
        if (!focus || ::GetAncestorRoot(focus) != hwnd) ::SetFocus(hwnd);
        break;
      }
      case SDL_WINDOWEVENT_FOCUS_LOST:
        m_focusLost = hwnd;
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        ::PostMessageW(hwnd, WM_SIZE, 1 /* SIZE_MINIMIZED */, 0);
        break;
      default:
        break;
    }
  }

  // The keyboard went to another application or the desktop: the window that had it learns so
  // (WM_KILLFOCUS), as pop-ups and menus rely on.
  void FocusLeftApplication(HWND lost) {
    HWND focus = ::GetFocus();
    if (focus && ::GetAncestorRoot(focus) == lost) ::SetFocus(nullptr);
  }

  // ---- the watcher: wakes the UI thread's message wait when X has input ----
  void Watch() {
    const int xfd = ConnectionNumber(m_display);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_watchLock);
        m_watchCv.wait(lock, [this] { return m_armed || m_stop; });
        if (m_stop) return;
      }
      // Events already read from the connection (by a GL swap on another thread, say) wait in
      // Xlib's queue without making the socket readable: look there too, now and then.
      pollfd fds[2] = {{xfd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
      bool input = XEventsQueued(m_display, QueuedAlready) > 0;
      while (!input) {
        int timeout = 250;
        const Uint64 wakeAt = m_wakeAt.load();
        if (wakeAt) {
          const Uint64 now = SDL_GetTicks64();
          timeout = now >= wakeAt ? 0 : static_cast<int>(std::min<Uint64>(250, wakeAt - now));
        }
        const int n = poll(fds, 2, timeout);
        if (n > 0 && (fds[1].revents & POLLIN)) return;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) input = true;
        else input = XEventsQueued(m_display, QueuedAlready) > 0;
        if (wakeAt && SDL_GetTicks64() >= wakeAt) {
          Uint64 expected = wakeAt;
          m_wakeAt.compare_exchange_strong(expected, 0);
          input = true;
        }
        std::lock_guard<std::mutex> lock(m_watchLock);
        if (m_stop) return;
      }
      {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_armed = false;
      }
      ::PostMessageW(m_wake, WM_NULL, 0, 0);
    }
  }

  mutable std::mutex m_lock;
  std::unordered_map<HWND, NativeWin> m_wins;
  std::unordered_map<Uint32, HWND> m_byId;
  std::unordered_map<Uint32, GLChild> m_glChildren;
  bool m_acquired = false;
  DWORD m_uiThread = 0;
  Display* m_display = nullptr;
  HWND m_wake = nullptr;
  int m_stopFd = -1;
  std::thread m_watcher;
  std::mutex m_watchLock;
  std::condition_variable m_watchCv;
  bool m_armed = false;
  bool m_stop = false;
  std::atomic<Uint64> m_wakeAt{0};  // a pump is due then (0: none)
  // UI thread only.
  HWND m_mouseHwnd = nullptr;
  HWND m_captureHwnd = nullptr;
  Uint32 m_buttons = 0;
  struct PointerAt {
    Uint32 id = 0;  // SDL window id (0: not known)
    int x = 0, y = 0;
  };
  PointerAt m_pointer;  // the pointer's last place as X reported it
  HWND m_focusLost = nullptr;
  bool m_focusGained = false;
  SDL_Window* m_tip = nullptr;
  HWND m_tipOwner = nullptr;
};

std::mutex g_activeLock;
std::shared_ptr<SdlBackend> g_active;

std::shared_ptr<SdlBackend> Active() {
  std::lock_guard<std::mutex> lock(g_activeLock);
  return g_active;
}

}  // namespace

std::shared_ptr<IUIBackend> CreateSdlBackend() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  auto backend = std::make_shared<SdlBackend>();
  if (!backend->Start()) return nullptr;
  return backend;
}

UIBackendKind SelectUIBackend() {
  const char* wanted = std::getenv("KC_UI_BACKEND");
  if (wanted && std::strcmp(wanted, "headless") == 0) return UIBackendKind::Headless;
  auto backend = std::static_pointer_cast<SdlBackend>(CreateSdlBackend());
  if (!backend) {
    platform::Trace("duilib: no display; windows stay headless\n");
    return UIBackendKind::Headless;
  }
  {
    std::lock_guard<std::mutex> lock(g_activeLock);
    g_active = backend;
  }
  SetUIBackend(backend);
  SetDialogService(CreateNativeDialogService());
  return UIBackendKind::Sdl;
}

void ShutdownUIBackend() {
  std::shared_ptr<SdlBackend> backend;
  {
    std::lock_guard<std::mutex> lock(g_activeLock);
    backend.swap(g_active);
  }
  if (!backend) return;
  SetDialogService(nullptr);
  SetUIBackend(nullptr);
  backend->Stop();
}

bool IsSdlBackendActive() { return Active() != nullptr; }

unsigned long NativeWindowOf(HWND hwnd) {
  auto backend = Active();
  return backend && ::IsWindow(hwnd) ? backend->NativeOf(hwnd) : 0;
}

POINT NativeOffsetOf(HWND hwnd) {
  RECT rc, root;
  if (!::GetWindowRect(hwnd, &rc) || !::GetWindowRect(::GetAncestorRoot(hwnd), &root)) return POINT{};
  return POINT{rc.left - root.left, rc.top - root.top};
}

namespace {

// The shift that brings a channel mask's lowest bit to bit 0, and the channel's width in bits.
void MaskShape(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  if (!mask) return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

// A pixel channel scaled to 8 bits.
unsigned char Channel(unsigned long pixel, int shift, int bits) {
  if (bits <= 0) return 0;
  const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
  return static_cast<unsigned char>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1ul << bits) - 1));
}

}  // namespace

bool CaptureClientArea(HWND hwnd, std::vector<unsigned char>* bgra, int* width, int* height) {
  auto backend = Active();
  if (!bgra || !width || !height || !backend || !::IsWindow(hwnd) || !::IsWindowVisible(hwnd)) return false;
  const unsigned long native = backend->NativeOf(hwnd);
  Display* dpy = backend->XDisplay();
  if (!native || !dpy) return false;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, native, &attrs) || attrs.map_state != IsViewable) return false;
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const int w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return false;
  // Read from the root window: what the screen shows there, never a BadMatch for a part of the
  // area that lies off the screen or under another window.
  const POINT at = NativeOffsetOf(hwnd);
  const ::Window root = RootWindowOfScreen(attrs.screen);
  int rx = 0, ry = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(dpy, native, root, at.x, at.y, &rx, &ry, &child)) return false;
  const int sw = WidthOfScreen(attrs.screen), sh = HeightOfScreen(attrs.screen);
  const int x0 = std::max(rx, 0), y0 = std::max(ry, 0);
  const int x1 = std::min(rx + w, sw), y1 = std::min(ry + h, sh);
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  if (x0 < x1 && y0 < y1) {
    XImage* img = XGetImage(dpy, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!img) return false;
    int rs, rb, gs, gb, bs, bb;
    MaskShape(img->red_mask, &rs, &rb);
    MaskShape(img->green_mask, &gs, &gb);
    MaskShape(img->blue_mask, &bs, &bb);
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                        img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    for (int y = y0; y < y1; ++y) {
      unsigned char* row = &out[(static_cast<size_t>(y - ry) * w + (x0 - rx)) * 4];
      if (direct) {
        const unsigned char* src = reinterpret_cast<const unsigned char*>(img->data) + static_cast<size_t>(y - y0) * img->bytes_per_line;
        for (int x = 0; x < x1 - x0; ++x) std::memcpy(row + x * 4, src + x * 4, 3);
      } else {
        for (int x = 0; x < x1 - x0; ++x) {
          const unsigned long p = XGetPixel(img, x, y - y0);
          row[x * 4] = Channel(p, bs, bb);
          row[x * 4 + 1] = Channel(p, gs, gb);
          row[x * 4 + 2] = Channel(p, rs, rb);
        }
      }
    }
    XDestroyImage(img);
  }
  bgra->swap(out);
  *width = w;
  *height = h;
  return true;
}

// ---- GL child windows ----

std::unique_ptr<CGLChildWindow> CreateGLChildWindow(HWND host, const RECT& rc) {
  auto backend = Active();
  const unsigned long parent = backend ? backend->NativeOf(host) : 0;
  if (!parent) {
    platform::Trace("duilib: no native window for a GL child\n");
    return nullptr;
  }
  Display* dpy = backend->XDisplay();
  const POINT at = NativeOffsetOf(host);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  // No pointer events selected: X hands them on to the parent, which the library reads.
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  const int w = std::max<LONG>(1, rc.right - rc.left), h = std::max<LONG>(1, rc.bottom - rc.top);
  ::Window xw = XCreateWindow(dpy, parent, at.x + rc.left, at.y + rc.top, w, h, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  if (!xw) return nullptr;
  XMapWindow(dpy, xw);
  XSync(dpy, False);
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window* sw = SDL_CreateWindowFrom(reinterpret_cast<void*>(xw));
  if (!sw) {
    platform::Trace("duilib: GL child window failed: %s\n", SDL_GetError());
    XDestroyWindow(dpy, xw);
    XSync(dpy, False);
    return nullptr;
  }
  // Pointer input over the child goes on to its parent window.
  XSelectInput(dpy, xw, ExposureMask | StructureNotifyMask);
  XSync(dpy, False);
  std::unique_ptr<CGLChildWindow> child(new CGLChildWindow);
  child->m_host = host;
  child->m_window = sw;
  child->m_xwindow = xw;
  child->m_rc = rc;
  backend->AddGLChild(SDL_GetWindowID(sw), host, rc);
  return child;
}

CGLChildWindow::~CGLChildWindow() {
  auto backend = Active();
  if (m_window) {
    if (backend) backend->RemoveGLChild(SDL_GetWindowID(m_window));
    SDL_DestroyWindow(m_window);
  }
  if (backend && m_xwindow) {
    XDestroyWindow(backend->XDisplay(), m_xwindow);
    XSync(backend->XDisplay(), False);
  }
}

void CGLChildWindow::Move(const RECT& rc) {
  auto backend = Active();
  if (!backend || !m_xwindow) return;
  m_rc = rc;
  const POINT at = NativeOffsetOf(m_host);
  XMoveResizeWindow(backend->XDisplay(), m_xwindow, at.x + rc.left, at.y + rc.top, std::max<LONG>(1, rc.right - rc.left),
                    std::max<LONG>(1, rc.bottom - rc.top));
  XFlush(backend->XDisplay());
  backend->MoveGLChild(SDL_GetWindowID(m_window), rc);
}

void CGLChildWindow::Show(bool show) {
  auto backend = Active();
  if (!backend || !m_xwindow) return;
  if (show) XMapWindow(backend->XDisplay(), m_xwindow);
  else XUnmapWindow(backend->XDisplay(), m_xwindow);
  XFlush(backend->XDisplay());
}

}  // namespace DuiLib
