// The core pipeline on packets captured from the simulated X-series device (sim:2,
// exact increments, field noise, clean field) without host processing, against the
// simulator's truth. The simulated field has no declination: the filter, which turns
// magnetic into true north at its site, is expected off in heading by exactly the
// declination, which the heading error takes out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "core_fixture.h"
#include "corepipeline.h"
#include "devapi_fixture.h"
#include "zorvekdeviceapi/zvsimulator.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

struct Errors {
  double tiltRms = 0, tiltMax = 0, headingRms = 0, headingMax = 0, totalMax = 0, freeAccRms = 0;
  double tiltP95 = 0, headingP95 = 0, totalP95 = 0, totalRms = 0;
  double biasDegS = 0;  // largest estimated bias component at the end (sim:2's is 0)
  int valid = 0;
};

double twistAboutUp(const ZvQuaternion& r) {
  double a = 2.0 * std::atan2(r.z, r.w);
  while (a > M_PI) a -= 2 * M_PI;
  while (a < -M_PI) a += 2 * M_PI;
  return a;
}

class CoreOnSimulator : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    auto f = pipeline();
    const Vector3& g = f->params.globalParams.gravity;
    const Vector3& h = f->params.globalParams.earthMagField;
    for (int i = 0; i < w.deviceCount; ++i) {
      ZvSimDeviceConfig& d = w.devices[i];
      d.motion = motion;
      d.turnRate = 0.3;
      for (int k = 0; k < 9; ++k) d.softIron[k] = k % 4 == 0 ? 1.0 : 0.0;
      for (int k = 0; k < 3; ++k) d.hardIron[k] = 0.0;
      d.gravity = std::fabs(g[2]);
      d.dipDeg = std::atan2(std::fabs(h[2]), std::hypot(h[0], h[1])) * 180.0 / M_PI;
    }
    w.seed = 17;
  }
  void SetUp() override {
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  static std::unique_ptr<FusaCorePipeline> pipeline() {
    const coretest::Inputs in;
    return std::unique_ptr<FusaCorePipeline>(
        new FusaCorePipeline(in.user, in.hw, in.type, in.base, in.additional, in.heading));
  }
  // Packets of seconds of measurement.
  std::vector<ZvDataPacket> capture(int seconds) {
    ZvDevice* d = open("sim:2");
    EXPECT_NE(d, nullptr);
    if (!d) return {};
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    for (int t = 0; t < seconds * 1000; t += 100) ZvSimulator_advance(100);
    const size_t expected = static_cast<size_t>(seconds) * 400 - 400;
    EXPECT_TRUE(waitFor([&] { return recorder.packetCount() >= expected; }, 60000));
    std::lock_guard<std::mutex> l(recorder.mutex);
    return recorder.packets;
  }
  // 95th percentile with linear interpolation between the sorted values.
  static double percentile95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double x = 0.95 * (v.size() - 1);
    const size_t i = static_cast<size_t>(x);
    return i + 1 < v.size() ? v[i] + (x - i) * (v[i + 1] - v[i]) : v[i];
  }
  Errors run(const std::vector<ZvDataPacket>& packets, FusaCorePipeline& f, std::vector<ZvQuaternion>* outs,
             const char* csvPath = nullptr) {
    Errors e;
    std::vector<double> tilts, headings, totals;
    FILE* csv = csvPath ? std::fopen(csvPath, "w") : nullptr;
    if (csv) std::fprintf(csv, "t,valid,qw,qx,qy,qz,ew,ex,ey,ez,ax,ay,az,declination\n");
    const double declination = f.params.globalParams.decAngleRad;
    double tilt2 = 0, heading2 = 0, acc2 = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      ZvDataPacket out;
      ZvDataPacket_construct(&out);
      f.step(packets[i], out);
      ZvSimTruth truth;
      EXPECT_TRUE(ZvSimulator_truth("sim:2", packets[i].sampleCounter, &truth));
      const FusaCoreOutput& o = f.output;
      if (outs) outs->push_back(o.q_ls);
      const double seconds = i / 400.0;
      if (csv)
        std::fprintf(csv, "%.17g,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", seconds,
                     o.filterValid ? 1 : 0, truth.orientation.w, truth.orientation.x, truth.orientation.y,
                     truth.orientation.z, o.q_ls.w, o.q_ls.x, o.q_ls.y, o.q_ls.z, o.freeAcc_l[0], o.freeAcc_l[1],
                     o.freeAcc_l[2], declination);
      if (o.filterValid) {
        EXPECT_TRUE(std::isfinite(o.q_ls.w) && std::isfinite(o.freeAcc_l[0]));
      }
      if (o.filterValid && seconds >= 30.0) {
        const Quaternion q(truth.orientation), qh(o.q_ls);
        // tilt: estimated against true vertical (sensor-frame up vectors)
        Vector3 up(0, 0, 1), a, b;
        a.setRotateVecByInvQuat(up, q);
        b.setRotateVecByInvQuat(up, qh);
        Vector3 cross;
        cross.setVecCrossVec(a, b);
        const double sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        const double tilt = std::atan2(sine, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * 180 / M_PI;
        Quaternion r;
        r.setQuatMulInvQuat(qh, q);
        double heading = (twistAboutUp(r) + declination) * 180 / M_PI;
        // total: against the truth turned by the expected declination offset
        Quaternion offset, expected;
        offset.setRotateZ(-declination);
        expected.setQuatMulQuat(offset, q);
        Quaternion d;
        d.setQuatMulInvQuat(qh, expected);
        const double total = 2 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::fabs(d.w)) * 180 / M_PI;
        // free acceleration: the device has none
        double fa = 0;
        for (int k = 0; k < 3; ++k) fa += o.freeAcc_l[k] * o.freeAcc_l[k];
        tilts.push_back(tilt), headings.push_back(std::fabs(heading)), totals.push_back(total);
        tilt2 += tilt * tilt, heading2 += heading * heading, acc2 += fa;
        e.tiltMax = std::max(e.tiltMax, tilt), e.headingMax = std::max(e.headingMax, std::fabs(heading));
        e.totalMax = std::max(e.totalMax, total);
        ++e.valid;
      }
      ZvDataPacket_destruct(&out);
    }
    for (int k = 0; k < 3; ++k)
      e.biasDegS = std::max(e.biasDegS, std::fabs(f.state.kalmanFeedback.bGyr[k]) * 180 / M_PI);
    if (csv) std::fclose(csv);
    if (e.valid) {
      e.tiltP95 = percentile95(tilts), e.headingP95 = percentile95(headings), e.totalP95 = percentile95(totals);
      double t2 = 0;
      for (double t : totals) t2 += t * t;
      e.totalRms = std::sqrt(t2 / e.valid);
      e.tiltRms = std::sqrt(tilt2 / e.valid), e.headingRms = std::sqrt(heading2 / e.valid);
      e.freeAccRms = std::sqrt(acc2 / e.valid);
    }
    return e;
  }
  ZvSimMotion motion = ZV_SIM_MOTION_STILL;
};

