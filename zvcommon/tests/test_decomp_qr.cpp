// Givens, fast Givens and Householder QR, the bottom-triangle variant, QtCR and the QR
// solve; R against LAPACK's dgeqrf.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_decomp_support.h"
#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

using decompsupport::randomMatrix;
using decompsupport::maxAbsDiff;
using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using zorvek::Matrix;
using zorvek::Vector;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The upper triangle of r (rows x cols), zero below.
Matrix upper(const Matrix& r) {
  Matrix u(r);
  for (ZvSize i = 0; i < u.rows; ++i)
    for (ZvSize j = 0; j < std::min(i, u.cols); ++j) u(i, j) = 0.0;
  return u;
}

// |Q·R - A| and |Q^T·Q - I|, both within 10·n·eps (scaled by the size of A).
void expectFactorisation(const Matrix& q, const Matrix& r, const Matrix& a) {
  const ZvSize n = std::max(a.rows, a.cols);
  Matrix qr(a.rows, a.cols), qtq(q.cols, q.cols), id(q.cols, q.cols);
  qr.setMatMulMat(q, upper(r));
  qtq.setTransMatMulMat(q, q);
  id.setIdentity();
  double scale = 1.0;
  for (ZvSize i = 0; i < a.rows; ++i)
    for (ZvSize j = 0; j < a.cols; ++j) scale = std::max(scale, std::fabs(a(i, j)));
  EXPECT_LE(maxAbsDiff(qr, a), 10 * n * kEps * scale);
  EXPECT_LE(maxAbsDiff(qtq, id), 10 * n * kEps);
}

size_t qrWork(ZvSize m, ZvSize n) { return n + std::min(m, n) * (m + 1); }
size_t qrWorkQ(ZvSize m, ZvSize n) { return n + (m + 1) * (std::min(m, n) + 1); }

// A dense block of `top` rows over the transpose of a lower-triangular f x f factor:
// the bottom zero triangle of size f - 1.
Matrix stacked(ZvSize top, ZvSize f, std::mt19937& rng) {
  Matrix a = randomMatrix(top + f, f, rng);
  for (ZvSize t = 0; t < f; ++t)
    for (ZvSize c = 0; c < t; ++c) a(top + t, c) = 0.0;
  return a;
}

}  // namespace

TEST(Givens, RotationRules) {
  double c, s;
  zorvek::Givens(c, s, 3.0, 0.0);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(s, 0.0);
  zorvek::Givens(c, s, 0.0, 2.0);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(c, 0.0);
  EXPECT_TRUE(std::signbit(c));
  for (const auto& ab : {std::pair<double, double>{3, 4}, {-5, 1}, {0.1, -7}}) {
    zorvek::Givens(c, s, ab.first, ab.second);
    Matrix m = make(2, 2, {ab.first, 1.0, ab.second, 2.0});
    m.setGivensRotationRows(c, s, 0, 1);
    EXPECT_NEAR(m(1, 0), 0.0, 1e-15);
    EXPECT_NEAR(std::fabs(m(0, 0)), std::hypot(ab.first, ab.second), 1e-14);
    Matrix t = make(2, 2, {ab.first, ab.second, 1.0, 2.0});
    t.setGivensRotationCols(c, s, 0, 1);
    EXPECT_NEAR(t(0, 1), 0.0, 1e-15);
  }
}

