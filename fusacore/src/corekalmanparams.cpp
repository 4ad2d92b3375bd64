/*
 * Turns the settings, hardware data and user data of a PipelineParams into the constants the core
 * Kalman filter runs on. Each parameter group is filled by its own load(), which its constructor
 * also calls, so construction and a later reload take the same path. Values are looked up by key
 * name and the derived ones, such as rates, noise matrices and reference directions, are worked
 * out here once. The KalmanParams group has to be filled first: the other groups keep a pointer to
 * it, and HeadingRedefParams reads its declination direction while loading.
 */
#include "corekalmanparams.h"

#include "corekeys.h"

#include <cmath>
#include <cstring>
#include <string>

#include "fusacommon.h"
#include "geomag.h"
#include "zorvek_variant.h"
#include "zvtypes/zvexception.h"

namespace zorvek {
namespace fusacore {

namespace {

using detail::Keys;
using detail::kDegToRad;

// Guards the loads that use date, position or declination from globalParams. It throws before
// KalmanParams::load has changed a field, so a failed reload leaves that group as it was.
// HeadingRedefParams::load also reads the declination but has no check of its own; it relies on
// KalmanParams having loaded from the same parameters first.
void requireUserData(const PipelineParams& p) {
  if (!p.globalParams.hasUserData) throw ZvException("user parameters not set");
}

// Clears the whole matrix before writing the diagonal, so nothing from an earlier content stays in
// the off-diagonal entries when a group is loaded again.
void setDiagonal(Matrix3x3& m, double a, double b, double c) {
  m.setSub_zero(0, 0, 3, 3);
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c;
}

}  // namespace

// ---- KalmanParams ----------------------------------------------------------------------------

CoreKalmanParams::KalmanParams::KalmanParams(const PipelineParams& p) { load(p); }

void CoreKalmanParams::KalmanParams::load(const PipelineParams& p) {
  requireUserData(p);
  const Keys k(p.settings);
  magDistAvgMax = k.real("magDistAvgMax");
  sdInitOrientRad = k.radians("sdInitOrientDeg");
  sdInitAcc = k.real("sdInitAcc");
  sdInitGyrBiasRad = k.radians("sdInitGyrBiasDeg");
  sdInitMag = k.real("sdInitMag");
  doLowPassAccUpdate = k.flag("doLowPassAccUpdate");
  doMagnetometerUpdate = k.flag("doMagnetometerUpdate");
  doProjectMagOnHoriPlane = k.flag("doProjectMagOnHoriPlane");
  doM0Update = k.flag("doM0Update");
  doZru = k.flag("doZru");
  minNumberOfZruSamples = k.int16("minNumberOfZruSamples");
  doDominantFieldLearning = k.flag("doDominantFieldLearning");
  doHeadingRedef = k.flag("doHeadingRedef");
  const PipelineParams::GlobalParams& g = p.globalParams;
  EarthMagFieldEstimation model;
  // Only the inclination is taken from the field model. The declination used below comes from
  // g.decAngleRad, so the two angles have different sources.
  earthMagModel(g.userYear, g.userMonth, g.userDay, g.userLatLongAlt, model, EarthMagFieldEstimation::None);
  // Unit vector in the horizontal plane, with the angle counted from the y axis towards x: an
  // angle of 0 gives (0, 1, 0), and 0.1 rad gives about (0.0998, 0.9950, 0).
  // HeadingRedefParams::load depends on this convention.
  declinationDirection = Vector3(std::sin(g.decAngleRad), std::cos(g.decAngleRad), 0.0);
  // The model's inclination is scaled from degrees here, so 60 becomes about 1.0472 rad.
  dipAngleRad = model.inclination * kDegToRad;
  pMagSpat = k.positive("pMagSpat");
  fMagVar = k.real("fMagVar");
  magDistMax = k.real("magDistMax");
  dpBoost = k.real("dpBoost");
  softClipMaxRad = k.radians("softClipMaxDeg");
  doRedefBasedOnState = k.flag("doRedefBasedOnState");
  doRedefineSdHeading = k.flag("doRedefineSdHeading");
  doRedefineSpatial = k.flag("doRedefineSpatial");
  doRedefineTemporal = k.flag("doRedefineTemporal");
  doMagneticRandomWalk = k.flag("doMagneticRandomWalk");
}

// ---- PredictParams ---------------------------------------------------------------------------

CoreKalmanParams::PredictParams::PredictParams(const PipelineParams& p, const KalmanParams* kalman) {
  load(p, kalman);
}

void CoreKalmanParams::PredictParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  // The pointer is stored, not the values, so the KalmanParams object must outlive this group and
  // later changes to it are seen through the pointer.
  kalmanParams = kalman;
  requireUserData(p);
  // Three key sets are in play: filter tuning from the general settings, and clipping levels and
  // noise figures from the accelerometer and gyroscope settings. A key looked up in the wrong set
  // is a different parameter.
  const Keys k(p.settings), acc(p.hardwareInfo.accSettings), gyr(p.hardwareInfo.gyrSettings);
  accDivMonTauDecay = k.real("accDivMonTauDecay");
  accDivMonThreshold = k.real("accDivMonThreshold");
  accDivMonThresholdHighBoost = k.real("accDivMonThresholdHighBoost");
  accDivMonTime = k.real("accDivMonTime");
  accDivMonTimeAboveThreshold = k.real("accDivMonTimeAboveThreshold");
  accDivMonVelThreshold = k.real("accDivMonVelThreshold");
  onesVector = Vector3(1, 1, 1);
  clipAcc = acc.real("clipAcc");
  clipGyr = gyr.radians("clipGyr");
  doAccDivMonHMScenario = k.flag("doAccDivMonHMScenario");
  fAccBoost = k.real("fAccBoost");
  fAccClip = k.real("fAccClip");
  fGyrClip = k.real("fGyrClip");
  fGyrDynamic = k.real("fGyrDynamic");
  fGyrLpfClipBoost = k.real("fGyrLpfClipBoost");
  fGyrLpfDynamic = k.real("fGyrLpfDynamic");
  fMagGyrBiasStdExp = k.real("fMagGyrBiasStdExp");
  fMagGyrBiasStdMax = k.real("fMagGyrBiasStdMax");
  fMagGyrBiasStdMin = k.real("fMagGyrBiasStdMin");
  fTauGyrBiasStdMax = k.real("fTauGyrBiasStdMax");
  fTauGyrBiasStdMin = k.real("fTauGyrBiasStdMin");
  fTauMagDistAvgMax = k.real("fTauMagDistAvgMax");
  fTauMagDistAvgMin = k.real("fTauMagDistAvgMin");
  gyrBiasStdMaxRad = k.radians("gyrBiasStdMaxDeg");
  gyrBiasStdMinRad = k.radians("gyrBiasStdMinDeg");
  Keys::checkRange("gyrBiasStdMinDeg", gyrBiasStdMinRad, "gyrBiasStdMaxDeg", gyrBiasStdMaxRad);
  initialFAccBoostMax = k.real("initialFAccBoostMax");
  initialFAccBoostMin = k.real("initialFAccBoostMin");
  const double span = initialFAccBoostMax - initialFAccBoostMin;
  // Rates that cross the whole span between the initial minimum and maximum in the configured
  // time: with limits 2 and 10 and a decrease time of 4, the rate is 8 / 4 = 2 per unit of time.
  // The times are divisors, so zero is not a usable value.
  fAccBoostDecreaseRate = span / k.positive("fAccBoostDecreaseTime");
  fAccBoostIncreaseRate = span / k.positive("fAccBoostIncreaseTime");
  // The same key also fills KalmanParams::magDistAvgMax, so the two copies agree only while both
  // groups are loaded from the same settings.
  magDistAvgMax = k.real("magDistAvgMax");
  magDistAvgMin = k.real("magDistAvgMin");
  Keys::checkRange("magDistAvgMin", magDistAvgMin, "magDistAvgMax", magDistAvgMax);
  magDistMin = k.real("magDistMin");
  magIndicatorGyroClipTimer = k.real("magIndicatorGyroClipTimer");
  magNormGyroClipThreshold = k.real("magNormGyroClipThreshold");
  tauAcc = k.real("tauAcc");
  tauFGyrLpfDynamic = k.real("tauFGyrLpfDynamic");
  tauMagAvg0 = k.real("tauMagAvg0");
  tauMagDistAvgDown = k.real("tauMagDistAvgDown");
  tauMagDistAvgUp = k.real("tauMagDistAvgUp");
  tauVel = k.real("tauVel");
  Vector3 w;
  computeEarthRotationInLtp(p.globalParams.userLatLongAlt[0], w);
  // A quarter turn about the vertical axis: x moves to y and y to -x, so (a, 0, c) becomes (0, a,
  // c). Dropping it would leave the Earth rate expressed in other horizontal axes than the rest of
  // this group expects.
  earthRate = Vector3(-w[1], w[0], w[2]);
  const Vector3 nd = acc.vector3("ndAcc");
  setDiagonal(ndAcc, nd[0], nd[1], nd[2]);
  const Vector3 tau = gyr.vector3("biasTauGyr");
  const Vector3 coeff = gyr.vector3("biasCoeffGyr");
  double noise[3];
  for (int i = 0; i < 3; ++i) {
    // Checked per axis before the division below, where a zero time constant would give infinity
    // and a negative one the square root of a negative number.
    Keys::checkPositive("biasTauGyr", tau[i]);
    // Noise density per axis from time constant and coefficient, converted from degrees because
    // vector3() is used rather than radians(). With tau 300 and coefficient 0.01, sqrt(3 / 300) =
    // 0.1, times 0.01 is 0.001 degrees, or about 1.745e-5 rad.
    noise[i] = std::sqrt(3.0 / tau[i]) * coeff[i] * kDegToRad;
  }
  setDiagonal(gyrBiasProcessNoise, noise[0], noise[1], noise[2]);
  doAdaptiveInitAcc = k.flag("doAdaptiveInitAcc");
  doAdaptiveMagnetometerTau = k.flag("doAdaptiveMagnetometerTau");
  fGyrClipSoft = k.real("fGyrClipSoft");
  softClipMinRad = k.radians("softClipMinDeg");
  tauMagSpatMax = k.real("tauMagSpatMax");
  sQwMagSpat = k.real("sQwMagSpat");
}

// ---- LowPassAccParams, ZruParams, DominantFieldLearningParams ---------------------------------

CoreKalmanParams::LowPassAccParams::LowPassAccParams(const PipelineParams& p, const KalmanParams* kalman) {
  load(p, kalman);
}

void CoreKalmanParams::LowPassAccParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  kalmanParams = kalman;
  const Keys k(p.settings);
  sQvAccLowPass = k.real("sQvAccLowPass");
  fAccDynamic = k.real("fAccDynamic");
}

