// The window manager of the library: geometry, visibility, parents, styles, focus and timers of
// window handles made by the platform layer, behind the Windows calls the window code makes.
//
// Every window handle made through CreateUIWindow gets an entry here; its procedure runs on the
// thread that created it (platform messages). Geometry is kept per window: a top-level window's
// rectangle in screen coordinates, a child window's (WS_CHILD) in its parent's client coordinates;
// the client area is the whole window (the library draws its own frame). Calls that change a
// window send the matching message synchronously (WM_MOVE, WM_SIZE, WM_SHOWWINDOW, WM_SETFOCUS,
// WM_KILLFOCUS), as Windows does. The entries are guarded by one lock, so queries (IsWindowVisible,
// GetWindowRect) are safe from any thread; messages are only sent from the window's own thread.
//
// Timers run on a clock that tests can replace (SetUIClock): an expired timer posts one WM_TIMER
// to its window; a timer that expires again before that message was handled does not post a
// second one. With the real clock the library's message loops wake for the next timer; with a
// manual clock, Advance posts the expired timers at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "duilib/uitypes.h"

// ---- Windows-shaped calls on window handles ----
HWND GetDesktopWindow();
HWND GetParent(HWND hwnd);      // the parent of a child window, else the owner (as Windows)
HWND SetParent(HWND hwnd, HWND parent);
HWND GetWindowOwner(HWND hwnd);
HWND GetAncestorRoot(HWND hwnd);  // the top-level window that holds hwnd
// The first top-level window of this process (in creation order) whose class name (nullptr:
// any) and title (nullptr: any) match exactly; nullptr when there is none.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
#define FindWindow FindWindowW
// Brings the top-level window that holds hwnd above the others.
BOOL BringWindowToTop(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT* rc);
BOOL GetClientRect(HWND hwnd, RECT* rc);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
#define GetWindowLong GetWindowLongW
#define SetWindowLong SetWindowLongW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size);
std::wstring GetWindowTextString(HWND hwnd);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The state of a key as of the key message being handled (high bit: down). The window library
// follows WM_KEYDOWN and WM_KEYUP as its windows receive them.
SHORT GetKeyState(int virtualKey);
BOOL GetCursorPos(POINT* pt);
BOOL SetCursorPos(int x, int y);
BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
#define GetMonitorInfo GetMonitorInfoW
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW

namespace DuiLib {

// Records a key going down or up (called as a window receives WM_KEYDOWN / WM_KEYUP).
void NoteKeyState(WPARAM virtualKey, bool down);
// Makes a window handle with the manager's entry; proc runs for its messages. Sends nothing.
HWND CreateUIWindow(WindowProc proc, HWND parent, DWORD style, DWORD exStyle, const RECT& rc,
                    const std::wstring& className, const std::wstring& text);
// Forgets the entry and the handle (queued messages are dropped, their payloads released) and the
// window's timers. Sends nothing; CWindowWnd sends WM_DESTROY and WM_NCDESTROY around it.
void ForgetUIWindow(HWND hwnd);
// Takes the part of hwnd that was invalidated since the last call: true with rc when only a part
// was (InvalidateRect with rectangles), false when the whole window is to be painted.
bool TakeInvalidRect(HWND hwnd, RECT& rc);
// The child and owned windows of hwnd, in creation order.
std::vector<HWND> GetOwnedWindows(HWND hwnd);
std::wstring GetWindowClassNameOf(HWND hwnd);

// ---- clock and timers ----
class IUIClock {
 public:
  virtual ~IUIClock() = default;
  // Milliseconds on a monotonic scale.
  virtual ULONGLONG Now() const = 0;
  // True when Advance drives the clock (loops then wait for posted messages only).
  virtual bool IsManual() const = 0;
};
// A clock that only moves when told; Advance posts the timers that expire.
class CManualClock : public IUIClock {
 public:
  ULONGLONG Now() const override;
  bool IsManual() const override { return true; }
  void Advance(ULONGLONG ms);

 private:
  mutable std::mutex m_lock;
  ULONGLONG m_now = 0;
};
// Replaces the clock of every timer (nullptr: the real clock). Existing timers restart on it.
void SetUIClock(std::shared_ptr<IUIClock> clock);
IUIClock& GetUIClock();
// Posts WM_TIMER for the expired timers of the calling thread's windows (all windows when
// allThreads); returns the milliseconds until the next timer of this thread, or INFINITE.
DWORD PostExpiredTimers(bool allThreads = false);

// ---- message hooks (automation) ----
// Called on the window's thread before its procedure handles a message. Returns an id.
using MessageHook = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
int AddMessageHook(HWND hwnd, MessageHook hook);
void RemoveMessageHook(int id);
void RunMessageHooks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Posts a message whose wParam owns a heap object; the object is deleted after the message has
// been handled, or at once when it is never delivered (target gone, queue gone). The receiver
// reads the object and must not delete it.
template <class T>
BOOL PostMessageWithObject(HWND hwnd, UINT msg, std::unique_ptr<T> object, LPARAM lParam) {
  T* raw = object.release();
  return PostMessageOwned(hwnd, msg, reinterpret_cast<WPARAM>(raw), lParam,
                          [](UINT, WPARAM w, LPARAM) { delete reinterpret_cast<T*>(w); });
}

}  // namespace DuiLib
