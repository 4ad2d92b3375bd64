// Square-root measurement and time updates against the covariance-form equations
// solved with LAPACK, the gating rules, and the allocation-free three-measurement form.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_alloc_counter.h"
#include "fusacommon.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix;
using zorvek::Vector;

namespace {

// Row-major dense matrix for the reference computations.
struct Dense {
  int r, c;
  std::vector<double> a;
  // The cast comes before the product so that the size is computed in size_t. The zero fill
  // matters too, because mul() accumulates into a new Dense.
  Dense(int r, int c) : r(r), c(c), a(static_cast<size_t>(r) * c, 0.0) {}
  // Copies row by row through the stride, since the rows of the source may lie further apart than
  // its column count. The copy is packed, which lets LAPACK use the column count as leading
  // dimension.
  explicit Dense(const ZvMatrix& m) : Dense(static_cast<int>(m.rows), static_cast<int>(m.cols)) {
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) (*this)(i, j) = m.data[i * m.stride + j];
  }
  double& operator()(int i, int j) { return a[static_cast<size_t>(i) * c + j]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i) * c + j]; }
};

// Needs x.c == y.r, which is not checked. The k loop sits outside the j loop so that both inner
// accesses run along rows.
Dense mul(const Dense& x, const Dense& y) {
  Dense o(x.r, y.c);
  for (int i = 0; i < x.r; ++i)
    for (int k = 0; k < x.c; ++k)
      for (int j = 0; j < y.c; ++j) o(i, j) += x(i, k) * y(k, j);
  return o;
}

Dense tr(const Dense& x) {
  Dense o(x.c, x.r);
  for (int i = 0; i < x.r; ++i)
    for (int j = 0; j < x.c; ++j) o(j, i) = x(i, j);
  return o;
}

// x + s·y; s = -1 gives the difference. Both operands must have the same shape.
Dense add(const Dense& x, const Dense& y, double s = 1.0) {
  Dense o = x;
  for (size_t k = 0; k < o.a.size(); ++k) o.a[k] += s * y.a[k];
  return o;
}

Dense col(const ZvVector& v) {
  Dense o(static_cast<int>(v.size), 1);
  for (int i = 0; i < o.r; ++i) o(i, 0) = v.data[i];
  return o;
}

// X = A^-1·B by LAPACK's LU solve.
Dense solve(Dense A, Dense B) {
  // A and B are taken by value because dgesv overwrites A with its LU factors and B with the
  // solution. The caller's C thus survives and can be solved against twice.
  std::vector<lapack_int> piv(A.r);
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, A.r, B.c, A.a.data(), A.c, piv.data(), B.a.data(), B.c), 0);
  return B;
}

double maxAbs(const Dense& x) {
  double m = 0.0;
  for (double v : x.a) m = std::max(m, std::fabs(v));
  return m;
}

// max |x - y| / max |y|.
double relDiff(const Dense& x, const Dense& y) {
  // The second argument is the reference that sets the scale. The floor 1e-300 keeps two all-zero
  // inputs at 0 instead of 0/0.
  double m = 0.0;
  for (size_t k = 0; k < x.a.size(); ++k) m = std::max(m, std::fabs(x.a[k] - y.a[k]));
  return m / std::max(maxAbs(y), 1e-300);
}

// A well-conditioned lower-triangular factor.
Matrix randomFactor(int n, std::mt19937& g, double offDiag = 0.3) {
  // The diagonal lies between 0.5 and 2, so the factor is invertible and S·S^T positive definite.
  // Entries above the diagonal are not written and count on a new Matrix being zero. With offDiag
  // = 0 the factor is diagonal and the states are uncorrelated.
  std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 2.0);
  Matrix S(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S(i, j) = i == j ? d(g) : offDiag * u(g);
  return S;
}

Matrix randomMatrix(int r, int c, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix M(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) M(i, j) = u(g);
  return M;
}

