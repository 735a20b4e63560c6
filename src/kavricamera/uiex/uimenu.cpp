/*
 * Pop-up menus, each in its own top-most tool window, built either from a skin (a root menu) or
 * from a menu item's sub-items (a sub-menu). Every open menu window registers with one
 * process-wide observer, which also holds the main window's paint manager and the map of checked
 * states by item name. Menus close through broadcasts sent in reverse registration order: either
 * all of them, or only those below a given menu window. A root menu builds its skin in WM_CREATE,
 * while a sub-menu borrows its owner item's sub-items into a fresh list and places itself beside
 * the parent menu. On its final message a menu hands the borrowed items back, tells watchers it
 * has closed and deletes itself.
 */
#include "kavricamera/uiex/uimenu.h"

#include <algorithm>
#include <memory>

#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {

namespace {

// Menu items are recognised by the interface name they answer, not by class, so any control
// answering "MenuElement" counts.
bool IsMenuElement(CControlUI* c) { return c && c->GetInterface(L"MenuElement") != nullptr; }

// Null both for null and for controls that are not menu items, so callers test and cast in one
// step.
CMenuElementUI* AsMenuElement(CControlUI* c) {
  return c ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement")) : nullptr;
}

// Work area of the monitor holding hwnd, or of the primary monitor when hwnd lies on none.
RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO info;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

}  // namespace

// Compares without regard to case, so two names differing only in case are equal.
bool CMenuCheckNameLess::operator()(const CDuiString& a, const CDuiString& b) const {
  return StrCmpNoCase(a.c_str(), b.c_str()) < 0;
}

// Every menu window and every CMenuClosedWatch registers with this one observer.
CMenuObserver& GetMenuObserver() {
  // Made at the first use and kept to process exit, so a menu closing late still finds it.
  static CMenuObserver* observer = new CMenuObserver;
  return *observer;
}

// Keeps the window handle next to the manager so that Click can post to it; null clears both.
void CMenuObserver::SetMainPaintManager(CPaintManagerUI* manager) {
  m_pMainPaintManager = manager;
  m_hMainPaintWindow = manager ? manager->GetPaintWindow() : nullptr;
}

// Clears only the pointers that match the given ones, so a window going away cannot wipe what a
// later window has set.
void CMenuObserver::Forget(CPaintManagerUI* manager, CMenuCheckMap* checkMap) {
  if (manager && manager == m_pMainPaintManager) {
    m_pMainPaintManager = nullptr;
    m_hMainPaintWindow = nullptr;
  }
  if (checkMap && checkMap == m_pCheckMap) m_pCheckMap = nullptr;
}

// ---- CMenuWnd ----

CMenuWnd::CMenuWnd(HWND hParent) : m_hParent(hParent) {}

// Registers before the window exists, so WM_CREATE and any broadcast already find this menu. A
// root menu passes a screen point, used as is in WM_CREATE; a sub-menu passes its owner item and
// zeros. A null paint manager or check map keeps whatever an earlier menu set.
void CMenuWnd::Init(CMenuElementUI* pOwner, STRINGorID xml, LPCTSTR pSkinType, int x, int y,
                    CPaintManagerUI* pMainPaintManager, CMenuCheckMap* pCheckMap, DWORD) {
  m_BasedPoint = POINT{x, y};
  m_pOwner = pOwner;
  m_pLayout = nullptr;
  if (pSkinType) m_sType = pSkinType;
  m_xml = xml;
  CMenuObserver& observer = GetMenuObserver();
  if (pMainPaintManager) observer.SetMainPaintManager(pMainPaintManager);
  if (pCheckMap) observer.m_pCheckMap = pCheckMap;
  observer.AddReceiver(this);

  HWND parent = m_hParent;
  // A sub-menu is parented to the window of the menu holding its owner item, so walking parents
  // from any menu reaches every menu above it; kMenuCodeCloseChildren depends on this.
  if (m_pOwner && m_pOwner->GetManager()) parent = m_pOwner->GetManager()->GetPaintWindow();
  HWND self = Create(parent, nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, RECT{});
  // A menu whose window could not be made has already deleted itself.
  if (!self) return;
  ::ShowWindow(self, SW_SHOW);
  // The window can be destroyed while being shown, which also deletes this object, so only the
  // local handle is checked here.
  if (!::IsWindow(self)) return;
  // The window the menu belongs to keeps an active title bar.
  HWND top = self;
  // Climbs to the top-level window, e.g. sub-menu, then root menu, then main window.
  for (HWND p = ::GetParent(top); p; p = ::GetParent(top)) top = p;
  ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
}

