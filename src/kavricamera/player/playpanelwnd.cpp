#include "kavricamera/player/playpanelwnd.h"

#include <ctime>
#include <cwchar>
#include <cwctype>

#include "kavricamera/uiex/buttonex.h"

using namespace DuiLib;

namespace {

bool EqualNoCase(LPCTSTR a, LPCTSTR b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

std::wstring FormatSeconds(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  wchar_t buf[260] = L"";
  std::wcsftime(buf, 260, L"%X", &tm);
  return buf;
}

struct MenuItem {
  const wchar_t* name;
  int position;
  PanoViewMode mode;
};
const MenuItem kMenuItems[] = {
    {L"menuElementParalell", 0, PanoViewParallel},
    {L"menuElementSphere", 1, PanoViewSphere},
    {L"menuElementOverAllView", 2, PanoViewOverAllView},
    {L"menuElementPlanetoid", 3, PanoViewPlanetoid},
};

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CPlayPanelWnd, WindowImplBase)
DUI_ON_MSGTYPE(L"mouseenter", OnMouseEnter)
DUI_ON_MSGTYPE(L"mouseleave", OnMouseLeave)
DUI_END_MESSAGE_MAP()

CPlayPanelWnd::CPlayPanelWnd() {
  for (const MenuItem& item : kMenuItems) m_checkMap[item.name] = false;
}

CPlayPanelWnd::~CPlayPanelWnd() {
  // The menu observer keeps the paint manager and check map of the last panel that opened a
  // menu; they go with this panel.
  GetMenuObserver().Forget(&m_PaintManager, &m_checkMap);
}

CControlUI* CPlayPanelWnd::CreateControl(LPCTSTR pstrClass) {
  if (EqualNoCase(pstrClass, L"ButtonEx")) return new CButtonEx();
  return nullptr;
}

void CPlayPanelWnd::InitWindow() {
  m_hParentWnd = ::GetParent(m_hWnd);
  m_pSliderPlay = static_cast<CSliderUI*>(m_PaintManager.FindControl(L"sliderPlay"));
  if (m_pSliderPlay) m_pSliderPlay->OnNotify += MakeDelegate(this, &CPlayPanelWnd::OnPlaySliderNotify);
  m_pLabelPlayTime = m_PaintManager.FindControl(L"labelPlayTime");
  CControlUI* right = m_PaintManager.FindControl(L"PlayPanelRightButton");
  CControlUI* setting = m_PaintManager.FindControl(L"videoSetting");
  CControlUI* viewOption = m_PaintManager.FindControl(L"btnVideoViewOption");
  if (right) m_nRightButtonsWidth = right->GetFixedWidth();
  m_nViewOptionOffset = m_nRightButtonsWidth - (setting ? setting->GetPadding().left : 0) -
                        (viewOption ? viewOption->GetPadding().left : 0) - 2 * m_nButtonGap;

  m_volumeDlg.Create(::GetDesktopWindow(), L"CVolumeDlg", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  if (HWND vol = m_volumeDlg.GetHWND()) {
    ::ShowWindow(vol, SW_HIDE);
    m_volumeDlg.SetOwnerPanel(m_hWnd);
    const LONG ex = ::GetWindowLongW(vol, GWL_EXSTYLE);
    ::SetWindowLongW(vol, GWL_EXSTYLE, (ex & ~static_cast<LONG>(WS_EX_APPWINDOW)) | static_cast<LONG>(WS_EX_TOOLWINDOW));
  }
}

void CPlayPanelWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"btnPlay") {
    SetPlayButtonState(false);
    ::PostMessageW(m_hMediaWnd, WM_MEDIA_PAUSE, 0, 0);
  } else if (name == L"btnPause") {
    SetPlayButtonState(true);
    ::PostMessageW(m_hMediaWnd, WM_MEDIA_PLAY, 0, 0);
  } else if (name == L"btnOpenMini") {
    ::PostMessageW(::GetParent(m_hParentWnd), WM_PLAYER_OPEN_MINI, 0, 0);
  } else if (name == L"btnScreenFull") {
    SetFullScreen(true);
  } else if (name == L"btnScreenNormal") {
    SetFullScreen(false);
  } else if (name == L"btnVolume") {
    ShowVolume(msg.pSender);
  } else if (name == L"btnVideoViewOption") {
    _ShowMenu(msg.pSender);
  }
}

