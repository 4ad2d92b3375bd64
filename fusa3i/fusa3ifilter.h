// The 3i orientation Kalman filter: one object owning its parameter set, the state,
// the current sample, the in-run compass calibration and all work storage. Each
// sample runs a Kalman sub-step (detectors, time update, measurement updates,
// correction) and a compass-calibration sub-step; nothing allocates per sample.
#pragma once

#include <cstdint>
#include <string>

#include "fusa3iaiding.h"
#include "fusa3ifilteroutput.h"
#include "fusa3iparams.h"
#include "fusa3irealtimeparameters.h"
#include "fusa3isensordata.h"
#include "fusa3istate.h"
#include "fusacommon.h"
#include "inruncompasscalibration.h"
#include "zorvek_matrix.h"
#include "zorvekparams.h"

namespace zorvek {

// The 3-measurement square-root update of the 12-state filter (rows 0..2 of the array
// hold sRᵀ and −y/diag(sR), rows 3..14 (H·L)ᵀ, Lᵀ and sx); the filter-common routine.
inline void doMeasurementUpdateSquareRootFusa3i_fw(Vector& sx, Matrix& L, Vector& nu, const Vector& y,
                                                   const Matrix& H, const Matrix& sR, double* work,
                                                   unsigned long skip) {
  doMeasurementUpdateSquareRootFusa_fw(sx, L, nu, y, H, sR, work, 12, skip);
}

class Fusa3iFilter : public ZvFusaFilter {
 public:
  // A null set starts without parameters (restart gives them later).
  explicit Fusa3iFilter(const Fusa3iParams* params);
  Fusa3iFilter(const Fusa3iFilter&) = delete;
  Fusa3iFilter& operator=(const Fusa3iFilter&) = delete;
  ~Fusa3iFilter() override;

  bool isInitialized() const override { return !state.firstIteration; }
  void getVersion(int& major, int& minor, int& revision) const override;
  using ZvFilter::getVersion;
  char type() const override { return 'I'; }
  void doOneKalmanStep(const FusaSensorData& sensor, const FusaAiding& aiding,
                       const FusaRealTimeParameters& realTime, FusaFilterOutput& output,
                       const FusaTime* time) override;
  // Another class than the 3i set (or null) keeps the present parameters.
  void restart(FusaParams* params) override;
  FusaState* getFullState(FusaState* target) const override;
  bool setFullState(const FusaState* state) override;
  FusaParams* getFilterParameters() override { return params; }
  std::string svnRevision() const override { return "$Rev: 10761 $"; }

  virtual bool doOneKalmanStep(const Fusa3iSensorData& d, const Fusa3iAiding& a, const Fusa3iRealTimeParameters& r,
                               Fusa3iFilterOutput& output);
  virtual void setFilterInput(const Fusa3iSensorData& d, const Fusa3iAiding& a, const Fusa3iRealTimeParameters& r);
  // True when the sample is complete.
  virtual bool doNextSubStep();
  virtual void getLastOutput(Fusa3iFilterOutput& output) const;

  // A copy of p unless p is null or the own set; then uninitialised, calibration restarted.
  void restart(const Fusa3iParams* p);
  bool subStepKalman();
  void initializeScratchies() { R_ls.setQuat(state.q_ls); }
  static void getTypeAndVersion(uint8_t& type, uint8_t& major, uint8_t& minor, uint8_t& revision);

  // Time update and its bias Jacobian (the filter-common values, series limit at zero rate).
  void predict();
  void jacobianBiasDq(const Vector& w, double dt, Matrix& J);
  // Measurement updates and the correction step.
  void doAccelerationUpdate();
  void doMagAidedUpdate();
  void doMagAidedVruUpdate();
  void correct();
  // Clipping: the noise of the sample; true when the accelerometer or gyroscope clipped.
  bool clipHandler(Matrix3x3& gyrNoise, Matrix3x3& accNoise);
  bool clipSolve(Matrix3x3& gyrNoise);
  void solveClipSolve(Vector3& rate, const Matrix& H, const Vector& y, const Matrix& R);
  void getClipSolveSdi(Quaternion& dq, Matrix3x3& noise, bool& repaired);
  static void mixSamples(const Quaternion& qA, const Quaternion& qB, Quaternion& qOut);
  static void mixSamples(const Quaternion& q, const Quaternion& dq, const Vector& bias, double dt, Quaternion& qOut,
                         Quaternion& dqOut);
  static void mixSamples(const Quaternion& qA, const Quaternion& qB, const Vector& vA, const Vector& vB, double s,
                         Quaternion& qOut, Vector& vOut);
  static void mixSamples(const Quaternion& q, const Vector& v, const Fusa3iSensorData& data, const Vector& bias,
                         const Vector& vB, double f, Quaternion& qOut, Vector& vOut, Quaternion& dqOut);

