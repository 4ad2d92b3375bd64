/*
 * Turns a window-based estimate into one result per sample. A step takes the sample's own time
 * from the accumulated window time, gets orientation and free acceleration from the Kalman
 * feedback or, until that is initialized, from accelerometer and magnetometer alone, then sets
 * status, rotates into the output frame and publishes. The methods share userFuserState and rely
 * on this order: obtainSensorData sets the dt used later, and the frame rotation works in place on
 * values just computed.
 */
#include "fusa3hmuserfuser.h"

#include <cmath>
#include <cstdio>

#include "fusa3hmfilterparams.h"
#include "fusa3hmgeometry.h"
#include "fusacommon.h"
#include "sdi.h"
#include "zvtypes/zvexception.h"

namespace zorvek {
namespace fusa3hm {

namespace {

// Scalar first, a turn of -90 degrees about z: east (1, 0, 0) becomes (0, -1, 0), minus west, and
// north (0, 1, 0) becomes (1, 0, 0).
const Quaternion& enuToNwu() {
  static const Quaternion q(0.7071067811865475, 0.0, 0.0, -0.7071067811865475);
  return q;
}

}  // namespace

void UserFuser::coldStart() { m_state->userFuserState.initialized = false; }

void UserFuser::initialize() {
  m_state->userFuserState.zero();
  m_state->userFuserState.initialized = true;
}

void UserFuser::singleStep() {
  UserFuserState& u = m_state->userFuserState;
  const FusaSample& s = m_state->fusaSample.get();
  if (!u.initialized) {
    initialize();
    // Overrides the true from initialize(), so steps keep restarting from a zeroed state until a
    // sample has a valid internal field.
    u.initialized = s.internalValidMag;
  }
  if (s.internalImu.T > 0.0) {
    obtainSensorData();
    if (m_state->kalmanFeedback->initialized) {
      integrateOrientation();
      calculateFreeAcc();
    } else {
      fusionLessFilter();
    }
    setStatusFlags();
    setCoordinateSystem();
    determineAccuracyMeasure();
  }
  // Also runs when no time has accumulated; the stored results are then published again.
  outputGenerator();
}

void UserFuser::obtainSensorData() {
  UserFuserState& u = m_state->userFuserState;
  const FusaSample& s = m_state->fusaSample.get();
  UserFuserCalibratedStuff& c = u.calibratedInput;
  c.increment.dq = s.calibratedImu.dq;
  c.increment.dv = s.calibratedImu.dv;
  c.increment.T = s.calibratedImu.T;
  c.mag = s.calibratedMag;
  c.validMag = s.calibratedValidMag;
  inverseSdi(c.calAcc, c.calGyr, c.increment.dq, c.increment.dv, c.increment.T);
  u.dt = s.internalImu.T - u.tPrev;
  // The cleared flag makes the next step reinitialize, even if calculateFreeAcc throws on this dt.
  if (u.dt <= 0.0) u.initialized = false;
  // internalImu.T grows within a window: 0.01 then 0.02 gives dt 0.01. A completed window resets
  // the base to zero for the next one.
  u.tPrev = s.windowComplete ? 0.0 : s.internalImu.T;
}

void UserFuser::integrateOrientation() {
  // dq covers the whole window so far, so it multiplies the feedback orientation, not the previous
  // output, which would count earlier samples twice.
  m_state->userFuserState.q_ls = quatMul(m_state->kalmanFeedback->q_ls, m_state->fusaSample->internalImu.dq);
}

void UserFuser::calculateFreeAcc() {
  UserFuserState& u = m_state->userFuserState;
  const FusaSample& s = m_state->fusaSample.get();
  if (u.dt <= 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid dt value: %f", u.dt);
    throw ZvException(text);
  }
  const geo::V3 g = geo::v3(m_params->gravity_l);
  // The accumulated dv is rotated by the feedback orientation, not by u.q_ls, which already
  // includes the window's dq.
  const geo::V3 d =
      geo::rotate(m_state->kalmanFeedback->q_ls, geo::sub(geo::v3(s.internalImu.dv), geo::v3(u.dvPrev)));
  geo::store(u.freeAcc, geo::add(g, geo::scale(1.0 / u.dt, d)));
  geo::store(u.freeDv, geo::add(d, geo::scale(u.dt, g)));
  if (s.windowComplete)
    ZvVector_setZero(&u.dvPrev);
  else
    u.dvPrev = s.internalImu.dv;
}

void UserFuser::fusionLessFilter() {
  UserFuserState& u = m_state->userFuserState;
  const FusaSample& s = m_state->fusaSample.get();
  orientAccMag(s.calibratedImu.dv, s.calibratedMag, m_params->decAngleRad, true, u.q_ls);
  const double T = s.calibratedImu.T;
  const geo::V3 g = geo::v3(m_params->gravity_l);
  const geo::V3 r = geo::rotate(u.q_ls, geo::v3(s.calibratedImu.dv));
  geo::store(u.freeAcc, geo::add(g, geo::scale(1.0 / T, r)));
  geo::store(u.freeDv, geo::add(r, geo::scale(T, g)));
}

void UserFuser::setStatusFlags() {
  UserFuserState& u = m_state->userFuserState;
  const FusaSample& s = m_state->fusaSample.get();
  const FilterState::KalmanFeedback& fb = m_state->kalmanFeedback.get();
  const bool restart = !fb.initialized || fb.dynamicInit || fb.hotStart;
  u.inhomogeneousMagField = s.magDistUnclamped > m_params->magDistThreshold;
  // Clipping or a restart reloads the countdown, and output is valid once it reaches zero or less:
  // from 0.025 with dt 0.01, the third undisturbed step ends at -0.005.
  if (s.clipFlags.accClipped() || s.clipFlags.gyrClipped() || s.clipFlags.magClipped() || restart)
    u.validityCounter = m_params->validityCounter;
  else if (u.validityCounter > 0.0)
    u.validityCounter -= u.dt;
  u.interpSample = s.interpSample;
  u.gyrBiasStable = fb.bGyrStable;
  u.flags.flags = s.clipFlags.flags;
}

void UserFuser::setCoordinateSystem() {
  UserFuserState& u = m_state->userFuserState;
  Quaternion q(1.0, 0.0, 0.0, 0.0);
  if (m_params->coordinateNWU != 0.0) q = enuToNwu();
  if (m_params->headingOffsetDeg != 0.0) {
    Quaternion z;
    z.setRotateZ(-m_params->headingOffsetDeg * 0.017453292519943295);
    q = quatMul(z, q);
  }
  // Multiplying from the left changes the local frame only; the feedback orientation stays
  // unrotated.
  u.q_ls = quatMul(q, u.q_ls);
  geo::store(u.freeAcc, geo::rotate(q, geo::v3(u.freeAcc)));
  geo::store(u.freeDv, geo::rotate(q, geo::v3(u.freeDv)));
}

void UserFuser::determineAccuracyMeasure() {
  UserFuserState& u = m_state->userFuserState;
  const Vector3& o = m_state->kalmanFeedback->orientationUncertainty;
  for (int i = 0; i < 3; ++i) u.accuracyMeasure[i] = 57.29577951308232 * o[i];
}

void UserFuser::outputGenerator() {
  const UserFuserState& u = m_state->userFuserState;
  Fusa3hmFilterOutput& out = m_state->userOutput.writable();
  out.q_ls = u.q_ls;
  out.freeAcc = u.freeAcc;
  out.freeDv = u.freeDv;
  out.calAcc = u.calibratedInput.calAcc;
  out.calGyr = u.calibratedInput.calGyr;
  out.clipFlags.flags = u.flags.flags;
  out.mag = u.calibratedInput.mag;
  out.validMag = u.calibratedInput.validMag;
  out.validity = u.validityCounter <= 0.0;
  out.bGyr = m_state->kalmanFeedback->bGyr;
  out.accuracyMeasure = u.accuracyMeasure;
}

}  // namespace fusa3hm
}  // namespace zorvek
