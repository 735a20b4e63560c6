/*
 * Wraps one registry window in a C++ object and builds skinned windows on top of it. Create
 * registers a handle whose procedure forwards to WindowProc, which runs hooks and paint, timer and
 * key bookkeeping before the virtual HandleMessage. Close posts WM_CLOSE carrying a code; the
 * default handling stores that code in the thread-local t_closeCodes and destroys the window.
 * ShowModal pumps messages until the handle is gone, then reads the code back even if
 * OnFinalMessage deleted the object. WindowImplBase sends each message through its On handlers,
 * HandleCustomMessage, the default keys, its paint manager and finally the base handling, and
 * sends control notifications through chained static maps.
 */
#include "duilib/uiwindow.h"

#include <filesystem>
#include <unordered_map>

#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {

// Both are defined with the window registry. WindowProc calls them so that, once this WM_PAINT or
// WM_TIMER has arrived, the next one can be posted.
void PaintReceived(HWND hwnd);
void TimerReceived(HWND hwnd, UINT_PTR id);

namespace {
// The code given to Close, by window, until ShowModal reads it (the window object may be gone).
thread_local std::unordered_map<HWND, UINT> t_closeCodes;

// The paint manager sees each message first; a message it reports as taken is neither translated
// nor dispatched.
void DispatchOne(MSG& msg) {
  if (!CPaintManagerUI::TranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}
}  // namespace

// ---- CWindowWnd ----

CWindowWnd::CWindowWnd() = default;

// The handle is dropped with ForgetUIWindow rather than DestroyUIWindow, so no WM_DESTROY or
// WM_NCDESTROY reaches an object whose derived parts are already destroyed.
CWindowWnd::~CWindowWnd() {
  // A window must not outlive its object: its procedure would call into freed memory.
  if (m_hWnd && ::IsWindow(m_hWnd)) ForgetUIWindow(m_hWnd);
  m_hWnd = nullptr;
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }
CWindowWnd::operator HWND() const { return m_hWnd; }

// Converts the rectangle to an origin and a size, e.g. {10,20,110,70} becomes x 10, y 20, cx 100,
// cy 50.
HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc, void* hMenu) {
  return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, hMenu);
}

// The menu argument is ignored. A second Create on a live window fails with nullptr and leaves the
// first window as it is.
HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx, int cy,
                        void*) {
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    platform::Trace("duilib: Create called on a window that exists\n");
    return nullptr;
  }
  // A default x also zeroes y, and a default cx also zeroes cy, so the all-default call gives the
  // empty rectangle {0,0,0,0}. Negative sizes are clamped to 0 below.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (y == CW_USEDEFAULT) y = 0;
  if (cx == CW_USEDEFAULT) cx = cy = 0;
  if (cy == CW_USEDEFAULT) cy = 0;
  RECT rc{x, y, x + std::max(0, cx), y + std::max(0, cy)};
  m_nCloseCode = 0;
  // The procedure captures this, so the object must outlive the handle; the destructors keep that
  // rule.
  m_hWnd = CreateUIWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) { return WindowProc(h, m, w, l); }, hwndParent,
                          dwStyle, dwExStyle, rc, GetWindowClassName() ? GetWindowClassName() : L"",
                          pstrName ? pstrName : L"");
  // Kept in a local because the WM_CREATE handler may destroy the window, and WM_NCDESTROY sets
  // m_hWnd to null.
  HWND self = m_hWnd;
  // -1 from WM_CREATE (a skin that fails, for one) destroys the window. It also drops any close
  // code that a WM_CLOSE during creation stored, so a later ShowModal on a reused handle value
  // does not read it.
  if (::SendMessageW(self, WM_CREATE, 0, 0) == -1) {
    DestroyUIWindow(self);
    t_closeCodes.erase(self);
    return nullptr;
  }
  // The handler may have destroyed the window while still returning a value other than -1.
  if (!::IsWindow(self)) return nullptr;
  // A child window is shown without activation; a top-level window is activated and takes focus.
  if (dwStyle & WS_VISIBLE) ::ShowWindow(self, (dwStyle & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
  return self;
}

// Makes an empty window at the origin; the caller sizes it afterwards, e.g. with ResizeClient or
// from the skin.
HWND CWindowWnd::CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle, DWORD dwExStyle) {
  return Create(hwndParent, pstrWindowName, dwStyle, dwExStyle, 0, 0, 0, 0, nullptr);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
  if (!::IsWindow(m_hWnd)) return;
  ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// The loop keeps running even after the object is deleted, because it holds only the handle. It
// ends when IsWindow fails or when WM_QUIT arrives.
UINT CWindowWnd::ShowModal() {
  HWND self = m_hWnd;
  if (!::IsWindow(self)) return 0;
  HWND owner = ::GetWindowOwner(self);
  // Clears a code left by an earlier close of this handle, so only a Close made during this loop
  // is returned.
  t_closeCodes.erase(self);
  ::ShowWindow(self, SW_SHOWNORMAL);
  // An owner already disabled (by another modal window it has open) stays so afterwards.
  const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
  // Only the owner is disabled, not the owner's owners or other top-level windows.
  if (owner) ::EnableWindow(owner, FALSE);
  bool quit = false;
  int quitCode = 0;
  while (::IsWindow(self)) {
    GetUIBackend().PumpInput();
    // With a manual clock, timers fire only through CManualClock::Advance, so the loop waits
    // without a timeout. Otherwise, due timers of this thread are posted and the wait becomes the
    // time until the next one.
    DWORD wait = GetUIClock().IsManual() ? INFINITE : PostExpiredTimers();
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT ends the modal loop first. It is posted again after the owner is restored, so the
      // outer loop also quits with the same code.
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        break;
      }
      DispatchOne(msg);
      // Drains every queued message before waiting again.
      continue;
    }
    // The wait is capped so the backend's input is still polled when no message and no timer is
    // due.
    wait = std::min(wait, GetUIBackend().InputPollInterval());
    ::WaitMessageTimeout(wait);
  }
  // The owner is re-enabled and focused only if this call disabled it and it still exists.
  if (ownerWasEnabled && ::IsWindow(owner)) {
    ::EnableWindow(owner, TRUE);
    ::SetFocus(owner);
  }
  if (quit) ::PostQuitMessage(quitCode);
  // Stays 0 when the window went without WM_CLOSE, e.g. through DestroyUIWindow directly.
  UINT code = 0;
  auto it = t_closeCodes.find(self);
  if (it != t_closeCodes.end()) {
    code = it->second;
    t_closeCodes.erase(it);
  }
  return code;
}

