// CPlayPanelWnd: the control strip along the bottom of the video player: play and pause, the
// progress slider with the time text, full screen and normal size, the mini button, the volume
// pop-up and the view-mode menu. It shows the progress the engine reports and turns the user's
// actions into messages to the media window or to the window that holds the player window.
// UI thread only.
#pragma once

#include "duilib/duilib.h"
#include "kavricamera/player/panovideoplayer.h"
#include "kavricamera/player/playermessages.h"
#include "kavricamera/player/volumedlg.h"
#include "kavricamera/uiex/uimenu.h"

class CPlayPanelWnd : public DuiLib::WindowImplBase {
 public:
  CPlayPanelWnd();
  ~CPlayPanelWnd() override;

  LPCTSTR GetWindowClassName() const override { return L"PlayPanelWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void Notify(DuiLib::TNotifyUI& msg) override { WindowImplBase::Notify(msg); }
  virtual void OnMouseEnter(DuiLib::TNotifyUI& msg);
  virtual void OnMouseLeave(DuiLib::TNotifyUI& msg);

  // Also gives the media window the volume the pop-up's slider shows, so the sound agrees with
  // the slider from the first picture on.
  void SetMediaWindow(HWND hwnd);
  void SetPlayButtonState(bool playing);
  void ResetProgress(bool show);
  void SetFullScreen(bool fullScreen);
  void UpdateProgress(CPanoVideoPlayer* player);
  // The time text ("time / length", each as the locale's time of day) and, unless the user is
  // dragging it, the seek slider's value (permille).
  void ShowProgress(std::int64_t timeMs, std::int64_t lengthMs, int permille);
  bool OnPlaySliderNotify(void* param);

  // For the player window and tests.
  CVolumeDlg& GetVolumeDlg() { return m_volumeDlg; }
  HWND GetLastMenuWindow() const { return m_hLastMenu; }
  int GetMenuPosition() const { return m_nMenuPos; }
  bool IsFullScreen() const { return m_bFullScreen; }
  RECT GetVolumeRect() const { return m_rcVolume; }

  DUI_DECLARE_MESSAGE_MAP()

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"PlayPanelWnd.xml"; }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;
  void ShowVolume(DuiLib::CControlUI* sender);
  void _ShowMenu(DuiLib::CControlUI* sender);
  // The rectangle the pop-ups are placed against: the player window's (the panel's parent).
  RECT PlayerRect() const;

 private:
  HWND m_hParentWnd = nullptr;
  HWND m_hMediaWnd = nullptr;
  // The last menu's window: a menu deletes its own object when its window goes, so only the
  // handle is kept, to test whether that menu is still open.
  HWND m_hLastMenu = nullptr;
  int m_nMenuPos = 0;
  CVolumeDlg m_volumeDlg;
  RECT m_rcVolume{};
  int m_nButtonGap = 19;
  int m_nBottomMargin = 18;
  int m_nRightButtonsWidth = 0;
  int m_nViewOptionOffset = 0;
  bool m_bFullScreen = false;
  DuiLib::CSliderUI* m_pSliderPlay = nullptr;
  DuiLib::CControlUI* m_pLabelPlayTime = nullptr;
  DuiLib::CMenuCheckMap m_checkMap;
};
