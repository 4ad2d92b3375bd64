/*
 * Implements matrix unknowns that are changed through increments, together with the derivatives of
 * that change. Increments are multiplied by incrementScale before they are added, and value
 * vectors and Jacobian rows follow the matrix column by column. The product Jacobians multiply a
 * Kronecker factor by the increment Jacobian F, with a shortcut when F is a scaled identity. The
 * plane variant has three unknowns behind six elements, so it supplies its own F and takes the
 * general route through the inherited product code. Its setValue and applyIncrement both rebuild
 * the dependent third column.
 */
#include "orvmatrixvariables.h"

#include <typeinfo>

#include "orvscratch.h"
#include "zorvek_errors.h"
#include "zorvek_tensor.h"
#include "zorvek_variant.h"

namespace embercore {

namespace {

// Room for the Kronecker factor and the increment Jacobian of a 3 x 3 matrix times a
// column (3 x 9 and 9 x 9) without the heap.
typedef EmberORV::ScratchMatrix<96> Scratch;

}  // namespace

ORVMatrixVariable::ORVMatrixVariable() : m_shape{0, 0} {}

ORVMatrixVariable::ORVMatrixVariable(const zorvek::Matrix& value) : m_shape{0, 0} {
  ORVMatrixVariable::setValue(value);
}

ORVMatrixVariable::~ORVMatrixVariable() = default;

const std::string& ORVMatrixVariable::staticTypeName() {
  static const std::string name("ORVMatrixVariable");
  return name;
}

std::string ORVMatrixVariable::typeName() const { return staticTypeName(); }

void ORVMatrixVariable::setValue(const zorvek::Matrix& value) {
  // The shape comes first because sizeOfIncrement is computed from it. The address test allows a
  // call with m_value itself, and the standard deviations are resized only when the number of
  // unknowns changes.
  setShape(value.rows, value.cols);
  if (&value != &m_value) m_value = value;
  if (standardDeviation.size != sizeOfIncrement()) sizeStandardDeviation();
}

void ORVMatrixVariable::applyIncrement(const zorvek::Vector& increment, size_t offset) {
  const size_t rows = m_value.rows, cols = m_value.cols;
  // The offset is where this variable's part of a longer increment vector begins. In a 3 x 3
  // matrix, element (2, 1) takes d[5].
  const double* d = increment.data + offset;
  for (size_t c = 0; c < cols; ++c)
    for (size_t r = 0; r < rows; ++r) m_value(r, c) += incrementScale * d[c * rows + r];
}

void ORVMatrixVariable::calculateIncrement(zorvek::Vector& increment, const zorvek::Vector& target,
                                           double factor) const {
  const size_t rows = m_value.rows, cols = m_value.cols;
  for (size_t c = 0; c < cols; ++c)
    for (size_t r = 0; r < rows; ++r) {
      const size_t k = c * rows + r;
      // Inverts applyIncrement, so factor is the share of the way to the target. With value 1,
      // target 3, factor 0.5 and scale 2 the increment is 0.5, and applying it adds 1 to reach 2.
      // incrementScale must not be zero.
      increment[k] = (target[k] - m_value(r, c)) * factor / incrementScale;
    }
}

zorvek::Vector ORVMatrixVariable::vectorValue() const {
  zorvek::Vector v(m_value.rows * m_value.cols);
  for (size_t k = 0; k < v.size; ++k) v[k] = m_value.flatCol(k);
  return v;
}

zorvek::Tensor ORVMatrixVariable::tensorValue() const {
  zorvek::Tensor t({m_value.rows, m_value.cols});
  if (m_value.rows && m_value.cols) {
    zorvek::Vector flat(m_value.rows * m_value.cols);
    m_value.toArray(flat.data);
    t.setArray(flat.data);
  }
  return t;
}

void ORVMatrixVariable::fromVariantValue(const zorvek::Variant& value) {
  // setValue is virtual, so a derived class applies its own size checks and its own reading of the
  // elements.
  if (value.type() == zorvek::Variant::TypeMatrix)
    setValue(value.toConstMatrix());
  else
    setValue(value.toMatrix());
}

Variable* ORVMatrixVariable::clone() const {
  // Only the scale is carried over; the caller owns the new object and has to give it a value.
  ORVMatrixVariable* c = new ORVMatrixVariable();
  c->incrementScale = incrementScale;
  return c;
}

void ORVMatrixVariable::fillApplyIncrementJacobian(zorvek::Matrix& jacobian, double factor) const {
  jacobian.setIdentity(factor * incrementScale);
}

void ORVMatrixVariable::fillApplyIncrementHessian(zorvek::Matrix& hessian, double factor) const {
  // The value is linear in the increment, so its second derivatives vanish. This also holds for
  // MatrixVariable2D, which inherits this method.
  ZvMatrix_setZero(&hessian);
}

zorvek::Matrix ORVMatrixVariable::applyIncrementJacobian() const {
  return newJacobian(sizeOfVectorValue(), sizeOfIncrement());
}

zorvek::Matrix ORVMatrixVariable::applyIncrementHessian() const {
  const size_t k = sizeOfIncrement();
  // One k x k block for each of the n value elements, stacked to n·k rows.
  return newHessian(sizeOfVectorValue() * k, k);
}

bool ORVMatrixVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(ORVMatrixVariable)) || VariableT::haveType(type);
}

