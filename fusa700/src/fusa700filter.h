// The 700 Kalman filter: one object owning its parameter set, the state, the latched
// aiding, the in-run compass calibration and all work storage. Each sample runs four
// parts: inputs and time update; satellite, barometer, magnetometer and vehicle-motion
// updates; zero-rotation, magnetically aided and acceleration updates with the
// feedback; compass calibration and output. Nothing allocates per sample.
#pragma once

#include <cstdint>
#include <string>

#include "fusa700aiding.h"
#include "fusa700filteroutput.h"
#include "fusa700filtersteps.h"
#include "fusa700params.h"
#include "fusa700realtimeparameters.h"
#include "fusa700sensordata.h"
#include "fusa700state.h"
#include "fusacommon.h"
#include "inruncompasscalibration.h"
#include "zorvek_matrix.h"
#include "zorvekparams.h"

namespace zorvek {

// Square-root measurement update of the 18-state filter: m measurements z with matrix H
// (m x 18) and diagonal noise factor S; sx and sQx updated in place, w receives the m
// whitened innovations. work holds at least fusa700UpdateWorkSize(m) doubles; the last
// skip rows are left out of the triangularisation (H zero in those state columns).
inline unsigned long fusa700UpdateWorkSize(unsigned long m) { return fusaFwWorkspaceSizeM(18, m); }
void doMeasurementUpdateSquareRootFusa700_fw_fusa6g(unsigned long m, Vector& sx, Matrix& sQx, Vector& w,
                                                    const Vector& z, const Matrix& H, const Matrix& S, double* work,
                                                    unsigned long skip);
// The same for exactly three measurements (work: fusaFwWorkspaceSize(18) doubles).
void doMeasurementUpdateSquareRootFusa700_fw(Vector& sx, Matrix& sQx, Vector& w, const Vector& z, const Matrix& H,
                                             const Matrix& S, double* work, unsigned long skip);

// Local north-west-up displacement to latitude (deg), longitude (deg), altitude (m)
// about an origin, and back; small-displacement forms with one ellipsoid radius.
void convert_localTangentPlaneNWU2LatLongAlt(const Vector& nwu, const double* origin, double* latLongAlt);
void convert_latLongAlt2LocalTangentPlaneNWU(const double* latLongAlt, const double* origin, Vector& nwu);

enum KalmanStepPart { KalmanStepWhole = 0, KalmanStepPartOne, KalmanStepPartTwo, KalmanStepPartThree, KalmanStepPartFour };

class Fusa700Filter : public ZvFusaFilter {
 public:
  // A null set starts without parameters (restart gives them later).
  explicit Fusa700Filter(const Fusa700Params* params);
  Fusa700Filter(const Fusa700Filter&) = delete;
  Fusa700Filter& operator=(const Fusa700Filter&) = delete;
  ~Fusa700Filter() override;

  bool isInitialized() const override { return !m_state.firstIteration; }
  void getVersion(int& major, int& minor, int& revision) const override;
  using ZvFilter::getVersion;
  char type() const override { return '7'; }
  void doOneKalmanStep(const FusaSensorData& sensor, const FusaAiding& aiding, const FusaRealTimeParameters& realTime,
                       FusaFilterOutput& output, const FusaTime* time) override;
  void restart(FusaParams* params) override;
  FusaState* getFullState(FusaState* target) const override;
  bool setFullState(const FusaState* state) override;
  FusaParams* getFilterParameters() override { return m_params; }
  std::string svnRevision() const override { return "$Rev: 10761 $"; }

