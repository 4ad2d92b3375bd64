// The complete parameter set of the 3hm filter, derived once per filter from the
// hardware, profile and user parameters.
#pragma once

#include <memory>

#include "settingsawareobject.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

class FusaUserParams;

namespace zorvek {

// A settings-aware parameter set that can copy itself.
class ZorvekFilterParameters : public SettingsAwareObject {
 public:
  using SettingsAwareObject::operator=;
  virtual std::unique_ptr<ZorvekFilterParameters> clone() const = 0;
};

}  // namespace zorvek

// The registered members: type, member, settings key (one line each, in registration order).
#define FUSA3HM_FILTER_MEMBERS(X) \
  X(zorvek::Vector3, gravity_l, "gravity_l") \
  X(double, decAngleRad, "decAngleRad") \
  X(double, initsQOrient_s, "initsQOrient_s") \
  X(double, initsQAccLow_l, "initsQAccLow_l") \
  X(double, initsQGyrBias_s, "initsQGyrBias_s") \
  X(double, initsQMag_l, "initsQMag_l") \
  X(double, nominalT, "nominalT") \
  X(zorvek::Matrix3x3, ndAcc, "ndAcc") \
  X(zorvek::Matrix3x3, ndGyrRad, "ndGyrRad") \
  X(zorvek::Matrix3x3, ndGyrBias, "ndGyrBias") \
  X(double, tauAcc, "tauAcc") \
  X(double, fGyrDynamic, "fGyrDynamic") \
  X(double, fGyrLpfDynamic, "fGyrLpfDynamic") \
  X(double, tauFGyrLpfDynamic, "tauFGyrLpfDynamic") \
  X(double, fGyrLpfClipBoost, "fGyrLpfClipBoost") \
  X(double, fGyrClipHotStart, "fGyrClipHotStart") \
  X(bool, doClipSolve, "doClipSolve") \
  X(double, clipGyrRad, "clipGyrRad") \
  X(double, clipAcc, "clipAcc") \
  X(double, fGyrClip, "fGyrClip") \
  X(zorvek::Vector3, fClipSolveBoost, "fClipSolveBoost") \
  X(double, fAccClip, "fAccClip") \
  X(double, magIndicatorGyroClipTimer, "magIndicatorGyroClipTimer") \
  X(double, magNormGyroClipThreshold, "magNormGyroClipThreshold") \
  X(bool, doProjectMagOnHoriPlane, "doProjectMagOnHoriPlane") \
  X(zorvek::Vector3, initMagVar, "initMagVar") \
  X(zorvek::Vector3, initMagAvgVar, "initMagAvgVar") \
  X(double, initMagDistAvg, "initMagDistAvg") \
  X(double, magStd, "magStd") \
  X(double, fMagDist, "fMagDist") \
  X(double, magDistMin, "magDistMin") \
  X(double, magDistMax, "magDistMax") \
  X(double, tauMagVar, "tauMagVar") \
  X(double, magVarInputClamp, "magVarInputClamp") \
  X(double, fMagMagAvgVarMin, "fMagMagAvgVarMin") \
  X(double, fMagMagAvgVarExp, "fMagMagAvgVarExp") \
  X(double, gyrBiasStdMaxRad, "gyrBiasStdMaxRad") \
  X(double, gyrBiasStdMinRad, "gyrBiasStdMinRad") \
  X(double, fMagGyrBiasStdMax, "fMagGyrBiasStdMax") \
  X(double, fMagGyrBiasStdMin, "fMagGyrBiasStdMin") \
  X(double, fMagGyrBiasStdExp, "fMagGyrBiasStdExp") \
  X(double, fTauMagDistAvgMin, "fTauMagDistAvgMin") \
  X(double, fTauMagDistAvgMax, "fTauMagDistAvgMax") \
  X(double, fTauGyrBiasStdMin, "fTauGyrBiasStdMin") \
  X(double, fTauGyrBiasStdMax, "fTauGyrBiasStdMax") \
  X(double, tauMagAvg0, "tauMagAvg0") \
  X(double, magDistAvgMax, "magDistAvgMax") \
  X(double, magDistAvgMin, "magDistAvgMin") \
  X(double, tauMagDistAvgUp, "tauMagDistAvgUp") \
  X(double, tauMagDistAvgDown, "tauMagDistAvgDown") \
  X(double, tauVel, "tauVel") \
  X(double, dpBoost, "dpBoost") \
  X(double, pMagSpat, "pMagSpat") \
  X(bool, doAccUpdate, "doAccUpdate") \
  X(double, fAccDynamic, "fAccDynamic") \
  X(zorvek::Matrix, sQvAccLowPass, "sQvAccLowPass") \
  X(double, fAccBoost, "fAccBoost") \
  X(double, accDivMonThreshold, "accDivMonThreshold") \
  X(double, accDivMonTime, "accDivMonTime") \
  X(double, accDivMonTauDecay, "accDivMonTauDecay") \
  X(double, accDivMonTimeAboveThreshold, "accDivMonTimeAboveThreshold") \
  X(double, accDivMonVelThreshold, "accDivMonVelThreshold") \
  X(bool, doMagUpdate, "doMagUpdate") \
  X(zorvek::Matrix3x3, sQvMag, "sQvMag") \
  X(double, magResThresholdGyrBiasRad, "magResThresholdGyrBiasRad") \
  X(double, magResThreshold, "magResThreshold") \
  X(double, magResWinThreshold, "magResWinThreshold") \
  X(double, magResWinTime, "magResWinTime") \
  X(int, magResCountUpThreshold, "magResCountUpThreshold") \
  X(int, magResWinCountUpThreshold, "magResWinCountUpThreshold") \
  X(int, magResCountDown0, "magResCountDown0") \
  X(int, magResWinCountDown0, "magResWinCountDown0") \
  X(int, magResWinCountDelaySamples, "magResWinCountDelaySamples") \
  X(double, tauMagRedef, "tauMagRedef") \
  X(double, tauRedefineTemporal, "tauRedefineTemporal") \
  X(double, magDistThreshold, "magDistThreshold") \
  X(double, magDistNormMax, "magDistNormMax") \
  X(zorvek::Vector3, m0, "m0") \
  X(zorvek::Vector3, axisRedef, "axisRedef") \
  X(double, magVerticalAngleRad, "magVerticalAngleRad") \
  X(double, maxRedefRateRad, "maxRedefRateRad") \
  X(bool, doRedefineTemporal, "doRedefineTemporal") \
  X(bool, doRedefineSpatial, "doRedefineSpatial") \
  X(double, omegaRedefMinDeg, "omegaRedefMinDeg") \
  X(double, validityCounter, "validityCounter") \
  X(double, accDynamicInitRes, "accDynamicInitRes") \
  X(double, sCmagBoost, "sCmagBoost") \
  X(bool, doZru, "doZru") \
  X(double, updateRateZru, "updateRateZru") \
  X(double, zruDetectionRate, "zruDetectionRate") \
  X(double, residualTresholdZru, "residualTresholdZru") \
  X(double, fZruDynamicInit, "fZruDynamicInit") \
  X(int, minNumberOfSamples, "minNumberOfSamples") \
  X(double, fZruThreshold, "fZruThreshold") \
  X(bool, doHeadingRedef, "doHeadingRedef") \
  X(double, tauRedefineSpatial, "tauRedefineSpatial") \
  X(double, tauRedefineClipping, "tauRedefineClipping") \
  X(double, redefClipTimer, "redefClipTimer") \
  X(double, redefClipTimerHotStart, "redefClipTimerHotStart") \
  X(double, coordinateNWU, "coordinateNWU") \
  X(bool, doOrvInUse, "doOrvInUse") \
  X(double, distNormCheckThreshold, "distNormCheckThreshold") \
  X(int, nEstimates, "nEstimates") \
  X(double, angleThreshold, "angleThreshold") \
  X(double, angleOutOfPlaneThreshold, "angleOutOfPlaneThreshold") \
  X(double, cLowPassBias, "cLowPassBias") \
  X(double, cLowPassRadius, "cLowPassRadius") \
  X(double, residualThreshold, "residualThreshold") \
  X(double, biasStdThreshold, "biasStdThreshold") \
  X(double, biasJumpThreshold, "biasJumpThreshold") \
  X(double, radiusThreshold, "radiusThreshold") \
  X(double, limitedDynThreshold, "limitedDynThreshold") \
  X(int, nDisturbanceCheck, "nDisturbanceCheck") \
  X(double, cGyrBias, "cGyrBias") \
  X(double, gyrBiasUncertaintyThreshold, "gyrBiasUncertaintyThreshold") \
  X(double, fieldStrength, "fieldStrength") \
  X(bool, doM0Update, "doM0Update") \
  X(double, sQvM0Def, "sQvM0Def") \
  X(double, angleDiffFromModelMaxDeg, "angleDiffFromModelMaxDeg") \
  X(double, normDiffFromModelMax, "normDiffFromModelMax") \
  X(double, normDiffLearnFromModelMax, "normDiffLearnFromModelMax") \
  X(double, dipDiffFromModelMaxDeg, "dipDiffFromModelMaxDeg") \
  X(double, tauM0AvgSlow, "tauM0AvgSlow") \
  X(double, tauM0AvgMedium, "tauM0AvgMedium") \
  X(double, tauM0AvgFast, "tauM0AvgFast") \
  X(double, headingOffsetDeg, "headingOffsetDeg") \
  X(double, omegaInitMinRad, "omegaInitMinRad") \
  X(double, fOriBoostDynamicInit, "fOriBoostDynamicInit")

