// Direction variables: a unit 2-vector with one increment parameter (an angle step)
// and a unit 3-vector with two (a local azimuth and elevation in the frame of the
// current direction). Both keep their value on the manifold through angles; every
// setter recomputes the angles from the value it is given.
#pragma once

#include <string>

#include "embercore_variables.h"

namespace embercore {

class UnitCircleVariable : public VectorVariable<2> {
 public:
  using VectorVariable<2>::setValue;

  // Angle 0 and the zero value until a value is set or an increment applied.
  UnitCircleVariable();

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  size_t sizeOfIncrement() const override { return 1; }
  std::string typeName() const override { return staticTypeName(); }
  void calculateIncrement(zorvek::Vector& inc, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override;
  void fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const override;
  zorvek::Matrix applyIncrementJacobian() const override;
  zorvek::Matrix applyIncrementHessian() const override;
  bool applyIncrementHessianIsZero() const override { return false; }
  bool haveType(const std::type_info& type) const override;
  // angle = atan2(v[1], v[0]) ((0, 0) gives 0); value = (cos angle, sin angle).
  void setValue(const zorvek::Vector& v) override;
  void setValue(const zorvek::VectorF<2>& v) override;

  double angle() const noexcept { return m_angle; }

 private:
  void setAngle(double angle);
  double m_angle;
};

class UnitSphereVariable : public VectorVariable<3> {
 public:
  using VectorVariable<3>::setValue;

  // Angles (0, 0) and the zero value until a value is set or an increment applied.
  UnitSphereVariable();

  static const std::string& staticTypeName();

  void applyIncrement(const zorvek::Vector& inc, size_t offset) override;
  size_t sizeOfIncrement() const override { return 2; }
  std::string typeName() const override { return staticTypeName(); }
  void calculateIncrement(zorvek::Vector& inc, const zorvek::Vector& target,
                          double factor) const override;
  Variable* clone() const override;
  void fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const override;
  void fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const override;
  zorvek::Matrix applyIncrementJacobian() const override;
  zorvek::Matrix applyIncrementHessian() const override;
  bool applyIncrementHessianIsZero() const override { return false; }
  bool haveType(const std::type_info& type) const override;
  // The direction of v: azimuth atan2(v[1], v[0]), elevation atan2(v[2], |(v[0], v[1])|);
  // the zero vector throws and changes nothing.
  void setValue(const zorvek::Vector& v) override;
  void setValue(const zorvek::VectorF<3>& v) override;

  // (azimuth, elevation).
  const zorvek::Vector& angles() const noexcept { return m_angles; }
  // The frame F(a, b) = Rz(a)·Ry(-b): direction, azimuth tangent, elevation tangent.
  static void frame(double azimuth, double elevation, zorvek::Matrix& f);

 private:
  void setAngles(double azimuth, double elevation);
  zorvek::VectorF<2> m_angles;
};

}  // namespace embercore
