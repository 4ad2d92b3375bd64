/*
 * Computes residuals and Jacobians for four cost functions, each tied to three variables of an
 * optimisation problem. A getResidualT call reads the current variable values, writes the residual
 * into r and fills j with one block of columns per variable, in the order the constructor hands
 * them to the base class. The columns stand for increments of the variables, not for their stored
 * elements, so a unit sphere direction takes two columns and a quaternion three. The samples are
 * stored at construction, which lets the ellipse model prepare its Kronecker rows once and reuse
 * them at every evaluation. Both r and j must arrive with their final size, since they are written
 * by index.
 */
#include "emberorv_measurements.h"

#include <cmath>

#include "orvscratch.h"
#include "zorvek_errors.h"

namespace EmberORV {

namespace {

#define ORV_MSG_SIZES "Variable sizes do not match the samples"

// The signature is passed in as text so that the error names the public method whose arguments
// disagree, not this helper.
void checkSizes(bool ok, const char* signature) {
  if (!ok) zorvek::throwError(signature, ORV_MSG_SIZES);
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A column vector as a matrix header over the vector's elements.
zorvek::Matrix columnOf(const zorvek::Vector& v) {
  // Nothing is copied, so v must outlive the returned header.
  return zorvek::Matrix(v.size, 1, 1, v.data, ZV_DATA_BORROWED);
}

}  // namespace

// The second vector runs fastest: a = (1, 2) and b = (3, 4) give (3, 4, 6, 8). out must be a
// different vector from a and b, because it is written while they are still being read.
void kronVec(const zorvek::Vector& a, const zorvek::Vector& b, zorvek::Vector& out) {
  const size_t n = a.size * b.size;
  if (out.size != n) out = zorvek::Vector(n);
  for (size_t i = 0; i < a.size; ++i)
    for (size_t j = 0; j < b.size; ++j) out[i * b.size + j] = a[i] * b[j];
}

// b needs at least as many rows as a, since the row count is taken from a alone.
void kronVec(const zorvek::Matrix& a, const zorvek::Matrix& b, zorvek::Matrix& out) {
  const size_t t = b.cols, cols = a.cols * t;
  if (out.rows != a.rows || out.cols != cols) out = zorvek::Matrix(a.rows, cols);
  for (size_t i = 0; i < a.rows; ++i) {
    double* o = out.rowPtr(i);
    const double* ai = a.rowPtr(i);
    const double* bi = b.rowPtr(i);
    for (size_t j = 0; j < a.cols; ++j)
      for (size_t k = 0; k < t; ++k) o[j * t + k] = ai[j] * bi[k];
  }
}

// ---- EllipseMeasurement ----------------------------------------------------------------

#define ORV_SIG_ELLIPSE_RESIDUAL                                                                  \
  "void EmberORV::EllipseMeasurement::getResidualT(const embercore::MatrixVariable&, const "      \
  "embercore::GenericVectorVariable&, const embercore::ScalarVariable&, zorvek::Vector&, zorvek::" \
  "Matrix&)"

EllipseMeasurement::EllipseMeasurement(const zorvek::Matrix& y, embercore::MatrixVariable* m,
                                       embercore::GenericVectorVariable* b, embercore::ScalarVariable* c)
    : RadialCostFunction3(m, b, c), m_y(y) {
  // With row i equal to y_i ⊗ y_i, the quadratic term y_i^T·M·y_i becomes a plain dot product with
  // the elements of M. For two columns the row is (y0·y0, y0·y1, y1·y0, y1·y1).
  kronVec(m_y, m_y, m_k);
}

EllipseMeasurement::~EllipseMeasurement() = default;

std::string EllipseMeasurement::typeName() const {
  static const std::string name("EllipseMeasurement");
  return name;
}

namespace {

// A small matrix by columns, non-zeros only: column j holds row[k], value[k] for k in
// [start[j], start[j + 1]). Dense (not filled) when it has more than Max non-zeros or
// more than Max columns.
template <size_t Max>
struct SparseColumns {
  // When dense is set the constructor leaves early and start is incomplete, so callers must test
  // dense before they use any other method.
  explicit SparseColumns(const zorvek::Matrix& a) : cols(a.cols) {
    if (a.cols > Max) {
      dense = true;
      return;
    }
    size_t count = 0;
    for (size_t j = 0; j < a.cols; ++j) {
      start[j] = count;
      for (size_t i = 0; i < a.rows; ++i) {
        if (a(i, j) == 0.0) continue;
        // Tested before the write, so exactly Max non-zeros still fit and the next one switches to
        // dense.
        if (count == Max) {
          dense = true;
          return;
        }
        row[count] = i, value[count++] = a(i, j);
      }
    }
    // The closing entry gives the last column an end, since column j is read up to start[j + 1].
    start[a.cols] = count;
  }
  // out[j] = Σ_i x[i]·a(i, j).
  void leftMultiply(const double* x, double* out) const {
    // A column without non-zeros has an empty range and yields 0.
    for (size_t j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (size_t k = start[j]; k < start[j + 1]; ++k) sum += x[row[k]] * value[k];
      out[j] = sum;
    }
  }
  // At most two non-zeros in every column: out[j] = x[i0]·v0 + x[i1]·v1 (v1 may be 0).
  bool pairs() const {
    for (size_t j = 0; j < cols; ++j)
      if (start[j + 1] - start[j] > 2) return false;
    return true;
  }
  // Call this after pairs() has returned true, as a third non-zero in a column would be dropped.
  // Unused slots get row 0 with weight 0, so the caller can read x[0]·0 without a branch. The four
  // arrays need room for cols entries.
  void makePairs(size_t* i0, double* v0, size_t* i1, double* v1) const {
    for (size_t j = 0; j < cols; ++j) {
      const size_t a = start[j], n = start[j + 1] - a;
      i0[j] = n > 0 ? row[a] : 0, v0[j] = n > 0 ? value[a] : 0.0;
      i1[j] = n > 1 ? row[a + 1] : 0, v1[j] = n > 1 ? value[a + 1] : 0.0;
    }
  }
  size_t cols;
  bool dense = false;
  // One entry more than Max, because cols may equal Max and the closing entry comes on top.
  size_t start[Max + 1], row[Max];
  double value[Max];
};

// The ellipse rows for n = N (N² Kronecker elements), the increment maps of M and b in
// pair form.
template <size_t N>
void ellipseRows(const zorvek::Matrix& k, const zorvek::Matrix& y, const double* vm, const double* bv,
                 double cv, const SparseColumns<64>& sm, const SparseColumns<16>& sb, double dc,
                 zorvek::Vector& r, zorvek::Matrix& j) {
  const size_t km = sm.cols, kb = sb.cols;
  // The array lengths repeat the limits of SparseColumns<64> and SparseColumns<16>; a matrix with
  // more columns is dense and does not get here. Change both together.
  size_t mi0[64], mi1[64], bi0[16], bi1[16];
  double mv0[64], mv1[64], bv0[16], bv1[16];
  sm.makePairs(mi0, mv0, mi1, mv1);
  sb.makePairs(bi0, bv0, bi1, bv1);
  // Local copies of fixed length cannot overlap the r and j written in the loop below, so their
  // values need not be read again for each sample.
  double m[N * N], b[N];
  for (size_t e = 0; e < N * N; ++e) m[e] = vm[e];
  for (size_t e = 0; e < N; ++e) b[e] = bv[e];
  for (size_t i = 0; i < y.rows; ++i) {
    const double* ki = k.rowPtr(i);
    const double* yi = y.rowPtr(i);
    double sum = cv;
    for (size_t e = 0; e < N * N; ++e) sum += ki[e] * m[e];
    for (size_t e = 0; e < N; ++e) sum += yi[e] * b[e];
    r[i] = sum;
    double* ji = j.rowPtr(i);
    // Both terms are always taken, with weight 0 for an absent one. A column that moves a
    // symmetric pair of elements of M uses both.
    for (size_t c = 0; c < km; ++c) ji[c] = ki[mi0[c]] * mv0[c] + ki[mi1[c]] * mv1[c];
    for (size_t c = 0; c < kb; ++c) ji[km + c] = yi[bi0[c]] * bv0[c] + yi[bi1[c]] * bv1[c];
    ji[km + kb] = dc;
  }
}

}  // namespace

void EllipseMeasurement::getResidualT(const embercore::MatrixVariable& m,
                                      const embercore::GenericVectorVariable& b,
                                      const embercore::ScalarVariable& c, zorvek::Vector& r,
                                      zorvek::Matrix& j) {
  const size_t rows = m_y.rows, n = m_y.cols;
  // No samples: nothing to size against (an empty matrix has no columns either).
  if (rows == 0) return;
  const zorvek::Vector& bv = b.value();
  // m_k has n·n columns, so this asks for an n x n matrix M and a vector b of length n.
  checkSizes(bv.size == n && m.sizeOfVectorValue() == m_k.cols, ORV_SIG_ELLIPSE_RESIDUAL);
  const size_t km = m.sizeOfIncrement(), kb = b.sizeOfIncrement(), nk = m_k.cols;

  // vec(M) row by row, as the variable's vector value, without a copy on the heap.
  ScratchMatrix<64> vmRow(1, nk);
  const zorvek::Matrix& mv = m.value();
  for (size_t k = 0; k < nk; ++k) vmRow.flatRow(k) = mv.flatRow(k);
  const zorvek::Vector vm(vmRow.cols, vmRow.data, ZV_DATA_BORROWED);
  ScratchMatrix<64> am(nk, km);
  // The second argument scales the Jacobian; 1.0 fits here because M, b and c all enter the
  // residual with a plus sign.
  m.fillApplyIncrementJacobian(am, 1.0);
  ScratchMatrix<16> ab(n, kb);
  b.fillApplyIncrementJacobian(ab, 1.0);
  ScratchMatrix<1> ac(1, 1);
  c.fillApplyIncrementJacobian(ac, 1.0);
  const double cv = c.value(), dc = ac(0, 0);

  // r = K·vec(M) + Y·b + c and J = [K·A_M, Y·A_b, A_c] row by row, in one pass over the
  // samples; the increment maps are mostly zeros, so only their non-zeros are taken.
  const SparseColumns<64> sm(am);
  const SparseColumns<16> sb(ab);
  // Too many non-zeros or columns for the fixed arrays: use full matrix products instead. The
  // result has the same layout as the sparse paths.
  if (sm.dense || sb.dense) {
    r.setMatMulVec(m_k, vm);
    r.setSelfAddScaMulMatMulVec(1.0, m_y, bv);
    for (size_t i = 0; i < rows; ++i) r[i] += cv;
    // jm and jb are windows into j at column offsets 0 and km, so the products land directly in
    // their blocks.
    zorvek::Matrix jm(rows, km, j, 0, 0);
    jm.setMatMulMat(m_k, am);
    zorvek::Matrix jb(rows, kb, j, 0, km);
    jb.setMatMulMat(m_y, ab);
    for (size_t i = 0; i < rows; ++i) j(i, km + kb) = dc;
    return;
  }
  // The quick path needs two conditions: at most two non-zeros per column in both maps, and a
  // dimension of 2 or 3 known at compile time. Otherwise the general loop below does the same sums
  // with variable bounds.
  if (sm.pairs() && sb.pairs()) {
    if (n == 3) return ellipseRows<3>(m_k, m_y, vm.data, bv.data, cv, sm, sb, dc, r, j);
    if (n == 2) return ellipseRows<2>(m_k, m_y, vm.data, bv.data, cv, sm, sb, dc, r, j);
  }
  for (size_t i = 0; i < rows; ++i) {
    const double* ki = m_k.rowPtr(i);
    const double* yi = m_y.rowPtr(i);
    double sum = cv;
    for (size_t k = 0; k < nk; ++k) sum += ki[k] * vm[k];
    for (size_t k = 0; k < n; ++k) sum += yi[k] * bv[k];
    r[i] = sum;
    double* ji = j.rowPtr(i);
    // Multiplying the sample row by the increment map from the left gives the block of M, and the
    // same with y_i gives the block of b, which starts at column km.
    sm.leftMultiply(ki, ji);
    sb.leftMultiply(yi, ji + km);
    ji[km + kb] = dc;
  }
}

// ---- DipAngleMeasurement ---------------------------------------------------------------

DipAngleMeasurement::DipAngleMeasurement(const zorvek::Vector& y, embercore::UnitSphereVariable* m,
                                         embercore::ScalarVariable* s, embercore::QuaternionVariable* q)
    : RadialCostFunction3(m, s, q), m_y(y) {}

DipAngleMeasurement::~DipAngleMeasurement() = default;

std::string DipAngleMeasurement::typeName() const {
  static const std::string name("DipAngleMeasurement");
  return name;
}

void DipAngleMeasurement::getResidualT(const embercore::UnitSphereVariable& m,
                                       const embercore::ScalarVariable& s,
                                       const embercore::QuaternionVariable& q, zorvek::Vector& r,
                                       zorvek::Matrix& j) {
  zorvek::Matrix3x3 rot;
  rot.setQuat(q.value());
  const double* mv = m.value().data;
  const double* y = m_y.data;
  // u is R·m, and rty is R^T·y, built from the columns of rot. Since (R·m)·y = m·(R^T·y), rty is
  // the gradient of the residual with respect to m.
  double u[3], rty[3];
  for (size_t i = 0; i < 3; ++i) {
    u[i] = dot3(rot.rowPtr(i), mv);
    rty[i] = rot(0, i) * y[0] + rot(1, i) * y[1] + rot(2, i) * y[2];
  }
  r[0] = dot3(u, y) - s.value();

  double* j0 = j.rowPtr(0);
  // Six columns in total: two for m, one for s and three for q.
  for (size_t c = 0; c < 6; ++c) j0[c] = 0.0;
  zorvek::MatrixF<3, 2> am;
  m.fillApplyIncrementJacobian(am, 1.0);
  // Chain rule: the gradient with respect to the three elements of m times the 3 x 2 map from the
  // sphere's increments to those elements.
  for (size_t c = 0; c < 2; ++c) j(0, c) = rty[0] * am(0, c) + rty[1] * am(1, c) + rty[2] * am(2, c);

  zorvek::MatrixF<1, 1> as;
  // The factor is -1 because s is subtracted in the residual.
  s.fillApplyIncrementJacobian(as, -1.0);
  j(0, 2) = as(0, 0);

  zorvek::Matrix3x3 g;
  // g holds the derivative of R(q)·m with respect to the three rotation increments; the product
  // with y reduces it to one row.
  q.fillRotateJacobian(g, m.value());
  for (size_t c = 0; c < 3; ++c)
    j(0, 3 + c) = m_y[0] * g(0, c) + m_y[1] * g(1, c) + m_y[2] * g(2, c);
}

// ---- MagneticMeasurement ---------------------------------------------------------------

#define ORV_SIG_MAGNETIC_RESIDUAL                                                                      \
  "void EmberORV::MagneticMeasurement::getResidualT(const embercore::GenericVectorVariable&, const " \
  "embercore::ORVMatrixVariable&, const embercore::GenericVectorVariable&, zorvek::Vector&, "        \
  "zorvek::Matrix&)"

MagneticMeasurement::MagneticMeasurement(const zorvek::Vector& y, embercore::GenericVectorVariable* m,
                                         embercore::ORVMatrixVariable* d,
                                         embercore::GenericVectorVariable* o)
    : RadialCostFunction3(m, d, o), m_y(y) {}

MagneticMeasurement::~MagneticMeasurement() = default;

std::string MagneticMeasurement::typeName() const {
  static const std::string name("MagneticMeasurement");
  return name;
}

void MagneticMeasurement::getResidualT(const embercore::GenericVectorVariable& m,
                                       const embercore::ORVMatrixVariable& d,
                                       const embercore::GenericVectorVariable& o, zorvek::Vector& r,
                                       zorvek::Matrix& j) {
  const zorvek::Matrix& dv = d.value();
  const zorvek::Vector &mv = m.value(), &ov = o.value();
  const size_t rows = mv.size;
  // The number of rows is set by m, so the same code serves two-element circle directions and
  // three-element sphere directions, provided D and o match.
  checkSizes(dv.cols == 3 && dv.rows == rows && ov.size == rows, ORV_SIG_MAGNETIC_RESIDUAL);
  for (size_t i = 0; i < rows; ++i) r[i] = dot3(dv.rowPtr(i), m_y.data) + ov[i] - mv[i];

  const size_t km = m.sizeOfIncrement(), kd = d.sizeOfIncrement(), ko = o.sizeOfIncrement();
  // The three windows share j's storage and stand side by side: m at 0, D at km, o at km + kd. The
  // field direction is subtracted in the residual, hence its factor -1.
  zorvek::Matrix jm(rows, km, j, 0, 0);
  m.fillApplyIncrementJacobian(jm, -1.0);
  zorvek::Matrix jd(rows, kd, j, 0, km);
  // D acts on the sample, so its block depends on y, which is passed as a 3 x 1 matrix.
  d.fillPreMultiplyJacobian(jd, columnOf(m_y));
  zorvek::Matrix jo(rows, ko, j, 0, km + kd);
  o.fillApplyIncrementJacobian(jo, 1.0);
}

// ---- VerticalMeasurement2D -------------------------------------------------------------

VerticalMeasurement2D::VerticalMeasurement2D(const zorvek::Vector& y, embercore::UnitCircleVariable* c,
                                             embercore::ScalarVariable* theta,
                                             embercore::QuaternionVariable* q)
    : RadialCostFunction3(c, theta, q), m_y(y) {}

VerticalMeasurement2D::~VerticalMeasurement2D() = default;

std::string VerticalMeasurement2D::typeName() const {
  static const std::string name("VerticalMeasurement2D");
  return name;
}

void VerticalMeasurement2D::getResidualT(const embercore::UnitCircleVariable& c,
                                         const embercore::ScalarVariable& theta,
                                         const embercore::QuaternionVariable& q, zorvek::Vector& r,
                                         zorvek::Matrix& j) {
  const double st = std::sin(theta.value()), ct = std::cos(theta.value());
  zorvek::Matrix3x3 rot;
  rot.setQuat(q.value());
  const zorvek::Vector& cv = c.value();
  // P·c and z: the first two columns of R times c, and the third column.
  double pc[3], z[3];
  // Splitting the turned direction gives R·(ct·c0, ct·c1, st) = ct·P·c + st·z. The same two parts
  // are reused for the derivatives below.
  for (size_t i = 0; i < 3; ++i) {
    pc[i] = rot(i, 0) * cv[0] + rot(i, 1) * cv[1];
    z[i] = rot(i, 2);
    r[i] = st * z[i] - m_y[i] + ct * pc[i];
  }

  ZvMatrix_setZero(&j);
  zorvek::MatrixF<2, 1> ac;
  // Passing ct as the scale puts the factor cos θ into the circle's map, so column 0 needs just
  // the product with P.
  c.fillApplyIncrementJacobian(ac, ct);
  zorvek::MatrixF<1, 1> at;
  theta.fillApplyIncrementJacobian(at, 1.0);
  for (size_t i = 0; i < 3; ++i) {
    j(i, 0) = rot(i, 0) * ac(0, 0) + rot(i, 1) * ac(1, 0);
    // Derivative of ct·P·c + st·z with respect to θ.
    j(i, 1) = (ct * z[i] - st * pc[i]) * at(0, 0);
  }

  // The rotation acts linearly on the direction, so the Jacobians of its horizontal and vertical
  // parts can be computed apart and added with weights cos θ and sin θ.
  zorvek::Vector3 horizontal(cv[0], cv[1], 0.0), up(0.0, 0.0, 1.0);
  zorvek::Matrix3x3 g1, g2;
  q.fillRotateJacobian(g1, horizontal);
  q.fillRotateJacobian(g2, up);
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 3; ++k) j(i, 2 + k) = ct * g1(i, k) + st * g2(i, k);
}

}  // namespace EmberORV
