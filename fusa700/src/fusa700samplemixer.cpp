/*
 * Carries the filter's last solution forward between outputs by integrating rotation and velocity
 * increments. setNewFusaSample stores biases, gravity and mode and restarts the position from the
 * output; mix then strips the biases from an increment pair, advances the position, turns the
 * orientation and returns a snapshot. The order inside mix matters: the position is carried with
 * the orientation before the turn, the acceleration is computed with the one after it.
 */
#include "fusa700samplemixer.h"

#include "fusa700filteroutput.h"
#include "fusacommon.h"

namespace zorvek {

namespace {

double gravityAtDefaultSite() {
  Vector3 site(kDefaultLatitudeDeg, kDefaultLongitudeDeg, 0.0);
  double g = 0.0;
  gravityIgf1980(site, g);
  return g;
}

}  // namespace

const double Fusa700SampleMixer::m_initialLatitude = kDefaultLatitudeDeg;
const double Fusa700SampleMixer::m_initialLongitude = kDefaultLongitudeDeg;
const double Fusa700SampleMixer::m_initialGravityZ = gravityAtDefaultSite();

Fusa700SampleMixer::Fusa700SampleMixer() {
  smoothing.correction = Quaternion(0.0, 0.0, 0.0, 0.0);
  reset();
}

void Fusa700SampleMixer::reset() {
  orientation.setIdentity();
  velocity = Vector3(0.0, 0.0, 0.0);
  acceleration = Vector3(0.0, 0.0, 0.0);
  accBias = Vector3(0.0, 0.0, 0.0);
  gyrBias = Vector3(0.0, 0.0, 0.0);
  positionOffset = Vector3(0.0, 0.0, 0.0);
  gravity = Vector3(0.0, 0.0, m_initialGravityZ);
  latLongAltRef = Vector3(m_initialLatitude, m_initialLongitude, 0.0);
  latLongAlt = latLongAltRef;
  filterMode = 0;
}

void Fusa700SampleMixer::enableOrientationSmoothing(bool on) { smoothing.enable(on); }

void Fusa700SampleMixer::setNewFusaSample(const Fusa700FilterOutput& out) {
  // With doMagUpdate the accelerometer bias is taken as zero, since state elements 6 to 8 then
  // start with the magnetic field instead.
  accBias = out.doMagUpdate ? Vector3(0.0, 0.0, 0.0) : out.accBias;
  gyrBias = out.gyrBias;
  gravity = out.g_l;
  filterMode = out.filterMode;
  // Mode 0 leaves the previous position and velocity in place; otherwise the offset restarts at
  // zero from the new reference.
  if (filterMode != 0) {
    positionOffset = Vector3(0.0, 0.0, 0.0);
    latLongAltRef = out.latLongAlt;
    latLongAlt = out.latLongAlt;
    velocity = out.velocity;
  }
  smoothing.takeOutput(out.q_ls, out.gnssUpdate, out.qCorrection, orientation);
}

void Fusa700SampleMixer::correctDqDv(const Quaternion& dq, const Vector3& dv, double dt, Quaternion& dqOut,
                                     Vector3& dvOut) const {
  mixercore::correctIncrements(dq, dv, dt, gyrBias, accBias, dqOut, dvOut);
}

void Fusa700SampleMixer::mixPosition(const Vector3& dv, double dt) {
  mixercore::carryPosition(dv, dt, orientation, gravity, velocity, positionOffset, latLongAltRef, latLongAlt);
}

Fusa700MixedSample Fusa700SampleMixer::mix(const Quaternion& dq, const Vector3& dv, double dt) {
  Quaternion dqc;
  Vector3 dvc;
  correctDqDv(dq, dv, dt, dqc, dvc);
  // In mode 0 velocity and position stand still while orientation and acceleration still advance.
  if (filterMode != 0) mixPosition(dvc, dt);
  smoothing.incrementShare(orientation);
  orientation.setQuatMulQuat(orientation, dqc);
  mixercore::freeAcceleration(dvc, dt, orientation, gravity, acceleration);
  Fusa700MixedSample s;
  s.orientation = orientation;
  s.velocity = velocity;
  s.acceleration = acceleration;
  s.latLongAlt = latLongAlt;
  return s;
}

}  // namespace zorvek
