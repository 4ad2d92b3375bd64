/*
 * Carries orientation, velocity and position across one increment and fades orientation
 * corrections out. correctIncrements comes first: its bias-free outputs are what carryPosition and
 * freeAcceleration expect. The functions keep no state and update the caller's velocity and offset
 * in place, while Smoothing holds the fade counter and the correction between calls.
 */
#include "mixercore.h"

#include <algorithm>

#include "fusa700filter.h"
#include "fusacommon.h"
#include "sdi.h"
#include "zorvek_matrix.h"

namespace zorvek {
namespace mixercore {

namespace {

const Quaternion kIdentity(1.0, 0.0, 0.0, 0.0);
// North-west-up to east-north-up.
const Quaternion kNwuToEnu(0.7071067811865476, 0.0, 0.0, 0.7071067811865476);

// t is the share of the rotation: 0 gives the identity, 1 the whole of to.
Quaternion slerpFromIdentity(const Quaternion& to, double t) {
  Quaternion q;
  q.setSlerp(kIdentity, to, t, 1e-16, true);
  return q;
}

}  // namespace

void correctIncrements(const Quaternion& dq, const Vector3& dv, double dt, const Vector3& gyrBias,
                       const Vector3& accBias, Quaternion& dqOut, Vector3& dvOut) {
  Vector3 w;
  calcCalGyr(w, dq, dt);
  MatrixF<4, 3> M;
  jacobianBiasDq(w, dt, M);
  double c4[4] = {dq.w, dq.x, dq.y, dq.z};
  for (int i = 0; i < 4; ++i) c4[i] -= M(i, 0) * gyrBias[0] + M(i, 1) * gyrBias[1] + M(i, 2) * gyrBias[2];
  // Subtracting the bias terms leaves the four components off unit length, hence the normalising
  // flag.
  dqOut = Quaternion(c4[0], c4[1], c4[2], c4[3], true);
  // The gyroscope-bias Jacobian of dv, (R(dq)ᵀ·R(f) + L(dq)·L(f)·C)·M with f = (0, dv) and
  // C = diag(1, -1, -1, -1), rows 1 to 3, on the M above and in the sums' usual order.
  const double qw = dq.w, qx = dq.x, qy = dq.y, qz = dq.z, fx = dv[0], fy = dv[1], fz = dv[2];
  const double Rq[4][4] = {{qw, -qx, -qy, -qz}, {qx, qw, qz, -qy}, {qy, -qz, qw, qx}, {qz, qy, -qx, qw}};
  const double Rf[4][4] = {{0.0, -fx, -fy, -fz}, {fx, 0.0, fz, -fy}, {fy, -fz, 0.0, fx}, {fz, fy, -fx, 0.0}};
  const double Lq[4][4] = {{qw, -qx, -qy, -qz}, {qx, qw, -qz, qy}, {qy, qz, qw, -qx}, {qz, -qy, qx, qw}};
  const double Lf[4][4] = {{0.0, -fx, -fy, -fz}, {fx, 0.0, -fz, fy}, {fy, fz, 0.0, -fx}, {fz, -fy, fx, 0.0}};
  double D[3][4];
  // Row 0 is the scalar part of the rotated quaternion and carries no velocity, so only rows 1 to
  // 3 are kept.
  for (int i = 1; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double a = 0.0, b = 0.0;
      for (int k = 0; k < 4; ++k) a += Rq[k][i] * Rf[k][j];
      for (int k = 0; k < 4; ++k) b += Lq[i][k] * Lf[k][j];
      // The minus for columns 1 to 3 is the multiplication by C.
      D[i - 1][j] = j == 0 ? a + b : a - b;
    }
  Matrix3x3 R;
  R.setQuat(dq);
  for (int i = 0; i < 3; ++i) {
    double v = dv[i];
    for (int k = 0; k < 3; ++k) {
      double J = 0.0;
      for (int j = 0; j < 4; ++j) J += D[i][j] * M(j, k);
      v -= R(i, k) * dt * accBias[k] + J * gyrBias[k];
    }
    dvOut[i] = v;
  }
}

void carryPosition(const Vector3& dvc, double dt, const Quaternion& orientation, const Vector3& gravity,
                   Vector3& velocity, Vector3& offset, const Vector3& anchor, Vector3& latLongAlt) {
  Vector3 a;
  a.setRotateVecByQuat(dvc, orientation);
  // The offset must advance before the velocity, because it uses the velocity at the start of the
  // interval. a is already a velocity change, so it enters with half of dt: dt 0.01, velocity 10,
  // a 0.2 and no gravity give 0.1 + 0.001 = 0.101.
  for (int i = 0; i < 3; ++i) offset[i] += dt * velocity[i] + 0.5 * dt * a[i] + 0.5 * dt * dt * gravity[i];
  for (int i = 0; i < 3; ++i) velocity[i] += a[i] + dt * gravity[i];
  Vector3 nwu;
  nwu.setRotateVecByInvQuat(offset, kNwuToEnu);
  // Latitude and longitude are recomputed from the fixed anchor and the summed offset, so
  // conversion errors do not build up from one increment to the next.
  convert_localTangentPlaneNWU2LatLongAlt(nwu, anchor.data, latLongAlt.data);
}

void freeAcceleration(const Vector3& dvc, double dt, const Quaternion& orientation, const Vector3& gravity,
                      Vector3& out) {
  Vector3 r;
  r.setRotateVecByQuat(dvc, orientation);
  for (int i = 0; i < 3; ++i) out[i] = gravity[i] + r[i] / dt;
}

// Calling this during a fade drops the rest of it, so the next output jumps to the filter's
// orientation.
void Smoothing::enable(bool on) {
  enabled = on;
  count = 0;
  correction.setIdentity();
}

void Smoothing::takeOutput(const Quaternion& filterOrientation, bool corrected, const Quaternion& qCorrection,
                           Quaternion& orientation) {
  if (!enabled || (count <= 0 && !corrected)) {
    orientation = filterOrientation;
    return;
  }
  if (corrected) {
    count = kSmoothingOutputs;
    // The inverse cancels the filter's jump: at count 25 the output still continues the
    // uncorrected orientation, at 24 it keeps 24/25 = 0.96 of the inverse, and at 0 none.
    correction.setInverseOf(qCorrection);
  } else {
    count = std::max(count - 1, 0);
  }
  orientation.setQuatMulQuat(filterOrientation,
                             slerpFromIdentity(correction, static_cast<double>(count) / kSmoothingOutputs));
}

// Moves the orientation a quarter of the way from the share at count to the share at count - 1,
// for count 10 from 0.40 towards 0.36. The count stays as it is; takeOutput lowers it at the next
// filter output.
void Smoothing::incrementShare(Quaternion& orientation) const {
  if (!enabled || count <= 0) return;
  const Quaternion a = slerpFromIdentity(correction, static_cast<double>(count) / kSmoothingOutputs);
  const Quaternion b = slerpFromIdentity(correction, static_cast<double>(count - 1) / kSmoothingOutputs);
  Quaternion d;
  // With the orientation equal to F·a, multiplying by inverse(a)·b on the right gives F·b, so the
  // filter orientation F need not be known here.
  d.setInvQuatMulQuat(a, b);
  orientation.setQuatMulQuat(orientation, slerpFromIdentity(d, 0.25));
}

}  // namespace mixercore
}  // namespace zorvek
