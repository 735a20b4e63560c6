// What an export leaves on the disk when things go wrong: the temporary files of an export tool
// killed mid-video (removed at the next start, and nothing else), a disk that fills up (the row
// says so in the system's words; an export needs no more room than its own size), a box
// insertion that fails halfway (no output), and source names near the file system's limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <set>

#include "helperprocess.h"
#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "exportmedia.h"
#include "synthrec.h"
#include "synthstill.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kGuard = std::chrono::seconds(180);  // a failing test stops waiting after this

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Stands for the main window: the window the jobs post to, and their outcomes.
class Owner : public IExportJobOwner, public ExportPoolCallBack {
 public:
  struct Outcome {
    bool done = false, completed = false;
    int progress = 0;  // progress messages
    std::wstring reason, renamed;
  };
  Owner() : window_(CreateWindowHandle()) {}
  ~Owner() { DestroyWindow(window_); }
  HWND GetExportWindow() const override { return window_; }
  bool IsGyroCalibrationChecked() const override { return false; }

  // Handles the messages that arrive until done() holds (or the guard runs out).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      WaitMessageTimeout(20);
      MSG msg;
      while (PeekMessage(&msg, window_, 0, 0, PM_REMOVE)) {
        Outcome& o = outcomes_[static_cast<int>(msg.wParam)];
        if (msg.message == WM_EXPORT_PROGRESS) ++o.progress;
        if (msg.message == WM_EXPORT_PROGRESS && msg.lParam == 10000) o.done = o.completed = true;
        if (msg.message == WM_EXPORT_JOB_FAILED) {
          o.done = true;
          o.reason = reinterpret_cast<const wchar_t*>(msg.lParam);
        }
        if (msg.message == WM_EXPORT_OUTPUT_NAME) o.renamed = reinterpret_cast<const wchar_t*>(msg.lParam);
        DispatchMessage(&msg);
      }
    }
    return true;
  }
  const Outcome& Wait(int id) {
    EXPECT_TRUE(PumpUntil([&] { return outcomes_[id].done; })) << "record " << id;
    return outcomes_[id];
  }
  const Outcome& Current(int id) { return outcomes_[id]; }

 private:
  HWND window_;
  std::map<int, Outcome> outcomes_;
};

// A small file system of its own (tmpfs) on a folder, for a disk that fills up; unmounted when
// destroyed. Mounting needs root: where it is refused, ok() is false and why() says why.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::uintmax_t bytes) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("kctest", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + ")";
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// While alive, files of this process cannot grow past limit bytes: a write beyond fails with
// EFBIG (its signal ignored), as on a disk that is full at that point.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

class ExportFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<kctest::TempDir>();
    ASSERT_NO_FATAL_FAILURE(kctest::WriteExportMedia(media_->path(), 45, 300));
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override { ASSERT_TRUE(pool_.Start(0, 1)); }
  void TearDown() override {
    CExportCodecPoolJob::SetStepObserver({});
    pool_.Stop();
    pool_.Wait(INFINITE);
    pool_.ClearUndoWork();
  }

  // Starts exporting media file source into folder under exportName: the record id; the pool's
  // job index in *index.
  int Submit(const std::string& source, const fs::path& folder, const std::wstring& exportName, LONG* index = nullptr) {
    _tagExportCodecingItemInfo r;
    r.fileInfo.folder = platform::WithTrailingSeparator(Utf8ToWide(media_->str()));
    r.fileInfo.fileName = Utf8ToWide(source);
    r.fileInfo.exportName = exportName;
    r.outputFolder = platform::WithTrailingSeparator(Utf8ToWide(folder.string()));
    r.state = ExportItemStateQueuing;
    r.recordId = ++nextId_;
    LONG submitted = 0;
    EXPECT_TRUE(pool_.SubmitJob(new CExportCodecPoolJob(r, &owner_, FALSE), &submitted, 1000));
    if (index) *index = submitted;
    return r.recordId;
  }
  // The same, waiting for its outcome.
  Owner::Outcome Export(const std::string& source, const fs::path& folder, const std::wstring& exportName) {
    return owner_.Wait(Submit(source, folder, exportName));
  }

  static std::unique_ptr<kctest::TempDir> media_;
  kctest::TempDir out_;
  Owner owner_;
  ExportThreadPool pool_{&owner_, 100};
  int nextId_ = 0;
};

std::unique_ptr<kctest::TempDir> ExportFilesTest::media_;

