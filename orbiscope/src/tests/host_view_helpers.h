// Rotations of the host-filter view tests: the matrix of a quaternion and the angle
// between two rotation matrices.
#pragma once

#include <algorithm>
#include <cmath>

#include "zvtypes/zvmatrix.h"

// The angle between two rotations given as row-major matrices, in degrees.
inline double angleBetween(const double a[3][3], const double b[3][3]) {
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0))) * 180.0 / M_PI;
}

inline void matrixOf(const ZvQuaternion& q, double m[3][3]) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[i][k] = r[i][k];
}
