#include "kavricamera/player/mediawnd.h"

#include <algorithm>
#include <cwctype>

#include "kavricamera/medialib/fileexplorescanner.h"

using namespace DuiLib;

namespace {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

bool PointIn(const RECT& rc, int x, int y) { return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom; }

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CMediaWnd, WindowImplBase)
DUI_ON_MSGTYPE(L"mouseenter", OnMouseEnter)
DUI_ON_MSGTYPE(L"mouseleave", OnMouseLeave)
DUI_END_MESSAGE_MAP()

CMediaWnd::CMediaWnd() : m_player(std::make_unique<CPanoVideoPlayer>()) {}

CMediaWnd::~CMediaWnd() { m_player.reset(); }

void CMediaWnd::InitWindow() {
  m_player->SetMediaWindow(m_hWnd);
  m_player->SetPlayingCallback(&CMediaWnd::OnPlaying);
  m_player->SetPositionChangedCallback(&CMediaWnd::OnPositionChanged);
  m_player->SetEndReachedCallback(&CMediaWnd::OnEndReached);
}

void CMediaWnd::SetSiblingWindows(HWND panel, HWND title, HWND preButton, HWND nextButton) {
  m_hPanelWnd = panel;
  m_hTitleWnd = title;
  m_hPreButtonWnd = preButton;
  m_hNextButtonWnd = nextButton;
  m_player->SetPanelWindow(panel);
  UpdateHotZones();
}

bool CMediaWnd::OpenFile(const wchar_t* path) {
  // No path: nothing is opened and nothing changes (the file playing plays on).
  if (!path || !*path) return false;
  m_openedPath = path;
  const bool opened = m_player->OpenFile(path);
  if (opened) {
    m_bUserPaused = false;
    m_picturesAtOpen = m_player->GetStats().picturesDecoded;
    // A new player starts at the library's default volume: it gets the one the user chose.
    if (m_nVolume >= 0) m_player->SetVolume(m_nVolume);
  }
  ShowCannotPlay(!opened);
  if (!opened && ::IsWindow(m_hPanelWnd)) ::PostMessageW(m_hPanelWnd, WM_MEDIA_STOPPED, 0, 1);
  return opened;
}

void CMediaWnd::ShowCannotPlay(bool cannotPlay) {
  m_bCannotPlay = cannotPlay;
  if (CControlUI* label = m_PaintManager.FindControl(L"labelMediaMessage"))
    label->SetText(cannotPlay ? L"This video cannot be played." : L"");
  // No picture of another file over the line.
  m_player->ShowPicture(!cannotPlay);
}

void CMediaWnd::OnPlaybackEnded() {
  if (!m_player->HasPlayer()) return;
  const std::int64_t length = m_player->GetLength();
  // A file that ends (or fails) before a single picture could not be played.
  const bool noPicture = m_player->GetStats().picturesDecoded == m_picturesAtOpen;
  m_player->Stop();
  if (noPicture) ShowCannotPlay(true);
  if (::IsWindow(m_hPanelWnd))
    ::PostMessageW(m_hPanelWnd, WM_MEDIA_STOPPED, static_cast<WPARAM>(std::max<std::int64_t>(0, length)),
                   noPicture ? 1 : 0);
}

void CMediaWnd::OpenFolderPlaylist(const std::wstring& path) {
  if (EqualNoCase(path, m_currentPath)) return;
  const size_t slash = path.find_last_of(L'/');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  // The file name is what follows the folder (the folder text is not searched for elsewhere in
  // the path: a folder name that recurs inside the path must not be cut out of the name).
  const std::wstring name = path.substr(folder.size());
  m_folder = folder;
  m_currentPath = path;
  m_nIndex = 0;
  m_playlist.clear();
  m_playlist.push_back(name);
  if (!folder.empty()) {
    CFileExploreScanner scanner;
    scanner.ListFolderFiles(folder, name, &m_playlist, TRUE);
  }
}

bool CMediaWnd::NextFile() {
  if (m_nIndex < 0 || m_nIndex >= static_cast<int>(m_playlist.size()) - 1) return false;
  ++m_nIndex;
  OpenFile((m_folder + m_playlist[m_nIndex]).c_str());
  return true;
}

bool CMediaWnd::PreviousFile() {
  if (m_nIndex < 1 || m_nIndex >= static_cast<int>(m_playlist.size())) return false;
  --m_nIndex;
  OpenFile((m_folder + m_playlist[m_nIndex]).c_str());
  return true;
}

std::wstring CMediaWnd::GetCurrentFilePath() const {
  if (m_nIndex < 0 || m_nIndex >= static_cast<int>(m_playlist.size())) return std::wstring();
  return m_folder + m_playlist[m_nIndex];
}

void CMediaWnd::PlayPause(bool play) {
  m_bUserPaused = !play;
  if (!m_player->HasPlayer()) {
    // After its end the file plays again from the beginning.
    if (play && !m_bCannotPlay && !m_openedPath.empty()) OpenFile(m_openedPath.c_str());
    return;
  }
  if (play)
    m_player->Play();
  else
    m_player->Pause();
}

