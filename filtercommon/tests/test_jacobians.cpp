// Rate Jacobians of orientation and velocity increments against central finite
// differences, and the quaternion product matrices against the Hamilton product.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fusacommon.h"

using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// The increment q(ω) = (cos a, sin a·v/a), v = ω·dt/2, a = |v|.
Quaternion increment(const Vector& omega, double dt) {
  // Half the rotation vector: for ω = (0, 10, 0) and dt = 0.2 this is (0, 1, 0), so a = 1 and q =
  // (cos 1, 0, sin 1, 0).
  const double v[3] = {omega[0] * dt / 2, omega[1] * dt / 2, omega[2] * dt / 2};
  const double a = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // At a = 0 the quotient would be 0/0, so its limit 1 is used and q becomes exactly (1, 0, 0, 0).
  const double s = a > 0 ? std::sin(a) / a : 1.0;
  return Quaternion(std::cos(a), s * v[0], s * v[1], s * v[2]);
}

// The vector part of q⊗(0, f)⊗q*, which turns f by q. The product is not divided by |q|², so q
// must have unit length, as the results of increment() do.
Vector3 rotated(const Vector& f, const Quaternion& q) {
  const ZvQuaternion p = zorvek::quatMul(zorvek::quatMul(q, Quaternion(0, f[0], f[1], f[2])), zorvek::quatConj(q));
  return Vector3(p.x, p.y, p.z);
}

struct RateCase {
  double wx, wy, wz, dt;
};

// Rates from standstill to fast turns, time steps from one sample to a long gap.
const RateCase kRates[] = {
    {0.3, -0.2, 0.5, 0.01}, {2.0, 1.0, -3.0, 0.1}, {-4.0, 6.0, 1.0, 0.5},  {1e-4, -2e-4, 3e-4, 0.01},
    {1e-9, 0.0, 0.0, 0.0025}, {0.0, 10.0, 0.0, 0.2}, {5.0, 5.0, 5.0, 0.02}, {15.0, -20.0, 0.0, 0.1},
};

// Repacks the three rates as the dynamic Vector that the Jacobian functions take.
Vector rate(const RateCase& c) {
  Vector w(3);
  w[0] = c.wx, w[1] = c.wy, w[2] = c.wz;
  return w;
}

}  // namespace

TEST(JacobianBiasDq, MatchesCentralDifferences) {
  for (const RateCase& c : kRates) {
    SCOPED_TRACE("w=(" + std::to_string(c.wx) + "," + std::to_string(c.wy) + "," + std::to_string(c.wz) +
                 ") dt=" + std::to_string(c.dt));
    const Vector w = rate(c);
    Matrix J(4, 3);
    jacobianBiasDq(w, c.dt, J);
    // The step balances two errors. Rounding contributes about 1e-16 / 2e-5, near 1e-11, and
    // truncation shrinks with h², so both stay well under the 1e-9 tolerance.
    const double h = 1e-5;
    for (int j = 0; j < 3; ++j) {
      // Fresh copies for each column, so that only component j is moved and the earlier shifts do
      // not add up.
      Vector wp = w, wm = w;
      wp[j] += h, wm[j] -= h;
      const Quaternion qp = increment(wp, c.dt), qm = increment(wm, c.dt);
      const double fd[4] = {(qp.w - qm.w) / (2 * h), (qp.x - qm.x) / (2 * h), (qp.y - qm.y) / (2 * h),
                            (qp.z - qm.z) / (2 * h)};
      // Rows follow the order w, x, y, z and columns the rate components, so J(i, j) is the change
      // of quaternion part i with ω_j.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(J(i, j), fd[i], 1e-9) << i << "," << j;
    }
  }
}

