// The export page, headless and without media: queue rows and their tags, refused files,
// progress (coalesced, the closing value never lost), completion into the finished list,
// failures, renamed outputs, pause/resume and delete of rows whose records are not submitted,
// and select all.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "exportpagetestsupport.h"

using namespace DuiLib;
using namespace exportpagetest;

namespace {

// Counts the row updates that progress messages cause, per record.
class CountingDlg : public ExportDlg {
 public:
  void UpdateExportProgress(int recordId, int percent) override {
    ++updates[recordId];
    ExportDlg::UpdateExportProgress(recordId, percent);
  }
  std::map<int, int> updates;
};

class ExportPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dlg_.Open()) << WideToUtf8(dlg_.GetSkinError()); }

  _tagExportCodecingItemInfo Record(const wchar_t* name) { return MakeRecord(L"/nowhere", name, out_.wstr()); }
  // Moves the pending record to the running list, as the start routine does.
  void MarkRunning(int id, int jobIndex) {
    dlg_.m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList& pending, CExportJobFeeder::RecordList& running) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->recordId != id) continue;
        it->jobIndex = jobIndex;
        running.splice(running.end(), pending, it);
        return;
      }
    });
  }
  void Post(UINT message, int id, LPARAM value) { ::PostMessageW(dlg_.GetHWND(), message, id, value); }
  void PostText(UINT message, int id, const std::wstring& text) { PostExportText(dlg_.GetHWND(), message, id, text); }

  SkinScope skins_;
  kctest::TempDir out_;
  CountingDlg dlg_;
};

TEST_F(ExportPageTest, RowsTakeTagsInOrderAndUnexportableFilesAreRefused) {
  const auto ids = dlg_.Queue({Record(L"a.MP4"), Record(L"notes.txt"), Record(L"b.jpeg"), Record(L"c.jpg")}, false);
  EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), ids);
  EXPECT_EQ(3, dlg_.m_pExportCodecingPanel->GetCount());
  EXPECT_EQ(3u, dlg_.m_exportFeeder.PendingCount());
  // A queued row: unchecked, "Queuing", no percentage, output "<stem>_<tick><ext>".
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(1));
  EXPECT_EQ(L"", dlg_.Text(1, L"exportCodecingItemCodecingPercent"));
  EXPECT_FALSE(static_cast<COptionUI*>(dlg_.Part(1, L"exportCodecingItemChkBox"))->IsSelected());
  const std::wstring name = dlg_.Text(1, L"exportCodecingItemImageName");
  EXPECT_EQ(0u, name.find(L"a_"));
  EXPECT_EQ(name.size() - 4, name.rfind(L".MP4"));
  EXPECT_NE(std::wstring::npos, dlg_.Text(2, L"exportCodecingItemImageName").find(L".jpeg"));
  // Deleting a row does not give its tag back.
  dlg_.ClickRowButton(2, L"exportCodecingItemDeleteBtn");
  EXPECT_EQ(2u, dlg_.m_exportFeeder.PendingCount());
  EXPECT_EQ(2, dlg_.m_nQueueRowsCount);
  EXPECT_EQ((std::vector<int>{4}), dlg_.Queue({Record(L"d.mp4")}, false));
}

