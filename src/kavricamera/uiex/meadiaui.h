// A layout control that stands for a native child window (the hosted window) in the skin of an
// outer window: showing or hiding the control, or a container that holds it, shows or hides the
// hosted window; CMeadiaUI::SetPos (not the layout engine's SetPos) moves the hosted window with
// it; the mouse entering and leaving the control is notified as "mouseenter" and "mouseleave".
//
// The control does not own the hosted window: the window that created it destroys it. UI thread
// only.
#pragma once

#include "duilib/duilib.h"

class CMeadiaUI : public DuiLib::CControlUI {
 public:
  CMeadiaUI();
  ~CMeadiaUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;

  // True when hwnd is a window, which becomes the hosted window; else false and nothing changes.
  bool SetHostWindow(HWND hwnd);
  HWND GetHostWindow() const { return m_hHostWindow; }

  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void DoEvent(DuiLib::TEventUI& event) override;

  // Places the control (redrawn) and the hosted window at rc, in the outer window's client
  // coordinates, without activating the hosted window or changing its z-order.
  virtual void SetPos(RECT rc);
  using DuiLib::CControlUI::SetPos;

 protected:
  HWND m_hHostWindow = nullptr;
};

// The same control under the name the image viewer's skin uses.
class CImageViewerUI : public CMeadiaUI {
 public:
  ~CImageViewerUI() override;
  LPCTSTR GetClass() const override;
};
