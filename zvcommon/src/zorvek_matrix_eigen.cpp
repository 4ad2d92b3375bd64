// Hessenberg reduction and its QR step, determinants, the symmetric 3 x 3 eigen-
// decomposition, rotation matrices from Euler angles and frames, snapping to axes,
// the rotation exponential with its time integrals, and covariance differences.
#include <algorithm>
#include <cmath>

#include "zorvek_math.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_util.h"
#include "zorvek_vector.h"

namespace zorvek {

using util::at;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Rows i, k over all columns, then columns i, k over all rows (old values on the right).
inline void rotateRowPair(Matrix& m, double c, double s, ZvSize i, ZvSize k) { m.setGivensRotationRows(c, s, i, k); }
inline void rotateColPair(Matrix& m, double c, double s, ZvSize i, ZvSize k) { m.setGivensRotationCols(c, s, i, k); }

}  // namespace

// ---- Hessenberg -----------------------------------------------------------------------------------

void Matrix::setHessenberg(Matrix& q) {
  q.setIdentity();
  const ZvSize n = rows;
  for (ZvSize j = 0; j + 2 < n; ++j)
    for (ZvSize k = n - 1; k >= j + 2; --k) {
      double c, s;
      Givens(c, s, (*this)(k - 1, j), (*this)(k, j));
      rotateRowPair(*this, c, s, k - 1, k);
      rotateColPair(*this, c, s, k - 1, k);
      rotateColPair(q, c, s, k - 1, k);
    }
}

void Matrix::setHessenbergQRstep(Matrix& q) {
  const ZvSize n = rows;
  if (n <= 1) return;
  Vector cs(n - 1), sn(n - 1);
  for (ZvSize i = 0; i + 1 < n; ++i) {
    Givens(cs[i], sn[i], (*this)(i, i), (*this)(i + 1, i));
    rotateRowPair(*this, cs[i], sn[i], i, i + 1);
  }
  for (ZvSize j = 0; j + 1 < n; ++j) {
    rotateColPair(*this, cs[j], sn[j], j, j + 1);
    rotateColPair(q, cs[j], sn[j], j, j + 1);
  }
}

// ---- Determinants -----------------------------------------------------------------------------------

double Matrix::det() const {
  const ZvSize m = rows, n = cols, p = std::min(m, n);
  Matrix r(*this);
  Vector ws(n + p * (m + 1));
  r.setQRdecomposition(ws.data);
  // beta follows V (m·p) in the workspace; a step with beta 0 is no reflection.
  const double* beta = ws.data + m * p;
  double d = 1.0;
  for (ZvSize i = 0; i < p; ++i)
    if (beta[i] != 0.0) d = -d;
  for (ZvSize i = 0; i < m; ++i) d *= r(i, i);
  return d;
}

double Matrix::det2x2() const { return (*this)(0, 0) * (*this)(1, 1) - (*this)(1, 0) * (*this)(0, 1); }

double Matrix::det3x3() const {
  const Matrix& a = *this;
  return (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) * a(0, 0) - (a(2, 2) * a(1, 0) - a(1, 2) * a(2, 0)) * a(0, 1) +
         (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1)) * a(0, 2);
}

// ---- Symmetric 3 x 3 eigen-decomposition ---------------------------------------------------------

