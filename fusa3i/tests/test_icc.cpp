// The 3i compass-calibration sub-step: what it feeds and takes, and a calibration of
// hard and soft iron on a tumbling synthetic unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filter_fixture.h"
#include "synthetic_sensor_stream.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

Fusa3iParams headingParams() {
  Fusa3iParams p = plausibleParams();
  p.doMagUpdate = p.doMagAidedUpdate = true;
  p.m0 = Vector3(0.0, 1.0, 0.0);
  p.axis_redef = Vector3(0.0, 1.0, 0.0);
  p.RnMagUpdate.setIdentity(1.0);
  p.RnMagUpdate(2, 2) = 0.0;
  p.magVerticalAngle = 1.5;
  return p;
}

std::string stateText(const Fusa3iState& s) {
  SettingsFile t;
  s.writeToFile(t, "");
  std::string text;
  t.writeZvaString("", text, "");
  return text;
}

}  // namespace

TEST(Fusa3iIcc, EstimatesAndInputs) {
  Fusa3iParams p = headingParams();
  Fusa3iFilter f(&p);
  Fusa3iSensorData d;
  sdiDelta(Vector3(0, 0, 9.81), Vector3(0.1, 0, 0), d.dq, d.dv, 0.01);
  Fusa3iAiding a;
  a.mag = Vector3(0.1, 0.5, -0.8);
  Fusa3iRealTimeParameters rt;
  Fusa3iFilterOutput out;
  f.doOneKalmanStep(d, a, rt, out);
  ASSERT_TRUE(f.isInitialized());

  // doIcc off, no request, calibration idle: the sub-step changes nothing.
  const std::string before = stateText(f.state);
  EXPECT_TRUE(f.subStepIcc(rt));
  EXPECT_EQ(stateText(f.state), before);

  // An unstable output changes only the disturbance value.
  InrunCompassCalibrationOutput o;
  o.bMag = Vector3(1, 2, 3);
  o.kMag.setIdentity(2.0);
  o.DDT = 0.25;
  o.outputStable = false;
  f.getIccEstimates(o);
  EXPECT_EQ(f.state.iccDdt, 0.25);
  EXPECT_EQ(f.state.bMagIcc[0], 0.0);
  EXPECT_EQ(f.state.kMagIcc(0, 0), 1.0);

  // A stable one: the next Kalman sub-step uses K⁻¹(m − b); the calibration gets the raw m.
  o.outputStable = true;
  o.bMag = Vector3(0.05, -0.02, 0.01);
  o.kMag.setIdentity(1.0);
  o.kMag(0, 0) = 1.1, o.kMag(1, 0) = 0.05, o.kMag(2, 2) = 0.9;
  f.getIccEstimates(o);
  f.doOneKalmanStep(d, a, rt, out);
  const Mat K = toEigen(o.kMag);
  const Vec expect = K.inverse() * (toEigen(a.mag) - toEigen(o.bMag));
  EXPECT_LT((toEigen(out.aiding.mag) - expect).norm(), 1e-14);
  EXPECT_TRUE(f.rawMag == a.mag);

  // The calibration's input: the raw increment less J·bias (not normalised).
  f.state.x_gyrBias[0] = 0.01;
  f.sensorData.gyr = Vector3(0.1, 0, 0);
  f.rawDq = d.dq;
  f.generateIccInputs();
  MatrixF<4, 3> J;
  jacobianBiasDq(f.sensorData.gyr, p.sampleTime, J);
  EXPECT_NEAR(f.state.inputDqIcc.w, d.dq.w - J(0, 0) * 0.01, 1e-17);
  EXPECT_NEAR(f.state.inputDqIcc.x, d.dq.x - J(1, 0) * 0.01, 1e-17);
}

TEST(Fusa3iIcc, CalibratesHardAndSoftIronOnATumblingUnit) {
  testsupport::SyntheticStreamConfig cfg;
  cfg.rate = 100.0;
  cfg.motion = testsupport::SyntheticStreamConfig::FullSphere;
  cfg.angularRate = 1.0;
  cfg.earthField = Vector3(0.0, 0.5, -0.85);
  cfg.hardIron = Vector3(0.1, -0.05, 0.08);
  cfg.softIron.setIdentity(1.0);
  cfg.softIron(0, 0) = 1.08, cfg.softIron(1, 1) = 0.95, cfg.softIron(0, 1) = cfg.softIron(1, 0) = 0.03;
  cfg.magNoise = 0.002;
  cfg.gyrNoise = 0.002;
  cfg.seed = 9;
  double headingRms[2] = {0, 0};
  Mat KKt, kkt;
  Vec b;
  for (int icc = 0; icc < 2; ++icc) {
    Fusa3iParams p = headingParams();
    p.doIcc = icc == 1;
    Fusa3iFilter f(&p);
    testsupport::SyntheticSensorStream stream(cfg);
    Fusa3iRealTimeParameters rt;
    Fusa3iFilterOutput out;
    double h2 = 0;
    int n = 0;
    for (int i = 0; i < 18000; ++i) {
      const testsupport::SyntheticSample& s = stream.next();
      Fusa3iSensorData d;
      Quaternion exact;
      sdiDelta(s.acc, s.gyr, exact, d.dv, 0.01);
      d.dq = s.dq;
      Fusa3iAiding a;
      a.mag = s.mag;
      f.doOneKalmanStep(d, a, rt, out);
      if (s.t < 120.0 || !out.orientationValid) continue;
      Quaternion rel;
      rel.setQuatMulInvQuat(out.q_ls, s.q);
      double h = 2.0 * std::atan2(rel.z, rel.w);
      while (h > M_PI) h -= 2 * M_PI;
      while (h < -M_PI) h += 2 * M_PI;
      h2 += h * h, ++n;
    }
    headingRms[icc] = std::sqrt(h2 / std::max(1, n)) * 180 / M_PI;
    if (icc == 1) {
      const Mat k = toEigen(f.state.kMagIcc);
      kkt = k * k.transpose();
      b = toEigen(f.state.bMagIcc);
    }
  }
  const Mat K = toEigen(cfg.softIron);
  KKt = K * K.transpose();
  // The fit fixes K up to scale and a rotation: the shape K·Kᵀ with traces normalised, as
  // the calibration's own full-sphere test compares it.
  const Mat shapeErr = kkt / kkt.trace() - KKt / KKt.trace();
  std::printf("heading RMS without / with the compass calibration: %.3f / %.3f deg; offset error %.5f, "
              "shape error %.5f\n",
              headingRms[0], headingRms[1], (b - toEigen(cfg.hardIron)).norm(), shapeErr.cwiseAbs().maxCoeff());
  EXPECT_LT((b - toEigen(cfg.hardIron)).cwiseAbs().maxCoeff(), 0.005);
  EXPECT_LT(shapeErr.cwiseAbs().maxCoeff(), 0.01);
  EXPECT_LT(headingRms[1], headingRms[0]);
}
