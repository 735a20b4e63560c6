// Export feeding, headless: the output folder checks with their messages (nothing queued, the
// list kept), the folder's case kept, files exported before skipped and named, files the exports
// cannot handle refused and named, and a second click with an empty list doing nothing.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "mainwindowtestsupport.h"

using namespace apptest;

namespace {

CListUI* LocalList(PageTestDlg& dlg) { return static_cast<CListUI*>(dlg.PaintManager().FindControl(L"LocalFileList")); }

class ExportFeedingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenMainWindow(dlg));
    ui = std::make_unique<CUIAutomation>(dlg.PaintManager());
  }
  void TearDown() override {
    // Jobs of made-up sources fail at once; nothing must be left running.
    dlg.m_exportFeeder.StopThread();
    dlg.Close();
    CUIAutomation::PumpUntilIdle();
  }
  // Opens the files through the chooser.
  void Open(const std::vector<fs::path>& files) {
    std::vector<std::wstring> paths;
    for (const auto& f : files) paths.push_back(W(f));
    dialogs.dialogs->AnswerOpenFiles(paths);
    // Sent straight to the window: the export page may be showing.
    dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"btnOpenLocalFile"), DUI_MSGTYPE_CLICK);
    CUIAutomation::PumpUntilIdle();
  }
  void SetTarget(const std::wstring& text) {
    static_cast<CEditUI*>(dlg.PaintManager().FindControl(L"editLocalFolder"))->SetMaxChar(0);
    dlg.PaintManager().FindControl(L"editLocalFolder")->SetText(text.c_str());
  }
  // The message boxes asked so far (the chooser's questions left out).
  std::vector<CScriptedDialogs::Question> Boxes() const {
    std::vector<CScriptedDialogs::Question> boxes;
    for (const auto& q : dialogs.dialogs->Asked())
      if (q.kind == CScriptedDialogs::Question::Message) boxes.push_back(q);
    return boxes;
  }
  void ClickExport() {
    ASSERT_TRUE(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"));
    dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"), DUI_MSGTYPE_CLICK);
  }

  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media, out;
  PageTestDlg dlg;
  std::unique_ptr<CUIAutomation> ui;
};

