/*
 * Tests the non-GL side of jpegfile. It covers how GL layouts map to bytes per pixel and colour
 * spaces, the downscale chosen for a texture limit, decoding whole files, decoding row by row and
 * decoding into caller buffers, writing in strips through JpegWriter, extra header segments, and
 * the header stub. Helpers build known images (gradient, grey bands), decode them to RGBA and
 * rewrite the declared frame size. RowLog records every call the row callback gets. The tests
 * expect broken inputs to fail without changing the source file, and a failed write to leave
 * neither a file nor a temporary file.
 */
#include "kavricamera/veltlib/jpegfile.h"

#include <GL/glext.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint8_t>;

// A smooth RGBA scene: red across, green down, blue along the diagonal, alpha 255.
Pixels gradient(int w, int h) {
  // w and h must both exceed 1, since red and green divide by w - 1 and h - 1.
  Pixels p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      // Red runs from 0 at x = 0 to 255 at x = w - 1, and green does the same down the rows.
      q[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      q[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      q[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h - 2));
      q[3] = 255;
    }
  return p;
}

// Horizontal grey bands of 8 rows each, one level per band: survives JPEG almost exactly.
Pixels bands(int w, const std::vector<int>& levels) {
  // One band of 8 rows per entry in levels, so levels.size() × 8 rows in all.
  Pixels p(static_cast<size_t>(w) * levels.size() * 8 * 4);
  for (size_t b = 0; b < levels.size(); ++b)
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* q = &p[((b * 8 + r) * w + x) * 4];
        q[0] = q[1] = q[2] = static_cast<std::uint8_t>(levels[b]);
        q[3] = 255;
      }
  return p;
}

// readJpegFile fills buffer and capacity. The pixels are copied out only on success, so a failure
// gives an empty vector. The buffer is then freed whether or not the decode worked.
Pixels decodeRGBA(const fs::path& file, JpegInfo* info) {
  void* buffer = nullptr;
  unsigned capacity = 0;
  *info = readJpegFile(&buffer, &capacity, GL_RGBA, GL_UNSIGNED_BYTE, file.c_str());
  Pixels out;
  // buffer starts null here, and the test of readJpegFile below shows that a buffer it makes has
  // exactly the image's size, so capacity bytes is the whole picture.
  if (buffer && info->ok) out.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + capacity);
  std::free(buffer);
  return out;
}

// Mean grey of the 8-row band b of a decoded RGBA image.
double bandLevel(const Pixels& p, int w, int b) {
  double sum = 0;
  // Only the band's middle rows 2 to 5 are averaged, keeping away from the rows next to other
  // bands; only the red byte is summed.
  for (int r = 2; r < 6; ++r)
    for (int x = 0; x < w; ++x) sum += p[((static_cast<size_t>(b) * 8 + r) * w + x) * 4];
  return sum / (4.0 * w);
}

