// The engine's 3D maths kit: 4x4 single-precision matrices stored column by column (element of
// row r, column c at mat[4c + r]), quaternions (x, y, z, w) and 2/3/4-component vectors, with
// kazmath-style C functions: each writes its result through pOut and returns pOut.
//
// Two behaviours callers rely on:
//  - kmMat4Inverse returns null and leaves pOut unchanged when the matrix is singular;
//  - kmVec3AreEqual / kmVec4AreEqual count components within kmEpsilon (1/64) as equal.
// Products apply the right-hand factor first (A x B transforms by B, then A). Angles are radians
// unless a function says degrees. Pure computations: any thread, no GL, no allocation.
#pragma once

using kmScalar = float;
using kmBool = unsigned char;

constexpr kmScalar kmPI = 3.14159265358979323846f;
constexpr kmScalar kmPIOver180 = kmPI / 180.0f;
constexpr kmScalar kmPIUnder180 = 180.0f / kmPI;
constexpr kmScalar kmEpsilon = 1.0f / 64.0f;

struct kmVec2 {
  kmScalar x, y;
};
struct kmVec3 {
  kmScalar x, y, z;
};
struct kmVec4 {
  kmScalar x, y, z, w;
};
struct kmQuaternion {
  kmScalar x, y, z, w;
};
struct kmMat4 {
  kmScalar mat[16];
};

kmScalar kmDegreesToRadians(kmScalar degrees);
kmScalar kmRadiansToDegrees(kmScalar radians);
kmScalar kmSQR(kmScalar s);
kmBool kmAlmostEqual(kmScalar lhs, kmScalar rhs);  // within kmEpsilon

// Matrices.
kmMat4* kmMat4Fill(kmMat4* pOut, const kmScalar* pMat);  // 16 values, column by column
kmMat4* kmMat4Identity(kmMat4* pOut);
kmMat4* kmMat4Assign(kmMat4* pOut, const kmMat4* pIn);
kmBool kmMat4IsIdentity(const kmMat4* pIn);
kmBool kmMat4AreEqual(const kmMat4* pM1, const kmMat4* pM2);  // every element within kmEpsilon
kmMat4* kmMat4Transpose(kmMat4* pOut, const kmMat4* pIn);
kmMat4* kmMat4Multiply(kmMat4* pOut, const kmMat4* pM1, const kmMat4* pM2);  // pM1 x pM2; pOut may alias
kmScalar kmMat4Determinant(const kmMat4* pIn);
// Null, pOut untouched, when pM is singular (or holds a non-finite value); pOut may alias pM.
kmMat4* kmMat4Inverse(kmMat4* pOut, const kmMat4* pM);
kmMat4* kmMat4RotationX(kmMat4* pOut, kmScalar radians);
kmMat4* kmMat4RotationY(kmMat4* pOut, kmScalar radians);
kmMat4* kmMat4RotationZ(kmMat4* pOut, kmScalar radians);
// Right-handed (counter-clockwise looking down the axis) turn about a normalised copy of axis.
kmMat4* kmMat4RotationAxisAngle(kmMat4* pOut, const kmVec3* axis, kmScalar radians);
// The rotation of a unit quaternion: R v = q v q*.
kmMat4* kmMat4RotationQuaternion(kmMat4* pOut, const kmQuaternion* pQ);
kmMat4* kmMat4Translation(kmMat4* pOut, kmScalar x, kmScalar y, kmScalar z);
kmMat4* kmMat4Scaling(kmMat4* pOut, kmScalar x, kmScalar y, kmScalar z);
// OpenGL perspective from a vertical field of view in degrees; null (pOut untouched) when the
// depth range, the aspect or the field of view is degenerate.
kmMat4* kmMat4PerspectiveProjection(kmMat4* pOut, kmScalar fovY, kmScalar aspect, kmScalar zNear, kmScalar zFar);
kmMat4* kmMat4OrthographicProjection(kmMat4* pOut, kmScalar left, kmScalar right, kmScalar bottom,
                                     kmScalar top, kmScalar nearVal, kmScalar farVal);