// Only registered menus count, so a window that has already left the observer is not a menu
// window.
bool CMenuWnd::IsMenuWindow(HWND hwnd) const {
  if (!hwnd) return false;
  for (auto* r : GetMenuObserver().Receivers()) {
    auto* menu = dynamic_cast<CMenuWnd*>(r);
    if (menu && menu->GetHWND() == hwnd) return true;
  }
  return false;
}

// kMenuCodeCloseAll closes every receiving menu. kMenuCodeCloseChildren closes this menu only if
// param.window is among its ancestors. Other codes, kMenuCodeClosed among them, are ignored.
// Always returns 1.
int CMenuWnd::Receive(ContextMenuParam param) {
  switch (param.code) {
    case kMenuCodeCloseAll:
      Close(1);
      break;
    case kMenuCodeCloseChildren:
      // E.g. with menus A, B and C opened in that order, a broadcast of A's window closes B
      // (parent A) and C (parents B, then A), but leaves A itself open.
      for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h)) {
        if (h == param.window) {
          Close(1);
          break;
        }
      }
      break;
    default:
      break;
  }
  return 1;
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      // Root menu: a skin that fails to build returns -1, which fails the window's creation, so
      // Create in Init returns null.
      if (!m_pOwner) {
        m_pm.Init(m_hWnd);
        CDialogBuilder builder;
        CMenuBuilderCallback callback;
        CControlUI* root = builder.Create(m_xml, m_sType.empty() ? nullptr : m_sType.c_str(), &callback, &m_pm);
        if (!root) {
          platform::Trace("menu: skin not built: %s\n", WideToUtf8(builder.GetLastErrorMessage()).c_str());
          return -1;
        }
        m_pm.AttachDialog(root);
        const RECT work = WorkAreaOf(m_hWnd);
        // The root's natural size, limited by the monitor's work area.
        SIZE size = root->EstimateSize(SIZE{work.right - work.left, work.bottom - work.top});
        m_pm.SetInitSize(size.cx, size.cy);
        size = m_pm.GetInitSize();
        // Placed at the point as it is, also near a screen edge.
        const RECT rc{m_BasedPoint.x, m_BasedPoint.y, m_BasedPoint.x + size.cx, m_BasedPoint.y + size.cy};
        ::SetForegroundWindow(m_hWnd);
        ::MoveWindow(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                       SWP_SHOWWINDOW);
        return 0;
      } else {
        // Sub-menu: the caption is removed and children are clipped before the first layout;
        // SWP_FRAMECHANGED makes the new style take effect.
        LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
        style &= ~static_cast<LONG>(WS_CAPTION);
        style |= static_cast<LONG>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        ::SetWindowLongW(m_hWnd, GWL_STYLE, style);
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        ::SetWindowPos(m_hWnd, nullptr, client.left, client.top, client.right - client.left,
                       client.bottom - client.top, SWP_FRAMECHANGED);

        m_pm.Init(m_hWnd);
        // The list is made in code rather than from a skin, and takes the owner window's default
        // "Menu" attributes when there are any.
        m_pLayout = new CMenuUI();
        m_pLayout->SetManager(&m_pm, nullptr, true);
        CPaintManagerUI* ownerManager = m_pOwner->GetManager();
        if (ownerManager) {
          LPCTSTR defaults = ownerManager->GetDefaultAttributeList(L"Menu");
          if (defaults && *defaults) m_pLayout->ApplyAttributeList(defaults);
        }
        // These are set after the defaults, so the defaults cannot change them.
        m_pLayout->SetBkColor(0xFFFFFFFF);
        m_pLayout->SetBorderColor(0xFF85E4FF);
        m_pLayout->SetBorderSize(0);
        // The items belong to the owner element.
        m_pLayout->SetAutoDestroy(false);
        m_pLayout->EnableScrollBar(true, false);
        // Only the owner's menu-item children move into the new list and take it as their owner;
        // any other children stay with the owner.
        for (int i = 0; i < m_pOwner->GetCount(); ++i) {
          CControlUI* c = m_pOwner->GetItemAt(i);
          if (CMenuElementUI* item = AsMenuElement(c)) {
            item->SetOwner(m_pLayout);
            m_pLayout->Add(item);
          }
        }
        m_pm.AttachDialog(m_pLayout);
        PlaceSubMenu();
        return 0;
      }
    // wParam is the window gaining focus. Focus leaving for a non-menu window closes every menu,
    // newest first, while focus moving between menus keeps them all open.
    case WM_KILLFOCUS:
      if (!IsMenuWindow(reinterpret_cast<HWND>(wParam))) {
        GetMenuObserver().BroadcastReverse(ContextMenuParam{kMenuCodeCloseAll, m_hWnd});
        return 0;
      }
      break;
    case WM_SIZE:
      if (m_pOwner) {
        // The owner element stays with its own window and position.
        m_pOwner->CControlUI::SetManager(m_pOwner->GetManager(), m_pOwner->GetParent(), false);
        m_pOwner->SetPos(m_pOwner->GetPos(), false);
        m_pOwner->SetFocus();
      }
      break;
    // Handled keys stop here; the rest reach the paint manager.
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      if (OnKey(uMsg, wParam, lParam)) return 0;
      break;
    // Returning 0 keeps right clicks and context-menu requests away from both the paint manager
    // and the default handling.
    case WM_CONTEXTMENU:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return 0;
    default:
      break;
  }
  LRESULT lRes = 0;
  // Everything else goes to the paint manager first, then to the default window handling.
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Returns true when the key was used and must not reach the paint manager.
bool CMenuWnd::OnKey(UINT uMsg, WPARAM key, LPARAM lParam) {
  // An open sub-menu gets every key. It passes keys on in the same way, so the newest menu acts on
  // them.
  if (CMenuWnd* sub = OpenSubMenu()) {
    ::SendMessageW(sub->GetHWND(), uMsg, key, lParam);
    return true;
  }
  // Only key-down is acted on here; key-up and characters of the newest menu go to the paint
  // manager.
  if (uMsg != WM_KEYDOWN) return false;
  CMenuUI* list = ItemList();
  switch (key) {
    case VK_ESCAPE:
      // Closes this menu; the key goes on to the paint manager as any other.
      GiveKeysToParent();
      Close(1);
      return false;
    case VK_UP:
    case VK_DOWN:
      SelectNext(key == VK_DOWN ? 1 : -1);
      return true;
    // Left closes only a sub-menu; in a root menu it does nothing but is still consumed.
    case VK_LEFT:
      if (m_pOwner) {
        GiveKeysToParent();
        Close(1);
      }
      return true;
    case VK_RIGHT:
    // Opens the selected item's sub-menu and selects its first usable item; only Enter clicks a
    // plain item. With no selection, or a disabled item, the key is consumed without effect.
    case VK_RETURN: {
      CMenuElementUI* item = list ? AsMenuElement(list->GetItemAt(list->GetCurSel())) : nullptr;
      if (!item || !item->IsEnabled()) return true;
      if (item->ShowSubItems()) {
        item->CreateMenuWnd();
        if (CMenuWnd* sub = item->GetMenuWnd()) sub->SelectNext(1);
      } else if (key == VK_RETURN) {
        item->Click();
      }
      return true;
    }
    default:
      return false;
  }
}