// The file with the size in its frame header replaced.
std::vector<std::uint8_t> withDeclaredSize(std::vector<std::uint8_t> bytes, int width, int height) {
  // Searches for a baseline (FF C0) or progressive (FF C2) frame marker after the 2-byte start
  // marker. In a frame header, height is at offsets 5 and 6 and width at 7 and 8, both big-endian.
  // i + 9 < size keeps all of them in range.
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

struct RowLog {
  std::vector<int> indices;
  // -2 is never passed at a flush, so it shows that no flush came; flushes then show how many did.
  int flushIndex = -2;
  int flushes = 0;
};

// A flush call carries a null row and an index that is the row count on success and -1 on failure,
// as the decode tests expect. Every other call carries one row and its index.
void logRows(const JpegInfo*, const unsigned char* row, int index, void* user, bool flush) {
  auto* log = static_cast<RowLog*>(user);
  if (flush) {
    ++log->flushes;
    log->flushIndex = index;
    EXPECT_EQ(nullptr, row);
  } else {
    log->indices.push_back(index);
  }
}

// A byte count of 0 marks a combination without a supported size. The colour space depends on the
// format alone, so GL_RGBA with GL_FLOAT still reports RGBA's space.
TEST(JpegLayouts, GLLayoutsMapToBytesAndColourSpaces) {
  struct Case {
    GLenum format, type;
    int bytes, space;
  } cases[] = {
      {GL_RGBA, GL_UNSIGNED_BYTE, 4, 12},  {GL_RGB, GL_UNSIGNED_BYTE, 3, 2},
      {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, 1}, {GL_ALPHA, GL_UNSIGNED_BYTE, 1, 1},
      {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, 1}, {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, 12},
      {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 2}, {GL_RGB, 0x85BB, 2, 2},
      {GL_BGRA, GL_UNSIGNED_BYTE, 0, 0},   {GL_RGBA, GL_FLOAT, 0, 12},
      {GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bytes, bytesPerPixelForGL(c.format, c.type)) << std::hex << c.format << "/" << c.type;
    EXPECT_EQ(c.space, jpegColorSpaceForGL(c.format)) << std::hex << c.format;
  }
}

TEST(JpegScale, OnlyImagesAboveTheTextureLimitAreScaled) {
  int num = -1, denom = -1;
  // 20000 is above 16384, so the scale is 16384 / 32768 and the output is 10000 × 5000.
  jpegScaleForTexture(20000, 10000, 16384, &num, &denom);
  EXPECT_EQ(16384, num);
  EXPECT_EQ(32768, denom);
  // 6912 × 3456 fits under the limit, and 0 / 0 means no scaling.
  jpegScaleForTexture(6912, 3456, 16384, &num, &denom);
  EXPECT_EQ(0, num);
  EXPECT_EQ(0, denom);
  // Here the height is the larger side: 600 × 256 / 1024 = 150, under the limit of 256.
  jpegScaleForTexture(300, 600, 256, &num, &denom);  // the taller side counts too
  EXPECT_EQ(256, num);
  EXPECT_EQ(1024, denom);
}

TEST(JpegRoundTrip, QualityHundredKeepsAKnownSceneAndReadsItsHeader) {
  kctest::TempDir dir;
  const fs::path file = dir / "scene.jpg";
  const int w = 96, h = 64;
  const Pixels src = gradient(w, h);
  // Quality 100 keeps the error small enough for the averages checked below.
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, src.data(), w, h));
  // After a write finishes, no temporary file is left in the folder.
  EXPECT_TRUE(kctest::TempFilesIn(fs::path(file.string()).parent_path()).empty());

  // The header alone gives the size without decoding the pixels.
  const JpegInfo header = readJpegHeader(file.c_str());
  EXPECT_TRUE(header.ok);
  EXPECT_EQ(w, header.width);
  EXPECT_EQ(h, header.height);

  JpegInfo info;
  const Pixels out = decodeRGBA(file, &info);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(src.size(), out.size());
  double sumError = 0;
  int maxError = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    const int e = std::abs(int(src[i]) - int(out[i]));
    sumError += e;
    maxError = std::max(maxError, e);
  }
  // Mean error below 1 and worst channel error at most 6 over all 96 × 64 × 4 bytes.
  EXPECT_LT(sumError / src.size(), 1.0);
  EXPECT_LE(maxError, 6);
}

TEST(JpegDecode, RowsArriveTopDownThenOneFlushWithTheCount) {
  kctest::TempDir dir;
  const fs::path file = dir / "rows.jpg";
  const Pixels src = gradient(16, 24);
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, src.data(), 16, 24));
  RowLog log;
  // Scale 0 / 0 means full size.
  const JpegInfo info = decodeJpegRows(logRows, &log, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, file.c_str());
  EXPECT_TRUE(info.ok);
  ASSERT_EQ(24u, log.indices.size());
  for (int i = 0; i < 24; ++i) EXPECT_EQ(i, log.indices[i]);
  // One flush after the last row, whose index 24 equals the number of rows delivered.
  EXPECT_EQ(1, log.flushes);
  EXPECT_EQ(24, log.flushIndex);
}

