// The camera page on a real X server, with a fake camera whose drive holds generated stills and
// recordings: the "no camera" view, the device label, the scanned tiles with their pictures and
// durations, clicks through xdotool on a tile, a group's check box, "Select all", "Remove" and
// "Export" (the exports run through the queue and finish). Screenshots are probed and saved
// under build/x11-shots/ to look at.
#include <gtest/gtest.h>

#include "camerapagetestsupport.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "sdl/xsupport.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace cameratest;
using namespace xtest;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

constexpr std::uint32_t kPanelGround = 0xF3F5F8;  // the camera page's light ground

// Clicks a control at its centre. The pointer first goes next to it: xdotool's synchronous move
// waits for a motion that never comes when the pointer already stands there.
bool XClick(CControlUI* c) {
  if (!c) return false;
  const RECT rc = ScreenRect(c);
  const int x = (rc.left + rc.right) / 2, y = (rc.top + rc.bottom) / 2;
  return Xdo({"mousemove", std::to_string(x + 1), std::to_string(y + 1)}) &&
         Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) && Xdo({"click", "1"});
}

int Area(const RECT& rc) { return (rc.right - rc.left) * (rc.bottom - rc.top); }

class CameraPageOnScreen : public CameraFixture {
 protected:
  void TearDown() override {
    Xdo({"mousemove", "--sync", "0", "0"});  // no control of a later window starts hot
    CameraFixture::TearDown();
  }
  CControlUI* Find(CameraDlg& dlg, const std::wstring& name) { return dlg.PaintManager().FindControl(name.c_str()); }
  bool Selected(CameraDlg& dlg, const std::wstring& name) {
    auto* option = static_cast<COptionUI*>(Find(dlg, name));
    return option && option->IsSelected();
  }
  // Whether the tile shows a picture: little of it is the page's empty ground.
  bool ShowsPicture(const Shot& shot, CControlUI* tile) {
    const RECT rc = Inset(ScreenRect(tile), 4);
    return shot.Count(rc, kPanelGround, 3) < Area(rc) / 4;
  }
};

