/*
 * Implements the base control and the parsers that turn skin attribute strings into colours,
 * rectangles, sizes, booleans and integers. SetAttribute and ApplyAttributeList send each named
 * attribute to a setter. Most setters store the value and then either call Invalidate, which asks
 * the paint manager to repaint m_rcItem, or NeedParentUpdate, which marks the parent (or the
 * control itself when it has no parent) and the manager for a new layout. Layout later places the
 * control through SetPos, which clears the update flag, and DoPaint draws in a fixed layer order.
 * Input enters through Event, where OnEvent handlers can stop it before DoEvent, and DoEvent hands
 * unhandled types up the parent chain.
 */
#include "duilib/uicontrol.h"

#include <algorithm>
#include <cwchar>

#include "duilib/uimanager.h"

namespace DuiLib {

// Handlers run in the order they were added, and the first one that returns false ends the loop
// and becomes the result. With no handlers, or when all return true, the result is true. Empty
// std::function entries are skipped. A handler added during the call runs only from the next call
// on.
bool CEventSource::operator()(void* param) {
  // Handlers may add handlers; iterate over a copy.
  auto copy = m_delegates;
  for (auto& d : copy)
    if (d && !d(param)) return false;
  return true;
}

// Skips any leading spaces and '#' characters and an optional 0x/0X prefix, then reads
// hexadecimal, so "#FF0000FF", "0xFF0000FF" and " FF0000FF" give the same value. Null gives 0.
// wcstoul stops at the first character that is not a hex digit and gives 0 when none is read.
DWORD ParseColor(LPCTSTR value) {
  if (!value) return 0;
  while (*value == L' ' || *value == L'#') ++value;
  if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X')) value += 2;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 16));
}

// Reads up to four comma-separated decimal integers into left, top, right and bottom. Parsing
// stops at the first number not followed by a comma, so "1,2,3,4" fills all four, while "5,6" sets
// only left and top and leaves the other two untouched.
RECT ParseRect(LPCTSTR value) {
  RECT rc;
  if (!value) return rc;
  wchar_t* end = nullptr;
  rc.left = std::wcstol(value, &end, 10);
  if (end && *end == L',') rc.top = std::wcstol(end + 1, &end, 10);
  if (end && *end == L',') rc.right = std::wcstol(end + 1, &end, 10);
  if (end && *end == L',') rc.bottom = std::wcstol(end + 1, &end, 10);
  return rc;
}

// Uses the same scheme with two values: "10,20" gives cx 10 and cy 20, and text without a comma
// sets cx only.
SIZE ParseSize(LPCTSTR value) {
  SIZE sz;
  if (!value) return sz;
  wchar_t* end = nullptr;
  sz.cx = std::wcstol(value, &end, 10);
  if (end && *end == L',') sz.cy = std::wcstol(end + 1, &end, 10);
  return sz;
}

// True only for "true" matched through StrCmpNoCase, or exactly "1". Null, "yes" and " 1" all give
// false.
bool ParseBool(LPCTSTR value) { return value && (StrCmpNoCase(value, L"true") == 0 || std::wcscmp(value, L"1") == 0); }

// Reads decimal with an optional sign. Null or text without digits gives 0.
int ParseInt(LPCTSTR value) { return value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : 0; }

CControlUI::CControlUI() = default;

// OnDestroy handlers run first, while the object is still whole. The control is then handed to the
// manager's ReapObjects, but only when it is attached to one.
CControlUI::~CControlUI() {
  OnDestroy(this);
  if (m_pManager) m_pManager->ReapObjects(this);
}

CDuiString CControlUI::GetName() const { return m_sName; }
void CControlUI::SetName(LPCTSTR name) { m_sName = name; }
LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

// Answers only "Control", compared through StrCmpNoCase. Derived controls can answer more names by
// overriding.
LPVOID CControlUI::GetInterface(LPCTSTR name) {
  if (StrCmpNoCase(name, L"Control") == 0) return this;
  return nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }

// The base control only reports whether it can be activated: it must be visible (both visibility
// flags) and enabled.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

CPaintManagerUI* CControlUI::GetManager() const { return m_pManager; }

// Init runs only when init is true and a parent is given. Attaching a root control with a null
// parent stores the pointers without calling DoInit or OnInit.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  m_pManager = manager;
  m_pParent = parent;
  if (init && m_pParent) Init();
}

