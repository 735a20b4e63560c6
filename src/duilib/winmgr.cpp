// Window entries, focus, cursor and timers (see winmgr.h).
#include "duilib/winmgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <unordered_map>

#include "duilib/uibackend.h"
#include "platform/sync.h"

namespace {

// One registry entry per window handle. A null parent means top-level, since the desktop is never
// stored as a parent. style carries WS_VISIBLE and WS_DISABLED in step with visible and enabled.
// order is the creation sequence, used to sort owned windows and to choose among FindWindowW
// matches.
struct WinInfo {
  HWND parent = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rc;  // parent-client coordinates for child windows, screen coordinates otherwise
  bool visible = false;
  bool enabled = true;
  std::wstring text;
  std::wstring cls;
  std::uint64_t order = 0;
};

// posted is true from the moment WM_TIMER is posted until TimerReceived sees it, so at most one
// WM_TIMER per timer is queued. thread is the window's thread and selects which loop posts the
// timer.
struct TimerEntry {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  ULONGLONG due;
  bool posted;
  DWORD thread;
};

// All fields are guarded by lock. hooks is an ordered map keyed by increasing ids, so hooks run in
// the order they were added. clock is created lazily as a RealClock.
struct State {
  std::mutex lock;
  std::unordered_map<HWND, WinInfo> windows;
  std::uint64_t nextOrder = 1;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND foreground = nullptr;
  HWND desktop = nullptr;
  POINT cursor;
  std::vector<TimerEntry> timers;
  std::map<int, std::pair<HWND, DuiLib::MessageHook>> hooks;
  int nextHook = 1;
  std::shared_ptr<DuiLib::IUIClock> clock;
};

// Allocated once and never freed, so it stays usable while other static objects are destroyed at
// exit.
State& S() {
  static State* s = new State;
  return *s;
}

class RealClock : public DuiLib::IUIClock {
 public:
  // Milliseconds from the steady clock, so the time never goes backwards when the system time
  // changes.
  ULONGLONG Now() const override {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  }
  bool IsManual() const override { return false; }
};

// The caller must hold the lock; the returned copy keeps the clock alive after the lock is
// released.
std::shared_ptr<DuiLib::IUIClock> ClockLocked() {
  if (!S().clock) S().clock = std::make_shared<RealClock>();
  return S().clock;
}

// The pointer is valid only while the lock is held and the map is not changed.
WinInfo* FindLocked(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : &it->second;
}

// A window counts as a child only with WS_CHILD and a registered parent. Otherwise it is treated
// as top-level, and its rc is read as screen coordinates.
bool IsChildLocked(const WinInfo& w) { return (w.style & WS_CHILD) && w.parent && FindLocked(w.parent); }

// Adds each rc's left and top while climbing child links, and stops after the first top-level
// window, whose rc is already in screen coordinates.
POINT OriginLocked(HWND hwnd) {
  POINT p;
  for (WinInfo* w = FindLocked(hwnd); w;) {
    p.x += w->rc.left;
    p.y += w->rc.top;
    if (!IsChildLocked(*w)) break;
    w = FindLocked(w->parent);
  }
  return p;
}

// A window is visible only if it and every child ancestor up to its top-level window are visible;
// an unknown handle is not visible.
bool VisibleLocked(HWND hwnd) {
  for (WinInfo* w = FindLocked(hwnd); w;) {
    if (!w->visible) return false;
    if (!IsChildLocked(*w)) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Follows parent links through owners as well as child parents; a window counts as its own
// descendant.
bool IsDescendantLocked(HWND hwnd, HWND ancestor) {
  for (HWND h = hwnd; h;) {
    if (h == ancestor) return true;
    WinInfo* w = FindLocked(h);
    if (!w) return false;
    h = w->parent;
  }
  return false;
}

// Climbs through child links only, so an owned popup is its own root.
HWND RootLocked(HWND hwnd) {
  HWND h = hwnd;
  for (WinInfo* w = FindLocked(h); w && IsChildLocked(*w); w = FindLocked(h)) h = w->parent;
  return h;
}

// Asks the backend to bring the native window in line with the registry.
void Changed(HWND hwnd) { DuiLib::GetUIBackend().OnWindowChanged(hwnd); }

// Repaints the window and its child-style descendants, but not owned popups. The lock is taken per
// child only, because InvalidateRect and GetOwnedWindows take it themselves and std::mutex is not
// recursive.
void PaintTree(HWND hwnd) {
  std::vector<HWND> todo{hwnd};
  while (!todo.empty()) {
    HWND h = todo.back();
    todo.pop_back();
    InvalidateRect(h, nullptr, FALSE);
    for (HWND c : DuiLib::GetOwnedWindows(h)) {
      std::lock_guard<std::mutex> lock(S().lock);
      WinInfo* w = FindLocked(c);
      if (w && IsChildLocked(*w)) todo.push_back(c);
    }
  }
}

}  // namespace

// Created on first use as a visible entry covering the screen. ForgetUIWindow never removes it.
HWND GetDesktopWindow() {
  std::lock_guard<std::mutex> lock(S().lock);
  if (!S().desktop) {
    S().desktop = CreateWindowHandle();
    WinInfo w;
    w.visible = true;
    w.rc = DuiLib::GetUIBackend().GetScreenRect();
    w.cls = L"#32769";
    w.order = S().nextOrder++;
    S().windows[S().desktop] = w;
  }
  return S().desktop;
}

// A top-level window gives null, not the desktop.
HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  return w ? w->parent : nullptr;
}

// Owner and parent share one field, so an owned popup's owner is its parent.
HWND GetWindowOwner(HWND hwnd) { return GetParent(hwnd); }

// Giving the desktop as the new parent makes the window top-level. Returns the old parent, the
// desktop when it had none, and nullptr when the call fails. No messages are sent, and rc is not
// converted to the new coordinate space.
HWND SetParent(HWND hwnd, HWND parent) {
  HWND desktop = GetDesktopWindow();
  std::unique_lock<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  if (!w || hwnd == desktop) return nullptr;
  HWND old = w->parent;
  w->parent = (parent == desktop) ? nullptr : parent;
  lock.unlock();
  Changed(hwnd);
  return old ? old : desktop;
}

HWND GetAncestorRoot(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  return FindLocked(hwnd) ? RootLocked(hwnd) : nullptr;
}

// Only top-level windows other than the desktop are searched, and a null filter matches anything.
// Among matches the lowest order wins, so the oldest window is found whatever the hash map's
// iteration order.
HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  std::lock_guard<std::mutex> lock(S().lock);
  HWND found = nullptr;
  std::uint64_t order = 0;
  for (auto& [h, w] : S().windows) {
    if (h == S().desktop || IsChildLocked(w)) continue;
    if (className && w.cls != className) continue;
    if (title && w.text != title) continue;
    if (!found || w.order < order) {
      found = h;
      order = w.order;
    }
  }
  return found;
}

