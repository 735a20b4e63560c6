/*
 * Checks the BMP writer byte by byte: a test bitmap is saved at a chosen display colour depth and
 * read back, and its headers, colour table and rows are compared with hand-computed values.
 * TearDown resets the depth to 0 so no case carries its depth into the next.
 */
#include "kavricamera/medialib/shellthumbnail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, size_t at) {
  // The top byte is widened to 32 bits before the 24-bit shift, so values of 128 and up do not
  // shift into an int's sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }

// A bitmap whose pixel (x, y) is blue x, green y, red 200, top-down.
HBITMAP gradient(int w, int h) {
  std::vector<BYTE> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Channels are stored blue, green, red, alpha; x and y wrap past 255, so the tests read only
      // columns and rows under 256.
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      p[2] = 200;
      p[3] = 255;
    }
  return CreateBitmap32(w, h, px.data());
}

class BmpFileTest : public testing::Test {
 protected:
  void TearDown() override { SetDisplayColorDepth(0); }
  std::vector<std::uint8_t> save(HBITMAP bmp, int depth) {
    SetDisplayColorDepth(depth);
    const fs::path file = dir_ / "out.bmp";
    EXPECT_TRUE(SaveBitmapToBmpFile(bmp, dir_.wstr() + L"/out.bmp"));
    // The bitmap is deleted here, so each one handed to save is used once.
    DeleteObject(bmp);
    return kctest::ReadFileBytes(file);
  }
  kctest::TempDir dir_;
};

TEST_F(BmpFileTest, TrueColourThumbnailLayout) {
  const auto b = save(gradient(300, 300), 32);
  // 300 × 3 = 900 bytes per row, already a multiple of four, times 300 rows, plus the 14-byte file
  // header and the 40-byte info header, gives 270054.
  ASSERT_EQ(270054u, b.size());
  EXPECT_EQ('B', b[0]);
  EXPECT_EQ('M', b[1]);
  EXPECT_EQ(270054u, le32(b, 2));
  EXPECT_EQ(0u, le32(b, 6));
  EXPECT_EQ(54u, le32(b, 10));
  EXPECT_EQ(40u, le32(b, 14));
  EXPECT_EQ(300u, le32(b, 18));
  EXPECT_EQ(300u, le32(b, 22));
  EXPECT_EQ(1u, le16(b, 26));
  EXPECT_EQ(24u, le16(b, 28));
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(0u, le32(b, at)) << at;
  // Bottom-up rows of blue, green, red: the first stored row is the picture's last.
  auto pixel = [&](int x, int y) { return &b[54 + static_cast<size_t>(299 - y) * 900 + x * 3]; };
  EXPECT_EQ(std::vector<std::uint8_t>({7, 0, 200}), std::vector<std::uint8_t>(pixel(7, 0), pixel(7, 0) + 3));
  EXPECT_EQ(std::vector<std::uint8_t>({250, 99, 200}), std::vector<std::uint8_t>(pixel(250, 99), pixel(250, 99) + 3));
}

TEST_F(BmpFileTest, RowsArePaddedToFourBytes) {
  const auto b = save(gradient(1, 2), 24);
  ASSERT_EQ(54u + 8u, b.size());
  // One-pixel rows of 3 bytes are padded to 4, and because rows are stored bottom-up, the row y =
  // 1 comes first.
  EXPECT_EQ(std::vector<std::uint8_t>({0, 1, 200, 0, 0, 0, 200, 0}), std::vector<std::uint8_t>(b.begin() + 54, b.end()));
}

TEST_F(BmpFileTest, PalettedDepthsCarryAColourTable) {
  const struct {
    int depth;
    int bits;
    size_t tableEntries;
    size_t rowBytes;
  } cases[] = {{8, 8, 256, 300}, {2, 4, 16, 152}, {4, 4, 16, 152}, {1, 1, 2, 40}, {16, 24, 0, 900}};
  for (const auto& c : cases) {
    const auto b = save(gradient(300, 300), c.depth);
    const size_t offset = 54 + c.tableEntries * 4;
    ASSERT_EQ(offset + c.rowBytes * 300, b.size()) << c.depth;
    EXPECT_EQ(offset, le32(b, 10));
    EXPECT_EQ(static_cast<unsigned>(c.bits), le16(b, 28));
    EXPECT_EQ(b.size(), le32(b, 2));
  }
  // White maps to the white table entry, black to the black one.
  std::vector<BYTE> px = {255, 255, 255, 0, 0, 0, 0, 0};
  const auto mono = save(CreateBitmap32(2, 1, px.data()), 1);
  // The header, two 4-byte table entries, and one row of 2 bits padded to 4 bytes.
  ASSERT_EQ(54u + 8u + 4u, mono.size());
  EXPECT_EQ(0xFFFFFFu, le32(mono, 58) & 0xFFFFFFu);  // entry 1 is white
  EXPECT_EQ(0x80, mono[62]);                         // pixel 0 white (1), pixel 1 black (0)
  // 54 + 256 × 4 = 1078.
  EXPECT_EQ(1078u, le32(save(gradient(3, 3), 8), 10));
}

TEST_F(BmpFileTest, FailuresLeaveNoFile) {
  EXPECT_FALSE(SaveBitmapToBmpFile(nullptr, dir_.wstr() + L"/null.bmp"));
  EXPECT_FALSE(fs::exists(dir_ / "null.bmp"));
  HBITMAP bmp = gradient(4, 4);
  EXPECT_FALSE(SaveBitmapToBmpFile(bmp, dir_.wstr() + L"/missing/x.bmp"));
  fs::create_directory(dir_ / "taken.bmp");  // the name is held by a folder: the rename fails
  EXPECT_FALSE(SaveBitmapToBmpFile(bmp, dir_.wstr() + L"/taken.bmp"));
  DeleteObject(bmp);
  // Only the folder may remain, so none of the three failures leaves a temporary file behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    ++entries;
    EXPECT_EQ("taken.bmp", e.path().filename().string());
  }
  EXPECT_EQ(1u, entries);
}

TEST(VideoFiles, UnreadableFilesGiveNoLengthAndNoThumbnail) {
  kctest::TempDir dir;
  std::ofstream(dir / "junk_AA.mp4") << "junk";
  EXPECT_EQ(L"", GetVideoLength(dir.wstr(), L"junk_AA.mp4"));
  EXPECT_EQ(L"", GetVideoLength(dir.wstr(), L"absent.mp4"));
  EXPECT_EQ(nullptr, ExtractShellThumbnail(dir.wstr() + L"/junk_AA.mp4"));
  EXPECT_EQ(nullptr, ExtractShellThumbnail(dir.wstr() + L"/absent.mp4"));
}

}  // namespace
