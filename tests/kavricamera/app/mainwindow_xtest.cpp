// The main window on an X server: it appears titled "KavriCamera" at the skin's size, the skin's
// colours are on the screen at the named controls, and clicks on the page options (through
// xdotool) switch the pages. Screenshots of every page land in build/x11-shots/ to look at.
#include <gtest/gtest.h>

#include "../../duilib/sdl/xsupport.h"
#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/uiex/optionuiex.h"
#include "platform/text.h"

using namespace DuiLib;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Colours are plain 0xRRGGBB values; Count compares them against screen pixels within a
// per-channel tolerance, six by default.
constexpr std::uint32_t kTitleBar = 0x1E2B37, kSelectedSide = 0xEAF5FC, kBlue = 0x46A4EA, kWhite = 0xFFFFFF;

// Exposes the dialog's protected row and tile builders so the test can build list rows and tiles
// from the same templates the dialog uses.
class TestDlg : public CKavriCameraDlg {
 public:
  using CKavriCameraDlg::m_exportRowBuilder;
  using CKavriCameraDlg::m_finishedRowBuilder;
  using CKavriCameraDlg::m_localRowBuilder;
  using CKavriCameraDlg::m_cameraTileBuilder;
};

class MainWindowX : public ::testing::Test {
 protected:
  // The resource path gets a trailing slash and is set before Create, so the skin is looked for
  // under the build's English resource folder; a failed Create reports the skin error.
  void SetUp() override {
    CPaintManagerUI::SetResourcePath(
        (kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en").wstring().append(L"/").c_str());
    h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
    ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
    dlg.CenterWindow();
    // Waiting for more than 1000 title-bar pixels under the file caption shows the window is
    // mapped and painted, rather than merely created.
    ASSERT_TRUE(PumpUntil([&] { return Count(L"fileCaptionOpt", kTitleBar) > 1000; })) << "the window never showed";
  }
  // Closes only a window that still exists, then pumps until it is gone, so the next test does not
  // find this window on the screen.
  void TearDown() override {
    if (::IsWindow(h)) {
      dlg.Close(IDOK);
      PumpUntil([&] { return !::IsWindow(h); });
    }
  }
  CControlUI* Find(const wchar_t* name) { return dlg.PaintManager().FindControl(name); }
  // A control that cannot be found counts as zero pixels, so a wrong name fails the comparison
  // instead of dereferencing null.
  int Count(const wchar_t* name, std::uint32_t rgb, int tol = 6) {
    CControlUI* c = Find(name);
    return c ? GrabScreen().Count(ScreenRect(c), rgb, tol) : 0;
  }
  // Width times height of the control's screen rectangle; a 100 by 40 control gives 4000, the base
  // for the percentage checks.
  int Area(const wchar_t* name) {
    RECT rc = ScreenRect(Find(name));
    return (rc.right - rc.left) * (rc.bottom - rc.top);
  }
  // Moves the pointer to the rectangle's centre and left-clicks through xdotool; a rectangle from
  // 10 to 110 across gives x = 60. Returns false if either command fails.
  bool ClickOn(const wchar_t* name) {
    const RECT rc = ScreenRect(Find(name));
    return Xdo({"mousemove", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)}) &&
           Xdo({"click", "1"});
  }
  // Current page index of the named tab layout, reached through its TabLayout interface.
  int Tab(const wchar_t* name) { return static_cast<CTabLayoutUI*>(Find(name)->GetInterface(L"TabLayout"))->GetCurSel(); }

  TestDlg dlg;
  HWND h = nullptr;
};

// Rows that lack the named child are left unchanged.
void SetChildText(CPaintManagerUI& pm, CControlUI* row, const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = pm.FindSubControlByName(row, name)) c->SetText(text.c_str());
}

}  // namespace

TEST_F(MainWindowX, AppearsTitledAtTheSkinsSizeWithItsColoursAtNamedControls) {
  // The X window: its name and size.
  const unsigned long xid = NativeWindowOf(h);
  ASSERT_NE(xid, 0u);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, xid, &attrs);
  // The skin's window size.
  EXPECT_EQ(attrs.width, 1000);
  EXPECT_EQ(attrs.height, 640);
  char* name = nullptr;
  // XFetchName can leave the name null, which is compared as an empty string.
  XFetchName(dpy, xid, &name);
  EXPECT_STREQ(name ? name : "", "KavriCamera");
  if (name) XFree(name);
  XCloseDisplay(dpy);

  // Colours at named controls: the title bar behind the page options, the selected page option
  // of the side bar (its light ground and blue text), the other one white, the primary button.
  EXPECT_GT(Count(L"exportCodecCaptionOpt", kTitleBar), Area(L"exportCodecCaptionOpt") * 8 / 10);
  EXPECT_GT(Count(L"fileCaptionOpt", kBlue, 10), 200);  // the selected caption's underline
  // The selected side option shows its light ground over 60% of its area, and blue text and bar
  // with a looser tolerance of 40.
  EXPECT_GT(Count(L"localFileOpt", kSelectedSide), Area(L"localFileOpt") * 6 / 10);
  EXPECT_GT(Count(L"localFileOpt", kBlue, 40), 100);  // its blue text and bar
  EXPECT_GT(Count(L"myCameraOpt", kWhite), Area(L"myCameraOpt") * 8 / 10);
  EXPECT_GT(Count(L"LocalFileExportSelectedBtn", kBlue, 4), Area(L"LocalFileExportSelectedBtn") * 6 / 10);
  EXPECT_GT(Count(L"btnOpenLocalFile", kWhite, 30), 20);  // its white label
  // Writes the screenshot under the given name for viewing.
  SaveScreen("kavricamera-local-empty");
}

