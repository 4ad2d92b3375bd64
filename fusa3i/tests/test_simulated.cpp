// The 3i library on the simulated fifth-generation unit sim:5: packets captured in manual
// clock mode, fed to filter objects of the library and compared with the simulator's
// truth (statistics recomputed by numpy from each run's CSV); the learning steps on the
// simulator's bias step, soft and hard iron and six-position runs.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "fusa3ifilterimplementation.h"
#include "library_fixture.h"
#include "simrun.h"
#include "unit_record.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

constexpr double kDegS = 0.017453292519943295;

std::string sim5World(const char* name) { return std::string(FUSA3I_WORLDS_DIR) + "/" + name + ".zva"; }

struct Sim5Run {
  std::vector<simrun::Estimate> estimates;
  int beforeInitialisation = 0;  // zero quaternion with bit 0x02 clear, before the first estimate
  int unmarkedAfter = 0;         // packets after it without a valid orientation
  bool zeroAndInvalidBefore = true;
  Vector3 gyrBias{0, 0, 0};      // the last estimate, rad/s
};

using Prepare = std::function<void(Fusa3iFilterImplementation&)>;
// Called after each packet with the time since the first one.
using Watch = std::function<void(Fusa3iFilterImplementation&, double)>;

Sim5Run runFilter(const simrun::Capture& c, int rate, const Prepare& prepare = {}, const Watch& watch = {},
                  const char* profile = "") {
  Sim5Run r;
  Library lib;
  UnitRecord record;
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&record, rate, ZvString(profile), empty, empty));
  auto* impl = dynamic_cast<Fusa3iFilterImplementation*>(f.get());
  EXPECT_NE(impl, nullptr);
  if (!impl) return r;
  if (prepare) prepare(*impl);
  bool started = false;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    ZvDataPacket p(c.packets[i]);
    f->oneStep(p, ZV_RESET_NONE);
    ZvQuaternion q{0, 0, 0, 0};
    ZvDataPacket_orientationQuaternion(&p, &q, 0);
    const bool valid = (ZvDataPacket_status(&p) & 0x02) != 0;
    const bool zero = q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0;
    simrun::Estimate e;
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    if (!zero) started = true;
    if (!started) {
      ++r.beforeInitialisation;
      r.zeroAndInvalidBefore = r.zeroAndInvalidBefore && !valid;
    } else if (zero || !valid) {
      ++r.unmarkedAfter;
    }
    e.valid = valid && !zero;
    e.q = q;
    ZvVector3 fa;
    if (ZvDataPacket_freeAcceleration(&p, &fa, 0))
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = fa.storage[k];
    r.estimates.push_back(e);
    if (watch) watch(*impl, e.t);
  }
  r.gyrBias = impl->output.gyrBias;
  return r;
}

simrun::Capture captureSim5(const char* name) {
  simrun::Capture c = simrun::capture(sim5World(name), "sim:5");
  EXPECT_EQ(c.error, "");
  return c;
}

// The worlds several tests read are captured once per process and shared (the simulator
// gives the same packets for the same world file), and so is the default filter's run
// at 400 Hz on them.
const simrun::Capture& sharedSim5(const char* name) {
  static std::map<std::string, simrun::Capture> captures;
  auto it = captures.find(name);
  if (it == captures.end()) it = captures.emplace(name, captureSim5(name)).first;
  return it->second;
}

const Sim5Run& defaultRun(const char* name) {
  static std::map<std::string, Sim5Run> runs;
  auto it = runs.find(name);
  if (it == runs.end()) it = runs.emplace(name, runFilter(sharedSim5(name), 400)).first;
  return it->second;
}

