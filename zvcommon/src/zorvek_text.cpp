#include "zorvek_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorvek {

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

CNumericScope::CNumericScope() : m_previous(uselocale(cLocale())) {}
CNumericScope::~CNumericScope() { uselocale(m_previous); }

namespace {

// The significant digits (no trailing zeros) and decimal exponent of a shortest
// scientific text "-d.dddde+XX".
struct Digits {
  bool negative;
  int count;
  int exponent;
  char digits[17];
};

Digits digitsOf(const char* text, const char* end) {
  Digits d{};
  const char* p = text;
  d.negative = *p == '-';
  p += d.negative;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.' && d.count < 17) d.digits[d.count++] = *p;
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, d.exponent);
  return d;
}

// "%.<precision>g" of a value whose rounded significant digits these are (no trailing
// zeros). Returns the length; out has room for 32 characters.
int gText(const Digits& d, int precision, char* out) {
  char* o = out;
  if (d.negative) *o++ = '-';
  if (d.exponent < -4 || d.exponent >= precision) {
    *o++ = d.digits[0];
    if (d.count > 1) {
      *o++ = '.';
      for (int i = 1; i < d.count; ++i) *o++ = d.digits[i];
    }
    *o++ = 'e';
    *o++ = d.exponent < 0 ? '-' : '+';
    const int e = d.exponent < 0 ? -d.exponent : d.exponent;
    if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
    *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
  } else if (d.exponent >= 0) {
    for (int i = 0; i <= d.exponent; ++i) *o++ = i < d.count ? d.digits[i] : '0';
    if (d.count > d.exponent + 1) {
      *o++ = '.';
      for (int i = d.exponent + 1; i < d.count; ++i) *o++ = d.digits[i];
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > d.exponent; --i) *o++ = '0';
    for (int i = 0; i < d.count; ++i) *o++ = d.digits[i];
  }
  return static_cast<int>(o - out);
}

typedef unsigned __int128 Wide;

const uint64_t kPowersOfTen[20] = {1ull,
                                   10ull,
                                   100ull,
                                   1000ull,
                                   10000ull,
                                   100000ull,
                                   1000000ull,
                                   10000000ull,
                                   100000000ull,
                                   1000000000ull,
                                   10000000000ull,
                                   100000000000ull,
                                   1000000000000ull,
                                   10000000000000ull,
                                   100000000000000ull,
                                   1000000000000000ull,
                                   10000000000000000ull,
                                   100000000000000000ull,
                                   1000000000000000000ull,
                                   10000000000000000000ull};

// v = m 2^-shift (finite, normal) as an integer scaled by 2^shift 10^ten, and a
// decimal digits 10^-ten scaled alike: false when either leaves 128 bits or the
// exponents are out of this range (shift 1..66, ten 0..19).
bool scaledPair(uint64_t bits, uint64_t digits, int ten, Wide* value, Wide* decimal) {
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  const int shift = 1075 - field;
  if (field == 0 || shift < 1 || shift > 66 || ten < 0 || ten > 19 || digits >= (1ull << 57)) return false;
  const uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | 1ull << 52;
  *value = static_cast<Wide>(m) * kPowersOfTen[ten];
  *decimal = static_cast<Wide>(digits) << shift;
  return true;
}

// Whether v (finite, not a power of two) lies within half a unit of the 16th digit of
// its shortest digits, so that these are the digits of "%.16g". Decided exactly in
// integers where v = m 2^k with k < 0 and 1e-4 <= |v|; false elsewhere.
bool shortestIsNearestSixteen(uint64_t bits, const Digits& d) {
  uint64_t digits = 0;
  for (int i = 0; i < 16; ++i) digits = digits * 10 + static_cast<uint64_t>(i < d.count ? d.digits[i] - '0' : 0);
  Wide scaled, nearest;
  // The 16th digit is worth 10^(exponent - 15).
  if (!scaledPair(bits, digits, 15 - d.exponent, &scaled, &nearest)) return false;
  const int shift = 1075 - static_cast<int>(bits >> 52 & 0x7FF);
  // v below 10^exponent has its 16 digits on a finer grid.
  if (scaled < static_cast<Wide>(kPowersOfTen[15]) << shift) return false;
  const Wide distance = scaled > nearest ? scaled - nearest : nearest - scaled;
  return distance < static_cast<Wide>(1) << (shift - 1);
}

}  // namespace

