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

 private:
  ZvSimDeviceConfig m_config;
  double m_field[3];          // h, ENU
  double m_softIronInv[9];    // D^-1
  double m_radius, m_speed;   // circular track
};

// Stateless normally distributed numbers: the same (seed, stream, index) always gives
// the same value.
double gaussian(uint64_t seed, uint64_t stream, uint64_t index);

// Sample base (microseconds since power-on) of a sensor: out = in + bias + sigma times
// the stateless noise of streams stream·8 + i; the reported orientation with its noise
// (streams 900 to 902).
void addSensorNoise(const double* in, int n, double sigma, uint64_t stream, const double* bias, uint64_t seed,
                    uint64_t base, double* out);
ZvQuaternion reportedOrientation(const MotionModel& motion, double sigma, uint64_t seed, double t, uint64_t base);

// out = R(q) v, out = R(q)^T v.
void rotate(const ZvQuaternion& q, const double v[3], double out[3]);
void rotateInverse(const ZvQuaternion& q, const double v[3], double out[3]);
ZvQuaternion axisAngle(int axis, double angle);
ZvQuaternion multiply(const ZvQuaternion& a, const ZvQuaternion& b);
bool invert3x3(const double m[9], double out[9]);

}  // namespace zvapi
