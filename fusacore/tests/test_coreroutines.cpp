// The square-root update routines against the covariance form in Eigen and LAPACK,
// quatAccMag, the internal sample record and the step set.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "test_alloc_counter.h"
#include "coreinternaldata.h"
#include "corefiltersteps.h"
#include "coreroutines.h"
#include "coretriangularise.h"
#include "zorvek_settings.h"
#include "zorvek_variant.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

// Dynamic size, so that one type serves all shapes used in these tests.
typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> Mat;

// Copies element by element through the access operators, so nothing here depends on how the two
// libraries store a matrix.
Mat toEigen(const Matrix& m) {
  Mat e(m.rows, m.cols);
  for (ZvSize i = 0; i < m.rows; ++i)
    for (ZvSize j = 0; j < m.cols; ++j) e(i, j) = m(i, j);
  return e;
}

Eigen::VectorXd toEigen(const Vector& v) {
  Eigen::VectorXd e(v.size);
  for (ZvSize i = 0; i < v.size; ++i) e(i) = v[i];
  return e;
}

Matrix fromEigen(const Mat& e) {
  Matrix m(e.rows(), e.cols());
  for (Eigen::Index i = 0; i < e.rows(); ++i)
    for (Eigen::Index j = 0; j < e.cols(); ++j) m(i, j) = e(i, j);
  return m;
}

// Difference relative to the size of b in the Frobenius norm. The lower limit on the divisor
// avoids a division by zero when b is all zeros.
double relative(const Mat& a, const Mat& b) { return (a - b).norm() / std::max(b.norm(), 1e-300); }

// A random update case: lower-triangular S, state, measurement.
struct Case {
  // The diagonal of S is at least 0.5 and that of R at least 0.2, so both factors can be inverted.
  // Only the diagonal of R is set. With leadingStatesOnly, H is a unit matrix followed by zero
  // columns: the measurement sees the first m states directly.
  Case(std::mt19937_64& rng, size_t n, size_t m, bool leadingStatesOnly) : S(n, n), y(n), z(m), H(m, n), R(m, m) {
    std::normal_distribution<double> N(0.0, 1.0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j <= i; ++j) S(i, j) = (i == j) ? 0.5 + std::fabs(N(rng)) : 0.3 * N(rng);
    for (size_t i = 0; i < n; ++i) y[i] = N(rng);
    for (size_t i = 0; i < m; ++i) {
      z[i] = N(rng);
      R(i, i) = 0.2 + std::fabs(N(rng));
      for (size_t j = 0; j < n; ++j) H(i, j) = leadingStatesOnly ? (i == j ? 1.0 : 0.0) : N(rng);
    }
  }
  Matrix S;
  Vector y, z;
  Matrix H, R;
};

}  // namespace

// Works out the Kalman update with full covariances and compares it with the square-root routine.
// The routine's state is y with x = S y, and S and R are factors: P = S S^T, and the noise
// covariance is R R^T.
TEST(KfSqrtMeasurementUpdate, AgreesWithTheCovarianceForm) {
  std::mt19937_64 rng(20191011);
  const size_t n = 12;
  for (size_t m : {2u, 3u}) {
    for (int c = 0; c < 50; ++c) {
      Case k(rng, n, m, false);
      const Mat S = toEigen(k.S), H = toEigen(k.H), R = toEigen(k.R);
      // The expected values must be finished before the call, because the update overwrites y and
      // S.
      const Eigen::VectorXd x = S * toEigen(k.y), z = toEigen(k.z);
      const Mat P = S * S.transpose(), Re = H * P * H.transpose() + R * R.transpose();
      const Mat K = P * H.transpose() * Re.inverse();
      const Eigen::VectorXd innovation = z - H * x;
      const Eigen::VectorXd xPlus = x + K * innovation;
      const Mat PPlus = P - K * Re * K.transpose();
      // The squared innovation weighted by the inverse of its covariance. The routine returns r
      // already scaled by the matching factor, so the plain squared length of r must give the same
      // number.
      const double nis = innovation.dot(Re.inverse() * innovation);

      std::vector<double> ws(kfSqrtWorkspaceSize(n, m));
      Vector r(m);
      kfSqrtMeasurementUpdate(k.y, k.S, r, k.z, k.H, k.R, ws.data(), n, 0);
      const Mat S1 = toEigen(k.S);
      for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) ASSERT_EQ(S1(i, j), 0.0) << "lower-triangular";
      // The sign of each column of a factor is free, and y changes its sign with the column. The
      // test therefore compares the products S y and S S^T, which do not depend on that choice.
      const Eigen::VectorXd x1 = S1 * toEigen(k.y);
      EXPECT_LT((x1 - xPlus).norm() / xPlus.norm(), 1e-12) << m << " " << c;
      EXPECT_LT(relative(S1 * S1.transpose(), PPlus), 1e-12) << m << " " << c;
      EXPECT_NEAR(toEigen(r).squaredNorm(), nis, 1e-12 * nis) << m << " " << c;
    }
  }
}

