/*
 * Runs the per-window side of the UI. A manager is registered under its window handle, owns the
 * root control tree given to AttachDialog, and turns window messages in MessageHandler into
 * control events (hit testing, hover, button capture, focus, keys, timers) and into layout and
 * painting. Notifications go to the sender and then to the registered notifiers, either at once or
 * queued; queued notifications are delivered, and controls queued for delayed cleanup are deleted,
 * when the outermost MessageHandler call returns. ReapObjects drops every pointer the manager
 * holds to a control before that control goes. The window-to-manager map, guarded by a mutex, is
 * shared across the process, and MessageLoop offers each message to the pre-filters of the nearest
 * managed window before dispatching it.
 */
#include "duilib/uimanager.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <mutex>

#include "duilib/uicontainer.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {

namespace {

constexpr UINT kMsgAsyncNotify = 0xC0D1;           // in the range of registered messages
constexpr WPARAM kFirstLayout = 1;                  // kMsgAsyncNotify's wParam: lay out first
constexpr UINT_PTR kHoverTimerId = 0x7FFFFF01;     // the manager's own timer ids stay above
// Control timers get Windows ids counting up from this base, one new id for each new (control, id)
// pair, so controls can reuse the same small ids without clashing.
constexpr UINT_PTR kFirstControlTimer = 0x7FFF0000;

std::mutex g_managersLock;
std::map<HWND, CPaintManagerUI*>& Managers() {
  // Allocated once and never deleted, so the map stays usable from manager destructors that run
  // during static destruction.
  static auto* m = new std::map<HWND, CPaintManagerUI*>;
  return *m;
}

// Process-wide settings shared by every manager.
struct Statics {
  void* instance = nullptr;
  CDuiString resourcePath;
};
Statics& St() {
  static auto* s = new Statics;
  return *s;
}

// Accepts the first control FindControl offers; the point in data is not examined here, so the
// choice rests on the flags the caller passes.
CControlUI* FindByPoint(CControlUI* c, LPVOID data) {
  (void)data;
  return c;
}
// Compares the control's name with the wide string passed as data; a non-null result marks the
// match.
CControlUI* FindByName(CControlUI* c, LPVOID data) {
  return c->GetName() == static_cast<LPCTSTR>(data) ? c : nullptr;
}

}  // namespace

// Formats printf-style and writes to the debugger output, adding a newline when one is missing so
// that consecutive traces stay on separate lines.
void DUI__Trace(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = VFormatW(format, args);
  va_end(args);
  if (text.empty() || text.back() != L'\n') text += L"\n";
  OutputDebugStringW(text.c_str());
}

CPaintManagerUI::CPaintManagerUI() = default;

// The order matters. The tool tip is hidden and pending deletions are done first. The root is
// detached from m_pRoot before it is deleted, so nothing reached during the deletion sees it, and
// the second flush deletes controls queued during that deletion. Timers are killed before the
// window's entry leaves the map, and the entry is removed only if it still points to this manager.
CPaintManagerUI::~CPaintManagerUI() {
  HideToolTip();
  FlushDelayedCleanup();
  CControlUI* root = m_pRoot;
  m_pRoot = nullptr;
  delete root;
  FlushDelayedCleanup();
  RemoveAllTimers();
  if (m_hWndPaint) {
    std::lock_guard<std::mutex> lock(g_managersLock);
    auto it = Managers().find(m_hWndPaint);
    if (it != Managers().end() && it->second == this) Managers().erase(it);
  }
}

// Rebinding to another window drops the old entry if it is still this manager's. Binding marks the
// first layout as pending, so the next layout sends "windowinit". A window already held by another
// manager is taken over.
void CPaintManagerUI::Init(HWND hWnd, LPCTSTR name) {
  std::lock_guard<std::mutex> lock(g_managersLock);
  if (m_hWndPaint && m_hWndPaint != hWnd) {
    auto it = Managers().find(m_hWndPaint);
    if (it != Managers().end() && it->second == this) Managers().erase(it);
  }
  m_hWndPaint = hWnd;
  m_sName = name;
  m_bFirstLayout = true;
  Managers()[hWnd] = this;
}

HWND CPaintManagerUI::GetPaintWindow() const { return m_hWndPaint; }
CDuiString CPaintManagerUI::GetName() const { return m_sName; }

// Returns null for a window that no manager registered.
CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_managersLock);
  auto it = Managers().find(hwnd);
  return it == Managers().end() ? nullptr : it->second;
}

void CPaintManagerUI::SetInstance(void* instance) { St().instance = instance; }
void* CPaintManagerUI::GetInstance() { return St().instance; }
CDuiString CPaintManagerUI::GetInstancePath() { return CDuiString(platform::ExecutableFolder()); }

