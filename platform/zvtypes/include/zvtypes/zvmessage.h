// Device messages: a byte array holding exactly one frame.
//
// Frame: preamble 0xFA, bus id, message id, LEN, the extended length (two bytes, most
// significant first) when LEN is 0xFF, the data, the checksum. The checksum makes the
// bytes from the bus id through the checksum sum to 0 modulo 256. Frames built here
// use the standard form up to 254 data bytes and the extended form from 255 on; a
// loaded frame is split by its byte 3 alone. Up to 65535 data bytes are representable;
// writes that would need more are ignored.
//
// Setters keep the checksum right; ZvMessage_load takes bytes as they are. A message
// with fewer than 5 bytes (after ZvArray_destruct, for example) has no data; the
// setters first turn it into an empty frame (keeping bus and message id bytes that
// are there).
#pragma once

#include <cstdint>

#include "zvtypes/zvarray.h"

// A byte array: a ZvMessage* passes wherever a ZvByteArray* is taken.
struct ZvMessage : ZvByteArray {};

enum : uint8_t { ZV_MESSAGE_PREAMBLE = 0xFA, ZV_MESSAGE_EXTENDED_LENGTH = 0xFF };
constexpr ZvSize ZV_MESSAGE_MAX_DATA = 65535;

// A frame with bus id 0xFF, message id 0 and dataSize zero data bytes.
void ZvMessage_constructSized(ZvMessage* m, ZvSize dataSize);
void ZvMessage_load(ZvMessage* m, ZvSize count, const uint8_t* bytes);
void ZvMessage_copy(ZvMessage* m, const ZvMessage* src);
void ZvMessage_destruct(ZvMessage* m);  // leaves an empty array (no frame)

void ZvMessage_setMessageId(ZvMessage* m, uint8_t id);
void ZvMessage_setBusId(ZvMessage* m, uint8_t busId);
uint8_t ZvMessage_messageId(const ZvMessage* m);  // 0 without a header (ours)
uint8_t ZvMessage_busId(const ZvMessage* m);      // 0 without a header (ours)
// Changes the data size, switching between the standard and the extended form as
// needed; the leading data are kept, new bytes are 0.
void ZvMessage_resizeData(ZvMessage* m, ZvSize dataSize);

// Data writers: the data grow to offset + width when needed; big-endian.
void ZvMessage_setDataByte(ZvMessage* m, ZvSize offset, uint8_t value);
void ZvMessage_setDataShort(ZvMessage* m, ZvSize offset, uint16_t value);
void ZvMessage_setDataLong(ZvMessage* m, ZvSize offset, uint32_t value);
void ZvMessage_setDataFloat(ZvMessage* m, ZvSize offset, float value);
void ZvMessage_setDataBuffer(ZvMessage* m, ZvSize offset, const uint8_t* bytes, ZvSize count);
// Data readers, big-endian; reads outside the data give 0.
uint8_t ZvMessage_getDataByte(const ZvMessage* m, ZvSize offset);
uint16_t ZvMessage_getDataShort(const ZvMessage* m, ZvSize offset);
uint32_t ZvMessage_getDataLong(const ZvMessage* m, ZvSize offset);
float ZvMessage_getDataFloat(const ZvMessage* m, ZvSize offset);

// Bytes between the header (4 bytes, 6 with the extended length) and the last byte.
ZvSize ZvMessage_dataSize(const ZvMessage* m);
const uint8_t* ZvMessage_constData(const ZvMessage* m);  // null without data
// The header bytes (byte 2 is the message id); null when fewer than 4 bytes.
const uint8_t* ZvMessage_getConstHeader(const ZvMessage* m);
const uint8_t* ZvMessage_getMessageStart(const ZvMessage* m);
ZvSize ZvMessage_getTotalMessageSize(const ZvMessage* m);

// The checksum the last byte must hold; 0 for fewer than 2 bytes.
uint8_t ZvMessage_computeChecksum(const ZvMessage* m);
int ZvMessage_isChecksumOk(const ZvMessage* m);
void ZvMessage_recomputeChecksum(ZvMessage* m);
