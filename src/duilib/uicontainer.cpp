/*
 * Implements the base container and its vertical, horizontal, tab and tile layouts. CContainerUI
 * keeps an ordered vector of child pointers, destroys them on removal when auto-destroy is on,
 * passes visibility and manager changes down to them, and paints and hit-tests them in that order.
 * Layout runs through SetPos: a layout places the items at unscrolled positions, then
 * FinishScrollLayout works out the vertical range and shifts the items; if the bar appeared or
 * went, the layout runs once more with the new inner width. Scroll position, range, thumb drag and
 * hover state are shared by DoEvent, SetScrollPos, the bar geometry and DoPaint, and SetScrollPos
 * calls SetPos again so a new position takes effect.
 */
#include "duilib/uicontainer.h"

#include <algorithm>

#include "duilib/uimanager.h"

namespace DuiLib {

namespace {
// When lo exceeds hi the lower bound wins: Clamp(50, 30, 10) gives max(30, min(50, 10)) = 30.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  // The items go with the container, at once.
  m_bDelayedDestroy = false;
  // The items are swapped out first, so m_items is already empty while the children are being
  // deleted.
  std::vector<CControlUI*> items;
  items.swap(m_items);
  // With auto-destroy off the children are neither deleted nor reaped from the manager here.
  if (m_bAutoDestroy)
    for (CControlUI* c : items) delete c;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

// Names are compared without case. "IContainer" yields the IContainerUI base pointer, whose
// address can differ from this under multiple inheritance, so callers must cast the result to the
// type they asked for.
LPVOID CContainerUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
  if (StrCmpNoCase(name, L"Container") == 0) return static_cast<CContainerUI*>(this);
  return CControlUI::GetInterface(name);
}

// An index out of range yields nullptr rather than failing; RemoveAt and SetFloatPos rely on this.
CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[index];
}

// Linear search; gives the first match, or -1 when the control is not an item.
int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// index is the slot the control ends up in and must be below the current count: moving A to 2 in
// [A, B, C] erases it to give [B, C], then inserts at 2 to give [B, C, A].
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int from = GetItemIndex(control);
  if (from < 0 || index < 0 || index >= static_cast<int>(m_items.size())) return false;
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + index, control);
  NeedUpdate();
  return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, static_cast<int>(m_items.size())); }

// index may equal the count, which appends. Without a manager the child still gets this container
// as its parent through SetManager with a null manager.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > static_cast<int>(m_items.size())) return false;
  if (m_pManager) m_pManager->InitControls(control, this);
  else control->SetManager(nullptr, this, false);
  m_items.insert(m_items.begin() + index, control);
  // A new child takes the container's effective visibility, so adding to a hidden container gives
  // a hidden child.
  control->SetInternVisible(IsVisible());
  NeedUpdate();
  return true;
}

// The manager drops its references to the control first. With a manager and delayed destroy on,
// deletion is handed to the manager's cleanup list; otherwise the control is deleted at once.
void CContainerUI::DestroyItem(CControlUI* control) {
  if (m_pManager) m_pManager->ReapObjects(control);
  if (m_pManager && m_bDelayedDestroy) m_pManager->AddDelayedCleanup(control);
  else delete control;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
  int i = GetItemIndex(control);
  if (i < 0) return false;
  return RemoveAt(i, doNotDestroy);
}

bool CContainerUI::RemoveAt(int index, bool doNotDestroy) {
  CControlUI* control = GetItemAt(index);
  if (!control) return false;
  // The pointer leaves the vector before any destruction, so the container never holds a deleted
  // item.
  m_items.erase(m_items.begin() + index);
  // With doNotDestroy or auto-destroy off, the control is only reaped from the manager and the
  // caller takes it over.
  if (m_bAutoDestroy && !doNotDestroy) DestroyItem(control);
  else if (m_pManager) m_pManager->ReapObjects(control);
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  // The swap empties m_items before any item is destroyed or reaped.
  std::vector<CControlUI*> items;
  items.swap(m_items);
  if (m_bAutoDestroy)
    for (CControlUI* c : items) DestroyItem(c);
  else if (m_pManager)
    for (CControlUI* c : items) m_pManager->ReapObjects(c);
  NeedUpdate();
}

