// The export page on an X server: queue rows in each of their states and a finished row drawn
// (screenshot in build/x11-shots/ to look at), and clicks through xdotool on a row's pause button
// and on "Select all" acting on the rows; with real exports of generated stills, the failed row's
// button retrying its export and a paused waiting row letting the rows behind it run.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../../duilib/sdl/xsupport.h"
#include "exportpagetestsupport.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "synthstill.h"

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

namespace {

namespace fs = std::filesystem;

// Holds the pool's worker when the next job, once armed, has stitched its still, until released:
// the queue then stands still with that job running.
struct StepHold {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, reached = false, released = false;
  void Arm() {
    std::lock_guard<std::mutex> lock(m);
    armed = true;
    reached = released = false;
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(m);
    return reached;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    armed = false;
    released = true;
    cv.notify_all();
  }
  void OnStep(const char* step) {
    std::unique_lock<std::mutex> lock(m);
    if (!armed || std::string(step) != "stitched") return;
    armed = false;
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
};

StepHold g_hold;

class ExportQueueX : public ExportPageX {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
    ASSERT_TRUE(installDefaultLUT());
    media_ = new kctest::TempDir;
    synthstill::StillOptions still;
    still.width = 256;
    still.height = 128;
    ASSERT_TRUE(synthstill::WriteSyntheticStill((media_->path() / "IMG_0001.jpg").string(), still));
    for (const char* name : {"IMG_0002.jpg", "IMG_0003.jpg"}) fs::copy_file(media_->path() / "IMG_0001.jpg", media_->path() / name);
    ASSERT_TRUE(kctest::WriteFileBytes(media_->path() / "IMG_0004.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'g'}));
    CExportCodecPoolJob::SetStepObserver([](int, const char* step) { g_hold.OnStep(step); });
  }
  static void TearDownTestSuite() {
    CExportCodecPoolJob::SetStepObserver({});  // no job runs: every window of the suite is gone
    delete media_;
    media_ = nullptr;
  }
  void TearDown() override {
    g_hold.Release();  // a failing test must not leave the worker held while the window closes
    ExportPageX::TearDown();
  }

  _tagExportCodecingItemInfo Record(const char* name, const fs::path& outputFolder) {
    return MakeRecord(media_->wstr(), Utf8ToWide(name), Utf8ToWide(outputFolder.string()));
  }
  // The record id a row carries now (a retried row carries its new export's).
  int IdAt(int position) {
    CControlUI* row = dlg.m_pExportCodecingPanel->GetItemAt(position);
    return row ? static_cast<int>(std::wcstol(row->GetUserData().c_str(), nullptr, 10)) : 0;
  }
  std::wstring Tip(int id, const wchar_t* part) {
    CControlUI* c = dlg.Part(id, part);
    return c ? std::wstring(c->GetToolTip()) : L"<no row>";
  }
  bool AllEnded() {
    return dlg.m_exportFeeder.PendingCount() == 0 && dlg.m_exportFeeder.RunningCount() == 0 &&
           dlg.m_exportFeeder.SubmittedCount() == 0;
  }
  void ShowQueue(int id) {
    ASSERT_TRUE(ClickOn(Find(L"exportCodecCaptionOpt")));
    ASSERT_TRUE(PumpUntil([&] { return ScreenRect(dlg.Row(id)).right > ScreenRect(dlg.Row(id)).left; }));
  }

  static kctest::TempDir* media_;
};

kctest::TempDir* ExportQueueX::media_ = nullptr;

constexpr int kExportGuardMs = 120000;

// PumpUntil for conditions that turn true on another thread without a message to this one (the
// worker ending a job): the window's messages are handled in slices, the condition asked between.
template <class Pred>
bool Await(Pred pred, int ms = kExportGuardMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!PumpUntil(pred, 20)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

}  // namespace

// A still whose output folder was gone (a card pulled out) fails; once the folder is back, the
// failed row's button queues the same file again under a new name, the row shows "Queuing" and
// then completes. A source that cannot be exported fails again on retry, with its reason.
TEST_F(ExportQueueX, TheFailedRowsButtonRetriesTheExport) {
  const fs::path unplugged = out.path() / "card";
  const auto ids = dlg.Queue({Record("IMG_0004.jpg", out.path()), Record("IMG_0001.jpg", unplugged)}, true);
  ASSERT_TRUE(Await([&] {
    return AllEnded() && dlg.RowStatus(ids[0]) == L"Transcode Failed" && dlg.RowStatus(ids[1]) == L"Transcode Failed";
  }));
  const std::wstring brokenReason = Tip(ids[0], L"exportCodecingItemCodecingStatus");
  EXPECT_EQ(L"the source is no readable JPEG", brokenReason);
  EXPECT_FALSE(Tip(ids[1], L"exportCodecingItemCodecingStatus").empty());
  EXPECT_EQ(L"Retry the export", Tip(ids[1], L"exportCodecingItemPauseBtn"));
  EXPECT_EQ(L"ExportCodecPage\\refresh-initial.png", dlg.PauseImage(ids[1]));
  const std::wstring firstName = dlg.Text(ids[1], L"exportCodecingItemImageName");
  ShowQueue(ids[1]);
  {
    // The pointer on the button, so that the screenshot shows its tool tip.
    const RECT rc = ScreenRect(dlg.Part(ids[1], L"exportCodecingItemPauseBtn"));
    Xdo({"mousemove", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)});
    PumpUntil([] { return false; }, 1500);
  }
  std::printf("looked at: %s\n", SaveScreen("kavricamera-export-failed-rows-before-retry").c_str());