// A sub-menu has its own list. A root menu's list is the first control in its skin, searched over
// all controls, that answers "Menu".
CMenuUI* CMenuWnd::ItemList() {
  if (m_pLayout) return m_pLayout;
  CControlUI* root = m_pm.GetRoot();
  if (!root) return nullptr;
  CControlUI* found = root->FindControl(
      [](CControlUI* c, LPVOID) -> CControlUI* { return c->GetInterface(L"Menu") ? c : nullptr; }, nullptr, UIFIND_ALL);
  return found ? static_cast<CMenuUI*>(found->GetInterface(L"Menu")) : nullptr;
}

// The open sub-menu is the registered menu whose owner item belongs to this menu's paint manager
// and whose window still exists.
CMenuWnd* CMenuWnd::OpenSubMenu() const {
  for (auto* r : GetMenuObserver().Receivers()) {
    auto* menu = dynamic_cast<CMenuWnd*>(r);
    if (menu && menu != this && menu->m_pOwner && menu->m_pOwner->GetManager() == &m_pm && ::IsWindow(menu->GetHWND()))
      return menu;
  }
  return nullptr;
}

// Steps with wrap-around to the next visible, enabled menu item, trying each index at most once,
// so a list with no usable item keeps its selection. The double modulo keeps negative steps in
// range. E.g. with n = 4: Down from 3 tries 0, 1, 2, 3; Up from 0 tries 3, 2, 1, 0.
void CMenuWnd::SelectNext(int direction) {
  CMenuUI* list = ItemList();
  const int n = list ? list->GetCount() : 0;
  const int current = n ? list->GetCurSel() : -1;
  for (int step = 1; step <= n; ++step) {
    // From no selection, Down starts at the first item and Up at the last.
    const int index = current < 0 ? (direction > 0 ? step - 1 : n - step) : ((current + direction * step) % n + n) % n;
    CControlUI* c = list->GetItemAt(index);
    if (IsMenuElement(c) && c->IsVisible() && c->IsEnabled()) {
      list->SelectItem(index, true, true);
      return;
    }
  }
}