void CContainerUI::DoEvent(TEventUI& event) {
  // Only a container with vertical scrolling enabled intercepts events; all others go straight to
  // the base handler.
  if (m_bVScroll) {
    switch (event.Type) {
      case UIEVENT_SCROLLWHEEL: {
        // wParam carries the signed wheel delta; going through intptr_t keeps its sign.
        const int delta = static_cast<int>(static_cast<std::intptr_t>(event.wParam));
        const bool up = delta > 0;
        // A container at its end lets the wheel go on to the one around it.
        if (m_nScrollRange > 0 && (up ? m_nScrollY > 0 : m_nScrollY < m_nScrollRange)) {
          // One line step per 120 units, at least one: a delta of -240 gives two LineDown calls,
          // 80 px in all.
          const int notches = std::max(1, std::abs(delta) / 120);
          for (int i = 0; i < notches; ++i) up ? LineUp() : LineDown();
          return;
        }
        // At the end of its range the wheel falls through to the base handler.
        break;
      }
      case UIEVENT_BUTTONDOWN:
      case UIEVENT_DBLCLICK:
        // A press on the bar either starts a thumb drag, remembering where the mouse and the
        // scroll position were, or pages towards the click. The return keeps the press from the
        // base handler.
        if (event.pSender == this && m_bVBarShown && PtInRect(&m_rcItem, event.ptMouse)) {
          const RECT bar = ScrollBarRect();
          if (PtInRect(&bar, event.ptMouse)) {
            const RECT thumb = ScrollThumbRect();
            if (PtInRect(&thumb, event.ptMouse)) {
              m_bThumbDrag = true;
              m_nDragFromY = event.ptMouse.y;
              m_nDragFromScroll = m_nScrollY;
            } else if (event.ptMouse.y < thumb.top) {
              PageUp();
            } else {
              PageDown();
            }
            return;
          }
        }
        break;
      case UIEVENT_MOUSEMOVE:
        if (m_bThumbDrag) {
          const RECT bar = ScrollBarRect(), thumb = ScrollThumbRect();
          const int track = (bar.bottom - bar.top) - (thumb.bottom - thumb.top);
          if (track > 0) {
            // Mouse travel is scaled from the free track to the scroll range, always measured from
            // the drag start: with track 150 and range 300, 30 px of travel gives 60 px of scroll.
            // The 64-bit product avoids overflow.
            const long long moved = static_cast<long long>(event.ptMouse.y - m_nDragFromY) * m_nScrollRange / track;
            SetScrollPos(SIZE{0, static_cast<LONG>(m_nDragFromScroll + moved)});
          }
          // Moves are consumed for as long as a drag lasts, even when the track has no free
          // length.
          return;
        }
        if (event.pSender == this) {
          const RECT thumb = ScrollThumbRect();
          // The thumb is repainted only when its hover state changes.
          const bool hot = m_bVBarShown && PtInRect(&thumb, event.ptMouse);
          if (hot != m_bThumbHot) {
            m_bThumbHot = hot;
            Invalidate();
          }
        }
        break;
      case UIEVENT_BUTTONUP:
        // Releasing ends the drag and the release is consumed.
        if (m_bThumbDrag) {
          m_bThumbDrag = false;
          return;
        }
        break;
      case UIEVENT_MOUSELEAVE:
        if (event.pSender == this && m_bThumbHot) {
          m_bThumbHot = false;
          Invalidate();
        }
        break;
      default:
        break;
    }
    // Mouse events on the bar itself stop here; the rest go on as for any control.
    if (event.pSender == this && (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_BUTTONUP ||
                                  event.Type == UIEVENT_MOUSEMOVE || event.Type == UIEVENT_DBLCLICK)) {
      // Other mouse events from this container that land on the visible bar are swallowed here, so
      // they never reach the base handler.
      const RECT bar = ScrollBarRect();
      if (m_bVBarShown && PtInRect(&bar, event.ptMouse)) return;
    }
  }
  CControlUI::DoEvent(event);
}

// Only vertical scrolling exists; cx is always 0.
SIZE CContainerUI::GetScrollPos() const { return SIZE{0, m_nScrollY}; }
SIZE CContainerUI::GetScrollRange() const { return SIZE{0, m_nScrollRange}; }

