// The core library as the device programming interface loads it: the profiles of the
// simulated X-series device, the filter's orientation in its packets, on the simulator's
// worlds against the pipeline and the truth, and a heading reset of a running device.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core_fixture.h"
#include "corepipeline.h"
#include "devapi_fixture.h"
#include "orientationresets.h"
#include "simrun.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

class HostRecorder : public Recorder {
 public:
  void onError(ZvDevice*, ZvResultValue r) override {
    std::lock_guard<std::mutex> l(mutex);
    errors.push_back(r);
  }
  std::vector<int> errors;
};

class HostProfiles : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ZvControl_addCallbackHandler(control, host.callbackTable(), 1);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  HostRecorder host;
};

}  // namespace

TEST_F(HostProfiles, XSeriesDeviceListsTheCoreProfiles) {
  (void)kFilterPath;
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(x).number, 0x06780003u);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(x, &list);
  std::string labels;
  for (const ZvFilterProfile& p : list) {
    labels += std::string(p.label) + " ";
    EXPECT_EQ(p.filterType, 'C');
    EXPECT_EQ(p.filterMajor, 1);
    EXPECT_EQ(p.filterMinor, 0);
  }
  EXPECT_EQ(labels, "responsive highdynamic relativeheading ");
  // The built-in profiles again, and a file without a profile list refused.
  const ZvString builtIn("");
  EXPECT_EQ(ZvControl_loadFilterProfiles(control, &builtIn), ZV_RESULT_OK);
  ZvDevice_availableBrioFilterProfiles(x, &list);
  EXPECT_EQ(list.count(), 3u);
}

TEST_F(HostProfiles, ASelectedProfileGivesTheFiltersOrientation) {
  ZvDevice* x = open("sim:2");
  ASSERT_NE(x, nullptr);
  const ZvString name("responsive");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(x, &name));
  EXPECT_STREQ(ZvDevice_brioFilterProfile(x).label, "responsive");
  ZvDevice_setOptions(x, ZV_OPTION_ORIENTATION, 0);
  const size_t from = host.packetCount();
  ASSERT_TRUE(ZvDevice_gotoMeasurement(x));
  auto oriented = [&] {
    std::lock_guard<std::mutex> l(host.mutex);
    for (size_t i = from; i < host.packets.size(); ++i)
      if (ZvDataPacket_containsOrientation(&host.packets[i])) return true;
    return false;
  };
  for (int t = 0; t < 20000 && !oriented(); t += 100) {
    const size_t before = host.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return host.packetCount() > before; })) << t;
  }
  ASSERT_TRUE(ZvDevice_gotoConfig(x));
  std::lock_guard<std::mutex> l(host.mutex);
  EXPECT_TRUE(host.errors.empty());
  size_t withOrientation = 0;
  for (size_t i = from; i < host.packets.size(); ++i) {
    ZvQuaternion q;
    if (!ZvDataPacket_orientationQuaternion(&host.packets[i], &q, 0)) continue;
    ++withOrientation;
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-9);
  }
  EXPECT_GT(withOrientation, 0u);
}

namespace {

constexpr double kDeg = 180.0 / 3.14159265358979323846;

std::string world(const char* name) { return simrun::worldsDir() + "/" + name + ".zva"; }

// The angle of the heading part of q (degrees).
double headingDeg(const ZvQuaternion& q) {
  ZvQuaternion h, i;
  zorvek::filterframe::computeOrientations(q, h, i);
  return 2.0 * std::atan2(std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z), std::fabs(h.w)) * kDeg;
}

struct HostWorld {
  const char* name;
  bool gated;  // the pipeline's bounds are asserted
};

class CoreThroughTheHost : public ::testing::TestWithParam<HostWorld> {};

}  // namespace

