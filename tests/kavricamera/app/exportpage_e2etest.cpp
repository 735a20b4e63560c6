// The export page with real exports: generated camera media queued on the headless main window
// run through the feeder, the pool and the export job; rows, finished list and files checked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "exportpagetestsupport.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/trace.h"
#include "exportmedia.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace DuiLib;
using namespace exportpagetest;
namespace fs = std::filesystem;

namespace {

constexpr auto kGuard = std::chrono::seconds(240);

// Collects the trace lines while alive.
class TraceCapture {
 public:
  TraceCapture()
      : previous_(platform::SetTraceSink([this](const std::string& line) {
          std::lock_guard<std::mutex> lock(m_);
          lines_.push_back(line);
        })) {}
  ~TraceCapture() { platform::SetTraceSink(previous_); }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  platform::TraceSink previous_;
};

// A small tmpfs mounted on a folder; unmounted (lazily, even while a file in it is open) when it
// goes out of scope, whatever the test did meanwhile.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const char* size, bool readOnly = false) : at_(at) {
    fs::create_directories(at_);
    const std::string options = std::string("size=") + size + ",mode=0755";
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (readOnly ? MS_RDONLY : 0);
    if (::mount("kctest-tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Fills the file system up to `leave` bytes (a page or so) with a file of its own.
  bool FillLeaving(std::size_t leave) {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    off_t written = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      written += n;
    }
    const bool ok = written > static_cast<off_t>(leave) && ::ftruncate(fd, written - static_cast<off_t>(leave)) == 0;
    ::close(fd);
    return ok;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// Counts the jobs that run at once.
class CountingDlg : public ExportDlg {
 public:
  void OnJobBegin(LONG index, CExportJobBase* job) override {
    const int now = ++running_;
    int seen = maxRunning_.load();
    while (now > seen && !maxRunning_.compare_exchange_weak(seen, now)) {
    }
    ExportDlg::OnJobBegin(index, job);
  }
  void OnJobEnd(LONG index, CExportJobBase* job, _tagExportCodecingItemInfo info) override {
    --running_;
    ExportDlg::OnJobEnd(index, job, info);
  }
  std::atomic<int> running_{0};
  std::atomic<int> maxRunning_{0};
};

class ExportPageE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<kctest::TempDir>();
    ASSERT_NO_FATAL_FAILURE(kctest::WriteExportMedia(media_->path(), 12, 150));
    for (int i = 0; i < 20; ++i)
      fs::copy_file(media_->path() / "cam.jpg", media_->path() / ("s" + std::to_string(100 + i) + ".jpg"));
    auto bytes = kctest::ReadFileBytes(media_->path() / "cam.mp4");
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(kctest::WriteFileBytes(media_->path() / "cut.mp4", bytes));
    ASSERT_TRUE(kctest::WriteFileBytes(media_->path() / "broken.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'g'}));
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override { ASSERT_TRUE(dlg_.Open()) << WideToUtf8(dlg_.GetSkinError()); }

  _tagExportCodecingItemInfo Record(const std::string& name) {
    return MakeRecord(Utf8ToWide(media_->str()), Utf8ToWide(name), out_.wstr());
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
      CUIAutomation::PumpUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      WaitMessageTimeout(20);
    }
  }
  bool AllEnded() {
    return dlg_.m_exportFeeder.PendingCount() == 0 && dlg_.m_exportFeeder.RunningCount() == 0 &&
           dlg_.m_exportFeeder.SubmittedCount() == 0;
  }
  std::set<std::string> OutputFiles() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_.path())) names.insert(e.path().filename().string());
    return names;
  }
  std::string FinishedName(int position) {
    CControlUI* row = dlg_.m_pExportCodecFinishList->GetItemAt(position);
    return row ? WideToUtf8(dlg_.PaintManager().FindSubControlByName(row, L"filename")->GetText()) : "";
  }
  // Decoded pictures of the video (the spherical side data follows the count on its line).
  static int Frames(const fs::path& video) {
    return std::atoi(Probe("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + video.string() + "'").c_str());
  }
  static std::string Probe(const std::string& args) {
    std::string out;
    kctest::RunCommand(args, &out);
    return out;
  }

  static std::unique_ptr<kctest::TempDir> media_;
  SkinScope skins_;
  kctest::TempDir out_;
  CountingDlg dlg_;
};

std::unique_ptr<kctest::TempDir> ExportPageE2eTest::media_;

// A still and a recording: "Queuing", then "Transcoding" with a percentage (the video), then the
// rows leave the queue for the finished list with their stitched outputs on disk.
TEST_F(ExportPageE2eTest, AStillAndARecordingFinishWithTheirMetadata) {
  const auto ids = dlg_.Queue({Record("cam.jpg"), Record("long.mp4")}, false);
  const std::wstring stillName = dlg_.Text(ids[0], L"exportCodecingItemImageName");
  const std::wstring videoName = dlg_.Text(ids[1], L"exportCodecingItemImageName");
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(ids[0]));
  EXPECT_EQ(L"Queuing", dlg_.RowStatus(ids[1]));
  dlg_.m_exportFeeder.StartThread();
  std::set<std::wstring> videoStates, videoPercents;
  ASSERT_TRUE(PumpUntil([&] {
    if (dlg_.Row(ids[1])) {
      videoStates.insert(dlg_.RowStatus(ids[1]));
      videoPercents.insert(dlg_.Text(ids[1], L"exportCodecingItemCodecingPercent"));
    }
    return AllEnded() && !dlg_.Row(ids[0]) && !dlg_.Row(ids[1]);
  }));
  EXPECT_TRUE(videoStates.count(L"Transcoding")) << "the video row never showed its progress";
  EXPECT_GE(videoPercents.size(), 3u);
  ASSERT_EQ(2, dlg_.FinishedCount());
  EXPECT_EQ("cam.jpg", FinishedName(0));
  EXPECT_EQ("long.mp4", FinishedName(1));
  EXPECT_EQ((std::set<std::string>{WideToUtf8(stillName), WideToUtf8(videoName)}), OutputFiles());
  const fs::path still = out_ / WideToUtf8(stillName);
  const fs::path video = out_ / WideToUtf8(videoName);
  EXPECT_EQ("equirectangular\n", Probe("exiftool -s -s -s -XMP-GPano:ProjectionType '" + still.string() + "'"));
  EXPECT_EQ("equirectangular\n", Probe("exiftool -s -s -s -XMP-GSpherical:ProjectionType '" + video.string() + "'"));
  EXPECT_EQ(150, Frames(video));
}

// Pausing a running video row stops its pictures: the partial output and the row stand still;
// resumed, it finishes with every frame.
TEST_F(ExportPageE2eTest, APausedRowStandsStillAndResumes) {
  std::mutex m;
  std::set<std::string> traced;
  auto previous = platform::SetTraceSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    traced.insert(line);
  });
  const int id = dlg_.Queue({Record("long.mp4")}, true)[0];
  const std::wstring name = dlg_.Text(id, L"exportCodecingItemImageName");
  ASSERT_TRUE(PumpUntil([&] { return dlg_.RowStatus(id) == L"Transcoding"; }));
  dlg_.ClickRowButton(id, L"exportCodecingItemPauseBtn");
  EXPECT_EQ(L"Paused", dlg_.RowStatus(id));
  EXPECT_EQ(L"ExportCodecPage\\done-initial-done.png", dlg_.PauseImage(id));
  const std::string paused = "CMp4Encoder: job " + std::to_string(id) + " paused\n";
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return traced.count(paused) > 0;
  }));
  CUIAutomation::PumpUntilIdle();
  fs::path partial;
  for (const auto& e : fs::directory_iterator(out_.path()))
    if (e.path().filename().string().rfind(".kc-mp4-", 0) == 0) partial = e.path();
  ASSERT_FALSE(partial.empty());
  const auto size = fs::file_size(partial);
  const std::wstring percent = dlg_.Text(id, L"exportCodecingItemCodecingPercent");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {  // a negative check: watch for a while
    CUIAutomation::PumpUntilIdle();
    WaitMessageTimeout(20);
  }
  EXPECT_EQ(size, fs::file_size(partial));
  EXPECT_EQ(percent, dlg_.Text(id, L"exportCodecingItemCodecingPercent"));
  EXPECT_EQ(L"Paused", dlg_.RowStatus(id));

  dlg_.ClickRowButton(id, L"exportCodecingItemPauseBtn");
  EXPECT_EQ(L"Transcoding", dlg_.RowStatus(id));
  ASSERT_TRUE(PumpUntil([&] { return AllEnded() && !dlg_.Row(id); }));
  platform::SetTraceSink(previous);
  ASSERT_EQ(1, dlg_.FinishedCount());
  EXPECT_EQ((std::set<std::string>{WideToUtf8(name)}), OutputFiles());
  EXPECT_EQ(150, Frames(out_ / WideToUtf8(name)));
}

