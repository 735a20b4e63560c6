/*
 * Drives the library's windows as a user would, for tests: controls are found by name through a
 * paint manager, checked for being reachable, then clicked, hovered, typed into or dragged by
 * posting mouse and key messages at their centre. Each action ends with PumpUntilIdle, which
 * drains the UI thread's queue so the action's effects are done when the call returns. ReadControl
 * gathers a control's state for checks. CMessageRecorder hooks one window and keeps the messages
 * it sees under a lock, to be read or counted later.
 */
#include "duilib/uiautomation.h"

#include "duilib/uilist.h"

namespace DuiLib {

namespace {
// The paint manager gets the message first; only when it does not handle it does the message take
// the usual translate and dispatch route.
void Dispatch(MSG& msg) {
  if (!CPaintManagerUI::TranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}
// nullptr for a null control or one without a manager, so the callers' IsWindow checks fail.
HWND WindowOf(CControlUI* c) { return c && c->GetManager() ? c->GetManager()->GetPaintWindow() : nullptr; }
}  // namespace

CUIAutomation::CUIAutomation(CPaintManagerUI& manager) : m_pManager(&manager) {}
// FromWindow may find no manager; the null checks on m_pManager below cover that case.
CUIAutomation::CUIAutomation(HWND window) : m_pManager(CPaintManagerUI::FromWindow(window)) {}

HWND CUIAutomation::Window() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }
CPaintManagerUI* CUIAutomation::ManagerForControls() const { return m_pManager; }

CControlUI* CUIAutomation::Find(LPCTSTR name) const { return m_pManager ? m_pManager->FindControl(name) : nullptr; }

ControlState CUIAutomation::ReadControl(CControlUI* c) {
  ControlState s;
  if (!c) return s;
  s.exists = true;
  s.visible = c->IsVisible();
  // A control counts as visible only when every ancestor is visible too; the loop stops at the
  // first hidden one.
  for (CControlUI* p = c->GetParent(); p && s.visible; p = p->GetParent()) s.visible = p->IsVisible();
  s.enabled = c->IsEnabled();
  if (auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option"))) s.selected = o->IsSelected();
  // A list item's selection is read after an option's, so it wins for a control that answers to
  // both.
  if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) s.selected = item->IsSelected();
  if (auto* p = static_cast<CProgressUI*>(c->GetInterface(L"Progress"))) s.value = p->GetValue();
  s.text = c->GetText();
  s.toolTip = c->GetToolTip();
  s.userData = c->GetUserData();
  s.className = c->GetClass();
  s.pos = c->GetPos();
  return s;
}

ControlState CUIAutomation::Read(LPCTSTR name) const { return ReadControl(Find(name)); }

// Gives the point to click: the centre of the control's position, e.g. (10,20,110,60) gives
// (60,40). Layout is updated first so the position is current.
bool CUIAutomation::Usable(CControlUI* c, POINT& centre) const {
  if (!c || !c->GetManager()) return false;
  HWND hwnd = WindowOf(c);
  if (!::IsWindow(hwnd) || !::IsWindowVisible(hwnd) || !::IsWindowEnabled(hwnd)) return false;
  c->GetManager()->UpdateLayout();
  ControlState s = ReadControl(c);
  if (!s.visible || !s.enabled || IsRectEmpty(&s.pos)) return false;
  centre = POINT{(s.pos.left + s.pos.right) / 2, (s.pos.top + s.pos.bottom) / 2};
  // A control laid out outside its window, or scrolled out of a container, cannot be reached.
  RECT client;
  ::GetClientRect(hwnd, &client);
  if (!PtInRect(&client, centre)) return false;
  // Each ancestor's rectangle must also hold the centre, so a row scrolled out of its list is
  // refused.
  for (CControlUI* p = c->GetParent(); p; p = p->GetParent()) {
    const RECT& rc = p->GetPos();
    if (!PtInRect(&rc, centre)) return false;
  }
  return true;
}

namespace {
// The cursor is moved to the same point on the screen, so code that reads the cursor position
// agrees with the message. The message is posted, so it is handled in order during the next
// PumpUntilIdle.
void PostMouse(HWND hwnd, UINT msg, WPARAM keys, POINT pt) {
  POINT screen = pt;
  ::ClientToScreen(hwnd, &screen);
  ::SetCursorPos(screen.x, screen.y);
  ::PostMessageW(hwnd, msg, keys, MAKELPARAM(pt.x, pt.y));
}
}  // namespace

bool CUIAutomation::Click(LPCTSTR name) { return Click(Find(name)); }

bool CUIAutomation::Click(CControlUI* c) {
  POINT pt;
  if (!Usable(c, pt)) return false;
  HWND hwnd = WindowOf(c);
  PostMouse(hwnd, WM_MOUSEMOVE, 0, pt);
  PostMouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, pt);
  PostMouse(hwnd, WM_LBUTTONUP, 0, pt);
  PumpUntilIdle();
  return true;
}

bool CUIAutomation::DoubleClick(LPCTSTR name) { return DoubleClick(Find(name)); }

bool CUIAutomation::DoubleClick(CControlUI* c) {
  POINT pt;
  if (!Usable(c, pt)) return false;
  HWND hwnd = WindowOf(c);
  PostMouse(hwnd, WM_MOUSEMOVE, 0, pt);
  PostMouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, pt);
  PostMouse(hwnd, WM_LBUTTONUP, 0, pt);
  // Double click as the window system reports it: down, up, a double-click message, then up.
  PostMouse(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, pt);
  PostMouse(hwnd, WM_LBUTTONUP, 0, pt);
  PumpUntilIdle();
  return true;
}

bool CUIAutomation::Hover(LPCTSTR name) { return Hover(Find(name)); }

