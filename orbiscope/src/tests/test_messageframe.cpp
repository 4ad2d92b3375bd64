// The device message frame: repairing any bytes into a consistent frame, loading
// it into a message with its checksum, and the frame byte string.
#include "zvmessagehexbytestring.h"
#include "zvmessagemodel.h"

#include "zvtypes/zvmessage.h"

#include "message_test_helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace {

HexByteString hex(char const* text) { return HexByteString(QString::fromUtf8(text)); }

std::string corrected(HexByteString text) {
  ZvMessageModel::correctMessage(text);
  return text.toString().toStdString();
}

std::string generated(HexByteString text, unsigned char* checksumOut = nullptr, ZvMessage* messageOut = nullptr) {
  ZvMessage message;
  unsigned char checksum = 0;
  ZvMessageModel::generateMessage(text, message, checksum);
  if (checksumOut) *checksumOut = checksum;
  if (messageOut) ZvMessage_copy(messageOut, &message);
  return text.toString().toStdString();
}

// Sum of all bytes from the bus id through the checksum, modulo 256.
unsigned frameSum(std::vector<unsigned char> const& bytes) {
  unsigned sum = 0;
  for (size_t i = 1; i < bytes.size(); ++i) sum += bytes[i];
  return sum & 0xFF;
}

// A frame whose length field fits its data and whose form fits its data length.
::testing::AssertionResult isConsistentFrame(std::vector<unsigned char> const& b) {
  if (b.size() < 5 || b[0] != 0xFA) return ::testing::AssertionFailure() << "short or no preamble";
  if (b[3] == 0xFF) {
    if (b.size() < 7) return ::testing::AssertionFailure() << "short extended frame";
    size_t const n = size_t(b[4]) << 8 | b[5];
    if (n < 255 || n > 2048) return ::testing::AssertionFailure() << "extended length " << n;
    if (b.size() != n + 7) return ::testing::AssertionFailure() << "size " << b.size() << " for " << n;
  } else if (b.size() != size_t(b[3]) + 5) {
    return ::testing::AssertionFailure() << "size " << b.size() << " for length " << int(b[3]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(MessageFrame, RepairTable) {
  struct Case {
    char const* text;
    char const* corrected;
    char const* generated;
  };
  Case const cases[] = {
      {"", "FA FF 30 00 00", "FA FF 30 00 D1"},
      {"FA", "FA FF 30 00 00", "FA FF 30 00 D1"},
      {"FA FF", "FA FF 30 00 00", "FA FF 30 00 D1"},
      {"FA FF 30 00", "FA FF 30 00 00", "FA FF 30 00 D1"},
      {"FA FF 30 00 D1", "FA FF 30 00 D1", "FA FF 30 00 D1"},
      {"FA FF 30 00 D1 EE", "FA FF 30 01 D1 EE", "FA FF 30 01 D1 FF"},
      {"FA FF 30 02 D1", "FA FF 30 01 D1 00", "FA FF 30 01 D1 FF"},
      {"FA 01 02 03 AA BB", "FA 01 02 02 AA BB 00", "FA 01 02 02 AA BB 96"},
      {"12 34 56", "FA 34 56 00 00", "FA 34 56 00 76"},
      {"FA 01 02 FF 00", "FA 01 02 00 00", "FA 01 02 00 FD"},
      {"FA FF 30 FF 00 03 01 02", "FA FF 30 03 00 03 01 02", "FA FF 30 03 00 03 01 CA"},
      {"FA FF 30 FF 00 03 01 02 03 CC", "FA FF 30 05 00 03 01 02 03 CC", "FA FF 30 05 00 03 01 02 03 C3"},
      {"FA FF 10 00 F1", "FA FF 10 00 F1", "FA FF 10 00 F1"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corrected(hex(c.text)), c.corrected);
    EXPECT_EQ(generated(hex(c.text)), c.generated);
  }
}

TEST(MessageFrame, GenerateFillsMessageAndChecksum) {
  unsigned char checksum = 0;
  ZvMessage message;
  EXPECT_EQ(generated(hex("FA 01 02 03 AA BB"), &checksum, &message), "FA 01 02 02 AA BB 96");
  EXPECT_EQ(checksum, 0x96);
  EXPECT_EQ(ZvMessage_getTotalMessageSize(&message), 7u);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&message));
  EXPECT_EQ(ZvMessage_getConstHeader(&message)[2], 0x02);
  EXPECT_EQ(ZvMessage_dataSize(&message), 2u);
}

TEST(MessageFrame, LongFrames) {
  // A consistent standard frame of 254 data bytes comes back unchanged.
  HexByteString frame = hex("FA FF 36 FE") + HexByteString(std::vector<unsigned char>(254, 0x11)) + hex("00");
  HexByteString same = frame;
  ZvMessageModel::correctMessage(same);
  EXPECT_EQ(same, frame);

  // 256 bytes after a standard header: two bytes are inserted for the extended length.
  std::vector<unsigned char> body(256);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i + 1);
  HexByteString grown = hex("FA FF 36 10") + HexByteString(body);
  ZvMessageModel::correctMessage(grown);
  std::vector<unsigned char> const& g = grown.toIntegers();
  ASSERT_EQ(g.size(), 262u);
  EXPECT_EQ(grown.subString(0, 6), hex("FA FF 36 FF 00 FF"));
  EXPECT_EQ(grown.subString(6, 255), HexByteString(std::vector<unsigned char>(body.begin(), body.end() - 1)));
  EXPECT_EQ(g.back(), body.back());

  // Extended length 4096 with 3000 bytes after the header: 2048 data bytes and a checksum.
  HexByteString huge = hex("FA FF 36 FF 10 00") + HexByteString(std::vector<unsigned char>(3000, 0x22));
  ZvMessageModel::correctMessage(huge);
  ASSERT_EQ(huge.byteCount(), 2055u);
  EXPECT_EQ(huge.subString(0, 6), hex("FA FF 36 FF 08 00"));
  EXPECT_EQ(huge.toIntegers().back(), 0x00);
  EXPECT_TRUE(isConsistentFrame(huge.toIntegers()));

  // An extended frame with fewer than 255 data bytes becomes standard; its data begin
  // with the former extended-length bytes.
  HexByteString shrink = hex("FA FF 36 FF 00 03 01 02 03 CC");
  ZvMessageModel::correctMessage(shrink);
  EXPECT_EQ(shrink, hex("FA FF 36 05 00 03 01 02 03 CC"));
}

