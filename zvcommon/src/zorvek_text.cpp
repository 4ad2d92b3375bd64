#include "zorvek_text.h"

#include <cstdio>
#include <cstdlib>

namespace zorvek {

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

CNumericScope::CNumericScope() : m_previous(uselocale(cLocale())) {}
CNumericScope::~CNumericScope() { uselocale(m_previous); }

int formatDouble(char* buffer, size_t size, double v) {
  CNumericScope scope;
  char tmp[40];
  int n = std::snprintf(tmp, sizeof tmp, "%.16g", v);
  if (std::strtod(tmp, nullptr) != v && v == v) n = std::snprintf(tmp, sizeof tmp, "%.17g", v);
  if (buffer && size > 0) {
    size_t k = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    for (size_t i = 0; i < k; ++i) buffer[i] = tmp[i];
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
