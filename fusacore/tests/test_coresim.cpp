// The core pipeline on the simulator's worlds: packets of sim:2 captured without host
// processing are fed to FusaCorePipeline::step and its estimates compared with the
// simulator's truth (statistics recomputed by numpy from the run's CSV).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core_fixture.h"
#include "corekalmanparams.h"
#include "corepipeline.h"
#include "simrun.h"
#include "zorvekdeviceapi/zvsimulator.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

// Each parameterised test captures a world's packets once, replays them through two fresh
// pipelines and requires bit-identical estimates. It then cross-checks the error statistics and
// holds them to limits. Packets, truths and estimates are parallel arrays, so entry i means the
// same instant in all three. A separate test checks that the worlds' sensor and site values agree
// with what the filter is configured with.
constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<FusaCorePipeline> pipeline(const coretest::Inputs& in) {
  return std::unique_ptr<FusaCorePipeline>(new FusaCorePipeline(in.user, in.hw, in.type, in.base, in.additional, in.heading));
}

std::string world(const char* name) { return simrun::worldsDir() + "/" + name + ".zva"; }

struct PipelineRun {
  std::vector<simrun::Estimate> estimates;
  Vector3 biasDegS;  // the final gyroscope bias estimate
};

PipelineRun runPipeline(const simrun::Capture& c) {
  const coretest::Inputs in;
  auto f = pipeline(in);
  PipelineRun r;
  r.estimates.reserve(c.packets.size());
  // step needs somewhere to write its packet, but the estimates are read from the pipeline's own
  // output instead.
  ZvDataPacket out;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    f->step(c.packets[i], out);
    // This is a reference into the pipeline, which moves on with the next step, so the values are
    // copied into e within the same iteration.
    const FusaCoreOutput& o = f->output;
    simrun::Estimate e;
    // Time counts from the first truth, so the first estimate is at zero. The truths must be at
    // least as many as the packets.
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    e.valid = o.filterValid;
    e.q = o.q_ls;
    for (int k = 0; k < 3; ++k) e.freeAcc[k] = o.freeAcc_l[k];
    r.estimates.push_back(e);
  }
  // Read after the last packet, so this is the bias the filter ended with, converted from rad/s.
  for (int k = 0; k < 3; ++k) r.biasDegS[k] = f->state.kalmanFeedback.bGyr[k] * 180.0 / kPi;
  return r;
}

void report(const char* name, const simrun::Errors& e, const Vector3& bias) {
  std::printf("%s: valid %d total rms %.4f p95 %.4f max %.4f | tilt rms %.4f max %.4f | heading rms %.4f max %.4f | "
              "freeAcc rms %.5f | bias %.5f %.5f %.5f deg/s\n",
              name, e.valid, e.total.rms, e.total.p95, e.total.max, e.tilt.rms, e.tilt.max, e.heading.rms, e.heading.max,
              e.freeAccRms, bias[0], bias[1], bias[2]);
}

struct WorldCase {
  const char* name;
  // Adds limits on the peak total error and the final bias. Only tumble sets it; still and turn
  // are held to rms limits.
  bool boundMaximumAndBias;
};

class CoreOnWorlds : public ::testing::TestWithParam<WorldCase> {};

}  // namespace

