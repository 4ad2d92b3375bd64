// The log-file format: records, checksums, the reader's handling of damaged files and
// the ktbdump printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <zlib.h>

#include "ktbdump.h"
#include "logfile_format.h"

using namespace zvapi;

namespace {

ZvDataPacket makePacket(int64_t counter, uint8_t fill, size_t itemSize) {
  ZvDataPacket p;
  std::vector<uint8_t> items{0x10, 0x20, 2, uint8_t(counter >> 8), uint8_t(counter)};  // packet counter item
  items.push_back(0x80);
  items.push_back(0x20);
  items.push_back(static_cast<uint8_t>(itemSize));
  for (size_t i = 0; i < itemSize; ++i) items.push_back(static_cast<uint8_t>(fill + i));
  ZvArray_assign(&p.items, items.size(), items.data());
  p.sampleCounter = counter;
  p.arrivalTime = 1000 + counter;
  return p;
}

DeviceRecord makeDevice(uint16_t index, uint16_t master, uint64_t number) {
  DeviceRecord d;
  d.index = index;
  d.masterIndex = master;
  d.id = ZvDeviceId_make(number, "KTx-TEST-A1G2", 0x0102);
  d.portName = "sim:9";
  d.busId = master == kNoMaster ? 0xFF : 1;
  ZvOutputConfiguration e;
  e.dataIdentifier = 0x8030;
  e.frequency = 400;
  d.output.push_back(e);
  d.updateRate = 400;
  d.spex.assign(1056, 0x5C);
  d.hostProfileName = "exact";
  d.alignment[1] = ZvQuaternion{0.5, 0.5, 0.5, 0.5};
  return d;
}

// A log of two devices with `blocks` blocks of `perBlock` packets each (alternating).
std::vector<uint8_t> makeLog(int blocks, int perBlock) {
  LogHeader h;
  h.creationMs = 1700000000000;
  std::vector<uint8_t> out = encodeHeader(h);
  auto add = [&out](uint8_t type, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> r = frameRecord(type, payload);
    out.insert(out.end(), r.begin(), r.end());
  };
  add(REC_DEVICE, encodeDeviceRecord(makeDevice(0, kNoMaster, 0x06780003)));
  add(REC_DEVICE, encodeDeviceRecord(makeDevice(1, 0, 0x00B4000A)));
  int64_t counter = 0;
  for (int b = 0; b < blocks; ++b) {
    LeWriter w;
    w.u32(static_cast<uint32_t>(perBlock));
    for (int i = 0; i < perBlock; ++i, ++counter)
      appendBlockPacket(w, static_cast<uint16_t>(counter % 2), ORIGIN_LIVE, makePacket(counter, uint8_t(b), 12));
    add(REC_BLOCK, w.bytes);
  }
  Trailer t;
  t.counts = {{0, uint64_t(counter + 1) / 2}, {1, uint64_t(counter) / 2}};
  t.endMs = 1700000060000;
  add(REC_TRAILER, encodeTrailer(t));
  return out;
}

struct RecordSpan {
  size_t begin, end;
  uint8_t type;
};

// The records of an intact log, in file order.
std::vector<RecordSpan> recordsOf(const std::vector<uint8_t>& log) {
  std::vector<RecordSpan> out;
  size_t pos = kLogHeaderSize;
  while (pos + kRecordOverhead <= log.size()) {
    const uint32_t len = uint32_t(log[pos + 4]) | uint32_t(log[pos + 5]) << 8 | uint32_t(log[pos + 6]) << 16;
    out.push_back({pos, pos + kRecordOverhead + len, log[pos + 2]});
    pos += kRecordOverhead + len;
  }
  return out;
}

uint64_t totalPackets(const LogSummary& s) {
  uint64_t n = 0;
  for (uint64_t c : s.packetCounts) n += c;
  return n;
}

}  // namespace