namespace zorvek {
namespace fusa3hm {

class HardwareParams;
class FilterProfileParams;

// 128 registered values (no defaults) and axisRedefFrame, which has no key: the frame
// axisRedef designates (0 north-west-up, 1 east-north-up).
class FilterParams : public ZorvekFilterParameters {
 public:
  enum AxisFrame : int { NorthWestUp = 0, EastNorthUp = 1 };

  FilterParams();
  FilterParams(const FilterParams& other);
  ~FilterParams() override;
  FilterParams& operator=(const FilterParams& other);
  using SettingsAwareObject::operator=;

  std::unique_ptr<ZorvekFilterParameters> clone() const override;
  // The generic read, then checkAxisRedef.
  void readFromSettingsFile(const SettingsFile& tree) override;

  // Every member from the three sets. Throws ZvException 256 when the magnetic model
  // gives no finite declination at the user position and date (members set before
  // that keep their new values), or its error for a position without three elements.
  void initialize(const HardwareParams& hardware, const FilterProfileParams& profile,
                  const FusaUserParams& user);
  // axisRedefFrame from the first maximum of axisRedef; a maximum in the third
  // element throws ZvException 256 and keeps the frame.
  void checkAxisRedef();
  // Refuses, naming the key (ZvException 256), a nominalT that is not positive and
  // finite, a negative nEstimates and an nDisturbanceCheck below 2.
  void checkRanges() const;

  // Weight of the previous value in the running acceleration average.
  double c_acc(double dt, double elapsed) const;
  // Per-step decay of the velocity.
  double c_vel(double dt) const;

#define FUSA3HM_DECLARE_MEMBER(type, member, key) type member;
  FUSA3HM_FILTER_MEMBERS(FUSA3HM_DECLARE_MEMBER)
#undef FUSA3HM_DECLARE_MEMBER

  int axisRedefFrame = EastNorthUp;

 private:
  void saoInit();
};

}  // namespace fusa3hm
}  // namespace zorvek