namespace {

// The closed-form eigenvalues of a (nearly) double eigenvalue carry an error of about
// the square root of the rounding unit, which can exceed the grouping tolerance; the
// two values then yield the same null vector twice. When the vectors come out that far
// from orthogonal, the vector of the best-separated value is kept and the other two
// are taken from its orthogonal complement, where the 2 x 2 problem is diagonalised
// by one plane rotation; their values are the Rayleigh quotients.
void separateClosePair(const Matrix& a, Vector& values, Matrix& vectors, double* ws) {
  double worst = 0.0;
  for (ZvSize i = 0; i < 3; ++i)
    for (ZvSize j = i + 1; j < 3; ++j) {
      double dot = 0.0;
      for (ZvSize r = 0; r < 3; ++r) dot += vectors(r, i) * vectors(r, j);
      worst = std::max(worst, std::fabs(dot));
    }
  if (!(worst > 1e-10)) return;
  double* v = values.data;
  const ZvSize iso = (v[1] - v[0] > v[2] - v[1]) ? 0 : 2;
  Matrix3x3 m, q;
  for (ZvSize i = 0; i < 3; ++i)
    for (ZvSize j = 0; j < 3; ++j) m(i, j) = a(i, j) - (i == j ? v[iso] : 0.0);
  m.setQRdecomposition(q, ws);
  // B = [q0 q1]^T·A·[q0 q1].
  double b[2][2];
  for (ZvSize i = 0; i < 2; ++i)
    for (ZvSize j = 0; j < 2; ++j) {
      double sum = 0.0;
      for (ZvSize r = 0; r < 3; ++r)
        for (ZvSize c = 0; c < 3; ++c) sum += q(r, i) * a(r, c) * q(c, j);
      b[i][j] = sum;
    }
  const double off = 0.5 * (b[0][1] + b[1][0]);
  const double theta = 0.5 * std::atan2(2.0 * off, b[0][0] - b[1][1]);
  double sn, cs;
  ::sincos(theta, &sn, &cs);
  double l0 = b[0][0] * cs * cs + 2.0 * off * cs * sn + b[1][1] * sn * sn;
  double l1 = b[0][0] * sn * sn - 2.0 * off * cs * sn + b[1][1] * cs * cs;
  double u0[3], u1[3];
  for (ZvSize r = 0; r < 3; ++r) {
    u0[r] = cs * q(r, 0) + sn * q(r, 1);
    u1[r] = -sn * q(r, 0) + cs * q(r, 1);
  }
  if (l1 < l0) {
    std::swap(l0, l1);
    std::swap(u0, u1);
  }
  const ZvSize first = iso == 0 ? 1 : 0;
  v[first] = l0, v[first + 1] = l1;
  for (ZvSize r = 0; r < 3; ++r) {
    vectors(r, iso) = q(r, 2);
    vectors(r, first) = u0[r];
    vectors(r, first + 1) = u1[r];
  }
}

}  // namespace

void Matrix::symmetricEigen3x3(Vector& values, Matrix* vectors) const {
  values.setEig3x3Symmetric(*this);
  if (!vectors) return;
  double* v = values.data;
  if (v[1] < v[0]) std::swap(v[0], v[1]);
  if (v[1] > v[2]) std::swap(v[1], v[2]);
  if (v[0] > v[1]) std::swap(v[0], v[1]);
  constexpr double tol = 1.4901161193847656e-8;
  ZvSize groups[3], count = 0;
  if (std::fabs(v[0] - v[1]) < tol) {
    if (std::fabs(v[1] - v[2]) < tol) {
      groups[count++] = 3;
    } else {
      groups[count++] = 2, groups[count++] = 1;
    }
  } else if (std::fabs(v[1] - v[2]) < tol) {
    groups[count++] = 1, groups[count++] = 2;
  } else {
    groups[count++] = 1, groups[count++] = 1, groups[count++] = 1;
  }
  double ws[19];
  ZvSize d = 0;
  for (ZvSize g = 0; g < count; ++g) {
    const ZvSize size = groups[g];
    Matrix3x3 m, q;
    for (ZvSize i = 0; i < 3; ++i)
      for (ZvSize j = 0; j < 3; ++j) m(i, j) = (*this)(i, j) - (i == j ? v[d] : 0.0);
    m.setQRdecomposition(q, ws);
    for (ZvSize c = 0; c < size; ++c)
      for (ZvSize i = 0; i < 3; ++i) (*vectors)(i, d + c) = q(i, 3 - size + c);
    d += size;
  }
  separateClosePair(*this, values, *vectors, ws);
}

// ---- Rotation matrices ---------------------------------------------------------------------------

