// A byte string held as bytes and as hexadecimal digits.
//
// Each representation is rebuilt from the other only when it is read: text typed
// by a user stays digit for digit as typed (an odd count included) until bytes are
// needed, and bytes set by code are formatted only when shown. Digits pair up from
// the first; a last lone digit stands for a byte of its own value ("ABC" is AB 0C).
// Values compare and order by their bytes, so they serve as map keys.
//
// Multi-byte numbers are big-endian. Conversions report failure by their bool
// result and then leave their output untouched.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class HexByteString {
public:
  HexByteString();
  explicit HexByteString(std::vector<unsigned char> const& bytes);
  explicit HexByteString(unsigned char const& byte);
  HexByteString(unsigned char const* bytes, uint64_t count);
  // Parses the text; what is not hexadecimal is dropped (use parseString to see it).
  explicit HexByteString(QString const& text);
  virtual ~HexByteString();

  HexByteString(HexByteString const&) = default;
  HexByteString(HexByteString&&) = default;
  HexByteString& operator=(HexByteString const&) = default;
  HexByteString& operator=(HexByteString&&) = default;

  static HexByteString fromUInt8(uint8_t value);
  static HexByteString fromUInt16(uint16_t value);
  static HexByteString fromUInt32(uint32_t value);
  static HexByteString fromUInt64(uint64_t value);
  // size 1, 2 or 4: the low bytes of value; any other size gives an empty value.
  static HexByteString fromUInt(uint32_t value, uint64_t size);
  static HexByteString fromFloat32(double value);
  static HexByteString fromFloat64(double value);
  static HexByteString fromFp1220(double value);
  static HexByteString fromFp1632(double value);
  static HexByteString fromZeroes(uint32_t count);
  // One byte per character (its Latin-1 code, 0 above 255), at most count of them.
  static HexByteString fromAscii(QString const& text, uint64_t count);

  void setIntegers(std::vector<unsigned char> const& bytes);
  void setIntegers(unsigned char const& byte);
  void setIntegers(unsigned char const* bytes, uint64_t count);
  std::vector<unsigned char> const& toIntegers() const;
  uint64_t byteCount() const;
  void generateIntegers() const;
  void generateCharacters() const;

  // Replaces the digits with those of text; whitespace is skipped anywhere. From the
  // first other character on, everything but whitespace goes to rest. True when
  // rest is empty.
  bool parseString(QString const& text, QString& rest);
  QString toString() const;       // "0A FF 12", "AB C"
  QString toDenseString() const;  // "0AFF12", "ABC"
  bool toHex8(QString& out) const;
  bool toHex16(QString& out) const;
  bool toHex32(QString& out) const;
  bool toHex64(QString& out) const;
  bool toBitString8(QString& out) const;
  bool toBitString16(QString& out) const;
  bool toBitString32(QString& out) const;
  bool toBitString64(QString& out) const;
  // Sizes 0, 1, 2 and 4 only.
  bool toBitString(uint64_t size, QString& out) const;
  // The bytes as UTF-8 text up to the first zero byte.
  QString toAscii(bool stopAtZero, bool trimTrailingBlanks) const;
  bool isNormalized() const;
  // Makes an odd digit count even by a '0' before the last digit; the bytes stay.
  void normalize() const;

  static std::string int2Hex(unsigned char byte);
  static int hex2Int(char c);
  static int hex2Int(char const* digits, int count);

  HexByteString subString(uint64_t pos, uint64_t count) const;
  HexByteString subString(uint64_t pos) const;
  // Overwrites bytes from pos on; never changes the length.
  void setSubString(uint64_t pos, HexByteString const& part);
  HexByteString concat(HexByteString const& other) const;
  HexByteString operator+(HexByteString const& other) const;

  bool operator<(HexByteString const& other) const;
  bool operator==(HexByteString const& other) const;
  bool operator!=(HexByteString const& other) const;

  bool toUInt8(uint8_t& out) const;
  bool toUInt16(uint16_t& out) const;
  bool toUInt32(uint32_t& out) const;
  bool toUInt64(uint64_t& out) const;
  // 1 byte, else the first 2 of 2 or 3, else the first 4; zero-extended.
  bool toUInt(uint32_t& out) const;
  bool toInt8(int8_t& out) const;
  bool toInt16(int16_t& out) const;
  bool toInt32(int32_t& out) const;
  bool toInt64(int64_t& out) const;
  // As toUInt, sign-extended from the width read.
  bool toInt(int32_t& out) const;
  bool toFloat32(double& out) const;
  bool toFloat64(double& out) const;
  bool toFp1220(double& out) const;
  bool toFp1632(double& out) const;

private:
  // Big-endian unsigned value of the first count bytes; false when fewer.
  bool readBigEndian(unsigned count, uint64_t& out) const;
  template <typename T>
  bool readInteger(T& out) const;
  static HexByteString fromBigEndian(uint64_t value, unsigned count);
  bool toHex(uint64_t count, QString& out) const;
  bool toBits(unsigned count, QString& out) const;
  QString formatDigits(bool grouped) const;

  mutable bool m_integersDirty;
  mutable bool m_charactersDirty;
  mutable std::vector<unsigned char> m_integers;
  mutable std::vector<char> m_characters;
};

Q_DECLARE_METATYPE(HexByteString)