// The export tool killed (SIGKILL) in the middle of a video: its temporary output files stay
// until the next start, which removes them and nothing else.
TEST_F(ExportFilesTest, AKilledVideoExportLeavesItsFilesOnlyUntilTheNextStart) {
  kctest::HelperProcess tool(KC_EXPORTDEMO, {out_.str(), (media_->path() / "long.mp4").string()});
  ASSERT_TRUE(tool.running());
  // The tool prints "  <source>: <n>%" while the video is transcoded.
  std::string line;
  bool midway = false;
  while (!midway && tool.ReadLine(&line)) midway = line.size() > 1 && line.back() == '%';
  ASSERT_TRUE(midway) << "the export ended before it was seen under way: " << line;
  tool.Kill(SIGKILL);
  const int status = tool.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  std::set<std::string> left;
  for (const std::string& name : FilesIn(out_.path()))
    if (platform::IsTempFileName(name)) left.insert(name);
  // The job's own output and the transcoder's partial file.
  ASSERT_EQ(2u, left.size()) << testing::PrintToString(FilesIn(out_.path()));
  bool job = false, transcoder = false;
  for (const std::string& name : left) {
    job = job || (name.rfind(".kc-export-", 0) == 0 && fs::path(name).extension() == ".mp4");
    transcoder = transcoder || name.rfind(".kc-mp4-", 0) == 0;
  }
  EXPECT_TRUE(job && transcoder) << testing::PrintToString(left);

  // Files of the user, one of them named as the exports' files are.
  ASSERT_TRUE(kctest::WriteFileBytes(out_ / "holiday.mp4", {'m', 'i', 'n', 'e'}));
  ASSERT_TRUE(kctest::WriteFileBytes(out_ / ".kc-mp4-AAAAAA", {'m', 'i', 'n', 'e'}));
  EXPECT_EQ(2, platform::RemoveLeftoverTempFiles());
  EXPECT_EQ((std::set<std::string>{"holiday.mp4", ".kc-mp4-AAAAAA"}), FilesIn(out_.path()));
  EXPECT_EQ(0, platform::RemoveLeftoverTempFiles());
}

// A disk that fills up: the failure says why in the system's words, and nothing is left.
// Everywhere: a file size limit fails the writes (EFBIG) in the transcoder and in the box insertion.
TEST_F(ExportFilesTest, AFailedWriteSaysWhyAndLeavesNothing) {
  const std::wstring tooLarge = Utf8ToWide(std::strerror(EFBIG));
  {
    // The video paused once under way (its pictures so far written out), then its file may not
    // grow any more.
    std::mutex m;
    bool paused = false;
    const std::string pausedLine = "CMp4Encoder: job " + std::to_string(nextId_ + 1) + " paused\n";
    auto previous = platform::SetTraceSink([&](const std::string& line) {
      std::lock_guard<std::mutex> lock(m);
      paused = paused || line == pausedLine;
    });
    LONG index = 0;
    const int id = Submit("long.mp4", out_.path(), L"small.mp4", &index);
    ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.Current(id).progress > 0; }));
    ASSERT_TRUE(pool_.PauseJob(index));
    ASSERT_TRUE(owner_.PumpUntil([&] {
      std::lock_guard<std::mutex> lock(m);
      return paused;
    }));
    platform::SetTraceSink(previous);
    fs::path partial;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().rfind(".kc-mp4-", 0) == 0) partial = e.path();
    ASSERT_FALSE(partial.empty());
    FileSizeLimit limit(fs::file_size(partial));
    ASSERT_TRUE(pool_.ResumeJob(index));
    const Owner::Outcome& o = owner_.Wait(id);
    EXPECT_FALSE(o.completed);
    EXPECT_NE(std::wstring::npos, o.reason.find(L"the recording could not be transcoded (" + tooLarge + L")"))
        << WideToUtf8(o.reason);
  }
  EXPECT_TRUE(FilesIn(out_.path()).empty());

  // The transcode completes; then the file may not grow by the box.
  std::unique_ptr<FileSizeLimit> limit;
  CExportCodecPoolJob::SetStepObserver([&](int, const char* step) {
    if (std::string(step) != "transcoded") return;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().rfind(".kc-export-", 0) == 0) limit = std::make_unique<FileSizeLimit>(fs::file_size(e.path()));
  });
  const Owner::Outcome o = Export("cam.mp4", out_.path(), L"box.mp4");
  limit.reset();
  EXPECT_FALSE(o.completed);
  EXPECT_NE(std::wstring::npos, o.reason.find(L"the spherical-video box could not be written (" + tooLarge + L")"))
      << WideToUtf8(o.reason);
  EXPECT_TRUE(FilesIn(out_.path()).empty());
}

