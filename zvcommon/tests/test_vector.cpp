// Dense vector: storage, resizing, fixed forms, comparisons, norms, the in-place family,
// rotations, solves and the serial forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_matrix_support.h"

using testsupport::kInf;
using testsupport::kNaN;
using testsupport::make;
using testsupport::thrownText;
using testsupport::values;
using testsupport::vec;
using zorvek::Matrix;
using zorvek::Vector;

namespace {
// Both texts are compared exactly and contain the full signature, so changing a parameter type of
// these members changes the expected text. Refusals from push_back, pop_back and erase carry the
// changeSize text, while insertItems reports under its own name.
const char* kChangeSizeText = "void zorvek::Vector::changeSize(ZvSize) Resizing of this object is not allowed";
const char* kInsertText =
    "void zorvek::Vector::insertItems(ZvSize, ZvSize, ZvReal) Resizing of this object is not allowed";
}  // namespace

TEST(VectorStorage, ConstructorsAndViews) {
  Vector e;
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.flags, 0u);
  Vector src = vec({0, 1, 2, 3, 4});
  // The view starts at element 3 of src and holds two elements, so writing view[0] changes src[3].
  Vector view(2, src, 3);
  EXPECT_EQ(view.flags, ZV_DATA_BORROWED);
  view[0] = 30;
  EXPECT_EQ(src[3], 30.0);
  Matrix m = make(2, 3, {1, 2, 3, 4, 5, 6});
  // The view starts at flat element 3, the start of the second row. row[2] is therefore flat
  // element 3 + 2 = 5, which is m(1, 2).
  Vector row(m, 3);
  EXPECT_EQ(row.size, 3u);
  row[2] = -6;
  EXPECT_EQ(m(1, 2), -6.0);
  Vector q(ZvQuaternion{1, 2, 3, 4});
  EXPECT_EQ(values(q), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(q.flags, ZV_DATA_OWNED);
  Vector copy(view);  // a copy of a view owns its storage
  EXPECT_EQ(copy.flags, ZV_DATA_OWNED);
  EXPECT_NE(copy.data, view.data);
  // The end value belongs to the range: 0 to 2 in steps of 0.5 gives five elements. An end below
  // the start gives an empty vector with null data, not an error.
  EXPECT_EQ(values(Vector::constructRange(0, 0.5, 2)), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
  EXPECT_EQ(Vector::constructRange(0, 1, -1).size, 0u);
  EXPECT_EQ(Vector::constructRange(0, 1, -1).data, nullptr);
}

TEST(VectorStorage, AssignmentAndMoves) {
  Vector a = vec({1, 2});
  Vector view(2, a, 0);
  view = vec({7, 8});  // same size: copies into the viewed storage
  EXPECT_EQ(values(a), (std::vector<double>{7, 8}));
  // A view cannot take a different size, so assigning three elements to two is refused.
  EXPECT_EQ(thrownText([&] { view = vec({1, 2, 3}); }), kChangeSizeText);
  Vector b;
  b = vec({1, 2, 3});
  EXPECT_EQ(b.size, 3u);
  // The address is saved before the move, to show that c takes over the same storage without
  // copying the elements.
  const double* p = b.data;
  Vector c(std::move(b));
  EXPECT_EQ(c.data, p);
  zorvek::Vector3 fixed(1, 2, 3);
  Vector d(std::move(fixed));  // a fixed form is copied, never taken over
  EXPECT_NE(d.data, fixed.data);
  EXPECT_EQ(d.flags, ZV_DATA_OWNED);
  const double arr[2] = {5, 6};
  // A raw pointer has no length, so the vector reads as many elements as it already has. The array
  // must be at least that long.
  a = arr;
  EXPECT_EQ(values(a), (std::vector<double>{5, 6}));
  // Assigning a null pointer leaves both the size and the elements as they were.
  a = static_cast<const double*>(nullptr);
  EXPECT_EQ(values(a), (std::vector<double>{5, 6}));
  Vector four(4);
  four = ZvQuaternion{9, 8, 7, 6};
  EXPECT_EQ(values(four), (std::vector<double>{9, 8, 7, 6}));
}

TEST(VectorStorage, Relocate) {
  Vector v = vec({1, 2, 3});
  double other[3] = {4, 5, 6};
  // Only the pointer and the ownership change, while the size stays 3. The new storage must
  // therefore hold at least that many elements and outlive its use by v.
  v.relocate(other, ZV_DATA_BORROWED);  // owned storage is released (ASan checks)
  EXPECT_EQ(v.size, 3u);
  EXPECT_EQ(v.data, other);
  EXPECT_EQ(thrownText([&] { v.push_back(1); }), kChangeSizeText);
  // If the owned flag were taken over here, v would later release an array that lives on the
  // stack.
  v.relocate(other, ZV_DATA_OWNED);  // same pointer: nothing happens
  EXPECT_EQ(v.flags, ZV_DATA_BORROWED);
}

// Every resizing member over the storage states, with the refusal texts.
TEST(VectorStorage, ResizingOverTheStorageStates) {
  // Each case runs on an owned vector, on a view and on a fixed form. An empty text means that the
  // operation succeeds on all three, as it does when the size would not change.
  struct Case {
    const char* name;
    std::function<void(Vector&)> op;
    std::vector<double> owned;  // result on the owned (0, 1, 2, 3)
    const char* text;           // thrown by views and fixed forms
  };
  // Erasing past the end is cut off at the end: erase(2, 5) on four elements removes the last two.
  // Inserting at index 4, one past the last element, is allowed and appends.
  const std::vector<Case> cases = {
      {"same size", [](Vector& v) { v.changeSize(4); }, {0, 1, 2, 3}, ""},
      {"grow", [](Vector& v) { v.changeSize(6); }, {0, 1, 2, 3, 0, 0}, kChangeSizeText},
      {"shrink", [](Vector& v) { v.changeSize(1); }, {0}, kChangeSizeText},
      {"to zero", [](Vector& v) { v.changeSize(0); }, {}, kChangeSizeText},
      {"push_back", [](Vector& v) { v.push_back(9); }, {0, 1, 2, 3, 9}, kChangeSizeText},
      {"pop_back", [](Vector& v) { v.pop_back(); }, {0, 1, 2}, kChangeSizeText},
      {"insertItems", [](Vector& v) { v.insertItems(1, 2, 9); }, {0, 9, 9, 1, 2, 3}, kInsertText},
      {"insertItems at end", [](Vector& v) { v.insertItems(4, 1, 9); }, {0, 1, 2, 3, 9}, kInsertText},
      {"insert nothing", [](Vector& v) { v.insertItems(1, 0, 9); }, {0, 1, 2, 3}, ""},
      {"erase middle", [](Vector& v) { v.erase(1, 1); }, {0, 2, 3}, kChangeSizeText},
      {"erase past end", [](Vector& v) { v.erase(2, 5); }, {0, 1}, kChangeSizeText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector owned = vec({0, 1, 2, 3});
    c.op(owned);
    EXPECT_EQ(values(owned), c.owned);
    // Shrinking to zero also gives up the storage, so the empty result is checked for null data
    // instead of the owned flag.
    if (owned.size) {
      EXPECT_EQ(owned.flags, ZV_DATA_OWNED);
    } else {
      EXPECT_EQ(owned.data, nullptr);
    }
    double parent[4] = {0, 1, 2, 3};
    Vector view(4, parent, ZV_DATA_BORROWED);
    zorvek::VectorF<4> fixed;
    fixed = parent;
    // The cast gives both pointers the same type, which the braced list needs. Only the text and
    // the size are checked here, because erase may already have moved elements when it is refused.
    for (Vector* v : {&view, static_cast<Vector*>(&fixed)}) {
      EXPECT_EQ(thrownText([&] { c.op(*v); }), c.text);
      EXPECT_EQ(v->size, 4u);
    }
  }
  // erase moves the elements before the refusal; the view keeps its size.
  double parent[4] = {0, 1, 2, 3};
  Vector view(4, parent, ZV_DATA_BORROWED);
  // Erasing index 1 moves 2 and 3 down one place. The size cannot drop to 3, so the old last
  // element stays and the view reads 0, 2, 3, 3.
  EXPECT_EQ(thrownText([&] { view.erase(1, 1); }), kChangeSizeText);
  EXPECT_EQ(values(view), (std::vector<double>{0, 2, 3, 3}));
  // An empty vector may change size but not insert items.
  Vector empty;
  EXPECT_EQ(thrownText([&] { empty.insertItems(0, 1, 1.0); }), kInsertText);
  empty.push_back(4);
  EXPECT_EQ(values(empty), (std::vector<double>{4}));
}

TEST(VectorFixed, ConversionTexts) {
  // The size has to match exactly, and both directions have their own wording. The text also names
  // the template argument, so each instantiation needs its own expected string.
  EXPECT_EQ(thrownText([] { zorvek::VectorF<3> v(vec({1, 2})); }),
            "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 3ul] Source vector too small");
  EXPECT_EQ(thrownText([] { zorvek::VectorF<3> v(vec({1, 2, 3, 4})); }),
            "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 3ul] Source vector too large");
  EXPECT_EQ(thrownText([] { zorvek::VectorF<12> v(vec({1})); }),
            "zorvek::VectorF<E>::VectorF(const ZvVector&) [with long unsigned int E = 12ul] Source vector too small");
  zorvek::VectorF<2> ok(vec({1, 2}));
  EXPECT_EQ(ok.flags, ZV_DATA_FIXED);
  EXPECT_EQ(values(ok), (std::vector<double>{1, 2}));
  zorvek::Vector3 v3;
  EXPECT_EQ(thrownText([&] { v3.push_back(1); }), kChangeSizeText);
}

// A fixed form carries its elements with it, so a copy or move must set the data pointer to its
// own storage. Copying the pointer as well would leave list and big referring to a and b, which
// are gone after the inner block.
TEST(VectorFixed, CopiesLiveOnTheirOwnStorage) {
  std::vector<zorvek::Vector3> list;
  std::vector<zorvek::VectorF<12>> big;
  {
    zorvek::Vector3 a(1, 2, 3);
    list.push_back(a);
    list.push_back(std::move(a));
    zorvek::VectorF<12> b;
    for (int k = 0; k < 12; ++k) b[k] = k;
    big.push_back(b);
  }
  // Growing to 20 normally reallocates the vector, which moves the existing elements to new
  // addresses. Their data pointers have to follow.
  list.resize(20);
  big.resize(20);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(list[k].data, &list[k][0]);
    EXPECT_EQ(values(list[k]), (std::vector<double>{1, 2, 3}));
  }
  EXPECT_EQ(big[0][11], 11.0);
  EXPECT_EQ(big[0].data, &big[0][0]);
  EXPECT_EQ(values(zorvek::VectorF<4>::zeroVec()), (std::vector<double>(4, 0.0)));
  EXPECT_EQ(values(zorvek::Vector3::unitX()), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(values(zorvek::Vector3::unitY()), (std::vector<double>{0, 1, 0}));
  const int fixedPoint[3] = {1024, -512, 3};
  // The second argument is a number of fractional bits, so each integer is divided by 2^10 = 1024:
  // 1024 becomes 1 and -512 becomes -0.5. These quotients are exact in binary, which allows the
  // exact comparison.
  EXPECT_EQ(values(zorvek::toVector3(fixedPoint, 10)), (std::vector<double>{1, -0.5, 3.0 / 1024}));
}

TEST(VectorAccess, SubVectorsAndSwaps) {
  Vector v = vec({0, 1, 2, 3, 4, 5});
  // Two elements are taken from index 1 of the source, 11 and 12, and stored from index 1 of v.
  // The 10 is never used.
  v.setSubVector(vec({10, 11, 12}), 1, 2, 1);
  EXPECT_EQ(values(v), (std::vector<double>{0, 11, 12, 3, 4, 5}));
  const double strided[6] = {7, -1, 8, -1, 9, -1};
  // A stride of 2 reads strided[0], [2] and [4], skipping each -1, and fills v[3] to v[5].
  v.setSubVector(strided, 3, 3, 2);
  EXPECT_EQ(values(v), (std::vector<double>{0, 11, 12, 7, 8, 9}));
  v.setSub_zero(1, 2);
  EXPECT_EQ(values(v), (std::vector<double>{0, 0, 0, 7, 8, 9}));
  Vector w = vec({0, 1, 2, 3});
  // The ranges 0..2 and 1..3 overlap, so the order shows in the result. The swaps give 1 0 2 3,
  // then 1 2 0 3, then 1 2 3 0, which moves the first element to the end. Starting from the high
  // end would give another result.
  w.swapItems(0, 1, 3);  // overlapping: element by element from the low end
  EXPECT_EQ(values(w), (std::vector<double>{1, 2, 3, 0}));
  double out[4];
  w.toArray(out);
  EXPECT_EQ(out[3], 0.0);
}

TEST(VectorCompare, EqualitySemantics) {
  // One step above 1.0 is about 2.2e-16, far below the 1e-9 tolerance. By contrast, 1e-12 added to
  // 2 is over two thousand steps, so that case passes the absolute test and fails the ULP test.
  const double next1 = std::nextafter(1.0, 2.0);
  struct Case {
    const char* name;
    Vector a, b;
    bool fuzzy, absolute, ulps;  // operator==, isEqual(1e-9), isEqual(2 ulps)
  };
  Case cases[] = {
      {"equal", vec({1, 2}), vec({1, 2}), true, true, true},
      {"1e-12 apart", vec({1, 2}), vec({1, 2 + 1e-12}), false, true, false},
      {"one ulp", vec({1}), vec({next1}), false, true, true},
      {"three ulps", vec({1}), vec({std::nextafter(std::nextafter(next1, 2.0), 2.0)}), false, true, false},
      {"sizes differ", vec({1, 2}), vec({1, 2, 3}), false, false, false},
      {"both empty", Vector(), Vector(), true, true, true},
      // Identical NaN patterns are 0 ULPs apart.
      {"NaN", vec({kNaN}), vec({kNaN}), false, false, true},
      {"equal infinities", vec({kInf}), vec({kInf}), false, false, true},
      {"signed zeros", vec({0.0}), vec({-0.0}), true, true, true},
  };
  // Equal infinities pass only the ULP form, which fits a test on the difference in the other two:
  // inf - inf is NaN, and a comparison with NaN is false. The two zeros pass the ULP form although
  // their sign bits differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.fuzzy);
    EXPECT_EQ(c.a != c.b, !c.fuzzy);
    EXPECT_EQ(c.a.isEqual(c.b), c.fuzzy);
    EXPECT_EQ(c.a.isEqual(c.b, 1e-9), c.absolute);
    // The type of the literal picks the overload. The integer 2 is a number of ULPs, while 2.0
    // would be an absolute tolerance and accept far more.
    EXPECT_EQ(c.a.isEqual(c.b, 2), c.ulps);
  }
}

TEST(VectorCompare, ValidityAndLengthTests) {
  EXPECT_FALSE(vec({1, kInf}).isValid(0));
  EXPECT_FALSE(vec({1, kNaN}).isValid(0));
  // The limit applies to the magnitude and is inclusive: -3 fails against 2, while -2 passes.
  EXPECT_FALSE(vec({1, -3}).isValid(2));
  EXPECT_TRUE(vec({1, -2}).isValid(2));
  EXPECT_TRUE(Vector().isValid(5));
  EXPECT_FALSE(vec({0, -0.0}).isNotZero());
  // NaN counts as not zero, whereas both signs of zero count as zero. An empty vector has no
  // non-zero element, so it gives false.
  EXPECT_TRUE(vec({0, kNaN}).isNotZero());
  EXPECT_FALSE(Vector().isNotZero());
  // The length of (3, 4) is exactly 5, so this pair tests the boundary where the two members
  // differ.
  EXPECT_TRUE(vec({3, 4}).cartesianLengthLargerOrEqual(5));
  EXPECT_FALSE(vec({3, 4}).cartesianLengthLargerThan(5));
  EXPECT_TRUE(vec({3, 4}).cartesianLengthLargerThan(4.99));
}

TEST(VectorNorms, LengthsAndNormalisation) {
  Vector tiny = vec({0, 0, 1e-17});
  // A length of 1e-17 is treated as zero: the elements are cleared and 0 is returned, which avoids
  // a division by a tiny value. setNormalizeVecL2 below still normalises a vector of length
  // 1.4e-200.
  EXPECT_EQ(tiny.setNormalizeSelf(), 0.0);
  EXPECT_EQ(values(tiny), (std::vector<double>{0, 0, 0}));
  Vector v = vec({3, 4});
  EXPECT_EQ(v.setNormalizeSelf(), 5.0);
  // The elements are multiplied by the reciprocal, not divided by the length. 3 * (1.0 / 5) rounds
  // to slightly more than 3.0 / 5, so the expected value has to be written the same way.
  EXPECT_EQ(values(v), (std::vector<double>{3 * (1.0 / 5), 4 * (1.0 / 5)}));
  // The square of 1e-200 underflows to zero, so a plain sum of squares would return 0. The 1e300
  // case below would overflow to infinity in the same way.
  EXPECT_NEAR(vec({1e-200, 1e-200}).l2Norm(), 1.4142135623730951e-200, 1e-214);
  EXPECT_EQ(vec({1e-308}).l2Norm(), 0.0);
  // An empty vector has no defined norm here: the result is NaN, not 0, and callers must test for
  // it.
  EXPECT_TRUE(std::isnan(Vector().l2Norm()));
  EXPECT_NEAR(vec({1e300, 1e300}).l2Norm(), 1.4142135623730951e300, 1e286);
  Vector n(2);
  EXPECT_NEAR(n.setNormalizeVecL2(vec({1e-200, -1e-200})), 1.4142135623730951e-200, 1e-214);
  EXPECT_NEAR(n[0], 0.7071067811865476, 1e-15);
  EXPECT_NEAR(n[1], -0.7071067811865476, 1e-15);
  EXPECT_EQ(n.setNormalizeVecL2(vec({1e-308, 0})), 0.0);
  EXPECT_EQ(values(n), (std::vector<double>{0, 0}));
  Vector none;
  EXPECT_TRUE(std::isnan(none.setNormalizeVecL2(Vector())));
  Vector u(2);
  EXPECT_EQ(u.setNormalizeVec(vec({0, 2})), 2.0);
  EXPECT_EQ(values(u), (std::vector<double>{0, 1}));
  // The second vector has length 3, so the angle has to be independent of the lengths.
  EXPECT_NEAR(vec({1, 0}).angleWith(vec({0, 3})), M_PI / 2, 1e-15);
  // The square of 1e-9 vanishes next to 1, so the cosine comes out as 1 and the small true angle
  // is reported as 0.
  EXPECT_EQ(vec({1, 0}).angleWith(vec({1, 1e-9})), 0.0);  // clamped, no NaN
  // Both operands start at index 1 and contribute two elements: 2 * 1 + 3 * 2 = 8.
  EXPECT_EQ(vec({1, 2, 3}).dotProductOfSubVector(vec({9, 1, 2}), 1, 2), 8.0);
  // The sum runs over the products of three elements: 1 * 3 * 5 + 2 * 4 * 6 = 63.
  EXPECT_EQ(Vector::triDot(vec({1, 2}), vec({3, 4}), vec({5, 6})), 63.0);
}

// The element-wise members against a reference, into a separate target and with the
// target as an operand.
TEST(VectorInPlace, ElementWiseMembersMatchTheReference) {
  const double s = 1.5, t = -0.25;
  using Op = std::function<void(Vector&, const Vector&, const Vector&, const Vector&)>;
  using Ref = std::function<double(double, double, double)>;
  struct Case {
    const char* name;
    Op op;
    Ref ref;
  };
  // Each entry pairs a member with a scalar formula for one element. The formulas fix details such
  // as operand order and which vector gets the weight: setInterpolated applies 0.3 to the first
  // and 0.7 to the second.
  const std::vector<Case> cases = {
      {"setVecAddVec", [](Vector& r, auto& a, auto& b, auto&) { r.setVecAddVec(a, b); },
       [](double a, double b, double) { return a + b; }},
      {"setVecAddVecMulSca", [&](Vector& r, auto& a, auto& b, auto&) { r.setVecAddVecMulSca(a, b, s); },
       [&](double a, double b, double) { return (a + b) * s; }},
      {"setVecAddVecAddVec", [](Vector& r, auto& a, auto& b, auto& c) { r.setVecAddVecAddVec(a, b, c); },
       [](double a, double b, double c) { return a + b + c; }},
      {"setVecSubVec", [](Vector& r, auto& a, auto& b, auto&) { r.setVecSubVec(a, b); },
       [](double a, double b, double) { return a - b; }},
      {"setVecAddVecSubVec", [](Vector& r, auto& a, auto& b, auto& c) { r.setVecAddVecSubVec(a, b, c); },
       [](double a, double b, double c) { return a + b - c; }},
      {"setScaMulVec", [&](Vector& r, auto& a, auto&, auto&) { r.setScaMulVec(s, a); },
       [&](double a, double, double) { return s * a; }},
      {"setScaDivVec", [&](Vector& r, auto& a, auto&, auto&) { r.setScaDivVec(s, a); },
       [&](double a, double, double) { return s / a; }},
      {"setVecAddScaMulVec", [&](Vector& r, auto& a, auto& b, auto&) { r.setVecAddScaMulVec(a, s, b); },
       [&](double a, double b, double) { return a + s * b; }},
      {"setVecAddScaMulVecAddScaMulVec",
       [&](Vector& r, auto& a, auto& b, auto& c) { r.setVecAddScaMulVecAddScaMulVec(a, s, b, t, c); },
       [&](double a, double b, double c) { return a + s * b + t * c; }},
      {"setScaMulVecAddScaMulVec",
       [&](Vector& r, auto& a, auto& b, auto&) { r.setScaMulVecAddScaMulVec(s, a, t, b); },
       [&](double a, double b, double) { return s * a + t * b; }},
      {"setVecEMulVec", [](Vector& r, auto& a, auto& b, auto&) { r.setVecEMulVec(a, b); },
       [](double a, double b, double) { return a * b; }},
      {"setVecEDivVec", [](Vector& r, auto& a, auto& b, auto&) { r.setVecEDivVec(a, b); },
       [](double a, double b, double) { return a / b; }},
      {"setNegVec", [](Vector& r, auto& a, auto&, auto&) { r.setNegVec(a); },
       [](double a, double, double) { return -a; }},
      {"setAbs", [](Vector& r, auto& a, auto&, auto&) { r.setAbs(a); },
       [](double a, double, double) { return std::fabs(a); }},
      {"setSqrt", [](Vector& r, auto& a, auto&, auto&) { r.setSqrt(a); },
       [](double a, double, double) { return std::sqrt(a); }},
      {"setMax", [](Vector& r, auto& a, auto& b, auto&) { r.setMax(a, b); },
       [](double a, double b, double) { return a > b ? a : b; }},
      {"setMin", [](Vector& r, auto& a, auto& b, auto&) { r.setMin(a, b); },
       [](double a, double b, double) { return a < b ? a : b; }},
      {"setClamped (vectors)", [](Vector& r, auto& a, auto& b, auto& c) { r.setClamped(a, b, c); },
       [](double v, double lo, double hi) {
         // The upper bound is applied first, so the lower bound wins when the two are crossed. At
         // index 1 below, -2 with lo = 4 and hi = 0.001 gives 4, while the opposite order would
         // give 0.001.
         double x = v < hi ? v : hi;
         return x > lo ? x : lo;
       }},
      {"setClamped (scalars)", [](Vector& r, auto& a, auto&, auto&) { r.setClamped(a, -0.5, 0.5); },
       [](double v, double, double) {
         double x = v < 0.5 ? v : 0.5;
         return x > -0.5 ? x : -0.5;
       }},
      {"setInterpolated", [&](Vector& r, auto& a, auto& b, auto&) { r.setInterpolated(0.3, a, b); },
       [](double a, double b, double) { return 0.3 * a + (1 - 0.3) * b; }},
  };
  // Index 3 of a and index 5 of b hold NaN, and index 4 pairs 0.0 with -0.0. The last pair yields
  // NaN in the element-wise division, and setMax must return b there, since 0.0 > -0.0 is false.
  const Vector a = vec({1.25, -2, 0.5, kNaN, 0.0, 3});
  const Vector b = vec({0.75, 4, -0.5, 1, -0.0, kNaN});
  const Vector c = vec({2, 1e-3, 8, -1, 0.25, 3});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Vector r(a.size);
    k.op(r, a, b, c);
    Vector alias(a);
    // The target is also the first operand, so a member must read an element before overwriting
    // it. The outcome has to equal that of the separate target.
    k.op(alias, alias, b, c);
    for (ZvSize i = 0; i < a.size; ++i) {
      const double want = k.ref(a[i], b[i], c[i]);
      // NaN results count as equal whatever their bit pattern, since the sign and payload of a
      // computed NaN are not fixed.
      EXPECT_TRUE(testsupport::sameBits(r[i], want) || (std::isnan(r[i]) && std::isnan(want)))
          << i << ": " << r[i] << " vs " << want;
      EXPECT_TRUE(testsupport::sameBits(alias[i], r[i]) || (std::isnan(r[i]) && std::isnan(alias[i])));
    }
  }
  // The NaN cases: clamping sends NaN to the upper bound, max and min pass b.
  Vector r(1);
  r.setClamped(vec({kNaN}), 0, 1);
  EXPECT_EQ(r[0], 1.0);
  // A comparison with NaN is false, so the second operand is chosen. With the operands swapped,
  // the same rule would return NaN.
  r.setMax(vec({kNaN}), vec({1}));
  EXPECT_EQ(r[0], 1.0);
  r.setMin(vec({kNaN}), vec({1}));
  EXPECT_EQ(r[0], 1.0);
  // Negation has to flip the sign bit. Computing 0 - x would give +0.0 here and fail.
  r.setNegVec(vec({0.0}));
  EXPECT_TRUE(std::signbit(r[0]));
}

