// Label lists, integer lists and binary objects, with their text and binary forms.
//
// Binary forms are little-endian and packed: a 32-bit count or size, then the items.
// Readers of binary forms are given the remaining input length and return the bytes
// used, or 0 when the input is too short for what it announces (the object is then
// left unchanged). Text readers return the characters consumed, or 0 on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "zvtypes/zvarray.h"

namespace zorvek {

// Growable array of plain values (malloc/realloc storage). A list made over a
// caller's array does not own it and throws std::bad_alloc when it would have to grow.
template <typename T>
class List {
  static_assert(std::is_trivially_copyable<T>::value, "List holds plain values only");

 public:
  explicit List(size_t initialCapacity = 16) : m_data(nullptr), m_capacity(0), m_count(0), m_ownsData(true) {
    reallocate(initialCapacity);
  }
  // Wraps array (capacity items, the first count in use); the array stays the caller's.
  List(T* array, size_t capacity, size_t count)
      : m_data(array), m_capacity(capacity), m_count(count), m_ownsData(false) {}
  List(const List& other) : m_data(nullptr), m_capacity(0), m_count(0), m_ownsData(true) {
    reallocate(other.m_capacity ? other.m_capacity : 1);
    copyItems(other);
  }
  List& operator=(const List& other) {
    if (this == &other) return *this;
    m_count = 0;
    if (m_capacity < other.m_count) reallocate(other.m_count);
    copyItems(other);
    return *this;
  }
  virtual ~List() {
    if (m_ownsData) std::free(m_data);
  }

