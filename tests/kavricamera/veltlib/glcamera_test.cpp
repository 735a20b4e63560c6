/*
 * Tests GLCamera, whose camera matrix is the inverse of world times adjust times base, multiplied
 * by outer times gyro. It also covers its projection builders and the free matrix, vector and NaN
 * helpers declared beside it. Each test builds the expected matrices with the km functions and
 * compares them element by element through ExpectMatNear.
 */
#include "kavricamera/veltlib/glcamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void ExpectMatNear(const kmMat4& a, const kmMat4& b, float tol = 1e-5f) {
  // Compares all 16 elements; a tolerance of 0 demands exact equality.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.mat[i], b.mat[i], tol) << "element " << i;
}

kmMat4 Rotation(float x, float y, float z, float radians) {
  const kmVec3 axis{x, y, z};
  kmMat4 m;
  kmMat4RotationAxisAngle(&m, &axis, radians);
  return m;
}

TEST(GLCamera, StartsAsTheIdentity) {
  GLCamera cam;
  kmMat4 c, id;
  cam.getCameraMatrix(&c);
  ExpectMatNear(c, *kmMat4Identity(&id), 0);
  cam.getCameraMatrix(nullptr);  // nothing happens
  EXPECT_EQ(cam.getFov(), 80);
}

TEST(GLCamera, TheGyroAloneIsTheCameraMatrix) {
  GLCamera cam;
  const kmMat4 g = Rotation(0.3f, -1, 0.5f, 1.1f);
  cam.setGyroMatrix(&g);
  kmMat4 c;
  cam.getCameraMatrix(&c);
  ExpectMatNear(c, g);
  // The quaternion forms give the same.
  kmQuaternion q;
  const kmVec3 axis{0.3f, -1, 0.5f};
  kmQuaternionRotationAxisAngle(&q, &axis, 1.1f);
  GLCamera byQuat, byParts;
  byQuat.setGyroMatrix(&q);
  // The four-float form takes the quaternion components in x, y, z, w order.
  byParts.setGyroMatrix(q.x, q.y, q.z, q.w);
  kmMat4 cq, cp;
  byQuat.getCameraMatrix(&cq);
  byParts.getCameraMatrix(&cp);
  ExpectMatNear(cq, g);
  ExpectMatNear(cp, g);
}

TEST(GLCamera, TheInvertedPartAndTheOuterMatrix) {
  GLCamera cam;
  const kmMat4 w = Rotation(1, 0, 0, -kmPI / 2), a = Rotation(0, 1, 0, 0.4f), b = Rotation(0, 0, 1, 0.2f);
  const kmMat4 o = Rotation(1, 1, 0, 0.7f), g = Rotation(0, 1, 1, -0.3f);
  cam.setWorldMatrix(&w);
  cam.setAdjustMatrix(&a, false);
  cam.setBaseMatrix(&b);
  cam.setOuterMatrix(&o);
  cam.setGyroMatrix(&g);
  kmMat4 p, pInv, q, want, c;
  kmMat4Multiply(&p, &w, &a);
  kmMat4Multiply(&p, &p, &b);
  kmMat4Inverse(&pInv, &p);
  kmMat4Multiply(&q, &o, &g);
  kmMat4Multiply(&want, &pInv, &q);
  cam.getCameraMatrix(&c);
  ExpectMatNear(c, want);
  // The product of rotations must itself pass the strict rotation check.
  EXPECT_TRUE(checkRotationMatrix(&c, true, "camera"));
  // Inverted adjust matrix: the inverse is stored.
  cam.setAdjustMatrix(&a, true);
  kmMat4 aInv;
  kmMat4Inverse(&aInv, &a);
  ExpectMatNear(cam.getAdjustMatrix(), aInv);
  // A singular matrix to invert keeps the previous adjust matrix.
  kmMat4 zero = {};
  // The zero matrix has no inverse, so the inverting setter leaves aInv in place.
  cam.setAdjustMatrix(&zero, true);
  ExpectMatNear(cam.getAdjustMatrix(), aInv);
}

TEST(GLCamera, SettersDropTranslationAndNormaliseAxes) {
  GLCamera cam;
  kmMat4 t, m;
  kmMat4Translation(&t, 5, 6, 7);
  const kmMat4 r = Rotation(1, 2, 3, 0.9f);
  kmMat4Multiply(&m, &t, &r);
  cam.setBaseMatrix(&m);
  // The translation 5, 6, 7 is dropped and only the rotation remains.
  ExpectMatNear(cam.getBaseMatrix(), r);
  kmMat4 scaled = r;
  // Elements 4 to 7 are the second column, stretched to length 3; the setter scales it back to
  // unit length.
  for (int i = 4; i < 8; ++i) scaled.mat[i] *= 3;  // stretch the second axis
  cam.setOuterMatrix(&scaled);
  ExpectMatNear(cam.getOuterMatrix(), r);
  // Half-angle 0.25 about z, so a turn of 0.5 radians, matching the expected Rotation.
  kmQuaternion q{0, 0, std::sin(0.25f), std::cos(0.25f)};
  cam.setWorldMatrix(&q);
  ExpectMatNear(cam.getWorldMatrix(), Rotation(0, 0, 1, 0.5f));
}

