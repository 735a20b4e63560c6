#include "kavricamera/veltlib/glprogram.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(GLHelpers, NextPowerOfTwo) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {0, 0}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (auto [in, out] : cases) EXPECT_EQ(nextPowerOfTwo(in), out) << in;
}

TEST(GLHelpers, PixelSizes) {
  const std::pair<int, int> types[] = {{GL_UNSIGNED_BYTE, 1}, {GL_SHORT, 2}, {GL_UNSIGNED_SHORT, 2}, {GL_FLOAT, 4},
                                       {GL_UNSIGNED_SHORT_5_6_5, 2}, {GL_UNSIGNED_SHORT_4_4_4_4, 2},
                                       {GL_UNSIGNED_SHORT_5_5_5_1, 2}, {0x85BA, 2}, {0x85BB, 2}, {GL_INT, 0},
                                       {GL_BYTE, 0}, {GL_UNSIGNED_INT, 0}};
  for (auto [type, bytes] : types) EXPECT_EQ(bytesPerGLType(type), bytes) << std::hex << type;
  const std::pair<int, int> formats[] = {{GL_DEPTH_COMPONENT, 1}, {GL_ALPHA, 1}, {GL_LUMINANCE, 1},
                                         {GL_LUMINANCE_ALPHA, 2}, {GL_RGB, 3}, {GL_RGBA, 4}, {GL_BGRA, 4}};
  for (auto [format, n] : formats) EXPECT_EQ(componentsPerGLFormat(format), n) << std::hex << format;
}

// The image of a quad corner (x, y) under a rank-4 screen matrix.
std::array<float, 2> Apply(const float* m, float x, float y) {
  return {m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
}

TEST(GLHelpers, ScreenMatrixIdentityAndMirror) {
  float m[16];
  buildScreenMatrix4(m, 0, 0, 100, 50, 0, 0, 100, 50, 0);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], (i % 5 == 0) ? 1.f : 0.f) << i;
  buildScreenMatrix4(m, 0, 0, 100, 50, 0, 0, 100, 50, 7);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], i == 5 ? -1.f : (i % 5 == 0 ? 1.f : 0.f)) << i;
  float m8[16], m0[16];
  buildScreenMatrix4(m8, 10, 20, 300, 200, 40, 60, 120, 80, 8);
  buildScreenMatrix4(m0, 10, 20, 300, 200, 40, 60, 120, 80, 0);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m8[i], m0[i]) << i;
}

TEST(GLHelpers, ScreenMatrixLandsOnTheDestinationInEveryOrientation) {
  // Viewport 200 x 100 at (0, 0); destination the right half's lower quarter: x 100..200, y 0..50.
  // In NDC that rectangle spans x 0..1, y -1..0, centre (0.5, -0.5), half sizes 0.5 and 0.5.
  struct Case {
    int orientation;
    std::array<float, 2> imageOfTopRight;  // where the quad corner (1, 1) lands
  } cases[] = {
      {0, {1, 0}}, {1, {0, 0}}, {2, {0, 0}}, {3, {1, 0}}, {4, {1, -1}}, {5, {0, -1}}, {6, {0, -1}}, {7, {1, -1}},
  };
  for (const Case& c : cases) {
    float m[16];
    buildScreenMatrix4(m, 0, 0, 200, 100, 100, 0, 100, 50, c.orientation);
    auto centre = Apply(m, 0, 0);
    EXPECT_FLOAT_EQ(centre[0], 0.5f);
    EXPECT_FLOAT_EQ(centre[1], -0.5f);
    auto p = Apply(m, 1, 1);
    EXPECT_NEAR(p[0], c.imageOfTopRight[0], 1e-6) << "orientation " << c.orientation;
    EXPECT_NEAR(p[1], c.imageOfTopRight[1], 1e-6) << "orientation " << c.orientation;
  }
  float m3[9];
  buildScreenMatrix3(m3, 0, 0, 200, 100, 100, 0, 100, 50, 0);
  EXPECT_FLOAT_EQ(m3[6], 0.5f);
  EXPECT_FLOAT_EQ(m3[7], -0.5f);
  EXPECT_FLOAT_EQ(m3[8], 1);
}

}  // namespace
