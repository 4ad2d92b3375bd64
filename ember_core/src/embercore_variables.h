// Euclidean variables of the engine: fixed 2- and 3-vectors, the scalar, the general
// matrix and the symmetric matrix. Their increment maps are additive, so their
// Hessians are zero.
#pragma once

#include <string>

#include "embercore_variable.h"
#include "zorvek_path.h"

namespace embercore {

// Fixed-length Euclidean vector. The length is part of the type, so the deviations are sized once
// on construction, and conversion to VectorF<N> rejects a wrong length before the value changes.
template <ZvSize N>
class VectorVariable : public VariableT<zorvek::VectorF<N>, GenericVectorVariable, zorvek::Vector> {
  typedef VariableT<zorvek::VectorF<N>, GenericVectorVariable, zorvek::Vector> Base;

 public:
  using Base::setValue;

  // The base has already zeroed m_value. sizeOfIncrement() is pure in the bases, so the deviations
  // can first be sized here.
  VectorVariable() { this->sizeStandardDeviation(); }
  explicit VectorVariable(const zorvek::Vector& value) {
    this->m_value = zorvek::VectorF<N>(value);
    this->sizeStandardDeviation();
  }

  static const std::string& staticTypeName() {
    // Formatted on the first call and kept; N = 3 gives "Vector3Variable".
    static const std::string name = zorvek::_xprintf_b("Vector%dVariable", 64, static_cast<int>(N));
    return name;
  }

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override {
    for (ZvSize i = 0; i < N; ++i) this->m_value[i] = this->m_value[i] + this->incrementScale * inc[offset + i];
  }
  size_t sizeOfIncrement() const override { return N; }
  const size_t* shapeOfValue() const override { return &m_shape; }
  size_t orderOfValue() const override { return 1; }
  std::string typeName() const override { return staticTypeName(); }
  zorvek::Vector vectorValue() const override { return zorvek::Vector(this->m_value); }
  size_t sizeOfVectorValue() const override { return N; }
  zorvek::Matrix matrixValue() const override { return zorvek::Matrix(N, 1, this->m_value.data); }
  zorvek::Tensor tensorValue() const override {
    zorvek::Tensor t({N});
    t.setArray(this->m_value.data);
    return t;
  }
  void fromVariantValue(const zorvek::Variant& v) override {
    if (v.type() == zorvek::Variant::TypeVector)
      setValue(v.toConstVector());
    else
      setValue(v.toVector());
  }
  void calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                          double factor) const override {
    // Undoes applyIncrement for factor 1, so the scale must not be zero. The two products are
    // formed separately, and rounding can differ from f * (target - value).
    const double f = factor / this->incrementScale;
    for (ZvSize i = 0; i < N; ++i) out[i] = f * target[i] - f * this->m_value[i];
  }
  // Converts to the fixed size first: a wrong length throws and changes nothing.
  void setValue(const zorvek::Vector& v) override { this->m_value = zorvek::VectorF<N>(v); }
  void setVectorValue(const zorvek::Vector& v) override { setValue(v); }
  // Elements are taken in flatRow order, so 1 x N and N x 1 are both accepted. An empty matrix
  // leaves flat empty, and setValue then throws for the length.
  void setMatrixValue(const zorvek::Matrix& m) override {
    zorvek::Vector flat;
    if (m.rows && m.cols) {
      flat = zorvek::Vector(m.rows * m.cols);
      for (ZvSize k = 0; k < flat.size; ++k) flat[k] = m.flatRow(k);
    }
    setValue(flat);
  }
  Variable* clone() const override {
    // Carries over the scale but not the value: the clone starts at zero, unwatched.
    VectorVariable* c = new VectorVariable();
    c->incrementScale = this->incrementScale;
    return c;
  }
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override {
    j.setIdentity(factor * this->incrementScale);
  }
  void fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const override {
    ZvMatrix_setZero(&h);
  }
  zorvek::Matrix applyIncrementJacobian() const override { return this->newJacobian(N, N); }
  // One N x N block per value element, 9 x 3 for N = 3. Nothing is filled in, so this counts on a
  // new Matrix being zero.
  zorvek::Matrix applyIncrementHessian() const override { return zorvek::Matrix(N * N, N); }
  bool applyIncrementHessianIsZero() const override { return true; }
  bool haveType(const std::type_info& type) const override {
    return sameType(type, typeid(VectorVariable)) || Base::haveType(type);
  }

 private:
  // shapeOfValue() hands out this address, so it needs static storage; instances with the same N
  // share it. As a constexpr static member it is implicitly inline from C++17 on and needs no
  // separate definition.
  static constexpr size_t m_shape = N;
};

typedef VectorVariable<2> Vector2Variable;
typedef VectorVariable<3> Vector3Variable;

