/*
 * Tests the PNG reader and the palette writer on files built inside the test. WriteRawPng uses
 * libpng's writer to make any colour type, depth, palette or interlacing, and AppendChunk
 * assembles raw chunks for files libpng would not write. Reads are checked for the pixel layout
 * they return and for their codes: −1 for a missing file, 1 for content that cannot be read.
 * Writes are checked for row order, the palette chunk and their negative codes.
 */
#include "kavricamera/veltlib/pngfile.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "testsupport.h"

namespace {

// Writes a PNG with libpng's simple API-free path so that any colour type can be made.
void WriteRawPng(const std::string& path, int w, int h, int depth, int colorType, const std::vector<uint8_t>& data,
                 bool withTransparency = false, bool interlaced = false) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has four fixed entries, red, green, blue and (9, 9, 9). The transparency table
  // covers only the first two, so the other entries stay opaque.
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    png_set_PLTE(png, info, palette, 4);
    if (withTransparency) {
      png_byte alpha[2] = {0, 128};
      png_set_tRNS(png, info, alpha, 2, nullptr);
    }
  }
  png_write_info(png, info);
  // data must hold exactly h rows of equal length, because the row stride is derived from its
  // size.
  const size_t rowBytes = data.size() / h;
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(data.data() + rowBytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

TEST(ReadPNGFile, SixteenBitGreyStaysBigEndian) {
  kctest::TempDir dir;
  const std::string path = (dir / "grey16.png").string();
  // A 3 × 2 image at 16 bits takes 2 bytes per sample, 12 in all. The byte-wise comparison shows
  // the samples come back in file byte order, not swapped.
  const std::vector<uint8_t> samples = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff, 0xfe, 0x00, 0x10, 0x80, 0x00};
  WriteRawPng(path, 3, 2, 16, PNG_COLOR_TYPE_GRAY, samples);
  PNGPixelData data;
  ASSERT_EQ(readPNGFile(path.c_str(), &data), 0);
  EXPECT_EQ(data.width, 3);
  EXPECT_EQ(data.height, 2);
  EXPECT_EQ(data.channels, 1);
  EXPECT_EQ(data.bitDepth, 16);
  EXPECT_EQ(data.hasAlpha, 0);
  EXPECT_EQ(0, std::memcmp(data.pixels, samples.data(), 12));
  free(data.pixels);
}

TEST(ReadPNGFile, PaletteIsExpanded) {
  kctest::TempDir dir;
  struct Case {
    bool transparency;
    int channels;
    int hasAlpha;
  } cases[] = {{true, 4, 1}, {false, 3, 0}};
  for (const Case& c : cases) {
    const std::string path = (dir / "pal.png").string();
    // Indices 0 to 3 pick the four palette colours in turn. With the transparency table, each
    // pixel gets alpha 0, 128, 255 and 255.
    WriteRawPng(path, 4, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 3}, c.transparency);
    PNGPixelData data;
    ASSERT_EQ(readPNGFile(path.c_str(), &data), 0);
    EXPECT_EQ(data.channels, c.channels);
    EXPECT_EQ(data.hasAlpha, c.hasAlpha);
    EXPECT_EQ(data.bitDepth, 8);
    const auto* px = static_cast<const uint8_t*>(data.pixels);
    EXPECT_EQ(px[0], 255);                 // red
    EXPECT_EQ(px[c.channels + 1], 255);    // green
    if (c.transparency) {
      EXPECT_EQ(px[3], 0);
      EXPECT_EQ(px[7], 128);
      EXPECT_EQ(px[11], 255);  // beyond the transparency table: opaque
    }
    free(data.pixels);
  }
}

TEST(ReadPNGFile, InterlacedImageReadsLikeAPlainOne) {
  kctest::TempDir dir;
  std::vector<uint8_t> rgb(9 * 7 * 3);
  // The bytes wrap modulo 256 and vary from one position to the next, so a misplaced pixel from
  // deinterlacing shows in the comparison.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 11);
  for (bool interlaced : {false, true}) {
    const std::string path = (dir / (interlaced ? "adam7.png" : "plain.png")).string();
    WriteRawPng(path, 9, 7, 8, PNG_COLOR_TYPE_RGB, rgb, false, interlaced);
    PNGPixelData data;
    ASSERT_EQ(readPNGFile(path.c_str(), &data), 0) << interlaced;
    EXPECT_EQ(data.width, 9);
    EXPECT_EQ(data.height, 7);
    EXPECT_EQ(data.channels, 3);
    EXPECT_EQ(0, std::memcmp(data.pixels, rgb.data(), rgb.size())) << interlaced;
    free(data.pixels);
  }
}

// A chunk with its length and CRC.
void AppendChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  // The data length, written big-endian ahead of the type.
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(n >> shift));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : typed) {
    crc ^= b;
    // 0u − (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit. The CRC covers type and data, as PNG requires.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  file.insert(file.end(), typed.begin(), typed.end());
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(crc >> shift));
}

