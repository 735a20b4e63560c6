// The image window: the renderer's host, the folder's image list and the hover zones.
#include "kavricamera/player/imagewnd.h"

#include <cwctype>

#include "duilib/winmgr.h"
#include "kavricamera/medialib/fileexplorescanner.h"

using namespace DuiLib;

namespace {

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

bool InRect(const RECT& rc, POINT pt) { return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom; }

}  // namespace

CImageWnd::CImageWnd() = default;

CImageWnd::~CImageWnd() { StopScan(); }

void CImageWnd::OnFinalMessage(HWND hWnd) {
  StopScan();
  WindowImplBase::OnFinalMessage(hWnd);
}

void CImageWnd::InitWindow() {
  m_renderer.SetHostWindow(GetHWND());
  m_pLabelShowImage = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"LabelShowImage"));
}

LRESULT CImageWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_DESTROY) {
    StopScan();
    m_renderer.Destroy();  // the GL window goes before the window it lies in
  }
  const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_CREATE:
      m_PaintManager.SetHoverTime(100);
      break;
    case WM_PAINT:
      // The picture lost a part (an edge button or a tool tip over it went away): drawn again.
      // While a failed file's line shows, the picture stays hidden.
      if (!m_showingError) m_renderer.Redraw();
      break;
    case WM_MOUSEMOVE: {
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (!InRect(m_leftZone, pt) && !InRect(m_rightZone, pt)) {
        const HWND focus = ::GetFocus();
        if (focus && (focus == m_hPreButton || focus == m_hNextButton)) ::SetFocus(GetHWND());
      }
      break;
    }
    case WM_MOUSEHOVER: {
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const HWND parent = ::GetParent(GetHWND());
      if (InRect(m_leftZone, pt)) {
        if (m_hPreButton && !::IsWindowVisible(m_hPreButton)) ::PostMessageW(parent, WM_PLAYER_SHOW_PRE_BUTTON, 0, 0);
      } else if (InRect(m_rightZone, pt)) {
        if (m_hNextButton && !::IsWindowVisible(m_hNextButton)) ::PostMessageW(parent, WM_PLAYER_SHOW_NEXT_BUTTON, 0, 0);
      }
      break;
    }
    case WM_IMAGE_PLAY_PAUSE:
      PlayPause(true);
      break;
    case WM_IMAGE_SET_VIEW_MODE:
      m_renderer.SetViewMode(static_cast<PanoViewMode>(wParam));
      break;
    case WM_IMAGE_SCAN_DONE:
      MergeScan(wParam);
      break;
    default:
      break;
  }
  return result;
}

void CImageWnd::SetButtonWindows(HWND previous, HWND next) {
  m_hPreButton = previous;
  m_hNextButton = next;
  UpdateHotZones();
}

void CImageWnd::UpdateHotZones() {
  RECT rc{};
  ::GetClientRect(GetHWND(), &rc);
  const int w = rc.right, h = rc.bottom, s = m_hotZoneSize;
  const int top = (h - s) / 2;
  m_leftZone = RECT{10, top, 10 + s, top + s};
  m_rightZone = RECT{w - 10 - s, top, w - 10, top + s};
}

void CImageWnd::ResizeImage(bool fullScreen) {
  UpdateHotZones();
  m_fullScreen = fullScreen;
  m_renderer.SetHostWindow(GetHWND());
  ++m_resizeCount;
  // While the window says that the last image cannot be shown, the picture stays hidden: the
  // renderer still names the image before it, which must not come back under the failed file's
  // title. The next image that shows is drawn at the window's size then.
  if (m_showingError) return;
  RECT rc{};
  ::GetWindowRect(GetHWND(), &rc);
  m_renderer.Resize(rc.right - rc.left, rc.bottom - rc.top, fullScreen);
}

void CImageWnd::PlayPause(bool play) {
  if (!m_renderer.IsPlaying()) return;
  if (play) m_renderer.Play();
  else m_renderer.Pause();
}

void CImageWnd::OpenImagePath(const std::wstring& path) {
  if (path.empty() || SameTextIgnoringCase(path, m_currentPath)) return;
  const size_t slash = path.find_last_of(L"/\\");
  m_folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  m_currentPath = path;
  m_imageIndex = 0;
  m_currentName = path.substr(m_folder.size());
  m_imageList.clear();
  m_imageList.push_back(m_currentName);
  StartScan();
}

void CImageWnd::StopScan() {
  if (m_scanStop) m_scanStop->store(true);
  if (m_scanThread.joinable()) m_scanThread.join();
  m_scanStop.reset();
}