// The members with a matrix, on a strided view, against plain loops.
TEST(VectorInPlace, MatrixMembersOnStridedViews) {
  // A fixed seed makes the matrices the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  testsupport::StridedMatrix sm(4, 3, rng), sq(3, 3, rng), sb(4, 3, rng);
  const Matrix& m = sm.m;
  const Vector v3 = vec({0.5, -1, 2}), v4 = vec({1, 2, -3, 0.25}), w4 = vec({-1, 1, 0.5, 2});
  // The results are compared exactly, so the members have to add their terms in index order as
  // this loop does. Another order may round differently.
  auto dot = [](const double* r, const double* x, ZvSize n) {
    double s = 0;
    for (ZvSize k = 0; k < n; ++k) s += r[k] * x[k];
    return s;
  };
  Vector r4(4), r3(3);
  r4.setMatMulVec(m, v3);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], dot(m.rowPtr(i), v3.data, 3));
  r4.setMatMulVecMulSca(m, v3, 2.5);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], dot(m.rowPtr(i), v3.data, 3) * 2.5);
  r4.setScaMulMatMulVecAddVec(2.5, m, v3, w4);
  // The scalar applies to the product only, and w4 is added unscaled. In the next member the
  // addition comes first, so the scalar covers w4 too.
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], dot(m.rowPtr(i), v3.data, 3) * 2.5 + w4[i]);
  r4.setMatMulVecAddVecMulSca(m, v3, w4, 2.5);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], (dot(m.rowPtr(i), v3.data, 3) + w4[i]) * 2.5);
  r4 = w4;
  r4.setSelfAddScaMulMatMulVec(-0.5, m, v3);
  for (ZvSize i = 0; i < 4; ++i) {
    // The sum starts from the old element instead of adding a finished dot product to it. The two
    // can differ in the last bit.
    double x = w4[i];
    for (ZvSize j = 0; j < 3; ++j) x += m(i, j) * v3[j] * -0.5;
    EXPECT_EQ(r4[i], x);
  }
  r3.setTransMatMulVec(m, v4);
  Vector r3b(3);
  // The product of a row vector with m has the same elements as the transposed matrix times that
  // vector, so both targets share one reference.
  r3b.setVecMulMat(v4, m);
  for (ZvSize j = 0; j < 3; ++j) {
    double x = 0;
    for (ZvSize i = 0; i < 4; ++i) x += m(i, j) * v4[i];
    EXPECT_EQ(r3[j], x);
    EXPECT_EQ(r3b[j], x);
  }
  r4.setTriLMulVec(m, v3);
  // Row i uses its first i + 1 columns, limited to the three that exist. Row 0 uses one column,
  // row 1 two, and rows 2 and 3 all three.
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], dot(m.rowPtr(i), v3.data, std::min<ZvSize>(i + 1, 3)));
  // Only the diagonal of the product is needed: element i is row i of the first matrix times
  // column i of the second. With the transposed second operand further down, this becomes row i
  // times row i.
  r3.setDiagMatMulMat(sq.m, sq.m);
  for (ZvSize i = 0; i < 3; ++i) {
    double x = 0;
    for (ZvSize k = 0; k < 3; ++k) x += sq.m(i, k) * sq.m(k, i);
    EXPECT_EQ(r3[i], x);
  }
  r4.setDiagMatMulTransMat(m, sb.m);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], dot(m.rowPtr(i), sb.m.rowPtr(i), 3));
  r4.setNormOfRows(m);
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], std::sqrt(dot(m.rowPtr(i), m.rowPtr(i), 3)));
  r3.setDiag(m);
  r3b.setMatRow(m, 2);
  r4.setMatCol(m, 1);
  for (ZvSize i = 0; i < 3; ++i) EXPECT_EQ(r3[i], m(i, i));
  for (ZvSize i = 0; i < 3; ++i) EXPECT_EQ(r3b[i], m(2, i));
  for (ZvSize i = 0; i < 4; ++i) EXPECT_EQ(r4[i], m(i, 1));
  Vector flat(12), flatCol(12);
  flat.setFlatRow(m);
  flatCol.setFlatCol(m);
  // The flat accessors count only real elements and not the gaps between rows, so twelve indexes
  // cover the 4 x 3 view in either order.
  for (ZvSize k = 0; k < 12; ++k) {
    EXPECT_EQ(flat[k], m.flatRow(k));
    EXPECT_EQ(flatCol[k], m.flatCol(k));
  }
  Vector colSums(3), rowSums(2);
  // Mode 1 gives one sum for each column, here over all four rows. Mode 2 gives one for each row,
  // and with a start of 1 the entry rowSums[1] belongs to row 2.
  colSums.setSumSquaresMat(m, 1, 0, 0);
  rowSums.setSumSquaresMat(m, 2, 1, 2);
  EXPECT_EQ(colSums[2], m(0, 2) * m(0, 2) + m(1, 2) * m(1, 2) + m(2, 2) * m(2, 2) + m(3, 2) * m(3, 2));
  EXPECT_EQ(rowSums[1], dot(m.rowPtr(2), m.rowPtr(2), 3));
  // The gaps between the rows do not belong to the matrix, so they must still hold their old
  // contents after all these calls.
  EXPECT_TRUE(sm.gapsIntact());
}

