/*
 * Derives the full parameter set of the filter from hardware, profile and user parameters, or
 * reads it back from a settings tree. The member list macro in the header drives both declaration
 * and registration, and the base class copies and reads through those registrations.
 * axisRedefFrame has no key, so it is copied by hand on assignment and worked out again by
 * checkAxisRedef after a read or a derivation. Range checks are a separate call, checkRanges.
 */
#include "fusa3hmfilterparams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fusa3hmcommon.h"
#include "fusa3hmfilterprofileparams.h"
#include "fusa3hmhardwareparams.h"
#include "fusacommon.h"
#include "fusauserparams.h"
#include "geomag.h"
#include "zvtypes/zvexception.h"

namespace zorvek {
namespace fusa3hm {

namespace {

const double kDegToRad = 0.017453292519943295;

// A real as a 32-bit integer, saturating (not a number gives 0).
int saturatedInt(double x) {
  // Only a NaN differs from itself. It has to be caught first, since it would pass both limit
  // tests below and converting it to int is undefined.
  if (!(x == x)) return 0;
  // Converting a double outside the int range is undefined too, so both ends are clamped before
  // the cast.
  if (x >= 2147483647.0) return std::numeric_limits<int>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

// Halves move away from zero: 2.5 gives floor(3.0) = 3 and -2.5 gives ceil(-3.0) = -3.
int roundHalfAway(double x) { return saturatedInt(x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)); }

// Overwrites the whole matrix, so earlier off-diagonal values are lost. The offsets go through
// stride, which keeps them right when rows are padded; m must already have 3 x 3 elements.
void setDiagonal(Matrix& m, double a, double b, double c) {
  ZvMatrix_setZero(&m);
  m.data[0] = a;
  m.data[m.stride + 1] = b;
  m.data[2 * m.stride + 2] = c;
}

}  // namespace

FilterParams::FilterParams() { saoInit(); }

FilterParams::FilterParams(const FilterParams& other) : ZorvekFilterParameters() {
  // The base is default-constructed and this object's own members are registered first, because
  // the assignment that follows works through the registrations.
  saoInit();
  *this = other;
}

FilterParams::~FilterParams() = default;

FilterParams& FilterParams::operator=(const FilterParams& other) {
  SettingsAwareObject::operator=(other);
  // The generic assignment covers registered members only, so without this line a clone would keep
  // the default frame.
  axisRedefFrame = other.axisRedefFrame;
  return *this;
}

std::unique_ptr<ZorvekFilterParameters> FilterParams::clone() const {
  return std::unique_ptr<ZorvekFilterParameters>(new FilterParams(*this));
}

void FilterParams::saoInit() {
#define FUSA3HM_REGISTER_MEMBER(type, member, key) addToMap(key, member);
  // Expands to one addToMap call per entry of the header's list, so an entry added there is both
  // declared and registered.
  FUSA3HM_FILTER_MEMBERS(FUSA3HM_REGISTER_MEMBER)
#undef FUSA3HM_REGISTER_MEMBER
}

void FilterParams::readFromSettingsFile(const SettingsFile& tree) {
  // The values are stored before the check, so they stay in place if checkAxisRedef throws.
  SettingsAwareObject::readFromSettingsFile(tree);
  checkAxisRedef();
}

// m is a copy of one of the elements, so the exact comparisons are sound. The third element is
// tested first and so wins a tie: (1, 0, 1) and (0, 0, 0) both throw. Between the first two the
// first wins: (0.7, 0.7, 0) gives NorthWestUp, while (0, 1, 0) gives EastNorthUp.
void FilterParams::checkAxisRedef() {
  const double a0 = axisRedef[0], a1 = axisRedef[1], a2 = axisRedef[2];
  double m = a0;
  if (a1 > m) m = a1;
  if (a2 > m) m = a2;
  if (m == a2)
    throw ZvException(std::string("void zorvek::fusa3hm::FilterParams::checkAxisRedef()") +
                      " First or second element of axis_redef should be the maximum value (resp. "
                      "NorthWestUp and EastNorthUp)");
  if (m == a0)
    axisRedefFrame = NorthWestUp;
  else if (m == a1)
    axisRedefFrame = EastNorthUp;
}

void FilterParams::checkRanges() const {
  // Written as a negation so that a NaN is refused as well; infinity needs the second test.
  if (!(nominalT > 0.0) || !std::isfinite(nominalT))
    throw ZvException("Setting nominalT out of range: the nominal sample period must be positive and finite");
  if (nEstimates < 0) throw ZvException("Setting nEstimates out of range: must not be negative");
  if (nDisturbanceCheck < 2) throw ZvException("Setting nDisturbanceCheck out of range: must be at least 2");
}

// The first term makes a plain mean: with dt = 0.01 and elapsed = 0.04 the old value weighs 0.75,
// and at elapsed = dt it weighs 0, so the first sample is taken whole. Once elapsed passes roughly
// tauAcc, the exponential is the smaller term and the average starts to forget. elapsed must be
// positive and not below dt, or the weight is undefined or negative.
double FilterParams::c_acc(double dt, double elapsed) const {
  return std::min((elapsed - dt) / elapsed, exponentialDecayCoefficient(tauAcc, dt));
}

double FilterParams::c_vel(double dt) const { return exponentialDecayCoefficient(tauVel, dt); }

// The order of the steps matters: decAngleRad feeds m0 and axisRedef, and nominalT feeds the
// sample counts. Values given in degrees are converted to radians, except for members whose own
// names end in Deg, which stay in degrees.
void FilterParams::initialize(const HardwareParams& hw, const FilterProfileParams& p,
                              const FusaUserParams& user) {
  // 1-2: gravity and declination at the user position and date.
  ZvVector_setZero(&gravity_l);
  // Only the third element is filled in; the other two keep the zeros set just before.
  gravityIgf1980(user.storedLatLongAlt, gravity_l[2]);
  EarthMagFieldEstimation field;
  earthMagModel(user.storedYear, user.storedMonth, user.storedDay, user.storedLatLongAlt, field,
                static_cast<EarthMagFieldEstimation::Options>(4));
  // A declination that is not finite would turn m0 and axisRedef into NaN through the sine and
  // cosine below.
  if (!std::isfinite(field.declination))
    throw ZvException("Setting decAngleRad cannot be derived: the magnetic model gives no finite "
                      "declination at the user position and date");
  decAngleRad = kDegToRad * field.declination;

  // 3-4: initial deviations and sensor noise.
  initsQOrient_s = kDegToRad * p.sdInitOrientDeg;
  initsQAccLow_l = p.sdInitAcc;
  initsQGyrBias_s = kDegToRad * p.sdInitGyrBiasDeg;
  initsQMag_l = p.sdInitMag;
  nominalT = p.nominalT;
  setDiagonal(ndAcc, hw.ndAcc[0], hw.ndAcc[1], hw.ndAcc[2]);
  setDiagonal(ndGyrRad, kDegToRad * hw.ndGyr[0], kDegToRad * hw.ndGyr[1], kDegToRad * hw.ndGyr[2]);
  // The first axis supplies the value for all three. A time constant of 300 and a coefficient of
  // 10 give sqrt(0.01) * 10 = 1 degree, stored as about 0.01745. The time constant must be
  // positive.
  const double b = std::sqrt(3.0 / hw.biasTauGyr[0]) * kDegToRad * hw.biasCoeffGyr[0];
  setDiagonal(ndGyrBias, b, b, b);

  // 5: clipping.
  tauAcc = p.tauAcc;
  // Fixed here rather than taken from one of the three sets.
  cGyrBias = 1.0;
  fGyrDynamic = p.fGyrDynamic;
  fGyrLpfDynamic = p.fGyrLpfDynamic;
  tauFGyrLpfDynamic = p.tauFGyrLpfDynamic;
  fGyrLpfClipBoost = p.fGyrLpfClipBoost;
  doClipSolve = p.doClipSolve;
  fGyrClipHotStart = p.fGyrClipHotStart;
  clipGyrRad = kDegToRad * hw.clipGyr;
  clipAcc = hw.clipAcc;
  fGyrClip = p.fGyrClip;
  fClipSolveBoost = p.fClipSolveBoost;
  fAccClip = p.fAccClip;
  magIndicatorGyroClipTimer = p.magIndicatorGyroClipTimer;
  doProjectMagOnHoriPlane = p.doProjectMagOnHoriPlane;
  magNormGyroClipThreshold = p.magNormGyroClipThreshold;

  // 6: magnetic averages and gyroscope bias deviations.
  const double sdMag = hw.sdMag[0];
  initMagVar = Vector3(p.sdInitMagVar, p.sdInitMagVar, p.sdInitMagVar);
  // Squared because this member is a variance: a deviation of 0.01 gives 0.0001. The profile's
  // sdInitMagVar above is stored as it is.
  initMagAvgVar = Vector3(sdMag * sdMag, sdMag * sdMag, sdMag * sdMag);
  // The average starts at its upper limit, the same value that magDistAvgMax receives.
  initMagDistAvg = p.magDistAvgMax;
  magStd = sdMag;
  fMagDist = p.fMagDist;
  magDistMin = p.magDistMin;
  magDistMax = p.magDistMax;
  tauMagVar = p.tauMagVar;
  magVarInputClamp = p.magVarInputClamp;
  fMagMagAvgVarMin = p.fMagMagAvgVarMin;
  fMagMagAvgVarExp = p.fMagMagAvgVarExp;
  gyrBiasStdMaxRad = kDegToRad * p.gyrBiasStdMaxDeg;
  gyrBiasStdMinRad = kDegToRad * p.gyrBiasStdMinDeg;
  fMagGyrBiasStdMax = p.fMagGyrBiasStdMax;
  fMagGyrBiasStdMin = p.fMagGyrBiasStdMin;
  fMagGyrBiasStdExp = p.fMagGyrBiasStdExp;
  fTauMagDistAvgMin = p.fTauMagDistAvgMin;
  fTauMagDistAvgMax = p.fTauMagDistAvgMax;
  fTauGyrBiasStdMin = p.fTauGyrBiasStdMin;
  fTauGyrBiasStdMax = p.fTauGyrBiasStdMax;
  tauMagAvg0 = p.tauMagAvg0;
  magDistAvgMax = p.magDistAvgMax;
  magDistAvgMin = p.magDistAvgMin;
  tauMagDistAvgUp = p.tauMagDistAvgUp;
  tauMagDistAvgDown = p.tauMagDistAvgDown;
  tauVel = p.tauVel;
  dpBoost = p.dpBoost;
  doAccUpdate = p.doAccUpdate;
  pMagSpat = p.pMagSpat;
  fAccDynamic = p.fAccDynamic;

  // 7: acceleration update.
  ZvMatrix_assign(&sQvAccLowPass, 3, 3, 0, nullptr, 0);
  setDiagonal(sQvAccLowPass, p.sQvAccLowPass, p.sQvAccLowPass, p.sQvAccLowPass);
  fAccBoost = p.fAccBoost;
  accDivMonThreshold = p.accDivMonThreshold;
  accDivMonTime = p.accDivMonTime;
  accDivMonTauDecay = p.accDivMonTauDecay;
  accDivMonTimeAboveThreshold = p.accDivMonTimeAboveThreshold;
  doMagUpdate = p.doMagUpdate;
  accDivMonVelThreshold = p.accDivMonVelThreshold;

  // 8: magnetometer noise.
  const double q = std::sqrt(p.sQvMag * p.sQvMag + sdMag * sdMag);
  setDiagonal(sQvMag, q, q, q);

  // 9: outlier-rejection windows in samples.
  magResThresholdGyrBiasRad = kDegToRad * p.magResThresholdGyrBiasDeg;
  magResThreshold = p.magResThreshold;
  magResWinThreshold = p.magResWinThreshold;
  magResWinTime = p.magResWinTime;
  const double T = nominalT;
  // Rounding up keeps a window from being shorter than the time asked for: 1.0 s at a period of
  // 0.3 s gives 4 samples. Very large quotients saturate at the int limit.
  magResCountUpThreshold = saturatedInt(std::ceil(p.magResTimeUp / T));
  magResWinCountUpThreshold = magResCountUpThreshold;
  magResCountDown0 = saturatedInt(std::ceil(p.magResTimeDown / T));
  magResWinCountDown0 = magResCountDown0;
  magResWinCountDelaySamples = saturatedInt(std::ceil(p.magResWinCountDelayTime / T));

  // 10-13: heading redefinition references.
  tauMagRedef = p.tauMagRedef;
  tauRedefineTemporal = p.tauRedefineTemporal;
  magDistThreshold = p.magDistThreshold;
  magDistNormMax = p.magDistNormMax;
  const double d = decAngleRad, sd = std::sin(d), cd = std::cos(d);
  m0 = Vector3(sd, cd, 0.0);
  // Turns m0 back by the declination, which cancels it. For 30 degrees m0 is (0.5, 0.866, 0) and
  // the result is (0, 1, 0), so checkAxisRedef below selects EastNorthUp.
  Vector3 north(cd * m0[0] - sd * m0[1], sd * m0[0] + cd * m0[1], m0[2]);
  const double len = std::sqrt(north[0] * north[0] + north[1] * north[1] + north[2] * north[2]);
  if (len < 1e-16)
    ZvVector_setZero(&north);
  else
    for (int i = 0; i < 3; ++i) north[i] /= len;
  axisRedef = north;
  checkAxisRedef();

  // 14: redefinition, validity and zero-rotation updates.
  magVerticalAngleRad = kDegToRad * p.magVerticalAngleDeg;
  maxRedefRateRad = kDegToRad * p.maxRedefRateDeg;
  doRedefineTemporal = p.doRedefineTemporal;
  doRedefineSpatial = p.doRedefineSpatial;
  omegaRedefMinDeg = p.omegaRedefMinDeg;
  validityCounter = p.validityCounter;
  accDynamicInitRes = p.accDynamicInitRes;
  doZru = p.doZru;
  sCmagBoost = p.sCmagBoost;
  updateRateZru = p.updateRateZru;
  residualTresholdZru = p.residualTresholdZru;
  fZruDynamicInit = p.fZruDynamicInit;
  minNumberOfSamples = p.minNumberOfSamples;
  zruDetectionRate = p.zruDetectionRate;
  fZruThreshold = p.fZruThreshold;
  tauRedefineSpatial = p.tauRedefineSpatial;
  doHeadingRedef = p.doHeadingRedef;
  tauRedefineClipping = p.tauRedefineClipping;
  redefClipTimer = p.redefClipTimer;
  redefClipTimerHotStart = p.redefClipTimerHotStart;

  // 15-17: in-use field mapping.
  coordinateNWU = p.coordinateNWU ? 1.0 : 0.0;
  doOrvInUse = p.doOrvInUse;
  fieldStrength = p.fieldStrength;
  distNormCheckThreshold = p.distNormCheckThreshold;
  // Rounded to the nearest integer, whereas nDisturbanceCheck below is cut off: 2.5 gives 3 here,
  // but 2.9 gives 2 there.
  nEstimates = roundHalfAway(p.nEstimates);
  angleThreshold = p.angleThreshold;
  angleOutOfPlaneThreshold = p.angleOutOfPlaneThreshold;
  cLowPassBias = p.cLowPassBias;
  cLowPassRadius = p.cLowPassRadius;
  residualThreshold = p.residualThreshold;
  biasStdThreshold = p.biasStdThreshold;
  biasJumpThreshold = p.biasJumpThreshold;
  radiusThreshold = p.radiusThreshold;
  limitedDynThreshold = p.limitedDynThreshold;
  nDisturbanceCheck = saturatedInt(std::trunc(p.nDisturbanceCheck));

  // 18: m0 update and the rest.
  doM0Update = p.doM0Update;
  sQvM0Def = p.sQvM0Def;
  angleDiffFromModelMaxDeg = p.angleDiffFromModelMaxDeg;
  normDiffFromModelMax = p.normDiffFromModelMax;
  normDiffLearnFromModelMax = p.normDiffLearnFromModelMax;
  dipDiffFromModelMaxDeg = p.dipDiffFromModelMaxDeg;
  tauM0AvgSlow = p.tauM0AvgSlow;
  tauM0AvgMedium = p.tauM0AvgMedium;
  tauM0AvgFast = p.tauM0AvgFast;
  // Starts at zero, with no source in the three sets; a settings tree can still supply a value
  // through its key.
  headingOffsetDeg = 0.0;
  gyrBiasUncertaintyThreshold = kDegToRad * p.gyrBiasUncertaintyThresholdDeg;
  omegaInitMinRad = kDegToRad * p.omegaInitMinDeg;
  fOriBoostDynamicInit = p.fOriBoostDynamicInit;
}

}  // namespace fusa3hm
}  // namespace zorvek
