// The 3i filter on a synthetic turning unit: no heap allocation per step, and tilt and
// heading against the stream's true orientation.
#include <gtest/gtest.h>

#include <cmath>

#include "filter_fixture.h"
#include "synthetic_sensor_stream.h"
#include "test_alloc_counter.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

// Feeds synthetic sensor samples through sdiDelta into the filter, one Kalman step per sample,
// first to count heap allocations and then to compare the estimated orientation with the stream's
// own. turning() and headingParams() hold the setup both tests share, and runOnStream condenses a
// run into this struct. The RMS values are in degrees, while bias stays in rad/s.
struct RunErrors {
  double tiltRms = 0, headingRms = 0;
  Vector3 bias{0.0, 0.0, 0.0};  // estimate at the end
  int valid = 0, counted = 0;
};

// Tilt: the angle between the true and estimated up vectors in the sensor frame;
// heading: the turn about up of estimate·truth⁻¹.
// gyrBias is added to the stream's rates (rad/s).
RunErrors runOnStream(Fusa3iParams p, testsupport::SyntheticStreamConfig cfg, double seconds, double from,
                      const Vector3& gyrBias = Vector3(0.0, 0.0, 0.0)) {
  testsupport::SyntheticSensorStream stream(cfg);
  Fusa3iFilter f(&p);
  Fusa3iRealTimeParameters rt;
  Fusa3iFilterOutput out;
  RunErrors r;
  double tilt2 = 0, heading2 = 0;
  const double dt = 1.0 / cfg.rate;
  const int n = static_cast<int>(seconds * cfg.rate);
  for (int i = 0; i < n; ++i) {
    const testsupport::SyntheticSample& s = stream.next();
    Fusa3iSensorData d;
    Quaternion exact;
    // Only dv is kept from this call; the rotation increment comes from the stream's s.dq below.
    sdiDelta(s.acc, s.gyr, exact, d.dv, dt);
    Quaternion biasTurn;
    // The bias becomes a small extra rotation per step: 0.3 deg/s at 100 Hz adds 0.003 deg.
    biasTurn.setHelical(Vector3(gyrBias[0] * dt, gyrBias[1] * dt, gyrBias[2] * dt));
    d.dq = s.dq.selfMulQuat(biasTurn);
    Fusa3iAiding a;
    a.mag = s.mag;
    f.doOneKalmanStep(d, a, rt, out);
    // Earlier samples still step the filter, so it converges before errors are summed.
    if (!out.orientationValid || s.t < from) continue;
    ++r.valid;
    const Mat Rt = rotation(s.q), Re = rotation(out.q_ls);
    // Row 2 is the earth's z axis in sensor coordinates, which a pure heading error leaves
    // unchanged.
    const Eigen::Vector3d upT = Rt.row(2).transpose(), upE = Re.row(2).transpose();
    // atan2 stays accurate for tiny angles and needs no clamping, unlike acos of the dot product.
    const double tilt = std::atan2(upT.cross(upE).norm(), upT.dot(upE));
    Quaternion rel;
    rel.setQuatMulInvQuat(out.q_ls, s.q);
    // q and -q are the same rotation, so h can come out near a full turn: w = -1, z = 0 gives 2
    // pi, which the wrap brings to 0.
    double h = 2.0 * std::atan2(rel.z, rel.w);
    while (h > M_PI) h -= 2 * M_PI;
    while (h < -M_PI) h += 2 * M_PI;
    tilt2 += tilt * tilt;
    heading2 += h * h;
    ++r.counted;
  }
  r.bias = out.gyrBias;
  // With nothing counted the divisor is 1 and the RMS is 0, so a small value means something only
  // together with counted.
  r.tiltRms = std::sqrt(tilt2 / std::max(1, r.counted)) * 180 / M_PI;
  r.headingRms = std::sqrt(heading2 / std::max(1, r.counted)) * 180 / M_PI;
  return r;
}

testsupport::SyntheticStreamConfig turning() {
  testsupport::SyntheticStreamConfig c;
  c.rate = 100.0;
  c.motion = testsupport::SyntheticStreamConfig::FullSphere;
  c.angularRate = 1.0;
  c.earthField = Vector3(0.0, 0.6, -0.8);  // north along y of the east-north-up frame
  c.gyrNoise = 0.003;
  c.magNoise = 0.01;
  c.seed = 3;
  return c;
}

