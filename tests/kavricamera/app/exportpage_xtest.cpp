// The export page on an X server: queue rows in each of their states and a finished row drawn
// (screenshot in build/x11-shots/ to look at), and clicks through xdotool on a row's pause button
// and on "Select all" acting on the rows.
#include <gtest/gtest.h>

#include "../../duilib/sdl/xsupport.h"
#include "exportpagetestsupport.h"

using namespace DuiLib;
using namespace xtest;
using exportpagetest::ExportDlg;
using exportpagetest::MakeRecord;
using exportpagetest::SkinScope;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

constexpr std::uint32_t kTitleBar = 0x1E2B37;

class ExportPageX : public ::testing::Test {
 protected:
  void SetUp() override {
    h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
    ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
    dlg.CenterWindow();
    ASSERT_TRUE(PumpUntil([&] { return Count(Find(L"fileCaptionOpt"), kTitleBar) > 1000; })) << "no window";
  }
  void TearDown() override {
    if (::IsWindow(h)) {
      dlg.Close(IDOK);
      PumpUntil([&] { return !::IsWindow(h); });
    }
  }
  CControlUI* Find(const wchar_t* name) { return dlg.PaintManager().FindControl(name); }
  int Count(CControlUI* c, std::uint32_t rgb, int tol = 6) { return c ? GrabScreen().Count(ScreenRect(c), rgb, tol) : 0; }
  bool ClickOn(CControlUI* c) {
    const RECT rc = ScreenRect(c);
    return Xdo({"mousemove", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)}) &&
           Xdo({"click", "1"});
  }

  SkinScope skins;
  kctest::TempDir out;
  ExportDlg dlg;
  HWND h = nullptr;
};

}  // namespace

TEST_F(ExportPageX, RowsInEveryStateAndClicksOnThem) {
  const auto ids = dlg.Queue({MakeRecord(L"/media", L"VID_20261212_AA0001.mp4", out.wstr()),
                              MakeRecord(L"/media", L"IMG_20261212_0002.jpg", out.wstr()),
                              MakeRecord(L"/media", L"VID_20261212_AA0003.mp4", out.wstr()),
                              MakeRecord(L"/media", L"VID_20261212_AA0004.mp4", out.wstr()),
                              MakeRecord(L"/media", L"IMG_20261212_0005.jpg", out.wstr())},
                             false);
  // Row states as a running queue shows them: one transcoding, one paused, one failed, one
  // queuing; one finished.
  dlg.m_exportFeeder.WithLists([](CExportJobFeeder::RecordList& pending, CExportJobFeeder::RecordList& running) {
    running.splice(running.end(), pending, pending.begin(), pending.end());
  });
  ::PostMessageW(h, WM_EXPORT_PROGRESS, ids[0], 4520);
  ::PostMessageW(h, WM_EXPORT_PROGRESS, ids[2], 2210);
  PostExportText(h, WM_EXPORT_JOB_FAILED, ids[3], L"the recording could not be transcoded");
  // The finished still's output, a picture its row shows.
  ASSERT_TRUE(WriteSolidPng(out.path() / WideToUtf8(dlg.Text(ids[4], L"exportCodecingItemImageName")), 64, 32, 0x3C8DBC));
  ::PostMessageW(h, WM_EXPORT_PROGRESS, ids[4], 10000);
  ASSERT_TRUE(PumpUntil([&] { return dlg.RowStatus(ids[3]) == L"Transcode Failed"; }));
  ASSERT_TRUE(ClickOn(Find(L"exportCodecCaptionOpt")));
  ASSERT_TRUE(PumpUntil([&] { return ScreenRect(dlg.Row(ids[0])).right > ScreenRect(dlg.Row(ids[0])).left; }));

  // A click on the third row's pause button pauses it.
  ASSERT_TRUE(ClickOn(dlg.Part(ids[2], L"exportCodecingItemPauseBtn")));
  EXPECT_TRUE(PumpUntil([&] { return dlg.RowStatus(ids[2]) == L"Paused"; }));
  EXPECT_EQ(L"ExportCodecPage\\done-initial-done.png", dlg.PauseImage(ids[2]));
  PumpUntil([] { return false; }, 300);
  SaveScreen("kavricamera-export-rows");

  // "Select all" checks every row.
  ASSERT_TRUE(ClickOn(Find(L"ExportCodecingAllSelected")));
  EXPECT_TRUE(PumpUntil([&] {
    for (int id : {ids[0], ids[1], ids[2], ids[3]})
      if (!static_cast<COptionUI*>(dlg.Part(id, L"exportCodecingItemChkBox"))->IsSelected()) return false;
    return true;
  }));
  EXPECT_EQ(4, dlg.m_nCheckedRowsCount);
  ASSERT_TRUE(ClickOn(Find(L"CodecedOpt")));
  PumpUntil([] { return false; }, 300);
  SaveScreen("kavricamera-export-finished-row");
  ASSERT_EQ(1, dlg.FinishedCount());
  CControlUI* picture = dlg.PaintManager().FindSubControlByName(dlg.m_pExportCodecFinishList->GetItemAt(0), L"fileThumbnail");
  EXPECT_GT(Count(picture, 0x3C8DBC), 0) << "the finished still's picture is not shown";
}
