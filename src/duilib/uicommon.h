// Basic controls: label, button, option and check box, edit, progress bar, slider.
//
// Notifications: a button sends "click" when the left button goes up over it after going down
// on it (or when activated by automation or the keyboard); an option sends "click" first and then
// toggles (an option in a group only selects), sending "selectchanged"; an edit sends
// "textchanged" for each change and "return" for the Return key; a slider sends "valuechanged"
// when the user lets go of it.
#pragma once

#include "duilib/uicontrol.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetTextStyle(UINT style);
  UINT GetTextStyle() const;
  void SetTextColor(DWORD color);
  DWORD GetTextColor() const;
  void SetDisabledTextColor(DWORD color);
  DWORD GetDisabledTextColor() const;
  void SetFont(int index);
  int GetFont() const;
  RECT GetTextPadding() const;
  void SetTextPadding(RECT rc);
  bool IsShowHtml() const;
  void SetShowHtml(bool show = true);
  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void PaintText(IRenderTarget& target) override;

 protected:
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  int m_iFont = -1;
  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  RECT m_rcTextPadding;
  bool m_bShowHtml = false;
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
};

// Button states.
constexpr UINT UISTATE_FOCUSED = 0x00000001;
constexpr UINT UISTATE_SELECTED = 0x00000002;
constexpr UINT UISTATE_DISABLED = 0x00000004;
constexpr UINT UISTATE_HOT = 0x00000008;
constexpr UINT UISTATE_PUSHED = 0x00000010;
constexpr UINT UISTATE_CAPTURED = 0x00000040;

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void SetEnabled(bool enable = true) override;
  void DoEvent(TEventUI& event) override;

  LPCTSTR GetNormalImage() const;
  void SetNormalImage(LPCTSTR image);
  LPCTSTR GetHotImage() const;
  void SetHotImage(LPCTSTR image);
  LPCTSTR GetPushedImage() const;
  void SetPushedImage(LPCTSTR image);
  LPCTSTR GetFocusedImage() const;
  void SetFocusedImage(LPCTSTR image);
  LPCTSTR GetDisabledImage() const;
  void SetDisabledImage(LPCTSTR image);
  void SetHotTextColor(DWORD color);
  DWORD GetHotTextColor() const;
  void SetPushedTextColor(DWORD color);
  DWORD GetPushedTextColor() const;
  UINT GetButtonState() const { return m_uButtonState; }

  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void PaintStatusImage(IRenderTarget& target) override;

 protected:
  UINT m_uButtonState = 0;
  DWORD m_dwHotTextColor = 0;
  DWORD m_dwPushedTextColor = 0;
  CDuiString m_sNormalImage;
  CDuiString m_sHotImage;
  CDuiString m_sPushedImage;
  CDuiString m_sFocusedImage;
  CDuiString m_sDisabledImage;
};

class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  bool Activate() override;
  void SetEnabled(bool enable = true) override;

  LPCTSTR GetSelectedImage() const;
  void SetSelectedImage(LPCTSTR image);
  LPCTSTR GetSelectedHotImage() const;
  void SetSelectedHotImage(LPCTSTR image);
  void SetSelectedTextColor(DWORD color);
  DWORD GetSelectedTextColor() const;
  LPCTSTR GetGroup() const;
  void SetGroup(LPCTSTR group);
  bool IsSelected() const;
  // Changes the selection; "selectchanged" when triggerEvent (in a group only on selection).
  virtual void Selected(bool selected, bool triggerEvent = true);

  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void PaintStatusImage(IRenderTarget& target) override;

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
  DWORD m_dwSelectedTextColor = 0;
  CDuiString m_sSelectedImage;
  CDuiString m_sSelectedHotImage;
};

class CCheckBoxUI : public COptionUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetCheck(bool check, bool triggerEvent = true) { Selected(check, triggerEvent); }
  bool GetCheck() const { return IsSelected(); }
};

// A one-line edit: caret, selection (mouse drag, Shift with the arrows, Home and End, double
// click for all), cut/copy/paste through the backend's clipboard (Ctrl+X/C/V as the control
// characters 0x18/0x03/0x16, Ctrl+A 0x01), typing (WM_CHAR, from the input method as well)
// replacing the selection. "textchanged" after each change; "return" on Return.
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  void SetText(LPCTSTR text) override;
  // A new width keeps the caret in view (a caret placed before the first layout scrolled the
  // text out of the field).
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetMaxChar(UINT max);
  UINT GetMaxChar() const;
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const;
  void SetPasswordMode(bool password);
  bool IsPasswordMode() const;
  // Selection from start to end (character indices; the caret is at end); -1 for the end.
  void SetSel(int start, int end);
  void SetSelAll();
  void GetSel(int& start, int& end) const;  // ordered
  int GetCaret() const { return m_nCaret; }
  CDuiString GetSelText() const;
  void ReplaceSel(LPCTSTR text);
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void PaintText(IRenderTarget& target) override;

 protected:
  CDuiString ShownText() const;
  RECT TextRect() const;
  int XOfIndex(int index) const;  // relative to the text's start
  int IndexAtX(int x) const;      // x in client coordinates
  void MoveCaret(int index, bool extend);
  void ScrollToCaret();
  void Changed();

  UINT m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  int m_nCaret = 0;
  int m_nAnchor = 0;
  int m_nScrollX = 0;
  bool m_bSelecting = false;
  bool m_bCaretShown = false;
};

class CProgressUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  bool IsHorizontal() const;
  void SetHorizontal(bool horizontal = true);
  int GetMinValue() const;
  void SetMinValue(int min);
  int GetMaxValue() const;
  void SetMaxValue(int max);
  int GetValue() const;
  // Clamped to the range; sends nothing.
  void SetValue(int value);
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void PaintStatusImage(IRenderTarget& target) override;

 protected:
  bool m_bHorizontal = true;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
};

class CSliderUI : public CProgressUI {
 public:
  CSliderUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  void SetEnabled(bool enable = true) override;
  int GetChangeStep() const;
  void SetChangeStep(int step);
  SIZE GetThumbSize() const;
  void SetThumbSize(SIZE size);
  // The value a mouse position stands for.
  int ValueAtPoint(POINT pt) const;
  // Where the thumb is drawn for the current value.
  RECT GetThumbRect() const;
  // True while the user holds the button down on the slider (dragging its thumb).
  bool IsDragged() const { return (m_uButtonState & UISTATE_CAPTURED) != 0; }
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  // The bar as a progress bar, then the thumb ("thumbimage", "thumbhotimage",
  // "thumbpushedimage"; without one, a plain round-cornered thumb).
  void PaintStatusImage(IRenderTarget& target) override;

 protected:
  UINT m_uButtonState = 0;
  int m_nStep = 1;
  SIZE m_szThumb{10, 10};
  CDuiString m_sThumbImage;
  CDuiString m_sThumbHotImage;
  CDuiString m_sThumbPushedImage;
};

}  // namespace DuiLib