// Posts rather than sends, so Close returns before the window is gone; the code travels in wParam
// to HandleMessage.
void CWindowWnd::Close(UINT nRet) {
  if (!::IsWindow(m_hWnd)) return;
  ::PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
}

// A child window is centred in its owner's client rectangle, or in the work area when it has no
// owner. A top-level window is centred on a visible owner's window rectangle, else in the work
// area. Example: work area {0,0,1920,1040} and a 400×300 window give x 760, y 370.
void CWindowWnd::CenterWindow() {
  if (!::IsWindow(m_hWnd)) return;
  RECT rc, area = GetUIBackend().GetWorkArea();
  ::GetWindowRect(m_hWnd, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  HWND owner = ::GetWindowOwner(m_hWnd);
  RECT center = area;
  if (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) {
    if (owner) ::GetClientRect(owner, &center);
  } else if (owner && ::IsWindowVisible(owner)) {
    ::GetWindowRect(owner, &center);
  }
  int x = center.left + ((center.right - center.left) - w) / 2;
  int y = center.top + ((center.bottom - center.top) - h) / 2;
  if (!(::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD)) {
    // A top-level window is kept inside the work area. Because max is applied last, a window wider
    // than the area sits at area.left.
    x = std::max<int>(area.left, std::min<int>(x, area.right - w));
    y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// -1 keeps that dimension. The registry has no frame, so the client size equals the window size
// and the new size is given straight to SetWindowPos. Nothing happens when there is no window.
void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc;
  if (!::GetClientRect(m_hWnd, &rc)) return;
  if (cx != -1) rc.right = cx;
  if (cy != -1) rc.bottom = cy;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

// Owned and child windows go first, in creation order and recursively. IsWindow is checked again
// after each step because any handler may destroy the window itself. ForgetUIWindow at the end
// covers a procedure that did not forget the window on WM_NCDESTROY; a second call does nothing.
void CWindowWnd::DestroyUIWindow(HWND hwnd) {
  if (!::IsWindow(hwnd)) return;
  for (HWND owned : GetOwnedWindows(hwnd)) DestroyUIWindow(owned);
  if (!::IsWindow(hwnd)) return;
  ::SendMessageW(hwnd, WM_DESTROY, 0, 0);
  if (!::IsWindow(hwnd)) return;
  ::SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  ForgetUIWindow(hwnd);
}

LPCTSTR CWindowWnd::GetSuperClassName() const { return nullptr; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

// The default handling: WM_CLOSE closes with its code, SC_CLOSE closes with code 0, and every
// other message is answered with 0.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_CLOSE:
      // The code goes into the thread map before the window is destroyed, because OnFinalMessage
      // may delete this and with it m_nCloseCode.
      t_closeCodes[m_hWnd] = static_cast<UINT>(wParam);
      m_nCloseCode = static_cast<UINT>(wParam);
      DestroyUIWindow(m_hWnd);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return 0;
      }
      return 0;
    default:
      return 0;
  }
}

void CWindowWnd::OnFinalMessage(HWND) {}

// Hooks, key state and the paint and timer marks see every message before the window's own
// handling, including messages the handler takes.
LRESULT CWindowWnd::WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  RunMessageHooks(hwnd, uMsg, wParam, lParam);
  if (uMsg == WM_KEYDOWN || uMsg == WM_KEYUP) NoteKeyState(wParam, uMsg == WM_KEYDOWN);
  if (uMsg == WM_PAINT) PaintReceived(hwnd);
  if (uMsg == WM_TIMER) TimerReceived(hwnd, wParam);
  if (uMsg == WM_NCDESTROY) {
    // On WM_NCDESTROY the handler runs first. Then m_hWnd is cleared and the window is forgotten,
    // and OnFinalMessage runs last, after which no member may be touched; the result was saved in
    // r for that reason.
    LRESULT r = HandleMessage(uMsg, wParam, lParam);
    m_hWnd = nullptr;
    ForgetUIWindow(hwnd);
    OnFinalMessage(hwnd);  // may delete this
    return r;
  }
  return HandleMessage(uMsg, wParam, lParam);
}

