/*
 * Arithmetic and elementary functions on numbers held as a signed 32-bit mantissa and a 16-bit
 * exponent, worth mantissa * 2^(exponent - 31). Normal form scales a nonzero mantissa to a
 * magnitude between 2^30 and 2^31, and the ordering operators rely on it. The basic operators,
 * roots and powers compute in double and round back to 31 bits, while sine and cosine fold the
 * angle into one quadrant and evaluate a polynomial table with those rounded operators.
 * Conversions to int and to fixed point work on the bits directly and saturate when the value is
 * too large.
 */
#include "fast_float.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kMinMantissa = INT32_MIN;        // -2^31
constexpr int32_t kHalfMantissa = 0x40000000;      // 2^30
constexpr int32_t kMaxMantissa = 0x7FFFFFFF;       // 2^31 - 1

// Left shifts on the unsigned pattern: shifting a negative int is undefined.
inline int32_t shl(int32_t m, unsigned count) {
  return static_cast<int32_t>(static_cast<uint32_t>(m) << count);
}

// The stored exponent wraps modulo 2^16, so callers do their exponent sums in int first.
inline int16_t wrap16(int e) { return static_cast<int16_t>(static_cast<uint16_t>(e)); }

// Shifts m into normal form, adjusting e without wrapping.
void normalizeParts(int& e, int32_t& m) {
  if (m == 0) {
    e = 0;
    return;
  }
  // Shift until bit 30 differs from the sign bit: the count of leading sign bits
  // beyond the first.
  const uint32_t u = m > 0 ? static_cast<uint32_t>(m) : ~static_cast<uint32_t>(m);
  // For e = 31, m = 1 the shift is 30 and the result e = 1, m = 2^30, still 1.0. __builtin_clz is
  // undefined for 0, so -1 has its own case and becomes -2^31.
  const int shift = u == 0 ? 31 : __builtin_clz(u) - 1;  // u == 0: m is -1
  m = shl(m, static_cast<unsigned>(shift));
  e -= shift;
}

FastFloat normalForm(int e, int32_t m) {
  normalizeParts(e, m);
  return FastFloat(wrap16(e), m);
}

// Increments a magnitude of at most 2^31 - 1, carrying into the exponent.
inline void roundUp(int& e, uint32_t& m) {
  if (m == 0x7FFFFFFFu) {
    m = 0x40000000u;
    ++e;
  } else {
    ++m;
  }
}

FastFloat fromDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint32_t top = static_cast<uint32_t>(bits >> 20);  // fraction bits 51..20
  int e;
  uint32_t m;
  if (biased != 0) {
    // A double's significand lies in [1, 2) and this one in [0.5, 1), so the exponent is one
    // higher: 1.0 gives e = 1, m = 2^30.
    e = biased - 1022;
    m = 0x40000000u + (top >> 2);
    if (top & 2u) roundUp(e, m);
  } else if (top == 0) {
    return FastFloat();
  } else {
    // A subnormal has no implicit leading bit, so m can start small; normalForm shifts it up at
    // the end.
    e = -1022;
    m = top >> 1;
    if (top & 1u) roundUp(e, m);
  }
  int32_t sm = static_cast<int32_t>(m);  // m <= 2^31 - 1
  if (negative) sm = -sm;
  // Needed for normal numbers too: -1.0 arrives as e = 1, m = -2^30 and leaves as e = 0, m =
  // -2^31.
  return normalForm(e, sm);
}

