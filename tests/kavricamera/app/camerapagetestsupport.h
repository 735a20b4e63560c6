// Shared by the camera page's tests: the main window with the page's members open, a fake camera
// (USB device, storage and drive) whose drive is a folder of the test's, and a tile click that
// scrolls the panel first, as a user would.
#pragma once

#include <filesystem>
#include <memory>

#include "fakecamera.h"
#include "mainwindowtestsupport.h"

namespace cameratest {

using namespace DuiLib;
using apptest::DialogScope;
using apptest::SkinScope;

class CameraDlg : public CKavriCameraDlg {
 public:
  using CKavriCameraDlg::cameraFileGroups;
  using CKavriCameraDlg::cameraFileTotal;
  using CKavriCameraDlg::cameraGroupDates;
  using CKavriCameraDlg::cameraSelectedCount;
  using CKavriCameraDlg::cameraSelection;
  using CKavriCameraDlg::m_cameraDetector;
  using CKavriCameraDlg::m_cameraFolder;
  using CKavriCameraDlg::m_exportFeeder;
  using CKavriCameraDlg::m_pCameraFileExplorerPanel;
};

// Clicks a tile as a user would: the panel is scrolled until the tile shows, then it is clicked.
inline bool ClickTile(CameraDlg& dlg, const wchar_t* name) {
  CUIAutomation ui(dlg.PaintManager());
  CControlUI* tile = ui.Find(name);
  if (!tile) return false;
  CContainerUI* panel = dlg.m_pCameraFileExplorerPanel;
  const SIZE scroll = panel->GetScrollPos();
  panel->SetScrollPos(SIZE{0, scroll.cy + tile->GetPos().top - panel->GetPos().top});
  CUIAutomation::PumpUntilIdle();
  return ui.Click(tile);
}

class CameraFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The only fixed drive, and so the data drive that receives the thumbnails, is a folder here.
    std::filesystem::create_directories(dir_.path() / "home");
    home_ = dir_.wstr() + L"/home/";
    drives_ = std::make_shared<kctest::FakeDrives>();
    drives_->system = home_;
    drives_->drives = {kctest::drive(home_.c_str(), platform::DriveType::Fixed)};
    previous_ = platform::SetDriveProvider(drives_);
  }
  void TearDown() override { platform::SetDriveProvider(previous_); }

  static constexpr std::uint64_t kGB = 1073741824ull;

  // A camera on USB whose drive is the folder given, 28.5 GB free of 59.48 GB; with vendor and
  // model empty its storage has no name.
  void PlugCamera(const std::filesystem::path& driveRoot, const std::string& vendor = "VELT    ",
                  const std::string& model = "CAM360") {
    sysfs_.add({"1-2", "0951", "4d01", "VELT0000CAM42", vendor, model, "sdc"});
    platform::DriveInfo camera =
        kctest::drive(Utf8ToWide(driveRoot.string() + "/").c_str(), platform::DriveType::Removable, "sdc1");
    camera.availableBytes = kGB * 57 / 2;  // 28.5 GB
    camera.totalBytes = static_cast<std::uint64_t>(59.48 * kGB);
    drives_->drives = {kctest::drive(home_.c_str(), platform::DriveType::Fixed), camera};
  }
  void UseFakeDetector(CameraDlg& dlg) {
    dlg.m_cameraDetector = CCameraDetector(sysfs_.usbRoot(), sysfs_.blockRoot(), dir_.wstr() + L"/none.ini");
  }

  SkinScope skins_;
  DialogScope dialogs_;
  kctest::TempDir dir_;
  kctest::FakeSysfs sysfs_{dir_.path() / "sys"};
  std::wstring home_;
  std::shared_ptr<kctest::FakeDrives> drives_;
  std::shared_ptr<platform::DriveProvider> previous_;
};

}  // namespace cameratest
