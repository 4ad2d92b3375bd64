/*
 * Keeps one byte sequence in two forms, byte values and hex digits, and converts between them only
 * when needed. A writer fills one form and marks the other dirty; a reader first calls
 * generateIntegers or generateCharacters, which rebuilds a dirty form from the other. Const
 * methods therefore change the object, and threads sharing one need a lock even for reading.
 * Numbers are encoded most significant byte first, and the numeric readers decode the leading
 * bytes, returning false with the output untouched when there are too few.
 */
#include "hexbytestring.h"

#include <QByteArray>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

bool isHexWhitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int nibbleValue(char c) { return HexByteString::hex2Int(c); }

// Scaled value truncated toward zero; 0 for NaN and magnitudes of 2^63 and more.
int64_t scaledTruncated(double value, double scale) {
  double const scaled = value * scale;
  // The negated less-than also catches NaN, for which the comparison is false. Casting such values
  // to int64_t would be undefined.
  if (!(std::fabs(scaled) < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(scaled);
}

}  // namespace

// Both forms may be dirty here because both are empty: whichever is rebuilt first comes out empty
// as well.
HexByteString::HexByteString() : m_integersDirty(true), m_charactersDirty(true) {}

HexByteString::HexByteString(std::vector<unsigned char> const& bytes)
    : m_integersDirty(false), m_charactersDirty(true), m_integers(bytes) {}

HexByteString::HexByteString(unsigned char const& byte)
    : m_integersDirty(false), m_charactersDirty(true), m_integers(1, byte) {}

HexByteString::HexByteString(unsigned char const* bytes, uint64_t count)
    : m_integersDirty(false), m_charactersDirty(true) {
  // With a count of 0 the pointer is not used, so it may be null.
  if (count) m_integers.assign(bytes, bytes + count);
}

// Text after the last usable digit is dropped silently, so "12 zz" gives the single byte 12. Call
// parseString directly to learn what was left over.
HexByteString::HexByteString(QString const& text) : m_integersDirty(true), m_charactersDirty(true) {
  QString rest;
  parseString(text, rest);
}

HexByteString::~HexByteString() = default;

// For 0x1234 and a count of 2 the shifts are 8 and 0, giving 12 34. The count must not exceed 8,
// since a shift by 64 or more is undefined.
HexByteString HexByteString::fromBigEndian(uint64_t value, unsigned count) {
  std::vector<unsigned char> bytes(count);
  for (unsigned i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (count - 1 - i)));
  return HexByteString(bytes);
}

HexByteString HexByteString::fromUInt8(uint8_t value) { return fromBigEndian(value, 1); }
HexByteString HexByteString::fromUInt16(uint16_t value) { return fromBigEndian(value, 2); }
HexByteString HexByteString::fromUInt32(uint32_t value) { return fromBigEndian(value, 4); }
HexByteString HexByteString::fromUInt64(uint64_t value) { return fromBigEndian(value, 8); }

// Sizes other than 1, 2 and 4 give an empty result. A smaller size keeps the low bytes: 0x1234
// with size 1 becomes 34.
HexByteString HexByteString::fromUInt(uint32_t value, uint64_t size) {
  if (size == 1 || size == 2 || size == 4) return fromBigEndian(value, static_cast<unsigned>(size));
  return HexByteString();
}

HexByteString HexByteString::fromFloat32(double value) {
  float f;
  // Out-of-range finite values round as IEEE conversion does, without undefined casts.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    // A magnitude exactly at the midpoint becomes infinity, as rounding ties to even requires;
    // anything below it stays at FLT_MAX.
    double const midpoint = 3.4028235677973366e38;  // halfway between FLT_MAX and 2^128
    f = static_cast<float>(std::copysign(std::fabs(value) < midpoint ? FLT_MAX : INFINITY, value));
  } else {
    // Infinities and NaN also take this path, where the conversion is defined.
    f = static_cast<float>(value);
  }
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return fromUInt32(bits);
}

HexByteString HexByteString::fromFloat64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return fromUInt64(bits);
}

// Signed fixed point with 20 fraction bits: 1.5 becomes 00 18 00 00 and -1.0 becomes FF F0 00 00.
// Values beyond the 12 integer bits wrap: 2048.0 gives 80 00 00 00, which toFp1220 reads as -2048.
HexByteString HexByteString::fromFp1220(double value) {
  uint64_t const a = static_cast<uint64_t>(scaledTruncated(value, 1048576.0));
  return fromUInt32(static_cast<uint32_t>(a));
}