void CContainerUI::SetScrollPos(SIZE pos) {
  // The position is held within [0, range]: with range 300, cy -40 gives 0 and cy 500 gives 300.
  // An unchanged result does nothing.
  const int y = std::clamp<int>(pos.cy, 0, std::max(0, m_nScrollRange));
  if (y == m_nScrollY) return;
  m_nScrollY = y;
  // Laid out again at the new position (the items' places, then the move).
  SetPos(m_rcItem, false);
  Invalidate();
}

namespace {
// The pixel step for one line, also the overlap kept between pages.
constexpr int kLineStep = 40;
}
void CContainerUI::LineUp() { SetScrollPos(SIZE{0, m_nScrollY - kLineStep}); }
void CContainerUI::LineDown() { SetScrollPos(SIZE{0, m_nScrollY + kLineStep}); }
void CContainerUI::PageUp() {
  // A page is the container height less one line, at least one line: a 300 px container pages by
  // 260 px.
  SetScrollPos(SIZE{0, m_nScrollY - std::max(kLineStep, static_cast<int>(m_rcItem.bottom - m_rcItem.top) - kLineStep)});
}
void CContainerUI::PageDown() {
  SetScrollPos(SIZE{0, m_nScrollY + std::max(kLineStep, static_cast<int>(m_rcItem.bottom - m_rcItem.top) - kLineStep)});
}
void CContainerUI::HomeUp() { SetScrollPos(SIZE{0, 0}); }
// Scrolls to the end of the range.
void CContainerUI::EndDown() { SetScrollPos(SIZE{0, m_nScrollRange}); }

RECT CContainerUI::ScrollBarRect() const {
  // The bar is kScrollBarWidth wide at the right edge, over the container's full height.
  return RECT{m_rcItem.right - kScrollBarWidth, m_rcItem.top, m_rcItem.right, m_rcItem.bottom};
}

// The thumb is track squared over content, held between 20 px and the track: track 200 and range
// 300 give content 500 and a 80 px thumb, whose top at scroll 150 lies (200 - 80) * 150 / 300 = 60
// px down. With no range the whole bar comes back.
RECT CContainerUI::ScrollThumbRect() const {
  RECT bar = ScrollBarRect();
  const int track = bar.bottom - bar.top;
  const int content = track + m_nScrollRange;
  if (content <= 0 || m_nScrollRange <= 0) return bar;
  const int thumb = std::clamp(static_cast<int>(static_cast<long long>(track) * track / content), 20, std::max(20, track));
  const int top = bar.top + static_cast<int>(static_cast<long long>(track - thumb) * m_nScrollY / m_nScrollRange);
  return RECT{bar.left + 1, top, bar.right - 1, top + thumb};
}

bool CContainerUI::FinishScrollLayout() {
  // Without vertical scrolling the state is reset, and true is reported when a bar was shown, so
  // the caller lays out again with the full width.
  if (!m_bVScroll) {
    m_nScrollY = 0;
    m_nScrollRange = 0;
    const bool changed = m_bVBarShown;
    m_bVBarShown = false;
    return changed;
  }
  // How far the content reaches, from where the first layout put the items.
  int bottom = m_rcItem.top;
  bool any = false;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    // The content's bottom counts each flowing item's bottom padding; floating and hidden items
    // are left out.
    bottom = std::max<int>(bottom, c->GetPos().bottom + c->GetPadding().bottom);
    any = true;
  }
  // The bottom inset is added only when at least one item counts.
  if (any) bottom += m_rcInset.bottom;
  // Items reaching 900 in a container ending at 600 give a range of 300.
  m_nScrollRange = std::max(0, bottom - static_cast<int>(m_rcItem.bottom));
  const bool bar = m_nScrollRange > 0;
  // When the bar appears or goes, the items are not shifted here; the caller's second layout, with
  // the changed InsetRect width, and the second call do that.
  if (bar != m_bVBarShown) {
    m_bVBarShown = bar;
    return true;
  }
  // The position is clamped again because the content may have shrunk since it was set.
  m_nScrollY = std::clamp(m_nScrollY, 0, m_nScrollRange);
  if (m_nScrollY > 0) {
    for (CControlUI* c : m_items) {
      if (!c->IsVisible() || c->IsFloat()) continue;
      RECT rc = c->GetPos();
      // Each flowing item moves up by the scroll position; SetPos also lays out that item's own
      // children at the new place.
      OffsetRect(&rc, 0, -m_nScrollY);
      c->SetPos(rc, false);
    }
  }
  return false;
}

