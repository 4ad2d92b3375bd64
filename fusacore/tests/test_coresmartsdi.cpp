// The strapdown integration: window rules, the bias Jacobian of the window against
// re-integration, the magnetometer calibration and the zero-rotation indicator.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "test_alloc_counter.h"
#include "core_fixture.h"
#include "coresmartsdi.h"
#include "sdi.h"
#include "zorvek_variant.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

struct SdiRig {
  explicit SdiRig(void (*edit)(coretest::Inputs&) = nullptr) {
    if (edit) edit(in);
    params.reset(new PipelineParams(in.user, in.hw, in.type, in.base, in.additional, in.heading));
    sdi.reset(new FusaCoreSmartSdi(*params));
    kalman.processingSample = true;
    for (int i = 0; i < 3; ++i) kalman.bGyr[i] = kalman.bGyrPrevious[i] = 0.0;
    kalman.tauMagAvg = 5.0;
    kalman.fMagGyrBiasStd = 1.0;
  }
  coretest::Inputs in;
  std::unique_ptr<PipelineParams> params;
  std::unique_ptr<FusaCoreSmartSdi> sdi;
  KalmanFeedback kalman;
  CalibrationFeedback calib;
  SmartSdiOutput out;
};

CoreInternalData sample(double rx, double ry, double rz, double dt, bool hasMag, uint32_t clip = 0) {
  const double g[3] = {rx, ry, rz}, a[3] = {0.1, 0.2, 9.8};
  Vector3 gyr, acc;
  for (int i = 0; i < 3; ++i) gyr[i] = g[i], acc[i] = a[i];
  const SdiData d = SdiData::fromAccGyr(acc, gyr, dt);
  Vector3 mag;
  mag[0] = 0.3, mag[1] = 0.4, mag[2] = -0.8;
  ClipFlags c;
  c.flags = clip;
  return CoreInternalData(d, mag, hasMag, false, false, false, c);
}

double quatDistance(const Quaternion& a, const Quaternion& b) {
  double d = 0.0, e = 0.0;
  const double pa[4] = {a.w, a.x, a.y, a.z}, pb[4] = {b.w, b.x, b.y, b.z};
  for (int i = 0; i < 4; ++i) d += (pa[i] - pb[i]) * (pa[i] - pb[i]), e += (pa[i] + pb[i]) * (pa[i] + pb[i]);
  return std::sqrt(std::min(d, e));
}

}  // namespace

// Which sample ends the window: at 400 Hz with a magnetometer sample every fourth
// sample, nominalT 0.01 s.
TEST(SmartSdi, WindowEndsOnlyOnAMagnetometerSampleWhileTheFilterIsIdle) {
  struct Row {
    const char* name;
    int magEvery;       // a magnetometer sample on every n-th sample
    int busyUntil;      // processingSample false before this sample index
    double dt;
    int expectedEnd;    // index of the sample that completes the first window
  };
  const Row rows[] = {
      {"mag every sample", 1, 0, 0.0025, 3},
      {"mag every 4th", 4, 0, 0.0025, 3},
      {"slow mag: first mag at or after nominalT", 6, 0, 0.0025, 5},
      {"filter busy: grows past nominalT", 4, 9, 0.0025, 11},
      {"durations summing to nominalT up to rounding", 1, 0, 0.01 / 4 * (1 - 1e-6), 3},
  };
  for (const Row& r : rows) {
    SdiRig s;
    int ended = -1;
    for (int i = 0; i < 40 && ended < 0; ++i) {
      s.kalman.processingSample = i >= r.busyUntil;
      s.sdi->singleStep(s.out, sample(0.1, 0.0, 0.0, r.dt, (i + 1) % r.magEvery == 0), &s.kalman, &s.calib);
      if (s.out.windowComplete) {
        ended = i;
        EXPECT_TRUE(s.out.hasMag) << r.name;
        EXPECT_NEAR(s.out.imu.deltaT, (i + 1) * r.dt, 1e-15) << r.name;
      }
    }
    EXPECT_EQ(ended, r.expectedEnd) << r.name;
    // The next call starts a new window with its own sample.
    s.sdi->singleStep(s.out, sample(0.1, 0.0, 0.0, r.dt, false), &s.kalman, &s.calib);
    EXPECT_FALSE(s.out.windowComplete) << r.name;
    EXPECT_NEAR(s.out.imu.deltaT, r.dt, 1e-15) << r.name;
  }
}

