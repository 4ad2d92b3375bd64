/*
 * Keeps a sample as a byte string of items, each a big-endian 16-bit id, a size byte and the data,
 * and converts between those bytes and vectors, orientations and records. Items are looked up by
 * kind, the id without its format and coordinate system bits. Readers go through findItem, decode
 * the values by the format bits and convert the coordinate system where the item has one. Setters
 * encode the values and replace the item of that kind, or append it. A small index of ids and
 * offsets speeds up the lookup, so code that changes the bytes must update or rebuild it.
 */
#include "zvtypes/zvdatapacket.h"

#include "zvvector_out.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Holds bare pointers: without callbacks, copying such an array copies the pointers, and
// destroying it leaves the packets alone.
const ZvArrayDescriptor g_zvDataPacketPtrArrayDescriptor = {
    sizeof(ZvDataPacket*), nullptr, nullptr, nullptr, nullptr, "ZvDataPacketPtrArray", nullptr};

namespace {

// Cosine and sine of 45 degrees, the half angle of the quarter turn between ENU and NWU.
constexpr ZvReal kSqrtHalf = 0.7071067811865476;

// A view of one item. data points into the packet's storage, so it must not be used after the
// packet's items change.
struct Item {
  uint16_t id;
  uint8_t size;
  const uint8_t* data;
};

// The same quantity has one kind in whatever format or coordinate system it is stored, so a
// float32 item is found and replaced by a float64 item of that kind.
uint16_t kindOf(uint32_t id) { return static_cast<uint16_t>(id & ZV_DID_KIND_MASK); }

const uint8_t* itemBytes(const ZvDataPacket* p) { return static_cast<const uint8_t*>(p->items.data); }

uint16_t rd16Raw(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }

// Walks the complete items; fn(offset, id, size) returns false to stop. Returns the
// number of bytes covered by complete items.
template <typename Fn>
ZvSize walkItems(const uint8_t* b, ZvSize n, Fn fn) {
  ZvSize off = 0;
  // An item needs at least its three header bytes, so one or two leftover bytes end the walk.
  while (off + 3 <= n) {
    const uint16_t id = static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
    const uint8_t size = b[off + 2];
    // The size byte promises more than is left, so the item is cut off. With 10 bytes and a first
    // item of size 4, the second starts at 7; if its size is 2 it would need 12 bytes, and the
    // walk returns 7.
    if (off + 3 + size > n) break;
    // When fn stops the walk, the item it was looking at still counts in the returned length.
    if (!fn(off, id, size)) return off + 3 + size;
    off += 3 + size;
  }
  return off;
}

bool findItem(const ZvDataPacket* p, uint16_t kind, Item* out) {
  const uint8_t* b = itemBytes(p);
  const ZvSize n = p->items.size;
  // The index is used only if it was built for the present byte count. A match must also agree
  // with the id in the bytes and fit in them.
  if (p->indexCount != ZV_DATA_PACKET_INDEX_UNUSABLE && p->indexedSize == n) {
    bool stale = false;
    for (uint16_t i = 0; i < p->indexCount && !stale; ++i) {
      const ZvDataPacketIndexEntry& e = p->index[i];
      if (kindOf(e.id) != kind) continue;
      const ZvSize off = e.offset;
      if (off + 3 <= n && rd16Raw(b + off) == e.id && off + 3 + b[off + 2] <= n) {
        *out = Item{e.id, b[off + 2], b + off + 3};
        return true;
      }
      stale = true;  // the index does not describe these bytes: scan them
    }
    // An index that lists no item of this kind settles the question without a scan.
    if (!stale) return false;
  }
  // Reached when the index is unusable, was built for another size or disagrees with the bytes.
  // Like the index path, it takes the first item of the kind.
  bool found = false;
  walkItems(b, n, [&](ZvSize off, uint16_t id, uint8_t size) {
    if (kindOf(id) != kind) return true;
    *out = Item{id, size, b + off + 3};
    found = true;
    return false;
  });
  return found;
}

// Looks at presence only. An item too short for its reader still counts here, so callers must also
// check what the reader returns.
bool has(const ZvDataPacket* p, uint16_t kind) {
  Item it;
  return findItem(p, kind, &it);
}

// The order is a preference: when several orientation items are present, the quaternion wins over
// the matrix and the matrix over the Euler angles.
bool findOrientation(const ZvDataPacket* p, Item* out) {
  return findItem(p, ZV_DID_QUATERNION, out) || findItem(p, ZV_DID_ROTATION_MATRIX, out) ||
         findItem(p, ZV_DID_EULER_ANGLES, out);
}

// Big-endian readers and writers.
uint16_t rd16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
uint32_t rd32(const uint8_t* b) {
  // The bytes are widened to unsigned before shifting, as a top byte from 0x80 on would otherwise
  // be shifted into the sign bit of an int.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint64_t rd64(const uint8_t* b) { return (uint64_t{rd32(b)} << 32) | rd32(b + 4); }
void wr16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
void wr32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void wr64(uint8_t* b, uint64_t v) {
  wr32(b, static_cast<uint32_t>(v >> 32));
  wr32(b + 4, static_cast<uint32_t>(v));
}

// Bytes per value, indexed by the format bits of an id. It must agree with what decodeValue and
// encodeValue read and write for each format.
const int kFormatWidth[4] = {4, 4, 6, 8};

ZvReal decodeValue(const uint8_t* b, int format) {
  switch (format) {
    case ZV_FORMAT_FLOAT32: {
      const uint32_t bits = rd32(b);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ZV_FORMAT_FP1220:
      // Signed fixed point with 20 fraction bits: the raw word 0x00180000 is 1572864, and divided
      // by 1048576 gives 1.5.
      return static_cast<int32_t>(rd32(b)) * (1.0 / 1048576.0);
    // The 32 fraction bits come first and the signed 16-bit integer part follows. For -0.5 the
    // fraction is 0x80000000 and the integer part -1: -4294967296 + 2147483648, divided by
    // 4294967296.
    case ZV_FORMAT_FP1632: {
      const int64_t integer = static_cast<int16_t>(rd16(b + 4));
      const int64_t fraction = rd32(b);
      return static_cast<ZvReal>(integer * 4294967296LL + fraction) * (1.0 / 4294967296.0);
    }
    default: {
      const uint64_t bits = rd64(b);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
  }
}

// value * scale truncated toward zero; NaN and magnitudes from 2^63 on give 0.
int64_t scaled(ZvReal v, ZvReal scale) {
  const ZvReal s = std::trunc(v * scale);
  // Written as a negated comparison so that NaN fails it too. Converting NaN or a value out of
  // range to int64_t is undefined in C++.
  if (!(std::fabs(s) < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(s);
}

void encodeValue(uint8_t* b, int format, ZvReal v) {
  switch (format) {
    case ZV_FORMAT_FLOAT32: {
      const float f = static_cast<float>(v);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      wr32(b, bits);
      break;
    }
    case ZV_FORMAT_FP1220:
      // Keeps the low 32 bits, so the format holds values from -2048 up to, but not including,
      // 2048.
      wr32(b, static_cast<uint32_t>(scaled(v, 1048576.0)));
      break;
    case ZV_FORMAT_FP1632: {
      // The reverse of the decoder: -0.5 scales to -2147483648, whose low word 0x80000000 goes
      // first and whose next 16 bits, 0xFFFF, follow. Values must lie from -32768 up to, but not
      // including, 32768.
      const uint64_t a = static_cast<uint64_t>(scaled(v, 4294967296.0));
      wr32(b, static_cast<uint32_t>(a));
      wr16(b + 4, static_cast<uint16_t>(a >> 32));
      break;
    }
    default: {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      wr64(b, bits);
      break;
    }
  }
}

// The width comes from the item's own id, so three values need 12 bytes as float32 and 24 as
// float64. Extra bytes are ignored, and out is untouched when the item is too short.
bool readValues(const Item& it, ZvReal* out, int count) {
  const int format = it.id & ZV_DID_FORMAT_MASK;
  const int w = kFormatWidth[format];
  if (it.size < w * count) return false;
  for (int i = 0; i < count; ++i) out[i] = decodeValue(it.data + i * w, format);
  return true;
}

// item, when given, receives the item that was read, so that the caller can take the coordinate
// system from its id.
bool values(const ZvDataPacket* p, uint16_t kind, ZvReal* out, int count, Item* item = nullptr) {
  Item it;
  if (!findItem(p, kind, &it) || !readValues(it, out, count)) return false;
  if (item) *item = it;
  return true;
}

// Chooses by who controls the storage. A matching size, no storage yet or owned storage goes to
// ZvVector_assign; storage of another size that the vector does not own cannot be resized and is
// filled in place.
void setVector(ZvVector* v, const ZvReal* src, ZvSize n) {
  if ((v->data && v->size == n) || !v->data || (v->flags & ZV_DATA_OWNED)) {
    ZvVector_assign(v, n, src);
    return;
  }
  // Fixed storage of another size: as much as fits, the rest zero.
  for (ZvSize i = 0; i < v->size; ++i) v->data[i] = i < n ? src[i] : 0.0;
}

// The buffer holds three values, so n must be at most 3. On failure the output is cleared and not
// left with an earlier sample's values.
int vectorOut(const ZvDataPacket* p, uint16_t kind, ZvVector* out, int n) {
  ZvReal v[3];
  if (!values(p, kind, v, n)) {
    zvClearVector(out);
    return 0;
  }
  setVector(out, v, static_cast<ZvSize>(n));
  return 1;
}

// Elements of v, missing ones 0.
void vectorIn(const ZvVector* v, ZvReal* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = v && v->data && static_cast<ZvSize>(i) < v->size ? v->data[i] : 0.0;
}

// Reduces an id or a caller's argument to one of three values, so the conversions can compare with
// ==. Anything that is neither NED nor NWU counts as ENU.
int coordinateSystemOf(int cs) {
  cs &= ZV_DID_COORDINATE_SYSTEM_MASK;
  return cs == ZV_CS_NED || cs == ZV_CS_NWU ? cs : ZV_CS_ENU;
}

// q_NWU = toNwu(cs) (x) q_cs.
ZvQuaternion toNwu(int cs) {
  // NWU is the common middle. ENU needs -90 degrees about z, which takes east (1, 0, 0) to (0, -1,
  // 0), minus west; NED needs a half turn about x, which flips the other two axes.
  switch (cs) {
    case ZV_CS_ENU: return ZvQuaternion{kSqrtHalf, 0.0, 0.0, -kSqrtHalf};
    case ZV_CS_NED: return ZvQuaternion{0.0, 1.0, 0.0, 0.0};
    default: return ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  }
}

ZvQuaternion convertQuaternion(const ZvQuaternion& q, int from, int to) {
  if (from == to) return q;
  ZvQuaternion a = toNwu(from), bInv, t, r;
  const ZvQuaternion b = toNwu(to);
  // Goes from the source to NWU and from there to the target: r = inverse(b) * a * q. The change
  // of frame multiplies from the left because q yields reference coordinates; from the right it
  // would turn the sensor axes.
  ZvQuaternion_inverse(&b, &bInv);
  ZvQuaternion_multiply(&bInv, &a, &t);
  ZvQuaternion_multiply(&t, &q, &r);
  return r;
}

// The same change of axes as convertQuaternion, done with swaps and signs and so without rounding.
// ENU (1, 2, 3) becomes NWU (2, -1, 3) and then NED (2, 1, -3): north 2, east 1, down -3.
void convertVector(ZvReal v[3], int from, int to) {
  if (from == to) return;
  ZvReal x = v[0], y = v[1], z = v[2];
  // To NWU.
  if (from == ZV_CS_ENU) {
    const ZvReal t = x;
    x = y;
    y = -t;
  } else if (from == ZV_CS_NED) {
    y = -y;
    z = -z;
  }
  // From NWU.
  if (to == ZV_CS_ENU) {
    const ZvReal t = x;
    x = -y;
    y = t;
  } else if (to == ZV_CS_NED) {
    y = -y;
    z = -z;
  }
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// A 3-vector item that carries a coordinate system, converted to cs.
int framedVectorOut(const ZvDataPacket* p, uint16_t kind, ZvVector* out, int cs) {
  ZvReal v[3];
  Item it;
  if (!values(p, kind, v, 3, &it)) {
    zvClearVector(out);
    return 0;
  }
  // The source system comes from the stored id and the target from the caller, both reduced the
  // same way so that equal systems skip the conversion.
  convertVector(v, coordinateSystemOf(it.id), coordinateSystemOf(cs));
  setVector(out, v, 3);
  return 1;
}

// The stored orientation as a quaternion in its own coordinate system.
bool storedOrientation(const ZvDataPacket* p, ZvQuaternion* q, Item* item) {
  // Only the preferred orientation item is tried; if it is too short the call fails without
  // turning to another kind. item is set on success only.
  Item it;
  if (!findOrientation(p, &it)) return false;
  ZvReal v[9];
  switch (kindOf(it.id)) {
    case ZV_DID_QUATERNION:
      if (!readValues(it, v, 4)) return false;
      *q = ZvQuaternion{v[0], v[1], v[2], v[3]};
      break;
    case ZV_DID_ROTATION_MATRIX: {
      if (!readValues(it, v, 9)) return false;
      ZvMatrix m;
      // Borrows v as a row-major 3x3 matrix, so m must not outlive v.
      ZvMatrix_construct(&m, 3, 3, 3, v, ZV_DATA_BORROWED);
      ZvQuaternion_fromRotationMatrix(q, &m);
      break;
    }
    default: {
      if (!readValues(it, v, 3)) return false;
      const ZvEuler e{v[0], v[1], v[2]};
      ZvQuaternion_fromEuler(q, &e);
      break;
    }
  }
  *item = it;
  return true;
}

// Rewrites the items: every item whose kind is in kinds goes, the new item (when
// given) takes the place of the first of them or goes to the end. A cut-off tail of
// the old bytes is dropped.
void replaceItems(ZvDataPacket* p, const uint16_t* kinds, int kindCount, uint16_t id, const uint8_t* data,
                  ZvSize size) {
  // The size field is one byte, so longer data is cut to 255 bytes.
  if (size > 255) size = 255;
  const uint8_t* b = itemBytes(p);
  auto matches = [&](uint16_t itemId) {
    for (int k = 0; k < kindCount; ++k)
      if (kindOf(itemId) == kinds[k]) return true;
    return false;
  };
  // One item of the kinds, of the new size, in a packet without a cut-off tail: the
  // rewrite leaves every other byte as it is, so the item is overwritten in place.
  // An index that still describes the bytes item by item finds it without walking
  // them, and only its entry's id changes.
  const ZvSize n = p->items.size;
  if (p->items.data && p->indexCount != ZV_DATA_PACKET_INDEX_UNUSABLE && p->indexedSize == n) {
    ZvSize next = 0;
    int hit = -1, hits = 0;
    bool exact = true;
    for (uint16_t i = 0; i < p->indexCount; ++i) {
      const ZvDataPacketIndexEntry& e = p->index[i];
      // Each entry must start where the previous item ended and match its id. Only then does the
      // index describe all the bytes, and a single hit in it is the only item of these kinds.
      if (e.offset != next || next + 3 > n || rd16Raw(b + next) != e.id || next + 3 + b[next + 2] > n) {
        exact = false;
        break;
      }
      next += 3 + b[next + 2];
      // Remembers the first match but counts them all, as a second one would have to be removed by
      // the rewrite.
      if (matches(e.id) && hits++ == 0) hit = i;
    }
    if (exact && next == n && hits == 1 && b[p->index[hit].offset + 2] == size) {
      uint8_t* w = static_cast<uint8_t*>(p->items.data) + p->index[hit].offset;
      w[0] = static_cast<uint8_t>(id >> 8);
      w[1] = static_cast<uint8_t>(id);
      // data may point into this packet's own items, so the ranges can overlap.
      if (size) std::memmove(w + 3, data, static_cast<size_t>(size));
      p->index[hit].id = id;
      return;
    }
  }
  int found = 0;
  ZvSize foundOff = 0;
  uint8_t foundSize = 0;
  const ZvSize walked = walkItems(b, p->items.size, [&](ZvSize off, uint16_t itemId, uint8_t itemSize) {
    if (matches(itemId) && found++ == 0) foundOff = off, foundSize = itemSize;
    return true;
  });
  // The same overwrite for a packet whose index could not be relied on. walked equal to the size
  // rules out a cut-off tail, which the rewrite would drop.
  if (found == 1 && foundSize == size && walked == p->items.size && p->items.data) {
    uint8_t* w = static_cast<uint8_t*>(p->items.data) + foundOff;
    w[0] = static_cast<uint8_t>(id >> 8);
    w[1] = static_cast<uint8_t>(id);
    if (size) std::memmove(w + 3, data, static_cast<size_t>(size));
    ZvDataPacket_reindex(p);
    return;
  }
  // The new bytes on the stack for the usual packet sizes.
  const size_t capacity = static_cast<size_t>(p->items.size + size + 3);
  uint8_t local[1024];
  std::vector<uint8_t> heap;
  if (capacity > sizeof local) heap.resize(capacity);
  uint8_t* out = capacity > sizeof local ? heap.data() : local;
  size_t used = 0;
  bool placed = false;
  auto emitNew = [&] {
    out[used++] = static_cast<uint8_t>(id >> 8);
    out[used++] = static_cast<uint8_t>(id);
    out[used++] = static_cast<uint8_t>(size);
    if (size) std::memcpy(out + used, data, static_cast<size_t>(size));
    used += static_cast<size_t>(size);
    placed = true;
  };
  walkItems(b, p->items.size, [&](ZvSize off, uint16_t itemId, uint8_t itemSize) {
    if (matches(itemId)) {
      // Later items of these kinds find placed already set and are dropped, so one item remains.
      if (!placed) emitNew();
    } else {
      std::memcpy(out + used, b + off, static_cast<size_t>(3 + itemSize));
      used += static_cast<size_t>(3 + itemSize);
    }
    return true;
  });
  if (!placed) emitNew();
  // Assigned only once the new bytes are complete, because both the old items and data may lie in
  // the storage that this releases. The offsets have shifted, so the index is rebuilt.
  ZvArray_assign(&p->items, used, out);
  ZvDataPacket_reindex(p);
}

void setItemOfKinds(ZvDataPacket* p, const uint16_t* kinds, int kindCount, uint16_t id, const uint8_t* data,
                    ZvSize size) {
  replaceItems(p, kinds, kindCount, id, data, size);
}

void setItemBytes(ZvDataPacket* p, uint16_t id, const uint8_t* data, ZvSize size) {
  const uint16_t kind = kindOf(id);
  setItemOfKinds(p, &kind, 1, id, data, size);
}

void setValuesOfKinds(ZvDataPacket* p, const uint16_t* kinds, int kindCount, uint16_t id, const ZvReal* v,
                      int count) {
  const int format = id & ZV_DID_FORMAT_MASK;
  const int w = kFormatWidth[format];
  if (count < 0) count = 0;
  // Keeps whole values within the one-byte size: at most 31 values of 8 bytes, 42 of 6 or 63 of 4.
  // The result also fits buf.
  if (count * w > 255) count = 255 / w;
  uint8_t buf[255];
  for (int i = 0; i < count; ++i) encodeValue(buf + i * w, format, v[i]);
  setItemOfKinds(p, kinds, kindCount, id, buf, static_cast<ZvSize>(count * w));
}

void setDoubles(ZvDataPacket* p, uint16_t kind, const ZvReal* v, int count, int cs = 0) {
  // Only the coordinate system bits of cs are let through, so a stray argument cannot change the
  // kind or the format.
  const uint16_t id = static_cast<uint16_t>(kind | (cs & ZV_DID_COORDINATE_SYSTEM_MASK) | ZV_FORMAT_FLOAT64);
  setValuesOfKinds(p, &kind, 1, id, v, count);
}

// A null or short vector is stored with zeros for the missing elements. n must be at most 3.
void setVectorItem(ZvDataPacket* p, uint16_t kind, const ZvVector* v, int n, int cs = 0) {
  ZvReal buf[3];
  vectorIn(v, buf, n);
  setDoubles(p, kind, buf, n, cs);
}

// Setting an orientation removes all three kinds. If an old quaternion stayed beside new Euler
// angles, findOrientation would return the quaternion.
const uint16_t kOrientationKinds[3] = {ZV_DID_QUATERNION, ZV_DID_ROTATION_MATRIX, ZV_DID_EULER_ANGLES};

// The bytes an item of ZvDataPacket_setItems takes, and writing it (header and data).
ZvSize itemDataSize(const ZvDataPacketItem& it) {
  if (!it.values) return it.data ? (it.size > 255 ? 255 : it.size) : 0;
  const int w = kFormatWidth[it.id & ZV_DID_FORMAT_MASK];
  // Clamped before the multiplication so that a huge count cannot overflow. 40 values in an 8-byte
  // format would need 320 bytes and become 31 values, 248 bytes.
  int count = it.count < 0 ? 0 : it.count > 255 ? 255 : it.count;
  if (count * w > 255) count = 255 / w;
  return static_cast<ZvSize>(count * w);
}

// size must come from itemDataSize for the same item, as it decides how many values are written.
// out needs room for size + 3 bytes; the position after the item is returned.
uint8_t* writeItem(uint8_t* out, const ZvDataPacketItem& it, ZvSize size) {
  wr16(out, static_cast<uint16_t>(it.id));
  out[2] = static_cast<uint8_t>(size);
  if (it.values) {
    const int format = it.id & ZV_DID_FORMAT_MASK;
    const int w = kFormatWidth[format];
    if (format == ZV_FORMAT_FLOAT64) {  // the usual format, without the choice per value
      for (ZvSize i = 0; i * 8 < size; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &it.values[i], 8);
        wr64(out + 3 + i * 8, bits);
      }
    } else {
      for (ZvSize i = 0; i * w < size; ++i) encodeValue(out + 3 + i * w, format, it.values[i]);
    }
  } else if (size) {
    std::memcpy(out + 3, it.data, static_cast<size_t>(size));
  }
  return out + 3 + size;
}

uint8_t* writeItem(uint8_t* out, const ZvDataPacketItem& it) { return writeItem(out, it, itemDataSize(it)); }

// Storage of bytes without construction (each library has its own byte array descriptor).
bool plainBytes(const ZvArrayDescriptor* d) {
  return d && d->elementSize == 1 && !d->construct && !d->copyConstruct && !d->destruct;
}

// ZvDataPacket_setItems without rewriting the packet, where that gives the same bytes and
// index: the index describes the old bytes item by item, the new items are of distinct
// kinds and read nothing of the packet's storage, and each kind has at most one old item,
// of the new size. Those are overwritten in place, the others appended in order. False
// (nothing changed) otherwise.
bool setItemsInPlace(ZvDataPacket* p, const ZvDataPacketItem* items, int count) {
  constexpr int kMax = 16;
  if (count > kMax) return false;
  ZvArray& a = p->items;
  const ZvSize n = a.size;
  // The storage is changed with realloc and raw writes, which is only right for elements without
  // callbacks.
  if (!plainBytes(a.descriptor) || p->indexCount == ZV_DATA_PACKET_INDEX_UNUSABLE || p->indexedSize != n ||
      (n && !a.data))
    return false;
  // The whole reserved block counts, not just the used part, since appending writes behind the
  // present end. Input that lies inside could be overwritten or moved before it is read.
  const uintptr_t lo = reinterpret_cast<uintptr_t>(a.data), hi = lo + static_cast<uintptr_t>(a.reserved);
  auto inside = [&](const void* q) {
    const uintptr_t u = reinterpret_cast<uintptr_t>(q);
    return q && u >= lo && u < hi;
  };
  uint16_t kinds[kMax];
  ZvSize sizes[kMax];
  int hit[kMax];
  for (int i = 0; i < count; ++i) {
    if (inside(items[i].values) || inside(items[i].data)) return false;
    kinds[i] = kindOf(static_cast<uint32_t>(items[i].id));
    sizes[i] = itemDataSize(items[i]);
    hit[i] = -1;
    // Of two new items of one kind the last must win in the first one's place, which is left to
    // the rewrite.
    for (int j = 0; j < i; ++j)
      if (kinds[j] == kinds[i]) return false;
  }
  const uint8_t* const b = itemBytes(p);
  ZvSize next = 0;
  for (uint16_t e = 0; e < p->indexCount; ++e) {
    const ZvDataPacketIndexEntry& x = p->index[e];
    // The same item-by-item check of the index as in replaceItems. Nothing has been written yet,
    // so returning false here leaves the packet as it was.
    if (x.offset != next || next + 3 > n || rd16Raw(b + next) != x.id || next + 3 + b[next + 2] > n) return false;
    const uint16_t k = kindOf(x.id);
    for (int i = 0; i < count; ++i)
      if (kinds[i] == k) {
        // A second old item of the kind would have to go, and another size would shift the bytes
        // behind it; neither can be done in place.
        if (hit[i] >= 0 || b[next + 2] != sizes[i]) return false;
        hit[i] = e;
      }
    next += 3 + b[next + 2];
  }
  if (next != n) return false;
  ZvSize total = n;
  int entries = p->indexCount;
  for (int i = 0; i < count; ++i)
    if (hit[i] < 0) {
      // An entry past the index's size or offset range makes it unusable: left to the rewrite.
      if (entries >= ZV_DATA_PACKET_INDEX_SIZE || total > 0xFFFF) return false;
      ++entries;
      total += 3 + sizes[i];
    }
  if (total > a.reserved) {
    // Exactly the bytes needed, as the rewrite allocates.
    void* grown = std::realloc(a.data, static_cast<size_t>(total));
    if (!grown) throw std::bad_alloc();
    a.data = grown;
    a.reserved = total;
  }
  uint8_t* const w = static_cast<uint8_t*>(a.data);
  uint8_t* at = w + n;
  for (int i = 0; i < count; ++i) {
    if (hit[i] >= 0) {
      // The offset stays valid because the size is the same. The id is updated, since the format
      // or coordinate system bits may differ.
      ZvDataPacketIndexEntry& x = p->index[hit[i]];
      writeItem(w + x.offset, items[i], sizes[i]);
      x.id = static_cast<uint16_t>(items[i].id);
    } else {
      // The entry takes the start of the item, so it must be made before at moves on.
      p->index[p->indexCount++] = ZvDataPacketIndexEntry{static_cast<uint16_t>(items[i].id),
                                                          static_cast<uint16_t>(at - w)};
      at = writeItem(at, items[i], sizes[i]);
    }
  }
  a.size = total;
  a.flags = 0;
  // Must equal the new byte count, or findItem ignores the index.
  p->indexedSize = static_cast<uint32_t>(total);
  return true;
}

// Raw sensor words: acc xyz, gyr xyz, mag xyz, temperature.
int rawWords(const ZvDataPacket* p, int first, ZvVector* out) {
  Item it;
  // Ten words of two bytes make 20, and a shorter item is rejected whole, even if the wanted words
  // are there.
  if (!findItem(p, ZV_DID_RAW_ACC_GYR_MAG_TEMP, &it) || it.size < 20) {
    zvClearVector(out);
    return 0;
  }
  ZvReal v[3];
  // first is a word number: with first = 3 the values come from bytes 6, 8 and 10. The words are
  // read as unsigned.
  for (int i = 0; i < 3; ++i) v[i] = rd16(it.data + 2 * (first + i));
  setVector(out, v, 3);
  return 1;
}

bool hasRaw(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_RAW_ACC_GYR_MAG_TEMP, &it) && it.size >= 20;
}

int analogIn(const ZvDataPacket* p, uint16_t kind, ZvAnalogInData* out) {
  Item it;
  out->data = 0;
  if (!findItem(p, kind, &it) || it.size < 2) return 0;
  out->data = rd16(it.data);
  return 1;
}

}  // namespace

// Rebuilds the index from the bytes and must follow any change to them that does not maintain the
// index itself. An empty packet ends with no entries.
void ZvDataPacket_reindex(ZvDataPacket* p) {
  p->indexCount = 0;
  p->indexedSize = static_cast<uint32_t>(p->items.size);
  if (p->items.size > 0xFFFFFFFFu) {
    p->indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
    return;
  }
  walkItems(itemBytes(p), p->items.size, [p](ZvSize off, uint16_t id, uint8_t) {
    // A packet with too many items, or one starting beyond offset 65535, gets no partial index. A
    // partial one would make findItem report the items behind it as absent; marked unusable, it
    // makes findItem scan.
    if (p->indexCount >= ZV_DATA_PACKET_INDEX_SIZE || off > 0xFFFF) {
      p->indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
      return false;
    }
    p->index[p->indexCount++] = ZvDataPacketIndexEntry{id, static_cast<uint16_t>(off)};
    return true;
  });
}

// Reads items.data before setting anything, so p must already be initialised, if only to null
// storage. A block it holds is released, which makes this a reset as well.
void ZvDataPacket_construct(ZvDataPacket* p) {
  // As reindexing an empty item list leaves it: no entries, all of them zero.
  if (p->items.data) ZvArray_destruct(&p->items);
  p->items.size = p->items.reserved = 0;
  p->items.descriptor = &g_zvByteArrayDescriptor;
  p->deviceId = ZvDeviceId{};
  p->sampleCounter = 0;
  p->arrivalTime = 0;
  p->indexedSize = 0;
  p->indexCount = 0;
  p->reserved = 0;
  std::memcpy(p->index, g_zvDataPacketEmptyIndex, sizeof p->index);
}

void ZvDataPacket_copyConstruct(ZvDataPacket* p, const ZvDataPacket* src) {
  // A packet constructed from itself becomes empty.
  if (p == src) {
    ZvDataPacket_construct(p);
    return;
  }
  ZvDataPacket_copy(p, src);
}

void ZvDataPacket_copy(ZvDataPacket* dst, const ZvDataPacket* src) {
  if (dst == src) return;
  const ZvSize n = src->items.size;
  // Bytes into the destination's storage when it has room (as the previous sample's
  // packet usually has): no release and allocation.
  if (n == 0 || !dst->items.data || dst->items.reserved < n || !plainBytes(dst->items.descriptor) ||
      !plainBytes(src->items.descriptor)) {
    *dst = *src;
    return;
  }
  std::memmove(dst->items.data, src->items.data, static_cast<size_t>(n));
  // The reserved size is left alone, so the room stays available for the next copy. The index is
  // copied with the bytes and needs no rebuilding.
  dst->items.size = n;
  dst->items.flags = 0;
  dst->deviceId = src->deviceId;
  dst->sampleCounter = src->sampleCounter;
  dst->arrivalTime = src->arrivalTime;
  dst->indexedSize = src->indexedSize;
  dst->indexCount = src->indexCount;
  dst->reserved = src->reserved;
  std::memcpy(dst->index, src->index, sizeof dst->index);
}

// Releases the storage and leaves an empty packet that can be used again; a repeated call finds
// nothing to free.
void ZvDataPacket_destruct(ZvDataPacket* p) { ZvDataPacket_construct(p); }

int ZvDataPacket_empty(const ZvDataPacket* p) { return p->items.size == 0; }

void ZvDataPacket_toMessage(const ZvDataPacket* p, ZvMessage* m) {
  ZvSize n = 0;
  walkItems(itemBytes(p), p->items.size, [&n](ZvSize off, uint16_t, uint8_t size) {
    // Stops before the first item that would exceed the message, so only whole items are sent. n
    // is tracked here because the result of walkItems would include the refused item.
    if (off + 3 + size > ZV_MESSAGE_MAX_DATA) return false;
    n = off + 3 + size;
    return true;
  });
  ZvMessage_constructSized(m, 0);
  ZvMessage_setMessageId(m, 0x36);
  if (n) ZvMessage_setDataBuffer(m, 0, itemBytes(p), n);
}

// Replaces the items but leaves device id, counter and arrival time as they are. With a cut-off
// tail the complete items are still kept, and the result tells that something was dropped.
ZvResultValue ZvDataPacket_fromMessage(ZvDataPacket* p, const ZvMessage* m) {
  const uint8_t* data = ZvMessage_constData(m);
  const ZvSize n = ZvMessage_dataSize(m);
  const ZvSize complete = data ? walkItems(data, n, [](ZvSize, uint16_t, uint8_t) { return true; }) : 0;
  ZvArray_assign(&p->items, complete, data);
  ZvDataPacket_reindex(p);
  return complete == n ? ZV_RESULT_OK : ZV_RESULT_INSUFFICIENT_DATA;
}

int ZvDataPacket_containsItem(const ZvDataPacket* p, ZvDataIdentifier id) { return has(p, kindOf(id)); }

void ZvDataPacket_setItem(ZvDataPacket* p, ZvDataIdentifier id, const uint8_t* data, ZvSize size) {
  // Null data stores an item of size 0; it does not remove the item.
  if (!data) size = 0;
  setItemBytes(p, static_cast<uint16_t>(id), data, size);
}

void ZvDataPacket_setValues(ZvDataPacket* p, ZvDataIdentifier id, const ZvReal* v, int count) {
  const uint16_t kind = kindOf(id);
  // Null values likewise store an empty item, which the value readers then reject as too short.
  setValuesOfKinds(p, &kind, 1, static_cast<uint16_t>(id), v, v ? count : 0);
}

int ZvDataPacket_values(const ZvDataPacket* p, ZvDataIdentifier id, ZvReal* out, int count) {
  return values(p, kindOf(id), out, count);
}

void ZvDataPacket_setItems(ZvDataPacket* p, const ZvDataPacketItem* items, int count) {
  if (!items || count <= 0) return;
  if (setItemsInPlace(p, items, count)) return;
  // Set one by one, the first item of a kind takes the place of the first old item of
  // that kind (or goes to the end) and the last item of the kind gives the bytes.
  struct Kind {
    uint16_t kind;
    int first;  // -1 for an item that is not the first of its kind
    int last;
    bool placed;
  };
  Kind inlineKinds[16];
  std::vector<Kind> heapKinds;
  Kind* kinds = inlineKinds;
  if (count > 16) {
    heapKinds.resize(static_cast<size_t>(count));
    kinds = heapKinds.data();
  }
  bool distinct = true;
  for (int i = 0; i < count; ++i) {
    kinds[i] = Kind{kindOf(static_cast<uint32_t>(items[i].id)), i, i, false};
    // Links a repeated kind to its first item. For kinds A, B, A the first fields are 0, 1, -1 and
    // last of A is 2, so A keeps the earlier place but gets the third item's bytes.
    for (int j = 0; j < i; ++j)
      if (kinds[j].first == j && kinds[j].kind == kinds[i].kind) {
        kinds[i].first = -1;
        kinds[j].last = i;
        distinct = false;
        break;
      }
  }
  // The old storage is read in both passes and may also hold the new items' data, so it is
  // released only after the new bytes are written.
  const uint8_t* const old = itemBytes(p);
  // Without old items and with every kind once, the items simply follow each other.
  const bool inOrder = p->items.size == 0 && distinct;
  // The kind an old item of this id is replaced by, or -1.
  auto matchOf = [&](uint16_t id) {
    const uint16_t k = kindOf(id);
    for (int i = 0; i < count; ++i)
      if (kinds[i].first == i && kinds[i].kind == k) return i;
    return -1;
  };
  // The first walk notes the matches of the first kPlanned old items for the second.
  constexpr int kPlanned = 64;
  int plan[kPlanned];
  bool planning = true;
  // Runs the new layout through emitOld(offset, size) and emitNew(item).
  auto layout = [&](auto&& emitOld, auto&& emitNew) {
    // Runs twice, first to add up sizes and then to write. Both runs must emit the same sequence,
    // or the writes would not fit the block allocated between them.
    if (inOrder) {
      for (int i = 0; i < count; ++i) emitNew(items[i]);
      return;
    }
    // Reset for each pass; otherwise the second pass would take every kind as already written.
    for (int i = 0; i < count; ++i) kinds[i].placed = false;
    int n = 0;
    walkItems(old, p->items.size, [&](ZvSize off, uint16_t id, uint8_t size) {
      int m;
      if (n >= kPlanned)
        m = matchOf(id);
      else if (planning)
        m = plan[n] = matchOf(id);
      else
        m = plan[n];
      ++n;
      if (m < 0) {
        emitOld(off, size);
      } else {
        // The first old item of the kind is replaced by the last new one; further old items of
        // that kind are left out.
        if (!kinds[m].placed) emitNew(items[kinds[m].last]);
        kinds[m].placed = true;
      }
      return true;
    });
    // Kinds with no old item go to the end, in the order in which they first appear in items.
    for (int i = 0; i < count; ++i)
      if (kinds[i].first == i && !kinds[i].placed) emitNew(items[kinds[i].last]);
    planning = false;
  };
  ZvSize total = 0;
  layout([&](ZvSize, uint8_t size) { total += 3 + size; },
         [&](const ZvDataPacketItem& it) { total += 3 + itemDataSize(it); });
  // Keeps the packet's own descriptor, since the block will replace the packet's storage.
  ZvArray out{nullptr, 0, 0, 0, p->items.descriptor};
  ZvArray_reserve(&out, total);
  out.size = total;  // bytes need no construction; all of them are written below
  uint8_t* const begin = static_cast<uint8_t*>(out.data);
  uint8_t* at = begin;
  // Every item written is complete, so the index is built along: the entries that
  // reindexing the new bytes gives.
  uint16_t indexCount = total > 0xFFFFFFFFu ? ZV_DATA_PACKET_INDEX_UNUSABLE : 0;
  auto indexItem = [&] {
    if (indexCount == ZV_DATA_PACKET_INDEX_UNUSABLE) return;
    const ZvSize off = static_cast<ZvSize>(at - begin);
    if (indexCount >= ZV_DATA_PACKET_INDEX_SIZE || off > 0xFFFF) {
      indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
      return;
    }
    // Reads the id back from the bytes at the item's start, so it must run after the item is
    // written and before at advances. Overwriting the old index is fine here, as the layout walks
    // the bytes and not the index.
    p->index[indexCount++] = ZvDataPacketIndexEntry{rd16Raw(at), static_cast<uint16_t>(off)};
  };
  layout(
      [&](ZvSize off, uint8_t size) {
        std::memcpy(at, old + off, 3u + size);
        indexItem();
        at += 3 + size;
      },
      [&](const ZvDataPacketItem& it) {
        uint8_t* const next = writeItem(at, it);
        indexItem();
        at = next;
      });
  ZvArray_destruct(&p->items);
  static_cast<ZvArray&>(p->items) = out;
  p->indexedSize = static_cast<uint32_t>(total);
  p->indexCount = indexCount;
}

// Time and counters.

int ZvDataPacket_containsUtcTime(const ZvDataPacket* p) { return has(p, ZV_DID_UTC_TIME); }

int ZvDataPacket_utcTime(const ZvDataPacket* p, ZvTimeInfo* out) {
  *out = ZvTimeInfo{};
  Item it;
  // The 12 bytes are nanoseconds (4), year (2) and one byte each for month, day, hour, minute,
  // second and the valid flag. The UTC offset is not part of the item and reads back as 0.
  if (!findItem(p, ZV_DID_UTC_TIME, &it) || it.size < 12) return 0;
  out->nanoseconds = rd32(it.data);
  out->year = rd16(it.data + 4);
  out->month = it.data[6];
  out->day = it.data[7];
  out->hour = it.data[8];
  out->minute = it.data[9];
  out->second = it.data[10];
  out->valid = it.data[11];
  return 1;
}

void ZvDataPacket_setUtcTime(ZvDataPacket* p, const ZvTimeInfo* t) {
  uint8_t b[12];
  ZvDataPacket_utcTimeItem(t, b);
  setItemBytes(p, ZV_DID_UTC_TIME, b, sizeof b);
}

// Kept apart from the setter so that a caller can prepare the bytes and pass them to
// ZvDataPacket_setItems with other items.
void ZvDataPacket_utcTimeItem(const ZvTimeInfo* t, uint8_t b[12]) {
  wr32(b, t->nanoseconds);
  wr16(b + 4, t->year);
  b[6] = t->month;
  b[7] = t->day;
  b[8] = t->hour;
  b[9] = t->minute;
  b[10] = t->second;
  b[11] = t->valid;
}

int ZvDataPacket_containsPacketCounter(const ZvDataPacket* p) { return has(p, ZV_DID_PACKET_COUNTER); }

uint16_t ZvDataPacket_packetCounter(const ZvDataPacket* p) {
  Item it;
  // 0 is also a possible counter value, so ask containsPacketCounter to tell a missing item from a
  // zero.
  return findItem(p, ZV_DID_PACKET_COUNTER, &it) && it.size >= 2 ? rd16(it.data) : 0;
}

int ZvDataPacket_containsSampleTimeFine(const ZvDataPacket* p) { return has(p, ZV_DID_SAMPLE_TIME_FINE); }

uint32_t ZvDataPacket_sampleTimeFine(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_SAMPLE_TIME_FINE, &it) && it.size >= 4 ? rd32(it.data) : 0;
}

uint64_t ZvDataPacket_sampleTime64(const ZvDataPacket* p) {
  Item fine, coarse;
  if (!findItem(p, ZV_DID_SAMPLE_TIME_FINE, &fine) || fine.size < 4) return 0;
  const uint32_t f = rd32(fine.data);
  if (findItem(p, ZV_DID_SAMPLE_TIME_COARSE, &coarse) && coarse.size >= 4)
    return uint64_t{rd32(coarse.data)} * 10000u + f % 10000u;
  return f;
}

int ZvDataPacket_containsFrameRange(const ZvDataPacket* p) { return has(p, ZV_DID_FRAME_RANGE); }

int ZvDataPacket_frameRange(const ZvDataPacket* p, ZvRange* out) {
  Item it;
  if (!findItem(p, ZV_DID_FRAME_RANGE, &it) || it.size < 4) {
    // 0 to -1 is an empty range, so a loop from first to last does nothing.
    out->first = 0;
    out->last = -1;
    return 0;
  }
  out->first = rd16(it.data);
  out->last = rd16(it.data + 2);
  return 1;
}

// Orientation.

int ZvDataPacket_containsOrientation(const ZvDataPacket* p) {
  Item it;
  if (!findOrientation(p, &it)) return 0;
  // Checks the size too: a float32 quaternion needs 16 bytes, a float64 matrix 72.
  const int count = kindOf(it.id) == ZV_DID_QUATERNION ? 4 : kindOf(it.id) == ZV_DID_ROTATION_MATRIX ? 9 : 3;
  return it.size >= count * kFormatWidth[it.id & ZV_DID_FORMAT_MASK];
}

int ZvDataPacket_coordinateSystemOrientation(const ZvDataPacket* p) {
  Item it;
  // Returns the stored bits as they are, without the reduction to three systems that the readers
  // apply. 0 also stands for no orientation.
  return findOrientation(p, &it) ? (it.id & ZV_DID_COORDINATE_SYSTEM_MASK) : 0;
}

int ZvDataPacket_orientationQuaternion(const ZvDataPacket* p, ZvQuaternion* out, int cs) {
  ZvQuaternion q;
  Item it;
  if (!storedOrientation(p, &q, &it)) {
    *out = ZvQuaternion{0.0, 0.0, 0.0, 0.0};
    return 0;
  }
  *out = convertQuaternion(q, coordinateSystemOf(it.id), coordinateSystemOf(cs));
  return 1;
}

int ZvDataPacket_orientationEuler(const ZvDataPacket* p, ZvEuler* out, int cs) {
  ZvQuaternion q;
  Item it;
  if (!storedOrientation(p, &q, &it)) {
    *out = ZvEuler{0.0, 0.0, 0.0};
    return 0;
  }
  const int from = coordinateSystemOf(it.id), to = coordinateSystemOf(cs);
  ZvReal v[3];
  // Angles already in the wanted system are returned as stored. A detour through the quaternion
  // would add rounding and could give another set of angles for the same orientation.
  if (kindOf(it.id) == ZV_DID_EULER_ANGLES && from == to && readValues(it, v, 3)) {
    *out = ZvEuler{v[0], v[1], v[2]};
    return 1;
  }
  const ZvQuaternion t = convertQuaternion(q, from, to);
  ZvEuler_fromQuaternion(out, &t);
  return 1;
}

int ZvDataPacket_orientationMatrix(const ZvDataPacket* p, ZvMatrix* out, int cs) {
  ZvQuaternion q;
  Item it;
  if (!storedOrientation(p, &q, &it)) {
    // A matrix that may change its storage becomes empty; one on foreign or fixed storage keeps
    // its shape and is zeroed.
    if (!out->data || (out->flags & ZV_DATA_OWNED))
      ZvMatrix_assign(out, 0, 0, 0, nullptr, 0);
    else
      ZvMatrix_setZero(out);
    return 0;
  }
  const int from = coordinateSystemOf(it.id), to = coordinateSystemOf(cs);
  ZvReal v[9];
  // As with Euler angles, a matrix already in the wanted system is handed out unchanged.
  if (kindOf(it.id) == ZV_DID_ROTATION_MATRIX && from == to && readValues(it, v, 9)) {
    ZvMatrix_assign(out, 3, 3, 0, v, 3);
    return 1;
  }
  const ZvQuaternion t = convertQuaternion(q, from, to);
  ZvMatrix_fromQuaternion(out, &t);
  return 1;
}

void ZvDataPacket_setOrientationQuaternion(ZvDataPacket* p, const ZvQuaternion* q, int cs) {
  const ZvReal v[4] = {q->w, q->x, q->y, q->z};
  const uint16_t id =
      static_cast<uint16_t>(ZV_DID_QUATERNION | (cs & ZV_DID_COORDINATE_SYSTEM_MASK) | ZV_FORMAT_FLOAT64);
  // Passing all three kinds makes the quaternion the only orientation left in the packet. cs only
  // labels the values; q must already be expressed in it.
  setValuesOfKinds(p, kOrientationKinds, 3, id, v, 4);
}

void ZvDataPacket_setOrientationEuler(ZvDataPacket* p, const ZvEuler* e, int cs) {
  const ZvReal v[3] = {e->roll, e->pitch, e->yaw};
  const uint16_t id =
      static_cast<uint16_t>(ZV_DID_EULER_ANGLES | (cs & ZV_DID_COORDINATE_SYSTEM_MASK) | ZV_FORMAT_FLOAT64);
  setValuesOfKinds(p, kOrientationKinds, 3, id, v, 3);
}

// Inertial data.

int ZvDataPacket_containsCalibratedAcceleration(const ZvDataPacket* p) { return has(p, ZV_DID_ACCELERATION); }
int ZvDataPacket_calibratedAcceleration(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_ACCELERATION, out, 3);
}
void ZvDataPacket_setCalibratedAcceleration(ZvDataPacket* p, const ZvVector* v) {
  setVectorItem(p, ZV_DID_ACCELERATION, v, 3);
}

int ZvDataPacket_containsCalibratedGyroscopeData(const ZvDataPacket* p) { return has(p, ZV_DID_RATE_OF_TURN); }
int ZvDataPacket_calibratedGyroscopeData(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_RATE_OF_TURN, out, 3);
}
void ZvDataPacket_setCalibratedGyroscopeData(ZvDataPacket* p, const ZvVector* v) {
  setVectorItem(p, ZV_DID_RATE_OF_TURN, v, 3);
}

// Needs acceleration and rate of turn; the magnetic field is not asked for.
int ZvDataPacket_containsCalibratedData(const ZvDataPacket* p) {
  return has(p, ZV_DID_ACCELERATION) && has(p, ZV_DID_RATE_OF_TURN);
}

int ZvDataPacket_containsCalibratedMagneticField(const ZvDataPacket* p) { return has(p, ZV_DID_MAGNETIC_FIELD); }
int ZvDataPacket_calibratedMagneticField(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_MAGNETIC_FIELD, out, 3);
}
void ZvDataPacket_setCalibratedMagneticField(ZvDataPacket* p, const ZvVector* v) {
  setVectorItem(p, ZV_DID_MAGNETIC_FIELD, v, 3);
}
void ZvDataPacket_setCorrectedMagneticField(ZvDataPacket* p, const ZvVector* v) {
  setVectorItem(p, ZV_DID_CORRECTED_MAGNETIC_FIELD, v, 3);
}