TEST(QR, GivensAndFastGivens) {
  std::mt19937 rng(51);
  for (const auto& shape : {std::pair<ZvSize, ZvSize>{5, 5}, {8, 3}, {12, 7}}) {
    const Matrix a = randomMatrix(shape.first, shape.second, rng);
    Matrix r(a), q(a.rows, a.rows);
    r.setQRdecompositionGivens(q);
    expectFactorisation(q, r, a);
    for (ZvSize i = 0; i < r.rows; ++i)
      for (ZvSize j = 0; j < std::min(i, r.cols); ++j) EXPECT_NEAR(r(i, j), 0.0, 1e-15);

    Matrix f(a), fq(a.rows, a.rows), back(a.rows, a.cols);
    f.setQRdecompositionFastGivens(fq);
    back.setMatMulMat(fq, f);
    EXPECT_LE(maxAbsDiff(back, a), 100 * kEps);
    for (ZvSize i = 0; i < f.rows; ++i)
      for (ZvSize j = 0; j < std::min(i, f.cols); ++j) EXPECT_NEAR(f(i, j), 0.0, 1e-14);
  }
  // Both fast Givens types: a large and a small second element.
  double alpha, beta, d1 = 1, d2 = 1;
  ZvSize type;
  zorvek::fastGivens(alpha, beta, type, 1.0, 0.0, d1, d2);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(alpha, 0.0);
  // Type 2, [1 beta; alpha 1]: the second row zeroes x2.
  zorvek::fastGivens(alpha, beta, type, 4.0, 1.0, d1, d2);
  EXPECT_EQ(type, 2u);
  EXPECT_NEAR(alpha * 4.0 + 1.0, 0.0, 1e-15);
  // Type 1, [beta 1; 1 alpha].
  d1 = d2 = 1;
  zorvek::fastGivens(alpha, beta, type, 1.0, 4.0, d1, d2);
  EXPECT_EQ(type, 1u);
  EXPECT_NEAR(1.0 + alpha * 4.0, 0.0, 1e-15);
}

TEST(QR, HouseholderAgainstLapack) {
  std::mt19937 rng(52);
  for (const auto& shape : {std::pair<ZvSize, ZvSize>{4, 4}, {7, 7}, {24, 12}, {30, 18}, {36, 18}, {9, 1}}) {
    const ZvSize m = shape.first, n = shape.second;
    const Matrix a = randomMatrix(m, n, rng);
    Matrix r(a), q(m, m);
    std::vector<double> work(qrWorkQ(m, n));
    r.setQRdecomposition(q, work.data());
    expectFactorisation(q, r, a);
    // Every reflected step leaves a non-negative diagonal; the last row of a square
    // matrix has no reflection.
    for (ZvSize i = 0; i < std::min(m - 1, n); ++i) EXPECT_GE(r(i, i), 0.0);

    // Without Q: the same R.
    Matrix r2(a);
    r2.setQRdecomposition();
    EXPECT_EQ(values(upper(r2)), values(upper(r)));

    // LAPACK: R up to the signs of its rows.
    std::vector<double> l(values(a)), tau(std::min(m, n));
    ASSERT_EQ(LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, m, n, l.data(), n, tau.data()), 0);
    for (ZvSize i = 0; i < std::min(m, n); ++i) {
      const double sign = (r(i, i) >= 0) == (l[i * n + i] >= 0) ? 1.0 : -1.0;
      for (ZvSize j = i; j < n; ++j) EXPECT_NEAR(r(i, j), sign * l[i * n + j], 20 * m * kEps);
    }
  }
}

TEST(QR, WorkedCases) {
  // The identity stays: no reflection in either column.
  Matrix id = make(2, 2, {1, 0, 0, 1});
  id.setQRdecomposition();
  EXPECT_EQ(values(id), (std::vector<double>{1, 0, 0, 1}));
  // (-3, 4)^T: x0 <= 0, mu = 5, v0 = -8, beta = 1.6.
  Matrix col = make(2, 1, {-3, 4});
  Matrix v(2, 1);
  Vector beta(1);
  col.extractHouseholderVec(v, beta, 0);
  EXPECT_DOUBLE_EQ(beta[0], 1.6);
  EXPECT_DOUBLE_EQ(v(1, 0), 4.0 / -8.0);
  col.setQRdecomposition();
  EXPECT_DOUBLE_EQ(col(0, 0), 5.0);
  // Sub-diagonal squares summing to 1e-160: treated as reduced, so R(0, 0) keeps its sign.
  Matrix tiny = make(2, 2, {-2, 1, 1e-80, 3});
  tiny.setQRdecomposition();
  EXPECT_EQ(tiny(0, 0), -2.0);
  // A NaN pivot throws; a NaN below it does not.
  const std::string sig = "void zorvek::Matrix::extractHouseholderVec(zorvek::Matrix&, zorvek::Vector&, ZvSize) const ";
  Matrix bad = make(2, 2, {NAN, 1, 1, 1});
  EXPECT_EQ(thrownText([&] { bad.setQRdecomposition(); }), sig + "illegal value in matrix");
  Matrix below = make(2, 2, {1, 1, NAN, 1});
  EXPECT_EQ(thrownText([&] { below.setQRdecomposition(); }), "");
  // An infinity below it makes beta NaN.
  Matrix inf = make(2, 1, {1, INFINITY});
  EXPECT_EQ(thrownText([&] { inf.setQRdecomposition(); }), sig + "matrix is singular");
  // The workspace is freed when the exception passes (checked by the sanitizer run).
  Matrix bad2 = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  bad2(1, 1) = NAN;
  bad2(2, 1) = 0;
  EXPECT_NE(thrownText([&] { bad2.setQRdecomposition(); }), "");
}

