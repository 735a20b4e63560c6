/*
 * Tests the lookup of a lens block appended to a still, and of a trailer appended after that
 * block. A file carries the block followed by its length as a little-endian 32-bit word in its
 * last four bytes, so the block starts that many bytes before those four. StillWithBlock builds
 * such files from Planes and the synthetic block builder. The tests then check the found offset,
 * the lengths refused as no block, entry tables refused as corrupt, and an offset above 4 GiB.
 * They also check the trailer's write/read round trip, into an allocated buffer or a caller's
 * buffer.
 */
#include "kavricamera/veltlib/exifparser/appendeddata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "stillfile.h"
#include "testsupport.h"

namespace {

// Writes v little-endian starting at byte at. The vector must already hold at least at + 4 bytes.
void PutLE32(std::vector<std::uint8_t>* b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A still body of `before` bytes, a lens block of eight planes and the block's length.
std::vector<std::uint8_t> StillWithBlock(size_t before, const std::vector<std::vector<std::uint8_t>>& planes) {
  std::vector<std::uint8_t> file(before, 0xAB);
  const auto block = synthstill::LensBlock(planes);
  file.insert(file.end(), block.begin(), block.end());
  // The length word goes right after the block. With before = 100 the block starts at offset 100,
  // which the case table below expects.
  const size_t at = file.size();
  file.resize(at + 4);
  PutLE32(&file, at, static_cast<std::uint32_t>(block.size()));
  return file;
}

// Each of the eight planes is filled with its own index, so the planes differ byte for byte.
std::vector<std::vector<std::uint8_t>> Planes(size_t each) {
  std::vector<std::vector<std::uint8_t>> planes;
  for (int i = 0; i < 8; ++i) planes.emplace_back(each, static_cast<std::uint8_t>(i));
  return planes;
}

TEST(EmbeddedLensBlock, FoundWhereTheLengthSaysAndReadOnlyStillsWork) {
  kctest::TempDir dir;
  // 5,000,000 bytes whose last four hold 1,200,000: the block starts at 3,799,996.
  const size_t planeBytes = (1200000 - 64) / 8;
  auto file = StillWithBlock(5000000 - 4 - 1200000, Planes(planeBytes));
  ASSERT_EQ(file.size(), 5000000u);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "still.jpg", file));
  EXPECT_EQ(GetEmbeddedLUTOffset((dir / "still.jpg").c_str()), 3799996);
  // The file is made read-only, so FindEmbeddedLUT must succeed opening it for reading alone.
  std::filesystem::permissions(dir / "still.jpg", std::filesystem::perms::owner_read);
  std::int64_t offset = 0, length = 0;
  EXPECT_EQ(FindEmbeddedLUT((dir / "still.jpg").c_str(), &offset, &length), EmbeddedLUTState::kValid);
  EXPECT_EQ(offset, 3799996);
  EXPECT_EQ(length, 1200000);
}

TEST(EmbeddedLensBlock, ImplausibleOrBrokenBlocksAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    EmbeddedLUTState state;
  };
  // A file of `size` bytes of 1 with only the length word set, so any length accepted as plausible
  // meets an invalid table.
  auto lengthField = [](size_t size, std::int32_t value) {
    std::vector<std::uint8_t> f(size, 1);
    PutLE32(&f, size - 4, static_cast<std::uint32_t>(value));
    return f;
  };
  auto entryPastTheBlock = StillWithBlock(100, Planes(10));
  // Entries are 8 bytes each from the block start, so byte offset +4 of entry 7 is its second
  // word.
  PutLE32(&entryPastTheBlock, 100 + 7 * 8 + 4, 11);  // the last plane claims one byte too many
  auto entryFarOutside = StillWithBlock(100, Planes(10));
  // The first word of entry 2 is set to a value near 2^32, far beyond any position in the file.
  PutLE32(&entryFarOutside, 100 + 2 * 8, 0xFFFFFFF0u);
  auto lastEntryEndsExactly = StillWithBlock(100, Planes(10));
  // Zero, negative, too-long lengths, or a length that puts the block at offset 0 (196 in a
  // 200-byte file), give kNone. A plausible length with a bad table gives kCorrupt.
  const Case cases[] = {
      {"zero length", lengthField(200, 0), EmbeddedLUTState::kNone},
      {"negative length", lengthField(200, -5), EmbeddedLUTState::kNone},
      {"length reaching the start", lengthField(200, 196), EmbeddedLUTState::kNone},
      {"length beyond the file", lengthField(200, 1000), EmbeddedLUTState::kNone},
      {"three bytes", {1, 2, 3}, EmbeddedLUTState::kNone},
      {"table shorter than 64 bytes", lengthField(200, 32), EmbeddedLUTState::kCorrupt},
      {"entry past the block", entryPastTheBlock, EmbeddedLUTState::kCorrupt},
      {"entry far outside", entryFarOutside, EmbeddedLUTState::kCorrupt},
      {"entries inside", lastEntryEndsExactly, EmbeddedLUTState::kValid},
  };
  kctest::TempDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(kctest::WriteFileBytes(dir / "still.jpg", c.file));
    EXPECT_EQ(FindEmbeddedLUT((dir / "still.jpg").c_str(), nullptr), c.state) << c.name;
    // Only a valid block yields an offset. kCorrupt maps to −1 just like kNone.
    EXPECT_EQ(GetEmbeddedLUTOffset((dir / "still.jpg").c_str()), c.state == EmbeddedLUTState::kValid ? 100 : -1)
        << c.name;
  }
  EXPECT_EQ(GetEmbeddedLUTOffset((dir / "missing.jpg").c_str()), -1);
  EXPECT_EQ(GetEmbeddedLUTOffset(nullptr), -1);
}

