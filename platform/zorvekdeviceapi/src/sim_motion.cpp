#include "sim_motion.h"

#include <cmath>
#include <cstring>

namespace zvapi {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;
// Track centre of the receiver devices.
constexpr double kLat0 = 52.2215, kLon0 = 6.8937, kAlt0 = 45.0;
// Rate ratios of the tumbling motion: irrational, so the sensor axes cover the sphere.
constexpr double kTumbleY = 0.6180339887498949, kTumbleX = 0.4142135623730951;

uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

double gaussian(uint64_t seed, uint64_t stream, uint64_t index) {
  const uint64_t a = splitmix(seed ^ splitmix(stream * 0x100000001B3ull ^ splitmix(index)));
  const uint64_t b = splitmix(a);
  const double u1 = (static_cast<double>(a >> 11) + 1.0) * (1.0 / 9007199254740993.0);
  const double u2 = static_cast<double>(b >> 11) * (1.0 / 9007199254740992.0);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

void rotate(const ZvQuaternion& q, const double v[3], double out[3]) { ZvQuaternion_rotateVector(&q, v, out); }

void rotateInverse(const ZvQuaternion& q, const double v[3], double out[3]) {
  ZvQuaternion c;
  ZvQuaternion_inverse(&q, &c);
  ZvQuaternion_rotateVector(&c, v, out);
}

ZvQuaternion axisAngle(int axis, double angle) {
  ZvQuaternion q{std::cos(angle / 2), 0.0, 0.0, 0.0};
  const double s = std::sin(angle / 2);
  (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = s;
  return q;
}

ZvQuaternion multiply(const ZvQuaternion& a, const ZvQuaternion& b) {
  ZvQuaternion r;
  ZvQuaternion_multiply(&a, &b, &r);
  return r;
}

bool invert3x3(const double m[9], double out[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (std::fabs(det) < 1e-300) return false;
  const double r = 1.0 / det;
  out[0] = c00 * r;
  out[1] = (m[2] * m[7] - m[1] * m[8]) * r;
  out[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  out[3] = c01 * r;
  out[4] = (m[0] * m[8] - m[2] * m[6]) * r;
  out[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  out[6] = c02 * r;
  out[7] = (m[1] * m[6] - m[0] * m[7]) * r;
  out[8] = (m[0] * m[4] - m[1] * m[3]) * r;
  return true;
}

MotionModel::MotionModel(const ZvSimDeviceConfig& config) : m_config(config) {
  const double dip = config.dipDeg * kPi / 180.0;
  m_field[0] = 0.0;
  m_field[1] = std::cos(dip);
  m_field[2] = -std::sin(dip);
  if (!invert3x3(config.softIron, m_softIronInv)) {
    std::memset(m_softIronInv, 0, sizeof m_softIronInv);
    m_softIronInv[0] = m_softIronInv[4] = m_softIronInv[8] = 1.0;
  }
  m_radius = config.gnss ? 50.0 : 0.0;
  m_speed = config.gnss ? 5.0 : 0.0;
}

ZvQuaternion MotionModel::orientation(double t) const {
  const double w = m_config.turnRate;
  if (m_config.gnss) return axisAngle(2, m_speed / m_radius * t + kPi / 2);  // heading along the track
  switch (m_config.motion) {
    case ZV_SIM_MOTION_TURNING: return axisAngle(2, w * t);
    case ZV_SIM_MOTION_TUMBLING:
      return multiply(multiply(axisAngle(2, w * t), axisAngle(1, kTumbleY * w * t)), axisAngle(0, kTumbleX * w * t));
    default: return ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  }
}

void MotionModel::rateOfTurn(double t, double out[3]) const {
  const double w = m_config.turnRate;
  out[0] = out[1] = out[2] = 0.0;
  if (m_config.gnss) {
    out[2] = m_speed / m_radius;
    return;
  }
  if (m_config.motion == ZV_SIM_MOTION_TURNING) {
    out[2] = w;
  } else if (m_config.motion == ZV_SIM_MOTION_TUMBLING) {
    // q = A(t) B(t) C(t): w_body = R^T(B C) w1 z + R^T(C) w2 y + w3 x.
    const ZvQuaternion b = axisAngle(1, kTumbleY * w * t), c = axisAngle(0, kTumbleX * w * t);
    const double z[3] = {0.0, 0.0, w}, y[3] = {0.0, kTumbleY * w, 0.0};
    double p[3], r[3];
    rotateInverse(multiply(b, c), z, p);
    rotateInverse(c, y, r);
    out[0] = p[0] + r[0] + kTumbleX * w;
    out[1] = p[1] + r[1];
    out[2] = p[2] + r[2];
  }
}

void MotionModel::velocity(double t, double v[3]) const {
  v[0] = v[1] = v[2] = 0.0;
  if (!m_config.gnss) return;
  const double a = m_speed / m_radius * t;
  v[0] = -m_speed * std::sin(a);
  v[1] = m_speed * std::cos(a);
}

void MotionModel::acceleration(double t, double acc[3]) const {
  acc[0] = acc[1] = acc[2] = 0.0;
  if (!m_config.gnss) return;
  const double om = m_speed / m_radius, a = om * t;
  acc[0] = -m_speed * om * std::cos(a);
  acc[1] = -m_speed * om * std::sin(a);
}

void MotionModel::position(double t, double lla[3]) const {
  double east = 0.0, north = 0.0;
  if (m_config.gnss) {
    const double a = m_speed / m_radius * t;
    east = m_radius * std::cos(a);
    north = m_radius * std::sin(a);
  }
  const double lat0 = kLat0 * kPi / 180.0;
  lla[0] = kLat0 + north / kEarthRadius * 180.0 / kPi;
  lla[1] = kLon0 + east / (kEarthRadius * std::cos(lat0)) * 180.0 / kPi;
  lla[2] = kAlt0;
}

void MotionModel::specificForce(double t, double f[3]) const {
  double a[3];
  acceleration(t, a);
  a[2] += m_config.gravity;
  rotateInverse(orientation(t), a, f);
}

void MotionModel::earthField(double t, double u[3]) const { rotateInverse(orientation(t), m_field, u); }

void MotionModel::magneticField(double t, double m[3]) const {
  double u[3], d[3];
  earthField(t, u);
  for (int i = 0; i < 3; ++i) d[i] = u[i] - m_config.hardIron[i];
  for (int i = 0; i < 3; ++i)
    m[i] = m_softIronInv[3 * i] * d[0] + m_softIronInv[3 * i + 1] * d[1] + m_softIronInv[3 * i + 2] * d[2];
}

void MotionModel::increments(double t0, double t1, ZvQuaternion* dq, double dv[3]) const {
  const ZvQuaternion q0 = orientation(t0);
  ZvQuaternion inv;
  ZvQuaternion_inverse(&q0, &inv);
  *dq = multiply(inv, orientation(t1));
  if (dq->w < 0) *dq = ZvQuaternion{-dq->w, -dq->x, -dq->y, -dq->z};
  // The integral of the specific force in ENU is the velocity change plus g dt.
  double v0[3], v1[3], s[3];
  velocity(t0, v0);
  velocity(t1, v1);
  for (int i = 0; i < 3; ++i) s[i] = v1[i] - v0[i];
  s[2] += m_config.gravity * (t1 - t0);
  rotateInverse(q0, s, dv);
}

void MotionModel::truth(double t, ZvSimTruth* out) const {
  out->timeSeconds = t;
  out->orientation = orientation(t);
  rateOfTurn(t, out->rateOfTurn);
  specificForce(t, out->specificForce);
  earthField(t, out->earthField);
  magneticField(t, out->magneticField);
  position(t, out->latLonAlt);
  velocity(t, out->velocity);
}

}  // namespace zvapi
