/*
 * Implements the basic controls: labels that draw padded text, buttons that track hover and press
 * state and send "click", options and check boxes that select alone or within a named group, a
 * one-line edit with caret, selection and clipboard, and progress bars and sliders that map a
 * clamped value onto their rectangle. Attributes arrive as name/value strings through
 * SetAttribute; each class handles its own names and passes the rest to its base class. Mouse and
 * keyboard events enter through DoEvent and change state bits such as UISTATE_HOT, UISTATE_PUSHED
 * and UISTATE_CAPTURED. Painting later reads those bits to pick an image or colour. The paint
 * manager supplies fonts, default colours, timers, focus, option-group lists and notifications.
 */
#include "duilib/uicommon.h"

#include <algorithm>

#include "duilib/uimanager.h"

namespace DuiLib {

namespace {
// Case-insensitive string equality, used for every attribute name, keyword and interface name in
// this file.
bool Is(LPCTSTR a, LPCTSTR b) { return StrCmpNoCase(a, b) == 0; }
// Clears the other two horizontal flags before setting the chosen one, so only one alignment
// remains. For example, "right" on DT_CENTER|DT_VCENTER gives DT_RIGHT|DT_VCENTER. An unknown
// value returns the style unchanged.
UINT ParseAlign(LPCTSTR value, UINT style) {
  if (Is(value, L"left")) return (style & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
  if (Is(value, L"center")) return (style & ~(DT_LEFT | DT_RIGHT)) | DT_CENTER;
  if (Is(value, L"right")) return (style & ~(DT_LEFT | DT_CENTER)) | DT_RIGHT;
  return style;
}
// DT_TOP is zero in Win32, so "top" only clears DT_VCENTER and DT_BOTTOM. The other two values
// each clear their opposite flag. An unknown value leaves the style as it was.
UINT ParseVAlign(LPCTSTR value, UINT style) {
  if (Is(value, L"top")) return style & ~(DT_VCENTER | DT_BOTTOM);
  if (Is(value, L"vcenter")) return (style & ~DT_BOTTOM) | DT_VCENTER;
  if (Is(value, L"bottom")) return (style & ~DT_VCENTER) | DT_BOTTOM;
  return style;
}
}  // namespace

// ---- label ----

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }
// The interface name is matched case-insensitively. Unknown names go to the base class, so a label
// also answers to every name CControlUI answers to.
LPVOID CLabelUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Label")) return this;
  return CControlUI::GetInterface(name);
}
// Each setter that affects the drawn text calls Invalidate so the change is painted. SetShowHtml
// does not invalidate, so the new mode shows only on the next repaint.
void CLabelUI::SetTextStyle(UINT style) {
  m_uTextStyle = style;
  Invalidate();
}
UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }
void CLabelUI::SetTextColor(DWORD color) {
  m_dwTextColor = color;
  Invalidate();
}
DWORD CLabelUI::GetTextColor() const { return m_dwTextColor; }
void CLabelUI::SetDisabledTextColor(DWORD color) {
  m_dwDisabledTextColor = color;
  Invalidate();
}
DWORD CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }
void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}
int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const { return m_rcTextPadding; }
void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}
bool CLabelUI::IsShowHtml() const { return m_bShowHtml; }
void CLabelUI::SetShowHtml(bool show) { m_bShowHtml = show; }

// When no fixed height is set, the height is one line of the label's font plus the top and bottom
// text padding, and the width is the fixed width, which may be zero. Any fixed height goes to
// CControlUI's sizing instead.
SIZE CLabelUI::EstimateSize(SIZE available) {
  if (m_cxyFixed.cy == 0 && m_pManager) {
    // Only the height MeasureText reports for the label's font is used here, not a width.
    SIZE text = m_pManager->MeasureText(L"", m_iFont);
    return SIZE{m_cxyFixed.cx, text.cy + m_rcTextPadding.top + m_rcTextPadding.bottom};
  }
  return CControlUI::EstimateSize(available);
}

void CLabelUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // Attributes not handled by the label fall through to CControlUI. Each style attribute edits the
  // current m_uTextStyle, so the order of attributes in markup matters only where two of them
  // touch the same flag.
  if (Is(name, L"align")) SetTextStyle(ParseAlign(value, m_uTextStyle));
  else if (Is(name, L"valign")) SetTextStyle(ParseVAlign(value, m_uTextStyle));
  else if (Is(name, L"endellipsis")) SetTextStyle(ParseBool(value) ? m_uTextStyle | DT_END_ELLIPSIS : m_uTextStyle & ~DT_END_ELLIPSIS);
  else if (Is(name, L"wordbreak")) SetTextStyle(ParseBool(value) ? (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK : (m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE);
  else if (Is(name, L"font")) SetFont(ParseInt(value));
  else if (Is(name, L"textcolor")) SetTextColor(ParseColor(value));
  else if (Is(name, L"disabledtextcolor")) SetDisabledTextColor(ParseColor(value));
  else if (Is(name, L"textpadding")) SetTextPadding(ParseRect(value));
  else if (Is(name, L"showhtml")) SetShowHtml(ParseBool(value));
  else CControlUI::SetAttribute(name, value);
}

// Draws nothing when the text is empty or no manager is attached. The text is laid out in the item
// rectangle shrunk by the text padding.
void CLabelUI::PaintText(IRenderTarget& target) {
  if (m_sText.empty() || !m_pManager) return;
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.right -= m_rcTextPadding.right;
  rc.top += m_rcTextPadding.top;
  rc.bottom -= m_rcTextPadding.bottom;
  // A colour of zero means "unset" and falls back to the manager's default. The enabled state
  // picks between the normal pair and the disabled pair.
  DWORD color = IsEnabled() ? (m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor())
                            : (m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor());
  // A font index without font info draws with a default-constructed TFontInfo rather than skipping
  // the text.
  TFontInfo* font = m_pManager->GetFontInfo(m_iFont);
  if (m_bShowHtml) target.DrawHtmlText(m_sText, rc, font ? *font : TFontInfo{}, color, m_uTextStyle);
  else target.DrawText(m_sText, rc, font ? *font : TFontInfo{}, color, m_uTextStyle);
}

// A text control wraps words by default. DT_SINGLELINE is not set, unlike the label's default
// style.
CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }
LPCTSTR CTextUI::GetClass() const { return L"TextUI"; }
LPVOID CTextUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Text")) return this;
  return CLabelUI::GetInterface(name);
}

