/*
 * Builds, edits and reads message frames held in a byte array: preamble, bus id, message id,
 * length, data and a closing checksum. The length takes one byte, or a marker plus two bytes from
 * 255 data bytes on, which shifts the data from index 4 to 6. Setters create or enlarge the frame
 * through rebuild and finish by recomputing the checksum. Getters check bounds and return zero
 * when the bytes are not there. Loaded bytes are taken unchecked, so callers test them with
 * ZvMessage_isChecksumOk.
 */
#include "zvtypes/zvmessage.h"

#include <cstring>

namespace {

uint8_t* bytes(ZvMessage* m) { return static_cast<uint8_t*>(m->data); }
const uint8_t* bytes(const ZvMessage* m) { return static_cast<const uint8_t*>(m->data); }

ZvSize headerSize(const ZvMessage* m) {
  return m->size >= 4 && bytes(m)[3] == ZV_MESSAGE_EXTENDED_LENGTH ? 6 : 4;
}

// The extra byte is the checksum; the smallest frame has 5 bytes and no data.
bool hasFrame(const ZvMessage* m) { return m->size >= headerSize(m) + 1; }

// The high byte goes first: 300 is 0x012C, stored as the marker, 0x01, 0x2C.
void writeLength(uint8_t* b, ZvSize n) {
  if (n < 255) {
    b[3] = static_cast<uint8_t>(n);
  } else {
    b[3] = ZV_MESSAGE_EXTENDED_LENGTH;
    b[4] = static_cast<uint8_t>(n >> 8);
    b[5] = static_cast<uint8_t>(n);
  }
}

// Rebuilds m as a frame with n data bytes: the first min(n, old size) data bytes are
// kept, bus and message id stay, the checksum is recomputed.
void rebuild(ZvMessage* m, ZvSize n) {
  uint8_t busId = 0xFF, messageId = 0;
  ZvSize oldData = 0, oldHeader = 4;
  if (m->size >= 2) busId = bytes(m)[1];
  if (m->size >= 3) messageId = bytes(m)[2];
  if (hasFrame(m)) {
    oldHeader = headerSize(m);
    oldData = m->size - oldHeader - 1;
  }
  // Going from 254 to 255 data bytes widens the header, so the data cannot stay in place; a
  // separate frame is built and the old data copied across.
  const ZvSize header = n < 255 ? 4 : 6;
  const ZvSize keep = oldData < n ? oldData : n;
  ZvMessage fresh;
  ZvArray_resize(&fresh, header + n + 1);
  uint8_t* b = bytes(&fresh);
  b[0] = ZV_MESSAGE_PREAMBLE;
  b[1] = busId;
  b[2] = messageId;
  writeLength(b, n);
  if (keep) std::memcpy(b + header, bytes(m) + oldHeader, static_cast<size_t>(keep));
  ZvMessage_recomputeChecksum(&fresh);
  ZvArray_destruct(m);
  static_cast<ZvArray&>(*m) = fresh;
  // fresh lets go of its block here, leaving m as the only holder.
  fresh.data = nullptr;
  fresh.size = fresh.reserved = 0;
}

// Makes sure the data hold at least end bytes; false when that is not representable.
bool ensureData(ZvMessage* m, ZvSize end) {
  if (end > ZV_MESSAGE_MAX_DATA) return false;
  // This only grows: longer data stay untouched. A missing frame is built even for end 0, so the
  // caller can rely on a header being present.
  if (!hasFrame(m) || ZvMessage_dataSize(m) < end) rebuild(m, end);
  return true;
}

void writeData(ZvMessage* m, ZvSize offset, const uint8_t* src, ZvSize count) {
  // Subtracting keeps offset + count from wrapping. A write beyond the maximum is dropped without
  // notice and m stays unchanged.
  if (offset > ZV_MESSAGE_MAX_DATA || count > ZV_MESSAGE_MAX_DATA - offset) return;
  if (!ensureData(m, offset + count)) return;
  if (count) std::memcpy(bytes(m) + headerSize(m) + offset, src, static_cast<size_t>(count));
  ZvMessage_recomputeChecksum(m);
}

bool readData(const ZvMessage* m, ZvSize offset, uint8_t* dst, ZvSize count) {
  const ZvSize n = ZvMessage_dataSize(m);
  // All or nothing: with 3 data bytes, reading 2 at offset 2 fails because only 1 is left. Testing
  // offset first keeps n - offset from going below zero.
  if (offset > n || count > n - offset) return false;
  std::memcpy(dst, bytes(m) + headerSize(m) + offset, static_cast<size_t>(count));
  return true;
}

}  // namespace

void ZvMessage_constructSized(ZvMessage* m, ZvSize dataSize) {
  // An oversized request is cut to the maximum here, whereas ZvMessage_resizeData ignores it.
  if (dataSize > ZV_MESSAGE_MAX_DATA) dataSize = ZV_MESSAGE_MAX_DATA;
  ZvArray_destruct(m);
  m->descriptor = &g_zvByteArrayDescriptor;
  rebuild(m, dataSize);
}

void ZvMessage_load(ZvMessage* m, ZvSize count, const uint8_t* src) {
  if (!src) count = 0;
  ZvArray_assign(m, count, src);
}

