// What both output mixers of the 700 library do alike: bias-corrected increments, the
// carry of velocity and position between filter outputs, the free acceleration, and the
// spreading of an orientation correction over 25 filter outputs.
#pragma once

#include <cstdint>

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace mixercore {

constexpr int kSmoothingOutputs = 25;

// dqOut = normalised(dq − J·gyrBias), dvOut = dv − R(dq)·dt·accBias − K·gyrBias with the
// bias Jacobians of the increment's rate over dt.
void correctIncrements(const Quaternion& dq, const Vector3& dv, double dt, const Vector3& gyrBias,
                       const Vector3& accBias, Quaternion& dqOut, Vector3& dvOut);
// One corrected velocity increment dvc with the orientation before it: the offset from the
// anchor and the velocity (east-north-up) advance; latLongAlt is the anchor plus the offset.
void carryPosition(const Vector3& dvc, double dt, const Quaternion& orientation, const Vector3& gravity,
                   Vector3& velocity, Vector3& offset, const Vector3& anchor, Vector3& latLongAlt);
// gravity + (dvc rotated by orientation) / dt.
void freeAcceleration(const Vector3& dvc, double dt, const Quaternion& orientation, const Vector3& gravity,
                      Vector3& out);

// The smoothing of satellite corrections: the inverse correction being faded out and the
// filter outputs left.
struct Smoothing {
  bool enabled = false;
  int32_t count = 0;
  Quaternion correction{1.0, 0.0, 0.0, 0.0};

  // On, count 0, no correction.
  void enable(bool on);
  // A new filter output: a correction (re)starts the fade at 25, otherwise one output of
  // it passes; the orientation is the output's with the rest of the correction applied.
  void takeOutput(const Quaternion& filterOrientation, bool corrected, const Quaternion& qCorrection,
                  Quaternion& orientation);
  // One increment's share of the current output step (four increments make one).
  void incrementShare(Quaternion& orientation) const;
};

}  // namespace mixercore
}  // namespace zorvek
