#include "kavricamera/veltlib/gyrorotation.h"

#include <cmath>

namespace {

double Determinant(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool Refuse(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool makeGyroRotation(const float in[9], float out[9], const char** why) {
  if (in == nullptr || out == nullptr) return Refuse(why, "missing");
  double m[9];
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(in[i])) return Refuse(why, "not finite");
    m[i] = in[i];
  }
  // M^T M against I: how far the columns are from unit length and from each other.
  double distance = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k) dot += m[3 * k + i] * m[3 * k + j];
      const double d = dot - (i == j ? 1.0 : 0.0);
      distance += d * d;
    }
  if (!(std::sqrt(distance) <= 0.25)) return Refuse(why, "singular or scaled");
  if (!(Determinant(m) > 0)) return Refuse(why, "mirrored");

  // Newton's iteration for the orthogonal polar factor, R <- (R + R^-T) / 2, converges
  // quadratically for a matrix this close to orthogonal (a few steps).
  double r[9];
  for (int i = 0; i < 9; ++i) r[i] = m[i];
  for (int step = 0; step < 32; ++step) {
    const double det = Determinant(r);
    // R^-T is the cofactor matrix over the determinant.
    const double cof[9] = {
        r[4] * r[8] - r[5] * r[7], r[5] * r[6] - r[3] * r[8], r[3] * r[7] - r[4] * r[6],
        r[2] * r[7] - r[1] * r[8], r[0] * r[8] - r[2] * r[6], r[1] * r[6] - r[0] * r[7],
        r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5], r[0] * r[4] - r[1] * r[3],
    };
    double change = 0;
    for (int i = 0; i < 9; ++i) {
      const double next = 0.5 * (r[i] + cof[i] / det);
      change = std::fmax(change, std::fabs(next - r[i]));
      r[i] = next;
    }
    if (change < 1e-12) break;
  }
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(r[i]);
  if (why) *why = nullptr;
  return true;
}
