// Any text (with a byte limit and a cursor) through the hexadecimal line edit validator:
// the result is canonical, within the limit, the cursor inside it, and the bound value
// is what the text shows.
#include "hexbytestring.h"
#include "hexbytestringvalidator.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The validation step by step through the byte string's own operations.
void reference(QString& text, int& cursor, HexByteString& value, uint64_t limit) {
  QString const cursorText = HexByteString(text.left(qBound(0, cursor, text.size()))).toString();
  QString rest;
  value.parseString(text, rest);
  if (value.byteCount() > limit) value = value.subString(0, limit);
  text = value.toString();
  int i = 0, j = 0;
  while (j < cursorText.size()) {
    QChar const c = cursorText[j];
    bool const inside = i < text.size();
    if (inside && c == text[i]) {
      ++i;
      ++j;
    } else if (inside && text[i] == QLatin1Char(' ')) {
      ++i;
    } else if (c == QLatin1Char(' ')) {
      ++j;
    } else {
      break;
    }
  }
  cursor = i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  if (size < 3) return 0;
  uint64_t const limit = bytes[0] % 40;
  int cursor = static_cast<int>(bytes[1]) * 2 + (bytes[2] & 1) - 8;  // also outside the text
  QString text = QString::fromUtf8(reinterpret_cast<char const*>(bytes + 3), static_cast<int>(size - 3));

  QString expected = text;
  int expectedCursor = cursor;
  HexByteString expectedValue;
  reference(expected, expectedCursor, expectedValue, limit);

  HexByteString value;
  HexByteStringValidator validator(value, limit);
  check(validator.validate(text, cursor) == QValidator::Acceptable);
  check(text == expected && cursor == expectedCursor && value == expectedValue);

  static QRegularExpression const canonical(QStringLiteral("^([0-9A-F]{2}( [0-9A-F]{2})*( [0-9A-F])?|[0-9A-F])?$"));
  check(canonical.match(text).hasMatch());
  check(value.byteCount() <= limit);
  check(cursor >= 0 && cursor <= text.size());
  check(value == HexByteString(text));
  check(value.toString() == text);

  // A canonical text within the limit stays as it is, whatever the cursor.
  QString again = text;
  int end = again.size();
  check(validator.validate(again, end) == QValidator::Acceptable);
  check(again == text && end == text.size());
  return 0;
}
