/*
 * Tests the veltlib LUT code: extracting an embedded table of eight PNG planes from a media file
 * into a folder, loading and validating that folder, sampling planes with wrap, clamp and bilinear
 * weights, and clearing the cached lut.png. The Extraction fixture builds one 7 by 4 map with
 * synthcam, encodes its planes as PNGs and gives each test a fresh temporary folder with an empty
 * lut subfolder. Media files are built with WriteAt, which places a synthcam table at any byte
 * offset, and Put32, which overwrites single fields of that table. Extraction tests compare each
 * written plane file byte for byte with the PNG that went in.
 */
#include "kavricamera/veltlib/veltlut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "synthcam/synthcam.h"
#include "testsupport.h"

namespace {

constexpr int kRepeat = 0x2901;  // GL_REPEAT
constexpr int kClamp = 0x812F;   // GL_CLAMP_TO_EDGE

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const fs::path& p) { return kctest::ReadFileBytes(p); }

// Writes bytes at an absolute offset of a file (creating it; the gap stays sparse).
void WriteAt(const fs::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // An existing file is opened for update so bytes from an earlier call survive, and a missing one
  // is created. Seeking past the end before writing leaves a gap, so a table can sit beyond 2 GiB
  // without gigabytes being written.
  FILE* f = std::fopen(path.c_str(), fs::exists(path) ? "rb+" : "wb");
  ASSERT_NE(f, nullptr);
  // fseeko takes an off_t, so it can reach offsets that do not fit a 32-bit long.
  ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Stores v little-endian, lowest byte first: 0x11223344 at b[at] becomes 44 33 22 11. The caller
// must keep at + 3 inside the vector.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Returns true only if neither a finished plane file nor its ".part" file exists, so a failed
// extraction is checked for leftovers of both kinds.
bool NoPlanes(const fs::path& dir) {
  for (int p = 0; p < kLUTPlaneCount; ++p)
    if (fs::exists(dir / lutPlaneFileName(p)) || fs::exists(dir / (std::string(lutPlaneFileName(p)) + ".part")))
      return false;
  return true;
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    // One 7 by 4 map becomes eight PNGs, one per plane, and every test of the fixture reuses them.
    pngs_ = synthcam::EncodeLutPngs(synthcam::BuildLut(7, 4));
    // The folder is created here because extraction into a folder that does not exist fails.
    fs::create_directories(dir_.path() / "lut");
  }
  // Each extracted plane holds exactly the bytes of its PNG.
  void ExpectPlanes(const std::array<std::vector<uint8_t>, 8>& pngs) {
    for (int p = 0; p < kLUTPlaneCount; ++p) EXPECT_EQ(Bytes(lut() / lutPlaneFileName(p)), pngs[p]) << p;
  }
  fs::path lut() const { return dir_.path() / "lut"; }
  kctest::TempDir dir_;
  std::array<std::vector<uint8_t>, 8> pngs_;
};

TEST_F(Extraction, AscendingAndDescendingTables) {
  // Both entry orders of the table must extract to the same files.
  for (bool descending : {false, true}) {
    const fs::path media = dir_ / "media.bin";
    // WriteAt updates an existing file in place, so the first pass's file is removed before the
    // second pass starts.
    fs::remove(media);
    const std::vector<uint8_t> junk(1000, 0xAB);
    WriteAt(media, 0, junk);
    // The table starts after 1000 filler bytes, and 1000 is the offset passed to the extraction.
    WriteAt(media, 1000, synthcam::BuildEmbeddedTable(pngs_, descending));
    ASSERT_TRUE(extractLUTFromMediaFile(lut().c_str(), media.c_str(), 1000)) << descending;
    ExpectPlanes(pngs_);
    // The map it wrote loads.
    LUTPlanes planes;
    EXPECT_TRUE(readLUTFolder(lut().c_str(), &planes));
  }
}

