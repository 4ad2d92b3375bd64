// Generic arrays and the concrete array types that share their layout.
//
// The records are C layouts; in C++ the concrete types (ZvString, ZvByteArray, ...)
// also construct empty, copy, move and destruct themselves, so they can be held by
// value. A default-constructed array holds no allocation, so ZvArray_construct on
// it leaks nothing, and ZvArray_destruct leaves an empty valid array behind.
#pragma once

#include <cstdint>
#include <cwchar>

#include "zvtypes/zvbase.h"

struct ZvArrayDescriptor {
  ZvSize elementSize;
  // All optional: null means zero-fill, memcpy, nothing, memcmp.
  void (*construct)(void* item);
  void (*copyConstruct)(void* item, const void* source);
  void (*destruct)(void* item);
  // Ordering: < 0, 0, > 0.
  int (*compare)(const void* a, const void* b);
  const char* name;
  // Optional equality (nonzero when equal) for element types whose equality is
  // coarser than their order; used by find and compare. Null: compare == 0.
  int (*equals)(const void* a, const void* b);
};

struct ZvArray {
  void* data;
  ZvSize size;
  ZvSize reserved;
  uint32_t flags;
  const ZvArrayDescriptor* descriptor;
};

extern const ZvArrayDescriptor g_zvStringDescriptor;
extern const ZvArrayDescriptor g_zvByteArrayDescriptor;
extern const ZvArrayDescriptor g_zvStringArrayDescriptor;
extern const ZvArrayDescriptor g_zvIntArrayDescriptor;

// count items copied from src, or default-constructed when src is null.
void ZvArray_construct(ZvArray* a, const ZvArrayDescriptor* descriptor, ZvSize count,
                       const void* src);
void ZvArray_copyConstruct(ZvArray* a, const ZvArray* src);
void ZvArray_copy(ZvArray* a, const ZvArray* src);
void ZvArray_assign(ZvArray* a, ZvSize count, const void* src);
void ZvArray_append(ZvArray* a, const void* item);
// index ZvSize(-1) (or any index past the end) appends.
void ZvArray_insert(ZvArray* a, ZvSize index, ZvSize count, const void* items);
void ZvArray_erase(ZvArray* a, ZvSize index, ZvSize count);
void ZvArray_reserve(ZvArray* a, ZvSize count);
void ZvArray_resize(ZvArray* a, ZvSize count);
// 0 when both hold equal items in the same order.
int ZvArray_compare(const ZvArray* a, const ZvArray* b);
// Index of the first equal item or -1.
int64_t ZvArray_find(const ZvArray* a, const void* item);
void ZvArray_sort(ZvArray* a);
void* ZvArray_at(const ZvArray* a, ZvSize index);
void ZvArray_destruct(ZvArray* a);

template <typename T, const ZvArrayDescriptor* D>
struct ZvTypedArray : ZvArray {
  ZvTypedArray() : ZvArray{nullptr, 0, 0, 0, D} {}
  ZvTypedArray(const ZvTypedArray& o) : ZvArray{nullptr, 0, 0, 0, D} { ZvArray_copyConstruct(this, &o); }
  ZvTypedArray(ZvTypedArray&& o) noexcept : ZvArray(o) { o.data = nullptr; o.size = o.reserved = 0; }
  ZvTypedArray& operator=(const ZvTypedArray& o) {
    if (this != &o) ZvArray_copy(this, &o);
    return *this;
  }
  ZvTypedArray& operator=(ZvTypedArray&& o) noexcept {
    if (this != &o) {
      ZvArray_destruct(this);
      static_cast<ZvArray&>(*this) = o;
      o.data = nullptr;
      o.size = o.reserved = 0;
    }
    return *this;
  }
  ~ZvTypedArray() { ZvArray_destruct(this); }
  T* begin() const { return static_cast<T*>(data); }
  T* end() const { return static_cast<T*>(data) + size; }
  T& operator[](ZvSize i) const { return static_cast<T*>(data)[i]; }
  ZvSize count() const { return size; }
};

// A UTF-8 string; size counts the closing NUL (an empty string may have size 0).
struct ZvString : ZvTypedArray<char, &g_zvStringDescriptor> {
  ZvString() = default;
  ZvString(const char* text);  // NOLINT: implicit on purpose
  ZvString(const char* text, ZvSize length);
  const char* c_str() const { return size ? static_cast<const char*>(data) : ""; }
  ZvSize length() const { return size ? size - 1 : 0; }
  bool isEmpty() const { return length() == 0; }
};

typedef ZvTypedArray<uint8_t, &g_zvByteArrayDescriptor> ZvByteArray;
typedef ZvTypedArray<ZvString, &g_zvStringArrayDescriptor> ZvStringArray;
typedef ZvTypedArray<int32_t, &g_zvIntArrayDescriptor> ZvIntArray;

void ZvString_assignCharArray(ZvString* s, const char* text);
// Encodes as UTF-8.
void ZvString_assignWCharArray(ZvString* s, const wchar_t* text);
// Takes count chars; a NUL is added unless the last one is a NUL.
void ZvString_assign(ZvString* s, ZvSize count, const char* chars);
void ZvString_append(ZvString* s, const char* text);
void ZvString_appendString(ZvString* s, const ZvString* text);
int ZvString_empty(const ZvString* s);  // nonzero when empty
// flag 0: case-sensitive; otherwise ASCII case-insensitive.
int ZvString_endsWith(const ZvString* s, const char* suffix, int flag);
void ZvString_erase(ZvString* s, ZvSize index, ZvSize count);
void ZvString_push_back(ZvString* s, char c);
// Decodes UTF-8 into buffer (at most size wide characters, terminated when size > 0).
// Returns the size needed, terminator included; a null buffer only measures.
ZvSize ZvString_copyToWCharArray(const ZvString* s, wchar_t* buffer, ZvSize size);

// Splits text at every character of separators. Empty pieces are kept: "a//b" at "/"
// gives a, "" and b, and a trailing separator gives a last empty piece. An empty text
// gives no pieces.
void ZvStringArray_fromSplicedString(ZvStringArray* out, const ZvString* text,
                                     const char* separators);
