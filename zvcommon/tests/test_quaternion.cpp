// Quaternion: products, conversions, interpolation, compares and serial forms,
// checked against Eigen's Quaterniond where it has the same operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <eigen3/Eigen/Geometry>

#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

using testsupport::thrownText;
using testsupport::vec;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// Runs the quaternion operations on fixed values and on random unit quaternions and compares the
// results with Eigen or with closed forms. toEigen carries an operand to Eigen, and Eigen's result
// comes back through the constructor that takes w, x, y, z. expectQuatNear compares the components
// with their signs, while expectSameRotation accepts a quaternion or its negative, so the choice
// of helper says whether a method promises a sign. Tests with random input seed their own
// generator with a fixed number, so a failure repeats and no test depends on another.
constexpr double kPi = 3.141592653589793;

// Eigen's constructor takes w first although its coefficients are stored as x, y, z, w. Passing
// four named scalars keeps that storage order out of the tests.
Eigen::Quaterniond toEigen(const ZvQuaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// Four independent normal samples point in a uniformly random direction in four dimensions, so
// after normalising no rotation is favoured. The order in which constructor arguments are
// evaluated is unspecified, so a compiler may assign the draws to other components; the tests must
// not rely on particular values.
Quaternion randomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Quaternion q(n(rng), n(rng), n(rng), n(rng));
  q.setNormalizeSelf();
  return q;
}

// A quaternion and its negative count as different here. A tolerance of 0.0 demands equal values,
// though 0 and -0 still match, and a NaN in a component fails.
void expectQuatNear(const ZvQuaternion& a, const ZvQuaternion& b, double tol) {
  EXPECT_NEAR(a.w, b.w, tol);
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Same rotation: equal up to the sign.
void expectSameRotation(const ZvQuaternion& a, const ZvQuaternion& b, double tol) {
  // The copies are needed because isEqual is called on Quaternion while the parameters are
  // ZvQuaternion.
  EXPECT_TRUE(Quaternion(a).isEqual(b, tol)) << Quaternion(a) << " vs " << Quaternion(b);
}

}  // namespace