TEST(JacobianBiasDq, StandstillGivesTheLimitNotZero) {
  // At ω = 0 the Jacobian is (dt/2)·[0; I], the limit of the small-rate values.
  const double dt = 0.01;
  Vector zero(3), tiny(3);
  tiny[0] = 1e-12, tiny[1] = -1e-12, tiny[2] = 2e-12;
  Matrix J0(4, 3), Jt(4, 3);
  jacobianBiasDq(zero, dt, J0);
  jacobianBiasDq(tiny, dt, Jt);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      // Exact comparison: with dt = 0.01 the entries (1,0), (2,1) and (3,2) must be 0.005 and the
      // rest zero, which also rules out a NaN from dividing by a zero angle.
      EXPECT_EQ(J0(i, j), i == j + 1 ? dt / 2 : 0.0) << i << "," << j;
      EXPECT_NEAR(Jt(i, j), J0(i, j), 1e-15);
    }
  // The series and the closed form meet continuously at the switch.
  Vector below(3), above(3);
  // Solves a = ω·dt/2 for ω: with dt = 0.01 a half-angle of 0.1 needs a rate of 20, and the two
  // rates lie a relative 1e-12 on either side of it.
  below[0] = 0.1 * (1 - 1e-12) * 2 / dt;
  above[0] = 0.1 * (1 + 1e-12) * 2 / dt;
  Matrix Jb(4, 3), Ja(4, 3);
  jacobianBiasDq(below, dt, Jb);
  jacobianBiasDq(above, dt, Ja);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Jb(i, j), Ja(i, j), 1e-15);
}

TEST(JacobianBiasDqReduced, EqualsTheRateFormThroughTheIncrement) {
  for (const RateCase& c : kRates) {
    const Vector w = rate(c);
    // The reduced form needs w >= 0: half-angles below pi/2.
    if (std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * c.dt / 2 >= 1.5) continue;
    Matrix J(4, 3), Jr(4, 3);
    jacobianBiasDq(w, c.dt, J);
    // The reduced form sees only the quaternion and differentiates by v = ω·dt/2. The chain rule
    // then supplies the factor dt/2 in the comparison below.
    jacobianBiasDqReduced(increment(w, c.dt), Jr);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(Jr(i, j) * c.dt / 2, J(i, j), 1e-12) << i << "," << j;
  }
  Matrix Ji(4, 3);
  // The identity quaternion is the zero-angle case, where the derivative by v is exactly [0; I]
  // without the factor dt/2.
  jacobianBiasDqReduced(Quaternion(1, 0, 0, 0), Ji);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(Ji(i, j), i == j + 1 ? 1.0 : 0.0);
}

TEST(QuaternionMatrices, RightAndLeftMatricesAreTheHamiltonProduct) {
  const Quaternion q(0.3, -0.5, 0.7, 0.1), p(-0.2, 0.4, 0.9, -0.6);
  // R is passed in at its final size while L starts empty, so the size assertions below must hold
  // before L is indexed.
  Matrix R(4, 4), L;
  rightMat(q, R);
  leftMat(q, L);
  ASSERT_EQ(L.rows, 4u);
  ASSERT_EQ(L.cols, 4u);
  const double pv[4] = {p.w, p.x, p.y, p.z};
  const ZvQuaternion pq = zorvek::quatMul(p, q), qp = zorvek::quatMul(q, p);
  const double pqv[4] = {pq.w, pq.x, pq.y, pq.z}, qpv[4] = {qp.w, qp.x, qp.y, qp.z};
  for (int i = 0; i < 4; ++i) {
    double r = 0, l = 0;
    // Multiplying by p in the order w, x, y, z shows the side each matrix stands for: R(q)·p = p⊗q
    // and L(q)·p = q⊗p. Swapping the two would fail, because the product does not commute.
    for (int k = 0; k < 4; ++k) r += R(i, k) * pv[k], l += L(i, k) * pv[k];
    EXPECT_NEAR(r, pqv[i], 1e-15);
    EXPECT_NEAR(l, qpv[i], 1e-15);
  }
}

TEST(JacobianGyrBiasDv, MatchesCentralDifferences) {
  Vector f(3);
  f[0] = 0.4, f[1] = -9.81, f[2] = 2.5;
  for (const RateCase& c : kRates) {
    const Vector w = rate(c);
    Matrix J(3, 3);
    // The quaternion and the pair (ω, dt) describe the same turn and must agree, so the increment
    // is built from the very values passed beside it.
    jacobianGyrBiasDv(f, increment(w, c.dt), w, c.dt, J);
    const double h = 1e-5;
    for (int j = 0; j < 3; ++j) {
      Vector wp = w, wm = w;
      wp[j] += h, wm[j] -= h;
      const Vector3 a = rotated(f, increment(wp, c.dt)), b = rotated(f, increment(wm, c.dt));
      // Column j is the change of the rotated f with ω_j. Since |f| is about 10, rounding in the
      // difference grows by that factor, hence a looser tolerance than for the quaternion itself.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(J(i, j), (a[i] - b[i]) / (2 * h), 1e-8) << i << "," << j;
    }
  }
}
