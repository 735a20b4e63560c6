// Export feeding end to end, headless window, generated camera media: twelve stills exported
// through the window (at most eight submitted at once, each exported once, outputs that decode as
// 2:1 panoramas with their GPano packet), and closing while exports run (Yes cancels everything
// and leaves no partial output; No keeps exporting).
#include "mainwindowtestsupport.h"
#include "kavricamera/veltlib/jpegfile.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace apptest;

namespace {

// Decodes every row of a JPEG file; false when the file does not decode whole.
bool loadJpegFile(const char* path, std::vector<std::uint8_t>*, int* w, int* h) {
  int rows = 0;
  const JpegInfo info = decodeJpegRows(
      [](const JpegInfo*, const unsigned char* row, int, void* user, bool) {
        if (row) ++*static_cast<int*>(user);
      },
      &rows, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, path);
  *w = info.outputWidth;
  *h = info.outputHeight;
  return info.ok && rows == info.outputHeight && rows > 0;
}

class ExportFeedingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    synthstill::StillOptions still;
    still.width = 256;
    still.height = 128;
    ASSERT_TRUE(synthstill::WriteSyntheticStill((media / "IMG_00.jpg").string(), still));
    ASSERT_TRUE(OpenMainWindow(dlg));
    static_cast<CEditUI*>(dlg.PaintManager().FindControl(L"editLocalFolder"))->SetMaxChar(0);
    dlg.PaintManager().FindControl(L"editLocalFolder")->SetText(W(out.path()).c_str());
  }
  void TearDown() override {
    if (::IsWindow(dlg.GetHWND())) dlg.Close();
    CUIAutomation::PumpUntilIdle();
  }
  std::vector<std::wstring> Stills(int n) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < n; ++i) {
      const fs::path p = media / ("IMG_" + std::to_string(i < 10 ? 0 : 1) + std::to_string(i % 10) + ".jpg");
      if (!fs::exists(p)) fs::copy_file(media / "IMG_00.jpg", p);
      paths.push_back(W(p));
    }
    return paths;
  }
  void OpenAndExport(const std::vector<std::wstring>& paths) {
    dialogs.dialogs->AnswerOpenFiles(paths);
    dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"btnOpenLocalFile"), DUI_MSGTYPE_CLICK);
    CUIAutomation::PumpUntilIdle();
    dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"), DUI_MSGTYPE_CLICK);
  }
  std::vector<fs::path> OutputFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out.path())) files.push_back(e.path());
    return files;
  }
  int FinishedRows() { return static_cast<CListUI*>(dlg.PaintManager().FindControl(L"ExportCodecFinishList"))->GetCount(); }

  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media, out;
  PageTestDlg dlg;
};

