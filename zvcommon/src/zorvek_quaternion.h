// Quaternion (w, x, y, z) over the ZvQuaternion record: Hamilton product, conjugate
// as the inverse of unit quaternions, conversions to and from rotation matrices,
// Euler angles and rotation vectors, interpolation, serial forms and Jacobians.
//
// A unit quaternion q turns v into the vector part of q·(0, v)·q*. Euler angles are
// roll, pitch, yaw in degrees with R = Rz(yaw)·Ry(pitch)·Rx(roll). Setters read their
// operands completely before writing, so this may be one of them. Nothing normalises
// unless its name says so.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"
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

// Four-dimensional dot product.
inline double quatDot(const ZvQuaternion& p, const ZvQuaternion& q) noexcept {
  return p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z;
}

class Quaternion : public ZvQuaternion {
 public:
  // ---- Construction and access ------------------------------------------------------
  // All four components 0 (not the identity).
  constexpr Quaternion() noexcept : ZvQuaternion{0.0, 0.0, 0.0, 0.0} {}
  constexpr Quaternion(double w, double x, double y, double z) noexcept : ZvQuaternion{w, x, y, z} {}
  // With normalize, divided by its norm.
  Quaternion(double w, double x, double y, double z, bool normalize) noexcept;
  explicit Quaternion(const double* a) noexcept : ZvQuaternion{a[0], a[1], a[2], a[3]} {}
  constexpr Quaternion(const ZvQuaternion& q) noexcept : ZvQuaternion(q) {}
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
  // (m(0, j), m(1, j), m(2, j), m(3, j)), and the first four elements of row i.
  void setMatCol(const ZvMatrix& m, size_t j) noexcept;
  void setMatRow(const ZvMatrix& m, size_t i) noexcept;

  // ---- Comparisons -------------------------------------------------------------------
  // q and -q are the same rotation: each compare also accepts -q.
  bool operator==(const ZvQuaternion& q) const noexcept;
  bool operator!=(const ZvQuaternion& q) const noexcept { return !(*this == q); }
  bool isEqual(const ZvQuaternion& q) const noexcept { return *this == q; }
  bool isEqual(const ZvQuaternion& q, double tolerance) const noexcept;
  bool isEqual(const ZvQuaternion& q, size_t ulps) const noexcept;
  bool isEqual(const ZvQuaternion& q, int ulps) const noexcept {
    return isEqual(q, static_cast<size_t>(ulps));
  }
  // Finite, and for tolerance > 0 of unit norm within tolerance; for tolerance <= 0
  // not zero.
  bool isValid(double tolerance) const noexcept;
  double cartesianLength() const noexcept;

  // ---- Setters -----------------------------------------------------------------------
  void setIdentity() noexcept { w = 1.0, x = y = z = 0.0; }
  void setInverseSelf() noexcept { x = -x, y = -y, z = -z; }
  void setInverseOf(const ZvQuaternion& q) noexcept { *this = quatConj(q); }
  // Negates all four components when w < 0.
  void setPositiveDefinite() noexcept;
  // Negates all four components when this lies in the other half-space than q.
  void setNegSelfNearest(const ZvQuaternion& q) noexcept;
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
  // Turns by a radians about the axis.
  void setRotateX(double a) noexcept;
  void setRotateY(double a) noexcept;
  void setRotateZ(double a) noexcept;
  // No guard: a zero quaternion becomes NaN.
  void setNormalizeSelf() noexcept { setNormalizeQuat(*this); }
  void setNormalizeQuat(const ZvQuaternion& q) noexcept;

  // ---- Products returning a new value ------------------------------------------------
  Quaternion selfMulQuat(const Quaternion& q) const noexcept { return quatMul(*this, q); }
  Quaternion quatMulSelf(const Quaternion& q) const noexcept { return quatMul(q, *this); }
  Quaternion quatMulSelfMulQuat(const Quaternion& p, const Quaternion& q) const noexcept {
    return quatMul(quatMul(p, *this), q);
  }
  // v turned by this, as a new owned 3-vector.
  Vector rotate(const ZvVector& v) const;
  // (w, x, y, z) as a new owned 4-vector.
  Vector vectorValue() const;
  // this·p = leftMat·p and p·this = rightMat·p for 4-vectors p.
  MatrixF<4, 4> leftMat() const noexcept;
  MatrixF<4, 4> rightMat() const noexcept;

