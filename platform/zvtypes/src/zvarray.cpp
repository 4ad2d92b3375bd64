/*
 * Stores a run of equal-sized items in one heap block and leaves what an item is to a descriptor
 * of callbacks. A callback that is null selects plain bytes: memcpy to copy, zeros to construct,
 * nothing to destroy, memcmp to compare. Functions that add items go through grow for the storage
 * and constructItems for the contents, and those that drop items go through destructItems. An
 * array must have its descriptor set before it is changed, since element size and callbacks are
 * read from there.
 */
#include "zvtypes/zvarray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

const ZvArrayDescriptor& desc(const ZvArray* a) { return *a->descriptor; }

char* itemAt(const ZvArray* a, ZvSize i) {
  return static_cast<char*>(a->data) + i * desc(a).elementSize;
}

// Fills raw storage at dst with count items: copies of src when it is given, default items
// otherwise. dst must hold no live items, because nothing is destroyed here.
void constructItems(const ZvArrayDescriptor& d, char* dst, ZvSize count, const void* src) {
  const ZvSize es = d.elementSize;
  if (src) {
    const char* s = static_cast<const char*>(src);
    if (d.copyConstruct) {
      for (ZvSize i = 0; i < count; ++i) d.copyConstruct(dst + i * es, s + i * es);
    } else if (count) {
      std::memcpy(dst, s, static_cast<size_t>(count * es));
    }
  } else {
    if (d.construct) {
      for (ZvSize i = 0; i < count; ++i) d.construct(dst + i * es);
    } else if (count) {
      std::memset(dst, 0, static_cast<size_t>(count * es));
    }
  }
}

void destructItems(const ZvArrayDescriptor& d, char* p, ZvSize count) {
  if (!d.destruct) return;
  for (ZvSize i = 0; i < count; ++i) d.destruct(p + i * d.elementSize);
}

// Grows the storage to hold at least count items. Items are moved bitwise; every
// element type of this layer is trivially relocatable.
void grow(ZvArray* a, ZvSize count) {
  if (count <= a->reserved) return;
  const ZvSize es = desc(a).elementSize;
  // Doubling keeps repeated appends cheap: with 8 reserved, asking for 9 gives 16, while asking
  // for 40 gives exactly 40. The first allocation is exact, as reserved is then 0.
  ZvSize cap = std::max<ZvSize>(count, a->reserved * 2);
  // Without this check cap * es could wrap and realloc would return a block smaller than reserved
  // claims.
  if (cap > SIZE_MAX / es) throw std::bad_alloc();
  // A failed realloc leaves the old block alive, so a->data is replaced only after the check and
  // the array keeps its items when this throws.
  void* p = std::realloc(a->data, static_cast<size_t>(cap * es));
  if (!p) throw std::bad_alloc();
  a->data = p;
  a->reserved = cap;
}

// The byte order used without a callback is not numeric order on a little-endian host, which is
// why the integer array brings its own compare.
int compareItems(const ZvArrayDescriptor& d, const void* x, const void* y) {
  if (d.compare) return d.compare(x, y);
  return std::memcmp(x, y, static_cast<size_t>(d.elementSize));
}

bool equalItems(const ZvArrayDescriptor& d, const void* x, const void* y) {
  if (d.equals) return d.equals(x, y) != 0;
  return compareItems(d, x, y) == 0;
}

