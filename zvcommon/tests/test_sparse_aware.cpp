// Sparse-aware dense products: index lists, the one-shot product, the products on
// SparseInfo and the multiplication plan, against the textbook loops (equal values)
// and the plain product, with strided operands, NaN and all-zero rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "test_matrix_support.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_sparseaware.h"

using testsupport::kNaN;
using testsupport::StridedMatrix;
using zorvek::MatMulMatTemplate;
using zorvek::Matrix;
using zorvek::SparseInfo;
using zorvek::terminator;

namespace {

double el(const ZvMatrix& m, ZvSize i, ZvSize j) { return m.data[i * m.stride + j]; }

// The textbook loop over the inner indexes where neither factor is 0.0 (for finite
// data the same sums as over all of them; NaN is not multiplied by a skipped zero).
Matrix textbook(const ZvMatrix& a, const ZvMatrix& b, bool transB = false) {
  Matrix r(a.rows, transB ? b.rows : b.cols);
  for (ZvSize i = 0; i < r.rows; ++i)
    for (ZvSize j = 0; j < r.cols; ++j) {
      double s = 0.0;
      for (ZvSize k = 0; k < a.cols; ++k) {
        double x = el(a, i, k), y = transB ? el(b, j, k) : el(b, k, j);
        if (x != 0.0 && y != 0.0) s += x * y;
      }
      r(i, j) = s;
    }
  return r;
}

// Equal element by element (== : zeros of either sign match; NaN matches NaN).
::testing::AssertionResult same(const ZvMatrix& x, const ZvMatrix& y) {
  if (x.rows != y.rows || x.cols != y.cols) return ::testing::AssertionFailure() << "size";
  for (ZvSize i = 0; i < x.rows; ++i)
    for (ZvSize j = 0; j < x.cols; ++j) {
      double a = el(x, i, j), b = el(y, i, j);
      if (!(a == b) && !(std::isnan(a) && std::isnan(b)))
        return ::testing::AssertionFailure() << "(" << i << "," << j << "): " << a << " vs " << b;
    }
  return ::testing::AssertionSuccess();
}

// A strided random matrix with about (1 - fill) of its elements set to 0.0 or -0.0.
StridedMatrix sparseStrided(ZvSize r, ZvSize c, double fill, std::mt19937& rng) {
  StridedMatrix s(r, c, rng);
  std::uniform_real_distribution<double> f(0.0, 1.0);
  for (ZvSize i = 0; i < r; ++i)
    for (ZvSize j = 0; j < c; ++j)
      if (f(rng) >= fill) s.m(i, j) = (rng() % 2) ? 0.0 : -0.0;
  return s;
}

std::vector<ZvSize> list(const ZvSize* p) {
  std::vector<ZvSize> out;
  while (*p != terminator) out.push_back(*p++);
  return out;
}

}  // namespace