bool ORVMatrixVariable::hasIdentityIncrement() const noexcept {
  // Only this class itself is known to keep F = s·I; a derived class may not.
  return &typeid(*this) == &typeid(ORVMatrixVariable);
}

void ORVMatrixVariable::fillTraceJacobian(zorvek::Matrix& jacobian, double factor) const {
  // For a 3 x 3 matrix the step is 4 and rows 0, 4 and 8 of F are summed, the diagonal in column
  // order. The sizes come from virtual methods, so F has the columns of the actual class.
  const size_t n = sizeOfVectorValue(), k = sizeOfIncrement(), step = m_shape[1] + 1;
  Scratch f(n, k);
  if (n && k) fillApplyIncrementJacobian(f, factor);
  for (size_t col = 0; col < k; ++col) {
    double sum = 0.0;
    for (size_t i = 0; i < n; i += step) sum += f(i, col);
    jacobian(0, col) = sum;
  }
}

void ORVMatrixVariable::fillPreMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& y) const {
  if (hasIdentityIncrement()) {
    // (Y^T ⊗ I_R)·s·I: element (c, k) of Y, times s, in row k·R + r and column c·R + r.
    const size_t rows = m_shape[0];
    // Only the diagonal of each R x R block is written below, so the rest has to be cleared first.
    // With R = 3 and a 3 x 1 Y, y(1, 0) lands at (0, 3), (1, 4) and (2, 5).
    ZvMatrix_setZero(&jacobian);
    for (size_t k = 0; k < y.cols; ++k)
      for (size_t c = 0; c < y.rows; ++c) {
        const double v = incrementScale * y(c, k);
        for (size_t r = 0; r < rows; ++r) jacobian(k * rows + r, c * rows + r) = v;
      }
    return;
  }
  // Treats M·Y as I·M·Y, which lets the general product handle an F that is not a scaled identity.
  Scratch id(m_shape[0], m_shape[0]);
  id.setIdentity(1.0);
  prePostMultiplyJacobian(jacobian, id, y);
}

void ORVMatrixVariable::fillPostMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& y) const {
  // Treats Y·M as Y·M·I, so the identity has as many rows as M has columns.
  Scratch id(m_shape[1], m_shape[1]);
  id.setIdentity(1.0);
  prePostMultiplyJacobian(jacobian, y, id);
}

void ORVMatrixVariable::prePostMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& a,
                                                const zorvek::Matrix& b) const {
  if (!jacobian.rows || !jacobian.cols) return;
  if (hasIdentityIncrement()) {
    // F = s·I: the Kronecker factor itself, scaled.
    jacobian.setKronTransMatMulMat(b, a);
    if (incrementScale != 1.0) jacobian.setScaMulMat(incrementScale, jacobian);
    return;
  }
  const size_t n = sizeOfVectorValue(), k = sizeOfIncrement();
  Scratch f(n, k);
  if (n && k) fillApplyIncrementJacobian(f, 1.0);
  // The columns of this factor must equal the rows of F, so a needs R columns and b needs C rows.
  // For a 2 x 3 plane matrix times a 3 x 1 column, 2 x 6 times 6 x 3 gives a 2 x 3 Jacobian.
  Scratch kron(b.cols * a.rows, b.rows * a.cols);
  kron.setKronTransMatMulMat(b, a);
  jacobian.setMatMulMat(kron, f);
}

}  // namespace embercore