  // The local field model: horizontal north, dip, norm, the heading redefinition and the
  // reference field of the time update.
  void userMagModel();
  // Accelerometer auto-calibration: the estimator step (run by correct with the applied
  // correction e), its resets, the feedback of completed estimates and the calibration of
  // a velocity increment (offered; the sample flow does not apply them).
  void doAccAutoCalibration(const Quaternion& e);
  void resetAccCalLowPassEstimation() { state.accCalLowPassAccumulatedTime = 0.0; }
  void resetAccCalPosNegEstimation();
  void getAccFeedbackParams();
  const Vector3 estCalAccBias() const { return state.estCalFeedback.accBias; }
  const Vector3 estCalAccGain() const { return state.estCalFeedback.accGain; }
  void getCalibratedDv(const Vector3& bias, const Vector3& gain, const Vector& gyrBias, double dt, Vector3& dv,
                       Quaternion& dq);
  void correctDvForAccCal(double dt, Vector3& dv, Quaternion& dq);
  // A positive/negative update waits for getAccFeedbackParams (not saved; the axis is).
  bool accCalPosNegUpdatePending = false;

  // Stillness windows, their judgement, the zero-rotation decision and its update.
  void updateStillnessDetectorState();
  bool determineStillness();
  void decisionLogicZruUpdate(const Fusa3iRealTimeParameters& rtp);
  void doZeroRotationUpdate();
  // The compass-calibration sub-step: feeds the calibration with the raw field and the
  // bias-compensated increment and takes its stable estimates; always true.
  bool subStepIcc(const Fusa3iRealTimeParameters& rtp);
  void generateIccInputs();
  void getIccEstimates(const InrunCompassCalibrationOutput& out);
  // aiding.mag = kMagIcc⁻¹·(mag − bMagIcc) (throws "matrix is singular" for a singular gain).
  void getInrunCalibratedMag();
  // dq − J·bias with J the bias Jacobian at w (not normalised).
  void correctDqForGyrBias(const Vector3& w, const Vector3& bias, Quaternion& dq);

  static constexpr unsigned long kSavedSize = 156;   // sQx and sx before a rejectable update
  static constexpr unsigned long kScratchSize = 512;  // QR and update workspaces

  Fusa3iParams* params = nullptr;
  Fusa3iState state;
  Fusa3iSensorData sensorData;
  Fusa3iAiding aiding;
  Fusa3iRealTimeParameters realTimeParameters;
  int32_t subStepCount = 0;
  MatrixF<3, 12> H_acc;
  Vector3 y_acc{0.0, 0.0, 0.0};
  Vector3 rawMag{0.0, 0.0, 0.0};
  Quaternion rawDq{0.0, 0.0, 0.0, 0.0};
  InrunCompassCalibration icc;
  Vector3 sigmaOri{0.0, 0.0, 0.0};
  Matrix3x3 kMagIccInverse;
  Matrix3x3 R_ls;
  MatrixF<36, 12> workMatrix;
  double workArea[kSavedSize + kScratchSize];
  // The output record of each calibration step, registered once and zeroed per step.
  InrunCompassCalibrationOutput iccStepOutput;

 private:
  double* scratch() { return workArea + kSavedSize; }
  void saveFactor();
  void restoreFactor();
  // The largest standard deviation of the gyroscope-bias block of a factor.
  static double largestBiasStd(const Matrix& sQx);
  // sx = sQx⁻¹·x for the lower-triangular factor.
  void normaliseState();
};

}  // namespace zorvek