Vector randomVector(int n, std::mt19937& g, double scale = 1.0) {
  std::uniform_real_distribution<double> u(-scale, scale);
  Vector v(n);
  for (int i = 0; i < n; ++i) v[i] = u(g);
  return v;
}

// The entries are standard deviations, not variances: the square-root forms take the factor R and
// the noise covariance is R·R^T.
Matrix diagonalNoise(int m, std::mt19937& g) {
  std::uniform_real_distribution<double> d(0.3, 1.5);
  Matrix R(m, m);
  for (int i = 0; i < m; ++i) R(i, i) = d(g);
  return R;
}

// The covariance-form reference: P' = P - P·H^T·C^-1·H·P and d' = d + K·r with
// C = H·P·H^T + R·R^T, K = P·H^T·C^-1.
struct Reference {
  // P and d are the updated covariance and state, Cinv_r is C^-1·r, and innovationNorm2 is
  // r^T·C^-1·r.
  Dense P, d, Cinv_r;
  double innovationNorm2;
};

// Takes the factor S instead of P, the prior state d0 and the innovation r, which the caller forms
// because the update variants define it differently.
Reference reference(const Matrix& S, const Matrix& H, const Matrix& R, const Dense& d0, const Dense& r) {
  const Dense s(S), h(H), rf(R);
  const Dense P = mul(s, tr(s));
  const Dense pht = mul(P, tr(h));
  const Dense C = add(mul(h, pht), mul(rf, tr(rf)));
  // P is symmetric, so the transpose of P·H^T is H·P. Solving for C^-1·H·P directly avoids an
  // explicit inverse of C.
  const Dense cinvHp = solve(C, tr(pht));
  const Dense cinvR = solve(C, r);
  Reference out{add(P, mul(pht, cinvHp), -1.0), add(d0, mul(pht, cinvR)), cinvR, 0.0};
  for (int i = 0; i < r.r; ++i) out.innovationNorm2 += r(i, 0) * cinvR(i, 0);
  return out;
}

// Tests for exact zeros, not small values: entries above the diagonal must be cleared, since
// rounding residue there would still enter S·S^T.
bool isLowerTriangular(const Matrix& S) {
  for (ZvSize i = 0; i < S.rows; ++i)
    for (ZvSize j = i + 1; j < S.cols; ++j)
      if (S(i, j) != 0.0) return false;
  return true;
}

// The factor of a covariance is unique only up to the signs of its columns, so tests compare S·S^T
// rather than S where two methods may choose different signs.
Dense covariance(const Matrix& S) { return mul(Dense(S), tr(Dense(S))); }

struct Case {
  int n, m;
};

// State counts n with one, three and six measurements m, so that both a single row and blocks of
// rows are eliminated.
const Case kCases[] = {{12, 1}, {12, 3}, {12, 6}, {18, 1}, {18, 3}, {18, 6}, {24, 1}, {24, 3}, {24, 6}};

}  // namespace

TEST(SquareRootMeasurementUpdate, MatchesCovarianceFormOverTable) {
  // A fixed seed makes a failing case repeatable. All cases draw from one generator, so adding or
  // reordering cases changes the numbers of those after it.
  std::mt19937 g(20240611);
  for (const Case& c : kCases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m));
    Matrix S = randomFactor(c.n, g);
    const Matrix H = randomMatrix(c.m, c.n, g);
    const Matrix R = diagonalNoise(c.m, g);
    Vector x = randomVector(c.n, g);
    const Vector y = randomVector(c.m, g, 2.0);
    // The filter keeps the state as x with d = S·x. The reference works on d, so the state is
    // converted before the update changes S.
    const Dense d0 = mul(Dense(S), col(x));
    // In this form y is the full measurement and the innovation is y - H·d.
    const Dense r = add(col(y), mul(Dense(H), d0), -1.0);
    const Reference ref = reference(S, H, R, d0, r);

    Vector e(c.m);
    // x and S are overwritten and e receives the normalised innovation, so the reference had to be
    // computed first.
    doMeasurementUpdateSquareRoot(x, S, e, y, H, R);
    EXPECT_TRUE(isLowerTriangular(S));
    EXPECT_LT(relDiff(covariance(S), ref.P), 1e-12);
    // x alone cannot be compared, since it depends on the column signs of S. The product S·x
    // cancels them.
    EXPECT_LT(relDiff(mul(Dense(S), col(x)), ref.d), 1e-12);
    // |e|² is the innovation's squared Mahalanobis length, whatever the signs of L11.
    double e2 = 0.0;
    for (int j = 0; j < c.m; ++j) e2 += e[j] * e[j];
    EXPECT_NEAR(e2, ref.innovationNorm2, 1e-12 * ref.innovationNorm2);
  }
}

