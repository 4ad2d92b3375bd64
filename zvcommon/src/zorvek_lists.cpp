/*
 * Turns words into labels of bounded length, and moves label lists, integer lists and byte blocks
 * between memory, a packed binary form and a counted text form. Writers to a char buffer return
 * the size of the form, so a caller can pass null first and allocate from the result. Readers take
 * the announced count, check that the remaining input could hold that many items, and then size
 * the container and fill it. That order matters: an absurd count is rejected before it can drive a
 * large allocation.
 */
#include "zorvek_lists.h"

#include <climits>
#include <cstdio>
#include <cwchar>

#include "zorvek_matrix_io.h"
#include "zorvek_text.h"

namespace zorvek {

namespace {

const size_t kMaxLabelLength = Label::Capacity - 1;

// White space as the C locale classifies it.
inline bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipCSpace(const char* p) {
  while (isCSpace(*p)) ++p;
  return p;
}

// Converts text to the current locale's multibyte form, keeping at most 255 bytes
// (never part of a character); stops at a character that cannot be converted.
size_t toMultibyte(const wchar_t* text, char (&out)[Label::Capacity]) {
  size_t length = 0;
  if (text) {
    std::mbstate_t state{};
    char piece[MB_LEN_MAX];
    for (const wchar_t* w = text; *w; ++w) {
      // Each character is converted into piece first, so one that does not fit is dropped whole:
      // with 254 bytes used, a two-byte character would make 256 and ends the loop, even if
      // shorter ones follow.
      size_t n = std::wcrtomb(piece, *w, &state);
      if (n == static_cast<size_t>(-1) || length + n > kMaxLabelLength) break;
      std::memcpy(out + length, piece, n);
      length += n;
    }
  }
  out[length] = '\0';
  return length;
}

// True when a text of available characters can hold count items that each need
// at least one character and, between two items, one separator.
bool fitsSeparatedItems(size_t available, uint64_t count) {
  // Three items need 2 * 3 - 1 = 5 characters, as in "a b c". Zero is tested apart because 2 * 0 -
  // 1 would wrap to the largest uint64_t and refuse an empty list.
  return count == 0 || (count <= available && 2 * count - 1 <= available);
}

void appendFormat(std::string& text, const char* format, unsigned long value) {
  char piece[32];
  int n = std::snprintf(piece, sizeof piece, format, value);
  text.append(piece, static_cast<size_t>(n));
}

int copyOut(const std::string& text, char* buffer) {
  if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

void storeU32(char* buffer, uint32_t value) { std::memcpy(buffer, &value, 4); }
uint32_t loadU32(const char* data) {
  uint32_t value;
  std::memcpy(&value, data, 4);
  return value;
}

}  // namespace

// ---- Label ------------------------------------------------------------------------

void Label::assign(const char* text, size_t length) {
  size_t n = 0;
  if (text) {
    // The scan ends at a NUL, at white space or at length, so text needs no NUL when length is
    // exact. Leading white space is not skipped: " ab" gives an empty label, and so does null.
    if (length > kMaxLabelLength) length = kMaxLabelLength;
    while (n < length && text[n] && !isCSpace(text[n])) ++n;
    // memmove, because text may point into this label's own characters.
    std::memmove(m_text, text, n);
  }
  m_text[n] = '\0';
}

Label& Label::operator=(const char* text) {
  assign(text, kMaxLabelLength);
  return *this;
}

Label& Label::operator=(const wchar_t* text) {
  char converted[Capacity];
  toMultibyte(text, converted);
  assign(converted, kMaxLabelLength);
  return *this;
}

bool Label::operator==(const wchar_t* text) const {
  char converted[Capacity];
  // Unlike assignment, this does not cut text at white space: a label set from L"ab cd" holds "ab"
  // but is compared here with the whole "ab cd".
  toMultibyte(text, converted);
  return asciiStrCaseCmp(m_text, converted) == 0;
}

bool Label::operator!=(const wchar_t* text) const { return !(*this == text); }

bool Label::operator<(const wchar_t* text) const {
  char converted[Capacity];
  toMultibyte(text, converted);
  return asciiStrCaseCmp(m_text, converted) < 0;
}

int Label::find(const wchar_t* text) const {
  char needle[Capacity];
  size_t needleLength = toMultibyte(text, needle);
  size_t haystackLength = length();
  if (needleLength > haystackLength) return -1;
  for (size_t start = 0; start + needleLength <= haystackLength; ++start) {
    if (asciiStrNCaseCmp(m_text + start, needle, needleLength) == 0) return static_cast<int>(start);
  }
  return -1;
}

// ---- LabelList --------------------------------------------------------------------

LabelList::LabelList(const ZvString& text) : List<Label>(16) { appendFromString(text); }

LabelList::LabelList(const ZvStringArray& texts) : List<Label>(texts.count() ? texts.count() : 1) {
  for (const ZvString& text : texts) appendFromString(text);
}

LabelList::~LabelList() = default;

void LabelList::appendFromString(const ZvString& text) {
  if (text.isEmpty()) return;
  ZvStringArray pieces;
  ZvStringArray_fromSplicedString(&pieces, &text, " \t\n");
  for (const ZvString& piece : pieces) append(Label(piece.c_str()));
}

ZvStringArray LabelList::toStringArray() const {
  ZvStringArray out;
  ZvArray_reserve(&out, count());
  for (const Label& label : *this) {
    ZvString text(label.c_str());
    ZvArray_append(&out, &text);
  }
  return out;
}

ZvStringArray LabelList::toZvStringArray() const { return toStringArray(); }

int LabelList::serialize(char* buffer) const {
  // Four bytes of count, then each label with one closing byte: "ab" and "c" take 4 + 3 + 2 = 9.
  // An empty list is the count alone, without a NUL.
  size_t total = 4;
  for (const Label& label : *this) total += label.length() + 1;
  if (buffer) {
    storeU32(buffer, static_cast<uint32_t>(count()));
    char* p = buffer + 4;
    for (const Label& label : *this) {
      size_t n = label.length();
      std::memcpy(p, label.c_str(), n);
      p += n;
      *p++ = ' ';
    }
    if (count() > 0) p[-1] = '\0';
  }
  return static_cast<int>(total);
}

int LabelList::deserialize(const char* data, size_t length) {
  if (!data || length < 4) return 0;
  uint32_t announced = loadU32(data);
  if (announced == 0) {
    clear();
    return 4;
  }
  const char* text = data + 4;
  // The NUL must lie inside the given length; the scans below rely on it to stop before the end of
  // the input.
  const char* nul = static_cast<const char*>(std::memchr(text, 0, length - 4));
  if (!nul) return 0;
  size_t textLength = static_cast<size_t>(nul - text);
  if (!fitsSeparatedItems(textLength, announced)) {
    // The block is complete but its text is too short for the count, so the list is emptied and
    // the block still counts as consumed. A count of 3 with "a b" needs 5 characters and returns 4
    // + 3 + 1 = 8.
    clear();
    return static_cast<int>(4 + textLength + 1);
  }
  resize(announced);
  // resize zero-fills only added items, and the loop below can run out of words early, so old
  // labels must be emptied or they would show through.
  for (Label& label : *this) label = "";
  const char* p = text;
  for (size_t i = 0; i < announced && *p; ++i) {
    p = skipCSpace(p);
    Label& label = (*this)[i];
    label.assign(p, kMaxLabelLength);
    p += label.length();
  }
  // Counts the closing NUL: for "ab c" p ends at offset 8 and 9 is returned, the size serialize
  // gave.
  return static_cast<int>(p - data) + 1;
}

int LabelList::writeToString(char* buffer) const {
  std::string text;
  appendFormat(text, "%lu:", static_cast<unsigned long>(count()));
  for (const Label& label : *this) {
    text += label.c_str();
    text += ' ';
  }
  // copyOut's result is not used because this form counts the NUL: "2:ab c " has 7 characters and
  // 8 is returned, the buffer size needed.
  copyOut(text, buffer);
  return static_cast<int>(text.size()) + 1;
}

int LabelList::writeToString(std::string& text) const {
  size_t before = text.size();
  appendFormat(text, "%lu:", static_cast<unsigned long>(count()));
  int written = static_cast<int>(text.size() - before);
  if (count() == 0) {
    text += ' ';
    return written;
  }
  for (size_t i = 0; i < count(); ++i) {
    if (i) text += ' ';
    text += (*this)[i].c_str();
  }
  return static_cast<int>(text.size() - before);
}

int LabelList::readFromString(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int32_t announced = 0;
  if (!io::readInt(p, &announced) || *p != ':' || announced < 0) return 0;
  ++p;
  if (!fitsSeparatedItems(std::strlen(p), static_cast<uint64_t>(announced))) return 0;
  // Failures before this line leave the list unchanged. clear makes resize zero-fill every item,
  // and a zeroed Label is empty, so a word missing later returns 0 with the labels read so far
  // kept and the rest empty.
  clear();
  resize(static_cast<size_t>(announced));
  if (announced == 0) return static_cast<int>(p - text);
  for (Label& label : *this) {
    p = skipCSpace(p);
    size_t wordLength = std::strcspn(p, " \t\r\n");
    if (wordLength == 0) return 0;
    // assign keeps at most 255 bytes, but p moves past the whole word, so the tail of a long word
    // is not taken for the next label.
    label.assign(p, wordLength);
    p += wordLength;
    if (*p) ++p;  // the separator
  }
  return static_cast<int>(p - text);
}

// ---- IntList ----------------------------------------------------------------------

IntList::IntList(const ZvIntArray& values) : List<unsigned int>(values.count() ? values.count() : 1) {
  for (int32_t v : values) append(static_cast<unsigned int>(v));
}

IntList::~IntList() = default;

ZvIntArray IntList::toZvIntArray() const {
  ZvIntArray out;
  ZvArray_reserve(&out, count());
  for (unsigned int v : *this) {
    int32_t value = static_cast<int32_t>(v);
    ZvArray_append(&out, &value);
  }
  return out;
}

int IntList::serialize(char* buffer) const {
  if (buffer) {
    storeU32(buffer, static_cast<uint32_t>(count()));
    if (count()) std::memcpy(buffer + 4, data(), 4 * count());
  }
  return static_cast<int>(4 + 4 * count());
}

int IntList::deserialize(const char* data, size_t length) {
  if (!data || length < 4) return 0;
  uint64_t announced = loadU32(data);
  // The product is formed in 64 bits: a count of 2^30 gives 2^32, which would wrap to 0 in 32 bits
  // and pass the test.
  if (announced * 4 > length - 4) return 0;
  resize(static_cast<size_t>(announced));
  if (announced) std::memcpy(static_cast<void*>(this->data()), data + 4, static_cast<size_t>(4 * announced));
  return static_cast<int>(4 + 4 * announced);
}

int IntList::writeToString(std::string& text, bool hex) const {
  size_t before = text.size();
  appendFormat(text, hex ? "%lx:" : "%lu:", static_cast<unsigned long>(count()));
  for (unsigned int v : *this) appendFormat(text, hex ? " %lx" : " %lu", v);
  return static_cast<int>(text.size() - before);
}

int IntList::writeToString(char* buffer, bool hex) const {
  std::string text;
  writeToString(text, hex);
  return copyOut(text, buffer);
}

namespace {

// Hexadecimal when the first non-blank character is '0' or 'x' (the format is
// applied to the text with its blanks).
bool readsHex(const char* text) {
  while (*text == ' ') ++text;
  // A leading zero is enough, so "010" reads as 16 while "10" reads as 10.
  return *text == '0' || *text == 'x';
}

int scanHex(const char* text, unsigned int* value, int* used) { return std::sscanf(text, "%x%n", value, used); }
int scanHex(const char* text, unsigned long* value, int* used) { return std::sscanf(text, "%lx%n", value, used); }
int scanDecimal(const char* text, int* value, int* used) { return std::sscanf(text, "%d%n", value, used); }
int scanDecimal(const char* text, long* value, int* used) { return std::sscanf(text, "%ld%n", value, used); }

// Signed is int or long; the value is converted to Target as the C library would
// store it through a pointer of Target's width.
template <typename Signed, typename Target>
int readNumber(const char* text, Target* destination, int* consumed) {
  typedef typename std::make_unsigned<Signed>::type Unsigned;
  if (consumed) *consumed = 0;
  if (!text || !destination) return 0;
  int used = 0;
  int result;
  if (readsHex(text)) {
    Unsigned value = 0;
    result = scanHex(text, &value, &used);
    // "0xFFFFFFFF" is 4294967295 as unsigned int and becomes -1 in an int target.
    if (result == 1) *destination = static_cast<Target>(value);
  } else {
    Signed value = 0;
    result = scanDecimal(text, &value, &used);
    if (result == 1) *destination = static_cast<Target>(value);
  }
  if (result == 1 && consumed) *consumed = used;
  return result;
}

}  // namespace

int IntList::readValueFromString(const char* text, int* destination, int* consumed) {
  return readNumber<int>(text, destination, consumed);
}
int IntList::readValueFromString(const char* text, unsigned int* destination, int* consumed) {
  return readNumber<int>(text, destination, consumed);
}
int IntList::readValueFromString(const char* text, long* destination, int* consumed) {
  return readNumber<long>(text, destination, consumed);
}
int IntList::readValueFromString(const char* text, unsigned long* destination, int* consumed) {
  return readNumber<long>(text, destination, consumed);
}

int IntList::readFromString(const char* text) {
  if (!text) return 0;
  long announced = 0;
  int used = 0;
  if (readValueFromString(text, &announced, &used) != 1 || announced < 0) return 0;
  if (text[used] != ':') return 0;
  const char* p = text + used + 1;
  // Every value takes at least one character.
  if (static_cast<unsigned long>(announced) > std::strlen(p)) return 0;
  // The checks above leave the old values alone; after this, a bad value returns 0 with the
  // remaining elements at zero.
  clear();
  resize(static_cast<size_t>(announced));
  for (unsigned int& value : *this) {
    int n = 0;
    if (readValueFromString(p, &value, &n) != 1) return 0;
    p += n;
  }
  return static_cast<int>(p - text);
}

// Adding modulo 2^32 makes the cast exact: -1 becomes 4294967295, and 5 plus that wraps to 4.
void IntList::addValue(int v) { addValue(static_cast<unsigned int>(v)); }

void IntList::addValue(unsigned int v) {
  for (unsigned int& value : *this) value += v;
}

void IntList::setIncremental(unsigned int start, unsigned int end, int step) {
  if (step == 0) return;
  clear();
  // Work in 64 bits so no value wraps around.
  int64_t s = step;
  size_t n = 0;
  // Rounds the distance up to whole steps: 0 to 10 by 3 gives (10 + 3 - 1) / 3 = 4 items, 0, 3, 6
  // and 9. With start at or beyond end, n stays 0 and the list ends up empty.
  if (s > 0 && start < end) n = static_cast<size_t>((uint64_t(end) - start + uint64_t(s) - 1) / uint64_t(s));
  // -s is taken on the 64-bit copy because the most negative int has no positive int counterpart.
  if (s < 0 && start > end) n = static_cast<size_t>((uint64_t(start) - end + uint64_t(-s) - 1) / uint64_t(-s));
  resize(n);
  int64_t value = start;
  for (unsigned int& item : *this) {
    item = static_cast<unsigned int>(value);
    value += s;
  }
}

// ---- BinaryObject -----------------------------------------------------------------

namespace {

// Returns null for size 0, so m_data is null exactly when m_size is 0. The () zeroes the bytes,
// which is what a null source leaves; the caller owns the array.
uint8_t* copyBytes(unsigned int size, const void* source) {
  if (size == 0) return nullptr;
  uint8_t* bytes = new uint8_t[size]();
  if (source) std::memcpy(bytes, source, size);
  return bytes;
}

}  // namespace

BinaryObject::BinaryObject(unsigned int size, const void* source)
    : m_data(copyBytes(size, source)), m_size(size) {}

BinaryObject::BinaryObject(const BinaryObject& other)
    : m_data(copyBytes(other.m_size, other.m_data)), m_size(other.m_size) {}

BinaryObject& BinaryObject::operator=(const BinaryObject& other) {
  if (this != &other) setData(other.m_size, other.m_data);
  return *this;
}

BinaryObject::~BinaryObject() { delete[] m_data; }

void BinaryObject::setData(unsigned int size, const void* source) {
  // Copy first: source may point into the old bytes.
  uint8_t* bytes = copyBytes(size, source);
  // By now the allocation has succeeded; had new thrown, the old bytes and size would still be in
  // place.
  delete[] m_data;
  m_data = bytes;
  m_size = size;
}

void BinaryObject::clear() {
  delete[] m_data;
  m_data = nullptr;
  m_size = 0;
}

int BinaryObject::serialize(char* buffer) const {
  if (buffer) {
    storeU32(buffer, m_size);
    if (m_size) std::memcpy(buffer + 4, m_data, m_size);
  }
  return static_cast<int>(4 + uint64_t(m_size));
}

int BinaryObject::deserialize(const char* data, size_t length) {
  if (!data || length < 4) return 0;
  uint32_t size = loadU32(data);
  if (size > length - 4) return 0;
  setData(size, data + 4);
  return static_cast<int>(4 + uint64_t(size));
}

int BinaryObject::writeToString(std::string& text) const {
  size_t before = text.size();
  text.reserve(before + 2 * size_t(m_size) + 16);
  char piece[16];
  int n = std::snprintf(piece, sizeof piece, "%d:", static_cast<int>(m_size));
  text.append(piece, static_cast<size_t>(n));
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < m_size; ++i) {
    text += kDigits[m_data[i] >> 4];
    text += kDigits[m_data[i] & 15];
  }
  return static_cast<int>(text.size() - before);
}

int BinaryObject::writeToString(char* buffer) const {
  std::string text;
  writeToString(text);
  return copyOut(text, buffer);
}

int BinaryObject::readFromString(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int32_t size = 0;
  if (!io::readInt(p, &size) || *p != ':' || size < 0) return 0;
  ++p;
  // Every byte takes at least one digit.
  if (static_cast<size_t>(size) > std::strlen(p)) return 0;
  // A null source gives zeroed bytes, so a bad digit below returns 0 with the old block gone and
  // the unread bytes zero.
  setData(static_cast<unsigned int>(size), nullptr);
  for (int i = 0; i < size; ++i) {
    unsigned int value = 0;
    int n = -1;
    // %2x takes at most two digits, which splits the undivided "3F0A" into 3F and 0A; it also
    // skips white space, so "3 F" gives 03 and 0F.
    if (std::sscanf(p, "%2x%n", &value, &n) != 1 || n < 0) return 0;
    m_data[i] = static_cast<uint8_t>(value);
    p += n;
  }
  return static_cast<int>(p - text);
}

bool BinaryObject::operator==(const BinaryObject& other) const {
  // The size test comes first, which keeps null pointers away from memcmp when both objects are
  // empty.
  return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

}  // namespace zorvek