// Raises the top-level window that contains hwnd, not hwnd itself.
BOOL BringWindowToTop(HWND hwnd) {
  HWND root = GetAncestorRoot(hwnd);
  if (!root) return FALSE;
  DuiLib::GetUIBackend().OnWindowRaised(root);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc) {
  if (!rc) return FALSE;
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  if (!w) return FALSE;
  POINT o = OriginLocked(hwnd);
  *rc = RECT{o.x, o.y, o.x + (w->rc.right - w->rc.left), o.y + (w->rc.bottom - w->rc.top)};
  return TRUE;
}

// There is no frame: the client rectangle is the window size at 0,0.
BOOL GetClientRect(HWND hwnd, RECT* rc) {
  if (!rc) return FALSE;
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  if (!w) return FALSE;
  *rc = RECT{0, 0, w->rc.right - w->rc.left, w->rc.bottom - w->rc.top};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The new geometry is worked out under the lock; messages go out after it is released so handlers
// can call back in. Example: rc {10,10,110,60}, SWP_NOMOVE, cx 200, cy -5 gives {10,10,210,10},
// and WM_SIZE reports 200×0.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, zChanged = false, raise = false;
  RECT now;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo* w = FindLocked(hwnd);
    if (!w || hwnd == S().desktop) return FALSE;
    RECT rc = w->rc;
    if (!(flags & SWP_NOMOVE)) {
      OffsetRect(&rc, x - rc.left, y - rc.top);
    }
    if (!(flags & SWP_NOSIZE)) {
      rc.right = rc.left + std::max(0, cx);
      rc.bottom = rc.top + std::max(0, cy);
    }
    moved = rc.left != w->rc.left || rc.top != w->rc.top;
    sized = (rc.right - rc.left) != (w->rc.right - w->rc.left) || (rc.bottom - rc.top) != (w->rc.bottom - w->rc.top);
    w->rc = rc;
    const DWORD exBefore = w->exStyle;
    // Only HWND_TOPMOST and HWND_NOTOPMOST change the topmost bit, and only HWND_TOP and
    // HWND_TOPMOST raise the window; other insert-after values have no effect.
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    zChanged = w->exStyle != exBefore;
    raise = !(flags & SWP_NOZORDER) && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST);
    now = rc;
  }
  // The position is sent as stored: parent-client coordinates for a child window, screen
  // coordinates otherwise.
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.right - now.left, now.bottom - now.top));
  if (moved || sized || zChanged) Changed(hwnd);
  if (raise) DuiLib::GetUIBackend().OnWindowRaised(hwnd);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  // A resize repaints the whole window.
  if (sized) InvalidateRect(hwnd, nullptr, FALSE);
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  if (cmd == SW_MINIMIZE || cmd == SW_RESTORE) {
    // Iconifying and coming back from the icon are the window system's: a shown top-level window
    // asks it; nothing else changes. A hidden window is shown by SW_RESTORE as by SW_SHOWNORMAL.
    bool shownTopLevel = false, hidden = false;
    {
      std::lock_guard<std::mutex> lock(S().lock);
      WinInfo* w = FindLocked(hwnd);
      if (!w || hwnd == S().desktop) return FALSE;
      shownTopLevel = w->visible && !IsChildLocked(*w);
      hidden = !w->visible;
    }
    // Calls itself once with SW_SHOWNORMAL, which is not SW_RESTORE, so the call cannot loop.
    if (cmd == SW_RESTORE && hidden) return ShowWindow(hwnd, SW_SHOWNORMAL);
    if (shownTopLevel) {
      if (cmd == SW_MINIMIZE) DuiLib::GetUIBackend().OnWindowMinimized(hwnd);
      else DuiLib::GetUIBackend().OnWindowRestored(hwnd);
    }
    // Here TRUE means the request reached the backend, not the earlier visibility.
    return shownTopLevel ? TRUE : FALSE;
  }
  bool was, child = false;
  const bool show = cmd != SW_HIDE;
  HWND lostFocus = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo* w = FindLocked(hwnd);
    if (!w || hwnd == S().desktop) return FALSE;
    was = w->visible;
    child = IsChildLocked(*w);
    w->visible = show;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    // Focus inside the hidden window is cleared, counting owned windows too, since
    // IsDescendantLocked follows owners.
    if (!show && S().focus && IsDescendantLocked(S().focus, hwnd)) lostFocus = S().focus;
    if (!show && S().active == hwnd) S().active = nullptr;
  }
  // WM_SHOWWINDOW and the backend update happen only when visibility actually changes.
  if (was != show) {
    SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    Changed(hwnd);
  }
  if (lostFocus) SetFocus(nullptr);
  // Showing repaints even a window that was already visible. Only a top-level window shown with a
  // command other than SW_SHOWNOACTIVATE or SW_SHOWNA is activated and focused.
  if (show) {
    PaintTree(hwnd);
    const bool activate = cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && !child;
    if (activate) {
      SetActiveWindow(hwnd);
      SetFocus(hwnd);
    }
  }
  // Returns the earlier visibility, as Win32 does.
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  return VisibleLocked(hwnd) ? TRUE : FALSE;
}

