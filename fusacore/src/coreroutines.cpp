#include "coreroutines.h"

#include <cmath>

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

void kfSqrtMeasurementUpdate(Vector& y, Matrix& S, Vector& r, const Vector& z, const Matrix& H, const Matrix& R,
                             double* ws, size_t n, size_t skip) {
  const size_t m = z.size, N = n + m, C = N + 1;
  Matrix A(N, C, C, ws, ZV_DATA_BORROWED);
  // Measurement rows: R^T, zeros, -z_i / R_ii.
  for (size_t i = 0; i < m; ++i) {
    double* row = A.rowPtr(i);
    for (size_t j = 0; j < m; ++j) row[j] = R(j, i);
    for (size_t j = m; j < N; ++j) row[j] = 0.0;
    row[N] = -(z.data[i] / R(i, i));
  }
  // State rows: S^T H^T, S^T, y (S lower-triangular: S^T(i, j) = S(j, i), zero for j < i).
  for (size_t i = 0; i < n; ++i) {
    double* row = A.rowPtr(m + i);
    for (size_t k = 0; k < m; ++k) {
      const double* h = H.rowPtr(k);
      double sum = 0.0;
      for (size_t j = i; j < n; ++j) sum += S(j, i) * h[j];
      row[k] = sum;
    }
    for (size_t j = 0; j < i; ++j) row[m + j] = 0.0;
    for (size_t j = i; j < n; ++j) row[m + j] = S(j, i);
    row[N] = y.data[i];
  }
  // The last skip rows are triangular already and the reflections of the columns
  // before them leave them alone: only the top rows are reduced.
  double* qrWork = ws + N * C + n * m;
  Matrix top(N - skip, C, A, 0, 0);
  top.setQRdecomposition(qrWork);
  S.setTransposeOfTriU(Matrix(n, n, A, m, m));
  for (size_t i = 0; i < n; ++i) y.data[i] = A(m + i, N);
  for (size_t i = 0; i < m; ++i) r.data[i] = -A(i, N);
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