TEST(SmartSdi, WindowMagnetometerModes) {
  // Running mean (doMagneticSdi), latest sample, and the delayed path when magDelay >= nominalT.
  struct Row {
    bool magneticSdi;
    double magDelay;
  };
  const Row rows[] = {{true, 0.0}, {false, 0.0}, {true, 0.02}};
  for (const Row& r : rows) {
    SdiRig s([](coretest::Inputs&) {});
    s.params->settings.setSetting("doMagneticSdi", Variant(r.magneticSdi));
    if (r.magDelay > 0) s.params->hardwareInfo.hwSettings.setSetting("magDelay", Variant(r.magDelay));
    s.sdi->coldStart(*s.params);
    EXPECT_EQ(s.sdi->params.doMagDelay, r.magDelay > 0);
    const double rate = 2.0;  // rad/s about z
    for (int i = 0; i < 4; ++i) s.sdi->singleStep(s.out, sample(0, 0, rate, 0.0025, true), &s.kalman, &s.calib);
    ASSERT_TRUE(s.out.windowComplete);
    const Vector3& m = s.out.magCalibrated;
    if (!r.magneticSdi) {
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s.out.mag[i], m[i]);
      EXPECT_EQ(s.out.magCounter, 1);
    } else if (r.magDelay == 0) {
      // The mean of the four samples, each taken into the last sample's frame.
      Vector3 sum;
      sum[0] = sum[1] = sum[2] = 0.0;
      for (int k = 0; k < 4; ++k) {
        Quaternion q;
        q.setRotateZ(rate * 0.0025 * (3 - k));
        Vector3 v;
        v.setRotateVecByInvQuat(m, q);
        for (int i = 0; i < 3; ++i) sum[i] += v[i] / 4;
      }
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.out.mag[i], sum[i], 1e-12);
      EXPECT_EQ(s.out.magCounter, 4);
    } else {
      // Every sample takes the delayed path: the latest sample taken back by its own
      // increment.
      Quaternion q;
      q.setRotateZ(rate * 0.0025);
      Vector3 v;
      v.setRotateVecByInvQuat(m, q);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.out.mag[i], v[i], 1e-12);
    }
  }
}

TEST(SmartSdi, WindowBiasCorrectionIsExactToSecondOrder) {
  // Integrate a window with the old bias, correct it by J·Δb, and compare with the
  // window integrated with the new bias: halving Δb quarters the difference.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<CoreInternalData> samples;
    for (int i = 0; i < 4; ++i) samples.push_back(sample(3 * n(rng), 3 * n(rng), 3 * n(rng), 0.0025, i == 3));
    Vector3 b0, db;
    for (int i = 0; i < 3; ++i) b0[i] = 0.05 * n(rng), db[i] = 0.02 * n(rng);
    auto windowWith = [&](const Vector3& used, const Vector3& now) {
      SdiRig s;
      s.kalman.bGyrPrevious = used;
      for (const CoreInternalData& d : samples) {
        s.kalman.bGyr = used;
        if (&d == &samples.back()) s.kalman.bGyr = now;
        s.sdi->singleStep(s.out, d, &s.kalman, &s.calib);
      }
      EXPECT_TRUE(s.out.windowComplete);
      return Quaternion(s.out.imu.dq);
    };
    double err[2];
    for (int h = 0; h < 2; ++h) {
      const double f = h == 0 ? 1.0 : 0.5;
      Vector3 b1;
      for (int i = 0; i < 3; ++i) b1[i] = b0[i] + f * db[i];
      err[h] = quatDistance(windowWith(b0, b1), windowWith(b1, b1));
    }
    EXPECT_GT(err[0], 0.0);
    EXPECT_NEAR(err[1] / err[0], 0.25, 0.03) << trial;
  }
}