void CMenuWnd::GiveKeysToParent() {
  // Does nothing for a root menu, or once the owner's window is gone.
  if (!m_pOwner || !m_pOwner->GetManager() || !::IsWindow(m_pOwner->GetManager()->GetPaintWindow())) return;
  // The parent menu's item that opened this one keeps the selection and takes the focus; this
  // menu losing the focus to a menu window leaves the other menus open.
  m_pOwner->SetFocus();
}

// Width is the widest item estimate and height the sum of item estimates, each plus 4. The first
// placement is right of the parent menu's window and level with the owner item. E.g. parent window
// {100,100,300,400}, owner top at screen y 150 and three items of 180x25 give W 184 and H 79, so R
// = {300,150,486,229}.
void CMenuWnd::PlaceSubMenu() {
  const RECT rcOwner = m_pOwner->GetPos();
  const RECT work = WorkAreaOf(m_hWnd);
  LONG W = 0, H = 0;
  for (int i = 0; i < m_pOwner->GetCount(); ++i) {
    CControlUI* c = m_pOwner->GetItemAt(i);
    if (!IsMenuElement(c)) continue;
    const SIZE sz = c->EstimateSize(SIZE{work.right - work.left, work.bottom - work.top});
    H += sz.cy;
    W = std::max(W, sz.cx);
  }
  W += 4;
  H += 4;
  HWND ownerWnd = m_pOwner->GetManager() ? m_pOwner->GetManager()->GetPaintWindow() : nullptr;
  RECT P;
  ::GetWindowRect(ownerWnd, &P);

  // The owner's top is in client coordinates of its window; conversion gives the screen row the
  // sub-menu starts on.
  POINT top{0, rcOwner.top};
  ::ClientToScreen(ownerWnd, &top);
  RECT R;
  R.top = top.y;
  R.bottom = R.top + H;
  R.left = P.right;
  R.right = R.left + W + 2;

  // Checks the menus registered before the parent's window. If one of them lies right of the
  // parent's right edge or below its bottom, the chain has already turned left or up, and this
  // sub-menu keeps going that way.
  bool reachRight = false, reachBottom = false;
  for (auto* r : GetMenuObserver().Receivers()) {
    auto* menu = dynamic_cast<CMenuWnd*>(r);
    if (!menu || !menu->GetHWND()) continue;
    if (menu->GetHWND() == ownerWnd) break;
    RECT Q;
    ::GetWindowRect(menu->GetHWND(), &Q);
    reachRight = Q.left >= P.right;
    reachBottom = Q.top >= P.bottom;
    if (reachRight || reachBottom) break;
  }
  if (reachBottom) {
    R.bottom = P.top;
    R.top = R.bottom - H;
  }
  if (reachRight) {
    R.right = P.left;
    R.left = R.right - W;
  }
  // Running past the bottom of the work area shifts the menu up by its own height, so it ends at
  // the owner item's top.
  if (R.bottom > work.bottom) {
    R.bottom = R.top;
    R.top = R.bottom - H;
  }
  // Running past the right edge puts the menu left of the parent and below it.
  if (R.right > work.right) {
    R.right = P.left;
    R.left = R.right - W;
    R.top = P.bottom;
    R.bottom = R.top + H;
  }
  if (R.top < work.top) {
    R.top = rcOwner.top;
    R.bottom = R.top + H;
  }
  if (R.left < work.left) {
    R.left = P.right;
    R.right = R.left + W;
  }
  ::MoveWindow(m_hWnd, R.left, R.top, R.right - R.left, R.bottom - R.top, FALSE);
}

