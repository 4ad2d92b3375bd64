// The quaternion, unit circle and unit sphere variables: their own rules, the extra
// rotation Jacobians and Hessians of the quaternion against finite differences, and
// the angles that every setter keeps in step with the value.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "embercore_quaternionvariable.h"
#include "embercore_test_support.h"
#include "embercore_unitvariables.h"
#include "zvtypes/zvexception.h"

using namespace embercore;
using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;

using embercore_test::vec;

namespace {

const double kPi = 3.14159265358979323846;

Quaternion axisAngle(double angle, double x, double y, double z) {
  return Quaternion(std::cos(angle / 2), std::sin(angle / 2) * x, std::sin(angle / 2) * y,
                    std::sin(angle / 2) * z);
}

// v turned by (increment h applied to q).
Vector rotatedAfter(const QuaternionVariable& q, const Vector& h, const Vector& v) {
  QuaternionVariable c(q.value());
  c.incrementScale = q.incrementScale;
  c.applyIncrement(h, 0);
  Vector out(3);
  out.setRotateVecByQuat(v, c.value());
  return out;
}

}  // namespace

TEST(QuaternionVariable, IncrementRules) {
  QuaternionVariable q;
  EXPECT_EQ(q.value(), Quaternion(1, 0, 0, 0));
  q.applyIncrement(Vector(3), 0);
  EXPECT_EQ(q.vectorValue(), vec({1, 0, 0, 0}));

  for (double s : {1.0, 0.5}) {
    QuaternionVariable r;
    r.incrementScale = s;
    r.applyIncrement(vec({kPi / s, 0, 0}), 0);
    EXPECT_NEAR(r.value().w, 0.0, 1e-15);
    EXPECT_NEAR(r.value().x, 1.0, 1e-15);
  }

  // From the left: x rotation times z rotation.
  const Quaternion qz = axisAngle(kPi / 2, 0, 0, 1), qx = axisAngle(kPi / 2, 1, 0, 0);
  QuaternionVariable z(qz);
  z.applyIncrement(vec({kPi / 2, 0, 0}), 0);
  Quaternion want;
  want.setQuatMulQuat(qx, qz);
  EXPECT_TRUE(z.value().isEqual(want, 1e-15));

  Matrix j(4, 3);
  QuaternionVariable().fillApplyIncrementJacobian(j, 1.0);
  EXPECT_EQ(j, QuaternionVariable::jacobianAtZero());
  EXPECT_EQ(QuaternionVariable().applyIncrementHessian(), QuaternionVariable::hessianAtZero());

  // A non-unit value is kept as it is; setting the stored value onto itself changes nothing.
  QuaternionVariable loose(Quaternion(2, 0, 0, 0));
  loose.setValue(Quaternion(1, 2, 3, 4));
  EXPECT_EQ(loose.vectorValue(), vec({1, 2, 3, 4}));
  loose.setValue(loose.value());
  EXPECT_EQ(loose.vectorValue(), vec({1, 2, 3, 4}));
  loose.setVectorValue(vec({0, 1, 0, 0}));
  EXPECT_EQ(loose.vectorValue(), vec({0, 1, 0, 0}));

  Vector out(3);
  QuaternionVariable bad(Quaternion(1, 0, 0, 0));
  const double inf = HUGE_VAL;
  EXPECT_THROW(bad.calculateIncrement(out, vec({-inf, 0, 0, 0}), 1.0), ZvException);
  EXPECT_THROW(bad.calculateIncrement(out, vec({std::nan(""), 0, 0, 0}), 1.0), ZvException);

  QuaternionVariable scaled(qz);
  scaled.incrementScale = 0.25;
  std::unique_ptr<Variable> c(scaled.clone());
  EXPECT_EQ(c->vectorValue(), vec({1, 0, 0, 0}));
  EXPECT_EQ(c->incrementScale, 0.25);
}

