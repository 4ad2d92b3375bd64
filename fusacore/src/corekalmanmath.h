// Small 3-vector helpers of the core Kalman filter's sources.
#pragma once

#include <cmath>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {
namespace kalmanmath {

inline double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline double norm3(const ZvVector& v) { return norm3(v.data); }

// q ⊗ v.
inline Vector3 rotate(const ZvQuaternion& q, const ZvVector& v) {
  Vector3 out;
  ZvQuaternion_rotateVector(&q, v.data, out.data);
  return out;
}

// p ⊗ q as quatMul gives it (same results), and the vector part of q ⊗ (0, v) ⊗ q* as
// Vector::setRotateVecByQuat gives it: always inline, since the per-sample paths sit in
// large translation units where the compiler stops inlining on its own.
__attribute__((always_inline)) inline ZvQuaternion mulInline(const ZvQuaternion& p, const ZvQuaternion& q) {
  return ZvQuaternion{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                      p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z, p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x};
}
__attribute__((always_inline)) inline void rotateInline(double* out, const double* v, const ZvQuaternion& q) {
  const ZvQuaternion t = mulInline(q, ZvQuaternion{0.0, v[0], v[1], v[2]});
  const ZvQuaternion r = mulInline(t, ZvQuaternion{q.w, -q.x, -q.y, -q.z});
  out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

// out = L·v and out = L⁻¹·b for a lower-triangular n×n L (row stride ls), n known at
// compile time: the sums of Vector::setTriLMulVec and Vector::setLeftDivideTriL in the
// same order, so the same bits. out must not be v or b.
template <size_t n>
inline void triLMulVec(double* out, const double* L, size_t ls, const double* v) {
  for (size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (size_t j = 0; j <= i; ++j) s += L[i * ls + j] * v[j];
    out[i] = s;
  }
}
template <size_t n>
inline void leftDivideTriL(double* out, const double* L, size_t ls, const double* b) {
  for (size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (size_t j = 0; j < i; ++j) s -= L[i * ls + j] * out[j];
    out[i] = s / L[i * ls + i];
  }
}

// v / |v|, or zero below 1e-16.
inline Vector3 normalised(const ZvVector& v) {
  const double n = norm3(v);
  return n < 1e-16 ? Vector3(0, 0, 0) : Vector3(v.data[0] / n, v.data[1] / n, v.data[2] / n);
}

}  // namespace kalmanmath
}  // namespace fusacore
}  // namespace zorvek