TEST(VectorInPlace, PermutationsIgnoreIndexesOutsideTheVector) {
  Vector r = vec({-1, -1, -1});
  // Indexes are cut off to whole numbers: 2.9 selects element 2, 0.0 element 0 and 1.2 element 1,
  // which gives 30, 10, 20.
  r.setPermutation(vec({10, 20, 30}), vec({2.9, 0.0, 1.2}));
  EXPECT_EQ(values(r), (std::vector<double>{30, 10, 20}));
  Vector inv(3);
  // Here each position is stored at the place its index names: 0 goes to slot 2, 1 to slot 0 and 2
  // to slot 1. The result is 1, 2, 0.
  inv.setInversePermutation(vec({2.9, 0.0, 1.2}));
  EXPECT_EQ(values(inv), (std::vector<double>{1, 2, 0}));
  // Non-finite, negative and huge indexes are skipped instead of being converted.
  Vector s = vec({-1, -1, -1, -1});
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so the range
  // test has to come before the conversion. Skipped slots keep their old value.
  s.setPermutation(vec({10, 20, 30}), vec({kNaN, -kInf, 1e300, -5}));
  EXPECT_EQ(values(s), (std::vector<double>{-1, -1, -1, -1}));
  Vector t = vec({-1, -1});
  t.setInversePermutation(vec({kNaN, 1e19}));
  EXPECT_EQ(values(t), (std::vector<double>{-1, -1}));
}

