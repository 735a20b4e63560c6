#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exifparser/stilltestutil.h"
#include "kavricamera/veltlib/exifparser/panoramametadata.h"
#include "kavricamera/veltlib/stitchedstillexport.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "platform/text.h"
#include "gyroblocks.h"
#include "platform/trace.h"
#include "stillfile.h"
#include "synthcam/synthcam.h"
#include "synthstill.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Prints what a PSNR check measured and returns it. Every bound below sits a few dB under its
// measurement, so that a seam or pole artefact (down to about 34 dB) fails the check.
double Measured(const char* what, double psnr) {
  std::printf("%s: PSNR %.2f dB\n", what, psnr);
  return psnr;
}

synthcam::Image Decode(const fs::path& path) {
  synthcam::Image image;
  EXPECT_TRUE(synthstill::ReadJpeg(path.string(), &image.rgb, &image.width, &image.height)) << path;
  return image;
}

// Every quantisation value of the JPEG is 1, as libjpeg makes them at quality 100.
bool QuantisationIsQuality100(const fs::path& path) {
  const std::vector<std::uint8_t> b = kctest::ReadFileBytes(path);
  int tables = 0;
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
    const size_t length = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
    if (b[i + 1] == 0xDB) {
      size_t p = i + 4;
      while (p < i + 2 + length) {
        const bool sixteen = (b[p] >> 4) != 0;
        ++p;
        for (int k = 0; k < 64; ++k) {
          const int q = sixteen ? (b[p] << 8 | b[p + 1]) : b[p];
          p += sixteen ? 2 : 1;
          if (q != 1) return false;
        }
        ++tables;
      }
    }
    i += 2 + length;
  }
  return tables > 0;
}

Exiv2::ExifData ReadExif(const fs::path& path) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  return image->exifData();
}

// The XMP packet as the file stores it (the only one).
std::string XmpPacket(const fs::path& path) {
  const std::vector<std::string> packets = stilltest::XmpPackets(path);
  EXPECT_EQ(packets.size(), 1u) << path;
  return packets.empty() ? std::string() : packets[0];
}

bool Has(const Exiv2::ExifData& exif, const char* key) { return exif.findKey(Exiv2::ExifKey(key)) != exif.end(); }

long LongOf(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? -1 : it->toLong(0);
}

size_t EntriesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class StillExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initRendererEnvironment((res_.str() + "/").c_str(), nullptr));
    fs::create_directories(out_.path());
  }

  // Writes a still into the media folder.
  fs::path Still(const std::string& name, const synthstill::StillOptions& options) {
    const fs::path path = media_ / name;
    EXPECT_TRUE(synthstill::WriteSyntheticStill(path.string(), options)) << name;
    return path;
  }

  static synthstill::StillOptions Camera(int width = 1024, int height = 512) {
    synthstill::StillOptions o;
    o.width = width;
    o.height = height;
    return o;
  }

  // Exports source into the output folder; the source must not change, whatever the result.
  bool Export(const fs::path& source, const fs::path& dest, bool gyro = false, int filter = 0) {
    const auto before = kctest::ReadFileBytes(source);
    const bool ok = VeltGLRenderer::exportStitchedJPEG(dest.c_str(), source.c_str(), filter, gyro, nullptr);
    EXPECT_EQ(kctest::ReadFileBytes(source), before) << "the source changed";
    return ok;
  }

  fs::path PictureLUTDir() const { return platform::NativePath(getPictureLUTDir()); }

  kctest::TempDir res_;
  kctest::TempDir media_;
  kctest::TempDir out_;
};

