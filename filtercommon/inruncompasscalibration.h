// In-run compass calibration: fed one magnetometer sample and the orientation
// increment of the same interval per step, it fits the moving samples of each window
// to a sphere, an axis-aligned ellipsoid and a general ellipsoid (and, once the last
// is stable, a small rotation between magnetometer and orientation frame), tests every
// window's candidates against recent stored samples and puts out the best estimate:
// a sample m is calibrated as kMag⁻¹·(m - bMag).
//
// Nothing allocates per step: sums and candidates live in fixed-size members, the
// regressors and small systems in preallocated scratch storage.
#pragma once

#include "icc_solvers.h"
#include "inruncompasscalibrationoutput.h"
#include "inruncompasscalibrationstate.h"
#include "zorvek_quaternion.h"

class InrunCompassCalibration {
 public:
  InrunCompassCalibration();
  InrunCompassCalibration(const InrunCompassCalibration&) = delete;
  InrunCompassCalibration& operator=(const InrunCompassCalibration&) = delete;

  // Rate in Hz of the step calls; bit 0 of mode: the single-sample disturbance check;
  // ddt 0 means 0.006. A ratioDisturbanceData below 1 is taken as 1 (here and at the
  // restart of a representative motion).
  void init(double magSampleRate, unsigned mode, double ddt);
  void step(InrunCompassCalibrationOutput& out, const zorvek::Vector3& m, const zorvek::Quaternion& dq,
            bool repMotion);
  void generateOutput(InrunCompassCalibrationOutput& out) const;
  void handleRepMotion(bool active);
  void resetWindow();
  bool repmoActive() const { return m_state.process.repMotionStarted; }

  static double calibratedNorm(const zorvek::Vector3& m, const zorvek::Vector3& b);
  static double calibratedNorm(const zorvek::Vector3& m, const zorvek::Vector3& b, const zorvek::Vector3& w);
  static double calibratedNorm(const zorvek::Vector3& m, const zorvek::Vector3& b, const zorvek::Matrix3x3& M);

  // The records, for the filters that save, restore and copy them with their own.
  InrunCompassCalibrationState& state() { return m_state; }
  const InrunCompassCalibrationState& state() const { return m_state; }
  InrunCompassCalibrationSettings& settings() { return m_settings; }
  const InrunCompassCalibrationSettings& settings() const { return m_settings; }

 private:
  void sanitizeSettings();
  void detectDynamics(const zorvek::Vector3& m);
  void getHessian(const zorvek::Vector3& m);
  void getRotationHessian(const zorvek::Vector3& m, const zorvek::Quaternion& dq);
  void selectDisturbanceData(const zorvek::Vector3& m);
  void getEstimate();
  void checkDisturbanceData();
  void buildVarianceSingleSample();
  void updateDisturbanceStatsUncal(const zorvek::Vector3& v, unsigned long k);
  void updateDisturbanceStats4DOF(const zorvek::Vector3& v, unsigned long k);
  void updateDisturbanceStats6DOF(const zorvek::Vector3& v, unsigned long k);
  void updateDisturbanceStats9DOF(const zorvek::Vector3& v, unsigned long k);
  void checkDisturbanceDataSingleSample();
  void applyDDT();
  void decideOnEstimate(bool repMotion);
  void applyEstimate();
  void determineDimensionality();
  void determineStability();
  void decideOnOutput();
  void restart();

  InrunCompassCalibrationState m_state;
  InrunCompassCalibrationSettings m_settings;
  zorvek::MatrixF<9, 9> m_scratchMatrix;
  zorvek::VectorF<9> m_scratchVector;
  zorvek::Vector workVector;
  Helper m_helper;
};
