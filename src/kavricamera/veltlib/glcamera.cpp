/*
 * Holds the rotations a spherical viewer combines into its camera matrix, together with projection
 * builders and rotation-matrix helpers. Each setter stores its matrix, given as a matrix or a
 * quaternion, and orthonormalizes it. getCameraMatrix applies the inverse of world times adjust
 * times base to outer times gyro, with a look-at alignment inserted when its two vectors differ.
 * The projection getters derive an off-centre projection from the field of view, the width and
 * height and the near and far values. The free functions orthonormalize and check matrices,
 * measure angles between vectors and derive camera axes.
 */
#include "kavricamera/veltlib/glcamera.h"

#include <algorithm>
#include <cmath>

namespace {

// Transforming this point yields a matrix's translation, which axisImage subtracts.
const kmVec3 kOrigin{0, 0, 0};

kmMat4 matrixFromColumns(const kmVec3& a, const kmVec3& b, const kmVec3& c) {
  // kazmath matrices are column-major, so a, b and c become the first three columns, with no
  // translation.
  const kmScalar m[16] = {a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, 0, 0, 0, 1};
  kmMat4 out;
  kmMat4Fill(&out, m);
  return out;
}

kmVec3 transformed(const kmMat4* m, kmScalar x, kmScalar y, kmScalar z) {
  const kmVec3 v{x, y, z};
  kmVec3 out;
  kmVec3Transform(&out, &v, m);
  return out;
}

// The axis image of a unit vector under m, relative to the image of the origin.
kmVec3 axisImage(const kmMat4* m, const kmVec3& origin, kmScalar x, kmScalar y, kmScalar z) {
  kmVec3 v = transformed(m, x, y, z);
  // Removing the origin's image leaves the linear part. Under a pure translation by (5,0,0),
  // (1,0,0) maps to (6,0,0), and subtracting gives (1,0,0).
  kmVec3Subtract(&v, &v, &origin);
  return v;
}

// The clamp keeps asin defined when rounding pushes a ratio of lengths just above 1.
float asinClamped(double x) { return static_cast<float>(std::asin(std::clamp(x, -1.0, 1.0))); }

}  // namespace

GLCamera::GLCamera() {
  // Every matrix starts as the identity, so getCameraMatrix yields the identity before any setter
  // runs.
  kmMat4Identity(&m_baseMatrix);
  kmMat4Identity(&m_worldMatrix);
  kmMat4Identity(&m_adjustMatrix);
  kmMat4Identity(&m_gyroMatrix);
  kmMat4Identity(&m_outerMatrix);
}

GLCamera::~GLCamera() = default;

void GLCamera::setBaseMatrix(const kmMat4* matrix) {
  kmMat4Assign(&m_baseMatrix, matrix);
  // Orthonormalizing drops any translation and scale, and each setter keeps only a rotation.
  orthonormalizeMatrix(&m_baseMatrix);
}

void GLCamera::setOuterMatrix(const kmMat4* matrix) {
  kmMat4Assign(&m_outerMatrix, matrix);
  orthonormalizeMatrix(&m_outerMatrix);
}

void GLCamera::setWorldMatrix(const kmMat4* matrix) {
  kmMat4Assign(&m_worldMatrix, matrix);
  orthonormalizeMatrix(&m_worldMatrix);
}

void GLCamera::setWorldMatrix(const kmQuaternion* quaternion) {
  kmMat4 m;
  kmMat4RotationQuaternion(&m, quaternion);
  setWorldMatrix(&m);
}

void GLCamera::setWorldMatrix(float x, float y, float z, float w) {
  const kmQuaternion q{x, y, z, w};
  setWorldMatrix(&q);
}

void GLCamera::setAdjustMatrix(const kmMat4* matrix, bool invert) {
  // With invert set, the stored adjust matrix is the inverse of the one given.
  if (invert) {
    kmMat4Inverse(&m_adjustMatrix, matrix);  // unchanged when singular
  } else {
    kmMat4Assign(&m_adjustMatrix, matrix);
  }
  orthonormalizeMatrix(&m_adjustMatrix);
}

void GLCamera::setAdjustMatrix(const kmQuaternion* quaternion, bool invert) {
  kmMat4 m;
  kmMat4RotationQuaternion(&m, quaternion);
  setAdjustMatrix(&m, invert);
}