// The box insertion failing after it began to move the file's bytes: the export fails and
// leaves no file, temporary or final.
TEST_F(ExportFilesTest, ABoxInsertionThatFailsHalfwayLeavesNoOutput) {
  std::unique_ptr<FileSizeLimit> limit;
  CExportCodecPoolJob::SetStepObserver([&](int, const char* step) {
    if (std::string(step) != "box room") return;
    // The file has grown by the box; writes past its former end now fail, halfway through
    // moving the bytes behind the insert position.
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().rfind(".kc-export-", 0) == 0)
        limit = std::make_unique<FileSizeLimit>(fs::file_size(e.path()) - 462);
  });
  const Owner::Outcome o = Export("cam.mp4", out_.path(), L"halfway.mp4");
  limit.reset();
  EXPECT_FALSE(o.completed);
  EXPECT_NE(std::wstring::npos, o.reason.find(L"spherical-video box could not be written")) << WideToUtf8(o.reason);
  EXPECT_TRUE(FilesIn(out_.path()).empty());
}

// On a real small disk: a video exports with room for its own size (not twice that), and one
// that does not fit fails with "No space left on device" and leaves nothing.
TEST_F(ExportFilesTest, AVideoNeedsRoomForItsOwnSizeAndAFullDiskSaysSo) {
  ASSERT_TRUE(Export("cam.mp4", out_.path(), L"measure.mp4").completed);
  const std::uintmax_t size = fs::file_size(out_ / "measure.mp4");
  ASSERT_GT(size, 64u << 10) << "the recording is too small to tell one size from two";

  {
    // Room for one and a half outputs: a copy of the finished file would not fit beside it.
    const fs::path disk = out_ / "disk";
    SmallDisk small(disk, (size * 3 / 2 + 4095) / 4096 * 4096);
    if (!small.ok()) GTEST_SKIP() << small.why() << "; the file size limit test covers the failure reasons";
    const Owner::Outcome o = Export("cam.mp4", disk, L"fits.mp4");
    EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
    EXPECT_EQ((std::set<std::string>{"fits.mp4"}), FilesIn(disk));
    EXPECT_EQ(kctest::ReadFileBytes(out_ / "measure.mp4").size(), fs::file_size(disk / "fits.mp4"));
  }
  {
    const fs::path disk = out_ / "full";
    SmallDisk small(disk, (size / 2 + 4095) / 4096 * 4096);
    ASSERT_TRUE(small.ok()) << small.why();
    const Owner::Outcome o = Export("cam.mp4", disk, L"full.mp4");
    EXPECT_FALSE(o.completed);
    EXPECT_NE(std::wstring::npos, o.reason.find(Utf8ToWide(std::strerror(ENOSPC)))) << WideToUtf8(o.reason);
    EXPECT_TRUE(FilesIn(disk).empty()) << testing::PrintToString(FilesIn(disk));
  }
}

// Source names near the 255-byte limit: the output name's stem gives way (on a character
// boundary) to its "_<tick>" and extension, and the export completes, also under a name that
// was taken.
TEST_F(ExportFilesTest, ASourceNameNearTheLimitExportsUnderAShortenedName) {
  const struct {
    std::string source;  // in bytes, on the disk
    const char* copyOf;
  } cases[] = {
      {std::string(251, 'a') + ".mp4", "cam.mp4"},                          // 255 bytes
      {[] { std::string s; for (int i = 0; i < 125; ++i) s += "\xC3\xA9"; return s; }() + ".mp4", "cam.mp4"},  // 254
      {std::string(250, 'b') + ".jpeg", "cam.jpg"},                         // 255
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 8) + "... (" + std::to_string(c.source.size()) + " bytes)");
    fs::copy_file(media_->path() / c.copyOf, media_->path() / c.source);
    const std::wstring name = Utf8ToWide(c.source);
    std::wstring output;
    ASSERT_TRUE(CExportCodecPoolJob::MakeOutputName(name, 1234567890u, &output));
    const std::string bytes = WideToUtf8(output);
    EXPECT_LE(bytes.size(), 255u);
    const std::string ext = fs::path(c.source).extension().string();
    EXPECT_EQ("_1234567890" + ext, bytes.substr(bytes.size() - 11 - ext.size()));
    EXPECT_EQ(0u, c.source.compare(0, bytes.size() - 11 - ext.size(), bytes, 0, bytes.size() - 11 - ext.size()));
    // Whole characters only: the name is valid UTF-8 (no byte travels escaped).
    for (wchar_t ch : Utf8ToWide(bytes)) EXPECT_FALSE(ch >= 0xDC80 && ch <= 0xDCFF);

    for (int round = 0; round < 2; ++round) {
      const Owner::Outcome o = Export(c.source, out_.path(), output);
      EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
      const std::wstring placed = o.renamed.empty() ? output : o.renamed;
      EXPECT_EQ(round == 0, o.renamed.empty());
      EXPECT_LE(WideToUtf8(placed).size(), 255u);
      EXPECT_TRUE(fs::exists(out_ / WideToUtf8(placed)));
    }
    fs::remove(media_->path() / c.source);
  }
  for (const std::string& name : FilesIn(out_.path())) EXPECT_FALSE(platform::IsTempFileName(name)) << name;
  EXPECT_EQ(6u, FilesIn(out_.path()).size());
}

}  // namespace
