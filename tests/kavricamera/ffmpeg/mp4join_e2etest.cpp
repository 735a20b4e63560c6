// The per-frame GPU stitcher end to end: synthetic camera recordings become stitched MP4s whose
// decoded pictures are compared with the known scene.
#include "kavricamera/ffmpeg/mp4join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthcam/synthcam.h"
#include "gyroblocks.h"
#include "platform/trace.h"
#include "synthrec.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 512;
constexpr int kH = 256;

class Mp4JoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  }
  void SetUp() override { window_ = CreateWindowHandle(); }
  void TearDown() override { DestroyWindow(window_); }

  std::string Record(const std::string& name, synthrec::RecordingOptions options) {
    const std::string path = (dir_.path() / name).string();
    std::string error;
    EXPECT_TRUE(synthrec::WriteRecording(path, options, &error)) << error;
    return path;
  }

  // With stopAtOnce the export is stopped right after it starts, long before a recording of
  // many frames can have been stitched.
  EncoderState Export(const std::string& in, const std::string& out, bool gyro, bool stopAtOnce = false) {
    EncoderState state;
    {
      CMp4Join join;
      join.SetWindow(window_, 3);
      join.SetGyroEnabled(gyro);
      const bool started = join.Start(Utf8ToWide(in), Utf8ToWide(out));
      if (started && stopAtOnce) join.Stop();
      // Poll the way the export job does.
      while (started && join.GetState() == EncoderRunning) WaitMessageTimeout(10);
      state = join.GetState();
    }
    MSG msg;
    while (PeekMessage(&msg, window_, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_EXPORT_PROGRESS) progress_.push_back(msg.lParam);
      if (msg.message == WM_EXPORT_FAILED_NOTICE) notices_.push_back(reinterpret_cast<const wchar_t*>(msg.lParam));
      DispatchMessage(&msg);
    }
    return state;
  }

  // The decoded pictures of a file as RGB images.
  std::vector<synthcam::Image> Decode(const std::string& path, int width = kW, int height = kH) {
    const std::string raw = (dir_.path() / "frames.rgb").string();
    EXPECT_EQ(0, kctest::RunCommand("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"));
    const auto bytes = kctest::ReadFileBytes(raw);
    std::vector<synthcam::Image> frames;
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    for (size_t off = 0; off + frameBytes <= bytes.size(); off += frameBytes) {
      synthcam::Image img;
      img.width = width;
      img.height = height;
      img.rgb.assign(bytes.begin() + off, bytes.begin() + off + frameBytes);
      frames.push_back(std::move(img));
    }
    return frames;
  }

  kctest::TempDir dir_;
  HWND window_ = nullptr;
  std::vector<LPARAM> progress_;
  std::vector<std::wstring> notices_;
};

// Block means of f x f pixels: brightness and colour without the finest detail, which a small
// dual-fisheye frame cannot resolve.
synthcam::Image BlockMeans(const synthcam::Image& img, int f) {
  synthcam::Image out;
  out.width = img.width / f;
  out.height = img.height / f;
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < f; ++j)
          for (int i = 0; i < f; ++i) sum += img.pixel(x * f + i, y * f + j)[c];
        out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<std::uint8_t>((sum + f * f / 2) / (f * f));
      }
  return out;
}

synthrec::RecordingOptions SmallRecording() {
  synthrec::RecordingOptions o;
  o.width = kW;
  o.height = kH;
  o.frames = 12;
  o.crf = 10;
  return o;
}

