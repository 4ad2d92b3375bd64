// Vector statistics, solvers, power iteration, 3 x 3 eigenvalues, the real DFT and
// polynomial roots; golden values from numpy (reference/vector_solvers_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_decomp_support.h"
#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

#include "reference/vector_solvers_reference.inc"

using decompsupport::randomMatrix;
using decompsupport::randomSpd;
using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using testsupport::vec;
using zorvek::Matrix;
using zorvek::Vector;

namespace {

// Infinity norm of a x - b: the largest absolute component over all rows. Callers pass the
// unfactored matrix and the original right-hand side, since several of the solvers overwrite their
// arguments.
double residual(const ZvMatrix& a, const Vector& x, const ZvVector& b) {
  Vector ax(a.rows);
  ax.setMatMulVec(a, x);
  double r = 0;
  for (ZvSize i = 0; i < a.rows; ++i) r = std::max(r, std::fabs(ax[i] - b.data[i]));
  return r;
}

}  // namespace

TEST(VectorStatistics, EdgeCases) {
  const Vector empty;
  // A start value that is neither 0 nor size_t(-1), so the check below proves that maxVal writes
  // the index even for an empty vector.
  size_t index = 7;
  EXPECT_TRUE(std::isnan(empty.minVal()));
  EXPECT_TRUE(std::isnan(empty.maxVal(index)));
  EXPECT_EQ(index, static_cast<size_t>(-1));
  EXPECT_TRUE(std::isnan(empty.maxAbsVal(&index)));
  EXPECT_TRUE(std::isnan(empty.minAbsDiff(1.0, &index)));
  EXPECT_TRUE(std::isnan(empty.avgVal()));
  EXPECT_TRUE(std::isnan(empty.unweightedAvgVal()));
  EXPECT_EQ(empty.sumVal(), 0.0);
  EXPECT_EQ(empty.sumAbsVal(), 0.0);
  EXPECT_EQ(empty.variance(), 0.0);
  EXPECT_EQ(empty.stdDev(), 0.0);
  EXPECT_EQ(empty.median(), 0.0);
  EXPECT_EQ(empty.countNonZeros(), 0u);
  EXPECT_EQ(empty.greatestCommonDenominator(), 0);

  // On ties the first position wins: 3 occurs at 1 and 2, and 1 is reported.
  EXPECT_EQ(vec({1, 3, 3}).maxVal(index), 3.0);
  EXPECT_EQ(index, 1u);
  // The result is the magnitude, not the signed element: -7 at index 1 ties with 7 at index 2 and
  // yields 7.
  EXPECT_EQ(vec({1, -7, 7}).maxAbsVal(&index), 7.0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(vec({1, -7, 7}).maxAbsVal(nullptr), 7.0);
  // Returns the distance to the target, not the element. The distances from 2.0 are 2, 0.5 and
  // 0.5, so the earlier of the two equal ones is indexed.
  EXPECT_EQ(vec({4, 2.5, 1.5}).minAbsDiff(2.0, &index), 0.5);
  EXPECT_EQ(index, 1u);
  // This is the midpoint of the extremes, (1 + 5) / 2 = 3, whereas the arithmetic mean would be 8
  // / 3.
  EXPECT_EQ(vec({1, 5, 2}).unweightedAvgVal(), 3.0);
  // Sample variance with divisor n - 1: the mean is 2.5, the squared deviations sum to 5, and 5 /
  // 3 is expected. A single element, where that divisor would be 0, gives 0.
  EXPECT_EQ(vec({1, 2, 3, 4}).variance(), 1.6666666666666667);
  EXPECT_EQ(vec({7}).variance(), 0.0);
  EXPECT_EQ(vec({-1, 2, -3}).sumAbsVal(), 6.0);
  // Negative zero counts as zero, while NaN counts as non-zero, which leaves NaN and 2.
  EXPECT_EQ(vec({0, -0.0, NAN, 2}).countNonZeros(), 2u);
  // A NaN first stays the extremum; elsewhere it never replaces it.
  EXPECT_TRUE(std::isnan(vec({NAN, 1, 2}).minVal()));
  EXPECT_EQ(vec({1, NAN, 2}).maxVal(), 2.0);

  const Vector v = vec({4, 1, 3, 2});
  EXPECT_EQ(vec({3, 1, 2}).median(), 2.0);
  // An even count yields the lower middle element, not an average: sorted 1, 2, 3, 4 gives 2.
  EXPECT_EQ(v.median(), 2.0);
  EXPECT_EQ(values(v), (std::vector<double>{4, 1, 3, 2}));  // unchanged
  EXPECT_EQ(vec({5, 7}).median(), 5.0);
  EXPECT_EQ(vec({9}).median(), 9.0);
}

TEST(VectorStatistics, AgainstNumpyAndSorting) {
  for (const StatCase& c : kStatCases) {
    const Vector v(c.size, c.x);
    EXPECT_NEAR(v.variance(), c.variance, 1e-12 * c.variance);
    EXPECT_NEAR(v.stdDev(), std::sqrt(c.variance), 1e-12 * c.variance);
    // Exact comparison is possible because the median is an element of the input, not a computed
    // value.
    EXPECT_EQ(v.median(), c.median);
    EXPECT_NEAR(v.avgVal(), c.mean, 1e-13);
  }
  // Quickselect against a sort, with repeated values.
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> small(0, 5);
  for (int n = 3; n < 40; ++n) {
    std::vector<double> x(n);
    // Odd sizes draw integers from 0 to 5, so duplicates are frequent; even sizes draw reals from
    // -1 to 1.
    for (double& e : x) e = n % 2 ? small(rng) : std::uniform_real_distribution<double>(-1, 1)(rng);
    const Vector v(x.size(), x.data());
    std::vector<double> s = x;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(v.median(), s[(n - 1) / 2]) << n;
  }
}

TEST(VectorStatistics, GreatestCommonDenominator) {
  // Elements are rounded to integers first, halves away from zero: 12.4, 18, 30.2 become 12, 18,
  // 30 with result 6, and -2.5 becomes -3. The result can be negative, as Euclid's algorithm gives
  // with a truncating remainder: -6, -9 ends at -3, but -4, 6 ends at 2.
  struct Case {
    std::vector<double> v;
    int gcd;
  } cases[] = {
      {{12.4, 18, 30.2}, 6}, {{12, 18, 31}, 1},   {{-4, 6}, 2},        {{2.5}, 3},
      {{-2.5}, -3},          {{0, 0}, 0},         {{0, 9}, 9},         {{-6, -9}, -3},
      {{1e12, 4}, 1},  // saturates at 2147483647
      {{-2147483648.0, -1}, -1},  // 32-bit remainder of these traps; taken in 64 bits
      {{-2147483648.0, -2147483648.0}, -2147483647 - 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Vector(c.v.size(), c.v.data()).greatestCommonDenominator(), c.gcd) << c.v[0];
  // NaN acts like a zero here and leaves the other element as the result.
  EXPECT_EQ(vec({NAN, 4}).greatestCommonDenominator(), 4);
}

TEST(VectorSolvers, QrFormsAgree) {
  std::mt19937 rng(42);
  for (const auto& shape : {std::pair<ZvSize, ZvSize>{6, 6}, {9, 4}, {24, 12}}) {
    const ZvSize m = shape.first, n = shape.second;
    const Matrix a0 = randomMatrix(m, n, rng);
    Vector b(m);
    for (ZvSize i = 0; i < m; ++i) b[i] = std::uniform_real_distribution<double>(-1, 1)(rng);
    // Each solve overwrites its matrix, so every form gets its own copy and a0 stays intact for
    // the normal equations.
    Matrix a1(a0), a2(a0), a3(a0);
    Vector x1(n), x2(n), x3(n);
    x1.setSolveQR(b, a1);
    const ZvSize p = std::min(m, n);
    // Scratch space for the form that takes one buffer. For 9 x 4, p is 4 and the size is 9 +
    // max(9, 36 + 4 + 4 + 1) = 54. The form below takes h separately and needs only max(9, 4 + 4 +
    // 1) = 9.
    std::vector<double> work(m + std::max(m, m * p + p + n + 1));
    x2.setSolveQR(b, a2, work.data());
    Matrix h(m, p + 1);
    std::vector<double> work3(std::max(m, p + n + 1));
    x3.setSolveQR(b, a3, h, work3.data());
    // Bitwise equality, not a tolerance: the three forms differ in where their workspace comes
    // from, not in their results.
    EXPECT_EQ(values(x1), values(x2));
    EXPECT_EQ(values(x1), values(x3));
    EXPECT_TRUE(a1.isEqual(a2, 0.0));  // a holds R
    // Normal equations: a^T (a x - b) = 0.
    Vector r(m), g(n);
    // For the tall shapes a x = b generally has no exact solution, so the residual itself need not
    // vanish; it must only be orthogonal to the columns of a.
    r.setMatMulVec(a0, x1);
    r.setVecSubVec(r, b);
    g.setTransMatMulVec(a0, r);
    for (ZvSize i = 0; i < n; ++i) EXPECT_NEAR(g[i], 0.0, 1e-13);
  }
}

TEST(VectorSolvers, CholeskyBandedAndGaussJordan) {
  std::mt19937 rng(43);
  const Matrix s = randomSpd(7, rng, 7.0);
  Vector b(7), x(7);
  for (ZvSize i = 0; i < 7; ++i) b[i] = i - 3.0;
  Matrix a(s);
  x.setSolveCholesky(b, a);
  EXPECT_LT(residual(s, x, b), 1e-13);
  for (ZvSize i = 0; i < 7; ++i)
    for (ZvSize j = 0; j < i; ++j) EXPECT_EQ(a(i, j), 0.0);  // a holds L^T
  // Symmetric but indefinite, with eigenvalues 3 and -1: the second pivot would be 1 - 2 * 2 = -3.
  Matrix notSpd = make(2, 2, {1, 2, 2, 1});
  Vector b2 = vec({1, 1}), x2(2);
  EXPECT_EQ(thrownText([&] { x2.setSolveCholesky(b2, notSpd); }),
            "bool zorvek::Matrix::setCholesky(bool) matrix not symmetric positive-definite");

  // Tridiagonal system in the packed layout (k = 1), symmetric positive-definite and
  // general.
  const ZvSize n = 9;
  Matrix full(n, n);
  // The loop below writes only the three diagonals, so the rest must be cleared first.
  ZvMatrix_setZero(&full);
  for (ZvSize i = 0; i < n; ++i) {
    // The diagonal is at least 4 and the neighbours in a row sum to at most 2 in magnitude, so the
    // symmetric matrix is positive-definite.
    full(i, i) = 4.0 + 0.1 * i;
    if (i + 1 < n) full(i, i + 1) = full(i + 1, i) = -1.0 + 0.05 * i;
  }
  Vector rhs(n), y(n);
  for (ZvSize i = 0; i < n; ++i) rhs[i] = std::sin(1.0 + i);
  // One column per stored diagonal: 2 k + 1 = 3.
  Matrix packed(n, 3);
  packed.setPackedBanded(full, 1);
  Vector keep(rhs);
  y.setSolveCholeskyPackedBanded(rhs, packed, 1);
  EXPECT_LT(residual(full, y, keep), 1e-14);
  EXPECT_EQ(values(rhs), values(keep));  // b unchanged, p factored
  full(2, 3) = 0.7;  // no longer symmetric
  // The Cholesky solve left its factor in packed, so the band has to be packed again, now with 0.7
  // above and -0.9 below the diagonal.
  packed.setPackedBanded(full, 1);
  y.setSolvePackedBanded(rhs, packed, 1);
  // Measured against keep, because rhs no longer holds the original right-hand side.
  EXPECT_LT(residual(full, y, keep), 1e-14);
  EXPECT_NE(values(rhs), values(keep));  // b changed by the elimination

  // Gauss-Jordan.
  Vector g(2);
  // The leading pivot is zero, so this succeeds only with a row exchange.
  EXPECT_TRUE(g.setSolveYisMX(vec({2, 3}), make(2, 2, {0, 1, 1, 0})));
  EXPECT_EQ(values(g), (std::vector<double>{3, 2}));
  Vector unchanged = vec({5, 6});
  // The first column holds nothing above 1e-17, which is rejected as a pivot. On failure the
  // destination keeps its old contents.
  EXPECT_FALSE(unchanged.setSolveYisMX(vec({1, 2, 3}), make(3, 2, {1e-17, 1, 0, 2, 0, 3})));
  EXPECT_EQ(values(unchanged), (std::vector<double>{5, 6}));
  EXPECT_FALSE(unchanged.setSolveYisMX(vec({1}), make(1, 2, {1, 1})));  // too wide
  const Matrix m = randomMatrix(5, 5, rng);
  Vector yv = vec({1, -2, 3, -4, 5}), xv(5);
  EXPECT_TRUE(xv.setSolveYisMX(yv, m));
  EXPECT_LT(residual(m, xv, yv), 1e-12);
}

TEST(VectorEigen, PowerIterationAndSymmetric3x3) {
  double lambda = 0;
  Vector v(2);
  v.setPrincipalEigen(make(2, 2, {2, 0, 0, 1}), lambda);
  EXPECT_EQ(lambda, 2.0);
  EXPECT_EQ(values(v), (std::vector<double>{1, 0}));
  v.setPrincipalEigen(make(2, 2, {-3, 0, 0, 1}), lambda);
  // The eigenvalue comes back as a magnitude: -3 is dominant and 3 is reported. The vector is
  // therefore checked only up to sign.
  EXPECT_EQ(lambda, 3.0);
  EXPECT_EQ(std::fabs(v[0]), 1.0);
  // A dominant eigenvalue well separated: converges to it.
  std::mt19937 rng(44);
  Matrix s = randomSpd(4, rng, 4.0);
  for (ZvSize i = 0; i < 4; ++i) s(i, i) += (i == 2 ? 30.0 : 0.0);
  Vector e(4);
  e.setPrincipalEigen(s, lambda);
  Vector se(4);
  se.setMatMulVec(s, e);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_NEAR(se[i], lambda * e[i], 1e-8 * lambda);

  Vector ev(3);
  Matrix d = make(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
  ev.setEig3x3Symmetric(d);
  // The order is not sorted: here the largest comes first, then the smallest, then the middle one.
  // The next case sorts a copy before comparing.
  EXPECT_NEAR(ev[0], 3.0, 1e-14);
  EXPECT_NEAR(ev[1], 1.0, 1e-14);
  EXPECT_NEAR(ev[2], 2.0, 1e-14);
  // Only the upper triangle is read.
  Matrix u = make(3, 3, {2, 1, 0, 99, 2, 1, 99, 99, 2});
  ev.setEig3x3Symmetric(u);
  std::vector<double> sorted = values(ev);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[0], 2 - std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(sorted[1], 2.0, 1e-14);
  EXPECT_NEAR(sorted[2], 2 + std::sqrt(2.0), 1e-14);
}

TEST(VectorSpectrum, RealDftAgainstNumpy) {
  Vector out(4);
  // A constant signal has all its content in bin 0, and the unnormalised sum there is 4.
  out.setRealDFT(vec({1, 1, 1, 1}), 4);
  EXPECT_NEAR(out[0], 4.0, 1e-15);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(out[k], 0.0, 1e-15);
  for (const DftCase& c : kDftCases) {
    const Vector x(c.size, c.x);
    Vector mag(c.outputs);
    mag.setRealDFT(x, c.period);
    for (int k = 0; k < c.outputs; ++k) EXPECT_NEAR(mag[k], c.mag[k], 1e-13) << c.size << " " << k;
  }
}

TEST(VectorPolynomials, RootsAgainstNumpy) {
  // Coefficients run from the highest power down: 2 * 4 - 3 * 2 + 1 = 3.
  EXPECT_EQ(vec({2, -3, 1}).polyVal(2.0), 3.0);
  // 1 plus the largest remaining coefficient magnitude over the leading one: 1 + 4 / 2 = 3.
  EXPECT_EQ(vec({2, -4, 1}).polyCauchyBound(), 3.0);
  Vector grad(3);
  grad.isPolyGrad(vec({1, 2, 3, 4}));
  EXPECT_EQ(values(grad), (std::vector<double>{3, 4, 3}));

  double root = -1;
  EXPECT_TRUE(vec({1, -2}).polyRootFalsePosition(root, 0, 5));
  EXPECT_NEAR(root, 2.0, 1e-12);
  root = -1;
  // x - 2 is positive at both 3 and 5, so there is no sign change to bracket; the call fails and
  // root keeps its -1.
  EXPECT_FALSE(vec({1, -2}).polyRootFalsePosition(root, 3, 5));
  EXPECT_EQ(root, -1.0);

  Vector roots(4);
  // Equal bounds 0, 0 do not restrict the search to a point: both real roots are found, in
  // ascending order.
  EXPECT_EQ(vec({1, 0, -1}).polyRoot(roots, 0, 0), 2u);
  EXPECT_NEAR(roots[0], -1.0, 1e-12);
  EXPECT_NEAR(roots[1], 1.0, 1e-12);
  EXPECT_EQ(vec({1, 0, 1}).polyRoot(roots, 0, 0), 0u);
  EXPECT_EQ(vec({2, 3}).polyRoot(roots, 5, 6), 1u);  // linear: the bounds are not consulted
  EXPECT_EQ(roots[0], -1.5);
  // A sub-interval: only the roots inside it, although the derivative's root lies outside.
  EXPECT_EQ(vec({1, -5, 6}).polyRoot(roots, 2.9, 4), 1u);  // roots 2 and 3, vertex 2.5
  EXPECT_NEAR(roots[0], 3.0, 1e-12);
  EXPECT_EQ(vec({1, -5, 6}).polyRoot(roots, 3.5, 9), 0u);

  for (const PolyCase& c : kPolyCases) {
    const Vector p(c.degree + 1, c.coeffs);
    Vector r(c.degree);
    const size_t count = p.polyRoot(r, 0, 0);
    // ASSERT rather than EXPECT, because the loop below reads c.nroots entries of r, which are
    // meaningful only if that many roots were found.
    ASSERT_EQ(count, static_cast<size_t>(c.nroots)) << "degree " << c.degree;
    // The tolerance is absolute near zero and relative for large roots: a root of 9 is allowed
    // 1e-8.
    for (int i = 0; i < c.nroots; ++i) EXPECT_NEAR(r[i], c.roots[i], 1e-9 * (1 + std::fabs(c.roots[i])));
  }
}