TEST_F(StillExport, CameraStillBecomesTheTaggedSceneInOnePass) {
  synthstill::StillOptions o = Camera();
  const fs::path source = Still("camera.jpg", o);
  ASSERT_TRUE(ReadExif(source).findKey(Exiv2::ExifKey("Exif.Thumbnail.Compression")) != ReadExif(source).end());
  const fs::path dest = out_ / "camera_pano.jpg";
  ASSERT_TRUE(Export(source, dest));

  const synthcam::Image output = Decode(dest);
  ASSERT_EQ(output.width, o.width);
  ASSERT_EQ(output.height, o.height);
  const double psnr = synthcam::Psnr(output, synthstill::ExpectedPanorama(o));
  RecordProperty("psnr", std::to_string(psnr));
  std::printf("camera still: PSNR %.2f dB against the scene\n", psnr);
  EXPECT_GE(psnr, 43.0);  // measured 46.0 dB
  EXPECT_TRUE(QuantisationIsQuality100(dest));

  const Exiv2::ExifData exif = ReadExif(dest);
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "VELT");
  for (const auto& d : exif) EXPECT_NE(d.groupName(), "Thumbnail") << d.key();
  for (const char* key : {"Exif.Photo.SceneType", "Exif.Photo.FileSource"}) {
    EXPECT_EQ(LongOf(exif, key), 0) << key;
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey(key))->typeId(), Exiv2::unsignedLong) << key;
  }
  EXPECT_EQ(XmpPacket(dest), BuildGPanoPacket("VELT", "TQZB", "1.3.97.85.5.13333", "1024", "512"));

  std::string exiftool;
  ASSERT_EQ(kctest::RunCommand("exiftool -s -s -s -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels "
                               "-XMP-GPano:FullPanoHeightPixels '" + dest.string() + "'",
                               &exiftool),
            0);
  EXPECT_EQ(exiftool, "equirectangular\n1024\n512\n");

  // Nothing is left behind: no temporary files beside the output, no extracted maps.
  EXPECT_EQ(EntriesIn(out_.path()), 1u);
  EXPECT_EQ(EntriesIn(PictureLUTDir()), 0u);
}

TEST_F(StillExport, RemainingRowsFormANinthStrip) {
  // 517 rows: eight strips of 64 and a ninth of 5.
  synthstill::StillOptions o = Camera(1024, 517);
  const fs::path dest = out_ / "tall.jpg";
  ASSERT_TRUE(Export(Still("tall.jpg", o), dest));
  const synthcam::Image output = Decode(dest);
  ASSERT_EQ(output.height, 517);
  EXPECT_GE(Measured("nine strips", synthcam::Psnr(output, synthstill::ExpectedPanorama(o))), 43.0);  // measured 46.0 dB
}

// The segments of a JPEG before its first scan (EXIF, XMP, tables, frame header).
std::vector<std::uint8_t> HeaderSegments(const fs::path& path) {
  const std::vector<std::uint8_t> b = kctest::ReadFileBytes(path);
  size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) i += 2 + (static_cast<size_t>(b[i + 2]) << 8 | b[i + 3]);
  return std::vector<std::uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(i, b.size())));
}

// The strip height decides only where the draws are cut: the picture of the default strips is
// that of other layouts within rounding of a few edge pixels, and the metadata is the same byte for
// byte. The layouts: one strip for the whole image, two and three strips (as many as the export
// draws ahead of its read-backs), eighths (the earlier layout), and strips thinner than the slices
// read back at a time. A strip drawn at the wrong place, read from the wrong target or missing rows
// falls far below the bound.
TEST_F(StillExport, TheStripHeightLeavesThePictureAndMetadataAsTheyWere) {
  struct Case {
    const char* name;
    bool gyro;
  };
  struct Layout {
    const char* name;
    int rows;
  };
  // 576 rows: nine strips of 64.
  const Layout layouts[] = {{"one strip", 576}, {"two strips", 288},        {"three strips", 192},
                            {"eighths", 576 / 8}, {"strips of 12 rows", 12}};
  for (const Case& c : {Case{"camera still", false}, Case{"gyro still (second pass)", true}}) {
    SCOPED_TRACE(c.name);
    synthstill::StillOptions o = Camera(1024, 576);
    if (c.gyro) o.rotation = synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 0.5);
    const fs::path source = Still(c.gyro ? "gyro.jpg" : "camera.jpg", o);
    const fs::path strips = out_ / "strips.jpg", other = out_ / "other.jpg";
    ASSERT_TRUE(Export(source, strips, c.gyro));
    const synthcam::Image picture = Decode(strips);
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(layout.name);
      setStillStripRows(layout.rows);
      const bool exported = Export(source, other, c.gyro);
      setStillStripRows(0);
      ASSERT_TRUE(exported);
      const std::string what = std::string("64-row strips against ") + layout.name;
      EXPECT_GE(Measured(what.c_str(), synthcam::Psnr(picture, Decode(other))), 50.0);
      EXPECT_EQ(HeaderSegments(strips), HeaderSegments(other));
      fs::remove(other);
    }
  }
}