  // Part 0 runs the whole step, 1 to 4 one part; another value returns false.
  virtual bool doOneKalmanStep(const Fusa700SensorData& d, const Fusa700Aiding& a, const Fusa700RealTimeParameters& r,
                               Fusa700FilterOutput& out, int part);
  // A copy of p unless p is null or the own set; then uninitialised, calibration restarted.
  void restart(const Fusa700Params* p);
  bool doOneKalmanStepPartOne(const Fusa700SensorData& d, const Fusa700Aiding& a, const Fusa700RealTimeParameters& r,
                              Fusa700FilterOutput& out);
  bool doOneKalmanStepPartTwo(const Fusa700SensorData& d, const Fusa700Aiding& a, const Fusa700RealTimeParameters& r,
                              Fusa700FilterOutput& out);
  bool doOneKalmanStepPartThree(const Fusa700SensorData& d, const Fusa700Aiding& a,
                                const Fusa700RealTimeParameters& r, Fusa700FilterOutput& out);
  bool doOneKalmanStepPartFour(const Fusa700SensorData& d, const Fusa700Aiding& a, const Fusa700RealTimeParameters& r,
                               Fusa700FilterOutput& out);
  Fusa700FilterSteps decisionLogic();
  Fusa700FilterSteps decisionLogic(uint16_t noRotationDuration);
  void decisionLogicZruUpdate(Fusa700FilterSteps& steps, uint16_t noRotationDuration);
  void updateGnssState();
  void localConstantUpdate();
  void getLastOutput(Fusa700FilterOutput& out) const;
  static void getTypeAndVersion(uint8_t& type, uint8_t& major, uint8_t& minor, uint8_t& revision);
  void initializeScratchies() {}

  // Time update and the inertial updates with the feedback.
  void predict();
  void doAccelerationUpdate();
  void doMagneticFieldUpdate();
  void doMagAidedVruUpdate();
  void correct();
  // Aiding updates.
  void doGnssUpdate();
  void pressureToHeight(const double& pressure, double& height) const;
  void doBarometerUpdate();
  void getBaroBaseline(double altitude);
  void doHolonomicConstraintUpdate();
  void doHolonomicUpdate(const Vector& velocity, double speed);
  // Stillness detection and the zero-rotation update.
  void updateStillnessDetectorState();
  bool determineStillness();
  void doZeroRotationUpdate();
  // Compass-calibration glue and clipping: the sample's gyroscope and accelerometer
  // noise factors, true when a sensor clipped.
  bool clipHandler(Matrix3x3& gyrNoise, Matrix3x3& accNoise);
  void getInrunCalibratedMag();
  // dq − J·bias with J the bias Jacobian at w over sampleTime (not normalised).
  void correctDqForGyrBias(const Vector3& w, const Vector3& bias, Quaternion& dq);
  void generateIccInputs();
  // bMagIcc and kMagIcc from a stable output; iccDdt always.
  void getIccEstimates(const InrunCompassCalibrationOutput& out);
  void doRotateDelayedMag(const Quaternion& delta);
  void runCompassCalibration(const Fusa700RealTimeParameters& r);

  InrunCompassCalibration& compassCalibration() { return m_icc; }
  const Fusa700State& state() const { return m_state; }
  Fusa700State& state() { return m_state; }
  const Fusa700Aiding& latchedAiding() const { return m_aiding; }
  const Fusa700FilterSteps& currentSteps() const { return m_steps; }
  Fusa700Params* params() const { return m_params; }

 private:
  // Throws ZvException 256 "<where> Assertion 'm_state.m_x.isValid()' failed." and the like.
  void checkState(const char* where) const;
  void saveFactor();
  void restoreFactor();
  void latchInputs(const Fusa700SensorData& d, const Fusa700Aiding& a);
  bool magConfigured() const { return m_params->doMagUpdate || m_params->doMagAidedVruUpdate; }

  Fusa700FilterSteps m_steps;
  Fusa700Params* m_params = nullptr;
  Fusa700State m_state;
  Fusa700SensorData m_sensorData;
  Fusa700Aiding m_aiding;
  MatrixF<3, 18> m_hMag;
  Vector3 m_zero{0.0, 0.0, 0.0};
  Vector3 m_rawMag{0.0, 0.0, 0.0};
  Quaternion m_inputDq{1.0, 0.0, 0.0, 0.0};
  InrunCompassCalibration m_icc;
  InrunCompassCalibrationOutput m_iccStepOutput;
  MatrixF<3, 18> m_hWork;
  MatrixF<18, 18> m_phi;
  MatrixF<18, 18> m_g;
  MatrixF<36, 18> m_preArray;
  MatrixF<18, 18> m_savedSQx;
  VectorF<18> m_savedSx;
  double m_work[1400];
};

}  // namespace zorvek