int ZvDataPacket_containsFreeAcceleration(const ZvDataPacket* p) { return has(p, ZV_DID_FREE_ACCELERATION); }
int ZvDataPacket_freeAcceleration(const ZvDataPacket* p, ZvVector* out, int cs) {
  return framedVectorOut(p, ZV_DID_FREE_ACCELERATION, out, cs);
}
void ZvDataPacket_setFreeAcceleration(ZvDataPacket* p, const ZvVector* v) {
  // Always labelled ENU, so v must be given in ENU; the reader converts from there.
  setVectorItem(p, ZV_DID_FREE_ACCELERATION, v, 3, ZV_CS_ENU);
}

int ZvDataPacket_containsAccelerationHR(const ZvDataPacket* p) { return has(p, ZV_DID_ACCELERATION_HR); }
int ZvDataPacket_accelerationHR(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_ACCELERATION_HR, out, 3);
}
int ZvDataPacket_containsRateOfTurnHR(const ZvDataPacket* p) { return has(p, ZV_DID_RATE_OF_TURN_HR); }
int ZvDataPacket_rateOfTurnHR(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_RATE_OF_TURN_HR, out, 3);
}

// Increments.

int ZvDataPacket_containsSdiData(const ZvDataPacket* p) {
  return has(p, ZV_DID_DELTA_V) && has(p, ZV_DID_DELTA_Q);
}

