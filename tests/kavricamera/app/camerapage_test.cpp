// The camera page, headless: the device label for a fake camera, the loader on a fake camera
// drive, date groups of tiles with their heights and names, selection, removal from the view.
#include <filesystem>
#include <fstream>
#include <regex>

#include "camerapagetestsupport.h"

using namespace apptest;
using namespace cameratest;
namespace fs = std::filesystem;

namespace {

using CameraPageTest = CameraFixture;

// A skin folder whose group template has the tile layout given (a copy of the application's).
class TemplateSkin {
 public:
  explicit TemplateSkin(const std::string& tileLayoutAttributes) {
    fs::copy(SkinFolder(), dir_.path(), fs::copy_options::recursive);
    const fs::path item = dir_.path() / "FileExplorerPanelItem.xml";
    std::ifstream in(item);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The pattern keeps the opening `<TileLayout name="FileExploreItemTitleLayout"` and drops
    // everything after it up to the first "/>", so it only matches a self-closing element whose
    // old attributes hold no '/'. The given attributes take their place: `... itemsize="1,1"/>`
    // becomes `... itemsize="100,100" columns="3" childpadding="10"/>`. If nothing matches, the
    // copy is written back unchanged and the tests run on the application's own layout.
    xml = std::regex_replace(xml, std::regex(R"((<TileLayout name="FileExploreItemTitleLayout")[^/]*/>)"),
                             "$1 " + tileLayoutAttributes + "/>");
    std::ofstream(item, std::ios::trunc) << xml;
    // The trailing slash is added because the resource path is a folder; from here until the
    // destructor, every window the test opens loads its skin from the copy.
    CPaintManagerUI::SetResourcePath((dir_.wstr() + L"/").c_str());
  }
  // This resets to SkinFolder itself, not to whatever path was set before, so nested TemplateSkin
  // objects would not restore one another. It runs before dir_ is destroyed, so the path is reset
  // before the copy is deleted.
  ~TemplateSkin() { CPaintManagerUI::SetResourcePath((SkinFolder().wstring() + L"/").c_str()); }

