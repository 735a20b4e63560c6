// The export job on the export pool, with generated camera media: outcomes and their files,
// pause, resume and stop of a running video, cancelled waiting jobs, name collisions, the window
// between a finished transcode and the placed output, and a long queue run in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/jpegfile.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "exportmedia.h"
#include "synthrec.h"
#include "synthstill.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kGuard = std::chrono::seconds(180);  // a failing test stops waiting after this

struct Outcome {
  bool done = false;
  bool completed = false;
  std::wstring reason;
  std::wstring renamed;
  std::vector<LPARAM> progress;
};

// Stands for the main window: owns the window handle the jobs post to, answers the gyro
// question, and logs the pool's notifications.
class Owner : public IExportJobOwner, public ExportPoolCallBack {
 public:
  Owner() : window_(CreateWindowHandle()) {}
  ~Owner() { DestroyWindow(window_); }
  HWND GetExportWindow() const override { return window_; }
  bool IsGyroCalibrationChecked() const override { return gyro_.load(); }

  void OnJobBegin(LONG index, ExportJobBase*) override {
    std::lock_guard<std::mutex> lock(m_);
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    begun_.push_back(index);
  }
  void OnJobEnd(LONG index, ExportJobBase*, _tagExportCodecingItemInfo info) override {
    std::lock_guard<std::mutex> lock(m_);
    --running_;
    ended_.push_back(index);
    endedNames_[info.recordId] = info.fileInfo.exportName;
  }
  void OnJobCancel(LONG index, ExportJobBase*, _tagExportCodecingItemInfo) override {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_.push_back(index);
  }

  // Handles the messages that arrived; true when any did.
  bool Pump(DWORD wait) {
    WaitMessageTimeout(wait);
    bool any = false;
    MSG msg;
    while (PeekMessage(&msg, window_, 0, 0, PM_REMOVE)) {
      any = true;
      Outcome& o = outcomes_[static_cast<int>(msg.wParam)];
      if (msg.message == WM_EXPORT_PROGRESS) {
        o.progress.push_back(msg.lParam);
        if (msg.lParam == 10000) {
          EXPECT_FALSE(o.done) << "a second outcome for record " << msg.wParam;
          o.done = o.completed = true;
          order_.push_back(static_cast<int>(msg.wParam));
        }
      } else if (msg.message == WM_EXPORT_JOB_FAILED) {
        EXPECT_FALSE(o.done) << "a second outcome for record " << msg.wParam;
        o.done = true;
        o.reason = reinterpret_cast<const wchar_t*>(msg.lParam);
        order_.push_back(static_cast<int>(msg.wParam));
      } else if (msg.message == WM_EXPORT_OUTPUT_NAME) {
        o.renamed = reinterpret_cast<const wchar_t*>(msg.lParam);
      }
      DispatchMessage(&msg);
    }
    return any;
  }
  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(20);
    }
    return true;
  }
  const Outcome& WaitOutcome(int id) {
    EXPECT_TRUE(WaitFor([&] { return outcomes_[id].done; })) << "record " << id;
    return outcomes_[id];
  }

  std::atomic<bool> gyro_{false};
  std::map<int, Outcome> outcomes_;
  std::vector<int> order_;
  std::mutex m_;
  int running_ = 0, maxRunning_ = 0;
  std::vector<LONG> begun_, ended_, cancelled_;
  std::map<int, std::wstring> endedNames_;

 private:
  HWND window_;
};

class ExportJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<kctest::TempDir>();
    ASSERT_NO_FATAL_FAILURE(kctest::WriteExportMedia(media_->path(), 12, 150));
    // Broken media: a recording cut off in the middle, a still that is no JPEG.
    auto bytes = kctest::ReadFileBytes(media_->path() / "cam.mp4");
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(kctest::WriteFileBytes(media_->path() / "cut.mp4", bytes));
    ASSERT_TRUE(kctest::WriteFileBytes(media_->path() / "broken.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'}));
    ASSERT_EQ(0, ::mkfifo((media_->path() / "fifo.mp4").c_str(), 0600));
    // A still wider than the renderer's largest texture (a few rows only, so the file is small).
    std::vector<std::uint8_t> wide(16400 * 4 * 4, 0x80);
    ASSERT_TRUE(writeJpegFile((media_->path() / "wide.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 50, wide.data(), 16400, 4));
  }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override { ASSERT_TRUE(pool_.Start(0, 1)); }
  void TearDown() override {
    CExportCodecPoolJob::SetStepObserver({});
    pool_.Stop();
    pool_.Wait(INFINITE);
    pool_.ClearUndoWork();
  }

  // A record of the media file name exported to out_ under exportName.
  _tagExportCodecingItemInfo Record(const std::string& source, const std::string& exportName) {
    _tagExportCodecingItemInfo r;
    r.fileInfo.folder = platform::WithTrailingSeparator(Utf8ToWide(media_->str()));
    r.fileInfo.fileName = Utf8ToWide(source);
    r.fileInfo.exportName = Utf8ToWide(exportName);
    r.outputFolder = platform::WithTrailingSeparator(out_.wstr());
    r.state = ExportItemStateQueuing;
    r.recordId = ++nextId_;
    return r;
  }
  LONG Submit(const _tagExportCodecingItemInfo& record, BOOL paused = FALSE) {
    auto* job = new CExportCodecPoolJob(record, &owner_, paused);
    LONG index = 0;
    EXPECT_TRUE(pool_.SubmitJob(job, &index, 1000));
    return index;
  }
  // Every file of the output folder, hidden ones included.
  std::set<std::string> OutputFiles() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_.path())) names.insert(e.path().filename().string());
    return names;
  }
  int Frames(const fs::path& file) {
    std::string out;
    kctest::RunCommand("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                       "-of csv=p=0 '" + file.string() + "'",
                       &out);
    return std::atoi(out.c_str());
  }
  bool HasSphericalBox(const fs::path& file) {
    std::string out;
    kctest::RunCommand("exiftool -s -s -s -XMP-GSpherical:ProjectionType '" + file.string() + "'", &out);
    return out == "equirectangular\n";
  }

  static std::unique_ptr<kctest::TempDir> media_;
  kctest::TempDir out_;
  Owner owner_;
  ExportThreadPool pool_{&owner_, 100};
  int nextId_ = 0;
};

std::unique_ptr<kctest::TempDir> ExportJobTest::media_;

