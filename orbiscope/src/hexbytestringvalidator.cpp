#include "hexbytestringvalidator.h"

#include "hexbytestring.h"

HexByteStringValidator::HexByteStringValidator(HexByteString& value, uint64_t byteLimit, QObject* parent)
    : QValidator(parent), m_value(value), m_byteLimit(byteLimit) {}

QValidator::State HexByteStringValidator::validate(QString& text, int& cursor) const {
  int const before = qBound(0, cursor, text.size());
  QString const cursorText = HexByteString(text.left(before)).toString();

  QString rest;
  m_value.parseString(text, rest);
  if (m_value.byteCount() > m_byteLimit) m_value = m_value.subString(0, m_byteLimit);
  text = m_value.toString();

  // The cursor follows the digits before it; blanks that came or went are skipped.
  int i = 0;
  int j = 0;
  int const newSize = text.size();
  int const cursorSize = cursorText.size();
  while (j < cursorSize) {
    QChar const c = cursorText.at(j);
    QChar const t = i < newSize ? text.at(i) : QChar();
    if (i < newSize && c == t) {
      ++i;
      ++j;
    } else if (i < newSize && t == QLatin1Char(' ')) {
      ++i;
    } else if (c == QLatin1Char(' ')) {
      ++j;
    } else {
      break;
    }
  }
  cursor = i;
  return Acceptable;
}