int ZvDataPacket_sdiData(const ZvDataPacket* p, ZvSdiData* out) {
  ZvReal q[4], v[3];
  // Both increments are needed. If either is missing or too short, both outputs are emptied, so a
  // caller never gets half a step.
  if (!values(p, ZV_DID_DELTA_Q, q, 4) || !values(p, ZV_DID_DELTA_V, v, 3)) {
    out->dq = ZvQuaternion{0.0, 0.0, 0.0, 0.0};
    out->dv = ZvVector3();
    return 0;
  }
  out->dq = ZvQuaternion{q[0], q[1], q[2], q[3]};
  out->dv = ZvVector3(v[0], v[1], v[2]);
  return 1;
}

void ZvDataPacket_setSdiData(ZvDataPacket* p, const ZvSdiData* sdi) {
  ZvDataPacket_setOrientationIncrement(p, &sdi->dq);
  ZvDataPacket_setVelocityIncrement(p, &sdi->dv);
}

void ZvDataPacket_setOrientationIncrement(ZvDataPacket* p, const ZvQuaternion* dq) {
  const ZvReal v[4] = {dq->w, dq->x, dq->y, dq->z};
  setDoubles(p, ZV_DID_DELTA_Q, v, 4);
}

void ZvDataPacket_setVelocityIncrement(ZvDataPacket* p, const ZvVector* dv) {
  setVectorItem(p, ZV_DID_DELTA_V, dv, 3);
}