// Rows decoded straight into the caller's places (as the texture loader does) are the rows of an
// ordinary decode, and each one reaches the callback at its place.
TEST(JpegDecode, RowsDecodedIntoTheCallersPlaces) {
  // Decodes straight into a picture buffer through a row target and checks that the result equals
  // an ordinary decode.
  kctest::TempDir dir;
  const fs::path file = dir / "into.jpg";
  const int w = 24, h = 20;
  const Pixels src = gradient(w, h);
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, src.data(), w, h));
  struct Into {
    Pixels picture;
    int outOfPlace = 0;
    int rows = 0;
  } into;
  into.picture.assign(static_cast<size_t>(w) * h * 4, 0);
  // Returns where row `row` belongs: row × outputWidth × 4 bytes into the picture.
  const JpegRowTarget target = [](const JpegInfo* info, int row, void* user) -> unsigned char* {
    auto* self = static_cast<Into*>(user);
    return self->picture.data() + static_cast<size_t>(row) * info->outputWidth * 4;
  };
  const JpegRowCallback rows = [](const JpegInfo* info, const unsigned char* row, int index, void* user,
                                  bool flush) {
    auto* self = static_cast<Into*>(user);
    if (flush) return;
    ++self->rows;
    // Counts any row that reaches the callback somewhere other than the place the target gave for
    // it.
    if (row != self->picture.data() + static_cast<size_t>(index) * info->outputWidth * 4) ++self->outOfPlace;
  };
  EXPECT_TRUE(decodeJpegRowsInto(target, rows, &into, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, file.c_str()).ok);
  EXPECT_EQ(h, into.rows);
  EXPECT_EQ(0, into.outOfPlace);
  JpegInfo info;
  EXPECT_EQ(decodeRGBA(file, &info), into.picture);
}

TEST(JpegDecode, ScaleShrinksTheOutput) {
  kctest::TempDir dir;
  const fs::path file = dir / "big.jpg";
  const Pixels src = gradient(64, 32);
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, src.data(), 64, 32));
  RowLog log;
  // Scale 16 / 32 halves 64 × 32 to 32 × 16. width keeps the source's 64, and the callback sees 16
  // rows.
  const JpegInfo info = decodeJpegRows(logRows, &log, GL_RGBA, GL_UNSIGNED_BYTE, 16, 32, file.c_str());
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(64, info.width);
  EXPECT_EQ(32, info.outputWidth);
  EXPECT_EQ(16, info.outputHeight);
  EXPECT_EQ(16u, log.indices.size());
}

TEST(JpegDecode, ReadOnlySourceDecodesAndStaysUnchanged) {
  kctest::TempDir dir;
  const fs::path file = dir / "ro.jpg";
  const Pixels src = gradient(32, 16);
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, src.data(), 32, 16));
  const auto before = kctest::ReadFileBytes(file);
  // The file is made read-only (0444), so decoding must need no write access.
  ASSERT_EQ(0, ::chmod(file.c_str(), 0444));
  JpegInfo info;
  EXPECT_EQ(src.size(), decodeRGBA(file, &info).size());
  EXPECT_TRUE(info.ok);
  // The bytes read before chmod must still match after decoding.
  EXPECT_EQ(before, kctest::ReadFileBytes(file));
}

