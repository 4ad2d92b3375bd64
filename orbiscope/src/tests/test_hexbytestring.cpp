/*
 * Pins down how a hex byte string is built from text or bytes, printed, compared, cut, joined and
 * turned into numbers, bit strings and characters. A value made from text keeps its typed digits
 * beside its bytes until it is normalized or its bytes change. Comparison looks at the bytes
 * alone, so tests that care about the digits compare printed text through the helpers dense and
 * grouped, while the others compare objects or byte vectors. Failed number reads are checked with
 * preset outputs, because the output must keep its earlier value.
 */
#include "hexbytestring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace {

HexByteString bytes(std::vector<unsigned char> const& b) { return HexByteString(b); }

HexByteString parsed(char const* text) { return HexByteString(QString::fromUtf8(text)); }

std::string dense(HexByteString const& h) { return h.toDenseString().toStdString(); }

std::string grouped(HexByteString const& h) { return h.toString().toStdString(); }

}  // namespace

TEST(HexByteString, EmptyValue) {
  HexByteString e;
  EXPECT_EQ(e.byteCount(), 0u);
  EXPECT_EQ(grouped(e), "");
  EXPECT_EQ(dense(e), "");
  EXPECT_TRUE(e.isNormalized());
  EXPECT_EQ(e.subString(0).byteCount(), 0u);
  // The outputs start at 7 rather than 0, so a failed read that still stored a zero would be
  // noticed below.
  uint8_t u8 = 7;
  int32_t i32 = 7;
  uint32_t u32 = 7;
  double d = 7;
  EXPECT_FALSE(e.toUInt8(u8));
  EXPECT_FALSE(e.toUInt(u32));
  EXPECT_FALSE(e.toInt(i32));
  EXPECT_FALSE(e.toFloat32(d));
  EXPECT_FALSE(e.toFp1632(d));
  EXPECT_EQ(u8, 7);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(i32, 7);
  EXPECT_EQ(d, 7.0);
}

TEST(HexByteString, OddTextKeepsDigitsUntilNormalized) {
  HexByteString h = parsed("ABC");
  EXPECT_EQ(h.byteCount(), 2u);
  // The digits pair from the left, and the lone last digit becomes the low half of its byte: C
  // gives 0x0C, not 0xC0.
  EXPECT_EQ(h.toIntegers(), (std::vector<unsigned char>{0xAB, 0x0C}));
  EXPECT_EQ(grouped(h), "AB C");
  EXPECT_EQ(dense(h), "ABC");
  EXPECT_FALSE(h.isNormalized());
  // Equality already holds before normalize(), which changes the printed digits from ABC to AB0C
  // but not the bytes.
  EXPECT_EQ(h, parsed("AB0C"));
  h.normalize();
  EXPECT_EQ(grouped(h), "AB 0C");
  EXPECT_TRUE(h.isNormalized());
  EXPECT_EQ(h, parsed("AB0C"));
  EXPECT_EQ(h, bytes({0xAB, 0x0C}));
}

TEST(HexByteString, TypedCaseIsKeptButPrintedUpper) {
  EXPECT_EQ(grouped(parsed("abcdef")), "AB CD EF");
  EXPECT_EQ(dense(parsed("abc")), "ABC");
  EXPECT_EQ(grouped(bytes({0x0A, 0xFF, 0x12})), "0A FF 12");
  EXPECT_EQ(dense(bytes({0x0A, 0xFF, 0x12})), "0AFF12");
}

TEST(HexByteString, ParseString) {
  struct Case {
    char const* text;
    bool ok;
    std::vector<unsigned char> bytes;
    char const* rest;
  };
  // Digits pair up across white space, so " 1 2 3 4 " is 12 34. Parsing stops at the first
  // character that is neither a digit nor white space, and the bytes up to there are kept: "0x12"
  // yields the lone 0 as byte 00 and leaves "x12". White space is also dropped from the rest, so
  // "zz 34" comes back as "zz34".
  Case const cases[] = {
      {"0A FF 1", true, {0x0A, 0xFF, 0x01}, ""},
      {" 1 2 3 4 ", true, {0x12, 0x34}, ""},
      {"1\t2\n3\r4\v\f", true, {0x12, 0x34}, ""},
      {"0x12", false, {0x00}, "x12"},
      {"12 zz 34", false, {0x12}, "zz34"},
      {"", true, {}, ""},
      {"g", false, {}, "g"},
      {"AB\xC3\xA9", false, {0xAB}, "\xC3\x83\xC2\xA9"},  // UTF-8 bytes as Latin-1 characters
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    HexByteString h;
    // The old content shows that a successful parse empties the rest instead of leaving it alone.
    QString rest = QStringLiteral("old");
    EXPECT_EQ(h.parseString(QString::fromUtf8(c.text), rest), c.ok);
    EXPECT_EQ(h.toIntegers(), c.bytes);
    EXPECT_EQ(rest, QString::fromUtf8(c.rest));
  }
}