TEST(SquareRootMeasurementUpdate, ReLinearisedFormsMatchCovarianceForm) {
  std::mt19937 g(77);
  for (bool triL : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(triL ? "TriL" : "Diag") + " n=" + std::to_string(c.n) + " m=" +
                   std::to_string(c.m));
      Matrix S = randomFactor(c.n, g);
      const Matrix H = randomMatrix(c.m, c.n, g);
      // The TriL variant accepts correlated noise through a full lower-triangular factor, the Diag
      // variant a diagonal one.
      const Matrix R = triL ? randomFactor(c.m, g, 0.4) : diagonalNoise(c.m, g);
      Vector x = randomVector(c.n, g);
      Vector d(c.n);
      // The re-linearised forms take d next to x and S, and the three must satisfy d = S·x on
      // entry.
      d.setMatMulVec(S, x);
      const Vector z = randomVector(c.m, g, 2.0), zHat = randomVector(c.m, g, 2.0);
      // Here the innovation is z - zHat, with the prediction supplied by the caller, so H·d does
      // not appear in it.
      const Dense r = add(col(z), col(zHat), -1.0);
      const Reference ref = reference(S, H, R, col(d), r);

      // With the gate off the threshold 0.0 rejects nothing, and the returned count is the full m.
      // The last argument 0 skips no trailing states.
      const unsigned used =
          triL ? doMeasurementUpdateSquareRootZTriL(x, S, d, z, zHat, H, R, 0.0, false, 0)
               : doMeasurementUpdateSquareRootZDiag(x, S, d, z, zHat, H, R, 0.0, false, 0);
      EXPECT_EQ(used, static_cast<unsigned>(c.m));
      EXPECT_TRUE(isLowerTriangular(S));
      EXPECT_LT(relDiff(covariance(S), ref.P), 1e-12);
      EXPECT_LT(relDiff(col(d), ref.d), 1e-12);
      // d and x are both updated, so d = S·x must hold again afterwards; the next update would
      // start from it.
      EXPECT_LT(relDiff(mul(Dense(S), col(x)), ref.d), 1e-12);
    }
  }
}

TEST(SquareRootMeasurementUpdate, SkippedTrailingStatesGiveTheSameResult) {
  std::mt19937 g(5);
  const int n = 18, m = 3, skip = 6;
  Matrix S = randomFactor(n, g);
  Matrix H = randomMatrix(m, n, g);
  // Skipping is valid only if H is zero in the skipped columns. With n = 18 and skip = 6 these are
  // columns 12 to 17.
  for (int i = 0; i < m; ++i)
    for (int j = n - skip; j < n; ++j) H(i, j) = 0.0;
  const Matrix R = diagonalNoise(m, g);
  Vector x = randomVector(n, g), d(n);
  d.setMatMulVec(S, x);
  const Vector z = randomVector(m, g), zHat = randomVector(m, g);
  // Both calls update in place, so the skipping call needs its own copies of the same start
  // values.
  Matrix S2 = S;
  Vector x2 = x, d2 = d;
  doMeasurementUpdateSquareRootZDiag(x, S, d, z, zHat, H, R, 0.0, false, 0);
  doMeasurementUpdateSquareRootZDiag(x2, S2, d2, z, zHat, H, R, 0.0, false, skip);
  EXPECT_TRUE(isLowerTriangular(S2));
  // Compared through S·S^T and d, because leaving out columns may change the signs of the factor
  // but not the estimate.
  EXPECT_LT(relDiff(covariance(S2), covariance(S)), 1e-13);
  EXPECT_LT(relDiff(col(d2), col(d)), 1e-13);
}

