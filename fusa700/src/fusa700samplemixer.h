// The stand-alone mixer of the 700 library: takes each filter output's orientation,
// biases, gravity, position and velocity and carries them forward with every increment
// pair until the next output; optionally spreads the orientation correction of a
// satellite update over 25 outputs. Starts at the default site with its gravity.
#pragma once

#include <cstdint>

#include "mixercore.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {

class Fusa700FilterOutput;

struct Fusa700MixedSample {
  Quaternion orientation{1.0, 0.0, 0.0, 0.0};
  Vector3 velocity{0.0, 0.0, 0.0};
  Vector3 acceleration{0.0, 0.0, 0.0};
  Vector3 latLongAlt{0.0, 0.0, 0.0};
};

class Fusa700SampleMixer {
 public:
  // The default site of the filter-common library and the 1980 gravity there.
  static const double m_initialLatitude;
  static const double m_initialLongitude;
  static const double m_initialGravityZ;

  Fusa700SampleMixer();
  // Start values again; the smoothing keeps its state.
  void reset();
  void enableOrientationSmoothing(bool on);
  void setNewFusaSample(const Fusa700FilterOutput& output);
  // Increments without the biases of the last output.
  void correctDqDv(const Quaternion& dq, const Vector3& dv, double dt, Quaternion& dqOut, Vector3& dvOut) const;
  // Velocity and position advanced by one corrected velocity increment.
  void mixPosition(const Vector3& dv, double dt);
  // One increment pair; dt must be positive.
  Fusa700MixedSample mix(const Quaternion& dq, const Vector3& dv, double dt);

  Quaternion orientation{1.0, 0.0, 0.0, 0.0};
  Vector3 velocity{0.0, 0.0, 0.0};
  Vector3 acceleration{0.0, 0.0, 0.0};
  Vector3 latLongAlt{0.0, 0.0, 0.0};
  Vector3 gravity{0.0, 0.0, 0.0};
  Vector3 accBias{0.0, 0.0, 0.0};
  Vector3 gyrBias{0.0, 0.0, 0.0};
  Vector3 positionOffset{0.0, 0.0, 0.0};
  Vector3 latLongAltRef{0.0, 0.0, 0.0};
  int32_t filterMode = 0;
  // orientationSmoothing, smoothingCount and smoothingCorrection (zero until enabled).
  mixercore::Smoothing smoothing;
};

}  // namespace zorvek