// Broken sources: every reader fails, the callback is flushed with -1, the process lives on and
// the source file is left as it was.
TEST(JpegDecode, BrokenSourcesFailCleanly) {
  // Makes eight broken variants of a good 64 × 64 file and runs them through every reader.
  kctest::TempDir dir;
  const fs::path good = dir / "good.jpg";
  const Pixels src = gradient(64, 64);
  ASSERT_TRUE(writeJpegFile(good.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 95, src.data(), 64, 64));
  const auto bytes = kctest::ReadFileBytes(good);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
  };
  // truncated keeps the first half of the bytes; headerOnly keeps the first 40.
  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
  std::vector<std::uint8_t> headerOnly(bytes.begin(), bytes.begin() + 40);
  // A start marker followed by a frame header that is too short.
  std::vector<std::uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};
  // 200 bytes without a JPEG start marker.
  std::vector<std::uint8_t> notJpeg(200, 0x5A);
  std::vector<std::uint8_t> empty;
  // Cut inside the scan but closed with an end marker: libjpeg only warns and pads with grey.
  std::vector<std::uint8_t> cutWithEndMarker = truncated;
  // The two bytes FF D9 are the end-of-image marker.
  cutWithEndMarker.insert(cutWithEndMarker.end(), {0xFF, 0xD9});
  // Stray bytes inside the coded data before the end marker.
  std::vector<std::uint8_t> strayBeforeEnd(bytes.begin(), bytes.end() - 2);
  // The good file's last two bytes are replaced by these seven, which end in FF D9 again.
  strayBeforeEnd.insert(strayBeforeEnd.end(), {0xFF, 0x00, 0x12, 0x34, 0x56, 0xFF, 0xD9});
  // The declared 16384 × 8192 size would take 16384 × 8192 × 4 = 536870912 bytes of RGBA.
  const Case cases[] = {{"truncated", truncated},
                        {"headerOnly", headerOnly},
                        {"garbage", garbage},
                        {"notJpeg", notJpeg},
                        {"empty", empty},
                        {"cutWithEndMarker", cutWithEndMarker},
                        {"strayBeforeEnd", strayBeforeEnd},
                        {"declaresHugeSize", withDeclaredSize(bytes, 16384, 8192)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".jpg");
    ASSERT_TRUE(kctest::WriteFileBytes(file, c.content));
    RowLog log;
    // Every case must fail, with exactly one flush carrying -1.
    EXPECT_FALSE(decodeJpegRows(logRows, &log, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, file.c_str()).ok);
    EXPECT_EQ(1, log.flushes);
    EXPECT_EQ(-1, log.flushIndex);

    JpegInfo info;
    EXPECT_TRUE(decodeRGBA(file, &info).empty());
    EXPECT_FALSE(info.ok);
    std::vector<std::uint8_t> buffer(64 * 64 * 4);
    // The buffer is the good image's size, 64 × 64 × 4 bytes.
    EXPECT_FALSE(readJpegIntoBuffer(buffer.data(), buffer.size(), GL_RGBA, GL_UNSIGNED_BYTE, file.c_str()).ok);
    // None of the readers may change the source file.
    EXPECT_EQ(c.content, kctest::ReadFileBytes(file));
  }

  // The implausible size is refused before any buffer is made for it.
  const fs::path huge = dir / "declaresHugeSize.jpg";
  // The header still reports the declared width, so the refusal comes later, when a buffer is
  // needed.
  EXPECT_EQ(16384, readJpegHeader(huge.c_str()).width);
  void* buffer = nullptr;
  unsigned capacity = 0;
  // readJpegFile refuses the file, leaving buffer null and capacity at 0.
  EXPECT_FALSE(readJpegFile(&buffer, &capacity, GL_RGBA, GL_UNSIGNED_BYTE, huge.c_str()).ok);
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(0u, capacity);

  RowLog log;
  // A file that does not exist gives width 0 and still flushes with -1.
  const JpegInfo missing = decodeJpegRows(logRows, &log, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, (dir / "none.jpg").c_str());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(0, missing.width);
  EXPECT_EQ(-1, log.flushIndex);
  EXPECT_EQ(0, readJpegHeader((dir / "none.jpg").c_str()).width);
}