// Returns the earlier disabled state. Example: an enabled window given FALSE has wasDisabled
// false, which equals enable != FALSE, so WM_ENABLE is sent; a request that changes nothing sends
// nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo* w = FindLocked(hwnd);
    if (!w) return FALSE;
    wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  if (wasDisabled == (enable != FALSE)) SendMessageW(hwnd, WM_ENABLE, enable, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  return (w && w->enabled) ? TRUE : FALSE;
}

// A null hwnd clears focus, an unknown window changes nothing and returns null, and refocusing the
// same window sends no messages. Focusing a window also makes its root the active window.
HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    if (hwnd && !FindLocked(hwnd)) return nullptr;
    old = S().focus;
    if (old == hwnd) return old;
    S().focus = hwnd;
    if (hwnd) S().active = RootLocked(hwnd);
  }
  // The WM_KILLFOCUS handler may move focus elsewhere, so WM_SETFOCUS goes to hwnd only if the
  // focus is still on it afterwards.
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  bool stillFocused;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    stillFocused = S().focus == hwnd;
  }
  if (hwnd && stillFocused) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().focus;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().active;
}

// No messages are sent. An unknown hwnd leaves the active window unchanged but still returns it.
HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  HWND old = S().active;
  if (FindLocked(hwnd)) S().active = RootLocked(hwnd);
  return old;
}