TEST(LogFormat, Crc32IsTheZlibChecksum) {
  // The published check value of CRC-32 for "123456789".
  const char* text = "123456789";
  EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
  // Computed in pieces it is the same.
  uint32_t c = crc32Of(reinterpret_cast<const uint8_t*>(text), 4);
  EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(text) + 4, 5, c), 0xCBF43926u);
  // Against zlib's own over lengths on both sides of the vector path's steps (256-byte
  // blocks, 16-byte lanes), odd starts and carried values, whole and in two pieces.
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(69990 + 63);  // the longest case at the latest start
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t size : {0, 1, 15, 16, 255, 256, 257, 271, 272, 511, 512, 767, 1000, 4096, 65536 + 77, 69990})
    for (size_t start : {0, 1, 7, 63})
      for (uint32_t carried : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " start " << start << " carried " << carried);
        const uint8_t* at = bytes.data() + start;
        const uint32_t want = static_cast<uint32_t>(::crc32(carried, at, static_cast<uInt>(size)));
        EXPECT_EQ(crc32Of(at, size, carried), want);
        EXPECT_EQ(crc32Of(at + size / 3, size - size / 3, crc32Of(at, size / 3, carried)), want);
        // The copying form gives the same and copies every byte, none around them, to
        // places of any alignment.
        for (size_t to : {0, 1, 33}) {
          std::vector<uint8_t> copy(size + 128, 0xEE);
          EXPECT_EQ(crc32Copy(at, size, copy.data() + 64 + to, carried), want) << "to " << to;
          EXPECT_TRUE(std::equal(at, at + size, copy.begin() + 64 + static_cast<std::ptrdiff_t>(to))) << "to " << to;
          EXPECT_EQ(std::count(copy.begin(), copy.end(), 0xEE) - std::count(at, at + size, 0xEE),
                    static_cast<std::ptrdiff_t>(128))
              << "to " << to;
        }
      }
}

TEST(LogFormat, FilledStepsAreTheArithmeticSequenceAtAnyPlaceAndLength) {
  for (size_t count : {0, 1, 7, 8, 9, 17, 64, 1001})
    for (size_t at : {0, 1, 3, 7}) {
      std::vector<uint64_t> out(count + 16, 0xAAAA);
      fillSteps(out.data() + at, 64 + 5, 69, count);
      for (size_t k = 0; k < out.size(); ++k) {
        const bool inside = k >= at && k < at + count;
        ASSERT_EQ(out[k], inside ? 64 + 5 + 69 * (k - at) : 0xAAAA) << "count " << count << " at " << at << " k " << k;
      }
    }
}

TEST(LogFormat, RecordLayoutIsLittleEndianWithTheChecksumOverTypeLengthAndPayload) {
  const std::vector<uint8_t> r = frameRecord('E', {1, 2, 3});
  ASSERT_EQ(r.size(), kRecordOverhead + 3);
  EXPECT_EQ(r[0], 0x5A);
  EXPECT_EQ(r[1], 0xA5);
  EXPECT_EQ(r[2], 'E');
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[4], 3);
  EXPECT_EQ(r[5] | r[6] | r[7], 0);
  const uint8_t covered[] = {'E', 3, 0, 0, 0, 1, 2, 3};
  const uint32_t crc = crc32Of(covered, sizeof covered);
  EXPECT_EQ(uint32_t(r[11]) | uint32_t(r[12]) << 8 | uint32_t(r[13]) << 16 | uint32_t(r[14]) << 24, crc);
}

