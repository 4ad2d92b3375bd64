// Stillness windows, the zero-rotation verdict and update, clipping noise and the compass
// glue of the 700 engine; the gyroscope bias recovered at rest on the simulated unit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine_fixture.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;
using enginefixture::EngineInputs;

namespace {

Fusa700SensorData restSample(double dt, double rateZ = 0.0) {
  Fusa700SensorData d;
  d.dv = Vector3(0.0, 0.0, 9.81 * dt);
  d.dq = Quaternion(std::cos(0.5 * rateZ * dt), 0.0, 0.0, std::sin(0.5 * rateZ * dt));
  return d;
}

}  // namespace

TEST(Fusa700Stillness, WindowsCompleteAtTheirRate) {
  struct Row {
    double detectionRate;
    int samples;
    int completions;
  };
  // Rate 0: never; 2 Hz at 100 Hz: every 50 samples (exact after the rounding to 0.01 s).
  const Row rows[] = {{0.0, 300, 0}, {2.0, 300, 6}, {100.0, 300, 150}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.detectionRate);
    EngineInputs in;
    in.fixed.stillnessDetectionRate = r.detectionRate;
    const Fusa700Params p = in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    Fusa700Aiding none;
    f.doOneKalmanStep(restSample(0.01), none, rt, out, KalmanStepWhole);
    int completed = 0, first = -1;
    for (int k = 0; k < r.samples; ++k) {
      f.doOneKalmanStep(restSample(0.01), none, rt, out, KalmanStepPartOne);
      if (f.state().cZruState.attemptCZru) {
        if (first < 0) first = k;
        ++completed;
        f.state().cZruState.attemptCZru = false;
      }
    }
    EXPECT_EQ(completed, r.completions);
    if (r.detectionRate == 2.0) {
      EXPECT_EQ(first, 49);
    } else if (r.detectionRate == 100.0) {
      EXPECT_EQ(first, 1);  // one sample is no window
    }
  }
}

TEST(Fusa700Stillness, VerdictAndUpdate) {
  EngineInputs in;
  in.scenario.setFlag(Fusa700ScenarioParams::DoContinuousZruUpdate, true);
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding none;
  f.doOneKalmanStep(restSample(0.01), none, rt, out, KalmanStepWhole);
  Fusa700State& st = f.state();
  auto window = [&](double yGyrMax) {
    st.cZruState = Fusa700CZruState();
    st.cZruState.attemptCZru = true;
    st.cZruState.yGyrMax = yGyrMax;
    st.cZruState.yAccMax = 0.0;
    st.cZruState.yGyrMean = Vector3(0.001, -0.002, 0.003);
  };
  // At rest with uncertain biases: still on every axis; the window is consumed.
  window(0.0);
  EXPECT_TRUE(f.determineStillness());
  EXPECT_TRUE(st.performCZru_on_X && st.performCZru_on_Y && st.performCZru_on_Z);
  EXPECT_FALSE(st.cZruState.attemptCZru);
  EXPECT_EQ(st.cZruState.yGyrMax, -1.0);
  // Turning: not still.
  window(1.0);
  EXPECT_FALSE(f.determineStillness());
  EXPECT_FALSE(st.performCZru_on_Y);
  // Continuous mode with one axis known well enough: false even at rest.
  window(0.0);
  for (int j = 0; j < 18; ++j) st.sQx(10, j) = 0.0;
  st.sQx(10, 10) = 1e-6;
  EXPECT_FALSE(f.determineStillness());
  EXPECT_TRUE(st.performCZru_on_X);
  EXPECT_FALSE(st.performCZru_on_Y);
  // The update pulls the bias towards the window's mean rate on the flagged axes.
  window(0.0);
  for (int k = 9; k < 12; ++k) st.sQx(k, k) = 0.01;
  st.x = VectorF<18>::zeroVec();
  st.sx = VectorF<18>::zeroVec();
  ASSERT_TRUE(f.determineStillness());
  f.doZeroRotationUpdate();
  VectorF<18> x;
  x.setMatMulVec(st.sQx, st.sx);
  EXPECT_GT(x[9], 0.0);
  EXPECT_LT(x[10], 0.0);
  EXPECT_GT(x[11], 0.0);
}