void CPlayPanelWnd::SetPlayButtonState(bool playing) {
  CControlUI* play = m_PaintManager.FindControl(L"btnPlay");
  CControlUI* pause = m_PaintManager.FindControl(L"btnPause");
  if (!play || !pause) return;
  play->SetVisible(playing);
  pause->SetVisible(!playing);
}

void CPlayPanelWnd::ResetProgress(bool show) {
  if (m_pLabelPlayTime) m_pLabelPlayTime->SetText(L"");
  if (CControlUI* ctn = m_PaintManager.FindControl(L"ctnSlider")) ctn->SetVisible(show);
}

void CPlayPanelWnd::SetFullScreen(bool fullScreen) {
  CControlUI* full = m_PaintManager.FindControl(L"btnScreenFull");
  CControlUI* normal = m_PaintManager.FindControl(L"btnScreenNormal");
  if (!full || !normal) return;
  ::PostMessageW(::GetParent(m_hParentWnd), fullScreen ? WM_PLAYER_FULL_SCREEN : WM_PLAYER_NORMAL_SCREEN, 0, 0);
  normal->SetVisible(fullScreen);
  full->SetVisible(!fullScreen);
  m_bFullScreen = fullScreen;
}

void CPlayPanelWnd::SetMediaWindow(HWND hwnd) {
  m_hMediaWnd = hwnd;
  if (auto* slider = static_cast<CProgressUI*>(m_volumeDlg.GetPaintManager().FindControl(L"sliderVol")))
    ::PostMessageW(m_hMediaWnd, WM_MEDIA_SET_VOLUME, static_cast<WPARAM>(slider->GetValue()), 0);
}

void CPlayPanelWnd::UpdateProgress(CPanoVideoPlayer* player) {
  if (!player) return;
  ShowProgress(player->GetTime(), player->GetLength(), player->GetPosition());
}

void CPlayPanelWnd::ShowProgress(std::int64_t timeMs, std::int64_t lengthMs, int permille) {
  if (m_pLabelPlayTime)
    m_pLabelPlayTime->SetText((FormatSeconds(timeMs / 1000) + L" / " + FormatSeconds(lengthMs / 1000)).c_str());
  // The thumb stays under the pointer while the user drags it; the seek comes on release.
  if (m_pSliderPlay && !m_pSliderPlay->IsDragged()) m_pSliderPlay->SetValue(permille);
}

bool CPlayPanelWnd::OnPlaySliderNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (!msg || msg->sType != DUI_MSGTYPE_VALUECHANGED || !msg->pSender) return true;
  auto* progress = static_cast<CProgressUI*>(msg->pSender->GetInterface(L"Progress"));
  // The value itself: one more would turn the slider's end (1000) into a position the engine
  // ignores.
  if (progress) ::PostMessageW(m_hMediaWnd, WM_MEDIA_SET_POSITION, static_cast<WPARAM>(progress->GetValue()), 0);
  return true;
}

RECT CPlayPanelWnd::PlayerRect() const {
  RECT rc{};
  ::GetWindowRect(m_hParentWnd, &rc);
  return rc;
}

void CPlayPanelWnd::ShowVolume(CControlUI* sender) {
  HWND vol = m_volumeDlg.GetHWND();
  if (!::IsWindow(vol)) return;
  RECT rcVol{};
  ::GetWindowRect(vol, &rcVol);
  const int w = rcVol.right - rcVol.left, h = rcVol.bottom - rcVol.top;
  const RECT g = PlayerRect();
  RECT p{};
  ::GetWindowRect(m_hWnd, &p);
  const int buttonWidth = sender ? sender->GetFixedWidth() : 0;
  const int left = g.right - (m_nRightButtonsWidth + (w - buttonWidth) / 2);
  // The pop-up ends where the view-mode menu ends, the bottom margin above the panel's
  // 29 px: its lower edge meets the top of its button instead of covering the button's upper
  // half. The stored rectangle still reaches down into the button, so the pointer on its way
  // from the button into the pop-up never lies outside it.
  const int top = p.bottom - h - 29 - m_nBottomMargin;
  m_rcVolume = RECT{left, top, left + w, p.bottom - 29};
  ::SetWindowPos(vol, HWND_TOP, left, top, w, h, 0);
  ::ShowWindow(vol, SW_SHOW);
  ::SetFocus(vol);
}

