/*
 * String functions on top of the generic array, where a string is a char array whose size counts
 * the terminating NUL. Functions that change a string work out the new text and hand it to one
 * helper, which resizes the array and writes the terminator. Text is held as UTF-8; the
 * wide-character functions encode and decode it and put U+FFFD in place of what is not valid.
 * Splitting builds a string array piece by piece.
 */
#include <cstring>
#include <string>

#include "zvtypes/zvarray.h"

namespace {

void setText(ZvString* s, const char* text, size_t n) {
  // Empty text is stored as size 0, without a terminator of its own.
  if (n == 0) {
    ZvArray_resize(s, 0);
    return;
  }
  // text may point into s itself.
  std::string copy(text, n);
  ZvArray_resize(s, n + 1);
  std::memcpy(s->data, copy.data(), n);
  static_cast<char*>(s->data)[n] = '\0';
}

// Surrogates and values above 0x10FFFF become U+FFFD. U+20AC takes the three-byte branch and gives
// E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at p (n bytes left); invalid bytes give U+FFFD.
uint32_t decodeUtf8(const unsigned char* p, size_t n, size_t* used) {
  unsigned char b = p[0];
  // The lead byte gives the length; 0 marks a byte that cannot start a sequence, such as a
  // continuation byte.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || static_cast<size_t>(len) > n) {
    *used = 1;
    return len == 1 ? b : 0xFFFD;
  }
  if (len == 1) {
    *used = 1;
    return b;
  }
  uint32_t c = b & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) {
    // Only the lead byte is consumed, so decoding resumes at the offending byte: C3 followed by (
    // gives U+FFFD and then (.
    if ((p[i] & 0xC0) != 0x80) {
      *used = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  *used = static_cast<size_t>(len);
  static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, such as C0 80 for zero, as well as surrogates; the whole sequence
  // counts as consumed.
  if (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

}  // namespace

ZvString::ZvString(const char* text) { ZvString_assignCharArray(this, text); }
ZvString::ZvString(const char* text, ZvSize length) { setText(this, text, static_cast<size_t>(length)); }

void ZvString_assignCharArray(ZvString* s, const char* text) {
  setText(s, text ? text : "", text ? std::strlen(text) : 0);
}

void ZvString_assignWCharArray(ZvString* s, const wchar_t* text) {
  std::string out;
  if (text)
    for (const wchar_t* p = text; *p; ++p) appendUtf8(out, static_cast<uint32_t>(*p));
  setText(s, out.data(), out.size());
}

void ZvString_assign(ZvString* s, ZvSize count, const char* chars) {
  if (!chars || count == 0) {
    setText(s, "", 0);
    return;
  }
  size_t n = static_cast<size_t>(count);
  // One trailing NUL in the count is dropped, since setText adds its own: 4 bytes of abc with its
  // NUL store the same as 3 without.
  if (chars[n - 1] == '\0') --n;
  setText(s, chars, n);
}

void ZvString_append(ZvString* s, const char* text) {
  if (!text || !*text) return;
  std::string joined = std::string(s->c_str(), s->length()) + text;
  setText(s, joined.data(), joined.size());
}

void ZvString_appendString(ZvString* s, const ZvString* text) {
  std::string joined = std::string(s->c_str(), s->length()) + std::string(text->c_str(), text->length());
  setText(s, joined.data(), joined.size());
}

int ZvString_empty(const ZvString* s) { return s->length() == 0; }

// A nonzero flag ignores case for the letters A to Z only; other bytes, UTF-8 ones included, must
// match exactly. An empty suffix matches.
int ZvString_endsWith(const ZvString* s, const char* suffix, int flag) {
  if (!suffix) return 0;
  size_t n = std::strlen(suffix), len = static_cast<size_t>(s->length());
  if (n > len) return 0;
  const char* tail = s->c_str() + (len - n);
  if (flag == 0) return std::memcmp(tail, suffix, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(tail[i]), b = static_cast<unsigned char>(suffix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return 0;
  }
  return 1;
}

void ZvString_erase(ZvString* s, ZvSize index, ZvSize count) {
  std::string t(s->c_str(), s->length());
  // An index at or past the end changes nothing; a count that reaches too far is cut at the end by
  // erase.
  if (index >= t.size()) return;
  t.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  setText(s, t.data(), t.size());
}

void ZvString_push_back(ZvString* s, char c) {
  std::string t(s->c_str(), s->length());
  t += c;
  setText(s, t.data(), t.size());
}

// Returns the characters needed including the terminator, whatever the buffer holds, so a first
// call with a null buffer gives the size. Text that does not fit is cut: abc into size 3 stores ab
// and the NUL, and returns 4.
ZvSize ZvString_copyToWCharArray(const ZvString* s, wchar_t* buffer, ZvSize size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->c_str());
  size_t n = static_cast<size_t>(s->length());
  ZvSize needed = 0;
  for (size_t i = 0; i < n;) {
    size_t used;
    uint32_t c = decodeUtf8(p + i, n - i, &used);
    i += used;
    if (buffer && needed + 1 < size) buffer[needed] = static_cast<wchar_t>(c);
    ++needed;
  }
  if (buffer && size > 0) buffer[needed < size ? needed : size - 1] = L'\0';
  return needed + 1;
}

// Separators are single characters and empty pieces are kept: a,,b split at the comma gives a, an
// empty piece and b. Empty text gives no pieces.
void ZvStringArray_fromSplicedString(ZvStringArray* out, const ZvString* text, const char* separators) {
  ZvArray_resize(out, 0);
  const char* p = text->c_str();
  const char* end = p + text->length();
  if (p == end) return;
  const char* seps = separators ? separators : "";
  // strchr also finds the terminator of seps, so a NUL in the text has to be excluded first.
  auto isSeparator = [seps](char c) { return c != '\0' && std::strchr(seps, c) != nullptr; };
  for (;;) {
    const char* start = p;
    while (p < end && !isSeparator(*p)) ++p;
    ZvString piece(start, static_cast<ZvSize>(p - start));
    ZvArray_append(out, &piece);
    if (p == end) break;
    ++p;  // the separator; a separator at the very end leaves one empty piece
  }
}