TEST_F(CameraPageOnScreen, ACameraDrivesTilesAreShownSelectedRemovedAndExported) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  ASSERT_TRUE(installDefaultLUT());
  kctest::TempDir card, out;
  const fs::path dcim = card.path() / "DCIM";
  fs::create_directories(dcim);
  synthstill::StillOptions still;
  still.width = 512;
  still.height = 256;
  for (const char* name : {"IMG_0001.jpg", "IMG_0003.jpg", "IMG_0005.jpg"})
    ASSERT_TRUE(synthstill::WriteSyntheticStill((dcim / name).string(), still));
  synthrec::RecordingOptions rec;
  rec.frames = 8;
  rec.width = 256;
  rec.height = 128;
  for (const char* name : {"VID_AA0002.mp4", "VID_AA0004.mp4"}) {
    std::string error;
    ASSERT_TRUE(synthrec::WriteRecording((dcim / name).string(), rec, &error)) << error;
  }

  CameraDlg dlg;
  HWND h = apptest::OpenMainWindow(dlg);
  ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
  UseFakeDetector(dlg);
  ASSERT_TRUE(XClick(Find(dlg, L"myCameraOpt")));
  ASSERT_TRUE(PumpUntil([&] { return Find(dlg, L"CameraOffLine")->IsVisible(); }));

  // No camera: the label says so and the "no camera" view shows.
  EXPECT_EQ(nullptr, dlg.StartCameraFileLoader(TRUE));
  CControlUI* label = Find(dlg, L"cameraInfoText");
  ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Dark(ScreenRect(label)) > 20; }));
  PumpUntil([] { return false; }, 200);
  SaveScreen("camera-page-no-camera");
  EXPECT_EQ(L"未连接设备", std::wstring(label->GetText()));
  EXPECT_TRUE(Find(dlg, L"CameraOffLine")->IsVisible());

  // The camera is plugged in: its label, then its files as tiles.
  PlugCamera(card.path());
  UseFakeDetector(dlg);
  ASSERT_NE(nullptr, dlg.StartCameraFileLoader(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return Find(dlg, L"CameraOnLine")->IsVisible(); }, 60000));
  EXPECT_EQ(L"VELT CAM360 USB Device\r\n28.50GB / 59.48GB", std::wstring(label->GetText()));
  ASSERT_EQ(1, dlg.m_pCameraFileExplorerPanel->GetCount());
  ASSERT_EQ(5, dlg.cameraFileTotal);
  PumpUntil([] { return false; }, 300);  // the pictures are painted
  const std::string shown = SaveScreen("camera-page-tiles");
  {
    const Shot shot = GrabScreen();
    EXPECT_GT(shot.Dark(ScreenRect(label)), 100) << "the device label is not drawn " << shown;
    for (int i = 0; i < 5; ++i) {
      CControlUI* tile = Find(dlg, FormatW(L"CameraFileExplorePanelBtn0_%d", i));
      ASSERT_TRUE(tile) << i;
      EXPECT_TRUE(ShowsPicture(shot, tile)) << "tile " << i << " shows no picture " << shown;
    }
    // The recordings' tiles carry their length (8 pictures: under a second), the stills none.
    const auto& records = dlg.cameraFileGroups.begin()->second;
    int videos = 0;
    for (int i = 0; i < 5; ++i) {
      const bool video = records[i].typeText == L"1";
      videos += video;
      EXPECT_EQ(video ? L"00:00:00" : L"", std::wstring(Find(dlg, FormatW(L"CameraFileExplorePanelBtn0_%d", i))->GetText()));
    }
    EXPECT_EQ(2, videos);
  }

  // A tile, clicked: selected and counted; the group's box selects all five; clicked again, none.
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileExplorePanelBtn0_2")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 1; }));
  EXPECT_TRUE(Selected(dlg, L"CameraFileExplorePanelBtn0_2"));
  CControlUI* groupBox = dlg.PaintManager().FindSubControlByName(dlg.m_pCameraFileExplorerPanel->GetItemAt(0),
                                                                 L"chkBoxFileExploreItem");
  ASSERT_TRUE(XClick(groupBox));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 5; }));
  EXPECT_TRUE(Selected(dlg, L"CameraFileExplorePanelBtn0_4"));
  ASSERT_TRUE(XClick(groupBox));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 0; }));
  EXPECT_FALSE(Selected(dlg, L"CameraFileExplorePanelBtn0_2"));

  // "Select all", twice.
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileAllSelectedChkBox")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 5; }));
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileAllSelectedChkBox")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 0; }));

  // Two tiles removed from the view (no file is touched): three stay, in one row of four columns.
  std::vector<std::wstring> kept;
  for (int i : {1, 2, 4}) kept.push_back(Find(dlg, FormatW(L"CameraFileExplorePanelBtn0_%d", i))->GetToolTip());
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileExplorePanelBtn0_0")));
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileExplorePanelBtn0_3")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 2; }));
  PumpUntil([] { return false; }, 200);
  SaveScreen("camera-page-selected");
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileDeleteSelectedBtn")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraFileTotal == 3; }));
  auto* tiles = static_cast<CTileLayoutUI*>(
      dlg.PaintManager().FindSubControlByName(dlg.m_pCameraFileExplorerPanel->GetItemAt(0), L"FileExploreItemTitleLayout"));
  ASSERT_TRUE(tiles);
  EXPECT_EQ(3, tiles->GetCount());
  EXPECT_EQ(128, tiles->GetFixedHeight());
  EXPECT_EQ(85 + 128, dlg.m_pCameraFileExplorerPanel->GetItemAt(0)->GetFixedHeight());
  for (int i = 0; i < 3; ++i)  // renumbered as they now stand
    EXPECT_EQ(kept[i], std::wstring(Find(dlg, FormatW(L"CameraFileExplorePanelBtn0_%d", i))->GetToolTip()));
  EXPECT_FALSE(Find(dlg, L"CameraFileExplorePanelBtn0_3"));
  EXPECT_EQ(5, std::distance(fs::directory_iterator(dcim), fs::directory_iterator())) << "a file of the camera was deleted";
  PumpUntil([] { return false; }, 200);
  SaveScreen("camera-page-removed");

  // The three left, exported through the queue to a folder chosen with "Change...".
  dialogs_.dialogs->AnswerFolder(out.wstr());
  ASSERT_TRUE(XClick(Find(dlg, L"btnChangeCameraFolder")));
  ASSERT_TRUE(PumpUntil([&] { return std::wstring(Find(dlg, L"editCameraFolder")->GetText()) == out.wstr(); }));
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileAllSelectedChkBox")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.cameraSelectedCount == 3; }));
  ASSERT_TRUE(XClick(Find(dlg, L"CameraFileExportSelectedBtn")));
  auto* queue = static_cast<CContainerUI*>(Find(dlg, L"ExportCodecingPanel"));
  auto* finished = static_cast<CListUI*>(Find(dlg, L"ExportCodecFinishList"));
  ASSERT_TRUE(PumpUntil([&] { return queue->IsVisible() && queue->GetCount() + finished->GetCount() == 3; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return finished->GetCount() == 3; }, 240000)) << SaveScreen("camera-page-export-failed");
  EXPECT_EQ(0, queue->GetCount());
  int mp4 = 0, jpg = 0;
  for (const auto& e : fs::directory_iterator(out.path())) {
    mp4 += e.path().extension() == ".mp4";
    jpg += e.path().extension() == ".jpg";
  }
  int keptVideos = 0;
  for (const auto& name : kept) keptVideos += name.find(L".mp4") != std::wstring::npos;
  EXPECT_EQ(keptVideos, mp4);
  EXPECT_EQ(3 - keptVideos, jpg);
  ASSERT_TRUE(XClick(Find(dlg, L"CodecedOpt")));
  ASSERT_TRUE(PumpUntil([&] { return finished->IsVisible(); }));
  PumpUntil([] { return false; }, 300);
  SaveScreen("camera-page-exported");

  dlg.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

