// Sparse matrix: the documented edge cases, every operation on random matrices in all
// three kinds against a dense model (rows and columns consistent after each one), the
// products against the textbook dense loops (equal values, exact zeros not stored),
// the errors of a matrix without data, and allocators.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_matrix_support.h"
#include "test_sparse_support.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

using sparsetest::consistencyFault;
using sparsetest::CountingAllocator;
using sparsetest::elements;
using testsupport::thrownText;
using zorvek::Matrix;
using zorvek::SparseMatrix;
using zorvek::SparseVector;
using zorvek::Vector;

namespace {

// Which element lists a matrix keeps, by row, by column or both; the two flags go straight into
// the third and fourth constructor arguments.
struct Kind {
  bool rows, cols;
};
// The kinds that hold data. A matrix keeping neither throws on reads and products, so it has a
// test of its own, MatrixWithoutDataThrows.
const Kind kKinds[] = {{true, false}, {false, true}, {true, true}};

// Gives "rows", "+cols" or "rows+cols", for failure messages.
std::string kindName(const SparseMatrix& m) {
  return std::string(m.keepRows() ? "rows" : "") + (m.keepCols() ? "+cols" : "");
}

// The matrix as dense values, read from whichever kind is kept (consistency is checked
// separately).
Matrix denseOf(const SparseMatrix& s) {
  // Starts as zeros, so an element without a node reads as 0.0. A stored zero looks the same here;
  // stored() tells the two apart.
  Matrix d(s.rows(), s.cols());
  if (s.keepRows()) {
    for (ZvSize r = 0; r < s.rows(); ++r)
      for (const auto* p = s.row(r).first(); p; p = p->next()) d(r, p->key) = p->value;
  } else if (s.keepCols()) {
    for (ZvSize c = 0; c < s.cols(); ++c)
      for (const auto* p = s.col(c).first(); p; p = p->next()) d(p->key, c) = p->value;
  }
  return d;
}

// Tells whether a node exists, which getValue cannot, as it gives 0.0 both for a missing element
// and for a stored zero. With both kinds kept it looks in the row alone, so the caller relies on
// consistencyFault for the column. At least one kind must be kept.
bool stored(const SparseMatrix& s, ZvSize r, ZvSize c) {
  return s.keepRows() ? s.row(r).list().find(c) != nullptr : s.col(c).list().find(r) != nullptr;
}

// Equal to the dense model element by element (== , so zeros of either sign match).
::testing::AssertionResult matches(const SparseMatrix& s, const ZvMatrix& ref) {
  // Has to come first: with both kinds kept, denseOf reads just the rows, so a wrong column would
  // go unnoticed without this check.
  std::string f = consistencyFault(s);
  if (!f.empty()) return ::testing::AssertionFailure() << kindName(s) << ": " << f;
  // The loops below index d with the bounds of ref, so differing sizes must return before them.
  if (s.rows() != ref.rows || s.cols() != ref.cols)
    return ::testing::AssertionFailure() << "size " << s.rows() << "x" << s.cols();
  Matrix d = denseOf(s);
  for (ZvSize i = 0; i < ref.rows; ++i)
    for (ZvSize j = 0; j < ref.cols; ++j) {
      double want = ref.data[i * ref.stride + j];
      // NaN is unequal to itself, so a pair of NaNs needs its own test to count as a match.
      if (!(d(i, j) == want) && !(std::isnan(d(i, j)) && std::isnan(want)))
        return ::testing::AssertionFailure()
               << kindName(s) << " (" << i << "," << j << "): " << d(i, j) << " vs " << want;
    }
  return ::testing::AssertionSuccess();
}

// Each element is non-zero with probability fill, its value drawn from -2 to 2. The second draw
// happens just for the kept elements, so changing fill also shifts the random values of whatever
// is built afterwards from the same generator.
Matrix randomDense(ZvSize r, ZvSize c, double fill, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-2.0, 2.0), f(0.0, 1.0);
  Matrix m(r, c);
  for (ZvSize i = 0; i < r; ++i)
    for (ZvSize j = 0; j < c; ++j)
      if (f(rng) < fill) m(i, j) = u(rng);
  return m;
}

