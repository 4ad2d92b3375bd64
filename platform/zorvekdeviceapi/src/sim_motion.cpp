/*
 * Computes the attitude, track and ideal sensor values of a simulated device as pure functions of
 * time. The constructor prepares what stays fixed: the six-position turns, the field vector, the
 * soft-iron inverse and the start attitude; the other MotionModel methods only read it. Time
 * passes through trajectoryTime to trajectory, and orientation puts the start attitude in front;
 * specific force, field and velocity increments are ENU vectors rotated into the sensor frame with
 * that result. Increment errors are added separately, with noise hashed from seed, stream and
 * index, so samples can be computed in any order.
 */
#include "sim_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvapi {

namespace {
constexpr double kMotionPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;
// Track centre of the receiver devices.
constexpr double kLat0 = 52.2215, kLon0 = 6.8937, kAlt0 = 45.0;
// Rate ratios of the tumbling motion: irrational, so the sensor axes cover the sphere.
constexpr double kTumbleY = 0.6180339887498949, kTumbleX = 0.4142135623730951;

// Spreads the input over all 64 bits, so that inputs differing by one give unrelated outputs. The
// unsigned arithmetic is meant to wrap.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

// Box-Muller transform of two uniform numbers. The index is hashed first, then mixed with the
// stream, then with the seed, so neighbouring samples and streams do not correlate.
double gaussian(uint64_t seed, uint64_t stream, uint64_t index) {
  const uint64_t a = splitmix(seed ^ splitmix(stream * 0x100000001B3ull ^ splitmix(index)));
  const uint64_t b = splitmix(a);
  // The top 53 bits plus one keep u1 above 0, where the logarithm would be infinite; u2 may be 0,
  // which the cosine accepts.
  const double u1 = (static_cast<double>(a >> 11) + 1.0) * (1.0 / 9007199254740993.0);
  const double u2 = static_cast<double>(b >> 11) * (1.0 / 9007199254740992.0);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kMotionPi * u2);
}

// A zero gain, as in a zero-filled configuration, or one that is not finite counts as 1.
double accelerometerGain(const ZvSimDeviceConfig& c, int axis) {
  const double g = c.accGain[axis];
  return g != 0.0 && std::isfinite(g) ? g : 1.0;
}

void addIncrementErrors(const ZvSimDeviceConfig& c, uint64_t seed, uint64_t base, double dt, ZvQuaternion* dq,
                        double dv[3], double t0) {
  // The bias integrated over [t0, t0 + dt], the step included.
  const double stepAt = c.gyrBiasStep[0];
  const bool stepped = stepAt > 0.0 && std::isfinite(stepAt);
  // The part of the interval that lies before the bias step, clamped to 0..dt. With t0 = 9.995, dt
  // = 0.01 and a step at 10, 0.005 s use the old bias and 0.005 s the new one. A step before t0
  // gives 0, one after the end gives dt.
  const double before = stepped ? std::min(dt, std::max(0.0, stepAt - t0)) : dt;
  double rv[3], dvErr[3], sdq[3], sdv[3];
  for (int i = 0; i < 3; ++i) {
    // A noise density integrated over dt has a standard deviation that grows with the square root
    // of dt, unlike the bias, which grows with dt itself. The gyroscope part is also converted
    // from degrees to radians.
    sdq[i] = c.ndGyr[i] * kMotionPi / 180.0 * std::sqrt(dt);
    sdv[i] = c.ndAcc[i] * std::sqrt(dt);
    const double bias = c.gyrBias[i] * before + (stepped ? c.gyrBiasStep[1 + i] * (dt - before) : 0.0);
    rv[i] = bias + (sdq[i] > 0 ? sdq[i] * gaussian(seed, 80 + i, base) : 0.0);
    dvErr[i] = c.accBias[i] * dt + (sdv[i] > 0 ? sdv[i] * gaussian(seed, 88 + i, base) : 0.0);
    // The gain scales the true increment only; bias and noise are added unscaled.
    dv[i] = accelerometerGain(c, i) * dv[i] + dvErr[i];
  }
  // dq ⊗ exp(rv / 2).
  const double angle = std::sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]);
  // Without this return a zero rotation would divide by zero below; dq then stays as it is, while
  // dv has already been updated.
  if (angle == 0.0) return;
  const double s = std::sin(angle / 2) / angle;
  const ZvQuaternion e{std::cos(angle / 2), rv[0] * s, rv[1] * s, rv[2] * s};
  *dq = multiply(*dq, e);
}