// The C++ statistics and numpy's from the run's CSV agree.
void expectNumpyAgrees(const char* name, const simrun::Capture& c, const Sim5Run& r, double from) {
  // Per process: other trees' runs of this test may write theirs at the same time.
  const std::string csv = ::testing::TempDir() + "fusa3i_" + name + "_" + std::to_string(::getpid()) + ".csv";
  ASSERT_TRUE(simrun::writeCsv(csv, c.truths, r.estimates));
  const auto py = simrun::pythonErrors(csv, from);
  const auto cpp = simrun::asMap(simrun::orientationErrors(c.truths, r.estimates, from));
  ASSERT_FALSE(py.empty());
  for (const auto& kv : cpp) {
    ASSERT_TRUE(py.count(kv.first)) << kv.first;
    EXPECT_NEAR(py.at(kv.first), kv.second, 1e-6 * std::max(1.0, std::fabs(kv.second))) << name << " " << kv.first;
  }
  std::remove(csv.c_str());
}

}  // namespace

TEST(Fusa3iOnSim5, StillTurningAndTumblingAgainstTruth) {
  for (const char* name : {"sim5_still", "sim5_turn", "sim5_tumble"}) {
    const simrun::Capture& c = sharedSim5(name);
    ASSERT_GT(c.packets.size(), 23900u) << name;
    const Sim5Run& r = defaultRun(name);
    const simrun::Errors e = simrun::orientationErrors(c.truths, r.estimates, 30.0);
    std::printf("%s: %d packets before initialisation; from 30 s: tilt RMS %.4f deg, heading RMS %.4f deg, total "
                "max %.4f deg, free acceleration RMS %.4f m/s2\n",
                name, r.beforeInitialisation, e.tilt.rms, e.heading.rms, e.total.max, e.freeAccRms);
    // The first packet carries a field sample: the filter steps on it and initialises.
    EXPECT_EQ(r.beforeInitialisation, 0) << name;
    EXPECT_TRUE(r.zeroAndInvalidBefore) << name;
    EXPECT_EQ(r.unmarkedAfter, 0) << name;
    EXPECT_EQ(e.nonFiniteValid, 0) << name;
    EXPECT_GT(e.valid, 11900) << name;
    EXPECT_LT(e.tilt.rms, 0.5) << name;
    EXPECT_LT(e.heading.rms, 2.0) << name;
    expectNumpyAgrees(name, c, r, 30.0);
  }
}

TEST(Fusa3iOnSim5, MappingProfileOrientsTheStillUnit) {
  const simrun::Capture& c = sharedSim5("sim5_still");
  const Sim5Run r = runFilter(c, 400, {}, {}, "vru_general_ORV");
  const simrun::Errors e = simrun::orientationErrors(c.truths, r.estimates, 30.0);
  std::printf("vru_general_ORV on sim5_still: tilt RMS %.4f deg, heading RMS %.4f deg\n", e.tilt.rms, e.heading.rms);
  EXPECT_EQ(r.unmarkedAfter, 0);
  EXPECT_GT(e.valid, 11900);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
}

TEST(Fusa3iOnSim5, FreeAccelerationAtRestAtEveryRate) {
  const struct {
    const char* world;
    int rate;
  } runs[] = {{"sim5_still", 400}, {"sim5_rest200", 200}, {"sim5_rest250", 250}};
  Sim5Run other;
  for (const auto& run : runs) {
    const simrun::Capture& c = sharedSim5(run.world);
    ASSERT_GT(c.packets.size(), static_cast<size_t>(19 * run.rate)) << run.world;
    const Sim5Run& r = run.rate == 400 ? defaultRun(run.world) : (other = runFilter(c, run.rate));
    const simrun::Errors e = simrun::orientationErrors(c.truths, r.estimates, 10.0);
    std::printf("%s at %d Hz: free acceleration RMS %.4f m/s2 from 10 s, tilt RMS %.4f deg\n", run.world, run.rate,
                e.freeAccRms, e.tilt.rms);
    EXPECT_EQ(r.unmarkedAfter, 0) << run.world;
    EXPECT_GT(e.valid, 9 * run.rate) << run.world;
    EXPECT_LT(e.freeAccRms, 0.05) << run.world;
  }
}