// Random texts of 0 to 3000 bytes: the repair ends, gives a consistent frame, is
// idempotent, and the generated checksum makes the frame sum to zero.
TEST(MessageFrame, RepairProperties) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 400; ++round) {
    size_t const n = round < 300 ? rng() % 300 : rng() % 3001;
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    if (n > 3 && rng() % 2) bytes[3] = 0xFF;  // extended forms often
    if (n > 5 && bytes[3] == 0xFF && rng() % 2) {
      size_t const declared = rng() % 3000;
      bytes[4] = static_cast<unsigned char>(declared >> 8);
      bytes[5] = static_cast<unsigned char>(declared);
    }
    SCOPED_TRACE(n);
    HexByteString text(bytes);
    ZvMessageModel::correctMessage(text);
    std::vector<unsigned char> const once = text.toIntegers();
    ASSERT_TRUE(isConsistentFrame(once));
    HexByteString again = text;
    ZvMessageModel::correctMessage(again);
    EXPECT_EQ(again.toIntegers(), once);

    HexByteString generatedText(bytes);
    ZvMessage message;
    unsigned char checksum = 0;
    ZvMessageModel::generateMessage(generatedText, message, checksum);
    std::vector<unsigned char> const& g = generatedText.toIntegers();
    ASSERT_EQ(g.size(), once.size());
    EXPECT_TRUE(std::equal(g.begin(), g.end() - 1, once.begin()));
    EXPECT_EQ(g.back(), checksum);
    EXPECT_EQ(frameSum(g), 0u);
    EXPECT_TRUE(ZvMessage_isChecksumOk(&message));
    ASSERT_EQ(ZvMessage_getTotalMessageSize(&message), g.size());
    EXPECT_TRUE(std::equal(g.begin(), g.end(), ZvMessage_getMessageStart(&message)));
  }
}

TEST(MessageFrame, FrameByteString) {
  ZvMessageHexByteString empty;
  EXPECT_FALSE(empty.m_valid);
  EXPECT_EQ(empty.byteCount(), 0u);

  ZvMessage message;
  ZvMessage_constructSized(&message, 300);
  ZvMessageHexByteString frame(message);
  EXPECT_TRUE(frame.m_valid);
  EXPECT_TRUE(frame.m_extendedLength);
  EXPECT_EQ(frame.m_headerLength, 6u);
  EXPECT_EQ(frame.m_checksumPosition, 306u);
  EXPECT_EQ(frame.byteCount(), 307u);

  ZvMessage small;
  ZvMessage_constructSized(&small, 2);
  ZvMessage_setMessageId(&small, 0x30);
  frame.setMessage(small);
  EXPECT_FALSE(frame.m_extendedLength);
  EXPECT_EQ(frame.m_headerLength, 4u);
  EXPECT_EQ(frame.m_checksumPosition, 6u);
  EXPECT_EQ(frame.subString(0, 4), hex("FA FF 30 02"));

  // A message without a frame gives no bytes and no out-of-range positions.
  ZvMessage none;
  frame.setMessage(none);
  EXPECT_TRUE(frame.m_valid);
  EXPECT_EQ(frame.byteCount(), 0u);
  EXPECT_EQ(frame.m_checksumPosition, 0u);
}

TEST(MessageFrame, SizeLimits) {
  EXPECT_EQ(ZvMessageModel::MESSAGE_MAX_BYTES, 2055u);
  EXPECT_EQ(ZvMessageModel::DATA_MAX_BYTES, 2048u);
  EXPECT_EQ(ZvMessageModel::EXT_LEN_MAX_BYTES, 2u);
}
