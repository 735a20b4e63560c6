// The transcoder end to end on small generated recordings: every picture goes through a frame
// callback that converts it to RGB on the CPU and hands it back, so the output must reproduce the
// source picture for picture, with the audio copied untouched.
#include "kavricamera/ffmpeg/mp4encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "kavricamera/threadpool/exportmessages.h"
#include "machinelimits.h"
#include "platform/text.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Full-range BT.601, as the stitching shader converts.
struct CpuStitcher {
  CMp4Encoder* encoder = nullptr;
  std::vector<std::uint8_t> rgb;
  int frames = 0;
  std::vector<std::int64_t> times;
  int stopAfter = -1;  // frames before asking the encoder to stop
  bool stopAtEnd = false;  // the end callback asks the encoder to stop
  int gateStopAt = -1;     // the gate answers stop once this many frames were stitched
  int gatePauseAt = -1;    // the gate reports a pause once, at this many frames, then goes on
  int gateWaits = 0;
  // How pictures are handed back: 0 as RGB (EncodeRGBFrame), 1 every second one as studio-range
  // YUV (EncodeYUVBuffer) and the others as RGB, so that the two kinds of slot alternate.
  int yuvEvery = 0;
  std::vector<std::uint8_t> yuvBack;

  static void OnFrame(void* ctx, const std::uint8_t* yuv, int w, int h, std::int64_t t) {
    auto* self = static_cast<CpuStitcher*>(ctx);
    self->times.push_back(t);
    self->rgb.resize(static_cast<size_t>(w) * h * 3);
    const std::uint8_t* u = yuv + static_cast<size_t>(w) * h;
    const std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double Y = yuv[y * w + x];
        const double U = u[(y / 2) * (w / 2) + x / 2] - 128.0;
        const double V = v[(y / 2) * (w / 2) + x / 2] - 128.0;
        const double c[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
        for (int k = 0; k < 3; ++k)
          self->rgb[(static_cast<size_t>(y) * w + x) * 3 + k] =
              static_cast<std::uint8_t>(std::clamp(std::lround(c[k]), 0L, 255L));
      }
    if (self->yuvEvery > 0 && self->frames % 2 == 1) {
      // Full range to studio range, as the encoder's output is flagged.
      const size_t size = static_cast<size_t>(w) * h * 3 / 2;
      self->yuvBack.resize(size);
      for (size_t i = 0; i < size; ++i) {
        const double value = i < static_cast<size_t>(w) * h ? 16.0 + yuv[i] * 219.0 / 255.0
                                                              : 128.0 + (yuv[i] - 128.0) * 224.0 / 255.0;
        self->yuvBack[i] = static_cast<std::uint8_t>(std::lround(value));
      }
      self->encoder->EncodeYUVBuffer(self->yuvBack.data());
    } else {
      self->encoder->EncodeRGBFrame(self->rgb.data(), self->rgb.size());
    }
    if (++self->frames == self->stopAfter) self->encoder->Stop();
  }
  static void OnStage(void*) {}
  static void OnEnd(void* ctx) {
    auto* self = static_cast<CpuStitcher*>(ctx);
    if (self->stopAtEnd) self->encoder->Stop();
  }
  static int Gate(void* ctx, bool block) {
    auto* self = static_cast<CpuStitcher*>(ctx);
    if (block) {
      ++self->gateWaits;
      return CMp4Encoder::GateGo;
    }
    if (self->frames == self->gateStopAt) return CMp4Encoder::GateStop;
    if (self->frames == self->gatePauseAt && self->gateWaits == 0) return CMp4Encoder::GatePaused;
    return CMp4Encoder::GateGo;
  }
};

std::string makeRecording(const kctest::TempDir& dir, const std::string& name, const std::string& rate,
                          const std::string& extra = "", bool audio = true) {
  const std::string path = (dir.path() / name).string();
  std::ostringstream cmd;
  // Smooth moving colours: chroma subsampling costs little, so differences are the transcoder's.
  // The gradients source picks its colours at random each run, so the figures vary by a few dB.
  cmd << "ffmpeg -v error -y -f lavfi -i gradients=size=128x64:speed=0.05:rate=" << rate;
  if (audio) cmd << " -f lavfi -i sine=frequency=440:sample_rate=48000";
  // A camera records at a high bit rate; the export keeps the source's.
  cmd << " -t 2 -c:v libx264 -preset ultrafast -crf 8 -g 12 -bf 2 " << extra;
  if (audio) cmd << " -c:a aac -b:a 64k";
  cmd << " '" << path << "'";
  EXPECT_EQ(0, kctest::RunCommand(cmd.str())) << cmd.str();
  return path;
}

