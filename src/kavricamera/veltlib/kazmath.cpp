/*
 * Column-major 4x4 matrix, 3- and 4-component vector and quaternion math, with no shared state.
 * The element in row r and column c sits at mat[c * 4 + r], so translation lives in mat[12..14]
 * and vectors are treated as columns multiplied on the right. Every builder writes through pOut
 * and returns it. Transpose and Multiply work in a local temporary and copy it last, so pOut may
 * be one of the inputs. Inverse and PerspectiveProjection return null and leave pOut untouched
 * when they cannot produce a matrix.
 */
#include "kavricamera/veltlib/kazmath.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {
// Maps (row, col) onto column-major storage: row 1, column 2 is mat[9].
inline kmScalar& at(kmMat4* m, int row, int col) { return m->mat[col * 4 + row]; }
inline kmScalar at(const kmMat4* m, int row, int col) { return m->mat[col * 4 + row]; }
}  // namespace

kmScalar kmDegreesToRadians(kmScalar degrees) { return degrees * kmPIOver180; }
kmScalar kmRadiansToDegrees(kmScalar radians) { return radians * kmPIUnder180; }
kmScalar kmSQR(kmScalar s) { return s * s; }
// Strict on both sides: values exactly kmEpsilon apart count as unequal.
kmBool kmAlmostEqual(kmScalar lhs, kmScalar rhs) { return lhs + kmEpsilon > rhs && lhs - kmEpsilon < rhs; }

// ---- matrices ----

kmMat4* kmMat4Fill(kmMat4* pOut, const kmScalar* pMat) {
  // Copies the 16 scalars in storage order, so pMat must already be column-major; nothing is
  // transposed.
  std::memcpy(pOut->mat, pMat, sizeof pOut->mat);
  return pOut;
}

kmMat4* kmMat4Identity(kmMat4* pOut) {
  std::memset(pOut->mat, 0, sizeof pOut->mat);
  pOut->mat[0] = pOut->mat[5] = pOut->mat[10] = pOut->mat[15] = 1.0f;
  return pOut;
}

kmMat4* kmMat4Assign(kmMat4* pOut, const kmMat4* pIn) {
  // The self-copy is skipped because memcpy over the same region is undefined.
  if (pOut != pIn) std::memcpy(pOut->mat, pIn->mat, sizeof pOut->mat);
  return pOut;
}

kmBool kmMat4IsIdentity(const kmMat4* pIn) {
  kmMat4 id;
  kmMat4Identity(&id);
  // Bitwise comparison: -0.0 in place of 0.0, or any rounding difference, makes this false;
  // kmMat4AreEqual compares with tolerance.
  return std::memcmp(id.mat, pIn->mat, sizeof id.mat) == 0;
}

kmBool kmMat4AreEqual(const kmMat4* pM1, const kmMat4* pM2) {
  for (int i = 0; i < 16; ++i) {
    if (!kmAlmostEqual(pM1->mat[i], pM2->mat[i])) return 0;
  }
  return 1;
}

kmMat4* kmMat4Transpose(kmMat4* pOut, const kmMat4* pIn) {
  // Built in a temporary so a call with pOut == pIn reads no element it has already overwritten.
  kmMat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(&t, r, c) = at(pIn, c, r);
  return kmMat4Assign(pOut, &t);
}

// Computes pM1 * pM2; applied to a column vector, pM2 acts first.
kmMat4* kmMat4Multiply(kmMat4* pOut, const kmMat4* pM1, const kmMat4* pM2) {
  kmMat4 p;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      kmScalar s = 0;
      for (int k = 0; k < 4; ++k) s += at(pM1, r, k) * at(pM2, k, c);
      at(&p, r, c) = s;
    }
  }
  return kmMat4Assign(pOut, &p);
}

