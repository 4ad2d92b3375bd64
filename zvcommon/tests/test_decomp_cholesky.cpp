// Cholesky, LDL^T, the packed band layout and its solves, and the inverse with an
// identity block; against LAPACK (dpotrf, dposv, dgbsv, dpbsv) and the dense solves.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "test_decomp_support.h"
#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

using decompsupport::randomMatrix;
using decompsupport::randomSpd;
using decompsupport::maxAbsDiff;
using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using zorvek::Matrix;
using zorvek::Vector;

namespace {

// A full n x n band matrix with s sub- and u super-diagonals; symmetric when asked.
Matrix randomBand(ZvSize n, ZvSize s, ZvSize u, bool symmetric, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Matrix a(n, n);
  ZvMatrix_setZero(&a);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = (i > s ? i - s : 0); j <= std::min(n - 1, i + u); ++j) a(i, j) = d(rng);
  if (symmetric)
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < i; ++j) a(j, i) = a(i, j);
  for (ZvSize i = 0; i < n; ++i) a(i, i) = 2.0 * (s + u + 1) + std::fabs(a(i, i));
  return a;
}

// LAPACK's general solve of a·X = b.
Matrix lapackSolve(const Matrix& a, const Matrix& b) {
  std::vector<double> l(values(a)), x(values(b));
  std::vector<lapack_int> piv(a.rows);
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, a.rows, b.cols, l.data(), a.rows, piv.data(), x.data(), b.cols), 0);
  return Matrix(b.rows, b.cols, x.data());
}

// The LDL^T with diagonal pivoting written out directly: both triangles of the
// trailing block updated with (x_q·x_t)·(-h).
void referenceLdlt(Matrix& a, std::vector<ZvSize>& p) {
  const ZvSize n = a.rows;
  p[n - 1] = n - 1;
  for (ZvSize b = 0; b + 1 < n; ++b) {
    ZvSize m = b;
    for (ZvSize j = b + 1; j < n; ++j)
      if (a(j, j) > a(m, m)) m = j;
    p[b] = m;
    const double h = 1.0 / a(m, m);
    for (ZvSize j = 0; j < n; ++j) std::swap(a(b, j), a(m, j));
    for (ZvSize i = 0; i < n; ++i) std::swap(a(i, b), a(i, m));
    std::vector<double> x(n);
    for (ZvSize q = b + 1; q < n; ++q) x[q] = a(q, b), a(q, b) = x[q] * h;
    for (ZvSize q = b + 1; q < n; ++q)
      for (ZvSize t = b + 1; t < n; ++t) a(q, t) += (x[q] * x[t]) * (-h);
  }
}

}  // namespace

TEST(Cholesky, DenseAgainstLapack) {
  std::mt19937 rng(61);
  for (const ZvSize n : {1, 3, 12, 18, 40}) {
    const Matrix s = randomSpd(n, rng, 0.5 * n);
    Matrix l(s);
    // Only the lower triangle is read.
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = i + 1; j < n; ++j) l(i, j) = 1e9;
    ASSERT_TRUE(l.setCholesky(false));
    std::vector<double> ref(values(s));
    ASSERT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, ref.data(), n), 0);
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < n; ++j) {
        if (j > i) {
          EXPECT_EQ(l(i, j), 0.0);
        } else {
          EXPECT_NEAR(l(i, j), ref[i * n + j], 1e-13 * n);
        }
      }
  }
  Matrix a = make(2, 2, {4, 2, 2, 3});
  EXPECT_TRUE(a.setCholesky(true));
  EXPECT_EQ(a(0, 0), 2.0);
  EXPECT_EQ(a(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(a(1, 1), std::sqrt(2.0));
  EXPECT_EQ(a(0, 1), 0.0);
  Matrix b = make(2, 2, {1, 2, 2, 1});
  EXPECT_FALSE(b.setCholesky(false));
  Matrix c = make(2, 2, {1, 2, 2, 1});
  EXPECT_EQ(thrownText([&] { c.setCholesky(true); }),
            "bool zorvek::Matrix::setCholesky(bool) matrix not symmetric positive-definite");
  Matrix empty;
  EXPECT_TRUE(empty.setCholesky(true));
  Matrix nan = make(2, 2, {NAN, 0, 0, 1});
  EXPECT_TRUE(nan.setCholesky(false));

  // The solve against LAPACK's dposv.
  const Matrix s = randomSpd(9, rng, 4.5);
  const Matrix rhs = randomMatrix(9, 3, rng);
  Matrix f(s), x(9, 3);
  x.setSolveCholesky(rhs, f);
  std::vector<double> l(values(s)), r(values(rhs));
  ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'L', 9, 3, l.data(), 9, r.data(), 3), 0);
  EXPECT_LE(maxAbsDiff(x, Matrix(9, 3, r.data())), 1e-13);
  Matrix bad = make(2, 2, {1, 2, 2, 1}), bx(2, 1), bb = make(2, 1, {1, 1});
  EXPECT_NE(thrownText([&] { bx.setSolveCholesky(bb, bad); }), "");
}