// Builds the sparse twin of a dense matrix. The size is given up front and the kind is fixed by
// the constructor; the assignment then fills whichever lists exist.
SparseMatrix sparseOf(const Matrix& d, Kind k, zorvek::Allocator* a = nullptr) {
  SparseMatrix s(d.rows, d.cols, k.rows, k.cols, a);
  s = d;
  return s;
}

// One element of a * b, or of a^T * b with transA. The terms are added in increasing k from 0.0,
// and the callers compare with ==, so a sparse product that summed in another order could fail
// through rounding alone. Skipping zero terms does not change the sum for finite data.
double textbook(const ZvMatrix& a, const ZvMatrix& b, ZvSize i, ZvSize j, bool transA) {
  double s = 0.0;
  // With transA the inner index runs down the rows of a, and i picks a column of it.
  ZvSize inner = transA ? a.rows : a.cols;
  for (ZvSize k = 0; k < inner; ++k)
    s += (transA ? a.data[k * a.stride + i] : a.data[i * a.stride + k]) * b.data[k * b.stride + j];
  return s;
}

// The product entries equal the textbook sums; exact zeros are not stored.
::testing::AssertionResult productMatches(const SparseMatrix& p, const ZvMatrix& a,
                                          const ZvMatrix& b, bool transA) {
  Matrix ref(p.rows(), p.cols());
  for (ZvSize i = 0; i < p.rows(); ++i)
    for (ZvSize j = 0; j < p.cols(); ++j) ref(i, j) = textbook(a, b, i, j, transA);
  // A stored 0.0 passes this comparison, since the dense view cannot show it; the loops below look
  // for such nodes separately.
  auto r = matches(p, ref);
  if (!r) return r;
  for (ZvSize i = 0; i < p.rows(); ++i)
    for (ZvSize j = 0; j < p.cols(); ++j)
      if (stored(p, i, j) && p.getValue(i, j) == 0.0)
        return ::testing::AssertionFailure() << "zero stored at (" << i << "," << j << ")";
  return ::testing::AssertionSuccess();
}

// Receiver for forEach, which takes a plain function and a void pointer handed back on each call;
// add casts that pointer to this object. The items keep the order of the visits, and the tests
// compare that order too.
struct Collected {
  std::vector<std::tuple<ZvSize, ZvSize, double>> items;
  static void add(void* c, ZvSize r, ZvSize col, double v) {
    static_cast<Collected*>(c)->items.emplace_back(r, col, v);
  }
};

}  // namespace

