// The stream parser and the sentence checksums, against published frames and sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol.h"
#include "sim_device.h"

namespace {

using zvapi::FrameParser;

// Collects the items of all slices in one vector. The last slice may be short: 605 bytes in chunks
// of 50 end with one of 5. The chunk must not be 0, or the loop would not advance.
std::vector<FrameParser::Item> feedAll(FrameParser& p, const std::vector<uint8_t>& bytes, size_t chunk) {
  std::vector<FrameParser::Item> out;
  for (size_t i = 0; i < bytes.size(); i += chunk)
    p.feed(bytes.data() + i, std::min(chunk, bytes.size() - i), out);
  return out;
}

TEST(FrameParserTest, CutsFramesInAnyChunking) {
  // "Go to configuration" as the device documentation spells it.
  ZvMessage config;
  zvapi::makeFrame(&config, 0xFF, 0x30);
  // The bytes after 0xFA sum to 0 modulo 256: 0xFF + 0x30 + 0x00 + 0xD1 = 0x200.
  EXPECT_EQ(std::vector<uint8_t>(config.begin(), config.end()), (std::vector<uint8_t>{0xFA, 0xFF, 0x30, 0x00, 0xD1}));
  ZvMessage big;
  std::vector<uint8_t> payload(300);
  // The product wraps at 256, so the payload holds a 0xFA of its own at index 182 (1274 - 4 * 256
  // = 250), which must not start a frame.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  zvapi::makeFrame(&big, 0x01, 0x91, payload);
  std::vector<uint8_t> stream{0x00, 0x13};  // noise before the first frame
  stream.insert(stream.end(), config.begin(), config.end());
  stream.insert(stream.end(), big.begin(), big.end());
  stream.insert(stream.end(), config.begin(), config.end());
  // Chunks of one byte break the stream inside every header, length and checksum; the last size
  // hands it over whole.
  for (size_t chunk : {size_t(1), size_t(3), size_t(64), stream.size()}) {
    FrameParser p;
    const auto items = feedAll(p, stream, chunk);
    ASSERT_EQ(items.size(), 3u) << chunk;
    // 300 does not fit the one-byte length, so two length bytes follow the 0xFF: six header bytes,
    // the payload and the checksum.
    EXPECT_EQ(items[1].bytes.size(), 6u + 300u + 1u);
    EXPECT_EQ(items[1].bytes[3], 0xFF);  // extended length
    EXPECT_EQ(p.badFrames(), 0u);
    EXPECT_EQ(p.skippedBytes(), 2u);
  }
}

TEST(FrameParserTest, ResynchronisesAfterABadChecksum) {
  ZvMessage a, b;
  zvapi::makeFrame(&a, 0xFF, 0x36, std::vector<uint8_t>{0x10, 0x20, 0x02, 0xFA, 0x01});
  zvapi::makeFrame(&b, 0xFF, 0x11);
  std::vector<uint8_t> stream(a.begin(), a.end());
  stream.back() ^= 0x01;  // bad checksum; the payload holds a 0xFA to resynchronise on
  stream.insert(stream.end(), b.begin(), b.end());
  FrameParser p;
  // Read as a start, the payload's 0xFA takes b's first byte as its length, 250 bytes that never
  // arrive. The parser must still give out b.
  const auto items = feedAll(p, stream, 2);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().bytes, std::vector<uint8_t>(b.begin(), b.end()));
  EXPECT_GE(p.badFrames(), 1u);
  for (const auto& it : items) {
    ZvMessage m;
    ZvMessage_load(&m, it.bytes.size(), it.bytes.data());
    EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  }
}

TEST(FrameParserTest, SentencesOnlyWhenAllowed) {
  const std::string line = "$HEHDT,271.50,T*2A\r\n";
  ZvMessage f;
  zvapi::makeFrame(&f, 0xFF, 0x3E);
  std::vector<uint8_t> stream(line.begin(), line.end());
  stream.insert(stream.end(), f.begin(), f.end());
  FrameParser off, on;
  on.setSentences(true);
  const auto a = feedAll(off, stream, 5), b = feedAll(on, stream, 5);
  // Without sentences the text is passed over as noise and the frame behind it still comes out.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].isFrame);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_FALSE(b[0].isFrame);
  EXPECT_EQ(std::string(b[0].bytes.begin(), b[0].bytes.end()), line);
  // A '$' that never ends a line is not kept forever.
  FrameParser runaway;
  runaway.setSentences(true);
  std::vector<uint8_t> junk(600, 'x');
  junk[0] = '$';
  junk.insert(junk.end(), f.begin(), f.end());
  // The unfinished line must be given up early enough for the frame after it to be found.
  EXPECT_EQ(feedAll(runaway, junk, 50).size(), 1u);
}

TEST(NmeaTest, ChecksumsOfPublishedSentences) {
  // The standard's worked examples.
  EXPECT_EQ(zvapi::nmeaChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), "47");
  EXPECT_EQ(zvapi::nmeaChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), "6A");
}

TEST(NmeaTest, SentenceFields) {
  zvapi::SentenceInput in{};
  in.euler = ZvEuler{-2.5, 1.25, 359.96};
  in.rateOfTurnZ = 0.5;
  // Degrees become degrees and minutes: 0.1173 * 60 = 7.038, hence 4807.0380. The negative
  // longitude below becomes the letter W.
  in.latLonAlt[0] = 48.1173;
  in.latLonAlt[1] = -11.5166667;
  in.latLonAlt[2] = 545.4;
  in.utc.hour = 12;
  in.utc.minute = 35;
  in.utc.second = 19;
  in.utc.day = 23;
  in.utc.month = 3;
  in.utc.year = 1994;
  const auto s = zvapi::makeSentences(ZV_SOT_HEHDT | ZV_SOT_PHTRO | ZV_SOT_GPGGA | ZV_SOT_GPZDA, in);
  ASSERT_EQ(s.size(), 4u);
  // The order of the sentences comes from makeSentences, not from the flags. Pitch stands before
  // roll, and roll loses its sign.
  EXPECT_EQ(s[0].substr(0, 19), "$PHTRO,1.25,M,2.50,");
  EXPECT_EQ(s[1].substr(0, 15), "$HEHDT,359.96,T");
  EXPECT_EQ(s[2].substr(0, 45), "$GPGGA,123519.00,4807.0380,N,01131.0000,W,1,0");
  EXPECT_EQ(s[3].substr(0, 34), "$GPZDA,123519.00,23,03,1994,00,00*");
}

}  // namespace

namespace {

TEST(FrameParserTest, WaitsForALongFrameWhosePayloadLooksLikeAFrame) {
  // A payload that holds a complete, valid short frame must not be cut up while the
  // long frame is still arriving.
  ZvMessage inner, outer;
  zvapi::makeFrame(&inner, 0xFF, 0x11);
  std::vector<uint8_t> payload(400, 0x55);
  std::copy(inner.begin(), inner.end(), payload.begin() + 10);
  zvapi::makeFrame(&outer, 0xFF, 0x91, payload);
  FrameParser p;
  const std::vector<uint8_t> stream(outer.begin(), outer.end());
  // The first slice of 37 bytes already holds the whole inner frame, at bytes 16 to 20 of the 407.
  const auto items = feedAll(p, stream, 37);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].bytes, stream);
}

}  // namespace