// ---- button ----

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }
LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }
LPVOID CButtonUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Button")) return this;
  return CLabelUI::GetInterface(name);
}
// A button is always a tab stop, but asks for a cursor change only while enabled.
UINT CButtonUI::GetControlFlags() const { return UIFLAG_TABSTOP | (IsEnabled() ? UIFLAG_SETCURSOR : 0); }

// Sends "click" only when the base activation succeeds. Subclasses such as COptionUI build their
// selection change on this return value.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

// Disabling clears every state bit, so a button disabled mid-press or while hovered does not stay
// drawn as pushed or hot.
void CButtonUI::SetEnabled(bool enable) {
  CControlUI::SetEnabled(enable);
  if (!IsEnabled()) m_uButtonState = 0;
}

// Handles the press-drag-release cycle itself. Events it does not handle, or only partly handles,
// go to CLabelUI::DoEvent.
void CButtonUI::DoEvent(TEventUI& event) {
  // The bounds are exclusive markers, so this covers only real mouse events. They go to the parent
  // when mouse input is off, letting the parent handle clicks on a passive button.
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pParent) m_pParent->DoEvent(event);
    else CLabelUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      CLabelUI::DoEvent(event);
      return;
    case UIEVENT_KEYDOWN:
      // Space or Return activates the button from the keyboard. This sends "click" the same way a
      // mouse release inside does.
      if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) {
        Activate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // Pressing inside an enabled button sets both PUSHED and CAPTURED. CAPTURED lets later moves
      // and the release be tracked even when the pointer has left the rectangle.
      if (PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      // While captured, PUSHED follows the pointer. Dragging out makes the button look raised, and
      // dragging back in presses it again.
      if (m_uButtonState & UISTATE_CAPTURED) {
        if (PtInRect(&m_rcItem, event.ptMouse)) m_uButtonState |= UISTATE_PUSHED;
        else m_uButtonState &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        // The hit test is taken before the state is cleared. Releasing outside still ends the
        // capture but sends no click.
        const bool inside = PtInRect(&m_rcItem, event.ptMouse);
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      // Hover is shown only on an enabled button. Leaving always clears the hot state so it cannot
      // stick after a disable.
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      return;
    // Swallowed so the base class does not override the button's cursor.
    case UIEVENT_SETCURSOR:
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

LPCTSTR CButtonUI::GetNormalImage() const { return m_sNormalImage.c_str(); }
void CButtonUI::SetNormalImage(LPCTSTR image) {
  m_sNormalImage = image;
  Invalidate();
}
LPCTSTR CButtonUI::GetHotImage() const { return m_sHotImage.c_str(); }
void CButtonUI::SetHotImage(LPCTSTR image) {
  m_sHotImage = image;
  Invalidate();
}
LPCTSTR CButtonUI::GetPushedImage() const { return m_sPushedImage.c_str(); }
void CButtonUI::SetPushedImage(LPCTSTR image) {
  m_sPushedImage = image;
  Invalidate();
}
LPCTSTR CButtonUI::GetFocusedImage() const { return m_sFocusedImage.c_str(); }
void CButtonUI::SetFocusedImage(LPCTSTR image) {
  m_sFocusedImage = image;
  Invalidate();
}
LPCTSTR CButtonUI::GetDisabledImage() const { return m_sDisabledImage.c_str(); }
void CButtonUI::SetDisabledImage(LPCTSTR image) {
  m_sDisabledImage = image;
  Invalidate();
}
void CButtonUI::SetHotTextColor(DWORD color) { m_dwHotTextColor = color; }
DWORD CButtonUI::GetHotTextColor() const { return m_dwHotTextColor; }
void CButtonUI::SetPushedTextColor(DWORD color) { m_dwPushedTextColor = color; }
DWORD CButtonUI::GetPushedTextColor() const { return m_dwPushedTextColor; }

void CButtonUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"normalimage")) SetNormalImage(value);
  else if (Is(name, L"hotimage")) SetHotImage(value);
  else if (Is(name, L"pushedimage")) SetPushedImage(value);
  else if (Is(name, L"focusedimage")) SetFocusedImage(value);
  else if (Is(name, L"disabledimage")) SetDisabledImage(value);
  else if (Is(name, L"hottextcolor")) SetHotTextColor(ParseColor(value));
  else if (Is(name, L"pushedtextcolor")) SetPushedTextColor(ParseColor(value));
  else CLabelUI::SetAttribute(name, value);
}