void CMenuWnd::OnFinalMessage(HWND hWnd) {
  // Leaving the observer first keeps the broadcast below from reaching this menu, and stops
  // IsMenuWindow and OpenSubMenu from finding it.
  RemoveFromObservers();
  if (m_pOwner) {
    CControlUI* ownerList = m_pOwner->GetParent();
    for (int i = 0; i < m_pOwner->GetCount(); ++i) {
      CControlUI* c = m_pOwner->GetItemAt(i);
      CMenuElementUI* item = AsMenuElement(c);
      if (!item) continue;
      // Each borrowed item returns to the list holding the owner and is hidden again, as
      // CMenuUI::AddAt left it.
      item->SetOwner(ownerList);
      item->SetVisible(false);
      item->SetInternVisible(false);
      // Back to the owner's window: this window's paint manager goes with this object.
      item->SetManager(m_pOwner->GetManager(), m_pOwner, false);
    }
    // Clearing m_pWindow lets the owner open a new sub-menu later; dropping the pushed state
    // redraws it as released.
    m_pOwner->m_pWindow = nullptr;
    m_pOwner->m_uButtonState &= ~UISTATE_PUSHED;
    m_pOwner->Invalidate();
  }
  // Watchers receive the handle of the closed window. The object is deleted last, so nothing after
  // this line may use members.
  GetMenuObserver().BroadcastReverse(ContextMenuParam{kMenuCodeClosed, hWnd});
  delete this;
}

// ---- CMenuUI ----

CMenuUI::CMenuUI() {
  // Menus show only items, so the list header is hidden.
  if (GetHeader()) GetHeader()->SetVisible(false);
}

CMenuUI::~CMenuUI() = default;

LPCTSTR CMenuUI::GetClass() const { return L"MenuUI"; }

LPVOID CMenuUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"Menu") == 0) return static_cast<CMenuUI*>(this);
  return CListUI::GetInterface(name);
}

void CMenuUI::DoEvent(TEventUI& event) { CListUI::DoEvent(event); }

void CMenuUI::SetAttribute(LPCTSTR name, LPCTSTR value) { CListUI::SetAttribute(name, value); }

// Sum of the visible items' heights by the widest of them; hidden items, such as sub-items waiting
// for their sub-menu, add nothing.
SIZE CMenuUI::EstimateSize(SIZE available) {
  SIZE out{0, 0};
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    const SIZE sz = c->EstimateSize(available);
    out.cy += sz.cy;
    out.cx = std::max(out.cx, sz.cx);
  }
  return out;
}