// Raw sensor words.

int ZvDataPacket_containsRawData(const ZvDataPacket* p) { return hasRaw(p); }
int ZvDataPacket_containsRawAcceleration(const ZvDataPacket* p) { return hasRaw(p); }
int ZvDataPacket_containsRawGyroscopeData(const ZvDataPacket* p) { return hasRaw(p); }
int ZvDataPacket_containsRawMagneticField(const ZvDataPacket* p) { return hasRaw(p); }
// The second argument is the first word of each sensor in the raw item: 0, 3 and 6.
int ZvDataPacket_rawAccelerationConverted(const ZvDataPacket* p, ZvVector* out) { return rawWords(p, 0, out); }
int ZvDataPacket_rawGyroscopeDataConverted(const ZvDataPacket* p, ZvVector* out) { return rawWords(p, 3, out); }
int ZvDataPacket_rawMagneticFieldConverted(const ZvDataPacket* p, ZvVector* out) { return rawWords(p, 6, out); }

uint16_t ZvDataPacket_rawTemperature(const ZvDataPacket* p) {
  Item it;
  // The temperature is the tenth word, at byte 18, behind nine sensor words.
  return findItem(p, ZV_DID_RAW_ACC_GYR_MAG_TEMP, &it) && it.size >= 20 ? rd16(it.data + 18) : 0;
}

