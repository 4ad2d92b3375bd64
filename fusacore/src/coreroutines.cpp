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

// The filter-common update of the transposed pre-array: measurement rows R^T, 0,
// -z_i / R_ii; state rows S^T H^T, S^T, y; the top N - skip rows reduced by QR.
void kfSqrtMeasurementUpdate(Vector& y, Matrix& S, Vector& r, const Vector& z, const Matrix& H, const Matrix& R,
                             double* ws, size_t n, size_t skip) {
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
