/*
 * Checks makeGyroRotation, which turns a row-major 3 by 3 matrix that is close to a rotation into
 * an exact rotation. For anything further off it returns false, gives a reason and leaves the
 * output unchanged. The tests start from a 30-degree turn about z and either apply the shared
 * block table or change one entry.
 */
#include "kavricamera/veltlib/gyrorotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gyroblocks.h"

namespace {

// A turn of 30 degrees about z, row-major.
const std::array<float, 9> kTurn = {0.8660254f, -0.5f, 0.0f, 0.5f, 0.8660254f, 0.0f, 0.0f, 0.0f, 1.0f};

TEST(GyroRotation, TheSharedTableOfBlocks) {
  for (const kctest::GyroBlockCase& c : kctest::GyroBlockCases(kTurn)) {
    float out[9];
    // 42 is a sentinel: a refused case must leave it in place.
    std::fill(out, out + 9, 42.0f);
    const char* why = nullptr;
    ASSERT_EQ(makeGyroRotation(c.matrix.data(), out, &why), c.applied) << c.name;
    if (c.applied) {
      // Both become the turn itself: the 2% off block only stretched it.
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], kTurn[i], 2e-6) << c.name << " " << i;
    } else {
      EXPECT_NE(why, nullptr) << c.name;
      EXPECT_EQ(out[0], 42.0f) << c.name << ": the output was changed";
    }
  }
}

// Small drift (shear 0.03, one axis 5% long) is accepted. Shear 0.3, doubling an axis, a mirror
// (which makes the determinant -1) and an infinite entry are refused.
TEST(GyroRotation, DriftIsMadeARotationAndWhatIsNoneIsRefused) {
  struct Case {
    const char* name;
    int index;
    float value;
    bool applied;
  };
  const Case cases[] = {
      {"a little sheared", 2, 0.03f, true},
      {"one axis 5% long", 8, 1.05f, true},
      {"sheared by 0.3", 2, 0.3f, false},
      {"one axis twice as long", 8, 2.0f, false},
      {"mirrored", 8, -1.0f, false},
      {"infinite", 0, std::numeric_limits<float>::infinity(), false},
  };
  for (const Case& c : cases) {
    // Index 2 is row 0, column 2; index 8 is the z-z entry.
    std::array<float, 9> m = kTurn;
    m[c.index] = c.value;
    float r[9];
    ASSERT_EQ(makeGyroRotation(m.data(), r), c.applied) << c.name;
    if (!c.applied) continue;
    // Orthonormal rows, determinant +1.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        // Row dot products are summed in double so the check does not add float rounding of its
        // own.
        for (int k = 0; k < 3; ++k) dot += static_cast<double>(r[3 * i + k]) * r[3 * j + k];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << c.name;
      }
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_NEAR(det, 1.0, 1e-6) << c.name;
    // And still near the turn it drifted from.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], kTurn[i], 0.03) << c.name;
  }
  // In place.
  std::array<float, 9> m = kTurn;
  m[8] = 1.05f;
  // The same array is both input and output, so the function has to work in place.
  ASSERT_TRUE(makeGyroRotation(m.data(), m.data()));
  EXPECT_NEAR(m[8], 1.0f, 1e-6);
}

}  // namespace