// Picks one image by priority: disabled, pushed, hot, focused, then normal. A state is used only
// when its image is non-empty. For example, a hot button without a hot image draws its normal
// image.
void CButtonUI::PaintStatusImage(IRenderTarget& target) {
  const CDuiString* image = &m_sNormalImage;
  if (!IsEnabled() && !m_sDisabledImage.empty()) image = &m_sDisabledImage;
  else if ((m_uButtonState & UISTATE_PUSHED) && !m_sPushedImage.empty()) image = &m_sPushedImage;
  else if ((m_uButtonState & UISTATE_HOT) && !m_sHotImage.empty()) image = &m_sHotImage;
  else if (IsFocused() && !m_sFocusedImage.empty()) image = &m_sFocusedImage;
  if (!image->empty()) DrawImage(target, *image);
  // The label's status painting still runs after the button image.
  CLabelUI::PaintStatusImage(target);
}

// ---- option ----

COptionUI::~COptionUI() {
  // Leaves the manager's option group so the group list no longer holds this control once it is
  // gone.
  if (!m_sGroupName.empty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
}
LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }
LPVOID COptionUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Option")) return this;
  return CButtonUI::GetInterface(name);
}

// Moving to another manager removes the option from the old manager's group list first. After the
// base class switches managers, the option joins the new manager's group of the same name.
void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  if (m_pManager && m_pManager != manager && !m_sGroupName.empty())
    m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
  CButtonUI::SetManager(manager, parent, init);
  if (manager && !m_sGroupName.empty()) manager->AddOptionGroup(m_sGroupName.c_str(), this);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // In a group, activation only selects, so clicking the selected member leaves it selected.
  // Without a group it toggles. The "click" from CButtonUI::Activate has already been sent.
  if (!m_sGroupName.empty()) Selected(true);
  else Selected(!m_bSelected);
  return true;
}

void COptionUI::SetEnabled(bool enable) {
  CButtonUI::SetEnabled(enable);
  // CButtonUI::SetEnabled cleared every state bit. A selected option gets its SELECTED bit back so
  // it still paints as selected while disabled.
  if (!IsEnabled() && m_bSelected) m_uButtonState = UISTATE_SELECTED;
}

LPCTSTR COptionUI::GetSelectedImage() const { return m_sSelectedImage.c_str(); }
void COptionUI::SetSelectedImage(LPCTSTR image) {
  m_sSelectedImage = image;
  Invalidate();
}
LPCTSTR COptionUI::GetSelectedHotImage() const { return m_sSelectedHotImage.c_str(); }
void COptionUI::SetSelectedHotImage(LPCTSTR image) {
  m_sSelectedHotImage = image;
  Invalidate();
}
void COptionUI::SetSelectedTextColor(DWORD color) { m_dwSelectedTextColor = color; }
DWORD COptionUI::GetSelectedTextColor() const { return m_dwSelectedTextColor; }
LPCTSTR COptionUI::GetGroup() const { return m_sGroupName.c_str(); }

// Setting the same name does nothing. Otherwise the option leaves the old group and joins the new
// one, but only while attached to a manager; an empty name means no group.
void COptionUI::SetGroup(LPCTSTR group) {
  CDuiString g(group);
  if (g == m_sGroupName) return;
  if (!m_sGroupName.empty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
  m_sGroupName = g;
  if (!m_sGroupName.empty() && m_pManager) m_pManager->AddOptionGroup(m_sGroupName.c_str(), this);
  Selected(m_bSelected, false);
}

bool COptionUI::IsSelected() const { return m_bSelected; }

// Returns at once when the selection is unchanged. That also stops a deselected group member from
// recursing back into this loop.
void COptionUI::Selected(bool selected, bool triggerEvent) {
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  // Keeps UISTATE_SELECTED in step with m_bSelected so painting and SetEnabled can read it from
  // the state bits.
  if (selected) m_uButtonState |= UISTATE_SELECTED;
  else m_uButtonState &= ~UISTATE_SELECTED;
  if (m_pManager) {
    if (!m_sGroupName.empty()) {
      if (m_bSelected) {
        // Selecting a grouped option deselects every other member that answers to "Option". A
        // check box passes this test too, since it derives from COptionUI.
        if (auto* group = m_pManager->GetOptionGroup(m_sGroupName.c_str())) {
          // The loop runs over a copy, so it is not disturbed if the group list changes while
          // other members are deselected.
          auto members = *group;
          for (CControlUI* c : members) {
            auto* other = static_cast<COptionUI*>(c->GetInterface(L"Option"));
            // Deselected group members send no "selectchanged" themselves, because their own call
            // takes the grouped branch with m_bSelected false. Only the newly selected option
            // notifies.
            if (other && other != this) other->Selected(false, triggerEvent);
          }
        }
        if (triggerEvent) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
      }
    } else if (triggerEvent) {
      // An option without a group notifies on both selection and deselection.
      m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
    }
  }
  Invalidate();
}

// The "selected" attribute changes the selection without sending "selectchanged", so loading
// markup raises no notifications.
void COptionUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"group")) SetGroup(value);
  else if (Is(name, L"selected")) Selected(ParseBool(value), false);
  else if (Is(name, L"selectedimage")) SetSelectedImage(value);
  else if (Is(name, L"selectedhotimage")) SetSelectedHotImage(value);
  else if (Is(name, L"selectedtextcolor")) SetSelectedTextColor(ParseColor(value));
  else CButtonUI::SetAttribute(name, value);
}