kmScalar kmMat4Determinant(const kmMat4* pIn) {
  // Laplace expansion over 2x2 minors of the top and bottom row pairs.
  const auto m = [pIn](int r, int c) { return static_cast<double>(at(pIn, r, c)); };
  const double s0 = m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
  const double s1 = m(0, 0) * m(1, 2) - m(1, 0) * m(0, 2);
  const double s2 = m(0, 0) * m(1, 3) - m(1, 0) * m(0, 3);
  const double s3 = m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2);
  const double s4 = m(0, 1) * m(1, 3) - m(1, 1) * m(0, 3);
  const double s5 = m(0, 2) * m(1, 3) - m(1, 2) * m(0, 3);
  const double c5 = m(2, 2) * m(3, 3) - m(3, 2) * m(2, 3);
  const double c4 = m(2, 1) * m(3, 3) - m(3, 1) * m(2, 3);
  const double c3 = m(2, 1) * m(3, 2) - m(3, 1) * m(2, 2);
  const double c2 = m(2, 0) * m(3, 3) - m(3, 0) * m(2, 3);
  const double c1 = m(2, 0) * m(3, 2) - m(3, 0) * m(2, 2);
  const double c0 = m(2, 0) * m(3, 1) - m(3, 0) * m(2, 1);
  // Sums the products of complementary top and bottom minors with alternating signs. For the
  // identity only s0 and c5 are 1, giving 1.
  return static_cast<kmScalar>(s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
}

kmMat4* kmMat4Inverse(kmMat4* pOut, const kmMat4* pM) {
  // Gauss-Jordan elimination with partial pivoting, in double precision. A pivot that is tiny
  // against the largest element means the matrix is singular at single precision.
  double a[4][8];
  // scale ends as the largest absolute element and makes the singularity test relative to the
  // matrix's magnitude.
  double scale = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = at(pM, r, c);
      a[r][c + 4] = r == c ? 1.0 : 0.0;
      // Any NaN or infinity rejects the matrix before pOut is written.
      if (!std::isfinite(a[r][c])) return nullptr;
      scale = std::fmax(scale, std::fabs(a[r][c]));
    }
  }
  // An all-zero matrix is singular.
  if (scale == 0) return nullptr;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The pivot must exceed 1e-7 times scale. With scale 1000, a best pivot of 1e-4 or less
    // rejects the matrix.
    if (std::fabs(a[pivot][col]) <= scale * 1e-7) return nullptr;
    if (pivot != col)
      for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
    // Scales the pivot row so the pivot becomes 1, then clears the column from every other row.
    const double inv = 1.0 / a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] *= inv;
    for (int r = 0; r < 4; ++r) {
      // Rows already zero in this column need no elimination.
      if (r == col || a[r][col] == 0) continue;
      const double f = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  // The right half of the augmented rows now holds the inverse. pOut is written only here, so
  // every failure leaves it untouched.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(pOut, r, c) = static_cast<kmScalar>(a[r][c + 4]);
  return pOut;
}

// Counter-clockwise about +x for column vectors: at 90 degrees (0,1,0) maps to (0,0,1).
kmMat4* kmMat4RotationX(kmMat4* pOut, kmScalar radians) {
  kmMat4Identity(pOut);
  const kmScalar c = std::cos(radians), s = std::sin(radians);
  at(pOut, 1, 1) = c;
  at(pOut, 2, 1) = s;
  at(pOut, 1, 2) = -s;
  at(pOut, 2, 2) = c;
  return pOut;
}

// At 90 degrees (0,0,1) maps to (1,0,0), since column 2 becomes (s, 0, c).
kmMat4* kmMat4RotationY(kmMat4* pOut, kmScalar radians) {
  kmMat4Identity(pOut);
  const kmScalar c = std::cos(radians), s = std::sin(radians);
  at(pOut, 0, 0) = c;
  at(pOut, 2, 0) = -s;
  at(pOut, 0, 2) = s;
  at(pOut, 2, 2) = c;
  return pOut;
}

// At 90 degrees (1,0,0) maps to (0,1,0), since column 0 becomes (c, s, 0).
kmMat4* kmMat4RotationZ(kmMat4* pOut, kmScalar radians) {
  kmMat4Identity(pOut);
  const kmScalar c = std::cos(radians), s = std::sin(radians);
  at(pOut, 0, 0) = c;
  at(pOut, 1, 0) = s;
  at(pOut, 0, 1) = -s;
  at(pOut, 1, 1) = c;
  return pOut;
}