// Small cases with hand-computed results. Most block calls take the target position, the block
// size and then the source position.
TEST(SparseMatrix, DocumentedCases) {
  SparseMatrix m(3, 3, true, true);
  m.setValue(0, 2, 5.0);
  Collected c;
  m.forEach(&c, Collected::add);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0], std::make_tuple(ZvSize(0), ZvSize(2), 5.0));
  // The element is kept twice, in row 0 under key 2 and in column 2 under key 0, yet forEach above
  // reports it once.
  EXPECT_EQ(elements(m.col(2)), (std::vector<std::pair<ZvSize, double>>{{0, 5.0}}));

  SparseMatrix e(3, 3, true, true);
  // The read must not insert a node; the empty forEach below would show one.
  EXPECT_EQ(e.getValue(1, 1), 0.0);
  Collected none;
  e.forEach(&none, Collected::add);
  EXPECT_TRUE(none.items.empty());

  SparseMatrix t(2, 3, true, false);
  t.setValue(1, 2, 7.0);
  // Transposing swaps the roles of the lists: row 1 with key 2 becomes column 1 with key 2. A
  // matrix of rows alone therefore ends up with columns alone, and the 7.0 from (1, 2) is read at
  // (2, 1).
  t.setTransposeSelf();
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.cols(), 2u);
  EXPECT_FALSE(t.keepRows());
  EXPECT_TRUE(t.keepCols());
  EXPECT_EQ(t.getValue(2, 1), 7.0);

  SparseMatrix b(3, 3, true, true);
  b.setValue(0, 0, 1.0);
  // Placed at (1, 1), the 0.0 and the -0.0 fall on (1, 2) and (2, 1). Neither may be stored, so
  // three items remain, in row order.
  Matrix block = testsupport::make(2, 2, {2.0, 0.0, -0.0, 3.0});
  b.setSub_mat(block, 1, 1, 2, 2, 0, 0);
  Collected bc;
  b.forEach(&bc, Collected::add);
  EXPECT_EQ(bc.items, (decltype(bc.items){{0, 0, 1.0}, {1, 1, 2.0}, {2, 2, 3.0}}));
  EXPECT_EQ(consistencyFault(b), "");

  SparseMatrix src(3, 3, true, false), dst(3, 3, false, true);
  src.setValue(2, 2, 9.0);
  src.setValue(0, 0, 1.0);
  // Copies the 2x2 block starting at (1, 1) of the source to (0, 0), from a matrix kept by rows to
  // one kept by columns. Source (2, 2) lands on (1, 1); source (0, 0) lies outside the block and
  // must not appear.
  dst.setSub_mat(src, 0, 0, 2, 2, 1, 1);
  EXPECT_EQ(dst.getValue(1, 1), 9.0);
  EXPECT_EQ(dst.getValue(0, 0), 0.0);

  Matrix dense3 = testsupport::make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (Kind k : kKinds) {
    SparseMatrix s = sparseOf(dense3, k);
    Matrix out(2, 2);
    // Here the position in the sparse source comes first and the one in the dense target last:
    // rows 1 and 2, columns 1 and 2 give 5, 6, 8, 9.
    s.getDenseSubMatrix(out, 1, 1, 2, 2, 0, 0);
    EXPECT_EQ(testsupport::values(out), (std::vector<double>{5, 6, 8, 9})) << kindName(s);
    Matrix viaDense(3, 3);
    viaDense.setSub_mat(s, 1, 1, 2, 2, 0, 1);  // block at (0, 1) to (1, 1)
    EXPECT_EQ(testsupport::values(viaDense), (std::vector<double>{0, 0, 0, 0, 2, 3, 0, 5, 6}));
    Vector v(5);
    // Row 2 from column 1, two elements, written from index 3 on: 8 and 9 go to v[3] and v[4].
    s.getDenseRowVector(v, 2, 1, 2, 3);
    EXPECT_EQ(testsupport::values(v), (std::vector<double>{0, 0, 0, 8, 9}));
    // Column 2 from row 0, three elements, written from index 1 on. The 3, 6, 9 overwrite v[1] to
    // v[3], while v[4] keeps the 9 of the previous call, so elements outside the range stay
    // untouched.
    s.getDenseColVector(v, 0, 2, 3, 1);
    EXPECT_EQ(testsupport::values(v), (std::vector<double>{0, 3, 6, 9, 9}));
  }

  SparseMatrix r = sparseOf(dense3, {true, true});
  // Shrinking has to drop the nodes outside 2x2 for good: after growing to 4x4 the old 3, 6, 7, 8
  // and 9 must not come back.
  r.resize(2, 2);
  EXPECT_TRUE(matches(r, testsupport::make(2, 2, {1, 2, 4, 5})));
  r.resize(4, 4);
  Matrix grown(4, 4);
  grown(0, 0) = 1, grown(0, 1) = 2, grown(1, 0) = 4, grown(1, 1) = 5;
  EXPECT_TRUE(matches(r, grown));

  SparseMatrix both = sparseOf(dense3, {true, true});
  // The source has no rows, so the target's rows must be updated from the source's columns.
  both.isSelfAddMat(sparseOf(dense3, {false, true}));
  Matrix twice(dense3);
  twice.setScaMulMat(2.0, dense3);
  EXPECT_TRUE(matches(both, twice));

  // Exact zeros of a product are not stored.
  SparseMatrix a(2, 2, true, true), bb(2, 2, true, true), p(2, 2, true, true);
  a.setValue(0, 0, 1.0), a.setValue(0, 1, 1.0);
  bb.setValue(0, 0, 1.0), bb.setValue(1, 0, -1.0);
  // Element (0, 0) is 1 * 1 + 1 * -1 = 0: both factors hold matching elements, yet the sum cancels
  // and no node may be left.
  p.setMatMulMat(a, bb);
  EXPECT_EQ(p.row(0).countStored() + p.col(0).countStored(), 0u);
}