TEST(LDLt, PivotsFactorsAndSolve) {
  ZvSize p[3];
  Matrix d = make(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
  d.setLDLt(p);
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[1], 2u);
  EXPECT_EQ(p[2], 2u);
  EXPECT_EQ(d(0, 0), 3.0);
  EXPECT_EQ(d(1, 1), 2.0);
  EXPECT_EQ(d(2, 2), 1.0);
  Matrix neg = make(2, 2, {-5, 0, 0, 1});
  neg.setLDLt(p);
  EXPECT_EQ(p[0], 1u);  // the signed value decides

  // Bit for bit the algorithm written out, symmetric (half-triangle update) or not.
  std::mt19937 rrng(66);
  for (int k = 0; k < 3; ++k) {
    Matrix a = randomSpd(9, rrng, 1.0);
    if (k == 1) a(4, 4) = 50.0;  // pivots away from the diagonal order
    if (k == 2) a(2, 5) += 0.25;  // not symmetric
    Matrix f(a), g(a);
    std::vector<ZvSize> pf(9), pg(9);
    f.setLDLt(pf.data());
    referenceLdlt(g, pg);
    EXPECT_EQ(pf, pg);
    EXPECT_EQ(values(f), values(g)) << k;
  }

  // Rebuilt from its factors: the pivoted matrix equals L·D·L^T, and the strict upper
  // triangle holds D·L^T. Also an indefinite matrix.
  std::mt19937 rng(62);
  for (int k = 0; k < 2; ++k) {
    const ZvSize n = 7;
    Matrix a = randomSpd(n, rng, 0.5 * n);
    if (k == 1) a(3, 3) = -4.0;
    Matrix f(a);
    std::vector<ZvSize> piv(n);
    f.setLDLt(piv.data());
    Matrix permuted(a);
    for (ZvSize b = 0; b + 1 < n; ++b) {
      permuted.swapRows(b, piv[b], 1, 0);
      permuted.swapCols(b, piv[b], 1, 0);
    }
    EXPECT_EQ(piv[n - 1], n - 1);
    Matrix l(n, n), dm(n, n), ld(n, n), ldl(n, n);
    l.setIdentity();
    dm.setIdentity(0.0);
    for (ZvSize i = 0; i < n; ++i) {
      dm(i, i) = f(i, i);
      for (ZvSize j = 0; j < i; ++j) l(i, j) = f(i, j);
    }
    ld.setMatMulMat(l, dm);
    ldl.setMatMulTransMat(ld, l);
    EXPECT_LE(maxAbsDiff(ldl, permuted), 1e-13);
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = i + 1; j < n; ++j) EXPECT_NEAR(f(i, j), f(i, i) * f(j, i), 1e-13);

    const Matrix rhs = randomMatrix(n, 2, rng);
    Matrix fa(a), x(n, 2);
    x.setSolveLDLt(rhs, fa);
    EXPECT_LE(maxAbsDiff(x, lapackSolve(a, rhs)), 1e-12);
    for (ZvSize i = 0; i < n; ++i) EXPECT_EQ(fa(i, i), 1.0);
  }
}