void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
  CDuiString p(path);
  // The path is stored with forward slashes and a trailing separator, so ResolveResourceFile can
  // join names to it directly. An empty path clears it, and names are then used as given.
  St().resourcePath = p.empty() ? CDuiString() : CDuiString(platform::WithTrailingSeparator(platform::ToSlashes(p)));
}

const CDuiString& CPaintManagerUI::GetResourcePath() { return St().resourcePath; }

// A name starting with '/' or having a colon as its second character is absolute. Only the
// drive-letter form goes through MapWindowsPath, using the original name. With resource path
// "skin/", "a\\b.png" becomes "a/b.png" and is joined to it.
CDuiString CPaintManagerUI::ResolveResourceFile(LPCTSTR name) {
  std::wstring n = platform::ToSlashes(name ? name : L"");
  if (n.empty()) return CDuiString();
  const bool absolute = n[0] == L'/' || (n.size() > 1 && n[1] == L':');
  if (absolute) return CDuiString(n.size() > 1 && n[1] == L':' ? platform::MapWindowsPath(name) : n);
  if (St().resourcePath.empty()) return CDuiString(n);
  return CDuiString(platform::PathJoin(St().resourcePath, n));
}

SIZE CPaintManagerUI::GetClientSize() const {
  RECT rc;
  ::GetClientRect(m_hWndPaint, &rc);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}
SIZE CPaintManagerUI::GetInitSize() const { return m_szInitWindowSize; }

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = SIZE{cx, cy};
  // The window is resized at once only before a root is attached; after that, the size is only
  // stored.
  if (!m_pRoot && m_hWndPaint) ::SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

RECT CPaintManagerUI::GetCaptionRect() const { return m_rcCaption; }
void CPaintManagerUI::SetCaptionRect(RECT rc) { m_rcCaption = rc; }
SIZE CPaintManagerUI::GetRoundCorner() const { return m_szRoundCorner; }
void CPaintManagerUI::SetRoundCorner(int cx, int cy) { m_szRoundCorner = SIZE{cx, cy}; }
SIZE CPaintManagerUI::GetMinInfo() const { return m_szMinWindow; }
void CPaintManagerUI::SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
SIZE CPaintManagerUI::GetMaxInfo() const { return m_szMaxWindow; }
void CPaintManagerUI::SetMaxInfo(int cx, int cy) { m_szMaxWindow = SIZE{cx, cy}; }

// The first font added becomes the default even without isDefault, and a later isDefault moves the
// default; adding the same id again replaces the earlier font.
void CPaintManagerUI::AddFont(int id, const TFontInfo& font, bool isDefault) {
  m_mFonts[id] = font;
  if (isDefault || m_iDefaultFont < 0) m_iDefaultFont = id;
}

TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
  auto it = m_mFonts.find(id);
  if (it != m_mFonts.end()) return &it->second;
  return GetDefaultFontInfo();
}

// Falls back to a default-constructed font when the default id has no entry, so this and
// GetFontInfo never return null.
TFontInfo* CPaintManagerUI::GetDefaultFontInfo() {
  static TFontInfo fallback;
  auto it = m_mFonts.find(m_iDefaultFont);
  return it != m_mFonts.end() ? &it->second : &fallback;
}

void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attrList) {
  // Keys are lowercased as ASCII, so lookups ignore case; a later list for the same control name
  // replaces the earlier one.
  CDuiString key(platform::ToLowerAscii(controlName ? controlName : L""));
  m_mDefaultAttrs[key] = attrList;
}

LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR controlName) const {
  auto it = m_mDefaultAttrs.find(CDuiString(platform::ToLowerAscii(controlName ? controlName : L"")));
  // The pointer refers into the map's stored string and stays valid only while that entry is not
  // replaced.
  return it == m_mDefaultAttrs.end() ? nullptr : it->second.c_str();
}

bool CPaintManagerUI::AttachDialog(CControlUI* control) {
  if (!control) return false;
  // The old tree has every manager reference reaped and is deleted later, not here, which keeps
  // its controls alive for any handler of theirs still on the stack.
  if (m_pRoot && m_pRoot != control) {
    ReapObjects(m_pRoot);
    AddDelayedCleanup(m_pRoot);
  }
  m_pRoot = control;
  m_bUpdateNeeded = true;
  m_bFirstLayout = true;
  InitControls(control);
  Invalidate();
  // A window created hidden paints nothing, yet its first layout and "windowinit" are due.
  if (m_hWndPaint) ::PostMessageW(m_hWndPaint, kMsgAsyncNotify, kFirstLayout, 0);
  return true;
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (!control) return false;
  // Without an explicit parent, the control keeps its current parent.
  control->SetManager(this, parent ? parent : control->GetParent(), true);
  return true;
}