// A selected option draws its selected image, or the selected-hot image while hovered if that
// exists. It then skips CButtonUI's images and goes straight to the label's painting. With no
// usable selected image, the normal button image rules apply.
void COptionUI::PaintStatusImage(IRenderTarget& target) {
  if (m_bSelected) {
    const CDuiString* image = &m_sSelectedImage;
    if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.empty()) image = &m_sSelectedHotImage;
    if (!image->empty()) {
      DrawImage(target, *image);
      CLabelUI::PaintStatusImage(target);
      return;
    }
  }
  CButtonUI::PaintStatusImage(target);
}

LPCTSTR CCheckBoxUI::GetClass() const { return L"CheckBoxUI"; }
// "CheckBox" matches here. Every other name, "Option" included, is passed up to COptionUI.
LPVOID CCheckBoxUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CheckBox")) return this;
  return COptionUI::GetInterface(name);
}

// ---- edit ----

CEditUI::CEditUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT; }
LPCTSTR CEditUI::GetClass() const { return L"EditUI"; }
LPVOID CEditUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Edit")) return this;
  return CLabelUI::GetInterface(name);
}
// A disabled edit is neither a tab stop nor a cursor owner.
UINT CEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_TABSTOP | UIFLAG_SETCURSOR : 0; }

// A positive m_uMaxChar truncates the new text, and zero means no limit. For example, with a limit
// of 5, "abcdefg" is stored as "abcde". The caret and anchor move to the end and the scroll
// resets, and no "textchanged" is sent.
void CEditUI::SetText(LPCTSTR text) {
  CDuiString t(text);
  if (m_uMaxChar > 0 && t.size() > m_uMaxChar) t.resize(m_uMaxChar);
  CLabelUI::SetText(t.c_str());
  m_nCaret = m_nAnchor = static_cast<int>(m_sText.size());
  m_nScrollX = 0;
}

// Runs after the new rectangle is stored, because ScrollToCaret measures the text rectangle.
void CEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  ScrollToCaret();
}

void CEditUI::SetMaxChar(UINT max) { m_uMaxChar = max; }
UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }
void CEditUI::SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; }
bool CEditUI::IsReadOnly() const { return m_bReadOnly; }
void CEditUI::SetPasswordMode(bool password) {
  m_bPasswordMode = password;
  Invalidate();
}
bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }

// Any index below zero or past the end is taken as the end. With text "hello", SetSel(1, -1) sets
// the anchor to 1 and the caret to 5. The anchor may follow the caret, since GetSel orders the
// pair.
void CEditUI::SetSel(int start, int end) {
  const int n = static_cast<int>(m_sText.size());
  m_nAnchor = (start < 0 || start > n) ? n : start;
  m_nCaret = (end < 0 || end > n) ? n : end;
  ScrollToCaret();
  Invalidate();
}
void CEditUI::SetSelAll() { SetSel(0, -1); }
void CEditUI::GetSel(int& start, int& end) const {
  start = std::min(m_nAnchor, m_nCaret);
  end = std::max(m_nAnchor, m_nCaret);
}
// Returns the characters between the two ordered selection ends, or an empty string when nothing
// is selected.
CDuiString CEditUI::GetSelText() const {
  int a, b;
  GetSel(a, b);
  return m_sText.Mid(a, b - a);
}

// Replaces the ordered selection with the filtered text. The caret and anchor then sit just after
// the inserted part, and "textchanged" is sent.
void CEditUI::ReplaceSel(LPCTSTR text) {
  int a, b;
  GetSel(a, b);
  CDuiString insert(text);
  // One line: line breaks in pasted text become spaces, other control characters go.
  CDuiString clean;
  // Characters below 0x20 other than CR, LF and tab are dropped.
  for (wchar_t c : insert) {
    if (c == L'\r' || c == L'\n' || c == L'\t') clean.push_back(L' ');
    else if (c >= 0x20) clean.push_back(c);
  }
  CDuiString t = m_sText.substr(0, a) + clean + m_sText.substr(b);
  // When the result would exceed the limit, only the inserted part is cut down. For example, with
  // a limit of 10, an 8-character text and 2 characters selected, 6 remain, so room is 4 and a
  // 6-character paste keeps its first 4.
  if (m_uMaxChar > 0 && t.size() > m_uMaxChar) {
    const size_t room = m_uMaxChar > m_sText.size() - (b - a) ? m_uMaxChar - (m_sText.size() - (b - a)) : 0;
    clean.resize(std::min(clean.size(), room));
    t = m_sText.substr(0, a) + clean + m_sText.substr(b);
  }
  // Nothing was selected and nothing was inserted, so the text is unchanged; the call returns
  // without moving the caret or sending "textchanged".
  if (t == m_sText && clean.empty() && a == b) return;
  CLabelUI::SetText(t.c_str());
  // The caret goes just after the inserted characters, starting from the lower selection end.
  m_nCaret = m_nAnchor = a + static_cast<int>(clean.size());
  ScrollToCaret();
  Changed();
}

