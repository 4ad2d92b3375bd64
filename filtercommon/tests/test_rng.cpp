// The KISS generator against golden values re-derived from its description
// (gen_rng_golden.py, values in rng_golden.inc), its draws, fills and state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "zorvek_rng.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::Matrix;
using zorvek::Rng;
using zorvek::Vector;

namespace {

#include "rng_golden.inc"

// Two states are equal when the four words and the cache flag agree. The cached number itself
// counts only while the flag is set, since otherwise it has no influence on later draws.
bool sameState(const Rng& a, const Rng& b) {
  return a.z() == b.z() && a.w() == b.w() && a.jsr() == b.jsr() && a.jcong() == b.jcong() &&
         a.hasCachedNormal() == b.hasCachedNormal() &&
         (!a.hasCachedNormal() || a.cachedNormal() == b.cachedNormal());
}

}  // namespace

TEST(Rng, SeedZeroIsThePublishedStartState) {
  Rng g(0);
  EXPECT_EQ(g.z(), 362436069u);
  EXPECT_EQ(g.w(), 521288629u);
  EXPECT_EQ(g.jsr(), 123456789u);
  EXPECT_EQ(g.jcong(), 380116160u);
  EXPECT_FALSE(g.hasCachedNormal());
}

// Each sequence starts from a new generator, because a draw moves the state on and the golden
// lists all begin at the seed. Integers and uniform doubles must match exactly; the normal draws
// are allowed the few last-place units of EXPECT_DOUBLE_EQ.
TEST(Rng, GoldenSequences) {
  {
    Rng g(0);
    for (uint32_t v : kSeed0Uint32) EXPECT_EQ(g.getUint32(), v);
  }
  {
    Rng g(0);
    for (double v : kSeed0Double) EXPECT_EQ(g.getDouble(), v);
  }
  {
    Rng g(0);
    for (double v : kSeed0Normal) EXPECT_DOUBLE_EQ(g.getNormal(), v);
  }
  {
    Rng g(0);
    for (uint64_t v : kSeed0Uint64) EXPECT_EQ(g.getUint64(), v);
  }
  {
    Rng g(0);
    for (uint32_t v : kSeed0Linear1To10) EXPECT_EQ(g.uint32Linear(1, 10), v);
  }
  {
    Rng g(12345), h(-1);
    for (uint32_t v : kSeed12345Uint32) EXPECT_EQ(g.getUint32(), v);
    for (uint32_t v : kSeedMinus1Uint32) EXPECT_EQ(h.getUint32(), v);
  }
}

TEST(Rng, SameSeedAndCopiesContinueIdentically) {
  Rng a(7), b(7);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.getUint32(), b.getUint32());
  a.getNormal();  // leaves a cached partner
  // The copy has to take the cached partner along. Without it, the first comparison would already
  // fail and all later draws would be out of step.
  Rng c(a);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a.getNormal(), c.getNormal());
  // The words go in as jsr, jcong, z, w, not in the order in which sameState compares them. After
  // the 20 draws above a partner is cached again: one came from the cache and the other 19 needed
  // ten new pairs.
  Rng d(static_cast<int>(a.jsr()), static_cast<int>(a.jcong()), static_cast<int>(a.z()),
        static_cast<int>(a.w()), a.cachedNormal(), a.hasCachedNormal());
  EXPECT_TRUE(sameState(a, d));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a.get(), d.get());
}

// Normal numbers are made in pairs. The first call returns one and stores the other; the second
// call returns the stored one, clears the flag and leaves the state words as they were.
TEST(Rng, CachedNormalDoesNotAdvanceTheState) {
  Rng g(3);
  const double first = g.getNormal();
  ASSERT_TRUE(g.hasCachedNormal());
  const Rng before = g;
  const double partner = g.getNormal();
  EXPECT_NE(first, partner);
  EXPECT_EQ(partner, before.cachedNormal());
  EXPECT_EQ(g.z(), before.z());
  EXPECT_EQ(g.jcong(), before.jcong());
  EXPECT_FALSE(g.hasCachedNormal());
}