HexByteString HexByteString::fromFp1632(double value) {
  uint64_t const a = static_cast<uint64_t>(scaledTruncated(value, 4294967296.0));
  // The 32 fraction bits come first and the 16 integer bits last: 1.5 gives 80 00 00 00 00 01, and
  // -0.5 gives 80 00 00 00 FF FF, that is -1 plus one half.
  unsigned char const bytes[6] = {
      static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
      static_cast<unsigned char>(a >> 8),  static_cast<unsigned char>(a),
      static_cast<unsigned char>(a >> 40), static_cast<unsigned char>(a >> 32)};
  return HexByteString(bytes, 6);
}

HexByteString HexByteString::fromZeroes(uint32_t count) {
  if (count == 0) return HexByteString();
  return HexByteString(std::vector<unsigned char>(count, 0));
}

// The count is an upper limit; shorter text is not padded.
HexByteString HexByteString::fromAscii(QString const& text, uint64_t count) {
  uint64_t const n = std::min<uint64_t>(count, static_cast<uint64_t>(text.size()));
  if (n == 0) return HexByteString();
  std::vector<unsigned char> bytes(n);
  for (uint64_t i = 0; i < n; ++i) {
    ushort const code = text.at(static_cast<int>(i)).unicode();
    // A character above 255 becomes a zero byte so that those after it keep their positions, but
    // toAscii will end its text there.
    bytes[i] = code <= 255 ? static_cast<unsigned char>(code) : 0;
  }
  return HexByteString(bytes);
}

void HexByteString::setIntegers(std::vector<unsigned char> const& bytes) {
  m_integers = bytes;
  m_integersDirty = false;
  m_charactersDirty = true;
}

void HexByteString::setIntegers(unsigned char const& byte) { setIntegers(&byte, 1); }

void HexByteString::setIntegers(unsigned char const* bytes, uint64_t count) {
  if (count)
    m_integers.assign(bytes, bytes + count);
  else
    m_integers.clear();
  m_integersDirty = false;
  m_charactersDirty = true;
}

std::vector<unsigned char> const& HexByteString::toIntegers() const {
  generateIntegers();
  return m_integers;
}

uint64_t HexByteString::byteCount() const {
  generateIntegers();
  return m_integers.size();
}

void HexByteString::generateIntegers() const {
  if (!m_integersDirty) return;
  m_integers.clear();
  m_integers.reserve((m_characters.size() + 1) / 2);
  size_t i = 0;
  for (; i + 1 < m_characters.size(); i += 2)
    m_integers.push_back(static_cast<unsigned char>(16 * nibbleValue(m_characters[i]) + nibbleValue(m_characters[i + 1])));
  // A leftover digit becomes a byte of its own: "ABC" gives AB 0C. normalize pads the digits the
  // same way, so the byte values agree before and after it.
  if (i < m_characters.size()) m_integers.push_back(static_cast<unsigned char>(nibbleValue(m_characters[i])));
  m_integersDirty = false;
}

// Rebuilt digits are upper case and even in number, so an odd digit count can come only from
// parsed text.
void HexByteString::generateCharacters() const {
  if (!m_charactersDirty) return;
  m_characters.clear();
  m_characters.reserve(2 * m_integers.size());
  for (unsigned char b : m_integers) {
    std::string const pair = int2Hex(b);
    m_characters.push_back(pair[0]);
    m_characters.push_back(pair[1]);
  }
  m_charactersDirty = false;
}

// The first character that is neither a digit nor white space ends the digits for good: "12 G 34"
// stores 12 and leaves "G34" in rest. The text is converted before rest is cleared, so both may be
// the same string.
bool HexByteString::parseString(QString const& text, QString& rest) {
  QByteArray const utf8 = text.toUtf8();
  m_characters.clear();
  rest.clear();
  bool digits = true;
  for (char ch : utf8) {
    unsigned char const c = static_cast<unsigned char>(ch);
    if (isHexWhitespace(c)) continue;
    if (digits && hex2Int(ch) >= 0) {
      m_characters.push_back(ch);
      continue;
    }
    digits = false;
    // Works on UTF-8 bytes, so one non-ASCII character adds several characters to rest.
    rest.append(QChar(static_cast<ushort>(c)));
  }
  m_charactersDirty = false;
  m_integersDirty = true;
  return rest.isEmpty();
}

QString HexByteString::formatDigits(bool grouped) const {
  generateCharacters();
  QString out;
  size_t const n = m_characters.size();
  out.reserve(static_cast<int>(grouped ? n + n / 2 : n));
  for (size_t i = 0; i < n; ++i) {
    char c = m_characters[i];
    // Parsed digits are stored in the case they were typed; upper case is applied only on output.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    out.append(QLatin1Char(c));
    // Spaces follow complete pairs and never end the text: "ABC" prints as "AB C".
    if (grouped && i % 2 == 1 && i + 1 < n) out.append(QLatin1Char(' '));
  }
  return out;
}

QString HexByteString::toString() const { return formatDigits(true); }

