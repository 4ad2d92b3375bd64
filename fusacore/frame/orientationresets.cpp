/*
 * Turns an orientation into corrections that bring it back to the reference, and frames outputs
 * with them. computeOrientations builds a level frame from the rotation matrix of q, and
 * applyOrientationReset puts the parts a reset asks for into the caller's Alignments.
 * alignedOrientation then applies those two quaternions to later orientations. No state is kept
 * here between calls.
 */
#include "orientationresets.h"

#include <cmath>

#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace filterframe {

namespace {

void normalise(double v[3]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) v[k] /= n;
}

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The quaternion of a row-major 3x3 rotation matrix.
ZvQuaternion fromMatrix(double m[9]) {
  ZvMatrix view;
  ZvMatrix_construct(&view, 3, 3, 3, m, 0);
  ZvQuaternion q;
  ZvQuaternion_fromRotationMatrix(&q, &view);
  return q;
}

}  // namespace

void computeOrientations(const ZvQuaternion& q, ZvQuaternion& heading, ZvQuaternion& inclination) {
  double r[9];
  ZvQuaternion_toRotationMatrix(&q, r);
  const double z[3] = {0, 0, 1};
  double x[3], y[3];
  // For a rotation matrix, a squared horizontal part of x of at most 0.1 means a squared vertical
  // part of at least 0.9. That leaves y at least 0.9 horizontal, so neither branch makes normalise
  // divide by a length near zero.
  if (r[0] * r[0] + r[3] * r[3] > 0.1) {
    x[0] = r[0], x[1] = r[3], x[2] = 0;
    normalise(x);
    cross(z, x, y);
    normalise(y);
  } else {
    y[0] = r[1], y[1] = r[4], y[2] = 0;
    normalise(y);
    cross(y, z, x);
    normalise(x);
  }
  // M has the columns x, y, z; heading is the quaternion of Mᵀ, inclination of Rᵀ M.
  double mt[9], rtm[9];
  for (int c = 0; c < 3; ++c) mt[0 * 3 + c] = x[c], mt[1 * 3 + c] = y[c], mt[2 * 3 + c] = z[c];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += r[k * 3 + i] * mt[j * 3 + k];  // Rᵀ(i,k) M(k,j)
      rtm[i * 3 + j] = s;
    }
  heading = fromMatrix(mt);
  inclination = fromMatrix(rtm);
}

ResetAction applyOrientationReset(const ZvQuaternion& q, ZvResetMethod method, Alignments& a) {
  const ZvQuaternion identity{1, 0, 0, 0};
  ZvQuaternion heading, inclination;
  switch (method) {
    case ZV_RESET_STORE_ALIGNMENT:
      return ResetAction::Store;
    case ZV_RESET_HEADING:
    case ZV_RESET_INCLINATION:
    case ZV_RESET_ALIGNMENT:
      // Both parts come from q alone, not from the alignments already in a, so repeating a reset
      // with the same q changes nothing further.
      computeOrientations(q, heading, inclination);
      if (method != ZV_RESET_INCLINATION) a.heading = heading;
      if (method != ZV_RESET_HEADING) a.object = inclination;
      return ResetAction::Applied;
    case ZV_RESET_DEFAULT_HEADING:
      a.heading = identity;
      return ResetAction::Applied;
    case ZV_RESET_DEFAULT_INCLINATION:
      a.object = identity;
      return ResetAction::Applied;
    case ZV_RESET_DEFAULT_ALIGNMENT:
      a.heading = a.object = identity;
      return ResetAction::Applied;
    default:
      return ResetAction::None;
  }
}

ZvQuaternion alignedOrientation(const ZvQuaternion& q, const Alignments& a) {
  ZvQuaternion hq, out;
  ZvQuaternion_multiply(&a.heading, &q, &hq);
  ZvQuaternion_multiply(&hq, &a.object, &out);
  return out;
}

bool usableAlignment(const ZvQuaternion& in, ZvQuaternion& out) {
  const double n = std::sqrt(in.w * in.w + in.x * in.x + in.y * in.y + in.z * in.z);
  // The squares can overflow or underflow, so components around 1e200 or 1e-200 are refused too.
  // An accepted value is scaled: (0, 3, 4, 0) has n = 5 and becomes (0, 0.6, 0.8, 0).
  if (!std::isfinite(n) || n == 0.0) {
    out = ZvQuaternion{1, 0, 0, 0};
    return false;
  }
  out = ZvQuaternion{in.w / n, in.x / n, in.y / n, in.z / n};
  return true;
}

}  // namespace filterframe
}  // namespace zorvek