TEST_F(Mp4JoinTest, GyroStraightensTheTurningCamera) {
  const auto options = SmallRecording();
  const std::string in = Record("cam.mp4", options);
  const std::string out = (dir_.path() / "cam_1.mp4").string();
  ASSERT_EQ(EncoderFinished, Export(in, out, true));
  EXPECT_TRUE(notices_.empty());
  const auto frames = Decode(out);
  ASSERT_EQ(static_cast<size_t>(options.frames), frames.size());
  const synthcam::Image scene = synthcam::RenderScene(kW, kH);
  for (size_t i = 0; i < frames.size(); i += 5) {
    const double psnr = synthcam::Psnr(frames[i], scene);
    const double colour = synthcam::Psnr(BlockMeans(frames[i], 4), BlockMeans(scene, 4));
    std::printf("gyro on, frame %zu: PSNR %.2f dB against the scene, %.2f dB in 4x4 block means\n", i, psnr, colour);
    EXPECT_GE(psnr, 35.0) << "frame " << i;    // measured 36.7 to 37.0 dB
    EXPECT_GE(colour, 40.0) << "frame " << i;  // measured 41.7 to 42.3 dB
  }
  // The gyro matters: the last frame without it is far from the scene.
  const std::string plain = (dir_.path() / "cam_2.mp4").string();
  ASSERT_EQ(EncoderFinished, Export(in, plain, false));
  const auto unstabilised = Decode(plain);
  ASSERT_EQ(frames.size(), unstabilised.size());
  EXPECT_LT(synthcam::Psnr(unstabilised.back(), scene), 20.0);

  // The finished file takes the spherical-video box.
  ASSERT_TRUE(CExportCodecPoolJob::InjectSphericalMetadata(Utf8ToWide(out)));
  std::string sideData;
  kctest::RunCommand("ffprobe -v error -select_streams v -show_entries stream_side_data=side_data_type,projection -of csv=p=0 '" + out + "'", &sideData);
  EXPECT_NE(std::string::npos, sideData.find("Spherical Mapping")) << sideData;
  EXPECT_NE(std::string::npos, sideData.find("equirectangular")) << sideData;

  // Progress stayed below 10000 and rose.
  ASSERT_FALSE(progress_.empty());
  EXPECT_LT(*std::max_element(progress_.begin(), progress_.end()), 10000);
}

