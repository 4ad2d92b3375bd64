#include "hexbytestringvalidator.h"

#include "hexbytestring.h"

#include <QByteArray>

#include <vector>

namespace {

bool isBlank(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isHexDigit(ushort c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int nibble(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Length of the canonical text of count digits: pairs separated by one blank.
int canonicalLength(int count) { return count == 0 ? 0 : count + (count - 1) / 2; }

}  // namespace

HexByteStringValidator::HexByteStringValidator(HexByteString& value, uint64_t byteLimit, QObject* parent)
    : QValidator(parent), m_value(value), m_byteLimit(byteLimit) {}

// One pass over the text: the digits up to the first character that is neither a
// digit nor white space, and how many of them lie before the cursor. The canonical
// text of the digits kept (at most two per byte of the limit) replaces the text; the
// cursor stays after the same digit, or at the end when that digit was cut off.
QValidator::State HexByteStringValidator::validate(QString& text, int& cursor) const {
  int const size = text.size();
  int const before = qBound(0, cursor, size);
  QChar const* const chars = text.constData();
  QByteArray digits(size, Qt::Uninitialized);
  char* const first = digits.data();
  char* next = first;
  int digitsBeforeCursor = -1;
  for (int i = 0; i < size; ++i) {
    if (i == before) digitsBeforeCursor = static_cast<int>(next - first);
    ushort const c = chars[i].unicode();
    if (isBlank(c)) continue;
    if (!isHexDigit(c)) break;
    *next++ = static_cast<char>(c);
  }
  int kept = static_cast<int>(next - first);
  if (digitsBeforeCursor < 0) digitsBeforeCursor = kept;

  // An odd last digit counts as a byte.
  if (static_cast<uint64_t>((kept + 1) / 2) > m_byteLimit) kept = static_cast<int>(2 * m_byteLimit);
  if (kept % 2 == 0) {
    // Whole bytes: set them directly, the digits follow from them.
    std::vector<unsigned char> bytes(static_cast<size_t>(kept / 2));
    for (int i = 0; i < kept; i += 2)
      bytes[static_cast<size_t>(i / 2)] = static_cast<unsigned char>(16 * nibble(first[i]) + nibble(first[i + 1]));
    m_value.setIntegers(bytes);
  } else {
    // A lone last digit stays a digit of its own.
    QString rest;
    m_value.parseString(QString::fromLatin1(first, kept), rest);
  }

  QString canonical(canonicalLength(kept), Qt::Uninitialized);
  QChar* out = canonical.data();
  for (int i = 0; i < kept; ++i) {
    char c = first[i];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && i % 2 == 0) *out++ = QLatin1Char(' ');
    *out++ = QLatin1Char(c);
  }
  text = canonical;
  cursor = canonicalLength(qMin(digitsBeforeCursor, kept));
  return Acceptable;
}
