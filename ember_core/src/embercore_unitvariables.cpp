/*
 * Keeps 2D and 3D directions at unit length during a solve by storing angles and deriving the
 * vector from them. An increment is scaled by incrementScale, turned into new angles and written
 * back through one private setter per class, so angles and value change together. The circle adds
 * its step to its angle; the sphere takes its step in a local frame at the current direction. The
 * Jacobians and Hessians are the derivatives of that same update at a zero increment, so a change
 * to applyIncrement needs a matching change in them.
 */
#include "embercore_unitvariables.h"

#include <cmath>

#include "embercore_errors.h"
#include "zorvek_math.h"

namespace embercore {

// ---- UnitCircleVariable ---------------------------------------------------------------------

UnitCircleVariable::UnitCircleVariable() : m_angle(0.0) {
  // Called here and not left to a base constructor, because a virtual call during construction
  // reaches the class being built: only at this point does sizeOfIncrement give 1.
  sizeStandardDeviation();
  ZvVector_setZero(&m_value);
}

const std::string& UnitCircleVariable::staticTypeName() {
  static const std::string name("UnitCircleVariable");
  return name;
}

void UnitCircleVariable::setAngle(double angle) {
  m_angle = angle;
  m_value[0] = std::cos(angle);
  m_value[1] = std::sin(angle);
}

void UnitCircleVariable::applyIncrement(const zorvek::Vector& inc, size_t offset) {
  setAngle(m_angle + incrementScale * inc[offset]);
}

void UnitCircleVariable::calculateIncrement(zorvek::Vector& inc, const zorvek::Vector& target,
                                            double factor) const {
  inc[0] = (factor / incrementScale) * (std::atan2(target[1], target[0]) - m_angle);
}

Variable* UnitCircleVariable::clone() const {
  UnitCircleVariable* c = new UnitCircleVariable();
  c->incrementScale = incrementScale;
  c->m_angle = m_angle;
  return c;
}

void UnitCircleVariable::fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const {
  // Derivative of (cos, sin) of m_angle + incrementScale * inc at inc = 0; the chain rule brings
  // in the scale once here and squared in the Hessian, so a scale of 0.5 gives factors 0.5 and
  // 0.25.
  j(0, 0) = -std::sin(m_angle) * factor * incrementScale;
  j(1, 0) = std::cos(m_angle) * factor * incrementScale;
}

void UnitCircleVariable::fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const {
  const double s2 = incrementScale * incrementScale;
  h(0, 0) = -std::cos(m_angle) * factor * s2;
  h(1, 0) = -std::sin(m_angle) * factor * s2;
}

zorvek::Matrix UnitCircleVariable::applyIncrementJacobian() const { return newJacobian(2, 1); }

zorvek::Matrix UnitCircleVariable::applyIncrementHessian() const { return newHessian(2, 1); }

bool UnitCircleVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(UnitCircleVariable)) ||
         VariableT<zorvek::VectorF<2>, GenericVectorVariable, zorvek::Vector>::haveType(type);
}

void UnitCircleVariable::setValue(const zorvek::Vector& v) { setValue(zorvek::VectorF<2>(v)); }

// The length of v is dropped: (3, 4) is stored as (0.6, 0.8).
void UnitCircleVariable::setValue(const zorvek::VectorF<2>& v) { setAngle(std::atan2(v[1], v[0])); }

// ---- UnitSphereVariable ---------------------------------------------------------------------

UnitSphereVariable::UnitSphereVariable() {
  sizeStandardDeviation();
  m_angles[0] = m_angles[1] = 0.0;
  ZvVector_setZero(&m_value);
}

const std::string& UnitSphereVariable::staticTypeName() {
  static const std::string name("UnitSphereVariable");
  return name;
}

// The columns are orthonormal for any pair of angles. The azimuth tangent keeps length 1 even at
// the poles, where the horizontal part of the direction vanishes, so both increments still move
// the direction there.
void UnitSphereVariable::frame(double a, double b, zorvek::Matrix& f) {
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  f(0, 0) = ca * cb, f(0, 1) = -sa, f(0, 2) = -ca * sb;
  f(1, 0) = sa * cb, f(1, 1) = ca, f(1, 2) = -sa * sb;
  f(2, 0) = sb, f(2, 1) = 0.0, f(2, 2) = cb;
}