namespace {

// A gated re-linearised update on copies; returns the count and the results.
struct Gated {
  unsigned used;
  Matrix S;
  Vector x, d;
};

Gated runGated(bool triL, const Matrix& S0, const Vector& x0, const Vector& z, const Vector& zHat,
               const Matrix& H, const Matrix& R, double threshold, bool gate) {
  // Works on copies, so a test can run several thresholds and both variants from the same prior. d
  // is derived from the copies to satisfy d = S·x.
  Gated o{0, S0, x0, Vector(x0.size)};
  o.d.setMatMulVec(o.S, o.x);
  o.used = triL ? doMeasurementUpdateSquareRootZTriL(o.x, o.S, o.d, z, zHat, H, R, threshold, gate, 0)
                : doMeasurementUpdateSquareRootZDiag(o.x, o.S, o.d, z, zHat, H, R, threshold, gate, 0);
  return o;
}

// The normalised innovation of an ungated update (one measurement).
double normalisedInnovation(const Matrix& S, const Vector& x, const Vector& z, const Vector& zHat,
                            const Matrix& H, const Matrix& R) {
  // The update writes to its state and factor, so it runs on copies and the caller's prior is
  // still valid for the gated runs.
  Matrix s = S;
  Vector xx = x, e(1), y(1);
  Vector d(x.size);
  d.setMatMulVec(S, x);
  // u = H·d + z - zHat with the operations the gated forms use, so e is bit-identical.
  y.setMatMulVec(H, d);
  y.setVecAddVecSubVec(y, z, zHat);
  doMeasurementUpdateSquareRoot(xx, s, e, y, H, R);
  // The sign of e depends on the sign of the factor's diagonal, while the gate looks at the
  // magnitude.
  return std::fabs(e[0]);
}

}  // namespace

TEST(SquareRootMeasurementUpdate, GateRejectsAtTheThresholdAndAcceptsBelow) {
  std::mt19937 g(11);
  const int n = 12;
  const Matrix S = randomFactor(n, g), H = randomMatrix(1, n, g), R = diagonalNoise(1, g);
  const Vector x = randomVector(n, g), z = randomVector(1, g, 3.0), zHat = randomVector(1, g);
  const double e = normalisedInnovation(S, x, z, zHat, H, R);
  ASSERT_GT(e, 0.0);
  for (bool triL : {false, true}) {
    // A threshold equal to |e| must reject: a measurement is accepted only if |e| is strictly
    // below the threshold.
    const Gated at = runGated(triL, S, x, z, zHat, H, R, e, true);
    EXPECT_EQ(at.used, 0u);
    // Exact equality, not a tolerance: a rejected measurement must leave the factor and the state
    // bit for bit as they were.
    EXPECT_TRUE(at.S == S);
    EXPECT_TRUE(at.x == x);
    // The smallest double above |e| must accept. Together with the case before, this pins the
    // switch to one representable step, which works only because e is reproduced bit for bit.
    const Gated above = runGated(triL, S, x, z, zHat, H, R, std::nextafter(e, 1e300), true);
    EXPECT_EQ(above.used, 1u);
    // A comparison with NaN is false, so a NaN threshold must end in rejection. A gate written as
    // "reject if |e| >= threshold" would let the measurement in.
    const Gated nan = runGated(triL, S, x, z, zHat, H, R, std::numeric_limits<double>::quiet_NaN(), true);
    EXPECT_EQ(nan.used, 0u);
  }
}

