// One table of gyro blocks that the still export and the video export must treat alike: a true
// rotation and one 2% off are applied (the latter made a rotation first), a scaled, a singular,
// a NaN-holding and a 1e30-filled block are ignored (stitched without the gyro).
#pragma once

#include <array>
#include <limits>
#include <vector>

namespace kctest {

struct GyroBlockCase {
  const char* name;
  std::array<float, 9> matrix;  // row-major
  bool applied;                 // applied as the rotation given; else stitched without gyro
};

// The table built around a rotation g (row-major). The 2% off block is g times a symmetric
// positive stretch, whose nearest rotation is g itself, so applying it must straighten the view
// exactly as g does.
inline std::vector<GyroBlockCase> GyroBlockCases(const std::array<float, 9>& g) {
  auto times = [&g](const float s[9]) {
    std::array<float, 9> m{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m[3 * r + c] += g[3 * r + k] * s[3 * k + c];
    return m;
  };
  const float stretch[9] = {1.02f, 0.01f, 0.0f, 0.01f, 0.99f, 0.005f, 0.0f, 0.005f, 1.01f};
  const float scale[9] = {3, 0, 0, 0, 3, 0, 0, 0, 3};
  const float flatten[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  std::array<float, 9> nan = g;
  nan[4] = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 9> huge;
  huge.fill(1e30f);
  return {
      {"rotation", g, true},          {"2% off", times(stretch), true}, {"scaled by 3", times(scale), false},
      {"singular", times(flatten), false}, {"NaN", nan, false},         {"1e30", huge, false},
  };
}

}  // namespace kctest