void Matrix::setEuler(const ZvVector& e) {
  setRotateZ(e.data[2] * kDegToRad);
  Matrix3x3 ry, rx, p;
  ry.setRotateY(e.data[1] * kDegToRad);
  p.setMatMulMat(*this, ry);
  rx.setRotateX(e.data[0] * kDegToRad);
  setMatMulMat(p, rx);
}

namespace {

enum class FrameOrder { XZ, YZ, ZX, ZY };

// Builds the axes as rows of a scratch matrix, then stores them as columns of out.
void orthonormalFrame(Matrix& out, const ZvVector& first, const ZvVector& second, FrameOrder order) {
  Vector3 x, y, z, t;
  switch (order) {
    case FrameOrder::XZ:
      x.setNormalizeVec(first);
      t.setVecCrossVec(second, x);
      y.setNormalizeVec(t);
      z.setVecCrossVec(x, y);
      break;
    case FrameOrder::YZ:
      y.setNormalizeVec(first);
      t.setVecCrossVec(y, second);
      x.setNormalizeVec(t);
      z.setVecCrossVec(x, y);
      break;
    case FrameOrder::ZX:
      z.setNormalizeVec(first);
      t.setVecCrossVec(z, second);
      y.setNormalizeVec(t);
      x.setVecCrossVec(y, z);
      break;
    case FrameOrder::ZY:
      z.setNormalizeVec(first);
      t.setVecCrossVec(second, z);
      x.setNormalizeVec(t);
      y.setVecCrossVec(z, x);
      break;
  }
  Matrix3x3 rowsOfAxes;
  rowsOfAxes.setRow(x, 0);
  rowsOfAxes.setRow(y, 1);
  rowsOfAxes.setRow(z, 2);
  out.setTransposeOf(rowsOfAxes);
}

}  // namespace

void Matrix::setOrthonormalXZ(const ZvVector& x, const ZvVector& z) { orthonormalFrame(*this, x, z, FrameOrder::XZ); }
void Matrix::setOrthonormalYZ(const ZvVector& y, const ZvVector& z) { orthonormalFrame(*this, y, z, FrameOrder::YZ); }
void Matrix::setOrthonormalZX(const ZvVector& z, const ZvVector& x) { orthonormalFrame(*this, z, x, FrameOrder::ZX); }
void Matrix::setOrthonormalZY(const ZvVector& z, const ZvVector& y) { orthonormalFrame(*this, z, y, FrameOrder::ZY); }

void Matrix::setSnapToPrincipalAxes() {
  const ZvSize n = rows;
  Matrix w(*this);
  Vector rowMark(n), colMark(n);
  ZvVector_setZero(&rowMark);
  ZvVector_setZero(&colMark);
  for (ZvSize it = 0; it < n; ++it) {
    ZvSize r = 0, c = 0;
    double best = std::fabs(w(0, 0));
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < cols; ++j)
        if (std::fabs(w(i, j)) > best) best = std::fabs(w(i, j)), r = i, c = j;
    if (best == 0.0) break;
    const double sign = std::signbit((*this)(r, c)) ? -1.0 : 1.0;
    w.setRow(0.0, r);
    w.setCol(0.0, c);
    setRow(0.0, r);
    setCol(0.0, c);
    (*this)(r, c) = sign;
    rowMark[r] = colMark[c] = 1.0;
  }
  for (ZvSize i = 0; i < n; ++i) {
    if (rowMark[i] != 0.0) continue;
    for (ZvSize j = 0; j < cols; ++j)
      if (colMark[j] == 0.0) {
        (*this)(i, j) = 1.0;
        colMark[j] = 1.0;
        break;
      }
  }
}

// ---- Rotation exponential ------------------------------------------------------------------------