namespace {

// The profile of the zero-rotation runs: every still window of 0.1 s (ten samples) is an
// update, with the measurement noise f_cZruNoise·sQvGyr.
void zeroRotationProfile(Fusa3iParams& p, double f_cZruNoise, bool continuous) {
  p.cZruSamplesThreshold = 1;
  p.nrZruCheck = 1e12;
  p.doCZruUpdate = continuous;
  p.stillnessDetectionRate = 10.0;
  p.f_cZruNoise = f_cZruNoise;
}

// What Kalman theory gives for the bias of the unit record (rate noise density 0.0347 °/s/√Hz,
// bias coefficient 0.0056 °/s over 200 s, so a random walk of q = 0.0056²·3/200 (°/s)²/s)
// measured by a window's mean rate every 0.1 s with the noise R = f_cZruNoise·0.0347/√0.01
// (°/s), that is r = R²·0.1 (°/s)²·s: the steady standard deviation (q·r)^¼ and the time
// constant √(r/q) with which the estimate follows a step.
struct BiasTheory {
  double sd, tau;
};
BiasTheory biasTheory(double f_cZruNoise) {
  const double q = 0.0056 * 0.0056 * 3.0 / 200.0;
  const double R = f_cZruNoise * 0.0347 / std::sqrt(0.01), r = R * R * 0.1;
  return {std::pow(q * r, 0.25), std::sqrt(r / q)};
}

}  // namespace