// The operands have unit length, so Eigen's conjugate is the inverse and can stand as reference
// for the Inv forms.
TEST(Quaternion, ProductsMatchEigen) {
  std::mt19937 rng(11);
  for (int k = 0; k < 50; ++k) {
    const Quaternion p = randomUnit(rng), q = randomUnit(rng);
    const Eigen::Quaterniond ep = toEigen(p), eq = toEigen(q);
    const Eigen::Quaterniond pq = ep * eq, pqi = ep * eq.conjugate(), piq = ep.conjugate() * eq,
                             piqi = ep.conjugate() * eq.conjugate();
    // The same r takes the four results in turn, so a method that left a component unwritten would
    // show the value of the product before it.
    Quaternion r;
    r.setQuatMulQuat(p, q);
    expectQuatNear(r, Quaternion(pq.w(), pq.x(), pq.y(), pq.z()), 1e-15);
    r.setQuatMulInvQuat(p, q);
    expectQuatNear(r, Quaternion(pqi.w(), pqi.x(), pqi.y(), pqi.z()), 1e-15);
    r.setInvQuatMulQuat(p, q);
    expectQuatNear(r, Quaternion(piq.w(), piq.x(), piq.y(), piq.z()), 1e-15);
    r.setInvQuatMulInvQuat(p, q);
    expectQuatNear(r, Quaternion(piqi.w(), piqi.x(), piqi.y(), piqi.z()), 1e-15);
    // selfMulQuat puts this on the left and quatMulSelf puts it on the right, so p.selfMulQuat(q)
    // and q.quatMulSelf(p) are both p·q and share one expected value.
    expectQuatNear(p.selfMulQuat(q), Quaternion(pq.w(), pq.x(), pq.y(), pq.z()), 1e-15);
    expectQuatNear(q.quatMulSelf(p), Quaternion(pq.w(), pq.x(), pq.y(), pq.z()), 1e-15);
    const Eigen::Quaterniond pqp = ep * eq * ep;
    // The receiver is the middle factor: q called with (p, p) gives p·q·p.
    expectQuatNear(q.quatMulSelfMulQuat(p, p), Quaternion(pqp.w(), pqp.x(), pqp.y(), pqp.z()), 1e-15);
    // In place: this as an operand.
    Quaternion s = p;
    // The result overwrites its own left operand. Writing w before x, y and z are computed from
    // the old w would spoil them.
    s.setQuatMulQuat(s, q);
    expectQuatNear(s, Quaternion(pq.w(), pq.x(), pq.y(), pq.z()), 1e-15);
    // Rotation of a vector and the left/right matrices.
    const Vector v = vec({0.3, -1.2, 2.5});
    const Vector r1 = p.rotate(v);
    const Eigen::Vector3d er = ep * Eigen::Vector3d(0.3, -1.2, 2.5);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r1[i], er[i], 1e-14);
    // A product is linear in each factor: leftMat of p times the column (w, x, y, z) of q gives
    // p·q, and rightMat of q times the column of p gives the same. Both sums therefore meet the
    // same expected row.
    const zorvek::MatrixF<4, 4> l = p.leftMat(), rm = q.rightMat();
    const double qa[4] = {q.w, q.x, q.y, q.z}, pa[4] = {p.w, p.x, p.y, p.z};
    const double expected[4] = {pq.w(), pq.x(), pq.y(), pq.z()};
    for (int i = 0; i < 4; ++i) {
      double a = 0, b = 0;
      for (int j = 0; j < 4; ++j) a += l(i, j) * qa[j], b += rm(i, j) * pa[j];
      EXPECT_NEAR(a, expected[i], 1e-15);
      EXPECT_NEAR(b, expected[i], 1e-15);
    }
  }
  Quaternion r;
  // i·j = k and j·i = -k fix the multiplication convention. The products involve just 0 and 1, so
  // the compare can be exact.
  r.setQuatMulQuat(Quaternion(0, 1, 0, 0), Quaternion(0, 0, 1, 0));
  expectQuatNear(r, Quaternion(0, 0, 0, 1), 0.0);
  r.setQuatMulQuat(Quaternion(0, 0, 1, 0), Quaternion(0, 1, 0, 0));
  expectQuatNear(r, Quaternion(0, 0, 0, -1), 0.0);
}

TEST(Quaternion, RotationMatrixMatchesEigenAndRoundTrips) {
  std::mt19937 rng(12);
  for (int k = 0; k < 200; ++k) {
    const Quaternion q = randomUnit(rng);
    const Eigen::Matrix3d er = toEigen(q).toRotationMatrix();
    Matrix3x3 r;
    r.setQuat(q);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), er(i, j), 1e-15);
    Quaternion back;
    back.setRmat(r);
    // setRmat returns the sign with w not negative, while the random q may have w below zero. That
    // is why the next compare ignores the sign.
    EXPECT_GE(back.w, 0.0);
    expectSameRotation(back, q, 2e-15);
    EXPECT_NEAR(back.cartesianLength(), 1.0, 1e-15);
  }
  // Every branch of the largest-trace choice.
  const double halfTurns[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // For {0, 1, 0, 0} the matrix is diag(1, -1, -1) with trace -1, so w is 0 and cannot serve as
  // the divisor for the other components. Each row makes a different component the large one.
  for (const auto& h : halfTurns) {
    Matrix3x3 r;
    r.setQuat(Quaternion(h));
    Quaternion back;
    back.setRmat(r);
    expectSameRotation(back, Quaternion(h), 1e-15);
  }
  Matrix3x3 id;
  id.setIdentity();
  Quaternion q;
  q.setRmat(id);
  expectQuatNear(q, Quaternion(1, 0, 0, 0), 0.0);
  // Half turn about x: k = 1 and w = 0 is not negative, so no sign change.
  Matrix3x3 d;
  d.setIdentity();
  d(1, 1) = d(2, 2) = -1.0;
  q.setRmat(d);
  EXPECT_EQ(q.w, 0.0);
  // (0, 1, 0, 0) and (0, -1, 0, 0) are the same half turn. The test pins the negative one, so a
  // changed sign choice shows up here even though the rotation stays right.
  EXPECT_EQ(q.x, -1.0);
  EXPECT_EQ(q.y, 0.0);
  EXPECT_EQ(q.z, 0.0);
}

