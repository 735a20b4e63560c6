/*
 * Builds the panoramic player from one skin window and five separate windows: title, media and
 * play panel as child windows over three horizontal strips, plus previous and next pop-ups owned
 * by the desktop. InitWindow computes the strips, creates the windows, ties each one to its
 * CMeadiaUI host control, and then wires their handles to each other. That wiring has to come
 * after every Create, because the panel and the media window need the other windows' handles. The
 * edge pop-ups post their messages back to this window, and HandleMessage turns them into file
 * changes on the media window, progress resets on the panel and a new title.
 */
#include "kavricamera/player/videoplayerwnd.h"

#include <cwctype>

#include "kavricamera/uiex/meadiaui.h"

using namespace DuiLib;

namespace {

// Case-insensitive match of whole strings: "buttonex" matches "ButtonEx", but a prefix such as
// "Wnd" does not match "WndMediaPlayer", because both strings must end together.
bool EqualNoCase(LPCTSTR a, LPCTSTR b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

// No taskbar button for any of the player's windows.
void MakeToolWindow(HWND hwnd) {
  const LONG ex = ::GetWindowLongW(hwnd, GWL_EXSTYLE);
  ::SetWindowLongW(hwnd, GWL_EXSTYLE,
                   (ex | static_cast<LONG>(WS_EX_TOOLWINDOW)) & ~static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME));
}

// Returns null when the skin has no control with that name, or when that control is not a
// CMeadiaUI; callers then fall back to showing the window directly.
CMeadiaUI* Host(CPaintManagerUI& pm, LPCTSTR name) {
  CControlUI* c = pm.FindControl(name);
  return c ? static_cast<CMeadiaUI*>(c->GetInterface(L"Meadia")) : nullptr;
}

}  // namespace

void CEdgeButtonWnd::OnClick(TNotifyUI& msg) {
  // The skin can hold other controls; only the configured button posts the owner's message, and
  // only after SetOwnerWindow has set m_hOwner.
  if (msg.pSender && msg.pSender->GetName() == m_button) ::PostMessageW(m_hOwner, m_message, 0, 0);
}

LRESULT CEdgeButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  ::ShowWindow(m_hWnd, SW_HIDE);
  return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

VideoPlayerWnd::~VideoPlayerWnd() = default;

// All three host class names in the skin become CMeadiaUI controls, which stand in the layout for
// the separately created child windows.
CControlUI* VideoPlayerWnd::CreateControl(LPCTSTR pstrClass) {
  for (LPCTSTR name : {L"WndMediaPlayer", L"PlayPanelUI", L"WndMediaTitle"})
    if (EqualNoCase(pstrClass, name)) return new CMeadiaUI();
  return nullptr;
}