void CImageWnd::StartScan() {
  StopScan();
  const unsigned number = ++m_scanNumber;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  m_scanStop = stop;
  const std::wstring folder = m_folder.empty() ? std::wstring(L"./") : m_folder;
  const std::wstring exclude = m_currentName;
  const HWND self = GetHWND();
  m_scanThread = std::thread([this, number, stop, folder, exclude, self] {
    std::vector<std::wstring> names;
    CFileExploreScanner scanner;
    scanner.SetStopFlag(stop.get());
    scanner.ListFolderFiles(folder, exclude, &names, FALSE);
    if (stop->load()) return;
    {
      std::lock_guard<std::mutex> lock(m_scanLock);
      m_scanResultNumber = number;
      m_scanResult = std::move(names);
    }
    ::PostMessageW(self, WM_IMAGE_SCAN_DONE, number, 0);
  });
}

void CImageWnd::MergeScan(WPARAM scan) {
  std::vector<std::wstring> names;
  {
    std::lock_guard<std::mutex> lock(m_scanLock);
    // Only the newest scan counts: an older one listed a folder no longer shown.
    if (m_scanResultNumber != scan || scan != m_scanNumber) return;
    names = std::move(m_scanResult);
    m_scanResult.clear();
    m_scanResultNumber = 0;
  }
  m_imageList.insert(m_imageList.end(), names.begin(), names.end());
  ++m_scansMerged;
  const HWND parent = ::GetParent(GetHWND());
  const HWND grandParent = parent ? ::GetParent(parent) : nullptr;
  if (grandParent) ::PostMessageW(grandParent, WM_IMAGE_FOLDER_SCANNED, 0, 0);
}

void CImageWnd::ShowLoadError() {
  // A file that does not load: no stale picture of another file, a line saying so instead.
  m_showingError = true;
  m_renderer.Hide();
  if (m_pLabelShowImage) m_pLabelShowImage->SetText(L"This image cannot be shown.");
}

bool CImageWnd::LoadImage(const wchar_t* path) {
  if (!path) return false;
  if (SameTextIgnoringCase(path, m_renderer.GetCurrentPath())) {
    // The renderer still names this image. On the window already: nothing to do (false, as for
    // any image already shown). Covered by a failed file since: drawn again from its file.
    if (!m_showingError) return m_renderer.OpenImage(path);
    m_showingError = false;
    if (m_pLabelShowImage) m_pLabelShowImage->SetText(L"");
    ResizeImage(m_fullScreen);  // shows the GL window, reloads the file and draws it
    if (m_renderer.GetImageWidth() > 0) return true;
    ShowLoadError();  // the file is gone or changed since it was shown
    return false;
  }
  const bool ok = m_renderer.OpenImage(path);
  if (ok && m_showingError) {
    m_showingError = false;
    if (m_pLabelShowImage) m_pLabelShowImage->SetText(L"");
    ResizeImage(m_fullScreen);  // shows the picture again
  } else if (!ok) {
    ShowLoadError();
  }
  return ok;
}

bool CImageWnd::NextImage() {
  if (m_imageIndex < 0 || m_imageIndex >= static_cast<int>(m_imageList.size()) - 1) return false;
  ++m_imageIndex;
  LoadImage((m_folder + m_imageList[m_imageIndex]).c_str());
  return true;
}

bool CImageWnd::PreviousImage() {
  if (m_imageIndex < 1) return false;
  --m_imageIndex;
  LoadImage((m_folder + m_imageList[m_imageIndex]).c_str());
  return true;
}

std::wstring CImageWnd::GetCurrentFilePath() const {
  if (m_imageIndex < 0 || m_imageIndex >= static_cast<int>(m_imageList.size())) return std::wstring();
  return m_folder + m_imageList[m_imageIndex];
}

LRESULT CImageWnd::OnNextImage(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  NextImage();
  return 1;
}

void CImageWnd::OnPlaying(CPanoImageRenderer* renderer) { PostPlayerEvent(renderer, WM_MEDIA_PLAYING); }

void CImageWnd::OnPositionChanged(CPanoImageRenderer* renderer) { PostPlayerEvent(renderer, WM_MEDIA_POSITION_CHANGED); }

void CImageWnd::OnEndReached(CPanoImageRenderer* renderer) { PostPlayerEvent(renderer, WM_MEDIA_END_REACHED); }

void CImageWnd::PostPlayerEvent(CPanoImageRenderer* renderer, UINT message) {
  if (!renderer) return;
  const HWND host = renderer->GetHostWindow();
  if (!host || !::IsWindow(host)) return;
  const HWND parent = ::GetParent(host);
  if (!parent || !::IsWindow(parent)) return;
  if (message == WM_MEDIA_END_REACHED) ::PostMessageW(host, message, reinterpret_cast<WPARAM>(renderer), 0);
}
