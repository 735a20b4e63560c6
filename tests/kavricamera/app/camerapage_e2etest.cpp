// The camera page end to end: a fake camera whose drive holds a generated still and recording is
// found, scanned and shown; the selected tiles are exported through the queue and finish.
#include <filesystem>

#include "camerapagetestsupport.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace cameratest;
namespace fs = std::filesystem;

namespace {

TEST_F(CameraFixture, SelectedCameraFilesExportThroughTheQueue) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  ASSERT_TRUE(installDefaultLUT());
  kctest::TempDir card, out;
  const fs::path dcim = card.path() / "DCIM";
  fs::create_directories(dcim);
  synthrec::RecordingOptions rec;
  rec.frames = 8;
  rec.width = 128;
  rec.height = 64;
  std::string error;
  ASSERT_TRUE(synthrec::WriteRecording((dcim / "VID_AA0001.mp4").string(), rec, &error)) << error;
  synthstill::StillOptions still;
  still.width = 256;
  still.height = 128;
  ASSERT_TRUE(synthstill::WriteSyntheticStill((dcim / "IMG_0002.jpg").string(), still));
  PlugCamera(card.path());

  CameraDlg dlg;
  ASSERT_TRUE(apptest::OpenMainWindow(dlg));
  UseFakeDetector(dlg);
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Click(L"myCameraOpt"));
  ASSERT_NE(nullptr, dlg.StartCameraFileLoader(FALSE));
  ASSERT_TRUE(apptest::PumpUntil([&] { return ui.Read(L"CameraOnLine").visible; }));
  EXPECT_EQ(L"VELT CAM360 USB Device\r\n28.50GB / 59.48GB", std::wstring(ui.Read(L"cameraInfoText").text));
  ASSERT_EQ(2, dlg.cameraFileTotal);
  // The video tile shows the recording's length; its thumbnail was written.
  const auto& records = dlg.cameraFileGroups.begin()->second;
  const auto video = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.typeText == L"1"; });
  ASSERT_NE(records.end(), video);
  EXPECT_EQ(L"00:00:00", video->duration);  // 8 frames at 30 per second
  EXPECT_FALSE(video->thumbnailPath.empty());
  EXPECT_EQ(0u, video->thumbnailPath.rfind(dlg.ThumbnailFolder(), 0));

  ASSERT_TRUE(ui.Click(L"CameraFileAllSelectedChkBox"));
  EXPECT_EQ(2, dlg.cameraSelectedCount);
  dlg.PaintManager().FindControl(L"editCameraFolder")->SetText(out.wstr().c_str());
  ASSERT_TRUE(ui.Click(L"CameraFileExportSelectedBtn"));
  ASSERT_TRUE(apptest::PumpUntil([&] {
    return dlg.m_exportFeeder.PendingCount() == 0 && dlg.m_exportFeeder.RunningCount() == 0 &&
           dlg.m_exportFeeder.SubmittedCount() == 0;
  }, 240000));
  auto* finished = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"ExportCodecFinishList"));
  EXPECT_EQ(2, finished->GetCount());
  int mp4 = 0, jpg = 0;
  for (const auto& e : fs::directory_iterator(out.path())) {
    const std::string ext = e.path().extension().string();
    mp4 += ext == ".mp4";
    jpg += ext == ".jpg";
    EXPECT_GT(fs::file_size(e.path()), 1000u) << e.path();
  }
  EXPECT_EQ(1, mp4);
  EXPECT_EQ(1, jpg);
  // The camera's files are untouched, and a second export of them is refused as done before.
  EXPECT_TRUE(fs::exists(dcim / "VID_AA0001.mp4"));
  dialogs_.dialogs->AnswerMessageBox(IDOK);
  ASSERT_TRUE(ui.Click(L"fileCaptionOpt"));
  ASSERT_TRUE(ui.Click(L"CameraFileExportSelectedBtn"));
  EXPECT_TRUE(dialogs_.dialogs->AllAnswersUsed());
  EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
}

}  // namespace
