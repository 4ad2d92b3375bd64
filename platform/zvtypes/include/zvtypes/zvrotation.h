// Rotations: the fixed 3-vector record, Euler angles, and the quaternion, matrix and
// angular-velocity conversions that packets and filters use.
//
// Conventions: a quaternion q = (w, x, y, z) turns sensor coordinates into reference
// coordinates; the columns of its rotation matrix are the sensor axes in the reference
// frame. Euler angles are roll (about x), pitch (about y) and yaw (about z) in degrees,
// applied as q = yaw * pitch * roll.
#pragma once

#include "zvtypes/zvmatrix.h"

// A vector with inline storage for three elements (flags ZV_DATA_FIXED). Copies and
// moves keep pointing at their own storage.
struct ZvVector3 : ZvVector {
  ZvReal storage[3];

  ZvVector3() : ZvVector{storage, 3, ZV_DATA_FIXED}, storage{0.0, 0.0, 0.0} {}
  ZvVector3(ZvReal x, ZvReal y, ZvReal z) : ZvVector{storage, 3, ZV_DATA_FIXED}, storage{x, y, z} {}
  ZvVector3(const ZvVector3& o) : ZvVector{storage, 3, ZV_DATA_FIXED}, storage{o.storage[0], o.storage[1], o.storage[2]} {}
  ZvVector3& operator=(const ZvVector3& o) {
    for (int i = 0; i < 3; ++i) storage[i] = o.storage[i];
    data = storage;
    size = 3;
    flags = ZV_DATA_FIXED;
    return *this;
  }
  ZvReal& operator[](int i) { return storage[i]; }
  ZvReal operator[](int i) const { return storage[i]; }
};

struct ZvEuler {
  ZvReal roll;   // degrees
  ZvReal pitch;  // degrees
  ZvReal yaw;    // degrees
};

// Nonzero for a quaternion that carries no orientation (all four components 0).
int ZvQuaternion_empty(const ZvQuaternion* q);
ZvQuaternion ZvQuaternion_identity();
// out = left (x) right, the Hamilton product; out may alias either factor.
void ZvQuaternion_multiply(const ZvQuaternion* left, const ZvQuaternion* right, ZvQuaternion* out);
// The unit quaternion (w >= 0) of the 3x3 rotation matrix m. A matrix that is not
// 3x3 gives the identity.
void ZvQuaternion_fromRotationMatrix(ZvQuaternion* q, const ZvMatrix* m);
// The unit quaternion of Euler angles.
void ZvQuaternion_fromEuler(ZvQuaternion* q, const ZvEuler* e);
// Rotates v (three elements) by q: out = R(q) v; out may alias v.
void ZvQuaternion_rotateVector(const ZvQuaternion* q, const ZvReal v[3], ZvReal out[3]);

// Roll, pitch and yaw of q (normalised first); an empty quaternion gives zeros.
void ZvEuler_fromQuaternion(ZvEuler* e, const ZvQuaternion* q);
// The 3x3 rotation matrix of q (normalised first), assigned to m (ZvMatrix_assign rules).
void ZvMatrix_fromQuaternion(ZvMatrix* m, const ZvQuaternion* q);
// The same into a row-major array of nine elements (ours).
void ZvQuaternion_toRotationMatrix(const ZvQuaternion* q, ZvReal r[9]);
// The angular velocity (rad/s) that turns by the increment dq in dt seconds: the
// rotation vector of dq (shortest way) divided by dt, assigned to result. An empty dq
// or dt <= 0 gives an empty vector (a fixed result is zeroed instead).
void ZvVector_angularVelocityFromQuaternion(ZvVector* result, ZvReal dt, const ZvQuaternion* dq);