// Foreground and active both become the root of hwnd.
BOOL SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().lock);
    if (!FindLocked(hwnd)) return FALSE;
    S().foreground = RootLocked(hwnd);
  }
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().foreground;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  if (!w) return 0;
  // Only style and extended style are stored; any other index reads 0.
  if (index == GWL_STYLE) return static_cast<LONG_PTR>(w->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG_PTR>(w->exStyle);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  DWORD old;
  bool changed;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo* w = FindLocked(hwnd);
    if (!w) return 0;
    DWORD* field = index == GWL_STYLE ? &w->style : index == GWL_EXSTYLE ? &w->exStyle : nullptr;
    if (!field) return 0;
    old = *field;
    *field = static_cast<DWORD>(value);
    if (index == GWL_STYLE) {
      // Visibility and enabling change through ShowWindow and EnableWindow only.
      *field = (*field & ~(WS_VISIBLE | WS_DISABLED)) | (old & (WS_VISIBLE | WS_DISABLED));
    }
    // Setting WS_CHILD changes how the stored rc is read (screen coordinates or parent-client
    // coordinates), but rc is not converted.
    changed = *field != old;
  }
  // The native window follows a new style (topmost, tool window, child).
  if (changed) Changed(hwnd);
  return static_cast<LONG_PTR>(old);
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  // Going through DWORD keeps high style bits such as WS_POPUP from being sign-extended into the
  // wider value.
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo* w = FindLocked(hwnd);
    if (!w) return FALSE;
    // A null text is stored as empty.
    w->text = text ? text : L"";
  }
  Changed(hwnd);
  return TRUE;
}

std::wstring GetWindowTextString(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  return w ? w->text : std::wstring();
}

// Truncates to size - 1 characters and always terminates the buffer. Example: "Settings" with size
// 5 copies "Sett" and returns 4.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::wstring t = GetWindowTextString(hwnd);
  int n = std::min<int>(static_cast<int>(t.size()), size - 1);
  std::copy(t.begin(), t.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> lock(S().lock);
  if (!FindLocked(hwnd)) return FALSE;
  POINT o = OriginLocked(hwnd);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> lock(S().lock);
  if (!FindLocked(hwnd)) return FALSE;
  POINT o = OriginLocked(hwnd);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  std::lock_guard<std::mutex> lock(S().lock);
  // A null, unknown or desktop window counts as the screen, at origin 0,0.
  POINT a = (from && FindLocked(from) && from != S().desktop) ? OriginLocked(from) : POINT{};
  POINT b = (to && FindLocked(to) && to != S().desktop) ? OriginLocked(to) : POINT{};
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  // points must hold count entries; a null pointer is allowed only with count 0.
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Packs the offset as two 16-bit halves, dx low and dy high. Example: mapping from a child at
  // screen (110,70) to its parent at (100,50) gives dx 10, dy 20.
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

namespace {
// Atomics let the procedure record keys and any thread read them without the registry lock.
std::atomic<std::uint32_t> g_keysDown[8];  // one bit per virtual key 0..255
}

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  // Only the "down" bit 0x8000 is reported, never a toggle state. Example: vk 65 is bit 1 of word
  // 2.
  return (g_keysDown[vk / 32].load() >> (vk % 32)) & 1 ? static_cast<SHORT>(0x8000) : 0;
}

