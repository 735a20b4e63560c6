/*
 * Implements a vertical list whose rows are container elements. The list keeps the
 * current-selection index and each row's position index in step as rows are added, removed or
 * moved, while each row holds its own selected flag and hot state. A row receives mouse and key
 * input in DoEvent and turns a click into Select, which goes back through the owner list's
 * SelectItem or SelectMultiItem; those set row flags directly with SetSelectedState and send
 * "itemselect". The list also owns a header control, which a header added from the skin replaces,
 * and SetPos lays it out above the rows. Rows draw their background from the list's shared
 * TListInfoUI, which SetAttribute fills.
 */
#include "duilib/uilist.h"

#include <algorithm>

#include "duilib/uimanager.h"

namespace DuiLib {

namespace {
// Case-insensitive string comparison, used for interface names, attribute names and attribute
// values.
bool Is(LPCTSTR a, LPCTSTR b) { return StrCmpNoCase(a, b) == 0; }
// Returns the row interface of a control, or null for a null control or for one that answers no
// "ListItem" interface, so callers skip non-row children.
IListItemUI* AsItem(CControlUI* c) { return c ? static_cast<IListItemUI*>(c->GetInterface(L"ListItem")) : nullptr; }
}  // namespace

LPCTSTR CListHeaderUI::GetClass() const { return L"ListHeaderUI"; }
// Answering "ListHeader" with itself is how CListUI::AddAt recognises a header among the controls
// added to it.
LPVOID CListHeaderUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListHeader")) return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

CListUI::CListUI() {
  // The list starts with its own empty header, hidden; the "header" attribute or a header from the
  // skin changes that.
  m_pHeader = new CListHeaderUI;
  m_pHeader->SetVisible(false);
}

// A header never enters m_items, because AddAt intercepts it before the layout sees it, so the
// list deletes the header itself, whichever one it holds at that point.
CListUI::~CListUI() { delete m_pHeader; }

LPCTSTR CListUI::GetClass() const { return L"ListUI"; }
LPVOID CListUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"List")) return static_cast<CListUI*>(this);
  // Both names yield the IListOwnerUI base subobject; rows look up "IListOwner" in SetOwner, and
  // with multiple inheritance that pointer differs from the CListUI one.
  if (Is(name, L"IList") || Is(name, L"IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}
UINT CListUI::GetControlFlags() const { return UIFLAG_TABSTOP; }
CListHeaderUI* CListUI::GetHeader() const { return m_pHeader; }
TListInfoUI* CListUI::GetListInfo() { return &m_ListInfo; }
int CListUI::GetCurSel() const { return m_iCurSel; }
void CListUI::SetMultiSelect(bool multi) { m_ListInfo.bMultiSelect = multi; }
bool CListUI::IsMultiSelect() const { return m_ListInfo.bMultiSelect; }

// Scans every row and collects the indices whose IsSelected is true, in ascending order, skipping
// non-row children; rows 1 and 3 selected gives {1, 3}.
std::vector<int> CListUI::GetSelectedItems() const {
  std::vector<int> out;
  for (int i = 0; i < GetCount(); ++i) {
    IListItemUI* item = AsItem(m_items[i]);
    if (item && item->IsSelected()) out.push_back(i);
  }
  return out;
}

// Clears flags without notifications: container elements through SetSelectedState, other rows
// through Select(false, false), which has triggerEvent off. After that, no row is current.
void CListUI::UnSelectAllItems() {
  for (CControlUI* c : m_items)
    if (auto* e = static_cast<CListContainerElementUI*>(c->GetInterface(L"ListContainerElement")))
      e->SetSelectedState(false);
    else if (IListItemUI* item = AsItem(c))
      item->Select(false, false);
  m_iCurSel = -1;
  Invalidate();
}

// Makes index the only selected row. Out-of-range indices and non-row controls return false with
// nothing changed; among the other rows, only container elements have their flags cleared.
bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  if (index < 0 || index >= GetCount()) return false;
  IListItemUI* target = AsItem(m_items[index]);
  if (!target) return false;
  // Single selection: every other row is unselected.
  for (int i = 0; i < GetCount(); ++i) {
    if (i == index) continue;
    auto* e = static_cast<CListContainerElementUI*>(m_items[i]->GetInterface(L"ListContainerElement"));
    if (e) e->SetSelectedState(false);
  }
  // The previous current row is kept so it can be reported as lParam of "itemselect"; it is -1
  // when nothing was current.
  const int old = m_iCurSel;
  m_iCurSel = index;
  if (auto* e = static_cast<CListContainerElementUI*>(m_items[index]->GetInterface(L"ListContainerElement")))
    e->SetSelectedState(true);
  // takeFocus moves keyboard focus to the row control itself, not to the list.
  if (takeFocus) m_items[index]->SetFocus();
  Invalidate();
  // wParam carries the new index and lParam the old one; nothing is sent when triggerEvent is
  // false or no manager is attached.
  if (triggerEvent && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, index, old);
  return true;
}

// Changes one row's flag and leaves the others alone. Selecting makes that row current;
// deselecting the current row leaves no current row (-1) even when other rows stay selected, so
// GetSelectedItems, not GetCurSel, reports a multiple selection. Only container elements are
// accepted.
bool CListUI::SelectMultiItem(int index, bool select, bool triggerEvent) {
  if (index < 0 || index >= GetCount()) return false;
  auto* e = static_cast<CListContainerElementUI*>(m_items[index]->GetInterface(L"ListContainerElement"));
  if (!e) return false;
  e->SetSelectedState(select);
  if (select) m_iCurSel = index;
  else if (m_iCurSel == index) m_iCurSel = -1;
  Invalidate();
  // Unlike SelectItem, lParam here is always -1 rather than the previous index.
  if (triggerEvent && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, index, -1);
  return true;
}

// Stores each row's position in m_items into the row, from `from` to the end. A negative `from` is
// clamped to 0.
void CListUI::Reindex(int from) {
  for (int i = std::max(0, from); i < GetCount(); ++i)
    if (IListItemUI* item = AsItem(m_items[i])) item->SetIndex(i);
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
  if (!control) return false;
  if (auto* header = static_cast<CListHeaderUI*>(control->GetInterface(L"ListHeader"))) {
    // A header in the skin replaces the list's own.
    if (header == m_pHeader) return false;
    // The old header is destroyed and the list takes ownership of the new one outside m_items.
    // Because the list's SetManager reaches it only through m_pHeader, it is given the manager
    // here if the list already has one.
    delete m_pHeader;
    m_pHeader = header;
    if (m_pManager) m_pManager->InitControls(m_pHeader, this);
    return true;
  }
  if (!CVerticalLayoutUI::AddAt(control, index)) return false;
  if (IListItemUI* item = AsItem(control)) item->SetOwner(this);
  // Selection at row 2: inserting at 1 moves it to 3, inserting at 5 leaves it at 2.
  if (m_iCurSel >= 0 && m_iCurSel >= index) ++m_iCurSel;  // the selected row moved down
  // Add on a list of 3 rows calls AddAt with index 3; the count is then 4, so renumbering starts
  // at row 3.
  Reindex(std::min(index, GetCount() - 1));  // rows before the new one keep their index
  return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
  // GetItemIndex gives -1 for a control that is not in the list, which makes this return false
  // without calling RemoveAt.
  int i = GetItemIndex(control);
  return i >= 0 && RemoveAt(i, doNotDestroy);
}

bool CListUI::RemoveAt(int index, bool doNotDestroy) {
  // A removed row may still be handling its own event (its "itemclick" handler removed it): it
  // no longer selects through this list.
  if (IListItemUI* item = AsItem(GetItemAt(index))) item->SetOwner(nullptr);
  if (!CVerticalLayoutUI::RemoveAt(index, doNotDestroy)) return false;
  // Rows 0..4 with selection 3: removing row 1 gives selection 2, removing row 3 gives -1. Every
  // row from the removed position onward is then renumbered.
  if (m_iCurSel == index) m_iCurSel = -1;
  else if (m_iCurSel > index) --m_iCurSel;
  Reindex(index);
  return true;
}

// Every row's owner is cleared before the base removes them, so a row still running its own
// handler stops routing selection to this list.
void CListUI::RemoveAll() {
  m_iCurSel = -1;
  for (CControlUI* c : m_items)
    if (IListItemUI* item = AsItem(c)) item->SetOwner(nullptr);
  CVerticalLayoutUI::RemoveAll();
}

bool CListUI::SetItemIndex(CControlUI* control, int index) {
  if (!CVerticalLayoutUI::SetItemIndex(control, index)) return false;
  // Moving a row shifts every row between its old and new positions, so all rows are renumbered.
  Reindex();
  return true;
}

void CListUI::SetPos(RECT rc, bool needInvalidate) {
  // The header, when shown, takes its fixed height at the top.
  if (m_pHeader->IsVisible() && m_pHeader->GetCount() > 0) {
    const int h = m_pHeader->GetFixedHeight();
    m_pHeader->SetPos(RECT{rc.left, rc.top, rc.right, rc.top + h}, false);
    CControlUI::SetPos(rc, needInvalidate);
    RECT body = rc;
    body.top += h;
    // The list's own bounds are set to the full rect first. The layout base then works on the body
    // below the header with m_rcItem temporarily set to that body; restoring m_rcItem keeps the
    // list's bounds covering the header. With rc.top 0 and a header height of 24, the header spans
    // 0..24 and the rows start at 24.
    const RECT saved = m_rcItem;
    m_rcItem = body;
    CVerticalLayoutUI::SetPos(body, false);
    m_rcItem = saved;
    return;
  }
  CVerticalLayoutUI::SetPos(rc, needInvalidate);
}

// Rows handle their own input and forward the rest to this method through their owner pointer.
void CListUI::DoEvent(TEventUI& event) { CVerticalLayoutUI::DoEvent(event); }

// The item* attributes fill the shared TListInfoUI that rows read while drawing, and unknown names
// fall through to the layout. For "header", any value other than "hidden" shows the header.
void CListUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"header")) m_pHeader->SetVisible(!Is(value, L"hidden"));
  else if (Is(name, L"multiselect")) SetMultiSelect(ParseBool(value));
  else if (Is(name, L"itemfont")) m_ListInfo.nFont = ParseInt(value);
  else if (Is(name, L"itemtextpadding")) m_ListInfo.rcTextPadding = ParseRect(value);
  else if (Is(name, L"itemtextcolor")) m_ListInfo.dwTextColor = ParseColor(value);
  else if (Is(name, L"itembkcolor")) m_ListInfo.dwBkColor = ParseColor(value);
  else if (Is(name, L"itemselectedtextcolor")) m_ListInfo.dwSelectedTextColor = ParseColor(value);
  else if (Is(name, L"itemselectedbkcolor")) m_ListInfo.dwSelectedBkColor = ParseColor(value);
  else if (Is(name, L"itemhottextcolor")) m_ListInfo.dwHotTextColor = ParseColor(value);
  else if (Is(name, L"itemhotbkcolor")) m_ListInfo.dwHotBkColor = ParseColor(value);
  else if (Is(name, L"itemdisabledtextcolor")) m_ListInfo.dwDisabledTextColor = ParseColor(value);
  else if (Is(name, L"itemshowhtml")) m_ListInfo.bShowHtml = ParseBool(value);
  else if (Is(name, L"itemalign")) {
    UINT& s = m_ListInfo.uTextStyle;
    // The horizontal alignment flags are cleared first so that only one remains. Any value other
    // than center or right leaves left alignment, since DT_LEFT is zero.
    s &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    if (Is(value, L"center")) s |= DT_CENTER;
    else if (Is(value, L"right")) s |= DT_RIGHT;
  } else CVerticalLayoutUI::SetAttribute(name, value);
}

void CListUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // The header is not among the children, so it receives the manager here, with the list as its
  // parent.
  m_pHeader->SetManager(manager, this, init);
  CVerticalLayoutUI::SetManager(manager, parent, init);
}

// ---- rows ----

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }
// The concrete class is answered as well as the row interface; CListUI uses it to set flags
// without notifying.
LPVOID CListContainerElementUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Is(name, L"ListContainerElement")) return static_cast<CListContainerElementUI*>(this);
  return CContainerUI::GetInterface(name);
}
// Asks for the Return key, which DoEvent turns into Activate.
UINT CListContainerElementUI::GetControlFlags() const { return UIFLAG_WANTRETURN; }
int CListContainerElementUI::GetIndex() const { return m_iIndex; }
void CListContainerElementUI::SetIndex(int index) { m_iIndex = index; }
IListOwnerUI* CListContainerElementUI::GetOwner() { return m_pOwner; }

// Keeps both the control and its IListOwnerUI view. A null owner, or one without that interface,
// leaves m_pOwner null, and Select then only flips the local flag.
void CListContainerElementUI::SetOwner(CControlUI* owner) {
  m_pOwnerControl = owner;
  m_pOwner = owner ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
}

void CListContainerElementUI::SetVisible(bool visible) {
  CContainerUI::SetVisible(visible);
  // Hiding a row drops its selected flag directly, with no notification.
  if (!IsVisible() && m_bSelected) m_bSelected = false;
}

