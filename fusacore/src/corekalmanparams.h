// Every tuning value of the core Kalman filter in ready-to-use form, loaded from a
// filled PipelineParams: degrees turned into radians, durations into counts and rates,
// noise values combined into matrices. Values the filter divides by are checked here.
#pragma once

#include <cstdint>

#include "pipelineparams.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

namespace zorvek {
namespace fusacore {

// Groups the filter's tuning by the step that reads it, so that each update, the learning and the
// heading logic find their limits in one block. KalmanParams carries the switches and limits that
// several steps share, and every other group receives a pointer to such a block next to the source
// values, both when constructed and when loaded. The constructors and load() take the same
// arguments, so values can be filled at creation or replaced later. The pointers are raw and own
// nothing: what they refer to has to stay alive while the group is in use.
class CoreKalmanParams {
 public:
  struct KalmanParams {
    explicit KalmanParams(const PipelineParams& p);
    void load(const PipelineParams& p);
    double magDistAvgMax;
    double sdInitOrientRad;
    double sdInitAcc;
    double sdInitGyrBiasRad;
    double sdInitMag;
    bool doMagnetometerUpdate;
    bool doLowPassAccUpdate;
    bool doProjectMagOnHoriPlane;
    bool doM0Update;
    bool doZru;
    // Exclusive bound: zruDue() wants a sample count above it, so 10 means at least 11 samples.
    int16_t minNumberOfZruSamples;
    bool doDominantFieldLearning;
    bool doHeadingRedef;
    Vector3 declinationDirection;  // horizontal direction of magnetic north, east-north-up
    double dipAngleRad;
    double pMagSpat;
    double fMagVar;
    double magDistMax;
    double dpBoost;
    double softClipMaxRad;
    // Picks the magnetic field held in the filter state instead of the measured one; both
    // dominantFieldLearning() and headingControlLogic() obey it.
    bool doRedefBasedOnState;
    bool doRedefineSdHeading;
    bool doRedefineSpatial;
    bool doRedefineTemporal;
    // Selects which of the two magnetic noise matrices an update uses. When false, headingRedef()
    // also rebuilds the reference field after each turn.
    bool doMagneticRandomWalk;
  };

  struct PredictParams {
    PredictParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    double accDivMonTauDecay;
    double accDivMonThreshold;
    double accDivMonThresholdHighBoost;
    double accDivMonTime;
    double accDivMonTimeAboveThreshold;
    double accDivMonVelThreshold;
    Vector3 onesVector;
    double clipAcc;
    double clipGyr;  // rad/s
    bool doAccDivMonHMScenario;
    double fAccBoost;
    double fAccBoostDecreaseRate;
    double fAccBoostIncreaseRate;
    double fAccClip;
    double fGyrClip;
    double fGyrDynamic;
    double fGyrLpfClipBoost;
    double fGyrLpfDynamic;
    double fMagGyrBiasStdExp;
    double fMagGyrBiasStdMax;
    double fMagGyrBiasStdMin;
    double fTauGyrBiasStdMax;
    double fTauGyrBiasStdMin;
    double fTauMagDistAvgMax;
    double fTauMagDistAvgMin;
    double gyrBiasStdMaxRad;
    double gyrBiasStdMinRad;
    double initialFAccBoostMax;
    double initialFAccBoostMin;
    double magDistAvgMax;
    double magDistAvgMin;
    double magDistMin;
    double magIndicatorGyroClipTimer;
    double magNormGyroClipThreshold;
    Matrix3x3 ndAcc;
    Matrix3x3 gyrBiasProcessNoise;
    double tauAcc;
    double tauFGyrLpfDynamic;
    double tauMagAvg0;
    double tauMagDistAvgDown;
    double tauMagDistAvgUp;
    double tauVel;
    Vector3 earthRate;  // rad/s, east-north-up
    bool doAdaptiveInitAcc;
    bool doAdaptiveMagnetometerTau;
    double fGyrClipSoft;
    double softClipMinRad;
    double tauMagSpatMax;
    double sQwMagSpat;
    const KalmanParams* kalmanParams;
  };