void CContainerUI::SetVisible(bool visible) {
  // Nothing is done when the flag is unchanged.
  if (m_bVisible == visible) return;
  CControlUI::SetVisible(visible);
  // Children get this container's IsVisible() after the change, not the raw flag.
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  // Inherited visibility is passed down the same way, so it reaches the whole subtree.
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

// Only this control changes; whether children get the mouse is governed by m_bMouseChildEnabled.
void CContainerUI::SetMouseEnabled(bool enable) { CControlUI::SetMouseEnabled(enable); }

RECT CContainerUI::GetInset() const { return m_rcInset; }
void CContainerUI::SetInset(RECT rc) {
  m_rcInset = rc;
  NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return m_iChildPadding; }
void CContainerUI::SetChildPadding(int padding) {
  // Negative padding is taken as 0.
  m_iChildPadding = std::max(0, padding);
  NeedUpdate();
}
int CContainerUI::GetChildVPadding() const { return m_iChildVPadding; }
void CContainerUI::SetChildVPadding(int padding) {
  m_iChildVPadding = std::max(0, padding);
  NeedUpdate();
}
bool CContainerUI::IsAutoDestroy() const { return m_bAutoDestroy; }
void CContainerUI::SetAutoDestroy(bool autoDestroy) { m_bAutoDestroy = autoDestroy; }
bool CContainerUI::IsDelayedDestroy() const { return m_bDelayedDestroy; }
void CContainerUI::SetDelayedDestroy(bool delayed) { m_bDelayedDestroy = delayed; }
bool CContainerUI::IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
void CContainerUI::SetMouseChildEnabled(bool enable) { m_bMouseChildEnabled = enable; }
// No relayout is requested; the flags take effect at the next SetPos.
void CContainerUI::EnableScrollBar(bool enableVertical, bool enableHorizontal) {
  m_bVScroll = enableVertical;
  m_bHScroll = enableHorizontal;
}

// Depth first: each item is tested before its own children, and an item is searched into when it
// answers the "Container" interface.
CControlUI* CContainerUI::FindSubControl(LPCTSTR name) {
  for (CControlUI* c : m_items) {
    if (c->GetName() == name) return c;
    if (auto* sub = static_cast<CContainerUI*>(c->GetInterface(L"Container")))
      if (CControlUI* found = sub->FindSubControl(name)) return found;
  }
  return nullptr;
}

// The inset and, while the bar shows, its width come off the right side. The rectangle collapses
// rather than inverting: 10 px wide with insets of 8 and 8 gives right equal to left.
RECT CContainerUI::InsetRect() const {
  RECT rc = m_rcItem;
  rc.left += m_rcInset.left;
  rc.top += m_rcInset.top;
  rc.right -= m_rcInset.right;
  rc.bottom -= m_rcInset.bottom;
  if (m_bVBarShown) rc.right -= kScrollBarWidth;
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// The item is placed at its fixed x and y from the container's top-left, with its fixed width and
// height; the scroll shift does not move it.
void CContainerUI::SetFloatPos(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c) return;
  SIZE xy = c->GetFixedXY();
  SIZE sz{c->GetFixedWidth(), c->GetFixedHeight()};
  RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + sz.cx, m_rcItem.top + xy.cy + sz.cy};
  c->SetPos(rc, false);
}

// Every visible flowing item fills the inner rectangle less its padding. This base layout has no
// scroll pass.
void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  const RECT inner = InsetRect();
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT p = c->GetPadding();
    c->SetPos(RECT{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom}, false);
  }
}

