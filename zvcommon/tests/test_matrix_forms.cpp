// Dense matrix: comparisons, validity, statistics and the text, binary, stream, debug
// and MAT-file forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_matrix_support.h"

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::make;
using testsupport::values;
using zorvek::Matrix;

namespace {

// n ULPs above x.
double ulpsAbove(double x, int n) {
  // Each step moves to the next representable double, so starting from 1.0 three steps give 1 + 3
  // * 2^-52.
  for (int k = 0; k < n; ++k) x = std::nextafter(x, kInf);
  return x;
}
}  // namespace

TEST(MatrixCompare, EqualitySemantics) {
  // Each pair is put through every comparison, and the columns differ where the rules differ. One
  // ULP at 1.0 is about 2.2e-16, which is already more than the relative 1e-16 of operator==, but
  // far below the absolute 0.5.
  struct Case {
    const char* name;
    Matrix a, b;
    bool fuzzy;       // operator== (relative 1e-16)
    bool absolute;    // isEqual(b, 0.5), const
    bool absoluteNc;  // isEqual(b, 0.5), non-const (largest difference)
    bool ulp03;       // isEqual(b, 0, 3): exact diagonal, 3 ULPs off it
    bool ulp20;       // isEqual(b, 2, 0): 2 ULPs everywhere
  };
  const double one1 = ulpsAbove(1.0, 1), one3 = ulpsAbove(1.0, 3);
  // A difference of exactly 0.5 still passes the absolute test, so that bound is inclusive. Equal
  // infinities fail it, because their difference is NaN, yet pass the ULP tests. A NaN at (0, 0)
  // fails both absolute overloads, while a later one fails only the const overload: the other
  // keeps a largest difference, which a later NaN does not replace.
  Case cases[] = {
      {"equal", make(2, 2, {1, 2, 3, 4}), make(2, 2, {1, 2, 3, 4}), true, true, true, true, true},
      {"one ulp on the diagonal", make(2, 2, {1, 0, 0, 1}), make(2, 2, {one1, 0, 0, 1}), false, true, true,
       false, true},
      {"three ulps off the diagonal", make(2, 2, {1, 1, 1, 1}), make(2, 2, {1, one3, 1, 1}), false, true, true,
       true, false},
      {"differ by exactly 0.5", make(1, 2, {1, 2}), make(1, 2, {1.5, 2}), false, true, true, false, false},
      {"differ by more than 0.5", make(1, 2, {1, 2}), make(1, 2, {1, 2.5000001}), false, false, false, false,
       false},
      {"shapes 2x3 and 3x2", Matrix(2, 3), Matrix(3, 2), false, false, false, false, false},
      {"NaN at (0, 0)", make(1, 2, {kNaN, 1}), make(1, 2, {kNaN, 1}), false, false, false, true, true},
      {"NaN elsewhere", make(1, 2, {1, kNaN}), make(1, 2, {1, kNaN}), false, false, true, true, true},
      {"equal infinities", make(1, 1, {kInf}), make(1, 1, {kInf}), false, false, false, true, true},
      {"signed zeros", make(1, 1, {0.0}), make(1, 1, {-0.0}), true, true, true, true, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overload is chosen by constness. Calls through ca reach the const isEqual, and the call
    // through c.a reaches the non-const one.
    const Matrix& ca = c.a;
    EXPECT_EQ(ca == c.b, c.fuzzy);
    EXPECT_EQ(ca != c.b, !c.fuzzy);
    EXPECT_EQ(ca.isEqual(c.b), c.fuzzy);
    EXPECT_EQ(ca.isEqual(c.b, 0.5), c.absolute);
    EXPECT_EQ(c.a.isEqual(c.b, 0.5), c.absoluteNc);
    EXPECT_EQ(ca.isEqual(c.b, 0, 3), c.ulp03);
    EXPECT_EQ(ca.isEqual(c.b, 2, 0), c.ulp20);
  }
  // Empty shapes that agree are equal under every test.
  Matrix e1(0, 5, 0, nullptr, 0), e2(0, 5, 0, nullptr, 0);
  // The counts are set directly, so both matrices are 0 x 5 without storage. They must compare
  // equal without reading any element.
  e1.rows = e2.rows = 0, e1.cols = e2.cols = 5;
  EXPECT_TRUE(e1 == e2);
  EXPECT_TRUE(e1.isEqual(e2, 0.0));
  EXPECT_TRUE(e1.isEqual(e2, 0, 0));
  // Views compare through their strides.
  Matrix big = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The view over rows 1 and 2, columns 1 and 2 of the parent holds 5 6 8 9, and the packed matrix
  // beside it has a different stride.
  EXPECT_TRUE(Matrix(2, 2, big, 1, 1) == make(2, 2, {5, 6, 8, 9}));
}

// NaN and infinity are rejected even when the limit is 0 or negative. With the limit 2, 3 is too
// large but -2 passes, so the limit applies to the magnitude and is inclusive. A matrix without
// elements is valid.
TEST(MatrixCompare, Validity) {
  EXPECT_FALSE(make(1, 2, {1, kInf}).isValid(0));
  EXPECT_FALSE(make(1, 2, {kNaN, 1}).isValid(-1));
  EXPECT_FALSE(make(2, 1, {1, 3}).isValid(2));
  EXPECT_TRUE(make(2, 1, {1, -2}).isValid(2));
  EXPECT_TRUE(Matrix().isValid(1));
}

TEST(MatrixStatistics, Values) {
  const Matrix m = make(2, 2, {1, -3, 3, 2});
  // The indexes start at 9, a value no lookup here can return, so it shows when a call has written
  // them.
  ZvSize r = 9, c = 9;
  // The magnitude 3 occurs at (0, 1) as -3 and at (1, 0) as 3. The first one in row order is
  // reported.
  EXPECT_EQ(m.maxAbsVal(&r, &c), 3.0);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(m.maxAbsVal(nullptr, nullptr), 3.0);
  EXPECT_EQ(m.minVal(), -3.0);
  EXPECT_EQ(m.maxVal(), 3.0);
  EXPECT_EQ(m.maxAbsValForRow(1, &c), 3.0);
  EXPECT_EQ(c, 0u);
  // A row beyond the matrix gives the value 0 and index 0 instead of reading outside the storage.
  // The column form below treats its index 2 in the same way.
  EXPECT_EQ(m.maxAbsValForRow(5, &c), 0.0);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(m.maxAbsValForCol(1, &r), 3.0);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(m.maxAbsValForCol(2, nullptr), 0.0);
  EXPECT_EQ(m.trace(), 3.0);
  const Matrix s = make(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // The arguments are first row, first column, row count and column count. The block holds 6, 7,
  // 10 and 11, with sum 34 and average 34 / 4 = 8.5.
  EXPECT_EQ(s.sumVal(1, 1, 2, 2), 6.0 + 7 + 10 + 11);
  EXPECT_EQ(s.avgVal(1, 1, 2, 2), 8.5);
  EXPECT_EQ(s.minVal(1, 2, 2, 2), 7.0);
  EXPECT_EQ(s.maxVal(1, 2, 2, 2), 12.0);
  EXPECT_EQ(s.minVal(2, 1, 0, 0), 10.0);  // an empty block gives its corner
  EXPECT_EQ(s.sumVal(0, 0, 0, 3), 0.0);
  // The average of no elements is 0 / 0, hence NaN, while the sum of an empty block is 0.
  EXPECT_TRUE(std::isnan(s.avgVal(0, 0, 0, 0)));
  // For a 3 x 4 matrix the trace runs over the shorter side, three elements here, and diag below
  // has the same length.
  EXPECT_EQ(s.trace(), 1.0 + 6 + 11);
  // NaN never replaces the running value; it counts as a non-zero, -0 does not.
  const Matrix n = make(1, 4, {2, kNaN, -0.0, 5});
  EXPECT_EQ(n.maxVal(), 5.0);
  EXPECT_EQ(n.minVal(), -0.0);
  // The elements counted are 2, NaN and 5.
  EXPECT_EQ(n.countNonZeros(), 3u);
  EXPECT_EQ(values(s.row(1)), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(values(s.col(3)), (std::vector<double>{4, 8, 12}));
  EXPECT_EQ(values(s.diag()), (std::vector<double>{1, 6, 11}));
  EXPECT_EQ(Matrix().diag().data, nullptr);
  // An empty matrix gives NaN instead of reading a missing element.
  EXPECT_TRUE(std::isnan(Matrix().minVal()));
  EXPECT_TRUE(std::isnan(Matrix().maxVal()));
  EXPECT_TRUE(std::isnan(Matrix().maxAbsVal(&r, &c)));
  EXPECT_EQ(r + c, 0u);
  EXPECT_EQ(Matrix().row(0).size, 0u);
}

TEST(MatrixForms, TextExamples) {
  Matrix id = make(2, 2, {1, 0, 0, 1});
  // A null buffer only asks for the length: 5 characters for the header with its space, then four
  // numbers with a space after each, 5 + 4 * 2 = 13. The terminating zero is not counted, so a
  // buffer needs one more byte.
  EXPECT_EQ(id.writeToString(nullptr), 13u);
  char buf[64];
  // Filling the buffer first shows that the zero at index 13 was written by the call and was not
  // there before.
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(id.writeToString(buf), 13u);
  EXPECT_EQ(std::string(buf, 14), std::string("2,2: 1 0 0 1 \0", 14));
  std::string s = "[";
  // The string overload appends to the text already present and returns only the number of
  // characters it added.
  EXPECT_EQ(id.writeToString(s), 13u);
  EXPECT_EQ(s, "[2,2: 1 0 0 1 ");
  Matrix r;
  // The result is the number of characters read, and 0 means failure. The space after the last
  // number is not required, so 12 is enough.
  EXPECT_EQ(r.readFromString("2,2: 1 2 3 4"), 12u);
  EXPECT_EQ(values(r), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r.readFromString(std::string("2,2: 1 2 x 4")), 0u);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_EQ(r(0, 0), 1.0);
  EXPECT_EQ(r(0, 1), 2.0);
  Matrix keep = make(1, 1, {7});
  // Without the comma the header is refused before the target is touched, so the 7 stays.
  EXPECT_EQ(keep.readFromString("2 2: 1 2 3 4"), 0u);
  EXPECT_EQ(values(keep), (std::vector<double>{7}));
  // A view of the same shape is read in place through its stride.
  Matrix big = make(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  Matrix view(2, 2, big, 1, 1);
  EXPECT_EQ(view.readFromString("2,2: 5 6 7 8"), 12u);
  EXPECT_EQ(values(big), (std::vector<double>{0, 0, 0, 0, 5, 6, 0, 7, 8}));
  // A view writes its text through its stride.
  std::string vt;
  view.writeToString(vt);
  EXPECT_EQ(vt, "2,2: 5 6 7 8 ");
}

TEST(MatrixForms, TextReaderChecksCountsBeforeAllocating) {
  Matrix keep = make(1, 1, {7});
  // Negative counts, counts too large for the text that follows and numbers that do not fit are
  // all refused. 50000 * 50000 would be 2.5 billion doubles, so the counts have to be compared
  // with the remaining text before storage is requested.
  for (const char* text : {"-1,2: 1 2", "2,-1: 1 2", "M:50000,50000:", "50000,50000:", "50000,50000: 1 2 3",
                           "99999999999,1: 1", "2,2: 1 2 3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(keep.readFromString(text), 0u);
  }
  // The last text has a plausible header and fails only at the missing fourth number, when the
  // matrix may already be 2 x 2. Hence the bound of 4 elements and not the original 1.
  EXPECT_LE(keep.rows * keep.cols, 4u);
  // Zero elements need no text.
  EXPECT_EQ(keep.readFromString("0,0:"), 4u);
  EXPECT_EQ(keep.readFromString(static_cast<const char*>(nullptr)), 0u);
  // Many rows without columns: nothing to read, and no walk over the rows.
  EXPECT_EQ(keep.readFromString("2147483647,0:"), 13u);
  EXPECT_EQ(keep.rows, 2147483647u);
  EXPECT_EQ(keep.cols, 0u);
  // The two 32-bit counts are all ones and zero, which read the same in either byte order. Eight
  // bytes are then the complete image of a matrix with that many rows and no columns.
  const unsigned char image[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  Matrix tall;
  EXPECT_EQ(tall.deserialize(reinterpret_cast<const char*>(image), sizeof image), 8u);
  EXPECT_EQ(tall.rows, 0xFFFFFFFFu);
  EXPECT_EQ(tall.serialize(nullptr), 8u);
}

TEST(MatrixForms, TextRoundTripsEveryDouble) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(1.0, 2.0);
  Matrix m(7, 9);
  // Scaling by powers of two from 2^-30 to 2^32 keeps the random digits of each number and varies
  // its size, so both small and large values pass through the text.
  for (ZvSize k = 0; k < 63; ++k) m.flatRow(k) = std::ldexp(u(rng), static_cast<int>(k) - 30);
  std::string text;
  m.writeToString(text);
  Matrix r;
  ASSERT_GT(r.readFromString(text), 0u);
  // Comparing the bits allows no rounding at all between writing and reading.
  for (ZvSize k = 0; k < 63; ++k) EXPECT_TRUE(testsupport::sameBits(r.flatRow(k), m.flatRow(k))) << k;
}

TEST(MatrixForms, Binary) {
  Matrix m = make(3, 2, {1, 2, 3, 4, 5, 6.5});
  // Two 4-byte counts and six 8-byte elements give 8 + 48 = 56. As with the text, a null buffer
  // only asks for the size.
  EXPECT_EQ(m.serialize(nullptr), 56u);
  char buf[56];
  EXPECT_EQ(m.serialize(buf), 56u);
  uint32_t counts[2];
  std::memcpy(counts, buf, 8);
  EXPECT_EQ(counts[0], 3u);
  EXPECT_EQ(counts[1], 2u);
  double last;
  // The sixth element begins at 8 + 5 * 8 = 48.
  std::memcpy(&last, buf + 48, 8);
  EXPECT_EQ(last, 6.5);
  Matrix r;
  EXPECT_EQ(r.deserialize(buf, sizeof buf), 56u);
  EXPECT_TRUE(r == m);
  EXPECT_EQ(r.stride, 2u);
  // A view serialises without its stride gaps.
  Matrix big = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  char vb[40];
  EXPECT_EQ(Matrix(2, 2, big, 1, 0).serialize(vb), 40u);
  double e[4];
  std::memcpy(e, vb + 8, 32);
  EXPECT_EQ(std::vector<double>(e, e + 4), (std::vector<double>{4, 5, 7, 8}));
  // Counts announcing more than the buffer holds are refused before allocating,
  // also when their product overflows 32 bits.
  Matrix keep = make(1, 1, {7});
  // 0x10000 * 0x10000 is 2^32, which becomes 0 in 32 bits. A size computed that way would seem to
  // need only the 8 header bytes.
  const uint32_t liar[2] = {0x10000, 0x10000};
  // The lengths 0 and 7 are too short even for the counts. 55 is one byte less than the valid
  // image in buf needs.
  for (size_t available : {size_t(0), size_t(7), size_t(55)}) {
    try {
      keep.deserialize(available == 55 ? buf : reinterpret_cast<const char*>(liar), available);
      ADD_FAILURE() << "no throw for " << available;
    } catch (const std::out_of_range& ex) {
      EXPECT_STREQ(ex.what(), "index out of range");
    }
  }
  EXPECT_THROW(keep.deserialize(reinterpret_cast<const char*>(liar), 8), std::out_of_range);
  // Here the product is 2^61 elements, or 2^64 bytes, which wraps even in 64-bit arithmetic. The
  // reader therefore has to compare the counts in a way that does not depend on the full product.
  const uint32_t wraps[2] = {1u << 31, 1u << 30};  // 8 + 8 * rows * cols wraps to 8
  EXPECT_THROW(keep.deserialize(reinterpret_cast<const char*>(wraps), 64), std::out_of_range);
  EXPECT_EQ(values(keep), (std::vector<double>{7}));
}

TEST(MatrixForms, StreamAndDisplay) {
  std::ostringstream os;
  os << make(2, 2, {1, 0, 0, 1});
  EXPECT_EQ(os.str(), "[2,2]{\n( 1 0 )\n( 0 1 )}");
  char buf[512];
  // display returns the length of the text without its terminator. A single row gets plain
  // brackets, while with several rows the first, the middle and the last each have their own pair.
  const int n = make(1, 2, {1, 0.5}).display(buf);
  EXPECT_STREQ(buf, "Matrix 1,2:\n0 [        1      0.5 ]\n");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  make(3, 1, {1, 2, 3}).display(buf);
  EXPECT_STREQ(buf,
               "Matrix 3,1:\n0 \xDA        1 \xBF\n1 \xB3        2 \xB3\n2 \xC0        3 \xD9\n");
  // Eleven rows need two digits for the last index, so the first row is labelled 00 to keep the
  // columns aligned.
  Matrix big(11, 1);
  ZvMatrix_setZero(&big);
  big.display(buf);
  EXPECT_NE(std::strstr(buf, "\n00 \xDA"), nullptr);
  EXPECT_NE(std::strstr(buf, "\n10 \xC0"), nullptr);
}

namespace {

// Returns what the command prints, or nothing if it cannot be started. The unique_ptr closes the
// pipe with pclose on every path out.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into the bytes.
std::vector<unsigned char> readFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  // The character is held as an int so that a data byte of 0xFF is not taken for EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

// Reads four bytes in the byte order of the machine. Copying them avoids an unaligned access, and
// the caller must make sure that at + 4 lies within the vector.
uint32_t word(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(MatrixForms, MatFileLayout) {
  const std::string path = ::testing::TempDir() + "/zv_matrix_layout.mat";
  make(2, 3, {1, 2, 3, 4, 5, 6}).saveAsMatlab(path.c_str(), "m");
  const std::vector<unsigned char> b = readFile(path);
  // The 240 bytes are a 128-byte header, an 8-byte tag, 48 bytes for flags, dimensions and name,
  // another 8-byte tag and 6 * 8 bytes of elements. The assertion stops the test here because the
  // checks below use fixed offsets.
  ASSERT_EQ(b.size(), 240u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 13), "zvMath/Zorvek");
  EXPECT_EQ(b[115], ' ');
  for (int k = 116; k < 124; ++k) EXPECT_EQ(b[k], 0);
  EXPECT_EQ(b[124], 0x00);
  EXPECT_EQ(b[125], 0x01);
  EXPECT_EQ(b[126], 'I');
  EXPECT_EQ(b[127], 'M');
  // The words mostly come in pairs of type and byte count. The 104 is what follows the first tag,
  // 240 - 128 - 8, and the 2 and 3 are the rows and columns. The last word is the length of the
  // name.
  const uint32_t tags[] = {14, 104, 6, 8, 6, 0, 5, 8, 2, 3, 1, 1};
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(word(b, 128 + 4 * k), tags[k]) << k;
  EXPECT_EQ(b[176], 'm');
  // The one-letter name is filled up with zeros to 8 bytes, so the element tag begins at 184.
  for (int k = 177; k < 184; ++k) EXPECT_EQ(b[k], 0);
  EXPECT_EQ(word(b, 184), 9u);
  EXPECT_EQ(word(b, 188), 48u);
  double stored[6];
  std::memcpy(stored, b.data() + 192, 48);
  // The file holds the elements column by column, so 1 2 3 / 4 5 6 is stored as 1 4 2 5 3 6.
  EXPECT_EQ(std::vector<double>(stored, stored + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  // A null name and a name of eight letters need no padding.
  make(1, 1, {1}).saveAsMatlab(path.c_str(), nullptr);
  EXPECT_EQ(readFile(path).size(), 128u + 8 + 48 + 8);
  make(1, 1, {1}).saveAsMatlab(path.c_str(), "abcdefgh");
  EXPECT_EQ(readFile(path).size(), 128u + 8 + 48 + 8 + 8);
  // The directory does not exist, so the file cannot be opened. The call must simply return.
  make(1, 1, {1}).saveAsMatlab("/nonexistent-dir/x.mat", "m");
  std::remove(path.c_str());
}

// Read back by an independent reader (matdump of matio-tools) when it is installed.
TEST(MatrixForms, MatFileReadByMatdump) {
  if (std::system("command -v matdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "matdump is not installed";
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/zv_matrix_matdump.mat";
  // The nines surround the 2 x 3 block that begins at (1, 1). If the stride were ignored on
  // saving, they would show up in the output.
  Matrix big = make(3, 4, {9, 9, 9, 9, 9, 1.5, -2, 3, 9, 4, 5, 6.25});
  Matrix(2, 3, big, 1, 1).saveAsMatlab(path.c_str(), "m");  // a strided view
  // The size equals that of the packed 2 x 3 matrix above, so no gaps were written.
  EXPECT_EQ(readFile(path).size(), 240u);
  const std::string whos = run("matdump -f whos '" + path + "' 2>&1");
  EXPECT_NE(whos.find("m "), std::string::npos) << whos;
  EXPECT_NE(whos.find("2x3"), std::string::npos) << whos;
  EXPECT_NE(whos.find("mxDOUBLE_CLASS"), std::string::npos) << whos;
  EXPECT_EQ(run("matdump -d '" + path + "' m 2>&1"), "1.5 -2 3 \n4 5 6.25 \n");
  const std::string vpath = dir + "/zv_vector_matdump.mat";
  // A vector of three elements is saved as a single row, 1 x 3.
  testsupport::vec({0.5, 1, -7}).saveAsMatlab(vpath.c_str(), "vec");
  EXPECT_NE(run("matdump -f whos '" + vpath + "' 2>&1").find("1x3"), std::string::npos);
  EXPECT_EQ(run("matdump -d '" + vpath + "' vec 2>&1"), "0.5 1 -7 \n");
  std::remove(path.c_str());
  std::remove(vpath.c_str());
}
