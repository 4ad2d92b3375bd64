/*
 * Turns rotation matrices, Euler angles and rotation vectors into quaternions and back, and
 * compares, interpolates and serialises them. Since q and -q are the same rotation, the
 * comparisons try both signs, and setRmat, setHelical and toHelical settle on w >= 0. setEuler
 * goes through a matrix and setRmat, and setRotationFromVecToVec uses setHelical for opposite
 * directions. Both interpolators choose an angle and a sign and leave the blend to slerpWeighted.
 * The conversions to angles expect a unit quaternion.
 */
#include "zorvek_quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "zorvek_errors.h"
#include "zorvek_math.h"
#include "zorvek_matrix_io.h"
#include "zorvek_text.h"

namespace zorvek {

// Their product is exactly the identity. setEulerYUp multiplies by qgm on the left, and toEulerYUp
// takes it off again with qmg.
const Quaternion qgm(0.5, 0.5, 0.5, 0.5);
const Quaternion qmg(0.5, -0.5, -0.5, -0.5);

namespace {

constexpr double kQuatRadToDeg = 57.29577951308232;
constexpr double kQuatDegToRad = 0.017453292519943295;

inline Quaternion neg(const ZvQuaternion& q) { return Quaternion(-q.w, -q.x, -q.y, -q.z); }

// The scaled-length limits of Vector::l2Norm.
constexpr double kHelicalTiny = 1e-307;
constexpr double kHelicalSmall = 3.1622776601683795e-154;
constexpr double kHelicalSmallScale = 3.1622776601683792e153;

inline Quaternion scaled(const ZvQuaternion& q, double s) {
  return Quaternion(q.w * s, q.x * s, q.y * s, q.z * s);
}

// a·p + b·q.
inline Quaternion combine(double a, const ZvQuaternion& p, double b, const ZvQuaternion& q) {
  return Quaternion(a * p.w + b * q.w, a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z);
}

inline double normOf(const ZvQuaternion& q) {
  return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
}

inline bool fuzzyAll(const ZvQuaternion& a, const ZvQuaternion& b) {
  return fuzzyIsEqual(a.w, b.w) && fuzzyIsEqual(a.x, b.x) && fuzzyIsEqual(a.y, b.y) &&
         fuzzyIsEqual(a.z, b.z);
}

inline bool toleranceAll(const ZvQuaternion& a, const ZvQuaternion& b, double t) {
  return fuzzyIsEqual(a.w, b.w, t) && fuzzyIsEqual(a.x, b.x, t) && fuzzyIsEqual(a.y, b.y, t) &&
         fuzzyIsEqual(a.z, b.z, t);
}

inline bool ulpAll(const ZvQuaternion& a, const ZvQuaternion& b, uint64_t u) {
  return ulpCompare(a.w, b.w, u) && ulpCompare(a.x, b.x, u) && ulpCompare(a.y, b.y, u) &&
         ulpCompare(a.z, b.z, u);
}

inline bool finite(double c) { return std::fabs(c) <= 1.7976931348623157e308; }

}  // namespace

Quaternion::Quaternion(double w, double x, double y, double z, bool normalize) noexcept
    : ZvQuaternion{w, x, y, z} {
  if (normalize) ZvQuaternion_normalized(this, this);
}

void Quaternion::setMatCol(const ZvMatrix& m, size_t j) noexcept {
  const double* p = m.data + j;
  w = p[0], x = p[m.stride], y = p[2 * m.stride], z = p[3 * m.stride];
}

void Quaternion::setMatRow(const ZvMatrix& m, size_t i) noexcept { setArray(m.data + i * m.stride); }

// ---- Comparisons ---------------------------------------------------------------------------

bool Quaternion::operator==(const ZvQuaternion& q) const noexcept {
  // The signs must flip together: (0.6, 0.8, 0, 0) matches (-0.6, -0.8, 0, 0) but not (0.6, -0.8,
  // 0, 0). The address test makes a quaternion equal to itself even with NaN in it.
  return this == &q || fuzzyAll(*this, q) || fuzzyAll(*this, neg(q));
}

bool Quaternion::isEqual(const ZvQuaternion& q, double tolerance) const noexcept {
  return this == &q || toleranceAll(*this, q, tolerance) || toleranceAll(*this, neg(q), tolerance);
}

bool Quaternion::isEqual(const ZvQuaternion& q, size_t ulps) const noexcept {
  return this == &q || ulpAll(*this, q, ulps) || ulpAll(*this, neg(q), ulps);
}

bool Quaternion::isValid(double tolerance) const noexcept {
  if (!finite(w) || !finite(x) || !finite(y) || !finite(z)) return false;
  // The tolerance bounds the squared norm, so it is about twice as strict on the norm itself: a
  // norm of 1.001 is off by 0.002001 here.
  if (tolerance > 0.0) return std::fabs(w * w + x * x + y * y + z * z - 1.0) <= tolerance;
  constexpr double eps = 2.220446049250313e-16;
  return std::fabs(w) > eps || std::fabs(x) > eps || std::fabs(y) > eps || std::fabs(z) > eps;
}

double Quaternion::cartesianLength() const noexcept { return normOf(*this); }

// ---- Setters -------------------------------------------------------------------------------

void Quaternion::setPositiveDefinite() noexcept {
  if (w < 0.0) *this = neg(*this);
}

void Quaternion::setNegSelfNearest(const ZvQuaternion& q) noexcept {
  if (quatDot(*this, q) < 0.0) *this = neg(*this);
}

// The half angle is needed because q acts on both sides of a vector: a = pi / 2 gives (0.7071,
// 0.7071, 0, 0).
void Quaternion::setRotateX(double a) noexcept {
  double s, c;
  ::sincos(0.5 * a, &s, &c);
  *this = Quaternion(c, s, 0.0, 0.0);
}

void Quaternion::setRotateY(double a) noexcept {
  double s, c;
  ::sincos(0.5 * a, &s, &c);
  *this = Quaternion(c, 0.0, s, 0.0);
}

void Quaternion::setRotateZ(double a) noexcept {
  double s, c;
  ::sincos(0.5 * a, &s, &c);
  *this = Quaternion(c, 0.0, 0.0, s);
}

void Quaternion::setNormalizeQuat(const ZvQuaternion& q) noexcept { *this = scaled(q, 1.0 / normOf(q)); }

// ---- Products ------------------------------------------------------------------------------

Vector Quaternion::rotate(const ZvVector& v) const {
  Vector r(3);
  r.setRotateVecByQuat(v, *this);
  return r;
}

Vector Quaternion::vectorValue() const { return Vector(static_cast<const ZvQuaternion&>(*this)); }

MatrixF<4, 4> Quaternion::leftMat() const noexcept {
  MatrixF<4, 4> m;
  m.setLeftQuat(*this);
  return m;
}

MatrixF<4, 4> Quaternion::rightMat() const noexcept {
  MatrixF<4, 4> m;
  m.setRightQuat(*this);
  return m;
}

// ---- Conversions ---------------------------------------------------------------------------

void Quaternion::setRmat(const ZvMatrix& r) {
  const double r00 = r.data[0], r01 = r.data[1], r02 = r.data[2];
  const double* r1 = r.data + r.stride;
  const double* r2 = r.data + 2 * r.stride;
  const double r10 = r1[0], r11 = r1[1], r12 = r1[2];
  const double r20 = r2[0], r21 = r2[1], r22 = r2[2];
  // For a rotation matrix these are four times the squares of w, x, y and z. They sum to 4, so the
  // largest is at least 1 and the division by g stays well away from zero.
  const double t[4] = {1.0 + r00 + r11 + r22, 1.0 + r00 - r11 - r22, 1.0 - r00 + r11 - r22,
                       1.0 - r00 - r11 + r22};
  int k = 0;
  for (int i = 1; i < 4; ++i)
    if (t[i] > t[k]) k = i;
  const double g = std::sqrt(t[k]);
  const double f = 1.0 / (2.0 * g);
  double qw, qx, qy, qz;
  // g / 2 is the size of the chosen component, and f divides the off-diagonal sums and differences
  // by four times that size. The cases give the conjugate, up to sign, which the step after the
  // switch undoes. For 90 degrees about x, t is (2, 2, 0, 0), the tie keeps case 0, and qw =
  // 0.7071, qx = -2 · 0.35355 = -0.7071.
  switch (k) {
    case 0:
      qw = g / 2, qx = (r12 - r21) * f, qy = (r20 - r02) * f, qz = (r01 - r10) * f;
      break;
    case 1:
      qx = g / 2, qw = (r12 - r21) * f, qy = (r01 + r10) * f, qz = (r20 + r02) * f;
      break;
    case 2:
      qy = g / 2, qw = (r20 - r02) * f, qx = (r10 + r01) * f, qz = (r12 + r21) * f;
      break;
    default:
      qz = g / 2, qw = (r01 - r10) * f, qx = (r20 + r02) * f, qy = (r21 + r12) * f;
      break;
  }
  Quaternion q(qw, -qx, -qy, -qz);
  if (q.w < 0.0) q = neg(q);
  setNormalizeQuat(q);
}

void Quaternion::setEuler(const ZvVector& e) {
  Matrix3x3 r;
  r.setEuler(e);
  setRmat(r);
}

void Quaternion::toEuler(ZvVector& e) const {
  e.data[0] = std::atan2(2.0 * (y * z + w * x), 2.0 * (w * w + z * z) - 1.0) * kQuatRadToDeg;
  e.data[1] = -asinClamped(2.0 * (x * z - w * y)) * kQuatRadToDeg;
  e.data[2] = std::atan2(2.0 * (w * z + x * y), 2.0 * (w * w + x * x) - 1.0) * kQuatRadToDeg;
}

void Quaternion::setEulerYUp(const ZvVector& e) {
  double s0, c0, s1, c1, s2, c2;
  ::sincos(0.5 * e.data[0] * kQuatDegToRad, &s0, &c0);
  ::sincos(0.5 * e.data[1] * kQuatDegToRad, &s1, &c1);
  ::sincos(0.5 * e.data[2] * kQuatDegToRad, &s2, &c2);
  // The product qy(e0)·qz(e1)·qx(e2), written out with half angles; zero angles leave qgm itself
  // as the result.
  const ZvQuaternion qe{c0 * c1 * c2 - s0 * s1 * s2, c0 * c1 * s2 + s0 * s1 * c2,
                        s0 * c1 * c2 + c0 * s1 * s2, c0 * s1 * c2 - s0 * c1 * s2};
  *this = quatMul(qgm, qe);
}

void Quaternion::toEulerYUp(ZvVector& e) const {
  const ZvQuaternion q = quatMul(qmg, *this);
  // o is sin(e1) / 2, so values near ±0.5 mean e1 = ±90 degrees. There only e0 + e2 or e0 - e2 is
  // defined, so e2 is set to 0 and e0 takes the whole turn.
  const double o = q.x * q.y + q.w * q.z;
  if (o > 0.4999999999999999) {
    e.data[0] = 2.0 * std::atan2(q.x, q.w) * kQuatRadToDeg;
    e.data[1] = 90.0;
    e.data[2] = 0.0;
  } else if (o < -0.4999999999999999) {
    // Here x / w is -tan((e0 - e2) / 2), hence the minus sign that the upper pole does not need.
    e.data[0] = -2.0 * std::atan2(q.x, q.w) * kQuatRadToDeg;
    e.data[1] = -90.0;
    e.data[2] = 0.0;
  } else {
    e.data[0] = std::atan2(2.0 * (q.w * q.y - q.x * q.z), 1.0 - 2.0 * (q.y * q.y + q.z * q.z)) * kQuatRadToDeg;
    e.data[1] = asinClamped(2.0 * o) * kQuatRadToDeg;
    e.data[2] = std::atan2(2.0 * (q.w * q.x - q.z * q.y), 1.0 - 2.0 * (q.z * q.z + q.x * q.x)) * kQuatRadToDeg;
  }
}

void Quaternion::toEulerZXY(ZvVector& e) const {
  // this = qx(e0)·qy(e1)·qz(e2); sin(e1) = 2(x·z + y·w). At e1 = ±90° only e0 ± e2 is
  // defined: e2 is set to 0 and e0 carries the whole turn about x.
  const double c = x * z + y * w;
  if (c > 0.4999999999999999) {
    e.data[0] = 2.0 * std::atan2(x, w) * kQuatRadToDeg;
    e.data[1] = 90.0;
    e.data[2] = 0.0;
  } else if (c < -0.4999999999999999) {
    // No minus sign, unlike in toEulerYUp: with this order of turns x / w is tan((e0 - e2) / 2).
    e.data[0] = 2.0 * std::atan2(x, w) * kQuatRadToDeg;
    e.data[1] = -90.0;
    e.data[2] = 0.0;
  } else {
    e.data[0] = std::atan2(2.0 * (x * w - y * z), 1.0 - 2.0 * (x * x + y * y)) * kQuatRadToDeg;
    e.data[1] = asinClamped(2.0 * c) * kQuatRadToDeg;
    e.data[2] = std::atan2(2.0 * (w * z - x * y), 1.0 - 2.0 * (z * z + y * y)) * kQuatRadToDeg;
  }
}

void Quaternion::setHelical(const ZvVector& r) {
  Vector3 u;
  const double theta = u.setNormalizeVec(r);
  double s, c;
  ::sincos(0.5 * theta, &s, &c);
  *this = Quaternion(c, s * u[0], s * u[1], s * u[2]);
  // A turn of more than pi comes out as the shorter one the other way: 3·pi / 2 about x gives
  // (-0.7071, 0.7071, 0, 0), then (0.7071, -0.7071, 0, 0), which is -pi / 2.
  if (w < 0.0) *this = neg(*this);
}

void Quaternion::toHelical(ZvVector& r, double& s) const {
  // Negating first gives w > 0, so the call recurses at most once and the resulting angle is at
  // most pi.
  if (w < 0.0) {
    if (!finite(w)) throwError(ZV_SIG_QUATERNION_TOHELICAL, ZV_MSG_INPUT_NOT_FINITE);
    neg(*this).toHelical(r, s);
    return;
  }
  // The unit axis and length of (x, y, z) as Vector::setNormalizeVecL2 gives them (the
  // same overflow-safe scaled length), written out for three elements.
  const double part[3] = {x, y, z};
  double m = 0.0;
  for (int i = 0; i < 3; ++i) m = std::max(m, std::fabs(part[i]));
  double u[3] = {0.0, 0.0, 0.0};
  s = 0.0;
  if (m > kHelicalTiny) {
    const double scale = m < kHelicalSmall ? m * kHelicalSmallScale : m;
    const double r = 1.0 / scale;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double t = part[i] * r;
      sum += t * t;
    }
    const double len = std::sqrt(sum) * scale;
    if (len != 0.0) {
      s = len;
      if (len >= kHelicalSmall) {
        const double inv = 1.0 / len;
        for (int i = 0; i < 3; ++i) u[i] = part[i] * inv;
      } else {
        for (int i = 0; i < 3; ++i) u[i] = part[i] / len;
      }
    }
  }
  // Each inverse function is used where it is accurate. For a half angle of 1e-9, w rounds to 1
  // and its arccosine is 0, while asin(s) keeps 1e-9; near 90 degrees the arcsine is the poor one.
  const double h = (s * s <= 0.5) ? std::asin(s) : acosClamped(w);
  const double f = 2.0 * h;
  r.data[0] = f * u[0], r.data[1] = f * u[1], r.data[2] = f * u[2];
  // r and s have already been written when this throws.
  if (!finite(s)) throwError(ZV_SIG_QUATERNION_TOHELICAL, ZV_MSG_RESULT_NOT_FINITE);
}