// Clears every place the manager points at the control (focus, hover, pressed control with its
// capture, key target, tool tip), kills its timers and drops its queued notifications, then
// recurses into containers.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (!control) return;
  if (m_pFocus == control) m_pFocus = nullptr;
  if (m_pEventHover == control) m_pEventHover = nullptr;
  if (m_pEventClick == control) {
    m_pEventClick = nullptr;
    ReleaseCapture();
  }
  if (m_pEventKey == control) m_pEventKey = nullptr;
  if (m_pToolTipFor == control) HideToolTip();
  KillTimer(control);
  m_aAsyncNotify.erase(std::remove_if(m_aAsyncNotify.begin(), m_aAsyncNotify.end(),
                                      [control](const TNotifyUI& n) { return n.pSender == control; }),
                       m_aAsyncNotify.end());
  // The controls inside a removed container go as well.
  if (auto* box = static_cast<IContainerUI*>(control->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) ReapObjects(box->GetItemAt(i));
  }
}

CControlUI* CPaintManagerUI::GetRoot() const { return m_pRoot; }

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  return m_pRoot->FindControl(FindByPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
  if (!m_pRoot || !name) return nullptr;
  // The const_cast only passes the name through the LPVOID data slot, which FindByName reads.
  return m_pRoot->FindControl(FindByName, const_cast<LPTSTR>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT pt) const {
  if (!parent) parent = m_pRoot;
  if (!parent) return nullptr;
  return parent->FindControl(FindByPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCTSTR name) const {
  if (!parent) parent = m_pRoot;
  if (!parent || !name) return nullptr;
  return parent->FindControl(FindByName, const_cast<LPTSTR>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* parent, LPCTSTR className) {
  std::vector<CControlUI*> out;
  if (!parent) parent = m_pRoot;
  if (!parent) return out;
  struct Ctx {
    LPCTSTR cls;
    std::vector<CControlUI*>* out;
  } ctx{className, &out};
  // The callback records each match and returns null, so the search walks every control; class
  // names compare case-insensitively.
  parent->FindControl(
      [](CControlUI* c, LPVOID d) -> CControlUI* {
        auto* x = static_cast<Ctx*>(d);
        if (StrCmpNoCase(c->GetClass(), x->cls) == 0) x->out->push_back(c);
        return nullptr;
      },
      &ctx, UIFIND_ALL | UIFIND_ME_FIRST);
  return out;
}

// Builds the full list on every call. With three matches, index 2 gives the third one and index 3
// gives null.
CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index) {
  auto all = FindSubControlsByClass(parent, className);
  return index >= 0 && index < static_cast<int>(all.size()) ? all[index] : nullptr;
}

// A control appears at most once per group, and adding it again returns false; a group is created
// on first use.
bool CPaintManagerUI::AddOptionGroup(LPCTSTR groupName, CControlUI* control) {
  auto& v = m_mOptionGroups[CDuiString(groupName)];
  if (std::find(v.begin(), v.end(), control) != v.end()) return false;
  v.push_back(control);
  return true;
}

std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(LPCTSTR groupName) {
  auto it = m_mOptionGroups.find(CDuiString(groupName));
  return it == m_mOptionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR groupName, CControlUI* control) {
  auto it = m_mOptionGroups.find(CDuiString(groupName));
  if (it == m_mOptionGroups.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), control), v.end());
  // An emptied group is removed, so GetOptionGroup then returns null for it.
  if (v.empty()) m_mOptionGroups.erase(it);
}

void CPaintManagerUI::RemoveAllOptionGroups() { m_mOptionGroups.clear(); }

CControlUI* CPaintManagerUI::GetFocus() const { return m_pFocus; }