kmMat4* kmMat4LookAt(kmMat4* pOut, const kmVec3* pEye, const kmVec3* pCenter, const kmVec3* pUp);

// Three-component vectors.
kmVec3* kmVec3Fill(kmVec3* pOut, kmScalar x, kmScalar y, kmScalar z);
kmVec3* kmVec3Assign(kmVec3* pOut, const kmVec3* pIn);
kmVec3* kmVec3Zero(kmVec3* pOut);
kmScalar kmVec3Length(const kmVec3* pIn);
kmScalar kmVec3LengthSq(const kmVec3* pIn);
kmVec3* kmVec3Normalize(kmVec3* pOut, const kmVec3* pIn);  // a zero vector stays zero
kmVec3* kmVec3Cross(kmVec3* pOut, const kmVec3* pV1, const kmVec3* pV2);
kmScalar kmVec3Dot(const kmVec3* pV1, const kmVec3* pV2);
kmVec3* kmVec3Add(kmVec3* pOut, const kmVec3* pV1, const kmVec3* pV2);
kmVec3* kmVec3Subtract(kmVec3* pOut, const kmVec3* pV1, const kmVec3* pV2);  // pV1 - pV2
kmVec3* kmVec3Scale(kmVec3* pOut, const kmVec3* pIn, kmScalar s);
// The point (x, y, z, 1) through the whole matrix, translation included, without a w divide.
kmVec3* kmVec3Transform(kmVec3* pOut, const kmVec3* pV, const kmMat4* pM);
// The direction (x, y, z, 0): no translation.
kmVec3* kmVec3TransformNormal(kmVec3* pOut, const kmVec3* pV, const kmMat4* pM);
// The point (x, y, z, 1) with the divide by the resulting w.
kmVec3* kmVec3TransformCoord(kmVec3* pOut, const kmVec3* pV, const kmMat4* pM);
kmBool kmVec3AreEqual(const kmVec3* p1, const kmVec3* p2);

// Four-component vectors.
kmVec4* kmVec4Fill(kmVec4* pOut, kmScalar x, kmScalar y, kmScalar z, kmScalar w);
kmVec4* kmVec4Transform(kmVec4* pOut, const kmVec4* pV, const kmMat4* pM);
kmBool kmVec4AreEqual(const kmVec4* p1, const kmVec4* p2);

// Quaternions.
kmQuaternion* kmQuaternionFill(kmQuaternion* pOut, kmScalar x, kmScalar y, kmScalar z, kmScalar w);
kmQuaternion* kmQuaternionIdentity(kmQuaternion* pOut);
kmBool kmQuaternionIsIdentity(const kmQuaternion* pIn);
kmScalar kmQuaternionDot(const kmQuaternion* q1, const kmQuaternion* q2);
kmScalar kmQuaternionLength(const kmQuaternion* pIn);
kmScalar kmQuaternionLengthSq(const kmQuaternion* pIn);
kmQuaternion* kmQuaternionNormalize(kmQuaternion* pOut, const kmQuaternion* pIn);  // zero stays zero
kmQuaternion* kmQuaternionConjugate(kmQuaternion* pOut, const kmQuaternion* pIn);
kmQuaternion* kmQuaternionInverse(kmQuaternion* pOut, const kmQuaternion* pIn);
kmQuaternion* kmQuaternionMultiply(kmQuaternion* pOut, const kmQuaternion* q1, const kmQuaternion* q2);  // q1 q2
kmQuaternion* kmQuaternionRotationAxisAngle(kmQuaternion* pOut, const kmVec3* axis, kmScalar radians);
kmQuaternion* kmQuaternionRotationMatrix(kmQuaternion* pOut, const kmMat4* pIn);  // the rotation part
kmVec3* kmQuaternionMultiplyVec3(kmVec3* pOut, const kmQuaternion* q, const kmVec3* v);  // q v q*
kmBool kmQuaternionAreEqual(const kmQuaternion* p1, const kmQuaternion* p2);
