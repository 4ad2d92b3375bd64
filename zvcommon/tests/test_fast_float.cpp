/*
 * Checks FastFloat, a six-byte number worth mantissa * 2^(exponent - 31), and its conversion to
 * Fixed16p32. Small helpers build values through assignment and compare results bit by bit or
 * field by field, while two oracle functions recompute the conversions with frexp, ldexp and plain
 * rounding. The tests feed fixed cases and seeded random values through both routes and expect the
 * same answer. Random generators have constant seeds, so a failing value comes back on the next
 * run. Exact field comparison matters because one value can have several exponent and mantissa
 * pairs.
 */
#include "fast_float.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using Bytes = std::array<unsigned char, 6>;

// The copy exposes the storage order: two exponent bytes, then four mantissa bytes, both lowest
// byte first in the expected images below.
Bytes bytesOf(FastFloat f) {
  Bytes b;
  std::memcpy(b.data(), &f, 6);
  return b;
}

FastFloat ffOf(double v) {
  FastFloat f;
  f = v;
  return f;
}

// Kept apart from ffOf so that an int reaches the assignment as an int; passing it to ffOf would
// widen it to double first.
FastFloat ffOfInt(int v) {
  FastFloat f;
  f = v;
  return f;
}

// Independent model of the conversions: frexp/ldexp and plain rounding on the
// value, no bit fiddling.
FastFloat oracleFromDouble(double x) {
  // Rounding works on the magnitude and the sign is put back at the end, so halves round away from
  // zero on both sides.
  const double a = std::fabs(x);
  double m0;
  int e;
  if (a < DBL_MIN) {
    // The format keeps 31 bits below 2^-1022 + 31: units of 2^-1053, half up.
    m0 = std::floor(std::ldexp(a, 1053) + 0.5);
    // Anything under half a unit of 2^-1053 has no mantissa left and becomes the zero with both
    // fields 0, which also drops the sign.
    if (m0 == 0.0) return FastFloat();
    int k;
    // m0 is now a whole count of units, at most 2^31, so splitting it again and scaling the
    // fraction to 31 bits is exact. The exponent takes back the 1053 that was scaled in: 2^-1050
    // is 8 units, frexp gives 0.5 and k = 4, hence mantissa 2^30 and e = -1049.
    const double f = std::frexp(m0, &k);
    m0 = std::ldexp(f, 31);
    e = k - 1053;
  } else {
    int k;
    const double f = std::frexp(a, &k);
    // A fraction in [0.5, 1) becomes a mantissa in [2^30, 2^31]. For 0.1, frexp gives 0.8 and k =
    // -3; 0.8 * 2^31 = 1717986918.4 rounds to 0x66666666 with exponent -3.
    m0 = std::floor(std::ldexp(f, 31) + 0.5);
    e = k;
    // Rounding can reach 2^31, which does not fit a positive int32. Halving the mantissa and
    // raising the exponent keeps the value.
    if (m0 == 2147483648.0) {
      m0 = 1073741824.0;
      ++e;
    }
  }
  int64_t m = static_cast<int64_t>(m0);
  if (std::signbit(x)) {
    m = -m;
    // Negative normal mantissas run from -2^31 up to, but not including, -2^30, so the power of
    // two moves one exponent down. For -1.0 the pair (1, -2^30) becomes (0, INT32_MIN), which is
    // the same value.
    if (m == -(int64_t(1) << 30)) {
      m = INT32_MIN;
      --e;
    }
  }
  return FastFloat(static_cast<int16_t>(e), static_cast<int32_t>(m));
}

double oracleToDouble(FastFloat f) {
  // A zero mantissa is +0.0 whatever the exponent says, so this must come before any scaling.
  if (f.mantissa == 0) return 0.0;
  const int k = f.exponent - 31;
  // An int32 fits a double exactly, so the scaling is exact while the result stays in the normal
  // range; only below it would ldexp round instead of truncate.
  const double v = std::ldexp(static_cast<double>(f.mantissa), k);
  if (std::fabs(v) >= DBL_MIN || std::isinf(v)) return v;
  // Below the normal range: truncate toward zero to a multiple of 2^-1074.
  const double units = std::trunc(std::ldexp(static_cast<double>(f.mantissa), k + 1074));
  // A non-zero mantissa that truncates away keeps its sign, so a tiny negative value gives -0.0,
  // unlike a stored zero.
  if (units == 0.0) return std::copysign(0.0, static_cast<double>(f.mantissa));
  return std::ldexp(units, -1074);
}

double fromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Compares the bit patterns, so 0.0 and -0.0 differ here although == calls them equal.
bool sameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult sameFF(FastFloat got, FastFloat want) {
  // Stricter than comparing values: (1, -2^30) and (0, INT32_MIN) both read as -1.0 but do not
  // match here.
  if (got.exponent == want.exponent && got.mantissa == want.mantissa)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.exponent << ", " << got.mantissa
                                       << "), want (" << want.exponent << ", " << want.mantissa
                                       << ")";
}

TEST(FastFloatTest, ByteImagesAndBack) {
  struct Case {
    double value;
    Bytes bytes;
    double back;
  } cases[] = {
      {0.1, {0xFD, 0xFF, 0x66, 0x66, 0x66, 0x66}, 0.09999999997671694},
      {1.0, {0x01, 0x00, 0x00, 0x00, 0x00, 0x40}, 1.0},
      {-1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, -1.0},
      {0.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x40}, 0.5},
      {9.81, {0x04, 0x00, 0x48, 0xE1, 0x7A, 0x4E}, 9.8100000023841858},
      {0.0, {0, 0, 0, 0, 0, 0}, 0.0},
      {-0.0, {0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const FastFloat f = ffOf(c.value);
    EXPECT_EQ(bytesOf(f), c.bytes);
    // The bitwise check matters for the -0.0 row: it must come back as +0.0, which an ordinary
    // comparison could not tell apart.
    EXPECT_TRUE(sameDouble(double(f), c.back)) << double(f);
  }
  // Read in place from an odd offset.
  unsigned char buffer[9] = {0xAA, 0xFD, 0xFF, 0x66, 0x66, 0x66, 0x66, 0xBB, 0xCC};
  FastFloat g;
  std::memcpy(&g, buffer + 1, 6);
  EXPECT_EQ(double(g), 0.09999999997671694);
}

TEST(FastFloatTest, ConstantsHaveTheirValues) {
  struct Case {
    FastFloat f;
    double value;
  } cases[] = {
      {E_VALUE, 2.718281827867031},   {halfFF, 0.5},
      {FF_INV2, 0.5},                 {FF_ONE, 1.0},
      {FF_3, 3.0},                    {FF_INV9, 0.11111111112404615},
      {FF_PI, 3.1415926534682512},    {FF_2PI, 6.2831853069365025},
      {FF_INV2PI, 0.15915494307409972}, {FF_PI_2, 1.5707963267341256},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(double(c.f), c.value);
  const double sinValues[] = {0.008299202818, 8.797114027e-06, -0.1666675335,
                              3.524309244e-08, 0.9999999995,  1.12703271e-17};
  // The ratio makes the tolerance relative. The coefficients go down to about 1e-17, where an
  // absolute 1e-9 would accept nearly anything.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(double(sinChebyshevTable[i]) / sinValues[i], 1.0, 1e-9) << i;
  const double cosValues[] = {-0.0001824947564, -2.681041326e-05, 0.008353087767,
                              -7.582495208e-06, -0.1666651478,    -1.422580856e-07,
                              1.000000005,      1.37822952e-16};
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(double(cosChebyshevTable[i]) / cosValues[i], 1.0, 1e-9) << i;
}

TEST(FastFloatTest, ConversionsMatchFrexpLdexpModel) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> moderate(-1e6, 1e6);
  // As raw bits these have a zero exponent field and a non-zero fraction, which is exactly the set
  // of positive subnormals; the sign bit is added when the value is drawn.
  std::uniform_int_distribution<uint64_t> subnormalBits(1, (uint64_t(1) << 52) - 1);
  int checked = 0;
  for (int i = 0; i < 1000000; ++i) {
    double x;
    switch (i % 4) {
      case 0:
      case 1: x = fromBits(rng()); break;  // every exponent
      case 2: x = moderate(rng); break;
      default: x = fromBits(subnormalBits(rng) | (rng() & (uint64_t(1) << 63))); break;
    }
    // Random bit patterns include infinities and NaN, which the model cannot handle: its cast to
    // an integer needs a finite value.
    if (!std::isfinite(x)) continue;
    const FastFloat f = ffOf(x);
    const FastFloat want = oracleFromDouble(x);
    // The fields are compared directly first, so the assertion and its message are built only on a
    // mismatch and not a million times.
    if (f.exponent != want.exponent || f.mantissa != want.mantissa) {
      ASSERT_TRUE(sameFF(f, want)) << "x = " << x;
    }
    const double back = double(f);
    const double wantBack = oracleToDouble(want);
    if (!sameDouble(back, wantBack)) {
      ASSERT_EQ(back, wantBack) << "x = " << x;
    }
    ++checked;
  }
  // Guards against a loop that skips nearly everything. About one random pattern in 2048 is not
  // finite, and only half the rounds use such patterns, so roughly 250 skips are expected.
  EXPECT_GT(checked, 990000);
}

TEST(FastFloatTest, ToDoubleOfArbitraryFieldsMatchesModel) {
  // Includes mantissas outside normal form and exponents beyond the double range.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = rng();
    FastFloat f(static_cast<int16_t>(r & 0xFFFF), static_cast<int32_t>(r >> 32));
    // Shifting by 0 to 30 bits leaves mantissas with few significant bits, down to 1 from
    // 0x40000000, so the conversion must cope without leading bits in place.
    if (i % 3 == 0) f.mantissa >>= (r >> 16) % 31;  // short mantissas
    const double got = double(f);
    const double want = oracleToDouble(f);
    if (!sameDouble(got, want)) {
      ASSERT_EQ(got, want) << "e = " << int16_t{f.exponent} << ", m = " << int32_t{f.mantissa};
    }
  }
  // Every exponent around the subnormal range, with mantissas whose low bits
  // decide the truncation.
  const int32_t mantissas[] = {0x7FFFFFFF, 0x40000000, 0x40000001, 0x5FFFFFFF, 0x55555555,
                               INT32_MIN,  -0x7FFFFFFF, -0x40000001, -0x60000001, 3};
  // With mantissa 2^30 the value is 2^(e - 1), so normal doubles begin at e = -1021 and the last
  // subnormal, 2^-1074, is at e = -1073. The range goes past both ends.
  for (int e = -1110; e <= -1015; ++e)
    for (int32_t m : mantissas) {
      const FastFloat f(static_cast<int16_t>(e), m);
      const double got = double(f);
      const double want = oracleToDouble(f);
      if (!sameDouble(got, want)) {
        ASSERT_EQ(got, want) << "e = " << e << ", m = " << m;
      }
    }
}

