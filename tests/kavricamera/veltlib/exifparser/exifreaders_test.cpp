/*
 * Tests the project's own JPEG EXIF parser and the helpers built on it. ParseJpegExif fills a
 * header and the IFD0 and Exif directory tables, whose entries hold data until FreeExifIfd.
 * GetRawSceneType and LoadUserCommentData read single values, and LoadUserCommentData prefers an
 * appended trailer. EXIFDataBundle answers typed queries, with zero defaults for anything missing.
 * One-call writers copy EXIF between stills with a marker changed. Stills come from
 * stilltest::MakeStill, some patched byte by byte to plant hostile offsets.
 */
#include "kavricamera/veltlib/exifparser/exifreaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kavricamera/veltlib/exifparser/appendeddata.h"
#include "stilltestutil.h"

namespace {

using synthstill::ExifFields;

// Nine distinct floats, one negative and one fractional, so order or sign errors show up.
std::vector<std::uint8_t> Comment36() {
  const float m[9] = {1.5f, -2.0f, 0.25f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
  return synthstill::GyroBlock(m);
}

// Position of the 12-byte UserComment entry in a little-endian file.
size_t UserCommentEntry(const std::vector<std::uint8_t>& bytes) {
  // The first 8 bytes of the entry, little-endian: tag 37510 (0x9286), type 7 (undefined) and
  // count 36. A result of 0 means not found, since offset 0 holds the JPEG start marker.
  const std::uint8_t entry[8] = {0x86, 0x92, 0x07, 0x00, 36, 0, 0, 0};
  auto it = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
  return it == bytes.end() ? 0 : static_cast<size_t>(it - bytes.begin());
}

TEST(OwnExifReader, ReadsBothDirectoriesInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    kctest::TempDir dir;
    ExifFields f;
    // The camera stores the floats in the byte order of its EXIF block.
    std::vector<std::uint8_t> stored = Comment36();
    // Reversing each 4-byte word swaps the float bytes to the opposite order.
    if (bigEndian)
      for (size_t w = 0; w < stored.size(); w += 4) std::reverse(stored.begin() + w, stored.begin() + w + 4);
    f.userComment = stored;
    f.sceneType = 1;
    f.fileSource = 3;
    f.bigEndian = bigEndian;
    const std::string path = stilltest::MakeStill(dir / "still.jpg", f);
    JpegExifHeader header{};
    ExifIfd ifd0{}, exif{};
    // The header, IFD0 and Exif directory are each filled by one call.
    ASSERT_TRUE(ParseJpegExif(&header, &ifd0, &exif, path.c_str()));
    EXPECT_EQ(header.bigEndian, bigEndian);
    EXPECT_EQ(header.tiffMagic, 42);
    const ExifIfdEntry* comment = nullptr;
    for (int i = 0; i < exif.count; ++i)
      if (exif.entries[i].tag == 37510) comment = &exif.entries[i];
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->count, 36);
    ASSERT_NE(comment->data, nullptr);
    EXPECT_EQ(0, std::memcmp(comment->data, f.userComment->data(), 36));
    FreeExifIfd(&ifd0);
    FreeExifIfd(&exif);
    // Freeing resets the count, so a second free or a reuse sees an empty table.
    EXPECT_EQ(exif.count, 0);

    // SceneType's value word as read: one byte 1 is 1 little-endian, 16777216 big-endian.
    EXPECT_EQ(GetRawSceneType(path.c_str()), bigEndian ? 16777216u : 1u);

    // The gyro words in host order, and the still is not written.
    const auto before = kctest::ReadFileBytes(path);
    float gyro[9] = {};
    // It returns 36, the floats come back in host order whichever byte order the file used, and
    // the file is not rewritten.
    EXPECT_EQ(LoadUserCommentData(gyro, path.c_str()), 36);
    EXPECT_FLOAT_EQ(gyro[0], 1.5f);
    EXPECT_FLOAT_EQ(gyro[1], -2.0f);
    EXPECT_FLOAT_EQ(gyro[8], 9.0f);
    EXPECT_EQ(kctest::ReadFileBytes(path), before);
  }
}