TEST(VectorGeometry, CrossProductsAndRotations) {
  Vector r(3);
  r.setVecCrossVec(vec({1, 0, 0}), vec({0, 1, 0}));
  EXPECT_EQ(values(r), (std::vector<double>{0, 0, 1}));
  Vector a = vec({1, 2, 3});
  // The vector is both operand and target, so the old components are needed until all three
  // results exist. Swapping the operands, as setVecCrossSelf does, flips every sign.
  a.setSelfCrossVec(vec({4, 5, 6}));
  EXPECT_EQ(values(a), (std::vector<double>{-3, 6, -3}));
  Vector b = vec({1, 2, 3});
  b.setVecCrossSelf(vec({4, 5, 6}));
  EXPECT_EQ(values(b), (std::vector<double>{3, -6, 3}));
  const double h = std::sqrt(0.5);
  // A unit quaternion holds the cosine and sine of half the angle, and both are sqrt(0.5) for 45
  // degrees.
  const ZvQuaternion q{h, 0, 0, h};  // 90 degrees about z
  Vector v = vec({1, 0, 0});
  v.setRotateVecByQuat(v, q);  // the target may be v
  EXPECT_NEAR(v[0], 0, 1e-15);
  EXPECT_NEAR(v[1], 1, 1e-15);
  EXPECT_NEAR(v[2], 0, 1e-15);
  v.setRotateVecByInvQuat(v, q);
  EXPECT_NEAR(v[0], 1, 1e-15);
  EXPECT_NEAR(v[1], 0, 1e-15);
  // The rotation comes first and the offset after it: (1, 0, 0) turns into (0, 1, 0), and adding
  // (10, 20, 30) gives (10, 21, 30).
  v.setRotateVecByQuatAddVec(v, q, vec({10, 20, 30}));
  EXPECT_NEAR(v[0], 10, 1e-14);
  EXPECT_NEAR(v[1], 21, 1e-14);
  EXPECT_NEAR(v[2], 30, 1e-14);
  // Agrees with the rotation matrix of the quaternion for a non-trivial case.
  const ZvQuaternion raw{0.3, -0.5, 0.7, 0.1};
  ZvQuaternion p;
  // The squares of raw add up to 0.84, so it has to be normalised before it stands for a pure
  // rotation.
  ZvQuaternion_normalized(&raw, &p);
  Matrix rm(3, 3);
  rm.setQuat(p);
  Vector x = vec({0.2, -1.1, 0.6}), rot(3), ref(3);
  rot.setRotateVecByQuat(x, p);
  ref.setMatMulVec(rm, x);
  EXPECT_TRUE(rot.isEqual(ref, 1e-15));
}