TEST(FastFloatTest, SubnormalsInfinitiesAndNaN) {
  // 2^-1055 is below the format's reach.
  EXPECT_TRUE(sameFF(ffOf(std::ldexp(1.0, -1055)), FastFloat()));
  const FastFloat tiny = ffOf(std::ldexp(1.0, -1050));
  // Copies: the assertions bind references, which a packed member cannot take.
  EXPECT_NE(int32_t{tiny.mantissa}, 0);
  // The exponent field goes well below the smallest double exponent; this value is stored as
  // (-1049, 2^30).
  EXPECT_LT(int16_t{tiny.exponent}, -1022);
  EXPECT_EQ(double(tiny), std::ldexp(1.0, -1050));
  EXPECT_TRUE(sameFF(ffOf(-std::ldexp(1.0, -1050)), oracleFromDouble(-std::ldexp(1.0, -1050))));
  // The largest subnormal rounds up into 2^-1022 by the carry rule.
  const FastFloat top = ffOf(fromBits(0x000FFFFFFFFFFFFFull));
  // The input is 2^31 - 2^-21 units of 2^-1053, which rounds to 2^31 units, that is 2^-1022.
  EXPECT_TRUE(sameFF(top, FastFloat(-1021, 0x40000000)));

  // Fraction bits 51..21 all ones round up into the next exponent.
  const FastFloat carry = ffOf(fromBits(0x3FFFFFFFFFE00000ull));  // just below 2
  // The fraction scales to 2^31 - 0.5, the half rounds it up to 2^31, and the carry turns exponent
  // 1 into 2.
  EXPECT_TRUE(sameFF(carry, FastFloat(2, 0x40000000)));
  EXPECT_EQ(double(carry), 2.0);

  EXPECT_EQ(double(ffOf(HUGE_VAL)), HUGE_VAL);
  EXPECT_EQ(double(ffOf(-HUGE_VAL)), -HUGE_VAL);
  // There is no separate code for infinity. This pair is worth 2^1024, just past the largest
  // double, so it overflows back to infinity when read.
  EXPECT_TRUE(sameFF(ffOf(HUGE_VAL), FastFloat(1025, 0x40000000)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has no form of its own either and reads back as an infinity with the sign bit of the NaN.
  EXPECT_EQ(double(ffOf(nan)), HUGE_VAL);
  EXPECT_EQ(double(ffOf(-nan)), -HUGE_VAL);

  EXPECT_EQ(double(FastFloat(32767, 0x7FFFFFFF)), HUGE_VAL);
  EXPECT_EQ(double(FastFloat(2000, 0x40000000)), HUGE_VAL);
  EXPECT_EQ(double(FastFloat(2000, INT32_MIN)), -HUGE_VAL);
  EXPECT_TRUE(sameDouble(double(FastFloat(-1100, 0x40000000)), 0.0));
  EXPECT_TRUE(sameDouble(double(FastFloat(-1100, INT32_MIN)), -0.0));
  // Not in normal form: normalised first, the exponent does not wrap.
  EXPECT_EQ(double(FastFloat(-32768, 1)), 0.0);
  EXPECT_EQ(double(FastFloat(5, 1)), std::ldexp(1.0, -26));
}

TEST(FastFloatTest, Integers) {
  const int values[] = {0, 1, -1, 2, -2, 3, 7, -7, 1000, -65536, 123456789,
                        INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x40000000, -0x40000000};
  for (int v : values) {
    SCOPED_TRACE(v);
    const FastFloat f = ffOfInt(v);
    EXPECT_EQ(double(f), static_cast<double>(v));
    EXPECT_EQ(int(f), v);
    // Unchanged by normalize, so the conversion from int already yields the normal form, on which
    // field-wise equality depends.
    EXPECT_TRUE(sameFF(f, normalize(f)));
    EXPECT_TRUE(sameFF(f, ffOf(v)));
  }
  EXPECT_TRUE(sameFF(ffOfInt(-1), FastFloat(0, INT32_MIN)));

  struct Case {
    double value;
    int truncated;
  } cases[] = {{2.75, 2},          {-2.75, -2},          {-1.0, -1},         {-0.5, 0},
               {0.999, 0},         {3e9, INT32_MAX},     {-3e9, INT32_MIN},  {2147483647.0, INT32_MAX},
               {-2147483648.0, INT32_MIN}, {1e-30, 0},  {65535.9, 65535}};
  // Truncation is toward zero, so -2.75 gives -2, and values outside the int range stop at the
  // nearest limit.
  for (const Case& c : cases) EXPECT_EQ(int(ffOf(c.value)), c.truncated) << c.value;
  // A zero or a short mantissa with a large exponent is normalised before truncating.
  EXPECT_EQ(int(FastFloat(40, 0)), 0);
  // The value is 1 * 2^(40 - 31) = 512; judging by the exponent 40 alone would wrongly saturate.
  EXPECT_EQ(int(FastFloat(40, 1)), 512);
  EXPECT_EQ(int(FastFloat(0, INT32_MIN)), -1);
}

TEST(FastFloatTest, RoundFracAndDivision) {
  struct RoundCase {
    double value;
    int rounded;
  } rounds[] = {{2.5, 3}, {-2.5, -3}, {-0.7, -1}, {0.49, 0}, {0.0, 0}, {1e12, INT32_MAX}};
  // Halves go away from zero, so -2.5 gives -3, and 1e12 saturates at INT32_MAX.
  for (const RoundCase& c : rounds) EXPECT_EQ(round(ffOf(c.value)), c.rounded) << c.value;

  struct FracCase {
    double value;
    double fraction;
  } fracs[] = {{2.75, 0.75}, {-2.75, -0.75}, {-1.0, 0.0}, {0.3, double(ffOf(0.3))},
               {5.0, 0.0},   {1e10, 0.0},    {-3.25, -0.25}};
  for (const FracCase& c : fracs) {
    const FastFloat f = frac(ffOf(c.value));
    EXPECT_EQ(double(f), c.fraction) << c.value;
    EXPECT_TRUE(sameFF(f, normalize(f))) << c.value;
  }
  // -1.0 is stored with exponent 0, the same as fractions in [0.5, 1), so the exponent alone does
  // not show that it is a whole number.
  EXPECT_TRUE(sameFF(frac(ffOf(-1.0)), FastFloat()));

  // Division by zero saturates to the largest magnitude with the sign of the dividend; a zero
  // dividend counts as positive.
  EXPECT_TRUE(sameFF(FF_ONE / FastFloat(), FastFloat(32767, 0x7FFFFFFF)));
  EXPECT_TRUE(sameFF(-FF_ONE / FastFloat(), FastFloat(32767, INT32_MIN)));
  EXPECT_TRUE(sameFF(FastFloat() / FastFloat(), FastFloat(32767, 0x7FFFFFFF)));
  // A zero with another exponent is still a zero divisor.
  EXPECT_TRUE(sameFF(FF_ONE / FastFloat(9, 0), FastFloat(32767, 0x7FFFFFFF)));

  FastFloat x = ffOf(1.5);
  x += ffOf(2.25);
  EXPECT_EQ(double(x), 3.75);
  x -= ffOf(0.75);
  EXPECT_EQ(double(x), 3.0);
  x *= ffOf(-2.0);
  EXPECT_EQ(double(x), -6.0);
  x /= ffOf(4.0);
  EXPECT_EQ(double(x), -1.5);
  // Cancellation must give the zero with both fields 0, since a leftover exponent would make it
  // unequal to other zeros.
  EXPECT_TRUE(sameFF(ffOf(0.1) - ffOf(0.1), FastFloat()));
  // Every result carries the rounding of the double conversion.
  EXPECT_TRUE(sameFF(ffOf(1.0) / ffOf(3.0), ffOf(double(ffOf(1.0)) / 3.0)));
}

TEST(FastFloatTest, ComparisonsSignAndShifts) {
  const FastFloat minusOne = ffOf(-1.0), half = ffOf(0.5), zero;
  EXPECT_TRUE(minusOne < half);
  EXPECT_TRUE(half > minusOne);
  EXPECT_TRUE(minusOne <= minusOne);
  EXPECT_TRUE(minusOne >= minusOne);
  EXPECT_FALSE(half < minusOne);
  EXPECT_TRUE(zero < half);
  EXPECT_TRUE(minusOne < zero);
  EXPECT_FALSE(zero < zero);

  // Ordering of the normal forms agrees with the values.
  const double values[] = {-1e9, -3.5, -1.0, -0.75, -0.5, -1e-9, 0.0, 1e-9, 0.5, 0.75, 1.0, 3.5, 1e9};
  for (double a : values)
    for (double b : values) {
      // Inputs from ffOf are in normal form, which the ordering relies on. The list holds both
      // signs, zero and pairs sharing an exponent, such as -1.0 and 0.5.
      EXPECT_EQ(ffOf(a) < ffOf(b), a < b) << a << " < " << b;
      EXPECT_EQ(ffOf(a) <= ffOf(b), a <= b) << a << " <= " << b;
      EXPECT_EQ(ffOf(a) == ffOf(b), a == b) << a << " == " << b;
    }

  const FastFloat negOne = -FF_ONE;
  // Negation flips the mantissa and leaves the exponent, so the result is -1.0 outside normal
  // form. Equality compares fields, hence it differs from the converted -1.0 until it is
  // normalised.
  EXPECT_TRUE(sameFF(negOne, FastFloat(1, -0x40000000)));
  EXPECT_FALSE(negOne == minusOne);
  EXPECT_EQ(double(negOne), -1.0);
  // INT32_MIN has no positive counterpart in 32 bits, so here the result must be (1, 2^30), with
  // the exponent raised.
  EXPECT_TRUE(sameFF(-minusOne, FF_ONE));
  EXPECT_TRUE(sameFF(ff_abs(minusOne), FF_ONE));
  EXPECT_TRUE(sameFF(ff_abs(half), half));
  EXPECT_TRUE(sameFF(normalize(negOne), minusOne));
  EXPECT_TRUE(sameFF(normalize(FastFloat(7, 0)), FastFloat()));
  EXPECT_TRUE(sameFF(normalize(FastFloat(31, 3)), ffOf(3.0)));

  const FastFloat shiftedZero = zero << 3;
  // A shift only adds to the exponent, even for zero. The result still reads as 0.0 but no longer
  // equals the plain zero.
  EXPECT_TRUE(sameFF(shiftedZero, FastFloat(3, 0)));
  EXPECT_EQ(double(shiftedZero), 0.0);
  EXPECT_FALSE(shiftedZero == zero);
  EXPECT_EQ(double(FF_3 << 4), 48.0);
  EXPECT_EQ(double(FF_3 >> 2), 0.75);
  FastFloat y = FF_ONE;
  y <<= 10;
  EXPECT_EQ(double(y), 1024.0);
  y >>= 11;
  EXPECT_EQ(double(y), 0.5);
  EXPECT_EQ(int16_t{(FastFloat(32767, 0x40000000) << 1).exponent}, -32768);  // wraps
}

TEST(FastFloatTest, SineAndCosine) {
  EXPECT_NEAR(double(sin(FF_ONE)), 0.8414709847, 1e-9);
  EXPECT_NEAR(double(cos(FF_ONE)), 0.5403023055, 1e-9);
  EXPECT_EQ(double(sin(ffOf(-1.0))), -double(sin(FF_ONE)));
  EXPECT_EQ(double(cos(ffOf(-1.0))), double(cos(FF_ONE)));
  EXPECT_EQ(double(cos(FastFloat())), 1.0);
  // The approximation leaves a tiny residue at zero, so callers cannot expect sin(0) to compare
  // equal to 0.
  EXPECT_NEAR(double(sin(FastFloat())), 1.01e-16, 0.01e-16);

  double worstAtArgument = 0, worstAtDouble = 0;
  for (int i = -20000; i <= 20000; ++i) {
    // The small offset, cycling with i, moves the points off the regular grid so that the low
    // mantissa bits vary.
    const double x = i * 0.0005 + 1.3e-7 * (i % 7);  // |x| <= 10
    const FastFloat f = ffOf(x);
    const double xf = double(f);
    const double s = double(sin(f)), c = double(cos(f));
    // Two errors are tracked. Measured at xf, only the function's own error counts; measured at x,
    // the rounding of the argument is added, up to 2^-28 or about 3.7e-9 near 10, which explains
    // the looser second limit.
    worstAtArgument = std::max({worstAtArgument, std::fabs(s - std::sin(xf)), std::fabs(c - std::cos(xf))});
    worstAtDouble = std::max({worstAtDouble, std::fabs(s - std::sin(x)), std::fabs(c - std::cos(x))});
  }
  EXPECT_LT(worstAtArgument, 6e-9);
  EXPECT_LT(worstAtDouble, 1e-8);

  // Larger arguments lose accuracy through the reduction, but stay bounded.
  for (double x : {37.0, -55.5, 99.0}) {
    const FastFloat f = ffOf(x);
    EXPECT_NEAR(double(sin(f)), std::sin(double(f)), 1e-7) << x;
    EXPECT_NEAR(double(cos(f)), std::cos(double(f)), 1e-7) << x;
  }
  const FastFloat r = mod2pi(ffOf(20.0));
  // Three whole turns, about 18.85, fit into 20 and leave about 1.15; the negative argument gives
  // the mirrored remainder.
  EXPECT_NEAR(double(r), 20.0 - 3 * 2 * M_PI, 1e-8);
  EXPECT_NEAR(double(mod2pi(ffOf(-20.0))), -(20.0 - 3 * 2 * M_PI), 1e-8);
}

TEST(FastFloatTest, LibraryFunctions) {
  // The arguments here are exact in the format, so the expected value is the standard library's
  // double result rounded once.
  EXPECT_EQ(double(sqrt(ffOf(2.0))), double(ffOf(std::sqrt(2.0))));
  EXPECT_EQ(double(acos(ffOf(0.5))), double(ffOf(std::acos(0.5))));
  EXPECT_EQ(double(asin(ffOf(0.5))), double(ffOf(std::asin(0.5))));
  EXPECT_EQ(double(atan2(ffOf(1.0), ffOf(-1.0))), double(ffOf(std::atan2(1.0, -1.0))));
  EXPECT_EQ(double(pow(ffOf(2.0), ffOf(10.0))), 1024.0);
  EXPECT_EQ(double(exp(FF_ONE)), double(E_VALUE));
  EXPECT_NEAR(double(exp(ffOf(2.0))), std::exp(2.0), 1e-8);
  // Out of the domain: NaN, which reads back as an infinity.
  EXPECT_TRUE(std::isinf(double(sqrt(ffOf(-1.0)))));
  EXPECT_TRUE(std::isinf(double(acos(ffOf(2.0)))));
}

TEST(FastFloatTest, Fixed16p32) {
  struct Case {
    FastFloat from;
    int16_t integerPart;
    uint32_t fraction;
  } cases[] = {
      {ffOf(1.5), 1, 0x80000000u},
      {ffOf(-0.5), -1, 0x80000000u},
      {ffOf(40000.0), 32767, 0xFFFFFFFFu},
      {ffOf(-40000.0), -32768, 0u},
      {ffOf(32767.5), 32767, 0x80000000u},
      {ffOf(-32768.0), -32768, 0u},
      {ffOf(0.0), 0, 0u},
      {ffOf(0.25), 0, 0x40000000u},
      {ffOf(-1.25), -2, 0xC0000000u},
      {ffOf(std::ldexp(1.0, -40)), 0, 0u},
      {ffOf(-std::ldexp(1.0, -40)), -1, 0xFFFFFFFFu},  // rounds toward minus infinity
      {ffOf(std::ldexp(3.0, -33)), 0, 1u},
      {ffOf(-std::ldexp(3.0, -33)), -1, 0xFFFFFFFEu},
      {FastFloat(-100, INT32_MIN), -1, 0xFFFFFFFFu},
      {FastFloat(-100, 0x40000000), 0, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(double(c.from));
    Fixed16p32 fx;
    // Also checks that the assignment yields the assigned value, so it can be chained.
    const Fixed16p32 copy = (fx = c.from);
    EXPECT_EQ(int16_t{fx.integerPart}, c.integerPart);  // copies: packed members
    // The fraction counts upward from the floor, in units of 2^-32, for negative values too: -1.25
    // is -2 + 0.75, stored as -2 and 0xC0000000. Out-of-range values stop at the ends, so 40000
    // gives 32767 with all fraction bits set.
    EXPECT_EQ(uint32_t{fx.fraction}, c.fraction);
    EXPECT_EQ(int16_t{copy.integerPart}, c.integerPart);
    EXPECT_EQ(uint32_t{copy.fraction}, c.fraction);
  }
  // Inside the range the result is floor(value * 2^32).
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> dist(-32768.0, 32767.0);
  for (int i = 0; i < 20000; ++i) {
    // Scaling down by up to 2^39 yields values with bits below 2^-32, where the floor has
    // something to cut off.
    const FastFloat f = ffOf(dist(rng) * std::ldexp(1.0, -static_cast<int>(rng() % 40)));
    Fixed16p32 fx;
    fx = f;
    // The signed integer part is widened before scaling and the unsigned fraction is then added,
    // which rebuilds the count of 2^-32 units. Its magnitude is at most 2^47, so the cast to
    // double below is exact.
    const int64_t n = (static_cast<int64_t>(fx.integerPart) * 4294967296LL) + fx.fraction;
    const double want = std::floor(std::ldexp(double(f), 32));
    ASSERT_EQ(static_cast<double>(n), want) << double(f);
  }
}

}  // namespace