TEST_F(MainWindowX, ClicksOnThePageOptionsSwitchPages) {
  CPaintManagerUI& pm = dlg.PaintManager();
  // Content for every page, so the screenshots show rows and tiles as they will be.
  struct Row {
    const wchar_t* name;
    const wchar_t* date;
    const wchar_t* type;
    const wchar_t* size;
  };
  const Row rows[] = {{L"VID_20261201_101500_AA.mp4", L"2026-12-01", L"MP4 File", L"812.40MB"},
                      {L"IMG_20261201_102211.jpg", L"2026-12-01", L"JPEG File", L"6.12MB"},
                      {L"VID_20261203_174002_AA.mp4", L"2026-12-03", L"MP4 File", L"1.21GB"}};
  auto* localList = static_cast<CListUI*>(Find(L"LocalFileList"));
  auto* finished = static_cast<CListUI*>(Find(L"ExportCodecFinishList"));
  for (const Row& r : rows) {
    // Each row is built twice, once with each list's own builder, so both the local list and the
    // finished list hold their own copy.
    for (auto [list, builder] : {std::pair{localList, &dlg.m_localRowBuilder}, std::pair{finished, &dlg.m_finishedRowBuilder}}) {
      CControlUI* row = dlg.BuildFromTemplate(*builder, L"LocalFileListItem.xml");
      ASSERT_TRUE(row);
      // The type text decides the icon: MP4 rows get the video icon, all others the image icon.
      const bool video = std::wstring(r.type) == L"MP4 File";
      CControlUI* fn = pm.FindSubControlByName(row, L"filename");
      fn->SetBkImage(FormatW(L"file='%s' source='0,0,29,29' dest='0,0,25,25'",
                             video ? L"FilePage\\VideoType.png" : L"FilePage\\ImgType.png").c_str());
      fn->SetText(r.name);
      SetChildText(pm, row, L"fileDate", r.date);
      SetChildText(pm, row, L"fileType", r.type);
      SetChildText(pm, row, L"filesize", r.size);
      list->Add(row);
    }
  }
  // Hides the empty home page and shows the detail view, so the rows just added are on screen.
  Find(L"localFileHomePage")->SetVisible(false);
  Find(L"localFileDetail")->SetVisible(true);
  // Row 0 transcodes at 37%, row 1 is queuing with no percent text, and row 2 is paused.
  const int percents[] = {37, 0, 0};
  const wchar_t* states[] = {L"Transcoding", L"Queuing", L"Paused"};
  auto* panel = static_cast<CContainerUI*>(Find(L"ExportCodecingPanel"));
  for (int i = 0; i < 3; ++i) {
    CControlUI* row = dlg.BuildFromTemplate(dlg.m_exportRowBuilder, L"ExportCodecingItem.xml");
    ASSERT_TRUE(row);
    const bool video = std::wstring(rows[i].type) == L"MP4 File";
    pm.FindSubControlByName(row, L"exportCodecingItemImageThumbnail")
        ->SetBkImage(FormatW(L"file='%s' source='0,0,29,29' dest='0,0,25,25'",
                             video ? L"FilePage\\VideoType.png" : L"FilePage\\ImgType.png").c_str());
    SetChildText(pm, row, L"exportCodecingItemImageName", rows[i].name);
    SetChildText(pm, row, L"exportCodecingItemImageSize", rows[i].size);
    SetChildText(pm, row, L"exportCodecingItemCodecingStatus", states[i]);
    SetChildText(pm, row, L"exportCodecingItemCodecingPercent", i == 1 ? L"" : FormatW(L"%d%%", percents[i]));
    // The paused row's bar is set to 64 instead of its 0 in percents, matching the 64% text set
    // below.
    static_cast<CProgressUI*>(pm.FindSubControlByName(row, L"exportCodecingItemProgress"))->SetValue(i == 2 ? 64 : percents[i]);
    // The paused row swaps its pause button for the done images and its bar for the stop image.
    if (i == 2) {
      auto* pause = static_cast<CButtonUI*>(pm.FindSubControlByName(row, L"exportCodecingItemPauseBtn"));
      pause->SetNormalImage(L"ExportCodecPage\\done-initial-done.png");
      pause->SetHotImage(L"ExportCodecPage\\done-hover-done.png");
      pause->SetPushedImage(L"ExportCodecPage\\done-click-done.png");
      pm.FindSubControlByName(row, L"exportCodecingItemProgress")->SetForeImage(L"ExportCodecPage\\schedule-stop.png");
      SetChildText(pm, row, L"exportCodecingItemCodecingPercent", L"64%");
    }
    panel->Add(row);
  }
  // A camera group with tiles.
  CControlUI* group = dlg.BuildFromTemplate(dlg.m_cameraTileBuilder, L"FileExplorerPanelItem.xml");
  ASSERT_TRUE(group);
  SetChildText(pm, group, L"FileExploreItemTime", L"2026-12-01");
  auto* tiles = static_cast<CTileLayoutUI*>(pm.FindSubControlByName(group, L"FileExploreItemTitleLayout"));
  for (int i = 0; i < 5; ++i) {
    auto* tile = new COptionUIEx;
    tile->SetFixedWidth(160);
    tile->SetFixedHeight(128);
    tile->SetBorderRound(SIZE{10, 10});
    // Each tile is a step lighter: tile 4 gets 0xFF33485A + 4 × 0x060606 = 0xFF4B6072.
    tile->SetBkColor(0xFF33485A + static_cast<DWORD>(i) * 0x00060606);
    const bool video = i % 2 == 0;
    tile->SetNormalImage(video ? L"FilePage\\fileOption-initial.png" : L"FilePage\\fileOption-initial_image.png");
    tile->SetHotImage(video ? L"FilePage\\fileOption-hover.png" : L"FilePage\\fileOption-hover_image.png");
    tile->SetSelectedImage(video ? L"FilePage\\fileOption-click.png" : L"FilePage\\fileOption-click_image.png");
    if (video) {
      tile->SetTextColor(0x80FFFFFF);
      tile->SetText(L"00:01:12");
      tile->SetTextPadding(RECT{8, 103, 84, 0});
      tile->SetForeImage(L"file='VideoPage\\videoLabel.png' source='0,0,38,37' dest='50,50,88,87'");
    }
    // Only tile 1 starts selected.
    tile->Selected(i == 1, false);
    tile->SetName(FormatW(L"CameraFileExplorePanelBtn0_%d", i).c_str());
    tiles->Add(tile);
  }
  // Rows of tiles are spaced by the same gap as columns.
  tiles->SetChildVPadding(tiles->GetChildPadding());
  // Two rows of 128-high tiles plus a 12 gap give 268; the group adds 85 for its header, 353 in
  // all.
  tiles->SetFixedHeight(2 * 128 + 12);
  group->SetFixedHeight(85 + 2 * 128 + 12);
  static_cast<CContainerUI*>(Find(L"cameraFileExplorerPanel"))->Add(group);
  Find(L"CameraOffLine")->SetVisible(false);
  Find(L"CameraOnLine")->SetVisible(true);
  static_cast<CLabelUI*>(Find(L"cameraInfoText"))->SetText(L"KAVRI 360 CAM\r\n28.50GB / 59.48GB");
  // A predicate that is never true makes PumpUntil run the event loop for its whole limit of 200,
  // so layout and painting settle before the screenshot.
  PumpUntil([] { return false; }, 200);
  SaveScreen("kavricamera-local-files");

  struct Step {
    const wchar_t* click;
    const wchar_t* selectedShows;  // the option that now shows the selected look
    int caption, fileTab, codecTab;
    const char* shot;
  };
  // The steps depend on their order: clicking the file caption returns to caption page 0 with the
  // camera option still selected, and the codec tab keeps page 1 from the step before.
  const Step steps[] = {
      {L"myCameraOpt", L"myCameraOpt", 0, 0, 0, "kavricamera-camera"},
      {L"exportCodecCaptionOpt", L"CodecingOpt", 1, 0, 0, "kavricamera-export-queue"},
      {L"CodecedOpt", L"CodecedOpt", 1, 0, 1, "kavricamera-export-finished"},
      {L"fileCaptionOpt", L"myCameraOpt", 0, 0, 1, nullptr},
      {L"localFileOpt", L"localFileOpt", 0, 1, 1, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(WideToUtf8(s.click));
    ASSERT_TRUE(ClickOn(s.click));
    // Waits for the caption and file tabs to switch, then checks the codec tab once.
    EXPECT_TRUE(PumpUntil([&] { return Tab(L"tabCaption") == s.caption && Tab(L"leftFileTab") == s.fileTab; }));
    EXPECT_EQ(Tab(L"leftCodecTab"), s.codecTab);
    // What the screen shows: the selected option's light ground.
    EXPECT_TRUE(PumpUntil([&] { return Count(s.selectedShows, kSelectedSide) > Area(s.selectedShows) / 2; }));
    // Only the named steps save a screenshot.
    if (s.shot) SaveScreen(s.shot);
  }
}
