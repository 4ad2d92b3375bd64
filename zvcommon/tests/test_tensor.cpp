/*
 * Tests the dense double tensor: its storage and ownership, element-wise operations, contractions,
 * comparison, and its binary and text forms. Small cases carry expected values worked out by hand,
 * while the larger contractions run over a table of reference results included from a separate
 * file. Elements are expected in row-major order, so the tests often compare the flat data with a
 * plain list. Several tests first fill a target with other values, so that a result which was
 * never written shows. Two states of rank 0 recur throughout: the empty tensor without elements
 * and the scalar with one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zorvek_tensor.h"

using zorvek::Tensor;

namespace {

// One row of the included table, which needs this type declared before it. The arrays have six
// slots, of which the rank or k says how many count. For dot, simple and trace, k is the number of
// contracted axis pairs; for sym it is the argument of setSymmetric, and the result is compared
// with a itself.
struct TensorReferenceCase {
  const char* kind;  // dot, simple, trace, sym
  int rankA;
  ZvSize dimsA[6];
  const double* a;
  int rankB;
  ZvSize dimsB[6];
  const double* b;
  int k;
  ZvSize axesA[6];
  ZvSize axesB[6];
  int rankR;
  ZvSize dimsR[6];
  const double* result;
};

#include "reference/tensor_reference.inc"

// setArray gets a bare pointer, so the caller must list as many values as the dimensions multiply
// to; nothing here compares the two.
Tensor filled(std::initializer_list<ZvSize> dims, std::initializer_list<double> values) {
  Tensor t(dims);
  t.setArray(values.begin());
  return t;
}

// Copying into a vector lets one comparison check the length and the values together.
std::vector<double> elements(const Tensor& t) { return std::vector<double>(t.data(), t.data() + t.count()); }
std::vector<ZvSize> dims(const Tensor& t) { return std::vector<ZvSize>(t.dimensions(), t.dimensions() + t.rank()); }
std::vector<ZvSize> strides(const Tensor& t) { return std::vector<ZvSize>(t.strides(), t.strides() + t.rank()); }

// Appends the bytes of v (little-endian platform).
template <typename T>
void append(std::vector<char>& out, T v) {
  const char* p = reinterpret_cast<const char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// The loop length comes from t, so expected must hold at least that many values. The tolerance is
// absolute, and 0 demands equal values.
void expectNear(const Tensor& t, const double* expected, double tolerance, const std::string& what) {
  for (ZvSize i = 0; i < t.count(); ++i) EXPECT_NEAR(t.data()[i], expected[i], tolerance) << what << " element " << i;
}

}  // namespace

// ---- Construction, ownership, shape -------------------------------------------------------

TEST(Tensor, DefaultAndScalar) {
  // A default tensor has rank 0 and no elements. Sizing it with no dimensions turns it into a
  // scalar, because a product over no factors is 1.
  Tensor t;
  EXPECT_EQ(t.rank(), 0u);
  EXPECT_EQ(t.count(), 0u);
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.dimensions(), nullptr);
  EXPECT_EQ(t.flags(), 1u);
  t.setSize(0, nullptr);
  EXPECT_EQ(t.count(), 1u);
  ASSERT_NE(t.data(), nullptr);
  t.data()[0] = 4.5;
  EXPECT_EQ(t.offset({}), 0u);
  EXPECT_EQ(t.at({}), 4.5);
  // An empty dimension list makes a scalar too, unlike the default constructor.
  Tensor s({});
  EXPECT_EQ(s.rank(), 0u);
  EXPECT_EQ(s.count(), 1u);
  EXPECT_EQ(Tensor::shapeToSize(0, nullptr), 1u);
}

TEST(Tensor, ShapeStridesAndOffsets) {
  Tensor t({2, 3, 4});
  EXPECT_EQ(t.count(), 24u);
  // A stride is the product of the later dimensions: 3 * 4 = 12, then 4, then 1. Index {1, 2, 3}
  // is therefore at 12 + 8 + 3 = 23.
  EXPECT_EQ(strides(t), (std::vector<ZvSize>{12, 4, 1}));
  EXPECT_TRUE(t.ownsData());
  const ZvSize idx[] = {1, 2, 3};
  EXPECT_EQ(t.offset(idx), 23u);
  EXPECT_EQ(t.offset({1, 2}), 20u);  // missing trailing indices are 0
  // Each element holds its own flat position, so a value read back tells which element was
  // reached.
  for (ZvSize i = 0; i < t.count(); ++i) t.data()[i] = double(i);
  EXPECT_EQ(t[idx], 23.0);
  EXPECT_EQ(t.at({1}), 12.0);
  t.at({0, 1, 1}) = -1;
  EXPECT_EQ(t.data()[5], -1.0);

  // The second shape has the same count of 24, so a match by count alone would fail here. The rank
  // 2 check uses a mere prefix of the right shape.
  const ZvSize same[] = {2, 3, 4}, other[] = {2, 4, 3};
  EXPECT_TRUE(t.isShapeMatch(3, same));
  EXPECT_FALSE(t.isShapeMatch(3, other));
  EXPECT_FALSE(t.isShapeMatch(2, same));
  EXPECT_TRUE(Tensor().isShapeMatch(0, nullptr));
  EXPECT_TRUE(t.isShapeMatch(Tensor({2, 3, 4})));
}

TEST(Tensor, ReshapeKeepsOrResizes) {
  Tensor t({2, 6});
  for (int i = 0; i < 12; ++i) t.data()[i] = i + 1;
  // Remembered to show that a new shape with the same count keeps the block and its values; only
  // dimensions and strides change.
  double* block = t.data();
  t.reshape({3, 4});
  EXPECT_EQ(t.data(), block);
  EXPECT_EQ(dims(t), (std::vector<ZvSize>{3, 4}));
  EXPECT_EQ(strides(t), (std::vector<ZvSize>{4, 1}));
  EXPECT_EQ(t.at({2, 3}), 12.0);
  const ZvSize flat[] = {12};
  t.setSize(1, flat);
  EXPECT_EQ(t.data(), block);
  EXPECT_EQ(t.data()[11], 12.0);
  t.setSize({2, 7});
  EXPECT_EQ(t.count(), 14u);
  EXPECT_EQ(strides(t), (std::vector<ZvSize>{7, 1}));
  // The argument points into the tensor itself, so the dimensions must not be freed or overwritten
  // before they are read.
  t.updateSize(t.rank(), t.dimensions());  // own dimensions as the argument
  EXPECT_EQ(dims(t), (std::vector<ZvSize>{2, 7}));
  // The product is 2^64, which wraps to 0 in 64 bits and would pass for an empty shape if it were
  // not checked.
  const ZvSize huge[] = {1ull << 32, 1ull << 32};
  EXPECT_THROW(t.setSize(2, huge), std::bad_alloc);
  EXPECT_EQ(dims(t), (std::vector<ZvSize>{2, 7}));  // unchanged after the failure
}

TEST(Tensor, CallerMemory) {
  double memory[6] = {1, 2, 3, 4, 5, 6};
  {
    Tensor t({2, 3}, memory, ZV_DATA_BORROWED);
    EXPECT_FALSE(t.ownsData());
    EXPECT_EQ(t.data(), memory);
    t.reshape({3, 2});  // same count: still the caller's memory
    EXPECT_EQ(t.data(), memory);
    t.at({2, 1}) = 60;
    EXPECT_EQ(memory[5], 60.0);
    // Eight elements do not fit the caller's six, so the tensor must switch to a block of its own
    // and become its owner.
    t.setSize({4, 2});
    EXPECT_NE(t.data(), memory);
    EXPECT_TRUE(t.ownsData());
    t.setZero();  // writes the new block only
  }
  // The tensor is destroyed by now. The array on the stack must have been neither freed nor
  // cleared, and it keeps the 60 written through the tensor.
  EXPECT_EQ(memory[0], 1.0);
  EXPECT_EQ(memory[5], 60.0);

  // A block handed over with bit 0 set is freed by the tensor.
  double* owned = static_cast<double*>(std::malloc(2 * sizeof(double)));
  Tensor t({2}, owned, ZV_DATA_OWNED);
  EXPECT_TRUE(t.ownsData());
}

TEST(Tensor, CopyAndMove) {
  double memory[4] = {1, 2, 3, 4};
  Tensor view({2, 2}, memory, ZV_DATA_BORROWED);
  Tensor copy(view);
  // Copying a borrowed view gives an owning tensor with its own elements and its own dimension
  // array, so the copy does not depend on the caller's memory.
  EXPECT_EQ(copy.flags(), 1u);
  EXPECT_NE(copy.data(), memory);
  EXPECT_NE(copy.dimensions(), view.dimensions());
  EXPECT_EQ(elements(copy), elements(view));
  EXPECT_EQ(strides(copy), (std::vector<ZvSize>{2, 1}));

  Tensor assigned({5});
  assigned = view;
  EXPECT_EQ(dims(assigned), (std::vector<ZvSize>{2, 2}));
  EXPECT_EQ(elements(assigned), elements(view));
  Tensor& self = assigned;
  // Self-assignment must not release the block before copying from it.
  assigned = self;
  EXPECT_EQ(elements(assigned), (std::vector<double>{1, 2, 3, 4}));

  Tensor moved(std::move(assigned));
  EXPECT_EQ(assigned.rank(), 0u);
  EXPECT_EQ(assigned.data(), nullptr);
  // A moved-from tensor has flags 0, whereas a default one has 1; both have no elements.
  EXPECT_EQ(assigned.flags(), 0u);
  EXPECT_EQ(elements(moved), (std::vector<double>{1, 2, 3, 4}));
  Tensor target({3});
  target = std::move(moved);
  EXPECT_EQ(dims(target), (std::vector<ZvSize>{2, 2}));
  EXPECT_EQ(moved.count(), 0u);
  Tensor& me = target;
  // Moving a tensor onto itself must keep its four elements, not leave it in the moved-from state.
  target = std::move(me);
  EXPECT_EQ(target.count(), 4u);

  Tensor empty;
  // A copy of an empty tensor must stay empty and not become a scalar, which has rank 0 as well.
  Tensor emptyCopy(empty);
  EXPECT_EQ(emptyCopy.count(), 0u);
  EXPECT_EQ(emptyCopy.data(), nullptr);
}

TEST(Tensor, ReleaseProtocol) {
  Tensor t({2, 2});
  Tensor source = filled({3}, {1, 2, 3});
  // After deepRelease the tensor is not read until setDeepCopy or setEmpty has given it a new
  // state. The first makes it an owner again, the second leaves it with flags 0.
  t.deepRelease();
  t.setDeepCopy(source);
  EXPECT_EQ(t.flags(), 1u);
  EXPECT_EQ(elements(t), (std::vector<double>{1, 2, 3}));
  EXPECT_NE(t.data(), source.data());
  t.deepRelease();
  t.setEmpty();
  EXPECT_EQ(t.rank(), 0u);
  EXPECT_EQ(t.flags(), 0u);
  EXPECT_EQ(t.data(), nullptr);
}

// ---- Element-wise ---------------------------------------------------------------------------

TEST(Tensor, ElementWise) {
  Tensor a = filled({2, 2}, {1, 2, 3, 4});
  Tensor b = filled({4}, {10, 20, 30, 40});  // shapes are not checked
  Tensor r({2, 2});
  r.setTensorAddTensor(a, b);
  EXPECT_EQ(elements(r), (std::vector<double>{11, 22, 33, 44}));
  r.setTensorEMulTensor(a, b);
  EXPECT_EQ(elements(r), (std::vector<double>{10, 40, 90, 160}));
  r.setScaMulTensor(0.5, a);
  EXPECT_EQ(elements(r), (std::vector<double>{0.5, 1, 1.5, 2}));
  // The first element is 2 * 1 - 1 * 10 = -8.
  r.setScaMulTensorAddScaMulTensor(2, a, -1, b);
  EXPECT_EQ(elements(r), (std::vector<double>{-8, -16, -24, -32}));
  // This as an operand.
  a.setTensorAddTensor(a, a);
  EXPECT_EQ(elements(a), (std::vector<double>{2, 4, 6, 8}));
  a.setScaMulTensorAddScaMulTensor(1, a, 1, b);
  EXPECT_EQ(elements(a), (std::vector<double>{12, 24, 36, 48}));
  a.setZero();
  EXPECT_EQ(elements(a), (std::vector<double>{0, 0, 0, 0}));
  // -0.0 compares equal to 0.0, so the list above cannot tell them apart; the sign bit can.
  EXPECT_FALSE(std::signbit(a.data()[0]));
}

TEST(Tensor, SetIdentity) {
  // The expected ones lie at multiples of one plus the product of the first rank / 2 dimensions.
  // For {2, 3, 2, 3} that is 2 * 3 + 1 = 7, giving 0, 7 and so on up to 35. For {2, 3} the step is
  // 3, and for {4} no dimension enters the product, so the step is 2.
  struct Row {
    std::vector<ZvSize> shape;
    std::vector<ZvSize> ones;
  } rows[] = {
      {{3, 3}, {0, 4, 8}},
      {{2, 2, 2, 2}, {0, 5, 10, 15}},
      {{2, 3, 2, 3}, {0, 7, 14, 21, 28, 35}},
      {{2, 3}, {0, 3}},  // halves of different size: the rule, not an identity
      {{4}, {0, 2}},
      {{}, {0}},
  };
  for (const Row& r : rows) {
    Tensor t(r.shape.size(), r.shape.data());
    // Filled with 9 so that the zeros between the ones have to be written too.
    for (ZvSize i = 0; i < t.count(); ++i) t.data()[i] = 9;
    t.setIdentity(1.5);
    std::vector<ZvSize> ones;
    for (ZvSize i = 0; i < t.count(); ++i) {
      if (t.data()[i] == 1.5) ones.push_back(i);
      else EXPECT_EQ(t.data()[i], 0.0);
    }
    EXPECT_EQ(ones, r.ones) << t.rank();
  }
}

// ---- Contractions against numpy ----------------------------------------------------------------

TEST(Tensor, ContractionsMatchNumpy) {
  for (const TensorReferenceCase& c : kTensorReference) {
    std::string what = std::string(c.kind) + " rank " + std::to_string(c.rankA) + "/" + std::to_string(c.rankB) +
                       " k " + std::to_string(c.k);
    Tensor a(c.rankA, c.dimsA);
    a.setArray(c.a);
    Tensor r(c.rankR, c.dimsR);
    r.setArray(c.result);
    const double tolerance = 1e-12;
    // The kind is a character pointer, so it is wrapped in a string to compare the text and not
    // the address.
    if (std::string(c.kind) == "dot") {
      Tensor b(c.rankB, c.dimsB);
      b.setArray(c.b);
      Tensor out(c.rankR, c.dimsR);
      out.setZero();
      out.setTensorDotTensor(a, b, c.k, c.axesA, c.axesB);
      expectNear(out, c.result, tolerance, what);
    } else if (std::string(c.kind) == "simple") {
      Tensor b(c.rankB, c.dimsB);
      b.setArray(c.b);
      Tensor out(c.rankR, c.dimsR);
      out.makeTensorDotTensorSimple(a, b, c.k);
      expectNear(out, c.result, tolerance, what);
      Tensor viaNull(c.rankR, c.dimsR);
      // Null axis lists stand for the last k axes of a and the first k of b, so this must agree
      // with makeTensorDotTensorSimple.
      viaNull.setTensorDotTensor(a, b, c.k, nullptr, nullptr);
      expectNear(viaNull, c.result, tolerance, what + " null axes");
      // The same contraction with explicit axis lists: last k of a, first k of b.
      std::vector<ZvSize> axesA, axesB;
      for (int p = 0; p < c.k; ++p) {
        // With rank 3 and k = 2 this lists axes 1 and 2 of a, paired with axes 0 and 1 of b.
        axesA.push_back(ZvSize(c.rankA - c.k + p));
        axesB.push_back(ZvSize(p));
      }
      Tensor viaAxes(c.rankR, c.dimsR);
      // For k = 0 the vector's data() may be null, which would select the null-axes form. Any
      // other non-null pointer serves, since a list of length 0 has no entries to read.
      viaAxes.setTensorDotTensor(a, b, c.k, axesA.empty() ? &c.dimsA[0] : axesA.data(), axesB.data());
      expectNear(viaAxes, c.result, tolerance, what + " axes");
    } else if (std::string(c.kind) == "trace") {
      Tensor out(c.rankR, c.dimsR);
      // Both lists name axes of the same tensor: axis axesA[p] is summed together with axesB[p].
      out.setTensorContraction(a, c.k, c.axesA, c.axesB);
      expectNear(out, c.result, tolerance, what);
    } else {
      // Works in place, so a itself is compared, and with tolerance 0.
      a.setSymmetric(c.k);
      expectNear(a, c.result, 0, what);
    }
  }
}

TEST(Tensor, MatrixProductAndOuterProduct) {
  Tensor a = filled({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor b = filled({3, 2}, {7, 8, 9, 10, 11, 12});
  Tensor p({2, 2});
  p.setTensorDotTensor(a, b, {1}, {0});
  // The first element is 1 * 7 + 2 * 9 + 3 * 11 = 58.
  EXPECT_EQ(elements(p), (std::vector<double>{58, 64, 139, 154}));
  // Cleared so that the values of the previous call cannot satisfy the next check.
  p.setZero();
  p.setTensorDotTensor(a, b, 1, nullptr, nullptr);
  EXPECT_EQ(elements(p), (std::vector<double>{58, 64, 139, 154}));
  // Bᵀ·Aᵀ through the axis lists: b's axis 0 with a's axis 1.
  Tensor q({2, 2});
  q.setTensorDotTensor(b, a, {0}, {1});
  // The free axis of the first operand comes first in the result, so this is the transpose of p:
  // element 1 is 7 * 4 + 9 * 5 + 11 * 6 = 139.
  EXPECT_EQ(elements(q), (std::vector<double>{58, 139, 64, 154}));

  Tensor u = filled({2}, {1, 2});
  Tensor v = filled({3}, {3, 4, 5});
  Tensor outer({2, 3});
  // With no contracted axes each element of u scales all of v: the second row is 2 * {3, 4, 5}.
  // Empty axis lists must give the same.
  outer.setTensorDotTensor(u, v, 0, nullptr, nullptr);
  EXPECT_EQ(elements(outer), (std::vector<double>{3, 4, 5, 6, 8, 10}));
  outer.setZero();
  outer.setTensorDotTensor(u, v, {}, {});
  EXPECT_EQ(elements(outer), (std::vector<double>{3, 4, 5, 6, 8, 10}));
}

TEST(Tensor, ContractionOverEmptyAxisIsZero) {
  Tensor a({2, 0});
  Tensor b({0, 3});
  Tensor r({2, 3});
  // A sum over no terms is 0, and it still has to be stored: the 7s must not survive.
  for (ZvSize i = 0; i < r.count(); ++i) r.data()[i] = 7;
  r.setTensorDotTensor(a, b, {1}, {0});
  EXPECT_EQ(elements(r), std::vector<double>(6, 0.0));
  r.makeTensorDotTensorSimple(a, b, 1);
  EXPECT_EQ(elements(r), std::vector<double>(6, 0.0));
  // Axes 0 and 2 have length 0, so the input has no elements, yet the free axis 1 gives a result
  // of two.
  Tensor t({0, 2, 0});
  Tensor tr({2});
  tr.data()[0] = tr.data()[1] = 7;
  const ZvSize x0[] = {0}, x2[] = {2};
  tr.setTensorContraction(t, 1, x0, x2);
  EXPECT_EQ(elements(tr), (std::vector<double>{0, 0}));
}

TEST(Tensor, SetSymmetric) {
  Tensor m = filled({2, 2}, {1, 2, 4, 3});
  m.setSymmetric(1);
  // Each pair of mirrored elements becomes its mean: (2 + 4) / 2 = 3. The diagonal stays as it
  // was.
  EXPECT_EQ(elements(m), (std::vector<double>{1, 3, 3, 3}));
  Tensor t = filled({2, 2}, {1, 2, 4, 3});
  t.setSymmetric(0);
  EXPECT_EQ(elements(t), (std::vector<double>{1, 2, 4, 3}));
  // The leading axis is not part of the exchanged groups.
  Tensor s = filled({2, 2, 2}, {1, 2, 4, 3, 5, 6, 8, 7});
  s.setSymmetric(1);
  // The two leading blocks are handled separately: the second has (6 + 8) / 2 = 7 off its
  // diagonal.
  EXPECT_EQ(elements(s), (std::vector<double>{1, 3, 3, 3, 5, 7, 7, 7}));
}

// ---- Comparison and statistics ---------------------------------------------------------------------

TEST(Tensor, Equality) {
  Tensor a = filled({2, 3}, {1, 2, 3, 4, 5, 6});
  Tensor b = filled({3, 2}, {1, 2, 3, 4, 5, 6});
  // Equality looks at the count and the elements in flat order; the shapes 2 x 3 and 3 x 2 do not
  // make a difference.
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.isEqual(b, 0));
  Tensor c = filled({1}, {1.0});
  // Doubles near 1 are about 2.2e-16 apart, so this is a different value, yet well within the
  // tolerance of 1e-14.
  Tensor d = filled({1}, {1.0 + 1e-15});
  EXPECT_FALSE(c == d);
  EXPECT_TRUE(c.isEqual(d, 1e-14));
  EXPECT_FALSE(a == c);
  Tensor n = filled({1}, {std::nan("")});
  EXPECT_FALSE(n == n);
  // Both sides have no elements, so differing ranks and dimensions do not matter.
  EXPECT_TRUE(Tensor() == Tensor({0, 4}));
}

TEST(Tensor, MinMaxAndValidity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN after the first element is passed over, but a NaN in first place is returned, as the
  // next case shows. Tensors without elements give NaN.
  Tensor t = filled({5}, {3, nan, -2, 7, -2});
  EXPECT_EQ(t.minVal(), -2.0);
  EXPECT_EQ(t.maxVal(), 7.0);
  Tensor first = filled({2}, {nan, 1});
  EXPECT_TRUE(std::isnan(first.minVal()));
  EXPECT_TRUE(std::isnan(Tensor().minVal()));
  EXPECT_TRUE(std::isnan(Tensor({0}).maxVal()));

  // With limit 0 only finiteness counts. A positive limit bounds the absolute value and includes
  // the bound itself: -5 passes 5, -5.5 does not.
  EXPECT_TRUE(filled({3}, {1, -5, 2}).isValid(0));
  EXPECT_TRUE(filled({3}, {1, -5, 2}).isValid(5));
  EXPECT_FALSE(filled({3}, {1, -5.5, 2}).isValid(5));
  EXPECT_FALSE(filled({2}, {1, inf}).isValid(0));
  EXPECT_FALSE(filled({2}, {nan, 1}).isValid(-1));
  EXPECT_TRUE(Tensor().isValid(1));
}

// ---- Forms ---------------------------------------------------------------------------------

TEST(Tensor, BinaryForm) {
  Tensor t = filled({2, 3}, {1, 2, 3, 4, 5, 6});
  // A null target only returns the size: 8 bytes for the rank, 2 * 8 for the dimensions and 6 * 8
  // for the elements make 72.
  ASSERT_EQ(t.serialize(nullptr), 72);
  std::vector<char> buffer(72);
  ASSERT_EQ(t.serialize(buffer.data()), 72);
  std::vector<char> expected;
  // The loop variable's type matters: as plain int the words would be appended with four bytes
  // each instead of eight.
  for (uint64_t word : {2, 2, 3}) append(expected, word);
  for (double v : {1, 2, 3, 4, 5, 6}) append(expected, v);
  EXPECT_EQ(buffer, expected);

  // Starts with another rank and count, so reading has to replace the shape, strides and storage.
  Tensor back({4, 4, 4});
  EXPECT_EQ(back.deserialize(buffer.data(), buffer.size()), 72);
  EXPECT_EQ(dims(back), (std::vector<ZvSize>{2, 3}));
  EXPECT_EQ(strides(back), (std::vector<ZvSize>{3, 1}));
  EXPECT_EQ(elements(back), elements(t));

  Tensor scalar({});
  scalar.data()[0] = 2.5;
  std::vector<char> sb(scalar.serialize(nullptr));
  // A scalar has no dimension words: the rank and one value make 16 bytes.
  EXPECT_EQ(sb.size(), 16u);
  scalar.serialize(sb.data());
  Tensor s2;
  EXPECT_EQ(s2.deserialize(sb.data(), sb.size()), 16);
  EXPECT_EQ(s2.rank(), 0u);
  EXPECT_EQ(s2.at({}), 2.5);
}

TEST(Tensor, EmptyTensorRoundTrips) {
  // Written as one axis of length 0: the rank alone would read back as a scalar.
  Tensor empty;
  char buffer[32];
  // Two words: rank 1 and length 0.
  EXPECT_EQ(empty.serialize(buffer), 16);
  Tensor back({3});
  EXPECT_EQ(back.deserialize(buffer, 16), 16);
  EXPECT_EQ(back.count(), 0u);
  EXPECT_TRUE(back == empty);
  std::string text;
  empty.writeToString(text);
  EXPECT_EQ(text, "1:0:");
  Tensor fromText({3});
  EXPECT_EQ(fromText.readFromString(text), 4);
  EXPECT_EQ(fromText.count(), 0u);

  // The rank alone, as older writers stored it, reads as the empty tensor.
  Tensor legacy({2});
  const char rankOnly[8] = {0};
  EXPECT_EQ(legacy.deserialize(rankOnly, 8), 8);
  EXPECT_EQ(legacy.rank(), 0u);
  EXPECT_EQ(legacy.count(), 0u);
  Tensor legacyText({2});
  EXPECT_EQ(legacyText.readFromString("0::"), 3);
  EXPECT_EQ(legacyText.count(), 0u);
  // A value after the two colons makes it a scalar. The result 6 counts the characters used,
  // without the trailing space.
  EXPECT_EQ(legacyText.readFromString("0::7.5 "), 6);
  EXPECT_EQ(legacyText.count(), 1u);
  EXPECT_EQ(legacyText.at({}), 7.5);
}

TEST(Tensor, TextForm) {
  Tensor t = filled({2, 3}, {1, 2, 3, 4, 5, 6});
  std::string text = "Y:";
  // The two characters already in the string count as well: 2 + 18 = 20.
  EXPECT_EQ(t.writeToString(text), 20);  // the string's length after the append
  EXPECT_EQ(text, "Y:2:2,3:1 2 3 4 5 6 ");
  char buffer[64];
  // The length leaves out the terminating null, so a caller's buffer needs one more byte.
  EXPECT_EQ(t.writeToString(nullptr), 18);
  EXPECT_EQ(t.writeToString(buffer), 18);
  EXPECT_STREQ(buffer, "2:2,3:1 2 3 4 5 6 ");

  Tensor back;
  EXPECT_EQ(back.readFromString("2:2,3:1 2 3 4 5 6"), 17);
  EXPECT_EQ(dims(back), (std::vector<ZvSize>{2, 3}));
  EXPECT_EQ(elements(back), elements(t));
  Tensor axis;
  EXPECT_EQ(axis.readFromString("1:0:"), 4);
  EXPECT_EQ(axis.rank(), 1u);
  EXPECT_EQ(axis.count(), 0u);

  // Values that need 17 digits read back exactly; the decimal point ignores the locale.
  Tensor exact = filled({3}, {0.1, 1.0 / 3.0, -2.5e-300});
  std::string e;
  exact.writeToString(e);
  // Returns null where this locale is not installed; the reading below then runs in the unchanged
  // one.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  Tensor exactBack;
  // The written text ends with a space that the reader does not consume, hence one less than the
  // size.
  EXPECT_EQ(exactBack.readFromString(e), static_cast<int>(e.size()) - 1);
  // The locale is process-wide, so it is set back for the tests that follow.
  if (previous) std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(elements(exactBack), elements(exact));
}

TEST(Tensor, TextReadFailures) {
  // Failures up to the dimensions' ':' (and counts larger than the text) change nothing.
  const char* unchanged[] = {
      "2:2;3:1", "2:2,3 1 2", "", "x:1", "2", "-1:2:", "2:-2,3:", "1:a:", "2:2,:",
      "3:1,1:", "9:1,1,1,1,1,1,1,1,1:", "2:100,100:1 2 3", "2:65536,65536:", "1:5:1 2",
      "4:65536,65536,65536,65536:",
  };
  for (const char* text : unchanged) {
    Tensor t = filled({2}, {8, 9});
    EXPECT_EQ(t.readFromString(text), 0) << text;
    EXPECT_EQ(dims(t), (std::vector<ZvSize>{2})) << text;
    EXPECT_EQ(elements(t), (std::vector<double>{8, 9})) << text;
  }
  // A failure among the elements keeps the shape and the values read.
  Tensor t = filled({2}, {8, 9});
  // The return value is 0 although two values were stored, so a caller must not take 0 to mean
  // that the tensor is unchanged.
  EXPECT_EQ(t.readFromString("2:2,2:1 2 x   "), 0);
  EXPECT_EQ(dims(t), (std::vector<ZvSize>{2, 2}));
  EXPECT_EQ(t.data()[0], 1.0);
  EXPECT_EQ(t.data()[1], 2.0);
  EXPECT_EQ(t.readFromString(nullptr), 0);
}

TEST(Tensor, TruncatedAndHostileBinary) {
  Tensor t = filled({2, 3}, {1, 2, 3, 4, 5, 6});
  std::vector<char> buffer(72);
  t.serialize(buffer.data());
  // Cuts the 72 bytes at each length from 0 to 71, so the end falls inside the rank, the
  // dimensions and the elements in turn.
  for (size_t n = 0; n < buffer.size(); ++n) {
    Tensor r = filled({2}, {8, 9});
    EXPECT_EQ(r.deserialize(buffer.data(), n), 0) << n;
    EXPECT_EQ(elements(r), (std::vector<double>{8, 9})) << n;
  }
  // Rows pair the input words with the bytes expected to be consumed, where 0 means rejected. In
  // the last row 2^40 * 2^40 overflows before the zero is reached, yet the product is 0, so its
  // four words (32 bytes) must be accepted.
  struct Hostile {
    std::vector<uint64_t> words;
    int used;
  } hostile[] = {
      {{~0ull}, 0},                              // rank far beyond the input
      {{2, 1ull << 32, 1ull << 32}, 0},          // product overflows 64 bits
      {{2, 1ull << 40, 1, 0}, 0},                // more elements than bytes
      {{3, 1ull << 40, 1ull << 40, 0}, 32},      // a zero dimension: no elements
  };
  for (const Hostile& h : hostile) {
    std::vector<char> bytes(8 * h.words.size());
    std::memcpy(bytes.data(), h.words.data(), bytes.size());
    Tensor r = filled({2}, {8, 9});
    EXPECT_EQ(r.deserialize(bytes.data(), bytes.size()), h.used) << h.words[0];
    if (h.used) {
      EXPECT_EQ(r.count(), 0u);
      EXPECT_EQ(r.rank(), 3u);
    } else {
      EXPECT_EQ(elements(r), (std::vector<double>{8, 9}));
    }
  }
  // A null input is rejected even when the stated length is not 0.
  EXPECT_EQ(Tensor().deserialize(nullptr, 100), 0);
}
