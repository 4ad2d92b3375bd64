/*
 * Converts rotations between quaternions, 3x3 matrices, Euler angles in degrees and angular
 * velocity. Conversions that start from a quaternion normalise it first, so callers need not pass
 * an exact unit quaternion. Matrices in plain arrays are row by row, and rotating a vector goes
 * through such a matrix. Records of variable size are filled through their assign functions.
 * Nothing is shared between calls.
 */
#include "zvtypes/zvrotation.h"

#include "zvvector_out.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr ZvReal kDegPerRad = 57.29577951308232;

ZvQuaternion unit(const ZvQuaternion* q) {
  ZvQuaternion n;
  ZvQuaternion_normalized(q, &n);
  return n;
}

}  // namespace

int ZvQuaternion_empty(const ZvQuaternion* q) {
  return q->w == 0.0 && q->x == 0.0 && q->y == 0.0 && q->z == 0.0;
}

ZvQuaternion ZvQuaternion_identity() { return ZvQuaternion{1.0, 0.0, 0.0, 0.0}; }

// Hamilton product: the result rotates by r first and then by l. The operands are copied, so out
// may be one of them.
void ZvQuaternion_multiply(const ZvQuaternion* l, const ZvQuaternion* r, ZvQuaternion* out) {
  const ZvQuaternion a = *l, b = *r;
  out->w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  out->x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  out->y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  out->z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
}

void ZvQuaternion_toRotationMatrix(const ZvQuaternion* q, ZvReal r[9]) {
  const ZvQuaternion n = unit(q);
  const ZvReal w = n.w, x = n.x, y = n.y, z = n.z;
  r[0] = 1 - 2 * (y * y + z * z);
  r[1] = 2 * (x * y - w * z);
  r[2] = 2 * (x * z + w * y);
  r[3] = 2 * (x * y + w * z);
  r[4] = 1 - 2 * (x * x + z * z);
  r[5] = 2 * (y * z - w * x);
  r[6] = 2 * (x * z - w * y);
  r[7] = 2 * (y * z + w * x);
  r[8] = 1 - 2 * (x * x + y * y);
}

void ZvQuaternion_rotateVector(const ZvQuaternion* q, const ZvReal v[3], ZvReal out[3]) {
  ZvReal r[9];
  ZvQuaternion_toRotationMatrix(q, r);
  // Read before out is written, so out may be the same array as v.
  const ZvReal a = v[0], b = v[1], c = v[2];
  out[0] = r[0] * a + r[1] * b + r[2] * c;
  out[1] = r[3] * a + r[4] * b + r[5] * c;
  out[2] = r[6] * a + r[7] * b + r[8] * c;
}

void ZvQuaternion_fromRotationMatrix(ZvQuaternion* q, const ZvMatrix* m) {
  if (!m->data || m->rows != 3 || m->cols != 3) {
    *q = ZvQuaternion_identity();
    return;
  }
  // Rows are stride elements apart, which may be more than the three columns.
  auto at = [m](ZvSize i, ZvSize j) { return m->data[i * m->stride + j]; };
  const ZvReal m00 = at(0, 0), m11 = at(1, 1), m22 = at(2, 2);
  const ZvReal trace = m00 + m11 + m22;
  ZvQuaternion r;
  // Shepperd: divide by the largest of the four candidates.
  if (trace >= m00 && trace >= m11 && trace >= m22) {
    // Here s is 4w, so a quarter of it is w and the off-diagonal differences divided by it give x,
    // y and z. The identity has trace 3, hence s = 4 and w = 1. The max keeps rounding from giving
    // the root a negative argument.
    const ZvReal s = 2.0 * std::sqrt(std::max(0.0, 1.0 + trace));
    r = {0.25 * s, (at(2, 1) - at(1, 2)) / s, (at(0, 2) - at(2, 0)) / s, (at(1, 0) - at(0, 1)) / s};
  } else if (m00 >= m11 && m00 >= m22) {
    const ZvReal s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m00 - m11 - m22));
    r = {(at(2, 1) - at(1, 2)) / s, 0.25 * s, (at(0, 1) + at(1, 0)) / s, (at(0, 2) + at(2, 0)) / s};
  } else if (m11 >= m22) {
    const ZvReal s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m11 - m00 - m22));
    r = {(at(0, 2) - at(2, 0)) / s, (at(0, 1) + at(1, 0)) / s, 0.25 * s, (at(1, 2) + at(2, 1)) / s};
  } else {
    const ZvReal s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m22 - m00 - m11));
    r = {(at(1, 0) - at(0, 1)) / s, (at(0, 2) + at(2, 0)) / s, (at(1, 2) + at(2, 1)) / s, 0.25 * s};
  }
  // q and -q are the same rotation; the one with w >= 0 is chosen so that equal matrices give
  // equal signs.
  if (r.w < 0) r = {-r.w, -r.x, -r.y, -r.z};
  ZvQuaternion_normalized(&r, q);
}