TEST(SquareRootMeasurementUpdate, GatedSubsetEqualsUngatedUpdateOfThatSubset) {
  std::mt19937 g(12);
  const int n = 18, m = 3;
  const Matrix S = randomFactor(n, g), H = randomMatrix(m, n, g), R = diagonalNoise(m, g);
  const Vector x = randomVector(n, g);
  // With zHat zero the innovations of measurements 0 and 1 are at most 0.1 and each noise
  // deviation is at least 0.3. Their normalised values therefore stay below 0.5, far under the
  // threshold 3.
  Vector z = randomVector(m, g, 0.1), zHat(m);
  // An outlier last (an earlier one would also disturb the normalised innovations
  // after it); the subset {0, 1} remains.
  z[2] = 500.0;
  Vector zs(2), zHats(2);
  Matrix Hs(2, n), Rs(2, 2);
  // j runs over the original measurements and a over the accepted ones, so a lags behind j once a
  // row has been dropped.
  for (int a = 0, j = 0; j < m; ++j) {
    if (j == 2) continue;
    zs[a] = z[j];
    zHats[a] = zHat[j];
    // Copies one full row, source row j to destination row a.
    Hs.setSub_mat(H, a, 0, 1, n, j, 0);
    // For diagonal noise the factor of the subset is just the kept diagonal entries. Correlated
    // noise needs more, as the lower-triangular test below shows.
    Rs(a, a) = R(j, j);
    ++a;
  }
  for (bool triL : {false, true}) {
    SCOPED_TRACE(triL ? "TriL" : "Diag");
    const Gated gated = runGated(triL, S, x, z, zHat, H, R, 3.0, true);
    const Gated plain = runGated(triL, S, x, zs, zHats, Hs, Rs, 0.0, false);
    EXPECT_EQ(gated.used, 2u);
    // S is compared directly and to 1e-15, not through S·S^T, so dropping a row must lead to the
    // same signs as never having had it.
    EXPECT_LT(relDiff(Dense(gated.S), Dense(plain.S)), 1e-15);
    EXPECT_LT(relDiff(col(gated.x), col(plain.x)), 1e-15);
    EXPECT_LT(relDiff(col(gated.d), col(plain.d)), 1e-15);
  }
}

TEST(SquareRootMeasurementUpdate, LowerTriangularNoiseOfASubsetIsTheFactorOfItsCovariance) {
  // Correlated noise between measurements 1 and 2; measurement 0 is independent of
  // them (own states, diagonal S), so its outlier disturbs no other innovation. The
  // reduced factor must carry the accepted block of R·R^T, off-diagonal included.
  std::mt19937 g(13);
  const int n = 12, m = 3;
  // An off-diagonal scale of 0 makes S diagonal. Without it, P would couple the states and
  // measurement 0 would correlate with the others despite their separate columns in H.
  const Matrix S = randomFactor(n, g, 0.0);
  Matrix H = randomMatrix(m, n, g);
  for (int j = 0; j < n; ++j) {
    // Measurement 0 sees states 0 to 3, measurements 1 and 2 see states 4 to 11.
    if (j < 4) {
      H(1, j) = H(2, j) = 0.0;
    } else {
      H(0, j) = 0.0;
    }
  }
  Matrix R(m, m);
  // R·R^T then has 0.49 for measurement 0 and the block [0.81, 0.54; 0.54, 1.0] for the other two,
  // with 0.54 = 0.9·0.6 and 1.0 = 0.6² + 0.8².
  R(0, 0) = 0.7, R(1, 1) = 0.9, R(2, 1) = 0.6, R(2, 2) = 0.8;
  const Vector x = randomVector(n, g);
  Vector z = randomVector(m, g, 0.1), zHat(m);
  z[0] = 800.0;
  const Gated gated = runGated(true, S, x, z, zHat, H, R, 3.0, true);
  ASSERT_EQ(gated.used, 2u);
  // Reference with measurements {1, 2} and noise covariance (R·R^T)[{1,2}, {1,2}].
  const Dense rrt = mul(Dense(R), tr(Dense(R)));
  Dense sub(2, 2);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) sub(a, b) = rrt(a + 1, b + 1);
  // reference() expects a noise factor and squares it, so the 2x2 covariance block is first
  // replaced by its Cholesky factor.
  Matrix Rchol(2, 2, sub.a.data());
  ASSERT_TRUE(Rchol.setCholesky(false));
  Matrix Hs(2, n);
  // Copies two rows of H starting at source row 1, in the same order as the noise block and the
  // innovations below.
  Hs.setSub_mat(H, 0, 0, 2, n, 1, 0);
  Vector d0(n);
  d0.setMatMulVec(S, x);
  Dense r(2, 1);
  r(0, 0) = z[1] - zHat[1];
  r(1, 0) = z[2] - zHat[2];
  const Reference ref = reference(S, Hs, Rchol, col(d0), r);
  // The rejected first row shifts the accepted ones up, so the reduced S may differ from another
  // method in column signs; the covariance does not.
  EXPECT_LT(relDiff(covariance(gated.S), ref.P), 1e-12);
  EXPECT_LT(relDiff(col(gated.d), ref.d), 1e-12);
}