CoreKalmanParams::ZruParams::ZruParams(const PipelineParams& p, const KalmanParams* kalman) { load(p, kalman); }

void CoreKalmanParams::ZruParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  kalmanParams = kalman;
  const Keys k(p.settings);
  fZruThreshold = k.real("fZruThreshold");
  residualTresholdZru = k.real("residualTresholdZru");
}

CoreKalmanParams::DominantFieldLearningParams::DominantFieldLearningParams(const PipelineParams& p,
                                                                           const KalmanParams* kalman) {
  load(p, kalman);
}

// The three tauM0Avg keys and staticThresholdFieldLearningDeg are read again by MagParams::load
// into fields of its own. Reload both groups together, or field learning and the magnetometer
// state work with different values.
void CoreKalmanParams::DominantFieldLearningParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  kalmanParams = kalman;
  const Keys k(p.settings);
  tauM0AvgSlow = k.real("tauM0AvgSlow");
  tauM0AvgMedium = k.real("tauM0AvgMedium");
  tauM0AvgFast = k.real("tauM0AvgFast");
  normDiffMaxM0Avg = k.real("normDiffMaxM0Avg");
  staticThresholdFieldLearningRad = k.radians("staticThresholdFieldLearningDeg");
}

// ---- MagParams -------------------------------------------------------------------------------