void CContainerUI::DoPaint(IRenderTarget& target, const RECT& paint) {
  RECT tmp;
  // tmp, the part of the paint region inside this container, is what the children are asked to
  // paint.
  if (!IntersectRect(&tmp, &paint, &m_rcItem)) return;
  CControlUI::DoPaint(target, paint);
  // Children are clipped to the container and painted in vector order, so later items cover
  // earlier ones.
  target.PushClip(m_rcItem);
  for (CControlUI* c : m_items) {
    RECT hit;
    if (c->IsVisible() && IntersectRect(&hit, &tmp, &c->GetPos())) c->DoPaint(target, tmp);
  }
  target.PopClip();
  // The bar is drawn after the clip is removed, over the children at the right edge.
  if (m_bVBarShown) {
    RECT thumb = ScrollThumbRect();
    target.FillRect(ScrollBarRect(), 0x10000000);
    target.FillRect(RECT{thumb.left + 1, thumb.top + 2, thumb.right - 1, thumb.bottom - 2},
                    (m_bThumbHot || m_bThumbDrag) ? 0xFF9AA3AB : 0xFFC4CBD1);
  }
}

void CContainerUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // Names are matched without case; unknown names go to the base control. "vscrollbar" and
  // "hscrollbar" each keep the other axis's current flag.
  auto is = [name](LPCTSTR n) { return StrCmpNoCase(name, n) == 0; };
  if (is(L"inset")) SetInset(ParseRect(value));
  else if (is(L"mousechild")) SetMouseChildEnabled(ParseBool(value));
  else if (is(L"childpadding")) SetChildPadding(ParseInt(value));
  else if (is(L"childvpadding")) SetChildVPadding(ParseInt(value));
  else if (is(L"vscrollbar")) EnableScrollBar(ParseBool(value), m_bHScroll);
  else if (is(L"hscrollbar")) EnableScrollBar(m_bVScroll, ParseBool(value));
  else CControlUI::SetAttribute(name, value);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // The children are updated first, each with this container as its parent.
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  // Under a hit test, data is the POINT being tested.
  if ((flags & UIFIND_HITTEST) && !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))) return nullptr;
  if ((flags & UIFIND_HITTEST) && !m_bMouseEnabled) return nullptr;
  if (flags & UIFIND_ME_FIRST) {
    // With UIFIND_ME_FIRST this container is offered first, and if it is refused only the children
    // may match.
    if (CControlUI* me = proc(this, data)) return me;
  }
  if ((flags & UIFIND_HITTEST) && m_bVBarShown) {
    const RECT bar = ScrollBarRect();
    // A point on the shown bar belongs to the container itself, so bar clicks reach its DoEvent
    // and not the item beneath.
    if (PtInRect(&bar, *static_cast<const POINT*>(data))) return proc(this, data);
  }
  // With mouse-child off, a hit test never descends into the items.
  if (!(flags & UIFIND_HITTEST) || m_bMouseChildEnabled) {
    if (flags & UIFIND_HITTEST) {
      // The item painted last is on top.
      for (int i = GetCount() - 1; i >= 0; --i)
        if (CControlUI* found = m_items[i]->FindControl(proc, data, flags)) return found;
    } else {
      // Searches that are not hit tests go in vector order.
      for (CControlUI* c : m_items)
        if (CControlUI* found = c->FindControl(proc, data, flags)) return found;
    }
  }
  if (flags & UIFIND_ME_FIRST) return nullptr;
  // No child matched, so this container is offered last.
  return proc(this, data);
}

// ---- vertical ----

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }
// The cases below return this for their own name and defer everything else to CContainerUI.
LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"VerticalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

