// The synthetic sensor stream.
#include "synthetic_sensor_stream.h"

#include <cmath>

namespace testsupport {

using zorvek::Quaternion;
using zorvek::Vector3;

// Integrates a known turning motion step by step and derives every sensor reading from the
// resulting orientation. next() takes the rate from rateAt(), advances the orientation kept in
// m_sample, then turns field and gravity into the sensor frame and distorts the field. All noise
// comes from one seeded generator, so the order of the draws is part of the result: gyroscope
// noise comes before magnetometer noise in a step.
SyntheticSensorStream::SyntheticSensorStream(const SyntheticStreamConfig& config)
    : m_config(config), m_rng(config.seed), m_normal(0.0, 1.0), m_index(0) {
  m_sample.t = 0.0;
  m_sample.q.setIdentity();
  m_sample.dq.setIdentity();
}

Vector3 SyntheticSensorStream::rateAt(double t) const {
  const double a = m_config.angularRate;
  switch (m_config.motion) {
    case SyntheticStreamConfig::FullSphere:
      return Vector3(a * std::sin(0.31 * t + 0.2), a * std::cos(0.23 * t), a * std::sin(0.17 * t + 1.1));
    case SyntheticStreamConfig::Planar:
      return Vector3(0.0, 0.0, a);
    default:
      return Vector3(0.0, 0.0, 0.0);
  }
}

const SyntheticSample& SyntheticSensorStream::next() {
  const double dt = 1.0 / m_config.rate;
  SyntheticSample& s = m_sample;
  // The first call takes no step, so its sample stays at t = 0 with identity orientation and
  // increment.
  if (m_index > 0) {
    // The true rotation over the step at the rate of its midpoint.
    const Vector3 w = rateAt(s.t + 0.5 * dt);
    Vector3 r, rn;
    r.setScaMulVec(dt, w);
    Quaternion dqTrue;
    dqTrue.setHelical(r);
    s.q.setQuatMulQuat(s.q, dqTrue);
    s.q.setNormalizeSelf();
    // Noise enters only the increment, not q. At 100 samples per second a gyrNoise of 0.01 rad/s
    // adds a deviation of 0.0001 rad per axis.
    for (int i = 0; i < 3; ++i) rn[i] = r[i] + m_config.gyrNoise * dt * m_normal(m_rng);
    s.dq.setHelical(rn);
    s.gyr = w;
    s.t += dt;
  } else {
    s.gyr = rateAt(0.0);
  }
  ++m_index;
  // Field and gravity in the sensor frame: R(q)ᵀ·v.
  s.trueField.setRotateVecByInvQuat(m_config.earthField, s.q);
  Vector3 g;
  g.setRotateVecByInvQuat(m_config.gravity, s.q);
  s.acc.setNegVec(g);
  Vector3 h, k;
  h.setMatMulVec(m_config.misalignment, s.trueField);
  k.setMatMulVec(m_config.softIron, h);
  for (int i = 0; i < 3; ++i) s.mag[i] = m_config.hardIron[i] + k[i] + m_config.magNoise * m_normal(m_rng);
  return s;
}

}  // namespace testsupport
