/*
 * Formats the exception text once, at construction, so what() only hands back a stored string; on
 * request the code's number and name go in front.
 */
#include "zvtypes/zvexception.h"

#include <cstdio>

namespace {
// Code 7 with text "x" gives "7: ", the code's name, then ". x"; empty text drops the separator
// too.
std::string prefixed(ZvResultValue code, const std::string& text) {
  char head[24];
  std::snprintf(head, sizeof head, "%d: ", static_cast<int>(code));
  std::string out(head);
  out += ZvResultValue_toString(code);
  if (!text.empty()) {
    out += ". ";
    out += text;
  }
  return out;
}
}  // namespace

ZvException::ZvException(ZvResultValue code, const std::string& text, bool prefix)
    : m_code(code), m_text(prefix ? prefixed(code, text) : text) {}
// Null text becomes empty, because constructing a std::string from null is undefined.
ZvException::ZvException(ZvResultValue code, const char* text, bool prefix)
    : ZvException(code, std::string(text ? text : ""), prefix) {}
ZvException::ZvException(const std::string& text) : m_code(ZV_RESULT_ERROR), m_text(text) {}
ZvException::ZvException(const char* text) : ZvException(std::string(text ? text : "")) {}
ZvException::~ZvException() = default;

const char* ZvException::what() const noexcept { return m_text.c_str(); }
