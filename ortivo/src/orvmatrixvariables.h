// The soft-iron matrix as an unknown: a matrix of free elements with a column-major
// increment, and the 2 x 3 plane-projection matrix of the two-dimensional solution
// with its three upper-triangular unknowns.
#pragma once

#include <cstddef>
#include <string>

#include "embercore_variable.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace embercore {

// Every element of an R x C matrix is an unknown. Increment element c·R + r belongs to
// element (r, c), and vectorValue lists the matrix column by column in the same order.
class ORVMatrixVariable : public VariableT<zorvek::Matrix, Variable, zorvek::Matrix> {
 public:
  explicit ORVMatrixVariable(const zorvek::Matrix& value);
  ~ORVMatrixVariable() override;

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& increment, size_t offset) override;
  size_t sizeOfIncrement() const override { return m_shape[0] * m_shape[1]; }
  const size_t* shapeOfValue() const override { return m_shape; }
  size_t orderOfValue() const override { return 2; }
  std::string typeName() const override;
  zorvek::Vector vectorValue() const override;
  zorvek::Matrix matrixValue() const override { return m_value; }
  zorvek::Tensor tensorValue() const override;
  void fromVariantValue(const zorvek::Variant& value) override;
  void calculateIncrement(zorvek::Vector& increment, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& jacobian, double factor) const override;
  void fillApplyIncrementHessian(zorvek::Matrix& hessian, double factor) const override;
  zorvek::Matrix applyIncrementJacobian() const override;
  zorvek::Matrix applyIncrementHessian() const override;
  bool haveType(const std::type_info& type) const override;
  void setValue(const zorvek::Matrix& value) override;

  // J (1 x k) = t^T·F: t marks the indexes 0, C + 1, 2·(C + 1), ... below R·C, F is
  // the increment Jacobian filled with factor.
  void fillTraceJacobian(zorvek::Matrix& jacobian, double factor) const;
  // d vec(M·Y) = (Y^T ⊗ I_R)·F, d vec(Y·M) = (I_C ⊗ Y)·F, d vec(A·M·B) = (B^T ⊗ A)·F,
  // F filled with factor 1; J is sized by the caller. Small operands use no heap.
  void fillPreMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& y) const;
  void fillPostMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& y) const;
  void prePostMultiplyJacobian(zorvek::Matrix& jacobian, const zorvek::Matrix& a,
                               const zorvek::Matrix& b) const;

 protected:
  // An empty 0 x 0 value (clones and derived classes that set their own).
  ORVMatrixVariable();
  void setShape(size_t rows, size_t cols) noexcept { m_shape[0] = rows, m_shape[1] = cols; }
  // true when the increment Jacobian is known to be s·I (the products then skip it).
  bool hasIdentityIncrement() const noexcept;

  size_t m_shape[2];
};

}  // namespace embercore

namespace EmberORV {

// M = [U | U·w] with U = [u00 u01; 0 u11] and w = (-n_x / n_z, -n_y / n_z): U applied to
// the point where the line through y along the plane normal n meets z = 0. The
// unknowns are u00, u01, u11.
class MatrixVariable2D : public embercore::ORVMatrixVariable {
 public:
  // n = (0, 0, 1); the value is the 2 x 3 zero matrix.
  MatrixVariable2D();
  // U read from a as setValue does; n needs a non-zero third element and is stored
  // with unit length.
  MatrixVariable2D(const zorvek::Matrix& a, const zorvek::Vector& normal);
  ~MatrixVariable2D() override;

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& increment, size_t offset) override;
  size_t sizeOfIncrement() const override { return 3; }
  std::string typeName() const override;
  void calculateIncrement(zorvek::Vector& increment, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& jacobian, double factor) const override;
  bool haveType(const std::type_info& type) const override;
  // Three rows: u00 = a(0,0), u01 = a(2,0), u11 = a(0,1). Otherwise the upper triangle
  // of a's leading 2 x 2 block. a needs at least two rows and two columns.
  void setValue(const zorvek::Matrix& a) override;

  const zorvek::VectorF<3>& normal() const noexcept { return m_normal; }

 private:
  void setUpper(double u00, double u01, double u11);
  double w0() const noexcept { return -m_normal[0] / m_normal[2]; }
  double w1() const noexcept { return -m_normal[1] / m_normal[2]; }

  zorvek::VectorF<3> m_normal;
};

}  // namespace EmberORV
