// Mapping inputs drawn from the simulator's sensor model: m = D^-1 (u - o) + noise with
// u the earth field in the sensor frame, and the vertical as the third row of R(q).
#pragma once

#include <cmath>
#include <vector>

#include "zorvek_matrix.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace orvtest {

struct SimSamples {
  zorvek::Matrix mag;
  zorvek::Matrix zvec;
};

// The built-in world's first device with the given motion, distortion, dip and noise.
inline ZvSimDeviceConfig simDevice(ZvSimMotion motion, const double softIron[9], const double hardIron[3],
                                   double dipDeg, double magNoise) {
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  ZvSimDeviceConfig c = world.devices[0];
  c.motion = motion;
  for (int k = 0; k < 9; ++k) c.softIron[k] = softIron[k];
  for (int k = 0; k < 3; ++k) c.hardIron[k] = hardIron[k];
  c.dipDeg = dipDeg;
  c.magNoise = magNoise;
  c.oriNoise = 0.0;
  return c;
}

inline SimSamples simSamples(const ZvSimDeviceConfig& config, uint64_t seed, int rate, int count) {
  std::vector<double> field(3 * static_cast<size_t>(count));
  std::vector<ZvQuaternion> q(static_cast<size_t>(count));
  SimSamples s{zorvek::Matrix(count, 3), zorvek::Matrix(count, 3)};
  if (!ZvSimulator_sensorSamples(&config, seed, rate, count, field.data(), q.data())) return s;
  for (int i = 0; i < count; ++i) {
    zorvek::Matrix3x3 r;
    r.setQuat(q[i]);
    for (int k = 0; k < 3; ++k) {
      s.mag(i, k) = field[3 * i + k];
      s.zvec(i, k) = r(2, k);
    }
  }
  return s;
}

}  // namespace orvtest
