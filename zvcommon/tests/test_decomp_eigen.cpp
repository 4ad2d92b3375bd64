// Hessenberg reduction and QR step, determinants, the symmetric 3 x 3 eigen-
// decomposition against LAPACK's dsyev, rotation matrices, snapping, the rotation
// exponential with its integrals, and the Matrix3x3 Euler conversions.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "test_decomp_support.h"
#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

using decompsupport::randomMatrix;
using decompsupport::maxAbsDiff;
using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using testsupport::vec;
using zorvek::Matrix;
using zorvek::Matrix3x3;
using zorvek::Vector;

namespace {

constexpr double kPi = 3.141592653589793;

Matrix3x3 rot(char axis, double a) {
  Matrix3x3 r;
  if (axis == 'x') r.setRotateX(a);
  if (axis == 'y') r.setRotateY(a);
  if (axis == 'z') r.setRotateZ(a);
  return r;
}

Matrix3x3 mul(const Matrix& a, const Matrix& b) {
  Matrix3x3 r;
  r.setMatMulMat(a, b);
  return r;
}

// A random orthogonal 3 x 3 matrix (from a unit quaternion).
Matrix3x3 randomRotation(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  zorvek::Quaternion q(n(rng), n(rng), n(rng), n(rng), true);
  Matrix3x3 r;
  r.setQuat(q);
  return r;
}

// LU determinant through LAPACK's dgetrf.
double luDet(const Matrix& a) {
  std::vector<double> l(values(a));
  std::vector<lapack_int> piv(a.rows);
  LAPACKE_dgetrf(LAPACK_ROW_MAJOR, a.rows, a.rows, l.data(), a.rows, piv.data());
  double d = 1;
  for (ZvSize i = 0; i < a.rows; ++i) d *= (piv[i] != static_cast<lapack_int>(i + 1) ? -1 : 1) * l[i * a.rows + i];
  return d;
}

}  // namespace

