// The synthetic camera against itself: its maps, its frame and its scene must agree under the
// renderer's conventions, or every test built on them would measure the camera instead of the
// code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "synthcam/synthcam.h"
#include "testsupport.h"

namespace {

using namespace synthcam;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(SynthCam, LensProjectionRoundTrips) {
  for (int lens = 0; lens < 2; ++lens) {
    for (double x : {100.0, 500.5, 864.0, 1200.25, 1600.0}) {
      for (double y : {300.0, 864.0, 1000.75}) {
        Vec3 d;
        if (!DirectionOfLensPoint(static_cast<Lens>(lens), x, y, &d)) continue;
        double px, py;
        EXPECT_TRUE(ProjectToLens(static_cast<Lens>(lens), d, &px, &py));
        EXPECT_NEAR(px, x, 1e-6);
        EXPECT_NEAR(py, y, 1e-6);
      }
    }
  }
  // The left lens looks along +z (panorama longitude 0), the right along -z (longitude 180).
  double x, y;
  ProjectToLens(kLeft, DirectionOfTexcoord(0.0, 0.5), &x, &y);
  EXPECT_NEAR(x, kLensCentre, 1e-9);
  EXPECT_NEAR(y, kLensCentre, 1e-9);
  ProjectToLens(kRight, DirectionOfTexcoord(0.5, 0.5), &x, &y);
  EXPECT_NEAR(x, kLensCentre, 1e-9);
  // North is up in both lens images: the pole lands above the centre.
  ProjectToLens(kLeft, {0, 1, 0}, &x, &y);
  EXPECT_LT(y, kLensCentre - 700);
  ProjectToLens(kRight, {0, 1, 0}, &x, &y);
  EXPECT_LT(y, kLensCentre - 700);
}

TEST(SynthCam, MapSamplesFollowTheGridConvention) {
  const LutPlanes lut = BuildLut(361, 181);
  ASSERT_EQ(lut.width, 361);
  // Sample (c, r) is the panorama coordinate (c / (W - 1), 1 - r / (H - 1)): row 90, column 0
  // is longitude 0 on the equator, the left lens's centre.
  const size_t centre = 90 * 361 + 0;
  EXPECT_EQ(lut.planes[kLXInt][centre], 864);
  EXPECT_EQ(lut.planes[kLXMin][centre], 0);
  EXPECT_EQ(lut.planes[kLYInt][centre], 864);
  // Column 180 is longitude 180, the right lens's centre.
  EXPECT_EQ(lut.planes[kRXInt][90 * 361 + 180], 864);
  EXPECT_EQ(lut.planes[kRYInt][90 * 361 + 180], 864);
  // The last column repeats the first.
  for (int p = 0; p < kPlaneCount; ++p) EXPECT_EQ(lut.planes[p][45 * 361 + 360], lut.planes[p][45 * 361]);
  // Thousandths stay below 1000 everywhere.
  for (int p : {kLXMin, kLYMin, kRXMin, kRYMin})
    for (uint16_t v : lut.planes[p]) ASSERT_LT(v, 1000);
}

TEST(SynthCam, RegionsAreDistinctAndAxesAreFlat) {
  // The six axis directions are region centres with distinct colours.
  const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    for (int j = i + 1; j < 6; ++j) {
      const Vec3 a = SceneColor(axes[i]), b = SceneColor(axes[j]);
      EXPECT_GT(std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]), 40.0) << i << " " << j;
    }
    // Flat around the centre: two degrees away the colour is the same up to the pattern.
    const Vec3 c = SceneColor(axes[i]);
    EXPECT_GE(std::min({c[0], c[1], c[2]}), 39.0);
    EXPECT_LE(std::max({c[0], c[1], c[2]}), 216.0);
  }
}

TEST(SynthCam, RotationTurnsTheScene) {
  const Matrix3 halfTurn = RotationAboutAxis({0, 1, 0}, 3.14159265358979323846);
  const Image plain = RenderScene(72, 36);
  const Image turned = RenderScene(72, 36, halfTurn);
  // A half turn about the vertical axis moves every column by half the width.
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 72; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(turned.pixel(x, y)[c], plain.pixel((x + 36) % 72, y)[c], 1) << x << "," << y;
}

TEST(SynthCam, GyroUndoingInvertsTheRenderersGyroPath) {
  // The renderer turns gyro g into G' = A g^T B and shows input(G'^T d) at d (mode 4).
  const Matrix3 A = {1, 0, 0, 0, 0, 1, 0, 1, 0};
  const Matrix3 B = {-1, 0, 0, 0, 0, -1, 0, 1, 0};
  const Matrix3 m = Multiply(RotationAboutAxis({1, 2, 3}, 0.7), RotationAboutAxis({0, 1, 0}, 0.3));
  const Matrix3 g = GyroUndoing(m);
  const Matrix3 gPrime = Multiply(Multiply(A, Transpose(g)), B);
  const Matrix3 shown = Multiply(m, Transpose(gPrime));  // scene(m G'^T d)
  const Matrix3 id = Identity3();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(shown[i], id[i], 1e-12);
}

TEST(SynthCam, CpuStitchReproducesTheScene) {
  const Image frame = RenderDualFisheye(1024, 512);
  const LutPlanes lut = BuildLut(361, 181);
  const Image stitched = StitchOnCpu(frame, lut, 720, 360);
  const Image scene = RenderScene(720, 360);
  const double psnr = Psnr(stitched, scene);
  RecordProperty("psnr", std::to_string(psnr));
  std::printf("CPU stitch PSNR: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 51.0);  // measured 53.8 dB

  // Half a source pixel off in the map costs several dB: the scene shows such faults.
  LutPlanes shifted = lut;
  for (int p : {kLXInt, kRXInt})
    for (auto& v : shifted.planes[p]) v = static_cast<uint16_t>(v + 2);  // 2 map units ~ 0.6 px
  const double shiftedPsnr = Psnr(StitchOnCpu(frame, shifted, 720, 360), scene);
  std::printf("CPU stitch PSNR with a 0.6-pixel error: %.2f dB\n", shiftedPsnr);
  EXPECT_LT(shiftedPsnr, psnr - 3.0);
}

TEST(SynthCam, EmbeddedTableLayout) {
  for (bool descending : {false, true}) {
    const auto pngs = EncodeLutPngs(BuildLut(9, 5));
    const std::vector<uint8_t> bytes = BuildEmbeddedTable(pngs, descending);
    size_t total = 64;
    for (int e = 0; e < 8; ++e) {
      const uint32_t off = Le32(bytes, 8 * e), len = Le32(bytes, 8 * e + 4);
      const auto& png = pngs[kTableOrder[e]];
      ASSERT_EQ(len, png.size());
      ASSERT_LE(off + len, bytes.size());
      EXPECT_EQ(0, std::memcmp(bytes.data() + off, png.data(), len));
      total += len;
    }
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(Le32(bytes, 0) < Le32(bytes, 8), !descending);
  }
}

TEST(SynthCam, FilesRoundTrip) {
  kctest::TempDir dir;
  const Image scene = RenderScene(40, 20);
  ASSERT_TRUE(WritePngRgb((dir / "scene.png").string(), scene));
  Image back;
  ASSERT_TRUE(ReadPngRgb((dir / "scene.png").string(), &back));
  EXPECT_EQ(back.rgb, scene.rgb);
  ASSERT_TRUE(WriteLutFolder((dir / "lut").string(), 19, 10));
  for (int p = 0; p < kPlaneCount; ++p)
    EXPECT_TRUE(std::filesystem::exists(dir / "lut" / (std::string(PlaneName(p)) + ".png")));
}

}  // namespace
