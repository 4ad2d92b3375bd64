// In-run compass calibration: its records (names, defaults, ring, save and restore)
// and the algorithm on synthetic streams with known hard iron, soft iron and
// misalignment.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_alloc_counter.h"
#include "inruncompasscalibration.h"
#include "synthetic_sensor_stream.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using testsupport::SyntheticSensorStream;
using testsupport::SyntheticStreamConfig;
using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::SettingsFile;
using zorvek::Variant;
using zorvek::Vector3;

namespace {

Matrix3x3 mat3(std::initializer_list<double> v) {
  Matrix3x3 m;
  int k = 0;
  for (double x : v) m.data[k++] = x;
  return m;
}

SyntheticStreamConfig distortedConfig() {
  SyntheticStreamConfig c;
  c.hardIron = Vector3(0.3, -0.2, 0.15);
  c.softIron = mat3({1.1, 0.05, -0.03, 0.02, 0.95, 0.04, -0.01, 0.03, 1.02});
  Quaternion q;
  q.setHelical(Vector3(0.02, -0.015, 0.03));
  c.misalignment.setQuat(q);
  c.magNoise = 0.001;
  c.seed = 11;
  return c;
}

bool sameOutput(const InrunCompassCalibrationOutput& a, const InrunCompassCalibrationOutput& b, std::string* why) {
  return a.isEqual(b, 0.0, why);
}

// ---- Records ----------------------------------------------------------------------------

TEST(IccRecords, SettingsDefaultsAndInit) {
  InrunCompassCalibrationSettings s(50.0);
  EXPECT_EQ(s.magSampleRate, 50.0);
  EXPECT_EQ(s.DDT, 0.006);
  EXPECT_EQ(s.nSamplePerWindow, 300);
  EXPECT_EQ(s.stabilityThresholdRotation, M_PI / 360);
  EXPECT_EQ(s.relinearisationThreshold, M_PI / 24);
  s.init(100.0, 0.0);
  EXPECT_EQ(s.DDT, 0.006);
  s.init(100.0, -0.5);
  EXPECT_EQ(s.DDT, -0.5);
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  EXPECT_EQ(tree.values().size(), 16u);
  InrunCompassCalibrationSettings t(1.0);
  t.readFromSettingsFile(tree);
  EXPECT_TRUE(t.isEqual(s, 0.0, nullptr));
}

TEST(IccRecords, OutputRepmoDefaultsAndMissingNamesThrow) {
  InrunCompassCalibrationOutput out;
  out.orderOfEstimate = 9;
  out.repmo = true;
  SettingsFile tree;
  out.writeToSettingsFile(tree);
  tree.erase("repmo");
  InrunCompassCalibrationOutput back;
  back.repmo = true;
  back.readFromSettingsFile(tree);
  EXPECT_FALSE(back.repmo);
  EXPECT_EQ(back.orderOfEstimate, 9);
  tree.erase("DDT");
  EXPECT_FALSE(back.readFromSettingsFileNoThrow(tree));
}

// assignValues gives what the record's assignment gives, on every registered name (the
// count pins the names: a new member must be copied there too), and keeps the target's
// registrations: it reads and writes its own members afterwards.
TEST(IccRecords, OutputValuesCopiedMemberByMemberAsByAssignment) {
  InrunCompassCalibrationOutput src;
  src.bMag = zorvek::Vector3(0.1, -0.2, 0.3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) src.kMag(r, c) = 1.0 + r * 3 + c;
  src.outputStable = true;
  src.outputUsable = true;
  src.orderOfEstimate = 9;
  src.DDT = -0.25;
  src.DDTaccuracy = 0.125;
  src.dimension = 6;
  src.warningDDT = true;
  src.notEnoughDataRepmo = true;
  src.repmo = true;
  SettingsFile srcTree;
  src.writeToSettingsFile(srcTree);
  ASSERT_EQ(srcTree.values().size(), 11u);
  InrunCompassCalibrationOutput byAssignment, byMembers;
  byAssignment = src;
  byMembers.assignValues(src);
  std::string why;
  EXPECT_TRUE(byMembers.isEqual(byAssignment, 0.0, &why)) << why;
  EXPECT_TRUE(byMembers.isEqual(src, 0.0, &why)) << why;
  SettingsFile a, b;
  byAssignment.writeToSettingsFile(a);
  byMembers.writeToSettingsFile(b);
  for (const auto& v : a.values()) EXPECT_TRUE(b.setting(v.first) == v.second) << v.first;
  // The target's own registrations: reading a tree reaches its members, not src's.
  srcTree.setSetting("DDT", zorvek::Variant(0.5));
  byMembers.readFromSettingsFile(srcTree);
  EXPECT_EQ(byMembers.DDT, 0.5);
  EXPECT_EQ(src.DDT, -0.25);
}

TEST(IccRecords, RingSaveRestoreAndCopy) {
  InrunCompassCalibrationSettings s(100.0);
  s.nSampleDisturbanceCheck = 4;
  InrunCompassCalibrationState st;
  st.init(&s);
  auto& p = st.process;
  for (int i = 0; i < 6; ++i) p.ringPush(Vector3(i, 10 + i, 20 + i));  // 2, 3, 4, 5 stay
  ASSERT_EQ(p.ringCount(), 4);
  EXPECT_EQ(p.ringAt(0)[0], 2.0);
  st.syncDisturbanceDataMatrix();
  EXPECT_EQ(p.disturbanceDataMatrixCount, 4u);
  SettingsFile tree;
  st.writeToSettingsFile(tree);

  InrunCompassCalibrationState back;
  back.readFromSettingsFile(tree);
  EXPECT_EQ(back.process.ringCount(), 4);
  EXPECT_EQ(back.process.ringCapacity(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.process.ringAt(i)[1], 12.0 + i);
  std::string why;
  EXPECT_TRUE(back.isEqual(st, 0.0, &why)) << why;

  // A restore keeps the capacity the process was initialised with.
  InrunCompassCalibrationSettings big(100.0);
  InrunCompassCalibrationState wide;
  wide.init(&big);
  wide.readFromSettingsFile(tree);
  EXPECT_EQ(wide.process.ringCapacity(), 300);
  EXPECT_EQ(wide.process.ringCount(), 4);

  // A copy takes the ring oldest first; its own matrix and count stay.
  InrunCompassCalibrationState copy;
  copy.process.disturbanceDataMatrixCount = 77;
  copy = st;
  EXPECT_EQ(copy.process.ringCount(), 4);
  EXPECT_EQ(copy.process.ringAt(3)[2], 25.0);
  EXPECT_EQ(copy.process.disturbanceDataMatrixCount, 77u);
  const InrunCompassCalibrationState constructed(st);
  EXPECT_EQ(constructed.process.ringAt(0)[0], 2.0);
}

TEST(IccRecords, FailedProcessReadChangesNothingAndReports) {
  InrunCompassCalibrationSettings s(100.0);
  InrunCompassCalibrationState st;
  st.init(&s);
  st.process.ringPush(Vector3(1, 2, 3));
  st.process.counter = 5;
  st.bMag = Vector3(1, 1, 1);
  st.syncDisturbanceDataMatrix();
  SettingsFile tree;
  st.writeToSettingsFile(tree);

  // No process subtree: the state members are read, the process stays as it was.
  SettingsFile noProcess(tree);
  noProcess.clear("process");
  InrunCompassCalibrationState target;
  target.init(&s);
  target.process.counter = 42;
  EXPECT_FALSE(target.readFromSettingsFileNoThrow(noProcess));
  EXPECT_EQ(target.bMag, Vector3(1, 1, 1));
  EXPECT_EQ(target.process.counter, 42);
  EXPECT_EQ(target.process.ringCount(), 0);

  // A ring matrix that is not 3 columns wide is refused as a whole.
  SettingsFile bad(tree);
  bad.setSetting("process.disturbanceDataMatrix", Variant(zorvek::Matrix(2, 2)));
  bad.setSetting("process.disturbanceDataMatrixCount", Variant(2u));
  EXPECT_FALSE(target.process.readFromSettingsFileNoThrow(bad.subTree("process")));
  EXPECT_EQ(target.process.counter, 42);

  // A count beyond the stored rows restores the rows there are.
  SettingsFile more(tree);
  more.setSetting("process.disturbanceDataMatrixCount", Variant(9u));
  EXPECT_TRUE(target.readFromSettingsFileNoThrow(more));
  EXPECT_EQ(target.process.ringCount(), 1);
  EXPECT_EQ(target.process.counter, 5);
}

TEST(IccRecords, WindowResetKeepsFailedModelSums) {
  InrunCompassCalibrationSettings s(100.0);
  InrunCompassCalibrationState st;
  st.init(&s);
  st.process.newHessian4DOF(0, 0) = 1;
  st.process.newHessian6DOF(0, 0) = 2;
  st.process.newHessian9DOF(0, 0) = 3;
  st.process.solvable6DOF = false;
  st.process.solvable9DOF = true;
  st.process.counter = 10;
  st.resetWindow();
  EXPECT_EQ(st.process.newHessian4DOF(0, 0), 0.0);
  EXPECT_EQ(st.process.newHessian6DOF(0, 0), 2.0);
  EXPECT_EQ(st.process.newHessian9DOF(0, 0), 0.0);
  EXPECT_EQ(st.process.counter, 0);
}

// ---- Algorithm --------------------------------------------------------------------------

TEST(Icc, MovingSampleThresholdAndWindowTiming) {
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  InrunCompassCalibrationOutput out;
  const Quaternion id(1, 0, 0, 0);
  cal.step(out, Vector3(0.05, 0, 0), id, false);  // exactly at the threshold: static
  EXPECT_FALSE(cal.state().process.useNewMag);
  cal.step(out, Vector3(0.0501, 0, 0), id, false);
  EXPECT_TRUE(cal.state().process.useNewMag);
  cal.step(out, Vector3(0.1001, 0, 0), id, false);  // 0.05 away again: static
  EXPECT_FALSE(cal.state().process.useNewMag);
  // Non-finite samples take part in nothing.
  cal.step(out, Vector3(NAN, 0, 0), id, false);
  EXPECT_FALSE(cal.state().process.useNewMag);
  EXPECT_EQ(cal.state().process.counter, 1);
  EXPECT_EQ(cal.state().process.magPrev[0], 0.0501);
}

// Points of a spiral on a sphere around an offset: every sample is a moving one.
Vector3 spiralPoint(int k) {
  const double z = 1.0 - 2.0 * std::fmod(k * 0.6180339887, 1.0);
  const double r = std::sqrt(1.0 - z * z), phi = k * 2.399963;
  return Vector3(0.2 + r * std::cos(phi), -0.1 + r * std::sin(phi), 0.05 + z);
}

TEST(Icc, WindowAndDecisionTiming) {
  for (unsigned mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    InrunCompassCalibration cal;
    cal.init(100.0, mode, 0.0);
    InrunCompassCalibrationOutput out;
    const Quaternion id(1, 0, 0, 0);
    int decidedAt = -1;
    for (int k = 0; k < 700 && decidedAt < 0; ++k) {
      cal.step(out, spiralPoint(k), id, false);
      ASSERT_TRUE(cal.state().process.useNewMag);
      if (cal.state().process.stdResUncal != 0.0) decidedAt = k;
    }
    // The window closes at the 300th moving sample; the single-sample check decides
    // 300 steps later.
    EXPECT_EQ(decidedAt, mode ? 599 : 299);
    // An exact sphere: no model is stable yet, the best spread (the sphere) is put out.
    EXPECT_EQ(out.orderOfEstimate, 4);
    EXPECT_TRUE(out.outputUsable);
    EXPECT_FALSE(out.outputStable);
  }
  // Every second moving sample is stored with a ratio of 2.5.
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  cal.settings().ratioDisturbanceData = 2.5;
  InrunCompassCalibrationOutput out;
  for (int k = 0; k < 100; ++k) cal.step(out, spiralPoint(k), Quaternion(1, 0, 0, 0), false);
  EXPECT_EQ(cal.state().process.ringCount(), 50);
}

struct RunResult {
  long firstUsable = -1, firstStable = -1;
  InrunCompassCalibrationOutput last;
};

RunResult runStream(InrunCompassCalibration& cal, const SyntheticStreamConfig& config, long steps) {
  SyntheticSensorStream stream(config);
  RunResult r;
  InrunCompassCalibrationOutput out;
  for (long k = 0; k < steps; ++k) {
    const auto& s = stream.next();
    cal.step(out, s.mag, s.dq, false);
    if (r.firstUsable < 0 && out.outputUsable) r.firstUsable = k;
    if (r.firstStable < 0 && out.outputStable) r.firstStable = k;
  }
  r.last = out;
  return r;
}

TEST(Icc, FullSphereMotionReachesUsableThenStableNearTruth) {
  const SyntheticStreamConfig config = distortedConfig();
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  const RunResult r = runStream(cal, config, 12000);
  ASSERT_GE(r.firstUsable, 0);
  ASSERT_GE(r.firstStable, 0);
  EXPECT_LE(r.firstUsable, r.firstStable);
  EXPECT_TRUE(r.last.outputStable);
  EXPECT_EQ(r.last.orderOfEstimate, 12);
  // Offset within 0.5 % of the field strength.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.last.bMag[i], config.hardIron[i], 0.005) << i;
  // The soft-iron shape K·Kᵀ (the fit fixes K up to scale and a rotation), traces
  // normalised, within 1 %.
  Matrix3x3 kk, tt, Kt;
  kk.setMatMulTransMat(r.last.kMag, r.last.kMag);
  Kt.setMatMulMat(config.softIron, config.misalignment);
  tt.setMatMulTransMat(Kt, Kt);
  const double sk = kk.trace(), st = tt.trace();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(kk.data[i] / sk, tt.data[i] / st, 0.01) << i;
  // Calibrated samples of a fresh stretch have nearly one length.
  SyntheticStreamConfig fresh = config;
  fresh.seed = 99;
  SyntheticSensorStream check(fresh);
  Matrix3x3 kinv;
  kinv.setInverseOf3x3(r.last.kMag);
  double lo = 1e9, hi = 0;
  for (int k = 0; k < 2000; ++k) {
    const double n = InrunCompassCalibration::calibratedNorm(check.next().mag, r.last.bMag, kinv);
    lo = std::min(lo, n), hi = std::max(hi, n);
  }
  EXPECT_LT((hi - lo) / hi, 0.02);
}

// The excitation class is judged on accepted sphere fits (hard iron only here).
TEST(Icc, PlanarMotionGivesDimensionTwoFullSphereThree) {
  for (auto motion : {SyntheticStreamConfig::Planar, SyntheticStreamConfig::FullSphere}) {
    SyntheticStreamConfig config;
    config.motion = motion;
    config.hardIron = Vector3(0.2, 0.1, -0.1);
    config.magNoise = 0.001;
    InrunCompassCalibration cal;
    cal.init(100.0, 1, 0.0);
    const RunResult r = runStream(cal, config, 6000);
    EXPECT_EQ(r.last.dimension, motion == SyntheticStreamConfig::Planar ? 2 : 3);
    EXPECT_TRUE(r.last.outputUsable);
  }
}

TEST(Icc, SameStreamTwiceGivesIdenticalOutput) {
  const SyntheticStreamConfig config = distortedConfig();
  InrunCompassCalibration a, b;
  a.init(100.0, 1, 0.0);
  b.init(100.0, 1, 0.0);
  SyntheticSensorStream sa(config), sb(config);
  InrunCompassCalibrationOutput oa, ob;
  for (int k = 0; k < 5000; ++k) {
    const auto& x = sa.next();
    const auto& y = sb.next();
    a.step(oa, x.mag, x.dq, false);
    b.step(ob, y.mag, y.dq, false);
    std::string why;
    ASSERT_TRUE(sameOutput(oa, ob, &why)) << k << ": " << why;
  }
}

TEST(Icc, SaveMidStreamRestoreAndContinueEqualsUninterrupted) {
  for (unsigned mode : {1u, 0u}) {
    SCOPED_TRACE(mode);
    const SyntheticStreamConfig config = distortedConfig();
    InrunCompassCalibration a;
    a.init(100.0, mode, 0.0);
    SyntheticSensorStream stream(config);
    InrunCompassCalibrationOutput oa, ob;
    // Into the second window's single-sample check, after a decision.
    for (int k = 0; k < 3100; ++k) {
      const auto& s = stream.next();
      a.step(oa, s.mag, s.dq, false);
    }
    a.state().syncDisturbanceDataMatrix();
    SettingsFile tree;
    a.state().writeToSettingsFile(tree);
    // Through the text form as well.
    std::string text;
    ASSERT_EQ(tree.writeZvaString("", text, "test"), ZV_RESULT_OK);
    SettingsFile reread;
    ASSERT_EQ(reread.readZvaString(text, "", ""), ZV_RESULT_OK);

    InrunCompassCalibration b;
    b.init(100.0, mode, 0.0);
    b.state().readFromSettingsFile(reread);
    for (int k = 0; k < 4000; ++k) {
      const auto& s = stream.next();
      a.step(oa, s.mag, s.dq, false);
      b.step(ob, s.mag, s.dq, false);
      std::string why;
      ASSERT_TRUE(sameOutput(oa, ob, &why)) << k << ": " << why;
    }
    std::string why;
    EXPECT_TRUE(a.state().isEqual(b.state(), 0.0, &why)) << why;
  }
}

TEST(Icc, NoHeapAllocationPerStep) {
  ASSERT_TRUE(alloccount::seesAllocations());
  const SyntheticStreamConfig config = distortedConfig();
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  SyntheticSensorStream stream(config);
  InrunCompassCalibrationOutput out;
  // Samples precomputed so that only the calibration runs while counting.
  std::vector<Vector3> mags;
  std::vector<Quaternion> dqs;
  for (int k = 0; k < 8000; ++k) {
    const auto& s = stream.next();
    mags.push_back(s.mag);
    dqs.push_back(s.dq);
  }
  const long n = alloccount::allocationsOf([&] {
    for (size_t k = 0; k < mags.size(); ++k) cal.step(out, mags[k], dqs[k], false);
  });
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(out.outputUsable);  // the counted run went through windows and decisions
}

TEST(Icc, RepresentativeMotionLearnsThreshold) {
  const SyntheticStreamConfig config = distortedConfig();
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  SyntheticSensorStream stream(config);
  InrunCompassCalibrationOutput out;
  cal.step(out, stream.next().mag, Quaternion(1, 0, 0, 0), true);
  EXPECT_TRUE(out.repmo);
  EXPECT_TRUE(cal.repmoActive());
  // End before any decision: notEnoughDataRepmo for one step.
  cal.step(out, stream.next().mag, Quaternion(1, 0, 0, 0), false);
  EXPECT_TRUE(out.notEnoughDataRepmo);
  cal.step(out, stream.next().mag, Quaternion(1, 0, 0, 0), false);
  EXPECT_FALSE(out.notEnoughDataRepmo);
  // A long motion: decisions add threshold terms, the end applies them.
  for (int k = 0; k < 6000; ++k) {
    const auto& s = stream.next();
    cal.step(out, s.mag, s.dq, true);
  }
  EXPECT_TRUE(cal.state().process.estimatingDDT);
  EXPECT_GT(cal.state().process.nDDTEstimation, 0);
  const auto& s = stream.next();
  cal.step(out, s.mag, s.dq, false);
  EXPECT_FALSE(out.notEnoughDataRepmo);
  EXPECT_FALSE(cal.state().process.estimatingDDT);
  EXPECT_GE(out.DDT, 0.006);
  EXPECT_DOUBLE_EQ(out.DDTaccuracy, out.DDT / 0.006);
}

TEST(Icc, BadSettingsAndEmptyRingDoNotCrash) {
  // Every moving sample stored only every third time, checks of more samples than a
  // window stores: the single-sample check runs the ring empty and ends early.
  const SyntheticStreamConfig config = distortedConfig();
  InrunCompassCalibration cal;
  cal.init(100.0, 1, 0.0);
  cal.settings().ratioDisturbanceData = 3.5;
  cal.settings().nSampleDisturbanceCheck = 500;
  cal.settings().nSamplePerWindow = 200;
  InrunCompassCalibrationOutput out;
  SyntheticSensorStream stream(config);
  cal.step(out, stream.next().mag, Quaternion(1, 0, 0, 0), true);  // restart with these settings
  for (int k = 0; k < 8000; ++k) {
    const auto& s = stream.next();
    cal.step(out, s.mag, s.dq, k < 4000);
  }
  EXPECT_GE(cal.state().process.ringCount(), 0);
  // A ratio below 1 is taken as 1 at the restart.
  cal.settings().ratioDisturbanceData = 0.2;
  cal.handleRepMotion(false);
  cal.handleRepMotion(true);
  EXPECT_EQ(cal.settings().ratioDisturbanceData, 1.0);
  for (int k = 0; k < 2000; ++k) {
    const auto& s = stream.next();
    cal.step(out, s.mag, s.dq, true);
  }
  EXPECT_GT(cal.state().process.ringCount(), 0);
  // Mode 2 (bit 0 clear) switches the single-sample check off; a small check size
  // still gives the full work vector.
  cal.init(100.0, 2, 0.0);
  EXPECT_FALSE(cal.settings().singleSampleDisturbanceEstimation);
}

}  // namespace
