// CMediaWnd: the child window of the video player that shows the video. It owns the playback
// engine, turns the engine's events (libvlc threads) into posted messages, carries out the
// playback messages of the play panel, keeps the playlist of the current folder for previous and
// next, and asks the player window for the previous/next buttons when the mouse rests in one of
// its two hot zones. UI thread, except the three static engine callbacks.
//
// The file last opened stays known after it stops: play after its end starts it again, a seek
// after its end plays it from there. Every file plays at the volume last set. A file that cannot
// be played (no media, no video, or no picture before its end) hides the picture and shows a line
// saying so. The panel learns of a stop from WM_MEDIA_STOPPED.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "duilib/duilib.h"
#include "kavricamera/player/panovideoplayer.h"
#include "kavricamera/player/playermessages.h"

class CMediaWnd : public DuiLib::WindowImplBase {
 public:
  CMediaWnd();
  ~CMediaWnd() override;

  LPCTSTR GetWindowClassName() const override { return L"CMediaWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override { WindowImplBase::Notify(msg); }
  virtual void OnMouseEnter(DuiLib::TNotifyUI&) {}
  virtual void OnMouseLeave(DuiLib::TNotifyUI&) {}

  void SetSiblingWindows(HWND panel, HWND title, HWND preButton, HWND nextButton);
  bool OpenFile(const wchar_t* path);
  void OpenFolderPlaylist(const std::wstring& path);
  bool NextFile();
  bool PreviousFile();
  std::wstring GetCurrentFilePath() const;
  void PlayPause(bool play);
  bool IsPlaying() const;
  // True while the file last opened cannot be played (its line shows).
  bool CannotPlay() const { return m_bCannotPlay; }
  // Re-fits the video to the window after a size change. A video the user paused stays paused.
  void ResizeVideo(bool fullScreen);
  void StopPlayback();
  bool OnSliderNotify(void* param);

  RECT GetLeftHotZone() const { return m_rcLeftHot; }
  RECT GetRightHotZone() const { return m_rcRightHot; }
  const std::vector<std::wstring>& GetPlaylist() const { return m_playlist; }
  int GetPlaylistIndex() const { return m_nIndex; }
  std::wstring GetFolder() const { return m_folder; }
  // The engine, for the panel (which reads time and length from it) and for tests.
  CPanoVideoPlayer* GetPlayer() const { return m_player.get(); }

  static void OnPlaying(CPanoVideoPlayer* player);
  static void OnPositionChanged(CPanoVideoPlayer* player);
  static void OnEndReached(CPanoVideoPlayer* player);
  static void PostPlayerEvent(CPanoVideoPlayer* player, UINT message);

  DUI_DECLARE_MESSAGE_MAP()

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"WndMedia.xml"; }
  void UpdateHotZones();
  void ShowCannotPlay(bool cannotPlay);
  // The file stopped at its end, or without a picture: the engine lets it go; the panel is told.
  void OnPlaybackEnded();

 private:
  std::unique_ptr<CPanoVideoPlayer> m_player;
  HWND m_hPanelWnd = nullptr;
  HWND m_hPreButtonWnd = nullptr;
  HWND m_hNextButtonWnd = nullptr;
  HWND m_hTitleWnd = nullptr;
  int m_nHotZoneSize = 47;
  RECT m_rcLeftHot{};
  RECT m_rcRightHot{};
  std::wstring m_folder;
  std::wstring m_currentPath;
  int m_nIndex = -1;
  std::vector<std::wstring> m_playlist;
  bool m_bUserPaused = false;  // the last PlayPause asked for a pause
  std::wstring m_openedPath;   // the file last opened, kept after it stops
  bool m_bCannotPlay = false;
  int m_nVolume = -1;          // the volume last set (slider value), -1 before any
  std::uint64_t m_picturesAtOpen = 0;  // the engine's decoded pictures when the file opened
};
