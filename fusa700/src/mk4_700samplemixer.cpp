#include "mk4_700samplemixer.h"

#include "fusa700filter.h"
#include "fusacommon.h"
#include "sdi.h"
#include "zorvek_matrix.h"

namespace zorvek {

namespace {

const Quaternion kIdentityMixer(1.0, 0.0, 0.0, 0.0);

Quaternion slerpFromIdentity(const Quaternion& to, double t) {
  Quaternion q;
  q.setSlerp(kIdentityMixer, to, t, 1e-16, true);
  return q;
}

}  // namespace

void Mk4_700SampleMixer::enableOrientationSmoothing(bool on) {
  smoothingEnabled = on;
  smoothingCountdown = 0;
  smoothingCorrection.setIdentity();
}

bool Mk4_700SampleMixer::processSample(const Mk4_700SampleMixerInput& in, Mk4_700SampleMixerOutput& out, bool kalman) {
  if (!in.sdiValid || !in.filterValid) {
    out.produced = false;
    return false;
  }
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
  if (in.filterMode != 0) {
    displacement = Vector3(0.0, 0.0, 0.0);
    anchorPosition = in.filterPosition;
    position = anchorPosition;
    velocity = in.filterVelocity;
  }
  if (!smoothingEnabled) {
    orientation = in.filterOrientation;
  } else {
    int32_t c = smoothingCountdown;
    bool smooth = true;
    if (in.correctionApplied) {
      c = kSmoothingOutputs;
      smoothingCorrection.setInverseOf(in.correction);
    } else if (c > 0) {
      c = c - 1;
    } else {
      smooth = false;
    }
    if (smooth) {
      orientation.setQuatMulQuat(in.filterOrientation,
                                 slerpFromIdentity(smoothingCorrection, static_cast<double>(c) / kSmoothingOutputs));
      smoothingCountdown = c;
    } else {
      orientation = in.filterOrientation;
    }
  }
  Vector3 v = in.dv;
  if (!in.noAccBias)
    for (int i = 0; i < 3; ++i) v[i] -= dt * in.accBias[i];
  Vector3 r;
  r.setRotateVecByQuat(v, orientation);
  for (int i = 0; i < 3; ++i) freeAcceleration[i] = in.gravity[i] + r[i] / dt;
}

void Mk4_700SampleMixer::handleSdiSample(const Mk4_700SampleMixerInput& in) {
  Vector3 b(0.0, 0.0, 0.0);
  if (!in.noAccBias) b = in.accBias;
  Vector3 w;
  calcCalGyr(w, in.dq, dt);
  MatrixF<4, 3> M;
  jacobianBiasDq(w, dt, M);
  double c4[4] = {in.dq.w, in.dq.x, in.dq.y, in.dq.z};
  for (int i = 0; i < 4; ++i) c4[i] -= M(i, 0) * in.gyrBias[0] + M(i, 1) * in.gyrBias[1] + M(i, 2) * in.gyrBias[2];
  Quaternion dqc(c4[0], c4[1], c4[2], c4[3], true);
  Matrix3x3 J, R;
  jacobianGyrBiasDv(in.dv, in.dq, w, dt, J);
  R.setQuat(in.dq);
  Vector3 dvc;
  for (int i = 0; i < 3; ++i) {
    dvc[i] = in.dv[i];
    for (int k = 0; k < 3; ++k) dvc[i] -= R(i, k) * dt * b[k] + J(i, k) * in.gyrBias[k];
  }
  if (in.filterMode != 0) {
    Vector3 u;
    u.setRotateVecByQuat(dvc, orientation);
    for (int i = 0; i < 3; ++i)
      displacement[i] += dt * velocity[i] + 0.5 * dt * u[i] + 0.5 * dt * dt * in.gravity[i];
    Vector3 nwu;
    nwu.setRotateVecByInvQuat(displacement, nwuRotation);
    convert_localTangentPlaneNWU2LatLongAlt(nwu, anchorPosition.data, position.data);
    for (int i = 0; i < 3; ++i) velocity[i] += u[i] + dt * in.gravity[i];
  }
  if (smoothingEnabled && smoothingCountdown > 0) {
    const int32_t c = smoothingCountdown;
    const Quaternion a = slerpFromIdentity(smoothingCorrection, static_cast<double>(c) / kSmoothingOutputs);
    const Quaternion bq = slerpFromIdentity(smoothingCorrection, static_cast<double>(c - 1) / kSmoothingOutputs);
    Quaternion d;
    d.setInvQuatMulQuat(a, bq);
    orientation.setQuatMulQuat(orientation, slerpFromIdentity(d, 0.25));
  }
  orientation.setQuatMulQuat(orientation, dqc);
  Vector3 r;
  r.setRotateVecByQuat(dvc, orientation);
  for (int i = 0; i < 3; ++i) freeAcceleration[i] = in.gravity[i] + r[i] / dt;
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
