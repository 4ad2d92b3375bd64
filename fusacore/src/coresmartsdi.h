// The real-time half of the core filter: bias compensation and magnetometer
// calibration per sample, the integration window handed to the Kalman filter, the
// magnetic disturbance indicators and the zero-rotation indicator.
#pragma once

#include <cstdint>
#include <string>

#include "coreinternaldata.h"
#include "corerecords.h"
#include "pipelineparams.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_settings.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

class FusaCoreSmartSdi {
 public:
  struct Params {
    Params();
    explicit Params(const PipelineParams& p);
    // Throws the settings' conversion exception for a missing key ("magDelay" is
    // optional) and ZvException 256 for a value the integration cannot use.
    void load(const PipelineParams& p);
    void writeToFile(SettingsFile& file, const std::string& prefix) const;
    void readFromFile(const SettingsFile& file, const std::string& prefix);

    double nominalT;
    Vector3 sdInitMagVar;
    Vector3 magVarNominal;
    double tauMagVar;
    double magVarInputClamp;
    double sdMag;
    bool doLinearMagnetometerDetection;
    double tauMagVarLinear;
    double tauMagAvgLinear;
    double fMagMagAvgVarExp;
    double fMagMagAvgVarMin;
    double fMagDist;
    double updateRateZru;     // length of the zero-rotation window, s
    double zruDetectionRate;  // sub-windows per second
    const PipelineParams::GlobalParams* globalParams;
    bool doMagneticSdi;
    bool doMagDelay;
    double magDelay;
  };

  struct State {
    State();
    State(const State& other) = default;
    State& operator=(const State& other) = default;
    // Only when the window is complete; then also resetWindowZru.
    void resetWindow();
    // Only when the zero-rotation window is complete.
    void resetWindowZru();
    void initState(const Params& p);

    CoreInternalData window;
    bool initialized;
    bool windowComplete;
    Quaternion qMag;
    int16_t magCounter;
    double tMag;
    MatrixF<4, 3> jacobianBiasDq;
    Vector3 magAvg;
    Vector3 magVar;
    Vector3 magAvgVar;
    double magDistUnclamped;
    Quaternion dqSub;
    double tSub;
    Quaternion dqIntZru;
    VectorF<4> dqSum;
    VectorF<4> dqSqSum;
    int16_t dqCounter;
    double tZru;
    bool windowCompleteZru;
    Vector3 expectedVarMean;
    CoreInternalData calibrated;
    VectorF<4> dqVar;
  };

  explicit FusaCoreSmartSdi(const PipelineParams& p);

  void coldStart();
  void coldStart(const PipelineParams& p);
  void hotStart() {}
  bool isInitialized() const { return state.initialized; }
  void resetWindow() { state.resetWindow(); }
  void initialize(const CoreInternalData& sample);

  // One input sample; kalman and calib must not be null.
  void singleStep(SmartSdiOutput& output, const CoreInternalData& sample, const KalmanFeedback* kalman,
                  const CalibrationFeedback* calib);

  void calibrateData(const CoreInternalData& sample, const KalmanFeedback* kalman, const CalibrationFeedback* calib);
  void windowData(const CalibrationFeedback* calib);
  void rotateDelayedMag();
  void updateMagneticIndicators(const KalmanFeedback* kalman);
  void updateZruIndicator(const CoreInternalData& sample);
  void determineEndWindow(const KalmanFeedback* kalman);
  void jacobianWindow(const CoreInternalData& sample, const KalmanFeedback* kalman);
  void obtainOutput(SmartSdiOutput& output) const;

  State state;
  Params params;

 private:
  // Solves kMag·x = c by Householder QR, refactorised only when kMag changed: the
  // results equal Vector::setSolveQR's bit for bit.
  struct MagSolver {
    void solve(Vector3& x, double* c, const Matrix3x3& k);
    void factorize(const Matrix3x3& k);
    bool valid = false;
    Matrix3x3 kMag, r, v;
    double beta[3] = {0.0, 0.0, 0.0};
  };
  MagSolver m_magSolver;
  // Per-sample values between the steps: d(calibrated dq)/d(bias) and the window's
  // increment before the current sample.
  MatrixF<4, 3> m_sampleJacobian;
  Quaternion m_windowDqBefore;
};

}  // namespace fusacore
}  // namespace zorvek