double av_q2d_rate(const std::string& rate) {
  const auto slash = rate.find('/');
  return slash == std::string::npos ? std::stod(rate) : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

std::string probe(const std::string& args) {
  std::string out;
  kctest::RunCommand("ffprobe -v error " + args, &out);
  return out;
}

double rgbPsnr(const std::string& a, const std::string& b) {
  std::string out;
  kctest::RunCommand("ffmpeg -v info -i '" + a + "' -i '" + b +
                         "' -lavfi '[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]psnr' -f null - 2>&1",
                     &out);
  const auto pos = out.find("average:");
  if (pos == std::string::npos) return 0;
  const std::string v = out.substr(pos + 8, out.find(' ', pos) - pos - 8);
  return v == "inf" ? 99.0 : std::stod(v);
}

struct Transcode {
  HWND window = CreateWindowHandle();
  CpuStitcher stitcher;
  std::vector<LPARAM> progress;
  std::vector<std::wstring> notices;
  EncoderState state = EncoderIdle;

  ~Transcode() { DestroyWindow(window); }

  bool run(const std::string& in, const std::string& out, int stopAfter = -1) {
    bool opened;
    {
      CMp4Encoder encoder;
      stitcher.encoder = &encoder;
      stitcher.stopAfter = stopAfter;
      encoder.SetWindow(window, 5);
      encoder.SetCallbacks(&CpuStitcher::OnFrame, &CpuStitcher::OnStage, &CpuStitcher::OnEnd, &stitcher);
      encoder.SetGate(&CpuStitcher::Gate, &stitcher);
      opened = encoder.Open(Utf8ToWide(in), Utf8ToWide(out));
      if (opened) encoder.Join();
      state = encoder.GetState();
    }
    MSG msg;
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_EXPORT_PROGRESS) {
        EXPECT_EQ(5u, msg.wParam);
        progress.push_back(msg.lParam);
      }
      if (msg.message == WM_EXPORT_FAILED_NOTICE) notices.push_back(reinterpret_cast<const wchar_t*>(msg.lParam));
      DispatchMessage(&msg);
    }
    return opened;
  }
};