namespace DuiLib {
void NoteKeyState(WPARAM vk, bool down) {
  // WPARAM is unsigned, so only the upper bound needs checking.
  if (vk > 255) return;
  if (down) g_keysDown[vk / 32].fetch_or(1u << (vk % 32));
  else g_keysDown[vk / 32].fetch_and(~(1u << (vk % 32)));
}
}  // namespace DuiLib

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> lock(S().lock);
  *pt = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().cursor = POINT{x, y};
  return TRUE;
}

namespace {
// One record per window, from its first invalidation until the window is forgotten.
struct PendingPaint {
  bool posted = false;  // a WM_PAINT is on its way
  bool full = false;    // the whole window is to be painted
  RECT rc;              // else this part (empty: nothing recorded)
};
// A lock separate from the registry lock, so recording a paint never waits on window operations.
std::mutex g_paintLock;
std::unordered_map<HWND, PendingPaint> g_paintPending;

// A null rectangle marks the whole window and an empty one adds nothing; other rectangles widen
// the recorded box. Example: {0,0,10,10} then {20,5,30,15} record {0,0,30,15}.
void NoteInvalidLocked(PendingPaint& p, const RECT* rc) {
  if (!rc) {
    p.full = true;
    return;
  }
  if (IsRectEmpty(rc)) return;
  if (IsRectEmpty(&p.rc)) {
    p.rc = *rc;
  } else {
    p.rc.left = std::min(p.rc.left, rc->left);
    p.rc.top = std::min(p.rc.top, rc->top);
    p.rc.right = std::max(p.rc.right, rc->right);
    p.rc.bottom = std::max(p.rc.bottom, rc->bottom);
  }
}
}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL) {
  // A hidden window records nothing and posts nothing; the result only says whether the window
  // exists.
  if (!IsWindowVisible(hwnd)) return IsWindow(hwnd);
  {
    std::lock_guard<std::mutex> lock(g_paintLock);
    PendingPaint& p = g_paintPending[hwnd];
    NoteInvalidLocked(p, rc);
    // While a WM_PAINT is on its way, further invalidations only widen the area, so paints are
    // coalesced into one message.
    if (p.posted) return TRUE;
    p.posted = true;
  }
  // When posting fails the record is dropped, so a later invalidation tries again.
  if (!PostMessageW(hwnd, WM_PAINT, 0, 0)) {
    std::lock_guard<std::mutex> lock(g_paintLock);
    g_paintPending.erase(hwnd);
    return FALSE;
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_paintLock);
    // The WM_PAINT is sent at once, even to a hidden window. WindowProc's PaintReceived clears the
    // mark before the handler runs, so invalidations made while painting post a new WM_PAINT.
    g_paintPending[hwnd].posted = true;
  }
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

namespace DuiLib {
// Called by the window procedure when WM_PAINT arrives; the next invalidation posts again.
void PaintReceived(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_paintLock);
  auto it = g_paintPending.find(hwnd);
  if (it != g_paintPending.end()) it->second.posted = false;
}

