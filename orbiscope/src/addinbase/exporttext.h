// Number text of the exporter plug-ins, appended to a byte buffer: the same characters
// printf writes in the "C" locale for "%.<n>f", "%u", "%d" and their widths, without
// going through printf.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace exporttext {

// "%.<precision>f": correctly rounded (ties to even on the exact binary value, as glibc
// does); "nan", "-nan", "inf" and "-inf" for the values that are not finite.
inline char* fixed(char* out, char* end, double v, int precision) {
  if (!std::isfinite(v)) {
    const char* text = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : (v < 0 ? "-inf" : "inf");
    while (*text && out < end) *out++ = *text++;
    return out;
  }
  const std::to_chars_result r = std::to_chars(out, end, v, std::chars_format::fixed, precision);
  if (r.ec == std::errc()) return r.ptr;
  // Too long for the buffer: what printf writes, cut to it.
  const int n = std::snprintf(out, size_t(end - out), "%.*f", precision, v);
  return n < 0 ? out : std::min(out + n, end - 1);
}

inline void appendFixed(std::string& text, double v, int precision) {
  char buffer[352];  // the largest double with nine decimals needs 320
  text.append(buffer, fixed(buffer, buffer + sizeof buffer, v, precision));
}

// "%.<precision>g", the same way.
inline void appendGeneral(std::string& text, double v, int precision) {
  char buffer[64];
  char* end = buffer;
  if (!std::isfinite(v)) {
    end = fixed(buffer, buffer + sizeof buffer, v, 0);
  } else {
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
    end = r.ec == std::errc() ? r.ptr : buffer + std::clamp(std::snprintf(buffer, sizeof buffer, "%.*g", precision, v), 0, int(sizeof buffer) - 1);
  }
  text.append(buffer, end);
}

// "%<width>u" (pad ' ') and "%0<width>u" (pad '0').
inline void appendUnsigned(std::string& text, uint64_t v, int width = 0, char pad = ' ') {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  const int digits = int(end - buffer);
  if (digits < width) text.append(size_t(width - digits), pad);
  text.append(buffer, end);
}

// "%<width>d" (pad ' ', before the sign) and "%0<width>d" (pad '0', after the sign).
inline void appendSigned(std::string& text, int64_t v, int width = 0, char pad = ' ') {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  const int length = int(end - buffer);
  if (length >= width) {
    text.append(buffer, end);
  } else if (pad == '0' && v < 0) {
    text += '-';
    text.append(size_t(width - length), '0');
    text.append(buffer + 1, end);
  } else {
    text.append(size_t(width - length), pad);
    text.append(buffer, end);
  }
}

}  // namespace exporttext