TEST(Mp4Encoder, ReproducesEveryPictureAndCopiesTheAudio) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "in.mp4", "30");
  const std::string out = (dir.path() / "out.mp4").string();
  Transcode job;
  ASSERT_TRUE(job.run(in, out));
  EXPECT_EQ(EncoderFinished, job.state);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_TRUE(kctest::TempFilesIn(fs::path(out).parent_path()).empty());
  EXPECT_TRUE(job.notices.empty());

  // Same pictures, H.264 without B-frames, keyframes every 30 pictures.
  EXPECT_EQ(60, job.stitcher.frames);
  EXPECT_EQ("60\n", probe("-select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + out + "'"));
  EXPECT_EQ("h264,0\n", probe("-select_streams v -show_entries stream=codec_name,has_b_frames -of csv=p=0 '" + out + "'"));
  const std::string keys = probe("-select_streams v -show_entries packet=flags -of csv=p=0 '" + out + "'");
  std::vector<int> keyIndexes;
  std::istringstream lines(keys);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i)
    if (!line.empty() && line[0] == 'K') keyIndexes.push_back(i);
  EXPECT_EQ((std::vector<int>{0, 30}), keyIndexes);
  EXPECT_EQ("30/1\n", probe("-select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 '" + out + "'"));
  EXPECT_EQ("tv,smpte170m\n",
            probe("-select_streams v -show_entries stream=color_range,color_space -of csv=p=0 '" + out + "'"));

  // Audio: stream 1, packets byte-identical with the same timestamps.
  const std::string audioArgs = "-select_streams a -show_entries packet=pts,duration,size,data_hash -show_data_hash MD5 -of csv=p=0 ";
  EXPECT_EQ(probe(audioArgs + "'" + in + "'"), probe(audioArgs + "'" + out + "'"));
  EXPECT_EQ("1\n", probe("-select_streams a -show_entries stream=index -of csv=p=0 '" + out + "'"));

  const double psnr = rgbPsnr(in, out);
  std::printf("transcoded against the source: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 38.0);  // measured 40.6 to 52.0 dB: the generated source's colours differ every run

  // Picture times in microseconds, one frame apart.
  ASSERT_EQ(60u, job.stitcher.times.size());
  EXPECT_EQ(0, job.stitcher.times[0]);
  EXPECT_NEAR(1000000, job.stitcher.times[30], 1);

  // Progress: rising, always below 10000 (the job posts 10000 itself).
  ASSERT_FALSE(job.progress.empty());
  EXPECT_TRUE(std::is_sorted(job.progress.begin(), job.progress.end()));
  EXPECT_LT(job.progress.back(), 10000);
  EXPECT_GT(job.progress.back(), 5000);
}

// Pictures handed back as RGB and as YUV in turn: every picture lands in its own place in the
// output (a moving test pattern with a frame counter, so a picture repeated, swapped or written
// over by the next one shows in the worst frame's PSNR).
TEST(Mp4Encoder, RgbAndYuvPicturesHandedBackInTurnKeepTheirOrder) {
  kctest::TempDir dir;
  const std::string in = (dir.path() / "in.mp4").string();
  ASSERT_EQ(0, kctest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=128x64:rate=30 -t 1 -c:v libx264 "
                                  "-preset ultrafast -crf 4 -g 12 '" + in + "'"));
  const std::string out = (dir.path() / "out.mp4").string();
  Transcode job;
  job.stitcher.yuvEvery = 2;
  ASSERT_TRUE(job.run(in, out));
  ASSERT_EQ(EncoderFinished, job.state);
  EXPECT_EQ(30, job.stitcher.frames);
  EXPECT_EQ("30\n", probe("-select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + out + "'"));
  std::string log;
  kctest::RunCommand("ffmpeg -v info -i '" + in + "' -i '" + out +
                         "' -lavfi '[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]psnr' -f null - 2>&1",
                     &log);
  const auto pos = log.find(" min:");
  ASSERT_NE(std::string::npos, pos) << log;
  const double worst = std::stod(log.substr(pos + 5));
  std::printf("RGB and YUV in turn: worst picture's PSNR %.2f dB against its source picture\n", worst);
  EXPECT_GT(worst, 32.0);  // measured 34.3 dB
}

TEST(Mp4Encoder, DurationAndSyncHoldForCommonFrameRates) {
  kctest::TempDir dir;
  for (const char* rate : {"30", "30000/1001", "25"}) {
    SCOPED_TRACE(rate);
    const std::string in = makeRecording(dir, "in.mp4", rate);
    const std::string out = (dir.path() / "out.mp4").string();
    Transcode job;
    ASSERT_TRUE(job.run(in, out));
    ASSERT_EQ(EncoderFinished, job.state);
    auto duration = [&](const std::string& file, const char* stream) {
      return std::stod(probe(std::string("-select_streams ") + stream +
                             " -show_entries stream=duration -of csv=p=0 '" + file + "'"));
    };
    const double frame = 1.0 / av_q2d_rate(rate);
    EXPECT_NEAR(duration(in, "v"), duration(out, "v"), frame) << probe("-show_entries stream=duration,time_base,start_time -of csv '" + out + "'");
    // Audio and video end together in the output as in the source.
    EXPECT_NEAR(duration(out, "v"), duration(out, "a"), frame + 0.03);
    // The video track's timescale as written (mdhd, which ffprobe gives as the time base): the
    // frame rate for whole rates, whose pictures are numbered 1, 2, 3...; the source's own time
    // base otherwise, so that 29.97 pictures keep their real times.
    const std::string timeBase = "-select_streams v -show_entries stream=time_base -of csv=p=0 ";
    const std::string expected = std::string(rate) == "30000/1001" ? probe(timeBase + "'" + in + "'")
                                                                   : "1/" + std::string(rate) + "\n";
    EXPECT_EQ(expected, probe(timeBase + "'" + out + "'"));
    if (std::string(rate) == "30000/1001") {
      EXPECT_EQ("1/30000\n", expected);
    }
    const std::string firstTimes = "-show_entries frame=pts_time -read_intervals %+#1 -of csv=p=0 ";
    EXPECT_EQ(probe("-select_streams v " + firstTimes + "'" + in + "'"), probe("-select_streams v " + firstTimes + "'" + out + "'"));
    fs::remove(out);
  }
}

TEST(Mp4Encoder, AudioAsTheFirstStreamStillComesOutAsStreamOne) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "in.mp4", "30", "-map 1:a -map 0:v");
  ASSERT_EQ("audio\nvideo\n", probe("-show_entries stream=codec_type -of csv=p=0 '" + in + "'"));
  const std::string out = (dir.path() / "out.mp4").string();
  Transcode job;
  ASSERT_TRUE(job.run(in, out));
  ASSERT_EQ(EncoderFinished, job.state);
  EXPECT_EQ(60, job.stitcher.frames);
  // Video first, audio second, each packet in its own stream.
  EXPECT_EQ("0,h264,video\n1,aac,audio\n",
            probe("-show_entries stream=index,codec_type,codec_name -of csv=p=0 '" + out + "'"));
  EXPECT_EQ("60\n", probe("-select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + out + "'"));
  const std::string audioArgs = "-select_streams a -show_entries packet=pts,duration,size,data_hash -show_data_hash MD5 -of csv=p=0 ";
  EXPECT_EQ(probe(audioArgs + "'" + in + "'"), probe(audioArgs + "'" + out + "'"));
  const double psnr = rgbPsnr(in, out);
  std::printf("audio-first source, transcoded: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 38.0);  // measured 41.7 to 47.0 dB (the source's colours differ every run)
}

TEST(Mp4Encoder, AnOutputNameNearTheFileSystemsLimit) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "in.mp4", "30", "-t 0.5", false);
  const std::string out = (dir.path() / (std::string(251, 'n') + ".mp4")).string();  // 255 bytes
  Transcode job;
  ASSERT_TRUE(job.run(in, out));
  EXPECT_EQ(EncoderFinished, job.state);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(kctest::TempFilesIn(dir.path()).empty());
}

TEST(Mp4Encoder, FullRangeSourceKeepsItsBrightness) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "in.mp4", "30", "-pix_fmt yuvj420p -color_range pc", false);
  const std::string out = (dir.path() / "out.mp4").string();
  Transcode job;
  ASSERT_TRUE(job.run(in, out));
  ASSERT_EQ(EncoderFinished, job.state);
  EXPECT_EQ("1\n", probe("-show_entries format=nb_streams -of csv=p=0 '" + out + "'"));
  const double psnr = rgbPsnr(in, out);
  std::printf("transcoded against the source: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 40.0);  // measured 43.0 to 52.0 dB (the source's colours differ every run)
}