void VideoPlayerWnd::InitWindow() {
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  // The title strip is 30 px high and the panel strip is as high as the skin's "playpanel"
  // control. The media strip takes the rest: in an 800x600 window with a 60 px panel it is
  // {0,30,800,540}.
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  CControlUI* panelCtl = m_PaintManager.FindControl(L"playpanel");
  const int panelHeight = panelCtl ? panelCtl->GetFixedHeight() : 0;
  m_rcTitle = RECT{0, 0, w, 30};
  m_rcPanel = RECT{0, h - panelHeight, w, h};
  m_rcMedia = RECT{0, 30, w, h - panelHeight};

  const DWORD childStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  auto place = [&](WindowImplBase& wnd, LPCTSTR name, const RECT& strip, LPCTSTR hostName, bool visible) {
    // Each strip becomes a child window at the strip's place. If its host control exists, that
    // control takes over the window's position and visibility.
    HWND hwnd = wnd.Create(m_hWnd, name, childStyle, 0, strip.left, strip.top, strip.right - strip.left,
                           strip.bottom - strip.top);
    if (!hwnd) return;
    MakeToolWindow(hwnd);
    if (CMeadiaUI* host = Host(m_PaintManager, hostName)) {
      host->SetHostWindow(hwnd);
      host->SetPos(strip);
      host->SetVisible(visible);
    } else {
      ::ShowWindow(hwnd, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
    }
  };
  // The media window starts hidden; OpenFile shows it only once a file has opened.
  place(m_media, L"MediaWnd", m_rcMedia, L"media", false);
  place(m_panel, L"PlayPanelWnd", m_rcPanel, L"playpanelUI", true);
  place(m_title, L"MediaTitleWnd", m_rcTitle, L"videotitle", true);

  for (WindowImplBase* button : {static_cast<WindowImplBase*>(&m_preButton), static_cast<WindowImplBase*>(&m_nextButton)}) {
    // The edge pop-ups are top-level windows, so they can float over the video; they stay hidden
    // until the media window asks for them.
    HWND hwnd = button->Create(::GetDesktopWindow(), button == &m_preButton ? L"CPreButtonWnd" : L"CNextButtonWnd",
                               WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT);
    if (!hwnd) continue;
    MakeToolWindow(hwnd);
    ::ShowWindow(hwnd, SW_HIDE);
  }
  // Gives the panel the media window's handle; the panel also uses this call to send the current
  // volume along.
  m_panel.SetMediaWindow(m_media.GetHWND());
  m_media.SetSiblingWindows(m_panel.GetHWND(), m_title.GetHWND(), m_preButton.GetHWND(), m_nextButton.GetHWND());
  m_preButton.SetOwnerWindow(m_hWnd);
  m_nextButton.SetOwnerWindow(m_hWnd);
}

void VideoPlayerWnd::OpenFile(const wchar_t* path) {
  if (!path) return;
  // On failure nothing else changes: the panel and the shown media keep their state.
  if (!m_media.OpenFile(path)) {
    // A shown media window says the file cannot be played: the title names that file.
    if (*path && ::IsWindowVisible(m_media.GetHWND())) SetTitleText(path);
    return;
  }
  if (CMeadiaUI* host = Host(m_PaintManager, L"media")) host->SetVisible(true);
  else ::ShowWindow(m_media.GetHWND(), SW_SHOWNOACTIVATE);
  m_panel.SetPlayButtonState(true);
  m_panel.ResetProgress(true);
  SetTitleText(path);
}

void VideoPlayerWnd::OpenFolder(const std::wstring& path) { m_media.OpenFolderPlaylist(path); }

// The panel's button follows the request directly, without waiting for the engine to report
// playing.
void VideoPlayerWnd::PlayPause(bool play) {
  m_media.PlayPause(play);
  m_panel.SetPlayButtonState(play);
}

bool VideoPlayerWnd::IsPlaying() const { return m_media.IsPlaying(); }

void VideoPlayerWnd::SetTitleText(const std::wstring& text) {
  if (CControlUI* label = m_title.GetPaintManager().FindControl(L"videoFullPath")) label->SetText(text.c_str());
}

std::wstring VideoPlayerWnd::GetTitleText() {
  CControlUI* label = m_title.GetPaintManager().FindControl(L"videoFullPath");
  return label ? std::wstring(label->GetText().GetData()) : std::wstring();
}

// Full screen keeps the strip heights from InitWindow but takes the width and height from the
// window's current rectangle. Normal size restores the strips as stored. If any host control is
// missing, nothing is moved and the video is not resized.
void VideoPlayerWnd::LayoutForScreenMode(bool fullScreen) {
  CMeadiaUI* media = Host(m_PaintManager, L"media");
  CMeadiaUI* panel = Host(m_PaintManager, L"playpanelUI");
  CMeadiaUI* title = Host(m_PaintManager, L"videotitle");
  if (!media || !panel || !title) return;
  if (fullScreen) {
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int titleHeight = m_rcTitle.bottom - m_rcTitle.top;
    const int panelHeight = m_rcPanel.bottom - m_rcPanel.top;
    title->SetPos(RECT{0, 0, w, titleHeight});
    media->SetPos(RECT{0, titleHeight, w, h - panelHeight});
    panel->SetPos(RECT{0, h - panelHeight, w, h});
  } else {
    title->SetPos(m_rcTitle);
    media->SetPos(m_rcMedia);
    panel->SetPos(m_rcPanel);
  }
  m_media.ResizeVideo(fullScreen);
}

void VideoPlayerWnd::PlaceButton(HWND button, bool left) {
  RECT m{}, b{};
  ::GetWindowRect(m_media.GetHWND(), &m);
  ::GetWindowRect(button, &b);
  const int bw = b.right - b.left;
  // The button sits 10 px inside the media window's left or right edge; with the media at 100..900
  // and a 40 px button, x is 110 or 850.
  const int x = left ? m.left + 10 : m.right - bw - 10;
  const int y = m.top + ((m.bottom - m.top) - bw) / 2;
  ::SetWindowPos(button, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT VideoPlayerWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_PLAYER_SHOW_PRE_BUTTON:
      PlaceButton(m_preButton.GetHWND(), true);
      ::ShowWindow(m_preButton.GetHWND(), SW_SHOW);
      ::SetFocus(m_preButton.GetHWND());
      break;
    case WM_PLAYER_SHOW_NEXT_BUTTON:
      PlaceButton(m_nextButton.GetHWND(), false);
      ::ShowWindow(m_nextButton.GetHWND(), SW_SHOW);
      ::SetFocus(m_nextButton.GetHWND());
      break;
    case WM_PLAYER_PREVIOUS_FILE:
    case WM_PLAYER_NEXT_FILE: {
      // The title is updated whenever the media window reports a non-empty current path, even when
      // the move did not happen.
      const bool moved = uMsg == WM_PLAYER_PREVIOUS_FILE ? m_media.PreviousFile() : m_media.NextFile();
      // The old file's time goes; the new one's comes with its first position. (A file that
      // cannot be played has its line in the media window, and the panel hides its progress.)
      if (moved && !m_media.CannotPlay()) m_panel.ResetProgress(true);
      const std::wstring path = m_media.GetCurrentFilePath();
      if (!path.empty()) SetTitleText(path);
      break;
    }
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
