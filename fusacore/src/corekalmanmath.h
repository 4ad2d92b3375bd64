// Small 3-vector helpers of the core Kalman filter's sources.
#pragma once

#include <cmath>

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

// v / |v|, or zero below 1e-16.
inline Vector3 normalised(const ZvVector& v) {
  const double n = norm3(v);
  return n < 1e-16 ? Vector3(0, 0, 0) : Vector3(v.data[0] / n, v.data[1] / n, v.data[2] / n);
}

}  // namespace kalmanmath
}  // namespace fusacore
}  // namespace zorvek