// Random sequences of operations on each kind, against a dense model.
TEST(SparseMatrix, OperationsMatchDenseModel) {
  std::mt19937 rng(2024);
  // Values 0 to 15 each have a case; 16 goes to default.
  std::uniform_int_distribution<int> op(0, 16);
  for (Kind kind : kKinds) {
    for (int seq = 0; seq < 10; ++seq) {
      ZvSize R = 3 + rng() % 9, C = 3 + rng() % 9;
      Matrix model = randomDense(R, C, 0.3, rng);
      SparseMatrix s = sparseOf(model, kind);
      ASSERT_TRUE(matches(s, model));
      for (int step = 0; step < 100; ++step) {
        // Rebuilt at each step because resizing and transposing change the model's size.
        std::uniform_int_distribution<ZvSize> ri(0, model.rows - 1), ci(0, model.cols - 1);
        // The kind of the operand is drawn apart from that of s, so mixed pairs come up, such as
        // adding a matrix of columns to one of rows.
        Kind other = kKinds[rng() % 3];
        int o = op(rng);
        std::string what = "op " + std::to_string(o);
        switch (o) {
          case 0: {
            ZvSize r = ri(rng), c = ci(rng);
            // Whole numbers from -3 to 3 with extra zeros, so existing elements are often
            // overwritten with 0.0.
            double v = (rng() % 4) ? double(rng() % 7) - 3.0 : 0.0;
            s.setValue(r, c, v), model(r, c) = v;
            break;
          }
          case 1: {
            ZvSize r = ri(rng), c = ci(rng);
            // The block may have no rows or no columns, and at most reaches the last row and
            // column.
            ZvSize nr = rng() % (model.rows - r + 1), nc = rng() % (model.cols - c + 1);
            s.setSub_zero(r, c, nr, nc), model.setSub_zero(r, c, nr, nc);
            break;
          }
          case 2: {
            ZvSize r = ri(rng), c = ci(rng);
            ZvSize nr = 1 + rng() % (model.rows - r), nc = 1 + rng() % (model.cols - c);
            ZvSize sc = rng() % 3;
            // The block is read from (1, sc) with sc up to 2, so the source needs one spare row
            // and two spare columns.
            Matrix src = randomDense(nr + 1, nc + 2, 0.5, rng);
            s.setSub_mat(src, r, c, nr, nc, 1, sc);
            for (ZvSize i = 0; i < nr; ++i)
              for (ZvSize j = 0; j < nc; ++j) model(r + i, c + j) = src(1 + i, sc + j);
            break;
          }
          case 3: {
            ZvSize r = ri(rng), c = ci(rng);
            ZvSize nr = 1 + rng() % (model.rows - r), nc = 1 + rng() % (model.cols - c);
            // The source is read from (2, 1), so the block ends exactly at its last row and
            // column.
            Matrix srcD = randomDense(nr + 2, nc + 1, 0.5, rng);
            SparseMatrix src = sparseOf(srcD, other);
            s.setSub_mat(src, r, c, nr, nc, 2, 1);
            model.setSub_zero(r, c, nr, nc);
            for (ZvSize i = 0; i < nr; ++i)
              for (ZvSize j = 0; j < nc; ++j) model(r + i, c + j) = srcD(2 + i, 1 + j);
            break;
          }
          case 4: {  // whole rows
            ZvSize r = ri(rng), nr = 1 + rng() % (model.rows - r);
            Matrix srcD = randomDense(nr, model.cols, 0.5, rng);
            // SparseMatrix::all as the column count stands for the full width.
            s.setSub_mat(sparseOf(srcD, other), r, 0, nr, SparseMatrix::all, 0, 0);
            for (ZvSize i = 0; i < nr; ++i)
              for (ZvSize j = 0; j < model.cols; ++j) model(r + i, j) = srcD(i, j);
            break;
          }
          case 5: {
            Vector v(model.cols);
            for (ZvSize j = 0; j < v.size; ++j) v[j] = double(rng() % 3);
            ZvSize r = ri(rng);
            s.setRow(v, r), model.setRow(v, r);
            break;
          }
          case 6: {
            Vector v(model.rows);
            for (ZvSize j = 0; j < v.size; ++j) v[j] = double(rng() % 3) - 1.0;
            ZvSize c = ci(rng);
            s.setCol(v, c), model.setCol(v, c);
            break;
          }
          case 7: {
            Matrix b = randomDense(model.rows, model.cols, 0.4, rng);
            s.isSelfAddMat(sparseOf(b, other)), model.setMatAddMat(model, b);
            break;
          }
          case 8: {
            Matrix b = randomDense(model.rows, model.cols, 0.4, rng);
            s.setSelfAddScaMulMat(-0.75, sparseOf(b, other));
            model.setSelfAddScaMulMat(-0.75, b);
            break;
          }
          case 9: {
            Matrix b = randomDense(model.rows, model.cols, 0.4, rng);
            s.isSelfSubMat(sparseOf(b, other)), model.setMatSubMat(model, b);
            break;
          }
          case 10: {
            Matrix a = randomDense(model.rows, model.cols, 0.4, rng);
            Matrix b = randomDense(model.rows, model.cols, 0.4, rng);
            // The result replaces the old contents of s, and the two operands may be of different
            // kinds.
            s.setScaMulMatAddScaMulMat(1.5, sparseOf(a, other), -2.0, sparseOf(b, kKinds[rng() % 3]));
            model.setScaMulMatAddScaMulMat(1.5, a, -2.0, b);
            break;
          }
          case 11:
            s.isSelfMulSca(0.5), model.setScaMulMat(0.5, model);
            break;
          case 12: {
            ZvSize nr = 1 + rng() % 12, nc = 1 + rng() % 12;
            s.resize(nr, nc);
            Matrix next(nr, nc);
            // The overlap of old and new size survives; the rest is zero. One side may grow while
            // the other shrinks.
            for (ZvSize i = 0; i < std::min(nr, model.rows); ++i)
              for (ZvSize j = 0; j < std::min(nc, model.cols); ++j) next(i, j) = model(i, j);
            model = std::move(next);
            break;
          }
          case 13: {
            // A matrix of one kind changes to the other here, so later steps of the sequence may
            // run on a kind other than the one it started with.
            s.setTransposeSelf();
            Matrix t(model.cols, model.rows);
            t.setTransposeOf(model);
            model = std::move(t);
            break;
          }
          case 14: {  // drop a kind and add it back, or assign from another kind
            // A dropped kind can be rebuilt just from the other one. With a single kind there is
            // nothing to rebuild from, so that branch assigns instead.
            if (s.keepRows() && s.keepCols()) {
              if (rng() % 2) s.freeRowData(), s.addRowData();
              else s.freeColData(), s.addColData();
            } else {
              SparseMatrix copy = sparseOf(model, other);
              s = copy;
            }
            break;
          }
          case 15:
            s.setIdentity(2.0), model.setIdentity(2.0);
            break;
          default: {
            SparseMatrix copy(s);
            ASSERT_TRUE(matches(copy, model)) << "copy";
            // The copy must own its elements: the original is emptied while the copy lives, then
            // restored from it.
            s.setZero(), model.setSub_zero(0, 0, model.rows, model.cols);
            s = copy, model = denseOf(copy);
            break;
          }
        }
        // Checked after each step, so a failure names the operation that caused it; ASSERT stops
        // there, as the later steps would build on a wrong matrix.
        ASSERT_TRUE(matches(s, model)) << what << " step " << step << " seq " << seq;
      }
    }
  }
}