TEST(GLCamera, LookAtAlignment) {
  // nearSource is 0.01 away from source, below 1/64 = 0.015625, so it counts as equal.
  const kmVec3 source{0, 0, 1}, target{1, 0, 0}, zero{0, 0, 0}, nearSource{0.01f, 0, 1};
  struct Case {
    kmVec3 source, target;
    bool aligns;
  } cases[] = {
      {source, target, true},
      {source, source, false},      // equal: skipped
      {source, nearSource, false},  // within 1/64: equal
      {zero, target, false},
      {source, zero, false},
  };
  for (const Case& c : cases) {
    GLCamera cam;
    cam.setLookAtVectors(&c.source, &c.target);
    kmMat4 m, id;
    cam.getCameraMatrix(&m);
    if (!c.aligns) {
      // A skipped alignment leaves the camera exactly the identity.
      ExpectMatNear(m, *kmMat4Identity(&id), 0);
      continue;
    }
    kmVec3 turned;
    // When aligned, the camera matrix carries source (0, 0, 1) onto target (1, 0, 0).
    kmVec3Transform(&turned, &source, &m);
    EXPECT_NEAR(turned.x, 1, 1e-5);
    EXPECT_NEAR(turned.z, 0, 1e-5);
    EXPECT_TRUE(checkRotationMatrix(&m, true, "aligned"));
  }
  // With a gyro, the source is taken after the gyro's turn.
  GLCamera cam;
  const kmMat4 g = Rotation(0, 1, 0, kmPI / 2);  // z -> x
  cam.setGyroMatrix(&g);
  const kmVec3 up{0, 1, 0};
  // The gyro first sends the source to x and the alignment starts from there, so the combined
  // camera matrix still lands the source on up.
  cam.setLookAtVectors(&source, &up);
  kmMat4 m;
  cam.getCameraMatrix(&m);
  kmVec3 turned;
  kmVec3Transform(&turned, &source, &m);
  EXPECT_NEAR(turned.y, 1, 1e-5);
}

TEST(GLCamera, SphereProjection) {
  kmMat4 p;
  // Fov 90 gives 1 / tan 45° = 1 in element 0; element 11 is -1 and element 15 is 0, with the
  // listed elements all zero.
  GLCamera::sphereProjection(&p, 128, -128, 90, 2, 0, 0);
  EXPECT_NEAR(p.mat[0], 1, 1e-6);
  EXPECT_NEAR(p.mat[5], 2, 1e-6);
  EXPECT_NEAR(p.mat[10], 0, 1e-6);  // (near + far - 0) / (near - far) with near kept at 128
  EXPECT_EQ(p.mat[11], -1);
  EXPECT_NEAR(p.mat[14], 128, 1e-4);
  EXPECT_EQ(p.mat[15], 0);
  for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13}) EXPECT_EQ(p.mat[i], 0) << i;

  // From the centre of the sphere: the near value becomes -R / sqrt(A).
  GLCamera::sphereProjection(&p, 128, -128, 90, 2, 0, 128);
  // With the tangent t = 1, A = 1 + 1 + 0.25 = 2.25 and n = -128 / 1.5 ≈ -85.33, so element 10 is
  // about -213.33 / 42.67 = -5 and element 14 about -256 · 85.33 / 42.67 = -512.
  const double t = 1, A = 1 + t * t + t * t / 4, n = -128 / std::sqrt(A);
  EXPECT_NEAR(p.mat[0], 1, 1e-5);
  EXPECT_NEAR(p.mat[10], (n - 128) / (n + 128), 1e-5);
  EXPECT_NEAR(p.mat[14], 2 * -128 * (0 - n) / (n + 128), 1e-3);
  // On the surface: the half-angle is seen from distance 128.
  GLCamera::sphereProjection(&p, 128, -128, 90, 1, 128, 128);
  // ts = 128 sin 45° / (128 cos 45° + 128) ≈ 0.4142, which is tan 22.5°, so element 0 is about
  // 2.414; element 15 takes the value 128.
  const double h = kmPI / 4, ts = 128 * std::sin(h) / (128 * std::cos(h) + 128);
  EXPECT_NEAR(p.mat[0], 1 / ts, 1e-4);
  EXPECT_EQ(p.mat[15], 128);
}

