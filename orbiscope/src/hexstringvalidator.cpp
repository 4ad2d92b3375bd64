/*
 * Reads a line edit's text as a hexadecimal number, with validate and fixup sharing one strict
 * reader so that both agree on what counts as a number.
 */
#include "hexstringvalidator.h"

namespace {
bool readHex(const QString& text, qulonglong* value) {
  bool ok = false;
  // Digits only: no sign, blank or "0x" prefix.
  for (QChar c : text)
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return false;
  *value = text.toULongLong(&ok, 16);
  return ok;
}
}  // namespace

HexStringValidator::HexStringValidator(uint32_t maximum, QObject* parent) : QValidator(parent), m_maximum(maximum) {}

QValidator::State HexStringValidator::validate(QString& input, int&) const {
  if (input.isEmpty()) return Intermediate;
  qulonglong value = 0;
  // Text too long for 64 bits fails the conversion, so it is invalid instead of wrapping round to
  // a small value below the maximum.
  if (!readHex(input, &value) || value > m_maximum) return Invalid;
  return Acceptable;
}

void HexStringValidator::fixup(QString& input) const {
  qulonglong value = 0;
  if (readHex(input, &value) && !input.isEmpty())
    input = input.toUpper();
  else
    input.clear();
}