void Matrix::setExpMatrixInt(double w, const ZvVector& v, double t, Matrix* j1, Matrix* j2, Matrix* j3) {
  const double theta = w * t;
  double s, c;
  ::sincos(theta, &s, &c);
  Matrix3x3 k, k2, ik2;
  k.setMcrossVec(v);
  k2.setMatMulMat(k, k);
  ik2.setMatAddIdentity(k2, 1.0);
  setMatAddScaMulMat(ik2, -s, k);
  setSelfAddScaMulMat(-c, k2);
  // Factors of K and K^2 in the integrals. Below |w·t| = 0.05 they are taken through
  // the series helpers, which stay finite at w = 0 (the closed forms divide by w).
  double f1, g1, f3, g3;
  if (std::fabs(theta) < 0.05) {
    f1 = w * t * t * cosinc(theta);     // (1 - cos θ) / w
    g1 = -t * sinc(theta);              // -sin θ / w
    f3 = -w * t * t * t * disinc(theta);  // (sin θ - θ) / w²
    g3 = -t * t * cosinc(theta);        // -(1 - cos θ) / w²
  } else {
    const double iw = 1.0 / w;
    f1 = (1.0 - c) * iw;
    g1 = iw * -s;
    f3 = (s - theta) * iw * iw;
    g3 = iw * (-(1.0 - c) * iw);
  }
  if (j1 && j1->rows) {
    j1->setScaMulMatAddScaMulMat(f1, k, t, ik2);
    j1->setSelfAddScaMulMat(g1, k2);
  }
  if (j2 && j2->rows) {
    j2->setScaMulMatAddScaMulMat(-f1, k, t, ik2);
    j2->setSelfAddScaMulMat(g1, k2);
  }
  if (j3 && j3->rows) {
    j3->setScaMulMatAddScaMulMat(0.5 * t * t, ik2, f3, k);
    j3->setSelfAddScaMulMat(g3, k2);
  }
}

void Matrix::setSqrtCovarianceDiff(const ZvMatrix& a, const ZvMatrix& b) {
  Matrix p(a.rows, a.rows), q(b.rows, b.rows);
  p.setMatMulTransMat(a, a);
  q.setMatMulTransMat(b, b);
  for (ZvSize i = 0; i < rows; ++i)
    for (ZvSize j = 0; j < cols; ++j) {
      const double x = p(i, j), y = q(i, j);
      (*this)(i, j) = std::fabs(x - y) / std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
    }
}

// ---- Matrix3x3 Euler angles and snapping ---------------------------------------------------------
// The arcsine arguments are clamped: rounding may put a rotation matrix element just
// beyond ±1.

namespace {

inline double unitScale(AngleType unit) { return unit == 1 ? kRadToDeg : 1.0; }

}  // namespace

void Matrix3x3::toEulerYxz(double& a, double& b, double& c, AngleType unit) const {
  const double* m = data;
  const double f = unitScale(unit);
  a = std::atan2(m[2], m[8]) * f;
  b = asinClamped(-m[5]) * f;
  c = std::atan2(m[3], m[4]) * f;
}

void Matrix3x3::toEulerXzyYup(double& a, double& b, double& c, AngleType unit) const {
  const double* m = data;
  const double f = unitScale(unit);
  a = std::atan2(m[7], m[4]) * f;
  b = asinClamped(-m[1]) * f;
  c = std::atan2(m[2], m[0]) * f;
}

void Matrix3x3::toEulerZxyYup(double& a, double& b, double& c, AngleType unit) const {
  const double* m = data;
  const double f = unitScale(unit);
  a = std::atan2(-m[1], m[4]) * f;
  b = asinClamped(m[7]) * f;
  c = std::atan2(-m[6], m[8]) * f;
}

void Matrix3x3::setPurified(double tolerance) {
  double snapped[9];
  for (int i = 0; i < 9; ++i) {
    const double x = data[i];
    if (tolerance > std::fabs(x))
      snapped[i] = 0.0;
    else if (tolerance > std::fabs(x - 1.0))
      snapped[i] = 1.0;
    else if (tolerance > std::fabs(x + 1.0))
      snapped[i] = -1.0;
    else
      return;
  }
  std::copy(snapped, snapped + 9, data);
}

}  // namespace zorvek