// The JPEG at path without the metadata segments written after its JFIF header (every APPn
// segment but the first APP0, and comments): the picture as the encoder wrote it.
std::vector<std::uint8_t> WithoutMetadata(const fs::path& path) {
  const std::vector<std::uint8_t> b = kctest::ReadFileBytes(path);
  std::vector<std::uint8_t> out(b.begin(), b.begin() + 2);
  size_t i = 2;
  bool jfif = false;
  while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
    const size_t end = std::min(b.size(), i + 2 + (static_cast<size_t>(b[i + 2]) << 8 | b[i + 3]));
    const bool metadata = (b[i + 1] >= 0xE0 && b[i + 1] <= 0xEF) || b[i + 1] == 0xFE;
    if (!metadata || (b[i + 1] == 0xE0 && !jfif)) out.insert(out.end(), b.begin() + i, b.begin() + end);
    jfif = jfif || b[i + 1] == 0xE0;
    i = end;
  }
  out.insert(out.end(), b.begin() + std::min(i, b.size()), b.end());
  return out;
}

// The metadata goes into the output as it is encoded; the file is what writing it into the
// finished picture afterwards gives, byte for byte: the panorama metadata made from the
// source's, then the camera markers the pass consumed cleared, each written through the file
// functions.
TEST_F(StillExport, MetadataWrittenWithThePictureIsWhatWritingItAfterwardsGives) {
  struct Case {
    const char* name;
    synthstill::StillOptions options;
    bool clearsMarkers;  // a still stitched through maps has its SceneType and FileSource cleared
  };
  synthstill::StillOptions stitched = Camera(256, 128), foreign = Camera(256, 128), noThumb = Camera(256, 128);
  stitched.sceneType = 0;
  stitched.fileSource = 0;
  foreign.make = "OTHER";
  noThumb.thumbnail = false;
  noThumb.pixelDimensions = false;
  for (const Case& c : {Case{"camera still", Camera(256, 128), true}, Case{"no thumbnail or sizes", noThumb, true},
                        Case{"stitched still", stitched, false}, Case{"foreign still", foreign, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path source = Still("source.jpg", c.options);
    const fs::path dest = out_ / "pano.jpg", afterwards = out_ / "afterwards.jpg";
    ASSERT_TRUE(Export(source, dest));
    ASSERT_TRUE(kctest::WriteFileBytes(afterwards, WithoutMetadata(dest)));
    EXIFImageHandle handle = OpenEXIFImage(source.c_str());
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(WritePanoramaMetadata(afterwards.c_str(), handle));
    CloseEXIFImage(handle);
    if (c.clearsMarkers) {
      const EXIFCameraInfo info = ReadCameraEXIFInfo(nullptr, afterwards.c_str());
      handle = OpenEXIFImage(afterwards.c_str());
      if (info.sceneType != 0) ResetSceneType(handle);
      if (info.fileSource) ResetFileSource(handle);
      EXPECT_TRUE(SaveEXIFImage(handle));
      CloseEXIFImage(handle);
    }
    EXPECT_EQ(kctest::ReadFileBytes(afterwards), kctest::ReadFileBytes(dest));
    fs::remove(dest);
    fs::remove(afterwards);
  }
}

TEST_F(StillExport, GyroTurnsTheRotatedSceneBackInASecondPass) {
  const synthcam::Matrix3 turn = synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 40.0 * 3.14159265358979 / 180.0);
  for (bool block64 : {false, true}) {
    synthstill::StillOptions o = Camera();
    o.rotation = turn;
    o.gyroBlock64 = block64;
    const fs::path source = Still(block64 ? "gyro64.jpg" : "gyro36.jpg", o);

    const fs::path plain = out_ / "without_gyro.jpg";
    ASSERT_TRUE(Export(source, plain, false));
    EXPECT_LT(synthcam::Psnr(Decode(plain), synthstill::ExpectedPanorama(o)), 25.0) << "the turn is too small";
    EXPECT_TRUE(Has(ReadExif(plain), "Exif.Photo.UserComment"));

    const fs::path dest = out_ / "with_gyro.jpg";
    ASSERT_TRUE(Export(source, dest, true));
    const double psnr = synthcam::Psnr(Decode(dest), synthstill::ExpectedPanorama(o));
    std::printf("gyro %d-byte block: PSNR %.2f dB against the plain scene\n", block64 ? 64 : 36, psnr);
    EXPECT_GE(psnr, 42.0) << "block of " << (block64 ? 64 : 36);  // measured 44.0 dB for both
    const Exiv2::ExifData exif = ReadExif(dest);
    EXPECT_FALSE(Has(exif, "Exif.Photo.UserComment"));
    EXPECT_EQ(LongOf(exif, "Exif.Photo.SceneType"), 0);
    EXPECT_EQ(XmpPacket(dest), BuildGPanoPacket("VELT", "TQZB", "1.3.97.85.5.13333", "1024", "512"));
    EXPECT_EQ(EntriesIn(out_.path()), 2u);
  }
}

TEST_F(StillExport, OneGyroRuleForEveryBlock) {
  const synthcam::Matrix3 turn = synthcam::RotationAboutAxis({0.3, 1.0, 0.2}, 40.0 * 3.14159265358979 / 180.0);
  synthstill::StillOptions o = Camera();
  o.rotation = turn;
  // Without the gyro: what an ignored block must give.
  ASSERT_TRUE(Export(Still("turned.jpg", o), out_ / "nogyro.jpg", false));
  const synthcam::Image unstraightened = Decode(out_ / "nogyro.jpg");

  const synthcam::Matrix3 g = synthcam::GyroUndoing(turn);
  std::array<float, 9> gyro;
  for (int i = 0; i < 9; ++i) gyro[i] = static_cast<float>(g[i]);
  for (const kctest::GyroBlockCase& c : kctest::GyroBlockCases(gyro)) {
    o.gyroMatrix = c.matrix;
    const fs::path source = Still("block.jpg", o);
    const fs::path dest = out_ / "block_pano.jpg";
    std::string trace;
    auto old = platform::SetTraceSink([&](const std::string& line) { trace += line; });
    const bool ok = Export(source, dest, true);
    platform::SetTraceSink(old);
    ASSERT_TRUE(ok) << c.name;
    const synthcam::Image output = Decode(dest);
    if (c.applied) {
      const double psnr = synthcam::Psnr(output, synthstill::ExpectedPanorama(o));
      std::printf("gyro block '%s': PSNR %.2f dB against the plain scene\n", c.name, psnr);
      EXPECT_GE(psnr, 42.0) << c.name;  // measured 44.0 dB for both
      EXPECT_FALSE(Has(ReadExif(dest), "Exif.Photo.UserComment")) << c.name;
    } else {
      EXPECT_EQ(output.rgb, unstraightened.rgb) << c.name << ": not stitched as without the gyro";
      EXPECT_NE(trace.find("ignored"), std::string::npos) << c.name << ": " << trace;
    }
    fs::remove(dest);
  }
}

TEST_F(StillExport, NamesNearTheFileSystemsLimitExportWithGyro) {
  // 251 bytes of a 255-byte limit: no temporary name may be built from the name.
  synthstill::StillOptions o = Camera();
  o.rotation = synthcam::RotationAboutAxis({0, 1, 0}, 0.3);
  const std::string name = std::string(247, 'n') + ".jpg";
  const fs::path dest = out_ / name;
  ASSERT_TRUE(Export(Still(name, o), dest, true));
  EXPECT_GE(Measured("long name", synthcam::Psnr(Decode(dest), synthstill::ExpectedPanorama(o))), 42.0);  // 44.2
  EXPECT_EQ(EntriesIn(out_.path()), 1u);
}

TEST_F(StillExport, ThePanoramaIsUprightWhateverWayTheCameraWasHeld) {
  synthstill::StillOptions o = Camera(256, 128);
  const fs::path source = Still("turned.jpg", o);
  {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string());
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);  // held turned 90 degrees
    image->writeMetadata();
  }
  ASSERT_EQ(LongOf(ReadExif(source), "Exif.Image.Orientation"), 6);
  for (bool gyro : {false, true}) {
    const fs::path dest = out_ / (gyro ? "gyro.jpg" : "plain.jpg");
    ASSERT_TRUE(Export(source, dest, gyro));
    EXPECT_EQ(LongOf(ReadExif(dest), "Exif.Image.Orientation"), 1) << gyro;
    std::string exiftool;
    ASSERT_EQ(kctest::RunCommand("exiftool -s -s -s -n -IFD0:Orientation '" + dest.string() + "'", &exiftool), 0);
    EXPECT_EQ(exiftool, "1\n");
  }
}

