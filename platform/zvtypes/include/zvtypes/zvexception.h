// The exception class of the numerical and settings code.
#pragma once

#include <exception>
#include <string>

#include "zvtypes/zvresult.h"


class __attribute__((visibility("default"))) ZvException : public std::exception {
 public:
  // With prefix the message reads "%d: " + ZvResultValue_toString(code) + ". " + text,
  // the last two pieces only when text is not empty.
  ZvException(ZvResultValue code, const std::string& text, bool prefix = true);
  ZvException(ZvResultValue code, const char* text, bool prefix = true);
  // Code 256, text kept as given.
  explicit ZvException(const std::string& text);
  explicit ZvException(const char* text);
  ~ZvException() override;

  const char* what() const noexcept override;
  ZvResultValue resultValue() const noexcept { return m_code; }
  const std::string& text() const noexcept { return m_text; }

 private:
  ZvResultValue m_code;
  std::string m_text;
};