TEST(SquareRootMeasurementUpdate, AllRejectedOrNoMeasurementsChangesNothing) {
  std::mt19937 g(14);
  const int n = 12, m = 3;
  const Matrix S = randomFactor(n, g), H = randomMatrix(m, n, g), R = diagonalNoise(m, g);
  const Vector x = randomVector(n, g);
  const Vector z = randomVector(m, g, 1.0), zHat(m);
  for (bool triL : {false, true}) {
    // A threshold of 1e-9 lies far below the drawn innovations, so each of the three measurements
    // is rejected, though none is an outlier.
    const Gated none = runGated(triL, S, x, z, zHat, H, R, 1e-9, true);
    EXPECT_EQ(none.used, 0u);
    EXPECT_TRUE(none.S == S);
    EXPECT_TRUE(none.x == x);
    Vector d(n);
    d.setMatMulVec(S, x);
    // d too must be untouched to the last bit, not merely recomputed as S·x with new rounding.
    EXPECT_TRUE(none.d == d);
    // m = 0, gated or not.
    for (bool gate : {true, false}) {
      // Empty vectors and matrices must be accepted as zero measurements, and a threshold that
      // would accept has nothing to act on. The results are compared with a tolerance through
      // S·S^T and d, so S may be factored again here.
      const Gated empty = runGated(triL, S, x, Vector(), Vector(), Matrix(), Matrix(), 3.0, gate);
      EXPECT_EQ(empty.used, 0u);
      EXPECT_LT(relDiff(covariance(empty.S), covariance(S)), 1e-14);
      EXPECT_LT(relDiff(col(empty.d), col(d)), 1e-14);
    }
  }
}

TEST(SquareRootMeasurementUpdate, ThreeMeasurementFormEqualsGeneralFormWithoutAllocating) {
  // A count of zero proves nothing if the counter is not hooked in, so the test first makes sure
  // that allocations are seen at all.
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 g(15);
  for (int n : {12, 18, 24}) {
    for (unsigned long skip : {0ul, 4ul}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " skip=" + std::to_string(skip));
      Matrix S = randomFactor(n, g);
      Matrix H = randomMatrix(3, n, g);
      // For skip = 4 the last four columns of H are cleared, as skipping requires; for skip = 0
      // the loop body does not run.
      for (int i = 0; i < 3; ++i)
        for (int j = n - static_cast<int>(skip); j < n; ++j) H(i, j) = 0.0;
      const Matrix R = diagonalNoise(3, g);
      Vector x = randomVector(n, g);
      const Vector y = randomVector(3, g);
      Matrix S2 = S;
      Vector x2 = x, e(3), e2(3);
      // The caller owns the scratch memory. It is allocated here, outside the counted call, with
      // the size that the function reports for n states.
      std::vector<double> work(fusaFwWorkspaceSize(n));
      const long allocations = alloccount::allocationsOf(
          [&] { doMeasurementUpdateSquareRootFusa_fw(x, S, e, y, H, R, work.data(), n, skip); });
      EXPECT_EQ(allocations, 0);
      // The general form runs without skipping on copies of the same input, so it also checks that
      // the skipped columns change nothing.
      doMeasurementUpdateSquareRoot(x2, S2, e2, y, H, R);
      EXPECT_TRUE(isLowerTriangular(S));
      EXPECT_LT(relDiff(covariance(S), covariance(S2)), 1e-13);
      EXPECT_LT(relDiff(mul(Dense(S), col(x)), mul(Dense(S2), col(x2))), 1e-13);
      // e is compared with its signs, so the two forms must agree on them and not only on |e|.
      EXPECT_LT(relDiff(col(e), col(e2)), 1e-13);
    }
  }
}