// Returns true with the box only when a part was recorded. false means the whole window or nothing
// was recorded, and then rc is not a paint area. Either way the record is cleared.
bool TakeInvalidRect(HWND hwnd, RECT& rc) {
  std::lock_guard<std::mutex> lock(g_paintLock);
  auto it = g_paintPending.find(hwnd);
  if (it == g_paintPending.end()) return false;
  const bool part = !it->second.full && !IsRectEmpty(&it->second.rc);
  rc = it->second.rc;
  it->second.full = false;
  it->second.rc = RECT{};
  return part;
}
// Called by the window procedure when WM_TIMER arrives.
void TimerReceived(HWND hwnd, UINT_PTR id) {
  // After this, PostExpiredTimers may post this timer again.
  std::lock_guard<std::mutex> lock(S().lock);
  for (auto& t : S().timers)
    if (t.hwnd == hwnd && t.id == id) t.posted = false;
}
}  // namespace DuiLib

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
  if (!IsWindow(hwnd)) return 0;
  // A zero period becomes 1 ms.
  if (elapse < 1) elapse = 1;
  bool manual;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    auto clock = ClockLocked();
    manual = clock->IsManual();
    const ULONGLONG due = clock->Now() + elapse;
    auto it = std::find_if(S().timers.begin(), S().timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    // Setting an existing timer again restarts its period from now, and keeps its posted mark and
    // thread.
    if (it != S().timers.end()) {
      it->elapse = elapse;
      it->due = due;
    } else {
      S().timers.push_back(TimerEntry{hwnd, id, elapse, due, false, GetWindowThreadProcessId(hwnd, nullptr)});
    }
  }
  // A loop waiting without a timeout must learn about the new timer.
  if (!manual) PostMessageW(hwnd, WM_NULL, 0, 0);
  return id == 0 ? 1 : id;
}

// A WM_TIMER already posted may still arrive after the timer is killed.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(S().lock);
  auto& v = S().timers;
  auto it = std::remove_if(v.begin(), v.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
  const bool found = it != v.end();
  v.erase(it, v.end());
  return found ? TRUE : FALSE;
}

namespace {
// The only monitor handle there is; MonitorFromWindow returns it for any window.
HMONITOR const kPrimaryMonitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(1));
}

HMONITOR MonitorFromWindow(HWND, DWORD) { return kPrimaryMonitor; }

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != kPrimaryMonitor || !info) return FALSE;
  info->rcMonitor = DuiLib::GetUIBackend().GetScreenRect();
  info->rcWork = DuiLib::GetUIBackend().GetWorkArea();
  // 1 is the Win32 flag for the primary monitor.
  info->dwFlags = 1;
  return TRUE;
}

namespace DuiLib {

// The entry is made hidden whatever the style; Create shows it afterwards when WS_VISIBLE was
// asked for. A desktop parent is stored as none, and the backend is told after the lock is
// released.
HWND CreateUIWindow(WindowProc proc, HWND parent, DWORD style, DWORD exStyle, const RECT& rc,
                    const std::wstring& className, const std::wstring& text) {
  HWND desktop = GetDesktopWindow();
  HWND hwnd = CreateWindowHandle(std::move(proc));
  {
    std::lock_guard<std::mutex> lock(S().lock);
    WinInfo w;
    w.parent = parent == desktop ? nullptr : parent;
    w.style = style & ~WS_VISIBLE;
    w.exStyle = exStyle;
    w.rc = rc;
    w.enabled = !(style & WS_DISABLED);
    w.text = text;
    w.cls = className;
    w.order = S().nextOrder++;
    S().windows[hwnd] = w;
  }
  GetUIBackend().OnWindowCreated(hwnd);
  return hwnd;
}

void ForgetUIWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().lock);
    // An unknown window or the desktop is ignored, so a second call does nothing.
    if (!FindLocked(hwnd) || hwnd == S().desktop) return;
    auto& v = S().timers;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd; }), v.end());
    for (auto it = S().hooks.begin(); it != S().hooks.end();) {
      if (it->second.first == hwnd) it = S().hooks.erase(it);
      else ++it;
    }
    S().windows.erase(hwnd);
    if (S().focus == hwnd) S().focus = nullptr;
    if (S().active == hwnd) S().active = nullptr;
    if (S().foreground == hwnd) S().foreground = nullptr;
    // Windows owned by or parented to this one become top-level; they are not destroyed and
    // receive no messages.
    for (auto& [h, w] : S().windows)
      if (w.parent == hwnd) w.parent = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_paintLock);
    g_paintPending.erase(hwnd);
  }
  ::DestroyWindow(hwnd);
  GetUIBackend().OnWindowDestroyed(hwnd);
}

