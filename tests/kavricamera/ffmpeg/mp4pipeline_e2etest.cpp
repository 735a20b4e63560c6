// The stitched export's encoding thread: a write failure met there (the file may grow no further)
// fails the export like any other failure: the stitcher waiting for a free picture is released,
// the export ends failed with no output left and the failure notice posted.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "kavricamera/ffmpeg/mp4join.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Files of this process may not grow beyond a limit while it lives; writing further fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

TEST(Mp4Pipeline, AWriteFailureOnTheEncodingThreadFailsTheExport) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  kctest::TempDir dir;
  synthrec::RecordingOptions options;
  options.width = 512;
  options.height = 256;
  options.frames = 20;
  options.crf = 10;
  options.audio = false;  // only video packets are written: on the encoding thread
  const std::string in = (dir.path() / "cam.mp4").string();
  std::string error;
  ASSERT_TRUE(synthrec::WriteRecording(in, options, &error)) << error;
  const std::string out = (dir.path() / "cam_1.mp4").string();
  ASSERT_GT(fs::file_size(in), 600u * 1024);

  HWND window = CreateWindowHandle();
  EncoderState state;
  {
    // Room for the header and the lens maps, not for the stitched pictures.
    FileSizeLimit limit(300 * 1024);
    ASSERT_TRUE(limit.ok());
    CMp4Join join;
    join.SetWindow(window, 4);
    join.SetGyroEnabled(true);
    ASSERT_TRUE(join.Start(Utf8ToWide(in), Utf8ToWide(out)));
    while (join.GetState() == EncoderRunning) WaitMessageTimeout(10);
    state = join.GetState();
  }
  std::vector<std::wstring> notices;
  MSG msg;
  while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_EXPORT_FAILED_NOTICE) notices.push_back(reinterpret_cast<const wchar_t*>(msg.lParam));
    DispatchMessage(&msg);
  }
  DestroyWindow(window);

  EXPECT_EQ(EncoderFailed, state);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(kctest::TempFilesIn(fs::path(out).parent_path()).empty());
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(L"cam.mp4TransCoding Failed", notices[0]);
}

}  // namespace
