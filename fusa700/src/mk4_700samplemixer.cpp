/*
 * Keeps a running navigation solution between Kalman outputs. processSample sets dt, lets one of
 * two handlers update the members, and copies them out through generateOutput. A Kalman output
 * resets the anchor and velocity that later increments build on, so one has to come before the
 * first increment; the orientation starts as all zeros.
 */
#include "mk4_700samplemixer.h"

#include "mixercore.h"

namespace zorvek {

void Mk4_700SampleMixer::enableOrientationSmoothing(bool on) { smoothing.enable(on); }

bool Mk4_700SampleMixer::processSample(const Mk4_700SampleMixerInput& in, Mk4_700SampleMixerOutput& out, bool kalman) {
  if (!in.sdiValid || !in.filterValid) {
    out.produced = false;
    return false;
  }
  // Both handlers read this member, so it is set before either runs; 100 Hz gives 0.01 s.
  dt = 1.0 / in.sampleRate;
  if (kalman)
    handleFusaSample(in);
  else
    handleSdiSample(in);
  generateOutput(in, out);
  out.produced = true;
  return true;
}

void Mk4_700SampleMixer::handleFusaSample(const Mk4_700SampleMixerInput& in) {
  // In mode 0 the position and velocity from earlier samples stay as they were.
  if (in.filterMode != 0) {
    displacement = Vector3(0.0, 0.0, 0.0);
    anchorPosition = in.filterPosition;
    position = anchorPosition;
    velocity = in.filterVelocity;
  }
  smoothing.takeOutput(in.filterOrientation, in.correctionApplied, in.correction, orientation);
  Vector3 v = in.dv;
  if (!in.noAccBias)
    for (int i = 0; i < 3; ++i) v[i] -= dt * in.accBias[i];
  mixercore::freeAcceleration(v, dt, orientation, in.gravity, freeAcceleration);
}

void Mk4_700SampleMixer::handleSdiSample(const Mk4_700SampleMixerInput& in) {
  const Vector3 noBias(0.0, 0.0, 0.0);
  Quaternion dqc;
  Vector3 dvc;
  mixercore::correctIncrements(in.dq, in.dv, dt, in.gyrBias, in.noAccBias ? noBias : in.accBias, dqc, dvc);
  // This runs before the orientation is advanced, since carryPosition needs the attitude at the
  // start of the increment. The free acceleration below uses the attitude at its end.
  if (in.filterMode != 0)
    mixercore::carryPosition(dvc, dt, orientation, in.gravity, velocity, displacement, anchorPosition, position);
  smoothing.incrementShare(orientation);
  orientation.setQuatMulQuat(orientation, dqc);
  mixercore::freeAcceleration(dvc, dt, orientation, in.gravity, freeAcceleration);
}

void Mk4_700SampleMixer::generateOutput(const Mk4_700SampleMixerInput& in, Mk4_700SampleMixerOutput& out) const {
  out.position = position;
  out.velocity = velocity;
  out.orientation = orientation;
  out.freeAcceleration = freeAcceleration;
  out.altitudeMsl = in.altitudeMsl;
  out.filterMode = in.filterMode;
  out.noRotationStatus = in.noRotationStatus;
  out.orientationValid = in.filterValid && in.orientationValid;
}

}  // namespace zorvek