TEST_F(StillExport, StillWithoutItsOwnMapsUsesTheDefaultMaps) {
  synthstill::StillOptions o = Camera();
  o.fileSource = 0;
  const fs::path dest = out_ / "default.jpg";
  ASSERT_TRUE(Export(Still("nomaps.jpg", o), dest));
  EXPECT_TRUE(fs::exists(fs::path(platform::NativePath(getDefaultLUTDir())) / "r_y_min.png"));
  const double psnr = synthcam::Psnr(Decode(dest), synthstill::ExpectedPanorama(o));
  std::printf("default maps: PSNR %.2f dB against the scene\n", psnr);
  EXPECT_GE(psnr, 43.0);  // measured 46.0 dB
  EXPECT_EQ(LongOf(ReadExif(dest), "Exif.Photo.SceneType"), 0);
}

TEST_F(StillExport, StitchedOrForeignStillsAreDrawnFlatOnce) {
  // SceneType 0: already an equirectangular panorama.
  synthstill::StillOptions stitched = Camera();
  stitched.sceneType = 0;
  stitched.fileSource = 0;
  fs::path dest = out_ / "stitched.jpg";
  ASSERT_TRUE(Export(Still("stitched.jpg", stitched), dest));
  EXPECT_GE(Measured("stitched still drawn flat", synthcam::Psnr(Decode(dest), synthcam::RenderScene(1024, 512))), 45.0);  // 48.3
  Exiv2::ExifData exif = ReadExif(dest);
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.SceneType"))->typeId(), Exiv2::undefined);

  // Another camera's still carries no markers this system knows: drawn as it is, markers kept.
  synthstill::StillOptions foreign = Camera();
  foreign.make = "OTHER";
  dest = out_ / "foreign.jpg";
  ASSERT_TRUE(Export(Still("foreign.jpg", foreign), dest));
  EXPECT_GE(Measured("foreign still drawn flat", synthcam::Psnr(Decode(dest), synthcam::RenderDualFisheye(1024, 512))), 39.0);  // 41.2
  exif = ReadExif(dest);
  EXPECT_EQ(LongOf(exif, "Exif.Photo.SceneType"), 1);
  EXPECT_EQ(LongOf(exif, "Exif.Photo.FileSource"), 3);
}