TEST(Quaternion, EulerConversions) {
  Quaternion q;
  // setEuler takes degrees, with the turn about z last. A quaternion holds half the angle, so 90
  // degrees gives cos 45° and sin 45°.
  q.setEuler(vec({0, 0, 90}));
  expectQuatNear(q, Quaternion(std::cos(kPi / 4), 0, 0, std::sin(kPi / 4)), 1e-15);
  Vector e(3);
  q.toEuler(e);
  EXPECT_NEAR(e[0], 0.0, 1e-13);
  EXPECT_NEAR(e[1], 0.0, 1e-13);
  EXPECT_NEAR(e[2], 90.0, 1e-13);

  std::mt19937 rng(13);
  // The ranges stop short of ±180 and ±90 degrees. At ±180 an angle may come back with the other
  // sign, and at a pitch of ±90 roll and yaw can no longer be told apart, so the round trip would
  // not return the same three numbers.
  std::uniform_real_distribution<double> ang(-179.0, 179.0), pitch(-89.0, 89.0);
  for (int k = 0; k < 100; ++k) {
    const Vector in = vec({ang(rng), pitch(rng), ang(rng)});
    q.setEuler(in);
    // R = Rz(yaw)·Ry(pitch)·Rx(roll).
    const Eigen::Quaterniond ref = Eigen::AngleAxisd(in[2] * kPi / 180, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(in[1] * kPi / 180, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(in[0] * kPi / 180, Eigen::Vector3d::UnitX());
    expectSameRotation(q, Quaternion(ref.w(), ref.x(), ref.y(), ref.z()), 1e-14);
    q.toEuler(e);
    // The tolerance is wider than for the quaternion itself, because near 89 degrees of pitch the
    // cosine is about 0.017 and rounding errors in roll and yaw grow by its inverse.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], in[i], 1e-10);

    Quaternion y;
    y.setEulerYUp(in);
    y.toEulerYUp(e);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], in[i], 1e-10);

    // toEulerZXY inverts q = qx(e0)·qy(e1)·qz(e2).
    Quaternion qx, qy, qz, zxy;
    // setRotateX, setRotateY and setRotateZ take radians, unlike setEuler, hence the conversion.
    qx.setRotateX(in[0] * kPi / 180);
    qy.setRotateY(in[1] * kPi / 180);
    qz.setRotateZ(in[2] * kPi / 180);
    zxy.setQuatMulQuat(qx, qy);
    // The product is built in place: zxy holds qx·qy and is then multiplied by qz on the right.
    // Swapping the steps would give another rotation, since the factors do not commute.
    zxy.setQuatMulQuat(zxy, qz);
    zxy.toEulerZXY(e);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], in[i], 1e-10);
  }
  q.setEulerYUp(vec({0, 0, 0}));
  // Zero angles in the Y-up form mean qgm and not the identity, so the two Euler forms cannot be
  // exchanged.
  expectQuatNear(q, zorvek::qgm, 1e-16);
  q.setEulerYUp(vec({20, 30, 40}));
  q.toEulerYUp(e);
  EXPECT_NEAR(e[0], 20, 1e-12);
  EXPECT_NEAR(e[1], 30, 1e-12);
  EXPECT_NEAR(e[2], 40, 1e-12);
  // qgm turns x into y and y into z.
  const Vector ty = zorvek::qgm.rotate(vec({1, 0, 0})), tz = zorvek::qgm.rotate(vec({0, 1, 0}));
  // A rotation that takes x to y and y to z must take z to x. That is a third of a turn about (1,
  // 1, 1), so qgm is (0.5, 0.5, 0.5, 0.5) up to the sign.
  EXPECT_NEAR(ty[1], 1.0, 1e-16);
  EXPECT_NEAR(tz[2], 1.0, 1e-16);
}