  // The card is back; the job is held once its still is stitched, so the row is seen waiting.
  fs::create_directories(unplugged);
  g_hold.Arm();
  ASSERT_TRUE(ClickOn(dlg.Part(ids[1], L"exportCodecingItemPauseBtn")));
  ASSERT_TRUE(PumpUntil([&] { return IdAt(1) != ids[1]; })) << "the failed row's button did nothing";
  const int retried = IdAt(1);
  EXPECT_EQ(L"Queuing", dlg.RowStatus(retried));
  EXPECT_EQ(L"", Tip(retried, L"exportCodecingItemCodecingStatus"));
  EXPECT_EQ(L"Pause / resume", Tip(retried, L"exportCodecingItemPauseBtn"));
  EXPECT_EQ(L"ExportCodecPage\\pause-initial.png", dlg.PauseImage(retried));
  const std::wstring secondName = dlg.Text(retried, L"exportCodecingItemImageName");
  EXPECT_NE(firstName, secondName);
  EXPECT_EQ(0u, secondName.rfind(L"IMG_0001_", 0));
  ASSERT_TRUE(Await([&] { return g_hold.Reached(); })) << "the retried export never ran";
  PumpUntil([] { return false; }, 300);
  std::printf("looked at: %s\n", SaveScreen("kavricamera-export-failed-rows-after-retry").c_str());
  g_hold.Release();
  ASSERT_TRUE(Await([&] { return AllEnded() && !dlg.Row(retried); }));
  EXPECT_EQ(1, dlg.FinishedCount());
  EXPECT_TRUE(fs::is_regular_file(unplugged / WideToUtf8(secondName)));
  EXPECT_EQ(1u, static_cast<std::size_t>(std::distance(fs::directory_iterator(unplugged), fs::directory_iterator())));

  // The broken source, retried, fails again with its reason.
  ASSERT_TRUE(ClickOn(dlg.Part(ids[0], L"exportCodecingItemPauseBtn")));
  ASSERT_TRUE(PumpUntil([&] { return IdAt(0) != ids[0]; })) << "the failed row's button did nothing";
  const int again = IdAt(0);
  ASSERT_TRUE(Await([&] { return AllEnded() && dlg.RowStatus(again) == L"Transcode Failed"; }));
  EXPECT_EQ(brokenReason, Tip(again, L"exportCodecingItemCodecingStatus"));
  EXPECT_EQ(L"Retry the export", Tip(again, L"exportCodecingItemPauseBtn"));
  EXPECT_EQ(1, dlg.FinishedCount());
  EXPECT_EQ(1, dlg.m_nQueueRowsCount);
}

// A row paused while its export waits behind a running one does not hold the queue: the rows
// behind it run and finish; resumed, it runs too.
TEST_F(ExportQueueX, APausedWaitingRowLetsTheRowsBehindItRun) {
  g_hold.Arm();
  const auto ids = dlg.Queue({Record("IMG_0001.jpg", out.path()), Record("IMG_0002.jpg", out.path()),
                              Record("IMG_0003.jpg", out.path())},
                             true);
  ASSERT_TRUE(Await([&] { return g_hold.Reached(); }));
  // All three are with the pool: the first runs (held), the other two wait there.
  ASSERT_TRUE(Await([&] {
    if (dlg.m_exportFeeder.PendingCount() != 0) return false;
    const auto running = dlg.m_exportFeeder.RunningSnapshot();
    return running.size() == 3 && std::all_of(running.begin(), running.end(), [](const auto& r) { return r.jobIndex > 0; });
  }));
  ShowQueue(ids[1]);
  ASSERT_TRUE(ClickOn(dlg.Part(ids[1], L"exportCodecingItemPauseBtn")));
  ASSERT_TRUE(PumpUntil([&] { return dlg.RowStatus(ids[1]) == L"Paused"; }));
  g_hold.Release();
  EXPECT_TRUE(Await([&] { return !dlg.Row(ids[0]) && !dlg.Row(ids[2]); }, 60000))
      << "the row behind the paused one stayed at " << WideToUtf8(dlg.RowStatus(ids[2]));
  EXPECT_EQ(L"Paused", dlg.RowStatus(ids[1]));
  EXPECT_EQ(2, dlg.FinishedCount());
  PumpUntil([] { return false; }, 300);
  std::printf("looked at: %s\n", SaveScreen("kavricamera-export-paused-waiting-row").c_str());

  ASSERT_TRUE(ClickOn(dlg.Part(ids[1], L"exportCodecingItemPauseBtn")));
  ASSERT_TRUE(Await([&] { return AllEnded() && !dlg.Row(ids[1]); }));
  EXPECT_EQ(3, dlg.FinishedCount());
  EXPECT_EQ(3u, static_cast<std::size_t>(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator())));
}
