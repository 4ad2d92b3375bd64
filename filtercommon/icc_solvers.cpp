// Solvers of the in-run compass calibration.
#include "icc_solvers.h"

#include <cmath>
#include <limits>

#include "zvtypes/zvexception.h"
#include "zvtypes/zvrotation.h"

using zorvek::Matrix;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

bool allFinite(const double* p, ZvSize n) {
  for (ZvSize i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

}  // namespace

// The solution vector is a view of the helper's own nine doubles; a solve only changes the view's
// size, so a 4-parameter solve uses the first four.
Helper::Helper() : m_solution(9, m_solutionStorage.data, ZV_DATA_BORROWED) {
  m_system.setIdentity(0.0);
  for (int i = 0; i < 9; ++i) m_solutionStorage[i] = 0.0;
}

// The returned reference is the helper's one solution vector, so a caller must finish with it
// before the next solve overwrites it.
Vector& Helper::solveCopy(const Matrix& H, const Vector& g, ZvSize n, Vector& work) {
  Matrix a(n, n, m_system.stride, m_system.data, ZV_DATA_BORROWED);
  a.setSub_mat(H, 0, 0, n, n, 0, 0);
  m_solution.size = n;
  try {
    m_solution.setSolveQR(Vector(n, g.data, ZV_DATA_BORROWED), a, work.data);
  } catch (const ZvException&) {
    // The factorisation refuses a non-finite system: no parameters, as for a singular one.
    for (ZvSize i = 0; i < n; ++i) m_solution[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return m_solution;
}

void Helper::solve4DOF(Vector3& offset, const Matrix& H, const Vector& g, Vector& work) {
  const Vector& p = solveCopy(H, g, 4, work);
  // A sphere about (1, 0, 0) of radius 2 satisfies |m|² - 2x = 3, so p is (1/3, -1/3, 0, 0) and
  // the offset comes out as x = 1. A degenerate p[0] gives a non-finite offset, which the caller
  // has to test for.
  for (int i = 0; i < 3; ++i) offset[i] = -p[i + 1] / p[0];
}

bool Helper::solve6DOF(Vector3& offset, Vector3& gains, const Matrix& H, const Vector& g, Vector& work) {
  const Vector& p = solveCopy(H, g, 6, work);
  double k = 0.0;
  for (int i = 0; i < 3; ++i) {
    offset[i] = -p[i + 3] / p[i];
    k += p[i + 3] * p[i + 3] / p[i];
  }
  double s[3];
  bool ellipsoid = true;
  for (int i = 0; i < 3; ++i) {
    // Completing the squares gives the squared semi-axis: with p[i] = 1/3 on all axes and k = 1/3
    // it is 4, a radius of 2.
    s[i] = (1.0 + k) / p[i];
    // A NaN fails this test as well.
    if (!(s[i] > 0.0) || !std::isfinite(s[i])) ellipsoid = false;
  }
  if (ellipsoid && allFinite(offset.data, 3)) {
    double mean = 0.0;
    for (int i = 0; i < 3; ++i) mean += (gains[i] = std::sqrt(s[i])) / 3.0;
    // Only the ratios of the semi-axes are kept: 2, 3 and 4 become 0.667, 1 and 1.333.
    for (int i = 0; i < 3; ++i) gains[i] /= mean;
    return true;
  }
  for (int i = 0; i < 3; ++i) gains[i] = 1.0, offset[i] = 0.0;
  return false;
}

bool Helper::solve9DOF(Vector3& offset, Matrix3x3& matrix, const Matrix& H, const Vector& g, Vector& work) {
  const Vector& p = solveCopy(H, g, 9, work);
  matrix.setIdentity();
  for (int i = 0; i < 3; ++i) offset[i] = 0.0;
  if (!allFinite(p.data, 9)) return false;
  // Q and u of the quadric; Q is factorised in the work vector's storage.
  double* w = work.data;
  // Work layout: Q in 0-8, the copy to factorise and later M in 9-17, b in 18-20. From 21 on lies
  // scratch of the solve, then Lt and W, so their order matters.
  Matrix Q(3, 3, 3, w, ZV_DATA_BORROWED);
  Q(0, 0) = p[0], Q(1, 1) = p[1], Q(2, 2) = p[2];
  Q(0, 1) = Q(1, 0) = p[3];
  Q(0, 2) = Q(2, 0) = p[4];
  Q(1, 2) = Q(2, 1) = p[5];
  const Vector u(3, p.data + 6, ZV_DATA_BORROWED);
  Matrix Qr(3, 3, 3, w + 9, ZV_DATA_BORROWED);
  Qr.setSub_mat(Q, 0, 0, 3, 3, 0, 0);
  Vector b(3, w + 18, ZV_DATA_BORROWED);
  try {
    b.setSolveQR(u, Qr, w + 21);
  } catch (const ZvException&) {
    return false;
  }
  b.setNegVec(b);
  // Corner of the quadric moved to its centre: bᵀQb + 2uᵀb - 1 = -(1 + uᵀQ⁻¹u).
  double corner = -1.0;
  for (int i = 0; i < 3; ++i) {
    corner += 2.0 * u[i] * b[i];
    for (int j = 0; j < 3; ++j) corner += b[i] * Q(i, j) * b[j];
  }
  Matrix M(3, 3, 3, w + 9, ZV_DATA_BORROWED);
  M.setScaMulMat(-1.0 / corner, Q);
  // With M scaled so that (m - b)ᵀM(m - b) = 1, a failed Cholesky factorisation means M is not
  // positive definite and the quadric no ellipsoid.
  bool ok = allFinite(b.data, 3) && allFinite(M.data, 9) && M.setCholesky(false);
  if (ok) {
    Matrix Lt(3, 3, 3, w + 21, ZV_DATA_BORROWED);
    Lt.setTransposeOf(M);
    Matrix W(3, 3, 3, w + 30, ZV_DATA_BORROWED);
    // M = L·Lᵀ makes Lᵀ·(m - b) a unit vector, so the inverse of Lᵀ is the wanted matrix up to
    // scale.
    W.setInverseOf3x3(Lt);
    const double mean = (W(0, 0) + W(1, 1) + W(2, 2)) / 3.0;
    matrix.setScaMulMat(1.0 / mean, W);
    ok = std::isfinite(mean) && mean != 0.0 && matrix.isValid(0.0);
    if (ok) {
      offset = b;
      return true;
    }
    matrix.setIdentity();
  }
  return false;
}

void Helper::solveRot(Matrix3x3& rotation, const Matrix& H, const Vector& g, Vector& work) {
  const Vector& x = solveCopy(H, g, 3, work);
  helicalToRMat(Vector3(-x[0], -x[1], -x[2]), rotation);
}

void Helper::helicalToRMat(const Vector3& r, Matrix3x3& rotation) {
  Quaternion q;
  q.setHelical(r);
  ZvMatrix_fromQuaternion(&rotation, &q);
}

void Helper::rMatToHelical(const Matrix3x3& rotation, Vector3& r) {
  Quaternion q;
  ZvQuaternion_fromRotationMatrix(&q, &rotation);
  // q and -q are the same rotation but give rotation vectors of different length, so the sign is
  // settled before the conversion.
  q.setPositiveDefinite();
  q.toHelical(r);
}

void Helper::updateVarianceCalculation(double& mean, double& sumSq, double x, unsigned long k) {
  const double d = x - mean;
  // For the values 1 and 3 the mean goes 1, 2 and sumSq 0, 2. With k = 0 the mean becomes x,
  // whatever it held before.
  mean += d / double(k + 1);
  sumSq += d * (x - mean);
}

double Helper::stdDev(double, double sumSq, unsigned long n) const {
  return n < 2 ? 0.0 : std::sqrt(sumSq / double(n - 1));
}

void Helper::sdiWindow(Quaternion& q, Vector3& v, const Matrix& dq, const Matrix& dv) {
  q.setIdentity();
  for (int i = 0; i < 3; ++i) v[i] = 0.0;
  for (ZvSize i = 0; i < dv.rows; ++i) {
    const double* d = dv.rowPtr(i);
    Quaternion t;
    // The increment is turned with the product of the earlier rows only; q takes this row's
    // rotation afterwards.
    t.setQuatMulQuat(q, Quaternion(0.0, d[0], d[1], d[2]));
    t.setQuatMulInvQuat(t, q);
    v[0] += t.x, v[1] += t.y, v[2] += t.z;
    const double* r = dq.rowPtr(i);
    q.setQuatMulQuat(q, Quaternion(r[0], r[1], r[2], r[3]));
  }
}
