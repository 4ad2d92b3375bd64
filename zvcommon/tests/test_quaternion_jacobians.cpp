// Quaternion Jacobians against central finite differences of the functions they
// differentiate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

using testsupport::vec;
using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

using Fn = std::function<std::vector<double>(const std::vector<double>&)>;

// Compares the analytic Jacobians with central differences of the functions they belong to. For
// most maps, q4 and fromV turn quaternions into plain vectors, numeric shifts one input at a time,
// and expectJacobian compares the matrices. Interpolation takes another path: its Jacobians belong
// to the sum before normalising, so slerpSum restates that sum in long double and slerpNumeric
// differentiates it. The tests steer their samples away from points where a branch or a sign
// change would spoil a difference, and count the cases reached.
std::vector<double> q4(const ZvQuaternion& q) { return {q.w, q.x, q.y, q.z}; }
// The values are taken without normalising. A shifted component moves the quaternion off unit
// length, and the partial derivatives need exactly that.
Quaternion fromV(const std::vector<double>& v) { return Quaternion(v[0], v[1], v[2], v[3]); }

// Central differences of f at x, step h.
std::vector<std::vector<double>> numeric(const Fn& f, std::vector<double> x, double h = 1e-6) {
  // The first call of f just finds the number of outputs. x is a copy, so shifting it does not
  // touch the caller's vector.
  const size_t m = f(x).size(), n = x.size();
  std::vector<std::vector<double>> j(m, std::vector<double>(n));
  for (size_t c = 0; c < n; ++c) {
    const double x0 = x[c];
    x[c] = x0 + h;
    const std::vector<double> fp = f(x);
    x[c] = x0 - h;
    const std::vector<double> fm = f(x);
    // Restored from the saved value, since adding h back would leave a rounding error for the
    // columns that follow.
    x[c] = x0;
    // Row r is the output and column c the input. With h = 1e-6 the truncation error is near 1e-12
    // and the rounding error near 1e-10, both well below the 1e-6 that expectJacobian allows.
    for (size_t r = 0; r < m; ++r) j[r][c] = (fp[r] - fm[r]) / (2 * h);
  }
  return j;
}

// Within 1e-6 relative to the largest element (at least 1).
void expectJacobian(const ZvMatrix& a, const std::vector<std::vector<double>>& ref, const char* what) {
  // The sizes are asserted first because the loops below index ref by the matrix dimensions. ref
  // must have at least one row.
  ASSERT_EQ(a.rows, ref.size()) << what;
  ASSERT_EQ(a.cols, ref[0].size()) << what;
  // Starting at 1 keeps the tolerance absolute for small matrices; with a largest element of 50 it
  // becomes 5e-5.
  double scale = 1.0;
  for (const auto& row : ref)
    for (double v : row) scale = std::max(scale, std::fabs(v));
  // Rows are stride elements apart, which may be more than cols, so the element address is built
  // from stride.
  for (ZvSize r = 0; r < a.rows; ++r)
    for (ZvSize c = 0; c < a.cols; ++c)
      EXPECT_NEAR(a.data[r * a.stride + c], ref[r][c], 1e-6 * scale) << what << " (" << r << ", " << c << ")";
}

Quaternion randomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Quaternion q(n(rng), n(rng), n(rng), n(rng));
  q.setNormalizeSelf();
  return q;
}

// The unnormalised weighted sum R of the interpolation, as defined for its Jacobians,
// in long double so that differences with tiny steps stay accurate near p = q.
using LD = long double;
// b weights P and a weights Q. Q is passed by value because the shorter arc negates it in place,
// together with c.
std::vector<LD> slerpSum(const std::vector<LD>& P, std::vector<LD> Q, LD t, bool shorterArc) {
  LD c = 0;
  for (int i = 0; i < 4; ++i) c += P[i] * Q[i];
  if (shorterArc && c < 0) {
    c = -c;
    for (LD& e : Q) e = -e;
  }
  // Rounding can push the dot product of nearly equal quaternions just above 1, where the
  // arccosine is NaN.
  c = std::min<LD>(1, c);
  const LD theta = std::acos(c);
  LD a, b;
  // As theta goes to 0 the quotients become 0/0, so small angles use a series in m = c - 1. For p
  // = q, m is 0 and the weights are simply 1 - t and t.
  if (theta > 4e-4L) {
    b = std::sin((1 - t) * theta) / std::sin(theta);
    a = std::sin(t * theta) / std::sin(theta);
  } else {
    const LD m = c - 1, u = 1 - t;
    b = u + (u * u - 1) * u / 3 * m + 1.5L * u * (u * u * u * u / 15 + 0.26666666666666666L - u * u / 3) * m * m;
    a = t + (t * t - 1) * t / 3 * m + 1.5L * t * (t * t * t * t / 15 + 0.26666666666666666L - t * t / 3) * m * m;
  }
  std::vector<LD> r(4);
  // Left unnormalised on purpose of the compare: dividing by the length here would add terms that
  // the Jacobians do not contain.
  for (int i = 0; i < 4; ++i) r[i] = b * P[i] + a * Q[i];
  return r;
}