// Gives the window OS focus first, even when the control already has focus. m_pFocus is nulled
// before the old control's kill-focus event, and that event's wParam carries the control about to
// receive focus. A control belonging to another manager, or a hidden or disabled one, is not
// focused, which leaves no focus at all.
void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (m_hWndPaint && control && ::GetFocus() != m_hWndPaint) ::SetFocus(m_hWndPaint);
  if (control == m_pFocus) return;
  if (m_pFocus) {
    CControlUI* old = m_pFocus;
    m_pFocus = nullptr;
    TEventUI event;
    event.Type = UIEVENT_KILLFOCUS;
    event.wParam = reinterpret_cast<WPARAM>(control);
    SendEvent(old, event);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  if (control && control->GetManager() == this && control->IsVisible() && control->IsEnabled()) {
    m_pFocus = control;
    TEventUI event;
    event.Type = UIEVENT_SETFOCUS;
    SendEvent(control, event);
    SendNotify(control, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control) { SetFocus(control); }
// Capture here is only a flag that keeps hover unchanged until release; no OS capture call is
// made.
void CPaintManagerUI::SetCapture() { m_bMouseCapture = true; }
void CPaintManagerUI::ReleaseCapture() { m_bMouseCapture = false; }
bool CPaintManagerUI::IsCaptured() const { return m_bMouseCapture; }
UINT CPaintManagerUI::GetHoverTime() const { return m_uHoverTime; }
void CPaintManagerUI::SetHoverTime(UINT ms) { m_uHoverTime = ms; }

// Re-arming an existing (control, id) pair reuses its Windows id and only resets the interval. A
// new pair takes the next id above kFirstControlTimer. It fails without a window, or if the OS
// refuses the timer.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse) {
  if (!control || !m_hWndPaint) return false;
  for (auto& t : m_aTimers) {
    if (t.control == control && t.localId == id) {
      ::SetTimer(m_hWndPaint, t.winId, elapse, nullptr);
      return true;
    }
  }
  const UINT_PTR winId = kFirstControlTimer + m_nextTimerId++;
  if (!::SetTimer(m_hWndPaint, winId, elapse, nullptr)) return false;
  m_aTimers.push_back(TimerInfo{control, id, winId});
  return true;
}

// Stops the matching timer and returns false when there was none.
bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it) {
    if (it->control == control && it->localId == id) {
      ::KillTimer(m_hWndPaint, it->winId);
      m_aTimers.erase(it);
      return true;
    }
  }
  return false;
}

// Stops every timer of the control; ReapObjects relies on this.
void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = m_aTimers.begin(); it != m_aTimers.end();) {
    if (it->control == control) {
      ::KillTimer(m_hWndPaint, it->winId);
      it = m_aTimers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (auto& t : m_aTimers) ::KillTimer(m_hWndPaint, t.winId);
  m_aTimers.clear();
  // Also stops the hover timer.
  if (m_hWndPaint) ::KillTimer(m_hWndPaint, kHoverTimerId);
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // Null or already registered notifiers are refused.
  if (!notifier || std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier) != m_aNotifiers.end()) return false;
  m_aNotifiers.push_back(notifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier);
  if (it == m_aNotifiers.end()) return false;
  m_aNotifiers.erase(it);
  return true;
}

// Stamps the last mouse position and the time. An async message is queued and a wake-up is posted,
// and DeliverAsyncNotifies delivers it later. A synchronous one goes to the sender's OnNotify and
// then to each notifier.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.ptMouse = m_ptLastMousePos;
  msg.dwTimestamp = GetTickCount();
  if (async) {
    m_aAsyncNotify.push_back(msg);
    if (m_hWndPaint) ::PostMessageW(m_hWndPaint, kMsgAsyncNotify, 0, 0);
    return;
  }
  if (msg.pSender) msg.pSender->OnNotify(&msg);
  // Iterating over a copy lets notifiers add or remove notifiers while it runs; one removed during
  // the loop is skipped by the membership check.
  auto notifiers = m_aNotifiers;
  for (INotifyUI* n : notifiers) {
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n) == m_aNotifiers.end()) continue;
    n->Notify(msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam, LPARAM lParam, bool async,
                                 bool enableRepeat) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // Without enableRepeat, a second async message of the same type from the same sender is dropped
  // while the first is still queued.
  if (async && !enableRepeat) {
    for (auto& n : m_aAsyncNotify)
      if (n.pSender == control && n.sType == msg.sType) return;
  }
  SendNotify(msg, async);
}

// Messages are taken from the front one at a time, so messages queued by handlers are delivered in
// the same call, after the earlier ones.
void CPaintManagerUI::DeliverAsyncNotifies() {
  while (!m_aAsyncNotify.empty()) {
    TNotifyUI msg = m_aAsyncNotify.front();
    m_aAsyncNotify.erase(m_aAsyncNotify.begin());
    if (msg.pSender) msg.pSender->OnNotify(&msg);
    auto notifiers = m_aNotifiers;
    for (INotifyUI* n : notifiers)
      if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n) != m_aNotifiers.end()) n->Notify(msg);
  }
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
  if (std::find(m_aPreMessageFilters.begin(), m_aPreMessageFilters.end(), filter) != m_aPreMessageFilters.end())
    return false;
  m_aPreMessageFilters.push_back(filter);
  return true;
}
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
  auto it = std::find(m_aPreMessageFilters.begin(), m_aPreMessageFilters.end(), filter);
  if (it == m_aPreMessageFilters.end()) return false;
  m_aPreMessageFilters.erase(it);
  return true;
}
bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), filter) != m_aMessageFilters.end()) return false;
  m_aMessageFilters.push_back(filter);
  return true;
}
bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), filter);
  if (it == m_aMessageFilters.end()) return false;
  m_aMessageFilters.erase(it);
  return true;
}