void rotate(const ZvQuaternion& q, const double v[3], double out[3]) { ZvQuaternion_rotateVector(&q, v, out); }

void rotateInverse(const ZvQuaternion& q, const double v[3], double out[3]) {
  ZvQuaternion c;
  ZvQuaternion_inverse(&q, &c);
  ZvQuaternion_rotateVector(&c, v, out);
}

// Axis 0 is x, 1 is y and any other value is z. Quaternions hold the half angle: a quarter turn
// about z gives w = z = 0.7071.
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

// Row-major inverse from cofactors. A determinant close to zero returns false with out untouched.
// The two arrays must not overlap, since m is still read after out has been partly written.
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

namespace {
// Sensor to ENU with x, then y, then z up and down.
void sixPositionAttitudes(ZvQuaternion out[6]) {
  // Turning by -90 degrees about y carries sensor x onto ENU up. The order of the entries is the
  // order in which the motion visits them.
  out[0] = axisAngle(1, -kMotionPi / 2);
  out[1] = axisAngle(1, kMotionPi / 2);
  out[2] = axisAngle(0, kMotionPi / 2);
  out[3] = axisAngle(0, -kMotionPi / 2);
  out[4] = ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  out[5] = axisAngle(0, kMotionPi);
}
}  // namespace

MotionModel::MotionModel(const ZvSimDeviceConfig& config) : m_config(config), m_orientation0{1.0, 0.0, 0.0, 0.0} {
  sixPositionAttitudes(m_sixAttitude);
  // The turn from each attitude to the next, with the last one leading back to the first so that
  // the cycle closes.
  for (int k = 0; k < 6; ++k) {
    ZvQuaternion inv;
    ZvQuaternion_inverse(&m_sixAttitude[k], &inv);
    ZvQuaternion r = multiply(inv, m_sixAttitude[(k + 1) % 6]);
    // A quaternion and its negative are the same rotation; the one with w >= 0 gives the shorter
    // way, at most 180 degrees.
    if (r.w < 0) r = ZvQuaternion{-r.w, -r.x, -r.y, -r.z};
    const double s = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // From x down to y up, for example, w is 0.5 and s is 0.866, which makes 120 degrees.
    // Neighbouring attitudes are at least 90 degrees apart, so s is never near zero in the
    // divisions below.
    m_sixAngle[k] = 2.0 * std::atan2(s, r.w);
    m_sixAxis[k][0] = r.x / s;
    m_sixAxis[k][1] = r.y / s;
    m_sixAxis[k][2] = r.z / s;
  }
  const double dip = config.dipDeg * kMotionPi / 180.0, dec = config.declinationDeg * kMotionPi / 180.0;
  // A unit vector in east, north, up order. Positive dip points downwards: a dip of 60 degrees
  // without declination gives (0, 0.5, -0.866).
  m_field[0] = std::sin(dec) * std::cos(dip);
  m_field[1] = std::cos(dec) * std::cos(dip);
  m_field[2] = -std::sin(dip);
  // A singular matrix, such as one left all zero, is replaced by the identity, so the field passes
  // without soft-iron distortion.
  if (!invert3x3(config.softIron, m_softIronInv)) {
    std::memset(m_softIronInv, 0, sizeof m_softIronInv);
    m_softIronInv[0] = m_softIronInv[4] = m_softIronInv[8] = 1.0;
  }
  const ZvQuaternion& q0 = config.orientation0;
  const double n = std::sqrt(q0.w * q0.w + q0.x * q0.x + q0.y * q0.y + q0.z * q0.z);
  // A zero or non-finite start attitude is ignored and the identity from the initializer list
  // stays. Scaling to unit length matters because later rotations build on this value.
  if (std::isfinite(n) && n > 0.0) m_orientation0 = ZvQuaternion{q0.w / n, q0.x / n, q0.y / n, q0.z / n};
  // The radius is 0 without a receiver, so m_speed / m_radius may only be evaluated after checking
  // gnss. With one, 5 / 50 gives 0.1 rad/s, a lap in about 63 s.
  m_radius = config.gnss ? 50.0 : 0.0;
  m_speed = config.gnss ? 5.0 : 0.0;
}

