// The synthetic camera recording read back: our reader finds its lens table and gyro table, ffprobe
// and the decoder see an ordinary H.264 + AAC MP4, and the frames show the scene as the camera
// turned.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "synthrec.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Runs ffprobe so that it prints only the requested entries as bare comma-separated values, one
// line per stream, with p=0 dropping the section name. Tests can then compare the whole output as
// one string. A nonzero exit fails the test, but the text read so far is still returned.
std::string Probe(const fs::path& file, const std::string& entries) {
  std::string out;
  EXPECT_EQ(kctest::RunCommand("ffprobe -v error " + entries + " -of csv=p=0 '" + file.string() + "'", &out), 0);
  return out;
}

// Every decoded frame as RGB, one after the other.
std::string DecodeRgb(const fs::path& file) {
  // Only the video stream is decoded (-map 0:v), as packed rgb24 written to standard output, so
  // frame i occupies bytes i*w*h*3 up to (i+1)*w*h*3. The -nostdin flag keeps ffmpeg from reading
  // the terminal.
  std::string out;
  EXPECT_EQ(kctest::RunCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                                   "' -map 0:v -f rawvideo -pix_fmt rgb24 -",
                               &out),
            0);
  return out;
}

// Copies the bytes of frame index. If the decoded data is too short for that frame, the image
// keeps its width and height but has an empty rgb vector. For example, at 192 x 96 each frame is
// 55296 bytes, so frame 7 starts at byte 387072.
synthcam::Image FrameOf(const std::string& rgb, int index, int w, int h) {
  synthcam::Image img;
  img.width = w;
  img.height = h;
  const std::size_t n = std::size_t(w) * h * 3;
  if (rgb.size() >= (index + 1) * n)
    img.rgb.assign(rgb.begin() + index * n, rgb.begin() + (index + 1) * n);
  return img;
}

// Initialising a namespace-scope constant runs av_log_set_level once before any test starts, so
// the FFmpeg libraries in this process print only errors. The comma expression yields 0 to give
// the constant its value.
const int g_quiet = (av_log_set_level(AV_LOG_ERROR), 0);

TEST(SyntheticRecording, ReaderFindsItsTablesAndTheFramesShowTheTurningScene) {
  kctest::TempDir dir;
  const fs::path file = dir / "rec.mp4";
  synthrec::RecordingOptions o;
  o.width = 192;
  o.height = 96;
  o.frames = 8;
  o.rateNum = 25;
  o.lutWidth = 91;
  o.lutHeight = 46;
  o.gyroStride = 44;
  o.degreesPerFrame = 10.0;
  std::string error;
  ASSERT_TRUE(synthrec::WriteRecording(file.string(), o, &error)) << error;
  // A finished recording must leave no file with the .partial suffix beside it.
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));

  ContainerCameraData data;
  ASSERT_TRUE(data.Read(file.string()));
  // The lens table the reader located must match, byte for byte, the one the generator embeds for
  // this 91 x 46 size. lutOffset is an offset into the whole file.
  const std::vector<std::uint8_t> table = synthcam::BuildEmbeddedTable(o.lutWidth, o.lutHeight);
  ASSERT_EQ(data.lutSize, std::int64_t(table.size()));
  const std::vector<std::uint8_t> bytes = kctest::ReadFileBytes(file);
  EXPECT_TRUE(std::equal(table.begin(), table.end(), bytes.begin() + data.lutOffset));

  ASSERT_EQ(data.gyroStride, 44);
  // Eight frames of 44 bytes each. Only the first 36 bytes of each record, nine floats, are
  // checked below, so the reader has to step by the stride rather than by 36.
  ASSERT_EQ(data.gyroDataSize, 8 * 44);
  for (int i = 0; i < o.frames; ++i) {
    // Each stored matrix must equal the one that undoes that frame's rotation, compared element by
    // element as floats.
    const synthcam::Matrix3 g = synthcam::GyroUndoing(synthrec::FrameRotation(o, i));
    float stored[9];
    std::memcpy(stored, data.gyroData + i * data.gyroStride, sizeof stored);
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(stored[k], float(g[k])) << "frame " << i << " element " << k;
  }
  // The three offsets must come in file order: outer box, then inner box, then the spherical
  // insertion point.
  EXPECT_GT(data.outerBoxOffset, 0);
  EXPECT_GT(data.innerBoxOffset, data.outerBoxOffset);
  EXPECT_GT(data.sphericalInsertOffset, data.innerBoxOffset);

  EXPECT_EQ(Probe(file, "-select_streams v -show_entries stream=codec_name,width,height,r_frame_rate,nb_frames"),
            "h264,192,96,25/1,8\n");
  EXPECT_EQ(Probe(file, "-select_streams a -show_entries stream=codec_name,sample_rate,channels"),
            "aac,48000,2\n");

  const std::string rgb = DecodeRgb(file);
  // 8 frames of 192 x 96 x 3 give 442368 bytes; any other size means frames were dropped or
  // decoded at a different size.
  ASSERT_EQ(rgb.size(), std::size_t(8) * 192 * 96 * 3);
  const synthcam::Image first = FrameOf(rgb, 0, 192, 96);
  const synthcam::Image last = FrameOf(rgb, 7, 192, 96);
  const double firstPsnr = synthcam::Psnr(first, synthcam::RenderDualFisheye(192, 96, synthrec::FrameRotation(o, 0)));
  const double lastPsnr = synthcam::Psnr(last, synthcam::RenderDualFisheye(192, 96, synthrec::FrameRotation(o, 7)));
  // The last frame must match its rotated rendering at least 10 dB better than the unturned one,
  // so a recording whose scene never turned fails.
  const double lastUnturned = synthcam::Psnr(last, synthcam::RenderDualFisheye(192, 96));
  std::printf("recording: frame 0 PSNR %.2f dB, frame 7 %.2f dB, frame 7 against the unturned frame %.2f dB\n",
              firstPsnr, lastPsnr, lastUnturned);
  EXPECT_GT(firstPsnr, 28.0);  // measured 30.7 dB: 4:2:0 chroma of a small frame limits it
  EXPECT_GT(lastPsnr, 27.0);   // measured 29.2 dB
  EXPECT_LT(lastUnturned, lastPsnr - 10.0);
  RecordProperty("first_frame_psnr", std::to_string(firstPsnr));
}