// Files the exports cannot handle reach no row, and the user is told in one box which they were
// (ten names at most, then how many more); a batch without such a file asks nothing.
TEST_F(ExportPageTest, RefusedFilesAreNamedToTheUser) {
  auto dialogs = std::make_shared<CScriptedDialogs>();
  SetDialogService(dialogs);
  struct Restore {
    ~Restore() { SetDialogService(nullptr); }
  } restore;
  std::vector<std::wstring> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(FormatW(L"shot%02d.png", i));
  const struct {
    const char* name;
    std::vector<std::wstring> files;
    std::vector<std::wstring> named;    // in the box
    std::vector<std::wstring> unnamed;  // not in the box
    const wchar_t* more;                // the closing line, or nullptr
    int rows;                           // rows the batch adds
  } cases[] = {
      {"mixed", {L"a.mp4", L"notes.txt", L"B.JPEG", L"clip.mp4.txt", L"noext"},
       {L"\nnotes.txt", L"\nclip.mp4.txt", L"\nnoext"}, {L"a.mp4", L"B.JPEG"}, nullptr, 2},
      {"twelve refused", twelve, {twelve.begin(), twelve.begin() + 10}, {twelve[10], twelve[11]}, L"\n... and 2 more", 0},
      {"none refused", {L"c.jpg", L"D.Mp4"}, {}, {}, nullptr, 2},
  };
  std::size_t boxes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<_tagExportCodecingItemInfo> batch;
    for (const auto& f : c.files) batch.push_back(Record(f.c_str()));
    const int rowsBefore = dlg_.m_pExportCodecingPanel->GetCount();
    const bool asks = !c.named.empty();
    if (asks) dialogs->AnswerMessageBox(IDOK);
    dlg_.QueueExportBatch(batch);
    EXPECT_EQ(rowsBefore + c.rows, dlg_.m_pExportCodecingPanel->GetCount());
    const auto asked = dialogs->Asked();
    ASSERT_EQ(boxes + (asks ? 1 : 0), asked.size());
    if (!asks) continue;
    const auto& box = asked.back();
    ++boxes;
    EXPECT_EQ(CScriptedDialogs::Question::Message, box.kind);
    EXPECT_EQ(dlg_.GetHWND(), box.owner);
    EXPECT_EQ(0u, box.text.find(L"Only .mp4, .jpg and .jpeg files can be exported.")) << WideToUtf8(box.text);
    for (const auto& n : c.named) EXPECT_NE(std::wstring::npos, box.text.find(n)) << WideToUtf8(n);
    for (const auto& n : c.unnamed) EXPECT_EQ(std::wstring::npos, box.text.find(n)) << WideToUtf8(n);
    if (c.more) {
      EXPECT_EQ(box.text.size() - std::wcslen(c.more), box.text.rfind(c.more)) << WideToUtf8(box.text);
    }
  }
  EXPECT_EQ(0, dialogs->UnexpectedCount());
  dlg_.m_exportFeeder.StopThread();  // the sources do not exist; nothing more is taken
}

TEST_F(ExportPageTest, ProgressShowsWholePercentsAndTheClosingValueCompletesTheRow) {
  const int id = dlg_.Queue({Record(L"VID_0001.mp4")}, false)[0];
  MarkRunning(id, 1);
  const struct {
    LPARAM progress;
    int value;
    const wchar_t* percent;
    const wchar_t* status;
  } steps[] = {
      {99, 0, L"", L"Queuing"},  // under one percent: nothing changes
      {4999, 49, L"49%", L"Transcoding"},
      {9999, 99, L"99%", L"Transcoding"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.progress);
    Post(WM_EXPORT_PROGRESS, id, s.progress);
    CUIAutomation::PumpUntilIdle();
    EXPECT_EQ(s.value, static_cast<CProgressUI*>(dlg_.Part(id, L"exportCodecingItemProgress"))->GetValue());
    EXPECT_EQ(s.percent, dlg_.Text(id, L"exportCodecingItemCodecingPercent"));
    EXPECT_EQ(s.status, dlg_.RowStatus(id));
  }
  // A burst ending in the closing value: the row completes (nothing of the burst is shown after
  // it) and the record moves to the finished list.
  for (LPARAM v = 1000; v < 10000; v += 500) Post(WM_EXPORT_PROGRESS, id, v);
  Post(WM_EXPORT_PROGRESS, id, 10000);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(nullptr, dlg_.Row(id));
  EXPECT_EQ(0, dlg_.m_nQueueRowsCount);
  EXPECT_EQ(0u, dlg_.m_exportFeeder.RunningCount());
  ASSERT_EQ(1, dlg_.FinishedCount());
  CControlUI* finished = dlg_.m_pExportCodecFinishList->GetItemAt(0);
  EXPECT_EQ(L"VID_0001.mp4", std::wstring(dlg_.PaintManager().FindSubControlByName(finished, L"filename")->GetText()));
  Post(WM_EXPORT_PROGRESS, id, 10000);  // a second closing value finds no row
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(1, dlg_.FinishedCount());
}