TEST_F(ExportFeedingTest, AnOutputFolderThatCannotTakeExportsQueuesNothing) {
  WriteFile(media / "a.jpg");
  WriteFile(out / "file.txt");
  fs::create_directories(out / "read-only");
  ASSERT_EQ(0, ::chmod((out / "read-only").c_str(), 0555));
  Open({media / "a.jpg"});
  const struct {
    std::wstring target;
    const wchar_t* message;
  } cases[] = {
      {L"", L"please select directory to export"},
      {W(out / "missing"), L"directory not exist"},
      {W(out / "file.txt"), L"directory not exist"},
      {L"/proc", L"Access deny, please select another directory"},
      {L"/", L"Access deny, please select another directory"},
      {W(out / "read-only"), L"Access deny, please select another directory"},
      {L"/proc/self", L"Access deny, please select another directory"},
  };
  kctest::FilePermissionsEnforced enforced;  // the read-only folder is read-only to root too
  ASSERT_TRUE(enforced.ok());
  for (const auto& c : cases) {
    SetTarget(c.target);
    dialogs.dialogs->AnswerMessageBox(IDOK);
    ClickExport();
    const auto asked = Boxes();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(c.message, asked.back().text) << WideToUtf8(c.target);
    EXPECT_EQ(1u, dlg.LocalFileRecords().size()) << "the list is kept";
    EXPECT_EQ(1, LocalList(dlg)->GetCount());
    EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
    EXPECT_EQ(0u, dlg.m_exportFeeder.RunningCount());
    EXPECT_TRUE(dlg.m_exportKeys.empty());
  }
  EXPECT_TRUE(fs::is_empty(out / "read-only")) << "the writability probe leaves nothing";
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

TEST_F(ExportFeedingTest, RecordsKeepTheFolderCaseAndFilesAreQueuedOncePerRun) {
  const fs::path mixed = out / "Exports MixedCase";
  fs::create_directories(mixed);
  for (const char* n : {"one.jpg", "two.JPG", "notes.png"}) WriteFile(media / n, "not a real image");
  Open({media / "one.jpg", media / "two.JPG", media / "notes.png"});
  dlg.m_exportFeeder.StopThread();  // keeps the records where they are for this test
  SetTarget(W(mixed));
  dialogs.dialogs->AnswerMessageBox(IDOK);  // the refused .png
  ClickExport();
  EXPECT_EQ(0, LocalList(dlg)->GetCount()) << "the list is emptied";
  EXPECT_TRUE(dlg.LocalFileRecords().empty());
  const auto pending = dlg.m_exportFeeder.PendingSnapshot();
  ASSERT_EQ(2u, pending.size());
  int index = 0;
  for (const auto& r : pending) {
    EXPECT_EQ(W(mixed) + L"/", r.outputFolder);
    EXPECT_EQ(1, r.fileInfo.unselected);
    EXPECT_EQ(index == 0 ? ExportItemStateTranscoding : ExportItemStateQueuing, r.state);
    EXPECT_FALSE(r.fileInfo.exportName.empty());
    ++index;
  }
  EXPECT_EQ(2, dlg.m_nQueueRowsCount);
  auto asked = Boxes();
  ASSERT_EQ(1u, asked.size());
  EXPECT_NE(std::wstring::npos, asked[0].text.find(L"notes.png")) << "the refused file is named";
  EXPECT_TRUE(ui->Read(L"CodecingOpt").selected);

  // The same files again: nothing is queued, and the user is told which were skipped.
  dialogs.dialogs->AnswerMessageBox(IDOK);
  Open({media / "one.jpg"});  // already opened in this run: not listed again, and the user is told
  EXPECT_EQ(0, LocalList(dlg)->GetCount());
  asked = Boxes();
  ASSERT_EQ(2u, asked.size());
  EXPECT_NE(std::wstring::npos, asked[1].text.find(L"\none.jpg"));
  WriteFile(media / "one.jpg", "now longer than before");  // changed: listed again
  dialogs.dialogs->AnswerMessageBox(IDOK);
  Open({media / "one.jpg", media / "notes.png"});
  ASSERT_EQ(1, LocalList(dlg)->GetCount());  // notes.png was opened before
  asked = Boxes();
  ASSERT_EQ(3u, asked.size());
  EXPECT_NE(std::wstring::npos, asked[2].text.find(L"\nnotes.png"));
  EXPECT_EQ(std::wstring::npos, asked[2].text.find(L"one.jpg"));
  dialogs.dialogs->AnswerMessageBox(IDOK);
  ClickExport();
  EXPECT_EQ(2u, dlg.m_exportFeeder.PendingCount()) << "a file is exported once per run";
  asked = Boxes();
  ASSERT_EQ(4u, asked.size());
  EXPECT_NE(std::wstring::npos, asked[3].text.find(L"one.jpg"));
  EXPECT_NE(std::wstring::npos, asked[3].text.find(L"not queued again"));
  EXPECT_EQ(0, LocalList(dlg)->GetCount());

  // A click with an empty list queues nothing and asks nothing.
  ClickExport();
  EXPECT_EQ(4u, Boxes().size());
  EXPECT_EQ(2u, dlg.m_exportFeeder.PendingCount());
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

TEST_F(ExportFeedingTest, SkippedFilesAreNamedTenAtMost) {
  dlg.m_exportFeeder.StopThread();  // nothing runs: the records only wait
  SetTarget(out.wstr());
  const struct {
    int files;
    int namesShown;
    const wchar_t* more;
  } cases[] = {{1, 1, nullptr}, {10, 10, nullptr}, {13, 10, L"... and 3 more"}};
  int round = 0;
  for (const auto& c : cases) {
    std::vector<fs::path> files;
    for (int i = 0; i < c.files; ++i) files.push_back(media / ("r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg"));
    for (const auto& f : files) WriteFile(f, "first");
    Open(files);
    ClickExport();  // queued
    for (const auto& f : files) WriteFile(f, "changed, so listed again");
    Open(files);
    ASSERT_EQ(c.files, LocalList(dlg)->GetCount());
    dialogs.dialogs->AnswerMessageBox(IDOK);
    ClickExport();  // all skipped
    EXPECT_EQ(0, LocalList(dlg)->GetCount());
    const auto asked = Boxes();
    ASSERT_FALSE(asked.empty());
    const std::wstring& text = asked.back().text;
    std::set<std::wstring> lines;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = std::min(text.find(L'\n', start), text.size());
      lines.insert(text.substr(start, end - start));
    }
    int named = 0;
    for (const auto& f : files) named += static_cast<int>(lines.count(W(f.filename())));
    EXPECT_EQ(c.namesShown, named) << c.files << " files";
    if (c.more) {
      EXPECT_TRUE(lines.count(c.more)) << WideToUtf8(text);
    } else {
      EXPECT_EQ(std::wstring::npos, text.find(L"more")) << WideToUtf8(text);
    }
    ++round;
  }
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

// Records of files that do not exist: their jobs fail as soon as they run.
std::vector<_tagExportCodecingItemInfo> MissingSources(const kctest::TempDir& out, int count) {
  std::vector<_tagExportCodecingItemInfo> batch(count);
  for (int i = 0; i < count; ++i) {
    batch[i].fileInfo.folder = out.wstr() + L"/missing/";
    batch[i].fileInfo.fileName = FormatW(L"IMG_%02d.jpg", i);
    batch[i].fileInfo.unselected = 1;
    batch[i].outputFolder = out.wstr() + L"/";
    batch[i].state = ExportItemStateQueuing;
  }
  return batch;
}

CControlUI* RowPart(PageTestDlg& dlg, int recordId, const wchar_t* name) {
  int position = -1;
  if (!dlg.FindExportRowByJobIndex(position, recordId)) return nullptr;
  auto* panel = static_cast<CContainerUI*>(dlg.PaintManager().FindControl(L"ExportCodecingPanel"));
  return dlg.PaintManager().FindSubControlByName(panel->GetItemAt(position), name);
}

void ClickRowButton(PageTestDlg& dlg, int recordId, const wchar_t* name) {
  TNotifyUI msg;
  msg.sType = L"click";
  msg.pSender = RowPart(dlg, recordId, name);
  ASSERT_TRUE(msg.pSender);
  dlg.HandleExportItemButton(msg);
}

// The window's own start routine on its own pool, whose worker is held back (no thread allowed)
// until the end: eight jobs are submitted and wait, four records stay pending (eight slots).
// Deleting seven waiting rows cancels their jobs, whose slots go to the four; once the worker may
// run, every job left runs (and fails: no source).
TEST_F(ExportFeedingTest, TheStartRoutineSubmitsEightAndCancelledJobsGiveTheirSlotsBack) {
  ASSERT_TRUE(dlg.m_pExportPool->SetThreadsCount(0, 0));
  auto batch = MissingSources(out, 12);
  dlg.QueueExportBatch(batch);
  std::vector<int> ids;
  for (const auto& r : dlg.m_exportFeeder.PendingSnapshot()) ids.push_back(r.recordId);
  for (const auto& r : dlg.m_exportFeeder.RunningSnapshot()) ids.push_back(r.recordId);
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(12u, ids.size());
  auto submitted = [&] {
    int withJob = 0;
    for (const auto& r : dlg.m_exportFeeder.RunningSnapshot()) withJob += r.jobIndex > 0 ? 1 : 0;
    return withJob;
  };
  ASSERT_TRUE(PumpUntil([&] { return submitted() == 8; }));
  EXPECT_EQ(4u, dlg.m_exportFeeder.PendingCount());
  EXPECT_EQ(8, dlg.m_exportFeeder.SubmittedCount());
  for (int i = 1; i < 8; ++i) ClickRowButton(dlg, ids[i], L"exportCodecingItemDeleteBtn");
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_exportFeeder.PendingCount() == 0 && submitted() == 5; }))
      << "the remaining four took the freed slots";
  EXPECT_EQ(5, dlg.m_exportFeeder.SubmittedCount());
  ASSERT_TRUE(dlg.m_pExportPool->SetThreadsCount(0, 1));  // the worker may run
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_exportFeeder.WaitSubmittedJobsEnded(0) && dlg.m_exportFeeder.RunningCount() == 0; }));
  auto* panel = static_cast<CContainerUI*>(dlg.PaintManager().FindControl(L"ExportCodecingPanel"));
  EXPECT_EQ(5, panel->GetCount());
  for (int id : {ids[0], ids[8], ids[9], ids[10], ids[11]})
    EXPECT_EQ(L"Transcode Failed", std::wstring(RowPart(dlg, id, L"exportCodecingItemCodecingStatus")->GetText())) << id;
  EXPECT_EQ(L"已选中0项  |  总共5项", std::wstring(ui->Read(L"ExportCodecStatusbarinfo").text));
}