// Sizes whose rows are no multiple of 64 bytes (400 x 4 in the read-back picture, 200 in the
// chroma planes) and whose chroma planes end in a partial strip of the chroma upload (100 rows)
// or fit in one (40): every row comes back in its place.
TEST_F(Mp4JoinTest, PictureSizesOfEveryRowLength) {
  for (const auto& [w, h] : {std::pair{160, 80}, std::pair{400, 200}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto options = SmallRecording();
    options.width = w;
    options.height = h;
    options.frames = 2;
    const std::string in = Record("size.mp4", options);
    const std::string out = (dir_.path() / "size_1.mp4").string();
    ASSERT_EQ(EncoderFinished, Export(in, out, true));
    const auto frames = Decode(out, w, h);
    ASSERT_EQ(2u, frames.size());
    const synthcam::Image scene = synthcam::RenderScene(w, h);
    for (const auto& frame : frames) {
      const double colour = synthcam::Psnr(BlockMeans(frame, 4), BlockMeans(scene, 4));
      std::printf("%d x %d: %.2f dB in 4x4 block means against the scene\n", w, h, colour);
      EXPECT_GE(colour, 39.0);  // measured 41.3 to 43.1 dB
    }
    fs::remove(in);
    fs::remove(out);
  }
}

TEST_F(Mp4JoinTest, OneGyroRuleForEveryRecord) {
  // Every frame shows the scene turned the same way, so one record fits them all.
  auto options = SmallRecording();
  options.frames = 3;
  options.degreesPerFrame = 0;
  options.startDegrees = 40;
  options.turnAxis = {0.3, 1.0, 0.2};
  const std::string turned = Record("turned.mp4", options);
  const std::string nogyro = (dir_.path() / "nogyro.mp4").string();
  ASSERT_EQ(EncoderFinished, Export(turned, nogyro, false));
  const auto unstraightened = Decode(nogyro);
  ASSERT_EQ(3u, unstraightened.size());

  const synthcam::Matrix3 g = synthcam::GyroUndoing(synthrec::FrameRotation(options, 0));
  std::array<float, 9> gyro;
  for (int i = 0; i < 9; ++i) gyro[i] = static_cast<float>(g[i]);
  const synthcam::Image scene = synthcam::RenderScene(kW, kH);
  for (const kctest::GyroBlockCase& c : kctest::GyroBlockCases(gyro)) {
    options.gyroRecord = c.matrix;
    const std::string in = Record("block.mp4", options);
    const std::string out = (dir_.path() / "block_pano.mp4").string();
    std::string trace;
    std::mutex traceLock;
    auto old = platform::SetTraceSink([&](const std::string& line) {
      std::lock_guard<std::mutex> guard(traceLock);
      trace += line;
    });
    const EncoderState state = Export(in, out, true);
    platform::SetTraceSink(old);
    ASSERT_EQ(EncoderFinished, state) << c.name;
    const auto frames = Decode(out);
    ASSERT_EQ(3u, frames.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (c.applied) {
        const double psnr = synthcam::Psnr(frames[i], scene);
        std::printf("gyro record '%s', frame %zu: PSNR %.2f dB against the scene\n", c.name, i, psnr);
        EXPECT_GE(psnr, 34.5) << c.name << " frame " << i;  // measured 36.9 to 37.0 dB for both
      } else {
        const double same = synthcam::Psnr(frames[i], unstraightened[i]);
        EXPECT_GE(same, 60.0) << c.name << " frame " << i << ": not stitched as without the gyro";
      }
    }
    if (!c.applied) {
      std::lock_guard<std::mutex> guard(traceLock);
      EXPECT_NE(trace.find("ignored"), std::string::npos) << c.name << ": " << trace;
    }
    fs::remove(out);
  }
}

TEST_F(Mp4JoinTest, RecordingWithoutLensMapsUsesTheDefaultMaps) {
  auto options = SmallRecording();
  options.frames = 3;
  options.gyroBox = false;
  options.audio = false;
  const std::string withMaps = Record("maps.mp4", options);
  options.lensBox = false;
  const std::string withoutMaps = Record("nomaps.mp4", options);
  const std::string out1 = (dir_.path() / "maps_1.mp4").string();
  const std::string out2 = (dir_.path() / "nomaps_1.mp4").string();
  ASSERT_EQ(EncoderFinished, Export(withMaps, out1, true));  // no gyro table: nothing to apply
  ASSERT_EQ(EncoderFinished, Export(withoutMaps, out2, true));
  EXPECT_TRUE(fs::exists(platform::NativePath(getDefaultLUTDir()) + "l_x_int.png"));
  // The default maps are the ideal lens's, the same lens the recording's own maps describe.
  const auto a = Decode(out1);
  const auto b = Decode(out2);
  ASSERT_EQ(3u, a.size());
  ASSERT_EQ(3u, b.size());
  const double psnr = synthcam::Psnr(a[2], b[2]);
  std::printf("default maps against the recording's own maps: PSNR %.2f dB\n", psnr);
  EXPECT_GE(psnr, 60.0);  // measured identical pictures (the same ideal lens)
}

TEST_F(Mp4JoinTest, FailuresEndFailedWithoutOutputAndWithTheNotice) {
  auto options = SmallRecording();
  options.frames = 30;
  const std::string good = Record("good.mp4", options);
  const std::string out = (dir_.path() / "good_1.mp4").string();
  {  // a stop while it runs
    SCOPED_TRACE("stop");
    const EncoderState state = Export(good, out, true, true);
    EXPECT_EQ(EncoderStopped, state);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(kctest::TempFilesIn(fs::path(out).parent_path()).empty());
    ASSERT_EQ(1u, notices_.size());
    EXPECT_EQ(L"good.mp4TransCoding Failed", notices_[0]);
  }
  {  // lens maps whose PNG data is corrupt
    SCOPED_TRACE("corrupt lens box");
    notices_.clear();
    ContainerCameraData data;
    ASSERT_TRUE(data.Read(good));
    ASSERT_GT(data.lutSize, 200);
    auto bytes = kctest::ReadFileBytes(good);
    for (int i = 0; i < 64; ++i) bytes[static_cast<size_t>(data.lutOffset) + 64 + 40 + i] ^= 0x5A;
    const std::string broken = (dir_.path() / "broken.mp4").string();
    ASSERT_TRUE(kctest::WriteFileBytes(broken, bytes));
    const std::string brokenOut = (dir_.path() / "broken_1.mp4").string();
    EXPECT_EQ(EncoderFailed, Export(broken, brokenOut, false));
    EXPECT_FALSE(fs::exists(brokenOut));
    EXPECT_TRUE(kctest::TempFilesIn(fs::path(brokenOut).parent_path()).empty());
    ASSERT_EQ(1u, notices_.size());
    EXPECT_EQ(L"broken.mp4TransCoding Failed", notices_[0]);
  }
  // Truncated recordings: cut in the camera boxes at the end, in the movie box, in the media.
  const auto whole = kctest::ReadFileBytes(good);
  for (size_t keep : {whole.size() - 100, whole.size() * 3 / 4, whole.size() / 4}) {
    SCOPED_TRACE("truncated to " + std::to_string(keep) + " of " + std::to_string(whole.size()));
    notices_.clear();
    const std::string cut = (dir_.path() / "cut.mp4").string();
    ASSERT_TRUE(kctest::WriteFileBytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + keep)));
    const std::string cutOut = (dir_.path() / "cut_1.mp4").string();
    EXPECT_NE(EncoderFinished, Export(cut, cutOut, false));
    EXPECT_FALSE(fs::exists(cutOut));
    EXPECT_TRUE(kctest::TempFilesIn(fs::path(cutOut).parent_path()).empty());
    EXPECT_EQ(1u, notices_.size());
  }
  // Every job's own map folder is gone again.
  std::error_code ec;
  size_t left = 0;
  for (auto& e : fs::directory_iterator(platform::NativePath(getVideoLUTDir()), ec)) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(0u, left);
}