TEST_F(ExportPageTest, ProgressIsShownOncePerBurst) {
  const auto ids = dlg_.Queue({Record(L"a.mp4"), Record(L"b.mp4")}, false);
  MarkRunning(ids[0], 1);
  MarkRunning(ids[1], 2);
  // Many values for two rows: each row ends with its last value, shown by one flush.
  for (LPARAM v = 100; v <= 9000; v += 100) {
    Post(WM_EXPORT_PROGRESS, ids[0], v);
    Post(WM_EXPORT_PROGRESS, ids[1], v / 2);
  }
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(L"90%", dlg_.Text(ids[0], L"exportCodecingItemCodecingPercent"));
  EXPECT_EQ(L"45%", dlg_.Text(ids[1], L"exportCodecingItemCodecingPercent"));
  // 90 messages per row, all waiting when the first was handled: one redraw per row.
  EXPECT_EQ((std::map<int, int>{{ids[0], 1}, {ids[1], 1}}), dlg_.updates);
  // The next burst is shown once more; its closing value completes the row at once.
  dlg_.updates.clear();
  for (LPARAM v = 9100; v < 10000; v += 100) Post(WM_EXPORT_PROGRESS, ids[0], v);
  Post(WM_EXPORT_PROGRESS, ids[0], 10000);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(nullptr, dlg_.Row(ids[0]));
  EXPECT_EQ(1, dlg_.FinishedCount());
  EXPECT_EQ((std::map<int, int>{{ids[0], 1}}), dlg_.updates);
}

TEST_F(ExportPageTest, AFailureMarksTheRowAndNeverReachesTheFinishedList) {
  const auto ids = dlg_.Queue({Record(L"cut.mp4"), Record(L"good.jpg")}, false);
  MarkRunning(ids[0], 1);
  MarkRunning(ids[1], 2);
  Post(WM_EXPORT_PROGRESS, ids[0], 3000);
  PostText(WM_EXPORT_JOB_FAILED, ids[0], L"the recording could not be transcoded");
  PostText(WM_EXPORT_OUTPUT_NAME, ids[1], L"good_5_2.jpg");
  Post(WM_EXPORT_PROGRESS, ids[1], 10000);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(L"Transcode Failed", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(L"the recording could not be transcoded",
            std::wstring(dlg_.Part(ids[0], L"exportCodecingItemCodecingStatus")->GetToolTip()));
  EXPECT_EQ(L"ExportCodecPage\\refresh-initial.png", dlg_.PauseImage(ids[0]));
  EXPECT_EQ(0u, dlg_.m_exportFeeder.RunningCount());
  // Only the good one finished, under the name it was placed with.
  ASSERT_EQ(1, dlg_.FinishedCount());
  CControlUI* finished = dlg_.m_pExportCodecFinishList->GetItemAt(0);
  EXPECT_NE(std::wstring::npos, std::wstring(dlg_.PaintManager().FindSubControlByName(finished, L"filename")->GetToolTip())
                                    .find(L"good_5_2.jpg"));
  // A late progress value does not bring a failed row back to "Transcoding".
  const std::wstring percentBefore = dlg_.Text(ids[0], L"exportCodecingItemCodecingPercent");
  Post(WM_EXPORT_PROGRESS, ids[0], 6100);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(L"Transcode Failed", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(percentBefore, dlg_.Text(ids[0], L"exportCodecingItemCodecingPercent"));
  EXPECT_EQ(L"ExportCodecPage\\refresh-initial.png", dlg_.PauseImage(ids[0]));
  // Its button retries: the same file to the same folder as a new export on the same row, under
  // a new id and output name, waiting again; what the failed job still sends changes nothing.
  // No job runs in this test: with the feeder stopped the retried record stays waiting (the queue's
  // X test runs a retried export to its end).
  const std::wstring failedName = dlg_.Text(ids[0], L"exportCodecingItemImageName");
  dlg_.m_exportFeeder.StopThread();
  dlg_.ClickRowButton(ids[0], L"exportCodecingItemPauseBtn");
  EXPECT_EQ(nullptr, dlg_.Row(ids[0]));
  const int retried = static_cast<int>(std::wcstol(dlg_.m_pExportCodecingPanel->GetItemAt(0)->GetUserData().c_str(), nullptr, 10));
  EXPECT_GT(retried, ids[1]);
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(retried));
  EXPECT_EQ(L"", dlg_.Text(retried, L"exportCodecingItemCodecingPercent"));
  EXPECT_EQ(L"ExportCodecPage\\pause-initial.png", dlg_.PauseImage(retried));
  const auto pending = dlg_.m_exportFeeder.PendingSnapshot();
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(retried, pending.front().recordId);
  EXPECT_EQ(L"cut.mp4", pending.front().fileInfo.fileName);
  EXPECT_EQ(0, pending.front().jobIndex);
  EXPECT_NE(failedName, pending.front().fileInfo.exportName);
  EXPECT_EQ(pending.front().fileInfo.exportName, dlg_.Text(retried, L"exportCodecingItemImageName"));
  Post(WM_EXPORT_PROGRESS, ids[0], 10000);
  PostText(WM_EXPORT_JOB_FAILED, ids[0], L"the recording could not be transcoded");
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(retried));
  EXPECT_EQ(1, dlg_.FinishedCount());
  // A row that has not failed does not retry: its button pauses.
  dlg_.ClickRowButton(retried, L"exportCodecingItemPauseBtn");
  EXPECT_EQ(L"Paused", dlg_.RowStatus(retried));
  // Its delete removes the row and the record.
  dlg_.ClickRowButton(retried, L"exportCodecingItemDeleteBtn");
  EXPECT_EQ(nullptr, dlg_.Row(retried));
  EXPECT_EQ(0u, dlg_.m_exportFeeder.PendingCount());
}