TEST(ExportJobNames, RoadsAndOutputNames) {
  using Road = CExportCodecPoolJob::Road;
  const struct {
    const wchar_t* name;
    Road road;
    const wchar_t* output;  // nullptr: no output name is made
  } cases[] = {
      {L"clip.MP4", Road::kVideo, L"clip_123456.MP4"},
      {L"clip.mp4.jpg", Road::kStill, L"clip.mp4_123456.jpg"},
      {L"IMG.JPEG", Road::kStill, L"IMG_123456.JPEG"},
      {L"a.jpg.jpeg", Road::kStill, L"a.jpg_123456.jpeg"},
      {L"notes.txt", Road::kNone, nullptr},
      {L"movie.mp4.txt", Road::kNone, L"movie.mp4_123456.txt"},
      {L"mp4", Road::kNone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    EXPECT_EQ(c.road, CExportCodecPoolJob::RoadOf(c.name));
    std::wstring out = L"unchanged";
    EXPECT_EQ(c.output != nullptr, CExportCodecPoolJob::MakeOutputName(c.name, 123456, &out));
    EXPECT_EQ(c.output ? c.output : L"unchanged", out);
  }
  std::wstring out;
  ASSERT_TRUE(CExportCodecPoolJob::MakeOutputName(L"x.jpg", 0xFFFFFFFFu, &out));
  EXPECT_EQ(L"x_-1.jpg", out);  // the unsigned tick printed as a signed number
}

// Good and bad sources through one pool in order: every job ends with exactly one outcome, a
// completed one leaves exactly its output (with its metadata), a failed one nothing at all, and
// a failure does not keep the next export from running.
TEST_F(ExportJobTest, EveryExportEndsCompletedWithItsOutputOrFailedWithNone) {
  const struct {
    const char* source;
    const char* exportName;
    bool completes;
    const wchar_t* reason;  // part of the failure reason
  } cases[] = {
      {"cam.mp4", "cam_1.mp4", true, nullptr},
      {"cut.mp4", "cut_1.mp4", false, L"transcoded"},
      {"cam.jpg", "cam_1.jpg", true, nullptr},
      {"broken.jpg", "broken_1.jpg", false, L"no readable JPEG"},
      {"fifo.mp4", "fifo_1.mp4", false, L"not a regular file"},
      {"wide.jpg", "wide_1.jpg", false, L"too large (16400 x 4"},
      {"missing.mp4", "missing_1.mp4", false, L"cannot be read"},
      {"cam.txt", "cam_1.txt", false, L"only .mp4, .jpg and .jpeg"},
      {"cam.mp4", "../escape.mp4", false, L"not a plain name"},
      {"cam.mp4", "cam_2.mp4", true, nullptr},
  };
  std::vector<int> ids;
  for (const auto& c : cases) {
    const auto record = Record(c.source, c.exportName);
    ids.push_back(record.recordId);
    Submit(record);
  }
  std::set<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.source);
    const Outcome& o = owner_.WaitOutcome(ids[i]);
    EXPECT_EQ(c.completes, o.completed) << WideToUtf8(o.reason);
    if (c.completes) {
      expected.insert(c.exportName);
      EXPECT_TRUE(o.reason.empty());
    } else {
      EXPECT_NE(std::wstring::npos, o.reason.find(c.reason)) << WideToUtf8(o.reason);
      EXPECT_EQ(0, std::count(o.progress.begin(), o.progress.end(), 10000));
    }
  }
  EXPECT_EQ(ids, owner_.order_);
  EXPECT_EQ(expected, OutputFiles());
  EXPECT_FALSE(fs::exists(out_.path().parent_path() / "escape.mp4"));

  // The video: every frame, the spherical box; progress from the media time reaches the end.
  const fs::path video = out_ / "cam_1.mp4";
  EXPECT_EQ(12, Frames(video));
  EXPECT_TRUE(HasSphericalBox(video));
  const auto& progress = owner_.outcomes_[ids[0]].progress;
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress[progress.size() - 2], 9000);  // the last picture's value, before the 10000
  // The still: GPano read back.
  std::string gpano;
  kctest::RunCommand("exiftool -s -s -s -XMP-GPano:ProjectionType '" + (out_ / "cam_1.jpg").string() + "'", &gpano);
  EXPECT_EQ("equirectangular\n", gpano);
  // The source is untouched.
  EXPECT_EQ(fs::file_size(media_->path() / "cam.mp4"), kctest::ReadFileBytes(media_->path() / "cam.mp4").size());
}