TEST(QuaternionVariable, RotationJacobiansAgainstFiniteDifferences) {
  const Vector v = vec({0.3, -1.2, 0.8});
  for (double s : {1.0, 0.5}) {
    SCOPED_TRACE(s);
    Quaternion q0(0.8, 0.3, -0.4, 0.2);
    q0.setNormalizeSelf();
    QuaternionVariable q(q0);
    q.incrementScale = s;

    Matrix jr(3, 3);
    q.fillRotateJacobian(jr, v);
    EXPECT_EQ(q.rotate_Jacobian(v), jr);
    Matrix h(9, 3), hv(9, 3);
    q.rotateHessian(v, h, hv);
    const double e = 1e-5, e2 = 1e-4;
    for (int i = 0; i < 3; ++i) {
      Vector p(3), m(3);
      p[i] = e, m[i] = -e;
      const Vector fp = rotatedAfter(q, p, v), fm = rotatedAfter(q, m, v);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(jr(k, i), (fp[k] - fm[k]) / (2 * e), 1e-8);
      for (int j = 0; j < 3; ++j) {
        Vector pp(3), pm(3), mp(3), mm(3);
        pp[i] += e2, pp[j] += e2, pm[i] += e2, pm[j] -= e2, mp[i] -= e2, mp[j] += e2, mm[i] -= e2, mm[j] -= e2;
        const Vector a = rotatedAfter(q, pp, v), b = rotatedAfter(q, pm, v), c = rotatedAfter(q, mp, v),
                     d = rotatedAfter(q, mm, v);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(h(3 * k + i, j), (a[k] - b[k] - c[k] + d[k]) / (4 * e2 * e2), 1e-7) << k << i << j;
      }
    }

    // The inverse's Jacobian: derivative of the conjugate by the increment.
    Matrix ji(4, 3);
    q.fillInverseJacobian(ji, 1.0);
    EXPECT_EQ(q.inverseJacobian(), ji);
    for (int i = 0; i < 3; ++i) {
      Vector p(3), m(3);
      p[i] = e, m[i] = -e;
      QuaternionVariable a(q.value()), b(q.value());
      a.incrementScale = b.incrementScale = s;
      a.applyIncrement(p, 0);
      b.applyIncrement(m, 0);
      const double da[4] = {a.value().w, -a.value().x, -a.value().y, -a.value().z};
      const double db[4] = {b.value().w, -b.value().x, -b.value().y, -b.value().z};
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(ji(k, i), (da[k] - db[k]) / (2 * e), 1e-8);
    }

    // Products with a fixed quaternion.
    const Quaternion pq = axisAngle(0.7, 0.6, 0.0, 0.8);
    const Matrix jq = q.applyIncrementJacobian();
    Matrix want(4, 3);
    want.setMatMulMat(pq.leftMat(), jq);
    EXPECT_TRUE(q.quatMulSelf_Jacobian(pq).isEqual(want, 1e-15));
    want.setMatMulMat(pq.rightMat(), jq);
    EXPECT_TRUE(q.selfMulQuat_Jacobian(pq).isEqual(want, 1e-15));
  }

  QuaternionVariable identity;
  Matrix j(3, 3);
  identity.fillRotateJacobian(j, vec({1, 0, 0}));
  EXPECT_EQ(j(1, 2), 1.0);
  EXPECT_EQ(j(2, 1), -1.0);
  EXPECT_EQ(j(0, 0), 0.0);

  // d(C(q)^T v)/dh for q turned from the left: C(q)^T [v]x, times s.
  const Matrix inv = identity.inverseRotateJacobian(vec({0, 0, 1}));
  EXPECT_EQ(inv(0, 1), -1.0);
  EXPECT_EQ(inv(1, 0), 1.0);
}