// When H is a unit matrix followed by zeros and S is lower-triangular, H S has non-zero values in
// its first m columns only. The rows of the other n - m states are already in triangular form, so
// skipping them must give the same result.
TEST(KfSqrtMeasurementUpdate, SkippingUntouchedTrailingStatesChangesNothing) {
  std::mt19937_64 rng(7);
  const size_t n = 12, m = 3;
  for (int c = 0; c < 20; ++c) {
    Case a(rng, n, m, true);
    // The first case uses zero measurements and equal noise on all axes, values that the random
    // cases would not produce.
    if (c == 0) {
      for (size_t i = 0; i < m; ++i) a.z[i] = 0.0, a.R(i, i) = 0.3;
    }
    // Each call overwrites its inputs, so the second one needs its own copy.
    Case b = a;
    Vector ra(m), rb(m);
    std::vector<double> ws(kfSqrtWorkspaceSize(n, m));
    kfSqrtMeasurementUpdate(a.y, a.S, ra, a.z, a.H, a.R, ws.data(), n, 0);
    // Skips 12 - 3 = 9 trailing states.
    kfSqrtMeasurementUpdate(b.y, b.S, rb, b.z, b.H, b.R, ws.data(), n, n - m);
    EXPECT_LT(relative(toEigen(b.S), toEigen(a.S)), 1e-13);
    // The small absolute term keeps the limit above zero if the compared vector is itself close to
    // zero.
    EXPECT_LT((toEigen(b.y) - toEigen(a.y)).norm(), 1e-13 * toEigen(a.y).norm() + 1e-15);
    EXPECT_LT((toEigen(rb) - toEigen(ra)).norm(), 1e-13 * toEigen(ra).norm() + 1e-15);
  }
}