TEST(HexByteString, ParseReplacesEarlierBytes) {
  HexByteString h = bytes({1, 2, 3});
  QString rest;
  h.parseString(QStringLiteral("ff"), rest);
  EXPECT_EQ(h.toIntegers(), std::vector<unsigned char>{0xFF});
  EXPECT_EQ(dense(h), "FF");
}

TEST(HexByteString, OrderIsByBytes) {
  // The list is strictly ascending, so comparing the indexes gives the expected answer for each
  // pair, including a value with itself. A prefix sorts before the longer value (01 before 01 00),
  // and bytes compare as unsigned, which puts FF last.
  std::vector<HexByteString> const ascending = {HexByteString(), bytes({0x01}), bytes({0x01, 0x00}),
                                                bytes({0x01, 0xFF}), bytes({0x02}), bytes({0xFF})};
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
      EXPECT_EQ(ascending[i] != ascending[j], i != j) << i << " " << j;
    }
  EXPECT_EQ(parsed("0"), parsed("00"));
  EXPECT_EQ(parsed("ABC"), parsed("ab0c"));
  // As map keys, text and byte forms meet.
  std::map<HexByteString, int> m;
  // Four writes make two entries: the second and fourth find the keys of the first and third,
  // because the order sees ABC as AB 0C and 0 as 00.
  m[parsed("ABC")] = 1;
  m[bytes({0xAB, 0x0C})] = 2;
  m[parsed("0")] = 3;
  m[parsed("00")] = 4;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[parsed("ab0c")], 2);
  EXPECT_EQ(m[bytes({0})], 4);
}

TEST(HexByteString, IntegerReads) {
  uint32_t u = 0;
  // toUInt reads the widest of 4, 2 or 1 leading bytes that the value can fill, high byte first.
  // Three bytes are therefore read as two, giving 0x1234, and five as four.
  EXPECT_TRUE(bytes({0x12, 0x34, 0x56}).toUInt(u));
  EXPECT_EQ(u, 0x1234u);
  EXPECT_TRUE(bytes({0x12, 0x34, 0x56, 0x78, 0x9A}).toUInt(u));
  EXPECT_EQ(u, 0x12345678u);
  EXPECT_TRUE(bytes({0xFE}).toUInt(u));
  EXPECT_EQ(u, 0xFEu);

  struct IntCase {
    std::vector<unsigned char> b;
    int32_t expected;
  };
  // toInt picks the width in the same way and extends the sign from that width: FF is -1 as one
  // byte, FF FE is -2 as two, and the third byte of FF FE 00 plays no part.
  for (IntCase const& c : {IntCase{{0xFF}, -1}, IntCase{{0xFF, 0xFE}, -2}, IntCase{{0xFF, 0xFE, 0x00}, -2},
                           IntCase{{0x80, 0, 0, 0}, std::numeric_limits<int32_t>::min()},
                           IntCase{{0x7F}, 127}}) {
    int32_t v = 0;
    EXPECT_TRUE(bytes(c.b).toInt(v));
    EXPECT_EQ(v, c.expected);
  }

  // Nine bytes are one more than the widest read, so each read has to take its bytes from the
  // front. The leading FF sets the sign bit at each width, which keeps signed and unsigned results
  // apart.
  HexByteString const b = bytes({0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x02, 0x03, 0x04, 0x05});
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  ASSERT_TRUE(b.toUInt8(u8) && b.toUInt16(u16) && b.toUInt32(u32) && b.toUInt64(u64));
  ASSERT_TRUE(b.toInt8(i8) && b.toInt16(i16) && b.toInt32(i32) && b.toInt64(i64));
  EXPECT_EQ(u8, 0xFF);
  EXPECT_EQ(u16, 0xFFFE);
  EXPECT_EQ(u32, 0xFFFEFDFCu);
  EXPECT_EQ(u64, 0xFFFEFDFC01020304ull);
  EXPECT_EQ(i8, -1);
  EXPECT_EQ(i16, -2);
  // The constant does not fit a signed 32-bit integer, so the cast wraps it to 0xFFFEFDFC - 2^32 =
  // -66052.
  EXPECT_EQ(i32, static_cast<int32_t>(0xFFFEFDFCu));
  EXPECT_EQ(i64, static_cast<int64_t>(0xFFFEFDFC01020304ull));

  // Too few bytes: false and the output untouched.
  HexByteString const three = bytes({1, 2, 3});
  u32 = 99;
  EXPECT_FALSE(three.toUInt32(u32));
  EXPECT_EQ(u32, 99u);
  u64 = 99;
  EXPECT_FALSE(bytes({1, 2, 3, 4, 5, 6, 7}).toUInt64(u64));
  EXPECT_EQ(u64, 99u);
  u16 = 99;
  EXPECT_FALSE(bytes({1}).toUInt16(u16));
  EXPECT_EQ(u16, 99u);
}

