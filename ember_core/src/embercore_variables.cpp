/*
 * Implements the scalar, general matrix and symmetric matrix variables. An increment vector enters
 * through applyIncrement, which scales it by incrementScale and adds it to the value;
 * calculateIncrement goes the other way, and the fill operations give the matching derivatives.
 * Matrix assignments end in assignMatrix, which keeps shape, value and deviations in step. Before
 * that step the symmetric class mirrors its input and readies the duplication matrix from which
 * its Jacobian is made.
 */
#include "embercore_variables.h"

#include "embercore_errors.h"

namespace embercore {

// ---- ScalarVariable -------------------------------------------------------------------

const size_t ScalarVariable::m_shapeOfValue[1] = {1};

// The deviations are sized here because sizeOfIncrement() is still pure while the base
// constructors run.
ScalarVariable::ScalarVariable(double value) : VariableT(value) { sizeStandardDeviation(); }

const std::string& ScalarVariable::staticTypeName() {
  static const std::string name("ScalarVariable");
  return name;
}

void ScalarVariable::applyIncrement(const zorvek::Vector& inc, size_t offset) {
  m_value = inc[offset] * incrementScale + m_value;
}

zorvek::Vector ScalarVariable::vectorValue() const { return zorvek::Vector(1, &m_value); }

zorvek::Matrix ScalarVariable::matrixValue() const { return zorvek::Matrix(1, 1, &m_value); }

zorvek::Tensor ScalarVariable::tensorValue() const {
  zorvek::Tensor t(0, nullptr);
  t.setArray(&m_value);
  return t;
}

void ScalarVariable::fromVariantValue(const zorvek::Variant& v) { setValue(v.toDouble()); }

void ScalarVariable::calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                                        double factor) const {
  // Solves applyIncrement for the increment, so incrementScale must not be zero. With factor 1,
  // value 3, scale 0.5 and target 5 this gives 4, which applied reaches 5 again.
  out[0] = (factor / incrementScale) * (target[0] - m_value);
}

Variable* ScalarVariable::clone() const {
  ScalarVariable* c = new ScalarVariable();
  c->incrementScale = incrementScale;
  return c;
}

void ScalarVariable::fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const {
  j(0, 0) = factor * incrementScale;
}

void ScalarVariable::fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const { h(0, 0) = 0.0; }

zorvek::Matrix ScalarVariable::applyIncrementJacobian() const { return newJacobian(1, 1); }

zorvek::Matrix ScalarVariable::applyIncrementHessian() const { return zorvek::Matrix(1, 1); }

bool ScalarVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(ScalarVariable)) || VariableT::haveType(type);
}

// ---- MatrixVariable -------------------------------------------------------------------

MatrixVariable::MatrixVariable() : m_shape{0, 0} {}

MatrixVariable::MatrixVariable(const zorvek::Matrix& value) : m_shape{0, 0} { assignMatrix(value); }

const std::string& MatrixVariable::staticTypeName() {
  static const std::string name("MatrixVariable");
  return name;
}

// The shape is stored first because sizeOfIncrement() is computed from m_shape. That call is
// virtual: a 2 x 2 value gets 4 deviations here and 3 in a symmetric variable. Deviations of the
// right length are kept.
void MatrixVariable::assignMatrix(const zorvek::Matrix& m) {
  m_shape[0] = m.rows;
  m_shape[1] = m.cols;
  if (&m != &m_value) m_value = m;
  if (standardDeviation.size != sizeOfIncrement()) sizeStandardDeviation();
}

void MatrixVariable::setValue(const zorvek::Matrix& m) { assignMatrix(m); }

// Increments lie row by row from offset: in a 2 x 3 value, element (1, 2) takes inc[offset + 5].
void MatrixVariable::applyIncrement(const zorvek::Vector& inc, size_t offset) {
  const size_t c = m_value.cols;
  for (size_t i = 0; i < m_value.rows; ++i)
    for (size_t j = 0; j < c; ++j)
      m_value(i, j) = inc[offset + i * c + j] * incrementScale + m_value(i, j);
}

zorvek::Vector MatrixVariable::vectorValue() const {
  zorvek::Vector v(m_value.rows * m_value.cols);
  for (size_t k = 0; k < v.size; ++k) v[k] = m_value.flatRow(k);
  return v;
}

zorvek::Tensor MatrixVariable::tensorValue() const {
  zorvek::Tensor t({m_value.rows, m_value.cols});
  if (t.count()) {
    zorvek::Vector flat = vectorValue();
    t.setArray(flat.data);
  }
  return t;
}

void MatrixVariable::fromVariantValue(const zorvek::Variant& v) {
  // setValue is virtual, so a symmetric variable loaded this way also checks for a square and
  // mirrors.
  if (v.type() == zorvek::Variant::TypeMatrix)
    setValue(v.toConstMatrix());
  else
    setValue(v.toMatrix());
}

void MatrixVariable::setVectorValue(const zorvek::Vector& v) {
  const size_t n = m_value.rows * m_value.cols;
  // Without a matching shape, as in a fresh 0 x 0 clone, the length alone cannot tell rows from
  // columns.
  if (n == 0 || v.size != n) {
    Variable::setVectorValue(v);
    return;
  }
  zorvek::Matrix m(m_value.rows, m_value.cols, v.data);
  setValue(m);
}

void MatrixVariable::calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                                        double factor) const {
  const double f = factor / incrementScale;
  const size_t c = m_value.cols;
  for (size_t i = 0; i < m_value.rows; ++i)
    for (size_t j = 0; j < c; ++j) out[i * c + j] = (target[i * c + j] - m_value(i, j)) * f;
}

Variable* MatrixVariable::clone() const {
  MatrixVariable* c = new MatrixVariable();
  c->incrementScale = incrementScale;
  return c;
}