TEST_F(ExportFeedingE2E, TwelveStillsEightSubmittedAtMostAllExportedOnce) {
  OpenAndExport(Stills(12));
  CUIAutomation ui(dlg.PaintManager());
  EXPECT_TRUE(ui.Read(L"CodecingOpt").selected) << "the export page opens on its queue";
  // A second click while the exports run (the list is empty now) queues nothing, releases
  // nothing and leaves the page the user went to.
  ASSERT_TRUE(ui.Click(L"fileCaptionOpt"));
  ASSERT_GT(dlg.m_exportFeeder.PendingCount() + dlg.m_exportFeeder.RunningCount(), 0u) << "still busy";
  const std::size_t known = dlg.m_exportFeeder.PendingCount() + dlg.m_exportFeeder.RunningCount();
  dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"), DUI_MSGTYPE_CLICK);
  EXPECT_LE(dlg.m_exportFeeder.PendingCount() + dlg.m_exportFeeder.RunningCount(), known);
  EXPECT_EQ(12, dlg.m_nQueueRowsCount);
  EXPECT_TRUE(ui.Read(L"fileCaptionOpt").selected);
  EXPECT_FALSE(ui.Read(L"exportCodecCaptionOpt").selected);
  EXPECT_TRUE(dialogs.dialogs->Asked().size() == 1u) << "only the chooser was asked";
  int maxSubmitted = 0;
  ASSERT_TRUE(PumpUntil([&] {
    maxSubmitted = std::max(maxSubmitted, dlg.m_exportFeeder.SubmittedCount());
    return FinishedRows() == 12 && dlg.m_exportFeeder.SubmittedCount() == 0;
  }));
  EXPECT_LE(maxSubmitted, 8);
  EXPECT_GE(maxSubmitted, 1);
  EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
  EXPECT_EQ(0u, dlg.m_exportFeeder.RunningCount());
  // A second click while the list is empty does nothing.
  dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"), DUI_MSGTYPE_CLICK);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
  const auto files = OutputFiles();
  ASSERT_EQ(12u, files.size());
  std::set<std::string> stems;
  for (const auto& f : files) {
    stems.insert(f.filename().string().substr(0, 6));
    EXPECT_EQ(".jpg", f.extension().string()) << f;
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(loadJpegFile(f.string().c_str(), &rgba, &w, &h)) << f;
    EXPECT_EQ(2 * h, w) << f;
    std::string gpano;
    kctest::RunCommand("exiftool -s -s -s -XMP-GPano:ProjectionType '" + f.string() + "'", &gpano);
    EXPECT_NE(std::string::npos, gpano.find("equirectangular")) << f;
  }
  EXPECT_EQ(12u, stems.size()) << "every source once";
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

TEST_F(ExportFeedingE2E, OddNamesAreListedAndExportedUnderTheirOwnBytes) {
  // A space, a newline and bytes that are no UTF-8: the output's name keeps the source's stem.
  const std::string names[] = {"with space.jpg", "new\nline.jpg", "bad\xff\xfe name.jpg"};
  std::vector<std::wstring> paths;
  for (const auto& n : names) {
    fs::copy_file(media / "IMG_00.jpg", media / n);
    paths.push_back(Utf8ToWide((media / n).string()));
  }
  OpenAndExport(paths);
  ASSERT_TRUE(PumpUntil([&] { return FinishedRows() == 3 && dlg.m_exportFeeder.SubmittedCount() == 0; }));
  const auto files = OutputFiles();
  ASSERT_EQ(3u, files.size());
  for (const auto& n : names) {
    const std::string stem = n.substr(0, n.size() - 4) + "_";
    int found = 0;
    for (const auto& f : files) {
      if (f.filename().string().rfind(stem, 0) != 0) continue;
      ++found;
      int w = 0, h = 0;
      std::vector<std::uint8_t> rgba;
      EXPECT_TRUE(loadJpegFile(f.string().c_str(), &rgba, &w, &h)) << f;
      EXPECT_EQ(2 * h, w) << f;
    }
    EXPECT_EQ(1, found) << n;
  }
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

TEST_F(ExportFeedingE2E, CloseWhileExportingNoKeepsGoingYesCancelsAndLeavesNoPartialOutput) {
  synthrec::RecordingOptions rec;
  rec.width = 512;
  rec.height = 256;
  rec.frames = 90;
  ASSERT_TRUE(synthrec::WriteRecording((media / "VID_0001_AA.mp4").string(), rec));
  std::vector<std::wstring> paths{W(media / "VID_0001_AA.mp4")};
  for (const auto& s : Stills(3)) paths.push_back(s);
  OpenAndExport(paths);
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_exportFeeder.SubmittedCount() == 4; }));
  CUIAutomation ui(dlg.PaintManager());
  // No: nothing changes, and the recording's export goes on (its row's percentage grows).
  auto* queue = static_cast<CContainerUI*>(dlg.PaintManager().FindControl(L"ExportCodecingPanel"));
  const int rows = queue->GetCount();
  auto percentOfFirstRow = [&] {
    CControlUI* label = dlg.PaintManager().FindSubControlByName(queue->GetItemAt(0), L"exportCodecingItemCodecingPercent");
    return label ? std::wcstol(label->GetText(), nullptr, 10) : -1;
  };
  const long before = percentOfFirstRow();
  dialogs.dialogs->AnswerMessageBox(IDNO);
  dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"closebtn"), DUI_MSGTYPE_CLICK);
  EXPECT_TRUE(::IsWindow(dlg.GetHWND()));
  EXPECT_EQ(rows, queue->GetCount());
  EXPECT_EQ(4u, dlg.m_exportFeeder.RunningCount());
  ASSERT_TRUE(PumpUntil([&] { return percentOfFirstRow() > before && percentOfFirstRow() < 100; }))
      << "the recording's export went on after No: " << before << " -> " << percentOfFirstRow();
  // A file of the user's that carries the output name of a job still waiting in the pool: the
  // cancelled job made no file, so nothing of that name is deleted.
  const auto running = dlg.m_exportFeeder.RunningSnapshot();
  ASSERT_FALSE(running.empty());
  const fs::path planted = out.path() / WideToUtf8(running.back().fileInfo.exportName);
  ASSERT_EQ(".jpg", planted.extension().string());
  fs::copy_file(media / "IMG_00.jpg", planted);
  // Yes: every job is cancelled and waited for; the window closes.
  dialogs.dialogs->AnswerMessageBox(IDYES);
  dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"closebtn"), DUI_MSGTYPE_CLICK);
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindow(dlg.GetHWND()));
  EXPECT_EQ(0, dlg.m_exportFeeder.SubmittedCount());
  EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
  // No partial output: only finished files remain (a still may have completed before the close),
  // each whole; no temporary file and no video.
  for (const auto& f : OutputFiles()) {
    EXPECT_EQ(".jpg", f.extension().string()) << "left behind: " << f;
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(loadJpegFile(f.string().c_str(), &rgba, &w, &h)) << f;
  }
  EXPECT_EQ(kctest::ReadFileBytes(media / "IMG_00.jpg"), kctest::ReadFileBytes(planted)) << "the user's file is kept";
  const auto asked = dialogs.dialogs->Asked();
  int questions = 0;
  for (const auto& q : asked)
    if (q.text == L"Transcoding in progress, do you really want to quit?") ++questions;
  EXPECT_EQ(2, questions);
}

}  // namespace