TEST(LogFormat, DeviceRecordsRoundTripAndUnknownTagsAreSkipped) {
  DeviceRecord d = makeDevice(3, 0, 0x00B4000B);
  ZvSyncSetting s;
  s.line = 1;
  s.function = 2;
  d.sync.push_back(s);
  ZvFilterProfile p;
  p.type = 43;
  std::strcpy(p.label, "vru_general");
  d.onboardProfiles = {p, p};
  d.onboardProfile = p;
  d.portWords = {2, 7};
  std::vector<uint8_t> bytes = encodeDeviceRecord(d);
  // A later version's tag in the middle.
  const std::vector<uint8_t> unknown = {0x34, 0x12, 3, 0, 0, 0, 9, 9, 9};
  bytes.insert(bytes.begin() + 4, unknown.begin(), unknown.end());
  DeviceRecord back;
  ASSERT_TRUE(decodeDeviceRecord(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.index, 3);
  EXPECT_EQ(back.masterIndex, 0);
  EXPECT_TRUE(back.id == d.id);
  EXPECT_STREQ(back.id.productCode, "KTx-TEST-A1G2");
  EXPECT_EQ(back.portName, "sim:9");
  EXPECT_EQ(back.spex, d.spex);
  EXPECT_EQ(back.hostProfileName, "exact");
  ASSERT_EQ(back.output.size(), 1u);
  EXPECT_EQ(back.output[0].dataIdentifier, 0x8030);
  ASSERT_EQ(back.sync.size(), 1u);
  EXPECT_EQ(back.sync[0].function, 2);
  ASSERT_EQ(back.onboardProfiles.size(), 2u);
  EXPECT_STREQ(back.onboardProfile.label, "vru_general");
  EXPECT_EQ(back.alignment[1].x, 0.5);
  EXPECT_EQ(back.portWords, d.portWords);
  // A value that runs past the record is refused, not read.
  bytes.back() = 0;
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  cut[cut.size() - 5] = 0x7F;
  EXPECT_FALSE(decodeDeviceRecord(cut.data(), cut.size(), nullptr));
}

TEST(LogFormat, SummaryCountsPacketsAndReadsTheTrailer) {
  const std::vector<uint8_t> log = makeLog(10, 50);
  auto src = memorySource(log.data(), log.size());
  LogSummary s;
  ASSERT_EQ(readLogSummary(*src, true, &s), ZV_RESULT_OK);
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[1].masterIndex, 0);
  ASSERT_EQ(s.packetCounts.size(), 2u);
  EXPECT_EQ(s.packetCounts[0], 250u);
  EXPECT_EQ(s.packetCounts[1], 250u);
  EXPECT_EQ(s.blocks, 10u);
  EXPECT_EQ(s.badRecords, 0u);
  EXPECT_TRUE(s.trailer);
  EXPECT_EQ(s.trailerRecord.endMs, 1700000060000);
  // The printer shows the same.
  char buffer[8192] = {};
  FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
  EXPECT_EQ(dumpLog(*src, out), 0);
  std::fclose(out);
  const std::string text(buffer);
  EXPECT_NE(text.find("packets of device 0: 250"), std::string::npos) << text;
  EXPECT_NE(text.find("packets of device 1: 250"), std::string::npos) << text;
  EXPECT_NE(text.find("host profile \"exact\""), std::string::npos) << text;
  EXPECT_NE(text.find("trailer"), std::string::npos) << text;
}

TEST(LogFormat, BadHeadersAndMissingDeviceRecords) {
  std::vector<uint8_t> log = makeLog(1, 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int result;
  } cases[] = {
      {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, ZV_RESULT_NOT_A_LOG_FILE},
      {"major version 2", [](std::vector<uint8_t>& b) { b[4] = 2; }, ZV_RESULT_LOG_VERSION},
      {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(30); }, ZV_RESULT_NOT_A_LOG_FILE},
      {"header only", [](std::vector<uint8_t>& b) { b.resize(kLogHeaderSize); }, ZV_RESULT_NOT_ENOUGH_DATA},
      {"device records damaged", [](std::vector<uint8_t>& b) { b[kLogHeaderSize + 20] ^= 0xFF; }, ZV_RESULT_OK},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = log;
    c.damage(b);
    auto src = memorySource(b.data(), b.size());
    LogSummary s;
    const int r = readLogSummary(*src, true, &s);
    if (std::string(c.what) == "device records damaged") {
      // The first device record is skipped; the second still names a device.
      EXPECT_EQ(r, ZV_RESULT_OK) << c.what;
      EXPECT_EQ(s.devices.size(), 1u);
      EXPECT_EQ(s.badRecords, 1u);
    } else {
      EXPECT_EQ(r, c.result) << c.what;
    }
  }
}

