// Orientation variable: a quaternion value with a three-parameter increment (a
// rotation vector applied from the left), and the Jacobians and Hessians that
// measurement models need to differentiate rotations with respect to it.
#pragma once

#include <string>

#include "embercore_variable.h"

namespace embercore {

class QuaternionVariable : public VariableT<zorvek::Quaternion, Variable, zorvek::Quaternion> {
 public:
  QuaternionVariable();
  explicit QuaternionVariable(const zorvek::Quaternion& value);

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  size_t sizeOfIncrement() const override { return 3; }
  const size_t* shapeOfValue() const override { return m_shapeOfValue; }
  size_t orderOfValue() const override { return 1; }
  std::string typeName() const override { return staticTypeName(); }
  zorvek::Vector vectorValue() const override;
  size_t sizeOfVectorValue() const override { return 4; }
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
  bool haveType(const std::type_info& type) const override;

  // J (3 x 3) = -[s·rot(q, v)]x: derivative of the rotated vector by the increment.
  void fillRotateJacobian(zorvek::Matrix& j, const zorvek::Vector& v) const;
  zorvek::Matrix rotate_Jacobian(const zorvek::Vector& v) const;
  // s·C(q)^T·[v]x: derivative of v turned by the inverse of q.
  zorvek::Matrix inverseRotateJacobian(const zorvek::Vector& v) const;
  // (4 x 3) derivative of the conjugate, times factor.
  void fillInverseJacobian(zorvek::Matrix& j, double factor) const;
  zorvek::Matrix inverseJacobian() const;
  zorvek::Matrix selfMulQuat_Jacobian(const zorvek::Quaternion& p) const;
  zorvek::Matrix quatMulSelf_Jacobian(const zorvek::Quaternion& p) const;
  zorvek::Matrix quatMulSelfMulQuat_Jacobian(const zorvek::Quaternion& a,
                                             const zorvek::Quaternion& b) const;
  // Constant 16 x 4 derivatives of L(q) and R(q), flattened column by column.
  static zorvek::Matrix leftMat_Jacobian();
  static zorvek::Matrix rightMat_Jacobian();
  // 12 x 3 second derivatives at zero of the rotation-vector-to-quaternion map.
  static const zorvek::Matrix& hessianAtZero();
  // 4 x 3 first derivative at zero of the same map.
  static const zorvek::Matrix& jacobianAtZero();
  // (3 x 4) derivative at the identity of the vector part of a·(0, v)·a* by a.
  static zorvek::Matrix rotateJacobianUnitQuaternion(const zorvek::Vector& v);
  // A (12 x 4), B (12 x 3), C (9 x 4), sized by the caller.
  static void rotateHessianUnitQuaternion(const zorvek::Vector& v, zorvek::Matrix& a, zorvek::Matrix& b,
                                          zorvek::Matrix& c);
  // H and Hv (9 x 3, sized by the caller): second derivatives of the rotated vector
  // by the increment, and the mixed block.
  void rotateHessian(const zorvek::Vector& v, zorvek::Matrix& h, zorvek::Matrix& hv) const;

  static const size_t m_shapeOfValue[1];
};

}  // namespace embercore