void CEditUI::Changed() {
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

// Password mode shows one asterisk per character. Measuring and drawing both use this string so
// the caret lines up with what is painted.
CDuiString CEditUI::ShownText() const {
  return m_bPasswordMode ? CDuiString(m_sText.size(), L'*') : m_sText;
}

RECT CEditUI::TextRect() const {
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.right -= m_rcTextPadding.right;
  rc.top += m_rcTextPadding.top;
  rc.bottom -= m_rcTextPadding.bottom;
  return rc;
}

// Returns the pixel width of the first index shown characters, which is the caret's x offset from
// the text start. An index past the end is clipped to the length. Zero or no manager gives 0.
int CEditUI::XOfIndex(int index) const {
  if (!m_pManager || index <= 0) return 0;
  const CDuiString shown = ShownText();
  return m_pManager->MeasureText(shown.substr(0, std::min<size_t>(index, shown.size())).c_str(), m_iFont, DT_SINGLELINE).cx;
}

// The x coordinate is converted to a position in the scrolled text. A binary search then finds how
// many characters end at or before that point.
int CEditUI::IndexAtX(int x) const {
  const RECT rc = TextRect();
  const int rel = x - rc.left + m_nScrollX;
  const int n = static_cast<int>(m_sText.size());
  // The boundary nearest to the point (widths grow with the index).
  int lo = 0, hi = n;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (XOfIndex(mid + 1) <= rel) lo = mid + 1;
    else hi = mid;
  }
  // Rounds to the nearer boundary. With 10-pixel characters and rel 27, the search stops at 2 (x
  // 20), and 27 is closer to 30, so the result is 3.
  if (lo < n && rel - XOfIndex(lo) > XOfIndex(lo + 1) - rel) ++lo;
  return lo;
}

// The index is clamped to the text. Without extend the selection collapses onto the caret. The
// caret is also made visible at once so it does not blink off during a move.
void CEditUI::MoveCaret(int index, bool extend) {
  m_nCaret = std::clamp(index, 0, static_cast<int>(m_sText.size()));
  if (!extend) m_nAnchor = m_nCaret;
  m_bCaretShown = true;
  ScrollToCaret();
  Invalidate();
}

// Scrolls as little as needed to keep the caret inside the field, then stops the text from ending
// short of the right edge. For example, with width 100 and caret at x 150 the scroll becomes 50.
// If the text later totals 80 pixels, the scroll drops back to 0.
void CEditUI::ScrollToCaret() {
  const RECT rc = TextRect();
  // One pixel is reserved for the caret, and a minimum width of 1 keeps the arithmetic meaningful
  // on a collapsed field.
  const int width = std::max<int>(1, rc.right - rc.left - 1);
  const int x = XOfIndex(m_nCaret);
  if (x - m_nScrollX > width) m_nScrollX = x - width;
  if (x - m_nScrollX < 0) m_nScrollX = x;
  const int total = XOfIndex(static_cast<int>(m_sText.size()));
  if (total - m_nScrollX < width) m_nScrollX = std::max(0, total - width);
  // Reports a one-pixel-wide rectangle at the caret's on-screen position to the backend, so text
  // input placement follows the caret.
  if (m_pManager && m_pManager->GetPaintWindow())
    GetUIBackend().SetTextInputRect(m_pManager->GetPaintWindow(),
                                    RECT{rc.left + x - m_nScrollX, rc.top, rc.left + x - m_nScrollX + 1, rc.bottom});
}

namespace {
// The timer id the edit starts on focus and stops on losing focus. UIEVENT_TIMER compares against
// it to pick out the caret blink.
constexpr UINT kCaretTimer = 0x4544;  // the edit's own timer id
// GetKeyState sets the high bit, making the result negative, while the key is down.
bool ShiftDown() { return ::GetKeyState(static_cast<int>(VK_SHIFT)) < 0; }
}  // namespace