std::vector<HWND> GetOwnedWindows(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  std::vector<std::pair<std::uint64_t, HWND>> found;
  for (auto& [h, w] : S().windows)
    if (w.parent == hwnd && hwnd) found.emplace_back(w.order, h);
  std::sort(found.begin(), found.end());
  std::vector<HWND> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

std::wstring GetWindowClassNameOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().lock);
  WinInfo* w = FindLocked(hwnd);
  return w ? w->cls : std::wstring();
}

ULONGLONG CManualClock::Now() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_now;
}

void CManualClock::Advance(ULONGLONG ms) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_now += ms;
  }
  // m_lock is released first, because posting reads Now, which takes m_lock again. Timers of every
  // thread are posted.
  PostExpiredTimers(true);
}

void SetUIClock(std::shared_ptr<IUIClock> clock) {
  std::lock_guard<std::mutex> lock(S().lock);
  // A null clock restores the real one. Every timer is rescheduled from the new clock's time,
  // since due values from the old clock mean nothing on it; e.g. a 100 ms timer at new time 0 is
  // due at 100.
  S().clock = clock ? std::move(clock) : std::make_shared<RealClock>();
  const ULONGLONG now = S().clock->Now();
  for (auto& t : S().timers) t.due = now + t.elapse;
}

IUIClock& GetUIClock() {
  std::lock_guard<std::mutex> lock(S().lock);
  // The reference lives only while State holds this clock; a later SetUIClock can release it.
  return *ClockLocked();
}

// Without allThreads, only timers of the calling thread are looked at. A due timer is posted once
// and rescheduled from now, so missed periods are dropped rather than queued. Example: at 1000, a
// 50 ms timer due at 990 is posted and gets due 1050, and a timer due at 1030 makes the wait 30.
DWORD PostExpiredTimers(bool allThreads) {
  std::vector<std::pair<HWND, UINT_PTR>> expired;
  DWORD wait = INFINITE;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    const ULONGLONG now = ClockLocked()->Now();
    const DWORD self = GetCurrentThreadId();
    for (auto& t : S().timers) {
      if (!allThreads && t.thread != self) continue;
      if (t.due <= now) {
        if (!t.posted) {
          t.posted = true;
          expired.emplace_back(t.hwnd, t.id);
        }
        t.due = now + t.elapse;
      }
      // Timers already posted are left out of the wait, since TimerReceived must clear them first;
      // with none left the wait is INFINITE.
      if (t.thread == self && !t.posted) wait = std::min<DWORD>(wait, static_cast<DWORD>(t.due - now));
    }
  }
  // Posted after the lock is released.
  for (auto& [h, id] : expired) PostMessageW(h, WM_TIMER, id, 0);
  return wait;
}

int AddMessageHook(HWND hwnd, MessageHook hook) {
  std::lock_guard<std::mutex> lock(S().lock);
  // Ids start at 1 and are never reused.
  const int id = S().nextHook++;
  S().hooks[id] = {hwnd, std::move(hook)};
  return id;
}

void RemoveMessageHook(int id) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().hooks.erase(id);
}

// Matching hooks are copied under the lock and called without it, so a hook may add or remove
// hooks. A hook removed during the run still gets this message.
void RunMessageHooks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<MessageHook> run;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    for (auto& [id, h] : S().hooks)
      if (h.first == hwnd) run.push_back(h.second);
  }
  for (auto& h : run) h(hwnd, msg, wParam, lParam);
}

}  // namespace DuiLib