TEST(SparseMatrix, DenseBlockStoresNonZerosOnly) {
  std::mt19937 rng(5);
  for (Kind k : kKinds) {
    Matrix model = randomDense(6, 7, 0.5, rng);
    SparseMatrix s = sparseOf(model, k);
    Matrix src = randomDense(5, 6, 0.5, rng);
    // Reads 3x4 elements from (2, 1) and writes them at (1, 2).
    s.setSub_mat(src, 1, 2, 3, 4, 2, 1);
    model.setSub_mat(src, 1, 2, 3, 4, 2, 1);
    EXPECT_TRUE(matches(s, model));
    // Where the source is zero, an element that s held before must lose its node, not just become
    // 0.0.
    for (ZvSize i = 0; i < 3; ++i)
      for (ZvSize j = 0; j < 4; ++j)
        EXPECT_EQ(stored(s, 1 + i, 2 + j), src(2 + i, 1 + j) != 0.0);
    SparseMatrix whole(3, 3, k.rows, k.cols);
    Matrix m3 = randomDense(3, 3, 0.6, rng);
    whole.setSub_mat(m3, 0, 0, SparseMatrix::all, SparseMatrix::all, 0, 0);
    EXPECT_TRUE(matches(whole, m3));
  }
}

TEST(SparseMatrix, ProductsMatchTextbookLoops) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 12; ++trial) {
    ZvSize n = 2 + rng() % 12, k = 2 + rng() % 12, m = 2 + rng() % 12;
    // Cycles through 0.1, 0.3, 0.5 and 0.7, from nearly empty to mostly full factors.
    double fill = 0.1 + 0.2 * (trial % 4);
    Matrix ad = randomDense(n, k, fill, rng), bd = randomDense(k, m, fill, rng);
    Matrix atd = randomDense(k, n, fill, rng);
    // Stored zeros and cancelling entries.
    if (n > 1 && k > 1 && m > 0) ad(0, 0) = 1.0, ad(0, 1) = 1.0, bd(0, 0) = 1.0, bd(1, 0) = -1.0;
    for (Kind ka : kKinds)
      for (Kind kb : kKinds) {
        // at is k x n, so its transpose times b has the same n x m size as a * b and can reuse p.
        SparseMatrix a = sparseOf(ad, ka), b = sparseOf(bd, kb), at = sparseOf(atd, ka);
        if (ka.rows) a.setValue(n - 1, k - 1, a.getValue(n - 1, k - 1));  // a stored zero maybe
        for (Kind kp : kKinds) {
          SparseMatrix p(n, m, kp.rows, kp.cols);
          p.setValue(0, 0, 42.0);  // replaced
          p.setMatMulMat(a, b);
          EXPECT_TRUE(productMatches(p, ad, bd, false)) << kindName(a) << " x " << kindName(b);
          // p still holds the previous product here, so each call also tests that old contents are
          // cleared.
          p.setTransMatMulMat(at, b);
          EXPECT_TRUE(productMatches(p, atd, bd, true)) << kindName(at) << "^T x " << kindName(b);
          p.setMatMulMat(ad, b);
          EXPECT_TRUE(productMatches(p, ad, bd, false)) << "dense x " << kindName(b);
        }
      }
  }
  // A product with itself as an operand.
  Matrix sq = randomDense(5, 5, 0.5, rng);
  SparseMatrix s = sparseOf(sq, {true, true});
  // The target is also both factors, so its elements must be read before they are replaced; sq
  // keeps the original values for the comparison.
  s.setMatMulMat(s, s);
  EXPECT_TRUE(productMatches(s, sq, sq, false));
}