TEST(SyntheticRecording, SizesWhoseRowsAreNoWholeNumberOfVectorsShowTheScene) {
  // The scaler reads its RGB source in vector-sized pieces; 220 x 242 once read past the image.
  kctest::TempDir dir;
  // Bounds a few dB under what each measured (in the comment).
  const struct {
    int w, h;
    double psnr;
  } sizes[] = {{220, 242, 29.0},  // 31.3
               {18, 16, 17.5},    // 19.8
               {34, 18, 20.0}};   // 22.1
  for (const auto& [w, h, bound] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    synthrec::RecordingOptions o;
    o.width = w;
    o.height = h;
    o.frames = 1;
    o.audio = false;
    // Every size is written to the same file name in turn, replacing the previous one; each
    // recording has a single frame and no audio.
    const fs::path file = dir / "odd.mp4";
    std::string error;
    ASSERT_TRUE(synthrec::WriteRecording(file.string(), o, &error)) << error;
    const synthcam::Image frame = FrameOf(DecodeRgb(file), 0, w, h);
    // 4:2:0 chroma of a detailed scene in a few pixels limits it.
    const double psnr = synthcam::Psnr(frame, synthcam::RenderDualFisheye(w, h, synthrec::FrameRotation(o, 0)));
    std::printf("%d x %d: PSNR %.2f dB against the frame drawn\n", w, h, psnr);
    EXPECT_GT(psnr, bound);
  }
}

TEST(SyntheticRecording, AFailedWriteLeavesNoFileBehind) {
  kctest::TempDir dir;
  synthrec::RecordingOptions o;
  o.width = 32;
  o.height = 16;
  o.frames = 1;
  // The recording is complete but cannot be renamed onto a folder of that name.
  fs::create_directory(dir / "taken.mp4");
  std::string error;
  // The write must fail because the final name is a directory, report some error text, and remove
  // its partial file while leaving the directory in place.
  EXPECT_FALSE(synthrec::WriteRecording((dir / "taken.mp4").string(), o, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "taken.mp4.partial"));
  EXPECT_TRUE(fs::is_directory(dir / "taken.mp4"));
}

TEST(SyntheticRecording, FrameRatesAndOptionalParts) {
  kctest::TempDir dir;
  struct Case {
    int num, den;
    bool audio, lens, gyro;
    const char* rate;
    const char* duration;
  } cases[] = {
      {30, 1, true, true, true, "30/1", "0.200000"},
      {30000, 1001, true, false, true, "30000/1001", "0.200200"},
      {25, 1, false, true, false, "25/1", "0.240000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    synthrec::RecordingOptions o;
    o.width = 64;
    o.height = 32;
    o.frames = 6;
    o.rateNum = c.num;
    o.rateDen = c.den;
    o.audio = c.audio;
    o.lensBox = c.lens;
    o.gyroBox = c.gyro;
    o.lutWidth = 9;
    o.lutHeight = 5;
    const fs::path file = dir / "r.mp4";
    std::string error;
    ASSERT_TRUE(synthrec::WriteRecording(file.string(), o, &error)) << error;
    // Duration is frames divided by rate: 6/30 = 0.2 s, 6*1001/30000 = 0.2002 s and 6/25 = 0.24 s.
    // The expected text puts duration before the frame count, since ffprobe prints fields in its
    // own order rather than the order asked for.
    EXPECT_EQ(Probe(file, "-select_streams v -show_entries stream=r_frame_rate,nb_frames,duration"),
              std::string(c.rate) + "," + c.duration + ",6\n");
    EXPECT_EQ(Probe(file, "-show_entries stream=codec_type"), c.audio ? "video\naudio\n" : "video\n");
    ContainerCameraData data;
    ASSERT_TRUE(data.Read(file.string()));
    EXPECT_EQ(data.lutSize > 0, c.lens);
    // The stride is left at its default here, so each of the 6 frames takes 36 bytes, and a
    // recording without the gyro box reports no data at all.
    EXPECT_EQ(data.gyroDataSize, c.gyro ? 6 * 36 : 0);
  }
  synthrec::RecordingOptions bad;
  bad.width = 63;
  std::string error;
  // An odd width of 63 must be refused with an error text, and no output file may be left behind.
  EXPECT_FALSE(synthrec::WriteRecording((dir / "bad.mp4").string(), bad, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "bad.mp4"));
}

}  // namespace