// Source and output names as a camera or a user may give them: a ':' (which the container library
// would read as a protocol) and bytes that are no UTF-8 (Latin-1). Each export completes into the
// very folder it was given, under the name it was given, byte for byte, and nowhere else.
TEST_F(ExportJobTest, NamesOfAnyBytesLandExactlyWhereTheyWereSent) {
  const struct {
    const char* source;      // copied from the generated media
    const char* copyOf;
    const char* folder;      // under the output folder
    const char* exportName;
  } cases[] = {
      {"cam-10:30.mp4", "cam.mp4", "exp-1:2", "cam-10:30_1.mp4"},
      {"caf\xE9.mp4", "cam.mp4", "d\xE9j\xE0", "caf\xE9 \xFF_1.mp4"},
      {"cam-10:30 caf\xE9.jpg", "cam.jpg", "exp-1:2 d\xE9j\xE0", "caf\xE9:1.jpg"},
  };
  std::vector<int> ids;
  for (const auto& c : cases) {
    fs::copy_file(media_->path() / c.copyOf, media_->path() / c.source, fs::copy_options::overwrite_existing);
    fs::create_directories(out_ / c.folder);
    auto record = Record(c.source, c.exportName);
    record.outputFolder = platform::WithTrailingSeparator(Utf8ToWide((out_ / c.folder).string()));
    ids.push_back(record.recordId);
    Submit(record);
  }
  std::set<std::string> folders;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::PrintToString(std::string(c.source)));
    const Outcome& o = owner_.WaitOutcome(ids[i]);
    EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
    EXPECT_TRUE(o.renamed.empty());
    folders.insert(c.folder);
    std::set<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(out_ / c.folder)) inFolder.insert(e.path().filename().string());
    EXPECT_TRUE(inFolder.count(c.exportName)) << testing::PrintToString(inFolder);
  }
  EXPECT_EQ(folders, OutputFiles());  // no folder or file of another name
  EXPECT_EQ(12, Frames(out_ / cases[1].folder / cases[1].exportName));
  EXPECT_TRUE(HasSphericalBox(out_ / cases[0].folder / cases[0].exportName));
  std::string gpano;
  kctest::RunCommand("exiftool -s -s -s -XMP-GPano:ProjectionType '" +
                         (out_ / cases[2].folder / cases[2].exportName).string() + "'",
                     &gpano);
  EXPECT_EQ("equirectangular\n", gpano);
  for (const auto& c : cases) fs::remove(media_->path() / c.source);
}

// An output name that is taken is never replaced: the next free name is used and reported, and
// two jobs given the same name both get a file of their own.
TEST_F(ExportJobTest, ATakenOutputNameIsNeverReplaced) {
  ASSERT_TRUE(kctest::WriteFileBytes(out_ / "cam_7.jpg", {'m', 'i', 'n', 'e'}));
  const auto a = Record("cam.jpg", "cam_7.jpg");
  const auto b = Record("cam.jpg", "cam_7.jpg");
  Submit(a);
  Submit(b);
  EXPECT_TRUE(owner_.WaitOutcome(a.recordId).completed);
  EXPECT_TRUE(owner_.WaitOutcome(b.recordId).completed);
  EXPECT_EQ(L"cam_7_2.jpg", owner_.outcomes_[a.recordId].renamed);
  EXPECT_EQ(L"cam_7_3.jpg", owner_.outcomes_[b.recordId].renamed);
  EXPECT_EQ((std::set<std::string>{"cam_7.jpg", "cam_7_2.jpg", "cam_7_3.jpg"}), OutputFiles());
  EXPECT_EQ((std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}), kctest::ReadFileBytes(out_ / "cam_7.jpg"));
  {
    // The job's own record carries the name it placed.
    std::lock_guard<std::mutex> lock(owner_.m_);
    EXPECT_EQ(L"cam_7_2.jpg", owner_.endedNames_[a.recordId]);
  }

  // Two queues (as two instances of the export tool) given the same names at once: every export
  // that reports success has a file of its own, and no file is replaced.
  ExportThreadPool second(&owner_, 100);
  ASSERT_TRUE(second.Start(0, 1));
  std::vector<int> ids;
  std::map<int, std::wstring> asked;
  for (int i = 0; i < 4; ++i) {
    for (ExportThreadPool* pool : {&pool_, &second}) {
      const auto record = Record(i % 2 ? "cam.mp4" : "cam.jpg", i % 2 ? "twin.mp4" : "twin.jpg");
      ids.push_back(record.recordId);
      asked[record.recordId] = record.fileInfo.exportName;
      LONG index = 0;
      ASSERT_TRUE(pool->SubmitJob(new CExportCodecPoolJob(record, &owner_, FALSE), &index, 1000));
    }
  }
  std::set<std::wstring> placed;
  for (int id : ids) {
    const Outcome& o = owner_.WaitOutcome(id);
    EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
    placed.insert(o.renamed.empty() ? asked[id] : o.renamed);  // the name it reported
  }
  second.Stop();
  second.Wait(INFINITE);
  EXPECT_EQ(ids.size(), placed.size());
  EXPECT_EQ((std::set<std::wstring>{L"twin.jpg", L"twin_2.jpg", L"twin_3.jpg", L"twin_4.jpg", L"twin.mp4",
                                    L"twin_2.mp4", L"twin_3.mp4", L"twin_4.mp4"}),
            placed);
  EXPECT_EQ(3u + ids.size(), OutputFiles().size());  // no temporary file left either
  for (const std::wstring& name : placed) {
    if (name.find(L".mp4") != std::wstring::npos) {
      EXPECT_EQ(12, Frames(out_ / WideToUtf8(name))) << WideToUtf8(name);
      EXPECT_TRUE(HasSphericalBox(out_ / WideToUtf8(name))) << WideToUtf8(name);
    }
  }
}

