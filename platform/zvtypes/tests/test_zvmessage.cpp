/*
 * Checks the framing of messages: the bytes FA, bus id, message id and length, then the data and a
 * closing checksum. The checksum makes all bytes after FA add up to 0 modulo 256. Up to 254 data
 * bytes use a one-byte length; from 255 on, the length byte is FF and two big-endian bytes follow
 * with the real size. Loading keeps the bytes as given, even with a wrong checksum, while the
 * setters and resizing leave a valid frame behind. Most checks compare whole frames written as hex
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zvtypes/zvmessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads into an unsigned number because extraction into a uint8_t would take a single character.
// The loop ends at the first token that is not hex, or at the end of the text.
Bytes hex(const char* text) {
  std::istringstream in(text);
  Bytes out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes frame(const ZvMessage& m) {
  const uint8_t* b = ZvMessage_getMessageStart(&m);
  return Bytes(b, b + ZvMessage_getTotalMessageSize(&m));
}

// The checksum test and recompute steps of the composer on a corrected frame.
void loadAndFix(ZvMessage* m, const Bytes& bytes) {
  // The message may still hold an earlier frame, so it is emptied before the new bytes are loaded.
  ZvArray_destruct(m);
  ZvMessage_load(m, bytes.size(), bytes.data());
  if (!ZvMessage_isChecksumOk(m)) ZvMessage_recomputeChecksum(m);
}

TEST(ZvMessage, ComposerEdgeTableFrames) {
  // Frames as the composer's repair leaves them, and the same frames with their checksum.
  struct Row {
    const char* corrected;
    const char* generated;
    // True only for the row whose last byte is already right: FF + 30 + 00 + D1 = 200 hex, whose
    // low byte is 0.
    bool checksumOkAsLoaded;
    ZvSize dataSize;
  } rows[] = {
      {"FA FF 30 00 00", "FA FF 30 00 D1", false, 0},
      {"FA FF 30 00 00", "FA FF 30 00 D1", false, 0},
      {"FA FF 30 00 D1", "FA FF 30 00 D1", true, 0},
      {"FA FF 30 01 D1 EE", "FA FF 30 01 D1 FF", false, 1},
      {"FA FF 30 01 D1 00", "FA FF 30 01 D1 FF", false, 1},
      {"FA 01 02 02 AA BB 00", "FA 01 02 02 AA BB 96", false, 2},
      {"FA 34 56 00 00", "FA 34 56 00 76", false, 0},
      {"FA 01 02 00 00", "FA 01 02 00 FD", false, 0},
      {"FA FF 30 03 00 03 01 02", "FA FF 30 03 00 03 01 CA", false, 3},
      {"FA FF 30 05 00 03 01 02 03 CC", "FA FF 30 05 00 03 01 02 03 C3", false, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.corrected);
    ZvMessage m;
    const Bytes corrected = hex(r.corrected);
    ZvMessage_load(&m, corrected.size(), corrected.data());
    EXPECT_EQ(frame(m), corrected);  // load takes the bytes as they are
    EXPECT_EQ(ZvMessage_isChecksumOk(&m) != 0, r.checksumOkAsLoaded);
    loadAndFix(&m, corrected);
    EXPECT_EQ(frame(m), hex(r.generated));
    EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
    // The function returns the byte that belongs at the end, not the running sum. For FA 01 02 02
    // AA BB the bytes after FA add up to 16A, and 96 brings that to 200.
    EXPECT_EQ(ZvMessage_computeChecksum(&m), hex(r.generated).back());
    ASSERT_NE(ZvMessage_getConstHeader(&m), nullptr);
    EXPECT_EQ(ZvMessage_getConstHeader(&m)[2], corrected[2]);
    EXPECT_EQ(ZvMessage_dataSize(&m), r.dataSize);
  }
}

TEST(ZvMessage, ComposerEdgeTableExtendedFrames) {
  // A standard frame with 256 bytes after its header becomes FF 00 FF with 255 data bytes.
  Bytes b = {0xFA, 0xFF, 0x30, 0xFF, 0x00, 0xFF};
  for (int i = 0; i < 255; ++i) b.push_back(static_cast<uint8_t>(i));
  // A placeholder for the checksum, which loadAndFix replaces.
  b.push_back(0);
  ZvMessage m;
  loadAndFix(&m, b);
  EXPECT_EQ(ZvMessage_dataSize(&m), 255u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  EXPECT_EQ(ZvMessage_getDataByte(&m, 254), 254);
  // The extended header takes 6 bytes instead of 4, so the data starts two bytes later.
  EXPECT_EQ(ZvMessage_constData(&m), ZvMessage_getMessageStart(&m) + 6);
  // 2048 data bytes in the extended form: 2055 bytes in all.
  Bytes big = {0xFA, 0xFF, 0x30, 0xFF, 0x08, 0x00};
  big.resize(6 + 2048 + 1, 0x11);
  loadAndFix(&m, big);
  EXPECT_EQ(ZvMessage_getTotalMessageSize(&m), 2055u);
  EXPECT_EQ(ZvMessage_dataSize(&m), 2048u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  // 300 data bytes: checksum at 306.
  Bytes e300 = {0xFA, 0xFF, 0x30, 0xFF, 0x01, 0x2C};
  e300.resize(6 + 300 + 1, 0);
  loadAndFix(&m, e300);
  EXPECT_EQ(ZvMessage_getTotalMessageSize(&m) - 1, 306u);
}

TEST(ZvMessage, ConstructSizedAndSetters) {
  ZvMessage m;
  ZvMessage_constructSized(&m, 0);
  ZvMessage_setMessageId(&m, 0x30);
  // A new message has bus id FF and no data, and setting the id has already updated the checksum.
  EXPECT_EQ(frame(m), hex("FA FF 30 00 D1"));
  ZvMessage_setMessageId(&m, 0x10);
  EXPECT_EQ(frame(m), hex("FA FF 10 00 F1"));
  ZvMessage_setBusId(&m, 0x01);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  EXPECT_EQ(ZvMessage_busId(&m), 1);
  EXPECT_EQ(ZvMessage_messageId(&m), 0x10);

  // Big-endian data setters, growing as needed.
  ZvMessage_constructSized(&m, 0);
  ZvMessage_setMessageId(&m, 0x90);
  ZvMessage_setDataByte(&m, 1, 0xFF);  // grows to offset + 1
  // Writing index 1 of an empty message makes two data bytes; the skipped byte 0 is filled with 0.
  EXPECT_EQ(frame(m), hex("FA FF 90 02 00 FF 70"));
  ZvMessage_setDataShort(&m, 2, 0x1234);
  ZvMessage_setDataLong(&m, 4, 0xDEADBEEF);
  ZvMessage_setDataFloat(&m, 8, 1.0f);
  const uint8_t raw[] = {0xAB, 0xCD};
  ZvMessage_setDataBuffer(&m, 12, raw, 2);
  // The length 0E is 14: two single bytes, a short, a long, a float and a buffer of 2.
  EXPECT_EQ(frame(m), hex("FA FF 90 0E 00 FF 12 34 DE AD BE EF 3F 80 00 00 AB CD AF"));
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  EXPECT_EQ(ZvMessage_getDataShort(&m, 2), 0x1234);
  EXPECT_EQ(ZvMessage_getDataLong(&m, 4), 0xDEADBEEFu);
  EXPECT_EQ(ZvMessage_getDataFloat(&m, 8), 1.0f);
  EXPECT_EQ(ZvMessage_getDataByte(&m, 13), 0xCD);
  // Reads outside the data give 0.
  EXPECT_EQ(ZvMessage_getDataByte(&m, 14), 0);
  // The data ends at index 13, so a short at 13 lacks its second byte and a long at 11 lacks its
  // fourth. The whole read then gives 0, not a partial value.
  EXPECT_EQ(ZvMessage_getDataShort(&m, 13), 0);
  EXPECT_EQ(ZvMessage_getDataLong(&m, 11), 0u);
  // Adding 4 to this offset wraps round to 2, so a bounds check on the sum alone would accept it.
  EXPECT_EQ(ZvMessage_getDataFloat(&m, ZvSize(-2)), 0.0f);
}

TEST(ZvMessage, ResizeSwitchesForms) {
  ZvMessage m;
  ZvMessage_constructSized(&m, 300);
  EXPECT_EQ(frame(m).size(), 307u);
  EXPECT_EQ(frame(m)[3], 0xFF);
  EXPECT_EQ(frame(m)[4], 0x01);
  EXPECT_EQ(frame(m)[5], 0x2C);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  ZvMessage_setDataByte(&m, 0, 7);
  // Index 253 is the last byte that survives the shrink to 254, the first step below.
  ZvMessage_setDataByte(&m, 253, 9);
  struct Step {
    ZvSize n, total;
    // Totals are n + 5 in the short form and n + 7 in the extended one: 254 gives 259, but 255
    // gives 262.
    uint8_t len;
  } steps[] = {{254, 259, 254}, {255, 262, 0xFF}, {65535, 65542, 0xFF}, {0, 5, 0}};
  for (const Step& s : steps) {
    ZvMessage_resizeData(&m, s.n);
    EXPECT_EQ(ZvMessage_getTotalMessageSize(&m), s.total);
    EXPECT_EQ(ZvMessage_getConstHeader(&m)[3], s.len);
    EXPECT_EQ(ZvMessage_dataSize(&m), s.n);
    EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
    if (s.n > 253) {
      EXPECT_EQ(ZvMessage_getDataByte(&m, 0), 7);  // leading data kept
      EXPECT_EQ(ZvMessage_getDataByte(&m, 253), 9);
    }
  }
  // Beyond 65535 data bytes nothing changes.
  ZvMessage_resizeData(&m, 65535);
  // The two length bytes hold at most 65535. Writing index 65535 would need 65536 data bytes, so
  // that call is ignored as well.
  ZvMessage_resizeData(&m, 65536);
  ZvMessage_setDataByte(&m, 65535, 1);
  EXPECT_EQ(ZvMessage_dataSize(&m), 65535u);
}

TEST(ZvMessage, HeaderlessMessagesAndCopies) {
  ZvMessage m;
  EXPECT_EQ(ZvMessage_getConstHeader(&m), nullptr);
  EXPECT_EQ(ZvMessage_dataSize(&m), 0u);
  EXPECT_EQ(ZvMessage_constData(&m), nullptr);
  EXPECT_FALSE(ZvMessage_isChecksumOk(&m));
  EXPECT_EQ(ZvMessage_getDataByte(&m, 0), 0);
  ZvMessage_recomputeChecksum(&m);  // harmless
  const Bytes three = hex("FA 01 02");
  ZvMessage_load(&m, 3, three.data());
  // Three bytes cannot hold even the 4-byte header, so there is no header to return and the data
  // size is 0.
  EXPECT_EQ(ZvMessage_getConstHeader(&m), nullptr);
  EXPECT_EQ(ZvMessage_dataSize(&m), 0u);
  ZvMessage_setDataByte(&m, 0, 0x55);  // becomes a frame, keeping bus and message id
  EXPECT_EQ(frame(m), hex("FA 01 02 01 55 A7"));

  ZvMessage copy;
  ZvMessage_copy(&copy, &m);
  ZvMessage_setDataByte(&m, 0, 0x66);
  // The copy has its own bytes; the 0x66 written to the source does not reach it.
  EXPECT_EQ(frame(copy), hex("FA 01 02 01 55 A7"));
  ZvMessage viaArray;
  ZvArray_copyConstruct(&viaArray, &copy);
  EXPECT_EQ(frame(viaArray), frame(copy));
  const ZvByteArray& asBytes = copy;  // a message is a byte array
  EXPECT_EQ(asBytes.size, 6u);
  ZvMessage_destruct(&copy);
  // A second destruct must find an empty record and do nothing.
  ZvMessage_destruct(&copy);
  EXPECT_EQ(ZvMessage_getTotalMessageSize(&copy), 0u);
}

}  // namespace