// The update against LAPACK's QR (dgeqrf) of the Part's transposed pre-array, rows
// signed to a positive diagonal (the factor is then unique): S, y and r element for
// element, for measurement matrices of the filter's shapes (all states; the leading
// three with skip 9; the field states 6-7; the bias states 3-5) and of random ones with
// structural zeros.
TEST(KfSqrtMeasurementUpdate, GivesTheTriangularFactorOfLapackQr) {
  std::mt19937_64 rng(6312);
  std::normal_distribution<double> N01(0.0, 1.0);
  const size_t n = 12;
  struct Shape {
    size_t m, first, last, skip;
  };
  const Shape shapes[] = {{3, 0, 12, 0}, {3, 0, 3, 9}, {2, 6, 8, 0}, {3, 3, 6, 0}, {2, 0, 12, 0}, {3, 9, 12, 0}};
  for (const Shape& sh : shapes)
    for (int c = 0; c < 40; ++c) {
      Case k(rng, n, sh.m, false);
      // Makes the columns outside first to last exactly zero, so the routine meets the structure
      // that the filter's own measurement matrices have.
      for (size_t i = 0; i < sh.m; ++i)
        for (size_t j = 0; j < n; ++j)
          if (j < sh.first || j >= sh.last) k.H(i, j) = 0.0;
      // Skipping is allowed only for measurements of the leading states, so a shape with a skip
      // gets the unit matrix in place of random values.
      if (sh.skip > 0)
        for (size_t i = 0; i < sh.m; ++i)
          for (size_t j = 0; j < n; ++j) k.H(i, j) = i == j ? 1.0 : 0.0;
      if (c % 4 == 1) k.H(0, sh.first) = 0.0;  // a zero inside the touched block
      // The array has a row and a column for each measurement and state, plus one column for the
      // right-hand side: 15 by 16 for three measurements.
      const size_t m = sh.m, NN = n + m, W = NN + 1;
      std::vector<double> t(NN * W, 0.0);
      for (size_t i = 0; i < m; ++i) {
        t[i * W + i] = k.R(i, i);
        // The right-hand side of the measurement rows is the measurement divided by its noise,
        // with a minus sign. R must be diagonal for this division to be enough.
        t[i * W + NN] = -k.z[i] / k.R(i, i);
      }
      for (size_t j = 0; j < n; ++j) {
        for (size_t i = 0; i < m; ++i) {
          // Element (i, j) of H S, stored transposed: measurement i becomes the column and state j
          // the row.
          double v = 0.0;
          for (size_t l = 0; l < n; ++l) v += k.H(i, l) * k.S(l, j);
          t[(m + j) * W + i] = v;
        }
        for (size_t l = 0; l < n; ++l) t[(m + j) * W + m + l] = k.S(l, j);
        t[(m + j) * W + NN] = k.y[j];
      }
      std::vector<double> tau(NN);
      // LAPACK leaves the triangular factor on and above the diagonal and its reflection vectors
      // below. The last column belongs to the array, so it is transformed along and ends up
      // holding -r and the new y.
      ASSERT_EQ(LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, NN, W, t.data(), W, tau.data()), 0);
      // Turning the sign of a whole row, right-hand side included, keeps the factor valid.
      for (size_t i = 0; i < NN; ++i)
        if (t[i * W + i] < 0.0)
          for (size_t j = i; j < W; ++j) t[i * W + j] = -t[i * W + j];

      std::vector<double> ws(kfSqrtWorkspaceSize(n, m));
      Vector r(m);
      kfSqrtMeasurementUpdate(k.y, k.S, r, k.z, k.H, k.R, ws.data(), n, sh.skip);
      // The limit is relative to the largest element of the factor. The search starts at the
      // diagonal because the values below it are not part of the factor.
      double scale = 0.0, worst = 0.0;
      for (size_t i = 0; i < NN; ++i)
        for (size_t j = i; j < W; ++j) scale = std::max(scale, std::fabs(t[i * W + j]));
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
          // The lower right block holds the new S transposed, so S(i, j) is found in row m + j,
          // column m + i.
          const double expected = j <= i ? t[(m + j) * W + m + i] : 0.0;
          if (j > i) {
            ASSERT_EQ(k.S(i, j), 0.0);
          }
          worst = std::max(worst, std::fabs(k.S(i, j) - expected));
        }
        worst = std::max(worst, std::fabs(k.y[i] - t[(m + i) * W + NN]));
      }
      // A sum, because the minus sign given to the measurement above comes back as -r in this
      // column.
      for (size_t i = 0; i < m; ++i) worst = std::max(worst, std::fabs(r[i] + t[i * W + NN]));
      EXPECT_LT(worst, 1e-13 * scale) << "shape " << (&sh - shapes) << " case " << c;
    }
}

// A noise factor with off-diagonal terms takes the filter-common update.
TEST(KfSqrtMeasurementUpdate, AFullNoiseFactorTakesTheCommonUpdate) {
  std::mt19937_64 rng(64);
  const size_t n = 12, m = 3;
  for (int c = 0; c < 5; ++c) {
    Case a(rng, n, m, false);
    // One element off the diagonal is enough to change the path.
    a.R(1, 0) = 0.25;
    Case b = a;
    Vector ra(m), rb(m);
    std::vector<double> ws(kfSqrtWorkspaceSize(n, m));
    kfSqrtMeasurementUpdate(a.y, a.S, ra, a.z, a.H, a.R, ws.data(), n, 0);
    doMeasurementUpdateSquareRootFusa_fw(b.y, b.S, rb, b.z, b.H, b.R, ws.data(), n, 0);
    for (size_t i = 0; i < n; ++i) {
      // Exact equality instead of a tolerance: both calls must carry out the same arithmetic, not
      // only reach similar results.
      EXPECT_EQ(a.y[i], b.y[i]);
      for (size_t j = 0; j < n; ++j) EXPECT_EQ(a.S(i, j), b.S(i, j));
    }
    for (size_t i = 0; i < m; ++i) EXPECT_EQ(ra[i], rb[i]);
  }
}

