// Sparse vector: element access and stored zeros, ranges to and from dense vectors,
// reductions, and the merges checked against the dense vector operations on random
// patterns (equal values; zeros compared with ==), aliasing included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_sparse_support.h"
#include "zorvek_vector.h"

using sparsetest::CountingAllocator;
using sparsetest::elements;
using sparsetest::structureFault;
using zorvek::SparseVector;
using zorvek::Vector;

namespace {

// Compared with ==, so 0.0 and -0.0 count as equal while a NaN would fail to match even itself.
typedef std::vector<std::pair<ZvSize, double>> Elements;

// Writes go through the non-const operator[], which inserts missing keys, so a 0.0 in e becomes a
// stored zero.
SparseVector make(ZvSize n, const Elements& e, zorvek::Allocator* a = nullptr) {
  SparseVector v(n, a);
  for (const auto& kv : e) v[kv.first] = kv.second;
  return v;
}

// Indexes without an element keep what the constructor put there, so this reference depends on
// that being zero.
Vector dense(const SparseVector& s) {
  Vector d(s.size());
  for (const auto* p = s.first(); p; p = p->next()) d[p->key] = p->value;
  return d;
}

// A random pattern of about fill * n elements with values in [-3, 3]; some of them 0.
SparseVector random(ZvSize n, double fill, std::mt19937& rng) {
  // f draws from [0, 1), so a fill of 0 stores nothing and a fill of 1 stores every index.
  std::uniform_real_distribution<double> u(-3.0, 3.0), f(0.0, 1.0);
  SparseVector v(n);
  for (ZvSize i = 0; i < n; ++i)
    if (f(rng) < fill) v.append(i, f(rng) < 0.05 ? 0.0 : u(rng));
  return v;
}

// Same elements as the dense reference wherever an operand stored one, nothing elsewhere.
void expectMatches(const SparseVector& r, const Vector& ref, const SparseVector& a,
                   const SparseVector& b, const char* what) {
  // An ASSERT returns from this helper only, so the calling test goes on to its next merge after a
  // mismatch.
  ASSERT_EQ(structureFault(r.list()), "") << what;
  for (ZvSize i = 0; i < ref.size; ++i) {
    // The expected pattern is the union of both operands' patterns, so a sum that cancels must
    // stay as a stored zero rather than vanish.
    bool stored = a.list().find(i) || b.list().find(i);
    const auto* p = r.list().find(i);
    ASSERT_EQ(p != nullptr, stored) << what << " index " << i;
    if (p) ASSERT_TRUE(p->value == ref[i]) << what << " index " << i << ": " << p->value << " vs " << ref[i];
  }
}

}  // namespace