TEST(JpegDecode, IntoBufferRespectsItsCapacity) {
  kctest::TempDir dir;
  const fs::path file = dir / "cap.jpg";
  const Pixels src = gradient(32, 16);
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, src.data(), 32, 16));
  // 32 × 16 × 4 = 2048 bytes for full-size RGBA.
  const size_t need = 32 * 16 * 4;

  std::vector<std::uint8_t> small(need + 8, 0xAB);
  // Offered one byte less than needed, the call fails before writing anything but still reports
  // the width.
  const JpegInfo refused = readJpegIntoBuffer(small.data(), need - 1, GL_RGBA, GL_UNSIGNED_BYTE, file.c_str());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(32, refused.width);
  // The guard value 0xAB has to survive in every byte, including the 8 past the buffer's end.
  for (auto b : small) ASSERT_EQ(0xAB, b);  // nothing written

  std::vector<std::uint8_t> exact(need + 8, 0xAB);
  EXPECT_TRUE(readJpegIntoBuffer(exact.data(), need, GL_RGBA, GL_UNSIGNED_BYTE, file.c_str()).ok);
  // With exactly enough room, the 8 bytes past need stay untouched.
  for (size_t i = need; i < exact.size(); ++i) EXPECT_EQ(0xAB, exact[i]);

  // readJpegFile keeps a large enough buffer and replaces a small one.
  void* buffer = std::malloc(need * 2);
  // A buffer twice the size needed is kept, and its capacity stays as given.
  unsigned capacity = need * 2;
  void* const kept = buffer;
  EXPECT_TRUE(readJpegFile(&buffer, &capacity, GL_RGBA, GL_UNSIGNED_BYTE, file.c_str()).ok);
  EXPECT_EQ(kept, buffer);
  EXPECT_EQ(need * 2, capacity);
  // A capacity of 10 is too small, so readJpegFile replaces the buffer and sets capacity to the
  // bytes it needs.
  capacity = 10;
  EXPECT_TRUE(readJpegFile(&buffer, &capacity, GL_RGBA, GL_UNSIGNED_BYTE, file.c_str()).ok);
  EXPECT_EQ(need, capacity);
  std::free(buffer);
}

// Strips go in as the still export gives them; the writer finishes on the call that supplies
// the last rows and drops the rest.
TEST(JpegWriter, StripsCompleteTheImageAndSurplusRowsAreDropped) {
  // Opens a 16 × 32 writer and feeds it 16 rows, then 32, of which only 16 are needed.
  // writeJpegRows returns true while it still needs rows. When it returns false, failed tells a
  // finished image from an error.
  kctest::TempDir dir;
  const fs::path file = dir / "strips.jpg";
  const int w = 16;
  // Levels for six bands of 8 rows, 48 rows for a 32-row image.
  const std::vector<int> levels = {0, 60, 120, 180, 240, 30};  // 48 rows; the last band is surplus
  const Pixels rows = bands(w, levels);
  const size_t rowBytes = w * 4;

  JpegWriter* writer = openJpegWriter(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, w, 32);
  ASSERT_NE(nullptr, writer);
  bool failed = true;
  // 16 of 32 rows written: more are needed, so the call returns true.
  EXPECT_TRUE(writeJpegRows(writer, rows.data(), 16, false, &failed));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(fs::exists(file));  // not in place before it is complete
  // 32 rows offered, 16 needed: bands 2 and 3 go in, bands 4 and 5 are dropped.
  EXPECT_FALSE(writeJpegRows(writer, rows.data() + 16 * rowBytes, 32, false, &failed));
  // The return was false because the image was complete, not because of an error.
  EXPECT_FALSE(failed);
  // Finishing leaves no temporary file behind.
  EXPECT_TRUE(kctest::TempFilesIn(fs::path(file.string()).parent_path()).empty());

  JpegInfo info;
  const Pixels out = decodeRGBA(file, &info);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(32, info.height);
  // Only bands 0 to 3 are in the file; 2.0 is the tolerance for JPEG loss.
  for (int b = 0; b < 4; ++b) EXPECT_NEAR(levels[b], bandLevel(out, w, b), 2.0) << "band " << b;

  // A null writer returns false.
  EXPECT_FALSE(writeJpegRows(nullptr, rows.data(), 8, false, &failed));
}

// With the bottom-up flag, the strip's last row becomes the image's first, so band 3 (level 50) is
// expected at the top.
TEST(JpegWriter, BottomUpStripWritesItsLastRowFirst) {
  kctest::TempDir dir;
  const fs::path file = dir / "bottomup.jpg";
  const int w = 16;
  const std::vector<int> levels = {200, 150, 100, 50};
  const Pixels strip = bands(w, levels);  // memory order: band 0 first
  JpegWriter* writer = openJpegWriter(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, w, 32);
  ASSERT_NE(nullptr, writer);
  // All 32 rows arrive in one call, so it finishes and returns false.
  EXPECT_FALSE(writeJpegRows(writer, strip.data(), 32, true));
  JpegInfo info;
  const Pixels out = decodeRGBA(file, &info);
  ASSERT_TRUE(info.ok);
  for (int b = 0; b < 4; ++b) EXPECT_NEAR(levels[3 - b], bandLevel(out, w, b), 2.0) << "band " << b;
}