bool CMediaWnd::IsPlaying() const { return m_player->IsPlaying(); }

void CMediaWnd::ResizeVideo(bool /*fullScreen*/) {
  const bool resume = !m_bUserPaused;
  if (m_player->HasPlayer()) m_player->Pause();
  UpdateHotZones();
  m_player->SetMediaWindow(m_hWnd);
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  m_player->Resize(rc.right - rc.left, rc.bottom - rc.top);
  if (resume && m_player->HasPlayer()) m_player->Play();
}

void CMediaWnd::StopPlayback() { m_player->Stop(); }

bool CMediaWnd::OnSliderNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (msg && msg->sType == DUI_MSGTYPE_VALUECHANGED && msg->pSender) {
    if (auto* p = static_cast<CProgressUI*>(msg->pSender->GetInterface(L"Progress")))
      m_player->SetPosition(p->GetValue());
  }
  return true;
}

void CMediaWnd::UpdateHotZones() {
  RECT rc{};
  if (m_hWnd) ::GetClientRect(m_hWnd, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top, s = m_nHotZoneSize;
  const int top = (h - s) / 2;
  m_rcLeftHot = RECT{10, top, 10 + s, top + s};
  m_rcRightHot = RECT{w - 10 - s, top, w - 10, top + s};
}

void CMediaWnd::OnPlaying(CPanoVideoPlayer* player) { PostPlayerEvent(player, WM_MEDIA_PLAYING); }
void CMediaWnd::OnPositionChanged(CPanoVideoPlayer* player) { PostPlayerEvent(player, WM_MEDIA_POSITION_CHANGED); }
void CMediaWnd::OnEndReached(CPanoVideoPlayer* player) { PostPlayerEvent(player, WM_MEDIA_END_REACHED); }

void CMediaWnd::PostPlayerEvent(CPanoVideoPlayer* player, UINT message) {
  if (!player) return;
  HWND media = player->GetMediaWindow();
  HWND panel = player->GetPanelWindow();
  if (!::IsWindow(media) || !::IsWindow(::GetParent(media)) || !::IsWindow(::GetParent(panel))) return;
  ::PostMessageW(message == WM_MEDIA_END_REACHED ? media : panel, message, reinterpret_cast<WPARAM>(player), 0);
}

LRESULT CMediaWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The engine draws on a native child of this window: it stops and lets its surface go while
  // the window still exists, not later when the object is destroyed.
  if (uMsg == WM_DESTROY) m_player->Shutdown();
  // The window lost what it showed (a pop-up over the picture went away): the picture is drawn
  // again, also while paused or after the end, when no new picture would come.
  if (uMsg == WM_PAINT) m_player->Redraw();
  const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_CREATE:
      m_PaintManager.SetHoverTime(100);
      break;
    case WM_SIZE:
      UpdateHotZones();
      break;
    case WM_MOUSEMOVE: {
      const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
      if (!PointIn(m_rcLeftHot, x, y) && !PointIn(m_rcRightHot, x, y)) {
        HWND focus = ::GetFocus();
        if (focus && (focus == m_hPreButtonWnd || focus == m_hNextButtonWnd)) ::SetFocus(m_hWnd);
      }
      break;
    }
    case WM_MOUSEHOVER: {
      const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
      if (PointIn(m_rcLeftHot, x, y)) {
        if (!::IsWindowVisible(m_hPreButtonWnd)) ::PostMessageW(::GetParent(m_hWnd), WM_PLAYER_SHOW_PRE_BUTTON, 0, 0);
      } else if (PointIn(m_rcRightHot, x, y)) {
        if (!::IsWindowVisible(m_hNextButtonWnd)) ::PostMessageW(::GetParent(m_hWnd), WM_PLAYER_SHOW_NEXT_BUTTON, 0, 0);
      }
      break;
    }
    case WM_MEDIA_PLAYING:
      break;
    case WM_MEDIA_END_REACHED:
      OnPlaybackEnded();
      break;
    case WM_MEDIA_SET_POSITION:
      // After its end the file plays again from the place asked for.
      if (!m_player->HasPlayer() && !m_bCannotPlay && !m_openedPath.empty() && wParam <= 1000)
        OpenFile(m_openedPath.c_str());
      m_player->SetPosition(static_cast<int>(wParam));
      break;
    case WM_MEDIA_PAUSE:
      PlayPause(false);
      break;
    case WM_MEDIA_PLAY:
      PlayPause(true);
      break;
    case WM_MEDIA_SET_VOLUME:
      if (static_cast<int>(wParam) >= 0) m_nVolume = static_cast<int>(wParam);
      m_player->SetVolume(static_cast<int>(wParam));
      break;
    case WM_MEDIA_SET_VIEW_MODE:
      if (wParam <= PanoViewPlanetoid) m_player->SetViewMode(static_cast<PanoViewMode>(wParam));
      break;
    default:
      break;
  }
  return result;
}