// sim5_gyrbias: 0.5 °/s on every axis, 0.2 °/s from 60 s; the truth carries the bias of each
// packet. Two noise figures of the update:
// - the window's own, 1/√10 for ten samples. The estimate then follows a step with
//   τ = 51 s, so 60 s after the step a third of it is left (0.09 °/s of 0.3): the goal of
//   0.02 °/s is out of reach. After a 10 s request the estimate is a 10 s mean of rates
//   whose standard deviation is 0.0347/√10 = 0.011 °/s, so three of them bound it;
// - 0.1, a window trusted √10 times more: τ = 16 s, and the goal of 0.02 °/s holds both
//   after the request and 60 s after the step.
// The simulated rates hold no earth rotation, which the filter takes out: its estimate is
// the bias less the earth rate in the sensor frame, up to 0.003 °/s here.
TEST(Fusa3iOnSim5, ZeroRotationUpdatesLearnTheBiasAndFollowItsStep) {
  const simrun::Capture c = captureSim5("sim5_gyrbias");
  ASSERT_GT(c.packets.size(), 51000u);
  size_t stepAt = 0;  // the first packet of the new bias
  while (stepAt < c.truths.size() && c.truths[stepAt].gyroscopeBias[0] == c.truths[0].gyroscopeBias[0]) ++stepAt;
  ASSERT_LT(stepAt, c.truths.size());
  const double tStep = c.truths[stepAt].timeSeconds - c.truths[0].timeSeconds;
  EXPECT_NEAR(c.truths[0].gyroscopeBias[1], 0.5 * kDegS, 1e-15);
  EXPECT_NEAR(c.truths[stepAt].gyroscopeBias[2], 0.2 * kDegS, 1e-15);
  const struct {
    const char* name;
    double f_cZruNoise;
    double requested;  // bound after the request, °/s
    double followed;   // bound from 60 s after the step on, °/s
  } cases[] = {{"window noise", 1.0 / std::sqrt(10.0), 0.033, 0.0}, {"trusted window", 0.1, 0.02, 0.02}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const BiasTheory theory = biasTheory(k.f_cZruNoise);
    for (bool continuous : {false, true}) {
      SCOPED_TRACE(continuous ? "continuous" : "requested 10 s");
      // Largest error over the axes against the truth of packet i, °/s.
      auto error = [&](const Vector3& b, size_t i) {
        double e = 0.0;
        for (int a = 0; a < 3; ++a) e = std::max(e, std::fabs(b[a] - c.truths[i].gyroscopeBias[a]) / kDegS);
        return e;
      };
      uint64_t left = 0;
      bool wasRunning = false;
      int updates = 0;  // no two in a row: a window spans ten steps
      double atRequestEnd = -1, afterStep = 0.0;
      Vector3 requestEnd, beforeStep, sixtyAfter, sdBeforeStep;
      const Sim5Run r = runFilter(
          c, 400, [&](Fusa3iFilterImplementation& f) { zeroRotationProfile(*f.filter->params, k.f_cZruNoise, continuous); },
          [&](Fusa3iFilterImplementation& f, double t) {
            const size_t i = static_cast<size_t>(std::lround(t * 400.0));
            const Fusa3iState& s = f.filter->state;
            if (!continuous && i == 2000) f.setNoRotationDuration(10);
            if (s.zruRunning && !wasRunning) ++updates;
            wasRunning = s.zruRunning;
            // The request ends in the step that counts it down to 0.
            if (left > 0 && s.zruSamplesToProcess == 0) requestEnd = f.output.gyrBias, atRequestEnd = error(requestEnd, i);
            left = s.zruSamplesToProcess;
            if (i + 1 == stepAt) {
              beforeStep = f.output.gyrBias;
              for (int a = 0; a < 3; ++a) {
                double v = 0.0;
                for (int j = 0; j < 12; ++j) v += s.sQx(3 + a, j) * s.sQx(3 + a, j);
                sdBeforeStep[a] = std::sqrt(v) / kDegS;
              }
            }
            if (t >= tStep + 60.0) {
              if (afterStep == 0.0) sixtyAfter = f.output.gyrBias;
              afterStep = std::max(afterStep, error(f.output.gyrBias, i));
            }
          });
      EXPECT_EQ(r.unmarkedAfter, 0);
      if (!continuous) {
        std::printf("%s, requested 10 s: %d zero-rotation updates; bias at its end (%.4f %.4f %.4f) deg/s, error %.4f\n",
                    k.name, updates, requestEnd[0] / kDegS, requestEnd[1] / kDegS, requestEnd[2] / kDegS, atRequestEnd);
        // 1000 steps of 10 ms, a still window closing every tenth. A window of ten samples
        // whose increment variance exceeds (1.5σ)² on one of three axes is not still: 1.6 %
        // of them per axis (χ² with 9 degrees); with the bias known better than 0.007 °/s
        // the three of the accelerometer count too. About 95 and 91 updates.
        EXPECT_GE(updates, 80);
        EXPECT_LE(updates, 100);
        ASSERT_GE(atRequestEnd, 0.0) << "the request never ended";
        EXPECT_LT(atRequestEnd, k.requested);
        continue;
      }
      std::printf("%s, continuous: bias before the step (%.4f %.4f %.4f) deg/s, standard deviation (%.5f %.5f %.5f) "
                  "for %.5f; 60 s after it (%.4f %.4f %.4f); from then on error at most %.4f; tau %.1f s\n",
                  k.name, beforeStep[0] / kDegS, beforeStep[1] / kDegS, beforeStep[2] / kDegS, sdBeforeStep[0],
                  sdBeforeStep[1], sdBeforeStep[2], theory.sd, sixtyAfter[0] / kDegS, sixtyAfter[1] / kDegS,
                  sixtyAfter[2] / kDegS, afterStep, theory.tau);
      EXPECT_GT(updates, 0);
      for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        // The filter's own uncertainty is the steady one of the theory (the tilt and field
        // updates add a little information).
        EXPECT_NEAR(sdBeforeStep[a], theory.sd, 0.15 * theory.sd);
        EXPECT_NEAR(beforeStep[a], 0.5 * kDegS, 0.02 * kDegS);
        if (k.followed > 0.0) continue;
        // What is left of the step after 60 s: exp(−60/τ) of it, within half of that; and
        // the run's end within 0.1 °/s.
        const double leftOver = (sixtyAfter[a] - 0.2 * kDegS) / (0.3 * kDegS), expected = std::exp(-60.0 / theory.tau);
        EXPECT_NEAR(leftOver, expected, 0.5 * expected);
        EXPECT_NEAR(r.gyrBias[a], 0.2 * kDegS, 0.1 * kDegS);
      }
      if (k.followed > 0.0) {
        EXPECT_LT(afterStep, k.followed);
      }
    }
  }
}