// Takes the pauses out of t. With 10 s moving and 5 s pause, t = 22 gives 10 + 7 = 17, and t = 27
// gives 10 + min(12, 10) = 20, where it stays until t = 30. Without both durations, or on the
// circular track, time passes unchanged.
double MotionModel::trajectoryTime(double t) const {
  const double moving = m_config.stillCycle[0], pause = m_config.stillCycle[1];
  if (!(moving > 0.0 && pause > 0.0) || m_config.gnss) return t;
  const double cycles = std::floor(t / (moving + pause));
  return cycles * moving + std::min(t - cycles * (moving + pause), moving);
}

// Must use the same cycle as trajectoryTime, or the reported rate would disagree with the
// attitude. In the example there, t = 27 is 12 s into its cycle, past the 10 s of motion, and so
// still.
bool MotionModel::still(double t) const {
  const double moving = m_config.stillCycle[0], pause = m_config.stillCycle[1];
  if (!(moving > 0.0 && pause > 0.0) || m_config.gnss) return false;
  return t - std::floor(t / (moving + pause)) * (moving + pause) >= moving;
}

// With a receiver the attitude follows the circular track alone; the start attitude, the chosen
// motion and the still cycle are not applied.
ZvQuaternion MotionModel::orientation(double t) const {
  if (m_config.gnss) return axisAngle(2, m_speed / m_radius * t + kMotionPi / 2);  // heading along the track
  return multiply(m_orientation0, trajectory(trajectoryTime(t)));
}

ZvQuaternion MotionModel::trajectory(double t) const {
  const double w = m_config.turnRate;
  switch (m_config.motion) {
    case ZV_SIM_MOTION_TURNING: return axisAngle(2, w * t);
    case ZV_SIM_MOTION_TUMBLING:
      return multiply(multiply(axisAngle(2, w * t), axisAngle(1, kTumbleY * w * t)), axisAngle(0, kTumbleX * w * t));
    case ZV_SIM_MOTION_SIX_POSITION: {
      int k = 0;
      double into = 0.0;
      if (!sixPositionPhase(t, &k, &into)) return m_sixAttitude[0];
      const double dwell = std::max(0.0, m_config.dwellSeconds);
      if (into <= dwell) return m_sixAttitude[k];
      // The turn starts when the dwell ends and grows at the turn rate. At the end of the span its
      // angle equals m_sixAngle[k], so the attitude meets the next position without a jump.
      const double a = (into - dwell) * w, s = std::sin(a / 2);
      const ZvQuaternion turn{std::cos(a / 2), m_sixAxis[k][0] * s, m_sixAxis[k][1] * s, m_sixAxis[k][2] * s};
      return multiply(m_sixAttitude[k], turn);
    }
    default: return ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  }
}

// Each position lasts the dwell plus the turn that leaves it. With a dwell of 2 s and 90 degrees
// per second, the first span is 2 + 2 = 4 s and the second 2 + 1.33 s, so tau = 5 is position 1, 1
// s into it.
bool MotionModel::sixPositionPhase(double tau, int* position, double* into) const {
  const double w = m_config.turnRate, dwell = std::max(0.0, m_config.dwellSeconds);
  // Written as a negated comparison so that a NaN turn rate is refused as well.
  if (!(w > 0.0) || !std::isfinite(w) || !std::isfinite(dwell)) return false;
  double cycle = 0.0;
  for (int k = 0; k < 6; ++k) cycle += dwell + m_sixAngle[k] / w;
  double r = tau - std::floor(tau / cycle) * cycle;
  for (int k = 0; k < 6; ++k) {
    const double span = dwell + m_sixAngle[k] / w;
    // The last position takes whatever remains, since rounding can leave r at or just beyond its
    // span; the clamp keeps the turn from overshooting.
    if (r < span || k == 5) {
      *position = k;
      *into = std::min(r, span);
      return true;
    }
    r -= span;
  }
  return false;
}