// The routines get their scratch memory from the caller. All buffers are sized before the counted
// block, so anything counted would come from the routines themselves.
TEST(KfSqrtMeasurementUpdate, AllocatesNothing) {
  std::mt19937_64 rng(1);
  const size_t n = 12, m = 3;
  // Uses the leading-states form of H, because the second update below skips nine states.
  Case k(rng, n, m, true);
  Vector r(m);
  std::vector<double> ws(kfSqrtWorkspaceSize(n, m)), wq(triuQrWorkspaceSize(n, 2 * n)), wb(backSlashWorkspaceSize(3));
  Matrix A(n, 2 * n), L(n, n), B(3, 3);
  // Simple non-singular inputs: A has the diagonal 1 to 12 followed by half a unit matrix.
  for (size_t i = 0; i < n; ++i) A(i, i) = 1.0 + i, A(i, n + i) = 0.5;
  B(0, 0) = B(1, 1) = B(2, 2) = 2.0;
  Vector b(3), x(3);
  double wqam[kQuatAccMagWorkspaceSize];
  Quaternion q;
  const Vector3 up(0, 0, 1), north(0, 1, 0);
  ASSERT_TRUE(alloccount::seesAllocations());
  const long n0 = alloccount::allocationsOf([&] {
    kfSqrtMeasurementUpdate(k.y, k.S, r, k.z, k.H, k.R, ws.data(), n, 0);
    // Works on the y and S left by the call above, which are again a valid state and factor.
    kfSqrtMeasurementUpdate(k.y, k.S, r, k.z, k.H, k.R, ws.data(), n, 9);
    triuQrMat(L, A, wq.data());
    backSlashOperator(x, b, B, wb.data());
    quatAccMag(q, up, north, wqam, MechanizationEnu);
  });
  EXPECT_EQ(n0, 0);
}

// The reflections that leave out zero rows against Matrix::setQRdecomposition on the
// shapes the filter gives them (the time update's [(F S)^T; Q^T] with block-diagonal Q,
// S^T with a few entries below the diagonal) and on dense arrays: equal bit for bit.
TEST(TriangulariseSparseRows, EqualsTheHouseholderQrBitForBit) {
  std::mt19937_64 rng(1224);
  std::normal_distribution<double> N01(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int c = 0; c < 300; ++c) {
    // c % 3 picks the pattern: 0 gives 12 rows shaped like S^T, 1 gives 24 rows with a
    // block-diagonal lower half, and 2 gives 24 rows with about a quarter of the elements zero.
    const size_t rows = c % 3 == 0 ? 12 : 24;
    Matrix a(rows, 12);
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < 12; ++j) {
        double v = N01(rng);
        // Row i >= 12 belongs to block (i - 12) / 3 and is zero outside the three columns of that
        // block. Even c keeps the whole 3 by 3 block (c = 4), odd c only its diagonal (c = 1).
        if (c % 3 == 1 && i >= 12) v = (i - 12) / 3 == j / 3 && (c % 2 == 0 || i - 12 == j) ? v : 0.0;
        // Upper-triangular apart from the last three rows and columns, which form a full 3 by 3
        // block.
        if (c % 3 == 0) v = j >= i || (i >= 9 && j >= 9) ? v : 0.0;
        if (c % 3 == 2 && pick(rng) == 0) v = 0.0;
        a(i, j) = v;
      }
    // Each routine works in place, so each gets its own copy of the same input.
    Matrix b = a, d = a, e = a;
    a.setQRdecompositionTriSkip(0);
    triangulariseSparseRows<12>(b.data, rows);
    // Looks at the triangular part only; what the two routines leave below the diagonal may
    // differ.
    for (size_t i = 0; i < 12; ++i)
      for (size_t j = i; j < 12; ++j) ASSERT_EQ(a(i, j), b(i, j)) << c << " " << i << " " << j;
    if (c % 3 == 1) {
      // The Q rows of block k are zero before column 3k: bounding the rows looked at
      // changes no value of the whole array.
      const size_t rowEnd[12] = {15, 15, 15, 18, 18, 18, 21, 21, 21, 24, 24, 24};
      // rowEnd[j] is one past the last row that can be non-zero in column j. Column 4 lies in
      // block 1, whose rows are 15 to 17, so its entry is 18. Too small an entry would leave a
      // non-zero row out of the reflection.
      triangulariseSparseRows<12>(d.data, rows, rowEnd);
      ASSERT_EQ(std::memcmp(d.data, b.data, rows * 12 * sizeof(double)), 0) << c;
      // Taking every row up to those ends, the zero ones too: the same values (a zero's
      // sign aside).
      triangulariseBlockRows<12, 3>(e.data);
      // Compares values and not bytes, because 0.0 and -0.0 are equal here but have different
      // bits.
      for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < 12; ++j) ASSERT_EQ(e(i, j), b(i, j)) << c << " " << i << " " << j;
    }
  }
  Matrix bad(24, 12);
  // A single NaN in an array of zeros must raise an exception and not spread into the factor
  // unnoticed.
  bad(0, 0) = NAN;
  EXPECT_THROW(triangulariseSparseRows<12>(bad.data, 24), std::exception);
  // The additional parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  EXPECT_THROW((triangulariseBlockRows<12, 3>(bad.data)), std::exception);
}