  struct LowPassAccParams {
    LowPassAccParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    double fAccDynamic;
    double sQvAccLowPass;
    const KalmanParams* kalmanParams;
  };

  struct MagParams {
    MagParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    double nominalT;
    double magResThresholdGyrBiasRad;
    double magResThreshold;
    double magResWinThreshold;
    double magResWinTime;
    // Consecutive outliers rejected before the filter gives in and accepts them for
    // magResCountDown updates. Zero or less turns the single-sample test off.
    int16_t magResCountUp;
    int16_t magResWinCountUp;
    int16_t magResCountDown;
    int16_t magResWinCountDown;
    // Further updates that stay rejected after the window mean has dropped below its threshold
    // again.
    int16_t magResWinCountDelay;
    Matrix3x3 magNoiseRandomWalk;
    Matrix3x3 magNoiseConverging;
    double sCmagBoost;
    bool doMagnetometerOutlierRejections;
    double m0defNorm;
    double sQvM0Def;
    double angleDiffFromModelMaxRad;
    double normDiffFromModelMax;
    double dipDiffFromModelMaxRad;
    bool startInDominantField;
    double fAngleDiff;
    double cMagSpatMin;
    // dominantFieldLearning() takes its three time constants from this group; each divides a time
    // step, so it must not be zero.
    double tauM0AvgSlow;
    double tauM0AvgMedium;
    double tauM0AvgFast;
    double staticThresholdFieldLearningRad;
    const KalmanParams* kalmanParams;
  };

  struct ZruParams {
    ZruParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    double fZruThreshold;
    // Compared with the sum of the squared residuals, so it is a squared quantity: a residual
    // length of 3 corresponds to 9.
    double residualTresholdZru;
    const KalmanParams* kalmanParams;
  };

  struct DominantFieldLearningParams {
    DominantFieldLearningParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    double tauM0AvgSlow;
    double tauM0AvgMedium;
    double tauM0AvgFast;
    double staticThresholdFieldLearningRad;
    double normDiffMaxM0Avg;
    const KalmanParams* kalmanParams;
  };

  struct HeadingRedefParams {
    HeadingRedefParams(const PipelineParams& p, const KalmanParams* kalman);
    void load(const PipelineParams& p, const KalmanParams* kalman);
    Vector3 headingReference;
    double fStillnessRedefThreshold;
    double magDistThreshold;
    // Bound on the vertical part of the unit field vector, which is the sine of the dip: 0.94
    // stands for about 70 degrees.
    double magVerticalAngleThresholdSin;
    double magDistTime;
    double tauRedefineTemporal;
    double maxRedefRateRad;
    double omegaRedefMinRad;
    // Divides a squared turn rate in an exponent, so it acts on the scale of rate squared despite
    // the suffix.
    double omegaRedefTypicalRad;
    double sdHeadingThreshold;
    double tauRedefineSdHeading;
    double magDistNormMax;
    bool allowRedefineReset;
    bool doRedefBasedOnDomField;
    bool doRedefineAfterWindow;
    bool doRedefineDistortionCheck;
    bool doRedefineDominantCheck;
    bool doRedefineOnlyInStatic;
    bool doRedefineNotInStatic;
    double magRedefEventTime;
    double magRedefWindowTime;
    double movementRedefThresholdRad;
    const KalmanParams* kalmanParams;
  };

  // Loads every group; throws ZvException 256 for a missing or ill-typed key, a value
  // that breaks its rule (the key in the text), or user parameters not yet set.
  explicit CoreKalmanParams(const PipelineParams& p);
  void load(const PipelineParams& p);

  const PipelineParams::GlobalParams* pipelineParams;
  // Declared ahead of the groups that take a KalmanParams pointer. Members are constructed in
  // declaration order, so moving it below them would hand them a block not yet filled.
  KalmanParams kalman;
  PredictParams predict;
  LowPassAccParams lowPassAcc;
  MagParams mag;
  ZruParams zru;
  DominantFieldLearningParams dominantFieldLearning;
  HeadingRedefParams headingRedef;
};

}  // namespace fusacore
}  // namespace zorvek
