// The panoramic image viewer as one window: a title strip with the image's path, the image
// window in the middle, the play panel at the bottom (full screen, "mini", view mode) and two
// small pop-ups with a previous and a next button that appear over the image's left and right
// edges when the mouse rests there. UI thread only.
#pragma once

#include <string>

#include "duilib/duilib.h"
#include "kavricamera/player/imagemessages.h"
#include "kavricamera/player/imagewnd.h"
#include "kavricamera/uiex/uimenu.h"

// Where a menu at rc (screen coordinates) goes so that it stays inside the window's part of the
// work area: unchanged where it fits, else moved left and up just enough (never past the left or
// top edge). A window wholly off the work area counts as the work area.
RECT KeepMenuInside(const RECT& menu, const RECT& window, const RECT& work);

class CImagePlayPanelWnd : public DuiLib::WindowImplBase {
 public:
  CImagePlayPanelWnd();
  ~CImagePlayPanelWnd() override;
  LPCTSTR GetWindowClassName() const override { return L"CImagePlayPanelWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override { m_viewOptionOffset = 78; }
  void OnClick(DuiLib::TNotifyUI& msg) override;

  void SetImageWindow(HWND hwnd) { m_hImageWnd = hwnd; }
  void SetPlayButtonState(bool play);
  void SetFullScreen(bool fullScreen);
  // Where the view-option menu is asked to open (screen coordinates) for the current full-screen
  // state; the menu is then kept inside the window and the screen (KeepMenuInside).
  POINT MenuPosition() const;
  HWND MenuWindow() const { return m_hMenu; }
  int MenuPositionIndex() const { return m_menuPosition; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ImagePlayPanelWnd.xml"; }

 private:
  void _ShowMenu();

  bool m_fullScreen = false;
  HWND m_hImageWnd = nullptr;
  DuiLib::CMenuWnd* m_pMenu = nullptr;
  HWND m_hMenu = nullptr;  // the menu's window: the menu object deletes itself when it closes
  int m_viewOptionOffset = 0;
  int m_menuPosition = 0;
  int m_buttonGap = 19;
  int m_bottomMargin = 18;
  DuiLib::CMenuCheckMap m_checkMap;
};

class CImageTitleWnd : public DuiLib::WindowImplBase {
 public:
  LPCTSTR GetWindowClassName() const override { return L"CImageTitleWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ImageTitle.xml"; }
};

// The previous and next button windows: a click moves through the images; losing the focus hides
// the window.
class CImageStepButtonWnd : public DuiLib::WindowImplBase {
 public:
  void SetOwnerWindow(HWND hwnd) { m_hOwner = hwnd; }
  void OnClick(DuiLib::TNotifyUI& msg) override;
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 protected:
  CImageStepButtonWnd(const wchar_t* button, UINT message, bool send) : m_button(button), m_message(message), m_send(send) {}
  DuiLib::CDuiString GetSkinFolder() override { return L""; }

 private:
  const wchar_t* m_button;
  UINT m_message;
  bool m_send;
  HWND m_hOwner = nullptr;
};

class CImagePreButtonWnd : public CImageStepButtonWnd {
 public:
  CImagePreButtonWnd() : CImageStepButtonWnd(L"preImageBtn", WM_IMAGE_PREVIOUS, false) {}
  LPCTSTR GetWindowClassName() const override { return L"CImagePreButtonWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"ImagePreButtonWnd.xml"; }
};

class CImageNextButtonWnd : public CImageStepButtonWnd {
 public:
  CImageNextButtonWnd() : CImageStepButtonWnd(L"nextImageBtn", WM_IMAGE_NEXT, true) {}
  LPCTSTR GetWindowClassName() const override { return L"CImageNextButtonWnd"; }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"ImageNextButtonWnd.xml"; }
};

class CImageViewerWnd : public DuiLib::WindowImplBase {
 public:
  CImageViewerWnd() = default;
  ~CImageViewerWnd() override = default;
  LPCTSTR GetWindowClassName() const override { return L"CImageViewerWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

  void OpenFolder(const std::wstring& path) { m_imageWnd.OpenImagePath(path); }
  void OpenFile(const wchar_t* path);
  void PlayPause(bool play);
  bool IsPlaying() const { return m_imageWnd.IsPlaying(); }
  void LayoutForScreenMode(bool fullScreen);
  void SetTitleText(const std::wstring& text);
  static void MakeToolWindow(HWND hwnd);

  CImageWnd& ImageWindow() { return m_imageWnd; }
  CImagePlayPanelWnd& PlayPanel() { return m_playPanel; }
  CImageTitleWnd& TitleWindow() { return m_titleWnd; }
  CImagePreButtonWnd& PreButton() { return m_preButton; }
  CImageNextButtonWnd& NextButton() { return m_nextButton; }
  bool RedrawTimerStarted() const { return m_redrawTimerStarts > 0; }
  int RedrawTimerStarts() const { return m_redrawTimerStarts; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"ImageViewer.xml"; }

 private:
  void PlaceButton(HWND button, bool previous);

  CImageWnd m_imageWnd;
  CImagePlayPanelWnd m_playPanel;
  CImageTitleWnd m_titleWnd;
  CImagePreButtonWnd m_preButton;
  CImageNextButtonWnd m_nextButton;
  RECT m_imageStrip{}, m_panelStrip{}, m_titleStrip{};
  bool m_layoutPending = false;
  bool m_fullScreen = false;
  int m_redrawTimer = 1000;
  int m_redrawTimerStarts = 0;
};