// The runs of StillTurningAndTumblingAgainstTruth again with the learning steps on: the
// continuous zero-rotation update of the trusted-window case above, the compass calibration
// and the accelerometer auto-calibration (x gain), beside the profile's heading
// redefinition. Tilt and heading RMS from 30 s on are no worse than without them. Within
// these 60 s the compass calibration gives no stable estimate on the clean field and the
// auto-calibration's estimates are not applied, so only the still unit's run changes.
TEST(Fusa3iOnSim5, LearningStepsKeepTheAccuracyOfTheRuns) {
  std::printf("%-12s %9s %9s %12s %12s %8s\n", "world", "tilt off", "tilt on", "heading off", "heading on", "updates");
  for (const char* name : {"sim5_still", "sim5_turn", "sim5_tumble"}) {
    SCOPED_TRACE(name);
    const simrun::Capture& c = sharedSim5(name);
    ASSERT_GT(c.packets.size(), 23900u);
    const Sim5Run& off = defaultRun(name);
    int updates = 0;
    bool wasRunning = false, iccFed = false;
    const Sim5Run on = runFilter(
        c, 400,
        [](Fusa3iFilterImplementation& f) {
          Fusa3iParams& p = *f.filter->params;
          zeroRotationProfile(p, 0.1, true);
          p.doIcc = true;
          p.doAccAutoCalibration = true;
          p.accCalGainPosNegEnabledX = true;
        },
        [&](Fusa3iFilterImplementation& f, double) {
          if (f.filter->state.zruRunning && !wasRunning) ++updates;
          wasRunning = f.filter->state.zruRunning;
          iccFed = iccFed || f.filter->state.inputDqIcc.x != 0.0;
        });
    const simrun::Errors eOff = simrun::orientationErrors(c.truths, off.estimates, 30.0);
    const simrun::Errors eOn = simrun::orientationErrors(c.truths, on.estimates, 30.0);
    std::printf("%-12s %9.4f %9.4f %12.4f %12.4f %8d\n", name, eOff.tilt.rms, eOn.tilt.rms, eOff.heading.rms,
                eOn.heading.rms, updates);
    // The compass calibration takes the bias-compensated increments; only the still unit
    // has windows still enough for the zero-rotation update (the others turn at 17 °/s).
    EXPECT_TRUE(iccFed);
    if (std::strcmp(name, "sim5_still") == 0) {
      EXPECT_GT(updates, 500);
    } else {
      EXPECT_EQ(updates, 0);
    }
    EXPECT_EQ(on.unmarkedAfter, 0);
    EXPECT_EQ(eOn.nonFiniteValid, 0);
    EXPECT_GT(eOn.valid, 11900);
    EXPECT_LE(eOn.tilt.rms, eOff.tilt.rms);
    EXPECT_LE(eOn.heading.rms, eOff.heading.rms);
  }
}

