/*
 * Small matrix helpers for a square-root Kalman filter, which carries a factor S of the covariance
 * S * S^T instead of the covariance. They work on caller-owned results and keep their intermediate
 * values in local buffers.
 */
#include "fusa3hmcommon.h"

#include <cmath>
#include <cstring>

#include "fusacommon.h"
#include "zorvek_matrix_util.h"

namespace zorvek {
namespace fusa3hm {

namespace {

inline double& at(ZvMatrix& m, ZvSize r, ZvSize c) { return m.data[r * m.stride + c]; }
inline double at(const ZvMatrix& m, ZvSize r, ZvSize c) { return m.data[r * m.stride + c]; }

}  // namespace

// The share kept after dt: dt equal to tau leaves about 0.368.
double exponentialDecayCoefficient(double tau, double dt) { return std::exp(-dt / tau); }

void calculateSX(Vector& sx, const Vector& x, const Matrix& S) {
  const ZvSize n = S.rows;
  // Holds the n x n inverse followed by the n results. sx is written only at the end, so it may
  // share storage with x.
  util::LocalBuffer<32 * 32 + 32> buffer(n * n + n);
  Matrix inverse(n, n, n, buffer.get(), ZV_DATA_BORROWED);
  inverse.setInverseOf(S);
  double* result = buffer.get() + n * n;
  for (ZvSize i = 0; i < n; ++i) {
    double s = 0.0;
    for (ZvSize k = 0; k < n; ++k) s += at(inverse, i, k) * x.data[k];
    result[i] = s;
  }
  std::memcpy(sx.data, result, n * sizeof(double));
}

void triuQrMat(Matrix& L, const Matrix& S) {
  const ZvSize r = S.rows, c = S.cols, p = r < c ? r : c;
  // Sᵀ (c x r), then the QR workspace.
  util::LocalBuffer<1024> buffer(c * r + r + p * (c + 1));
  Matrix t(c, r, r, buffer.get(), ZV_DATA_BORROWED);
  for (ZvSize i = 0; i < r; ++i)
    for (ZvSize j = 0; j < c; ++j) at(t, j, i) = at(S, i, j);
  t.setQRdecomposition(buffer.get() + c * r);
  // With S^T = Q * R, the lower triangle R^T gives the same product L * L^T as S * S^T.
  for (ZvSize i = 0; i < r; ++i)
    for (ZvSize j = 0; j < c; ++j) at(L, i, j) = j <= i ? at(t, j, i) : 0.0;
}

void kfSqrtMeasurementUpdate(Vector& sx, Matrix& S, Vector& e, const Vector& y, const Matrix& H,
                             const Matrix& sR, double* work, uint64_t n) {
  (void)n;  // the size of S
  doMeasurementUpdateSquareRootWork(sx, S, e, y, H, sR, work);
}

}  // namespace fusa3hm
}  // namespace zorvek