class CoreOnSimulatorStill : public CoreOnSimulator {};
class CoreOnSimulatorTurn : public CoreOnSimulator {
  void SetUp() override {
    motion = ZV_SIM_MOTION_TURNING;
    CoreOnSimulator::SetUp();
  }
};
class CoreOnSimulatorTumble : public CoreOnSimulator {
  void SetUp() override {
    motion = ZV_SIM_MOTION_TUMBLING;
    CoreOnSimulator::SetUp();
  }
};

void report(const char* world, const Errors& e) {
  std::printf("%s: valid %d tilt rms %.4f max %.4f heading rms %.4f max %.4f total max %.4f freeAcc rms %.5f bias %.5f\n",
              world, e.valid, e.tiltRms, e.tiltMax, e.headingRms, e.headingMax, e.totalMax, e.freeAccRms, e.biasDegS);
}

}  // namespace

TEST_F(CoreOnSimulatorStill, ErrorsAgainstTheTruth) {
  const auto packets = capture(90);
  auto f = pipeline(), g = pipeline();
  std::vector<ZvQuaternion> a, b;
  const std::string csv = ::testing::TempDir() + "core_still.csv";
  const Errors e = run(packets, *f, &a, csv.c_str());
  run(packets, *g, &b);
  // The same statistics recomputed by numpy from the CSV.
  const std::string script = std::string(ZV_PROFILE_TREE).substr(0, std::string(ZV_PROFILE_TREE).rfind("profiles/")) +
                             "tests/orientation_errors.py";
  FILE* py = ::popen(("/usr/bin/python3 " + script + " " + csv).c_str(), "r");
  ASSERT_NE(py, nullptr);
  std::map<std::string, double> stats;
  char name[64];
  double value;
  while (std::fscanf(py, "%63s %lf", name, &value) == 2) stats[name] = value;
  ASSERT_EQ(::pclose(py), 0);
  const std::pair<const char*, double> ours[] = {
      {"tiltRms", e.tiltRms},       {"tiltP95", e.tiltP95},       {"tiltMax", e.tiltMax},
      {"headingRms", e.headingRms}, {"headingP95", e.headingP95}, {"headingMax", e.headingMax},
      {"totalRms", e.totalRms},     {"totalP95", e.totalP95},     {"totalMax", e.totalMax},
      {"freeAccRms", e.freeAccRms}};
  for (const auto& s : ours) {
    ASSERT_EQ(stats.count(s.first), 1u) << s.first;
    EXPECT_NEAR(stats[s.first], s.second, 1e-9 * std::max(std::fabs(s.second), 1e-12)) << s.first;
  }
  report("still", e);
  ASSERT_GT(e.valid, 400 * 50);
  EXPECT_LT(e.tiltRms, 0.5);
  EXPECT_LT(e.headingRms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(ZvQuaternion)), 0) << i;
}

TEST_F(CoreOnSimulatorTurn, ErrorsAgainstTheTruth) {
  const auto packets = capture(90);
  auto f = pipeline();
  const Errors e = run(packets, *f, nullptr);
  report("turn", e);
  ASSERT_GT(e.valid, 400 * 50);
  EXPECT_LT(e.tiltRms, 0.5);
  EXPECT_LT(e.headingRms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
}

TEST_F(CoreOnSimulatorTumble, ErrorsAgainstTheTruth) {
  const auto packets = capture(90);
  auto f = pipeline();
  const Errors e = run(packets, *f, nullptr);
  report("tumble", e);
  ASSERT_GT(e.valid, 400 * 50);
  EXPECT_LT(e.tiltRms, 0.5);
  EXPECT_LT(e.headingRms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
  EXPECT_LT(e.totalMax, 2.0);
  EXPECT_LT(e.biasDegS, 0.02);
}
