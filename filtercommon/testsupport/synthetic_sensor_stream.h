// A reproducible synthetic sensor stream for tests of the filters, the compass
// calibration and the mapping library: a unit turning under a known angular rate
// through a fixed earth field and gravity, sampled at a fixed rate, with a
// magnetometer distorted by known hard iron, soft iron and a small misalignment to
// the gyroscope frame, and Gaussian noise from a seeded generator.
//
// Conventions: q maps sensor (gyroscope) coordinates to local coordinates; the
// increment dq of a step turns vectors of the frame at its end into the frame at its
// start (q_next = q·dq); the magnetometer reads m = b + K·(Rm·h) + n with h the field
// in the sensor frame.
#pragma once

#include <random>

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace testsupport {

struct SyntheticStreamConfig {
  enum Motion {
    FullSphere,  // rates on all three axes at incommensurate frequencies
    Planar,      // a constant rate about the sensor z axis only
    Static       // no rotation
  };
  double rate = 100.0;                                   // samples per second
  Motion motion = FullSphere;
  double angularRate = 1.5;                              // rad/s, size of the turning
  zorvek::Vector3 earthField = zorvek::Vector3(0.6, 0.0, -0.8);  // local frame, magnetometer units
  zorvek::Vector3 gravity = zorvek::Vector3(0.0, 0.0, -9.81);
  zorvek::Vector3 hardIron = zorvek::Vector3(0.0, 0.0, 0.0);
  zorvek::Matrix3x3 softIron = identity();               // K
  zorvek::Matrix3x3 misalignment = identity();           // Rm, sensor frame to magnetometer frame
  double magNoise = 0.0;                                 // standard deviation per axis
  double gyrNoise = 0.0;                                 // rad/s per axis, in the increments
  unsigned seed = 1;

  static zorvek::Matrix3x3 identity() {
    zorvek::Matrix3x3 m;
    m.setIdentity();
    return m;
  }
};

struct SyntheticSample {
  double t;                 // time of the sample, seconds
  zorvek::Vector3 mag;      // distorted, noisy magnetometer sample
  zorvek::Vector3 trueField;  // the field in the sensor frame (undistorted, no noise)
  zorvek::Vector3 acc;      // specific force in the sensor frame
  zorvek::Vector3 gyr;      // true mean rate over the step, rad/s
  zorvek::Quaternion q;     // true orientation at the sample
  zorvek::Quaternion dq;    // measured increment from the previous sample (noisy rates)
};

class SyntheticSensorStream {
 public:
  explicit SyntheticSensorStream(const SyntheticStreamConfig& config);
  // The next sample; the first one has the identity increment.
  const SyntheticSample& next();
  const SyntheticSample& current() const { return m_sample; }
  const SyntheticStreamConfig& config() const { return m_config; }

 private:
  zorvek::Vector3 rateAt(double t) const;

  SyntheticStreamConfig m_config;
  std::mt19937_64 m_rng;
  std::normal_distribution<double> m_normal;
  SyntheticSample m_sample;
  long m_index;
};

}  // namespace testsupport