// Deleting a running and a waiting row leaves no file and no record; the queue takes new work.
TEST_F(ExportPageE2eTest, DeletedRowsLeaveNothingAndTheQueueGoesOn) {
  const auto ids = dlg_.Queue({Record("long.mp4"), Record("cam.mp4")}, true);
  ASSERT_TRUE(PumpUntil([&] { return dlg_.RowStatus(ids[0]) == L"Transcoding"; }));
  dlg_.ClickRowButton(ids[1], L"exportCodecingItemDeleteBtn");
  dlg_.ClickRowButton(ids[0], L"exportCodecingItemDeleteBtn");
  EXPECT_EQ(0, dlg_.m_pExportCodecingPanel->GetCount());
  ASSERT_TRUE(PumpUntil([&] { return AllEnded(); }));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(OutputFiles().empty());
  EXPECT_EQ(0, dlg_.FinishedCount());
  EXPECT_EQ(0, dlg_.m_nQueueRowsCount);

  const int next = dlg_.Queue({Record("cam.jpg")}, true)[0];
  ASSERT_TRUE(PumpUntil([&] { return AllEnded() && !dlg_.Row(next); }));
  EXPECT_EQ(1, dlg_.FinishedCount());
  EXPECT_EQ(1u, OutputFiles().size());
}