CControlUI* CControlUI::GetParent() const { return m_pParent; }

CDuiString CControlUI::GetText() const { return m_sText; }

// Returns before any relayout when the text is unchanged. If either fixed dimension is 0, the size
// may depend on the text, so the parent is asked to lay out again. When both are fixed, for
// example 80x24, a repaint is enough.
void CControlUI::SetText(LPCTSTR text) {
  CDuiString t(text);
  if (t == m_sText) return;
  m_sText = t;
  if (m_cxyFixed.cx == 0 || m_cxyFixed.cy == 0) NeedParentUpdate();
  else Invalidate();
}

CDuiString CControlUI::GetToolTip() const { return m_sToolTip; }
void CControlUI::SetToolTip(LPCTSTR text) { m_sToolTip = text; }
CDuiString CControlUI::GetUserData() { return m_sUserData; }
void CControlUI::SetUserData(LPCTSTR text) { m_sUserData = text; }
UINT_PTR CControlUI::GetTag() const { return m_pTag; }
void CControlUI::SetTag(UINT_PTR tag) { m_pTag = tag; }

void CControlUI::SetBkColor(DWORD color) {
  m_dwBackColor = color;
  Invalidate();
}
void CControlUI::SetBorderColor(DWORD color) {
  m_dwBorderColor = color;
  Invalidate();
}
void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = size;
  Invalidate();
}
void CControlUI::SetBorderRound(SIZE cxy) {
  m_cxyBorderRound = cxy;
  Invalidate();
}
void CControlUI::SetBkImage(LPCTSTR image) {
  m_sBkImage = image;
  Invalidate();
}
void CControlUI::SetForeImage(LPCTSTR image) {
  m_sForeImage = image;
  Invalidate();
}

const RECT& CControlUI::GetPos() const { return m_rcItem; }

// Negative extents are clamped to empty: right 10 with left 20 becomes right 20, giving width 0.
// Storing a position clears m_bUpdateNeeded, so once its parent has placed it the control counts
// as laid out.
void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  m_rcItem = rc;
  m_bUpdateNeeded = false;
  if (needInvalidate) Invalidate();
}

int CControlUI::GetWidth() const { return m_rcItem.right - m_rcItem.left; }
int CControlUI::GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
int CControlUI::GetX() const { return m_rcItem.left; }
int CControlUI::GetY() const { return m_rcItem.top; }
RECT CControlUI::GetPadding() const { return m_rcPadding; }
void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}
SIZE CControlUI::GetFixedXY() const { return m_cXY; }
void CControlUI::SetFixedXY(SIZE xy) {
  m_cXY = xy;
  NeedParentUpdate();
}
int CControlUI::GetFixedWidth() const { return m_cxyFixed.cx; }
// A negative width is ignored, not clamped, so the previous value stays. Width 0 makes SetText
// treat the width as not fixed.
void CControlUI::SetFixedWidth(int cx) {
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return m_cxyFixed.cy; }
void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return m_cxyMin.cx; }
void CControlUI::SetMinWidth(int cx) {
  if (cx < 0) return;
  m_cxyMin.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return m_cxyMax.cx; }
void CControlUI::SetMaxWidth(int cx) {
  if (cx < 0) return;
  m_cxyMax.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return m_cxyMin.cy; }
void CControlUI::SetMinHeight(int cy) {
  if (cy < 0) return;
  m_cxyMin.cy = cy;
  NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return m_cxyMax.cy; }
void CControlUI::SetMaxHeight(int cy) {
  if (cy < 0) return;
  m_cxyMax.cy = cy;
  NeedParentUpdate();
}
bool CControlUI::IsFloat() const { return m_bFloat; }
void CControlUI::SetFloat(bool floating) {
  m_bFloat = floating;
  NeedParentUpdate();
}

bool CControlUI::IsVisible() const { return m_bVisible && m_bInternVisible; }