void Quaternion::toHelical(ZvVector& r) const {
  double s;
  toHelical(r, s);
}

Vector Quaternion::toHelical() const {
  Vector r(3);
  toHelical(r);
  return r;
}

void Quaternion::setLn(const ZvQuaternion& q) noexcept {
  const double qw = q.w, d = qw - 1.0;
  double a;
  // a is theta / sin(theta) with theta = acos(w), the factor that gives the vector part the length
  // theta. A w that rounding put above 1 has no arccosine, so the limit 1 is used.
  if (qw >= 0.0 && d > 0.0) {
    a = 1.0;
  } else if (qw >= 0.0 && d > -1.25e-4) {
    // Series around w = 1, where the general form would become 0 / 0: d = -1e-4 gives 1.0000333.
    a = 1.0 + d * (0.13333333333333333 * d - 0.3333333333333333);
  } else if (qw < -0.999999615) {
    const double r = std::sqrt(qw + 1.0);
    // Expansion around w = -1, where sin(theta) goes to 0; the leading factor is pi / sqrt(2).
    a = 2.221441469079183 / r + 0.5553603672697958 * r - 1.0;
  } else {
    a = std::acos(qw) / std::sqrt(1.0 - qw * qw);
  }
  *this = Quaternion(0.0, a * q.x, a * q.y, a * q.z);
}

