/*
 * Checks the kazmath matrix, quaternion and vector routines against values worked by hand. It
 * covers inverting singular and regular matrices, the order in which a product applies its
 * factors, and whether axis-angle, quaternion and matrix rotations agree. It also checks the
 * tolerance of vector equality and the perspective matrix. The tests share no state, and
 * ExpectMatNear compares all sixteen stored floats, so its checks also pin the storage layout.
 */
#include "kavricamera/veltlib/kazmath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares the sixteen floats in storage order. With tol 0 it demands exact equality, which is how
// the singular case proves that the target was not written at all.
void ExpectMatNear(const kmMat4& a, const kmMat4& b, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.mat[i], b.mat[i], tol) << "element " << i;
}

TEST(KazmathMat4, InverseOfASingularMatrixLeavesTheTargetUnchanged) {
  kmMat4 target;
  kmMat4Translation(&target, 1, 2, 3);
  const kmMat4 before = target;
  // Each row is a full matrix in storage order, and the empty braces set all sixteen values to
  // zero. The NaN row has no zero column, so only a check that also rejects a NaN determinant
  // refuses it.
  const float singular[][16] = {
      {},                                                     // zero
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},       // flattens z
      {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1},       // two equal columns up to scale
      {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},     // not a number
  };
  for (const auto& values : singular) {
    kmMat4 m;
    kmMat4Fill(&m, values);
    // A failed inverse must return null and leave the output as it was, even partly computed
    // entries; target still holds the translation by (1, 2, 3) from before the loop.
    EXPECT_EQ(kmMat4Inverse(&target, &m), nullptr);
    ExpectMatNear(target, before, 0);
  }
}

TEST(KazmathMat4, InverseUndoesAProductAndMayAlias) {
  kmMat4 r, t, s, m, inv, id, back;
  const kmVec3 axis{1, 2, -0.5f};
  kmMat4RotationAxisAngle(&r, &axis, 0.7f);
  kmMat4Translation(&t, 3, -4, 5);
  // Rotation and translation each have determinant 1, so det(m) = 0.001 × 2 × 3 = 0.006. An
  // inverse that refused small determinants would fail on this matrix.
  kmMat4Scaling(&s, 0.001f, 2, 3);  // small but regular
  kmMat4Multiply(&m, &t, &r);
  // The output aliases the left operand (m = m × s), so the product must read both inputs before
  // it writes; the determinant check at the end depends on this product being right.
  kmMat4Multiply(&m, &m, &s);
  ASSERT_NE(kmMat4Inverse(&inv, &m), nullptr);
  kmMat4Multiply(&back, &m, &inv);
  ExpectMatNear(back, *kmMat4Identity(&id), 1e-4f);
  back = m;
  // In-place inversion returns its output pointer and must give the same matrix as the separate
  // inverse computed above.
  ASSERT_EQ(kmMat4Inverse(&back, &back), &back);
  ExpectMatNear(back, inv);
  EXPECT_NEAR(kmMat4Determinant(&m), 0.006f, 1e-6f);
}

TEST(KazmathMat4, ProductsApplyTheRightFactorFirst) {
  kmMat4 t, rz, m;
  kmMat4Translation(&t, 10, 0, 0);
  kmMat4RotationZ(&rz, kmPI / 2);
  // Trace: x = (1, 0, 0) turned a quarter turn about z becomes (0, 1, 0), and the translation then
  // adds 10 to x, giving (10, 1, 0).
  kmMat4Multiply(&m, &t, &rz);  // rotate, then translate
  const kmVec3 x{1, 0, 0};
  kmVec3 p;
  kmVec3Transform(&p, &x, &m);
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 1, 1e-5);
  // The normal transform drops the translation, so the same x comes out as (0, 1, 0).
  kmVec3TransformNormal(&p, &x, &m);
  EXPECT_NEAR(p.x, 0, 1e-5);
  EXPECT_NEAR(p.y, 1, 1e-5);
  // Column-major storage: the translation sits in elements 12..14.
  EXPECT_EQ(t.mat[12], 10);
}