// Mouse events place the caret or drag a selection. Character events edit the text, and key-down
// events move the caret. Focus and timer events run the blinking caret and then also reach the
// label's handler.
void CEditUI::DoEvent(TEventUI& event) {
  // Reading is allowed when read-only, but editing needs both the read-only flag off and the
  // control enabled.
  const bool editable = !m_bReadOnly && IsEnabled();
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled() && m_pManager) {
        m_pManager->SetFocus(this);
        // A click takes focus and places the caret at the nearest boundary. Shift keeps the anchor
        // so the click extends the selection. m_bSelecting then lets mouse moves drag the
        // selection.
        MoveCaret(IndexAtX(event.ptMouse.x), ShiftDown());
        m_bSelecting = true;
      }
      return;
    case UIEVENT_DBLCLICK:
      if (IsEnabled() && m_pManager) {
        m_pManager->SetFocus(this);
        SetSelAll();
      }
      return;
    // Only a drag that began with a button press inside this edit extends the selection. The
    // release ends it.
    case UIEVENT_MOUSEMOVE:
      if (m_bSelecting) MoveCaret(IndexAtX(event.ptMouse.x), true);
      return;
    case UIEVENT_BUTTONUP:
      m_bSelecting = false;
      return;
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      return;
    // Gaining focus shows the caret at once and starts the blink timer with period 530. Each tick
    // toggles the caret.
    case UIEVENT_SETFOCUS:
      m_bCaretShown = true;
      if (m_pManager) m_pManager->SetTimer(this, kCaretTimer, 530);
      ScrollToCaret();
      break;
    case UIEVENT_KILLFOCUS:
      m_bCaretShown = false;
      m_bSelecting = false;
      if (m_pManager) m_pManager->KillTimer(this, kCaretTimer);
      break;
    case UIEVENT_TIMER:
      if (event.wParam == kCaretTimer) {
        m_bCaretShown = !m_bCaretShown;
        Invalidate();
        return;
      }
      break;
    // Every branch of the inner switch returns, so a character event never falls through into the
    // key-down handling.
    case UIEVENT_CHAR: {
      const wchar_t c = event.chKey;
      int a, b;
      GetSel(a, b);
      switch (c) {
        case 0x01:  // Ctrl+A
          SetSelAll();
          return;
        case 0x03:  // Ctrl+C
          if (a != b && !m_bPasswordMode) GetUIBackend().SetClipboardText(GetSelText());
          return;
        case 0x18:  // Ctrl+X
          if (a != b && !m_bPasswordMode && editable) {
            GetUIBackend().SetClipboardText(GetSelText());
            ReplaceSel(L"");
          }
          return;
        case 0x16:  // Ctrl+V
          if (editable) {
            const std::wstring clip = GetUIBackend().GetClipboardText();
            if (!clip.empty()) ReplaceSel(clip.c_str());
          }
          return;
        // Backspace with no selection first widens the selection to the character before the
        // caret, and then deletes the selection through ReplaceSel. At position 0 with nothing
        // selected it does nothing.
        case VK_BACK:
          if (!editable) return;
          if (a == b && a > 0) m_nAnchor = a - 1;
          if (m_nAnchor != m_nCaret) ReplaceSel(L"");
          return;
        default:
          // Other control characters are ignored. A printable character replaces the selection, so
          // typing over a selection overwrites it.
          if (c < 0x20 || !editable) return;
          ReplaceSel(std::wstring(1, c).c_str());
          return;
      }
    }
    // Key-down handles navigation, Delete and Return. Other keys fall through to the label's
    // handler.
    case UIEVENT_KEYDOWN: {
      const bool shift = ShiftDown();
      switch (event.wParam) {
        case VK_LEFT: {
          int a, b;
          GetSel(a, b);
          // Without Shift, Left collapses a selection to its left end. Otherwise it steps the
          // caret one character back, and MoveCaret clamps at 0. Right below mirrors this toward
          // the right end and the text length.
          MoveCaret(!shift && a != b ? a : m_nCaret - 1, shift);
          return;
        }
        case VK_RIGHT: {
          int a, b;
          GetSel(a, b);
          MoveCaret(!shift && a != b ? b : m_nCaret + 1, shift);
          return;
        }
        case VK_HOME:
          MoveCaret(0, shift);
          return;
        case VK_END:
          MoveCaret(static_cast<int>(m_sText.size()), shift);
          return;
        // With no selection, Delete selects the character after the caret before removing it. At
        // the end of the text it does nothing.
        case VK_DELETE:
          if (!editable) return;
          if (m_nAnchor == m_nCaret && m_nCaret < static_cast<int>(m_sText.size())) m_nAnchor = m_nCaret + 1;
          if (m_nAnchor != m_nCaret) ReplaceSel(L"");
          return;
        case VK_RETURN:
          if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
          return;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

// Draws, all clipped to the padded text rectangle: the selection highlight, then the text shifted
// left by the scroll offset, then the caret. The highlight goes first so the text is drawn over
// it.
void CEditUI::PaintText(IRenderTarget& target) {
  if (!m_pManager) return;
  const RECT rc = TextRect();
  // An empty or inverted text rectangle paints nothing, and the clip is never pushed.
  if (rc.right <= rc.left) return;
  target.PushClip(rc);
  const CDuiString shown = ShownText();
  // x0 is where character 0 lands after scrolling. Selection, text and caret positions are all x0
  // plus XOfIndex.
  const int x0 = rc.left - m_nScrollX;
  int a, b;
  GetSel(a, b);
  // The selection is highlighted only while focused, so an unfocused edit keeps its selection but
  // does not show it.
  if (IsFocused() && a != b) {
    target.FillRect(RECT{x0 + XOfIndex(a), rc.top + 2, x0 + XOfIndex(b), rc.bottom - 2}, 0xFFB3D7FF);
  }
  if (!shown.empty()) {
    DWORD color = IsEnabled() ? (m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor())
                              : (m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor());
    TFontInfo* font = m_pManager->GetFontInfo(m_iFont);
    // Laid out from the left at the scroll offset, as wide as the whole text, so the caret and
    // the glyphs line up.
    const int width = XOfIndex(static_cast<int>(shown.size())) + 2;
    // Horizontal alignment, wrapping and ellipsis are stripped from the style and DT_SINGLELINE is
    // forced. Vertical alignment from the style is kept.
    target.DrawText(shown, RECT{x0, rc.top, x0 + width, rc.bottom}, font ? *font : TFontInfo{}, color,
                    (m_uTextStyle & ~(DT_CENTER | DT_RIGHT | DT_WORDBREAK | DT_END_ELLIPSIS)) | DT_SINGLELINE);
  }
  // The caret is drawn only while focused, in the visible blink phase, and when not read-only.
  if (IsFocused() && m_bCaretShown && !m_bReadOnly) {
    const int x = x0 + XOfIndex(m_nCaret);
    TFontInfo* font = m_pManager->GetFontInfo(m_iFont);
    // The caret is the font size plus 6 pixels tall, or 12 plus 6 without font info, capped at the
    // field's height. It is then centred vertically.
    const int h = std::min<int>(rc.bottom - rc.top, (font ? font->iSize : 12) + 6);
    const int top = rc.top + (rc.bottom - rc.top - h) / 2;
    target.FillRect(RECT{x, top, x + 1, top + h}, m_dwTextColor ? m_dwTextColor : 0xFF000000);
  }
  target.PopClip();
}

void CEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"readonly")) SetReadOnly(ParseBool(value));
  else if (Is(name, L"password")) SetPasswordMode(ParseBool(value));
  else if (Is(name, L"maxchar")) SetMaxChar(static_cast<UINT>(ParseInt(value)));
  else CLabelUI::SetAttribute(name, value);
}