// Central differences of the weighted sum with respect to p (which = 0) or q (1).
std::vector<std::vector<double>> slerpNumeric(const ZvQuaternion& p, const ZvQuaternion& q, double t, bool shorter,
                                              int which) {
  std::vector<LD> P{p.w, p.x, p.y, p.z}, Q{q.w, q.x, q.y, q.z};
  // The dot product sets the step. At the smallest angle used, 1.17e-4, 1 - c is about 6.8e-9 and
  // h about 6.8e-12; in double, rounding alone would then cost about 1e-5, more than the
  // tolerance.
  LD c = 0;
  for (int i = 0; i < 4; ++i) c += P[i] * Q[i];
  // Steps well below 1 - |c|, so that no difference crosses the branch or the clamp.
  const LD h = std::min<LD>(1e-7L, (1 - std::fabs(c)) / 1000);
  std::vector<std::vector<double>> j(4, std::vector<double>(4));
  // x refers to P or Q, so shifting it changes the operand that the calls below read.
  std::vector<LD>& x = which == 0 ? P : Q;
  for (int col = 0; col < 4; ++col) {
    const LD x0 = x[col];
    x[col] = x0 + h;
    const std::vector<LD> fp = slerpSum(P, Q, t, shorter);
    x[col] = x0 - h;
    const std::vector<LD> fm = slerpSum(P, Q, t, shorter);
    x[col] = x0;
    // Narrowed to double after the subtraction; earlier, the digits that long double adds would be
    // lost.
    for (int r = 0; r < 4; ++r) j[r][col] = static_cast<double>((fp[r] - fm[r]) / (2 * h));
  }
  return j;
}

}  // namespace

TEST(QuaternionJacobians, ProductsRotationAndNormalisation) {
  std::mt19937 rng(21);
  for (int k = 0; k < 20; ++k) {
    const Quaternion p = randomUnit(rng), q = randomUnit(rng);
    // The derivative of x·q by x depends on q alone, so the method is static and takes no p. The
    // differences are still formed at p.
    expectJacobian(Quaternion::selfMulQuat_Jacobian(q),
                   numeric([&](const std::vector<double>& x) { return q4(zorvek::quatMul(fromV(x), q)); }, q4(p)),
                   "selfMulQuat");
    expectJacobian(Quaternion::quatMulSelf_Jacobian(q),
                   numeric([&](const std::vector<double>& x) { return q4(zorvek::quatMul(q, fromV(x))); }, q4(p)),
                   "quatMulSelf");
    const Quaternion s = randomUnit(rng);
    expectJacobian(Quaternion::quatMulSelfMulQuat_Jacobian(p, q),
                   numeric([&](const std::vector<double>& x) { return q4(fromV(x).quatMulSelfMulQuat(p, q)); }, q4(s)),
                   "quatMulSelfMulQuat");
    const Vector v = vec({0.7, -1.3, 0.4});
    expectJacobian(p.rotate_Jacobian(v),
                   numeric([&](const std::vector<double>& x) {
                     const Vector r = fromV(x).rotate(v);
                     return std::vector<double>{r[0], r[1], r[2]};
                   }, q4(p)),
                   "rotate");
    // Length 2 makes the factor 1/|q| visible; with unit input a missing factor would go
    // unnoticed.
    const Quaternion big(2 * p.w, 2 * p.x, 2 * p.y, 2 * p.z);
    Quaternion n;
    expectJacobian(big.quatNormalize_Jacobian(n),
                   numeric([&](const std::vector<double>& x) {
                     Quaternion r = fromV(x);
                     r.setNormalizeSelf();
                     return q4(r);
                   }, q4(big)),
                   "quatNormalize");
    // The call also stores the normalised quaternion in its argument, which must be p again.
    EXPECT_NEAR(n.w, p.w, 1e-15);
  }
  // Fixed values.
  const zorvek::MatrixF<3, 4> r = Quaternion(1, 0, 0, 0).rotate_Jacobian(vec({1, 0, 0}));
  // The 2 in the first column comes from a rotation formula with w² in it, which scales with the
  // squared length. The form 1 - 2(y² + z²) agrees for unit quaternions but has derivative 0
  // there.
  EXPECT_EQ(testsupport::values(r), (std::vector<double>{2, 0, 0, 0, 0, 0, 0, 2, 0, 0, -2, 0}));
  Quaternion n;
  const zorvek::MatrixF<4, 4> jn = Quaternion(2, 0, 0, 0).quatNormalize_Jacobian(n);
  EXPECT_EQ(n.w, 1.0);
  // The Jacobian is (I - n·nᵀ)/|q|. Along w it vanishes, as stretching does not change the
  // direction, and the other directions get 1/2.
  EXPECT_EQ(testsupport::values(jn), (std::vector<double>{0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}));
}

