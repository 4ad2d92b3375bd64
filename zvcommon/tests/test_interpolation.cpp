// Squad (quaternion streams) and Spline (cubic Hermite segments of vector series).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "test_matrix_support.h"
#include "zorvek_interpolation.h"
#include "zorvek_quaternion.h"

using testsupport::vec;
using zorvek::Quaternion;
using zorvek::Spline;
using zorvek::Squad;
using zorvek::Vector;

namespace {

Quaternion at(Squad& s, double t) {
  Quaternion q;
  s.interpolate(q, t);
  return q;
}

Quaternion aboutZ(double angle) {
  Quaternion q;
  q.setRotateZ(angle);
  return q;
}

void expectSame(const ZvQuaternion& a, const ZvQuaternion& b, double tol) {
  EXPECT_NEAR(a.w, b.w, tol);
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(Squad, FirstKeysAndCounter) {
  Squad s;
  EXPECT_EQ(s.size(), 0u);
  const Quaternion p(-0.5, 0.5, 0.5, 0.5);
  s.add(p);
  EXPECT_EQ(s.size(), 1u);
  for (const double t : {0.0, 0.3, 1.0}) expectSame(at(s, t), Quaternion(0.5, -0.5, -0.5, -0.5), 1e-15);

  Squad two;
  const Quaternion a = aboutZ(0.2), b = aboutZ(0.5), c = aboutZ(0.9);
  two.add(a);
  two.add(b);
  expectSame(at(two, 1.0), a, 1e-15);  // the segment ends at the first key
  two.add(c);
  expectSame(at(two, 0.0), a, 1e-15);
  expectSame(at(two, 1.0), b, 1e-15);

  // A second key in the other half-space is stored negated.
  Squad flip;
  flip.add(Quaternion(1, 0, 0, 0));
  flip.add(Quaternion(-1, 0, 0, 0));
  for (const double t : {0.0, 0.5, 1.0}) expectSame(at(flip, t), Quaternion(1, 0, 0, 0), 0.0);

  // The counter runs 0 .. 7, then 4 .. 7.
  Squad cycle;
  const unsigned expected[] = {1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4};
  for (unsigned e : expected) {
    cycle.advance();
    EXPECT_EQ(cycle.size(), std::min(e, 4u));
  }
  Squad many;
  for (int k = 0; k < 11; ++k) many.add(aboutZ(0.1 * k));
  EXPECT_EQ(many.size(), 4u);
  expectSame(at(many, 0.0), aboutZ(0.8), 1e-15);
  expectSame(at(many, 1.0), aboutZ(0.9), 1e-15);
}

TEST(Squad, EqualStepsGiveSlerpAndFlushEndsTheStream) {
  // Keys along one axis with equal steps: control points equal the keys, so the
  // interpolation is the slerp between the two keys.
  Squad s;
  for (int k = 0; k < 6; ++k) s.add(aboutZ(0.3 * k));
  for (const double t : {0.0, 0.25, 0.5, 0.9}) expectSame(at(s, t), aboutZ(0.3 * (4 + t - 1)), 1e-14);
  // flush after p, q, r covers q to r.
  Squad f;
  const Quaternion p = aboutZ(0.1), q = aboutZ(0.4), r = aboutZ(0.6);
  f.add(p);
  f.add(q);
  f.add(r);
  f.flush();
  expectSame(at(f, 0.0), q, 1e-15);
  expectSame(at(f, 1.0), r, 1e-15);
  EXPECT_TRUE(at(f, 0.5).isValid(1e-14));
}

TEST(Squad, TangentIsContinuousAcrossKeys) {
  // A smooth random path: the angular velocity at the end of one segment equals the one
  // at the start of the next (to the discretisation of the differences).
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  Squad s;
  Quaternion key(1, 0, 0, 0);
  Quaternion step;
  step.setHelical(vec({u(rng), u(rng), u(rng)}));
  const double h = 1e-5;
  for (int k = 0; k < 12; ++k) {
    Quaternion turn;
    turn.setHelical(vec({0.05 * u(rng), 0.05 * u(rng), 0.05 * u(rng)}));
    step.setQuatMulQuat(step, turn);
    key.setQuatMulQuat(key, step);
    if (k >= 4) {
      // End of the current segment.
      Quaternion e0 = at(s, 1.0 - h), e1 = at(s, 1.0), endRate;
      endRate.setInvQuatMulQuat(e0, e1);
      s.add(key);
      Quaternion b0 = at(s, 0.0), b1 = at(s, h), startRate;
      startRate.setInvQuatMulQuat(b0, b1);
      expectSame(e1, b0, 1e-14);  // C0
      const Vector w0 = endRate.toHelical(), w1 = startRate.toHelical();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(w0[i] / h, w1[i] / h, 2e-3) << k;
    } else {
      s.add(key);
    }
  }
}

TEST(Spline, SegmentsAndTangents) {
  const Vector r = Spline::interpolate(0.5, vec({0}), vec({1}), vec({2}), vec({3}));
  EXPECT_DOUBLE_EQ(r[0], 1.5);
  EXPECT_DOUBLE_EQ(Spline::interpolate(0.5, vec({0}), vec({1}), vec({4}), vec({9}))[0], 2.25);

  Spline s(2);
  s.initBCD(vec({1, 10}), vec({2, 20}), vec({4, 40}));
  EXPECT_EQ(s.m0[0], 1.0);
  EXPECT_EQ(s.m1[0], 1.5);
  EXPECT_EQ(s.m1[1], 15.0);
  s.initABC(vec({1, 10}), vec({2, 20}), vec({4, 40}));
  EXPECT_EQ(s.m1[0], 2.0);
  EXPECT_EQ(s.m0[0], 1.5);

  // Ends and the derivative at the ends are the points and tangents; a cubic series
  // sampled at equal steps is reproduced in the middle of the segment up to its
  // third-order term.
  s.init(vec({0, 1}), vec({1, 2}), vec({8, 3}), vec({27, 4}));
  Vector out(2);
  s.interpolate(out, 0.0);
  EXPECT_EQ(out[0], 1.0);
  s.interpolate(out, 1.0);
  EXPECT_EQ(out[0], 8.0);
  EXPECT_EQ(out[1], 3.0);
  s.interpolate(out, 0.5);
  EXPECT_DOUBLE_EQ(out[1], 2.5);  // a straight line stays straight
  const double h = 1e-6;
  Vector a(2), b(2);
  s.interpolate(a, h);
  s.interpolate(b, -h);
  EXPECT_NEAR((a[0] - b[0]) / (2 * h), s.m0[0], 1e-6);
  EXPECT_EQ(s.m0[0], 4.0);   // (8 - 0) / 2
  EXPECT_EQ(s.m1[0], 13.0);  // (27 - 1) / 2

  Spline empty(0);
  EXPECT_EQ(empty.p0.size, 0u);
}