TEST(SparseAware, IndexLists) {
  SparseInfo none(testsupport::make(1, 1, {0.0}), false, false);
  double values[] = {0, 9, 9, 1, 9, 9, 0, 9, 9, 2, 9, 9};
  ZvSize out[5];
  none.getSparseIndexes(values, 3, 4, out);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 3u);
  EXPECT_EQ(out[2], terminator);
  EXPECT_EQ(terminator, ~ZvSize(0));

  Matrix m = testsupport::make(3, 4, {0, 1, 0, 2, -0.0, 0, 0, 0, kNaN, 3, 0, 4});
  SparseInfo info(m, true, true);
  EXPECT_EQ(list(info.rowList(0)), (std::vector<ZvSize>{1, 3}));
  EXPECT_EQ(list(info.rowList(1)), (std::vector<ZvSize>{}));
  EXPECT_EQ(list(info.rowList(2)), (std::vector<ZvSize>{0, 1, 3}));  // NaN is non-zero
  EXPECT_EQ(list(info.colList(0)), (std::vector<ZvSize>{2}));
  EXPECT_EQ(list(info.colList(2)), (std::vector<ZvSize>{}));
  EXPECT_EQ(list(info.colList(3)), (std::vector<ZvSize>{0, 2}));

  // update with both flags false changes nothing; with a flag it rewrites in place.
  const ZvSize* rows = info.rowList(0);
  m(1, 2) = 5.0;
  info.update(m, false, false);
  EXPECT_EQ(list(info.rowList(1)), (std::vector<ZvSize>{}));
  info.update(m, true, false);
  EXPECT_EQ(info.rowList(0), rows);
  EXPECT_EQ(list(info.rowList(1)), (std::vector<ZvSize>{2}));
  EXPECT_EQ(list(info.colList(2)), (std::vector<ZvSize>{}));
  info.update(m, false, true);
  EXPECT_EQ(list(info.colList(2)), (std::vector<ZvSize>{1}));

  SparseInfo rowsOnly(m, true, false);
  EXPECT_TRUE(rowsOnly.hasRowLists());
  EXPECT_FALSE(rowsOnly.hasColLists());

  double x[] = {1, 0, 2, 0, 3, 0, 4, 0};
  double y[] = {5, 6, 7, 8};
  ZvSize xi[] = {0, 2, 3, terminator}, yi[] = {1, 2, 3, terminator}, empty[] = {terminator};
  EXPECT_EQ(info.sparseMulAcc(x, xi, 2, y, yi, 1), 3.0 * 7 + 4.0 * 8);
  EXPECT_EQ(info.sparseMulAcc(x, empty, 2, y, yi, 1), 0.0);
}

TEST(SparseAware, ProductsEqualTextbookAndPlainProducts) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 30; ++trial) {
    ZvSize n = 1 + rng() % 9, k = 1 + rng() % 9, m = 1 + rng() % 9;
    double fill = 0.15 * (1 + trial % 6);
    StridedMatrix a = sparseStrided(n, k, fill, rng), b = sparseStrided(k, m, fill, rng);
    StridedMatrix bt = sparseStrided(m, k, fill, rng), sq = sparseStrided(k, k, fill, rng);
    if (trial % 5 == 0) a.m.setRow(0.0, 0);  // an all-zero row
    if (trial % 7 == 3) a.m(n - 1, k - 1) = kNaN;
    Matrix ref = textbook(a.m, b.m), plain(n, m);
    plain.setMatMulMat(a.m, b.m);

    Matrix r(n, m);
    r.setMatMulMatSparse(a.m, b.m);
    EXPECT_TRUE(same(r, ref)) << "setMatMulMatSparse trial " << trial;

    SparseInfo ai(a.m, true, false), bi(b.m, false, true), bti(bt.m, true, false);
    SparseInfo sqi(sq.m, false, true);
    Matrix r2(n, m);
    r2.setMatMulMat(a.m, ai, b.m, bi);
    EXPECT_TRUE(same(r2, ref)) << "setMatMulMat trial " << trial;
    for (ZvSize i = 0; i < n; ++i)
      for (ZvSize j = 0; j < m; ++j)
        if (std::isfinite(plain(i, j))) EXPECT_NEAR(r2(i, j), plain(i, j), 1e-12);

    Matrix r3(n, m);
    r3.setMatMulTransMat(a.m, ai, bt.m, bti);
    EXPECT_TRUE(same(r3, textbook(a.m, bt.m, true))) << "setMatMulTransMat trial " << trial;

    Matrix r4(n, n);
    r4.setABAt(a.m, ai, sq.m, sqi);
    EXPECT_TRUE(same(r4, textbook(textbook(a.m, sq.m), a.m, true))) << "setABAt trial " << trial;
    if (trial % 5 == 0 && trial % 7 != 3)
      for (ZvSize j = 0; j < m; ++j) EXPECT_EQ(r2(0, j), 0.0);

    for (int shapes = 0; shapes < 3; ++shapes) {
      auto sa = zorvek::MatrixShape(shapes == 1 ? zorvek::LowerTriangular : zorvek::General);
      // 3: no named shape (but a value the type holds), acts as General.
      auto sb = zorvek::MatrixShape(shapes == 2 ? zorvek::UpperTriangular : 3);
      StridedMatrix ta = sparseStrided(n, k, 1.0, rng), tb = sparseStrided(k, m, fill, rng);
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j < k; ++j)
          if (sa == zorvek::LowerTriangular && i < j) ta.m(i, j) = 0.0;
      for (ZvSize i = 0; i < k; ++i)
        for (ZvSize j = 0; j < m; ++j)
          if (sb == zorvek::UpperTriangular && j < i) tb.m(i, j) = 0.0;
      MatMulMatTemplate plan(ta.m, sa, tb.m, sb, 0.3);
      Matrix r5(n, m);
      r5.setMatMulMat(plan, ta.m, tb.m);
      EXPECT_TRUE(same(r5, textbook(ta.m, tb.m))) << "plan trial " << trial;
      // New values at the listed positions: the plan still multiplies them.
      for (ZvSize i = 0; i < n; ++i)
        for (ZvSize j = 0; j < k; ++j)
          if (ta.m(i, j) != 0.0) ta.m(i, j) *= -1.5;
      r5.setMatMulMat(plan, ta.m, tb.m);
      EXPECT_TRUE(same(r5, textbook(ta.m, tb.m))) << "plan after update, trial " << trial;
      EXPECT_TRUE(ta.gapsIntact() && tb.gapsIntact());
    }
  }
}

