// Dense matrix: storage states, size changes, element, row, column and block access.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_matrix_support.h"

using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using zorvek::Matrix;

// A zero count on either side collapses the whole shape, so a 0 x 5 request gives 0 x 0 with no
// storage. An owned matrix is packed, its stride equal to its column count, and a copy has its own
// elements: writing to the copy leaves the original at 1.
TEST(MatrixStorage, Construction) {
  Matrix e;
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.rows + e.cols + e.stride, 0u);
  Matrix z(0, 5);
  EXPECT_EQ(z.rows, 0u);
  EXPECT_EQ(z.cols, 0u);
  EXPECT_EQ(z.data, nullptr);
  Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(a.flags, ZV_DATA_OWNED);
  EXPECT_EQ(a.stride, 3u);
  // flatRow counts along the rows and flatCol down the columns of the same matrix. With 2 rows and
  // 3 columns, index 4 is row 4 / 3 = 1, column 4 % 3 = 1 in the first case, and row 4 % 2 = 0,
  // column 4 / 2 = 2 in the second.
  EXPECT_EQ(a.flatRow(4), 5.0);  // element (1, 1)
  EXPECT_EQ(a.flatCol(4), 3.0);  // element (0, 2)
  Matrix copy(a);
  copy(0, 0) = 9;
  EXPECT_EQ(a(0, 0), 1.0);
}

TEST(MatrixStorage, ViewsWriteThroughToTheirParent) {
  Matrix src = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The last two arguments are the parent's row and column where the view begins, so v(0, 0) is
  // src(1, 1) = 5. The view keeps the parent's stride of 3 although it has 2 columns.
  Matrix v(2, 2, src, 1, 1);
  EXPECT_EQ(v.flags, ZV_DATA_BORROWED);
  EXPECT_EQ(v.stride, 3u);
  EXPECT_EQ(v(0, 0), 5.0);
  EXPECT_EQ(v(1, 1), 9.0);
  v(1, 0) = -8;
  // The value comes first and the row second. Row 0 of the view is src(1, 1) and src(1, 2), so the
  // 4 in front of them must survive.
  v.setRow(0.5, 0);
  EXPECT_EQ(values(src), (std::vector<double>{1, 2, 3, 4, 0.5, 0.5, 7, -8, 9}));
  // Assigning a same-size matrix copies into the parent's storage.
  v = make(2, 2, {10, 11, 12, 13});
  EXPECT_EQ(values(src), (std::vector<double>{1, 2, 3, 4, 10, 11, 7, 12, 13}));
  // Transposing a square view works in place.
  v.setTransposeSelf();
  // The block 10 11 / 12 13 becomes 10 12 / 11 13. Only the two off-diagonal elements change
  // places, so no resize is needed and a borrowed block may do it.
  EXPECT_EQ(values(src), (std::vector<double>{1, 2, 3, 4, 10, 12, 7, 11, 13}));
  { Matrix gone(2, 2, src, 0, 0); }  // a view releases nothing
  EXPECT_EQ(src(0, 0), 1.0);
}