TEST(SquareRootMeasurementUpdate, GeneralFormsAllocateNothingAtFilterSizes) {
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 g(16);
  const int n = 24, m = 6;
  Matrix S = randomFactor(n, g);
  const Matrix H = randomMatrix(m, n, g), R = diagonalNoise(m, g);
  Vector x = randomVector(n, g), d(n), e(m);
  d.setMatMulVec(S, x);
  const Vector y = randomVector(m, g), zHat(m);
  // The first call changes x and S and leaves d as it was, and the second call continues from
  // there. That is enough here because only allocations are counted, not results.
  EXPECT_EQ(alloccount::allocationsOf([&] { doMeasurementUpdateSquareRoot(x, S, e, y, H, R); }), 0);
  EXPECT_EQ(alloccount::allocationsOf(
                [&] { doMeasurementUpdateSquareRootZDiag(x, S, d, y, zHat, H, R, 1e9, true, 0); }),
            0);
}

TEST(CovarianceMeasurementUpdate, MatchesReferenceAndStaysSymmetric) {
  std::mt19937 g(17);
  for (const Case& c : kCases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m));
    const Matrix S = randomFactor(c.n, g);
    Matrix P(c.n, c.n);
    P.setMatMulTransMat(S, S);
    const Matrix H = randomMatrix(c.m, c.n, g), Rf = diagonalNoise(c.m, g);
    Matrix R(c.m, c.m);
    // The covariance form takes the noise covariance itself, while reference() takes the factor,
    // hence both R and Rf.
    R.setMatMulTransMat(Rf, Rf);
    Vector x = randomVector(c.n, g);
    const Vector z = randomVector(c.m, g);
    // The state here is the plain x, not a factored one, so the innovation is z - H·x without S.
    const Dense r = add(col(z), mul(Dense(H), col(x)), -1.0);
    const Reference ref = reference(S, H, Rf, col(x), r);
    doMeasurementUpdate(x, P, z, H, R);
    EXPECT_LT(relDiff(Dense(P), ref.P), 1e-12);
    EXPECT_LT(relDiff(col(x), ref.d), 1e-12);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < i; ++j) ASSERT_EQ(P(i, j), P(j, i));
  }
}

TEST(CovarianceMeasurementUpdate, SingularInnovationCovarianceThrowsAndChangesNothing) {
  Matrix P(2, 2), H(1, 2), R(1, 1);
  Vector x(2), z(1);
  x[0] = 1.0, x[1] = 2.0, z[0] = 5.0;
  H(0, 0) = 1.0;
  // P = diag(0, 1): H·P·H^T + R = 0.
  P(1, 1) = 1.0;
  // Copies for the comparison after the throw.
  const Matrix P0 = P;
  const Vector x0 = x;
  try {
    doMeasurementUpdate(x, P, z, H, R);
    FAIL() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    EXPECT_NE(e.text().find("matrix is singular"), std::string::npos) << e.text();
  }
  // The failure must be detected before anything is written, so that a caller who catches the
  // exception still holds a valid prior.
  EXPECT_TRUE(P == P0);
  EXPECT_TRUE(x == x0);
}