// Lists taken before the values changed: the products multiply exactly the indexes both
// lists hold, as the merge of sparseMulAcc does (an element that became non-zero off the
// lists stays out; a listed one that became 0 or NaN is multiplied).
TEST(SparseAware, ProductsFollowTheListsNotTheValues) {
  std::mt19937 rng(5);
  const ZvSize n = 7, k = 45, m = 6;
  StridedMatrix a = sparseStrided(n, k, 0.3, rng), b = sparseStrided(k, m, 0.3, rng);
  StridedMatrix bt = sparseStrided(m, k, 0.3, rng);
  SparseInfo ai(a.m, true, false), bi(b.m, false, true), bti(bt.m, true, false);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < k; j += 1 + rng() % 4) a.m(i, j) = (rng() % 5 == 0) ? kNaN : 0.25 + i;
  for (ZvSize i = 0; i < k; i += 1 + rng() % 3)
    for (ZvSize j = 0; j < m; ++j) b.m(i, j) = bt.m(j, i) = (rng() % 4 == 0) ? 0.0 : 1.5 - j;
  Matrix r(n, m), rt(n, m), want(n, m), wantT(n, m);
  r.setMatMulMat(a.m, ai, b.m, bi);
  rt.setMatMulTransMat(a.m, ai, bt.m, bti);
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < m; ++j) {
      want(i, j) = ai.sparseMulAcc(a.m.data + i * a.m.stride, ai.rowList(i), 1, b.m.data + j,
                                   bi.colList(j), b.m.stride);
      wantT(i, j) = ai.sparseMulAcc(a.m.data + i * a.m.stride, ai.rowList(i), 1,
                                    bt.m.data + j * bt.m.stride, bti.rowList(j), 1);
    }
  EXPECT_TRUE(same(r, want));
  EXPECT_TRUE(same(rt, wantT));
}