TEST(VectorSolve, TriangularAndDiagonal) {
  const Matrix u = make(3, 3, {2, 1, -1, 0, 4, 2, 0, 0, 5});
  Vector x(3);
  // Solved from the last row up: 10 / 5 = 2, then (10 - 2 * 2) / 4 = 1.5, then (3 - 1.5 + 2) / 2 =
  // 1.75.
  x.setLeftDivideTriU(u, vec({3, 10, 10}));
  EXPECT_EQ(values(x), (std::vector<double>{1.75, 1.5, 2}));
  // A 2 x 3 matrix uses its right-hand 2 x 2 block.
  const Matrix wide = make(2, 3, {99, 2, 1, 99, 0, 4});
  Vector y(2);
  // The column of 99 must not enter the result. From the block that is used, 8 / 4 = 2 and then (5
  // - 1 * 2) / 2 = 1.5.
  y.setLeftDivideTriU(wide, vec({5, 8}));
  EXPECT_EQ(values(y), (std::vector<double>{1.5, 2}));
  const Matrix l = make(3, 3, {2, 99, 99, 1, 4, 99, -1, 2, 5});
  // Solved from the first row down: 2 / 2 = 1, (9 - 1) / 4 = 2 and (14 + 1 - 2 * 2) / 5 = 2.2. The
  // 99 entries above the diagonal are not used.
  x.setLeftDivideTriL(l, vec({2, 9, 14}));
  EXPECT_EQ(values(x), (std::vector<double>{1, 2, 2.2}));
  Vector empty;
  // An empty target leaves nothing to solve, so the call must return quietly even though the other
  // sizes do not match it.
  empty.setLeftDivideTriL(l, vec({1}));
  // Only the diagonal 2, 4, 5 is used, and the rest of l is ignored.
  x.setLeftDivideDiag(l, vec({4, 8, 10}));
  EXPECT_EQ(values(x), (std::vector<double>{2, 2, 2}));
  // The right-hand side may be the target.
  Vector b = vec({3, 10, 10});
  b.setLeftDivideTriU(u, b);
  EXPECT_EQ(values(b), (std::vector<double>{1.75, 1.5, 2}));
}