TEST(HexByteString, IntegerFactories) {
  EXPECT_EQ(dense(HexByteString::fromUInt8(0xA5)), "A5");
  EXPECT_EQ(dense(HexByteString::fromUInt16(0x1234)), "1234");
  EXPECT_EQ(dense(HexByteString::fromUInt32(0x01020304)), "01020304");
  EXPECT_EQ(dense(HexByteString::fromUInt64(0x0102030405060708ull)), "0102030405060708");
  // The second argument is a size in bytes: 1 keeps only the low byte 34 of 0x1234, and 4 pads
  // with zeroes on the left.
  EXPECT_EQ(dense(HexByteString::fromUInt(0x1234, 1)), "34");
  EXPECT_EQ(dense(HexByteString::fromUInt(0x1234, 2)), "1234");
  EXPECT_EQ(dense(HexByteString::fromUInt(0x1234, 4)), "00001234");
  // Sizes other than 1, 2 and 4 give an empty value, even 8, although fromUInt64 writes that
  // width.
  for (uint64_t size : {0u, 3u, 5u, 8u}) EXPECT_EQ(HexByteString::fromUInt(0x1234, size).byteCount(), 0u);
  EXPECT_EQ(dense(HexByteString::fromZeroes(3)), "000000");
  EXPECT_EQ(HexByteString::fromZeroes(0).byteCount(), 0u);
}