// ---- notification pump ----

const DUI_MSGMAP& CNotifyPump::GetThisMessageMap() {
  // A null base pointer ends the chain of maps; the root map has no entries.
  static const DUI_MSGMAP map{nullptr, {}};
  return map;
}

const DUI_MSGMAP* CNotifyPump::GetMessageMap() const { return &GetThisMessageMap(); }

// A name already registered is refused and keeps its first target. The pointer is not owned and
// must be removed before the target goes away.
bool CNotifyPump::AddVirtualWnd(CDuiString strName, CNotifyPump* object) {
  if (m_VirtualWndMap.count(strName)) return false;
  m_VirtualWndMap[strName] = object;
  return true;
}

bool CNotifyPump::RemoveVirtualWnd(CDuiString strName) { return m_VirtualWndMap.erase(strName) > 0; }

// A notification for a registered virtual window other than this one is handed over wholesale, and
// that result is returned. An unknown name falls through to this object's own maps.
bool CNotifyPump::NotifyPump(TNotifyUI& msg) {
  if (!msg.sVirtualWnd.empty()) {
    auto it = m_VirtualWndMap.find(msg.sVirtualWnd);
    if (it != m_VirtualWndMap.end() && it->second != this) return it->second->NotifyPump(msg);
  }
  const CDuiString sender = msg.pSender ? msg.pSender->GetName() : CDuiString();
  // Within each map, entries for a named control win over generic ones, but only inside that map.
  // A generic click entry in a derived map beats a base map's "closebtn" entry.
  for (const DUI_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap) {
    for (const auto& e : map->entries) {
      // A notification without a sender has an empty name and so matches only generic entries.
      if (e.sMsgType == msg.sType && !e.sCtrlName.empty() && e.sCtrlName == sender) {
        e.pfn(this, msg);
        return true;
      }
    }
    for (const auto& e : map->entries) {
      if (e.sMsgType == msg.sType && e.sCtrlName.empty()) {
        e.pfn(this, msg);
        return true;
      }
    }
  }
  return false;
}

// ---- WindowImplBase ----

DUI_BEGIN_MESSAGE_MAP(WindowImplBase, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
DUI_END_MESSAGE_MAP()

WindowImplBase::~WindowImplBase() {
  // Destroying here, while the WindowImplBase part is still alive, lets its handlers and
  // OnFinalMessage run; overrides from classes derived further have already been destroyed and are
  // not called. The base destructor then finds m_hWnd null.
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyUIWindow(m_hWnd);
}

void WindowImplBase::OnFinalMessage(HWND hWnd) {
  // Unregistering here keeps the paint manager from holding this object after a subclass deletes
  // itself in OnFinalMessage.
  m_PaintManager.RemovePreMessageFilter(this);
  m_PaintManager.RemoveNotifier(this);
  CWindowWnd::OnFinalMessage(hWnd);
}

// The result is dropped; a notification that no map entry matches is ignored.
void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

// Only these four control names are handled. "closebtn" calls Close with its default code IDOK,
// and this includes a close that RequestClose routes through the button.
void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    Close();
  } else if (name == L"minbtn") {
    // These go through HandleMessage to OnSysCommand, which takes only SC_MINIMIZE. SC_MAXIMIZE
    // and SC_RESTORE continue to HandleCustomMessage, the paint manager and the base handling.
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"maxbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (name == L"restorebtn") {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
  // FALSE lets Return go on to the paint manager.
  if (wParam == VK_RETURN) return FALSE;
  if (wParam == VK_ESCAPE) {
    // A child window (a panel inside another window) is not closed by a key.
    if (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) return FALSE;
    RequestClose();
    return TRUE;
  }
  return FALSE;
}