// String descriptor callbacks.
void strConstruct(void* p) { new (p) ZvString(); }
void strCopy(void* p, const void* s) { new (p) ZvString(*static_cast<const ZvString*>(s)); }
void strDestruct(void* p) { static_cast<ZvString*>(p)->~ZvString(); }
int strCompare(const void* x, const void* y) {
  return std::strcmp(static_cast<const ZvString*>(x)->c_str(), static_cast<const ZvString*>(y)->c_str());
}
int intCompare(const void* x, const void* y) {
  int32_t a = *static_cast<const int32_t*>(x), b = *static_cast<const int32_t*>(y);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

const ZvArrayDescriptor g_zvStringDescriptor = {1, nullptr, nullptr, nullptr, nullptr, "ZvString", nullptr};
const ZvArrayDescriptor g_zvByteArrayDescriptor = {1, nullptr, nullptr, nullptr, nullptr, "ZvByteArray", nullptr};
// Strings own storage, so they need real copies and destruction. The last entry, equals, is null,
// so equality falls back to strCompare giving 0.
const ZvArrayDescriptor g_zvStringArrayDescriptor = {sizeof(ZvString), strConstruct, strCopy, strDestruct,
                                                     strCompare, "ZvStringArray", nullptr};
const ZvArrayDescriptor g_zvIntArrayDescriptor = {sizeof(int32_t), nullptr, nullptr, nullptr, intCompare,
                                                  "ZvIntArray", nullptr};

// Overwrites every field without freeing anything, so a must not own a block at this point. A
// count of 0 allocates nothing and leaves data null.
void ZvArray_construct(ZvArray* a, const ZvArrayDescriptor* descriptor, ZvSize count, const void* src) {
  a->data = nullptr;
  a->size = 0;
  a->reserved = 0;
  a->flags = 0;
  a->descriptor = descriptor;
  if (count) {
    grow(a, count);
    constructItems(*descriptor, static_cast<char*>(a->data), count, src);
    a->size = count;
  }
}

void ZvArray_copyConstruct(ZvArray* a, const ZvArray* src) {
  ZvArray_construct(a, src->descriptor, src->size, src->data);
}

// Takes over the descriptor of src as well as its items. The copy is complete before the old items
// are destroyed, so an allocation that throws leaves a unchanged.
void ZvArray_copy(ZvArray* a, const ZvArray* src) {
  if (a == src) return;
  ZvArray tmp;
  ZvArray_construct(&tmp, src->descriptor, src->size, src->data);
  ZvArray_destruct(a);
  *a = tmp;
}

// Keeps the descriptor of a. src may point into a itself, because the new block is filled before
// the old one is released.
void ZvArray_assign(ZvArray* a, ZvSize count, const void* src) {
  ZvArray tmp;
  ZvArray_construct(&tmp, a->descriptor, count, src);
  ZvArray_destruct(a);
  *a = tmp;
}

// The largest index is past any size, so insert clamps it to the end.
void ZvArray_append(ZvArray* a, const void* item) { ZvArray_insert(a, ZvSize(-1), 1, item); }

void ZvArray_insert(ZvArray* a, ZvSize index, ZvSize count, const void* items) {
  if (count == 0) return;
  if (index > a->size) index = a->size;
  const ZvSize es = desc(a).elementSize;
  // items may point into this array: build the new items first.
  std::vector<char> staged(static_cast<size_t>(count * es));
  // From here the staged bytes are live items. They are later moved bitwise into the array, and
  // the vector then frees only bytes, so no item is destroyed twice.
  constructItems(desc(a), staged.data(), count, items);
  try {
    grow(a, a->size + count);
  } catch (...) {
    destructItems(desc(a), staged.data(), count);
    throw;
  }
  // Read after grow, since realloc may have moved the block.
  char* base = static_cast<char*>(a->data);
  // Opens the gap: with size 5, index 1 and count 2, the four items from 1 on move to 3. The
  // ranges can overlap, hence memmove.
  std::memmove(base + (index + count) * es, base + index * es, static_cast<size_t>((a->size - index) * es));
  std::memcpy(base + index * es, staged.data(), static_cast<size_t>(count * es));
  a->size += count;
}

void ZvArray_erase(ZvArray* a, ZvSize index, ZvSize count) {
  if (index >= a->size) return;
  // Clamps to the items that exist: size 5, index 3 and count 10 erase two. The storage is kept
  // for later growth.
  count = std::min(count, a->size - index);
  const ZvSize es = desc(a).elementSize;
  char* base = static_cast<char*>(a->data);
  destructItems(desc(a), base + index * es, count);
  std::memmove(base + index * es, base + (index + count) * es,
               static_cast<size_t>((a->size - index - count) * es));
  a->size -= count;
}

void ZvArray_reserve(ZvArray* a, ZvSize count) { grow(a, count); }

void ZvArray_resize(ZvArray* a, ZvSize count) {
  if (count < a->size) {
    ZvArray_erase(a, count, a->size - count);
    return;
  }
  if (count == a->size) return;
  grow(a, count);
  constructItems(desc(a), itemAt(a, a->size), count - a->size, nullptr);
  a->size = count;
}

// Size decides before contents, so this is not dictionary order: {9} comes before {1, 1}. The
// descriptor of a is used for both arrays.
int ZvArray_compare(const ZvArray* a, const ZvArray* b) {
  if (a->size != b->size) return a->size < b->size ? -1 : 1;
  for (ZvSize i = 0; i < a->size; ++i) {
    if (equalItems(desc(a), itemAt(a, i), itemAt(b, i))) continue;
    int c = compareItems(desc(a), itemAt(a, i), itemAt(b, i));
    // Items that equals tells apart may still compare as 0; 1 is returned then, so 0 is kept for
    // equal arrays.
    return c ? c : 1;
  }
  return 0;
}

int64_t ZvArray_find(const ZvArray* a, const void* item) {
  for (ZvSize i = 0; i < a->size; ++i)
    if (equalItems(desc(a), itemAt(a, i), item)) return static_cast<int64_t>(i);
  return -1;
}

void ZvArray_sort(ZvArray* a) {
  if (a->size < 2) return;
  const ZvArrayDescriptor& d = desc(a);
  const ZvSize es = d.elementSize;
  std::vector<ZvSize> order(static_cast<size_t>(a->size));
  for (ZvSize i = 0; i < a->size; ++i) order[i] = i;
  // Sorts positions instead of items, so no item is copied or destroyed; the bytes are gathered
  // afterwards. An order of {2, 0, 1} puts the old item 2 first. Items that compare equal keep
  // their order.
  std::stable_sort(order.begin(), order.end(), [&](ZvSize x, ZvSize y) {
    return compareItems(d, itemAt(a, x), itemAt(a, y)) < 0;
  });
  std::vector<char> sorted(static_cast<size_t>(a->size * es));
  for (ZvSize i = 0; i < a->size; ++i) std::memcpy(sorted.data() + i * es, itemAt(a, order[i]), es);
  std::memcpy(a->data, sorted.data(), sorted.size());
}

void* ZvArray_at(const ZvArray* a, ZvSize index) { return index < a->size ? itemAt(a, index) : nullptr; }

// The descriptor stays, so the emptied array can be filled again, and a second call finds no block
// to free.
void ZvArray_destruct(ZvArray* a) {
  if (a->data) {
    destructItems(desc(a), static_cast<char*>(a->data), a->size);
    std::free(a->data);
  }
  a->data = nullptr;
  a->size = 0;
  a->reserved = 0;
}
