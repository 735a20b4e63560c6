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

TEST(GLHelpers, ScreenMatrixPutsEveryCornerOnTheDestinationInEveryOrientation) {
  // Viewport 400 x 100 at (10, 20); destination 200 x 40 at (110, 30): scales 0.5 and 0.4 differ,
  // so a swapped or misplaced scale moves some corner off the rectangle.
  enum Corner { BL, BR, TR, TL };  // of the destination, in viewport pixels (y up)
  const std::array<float, 2> pixel[4] = {{110, 30}, {310, 30}, {310, 70}, {110, 70}};
  // The quad's corners (-1, -1), (1, -1), (1, 1), (-1, 1) in this order, and where each lands.
  const std::array<float, 2> quad[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  struct Case {
    int orientation;
    Corner lands[4];
  } cases[] = {
      {0, {BL, BR, TR, TL}},  // upright
      {1, {BR, BL, TL, TR}},  // mirrored left to right
      {2, {BR, TR, TL, BL}},  // quarter turn counter-clockwise
      {3, {BL, TL, TR, BR}},  // mirrored across the diagonal
      {4, {TL, BL, BR, TR}},  // quarter turn clockwise
      {5, {TR, BR, BL, TL}},  // mirrored across the anti-diagonal
      {6, {TR, TL, BL, BR}},  // half turn
      {7, {TL, TR, BR, BL}},  // mirrored top to bottom
      {8, {BL, BR, TR, TL}},  // above 7: upright
  };
  for (const Case& c : cases) {
    float m4[16], m3[9];
    buildScreenMatrix4(m4, 10, 20, 400, 100, 110, 30, 200, 40, c.orientation);
    buildScreenMatrix3(m3, 10, 20, 400, 100, 110, 30, 200, 40, c.orientation);
    for (int k = 0; k < 4; ++k) {
      const float x = quad[k][0], y = quad[k][1];
      const std::array<float, 2> ndc4 = Apply(m4, x, y);
      const std::array<float, 2> ndc3 = {m3[0] * x + m3[3] * y + m3[6], m3[1] * x + m3[4] * y + m3[7]};
      for (const auto& ndc : {ndc4, ndc3}) {
        // Normalised device coordinates to viewport pixels.
        const float px = 10 + (ndc[0] + 1) / 2 * 400;
        const float py = 20 + (ndc[1] + 1) / 2 * 100;
        EXPECT_NEAR(px, pixel[c.lands[k]][0], 1e-3) << "orientation " << c.orientation << ", quad corner " << k;
        EXPECT_NEAR(py, pixel[c.lands[k]][1], 1e-3) << "orientation " << c.orientation << ", quad corner " << k;
      }
    }
    EXPECT_FLOAT_EQ(m3[8], 1);
    EXPECT_FLOAT_EQ(m4[15], 1);
    EXPECT_FLOAT_EQ(m4[10], 1);
  }
}

}  // namespace
