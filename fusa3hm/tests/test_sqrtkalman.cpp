// The square-root Kalman functions against the covariance form and factorisations
// computed with LAPACK, and their allocation-free working.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "test_alloc_counter.h"
#include "fusa3hmcommon.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix;
using zorvek::Vector;
using namespace zorvek::fusa3hm;

namespace {

using Dense = std::vector<double>;  // row-major

// Rows in a ZvMatrix lie stride elements apart, and the copy packs them to cols elements, so the
// LAPACK calls can pass the column count as leading dimension.
Dense dense(const ZvMatrix& m) {
  Dense d(m.rows * m.cols);
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) d[i * m.cols + j] = m.data[i * m.stride + j];
  return d;
}

// a (r x k) · b (k x c), or a · bᵀ with bT.
Dense mul(const Dense& a, const Dense& b, int r, int k, int c, bool bT = false) {
  // With bT the argument b is stored as c x k and read by rows, so H·P·Hᵀ is formed from the m x n
  // array of H without building a transpose.
  Dense o(r * c, 0.0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      double s = 0;
      for (int t = 0; t < k; ++t) s += a[i * k + t] * (bT ? b[j * k + t] : b[t * c + j]);
      o[i * c + j] = s;
    }
  return o;
}

double maxAbs(const Dense& a) {
  // An empty input gives 0. A NaN loses the comparison inside std::max and is passed over, but
  // expectClose still fails on a NaN in got.
  double m = 0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

void expectClose(const Dense& got, const Dense& want, double rel, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is relative to the largest wanted element, so small elements next to large ones
  // are held only to that absolute error. The floor keeps the scale above zero when everything
  // wanted is zero.
  const double scale = std::max(maxAbs(want), 1e-300);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_LE(std::fabs(got[i] - want[i]), rel * scale) << what << " [" << i << "]";
}

Matrix randomLower(std::mt19937& g, int n, bool diagonal) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix S(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S(i, j) = i == j ? 0.5 + std::fabs(u(g)) : (diagonal ? 0.0 : 0.3 * u(g));
  return S;
}

}  // namespace

// The function works on the factor S and the scaled state sx, where x = S·sx. The test forms P and
// x from them, does the textbook update, and compares the products afterwards, because the factor
// itself is unique only up to signs.
TEST(SqrtKalman, MeasurementUpdateEqualsTheCovarianceForm) {
  std::mt19937 g(86);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 12;
  int cases = 0;
  for (int m : {1, 3})
    for (bool diagonalR : {true, false})
      for (int rep = 0; rep < 10; ++rep, ++cases) {
        Matrix S = randomLower(g, n, false);
        Matrix H(m, n), sR = randomLower(g, m, diagonalR);
        Vector sx(n), y(m), e(m);
        for (int i = 0; i < m * n; ++i) H.data[i] = u(g);
        for (int i = 0; i < n; ++i) sx[i] = u(g);
        for (int i = 0; i < m; ++i) y[i] = 3 * u(g);
        if (!diagonalR)  // a full, not triangular, noise factor
          for (int i = 0; i < m; ++i)
            for (int j = i + 1; j < m; ++j) sR(i, j) = 0.2 * u(g);

        // Reference: P = S·Sᵀ, x = S·sx, Re = H·P·Hᵀ + sR·sRᵀ, K = P·Hᵀ·Re⁻¹.
        const Dense Sd = dense(S), Hd = dense(H), Rd = dense(sR);
        const Dense P = mul(Sd, Sd, n, n, n, true);
        Dense x(n), innov(m);
        for (int i = 0; i < n; ++i) {
          x[i] = 0;
          for (int k = 0; k < n; ++k) x[i] += Sd[i * n + k] * sx[k];
        }
        const Dense HP = mul(Hd, P, m, n, n);
        Dense Re = mul(HP, Hd, m, n, m, true);
        const Dense RRt = mul(Rd, Rd, m, m, m, true);
        for (int i = 0; i < m * m; ++i) Re[i] += RRt[i];
        for (int i = 0; i < m; ++i) {
          innov[i] = y[i];
          for (int k = 0; k < n; ++k) innov[i] -= Hd[i * n + k] * x[k];
        }
        // dpotrf overwrites its input, and Re is still needed for the gain, so the factor goes
        // into a copy.
        Dense chol = Re;
        ASSERT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', m, chol.data(), m), 0);
        Dense KT = HP;  // Re·Kᵀ = H·P
        Dense ReCopy = Re;
        // Solves for the gain without an inverse. dposv overwrites both arguments, so afterwards
        // KT holds Kᵀ, and K(i, k) is read as KT[k * n + i].
        ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'L', m, n, ReCopy.data(), m, KT.data(), n), 0);
        Dense xNew = x, Pnew = P;
        for (int i = 0; i < n; ++i) {
          for (int k = 0; k < m; ++k) xNew[i] += KT[k * n + i] * innov[k];
          for (int j = 0; j < n; ++j)
            for (int k = 0; k < m; ++k) Pnew[i * n + j] -= KT[k * n + i] * HP[k * n + j];
        }
        // Solving with the lower factor of Re whitens the innovation, which is what e must hold
        // after the update.
        Dense white = innov;
        ASSERT_EQ(LAPACKE_dtrtrs(LAPACK_ROW_MAJOR, 'L', 'N', 'N', m, 1, chol.data(), m, white.data(), 1), 0);

        std::vector<double> work(kfSqrtMeasurementWorkSize(m, n));
        kfSqrtMeasurementUpdate(sx, S, e, y, H, sR, work.data(), n);

        const Dense Sn = dense(S);
        // The result has to be exactly lower triangular, not merely close to it, so no tolerance
        // is allowed.
        for (int i = 0; i < n; ++i)
          for (int j = i + 1; j < n; ++j) EXPECT_EQ(Sn[i * n + j], 0.0);
        expectClose(mul(Sn, Sn, n, n, n, true), Pnew, 1e-12, "P");
        // The updated sx belongs to the updated factor, so the state is recovered with Sn and not
        // with the S from before.
        Dense xs(n, 0.0);
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < n; ++k) xs[i] += Sn[i * n + k] * sx[k];
        expectClose(xs, xNew, 1e-12, "x");
        // Flipping the sign of a factor's column flips the matching element of e, so only
        // magnitudes can be compared.
        for (int i = 0; i < m; ++i)
          EXPECT_NEAR(std::fabs(e[i]), std::fabs(white[i]), 1e-12 * std::max(1.0, maxAbs(white))) << i;
      }
  EXPECT_EQ(cases, 40);
}