TEST(Fusa3iOnSim5, CompassCalibrationFindsSoftAndHardIron) {
  const simrun::Capture c = captureSim5("sim5_iron");
  ASSERT_GT(c.packets.size(), 71000u);
  double headingRms[2] = {0, 0};
  Eigen::Matrix3d k, b0;
  Eigen::Vector3d b;
  for (int icc = 0; icc < 2; ++icc) {
    Eigen::Matrix3d kk = Eigen::Matrix3d::Identity();
    Eigen::Vector3d bb = Eigen::Vector3d::Zero();
    const Sim5Run r = runFilter(
        c, 400, [icc](Fusa3iFilterImplementation& f) { f.filter->params->doIcc = icc == 1; },
        [&](Fusa3iFilterImplementation& f, double) {
          for (int i = 0; i < 3; ++i) {
            bb[i] = f.filter->state.bMagIcc[i];
            for (int j = 0; j < 3; ++j) kk(i, j) = f.filter->state.kMagIcc(i, j);
          }
        });
    headingRms[icc] = simrun::orientationErrors(c.truths, r.estimates, 120.0).heading.rms;
    if (icc == 1) k = kk, b = bb;
  }
  // m = D⁻¹(u − o): K = D⁻¹ up to scale and a rotation, b = −D⁻¹·o.
  Eigen::Matrix3d d;
  d << 1.05, 0.02, 0, 0.02, 0.97, -0.01, 0, -0.01, 1.01;
  const Eigen::Matrix3d dInv = d.inverse();
  const Eigen::Vector3d expectedB = -dInv * Eigen::Vector3d(0.1, -0.05, 0.2);
  const Eigen::Matrix3d kkt = k * k.transpose(), truthShape = dInv * dInv.transpose();
  const Eigen::Matrix3d shapeErr = kkt / kkt.trace() - truthShape / truthShape.trace();
  std::printf("heading RMS from 120 s without / with the compass calibration: %.3f / %.3f deg; offset error %.5f, "
              "shape error %.5f\n",
              headingRms[0], headingRms[1], (b - expectedB).cwiseAbs().maxCoeff(), shapeErr.cwiseAbs().maxCoeff());
  EXPECT_LT((b - expectedB).cwiseAbs().maxCoeff(), 0.005);
  EXPECT_LT(shapeErr.cwiseAbs().maxCoeff() / (truthShape / truthShape.trace()).cwiseAbs().maxCoeff(), 0.01);
  EXPECT_LT(headingRms[1], headingRms[0]);
}

TEST(Fusa3iOnSim5, SixPositionsCalibrateTheAccelerometer) {
  const simrun::Capture c = captureSim5("sim5_sixpos");
  ASSERT_GT(c.packets.size(), 31900u);
  Vector3 bias{0, 0, 0}, gain{1, 1, 1};
  int updates = 0;
  runFilter(
      c, 400,
      [](Fusa3iFilterImplementation& f) {
        Fusa3iParams& p = *f.filter->params;
        p.doAccAutoCalibration = true;
        p.accCalGainPosNegEnabledX = true;
      },
      [&](Fusa3iFilterImplementation& f, double) {
        if (f.filter->accCalPosNegUpdatePending) ++updates;
        bias = f.filter->state.accBiasPosNeg;
        gain = f.filter->state.accGainPosNeg;
      });
  std::printf("six positions: x bias %.5f m/s2, gain %.6f (%d packets with an update pending)\n", bias[0], gain[0],
              updates);
  EXPECT_GT(updates, 0);
  EXPECT_NEAR(bias[0], 0.1, 5e-3);
  EXPECT_NEAR(gain[0], 1.01, 1e-3);
}

// Windows of four packets at 400 Hz and of one at 100 Hz (the field comes with every
// fourth packet from the first on, and each field sample ends a window); a zero-rotation request reaches the next step only, and a second one
// while it runs is ignored. Each step counts the request down by one.
TEST(Fusa3iOnSim5, WindowsAndZeroRotationRequests) {
  const struct {
    const char* world;
    int rate, window;
  } runs[] = {{"sim5_still", 400, 4}, {"sim5_rest100", 100, 1}};
  for (const auto& run : runs) {
    const simrun::Capture& c = sharedSim5(run.world);
    ASSERT_GT(c.packets.size(), 900u);
    std::vector<uint64_t> left;     // zruSamplesToProcess after each packet
    std::vector<uint16_t> pending;  // the request not yet passed to a step
    runFilter(c, run.rate, {}, [&](Fusa3iFilterImplementation& f, double) {
      if (left.size() == 10) f.setNoRotationDuration(3);
      if (left.size() == 200) f.setNoRotationDuration(5);
      left.push_back(f.filter->state.zruSamplesToProcess);
      pending.push_back(f.noRotationDuration);
    });
    const size_t n = static_cast<size_t>(run.window);
    // Windows end at the packets i with i % n == 0; a request made after packet k waits
    // for the first window end after k. The first takes 300 steps of 10 ms, one of them
    // its own.
    size_t first = 11;
    while (first % n != 0) ++first;
    size_t second = 201;  // the window end that meets the second request
    while (second % n != 0) ++second;
    const size_t end = std::min<size_t>(700, first + 298 * n);
    for (size_t i = 0; i < end; ++i) {
      const uint64_t expected = i < first ? 0 : 299 - (i - first) / n;
      ASSERT_EQ(left[i], expected) << run.world << " packet " << i;
      const bool waiting = (i >= 10 && i < first) || (i >= 200 && i < second);
      ASSERT_EQ(pending[i], waiting ? (i < first ? 3 : 5) : 0) << run.world << " packet " << i;
    }
  }
}