TEST(QuaternionJacobians, RotationVectorMaps) {
  std::mt19937 rng(22);
  auto helical = [](const std::vector<double>& x) {
    const Vector r = fromV(x).toHelical();
    return std::vector<double>{r[0], r[1], r[2]};
  };
  // Counters for the cases met, so that the test fails if the samples stop reaching one of them.
  int small = 0, large = 0, negative = 0;
  for (int k = 0; k < 60; ++k) {
    Quaternion q = randomUnit(rng);
    // s is the sine of half the angle. At w = 0 the rotation vector jumps to the opposite way
    // round, so a difference taken across it would be meaningless.
    const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Keep away from the branch boundary s = 1/√2 and from w = 0.
    if (std::fabs(s - 0.7071067811865476) < 1e-3 || std::fabs(q.w) < 1e-2) continue;
    (q.w < 0 ? negative : s <= 0.7071067811865476 ? small : large)++;
    expectJacobian(q.toHelical_Jacobian(), numeric(helical, q4(q)), "toHelical");

    Vector3 r(0, 0, 0);
    std::uniform_real_distribution<double> u(-1.7, 1.7);
    // Components up to 1.7 give a length of at most 2.95, below π.
    r = Vector3(u(rng), u(rng), u(rng));
    const std::vector<double> rv{r[0], r[1], r[2]};
    expectJacobian(Quaternion::setHelical_Jacobian(r),
                   numeric([](const std::vector<double>& x) {
                     Quaternion out;
                     out.setHelical(vec({x[0], x[1], x[2]}));
                     return q4(out);
                   }, rv),
                   "setHelical");
  }
  EXPECT_GT(small, 3);
  EXPECT_GT(large, 3);
  EXPECT_GT(negative, 3);

  // At zero.
  EXPECT_EQ(testsupport::values(Quaternion::setHelical_Jacobian(vec({0, 0, 0}))),
            testsupport::values(Quaternion::setHelical_JacobianAtZero()));
  // Near zero w = cos(|r|/2) is flat, which gives the row of zeros, and the vector part is about
  // r/2, which gives the 0.5 entries.
  EXPECT_EQ(testsupport::values(Quaternion::setHelical_JacobianAtZero()),
            (std::vector<double>{0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}));
  const Matrix j = Quaternion(1, 0, 0, 0).toHelical_Jacobian();
  // The factors 2 undo the 0.5 of setHelical, as the two maps are inverse to each other near the
  // identity.
  EXPECT_EQ(testsupport::values(j), (std::vector<double>{0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}));
  // w rounds just above 1 in the arccosine branch: no NaN.
  const Matrix edge = Quaternion(std::nextafter(1.0, 2.0), 0.8, 0, 0).toHelical_Jacobian();
  // x = 0.8 lies above 1/√2, which selects the arccosine branch even though this quaternion is not
  // of unit length.
  EXPECT_TRUE(Matrix(edge).isValid(0));
}