CoreKalmanParams::MagParams::MagParams(const PipelineParams& p, const KalmanParams* kalman) { load(p, kalman); }

void CoreKalmanParams::MagParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  kalmanParams = kalman;
  const Keys k(p.settings), hw(p.hardwareInfo.hwSettings);
  const Vector3 sdMag = hw.vector3("sdMag");
  const double randomWalk = k.real("sQvMagRandomWalk"), converging = k.real("sQvMagConverging");
  double rw[3], cv[3];
  for (int i = 0; i < 3; ++i) {
    // Sensor noise and the extra noise of each mode are independent, so they add as variances and
    // the root turns the sum back into a standard deviation: 0.03 and 0.04 give 0.05. The result
    // is never below the magnitude of the sensor's own figure.
    const double v = sdMag[i] * sdMag[i];
    rw[i] = std::sqrt(v + randomWalk * randomWalk);
    cv[i] = std::sqrt(v + converging * converging);
  }
  setDiagonal(magNoiseRandomWalk, rw[0], rw[1], rw[2]);
  setDiagonal(magNoiseConverging, cv[0], cv[1], cv[2]);
  doMagnetometerOutlierRejections = k.flag("doMagnetometerOutlierRejections");
  magResThresholdGyrBiasRad = k.radians("magResThresholdGyrBiasDeg");
  magResThreshold = k.real("magResThreshold");
  magResWinThreshold = k.real("magResWinThreshold");
  magResWinTime = k.real("magResWinTime");
  // Must be read before the counts that follow, since each takes nominalT to turn a duration into
  // a count; placed later, they would use the value of an earlier load.
  nominalT = k.positive("nominalT");
  // One pair of time keys drives both the residual counters and the window counters, so changing
  // magResTimeUp or magResTimeDown moves both. Only the window has a separate delay.
  magResCountUp = k.count("magResTimeUp", nominalT);
  magResWinCountUp = k.count("magResTimeUp", nominalT);
  magResCountDown = k.count("magResTimeDown", nominalT);
  magResWinCountDown = k.count("magResTimeDown", nominalT);
  magResWinCountDelay = k.count("magResWinCountDelayTime", nominalT);
  sCmagBoost = k.real("sCmagBoost");
  m0defNorm = k.real("m0defNorm");
  sQvM0Def = k.real("sQvM0Def");
  angleDiffFromModelMaxRad = k.radians("angleDiffFromModelMaxDeg");
  normDiffFromModelMax = k.real("normDiffFromModelMax");
  dipDiffFromModelMaxRad = k.radians("dipDiffFromModelMaxDeg");
  fAngleDiff = k.real("fAngleDiff");
  cMagSpatMin = k.real("cMagSpatMin");
  startInDominantField = k.flag("startInDominantField");
  tauM0AvgSlow = k.real("tauM0AvgSlow");
  tauM0AvgMedium = k.real("tauM0AvgMedium");
  tauM0AvgFast = k.real("tauM0AvgFast");
  staticThresholdFieldLearningRad = k.radians("staticThresholdFieldLearningDeg");
}

