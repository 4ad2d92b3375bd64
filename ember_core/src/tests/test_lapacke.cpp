// Dense decompositions against numpy (LAPACK) values, the column-major copies and the
// stop watch's printing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "zorvek_lapacke.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix;
using zorvek::Vector;
namespace lp = zorvek::lapacke;

namespace {

// The expected data for one n by n symmetric matrix a: w holds its n eigenvalues and column k of z
// the eigenvector that belongs to w[k].
struct EigCase {
  size_t n;
  const double* a;
  const double* w;
  const double* z;
};
// The factors are full ones stored row by row: a 3x2 case needs 9 values in u, 4 in vt and min(3,
// 2) = 2 in s.
struct SvdCase {
  size_t m, n;
  const double* a;
  const double* s;
  const double* u;
  const double* vt;
};
#include "lapacke_golden.inc"

// Column j of got equals column j of want up to sign.
void expectColumnsUpToSign(const Matrix& got, const Matrix& want, double tol) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loops
  // below from indexing past the smaller matrix.
  ASSERT_EQ(got.rows, want.rows);
  ASSERT_EQ(got.cols, want.cols);
  for (size_t j = 0; j < got.cols; ++j) {
    // The whole column votes on the sign, because a single element could be near zero. With got
    // (-0.6, 0.8) and want (0.6, -0.8) the dot product is -1, so want is negated before comparing.
    double dot = 0.0;
    for (size_t i = 0; i < got.rows; ++i) dot += got(i, j) * want(i, j);
    const double sign = dot < 0 ? -1.0 : 1.0;
    for (size_t i = 0; i < got.rows; ++i) EXPECT_NEAR(got(i, j), sign * want(i, j), tol) << i << "," << j;
  }
}

}  // namespace

TEST(Lapacke, SymmetricEigenMatchesNumpy) {
  for (const EigCase& c : kEigCases) {
    SCOPED_TRACE(c.n);
    const Matrix a(c.n, c.n, c.a);
    Vector w(c.n);
    Matrix z(c.n, c.n);
    lp::symmetricEigen(&a, &w, &z);
    // Eigenvalues are compared by position, so their order is part of what is tested.
    for (size_t k = 0; k < c.n; ++k) EXPECT_NEAR(w[k], c.w[k], 1e-12);
    expectColumnsUpToSign(z, Matrix(c.n, c.n, c.z), 1e-10);
    // A·Z = Z·diag(w).
    Matrix az(c.n, c.n);
    // This check needs no golden values and no sign: negating a column of z changes both sides
    // alike, while a vector paired with the wrong eigenvalue fails.
    az.setMatMulMat(a, z);
    for (size_t i = 0; i < c.n; ++i)
      for (size_t k = 0; k < c.n; ++k) EXPECT_NEAR(az(i, k), z(i, k) * w[k], 1e-11);
  }
}

TEST(Lapacke, SvdMatchesNumpy) {
  for (const SvdCase& c : kSvdCases) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n);
    const Matrix a(c.m, c.n, c.a);
    const size_t p = std::min(c.m, c.n);
    Vector s(p);
    Matrix u(c.m, c.m), vt(c.n, c.n);
    lp::SVDecomposition(&a, &s, &u, &vt);
    for (size_t k = 0; k < p; ++k) EXPECT_NEAR(s[k], c.s[k], 1e-12);
    // Singular vectors of the non-zero singular values agree up to a common sign per pair.
    for (size_t k = 0; k < p; ++k) {
      // The sign comes from column k of u alone and is then applied to row k of vt too. Flipping
      // just one of the two would change the product U·Σ·VT, so such a result has to fail.
      double du = 0.0;
      for (size_t i = 0; i < c.m; ++i) du += u(i, k) * c.u[i * c.m + k];
      const double sign = du < 0 ? -1.0 : 1.0;
      for (size_t i = 0; i < c.m; ++i) EXPECT_NEAR(u(i, k), sign * c.u[i * c.m + k], 1e-10);
      for (size_t j = 0; j < c.n; ++j) EXPECT_NEAR(vt(k, j), sign * c.vt[k * c.n + j], 1e-10);
    }
    // U·Σ·VT = A whatever the basis of the null spaces.
    Matrix sigma(c.m, c.n), us(c.m, c.n), back(c.m, c.n);
    // Only the diagonal is written, so this relies on a sized Matrix starting out as zeros.
    for (size_t k = 0; k < p; ++k) sigma(k, k) = s[k];
    us.setMatMulMat(u, sigma);
    back.setMatMulMat(us, vt);
    EXPECT_TRUE(back.isEqual(a, 1e-12));
  }
}