void UnitSphereVariable::setAngles(double azimuth, double elevation) {
  m_angles[0] = azimuth;
  m_angles[1] = elevation;
  const double cb = std::cos(elevation);
  m_value[0] = std::cos(azimuth) * cb;
  m_value[1] = std::sin(azimuth) * cb;
  m_value[2] = std::sin(elevation);
}

// Builds the stepped direction u in local coordinates, where the current direction is (1, 0, 0),
// and rotates it into the global frame. From angles (0, 0) a scaled step of (pi/2, 0) gives u =
// (0, 1, 0) and an azimuth of pi/2. setValue then recomputes the angles, which also removes
// rounding from the length.
void UnitSphereVariable::applyIncrement(const zorvek::Vector& inc, size_t offset) {
  const double d0 = incrementScale * inc[offset], d1 = incrementScale * inc[offset + 1];
  const zorvek::Vector3 u(std::cos(d0) * std::cos(d1), std::sin(d0) * std::cos(d1), std::sin(d1));
  zorvek::Matrix3x3 f;
  frame(m_angles[0], m_angles[1], f);
  zorvek::Vector3 w;
  w.setMatMulVec(f, u);
  setValue(static_cast<const zorvek::Vector&>(w));
}

void UnitSphereVariable::calculateIncrement(zorvek::Vector& inc, const zorvek::Vector& target,
                                            double factor) const {
  zorvek::Matrix3x3 f;
  frame(m_angles[0], m_angles[1], f);
  zorvek::Vector3 p;
  // The transpose inverts the rotation, so p is the target as seen from the current direction, and
  // its angles are the step that applyIncrement would need. The elevation is read from p[2] alone,
  // which requires a target of unit length.
  p.setTransMatMulVec(f, target);
  const double k = factor / incrementScale;
  inc[0] = k * std::atan2(p[1], p[0]);
  inc[1] = k * zorvek::asinClamped(p[2]);
}

Variable* UnitSphereVariable::clone() const {
  UnitSphereVariable* c = new UnitSphereVariable();
  c->incrementScale = incrementScale;
  c->m_angles = m_angles;
  return c;
}

void UnitSphereVariable::fillApplyIncrementJacobian(zorvek::Matrix& j, double factor) const {
  zorvek::Matrix3x3 f;
  frame(m_angles[0], m_angles[1], f);
  const double k = factor * incrementScale;
  for (int r = 0; r < 3; ++r) {
    j(r, 0) = k * f(r, 1);
    j(r, 1) = k * f(r, 2);
  }
}

void UnitSphereVariable::fillApplyIncrementHessian(zorvek::Matrix& h, double factor) const {
  zorvek::Matrix3x3 f;
  frame(m_angles[0], m_angles[1], f);
  // Both second derivatives of the local direction at zero are minus the direction itself, and the
  // mixed one vanishes, which leaves the diagonal entries. Each component e has a 2x2 block,
  // stacked by rows: e = 2, i = 1 lands in row 5.
  const double k = -factor * incrementScale * incrementScale;
  for (int e = 0; e < 3; ++e)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) h(e * 2 + i, j) = (i == j) ? k * f(e, 0) : 0.0;
}

zorvek::Matrix UnitSphereVariable::applyIncrementJacobian() const { return newJacobian(3, 2); }

zorvek::Matrix UnitSphereVariable::applyIncrementHessian() const { return newHessian(6, 2); }

bool UnitSphereVariable::haveType(const std::type_info& type) const {
  return sameType(type, typeid(UnitSphereVariable)) ||
         VariableT<zorvek::VectorF<3>, GenericVectorVariable, zorvek::Vector>::haveType(type);
}

void UnitSphereVariable::setValue(const zorvek::Vector& v) { setValue(zorvek::VectorF<3>(v)); }

// The test comes before setAngles, so a throw leaves the old direction in place. For (0, 3, 4) the
// horizontal length is 3 and the stored value becomes (0, 0.6, 0.8).
void UnitSphereVariable::setValue(const zorvek::VectorF<3>& v) {
  const double horizontal = std::hypot(v[0], v[1]);
  if (horizontal == 0.0 && v[2] == 0.0)
    zorvek::throwError(EMBERCORE_SIG_SPHERE_SETVALUE, EMBERCORE_MSG_ZERO_DIRECTION);
  setAngles(std::atan2(v[1], v[0]), std::atan2(v[2], horizontal));
}

}  // namespace embercore