// ---- HeadingRedefParams ----------------------------------------------------------------------

CoreKalmanParams::HeadingRedefParams::HeadingRedefParams(const PipelineParams& p, const KalmanParams* kalman) {
  load(p, kalman);
}

void CoreKalmanParams::HeadingRedefParams::load(const PipelineParams& p, const KalmanParams* kalman) {
  kalmanParams = kalman;
  const double d = p.globalParams.decAngleRad;
  // Unlike the other groups, this one reads through the pointer while loading, so kalman must not
  // be null and must already be loaded.
  const Vector3& dir = kalman->declinationDirection;
  // Turns the declination direction by +d about the vertical axis, which undoes the angle built
  // into it. For dir = (sin d, cos d, 0) the x part is cos d sin d - sin d cos d = 0 and the y
  // part is sin² d + cos² d = 1, so the result is (0, 1, 0) for any d, up to rounding.
  Vector3 h(std::cos(d) * dir[0] - std::sin(d) * dir[1], std::sin(d) * dir[0] + std::cos(d) * dir[1], dir[2]);
  const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  // Normalising removes the rounding error in the length; a vector too short to have a direction
  // becomes zero instead of being divided by almost nothing.
  headingReference = length < 1e-16 ? Vector3(0, 0, 0) : Vector3(h[0] / length, h[1] / length, h[2] / length);
  const Keys k(p.settings);
  fStillnessRedefThreshold = k.real("fStillnessRedefThreshold");
  magDistThreshold = k.real("magDistThreshold");
  // Kept as the magnitude of a sine, so the sign of the setting has no effect: 30 and -30 degrees
  // both give 0.5. Compare it with a sine, not with an angle.
  magVerticalAngleThresholdSin = std::fabs(std::sin(k.radians("magVerticalAngleThresholdDeg")));
  magDistTime = k.real("magDistTime");
  tauRedefineTemporal = k.real("tauRedefineTemporal");
  maxRedefRateRad = k.radians("maxRedefRateDeg");
  omegaRedefMinRad = k.radians("omegaRedefMinDeg");
  omegaRedefTypicalRad = k.radians("omegaRedefTypicalDeg");
  sdHeadingThreshold = k.real("sdHeadingThreshold");
  tauRedefineSdHeading = k.real("tauRedefineSdHeading");
  magDistNormMax = k.real("magDistNormMax");
  allowRedefineReset = k.flag("allowRedefineReset");
  doRedefBasedOnDomField = k.flag("doRedefBasedOnDomField");
  doRedefineAfterWindow = k.flag("doRedefineAfterWindow");
  doRedefineDistortionCheck = k.flag("doRedefineDistortionCheck");
  doRedefineDominantCheck = k.flag("doRedefineDominantCheck");
  doRedefineOnlyInStatic = k.flag("doRedefineOnlyInStatic");
  doRedefineNotInStatic = k.flag("doRedefineNotInStatic");
  magRedefEventTime = k.real("magRedefEventTime");
  magRedefWindowTime = k.real("magRedefWindowTime");
  movementRedefThresholdRad = k.radians("movementRedefThresholdDeg");
}