TEST(QR, TriSkipEqualsFullQr) {
  std::mt19937 rng(53);
  for (const auto& s : {std::pair<ZvSize, ZvSize>{12, 12}, {18, 12}, {18, 18}, {3, 5}}) {
    const Matrix a = stacked(s.first, s.second, rng);
    const ZvSize m = a.rows, n = a.cols;
    Matrix full(a), skip0(a), skip(a);
    std::vector<double> work(qrWork(m, n));
    full.setQRdecomposition(work.data());
    skip0.setQRdecompositionTriSkip(0, work.data());
    EXPECT_EQ(values(skip0), values(full));
    skip.setQRdecompositionTriSkip(s.second - 1, work.data());
    EXPECT_EQ(values(upper(skip)), values(upper(full)));
    Matrix own(a);
    own.setQRdecompositionTriSkip(s.second - 1);
    EXPECT_EQ(values(upper(own)), values(upper(full)));
  }
  // A triangle larger than the matrix is taken as the whole matrix (nothing is read
  // or written outside it).
  Matrix tooBig = stacked(2, 3, rng);
  tooBig.setQRdecompositionTriSkip(50);
  // TriSkip(0) on any matrix is the plain QR.
  const Matrix a = randomMatrix(9, 5, rng);
  Matrix x(a), y(a);
  x.setQRdecomposition();
  y.setQRdecompositionTriSkip(0);
  EXPECT_EQ(values(x), values(y));
}

// One reflection by the plain loop: sums over rows i .. m - 1 of columns c0 .. n - 1,
// scaled by beta, then the rank-one update.
void textbookReflection(Matrix& a, const Matrix& v, double beta, ZvSize i, ZvSize c0, std::vector<double>& w) {
  if (beta == 0.0) return;
  for (ZvSize c = c0; c < a.cols; ++c) w[c] = 0.0;
  for (ZvSize r = i; r < a.rows; ++r)
    for (ZvSize c = c0; c < a.cols; ++c) w[c] += a(r, c) * v(r, i);
  for (ZvSize c = c0; c < a.cols; ++c) w[c] *= beta;
  for (ZvSize r = i; r < a.rows; ++r)
    for (ZvSize c = c0; c < a.cols; ++c) a(r, c) -= w[c] * v(r, i);
}