// Applies roll about x, then pitch about y, then yaw about z. The half angles are in radians: yaw
// 90 alone gives w and z of about 0.7071.
void ZvQuaternion_fromEuler(ZvQuaternion* q, const ZvEuler* e) {
  const ZvReal hr = 0.5 * e->roll / kDegPerRad, hp = 0.5 * e->pitch / kDegPerRad, hy = 0.5 * e->yaw / kDegPerRad;
  const ZvReal cr = std::cos(hr), sr = std::sin(hr), cp = std::cos(hp), sp = std::sin(hp), cy = std::cos(hy),
               sy = std::sin(hy);
  q->w = cy * cp * cr + sy * sp * sr;
  q->x = cy * cp * sr - sy * sp * cr;
  q->y = cy * sp * cr + sy * cp * sr;
  q->z = sy * cp * cr - cy * sp * sr;
}

void ZvEuler_fromQuaternion(ZvEuler* e, const ZvQuaternion* q) {
  if (ZvQuaternion_empty(q)) {
    *e = ZvEuler{0.0, 0.0, 0.0};
    return;
  }
  const ZvQuaternion n = unit(q);
  const ZvReal w = n.w, x = n.x, y = n.y, z = n.z;
  // Rounding can push the sine slightly past 1, for which asin would return NaN.
  const ZvReal sinp = std::max(-1.0, std::min(1.0, 2.0 * (w * y - z * x)));
  e->roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)) * kDegPerRad;
  e->pitch = std::asin(sinp) * kDegPerRad;
  e->yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * kDegPerRad;
}

void ZvMatrix_fromQuaternion(ZvMatrix* m, const ZvQuaternion* q) {
  ZvReal r[9];
  ZvQuaternion_toRotationMatrix(q, r);
  ZvMatrix_assign(m, 3, 3, 0, r, 3);
}

void ZvVector_angularVelocityFromQuaternion(ZvVector* result, ZvReal dt, const ZvQuaternion* dq) {
  // Written as a negation so that a NaN dt is rejected as well.
  if (ZvQuaternion_empty(dq) || !(dt > 0.0)) {
    zvClearVector(result);
    return;
  }
  ZvQuaternion n = unit(dq);
  // Choosing w >= 0 takes the shorter way round, at most half a turn.
  if (n.w < 0) n = {-n.w, -n.x, -n.y, -n.z};
  const ZvReal s = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  ZvReal w[3] = {0.0, 0.0, 0.0};
  if (s > 0.0) {
    // Rotation angle over time, along the axis: a quarter turn about z in 0.5 s gives about 3.14
    // rad/s on z.
    const ZvReal angle = 2.0 * std::atan2(s, n.w);
    const ZvReal k = angle / (s * dt);
    w[0] = n.x * k;
    w[1] = n.y * k;
    w[2] = n.z * k;
  }
  ZvVector_assign(result, 3, w);
}
