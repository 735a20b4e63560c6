/*
 * Checks that takeGyroMatrix3 takes a 3 x 3 rotation from a block of 36 or 64 bytes and refuses
 * blocks that are not a rotation, leaving its output as it was.
 */
#include "kavricamera/veltlib/stitchedstillexport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A turn of 30 degrees about z, row-major.
const float kTurn[9] = {0.8660254f, -0.5f, 0.0f, 0.5f, 0.8660254f, 0.0f, 0.0f, 0.0f, 1.0f};

TEST(GyroBlock, ThreeByThreeAndTheUpperLeftOfFourByFour) {
  float m[9] = {};
  // 36 bytes are nine floats, so the block is taken as it stands.
  ASSERT_TRUE(takeGyroMatrix3(kTurn, 36, m));
  EXPECT_EQ(0, std::memcmp(m, kTurn, sizeof kTurn));

  float block4[16] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) block4[4 * r + c] = kTurn[3 * r + c];
  block4[15] = 1.0f;
  block4[3] = 7.0f;  // translation column: not part of the rotation
  float n[9] = {};
  // 64 bytes are sixteen floats in rows of four; only the upper-left 3 x 3 must come back.
  ASSERT_TRUE(takeGyroMatrix3(block4, 64, n));
  EXPECT_EQ(0, std::memcmp(n, kTurn, sizeof kTurn));
}

TEST(GyroBlock, RefusesWhatIsNoGyroData) {
  struct Case {
    const char* name;
    int index;
    float value;
  };
  const Case cases[] = {
      {"not a number", 4, std::numeric_limits<float>::quiet_NaN()},
      {"infinite", 0, std::numeric_limits<float>::infinity()},
      {"scaled", 8, 2.0f},
      {"mirrored", 8, -1.0f},
      {"sheared", 2, 0.3f},
      {"singular", 8, 0.0f},
  };
  for (const Case& c : cases) {
    float block[9];
    std::memcpy(block, kTurn, sizeof block);
    block[c.index] = c.value;
    // Only m[0] is set (42), as a marker of whether the call wrote the output.
    float m[9] = {42};
    EXPECT_FALSE(takeGyroMatrix3(block, 36, m)) << c.name;
    EXPECT_EQ(m[0], 42) << c.name << ": the output was changed";
  }
  float m[9];
  // 40 bytes match neither block size.
  EXPECT_FALSE(takeGyroMatrix3(kTurn, 40, m));
  EXPECT_FALSE(takeGyroMatrix3(nullptr, 36, m));
}

}  // namespace
