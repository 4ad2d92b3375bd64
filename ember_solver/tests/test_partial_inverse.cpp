// Diagonals of inverses against LAPACK dpotrf/dpotri and dgetrf/dgetri, the Cholesky
// factor, and the compressed-column helper class.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <vector>

#include "ember_partial_inverse.h"
#include "ember_test_support.h"

using ember_solver::ProtoSparse;
using ember_test::Triplet;

namespace {

// diag(inv(A)) of a dense column-major SPD matrix by LAPACK.
std::vector<double> lapackSpdInverseDiagonal(uint32_t n, std::vector<double> a) {
  // With 'L' both calls work on the lower triangle alone: dpotrf leaves the factor there and
  // dpotri turns it into the lower triangle of the inverse, so the order is fixed. The matrix
  // comes in by value, and the caller's copy survives the overwriting.
  EXPECT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, a.data(), n), 0);
  EXPECT_EQ(LAPACKE_dpotri(LAPACK_COL_MAJOR, 'L', n, a.data(), n), 0);
  std::vector<double> d(n);
  for (uint32_t i = 0; i < n; ++i) d[i] = a[static_cast<size_t>(i) * n + i];
  return d;
}

// dgetri needs the pivots dgetrf recorded, as the factors belong to the matrix with its rows
// interchanged. Entry (i, i) of the column-major result sits at i * n + i.
std::vector<double> lapackGeneralInverseDiagonal(uint32_t n, std::vector<double> a) {
  std::vector<lapack_int> piv(n);
  EXPECT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, n, n, a.data(), n, piv.data()), 0);
  EXPECT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, n, a.data(), n, piv.data()), 0);
  std::vector<double> d(n);
  for (uint32_t i = 0; i < n; ++i) d[i] = a[static_cast<size_t>(i) * n + i];
  return d;
}

// The tolerance is relative to each reference value, so a reference of zero would demand an exact
// match. The size check is an ASSERT because the loop indexes d by ref's length; on failure it
// leaves this helper, and the calling test goes on.
void expectClose(const ZvVector& d, const std::vector<double>& ref, double tol) {
  ASSERT_EQ(d.size, ref.size());
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(d.data[i], ref[i], tol * std::fabs(ref[i])) << i;
}

}  // namespace

TEST(PartialInverse, SmallExamples) {
  ProtoSparse D = ember_test::toProto(2, {{0, 0, 4}, {1, 1, 9}});
  // A = [[4, 2], [2, 3]] has determinant 8, so the diagonal of its inverse is 3/8 and 4/8.
  ProtoSparse A = ember_test::toProto(2, {{0, 0, 4}, {0, 1, 2}, {1, 0, 2}, {1, 1, 3}});
  for (bool symmetric : {true, false}) {
    zorvek::Vector d;
    ember_solver::partialInverse(D, symmetric, d);
    expectClose(d, {0.25, 1.0 / 9}, 1e-15);
    ember_solver::partialInverse(A, symmetric, d);
    expectClose(d, {3.0 / 8, 0.5}, 1e-15);
  }
  zorvek::Matrix R(2, 2);
  // R^T·R = [[4, 2], [2, 2]] has determinant 4, which gives 2/4 and 4/4 on the diagonal of the
  // inverse.
  R(0, 0) = 2, R(0, 1) = 1, R(1, 1) = 1;
  zorvek::Vector d;
  ember_solver::partialInverseSqrt(R, d);
  expectClose(d, {0.5, 1.0}, 1e-15);
  zorvek::Matrix Dm(2, 2);
  Dm(0, 0) = 2, Dm(1, 1) = 3;
  ember_solver::partialInverseSqrt(Dm, d);
  expectClose(d, {0.25, 1.0 / 9}, 1e-15);
}

TEST(PartialInverse, CholeskyFactorOfSmallMatrix) {
  ProtoSparse A = ember_test::toProto(2, {{0, 0, 4}, {0, 1, 2}, {1, 0, 2}, {1, 1, 3}});
  ProtoSparse L;
  // By hand: L(0, 0) = sqrt(4) = 2, L(1, 0) = 2 / 2 = 1 and L(1, 1) = sqrt(3 - 1 * 1). The entries
  // are expected column by column, with the zero above the diagonal not stored.
  ember_solver::choleskyFactor(A, L, nullptr);
  ASSERT_EQ(L.rows(), 2u);
  ASSERT_EQ(L.elements().size(), 3u);
  const auto& e = L.elements();
  EXPECT_EQ(e[0].row, 0u);
  EXPECT_EQ(e[0].col, 0u);
  EXPECT_DOUBLE_EQ(e[0].value, 2.0);
  EXPECT_EQ(e[1].row, 1u);
  EXPECT_EQ(e[1].col, 0u);
  EXPECT_DOUBLE_EQ(e[1].value, 1.0);
  EXPECT_EQ(e[2].row, 1u);
  EXPECT_EQ(e[2].col, 1u);
  EXPECT_DOUBLE_EQ(e[2].value, std::sqrt(2.0));
}