void CPaintManagerUI::NeedUpdate() {
  // Marks the layout stale and requests a full repaint; the layout runs on the next paint, mouse
  // move or press.
  m_bUpdateNeeded = true;
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (m_hWndPaint) ::InvalidateRect(m_hWndPaint, nullptr, FALSE);
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  if (m_hWndPaint && !IsRectEmpty(&rc)) ::InvalidateRect(m_hWndPaint, &rc, FALSE);
}

void CPaintManagerUI::UpdateLayout() {
  if (!m_pRoot || !m_hWndPaint) return;
  // SetPos is repeated at most four times while it keeps setting m_bUpdateNeeded, so a layout that
  // keeps requesting updates cannot loop forever.
  for (int pass = 0; pass < 4 && m_bUpdateNeeded; ++pass) {
    m_bUpdateNeeded = false;
    RECT rc;
    ::GetClientRect(m_hWndPaint, &rc);
    m_pRoot->SetPos(rc, false);
  }
}

SIZE CPaintManagerUI::MeasureText(LPCTSTR text, int font, UINT style, int width) {
  TFontInfo* info = GetFontInfo(font);
  // Unknown font ids fall back to the default font, and a null text is measured as empty.
  return GetUIBackend().MeasureText(text ? text : L"", info ? *info : TFontInfo{}, style, width);
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* control) {
  if (!control) return;
  m_aDelayedCleanup.push_back(control);
  // Outside any handler, a posted message makes sure a MessageHandler exit flushes the queue;
  // inside one, the outermost exit does it.
  if (m_nHandlerDepth == 0 && m_hWndPaint) ::PostMessageW(m_hWndPaint, kMsgAsyncNotify, 0, 0);
}

// Deleting a control may queue more controls, so the loop repeats until the queue stays empty; the
// swap means the deletes never run over the vector being appended to.
void CPaintManagerUI::FlushDelayedCleanup() {
  while (!m_aDelayedCleanup.empty()) {
    std::vector<CControlUI*> doomed;
    doomed.swap(m_aDelayedCleanup);
    for (CControlUI* c : doomed) delete c;
  }
}

// Lays out, then, once after Init or a new root, sends "windowinit" synchronously and lays out
// again, because its handlers may change controls.
void CPaintManagerUI::FirstLayout() {
  UpdateLayout();
  if (m_bFirstLayout && m_pRoot) {
    m_bFirstLayout = false;
    SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT, 0, 0, false);
    UpdateLayout();
  }
}

void CPaintManagerUI::Paint() {
  // A new layout may move anything: then the whole window is drawn, else the invalidated part.
  const bool relayout = m_bUpdateNeeded || m_bFirstLayout;
  // relayout is read before FirstLayout, which clears both flags.
  FirstLayout();
  RECT dirty;
  // TakeInvalidRect runs even when a relayout forces a full paint, so the pending region is
  // consumed either way.
  const bool part = TakeInvalidRect(m_hWndPaint, dirty) && !relayout;
  if (!m_pRoot || !::IsWindowVisible(m_hWndPaint)) return;
  RECT rc;
  ::GetClientRect(m_hWndPaint, &rc);
  // A partial paint whose dirty area misses the client area draws nothing.
  if (part && !IntersectRect(&rc, &rc, &dirty)) return;
  IUIBackend& backend = GetUIBackend();
  auto target = backend.BeginPaintRect(m_hWndPaint, rc);
  if (!target) return;
  target->PushClip(rc);
  m_pRoot->DoPaint(*target, rc);
  target->PopClip();
  backend.EndPaint(m_hWndPaint, std::move(target));
}

// Fills in the sender and the time before delivery; a null control is ignored.
void CPaintManagerUI::SendEvent(CControlUI* control, TEventUI& event) {
  if (!control) return;
  event.pSender = control;
  event.dwTimestamp = GetTickCount();
  control->Event(event);
}

void CPaintManagerUI::HideToolTip() {
  if (!m_pToolTipFor) return;
  m_pToolTipFor = nullptr;
  GetUIBackend().HideToolTip(m_hWndPaint);
}