// The axis is normalised first, so its length does not scale the result. A zero axis stays zero
// and leaves only cos(radians) on the diagonal.
kmMat4* kmMat4RotationAxisAngle(kmMat4* pOut, const kmVec3* axis, kmScalar radians) {
  kmVec3 n;
  kmVec3Normalize(&n, axis);
  const kmScalar c = std::cos(radians), s = std::sin(radians), t = 1 - c;
  kmMat4Identity(pOut);
  at(pOut, 0, 0) = c + n.x * n.x * t;
  at(pOut, 1, 0) = n.y * n.x * t + n.z * s;
  at(pOut, 2, 0) = n.z * n.x * t - n.y * s;
  at(pOut, 0, 1) = n.x * n.y * t - n.z * s;
  at(pOut, 1, 1) = c + n.y * n.y * t;
  at(pOut, 2, 1) = n.z * n.y * t + n.x * s;
  at(pOut, 0, 2) = n.x * n.z * t + n.y * s;
  at(pOut, 1, 2) = n.y * n.z * t - n.x * s;
  at(pOut, 2, 2) = c + n.z * n.z * t;
  return pOut;
}

// q is used as given, so the result is a pure rotation only when q has unit length.
kmMat4* kmMat4RotationQuaternion(kmMat4* pOut, const kmQuaternion* q) {
  const kmScalar x = q->x, y = q->y, z = q->z, w = q->w;
  kmMat4Identity(pOut);
  at(pOut, 0, 0) = 1 - 2 * (y * y + z * z);
  at(pOut, 1, 0) = 2 * (x * y + z * w);
  at(pOut, 2, 0) = 2 * (x * z - y * w);
  at(pOut, 0, 1) = 2 * (x * y - z * w);
  at(pOut, 1, 1) = 1 - 2 * (x * x + z * z);
  at(pOut, 2, 1) = 2 * (y * z + x * w);
  at(pOut, 0, 2) = 2 * (x * z + y * w);
  at(pOut, 1, 2) = 2 * (y * z - x * w);
  at(pOut, 2, 2) = 1 - 2 * (x * x + y * y);
  return pOut;
}

// The offset goes in column 3, so it is added to points transformed with w = 1.
kmMat4* kmMat4Translation(kmMat4* pOut, kmScalar x, kmScalar y, kmScalar z) {
  kmMat4Identity(pOut);
  pOut->mat[12] = x;
  pOut->mat[13] = y;
  pOut->mat[14] = z;
  return pOut;
}

kmMat4* kmMat4Scaling(kmMat4* pOut, kmScalar x, kmScalar y, kmScalar z) {
  kmMat4Identity(pOut);
  pOut->mat[0] = x;
  pOut->mat[5] = y;
  pOut->mat[10] = z;
  return pOut;
}

// fovY is the full vertical angle in degrees. Returns null without writing pOut when zNear equals
// zFar, the half-angle's sine is 0, or aspect is 0.
kmMat4* kmMat4PerspectiveProjection(kmMat4* pOut, kmScalar fovY, kmScalar aspect, kmScalar zNear, kmScalar zFar) {
  const kmScalar r = kmDegreesToRadians(fovY / 2);
  const kmScalar deltaZ = zFar - zNear;
  const kmScalar s = std::sin(r);
  if (deltaZ == 0 || s == 0 || aspect == 0) return nullptr;
  const kmScalar cotangent = std::cos(r) / s;
  kmMat4Identity(pOut);
  pOut->mat[0] = cotangent / aspect;
  pOut->mat[5] = cotangent;
  pOut->mat[10] = -(zFar + zNear) / deltaZ;
  // Puts -z into w. With zNear 1 and zFar 3, mat[10] is -2 and mat[14] is -3: z = -1 gives -1 / 1
  // = -1, and z = -3 gives 3 / 3 = 1.
  pOut->mat[11] = -1;
  pOut->mat[14] = -2 * zNear * zFar / deltaZ;
  pOut->mat[15] = 0;
  return pOut;
}

kmMat4* kmMat4OrthographicProjection(kmMat4* pOut, kmScalar left, kmScalar right, kmScalar bottom, kmScalar top,
                                     kmScalar nearVal, kmScalar farVal) {
  kmMat4Identity(pOut);
  // Maps left..right to -1..1. With left 0 and right 2, mat[0] is 1 and mat[12] is -1, so x = 0
  // gives -1 and x = 2 gives 1.
  pOut->mat[0] = 2 / (right - left);
  pOut->mat[5] = 2 / (top - bottom);
  pOut->mat[10] = -2 / (farVal - nearVal);
  pOut->mat[12] = -(right + left) / (right - left);
  pOut->mat[13] = -(top + bottom) / (top - bottom);
  pOut->mat[14] = -(farVal + nearVal) / (farVal - nearVal);
  return pOut;
}

