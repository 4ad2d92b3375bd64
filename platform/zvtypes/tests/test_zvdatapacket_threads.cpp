// Readers on several threads share one packet: the accessors never write to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zvtypes/zvdatapacket.h"

namespace {

TEST(ZvDataPacketThreads, ConcurrentReadersOfOnePacket) {
  ZvDataPacket p;
  const ZvQuaternion q{0.5, 0.5, 0.5, 0.5};
  ZvDataPacket_setOrientationQuaternion(&p, &q, ZV_CS_NED);
  ZvVector3 v(1, 2, 3);
  ZvDataPacket_setCalibratedAcceleration(&p, &v);
  ZvDataPacket_setVelocity(&p, &v, ZV_CS_ENU);
  ZvDataPacket_setStatus(&p, 7);
  ZvDataPacket stale = p;
  stale.indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;  // the scanning path too
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, so p, stale and wrong must outlive the joins below. Odd t reads stale and even
    // t reads p, two threads each.
    readers.emplace_back([&, t] {
      const ZvDataPacket& packet = t % 2 ? stale : p;
      ZvVector3 out;
      ZvQuaternion r;
      ZvEuler e;
      for (int i = 0; i < 300; ++i) {
        ZvDataPacket_orientationQuaternion(&packet, &r, ZV_CS_NWU);
        ZvDataPacket_orientationEuler(&packet, &e, ZV_CS_ENU);
        ZvDataPacket_velocity(&packet, &out, ZV_CS_NED);
        // The velocity read leaves -3 in out[2], since ENU (1, 2, 3) is NED (2, 1, -3). Finding
        // 3.0 here shows that the acceleration call rewrote out.
        if (ZvDataPacket_status(&packet) != 7 || !ZvDataPacket_calibratedAcceleration(&packet, &out) ||
            out[2] != 3.0)
          ++wrong;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
