// Helpers of the decomposition and solver tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>

#include "zorvek_matrix.h"

namespace decompsupport {

// Uniform values in [-1, 1], plus diag on the diagonal.
inline zorvek::Matrix randomMatrix(ZvSize r, ZvSize c, std::mt19937& rng, double diag = 0.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  zorvek::Matrix m(r, c);
  for (ZvSize i = 0; i < r; ++i)
    for (ZvSize j = 0; j < c; ++j) m(i, j) = u(rng) + (i == j ? diag : 0.0);
  return m;
}

// A·A^T + shift·I for a random A: symmetric positive-definite.
inline zorvek::Matrix randomSpd(ZvSize n, std::mt19937& rng, double shift) {
  const zorvek::Matrix a = randomMatrix(n, n, rng);
  zorvek::Matrix s(n, n);
  s.setMatMulTransMat(a, a);
  for (ZvSize i = 0; i < n; ++i) s(i, i) += shift;
  return s;
}

inline double maxAbsDiff(const ZvMatrix& a, const ZvMatrix& b) {
  double d = 0;
  for (ZvSize i = 0; i < a.rows; ++i)
    for (ZvSize j = 0; j < a.cols; ++j)
      d = std::max(d, std::fabs(a.data[i * a.stride + j] - b.data[i * b.stride + j]));
  return d;
}

}  // namespace decompsupport