TEST(Hessenberg, ReductionAndQrStep) {
  std::mt19937 rng(71);
  for (const ZvSize n : {1, 2, 5, 8}) {
    const Matrix a = randomMatrix(n, n, rng);
    Matrix h(a), q(n, n), t(n, n), back(n, n), qtq(n, n), id(n, n);
    h.setHessenberg(q);
    t.setMatMulMat(q, h);
    back.setMatMulTransMat(t, q);
    EXPECT_LE(maxAbsDiff(back, a), 1e-14 * n);
    qtq.setTransMatMulMat(q, q);
    id.setIdentity();
    EXPECT_LE(maxAbsDiff(qtq, id), 1e-14 * n);
    for (ZvSize i = 2; i < n; ++i)
      for (ZvSize j = 0; j + 1 < i; ++j) EXPECT_NEAR(h(i, j), 0.0, 1e-15);
    // A QR step keeps the similarity: input = q·H'·q^T.
    h.setHessenbergQRstep(q);
    t.setMatMulMat(q, h);
    back.setMatMulTransMat(t, q);
    EXPECT_LE(maxAbsDiff(back, a), 1e-14 * n);
  }
  // Repeated steps on a symmetric tridiagonal matrix converge towards the eigenvalues.
  Matrix s = make(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
  Matrix q(3, 3);
  s.setHessenberg(q);
  for (int k = 0; k < 300; ++k) s.setHessenbergQRstep(q);
  std::vector<double> d{s(0, 0), s(1, 1), s(2, 2)};
  std::sort(d.begin(), d.end());
  EXPECT_NEAR(d[0], 3 - std::sqrt(3.0), 1e-10);
  EXPECT_NEAR(d[1], 3.0, 1e-10);
  EXPECT_NEAR(d[2], 3 + std::sqrt(3.0), 1e-10);
}

TEST(Determinant, AgainstLuAndClosedForms) {
  std::mt19937 rng(72);
  for (const ZvSize n : {1, 2, 3, 4, 7, 12}) {
    const Matrix a = randomMatrix(n, n, rng);
    const double ref = luDet(a);
    EXPECT_NEAR(a.det(), ref, 1e-13 * std::max(1.0, std::fabs(ref))) << n;
    if (n == 2) {
      EXPECT_NEAR(a.det2x2(), ref, 1e-15);
    }
    if (n == 3) {
      EXPECT_NEAR(a.det3x3(), ref, 1e-15);
    }
  }
  Matrix id3(3, 3), id2(2, 2);
  id3.setIdentity();
  id2.setIdentity();
  EXPECT_EQ(id3.det(), 1.0);
  EXPECT_EQ(id2.det(), 1.0);
  EXPECT_EQ(make(2, 2, {-1, 0, 0, 1}).det(), -1.0);
  EXPECT_DOUBLE_EQ(make(2, 2, {0, 1, 1, 0}).det(), -1.0);
  EXPECT_EQ(make(2, 2, {1, 2, 3, 4}).det2x2(), -2.0);
  const std::string sig = "void zorvek::Matrix::extractHouseholderVec(zorvek::Matrix&, zorvek::Vector&, ZvSize) const ";
  EXPECT_EQ(thrownText([] { make(2, 2, {NAN, 1, 1, 1}).det(); }), sig + "illegal value in matrix");
}

TEST(SymmetricEigen3x3, AgainstLapack) {
  std::mt19937 rng(73);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  // Random spectra, and spectra with repeated values (two equal, all three equal, and
  // pairs just inside and outside the grouping tolerance).
  std::vector<std::vector<double>> spectra;
  for (int k = 0; k < 20; ++k) spectra.push_back({u(rng), u(rng), u(rng)});
  spectra.push_back({1, 1, 3});
  spectra.push_back({-2, 5, 5});
  spectra.push_back({4, 4, 4});
  spectra.push_back({1, 1 + 1e-9, 2});
  spectra.push_back({1, 1 + 1e-7, 2});
  for (const auto& sp : spectra) {
    const Matrix3x3 r = randomRotation(rng);
    Matrix3x3 d, a;
    d.setIdentity(0.0);
    for (int i = 0; i < 3; ++i) d(i, i) = sp[i];
    a.setABAt(r, d);
    a.setSymmetric();
    Vector values3(3);
    Matrix3x3 vectors;
    a.symmetricEigen3x3(values3, &vectors);
    std::vector<double> l(testsupport::values(a)), w(3);
    ASSERT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', 3, l.data(), 3, w.data()), 0);
    // The closed form resolves a (nearly) double eigenvalue to about the square root of
    // the rounding unit.
    const bool close = std::fabs(sp[0] - sp[1]) < 1e-3 || std::fabs(sp[1] - sp[2]) < 1e-3 ||
                       std::fabs(sp[0] - sp[2]) < 1e-3;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(values3[i], w[i], close ? 2e-7 : 1e-13) << sp[0] << " " << sp[1] << " " << sp[2];
    // Orthonormal eigenvectors with A·v = lambda·v (within the tolerance a grouped pair
    // allows).
    Matrix3x3 av, vtv, id;
    av.setMatMulMat(a, vectors);
    vtv.setTransMatMulMat(vectors, vectors);
    id.setIdentity();
    EXPECT_LE(maxAbsDiff(vtv, id), 1e-11);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(av(i, c), values3[c] * vectors(i, c), close ? 2e-7 : 1e-12);
    // Distinct values: the same vectors as LAPACK up to the sign.
    if (std::fabs(sp[1] - sp[0]) > 1e-3 && std::fabs(sp[2] - sp[1]) > 1e-3 && std::fabs(sp[2] - sp[0]) > 1e-3) {
      for (int c = 0; c < 3; ++c) {
        const double dot = vectors(0, c) * l[0 * 3 + c] + vectors(1, c) * l[1 * 3 + c] + vectors(2, c) * l[2 * 3 + c];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10);
      }
    }
  }
  // The identity: one group of three, no reflection, the identity as vectors.
  Matrix3x3 id;
  id.setIdentity();
  Vector v3(3);
  Matrix3x3 vecs;
  id.symmetricEigen3x3(v3, &vecs);
  EXPECT_EQ(values(vecs), values(id));
  // Without vectors the order is that of the closed form (largest, smallest, middle).
  make(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}).symmetricEigen3x3(v3, nullptr);
  EXPECT_NEAR(v3[0], 3.0, 1e-14);
  EXPECT_NEAR(v3[1], 1.0, 1e-14);
}

