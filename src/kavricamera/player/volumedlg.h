// CVolumeDlg: the pop-up with the volume slider "sliderVol" that the play panel shows above its
// volume button. Moving the slider posts WM_MEDIA_SET_VOLUME (value) to the owner panel. The
// pop-up hides when it loses the focus and on Escape; its window lives as long as the panel, so
// the panel can show it again. UI thread only.
#pragma once

#include "duilib/duilib.h"
#include "kavricamera/player/playermessages.h"

class CVolumeDlg : public DuiLib::WindowImplBase {
 public:
  CVolumeDlg() = default;
  ~CVolumeDlg() override = default;

  LPCTSTR GetWindowClassName() const override { return L"Volume"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override { WindowImplBase::OnClick(msg); }
  virtual void OnWindowInit(DuiLib::TNotifyUI& msg);
  virtual void OnSelectChanged(DuiLib::TNotifyUI& msg);

  void SetOwnerPanel(HWND panel) { m_hOwnerPanel = panel; }
  HWND GetOwnerPanel() const { return m_hOwnerPanel; }
  DuiLib::CSliderUI* GetSlider() const { return m_pSlider; }
  bool OnVolumeSliderNotify(void* param);

  DUI_DECLARE_MESSAGE_MAP()

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"VolumeSlider.xml"; }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }

 private:
  DuiLib::CSliderUI* m_pSlider = nullptr;
  HWND m_hOwnerPanel = nullptr;
};