// Only menu items take part in this list: others get -1 here, and false from SetItemIndex, AddAt
// and Remove.
int CMenuUI::GetItemIndex(CControlUI* control) const {
  if (!IsMenuElement(control)) return -1;
  return CListUI::GetItemIndex(control);
}

bool CMenuUI::SetItemIndex(CControlUI* control, int index) {
  if (!IsMenuElement(control)) return false;
  return CListUI::SetItemIndex(control, index);
}

bool CMenuUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CMenuUI::AddAt(CControlUI* control, int index) {
  CMenuElementUI* item = AsMenuElement(control);
  if (!item) return false;
  if (!CListUI::AddAt(control, index)) return false;
  // Sub-items show only in the item's own sub-menu (adding set them visible with the list).
  for (int i = 0; i < item->GetCount(); ++i)
    if (IsMenuElement(item->GetItemAt(i))) item->GetItemAt(i)->SetInternVisible(false);
  return true;
}

bool CMenuUI::Remove(CControlUI* control, bool doNotDestroy) {
  if (!IsMenuElement(control)) return false;
  return CListUI::Remove(control, doNotDestroy);
}

// ---- CMenuElementUI ----

CMenuElementUI::CMenuElementUI() {
  // This fixed height overrides the measured height in EstimateSize.
  m_cxyFixed.cy = 25;
  // FindControl searches children only while this is set.
  m_bMouseChildEnabled = true;
}

CMenuElementUI::~CMenuElementUI() {
  // A sub-menu still open goes with its owner item.
  if (m_pWindow && m_pWindow->GetHWND()) CWindowWnd::DestroyUIWindow(m_pWindow->GetHWND());
  m_pWindow = nullptr;
}

LPCTSTR CMenuElementUI::GetClass() const { return L"MenuElement"; }

LPVOID CMenuElementUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"MenuElement") == 0) return static_cast<CMenuElementUI*>(this);
  return CListContainerElementUI::GetInterface(name);
}

// Shows every menu-item child and reports whether there was any. Callers use the result to choose
// between opening a sub-menu and clicking.
bool CMenuElementUI::ShowSubItems() {
  bool any = false;
  for (CControlUI* c : m_items) {
    if (!IsMenuElement(c)) continue;
    c->SetVisible(true);
    c->SetInternVisible(true);
    any = true;
  }
  return any;
}

// Toggles the state (only for a check item with a map set), then posts WM_MENU_ITEM_CLICK to the
// main window with the item's name and 1 if now checked, else 0. Finally every menu is closed.
void CMenuElementUI::Click() {
  SetChecked(!GetChecked());
  CMenuObserver& observer = GetMenuObserver();
  if (observer.m_pMainPaintManager && observer.m_hMainPaintWindow) {
    PostMessageWithObject(observer.m_hMainPaintWindow, WM_MENU_ITEM_CLICK, std::make_unique<CDuiString>(GetName()),
                          GetChecked() ? 1 : 0);
  }
  observer.BroadcastReverse(ContextMenuParam{kMenuCodeCloseAll, m_pManager ? m_pManager->GetPaintWindow() : nullptr});
}

// Only a selected item acts. When its sub-menu is already open, it does nothing more but still
// reports success.
bool CMenuElementUI::Activate() {
  if (!CListContainerElementUI::Activate() || !IsSelected()) return false;
  if (m_pWindow) return true;
  if (ShowSubItems()) CreateMenuWnd();
  else Click();
  return true;
}