void GLCamera::setGyroMatrix(const kmMat4* matrix) {
  kmMat4Assign(&m_gyroMatrix, matrix);
  orthonormalizeMatrix(&m_gyroMatrix);
}

void GLCamera::setGyroMatrix(const kmQuaternion* quaternion) {
  kmMat4 m;
  kmMat4RotationQuaternion(&m, quaternion);
  setGyroMatrix(&m);
}

void GLCamera::setGyroMatrix(float x, float y, float z, float w) {
  const kmQuaternion q{x, y, z, w};
  setGyroMatrix(&q);
}

void GLCamera::setLookAtVectors(const kmVec3* source, const kmVec3* target) {
  // The look-at vectors are stored as given. getCameraMatrix ignores them when they are equal or
  // either is zero.
  m_lookAtSource = *source;
  m_lookAtTarget = *target;
}

void GLCamera::getCameraMatrix(kmMat4* out) const {
  if (!out) return;
  kmMat4 p, q;
  // p = world times adjust times base. Each factor is orthonormal, so p is invertible below.
  kmMat4Multiply(&p, &m_worldMatrix, &m_adjustMatrix);
  kmMat4Multiply(&p, &p, &m_baseMatrix);
  if (!kmVec3AreEqual(&m_lookAtTarget, &m_lookAtSource) && kmVec3LengthSq(&m_lookAtTarget) > 0 &&
      kmVec3LengthSq(&m_lookAtSource) != 0) {
    kmVec3 s, n, ns, nr;
    const kmVec3& r = m_lookAtTarget;
    // s is the source direction after the gyro rotation, and n is normal to the plane of r and s.
    // The frames (n, s, n×s) and (n, r, n×r) differ by a turn about n, so b times a inverse
    // carries s onto r.
    kmVec3Transform(&s, &m_lookAtSource, &m_gyroMatrix);
    kmVec3Cross(&n, &r, &s);
    kmVec3Cross(&ns, &n, &s);
    kmVec3Cross(&nr, &n, &r);
    const kmMat4 a = matrixFromColumns(n, s, ns);
    const kmMat4 b = matrixFromColumns(n, r, nr);
    kmMat4 aInverse;
    kmMat4Identity(&aInverse);  // stays the identity when the two directions are parallel
    kmMat4Inverse(&aInverse, &a);
    // q = outer times (b times a inverse) times gyro. Any length difference between r and s is
    // removed by the final orthonormalize.
    kmMat4Multiply(&q, &m_outerMatrix, &b);
    kmMat4Multiply(&q, &q, &aInverse);
    kmMat4Multiply(&q, &q, &m_gyroMatrix);
  } else {
    kmMat4Multiply(&q, &m_outerMatrix, &m_gyroMatrix);
  }
  kmMat4 pInverse;
  kmMat4Identity(&pInverse);
  kmMat4Inverse(&pInverse, &p);
  // The result is p inverse times q, orthonormalized, so out is always a pure rotation.
  kmMat4Multiply(out, &pInverse, &q);
  orthonormalizeMatrix(out);
}

kmMat4* GLCamera::sphereProjection(kmMat4* out, float near, float far, float fov, float aspect, float cameraDistance,
                                   float sphereRadius) {
  // h is half the field of view in radians.
  const double h = kmDegreesToRadians(fov) / 2.0;
  const double e = cameraDistance, R = sphereRadius, a = aspect, f = far;
  double n = near, t;
  if (R <= 0) {
    t = std::tan(h);
  } else {
    // The tangent is seen from distance e behind the sphere's centre, and the quadratic then gives
    // n; near is used only when R <= 0. Example: R = 1, e = 0, h = 45 degrees and aspect 1 give t
    // = 1, A = 3, C = -1, D = 12 and n ≈ -0.577. A negative discriminant sets n to e.
    t = R * std::sin(h) / (R * std::cos(h) + e);
    const double A = 1 + t * t + t * t / (a * a);
    const double B = -2 * e;
    const double C = e * e - R * R;
    const double D = B * B - 4 * A * C;
    n = D < 0 ? e : e - (2 * e + std::sqrt(D)) / (2 * A);
  }
  // mat[0] and mat[5] scale x and y, mat[11] = -1 divides by -z, and mat[15] adds the offset to w,
  // moving the eye by that distance.
  for (float& v : out->mat) v = 0;
  out->mat[0] = static_cast<float>(1 / t);
  out->mat[5] = static_cast<float>(a / t);
  out->mat[10] = static_cast<float>((n + f - 2 * e) / (n - f));
  out->mat[11] = -1;
  out->mat[14] = static_cast<float>(2 * f * (e - n) / (n - f) + e);
  out->mat[15] = static_cast<float>(e);
  return out;
}