 private:
  kctest::TempDir dir_;
};

// Every record lies in the same camera folder; typeText "1" marks a video and "0" a still, and
// duration is left empty unless given.
_tagFileExploreItemInfo Record(const std::wstring& name, const std::wstring& type, const std::wstring& duration = L"") {
  _tagFileExploreItemInfo r;
  r.folder = L"/media/cam/DCIM/";
  r.fileName = name;
  r.typeText = type;
  r.duration = duration;
  return r;
}

// Three dates: 7 records (stills and videos), 2 and 1.
FileGroupMap ThreeDates() {
  // The first date's records alternate by i: even i gives a still and odd i a video, so IMG_0,
  // VID_AA1, IMG_2, VID_AA3, IMG_4, VID_AA5, IMG_6, with 4 stills and 3 videos. VID_AA1 is the one
  // video with no length. Across all three dates that makes 10 records.
  FileGroupMap groups;
  for (int i = 0; i < 7; ++i)
    groups[L"2026-03-01"].push_back(i % 2 ? Record(L"VID_AA" + std::to_wstring(i) + L".mp4", L"1", i == 1 ? L"" : L"00:00:07")
                                          : Record(L"IMG_" + std::to_wstring(i) + L".jpg", L"0"));
  groups[L"2026-03-02"] = {Record(L"IMG_10.jpg", L"0"), Record(L"VID_AA11.mp4", L"1", L"00:01:02")};
  groups[L"2026-04-15"] = {Record(L"IMG_20.jpg", L"0")};
  return groups;
}

// The tiles are built by the dialog's own handler for WM_CAMERA_FILES_LOADED, not here. The camera
// page is chosen first, the groups are moved in, and the message is posted and pumped until idle,
// so the panel is complete when Fill returns. Calling it twice exercises the refill path.
void Fill(CameraDlg& dlg, FileGroupMap groups) {
  CUIAutomation(dlg.PaintManager()).Click(L"myCameraOpt");
  dlg.cameraFileGroups = std::move(groups);
  ::PostMessageW(dlg.GetHWND(), WM_CAMERA_FILES_LOADED, 0, 0);
  CUIAutomation::PumpUntilIdle();
}

// Groups appear in the panel in the map's date order, so g = 0 is the earliest date; Tiles looks
// up the tile layout by name inside that group only.
CControlUI* Group(CameraDlg& dlg, int g) { return dlg.m_pCameraFileExplorerPanel->GetItemAt(g); }

CTileLayoutUI* Tiles(CameraDlg& dlg, int g) {
  return static_cast<CTileLayoutUI*>(dlg.PaintManager().FindSubControlByName(Group(dlg, g), L"FileExploreItemTitleLayout"));
}

TEST_F(CameraPageTest, DeviceLabelNamesTheCameraAndItsSpaceOrSaysNoneIsConnected) {
  const struct {
    bool plugged;
    const char* vendor;
    const char* model;
    std::wstring label;
    bool driveFound;
  } cases[] = {
      {false, "", "", L"未连接设备", false},
      {true, "VELT    ", "CAM360", L"VELT CAM360 USB Device\r\n28.50GB / 59.48GB", true},
      // A camera whose storage reports no name: its drive cannot be told apart either.
      {true, "", "", L"未知设备\r\n0.00GB / 0.00GB", false},
  };
  for (const auto& c : cases) {
    kctest::TempDir sys;
    // Each case gets a fresh fake sysfs and one empty drive slot, so no case sees a camera left
    // over from the one before.
    sysfs_ = kctest::FakeSysfs(sys.path());
    drives_->drives.resize(1);
    kctest::TempDir card;
    if (c.plugged) PlugCamera(card.path(), c.vendor, c.model);
    CameraDlg dlg;
    ASSERT_TRUE(OpenMainWindow(dlg));
    UseFakeDetector(dlg);
    CUIAutomation ui(dlg.PaintManager());
    ASSERT_TRUE(ui.Click(L"myCameraOpt"));
    // UpdateDeviceLabel returns TRUE only when a camera is plugged; the nameless camera also
    // returns TRUE even though its drive is not found.
    EXPECT_EQ(c.plugged ? TRUE : FALSE, dlg.UpdateDeviceLabel(FALSE));
    EXPECT_EQ(c.label, std::wstring(ui.Read(L"cameraInfoText").text)) << WideToUtf8(c.label);
    EXPECT_EQ(!c.plugged, ui.Read(L"CameraOffLine").visible);
    EXPECT_EQ(c.plugged, ui.Read(L"CameraWaiting").visible);
    EXPECT_FALSE(ui.Read(L"CameraOnLine").visible);
    EXPECT_EQ(c.driveFound ? card.wstr() + L"/" : L"", dlg.m_cameraFolder);
    // The label is 60 high when it has two lines (name and space) and 24 for the single "none
    // connected" line.
    EXPECT_EQ(c.plugged ? 60 : 24, dlg.PaintManager().FindControl(L"cameraInfoText")->GetFixedHeight());
    // Once the camera's drive is known, an unforced search changes nothing.
    if (c.driveFound) {
      EXPECT_EQ(FALSE, dlg.UpdateDeviceLabel(FALSE));
    }
  }
}

TEST_F(CameraPageTest, LoaderScansTheCameraDriveIntoTilesAndARefillShowsThemOnce) {
  kctest::TempDir card;
  WriteFile(card.path() / "DCIM" / "IMG_0001.jpg", "jpeg bytes");
  WriteFile(card.path() / "DCIM" / "VID_AA0002.mp4", "not really a video");
  WriteFile(card.path() / "DCIM" / "notes.txt", "other");
  PlugCamera(card.path());
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  UseFakeDetector(dlg);
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Click(L"myCameraOpt"));
  HANDLE loader = dlg.StartCameraFileLoader(FALSE);
  ASSERT_NE(nullptr, loader);
  ASSERT_TRUE(PumpUntil([&] { return ui.Read(L"CameraOnLine").visible; }));
  EXPECT_FALSE(ui.Read(L"CameraWaiting").visible);
  ASSERT_EQ(1, dlg.m_pCameraFileExplorerPanel->GetCount());
  ASSERT_EQ(2, Tiles(dlg, 0)->GetCount());
  // Tiles are named CameraFileExplorePanelBtn<group>_<index>. Only the jpg and the mp4 count, and
  // notes.txt makes no tile. The fake mp4 cannot be read, so its tile shows a zero length.
  EXPECT_EQ(L"IMG_0001.jpg", std::wstring(ui.Read(L"CameraFileExplorePanelBtn0_0").toolTip));
  EXPECT_EQ(L"00:00:00", std::wstring(ui.Read(L"CameraFileExplorePanelBtn0_1").text));
  EXPECT_EQ(L"已选中0项  |  总共2项", std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text));
  // The camera's drive is known: an unforced start does not scan again.
  EXPECT_EQ(nullptr, dlg.StartCameraFileLoader(FALSE));

  ::PostMessageW(dlg.GetHWND(), WM_CAMERA_FILES_LOADED, 0, 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(1, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(2, dlg.cameraFileTotal);
  EXPECT_EQ(1u, dlg.cameraGroupDates.size());
  EXPECT_EQ(L"已选中0项  |  总共2项", std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text));

  // The camera goes away: the page empties and says so.
  drives_->drives.pop_back();
  sysfs_ = kctest::FakeSysfs(dir_.path() / "sys2");
  UseFakeDetector(dlg);
  EXPECT_EQ(FALSE, dlg.UpdateDeviceLabel(TRUE));
  EXPECT_EQ(0, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_TRUE(dlg.cameraFileGroups.empty());
  EXPECT_TRUE(ui.Read(L"CameraOffLine").visible);
}

// A camera whose drive holds no media: the page stops waiting and shows no tiles.
TEST_F(CameraPageTest, ACameraWithoutMediaShowsAnEmptyPage) {
  kctest::TempDir card;
  WriteFile(card.path() / "DCIM" / "notes.txt", "other");
  PlugCamera(card.path());
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  UseFakeDetector(dlg);
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Click(L"myCameraOpt"));
  ASSERT_NE(nullptr, dlg.StartCameraFileLoader(FALSE));
  ASSERT_TRUE(PumpUntil([&] { return ui.Read(L"CameraOnLine").visible; }));
  EXPECT_FALSE(ui.Read(L"CameraWaiting").visible);
  EXPECT_FALSE(ui.Read(L"CameraOffLine").visible);
  EXPECT_EQ(0, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(0, dlg.cameraFileTotal);
  EXPECT_EQ(L"已选中0项  |  总共0项", std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text));
}