TEST(VectorForms, TextRoundTrip) {
  Vector v = vec({1, 0.1});
  // A null target only asks for the length. The count includes the trailing space but not the
  // terminator.
  EXPECT_EQ(v.writeToString(nullptr), 9u);
  char buf[64];
  EXPECT_EQ(v.writeToString(buf), 9u);
  EXPECT_STREQ(buf, "2: 1 0.1 ");
  std::string s = "x=";
  // Writing to a std::string appends to it, and the return value counts only the added characters.
  EXPECT_EQ(v.writeToString(s), 9u);
  EXPECT_EQ(s, "x=2: 1 0.1 ");
  Vector r;
  // The result is the number of characters consumed. Reading stops after the last element, so the
  // trailing space is not counted.
  EXPECT_EQ(r.readFromString("2: 1 0.1 "), 8u);
  EXPECT_EQ(values(r), (std::vector<double>{1, 0.1}));
  EXPECT_EQ(Vector().writeToString(buf), 3u);
  EXPECT_STREQ(buf, "0: ");
  // Failures: no count, a bad element (size and the elements read so far kept).
  Vector keep = vec({5});
  EXPECT_EQ(keep.readFromString("x: 1"), 0u);
  EXPECT_EQ(values(keep), (std::vector<double>{5}));
  EXPECT_EQ(keep.readFromString("3: 1 2 x"), 0u);
  EXPECT_EQ(keep.size, 3u);
  EXPECT_EQ(keep[1], 2.0);
}