// f points from the eye to the centre and s = f x up. u is recomputed as s x f so the three axes
// are orthogonal even when pUp is not perpendicular to f. An up parallel to f makes s zero, and
// normalising keeps it zero.
kmMat4* kmMat4LookAt(kmMat4* pOut, const kmVec3* pEye, const kmVec3* pCenter, const kmVec3* pUp) {
  kmVec3 f, up, s, u;
  kmVec3Subtract(&f, pCenter, pEye);
  kmVec3Normalize(&f, &f);
  kmVec3Normalize(&up, pUp);
  kmVec3Cross(&s, &f, &up);
  kmVec3Normalize(&s, &s);
  kmVec3Cross(&u, &s, &f);
  kmMat4Identity(pOut);
  // s, u and -f form the rotation's rows: row 0 spans mat[0], mat[4] and mat[8].
  pOut->mat[0] = s.x;
  pOut->mat[4] = s.y;
  pOut->mat[8] = s.z;
  pOut->mat[1] = u.x;
  pOut->mat[5] = u.y;
  pOut->mat[9] = u.z;
  pOut->mat[2] = -f.x;
  pOut->mat[6] = -f.y;
  pOut->mat[10] = -f.z;
  // Translation is minus the rotated eye. The third row is -f, so its term is +f . eye.
  pOut->mat[12] = -kmVec3Dot(&s, pEye);
  pOut->mat[13] = -kmVec3Dot(&u, pEye);
  pOut->mat[14] = kmVec3Dot(&f, pEye);
  return pOut;
}

// ---- vectors ----

