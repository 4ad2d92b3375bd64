// Quaternion (w, x, y, z) over the ZvQuaternion record: Hamilton product, conjugate
// as the inverse of unit quaternions.
#pragma once

#include "zvtypes/zvmatrix.h"

namespace zorvek {

// The Hamilton product p·q.
inline ZvQuaternion quatMul(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
  return ZvQuaternion{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
                      p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                      p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
                      p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x};
}

// The conjugate (w, -x, -y, -z).
inline ZvQuaternion quatConj(const ZvQuaternion& q) noexcept {
  return ZvQuaternion{q.w, -q.x, -q.y, -q.z};
}

class Quaternion : public ZvQuaternion {
 public:
  // All four components 0 (not the identity).
  Quaternion() noexcept : ZvQuaternion{0.0, 0.0, 0.0, 0.0} {}
  Quaternion(double w, double x, double y, double z) noexcept : ZvQuaternion{w, x, y, z} {}
  // With normalize, divided by its norm.
  Quaternion(double w, double x, double y, double z, bool normalize) noexcept;
  explicit Quaternion(const double* a) noexcept : ZvQuaternion{a[0], a[1], a[2], a[3]} {}
  Quaternion(const ZvQuaternion& q) noexcept : ZvQuaternion(q) {}
  // The first four elements of v.
  explicit Quaternion(const ZvVector& v) noexcept
      : ZvQuaternion{v.data[0], v.data[1], v.data[2], v.data[3]} {}
  Quaternion& operator=(const ZvQuaternion& q) noexcept {
    ZvQuaternion::operator=(q);
    return *this;
  }
  Quaternion& operator=(const ZvVector& v) noexcept {
    w = v.data[0], x = v.data[1], y = v.data[2], z = v.data[3];
    return *this;
  }

  void toArray(double* a) const noexcept { a[0] = w, a[1] = x, a[2] = y, a[3] = z; }
  void setArray(const double* a) noexcept { w = a[0], x = a[1], y = a[2], z = a[3]; }

  double cartesianLength() const noexcept;

  void setIdentity() noexcept { w = 1.0, x = y = z = 0.0; }
  void setInverseSelf() noexcept { x = -x, y = -y, z = -z; }
  void setInverseOf(const ZvQuaternion& q) noexcept { *this = quatConj(q); }
  // Operands are read completely before this is written, so this may be one of them.
  void setQuatMulQuat(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
    *this = quatMul(p, q);
  }
  void setQuatMulInvQuat(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
    *this = quatMul(p, quatConj(q));
  }
  void setInvQuatMulQuat(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
    *this = quatMul(quatConj(p), q);
  }
  void setInvQuatMulInvQuat(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
    *this = quatMul(quatConj(p), quatConj(q));
  }
};

}  // namespace zorvek