void WindowImplBase::RequestClose() {
  CControlUI* closeButton = m_PaintManager.FindControl(L"closebtn");
  if (closeButton && closeButton->IsVisible() && closeButton->IsEnabled()) {
    m_PaintManager.SendNotify(closeButton, DUI_MSGTYPE_CLICK);
    return;
  }
  // With no usable close button, the window closes with IDCANCEL.
  Close(IDCANCEL);
}

// OnCreate accepts only UILIB_FILE; any other type fails creation.
UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const { return UILIB_FILE; }
LPCTSTR WindowImplBase::GetResourceID() const { return L""; }
CDuiString WindowImplBase::GetZIPFileName() const { return CDuiString(); }

CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool&) {
  // Return and Escape are not taken here, before the window's own handling: HandleMessage gives
  // them to ResponseDefaultKeyEvent after the window's handlers have seen them.
  return FALSE;
}

// By default nothing is taken, so the message continues to the default keys and the paint manager.
LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

// The paint manager and the pre-message filter are set up before the skin is read. On a -1 result,
// Create destroys the window, OnFinalMessage removes the filter again, and m_sSkinError keeps the
// reason.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  m_sSkinError.clear();
  m_PaintManager.Init(m_hWnd);
  m_PaintManager.AddPreMessageFilter(this);
  if (GetResourceType() != UILIB_FILE) {
    m_sSkinError = L"skins are read from files only";
    platform::Trace("duilib: %s\n", WideToUtf8(m_sSkinError).c_str());
    return -1;
  }
  // The skin file: in the skin folder under the resource folder when it is there, else in the
  // resource folder itself.
  const CDuiString folder = GetSkinFolder();
  const CDuiString file = GetSkinFile();
  CDuiString skin = file;
  // Example: folder "skin" and file "main.xml" use the resolved "skin/main.xml" if it exists, and
  // "main.xml" as given otherwise. A name containing '<' is passed to the builder unchanged.
  if (!folder.empty() && !file.empty() && file.find(L'<') == std::wstring::npos) {
    CDuiString inFolder = CPaintManagerUI::ResolveResourceFile(platform::PathJoin(folder, file).c_str());
    // With an error code, a filesystem error counts as "not there" instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(platform::NativePath(inFolder), ec)) skin = inFolder;
  }
  CDialogBuilder builder;
  CControlUI* root = builder.Create(skin, L"xml", this, &m_PaintManager);
  if (!root) {
    m_sSkinError = builder.GetLastErrorMessage();
    platform::Trace("duilib: window %s not created: %s\n", WideToUtf8(GetWindowClassName()).c_str(),
                    WideToUtf8(m_sSkinError).c_str());
    return -1;
  }
  // The root is attached and the notifier registered before InitWindow, so InitWindow can find
  // controls and receive notifications.
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return 0;
}

// These defaults leave bHandled FALSE, so each message continues through the rest of
// HandleMessage's chain. An override that sets it TRUE stops the message there, e.g. keeping a
// window open on WM_CLOSE.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnMouseHover(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}
// The low four bits of a WM_SYSCOMMAND code are masked off. A close from the window system goes
// through RequestClose, so the close button's handler can decide.
LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  if ((wParam & 0xFFF0) == SC_CLOSE) {
    bHandled = TRUE;
    RequestClose();
    return 0;
  }
  if ((wParam & 0xFFF0) == SC_MINIMIZE) {
    bHandled = TRUE;
    ::ShowWindow(m_hWnd, SW_MINIMIZE);
    return 0;
  }
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  // bHandled starts TRUE, so a listed handler that does not touch it takes the message; unlisted
  // messages start as not handled.
  BOOL bHandled = TRUE;
  switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lRes = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY: lRes = OnDestroy(uMsg, wParam, lParam, bHandled); break;
    case WM_SIZE: lRes = OnSize(uMsg, wParam, lParam, bHandled); break;
    case WM_KILLFOCUS: lRes = OnKillFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_SETFOCUS: lRes = OnSetFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_KEYDOWN: lRes = OnKeyDown(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEMOVE: lRes = OnMouseMove(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEHOVER: lRes = OnMouseHover(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONDOWN: lRes = OnLButtonDown(uMsg, wParam, lParam, bHandled); break;
    case WM_SYSCOMMAND: lRes = OnSysCommand(uMsg, wParam, lParam, bHandled); break;
    default: bHandled = FALSE; break;
  }
  if (bHandled) return lRes;
  lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled) return lRes;
  // The default keys, once each: a key the default handling took goes no further.
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE) && ResponseDefaultKeyEvent(wParam))
    return 0;
  // The paint manager's result is returned only when it reports the message as handled. Otherwise
  // the base handling runs, which destroys the window on WM_CLOSE.
  if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace DuiLib