// The previous hot control gets MOUSELEAVE before the new one gets MOUSEENTER, and m_pEventHover
// is null during the leave event.
void CPaintManagerUI::SetHot(CControlUI* control, POINT pt) {
  if (control == m_pEventHover) return;
  HideToolTip();
  TEventUI event;
  event.ptMouse = pt;
  if (m_pEventHover) {
    CControlUI* old = m_pEventHover;
    m_pEventHover = nullptr;
    event.Type = UIEVENT_MOUSELEAVE;
    SendEvent(old, event);
  }
  m_pEventHover = control;
  if (control) {
    event.Type = UIEVENT_MOUSEENTER;
    SendEvent(control, event);
  }
}

// WM_TIMER kills the hover timer on its first tick, so it fires once per arming; a hover time of
// zero disables hover.
void CPaintManagerUI::ArmHoverTimer() {
  if (m_uHoverTime > 0 && m_hWndPaint) {
    ::SetTimer(m_hWndPaint, kHoverTimerId, m_uHoverTime, nullptr);
    m_bHoverArmed = true;
  }
}

// The first filter that reports handled wins and its result is returned; the copy lets filters
// unregister themselves while running.
bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  auto filters = m_aPreMessageFilters;
  for (IMessageFilterUI* f : filters) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  return false;
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (!m_hWndPaint) return false;
  // The depth counts nested calls, so queued notifications and cleanup run only when the outermost
  // call returns.
  ++m_nHandlerDepth;
  bool handled = false;
  {
    auto filters = m_aMessageFilters;
    for (IMessageFilterUI* f : filters) {
      bool h = false;
      LRESULT r = f->MessageHandler(uMsg, wParam, lParam, h);
      if (h) {
        lRes = r;
        handled = true;
        break;
      }
    }
  }
  if (!handled) {
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (uMsg) {
      case kMsgAsyncNotify:
        // A post with kFirstLayout runs the pending first layout, even for a hidden window. Posts
        // with wParam 0 only wake the loop, so that the exit below delivers notifications and
        // deletes queued controls.
        if (wParam == kFirstLayout && m_bFirstLayout) FirstLayout();
        handled = true;
        break;
      case WM_PAINT:
        Paint();
        lRes = 0;
        handled = true;
        break;
      case WM_SIZE:
        // Only the focused control is told about the resize; the whole tree is laid out again on
        // the next paint.
        if (m_pFocus) {
          TEventUI event;
          event.Type = UIEVENT_WINDOWSIZE;
          SendEvent(m_pFocus, event);
        }
        NeedUpdate();
        handled = true;
        break;
      case WM_TIMER: {
        if (wParam == kHoverTimerId) {
          ::KillTimer(m_hWndPaint, kHoverTimerId);
          // The hover message is posted at most once per arming, and each mouse move re-arms the
          // timer.
          if (m_bHoverArmed) {
            m_bHoverArmed = false;
            ::PostMessageW(m_hWndPaint, WM_MOUSEHOVER, 0, MAKELPARAM(m_ptLastMousePos.x, m_ptLastMousePos.y));
          }
          handled = true;
          break;
        }
        // Maps the Windows id back to its control, whose own id goes in wParam.
        for (auto& t : m_aTimers) {
          if (t.winId != wParam) continue;
          TEventUI event;
          event.Type = UIEVENT_TIMER;
          event.wParam = t.localId;
          event.lParam = lParam;
          SendEvent(t.control, event);
          handled = true;
          break;
        }
        break;
      }
      case WM_MOUSEMOVE: {
        // The layout is brought up to date so that hit testing uses current positions.
        UpdateLayout();
        m_ptLastMousePos = pt;
        m_bMouseTracking = true;
        ArmHoverTimer();
        CControlUI* control = FindControl(pt);
        // Controls owned by another manager are treated as no control.
        if (control && control->GetManager() != this) control = nullptr;
        SetHot(control, pt);
        TEventUI event;
        event.Type = UIEVENT_MOUSEMOVE;
        event.ptMouse = pt;
        event.wParam = wParam;
        // While a button is held, moves go to the pressed control even when the mouse is
        // elsewhere.
        if (m_pEventClick) SendEvent(m_pEventClick, event);
        else if (control && control == m_pEventHover) SendEvent(control, event);
        break;
      }
      case WM_MOUSEHOVER: {
        m_bHoverArmed = false;
        CControlUI* control = FindControl(pt);
        if (control && control->GetManager() == this) {
          TEventUI event;
          event.Type = UIEVENT_MOUSEHOVER;
          event.ptMouse = pt;
          SendEvent(control, event);
          // The hovered control's tool tip, just below the mouse.
          if (!control->GetToolTip().empty() && !m_pEventClick) {
            // The point is 20 pixels below the mouse, converted to screen coordinates.
            POINT at{pt.x, pt.y + 20};
            ::ClientToScreen(m_hWndPaint, &at);
            GetUIBackend().ShowToolTip(m_hWndPaint, control->GetToolTip(), at);
            m_pToolTipFor = control;
          }
        }
        break;
      }
      case WM_MOUSELEAVE:
        m_bMouseTracking = false;
        m_bHoverArmed = false;
        ::KillTimer(m_hWndPaint, kHoverTimerId);
        // During a press, the hot control is kept until the button is released.
        if (!m_pEventClick) SetHot(nullptr, m_ptLastMousePos);
        break;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDOWN: {
        HideToolTip();
        // A right press neither takes OS focus nor records a pressed control.
        if (uMsg != WM_RBUTTONDOWN) ::SetFocus(m_hWndPaint);
        UpdateLayout();
        m_ptLastMousePos = pt;
        CControlUI* control = FindControl(pt);
        if (!control || control->GetManager() != this) break;
        SetHot(control, pt);
        if (uMsg != WM_RBUTTONDOWN) {
          // A left press or double click records the control so that the matching button-up and
          // moves are routed to it.
          m_pEventClick = control;
          SetCapture();
        }
        // Focus goes to the control before its button event is sent.
        control->SetFocus();
        TEventUI event;
        event.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN
                     : uMsg == WM_LBUTTONDBLCLK ? UIEVENT_DBLCLICK
                                                : UIEVENT_RBUTTONDOWN;
        event.ptMouse = pt;
        event.wParam = wParam;
        SendEvent(control, event);
        break;
      }
      case WM_LBUTTONUP: {
        m_ptLastMousePos = pt;
        // A button-up without a recorded press is dropped; otherwise it goes to the pressed
        // control wherever the mouse is.
        if (!m_pEventClick) break;
        ReleaseCapture();
        CControlUI* control = m_pEventClick;
        m_pEventClick = nullptr;
        TEventUI event;
        event.Type = UIEVENT_BUTTONUP;
        event.ptMouse = pt;
        event.wParam = wParam;
        SendEvent(control, event);
        break;
      }
      case WM_CONTEXTMENU: {
        // WM_CONTEXTMENU carries screen coordinates, which are converted to client ones for hit
        // testing.
        POINT cp = pt;
        ::ScreenToClient(m_hWndPaint, &cp);
        CControlUI* control = FindControl(cp);
        if (!control || control->GetManager() != this) break;
        TEventUI event;
        event.Type = UIEVENT_CONTEXTMENU;
        event.ptMouse = cp;
        SendEvent(control, event);
        break;
      }
      case WM_MOUSEWHEEL: {
        // lParam holds client coordinates of the window under the mouse (see uibackend.h).
        const POINT cp = pt;
        CControlUI* control = FindControl(cp);
        if (!control || control->GetManager() != this) break;
        TEventUI event;
        event.Type = UIEVENT_SCROLLWHEEL;
        event.ptMouse = cp;
        // The delta is the signed high word of wParam, sign-extended before it is stored: 120 for
        // one notch away from the user, -120 for one notch back.
        event.wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(static_cast<short>(HIWORD(wParam))));
        SendEvent(control, event);
        break;
      }
      case WM_CHAR:
      case WM_KEYDOWN:
      case WM_KEYUP: {
        // Key messages go only to the focused control and are dropped when nothing has focus.
        if (!m_pFocus) break;
        TEventUI event;
        event.Type = uMsg == WM_CHAR ? UIEVENT_CHAR : uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_KEYUP;
        // chKey holds a character for WM_CHAR and a virtual-key code for key-down and key-up; rows
        // compare it with VK_RETURN.
        event.chKey = static_cast<TCHAR>(wParam);
        event.ptMouse = m_ptLastMousePos;
        event.wParam = wParam;
        event.lParam = lParam;
        SendEvent(m_pFocus, event);
        m_pEventKey = m_pFocus;
        break;
      }
      case WM_KILLFOCUS:
        HideToolTip();
        // Losing OS focus ends any press in progress.
        if (m_bMouseCapture) {
          ReleaseCapture();
          m_pEventClick = nullptr;
        }
        break;
      case WM_CLOSE:
        HideToolTip();
        if (m_pEventHover) SetHot(nullptr, m_ptLastMousePos);
        m_pEventClick = nullptr;
        ReleaseCapture();
        break;
      default:
        break;
    }
  }
  --m_nHandlerDepth;
  if (m_nHandlerDepth == 0) {
    // Notifications are delivered before deletions, so their handlers can still reach controls
    // queued for deletion.
    DeliverAsyncNotifies();
    FlushDelayedCleanup();
  }
  return handled;
}