void MatrixVariable::fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const {
  // Value elements and increments share one row-by-row order, so the derivative is a scaled
  // identity.
  j.setIdentity(factor * incrementScale);
}

void MatrixVariable::fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const {
  ZvMatrix_setZero(&h);
}

zorvek::Matrix MatrixVariable::applyIncrementJacobian() const { return incrementJacobian(1.0); }

zorvek::Matrix MatrixVariable::applyIncrementHessian() const {
  const size_t n = sizeOfIncrement();
  return newHessian(sizeOfVectorValue() * n, n);
}

// The fill call is virtual, so the trace and product derivatives below pick up the duplication
// matrix of a symmetric variable by themselves.
zorvek::Matrix MatrixVariable::incrementJacobian(double factor) const {
  zorvek::Matrix a(sizeOfVectorValue(), sizeOfIncrement());
  if (a.rows && a.cols) fillApplyIncrementJacobian(a, factor);
  return a;
}

bool MatrixVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(MatrixVariable)) || VariableT::haveType(type);
}

void MatrixVariable::fillTraceJacobian(zorvek::Matrix& j, double factor) const {
  const size_t r = m_value.rows, c = m_value.cols, n = sizeOfIncrement();
  const zorvek::Matrix a = incrementJacobian(factor);
  for (size_t col = 0; col < n; ++col) {
    double sum = 0.0;
    // Diagonal elements of a square value lie c + 1 apart in the flattened order: 0, 4, 8 for 3 x
    // 3. factor is already contained in a.
    for (size_t k = 0; k < r * c; k += c + 1) sum += a(k, col);
    j(0, col) = sum;
  }
}

void MatrixVariable::fillPreMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p) const {
  zorvek::Matrix id(m_value.rows, m_value.rows);
  id.setIdentity(1.0);
  prePostMultiplyJacobian(j, id, p);
}

void MatrixVariable::fillPostMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p) const {
  zorvek::Matrix id(m_value.cols, m_value.cols);
  id.setIdentity(1.0);
  prePostMultiplyJacobian(j, p, id);
}

void MatrixVariable::prePostMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p,
                                             const zorvek::Matrix& q) const {
  const zorvek::Matrix a = incrementJacobian(1.0);
  zorvek::Matrix k(q.cols * p.rows, q.rows * p.cols);
  k.setKronTransMatMulMat(q, p);
  j.setMatMulMat(k, a);
}

// ---- SymmetricMatrixVariable -------------------------------------------------------------

SymmetricMatrixVariable::SymmetricMatrixVariable() = default;

SymmetricMatrixVariable::SymmetricMatrixVariable(const zorvek::Matrix& value) { setValue(value); }

void SymmetricMatrixVariable::setValue(const zorvek::Matrix& m) {
  // Thrown before a member is touched, so a failed assignment leaves the old value.
  if (m.rows != m.cols) zorvek::throwError(EMBERCORE_SIG_SYMMETRIC_SETVALUE, EMBERCORE_MSG_NOT_SQUARE);
  const size_t n = m.rows;
  zorvek::Matrix s(n, n);
  if (n) s.setSymmetricTriL(m);
  // The duplication matrix depends on n alone, so it is rebuilt only on a size change. Column k
  // belongs to the pair (i, j), i >= j, taken down the columns of the lower triangle. For n = 2
  // the pairs are (0, 0), (1, 0), (1, 1), and column 1 has ones in rows 1 and 2.
  if (n != m_value.rows || m_duplication.rows != n * n) {
    const size_t p = n * (n + 1) / 2;
    zorvek::Matrix d(n * n, p);
    size_t k = 0;
    for (size_t j = 0; j < n; ++j)
      for (size_t i = j; i < n; ++i, ++k) {
        d(i * n + j, k) = 1.0;
        d(j * n + i, k) = 1.0;
      }
    m_duplication = std::move(d);
  }
  assignMatrix(s);
}

// Adds to the lower triangle of a copy and lets setValue mirror it. For n = 2 and scale 1,
// increments 1, 2, 3 go to (0, 0), (1, 0), (1, 1), and (0, 1) follows (1, 0).
void SymmetricMatrixVariable::applyIncrement(const zorvek::Vector& inc, size_t offset) {
  zorvek::Matrix copy(m_value);
  const size_t n = m_value.rows;
  size_t k = 0;
  for (size_t j = 0; j < n; ++j)
    for (size_t i = j; i < n; ++i, ++k) copy(i, j) += inc[offset + k] * incrementScale;
  setValue(copy);
}

void SymmetricMatrixVariable::calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                                                 double factor) const {
  const double f = factor / incrementScale;
  const size_t n = m_value.rows;
  size_t k = 0;
  // out is packed like the duplication matrix's columns, while target holds n * n values and is
  // read at (j, i), so it is expected to be symmetric.
  for (size_t j = 0; j < n; ++j)
    for (size_t i = j; i < n; ++i, ++k) out[k] = f * (target[j * n + i] - m_value(i, j));
}

Variable* SymmetricMatrixVariable::clone() const {
  SymmetricMatrixVariable* c = new SymmetricMatrixVariable();
  c->incrementScale = incrementScale;
  return c;
}

void SymmetricMatrixVariable::fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const {
  // An off-diagonal increment moves two value elements, so its column has two entries.
  j.setScaMulMat(factor * incrementScale, m_duplication);
}

bool SymmetricMatrixVariable::haveType(const std::type_info& type) const {
  // Goes on at the typed base and passes over MatrixVariable's own check.
  return sameType(type, typeid(SymmetricMatrixVariable)) ||
         VariableT<zorvek::Matrix, Variable, zorvek::Matrix>::haveType(type);
}

}  // namespace embercore
