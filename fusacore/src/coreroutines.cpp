#include "coreroutines.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {

void backSlashOperator(Vector& x, const Vector& b, const Matrix& A, double* ws) {
  Matrix inverse(A.rows, A.rows, A.rows, ws, ZV_DATA_BORROWED);
  inverse.setInverseOf(A);
  x.setMatMulVec(inverse, b);
}

void triuQrMat(Matrix& L, const Matrix& A, double* ws) {
  const ZvSize rows = A.rows, cols = A.cols;
  Matrix t(cols, rows, rows, ws, ZV_DATA_BORROWED);
  t.setTransposeOf(A);
  t.setQRdecomposition(ws + rows * cols);
  const ZvSize p = rows < cols ? rows : cols;
  L.setTransposeOfTriU(Matrix(p, rows, t, 0, 0));
}

namespace {

// (p, u) <- (cs·p + sn·u, cs·u - sn·p) over L values.
template <size_t L>
struct RotatePair {
  static void run(double* __restrict p, double* __restrict u, double cs, double sn) {
    for (size_t k = 0; k < L; ++k) {
      const double pk = p[k], uk = u[k];
      p[k] = cs * pk + sn * uk;
      u[k] = cs * uk - sn * pk;
    }
  }
};

// f(column) for the columns 0, 1, ... in turn, each as a constant.
template <typename F, size_t... C>
inline void reduceColumns(F& f, std::index_sequence<C...>) {
  (f(std::integral_constant<size_t, C>()), ...);
}

bool offDiagonalZero(const Matrix& R, size_t m) {
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j)
      if (i != j && R(i, j) != 0.0) return false;
  return true;
}

// The rotations for m measurements of n states (both known at compile time); T holds
// the pre-array.
template <size_t m, size_t n>
void rotatedUpdate(Vector& y, Matrix& S, Vector& r, const Vector& z, const Matrix& H, const Matrix& R, double* T,
                   size_t skip) {
  constexpr size_t N = n + m, W = N + 1;
  for (size_t c = 0; c < m; ++c) {
    double* row = T + c * W;
    for (size_t k = 0; k < W; ++k) row[k] = 0.0;
    row[c] = R(c, c);
    row[N] = -(z.data[c] / R(c, c));
  }
  // (H S)_{c j} = sum over l >= j of h_l S(l, j), the terms in increasing l: by rows of
  // S, each one left out where h_l is zero (as a sum over the non-zero h_l alone), the
  // others added to every j up to l. A sum starts at +0 and is never -0, so the later
  // zero terms S(l, j) = 0 for l < j would change nothing either.
  double hs[m][n];
  size_t used = 0;  // 1 + the last column of H with a non-zero entry
  for (size_t c = 0; c < m; ++c) {
    const double* h = H.data + c * H.stride;
    for (size_t j = 0; j < n; ++j) hs[c][j] = 0.0;
    for (size_t l = 0; l < n; ++l) {
      const double hl = h[l];
      if (hl == 0.0) continue;
      used = l + 1;
      const double* sl = S.data + l * S.stride;
      for (size_t j = 0; j <= l; ++j) hs[c][j] += hl * sl[j];
    }
  }
  // State rows from the last skipped one on, or past the last column of H, are zero in
  // the measurement columns: no rotation takes them, and their columns of S and values
  // of y stay as they are.
  const size_t rows = std::min(skip < n ? n - skip : 0, used);
  for (size_t j = 0; j < rows; ++j) {
    double* row = T + (m + j) * W;
    for (size_t c = 0; c < m; ++c) row[c] = hs[c][j];
    // Zero left of the diagonal (the rotations run over it): a loop of the fixed length.
    for (size_t k = 0; k < n; ++k) row[m + k] = k < j ? 0.0 : S.data[k * S.stride + j];
    row[N] = y.data[j];
  }
  bool touched[n] = {};
  // Column c's reduction, c known at compile time.
  auto reduce = [&](auto column) {
    constexpr size_t c = decltype(column)::value;
    double* p = T + c * W;
    // The state rows' entries in column c do not change while it is reduced, so every
    // rotation is known from the running sum of their squares: the square roots do not
    // wait for one another.
    // The sums first, then their roots and the quotients in loops of their own, which
    // take two values per instruction: the same operations on each value.
    size_t js[n];
    double bs[n], rhos[n], css[n], sns[n];
    size_t count = 0;
    double sum = p[c] * p[c];
    for (size_t j = rows; j-- > 0;) {
      const double b = T[(m + j) * W + c];
      if (b == 0.0) continue;
      sum += b * b;
      js[count] = j;
      bs[count] = b;
      rhos[count++] = sum;
    }
    for (size_t i = 0; i < count; ++i) rhos[i] = std::sqrt(rhos[i]);
    if (count) {
      css[0] = p[c] / rhos[0];
      for (size_t i = 1; i < count; ++i) css[i] = rhos[i - 1] / rhos[i];
      for (size_t i = 0; i < count; ++i) sns[i] = bs[i] / rhos[i];
      p[c] = rhos[count - 1];
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t j = js[i];
      const double cs = css[i], sn = sns[i];
      double* u = T + (m + j) * W;
      u[c] = 0.0;
      // Every column past c, in one loop of the fixed length: left of row j's diagonal
      // both rows are zero still (row c has taken no state row before j, and the state
      // rows are copied with zeros there), and stay zero.
      RotatePair<W - c - 1>::run(p + c + 1, u + c + 1, cs, sn);
      touched[j] = true;
    }
  };
  reduceColumns(reduce, std::make_index_sequence<m>());
  for (size_t j = 0; j < rows; ++j) {
    double* u = T + (m + j) * W;
    if (touched[j] && u[m + j] < 0.0)
      for (size_t k = m + j; k < W; ++k) u[k] = -u[k];
  }
  // The whole row in one loop of the fixed length, unrolled: a run of zeros of varying
  // length becomes a string store, slow to start for the few values written.
#pragma GCC unroll 12
  for (size_t j = 0; j < n; ++j) {
    double* s = S.data + j * S.stride;
#pragma GCC unroll 12
    for (size_t k = 0; k < n; ++k) s[k] = k <= j ? (k < rows ? T[(m + k) * W + m + j] : s[k]) : 0.0;
  }
  for (size_t j = 0; j < rows; ++j) y.data[j] = T[(m + j) * W + N];
  for (size_t c = 0; c < m; ++c) r.data[c] = -T[c * W + N];
}

}  // namespace