TEST(Mp4Encoder, FailuresLeaveNoOutputAndPostTheNotice) {
  kctest::TempDir dir;
  const std::string good = makeRecording(dir, "clip.mp4", "30");
  const std::string out = (dir.path() / "out.mp4").string();

  {  // stopped in the middle
    Transcode job;
    ASSERT_TRUE(job.run(good, out, 10));
    EXPECT_EQ(EncoderStopped, job.state);
    EXPECT_EQ(10, job.stitcher.frames);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(kctest::TempFilesIn(fs::path(out).parent_path()).empty());
    ASSERT_EQ(1u, job.notices.size());
    EXPECT_EQ(L"clip.mp4TransCoding Failed", job.notices[0]);
  }
  {  // truncated: the movie box is at the end and is cut off
    auto bytes = kctest::ReadFileBytes(good);
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = (dir.path() / "cut.mp4").string();
    kctest::WriteFileBytes(cut, bytes);
    Transcode job;
    EXPECT_FALSE(job.run(cut, out));
    EXPECT_NE(EncoderFinished, job.state);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(kctest::TempFilesIn(fs::path(out).parent_path()).empty());
    ASSERT_EQ(1u, job.notices.size());
    EXPECT_EQ(L"cut.mp4TransCoding Failed", job.notices[0]);
  }
  {  // missing input
    Transcode job;
    EXPECT_FALSE(job.run((dir.path() / "missing.mp4").string(), out));
    EXPECT_EQ(EncoderFailed, job.state);
    EXPECT_EQ(1u, job.notices.size());
  }
}