namespace {
void cameraDistanceProjection(kmMat4* out, double d, double f, double b, int width, int height) {
  // b is the horizontal half-angle tangent, and c is the vertical one scaled by height over width.
  // Example: d = 1, b = 1 and a square view give c = 1 and e = 1 - 2/3 = 1/3.
  const double c = height * b / width;
  const double e = d - 2 * d / (b * b + 1 + c * c);
  for (float& v : out->mat) v = 0;
  out->mat[0] = static_cast<float>(1 / b);
  out->mat[5] = static_cast<float>(1 / c);
  out->mat[10] = static_cast<float>((e + f - 2 * d) / (e - f));
  out->mat[11] = -1;
  out->mat[14] = static_cast<float>(2 * f * (d - e) / (e - f) + d);
  out->mat[15] = static_cast<float>(d);
}
}  // namespace

void GLCamera::getProjectionMatrix(kmMat4* out) const {
  cameraDistanceProjection(out, m_near, m_far, std::tan(kmDegreesToRadians(static_cast<float>(m_fov)) / 2.0),
                           m_width, m_height);
}

void GLCamera::getHalfFovProjectionMatrix(kmMat4* out) const {
  // Dividing by 4 instead of 2 builds the projection for half the field of view. For 90 degrees, b
  // becomes tan 22.5 ≈ 0.414 instead of 1.
  cameraDistanceProjection(out, m_near, m_far, std::tan(kmDegreesToRadians(static_cast<float>(m_fov)) / 4.0),
                           m_width, m_height);
}

void GLCamera::getPerspectiveMatrix(kmMat4* out) const {
  const float aspect = static_cast<float>(m_width) / static_cast<float>(m_height);
  const float halfFov = kmDegreesToRadians(static_cast<float>(m_fov / 2));  // halved in whole degrees
  // This converts the horizontal half angle to a vertical field of view. At 90 degrees and 1920 x
  // 1080, atan(1 / 1.778) ≈ 29.4 gives about 58.7 degrees, and the near value passed on is 0.
  const float verticalFov = kmRadiansToDegrees(2 * std::atan(std::tan(halfFov) / aspect));
  kmMat4PerspectiveProjection(out, verticalFov, aspect, 0, static_cast<float>(m_far));
}

const kmVec4& GLCamera::getReferencePoint(int index) {
  static const kmVec4 points[3] = {};
  // Any out-of-range index returns the first point, and every point is zero.
  return points[(index >= 0 && index < 3) ? index : 0];
}

const kmMat4& GLCamera::getReferenceMatrix() {
  static const kmMat4 matrix = {};
  return matrix;
}

kmMat4* orthonormalizeMatrix(kmMat4* m) {
  kmVec3 o;
  kmVec3Transform(&o, &kOrigin, m);
  // This is Gram-Schmidt: x is normalized, y loses its x component, and z = x×y. The input's z
  // column is ignored and the result is right-handed. Example: x = (2,0,0) and y = (1,1,0) give
  // the identity.
  kmVec3 x = axisImage(m, o, 1, 0, 0);
  kmVec3 y = axisImage(m, o, 0, 1, 0);
  kmVec3 z, xy;
  kmVec3Normalize(&x, &x);
  kmVec3Scale(&xy, &x, kmVec3Dot(&x, &y));
  kmVec3Subtract(&y, &y, &xy);
  kmVec3Normalize(&y, &y);
  kmVec3Cross(&z, &x, &y);
  *m = matrixFromColumns(x, y, z);
  return m;
}