// sim:2 with the core profile, run by the device programming interface: every packet's
// orientation and free acceleration are the pipeline's on the same packets, value for
// value; on the gated worlds they keep the pipeline's bounds against the truth.
TEST_P(CoreThroughTheHost, PacketsCarryThePipelinesOrientation) {
  const HostWorld& w = GetParam();
  simrun::HostProcessing host;
  host.profile = "responsive";
  const simrun::Capture c = simrun::capture(world(w.name), "sim:2", 0.0, host);
  ASSERT_EQ(c.error, "");
  ASSERT_GE(c.packets.size(), 300u * 400 - 400);
  const coretest::Inputs in;
  zorvek::fusacore::FusaCorePipeline reference(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  std::vector<simrun::Estimate> estimates;
  estimates.reserve(c.packets.size());
  ZvDataPacket out;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    reference.step(c.packets[i], out);
    simrun::Estimate e;
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    e.valid = ZvDataPacket_orientationQuaternion(&c.packets[i], &e.q, 0) != 0;
    ASSERT_EQ(e.valid, reference.output.filterValid) << i;
    if (e.valid) {
      ZvVector3 a;
      ASSERT_TRUE(ZvDataPacket_freeAcceleration(&c.packets[i], &a)) << i;
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = a.storage[k];
      const ZvQuaternion& q = reference.output.q_ls;
      ASSERT_TRUE(e.q.w == q.w && e.q.x == q.x && e.q.y == q.y && e.q.z == q.z) << i;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(e.freeAcc[k], reference.output.freeAcc_l[k]) << i;
    }
    estimates.push_back(e);
  }
  const simrun::Errors e = simrun::orientationErrors(c.truths, estimates);
  std::printf("%s: valid %d total rms %.4f max %.4f | tilt rms %.4f | heading rms %.4f | freeAcc rms %.5f\n", w.name,
              e.valid, e.total.rms, e.total.max, e.tilt.rms, e.heading.rms, e.freeAccRms);
  EXPECT_EQ(e.nonFiniteValid, 0);
  if (!w.gated) return;
  ASSERT_GT(e.valid, 400 * 250);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
}

std::string hostWorldName(const ::testing::TestParamInfo<HostWorld>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Worlds, CoreThroughTheHost,
                         ::testing::Values(HostWorld{"still", true}, HostWorld{"turn", true}, HostWorld{"tumble", true},
                                           HostWorld{"mixed", true}, HostWorld{"disturbed", false},
                                           HostWorld{"iron", false}),
                         hostWorldName);

// A heading reset asked of the running device in the converged still world, after the
// packets of the first 60 s were delivered: from the next packet on the output is the
// pipeline's orientation with the heading of that packet's orientation taken off, so its
// heading is zero there and moves afterwards only as the estimate does.
TEST(CoreThroughTheHostReset, HeadingResetGivesZeroHeading) {
  simrun::HostProcessing host;
  host.profile = "responsive";
  host.onStep = [](ZvDevice* d, int64_t step) {
    if (step == 599) {
      EXPECT_TRUE(ZvDevice_resetOrientation(d, ZV_RESET_HEADING));
    }
  };
  const simrun::Capture c = simrun::capture(world("still"), "sim:2", 90.0, host);
  ASSERT_EQ(c.error, "");
  const coretest::Inputs in;
  zorvek::fusacore::FusaCorePipeline reference(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  size_t first = c.packets.size();
  ZvQuaternion heading{1, 0, 0, 0}, inclination;
  ZvDataPacket out;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    reference.step(c.packets[i], out);
    ZvQuaternion q;
    if (!ZvDataPacket_orientationQuaternion(&c.packets[i], &q, 0)) continue;
    const ZvQuaternion& p = reference.output.q_ls;
    if (first == c.packets.size() && headingDeg(q) < 1e-9) {
      first = i;
      zorvek::filterframe::computeOrientations(p, heading, inclination);
      ASSERT_GT(headingDeg(p), 10.0);
    }
    // Before the reset the packet holds the pipeline's orientation, after it heading ⊗ it.
    const ZvQuaternion e = i < first ? p : zorvek::filterframe::alignedOrientation(p, {heading, {1, 0, 0, 0}});
    ASSERT_NEAR(q.w, e.w, 1e-12) << i;
    ASSERT_NEAR(q.x, e.x, 1e-12) << i;
    ASSERT_NEAR(q.y, e.y, 1e-12) << i;
    ASSERT_NEAR(q.z, e.z, 1e-12) << i;
  }
  ASSERT_LT(first, c.packets.size());
  const double tReset = c.truths[first].timeSeconds - c.truths[0].timeSeconds;
  EXPECT_GE(tReset, 59.9);
  EXPECT_LE(tReset, 60.1);
}