TEST(PartialInverse, PermutedCholeskyFactorReproducesTheMatrix) {
  const uint32_t n = 120;
  const auto t = ember_test::randomSpd(n, 3, 150, 21);
  ProtoSparse A = ember_test::toProto(n, t);
  ProtoSparse L;
  std::vector<unsigned> perm(n);
  ember_solver::choleskyFactor(A, L, perm.data());
  // L·L^T = P·A·P^T, with (P·A·P^T)(a, b) = A(perm[a], perm[b]).
  zorvek::Matrix Ld, LLt(n, n), Ad;
  L.toDenseMatrix(Ld, false);
  LLt.setMatMulTransMat(Ld, Ld);
  A.toDenseMatrix(Ad, false);
  // n indices below n that together hit each slot form a permutation. The range check in the loop
  // comes first because perm[a] is used as an index right after it.
  std::vector<bool> seen(n, false);
  for (uint32_t a = 0; a < n; ++a) {
    ASSERT_LT(perm[a], n);
    seen[perm[a]] = true;
    for (uint32_t b = 0; b < n; ++b) ASSERT_NEAR(LLt(a, b), Ad(perm[a], perm[b]), 1e-12);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  for (const auto& e : L.elements()) EXPECT_GE(e.row, e.col);
  EXPECT_TRUE(L.isCompressed());
}

TEST(PartialInverse, RandomSpdAgreesWithDpotri) {
  for (uint32_t n : {30u, 400u}) {
    SCOPED_TRACE(n);
    const auto t = ember_test::randomSpd(n, 4, 2 * n, n + 3);
    const auto ref = lapackSpdInverseDiagonal(n, ember_test::toColumnMajor(n, t));
    ProtoSparse A = ember_test::toProto(n, t);
    zorvek::Vector d;
    ember_solver::partialInverseChol(A, d);
    expectClose(d, ref, 1e-10);
    ember_solver::partialInverseLU(A, d);
    expectClose(d, ref, 1e-10);
    // The upper triangle alone gives the same Cholesky result.
    ProtoSparse U = ember_test::toProto(n, ember_test::upper(t));
    // Agreement with the full matrix shows that mirrored entries are not counted twice when both
    // triangles are present.
    ember_solver::partialInverseChol(U, d);
    expectClose(d, ref, 1e-10);
  }
}

TEST(PartialInverse, TakahashiEntriesOnThePatternForEitherOrdering) {
  // The recursion on L's pattern gives the entries of A^-1 there, in A's ordering,
  // whether L is the factor of A itself or of a permuted A.
  typedef zorvek::SparseMxMatrix<unsigned, double> M;
  const uint32_t n = 90;
  const auto t = ember_test::randomSpd(n, 3, 60, 31);
  std::vector<double> inv = ember_test::toColumnMajor(n, t);
  ASSERT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, inv.data(), n), 0);
  ASSERT_EQ(LAPACKE_dpotri(LAPACK_COL_MAJOR, 'L', n, inv.data(), n), 0);
  // dpotri filled the lower triangle; above the diagonal inv still holds A. The lambda therefore
  // mirrors: (2, 5) is read as row 5 of column 2, at 2 * n + 5.
  auto invAt = [&](unsigned r, unsigned c) { return r >= c ? inv[c * n + r] : inv[r * n + c]; };
  ProtoSparse A = ember_test::toProto(n, t);
  for (bool permuted : {false, true}) {
    SCOPED_TRACE(permuted);
    ProtoSparse L;
    std::vector<unsigned> perm(n);
    ember_solver::choleskyFactor(A, L, permuted ? perm.data() : nullptr);
    const auto& e = L.elements();
    // Compressed columns are built from L's triplets. These come sorted by column, so rows and
    // values are appended as they stand while p[col + 1] counts; the running sum then turns counts
    // into starts. Columns of 2 and 1 entries give p = 0, 2, 1 and then 0, 2, 3.
    std::vector<unsigned> p(n + 1, 0), ri;
    std::vector<double> x;
    for (const auto& el : e) ++p[el.col + 1], ri.push_back(el.row), x.push_back(el.value);
    for (uint32_t j = 0; j < n; ++j) p[j + 1] += p[j];
    // The factor borrows x, ri and p (last argument false), so these vectors must not be resized
    // while it is in use.
    M factor(n, n, static_cast<unsigned>(x.size()), x.data(), ri.data(), p.data(), false);
    M Z(n, n, factor.nnz());
    Z.copy(factor);
    factor.partialInverseCholesky(Z, permuted ? perm.data() : nullptr);
    ASSERT_EQ(Z.nnz(), factor.nnz());
    for (unsigned c = 0; c < n; ++c) {
      EXPECT_NEAR(Z.at(c, c), invAt(c, c), 1e-10 * std::fabs(invAt(c, c)));
      for (unsigned q = Z.columnPointers()[c]; q < Z.columnPointers()[c + 1]; ++q) {
        // Row indices must rise strictly within a column, also when the factor was permuted; the
        // first entry of a column has no predecessor to compare with.
        if (q > Z.columnPointers()[c]) {
          ASSERT_LT(Z.rowIndices()[q - 1], Z.rowIndices()[q]);
        }
        // The tolerance scales with the column's diagonal entry, since an off-diagonal one may be
        // close to zero and its own size would ask too much.
        EXPECT_NEAR(Z.values()[q], invAt(Z.rowIndices()[q], c), 1e-10 * std::fabs(invAt(c, c)));
      }
    }
  }
}

