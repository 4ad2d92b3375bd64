// The devices' 6-byte floating-point number and its 48-bit fixed-point companion.
//
// FastFloat: signed 16-bit exponent e, then signed 32-bit mantissa m, both
// little-endian and packed; the value is m * 2^(e - 31). Normal form: zero is
// (0, 0); a positive m has bit 30 set and bit 31 clear, a negative m bit 31 set and
// bit 30 clear. Conversions from double and int and normalize() give normal form.
// All arithmetic goes through double and is rounded back by the double conversion.
#pragma once

// <cmath> before the overloads below: when a first declaration of sqrt, exp, pow, ... is
// not the C library's, the compiler stops treating those names as built-ins, and every
// std::sqrt of a source that includes this header first becomes a call.
#include <cmath>
#include <cstdint>

struct __attribute__((packed)) FastFloat {
  int16_t exponent = 0;
  int32_t mantissa = 0;

  constexpr FastFloat() = default;
  constexpr FastFloat(int16_t e, int32_t m) : exponent(e), mantissa(m) {}

  // Rounds to nearest on the magnitude, ties away from zero (31 significant bits).
  FastFloat& operator=(double value);
  // Exact.
  FastFloat& operator=(int value);

  operator double() const;
  // Truncates toward zero; saturates beyond the 32-bit range.
  operator int() const;
};
static_assert(sizeof(FastFloat) == 6, "FastFloat is 6 packed bytes");

// Mantissas given as 32-bit patterns.
constexpr int32_t ffMantissa(uint32_t pattern) { return static_cast<int32_t>(pattern); }

constexpr FastFloat E_VALUE{2, 0x56FC2A2C};
constexpr FastFloat halfFF{0, 0x40000000};
constexpr FastFloat FF_INV2 = halfFF;
constexpr FastFloat FF_ONE{1, 0x40000000};
constexpr FastFloat FF_3{2, 0x60000000};
constexpr FastFloat FF_INV9{-3, 0x71C71C72};
constexpr FastFloat FF_PI{2, 0x6487ED51};
constexpr FastFloat FF_2PI{3, 0x6487ED51};
constexpr FastFloat FF_INV2PI{-2, 0x517CC1B7};
constexpr FastFloat FF_PI_2{1, 0x6487ED51};

// Sine on [0, pi/18], highest degree first (degree 5 to 0).
extern const FastFloat sinChebyshevTable[6];
// Sine on [0, pi/4], highest degree first (degree 7 to 0); the cosine uses it at
// the half angle.
extern const FastFloat cosChebyshevTable[8];

FastFloat operator+(FastFloat a, FastFloat b);
FastFloat operator-(FastFloat a, FastFloat b);
FastFloat operator*(FastFloat a, FastFloat b);
// A zero divisor saturates: (32767, 0x7FFFFFFF) for a dividend >= 0, else
// (32767, -2^31).
FastFloat operator/(FastFloat a, FastFloat b);
FastFloat& operator+=(FastFloat& a, FastFloat b);
FastFloat& operator-=(FastFloat& a, FastFloat b);
FastFloat& operator*=(FastFloat& a, FastFloat b);
FastFloat& operator/=(FastFloat& a, FastFloat b);

// Field comparisons; meaningful for operands in normal form.
bool operator<(FastFloat a, FastFloat b);
bool operator>(FastFloat a, FastFloat b);
bool operator<=(FastFloat a, FastFloat b);
bool operator>=(FastFloat a, FastFloat b);
bool operator==(FastFloat a, FastFloat b);

// Negation without renormalising: (e, 2^30) gives (e, -2^30).
FastFloat operator-(FastFloat a);
FastFloat ff_abs(FastFloat a);
FastFloat normalize(FastFloat a);

// Multiply or divide by 2^count: only the exponent changes (wrapping at 16 bits).
FastFloat operator<<(FastFloat a, int16_t count);
FastFloat operator>>(FastFloat a, int16_t count);
// Plain int counts pick these rather than the built-in shift of operator int.
inline FastFloat operator<<(FastFloat a, int count) { return a << static_cast<int16_t>(count); }
inline FastFloat operator>>(FastFloat a, int count) { return a >> static_cast<int16_t>(count); }
FastFloat& operator<<=(FastFloat& a, int16_t count);
FastFloat& operator>>=(FastFloat& a, int16_t count);

// x - trunc(x), with the sign of x.
FastFloat frac(FastFloat x);
// x reduced to (-2pi, 2pi), keeping its sign.
FastFloat mod2pi(FastFloat x);

// Polynomial sine and cosine computed in the format.
FastFloat sin(FastFloat x);
FastFloat cos(FastFloat x);

FastFloat sqrt(FastFloat x);
FastFloat acos(FastFloat x);
FastFloat asin(FastFloat x);
FastFloat exp(FastFloat x);
FastFloat atan2(FastFloat y, FastFloat x);
FastFloat pow(FastFloat base, FastFloat exponent);
// Halves round away from zero.
int32_t round(FastFloat x);

// 48-bit two's-complement fixed point N (integer part in the high 16 bits); the
// value is N / 2^32.
struct __attribute__((packed)) Fixed16p32 {
  int16_t integerPart = 0;
  uint32_t fraction = 0;

  // Saturates outside [-32768, 32768); rounds toward minus infinity.
  Fixed16p32 operator=(FastFloat value);
};
static_assert(sizeof(Fixed16p32) == 6, "Fixed16p32 is 6 packed bytes");