// A spherical-video box that cannot go in fails the export: the row never reads completed and
// neither the temporary nor a final file is left.
TEST_F(ExportJobTest, AVideoWhoseBoxCannotBeWrittenFailsAndLeavesNothing) {
  const auto record = Record("cam.mp4", "cam_box.mp4");
  // Once the transcode is complete, its file loses its movie box (as a disk that filled up
  // meanwhile would leave it): the insertion finds no place for the box.
  CExportCodecPoolJob::SetStepObserver([&](int id, const char* step) {
    if (id != record.recordId || std::string(step) != "transcoded") return;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().rfind(".kc-export-", 0) == 0) fs::resize_file(e.path(), 64);
  });
  Submit(record);
  const Outcome& o = owner_.WaitOutcome(record.recordId);
  CExportCodecPoolJob::SetStepObserver({});
  EXPECT_FALSE(o.completed);
  EXPECT_NE(std::wstring::npos, o.reason.find(L"spherical-video box")) << WideToUtf8(o.reason);
  EXPECT_EQ(0, std::count(o.progress.begin(), o.progress.end(), 10000));
  EXPECT_TRUE(OutputFiles().empty());
}

// The transcoder's temporary output of a running video export.
fs::path PartialOutput(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".kc-mp4-", 0) == 0) return e.path();
  return {};
}

// Pausing a running video stops its pictures: no progress and no growth while paused; resumed,
// it finishes with every picture.
TEST_F(ExportJobTest, APausedVideoStandsStillAndResumesWithEveryFrame) {
  std::mutex m;
  std::set<std::string> traced;
  auto previous = platform::SetTraceSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    traced.insert(line);
  });
  auto seen = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    return traced.count(line) > 0;
  };
  const auto record = Record("long.mp4", "long_1.mp4");
  const LONG index = Submit(record);
  const std::string paused = "CMp4Encoder: job " + std::to_string(record.recordId) + " paused\n";
  ASSERT_TRUE(owner_.WaitFor([&] { return !owner_.outcomes_[record.recordId].progress.empty(); }));
  EXPECT_TRUE(pool_.PauseJob(index));
  ASSERT_TRUE(owner_.WaitFor([&] { return seen(paused); }));
  owner_.Pump(0);
  const std::size_t posted = owner_.outcomes_[record.recordId].progress.size();
  const LPARAM reached = owner_.outcomes_[record.recordId].progress.back();
  const fs::path part = PartialOutput(out_.path());
  ASSERT_FALSE(part.empty());
  const auto size = fs::file_size(part);
  // Nothing moves while paused (a negative check: watch for a while).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) owner_.Pump(20);
  EXPECT_EQ(posted, owner_.outcomes_[record.recordId].progress.size());
  EXPECT_EQ(size, fs::file_size(part));
  EXPECT_LT(reached, 9000);
  EXPECT_FALSE(owner_.outcomes_[record.recordId].done);

  EXPECT_TRUE(pool_.ResumeJob(index));
  const Outcome& o = owner_.WaitOutcome(record.recordId);
  platform::SetTraceSink(previous);
  EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
  EXPECT_EQ(150, Frames(out_ / "long_1.mp4"));
  EXPECT_EQ((std::set<std::string>{"long_1.mp4"}), OutputFiles());
}