QString HexByteString::toDenseString() const { return formatDigits(false); }

bool HexByteString::toHex(uint64_t count, QString& out) const {
  if (byteCount() < count) return false;
  out = subString(0, count).toDenseString();
  return true;
}

bool HexByteString::toHex8(QString& out) const { return toHex(1, out); }
bool HexByteString::toHex16(QString& out) const { return toHex(2, out); }
bool HexByteString::toHex32(QString& out) const { return toHex(4, out); }
bool HexByteString::toHex64(QString& out) const { return toHex(8, out); }

// The highest bit comes first, so the byte 05 gives 00000101. The count must be at most 8, the
// width of value.
bool HexByteString::toBits(unsigned count, QString& out) const {
  uint64_t value;
  if (!readBigEndian(count, value)) return false;
  QString bits;
  bits.reserve(static_cast<int>(8 * count));
  for (int bit = static_cast<int>(8 * count) - 1; bit >= 0; --bit)
    bits.append(QLatin1Char((value >> bit) & 1u ? '1' : '0'));
  out = bits;
  return true;
}

bool HexByteString::toBitString8(QString& out) const { return toBits(1, out); }
bool HexByteString::toBitString16(QString& out) const { return toBits(2, out); }
bool HexByteString::toBitString32(QString& out) const { return toBits(4, out); }
bool HexByteString::toBitString64(QString& out) const { return toBits(8, out); }

bool HexByteString::toBitString(uint64_t size, QString& out) const {
  // On failure the output is left empty here, whereas the fixed-width methods leave it as it was.
  out.clear();
  switch (size) {
    case 0: return true;
    case 1: return toBitString8(out);
    case 2: return toBitString16(out);
    case 4: return toBitString32(out);
    default: return false;
  }
}