// "%.16g", or "%.17g" when that does not read back as v; to_chars with a precision
// gives printf's text in the C locale.
int formatDouble(char* buffer, size_t size, double v) {
  char tmp[40];
  int n;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (!std::isfinite(v)) {
    CNumericScope scope;
    n = std::snprintf(tmp, sizeof tmp, "%.16g", v);
  } else if (bits & 0xFFFFFFFFFFFFFull) {
    // Off a power of two the values that read back as v lie symmetrically around it,
    // and the nearest 16-digit text is one of them exactly when the shortest is at
    // most 16 digits long. At 17 digits the shortest is the nearest one.
    char* end = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific).ptr;
    const Digits d = digitsOf(tmp, end);
    if (d.count > 16)
      n = gText(d, 17, tmp);
    else if (shortestIsNearestSixteen(bits, d))
      n = gText(d, 16, tmp);
    else
      n = static_cast<int>(std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 16).ptr - tmp);
  } else {
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 16);
    *r.ptr = '\0';
    if (strtod_l(tmp, nullptr, cLocale()) != v) r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 17);
    n = static_cast<int>(r.ptr - tmp);
  }
  if (buffer && size > 0) {
    size_t k = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    std::memcpy(buffer, tmp, k);
    buffer[k] = '\0';
  }
  return n;
}

namespace {

// "%.<precision>g" digits of v = m 2^-shift by exact integer rounding (half to even, as
// printf rounds), for 1 <= shift <= 66 and values of at most `precision` integer
// digits; false outside that.
bool roundedDigits(uint64_t bits, int precision, Digits* out) {
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  const int shift = 1075 - field;
  if (field == 0 || shift < 1 || shift > 66) return false;
  const uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | 1ull << 52;
  // 10^exponent <= |v| < 10^(exponent + 1), from the binary exponent up to one too low.
  int exponent = static_cast<int>(std::floor((field - 1023) * 0.30102999566398120));
  uint64_t q = 0;
  Wide rest = 0, half = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int scale = precision - 1 - exponent;
    if (scale < 0 || scale > 19) return false;
    const Wide scaled = static_cast<Wide>(m) * kPowersOfTen[scale];
    const Wide whole = scaled >> shift;
    if (whole >= kPowersOfTen[precision]) {
      ++exponent;
      continue;
    }
    q = static_cast<uint64_t>(whole);
    rest = scaled - (whole << shift);
    half = static_cast<Wide>(1) << (shift - 1);
    break;
  }
  if (q == 0 || q >= kPowersOfTen[precision] || q < kPowersOfTen[precision - 1]) return false;
  if (rest > half || (rest == half && (q & 1))) ++q;
  if (q == kPowersOfTen[precision]) {
    q = kPowersOfTen[precision - 1];
    ++exponent;
  }
  out->negative = (bits >> 63) != 0;
  out->exponent = exponent;
  for (int i = precision - 1; i >= 0; --i) {
    out->digits[i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  out->count = precision;
  while (out->count > 1 && out->digits[out->count - 1] == '0') --out->count;
  return true;
}

}  // namespace

int formatGeneral(char* buffer, double v, int precision) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Subnormal values have fewer digits than their text may show.
  if (!std::isfinite(v) || precision < 1 || precision > 15 || ((bits >> 52 & 0x7FF) == 0 && v != 0)) return -1;
  Digits d;
  if (roundedDigits(bits, precision, &d)) return gText(d, precision, buffer);
  char text[40];
  const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  d = digitsOf(text, end);
  // Within 15 digits the shortest digits are the rounded ones; beyond, they round as the
  // value does (no other decimal of their length lies between the two), except when
  // they end in a single 5 past the precision: then the value itself decides.
  if (d.count > precision) {
    const char next = d.digits[precision];
    bool up = next > '5' || (next == '5' && d.count > precision + 1);
    if (next == '5' && d.count == precision + 1) {
      uint64_t digits = 0;
      for (int i = 0; i < d.count; ++i) digits = digits * 10 + static_cast<uint64_t>(d.digits[i] - '0');
      Wide value, half;
      if (!scaledPair(bits, digits, d.count - 1 - d.exponent, &value, &half)) return -1;
      up = value > half || (value == half && (d.digits[precision - 1] - '0') % 2 == 1);
    }
    d.count = precision;
    if (up) {
      int i = precision - 1;
      while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
      if (i >= 0) {
        ++d.digits[i];
      } else {
        d.digits[0] = '1';
        ++d.exponent;
      }
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  }
  return gText(d, precision, buffer);
}

std::string formatDouble(double v) {
  char tmp[40];
  formatDouble(tmp, sizeof tmp, v);
  return tmp;
}

double parseDouble(const char* text, const char** end) {
  char* e = nullptr;
  double v = strtod_l(text, &e, cLocale());
  if (end) *end = e;
  return v;
}

int asciiStrCaseCmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = asciiToLower(static_cast<unsigned char>(*a));
    int cb = asciiToLower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

int asciiStrNCaseCmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    int ca = asciiToLower(static_cast<unsigned char>(*a));
    int cb = asciiToLower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

std::string asciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(asciiToLower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace zorvek
