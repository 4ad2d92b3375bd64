/*
 * Checks how Variant takes in, converts, compares, zeroes and hands out its values, with results
 * mostly compared as text. The conversion tests run a call through attempt, which yields either
 * the rendered value or "!" and the exception message, so one table of strings can cover both
 * outcomes. Where the result code matters too, exceptionText puts it in front of the message. The
 * construction tests fix which kind each argument gets, and the reference tests assign to a
 * Variant bound to a local variable and then look at the variable itself. The remaining tests
 * cover values changed in place, equality, access without conversion and the number reading that
 * text conversions depend on.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_variant_support.h"
#include "zorvek_variant.h"

using namespace varianttest;

namespace {

// The leading "!" is not part of the message. It is the mark attempt puts before an exception
// text, so these constants match attempt results, while comparisons with exceptionText start with
// the code, as in "256 Type does not allow conversion to Matrix".
const char* const kTypeScalar = "!Type does not allow conversion to scalar";
const char* const kSizeScalar = "!Size does not allow conversion to scalar";
const char* const kTypeMatrix = "!Type does not allow conversion to Matrix";
const char* const kTypeVector = "!Type does not allow conversion to Vector";
const char* const kTypeQuat = "!Type does not allow conversion to Quaternion";
const char* const kSizeQuat = "!Size does not allow conversion to Quaternion";
const char* const kTypeTensor = "!Type does not allow conversion to Tensor";
const char* const kTypeInts = "!Type does not allow conversion to IntList";
const char* const kTypeLabels = "!Type does not allow conversion to LabelList";
const char* const kTypeString = "!Type does not allow conversion to String";
const char* const kTypeBlob = "!Type does not allow conversion to BinaryObject";
const char* const kRange = "!Value out of range for conversion to integer";

// Runs f and reports how it ended. A ZvException gives its result value, a blank and the message;
// another standard exception gets the prefix "std ", so it cannot be mistaken for the library's
// own; a normal return gives a fixed phrase. An exception of neither family passes through to the
// caller.
std::string exceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZvException& e) {
    return std::to_string(e.resultValue()) + " " + e.what();
  } catch (const std::exception& e) {
    return std::string("std ") + e.what();
  }
  return "no exception";
}

}  // namespace

// Every kind (and the empty value) through every conversion: the value, or the exact
// exception text.
TEST(VariantConversion, Matrix) {
  // One source value with its expected texts. The order of expected, of the columns array and of
  // the got list below must stay the same, since the three are matched by index alone.
  struct Row {
    const char* name;
    Variant value;
    std::vector<std::string> expected;  // one per column below
  };
  // NaN counts as true, yet the integer conversions refuse it with the range message, just as they
  // refuse 1e20. A 64-bit integer is treated differently: 4294967301 is 2^32 + 5, and toInt32
  // keeps the low 32 bits and gives 5 without an exception.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The way a fraction is dropped depends on the source kind and the target. The double 2.5
  // becomes 3 through toInt32 but 2 through toIntList; a 1x1 matrix of 2.5 becomes 2 through
  // toInt32 and 3 through toUint32. Negative values wrap in unsigned targets: -2.5 gives
  // 4294967293, which is 2^32 - 3, and 4294967294 in the IntList. Four integers are normalised on
  // their way to a quaternion, 1 / sqrt(30) = 0.1825741858, whereas a vector of the same four
  // numbers is taken as it stands.
  std::vector<Row> rows = {
      {"A one 1x1", Variant(matrixArray({matrix(1, 1, {2.5})})),
       {"true", "2", "3", "3", "2.5", "[1x1: 2.5]", "(2.5)", kSizeQuat, "t{1,1,1}(2.5)", "a[[1x1: 2.5]]", "l[3]",
        "u<2.500000>", kTypeString, kTypeBlob}},
      {"B true", Variant(true),
       {"true", "1", "1", "1", "1", "[1x1: 1]", "(1)", kTypeQuat, "t{1}(1)", "a[[1x1: 1]]", "l[1]", "u<true>",
        kTypeString, kTypeBlob}},
      {"F 2.5", Variant(2.5),
       {"true", "3", "3", "3", "2.5", "[1x1: 2.5]", "(2.5)", kTypeQuat, "t{1}(2.5)", "a[[1x1: 2.5]]", "l[2]",
        "u<2.500000>", kTypeString, kTypeBlob}},
      {"F -2.5", Variant(-2.5),
       {"true", "-3", "4294967293", "-3", "-2.5", "[1x1: -2.5]", "(-2.5)", kTypeQuat, "t{1}(-2.5)",
        "a[[1x1: -2.5]]", "l[4294967294]", "u<-2.500000>", kTypeString, kTypeBlob}},
      {"F 1e20", Variant(1e20),
       {"true", kRange, kRange, kRange, "1e+20", "[1x1: 1e+20]", "(1e+20)", kTypeQuat, "t{1}(1e+20)",
        "a[[1x1: 1e+20]]", kRange, "u<100000000000000000000.000000>", kTypeString, kTypeBlob}},
      {"F NaN", Variant(nan),
       {"true", kRange, kRange, kRange, "nan", "[1x1: nan]", "(nan)", kTypeQuat, "t{1}(nan)", "a[[1x1: nan]]",
        kRange, "u<nan>", kTypeString, kTypeBlob}},
      {"I -7", Variant(-7),
       {"true", "-7", "4294967289", "-7", "-7", "[1x1: -7]", "(-7)", kTypeQuat, "t{1}(-7)", "a[[1x1: -7]]",
        "l[4294967289]", "u<-7>", kTypeString, kTypeBlob}},
      {"J 2^32+5", Variant(4294967301L),
       {"true", "5", "5", "4294967301", "4294967301", "[1x1: 4294967301]", "(4294967301)", kTypeQuat,
        "t{1}(4294967301)", "a[[1x1: 4294967301]]", "l[5]", "u<4294967301>", kTypeString, kTypeBlob}},
      {"L 1 2 3 4", Variant(intList({1, 2, 3, 4})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, "[1x4: 1 2 3 4]", "(1 2 3 4)",
        "q(0.1825741858 0.3651483717 0.5477225575 0.7302967433)", "t{4}(1 2 3 4)", "a[[1x4: 1 2 3 4]]",
        "l[1 2 3 4]", "u<1|2|3|4>", kTypeString, kTypeBlob}},
      {"M 1x1 2.7", Variant(matrix(1, 1, {2.7})),
       {"true", "2", "3", "3", "2.7", "[1x1: 2.7]", "(2.7)", kSizeQuat, "t{1,1}(2.7)", "a[[1x1: 2.7]]", "l[3]",
        "u<2.700000>", kTypeString, kTypeBlob}},
      {"M 2x3", Variant(matrix(2, 3, {1, 2, 3, 4, 5, 6})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, "[2x3: 1 2 3 4 5 6]",
        "!Size does not allow conversion to Vector", kSizeQuat, "t{2,3}(1 2 3 4 5 6)", "a[[2x3: 1 2 3 4 5 6]]",
        "!Size does not allow conversion to IntList",
        "u<1.000000|2.000000|3.000000|4.000000|5.000000|6.000000>", kTypeString, kTypeBlob}},
      {"N 3 bytes", Variant(blob({0x01, 0xAB, 0xFF})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, kTypeMatrix, kTypeVector, kTypeQuat,
        kTypeTensor, kTypeMatrix, kTypeInts, kTypeLabels, kTypeString, "n01ABFF"}},
      {"Q identity", Variant(static_cast<const ZvQuaternion&>(Quaternion(1, 0, 0, 0))),
       {"true", kTypeScalar, kTypeScalar, kTypeScalar, kTypeScalar, "[3x3: 1 0 0 0 1 0 0 0 1]", "(1 0 0 0)",
        "q(1 0 0 0)", "t{4}(1 0 0 0)", "a[[3x3: 1 0 0 0 1 0 0 0 1]]", "l[1 0 0 0]",
        "u<1.000000|0.000000|0.000000|0.000000>", kTypeString, kTypeBlob}},
      {"S 42", Variant("42"),
       {"true", "42", "42", "42", "42", kTypeMatrix, kTypeVector, kTypeQuat, kTypeTensor, kTypeMatrix, kTypeInts,
        "u<42>", "\"42\"", kTypeBlob}},
      {"S words", Variant("a  b\tc\n"),
       {"true", "0", "0", "0", "0", kTypeMatrix, kTypeVector, kTypeQuat, kTypeTensor, kTypeMatrix, kTypeInts,
        "u<a|b|c>", "\"a  b\tc\n\"", kTypeBlob}},
      {"U one label", Variant(labelList({"42"})),
       {"true", "42", "42", "42", "42", kTypeMatrix, kTypeVector, kTypeQuat, kTypeTensor, kTypeMatrix, kTypeInts,
        "u<42>", "\"42\"", kTypeBlob}},
      {"U two labels", Variant(labelList({"1", "2"})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, kTypeMatrix, kTypeVector, kTypeQuat,
        kTypeTensor, kTypeMatrix, kTypeInts, "u<1|2>", kTypeString, kTypeBlob}},
      {"V 1 2 3 4", Variant(vector({1, 2, 3, 4})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, "[1x4: 1 2 3 4]", "(1 2 3 4)", "q(1 2 3 4)",
        "t{4}(1 2 3 4)", "a[[1x4: 1 2 3 4]]", "l[1 2 3 4]", "u<1.000000|2.000000|3.000000|4.000000>", kTypeString,
        kTypeBlob}},
      {"V 2.5", Variant(vector({2.5})),
       {"true", "2", "3", "3", "2.5", "[1x1: 2.5]", "(2.5)", kSizeQuat, "t{1}(2.5)", "a[[1x1: 2.5]]", "l[3]",
        "u<2.500000>", kTypeString, kTypeBlob}},
      {"Y one element", Variant(tensor({1}, {2.7})),
       {"true", "2", "2", "2", "2.7", "[1x1: 2.7]", "(2.7)", kSizeQuat, "t{1}(2.7)", "a[[1x1: 2.7]]", kTypeInts,
        "u<2.700000>", kTypeString, kTypeBlob}},
      {"Y 2x1x2", Variant(tensor({2, 1, 2}, {0, 1, 2, 3})),
       {"true", kSizeScalar, kSizeScalar, kSizeScalar, kSizeScalar, "!Order does not allow conversion to Matrix",
        "!Order does not allow conversion to Vector", "q(0 1 2 3)", "t{2,1,2}(0 1 2 3)", "a[[1x2: 0 1] [1x2: 2 3]]",
        kTypeInts, "u<0.000000|1.000000|2.000000|3.000000>", kTypeString, kTypeBlob}},
      {"empty", Variant(),
       {"!Type does not allow conversion to bool", kTypeScalar, kTypeScalar, kTypeScalar, kTypeScalar, kTypeMatrix,
        kTypeVector, kTypeQuat, kTypeTensor, kTypeMatrix, kTypeInts, kTypeLabels, kTypeString, kTypeBlob}},
  };
  // Used only in failure messages. It is indexed with the same c as got, and no assertion compares
  // its length, so a new conversion needs an entry here as well.
  const char* columns[] = {"toBool",   "toInt32",       "toUint32",  "toInt64",     "toDouble",
                           "toMatrix", "toVector",      "toQuaternion", "toTensor", "toMatrixArray",
                           "toIntList", "toLabelList", "toStdString", "toBinaryObject"};
  for (const Row& row : rows) {
    const Variant& v = row.value;
    // v is const, so no call can change what a later one in the list sees. Each lambda is wrapped
    // separately, which lets a refused conversion fill its own column without ending the row.
    const std::vector<std::string> got = {
        attempt([&] { return v.toBool(); }),        attempt([&] { return v.toInt32(); }),
        attempt([&] { return v.toUint32(); }),      attempt([&] { return v.toInt64(); }),
        attempt([&] { return v.toDouble(); }),      attempt([&] { return v.toMatrix(); }),
        attempt([&] { return v.toVector(); }),      attempt([&] { return v.toQuaternion(); }),
        attempt([&] { return v.toTensor(); }),      attempt([&] { return v.toMatrixArray(); }),
        attempt([&] { return v.toIntList(); }),     attempt([&] { return v.toLabelList(); }),
        attempt([&] { return v.toStdString(); }),   attempt([&] { return v.toBinaryObject(); }),
    };
    // This must be an ASSERT: the loop below indexes row.expected by the size of got, and a row
    // with too few texts would be read past its end.
    ASSERT_EQ(row.expected.size(), got.size()) << row.name;
    for (size_t c = 0; c < got.size(); ++c) EXPECT_EQ(row.expected[c], got[c]) << row.name << " " << columns[c];
  }
}

// Both a refused kind and a value out of range carry result value 256, so a caller has to tell
// them apart by the message. -1e300 lies far below the 64-bit range and is reported, not clamped
// or wrapped.
TEST(VariantConversion, ExceptionsCarryCode256) {
  EXPECT_EQ("256 Type does not allow conversion to Matrix", exceptionText([] { Variant("x").toMatrix(); }));
  EXPECT_EQ("256 Value out of range for conversion to integer", exceptionText([] { Variant(-1e300).toInt64(); }));
}

TEST(VariantConversion, SixtyFourBitAndFloatForms) {
  EXPECT_EQ(4294967295u, Variant(4294967295.0).toUint32());  // above the signed range
  // The 64 bits are kept and read as unsigned, so -1 becomes 2^64 - 1. The next two lines show the
  // widening rule: list elements are unsigned and gain zero bits, a plain int keeps its sign.
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), Variant(-1L).toUint64());
  EXPECT_EQ(4294967289LL, Variant(intList({4294967289u})).toInt64());  // zero-extended
  EXPECT_EQ(-7, Variant(-7).toInt64());                               // sign-extended
  // Text that overflows is clamped where a double that overflows throws. The twenty digits exceed
  // 2^63 - 1, so the largest value comes back. Comparing with LONG_MAX holds where long has 64
  // bits.
  EXPECT_EQ(LONG_MAX, Variant("99999999999999999999").toInt64());       // nearest limit
  EXPECT_FLOAT_EQ(1.5f, Variant(1.5).toFloat());
  const float f = 0.25f;
  const double d = -0.125;
  EXPECT_EQ(0.25f, Variant(BinaryObject(4, &f)).toFloat());
  EXPECT_EQ(-0.125, Variant(BinaryObject(8, &d)).toDouble());
  EXPECT_EQ("!Size does not allow conversion to scalar", attempt([&] { return Variant(BinaryObject(8, &d)).toFloat(); }));
  // 2.7 shows that the signed path truncates. The 2.5 in the table cannot show this, because
  // rounding to the even neighbour would give 2 as well. The unsigned path rounds the same element
  // up to 3.
  EXPECT_EQ(2, Variant(matrixArray({matrix(1, 1, {2.7})})).toInt32());
  EXPECT_EQ(3u, Variant(matrixArray({matrix(1, 1, {2.7})})).toUint32());
  // The conversion operators forward to the functions.
  const int i = Variant(2.5);
  // Copy-initialisation lets the type on the left select the conversion operator, so a missing or
  // ambiguous operator shows up as a compile error here.
  const double x = Variant("0.5");
  const Matrix m = Variant(vector({1, 2}));
  EXPECT_EQ(3, i);
  EXPECT_EQ(0.5, x);
  EXPECT_EQ("[1x2: 1 2]", render(m));
  // Four elements are a size that quaternion, vector, tensor, matrix array and integer list all
  // accept. The quaternion already has unit length, so the expected text is the same with or
  // without normalising.
  const Variant q4(vector({1, 0, 0, 0}));
  const Quaternion q = q4;
  const ZvQuaternion zq = q4;
  const Vector v = q4;
  const Tensor t = q4;
  const MatrixArray a = q4;
  const IntList il = q4;
  const LabelList ll = Variant("x y");
  const ZvIntArray ia = q4;
  const ZvStringArray sa = Variant("x y");
  const BinaryObject bo = Variant(blob({1}));
  const bool b = Variant(1);
  const unsigned int u = Variant(-1);
  const long j = Variant("-3");
  const unsigned long uj = Variant(5);
  const float half = Variant(0.5);
  // The bare 1 after the quaternion is zq.w and shows that the first vector element lands in w.
  // The 4 and the 2 near the end are the counts of ia and sa.
  EXPECT_EQ("q(1 0 0 0) 1 (1 0 0 0) t{4}(1 0 0 0) a[[1x4: 1 0 0 0]] l[1 0 0 0] u<x|y> 4 2 n01",
            render(q) + " " + num(zq.w) + " " + render(v) + " " + render(t) + " " + render(a) + " " + render(il) +
                " " + render(ll) + " " + std::to_string(ia.count()) + " " + std::to_string(sa.count()) + " " +
                render(bo));
  EXPECT_TRUE(b);
  EXPECT_EQ(0xFFFFFFFFu, u);
  EXPECT_EQ(-3, j);
  EXPECT_EQ(5u, uj);
  EXPECT_EQ(0.5f, half);
}

// An empty container answers false with Vector as the exception: its NaN differs from zero and so
// counts as true. This is not the same as a Variant without a value, for which toBool throws.
TEST(VariantConversion, TruthOfContainers) {
  EXPECT_TRUE(Variant(Vector()).toBool());  // largest element of no elements is NaN
  EXPECT_FALSE(Variant(Matrix()).toBool());
  EXPECT_FALSE(Variant(Tensor()).toBool());
  EXPECT_FALSE(Variant(MatrixArray()).toBool());
  EXPECT_FALSE(Variant(intList({})).toBool());
  EXPECT_FALSE(Variant(labelList({})).toBool());
  EXPECT_FALSE(Variant(matrix(2, 2, {0, 0, 0, 0})).toBool());
  EXPECT_TRUE(Variant(matrix(1, 2, {0, -1})).toBool());  // smallest non-zero
  EXPECT_FALSE(Variant(static_cast<const ZvQuaternion&>(Quaternion(0, 0, 0, 0))).toBool());
  EXPECT_FALSE(Variant("").toBool());
  EXPECT_FALSE(Variant(BinaryObject()).toBool());
}

// A single row and a single column both flatten to a vector, and four elements in either layout
// make a quaternion without normalising. A 3x3 matrix is read as a rotation: for 90 degrees the
// half angle is 45, so w = cos 45 = 0.7071067812 and z = sin 45 has the same value.
TEST(VariantConversion, MatrixShapes) {
  EXPECT_EQ("(1 2 3)", attempt([] { return Variant(matrix(1, 3, {1, 2, 3})).toVector(); }));
  EXPECT_EQ("(1 2 3)", attempt([] { return Variant(matrix(3, 1, {1, 2, 3})).toVector(); }));
  EXPECT_EQ("q(1 2 3 4)", attempt([] { return Variant(matrix(4, 1, {1, 2, 3, 4})).toQuaternion(); }));
  EXPECT_EQ("q(1 2 3 4)", attempt([] { return Variant(matrix(1, 4, {1, 2, 3, 4})).toQuaternion(); }));
  // A rotation of 90 degrees about z.
  EXPECT_EQ("q(0.7071067812 0 0 0.7071067812)",
            attempt([] { return Variant(matrix(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1})).toQuaternion(); }));
  // A tensor of order three is cut along its first dimension. Shape 2,3,4 yields two 3x4 matrices,
  // and the second starts at element 1 * 3 * 4 = 12. Filling the data with its own index makes a
  // wrong stride visible.
  EXPECT_EQ("a[[3x4: 0 1 2 3 4 5 6 7 8 9 10 11] [3x4: 12 13 14 15 16 17 18 19 20 21 22 23]]", attempt([] {
              Tensor t({2, 3, 4});
              for (int k = 0; k < 24; ++k) t.data()[k] = k;
              return Variant(t).toMatrixArray();
            }));
  EXPECT_EQ("[2x2: 1 2 3 4]", attempt([] { return Variant(tensor({2, 2}, {1, 2, 3, 4})).toMatrix(); }));
  // Turning an array into one matrix stacks its members by rows. Here they have one and two
  // columns, so there is no common width.
  EXPECT_EQ("!Size mismatch in MatrixArray::toMatrix",
            attempt([] { return Variant(matrixArray({matrix(1, 1, {1}), matrix(1, 2, {1, 2})})).toMatrix(); }));
}

// Blanks, tabs and newlines separate labels, and a run of them counts once, so no empty labels
// arise. Text made of separators alone gives a list with no entries.
TEST(VariantConversion, LabelsFromText) {
  EXPECT_EQ("u<a|b|c>", render(Variant("a  b\tc").toLabelList()));
  EXPECT_EQ("u<>", render(Variant(" \t\n").toLabelList()));
  // A carriage return does not split; the label keeps what comes before it, as every
  // label does.
  EXPECT_EQ("u<a>", render(Variant("a\rb").toLabelList()));
  // A label holds at most 255 characters. The 45 surplus ones are dropped and do not turn into a
  // label of their own, which the count of 2 proves: the cut word and "x".
  const std::string longWord(300, 'w');
  const LabelList cut = Variant(longWord + " x").toLabelList();
  ASSERT_EQ(2u, cut.count());
  EXPECT_EQ(std::string(255, 'w'), cut[0].c_str());
  ZvStringArray strings = Variant(labelList({"p", "q"})).toZvStringArray();
  ASSERT_EQ(2u, strings.count());
  EXPECT_STREQ("q", strings[1].c_str());
  // ZvIntArray elements are signed and rounded to the nearest integer. Truncation would turn -2.6
  // into -2 instead of the expected -3.
  ZvIntArray ints = Variant(vector({1.4, -2.6})).toZvIntArray();
  ASSERT_EQ(2u, ints.count());
  EXPECT_EQ(1, ints[0]);
  EXPECT_EQ(-3, ints[1]);
  EXPECT_STREQ("abc", Variant("abc").toZvString().c_str());
}

// Fixes the kind letter for each constructor argument. Signed and unsigned integers of one width
// share a letter, float and double are both F, and a pointer with a count makes a vector even when
// the count is 0. Text is S up to 255 characters and T from 256 on, which the two std::string rows
// hit on either side of the limit.
TEST(VariantConstruction, KindsFollowTheArgument) {
  struct Case {
    Variant value;
    char letter;
  };
  const double values[] = {1, 2};
  ZvIntArray ints;
  int32_t one = 1;
  ZvArray_append(&ints, &one);
  ZvStringArray strings;
  // One string with a blank inside. Building a Variant from the array splits it at the blank, so
  // the check further down finds two labels, a and b, from a single array element.
  ZvString s("a b");
  ZvArray_append(&strings, &s);
  const std::vector<Case> cases = {
      {Variant(true), 'B'},          {Variant(1.5f), 'F'},        {Variant(1.5), 'F'},
      {Variant(1), 'I'},             {Variant(1u), 'I'},          {Variant(1L), 'J'},
      {Variant(1UL), 'J'},           {Variant(Matrix()), 'M'},    {Variant(Tensor()), 'Y'},
      {Variant(Vector()), 'V'},      {Variant(values, 2), 'V'},   {Variant(values, 0), 'V'},
      {Variant(ints), 'L'},          {Variant(strings), 'U'},     {Variant(BinaryObject()), 'N'},
      {Variant(MatrixArray()), 'A'}, {Variant(""), 'S'},          {Variant(ZvString()), 'S'},
      {Variant(std::string(255, 'x')), 'S'}, {Variant(std::string(256, 'x')), 'T'},
      {Variant(static_cast<const ZvQuaternion&>(Quaternion())), 'Q'},
  };
  for (const Case& c : cases) EXPECT_EQ(c.letter, static_cast<char>(c.value.type())) << c.letter;
  EXPECT_EQ("u<a|b>", render(Variant(strings).toConstLabelList()));
  EXPECT_EQ("(1 2)", render(Variant(values, 2).toConstVector()));
  EXPECT_EQ(0u, Variant(values, 0).toConstVector().size);
  // The empty kind has the type value 0. Every other type value in this test is a character code.
  EXPECT_EQ(0, Variant().type());
  EXPECT_TRUE(Variant().empty());
  EXPECT_STREQ("Binary object", Variant(BinaryObject()).typeName());
  // A type value that belongs to no kind gives an empty name, not an exception, so error messages
  // can be put together for it too.
  EXPECT_STREQ("", Variant::nameOfType(static_cast<Variant::Type>('Z')));
}

// Storing text picks the kind anew each time: S for short text, T for long. T has a limit of its
// own, so 20000 characters are cut to 16383 without an error.
TEST(VariantConstruction, TextSwitchesBetweenShortAndLong) {
  Variant v(std::string(20000, 'y'));
  EXPECT_EQ(Variant::TypeText, v.type());
  EXPECT_EQ(16383u, std::strlen(v.toConstCString()));
  v = Variant("abc");
  EXPECT_EQ(Variant::TypeString, v.type());
  Variant s("abc");
  // The call with TypeEmpty keeps the value textual but may still move it between S and T in both
  // directions, as the 300 characters and then "xyz" show. A pointer from toConstCString should
  // not be kept across such a call.
  s.set(Variant::TypeEmpty, std::string(300, 'z').c_str());  // store into the current type
  EXPECT_EQ(Variant::TypeText, s.type());
  EXPECT_EQ(300u, std::strlen(s.toConstCString()));
  s.set(Variant::TypeEmpty, "xyz");
  EXPECT_EQ(Variant::TypeString, s.type());
  EXPECT_STREQ("xyz", s.toConstCString());
  // Storing a value's own text into it.
  s.set(Variant::TypeEmpty, s.toConstCString());
  EXPECT_STREQ("xyz", s.toConstCString());

  Variant t;
  t.readFromString("T:short");
  EXPECT_EQ(Variant::TypeText, t.type());  // the readers keep the letter
  // The match is one-sided: a T accepts an S, but an S does not accept a T, whose text may be
  // longer than it can hold. Equality ignores this difference and compares the text, so the S and
  // the T holding "short" are equal.
  EXPECT_TRUE(t.typeMatches(Variant("x")));
  EXPECT_FALSE(Variant("x").typeMatches(t));
  EXPECT_TRUE(Variant("short") == t);
}

// The source is zeroed after both copies are made, so storage shared through the copy constructor
// or the assignment would show up as zeros in b or c. The integers are checked by address as well.
TEST(VariantConstruction, CopiesAreDeep) {
  Variant a(matrix(2, 2, {1, 2, 3, 4}));
  Variant b(a);
  Variant c;
  c = a;
  a.zeroValue();
  EXPECT_EQ("[2x2: 1 2 3 4]", render(b.toConstMatrix()));
  EXPECT_EQ("[2x2: 1 2 3 4]", render(c.toConstMatrix()));
  Variant d(5);
  Variant e(d);
  d = Variant(6);
  EXPECT_EQ(5, e.toConstInt32());
  EXPECT_NE(d.getDataConst(), e.getDataConst());
  c = c;  // self-assignment keeps the value
  EXPECT_EQ("[2x2: 1 2 3 4]", render(c.toConstMatrix()));
  // Assigning an empty Variant empties an owned value. A Variant bound to a variable refuses the
  // same assignment.
  c = Variant();
  EXPECT_TRUE(c.empty());
}

// Assignment to a Variant made by fromReference converts the new value to the variable's type and
// writes it into the variable. The Variant keeps its type and stays bound, so rx is still a double
// after text was assigned.
TEST(VariantReference, WritesThroughEveryKind) {
  double x = 1;
  Variant rx = Variant::fromReference(x);
  EXPECT_TRUE(rx.isReference());
  EXPECT_TRUE(rx.isReference(&x));
  rx = Variant(5);
  EXPECT_EQ(5.0, x);
  rx = Variant("2.5");  // text converted into the variable's type
  EXPECT_EQ(2.5, x);
  EXPECT_EQ(Variant::TypeDouble, rx.type());

  unsigned int u = 0;
  // The bound Variant is a temporary here. The write is complete when the assignment returns, so
  // the result is still in u after the temporary is gone.
  Variant::fromReference(u) = Variant(-1);
  EXPECT_EQ(0xFFFFFFFFu, u);
  long j = 0;
  Variant::fromReference(j) = Variant("-12");
  EXPECT_EQ(-12, j);
  bool b = false;
  Variant::fromReference(b) = Variant(2.0);
  EXPECT_TRUE(b);

  Matrix m;
  // A vector becomes a matrix with one row. The reverse case below accepts a single column as
  // well.
  Variant::fromReference(m) = Variant(vector({1, 2, 3}));
  EXPECT_EQ("[1x3: 1 2 3]", render(m));
  Vector v;
  Variant::fromReference(v) = Variant(matrix(3, 1, {4, 5, 6}));
  EXPECT_EQ("(4 5 6)", render(v));
  Quaternion q;
  Variant::fromReference(q) = Variant(vector({1, 0, 0, 0}));
  EXPECT_EQ("q(1 0 0 0)", render(q));
  Tensor t;
  Variant::fromReference(t) = Variant(matrix(1, 2, {7, 8}));
  EXPECT_EQ("t{1,2}(7 8)", render(t));
  IntList il;
  // Elements are rounded to the nearest integer: 1.4 gives 1 and 2.6 gives 3.
  Variant::fromReference(il) = Variant(vector({1.4, 2.6}));
  EXPECT_EQ("l[1 3]", render(il));
  LabelList ll;
  Variant::fromReference(ll) = Variant("a b");
  EXPECT_EQ("u<a|b>", render(ll));
  BinaryObject n;
  Variant::fromReference(n) = Variant(blob({9}));
  EXPECT_EQ("n09", render(n));

  // A pre-sized array takes a stacked matrix apart; one that cannot is replaced.
  MatrixArray a(1, 2, 2);
  Variant ra = Variant::fromReference(a);
  // The two rows are dealt out to the two existing 1x2 matrices. The single row of three in the
  // next assignment cannot be shared out like this, so the array ends up with one 1x3 matrix.
  ra = Variant(matrix(2, 2, {1, 2, 3, 4}));
  EXPECT_EQ("a[[1x2: 1 2] [1x2: 3 4]]", render(a));
  ra = Variant(matrix(1, 3, {1, 2, 3}));
  EXPECT_EQ("a[[1x3: 1 2 3]]", render(a));
}

// Copying a bound Variant gives a second binding to the same variable, unlike the deep copy of an
// owned value. r lives on the heap so that it can be destroyed in the middle of the test while i
// and copy go on.
TEST(VariantReference, CopiesDetachAndLifetime) {
  int i = 3;
  Variant* r = new Variant(Variant::fromReference(i));
  Variant copy(*r);
  EXPECT_TRUE(copy.isReference(&i));
  copy = Variant(4);
  EXPECT_EQ(4, i);
  EXPECT_EQ(4, r->toConstInt32());
  // Equal addresses show that the accessor returns a reference to the bound variable itself, not
  // to a value kept inside the Variant.
  EXPECT_EQ(&i, &r->toConstInt32());
  delete r;  // frees nothing of the variable
  EXPECT_EQ(4, i);
  // clear ends the binding and leaves i alone. After that the Variant is an ordinary empty one, so
  // the assignment of 9 below no longer reaches i.
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(copy.isReference());
  EXPECT_EQ(4, i);
  copy = Variant(9);  // now an owned value
  EXPECT_EQ(4, i);
  double d = 0;
  Variant rd = Variant::fromReference(d);
  EXPECT_FALSE(rd.isReference(&i));
  Variant owned(2.0);
  EXPECT_FALSE(owned.isReference());
}

// A failed assignment through a reference must leave the variable with its old value. Every
// failure here is followed by a check of the variable, for the matrix once after three failures in
// a row.
TEST(VariantReference, MismatchKeepsTheVariable) {
  double x = 1.5;
  Variant rx = Variant::fromReference(x);
  EXPECT_EQ("256 Reference type mismatch, expected double got Binary object",
            exceptionText([&] { rx = Variant(blob({1, 2, 3})); }));
  EXPECT_EQ(1.5, x);
  // An empty Variant cannot be written into a variable. It has no type name, so the message ends
  // after "got" and its blank.
  EXPECT_EQ("256 Reference type mismatch, expected double got ", exceptionText([&] { rx = Variant(); }));
  EXPECT_EQ(1.5, x);

  // This matrix has a fixed 3x3 size, so it can take a new value but no new shape.
  zorvek::Matrix3x3 fixed;
  fixed.setIdentity();
  Variant rm = Variant::fromReference(fixed);
  // Same kind, other size: the storage refuses to resize.
  const std::string resize = exceptionText([&] { rm = Variant(matrix(2, 2, {1, 2, 3, 4})); });
  // Only the code at the start and the function name are checked, since the rest of this message
  // comes from the matrix storage. The mismatch messages below are compared in full.
  EXPECT_EQ(0u, resize.find("256 ")) << resize;
  EXPECT_NE(std::string::npos, resize.find("ZvMatrix_assign")) << resize;
  EXPECT_EQ("256 Reference type mismatch, expected Matrix got Binary object",
            exceptionText([&] { rm = Variant(blob({1})); }));
  // A vector of three would become a 1x3 matrix, which does not fit. Because the kinds differ,
  // this is reported as a type mismatch and not with the storage's resize message.
  EXPECT_EQ("256 Reference type mismatch, expected Matrix got Vector",
            exceptionText([&] { rm = Variant(vector({1, 2, 3})); }));
  EXPECT_EQ("[3x3: 1 0 0 0 1 0 0 0 1]", render(fixed));
  rm = Variant(matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ("[3x3: 1 2 3 4 5 6 7 8 9]", render(fixed));
}

// The target keeps its kind and the new value is converted to it, with two special cases. An empty
// target takes over the kind of the source, and an S target is left unchanged without any error.
TEST(VariantValue, SetValueKeepType) {
  Variant s("keep");
  s.setValueKeepType(Variant(1.5));
  EXPECT_STREQ("keep", s.toConstCString());
  Variant e;
  e.setValueKeepType(Variant(1.5));
  EXPECT_EQ(Variant::TypeDouble, e.type());
  Variant bv(true);
  bv.setValueKeepType(Variant(0.0));
  EXPECT_FALSE(bv.toConstBool());
  Variant iv(1);
  iv.setValueKeepType(Variant("0x10"));  // strtol base 10 reads the 0
  EXPECT_EQ(0, iv.toConstInt32());
  // A T target does take new text, even text short enough for an S. The reverse assignment below
  // leaves the S as it was.
  Variant longText(std::string(300, 't'));
  longText.setValueKeepType(Variant("s"));
  EXPECT_STREQ("s", longText.toConstCString());
  Variant shortText("s");
  shortText.setValueKeepType(longText);  // S is not converted into
  EXPECT_STREQ("s", shortText.toConstCString());
  // Two elements cannot become one integer, and this throws. Only a target of kind S skips the
  // assignment silently.
  EXPECT_THROW(iv.setValueKeepType(Variant(vector({1, 2}))), ZvException);
}

TEST(VariantValue, Equality) {
  struct Case {
    Variant a, b;
    bool equal;
  };
  // Equality needs matching kinds, so an int 1 and a long 1 differ, and two empty values are not
  // equal either. 4294967297 is 2^32 + 1 and would equal 1 if only the low 32 bits were compared.
  // Labels ignore case while text does not. Quaternions of opposite sign are equal, as both stand
  // for the same rotation.
  const std::vector<Case> cases = {
      {Variant(), Variant(), false},
      {Variant("abc"), Variant(std::string(256, 'x')), false},
      {Variant(1), Variant(1L), false},
      {Variant(1L), Variant(4294967297L), false},
      {Variant(1.0), Variant(1.0), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant(labelList({"A"})), Variant(labelList({"a"})), true},
      {Variant(labelList({"A"})), Variant(labelList({"a", "b"})), false},
      {Variant(intList({1, 2})), Variant(intList({1, 2})), true},
      {Variant(blob({1})), Variant(blob({1})), true},
      {Variant(matrix(1, 2, {1, 2})), Variant(matrix(1, 2, {1, 2})), true},
      {Variant(static_cast<const ZvQuaternion&>(Quaternion(1, 0, 0, 0))),
       Variant(static_cast<const ZvQuaternion&>(Quaternion(-1, 0, 0, 0))), true},
      {Variant(matrixArray({matrix(1, 1, {1})})), Variant(matrixArray({matrix(1, 1, {1})})), true},
      {Variant(matrixArray({matrix(1, 1, {1})})), Variant(MatrixArray()), false},
      {Variant(true), Variant(true), true},
  };
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(cases[k].equal, cases[k].a == cases[k].b) << k;
  Variant t;
  t.readFromString("T:abc");
  EXPECT_TRUE(Variant("abc") == t);
  // The values are 0.05 apart, inside a tolerance of 0.1 and outside 0.01. The operator == has no
  // such slack: vectors that differ by 0.01 in one element are unequal.
  EXPECT_TRUE(Variant(1.0).fuzzyIsEqual(Variant(1.05), 0.1));
  EXPECT_FALSE(Variant(1.0).fuzzyIsEqual(Variant(1.05), 0.01));
  EXPECT_TRUE(Variant(vector({1, 2})).fuzzyIsEqual(Variant(vector({1.01, 2})), 0.1));
  EXPECT_FALSE(Variant(vector({1, 2})) == Variant(vector({1.01, 2})));
  EXPECT_TRUE(Variant(matrixArray({matrix(1, 1, {1})})).fuzzyIsEqual(Variant(matrixArray({matrix(1, 1, {1.05})})), 0.1));
  EXPECT_TRUE(Variant(tensor({2}, {1, 2})).fuzzyIsEqual(Variant(tensor({2}, {1, 2.05})), 0.1));
}

// Zeroing keeps the kind, and for matrices and matrix arrays the shape too. Binary objects and
// label lists lose their contents, a quaternion becomes the identity and not four zeros, and a
// bound Variant writes the zero into its variable.
TEST(VariantValue, ZeroValue) {
  Variant q(static_cast<const ZvQuaternion&>(Quaternion(0, 1, 0, 0)));
  q.zeroValue();
  EXPECT_EQ("q(1 0 0 0)", render(q.toConstQuaternion()));
  Variant n(blob({1, 2}));
  n.zeroValue();
  EXPECT_EQ(0u, n.toConstBinaryObject().size());
  Variant u(labelList({"a"}));
  u.zeroValue();
  EXPECT_EQ(0u, u.toConstLabelList().count());
  Variant m(matrix(2, 1, {3, 4}));
  m.zeroValue();
  EXPECT_EQ("[2x1: 0 0]", render(m.toConstMatrix()));
  Variant s("text");
  s.zeroValue();
  EXPECT_STREQ("", s.toConstCString());
  Variant a(matrixArray({matrix(1, 1, {5})}));
  a.zeroValue();
  EXPECT_EQ("a[[1x1: 0]]", render(a.toConstMatrixArray()));
  double x = 3;
  Variant::fromReference(x).zeroValue();
  EXPECT_EQ(0.0, x);
  Variant empty;
  empty.zeroValue();
  EXPECT_TRUE(empty.empty());
}

TEST(VariantValue, AccessWithoutConversion) {
  const std::vector<std::pair<std::string, std::function<void()>>> refusals = {
      {"Contained data is not a bool", [] { Variant(1).toConstBool(); }},
      {"Contained data is not an integer", [] { Variant(true).toConstInt32(); }},
      {"Contained data is not an integer", [] { Variant(1L).toConstUint32(); }},
      {"Contained data is not a floating point number", [] { Variant(1).toConstDouble(); }},
      {"Contained data is not a 64-bit integer", [] { Variant(1).toConstInt64(); }},
      {"Contained data is not a 64-bit integer", [] { Variant(1).toConstUint64(); }},
      {"Contained data is not a Vector", [] { Variant(Matrix()).toConstVector(); }},
      {"Contained data is not a Matrix", [] { Variant(Vector()).toConstMatrix(); }},
      {"Contained data is not a Tensor", [] { Variant().toConstTensor(); }},
      {"Contained data is not a MatrixArray", [] { Variant().toConstMatrixArray(); }},
      {"Contained data is not a Quaternion", [] { Variant(Vector()).toConstQuaternion(); }},
      {"Contained data is not an IntList", [] { Variant(labelList({})).toConstIntList(); }},
      {"Contained data is not a String List", [] { Variant(intList({})).toConstLabelList(); }},
      {"Contained data is not a Binary Object", [] { Variant("x").toConstBinaryObject(); }},
      {"Contained data is not a String", [] { Variant(labelList({"x"})).toConstCString(); }},
  };
  for (const auto& r : refusals) EXPECT_EQ("256 " + r.first, exceptionText(r.second));
  Variant j(-1L);
  // Signedness is not part of the kind: a value stored as a signed long can be read through the
  // unsigned accessor, and -1 appears as 2^64 - 1.
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), j.toConstUint64());
  EXPECT_EQ(2.5, Variant(2.5).toConstZvReal());
}

TEST(VariantValue, GetAndBinarySet) {
  Variant m(matrix(1, 2, {1, 2}));
  Matrix out;
  m.get(&out);
  EXPECT_EQ("[1x2: 1 2]", render(out));
  // serialize with a null target only returns the number of bytes needed. The buffer has to be
  // sized this way first, because get is not told how large its target is.
  std::vector<char> bytes(static_cast<size_t>(m.toConstMatrix().serialize(nullptr)));
  m.get(bytes.data(), true);
  Variant fromBytes;
  // The flag true makes set read the binary form that get wrote with the same flag, so both calls
  // have to agree on it.
  fromBytes.set(Variant::TypeMatrix, bytes.data(), true);
  EXPECT_TRUE(fromBytes == m);
  // get copies text with its closing NUL and knows no limit, so the caller must provide the room.
  // "abc" takes four of these eight bytes.
  char text[8];
  Variant("abc").get(text);
  EXPECT_STREQ("abc", text);
  int i = 0;
  Variant(12).get(&i);
  EXPECT_EQ(12, i);
  LabelList labels;
  Variant(labelList({"x", "y"})).get(&labels);
  EXPECT_EQ("u<x|y>", render(labels));
  Variant(12).get(nullptr);  // nothing
}

TEST(VariantText, AsciiHelpersAndNumberReading) {
  EXPECT_TRUE(zorvek::isLower('a'));
  EXPECT_FALSE(zorvek::isLower('A'));
  EXPECT_TRUE(zorvek::isUpper('Z'));
  EXPECT_EQ('Q', zorvek::toUpper('q'));
  EXPECT_EQ('q', zorvek::toLower('Q'));
  EXPECT_EQ(0xE4, zorvek::toUpper(0xE4));  // not ASCII: unchanged
  // Leading blanks are skipped and reading stops at the first character that is no digit. Text
  // without a leading number gives 0, which a caller cannot tell from a real 0, and an overflow
  // gives the nearest limit.
  EXPECT_EQ(42, zorvek::convertString<long>("  42abc"));
  EXPECT_EQ(0, zorvek::convertString<long>("abc"));
  EXPECT_EQ(LONG_MIN, zorvek::convertString<long>("-99999999999999999999"));
}