QString HexByteString::toAscii(bool stopAtZero, bool trimTrailingBlanks) const {
  generateIntegers();
  // The text ends at the first zero byte either way; the length is explicit, so
  // nothing past the vector is read.
  (void)stopAtZero;
  auto const end = std::find(m_integers.begin(), m_integers.end(), 0);
  QString text = QString::fromUtf8(reinterpret_cast<char const*>(m_integers.data()),
                                   static_cast<int>(end - m_integers.begin()));
  // Only spaces and tabs are removed; a line break at the end stays and protects blanks before it.
  if (trimTrailingBlanks) {
    int n = text.size();
    while (n > 0 && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t'))) --n;
    text.truncate(n);
  }
  return text;
}

bool HexByteString::isNormalized() const {
  generateCharacters();
  return m_characters.size() % 2 == 0;
}

void HexByteString::normalize() const {
  generateCharacters();
  if (m_characters.size() % 2 == 0) return;
  // The zero goes before the last digit, not at the front, so earlier pairs keep their values:
  // "ABC" becomes "AB0C".
  m_characters.insert(m_characters.end() - 1, '0');
  m_integersDirty = true;
}

std::string HexByteString::int2Hex(unsigned char byte) {
  static char const digits[] = "0123456789ABCDEF";
  return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

// Returns -1 for a non-digit. generateIntegers does not test for that; it relies on parseString
// storing only valid digits.
int HexByteString::hex2Int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the last eight digits count: "123456789" gives 0x23456789. "FFFFFFFF" comes back as -1.
int HexByteString::hex2Int(char const* digits, int count) {
  // Unsigned arithmetic: long inputs wrap instead of overflowing.
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum = 16u * sum + static_cast<uint32_t>(hex2Int(digits[i]));
  return static_cast<int>(sum);
}

HexByteString HexByteString::subString(uint64_t pos, uint64_t count) const {
  generateIntegers();
  uint64_t const size = m_integers.size();
  if (pos >= size) return HexByteString();
  // Comparing with size - pos avoids an overflow in pos + count. Of 4 bytes, position 3 with count
  // 5 gives one byte.
  uint64_t const n = std::min(count, size - pos);
  return HexByteString(m_integers.data() + pos, n);
}

HexByteString HexByteString::subString(uint64_t pos) const {
  generateIntegers();
  // The count is too large for a non-zero pos and relies on the clamping in the other overload.
  return subString(pos, m_integers.size());
}

// Overwrites in place and never lengthens: a two-byte part at position 3 of 4 bytes changes the
// last byte and its second byte is dropped.
void HexByteString::setSubString(uint64_t pos, HexByteString const& part) {
  generateIntegers();
  std::vector<unsigned char> const& src = part.toIntegers();
  uint64_t const size = m_integers.size();
  if (pos >= size || src.empty()) return;
  uint64_t const end = std::min<uint64_t>(size, pos + src.size());
  bool changed = false;
  for (uint64_t i = pos; i < end; ++i) {
    if (m_integers[i] != src[i - pos]) {
      m_integers[i] = src[i - pos];
      changed = true;
    }
  }
  // If no byte differs, the digits stay as typed, including an odd count: writing AB at 0 into
  // "ABC" leaves "ABC".
  if (changed) m_charactersDirty = true;
}

// Joins bytes, not digits: "A" and "B" give 0A 0B, not AB.
HexByteString HexByteString::concat(HexByteString const& other) const {
  generateIntegers();
  std::vector<unsigned char> bytes(m_integers);
  std::vector<unsigned char> const& tail = other.toIntegers();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return HexByteString(bytes);
}

HexByteString HexByteString::operator+(HexByteString const& other) const { return concat(other); }

bool HexByteString::operator<(HexByteString const& other) const {
  // A sequence that is a prefix of another sorts before it.
  return toIntegers() < other.toIntegers();  // lexicographic on unsigned bytes
}

// Compares byte values, so "c" and "0C" are equal although their digits differ.
bool HexByteString::operator==(HexByteString const& other) const { return toIntegers() == other.toIntegers(); }

bool HexByteString::operator!=(HexByteString const& other) const { return !(*this == other); }

// Takes the leading bytes and ignores the rest: 01 02 03 with a count of 2 gives 0x0102. With a
// count above 8 the first bytes would be shifted out.
bool HexByteString::readBigEndian(unsigned count, uint64_t& out) const {
  generateIntegers();
  if (m_integers.size() < count) return false;
  uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) value = (value << 8) | m_integers[i];
  out = value;
  return true;
}

template <typename T>
bool HexByteString::readInteger(T& out) const {
  uint64_t v;
  if (!readBigEndian(sizeof(T), v)) return false;
  out = static_cast<T>(v);  // two's complement for the signed widths
  return true;
}

bool HexByteString::toUInt8(uint8_t& out) const { return readInteger(out); }
bool HexByteString::toUInt16(uint16_t& out) const { return readInteger(out); }
bool HexByteString::toUInt32(uint32_t& out) const { return readInteger(out); }
bool HexByteString::toUInt64(uint64_t& out) const { return readInteger(out); }
bool HexByteString::toInt8(int8_t& out) const { return readInteger(out); }
bool HexByteString::toInt16(int16_t& out) const { return readInteger(out); }
bool HexByteString::toInt32(int32_t& out) const { return readInteger(out); }
bool HexByteString::toInt64(int64_t& out) const { return readInteger(out); }

bool HexByteString::toUInt(uint32_t& out) const {
  uint64_t const n = byteCount();
  if (n == 0) return false;
  uint64_t v;
  // The width never exceeds n, so this read cannot fail. Three bytes are read as two: 01 02 03
  // gives 0x0102.
  readBigEndian(n == 1 ? 1 : n < 4 ? 2 : 4, v);
  out = static_cast<uint32_t>(v);
  return true;
}

bool HexByteString::toInt(int32_t& out) const {
  uint64_t const n = byteCount();
  uint32_t v;
  if (!toUInt(v)) return false;
  // The sign comes from the width toUInt used, so FF gives -1 and FF FE 00 gives -2.
  if (n == 1)
    out = static_cast<int8_t>(v);
  else if (n < 4)
    out = static_cast<int16_t>(v);
  else
    out = static_cast<int32_t>(v);
  return true;
}

bool HexByteString::toFloat32(double& out) const {
  uint32_t bits;
  if (!toUInt32(bits)) return false;
  float f;
  // Copies the bit pattern; a cast would convert the number instead.
  std::memcpy(&f, &bits, 4);
  out = f;
  return true;
}

bool HexByteString::toFloat64(double& out) const {
  uint64_t bits;
  if (!toUInt64(bits)) return false;
  std::memcpy(&out, &bits, 8);
  return true;
}

bool HexByteString::toFp1220(double& out) const {
  int32_t v;
  if (!toInt32(v)) return false;
  // A double holds every 32-bit integer, and scaling by a power of two keeps the result exact.
  out = std::ldexp(static_cast<double>(v), -20);
  return true;
}

bool HexByteString::toFp1632(double& out) const {
  uint64_t raw;
  if (!readBigEndian(6, raw)) return false;
  uint32_t const fraction = static_cast<uint32_t>(raw >> 16);
  int16_t const integer = static_cast<int16_t>(raw & 0xFFFFu);
  // The fraction is added unsigned to the signed integer part: 80 00 00 00 FF FF is -2^32 + 2^31,
  // which scales to -0.5. The sum fits in 48 bits, so the conversion to double is exact.
  int64_t const units = static_cast<int64_t>(integer) * 4294967296LL + fraction;
  out = std::ldexp(static_cast<double>(units), -32);
  return true;
}