TEST_F(StillExport, FailuresLeaveNoOutputAndTheSourceAlone) {
  synthstill::StillOptions o = Camera(256, 128);
  const fs::path good = Still("good.jpg", o);
  const auto goodBytes = kctest::ReadFileBytes(good);

  const size_t n = goodBytes.size();
  const size_t blockLength =
      goodBytes[n - 4] | goodBytes[n - 3] << 8 | goodBytes[n - 2] << 16 | static_cast<size_t>(goodBytes[n - 1]) << 24;
  const size_t table = n - 4 - blockLength;  // where the JPEG data ends

  // The JPEG data cut short (the EXIF is intact).
  std::vector<std::uint8_t> cut(goodBytes.begin(), goodBytes.begin() + static_cast<long>(table * 2 / 3));
  ASSERT_TRUE(kctest::WriteFileBytes(media_ / "truncated.jpg", cut));
  // The same cut closed by an end marker: the decoder only warns and pads the rest with grey.
  std::vector<std::uint8_t> cutClosed = cut;
  cutClosed.insert(cutClosed.end(), {0xFF, 0xD9});
  ASSERT_TRUE(kctest::WriteFileBytes(media_ / "cutclosed.jpg", cutClosed));

  // A lens table whose planes lie past the end of the file.
  std::vector<std::uint8_t> pastEnd = goodBytes;
  pastEnd[table + 4 * 8 + 3] = 0x7F;  // l_x_int's offset far beyond the file
  ASSERT_TRUE(kctest::WriteFileBytes(media_ / "pastend.jpg", pastEnd));

  ASSERT_TRUE(kctest::WriteFileBytes(media_ / "text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}));

  struct Case {
    const char* name;
    fs::path source;
    fs::path dest;
  };
  const Case cases[] = {
      {"truncated still", media_ / "truncated.jpg", out_ / "a.jpg"},
      {"cut still closed by an end marker", media_ / "cutclosed.jpg", out_ / "f.jpg"},
      {"lens table past the file", media_ / "pastend.jpg", out_ / "b.jpg"},
      {"missing output folder", good, out_ / "missing" / "c.jpg"},
      {"output is the source", good, good},
      {"missing source", media_ / "none.jpg", out_ / "d.jpg"},
      {"not a JPEG", media_ / "text.jpg", out_ / "e.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Export(c.source, c.dest)) << c.name;
    EXPECT_EQ(EntriesIn(out_.path()), 0u) << c.name;
  }
  EXPECT_EQ(kctest::ReadFileBytes(good), goodBytes);
  EXPECT_EQ(EntriesIn(PictureLUTDir()), 0u);
}

// The JPEG is encoded on a thread of its own while the next strip is drawn: a write that fails
// halfway through the image (here: the file size limit) must stop the drawing, fail the export
// and leave no output.
TEST_F(StillExport, AWriteFailingHalfwayLeavesNoOutput) {
  // Without maps of its own (the default maps are installed by the first export), so that the
  // only file the limited export writes is the image.
  synthstill::StillOptions o = Camera(512, 256);
  o.fileSource = 0;
  const fs::path good = Still("good.jpg", o);
  ASSERT_TRUE(Export(good, out_ / "whole.jpg"));
  const auto whole = fs::file_size(out_ / "whole.jpg");
  fs::remove(out_ / "whole.jpg");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(whole / 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string trace;
  auto oldSink = platform::SetTraceSink([&](const std::string& line) { trace += line; });
  const bool ok = Export(good, out_ / "half.jpg");
  platform::SetTraceSink(oldSink);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(trace.find("writing"), std::string::npos) << trace;
  EXPECT_EQ(EntriesIn(out_.path()), 0u);
  EXPECT_EQ(EntriesIn(PictureLUTDir()), 0u);
}

}  // namespace

namespace {

synthcam::Image Inverted(synthcam::Image image) {
  for (auto& v : image.rgb) v = static_cast<std::uint8_t>(255 - v);
  return image;
}

TEST_F(StillExport, FilterPassesEveryStripThroughIt) {
  synthstill::StillOptions o = Camera(512, 256);
  const fs::path source = Still("camera.jpg", o);
  ASSERT_TRUE(Export(source, out_ / "plain.jpg"));
  const synthcam::Image plain = Decode(out_ / "plain.jpg");

  // Inverse colour (filter 2), strip by strip: every pixel is 255 minus the unfiltered one.
  ASSERT_TRUE(Export(source, out_ / "inverse.jpg", false, 2));
  const double inverse = synthcam::Psnr(Inverted(Decode(out_ / "inverse.jpg")), plain);
  std::printf("inverse filter: PSNR %.2f dB against the inverted unfiltered export\n", inverse);
  EXPECT_GE(inverse, 50.0);  // measured 53.0 dB

  // The colour lookup of filter 6 grades the colours visibly.
  ASSERT_TRUE(Export(source, out_ / "graded.jpg", false, 6));
  EXPECT_LT(synthcam::Psnr(Decode(out_ / "graded.jpg"), plain), 35.0);

  // A lookup filter whose image is gone cannot be made: the export fails without output.
  fs::remove(fs::path(platform::NativePath(getFiltersDir())) / "lookup_bresnolt.png");
  EXPECT_FALSE(Export(source, out_ / "failed.jpg", false, 6));
  EXPECT_FALSE(fs::exists(out_ / "failed.jpg"));
  EXPECT_EQ(EntriesIn(out_.path()), 3u);
}

}  // namespace

#include <thread>

namespace {

TEST_F(StillExport, ExportsOnTwoThreadsAtOnceGiveTheSameFilesAsOneAlone) {
  synthstill::StillOptions o = Camera(256, 128);
  o.rotation = synthcam::RotationAboutAxis({0, 1, 0}, 0.3);
  const fs::path source = Still("camera.jpg", o);
  ASSERT_TRUE(Export(source, out_ / "alone.jpg", true));
  const auto alone = kctest::ReadFileBytes(out_ / "alone.jpg");

  bool ok[2] = {false, false};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      const fs::path dest = out_ / ("together" + std::to_string(i) + ".jpg");
      ok[i] = VeltGLRenderer::exportStitchedJPEG(dest.c_str(), source.c_str(), 0, true, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ok[i]) << i;
    EXPECT_EQ(kctest::ReadFileBytes(out_ / ("together" + std::to_string(i) + ".jpg")), alone) << i;
  }
  EXPECT_EQ(EntriesIn(PictureLUTDir()), 0u);
}

// A camera's stills exported one after another on one thread share their lens maps and the
// source texture the stills decode into. Each file must be byte for byte the one the still's
// export alone gives (on a thread of its own, nothing kept from an earlier export): through stills
// of other sizes and other maps, the two passes of a gyro still, a still without maps of its own
// and one whose picture cannot be decoded (no output; the next still is whole).
TEST_F(StillExport, StillsExportedOneAfterAnotherGiveTheFilesOfTheirExportsAlone) {
  synthstill::StillOptions a = Camera(256, 128);
  synthstill::StillOptions other = Camera(320, 160);
  other.lutWidth = 181;
  other.lutHeight = 91;
  synthstill::StillOptions turned = Camera(256, 128);
  turned.rotation = synthcam::RotationAboutAxis({0, 1, 0}, 0.3);
  synthstill::StillOptions noMaps = Camera(256, 128);
  noMaps.fileSource = 0;
  const fs::path stillA = Still("a.jpg", a), stillOther = Still("other.jpg", other),
                 stillTurned = Still("turned.jpg", turned), stillNoMaps = Still("nomaps.jpg", noMaps);
  // The still without maps cut short in its picture data: it fails once decoding has begun.
  std::vector<std::uint8_t> cut = kctest::ReadFileBytes(stillNoMaps);
  cut.resize(cut.size() * 2 / 3);
  cut.insert(cut.end(), {0xFF, 0xD9});
  ASSERT_TRUE(kctest::WriteFileBytes(media_ / "cut.jpg", cut));

  struct Step {
    fs::path source;
    bool gyro;
    bool ok;
  };
  const Step steps[] = {{stillA, false, true},     {stillOther, false, true}, {stillA, false, true},
                        {stillTurned, true, true}, {stillNoMaps, false, true}, {media_ / "cut.jpg", false, false},
                        {stillA, false, true},     {stillOther, false, true}};

  // Each still alone: a thread of its own, the cached maps dropped.
  std::vector<std::vector<std::uint8_t>> alone;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const fs::path dest = out_ / ("alone" + std::to_string(i) + ".jpg");
    std::thread([&] {
      ASSERT_TRUE(initRendererEnvironment((res_.str() + "/").c_str(), nullptr));
      EXPECT_EQ(Export(steps[i].source, dest, steps[i].gyro), steps[i].ok) << i;
    }).join();
    alone.push_back(steps[i].ok ? kctest::ReadFileBytes(dest) : std::vector<std::uint8_t>());
  }

  // All of them on one thread, one after another.
  std::thread([&] {
    for (size_t i = 0; i < std::size(steps); ++i) {
      const fs::path dest = out_ / ("batch" + std::to_string(i) + ".jpg");
      EXPECT_EQ(Export(steps[i].source, dest, steps[i].gyro), steps[i].ok) << i;
      if (steps[i].ok) {
        EXPECT_TRUE(kctest::ReadFileBytes(dest) == alone[i]) << "still " << i << " differs from its export alone";
      } else {
        EXPECT_FALSE(fs::exists(dest)) << i;
      }
    }
  }).join();
  EXPECT_EQ(EntriesIn(out_.path()), 2 * (std::size(steps) - 1));
  EXPECT_EQ(EntriesIn(PictureLUTDir()), 0u);
}

}  // namespace