TEST(Banded, PackingAndTransposes) {
  std::mt19937 rng(63);
  const Matrix band = randomBand(5, 1, 1, true, rng);
  Matrix p(5, 3), back(5, 5);
  p.setPackedBanded(band, 1);
  EXPECT_EQ(p(0, 0), 0.0);
  EXPECT_EQ(p(4, 2), 0.0);
  EXPECT_EQ(p(2, 1), band(2, 2));
  EXPECT_EQ(p(2, 0), band(2, 1));
  EXPECT_EQ(p(2, 2), band(2, 3));
  back.setUnpackedBanded(p, 1);
  EXPECT_EQ(values(back), values(band));

  // Unsymmetric band (s = 2, u = 1) and its transpose (s = 1, u = 2).
  const Matrix a = randomBand(7, 2, 1, false, rng);
  Matrix pa(7, 4), pt(7, 4), full(7, 7), ref(7, 7);
  pa.setPackedBanded(a, 2);
  pt.setTransposePackedBanded(pa, 2);
  full.setUnpackedBanded(pt, 2);
  ref.setTransposeOf(a);
  EXPECT_EQ(values(full), values(ref));
  // Symmetric layout transposed in place.
  const Matrix lower = randomBand(6, 2, 0, false, rng);
  Matrix pl(6, 5), lt(6, 6), lref(6, 6);
  pl.setPackedBanded(lower, 2);
  pl.setTransposePackedBandedSelf(2);
  lt.setUnpackedBanded(pl, 2);
  lref.setTransposeOf(lower);
  EXPECT_EQ(values(lt), values(lref));
}

TEST(Banded, SolvesAgainstDenseAndLapack) {
  std::mt19937 rng(64);
  for (const ZvSize n : {1, 6, 40}) {
    for (const ZvSize k : {1, 2, 3}) {
      // Triangular band solves against the dense solve.
      const Matrix low = randomBand(n, k, 0, false, rng), up = randomBand(n, 0, k, false, rng);
      const Matrix rhs = randomMatrix(n, 2, rng);
      Matrix pl(n, k + 1), pu(n, k + 1), xl(n, 2), xu(n, 2);
      pl.setPackedBanded(low, k);
      pu.setPackedBanded(up, 0);
      xl.setSolveTriLPackedBanded(rhs, pl, k);
      xu.setSolveTriUPackedBanded(rhs, pu, k);
      EXPECT_LE(maxAbsDiff(xl, lapackSolve(low, rhs)), 1e-13);
      EXPECT_LE(maxAbsDiff(xu, lapackSolve(up, rhs)), 1e-13);

      // Symmetric positive-definite band: banded Cholesky against dpbsv.
      const Matrix spd = randomBand(n, k, k, true, rng);
      Matrix ps(n, 2 * k + 1), x(n, 2), b(rhs);
      ps.setPackedBanded(spd, k);
      x.setSolveCholeskyPackedBanded(b, ps, k);
      EXPECT_EQ(values(b), values(rhs));  // b unchanged
      // LAPACK's upper band storage, column-major: ab(k + i - j, j) = A(i, j).
      const ZvSize ldab = k + 1;
      std::vector<double> ab(ldab * n, 0.0), r(n * 2);
      for (ZvSize j = 0; j < n; ++j)
        for (ZvSize i = (j > k ? j - k : 0); i <= j; ++i) ab[j * ldab + (k + i - j)] = spd(i, j);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize c = 0; c < 2; ++c) r[c * n + i] = rhs(i, c);
      ASSERT_EQ(LAPACKE_dpbsv(LAPACK_COL_MAJOR, 'U', n, k, 2, ab.data(), ldab, r.data(), n), 0);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize c = 0; c < 2; ++c) EXPECT_NEAR(x(i, c), r[c * n + i], 1e-13);
      // The Cholesky factor in packed form matches the dense one.
      Matrix pc(n, 2 * k + 1), dense(spd), lfull(n, n);
      pc.setPackedBanded(spd, k);
      pc.setCholeskyPackedBanded(k);
      dense.setCholesky(true);
      lfull.setUnpackedBanded(pc, k);
      EXPECT_LE(maxAbsDiff(lfull, dense), 1e-14);

      // General band (k super-diagonals, s = k + 1 sub-diagonals) against dgbsv.
      const ZvSize s = k + 1;
      const Matrix g = randomBand(n, s, k, false, rng);
      Matrix pg(n, s + k + 1), gx(n, 2), gb(rhs);
      pg.setPackedBanded(g, s);
      gx.setSolvePackedBanded(gb, pg, k);
      const ZvSize ldg = 2 * s + k + 1;
      std::vector<double> gab(ldg * n, 0.0), gr(n * 2);
      std::vector<lapack_int> piv(n);
      for (ZvSize j = 0; j < n; ++j)
        for (ZvSize i = (j > k ? j - k : 0); i <= std::min(n - 1, j + s); ++i)
          gab[j * ldg + (s + k + i - j)] = g(i, j);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize c = 0; c < 2; ++c) gr[c * n + i] = rhs(i, c);
      ASSERT_EQ(LAPACKE_dgbsv(LAPACK_COL_MAJOR, n, s, k, 2, gab.data(), ldg, piv.data(), gr.data(), n), 0);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize c = 0; c < 2; ++c) EXPECT_NEAR(gx(i, c), gr[c * n + i], 1e-12);
    }
  }
  // The vector forms.
  const Matrix spd = randomBand(8, 1, 1, true, rng);
  Matrix p(8, 3);
  p.setPackedBanded(spd, 1);
  Vector b(8), x(8), ax(8);
  for (ZvSize i = 0; i < 8; ++i) b[i] = 1.0 + i;
  const Vector b0(b);
  x.setSolveCholeskyPackedBanded(b, p, 1);
  ax.setMatMulVec(spd, x);
  for (ZvSize i = 0; i < 8; ++i) EXPECT_NEAR(ax[i], b0[i], 1e-13);
  p.setPackedBanded(spd, 1);
  x.setSolvePackedBanded(b, p, 1);
  ax.setMatMulVec(spd, x);
  for (ZvSize i = 0; i < 8; ++i) EXPECT_NEAR(ax[i], b0[i], 1e-13);
}