bool CPaintManagerUI::TranslateMessage(const MSG* msg) {
  if (!msg) return false;
  // Walks from the message's window up through its parents to the first managed window, and only
  // that manager's pre-filters see the message; true means a filter consumed it.
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    CPaintManagerUI* m = FromWindow(h);
    if (!m) continue;
    LRESULT r = 0;
    if (m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, r)) return true;
    break;
  }
  return false;
}

void CPaintManagerUI::MessageLoop() {
  for (;;) {
    GetUIBackend().PumpInput();
    // With a manual clock, the wait is unbounded apart from the input poll cap below; otherwise
    // PostExpiredTimers supplies the wait.
    DWORD wait = GetUIClock().IsManual() ? INFINITE : PostExpiredTimers();
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      if (!TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      continue;
    }
    // The wait is capped by the backend's input poll interval, so PumpInput runs regularly.
    wait = std::min(wait, GetUIBackend().InputPollInterval());
    ::WaitMessageTimeout(wait);
  }
}

// ---- drawing helpers ----

namespace {
// Reads name='value' (or name="value") pairs of an image description.
std::map<std::wstring, std::wstring> ParseImageAttrs(const std::wstring& s) {
  // "file='a.png' corner='1,1,1,1'" gives file → a.png and corner → 1,1,1,1. Names are lowercased
  // and trimmed, and a repeated name keeps its last value. Parsing stops at the first malformed
  // pair but keeps the pairs before it.
  std::map<std::wstring, std::wstring> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == L' ') ++i;
    size_t eq = s.find(L'=', i);
    if (eq == std::wstring::npos || eq + 1 >= s.size()) break;
    std::wstring name = platform::ToLowerAscii(s.substr(i, eq - i));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    size_t q = eq + 1;
    while (q < s.size() && s[q] == L' ') ++q;
    if (q >= s.size()) break;
    wchar_t quote = s[q];
    // A value without quotes ends parsing.
    if (quote != L'\'' && quote != L'"') break;
    // Inside the value a doubled quote stands for one quote character (a file name may hold both
    // kinds of quote).
    std::wstring value;
    size_t k = q + 1;
    bool closed = false;
    while (k < s.size()) {
      if (s[k] != quote) {
        value += s[k++];
      } else if (k + 1 < s.size() && s[k + 1] == quote) {
        value += quote;
        k += 2;
      } else {
        closed = true;
        break;
      }
    }
    // An unterminated value drops that pair and everything after it.
    if (!closed) break;
    out[name] = std::move(value);
    i = k + 1;
  }
  return out;
}
}  // namespace