TEST(OwnExifReader, NoExifPointerAndHostileOffsets) {
  kctest::TempDir dir;
  ExifFields makeOnly;  // IFD0 only: no Exif directory
  const std::string plain = stilltest::MakeStill(dir / "plain.jpg", makeOnly);
  ExifIfd ifd0{}, exif{};
  // A null header pointer is accepted when only the directories are wanted.
  ASSERT_TRUE(ParseJpegExif(nullptr, &ifd0, &exif, plain.c_str()));
  EXPECT_GT(ifd0.count, 0);
  EXPECT_EQ(exif.count, 0);
  FreeExifIfd(&ifd0);
  // With no Exif directory, both readers give 0.
  EXPECT_EQ(GetRawSceneType(plain.c_str()), 0u);
  EXPECT_EQ(LoadUserCommentData(nullptr, plain.c_str()), 0);

  // A UserComment whose value offset points far past the file keeps no value.
  ExifFields f;
  f.userComment = Comment36();
  const std::string path = stilltest::MakeStill(dir / "hostile.jpg", f);
  auto bytes = kctest::ReadFileBytes(path);
  const size_t at = UserCommentEntry(bytes);
  ASSERT_GT(at, 0u);
  // Bytes 8 to 11 of the entry are its value offset. Little-endian, they read 0x7FFFFFF0.
  bytes[at + 8] = 0xF0;
  bytes[at + 9] = 0xFF;
  bytes[at + 10] = 0xFF;
  bytes[at + 11] = 0x7F;
  ASSERT_TRUE(kctest::WriteFileBytes(path, bytes));
  ASSERT_TRUE(ParseJpegExif(nullptr, nullptr, &exif, path.c_str()));
  for (int i = 0; i < exif.count; ++i) {
    if (exif.entries[i].tag == 37510) {
      // The entry stays in the table, but no value is read for it.
      EXPECT_EQ(exif.entries[i].data, nullptr);
    }
  }
  FreeExifIfd(&exif);
  EXPECT_EQ(LoadUserCommentData(nullptr, path.c_str()), 0);

  // An APP1 header cut short, and no file at all.
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "short.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E'}));
  // The APP1 length claims 16 bytes while the file ends after 7, so the parse fails instead of
  // reading beyond it.
  EXPECT_FALSE(ParseJpegExif(nullptr, nullptr, nullptr, (dir / "short.jpg").c_str()));
  EXPECT_FALSE(ParseJpegExif(nullptr, nullptr, nullptr, (dir / "none.jpg").c_str()));
}

TEST(OwnExifReader, TrailerIsPreferredAndNeverWrittenByTheLoader) {
  kctest::TempDir dir;
  const std::string path = stilltest::MakeStill(dir / "still.jpg", {});
  std::vector<std::uint8_t> words(36);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i + 1);
  // The still carries no UserComment, so the 36 bytes can only come from the trailer.
  ASSERT_TRUE(AppendTrailer(path.c_str(), words.data(), 36));
  const auto before = kctest::ReadFileBytes(path);
  std::uint8_t out[36] = {};
  EXPECT_EQ(LoadUserCommentData(out, path.c_str()), 36);
  EXPECT_EQ(0, std::memcmp(out, words.data(), 36));
  // A second load gives the same words, so loading neither consumes nor rewrites the trailer.
  EXPECT_EQ(LoadUserCommentData(out, path.c_str()), 36);
  EXPECT_EQ(kctest::ReadFileBytes(path), before);
}

// Starts from a 16×8 still and has Exiv2 write the chosen values. FNumber is stored unreduced as
// 10/4.
std::string StillWithRationals(const std::filesystem::path& path) {
  const std::string p = stilltest::MakeStill(path, {}, 16, 8, false);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(p);
  Exiv2::ExifData exif;
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(10, 4);
  exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
  exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(0, 1);
  exif["Exif.Photo.ApertureValue"] = Exiv2::URational(1, 1);
  Exiv2::URationalValue gps;
  gps.read("48/1 30/1 36/1");
  exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &gps);
  exif["Exif.Image.Model"] = "TQZB";
  exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
  image->setExifData(exif);
  image->writeMetadata();
  return p;
}