// Deleting a running and a waiting export leaves no file; the pool takes new work afterwards.
TEST_F(ExportJobTest, StoppedRunningAndCancelledWaitingJobsLeaveNothing) {
  const auto running = Record("long.mp4", "long_1.mp4");
  const auto waiting = Record("cam.mp4", "cam_1.mp4");
  const LONG runningIndex = Submit(running);
  const LONG waitingIndex = Submit(waiting);
  ASSERT_TRUE(owner_.WaitFor([&] { return !owner_.outcomes_[running.recordId].progress.empty(); }));
  EXPECT_TRUE(pool_.CancelJob(waitingIndex));
  EXPECT_TRUE(pool_.CancelJob(runningIndex));
  const Outcome& r = owner_.WaitOutcome(running.recordId);
  const Outcome& w = owner_.WaitOutcome(waiting.recordId);
  EXPECT_FALSE(r.completed);
  EXPECT_NE(std::wstring::npos, r.reason.find(L"stopped")) << WideToUtf8(r.reason);
  EXPECT_FALSE(w.completed);
  EXPECT_NE(std::wstring::npos, w.reason.find(L"before it began")) << WideToUtf8(w.reason);
  ASSERT_TRUE(owner_.WaitFor([&] {
    std::lock_guard<std::mutex> lock(owner_.m_);
    return owner_.ended_.size() == 1u;
  }));
  EXPECT_TRUE(OutputFiles().empty());
  {
    std::lock_guard<std::mutex> lock(owner_.m_);
    EXPECT_EQ(std::vector<LONG>{waitingIndex}, owner_.cancelled_);
  }

  const auto next = Record("cam.jpg", "cam_1.jpg");
  Submit(next);
  EXPECT_TRUE(owner_.WaitOutcome(next.recordId).completed);
  EXPECT_EQ((std::set<std::string>{"cam_1.jpg"}), OutputFiles());
}