TEST(SparseVector, ElementAccessAndStoredZeros) {
  SparseVector v(10);
  // The const reference selects the read-only operator[], which gives 0.0 for a missing index and
  // leaves the vector empty.
  const SparseVector& cv = v;
  EXPECT_EQ(cv[7], 0.0);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v[7], 0.0);  // non-const access inserts
  EXPECT_EQ(elements(v), (Elements{{7, 0.0}}));
  Elements seen;
  v.forEach(&seen, [](void* c, ZvSize i, double x) { static_cast<Elements*>(c)->emplace_back(i, x); });
  EXPECT_EQ(seen, (Elements{{7, 0.0}}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -0.0 equals 0 and is skipped, NaN does not and is stored. Only indexes 1 and 3 remain.
  double d[] = {0.0, 2.0, -0.0, nan};
  Vector dv(4, d);
  SparseVector s(2);
  s = dv;
  EXPECT_EQ(s.size(), 4u);
  ASSERT_EQ(s.countStored(), 2u);
  EXPECT_EQ(s.first()->key, 1u);
  EXPECT_EQ(s.first()->value, 2.0);
  EXPECT_EQ(s.first()->next()->key, 3u);
  EXPECT_TRUE(std::isnan(s.first()->next()->value));
}

TEST(SparseVector, CopyAndAssignment) {
  CountingAllocator alloc;
  SparseVector a = make(1000, {{3, 1.0}, {500, -2.0}, {999, 4.0}}, &alloc);
  SparseVector b(a);
  EXPECT_EQ(b.allocator(), &alloc);
  EXPECT_EQ(elements(b), elements(a));
  EXPECT_EQ(b.list().maxLevels(), a.list().maxLevels());
  SparseVector c(3);
  c[1] = 9.0;
  // Unlike the copy constructor, which also takes over the height, assignment keeps the height c
  // got for size 3, although it now holds keys up to 999.
  c = a;  // takes size and elements, keeps its height
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_EQ(elements(c), elements(a));
  EXPECT_EQ(c.list().maxLevels(), 2);
  EXPECT_EQ(structureFault(c.list()), "");
  // Self-assignment must not clear the list before reading from it.
  c = c;
  EXPECT_EQ(elements(c), elements(a));
}

TEST(SparseVector, ResizeAndZeroRanges) {
  SparseVector v = make(6, {{1, 1.0}, {3, 3.0}, {5, 5.0}});
  // Shrinking to 3 drops the keys 3 and 5, and growing again does not bring them back.
  v.resize(3);
  EXPECT_EQ(elements(v), (Elements{{1, 1.0}}));
  v.resize(10);
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(elements(v), (Elements{{1, 1.0}}));

  SparseVector w = make(8, {{0, 1.0}, {2, 2.0}, {4, 4.0}, {7, 7.0}});
  Elements all = elements(w);
  w.setSub_zero(0, 0);
  w.setSub_zero(3, 0);
  EXPECT_EQ(elements(w), all);
  // The arguments are start and count: indexes 2 to 4 lose their elements outright instead of
  // keeping stored zeros.
  w.setSub_zero(2, 3);
  EXPECT_EQ(elements(w), (Elements{{0, 1.0}, {7, 7.0}}));
  w.setSub_zero(0, 8);
  EXPECT_TRUE(w.empty());
}

TEST(SparseVector, SubVectorsToAndFromDense) {
  SparseVector v = make(10, {{1, 1.0}, {4, 4.0}, {5, 0.0}, {8, 8.0}});
  Vector d(6);
  // The -1 marks show that gaps in the source are written as zeros and that d[0] and d[5] stay
  // untouched.
  for (ZvSize i = 0; i < 6; ++i) d[i] = -1.0;
  v.getSubVector(d, 1, 4, 3);  // indices 3..6 to 1..4
  EXPECT_EQ(std::vector<double>(d.data, d.data + 6),
            (std::vector<double>{-1.0, 0.0, 4.0, 0.0, 0.0, -1.0}));

  SparseVector t = make(10, {{0, 9.0}, {2, 9.0}, {3, 9.0}, {9, 9.0}});
  // The arguments are target start, source start and count. Source index 6 has no element, so t
  // gets none at 4.
  t.setSubVector(v, 2, 3, 4);  // indices 4..6 of v to 2..4, the stored zero included
  EXPECT_EQ(elements(t), (Elements{{0, 9.0}, {2, 4.0}, {3, 0.0}, {9, 9.0}}));
  Elements before = elements(t);
  t.setSubVector(v, 0, 0, 0);
  EXPECT_EQ(elements(t), before);

  double src[] = {5.0, 0.0, -0.0, 6.0};
  Vector s(4, src);
  // Old elements in the target range go even where the source is zero. Here 9.0 at index 9 becomes
  // 6.0, and 7 and 8 stay absent.
  t.setSubVector(s, 7, 3, 1);  // src[1..3] to 7..9, zeros skipped
  EXPECT_EQ(elements(t), (Elements{{0, 9.0}, {2, 4.0}, {3, 0.0}, {9, 6.0}}));
  t.setSubVector(s, 0, 0, 0);
  EXPECT_EQ(elements(t), (Elements{{0, 9.0}, {2, 4.0}, {3, 0.0}, {9, 6.0}}));

  // Its own source: read as it was before the call.
  SparseVector u = make(6, {{0, 1.0}, {1, 2.0}, {2, 3.0}});
  // Indexes 0..2 move to 1..3. A plain ascending copy in place would read the 1.0 just written at
  // 1 and spread it to 2 and 3.
  u.setSubVector(u, 1, 3, 0);
  EXPECT_EQ(elements(u), (Elements{{0, 1.0}, {1, 1.0}, {2, 2.0}, {3, 3.0}}));
}

TEST(SparseVector, ReductionsAndScaling) {
  SparseVector v = make(5, {{0, 3.0}, {1, 4.0}});
  EXPECT_EQ(v.sumVal(), 7.0);
  EXPECT_EQ(v.cartesianLength(), 5.0);
  EXPECT_EQ(v.setNormalizeSelf(), 5.0);
  // The digits fix the method: 3 * (1 / 5) rounds to 0.6000000000000001, while 3 / 5 would give
  // 0.6.
  EXPECT_EQ(elements(v), (Elements{{0, 0.6000000000000001}, {1, 0.8}}));
  SparseVector tiny = make(5, {{0, 1e-17}});
  // A length this small counts as zero: the call returns 0 and removes the elements instead of
  // dividing by it.
  EXPECT_EQ(tiny.setNormalizeSelf(), 0.0);
  EXPECT_TRUE(tiny.empty());
  SparseVector none(5);
  EXPECT_EQ(none.setNormalizeSelf(), 0.0);
  EXPECT_EQ(none.sumVal(), 0.0);

  SparseVector n = make(6, {{1, 2.0}, {4, -3.0}});
  n.isSelfNegVec();
  EXPECT_EQ(elements(n), (Elements{{1, -2.0}, {4, 3.0}}));
  // Scaling by zero keeps both elements as stored zeros.
  n.isSelfMulSca(0.0);
  EXPECT_EQ(n.countStored(), 2u);
  SparseVector m(6);
  m.setNegVec(make(6, {{2, 0.0}, {3, 1.5}}));
  // The comparison of elements accepts either zero, so the sign of the negated 0.0 needs its own
  // check.
  EXPECT_TRUE(std::signbit(m.first()->value));
  EXPECT_EQ(elements(m), (Elements{{2, 0.0}, {3, -1.5}}));
  m.setNegVec(m);
  EXPECT_EQ(elements(m), (Elements{{2, 0.0}, {3, 1.5}}));

  SparseVector a = make(8, {{1, 2.0}, {3, 5.0}, {6, -1.0}});
  SparseVector b = make(8, {{0, 7.0}, {3, 2.0}, {6, 4.0}, {7, 1.0}});
  EXPECT_EQ(a.dotProduct(b), 10.0 - 4.0);
  EXPECT_EQ(a.dotProduct(SparseVector(8)), 0.0);
  double arr[24];
  for (int i = 0; i < 24; ++i) arr[i] = i;
  // With a stride of 3, key k meets arr[3 * k]: keys 1, 3 and 6 read 3, 9 and 18.
  EXPECT_EQ(a.dotProduct(arr, 3), 3 * 2.0 + 9 * 5.0 - 18.0);
  Vector dv(8, arr);
  EXPECT_EQ(a.dotProduct(dv), 2.0 + 15.0 - 6.0);
}

TEST(SparseVector, MergeEdgeCases) {
  SparseVector t = make(6, {{2, -1.0}, {5, 4.0}});
  // -1 + 1 cancels at index 2, yet the element stays as a stored zero.
  t.isSelfAddVec(make(6, {{2, 1.0}}));
  EXPECT_EQ(elements(t), (Elements{{2, 0.0}, {5, 4.0}}));

  SparseVector a = make(6, {{0, 1.0}, {3, 2.0}});
  SparseVector b = make(6, {{3, 5.0}, {4, 1.0}});
  // The target is also the subtrahend, so 2 - 5 at index 3 must use the old 5, and index 4, stored
  // only in b, must be negated.
  b.setVecSubVec(a, b);  // this is b
  EXPECT_EQ(elements(b), (Elements{{0, 1.0}, {3, -3.0}, {4, -1.0}}));
  // Subtracting a vector from itself empties it, unlike a cancellation between two different
  // operands.
  a.isSelfSubVec(a);
  EXPECT_TRUE(a.empty());
  SparseVector c = make(6, {{1, 1.0}});
  c.isSelfAddVec(c);
  EXPECT_EQ(elements(c), (Elements{{1, 2.0}}));
  // c is target and operand at once: 2 * 2.0 gives 4.0 at index 1, while index 0 comes from the
  // temporary.
  c.setScaMulVecAddScaMulVec(2.0, c, 1.0, make(6, {{0, 1.0}}));
  EXPECT_EQ(elements(c), (Elements{{0, 1.0}, {1, 4.0}}));
}

// Every merge on random patterns, against the dense vector operations.
TEST(SparseVector, MergesEqualDenseOperations) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    ZvSize n = 1 + rng() % 200;
    // Each fill is 0, 0.25, 0.5, 0.75 or 1, so empty and full operands turn up as well as mixed
    // ones.
    double fa = (rng() % 5) / 4.0, fb = (rng() % 5) / 4.0;
    SparseVector a = random(n, fa, rng), b = random(n, fb, rng);
    Vector da = dense(a), db = dense(b), ref(n);
    const double s = -1.25, s2 = 0.375;

    SparseVector t(a);
    t.isSelfAddVec(b);
    ref.setVecAddVec(da, db);
    expectMatches(t, ref, a, b, "isSelfAddVec");

    t = a;
    t.isSelfAddScaMulVec(s, b);
    ref.setVecAddScaMulVec(da, s, db);
    expectMatches(t, ref, a, b, "isSelfAddScaMulVec");

    t = a;
    t.isSelfSubVec(b);
    ref.setVecSubVec(da, db);
    expectMatches(t, ref, a, b, "isSelfSubVec");

    SparseVector r(n);
    r.setVecAddVec(a, b);
    ref.setVecAddVec(da, db);
    expectMatches(r, ref, a, b, "setVecAddVec");
    // t starts as a copy of b, so the merge overwrites its own second operand while a and b stay
    // intact for the check.
    t = b;
    t.setVecAddVec(a, t);
    expectMatches(t, ref, a, b, "setVecAddVec into b");

    r.setVecSubVec(a, b);
    ref.setVecSubVec(da, db);
    expectMatches(r, ref, a, b, "setVecSubVec");
    t = a;
    t.setVecSubVec(t, b);
    expectMatches(t, ref, a, b, "setVecSubVec into a");
    t = b;
    t.setVecSubVec(a, t);
    expectMatches(t, ref, a, b, "setVecSubVec into b");

    r.setScaMulVecAddScaMulVec(s, a, s2, b);
    ref.setScaMulVecAddScaMulVec(s, da, s2, db);
    expectMatches(r, ref, a, b, "setScaMulVecAddScaMulVec");

    // The comparison is exact and rounding depends on the order of addition, so the reference sums
    // in ascending index order too.
    EXPECT_EQ(a.dotProduct(b), [&] {
      double sum = 0.0;  // over the common indexes, ascending
      for (ZvSize i = 0; i < n; ++i)
        if (a.list().find(i) && b.list().find(i)) sum += da[i] * db[i];
      return sum;
    }());
  }
}

TEST(SparseVector, NonFreeingAllocatorIsNeverFreedThrough) {
  CountingAllocator arena(false);
  {
    SparseVector a = make(300, {{1, 1.0}, {7, 2.0}, {200, 3.0}}, &arena);
    SparseVector b(a);
    b.isSelfAddVec(make(300, {{0, 1.0}, {250, 2.0}}, &arena));
    b.setSub_zero(0, 100);
    b.resize(220);
    b.setVecSubVec(a, a);
    b.setZero();
    a = b;
  }
  // The inner scope has ended, so the destructors are covered too. The malloc count shows that the
  // arena was really used.
  EXPECT_EQ(arena.frees, 0);
  EXPECT_GT(arena.mallocs, 0);
}