TEST_F(CameraPageTest, GroupsAreNamedSizedAndTiledByDate) {
  TemplateSkin skin(R"(itemsize="100,100" columns="3" childpadding="10")");
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  Fill(dlg, ThreeDates());
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_EQ(3, dlg.m_pCameraFileExplorerPanel->GetCount());
  const struct {
    const wchar_t* date;
    int tiles, layoutHeight, groupHeight;
  } groups[] = {{L"2026-03-01", 7, 320, 405}, {L"2026-03-02", 2, 100, 185}, {L"2026-04-15", 1, 100, 185}};
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(groups[g].date, TextOf(dlg.PaintManager(), Group(dlg, g), L"FileExploreItemTime"));
    EXPECT_EQ(groups[g].tiles, Tiles(dlg, g)->GetCount());
    EXPECT_EQ(groups[g].layoutHeight, Tiles(dlg, g)->GetFixedHeight()) << g;
    EXPECT_EQ(groups[g].groupHeight, Group(dlg, g)->GetFixedHeight()) << g;
    EXPECT_EQ(10, Tiles(dlg, g)->GetChildVPadding());
  }
  // Tile names, texts and images by type.
  const ControlState third = ui.Read(L"CameraFileExplorePanelBtn1_1");
  EXPECT_TRUE(third.exists);
  EXPECT_EQ(L"VID_AA11.mp4", std::wstring(third.toolTip));
  EXPECT_EQ(L"00:01:02", std::wstring(third.text));
  // Tile 0_1 is VID_AA1, whose record has no length: the tile shows zeros while the record itself
  // keeps its empty duration.
  EXPECT_EQ(L"00:00:00", std::wstring(ui.Read(L"CameraFileExplorePanelBtn0_1").text));
  EXPECT_EQ(L"", dlg.cameraFileGroups[L"2026-03-01"][1].duration);  // the record stays empty
  auto* still = static_cast<COptionUI*>(ui.Find(L"CameraFileExplorePanelBtn0_0"));
  EXPECT_EQ(L"", std::wstring(still->GetText()));
  // A still's tile has no text and uses the file page's option image for its selected state.
  EXPECT_EQ(L"FilePage\\fileOption-click_image.png", std::wstring(still->GetSelectedImage()));
  EXPECT_EQ(L"已选中0项  |  总共10项", std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text));

  // A refill shows the groups once.
  Fill(dlg, ThreeDates());
  EXPECT_EQ(3, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(3u, dlg.cameraGroupDates.size());
  EXPECT_EQ(10, dlg.cameraFileTotal);
}