TEST(Rng, RangesOfTheIntegerDraws) {
  // The twin is moved by plain draws in step with g, so it supplies the raw number that each
  // ranged draw should have used.
  Rng g(0), twin(0);
  EXPECT_EQ(g.getUint32(5, 5), 5u);
  // A range with a single value still uses up one draw, so the number of steps does not depend on
  // the bounds.
  twin.getUint32();
  EXPECT_TRUE(sameState(g, twin));  // one step
  // lo + KISS mod (hi - lo + 1).
  EXPECT_EQ(g.getUint32(10, 19), 10u + twin.getUint32() % 10u);
  EXPECT_EQ(g.getUint64(100, 199), 100u + twin.getUint64() % 100u);
  // The whole 32-bit range is every value; hi < lo is the range [hi, lo].
  EXPECT_EQ(g.getUint32(0, 0xFFFFFFFFu), twin.getUint32());
  // Here hi - lo + 1 wraps around to 0 and cannot serve as a modulus, so the full range has to
  // return the raw draw.
  EXPECT_EQ(g.getUint64(0, ~0ul), twin.getUint64());
  for (int i = 0; i < 200; ++i) {
    const uint32_t v = g.getUint32(20, 10);
    ASSERT_GE(v, 10u);
    ASSERT_LE(v, 20u);
  }
}

TEST(Rng, LinearDrawFavoursTheUpperEnd) {
  Rng g(11);
  int counts[3] = {0, 0, 0};
  // The weights 1 and 2 give probabilities 1/3 and 2/3, about 10000 and 20000 of the 30000 draws,
  // hence the expected ratio of 2. Slot 0 lies below the range and must stay empty.
  for (int i = 0; i < 30000; ++i) ++counts[g.uint32Linear(1, 2)];
  EXPECT_EQ(counts[0], 0);
  EXPECT_NEAR(static_cast<double>(counts[2]) / counts[1], 2.0, 0.1);
  // Each value k of [lo, hi] has probability (k - lo + 1)/N; large spans stay in range.
  for (int i = 0; i < 1000; ++i) {
    const uint32_t v = g.uint32Linear(1000, 1000 + 100000);
    ASSERT_GE(v, 1000u);
    ASSERT_LE(v, 101000u);
    ASSERT_LE(g.uint32Linear(0, 0xFFFFFFFFu), 0xFFFFFFFFu);
  }
  EXPECT_EQ(g.uint32Linear(7, 7), 7u);
}

TEST(Rng, UniformAndNormalDraws) {
  Rng g(5);
  double sum = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double u = g.get();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double x = g.getNormal(2.0, 3.0);
    sum += x, sum2 += x * x;
  }
  // The standard deviation comes from the mean square minus the squared mean. With 20000 draws the
  // error of the mean is about 3 / sqrt(20000) = 0.02, well inside the tolerance of 0.1, and the
  // fixed seed makes the outcome repeatable.
  const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 2.0, 0.1);
  EXPECT_NEAR(sd, 3.0, 0.1);
  Rng a(9), b(9);
  // A ranged draw is lo + (hi - lo) * u with a single uniform draw u. Exact equality holds because
  // the twin evaluates the same expression.
  EXPECT_EQ(a.get(-2.0, 4.0), -2.0 + 6.0 * b.get());
  // A boolean also takes one uniform draw and is true for its upper half.
  EXPECT_EQ(a.getBool(), b.get() >= 0.5);
}

TEST(Rng, FillsDrawInStorageOrder) {
  // Generator b repeats element by element what a does in one fill. Equality therefore proves both
  // the formula and the order, with the column index running fastest in a matrix. It also requires
  // that a fill uses no extra draws.
  Rng a(21), b(21);
  Vector v(5);
  a.setVector(v, -1.0, 1.0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], b.get(-1.0, 1.0));
  Matrix big(4, 6);
  Matrix m(2, 3, big, 1, 2);  // a view with its own stride
  a.setMatrix(m, 0.0, 10.0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), b.get(0.0, 10.0));
  // This element of the parent lies outside the view, so the fill must not have reached it.
  EXPECT_EQ(big(0, 0), 0.0);
  a.setMatrixNormal(m, 1.0, 2.0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), b.getNormal(1.0, 2.0));
  a.setVectorNormal(v, 0.0, 1.0);
  // The twin uses the call without arguments, so mean 0 and deviation 1 must reproduce the plain
  // normal draw exactly.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], b.getNormal());
  zorvek::Tensor t({2, 3, 2});
  a.setTensor(t, 5.0, 6.0);
  for (ZvSize k = 0; k < t.count(); ++k) EXPECT_EQ(t.data()[k], b.get(5.0, 6.0));
}

