// GLCamera: the orientation state of the panoramic renderer's virtual camera and the matrices
// it yields. The camera matrix is inverse(world x adjust x base) x (outer x [alignment] x gyro),
// made orthonormal; every stored matrix is made orthonormal (translation dropped) when set. The
// optional alignment turns lookAtSource (after the gyro) onto lookAtTarget.
//
// All matrices are kmMat4 (column-major, A x B applies B first); angles in degrees where a name
// says fov, else radians. Plain computations on the calling thread, no GL; the renderer owns
// one through AutoRef and is its only user, so it has no lock. Nothing fails: a singular matrix
// given to setAdjustMatrix(m, true) keeps the previous adjust matrix.
#pragma once

#include "kavricamera/veltlib/kazmath.h"

class GLCamera {
 public:
  GLCamera();
  virtual ~GLCamera();

  void setBaseMatrix(const kmMat4* matrix);
  void setOuterMatrix(const kmMat4* matrix);
  void setWorldMatrix(const kmMat4* matrix);
  void setWorldMatrix(const kmQuaternion* quaternion);
  void setWorldMatrix(float x, float y, float z, float w);
  // Stores the inverse when invert is true (unchanged when the matrix is singular), else the matrix.
  void setAdjustMatrix(const kmMat4* matrix, bool invert);
  void setAdjustMatrix(const kmQuaternion* quaternion, bool invert);
  void setGyroMatrix(const kmMat4* matrix);
  void setGyroMatrix(const kmQuaternion* quaternion);
  void setGyroMatrix(float x, float y, float z, float w);
  void setLookAtVectors(const kmVec3* source, const kmVec3* target);

  int getFov() const { return m_fov; }
  // Horizontal field of view in whole degrees (80 at construction).
  void setFov(int degrees) { m_fov = degrees; }
  void setWidth(int width) { m_width = width; }
  void setHeight(int height) { m_height = height; }
  void setNear(float value) { m_near = static_cast<int>(value); }  // truncated
  void setFar(float value) { m_far = static_cast<int>(value); }    // truncated

  // Each writes a 4x4 into out; getCameraMatrix does nothing when out is null.
  void getCameraMatrix(kmMat4* out) const;
  // The camera-distance projection from the members, half-angle fov/2 (fov/4 for the half form).
  void getProjectionMatrix(kmMat4* out) const;
  void getHalfFovProjectionMatrix(kmMat4* out) const;
  // A standard perspective: aspect width / height, near 0, far from the members.
  void getPerspectiveMatrix(kmMat4* out) const;
  // Projection for a camera at cameraDistance from the centre of a sphere of sphereRadius (a
  // radius of 0 or less: plain tan(fov/2) and the near value as given). fov in degrees.
  static kmMat4* sphereProjection(kmMat4* out, float near, float far, float fov, float aspect, float cameraDistance,
                                  float sphereRadius);

  // Class-wide reference values (three points and a matrix). Nothing sets them: all zeros.
  static const kmVec4& getReferencePoint(int index);  // index 0..2
  static const kmMat4& getReferenceMatrix();

  // Read access for checks and the renderer.
  const kmMat4& getBaseMatrix() const { return m_baseMatrix; }
  const kmMat4& getWorldMatrix() const { return m_worldMatrix; }
  const kmMat4& getAdjustMatrix() const { return m_adjustMatrix; }
  const kmMat4& getGyroMatrix() const { return m_gyroMatrix; }
  const kmMat4& getOuterMatrix() const { return m_outerMatrix; }

 private:
  kmMat4 m_baseMatrix;
  kmMat4 m_worldMatrix;
  kmMat4 m_adjustMatrix;
  kmMat4 m_gyroMatrix;
  kmMat4 m_outerMatrix;
  kmVec3 m_lookAtSource{0, 0, 0};
  kmVec3 m_lookAtTarget{0, 0, 0};
  int m_width = 640;
  int m_height = 960;
  int m_near = 0;
  int m_far = 65536;
  int m_fov = 80;
};

// Makes the axes of m orthonormal and right-handed and drops its translation, in place.
kmMat4* orthonormalizeMatrix(kmMat4* m);
// True when |det| is within 0.01 of 1 and, when requireNoTranslation, the origin stays within
// 0.001, the axes keep unit length within 0.001 and stay within 0.5 degrees of perpendicular.
// name only labels the check.
bool checkRotationMatrix(const kmMat4* m, bool requireNoTranslation, const char* name);
// The angle between a and b in radians (asin of |a x b| / |a| / |b|: 0..pi/2); a x b into axisOut.
float angleBetweenVectors(kmVec3* axisOut, const kmVec3* a, const kmVec3* b);
// Forward, right and up of the camera matrix m; each output may be null.
void cameraAxesFromMatrix(kmVec3* forwardOut, kmVec3* rightOut, kmVec3* upOut, const kmMat4* m);
bool isNaNFloat(float value);
bool vec3HasNoNaN(const kmVec3* v);
bool vec4HasNoNaN(const kmVec4* v);
// A quaternion holding any NaN becomes the identity; otherwise it is normalised. In place.
kmQuaternion* normalizeQuaternionOrIdentity(kmQuaternion* q);