// The transposed pre-array T (N x (N + 1), N = m + n): measurement rows R^T, 0,
// -z_i / R_ii; state rows S^T H^T, S^T, y. Its upper-triangular factor with a positive
// diagonal is unique, so it is reached here by plane rotations that keep the structure:
// for measurement column c, the state rows are rotated into row c from the last to the
// first, so row c only fills columns right of the state row taken next and every state
// row stays upper-triangular. With a diagonal R that is about a third of the work of
// Householder reflections, which fill the whole state block. Rows whose diagonal a
// rotation made negative are negated (as the reflections leave them positive). Other
// sizes and any other R go to the filter-common update.
void kfSqrtMeasurementUpdate(Vector& y, Matrix& S, Vector& r, const Vector& z, const Matrix& H, const Matrix& R,
                             double* ws, size_t n, size_t skip) {
  const size_t m = z.size < 3 ? z.size : 3;
  if (n == 12 && m == 3 && offDiagonalZero(R, m))
    rotatedUpdate<3, 12>(y, S, r, z, H, R, ws, skip);
  else if (n == 12 && m == 2 && offDiagonalZero(R, m))
    rotatedUpdate<2, 12>(y, S, r, z, H, R, ws, skip);
  else
    doMeasurementUpdateSquareRootFusa_fw(y, S, r, z, H, R, ws, n, skip);
}

void quatAccMag(Quaternion& q, const Vector& acc, const Vector& mag, double* ws, FilterMechanization mech) {
  Matrix M(3, 3, 3, ws, ZV_DATA_BORROWED);
  Vector x(3, M.rowPtr(0), ZV_DATA_BORROWED), y(3, M.rowPtr(1), ZV_DATA_BORROWED),
      z(3, M.rowPtr(2), ZV_DATA_BORROWED);
  z.setNormalizeVec(acc);
  if (mech == MechanizationEnu) {
    x.setVecCrossVec(mag, z);
    x.setNormalizeSelf();
    y.setVecCrossVec(z, x);
  } else {
    y.setVecCrossVec(z, mag);
    y.setNormalizeSelf();
    x.setVecCrossVec(y, z);
  }
  ZvQuaternion_fromRotationMatrix(&q, &M);
}

}  // namespace fusacore
}  // namespace zorvek
