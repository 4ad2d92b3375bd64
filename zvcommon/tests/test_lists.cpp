/*
 * Pins down how the list containers, the fixed-length label and the byte block behave: growth,
 * copying, comparison, and conversion to and from a binary and a text form. The small helpers
 * build lists from literals and turn them back into standard vectors, so that whole contents can
 * be compared at once. Reading tests start from an object that already holds something, which
 * shows whether a call replaced the contents or left them alone. The exact return values matter as
 * much as the contents, since they tell a caller how many bytes or characters were written or
 * consumed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zorvek_lists.h"

using zorvek::BinaryObject;
using zorvek::IntList;
using zorvek::Label;
using zorvek::LabelList;
using zorvek::List;

namespace {

std::vector<std::string> labels(const LabelList& list) {
  std::vector<std::string> out;
  for (const Label& l : list) out.emplace_back(l.c_str());
  return out;
}

std::vector<unsigned> values(const IntList& list) { return std::vector<unsigned>(list.begin(), list.end()); }

IntList intList(std::initializer_list<unsigned> v) {
  IntList list;
  for (unsigned x : v) list.append(x);
  return list;
}

LabelList labelList(std::initializer_list<const char*> v) {
  LabelList list;
  for (const char* x : v) list.append(Label(x));
  return list;
}

// Compares by length and not as C strings, since the binary forms contain zero bytes.
std::vector<uint8_t> bytes(const char* data, size_t n) { return std::vector<uint8_t>(data, data + n); }

}  // namespace

// ---- List ---------------------------------------------------------------------------

TEST(List, AppendGrowsByHalfPlusOne) {
  // A full list grows to its capacity plus half of it, rounded down, plus one: 4 gives 4 + 2 + 1 =
  // 7, and 7 gives 7 + 3 + 1 = 11. The extra one is what lets a list of capacity 0 grow at all.
  List<unsigned> list(0);
  EXPECT_EQ(list.capacity(), 0u);
  std::vector<size_t> capacities;
  for (unsigned i = 0; i < 10; ++i) {
    list.append(i);
    capacities.push_back(list.capacity());
  }
  // 0 -> 1 -> 2 -> 4 -> 7 -> 11
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 7, 7, 7, 11, 11, 11}));
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(list[i], i);
}

TEST(List, AppendOwnElementWhileGrowing) {
  // Capacity 1 is used up by the first append, so the second one has to grow while its argument
  // still refers into the old array.
  List<Label> list(1);
  list.append(Label("self"));
  list.append(list[0]);  // the array moves while the item is copied
  ASSERT_EQ(list.count(), 2u);
  EXPECT_STREQ(list[1].c_str(), "self");
}

TEST(List, CopyAndAssignment) {
  List<unsigned> a(5);
  for (unsigned i = 0; i < 3; ++i) a.append(i + 1);
  List<unsigned> b(a);
  // A copy takes over the capacity of its source, 5, and not just the 3 elements in use.
  EXPECT_EQ(b.capacity(), 5u);
  EXPECT_EQ(b.count(), 3u);
  EXPECT_TRUE(b.ownsData());
  List<unsigned> empty(0);
  List<unsigned> c(empty);
  // A source of capacity 0 still gives the copy room for one element.
  EXPECT_EQ(c.capacity(), 1u);
  EXPECT_EQ(c.count(), 0u);

  List<unsigned> d(1);
  d = a;  // reallocated to exactly the source's count
  EXPECT_EQ(d.capacity(), 3u);
  EXPECT_EQ(d[2], 3u);
  List<unsigned> e(10);
  e = a;
  // Ten slots already hold three elements, so assignment keeps the larger array and changes only
  // the contents and the count.
  EXPECT_EQ(e.capacity(), 10u);
  EXPECT_EQ(e.count(), 3u);
  List<unsigned>& self = a;
  // Self-assignment through an alias has to leave count and elements as they were.
  a = self;
  EXPECT_EQ(a.count(), 3u);
  EXPECT_EQ(a[0], 1u);
}

TEST(List, WrappedArrayMayNotGrow) {
  unsigned storage[2] = {7, 8};
  {
    // Capacity 2 with 1 element in use: the 7 is live, while the 8 lies in a spare slot that the
    // next append overwrites.
    List<unsigned> list(storage, 2, 1);
    EXPECT_FALSE(list.ownsData());
    list.append(9);
    EXPECT_EQ(storage[1], 9u);
    // Both slots are taken and the list does not own the array, so it can't replace it with a
    // larger one and throws instead.
    EXPECT_THROW(list.append(10), std::bad_alloc);
    List<unsigned> source(4);
    for (unsigned i = 0; i < 3; ++i) source.append(i);
    // Assigning three elements to two slots would need a new array as well, so it fails the same
    // way as append.
    EXPECT_THROW(list = source, std::bad_alloc);
    List<unsigned> copy(list);  // a copy owns its array
    EXPECT_TRUE(copy.ownsData());
    copy.append(1);
  }
  EXPECT_EQ(storage[0], 7u);  // the caller's array survives the list
}

TEST(List, RemoveAtAndResize) {
  List<unsigned> list;
  for (unsigned i = 0; i < 5; ++i) list.append(i);
  list.removeAt(1);
  // The first removal left 0, 2, 3, 4, so index 3 is now the last element; after this call the
  // same index lies past the end.
  list.removeAt(3);  // the last
  list.removeAt(3);  // past the end: nothing
  EXPECT_EQ(std::vector<unsigned>(list.begin(), list.end()), (std::vector<unsigned>{0, 2, 3}));
  // Slots 3 and 4 held elements earlier in this test, so the zeros show that growing the count
  // does not bring old values back.
  list.resize(5);
  EXPECT_EQ(std::vector<unsigned>(list.begin(), list.end()), (std::vector<unsigned>{0, 2, 3, 0, 0}));
  list.clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_TRUE(list.isEmpty());
}

// ---- Label --------------------------------------------------------------------------

TEST(Label, AssignmentStopsAtWhiteSpaceAndLength) {
  const char* cuts[] = {"alpha beta", "alpha\tbeta", "alpha\nx", "alpha\vx", "alpha\fx", "alpha\rx"};
  for (const char* text : cuts) {
    Label l;
    l = text;
    EXPECT_STREQ(l.c_str(), "alpha") << text;
  }
  std::string longWord(300, 'w');
  Label l;
  l = longWord.c_str();
  // At most 255 characters are kept; the other 45 of the 300 are dropped without an error.
  EXPECT_EQ(l.length(), 255u);
  l = L"wide text";
  EXPECT_STREQ(l.c_str(), "wide");
  std::wstring longWide(300, L'q');
  l = longWide.c_str();
  EXPECT_EQ(std::string(l.c_str()), std::string(255, 'q'));
  // The cast picks the narrow-character assignment; a null text empties the label.
  l = static_cast<const char*>(nullptr);
  EXPECT_TRUE(l.isEmpty());
}

TEST(Label, CaseInsensitiveComparisons) {
  Label l("alpha");
  EXPECT_TRUE(l == L"ALPHA");
  EXPECT_FALSE(l != L"Alpha");
  // A label that is only a prefix of the other text is not equal to it.
  EXPECT_TRUE(l != L"alphab");
  EXPECT_TRUE(l < L"BETA");
  // Equal apart from case means not less, so the ordering agrees with the equality.
  EXPECT_FALSE(l < L"ALPHA");
  EXPECT_FALSE(Label("beta") < L"alpha");
}

TEST(Label, FindIsASubstringSearch) {
  // position is the index of the first match, or -1. Case is ignored ("HEL" is found at 0), an
  // empty text matches at 0, and a text longer than the label is not found. "abcabd" with "abd"
  // gives 3: the match begun at 0 fails at its third character, and the search has to go on from
  // there.
  struct Row {
    const char* label;
    const wchar_t* text;
    int position;
  } rows[] = {
      {"hello", L"el", 1}, {"hello", L"ll", 2}, {"hello", L"lo", 3},  {"hello", L"zz", -1},
      {"aab", L"ab", 1},   {"hello", L"HEL", 0}, {"HeLLo", L"llo", 2}, {"hello", L"hellos", -1},
      {"", L"a", -1},      {"abc", L"", 0},     {"abcabd", L"abd", 3},
  };
  for (const Row& r : rows) EXPECT_EQ(Label(r.label).find(r.text), r.position) << r.label;
}

// ---- LabelList ----------------------------------------------------------------------

TEST(LabelList, FromStrings) {
  LabelList a(ZvString("a b\tc"));
  EXPECT_EQ(labels(a), (std::vector<std::string>{"a", "b", "c"}));
  // Three labels were read, yet the list has room for 16: the capacity does not follow the number
  // of words.
  EXPECT_EQ(a.capacity(), 16u);
  LabelList empty{ZvString("")};
  EXPECT_EQ(empty.count(), 0u);

  ZvStringArray texts;
  ZvString one("one"), twoThree("two\nthree"), nothing("");
  ZvArray_append(&texts, &one);
  ZvArray_append(&texts, &twoThree);
  ZvArray_append(&texts, &nothing);
  LabelList b(texts);
  // The strings are split one after another into a single list, and the empty string adds no
  // label.
  EXPECT_EQ(labels(b), (std::vector<std::string>{"one", "two", "three"}));
  LabelList c{ZvStringArray()};
  EXPECT_EQ(c.capacity(), 1u);

  // An empty label that is already in a list is kept as an empty string at its own position, so
  // the array has as many entries as the list.
  LabelList withEmpty = labelList({"x", "", "y"});
  ZvStringArray back = withEmpty.toZvStringArray();
  ASSERT_EQ(back.count(), 3u);
  EXPECT_STREQ(back[0].c_str(), "x");
  EXPECT_STREQ(back[1].c_str(), "");
  EXPECT_STREQ(back[2].c_str(), "y");
}

TEST(LabelList, EmptyPiecesGiveEmptyLabels) {
  LabelList a(ZvString("a  b\t"));
  // Separators are not merged: the second blank gives an empty label between a and b, and the tab
  // at the end gives an empty last one.
  EXPECT_EQ(labels(a), (std::vector<std::string>{"a", "", "b", ""}));
  LabelList b = labelList({"x"});
  b.appendFromString(ZvString(" y"));
  // The blank at the start of the added text ends an empty piece, which becomes a label before
  // "y".
  EXPECT_EQ(labels(b), (std::vector<std::string>{"x", "", "y"}));
  // Pieces are cut at other white space by the label itself.
  LabelList c(ZvString("p\rq r"));
  // The string is split at the blank into "p\rq" and "r"; the first piece then loses its q, which
  // does not become a label of its own.
  EXPECT_EQ(labels(c), (std::vector<std::string>{"p", "r"}));
}

TEST(LabelList, BinaryForm) {
  LabelList list = labelList({"ab", "cd"});
  // A null buffer only measures. The 10 bytes are a four-byte count, the five characters of "ab
  // cd" and a closing zero.
  EXPECT_EQ(list.serialize(nullptr), 10);
  char buffer[16];
  ASSERT_EQ(list.serialize(buffer), 10);
  // The count comes first with its low byte in front; labels are separated by one blank and the
  // text ends with a zero.
  const char expected[] = {2, 0, 0, 0, 'a', 'b', ' ', 'c', 'd', 0};
  EXPECT_EQ(bytes(buffer, 10), bytes(expected, 10));

  LabelList back = labelList({"old"});
  EXPECT_EQ(back.deserialize(buffer, 10), 10);
  EXPECT_EQ(labels(back), (std::vector<std::string>{"ab", "cd"}));

  LabelList empty;
  // An empty list is the four count bytes alone, without the closing zero.
  ASSERT_EQ(empty.serialize(buffer), 4);
  EXPECT_EQ(bytes(buffer, 4), bytes("\0\0\0\0", 4));
  EXPECT_EQ(back.deserialize(buffer, 4), 4);
  EXPECT_EQ(back.count(), 0u);
}

TEST(LabelList, DeserializeShortAndPartialTexts) {
  // Count 3 but only "a": too short, the list is emptied and the text consumed.
  const char shortText[] = {3, 0, 0, 0, 'a', 0};
  LabelList list = labelList({"x"});
  // The 6 bytes consumed are the count, "a" and the closing zero, so a caller can go on reading
  // after the rejected text.
  EXPECT_EQ(list.deserialize(shortText, sizeof shortText), 6);
  EXPECT_EQ(list.count(), 0u);

  // Long enough, but the words run out: the missing labels are empty.
  const char partial[] = {3, 0, 0, 0, 'a', ' ', ' ', ' ', ' ', 0};
  EXPECT_EQ(list.deserialize(partial, sizeof partial), 10);
  EXPECT_EQ(labels(list), (std::vector<std::string>{"a", "", ""}));

  // More words than announced: reading stops after the count.
  const char extra[] = {1, 0, 0, 0, 'a', ' ', 'b', 0};
  // Only 6 of the 8 bytes are consumed: the count, "a" and the blank after it. The "b" and the
  // closing zero stay unread.
  EXPECT_EQ(list.deserialize(extra, sizeof extra), 6);
  EXPECT_EQ(labels(list), (std::vector<std::string>{"a"}));
}

TEST(LabelList, TextForms) {
  LabelList list = labelList({"ab", "cd"});
  std::string text = "U:";
  // The text is appended after the existing "U:", and the result counts just the 7 characters
  // added.
  EXPECT_EQ(list.writeToString(text), 7);
  EXPECT_EQ(text, "U:2:ab cd");
  char buffer[32];
  // The buffer form puts a blank after the last label too and counts the closing zero: "2:ab cd "
  // is 8 characters, so 9 bytes are needed.
  EXPECT_EQ(list.writeToString(nullptr), 9);
  EXPECT_EQ(list.writeToString(buffer), 9);
  EXPECT_STREQ(buffer, "2:ab cd ");

  LabelList empty;
  text.clear();
  // The result 2 is also what readFromString consumes of "0: ", which leaves the blank unread.
  EXPECT_EQ(empty.writeToString(text), 2);
  EXPECT_EQ(text, "0: ");
  EXPECT_EQ(empty.writeToString(buffer), 3);
  EXPECT_STREQ(buffer, "0:");
}

TEST(LabelList, ReadFromString) {
  // consumed includes one separator after the last word if there is one. In the row with tabs that
  // is 2 for "2:", 3 for white space, 2 for "ab", 3 for white space, 2 for "cd" and 1 for the
  // blank, 13 in all; "rest" is not touched.
  struct Row {
    const char* text;
    int consumed;
    std::vector<std::string> labels;
  } rows[] = {
      {"2:ab cd", 7, {"ab", "cd"}},         // stops at the end of the text
      {"2:ab cd\nnext", 8, {"ab", "cd"}},   // the separator after the last word is consumed
      {"2: \t ab \t cd rest", 13, {"ab", "cd"}},
      {"0:", 2, {}},
      {"0: ", 2, {}},
      {"1:a", 3, {"a"}},
  };
  for (const Row& r : rows) {
    LabelList list = labelList({"old"});
    EXPECT_EQ(list.readFromString(r.text), r.consumed) << r.text;
    EXPECT_EQ(labels(list), r.labels) << r.text;
  }
  std::string longWord = "1:" + std::string(300, 'z');
  LabelList list;
  // The whole word is consumed, 2 + 300 characters, although the label keeps 255 of them. A
  // following read therefore does not start in the middle of a word.
  EXPECT_EQ(list.readFromString(longWord.c_str()), 302);
  EXPECT_EQ(list[0].length(), 255u);
}

TEST(LabelList, ReadFromStringFailures) {
  // Failures at the count leave the list unchanged.
  const char* atCount[] = {"x:ab", "", "2 ab cd", "3:ab c", "1:", "2:a", "-1:ab", "4294967295:a b", "99999999999:a"};
  // A count that can't fit the remaining text is refused before the list is touched: three words
  // with two separators take at least 5 characters, and "3:ab c" has 4 after the colon.
  for (const char* text : atCount) {
    LabelList list = labelList({"keep"});
    EXPECT_EQ(list.readFromString(text), 0) << text;
    EXPECT_EQ(labels(list), (std::vector<std::string>{"keep"})) << text;
  }
  // A word that is missing later keeps what was read.
  LabelList list = labelList({"keep"});
  // The trailing blanks make the text long enough for three words, so the failure comes only at
  // the third one, when the list already has its new count of 3.
  EXPECT_EQ(list.readFromString("3:ab cd    "), 0);
  ASSERT_EQ(list.count(), 3u);
  EXPECT_STREQ(list[0].c_str(), "ab");
  EXPECT_STREQ(list[1].c_str(), "cd");
  EXPECT_EQ(list.readFromString(nullptr), 0);
}

// ---- IntList ------------------------------------------------------------------------

TEST(IntList, ArraysAndCopies) {
  ZvIntArray array;
  for (int32_t v : {3, -1, 7}) ZvArray_append(&array, &v);
  IntList list(array);
  EXPECT_EQ(list.capacity(), 3u);
  // Values are kept as unsigned, so -1 becomes 0xFFFFFFFF and turns back into -1 in the signed
  // array.
  EXPECT_EQ(values(list), (std::vector<unsigned>{3, 0xFFFFFFFFu, 7}));
  ZvIntArray back = list.toZvIntArray();
  ASSERT_EQ(back.count(), 3u);
  EXPECT_EQ(back[1], -1);
  IntList empty{ZvIntArray()};
  // An empty array still gives room for one element, while a list built without arguments starts
  // with room for 16.
  EXPECT_EQ(empty.capacity(), 1u);
  IntList fresh;
  EXPECT_EQ(fresh.capacity(), 16u);
  IntList copy;
  copy = list;
  EXPECT_EQ(values(copy), values(list));
}

TEST(IntList, BinaryForm) {
  IntList list = intList({5, 6});
  char buffer[16];
  // Four bytes for the count and four for each of the two values. There is no closing zero.
  EXPECT_EQ(list.serialize(nullptr), 12);
  ASSERT_EQ(list.serialize(buffer), 12);
  const char expected[] = {2, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_EQ(bytes(buffer, 12), bytes(expected, 12));
  IntList back;
  EXPECT_EQ(back.deserialize(buffer, 12), 12);
  EXPECT_EQ(values(back), (std::vector<unsigned>{5, 6}));
  EXPECT_EQ(IntList().serialize(buffer), 4);
  EXPECT_EQ(bytes(buffer, 4), bytes("\0\0\0\0", 4));
}

TEST(IntList, TextForms) {
  std::string text;
  EXPECT_EQ(intList({1, 2, 3}).writeToString(text), 8);
  EXPECT_EQ(text, "3: 1 2 3");
  text.clear();
  // Hex values are written in lower case without "0x". Since readFromString takes bare digits as
  // decimal, this text is not read back to the same values.
  EXPECT_EQ(intList({10, 255}).writeToStringHex(text), 7);
  EXPECT_EQ(text, "2: a ff");
  text.clear();
  // No blank follows the colon here, because the blank belongs to the value after it.
  EXPECT_EQ(IntList().writeToString(text), 2);
  EXPECT_EQ(text, "0:");
  char buffer[64];
  // The closing zero is not counted, unlike in the label list: 13 characters need a buffer of at
  // least 14 bytes.
  EXPECT_EQ(intList({4000000000u}).writeToString(nullptr), 13);
  EXPECT_EQ(intList({4000000000u}).writeToString(buffer), 13);
  EXPECT_STREQ(buffer, "1: 4000000000");
  EXPECT_EQ(intList({17}).writeToString(buffer, true), 5);
  EXPECT_STREQ(buffer, "1: 11");
}

TEST(IntList, ReadValueFromString) {
  // result is 1 for a value, 0 for text that is no number and -1 for an empty text. A leading 0
  // followed by digits means hexadecimal and not octal, so "017" is 1 * 16 + 7 = 23. Leading
  // blanks count as consumed, as in "  7" with 3.
  struct Row {
    const char* text;
    int result;
    int value;
    int consumed;
  } rows[] = {
      {"0x1F", 1, 31, 4}, {"017", 1, 23, 3}, {"0", 1, 0, 1},   {"-5", 1, -5, 2},
      {"12", 1, 12, 2},   {"  7", 1, 7, 3},  {" 0x10", 1, 16, 5},
      {"1f", 1, 1, 1},    // decimal: the f is not part of the number
      {"x5", 0, 0, 0},    {"abc", 0, 0, 0},  {"", -1, 0, 0},
  };
  for (const Row& r : rows) {
    int value = 0, consumed = -7;
    EXPECT_EQ(IntList::readValueFromString(r.text, &value, &consumed), r.result) << r.text;
    // value and consumed are checked only after success; a failed read promises nothing about them
    // here.
    if (r.result == 1) {
      EXPECT_EQ(value, r.value) << r.text;
      EXPECT_EQ(consumed, r.consumed) << r.text;
    }
  }
  unsigned int u = 0;
  int n = 0;
  EXPECT_EQ(IntList::readValueFromString("4294967295", &u, &n), 1);
  EXPECT_EQ(u, 4294967295u);
  long l = 0;
  // This value does not fit in 32 bits, so the test relies on a 64-bit long.
  EXPECT_EQ(IntList::readValueFromString("-12345678901", &l, &n), 1);
  EXPECT_EQ(l, -12345678901L);
  unsigned long ul = 0;
  EXPECT_EQ(IntList::readValueFromString("0xffffffffff", &ul, &n), 1);
  EXPECT_EQ(ul, 0xffffffffffUL);
}

TEST(IntList, ReadFromString) {
  // Reading stops right behind the last value without taking a separator: "0x2: 5 6 rest" gives 8.
  // The count itself may be hexadecimal, and negative values wrap, so -2 becomes 0xFFFFFFFE.
  struct Row {
    const char* text;
    int consumed;
    std::vector<unsigned> values;
  } rows[] = {
      {"3: 1 2 3", 8, {1, 2, 3}},
      {"2: 0x10 7", 9, {16, 7}},
      {"0:", 2, {}},
      {"0x2: 5 6 rest", 8, {5, 6}},
      {"1: 4000000000", 13, {4000000000u}},
      {"2:-1 -2", 7, {0xFFFFFFFFu, 0xFFFFFFFEu}},
  };
  for (const Row& r : rows) {
    IntList list = intList({99});
    EXPECT_EQ(list.readFromString(r.text), r.consumed) << r.text;
    EXPECT_EQ(values(list), r.values) << r.text;
  }
  IntList list = intList({1, 2, 3});
  std::string text;
  list.writeToString(text);
  IntList back;
  // Writing and reading agree on the length: the characters written are consumed to the last one.
  EXPECT_EQ(back.readFromString(text.c_str()), static_cast<int>(text.size()));
  EXPECT_EQ(values(back), values(list));
}

TEST(IntList, ReadFromStringFailures) {
  // Failures at the count, or a missing ':', leave the list unchanged.
  const char* atCount[] = {"", "x:1", "3", "2 1 2", "-1: 5", "9: 1 2", "0xffffffff: 1", "99999999999: 1"};
  // "9: 1 2" and "0xffffffff: 1" announce more values than the text has room for and are refused
  // before the list is resized.
  for (const char* text : atCount) {
    IntList list = intList({42});
    EXPECT_EQ(list.readFromString(text), 0) << text;
    EXPECT_EQ(values(list), (std::vector<unsigned>{42})) << text;
  }
  // A missing value keeps the values read before it.
  IntList list = intList({42});
  // The padding gets the text past the length check, so two values are stored before the third is
  // found missing.
  EXPECT_EQ(list.readFromString("3: 1 2      "), 0);
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ(list[1], 2u);
  EXPECT_EQ(list.readFromString("3: 1 2"), 0);
  // Reading "1f" takes just the 1, and the f left over is no number, so the second value fails.
  EXPECT_EQ(list.readFromString("2: 1f 7"), 0);
}

TEST(IntList, AddValueAndSetIncremental) {
  IntList list = intList({1, 2});
  list.addValue(10);
  EXPECT_EQ(values(list), (std::vector<unsigned>{11, 12}));
  // The arithmetic wraps at 32 bits: 11 - 12 gives 0xFFFFFFFF, and adding 1 afterwards brings it
  // back to 0.
  list.addValue(-12);
  EXPECT_EQ(values(list), (std::vector<unsigned>{0xFFFFFFFFu, 0}));
  list.addValue(1u);
  EXPECT_EQ(values(list), (std::vector<unsigned>{0, 1}));

  // end is not included: 0 to 10 by 3 stops at 9. A step pointing away from the end gives no
  // values. From 20 with the most negative step the next value would lie below 0, so 20 stands
  // alone. Near the upper limit 0xFFFFFFFE + 7 would leave the 32-bit range, and the series ends
  // there.
  struct Row {
    unsigned start, end;
    int step;
    std::vector<unsigned> values;
  } rows[] = {
      {0, 10, 3, {0, 3, 6, 9}},
      {10, 0, -4, {10, 6, 2}},
      {5, 5, 1, {}},
      {5, 2, 1, {}},
      {2, 5, -1, {}},
      {0, 3, 1, {0, 1, 2}},
      {0xFFFFFFF0u, 0xFFFFFFFFu, 7, {0xFFFFFFF0u, 0xFFFFFFF7u, 0xFFFFFFFEu}},  // never wraps
      {20, 0, -2147483647 - 1, {20}},
      {0, 0xFFFFFFFFu, 2147483647, {0, 2147483647u, 4294967294u}},
  };
  for (const Row& r : rows) {
    IntList l = intList({77});
    l.setIncremental(r.start, r.end, r.step);
    EXPECT_EQ(values(l), r.values) << r.start << " " << r.end << " " << r.step;
  }
  IntList kept = intList({1, 2});
  // Step 0 would never reach the end, so the call leaves the list as it was instead of emptying
  // it.
  kept.setIncremental(0, 10, 0);
  EXPECT_EQ(values(kept), (std::vector<unsigned>{1, 2}));
}

// ---- BinaryObject -------------------------------------------------------------------

TEST(BinaryObject, ConstructCopyAssign) {
  const uint8_t raw[] = {1, 0xAB, 0xFF};
  BinaryObject a(3, raw);
  EXPECT_EQ(a.size(), 3u);
  BinaryObject b(a);
  EXPECT_TRUE(a == b);
  // Equal contents at different addresses show that the copy has its own bytes.
  EXPECT_NE(a.data(), b.data());
  BinaryObject c;
  EXPECT_EQ(c.data(), nullptr);
  EXPECT_TRUE(c == BinaryObject());
  EXPECT_FALSE(c == a);
  c = a;
  EXPECT_TRUE(c == a);
  BinaryObject& self = c;
  c = self;
  EXPECT_TRUE(c == a);
  // Setting from the object's own bytes.
  c.setData(2, c.data() + 1);
  // The source bytes lay inside the object itself, so they had to survive the release or
  // overwriting of the old block.
  EXPECT_EQ(c, BinaryObject(2, raw + 1));
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.data(), nullptr);
  BinaryObject d(2, "ab");
  EXPECT_FALSE(d == BinaryObject(2, "ac"));
}

TEST(BinaryObject, Forms) {
  const uint8_t raw[] = {1, 0xAB, 0xFF};
  BinaryObject a(3, raw);
  std::string text;
  // Two characters for "3:" and two hex digits for each of three bytes; the buffer form gives the
  // same 8 and does not count its closing zero.
  EXPECT_EQ(a.writeToString(text), 8);
  EXPECT_EQ(text, "3:01ABFF");
  char buffer[16];
  EXPECT_EQ(a.writeToString(nullptr), 8);
  EXPECT_EQ(a.writeToString(buffer), 8);
  EXPECT_STREQ(buffer, "3:01ABFF");
  text.clear();
  EXPECT_EQ(BinaryObject().writeToString(text), 2);
  EXPECT_EQ(text, "0:");

  EXPECT_EQ(a.serialize(buffer), 7);
  const char expected[] = {3, 0, 0, 0, 1, char(0xAB), char(0xFF)};
  EXPECT_EQ(bytes(buffer, 7), bytes(expected, 7));
  BinaryObject back;
  EXPECT_EQ(back.deserialize(buffer, 7), 7);
  EXPECT_EQ(back, a);
  EXPECT_EQ(BinaryObject().serialize(buffer), 4);
  EXPECT_EQ(bytes(buffer, 4), bytes("\0\0\0\0", 4));

  BinaryObject r;
  // Reading accepts lower-case digits although writing gives capitals, and allows blanks between
  // bytes. The second text gives 11 because reading stops in front of the ";".
  EXPECT_EQ(r.readFromString("3:01abff"), 8);
  EXPECT_EQ(r, a);
  EXPECT_EQ(r.readFromString("3: 01 ab ff;"), 11);
  EXPECT_EQ(r, a);
  EXPECT_EQ(r.readFromString("0:"), 2);
  EXPECT_EQ(r.size(), 0u);
}

TEST(BinaryObject, ReadFailures) {
  const uint8_t raw[] = {9, 8};
  const char* atSize[] = {"", "x:01", "2", "-1:01", "5:0102", "2147483647:00", "4294967298:0102"};
  // Sizes that can't be met leave the object alone. 4294967298 is 2^32 + 2, which cut to 32 bits
  // would be 2 and would match the two bytes that follow, so it has to be refused by its full
  // value. Twice 2147483647 digits would not fit in an int either.
  for (const char* text : atSize) {
    BinaryObject o(2, raw);
    EXPECT_EQ(o.readFromString(text), 0) << text;
    EXPECT_EQ(o, BinaryObject(2, raw)) << text;
  }
  // A missing byte keeps the new size with the bytes read so far.
  BinaryObject o(2, raw);
  // The two blanks bring the text to the four characters that two bytes need, so the size is
  // accepted and the failure comes at the second byte.
  EXPECT_EQ(o.readFromString("2:01  "), 0);
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(o.data()[0], 1);
  EXPECT_EQ(o.readFromString("2:01zz"), 0);
}

// ---- Hostile binary input -------------------------------------------------------------

TEST(ListForms, TruncatedAndOversizedBinary) {
  // Every prefix of a valid form, and forms announcing more than they hold, fail
  // without changing the object.
  LabelList labels0 = labelList({"ab", "cd"});
  IntList ints0 = intList({5, 6});
  const uint8_t raw[] = {1, 2, 3};
  BinaryObject blob0(3, raw);
  char lb[16], ib[16], bb[16];
  int ln = labels0.serialize(lb), in = ints0.serialize(ib), bn = blob0.serialize(bb);
  // n runs from 0, so cuts inside the four-byte count are covered too; at n = 9 just the closing
  // zero is missing, and that also has to fail.
  for (int n = 0; n < ln; ++n) {
    LabelList l = labelList({"keep"});
    EXPECT_EQ(l.deserialize(lb, n), 0) << n;
    EXPECT_EQ(l.count(), 1u);
  }
  for (int n = 0; n < in; ++n) {
    IntList l = intList({42});
    EXPECT_EQ(l.deserialize(ib, n), 0) << n;
    EXPECT_EQ(values(l), (std::vector<unsigned>{42}));
  }
  for (int n = 0; n < bn; ++n) {
    BinaryObject o(1, "k");
    EXPECT_EQ(o.deserialize(bb, n), 0) << n;
    EXPECT_EQ(o, BinaryObject(1, "k"));
  }
  // The count bytes read as 0x7FFFFFFF with the low byte first. Four bytes per value would
  // overflow 32 bits, so a length check has to hold without a wrapped product.
  const char huge[] = {char(0xFF), char(0xFF), char(0xFF), char(0x7F), 1, 2, 3, 0};
  IntList l;
  EXPECT_EQ(l.deserialize(huge, sizeof huge), 0);
  BinaryObject o;
  EXPECT_EQ(o.deserialize(huge, sizeof huge), 0);
  LabelList ll = labelList({"keep"});
  // Too short for the count: emptied and the text consumed, as for any short text.
  EXPECT_EQ(ll.deserialize(huge, sizeof huge), 8);
  // The label list is emptied here, unlike in the cut forms above, because this text does have its
  // closing zero.
  EXPECT_EQ(ll.count(), 0u);
  EXPECT_EQ(ll.deserialize(nullptr, 10), 0);
}
