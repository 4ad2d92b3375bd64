// Small fixed-size geometry of the 3hm sub-filters: 3-vectors and 3 x 3 rotations as
// plain arrays, so that a step needs no heap and no temporary math objects.
#pragma once

#include <cmath>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusa3hm {
namespace geo {

struct V3 {
  double v[3];
  double& operator[](int i) { return v[i]; }
  double operator[](int i) const { return v[i]; }
};

struct M3 {
  double m[3][3];
};

inline V3 v3(const ZvVector& a) { return V3{{a.data[0], a.data[1], a.data[2]}}; }
inline V3 v3(double x, double y, double z) { return V3{{x, y, z}}; }
inline void store(ZvVector& out, const V3& a) {
  out.data[0] = a[0], out.data[1] = a[1], out.data[2] = a[2];
}
inline V3 add(const V3& a, const V3& b) { return v3(a[0] + b[0], a[1] + b[1], a[2] + b[2]); }
inline V3 sub(const V3& a, const V3& b) { return v3(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
inline V3 scale(double s, const V3& a) { return v3(s * a[0], s * a[1], s * a[2]); }
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
inline V3 cross(const V3& a, const V3& b) {
  return v3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
// Zero below a length of 1e-16, as the math library's normalisation.
inline V3 normalized(const V3& a) {
  const double n = norm(a);
  return n < 1e-16 ? v3(0.0, 0.0, 0.0) : scale(1.0 / n, a);
}

// R(q): sensor to local for a unit q (the quaternion's own scale is not removed).
inline M3 rot(const ZvQuaternion& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  M3 r;
  r.m[0][0] = w * w + x * x - y * y - z * z;
  r.m[0][1] = 2.0 * (x * y - w * z);
  r.m[0][2] = 2.0 * (x * z + w * y);
  r.m[1][0] = 2.0 * (x * y + w * z);
  r.m[1][1] = w * w - x * x + y * y - z * z;
  r.m[1][2] = 2.0 * (y * z - w * x);
  r.m[2][0] = 2.0 * (x * z - w * y);
  r.m[2][1] = 2.0 * (y * z + w * x);
  r.m[2][2] = w * w - x * x - y * y + z * z;
  return r;
}
inline V3 mul(const M3& a, const V3& b) {
  V3 r;
  for (int i = 0; i < 3; ++i) r[i] = a.m[i][0] * b[0] + a.m[i][1] * b[1] + a.m[i][2] * b[2];
  return r;
}
inline V3 mulT(const M3& a, const V3& b) {
  V3 r;
  for (int i = 0; i < 3; ++i) r[i] = a.m[0][i] * b[0] + a.m[1][i] * b[1] + a.m[2][i] * b[2];
  return r;
}
inline M3 mul(const M3& a, const M3& b) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}
inline M3 rows(const V3& a, const V3& b, const V3& c) {
  return M3{{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}}};
}
// Rotation about the z axis by a (radians).
inline M3 rotZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return M3{{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}};
}
inline M3 transpose(const M3& a) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  return r;
}
// [a ×]: [a ×]·w = a × w.
inline M3 crossMat(const V3& a) {
  return M3{{{0.0, -a[2], a[1]}, {a[2], 0.0, -a[0]}, {-a[1], a[0], 0.0}}};
}
// The unit quaternion (w >= 0) of a rotation matrix.
inline Quaternion quatOf(const M3& r) {
  Matrix3x3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r.m[i][j];
  Quaternion q;
  q.setRmat(m);
  return q;
}
// R(q)·v through the rotation matrix.
inline V3 rotate(const ZvQuaternion& q, const V3& v) { return mul(rot(q), v); }
inline V3 rotateInv(const ZvQuaternion& q, const V3& v) { return mulT(rot(q), v); }

inline bool finite(const V3& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

}  // namespace geo
}  // namespace fusa3hm
}  // namespace zorvek
