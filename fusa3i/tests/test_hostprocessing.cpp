// The 3i library as the device programming interface loads it: the profile of the
// simulated fifth-generation unit sim:5, the orientation the host computes for its
// packets against the simulator's truth, and filter objects on a recording of it.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "fusa3ifilterimplementation.h"
#include "library_fixture.h"
#include "simrun.h"
#include "unit_record.h"

namespace {

// The libraries load at the first control of the process.
const int kHostFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

class Fusa3iHost : public SimFixture {
 protected:
  void SetUp() override {
    (void)kHostFilterPath;
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
};

}  // namespace

TEST_F(Fusa3iHost, GeneralProfileOrientsTheTumblingUnit) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(d, &list);
  bool offered = false;
  for (const ZvFilterProfile& p : list)
    if (std::string(p.label) == "general") {
      offered = true;
      EXPECT_EQ(p.filterType, 'I');
      EXPECT_EQ(p.filterMajor, 5);
      EXPECT_EQ(p.filterMinor, 1);
    }
  ASSERT_TRUE(offered);
  const ZvString name("general");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(d, &name));
  ZvDevice_setOptions(d, ZV_OPTION_ORIENTATION, 0);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  for (int t = 0; t < 40000; t += 100) {
    const size_t before = recorder.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 40; })) << t;
  }
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  std::vector<ZvDataPacket> packets;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    packets = recorder.packets;
  }
  ASSERT_GT(packets.size(), 15900u);
  std::vector<ZvSimTruth> truths(packets.size());
  std::vector<simrun::Estimate> estimates(packets.size());
  int before = 0, unmarkedAfter = 0, withoutOrientation = 0;
  bool started = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(ZvSimulator_truth("sim:5", packets[i].sampleCounter, &truths[i]));
    ZvQuaternion q{0, 0, 0, 0};
    if (!ZvDataPacket_orientationQuaternion(&packets[i], &q, 0)) {
      ++withoutOrientation;
      continue;
    }
    const bool zero = q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0;
    const bool valid = (ZvDataPacket_status(&packets[i]) & 0x02) != 0;
    started = started || !zero;
    if (!started) {
      ++before;
      EXPECT_FALSE(valid) << i;
    } else if (zero || !valid) {
      ++unmarkedAfter;
    }
    simrun::Estimate& e = estimates[i];
    e.t = truths[i].timeSeconds - truths[0].timeSeconds;
    e.valid = valid && !zero;
    e.q = q;
    ZvVector3 fa;
    ASSERT_TRUE(ZvDataPacket_freeAcceleration(&packets[i], &fa, 0)) << i;
    for (int k = 0; k < 3; ++k) e.freeAcc[k] = fa.storage[k];
  }
  const simrun::Errors e = simrun::orientationErrors(truths, estimates, 30.0);
  std::printf("host processing on sim:5: %d packets before initialisation; from 30 s tilt RMS %.4f deg, heading RMS "
              "%.4f deg, free acceleration RMS %.4f m/s2\n",
              before, e.tilt.rms, e.heading.rms, e.freeAccRms);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(withoutOrientation, 0);
  EXPECT_EQ(unmarkedAfter, 0);
  EXPECT_GT(e.valid, 3900);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
}

namespace {

// The orientation of each packet after a filter object's step, from packet `from` on.
std::vector<ZvQuaternion> orientations(AbstractFilter& f, const std::vector<ZvDataPacket>& in, size_t from, size_t to) {
  std::vector<ZvQuaternion> out;
  for (size_t i = from; i < to; ++i) {
    ZvDataPacket p(in[i]);
    f.oneStep(p, ZV_RESET_NONE);
    ZvQuaternion q{0, 0, 0, 0};
    ZvDataPacket_orientationQuaternion(&p, &q, 0);
    out.push_back(q);
  }
  return out;
}

}  // namespace

TEST_F(Fusa3iHost, RecordingReplaysAndRestoresLikeTheLiveRun) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  const std::string file = ::testing::TempDir() + "fusa3i_sim5_" + std::to_string(::getpid()) + ".ktb";
  const ZvString path(file.c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_startRecording(d));
  const size_t before = recorder.packetCount();
  for (int t = 0; t < 30000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 12000; }));
  ASSERT_TRUE(deliveredSoFar(d, recorder));
  ASSERT_TRUE(ZvDevice_stopRecording(d));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  std::vector<ZvDataPacket> live;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    live.assign(recorder.packets.begin() + static_cast<std::ptrdiff_t>(before), recorder.packets.end());
  }
  // The recording read back through a file device of a control of its own.
  std::vector<ZvDataPacket> recorded;
  {
    ZvControl* reader = ZvControl_construct();
    ASSERT_TRUE(ZvControl_openLogFile(reader, &path));
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(reader, &none);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ZvDevice_loadLogFile(f));
    ASSERT_TRUE(waitFor([&] { return ZvDevice_getDataPacketCount(f) >= static_cast<int>(live.size()); }));
    for (int i = 0; i < ZvDevice_getDataPacketCount(f); ++i) {
      ZvDataPacket p;
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, i, &p));
      recorded.push_back(p);
    }
    ZvControl_destruct(reader);
  }
  std::remove(file.c_str());
  ASSERT_EQ(recorded.size(), live.size());

  fusa3itest::Library lib;
  fusa3itest::UnitRecord record;
  const zorvek::SettingsFile empty;
  auto make = [&](const zorvek::SettingsFile& saved) {
    return std::unique_ptr<AbstractFilter>(lib.api.createFilter(&record, 400, ZvString(), empty, saved));
  };
  // The recording gives the live run's outputs, bit for bit.
  std::unique_ptr<AbstractFilter> onLive = make(empty), onFile = make(empty);
  const std::vector<ZvQuaternion> a = orientations(*onLive, live, 0, live.size());
  const std::vector<ZvQuaternion> b = orientations(*onFile, recorded, 0, recorded.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].w, b[i].w) << i;
    ASSERT_EQ(a[i].x, b[i].x) << i;
    ASSERT_EQ(a[i].y, b[i].y) << i;
    ASSERT_EQ(a[i].z, b[i].z) << i;
  }
  // Saved at a window boundary in the middle and restored, a filter goes on as the
  // uninterrupted run.
  const size_t cut = 6000;
  std::unique_ptr<AbstractFilter> first = make(empty);
  orientations(*first, recorded, 0, cut);
  zorvek::SettingsFile saved;
  first->saveState(saved);
  ASSERT_FALSE(saved.empty());
  std::unique_ptr<AbstractFilter> restored = make(saved);
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->isInitialized());
  const std::vector<ZvQuaternion> c = orientations(*restored, recorded, cut, recorded.size());
  double worst = 0;
  for (size_t i = 0; i < c.size(); ++i)
    worst = std::max({worst, std::fabs(c[i].w - b[cut + i].w), std::fabs(c[i].x - b[cut + i].x),
                      std::fabs(c[i].y - b[cut + i].y), std::fabs(c[i].z - b[cut + i].z)});
  std::printf("restored at packet %zu of the recording: largest difference %.3g\n", cut, worst);
  EXPECT_LT(worst, 1e-12);
}