TEST_F(ExportPageTest, PauseAndDeleteOfRowsNotYetSubmitted) {
  const auto ids = dlg_.Queue({Record(L"a.mp4"), Record(L"b.mp4")}, false);
  auto pendingState = [&](int id) {
    int state = -100;
    for (const auto& r : dlg_.m_exportFeeder.PendingSnapshot())
      if (r.recordId == id) state = r.state;
    return state;
  };
  dlg_.ClickRowButton(ids[0], L"exportCodecingItemPauseBtn");
  EXPECT_EQ(L"Paused", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(L"ExportCodecPage\\done-initial-done.png", dlg_.PauseImage(ids[0]));
  EXPECT_EQ(ExportItemStatePaused, pendingState(ids[0]));  // it waits, passed over by the feeder
  dlg_.ClickRowButton(ids[0], L"exportCodecingItemPauseBtn");
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(L"ExportCodecPage\\pause-initial.png", dlg_.PauseImage(ids[0]));
  EXPECT_EQ(ExportItemStateQueuing, pendingState(ids[0]));
  dlg_.ClickRowButton(ids[1], L"exportCodecingItemDeleteBtn");
  EXPECT_EQ(nullptr, dlg_.Row(ids[1]));
  EXPECT_EQ(1u, dlg_.m_exportFeeder.PendingCount());
  EXPECT_EQ(-100, pendingState(ids[1]));
}

TEST_F(ExportPageTest, SelectAllPauseAndDeleteTheCheckedRows) {
  const auto ids = dlg_.Queue({Record(L"a.mp4"), Record(L"b.mp4"), Record(L"c.mp4")}, false);
  TNotifyUI msg;
  msg.pSender = dlg_.m_pExportCodecingAllSelected;
  // The option reads unchecked as its click is handled: every row becomes checked.
  dlg_.SelectAllExportItems(msg);
  EXPECT_EQ(3, dlg_.m_nCheckedRowsCount);
  for (int id : ids) EXPECT_TRUE(static_cast<COptionUI*>(dlg_.Part(id, L"exportCodecingItemChkBox"))->IsSelected());
  static_cast<COptionUI*>(dlg_.Part(ids[1], L"exportCodecingItemChkBox"))->Selected(false, false);
  dlg_.m_nCheckedRowsCount = 2;
  dlg_.PauseSelectedExportItems(msg);
  EXPECT_EQ(L"Paused", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(ids[1]));
  EXPECT_EQ(L"Paused", dlg_.RowStatus(ids[2]));
  dlg_.DeleteSelectedExportItems(msg);
  EXPECT_EQ(nullptr, dlg_.Row(ids[0]));
  EXPECT_NE(nullptr, dlg_.Row(ids[1]));
  EXPECT_EQ(nullptr, dlg_.Row(ids[2]));
  EXPECT_EQ(1, dlg_.m_nQueueRowsCount);
  EXPECT_EQ(0, dlg_.m_nCheckedRowsCount);
  EXPECT_EQ(1u, dlg_.m_exportFeeder.PendingCount());
  // Checked now, the option unchecks every row.
  dlg_.m_pExportCodecingAllSelected->Selected(true, false);
  dlg_.SelectAllExportItems(msg);
  EXPECT_EQ(0, dlg_.m_nCheckedRowsCount);
  EXPECT_FALSE(static_cast<COptionUI*>(dlg_.Part(ids[1], L"exportCodecingItemChkBox"))->IsSelected());
}

// Rows of the camera page's records (type codes "0" and "1" for a type name) and of the local
// list's (type names) show the same icons, and the finished list a type name for both.
TEST_F(ExportPageTest, RowsShowTheFilesTypeWhateverPageQueuedThem) {
  const struct {
    const wchar_t* name;
    const wchar_t* typeText;
    const wchar_t* icon;
    const wchar_t* typeShown;
  } cases[] = {
      {L"VID_AA0001.mp4", L"1", L"FilePage\\VideoType.png", L"MP4 File"},
      {L"IMG_0002.jpg", L"0", L"FilePage\\ImgType.png", L"JPEG File"},
      {L"IMG_0003.JPEG", L"0", L"FilePage\\ImgType.png", L"JPEG File"},
      {L"VID_0004.MP4", L"MP4 File", L"FilePage\\VideoType.png", L"MP4 File"},
      {L"IMG_0005.jpg", L"JPEG File", L"FilePage\\ImgType.png", L"JPEG File"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    auto record = Record(c.name);
    record.fileInfo.typeText = c.typeText;
    const int id = dlg_.Queue({record}, false)[0];
    const std::wstring icon = dlg_.Part(id, L"exportCodecingItemImageThumbnail")->GetBkImage();
    EXPECT_NE(std::wstring::npos, icon.find(c.icon)) << WideToUtf8(icon);
    MarkRunning(id, id);
    Post(WM_EXPORT_PROGRESS, id, 10000);
    CUIAutomation::PumpUntilIdle();
    ASSERT_EQ(nullptr, dlg_.Row(id));
    CControlUI* finished = dlg_.m_pExportCodecFinishList->GetItemAt(dlg_.FinishedCount() - 1);
    ASSERT_NE(nullptr, finished);
    EXPECT_EQ(c.typeShown, std::wstring(dlg_.PaintManager().FindSubControlByName(finished, L"fileType")->GetText()));
    const std::wstring finishedIcon = dlg_.PaintManager().FindSubControlByName(finished, L"filename")->GetBkImage();
    EXPECT_NE(std::wstring::npos, finishedIcon.find(c.icon)) << WideToUtf8(finishedIcon);
  }
}

TEST_F(ExportPageTest, TextWidthOfNothingIsZero) {
  EXPECT_EQ(0, dlg_.MeasureTextWidth(nullptr, 0));
  EXPECT_EQ(0, dlg_.MeasureTextWidth(L"", 0));
  EXPECT_GT(dlg_.MeasureTextWidth(L"Transcoding", 0), 0);
}

}  // namespace