void CPlayPanelWnd::_ShowMenu(CControlUI*) {
  const RECT g = PlayerRect();
  const int x = g.right - m_nViewOptionOffset - (100 - m_nButtonGap) / 2;
  int y = g.bottom - 29 - 160 - m_nBottomMargin;
  if (!m_bFullScreen) y -= 40;
  if (m_hLastMenu && ::IsWindow(m_hLastMenu)) return;
  auto* menu = new CMenuWnd(m_hWnd);
  menu->Init(nullptr, STRINGorID(L"Menu_VideoOption.xml"), L"xml", x, y, &m_PaintManager, &m_checkMap, 1);
  m_hLastMenu = menu->GetHWND();
  // The place above takes the menu as 160 high; it is as high as its items. Its lower edge goes
  // where the volume pop-up's goes: on the top of the panel's buttons.
  RECT rc{}, panel{};
  if (::IsWindow(m_hLastMenu) && ::GetWindowRect(m_hLastMenu, &rc) && ::GetWindowRect(m_hWnd, &panel)) {
    const int top = panel.bottom - 29 - m_nBottomMargin - (rc.bottom - rc.top);
    if (top != rc.top) ::SetWindowPos(m_hLastMenu, nullptr, rc.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (auto* list = static_cast<CListUI*>(menu->GetPaintManager().FindControl(L"videoViewOption"))) {
    list->SelectItem(m_nMenuPos, false, true);
    DUI__Trace(L"\u2605\u2605\u2605CPlayPanelWnd::_ShowMenu Enter: %d\r\n", m_nMenuPos);
  }
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CPlayPanelWnd::OnMouseEnter(TNotifyUI& msg) {
  DUI__Trace(L"\u2605\u2605\u2605CKavriCameraDlg::OnMouseEnter Enter: msg.pSender->GetName : %ls\r\n",
             msg.pSender ? msg.pSender->GetName().GetData() : L"");
}

void CPlayPanelWnd::OnMouseLeave(TNotifyUI& msg) {
  DUI__Trace(L"\u2605\u2605\u2605CKavriCameraDlg::OnMouseLeave Enter: msg.pSender->GetName : %ls\r\n",
             msg.pSender ? msg.pSender->GetName().GetData() : L"");
  POINT pt{};
  ::GetCursorPos(&pt);
  if (!PtInRect(&m_rcVolume, pt)) ::ShowWindow(m_volumeDlg.GetHWND(), SW_HIDE);
}

LRESULT CPlayPanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_MEDIA_POSITION_CHANGED:
      if (::IsWindowVisible(m_hWnd)) UpdateProgress(reinterpret_cast<CPanoVideoPlayer*>(wParam));
      break;
    case WM_MEDIA_PLAYING:
      // The button shows what the engine does (a new file plays also after a pause).
      SetPlayButtonState(true);
      break;
    case WM_MEDIA_STOPPED:
      SetPlayButtonState(false);
      if (lParam) ResetProgress(false);  // nothing to show for a file that cannot be played
      else ShowProgress(static_cast<std::int64_t>(wParam), static_cast<std::int64_t>(wParam), 1000);
      break;
    case WM_PANEL_HIDE_VOLUME:
      ::ShowWindow(m_volumeDlg.GetHWND(), SW_HIDE);
      break;
    case WM_MEDIA_SET_VOLUME:
      ::PostMessageW(m_hMediaWnd, WM_MEDIA_SET_VOLUME, wParam, lParam);
      break;
    case WM_MENU_ITEM_CLICK:
      // The menu library owns the name string and frees it after this message.
      if (auto* name = reinterpret_cast<const CDuiString*>(wParam)) {
        for (const MenuItem& item : kMenuItems)
          if (*name == item.name) {
            m_nMenuPos = item.position;
            ::PostMessageW(m_hMediaWnd, WM_MEDIA_SET_VIEW_MODE, static_cast<WPARAM>(item.mode), 0);
          }
      }
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
