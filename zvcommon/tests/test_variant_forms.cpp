/*
 * Checks the two stored forms of Variant: a binary one, which starts with the type letter as a
 * byte, and a text one, which starts with the letter and a colon. Exact bytes and texts are pinned
 * first, then a shared set of sample values is written and read back through the different
 * overloads. The forms handle bad input differently: cut-off binary data throws, whereas a text
 * reader returns 0 and may already have changed the Variant's kind. Bound variables must keep
 * their type in both forms, and number text must not depend on the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_variant_support.h"
#include "zorvek_variant.h"

using namespace varianttest;

namespace {

// Reads text into a fresh Variant, so no earlier value can hide a reader that stored nothing. The
// count of characters read goes to consumed if the caller asks for it; 0 means failure.
Variant readText(const char* text, int* consumed = nullptr, bool hex = false) {
  Variant v;
  const int n = v.readFromString(text, hex);
  if (consumed) *consumed = n;
  return v;
}

// Writes in two passes: a null target asks for the size, then the real write must return the same
// number. That number need not include the closing NUL, as the contents of false need just 1, so
// the buffer gets one byte more. The filler has no NUL in it, so the writer has to end the text
// itself. The text may be shorter than the size asked for.
std::string bufferText(const Variant& v, bool contents, bool hex = false) {
  const int need = contents ? v.writeContentsToString(static_cast<char*>(nullptr), hex)
                            : v.writeToString(static_cast<char*>(nullptr));
  std::vector<char> buffer(static_cast<size_t>(need) + 1, '#');
  const int wrote = contents ? v.writeContentsToString(buffer.data(), hex) : v.writeToString(buffer.data());
  EXPECT_EQ(need, wrote);
  EXPECT_LE(std::strlen(buffer.data()), static_cast<size_t>(need));
  return buffer.data();
}

// Sample values picked to strain the formats: fractions without an exact binary form, an integer
// beyond 32 bits, the largest unsigned list element, a zero byte inside a blob, text with a blank,
// text long enough for kind T, and empty containers. The quaternion has unit length, 4 * 0.25 = 1,
// so a reader that normalises should not move it.
std::vector<Variant> oneOfEachKind() {
  return {Variant(matrixArray({matrix(1, 2, {1.5, -2}), matrix(1, 2, {3, 4})})),
          Variant(true),
          Variant(false),
          Variant(0.1),
          Variant(-1.0 / 3.0),
          Variant(-5),
          Variant(-1234567890123L),
          Variant(intList({1, 4294967295u, 3})),
          Variant(matrix(2, 2, {1, 2, 3, 1e-300})),
          Variant(blob({0x00, 0x7F, 0xFF})),
          Variant(static_cast<const ZvQuaternion&>(Quaternion(0.5, -0.5, 0.5, -0.5))),
          Variant("two words"),
          Variant(std::string(300, 'L')),
          Variant(labelList({"ab", "cd"})),
          Variant(labelList({})),
          Variant(vector({1, 0.25, -8})),
          Variant(Vector()),
          Variant(tensor({2, 2}, {1, 2, 3, 4}))};
}

}  // namespace

TEST(VariantBinary, BytesAreExact) {
  // Numbers are stored with the low byte first, so 5 is 05 00 00 00. Lists, labels and blobs carry
  // a four-byte count, a matrix its two dimensions, and a tensor uses eight bytes each for its
  // order and its dimension. Labels are joined by blanks and closed by a single NUL.
  const std::vector<std::pair<Variant, std::string>> cases = {
      {Variant(5), "49 05 00 00 00"},
      {Variant(true), "42 01"},
      {Variant(false), "42 00"},
      {Variant("ab"), "53 61 62 00"},
      {Variant(), "00"},
      {Variant(1.0), "46 00 00 00 00 00 00 F0 3F"},  // IEEE 754 double 1.0
      {Variant(-1L), "4A FF FF FF FF FF FF FF FF"},
      {Variant(intList({1, 2})), "4C 02 00 00 00 01 00 00 00 02 00 00 00"},
      {Variant(labelList({"ab", "cd"})), "55 02 00 00 00 61 62 20 63 64 00"},
      {Variant(blob({0x01, 0xAB, 0xFF})), "4E 03 00 00 00 01 AB FF"},
      {Variant(vector({1})), "56 01 00 00 00 00 00 00 00 00 00 F0 3F"},
      {Variant(matrix(1, 1, {2})), "4D 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 40"},
      {Variant(static_cast<const ZvQuaternion&>(Quaternion(1, 0, 0, -2))),
       "51 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 C0"},
      {Variant(tensor({2}, {1, 2})),
       "59 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40"},
      {Variant(matrixArray({matrix(1, 1, {2})})),
       "41 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, bytesOf(c.first)) << textOf(c.first);
  // serialize appends to what the array already holds: one byte from before, the letter and four
  // bytes of the integer make 6, and the letter stands at index 1.
  ZvByteArray out;
  ZvArray_append(&out, "\x7F");
  Variant(5).serialize(out);
  EXPECT_EQ(6u, out.size);
  EXPECT_EQ(0x49, out[1]);
}

TEST(VariantBinary, EveryKindReadsBack) {
  for (const Variant& v : oneOfEachKind()) {
    ZvByteArray bytes;
    ZvArray_append(&bytes, "\x11");  // the form need not start at 0
    v.serialize(bytes);
    Variant back;
    const int used = back.deserialize(bytes, 1);
    EXPECT_EQ(static_cast<int>(bytes.size) - 1, used) << textOf(v);
    EXPECT_TRUE(back == v) << textOf(v) << " read back as " << textOf(back);
    EXPECT_EQ(v.type(), back.type()) << textOf(v);
    Variant raw;
    // This overload gets a bare pointer and no length, so it relies on complete data. It must
    // report the same number of bytes as the array overload.
    EXPECT_EQ(used, raw.deserialize(static_cast<const char*>(bytes.data) + 1));
    EXPECT_TRUE(raw == v) << textOf(v);
  }
}

TEST(VariantBinary, ShortAndDamagedInput) {
  const ZvByteArray five = byteArray(std::string("\x49\x05\x00\x00\x00", 5));
  // A start position that leaves fewer than two bytes, or that is negative, returns 0 and keeps
  // the old value 7. Damage found after a valid start is treated differently and throws, as the
  // list below shows.
  Variant v(7);
  EXPECT_EQ(0, v.deserialize(five, 4));  // one byte before the end
  EXPECT_EQ(0, v.deserialize(five, 5));
  EXPECT_EQ(0, v.deserialize(five, 99));
  EXPECT_EQ(0, v.deserialize(five, -3));
  EXPECT_EQ(7, v.toConstInt32());
  EXPECT_EQ(5, v.deserialize(five, 0));
  EXPECT_EQ(5, v.toConstInt32());

  // The lengths are passed explicitly because the data contains zero bytes, at which a plain
  // literal would end.
  const std::vector<std::string> damaged = {
      std::string("\x49\x05\x00", 3),                      // int cut short
      std::string("\x46\x00\x00\x00\x00", 5),              // double cut short
      std::string("\x53\x61\x62", 3),                      // text without its NUL
      std::string("\x4C\x02\x00\x00\x00\x01\x00\x00\x00", 9),  // two ints announced, one given
      std::string("\x4E\xFF\xFF\xFF\x7F\x01", 6),          // blob size far past the end
      std::string("\x55\x01\x00\x00\x00\x61", 6),          // labels without their NUL
      std::string("\x4D\x02\x00\x00\x00\x02\x00\x00\x00", 9),  // matrix without elements
      std::string("\x56\x01\x00\x00\x00", 5),              // vector without elements
      std::string("\x51\x00\x00\x00\x00", 5),              // quaternion cut short
      std::string("\x59\x01\x00\x00\x00\x00\x00\x00\x00", 9),  // tensor without dimensions
      std::string("\x41\x05\x00\x00\x00", 5),              // matrices announced, none given
  };
  for (const std::string& bytes : damaged) {
    Variant d;
    EXPECT_THROW(d.deserialize(byteArray(bytes), 0), std::out_of_range) << bytes.size();
  }
  // A text longer than an S value holds: the first 255 characters are kept, the
  // whole text is consumed.
  const std::string longText = "S" + std::string(300, 'k') + std::string(1, '\0') + "\x42\x01";
  Variant s;
  // The 302 bytes are the letter, 300 characters and the NUL. Reading the bool at exactly that
  // offset proves that the dropped 45 characters were still skipped in the input.
  EXPECT_EQ(302, s.deserialize(byteArray(longText), 0));
  EXPECT_EQ(std::string(255, 'k'), s.toConstCString());
  Variant next;
  EXPECT_EQ(2, next.deserialize(byteArray(longText), 302));
  EXPECT_TRUE(next.toConstBool());
  // A letter of no kind takes the type byte alone; the empty byte empties.
  Variant z(1.5);
  EXPECT_EQ(1, z.deserialize(byteArray("Zq"), 0));
  EXPECT_EQ('Z', static_cast<char>(z.type()));
  EXPECT_EQ(1, z.deserialize(byteArray(std::string("\0\0", 2)), 0));
  EXPECT_TRUE(z.empty());
}

TEST(VariantBinary, ReferencesReadTheirOwnType) {
  double x = 0;
  Variant rx = Variant::fromReference(x);
  const std::string doubleBytes("\x46\x00\x00\x00\x00\x00\x00\x04\x40", 9);  // 2.5
  EXPECT_EQ(9, rx.deserialize(byteArray(doubleBytes), 0));
  EXPECT_EQ(2.5, x);
  // Labels cannot be written into a double, so this is a ZvException about the types and not the
  // out_of_range of damaged data.
  EXPECT_THROW(rx.deserialize(byteArray(std::string("\x55\x01\x00\x00\x00x\0", 7)), 0), ZvException);
  EXPECT_EQ(2.5, x);  // the mismatch leaves the variable as it was
}

TEST(VariantText, Readers) {
  struct Case {
    const char* text;
    std::string value;  // text form of the value read
    // Counts from the type letter on and leaves out what the reader did not take, such as the x
    // after 2.5e3 or a final blank.
    int consumed;
  };
  // A bool is decided by one character: 1, Y and y mean true, so "true" reads as false. A leading
  // 0 makes the integer readers use base 16, hence 017 is 1 * 16 + 7 = 23. Text ends at the first
  // line-end character, which is counted while a second one is not: "S:abc" and a carriage return
  // make 6.
  const std::vector<Case> cases = {
      {"B:1", "B:Y", 3},       {"B:Y", "B:Y", 3},       {"B:y", "B:Y", 3},
      {"B:true", "B:N", 3},    {"B:N", "B:N", 3},       {"B:", "B:N", 2},
      {"F:0.1", "F:0.1", 5},   {"F: 2.5e3x", "F:2500", 8},
      {"I:0x1F", "I:31", 6},   {"I:017", "I:23", 5},    {"I:-5", "I:-5", 4},
      {"I:0", "I:0", 3},       {"I:+12 ", "I:12", 5},   {"J:-9000000000", "J:-9000000000", 13},
      {"J:0xFFFFFFFFFFFFFFFF", "J:-1", 20},
      {"S:abc\r\n", "S:abc", 6}, {"S:", "S:", 2},       {"S:abc", "S:abc", 5},
      {"T:x y\n", "T:x y", 6},
      {"L:3: 1 2 3", "L:3: 1 2 3", 10},
      {"U:2:a b", "U:2:a b", 7},
      {"N:3:01ABFF", "N:3:01ABFF", 10},
      {"M:1,2: 1 2 ", "M:1,2: 1 2 ", 10},
      {"V:2: 1 2 ", "V:2: 1 2 ", 8},
      {"Q:2 0 0 0 ", "Q:1 0 0 0 ", 9},  // the quaternion reader normalises
      {"Y:1:2:1 2 ", "Y:1:2:1 2 ", 9},
      {"A:1: 1,1: 7 ", "A:1: 1,1: 7 ", 11},
      {"Zanything", "Z:", 2},
  };
  for (const Case& c : cases) {
    int consumed = -1;
    const Variant v = readText(c.text, &consumed);
    EXPECT_EQ(c.value, textOf(v)) << c.text;
    EXPECT_EQ(c.consumed, consumed) << c.text;
  }
  // Failures return 0 and never read past the end.
  for (const char* text : {"", "I", "S", "F:", "F:abc", "I:zz", "V:", "V:3: 1 2", "M:x", "U:3:a"}) {
    int consumed = -1;
    readText(text, &consumed);
    EXPECT_EQ(0, consumed) << text;
  }
  // The kind is set before the contents are read, so a return of 0 does not mean that the Variant
  // is unchanged. If the kind stays the same, as for the failed F below, the old number survives.
  Variant keyOnly = readText("I");
  EXPECT_EQ(Variant::TypeInt32, keyOnly.type());  // re-typed, nothing read
  Variant wasInt(5);
  EXPECT_EQ(0, wasInt.readFromString("B"));
  EXPECT_TRUE(wasInt.toConstBool());  // the old bits, read as a bool
  Variant f(1.5);
  EXPECT_EQ(0, f.readFromString("F:abc"));
  EXPECT_EQ(1.5, f.toConstDouble());
  Variant s;
  s.readFromString(("S:" + std::string(300, 'c')).c_str());
  EXPECT_EQ(std::string(255, 'c'), s.toConstCString());
  Variant t;
  t.readFromString(("T:" + std::string(20000, 'c')).c_str());
  EXPECT_EQ(16383u, std::strlen(t.toConstCString()));
}

// An owned Variant takes the kind named by the text, dropping its matrix for an integer. A bound
// one keeps its type and converts what was read, so the text 2.5 ends up as a number in x.
TEST(VariantText, ReadersRetypeAndReferencesConvert) {
  Variant v(matrix(2, 2, {1, 2, 3, 4}));
  v.readFromString("I:3");
  EXPECT_EQ(Variant::TypeInt32, v.type());
  EXPECT_EQ(3, v.toConstInt32());
  double x = 0;
  Variant rx = Variant::fromReference(x);
  EXPECT_EQ(5, rx.readFromString("S:2.5"));
  EXPECT_EQ(2.5, x);
  EXPECT_EQ(Variant::TypeDouble, rx.type());
  try {
    rx.readFromString("U:1:x");
    FAIL() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_STREQ("Reference type mismatch, expected double got String list", e.what());
  }
  EXPECT_EQ(2.5, x);
  Vector vec;
  Variant rv = Variant::fromReference(vec);
  rv.readFromString("V:3: 1 2 3 ");
  EXPECT_EQ("(1 2 3)", render(vec));
}

TEST(VariantText, Writers) {
  const std::vector<std::pair<Variant, std::string>> cases = {
      {Variant(true), "B:Y"},
      {Variant(false), "B:N"},
      {Variant(0.1), "F:0.1"},
      {Variant(1.0 / 3.0), "F:0.3333333333333333"},
      {Variant(255), "I:255"},
      {Variant(-1L), "J:-1"},
      {Variant(intList({1, 2, 3})), "L:3: 1 2 3"},
      {Variant(labelList({"a", "b"})), "U:2:a b"},
      {Variant(labelList({})), "U:0: "},
      {Variant(blob({0x01, 0xAB, 0xFF})), "N:3:01ABFF"},
      {Variant("plain text"), "S:plain text"},
      {Variant(matrix(1, 2, {0.5, 2})), "M:1,2: 0.5 2 "},
      {Variant(vector({1, 2})), "V:2: 1 2 "},
      {Variant(), ""},
  };
  for (const auto& c : cases) {
    // The prefix shows that the writer appends and does not replace. It is left out of the
    // returned count, and an empty value returns 2 although it adds no text.
    std::string text = "k=";
    const int n = c.first.writeToString(text);
    EXPECT_EQ("k=" + c.second, text);
    EXPECT_EQ(c.second.empty() ? 2 : static_cast<int>(c.second.size()), n) << c.second;
  }
  std::string hex;
  EXPECT_EQ(4, Variant(255).writeContentsToString(hex, true));
  EXPECT_EQ("0xFF", hex);
  // Clearing is needed because the writers append to hex. For -1 the hexadecimal form shows all 64
  // bits as sixteen F digits, without a sign.
  hex.clear();
  Variant(-1L).writeContentsToString(hex, true);
  EXPECT_EQ("0xFFFFFFFFFFFFFFFF", hex);
  hex.clear();
  Variant(intList({255})).writeContentsToString(hex, true);  // lists stay decimal
  EXPECT_EQ("1: 255", hex);
}

TEST(VariantText, BufferWriters) {
  // The buffer writer differs from the string writer in its blanks: each label is followed by one,
  // and an empty list has none after its colon. The string writer gives "U:2:a b" and "U:0: ".
  EXPECT_EQ("U:2:a b ", bufferText(Variant(labelList({"a", "b"})), false));
  EXPECT_EQ("U:0:", bufferText(Variant(labelList({})), false));
  EXPECT_EQ("61 62 0A", bufferText(Variant("ab\n"), true, true));
  EXPECT_EQ("0x10", bufferText(Variant(16), true, true));
  EXPECT_EQ("S:ab", bufferText(Variant("ab"), false));
  EXPECT_EQ("", bufferText(Variant(), false));
  EXPECT_EQ("B:Y", bufferText(Variant(true), false));
  EXPECT_EQ("F:-0.25", bufferText(Variant(-0.25), false));
  EXPECT_EQ(5, Variant("ab").writeToString(static_cast<char*>(nullptr)));  // 2 + length + 1
  EXPECT_EQ(1, Variant(false).writeContentsToString(static_cast<char*>(nullptr), false));
  // Every kind written to a buffer reads back.
  for (const Variant& v : oneOfEachKind()) {
    const std::string text = bufferText(v, false);
    Variant back;
    EXPECT_GT(back.readFromString(text.c_str()), 0) << text;
    // For these two kinds it is only checked that the text can be read, not that the same value
    // comes back.
    if (v.type() == Variant::TypeQuaternion || v.type() == Variant::TypeMatrixArray) continue;
    EXPECT_TRUE(back.fuzzyIsEqual(v, 0)) << text;
  }
}

TEST(VariantText, HexText) {
  char out[8];
  // The second argument is the number of characters allowed without the closing NUL, so 7 fits the
  // eight bytes of out, and a limit of 2 stops before the third number. An item that is no
  // hexadecimal number ends the reading, so the 42 after zz is never reached.
  EXPECT_EQ(3, Variant::hexToText(out, 7, "41 42\t43"));
  EXPECT_STREQ("ABC", out);
  EXPECT_EQ(2, Variant::hexToText(out, 2, "41 42 43"));
  EXPECT_STREQ("AB", out);
  EXPECT_EQ(1, Variant::hexToText(out, 7, "0x41 zz 42"));
  EXPECT_STREQ("A", out);
  Variant v;
  EXPECT_GT(v.readFromString("S:48 49 0D 0A", true), 0);
  EXPECT_STREQ("HI", v.toConstCString());
  // A number 0 ends the text; what stands before it loses its line ends as well.
  EXPECT_GT(v.readFromString("S:48 0A 00 49", true), 0);
  EXPECT_STREQ("H", v.toConstCString());
  // Hexadecimal text written to a buffer reads back.
  Variant words("any text\twith tabs");
  const std::string hex = bufferText(words, true, true);
  Variant back;
  back.readFromString(("S:" + hex).c_str(), true);
  EXPECT_TRUE(back == words) << hex;
}

TEST(VariantText, EveryKindReadsBack) {
  for (const Variant& v : oneOfEachKind()) {
    const std::string text = textOf(v);
    Variant back;
    const int n = back.readFromString(text.c_str());
    // The kinds' readers stop after the last number, before its blank.
    EXPECT_EQ(static_cast<int>(text.find_last_not_of(' ') + 1), n) << text;
    // Writing the value again must give the same text. For quaternions this is the only
    // comparison, since their reader normalises what it reads.
    EXPECT_EQ(text, textOf(back));
    if (v.type() != Variant::TypeQuaternion) {
      EXPECT_TRUE(back == v) << text;
    }
  }
}

// Number text does not follow the locale of the C library.
TEST(VariantText, GermanLocale) {
  // The name is copied into a string because a later setlocale call may overwrite the storage the
  // returned pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ("0,5", probe);  // the locale is in force
  Variant v;
  // A reader that followed this locale would expect a comma and stop at the point, after 3
  // characters instead of 5.
  EXPECT_EQ(5, v.readFromString("F:0.1"));
  EXPECT_EQ(0.1, v.toConstDouble());
  EXPECT_EQ("F:0.1", textOf(v));
  EXPECT_EQ("F:0.1", bufferText(v, false));
  EXPECT_EQ("u<0.100000>", render(v.toLabelList()));
  EXPECT_EQ(2.5, Variant("2.5").toDouble());
  Variant m;
  m.readFromString("M:1,2: 0.5 1.5 ");
  EXPECT_EQ("M:1,2: 0.5 1.5 ", textOf(m));
  // The locale belongs to the whole process, so it has to be put back for the tests that follow.
  // The checks above are EXPECT and not ASSERT, since a failing ASSERT would return before this
  // line.
  std::setlocale(LC_ALL, previous.c_str());
}
