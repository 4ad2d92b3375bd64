// Numerical routines of the core filter. Each takes a caller workspace large enough
// for its temporaries (the ...WorkspaceSize functions) and allocates nothing else.
#pragma once

#include <cstddef>

#include "fusacommon.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

// Navigation axes of quatAccMag: north-west-up, or east-north-up.
enum FilterMechanization { MechanizationNwu = 0, MechanizationEnu = 1 };

inline size_t backSlashWorkspaceSize(size_t n) { return n * n; }
inline size_t triuQrWorkspaceSize(size_t rows, size_t cols) {
  const size_t p = rows < cols ? rows : cols;
  return rows * cols + rows + p * (cols + 1);
}
inline size_t kfSqrtWorkspaceSize(size_t n, size_t m) { return fusaFwWorkspaceSize(n); }
enum { kQuatAccMagWorkspaceSize = 9 };

// x = A^-1 b through the full inverse of the square A.
void backSlashOperator(Vector& x, const Vector& b, const Matrix& A, double* ws);
// L (rows x rows, lower-triangular) with L L^T = A A^T, from the Householder QR of A^T.
void triuQrMat(Matrix& L, const Matrix& A, double* ws);
// Square-root measurement update of the normalised state y = S^-1 x with the n x n
// lower-triangular factor S (P = S S^T): measurement z (2 or 3 values), its matrix H
// (m x n) and the diagonal noise factor R (m x m). r is the whitened innovation. The
// last skip states are untouched by H, so those rows of the pre-array are left as they
// are.
void kfSqrtMeasurementUpdate(Vector& y, Matrix& S, Vector& r, const Vector& z, const Matrix& H, const Matrix& R,
                             double* ws, size_t n, size_t skip);
// The orientation whose navigation axes, in sensor axes, follow from the directions of
// gravity (acc, up) and of the magnetic field.
void quatAccMag(Quaternion& q, const Vector& acc, const Vector& mag, double* ws, FilterMechanization mech);

}  // namespace fusacore
}  // namespace zorvek