int ZvDataPacket_containsRawGyroscopeTemperatureData(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_RAW_GYRO_TEMP, &it) && it.size >= 6;
}

int ZvDataPacket_rawGyroscopeTemperatureData(const ZvDataPacket* p, uint16_t out[3]) {
  Item it;
  out[0] = out[1] = out[2] = 0;
  if (!findItem(p, ZV_DID_RAW_GYRO_TEMP, &it) || it.size < 6) return 0;
  for (int i = 0; i < 3; ++i) out[i] = rd16(it.data + 2 * i);
  return 1;
}

// Position, velocity, environment.

int ZvDataPacket_containsAltitude(const ZvDataPacket* p) {
  return has(p, ZV_DID_ALTITUDE_ELLIPSOID) || has(p, ZV_DID_ALTITUDE_MSL);
}

double ZvDataPacket_altitude(const ZvDataPacket* p) {
  ZvReal v;
  // Prefers the height above the ellipsoid and turns to mean sea level when that item is missing
  // or too short. The two differ in reference, and the result does not tell which was used.
  if (values(p, ZV_DID_ALTITUDE_ELLIPSOID, &v, 1) || values(p, ZV_DID_ALTITUDE_MSL, &v, 1)) return v;
  // Marks a missing altitude, as 0 would be a valid height.
  return DBL_MAX;
}