TEST(SqrtKalman, TriuQrMatAndCalculateSXAgainstLapack) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {1, 3, 12}) {
    Matrix S(n, n);
    for (int i = 0; i < n * n; ++i) S.data[i] = u(g);
    // Moves the random matrix away from singular; for n = 1 the element lies between 1 and 3.
    for (int i = 0; i < n; ++i) S(i, i) += 2;
    const Dense SSt = mul(dense(S), dense(S), n, n, n, true);
    Dense chol = SSt;
    ASSERT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, chol.data(), n), 0);

    Matrix L(n, n);
    triuQrMat(L, S);
    Matrix inPlace(S);
    // Output and input are the same matrix here, which the function must support; the loop below
    // holds both results to the same checks.
    triuQrMat(inPlace, inPlace);
    for (const Matrix* r : {&L, &inPlace}) {
      const Dense Ld = dense(*r);
      expectClose(mul(Ld, Ld, n, n, n, true), SSt, 1e-13, "L·Lᵀ");
      // Column by column the Cholesky factor up to sign.
      for (int j = 0; j < n; ++j) {
        // Cholesky has a positive diagonal, while a QR step may give either sign. A column (-2, 1)
        // is compared as (2, -1).
        const double s = Ld[j * n + j] < 0 ? -1 : 1;
        for (int i = 0; i < n; ++i) {
          if (i < j) {
            EXPECT_EQ(Ld[i * n + j], 0.0);
            continue;  // dpotrf leaves the upper triangle as it was
          }
          EXPECT_NEAR(s * Ld[i * n + j], chol[i * n + j], 1e-12 * maxAbs(chol));
        }
      }
    }

    Vector x(n), sx(n);
    for (int i = 0; i < n; ++i) x[i] = u(g);
    calculateSX(sx, x, L);
    Dense a = dense(L), b(x.data, x.data + n);
    std::vector<lapack_int> piv(n);
    // The general solver is an independent reference for L·sx = x. It overwrites b with the
    // solution, which also serves the in-place check below.
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), 1), 0);
    expectClose(Dense(sx.data, sx.data + n), b, 1e-12, "sx");
    calculateSX(x, x, L);  // in place
    expectClose(Dense(x.data, x.data + n), b, 1e-12, "sx in place");
  }
  // The time constant comes first and the step second: exp(-0.01 / 1.0) = 0.99005. Swapped, it
  // would be exp(-100).
  EXPECT_NEAR(exponentialDecayCoefficient(1.0, 0.01), 0.9900498337491681, 1e-16);
}

TEST(SqrtKalman, SingularFactorsThrowAndNothingIsAllocated) {
  const int n = 12, m = 3;
  Matrix S(n, n), H(m, n), sR(m, m), L(n, n);
  S.setIdentity(0.5);
  sR.setIdentity(0.1);
  for (int i = 0; i < m; ++i) H(i, i) = 1;
  Vector sx(n), y(m), e(m), x(n);
  y[0] = 0.2;
  std::vector<double> work(kfSqrtMeasurementWorkSize(m, n));
  // Pins the scratch size for m = 3 and n = 12, since the caller provides this buffer.
  EXPECT_EQ(work.size(), 720u);
  // A count of zero means something only if the counter sees allocations at all, so that is
  // asserted first.
  ASSERT_TRUE(alloccount::seesAllocations());
  // All matrices, vectors and the scratch buffer exist before the lambda runs, so an allocation
  // counted here comes from the functions themselves.
  const long allocations = alloccount::allocationsOf([&] {
    kfSqrtMeasurementUpdate(sx, S, e, y, H, sR, work.data(), n);
    triuQrMat(L, S);
    triuQrMat(S, S);
    calculateSX(x, sx, S);
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(alloccount::allocationsOf([] { Matrix heap(5, 5); }), 0);  // the counter counts

  Matrix singular(m, m);
  singular.setIdentity(0.1);
  // The noise factor becomes diag(0.1, 0.1, 0). H·P·Hᵀ alone would keep Re invertible, yet the
  // update must refuse a singular sR.
  singular(2, 2) = 0;
  const Matrix before(S);
  try {
    kfSqrtMeasurementUpdate(sx, S, e, y, H, singular, work.data(), n);
    ADD_FAILURE() << "singular sR accepted";
  } catch (const ZvException& ex) {
    EXPECT_EQ(ex.resultValue(), 256);
    EXPECT_NE(std::string(ex.what()).find("matrix is singular"), std::string::npos) << ex.what();
  }
  EXPECT_EQ(dense(S), dense(before));  // refused before anything changed
  Matrix zeroS(n, n);
  // Solving with a zero diagonal would divide by zero; the function has to throw instead of
  // returning infinities or NaN.
  EXPECT_THROW(calculateSX(x, sx, zeroS), ZvException);
}