// L must be lower-triangular with L L^T = A A^T. Column signs are free, so the products are
// compared and not the factors.
TEST(TriuQrMat, GivesALowerFactorOfAAt) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> N(0.0, 1.0);
  // A has at least as many columns as rows in all three shapes: twice as wide, square, and an
  // uneven 3 by 7.
  for (auto shape : {std::make_pair(12, 24), std::make_pair(12, 12), std::make_pair(3, 7)}) {
    Mat a(shape.first, shape.second);
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = N(rng);
    const Matrix A = fromEigen(a);
    Matrix L(shape.first, shape.first);
    std::vector<double> ws(triuQrWorkspaceSize(shape.first, shape.second));
    triuQrMat(L, A, ws.data());
    const Mat l = toEigen(L);
    for (int i = 0; i < shape.first; ++i)
      for (int j = i + 1; j < shape.first; ++j) ASSERT_EQ(l(i, j), 0.0);
    EXPECT_LT(relative(l * l.transpose(), a * a.transpose()), 1e-13);
  }
}

TEST(BackSlashOperator, AgreesWithLapackDgesv) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int n : {1, 2, 3, 4, 6, 12}) {
    Matrix A(n, n);
    Vector b(n), x(n);
    std::vector<double> a(n * n), rhs(n);
    for (int i = 0; i < n; ++i) {
      // Adding 3 to the diagonal keeps the random matrices away from singular ones, where both
      // solvers would lose digits and the limit below could fail.
      for (int j = 0; j < n; ++j) a[i * n + j] = A(i, j) = N(rng) + (i == j ? 3.0 : 0.0);
      rhs[i] = b[i] = N(rng);
    }
    std::vector<lapack_int> pivots(n);
    // dgesv overwrites the matrix and puts the solution into rhs. It therefore works on copies,
    // and A and b stay intact for the routine under test.
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, pivots.data(), rhs.data(), 1), 0);
    std::vector<double> ws(backSlashWorkspaceSize(n));
    backSlashOperator(x, b, A, ws.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], rhs[i], 1e-12 * (1 + std::fabs(rhs[i]))) << n;
  }
}