TEST(EmbeddedLensBlock, OffsetsBeyondFourGigabytesAreExact) {
  kctest::TempDir dir;
  const auto block = synthstill::LensBlock(Planes(16));
  // The start is 2^32 + 12,345, beyond 32-bit range. seekp past the end leaves a zero-filled gap
  // before the block.
  const std::uint64_t start = (std::uint64_t{1} << 32) + 12345;
  {
    std::ofstream out(dir / "huge.jpg", std::ios::binary);
    out.seekp(static_cast<std::streamoff>(start));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    std::vector<std::uint8_t> len(4);
    PutLE32(&len, 0, static_cast<std::uint32_t>(block.size()));
    out.write(reinterpret_cast<const char*>(len.data()), 4);
    ASSERT_TRUE(out.good());
  }
  EXPECT_EQ(GetEmbeddedLUTOffset((dir / "huge.jpg").c_str()), static_cast<std::int64_t>(start));
}

TEST(Trailer, RoundTripAndBounds) {
  kctest::TempDir dir;
  const auto path = dir / "still.jpg";
  const auto body = StillWithBlock(50, Planes(4));
  ASSERT_TRUE(kctest::WriteFileBytes(path, body));
  ASSERT_EQ(GetEmbeddedLUTOffset(path.c_str()), 50);

  void* none = nullptr;
  // Size 0 asks the reader to allocate. With no trailer present it returns 0 and allocates
  // nothing.
  EXPECT_EQ(ReadAppendedTrailer(&none, 0, path.c_str()), 0);

  std::vector<std::uint8_t> data(36);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(200 - i);
  ASSERT_TRUE(AppendTrailer(path.c_str(), data.data(), 36));
  // 36 data bytes plus the 11-byte overhead an empty trailer shows below gives 47.
  EXPECT_EQ(std::filesystem::file_size(path), body.size() + 47);
  // The lens block is no longer found once a trailer follows it.
  EXPECT_EQ(GetEmbeddedLUTOffset(path.c_str()), -1);

  void* allocated = nullptr;
  // With size 0 the reader allocates the buffer itself, and the caller frees it with std::free.
  ASSERT_EQ(ReadAppendedTrailer(&allocated, 0, path.c_str()), 36);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(0, std::memcmp(allocated, data.data(), 36));
  std::free(allocated);

  std::vector<std::uint8_t> given(36);
  void* into = given.data();
  EXPECT_EQ(ReadAppendedTrailer(&into, given.size(), path.c_str()), 36);
  EXPECT_EQ(given, data);
  std::vector<std::uint8_t> small(35, 7);
  into = small.data();
  // A buffer of 35 bytes is one short of the 36 stored. The call returns 0 and does not write into
  // it.
  EXPECT_EQ(ReadAppendedTrailer(&into, small.size(), path.c_str()), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(35, 7));

  // An empty trailer adds 11 bytes and reads as none.
  ASSERT_TRUE(AppendTrailer(path.c_str(), nullptr, 0));
  // 47 + 11 = 58.
  EXPECT_EQ(std::filesystem::file_size(path), body.size() + 58);
  allocated = nullptr;
  // The newest trailer is the one read, so the earlier 36 bytes are no longer returned. Nothing is
  // allocated for an empty trailer.
  EXPECT_EQ(ReadAppendedTrailer(&allocated, 0, path.c_str()), 0);
  EXPECT_EQ(allocated, nullptr);

  // A stored size larger than the file.
  std::vector<std::uint8_t> lying = {1, 2, 3, 0, 0, 1, 0, 'V', 'e', 'l', 'T', '3', '6', '0'};
  // This 14-byte file ends with a trailer tail whose stored size exceeds the file. The reader must
  // refuse it rather than read before the start.
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "lying.jpg", lying));
  allocated = nullptr;
  EXPECT_EQ(ReadAppendedTrailer(&allocated, 0, (dir / "lying.jpg").c_str()), 0);
  // A path in a missing directory makes the append fail; the directory is not created.
  EXPECT_FALSE(AppendTrailer((dir / "no" / "such.jpg").c_str(), data.data(), 36));
}

}  // namespace