TEST(LogFormat, TruncatedFilesLoadAPrefixOrFailCleanly) {
  const std::vector<uint8_t> log = makeLog(20, 40);
  const std::vector<RecordSpan> records = recordsOf(log);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> at(0, log.size() - 1);
  for (int i = 0; i < 200; ++i) {
    const size_t n = at(rng);
    auto src = memorySource(log.data(), n);
    LogSummary s;
    const int r = readLogSummary(*src, true, &s);
    ASSERT_TRUE(r == ZV_RESULT_OK || r == ZV_RESULT_NOT_A_LOG_FILE || r == ZV_RESULT_NOT_ENOUGH_DATA) << n << " " << r;
    // Only the cut-off last record is lost: no record is taken for damaged.
    EXPECT_EQ(s.badRecords, 0u) << n;
    EXPECT_LE(totalPackets(s), 800u);
    if (r == ZV_RESULT_OK) {
      // Every complete block before the cut is read.
      size_t complete = 0;
      for (const RecordSpan& r : records)
        if (r.end <= n && r.type == REC_BLOCK) ++complete;
      EXPECT_EQ(s.blocks, complete) << n;
      EXPECT_EQ(totalPackets(s), complete * 40) << n;
    }
  }
}

TEST(LogFormat, BitFlipsAreSkippedByResynchronisation) {
  const std::vector<uint8_t> log = makeLog(20, 40);
  const std::vector<RecordSpan> records = recordsOf(log);
  ASSERT_EQ(records.size(), 23u);  // two devices, 20 blocks, the trailer
  ASSERT_EQ(records.back().type, REC_TRAILER);
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> b = log;
    // One flipped bit somewhere in the packet blocks or the trailer.
    std::uniform_int_distribution<size_t> at(records[2].begin, b.size() - 1);
    const size_t flip = at(rng);
    b[flip] ^= static_cast<uint8_t>(1u << (round % 8));
    const size_t hit = static_cast<size_t>(
        std::find_if(records.begin(), records.end(), [flip](const RecordSpan& r) { return flip < r.end; }) -
        records.begin());
    SCOPED_TRACE("flip at " + std::to_string(flip) + " in record " + std::to_string(hit));
    auto src = memorySource(b.data(), b.size());
    LogSummary s;
    ASSERT_EQ(readLogSummary(*src, true, &s), ZV_RESULT_OK);
    // At most the damaged record is lost, or two when the flip made it run into the
    // next; everything else is read whole.
    EXPECT_GE(s.badRecords, 1u);
    EXPECT_LE(s.badRecords, 2u);
    EXPECT_EQ(s.devices.size(), 2u);
    const bool inTrailer = hit == records.size() - 1;
    const uint64_t lostBlocks = inTrailer ? 0 : s.badRecords;
    const bool trailerLost = inTrailer || (hit == records.size() - 2 && s.badRecords == 2);
    EXPECT_EQ(s.blocks, 20u - (trailerLost && !inTrailer ? 1u : lostBlocks));
    EXPECT_EQ(totalPackets(s), s.blocks * 40u);
    EXPECT_EQ(s.trailer, !trailerLost);
  }
}

TEST(LogFormat, UnknownRecordTypesAreSkippedAndImpossibleLengthsResynchronise) {
  std::vector<uint8_t> log = makeLog(3, 10);
  // A later version's record after the device records, and a garbage record claiming
  // 16 MiB.
  const std::vector<uint8_t> future = frameRecord('Z', std::vector<uint8_t>(100, 1));
  size_t pos = kLogHeaderSize;
  for (int i = 0; i < 2; ++i) pos += kRecordOverhead + (log[pos + 4] | log[pos + 5] << 8 | log[pos + 6] << 16);
  log.insert(log.begin() + static_cast<std::ptrdiff_t>(pos), future.begin(), future.end());
  const std::vector<uint8_t> huge = {0x5A, 0xA5, 'B', 0, 0, 0, 0, 1};
  log.insert(log.begin() + static_cast<std::ptrdiff_t>(pos), huge.begin(), huge.end());
  auto src = memorySource(log.data(), log.size());
  LogSummary s;
  ASSERT_EQ(readLogSummary(*src, true, &s), ZV_RESULT_OK);
  EXPECT_EQ(s.unknownRecords, 1u);
  EXPECT_EQ(s.badRecords, 1u);
  EXPECT_EQ(totalPackets(s), 30u);
}