void CMenuElementUI::DoEvent(TEventUI& event) {
  // An item with sub-items is selected, and CreateMenuWnd closes the other sub-menus before
  // opening its own. A plain item first closes the sub-menus below this menu, then takes the
  // selection.
  if (event.Type == UIEVENT_MOUSEENTER) {
    CListContainerElementUI::DoEvent(event);
    // An item whose sub-menu is already open keeps it as it is.
    if (m_pWindow) return;
    const bool hasSubItems = ShowSubItems();
    if (hasSubItems) {
      if (m_pOwner) m_pOwner->SelectItem(GetIndex(), true, true);
      CreateMenuWnd();
    } else {
      GetMenuObserver().BroadcastReverse(
          ContextMenuParam{kMenuCodeCloseChildren, m_pManager ? m_pManager->GetPaintWindow() : nullptr});
      if (m_pOwner) m_pOwner->SelectItem(GetIndex(), true, true);
    }
    return;
  }
  if (event.Type == UIEVENT_BUTTONDOWN) {
    // A disabled item swallows the press entirely.
    if (!IsEnabled()) return;
    CListContainerElementUI::DoEvent(event);
    if (m_pWindow) return;
    if (ShowSubItems()) CreateMenuWnd();
    else Click();
    return;
  }
  CListContainerElementUI::DoEvent(event);
}

void CMenuElementUI::CreateMenuWnd() {
  // At most one sub-menu per item, and only once the item has a paint manager. Sub-menus below
  // this menu close first, so one branch is open at a time; PlaceSubMenu later replaces the zero
  // position.
  if (m_pWindow || !m_pManager) return;
  HWND paintWindow = m_pManager->GetPaintWindow();
  m_pWindow = new CMenuWnd(paintWindow);
  GetMenuObserver().BroadcastReverse(ContextMenuParam{kMenuCodeCloseChildren, paintWindow});
  m_pWindow->Init(this, STRINGorID(L""), L"", 0, 0, nullptr, nullptr, 0);
}

bool CMenuElementUI::GetChecked() const {
  // Unchecked unless the item is a check item whose name maps to true in the shared map; a missing
  // name counts as unchecked.
  if (!m_bCheckItem) return false;
  const CMenuCheckMap* map = GetMenuObserver().m_pCheckMap;
  if (!map || map->empty()) return false;
  auto it = map->find(GetName());
  return it != map->end() && it->second;
}

void CMenuElementUI::SetChecked(bool checked) {
  // Stored under the item's name, so items sharing a name share a state; without a map nothing is
  // stored.
  if (!m_bCheckItem) return;
  CMenuCheckMap* map = GetMenuObserver().m_pCheckMap;
  if (!map) return;
  (*map)[GetName()] = checked;
}

// An item with visible children measures them as CMenuUI does. A text-only item measures its text
// in the list's font, adding padding and 20 to the width. E.g. text 60x16 with padding 5 on each
// side gives 90x26, then the fixed height makes it 90x25.
SIZE CMenuElementUI::EstimateSize(SIZE available) {
  SIZE out{0, 0};
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    const SIZE sz = c->EstimateSize(available);
    out.cy += sz.cy;
    out.cx = std::max(out.cx, sz.cx);
  }
  if (out.cy == 0 && m_pOwner && m_pManager) {
    const TListInfoUI* info = m_pOwner->GetListInfo();
    const RECT pad = info->rcTextPadding;
    const int width = std::max<int>(available.cx, GetFixedWidth()) - pad.left - pad.right;
    // Centre and right alignment are dropped, and DT_CALCRECT asks for the size without drawing.
    const UINT style = (info->uTextStyle & ~(DT_CENTER | DT_RIGHT)) | DT_CALCRECT;
    const SIZE text = m_pManager->MeasureText(m_sText.c_str(), info->nFont, style, std::max(0, width));
    out.cx = text.cx + pad.left + pad.right + 20;
    out.cy = text.cy + pad.top + pad.bottom;
  }
  if (m_cxyFixed.cy != 0) out.cy = m_cxyFixed.cy;
  return out;
}