void Quaternion::setExp(const ZvQuaternion& q) noexcept {
  double part[3] = {q.x, q.y, q.z};
  const Vector v(3, part, ZV_DATA_BORROWED);
  const double theta = v.l2Norm();
  const double t2 = theta * theta;
  // sin(theta) / theta, by series for small angles, so theta = 0 gives 1 and the identity. At
  // 0.008 the first omitted term, theta^6 / 5040, is about 5e-17, below the rounding of 1.
  const double a =
      theta < 0.008 ? 1.0 - t2 * (0.16666666666666666 - t2 * 0.008333333333333333) : std::sin(theta) / theta;
  *this = Quaternion(std::cos(theta), a * part[0], a * part[1], a * part[2]);
}

void Quaternion::setRotationFromVecToVec(const ZvVector& a, const ZvVector& b) {
  Vector3 u, v;
  u = a.data, v = b.data;
  ZvVector_normalize(&u);
  ZvVector_normalize(&v);
  const double d = ZvVector_dotProduct(&u, &v);
  constexpr double kParallel = 0.9999999850988388;
  if (d >= kParallel) {
    setIdentity();
    return;
  }
  // Opposite directions have no unique axis, and their cross product vanishes. An axis at right
  // angles to u comes from crossing it with x, or with y when u lies along x; the half turn about
  // it is then a rotation vector of length pi.
  if (d <= -kParallel) {
    Vector3 axis;
    axis.setVecCrossVec(Vector3::unitX(), u);
    if (ZvVector_cartesianLength(&axis) < 1.4901161193847656e-8) axis.setVecCrossVec(Vector3::unitY(), u);
    axis.setNormalizeSelf();
    axis.setScaMulVec(3.141592653589793, axis);
    setHelical(axis);
    return;
  }
  // k is 2·cos(phi / 2) and c has length sin(phi), so c / k has length sin(phi / 2). From x to y,
  // d = 0 and k = 1.4142, which gives (0.7071, 0, 0, 0.7071).
  const double k = std::sqrt(2.0 * (1.0 + d));
  Vector3 c;
  c.setVecCrossVec(u, v);
  setNormalizeQuat(ZvQuaternion{k / 2.0, c[0] / k, c[1] / k, c[2] / k});
}

