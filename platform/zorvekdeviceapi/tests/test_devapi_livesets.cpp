// Sets of live data of a master's units.
#include <gtest/gtest.h>

#include "live_sets.h"

namespace {

using zvapi::LiveSetAssembler;

ZvDevice* fake(uintptr_t n) { return reinterpret_cast<ZvDevice*>(n * 16); }

ZvDataPacket packet(uint16_t counter) {
  ZvDataPacket p;
  const uint8_t c[2] = {static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, c, 2);
  return p;
}

TEST(LiveSetsTest, CompletesByCounterAndSendsPartialSetsLate) {
  LiveSetAssembler a;
  std::vector<LiveSetAssembler::Set> out;
  ZvDevice* m = fake(1);
  // Three units; counters 7 and 8 interleave.
  a.add(m, 3, fake(2), packet(7), 0, out);
  a.add(m, 3, fake(3), packet(7), 1, out);
  a.add(m, 3, fake(2), packet(8), 2, out);
  EXPECT_TRUE(out.empty());
  a.add(m, 3, fake(4), packet(7), 3, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].master, m);
  EXPECT_EQ(out[0].devices, (std::vector<ZvDevice*>{fake(2), fake(3), fake(4)}));
  for (const ZvDataPacket& p : out[0].packets) EXPECT_EQ(ZvDataPacket_packetCounter(&p), 7);
  out.clear();
  // Counter 8 misses a unit: it leaves after 100 ms, partial.
  a.add(m, 3, fake(3), packet(8), 50, out);
  a.expire(101, out);
  EXPECT_TRUE(out.empty());
  a.expire(102, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].devices.size(), 2u);
  EXPECT_TRUE(a.empty());
}

TEST(LiveSetsTest, MastersAreKeptApartAndRepeatsCloseTheOldSet) {
  LiveSetAssembler a;
  std::vector<LiveSetAssembler::Set> out;
  a.add(fake(1), 2, fake(2), packet(1), 0, out);
  a.add(fake(10), 2, fake(11), packet(1), 0, out);
  EXPECT_TRUE(out.empty());
  // The same unit and counter again (the counter wrapped): the waiting set goes out.
  a.add(fake(1), 2, fake(2), packet(1), 5, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].devices.size(), 1u);
  out.clear();
  a.drain(out);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(a.empty());
}

}  // namespace