// A pool that refuses the job: the start routine fails the row with the reason, the record
// leaves the running list and its slot is free again.
TEST_F(ExportFeedingTest, TheStartRoutineFailsTheRowOfAJobThePoolRefuses) {
  dlg.m_pExportPool->Stop();
  auto batch = MissingSources(out, 2);
  dlg.QueueExportBatch(batch);
  std::vector<int> ids;
  for (const auto& r : dlg.m_exportFeeder.PendingSnapshot()) ids.push_back(r.recordId);
  ASSERT_TRUE(PumpUntil([&] {
    for (int id : ids) {
      CControlUI* status = RowPart(dlg, id, L"exportCodecingItemCodecingStatus");
      if (!status || std::wstring(status->GetText()) != L"Transcode Failed") return false;
    }
    return !ids.empty();
  }));
  for (int id : ids)
    EXPECT_EQ(L"the export queue did not take the job",
              std::wstring(RowPart(dlg, id, L"exportCodecingItemCodecingStatus")->GetToolTip()));
  EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
  EXPECT_EQ(0u, dlg.m_exportFeeder.RunningCount());
  EXPECT_EQ(0, dlg.m_exportFeeder.SubmittedCount());
}

// The queue's status line counts its rows and the rows ticked at every change; when the rows
// that "Select all" ticked are gone (finished), it is unticked and the line reads 0 of 0.
TEST_F(ExportFeedingTest, QueueStatusLineFollowsTheRowsAndSelectAllIsUntickedWhenTheyAreGone) {
  dlg.m_exportFeeder.StopThread();  // the records only wait; the test completes them
  auto batch = MissingSources(out, 3);
  dlg.QueueExportBatch(batch);
  std::vector<int> ids;
  for (const auto& r : dlg.m_exportFeeder.PendingSnapshot()) ids.push_back(r.recordId);
  ASSERT_EQ(3u, ids.size());
  auto status = [&] {
    CUIAutomation::PumpUntilIdle();
    return std::wstring(ui->Read(L"ExportCodecStatusbarinfo").text);
  };
  EXPECT_EQ(L"已选中0项  |  总共3项", status());
  ASSERT_TRUE(ui->Click(RowPart(dlg, ids[1], L"exportCodecingItemChkBox")));
  EXPECT_EQ(L"已选中1项  |  总共3项", status());
  ASSERT_TRUE(ui->Click(L"ExportCodecingAllSelected"));
  EXPECT_EQ(L"已选中3项  |  总共3项", status());
  ASSERT_TRUE(ui->Click(RowPart(dlg, ids[1], L"exportCodecingItemChkBox")));
  EXPECT_EQ(L"已选中2项  |  总共3项", status());
  EXPECT_TRUE(ui->Read(L"ExportCodecingAllSelected").selected);
  // The records are submitted and complete, one after the other.
  dlg.m_exportFeeder.WithLists([](CExportJobFeeder::RecordList& pending, CExportJobFeeder::RecordList& running) {
    running.splice(running.end(), pending);
  });
  const std::wstring expected[] = {L"已选中1项  |  总共2项", L"已选中1项  |  总共1项", L"已选中0项  |  总共0项"};
  for (int i = 0; i < 3; ++i) {
    ::PostMessageW(dlg.GetHWND(), WM_EXPORT_PROGRESS, ids[i], 10000);
    EXPECT_EQ(expected[i], status()) << i;
  }
  EXPECT_FALSE(ui->Read(L"ExportCodecingAllSelected").selected) << "the rows it ticked are gone";
  ASSERT_TRUE(ui->Click(L"CodecedOpt"));
  EXPECT_EQ(L"总共3项", std::wstring(ui->Read(L"ExportCodecFinishStatusbarinfo").text));
}

}  // namespace