// Dense factors taller than one block of rows, and a square of one operand (the same
// lists serve both factors).
TEST(SparseMatrix, TallDenseFactorAndSquare) {
  std::mt19937 rng(31);
  Matrix ad = randomDense(70, 9, 0.6, rng), bd = randomDense(9, 11, 0.4, rng);
  Matrix sq = randomDense(12, 12, 0.3, rng);
  for (Kind kb : kKinds) {
    SparseMatrix b = sparseOf(bd, kb), s = sparseOf(sq, kb);
    for (Kind kp : kKinds) {
      SparseMatrix p(70, 11, kp.rows, kp.cols);
      // The old value sits in the last row and column, which are non-zero in the result just if
      // the product puts something there.
      p.setValue(69, 10, 3.0);  // replaced
      p.setMatMulMat(ad, b);
      EXPECT_TRUE(productMatches(p, ad, bd, false)) << "dense x " << kindName(b);
      EXPECT_EQ(consistencyFault(p), "");
      SparseMatrix q(12, 12, kp.rows, kp.cols);
      q.setMatMulMat(s, s);
      EXPECT_TRUE(productMatches(q, sq, sq, false)) << kindName(s) << " squared";
      q.setTransMatMulMat(s, s);
      EXPECT_TRUE(productMatches(q, sq, sq, true)) << kindName(s) << "^T x itself";
    }
  }
}