// Finds the rotation from sensor to navigation axes from the sensor's view of up and of the
// magnetic field.
TEST(QuatAccMag, KnownCasesAndRandomRotations) {
  double ws[kQuatAccMagWorkspaceSize];
  Quaternion q;
  quatAccMag(q, Vector3(0, 0, 1), Vector3(0, 1, 0), ws, MechanizationEnu);
  EXPECT_NEAR(q.w, 1, 1e-15);
  EXPECT_NEAR(std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z), 0, 1e-15);
  // The field now lies along the sensor's x axis, so x points north. East is the first navigation
  // axis, so the sensor is turned 90 degrees about the vertical: w = z = cos(45 degrees).
  quatAccMag(q, Vector3(0, 0, 1), Vector3(1, 0, 0), ws, MechanizationEnu);
  EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-15) << "+90 degrees about z";
  EXPECT_NEAR(std::fabs(q.x) + std::fabs(q.y), 0, 1e-15);

  // Random rotations: sensor vectors of up and of a field with dip come back to q.
  std::mt19937_64 rng(5);
  std::normal_distribution<double> N(0.0, 1.0);
  for (int c = 0; c < 200; ++c) {
    // Four normal values scaled to length 1 give rotations spread evenly over all directions.
    Eigen::Quaterniond truth(N(rng), N(rng), N(rng), N(rng));
    truth.normalize();
    const Eigen::Matrix3d Rt = truth.toRotationMatrix();  // sensor -> navigation (ENU)
    // Neither vector has unit length and the field points mostly down. Only its horizontal
    // direction may set the heading, so the dip must not disturb the result.
    const Eigen::Vector3d up(0, 0, 9.81), field(0, 0.2, -0.45);
    // The transposed matrix turns navigation vectors into what the sensor would measure.
    const Eigen::Vector3d a = Rt.transpose() * up, h = Rt.transpose() * field;
    quatAccMag(q, Vector3(a.x(), a.y(), a.z()), Vector3(h.x(), h.y(), h.z()), ws, MechanizationEnu);
    // q and -q describe the same rotation, so the result is brought to the sign of truth before
    // its elements are compared.
    const double sign = (q.w * truth.w() + q.x * truth.x() + q.y * truth.y() + q.z * truth.z()) < 0 ? -1 : 1;
    EXPECT_NEAR(sign * q.w, truth.w(), 1e-12);
    EXPECT_NEAR(sign * q.x, truth.x(), 1e-12);
    EXPECT_NEAR(sign * q.y, truth.y(), 1e-12);
    EXPECT_NEAR(sign * q.z, truth.z(), 1e-12);
    // North-west-up: the same rotation turned by -90 degrees about the vertical.
    Quaternion nwu;
    quatAccMag(nwu, Vector3(a.x(), a.y(), a.z()), Vector3(h.x(), h.y(), h.z()), ws, MechanizationNwu);
    // North is (0, 1, 0) in east-north-up and (1, 0, 0) in north-west-up; a turn by -90 degrees
    // about z takes the one into the other. It is multiplied from the left because it acts on
    // navigation axes.
    const Eigen::Quaterniond expected = Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ())) * truth;
    const double s2 = (nwu.w * expected.w() + nwu.x * expected.x() + nwu.y * expected.y() + nwu.z * expected.z()) < 0 ? -1 : 1;
    EXPECT_NEAR(s2 * nwu.w, expected.w(), 1e-12);
    EXPECT_NEAR(s2 * nwu.z, expected.z(), 1e-12);
  }
}