void ZvMessage_copy(ZvMessage* m, const ZvMessage* src) { ZvArray_copy(m, src); }

void ZvMessage_destruct(ZvMessage* m) { ZvArray_destruct(m); }

void ZvMessage_setMessageId(ZvMessage* m, uint8_t id) {
  // Without a complete frame there may be no byte to set, so an empty one is built first.
  if (!hasFrame(m)) rebuild(m, 0);
  bytes(m)[2] = id;
  ZvMessage_recomputeChecksum(m);
}

void ZvMessage_setBusId(ZvMessage* m, uint8_t busId) {
  if (!hasFrame(m)) rebuild(m, 0);
  bytes(m)[1] = busId;
  ZvMessage_recomputeChecksum(m);
}

uint8_t ZvMessage_messageId(const ZvMessage* m) { return m->size >= 4 ? bytes(m)[2] : 0; }
uint8_t ZvMessage_busId(const ZvMessage* m) { return m->size >= 4 ? bytes(m)[1] : 0; }

// Shrinking cuts data off the end; what remains keeps its order and the ids survive.
void ZvMessage_resizeData(ZvMessage* m, ZvSize dataSize) {
  if (dataSize > ZV_MESSAGE_MAX_DATA) return;
  rebuild(m, dataSize);
}

void ZvMessage_setDataByte(ZvMessage* m, ZvSize offset, uint8_t value) { writeData(m, offset, &value, 1); }

// Stored high byte first on any host: 0x1234 becomes 0x12, 0x34.
void ZvMessage_setDataShort(ZvMessage* m, ZvSize offset, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  writeData(m, offset, b, 2);
}

void ZvMessage_setDataLong(ZvMessage* m, ZvSize offset, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  writeData(m, offset, b, 4);
}

// The bit pattern travels as an integer and so gets the same byte order: 1.0f is 0x3F800000,
// stored as 3F 80 00 00.
void ZvMessage_setDataFloat(ZvMessage* m, ZvSize offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  ZvMessage_setDataLong(m, offset, bits);
}

void ZvMessage_setDataBuffer(ZvMessage* m, ZvSize offset, const uint8_t* src, ZvSize count) {
  // A null src copies nothing, yet data shorter than offset are still extended to offset bytes.
  if (!src) count = 0;
  writeData(m, offset, src, count);
}

uint8_t ZvMessage_getDataByte(const ZvMessage* m, ZvSize offset) {
  uint8_t b = 0;
  // Zero also stands for an offset out of range; compare with ZvMessage_dataSize to tell the two
  // apart.
  return readData(m, offset, &b, 1) ? b : 0;
}

uint16_t ZvMessage_getDataShort(const ZvMessage* m, ZvSize offset) {
  uint8_t b[2];
  if (!readData(m, offset, b, 2)) return 0;
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ZvMessage_getDataLong(const ZvMessage* m, ZvSize offset) {
  uint8_t b[4];
  if (!readData(m, offset, b, 4)) return 0;
  // Each byte is widened before shifting, as a top byte of 0x80 or more would overflow a signed
  // int.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

float ZvMessage_getDataFloat(const ZvMessage* m, ZvSize offset) {
  uint8_t b[4];
  if (!readData(m, offset, b, 4)) return 0.0f;
  const uint32_t bits = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Derived from the array size, not the length field: 10 bytes with a short header give 10 - 4 - 1
// = 5.
ZvSize ZvMessage_dataSize(const ZvMessage* m) { return hasFrame(m) ? m->size - headerSize(m) - 1 : 0; }

// The pointer lasts only until the storage is replaced, which any setter that enlarges the data
// does.
const uint8_t* ZvMessage_constData(const ZvMessage* m) { return hasFrame(m) ? bytes(m) + headerSize(m) : nullptr; }

const uint8_t* ZvMessage_getConstHeader(const ZvMessage* m) { return m->size >= 4 ? bytes(m) : nullptr; }

const uint8_t* ZvMessage_getMessageStart(const ZvMessage* m) { return bytes(m); }

ZvSize ZvMessage_getTotalMessageSize(const ZvMessage* m) { return m->size; }

// Sums everything except the preamble and the checksum itself, then negates it modulo 256, so sum
// and checksum together end in a zero byte. For FF 10 00 the sum is 0x10F and the result 0xF1.
uint8_t ZvMessage_computeChecksum(const ZvMessage* m) {
  if (m->size < 2) return 0;
  unsigned sum = 0;
  const uint8_t* b = bytes(m);
  for (ZvSize i = 1; i + 1 < m->size; ++i) sum += b[i];
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

int ZvMessage_isChecksumOk(const ZvMessage* m) {
  if (m->size < 2) return 0;
  return bytes(m)[m->size - 1] == ZvMessage_computeChecksum(m);
}

// Must follow every change to the bytes after the preamble, or ZvMessage_isChecksumOk fails.
void ZvMessage_recomputeChecksum(ZvMessage* m) {
  if (m->size < 2) return;
  bytes(m)[m->size - 1] = ZvMessage_computeChecksum(m);
}
