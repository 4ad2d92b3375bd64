/*
 * Tests a manager that keeps one current specification record and replaces it when a block is
 * loaded or a version is initialized. Several tests make a random block with a chosen version
 * byte, scramble it with codeSpex, load it and compare the record or the bytes written back.
 * Scrambling is checked as a round trip, not against known bytes. Rejected input is expected to
 * leave the current record as it was. The manager's forwarding accessors are compared with the
 * record's own accessors through the field table of test_spex_support.h.
 */
#include "spexmanager.h"

#include <gtest/gtest.h>

#include <random>

#include "spex3.h"
#include "spex5.h"
#include "spex6.h"
#include "test_spex_support.h"

namespace {

using namespace spextest;

// Keeps the low byte of each generator draw. The tests seed the generator with constants, so a
// failing block comes back on the next run.
Block randomBlock(std::mt19937& rng, int n) {
  Block b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// A block whose unscrambled byte 29 is version (the rest random), scrambled.
Block scrambledBlock(std::mt19937& rng, int version, int n = 1320) {
  Block plain = randomBlock(rng, n);
  // A block of 29 bytes ends at index 28, so the guard keeps the short-block test from writing
  // past the end.
  if (n > 29) plain[29] = static_cast<unsigned char>(version);
  Block out(n);
  // The same call also turns a scrambled block back into the plain one, which the tests below use
  // to get the expected record bytes.
  SpexManager::codeSpex(plain.data(), out.data(), n, 0);
  return out;
}

// Before any load the manager already has a record object, so reads need no null check. That
// record has size 0, reports no field as present and gives defaults.
TEST(SpexManagerTest, NewManagerHoldsTheRecordOfNoVersion) {
  SpexManager m;
  ASSERT_NE(m.spex(), nullptr);
  EXPECT_FALSE(m.hasPage5());
  EXPECT_EQ(m.deviceId(), 0u);
  EXPECT_EQ(m.spex()->dataSize(), 0);
  EXPECT_EQ(m.getPagePtr(1), nullptr);
  // Marker bytes: a store of the sizeless record must return 0 and leave the buffer untouched.
  unsigned char buffer[4] = {9, 8, 7, 6};
  EXPECT_EQ(m.getEncryptedSpexData(buffer), 0);
  EXPECT_EQ(bytes({9, 8, 7, 6}), Block(buffer, buffer + 4));
  for (const FieldOps& f : catalogue()) EXPECT_FALSE(f.has(*m.spex())) << f.name;
  EXPECT_FALSE(m.hasDeviceId());
  EXPECT_FALSE(m.hasSerialNumber());
  EXPECT_FALSE(m.hasHeadingOffset());
  EXPECT_EQ(m.ktsVersionMajor(), 0);
  EXPECT_EQ(m.fusaScenarioType(), 0);
  const zorvek::Quaternion q = m.quatRotSensor();
  EXPECT_EQ(q.w, 1.0);  // the default of an absent quaternion
}

// Loads each version twice, first scrambled and then plain, and expects the same record bytes both
// times.
TEST(SpexManagerTest, RecognisesTheVersionOfScrambledAndPlainBlocks) {
  std::mt19937 rng(5);
  SpexManager m;
  for (int v : {3, 4, 5, 6}) {
    SCOPED_TRACE(v);
    const Block block = scrambledBlock(rng, v);
    ASSERT_TRUE(m.initializeFromBuffer(block.data(), 1320, true));
    EXPECT_EQ(m.ktsVersionMajor(), v);
    EXPECT_EQ(m.spex()->dataSize(), 1320);
    EXPECT_TRUE(m.hasPage5());
    Block plain(1320);
    SpexManager::codeSpex(block.data(), plain.data(), 1320, 0);
    EXPECT_EQ(blockOf(*m.spex()), plain);

    // Not scrambled: loaded as it is, stored scrambled.
    ASSERT_TRUE(m.initializeFromBuffer(plain.data(), 1320, false));
    EXPECT_EQ(blockOf(*m.spex()), plain);
    Block out(1320);
    // A null buffer only asks for the size. The second call writes, and the result must equal the
    // block scrambled by the test, although the record was loaded from plain bytes.
    EXPECT_EQ(m.getEncryptedSpexData(nullptr), 1320);
    EXPECT_EQ(m.getEncryptedSpexData(out.data()), 1320);
    EXPECT_EQ(out, block);
  }
  // The loop ends with version 6, so the record still held must be of that class.
  EXPECT_NE(dynamic_cast<zorvek::Spex6*>(m.spex()), nullptr);
}

// Keeps both the pointer and a copy of the bytes, so a rejected load that swapped the record or
// wrote into it would show.
TEST(SpexManagerTest, UnknownVersionOrShortBlockKeepsTheCurrentRecord) {
  std::mt19937 rng(6);
  SpexManager m;
  const Block good = scrambledBlock(rng, 5);
  ASSERT_TRUE(m.initializeFromBuffer(good.data(), 1320, true));
  zorvek::Spex* current = m.spex();
  const Block kept = blockOf(*current);
  for (int v : {0, 2, 7, 255}) {
    const Block bad = scrambledBlock(rng, v);
    EXPECT_FALSE(m.initializeFromBuffer(bad.data(), 1320, true)) << v;
    Block plainBad(1320);
    SpexManager::codeSpex(bad.data(), plainBad.data(), 1320, 0);
    EXPECT_FALSE(m.initializeFromBuffer(plainBad.data(), 1320, false)) << v;
    EXPECT_EQ(m.spex(), current);
    EXPECT_EQ(blockOf(*m.spex()), kept);
  }
  // Fewer than 30 bytes hold no version byte.
  const Block shortBlock = scrambledBlock(rng, 3, 29);
  EXPECT_FALSE(m.initializeFromBuffer(shortBlock.data(), 29, true));
  EXPECT_FALSE(m.initializeFromBuffer(nullptr, 1320, true));
  EXPECT_EQ(m.spex(), current);
  EXPECT_EQ(blockOf(*m.spex()), kept);
  // Exactly 30 bytes are enough.
  const Block minimal = scrambledBlock(rng, 4, 30);
  EXPECT_TRUE(m.initializeFromBuffer(minimal.data(), 30, true));
  // The size reported is the number of bytes loaded, not the full block size.
  EXPECT_EQ(m.spex()->dataSize(), 30);
  EXPECT_EQ(m.ktsVersionMajor(), 4);

  EXPECT_FALSE(m.initialize(7));
  EXPECT_FALSE(m.initialize(2));
  EXPECT_EQ(m.ktsVersionMajor(), 4);
}

// 1056 bytes are four pages of 264, so page 5 is absent; 2000 bytes are more than the five pages
// hold, and only the first 1320 count.
TEST(SpexManagerTest, PartialAndOversizedBuffers) {
  std::mt19937 rng(7);
  SpexManager m;
  const Block four = scrambledBlock(rng, 3, 1056);
  ASSERT_TRUE(m.initializeFromBuffer(four.data(), 1056, true));
  EXPECT_EQ(m.spex()->dataSize(), 1056);
  EXPECT_FALSE(m.hasPage5());
  // The 0xEE fill proves that the zeros after byte 1056 are written by the call and were not there
  // before.
  Block out(1320, 0xEE);
  EXPECT_EQ(m.getEncryptedSpexData(out.data()), 1320);
  EXPECT_EQ(Block(out.begin(), out.begin() + 1056), four);
  EXPECT_EQ(Block(out.begin() + 1056, out.end()), Block(264, 0));
  EXPECT_EQ(m.spex()->accRange(), 0.0);  // page 5 reads as zeros

  Block big = scrambledBlock(rng, 6, 2000);
  ASSERT_TRUE(m.initializeFromBuffer(big.data(), 2000, true));
  EXPECT_EQ(m.spex()->dataSize(), 1320);
  EXPECT_TRUE(m.hasPage5());
  EXPECT_EQ(m.getEncryptedSpexData(out.data()), 1320);
  // Also requires that scrambling the first 1320 bytes does not depend on what follows, since the
  // block was scrambled as 2000 bytes.
  EXPECT_EQ(out, Block(big.begin(), big.begin() + 1320));
}

TEST(SpexManagerTest, PagesAndBlankRecords) {
  SpexManager m;
  ASSERT_TRUE(m.initialize(5));
  EXPECT_EQ(m.spex()->dataSize(), 1320);
  EXPECT_EQ(m.spex()->ktsVersion(), 0x0501);
  EXPECT_EQ(m.ktsVersionMajor(), 5);
  EXPECT_EQ(m.ktsVersionMinor(), 1);
  EXPECT_TRUE(m.hasPage5());
  unsigned char* data = m.spex()->pointerToData();
  // Pages count from 1: page 3 starts at byte 2 * 264 = 528. Numbers outside 1 to 5 give null.
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(m.getPagePtr(p), data + (p - 1) * 264) << p;
  EXPECT_EQ(m.getPagePtr(0), nullptr);
  EXPECT_EQ(m.getPagePtr(6), nullptr);
  EXPECT_EQ(m.getPagePtr(-1), nullptr);
  for (int v : {3, 4, 6}) {
    ASSERT_TRUE(m.initialize(v));
    // Blank records of these versions have minor version 0, for example 0x0300 for 3, while
    // version 5 starts at 0x0501.
    EXPECT_EQ(m.spex()->ktsVersion(), v << 8);
  }
}

// Versions 3 to 5 are identified by the device id and version 6 by the serial number; the
// manager's deviceId() returns whichever the record has.
TEST(SpexManagerTest, IdentifiersAndVersionBytes) {
  SpexManager m;
  for (int v : {3, 4, 5}) {
    ASSERT_TRUE(m.initialize(v));
    m.spex()->setDeviceId(0x89ABCDEFu);
    EXPECT_TRUE(m.hasDeviceId());
    EXPECT_FALSE(m.hasSerialNumber());
    EXPECT_EQ(m.deviceId(), 0x89ABCDEFull);
  }
  ASSERT_TRUE(m.initialize(6));
  EXPECT_EQ(m.deviceId(), 0u);
  // This is 2^32 + 5, so a path that cut it to 32 bits would return 5.
  m.spex()->setSerialNumber(4294967301ull);
  EXPECT_EQ(m.deviceId(), 4294967301ull);
  EXPECT_FALSE(m.hasDeviceId());
  EXPECT_TRUE(m.hasSerialNumber());
  m.spex()->setHardwareVersion(0x0A0B);
  m.spex()->setBomVersion(0x0102);
  EXPECT_EQ(m.hardwareVersionMajor(), 0x0A);
  EXPECT_EQ(m.hardwareVersionMinor(), 0x0B);
  EXPECT_EQ(m.bomVersionMajor(), 1);
  EXPECT_EQ(m.bomVersionMinor(), 2);

  ASSERT_TRUE(m.initialize(3));
  // Here the low byte is the type and the high byte the version; the other pairs below and above
  // have the major number in the high byte.
  m.setFusaScenario(0x0203);
  EXPECT_EQ(m.fusaScenarioType(), 3);
  EXPECT_EQ(m.fusaScenarioVersion(), 2);
  m.spex()->setGpsPrintHardwareVersion(0x0405);
  m.spex()->setGpsConfigurationSettingsVersion(0x0607);
  EXPECT_EQ(m.gpsPrintHardwareVersionMajor(), 4);
  EXPECT_EQ(m.gpsPrintHardwareVersionMinor(), 5);
  EXPECT_EQ(m.gpsConfigurationSettingsVersionMajor(), 6);
  EXPECT_EQ(m.gpsConfigurationSettingsVersionMinor(), 7);
}

// The forwarders reach the same field of the record.
struct Forwarder {
  // Joins the entry to the FieldOps of the same name.
  const char* name;
  bool (*has)(const SpexManager&);
  bool (*isSample)(const SpexManager&);
  void (*setSample)(SpexManager&);  // null where not forwarded
};

// The forwarding column is pasted into a macro name: N yields no entry, G a reader without setter,
// GS a reader and a setter.
#define SPEXTEST_FWD(name, Name, kindName, forwarding) SPEXTEST_FWD_##forwarding(name, Name, kindName)
#define SPEXTEST_FWD_N(name, Name, kindName)
#define SPEXTEST_FWD_G(name, Name, kindName)                                                \
  Forwarder{#name, [](const SpexManager& m) { return m.has##Name(); },                      \
            [](const SpexManager& m) { return Sample<kind::kindName>::isSample(m.name()); }, \
            nullptr},
#define SPEXTEST_FWD_GS(name, Name, kindName)                                               \
  Forwarder{#name, [](const SpexManager& m) { return m.has##Name(); },                      \
            [](const SpexManager& m) { return Sample<kind::kindName>::isSample(m.name()); }, \
            [](SpexManager& m) { m.set##Name(Sample<kind::kindName>::value()); }},

TEST(SpexManagerTest, ForwardersReachTheRecordsFields) {
  const std::vector<Forwarder> forwarders = {ZV_SPEX_FIELDS(SPEXTEST_FWD)};
  // The pinned counts catch a field that gains or loses its forwarder or setter, which the loop
  // below could not notice.
  ASSERT_EQ(forwarders.size(), 154u);
  int setters = 0;
  for (const Forwarder& f : forwarders) setters += f.setSample != nullptr;
  EXPECT_EQ(setters, 72);

  std::map<std::string, const FieldOps*> ops;
  for (const FieldOps& f : catalogue()) ops[f.name] = &f;
  for (int v : {3, 4, 5, 6}) {
    SCOPED_TRACE(v);
    for (const Forwarder& f : forwarders) {
      // A new manager for each field keeps a sample written for an earlier field from hiding a
      // forwarder that reaches the wrong place.
      SpexManager m;
      ASSERT_TRUE(m.initialize(v));
      const FieldOps& field = *ops.at(f.name);
      EXPECT_EQ(f.has(m), field.has(*m.spex())) << f.name;
      // For a field the version lacks, only the agreement on its absence is checked.
      if (!field.has(*m.spex())) continue;
      if (f.setSample)
        f.setSample(m);
      else
        field.setSample(*m.spex());
      EXPECT_TRUE(field.isSample(*m.spex())) << f.name;
      EXPECT_TRUE(f.isSample(m)) << f.name;
    }
  }
}

TEST(SpexManagerTest, DecodeThenEncodeGivesTheInputBack) {
  std::mt19937 rng(8);
  SpexManager m;
  Block out(1320);
  for (int i = 0; i < 2000; ++i) {
    // Cycles through versions 3, 4, 5 and 6. Every tenth block is 1320 to 2019 bytes long, and the
    // bytes beyond 1320 are dropped.
    const int version = 3 + i % 4;
    const int size = (i % 10 == 0) ? 1320 + static_cast<int>(rng() % 700) : 1320;
    const Block block = scrambledBlock(rng, version, size);
    ASSERT_TRUE(m.initializeFromBuffer(block.data(), size, true));
    ASSERT_EQ(m.getEncryptedSpexData(out.data()), 1320);
    ASSERT_TRUE(std::equal(out.begin(), out.end(), block.begin())) << "block " << i;
  }
  // Any size from 30 to 1320: the loaded bytes come back, zeros follow.
  for (int size = 30; size <= 1320; size += 37) {
    const Block block = scrambledBlock(rng, 4, size);
    ASSERT_TRUE(m.initializeFromBuffer(block.data(), size, true));
    ASSERT_EQ(m.getEncryptedSpexData(out.data()), 1320);
    ASSERT_TRUE(std::equal(block.begin(), block.end(), out.begin())) << size;
    ASSERT_EQ(Block(out.begin() + size, out.end()), Block(1320 - size, 0)) << size;
  }
}

}  // namespace