TEST(JpegWriter, FailuresLeaveNoFileAndTheProcessLivesOn) {
  kctest::TempDir dir;
  const Pixels px = gradient(16, 16);
  // A folder that does not exist.
  EXPECT_EQ(nullptr, openJpegWriter((dir / "no/such/out.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 16, 16));
  // writeJpegFile fails for the same missing folder.
  EXPECT_FALSE(writeJpegFile((dir / "no/such/out.jpg").c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, px.data(), 16, 16));
  // libjpeg refuses a packed layout for RGBA input (a fatal error inside the compressor).
  const fs::path packed = dir / "packed.jpg";
  // Each of these calls fails without making a file.
  EXPECT_EQ(nullptr, openJpegWriter(packed.c_str(), GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 100, 16, 16));
  EXPECT_FALSE(writeJpegFile(packed.c_str(), GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 100, px.data(), 16, 16));
  // A width of 0 is refused.
  EXPECT_EQ(nullptr, openJpegWriter(packed.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 0, 16));
  // Larger than JPEG allows.
  EXPECT_EQ(nullptr, openJpegWriter(packed.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 70000, 16));
  // An unfinished image that is given up.
  JpegWriter* writer = openJpegWriter(packed.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 16, 16);
  // Writes 8 of 16 rows and then abandons the image, which must leave no file.
  ASSERT_NE(nullptr, writer);
  EXPECT_TRUE(writeJpegRows(writer, px.data(), 8, false));
  abortJpegWriter(writer);
  bool failed = false;
  // Null pixels make the write fail, and failed reports it.
  writer = openJpegWriter(packed.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 16, 16);
  EXPECT_FALSE(writeJpegRows(writer, nullptr, 8, false, &failed));
  EXPECT_TRUE(failed);
  // The folder holds nothing after every failure above.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}


// Whole segments: FF, marker, two length bytes, data.
std::string segment(int marker, const std::string& data) {
  // The length counts its own two bytes plus the data, big-endian: segment(0xFE, "a comment") has
  // length 11.
  const size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + data;
}

// Reads the file's bytes into a string so parts of it can be compared with substr.
std::string fileText(const fs::path& path) {
  const std::vector<std::uint8_t> b = kctest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Segments handed to the writer follow its JFIF header; the rest of the file is what the writer
// writes without them, and it decodes. Anything but whole APPn or COM segments is refused before
// a file is made.
TEST(JpegWriter, HeaderSegmentsFollowTheJfifHeader) {
  // Writes the same image with and without three extra segments (two APP1 and one COM) and expects
  // the files to differ only by those segments. It then checks five malformed segment strings that
  // must be refused.
  kctest::TempDir dir;
  const Pixels px = gradient(16, 16);
  const std::string segments = segment(0xE1, std::string("Exif\0\0", 6) + "abc") + segment(0xFE, "a comment") +
                               segment(0xE1, std::string(70, 'x'));
  const fs::path plain = dir / "plain.jpg", tagged = dir / "tagged.jpg";
  ASSERT_TRUE(writeJpegFile(plain.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, px.data(), 16, 16));
  JpegWriter* writer = openJpegWriter(tagged.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 16, 16, segments);
  ASSERT_NE(nullptr, writer);
  EXPECT_FALSE(writeJpegRows(writer, px.data(), 16, false));
  const std::string a = fileText(plain), b = fileText(tagged);
  ASSERT_GT(a.size(), 20u);
  // Bytes 4 and 5 hold the length of the segment right after the 2-byte start marker. 4 plus that
  // length is where the JFIF segment ends, which is where the added segments must go.
  const size_t header = 4 + (static_cast<std::uint8_t>(a[4]) << 8 | static_cast<std::uint8_t>(a[5]));
  // The tagged file is the plain file with the segments spliced in after the JFIF segment, and
  // nothing else changed.
  EXPECT_EQ(a.substr(0, header) + segments + a.substr(header), b);
  JpegInfo info;
  // The added segments do not change the decoded pixels.
  EXPECT_EQ(decodeRGBA(plain, &info), decodeRGBA(tagged, &info));

  // Each string below is refused: a quantisation table (DB) is neither APPn nor COM; a 7-byte
  // segment cut to 6; a length of 1; a stray byte after a whole segment; and a first byte that is
  // not FF.
  const struct {
    const char* name;
    std::string segments;
  } refused[] = {
      {"a table", segment(0xDB, "tables")},
      {"a length past the end", segment(0xE1, "abc").substr(0, 6)},
      {"a length below two", std::string("\xFF\xE1\x00\x01", 4)},
      {"a stray byte after a segment", segment(0xE2, "icc") + "x"},
      {"no marker prefix", std::string("\x00\xE1\x00\x02", 4)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const fs::path out = dir / "refused.jpg";
    // A refusal happens before any file is made.
    EXPECT_EQ(nullptr, openJpegWriter(out.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, 16, 16, r.segments));
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_TRUE(kctest::TempFilesIn(dir.path()).empty());
}

// The stub carries the header every image of its layout and quality gets (the bytes before the
// frame: JFIF segment and tables); what a metadata writer put after its JFIF segment is found,
// and a stub changed in any other way gives nothing.
TEST(JpegWriter, StubHeaderIsTheWritersAndAddedSegmentsAreFound) {
  kctest::TempDir dir;
  // The stub for RGBA bytes at quality 100.
  const std::string stub = jpegHeaderStub(GL_RGBA, GL_UNSIGNED_BYTE, 100);
  ASSERT_GT(stub.size(), 20u);
  const Pixels px = gradient(64, 32);
  const fs::path file = dir / "image.jpg";
  ASSERT_TRUE(writeJpegFile(file.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, px.data(), 64, 32));
  const std::string image = fileText(file);
  // The stub and a real image share every byte before the first FF C0 frame marker.
  const size_t frame = stub.find("\xFF\xC0");
  ASSERT_NE(std::string::npos, frame);
  EXPECT_EQ(stub.substr(0, frame), image.substr(0, frame));
  // A layout the writer refuses gives an empty stub.
  EXPECT_TRUE(jpegHeaderStub(GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 100).empty());

  // The end of the stub's JFIF segment, worked out the same way as for the tagged file.
  const size_t header = 4 + (static_cast<std::uint8_t>(stub[4]) << 8 | static_cast<std::uint8_t>(stub[5]));
  const std::string added = segment(0xE1, "exif") + segment(0xE1, "xmp");
  std::string changed = stub;
  // Flips the lowest bit of the stub's third-last byte, which lies past the JFIF segment.
  changed[stub.size() - 3] ^= 1;
  // Only text that is the stub with whole APPn segments inserted right after its JFIF segment
  // counts as found; anything else gives false.
  const struct {
    const char* name;
    std::string written;
    bool found;
  } cases[] = {
      {"two segments after the header", stub.substr(0, header) + added + stub.substr(header), true},
      {"nothing added", stub, true},
      {"added before the JFIF segment", stub.substr(0, 2) + added + stub.substr(2), false},
      {"a table added", stub.substr(0, header) + segment(0xDB, "q") + stub.substr(header), false},
      {"a segment cut short", stub.substr(0, header) + added.substr(0, added.size() - 1) + stub.substr(header), false},
      {"a byte of the picture changed", stub.substr(0, header) + added + changed.substr(header), false},
      {"shorter than the stub", stub.substr(0, stub.size() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The initial text is there to show whether the call overwrote the output.
    std::string segments = "untouched";
    EXPECT_EQ(c.found, jpegSegmentsAddedAfterHeader(stub, c.written, &segments));
    // When found, segments receives the added bytes, or an empty string when the written text is
    // the stub itself.
    if (c.found) EXPECT_EQ(c.written.size() == stub.size() ? std::string() : added, segments);
  }
  // A stub of just a start marker does not match the real stub, and a null output pointer is
  // accepted.
  EXPECT_FALSE(jpegSegmentsAddedAfterHeader(std::string("\xFF\xD8", 2), stub, nullptr));
}

}  // namespace