TEST(Quaternion, EulerAtNinetyDegreesPitchStaysFinite) {
  // 2·w·y rounds to 1 + 1 ulp: the arcsine must be clamped, not NaN.
  const double h = 0.7071067811865476;
  // Checks the premise: were the product not above 1, the test would pass without reaching the
  // clamp.
  ASSERT_GT(2.0 * h * h, 1.0);
  Vector e(3);
  Quaternion(h, 0, h, 0).toEuler(e);
  // Expected is π/2 times the degrees per radian, written as a product so that the exact compare
  // carries the rounding of that multiplication.
  EXPECT_EQ(e[1], 1.570796326794897 * 57.29577951308232);
  // At this pitch roll and yaw are not determined separately, so the test asks just that they are
  // numbers.
  EXPECT_FALSE(std::isnan(e[0]) || std::isnan(e[2]));
  // toEulerZXY singular cases: e1 = ±90, e2 = 0.
  for (const double sign : {1.0, -1.0}) {
    // At ±90 degrees in the middle angle only a combination of the outer two is determined.
    // Setting e2 to 0 settles the split, and since this rotation is purely about y, e0 is 0 as
    // well.
    Quaternion(h, 0, sign * h, 0).toEulerZXY(e);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], sign * 90.0);
    EXPECT_EQ(e[2], 0.0);
  }
}

TEST(Quaternion, HelicalConversions) {
  Quaternion q;
  // The argument is a rotation vector, axis times angle in radians. The half turn has w =
  // cos(π/2), which is about 6e-17 in double because kPi is not exactly π.
  q.setHelical(vec({0, 0, kPi}));
  EXPECT_NEAR(q.w, 6.123233995736766e-17, 1e-30);
  EXPECT_EQ(q.z, 1.0);
  // A zero vector has no axis, so dividing by its length would give NaN; the result must be the
  // exact identity.
  q.setHelical(vec({0, 0, 0}));
  expectQuatNear(q, Quaternion(1, 0, 0, 0), 0.0);

  Vector r(3);
  // Starts at -1 so that the expected 0 cannot be a value left from before the call.
  double s = -1;
  // w = -1 is also the identity, and the answer is a zero vector, not a full turn of 2π.
  Quaternion(-1, 0, 0, 0).toHelical(r, s);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(r[2], 0.0);
  Quaternion(0.5, 0.8660254037844386, 0, 0).toHelical(r, s);
  // w = 0.5 is cos 60°, so the angle is 120 degrees, or 2π/3 = 2.0944, about x.
  EXPECT_NEAR(r[0], 2.0943951023931957, 1e-15);
  EXPECT_EQ(r[1], 0.0);
  const Vector r2 = Quaternion(0.5, 0.8660254037844386, 0, 0).toHelical();
  EXPECT_EQ(r2[0], r[0]);

  // The one-argument and the value-returning calls both report the signature of the two-argument
  // method, so callers that match on the text see one name for the three forms.
  const std::string sig = "void zorvek::Quaternion::toHelical(ZvVector&, ZvReal&) const ";
  EXPECT_EQ(thrownText([&] { Quaternion(-INFINITY, 0, 0, 0).toHelical(r); }), sig + "input not finite");
  EXPECT_EQ(thrownText([&] { Quaternion(0.5, INFINITY, 0, 0).toHelical(); }), sig + "result not finite");

  // Round trips, also close to a half turn (angle -> π), against Eigen's angle-axis.
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    Vector3 axis(unit(rng), unit(rng), unit(rng));
    axis.setNormalizeSelf();
    // The first hundred angles run from 0.9π at k = 0 to within about 1e-11 of π, relatively, at k
    // = 99; the rest step evenly from 0 to 0.99π. They stay below π, where the rotation vector is
    // unique, so toHelical must return rv itself and not the opposite way round.
    const double angle = k < 100 ? kPi * (1.0 - std::pow(10.0, -1.0 - k / 10.0)) : kPi * (k - 100) / 100.0;
    Vector3 rv;
    rv.setScaMulVec(angle, axis);
    q.setHelical(rv);
    const Eigen::Quaterniond ref(Eigen::AngleAxisd(angle, Eigen::Vector3d(axis[0], axis[1], axis[2])));
    expectSameRotation(q, Quaternion(ref.w(), ref.x(), ref.y(), ref.z()), 1e-15);
    q.toHelical(r);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], rv[i], 1e-14) << angle;
  }
}

