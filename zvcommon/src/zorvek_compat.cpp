/*
 * Maps bounded string calls and wide-character file calls onto the standard C and POSIX functions.
 * The string copies measure first and write only when text and terminator fit, so a refused call
 * leaves the destination as it was. The wide file functions convert their arguments through
 * toMultibyte into fixed stack buffers, and that conversion follows the current C locale.
 */
#include "zorvek_compat.h"

#include <errno.h>
#include <limits.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "zorvek_text.h"

// Longer output is cut to size - 1 characters, yet the full length is returned, so a result of
// size or more means truncation.
int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}

int strcpy_s(char* dest, size_t size, const char* src) {
  if (!dest || !src) return EINVAL;
  if (size == 0) return ERANGE;
  size_t n = std::strlen(src);
  if (n + 1 > size) return ERANGE;
  std::memcpy(dest, src, n + 1);
  return 0;
}

int strcat_s(char* dest, size_t size, const char* src) {
  if (!dest || !src) return EINVAL;
  if (size == 0) return ERANGE;
  size_t d = strnlen(dest, size), n = std::strlen(src);
  // When d equals size, dest has no terminator within its bounds and there is no end to append to.
  if (d == size || d + n + 1 > size) return ERANGE;
  std::memcpy(dest + d, src, n + 1);
  return 0;
}

int strncpy_s(char* dest, size_t size, const char* src, size_t count) {
  if (!dest || !src) return EINVAL;
  if (size == 0) return ERANGE;
  // At most count characters of src are read, so src needs no terminator within that range.
  size_t m = strnlen(src, count);
  if (m + 1 > size) return ERANGE;
  std::memcpy(dest, src, m);
  dest[m] = '\0';
  return 0;
}

char* strtok_s(char* str, const char* delimiters, char** context) {
  if (!context || !delimiters || (!str && !*context)) {
    errno = EINVAL;
    return nullptr;
  }
  return strtok_r(str, delimiters, context);
}

int fopen_s(FILE** stream, const char* path, const char* mode) {
  if (!stream) return EINVAL;
  *stream = nullptr;
  if (!path || !mode) return EINVAL;
  FILE* f = std::fopen(path, mode);
  if (!f) return errno;
  *stream = f;
  return 0;
}

namespace {

// Converts wide text to the multibyte form into out (capacity bytes, terminator
// included); false when it does not fit or cannot be converted.
bool toMultibyte(const wchar_t* text, char* out, size_t capacity) {
  size_t n = std::wcstombs(out, text, capacity);
  // wcstombs writes no terminator when it fills the buffer exactly, so n == capacity counts as not
  // fitting.
  if (n == static_cast<size_t>(-1) || n >= capacity) return false;
  out[n] = '\0';
  return n >= std::wcslen(text);
}

}  // namespace

FILE* compat_wfopen(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  // The limits match the buffers below with room for a terminator; one wide character may need
  // several bytes, so toMultibyte checks again.
  if (std::wcslen(path) > 4095 || std::wcslen(mode) > 4) return nullptr;
  char p[4096], m[5];
  if (!toMultibyte(path, p, sizeof p) || !toMultibyte(mode, m, sizeof m)) return nullptr;
  return std::fopen(p, m);
}

FILE* compat_wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream) {
  if (!path || !mode) return nullptr;
  char p[512], m[20];
  if (!toMultibyte(mode, m, sizeof m) || !toMultibyte(path, p, sizeof p)) return nullptr;
  // A failed conversion returns earlier with stream still open, whereas freopen closes it even if
  // the new file cannot be opened.
  return std::freopen(p, m, stream);
}

int compat_wfullpath(wchar_t* buffer, const wchar_t* path, size_t count) {
  if (!buffer || !path) return EINVAL;
  char p[4096];
  if (!toMultibyte(path, p, sizeof p)) return ERANGE;
  char resolved[PATH_MAX > 4096 ? PATH_MAX : 4096];
  // realpath resolves links and fails when the path does not exist.
  if (!realpath(p, resolved)) return errno ? errno : ENOENT;
  size_t n = std::mbstowcs(nullptr, resolved, 0);
  if (n == static_cast<size_t>(-1)) return EILSEQ;
  if (n + 1 > count) return ERANGE;
  std::mbstowcs(buffer, resolved, count);
  return 0;
}

// The copy comes from malloc, so the caller releases it with free.
wchar_t* compat_wcsdup(const wchar_t* text) {
  if (!text) return nullptr;
  size_t n = std::wcslen(text) + 1;
  wchar_t* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
  if (copy) std::wmemcpy(copy, text, n);
  return copy;
}

// NaN fails every comparison and infinity exceeds DBL_MAX, so both give 0.
int compat_finite(double x) { return std::fabs(x) <= DBL_MAX ? 1 : 0; }

// Values from 128 to 255 and negative ones pass unchanged; everything above 255 becomes 95, so
// compat_wcsnicmp treats all such characters as equal.
int compat_tolower(int c) {
  if (c >= 0 && c <= 127) return zorvek::asciiToLower(c);
  if (c > 255) return 95;
  return c;
}

int compat_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  for (size_t i = 0; i < n; ++i) {
    int fa = compat_tolower(static_cast<int>(a[i]));
    int fb = compat_tolower(static_cast<int>(b[i]));
    if (fa != fb) return fa - fb;
    // Both strings end here, because the folded characters have just compared equal.
    if (a[i] == 0) return 0;
  }
  return 0;
}

int IsBadWritePtr(void* pointer, size_t size) {
  (void)pointer;
  (void)size;
  return 0;
}
