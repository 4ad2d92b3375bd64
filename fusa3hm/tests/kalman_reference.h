// The covariance form of a Kalman measurement update, computed with LAPACK: the truth
// the square-root updates of the 3hm filter are checked against.
#pragma once

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace kalmanref {

using Dense = std::vector<double>;  // row-major

inline Dense dense(const ZvMatrix& m) {
  Dense d(m.rows * m.cols);
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) d[i * m.cols + j] = m.data[i * m.stride + j];
  return d;
}

// a (r x k) · b (k x c), or a · bᵀ with bT.
inline Dense mul(const Dense& a, const Dense& b, int r, int k, int c, bool bT = false) {
  Dense o(r * c, 0.0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      double s = 0;
      for (int t = 0; t < k; ++t) s += a[i * k + t] * (bT ? b[j * k + t] : b[t * c + j]);
      o[i * c + j] = s;
    }
  return o;
}

inline double maxAbs(const Dense& a) {
  double m = 0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

struct Update {
  Dense P, x;        // after the update
  double nis = 0.0;  // (y − H·x)ᵀ·(H·P·Hᵀ + sR·sRᵀ)⁻¹·(y − H·x), before it
  bool ok = false;
};

// P = S·Sᵀ, x = S·sx; K = P·Hᵀ·(H·P·Hᵀ + sR·sRᵀ)⁻¹; x + K·(y − H·x) and P − K·H·P.
inline Update covarianceUpdate(const ZvMatrix& S, const ZvVector& sx, const ZvMatrix& H, const ZvMatrix& sR,
                               const ZvVector& y) {
  const int n = static_cast<int>(S.rows), m = static_cast<int>(H.rows);
  const Dense Sd = dense(S), Hd = dense(H), Rd = dense(sR);
  Update u;
  u.P = mul(Sd, Sd, n, n, n, true);
  u.x.assign(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) u.x[i] += Sd[i * n + k] * sx.data[k];
  const Dense HP = mul(Hd, u.P, m, n, n);
  Dense Re = mul(HP, Hd, m, n, m, true);
  const Dense RRt = mul(Rd, Rd, m, m, m, true);
  for (int i = 0; i < m * m; ++i) Re[i] += RRt[i];
  Dense innov(m);
  for (int i = 0; i < m; ++i) {
    innov[i] = y.data[i];
    for (int k = 0; k < n; ++k) innov[i] -= Hd[i * n + k] * u.x[k];
  }
  Dense KT(m * (n + 1));  // Re·[Kᵀ, z] = [H·P, innovation]
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) KT[i * (n + 1) + j] = HP[i * n + j];
    KT[i * (n + 1) + n] = innov[i];
  }
  if (LAPACKE_dposv(LAPACK_ROW_MAJOR, 'L', m, n + 1, Re.data(), m, KT.data(), n + 1) != 0) return u;
  for (int i = 0; i < m; ++i) u.nis += innov[i] * KT[i * (n + 1) + n];
  Dense P = u.P;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < m; ++k) u.x[i] += KT[k * (n + 1) + i] * innov[k];
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < m; ++k) P[i * n + j] -= KT[k * (n + 1) + i] * HP[k * n + j];
  }
  u.P = P;
  u.ok = true;
  return u;
}

// Largest element difference relative to the largest element of want.
inline double relativeError(const Dense& got, const Dense& want) {
  double e = 0.0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) e = std::max(e, std::fabs(got[i] - want[i]));
  return e / std::max(maxAbs(want), 1e-300);
}

// Scale-free: the largest |got − want| of each element over the standard deviations of want
// it couples (√(P_ii·P_jj)), so that small blocks weigh as much as large ones.
inline double normalisedError(const Dense& got, const Dense& want, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      e = std::max(e, std::fabs(got[i * n + j] - want[i * n + j]) / std::sqrt(want[i * n + i] * want[j * n + j]));
  return e;
}

// The same for a state: |got_i − want_i| over √P_ii.
inline double normalisedStateError(const Dense& got, const Dense& want, const Dense& P, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i) e = std::max(e, std::fabs(got[i] - want[i]) / std::sqrt(P[i * n + i]));
  return e;
}

inline Dense covarianceOf(const ZvMatrix& S) {
  const Dense d = dense(S);
  return mul(d, d, static_cast<int>(S.rows), static_cast<int>(S.cols), static_cast<int>(S.rows), true);
}

inline Dense stateOf(const ZvMatrix& S, const ZvVector& sx) {
  const int n = static_cast<int>(S.rows);
  Dense x(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) x[i] += S.data[i * S.stride + k] * sx.data[k];
  return x;
}

}  // namespace kalmanref