TEST(VectorForms, TextReaderChecksTheCountBeforeAllocating) {
  Vector v = vec({5});
  // The texts cover a negative count, counts far beyond the elements that follow, one that does
  // not fit in 32 bits, and one that is a single element short.
  for (const char* text : {"-1: 1", "50000000: 1 2 3", "2147483647:", "99999999999: 1", "3: 1 2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(v.readFromString(text), 0u);
  }
  // A partly read text may leave its own size behind, at most the 3 of the last one. Anything
  // larger would mean that an impossible count had been used for the resize.
  EXPECT_LE(v.size, 3u);
  EXPECT_EQ(v.readFromString(static_cast<const char*>(nullptr)), 0u);
}

TEST(VectorForms, TextRoundTripsEveryDouble) {
  // "%.16g" alone loses most values in [1, 2); the writer falls back to 17 digits.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(1.0, 2.0);
  Vector v(200);
  // Odd elements lie in [1, 2), and even ones are scaled by powers of two from 2^-100 to 2^98. The
  // index is cast to int first, because an unsigned subtraction would wrap for indexes below 100.
  for (ZvSize i = 0; i < v.size; ++i) v[i] = i % 2 ? u(rng) : std::ldexp(u(rng), static_cast<int>(i) - 100);
  v[0] = 0.1;
  v[1] = -0.0;
  std::string text;
  v.writeToString(text);
  Vector r;
  EXPECT_GT(r.readFromString(text), 0u);
  // This has to stop the test on failure, since the loop below indexes r with the size of v.
  ASSERT_EQ(r.size, v.size);
  for (ZvSize i = 0; i < v.size; ++i) EXPECT_TRUE(testsupport::sameBits(r[i], v[i])) << i;
}

TEST(VectorForms, Binary) {
  Vector v = vec({1.5});
  // The form is a 4-byte count followed by 8 bytes for each element, so one element takes 12
  // bytes.
  EXPECT_EQ(v.serialize(nullptr), 12u);
  char buf[12];
  EXPECT_EQ(v.serialize(buf), 12u);
  const unsigned char want[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(std::memcmp(buf, want, 12), 0);
  Vector r;
  EXPECT_EQ(r.deserialize(buf, sizeof buf), 12u);
  EXPECT_EQ(values(r), (std::vector<double>{1.5}));
  // A count larger than the bytes that follow is refused before allocating.
  char bad[12];
  std::memcpy(bad, buf, 12);
  bad[0] = 2;
  Vector keep = vec({7});
  // With 0 or 3 bytes not even the count is complete. With 12 the count can be read, but its two
  // elements would need 4 + 2 * 8 = 20 bytes.
  for (size_t available : {size_t(0), size_t(3), size_t(12)}) {
    try {
      keep.deserialize(bad, available);
      ADD_FAILURE() << "no throw for " << available;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index out of range");
    }
  }
  const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_THROW(keep.deserialize(reinterpret_cast<const char*>(huge), 4), std::out_of_range);
  // A refused binary form leaves the target untouched, unlike the text reader, which may already
  // have resized it.
  EXPECT_EQ(values(keep), (std::vector<double>{7}));
}

TEST(VectorForms, StreamAndDisplay) {
  std::ostringstream os;
  os << vec({1, 2});
  EXPECT_EQ(os.str(), "[2]( 1 2 )");
  char buf[128];
  // The return value is the number of characters written, including the newline. No buffer size is
  // passed, so the caller has to provide enough room.
  EXPECT_EQ(vec({1, 0.5}).display(buf), static_cast<int>(std::strlen("Vector 2: [ 1 0.5 ]\n")));
  EXPECT_STREQ(buf, "Vector 2: [ 1 0.5 ]\n");
}

TEST(VectorForms, MatFile) {
  const std::string path = ::testing::TempDir() + "/zv_vector.mat";
  vec({1, 2, 3}).saveAsMatlab(path.c_str(), "v");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The test must stop here if the file is missing, since the read below needs an open file.
  ASSERT_NE(f, nullptr);
  unsigned char b[256];
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  // The parts are the file header, the tag of the matrix element, the fixed part of that element
  // and three doubles of 8 bytes, 216 bytes in all.
  EXPECT_EQ(n, 128u + 8u + 56u + 24u);
  uint32_t count;
  std::memcpy(&count, b + 132, 4);
  // The stored size leaves out the header and the element's own tag: 216 - 128 - 8 = 80, which is
  // 24 + 56.
  EXPECT_EQ(count, 8u * 3 + 56);
  EXPECT_EQ(b[176], 'v');
  // The name is padded with zeros to eight bytes, so that the next part starts on an 8-byte
  // boundary.
  for (int k = 177; k < 184; ++k) EXPECT_EQ(b[k], 0);
  uint32_t dims[2];
  std::memcpy(dims, b + 160, 8);
  // The vector is saved as a matrix with one row and three columns.
  EXPECT_EQ(dims[0], 1u);
  EXPECT_EQ(dims[1], 3u);
  vec({1}).saveAsMatlab("/nonexistent-dir/x.mat", "v");  // ignored
  std::remove(path.c_str());
}