// A stop that arrives once the output is complete but before it is placed ends the job without
// output; one that arrives after it is placed changes nothing. Job and files always agree.
TEST_F(ExportJobTest, AStopAsTheExportCompletesGivesOneOutcome) {
  const struct {
    const char* source;
    const char* step;  // the step at which the job is cancelled
    bool completes;
  } cases[] = {
      {"cam.mp4", "transcoded", false},
      {"cam.mp4", "placed", true},
      {"cam.jpg", "stitched", false},
      {"cam.jpg", "placed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " stopped at " + c.step);
    const std::string name = std::string("out_") + c.step + fs::path(c.source).extension().string();
    const auto record = Record(c.source, name);
    std::atomic<LONG> index{0};
    CExportCodecPoolJob::SetStepObserver([&](int id, const char* step) {
      if (id == record.recordId && std::string(step) == c.step) pool_.CancelJob(index.load());
    });
    // The job cannot reach a step before it is taken, and it is taken after the index is known:
    // the pool is held paused until then.
    auto* job = new CExportCodecPoolJob(record, &owner_, TRUE);
    LONG submitted = 0;
    ASSERT_TRUE(pool_.SubmitJob(job, &submitted, 1000));
    index = submitted;
    pool_.ResumeJob(submitted);
    const Outcome& o = owner_.WaitOutcome(record.recordId);
    CExportCodecPoolJob::SetStepObserver({});
    EXPECT_EQ(c.completes, o.completed) << WideToUtf8(o.reason);
    EXPECT_EQ(c.completes, fs::exists(out_ / name));
    if (c.completes && fs::path(name).extension() == ".mp4") {
      EXPECT_TRUE(HasSphericalBox(out_ / name));
    }
    for (const auto& f : OutputFiles()) EXPECT_EQ(std::string::npos, f.find(".kc-")) << f;
  }
}

// A pause that arrives once the output is complete holds it back under its temporary name: no
// final file and no outcome until the job is resumed.
TEST_F(ExportJobTest, APauseAsTheExportCompletesHoldsTheOutputBack) {
  const struct {
    const char* source;
    const char* step;
  } cases[] = {{"cam.jpg", "stitched"}, {"cam.mp4", "transcoded"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string name = std::string("held") + fs::path(c.source).extension().string();
    const auto record = Record(c.source, name);
    std::atomic<LONG> index{0};
    std::atomic<bool> paused{false};
    CExportCodecPoolJob::SetStepObserver([&](int id, const char* step) {
      if (id != record.recordId || std::string(step) != c.step) return;
      pool_.PauseJob(index.load());
      paused = true;
    });
    auto* job = new CExportCodecPoolJob(record, &owner_, TRUE);
    LONG submitted = 0;
    ASSERT_TRUE(pool_.SubmitJob(job, &submitted, 1000));
    index = submitted;
    pool_.ResumeJob(submitted);
    ASSERT_TRUE(owner_.WaitFor([&] { return paused.load(); }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) owner_.Pump(20);  // a negative check: watch a while
    EXPECT_FALSE(owner_.outcomes_[record.recordId].done);
    EXPECT_FALSE(fs::exists(out_ / name));
    pool_.ResumeJob(submitted);
    const Outcome& o = owner_.WaitOutcome(record.recordId);
    CExportCodecPoolJob::SetStepObserver({});
    EXPECT_TRUE(o.completed) << WideToUtf8(o.reason);
    EXPECT_TRUE(fs::exists(out_ / name));
  }
}

// The owner's gyro choice at the moment a job runs reaches the stitcher: the turning camera's
// recording comes out differently with it, the same without it.
TEST_F(ExportJobTest, TheGyroChoiceReachesTheStitcher) {
  const struct {
    const char* name;
    bool gyro;
  } runs[] = {{"off_1.mp4", false}, {"on.mp4", true}, {"off_2.mp4", false}};
  for (const auto& run : runs) {
    owner_.gyro_ = run.gyro;
    const auto record = Record("cam.mp4", run.name);
    Submit(record);
    ASSERT_TRUE(owner_.WaitOutcome(record.recordId).completed) << run.name;
  }
  const auto off = kctest::ReadFileBytes(out_ / "off_1.mp4");
  EXPECT_EQ(off, kctest::ReadFileBytes(out_ / "off_2.mp4"));
  EXPECT_NE(off, kctest::ReadFileBytes(out_ / "on.mp4"));
}

// Twenty queued stills all finish, in the order queued, one at a time.
TEST_F(ExportJobTest, TwentyQueuedExportsFinishInOrder) {
  std::vector<int> ids;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "cam_" + std::to_string(i) + ".jpg";
    const auto record = Record("cam.jpg", name);
    ids.push_back(record.recordId);
    names.insert(name);
    Submit(record);
  }
  ASSERT_TRUE(owner_.WaitFor([&] { return owner_.order_.size() == ids.size(); }));
  EXPECT_EQ(ids, owner_.order_);
  for (int id : ids) EXPECT_TRUE(owner_.outcomes_[id].completed);
  EXPECT_EQ(names, OutputFiles());
  // The end notification follows the job's last message.
  ASSERT_TRUE(owner_.WaitFor([&] {
    std::lock_guard<std::mutex> lock(owner_.m_);
    return owner_.ended_.size() == ids.size();
  }));
  std::lock_guard<std::mutex> lock(owner_.m_);
  EXPECT_EQ(1, owner_.maxRunning_);
  EXPECT_EQ(owner_.begun_, owner_.ended_);
}

}  // namespace
