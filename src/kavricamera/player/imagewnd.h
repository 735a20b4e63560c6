// CImageWnd: the child window of the image viewer on which the picture is shown. It owns the
// still-image renderer, keeps the list of the images in the opened file's folder for previous
// and next, and watches two hover zones at its left and right edges over which the viewer shows
// the previous and next buttons.
//
// The folder is listed on a thread of its own: the thread fills a list of its own and hands it to
// the UI thread through a posted message; a scan that a newer open has overtaken is dropped, and
// the thread is joined before the next one starts and when the window goes. The UI thread alone
// touches the image list.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duilib/duilib.h"
#include "kavricamera/player/imagemessages.h"
#include "kavricamera/player/panoimagerenderer.h"

class CImageWnd : public DuiLib::WindowImplBase {
 public:
  CImageWnd();
  ~CImageWnd() override;

  LPCTSTR GetWindowClassName() const override { return L"CImageWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI&) override {}

  void SetButtonWindows(HWND previous, HWND next);
  // Rebuilds the image list around path (its file first) and starts the folder scan; nothing
  // when path is the current path (letter case ignored). Does not show the image.
  void OpenImagePath(const std::wstring& path);
  bool LoadImage(const wchar_t* path);
  bool NextImage();
  bool PreviousImage();
  std::wstring GetCurrentFilePath() const;
  void ResizeImage(bool fullScreen);
  void HideRenderer() { m_renderer.Hide(); }
  void PlayPause(bool play);
  bool IsPlaying() const { return true; }
  // Shaped as a message handler (all three arguments unused): the next image; returns 1.
  LRESULT OnNextImage(UINT uMsg, WPARAM wParam, LPARAM lParam);

  // Event relays in the shape of the video engine's callbacks, for a renderer standing in for
  // the engine: each hands the renderer and its message to PostPlayerEvent. Of the three, only
  // the end of playback is posted (WM_MEDIA_END_REACHED, wParam the renderer, to the renderer's
  // host window, when the host and its parent are windows); a still never plays or moves, so the
  // other two post nothing. Nothing for a null renderer. Any thread.
  static void OnPlaying(CPanoImageRenderer* renderer);
  static void OnPositionChanged(CPanoImageRenderer* renderer);
  static void OnEndReached(CPanoImageRenderer* renderer);
  static void PostPlayerEvent(CPanoImageRenderer* renderer, UINT message);

  // Tests and the viewer: what the window holds.
  const std::vector<std::wstring>& ImageList() const { return m_imageList; }
  const std::wstring& Folder() const { return m_folder; }
  int ImageIndex() const { return m_imageIndex; }
  RECT LeftHotZone() const { return m_leftZone; }
  RECT RightHotZone() const { return m_rightZone; }
  CPanoImageRenderer& Renderer() { return m_renderer; }
  // Number of folder scans whose result reached the list.
  int ScansMerged() const { return m_scansMerged; }
  // Number of ResizeImage calls (the viewer's redraw after a re-layout).
  int ResizeCount() const { return m_resizeCount; }
  std::wstring StatusText() const { return m_pLabelShowImage ? std::wstring(m_pLabelShowImage->GetText().GetData()) : std::wstring(); }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ImageWnd.xml"; }

 private:
  void UpdateHotZones();
  void StartScan();
  void StopScan();
  void MergeScan(WPARAM scan);
  void ShowLoadError();

  std::wstring m_currentName;
  std::vector<std::wstring> m_imageList;
  std::wstring m_folder;
  CPanoImageRenderer m_renderer;
  HWND m_hPreButton = nullptr;
  HWND m_hNextButton = nullptr;
  bool m_fullScreen = false;
  RECT m_leftZone{};
  RECT m_rightZone{};
  int m_hotZoneSize = 47;
  std::wstring m_currentPath;
  int m_imageIndex = -1;
  DuiLib::CLabelUI* m_pLabelShowImage = nullptr;
  bool m_showingError = false;  // the label shows that the last image did not load
  int m_resizeCount = 0;

  // The folder scan: its thread, its number, and the names it found (guarded by m_scanLock).
  std::thread m_scanThread;
  std::shared_ptr<std::atomic<bool>> m_scanStop;
  unsigned m_scanNumber = 0;
  std::mutex m_scanLock;
  unsigned m_scanResultNumber = 0;
  std::vector<std::wstring> m_scanResult;
  int m_scansMerged = 0;
};