// A stop decided with the outcome: whenever it comes, a finished state has its output in place and
// a stopped one has none (and posts the notice). The gate between pictures stops or pauses.
TEST(Mp4Encoder, TheStateAndTheOutputAlwaysAgree) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "clip.mp4", "30", "", false);
  const std::string out = (dir.path() / "out.mp4").string();
  const struct {
    const char* what;
    int stopAfter;
    bool stopAtEnd;
    int gateStopAt;
    int gatePauseAt;
    EncoderState state;
    int frames;
  } cases[] = {
      {"stopped in the last picture", 60, false, -1, -1, EncoderStopped, 60},
      {"stopped after the end", -1, true, -1, -1, EncoderFinished, 60},
      {"stopped by the gate", -1, false, 5, -1, EncoderStopped, 5},
      {"paused by the gate", -1, false, -1, 7, EncoderFinished, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Transcode job;
    job.stitcher.stopAtEnd = c.stopAtEnd;
    job.stitcher.gateStopAt = c.gateStopAt;
    job.stitcher.gatePauseAt = c.gatePauseAt;
    ASSERT_TRUE(job.run(in, out, c.stopAfter));
    EXPECT_EQ(c.state, job.state);
    EXPECT_EQ(c.frames, job.stitcher.frames);
    EXPECT_EQ(c.state == EncoderFinished, fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".part"));
    EXPECT_EQ(c.state == EncoderFinished ? 0u : 1u, job.notices.size());
    EXPECT_EQ(c.gatePauseAt >= 0 ? 1 : 0, job.stitcher.gateWaits);
    if (c.state == EncoderFinished) {
      EXPECT_EQ("60\n", probe("-select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + out + "'"));
      // Progress from the media time reaches the last picture's end.
      ASSERT_FALSE(job.progress.empty());
      EXPECT_EQ(9999, job.progress.back());
    }
    fs::remove(out);
  }
}

// Runs at each instruction set level this machine can be held to.
class Mp4EncoderAtCpuLevel : public kctest::AtCpuLevel {};
INSTANTIATE_AT_EACH_CPU_LEVEL(Mp4EncoderAtCpuLevel);

TEST_P(Mp4EncoderAtCpuLevel, NarrowAndOddlySizedVideosConvertEveryPicture) {
  // Widths whose rows are no whole number of the scaler's vectors (below 16 pixels most of all)
  // once overran the picture handed to the stitcher. The scaler's vectors are as wide as the
  // instruction sets it uses; the pictures it writes end at an inaccessible page, so that a
  // store past them faults at once.
  kctest::TempDir dir;
  kctest::GuardedScalerPictures guarded;
  // Each bound a few dB under what it measured (in the comment); rows written over by the
  // scaler, or a picture taken from the wrong place, cost far more.
  const struct {
    const char* size;
    double psnr;
  } cases[] = {{"6x4", 45.0},      // 47.6
               {"2x4", 60.0},      // identical pictures
               {"14x200", 36.5},   // 39.2
               {"18x10", 29.0},    // 31.4
               {"130x66", 32.5}};  // 34.9
  for (const auto& [size, bound] : cases) {
    SCOPED_TRACE(size);
    const std::string in = (dir.path() / (std::string(size) + ".mp4")).string();
    ASSERT_EQ(0, kctest::RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
                                    ":rate=10 -t 0.5 -c:v libx264 -preset ultrafast -crf 8 -pix_fmt yuv420p '" + in +
                                    "'"));
    const std::string out = (dir.path() / (std::string(size) + "-out.mp4")).string();
    Transcode job;
    ASSERT_TRUE(job.run(in, out));
    EXPECT_EQ(EncoderFinished, job.state);
    EXPECT_EQ(5, job.stitcher.frames);
    EXPECT_EQ(std::string(size) + "\n",
              probe("-select_streams v -show_entries stream=width,height -of csv=p=0:s=x '" + out + "'"));
    const double psnr = rgbPsnr(in, out);
    std::printf("%s: PSNR %.2f dB against the source\n", size, psnr);
    EXPECT_GT(psnr, bound);
  }
}