TEST(Quaternion, LnExpAndVecToVec) {
  Quaternion q;
  q.setLn(Quaternion(1, 0, 0, 0));
  expectQuatNear(q, Quaternion(0, 0, 0, 0), 0.0);
  // The exponential takes the vector part as it is, without halving: π/2 here gives the quaternion
  // that setHelical gives for π.
  q.setExp(Quaternion(0, 0, 0, kPi / 2));
  EXPECT_NEAR(q.w, 6.123233995736766e-17, 1e-30);
  EXPECT_EQ(q.z, 1.0);
  std::mt19937 rng(15);
  for (int k = 0; k < 100; ++k) {
    Quaternion p = randomUnit(rng);
    // Near w = -1 and w = 1 the logarithm takes its expansions.
    if (k == 0) p = Quaternion(-0.9999998, std::sqrt(1.0 - 0.9999998 * 0.9999998), 0, 0);
    // The vector part is the root of 1 - w², about 1.4e-4 here, so the sample keeps unit length
    // while w lies close to 1.
    if (k == 1) p = Quaternion(0.99999999, 0, std::sqrt(1.0 - 0.99999999 * 0.99999999), 0);
    Quaternion l, e;
    l.setLn(p);
    e.setExp(l);
    // The two samples near w = ±1 get the wide tolerance and the random ones the tight one. The
    // compare includes the sign, so exp(ln p) must give p and not -p.
    expectQuatNear(e, p, 1e-8);
    if (k > 1) expectQuatNear(e, p, 1e-14);
  }
  // Vector to vector, including the opposite directions (both branches).
  q.setRotationFromVecToVec(vec({1, 0, 0}), vec({-1, 0, 0}));
  EXPECT_NEAR(q.w, 6.123233995736766e-17, 1e-30);
  EXPECT_EQ(q.x, 0.0);
  EXPECT_EQ(q.y, 0.0);
  // Opposite vectors leave the axis open, since a half turn about any perpendicular works. The
  // test pins -z for x to -x, while the next case accepts either sign of y.
  EXPECT_EQ(q.z, -1.0);
  q.setRotationFromVecToVec(vec({0, 0, 2}), vec({0, 0, -3}));
  EXPECT_NEAR(std::fabs(q.y), 1.0, 1e-15);
  // Lengths do not matter, just directions: (1, 2, 3) and (2, 4, 6) are parallel and give the
  // exact identity.
  q.setRotationFromVecToVec(vec({1, 2, 3}), vec({2, 4, 6}));
  expectQuatNear(q, Quaternion(1, 0, 0, 0), 0.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 50; ++k) {
    Vector a = vec({unit(rng), unit(rng), unit(rng)}), b = vec({unit(rng), unit(rng), unit(rng)});
    const Vector a0 = a, b0 = b;
    q.setRotationFromVecToVec(a, b);
    EXPECT_EQ(a, a0);  // the operands are not changed
    EXPECT_EQ(b, b0);
    // Rotation keeps the length, so both vectors are normalised before the compare. This changes
    // b, which is why the Eigen reference reads b0.
    Vector ta = q.rotate(a);
    ta.setNormalizeSelf();
    b.setNormalizeSelf();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ta[i], b[i], 1e-14);
    const Eigen::Quaterniond ref =
        Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(a[0], a[1], a[2]), Eigen::Vector3d(b0[0], b0[1], b0[2]));
    expectSameRotation(q, Quaternion(ref.w(), ref.x(), ref.y(), ref.z()), 1e-14);
  }
}