TEST_F(Extraction, TableBeyondTwoGiB) {
  const fs::path media = dir_ / "sparse.bin";
  // 2^31 + 10 = 2147483658 is past the largest signed 32-bit offset but still fits the uint32_t
  // argument, so the extraction must seek with more than a signed 32 bits.
  const uint64_t offset = (1ull << 31) + 10;
  WriteAt(media, offset, synthcam::BuildEmbeddedTable(pngs_));
  ASSERT_TRUE(extractLUTFromMediaFile(lut().c_str(), media.c_str(), static_cast<uint32_t>(offset)));
  ExpectPlanes(pngs_);
}

TEST_F(Extraction, ZeroLengthEntryGivesEmptyFile) {
  auto pngs = pngs_;
  // An empty PNG for one plane gives a zero-length entry in the table.
  pngs[kLUT_RYMin].clear();
  const fs::path media = dir_ / "media.bin";
  WriteAt(media, 0, synthcam::BuildEmbeddedTable(pngs));
  ASSERT_TRUE(extractLUTFromMediaFile(lut().c_str(), media.c_str(), 0));
  ExpectPlanes(pngs);
  EXPECT_EQ(fs::file_size(lut() / "r_y_min.png"), 0u);
  // Such a map does not load.
  LUTPlanes planes;
  EXPECT_FALSE(readLUTFolder(lut().c_str(), &planes));
}

TEST_F(Extraction, BadTablesFailAndLeaveNoPlanes) {
  const std::vector<uint8_t> good = synthcam::BuildEmbeddedTable(pngs_);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t tableOffset;
  };
  // Each case either overwrites one field of a good table at a byte position in the layout
  // BuildEmbeddedTable writes, or cuts the file short, or places the table so that it ends past
  // the file.
  std::vector<Case> cases;
  {
    auto b = good;  // last entry runs one byte past the end
    Put32(&b, 60, static_cast<uint32_t>(pngs_[kLUT_LYMin].size() + 1));
    cases.push_back({"entry past the end", b, 0});
  }
  {
    auto b = good;  // offset far beyond the file
    Put32(&b, 16, 0xFFFFFFF0u);
    cases.push_back({"offset beyond the file", b, 0});
  }
  {
    auto b = good;  // length beyond the cap, offset + length wrapping in 32 bits
    Put32(&b, 8, 64);
    // The two values add up to 0x100000000, which wraps to 0 in 32 bits.
    Put32(&b, 12, 0xFFFFFFC0u);
    cases.push_back({"huge length", b, 0});
  }
  // The table starts 10 bytes before the end of the file, so only its first 10 bytes are present.
  cases.push_back({"table past the end", good, static_cast<uint32_t>(good.size() - 10)});
  cases.push_back({"short file", std::vector<uint8_t>(good.begin(), good.begin() + 40), 0});

  for (const Case& c : cases) {
    // An earlier extraction left a complete map in the folder.
    const fs::path earlier = dir_ / "earlier.bin";
    fs::remove(earlier);
    WriteAt(earlier, 0, good);
    ASSERT_TRUE(extractLUTFromMediaFile(lut().c_str(), earlier.c_str(), 0));

    const fs::path media = dir_ / "bad.bin";
    fs::remove(media);
    WriteAt(media, 0, c.bytes);
    EXPECT_FALSE(extractLUTFromMediaFile(lut().c_str(), media.c_str(), c.tableOffset)) << c.name;
    // A failed extraction must also remove the planes the earlier, successful one wrote, and it
    // must leave no ".part" files.
    EXPECT_TRUE(NoPlanes(lut())) << c.name;
  }
  // A missing media file fails, and so does a missing output folder even when the source is valid.
  EXPECT_FALSE(extractLUTFromMediaFile(lut().c_str(), (dir_ / "missing.bin").c_str(), 0));
  EXPECT_FALSE(extractLUTFromMediaFile((dir_ / "no-such-folder").c_str(), (dir_ / "earlier.bin").c_str(), 0));
}

