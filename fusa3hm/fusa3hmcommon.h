// Numerical conventions of the 3hm filter: decay coefficients and the square-root
// (QR) form of the Kalman filter. A covariance is a lower-triangular factor S
// (P = S·Sᵀ) and a state x is kept whitened, sx = S⁻¹·x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusa3hm {

// exp(-dt / tau): the per-step factor of a time constant.
double exponentialDecayCoefficient(double tau, double dt);

// sx = S⁻¹·x (ZvException 256 "matrix is singular" for a singular S).
void calculateSX(Vector& sx, const Vector& x, const Matrix& S);

// L = (upper-triangular factor of the QR decomposition of Sᵀ)ᵀ: lower-triangular with
// L·Lᵀ = S·Sᵀ. L has the shape of S and may be S itself.
void triuQrMat(Matrix& L, const Matrix& S);

// Doubles of workspace kfSqrtMeasurementUpdate needs for m measurements of n states.
constexpr size_t kfSqrtMeasurementWorkSize(size_t m, size_t n) { return 3 * (m + n + 1) * (m + n); }

// Measurement update of m = y.size measurements y = H·x + noise (noise covariance
// sR·sRᵀ) on sx (n) and S (n x n, lower-triangular), both updated in place; e (m)
// receives the innovation y - H·x whitened by the lower-triangular factor of
// H·P·Hᵀ + sR·sRᵀ. work holds kfSqrtMeasurementWorkSize(m, n) doubles; nothing is
// allocated. A singular sR throws ZvException 256 "matrix is singular".
void kfSqrtMeasurementUpdate(Vector& sx, Matrix& S, Vector& e, const Vector& y, const Matrix& H,
                             const Matrix& sR, double* work, uint64_t n);

}  // namespace fusa3hm
}  // namespace zorvek