TEST(Quaternion, SlerpMatchesEigen) {
  Quaternion q;
  // The ends are the same rotation with opposite signs. With the last argument true the second end
  // is negated to take the shorter arc, so nothing moves.
  q.setSlerp(Quaternion(1, 0, 0, 0), Quaternion(-1, 0, 0, 0), 0.5, 1e-16, true);
  expectQuatNear(q, Quaternion(1, 0, 0, 0), 0.0);
  q.setSlerp(Quaternion(1, 0, 0, 0), Quaternion(0, 0, 0, 1), 0.5, 1e-16, true);
  expectQuatNear(q, Quaternion(std::cos(kPi / 4), 0, 0, std::sin(kPi / 4)), 1e-15);
  std::mt19937 rng(16);
  for (int k = 0; k < 100; ++k) {
    const Quaternion p = randomUnit(rng), r = randomUnit(rng);
    // Includes both ends. For p·r < 0 the shorter arc ends at -r when t is 1, and Eigen does the
    // same, so the compare can keep the sign.
    for (const double t : {0.0, 0.5, 1.0, 0.25}) {
      q.setSlerp(p, r, t, 1e-16, true);
      const Eigen::Quaterniond ref = toEigen(p).slerp(t, toEigen(r));
      expectQuatNear(q, Quaternion(ref.w(), ref.x(), ref.y(), ref.z()), 1e-14);
    }
    // Longer arc: the midpoint is the normalised plain sum.
    q.setSlerp(p, r, 0.5, 1e-16, false);
    // At t = 0.5 both weights are equal, so the sum needs no trigonometry. The fifth constructor
    // argument asks for normalisation.
    Quaternion mid(p.w + r.w, p.x + r.x, p.y + r.y, p.z + r.z, true);
    expectQuatNear(q, mid, 1e-14);
    // Extrapolation continues the same great circle: slerp at t = 2 of (p, m) is r
    // when m is the midpoint.
    Quaternion m, e;
    m.setSlerp(p, r, 0.5, 1e-16, true);
    e.setExtrapolated(p, m, 2.0);
    // The shorter arc may have ended at -r, so the extrapolated result is compared up to the sign.
    expectSameRotation(e, r, 1e-13);
  }
}

TEST(Quaternion, ComparesAndValidity) {
  EXPECT_TRUE(Quaternion(1, 0, 0, 0) == Quaternion(-1, 0, 0, 0));
  EXPECT_FALSE(Quaternion(1, 0, 0, 0) != Quaternion(-1, 0, 0, 0));
  EXPECT_TRUE(Quaternion(1, 0, 0, 0).isEqual(Quaternion(0.95, 0, 0, 0), 0.1));
  EXPECT_FALSE(Quaternion(1, 0, 0, 0).isEqual(Quaternion(0.85, 0, 0, 0), 0.1));
  EXPECT_FALSE(Quaternion(1, 0, 0, 0) == Quaternion(1, 1e-12, 0, 0));
  // The size_t overload counts steps between neighbouring doubles, where the double overload takes
  // a tolerance. One step from 1.0 passes with a limit of 1, also with the sign reversed, and
  // fails with 0.
  EXPECT_TRUE(Quaternion(1, 0, 0, 0).isEqual(Quaternion(-std::nextafter(1.0, 2.0), 0, 0, 0), size_t{1}));
  EXPECT_FALSE(Quaternion(1, 0, 0, 0).isEqual(Quaternion(std::nextafter(1.0, 2.0), 0, 0, 0), size_t{0}));
  const Quaternion nan(NAN, 0, 0, 0);
  // An object equals itself even with a NaN inside, so identity is checked before the values.
  EXPECT_TRUE(nan == nan);  // the same object
  EXPECT_FALSE(nan == Quaternion(NAN, 0, 0, 0));

  // A positive tolerance requires a length near 1. With 0 the length is not checked, yet the zero
  // quaternion and infinite components are still refused.
  EXPECT_FALSE(Quaternion(2, 0, 0, 0).isValid(1e-6));
  EXPECT_TRUE(Quaternion(1, 0, 0, 0).isValid(1e-6));
  EXPECT_FALSE(Quaternion(0, 0, 0, 0).isValid(0));
  EXPECT_TRUE(Quaternion(0, 0, 0, 1e-10).isValid(0));
  EXPECT_FALSE(Quaternion(INFINITY, 0, 0, 0).isValid(0));
  EXPECT_FALSE(Quaternion(NAN, 0, 0, 0).isValid(1));

  Quaternion q(-0.5, 0.5, 0.5, 0.5);
  // A negative w negates all four components; w = 0 leaves the quaternion alone.
  q.setPositiveDefinite();
  expectQuatNear(q, Quaternion(0.5, -0.5, -0.5, -0.5), 0.0);
  Quaternion z(0.0, 1, 0, 0);
  z.setPositiveDefinite();
  EXPECT_EQ(z.x, 1.0);
  // q is now (0.5, -0.5, -0.5, -0.5) and its dot product with the argument is -0.5, so negating it
  // brings it nearer.
  q.setNegSelfNearest(Quaternion(-1, 0, 0, 0));
  expectQuatNear(q, Quaternion(-0.5, 0.5, 0.5, 0.5), 0.0);
  Quaternion n(0, 0, 0, 0);
  // Normalising a zero quaternion gives NaN and raises no error; callers have to check.
  n.setNormalizeSelf();
  EXPECT_TRUE(std::isnan(n.w));

  // Angles and inclination.
  const Quaternion a(1, 0, 0, 0);
  EXPECT_EQ(a.angleTo_rad(a), 0.0);
  EXPECT_EQ(a.angleTo_rad(Quaternion(0, 1, 0, 0)), 1.0);
  Quaternion tilt;
  tilt.setRotateX(0.4);
  EXPECT_NEAR(tilt.inclination(), 0.4, 1e-15);
  // w² rounds to 1 + 2 ulps: the arccosine is clamped to 0, not NaN.
  const Quaternion up(std::nextafter(1.0, 2.0), 0, 0, 0);
  EXPECT_TRUE(up.isValid(1e-15));
  EXPECT_EQ(up.inclination(), 0.0);
}