// Returns early when the flag is unchanged. A focused control that is being hidden gives up focus
// through the manager. Relayout is requested only when the combined visibility changes, so hiding
// a control whose m_bInternVisible is already false requests nothing.
void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  const bool was = IsVisible();
  m_bVisible = visible;
  if (m_bFocused && !visible && m_pManager) m_pManager->SetFocus(nullptr);
  if (IsVisible() != was) NeedParentUpdate();
}

// Unlike SetVisible, this neither checks for a change nor requests layout. It only drops focus
// when hiding a focused control.
void CControlUI::SetInternVisible(bool visible) {
  m_bInternVisible = visible;
  if (!visible && m_bFocused && m_pManager) m_pManager->SetFocus(nullptr);
}

bool CControlUI::IsEnabled() const { return m_bEnabled; }

void CControlUI::SetEnabled(bool enable) {
  if (m_bEnabled == enable) return;
  m_bEnabled = enable;
  Invalidate();
}

bool CControlUI::IsMouseEnabled() const { return m_bMouseEnabled; }
void CControlUI::SetMouseEnabled(bool enable) { m_bMouseEnabled = enable; }
bool CControlUI::IsFocused() const { return m_bFocused; }

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

// The flags filter this control before proc is called. With UIFIND_HITTEST, data must point to a
// POINT, and a control that is mouse-disabled or does not contain the point is skipped. proc's
// result, null or a control, is returned; the base control has no children to search.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST) &&
      (!m_bMouseEnabled || !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))))
    return nullptr;
  return proc(this, data);
}

// Only visible, attached controls send repaint requests, and each request covers m_rcItem as last
// set by SetPos.
void CControlUI::Invalidate() {
  if (m_pManager && IsVisible()) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
  m_bUpdateNeeded = true;
  if (m_pManager) m_pManager->NeedUpdate();
}

// A change of size or placement can move siblings, so the parent's layout is marked. A control
// without a parent marks itself. The manager is told in both cases, and twice when there is no
// parent.
void CControlUI::NeedParentUpdate() {
  if (m_pParent) m_pParent->NeedUpdate();
  else NeedUpdate();
  if (m_pManager) m_pManager->NeedUpdate();
}

// DoInit, the override point, runs before the OnInit handlers, so handlers see a control that is
// already set up.
void CControlUI::Init() {
  DoInit();
  OnInit(this);
}

void CControlUI::DoInit() {}

// OnEvent works as a filter: the event reaches DoEvent unless a handler returns false. An empty
// source returns true, so with no handlers the event always passes.
void CControlUI::Event(TEventUI& event) {
  if (OnEvent(&event)) DoEvent(event);
}

// A focus change only records the flag and repaints. A timer becomes a DUI_MSGTYPE_TIMER
// notification carrying the event's wParam and lParam. Set-cursor and hover-type events stop here.
// Every other type goes to the parent's DoEvent rather than its Event, so the parent's OnEvent
// handlers are bypassed while the event climbs toward the root.
void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      return;
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      return;
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
    case UIEVENT_MOUSEHOVER:
      // Enter and leave concern this control only.
      return;
    default:
      break;
  }
  if (m_pParent) m_pParent->DoEvent(event);
}

