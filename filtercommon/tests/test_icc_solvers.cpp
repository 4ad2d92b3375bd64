// Solvers of the in-run compass calibration: fits of exact synthetic spheres and
// ellipsoids, the same fits of noisy points against an independent least-squares
// solution (LAPACKE), neutral results of non-ellipsoids, rotation conversions and the
// running statistics against a two-pass computation.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "icc_solvers.h"

using zorvek::Matrix;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// The normal equations Σ φφᵀ, Σ φ of one regressor kind (4, 6 or 9).
struct Normal {
  // Chooses the term layout in regressor: 4 and 6 have their own, and any other value takes the
  // nine-term one, which is also the most that add's buffer holds.
  int n;
  Matrix H;
  Vector g;
  // add only accumulates, so the fits rely on a fresh matrix and vector holding zeros. A Normal
  // without points is the singular system used further down.
  explicit Normal(int n_) : n(n_), H(n_, n_), g(n_) {}
  // The surface is written as φ·p = 1. The factor 2 on mixed and linear terms makes the fitted
  // parameters the entries of a symmetric matrix and a linear vector directly, without halving
  // them later.
  static void regressor(int n, const double* m, double* phi) {
    const double x = m[0], y = m[1], z = m[2];
    if (n == 4) {
      phi[0] = x * x + y * y + z * z;
      phi[1] = 2 * x, phi[2] = 2 * y, phi[3] = 2 * z;
    } else if (n == 6) {
      phi[0] = x * x, phi[1] = y * y, phi[2] = z * z;
      phi[3] = 2 * x, phi[4] = 2 * y, phi[5] = 2 * z;
    } else {
      phi[0] = x * x, phi[1] = y * y, phi[2] = z * z;
      phi[3] = 2 * x * y, phi[4] = 2 * x * z, phi[5] = 2 * y * z;
      phi[6] = 2 * x, phi[7] = 2 * y, phi[8] = 2 * z;
    }
  }
  // Every point has the right-hand side 1, so φ times that side is φ itself and g is the plain sum
  // of the regressors.
  void add(const double* m) {
    double phi[9];
    regressor(n, m, phi);
    for (int i = 0; i < n; ++i) {
      g[i] += phi[i];
      for (int j = 0; j < n; ++j) H(i, j) += phi[i] * phi[j];
    }
  }
};

// Points b + K·h with h spread over a sphere of radius r (plus noise).
std::vector<Vector3> ellipsoidPoints(const Matrix3x3& K, const Vector3& b, double r, int count, double noise,
                                     unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n01(0.0, 1.0);
  std::vector<Vector3> pts;
  for (int k = 0; k < count; ++k) {
    // Three independent normal values divided by their length give a direction spread evenly over
    // the sphere, without crowding at the poles.
    Vector3 h(n01(rng), n01(rng), n01(rng));
    const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    Vector3 m;
    for (int i = 0; i < 3; ++i) {
      // The noise value is drawn even when noise is 0, so a given seed yields the same directions
      // with and without noise.
      m[i] = b[i] + noise * n01(rng);
      for (int j = 0; j < 3; ++j) m[i] += K(i, j) * h[j] * r / len;
    }
    pts.push_back(m);
  }
  return pts;
}

Normal normalOf(int n, const std::vector<Vector3>& pts) {
  Normal ne(n);
  for (const Vector3& p : pts) ne.add(p.data);
  return ne;
}

Matrix3x3 mat3(std::initializer_list<double> v) {
  Matrix3x3 m;
  int k = 0;
  for (double x : v) m.data[k++] = x;
  return m;
}