TEST(HexByteString, FixedPointExamples) {
  struct Case {
    double v;
    char const* fp1220;
    char const* fp1632;
  };
  // fp1220 is the value times 2^20 as a signed 32-bit number: 1.5 gives 0x00180000. fp1632 puts
  // four fraction bytes before two integer bytes, and the fraction counts upwards from the integer
  // part: -1.25 is -2 + 0.75, so C0000000 comes before FFFE. NaN and values out of range give
  // zeroes. -4e-7 is about -0.42 units of 2^-20, which truncates to 0, but about -1717.98 units of
  // 2^-32, which truncates to -1717.
  for (Case const& c : {Case{1.5, "00180000", "800000000001"}, Case{-1.0, "FFF00000", "00000000FFFF"},
                        Case{0.1, "00019999", "199999990000"}, Case{-0.5, "FFF80000", "80000000FFFF"},
                        Case{1.25, "00140000", "400000000001"}, Case{-1.25, "FFEC0000", "C0000000FFFE"},
                        Case{std::nan(""), "00000000", "000000000000"},
                        Case{1e300, "00000000", "000000000000"}, Case{-4e-7, "00000000", "FFFFF94BFFFF"}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(dense(HexByteString::fromFp1220(c.v)), c.fp1220);
    EXPECT_EQ(dense(HexByteString::fromFp1632(c.v)), c.fp1632);
  }
  double d = 0;
  EXPECT_TRUE(parsed("80000000FFFF").toFp1632(d));
  EXPECT_EQ(d, -0.5);
  EXPECT_TRUE(parsed("FFF00000").toFp1220(d));
  EXPECT_EQ(d, -1.0);
  // A value between -2^-20 and 0 truncates to zero.
  EXPECT_EQ(dense(HexByteString::fromFp1220(-0.5e-6)), "00000000");
  d = 42;
  // Five bytes are one short of the six that fp1632 needs, so the read fails and d stays 42.
  EXPECT_FALSE(parsed("8000000000").toFp1632(d));
  EXPECT_EQ(d, 42.0);
  EXPECT_TRUE(parsed("00 18 00 00 77").toFp1220(d));  // extra bytes are ignored
  EXPECT_EQ(d, 1.5);
}

TEST(HexByteString, FloatExamples) {
  EXPECT_EQ(dense(HexByteString::fromFloat32(0.1)), "3DCCCCCD");
  // 1e39 is beyond the largest single, so it becomes infinity with the sign kept.
  EXPECT_EQ(dense(HexByteString::fromFloat32(1e39)), "7F800000");
  EXPECT_EQ(dense(HexByteString::fromFloat32(-1e39)), "FF800000");
  // This decimal lies slightly above the largest finite single, but by less than half a step, so
  // it rounds down to 7F7FFFFF instead of to infinity.
  EXPECT_EQ(dense(HexByteString::fromFloat32(3.4028235e38)), "7F7FFFFF");
  double d = 0;
  EXPECT_TRUE(parsed("3FC00000").toFloat32(d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(parsed("3FF8000000000000").toFloat64(d));
  EXPECT_EQ(d, 1.5);
}

// Reference patterns written by Python's struct module (reference/gen_hexbytestring_numbers.py).
TEST(HexByteString, NumbersAgreeWithPythonStruct) {
  std::ifstream in(ZV_TEST_SOURCE_DIR "/tests/reference/hexbytestring_numbers.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string bits, f32, f64, fp1220, fp1632;
    fields >> bits >> f32 >> f64 >> fp1220 >> fp1632;
    // The first column holds the bit pattern of the input double, so the value arrives without any
    // decimal rounding. memcpy moves the bits over without breaking the aliasing rules.
    uint64_t raw = std::stoull(bits, nullptr, 16);
    double v;
    std::memcpy(&v, &raw, 8);
    SCOPED_TRACE(line);
    EXPECT_EQ(dense(HexByteString::fromFloat32(v)), f32);
    EXPECT_EQ(dense(HexByteString::fromFloat64(v)), f64);
    EXPECT_EQ(dense(HexByteString::fromFp1220(v)), fp1220);
    EXPECT_EQ(dense(HexByteString::fromFp1632(v)), fp1632);
    // Reading back: float64 exactly; float32 as the rounded single.
    double back = 0;
    ASSERT_TRUE(parsed(f64.c_str()).toFloat64(back));
    // A NaN does not equal itself, so it needs its own branch.
    EXPECT_TRUE(back == v || (std::isnan(back) && std::isnan(v)));
    ASSERT_TRUE(parsed(f32.c_str()).toFloat32(back));
    EXPECT_EQ(back, static_cast<double>(static_cast<float>(v)));
    // Fixed point reads give the truncated multiple of the unit, within one unit of v.
    if (std::fabs(v) < 2048) {
      // Twelve integer bits with a sign reach from -2048 to just below 2048. Larger values cannot
      // be read back near v, and a NaN fails the comparison above and is skipped as well.
      ASSERT_TRUE(parsed(fp1220.c_str()).toFp1220(back));
      EXPECT_LE(std::fabs(back - v), std::ldexp(1.0, -20));
      // Truncation goes towards zero for both signs, so the magnitude may shrink but not grow.
      EXPECT_LE(std::fabs(back), std::fabs(v));
    }
    if (std::fabs(v) < 32768) {
      ASSERT_TRUE(parsed(fp1632.c_str()).toFp1632(back));
      EXPECT_LE(std::fabs(back - v), std::ldexp(1.0, -32));
      EXPECT_LE(std::fabs(back), std::fabs(v));
    }
    ++rows;
  }
  // Without this check a reference file with no data rows would pass, as the loop would compare
  // nothing.
  EXPECT_GT(rows, 100);
}

TEST(HexByteString, HexAndBitForms) {
  QString out = QStringLiteral("keep");
  EXPECT_TRUE(parsed("abc").toHex8(out));
  EXPECT_EQ(out, QStringLiteral("AB"));
  // The lone digit C is written out as a whole byte here, while dense() would print ABC.
  EXPECT_TRUE(parsed("abc").toHex16(out));
  EXPECT_EQ(out, QStringLiteral("AB0C"));
  EXPECT_TRUE(parsed("0102030405060708FF").toHex64(out));
  EXPECT_EQ(out, QStringLiteral("0102030405060708"));
  EXPECT_TRUE(parsed("0102030405").toHex32(out));
  EXPECT_EQ(out, QStringLiteral("01020304"));
  out = QStringLiteral("keep");
  EXPECT_FALSE(parsed("12").toHex16(out));
  EXPECT_EQ(out, QStringLiteral("keep"));

  EXPECT_TRUE(parsed("05").toBitString8(out));
  EXPECT_EQ(out, QStringLiteral("00000101"));
  EXPECT_TRUE(parsed("8001").toBitString16(out));
  EXPECT_EQ(out, QStringLiteral("1000000000000001"));
  EXPECT_TRUE(parsed("80000001").toBitString32(out));
  EXPECT_EQ(out, QStringLiteral("10000000000000000000000000000001"));
  EXPECT_TRUE(parsed("8000000000000001").toBitString64(out));
  EXPECT_EQ(out.size(), 64);
  EXPECT_EQ(out.at(0), QLatin1Char('1'));
  EXPECT_EQ(out.at(63), QLatin1Char('1'));
  EXPECT_EQ(out.count(QLatin1Char('1')), 2);

  // toBitString counts bytes, not bits: 0 succeeds with an empty text, and 2 gives 16 digits.
  EXPECT_TRUE(parsed("05").toBitString(0, out));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(parsed("0501").toBitString(2, out));
  EXPECT_EQ(out, QStringLiteral("0000010100000001"));
  out = QStringLiteral("x");
  // A count of 8 is refused although the value has eight bytes; toBitString64 covers that width.
  // On failure toBitString empties the output, unlike toHex16 above, which leaves it alone.
  EXPECT_FALSE(parsed("0102030405060708").toBitString(8, out));
  EXPECT_TRUE(out.isEmpty());
  out = QStringLiteral("x");
  EXPECT_FALSE(parsed("01").toBitString(2, out));
  EXPECT_TRUE(out.isEmpty());
}

TEST(HexByteString, AsciiForms) {
  for (bool stop : {false, true}) {
    // The zero byte ends the text for both values of the first flag, so 0x43 is not reached. The
    // second flag strips white space from the end.
    EXPECT_EQ(bytes({0x41, 0x42, 0x00, 0x43}).toAscii(stop, false), QStringLiteral("AB"));
    EXPECT_EQ(bytes({0x41, 0x42, 0x20, 0x09}).toAscii(stop, false), QStringLiteral("AB \t"));
    EXPECT_EQ(bytes({0x41, 0x42, 0x20, 0x09}).toAscii(stop, true), QStringLiteral("AB"));
    EXPECT_EQ(bytes({0x20, 0x09, 0x20}).toAscii(stop, true), QString());
    // No terminating zero: the text ends with the bytes, nothing past them is read.
    EXPECT_EQ(bytes({0x41, 0x42, 0x43}).toAscii(stop, false), QStringLiteral("ABC"));
  }
  EXPECT_EQ(bytes({0xC3, 0xA9}).toAscii(true, false), QString::fromUtf8("\xC3\xA9"));
  EXPECT_EQ(HexByteString().toAscii(true, true), QString());

  QString text = QStringLiteral("AB");
  text.append(QChar(0x20AC));
  // Each character gives one byte, and one outside Latin-1, here U+20AC, gives 00. The size is an
  // upper limit, not a width: three characters with limit 5 are not padded.
  EXPECT_EQ(dense(HexByteString::fromAscii(text, 5)), "414200");
  EXPECT_EQ(dense(HexByteString::fromAscii(QStringLiteral("ABCDE"), 2)), "4142");
  EXPECT_EQ(HexByteString::fromAscii(QString(), 4).byteCount(), 0u);
  EXPECT_EQ(HexByteString::fromAscii(QStringLiteral("A"), 0).byteCount(), 0u);
  // Writing gives the single byte E9, whereas toAscii above reads C3 A9 as UTF-8, so the two are
  // not inverses beyond ASCII.
  EXPECT_EQ(dense(HexByteString::fromAscii(QString::fromLatin1("\xE9"), 1)), "E9");
}

TEST(HexByteString, PiecesAndJoins) {
  HexByteString const five = bytes({1, 2, 3, 4, 5});
  // A count that runs past the end is cut to the bytes there are, and a start at or past the end
  // gives an empty value.
  EXPECT_EQ(five.subString(2, 100), bytes({3, 4, 5}));
  EXPECT_EQ(five.subString(1, 2), bytes({2, 3}));
  EXPECT_EQ(five.subString(5).byteCount(), 0u);
  EXPECT_EQ(five.subString(7, 1).byteCount(), 0u);
  EXPECT_EQ(five.subString(3), bytes({4, 5}));
  EXPECT_EQ(parsed("ABC").subString(1), bytes({0x0C}));

  HexByteString h = five;
  // setSubString overwrites in place and does not grow the value: from index 3 of five bytes only
  // two of the four nines fit.
  h.setSubString(3, bytes({9, 9, 9, 9}));
  EXPECT_EQ(h, bytes({1, 2, 3, 9, 9}));
  h.setSubString(5, bytes({7}));
  h.setSubString(0, HexByteString());
  EXPECT_EQ(h, bytes({1, 2, 3, 9, 9}));

  // Writing the bytes that are already there leaves the typed digits alone.
  HexByteString typed = parsed("abc");
  typed.setSubString(1, bytes({0x0C}));
  EXPECT_EQ(dense(typed), "ABC");
  // A real change drops the typed digits, so the text is printed from the bytes and 0D gets its
  // leading zero.
  typed.setSubString(1, bytes({0x0D}));
  EXPECT_EQ(dense(typed), "AB0D");

  EXPECT_EQ(five.concat(parsed("ABC")), bytes({1, 2, 3, 4, 5, 0xAB, 0x0C}));
  EXPECT_EQ(five + HexByteString(), five);
  EXPECT_EQ(HexByteString() + five, five);
}

TEST(HexByteString, ConstructionAndSetters) {
  unsigned char const raw[] = {0xDE, 0xAD};
  EXPECT_EQ(dense(HexByteString(raw, 2)), "DEAD");
  EXPECT_EQ(HexByteString(raw, 0).byteCount(), 0u);
  unsigned char const one = 0x7E;
  EXPECT_EQ(dense(HexByteString(one)), "7E");
  HexByteString h = parsed("1");
  h.setIntegers(raw, 2);
  EXPECT_EQ(dense(h), "DEAD");
  h.setIntegers(one);
  EXPECT_EQ(dense(h), "7E");
  h.setIntegers(std::vector<unsigned char>{});
  EXPECT_EQ(h.byteCount(), 0u);
  EXPECT_EQ(dense(h), "");

  // Copies are independent.
  HexByteString a = parsed("12 3");
  HexByteString b = a;
  b.normalize();
  EXPECT_EQ(dense(a), "123");
  // Only the copy gains the zero. The original still prints 123, yet both hold the bytes 12 03 and
  // stay equal.
  EXPECT_EQ(dense(b), "1203");
  EXPECT_EQ(a, b);
}

TEST(HexByteString, DigitHelpers) {
  EXPECT_EQ(HexByteString::int2Hex(10), "0A");
  EXPECT_EQ(HexByteString::int2Hex(255), "FF");
  EXPECT_EQ(HexByteString::hex2Int('a'), 10);
  EXPECT_EQ(HexByteString::hex2Int('F'), 15);
  EXPECT_EQ(HexByteString::hex2Int('9'), 9);
  EXPECT_EQ(HexByteString::hex2Int('g'), -1);
  EXPECT_EQ(HexByteString::hex2Int("1aF", 3), 0x1AF);
  // A length of zero or less reads no digits and gives 0, not the -1 that marks a bad single
  // digit.
  EXPECT_EQ(HexByteString::hex2Int("12", 0), 0);
  EXPECT_EQ(HexByteString::hex2Int("12", -3), 0);
  // Nine digits carry 36 bits. The leading 1 is shifted out, and the low 32 bits, 0x23456789,
  // remain.
  EXPECT_EQ(HexByteString::hex2Int("123456789", 9), static_cast<int>(0x23456789u));  // wraps, no overflow
}