TEST(SparseMatrix, VectorProducts) {
  std::mt19937 rng(8);
  for (Kind k : kKinds) {
    Matrix md = randomDense(7, 5, 0.4, rng);
    // An all-zero row must give no element in the result, which the check on index 3 below
    // confirms.
    md.setRow(0.0, 3);
    SparseMatrix m = sparseOf(md, k);
    SparseVector v(5);
    for (ZvSize j = 0; j < 5; j += 2) v[j] = double(j) - 1.5;
    SparseVector r(7);
    r[6] = 100.0;  // replaced
    r.setMatMulVec(m, v);
    for (ZvSize i = 0; i < 7; ++i) {
      double want = 0.0;
      // The cast picks the const operator[]; the non-const one is what the assignments above write
      // through, and reading that way could disturb the check for stored zeros.
      for (ZvSize j = 0; j < 5; ++j) want += md(i, j) * static_cast<const SparseVector&>(v)[j];
      EXPECT_TRUE(static_cast<const SparseVector&>(r)[i] == want) << i;
      if (r.list().find(i)) EXPECT_NE(r.list().find(i)->value, 0.0);
    }
    EXPECT_EQ(r.list().find(3), nullptr);

    // One row plus v^T M, summed over the rows of M in order.
    Vector w(7);
    for (ZvSize i = 0; i < 7; ++i) w[i] = 0.5 * double(i) - 1.0;
    Matrix rowD = randomDense(1, 5, 0.5, rng);
    SparseMatrix row = sparseOf(rowD, k);
    row.isSelfAddVecMulMat(w, m);
    Matrix want(1, 5);
    for (ZvSize c = 0; c < 5; ++c) {
      double t = 0.0;
      // The whole sum is formed first and added to the row's element once. Adding each term
      // straight to the element could round differently, and the comparison is exact. A sum of 0.0
      // leaves the element as it was.
      for (ZvSize i = 0; i < 7; ++i) t = w[i] * md(i, c) + t;
      want(0, c) = t != 0.0 ? rowD(0, c) + t : rowD(0, c);
    }
    EXPECT_TRUE(matches(row, want));
  }
}

TEST(SparseMatrix, MatrixWithoutDataThrows) {
  SparseMatrix none(3, 3, false, false);
  Vector v(3);
  Matrix d(3, 3);
  // A marker that shows whether the failing call below has already cleared its target.
  d(0, 0) = 5.0;
  // The texts are compared whole, signature included.
  EXPECT_EQ(thrownText([&] { none.getValue(0, 0); }),
            "ZvReal zorvek::SparseMatrix::getValue(ZvSize, ZvSize) const no data!");
  EXPECT_EQ(thrownText([&] { none.getDenseRowVector(v, 0, 0, 3, 0); }),
            "void zorvek::SparseMatrix::getDenseRowVector(zorvek::Vector&, ZvSize, ZvSize, "
            "ZvSize, ZvSize) const index out of range");
  EXPECT_EQ(thrownText([&] { none.getDenseColVector(v, 0, 0, 3, 0); }),
            "void zorvek::SparseMatrix::getDenseColVector(zorvek::Vector&, ZvSize, ZvSize, "
            "ZvSize, ZvSize) const index out of range");
  EXPECT_EQ(thrownText([&] { none.getDenseSubMatrix(d, 0, 0, 2, 2, 0, 0); }),
            "void zorvek::SparseMatrix::getDenseSubMatrix(zorvek::Matrix&, ZvSize, ZvSize, "
            "ZvSize, ZvSize, ZvSize, ZvSize) const index out of range");
  EXPECT_EQ(d(0, 0), 0.0);  // zeroed before the throw
  SparseMatrix target(3, 3, true, true);
  target.setValue(1, 1, 4.0);
  // One element inside the 2x2 block at (1, 1) and one outside it, to show how far the failed copy
  // gets.
  target.setValue(0, 0, 1.0);
  EXPECT_EQ(thrownText([&] { target.setSub_mat(none, 1, 1, 2, 2, 0, 0); }),
            "void zorvek::SparseMatrix::setSub_mat(const zorvek::SparseMatrix&, ZvSize, ZvSize, "
            "ZvSize, ZvSize, ZvSize, ZvSize) source has no data");
  EXPECT_EQ(target.getValue(1, 1), 0.0);  // the block was dropped first
  EXPECT_EQ(target.getValue(0, 0), 1.0);
  EXPECT_EQ(consistencyFault(target), "");
  EXPECT_EQ(thrownText([&] { target.isSelfAddMat(none); }),
            "void zorvek::SparseMatrix::isSelfAddMat(const zorvek::SparseMatrix&) no data!");
  // The target is also the second factor; the missing data has to be noticed before the old
  // contents are cleared.
  EXPECT_EQ(thrownText([&] { target.setMatMulMat(none, target); }),
            "void zorvek::SparseMatrix::setMatMulMat(const zorvek::SparseMatrix&, const "
            "zorvek::SparseMatrix&) no data!");
  EXPECT_EQ(target.getValue(0, 0), 1.0);  // nothing emptied
  Collected c;
  // Unlike the reads above, forEach simply visits nothing when there is no data.
  none.forEach(&c, Collected::add);
  EXPECT_TRUE(c.items.empty());
  none.addRowData();  // a matrix without data becomes an empty one
  EXPECT_EQ(none.getValue(2, 2), 0.0);
}