TEST(GLCamera, MemberProjections) {
  GLCamera cam;
  cam.setWidth(100);
  cam.setHeight(100);
  cam.setNear(100.7f);  // truncated to 100
  cam.setFar(-100.2f);  // truncated to -100
  kmMat4 p;
  cam.getProjectionMatrix(&p);
  // Fov 80 gives a half-angle of 40° and b = c ≈ 0.839; e = 100 - 200 / (0.704 + 1 + 0.704) ≈
  // 16.94 enters the formulas, and element 15 holds the truncated near value 100.
  const double b = std::tan(40 * kmPI / 180), c = b, d = 100, f = -100;
  const double e = d - 2 * d / (b * b + 1 + c * c);
  EXPECT_NEAR(p.mat[0], 1 / b, 1e-5);
  EXPECT_NEAR(p.mat[5], 1 / c, 1e-5);
  EXPECT_NEAR(p.mat[10], (e + f - 2 * d) / (e - f), 1e-4);
  EXPECT_NEAR(p.mat[14], 2 * f * (d - e) / (e - f) + d, 1e-3);
  EXPECT_EQ(p.mat[15], 100);
  cam.getHalfFovProjectionMatrix(&p);
  // The half-fov variant uses half of the 40°, so element 0 is 1 / tan 20° ≈ 2.747.
  EXPECT_NEAR(p.mat[0], 1 / std::tan(20 * kmPI / 180), 1e-5);

  cam.setFov(81);  // halved in whole degrees: 40
  cam.setFar(1000);
  cam.getPerspectiveMatrix(&p);
  EXPECT_NEAR(p.mat[5], 1 / std::tan(40 * kmPI / 180), 1e-4);
  EXPECT_NEAR(p.mat[0], p.mat[5], 1e-5);  // aspect 1
  EXPECT_EQ(p.mat[14], 0);               // near 0
}

TEST(GLCamera, RotationChecks) {
  const kmMat4 r = Rotation(1, -2, 0.5f, 0.8f);
  EXPECT_TRUE(checkRotationMatrix(&r, true, "r"));
  kmMat4 s = r;
  // A column 0.2% too long fails the strict check but passes the loose one; a translation of 0.01
  // in element 13 behaves the same, while a 10% scaling fails even the loose check.
  for (int i = 4; i < 8; ++i) s.mat[i] *= 1.002f;  // second column 0.2% longer
  EXPECT_FALSE(checkRotationMatrix(&s, true, "s"));
  EXPECT_TRUE(checkRotationMatrix(&s, false, "s"));
  kmMat4 t = r;
  t.mat[13] = 0.01f;
  EXPECT_FALSE(checkRotationMatrix(&t, true, "t"));
  EXPECT_TRUE(checkRotationMatrix(&t, false, "t"));
  kmMat4 big;
  kmMat4Scaling(&big, 1.1f, 1, 1);
  EXPECT_FALSE(checkRotationMatrix(&big, false, "big"));
  kmMat4 sheared;
  kmMat4Identity(&sheared);
  sheared.mat[4] = 0.1f;  // y axis leans towards x
  sheared.mat[5] = std::sqrt(1 - 0.01f);
  // Both columns have unit length, since 0.01 + 0.99 = 1, but their dot product is 0.1, and the
  // lack of orthogonality fails the check.
  EXPECT_FALSE(checkRotationMatrix(&sheared, true, "sheared"));
}

TEST(GLCamera, VectorHelpers) {
  const kmVec3 x{2, 0, 0}, y{0, 3, 0};
  kmVec3 axis;
  EXPECT_NEAR(angleBetweenVectors(&axis, &x, &y), kmPI / 2, 1e-6);
  // The axis is the unnormalised cross product: (2, 0, 0) × (0, 3, 0) = (0, 0, 6).
  EXPECT_EQ(axis.z, 6);
  // A null axis pointer is accepted and the angle is still returned.
  EXPECT_NEAR(angleBetweenVectors(nullptr, &x, &x), 0, 1e-6);

  kmVec3 f, r, u;
  kmMat4 id;
  kmMat4Identity(&id);
  cameraAxesFromMatrix(&f, &r, &u, &id);
  EXPECT_EQ(f.z, 1);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(u.y, 1);
  const kmMat4 turn = Rotation(0, 1, 0, kmPI / 2);  // forward -> x
  cameraAxesFromMatrix(&f, &r, &u, &turn);
  EXPECT_NEAR(f.x, 1, 1e-6);
  EXPECT_NEAR(u.y, 1, 1e-6);
  // A quarter turn about y sends forward z to x and right x to -z, while up stays y.
  EXPECT_NEAR(r.z, -1, 1e-6);
  // With all outputs null, nothing is written.
  cameraAxesFromMatrix(nullptr, nullptr, nullptr, &turn);

  EXPECT_TRUE(isNaNFloat(NAN));
  EXPECT_FALSE(isNaNFloat(1));
  const kmVec3 bad{0, NAN, 0};
  EXPECT_FALSE(vec3HasNoNaN(&bad));
  const kmVec4 good{1, 2, 3, 4};
  EXPECT_TRUE(vec4HasNoNaN(&good));
  kmQuaternion q{0, NAN, 0, 1};
  normalizeQuaternionOrIdentity(&q);
  // A NaN component makes the quaternion fall back to the identity; (0, 0, 3, 4) has length 5, so
  // its z becomes 0.6.
  EXPECT_TRUE(kmQuaternionIsIdentity(&q));
  kmQuaternion q2{0, 0, 3, 4};
  normalizeQuaternionOrIdentity(&q2);
  EXPECT_FLOAT_EQ(q2.z, 0.6f);
  EXPECT_EQ(GLCamera::getReferencePoint(1).x, 0);
  EXPECT_EQ(GLCamera::getReferenceMatrix().mat[0], 0);
}

}  // namespace