TEST_F(CameraPageTest, ATileLayoutWithoutColumnsLaysOutOneColumn) {
  TemplateSkin skin(R"(itemsize="100,100" columns="0" childpadding="10")");
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  Fill(dlg, ThreeDates());
  // With columns="0" every tile gets its own row: 7*100 + 6*10 = 760, and the group is 85 + 760 =
  // 845 high.
  EXPECT_EQ(7 * 100 + 6 * 10, Tiles(dlg, 0)->GetFixedHeight());
  EXPECT_EQ(85 + 760, Group(dlg, 0)->GetFixedHeight());
}

TEST_F(CameraPageTest, TilesGroupsAndEverythingSelectAndCount) {
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  Fill(dlg, ThreeDates());
  CUIAutomation ui(dlg.PaintManager());
  auto status = [&] { return std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text); };

  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn1_1"));
  EXPECT_TRUE(ui.Read(L"CameraFileExplorePanelBtn1_1").selected);
  EXPECT_EQ(1, dlg.cameraSelectedCount);
  // Selecting a tile clears its record's unselected flag, and clicking it again sets the flag
  // back; emptying the selection also removes the group's entry from cameraSelection.
  EXPECT_EQ(0, dlg.cameraFileGroups[L"2026-03-02"][1].unselected);
  EXPECT_EQ(L"已选中1项  |  总共10项", status());
  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn1_1"));
  EXPECT_EQ(0, dlg.cameraSelectedCount);
  EXPECT_EQ(1, dlg.cameraFileGroups[L"2026-03-02"][1].unselected);
  EXPECT_TRUE(dlg.cameraSelection.empty());

  // The first group's check box selects its 7 tiles; again clears them.
  CControlUI* groupBox = dlg.PaintManager().FindSubControlByName(Group(dlg, 0), L"chkBoxFileExploreItem");
  dlg.m_pCameraFileExplorerPanel->SetScrollPos(SIZE{0, 0});
  CUIAutomation::PumpUntilIdle();
  ASSERT_TRUE(ui.Click(groupBox));
  EXPECT_EQ(7, dlg.cameraSelectedCount);
  // cameraSelection is keyed by group index; the first group's box puts all 7 of its tiles under
  // key 0.
  EXPECT_EQ(7u, dlg.cameraSelection[0].size());
  EXPECT_TRUE(ui.Read(L"CameraFileExplorePanelBtn0_6").selected);
  dlg.m_pCameraFileExplorerPanel->SetScrollPos(SIZE{0, 0});
  CUIAutomation::PumpUntilIdle();
  ASSERT_TRUE(ui.Click(groupBox));
  EXPECT_EQ(0, dlg.cameraSelectedCount);
  EXPECT_FALSE(ui.Read(L"CameraFileExplorePanelBtn0_6").selected);

  // The page-wide box selects all 10 tiles across the three groups, and a second click leaves no
  // group in cameraSelection.
  ASSERT_TRUE(ui.Click(L"CameraFileAllSelectedChkBox"));
  EXPECT_EQ(10, dlg.cameraSelectedCount);
  EXPECT_TRUE(ui.Read(L"CameraFileExplorePanelBtn2_0").selected);
  EXPECT_EQ(L"已选中10项  |  总共10项", status());
  ASSERT_TRUE(ui.Click(L"CameraFileAllSelectedChkBox"));
  EXPECT_EQ(0, dlg.cameraSelectedCount);
  EXPECT_TRUE(dlg.cameraSelection.empty());

  // A tile whose numbers the page no longer knows changes nothing.
  COptionUI stale;
  stale.SetName(L"CameraFileExplorePanelBtn7_3");
  TNotifyUI msg;
  msg.pSender = &stale;
  msg.sType = L"click";
  dlg.OnCameraFileItemClick(msg);
  stale.SetName(L"CameraFileExplorePanelBtn0_99");
  dlg.OnCameraFileItemClick(msg);
  EXPECT_EQ(0, dlg.cameraSelectedCount);
  EXPECT_TRUE(dlg.cameraSelection.empty());
}