TEST(IccSolvers, ExactSphereAndAxisAlignedEllipsoid) {
  Helper helper;
  Vector work(Helper::kWorkSize);
  const Vector3 b(0.3, -0.2, 0.45);
  Matrix3x3 I;
  I.setIdentity();
  Matrix3x3 twice;
  twice.setIdentity(2.0);
  const auto sphere = ellipsoidPoints(I, b, 2.0, 200, 0.0, 1);
  Vector3 off4;
  const Normal n4 = normalOf(4, sphere);
  const Matrix H4copy(n4.H);
  helper.solve4DOF(off4, n4.H, n4.g, work);
  EXPECT_TRUE(n4.H == H4copy);  // the caller's sums stay untouched
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(off4[i], b[i], 1e-9);

  Vector3 off6, gains;
  Normal n6 = normalOf(6, sphere);
  ASSERT_TRUE(helper.solve6DOF(off6, gains, n6.H, n6.g, work));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(off6[i], b[i], 1e-9);
    EXPECT_NEAR(gains[i], 1.0, 1e-9);
  }
  // Squared semi-axes 1, 4, 9: gains (1, 2, 3) / 2.
  const auto ell = ellipsoidPoints(mat3({1, 0, 0, 0, 2, 0, 0, 0, 3}), b, 1.0, 300, 0.0, 2);
  n6 = normalOf(6, ell);
  ASSERT_TRUE(helper.solve6DOF(off6, gains, n6.H, n6.g, work));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(off6[i], b[i], 1e-9);
    // The common scale cannot be told from the field strength, so the gains are normalised to mean
    // 1: semi-axes 1, 2, 3 have mean 2, giving 0.5, 1, 1.5.
    EXPECT_NEAR(gains[i], (i + 1) / 2.0, 1e-9);
  }
  Vector3 off9;
  Matrix3x3 K9;
  Normal n9 = normalOf(9, ell);
  ASSERT_TRUE(helper.solve9DOF(off9, K9, n9.H, n9.g, work));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(off9[i], b[i], 1e-9);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(K9(i, j), i == j ? (i + 1) / 2.0 : 0.0, 1e-9);
  }
  // The radius 2 must not show up in the matrix: the normalisation removes it and leaves the
  // identity.
  n9 = normalOf(9, sphere);
  ASSERT_TRUE(helper.solve9DOF(off9, K9, n9.H, n9.g, work));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(K9(i, j), i == j ? 1.0 : 0.0, 1e-9);
}

TEST(IccSolvers, ExactGeneralEllipsoid) {
  Helper helper;
  Vector work(Helper::kWorkSize);
  // Upper triangular with mean diagonal 1: the fit recovers it exactly.
  const Matrix3x3 K = mat3({1.2, 0.1, -0.15, 0, 0.8, 0.05, 0, 0, 1.0});
  const Vector3 b(-0.4, 0.25, 0.1);
  // The points determine only K·Kᵀ up to scale, so the radius 0.5 is lost and any rotation of h
  // would give the same surface. The upper triangular form with mean diagonal 1 picks one matrix
  // out of these.
  const auto pts = ellipsoidPoints(K, b, 0.5, 400, 0.0, 3);
  const Normal n9 = normalOf(9, pts);
  Vector3 off;
  Matrix3x3 M;
  ASSERT_TRUE(helper.solve9DOF(off, M, n9.H, n9.g, work));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(off[i], b[i], 1e-9);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(M(i, j), K(i, j), 1e-9) << i << j;
  }
  // Any soft-iron matrix: the calibrated samples share one length.
  const Matrix3x3 R = mat3({0.9, 0.3, -0.1, 0.2, 1.1, 0.25, -0.3, 0.1, 0.95});
  // R is not triangular, so M can match it only up to scale and a rotation. Hence lengths are
  // compared below, not elements.
  const auto pts2 = ellipsoidPoints(R, b, 1.0, 400, 0.0, 4);
  const Normal m9 = normalOf(9, pts2);
  ASSERT_TRUE(helper.solve9DOF(off, M, m9.H, m9.g, work));
  Matrix3x3 Minv;
  Minv.setInverseOf3x3(M);
  // A negative value marks that no length has been taken yet; the first point then sets the
  // reference for the others.
  double first = -1.0;
  for (const Vector3& p : pts2) {
    Vector3 d, h;
    d.setVecSubVec(p, off);
    h.setMatMulVec(Minv, d);
    const double len = h.l2Norm();
    if (first < 0) first = len;
    EXPECT_NEAR(len, first, 1e-9);
  }
}