// Follows one record through constructor, set, copy, reset and file, and checks which fields each
// of them changes.
TEST(CoreInternalData, RecordAndFileForm) {
  const CoreInternalData empty;
  EXPECT_FALSE(empty.hasMag || empty.noRotation || empty.statusFlag || empty.magCalibrationUpdated);
  EXPECT_EQ(empty.imu.dq.w, 1.0);
  EXPECT_EQ(empty.imu.q.w, 1.0);
  EXPECT_EQ(empty.imu.deltaT, 0.0);
  EXPECT_EQ(empty.clipFlags.flags, 0u);

  SdiData sdi(Quaternion(0.5, 0.5, 0.5, 0.5), Vector3(1, 2, 3), 0.0025);
  ClipFlags clip;
  clip.flags = ClipFlags::GyrY | ClipFlags::AccX;
  clip.extra = 7;
  CoreInternalData d(sdi, Vector3(4, 5, 6), true, false, true, false, clip);
  EXPECT_TRUE(d.hasMag);
  EXPECT_FALSE(d.statusFlag);
  EXPECT_TRUE(d.noRotation);
  EXPECT_FALSE(d.magCalibrationUpdated);
  EXPECT_EQ(d.clipFlags.flags, clip.flags);
  // The constructor takes the flags but leaves the extra byte at 0, whereas set() below copies it.
  EXPECT_EQ(d.clipFlags.extra, 0);
  EXPECT_TRUE(d.clipFlags.accClipped() && d.clipFlags.gyrClipped() && !d.clipFlags.magClipped());
  EXPECT_EQ(d.imu.dq.x, 0.5);
  EXPECT_EQ(d.imu.q.w, 1.0);
  EXPECT_EQ(d.imu.dv[2], 3.0);
  EXPECT_EQ(d.imu.deltaT, 0.0025);

  d.imu.q = Quaternion(0, 1, 0, 0);
  // All four switches are the opposite of those given to the constructor, so one that set() failed
  // to write would keep its old value and show.
  d.set(sdi, Vector3(7, 8, 9), false, true, false, true, clip);
  EXPECT_EQ(d.clipFlags.extra, 7);
  EXPECT_EQ(d.imu.q.x, 1.0) << "set keeps q";
  EXPECT_TRUE(d.statusFlag && d.magCalibrationUpdated && !d.hasMag && !d.noRotation);
  // Taken before reset() clears d; this copy is what is written to the file below.
  const CoreInternalData copy(d);
  EXPECT_EQ(copy.imu.q.x, 1.0);
  EXPECT_EQ(copy.mag[1], 8.0);
  d.reset();
  EXPECT_EQ(d.clipFlags.flags, 0u);
  // Anyone who reuses a record must know that reset() does not bring it back fully to the state of
  // a new one.
  EXPECT_EQ(d.clipFlags.extra, 7) << "reset keeps the extra byte";
  EXPECT_EQ(d.imu.q.w, 1.0);
  EXPECT_EQ(d.mag[0], 0.0);
  EXPECT_FALSE(d.statusFlag);

  SettingsFile file;
  copy.writeToFile(file, "a.");
  // Only the field, its presence flag and the three increments are stored. The clip flags, the
  // other switches and q are not.
  EXPECT_EQ(file.count(), 5u);
  for (const char* key : {"a.internal.mag", "a.internal.hasMag", "a.internal.imu.dq", "a.internal.imu.dv",
                          "a.internal.imu.deltaT"})
    EXPECT_TRUE(file.hasSetting(key)) << key;
  CoreInternalData back;
  back.readFromFile(file, "a.");
  EXPECT_EQ(back.mag[2], 9.0);
  EXPECT_FALSE(back.hasMag);
  EXPECT_EQ(back.imu.dq.y, 0.5);
  EXPECT_EQ(back.imu.dv[1], 2.0);
  EXPECT_EQ(back.imu.deltaT, 0.0025);
  EXPECT_FALSE(back.statusFlag) << "not stored";
  // A stored vector of another size fails and leaves the field.
  file.setSetting("a.internal.mag", Variant(Vector(2)));
  EXPECT_THROW(back.readFromFile(file, "a."), ZvException);
  EXPECT_EQ(back.mag[2], 9.0);
  EXPECT_THROW(back.readFromFile(SettingsFile(), "a."), ZvException);
}

// Checks how step names are turned into switches, how an unknown name ends the list, and that a
// duplicate carries the switches over.
TEST(FusaCoreFilterSteps, SwitchesByName) {
  FusaCoreFilterSteps s;
  LabelList out;
  s.enabledSteps(out);
  ASSERT_EQ(out.count(), 2u);
  EXPECT_STREQ(out[0].c_str(), "default");
  EXPECT_STREQ(out[1].c_str(), "pipeline");
  struct Row {
    const char* names;
    bool ok;
    const char* enabled;
  };
  const Row rows[] = {
      {"", true, "default pipeline "},
      {"PREDICT magupdate", true, "predict magUpdate "},
      {"init unknown correct", false, "init "},
      {"pipeline", true, "default pipeline "},
      {"decisionLogic accUpdate Init", true, "init accUpdate decisionLogic "},
  };
  // All rows use the same object, and each result holds nothing from the row before. enableSteps
  // replaces the whole set and does not add to it.
  for (const Row& r : rows) {
    LabelList names(ZvString(r.names));
    EXPECT_EQ(s.enableSteps(names), r.ok) << r.names;
    s.enabledSteps(out);
    std::string text;
    for (const Label& l : out) text += std::string(l.c_str()) + " ";
    EXPECT_EQ(text, r.enabled) << r.names;
  }
  s.availableSteps(out);
  std::string all;
  for (const Label& l : out) all += std::string(l.c_str()) + " ";
  EXPECT_EQ(all, "init predict correct accUpdate magUpdate default pipeline ");
  // The caller owns the duplicate. It has the three steps enabled by the last row: init, accUpdate
  // and decisionLogic.
  std::unique_ptr<FusaFilterSteps> copy(s.duplicate());
  copy->enabledSteps(out);
  EXPECT_EQ(out.count(), 3u);
}