TEST(SmartSdi, CalibrationBiasAndMagnetometer) {
  SdiRig s;
  // bias compensation: a sample at exactly the bias rate gives the identity increment
  Vector3 b;
  b[0] = 0.01, b[1] = -0.02, b[2] = 0.03;
  s.kalman.bGyrPrevious = b;
  s.calib.kMag(0, 1) = 0.1;
  s.calib.kMag(2, 2) = 1.2;
  s.calib.bMag[0] = 0.05;
  const CoreInternalData d = sample(b[0], b[1], b[2], 0.0025, true);
  s.sdi->calibrateData(d, &s.kalman, &s.calib);
  EXPECT_NEAR(quatDistance(s.sdi->state.calibrated.imu.dq, Quaternion(1, 0, 0, 0)), 0.0, 1e-12);
  // kMag·x + bMag = raw
  const Vector3& x = s.sdi->state.calibrated.mag;
  for (int i = 0; i < 3; ++i) {
    double r = s.calib.bMag[i];
    for (int j = 0; j < 3; ++j) r += s.calib.kMag(i, j) * x[j];
    EXPECT_NEAR(r, d.mag[i], 1e-14);
  }
  // each new calibration is taken at once, also a return to an earlier one
  const double changes[][3] = {{0.0, 1, -0.2}, {2.0, 0, 0.15}, {0.0, 1, 0.1}, {1.0, 2, 0.05}};
  for (const auto& c : changes) {
    s.calib.kMag(static_cast<int>(c[0]), static_cast<int>(c[1])) = c[2];
    s.sdi->calibrateData(d, &s.kalman, &s.calib);
    for (int i = 0; i < 3; ++i) {
      double r = s.calib.bMag[i];
      for (int j = 0; j < 3; ++j) r += s.calib.kMag(i, j) * s.sdi->state.calibrated.mag[j];
      EXPECT_NEAR(r, d.mag[i], 1e-14) << "kMag(" << c[0] << ", " << c[1] << ") = " << c[2];
    }
  }
  // no magnetometer: zero vector and flag clear; output keeps the last counter
  s.sdi->singleStep(s.out, d, &s.kalman, &s.calib);
  const double dist = s.out.magDistUnclamped;
  s.sdi->singleStep(s.out, sample(0, 0, 0, 0.0025, false), &s.kalman, &s.calib);
  EXPECT_FALSE(s.out.hasMag);
  EXPECT_EQ(s.sdi->state.magDistUnclamped, 0.0);
  EXPECT_EQ(s.out.magDistUnclamped, dist);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.out.magCalibrated[i], 0.0);
}

TEST(SmartSdi, GyroscopeClippingReseedsTheMagneticReference) {
  SdiRig s;
  s.sdi->singleStep(s.out, sample(1, 0, 0, 0.0025, true), &s.kalman, &s.calib);
  s.sdi->singleStep(s.out, sample(1, 0, 0, 0.0025, true, ClipFlags::GyrY), &s.kalman, &s.calib);
  s.sdi->singleStep(s.out, sample(1, 0, 0, 0.0025, true), &s.kalman, &s.calib);
  const auto& st = s.sdi->state;
  EXPECT_EQ(quatDistance(st.qMag, Quaternion(1, 0, 0, 0)), 0.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(st.magAvg[i], st.calibrated.mag[i]);
    EXPECT_EQ(st.magVar[i], s.sdi->params.sdInitMagVar[i]);
    EXPECT_EQ(st.magAvgVar[i], s.sdi->params.magVarNominal[i]);
  }
}

TEST(SmartSdi, ZeroRotationIndicator) {
  SdiRig s;
  const double subLength = 1.0 / s.sdi->params.zruDetectionRate;
  const int perSub = static_cast<int>(std::lround(subLength / 0.0025));
  std::mt19937_64 rng(3);
  std::normal_distribution<double> n(0.0, 0.01);
  int samples = 0;
  bool sawZruComplete = false;
  while (!sawZruComplete && samples < 100000) {
    s.sdi->singleStep(s.out, sample(n(rng), n(rng), n(rng), 0.0025, samples % 4 == 3), &s.kalman, &s.calib);
    ++samples;
    if (s.out.dqCounter <= 1) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(s.out.dqVar[i], 0.0);
    }
    if (samples == perSub) EXPECT_EQ(s.out.dqCounter, 1);
    sawZruComplete = s.out.windowCompleteZru;
  }
  ASSERT_TRUE(sawZruComplete);
  EXPECT_GT(s.out.tZru, 0.999 * s.sdi->params.updateRateZru);
  EXPECT_GE(s.out.dqCounter, static_cast<int>(s.sdi->params.updateRateZru * s.sdi->params.zruDetectionRate) - 1);
  // expected variance per sub-window: (sqrt(tSub) * ndGyr / 2)^2
  const double nd = s.params->globalParams.ndGyrRad(0, 0);
  EXPECT_NEAR(s.out.expectedVarMean[0], subLength * nd * nd / 4, 1e-3 * subLength * nd * nd);
  // it resets with the next window reset after it completed
  for (int i = 0; i < 8; ++i) s.sdi->singleStep(s.out, sample(0, 0, 0, 0.0025, true), &s.kalman, &s.calib);
  EXPECT_LT(s.out.tZru, 0.03);
}

TEST(SmartSdi, NoHeapAllocationPerSample) {
  SdiRig s;
  const CoreInternalData a = sample(0.3, -0.2, 0.1, 0.0025, true), b = sample(0.3, -0.2, 0.1, 0.0025, false);
  for (int i = 0; i < 8; ++i) s.sdi->singleStep(s.out, i % 2 ? a : b, &s.kalman, &s.calib);
  ASSERT_TRUE(alloccount::seesAllocations());
  EXPECT_EQ(alloccount::allocationsOf([&] {
              for (int i = 0; i < 400; ++i) s.sdi->singleStep(s.out, i % 4 == 3 ? a : b, &s.kalman, &s.calib);
            }),
            0);
}