TEST(Lapacke, SmallExamples) {
  // The eigenvalues are 2 - 1 = 1 and 2 + 1 = 3, expected in ascending order.
  const double a2[] = {2, 1, 1, 2};
  const Matrix a(2, 2, a2);
  Vector w(2);
  lp::symmetricEigen(&a, &w, nullptr);
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_NEAR(w[1], 3.0, 1e-15);

  // Singular values come in descending order, so 4 is expected before 3 although 3 stands first in
  // the matrix. The third row of vt belongs to no singular value and only completes the basis.
  const double b23[] = {3, 0, 0, 0, 4, 0};
  const Matrix b(2, 3, b23);
  Vector s(2);
  Matrix u(2, 2), vt(3, 3);
  lp::SVDecomposition(&b, &s, &u, &vt);
  EXPECT_NEAR(s[0], 4.0, 1e-15);
  EXPECT_NEAR(s[1], 3.0, 1e-15);
  Matrix id2(2, 2), id3(3, 3), uu(2, 2), vv(3, 3);
  id2.setIdentity(1.0), id3.setIdentity(1.0);
  uu.setTransMatMulMat(u, u);
  vv.setMatMulTransMat(vt, vt);
  EXPECT_TRUE(uu.isEqual(id2, 1e-14));
  EXPECT_TRUE(vv.isEqual(id3, 1e-14));

  // Only s without U and VT.
  Vector s2(2);
  lp::SVDecomposition(&b, &s2, nullptr, nullptr);
  EXPECT_TRUE(s2.isEqual(s, 1e-15));
}

TEST(Lapacke, OutputsAreSizedOrRefused) {
  const double a2[] = {2, 1, 1, 2};
  const Matrix a(2, 2, a2);
  Vector w;  // empty: resized
  Matrix z(5, 1);
  lp::symmetricEigen(&a, &w, &z);
  EXPECT_EQ(w.size, 2u);
  EXPECT_EQ(z.rows, 2u);
  EXPECT_EQ(z.cols, 2u);
  EXPECT_NEAR(w[1], 3.0, 1e-15);

  // Three doubles would have room for the two eigenvalues, yet the call must throw: a borrowed
  // view has to match the size exactly.
  double store[3];
  Vector view(3, store, ZV_DATA_BORROWED);  // a view of the wrong size cannot grow
  EXPECT_THROW(lp::symmetricEigen(&a, &view, nullptr), ZvException);

  const double b23[] = {3, 0, 0, 0, 4, 0};
  const Matrix b(2, 3, b23);
  // Owned outputs are also shrunk: 7 elements become min(2, 3) = 2.
  Vector s(7);
  Matrix u, vt(1, 1);
  lp::SVDecomposition(&b, &s, &u, &vt);
  EXPECT_EQ(s.size, 2u);
  EXPECT_EQ(u.rows, 2u);
  EXPECT_EQ(vt.rows, 3u);
  EXPECT_NEAR(s[0], 4.0, 1e-15);

  const double a32[] = {1, 2, 3, 4, 5, 6};
  const Matrix nonSquare(3, 2, a32);
  EXPECT_THROW(lp::symmetricEigen(&nonSquare, &w, nullptr), ZvException);
  EXPECT_THROW(lp::symmetricEigen(nullptr, &w, nullptr), ZvException);
  EXPECT_THROW(lp::SVDecomposition(nullptr, &s, nullptr, nullptr), ZvException);
}

TEST(Lapacke, ColumnMajorRoundTripWithStride) {
  // Element (r, c) lies at store[5 * r + c], so the fifth value of each row (4.5, 9.5, 14.5) is
  // padding that must not reach the copy.
  double store[3 * 5];
  for (int k = 0; k < 15; ++k) store[k] = k + 0.5;
  const Matrix m(3, 4, 5, store, ZV_DATA_BORROWED);  // stride 5 > 4 columns
  double* a = lp::zorvekMatrixToLapackArray(m);
  // With 3 rows per column, a[1] is m(1, 0) = 5.5 and a[3] is m(0, 1) = 1.5. A copy that ignored
  // the stride would put 4.5 into a[1].
  EXPECT_EQ(a[1], m(1, 0));
  EXPECT_EQ(a[3], m(0, 1));
  Matrix back(3, 4);
  lp::lapackArrayToZorvekMatrix(a, back);
  // The array belongs to the caller and is released with free, not delete[].
  std::free(a);
  EXPECT_TRUE(back == m);

  EXPECT_EQ(lp::alloc(nullptr), nullptr);
  double* raw = lp::alloc(&m);
  ASSERT_NE(raw, nullptr);
  std::free(raw);
}

TEST(StopWatch, PrintsZeroAndKeepsFixedThreeDecimals) {
  std::ostringstream os;
  StopWatch w;
  os << w;
  EXPECT_EQ(os.str(), "0.000");
  // Printing the watch leaves the stream in fixed notation with three decimals, which is why a
  // plain 1.5 now comes out as 1.500.
  os << " " << 1.5;
  EXPECT_EQ(os.str(), "0.000 1.500");
  std::ostringstream quiet;
  quiet << StopWatch_noop() << "x";
  EXPECT_EQ(quiet.str(), "x");
}
