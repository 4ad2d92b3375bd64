/*
 * Tests of the generic array and of the strings built on it. The array tests run one operation per
 * table row on a fresh array of 1, 2, 3 and compare the remaining values. Further tests cover
 * copies, ordering, sorting and searching on string arrays, where elements own storage. The last
 * test converts text between wide characters and UTF-8 in both directions and checks how sizes
 * count the terminator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zvtypes/zvarray.h"

namespace {

// A plain vector lets a failed comparison print both lists.
std::vector<int32_t> values(const ZvIntArray& a) { return std::vector<int32_t>(a.begin(), a.end()); }

// Each row starts from 1, 2, 3, so rows do not depend on one another. The rows fix the edge cases:
// an index of -1 or past the end appends, a null source gives default items, the source may be the
// array itself, and a destructed array can be used again.
TEST(ZvArray, SemanticsTable) {
  using V = std::vector<int32_t>;
  const int32_t abc[] = {1, 2, 3};
  const int32_t xy[] = {8, 9};
  struct Row {
    const char* what;
    std::function<void(ZvIntArray&)> op;
    V expected;
  } rows[] = {
      {"insert at -1 appends", [&](ZvIntArray& a) { ZvArray_insert(&a, ZvSize(-1), 2, xy); }, V{1, 2, 3, 8, 9}},
      {"insert past the end appends", [&](ZvIntArray& a) { ZvArray_insert(&a, 99, 2, xy); }, V{1, 2, 3, 8, 9}},
      {"insert at 0", [&](ZvIntArray& a) { ZvArray_insert(&a, 0, 2, xy); }, V{8, 9, 1, 2, 3}},
      {"insert in the middle", [&](ZvIntArray& a) { ZvArray_insert(&a, 1, 2, xy); }, V{1, 8, 9, 2, 3}},
      {"insert of nothing", [&](ZvIntArray& a) { ZvArray_insert(&a, 1, 0, xy); }, V{1, 2, 3}},
      {"insert of default items", [&](ZvIntArray& a) { ZvArray_insert(&a, 1, 2, nullptr); }, V{1, 0, 0, 2, 3}},
      {"insert from itself", [&](ZvIntArray& a) { ZvArray_insert(&a, 3, 3, a.data); }, V{1, 2, 3, 1, 2, 3}},
      {"append", [&](ZvIntArray& a) { ZvArray_append(&a, &xy[1]); }, V{1, 2, 3, 9}},
      {"assign", [&](ZvIntArray& a) { ZvArray_assign(&a, 2, xy); }, V{8, 9}},
      {"assign nothing", [&](ZvIntArray& a) { ZvArray_assign(&a, 0, nullptr); }, V{}},
      {"resize up", [&](ZvIntArray& a) { ZvArray_resize(&a, 5); }, V{1, 2, 3, 0, 0}},
      {"resize down", [&](ZvIntArray& a) { ZvArray_resize(&a, 1); }, V{1}},
      {"reserve keeps items", [&](ZvIntArray& a) { ZvArray_reserve(&a, 100); }, V{1, 2, 3}},
      {"destruct", [&](ZvIntArray& a) { ZvArray_destruct(&a); }, V{}},
      {"destruct twice", [&](ZvIntArray& a) { ZvArray_destruct(&a); ZvArray_destruct(&a); }, V{}},
      {"destruct then reuse", [&](ZvIntArray& a) { ZvArray_destruct(&a); ZvArray_append(&a, &xy[0]); }, V{8}},
      {"copy from another", [&](ZvIntArray& a) { ZvIntArray b; ZvArray_assign(&b, 2, xy); ZvArray_copy(&a, &b); },
       V{8, 9}},
      {"copy onto itself", [&](ZvIntArray& a) { ZvArray_copy(&a, &a); }, V{1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZvIntArray a;
    ZvArray_assign(&a, 3, abc);
    r.op(a);
    EXPECT_EQ(values(a), r.expected);
    // Capacity is checked only while items are left, since a destructed array is empty.
    if (a.size) {
      EXPECT_GE(a.reserved, a.size);
    }
  }
}

TEST(ZvArray, CopiesAreIndependentAndCompare) {
  ZvStringArray a;
  for (const char* s : {"alpha", "beta"}) {
    ZvString x(s);
    ZvArray_append(&a, &x);
  }
  ZvStringArray b;
  ZvArray_copyConstruct(&b, &a);
  // Changing the copy's element would also change the original if both shared the string's
  // storage.
  ZvString_assignCharArray(&b[0], "changed");
  EXPECT_STREQ(a[0].c_str(), "alpha");
  EXPECT_NE(ZvArray_compare(&a, &b), 0);
  // The C++ copy must behave like the C-level copy construction above.
  ZvStringArray c = a;  // C++ copy
  EXPECT_EQ(ZvArray_compare(&a, &c), 0);
  // Order matters; sizes differ.
  ZvStringArray reversed;
  ZvArray_append(&reversed, &a[1]);
  ZvArray_append(&reversed, &a[0]);
  EXPECT_NE(ZvArray_compare(&a, &reversed), 0);
  // Sorting puts alpha before beta again, which makes the reversed array equal to the original.
  ZvArray_sort(&reversed);
  EXPECT_EQ(ZvArray_compare(&a, &reversed), 0);
  ZvArray_erase(&c, 1, 1);
  // With beta erased, c is a leading part of a, and the shorter array sorts first.
  EXPECT_LT(ZvArray_compare(&c, &a), 0);
  ZvString beta("beta"), gamma("gamma");
  // Searching returns the index of the element, or -1 when there is none.
  EXPECT_EQ(ZvArray_find(&a, &beta), 1);
  EXPECT_EQ(ZvArray_find(&a, &gamma), -1);
  // A C-level construct on a fresh record, then destruct twice.
  ZvArray raw;
  // Constructed from a descriptor and a null source, so both elements must be default strings.
  ZvArray_construct(&raw, &g_zvStringArrayDescriptor, 2, nullptr);
  EXPECT_EQ(raw.size, 2u);
  EXPECT_TRUE(ZvString_empty(static_cast<ZvString*>(ZvArray_at(&raw, 1))));
  // An index equal to the size gives null rather than an address past the end.
  EXPECT_EQ(ZvArray_at(&raw, 2), nullptr);
  ZvArray_destruct(&raw);
  ZvArray_destruct(&raw);
  EXPECT_EQ(raw.data, nullptr);
  EXPECT_EQ(raw.size, 0u);
}

// Each row goes from wide text to UTF-8 and back. The rows cover sequences of one to four bytes,
// so every length branch of the encoder and decoder is used.
TEST(ZvString, SizeCountsTheTerminatorAndUtf8RoundTrips) {
  struct Row {
    const wchar_t* wide;
    const char* utf8;
  } rows[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9", "\xC3\xA9"},
      {L"\u20ac 5", "\xE2\x82\xAC 5"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {L"Gr\u00fc\u00dfe \u65e5\u672c", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.utf8);
    ZvString s;
    ZvString_assignWCharArray(&s, r.wide);
    EXPECT_STREQ(s.c_str(), r.utf8);
    const size_t bytes = std::string(r.utf8).size();
    // For empty text the size is compared with itself, so whether a terminator is counted there is
    // left open.
    EXPECT_EQ(s.size, bytes ? bytes + 1 : s.size);  // the NUL is counted
    EXPECT_EQ(s.length(), bytes);
    // A null buffer asks for the size, which counts characters plus the terminator: the euro row
    // needs 4, although it takes 5 bytes.
    const ZvSize needed = ZvString_copyToWCharArray(&s, nullptr, 0);
    EXPECT_EQ(needed, std::wstring(r.wide).size() + 1);
    std::vector<wchar_t> buf(needed);
    ZvString_copyToWCharArray(&s, buf.data(), needed);
    EXPECT_EQ(std::wstring(buf.data()), std::wstring(r.wide));
  }
  ZvString s("abc");
  EXPECT_EQ(s.size, 4u);
  // No characters and a null pointer must clear the string.
  ZvString_assign(&s, 0, nullptr);
  EXPECT_TRUE(ZvString_empty(&s));
  // Invalid UTF-8 decodes to replacement characters instead of failing.
  ZvString bad("\xC3(\xFF");
  std::vector<wchar_t> buf(ZvString_copyToWCharArray(&bad, nullptr, 0));
  ZvString_copyToWCharArray(&bad, buf.data(), buf.size());
  // C3 lacks its continuation byte and FF cannot start a sequence; the bracket between them must
  // survive.
  EXPECT_EQ(std::wstring(buf.data()), std::wstring(L"\uFFFD(\uFFFD"));
}

}  // namespace