double Quaternion::inclination() const noexcept {
  // Clamped: rounding may put a unit quaternion's element just beyond ±1.
  return acosClamped(w * w - x * x - y * y + z * z);
}

double Quaternion::angleTo_rad(const ZvQuaternion& q) const noexcept {
  const ZvQuaternion r = quatMul(quatConj(*this), q);
  double part[3] = {r.x, r.y, r.z};
  // This is a sine, not an angle: rotations 90 degrees apart give 0.7071.
  return Vector(3, part, ZV_DATA_BORROWED).l2Norm();
}

// ---- Interpolation -------------------------------------------------------------------------

namespace {

// sin((1 - t)·phi)/sin(phi)·p + sign·sin(t·phi)/sin(phi)·q, normalised; p when phi is
// at most threshold or NaN.
Quaternion slerpWeighted(const ZvQuaternion& p, const ZvQuaternion& q, double t, double phi,
                         double sign, double threshold) {
  if (!(phi > threshold)) return p;
  const double s = std::sin(phi);
  Quaternion r = combine(std::sin((1.0 - t) * phi) / s, p, sign * std::sin(t * phi) / s, q);
  r.setNormalizeSelf();
  return r;
}

}  // namespace

void Quaternion::setSlerp(const ZvQuaternion& p, const ZvQuaternion& q, double t, double threshold,
                          bool shorterArc) noexcept {
  // The angle taken from c lies between four-dimensional vectors and is half that of the relative
  // rotation; threshold is measured on it. A sign of -1 blends towards -q, the same rotation on
  // the nearer side.
  double c = quatDot(p, q), sign = 1.0;
  if (shorterArc && c < 0.0) c = -c, sign = -1.0;
  *this = slerpWeighted(p, q, t, acosClamped(c), sign, threshold);
}