// Names are compared through StrCmpNoCase. Unknown names are ignored, and a repeated name simply
// overwrites the earlier value. Most branches call the public setters, so they trigger the same
// repaint or relayout those setters do.
void CControlUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  auto is = [name](LPCTSTR n) { return StrCmpNoCase(name, n) == 0; };
  // The value is left,top,right,bottom and is stored as an offset plus a fixed size:
  // "10,20,110,50" gives m_cXY 10,20 and m_cxyFixed 100x30. The fields are written directly,
  // without the negative checks of SetFixedWidth and SetFixedHeight.
  if (is(L"pos")) {
    RECT rc = ParseRect(value);
    m_cxyFixed = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    m_cXY = SIZE{rc.left, rc.top};
    NeedParentUpdate();
  } else if (is(L"padding")) {
    SetPadding(ParseRect(value));
  } else if (is(L"bkcolor") || is(L"bkcolor1")) {
    SetBkColor(ParseColor(value));
  } else if (is(L"bordercolor")) {
    SetBorderColor(ParseColor(value));
  } else if (is(L"bordersize")) {
    SetBorderSize(ParseInt(value));
  } else if (is(L"borderround")) {
    SetBorderRound(ParseSize(value));
  } else if (is(L"bkimage")) {
    SetBkImage(value);
  } else if (is(L"foreimage")) {
    SetForeImage(value);
  } else if (is(L"width")) {
    SetFixedWidth(ParseInt(value));
  } else if (is(L"height")) {
    SetFixedHeight(ParseInt(value));
  } else if (is(L"minwidth")) {
    SetMinWidth(ParseInt(value));
  } else if (is(L"minheight")) {
    SetMinHeight(ParseInt(value));
  } else if (is(L"maxwidth")) {
    SetMaxWidth(ParseInt(value));
  } else if (is(L"maxheight")) {
    SetMaxHeight(ParseInt(value));
  } else if (is(L"name")) {
    SetName(value);
  } else if (is(L"text")) {
    SetText(value);
  } else if (is(L"tooltip")) {
    SetToolTip(value);
  } else if (is(L"userdata")) {
    SetUserData(value);
  } else if (is(L"enabled")) {
    SetEnabled(ParseBool(value));
  } else if (is(L"mouse")) {
    SetMouseEnabled(ParseBool(value));
  } else if (is(L"visible")) {
    SetVisible(ParseBool(value));
  } else if (is(L"float")) {
    SetFloat(ParseBool(value));
  }
}

// Each pair must be a name, '=', a quote, then the value up to the next quote of the same kind.
// Spaces are skipped only before names. Parsing stops quietly at the first malformed pair and
// keeps the attributes already applied. Example: text="a b" width='40' sets the text to "a b" and
// then the width to 40. Returns this so calls can be chained.
CControlUI* CControlUI::ApplyAttributeList(LPCTSTR list) {
  // name="value" pairs separated by spaces; quotes may be " or '.
  std::wstring s = list ? list : L"";
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == L' ') ++i;
    size_t eq = s.find(L'=', i);
    if (eq == std::wstring::npos || eq + 1 >= s.size()) break;
    std::wstring name = s.substr(i, eq - i);
    wchar_t quote = s[eq + 1];
    if (quote != L'"' && quote != L'\'') break;
    size_t close = s.find(quote, eq + 2);
    if (close == std::wstring::npos) break;
    std::wstring value = s.substr(eq + 2, close - eq - 2);
    SetAttribute(name.c_str(), value.c_str());
    i = close + 1;
  }
  return this;
}

// The available size is ignored; the result is the fixed size, with 0 in any dimension that is not
// fixed.
SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

// Controls outside the dirty rectangle are skipped. The layers are painted as background colour,
// background image, status image, text and then border, so each layer can cover the ones before
// it.
void CControlUI::DoPaint(IRenderTarget& target, const RECT& paint) {
  RECT tmp;
  if (!IntersectRect(&tmp, &paint, &m_rcItem)) return;
  PaintBkColor(target);
  PaintBkImage(target);
  PaintStatusImage(target);
  PaintText(target);
  PaintBorder(target);
}

// A colour of 0 counts as no background, so nothing is filled.
void CControlUI::PaintBkColor(IRenderTarget& target) {
  if (m_dwBackColor) target.FillRect(m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(IRenderTarget& target) {
  if (!m_sBkImage.empty()) DrawImage(target, m_sBkImage);
}

// In the base control the status image is the foreground image.
void CControlUI::PaintStatusImage(IRenderTarget& target) {
  if (!m_sForeImage.empty()) DrawImage(target, m_sForeImage);
}

void CControlUI::PaintText(IRenderTarget&) {}

// A border is drawn only with a non-zero colour and a positive size.
void CControlUI::PaintBorder(IRenderTarget& target) {
  if (m_dwBorderColor && m_nBorderSize > 0) target.DrawBorder(m_rcItem, m_dwBorderColor, m_nBorderSize, m_cxyBorderRound);
}

// The image is drawn against the whole m_rcItem; any settings inside the image string are left to
// CRenderEngine::DrawImageString.
bool CControlUI::DrawImage(IRenderTarget& target, const CDuiString& image) {
  return CRenderEngine::DrawImageString(target, m_pManager, m_rcItem, image);
}

}  // namespace DuiLib