TEST_F(CameraPageTest, RemovingSelectedTilesLeavesTheRestNumberedAndCounted) {
  TemplateSkin skin(R"(itemsize="100,100" columns="3" childpadding="10")");
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  Fill(dlg, ThreeDates());
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn0_0"));
  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn0_4"));
  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn2_0"));  // the last group's only tile

  // While exports wait in the queue the button does nothing.
  _tagExportCodecingItemInfo waiting;
  // One pending export is enough to block removal: nothing is deleted and all 3 selections stay.
  // TakeAllPending then empties the queue again.
  dlg.m_exportFeeder.AppendPending({waiting});
  ASSERT_TRUE(ui.Click(L"CameraFileDeleteSelectedBtn"));
  EXPECT_EQ(3, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(3, dlg.cameraSelectedCount);
  dlg.m_exportFeeder.TakeAllPending();

  ASSERT_TRUE(ui.Click(L"CameraFileDeleteSelectedBtn"));
  // IMG_0 and IMG_4 leave the first group with 5 tiles, which in 3 columns is 2 rows: 2*100 + 10 =
  // 210, and 85 + 210 = 295. IMG_20 was the last group's only tile, so that group goes and the
  // total falls from 10 to 7.
  ASSERT_EQ(2, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(5, Tiles(dlg, 0)->GetCount());
  EXPECT_EQ(2 * 100 + 10, Tiles(dlg, 0)->GetFixedHeight());
  EXPECT_EQ(85 + 210, Group(dlg, 0)->GetFixedHeight());
  EXPECT_EQ(7, dlg.cameraFileTotal);
  EXPECT_EQ(0, dlg.cameraSelectedCount);
  EXPECT_EQ(L"已选中0项  |  总共7项", std::wstring(ui.Read(L"CameraFileExplorerStatusbarinfo").text));
  // The tiles left are numbered as they stand: the first is IMG_2, not the removed IMG_0.
  EXPECT_EQ(L"IMG_2.jpg", std::wstring(ui.Read(L"CameraFileExplorePanelBtn0_1").toolTip));
  // Five tiles are left, numbered 0 to 4, so index 5 no longer exists.
  EXPECT_FALSE(ui.Read(L"CameraFileExplorePanelBtn0_5").exists);
  // The second date keeps its index 1, so tile 1_1 still selects VID_AA11's record.
  ASSERT_TRUE(ClickTile(dlg, L"CameraFileExplorePanelBtn1_1"));
  EXPECT_EQ(0, dlg.cameraFileGroups[L"2026-03-02"][1].unselected);

  // Everything selected: the panel empties.
  ASSERT_TRUE(ui.Click(L"CameraFileAllSelectedChkBox"));
  ASSERT_TRUE(ui.Click(L"CameraFileDeleteSelectedBtn"));
  EXPECT_EQ(0, dlg.m_pCameraFileExplorerPanel->GetCount());
  EXPECT_EQ(0, dlg.cameraFileTotal);
}

TEST_F(CameraPageTest, ChangeFolderSetsTheCameraAndFinishedFolders) {
  CameraDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Click(L"myCameraOpt"));
  kctest::TempDir chosen;
  // The fake dialogs answer the folder chooser with the temp directory, and that one choice fills
  // both the camera folder edit, as its text and its tooltip, and the finished-exports folder.
  dialogs_.dialogs->AnswerFolder(chosen.wstr());
  ASSERT_TRUE(ui.Click(L"btnChangeCameraFolder"));
  EXPECT_EQ(chosen.wstr(), std::wstring(ui.Read(L"editCameraFolder").text));
  EXPECT_EQ(chosen.wstr(), std::wstring(ui.Read(L"editCameraFolder").toolTip));
  EXPECT_EQ(chosen.wstr(), std::wstring(ui.Read(L"editFinishCodecDirectory").text));
  EXPECT_TRUE(ui.Read(L"btnChangeCameraFolder").enabled);
}

}  // namespace