void Quaternion::setExtrapolated(const ZvQuaternion& p, const ZvQuaternion& q, double t) noexcept {
  // t = 2 weights p by -1 and the nearer of q and -q by 2·cos(phi), which ends as far beyond q as
  // p lies before it.
  const double c = quatDot(p, q);
  *this = slerpWeighted(p, q, t, acosClamped(std::fabs(c)), c < 0.0 ? -1.0 : 1.0, 1e-16);
}

// ---- Serial forms --------------------------------------------------------------------------

namespace {

unsigned int writeQuatText(const ZvQuaternion& q, io::TextSink sink) {
  sink.putElement(q.w);
  sink.putElement(q.x);
  sink.putElement(q.y);
  sink.putElement(q.z);
  return sink.finish();
}

}  // namespace

int Quaternion::writeToString(char* buffer) const {
  return static_cast<int>(writeQuatText(*this, io::TextSink(buffer)));
}

unsigned int Quaternion::writeToString(std::string& text) const {
  return writeQuatText(*this, io::TextSink(text));
}

unsigned int Quaternion::readFromString(const char* text) {
  const char* p = text;
  double v[4];
  if (!io::readElements(p, v, 4)) return 0;
  double ss = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
  if (ss > 1e290 || ss < 1e-290) {
    // The squares overflow or underflow: scale by the largest magnitude first (a zero
    // quaternion stays zero and becomes NaN below).
    double m = 0.0;
    for (double c : v) m = std::max(m, std::fabs(c));
    // Elements of 1e200 square to infinity; divided by m they are at most 1 in size, so ss lies
    // between 1 and 4.
    if (m > 0.0 && m <= 1.7976931348623157e308) {
      for (double& c : v) c /= m;
      ss = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    }
  }
  const double r = 1.0 / std::sqrt(ss);
  *this = Quaternion(v[0] * r, v[1] * r, v[2] * r, v[3] * r);
  return static_cast<unsigned int>(p - text);
}

unsigned int Quaternion::readFromString(const std::string& text) { return readFromString(text.c_str()); }

int Quaternion::serialize(char* buffer) const noexcept {
  if (buffer) {
    const double v[4] = {w, x, y, z};
    std::memcpy(buffer, v, sizeof v);
  }
  return 32;
}

int Quaternion::deserialize(const char* buffer) noexcept {
  double v[4];
  // Reads 32 bytes without a null test, and the values are taken as they are, without normalising.
  std::memcpy(v, buffer, sizeof v);
  setArray(v);
  return 32;
}

int Quaternion::display(char* buffer) const {
  CNumericScope numeric;
  return std::sprintf(buffer, "Quat: [ %.7g %.7g %.7g %.7g ]\n", w, x, y, z);
}

void Quaternion::saveAsMatlab(const char* path, const char* name) const { vectorValue().saveAsMatlab(path, name); }

std::ostream& operator<<(std::ostream& os, const ZvQuaternion& q) {
  // Digits follow the stream's own precision, six by default, so the text need not read back
  // exactly as that of writeToString does.
  return os << "[Q]( " << q.w << ' ' << q.x << ' ' << q.y << ' ' << q.z << " )";
}

}  // namespace zorvek