TEST(Rng, OrthonormalMatrixQuaternionAndConvolution) {
  Rng g(13);
  Matrix q(5, 5);
  g.setMatrixOrthonormal(q);
  Matrix qtq(5, 5);
  // The columns are orthonormal exactly when the transpose times the matrix is the identity, apart
  // from rounding.
  qtq.setTransMatMulMat(q, q);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(qtq(i, j), i == j ? 1.0 : 0.0, 1e-14);
  zorvek::Quaternion r;
  g.setQuaternion(r);
  EXPECT_NEAR(r.cartesianLength(), 1.0, 1e-15);
  EXPECT_EQ(g.getConvolution(Matrix()), 0.0);
  Matrix ones(3, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) ones(i, j) = 1.0;
  Rng a(1), b(1);
  const double c = a.getConvolution(ones);
  double expected = 0;
  // Each of the 12 elements adds its value plus one uniform draw. The sum is built up in the same
  // order as in the generator, since another order could round differently and break the exact
  // comparison.
  for (int k = 0; k < 12; ++k) expected += 1.0 + b.get();
  EXPECT_EQ(c, expected);
}

TEST(Rng, ProcessWideGenerator) {
  EXPECT_EQ(zorvek::rng::uint32(3, 3), 3u);
  ASSERT_NE(zorvek::rng::globRng, nullptr);
  // The pointer is noted after the first draw and compared at the end: later draws of the other
  // kinds must go on with this generator and not install a new one.
  zorvek::Rng* const created = zorvek::rng::globRng;
  const double x = zorvek::rng::real(2.0, 3.0);
  EXPECT_GE(x, 2.0);
  EXPECT_LT(x, 3.0);
  EXPECT_LE(zorvek::rng::uint64(10, 12), 12u);
  zorvek::rng::boolean();
  EXPECT_EQ(zorvek::rng::globRng, created);
}

TEST(Rng, SavedStateContinuesIdenticallyThroughATextFile) {
  for (bool withCache : {false, true}) {
    SCOPED_TRACE(withCache ? "cached normal" : "no cached normal");
    Rng g(99);
    for (int i = 0; i < 7; ++i) g.getUint32();
    g.getNormal();
    // A second draw uses up the cached partner, so the loop saves the state once with the cache
    // empty and once with it filled.
    if (!withCache) g.getNormal();
    ASSERT_EQ(g.hasCachedNormal(), withCache);
    // A large state word keeps its bit pattern through the 32-bit integer form.
    zorvek::SettingsFile tree;
    g.writeToSettingsFile(tree);
    const std::string path = testing::TempDir() + "rng_state.zva";
    ASSERT_EQ(tree.writeZva(path.c_str(), "", "test"), 0);
    zorvek::SettingsFile back;
    ASSERT_EQ(back.readZva(path.c_str(), "", ""), 0);
    std::remove(path.c_str());
    for (const char* key : {"jsr", "jcong", "z", "w", "bmCache", "bmCached"}) EXPECT_TRUE(back.hasSetting(key)) << key;
    // A different seed makes sure that the match below comes from the file and not from equal
    // starting states.
    Rng r(1);
    r.readFromSettingsFile(back);
    EXPECT_TRUE(sameState(g, r));
    // Normal draws come first because they would reveal a lost cache at once. The integers
    // afterwards show that the state words are still in step too.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(g.getNormal(), r.getNormal());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(g.getUint32(), r.getUint32());
  }
}

TEST(Rng, IncompleteStateTreeThrowsAndKeepsTheState) {
  Rng g(4);
  zorvek::SettingsFile tree;
  g.writeToSettingsFile(tree);
  for (const char* key : {"bmCached", "bmCache", "jsr"}) {
    zorvek::SettingsFile partial = tree;
    // The key stays present but holds an empty value, so the failure is one of conversion (256)
    // and not of a setting that is absent.
    partial.setSetting(key, zorvek::Variant());
    Rng r(77);
    const Rng before = r;
    try {
      r.readFromSettingsFile(partial);
      ADD_FAILURE() << key << ": no exception";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(e.text().find("Type does not allow conversion to"), std::string::npos) << e.text();
    }
    // Whichever key fails, nothing may have been taken over, so the values have to be complete
    // before the first one is assigned.
    EXPECT_TRUE(sameState(r, before)) << key;
  }
}