bool checkRotationMatrix(const kmMat4* m, bool requireNoTranslation, const char* /*name*/) {
  // Only the determinant's magnitude is tested, so reflections with determinant -1 pass when
  // requireNoTranslation is false.
  if (std::fabs(std::fabs(kmMat4Determinant(m)) - 1) >= 0.01f) return false;
  if (!requireNoTranslation) return true;
  kmVec3 o;
  kmVec3Transform(&o, &kOrigin, m);
  if (kmVec3Length(&o) >= 0.001f) return false;
  const kmVec3 axes[3] = {axisImage(m, o, 1, 0, 0), axisImage(m, o, 0, 1, 0), axisImage(m, o, 0, 0, 1)};
  for (const kmVec3& a : axes) {
    if (std::fabs(kmVec3Length(&a) - 1) >= 0.001f) return false;
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {2, 1}};
  for (const auto& p : pairs) {
    kmVec3 c;
    kmVec3Cross(&c, &axes[p[0]], &axes[p[1]]);
    const double ratio = kmVec3Length(&c) / (kmVec3Length(&axes[p[0]]) * kmVec3Length(&axes[p[1]]));
    // The asin of the cross-product ratio tests each pair for perpendicularity within 0.5 degrees.
    const double degrees = kmRadiansToDegrees(asinClamped(ratio));
    if (std::fabs(degrees - 90) >= 0.5) return false;
  }
  return true;
}

float angleBetweenVectors(kmVec3* axisOut, const kmVec3* a, const kmVec3* b) {
  kmVec3 c;
  kmVec3Cross(&c, a, b);
  // asin of the normalized cross length lies in [0, π/2], so vectors 30 and 150 degrees apart both
  // give π/6. axisOut receives the cross product unnormalized.
  const float angle = asinClamped(static_cast<double>(kmVec3Length(&c)) / kmVec3Length(a) / kmVec3Length(b));
  if (axisOut) *axisOut = c;
  return angle;
}

void cameraAxesFromMatrix(kmVec3* forwardOut, kmVec3* rightOut, kmVec3* upOut, const kmMat4* m) {
  kmVec3 forward = transformed(m, 0, 0, 1);
  kmVec3Normalize(&forward, &forward);
  kmVec3 tmp, up, right;
  const kmVec3 yAxis{0, 1, 0};
  // The branch is taken only when forward is more than 30 degrees off the line of the y axis. In
  // that case k = forward × (y × forward) is world up with its forward component removed.
  const float a = std::fabs(angleBetweenVectors(&tmp, &yAxis, &forward));
  if (a > kmPI / 6) {
    kmVec3 k;
    kmVec3Cross(&k, &forward, &tmp);
    up = k;
    const kmVec3 candidates[4] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
    // The first candidate whose image lies within 30 degrees of k's line, in either direction,
    // becomes up. If none does, k itself is kept.
    for (const kmVec3& c : candidates) {
      const kmVec3 image = transformed(m, c.x, c.y, c.z);
      if (angleBetweenVectors(nullptr, &image, &k) < kmPI / 6) {
        up = image;
        break;
      }
    }
    kmVec3Normalize(&up, &up);
    kmVec3Cross(&right, &up, &forward);
  } else {
    // When forward is near vertical, m's own y and x images are used as they are, without
    // normalizing.
    up = transformed(m, 0, 1, 0);
    right = transformed(m, 1, 0, 0);
  }
  if (forwardOut) *forwardOut = forward;
  if (rightOut) *rightOut = right;
  if (upOut) *upOut = up;
}

bool isNaNFloat(float value) { return std::isnan(value); }
bool vec3HasNoNaN(const kmVec3* v) { return !std::isnan(v->x) && !std::isnan(v->y) && !std::isnan(v->z); }
bool vec4HasNoNaN(const kmVec4* v) {
  return !std::isnan(v->x) && !std::isnan(v->y) && !std::isnan(v->z) && !std::isnan(v->w);
}

kmQuaternion* normalizeQuaternionOrIdentity(kmQuaternion* q) {
  // Any NaN component resets q to the identity instead of letting the NaN pass through
  // normalization.
  if (std::isnan(q->x) || std::isnan(q->y) || std::isnan(q->z) || std::isnan(q->w)) return kmQuaternionIdentity(q);
  return kmQuaternionNormalize(q, q);
}