// The worlds keep the built-in sim:2's values, which are the default tree's hardware set
// and what the filter derives at the default user site and date.
TEST(CoreSimulatorWorlds, MatchTheDefaultTreeAndTheFilterSite) {
  const coretest::Inputs in;
  auto f = pipeline(in);
  const PipelineParams& p = f->params;
  const CoreKalmanParams kp(p);
  const SettingsFile& tree = coretest::defaultTree();
  const Vector ndGyr = tree.findValue("FUSA.LumoSeries.hw1_0.G4.ndGyr")->toVector();
  const Vector ndAcc = tree.findValue("FUSA.LumoSeries.hw1_0.A2.ndAcc")->toVector();
  const Vector sdMag = tree.findValue("FUSA.LumoSeries.hw1_0.sdMag")->toVector();
  const double sdInitBias = tree.findValue("FUSA.responsive.fv1_0.sdInitGyrBiasDeg")->toDouble();
  for (const char* name : {"", "still", "turn", "tumble", "mixed", "disturbed", "iron"}) {
    SCOPED_TRACE(name);
    ZvSimWorld w;
    if (*name) {
      ASSERT_EQ(ZvSimulator_loadWorld(world(name).c_str(), &w), ZV_RESULT_OK);
      EXPECT_EQ(simrun::runSeconds(world(name)), 300.0);
    } else {
      ZvSimulator_defaultWorld(&w);
    }
    // Points into w, so it is usable only within this iteration. It stays null when no device has
    // the port.
    const ZvSimDeviceConfig* d = nullptr;
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "sim:2") == 0) d = &w.devices[i];
    ASSERT_NE(d, nullptr);
    // The two sides use opposite signs: a device gravity of 9.81 matches a vector z component of
    // -9.81. The dip angle is negated likewise, the declination is not.
    EXPECT_NEAR(d->gravity, -p.globalParams.gravity[2], 1e-9);
    EXPECT_NEAR(d->dipDeg, -kp.kalman.dipAngleRad * 180.0 / kPi, 1e-9);
    EXPECT_NEAR(d->declinationDeg, p.globalParams.decAngleRad * 180.0 / kPi, 1e-9);
    for (int k = 0; k < 3; ++k) {
      // Noise values must be equal to the last bit, while the derived site angles get a tolerance.
      EXPECT_EQ(d->ndGyr[k], ndGyr[k]);
      EXPECT_EQ(d->ndAcc[k], ndAcc[k]);
      EXPECT_EQ(d->magNoise, sdMag[k]);
      // Every axis needs a bias for the filter to find, yet smaller than sdInitBias in deg/s.
      EXPECT_GT(std::fabs(d->gyrBias[k]), 0.0);
      EXPECT_LT(std::fabs(d->gyrBias[k]) * 180.0 / kPi, sdInitBias);
    }
    // The iron world keeps the built-in soft and hard iron; the others have a clean field.
    if (*name && std::strcmp(name, "iron") != 0) {
      // Indices 0, 4 and 8 are the diagonal, so this is the identity matrix.
      for (int k = 0; k < 9; ++k) EXPECT_EQ(d->softIron[k], k % 4 == 0 ? 1.0 : 0.0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(d->hardIron[k], 0.0);
    }
  }
}

TEST_P(CoreOnWorlds, ErrorsAgainstTheTruth) {
  const WorldCase& wc = GetParam();
  const simrun::Capture c = simrun::capture(world(wc.name), "sim:2");
  ASSERT_EQ(c.error, "");
  // At least 119600 packets: 300 s at 400 per second, less one second of slack.
  ASSERT_GE(c.packets.size(), 300u * 400 - 400);
  const PipelineRun a = runPipeline(c), b = runPipeline(c);
  const std::vector<ZvSimTruth>& truths = c.truths;
  const simrun::Errors e = simrun::orientationErrors(truths, a.estimates);
  report(wc.name, e, a.biasDegS);

  // The same stream twice gives identical output.
  ASSERT_EQ(a.estimates.size(), b.estimates.size());
  for (size_t i = 0; i < a.estimates.size(); ++i) {
    ASSERT_EQ(a.estimates[i].valid, b.estimates[i].valid) << i;
    // Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while identical NaNs match.
    ASSERT_EQ(std::memcmp(&a.estimates[i].q, &b.estimates[i].q, sizeof(ZvQuaternion)), 0) << i;
    ASSERT_EQ(std::memcmp(a.estimates[i].freeAcc, b.estimates[i].freeAcc, sizeof a.estimates[i].freeAcc), 0) << i;
  }

  // numpy recomputes the statistics from the CSV.
  // Per process: other trees' runs of this test may write theirs at the same time.
  const std::string csv = ::testing::TempDir() + "core_" + wc.name + "_" + std::to_string(::getpid()) + ".csv";
  ASSERT_TRUE(simrun::writeCsv(csv, truths, a.estimates));
  const auto py = simrun::pythonErrors(csv);
  for (const auto& s : simrun::asMap(e)) {
    // Checked first because at() throws on a missing key.
    ASSERT_EQ(py.count(s.first), 1u) << s.first;
    // The tolerance is relative: 5e-10 for a value of 0.5. The floor keeps it above zero when the
    // statistic is 0.
    EXPECT_NEAR(py.at(s.first), s.second, 1e-9 * std::max(std::fabs(s.second), 1e-12)) << s.first;
  }

  EXPECT_EQ(e.nonFiniteValid, 0);
  // Over 100000 estimates must be valid, otherwise the limits below could pass on a short stretch
  // of the run.
  ASSERT_GT(e.valid, 400 * 250);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
  if (wc.boundMaximumAndBias) {
    EXPECT_LT(e.total.max, 2.0);
    ZvSimWorld w;
    ASSERT_EQ(ZvSimulator_loadWorld(world(wc.name).c_str(), &w), ZV_RESULT_OK);
    // The device is picked by position, so sim:2 must stay third in the world file.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.biasDegS[k], w.devices[2].gyrBias[k] * 180.0 / kPi, 0.02) << k;
  }
}

// The name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
std::string worldName(const ::testing::TestParamInfo<WorldCase>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Worlds, CoreOnWorlds,
                         ::testing::Values(WorldCase{"still", false}, WorldCase{"turn", false},
                                           WorldCase{"tumble", true}),
                         worldName);