TEST(Quaternion, TextBinaryAndFileForms) {
  const Quaternion id(1, 0, 0, 0);
  char buf[300];
  // The count is four digits with a blank after each, without the closing zero. A null buffer
  // returns the same count, so a caller can ask for the size first.
  EXPECT_EQ(id.writeToString(buf), 8);
  EXPECT_STREQ(buf, "1 0 0 0 ");
  EXPECT_EQ(id.writeToString(static_cast<char*>(nullptr)), 8);
  std::string text = "q=";
  // The string form appends and returns the characters added, 8, not the new length of 10.
  EXPECT_EQ(id.writeToString(text), 8u);
  EXPECT_EQ(text, "q=1 0 0 0 ");

  std::mt19937 rng(17);
  const Quaternion r = randomUnit(rng);
  const int n = r.writeToString(buf);
  Quaternion back;
  EXPECT_EQ(back.readFromString(buf), static_cast<unsigned>(n - 1));  // the trailing blank stays
  expectQuatNear(back, r, 2e-16);
  // The return value is the characters consumed: two blanks plus seven for the numbers. The rest
  // of the text is ignored and the value is normalised.
  EXPECT_EQ(back.readFromString(std::string("  2 0 0 0 tail")), 9u);
  expectQuatNear(back, Quaternion(1, 0, 0, 0), 0.0);
  Quaternion keep(0.5, 0.5, 0.5, 0.5);
  // Too few numbers return 0 and leave the quaternion as it was.
  EXPECT_EQ(keep.readFromString("1 2 3"), 0u);
  expectQuatNear(keep, Quaternion(0.5, 0.5, 0.5, 0.5), 0.0);
  // Four zeros do parse, so the count is 7 although normalising yields NaN. The return value tells
  // about the text, not about the quaternion.
  EXPECT_EQ(keep.readFromString("0 0 0 0"), 7u);
  EXPECT_TRUE(std::isnan(keep.w));
  // Magnitudes whose squares overflow or underflow still give the unit quaternion.
  for (const char* t : {"3e200 0 4e200 0", "3e-170 0 4e-170 0", "1.7e308 0 0 1.7e308"}) {
    // 3e200 and 4e200 must become 0.6 and 0.8, which takes scaling before the squares are summed.
    ASSERT_GT(keep.readFromString(t), 0u) << t;
    EXPECT_NEAR(keep.cartesianLength(), 1.0, 1e-15) << t;
  }
  // Relies on keep still holding the last text of the loop, where w and z are equal.
  EXPECT_NEAR(keep.w, std::sqrt(0.5), 1e-15);
  EXPECT_GT(keep.readFromString("inf 0 0 0"), 0u);
  EXPECT_TRUE(std::isnan(keep.w));

  unsigned char bin[32];
  // Four doubles of 8 bytes; a null pointer returns the size without writing.
  EXPECT_EQ(id.serialize(nullptr), 32);
  EXPECT_EQ(id.serialize(reinterpret_cast<char*>(bin)), 32);
  const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(bin, one, 8), 0);
  for (int i = 8; i < 32; ++i) EXPECT_EQ(bin[i], 0);
  r.serialize(reinterpret_cast<char*>(bin));
  EXPECT_EQ(back.deserialize(reinterpret_cast<char*>(bin)), 32);
  // The binary form keeps the exact bits, unlike the text form above, which is allowed 2e-16.
  EXPECT_EQ(back.w, r.w);
  EXPECT_EQ(back.z, r.z);

  std::ostringstream os;
  os << id;
  EXPECT_EQ(os.str(), "[Q]( 1 0 0 0 )");
  const int shown = Quaternion(0.5, -0.25, 0, 1).display(buf);
  EXPECT_EQ(shown, static_cast<int>(std::strlen(buf)));
  EXPECT_STREQ(buf, "Quat: [ 0.5 -0.25 0 1 ]\n");

  const std::string path = testing::TempDir() + "quat_mat.mat";
  Quaternion(1, 2, 3, 4).saveAsMatlab(path.c_str(), "q");
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The values close the file in 32 bytes, so the last 8 hold z. It is 4.0, which shows that the
  // quaternion is saved without normalising.
  ASSERT_EQ(bytes.size(), 128u + 8u + 48u + 8u + 32u);
  double last;
  std::memcpy(&last, bytes.data() + bytes.size() - 8, 8);
  EXPECT_EQ(last, 4.0);
  std::remove(path.c_str());
}

