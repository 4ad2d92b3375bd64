// Random test matrices as triplets and as dense column-major copies for LAPACK.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ember_protosparse.h"

namespace ember_test {

struct Triplet {
  uint32_t row, col;
  double value;
};

// Sparse symmetric positive-definite n x n: a random band of half-width band plus a
// few random far entries, made diagonally dominant. Both triangles are listed.
inline std::vector<Triplet> randomSpd(uint32_t n, uint32_t band, uint32_t far, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<uint32_t> pick(0, n - 1);
  std::vector<Triplet> off;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j <= i + band && j < n; ++j) off.push_back({j, i, u(rng)});
  for (uint32_t k = 0; k < far; ++k) {
    uint32_t a = pick(rng), b = pick(rng);
    if (a == b) continue;
    if (a < b) std::swap(a, b);
    off.push_back({a, b, u(rng)});
  }
  std::vector<double> rowSum(n, 0.0);
  std::vector<Triplet> t;
  for (const Triplet& e : off) {
    t.push_back(e);
    t.push_back({e.col, e.row, e.value});
    rowSum[e.row] += std::fabs(e.value);
    rowSum[e.col] += std::fabs(e.value);
  }
  for (uint32_t i = 0; i < n; ++i) t.push_back({i, i, rowSum[i] + 1.0 + 0.5 * (u(rng) + 1.0)});
  return t;
}

// General (unsymmetric) sparse n x n with a dominant diagonal.
inline std::vector<Triplet> randomGeneral(uint32_t n, uint32_t perRow, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<uint32_t> pick(0, n - 1);
  std::vector<Triplet> t;
  std::vector<double> rowSum(n, 0.0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < perRow; ++k) {
      const uint32_t j = pick(rng);
      if (j == i) continue;
      const double v = u(rng);
      t.push_back({i, j, v});
      rowSum[i] += std::fabs(v);
    }
  for (uint32_t i = 0; i < n; ++i) t.push_back({i, i, (u(rng) > 0 ? 1 : -1) * (rowSum[i] + 0.5)});
  return t;
}

// Triplets whose row is at most their column (the upper triangle).
inline std::vector<Triplet> upper(const std::vector<Triplet>& t) {
  std::vector<Triplet> u;
  for (const Triplet& e : t)
    if (e.row <= e.col) u.push_back(e);
  return u;
}

inline ember_solver::ProtoSparse toProto(uint32_t n, const std::vector<Triplet>& t) {
  ember_solver::ProtoSparse A(n, n);
  for (const Triplet& e : t) A.addElement(e.row, e.col, e.value);
  return A;
}

// Dense column-major n x n (duplicates summed).
inline std::vector<double> toColumnMajor(uint32_t n, const std::vector<Triplet>& t) {
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (const Triplet& e : t) a[static_cast<size_t>(e.col) * n + e.row] += e.value;
  return a;
}

// ||A x - b||_inf / (||A||_inf ||x||_inf + ||b||_inf), A given as triplets.
inline double relativeResidual(uint32_t n, const std::vector<Triplet>& t, const double* x,
                               const double* b) {
  std::vector<double> r(n, 0.0), rowAbs(n, 0.0);
  for (const Triplet& e : t) {
    r[e.row] += e.value * x[e.col];
    rowAbs[e.row] += std::fabs(e.value);
  }
  double rn = 0, an = 0, xn = 0, bn = 0;
  for (uint32_t i = 0; i < n; ++i) {
    rn = std::fmax(rn, std::fabs(r[i] - b[i]));
    an = std::fmax(an, rowAbs[i]);
    xn = std::fmax(xn, std::fabs(x[i]));
    bn = std::fmax(bn, std::fabs(b[i]));
  }
  return rn / (an * xn + bn);
}

inline std::vector<double> randomVector(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

}  // namespace ember_test