TEST(Mp4JoinGyro, FrameIndexAndRecordChoice) {
  EXPECT_EQ(30, CMp4Join::GetGyroFrameIndex(30.0f, 1000000));
  EXPECT_EQ(1, CMp4Join::GetGyroFrameIndex(30.0f, 16667));
  EXPECT_EQ(0, CMp4Join::GetGyroFrameIndex(30.0f, 16666));
  // Past 35.8 minutes the index keeps growing (64-bit times).
  EXPECT_EQ(90000, CMp4Join::GetGyroFrameIndex(30.0f, 3000LL * 1000000));

  std::vector<std::uint8_t> table(3 * 40, 0);
  for (int r = 0; r < 3; ++r) {
    float first = static_cast<float>(r + 1);
    std::memcpy(table.data() + r * 40, &first, 4);
  }
  float m[9];
  struct {
    std::int64_t size, stride, index;
    bool ok;
    float first;
  } cases[] = {
      {120, 40, 0, true, 1},   {120, 40, 2, true, 3},  {120, 40, 7, true, 3},  // past the end: the last record
      {120, 40, -4, true, 1},  {119, 40, 2, true, 2},                          // the last whole record
      {30, 40, 0, false, 0},                                                   // smaller than one record
      {120, 20, 0, false, 0},                                                  // stride below nine floats
  };
  for (auto c : cases) {
    EXPECT_EQ(c.ok, CMp4Join::ReadGyroMatrix(table.data(), c.size, c.stride, c.index, m))
        << c.size << "/" << c.stride << "/" << c.index;
    if (c.ok) {
      EXPECT_EQ(c.first, m[0]);
    }
  }
  const float nan = std::nanf("");
  std::memcpy(table.data() + 4, &nan, 4);
  EXPECT_FALSE(CMp4Join::ReadGyroMatrix(table.data(), 120, 40, 0, m));
}

}  // namespace
