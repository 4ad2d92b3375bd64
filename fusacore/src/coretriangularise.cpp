#include "coretriangularise.h"

#include <algorithm>
#include <cmath>

#include "zorvek_errors.h"

namespace zorvek {
namespace fusacore {

namespace {

// w = beta·(row i + sum of v_k·row active_k) over the last W columns, then each of those
// rows less its share of w: the reflection with the width known at compile time.
template <size_t W>
struct ReflectLast {
  static void run(double* ai, double* a, size_t stride, const size_t* active, const double* v, size_t count,
                  double beta) {
    double w[W];
    for (size_t c = 0; c < W; ++c) w[c] = 0.0 + ai[c];
    for (size_t k = 0; k < count; ++k) {
      const double* ar = a + active[k] * stride;
      const double vr = v[k];
      for (size_t c = 0; c < W; ++c) w[c] += ar[c] * vr;
    }
    for (size_t c = 0; c < W; ++c) w[c] *= beta;
    for (size_t c = 0; c < W; ++c) ai[c] -= w[c];
    for (size_t k = 0; k < count; ++k) {
      double* ar = a + active[k] * stride;
      const double vr = v[k];
      for (size_t c = 0; c < W; ++c) ar[c] -= w[c] * vr;
    }
  }
};

// The reflection that zeroes the entries below x0, sigma the sum of their squares: false
// when there is nothing to reflect, else its beta and the scale 1/v0 that makes the
// reflector's first entry 1.
inline bool householderScale(double x0, double sigma, double& beta, double& inv) {
  if (std::fabs(sigma) <= 3.1622776601683795e-154 || std::isnan(sigma)) return false;
  const double mu = std::sqrt(x0 * x0 + sigma);
  const double v0 = x0 <= 0.0 ? x0 - mu : -sigma / (x0 + mu);
  const double v02 = v0 * v0;
  if (sigma + v02 == 0.0 || v0 == 0.0) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_MATRIX_SINGULAR);
  beta = 2.0 * v02 / (sigma + v02);
  if (std::isnan(beta)) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_MATRIX_SINGULAR);
  if (beta == 0.0) return false;
  inv = 1.0 / v0;
  return true;
}

// Two values per operation (each lane the operations of the scalar code), loaded and
// stored at any alignment.
typedef double Pair __attribute__((vector_size(16)));
typedef double PairAt __attribute__((vector_size(16), aligned(8)));

inline Pair loadPair(const double* p) { return *reinterpret_cast<const PairAt*>(p); }
inline void storePair(double* p, Pair v) { *reinterpret_cast<PairAt*>(p) = v; }

// The reflection of column i over rows i + 1 .. kEnd - 1 of the kCols-wide array a.
template <size_t kCols, size_t i, size_t kEnd>
inline void reflectColumn(double* a) {
  constexpr size_t W = kCols - i, P = W / 2, n = kEnd > i + 1 ? kEnd - i - 1 : 0;
  double* ai = a + i * kCols + i;
  const double x0 = ai[0];
  if (std::isnan(x0)) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_ILLEGAL_VALUE);
  if (n == 0) return;
  double v[n ? n : 1];
  double sigma = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double xr = ai[(k + 1) * kCols];
    v[k] = xr;
    sigma += xr * xr;
  }
  double beta, inv;
  if (!householderScale(x0, sigma, beta, inv)) return;
  for (size_t k = 0; k < n; ++k) v[k] *= inv;
  // w = beta·(row i + sum of v_k·row k), then each row less its share of w.
  Pair w[P ? P : 1];
  double wt = 0.0;
  const Pair zero = {0.0, 0.0};
  for (size_t c = 0; c < P; ++c) w[c] = zero + loadPair(ai + 2 * c);
  if (W % 2) wt = 0.0 + ai[W - 1];
  for (size_t k = 0; k < n; ++k) {
    const double* ar = ai + (k + 1) * kCols;
    const Pair vr = {v[k], v[k]};
    for (size_t c = 0; c < P; ++c) w[c] += loadPair(ar + 2 * c) * vr;
    if (W % 2) wt += ar[W - 1] * v[k];
  }
  const Pair b = {beta, beta};
  for (size_t c = 0; c < P; ++c) {
    w[c] *= b;
    storePair(ai + 2 * c, loadPair(ai + 2 * c) - w[c]);
  }
  if (W % 2) {
    wt *= beta;
    ai[W - 1] -= wt;
  }
  for (size_t k = 0; k < n; ++k) {
    double* ar = ai + (k + 1) * kCols;
    const Pair vr = {v[k], v[k]};
    for (size_t c = 0; c < P; ++c) storePair(ar + 2 * c, loadPair(ar + 2 * c) - w[c] * vr);
    if (W % 2) ar[W - 1] -= wt * v[k];
  }
}

template <size_t kCols, size_t kBlock, size_t... I>
inline void reflectBlockColumns(double* a, std::index_sequence<I...>) {
  (reflectColumn<kCols, I, kCols + kBlock * (I / kBlock + 1)>(a), ...);
}

}  // namespace

template <size_t kCols, size_t kBlock>
void triangulariseBlockRows(double* a) {
  reflectBlockColumns<kCols, kBlock>(a, std::make_index_sequence<kCols>());
}

template void triangulariseBlockRows<12, 3>(double* a);

template <size_t kCols>
void triangulariseSparseRows(double* a, size_t rows, const size_t* rowEnd) {
  constexpr size_t kMaxRows = 32;
  static constexpr auto reflect = widthKernels<ReflectLast, kCols>();
  if (rows > kMaxRows) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_ILLEGAL_VALUE);
  const size_t p = std::min(rows, kCols);
  size_t active[kMaxRows];
  double v[kMaxRows];
  for (size_t i = 0; i < p; ++i) {
    double* ai = a + i * kCols;
    const double x0 = ai[i];
    if (std::isnan(x0)) ZV_THROW(ZV_SIG_MATRIX_EXTRACTHOUSEHOLDER, ZV_MSG_ILLEGAL_VALUE);
    if (rows - i <= 1) continue;
    size_t count = 0;
    double sigma = 0.0;
    const size_t end = rowEnd ? std::min(rowEnd[i], rows) : rows;
    for (size_t r = i + 1; r < end; ++r) {
      const double xr = a[r * kCols + i];
      if (xr == 0.0) continue;
      active[count] = r;
      v[count++] = xr;
      sigma += xr * xr;
    }
    double beta, inv;
    if (!householderScale(x0, sigma, beta, inv)) continue;
    for (size_t k = 0; k < count; ++k) v[k] *= inv;
    reflect[kCols - i - 1](ai + i, a + i, kCols, active, v, count, beta);
  }
}

template void triangulariseSparseRows<3>(double* a, size_t rows, const size_t* rowEnd);
template void triangulariseSparseRows<12>(double* a, size_t rows, const size_t* rowEnd);

}  // namespace fusacore
}  // namespace zorvek