TEST(KazmathRotation, AxisAngleQuaternionAndMatrixAgree) {
  const kmVec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-2, 0.5f, 3}};
  for (const kmVec3& axis : axes) {
    for (float angle : {0.3f, -1.2f, 2.9f}) {
      kmMat4 fromAxis, fromQuat;
      kmQuaternion q, back;
      kmMat4RotationAxisAngle(&fromAxis, &axis, angle);
      kmQuaternionRotationAxisAngle(&q, &axis, angle);
      kmMat4RotationQuaternion(&fromQuat, &q);
      ExpectMatNear(fromAxis, fromQuat);
      kmQuaternionRotationMatrix(&back, &fromQuat);
      // q and -q describe the same rotation, so the recovered quaternion is flipped to the sign of
      // q before the two are compared.
      if (back.w * q.w < 0) kmQuaternionFill(&back, -back.x, -back.y, -back.z, -back.w);
      EXPECT_TRUE(kmQuaternionAreEqual(&back, &q));
      EXPECT_NEAR(kmMat4Determinant(&fromAxis), 1, 1e-5);
    }
  }
  // Right-handed: a quarter turn about z takes x to y.
  kmMat4 rz;
  const kmVec3 z{0, 0, 1}, x{1, 0, 0};
  kmVec3 y;
  kmMat4RotationAxisAngle(&rz, &z, kmPI / 2);
  kmVec3Transform(&y, &x, &rz);
  EXPECT_NEAR(y.y, 1, 1e-6);
  // q1 q2 applies q2 first.
  kmQuaternion qa, qb, qab;
  const kmVec3 xa{1, 0, 0};
  kmQuaternionRotationAxisAngle(&qa, &z, kmPI / 2);
  kmQuaternionRotationAxisAngle(&qb, &xa, kmPI / 2);
  kmQuaternionMultiply(&qab, &qa, &qb);
  const kmVec3 yv{0, 1, 0};
  kmVec3 r;
  kmQuaternionMultiplyVec3(&r, &qab, &yv);  // y -> z (by qb) -> z (qa keeps z)
  EXPECT_NEAR(r.z, 1, 1e-5);
}

TEST(KazmathVec3, EqualityIsWithinOneSixtyFourth) {
  const kmVec3 a{1, 2, 3};
  struct Case {
    kmVec3 b;
    bool equal;
  } cases[] = {
      {{1, 2, 3}, true},
      {{1.015f, 2, 3}, true},
      {{1, 2 - 0.015f, 3}, true},
      {{1, 2, 3.016f}, false},
      {{1 - 1.0f / 32, 2, 3}, false},
  };
  // The tolerance is 1/64 = 0.015625, so offsets of 0.015 compare equal, while 0.016 and 1/32 =
  // 0.03125 do not.
  for (const Case& c : cases) EXPECT_EQ(kmVec3AreEqual(&a, &c.b) != 0, c.equal) << c.b.x << " " << c.b.y << " " << c.b.z;
}

TEST(KazmathVec3, CrossDotLengthNormalize) {
  const kmVec3 x{1, 0, 0}, y{0, 1, 0};
  kmVec3 z, n;
  kmVec3Cross(&z, &x, &y);
  EXPECT_EQ(z.z, 1);
  EXPECT_EQ(kmVec3Dot(&x, &y), 0);
  const kmVec3 v{3, 4, 12};
  EXPECT_FLOAT_EQ(kmVec3Length(&v), 13);
  kmVec3Normalize(&n, &v);
  EXPECT_FLOAT_EQ(kmVec3Length(&n), 1);
  const kmVec3 zero{0, 0, 0};
  // Normalising the zero vector must give zeros rather than the NaNs of a division by a zero
  // length.
  kmVec3Normalize(&n, &zero);
  EXPECT_EQ(n.x, 0);
  EXPECT_FALSE(std::isnan(n.y));
}

TEST(KazmathProjection, PerspectiveMatchesTheOpenGLForm) {
  kmMat4 p;
  // Field of view 90 with aspect 2, near 1 and far 3: f = 1/tan(45°) = 1, so mat[0] = f/2 = 0.5,
  // mat[10] = (3+1)/(1−3) = −2, and mat[14] = 2·3·1/(1−3) = −3.
  ASSERT_NE(kmMat4PerspectiveProjection(&p, 90, 2, 1, 3), nullptr);
  EXPECT_NEAR(p.mat[0], 0.5f, 1e-6);
  EXPECT_NEAR(p.mat[5], 1, 1e-6);
  EXPECT_NEAR(p.mat[10], -2, 1e-6);
  EXPECT_EQ(p.mat[11], -1);
  EXPECT_NEAR(p.mat[14], -3, 1e-6);
  EXPECT_EQ(p.mat[15], 0);
  kmMat4 untouched;
  kmMat4Identity(&untouched);
  // With near equal to far, the depth terms would divide by zero, so the call returns null and the
  // identity stays in place.
  EXPECT_EQ(kmMat4PerspectiveProjection(&untouched, 60, 1, 5, 5), nullptr);
  EXPECT_TRUE(kmMat4IsIdentity(&untouched));
  EXPECT_NEAR(kmDegreesToRadians(180), kmPI, 1e-6);
  EXPECT_NEAR(kmRadiansToDegrees(kmPI / 2), 90, 1e-4);
}

}  // namespace