TEST(PartialInverse, RandomGeneralAgreesWithDgetri) {
  const uint32_t n = 200;
  const auto t = ember_test::randomGeneral(n, 4, 77);
  const auto ref = lapackGeneralInverseDiagonal(n, ember_test::toColumnMajor(n, t));
  ProtoSparse A = ember_test::toProto(n, t);
  zorvek::Vector d;
  ember_solver::partialInverseLU(A, d);
  expectClose(d, ref, 1e-10);
}

TEST(PartialInverse, SquareRootFormAgreesWithDpotri) {
  // R upper triangular with a positive diagonal; A = R^T·R.
  const uint32_t n = 80;
  const auto v = ember_test::randomVector(n * n, 5);
  zorvek::Matrix R(n, n);
  std::vector<double> a(n * n, 0.0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i; j < n; ++j) R(i, j) = i == j ? 2.0 + v[i * n + j] : 0.3 * v[i * n + j];
  // R(k, i) is zero for k > i, so the sum for A(i, j) stops at min(i, j). The result goes to j * n
  // + i, column-major as the LAPACK helper expects.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t k = 0; k <= std::min(i, j); ++k) a[j * n + i] += R(k, i) * R(k, j);
  zorvek::Vector d;
  ember_solver::partialInverseSqrt(R, d);
  expectClose(d, lapackSpdInverseDiagonal(n, a), 1e-10);
}

TEST(PartialInverse, ResultsAreSizedOrRefused) {
  ProtoSparse A = ember_test::toProto(3, {{0, 0, 2}, {1, 1, 4}, {2, 2, 8}});
  zorvek::Matrix R(3, 3);
  R.setIdentity(2.0);
  // A short or long owned vector is resized to n.
  for (ZvSize start : {0u, 1u, 5u}) {
    for (int variant = 0; variant < 3; ++variant) {
      zorvek::Vector d(start);
      if (variant == 0) ember_solver::partialInverseChol(A, d);
      if (variant == 1) ember_solver::partialInverseLU(A, d);
      if (variant == 2) ember_solver::partialInverseSqrt(R, d);
      ASSERT_EQ(d.size, 3u);
      // The inverse of diag(2, 4, 8) ends in 1/8. In the square-root form R = 2I stands for A =
      // 4I, hence 1/4.
      EXPECT_DOUBLE_EQ(d[2], variant == 2 ? 0.25 : 0.125);
    }
  }
  // A view of another size cannot be resized: nothing is written past it.
  double storage[2] = {7, 7};
  zorvek::Vector view(2, storage, ZV_DATA_BORROWED);
  EXPECT_THROW(ember_solver::partialInverseChol(A, view), ZvException);
  EXPECT_THROW(ember_solver::partialInverseLU(A, view), ZvException);
  EXPECT_THROW(ember_solver::partialInverseSqrt(R, view), ZvException);
  // Non-square input is refused.
  ProtoSparse wide(3, 4);
  wide.addElement(0, 0, 1.0);
  // This vector owns its storage and can be resized, so the throws below come from the shape of
  // the input.
  zorvek::Vector d;
  EXPECT_THROW(ember_solver::partialInverseChol(wide, d), ZvException);
  EXPECT_THROW(ember_solver::partialInverseSqrt(zorvek::Matrix(2, 3), d), ZvException);
}