// Three dates of the camera's records (the drive's files all date from today, so the scanned
// records are spread over three dates here): one group each, newest last, the pictures drawn.
TEST_F(CameraPageOnScreen, ThreeDatesGiveThreeGroupsOnScreen) {
  kctest::TempDir card;
  const fs::path dcim = card.path() / "DCIM";
  fs::create_directories(dcim);
  synthstill::StillOptions still;
  still.width = 256;
  still.height = 128;
  for (int i = 1; i <= 7; ++i)
    ASSERT_TRUE(synthstill::WriteSyntheticStill((dcim / ("IMG_000" + std::to_string(i) + ".jpg")).string(), still));
  PlugCamera(card.path());

  CameraDlg dlg;
  HWND h = apptest::OpenMainWindow(dlg);
  ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
  UseFakeDetector(dlg);
  ASSERT_TRUE(XClick(Find(dlg, L"myCameraOpt")));
  ASSERT_NE(nullptr, dlg.StartCameraFileLoader(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return Find(dlg, L"CameraOnLine")->IsVisible(); }, 60000));
  ASSERT_EQ(7, dlg.cameraFileTotal);

  FileGroupMap groups;
  std::vector<_tagFileExploreItemInfo> records = dlg.cameraFileGroups.begin()->second;
  const wchar_t* dates[] = {L"2026-03-01", L"2026-03-01", L"2026-03-01", L"2026-03-01", L"2026-03-01",
                            L"2026-03-02", L"2026-04-15"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].dateText = dates[i];
    groups[dates[i]].push_back(records[i]);
  }
  dlg.cameraFileGroups = groups;
  // The page filled twice more shows each record once.
  for (int fill = 0; fill < 2; ++fill) {
    ::PostMessageW(h, WM_CAMERA_FILES_LOADED, 0, 0);
    PumpIdle();
  }
  ASSERT_EQ(3, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(7, dlg.cameraFileTotal);
  EXPECT_EQ(3u, dlg.cameraGroupDates.size());
  PumpUntil([] { return false; }, 300);
  const std::string shot = SaveScreen("camera-page-three-dates");
  const Shot screen = GrabScreen();
  const int tilesPerGroup[] = {5, 1, 1};
  for (int g = 0; g < 3; ++g) {
    CControlUI* group = dlg.m_pCameraFileExplorerPanel->GetItemAt(g);
    EXPECT_EQ(dates[g == 0 ? 0 : g + 4], std::wstring(dlg.PaintManager().FindSubControlByName(group, L"FileExploreItemTime")->GetText()));
    auto* tiles = static_cast<CTileLayoutUI*>(dlg.PaintManager().FindSubControlByName(group, L"FileExploreItemTitleLayout"));
    EXPECT_EQ(tilesPerGroup[g], tiles->GetCount());
    // Four columns of 128-pixel tiles with 12 between rows; the group adds its 85.
    const int rows = (tilesPerGroup[g] + 3) / 4;
    EXPECT_EQ(rows * 128 + (rows - 1) * 12, tiles->GetFixedHeight());
    EXPECT_EQ(85 + tiles->GetFixedHeight(), group->GetFixedHeight());
  }
  // The first group's tiles show their pictures.
  for (int i = 0; i < 5; ++i) {
    CControlUI* tile = Find(dlg, FormatW(L"CameraFileExplorePanelBtn0_%d", i));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(ShowsPicture(screen, tile)) << "tile " << i << " " << shot;
  }
  dlg.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

}  // namespace
