/*
 * Tests the Exiv2-backed EXIF layer. ReadCameraEXIFInfo returns the gyro UserComment size,
 * SceneType and FileSource, honouring them only when no foreign Make is met first. A handle API
 * then opens a still from a file or from memory, resets the markers or erases the comment, saves,
 * and closes. Each test builds stills with chosen fields through the stilltest and synthstill
 * helpers, then reads them back with Exiv2 or compares bytes. A handle saves only to the kind of
 * place it was opened from, calls on a null handle do nothing, and every opened handle is closed.
 */
#include "kavricamera/veltlib/exifparser/exifimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "kavricamera/veltlib/exifparser/panoramametadata.h"
#include "stilltestutil.h"

namespace {

using synthstill::ExifFields;

// The bytes count up from first and wrap at 256, so every position is distinct within 256 bytes.
std::vector<std::uint8_t> Bytes(size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

struct MarkerCase {
  const char* name;
  ExifFields fields;
  EXIFCameraInfo expected;
};

// A value-parameterised suite: each MarkerCase builds one still from its fields and compares the
// three returned fields.
class CameraMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(CameraMarkers, AreReadAsTheCameraWroteThem) {
  kctest::TempDir dir;
  const MarkerCase& c = GetParam();
  const std::string path = stilltest::MakeStill(dir / "still.jpg", c.fields);
  ASSERT_FALSE(path.empty());
  // 64 bytes is the largest comment any case expects to be accepted.
  std::array<std::uint8_t, 64> gyro{};
  const EXIFCameraInfo info = ReadCameraEXIFInfo(gyro.data(), path.c_str());
  EXPECT_EQ(info.userCommentSize, c.expected.userCommentSize);
  EXPECT_EQ(info.sceneType, c.expected.sceneType);
  EXPECT_EQ(info.fileSource, c.expected.fileSource);
  // The buffer is compared only when a comment was accepted. The 40-byte case is rejected as a
  // gyro block while its markers are still read.
  if (c.expected.userCommentSize > 0) {
    const auto& comment = *c.fields.userComment;
    EXPECT_EQ(0, std::memcmp(gyro.data(), comment.data(), comment.size()));
  }
  // Without a buffer the result is the same.
  const EXIFCameraInfo again = ReadCameraEXIFInfo(nullptr, path.c_str());
  EXPECT_EQ(again.userCommentSize, info.userCommentSize);
  EXPECT_EQ(again.sceneType, info.sceneType);
}

// A field left as nullopt is not written into the still at all.
ExifFields Fields(std::optional<std::string> make, std::optional<std::vector<std::uint8_t>> comment,
                  std::optional<int> scene, std::optional<int> source) {
  ExifFields f;
  f.make = std::move(make);
  f.userComment = std::move(comment);
  f.sceneType = scene;
  f.fileSource = source;
  return f;
}

ExifFields MakeOnlyInThumbnail(std::optional<std::vector<std::uint8_t>> comment, std::optional<int> scene,
                               std::optional<int> source) {
  // The thumbnail directory comes after the Exif directory, so its Make is met after the markers.
  ExifFields f = Fields(std::nullopt, std::move(comment), scene, source);
  f.thumbnailMake = "OTHER";
  return f;
}

// Expected values are {userCommentSize, sceneType, fileSource}. Comments of 36 and 64 bytes are
// accepted and one of 40 is not. FileSource 1 or 3 reads true and 0 reads false. A foreign Make
// met first zeroes everything, while no Make keeps the markers. A Make met only in the thumbnail
// keeps them after all three markers, but zeroes them when the comment is absent.
INSTANTIATE_TEST_SUITE_P(
    Stills, CameraMarkers,
    ::testing::Values(
        MarkerCase{"GyroOf36Bytes", Fields("VELT", Bytes(36, 1), 1, 3), {36, 1, true}},
        MarkerCase{"GyroOf64Bytes", Fields("VELT", Bytes(64, 7), 1, 0), {64, 1, false}},
        MarkerCase{"CommentOf40BytesStillCounts", Fields("VELT", Bytes(40, 1), 2, 1), {0, 2, true}},
        MarkerCase{"ForeignMakeFirst", Fields("OTHER", Bytes(36, 1), 1, 1), {0, 0, false}},
        MarkerCase{"MakeIsCaseSensitive", Fields("velt", std::nullopt, 1, 1), {0, 0, false}},
        MarkerCase{"NoMakeKeepsMarkers", Fields(std::nullopt, std::nullopt, 1, 1), {0, 1, true}},
        MarkerCase{"ForeignMakeAfterAllThree", MakeOnlyInThumbnail(Bytes(36, 1), 1, 1), {36, 1, true}},
        MarkerCase{"ForeignMakeAfterTwo", MakeOnlyInThumbnail(std::nullopt, 1, 1), {0, 0, false}},
        MarkerCase{"NoMarkers", Fields("VELT", std::nullopt, std::nullopt, std::nullopt), {0, 0, false}}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST(CameraMarkers, GyroBlockIsCopiedRawWhateverItsFirstBytesLookLike) {
  // Nine floats whose first eight bytes happen to spell a charset prefix must not be converted.
  for (bool bigEndian : {false, true}) {
    kctest::TempDir dir;
    std::vector<std::uint8_t> comment(36, 0);
    // The explicit "\0" in the literal fills exactly the first 8 bytes.
    std::memcpy(comment.data(), "UNICODE\0", 8);
    for (size_t i = 8; i < comment.size(); ++i) comment[i] = static_cast<std::uint8_t>(i * 7);
    ExifFields f = Fields("VELT", comment, 1, 1);
    // Both byte orders are tried, because the block must come out unswapped either way.
    f.bigEndian = bigEndian;
    const std::string path = stilltest::MakeStill(dir / "still.jpg", f);
    std::array<std::uint8_t, 64> gyro{};
    EXPECT_EQ(ReadCameraEXIFInfo(gyro.data(), path.c_str()).userCommentSize, 36);
    EXPECT_EQ(0, std::memcmp(gyro.data(), comment.data(), 36)) << "big-endian " << bigEndian;
  }
}

TEST(CameraMarkers, UnreadableInputsGiveTheZeroResult) {
  kctest::TempDir dir;
  // A still built without EXIF, a text file and a missing path must all give the zero result.
  const std::string noExif = stilltest::MakeStill(dir / "plain.jpg", {}, 16, 8, false);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'}));
  for (const std::string& path : {noExif, (dir / "text.jpg").string(), (dir / "missing.jpg").string()}) {
    const EXIFCameraInfo info = ReadCameraEXIFInfo(nullptr, path.c_str());
    EXPECT_EQ(info.userCommentSize, 0) << path;
    EXPECT_EQ(info.sceneType, 0) << path;
    EXPECT_FALSE(info.fileSource) << path;
  }
  EXPECT_EQ(ReadCameraEXIFInfo(nullptr, nullptr).sceneType, 0);
  // A file that is no image opens to a null handle, as does a missing one.
  EXPECT_EQ(OpenEXIFImage((dir / "text.jpg").c_str()), nullptr);
  EXPECT_EQ(OpenEXIFImage((dir / "missing.jpg").c_str()), nullptr);
}

TEST(MetadataHandle, ResetsAndEraseAreSavedAndOnlyTouchPresentTags) {
  kctest::TempDir dir;
  const std::string path = stilltest::MakeStill(dir / "still.jpg", Fields("VELT", Bytes(36, 1), 1, 3));
  EXIFImageHandle h = OpenEXIFImage(path.c_str());
  ASSERT_NE(h, nullptr);
  // Both markers are reset and the comment is erased on one handle, then saved once.
  ResetSceneType(h);
  ResetFileSource(h);
  EraseUserComment(h);
  ASSERT_TRUE(SaveEXIFImage(h));
  CloseEXIFImage(h);
  const Exiv2::ExifData exif = stilltest::ReadExif(path);
  for (const char* key : {"Exif.Photo.SceneType", "Exif.Photo.FileSource"}) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    ASSERT_NE(it, exif.end()) << key;
    // A reset keeps the tag but rewrites it as one unsigned long of 0 rather than removing it.
    EXPECT_EQ(it->typeId(), Exiv2::unsignedLong) << key;
    EXPECT_EQ(it->count(), 1) << key;
    EXPECT_EQ(it->toLong(0), 0) << key;
  }
  EXPECT_FALSE(stilltest::HasKey(exif, "Exif.Photo.UserComment"));
  const EXIFCameraInfo info = ReadCameraEXIFInfo(nullptr, path.c_str());
  EXPECT_EQ(info.sceneType, 0);
  EXPECT_FALSE(info.fileSource);

  // Absent tags stay absent.
  const std::string bare = stilltest::MakeStill(dir / "bare.jpg", Fields("VELT", std::nullopt, std::nullopt, std::nullopt));
  // This still has a Make but no markers or comment, to show that resets create nothing.
  h = OpenEXIFImage(bare.c_str());
  ResetSceneType(h);
  ResetFileSource(h);
  EraseUserComment(h);
  ASSERT_TRUE(SaveEXIFImage(h));
  CloseEXIFImage(h);
  const Exiv2::ExifData bareExif = stilltest::ReadExif(bare);
  EXPECT_FALSE(stilltest::HasKey(bareExif, "Exif.Photo.SceneType"));
  EXPECT_FALSE(stilltest::HasKey(bareExif, "Exif.Photo.FileSource"));
  EXPECT_TRUE(stilltest::HasKey(bareExif, "Exif.Image.Make"));

  // A null handle does nothing.
  ResetSceneType(nullptr);
  // Each call must return without touching anything; SaveEXIFImage reports false.
  ResetFileSource(nullptr);
  EraseUserComment(nullptr);
  EXPECT_FALSE(SaveEXIFImage(nullptr));
  CloseEXIFImage(nullptr);
}

TEST(MetadataHandle, OpeningLeavesTheFileUntouchedAndSavingKeepsTheXmpPacketByteForByte) {
  kctest::TempDir dir;
  const std::string path = stilltest::MakeStill(dir / "still.jpg", Fields("VELT", Bytes(36, 1), 1, 3));
  EXIFImageHandle source = OpenEXIFImage(path.c_str());
  // Writing panorama metadata from the still's own handle gives it exactly one XMP packet to
  // preserve later.
  ASSERT_TRUE(WritePanoramaMetadata(path.c_str(), source));
  CloseEXIFImage(source);
  const auto before = kctest::ReadFileBytes(path);
  const auto packets = stilltest::XmpPackets(path);
  ASSERT_EQ(packets.size(), 1u);

  // Read-only permission means that opening and closing must not write. The bytes are compared
  // afterwards.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXIFImageHandle h = OpenEXIFImage(path.c_str());
  ASSERT_NE(h, nullptr);
  CloseEXIFImage(h);
  EXPECT_EQ(kctest::ReadFileBytes(path), before);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  h = OpenEXIFImage(path.c_str());
  ResetSceneType(h);
  ASSERT_TRUE(SaveEXIFImage(h));
  CloseEXIFImage(h);
  // The packets are compared byte for byte, not just counted.
  EXPECT_EQ(stilltest::XmpPackets(path), packets);
}

TEST(MetadataHandle, SavingKeepsTheColourProfile) {
  kctest::TempDir dir;
  const std::string path = stilltest::MakeStill(dir / "still.jpg", Fields("VELT", Bytes(36, 1), 1, 3));
  // An APP2 ICC segment right after SOI: "ICC_PROFILE\0", chunk 1 of 1, then a 132-byte profile
  // whose big-endian size field says 132.
  std::vector<std::uint8_t> profile = Bytes(132, 7);
  // The first four profile bytes are its big-endian size, 0, 0, 0, 132.
  profile[0] = profile[1] = profile[2] = 0;
  profile[3] = 132;
  // The segment length covers itself (2), the 14-byte header and the profile: 2 + 14 + 132 = 148,
  // which fits the low byte.
  std::vector<std::uint8_t> segment = {0xFF, 0xE2, 0, static_cast<std::uint8_t>(2 + 14 + profile.size())};
  for (char c : std::string("ICC_PROFILE")) segment.push_back(static_cast<std::uint8_t>(c));
  // The NUL ends "ICC_PROFILE", then come chunk number 1 and chunk count 1.
  segment.insert(segment.end(), {0, 1, 1});
  segment.insert(segment.end(), profile.begin(), profile.end());
  std::vector<std::uint8_t> file = kctest::ReadFileBytes(path);
  // Offset 2 places the segment straight after the two SOI bytes.
  file.insert(file.begin() + 2, segment.begin(), segment.end());
  ASSERT_TRUE(kctest::WriteFileBytes(path, file));

  EXIFImageHandle h = OpenEXIFImage(path.c_str());
  ASSERT_NE(h, nullptr);
  EraseUserComment(h);
  ASSERT_TRUE(SaveEXIFImage(h));
  CloseEXIFImage(h);
  const std::vector<std::uint8_t> saved = kctest::ReadFileBytes(path);
  // The profile is searched for anywhere, so a moved segment still passes; only loss fails.
  EXPECT_NE(std::search(saved.begin(), saved.end(), profile.begin(), profile.end()), saved.end())
      << "the colour profile was lost";
  EXPECT_FALSE(stilltest::HasKey(stilltest::ReadExif(path), "Exif.Photo.UserComment"));
}

// The functions for an image held in memory write what their file twins write into a file of the
// same bytes: the panorama metadata from a source, then markers reset or the comment erased on a
// handle and saved (a colour profile kept). A handle is saved only the way it was opened.
TEST(MetadataHandle, InMemoryTwinsWriteWhatTheFileFunctionsWrite) {
  kctest::TempDir dir;
  const std::string source = stilltest::MakeStill(dir / "source.jpg", Fields("VELT", Bytes(36, 1), 1, 3));
  // The target differs in Make and has markers of 0, so the panorama write visibly changes it.
  const std::string target = stilltest::MakeStill(dir / "target.jpg", Fields("OTHER", Bytes(36, 9), 0, 0));
  const auto targetBytes = kctest::ReadFileBytes(target);
  // The untouched bytes are kept as a string to start the in-memory path from the same input.
  const std::string original(targetBytes.begin(), targetBytes.end());
  EXIFImageHandle src = OpenEXIFImage(source.c_str());
  ASSERT_NE(src, nullptr);

  ASSERT_TRUE(WritePanoramaMetadata(target.c_str(), src));
  std::string memory = original;
  // The memory copy starts as the file's old bytes and must end identical to the rewritten file.
  ASSERT_TRUE(WritePanoramaMetadataInMemory(&memory, src, "in memory"));
  auto file = kctest::ReadFileBytes(target);
  ASSERT_EQ(std::string(file.begin(), file.end()), memory);

  // Each change runs on a fresh handle to the file and one to the memory copy. The two are then
  // saved and compared.
  const struct {
    const char* name;
    void (*change)(EXIFImageHandle);
  } changes[] = {
      {"markers reset", [](EXIFImageHandle h) { ResetSceneType(h), ResetFileSource(h); }},
      {"comment erased", [](EXIFImageHandle h) { EraseUserComment(h); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    EXIFImageHandle onFile = OpenEXIFImage(target.c_str());
    EXIFImageHandle inMemory = OpenEXIFImageInMemory(memory, "in memory");
    ASSERT_NE(onFile, nullptr);
    ASSERT_NE(inMemory, nullptr);
    // Before any change, the file reader and the in-memory reader agree on SceneType.
    EXPECT_EQ(ReadCameraEXIFInfo(nullptr, target.c_str()).sceneType, ReadCameraEXIFInfoOf(nullptr, inMemory).sceneType);
    c.change(onFile);
    c.change(inMemory);
    // A memory handle refuses to save to a file, and a file handle refuses to save to memory,
    // leaving the output string as it was.
    EXPECT_FALSE(SaveEXIFImage(inMemory));
    std::string refused = "unchanged";
    EXPECT_FALSE(SaveEXIFImageToMemory(onFile, &refused));
    EXPECT_EQ(refused, "unchanged");
    ASSERT_TRUE(SaveEXIFImage(onFile));
    // The in-memory save overwrites memory, which the next iteration reopens, so changes
    // accumulate just as they do in the file.
    ASSERT_TRUE(SaveEXIFImageToMemory(inMemory, &memory));
    CloseEXIFImage(onFile);
    CloseEXIFImage(inMemory);
    file = kctest::ReadFileBytes(target);
    EXPECT_EQ(std::string(file.begin(), file.end()), memory);
  }
  // After both rounds the file keeps SceneType at 0 and has no comment.
  const Exiv2::ExifData saved = stilltest::ReadExif(target);
  ASSERT_TRUE(stilltest::HasKey(saved, "Exif.Photo.SceneType"));
  EXPECT_EQ(saved.findKey(Exiv2::ExifKey("Exif.Photo.SceneType"))->toLong(0), 0);
  EXPECT_FALSE(stilltest::HasKey(stilltest::ReadExif(target), "Exif.Photo.UserComment"));

  // Bytes that are no image: nothing is opened or written, and they stay as they were.
  std::string junk = "not an image";
  // An empty buffer is refused just as junk is.
  EXPECT_EQ(nullptr, OpenEXIFImageInMemory(junk, "junk"));
  EXPECT_EQ(nullptr, OpenEXIFImageInMemory(std::string(), "nothing"));
  // A failed write leaves the string's bytes unchanged.
  EXPECT_FALSE(WritePanoramaMetadataInMemory(&junk, src, "junk"));
  EXPECT_EQ(junk, "not an image");
  EXPECT_EQ(ReadCameraEXIFInfoOf(nullptr, nullptr).sceneType, 0);
  CloseEXIFImage(src);
}

TEST(MetadataHandle, FailedSaveLeavesTheFileAndNoCopyBehind) {
  kctest::TempDir dir;
  const std::string path = stilltest::MakeStill(dir / "still.jpg", Fields("VELT", Bytes(36, 1), 1, 3));
  EXIFImageHandle h = OpenEXIFImage(path.c_str());
  ASSERT_NE(h, nullptr);
  // The file is replaced meanwhile by something that is no image: the save must fail.
  ASSERT_TRUE(kctest::WriteFileBytes(path, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
  // The file was replaced after opening, so this save is expected to fail.
  ResetSceneType(h);
  EXPECT_FALSE(SaveEXIFImage(h));
  CloseEXIFImage(h);
  // Still the 12 bytes of the replacement.
  EXPECT_EQ(kctest::ReadFileBytes(path).size(), 12u);
  size_t entries = 0;
  // Only still.jpg remains in the folder, so the failed save left no temporary copy.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace

#include "kavricamera/veltlib/exifparser/appendeddata.h"
#include "synthstill.h"

namespace {

// Checks the synthetic stills against what the export path reads: markers, gyro words and whether
// a lens block is present.
TEST(CameraMarkers, SyntheticStillVariantsCarryWhatTheExportReads) {
  struct Variant {
    const char* name;
    synthstill::StillOptions options;
    EXIFCameraInfo info;
    bool lensBlock;
  };
  // Each variant is a 64×32 still. A gyro comment is written only when a rotation is set.
  auto options = [](int scene, int source, const char* make, bool gyro) {
    synthstill::StillOptions o;
    o.width = 64;
    o.height = 32;
    o.sceneType = scene;
    o.fileSource = source;
    o.make = make;
    // A rotation of 0.5 about the y axis.
    if (gyro) o.rotation = synthcam::RotationAboutAxis({0, 1, 0}, 0.5);
    return o;
  };
  // Lens blocks are expected exactly for the variants with FileSource 3. With a foreign Make the
  // markers read as zero although the block is there.
  const Variant variants[] = {
      {"camera still", options(1, 3, "VELT", false), {0, 1, true}, true},
      {"with gyro", options(1, 3, "VELT", true), {36, 1, true}, true},
      {"FileSource 0", options(1, 0, "VELT", false), {0, 1, false}, false},
      {"SceneType 0", options(0, 0, "VELT", false), {0, 0, false}, false},
      {"foreign Make", options(1, 3, "OTHER", true), {0, 0, false}, true},
  };
  for (const Variant& v : variants) {
    kctest::TempDir dir;
    const std::string path = (dir / "still.jpg").string();
    ASSERT_TRUE(synthstill::WriteSyntheticStill(path, v.options)) << v.name;
    // Sixteen floats leave room past the nine gyro words (36 bytes).
    std::array<float, 16> gyro{};
    const EXIFCameraInfo info = ReadCameraEXIFInfo(gyro.data(), path.c_str());
    EXPECT_EQ(info.userCommentSize, v.info.userCommentSize) << v.name;
    EXPECT_EQ(info.sceneType, v.info.sceneType) << v.name;
    EXPECT_EQ(info.fileSource, v.info.fileSource) << v.name;
    if (info.userCommentSize == 36) {
      // The gyro words should be the matrix that undoes the still's rotation, compared element by
      // element as floats.
      const synthcam::Matrix3 g = synthcam::GyroUndoing(*v.options.rotation);
      for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(gyro[i], static_cast<float>(g[i])) << v.name << " " << i;
    }
    // An offset above 0 counts as present, since −1 means no block.
    EXPECT_EQ(GetEmbeddedLUTOffset(path.c_str()) > 0, v.lensBlock) << v.name;
  }
}

}  // namespace