TEST(LogFormat, BlocksWithMalformedItemsStopAtTheBadPacket) {
  LeWriter w;
  w.u32(3);
  appendBlockPacket(w, 0, ORIGIN_LIVE, makePacket(1, 0, 4));
  appendBlockPacket(w, 0, ORIGIN_FLUSHED, makePacket(2, 0, 4));
  // The third packet's item claims more bytes than the packet has.
  ZvDataPacket bad = makePacket(3, 0, 4);
  static_cast<uint8_t*>(bad.items.data)[7] = 200;
  appendBlockPacket(w, 0, ORIGIN_LIVE, bad);
  int seen = 0, flushed = 0;
  EXPECT_FALSE(forEachBlockPacket(w.bytes.data(), w.bytes.size(), [&](const BlockPacket& p) {
    ++seen;
    flushed += p.origin == ORIGIN_FLUSHED;
    return true;
  }));
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(flushed, 1);
}

// Packets that repeat the item layout before them are checked without walking their
// items; each still arrives with its own fields, and a packet whose layout differs
// only in an identifier, changes device or origin, or carries a frame range is seen
// as what it is.
TEST(LogFormat, PacketsRepeatingALayoutArriveWithTheirOwnFields) {
  struct Case {
    uint16_t device;
    uint8_t origin;
    uint8_t kind;  // the second item's identifier: 0x8020, 0x8021, or 0x1080 (a frame range)
    bool cut;      // its last item claims a byte more than there is
  };
  const std::vector<Case> cases = {{0, ORIGIN_LIVE, 0x20, false},    {0, ORIGIN_LIVE, 0x20, false},
                                   {0, ORIGIN_LIVE, 0x20, false},    {0, ORIGIN_LIVE, 0x21, false},
                                   {0, ORIGIN_FLUSHED, 0x21, false}, {1, ORIGIN_FLUSHED, 0x21, false},
                                   {1, ORIGIN_FLUSHED, 0x21, false}, {0, ORIGIN_LIVE, 0x80, false},
                                   {0, ORIGIN_LIVE, 0x80, false},    {0, ORIGIN_LIVE, 0x20, false},
                                   {0, ORIGIN_LIVE, 0x20, true},     {0, ORIGIN_LIVE, 0x20, false}};
  for (const size_t itemSize : {4, 50, 100, 180, 240}) {
    SCOPED_TRACE(testing::Message() << "packets of " << kBlockPacketHead + 8 + itemSize << " bytes");
    LeWriter w;
    w.u32(static_cast<uint32_t>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k) {
      ZvDataPacket p = makePacket(static_cast<int64_t>(100 + k), 0, itemSize);
      uint8_t* items = static_cast<uint8_t*>(p.items.data);
      items[6] = cases[k].kind;
      if (cases[k].kind == 0x80) items[5] = 0x10;
      if (cases[k].cut) items[7] = static_cast<uint8_t>(itemSize + 1);
      appendBlockPacket(w, cases[k].device, cases[k].origin, p);
    }
    size_t seen = 0;
    EXPECT_FALSE(forEachBlockPacket(w.bytes.data(), w.bytes.size(), [&](const BlockPacket& p) {
      const Case& c = cases[seen];
      EXPECT_EQ(p.device, c.device) << seen;
      EXPECT_EQ(p.origin, c.origin) << seen;
      EXPECT_EQ(p.sampleCounter, static_cast<int64_t>(100 + seen)) << seen;
      EXPECT_EQ(p.arrivalMs, static_cast<int64_t>(1100 + seen)) << seen;
      EXPECT_EQ(p.size, 8 + itemSize) << seen;
      EXPECT_EQ(p.items[6], c.kind) << seen;
      EXPECT_EQ(p.frameRange, c.kind == 0x80) << seen;
      ++seen;
      return true;
    }));
    EXPECT_EQ(seen, 10u);  // up to the cut packet
    // Runs hold packets of one device, origin and layout only, and together all of them.
    size_t inRuns = 0;
    EXPECT_FALSE(walkBlockRuns(w.bytes.data(), w.bytes.size(), [&](const BlockRun& run) {
      for (uint32_t k = 0; k < run.count; ++k) {
        const Case& c = cases[inRuns + k];
        EXPECT_EQ(c.device, run.first.device) << inRuns + k;
        EXPECT_EQ(c.origin, run.first.origin) << inRuns + k;
        EXPECT_EQ(c.kind, run.first.items[6]) << inRuns + k;
      }
      EXPECT_TRUE(run.ascending);
      EXPECT_EQ(run.lastCounter, static_cast<int64_t>(100 + inRuns + run.count - 1));
      inRuns += run.count;
      return true;
    }));
    EXPECT_EQ(inRuns, 10u);
  }
}

