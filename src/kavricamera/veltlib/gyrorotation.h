// The one rule for a camera's gyro matrix, shared by the still export (the UserComment block)
// and the video export (one record per frame).
//
// Camera data drifts a little off a true rotation (float rounding, sensor fusion), so a matrix
// that is finite and well-conditioned is replaced by the nearest rotation and applied. One that
// holds a NaN or an infinity, is singular or near it, is scaled far from 1 or mirrors the view
// is not gyro data at all: the caller stitches without it and traces why.
#pragma once

// in: a row-major 3 x 3. Accepted when every value is finite, the determinant is positive and
// ||M^T M - I|| (Frobenius) is at most 0.25, so every singular value lies between about 0.87
// and 1.12 (a few percent of drift passes; a 30% shear does not). out (may be in) then receives the nearest rotation (the orthogonal factor of M's polar
// decomposition), row-major. False and out untouched otherwise; why, when given, names the
// reason ("not finite", "singular or scaled", "mirrored").
bool makeGyroRotation(const float in[9], float out[9], const char** why = nullptr);