// One double treated as order 0, with an increment of length 1. The vector, matrix and tensor
// forms are built on demand from m_value.
class ScalarVariable : public VariableT<double, Variable, double> {
 public:
  explicit ScalarVariable(double value = 0.0);

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  size_t sizeOfIncrement() const override { return 1; }
  const size_t* shapeOfValue() const override { return m_shapeOfValue; }
  size_t orderOfValue() const override { return 0; }
  std::string typeName() const override { return staticTypeName(); }
  zorvek::Vector vectorValue() const override;
  zorvek::Matrix matrixValue() const override;
  zorvek::Tensor tensorValue() const override;
  void fromVariantValue(const zorvek::Variant& v) override;
  void calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override;
  void fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const override;
  zorvek::Matrix applyIncrementJacobian() const override;
  zorvek::Matrix applyIncrementHessian() const override;
  bool applyIncrementHessianIsZero() const override { return true; }
  bool haveType(const std::type_info& type) const override;

  // One entry of 1 although the order is 0, so shapeOfValue() still returns a readable pointer.
  static const size_t m_shapeOfValue[1];
};

// Matrix whose shape may change with an assignment. m_shape, the value and the deviations must
// agree, which assignMatrix sees to; code that changes the size has to go through it.
class MatrixVariable : public VariableT<zorvek::Matrix, Variable, zorvek::Matrix> {
 public:
  MatrixVariable();
  explicit MatrixVariable(const zorvek::Matrix& value);

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  size_t sizeOfIncrement() const override { return m_shape[0] * m_shape[1]; }
  const size_t* shapeOfValue() const override { return m_shape; }
  size_t orderOfValue() const override { return 2; }
  std::string typeName() const override { return staticTypeName(); }
  zorvek::Vector vectorValue() const override;
  zorvek::Matrix matrixValue() const override { return m_value; }
  zorvek::Tensor tensorValue() const override;
  void fromVariantValue(const zorvek::Variant& v) override;
  void calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                          double factor) const override;
  // A vector of rows · cols values refills the current shape row by row, so a saved
  // vectorValue() restores the value; any other vector goes through the Variant.
  void setVectorValue(const zorvek::Vector& v) override;
  // The clone is 0 x 0 and has only the scale, so a value must be assigned before increments have
  // an effect.
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override;
  void fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const override;
  zorvek::Matrix applyIncrementJacobian() const override;
  zorvek::Matrix applyIncrementHessian() const override;
  // Holds for the symmetric subclass too, whose map is linear through the duplication matrix.
  bool applyIncrementHessianIsZero() const override { return true; }
  bool haveType(const std::type_info& type) const override;
  void setValue(const zorvek::Matrix& m) override;

  // f · d trace / d increment (1 x sizeOfIncrement()).
  void fillTraceJacobian(zorvek::Matrix& j, double factor) const;
  // d vec(P X) / d increment, d vec(X P) and d vec(P X Q), vec column by column.
  void fillPreMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p) const;
  void fillPostMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p) const;
  void prePostMultiplyJacobian(zorvek::Matrix& j, const zorvek::Matrix& p,
                               const zorvek::Matrix& q) const;

 protected:
  // Shape, value copy and deviations of a matrix assignment.
  void assignMatrix(const zorvek::Matrix& m);
  // The increment Jacobian filled by the variable's own fill operation.
  zorvek::Matrix incrementJacobian(double factor) const;

  // Rows and columns are kept next to each other here, so shapeOfValue() can return one pointer to
  // both.
  size_t m_shape[2];
};

// Stores the full n x n value but counts only its lower triangle as unknowns, packed column by
// column. setValue, applyIncrement and calculateIncrement each spell out that order, and the
// Jacobian inherits it, so a change must be made in all of them together.
class SymmetricMatrixVariable : public MatrixVariable {
 public:
  SymmetricMatrixVariable();
  explicit SymmetricMatrixVariable(const zorvek::Matrix& value);

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  // For n = 3 that is 6 increments against 9 stored elements. n (n + 1) is even, so the division
  // is exact.
  size_t sizeOfIncrement() const override { return m_shape[0] * (m_shape[0] + 1) / 2; }
  void calculateIncrement(zorvek::Vector& out, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override;
  bool haveType(const std::type_info& type) const override;
  // The lower triangle of a square matrix, mirrored; any other shape throws.
  void setValue(const zorvek::Matrix& m) override;

  // n * n rows by n (n + 1) / 2 columns, empty until a non-empty value is set. The contents are
  // replaced when setValue changes n.
  const zorvek::Matrix& duplicationMatrix() const noexcept { return m_duplication; }

 private:
  // Maps packed increments to the flattened full value, so its size must follow that of m_value.
  zorvek::Matrix m_duplication;
};

}  // namespace embercore
