/*
 * Mirrors the control's visibility and position onto a hosted native window, and reports the mouse
 * entering and leaving it. Each override first lets the base control act, then touches the hosted
 * window only once SetHostWindow has accepted one.
 */
#include "kavricamera/uiex/meadiaui.h"

using namespace DuiLib;

CMeadiaUI::CMeadiaUI() = default;
CMeadiaUI::~CMeadiaUI() = default;

LPCTSTR CMeadiaUI::GetClass() const { return L"MeadiaUI"; }

LPVOID CMeadiaUI::GetInterface(LPCTSTR name) {
  // Answers "Meadia" in any case with this object, not the class name "MeadiaUI"; other names go
  // to the base control.
  if (StrCmpNoCase(name, L"Meadia") == 0) return static_cast<CMeadiaUI*>(this);
  return CControlUI::GetInterface(name);
}

bool CMeadiaUI::SetHostWindow(HWND hwnd) {
  if (!::IsWindow(hwnd)) return false;
  m_hHostWindow = hwnd;
  return true;
}

void CMeadiaUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // Before a window is hosted this changes the control alone.
  if (m_hHostWindow) ::ShowWindow(m_hHostWindow, visible ? SW_SHOWNORMAL : SW_HIDE);
}

void CMeadiaUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  // Runs when a containing control is shown or hidden, so the hosted window follows its containers
  // as well as the control itself.
  if (m_hHostWindow) ::ShowWindow(m_hHostWindow, visible ? SW_SHOWNORMAL : SW_HIDE);
}

void CMeadiaUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc, true);
  if (m_hHostWindow)
    ::SetWindowPos(m_hHostWindow, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMeadiaUI::DoEvent(TEventUI& event) {
  if (m_pManager) {
    if (event.Type == UIEVENT_MOUSEENTER) m_pManager->SendNotify(this, L"mouseenter", 0, 0, false, true);
    else if (event.Type == UIEVENT_MOUSELEAVE) m_pManager->SendNotify(this, L"mouseleave", 0, 0, false, true);
  }
  CControlUI::DoEvent(event);
}

CImageViewerUI::~CImageViewerUI() = default;
LPCTSTR CImageViewerUI::GetClass() const { return L"ImageViewerUI"; }
