// VideoPlayerWnd: the panoramic video player as one window: the title strip with the file path,
// the media window with the video, the play panel along the bottom, and two small pop-ups with a
// previous and a next button that appear over the video's edges when the mouse rests there.
// The window that holds the player answers its full-screen, normal and mini messages and calls
// LayoutForScreenMode. UI thread only.
#pragma once

#include "duilib/duilib.h"
#include "kavricamera/player/mediawnd.h"
#include "kavricamera/player/playpanelwnd.h"

class CMediaTitleWnd : public DuiLib::WindowImplBase {
 public:
  LPCTSTR GetWindowClassName() const override { return L"CMediaTitleWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"MediaTitle.xml"; }
};

// The previous/next button pop-ups: a click posts the owner's message; losing the focus hides.
class CEdgeButtonWnd : public DuiLib::WindowImplBase {
 public:
  void SetOwnerWindow(HWND owner) { m_hOwner = owner; }
  void OnClick(DuiLib::TNotifyUI& msg) override;

 protected:
  CEdgeButtonWnd(LPCTSTR className, LPCTSTR skin, LPCTSTR button, UINT message)
      : m_className(className), m_skin(skin), m_button(button), m_message(message) {}
  LPCTSTR GetWindowClassName() const override { return m_className; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  LPCTSTR m_className;
  LPCTSTR m_skin;
  LPCTSTR m_button;
  UINT m_message;
  HWND m_hOwner = nullptr;
};

class CPreButtonWnd : public CEdgeButtonWnd {
 public:
  CPreButtonWnd() : CEdgeButtonWnd(L"CPreButtonWnd", L"PreButtonWnd.xml", L"preVideoBtn", WM_PLAYER_PREVIOUS_FILE) {}
};

class CNextButtonWnd : public CEdgeButtonWnd {
 public:
  CNextButtonWnd() : CEdgeButtonWnd(L"CNextButtonWnd", L"NextButtonWnd.xml", L"nextVideoBtn", WM_PLAYER_NEXT_FILE) {}
};

class VideoPlayerWnd : public DuiLib::WindowImplBase {
 public:
  VideoPlayerWnd() = default;
  ~VideoPlayerWnd() override;

  LPCTSTR GetWindowClassName() const override { return L"CVideoPlayerWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;

  void OpenFile(const wchar_t* path);
  void OpenFolder(const std::wstring& path);
  void PlayPause(bool play);
  bool IsPlaying() const;
  void LayoutForScreenMode(bool fullScreen);
  void SetTitleText(const std::wstring& text);

  // For the host program and tests.
  CMediaWnd& Media() { return m_media; }
  CPlayPanelWnd& Panel() { return m_panel; }
  CMediaTitleWnd& Title() { return m_title; }
  CPreButtonWnd& PreButton() { return m_preButton; }
  CNextButtonWnd& NextButton() { return m_nextButton; }
  RECT MediaStrip() const { return m_rcMedia; }
  RECT PanelStrip() const { return m_rcPanel; }
  RECT TitleStrip() const { return m_rcTitle; }
  std::wstring GetTitleText();

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"VideoPlayer.xml"; }
  DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;
  void PlaceButton(HWND button, bool left);

 private:
  CMediaWnd m_media;
  CPlayPanelWnd m_panel;
  CMediaTitleWnd m_title;
  CPreButtonWnd m_preButton;
  CNextButtonWnd m_nextButton;
  RECT m_rcMedia{};
  RECT m_rcPanel{};
  RECT m_rcTitle{};
};