void ZvDataPacket_setAltitude(ZvDataPacket* p, double altitude) {
  setDoubles(p, ZV_DID_ALTITUDE_ELLIPSOID, &altitude, 1);
}

void ZvDataPacket_setAltitudeMsl(ZvDataPacket* p, double altitude) {
  // Leaves an ellipsoid item in place, and while there is one ZvDataPacket_altitude keeps
  // returning that.
  setDoubles(p, ZV_DID_ALTITUDE_MSL, &altitude, 1);
}

int ZvDataPacket_containsLatitudeLongitude(const ZvDataPacket* p) { return has(p, ZV_DID_LAT_LON); }

int ZvDataPacket_latitudeLongitude(const ZvDataPacket* p, ZvVector* out) {
  return vectorOut(p, ZV_DID_LAT_LON, out, 2);
}

void ZvDataPacket_setLatitudeLongitude(ZvDataPacket* p, const ZvVector* latLon) {
  setVectorItem(p, ZV_DID_LAT_LON, latLon, 2);
}

void ZvDataPacket_setPositionLLA(ZvDataPacket* p, const ZvVector* lla) {
  ZvReal v[3];
  vectorIn(lla, v, 3);
  // Splits the vector over two items: elements 0 and 1 as latitude and longitude, element 2 as
  // ellipsoid height. There is no combined item to read back.
  setDoubles(p, ZV_DID_LAT_LON, v, 2);
  setDoubles(p, ZV_DID_ALTITUDE_ELLIPSOID, v + 2, 1);
}