TEST(QuaternionJacobians, SlerpAgainstDifferencesOfTheWeightedSum) {
  std::mt19937 rng(23);
  Matrix jp(4, 4), jq(4, 4);
  int flipped = 0;
  for (int k = 0; k < 40; ++k) {
    const Quaternion p = randomUnit(rng);
    Quaternion q = randomUnit(rng);
    if (k >= 30) {
      // Small angles, both sides of the branch at 4e-4, and the sign flip.
      const double angle = (k % 2 ? 3.9e-4 : 4.1e-4) * ((k % 4) < 2 ? 1 : 0.3);
      Quaternion d;
      // setRotateZ halves its argument inside the quaternion, so passing 2·angle puts q at exactly
      // angle from p, the quantity the branch looks at.
      d.setRotateZ(2 * angle);
      q.setQuatMulQuat(p, d);
      // Negated for k = 30, 33, 36 and 39, which makes the dot product negative at small angles
      // too.
      if (k % 3 == 0) q = Quaternion(-q.w, -q.x, -q.y, -q.z);
    }
    for (const bool shorter : {true, false}) {
      // Seven values of t from 0.1 to 0.9, so neither end is hit.
      const double t = 0.1 + 0.8 * (k % 7) / 6.0;
      Quaternion out;
      out.setSlerp_Jacobian(p, q, t, &jp, &jq, shorter);
      if (shorter && zorvek::quatDot(p, q) < 0) ++flipped;
      expectJacobian(jp, slerpNumeric(p, q, t, shorter, 0), "slerp jp");
      expectJacobian(jq, slerpNumeric(p, q, t, shorter, 1), "slerp jq");
      // this = R / |R|, which is the interpolated quaternion. Near p = q the double
      // arccosine carries about 1e-10 of rounding; along the long arc of nearly opposite
      // quaternions the weights are large and cancel.
      const double tol = k < 30 ? 1e-14 : shorter ? 1e-9 : 1e-7;
      const std::vector<LD> r = slerpSum({p.w, p.x, p.y, p.z}, {q.w, q.x, q.y, q.z}, t, shorter);
      const LD len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
      EXPECT_NEAR(out.w, static_cast<double>(r[0] / len), tol);
      EXPECT_NEAR(out.z, static_cast<double>(r[3] / len), tol);
      Quaternion plain;
      plain.setSlerp(p, q, t, 1e-16, shorter);
      // The interpolated value must also agree with plain setSlerp, so the two methods cannot
      // drift apart.
      EXPECT_TRUE(out.isEqual(plain, 1e-9));
    }
  }
  EXPECT_GT(flipped, 3);

  // p = q: small-angle branch with m = 0.
  const Quaternion p(0.5, 0.5, -0.5, 0.5);
  const double t = 0.3;
  Quaternion out;
  out.setSlerp_Jacobian(p, p, t, &jp, &jq, true);
  EXPECT_NEAR(out.w, 0.5, 1e-16);
  // With p = q the derivative of the sum is (1 - t)·I + D·p·pᵀ for p and t·I + D·p·pᵀ for q, where
  // D adds the slopes of both weights with respect to c. For t = 0.3 that is -0.091 - 0.119 =
  // -0.21.
  const double D = (t * t - 1) * t / 3 + ((1 - t) * (1 - t) - 1) * (1 - t) / 3;
  const double P[4] = {p.w, p.x, p.y, p.z};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(jp(r, c), D * P[r] * P[c] + (r == c ? 1 - t : 0), 1e-15);
      EXPECT_NEAR(jq(r, c), D * P[r] * P[c] + (r == c ? t : 0), 1e-15);
    }
  // The two branches agree across the boundary, values and derivatives alike.
  Matrix jp2(4, 4), jq2(4, 4);
  Quaternion a, b, d1, d2, q1, q2;
  // d1 and d2 lie 1e-9 on either side of the limit. The inputs differ by so little that a larger
  // difference in the results could come only from the branches.
  d1.setRotateX(2 * (4e-4 - 1e-9));
  d2.setRotateX(2 * (4e-4 + 1e-9));
  q1.setQuatMulQuat(p, d1);
  q2.setQuatMulQuat(p, d2);
  a.setSlerp_Jacobian(p, q1, 0.4, &jp, &jq, true);
  b.setSlerp_Jacobian(p, q2, 0.4, &jp2, &jq2, true);
  EXPECT_TRUE(a.isEqual(b, 1e-8));
  EXPECT_TRUE(jp.isEqual(jp2, 1e-6));
  EXPECT_TRUE(jq.isEqual(jq2, 1e-6));
  // Without jp nothing but this is written.
  out.setSlerp_Jacobian(p, q1, 0.4, nullptr, nullptr, true);
  // The tolerance of 0.0 asks for the same numbers as the call that also filled the Jacobians.
  EXPECT_TRUE(out.isEqual(a, 0.0));
}
