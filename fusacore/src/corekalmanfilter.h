// The background estimator of the core pipeline: a 12-state error-state square-root
// Kalman filter (low-pass free acceleration, gyroscope bias, field direction,
// orientation error) run once per strapdown-integration window. This file holds its
// state records, their initialisation and the prediction.
#pragma once

#include <cstdint>

#include "corekalmanparams.h"
#include "corerecords.h"
#include "zorvek_fifoqueue.h"
#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_rng.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

enum { kCoreStates = 12 };
typedef MatrixF<kCoreStates, kCoreStates> Matrix12;
typedef VectorF<kCoreStates> Vector12;

struct KalmanState {
  KalmanState();
  void init(const CoreKalmanParams& params);

  SmartSdiOutput sdi;   // the last complete window
  Matrix12 covSqrt;     // S, lower-triangular, P = S S^T
  Vector12 stateNorm;   // y = S^-1 x
  Vector12 state;       // x
  Quaternion orientation;
  Quaternion qRedefine;
  Vector3 leakyVelocity;
  Vector3 lowPassGyr;
  double magDistAvg;
  int32_t stage;
  Vector3 m0Nav;
  int32_t zruUpdateCount;
};

struct PredictState {
  PredictState();
  // False for a window of no duration.
  bool init(double dt, const CoreKalmanParams::PredictParams* predict);

  Vector3 accDivLowPass;
  double accDivHoldTime;
  double fAccBoostCurrent;
  double fAccBoostStart;
  double timeAboveThreshold;
  double boostTimeLeft;
  Vector3 accDivVelocity;
  double gyrClipHoldTime;
  double magNormCount;
  double magNormRef;
  double magDistHeld;
  double elapsedTime;
  double alphaAcc;
  Vector3 accNav;
  Vector3 gyrRate;
  double accBoostFactor;
  double magDist;
  Matrix3x3 qGyr;
  Matrix3x3 qAcc;
  Matrix3x3 qBias;
  Matrix3x3 qMag;
  Matrix3x3 qMagSpatial;
  double magSpatialDist2;
  double magDecorrelation;
};

struct MagState {
  MagState();
  void init(const Vector3& mag, const Quaternion& q, const CoreKalmanParams& params);

  FifoQueueBasic<Vector3> magResWindow;
  int32_t resUpCount, resHoldCount, winUpCount, winHoldCount, winDelayCount;
  Vector3 domFieldDir;
  double domFieldNorm;
  VectorF<2> domFieldHorVert;
  double redefFactor;
  Vector3 headingDeviation;
  double magDistortion;
  double distortionHoldTime;
  double redefWindowTime;
  Rng rng;
};

struct CoreKalmanStates {
  enum { kScratchRows = 60, kScratch2 = 324 };
  CoreKalmanStates();
  void init(const CoreKalmanParams& params);

  bool initialized;
  double scratch[kScratchRows * kCoreStates];
  double scratch2[kScratch2];
  KalmanState kalmanState;
  PredictState predictState;
  MagState magState;
};

// The matrices of the last time update, kept when a recorder is set (for tests).
struct TimeUpdateRecord {
  Matrix12 F, Q, covSqrtBefore;
  Vector12 stateBefore;
  bool valid = false;
};

// The largest absolute component of the mean of the entries; 0 when empty.
double calcMagResWinMeanAbsMax(const FifoQueueBasic<Vector3>& window);

class FusaCoreKalmanFilter {
 public:
  explicit FusaCoreKalmanFilter(const PipelineParams& p);

  void coldStart();
  void coldStart(const PipelineParams& p);
  void hotStart() {}
  void resetOrientation() {}
  bool isInitialized() const { return states.initialized; }
  void initialize() { states.init(params); }

  void predict(KalmanFeedback& fb);
  void predictUpdateLowPassVariables();
  void predictAccDivergenceMonitoring();
  void predictGyrClipHandlingMagneticIndicators();
  void predictUpdateMagnetometerIndicators(KalmanFeedback& fb);
  void predictCalculateNoiseValues();
  void predictPerformTimeUpdate();

  // Measurement updates, correction, field learning and heading logic (one window).
  void lowPassAccUpdate();
  void magnetometerUpdate();
  void calculateMagnetometerUpdate(Vector3& r);
  bool mustApplyMagnetometerUpdate(const Vector3& r, const Matrix& sPrior);
  void m0Update();
  void zruUpdate();
  void correct();
  void dominantFieldLearning();
  void headingControlLogic();
  void headingRedef();

  // One window through every stage; nothing for an incomplete window.
  void singleStep(KalmanFeedback& fb, const SmartSdiOutput* w);
  // One stage per call, the position kept in kalmanState.stage.
  void nextStep(KalmanFeedback& fb, const SmartSdiOutput* w);
  // The results into the feedback. A state that is no longer finite makes the filter
  // uninitialised (the next window initialises it again) and reports no orientation.
  void obtainOutput(KalmanFeedback& fb);

  void setTimeUpdateRecord(TimeUpdateRecord* record) { m_record = record; }

  CoreKalmanParams params;
  CoreKalmanStates states;

 private:
  void reseed();
  void intake(KalmanFeedback& fb, const SmartSdiOutput* w);
  bool zruDue() const;
  void runStage(KalmanFeedback& fb);
  // Uninitialised, no orientation reported; one ALERT line per episode.
  void diverge(KalmanFeedback& fb, const char* why);
  // Rows 0-2 of the lowest 12 x 12 scratch block, and the measurement workspace after it.
  double* measurementWorkspace() { return states.scratch + 3 * kCoreStates; }
  TimeUpdateRecord* m_record = nullptr;
  bool m_divergedReported = false;
};

}  // namespace fusacore
}  // namespace zorvek