// ---- progress ----

LPCTSTR CProgressUI::GetClass() const { return L"ProgressUI"; }
LPVOID CProgressUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Progress")) return this;
  return CLabelUI::GetInterface(name);
}
bool CProgressUI::IsHorizontal() const { return m_bHorizontal; }
// SetHorizontal and the range setters invalidate so the bar is repainted; SetMinValue and
// SetMaxValue do so through SetValue.
void CProgressUI::SetHorizontal(bool horizontal) {
  m_bHorizontal = horizontal;
  Invalidate();
}
int CProgressUI::GetMinValue() const { return m_nMin; }
// A minimum above the maximum raises the maximum to match, and the current value is clamped again.
// For example, min 50 with max 20 gives range 50..50 and value 50.
void CProgressUI::SetMinValue(int min) {
  m_nMin = min;
  if (m_nMax < m_nMin) m_nMax = m_nMin;
  SetValue(m_nValue);
}
int CProgressUI::GetMaxValue() const { return m_nMax; }
// The mirror rule: a maximum below the minimum lowers the minimum, then the value is clamped
// again.
void CProgressUI::SetMaxValue(int max) {
  m_nMax = max;
  if (m_nMin > m_nMax) m_nMin = m_nMax;
  SetValue(m_nValue);
}
int CProgressUI::GetValue() const { return m_nValue; }
void CProgressUI::SetValue(int value) {
  // Clamped to [m_nMin, m_nMax]. The range setters keep min no greater than max, so the clamp is
  // always well defined.
  m_nValue = std::max(m_nMin, std::min(value, m_nMax));
  Invalidate();
}

// Attribute order matters: "value" is clamped against the range set so far, so it should follow
// "min" and "max".
void CProgressUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"hor")) SetHorizontal(ParseBool(value));
  else if (Is(name, L"min")) SetMinValue(ParseInt(value));
  else if (Is(name, L"max")) SetMaxValue(ParseInt(value));
  else if (Is(name, L"value")) SetValue(ParseInt(value));
  else CLabelUI::SetAttribute(name, value);
}

// Draws the foreground image over the filled fraction of the bar. Horizontal bars fill from the
// left and vertical bars fill from the bottom. An empty image or an empty range draws nothing.
void CProgressUI::PaintStatusImage(IRenderTarget& target) {
  if (m_sForeImage.empty() || m_nMax <= m_nMin) return;
  RECT rc = m_rcItem;
  const int range = m_nMax - m_nMin;
  // For example, with range 0..100, value 25 and width 200, the filled part is 50 pixels wide.
  if (m_bHorizontal) rc.right = rc.left + (m_nValue - m_nMin) * (rc.right - rc.left) / range;
  else rc.top = rc.bottom - (m_nValue - m_nMin) * (rc.bottom - rc.top) / range;
  CRenderEngine::DrawImageString(target, m_pManager, rc, m_sForeImage);
}

// ---- slider ----

CSliderUI::CSliderUI() { m_uTextStyle = DT_SINGLELINE | DT_CENTER; }
LPCTSTR CSliderUI::GetClass() const { return L"SliderUI"; }
LPVOID CSliderUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Slider")) return this;
  return CProgressUI::GetInterface(name);
}
// Sliders are not tab stops; they only claim the cursor while enabled.
UINT CSliderUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR : 0; }
// Disabling clears hover and capture so the thumb is not left drawn as hot or dragged.
void CSliderUI::SetEnabled(bool enable) {
  CControlUI::SetEnabled(enable);
  if (!IsEnabled()) m_uButtonState = 0;
}
int CSliderUI::GetChangeStep() const { return m_nStep; }
void CSliderUI::SetChangeStep(int step) { m_nStep = step; }
SIZE CSliderUI::GetThumbSize() const { return m_szThumb; }
void CSliderUI::SetThumbSize(SIZE size) { m_szThumb = size; }

// Maps a point onto the range, treating the track as the control's length minus one thumb, with
// the thumb's centre on the point. Vertical sliders measure from the bottom.
int CSliderUI::ValueAtPoint(POINT pt) const {
  const int range = m_nMax - m_nMin;
  int span, offset;
  if (m_bHorizontal) {
    span = (m_rcItem.right - m_rcItem.left) - m_szThumb.cx;
    offset = pt.x - m_rcItem.left - m_szThumb.cx / 2;
  } else {
    span = (m_rcItem.bottom - m_rcItem.top) - m_szThumb.cy;
    offset = m_rcItem.bottom - pt.y - m_szThumb.cy / 2;
  }
  // A track no longer than the thumb, or an empty range, always yields the minimum.
  if (span <= 0 || range <= 0) return m_nMin;
  // Points beyond either end are clamped to the ends of the track.
  offset = std::max(0, std::min(offset, span));
  // Rounds to the nearest value, computed in 64 bits. For example, span 100, range 100 and offset
  // 50 gives (5000 + 50) / 100 = 50.
  return m_nMin + static_cast<int>((static_cast<long long>(offset) * range + span / 2) / span);
}