namespace {
// Lays out items along one axis; vertical when vertical is true.
void LayoutLinear(CContainerUI& box, const std::vector<CControlUI*>& items, RECT inner, int childPadding,
                  bool vertical) {
  // The main axis is the direction of flow, the cross axis the other one.
  const int availMain = vertical ? inner.bottom - inner.top : inner.right - inner.left;
  const int availCross = vertical ? inner.right - inner.left : inner.bottom - inner.top;
  std::vector<CControlUI*> flow;
  for (CControlUI* c : items)
    if (c->IsVisible() && !c->IsFloat()) flow.push_back(c);
  if (flow.empty()) return;
  // First pass: fixed main sizes.
  std::vector<int> main(flow.size(), 0);
  std::vector<bool> stretch(flow.size(), false);
  // used starts with the gaps between items: three items and a padding of 10 give 20.
  int used = childPadding * static_cast<int>(flow.size() - 1);
  int stretchCount = 0;
  for (size_t i = 0; i < flow.size(); ++i) {
    CControlUI* c = flow[i];
    RECT p = c->GetPadding();
    SIZE est = c->EstimateSize(SIZE{inner.right - inner.left, inner.bottom - inner.top});
    int fixed = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    // A fixed size of 0 falls back to the estimate; a result still not positive makes the item
    // stretch.
    if (fixed == 0) fixed = vertical ? est.cy : est.cx;
    used += vertical ? p.top + p.bottom : p.left + p.right;
    if (fixed > 0) {
      const int lo = vertical ? c->GetMinHeight() : c->GetMinWidth();
      const int hi = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
      main[i] = Clamp(fixed, lo, hi);
      used += main[i];
    } else {
      stretch[i] = true;
      ++stretchCount;
    }
  }
  // Second pass: share what is left among the stretching items.
  if (stretchCount > 0) {
    // With 231 px left for two stretching items, each gets 115 and the last takes 231 - 115 = 116.
    const int left = std::max(0, availMain - used);
    const int each = left / stretchCount;
    int given = 0, seen = 0;
    for (size_t i = 0; i < flow.size(); ++i) {
      if (!stretch[i]) continue;
      ++seen;
      // The last stretching item gets whatever earlier ones did not take after their clamps, so
      // the excess or shortfall left by a clamped item lands on it, then it is clamped too.
      int share = seen == stretchCount ? left - given : each;
      CControlUI* c = flow[i];
      const int lo = vertical ? c->GetMinHeight() : c->GetMinWidth();
      const int hi = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
      main[i] = Clamp(share, lo, hi);
      given += main[i];
    }
  }
  // Third pass: place.
  int pos = vertical ? inner.top : inner.left;
  for (size_t i = 0; i < flow.size(); ++i) {
    CControlUI* c = flow[i];
    RECT p = c->GetPadding();
    int cross = vertical ? c->GetFixedWidth() : c->GetFixedHeight();
    if (cross == 0) {
      cross = availCross - (vertical ? p.left + p.right : p.top + p.bottom);
      const int lo = vertical ? c->GetMinWidth() : c->GetMinHeight();
      const int hi = vertical ? c->GetMaxWidth() : c->GetMaxHeight();
      cross = Clamp(cross, lo, hi);
    }
    // A negative cross size, from large padding or clamps, is taken as 0.
    cross = std::max(0, cross);
    RECT rc;
    if (vertical) {
      rc.top = pos + p.top;
      rc.bottom = rc.top + main[i];
      rc.left = inner.left + p.left;
      rc.right = rc.left + cross;
      // The next item starts after this one's trailing padding and the child padding.
      pos = rc.bottom + p.bottom + childPadding;
    } else {
      rc.left = pos + p.left;
      rc.right = rc.left + main[i];
      rc.top = inner.top + p.top;
      rc.bottom = rc.top + cross;
      pos = rc.right + p.right + childPadding;
    }
    // Items may run past the inner rectangle; the scroll pass measures how far.
    c->SetPos(rc, false);
  }
  (void)box;
}
}  // namespace

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // Items are laid out unscrolled first; if the bar appears or goes they are laid out again with
  // the new inner width and the scroll pass repeats.
  LayoutLinear(*this, m_items, InsetRect(), m_iChildPadding, true);
  if (FinishScrollLayout()) {
    LayoutLinear(*this, m_items, InsetRect(), m_iChildPadding, true);
    FinishScrollLayout();
  }
  // Floating items are placed last, unaffected by the scroll shift.
  for (int i = 0; i < GetCount(); ++i)
    if (m_items[i]->IsVisible() && m_items[i]->IsFloat()) SetFloatPos(i);
}

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }
LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"HorizontalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // No scroll pass here; items may run past the right edge.
  LayoutLinear(*this, m_items, InsetRect(), m_iChildPadding, false);
  for (int i = 0; i < GetCount(); ++i)
    if (m_items[i]->IsVisible() && m_items[i]->IsFloat()) SetFloatPos(i);
}

// ---- tab ----

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }
LPVOID CTabLayoutUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"TabLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// The selection follows its item: with item 1 selected of 3, inserting at 0 moves it to 2. The
// first item added selects 0 when none was selected.
bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  const int before = GetCount();
  if (!CContainerUI::AddAt(control, index)) return false;
  if (m_iCurSel < 0) m_iCurSel = 0;
  else if (index <= m_iCurSel && m_iCurSel < before) ++m_iCurSel;
  // Only the new item's visibility is set; the others are left as they were.
  control->SetVisible(GetItemIndex(control) == m_iCurSel);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
  // m_iCurSel is cleared first so SelectItem(0) does not return early; it runs with no
  // notification.
  if (m_iCurSel == index) {
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0, false);
  } else if (m_iCurSel > index) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