TEST(IccSolvers, NoisyFitsAgreeWithLapackLeastSquares) {
  Helper helper;
  Vector work(Helper::kWorkSize);
  const Matrix3x3 K = mat3({1.1, 0.2, 0.0, 0.1, 0.9, -0.1, 0.05, 0.0, 1.0});
  const Vector3 b(0.2, 0.1, -0.3);
  const auto pts = ellipsoidPoints(K, b, 0.6, 500, 0.01, 5);
  // With n = 4 a sphere is fitted to ellipsoid points. That is fine here, because both ways
  // minimise the same residual and only their agreement is checked, not the distance to b.
  for (int n : {4, 9}) {
    SCOPED_TRACE(n);
    // Row-major design matrix, ones on the right.
    std::vector<double> A, y(pts.size(), 1.0);
    for (const Vector3& p : pts) {
      double phi[9];
      Normal::regressor(n, p.data, phi);
      A.insert(A.end(), phi, phi + n);
    }
    // dgels overwrites its inputs: the first n entries of y become the parameters. A and y are
    // therefore built anew for each n.
    ASSERT_EQ(LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', int(pts.size()), n, 1, A.data(), n, y.data(), 1), 0);
    const double* p = y.data();
    const Normal ne = normalOf(n, pts);
    Vector3 off;
    if (n == 4) {
      helper.solve4DOF(off, ne.H, ne.g, work);
      // Completing the square in p0·|m|² + 2·(p1, p2, p3)·m = 1 puts the centre at -(p1, p2, p3) /
      // p0.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(off[i], -p[i + 1] / p[0], 1e-8);
      continue;
    }
    // Follows the regressor order: squares in p[0] to p[2], then xy, xz, yz in p[3] to p[5]. The
    // centre solves Q·c = -(p[6], p[7], p[8]).
    double Q[9] = {p[0], p[3], p[4], p[3], p[1], p[5], p[4], p[5], p[2]};
    double c[3] = {-p[6], -p[7], -p[8]};
    double Qc[9];
    // dgesv replaces its matrix by the LU factors, while Q itself is still needed for the corner
    // and for M.
    std::copy(Q, Q + 9, Qc);
    int piv[3];
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, 3, 1, Qc, 3, piv, c, 1), 0);
    // M = -Q / corner, L·Lᵀ = M (dpotrf), W = (Lᵀ)⁻¹ (dtrtri), normalised.
    double corner = -1.0;
    // Adds up the quadric's value at the centre, cᵀQc + 2·l·c - 1, which is negative for an
    // ellipsoid. A sphere of radius 2 about the origin has Q = I/4 and corner -1, so M = I/4, its
    // factor is I/2 and the inverse 2·I.
    for (int i = 0; i < 3; ++i) {
      corner += 2.0 * p[6 + i] * c[i];
      for (int j = 0; j < 3; ++j) corner += c[i] * Q[3 * i + j] * c[j];
    }
    double L[9];
    for (int k = 0; k < 9; ++k) L[k] = -Q[k] / corner;
    ASSERT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', 3, L, 3), 0);  // L holds U = Lᵀ
    // dpotrf leaves the other triangle as it was, with old entries of M in it. The comparison
    // below reads all nine elements, so they have to be cleared.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < i; ++j) L[3 * i + j] = 0.0;
    ASSERT_EQ(LAPACKE_dtrtri(LAPACK_ROW_MAJOR, 'U', 'N', 3, L, 3), 0);
    const double mean = (L[0] + L[4] + L[8]) / 3.0;
    Matrix3x3 M;
    ASSERT_TRUE(helper.solve9DOF(off, M, ne.H, ne.g, work));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(off[i], c[i], 1e-8);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(M(i, j), L[3 * i + j] / mean, 1e-8);
    }
    // Close to the truth too (the noise is small).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(off[i], b[i], 0.01);
  }
}