TEST(QuaternionVariable, ConstantTables) {
  // L(q) and R(q) are linear in q: column c of each table is L(e_c), R(e_c) flattened
  // column by column.
  const Matrix lj = QuaternionVariable::leftMat_Jacobian(), rj = QuaternionVariable::rightMat_Jacobian();
  for (int c = 0; c < 4; ++c) {
    double e[4] = {0, 0, 0, 0};
    e[c] = 1.0;
    const Quaternion unit(e);
    const Matrix l = unit.leftMat(), r = unit.rightMat();
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(lj(k, c), l.flatCol(k)) << k << "," << c;
      EXPECT_EQ(rj(k, c), r.flatCol(k)) << k << "," << c;
    }
  }
  // The rotation's derivative by the four components at the identity.
  const Vector v = vec({0.5, -1.0, 2.0});
  const Matrix ju = QuaternionVariable::rotateJacobianUnitQuaternion(v);
  const double e = 1e-6;
  for (int c = 0; c < 4; ++c) {
    double p[4] = {1, 0, 0, 0}, m[4] = {1, 0, 0, 0};
    p[c] += e, m[c] -= e;
    const Quaternion qp(p), qm(m);
    const zorvek::Quaternion pv(0, v[0], v[1], v[2]);
    Quaternion ap, am;
    ap.setQuatMulQuat(qp, pv), ap.setQuatMulInvQuat(ap, qp);
    am.setQuatMulQuat(qm, pv), am.setQuatMulInvQuat(am, qm);
    EXPECT_NEAR(ju(0, c), (ap.x - am.x) / (2 * e), 1e-8);
    EXPECT_NEAR(ju(1, c), (ap.y - am.y) / (2 * e), 1e-8);
    EXPECT_NEAR(ju(2, c), (ap.z - am.z) / (2 * e), 1e-8);
  }
}

TEST(UnitCircleVariable, AnglesAndValues) {
  UnitCircleVariable c;
  EXPECT_EQ(c.vectorValue(), vec({0, 0}));  // zero until set
  c.setValue(vec({0, 0}));
  EXPECT_EQ(c.angle(), 0.0);
  EXPECT_EQ(c.vectorValue(), vec({1, 0}));
  c.setValue(vec({-2, 0}));
  EXPECT_NEAR(c.angle(), kPi, 1e-15);
  EXPECT_NEAR(c.value()[0], -1.0, 1e-15);
  EXPECT_NEAR(c.value()[1], 0.0, 1e-15);

  // Unwrapped differences.
  c.setValue(vec({0, -1}));  // angle -pi/2
  c.applyIncrement(vec({2 * kPi}), 0);  // 3 pi / 2, not wrapped
  EXPECT_NEAR(c.angle(), 1.5 * kPi, 1e-15);
  c.incrementScale = 0.5;
  Vector inc(1);
  c.calculateIncrement(inc, vec({1, 0}), 2.0);
  EXPECT_NEAR(inc[0], -1.5 * kPi * 2.0 / 0.5, 1e-13);

  // Every setter sets the angle, the fixed-size one included.
  UnitCircleVariable d;
  d.setValue(zorvek::VectorF<2>(vec({0, 3})));
  EXPECT_NEAR(d.angle(), kPi / 2, 1e-15);
  d.applyIncrement(Vector(1), 0);
  EXPECT_NEAR(d.value()[1], 1.0, 1e-15);
  d.setMatrixValue(Matrix(2, 1, vec({-1, 0}).data));
  EXPECT_NEAR(d.angle(), kPi, 1e-15);
  d.fromVariantValue(zorvek::Variant(vec({1, 1})));
  EXPECT_NEAR(d.angle(), kPi / 4, 1e-15);

  // A first increment makes a unit vector from the stored angle; a clone keeps the angle.
  UnitCircleVariable fresh;
  std::unique_ptr<Variable> clone(d.clone());
  EXPECT_EQ(clone->vectorValue(), vec({0, 0}));
  clone->applyIncrement(Vector(1), 0);
  EXPECT_NEAR(clone->vectorValue()[0], std::sqrt(0.5), 1e-15);
  fresh.applyIncrement(Vector(1), 0);
  EXPECT_EQ(fresh.vectorValue(), vec({1, 0}));
}

