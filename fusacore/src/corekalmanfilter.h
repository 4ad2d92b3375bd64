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

  void setTimeUpdateRecord(TimeUpdateRecord* record) { m_record = record; }

  CoreKalmanParams params;
  CoreKalmanStates states;

 private:
  void reseed();
  TimeUpdateRecord* m_record = nullptr;
};

}  // namespace fusacore
}  // namespace zorvek