int ZvDataPacket_containsVelocity(const ZvDataPacket* p) { return has(p, ZV_DID_VELOCITY); }

int ZvDataPacket_velocity(const ZvDataPacket* p, ZvVector* out, int cs) {
  return framedVectorOut(p, ZV_DID_VELOCITY, out, cs);
}

void ZvDataPacket_setVelocity(ZvDataPacket* p, const ZvVector* v, int cs) {
  // Stores v as given and only labels it with cs; the conversion happens on reading.
  setVectorItem(p, ZV_DID_VELOCITY, v, 3, cs);
}

double ZvDataPacket_temperature(const ZvDataPacket* p) {
  ZvReal v;
  // A missing item gives 0.0, which cannot be told from a measured zero.
  return values(p, ZV_DID_TEMPERATURE, &v, 1) ? v : 0.0;
}

void ZvDataPacket_setTemperature(ZvDataPacket* p, double temperature) {
  setDoubles(p, ZV_DID_TEMPERATURE, &temperature, 1);
}

int ZvDataPacket_containsPressure(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_PRESSURE, &it) && it.size >= 4;
}

int ZvDataPacket_pressure(const ZvDataPacket* p, ZvPressure* out) {
  *out = ZvPressure{};
  Item it;
  if (!findItem(p, ZV_DID_PRESSURE, &it) || it.size < 4) return 0;
  out->pascal = rd32(it.data);
  return 1;
}