TEST(Mp4Encoder, SizesFourTwoZeroPicturesCannotTakeAreRefused) {
  kctest::TempDir dir;
  // Sizes 4:2:0 pictures cannot take (odd, or one pixel wide) are refused at the start, with no
  // output and no picture handed on.
  for (const char* size : {"7x5", "6x5", "7x4", "1x4"}) {
    SCOPED_TRACE(size);
    const std::string in = (dir.path() / (std::string(size) + ".mp4")).string();
    std::string scale(size);
    scale[scale.find('x')] = ':';
    ASSERT_EQ(0, kctest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10 -t 0.3 -vf scale=" +
                                    scale + " -c:v libx264 -preset ultrafast -pix_fmt yuv444p '" + in + "'"));
    const std::string out = (dir.path() / (std::string(size) + "-out.mp4")).string();
    Transcode job;
    EXPECT_FALSE(job.run(in, out));
    EXPECT_EQ(EncoderFailed, job.state);
    EXPECT_EQ(0, job.stitcher.frames);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(kctest::TempFilesIn(dir.path()).empty());
  }
}

TEST(Mp4Encoder, NamesAreFileNamesWhateverTheyHold) {
  // A ':' would make the container library read a protocol; bytes that are no UTF-8 must reach
  // the file system unchanged through the wide-string paths.
  kctest::TempDir dir;
  const std::string source = makeRecording(dir, "source.mp4", "25", "", false);
  // Names relative to the working folder, as a command line gives them ("a:b" reads as a URL).
  struct WorkingFolder {
    fs::path previous = fs::current_path();
    explicit WorkingFolder(const fs::path& p) { fs::current_path(p); }
    ~WorkingFolder() { fs::current_path(previous); }
  } workingFolder(dir.path());
  struct Case {
    const char* input;
    const char* folder;
    const char* output;
  } cases[] = {{"cam-10:30.mp4", "exp-1:2", "cam-10:30.mp4"},
               {"caf\xE9.mp4", "d\xE9j\xE0", "caf\xE9 \xFF.mp4"},
               {"file:x.mp4", "pipe:0", "concat:a.mp4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path in = c.input;
    fs::copy_file(source, in, fs::copy_options::overwrite_existing);
    fs::create_directories(c.folder);
    const fs::path out = fs::path(c.folder) / c.output;
    Transcode job;
    ASSERT_TRUE(job.run(in.string(), out.string()));
    EXPECT_EQ(EncoderFinished, job.state);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(kctest::TempFilesIn(out.parent_path()).empty());
    EXPECT_EQ(50, job.stitcher.frames);
  }
}

TEST(Mp4Encoder, WithoutACallbackContextTheTranscodeFails) {
  kctest::TempDir dir;
  const std::string in = makeRecording(dir, "in.mp4", "25", "", false);
  const std::string out = (dir.path() / "out.mp4").string();
  EncoderState state;
  {
    CMp4Encoder encoder;
    ASSERT_TRUE(encoder.Open(Utf8ToWide(in), Utf8ToWide(out)));
    encoder.Join();
    state = encoder.GetState();
  }
  EXPECT_EQ(EncoderFailed, state);
  EXPECT_FALSE(fs::exists(out));
}

// Records every picture as full-range planes: the converted picture as given, or the decoder's
// own planes (when the callback accepts them and is given them) stretched from a studio range as
// the stitching shader does. Hands back a grey picture.
struct PlaneRecorder {
  CMp4Encoder* encoder = nullptr;
  std::vector<std::vector<double>> pictures;  // Y, then U, then V, each row by row
  int given = 0;       // pictures whose planes came from the decoder
  int videoRange = 0;  // of those, how many in a studio range
  std::vector<std::uint8_t> grey;

  static void OnFrame(void* ctx, const std::uint8_t* yuv, int w, int h, std::int64_t) {
    auto* self = static_cast<PlaneRecorder*>(ctx);
    const CMp4Encoder::DecodedPlanes* planes = self->encoder->GetDecodedPlanes();
    EXPECT_TRUE((planes == nullptr) != (yuv == nullptr));
    std::vector<double> picture;
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      const std::uint8_t* base = yuv;
      int stride = pw;
      if (planes) {
        base = planes->data[p], stride = planes->linesize[p];
      } else if (yuv) {
        base = yuv + (p ? static_cast<size_t>(w) * h + (p - 1) * static_cast<size_t>(w / 2) * (h / 2) : 0);
      }
      for (int r = 0; r < ph && base; ++r)
        for (int c = 0; c < pw; ++c) {
          double value = base[static_cast<size_t>(r) * stride + c];
          if (planes && planes->videoRange)
            value = p ? 128.0 + (value - 128.0) * 255.0 / 224.0 : (value - 16.0) * 255.0 / 219.0;
          picture.push_back(value);
        }
    }
    self->pictures.push_back(std::move(picture));
    self->given += planes != nullptr;
    self->videoRange += planes && planes->videoRange;
    self->grey.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
    self->encoder->EncodeYUVBuffer(self->grey.data());
  }
  static void OnStage(void*) {}

  bool run(const std::string& in, const std::string& out, bool accept) {
    CMp4Encoder encoder;
    this->encoder = &encoder;
    encoder.SetCallbacks(&OnFrame, &OnStage, &OnStage, this);
    encoder.SetDecodedPlanesAccepted(accept);
    if (!encoder.Open(Utf8ToWide(in), Utf8ToWide(out))) return false;
    encoder.Join();
    return encoder.GetState() == EncoderFinished;
  }
};

