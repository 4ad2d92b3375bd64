// The 3i filter on the increments of the simulated device sim:2 (turning about the
// vertical, captured with its truth by the simulator run support): 10^5 filter steps on
// 100 Hz windows summed with SdiWindow allocate nothing, and neither does the library's
// filter object beyond the items it writes into each packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "fusa3ifilter.h"
#include "fusa3ifilterimplementation.h"
#include "library_fixture.h"
#include "sdi.h"
#include "simrun.h"
#include "test_alloc_counter.h"
#include "unit_record.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

constexpr int kSteps = 100000;     // counted filter steps
constexpr int kWarmUpSteps = 100;  // before counting: initialisation and first windows
constexpr int kPacketsPerStep = 4;  // 400 Hz increments, 100 Hz filter

// The angle in degrees between an estimate and the truth (both sensor to ENU).
double angleDeg(const Quaternion& q, const ZvQuaternion& t) {
  const double dot = std::fabs(q.w * t.w + q.x * t.x + q.y * t.y + q.z * t.z);
  return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / M_PI;
}

const simrun::Capture& sim2Capture() {
  static const simrun::Capture c = [] {
    const double seconds = (kSteps + kWarmUpSteps + 2) * kPacketsPerStep / 400.0;
    return simrun::capture(simrun::worldsDir() + "/turn.zva", "sim:2", seconds);
  }();
  return c;
}

std::unique_ptr<AbstractFilter> libraryFilter(Library& lib, UnitRecord& record) {
  const SettingsFile empty;
  return std::unique_ptr<AbstractFilter>(lib.api.createFilter(&record, 400, ZvString(""), empty, empty));
}

}  // namespace

TEST(Fusa3iAllocOnSim2, FilterStepsOnSummedIncrementsAllocateNothing) {
  ASSERT_TRUE(alloccount::seesAllocations());
  const simrun::Capture& c = sim2Capture();
  ASSERT_EQ(c.error, "");
  const size_t needed = static_cast<size_t>(kSteps + kWarmUpSteps) * kPacketsPerStep;
  ASSERT_GE(c.packets.size(), needed);

  // The product's parameter set for a fifth-generation unit ("general" profile).
  Library lib;
  UnitRecord record;
  std::unique_ptr<AbstractFilter> made = libraryFilter(lib, record);
  auto* impl = dynamic_cast<Fusa3iFilterImplementation*>(made.get());
  ASSERT_NE(impl, nullptr);
  Fusa3iFilter f(impl->filter->params);

  SdiWindow window;
  window.setDecimationRate(kPacketsPerStep);
  Fusa3iSensorData d;
  Fusa3iAiding a;
  Fusa3iRealTimeParameters rt;
  Fusa3iFilterOutput out;
  Vector3 lastMag(0.0, 0.0, 0.0);
  size_t next = 0;
  int steps = 0, withField = 0, valid = 0;
  // Reads packets up to the end of the next window and runs the filter step on it.
  auto step = [&] {
    while (next < c.packets.size()) {
      const ZvDataPacket& p = c.packets[next++];
      ZvSdiData raw;
      if (!ZvDataPacket_sdiData(&p, &raw)) continue;
      if (ZvDataPacket_containsCalibratedMagneticField(&p)) {
        ZvDataPacket_calibratedMagneticField(&p, &lastMag);
        ++withField;
      }
      if (!window.add(SdiData(raw.dq, raw.dv))) continue;
      d.dq = window.dq;
      d.dv = window.dv;
      window.restart();
      a.mag = lastMag;
      f.doOneKalmanStep(d, a, rt, out);
      ++steps;
      valid += out.orientationValid;
      return;
    }
  };
  for (int i = 0; i < kWarmUpSteps; ++i) step();
  ASSERT_TRUE(f.isInitialized());
  steps = withField = valid = 0;
  const long allocations = alloccount::allocationsOf([&] {
    for (int i = 0; i < kSteps; ++i) step();
  });
  EXPECT_EQ(steps, kSteps);
  EXPECT_EQ(allocations, 0);
  // Real steps: every window had a field sample, and the estimate follows the turning
  // unit to the end.
  EXPECT_EQ(withField, kSteps);
  EXPECT_EQ(valid, kSteps);
  const double error = angleDeg(out.q_ls, c.truths[next - 1].orientation);
  std::printf("%d steps, %ld allocations; orientation error at %.1f s: %.3f deg\n", steps, allocations,
              c.truths[next - 1].timeSeconds - c.truths[0].timeSeconds, error);
  EXPECT_LT(error, 3.0);
}

TEST(Fusa3iAllocOnSim2, TheFilterObjectAllocatesOnlyForThePacketItemsItWrites) {
  // oneStep windows the packets with its own SdiWindow and writes orientation, free
  // acceleration and status into the packet; the packet functions allocate for each
  // item written. The same three writes on a copy of each input packet count what they
  // allocate; the filter object's own work must add nothing to it.
  ASSERT_TRUE(alloccount::seesAllocations());
  const simrun::Capture& c = sim2Capture();
  ASSERT_EQ(c.error, "");
  const size_t warmUp = static_cast<size_t>(kWarmUpSteps) * kPacketsPerStep;
  const size_t counted = static_cast<size_t>(kSteps) * kPacketsPerStep;
  ASSERT_GE(c.packets.size(), warmUp + counted);

  Library lib;
  UnitRecord record;
  std::unique_ptr<AbstractFilter> f = libraryFilter(lib, record);
  ASSERT_NE(f, nullptr);
  for (size_t i = 0; i < warmUp; ++i) {
    ZvDataPacket p(c.packets[i]);
    f->oneStep(p, ZV_RESET_NONE);
  }
  ASSERT_TRUE(f->isInitialized());

  long byFilter = 0, byWrites = 0;
  size_t mismatches = 0, validPackets = 0;
  ZvQuaternion q{0, 0, 0, 0};
  for (size_t i = warmUp; i < warmUp + counted; ++i) {
    ZvDataPacket p(c.packets[i]), writes(c.packets[i]);
    const long n = alloccount::allocationsOf([&] { f->oneStep(p, ZV_RESET_NONE); });
    ZvQuaternion written{0, 0, 0, 0};
    ZvDataPacket_orientationQuaternion(&p, &written, 0);
    ZvVector3 freeAcc;
    ZvDataPacket_freeAcceleration(&p, &freeAcc, 0);
    const uint32_t status = ZvDataPacket_status(&p);
    const long w = alloccount::allocationsOf([&] {
      ZvDataPacket_setOrientationQuaternion(&writes, &written, 0);
      ZvDataPacket_setFreeAcceleration(&writes, &freeAcc);
      ZvDataPacket_setStatus(&writes, status);
    });
    byFilter += n;
    byWrites += w;
    mismatches += n != w;
    validPackets += (status & 0x02) != 0;
    q = written;
  }
  std::printf("%zu packets (%d steps): oneStep %ld allocations, its packet writes %ld\n", counted, kSteps, byFilter,
              byWrites);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(byFilter, byWrites);
  EXPECT_EQ(validPackets, counted);
  const size_t last = warmUp + counted - 1;
  EXPECT_LT(angleDeg(Quaternion(q.w, q.x, q.y, q.z), c.truths[last].orientation), 3.0);
}