TEST(QR, ReflectionsOfEveryWidthEqualThePlainLoopBitForBit) {
  // Widths 1 .. 30 (the unrolled kernels and the loop beyond them), on views whose
  // stride exceeds their width; every column reflected from the left edge and from the
  // diagonal on, and the workspace's sums compared too.
  std::mt19937 rng(55);
  for (ZvSize n = 1; n <= 30; ++n) {
    const ZvSize m = n + 3;
    Matrix big = randomMatrix(m, n + 2, rng);
    const Matrix before(big);
    Matrix a(m, n, big, 0, 1), ref(m, n);
    for (ZvSize r = 0; r < m; ++r)
      for (ZvSize c = 0; c < n; ++c) ref(r, c) = a(r, c);
    Matrix v(m, n);
    Vector beta(n), w(n);
    std::vector<double> wRef(n, 0.0);
    for (ZvSize i = 0; i < n; ++i) {
      a.extractHouseholderVec(v, beta, i);
      const bool all = (i + n) % 2 == 0;
      a.setHouseholderReflectionFast(v, beta, i, all, w);
      textbookReflection(ref, v, beta[i], i, all ? 0 : i, wRef);
      for (ZvSize c = all ? 0 : i; c < n && beta[i] != 0.0; ++c) ASSERT_EQ(w[c], wRef[c]) << n << " " << i;
    }
    for (ZvSize r = 0; r < m; ++r)
      for (ZvSize c = 0; c < n; ++c) ASSERT_EQ(a(r, c), ref(r, c)) << n << " " << r << " " << c;
    // The columns around the view are not touched.
    for (ZvSize r = 0; r < m; ++r) {
      EXPECT_EQ(big(r, 0), before(r, 0));
      EXPECT_EQ(big(r, n + 1), before(r, n + 1));
    }
  }
}

TEST(QR, ReflectionsQtcrAndSolve) {
  std::mt19937 rng(54);
  const ZvSize m = 8, n = 5;
  const Matrix a = randomMatrix(m, n, rng);
  const Matrix c0 = randomMatrix(m, 3, rng);
  Matrix r(a), q(m, m);
  r.setQRdecomposition(q);
  Matrix qtc(m, 3);
  qtc.setTransMatMulMat(q, c0);

  Matrix r1(a), c1(c0);
  std::vector<double> work(m * n + n + n + 3);
  r1.setQtCRdecomposition(c1, work.data());
  EXPECT_EQ(values(upper(r1)), values(upper(r)));
  EXPECT_LE(maxAbsDiff(c1, qtc), 100 * kEps);

  Matrix r2(a), c2(c0), h(m, n);
  std::vector<double> work2(n + n + 3);
  r2.setQtCRdecomposition(c2, h, work2.data());
  EXPECT_EQ(values(c2), values(c1));
  Matrix r3(a), c3(c0);
  r3.setQtCRdecomposition(c3);
  EXPECT_EQ(values(c3), values(c1));

  // Reflections applied one at a time from the kept vectors reproduce R.
  Vector beta(n);
  Matrix v(m, n), step(a);
  for (ZvSize i = 0; i < n; ++i) {
    step.extractHouseholderVec(v, beta, i);
    if (i % 2)
      step.setHouseholderReflection(v, beta, i, false);
    else {
      Vector w(n);
      step.setHouseholderReflectionFast(v, beta, i, true, w);
    }
  }
  EXPECT_LE(maxAbsDiff(upper(step), upper(r)), 1e-15);
  // The bottom-triangle reflection on a full matrix with k = 0 is the plain one.
  Matrix s1(a), s2(a);
  Vector w(n);
  s1.extractHouseholderVec(v, beta, 0);
  s1.setHouseholderReflectionTriSkip(v, beta, 0, false, 0, w);
  s2.setHouseholderReflection(v, beta, 0, false);
  EXPECT_EQ(values(s1), values(s2));

  // Solve: with b = I the inverse.
  const Matrix sq = randomMatrix(6, 6, rng);
  Matrix eye(6, 6), inv(6, 6), ref(6, 6);
  eye.setIdentity();
  inv.setSolveQR(eye, sq);
  ref.setMatMulMat(sq, inv);
  EXPECT_LE(maxAbsDiff(ref, eye), 1e-13);
  std::vector<double> ws(3 * 6 * 7 + 1);
  Matrix inv2(6, 6);
  inv2.setSolveQR(eye, sq, ws.data());
  EXPECT_EQ(values(inv2), values(inv));
  Matrix b = randomMatrix(6, 2, rng), x(6, 2), ax(6, 2);
  x.setSolveQR(b, sq);
  ax.setMatMulMat(sq, x);
  EXPECT_LE(maxAbsDiff(ax, b), 1e-13);
}