bool CTabLayoutUI::SelectItem(int index, bool triggerEvent) {
  // Selecting the current item succeeds without changing anything or notifying.
  if (index < 0 || index >= GetCount()) return false;
  if (index == m_iCurSel) return true;
  const int old = m_iCurSel;
  m_iCurSel = index;
  // Exactly one item ends up visible.
  for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == index);
  // The parent is asked to update, not just this container.
  NeedParentUpdate();
  if (m_pManager && triggerEvent) m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, index, old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool triggerEvent) {
  return SelectItem(GetItemIndex(control), triggerEvent);
}

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  const RECT inner = InsetRect();
  // Hidden items are laid out as well, so switching tabs shows an item already in place.
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT p = c->GetPadding();
    RECT r{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom};
    c->SetPos(r, false);
  }
}

void CTabLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (StrCmpNoCase(name, L"selectedid") == 0) {
    int i = ParseInt(value);
    // An in-range index selects without notifying; any other value is kept as is, and later AddAt
    // calls show an item only when its index equals it.
    if (i >= 0 && i < GetCount()) SelectItem(i, false);
    else m_iCurSel = i;
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

// ---- tile ----

LPCTSTR CTileLayoutUI::GetClass() const { return L"TileLayoutUI"; }
LPVOID CTileLayoutUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"TileLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}
SIZE CTileLayoutUI::GetItemSize() const { return m_szItem; }
void CTileLayoutUI::SetItemSize(SIZE size) {
  m_szItem = size;
  NeedUpdate();
}
int CTileLayoutUI::GetColumns() const { return m_nColumns; }
void CTileLayoutUI::SetColumns(int columns) {
  // Negative counts are ignored; 0 means as many columns as fit.
  if (columns < 0) return;
  m_nColumns = columns;
  NeedUpdate();
}

void CTileLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // Tiles are placed unscrolled, then the same two-pass scroll handling as the vertical layout.
  LayoutTiles();
  if (FinishScrollLayout()) {
    LayoutTiles();
    FinishScrollLayout();
  }
}

void CTileLayoutUI::LayoutTiles() {
  const RECT inner = InsetRect();
  const int width = inner.right - inner.left;
  int columns = m_nColumns;
  SIZE cell = m_szItem;
  if (columns <= 0) {
    // Width 500, cell 100 and padding 10 give (500 + 10) / (100 + 10) = 4 columns; without a cell
    // width a single column is used.
    columns = cell.cx > 0 ? std::max(1, (width + m_iChildPadding) / (cell.cx + m_iChildPadding)) : 1;
  }
  // With no cell width the width is split: 4 columns, width 500 and padding 10 give (500 - 30) / 4
  // = 117.
  if (cell.cx <= 0) cell.cx = std::max(0, (width - (columns - 1) * m_iChildPadding) / columns);
  int n = 0;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const int col = n % columns, row = n / columns;
    ++n;
    SIZE h = cell;
    // With no cell height, each item's height comes from its fixed height, else its estimate.
    if (h.cy <= 0) h.cy = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : c->EstimateSize(cell).cy;
    const int x = inner.left + col * (cell.cx + m_iChildPadding);
    const int y = inner.top + row * (h.cy + m_iChildVPadding);
    RECT p = c->GetPadding();
    // A fixed width or height is kept from the cell's corner plus padding; otherwise the item
    // fills the cell less its padding.
    int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : cell.cx - p.left - p.right;
    int hh = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : h.cy - p.top - p.bottom;
    c->SetPos(RECT{x + p.left, y + p.top, x + p.left + w, y + p.top + hh}, false);
  }
}

void CTileLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // Names are matched without case; anything else goes to CContainerUI.
  if (StrCmpNoCase(name, L"itemsize") == 0) SetItemSize(ParseSize(value));
  else if (StrCmpNoCase(name, L"columns") == 0) SetColumns(ParseInt(value));
  else CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