// The step values replace the initial bias from stepAt onwards, they do not add to it.
// addIncrementErrors integrates the same rule, so the two must change together.
void MotionModel::gyroscopeBias(double t, double b[3]) const {
  const double stepAt = m_config.gyrBiasStep[0];
  const bool stepped = stepAt > 0.0 && std::isfinite(stepAt) && t >= stepAt;
  for (int i = 0; i < 3; ++i) b[i] = stepped ? m_config.gyrBiasStep[1 + i] : m_config.gyrBias[i];
}

void MotionModel::rateOfTurn(double t, double out[3]) const {
  out[0] = out[1] = out[2] = 0.0;
  if (m_config.gnss) {
    out[2] = m_speed / m_radius;
    return;
  }
  // The fixed initial attitude on the left leaves the sensor-frame rate unchanged.
  if (!still(t)) trajectoryRate(trajectoryTime(t), out);
}

void MotionModel::trajectoryRate(double t, double out[3]) const {
  const double w = m_config.turnRate;
  if (m_config.motion == ZV_SIM_MOTION_TURNING) {
    out[2] = w;
  } else if (m_config.motion == ZV_SIM_MOTION_TUMBLING) {
    // q = A(t) B(t) C(t): w_body = R^T(B C) w1 z + R^T(C) w2 y + w3 x.
    const ZvQuaternion b = axisAngle(1, kTumbleY * w * t), c = axisAngle(0, kTumbleX * w * t);
    const double z[3] = {0.0, 0.0, w}, y[3] = {0.0, kTumbleY * w, 0.0};
    double p[3], r[3];
    rotateInverse(multiply(b, c), z, p);
    rotateInverse(c, y, r);
    // The x rotation is the innermost one, so its rate is already in the sensor frame and needs no
    // rotation.
    out[0] = p[0] + r[0] + kTumbleX * w;
    out[1] = p[1] + r[1];
    out[2] = p[2] + r[2];
  } else if (m_config.motion == ZV_SIM_MOTION_SIX_POSITION) {
    // About a fixed sensor axis during the turns.
    int k = 0;
    double into = 0.0;
    // The comparison with the dwell matches the one in trajectory, so the rate is zero exactly
    // while the attitude stands.
    if (!sixPositionPhase(t, &k, &into) || into <= std::max(0.0, m_config.dwellSeconds)) return;
    // A rotation leaves its own axis in place, so the sensor-frame axis holds throughout the turn.
    for (int i = 0; i < 3; ++i) out[i] = m_sixAxis[k][i] * w;
  }
}

// Both outputs are written even when the result is false; callers use them only after true.
bool MotionModel::shaking(double* a, double* w) const {
  *a = m_config.shakeAmplitude;
  *w = m_config.shakePeriod > 0.0 ? 2.0 * kMotionPi / m_config.shakePeriod : 0.0;
  return *a > 0.0 && *w > 0.0 && std::isfinite(*a) && std::isfinite(*w);
}

void MotionModel::velocity(double t, double v[3]) const {
  v[0] = v[1] = v[2] = 0.0;
  double sa, sw;
  // First derivative of the east offset in position, sa sin(sw t); acceleration holds the second.
  // The three formulas must stay consistent.
  if (shaking(&sa, &sw)) v[0] = sa * sw * std::cos(sw * t);
  if (!m_config.gnss) return;
  const double a = m_speed / m_radius * t;
  v[0] += -m_speed * std::sin(a);
  v[1] = m_speed * std::cos(a);
}

void MotionModel::acceleration(double t, double acc[3]) const {
  acc[0] = acc[1] = acc[2] = 0.0;
  double sa, sw;
  if (shaking(&sa, &sw)) acc[0] = -sa * sw * sw * std::sin(sw * t);
  if (!m_config.gnss) return;
  const double om = m_speed / m_radius, a = om * t;
  // Points to the centre of the circle with v²/r = 25 / 50 = 0.5 m/s². Added to the east component
  // because the shake may already be there.
  acc[0] += -m_speed * om * std::cos(a);
  acc[1] = -m_speed * om * std::sin(a);
}