CDuiString CRenderEngine::ImageFileOf(const CDuiString& image) {
  // A string without '=' is a plain file name; a description with attributes but no file gives an
  // empty name.
  if (image.find(L'=') == std::wstring::npos) return image;
  auto attrs = ParseImageAttrs(image);
  auto it = attrs.find(L"file");
  return it == attrs.end() ? CDuiString() : CDuiString(it->second);
}

bool CRenderEngine::DrawImageString(IRenderTarget& target, CPaintManagerUI*, const RECT& rcItem,
                                    const CDuiString& image) {
  if (image.empty()) return false;
  TImageDrawInfo info;
  info.dest = rcItem;
  CDuiString file = image;
  if (image.find(L'=') != std::wstring::npos) {
    auto attrs = ParseImageAttrs(image);
    file = attrs.count(L"file") ? CDuiString(attrs[L"file"]) : CDuiString();
    if (attrs.count(L"source")) info.source = ParseRect(attrs[L"source"].c_str());
    if (attrs.count(L"dest")) {
      RECT d = ParseRect(attrs[L"dest"].c_str());
      // dest is relative to the item's top-left corner: an item at (100, 50) with dest 0,0,16,16
      // draws into 100,50,116,66.
      info.dest = RECT{rcItem.left + d.left, rcItem.top + d.top, rcItem.left + d.right, rcItem.top + d.bottom};
    }
    if (attrs.count(L"corner")) info.corner = ParseRect(attrs[L"corner"].c_str());
    if (attrs.count(L"fade")) info.fade = static_cast<BYTE>(ParseInt(attrs[L"fade"].c_str()));
    // The mask color is made fully opaque by setting its alpha byte.
    if (attrs.count(L"mask")) info.mask = ParseColor(attrs[L"mask"].c_str()) | 0xFF000000u;
  }
  if (file.empty()) return false;
  // Relative names are resolved against the resource path.
  info.path = CPaintManagerUI::ResolveResourceFile(file.c_str());
  target.DrawImageEx(info);
  return true;
}

}  // namespace DuiLib