// Long runs of one layout: one ends at the first packet of another layout, and a sample
// counter below the one before it anywhere in a run clears its order (equal ones do not).
TEST(LogFormat, LongRunsEndAtTheFirstOtherPacketAndSeeEveryDescent) {
  enum Change { OTHER_LAYOUT, DESCENT, EQUAL };
  constexpr int kPackets = 27;
  for (const size_t itemSize : {4, 50, 180})
    for (const Change change : {OTHER_LAYOUT, DESCENT, EQUAL})
      for (int at = 1; at < kPackets; ++at) {
        SCOPED_TRACE(testing::Message() << "items " << itemSize << " change " << change << " at " << at);
        std::vector<int64_t> counters(kPackets);
        for (int k = 0; k < kPackets; ++k) counters[k] = 100 + k;
        if (change == DESCENT) counters[at] = 50;
        if (change == EQUAL) counters[at] = counters[at - 1];
        LeWriter w;
        w.u32(kPackets);
        for (int k = 0; k < kPackets; ++k) {
          ZvDataPacket p = makePacket(counters[k], uint8_t(k), itemSize);
          if (change == OTHER_LAYOUT && k == at) static_cast<uint8_t*>(p.items.data)[6] = 0x21;
          appendBlockPacket(w, 0, ORIGIN_LIVE, p);
        }
        std::vector<BlockRun> runs;
        ASSERT_TRUE(walkBlockRuns(w.bytes.data(), w.bytes.size(), [&runs](const BlockRun& r) {
          runs.push_back(r);
          return true;
        }));
        ASSERT_FALSE(runs.empty());
        if (change == OTHER_LAYOUT) {
          ASSERT_GE(runs.size(), 2u);
          EXPECT_EQ(runs[0].count, static_cast<uint32_t>(at));
          EXPECT_TRUE(runs[0].ascending);
          EXPECT_EQ(runs[0].lastCounter, counters[at - 1]);
          EXPECT_EQ(runs[1].first.sampleCounter, counters[at]);
          EXPECT_EQ(runs[1].first.items[6], 0x21);
        } else {
          // One run but for the last packet, which no walk takes as a follower.
          EXPECT_EQ(runs[0].count + (runs.size() > 1 ? runs[1].count : 0), static_cast<uint32_t>(kPackets));
          EXPECT_EQ(runs[0].ascending, change == EQUAL || at >= static_cast<int>(runs[0].count));
          EXPECT_EQ(runs[0].lastCounter, counters[runs[0].count - 1]);
        }
      }
}

TEST(LogFormat, ReadsAFileWrittenFromTheFormatDescriptionByAnotherWriter) {
  // fuzz/corpus_fuzz_logfile/seed_two_devices.ktb comes from make_ktb_seed.py (Python's
  // struct and zlib.crc32).
  const std::string path = std::string(ZV_TEST_SOURCE_DIR) + "/fuzz/corpus_fuzz_logfile/seed_two_devices.ktb";
  auto src = fileSource(path);
  ASSERT_TRUE(src) << path;
  LogSummary s;
  ASSERT_EQ(readLogSummary(*src, true, &s), ZV_RESULT_OK);
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[0].id.number, 0x00C20004u);
  EXPECT_STREQ(s.devices[1].id.productCode, "KTc2-A1G2");
  EXPECT_EQ(s.devices[1].masterIndex, 0);
  EXPECT_EQ(s.devices[1].busId, 1);
  EXPECT_EQ(s.devices[0].updateRate, 400);
  ASSERT_EQ(s.packetCounts.size(), 2u);
  EXPECT_EQ(s.packetCounts[0], 8u);
  EXPECT_EQ(s.packetCounts[1], 8u);
  EXPECT_EQ(s.badRecords, 0u);
  EXPECT_EQ(s.unknownRecords, 1u);
  EXPECT_EQ(s.events, 1u);
  ASSERT_TRUE(s.trailer);
  EXPECT_EQ(s.trailerRecord.counts.size(), 2u);
}