TEST(UnitSphereVariable, AnglesAndValues) {
  UnitSphereVariable s;
  EXPECT_EQ(s.vectorValue(), vec({0, 0, 0}));
  s.setValue(vec({0, 0, 1}));
  EXPECT_EQ(s.angles()[0], 0.0);
  EXPECT_NEAR(s.angles()[1], kPi / 2, 1e-15);
  EXPECT_NEAR(s.value()[2], 1.0, 1e-15);
  s.incrementScale = 0.5;
  const Matrix j = s.applyIncrementJacobian();
  const double want[6] = {0, -0.5, 0.5, 0, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(j.data[k], want[k], 1e-15) << k;

  // A non-unit vector gives its own direction (it used to keep the azimuth and take
  // the arcsine of the raw third element).
  struct Row {
    Vector in;
    double azimuth, elevation;
  };
  const Row rows[] = {{vec({2, 0, 0.5}), 0.0, std::atan2(0.5, 2.0)},
                      {vec({0, 0, 1.5}), 0.0, kPi / 2},
                      {vec({0, -3, -3}), -kPi / 2, -kPi / 4},
                      {vec({1e-300, 0, -1e-300}), 0.0, -kPi / 4}};
  for (const Row& r : rows) {
    s.setValue(r.in);
    EXPECT_NEAR(s.angles()[0], r.azimuth, 1e-15);
    EXPECT_NEAR(s.angles()[1], r.elevation, 1e-15);
    Vector dir(3);
    dir.setNormalizeVec(r.in);
    if (r.in[0] < 1e-100 && r.in[0] > 0) dir = vec({std::sqrt(0.5), 0, -std::sqrt(0.5)});
    EXPECT_TRUE(s.vectorValue().isEqual(dir, 1e-15));
  }
  // The zero vector has no direction.
  s.setValue(vec({0, 1, 0}));
  EXPECT_THROW(s.setValue(vec({0, 0, 0})), ZvException);
  EXPECT_NEAR(s.angles()[0], kPi / 2, 1e-15);
  EXPECT_NEAR(s.value()[1], 1.0, 1e-15);

  // calculateIncrement: at the value itself (0, 0); at its opposite a half turn.
  Vector inc(2);
  s.incrementScale = 1.0;
  s.calculateIncrement(inc, s.vectorValue(), 1.0);
  EXPECT_NEAR(inc[0], 0.0, 1e-15);
  EXPECT_NEAR(inc[1], 0.0, 1e-15);
  Vector opposite(3);
  opposite.setNegVec(s.vectorValue());
  s.calculateIncrement(inc, opposite, 1.0);
  EXPECT_NEAR(std::fabs(inc[0]), kPi, 1e-15);
  EXPECT_NEAR(inc[1], 0.0, 1e-15);

  // Every setter sets the angles; the fixed-size one used to leave them stale, so the
  // next increment reverted the value.
  UnitSphereVariable t;
  t.setValue(vec({1, 0, 0}));
  t.setValue(zorvek::VectorF<3>(vec({0, 0, -2})));
  EXPECT_NEAR(t.angles()[1], -kPi / 2, 1e-15);
  t.applyIncrement(Vector(2), 0);
  EXPECT_NEAR(t.value()[2], -1.0, 1e-15);
  t.setMatrixValue(Matrix(3, 1, vec({0, 2, 0}).data));
  EXPECT_NEAR(t.angles()[0], kPi / 2, 1e-15);
  t.setVectorValue(vec({-1, 0, 0}));
  EXPECT_NEAR(std::fabs(t.angles()[0]), kPi, 1e-15);
  t.fromVariantValue(zorvek::Variant(vec({0, 0, 1})));
  EXPECT_NEAR(t.angles()[1], kPi / 2, 1e-15);

  // A clone keeps the angles and holds zero until its first increment.
  std::unique_ptr<Variable> clone(t.clone());
  EXPECT_EQ(clone->vectorValue(), vec({0, 0, 0}));
  clone->applyIncrement(Vector(2), 0);
  EXPECT_NEAR(clone->vectorValue()[2], 1.0, 1e-15);
  UnitSphereVariable fresh;
  fresh.applyIncrement(Vector(2), 0);
  EXPECT_EQ(fresh.vectorValue(), vec({1, 0, 0}));
}

TEST(UnitSphereVariable, FrameIsOrthonormalEverywhere) {
  for (double a : {0.0, 1.0, -2.5, kPi})
    for (double b : {-kPi / 2, -0.3, 0.0, 1.2, kPi / 2}) {
      Matrix f(3, 3), ftf(3, 3), id(3, 3);
      UnitSphereVariable::frame(a, b, f);
      ftf.setTransMatMulMat(f, f);
      id.setIdentity(1.0);
      EXPECT_TRUE(ftf.isEqual(id, 1e-15)) << a << "," << b;
    }
}