// A corrupt recording and a broken still fail on their rows without output; the next export runs.
TEST_F(ExportPageE2eTest, BrokenSourcesFailOnTheirRowsAndTheNextOneRuns) {
  const auto ids = dlg_.Queue({Record("cut.mp4"), Record("broken.jpg"), Record("cam.jpg")}, true);
  ASSERT_TRUE(PumpUntil([&] { return AllEnded(); }));
  CUIAutomation::PumpUntilIdle();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(L"Transcode Failed", dlg_.RowStatus(ids[i]));
    EXPECT_FALSE(std::wstring(dlg_.Part(ids[i], L"exportCodecingItemCodecingStatus")->GetToolTip()).empty());
  }
  EXPECT_EQ(nullptr, dlg_.Row(ids[2]));
  ASSERT_EQ(1, dlg_.FinishedCount());
  EXPECT_EQ("cam.jpg", FinishedName(0));
  EXPECT_EQ(1u, OutputFiles().size());
}

// A still whose output cannot be written fails on its row with the reason on the row's tooltip
// and in the trace, and leaves nothing in the output folder: no output, no temporary file. The
// folder is read-only by its mode or by its file system (a card with its lock switch on), or a
// folder on a small file system is filled up to the room each case leaves: too little for the
// picture, room for the picture but not for its metadata, and room enough (which completes with
// the same output as on a roomy disk).
TEST_F(ExportPageE2eTest, AStillThatCannotBeWrittenFailsWithItsReasonAndLeavesNothing) {
  enum Folder { kReadOnly, kReadOnlyFileSystem, kRoomy, kFilledUp };
  const struct {
    const char* name;
    Folder folder;
    std::uintmax_t leaveBytes, leaveOutputs;  // room left: bytes + outputs x the roomy output's size
    const wchar_t* reason;                    // nullptr: completes
  } cases[] = {
      // First: the feeder thread, and the pool's worker it starts, keep the permissions enforced.
      {"read-only folder", kReadOnly, 0, 0, L"the output folder is not writable"},
      {"read-only file system", kReadOnlyFileSystem, 0, 0, L"the output folder is not writable"},
      {"roomy folder", kRoomy, 0, 0, nullptr},
      {"room for no picture", kFilledUp, 8 << 10, 0, L"no space is left in the output folder"},
      // The picture is written once, its metadata with it: room for it is room enough.
      {"room for the picture only", kFilledUp, 8 << 10, 1, nullptr},
      {"room enough", kFilledUp, 64 << 10, 3, nullptr},
  };
  std::uintmax_t outputSize = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = out_ / c.name;
    fs::path folder = base;
    std::unique_ptr<SmallFileSystem> small;
    std::unique_ptr<kctest::FilePermissionsEnforced> enforced;
    switch (c.folder) {
      case kReadOnly:
        fs::create_directories(folder);
        ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
        enforced = std::make_unique<kctest::FilePermissionsEnforced>();  // root obeys the mode
        ASSERT_TRUE(enforced->ok());
        break;
      case kReadOnlyFileSystem:
        small = std::make_unique<SmallFileSystem>(base, "64k", true);
        if (!small->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small->error();
        break;
      case kRoomy:
        fs::create_directories(folder);
        break;
      case kFilledUp:
        ASSERT_GT(outputSize, 0u);
        small = std::make_unique<SmallFileSystem>(base, "512k");
        if (!small->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small->error();
        folder = base / "out";
        fs::create_directories(folder);
        ASSERT_TRUE(small->FillLeaving(c.leaveBytes + c.leaveOutputs * outputSize));
        break;
    }
    TraceCapture trace;
    auto record = Record("cam.jpg");
    record.outputFolder = platform::WithTrailingSeparator(Utf8ToWide(folder.string()));
    const int id = dlg_.Queue({record}, false)[0];
    const std::string name = WideToUtf8(dlg_.Text(id, L"exportCodecingItemImageName"));
    const int finished = dlg_.FinishedCount();
    dlg_.m_exportFeeder.StartThread();  // the first case starts it; later calls change nothing
    ASSERT_TRUE(PumpUntil([&] { return AllEnded() && (!dlg_.Row(id) || dlg_.RowStatus(id) == L"Transcode Failed"); }))
        << WideToUtf8(dlg_.RowStatus(id));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    if (!c.reason) {
      EXPECT_EQ(nullptr, dlg_.Row(id));
      EXPECT_EQ(finished + 1, dlg_.FinishedCount());
      ASSERT_EQ((std::set<std::string>{name}), left);
      EXPECT_EQ("equirectangular\n",
                Probe("exiftool -s -s -s -XMP-GPano:ProjectionType '" + (folder / name).string() + "'"));
      if (outputSize == 0) outputSize = fs::file_size(folder / name);
      EXPECT_EQ(outputSize, fs::file_size(folder / name));
      continue;
    }
    EXPECT_EQ(L"Transcode Failed", dlg_.RowStatus(id));
    EXPECT_EQ(c.reason, std::wstring(dlg_.Part(id, L"exportCodecingItemCodecingStatus")->GetToolTip()));
    EXPECT_TRUE(trace.Has("failed: " + WideToUtf8(c.reason)));
    EXPECT_EQ(finished, dlg_.FinishedCount());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    dlg_.ClickRowButton(id, L"exportCodecingItemDeleteBtn");
  }
}

// Twenty queued files all finish, in the order queued, one job at a time.
TEST_F(ExportPageE2eTest, TwentyQueuedFilesFinishInOrder) {
  std::vector<_tagExportCodecingItemInfo> records;
  for (int i = 0; i < 20; ++i) records.push_back(Record("s" + std::to_string(100 + i) + ".jpg"));
  dlg_.Queue(records, true);
  ASSERT_TRUE(PumpUntil([&] { return AllEnded() && dlg_.m_pExportCodecingPanel->GetCount() == 0; }));
  ASSERT_EQ(20, dlg_.FinishedCount());
  for (int i = 0; i < 20; ++i) EXPECT_EQ("s" + std::to_string(100 + i) + ".jpg", FinishedName(i));
  EXPECT_EQ(20u, OutputFiles().size());
  EXPECT_EQ(1, dlg_.maxRunning_.load());
}

}  // namespace
