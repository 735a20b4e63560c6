/*
 * Volume pop-up: a slider whose value changes update the slider's tooltip and post
 * WM_MEDIA_SET_VOLUME to the owner panel, which forwards it to the media window. The window only
 * hides, on focus loss or Escape, so the panel can show the same window again.
 */
#include "kavricamera/player/volumedlg.h"

#include <cwchar>

using namespace DuiLib;

// Window-init, click and selection notifications are routed to the handlers below.
DUI_BEGIN_MESSAGE_MAP(CVolumeDlg, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, OnSelectChanged)
DUI_END_MESSAGE_MAP()

void CVolumeDlg::InitWindow() {
  if (CControlUI* slider = m_PaintManager.FindControl(L"sliderVol"))
    slider->OnNotify += MakeDelegate(this, &CVolumeDlg::OnVolumeSliderNotify);
}

// Caches the slider once the skin's controls exist.
void CVolumeDlg::OnWindowInit(TNotifyUI&) {
  m_pSlider = static_cast<CSliderUI*>(m_PaintManager.FindControl(L"sliderVol"));
}

void CVolumeDlg::OnSelectChanged(TNotifyUI& msg) {
  DUI__Trace(L"\u2605\u2605\u2605CVolumeDlg::OnSelectChanged Enter : %ls",
           msg.pSender ? msg.pSender->GetName().GetData() : L"");
}

// Always returns true and ignores any notification other than a value change. A value of 75
// becomes the tooltip "75%" and volume 75 for the panel.
bool CVolumeDlg::OnVolumeSliderNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (!msg || msg->sType != DUI_MSGTYPE_VALUECHANGED || !msg->pSender) return true;
  auto* progress = static_cast<CProgressUI*>(msg->pSender->GetInterface(L"Progress"));
  if (!progress) return true;
  const int value = progress->GetValue();
  wchar_t tip[16];
  std::swprintf(tip, 16, L"%d%%", value);
  msg->pSender->SetToolTip(tip);
  ::PostMessageW(m_hOwnerPanel, WM_MEDIA_SET_VOLUME, static_cast<WPARAM>(value), 0);
  return true;
}

LRESULT CVolumeDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Hides the window, then lets the library handle the focus change as usual.
  if (uMsg == WM_KILLFOCUS) {
    ::ShowWindow(m_hWnd, SW_HIDE);
  } else if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
    // The window belongs to the panel, which shows it again on its volume button: hide it (a
    // closed window could not come back) and keep the key from the library's close handling.
    ::ShowWindow(m_hWnd, SW_HIDE);
    return 0;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CVolumeDlg::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  ::ShowWindow(m_hWnd, SW_HIDE);
  return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

// Only traces the focus change; the library does the rest.
LRESULT CVolumeDlg::OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  DUI__Trace(L"\u2605\u2605\u2605CVolumeDlg::OnSetFocus Enter : uMsg: %X --------------", uMsg);
  DUI__Trace(L"\u2605\u2605\u2605CVolumeDlg::OnSetFocus Enter : uMsg: %d --------------", uMsg);
  DUI__Trace(L"wParam: %d", static_cast<int>(wParam));
  DUI__Trace(L"lParam: %d", static_cast<int>(lParam));
  DUI__Trace(L"m_hWnd: %d", static_cast<int>(reinterpret_cast<intptr_t>(m_hWnd)));
  return WindowImplBase::OnSetFocus(uMsg, wParam, lParam, bHandled);
}