// Press and drag move the value live. Only the release and wheel steps send "valuechanged".
void CSliderUI::DoEvent(TEventUI& event) {
  // Unlike the button, mouse events are dropped when mouse input is off and there is no parent.
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pParent) m_pParent->DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // A press inside jumps the value to the point and starts a drag, so clicking the track moves
      // the thumb there at once.
      if (IsEnabled() && PtInRect(&m_rcItem, event.ptMouse)) {
        m_uButtonState |= UISTATE_CAPTURED;
        SetValue(ValueAtPoint(event.ptMouse));
      }
      return;
    case UIEVENT_MOUSEMOVE:
      // Dragging updates the value on every move but sends no notification.
      if (m_uButtonState & UISTATE_CAPTURED) SetValue(ValueAtPoint(event.ptMouse));
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        m_uButtonState &= ~UISTATE_CAPTURED;
        SetValue(ValueAtPoint(event.ptMouse));
        // The final value is taken at the release point, then "valuechanged" is sent once.
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
      }
      return;
    case UIEVENT_SCROLLWHEEL:
      if (IsEnabled()) {
        // A positive wheel delta raises the value by one step, and any other delta lowers it.
        // SetValue clamps the result to the range.
        SetValue(m_nValue + (static_cast<int>(event.wParam) > 0 ? m_nStep : -m_nStep));
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
      }
      return;
    case UIEVENT_MOUSEENTER:
      // Hot is set only when enabled, but the slider repaints either way.
      if (IsEnabled()) m_uButtonState |= UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_SETCURSOR:
      return;
    default:
      break;
  }
  CProgressUI::DoEvent(event);
}

// The thumb images are stored without invalidating, so a change shows on the next repaint.
void CSliderUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"step")) SetChangeStep(ParseInt(value));
  else if (Is(name, L"thumbsize")) SetThumbSize(ParseSize(value));
  else if (Is(name, L"thumbimage")) m_sThumbImage = value;
  else if (Is(name, L"thumbhotimage")) m_sThumbHotImage = value;
  else if (Is(name, L"thumbpushedimage")) m_sThumbPushedImage = value;
  else CProgressUI::SetAttribute(name, value);
}

// Places the thumb along the track in proportion to the value, using the same track length as
// ValueAtPoint, and centres it across the other axis. For example, width 110, thumb 10, range
// 0..100 and value 50 puts the left edge 50 pixels in.
RECT CSliderUI::GetThumbRect() const {
  const int range = m_nMax - m_nMin;
  // The value is clamped again, so an out-of-range value cannot put the thumb off the track.
  const int value = std::clamp(m_nValue, m_nMin, m_nMax);
  if (m_bHorizontal) {
    const int span = std::max<int>(0, (m_rcItem.right - m_rcItem.left) - m_szThumb.cx);
    const int left = m_rcItem.left + (range > 0 ? static_cast<int>(static_cast<long long>(value - m_nMin) * span / range) : 0);
    const int top = (m_rcItem.top + m_rcItem.bottom - m_szThumb.cy) / 2;
    return RECT{left, top, left + m_szThumb.cx, top + m_szThumb.cy};
  }
  const int span = std::max<int>(0, (m_rcItem.bottom - m_rcItem.top) - m_szThumb.cy);
  // Vertical sliders put the minimum at the bottom, which matches ValueAtPoint measuring from the
  // bottom edge.
  const int bottom = m_rcItem.bottom - (range > 0 ? static_cast<int>(static_cast<long long>(value - m_nMin) * span / range) : 0);
  const int left = (m_rcItem.left + m_rcItem.right - m_szThumb.cx) / 2;
  return RECT{left, bottom - m_szThumb.cy, left + m_szThumb.cx, bottom};
}

// Paints the bar as a progress bar first, so the thumb is drawn on top.
void CSliderUI::PaintStatusImage(IRenderTarget& target) {
  CProgressUI::PaintStatusImage(target);
  const RECT thumb = GetThumbRect();
  const CDuiString* image = &m_sThumbImage;
  // The pushed image is used only while dragging. The hot image covers hover, and dragging too
  // when no pushed image is set.
  if ((m_uButtonState & UISTATE_CAPTURED) && !m_sThumbPushedImage.empty()) image = &m_sThumbPushedImage;
  else if ((m_uButtonState & (UISTATE_HOT | UISTATE_CAPTURED)) && !m_sThumbHotImage.empty()) image = &m_sThumbHotImage;
  if (!image->empty()) {
    CRenderEngine::DrawImageString(target, m_pManager, thumb, *image);
    return;
  }
  const bool active = (m_uButtonState & (UISTATE_HOT | UISTATE_CAPTURED)) != 0;
  // Without any thumb image, a built-in thumb is drawn: a fill inset one pixel whose colour
  // depends on the enabled state, and a rounded border whose colour marks hover or drag.
  target.FillRect(RECT{thumb.left + 1, thumb.top + 1, thumb.right - 1, thumb.bottom - 1}, IsEnabled() ? 0xFFFFFFFF : 0xFFE1E6EA);
  target.DrawBorder(thumb, active ? 0xFF1E88E5 : 0xFF9AA3AB, 1, SIZE{4, 4});
}

}  // namespace DuiLib