namespace EmberORV {

#define ORV_SIG_MATRIX2D_SETVALUE "void EmberORV::MatrixVariable2D::setValue(const zorvek::Matrix&)"
#define ORV_SIG_MATRIX2D_CONSTRUCT \
  "EmberORV::MatrixVariable2D::MatrixVariable2D(const zorvek::Matrix&, const zorvek::Vector&)"

MatrixVariable2D::MatrixVariable2D() {
  m_normal[0] = 0.0, m_normal[1] = 0.0, m_normal[2] = 1.0;
  m_value = zorvek::Matrix(2, 3);
  setShape(2, 3);
}

MatrixVariable2D::MatrixVariable2D(const zorvek::Matrix& a, const zorvek::Vector& normal)
    : m_normal(normal) {
  // Checked before setValue, because w0 and w1 divide by this element.
  if (m_normal[2] == 0.0)
    zorvek::throwError(ORV_SIG_MATRIX2D_CONSTRUCT, "Normal must not lie in the plane z = 0");
  m_value = zorvek::Matrix(2, 3);
  setShape(2, 3);
  MatrixVariable2D::setValue(a);
  // Scaling the normal after the value is set changes nothing in it, since w uses only ratios: (1,
  // 2, 4) gives w = (-0.25, -0.5) at any length.
  m_normal.setNormalizeSelf();
}

MatrixVariable2D::~MatrixVariable2D() = default;

const std::string& MatrixVariable2D::staticTypeName() {
  static const std::string name("MatrixVariable2D");
  return name;
}

std::string MatrixVariable2D::typeName() const { return staticTypeName(); }

void MatrixVariable2D::setUpper(double u00, double u01, double u11) {
  m_value(0, 0) = u00, m_value(0, 1) = u01;
  m_value(1, 0) = 0.0, m_value(1, 1) = u11;
  // The third column is U·w and must follow every change of U. With u00 = 2, u01 = 1, u11 = 3 and
  // w = (-0.25, -0.5) it becomes (-1, -1.5).
  m_value(0, 2) = u00 * w0() + u01 * w1();
  m_value(1, 2) = u11 * w1();
  // Three deviations, one for each unknown rather than for each of the six elements.
  if (standardDeviation.size != 3) sizeStandardDeviation();
}

void MatrixVariable2D::setValue(const zorvek::Matrix& a) {
  // The check precedes any write, so a rejected matrix leaves the old value in place.
  if (a.rows < 2 || a.cols < 2)
    zorvek::throwError(ORV_SIG_MATRIX2D_SETVALUE, "Matrix needs at least two rows and two columns");
  if (a.rows == 3)
    setUpper(a(0, 0), a(2, 0), a(0, 1));
  else
    setUpper(a(0, 0), a(0, 1), a(1, 1));
}

void MatrixVariable2D::applyIncrement(const zorvek::Vector& increment, size_t offset) {
  const double* d = increment.data + offset;
  setUpper(m_value(0, 0) + incrementScale * d[0], m_value(0, 1) + incrementScale * d[1],
           m_value(1, 1) + incrementScale * d[2]);
}

void MatrixVariable2D::calculateIncrement(zorvek::Vector& increment, const zorvek::Vector& target,
                                          double factor) const {
  // The target lists a 2 x 3 matrix by columns, so u00, u01 and u11 sit at 0, 2 and 3. Entries 1,
  // 4 and 5 are ignored because they are fixed at zero or follow from U.
  increment[0] = (target[0] - m_value(0, 0)) * factor / incrementScale;
  increment[1] = (target[2] - m_value(0, 1)) * factor / incrementScale;
  increment[2] = (target[3] - m_value(1, 1)) * factor / incrementScale;
}

embercore::Variable* MatrixVariable2D::clone() const {
  MatrixVariable2D* c = new MatrixVariable2D();
  c->incrementScale = incrementScale;
  return c;
}

void MatrixVariable2D::fillApplyIncrementJacobian(zorvek::Matrix& jacobian, double factor) const {
  const double a = factor * incrementScale;
  // Rows are column-order elements and columns are u00, u01, u11. Row 1 stays zero because element
  // (1, 0) is constant. Rows 4 and 5 differentiate U·w: with a = 1 and w = (-0.25, -0.5) they are
  // (-0.25, -0.5, 0) and (0, 0, -0.5).
  ZvMatrix_setZero(&jacobian);
  jacobian(0, 0) = a;
  jacobian(2, 1) = a;
  jacobian(3, 2) = a;
  jacobian(4, 0) = a * w0();
  jacobian(4, 1) = a * w1();
  jacobian(5, 2) = a * w1();
}

bool MatrixVariable2D::haveType(const std::type_info& type) const {
  // Falling back to the base makes this variable also answer to ORVMatrixVariable and the types
  // above it.
  return embercore::sameType(type, typeid(MatrixVariable2D)) || ORVMatrixVariable::haveType(type);
}

}  // namespace EmberORV