TEST(PartialInverse, NotPositiveDefiniteThrows) {
  // The eigenvalues are 3 and -1: elimination leaves 1 - 2 * 2 = -3 as the second pivot, which has
  // no real square root.
  ProtoSparse A = ember_test::toProto(2, {{0, 0, 1}, {0, 1, 2}, {1, 0, 2}, {1, 1, 1}});
  zorvek::Vector d;
  ProtoSparse L;
  EXPECT_THROW(ember_solver::partialInverseChol(A, d), ZvException);
  EXPECT_THROW(ember_solver::choleskyFactor(A, L, nullptr), ZvException);
  // LU handles the indefinite matrix: inverse [[-1, 2], [2, -1]] / 3.
  ember_solver::partialInverseLU(A, d);
  expectClose(d, {-1.0 / 3, -1.0 / 3}, 1e-15);
}

TEST(PartialInverse, LdlMinimalSetMarksThePattern) {
  // Identity: only the diagonal, marked.
  ProtoSparse I = ember_test::toProto(3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
  ProtoSparse out;
  ember_solver::partialInverseLDLMinimalSet(I, out);
  ASSERT_EQ(out.elements().size(), 3u);
  for (const auto& e : out.elements()) {
    EXPECT_EQ(e.row, e.col);
    EXPECT_GT(e.value, 0.0);
  }
  // Tridiagonal: the set covers the diagonal and the band above it.
  ProtoSparse T(5, 5);
  for (uint32_t i = 0; i < 5; ++i) {
    T.addElement(i, i, 2.0);
    if (i + 1 < 5) T.addElement(i + 1, i, -1.0), T.addElement(i, i + 1, -1.0);
  }
  // out still holds the 3 x 3 result of the identity; it must be replaced, not added to.
  ember_solver::partialInverseLDLMinimalSet(T, out);
  EXPECT_TRUE(out.isCompressed());
  zorvek::Matrix M;
  out.toDenseMatrix(M, false);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_GT(M(i, i), 0.0);
    if (i + 1 < 5) {
      EXPECT_GT(M(i, i + 1), 0.0);
    }
  }
  for (const auto& e : out.elements()) EXPECT_GT(e.value, 0.0);
}

TEST(SparseMxMatrix, CopyCloneAndSetCol) {
  typedef zorvek::SparseMxMatrix<unsigned, double> M;
  // 3 x 2: column 0 = (1, 0, 2), column 1 = (0, 3, 0).
  unsigned p[] = {0, 2, 3}, ri[] = {0, 2, 1};
  double x[] = {1, 2, 3};
  M view(3, 2, 3, x, ri, p, false);
  EXPECT_FALSE(view.ownsData());
  EXPECT_EQ(view.at(2, 0), 2.0);
  EXPECT_EQ(view.at(1, 0), 0.0);
  M copy(3, 2, 3);
  copy.copy(view);
  EXPECT_EQ(copy.at(1, 1), 3.0);
  EXPECT_TRUE(copy.ownsData());
  // The new column needs more room than the capacity given: it still fits.
  const double column[] = {5, std::nan(""), 6};
  copy.setCol(1, column, 1);
  // The two entries of column 0 stay and the one old entry of column 1 gives way to three: 2 + 3 =
  // 5. NaN counts as non-zero and is stored.
  EXPECT_EQ(copy.nnz(), 5u);
  EXPECT_EQ(copy.at(0, 1), 5.0);
  EXPECT_TRUE(std::isnan(copy.at(1, 1)));
  EXPECT_EQ(copy.at(2, 1), 6.0);
  EXPECT_EQ(copy.at(2, 0), 2.0);
  // Unlike setCol, copy does not grow its target: 5 entries do not fit a capacity of 1.
  M small(3, 2, 1);
  EXPECT_THROW(small.copy(copy), ZvException);
  // Adopting a view's arrays without ownership leaves them to their owner.
  M adopted;
  adopted.clone(view, false);
  // The pointers themselves are equal, so nothing was copied, and x must outlive adopted.
  EXPECT_EQ(adopted.values(), x);
  EXPECT_EQ(adopted.at(1, 1), 3.0);
}
