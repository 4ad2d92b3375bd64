/*
 * Interpolates rotations with Squad and vectors with Spline. Squad is fed one key at a time: add
 * stores the key and computes the control point of the key before it, interpolate evaluates the
 * segment from key(1) to key(2), and flush appends an extrapolated key so that the last real one
 * can be reached. Spline needs one of its init methods first, which set end points and slopes for
 * interpolate. In both, t runs from 0 to 1 over a segment.
 */
#include "zorvek_interpolation.h"

#include <cmath>

#include "zorvek_math.h"
#include "zorvek_quaternion.h"

namespace zorvek {

// ---- Squad -----------------------------------------------------------------------------------

namespace {

// slerp without a sign flip; a copy of p when the angle is at most 1e-16 (or NaN).
Quaternion plainSlerp(const ZvQuaternion& p, const ZvQuaternion& q, double u) {
  Quaternion r;
  r.setSlerp(p, q, u, 1e-16, false);
  return r;
}

}  // namespace

// Counts 1 to 7 and then cycles through 4, 5, 6, 7: from 7, c is 8 and (8 & 8) >> 1 gives 4. The
// lower two bits continue as in a plain count, while 1 and 2 never come back, so the start-up
// branches of add run once.
void Squad::advance() noexcept {
  const uint64_t c = counter + 1;
  counter = (c & 7u) | ((c & 8u) >> 1);
}

void Squad::add(const ZvQuaternion& q) {
  advance();
  if (counter == 1) {
    for (ZvQuaternion& k : keys) k = q;
    controls[0] = controls[1] = q;
    return;
  }
  if (counter == 2) {
    keys[1] = q;
    // q and -q are the same rotation; taking the sign nearer to the previous key keeps the path
    // short.
    if (quatDot(keys[0], keys[1]) < 0.0) keys[1] = Quaternion(-q.w, -q.x, -q.y, -q.z);
    // e is the step from the second key back to the first. Applying it twice more invents two
    // earlier keys, which gives the first segment a past.
    const ZvQuaternion e = quatMul(quatConj(keys[1]), keys[0]);
    keys[3] = quatMul(keys[0], e);
    keys[2] = quatMul(keys[3], e);
    controls[0] = keys[0];
    controls[1] = keys[3];
    return;
  }
  ZvQuaternion& newest = key(3);
  newest = q;
  if (quatDot(key(2), newest) < 0.0) newest = Quaternion(-q.w, -q.x, -q.y, -q.z);
  updateControlPoint(2);
}

void Squad::updateControlPoint(size_t k) {
  const ZvQuaternion qi = key(k), qn = key(k + 1), qp = key(k + 3);
  Quaternion l1, l2, e;
  l1.setLn(quatMul(quatConj(qi), qn));
  l2.setLn(quatMul(quatConj(qi), qp));
  // This is the usual squad control point, qi * exp(-(ln(qi^-1 qn) + ln(qi^-1 qp)) / 4); the
  // conjugate serves as inverse, which requires unit quaternions.
  const Quaternion s(0.0, -0.25 * (l1.x + l2.x), -0.25 * (l1.y + l2.y), -0.25 * (l1.z + l2.z));
  e.setExp(s);
  control(k) = quatMul(qi, e);
}

void Squad::interpolate(ZvQuaternion& out, double t) {
  const Quaternion x = plainSlerp(key(1), key(2), t);
  const Quaternion y = plainSlerp(controls[(counter & 1u) ^ 1u], controls[counter & 1u], t);
  // The blend weight is 0 at t = 0 and t = 1, so the curve meets the keys, and 0.5 at t = 0.5.
  Quaternion r = plainSlerp(x, y, 2.0 * t * (1.0 - t));
  r.setPositiveDefinite();
  out = r;
}

void Squad::flush() {
  advance();
  const ZvQuaternion x = key(1), y = key(2);
  // Repeats the step from x to y beyond y.
  key(3) = quatMul(y, quatMul(quatConj(x), y));
  updateControlPoint(2);
}

// ---- Spline ----------------------------------------------------------------------------------

Spline::Spline(size_t n) : p0(n), p1(n), m0(n), m1(n) {}

void Spline::init(const ZvVector& a, const ZvVector& b, const ZvVector& c, const ZvVector& d) {
  Vector ba(a.size), cb(a.size), dc(a.size);
  ba.setVecSubVec(b, a);
  cb.setVecSubVec(c, b);
  dc.setVecSubVec(d, c);
  // Each slope is the mean of the two neighbouring differences, which assumes evenly spaced
  // points; the curve itself runs from b to c.
  m0.setScaMulVecAddScaMulVec(0.5, ba, 0.5, cb);
  m1.setScaMulVecAddScaMulVec(0.5, cb, 0.5, dc);
  ZvVector_copy(&p0, &b);
  ZvVector_copy(&p1, &c);
}

void Spline::initABC(const ZvVector& a, const ZvVector& b, const ZvVector& c) {
  Vector ba(a.size);
  ba.setVecSubVec(b, a);
  // Without a point after c, the end slope is the plain difference c - b. It is set first because
  // m0 reads it.
  m1.setVecSubVec(c, b);
  m0.setScaMulVecAddScaMulVec(0.5, ba, 0.5, m1);
  ZvVector_copy(&p0, &b);
  ZvVector_copy(&p1, &c);
}

void Spline::initBCD(const ZvVector& b, const ZvVector& c, const ZvVector& d) {
  Vector dc(b.size);
  dc.setVecSubVec(d, c);
  m0.setVecSubVec(c, b);
  m1.setScaMulVecAddScaMulVec(0.5, m0, 0.5, dc);
  ZvVector_copy(&p0, &b);
  ZvVector_copy(&p1, &c);
}

void Spline::interpolate(ZvVector& out, double t) {
  const double t2 = t * t, t3 = t2 * t;
  // These are the cubic Hermite weights. For points 0, 1, 3, 3 the slopes are 1.5 and 1, and t =
  // 0.5 gives 0.5 + 0.1875 + 1.5 - 0.125 = 2.0625.
  const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0, h10 = t3 - 2.0 * t2 + t;
  const double h01 = -2.0 * t3 + 3.0 * t2, h11 = t3 - t2;
  // The size of out sets the number of components, so it must be sized beforehand and not exceed
  // the spline's vectors.
  for (ZvSize i = 0; i < out.size; ++i)
    out.data[i] = h00 * p0[i] + h10 * m0[i] + h01 * p1[i] + h11 * m1[i];
}

Vector Spline::interpolate(double t, const ZvVector& a, const ZvVector& b, const ZvVector& c,
                           const ZvVector& d) {
  Spline s(a.size);
  s.init(a, b, c, d);
  Vector out(a.size);
  s.interpolate(out, t);
  return out;
}

}  // namespace zorvek
