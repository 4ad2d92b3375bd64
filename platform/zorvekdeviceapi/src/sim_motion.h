// The motion and sensor model of the simulated devices: one trajectory in closed form,
// from which orientation, rate of turn, specific force, increments, magnetic field and
// position follow consistently.
#pragma once

#include <cstdint>

#include "zorvekdeviceapi/zvsimulator.h"

namespace zvapi {

class MotionModel {
 public:
  explicit MotionModel(const ZvSimDeviceConfig& config);

  // Sensor to ENU at time t (s).
  ZvQuaternion orientation(double t) const;
  // Sensor-frame rate of turn (rad/s), without bias and noise.
  void rateOfTurn(double t, double w[3]) const;
  // ENU velocity and acceleration of the track (zero for devices without a receiver).
  void velocity(double t, double v[3]) const;
  void acceleration(double t, double a[3]) const;
  // Latitude, longitude (degrees) and ellipsoid altitude (m).
  void position(double t, double lla[3]) const;
  // Sensor-frame specific force (m/s2) without bias and noise.
  void specificForce(double t, double f[3]) const;
  // u = R^T(q) h and m = D^-1 (u - o).
  void earthField(double t, double u[3]) const;
  void magneticField(double t, double m[3]) const;
  // The increments from t0 to t1: dq = q(t0)^-1 q(t1); dv in the sensor frame at t0.
  void increments(double t0, double t1, ZvQuaternion* dq, double dv[3]) const;
  void truth(double t, ZvSimTruth* out) const;
  const ZvSimDeviceConfig& config() const { return m_config; }
  // The increments' gyroscope bias (rad/s) at t.
  void gyroscopeBias(double t, double b[3]) const;
  // The trajectory's own time at t: it stands still during the still phases.
  double trajectoryTime(double t) const;
  bool still(double t) const;

 private:
  // Amplitude (m) and angular frequency (rad/s) of the shake, when there is one.
  bool shaking(double* amplitude, double* omega) const;
  // The trajectory from the identity attitude, at its own time.
  ZvQuaternion trajectory(double tau) const;
  void trajectoryRate(double tau, double w[3]) const;
  // Six-position motion: the position (0-5) and the time into it at the trajectory's
  // time; false while it stands at the first position for good (no turn rate).
  bool sixPositionPhase(double tau, int* position, double* into) const;

  ZvSimDeviceConfig m_config;
  ZvQuaternion m_orientation0;
  double m_field[3];          // h, ENU
  double m_softIronInv[9];    // D^-1
  double m_radius, m_speed;   // circular track
  // Six-position motion: the attitudes, and the turn from each to the next (axis in the
  // sensor frame, angle).
  ZvQuaternion m_sixAttitude[6];
  double m_sixAxis[6][3], m_sixAngle[6];
};

// Stateless normally distributed numbers: the same (seed, stream, index) always gives
// the same value.
double gaussian(uint64_t seed, uint64_t stream, uint64_t index);

// Sample base (microseconds since power-on) of a sensor: out = in + bias + sigma times
// the stateless noise of streams stream·8 + i; the reported orientation with its noise
// (streams 900 to 902).
void addSensorNoise(const double* in, int n, double sigma, uint64_t stream, const double* bias, uint64_t seed,
                    uint64_t base, double* out);
// The increment errors of a device over the dt s from t0 (ZvSimDeviceConfig::ndGyr,
// ndAcc, the biases, the bias step and the accelerometer gain), noise of streams 80 + i
// (dq) and 88 + i (dv) at base.
void addIncrementErrors(const ZvSimDeviceConfig& config, uint64_t seed, uint64_t base, double dt, ZvQuaternion* dq,
                        double dv[3], double t0 = 0.0);
// The accelerometer gain of an axis (1 where the world sets none).
double accelerometerGain(const ZvSimDeviceConfig& config, int axis);
ZvQuaternion reportedOrientation(const MotionModel& motion, double sigma, uint64_t seed, double t, uint64_t base);

// out = R(q) v, out = R(q)^T v.
void rotate(const ZvQuaternion& q, const double v[3], double out[3]);
void rotateInverse(const ZvQuaternion& q, const double v[3], double out[3]);
ZvQuaternion axisAngle(int axis, double angle);
ZvQuaternion multiply(const ZvQuaternion& a, const ZvQuaternion& b);
bool invert3x3(const double m[9], double out[9]);

}  // namespace zvapi
