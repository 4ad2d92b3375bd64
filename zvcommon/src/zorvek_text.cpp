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

// "%.<precision>g" of a value whose rounded significant digits these are: the shortest
// text as it is in scientific form, else the digits around a point. Returns the length.
int gText(const Digits& d, int precision, const char* scientific, const char* end, char* out) {
  if (d.exponent < -4 || d.exponent >= precision) {
    std::memmove(out, scientific, static_cast<size_t>(end - scientific));
    return static_cast<int>(end - scientific);
  }
  char* o = out;
  if (d.negative) *o++ = '-';
  if (d.exponent >= 0) {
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

// Whether v (finite, not a power of two) lies within half a unit of the 16th digit of
// its shortest digits, so that these are the digits of "%.16g". Decided exactly in
// integers where v = m 2^k with k < 0 and 1e-4 <= |v|; false elsewhere.
bool shortestIsNearestSixteen(uint64_t bits, const Digits& d) {
  const int field = static_cast<int>(bits >> 52 & 0x7FF);
  const int shift = 1075 - field;  // -k
  const int ten = 15 - d.exponent;  // the 16th digit is worth 10^-ten
  if (field == 0 || shift < 1 || shift > 66 || ten < 0 || ten > 19) return false;
  static const uint64_t kPowers[20] = {1ull,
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
  uint64_t digits = 0;
  for (int i = 0; i < 16; ++i) digits = digits * 10 + static_cast<uint64_t>(i < d.count ? d.digits[i] - '0' : 0);
  typedef unsigned __int128 Wide;
  const uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | 1ull << 52;
  // v 10^ten 2^shift and the digits 2^shift, both integers.
  const Wide scaled = static_cast<Wide>(m) * kPowers[ten];
  const Wide nearest = static_cast<Wide>(digits) << shift;
  // v below 10^exponent has its 16 digits on a finer grid.
  if (scaled < static_cast<Wide>(kPowers[15]) << shift) return false;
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
      n = gText(d, 17, tmp, end, tmp);
    else if (shortestIsNearestSixteen(bits, d))
      n = gText(d, 16, tmp, end, tmp);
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