kmVec3* kmVec3Fill(kmVec3* pOut, kmScalar x, kmScalar y, kmScalar z) {
  pOut->x = x;
  pOut->y = y;
  pOut->z = z;
  return pOut;
}
kmVec3* kmVec3Assign(kmVec3* pOut, const kmVec3* pIn) {
  *pOut = *pIn;
  return pOut;
}
kmVec3* kmVec3Zero(kmVec3* pOut) { return kmVec3Fill(pOut, 0, 0, 0); }
kmScalar kmVec3LengthSq(const kmVec3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
kmScalar kmVec3Length(const kmVec3* v) { return std::sqrt(kmVec3LengthSq(v)); }

kmVec3* kmVec3Normalize(kmVec3* pOut, const kmVec3* pIn) {
  const kmScalar len = kmVec3Length(pIn);
  // A zero vector is returned unchanged instead of being divided by zero.
  if (len == 0) return kmVec3Assign(pOut, pIn);
  return kmVec3Fill(pOut, pIn->x / len, pIn->y / len, pIn->z / len);
}

kmVec3* kmVec3Cross(kmVec3* pOut, const kmVec3* a, const kmVec3* b) {
  return kmVec3Fill(pOut, a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
}
kmScalar kmVec3Dot(const kmVec3* a, const kmVec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
kmVec3* kmVec3Add(kmVec3* pOut, const kmVec3* a, const kmVec3* b) {
  return kmVec3Fill(pOut, a->x + b->x, a->y + b->y, a->z + b->z);
}
kmVec3* kmVec3Subtract(kmVec3* pOut, const kmVec3* a, const kmVec3* b) {
  return kmVec3Fill(pOut, a->x - b->x, a->y - b->y, a->z - b->z);
}
kmVec3* kmVec3Scale(kmVec3* pOut, const kmVec3* pIn, kmScalar s) {
  return kmVec3Fill(pOut, pIn->x * s, pIn->y * s, pIn->z * s);
}

// Treats v as a point (w = 1): adds the translation column and ignores the bottom row.
kmVec3* kmVec3Transform(kmVec3* pOut, const kmVec3* v, const kmMat4* m) {
  const kmScalar* a = m->mat;
  return kmVec3Fill(pOut, v->x * a[0] + v->y * a[4] + v->z * a[8] + a[12],
                    v->x * a[1] + v->y * a[5] + v->z * a[9] + a[13],
                    v->x * a[2] + v->y * a[6] + v->z * a[10] + a[14]);
}

// Treats v as a direction (w = 0): translation is ignored.
kmVec3* kmVec3TransformNormal(kmVec3* pOut, const kmVec3* v, const kmMat4* m) {
  const kmScalar* a = m->mat;
  return kmVec3Fill(pOut, v->x * a[0] + v->y * a[4] + v->z * a[8], v->x * a[1] + v->y * a[5] + v->z * a[9],
                    v->x * a[2] + v->y * a[6] + v->z * a[10]);
}

kmVec3* kmVec3TransformCoord(kmVec3* pOut, const kmVec3* v, const kmMat4* m) {
  const kmScalar* a = m->mat;
  // The fourth row gives the homogeneous w. When it is 0 the undivided point is returned instead
  // of dividing by zero.
  const kmScalar w = v->x * a[3] + v->y * a[7] + v->z * a[11] + a[15];
  kmVec3 p;
  kmVec3Transform(&p, v, m);
  if (w == 0) return kmVec3Assign(pOut, &p);
  return kmVec3Fill(pOut, p.x / w, p.y / w, p.z / w);
}

kmBool kmVec3AreEqual(const kmVec3* p1, const kmVec3* p2) {
  return kmAlmostEqual(p1->x, p2->x) && kmAlmostEqual(p1->y, p2->y) && kmAlmostEqual(p1->z, p2->z);
}

kmVec4* kmVec4Fill(kmVec4* pOut, kmScalar x, kmScalar y, kmScalar z, kmScalar w) {
  pOut->x = x;
  pOut->y = y;
  pOut->z = z;
  pOut->w = w;
  return pOut;
}

// Full 4x4 product; the input w weights the translation column.
kmVec4* kmVec4Transform(kmVec4* pOut, const kmVec4* v, const kmMat4* m) {
  const kmScalar* a = m->mat;
  return kmVec4Fill(pOut, v->x * a[0] + v->y * a[4] + v->z * a[8] + v->w * a[12],
                    v->x * a[1] + v->y * a[5] + v->z * a[9] + v->w * a[13],
                    v->x * a[2] + v->y * a[6] + v->z * a[10] + v->w * a[14],
                    v->x * a[3] + v->y * a[7] + v->z * a[11] + v->w * a[15]);
}

kmBool kmVec4AreEqual(const kmVec4* p1, const kmVec4* p2) {
  return kmAlmostEqual(p1->x, p2->x) && kmAlmostEqual(p1->y, p2->y) && kmAlmostEqual(p1->z, p2->z) &&
         kmAlmostEqual(p1->w, p2->w);
}

// ---- quaternions ----

kmQuaternion* kmQuaternionFill(kmQuaternion* pOut, kmScalar x, kmScalar y, kmScalar z, kmScalar w) {
  pOut->x = x;
  pOut->y = y;
  pOut->z = z;
  pOut->w = w;
  return pOut;
}
kmQuaternion* kmQuaternionIdentity(kmQuaternion* pOut) { return kmQuaternionFill(pOut, 0, 0, 0, 1); }
// Exact comparison, unlike kmQuaternionAreEqual.
kmBool kmQuaternionIsIdentity(const kmQuaternion* q) { return q->x == 0 && q->y == 0 && q->z == 0 && q->w == 1; }
kmScalar kmQuaternionDot(const kmQuaternion* a, const kmQuaternion* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
kmScalar kmQuaternionLengthSq(const kmQuaternion* q) { return kmQuaternionDot(q, q); }
kmScalar kmQuaternionLength(const kmQuaternion* q) { return std::sqrt(kmQuaternionLengthSq(q)); }

kmQuaternion* kmQuaternionNormalize(kmQuaternion* pOut, const kmQuaternion* pIn) {
  const kmScalar len = kmQuaternionLength(pIn);
  if (len == 0) {
    *pOut = *pIn;
    return pOut;
  }
  return kmQuaternionFill(pOut, pIn->x / len, pIn->y / len, pIn->z / len, pIn->w / len);
}

kmQuaternion* kmQuaternionConjugate(kmQuaternion* pOut, const kmQuaternion* q) {
  return kmQuaternionFill(pOut, -q->x, -q->y, -q->z, q->w);
}

// Conjugate divided by the squared length, which equals the conjugate for a unit quaternion. A
// zero quaternion is copied unchanged.
kmQuaternion* kmQuaternionInverse(kmQuaternion* pOut, const kmQuaternion* q) {
  const kmScalar l = kmQuaternionLengthSq(q);
  if (l == 0) {
    *pOut = *q;
    return pOut;
  }
  return kmQuaternionFill(pOut, -q->x / l, -q->y / l, -q->z / l, q->w / l);
}

// Hamilton product a * b; as a rotation, b is applied first and then a.
kmQuaternion* kmQuaternionMultiply(kmQuaternion* pOut, const kmQuaternion* a, const kmQuaternion* b) {
  return kmQuaternionFill(pOut, a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y,
                          a->w * b->y - a->x * b->z + a->y * b->w + a->z * b->x,
                          a->w * b->z + a->x * b->y - a->y * b->x + a->z * b->w,
                          a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z);
}

// Uses the half angle: 180 degrees about (0,0,2) gives (0,0,1,0). A zero axis gives
// (0,0,0,cos(radians / 2)).
kmQuaternion* kmQuaternionRotationAxisAngle(kmQuaternion* pOut, const kmVec3* axis, kmScalar radians) {
  kmVec3 n;
  kmVec3Normalize(&n, axis);
  const kmScalar s = std::sin(radians / 2);
  return kmQuaternionFill(pOut, n.x * s, n.y * s, n.z * s, std::cos(radians / 2));
}

kmQuaternion* kmQuaternionRotationMatrix(kmQuaternion* pOut, const kmMat4* m) {
  const kmScalar m00 = at(m, 0, 0), m11 = at(m, 1, 1), m22 = at(m, 2, 2);
  const kmScalar trace = m00 + m11 + m22;
  kmQuaternion q;
  // The branch is picked by the largest of the trace and the diagonal entries, so s stays well
  // away from zero. For the identity, trace is 3, s is 4 and w is 1.
  if (trace > 0) {
    const kmScalar s = std::sqrt(trace + 1) * 2;
    kmQuaternionFill(&q, (at(m, 2, 1) - at(m, 1, 2)) / s, (at(m, 0, 2) - at(m, 2, 0)) / s,
                     (at(m, 1, 0) - at(m, 0, 1)) / s, s / 4);
  } else if (m00 > m11 && m00 > m22) {
    const kmScalar s = std::sqrt(1 + m00 - m11 - m22) * 2;
    kmQuaternionFill(&q, s / 4, (at(m, 0, 1) + at(m, 1, 0)) / s, (at(m, 0, 2) + at(m, 2, 0)) / s,
                     (at(m, 2, 1) - at(m, 1, 2)) / s);
  } else if (m11 > m22) {
    const kmScalar s = std::sqrt(1 + m11 - m00 - m22) * 2;
    kmQuaternionFill(&q, (at(m, 0, 1) + at(m, 1, 0)) / s, s / 4, (at(m, 1, 2) + at(m, 2, 1)) / s,
                     (at(m, 0, 2) - at(m, 2, 0)) / s);
  } else {
    const kmScalar s = std::sqrt(1 + m22 - m00 - m11) * 2;
    kmQuaternionFill(&q, (at(m, 0, 2) + at(m, 2, 0)) / s, (at(m, 1, 2) + at(m, 2, 1)) / s, s / 4,
                     (at(m, 1, 0) - at(m, 0, 1)) / s);
  }
  // Normalising absorbs rounding and any scale in the upper 3x3.
  return kmQuaternionNormalize(pOut, &q);
}

// Rotates v as a direction through the equivalent matrix, so no translation applies.
kmVec3* kmQuaternionMultiplyVec3(kmVec3* pOut, const kmQuaternion* q, const kmVec3* v) {
  kmMat4 r;
  kmMat4RotationQuaternion(&r, q);
  return kmVec3TransformNormal(pOut, v, &r);
}

kmBool kmQuaternionAreEqual(const kmQuaternion* p1, const kmQuaternion* p2) {
  return kmAlmostEqual(p1->x, p2->x) && kmAlmostEqual(p1->y, p2->y) && kmAlmostEqual(p1->z, p2->z) &&
         kmAlmostEqual(p1->w, p2->w);
}
