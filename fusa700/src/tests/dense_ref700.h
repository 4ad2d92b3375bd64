// Dense row-major reference arithmetic for the 700 engine tests, with LAPACK for the
// solves of the covariance-form Kalman update.
#pragma once

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zvtypes/zvmatrix.h"

namespace dense700 {

struct Dense {
  int r, c;
  std::vector<double> a;
  Dense(int r, int c) : r(r), c(c), a(static_cast<size_t>(r) * c, 0.0) {}
  explicit Dense(const ZvMatrix& m) : Dense(static_cast<int>(m.rows), static_cast<int>(m.cols)) {
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) (*this)(i, j) = m.data[i * m.stride + j];
  }
  double& operator()(int i, int j) { return a[static_cast<size_t>(i) * c + j]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i) * c + j]; }
};

inline Dense mul(const Dense& x, const Dense& y) {
  Dense o(x.r, y.c);
  for (int i = 0; i < x.r; ++i)
    for (int k = 0; k < x.c; ++k)
      for (int j = 0; j < y.c; ++j) o(i, j) += x(i, k) * y(k, j);
  return o;
}

inline Dense tr(const Dense& x) {
  Dense o(x.c, x.r);
  for (int i = 0; i < x.r; ++i)
    for (int j = 0; j < x.c; ++j) o(j, i) = x(i, j);
  return o;
}

inline Dense add(const Dense& x, const Dense& y, double s = 1.0) {
  Dense o = x;
  for (size_t k = 0; k < o.a.size(); ++k) o.a[k] += s * y.a[k];
  return o;
}

inline Dense col(const ZvVector& v) {
  Dense o(static_cast<int>(v.size), 1);
  for (int i = 0; i < o.r; ++i) o(i, 0) = v.data[i];
  return o;
}

// max |x - y| / max |y|.
inline double relDiff(const Dense& x, const Dense& y) {
  double m = 0.0, n = 0.0;
  for (size_t k = 0; k < x.a.size(); ++k) m = std::max(m, std::fabs(x.a[k] - y.a[k])), n = std::max(n, std::fabs(y.a[k]));
  return m / std::max(n, 1e-300);
}

// x⁺ = x + K·(z − H·x), P⁺ = (I − K·H)·P with K = P·Hᵀ·(H·P·Hᵀ + R)⁻¹, the inverse by
// LAPACK's LU solve of (H·P·Hᵀ + R)·Kᵀ = H·P.
inline void kalmanUpdate(Dense& x, Dense& P, const Dense& z, const Dense& H, const Dense& R) {
  Dense C = add(mul(mul(H, P), tr(H)), R);
  Dense HP = mul(H, P);
  std::vector<lapack_int> piv(C.r);
  LAPACKE_dgesv(LAPACK_ROW_MAJOR, C.r, HP.c, C.a.data(), C.c, piv.data(), HP.a.data(), HP.c);
  const Dense K = tr(HP);
  x = add(x, mul(K, add(z, mul(H, x), -1.0)));
  P = add(P, mul(K, mul(H, P)), -1.0);
}

}  // namespace dense700