// A header promising a million by a million 16-bit RGBA pixels in a file of a hundred bytes: no
// file that small can hold them, so the read fails at once instead of reserving terabytes of row
// memory and then finding the data missing (minutes of work for a few bytes).
TEST(ReadPNGFile, AHeaderPromisingMoreThanTheFileHoldsFailsAtOnce) {
  kctest::TempDir dir;
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // Width and height are written big-endian. At 8 bytes per pixel, one row is 8 000 000 bytes and
  // the whole image is 8·10¹² bytes.
  const uint32_t side = 1000000;
  std::vector<uint8_t> ihdr;
  for (int i = 0; i < 2; ++i)
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(side >> shift));
  ihdr.insert(ihdr.end(), {16, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
  AppendChunk(file, "IHDR", ihdr);
  // One stored deflate block of 64 zero bytes.
  std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 64, 0, 0xBF, 0xFF};
  idat.resize(idat.size() + 64, 0);
  idat.insert(idat.end(), {0x00, 0x40, 0x00, 0x01});
  AppendChunk(file, "IDAT", idat);
  AppendChunk(file, "IEND", {});
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "huge.png", file));
  PNGPixelData data;
  EXPECT_EQ(readPNGFile((dir / "huge.png").string().c_str(), &data), 1);
  EXPECT_EQ(data.pixels, nullptr);
}

TEST(ReadPNGFile, RejectsWhatItCannotRead) {
  kctest::TempDir dir;
  PNGPixelData data;
  // A file that cannot be opened gives −1 from the reader and −2 from the texture loader, and no
  // pixel buffer is left behind.
  EXPECT_EQ(readPNGFile((dir / "missing.png").string().c_str(), &data), -1);
  EXPECT_EQ(data.pixels, nullptr);
  EXPECT_EQ(loadPNGTexture((dir / "missing.png").string().c_str()), -2);

  const std::string greyAlpha = (dir / "ga.png").string();
  WriteRawPng(greyAlpha, 2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {1, 2, 3, 4});
  // Grey with alpha is a valid PNG that the reader refuses with code 1.
  EXPECT_EQ(readPNGFile(greyAlpha.c_str(), &data), 1);

  // A real PNG cut short after its signature and header.
  const std::string full = (dir / "full.png").string();
  WriteRawPng(full, 64, 64, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(64 * 64 * 3, 7));
  std::vector<uint8_t> bytes = kctest::ReadFileBytes(full);
  // The signature (8 bytes) plus the header chunk (4 + 4 + 13 + 4 = 25 bytes) ends at byte 33, so
  // 40 bytes cut into the next chunk.
  bytes.resize(40);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "cut.png", bytes));
  EXPECT_EQ(readPNGFile((dir / "cut.png").string().c_str(), &data), 1);
  EXPECT_EQ(data.pixels, nullptr);

  // A file without the PNG signature and one shorter than the signature both fail with code 1.
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(readPNGFile((dir / "text.png").string().c_str(), &data), 1);
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "short.png", {0x89, 'P'}));
  EXPECT_EQ(readPNGFile((dir / "short.png").string().c_str(), &data), 1);
}

TEST(WritePalettePng, StoresTheBufferBottomUpWithAZeroPalette) {
  kctest::TempDir dir;
  const int w = 3, h = 2;
  // Buffer row 0 is the bottom row of the picture.
  std::vector<uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  const std::string path = (dir / "out.png").string();
  // After success, no temporary ".part" file is left next to the output.
  ASSERT_EQ(WritePalettePng(path.c_str(), rgba.data(), w, h, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  PNGPixelData data;
  ASSERT_EQ(readPNGFile(path.c_str(), &data), 0);
  EXPECT_EQ(data.channels, 4);
  const auto* px = static_cast<const uint8_t*>(data.pixels);
  // One row is 3 pixels × 4 bytes = 12 bytes, and the rows come back in reverse order. The second
  // buffer row's alphas (13, 17, 21) survive the round trip.
  EXPECT_EQ(0, std::memcmp(px, rgba.data() + 12, 12));  // file's first row = buffer's last
  EXPECT_EQ(0, std::memcmp(px + 12, rgba.data(), 12));
  free(data.pixels);

  // The suggested palette is all zeros.
  const std::vector<uint8_t> bytes = kctest::ReadFileBytes(path);
  const uint8_t tag[] = {'P', 'L', 'T', 'E'};
  auto it = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  ASSERT_NE(it, bytes.end());
  const size_t at = it - bytes.begin();
  // The chunk length is the big-endian word just before the tag. 768 = 256 entries × 3 bytes.
  const uint32_t length = (bytes[at - 4] << 24) | (bytes[at - 3] << 16) | (bytes[at - 2] << 8) | bytes[at - 1];
  ASSERT_EQ(length, 768u);
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(bytes[at + 4 + i], 0) << i;
}

TEST(WritePalettePng, ReportsFailures) {
  kctest::TempDir dir;
  const std::vector<uint8_t> rgba(16, 1);
  const std::string path = (dir / "x.png").string();
  // The parent directory "no" does not exist, so the output cannot be opened and the call returns
  // −3.
  EXPECT_EQ(WritePalettePng((dir / "no" / "x.png").string().c_str(), rgba.data(), 2, 2, 8), -3);
  // A 16-bit request would read past the caller's four bytes per pixel.
  EXPECT_EQ(WritePalettePng(path.c_str(), rgba.data(), 2, 2, 16), -5);
  EXPECT_EQ(WritePalettePng(path.c_str(), nullptr, 2, 2, 8), -5);
  EXPECT_EQ(WritePalettePng(path.c_str(), rgba.data(), 0, 2, 8), -5);
  // None of the rejected calls left a file at the path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
