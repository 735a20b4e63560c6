// The image viewer's windows: the viewer, its play panel, title and previous/next button windows.
#include "kavricamera/player/imageviewerwnd.h"

#include <algorithm>
#include <cwctype>

#include "duilib/winmgr.h"
#include "kavricamera/uiex/buttonex.h"
#include "kavricamera/uiex/meadiaui.h"

using namespace DuiLib;

namespace {

// Style of the previous/next button windows, which are created with the desktop as parent.
constexpr DWORD kPopupStyle = 0x96C80000u;
constexpr DWORD kChildPopupStyle = 0xD6C80000u;  // the pop-up style with WS_CHILD

// Lengths must match; each character is then compared after towlower.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  const std::wstring bb(b);
  if (a.size() != bb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(bb[i]))) return false;
  return true;
}

}  // namespace

// ---- play panel ----

RECT KeepMenuInside(const RECT& menu, const RECT& window, const RECT& work) {
  // The window's part of the screen; a window wholly off the screen leaves the screen.
  RECT bounds{std::max(window.left, work.left), std::max(window.top, work.top), std::min(window.right, work.right),
              std::min(window.bottom, work.bottom)};
  // Example: a window wholly left of the work area gives left >= right, so the whole work area is
  // used instead.
  if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) bounds = work;
  const int w = menu.right - menu.left, h = menu.bottom - menu.top;
  // Past the right or bottom edge: moved back; a menu larger than the bounds keeps their left/top.
  const int left = std::max<int>(bounds.left, std::min<int>(menu.left, bounds.right - w));
  const int top = std::max<int>(bounds.top, std::min<int>(menu.top, bounds.bottom - h));
  return RECT{left, top, left + w, top + h};
}

// Check map entries for the four view-mode items, all unchecked at first; the map is passed to
// each menu in _ShowMenu.
CImagePlayPanelWnd::CImagePlayPanelWnd() {
  for (const wchar_t* name : {L"menuElementParalell", L"menuElementSphere", L"menuElementOverAllView", L"menuElementPlanetoid"})
    m_checkMap[name] = false;
}

CImagePlayPanelWnd::~CImagePlayPanelWnd() {
  // The menu observer keeps the paint manager and check map of the last panel that opened a
  // menu; they go with this panel.
  GetMenuObserver().Forget(&m_PaintManager, &m_checkMap);
}

// true shows the play button and hides the pause one; if either control is missing, nothing
// changes.
void CImagePlayPanelWnd::SetPlayButtonState(bool play) {
  CControlUI* playBtn = m_PaintManager.FindControl(L"btnImagePlay");
  CControlUI* pauseBtn = m_PaintManager.FindControl(L"btnImagePause");
  if (!playBtn || !pauseBtn) return;
  playBtn->SetVisible(play);
  pauseBtn->SetVisible(!play);
}

void CImagePlayPanelWnd::SetFullScreen(bool fullScreen) {
  CControlUI* full = m_PaintManager.FindControl(L"btnImageScreenFull");
  CControlUI* normal = m_PaintManager.FindControl(L"btnImageScreenNormal");
  if (!full || !normal) return;
  // The screen-mode message goes to the panel's parent's parent; m_fullScreen is kept for
  // MenuPosition.
  const HWND parent = ::GetParent(GetHWND());
  const HWND target = parent ? ::GetParent(parent) : nullptr;
  ::PostMessageW(target, fullScreen ? WM_IMAGE_FULL_SCREEN : WM_IMAGE_NORMAL_SCREEN, 0, 0);
  normal->SetVisible(fullScreen);
  full->SetVisible(!fullScreen);
  m_fullScreen = fullScreen;
}

void CImagePlayPanelWnd::OnClick(TNotifyUI& msg) {
  const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName().GetData()) : std::wstring();
  // Play and pause only swap which of the two buttons shows; nothing is posted from here.
  if (name == L"btnImagePlay") SetPlayButtonState(false);
  else if (name == L"btnImagePause") SetPlayButtonState(true);
  else if (name == L"btnOpenImageMini") {
    const HWND parent = ::GetParent(GetHWND());
    ::PostMessageW(parent ? ::GetParent(parent) : nullptr, WM_IMAGE_OPEN_MINI, 0, 0);
  } else if (name == L"btnImageScreenFull") SetFullScreen(true);
  else if (name == L"btnImageScreenNormal") SetFullScreen(false);
  else if (name == L"btnImageViewOption") _ShowMenu();
  else WindowImplBase::OnClick(msg);
}