TEST(SparseAware, PlanEntries) {
  Matrix l = testsupport::make(3, 3, {1, 0, 0, 2, 3, 0, 4, 5, 6});
  Matrix u = testsupport::make(3, 3, {1, 2, 3, 0, 4, 5, 0, 0, 6});
  MatMulMatTemplate plan(l, zorvek::LowerTriangular, u, zorvek::UpperTriangular, 1.0);
  EXPECT_EQ(plan.rows(), 3u);
  EXPECT_EQ(plan.cols(), 3u);
  EXPECT_EQ(plan.inner(), 3u);
  const ZvSize* e = plan.entries();
  std::vector<int> pairs;
  std::vector<std::vector<ZvSize>> all;
  for (int el = 0; el < 9; ++el) {
    std::vector<ZvSize> v;
    for (; *e != terminator; e += 2) v.push_back(e[0]), v.push_back(e[1]);
    ++e;
    pairs.push_back(int(v.size() / 2));
    all.push_back(v);
  }
  // Pairs per element: min(j, k) + 1.
  EXPECT_EQ(pairs, (std::vector<int>{1, 1, 1, 1, 2, 2, 1, 2, 3}));
  EXPECT_EQ(all[0], (std::vector<ZvSize>{0, 0}));
  EXPECT_EQ(all[8], (std::vector<ZvSize>{6, 2, 7, 5, 8, 8}));
  EXPECT_EQ(plan.usedEntries(), 14u * 2 + 9);
  EXPECT_DOUBLE_EQ(plan.fillRatio(), 37.0 / (3.0 * (2.0 * 3 * 3 + 1)));
  Matrix r(3, 3);
  r.setMatMulMat(plan, l, u);
  EXPECT_TRUE(same(r, textbook(l, u)));

  // A zero row of a General operand has no pairs; its result row is 0 whatever b holds.
  Matrix a = testsupport::make(2, 2, {0, 0, 1, 2});
  Matrix b = testsupport::make(2, 2, {kNaN, 1, 1, 1});
  MatMulMatTemplate zp(a, zorvek::General, b, zorvek::General, 1.0);
  EXPECT_EQ(zp.entries()[0], terminator);
  EXPECT_EQ(zp.entries()[1], terminator);
  Matrix zr(2, 2);
  zr.setMatMulMat(zp, a, b);
  EXPECT_EQ(zr(0, 0), 0.0);
  EXPECT_EQ(zr(0, 1), 0.0);
  EXPECT_TRUE(std::isnan(zr(1, 0)));  // NaN reaches the result

  EXPECT_TRUE(zp.isZeroElement(a, zorvek::General, 0, 1));
  EXPECT_FALSE(zp.isZeroElement(b, zorvek::General, 0, 0));
  EXPECT_TRUE(zp.isZeroElement(b, zorvek::LowerTriangular, 0, 1));
  EXPECT_FALSE(zp.isZeroElement(a, zorvek::LowerTriangular, 1, 0));
  EXPECT_TRUE(zp.isZeroElement(b, zorvek::UpperTriangular, 1, 0));
  EXPECT_TRUE(zp.isZeroElement(a, zorvek::MatrixShape(3), 0, 0));  // no named shape
}

// Estimates far below the plan's size, down to 0, still give a complete plan.
TEST(SparseAware, SmallFillEstimatesGrow) {
  std::mt19937 rng(4);
  StridedMatrix a(6, 7, rng), b(7, 5, rng);
  for (double estimate : {0.0, 1e-9, 0.01, 0.5, 2.0}) {
    MatMulMatTemplate plan(a.m, zorvek::General, b.m, zorvek::General, estimate);
    EXPECT_EQ(plan.usedEntries(), 6u * 5 * (2 * 7 + 1));
    Matrix r(6, 5);
    r.setMatMulMat(plan, a.m, b.m);
    EXPECT_TRUE(same(r, textbook(a.m, b.m))) << estimate;
  }
  Matrix e(0, 0);
  MatMulMatTemplate empty(e, zorvek::General, e, zorvek::General, 1.0);
  EXPECT_EQ(empty.usedEntries(), 0u);
  EXPECT_EQ(empty.fillRatio(), 0.0);
}

TEST(SparseAware, ProductsWithoutTheirListsThrow) {
  Matrix a = testsupport::make(2, 2, {1, 2, 3, 4}), r(2, 2);
  SparseInfo rowsOnly(a, true, false), colsOnly(a, false, true);
  EXPECT_NE(testsupport::thrownText([&] { r.setMatMulMat(a, rowsOnly, a, rowsOnly); }), "");
  EXPECT_NE(testsupport::thrownText([&] { r.setMatMulTransMat(a, colsOnly, a, rowsOnly); }), "");
  EXPECT_NE(testsupport::thrownText([&] { r.setABAt(a, colsOnly, a, colsOnly); }), "");
}