TEST(Rotations, EulerFramesAndSnapping) {
  Matrix3x3 r;
  r.setEuler(vec({0, 0, 90}));
  const Matrix expected = make(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1});
  EXPECT_LE(maxAbsDiff(r, expected), 1e-16);
  std::mt19937 rng(74);
  std::uniform_real_distribution<double> ang(-180.0, 180.0);
  for (int k = 0; k < 20; ++k) {
    const double e0 = ang(rng), e1 = ang(rng) / 2, e2 = ang(rng);
    r.setEuler(vec({e0, e1, e2}));
    const Matrix3x3 ref = mul(mul(rot('z', e2 * kPi / 180), rot('y', e1 * kPi / 180)), rot('x', e0 * kPi / 180));
    EXPECT_LE(maxAbsDiff(r, ref), 1e-15);
  }

  r.setOrthonormalXZ(vec({2, 0, 0}), vec({1, 0, 5}));
  Matrix3x3 id;
  id.setIdentity();
  EXPECT_LE(maxAbsDiff(r, id), 1e-16);
  r.setOrthonormalZX(vec({0, 0, 3}), vec({1, 1, 0}));
  const double h = 1 / std::sqrt(2.0);
  EXPECT_LE(maxAbsDiff(r, make(3, 3, {h, -h, 0, h, h, 0, 0, 0, 1})), 1e-15);
  r.setOrthonormalXZ(vec({1, 0, 0}), vec({2, 0, 0}));
  EXPECT_EQ(values(r), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Right-handed orthonormal frames with the named axes where they belong.
  for (int k = 0; k < 10; ++k) {
    const Vector a = vec({ang(rng), ang(rng), ang(rng)}), b = vec({ang(rng), ang(rng), ang(rng)});
    Matrix3x3 f[4];
    f[0].setOrthonormalXZ(a, b);
    f[1].setOrthonormalYZ(a, b);
    f[2].setOrthonormalZX(a, b);
    f[3].setOrthonormalZY(a, b);
    const int firstCol[4] = {0, 1, 2, 2}, secondCol[4] = {2, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
      Matrix3x3 ftf;
      ftf.setTransMatMulMat(f[i], f[i]);
      EXPECT_LE(maxAbsDiff(ftf, id), 1e-15);
      EXPECT_NEAR(f[i].det3x3(), 1.0, 1e-15);
      const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(f[i](j, firstCol[i]), a[j] / la, 1e-15);
      // The second vector lies in the plane of the first-named and second-named axes:
      // its component along the third axis is zero.
      const int third = 3 - firstCol[i] - secondCol[i];
      double dot = 0;
      for (int j = 0; j < 3; ++j) dot += f[i](j, third) * b[j];
      EXPECT_NEAR(dot, 0.0, 1e-12);
    }
  }

  Matrix s = make(3, 3, {0.1, 0.9, 0, -0.8, 0.2, 0, 0, 0, 0.95});
  s.setSnapToPrincipalAxes();
  EXPECT_EQ(values(s), (std::vector<double>{0, 1, 0, -1, 0, 0, 0, 0, 1}));
  Matrix z = make(2, 2, {0, 0, 0, 0});
  z.setSnapToPrincipalAxes();
  EXPECT_EQ(values(z), (std::vector<double>{1, 0, 0, 1}));
  Matrix negZero = make(2, 2, {-0.0, 0, 0, 0.5});
  negZero.setSnapToPrincipalAxes();
  EXPECT_EQ(values(negZero), (std::vector<double>{1, 0, 0, 1}));
}

TEST(Rotations, ExponentialAndIntegrals) {
  // For a unit v: j2 = ∫0^t exp(-w s K) ds, j1 = its transpose, j3 = the double integral;
  // checked by Simpson's rule on the closed-form rotation.
  const Vector v = vec({0.6, 0.0, 0.8});
  for (const double w : {1.3, -0.7, 0.02, 1e-9}) {
    const double t = 0.9;
    Matrix3x3 e, j1, j2, j3;
    e.setExpMatrixInt(w, v, t, &j1, &j2, &j3);
    zorvek::Quaternion q;
    q.setHelical(vec({-w * t * v[0], -w * t * v[1], -w * t * v[2]}));
    Matrix3x3 rq;
    rq.setQuat(q);
    EXPECT_LE(maxAbsDiff(e, rq), 1e-15);
    const int steps = 200;
    Matrix3x3 i2, i3;
    i2.setIdentity(0.0);
    i3.setIdentity(0.0);
    for (int k = 0; k <= steps; ++k) {
      const double s = t * k / steps, weight = (k == 0 || k == steps) ? 1 : (k % 2 ? 4 : 2);
      Matrix3x3 es, inner;
      es.setExpMatrixInt(w, v, s, nullptr, &inner, nullptr);
      i2.setSelfAddScaMulMat(weight * t / steps / 3, es);
      i3.setSelfAddScaMulMat(weight * t / steps / 3, inner);
    }
    Matrix3x3 j2t;
    j2t.setTransposeOf(j2);
    EXPECT_LE(maxAbsDiff(j2, i2), 1e-10) << w;
    EXPECT_LE(maxAbsDiff(j1, j2t), 1e-15) << w;
    EXPECT_LE(maxAbsDiff(j3, i3), 1e-10) << w;
  }
  // Zero rate: finite limits t·I, t·I and t²/2·I (not NaN).
  Matrix3x3 e, j1, j2, j3, id;
  e.setExpMatrixInt(0.0, v, 2.0, &j1, &j2, &j3);
  id.setIdentity();
  EXPECT_LE(maxAbsDiff(e, id), 0.0);
  Matrix3x3 ref;
  ref.setScaMulMat(2.0, id);
  EXPECT_LE(maxAbsDiff(j1, ref), 1e-15);
  EXPECT_LE(maxAbsDiff(j2, ref), 1e-15);
  ref.setScaMulMat(2.0, id);
  EXPECT_LE(maxAbsDiff(j3, ref), 1e-15);
  // The series and the closed forms agree where they meet.
  Matrix3x3 a1, a2, a3, b1, b2, b3, ea, eb;
  ea.setExpMatrixInt(0.05 * (1 - 1e-12), v, 1.0, &a1, &a2, &a3);
  eb.setExpMatrixInt(0.05 * (1 + 1e-12), v, 1.0, &b1, &b2, &b3);
  EXPECT_LE(maxAbsDiff(a1, b1), 1e-13);
  EXPECT_LE(maxAbsDiff(a3, b3), 1e-13);
  // Matrices without rows are skipped.
  Matrix none;
  e.setExpMatrixInt(1.0, v, 1.0, &none, nullptr, nullptr);
}