TEST(Fusa3iOnSim5, FixedSetsOfTheFifthGenerationUnitAndItsTwin) {
  Library lib;
  const SettingsFile empty;
  const struct {
    uint32_t id;
    double f_magDist;  // the value that tells the two product sets apart
  } cases[] = {{0x03780007u, 300000.0}, {0x02780007u, 10000.0}};
  for (const auto& c : cases) {
    UnitRecord record(c.id);
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&record, 400, ZvString(), empty, empty));
    auto* impl = dynamic_cast<Fusa3iFilterImplementation*>(f.get());
    ASSERT_NE(impl, nullptr) << std::hex << c.id;
    EXPECT_EQ(impl->filter->params->f_magDist, c.f_magDist) << std::hex << c.id;
  }
}

// The packet's free acceleration is the filter's, turned by the local rotation stored in
// the record: a heading reset (method 1) does not turn it; storing the alignments
// (method 0) does from then on.
TEST(Fusa3iOnSim5, FreeAccelerationFollowsTheStoredLocalRotation) {
  const simrun::Capture& c = sharedSim5("sim5_turn");
  ASSERT_GT(c.packets.size(), 8000u);
  Library lib;
  UnitRecord record;
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&record, 400, ZvString(), empty, empty));
  auto* impl = dynamic_cast<Fusa3iFilterImplementation*>(f.get());
  ASSERT_NE(impl, nullptr);
  double afterHeadingReset = 0, afterStore = 0, turned = 0;
  for (size_t i = 0; i < 8000; ++i) {
    ZvDataPacket p(c.packets[i]);
    f->oneStep(p, i == 4000 ? ZV_RESET_HEADING : i == 6000 ? ZV_RESET_STORE_ALIGNMENT : ZV_RESET_NONE);
    if (i < 4000) continue;
    ZvVector3 fa;
    ASSERT_TRUE(ZvDataPacket_freeAcceleration(&p, &fa, 0));
    const Vector3& a = impl->output.a_l;
    Vector3 expected;
    if (i < 6000) {
      expected = a;
    } else {
      Quaternion stored = record.quatRotLocal();
      stored.setNormalizeSelf();
      expected.setRotateVecByQuat(a, stored);
      Vector3 byHeading;
      byHeading.setRotateVecByQuat(a, impl->headingAlignment);
      for (int k = 0; k < 3; ++k) turned = std::max(turned, std::fabs(byHeading[k] - expected[k]));
    }
    double d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(fa.storage[k] - expected[k]));
    (i < 6000 ? afterHeadingReset : afterStore) = std::max(i < 6000 ? afterHeadingReset : afterStore, d);
  }
  // The heading reset turned the output frame by a measurable angle.
  const Quaternion& h = impl->headingAlignment;
  EXPECT_GT(std::fabs(h.z), 1e-3);
  EXPECT_LT(afterHeadingReset, 1e-12);
  EXPECT_LT(afterStore, 1e-12);
  EXPECT_LT(turned, 1e-6);  // the record keeps the alignment in single precision
}