TEST(Mp4Encoder, DecodedPlanesAreThePictureBeforeItsConversion) {
  // A frame callback that takes the decoder's planes gets them for 4:2:0 pictures of the BT.601
  // matrix (or none named), in either range, with their range; stretched to the full range they
  // are the picture it is otherwise given converted. Other pictures it is given converted.
  struct Case {
    const char* name;
    const char* options;
    bool given;
    bool videoRange;
  } cases[] = {
      {"studio range", "-pix_fmt yuv420p", true, true},
      {"studio range, BT.601", "-pix_fmt yuv420p -colorspace smpte170m", true, true},
      {"full range", "-pix_fmt yuvj420p -color_range pc", true, false},
      {"BT.709", "-pix_fmt yuv420p -colorspace bt709", false, false},
      {"4:4:4", "-pix_fmt yuv444p", false, false},
  };
  kctest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = (dir.path() / "in.mp4").string(), out = (dir.path() / "out.mp4").string();
    ASSERT_EQ(0, kctest::RunCommand(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x48:rate=10 -t 0.5 "
                                                "-c:v libx264 -preset ultrafast -crf 8 ") +
                                    c.options + " '" + in + "'"));
    PlaneRecorder converted, decoded;
    ASSERT_TRUE(converted.run(in, out, false));
    ASSERT_TRUE(decoded.run(in, out, true));
    EXPECT_EQ(0, converted.given);
    ASSERT_EQ(5u, decoded.pictures.size());
    ASSERT_EQ(converted.pictures.size(), decoded.pictures.size());
    EXPECT_EQ(c.given ? 5 : 0, decoded.given);
    EXPECT_EQ(c.videoRange ? 5 : 0, decoded.videoRange);
    double worst = 0;
    for (size_t f = 0; f < decoded.pictures.size(); ++f) {
      ASSERT_EQ(converted.pictures[f].size(), decoded.pictures[f].size());
      for (size_t i = 0; i < decoded.pictures[f].size(); ++i) {
        // The converter clips to the byte's range and rounds.
        const double expected = std::clamp(decoded.pictures[f][i], 0.0, 255.0);
        worst = std::max(worst, std::abs(expected - converted.pictures[f][i]));
      }
    }
    EXPECT_LE(worst, 1.0);
  }
}

TEST(Mp4Encoder, TrackTimescaleRounding) {
  struct {
    int num, den, expected;
  } cases[] = {{1, 60, 30}, {1001, 60000, 30}, {4, 60, 7}, {1, 25, 12}, {1, 50, 25}};
  for (auto c : cases) EXPECT_EQ(c.expected, CMp4Encoder::RoundNearest(c.num, c.den)) << c.num << "/" << c.den;
}

}  // namespace