TEST(IccSolvers, NonEllipsoidsGiveNeutralResults) {
  Helper helper;
  Vector work(Helper::kWorkSize);
  // Hyperboloid x² + y² - z² = 1 around an offset.
  std::vector<Vector3> pts;
  // t winds a little over three times round the axis (up to 19.9 rad) while s climbs from -1.5 to
  // 1.485, so the points cover both sides of the waist.
  for (int k = 0; k < 200; ++k) {
    const double t = 0.1 * k, s = -1.5 + 0.015 * k;
    const double r = std::sqrt(1 + s * s);
    pts.emplace_back(0.3 + r * std::cos(t), r * std::sin(t) - 0.2, s + 0.1);
  }
  // Values that are neither neutral nor plausible, so the checks show that a refused fit really
  // writes its outputs.
  Vector3 off(9, 9, 9), gains(9, 9, 9);
  Matrix3x3 M;
  const Normal n9 = normalOf(9, pts);
  EXPECT_FALSE(helper.solve9DOF(off, M, n9.H, n9.g, work));
  EXPECT_EQ(off, Vector3(0, 0, 0));
  Matrix3x3 I;
  I.setIdentity();
  EXPECT_EQ(M, I);
  const Normal n6 = normalOf(6, pts);
  EXPECT_FALSE(helper.solve6DOF(off, gains, n6.H, n6.g, work));
  EXPECT_EQ(gains, Vector3(1, 1, 1));
  EXPECT_EQ(off, Vector3(0, 0, 0));
  // A singular (all-zero) system: non-finite parameters never count as a fit.
  Normal empty(9);
  // Set again because the refused fit before has left zeros here.
  off = Vector3(9, 9, 9);
  EXPECT_FALSE(helper.solve9DOF(off, M, empty.H, empty.g, work));
  EXPECT_EQ(M, I);
  EXPECT_EQ(off, Vector3(0, 0, 0));
  Normal empty6(6);
  EXPECT_FALSE(helper.solve6DOF(off, gains, empty6.H, empty6.g, work));
  EXPECT_EQ(gains, Vector3(1, 1, 1));
  // Unlike the other two, the sphere fit substitutes no neutral result, so its caller has to check
  // the offset for finite values.
  Normal empty4(4);
  helper.solve4DOF(off, empty4.H, empty4.g, work);  // passes non-finite values on
  EXPECT_FALSE(off.isValid(0.0));
}

TEST(IccSolvers, RotationConversionsAndSolve) {
  Matrix3x3 I, R;
  I.setIdentity();
  Vector3 r;
  // At angle zero the rotation axis is undefined; the result must still be exactly zero and not
  // 0/0.
  Helper::rMatToHelical(I, r);
  EXPECT_EQ(r, Vector3(0, 0, 0));
  R.setIdentity();
  R.setRotateZ(M_PI / 2);
  Helper::rMatToHelical(R, r);
  EXPECT_NEAR(r[0], 0.0, 1e-12);
  EXPECT_NEAR(r[1], 0.0, 1e-12);
  EXPECT_NEAR(r[2], M_PI / 2, 1e-12);
  // Its length is about 0.37 rad, well below π, where a rotation has just one such vector and the
  // round trip must return it.
  const Vector3 v(0.1, -0.2, 0.3);
  Helper::helicalToRMat(v, R);
  Helper::rMatToHelical(R, r);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], v[i], 1e-12);
  // solveRot: x = H⁻¹g, rotation of -x.
  Helper helper;
  Vector work(Helper::kWorkSize);
  Matrix H(3, 3);
  H(0, 0) = 2, H(1, 1) = 4, H(2, 2) = 5, H(0, 1) = H(1, 0) = 1;
  Vector g(3);
  // Four times the first row less the second gives 7·x0 = 0.2, so x0 = 1/35 and x1 = 0.1 - 2/35 =
  // 3/70. The third row stands alone: -0.5 / 5 = -0.1.
  g[0] = 0.1, g[1] = 0.2, g[2] = -0.5;
  helper.solveRot(R, H, g, work);
  Helper::rMatToHelical(R, r);
  // x = (1/35, 3/70, -0.1) solves H·x = g.
  EXPECT_NEAR(r[0], -1.0 / 35, 1e-12);
  EXPECT_NEAR(r[1], -3.0 / 70, 1e-12);
  EXPECT_NEAR(r[2], 0.1, 1e-12);
}