void CListContainerElementUI::SetEnabled(bool enable) {
  CControlUI::SetEnabled(enable);
  // A disabled row loses its hot and other button states.
  if (!IsEnabled()) m_uButtonState = 0;
}

bool CListContainerElementUI::IsSelected() const { return m_bSelected; }

// A disabled row refuses. Without an owner, only the local flag changes and no event is sent. With
// an owner, addToSelection or a deselection goes to SelectMultiItem, which keeps the other rows,
// and a plain select goes to SelectItem, which clears them; both address the row by m_iIndex, so
// Reindex must have kept that index current.
bool CListContainerElementUI::Select(bool select, bool triggerEvent, bool addToSelection) {
  if (!IsEnabled()) return false;
  if (!m_pOwner) {
    m_bSelected = select;
    Invalidate();
    return true;
  }
  if (addToSelection || !select) return m_pOwner->SelectMultiItem(m_iIndex, select, triggerEvent);
  return m_pOwner->SelectItem(m_iIndex, false, triggerEvent);
}

// Rows of this kind never expand.
bool CListContainerElementUI::IsExpanded() const { return false; }
bool CListContainerElementUI::Expand(bool) { return false; }

bool CListContainerElementUI::Activate() {
  if (!CContainerUI::Activate()) return false;
  // "itemactivate" is sent only when the base Activate succeeds.
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  // When the row ignores the mouse, mouse events go to the owner list, or to the container base
  // when there is no owner, instead of being treated as row clicks.
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pOwner) m_pOwner->DoEvent(event);
    else CContainerUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) {
        Activate();
        Invalidate();
      }
      return;
    case UIEVENT_KEYDOWN:
      // Only Return activates; other keys break out and reach the owner list.
      if (IsEnabled() && event.chKey == VK_RETURN) {
        Activate();
        Invalidate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (IsEnabled()) {
        // Left and right presses both send "itemclick" before selecting. Select() with its
        // defaults makes this the only selected row and sends "itemselect". A click handler that
        // removes the row leaves it without an owner (see RemoveAt), so Select then only sets the
        // flag.
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
        Select();
        Invalidate();
      }
      return;
    // Button-up and move are consumed here, so they never reach the owner list.
    case UIEVENT_BUTTONUP:
      return;
    case UIEVENT_MOUSEMOVE:
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      if (m_uButtonState & UISTATE_HOT) {
        m_uButtonState &= ~UISTATE_HOT;
        Invalidate();
      }
      return;
    default:
      break;
  }
  // Any other event goes to the owner list, so the list itself handles it.
  if (m_pOwner) m_pOwner->DoEvent(event);
  else CContainerUI::DoEvent(event);
}

void CListContainerElementUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"selected")) {
    // Only a true value acts, and it selects without an event; with an owner already set, this
    // goes through SelectItem and clears the other rows.
    if (ParseBool(value)) Select(true, false);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

// A selected color wins over a hot one, and a disabled color overrides both. A zero color in any
// slot counts as unset, and a final zero draws nothing. A row without an owner draws no
// background.
void CListContainerElementUI::DrawItemBk(IRenderTarget& target, const RECT& item) {
  if (!m_pOwner) return;
  TListInfoUI* info = m_pOwner->GetListInfo();
  DWORD color = info->dwBkColor;
  if (m_bSelected && info->dwSelectedBkColor) color = info->dwSelectedBkColor;
  else if ((m_uButtonState & UISTATE_HOT) && info->dwHotBkColor) color = info->dwHotBkColor;
  if (!IsEnabled() && info->dwDisabledBkColor) color = info->dwDisabledBkColor;
  if (color) target.FillRect(item, color);
}

// Rows draw no text of their own; DoPaint leaves the content to the container's child controls.
void CListContainerElementUI::DrawItemText(IRenderTarget&, const RECT&) {}

void CListContainerElementUI::DoPaint(IRenderTarget& target, const RECT& paint) {
  RECT tmp;
  // A row outside the area being painted is skipped entirely.
  if (!IntersectRect(&tmp, &paint, &m_rcItem)) return;
  DrawItemBk(target, m_rcItem);
  CContainerUI::DoPaint(target, paint);
}

}  // namespace DuiLib