void MotionModel::position(double t, double lla[3]) const {
  double east = 0.0, north = 0.0;
  if (m_config.gnss) {
    const double a = m_speed / m_radius * t;
    east = m_radius * std::cos(a);
    north = m_radius * std::sin(a);
  }
  double sa, sw;
  if (shaking(&sa, &sw)) east += sa * std::sin(sw * t);
  const double lat0 = kLat0 * kMotionPi / 180.0;
  // Metres become degrees through the arc on a sphere: 50 m north is about 0.00045 degrees.
  // Longitude uses the cosine of the centre's latitude for the whole track.
  lla[0] = kLat0 + north / kEarthRadius * 180.0 / kMotionPi;
  lla[1] = kLon0 + east / (kEarthRadius * std::cos(lat0)) * 180.0 / kMotionPi;
  lla[2] = kAlt0;
}

void MotionModel::specificForce(double t, double f[3]) const {
  double a[3];
  acceleration(t, a);
  // An accelerometer at rest measures the upward reaction to gravity, hence plus on the up axis.
  a[2] += m_config.gravity;
  rotateInverse(orientation(t), a, f);
}

void MotionModel::earthField(double t, double u[3]) const {
  const double* d = m_config.magDisturbance;
  // The disturbance acts from d[0] for d[1] seconds, end excluded, and is added in ENU before the
  // rotation, so it turns in the sensor frame as the device turns.
  if (d[1] > 0.0 && t >= d[0] && t < d[0] + d[1]) {
    const double h[3] = {m_field[0] + d[2], m_field[1] + d[3], m_field[2] + d[4]};
    rotateInverse(orientation(t), h, u);
    return;
  }
  rotateInverse(orientation(t), m_field, u);
}

void MotionModel::magneticField(double t, double m[3]) const {
  double u[3], d[3];
  earthField(t, u);
  // Undoes u = D m + o: the hard-iron offset comes off first, then the inverse soft iron is
  // applied.
  for (int i = 0; i < 3; ++i) d[i] = u[i] - m_config.hardIron[i];
  for (int i = 0; i < 3; ++i)
    m[i] = m_softIronInv[3 * i] * d[0] + m_softIronInv[3 * i + 1] * d[1] + m_softIronInv[3 * i + 2] * d[2];
}

void MotionModel::increments(double t0, double t1, ZvQuaternion* dq, double dv[3]) const {
  const ZvQuaternion q0 = orientation(t0);
  ZvQuaternion inv;
  ZvQuaternion_inverse(&q0, &inv);
  *dq = multiply(inv, orientation(t1));
  // Picks the sign with w >= 0, so that small increments stay close to the identity.
  if (dq->w < 0) *dq = ZvQuaternion{-dq->w, -dq->x, -dq->y, -dq->z};
  // The integral of the specific force in ENU is the velocity change plus g dt.
  double v0[3], v1[3], s[3];
  velocity(t0, v0);
  velocity(t1, v1);
  // The difference of closed-form velocities is the exact integral of the acceleration, whatever
  // the interval's length.
  for (int i = 0; i < 3; ++i) s[i] = v1[i] - v0[i];
  s[2] += m_config.gravity * (t1 - t0);
  rotateInverse(q0, s, dv);
}

// Fills every field from the same t. The sensor values carry no bias or noise; the gyroscope bias
// is given separately.
void MotionModel::truth(double t, ZvSimTruth* out) const {
  out->timeSeconds = t;
  out->orientation = orientation(t);
  rateOfTurn(t, out->rateOfTurn);
  specificForce(t, out->specificForce);
  earthField(t, out->earthField);
  magneticField(t, out->magneticField);
  position(t, out->latLonAlt);
  velocity(t, out->velocity);
  acceleration(t, out->freeAcceleration);
  gyroscopeBias(t, out->gyroscopeBias);
}

}  // namespace zvapi