TEST(SquareRootTimeUpdate, MatchesPropagatedCovariance) {
  std::mt19937 g(18);
  for (int n : {12, 18, 24}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const Matrix S0 = randomFactor(n, g);
    Matrix F = randomMatrix(n, n, g);
    // Moves F towards an identity-like transition while keeping all entries filled, so that each
    // state feeds the others.
    for (int i = 0; i < n; ++i) F(i, i) += 1.0;
    const Matrix Q = randomFactor(n, g, 0.1);
    const Vector v = randomVector(n, g);
    // The propagated covariance F·P·F^T + Q·Q^T; Q is passed to the updates as a factor.
    const Dense ref = add(mul(mul(Dense(F), covariance(S0)), tr(Dense(F))), covariance(Q));

    Matrix S1 = S0, S2 = S0;
    Vector x1(n), x2(n);
    // v is the already propagated state. The update finds the new factor and then x with S·x = v,
    // so x is output only. Both forms start from the same S0.
    doTimeUpdateSquareRoot(x1, S1, v, F, Q);
    doSqrtTimeUpdate(x2, S2, v, F, Q, n);
    EXPECT_TRUE(isLowerTriangular(S1));
    EXPECT_TRUE(isLowerTriangular(S2));
    EXPECT_LT(relDiff(covariance(S1), ref), 1e-12);
    EXPECT_LT(relDiff(covariance(S2), ref), 1e-12);
    // Solving for x must give back v, whichever column signs the new factor has.
    EXPECT_LT(relDiff(mul(Dense(S1), col(x1)), col(v)), 1e-12);
    EXPECT_LT(relDiff(mul(Dense(S2), col(x2)), col(v)), 1e-12);

    // A full noise factor: only the plain decomposition is exact.
    const Matrix Qfull = randomMatrix(n, n, g);
    Matrix S3 = S0;
    Vector x3(n);
    doSqrtTimeUpdate(x3, S3, v, F, Qfull, n);
    const Dense refFull = add(mul(mul(Dense(F), covariance(S0)), tr(Dense(F))), covariance(Qfull));
    EXPECT_LT(relDiff(covariance(S3), refFull), 1e-12);
    EXPECT_LT(relDiff(mul(Dense(S3), col(x3)), col(v)), 1e-12);
  }
}

TEST(SquareRootTimeUpdate, SingularFactorThrowsInThePlainForm) {
  const int n = 3;
  Matrix S(n, n), F(n, n), Q(n, n);
  S.setIdentity();
  Q(0, 0) = 1.0;  // F = 0: the new factor has rank 1
  Vector x(n), v(n);
  x[0] = 7.0;
  try {
    doSqrtTimeUpdate(x, S, v, F, Q, n);
    FAIL() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_NE(e.text().find("matrix is singular"), std::string::npos) << e.text();
  }
  // The singular factor is found before x is written, so the old value 7 survives.
  EXPECT_EQ(x[0], 7.0);
  // The new factor's first entry has magnitude 1, from Q(0, 0), and either sign is valid.
  EXPECT_EQ(std::fabs(S(0, 0)), 1.0);
}

TEST(SquareRootTimeUpdate, AllocatesNothingAtFilterSizes) {
  ASSERT_TRUE(alloccount::seesAllocations());
  std::mt19937 g(19);
  const int n = 24;
  Matrix S = randomFactor(n, g), F = randomMatrix(n, n, g);
  const Matrix Q = randomFactor(n, g, 0.1);
  const Vector v = randomVector(n, g);
  Vector x(n);
  // Only the update is inside the counted call; the matrices were allocated before it.
  EXPECT_EQ(alloccount::allocationsOf([&] { doTimeUpdateSquareRoot(x, S, v, F, Q); }), 0);
}