TEST(EXIFDataBundle, AnswersTypedQuestions) {
  kctest::TempDir dir;
  const EXIFDataBundle bundle(StillWithRationals(dir / "r.jpg").c_str());
  ASSERT_TRUE(bundle.isValid());
  EXPECT_EQ(bundle.getFractionString("Exif.Photo.ExposureTime"), "1/250");
  // FNumber 10/4 is given as "3" by getFractionString, "10/4" by getRationalString and 2.5 by
  // getRationalAsFloat.
  EXPECT_EQ(bundle.getFractionString("Exif.Photo.FNumber"), "3");
  EXPECT_EQ(bundle.getFractionString("Exif.Photo.ApertureValue"), "1");
  EXPECT_EQ(bundle.getFractionString("Exif.Photo.ShutterSpeedValue"), "0");
  // 48/1 30/1 36/1 is 48 + 30/60 + 36/3600 = 48.51 degrees.
  EXPECT_NEAR(bundle.getGPSCoordinate("Exif.GPSInfo.GPSLatitude"), 48.51f, 1e-4);
  EXPECT_EQ(bundle.getRationalString("Exif.Photo.FNumber"), "10/4");
  EXPECT_FLOAT_EQ(bundle.getRationalAsFloat("Exif.Photo.FNumber"), 2.5f);
  // −2/3 comes out with six decimals.
  EXPECT_EQ(bundle.getSignedDecimalString("Exif.Photo.ExposureBiasValue"), "-0.666667");
  EXPECT_EQ(bundle.getString("Exif.Image.Model"), "TQZB");
  EXPECT_EQ(bundle.getLong("Exif.Photo.ISOSpeedRatings"), 200);
  EXPECT_EQ(bundle.getInteger("Exif.Photo.ISOSpeedRatings"), 200);
  // Missing keys, unknown keys and elements out of range.
  EXPECT_EQ(bundle.getRationalString("Exif.Photo.Flash"), "0/0");
  // Missing keys give "0/0", "0", 0, "" or 0.0f, and an element index of 5 out of range gives 0.
  EXPECT_EQ(bundle.getSignedDecimalString("Exif.Photo.Flash"), "0");
  EXPECT_EQ(bundle.getLong("Exif.Nothing.AtAll"), 0);
  EXPECT_EQ(bundle.getLong("Exif.Photo.ISOSpeedRatings", 5), 0);
  EXPECT_EQ(bundle.getString("Exif.Image.Make"), "");
  EXPECT_EQ(bundle.getGPSCoordinate("Exif.GPSInfo.GPSLongitude"), 0.0f);

  // A bundle on a missing file is invalid, but its getters still return the zero defaults instead
  // of failing.
  const EXIFDataBundle none((dir / "missing.jpg").c_str());
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getFractionString("Exif.Photo.ExposureTime"), "0");
  EXPECT_EQ(none.getRational("Exif.Photo.ExposureTime"), std::make_pair(0, 0));
}

TEST(OneCallWriters, CopyTheExifWithAMarkerChanged) {
  kctest::TempDir dir;
  ExifFields f;
  f.sceneType = 1;
  f.thumbnail = true;
  const std::string source = stilltest::MakeStill(dir / "src.jpg", f);
  const auto before = kctest::ReadFileBytes(source);
  const std::string dest = stilltest::MakeStill(dir / "dest.jpg", {}, 16, 8, false);

  // The source's EXIF, thumbnail directory included, is copied into dest with FileSource set as an
  // unsigned long.
  ASSERT_TRUE(CopyExifSetFileSource(dest.c_str(), source.c_str()));
  Exiv2::ExifData exif = stilltest::ReadExif(dest);
  auto fileSource = exif.findKey(Exiv2::ExifKey("Exif.Photo.FileSource"));
  ASSERT_NE(fileSource, exif.end());
  EXPECT_EQ(fileSource->typeId(), Exiv2::unsignedLong);
  EXPECT_EQ(fileSource->toLong(0), 1493172224);
  EXPECT_TRUE(stilltest::HasThumbnailDirectory(exif));

  // The second copy replaces dest's EXIF again from the source, which has no FileSource, so the
  // tag set before is gone.
  ASSERT_TRUE(CopyExifResetSceneType(dest.c_str(), source.c_str()));
  exif = stilltest::ReadExif(dest);
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.SceneType"))->toLong(0), 0);
  // The source file must be left byte-identical by both copies.
  EXPECT_FALSE(stilltest::HasKey(exif, "Exif.Photo.FileSource"));
  EXPECT_EQ(kctest::ReadFileBytes(source), before);

  // A source without EXIF writes nothing.
  const std::string bare = stilltest::MakeStill(dir / "bare.jpg", {}, 16, 8, false);
  // With no EXIF to copy, the call fails.
  EXPECT_FALSE(CopyExifResetSceneType(dest.c_str(), bare.c_str()));

  // A null path is refused, and tagging adds exactly one XMP packet.
  EXPECT_FALSE(TagPanoramaFile(nullptr));
  ASSERT_TRUE(TagPanoramaFile(dest.c_str()));
  EXPECT_EQ(stilltest::XmpPackets(dest).size(), 1u);
}

}  // namespace