int ZvDataPacket_containsRawGnssPvtData(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_GNSS_PVT_DATA, &it) && it.size >= sizeof(ZvRawGnssPvtData);
}

int ZvDataPacket_rawGnssPvtData(const ZvDataPacket* p, ZvRawGnssPvtData* out) {
  std::memset(out, 0, sizeof *out);
  Item it;
  if (!findItem(p, ZV_DID_GNSS_PVT_DATA, &it) || it.size < sizeof(ZvRawGnssPvtData)) return 0;
  // Field widths in record order; the record is packed, so the item's big-endian
  // fields map one to one onto it.
  static const uint8_t widths[34] = {4, 2, 1, 1, 1, 1, 1, 1, 4, 4, 1, 1, 1, 4, 4, 4, 4,
                                     4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2};
  auto* dst = reinterpret_cast<uint8_t*>(out);
  size_t off = 0;
  for (uint8_t w : widths) {
    const uint8_t* src = it.data + off;
    if (w == 1) {
      dst[off] = src[0];
    } else if (w == 2) {
      const uint16_t v = rd16(src);
      // Copied through a local because fields of a packed record may lie at unaligned addresses,
      // such as the 4-byte field at offset 23.
      std::memcpy(dst + off, &v, 2);
    } else {
      const uint32_t v = rd32(src);
      std::memcpy(dst + off, &v, 4);
    }
    off += w;
  }
  return 1;
}

// The item holds the record as laid out: time of week, count, three reserved bytes,
// then the satellite entries from offset 8.
int ZvDataPacket_containsRawGnssSatInfo(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_GNSS_SAT_INFO, &it) && it.size >= 8;
}

int ZvDataPacket_rawGnssSatInfo(const ZvDataPacket* p, ZvRawGnssSatInfo* out) {
  std::memset(out, 0, sizeof *out);
  Item it;
  if (!findItem(p, ZV_DID_GNSS_SAT_INFO, &it) || it.size < 8) return 0;
  out->timeOfWeek = rd32(it.data);
  out->numSvs = it.data[4];
  // Entries are limited by the bytes present, by the stated count and by the array: 20 bytes with
  // a count of 5 give 3. numSvs keeps the stated 5, and the remaining entries stay zero.
  size_t entries = (it.size - 8u) / 4u;
  if (entries > out->numSvs) entries = out->numSvs;
  if (entries > 60) entries = 60;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = it.data + 8 + 4 * i;
    out->sat[i] = ZvRawGnssSatellite{e[0], e[1], e[2], e[3]};
  }
  return 1;
}

// Status, triggers, analog inputs, signal strength.

uint32_t ZvDataPacket_status(const ZvDataPacket* p) {
  Item it;
  // The full status word wins over the status byte, which supplies only the low 8 bits of the
  // result.
  if (findItem(p, ZV_DID_STATUS_WORD, &it) && it.size >= 4) return rd32(it.data);
  if (findItem(p, ZV_DID_STATUS_BYTE, &it) && it.size >= 1) return it.data[0];
  return 0;
}

void ZvDataPacket_setStatus(ZvDataPacket* p, uint32_t status) {
  uint8_t b[4];
  wr32(b, status);
  // Writes the word and leaves a status byte item alone; the reader prefers the word, so the new
  // value takes effect.
  setItemBytes(p, ZV_DID_STATUS_WORD, b, 4);
}

int ZvDataPacket_containsDetailedStatus(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_STATUS_WORD, &it) && it.size >= 4;
}

int ZvDataPacket_containsTriggerIndication(const ZvDataPacket* p, ZvDataIdentifier id) {
  Item it;
  // id chooses which trigger item is meant; only its kind is used.
  return findItem(p, kindOf(id), &it) && it.size >= 8;
}

int ZvDataPacket_triggerIndication(const ZvDataPacket* p, ZvDataIdentifier id, ZvTriggerIndicationData* out) {
  *out = ZvTriggerIndicationData{};
  Item it;
  if (!findItem(p, kindOf(id), &it) || it.size < 8) return 0;
  // Layout: line at 0, polarity at 1, timestamp at 2 to 5 and frame number at 6 and 7, the last
  // two big-endian.
  out->line = it.data[0];
  out->polarity = it.data[1];
  out->timestamp = rd32(it.data + 2);
  out->frameNumber = rd16(it.data + 6);
  return 1;
}

int ZvDataPacket_analogIn1Data(const ZvDataPacket* p, ZvAnalogInData* out) {
  return analogIn(p, ZV_DID_ANALOG_IN1, out);
}

int ZvDataPacket_analogIn2Data(const ZvDataPacket* p, ZvAnalogInData* out) {
  return analogIn(p, ZV_DID_ANALOG_IN2, out);
}

int ZvDataPacket_containsRssi(const ZvDataPacket* p) {
  Item it;
  return findItem(p, ZV_DID_RSSI, &it) && it.size >= 1;
}

int ZvDataPacket_rssi(const ZvDataPacket* p) {
  Item it;
  // The byte is a signed value: 0xC4 is 196 - 256 = -60. A missing item gives 0, so check
  // containsRssi first.
  return findItem(p, ZV_DID_RSSI, &it) && it.size >= 1 ? static_cast<int8_t>(it.data[0]) : 0;
}