Fusa3iParams headingParams() {
  Fusa3iParams p = plausibleParams();
  p.doMagUpdate = p.doMagAidedUpdate = true;
  // The horizontal part of the field in turning(), without its vertical -0.8; change the two
  // together.
  p.m0 = Vector3(0.0, 0.6, 0.0);
  p.RnMagUpdate.setIdentity(1.0);
  // Must follow setIdentity, which would overwrite it.
  p.RnMagUpdate(2, 2) = 0.0;
  return p;
}

}  // namespace

TEST(Fusa3iAlloc, StepsAllocateNothing) {
  // A count of zero proves nothing unless the counter really sees allocations.
  ASSERT_TRUE(alloccount::seesAllocations());
  // 0 is tilt only, 1 adds the field, 2 adds stillness handling to that, and 3 adds doIcc instead.
  for (int config = 0; config < 4; ++config) {
    const bool heading = config > 0;
    Fusa3iParams p = heading ? headingParams() : plausibleParams();
    p.nrMagCheck[0] = 3.0, p.nrMagCheck[1] = 5;
    if (config == 2) {
      // Stillness windows and continuous zero-rotation updates on every still window.
      p.stillnessDetectionRate = 10.0;
      // Far above the angularRate of 1.0 in turning(), so the moving unit can pass as still.
      p.omegaMaxStillness = 100.0;
      p.accMaxStillness = 100.0;
      p.sigmaDqStillness = p.sigmaDvStillness = Vector3(1.0, 1.0, 1.0);
      p.doCZruUpdate = true;
      p.cZruSamplesThreshold = 1;
      p.nrZruCheck = 1e12;
      p.f_cZruNoise = 1.0;
    }
    p.doIcc = config == 3;  // the compass-calibration sub-step on
    testsupport::SyntheticSensorStream stream(turning());
    Fusa3iFilter f(&p);
    Fusa3iRealTimeParameters rt;
    Fusa3iFilterOutput out;
    Fusa3iSensorData d;
    Fusa3iAiding a;
    Quaternion exact;
    // Initialised before counting: the first sample sizes the residual window and stores.
    const testsupport::SyntheticSample& first = stream.next();
    // The step of 0.01 s matches the 100 Hz of turning().
    sdiDelta(first.acc, first.gyr, exact, d.dv, 0.01);
    a.mag = first.mag;
    f.doOneKalmanStep(d, a, rt, out);
    ASSERT_TRUE(f.isInitialized());
    // The working objects live outside the lambda, so only the steps, the stream and sdiDelta are
    // counted.
    const long allocations = alloccount::allocationsOf([&] {
      for (int i = 0; i < 100000; ++i) {
        const testsupport::SyntheticSample& s = stream.next();
        sdiDelta(s.acc, s.gyr, exact, d.dv, 0.01);
        d.dq = s.dq;
        a.mag = s.mag;
        f.doOneKalmanStep(d, a, rt, out);
      }
    });
    EXPECT_EQ(allocations, 0) << config;
    EXPECT_TRUE(std::isfinite(out.q_ls.w));
  }
}

TEST(Fusa3iAccuracy, TiltAndHeadingAgainstTheStreamTruth) {
  const RunErrors tilt = runOnStream(plausibleParams(), turning(), 60.0, 10.0);
  std::printf("tilt only: tilt RMS %.3f deg over %d samples\n", tilt.tiltRms, tilt.counted);
  // 60 s at 100 Hz, counted from 10 s, leaves about 5000 samples.
  EXPECT_GT(tilt.counted, 4000);
  EXPECT_LT(tilt.tiltRms, 0.5);
  const RunErrors both = runOnStream(headingParams(), turning(), 60.0, 10.0);
  std::printf("field aided: tilt RMS %.3f deg, heading RMS %.3f deg\n", both.tiltRms, both.headingRms);
  EXPECT_LT(both.tiltRms, 0.5);
  EXPECT_LT(both.headingRms, 2.0);
  // A gyroscope bias of 0.3 °/s per axis is learnt.
  const double b = 0.3 * M_PI / 180;
  // The opposite sign on y exposes swapped axes or a wrong sign in the estimate.
  const RunErrors biased = runOnStream(headingParams(), turning(), 120.0, 60.0, Vector3(b, -b, b));
  std::printf("biased: tilt RMS %.3f deg, heading RMS %.3f deg, bias (%.4f %.4f %.4f) deg/s\n", biased.tiltRms,
              biased.headingRms, biased.bias[0] * 180 / M_PI, biased.bias[1] * 180 / M_PI, biased.bias[2] * 180 / M_PI);
  EXPECT_LT(biased.tiltRms, 0.5);
  EXPECT_LT(biased.headingRms, 2.0);
  // The tolerance is a tenth of the applied bias.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(biased.bias[i], i == 1 ? -b : b, 0.03 * M_PI / 180) << i;
}
