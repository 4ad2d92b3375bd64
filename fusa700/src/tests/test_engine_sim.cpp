// The 700 engine on the simulated vehicle track: increments and field of the simulated
// X-series unit at 400 Hz, satellite fixes at 4 Hz made from the simulator's true position
// and velocity with seeded noise; position, velocity, orientation and the gyroscope bias
// against the truth. The profile's field reference pulls the field state within a second:
// on a circle at constant speed the specific force is constant in the sensor frame, so
// without that anchor heading, a turning tilt and the forward-axis bias trade off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace {

std::string trackWorld() { return simrun::worldsDir() + "/vehicle_track.zva"; }

struct TrackErrors {
  double horizontalRms = 0, velocityRms = 0;
  simrun::Errors orientation;
  int counted = 0;
  Vector3 gyrBias{0.0, 0.0, 0.0};  // at the end
};

TrackErrors runTrack(const simrun::Capture& cap, enginefixture::EngineInputs& in, double posNoise, double velNoise,
                     double from) {
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  std::mt19937 rng(99);
  std::normal_distribution<double> n01(0.0, 1.0);
  const double kDeg = 0.017453292519943295, kR = 6378137.0;
  std::vector<simrun::Estimate> est(cap.packets.size());
  TrackErrors e;
  double sumP = 0, sumV = 0;
  for (size_t k = 0; k < cap.packets.size(); ++k) {
    const ZvDataPacket& pk = cap.packets[k];
    const ZvSimTruth& tr = cap.truths[k];
    ZvSdiData sdi;
    if (!ZvDataPacket_sdiData(&pk, &sdi)) continue;
    Fusa700SensorData d;
    d.dq = sdi.dq;
    for (int i = 0; i < 3; ++i) d.dv[i] = sdi.dv.data[i];
    d.time = static_cast<int64_t>(std::llround(tr.timeSeconds * 1000.0));
    Fusa700Aiding a;
    ZvVector m;
    double mv[3];
    m.data = mv, m.size = 3, m.flags = ZV_DATA_BORROWED;
    if (ZvDataPacket_calibratedMagneticField(&pk, &m)) a.magValid = true, a.mag = Vector3(mv[0], mv[1], mv[2]);
    if (k % 100 == 0) {
      a.gnssValid = true;
      const double dn = posNoise * n01(rng), de = posNoise * n01(rng), du = posNoise * n01(rng);
      a.gnss_pos = Vector3(tr.latLonAlt[0] + dn / kR / kDeg,
                           tr.latLonAlt[1] + de / (kR * std::cos(tr.latLonAlt[0] * kDeg)) / kDeg, tr.latLonAlt[2] + du);
      for (int i = 0; i < 3; ++i) a.gnss_vel[i] = tr.velocity[i] + velNoise * n01(rng);
      a.gnss_pAcc[0] = posNoise, a.gnss_pAcc[1] = posNoise;
      a.gnss_sAcc = velNoise;
      a.gnss_heightMsl = tr.latLonAlt[2];
    }
    f.doOneKalmanStep(d, a, rt, out, KalmanStepWhole);
    est[k].t = tr.timeSeconds;
    est[k].valid = out.orientationValid;
    est[k].q = out.q_ls;
    if (tr.timeSeconds < from || out.filterMode != 3) continue;
    const double dn = (out.latLongAlt[0] - tr.latLonAlt[0]) * kDeg * kR;
    const double de = (out.latLongAlt[1] - tr.latLonAlt[1]) * kDeg * kR * std::cos(tr.latLonAlt[0] * kDeg);
    sumP += dn * dn + de * de;
    for (int i = 0; i < 3; ++i) sumV += (out.velocity[i] - tr.velocity[i]) * (out.velocity[i] - tr.velocity[i]);
    ++e.counted;
  }
  if (e.counted > 0) {
    e.horizontalRms = std::sqrt(sumP / e.counted);
    e.velocityRms = std::sqrt(sumV / e.counted);
  }
  e.gyrBias = out.gyrBias;
  e.orientation = simrun::orientationErrors(cap.truths, est, from);
  return e;
}

}  // namespace

TEST(Fusa700EngineOnTrack, PositionVelocityAndOrientationAgainstTheTruth) {
  const simrun::Capture cap = simrun::capture(trackWorld(), "sim:2", 180.0);
  ASSERT_TRUE(cap.error.empty()) << cap.error;
  ASSERT_GT(cap.packets.size(), 60000u);
  enginefixture::EngineInputs in(400.0);
  in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
  const TrackErrors e = runTrack(cap, in, 1.5, 0.1, 60.0);
  RecordProperty("horizontalRms", std::to_string(e.horizontalRms));
  RecordProperty("velocityRms", std::to_string(e.velocityRms));
  RecordProperty("orientationRms", std::to_string(e.orientation.total.rms));
  std::printf("horizontal %.3f m, velocity %.3f m/s, orientation %.3f deg (tilt %.3f, heading %.3f), %d samples\n",
              e.horizontalRms, e.velocityRms, e.orientation.total.rms, e.orientation.tilt.rms,
              e.orientation.heading.rms, e.counted);
  EXPECT_GT(e.counted, 40000);
  EXPECT_LT(e.horizontalRms, 1.5);
  EXPECT_LT(e.velocityRms, 0.1);
  EXPECT_LT(e.orientation.total.rms, 2.0);
  // The simulated unit's constant gyroscope bias (0.12, -0.08, 0.15) deg/s.
  const double trueBiasDeg[3] = {0.12, -0.08, 0.15};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.gyrBias[i] * 57.29577951308232, trueBiasDeg[i], 0.02) << i;
}