TEST(Fusa700Glue, ClippingAndCompassEstimates) {
  EngineInputs in;
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding mag;
  mag.magValid = true;
  mag.mag = Vector3(0.0, 0.4, -0.9);
  f.doOneKalmanStep(restSample(0.01), mag, rt, out, KalmanStepWhole);
  struct Clip {
    uint16_t acc, gyr;
    bool clipped;
    double gyrAdd[3], accAdd[3];
  };
  const double ga = p.gyrOorBoost * p.gyrRangeDeg * 0.017453292519943295, aa = p.accClipBoost * p.accRange;
  const Clip clips[] = {{0, 0, false, {0, 0, 0}, {0, 0, 0}},
                        {0, 1, true, {ga, ga, ga}, {aa, aa, aa}},
                        {2, 0, true, {0, 0, 0}, {0, aa, 0}},
                        {5, 0, true, {0, 0, 0}, {aa, 0, aa}}};
  for (const Clip& c : clips) {
    SCOPED_TRACE(std::to_string(c.acc) + "/" + std::to_string(c.gyr));
    Fusa700SensorData d = restSample(0.01);
    d.clipAcc = c.acc, d.clipGyr = c.gyr;
    f.state().validAge = 0;
    f.doOneKalmanStep(d, mag, rt, out, KalmanStepPartOne);
    EXPECT_EQ(f.state().validAge, c.clipped ? static_cast<uint32_t>(p.validAgeReset) : 0u);
    Matrix3x3 G, A;
    EXPECT_EQ(f.clipHandler(G, A), c.clipped);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(G(i, i), p.sQwGyr(i, i) + c.gyrAdd[i]);
      EXPECT_DOUBLE_EQ(A(i, i), p.sQwAcc(i, i) + c.accAdd[i]);
    }
    EXPECT_EQ(G(0, 1), 0.0);
  }
  // A stable calibration output replaces bias and gain; an unstable one only the level.
  InrunCompassCalibrationOutput o;
  o.bMag = Vector3(0.1, 0.2, 0.3);
  o.kMag.setIdentity(2.0);
  o.DDT = 0.5;
  o.outputStable = false;
  f.getIccEstimates(o);
  EXPECT_EQ(f.state().bMagIcc[0], 0.0);
  EXPECT_EQ(f.state().iccDdt, 0.5);
  o.outputStable = true;
  o.DDT = 0.25;
  f.getIccEstimates(o);
  EXPECT_EQ(f.state().bMagIcc[2], 0.3);
  EXPECT_EQ(f.state().kMagIcc(1, 1), 2.0);
  EXPECT_EQ(f.state().iccDdt, 0.25);
  // magDelay 0: the latched field is taken as it is.
  f.doOneKalmanStep(restSample(0.01), mag, rt, out, KalmanStepPartOne);
  EXPECT_EQ(f.state().magCalibratedRotated[1], f.latchedAiding().mag[1]);
}

TEST(Fusa700Glue, DelayedFieldTurnsBackByTheDelayedRotation) {
  EngineInputs in;
  in.hw.magDelay = 0.05;
  const Fusa700Params p = in.derive();
  ASSERT_TRUE(p.hasMagDelay);
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding mag;
  mag.magValid = true;
  mag.mag = Vector3(0.4, 0.0, -0.9);
  f.doOneKalmanStep(restSample(0.01), mag, rt, out, KalmanStepWhole);
  const double w = 1.0;  // rad/s about z
  const Quaternion delta(std::cos(0.5 * w * 0.01), 0.0, 0.0, std::sin(0.5 * w * 0.01));
  f.doRotateDelayedMag(delta);
  // The conjugate of a turn of 0.05 rad about z.
  const double a = -0.05 * w;
  const Vector3 m = f.state().magCalibratedRotated;
  EXPECT_NEAR(m[0], 0.4 * std::cos(a), 1e-12);
  EXPECT_NEAR(m[1], 0.4 * std::sin(a), 1e-12);
  EXPECT_NEAR(m[2], -0.9, 1e-15);
}

TEST(Fusa700Stillness, BiasRecoveredAtRestOnTheSimulatedUnit) {
  const simrun::Capture cap = simrun::capture(simrun::worldsDir() + "/still.zva", "sim:2", 120.0);
  ASSERT_TRUE(cap.error.empty()) << cap.error;
  EngineInputs in(400.0);
  in.scenario.setFlag(Fusa700ScenarioParams::DoContinuousZruUpdate, true);
  // Without a receiver, with the field update: the unit stands tilted by 28°, so the field
  // update's orientation block must carry the tilt through the field's vertical part.
  in.scenario.setFlag(Fusa700ScenarioParams::GnssUpdate, false);
  in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
  in.fixed.gyrBiasUncertainty_th = 0.0;  // keep updating every axis
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  int zru = 0;
  for (size_t k = 0; k < cap.packets.size(); ++k) {
    ZvSdiData sdi;
    if (!ZvDataPacket_sdiData(&cap.packets[k], &sdi)) continue;
    Fusa700SensorData d;
    d.dq = sdi.dq;
    for (int i = 0; i < 3; ++i) d.dv[i] = sdi.dv.data[i];
    d.time = static_cast<int64_t>(k * 5 / 2);
    Fusa700Aiding a;
    double mv[3];
    ZvVector m{mv, 3, ZV_DATA_BORROWED};
    if (ZvDataPacket_calibratedMagneticField(&cap.packets[k], &m)) a.magValid = true, a.mag = Vector3(mv[0], mv[1], mv[2]);
    f.doOneKalmanStep(d, a, rt, out, KalmanStepWhole);
    if (f.currentSteps().noRotationUpdate) ++zru;
  }
  EXPECT_GT(zru, 10);
  const double trueBiasDeg[3] = {0.12, -0.08, 0.15};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.gyrBias[i] * 57.29577951308232, trueBiasDeg[i], 0.02) << i;
}