// Every block comes back to a freeing allocator; a non-freeing one is never freed
// through, whatever the matrix does (freeing a kind and resizing included).
TEST(SparseMatrix, Allocators) {
  std::mt19937 rng(3);
  Matrix d = randomDense(20, 15, 0.3, rng);
  for (bool freeing : {true, false}) {
    CountingAllocator alloc(freeing);
    {
      // The inner block ends the life of the matrices before the counters are read, so their
      // destructors are counted as well.
      SparseMatrix s = sparseOf(d, {true, true}, &alloc);
      SparseMatrix t(s);
      EXPECT_EQ(t.allocator(), &alloc);
      t.isSelfAddMat(s);
      // The second factor is a temporary from the same allocator, so its blocks must be returned
      // too.
      t.setMatMulMat(s, SparseMatrix(sparseOf(Matrix(15, 15), {false, true}, &alloc)));
      t.freeColData();
      t.addColData();
      // Shrinks, grows, goes down to no rows and columns, and starts again from there, as each of
      // these changes the set of vectors held.
      t.resize(5, 4);
      t.resize(30, 30);
      t.resize(0, 0);
      t.resize(3, 3);
      s.allocColData();  // replaces the columns with empty ones
      EXPECT_EQ(s.col(3).countStored(), 0u);
      s.freeRowData();
      s.setTransposeSelf();
      s.setZero();
    }
    if (freeing)
      EXPECT_EQ(alloc.live(), 0);
    else
      EXPECT_EQ(alloc.frees, 0);
    // Shows that the blocks really came from this allocator; without it the two checks above would
    // also pass for a matrix that ignored it.
    EXPECT_GT(alloc.mallocs, 100);
  }
  SparseMatrix dflt(2, 2, true, false);
  EXPECT_EQ(dflt.allocator(), &zorvek::defaultAllocator);
}

TEST(SparseMatrix, FailedConstructionHandsBackItsBlocks) {
  CountingAllocator alloc;
  // Lets n allocations succeed and fails the next, so the constructor is interrupted at a
  // different point each round, or completes once n is enough.
  for (long n = 0; n < 12; ++n) {
    alloc.failAfter = n;
    try {
      SparseMatrix s(3, 2, true, true, &alloc);
      alloc.failAfter = -1;
    } catch (const std::bad_alloc&) {
    }
    alloc.failAfter = -1;
    // Holds on both paths: the destructor returns the blocks after a success, the constructor
    // itself after a failure. The counters run on across rounds, so a block lost once would fail
    // the later rounds too.
    EXPECT_EQ(alloc.live(), 0) << n;
  }
}

// Assignments of another size take the source's size instead of writing past the
// vectors.
TEST(SparseMatrix, AssignmentTakesTheSourceSize) {
  std::mt19937 rng(11);
  Matrix big = randomDense(7, 9, 0.5, rng), small = randomDense(2, 3, 0.8, rng);
  for (Kind k : kKinds)
    for (Kind other : kKinds) {
      // 3x4 matches neither source. The assignments grow it to 7x9, shrink it to 2x3 and grow it
      // again, the last two from each kind.
      SparseMatrix s(3, 4, k.rows, k.cols);
      s = big;
      EXPECT_TRUE(matches(s, big));
      s = sparseOf(small, other);
      EXPECT_TRUE(matches(s, small));
      s = sparseOf(big, other);
      EXPECT_TRUE(matches(s, big));
    }
}