// One table over the three storage states: what each resizing call does, and the
// exact refusal texts with the matrix unchanged after a throw.
TEST(MatrixStorage, ResizingOverTheStorageStates) {
  // Each operation runs on an owned, a borrowed and a fixed 2 x 2 matrix holding 1 2 3 4. The
  // shape and values listed are those of the owned one; the other two must either accept the call
  // without changing shape or refuse it with the given text.
  struct Case {
    const char* name;
    std::function<void(Matrix&)> op;
    const char* text;  // for borrowed and fixed storage; owned never throws
    ZvSize rows, cols;
    std::vector<double> owned;  // owned result
  };
  // Growing keeps each element at its row and column and fills the rest with 0, so 1 2 / 3 4
  // becomes 1 2 0 / 3 4 0 / 0 0 0. Inserting zero rows is refused on borrowed and fixed storage
  // even though the shape would stay the same. Assigning another size goes through changeSize, and
  // the text names that member.
  const std::vector<Case> cases = {
      {"same size", [](Matrix& m) { m.changeSize(2, 2); }, "", 2, 2, {1, 2, 3, 4}},
      {"grow", [](Matrix& m) { m.changeSize(3, 3); },
       "void zorvek::Matrix::changeSize(ZvSize, ZvSize) resizing of this object is not allowed", 3, 3,
       {1, 2, 0, 3, 4, 0, 0, 0, 0}},
      {"shrink", [](Matrix& m) { m.changeSize(1, 2); },
       "void zorvek::Matrix::changeSize(ZvSize, ZvSize) resizing of this object is not allowed", 1, 2,
       {1, 2}},
      {"zero dimension", [](Matrix& m) { m.changeSize(0, 3); },
       "void zorvek::Matrix::changeSize(ZvSize, ZvSize) resizing of this object is not allowed", 0, 0,
       {}},
      {"insert rows", [](Matrix& m) { m.insertRows(1, 2, 7.0); },
       "void zorvek::Matrix::insertRows(ZvSize, ZvSize, ZvReal) resizing of this object is not allowed",
       4, 2, {1, 2, 7, 7, 7, 7, 3, 4}},
      {"insert no rows", [](Matrix& m) { m.insertRows(1, 0, 7.0); },
       "void zorvek::Matrix::insertRows(ZvSize, ZvSize, ZvReal) resizing of this object is not allowed",
       2, 2, {1, 2, 3, 4}},
      {"append column", [](Matrix& m) { m.insertCols(2, 1, 0.0); },
       "void zorvek::Matrix::insertCols(ZvSize, ZvSize, ZvReal) resizing of this object is not allowed",
       2, 3, {1, 2, 0, 3, 4, 0}},
      {"insert first column", [](Matrix& m) { m.insertCols(0, 1, 5.0); },
       "void zorvek::Matrix::insertCols(ZvSize, ZvSize, ZvReal) resizing of this object is not allowed",
       2, 3, {5, 1, 2, 5, 3, 4}},
      {"transpose square", [](Matrix& m) { m.setTransposeSelf(); }, "", 2, 2, {1, 3, 2, 4}},
      {"assign other size", [](Matrix& m) { m = Matrix(1, 1); },
       "void zorvek::Matrix::changeSize(ZvSize, ZvSize) resizing of this object is not allowed", 1, 1,
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix owned = make(2, 2, {1, 2, 3, 4});
    c.op(owned);
    EXPECT_EQ(owned.rows, c.rows);
    EXPECT_EQ(owned.cols, c.cols);
    EXPECT_EQ(values(owned), c.owned);
    // The zero dimension case ends without storage, so ownership is checked only where there are
    // elements.
    if (owned.data) {
      EXPECT_EQ(owned.flags, ZV_DATA_OWNED);
    }

    // With 2 columns and a stride of 3, the nines at indexes 2 and 5 are gaps that belong to the
    // parent, not to the matrix.
    double parent[6] = {1, 2, 9, 3, 4, 9};
    Matrix borrowed(2, 2, 3, parent, ZV_DATA_BORROWED);
    zorvek::MatrixF<2, 2> fixed;
    fixed = make(2, 2, {1, 2, 3, 4});
    // The cast gives both pointers the same type for the list, so each operation reaches the fixed
    // form through its base class.
    for (Matrix* m : {&borrowed, static_cast<Matrix*>(&fixed)}) {
      const double* before = m->data;
      std::string text = thrownText([&] { c.op(*m); });
      EXPECT_EQ(text, c.text);
      // Whether the call succeeds or throws, the matrix must still use the storage it began with.
      EXPECT_EQ(m->data, before);
      // Only a refused call has to leave the values alone; an accepted one, such as the square
      // transpose, may change them.
      if (*c.text) {
        EXPECT_EQ(m->rows, 2u);
        EXPECT_EQ(m->cols, 2u);
        EXPECT_EQ(values(*m), (std::vector<double>{1, 2, 3, 4}));
      }
    }
    // Index 2 is the gap behind the first row. An operation that wrote four elements in sequence
    // and ignored the stride would overwrite it.
    EXPECT_EQ(parent[2], 9.0);
  }
}

TEST(MatrixStorage, EmptyMatricesResizeFreely) {
  Matrix m;
  // The row count is kept even with no columns, so the next insertion has two rows to fill and
  // gives 2 x 1 with the value 3 in each.
  m.insertRows(0, 2, 3.0);  // 2 x 0: nothing allocated
  EXPECT_EQ(m.rows, 2u);
  m.insertCols(0, 1, 3.0);
  EXPECT_EQ(values(m), (std::vector<double>{3, 3}));
  Matrix z;
  z.changeSize(2, 3);
  EXPECT_EQ(z.flags, ZV_DATA_OWNED);
  EXPECT_EQ(z.stride, 3u);
}

TEST(MatrixStorage, InsertRowsMovesOldRowsDown) {
  Matrix m = make(3, 2, {1, 2, 3, 4, 5, 6});
  // Old rows 1 and 2 end up at 3 and 4. The ranges can overlap in the same storage, so the order
  // of moving matters: a row must be read before another is written over it.
  m.insertRows(1, 2, 7.0);
  EXPECT_EQ(values(m), (std::vector<double>{1, 2, 7, 7, 7, 7, 3, 4, 5, 6}));
  // An insertion position equal to the row count, here 5, is valid and adds the row at the end.
  m.insertRows(5, 1, -1.0);  // append
  EXPECT_EQ(m.rows, 6u);
  EXPECT_EQ(m(5, 1), -1.0);
}

TEST(MatrixStorage, TransposeSelf) {
  Matrix m = make(2, 3, {1, 2, 3, 4, 5, 6});
  m.setTransposeSelf();
  EXPECT_EQ(m.rows, 3u);
  EXPECT_EQ(m.stride, 2u);
  EXPECT_EQ(values(m), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  Matrix z(1, 0, 0, nullptr, 0);
  // The count is set directly to get the shape 1 x 0 with no storage. Transposing it has to swap
  // the counts to 0 x 1 without touching any element.
  z.rows = 1;
  z.setTransposeSelf();
  EXPECT_EQ(z.rows, 0u);
  EXPECT_EQ(z.cols, 1u);
  EXPECT_EQ(z.data, nullptr);
  Matrix src = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Matrix view(2, 3, src, 0, 0);
  // A 2 x 3 view would have to become 3 x 2 inside its parent, so the call is refused and the
  // parent keeps its values. This text has a capital R in "Resizing", unlike the ones from the
  // other resizing members.
  EXPECT_EQ(thrownText([&] { view.setTransposeSelf(); }),
            "void zorvek::Matrix::setTransposeSelf() Resizing of this object is not allowed");
  EXPECT_EQ(values(src), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MatrixStorage, FixedFormsCopyOntoTheirOwnStorage) {
  std::vector<zorvek::MatrixF<3, 3>> list;
  {
    zorvek::Matrix3x3 src;
    // The temporary vector lives until the end of this statement, so setArray has to copy the
    // elements and not keep the pointer.
    src.setArray(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
    list.push_back(src);
    list.push_back(std::move(src));
    list.resize(10);  // moves the elements into new storage
  }
  for (int k = 0; k < 2; ++k) {
    // By now src is gone and the list has grown. A data pointer that was merely copied would still
    // aim at src or at the list's earlier buffer, so each element must refer to its own storage.
    EXPECT_EQ(list[k].data, &list[k](0, 0));
    EXPECT_EQ(list[k].flags, ZV_DATA_FIXED);
    EXPECT_EQ(list[k](2, 1), 8.0);
  }
  // Moving a fixed form into an ordinary matrix copies instead of stealing.
  zorvek::MatrixF<2, 2> f;
  f = make(2, 2, {1, 2, 3, 4});
  Matrix m(std::move(f));
  EXPECT_NE(m.data, f.data);
  EXPECT_EQ(m.flags, ZV_DATA_OWNED);
  // Moving an owned matrix takes its storage.
  Matrix a = make(1, 2, {5, 6});
  // The address is noted before the moves. Finding it again after a move construction and then a
  // move assignment shows that neither copied the elements.
  const double* p = a.data;
  Matrix b(std::move(a));
  EXPECT_EQ(b.data, p);
  Matrix c;
  c = std::move(b);
  EXPECT_EQ(c.data, p);
}

TEST(MatrixStorage, GenericMatrixFixedForm) {
  zorvek::GenericMatrixF<unsigned int, 1ul, 4ul> g;
  EXPECT_EQ(g.rows, 1u);
  EXPECT_EQ(g.cols, 4u);
  EXPECT_EQ(g.count, 4u);
  EXPECT_EQ(g.flags, 2u);
  // A new fixed form reads as zero before anything is assigned to it.
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(g(0, k), 0u);
  zorvek::GenericMatrixF<unsigned short, 16ul, 3ul> h;
  h(15, 2) = 7;
  zorvek::GenericMatrixF<unsigned short, 16ul, 3ul> h2(h);
  EXPECT_EQ(h2(15, 2), 7);
  // The last element of 16 x 3 sits at 15 * 3 + 2 = 47, so the fixed form is stored row by row
  // without gaps.
  EXPECT_EQ(h2.data[47], 7);
}

TEST(MatrixAccess, RowsColumnsAndSwaps) {
  Matrix m = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  zorvek::Vector v(3);
  m.getCol(v, 1);
  EXPECT_EQ(v[0], 2.0);
  EXPECT_EQ(v[2], 8.0);
  // Column 1 held 2, 5, 8 and now replaces column 0. The next call overwrites row 2, which is why
  // the 8 is missing from the expected values.
  m.setCol(v, 0);
  m.setRow(std::vector<double>{-1, -2, -3}.data(), 2);
  EXPECT_EQ(values(m), (std::vector<double>{2, 2, 3, 5, 5, 6, -1, -2, -3}));
  // The arguments are target row, factor and source row. Row 0 becomes {2, 2, 3} + 2 * {-1, -2,
  // -3} = {0, -2, -3}.
  m.setRow_rowAddScaMulRow(0, 2.0, 2);
  EXPECT_EQ(values(m), (std::vector<double>{0, -2, -3, 5, 5, 6, -1, -2, -3}));
  // Swapping a row with itself, and the next call with its zero third argument, must both leave
  // the matrix as it was.
  m.swapRows(0, 0, 3, 0);
  m.swapRows(0, 1, 0, 0);
  EXPECT_EQ(m(0, 1), -2.0);
  // Rows 0 and 1 are exchanged from column 1 onwards, so the 0 and the 5 in column 0 stay where
  // they are.
  m.swapRows(0, 1, 1, 1);
  EXPECT_EQ(values(m), (std::vector<double>{0, 5, 6, 5, -2, -3, -1, -2, -3}));
  // Columns 0 and 2 are exchanged from row 1 downwards, and row 0 keeps 0 5 6.
  m.swapCols(0, 2, 1, 1);
  EXPECT_EQ(values(m), (std::vector<double>{0, 5, 6, -3, -2, 5, -3, -2, -1}));
  Matrix q(4, 2);
  // A quaternion supplies four elements in its member order, so the column needs four rows here
  // and the row below needs four columns.
  q.setCol(ZvQuaternion{1, 2, 3, 4}, 1);
  EXPECT_EQ(q(3, 1), 4.0);
  Matrix r(2, 4);
  r.setRow(ZvQuaternion{1, 2, 3, 4}, 1);
  EXPECT_EQ(r(1, 0), 1.0);
  EXPECT_EQ(r(1, 3), 4.0);
}

TEST(MatrixAccess, Blocks) {
  Matrix m(4, 5);
  m.setSub_scalar(1.0, 0, 0, 4, 5);
  // The arguments are value, first row, first column, row count and column count. The block need
  // not be square: 3 goes on its own diagonal, at (1, 1) and (2, 2), and the rest of the 2 x 3
  // block is cleared.
  m.setSub_identity(3.0, 1, 1, 2, 3);
  EXPECT_EQ(values(m), (std::vector<double>{1, 1, 1, 1, 1, 1, 3, 0, 0, 1, 1, 0, 3, 0, 1, 1, 1, 1, 1, 1}));
  // This clears columns 3 and 4 over four rows. The element just left of the block, m(3, 2), must
  // keep its 1.
  m.setSub_zero(0, 3, 4, 2);
  EXPECT_EQ(m(3, 4), 0.0);
  EXPECT_EQ(m(3, 2), 1.0);
  zorvek::Vector d(2);
  d[0] = 8, d[1] = 9;
  m.setSub_diag(d, 2, 3);
  EXPECT_EQ(m(2, 3), 8.0);
  EXPECT_EQ(m(3, 4), 9.0);
  EXPECT_EQ(m(2, 4), 0.0);
  Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix b = make(2, 3, {10, 20, 30, 40, 50, 60});
  Matrix t(3, 3);
  // Target corner, block size and source corner follow the matrix. The 2 x 2 block of a that
  // begins at (0, 1) is 2 3 / 5 6 and lands at (1, 1).
  t.setSub_mat(a, 1, 1, 2, 2, 0, 1);
  EXPECT_EQ(values(t), (std::vector<double>{0, 0, 0, 0, 2, 3, 0, 5, 6}));
  t.setSub_scaMulMat(-1.0, a, 0, 0, 1, 3, 1, 0);
  EXPECT_EQ(values(t), (std::vector<double>{-4, -5, -6, 0, 2, 3, 0, 5, 6}));
  // One row of two sums is written at (2, 0): 5 + 50 = 55 and 6 + 60 = 66. The 6 beside them is
  // outside the block.
  t.setSub_matAddMat(a, b, 2, 0, 1, 2, 1, 1);
  EXPECT_EQ(values(t), (std::vector<double>{-4, -5, -6, 0, 2, 3, 55, 66, 6}));
  // Packed arrays skip the stride gaps.
  Matrix view(2, 2, t, 1, 1);
  double packed[4];
  view.toArray(packed);
  EXPECT_EQ(std::vector<double>(packed, packed + 4), (std::vector<double>{2, 3, 66, 6}));
  const double in[4] = {-1, -2, -3, -4};
  view.setArray(in);
  EXPECT_EQ(values(t), (std::vector<double>{-4, -5, -6, 0, -1, -2, 55, -3, -4}));
}
