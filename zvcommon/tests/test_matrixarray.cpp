/*
 * Checks the array-of-matrices container: construction, resizing, comparison, stacking into one
 * matrix or a rank-3 tensor, splitting back, and the binary and text forms. Inputs mostly come
 * from numbered(), whose values tell the matrix and position they belong to, so a misplaced
 * element shows up as a wrong number. Shapes are compared through sizes() and exceptions through
 * thrownText(). Many failure cases start from an array with known contents and then check what is
 * left of it. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorvek_matrixarray.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix;
using zorvek::MatrixArray;
using zorvek::Tensor;

namespace {

// Matrix k of the array holds 100 * k + the element's row-major index.
MatrixArray numbered(std::vector<std::pair<ZvSize, ZvSize>> sizes) {
  MatrixArray a;
  for (size_t k = 0; k < sizes.size(); ++k) {
    Matrix m(sizes[k].first, sizes[k].second);
    // A 2 by 2 matrix at k = 1 gets 100, 101, 102 and 103. Values stay distinct across the array
    // as long as a matrix has at most 100 elements.
    for (ZvSize i = 0; i < m.rows * m.cols; ++i) m.flatRow(i) = 100.0 * k + i;
    a.matrices.push_back(m);
  }
  return a;
}

std::vector<std::pair<ZvSize, ZvSize>> sizes(const MatrixArray& a) {
  std::vector<std::pair<ZvSize, ZvSize>> out;
  for (const Matrix& m : a.matrices) out.emplace_back(m.rows, m.cols);
  return out;
}

// The ZvException text thrown by f, or "" when nothing is thrown.
template <typename F>
std::string thrownText(F f) {
  // The result code is checked here, so callers compare only the text. An exception of another
  // type is not caught and fails the calling test.
  try {
    f();
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 256);
    return e.what();
  }
  return "";
}

// With parentheses, Sizes(4, {2, 3}) is four equal shapes of 2 rows and 3 columns; with braces,
// each inner pair is one shape.
typedef std::vector<std::pair<ZvSize, ZvSize>> Sizes;

// Appends the bytes of v (little-endian platform).
template <typename T>
void append(std::vector<char>& out, T v) {
  const char* p = reinterpret_cast<const char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

}  // namespace

TEST(MatrixArray, Construction) {
  MatrixArray a(ZvSize(2), ZvSize(3), ZvSize(4));
  EXPECT_EQ(sizes(a), Sizes(4, {2, 3}));
  MatrixArray b(1, 2, 3);
  EXPECT_EQ(sizes(b), Sizes(3, {1, 2}));
  EXPECT_TRUE(MatrixArray(2, 2, 0).matrices.empty());
  // std::length_error is what std::vector throws for a size above its maximum, which -1 becomes
  // when converted to an unsigned size.
  EXPECT_THROW(MatrixArray(2, 2, -1), std::length_error);
  MatrixArray c;
  EXPECT_TRUE(c.matrices.empty());
  MatrixArray copy = numbered({{2, 2}, {1, 3}});
  MatrixArray other(copy);
  other.matrices[0](0, 0) = -1;
  EXPECT_EQ(copy.matrices[0](0, 0), 0.0);  // the copy owns its matrices
}

TEST(MatrixArray, ResizeAll) {
  struct Row {
    int rows, cols, count;
    Sizes expected;
  } rows[] = {
      {3, 3, -1, Sizes(2, {3, 3})},
      {3, 3, 4, Sizes(4, {3, 3})},
      {3, 3, 0, Sizes()},
      {3, 3, -5, Sizes()},
      {1, 4, 1, Sizes(1, {1, 4})},
  };
  // Each row starts from two 2 by 2 matrices. A count of -1 keeps the number, so two 3 by 3
  // matrices result, while 0 and -5 both leave an empty array.
  for (const Row& r : rows) {
    MatrixArray a = numbered({{2, 2}, {2, 2}});
    a.resizeAll(r.rows, r.cols, r.count);
    EXPECT_EQ(sizes(a), r.expected) << r.count;
  }
  MatrixArray empty;
  empty.resizeAll(2, 2, -1);
  EXPECT_TRUE(empty.matrices.empty());

  MatrixArray z = numbered({{2, 2}, {1, 3}});
  z.zeroAll();
  for (const Matrix& m : z.matrices)
    for (ZvSize i = 0; i < m.rows * m.cols; ++i) EXPECT_EQ(m.flatRow(i), 0.0);
}

TEST(MatrixArray, Equality) {
  MatrixArray a = numbered({{2, 2}, {2, 2}});
  MatrixArray b = numbered({{2, 2}, {2, 2}});
  EXPECT_TRUE(a.isEqual(b, 0));
  // The difference of 1e-9 lies between the two tolerances tried next, so one comparison must fail
  // and the other pass.
  b.matrices[1](1, 1) += 1e-9;
  EXPECT_FALSE(a.isEqual(b, 1e-12));
  EXPECT_TRUE(a.isEqual(b, 1e-6));
  EXPECT_FALSE(a.isEqual(numbered({{2, 2}}), 1));
  // Both second matrices have four elements and the tolerance would accept the values, so only the
  // shape can make this unequal.
  EXPECT_FALSE(a.isEqual(numbered({{2, 2}, {1, 4}}), 1e9));
  EXPECT_TRUE(MatrixArray().isEqual(MatrixArray(), 0));
}

TEST(MatrixArray, StackAndSplit) {
  MatrixArray a = numbered({{2, 2}, {2, 2}, {2, 2}});
  // The matrices are stacked downwards, three times 2 rows making 6. Row 5 is thus row 1 of matrix
  // 2, and its column 1 holds element 3 of that matrix, 203.
  Matrix s = a.toMatrix();
  ASSERT_EQ(s.rows, 6u);
  ASSERT_EQ(s.cols, 2u);
  EXPECT_EQ(s(2, 0), 100.0);  // matrix 1 in rows 2 and 3
  EXPECT_EQ(s(3, 1), 103.0);
  EXPECT_EQ(s(5, 1), 203.0);

  // The target must already have its matrices, because their sizes decide how the rows of s are
  // divided.
  MatrixArray b(2, 2, 3);
  b.fromMatrix(s);
  EXPECT_TRUE(b.isEqual(a, 0));

  // A total of the wrong size changes nothing.
  MatrixArray c(2, 2, 3);
  // Zeros give a known starting point for seeing that the rejected calls below wrote nothing.
  c.zeroAll();
  EXPECT_EQ(thrownText([&] { c.fromMatrix(Matrix(5, 2)); }), "Size mismatch in MatrixArray::fromMatrix");
  EXPECT_EQ(thrownText([&] { c.fromMatrix(Matrix(6, 3)); }), "Size mismatch in MatrixArray::fromMatrix");
  for (const Matrix& m : c.matrices) EXPECT_EQ(m(0, 0), 0.0);
  c.fromMatrix(Matrix());  // empty: nothing
  EXPECT_EQ(sizes(c), Sizes(3, {2, 2}));
}

TEST(MatrixArray, EmptyArrayConversions) {
  MatrixArray empty;
  Matrix m = empty.toMatrix();
  EXPECT_EQ(m.rows, 0u);
  EXPECT_EQ(m.cols, 0u);
  Tensor t = empty.toTensor();
  EXPECT_EQ(t.rank(), 0u);
  EXPECT_EQ(t.count(), 0u);
  empty.fromMatrix(Matrix());
  // Without matrices there are no sizes to split by, so data with elements is refused, while the
  // empty matrix above is accepted.
  EXPECT_EQ(thrownText([&] { empty.fromMatrix(Matrix(2, 2)); }),
            "Smart MatrixArray conversion requires pre-sized array");
  EXPECT_TRUE(empty.matrices.empty());
}

TEST(MatrixArray, MixedSizes) {
  MatrixArray a = numbered({{2, 2}, {2, 2}, {3, 2}});
  EXPECT_EQ(thrownText([&] { a.toMatrix(); }), "Size mismatch in MatrixArray::toMatrix");
  EXPECT_EQ(thrownText([&] { a.toTensor(); }), "Size mismatch in MatrixArray::toTensor");
  // Six rows would fit three matrices of 2 by 2, but the last one is 3 by 2. That is reported as a
  // presize failure when the split reaches it, not as a size mismatch beforehand.
  Matrix s(6, 2);
  for (ZvSize i = 0; i < 12; ++i) s.flatRow(i) = -double(i);
  EXPECT_EQ(thrownText([&] { a.fromMatrix(s); }), "Presize failure in MatrixArray::fromMatrix");
  // The matrices before the odd one are filled.
  EXPECT_EQ(a.matrices[0](1, 1), -3.0);
  // The source counts down from 0, so matrix 0 takes 0 to -3 and matrix 1 starts at -4. The 200
  // below is still the value from numbered().
  EXPECT_EQ(a.matrices[1](0, 0), -4.0);
  EXPECT_EQ(a.matrices[2](0, 0), 200.0);
}

TEST(MatrixArray, ToTensor) {
  MatrixArray a = numbered({{2, 3}, {2, 3}});
  Tensor t = a.toTensor();
  ASSERT_EQ(t.rank(), 3u);
  // The dimensions are matrix index, row, column. Each matrix fills 2 * 3 = 6 consecutive
  // elements, so flat element 6 is the first one of matrix 1.
  EXPECT_EQ(std::vector<ZvSize>(t.dimensions(), t.dimensions() + 3), (std::vector<ZvSize>{2, 2, 3}));
  EXPECT_TRUE(t.ownsData());
  EXPECT_EQ(t.at({1, 0, 2}), 102.0);
  EXPECT_EQ(t.at({0, 1, 1}), 4.0);
  EXPECT_EQ(t.data()[6], 100.0);
}

TEST(MatrixArray, BinaryForm) {
  MatrixArray a = numbered({{1, 1}, {1, 1}});
  // A null buffer only measures. The 36 bytes are 4 for the count and, for each of the two
  // matrices, 4 + 4 for its sizes and 8 for its one double.
  EXPECT_EQ(a.serialize(nullptr), 36);
  std::vector<char> buffer(36);
  ASSERT_EQ(a.serialize(buffer.data()), 36);
  std::vector<char> expected;
  append<int32_t>(expected, 2);
  for (double v : {0.0, 100.0}) {
    append<int32_t>(expected, 1);
    append<int32_t>(expected, 1);
    append(expected, v);
  }
  EXPECT_EQ(buffer, expected);

  // The target starts with another number of matrices and other shapes, all of which the input
  // must replace.
  MatrixArray b(3, 3, 5);
  EXPECT_EQ(b.deserialize(buffer.data(), buffer.size()), 36);
  EXPECT_TRUE(b.isEqual(a, 0));

  // The matrix without elements sits in the middle so that a mistake in its length would shift the
  // one after it.
  MatrixArray mixed = numbered({{2, 3}, {0, 0}, {1, 2}});
  std::vector<char> mb(mixed.serialize(nullptr));
  mixed.serialize(mb.data());
  MatrixArray back;
  EXPECT_EQ(back.deserialize(mb.data(), mb.size()), static_cast<int>(mb.size()));
  EXPECT_EQ(sizes(back), sizes(mixed));
  EXPECT_TRUE(back.isEqual(mixed, 0));

  char emptyForm[4];
  EXPECT_EQ(MatrixArray().serialize(emptyForm), 4);
  EXPECT_EQ(back.deserialize(emptyForm, 4), 4);
  EXPECT_TRUE(back.matrices.empty());
}

TEST(MatrixArray, BinaryCountMinusOneKeepsTheNumber) {
  MatrixArray source = numbered({{1, 1}, {1, 1}});
  std::vector<char> buffer(36);
  source.serialize(buffer.data());
  // Overwriting the count with -1 makes the reader take as many matrices as it already holds. Two
  // of them use 4 + 2 * 16 = 36 bytes; a single one uses 4 + 16 = 20 and leaves the rest unread.
  const int32_t keep = -1;
  std::memcpy(buffer.data(), &keep, 4);
  MatrixArray two(4, 4, 2);
  EXPECT_EQ(two.deserialize(buffer.data(), buffer.size()), 36);
  EXPECT_EQ(sizes(two), Sizes(2, {1, 1}));
  MatrixArray one(4, 4, 1);
  EXPECT_EQ(one.deserialize(buffer.data(), buffer.size()), 20);
  EXPECT_EQ(sizes(one), Sizes(1, {1, 1}));
}

TEST(MatrixArray, TruncatedAndHostileBinary) {
  MatrixArray a = numbered({{1, 2}, {2, 1}});
  std::vector<char> buffer(a.serialize(nullptr));
  a.serialize(buffer.data());
  // Every proper prefix of the valid form is tried, the empty one included. Each must return 0 and
  // leave the old matrix as it was, so nothing may be replaced before the whole input has been
  // read.
  for (size_t n = 0; n < buffer.size(); ++n) {
    MatrixArray b = numbered({{3, 3}});
    EXPECT_EQ(b.deserialize(buffer.data(), n), 0) << n;
    EXPECT_EQ(sizes(b), Sizes(1, {3, 3})) << n;
    EXPECT_EQ(b.matrices[0](2, 2), 8.0);
  }
  // The inputs are written as 32-bit words. In the second, 0x10000 * 0x10000 is 2 to the 32nd,
  // which is 0 in 32-bit arithmetic; in the last, the byte count is 2 to the 65th, which is 0 in
  // 64 bits. Size checks must therefore not rely on the plain product.
  struct Hostile {
    std::vector<int32_t> words;
  } hostile[] = {
      {{0x7FFFFFFF}},             // count far beyond the input
      {{1, 0x10000, 0x10000}},    // one matrix larger than the input
      {{2, 1, 1, 0, 0}},          // the second matrix is missing
      {{1, -1, -1}},              // sizes read as huge unsigned numbers
      {{1, -2147483647 - 1, -2147483647 - 1, 0, 0}},  // 8 * rows * cols wraps to 0
  };
  for (const Hostile& h : hostile) {
    std::vector<char> bytes(4 * h.words.size());
    std::memcpy(bytes.data(), h.words.data(), bytes.size());
    MatrixArray b = numbered({{3, 3}});
    EXPECT_EQ(b.deserialize(bytes.data(), bytes.size()), 0) << h.words[0];
    EXPECT_EQ(sizes(b), Sizes(1, {3, 3}));
  }
  EXPECT_EQ(MatrixArray().deserialize(nullptr, 8), 0);
}

TEST(MatrixArray, TextForm) {
  std::string text;
  EXPECT_EQ(MatrixArray().writeToString(text), 3);
  EXPECT_EQ(text, "0: ");
  char buffer[256];
  EXPECT_EQ(MatrixArray().writeToString(buffer), 3);
  EXPECT_STREQ(buffer, "0: ");

  MatrixArray a = numbered({{1, 2}, {2, 1}});
  std::string expected = "2: ";
  // The array's text is the count, a colon and a blank, followed by the text of each matrix, which
  // writeToString appends to the string.
  a.matrices[0].writeToString(expected);
  a.matrices[1].writeToString(expected);
  // The existing text must survive, and the returned length covers only what was added.
  text = "A:";
  EXPECT_EQ(a.writeToString(text), static_cast<int>(expected.size()));
  EXPECT_EQ(text, "A:" + expected);
  // The cast selects the character buffer overload, where null means measure only.
  EXPECT_EQ(a.writeToString(static_cast<char*>(nullptr)), static_cast<int>(expected.size()));
  EXPECT_EQ(a.writeToString(buffer), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buffer), expected);

  MatrixArray back;
  // The blank after the last element is not consumed.
  EXPECT_EQ(back.readFromString(expected), static_cast<int>(expected.size()) - 1);
  EXPECT_TRUE(back.isEqual(a, 0));
  EXPECT_EQ(back.readFromString("0: "), 2);
  EXPECT_TRUE(back.matrices.empty());

  // A count of -1 keeps the number of matrices; other negative counts empty the array.
  MatrixArray two(3, 3, 2);
  // Two matrices are held, so reading stops after the 7, at 19 characters, and the third matrix in
  // the text is left alone.
  EXPECT_EQ(two.readFromString("-1: 1,1: 5 1,2: 6 7 1,1: 8"), 19);
  EXPECT_EQ(sizes(two), (Sizes{{1, 1}, {1, 2}}));
  EXPECT_EQ(two.matrices[1](0, 1), 7.0);
  // Only the three characters of the count are consumed here.
  EXPECT_EQ(two.readFromString("-3: 1,1: 5"), 3);
  EXPECT_TRUE(two.matrices.empty());
}

TEST(MatrixArray, TextReadFailures) {
  // No count, or a count larger than the text: 0, the array unchanged.
  const char* unchanged[] = {"", "x: 1,1: 5", "2 1,1: 5", "1000: 1,1: 5", "2147483647:"};
  for (const char* text : unchanged) {
    MatrixArray a = numbered({{3, 3}});
    EXPECT_EQ(a.readFromString(text), 0) << text;
    EXPECT_EQ(sizes(a), Sizes(1, {3, 3})) << text;
  }
  // A matrix that fails adds nothing; the next one starts at the same place.
  MatrixArray a;
  const char* text = "3: 1,1: 5 bad 1,1: 6 ";
  int used = a.readFromString(text);
  // The count still decides the number of matrices. Both attempts after the first stop at "bad",
  // so the position stays behind the 5, at 9 characters, and "1,1: 6" is not reached.
  EXPECT_EQ(sizes(a), Sizes(3, {1, 1}));
  EXPECT_EQ(a.matrices[0](0, 0), 5.0);
  EXPECT_EQ(used, static_cast<int>(std::strlen("3: 1,1: 5")));
  EXPECT_EQ(MatrixArray().readFromString(nullptr), 0);
}