  size_t count() const { return m_count; }
  size_t capacity() const { return m_capacity; }
  bool ownsData() const { return m_ownsData; }
  bool isEmpty() const { return m_count == 0; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T& operator[](size_t index) { return m_data[index]; }
  const T& operator[](size_t index) const { return m_data[index]; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_count; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_count; }

  // Adds a copy of item at the end; a full list grows to count + count/2 + 1.
  void append(const T& item) {
    if (m_count == m_capacity) {
      if (m_count > std::numeric_limits<size_t>::max() / 2 - 1) throw std::bad_alloc();
      // item may live in this list: copy it before the array moves.
      T copy = item;
      reallocate(m_count + m_count / 2 + 1);
      m_data[m_count++] = copy;
      return;
    }
    m_data[m_count++] = item;
  }
  // Removes the item at index (ignored past the end); later items move down by one.
  void removeAt(size_t index) {
    if (index >= m_count) return;
    std::memmove(static_cast<void*>(m_data + index), m_data + index + 1, (m_count - index - 1) * sizeof(T));
    --m_count;
  }
  // Empties the list; the capacity is kept.
  void clear() { m_count = 0; }
  // Sets the count; new items are zero-filled; the array grows to exactly count if needed.
  void resize(size_t count) {
    if (count > m_capacity) reallocate(count);
    if (count > m_count) std::memset(static_cast<void*>(m_data + m_count), 0, (count - m_count) * sizeof(T));
    m_count = count;
  }

 protected:
  void reallocate(size_t capacity) {
    if (!m_ownsData) throw std::bad_alloc();
    if (capacity == 0) return;
    if (capacity > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = std::realloc(m_data, capacity * sizeof(T));
    if (!p) throw std::bad_alloc();
    m_data = static_cast<T*>(p);
    m_capacity = capacity;
  }

 private:
  void copyItems(const List& other) {
    if (other.m_count) std::memcpy(static_cast<void*>(m_data), other.m_data, other.m_count * sizeof(T));
    m_count = other.m_count;
  }

  T* m_data;
  size_t m_capacity;
  size_t m_count;
  bool m_ownsData;
};

// A word of at most 255 characters without white space.
class Label {
 public:
  enum { Capacity = 256 };
  Label() { m_text[0] = '\0'; }
  Label(const char* text) { *this = text; }  // NOLINT: implicit on purpose
  // Keeps the characters before the first white space, at most 255.
  Label& operator=(const char* text);
  // Converts to the current locale's multibyte form (at most 255 bytes), then as above.
  Label& operator=(const wchar_t* text);
  // Takes at most length characters of text, then as above.
  void assign(const char* text, size_t length);

  // ASCII case-insensitive comparisons with the converted text.
  bool operator==(const wchar_t* text) const;
  bool operator!=(const wchar_t* text) const;
  bool operator<(const wchar_t* text) const;
  // 0-based position of the first case-insensitive occurrence of text, or -1.
  int find(const wchar_t* text) const;

  const char* c_str() const { return m_text; }
  size_t length() const { return std::strlen(m_text); }
  bool isEmpty() const { return m_text[0] == '\0'; }

 private:
  char m_text[Capacity];
};

class LabelList : public List<Label> {
 public:
  explicit LabelList(size_t initialCapacity = 16) : List<Label>(initialCapacity) {}
  explicit LabelList(const ZvString& text);
  explicit LabelList(const ZvStringArray& texts);
  LabelList(const LabelList& other) = default;
  LabelList& operator=(const LabelList& other) = default;
  ~LabelList() override;

  // Appends one label per word of text (separators blank, tab and line feed).
  void appendFromString(const ZvString& text);
  ZvStringArray toStringArray() const;
  ZvStringArray toZvStringArray() const;

  // Binary form: count, then the labels separated by blanks and closed by a NUL.
  int serialize(char* buffer) const;
  int deserialize(const char* data, size_t length);
  // "%lu:" then "%s " per label (a blank after each); returns the length + 1.
  int writeToString(char* buffer) const;
  // Appends "%lu:" then the labels separated by blanks ("0: " for an empty list);
  // returns the count prefix plus the labels and separators (2 for an empty list).
  int writeToString(std::string& text) const;
  int readFromString(const char* text);
};

class IntList : public List<unsigned int> {
 public:
  explicit IntList(size_t initialCapacity = 16) : List<unsigned int>(initialCapacity) {}
  explicit IntList(const ZvIntArray& values);
  IntList(const IntList& other) = default;
  IntList& operator=(const IntList& other) = default;
  ~IntList() override;

  ZvIntArray toZvIntArray() const;

  int serialize(char* buffer) const;
  int deserialize(const char* data, size_t length);
  // "%lu:" then " %u" per value (hex: "%lx:" and " %x"); returns the length without
  // the NUL; a null buffer only measures.
  int writeToString(char* buffer, bool hex = false) const;
  int writeToString(std::string& text, bool hex = false) const;
  int writeToStringHex(char* buffer) const { return writeToString(buffer, true); }
  int writeToStringHex(std::string& text) const { return writeToString(text, true); }
  int readFromString(const char* text);

  // Reads one integer: hexadecimal when the first non-blank character is '0' or 'x',
  // signed decimal otherwise. Returns the sscanf result (1 on success); consumed gets
  // the characters used.
  static int readValueFromString(const char* text, int* destination, int* consumed);
  static int readValueFromString(const char* text, unsigned int* destination, int* consumed);
  static int readValueFromString(const char* text, long* destination, int* consumed);
  static int readValueFromString(const char* text, unsigned long* destination, int* consumed);

  // Add v to every element.
  void addValue(int v);
  void addValue(unsigned int v);
  // start, start + step, ... while inside [start, end) (step > 0) or (end, start]
  // (step < 0); step 0 leaves the list unchanged.
  void setIncremental(unsigned int start, unsigned int end, int step);
};

// An owned block of bytes.
class BinaryObject {
 public:
  // size bytes, copied from source when it is not null.
  explicit BinaryObject(unsigned int size = 0, const void* source = nullptr);
  BinaryObject(const BinaryObject& other);
  BinaryObject& operator=(const BinaryObject& other);
  ~BinaryObject();

  void setData(unsigned int size, const void* source);
  void clear();
  const uint8_t* data() const { return m_data; }
  uint8_t* data() { return m_data; }
  unsigned int size() const { return m_size; }

  int serialize(char* buffer) const;
  int deserialize(const char* data, size_t length);
  // "%d:" then "%02X" per byte; returns the length; a null buffer only measures.
  int writeToString(char* buffer) const;
  int writeToString(std::string& text) const;
  int readFromString(const char* text);

  bool operator==(const BinaryObject& other) const;
  bool operator!=(const BinaryObject& other) const { return !(*this == other); }

 private:
  uint8_t* m_data;
  uint32_t m_size;
};

}  // namespace zorvek