TEST(Rotations, CovarianceDifference) {
  const Matrix a = make(2, 2, {1, 0, 2, 3}), b = make(2, 2, {1, 0, 2, 2});
  Matrix d(2, 2);
  d.setSqrtCovarianceDiff(a, b);
  // P = [[1, 2], [2, 13]], Q = [[1, 2], [2, 8]].
  EXPECT_EQ(values(d), (std::vector<double>{0, 0, 0, 5.0 / 13.0}));
  const Matrix c = make(1, 1, {0.5}), e = make(1, 1, {0.0});
  Matrix d1(1, 1);
  d1.setSqrtCovarianceDiff(c, e);
  EXPECT_EQ(d1(0, 0), 0.25);  // divided by 1, not by 0.25
}

TEST(Matrix3x3Euler, ConversionsAndPurify) {
  Matrix3x3 id;
  id.setIdentity();
  double a, b, c;
  id.toEulerYxz(a, b, c, 0);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
  EXPECT_TRUE(std::signbit(b));
  EXPECT_EQ(c, 0.0);
  std::mt19937 rng(75);
  std::uniform_real_distribution<double> u(-1.4, 1.4);
  for (int k = 0; k < 20; ++k) {
    const double x = u(rng), y = u(rng), z = u(rng);
    // Yxz: R = Ry·Rx·Rz; XzyYup: R = Rx·Rz·Ry; ZxyYup: R = Rz·Rx·Ry (the middle angle
    // is the arcsine one).
    const Matrix3x3 yxz = mul(mul(rot('y', x), rot('x', y)), rot('z', z));
    yxz.toEulerYxz(a, b, c, 0);
    EXPECT_NEAR(a, x, 1e-14);
    EXPECT_NEAR(b, y, 1e-14);
    EXPECT_NEAR(c, z, 1e-14);
    const Matrix3x3 xzy = mul(mul(rot('x', x), rot('z', y)), rot('y', z));
    xzy.toEulerXzyYup(a, b, c, 1);
    EXPECT_NEAR(a, x * 57.29577951308232, 1e-12);
    EXPECT_NEAR(b, y * 57.29577951308232, 1e-12);
    EXPECT_NEAR(c, z * 57.29577951308232, 1e-12);
    const Matrix3x3 zxy = mul(mul(rot('z', x), rot('x', y)), rot('y', z));
    zxy.toEulerZxyYup(a, b, c, 2);
    EXPECT_NEAR(a, x, 1e-14);
    EXPECT_NEAR(b, y, 1e-14);
    EXPECT_NEAR(c, z, 1e-14);
  }
  // An element of 1 + 1 ulp gives ±90°, not NaN.
  Matrix3x3 edge;
  edge.setIdentity(0.0);
  edge(1, 2) = -std::nextafter(1.0, 2.0);
  edge(0, 1) = -std::nextafter(1.0, 2.0);
  edge(2, 1) = std::nextafter(1.0, 2.0);
  edge.toEulerYxz(a, b, c, 0);
  EXPECT_EQ(b, 1.570796326794897);
  edge.toEulerXzyYup(a, b, c, 0);
  EXPECT_EQ(b, 1.570796326794897);
  edge.toEulerZxyYup(a, b, c, 0);
  EXPECT_EQ(b, 1.570796326794897);

  Matrix3x3 p;
  p.setArray(std::vector<double>{0.9999999, -1e-9, 0, 0, 0, -1.0000001, 0, 1, 0}.data());
  p.setPurified(1e-6);
  EXPECT_EQ(values(p), (std::vector<double>{1, 0, 0, 0, 0, -1, 0, 1, 0}));
  Matrix3x3 keep;
  keep.setArray(std::vector<double>{1, 0, 0, 0, 0.5, 0, 0, 0, 1}.data());
  const std::vector<double> before = values(keep);
  keep.setPurified(1e-6);
  EXPECT_EQ(values(keep), before);
  keep(1, 1) = NAN;
  keep.setPurified(1e-6);
  EXPECT_TRUE(std::isnan(keep(1, 1)));
}