bool CUIAutomation::Hover(CControlUI* c) {
  POINT pt;
  if (!Usable(c, pt)) return false;
  PostMouse(WindowOf(c), WM_MOUSEMOVE, 0, pt);
  PumpUntilIdle();
  return true;
}

bool CUIAutomation::MoveMouse(POINT clientPoint) {
  HWND hwnd = Window();
  if (!::IsWindow(hwnd)) return false;
  PostMouse(hwnd, WM_MOUSEMOVE, 0, clientPoint);
  PumpUntilIdle();
  return true;
}

// The control is clicked first so that it takes the focus. When it cannot be clicked, nothing is
// typed. Each character goes to its window as one WM_CHAR.
bool CUIAutomation::Type(LPCTSTR name, LPCTSTR text) {
  CControlUI* c = Find(name);
  if (!Click(c)) return false;
  HWND hwnd = WindowOf(c);
  for (LPCTSTR p = text; p && *p; ++p) ::PostMessageW(hwnd, WM_CHAR, static_cast<WPARAM>(*p), 0);
  PumpUntilIdle();
  return true;
}

bool CUIAutomation::PressKey(WPARAM virtualKey) {
  // Keys go to the window that has the keyboard focus, as typed keys do.
  HWND hwnd = ::GetFocus();
  // When no window has the focus, or it belongs to another thread, the keys go to this object's
  // window.
  if (!::IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) hwnd = Window();
  if (!::IsWindow(hwnd) || !::IsWindowEnabled(hwnd)) return false;
  ::PostMessageW(hwnd, WM_KEYDOWN, virtualKey, 0);
  ::PostMessageW(hwnd, WM_KEYUP, virtualKey, 0);
  PumpUntilIdle();
  return true;
}

bool CUIAutomation::SelectRow(LPCTSTR listName, int index) {
  CControlUI* c = Find(listName);
  auto* list = c ? static_cast<CListUI*>(c->GetInterface(L"List")) : nullptr;
  if (!list) return false;
  CControlUI* row = list->GetItemAt(index);
  // An index outside the list gives a null row, which Click refuses.
  if (!Click(row)) return false;
  auto* item = static_cast<IListItemUI*>(row->GetInterface(L"ListItem"));
  return item && item->IsSelected();
}

bool CUIAutomation::SetSliderValue(LPCTSTR name, int value) {
  CControlUI* c = Find(name);
  auto* slider = c ? static_cast<CSliderUI*>(c->GetInterface(L"Slider")) : nullptr;
  POINT centre;
  if (!slider || !Usable(c, centre)) return false;
  const RECT rc = slider->GetPos();
  const SIZE thumb = slider->GetThumbSize();
  const int range = slider->GetMaxValue() - slider->GetMinValue();
  // The value is clamped into [min, max] and made relative to min. It is held in long long so that
  // v * span below cannot overflow an int.
  const long long v = std::max(slider->GetMinValue(), std::min(value, slider->GetMaxValue())) - slider->GetMinValue();
  POINT pt = centre;
  // With an empty range the slider's centre is clicked.
  if (range > 0) {
    if (slider->IsHorizontal()) {
      const int span = (rc.right - rc.left) - thumb.cx;
      // Rounded to the nearest pixel. Example: left 0, width 210, thumb 10 gives span 200; range
      // 100, value 25 gives (25*200+50)/100 = 50, so x = 0+5+50 = 55.
      pt.x = rc.left + thumb.cx / 2 + static_cast<int>((v * span + range / 2) / range);
    } else {
      const int span = (rc.bottom - rc.top) - thumb.cy;
      // Measured up from the bottom, so the minimum lies at the bottom.
      pt.y = rc.bottom - thumb.cy / 2 - static_cast<int>((v * span + range / 2) / range);
    }
  }
  HWND hwnd = WindowOf(c);
  PostMouse(hwnd, WM_MOUSEMOVE, 0, pt);
  PostMouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, pt);
  PostMouse(hwnd, WM_LBUTTONUP, 0, pt);
  PumpUntilIdle();
  // A value outside the range was clamped, so it reads back different and the call returns false.
  return slider->GetValue() == value;
}

void CUIAutomation::RequestSystemClose() {
  HWND hwnd = Window();
  if (!::IsWindow(hwnd)) return;
  ::PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpUntilIdle();
}

// Due timers are posted and native input is pumped first, so both are in the queue before it is
// drained. With a manual clock, timers are left to the test.
int CUIAutomation::PumpUntilIdle() {
  if (!GetUIClock().IsManual()) PostExpiredTimers();
  GetUIBackend().PumpInput();
  int handled = 0;
  MSG msg;
  // A bound keeps a window that posts to itself for ever from hanging the test.
  while (handled < 100000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is posted again so the caller's own loop still sees it.
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    Dispatch(msg);
    ++handled;
  }
  return handled;
}

CMessageRecorder::CMessageRecorder(HWND window) {
  m_hook = AddMessageHook(window, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Stamped with GetTickCount. The lock keeps the list consistent with Messages, Count and
    // Clear.
    m_messages.push_back(MSG{h, m, w, l, GetTickCount()});
  });
}

// The hook captured this, so it must be removed before the recorder is gone.
CMessageRecorder::~CMessageRecorder() { RemoveMessageHook(m_hook); }

std::vector<MSG> CMessageRecorder::Messages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_messages;
}

// Returns a filtered copy made under the lock; Count is its size.
std::vector<MSG> CMessageRecorder::Messages(UINT message) const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<MSG> out;
  for (auto& m : m_messages)
    if (m.message == message) out.push_back(m);
  return out;
}

int CMessageRecorder::Count(UINT message) const { return static_cast<int>(Messages(message).size()); }

void CMessageRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_messages.clear();
}

}  // namespace DuiLib