TEST(InverseWithIdentityBlock, GeneralAndSymmetric) {
  Matrix a = make(2, 2, {2, 1, 1, 1});
  Matrix inv(2, 2);
  inv.setInverseOfWithLRIdentity(a, 1);
  EXPECT_EQ(values(inv), (std::vector<double>{1, -1, -1, 2}));
  // k = 0 is the checked inverse of a copy.
  std::mt19937 rng(65);
  const Matrix g = randomMatrix(5, 5, rng);
  Matrix i0(5, 5), ref(g);
  i0.setInverseOfWithLRIdentity(g, 0);
  ref.setInverseSelfChecked();
  EXPECT_EQ(values(i0), values(ref));
  // A general (non-symmetric) matrix with the identity in its lower-right 3 x 3 block:
  // the result is its inverse, including the lower-left block.
  for (const ZvSize k : {1, 3}) {
    Matrix m = randomMatrix(6, 6, rng);
    for (ZvSize i = 6 - k; i < 6; ++i)
      for (ZvSize j = 6 - k; j < 6; ++j) m(i, j) = i == j ? 1.0 : 0.0;
    Matrix mi(6, 6), prod(6, 6), id(6, 6);
    mi.setInverseOfWithLRIdentity(m, k);
    prod.setMatMulMat(m, mi);
    id.setIdentity();
    EXPECT_LE(maxAbsDiff(prod, id), 1e-12) << k;
    EXPECT_LE(maxAbsDiff(mi, lapackSolve(m, id)), 1e-12);
    // In place.
    Matrix self(m);
    self.setInverseOfWithLRIdentity(self, k);
    EXPECT_EQ(values(self), values(mi));
  }
  // Symmetric input: the same values as the symmetric formula (A21 = A12^T).
  Matrix s = randomSpd(5, rng, 2.5);
  for (ZvSize i = 3; i < 5; ++i)
    for (ZvSize j = 0; j < 5; ++j) s(i, j) = s(j, i) = (i == j ? 1.0 : (j < 3 ? s(i, j) : 0.0));
  Matrix si(5, 5);
  si.setInverseOfWithLRIdentity(s, 2);
  for (ZvSize i = 0; i < 5; ++i)
    for (ZvSize j = 0; j < 5; ++j) EXPECT_NEAR(si(i, j), si(j, i), 1e-14);
  // A singular top-left Schur complement passes the checked inverse's exception.
  Matrix singular = make(3, 3, {1, 1, 0, 1, 1, 0, 5, 7, 1});
  EXPECT_EQ(thrownText([&] { Matrix(3, 3).setInverseOfWithLRIdentity(singular, 1); }),
            "void zorvek::Matrix::setInverseSelfChecked() determinant near 0.");
}