TEST(Quaternion, AccessAndConstruction) {
  const Quaternion n(2, 0, 0, 0, true);
  expectQuatNear(n, Quaternion(1, 0, 0, 0), 0.0);
  const double a[4] = {1, 2, 3, 4};
  Quaternion q(a);
  double out[4];
  q.toArray(out);
  EXPECT_EQ(out[3], 4.0);
  const zorvek::Matrix m = testsupport::make(4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Indices start at 0 and the matrix is filled row by row, so column 1 is 2, 6, 10, 14.
  q.setMatCol(m, 1);
  expectQuatNear(q, Quaternion(2, 6, 10, 14), 0.0);
  q.setMatRow(m, 2);
  expectQuatNear(q, Quaternion(9, 10, 11, 12), 0.0);
  const Vector v = q.vectorValue();
  EXPECT_EQ(v.size, 4u);
  EXPECT_EQ(v[0], 9.0);
  Quaternion fromVec(vec({4, 3, 2, 1}));
  EXPECT_EQ(fromVec.x, 3.0);
  // A longer vector is accepted: the first four elements are taken and the 9 is dropped.
  fromVec = vec({1, 1, 1, 1, 9});
  EXPECT_EQ(fromVec.z, 1.0);
  q.setRotateY(kPi);
  EXPECT_NEAR(q.w, 0.0, 1e-16);
  EXPECT_EQ(q.y, 1.0);
  // The inverse just negates the vector part and does not divide by the squared length, here 30.
  // It is a true inverse for unit quaternions alone.
  q.setInverseOf(Quaternion(1, 2, 3, 4));
  expectQuatNear(q, Quaternion(1, -2, -3, -4), 0.0);
  q.setInverseSelf();
  expectQuatNear(q, Quaternion(1, 2, 3, 4), 0.0);
  EXPECT_DOUBLE_EQ(q.cartesianLength(), std::sqrt(30.0));
}