  // ---- Conversions -------------------------------------------------------------------
  // The unit quaternion (w >= 0) of a 3 x 3 rotation matrix.
  void setRmat(const ZvMatrix& r);
  // e = (roll, pitch, yaw) in degrees.
  void setEuler(const ZvVector& e);
  void toEuler(ZvVector& e) const;
  // Euler angles in degrees for a frame whose vertical axis is y.
  void setEulerYUp(const ZvVector& e);
  void toEulerYUp(ZvVector& e) const;
  // e = (e0, e1, e2) in degrees with this = qx(e0)·qy(e1)·qz(e2).
  void toEulerZXY(ZvVector& e) const;
  // From a rotation vector (axis times angle in radians); w made non-negative.
  void setHelical(const ZvVector& r);
  // The rotation vector of this; s = the length of the vector part. Throw "input not
  // finite" (w is minus infinity) or "result not finite".
  void toHelical(ZvVector& r, double& s) const;
  void toHelical(ZvVector& r) const;
  Vector toHelical() const;
  // Logarithm of a unit quaternion; exponential of the pure quaternion (0, q's vector).
  void setLn(const ZvQuaternion& q) noexcept;
  void setExp(const ZvQuaternion& q) noexcept;
  // The shortest rotation that turns the direction of a into the direction of b (the
  // operands are copied, never changed).
  void setRotationFromVecToVec(const ZvVector& a, const ZvVector& b);
  // Angle in radians between the turned z axis and the z axis.
  double inclination() const noexcept;
  // |vector part of this*·q|: |sin(phi / 2)| of the relative rotation of unit quaternions.
  double angleTo_rad(const ZvQuaternion& q) const noexcept;

  // ---- Interpolation -----------------------------------------------------------------
  // From p (t = 0) to q (t = 1); p itself when the angle is at most threshold.
  void setSlerp(const ZvQuaternion& p, const ZvQuaternion& q, double t, double threshold,
                bool shorterArc) noexcept;
  // The same along the shorter arc with the threshold 1e-16, meant for t outside [0, 1].
  void setExtrapolated(const ZvQuaternion& p, const ZvQuaternion& q, double t) noexcept;

  // ---- Serial forms ------------------------------------------------------------------
  // "w x y z " with "%.16g " each ("%.17g" where "%.16g" would not read back); a null
  // buffer only counts. Returns the length without the NUL.
  int writeToString(char* buffer) const;
  unsigned int writeToString(std::string& text) const;
  // Four numbers, then normalised; 0 and this unchanged when fewer than four are read.
  unsigned int readFromString(const char* text);
  unsigned int readFromString(const std::string& text);
  // 32 bytes: w, x, y, z as little-endian doubles; a null buffer only sizes.
  int serialize(char* buffer) const noexcept;
  int deserialize(const char* buffer) noexcept;
  // "Quat: [ %.7g %.7g %.7g %.7g ]\n" into an unbounded buffer.
  int display(char* buffer) const;
  // A 1 x 4 double matrix (w, x, y, z) in a MAT-file.
  void saveAsMatlab(const char* path, const char* name) const;

  // ---- Jacobians (rows: output components, columns: input components) -----------------
  // d(p·q)/dp, d(q·p)/dp and d(p·s·q)/ds.
  static Matrix selfMulQuat_Jacobian(const Quaternion& q);
  static Matrix quatMulSelf_Jacobian(const Quaternion& q);
  static Matrix quatMulSelfMulQuat_Jacobian(const Quaternion& p, const Quaternion& q);
  // d(R(this)·v)/d(w, x, y, z).
  MatrixF<3, 4> rotate_Jacobian(const ZvVector& v) const noexcept;
  // d(q/|q|)/dq; normalized receives q/|q|.
  MatrixF<4, 4> quatNormalize_Jacobian(Quaternion& normalized) const;
  // d(rotation vector)/d(w, x, y, z).
  Matrix toHelical_Jacobian() const;
  // d(setHelical(r))/dr, and the same at r = 0.
  static MatrixF<4, 3> setHelical_Jacobian(const ZvVector& r) noexcept;
  static MatrixF<4, 3> setHelical_JacobianAtZero() noexcept;
  // this = slerp(p, q, t); when jp is given, jp and jq (4 x 4, sized) receive the
  // derivatives of the unnormalised weighted sum with respect to p and q.
  void setSlerp_Jacobian(const ZvQuaternion& p, const ZvQuaternion& q, double t, ZvMatrix* jp,
                         ZvMatrix* jq, bool shorterArc);
};

// qgm turns the x axis into the y axis and the y axis into the z axis; qmg is its
// conjugate.
extern const Quaternion qgm;
extern const Quaternion qmg;

// "[Q](" then " value" per component, then " )".
std::ostream& operator<<(std::ostream& os, const ZvQuaternion& q);

}  // namespace zorvek
