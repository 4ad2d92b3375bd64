// Strapdown-integration increments: the record of one increment (orientation dq,
// velocity dv, duration T), the exact integration of constant rates, its inverse, the
// summation of consecutive increments and two windows that sum them for decimation.
//
// dq turns a vector of the sensor frame at the end of the interval into the frame at
// its start (v_start = dq·(0, v_end)·dq*); dv is expressed in the start frame. Rates
// in rad/s, accelerations in m/s², durations in seconds. Nothing here allocates.
#pragma once

#include "zorvek_quaternion.h"
#include "zorvek_vector.h"
#include "zvtypes/zvmatrix.h"

class SdiData {
 public:
  SdiData();
  SdiData(const ZvQuaternion& dq, const ZvVector& dv);
  SdiData(const ZvQuaternion& dq, const ZvVector& dv, double T);
  virtual ~SdiData();

  // The increment of constant acceleration and rate over dt.
  static SdiData fromAccGyr(const ZvVector& acc, const ZvVector& gyr, double dt);
  // Identity orientation, zero velocity, zero duration.
  void init();

  zorvek::Quaternion dq;
  zorvek::Vector3 dv;
  double T;
};

// The exact increment of constant a and ω over dt; dv has 3 elements.
void sdiDelta(const ZvVector& acc, const ZvVector& gyr, ZvQuaternion& dq, ZvVector& dv, double dt);
// Appends the increment (dq, dv) to the running sum (Q, V).
void sdiWindowAdd(ZvQuaternion& sumDq, ZvVector& sumDv, const ZvQuaternion& dq, const ZvVector& dv);
// Mean rate: rotation vector of dq over T.
void calcCalGyr(ZvVector& gyr, const ZvQuaternion& dq, double T);
// Mean acceleration in the start frame: dv / T.
void calcCalAcc(ZvVector& acc, const ZvVector& dv, double T);
// Mean rate, and mean acceleration in the sensor frame at the end of the interval.
void getAverageAccGyrLocalFrame(ZvVector& acc, ZvVector& gyr, const ZvQuaternion& dq,
                                const ZvVector& dv, double T);
// The constant a and ω whose increment over T is (dq, dv).
void inverseSdi(ZvVector& acc, ZvVector& gyr, const ZvQuaternion& dq, const ZvVector& dv, double T);

// Sums a fixed number of increments; the base record holds the sum (T stays 0).
class SdiWindow : public SdiData {
 public:
  SdiWindow();
  // A rate below 1 is ignored; otherwise the counter and the sum restart.
  void setDecimationRate(int rate);
  int getDecimationRate() const { return m_decimationRate; }
  int getDecimationCounter() const { return m_decimationCounter; }
  // The next add starts a new sum.
  void restart() { m_decimationCounter = 0; }
  // True when the window holds the sum of the last rate increments.
  bool add(const SdiData& increment);

 private:
  int m_decimationRate;
  int m_decimationCounter;
};

// Sums increments until their durations exceed a time span.
class TimeStampedSdiWindow : public SdiData {
 public:
  TimeStampedSdiWindow();
  // Completes after n equal increments of span / n: threshold s - s/n, s = max(1e-5, |span|).
  void setTimespan(double span, int n);
  bool add(const SdiData& increment);
  bool isWindowComplete() const { return T > m_threshold; }

 private:
  double m_threshold;
};