// Later checks overwrite earlier ones, so disabled wins over selected, which wins over hot, which
// wins over normal.
void CMenuElementUI::DrawItemText(IRenderTarget& target, const RECT& item) {
  if (m_sText.empty() || !m_pOwner || !m_pManager) return;
  const TListInfoUI* info = m_pOwner->GetListInfo();
  DWORD color = info->dwTextColor;
  if (IsHot()) color = info->dwHotTextColor;
  if (IsSelected()) color = info->dwSelectedTextColor;
  if (!IsEnabled()) color = info->dwDisabledTextColor;
  RECT rc = item;
  rc.left += info->rcTextPadding.left;
  rc.right -= info->rcTextPadding.right;
  rc.top += info->rcTextPadding.top;
  rc.bottom -= info->rcTextPadding.bottom;
  const TFontInfo* font = m_pManager->GetFontInfo(info->nFont);
  // Drawn on a single line in the list's font, or in a default TFontInfo when that index has none.
  if (info->bShowHtml) target.DrawHtmlText(m_sText, rc, font ? *font : TFontInfo{}, color, info->uTextStyle | DT_SINGLELINE);
  else target.DrawText(m_sText, rc, font ? *font : TFontInfo{}, color, info->uTextStyle | DT_SINGLELINE);
}

void CMenuElementUI::DoPaint(IRenderTarget& target, const RECT& paint) {
  RECT tmp;
  // Nothing is drawn unless the dirty rect touches the item; children then paint only within the
  // overlap, clipped to the item.
  if (!IntersectRect(&tmp, &paint, &m_rcItem)) return;
  PaintBkColor(target);
  DrawItemBk(target, m_rcItem);
  PaintBkImage(target);
  PaintStatusImage(target);
  DrawItemText(target, m_rcItem);
  target.PushClip(m_rcItem);
  // Sub-items appear only in the sub-menu.
  for (CControlUI* c : m_items)
    if (c->IsVisible() && !IsMenuElement(c)) c->DoPaint(target, tmp);
  target.PopClip();
  PaintBorder(target);
}

// Non-menu children fill the inset area minus their own padding; floating children keep their
// float positions instead.
void CMenuElementUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  const RECT inner = InsetRect();
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    // Sub-items are laid out by the list of the sub-menu window.
    if (!c->IsVisible() || IsMenuElement(c)) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const RECT p = c->GetPadding();
    c->SetPos(RECT{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom}, false);
  }
}

CControlUI* CMenuElementUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  // Searches that are not hit tests, e.g. by name, still reach sub-items through the base class.
  if (!(flags & UIFIND_HITTEST)) return CListContainerElementUI::FindControl(proc, data, flags);
  // A hit in this menu never lands on a sub-item: those belong to the sub-menu window.
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (!PtInRect(&m_rcItem, *static_cast<const POINT*>(data)) || !m_bMouseEnabled) return nullptr;
  // With UIFIND_ME_FIRST the item is tried before its children and a miss ends the search;
  // otherwise the item is the fallback after its children.
  if (flags & UIFIND_ME_FIRST)
    if (CControlUI* me = proc(this, data)) return me;
  if (m_bMouseChildEnabled) {
    // Children are tried last to first, so the one drawn on top wins.
    for (int i = GetCount() - 1; i >= 0; --i) {
      if (IsMenuElement(m_items[i])) continue;
      if (CControlUI* found = m_items[i]->FindControl(proc, data, flags)) return found;
    }
  }
  if (flags & UIFIND_ME_FIRST) return nullptr;
  return proc(this, data);
}

// ---- builder callback and watch ----

CControlUI* CMenuBuilderCallback::CreateControl(LPCTSTR pstrClass) {
  // Only the two menu classes are made here; any other name gets null.
  if (StrCmpNoCase(pstrClass, L"Menu") == 0) return new CMenuUI();
  if (StrCmpNoCase(pstrClass, L"MenuElement") == 0) return new CMenuElementUI();
  return nullptr;
}

// Hears kMenuCodeClosed from every menu that closes while the watch lives.
CMenuClosedWatch::CMenuClosedWatch(std::function<void(HWND)> onClosed) : m_onClosed(std::move(onClosed)) {
  GetMenuObserver().AddReceiver(this);
}

CMenuClosedWatch::~CMenuClosedWatch() { RemoveFromObservers(); }

int CMenuClosedWatch::Receive(ContextMenuParam param) {
  // Other codes are ignored, and an empty callback does nothing.
  if (param.code == kMenuCodeClosed && m_onClosed) m_onClosed(param.window);
  return 1;
}

}  // namespace DuiLib