TEST_F(Extraction, SourceIsOpenedReadOnly) {
  const fs::path media = dir_ / "ro.bin";
  WriteAt(media, 0, synthcam::BuildEmbeddedTable(pngs_));
  // Only the owner may read the file and nobody may write it, yet extraction must still succeed.
  fs::permissions(media, fs::perms::owner_read);
  EXPECT_TRUE(extractLUTFromMediaFile(lut().c_str(), media.c_str(), 0));
}

TEST(LUTFolder, LoadsValidatedPlanes) {
  kctest::TempDir dir;
  // BuildLut(9, 5) gives a map 9 wide and 5 high, as the width and height checks below confirm.
  const auto lut = synthcam::BuildLut(9, 5);
  ASSERT_TRUE(synthcam::WriteLutFolder(dir.str(), lut));
  LUTPlanes planes;
  // The folder may be given the Windows way, with a trailing backslash.
  ASSERT_TRUE(readLUTFolder((dir.str() + "\\").c_str(), &planes));
  EXPECT_EQ(planes.width, 9);
  EXPECT_EQ(planes.height, 5);
  for (int p = 0; p < kLUTPlaneCount; ++p) EXPECT_EQ(planes.planes[p], lut.planes[p]) << p;  // host order

  struct Bad {
    const char* name;
    std::vector<uint8_t> png;  // replaces r_y_min.png; empty = delete it
  };
  // Each case starts from a good folder and spoils only r_y_min.png: absent, 8 by 5 instead of 9
  // by 5, or an 8-bit RGB image of the right size.
  const Bad bads[] = {
      {"missing", {}},
      {"other size", synthcam::EncodePlanePng(std::vector<uint16_t>(8 * 5), 8, 5)},
      {"8-bit", [] {
         synthcam::Image img;
         img.width = 9;
         img.height = 5;
         img.rgb.assign(9 * 5 * 3, 1);
         kctest::TempDir t;
         synthcam::WritePngRgb((t / "x.png").string(), img);
         return kctest::ReadFileBytes(t / "x.png");
       }()},
  };
  for (const Bad& b : bads) {
    kctest::TempDir d;
    ASSERT_TRUE(synthcam::WriteLutFolder(d.str(), lut));
    if (b.png.empty())
      fs::remove(d / "r_y_min.png");
    else
      ASSERT_TRUE(kctest::WriteFileBytes(d / "r_y_min.png", b.png));
    // kept starts as a copy of the loaded map, and a failed load must leave it untouched.
    LUTPlanes kept = planes;
    EXPECT_FALSE(readLUTFolder(d.str().c_str(), &kept)) << b.name;
    EXPECT_EQ(kept.width, 9) << b.name;  // unchanged
    EXPECT_EQ(kept.planes[0], planes.planes[0]) << b.name;
  }
  // A map one sample wide cannot be interpolated.
  kctest::TempDir thin;
  synthcam::LutPlanes one;
  one.width = 1;
  one.height = 3;
  for (auto& p : one.planes) p.assign(3, 7);
  for (int p = 0; p < 8; ++p)
    ASSERT_TRUE(kctest::WriteFileBytes(thin / (std::string(synthcam::PlaneName(p)) + ".png"),
                                       synthcam::EncodePlanePng(one.planes[p], 1, 3)));
  EXPECT_FALSE(readLUTFolder(thin.str().c_str(), &planes));
}