LRESULT CImagePlayPanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Only a menu click with a non-null name pointer is looked at; every message still reaches the
  // base class.
  if (uMsg == WM_MENU_ITEM_CLICK && wParam) {
    // The menu library owns the name string and frees it after this message.
    const std::wstring name(reinterpret_cast<const CDuiString*>(wParam)->GetData());
    struct Item {
      const wchar_t* name;
      int position;
      PanoViewMode mode;
    } const items[] = {{L"menuElementParalell", 0, PanoViewParallel},
                       {L"menuElementSphere", 1, PanoViewSphere},
                       {L"menuElementOverAllView", 2, PanoViewOverAllView},
                       {L"menuElementPlanetoid", 3, PanoViewPlanetoid}};
    // Names match case-insensitively. The item's position is kept so the next menu preselects it,
    // and its mode goes to the image window as wParam.
    for (const Item& item : items)
      if (EqualNoCase(name, item.name)) {
        m_menuPosition = item.position;
        ::PostMessageW(m_hImageWnd, WM_IMAGE_SET_VIEW_MODE, item.mode, 0);
      }
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

POINT CImagePlayPanelWnd::MenuPosition() const {
  const HWND parent = ::GetParent(GetHWND());
  const HWND grand = parent ? ::GetParent(parent) : nullptr;
  RECT g{};
  ::GetWindowRect(grand, &g);
  // Example: a grandparent right edge of 1920, m_viewOptionOffset 200 and m_buttonGap 20 give x =
  // 1920 - 200 - 40 = 1680; y moves 40 further up when not full screen.
  const int x = g.right - m_viewOptionOffset - (100 - m_buttonGap) / 2;
  int y = g.bottom - 29 - 160 - m_bottomMargin;
  if (!m_fullScreen) y -= 40;
  return POINT{x, y};
}

void CImagePlayPanelWnd::_ShowMenu() {
  const POINT at = MenuPosition();
  // One menu at a time; the menu object deletes itself when its window goes, so only its window
  // handle tells whether it is still there.
  if (m_hMenu && ::IsWindow(m_hMenu)) return;
  m_pMenu = new CMenuWnd(GetHWND());
  // The menu gets this panel's paint manager and check map, which the menu observer may hold until
  // the destructor's Forget.
  m_pMenu->Init(nullptr, STRINGorID(L"Menu_VideoOption.xml"), L"xml", at.x, at.y, &m_PaintManager, &m_checkMap, 1);
  m_hMenu = m_pMenu->GetHWND();
  if (m_hMenu && ::IsWindow(m_hMenu)) {
    const HWND parent = ::GetParent(GetHWND());
    RECT g{};
    ::GetWindowRect(parent ? ::GetParent(parent) : nullptr, &g);
    MONITORINFO mi{};
    ::GetMonitorInfoW(::MonitorFromWindow(m_hMenu, MONITOR_DEFAULTTOPRIMARY), &mi);
    RECT menu{};
    ::GetWindowRect(m_hMenu, &menu);
    // Clamps the menu to the part of the work area the viewer covers, on the menu's monitor (the
    // primary one if none).
    const RECT placed = KeepMenuInside(menu, g, mi.rcWork);
    // The menu moves only when clamping changed its corner; its size and z-order stay.
    if (placed.left != menu.left || placed.top != menu.top)
      ::SetWindowPos(m_hMenu, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Preselects the list item of the last chosen view mode.
    if (auto* list = static_cast<CListUI*>(m_pMenu->GetPaintManager().FindControl(L"videoViewOption"))) {
      list->SelectItem(m_menuPosition, false, true);
      DUI__Trace(L"\u2605\u2605\u2605CPlayPanelWnd::_ShowMenu Enter: %d\r\n", m_menuPosition);
    }
  }
  ::PostMessageW(GetHWND(), WM_NULL, 0, 0);
}

// ---- button windows ----

void CImageStepButtonWnd::OnClick(TNotifyUI& msg) {
  // Only the button named m_button acts. m_send picks SendMessage, which waits for the owner to
  // handle the message, over PostMessage; other clicks go to the base class.
  if (msg.pSender && msg.pSender->GetName() == m_button) {
    if (m_send) ::SendMessageW(m_hOwner, m_message, 0, 0);
    else ::PostMessageW(m_hOwner, m_message, 0, 0);
    return;
  }
  WindowImplBase::OnClick(msg);
}

LRESULT CImageStepButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The button window hides itself as soon as it loses focus.
  ShowWindow(false, false);
  return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

// ---- the viewer ----

CControlUI* CImageViewerWnd::CreateControl(LPCTSTR pstrClass) {
  const std::wstring name(pstrClass ? pstrClass : L"");
  // Three class names all make the same CImageViewerUI control; any name other than these and
  // ButtonEx gives null.
  if (EqualNoCase(name, L"WndImageViewer") || EqualNoCase(name, L"ImagePlayPanelUI") || EqualNoCase(name, L"WndImageTitle"))
    return new CImageViewerUI;
  if (EqualNoCase(name, L"ButtonEx")) return new CButtonEx;
  return nullptr;
}

void CImageViewerWnd::MakeToolWindow(HWND hwnd) {
  // Adds WS_EX_TOOLWINDOW and removes WS_EX_APPWINDOW and WS_EX_DLGMODALFRAME, which keeps the
  // window off the taskbar.
  LONG ex = ::GetWindowLongW(hwnd, GWL_EXSTYLE);
  ex |= WS_EX_TOOLWINDOW;
  ex &= ~static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);
  ::SetWindowLongW(hwnd, GWL_EXSTYLE, ex);
}

void CImageViewerWnd::InitWindow() {
  RECT rc{};
  ::GetWindowRect(GetHWND(), &rc);
  // Example: a 1280 x 720 window with a panel 80 high gives title 0..30, image 30..640 and panel
  // 640..720, all full width.
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  int panelHeight = 0;
  if (CControlUI* panel = m_PaintManager.FindControl(L"Imageplaypanel")) panelHeight = panel->GetFixedHeight();
  // A panel of 800 in that window is cut to 690, which leaves an empty image strip 30..30.
  panelHeight = std::clamp(panelHeight, 0, std::max(h - 30, 0));  // never past the window
  m_titleStrip = RECT{0, 0, w, 30};
  m_panelStrip = RECT{0, h - panelHeight, w, h};
  m_imageStrip = RECT{0, 30, w, h - panelHeight};

  struct Child {
    WindowImplBase* wnd;
    const wchar_t* name;
    const wchar_t* host;
    RECT* strip;
  } const children[] = {{&m_titleWnd, L"ImageTitle", L"Imagetitle", &m_titleStrip},
                        {&m_imageWnd, L"ImageWnd", L"ImageViewer", &m_imageStrip},
                        {&m_playPanel, L"ImagePlayPanelWnd", L"ImageplaypanelUI", &m_panelStrip}};
  for (const Child& c : children) {
    const RECT& s = *c.strip;
    // Each child is created over the paint window, made a tool window and reparented to this
    // window. It is then handed to the host control of its strip, which takes its handle and
    // position.
    HWND child = c.wnd->Create(m_PaintManager.GetPaintWindow(), c.name, kChildPopupStyle, 0, s.left, s.top, s.right - s.left,
                               s.bottom - s.top);
    MakeToolWindow(child);
    ::SetParent(child, GetHWND());
    if (auto* host = static_cast<CMeadiaUI*>(m_PaintManager.FindControl(c.host))) {
      host->SetHostWindow(child);
      host->SetPos(s);
      host->SetVisible(true);
    }
  }
  // The two buttons are created over the desktop rather than as children, and both start hidden.
  for (WindowImplBase* button : {static_cast<WindowImplBase*>(&m_preButton), static_cast<WindowImplBase*>(&m_nextButton)}) {
    HWND hb = button->Create(::GetDesktopWindow(), button == &m_preButton ? L"CImagePreButtonWnd" : L"CImageNextButtonWnd",
                             kPopupStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    MakeToolWindow(hb);
    button->ShowWindow(false, true);
  }
  // Wiring comes after all windows exist, since each call passes handles made above.
  m_playPanel.SetImageWindow(m_imageWnd.GetHWND());
  m_imageWnd.SetButtonWindows(m_preButton.GetHWND(), m_nextButton.GetHWND());
  m_preButton.SetOwnerWindow(GetHWND());
  m_nextButton.SetOwnerWindow(GetHWND());
}

void CImageViewerWnd::PlaceButton(HWND button, bool previous) {
  RECT m{}, b{};
  ::GetWindowRect(m_imageWnd.GetHWND(), &m);
  ::GetWindowRect(button, &b);
  const int bw = b.right - b.left;
  const int x = previous ? m.left + 10 : m.right - bw - 10;
  // Example: with an image window spanning x 100..1380 and a 40-wide button, previous goes to x
  // 110 and next to 1380 - 40 - 10 = 1330; the width also stands for the height when centring.
  const int y = m.top + (m.bottom - m.top - bw) / 2;
  ::SetWindowPos(button, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CImageViewerWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_IMAGE_PREVIOUS:
    case WM_IMAGE_NEXT: {
      if (uMsg == WM_IMAGE_PREVIOUS) m_imageWnd.PreviousImage();
      else m_imageWnd.NextImage();
      const std::wstring path = m_imageWnd.GetCurrentFilePath();
      // The title shows the new path only when the image window reports one.
      if (!path.empty()) SetTitleText(path);
      break;
    }
    case WM_PLAYER_SHOW_PRE_BUTTON:
      PlaceButton(m_preButton.GetHWND(), true);
      m_preButton.ShowWindow(true, true);
      break;
    case WM_PLAYER_SHOW_NEXT_BUTTON:
      PlaceButton(m_nextButton.GetHWND(), false);
      m_nextButton.ShowWindow(true, true);
      break;
    case WM_PAINT:
      // Set by LayoutForScreenMode: the first paint after a layout change starts a 1 ms timer,
      // counted in m_redrawTimerStarts.
      if (m_layoutPending) {
        m_layoutPending = false;
        ::SetTimer(GetHWND(), m_redrawTimer, 1, nullptr);
        ++m_redrawTimerStarts;
      }
      break;
    case WM_TIMER:
      // The timer is one-shot: the image is resized for the current screen mode, then the timer is
      // killed.
      if (wParam == static_cast<WPARAM>(m_redrawTimer)) {
        m_imageWnd.ResizeImage(m_fullScreen);
        ::KillTimer(GetHWND(), m_redrawTimer);
      }
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CImageViewerWnd::OpenFile(const wchar_t* path) {
  // A null path or a failed load leaves the title and buttons as they were.
  if (!path || !m_imageWnd.LoadImage(path)) return;
  m_playPanel.SetPlayButtonState(true);
  SetTitleText(path);
}

void CImageViewerWnd::PlayPause(bool play) {
  m_imageWnd.PlayPause(play);
  m_playPanel.SetPlayButtonState(play);
}

void CImageViewerWnd::SetTitleText(const std::wstring& text) {
  if (CControlUI* label = m_titleWnd.GetPaintManager().FindControl(L"ImageFullPath")) label->SetText(text.c_str());
}

void CImageViewerWnd::LayoutForScreenMode(bool fullScreen) {
  auto* image = static_cast<CMeadiaUI*>(m_PaintManager.FindControl(L"ImageViewer"));
  auto* panel = static_cast<CMeadiaUI*>(m_PaintManager.FindControl(L"ImageplaypanelUI"));
  auto* title = static_cast<CMeadiaUI*>(m_PaintManager.FindControl(L"Imagetitle"));
  if (!image || !panel || !title) return;
  // The panel keeps the height measured in InitWindow in both modes.
  const int panelHeight = m_panelStrip.bottom - m_panelStrip.top;
  m_imageWnd.HideRenderer();
  // Full screen lays the three parts out over the window's current size, with the title and panel
  // heights from InitWindow; normal mode puts back the strips InitWindow stored.
  if (fullScreen) {
    RECT rc{};
    ::GetWindowRect(GetHWND(), &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int titleHeight = m_titleStrip.bottom - m_titleStrip.top;
    title->SetPos(RECT{0, 0, w, titleHeight});
    image->SetPos(RECT{0, titleHeight, w, h - panelHeight});
    panel->SetPos(RECT{0, h - panelHeight, w, h});
  } else {
    title->SetPos(m_titleStrip);
    image->SetPos(m_imageStrip);
    panel->SetPos(m_panelStrip);
  }
  m_fullScreen = fullScreen;
  // The image itself is resized later, from the timer that the next WM_PAINT starts.
  m_layoutPending = true;
  ::InvalidateRect(GetHWND(), nullptr, FALSE);
}