double toDouble(FastFloat f) {
  if (f.mantissa == 0) return 0.0;
  int e = f.exponent;
  int32_t m = f.mantissa;
  normalizeParts(e, m);
  const bool negative = m < 0;
  uint32_t magnitude;
  // The magnitude 2^31 needs one bit more than the double path below expects, so it is halved and
  // the exponent raised.
  if (m == kMinMantissa) {
    magnitude = 0x40000000u;
    ++e;
  } else {
    magnitude = negative ? static_cast<uint32_t>(-m) : static_cast<uint32_t>(m);
  }
  const uint64_t sign = negative ? (uint64_t(1) << 63) : 0;
  const int biased = e + 1022;
  uint64_t bits;
  // A 16-bit exponent reaches far beyond the range of double; such values become infinity with
  // their sign.
  if (biased > 2046) {
    bits = sign | (uint64_t(0x7FF) << 52);
  } else if (biased >= 1) {
    bits = sign | (uint64_t(biased) << 52) | (uint64_t(magnitude & 0x3FFFFFFFu) << 22);
  } else {
    // Subnormal: the value in units of 2^-1074, truncated toward zero.
    const int shift = e + 1043;  // <= 21
    uint64_t units = 0;
    if (shift >= 0)
      units = uint64_t(magnitude) << shift;
    else if (shift > -32)
      units = magnitude >> -shift;
    bits = sign | units;
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline FastFloat ff(double value) { return fromDouble(value); }

// x > c for a positive x in normal form.
inline bool exceeds(FastFloat x, FastFloat c) {
  return x.exponent > c.exponent || (x.exponent == c.exponent && x.mantissa > c.mantissa);
}

// Polynomial with the coefficients highest degree first, every step rounded.
FastFloat horner(const FastFloat* table, int count, FastFloat y) {
  FastFloat s = table[0];
  for (int i = 1; i < count; ++i) {
    s = s * y;
    s = s + table[i];
  }
  return s;
}

// Reduction shared by sin and cos: x positive on entry; returns x in [0, pi/2] and
// tells which of the two reflections were applied.
FastFloat reduceToQuadrant(FastFloat x, bool& reflectedPi, bool& reflectedHalfPi) {
  reflectedPi = reflectedHalfPi = false;
  if (x.mantissa > 0) {
    // An angle of 4 becomes 2 pi - 4 = 2.283 and then pi - 2.283 = 0.858, with both flags set.
    if (exceeds(x, FF_2PI)) x = mod2pi(x);
    if (x.mantissa > 0 && exceeds(x, FF_PI)) {
      x = FF_2PI - x;
      reflectedPi = true;
    }
    if (x.mantissa > 0 && exceeds(x, FF_PI_2)) {
      x = FF_PI - x;
      reflectedHalfPi = true;
    }
  }
  return x;
}

}  // namespace

const FastFloat sinChebyshevTable[6] = {
    FastFloat(-6, ffMantissa(0x43FCB096)),  FastFloat(-16, ffMantissa(0x49CBA895)),
    FastFloat(-2, ffMantissa(0xAAAA8D95)),  FastFloat(-24, ffMantissa(0x4BAF1850)),
    FastFloat(0, ffMantissa(0x7FFFFFFF)),   FastFloat(-56, ffMantissa(0x67F34EB6)),
};

// Coefficients of a sine, not a cosine: cos evaluates them at half the angle and derives its
// result from the square.
const FastFloat cosChebyshevTable[8] = {
    FastFloat(-12, ffMantissa(0xA051F7EB)), FastFloat(-15, ffMantissa(0x8F8C89B8)),
    FastFloat(-6, ffMantissa(0x446DB1D9)),  FastFloat(-17, ffMantissa(0x80C96E5A)),
    FastFloat(-2, ffMantissa(0xAAAADDA2)),  FastFloat(-22, ffMantissa(0xB3A03295)),
    FastFloat(1, ffMantissa(0x40000005)),   FastFloat(-52, ffMantissa(0x4F7313EA)),
};

FastFloat& FastFloat::operator=(double value) {
  *this = fromDouble(value);
  return *this;
}

FastFloat& FastFloat::operator=(int value) {
  *this = normalForm(31, value);
  return *this;
}

FastFloat::operator double() const { return toDouble(*this); }

FastFloat::operator int() const {
  // Normal form first, so that a zero or an unnormalised mantissa with a large
  // exponent does not saturate.
  int e = exponent;
  int32_t m = mantissa;
  normalizeParts(e, m);
  // Below 1 in magnitude everything truncates to 0, except -1 itself, whose normal form has
  // exponent 0.
  if (e <= 0) return (e == 0 && m == kMinMantissa) ? -1 : 0;
  if (e <= 30) {
    // Shifting the magnitude truncates toward zero: 2.5 has e = 2, m = 0.625 * 2^31 and gives 2,
    // and -2.5 gives -2.
    const uint32_t magnitude = m < 0 ? 0u - static_cast<uint32_t>(m) : static_cast<uint32_t>(m);
    const int32_t r = static_cast<int32_t>(magnitude >> (31 - e));
    return m < 0 ? -r : r;
  }
  if (e == 31) return m;
  return m >= 0 ? INT32_MAX : INT32_MIN;
}

FastFloat operator+(FastFloat a, FastFloat b) { return ff(double(a) + double(b)); }
FastFloat operator-(FastFloat a, FastFloat b) { return ff(double(a) - double(b)); }
FastFloat operator*(FastFloat a, FastFloat b) { return ff(double(a) * double(b)); }

FastFloat operator/(FastFloat a, FastFloat b) {
  const double divisor = double(b);
  const double dividend = double(a);
  // A zero divisor yields the largest magnitude with the dividend's sign; 0 / 0 takes the positive
  // one.
  if (divisor == 0.0)
    return dividend >= 0.0 ? FastFloat(32767, kMaxMantissa) : FastFloat(32767, kMinMantissa);
  return ff(dividend / divisor);
}

FastFloat& operator+=(FastFloat& a, FastFloat b) { return a = a + b; }
FastFloat& operator-=(FastFloat& a, FastFloat b) { return a = a - b; }
FastFloat& operator*=(FastFloat& a, FastFloat b) { return a = a * b; }
FastFloat& operator/=(FastFloat& a, FastFloat b) { return a = a / b; }

bool operator<(FastFloat a, FastFloat b) {
  if (a.mantissa < 0) {
    // Between two negative numbers the larger exponent is the smaller value: -4 < -1.
    if (b.mantissa >= 0 || a.exponent > b.exponent) return true;
    return a.exponent == b.exponent && a.mantissa < b.mantissa;
  }
  if (a.mantissa == 0) return b.mantissa > 0;
  if (b.mantissa <= 0) return false;
  if (a.exponent < b.exponent) return true;
  return a.exponent == b.exponent && a.mantissa < b.mantissa;
}

bool operator>(FastFloat a, FastFloat b) { return b < a; }
bool operator<=(FastFloat a, FastFloat b) { return a == b || a < b; }
bool operator>=(FastFloat a, FastFloat b) { return b <= a; }
bool operator==(FastFloat a, FastFloat b) {
  // Compares the fields, so unnormalised forms of one number can differ; normalize both sides
  // first.
  return a.exponent == b.exponent && a.mantissa == b.mantissa;
}

FastFloat operator-(FastFloat a) {
  // 2^31 does not fit int32_t, so it is stored as 2^30 with the exponent one higher.
  if (a.mantissa == kMinMantissa) return FastFloat(wrap16(a.exponent + 1), kHalfMantissa);
  return FastFloat(a.exponent, -a.mantissa);
}

FastFloat ff_abs(FastFloat a) { return a.mantissa >= 0 ? a : -a; }

FastFloat normalize(FastFloat a) { return normalForm(a.exponent, a.mantissa); }

FastFloat operator<<(FastFloat a, int16_t count) {
  // Multiplies by 2^count through the exponent alone; the mantissa keeps all its bits.
  return FastFloat(wrap16(a.exponent + count), a.mantissa);
}
FastFloat operator>>(FastFloat a, int16_t count) {
  return FastFloat(wrap16(a.exponent - count), a.mantissa);
}
FastFloat& operator<<=(FastFloat& a, int16_t count) { return a = a << count; }
FastFloat& operator>>=(FastFloat& a, int16_t count) { return a = a >> count; }

FastFloat frac(FastFloat x) {
  const int e = x.exponent;
  if (e <= 0) return (e == 0 && x.mantissa == kMinMantissa) ? FastFloat() : x;
  // No fraction bits remain at this size, and a 32-bit shift by 32 or more would be undefined.
  if (e >= 32) return FastFloat();
  const uint32_t fraction = (static_cast<uint32_t>(x.mantissa) << e) & 0x7FFFFFFFu;
  // Must precede the negative case, which would turn a whole number such as -2 into -1.
  if (fraction == 0) return FastFloat();
  if (x.mantissa >= 0) return normalForm(0, static_cast<int32_t>(fraction));
  // Keeps the sign of x: for -2.5 the masked bits are 2^30, and 2^30 - 2^31 = -2^30 stands for
  // -0.5.
  return normalForm(0, static_cast<int32_t>(fraction) + kMinMantissa);
}

// Takes the fraction of x counted in full turns; a negative x gives a result that is negative or
// zero.
FastFloat mod2pi(FastFloat x) { return FF_2PI * frac(x * FF_INV2PI); }

FastFloat sin(FastFloat x) {
  bool negative = x.mantissa < 0;
  if (negative) x = -x;
  bool reflectedPi, reflectedHalfPi;
  x = reduceToQuadrant(x, reflectedPi, reflectedHalfPi);
  // sin(2 pi - x) = -sin(x), whereas sin(pi - x) = sin(x), so the second flag is not used.
  if (reflectedPi) negative = !negative;
  FastFloat s = horner(sinChebyshevTable, 6, x * FF_INV9);
  // The polynomial gives the sine of a ninth of the angle; sin(3t) = s * (3 - 4 s^2), applied
  // twice, restores the full angle. The shift by 2 is the factor 4.
  for (int k = 0; k < 2; ++k) s = s * (FF_3 - ((s * s) << 2));
  return negative ? -s : s;
}

FastFloat cos(FastFloat x) {
  if (x.mantissa < 0) x = -x;
  bool reflectedPi, flip;
  x = reduceToQuadrant(x, reflectedPi, flip);
  const FastFloat s = horner(cosChebyshevTable, 8, x * FF_INV2);
  // Half-angle identity: cos(x) = 1 - 2 sin^2(x / 2). Only the reflection at pi / 2 changes the
  // sign.
  const FastFloat c = FF_ONE - ((s * s) << 1);
  return flip ? -c : c;
}

FastFloat sqrt(FastFloat x) { return ff(std::sqrt(double(x))); }
FastFloat acos(FastFloat x) { return ff(std::acos(double(x))); }
FastFloat asin(FastFloat x) { return ff(std::asin(double(x))); }
FastFloat exp(FastFloat x) { return pow(E_VALUE, x); }
FastFloat atan2(FastFloat y, FastFloat x) { return ff(std::atan2(double(y), double(x))); }
FastFloat pow(FastFloat base, FastFloat exponent) {
  return ff(std::pow(double(base), double(exponent)));
}

int32_t round(FastFloat x) {
  // The int conversion truncates, so adding half away from zero makes 2.5 round to 3 and -2.5 to
  // -3.
  const double shifted = x.mantissa >= 0 ? double(x) + 0.5 : double(x) - 0.5;
  return int(ff(shifted));
}

Fixed16p32 Fixed16p32::operator=(FastFloat value) {
  const int e = value.exponent;
  const int32_t m = value.mantissa;
  // The integer part has 16 signed bits, so a normal-form value with an exponent above 15
  // saturates.
  if (e > 15) {
    integerPart = m >= 0 ? INT16_MAX : INT16_MIN;
    fraction = m >= 0 ? 0xFFFFFFFFu : 0u;
    return *this;
  }
  uint64_t n;  // the 48-bit number as a 64-bit two's-complement pattern
  if (e >= 0) {
    // In units of 2^-32 the value is m * 2^(e + 1): 1.0 (e = 1, m = 2^30) gives 2^32, integer part
    // 1 and fraction 0.
    n = static_cast<uint64_t>(static_cast<int64_t>(m)) << (e + 1);
  } else {
    // Flooring keeps the fraction a positive addend: -0.25 gives integer part -1 and fraction
    // 0xC0000000, that is -1 + 0.75. A tiny negative value ends at -2^-32, not 0.
    const int shift = -e - 1;
    int64_t q;
    if (shift >= 32)
      q = m >= 0 ? 0 : -1;
    else if (m >= 0)
      q = m >> shift;
    else
      q = ~(~static_cast<int64_t>(m) >> shift);  // floor division by 2^shift
    n = static_cast<uint64_t>(q);
  }
  fraction = static_cast<uint32_t>(n);
  integerPart = static_cast<int16_t>(static_cast<uint16_t>(n >> 32));
  return *this;
}