TEST(LUTSampling, WrapsAndInterpolates) {
  // A 4 x 3 plane: value = 10 * row + column.
  const int w = 4, h = 3;
  std::vector<uint16_t> plane(w * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) plane[r * w + c] = static_cast<uint16_t>(10 * r + c);
  // The sampler is given W - 1 and H - 1 rather than W and H, so below it wraps modulo 3 across
  // columns and modulo 2 across rows.
  const float ex = w - 1, ey = h - 1;
  struct Case {
    int x, y, wrapS, wrapT, expected;
  } cases[] = {
      {3, 0, kRepeat, kClamp, 0},   // column W - 1 is column 0 again
      {-1, 0, kRepeat, kClamp, 2},  // one to the left of column 0
      {4, 1, kRepeat, kClamp, 11},
      {-1, 0, kClamp, kClamp, 0},
      {5, 0, kClamp, kClamp, 2},   // clamps to EX - 1
      {0, 2, kRepeat, kClamp, 10},  // clamps to EY - 1
      {0, -3, kRepeat, kClamp, 0},
      {1, 2, kRepeat, kRepeat, 1},
  };
  // Repeat maps x = -1 to 2 and x = 4 to 1, so (4, 1) reads 11. Clamp bounds x to [0, EX - 1] =
  // [0, 2], so x = 5 reads 2. On rows, clamp turns y = 2 into 1 and reads 10, while repeat turns y
  // = 2 into 0.
  for (const Case& c : cases)
    EXPECT_EQ(fetchLUTTexel(plane.data(), ex, ey, w, c.x, c.y, c.wrapS, c.wrapT), c.expected) << c.x << "," << c.y;

  // 0.5 * EX = 1.5 gives column 1 with weight 0.5, and 0.25 * EY = 0.5 gives row 0 with weight
  // 0.5.
  const LUTSamplePos pos = lutSamplePosition(0.5f, 0.25f, ex, ey);
  EXPECT_EQ(pos.x0, 1);
  EXPECT_FLOAT_EQ(pos.fx, 0.5f);
  EXPECT_EQ(pos.y0, 0);
  EXPECT_FLOAT_EQ(pos.fy, 0.5f);
  // The neighbours 1, 2, 11 and 12 average to 6.5 when both weights are one half.
  EXPECT_FLOAT_EQ(sampleLUTBilinear(plane.data(), ex, ey, w, pos, kRepeat, kClamp), 6.5f);
}

TEST(LUTSampling, CoordinatesCombineWholeAndThousandths) {
  std::array<std::vector<uint16_t>, 8> planes;
  // Planes come in pairs of a whole value and thousandths: 1000 and 500 make 1000.5, 728 and 250
  // make 728.25, 3000 and 999 make 3000.999, and 0 and 0 make 0.
  const uint16_t values[8] = {1000, 500, 728, 250, 3000, 999, 0, 0};
  for (int p = 0; p < 8; ++p) planes[p].assign(4, values[p]);
  const uint16_t* ptrs[8];
  for (int p = 0; p < 8; ++p) ptrs[p] = planes[p].data();
  float out[4];
  // Every plane holds four equal samples, so index 2 reads the same values as any other. x results
  // are divided by 3456, and y results are measured from the bottom of 1728, so the zero pair
  // gives (1728 - 0) / 1728 = 1.
  lutCoordinatesAt(ptrs, 2, 3456, 1728, 3456, 1728, out);
  EXPECT_FLOAT_EQ(out[0], 1000.5f / 3456);
  EXPECT_FLOAT_EQ(out[1], (1728 - 728.25f) / 1728);  // measured from the bottom
  EXPECT_FLOAT_EQ(out[2], 3000.999f / 3456);
  EXPECT_FLOAT_EQ(out[3], 1.0f);
  // The planes are constant, so any bilinear fractions give the same value as the direct read.
  lutCoordinatesBilinear(ptrs, 2, 2, 0.3f, 0.6f, 3456, 1728, 3456, 1728, out);
  EXPECT_FLOAT_EQ(out[0], 1000.5f / 3456);
}

TEST(LUTCache, ClearRemovesOnlyLutPng) {
  kctest::TempDir dir;
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "lut.png", {1}));
  ASSERT_TRUE(kctest::WriteFileBytes(dir / "l_x_int.png", {1}));
  EXPECT_TRUE(clearCachedLUTFile(dir.str().c_str()));
  EXPECT_FALSE(fs::exists(dir / "lut.png"));
  EXPECT_TRUE(fs::exists(dir / "l_x_int.png"));
  // A second clear, with lut.png already gone, still reports success.
  EXPECT_TRUE(clearCachedLUTFile(dir.str().c_str()));
}

}  // namespace
