/*
 * Checks strings, generic arrays, exceptions, result texts and time stamps. Strings are arrays
 * whose size includes the terminator, so the tests look at both the size and the text. Cases where
 * a source lies inside its own target appear for strings and arrays, because growing or shifting
 * the buffer could disturb the data being read. The clock test replaces a process-wide function
 * and has to put it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvtime.h"

namespace {

// Copies the pieces into standard strings so that a whole split can be compared in one line.
std::vector<std::string> pieces(const char* text, const char* seps) {
  ZvString s(text);
  ZvStringArray out;
  ZvStringArray_fromSplicedString(&out, &s, seps);
  std::vector<std::string> v;
  for (const ZvString& p : out) v.push_back(p.c_str());
  return v;
}

TEST(ZvString, SizeCountsTerminatorAndOperations) {
  ZvString s;
  EXPECT_TRUE(ZvString_empty(&s));
  ZvString_assignCharArray(&s, "abc");
  EXPECT_EQ(s.size, 4u);
  ZvString_assign(&s, 3, "xyz");  // count without the NUL
  EXPECT_STREQ(s.c_str(), "xyz");
  // Whether or not the count covers the NUL, the size ends at 4; the terminator is not stored
  // twice.
  ZvString_assign(&s, 4, "xyz");  // count with it
  EXPECT_EQ(s.size, 4u);
  ZvString_append(&s, "12");
  ZvString_push_back(&s, '!');
  EXPECT_STREQ(s.c_str(), "xyz12!");
  // Removes two characters from index 1, the y and the z.
  ZvString_erase(&s, 1, 2);
  EXPECT_STREQ(s.c_str(), "x12!");
  ZvString copy = s;
  ZvString_assignCharArray(&copy, "other");
  EXPECT_STREQ(s.c_str(), "x12!");
  // The source is the string itself, whose buffer may move while it grows.
  ZvString_appendString(&s, &s);
  EXPECT_STREQ(s.c_str(), "x12!x12!");
}

TEST(ZvString, EndsWith) {
  ZvString s("profile.ZVA");
  EXPECT_FALSE(ZvString_endsWith(&s, ".zva", 0));  // flag 0 is case-sensitive
  EXPECT_TRUE(ZvString_endsWith(&s, ".ZVA", 0));
  EXPECT_TRUE(ZvString_endsWith(&s, ".zva", 1));
  // A suffix longer than the text must be refused before the start position is computed, as that
  // would lie before the text.
  EXPECT_FALSE(ZvString_endsWith(&s, "longer than the text.ZVA", 0));
}

TEST(ZvString, WideConversionsRoundTrip) {
  ZvString s;
  ZvString_assignWCharArray(&s, L"\u00e9t\u00e9 \U0001F600");
  // UTF-8 takes 2 bytes for each accented letter, 1 for the t and the space, and 4 for the emoji.
  EXPECT_EQ(s.length(), 2u + 1 + 2 + 1 + 4);
  // A null buffer asks for the needed size: five characters and the terminator. The emoji counts
  // as one, which holds where wchar_t has 32 bits.
  EXPECT_EQ(ZvString_copyToWCharArray(&s, nullptr, 0), 6u);
  wchar_t buf[6];
  ZvString_copyToWCharArray(&s, buf, 6);
  EXPECT_EQ(std::wstring(buf), L"\u00e9t\u00e9 \U0001F600");
  // Room for two characters, since the last place goes to the terminator.
  wchar_t small[3];
  ZvString_copyToWCharArray(&s, small, 3);
  EXPECT_EQ(std::wstring(small), L"\u00e9t");
}

TEST(ZvStringArray, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pieces("a b", " "), (V{"a", "b"}));
  // Each separator character cuts by itself, so the space and the tab enclose an empty piece.
  EXPECT_EQ(pieces("a \tb", " \t\n"), (V{"a", "", "b"}));
  EXPECT_EQ(pieces("x//y/", "/"), (V{"x", "", "y", ""}));
  EXPECT_EQ(pieces("/x", "/"), (V{"", "x"}));
  EXPECT_EQ(pieces("Responsive/VRU", "/"), (V{"Responsive", "VRU"}));
  // Empty text gives no piece at all, whereas three separators alone give four empty ones.
  EXPECT_EQ(pieces("", "/"), V{});
  EXPECT_EQ(pieces("///", "/"), (V{"", "", "", ""}));
  EXPECT_EQ(pieces("abc", ""), (V{"abc"}));
  EXPECT_EQ(pieces("abc", "/"), (V{"abc"}));
}

TEST(ZvArray, InsertEraseCompareFindSort) {
  ZvIntArray a;
  const int32_t v[] = {5, 3, 9};
  // An index past the end appends, giving 5, 3, 9; the next insert makes it 5, 7, 3, 9.
  ZvArray_insert(&a, ZvSize(-1), 3, v);
  const int32_t one = 7;
  ZvArray_insert(&a, 1, 1, &one);
  EXPECT_EQ(a.count(), 4u);
  EXPECT_EQ(a[1], 7);
  EXPECT_EQ(ZvArray_find(&a, &one), 1);
  const int32_t absent = 42;
  EXPECT_EQ(ZvArray_find(&a, &absent), -1);
  // The two source elements lie in the very buffer that is being shifted. The result is 5, 7, 5,
  // 7, 3, 9, and the erase below restores the former four.
  ZvArray_insert(&a, 0, 2, a.data);  // from itself
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(a[1], 7);
  ZvArray_erase(&a, 0, 2);
  ZvIntArray b = a;
  EXPECT_EQ(ZvArray_compare(&a, &b), 0);
  ZvArray_sort(&b);
  EXPECT_NE(ZvArray_compare(&a, &b), 0);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[3], 9);
  ZvArray_resize(&b, 6);
  EXPECT_EQ(b[5], 0);
  ZvArray_destruct(&b);
  EXPECT_EQ(b.count(), 0u);

  ZvStringArray strings;
  ZvString x("x");
  ZvArray_append(&strings, &x);
  ZvArray_append(&strings, &x);
  ZvStringArray copy;
  ZvArray_copy(&copy, &strings);
  ZvString_assignCharArray(&strings[0], "changed");
  EXPECT_STREQ(copy[0].c_str(), "x");
  // The search compares the text and not the address, so it skips the changed first element and
  // finds the second.
  EXPECT_EQ(ZvArray_find(&strings, &x), 1);
}

TEST(ZvException, MessageForms) {
  struct Row {
    ZvResultValue code;
    const char* text;
    bool prefix;
    const char* expected;
  } rows[] = {
      {256, "void zorvek::Matrix::setInverseSelf() matrix is singular", true,
       "256: Error. void zorvek::Matrix::setInverseSelf() matrix is singular"},
      {41, "", true, "41: Insufficient data"},
      {278, "raw", false, "raw"},
  };
  // With the prefix, the parts are the code, the result text and then the given text. An empty
  // text leaves out the ". " too, as the row for 41 shows.
  for (const Row& r : rows) {
    ZvException e(r.code, r.text, r.prefix);
    EXPECT_STREQ(e.what(), r.expected);
    EXPECT_EQ(e.resultValue(), r.code);
  }
  ZvException plain("only text");
  // Text without a code falls back to result value 256 and gets no prefix.
  EXPECT_EQ(plain.resultValue(), 256);
  EXPECT_STREQ(plain.what(), "only text");
}

TEST(ZvResultValue, TextsNeverNull) {
  for (int code : {0, 41, 256, 262, 269, 270, 271, 278, 287}) {
    std::string t = ZvResultValue_toString(code);
    EXPECT_FALSE(t.empty());
    // The fallback text is not empty either, so this check is what shows that the code has an
    // entry of its own.
    EXPECT_NE(t, "Unknown result code") << code;
  }
  EXPECT_STREQ(ZvResultValue_toString(-5), "Unknown result code");
}

// Stands in for the system clock; the value is in milliseconds since 1970 in UTC.
ZvTimeStamp fixedClock() { return 1700000000123LL; }

TEST(ZvTimeStamp, SettableClockAndFormat) {
  ZvTimeStamp_setClock(fixedClock);
  EXPECT_EQ(ZvTimeStamp_now(), 1700000000123LL);
  ZvString s;
  ZvTimeStamp_toString(ZvTimeStamp_now(), &s);
  EXPECT_STREQ(s.c_str(), "2023-11-14 22:13:20.123");
  ZvTimeStamp_toString(-1, &s);
  // One millisecond before 1970 must round down to second -1 with 999 ms. Plain integer division
  // would give second 0 and -1 ms.
  EXPECT_STREQ(s.c_str(), "1969-12-31 23:59:59.999");
  // Null brings back the real clock; otherwise later tests in this process would see the frozen
  // time.
  ZvTimeStamp_setClock(nullptr);
  EXPECT_GT(ZvTimeStamp_now(), 1700000000000LL);
}

}  // namespace
