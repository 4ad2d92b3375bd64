// Locale-independent number text and ASCII case folding.
//
// The programs are Qt applications, which set the C library locale from the
// environment; every number written to or read from text must still use ".".
#pragma once

#include <clocale>
#include <cstddef>
#include <string>

#include <locale.h>

namespace zorvek {

// Makes the calling thread use the "C" locale for its lifetime (uselocale), so
// printf and scanf families inside the scope format and parse numbers with ".".
class CNumericScope {
 public:
  CNumericScope();
  ~CNumericScope();
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t m_previous;
};

// The "C" locale object (never freed).
locale_t cLocale();

// "%.16g" of v, or "%.17g" when "%.16g" would not read back equal. Writes at most
// size bytes (terminated when size > 0); returns the length of the full text.
int formatDouble(char* buffer, size_t size, double v);
std::string formatDouble(double v);
// "%.<precision>g" of v in the C locale into buffer (32 characters, not terminated);
// the length, or -1 for a precision outside 1..15, a value that is not finite, or a
// rare value this does not decide (printf's text is then the one to take).
int formatGeneral(char* buffer, double v, int precision);
// strtod in the "C" locale; *end (when given) gets the first unread character.
double parseDouble(const char* text, const char** end = nullptr);

inline int asciiToLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline int asciiToUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
int asciiStrCaseCmp(const char* a, const char* b);
int asciiStrNCaseCmp(const char* a, const char* b, size_t n);
std::string asciiLower(std::string s);

}  // namespace zorvek