TEST(IccSolvers, WelfordAgreesWithTwoPass) {
  Helper helper;
  double mean = 0, s = 0;
  // The last argument is the number of samples taken before this one, so a new series starts with
  // 0.
  Helper::updateVarianceCalculation(mean, s, 4.0, 0);
  EXPECT_EQ(mean, 4.0);
  EXPECT_EQ(s, 0.0);
  mean = s = 0;
  // For 1, 2, 3 the mean runs 1, 1.5, 2 and the sum of squared deviations 0, 0.5, 2; the deviation
  // is then sqrt(2 / (3 - 1)) = 1.
  for (unsigned long k = 0; k < 3; ++k) Helper::updateVarianceCalculation(mean, s, double(k + 1), k);
  EXPECT_DOUBLE_EQ(helper.stdDev(mean, s, 3), 1.0);
  // With the divisor n - 1, fewer than two samples have no spread to compute and must give 0.
  EXPECT_EQ(helper.stdDev(mean, s, 0), 0.0);
  EXPECT_EQ(helper.stdDev(mean, s, 1), 0.0);
  // A large offset with small spread, where a one-pass sum of squares loses digits.
  std::mt19937 rng(7);
  std::normal_distribution<double> nd(1e6, 0.01);
  std::vector<double> x(1000);
  mean = s = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    x[k] = nd(rng);
    Helper::updateVarianceCalculation(mean, s, x[k], k);
  }
  double m2 = 0;
  for (double v : x) m2 += v;
  m2 /= x.size();
  double ss = 0;
  for (double v : x) ss += (v - m2) * (v - m2);
  EXPECT_NEAR(mean, m2, 1e-9);
  EXPECT_NEAR(helper.stdDev(mean, s, x.size()), std::sqrt(ss / (x.size() - 1)), 1e-10);
  Vector xv(x.size(), x.data());
  EXPECT_NEAR(helper.stdDev(mean, s, x.size()), xv.stdDev(), 1e-10);
}

TEST(IccSolvers, SdiWindow) {
  Quaternion q(5, 5, 5, 5);
  Vector3 v(1, 1, 1);
  // Without any steps the outputs are still overwritten, with the identity rotation and a zero
  // vector.
  Helper::sdiWindow(q, v, Matrix(), Matrix());
  EXPECT_EQ(q, Quaternion(1, 0, 0, 0));
  EXPECT_EQ(v, Vector3(0, 0, 0));
  // Two steps: turn 90° about z, then move along x of the turned frame (= y).
  Matrix dq(2, 4), dv(2, 3);
  // A quaternion carries the half angle: cos 45° = sin 45° = sqrt(0.5) for the 90° turn.
  const double c = std::sqrt(0.5);
  dq(0, 0) = c, dq(0, 3) = c;
  // The second step turns nothing, but its row still needs w = 1, since an all-zero quaternion is
  // no rotation.
  dq(1, 0) = 1;
  dv(1, 0) = 1;
  Helper::sdiWindow(q, v, dq, dv);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  // Had the move not been rotated by the turn gathered so far, it would have ended up in v[0].
  EXPECT_NEAR(v[1], 1.0, 1e-15);
  EXPECT_NEAR(q.w, c, 1e-15);
}

}  // namespace