// ---- CoreKalmanParams ------------------------------------------------------------------------

CoreKalmanParams::CoreKalmanParams(const PipelineParams& p)
    : pipelineParams(nullptr), kalman(p), predict(p, &kalman), lowPassAcc(p, &kalman), mag(p, &kalman),
      zru(p, &kalman), dominantFieldLearning(p, &kalman), headingRedef(p, &kalman) {
  // Points into the caller's object, so p must stay alive and in place for as long as
  // pipelineParams is used. The groups likewise point at this object's own kalman member, and a
  // memberwise copy would still refer to the source's.
  pipelineParams = &p.globalParams;
}

// Refills the groups in place, so the pointers to kalman stay valid. kalman goes first because
// headingRedef uses its new declination direction; the other order would mix the old direction
// with the new angle. An exception from a later group leaves the earlier ones already updated and
// pipelineParams unchanged.
void CoreKalmanParams::load(const PipelineParams& p) {
  kalman.load(p);
  predict.load(p, &kalman);
  lowPassAcc.load(p, &kalman);
  mag.load(p, &kalman);
  zru.load(p, &kalman);
  dominantFieldLearning.load(p, &kalman);
  headingRedef.load(p, &kalman);
  pipelineParams = &p.globalParams;
}

}  // namespace fusacore
}  // namespace zorvek
