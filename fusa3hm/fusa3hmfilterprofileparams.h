// The tuning of one 3hm filter profile.
#pragma once

#include <string>

#include "settingsawareobject.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"

// The registered members: type, member, settings key (one line each, in registration order).
#define FUSA3HM_PROFILE_MEMBERS(X) \
  X(int, gpType, "gp.type") \
  X(int, gpVersion, "gp.version") \
  X(double, nominalT, "nominalT") \
  X(double, tauAcc, "tauAcc") \
  X(double, fGyrDynamic, "fGyrDynamic") \
  X(double, fGyrLpfDynamic, "fGyrLpfDynamic") \
  X(double, tauFGyrLpfDynamic, "tauFGyrLpfDynamic") \
  X(double, fGyrLpfClipBoost, "fGyrLpfClipBoost") \
  X(double, fGyrClipHotStart, "fGyrClipHotStart") \
  X(bool, doClipSolve, "doClipSolve") \
  X(double, fGyrClip, "fGyrClip") \
  X(double, fAccClip, "fAccClip") \
  X(zorvek::Vector3, fClipSolveBoost, "fClipSolveBoost") \
  X(bool, doAccUpdate, "doAccUpdate") \
  X(double, fAccDynamic, "fAccDynamic") \
  X(double, sQvAccLowPass, "sQvAccLowPass") \
  X(double, fAccBoost, "fAccBoost") \
  X(double, accDivMonThreshold, "accDivMonThreshold") \
  X(double, accDivMonTime, "accDivMonTime") \
  X(double, accDivMonTauDecay, "accDivMonTauDecay") \
  X(double, accDivMonTimeAboveThreshold, "accDivMonTimeAboveThreshold") \
  X(double, accDivMonVelThreshold, "accDivMonVelThreshold") \
  X(double, accDynamicInitRes, "accDynamicInitRes") \
  X(bool, doMagUpdate, "doMagUpdate") \
  X(bool, doProjectMagOnHoriPlane, "doProjectMagOnHoriPlane") \
  X(double, sQvMag, "sQvMag") \
  X(double, fMagDist, "fMagDist") \
  X(double, magDistMin, "magDistMin") \
  X(double, magDistMax, "magDistMax") \
  X(double, tauMagVar, "tauMagVar") \
  X(double, fMagMagAvgVarMin, "fMagMagAvgVarMin") \
  X(double, fMagMagAvgVarExp, "fMagMagAvgVarExp") \
  X(double, magVarInputClamp, "magVarInputClamp") \
  X(double, tauMagAvg0, "tauMagAvg0") \
  X(double, fTauMagDistAvgMin, "fTauMagDistAvgMin") \
  X(double, fTauMagDistAvgMax, "fTauMagDistAvgMax") \
  X(double, fTauGyrBiasStdMin, "fTauGyrBiasStdMin") \
  X(double, fTauGyrBiasStdMax, "fTauGyrBiasStdMax") \
  X(double, gyrBiasStdMaxDeg, "gyrBiasStdMaxDeg") \
  X(double, gyrBiasStdMinDeg, "gyrBiasStdMinDeg") \
  X(double, fMagGyrBiasStdMax, "fMagGyrBiasStdMax") \
  X(double, fMagGyrBiasStdMin, "fMagGyrBiasStdMin") \
  X(double, fMagGyrBiasStdExp, "fMagGyrBiasStdExp") \
  X(double, magDistAvgMax, "magDistAvgMax") \
  X(double, magDistAvgMin, "magDistAvgMin") \
  X(double, tauMagDistAvgUp, "tauMagDistAvgUp") \
  X(double, tauMagDistAvgDown, "tauMagDistAvgDown") \
  X(double, magResThresholdGyrBiasDeg, "magResThresholdGyrBiasDeg") \
  X(double, magResThreshold, "magResThreshold") \
  X(double, magResWinThreshold, "magResWinThreshold") \
  X(double, magResWinTime, "magResWinTime") \
  X(double, magResTimeUp, "magResTimeUp") \
  X(double, magResTimeDown, "magResTimeDown") \
  X(double, magResWinCountDelayTime, "magResWinCountDelayTime") \
  X(double, tauVel, "tauVel") \
  X(double, dpBoost, "dpBoost") \
  X(double, pMagSpat, "pMagSpat") \
  X(double, magIndicatorGyroClipTimer, "magIndicatorGyroClipTimer") \
  X(double, magNormGyroClipThreshold, "magNormGyroClipThreshold") \
  X(double, sCmagBoost, "sCmagBoost") \
  X(bool, doZru, "doZru") \
  X(double, updateRateZru, "updateRateZru") \
  X(double, zruDetectionRate, "zruDetectionRate") \
  X(double, residualTresholdZru, "residualTresholdZru") \
  X(double, fZruDynamicInit, "fZruDynamicInit") \
  X(int, minNumberOfSamples, "minNumberOfSamples") \
  X(double, fZruThreshold, "fZruThreshold") \
  X(bool, doHeadingRedef, "doHeadingRedef") \
  X(double, tauMagRedef, "tauMagRedef") \
  X(double, magDistThreshold, "magDistThreshold") \
  X(double, magDistNormMax, "magDistNormMax") \
  X(double, magVerticalAngleDeg, "magVerticalAngleDeg") \
  X(double, maxRedefRateDeg, "maxRedefRateDeg") \
  X(double, tauRedefineTemporal, "tauRedefineTemporal") \
  X(bool, doRedefineTemporal, "doRedefineTemporal") \
  X(bool, doRedefineSpatial, "doRedefineSpatial") \
  X(double, omegaRedefMinDeg, "omegaRedefMinDeg") \
  X(double, tauRedefineSpatial, "tauRedefineSpatial") \
  X(double, tauRedefineClipping, "tauRedefineClipping") \
  X(double, redefClipTimer, "redefClipTimer") \
  X(double, redefClipTimerHotStart, "redefClipTimerHotStart") \
  X(double, sdInitOrientDeg, "sdInitOrientDeg") \
  X(double, sdInitAcc, "sdInitAcc") \
  X(double, sdInitGyrBiasDeg, "sdInitGyrBiasDeg") \
  X(double, sdInitMagVar, "sdInitMagVar") \
  X(double, sdInitMag, "sdInitMag") \
  X(bool, doOrvInUse, "doOrvInUse") \
  X(double, fieldStrength, "fieldStrength") \
  X(double, distNormCheckThreshold, "distNormCheckThreshold") \
  X(double, nEstimates, "nEstimates") \
  X(double, angleThreshold, "angleThreshold") \
  X(double, angleOutOfPlaneThreshold, "angleOutOfPlaneThreshold") \
  X(double, cLowPassBias, "cLowPassBias") \
  X(double, cLowPassRadius, "cLowPassRadius") \
  X(double, residualThreshold, "residualThreshold") \
  X(double, biasStdThreshold, "biasStdThreshold") \
  X(double, gyrBiasUncertaintyThresholdDeg, "gyrBiasUncertaintyThresholdDeg") \
  X(double, biasJumpThreshold, "biasJumpThreshold") \
  X(double, radiusThreshold, "radiusThreshold") \
  X(double, limitedDynThreshold, "limitedDynThreshold") \
  X(double, nDisturbanceCheck, "nDisturbanceCheck") \
  X(double, validityCounter, "validityCounter") \
  X(bool, coordinateNWU, "coordinateNWU") \
  X(bool, doM0Update, "doM0Update") \
  X(double, sQvM0Def, "sQvM0Def") \
  X(double, angleDiffFromModelMaxDeg, "angleDiffFromModelMaxDeg") \
  X(double, normDiffFromModelMax, "normDiffFromModelMax") \
  X(double, normDiffLearnFromModelMax, "normDiffLearnFromModelMax") \
  X(double, dipDiffFromModelMaxDeg, "dipDiffFromModelMaxDeg") \
  X(double, tauM0AvgSlow, "tauM0AvgSlow") \
  X(double, tauM0AvgMedium, "tauM0AvgMedium") \
  X(double, tauM0AvgFast, "tauM0AvgFast") \
  X(double, omegaInitMinDeg, "omegaInitMinDeg") \
  X(double, fOriBoostDynamicInit, "fOriBoostDynamicInit")

namespace zorvek {
namespace fusa3hm {

// 114 registered values (no defaults) and three texts read and written after them:
// "gp.scenario", "gp.filter", "gp.filterVersion". A new object holds zeros.
class FilterProfileParams : public SettingsAwareObject {
 public:
  // Registers the members, then calls the base's zero(). The members from the table are declared
  // without initialisers, so the order matters: zero() can reach them only once they are in the
  // map. The strings need no such step, as they start out empty by themselves.
  FilterProfileParams();
  // Starts from a default-constructed base instead of copying the base of other, then registers
  // this object's own members and assigns. The map must refer to the members of the object it
  // belongs to, so each new object fills its own.
  FilterProfileParams(const FilterProfileParams& other);
  // Defaulted in the .cpp file, so code that includes this header does not generate the clean-up
  // itself.
  ~FilterProfileParams() override;
  // Leaves the registration alone, since the target was registered when it was constructed, and
  // moves only values: the base assignment first, then the three strings. Declaring this operator
  // would hide the assignments of the base class, which is why the using declaration brings them
  // back.
  FilterProfileParams& operator=(const FilterProfileParams& other);
  using SettingsAwareObject::operator=;

  // The base read comes first and the strings follow one at a time, straight into the members. A
  // failure part way therefore leaves a mixture of old and new values; a caller that needs all or
  // nothing should read into a fresh object and assign it afterwards.
  void readFromSettingsFile(const SettingsFile& tree) override;
  // Must use the same three text keys as the read, because the strings get no help from the map in
  // keeping both sides in step.
  void writeToSettingsFile(SettingsFile& tree) const override;

// Keeps the type and the name and drops the key: X(double, tauAcc, "tauAcc") becomes "double
// tauAcc;". A type with a comma outside parentheses, such as a template with two arguments, would
// be split into two macro arguments and needs an alias first.
#define FUSA3HM_DECLARE_MEMBER(type, member, key) type member;
  // The same table drives the registration in saoInit(), so one new line there both declares a
  // member and registers it, and the two cannot drift apart. Declaration order is table order.
  FUSA3HM_PROFILE_MEMBERS(FUSA3HM_DECLARE_MEMBER)
#undef FUSA3HM_DECLARE_MEMBER

  std::string scenario;
  // Stored under "gp.filter", a key that differs from the member name. It is separate from the
  // registered integer gpType, whose key is "gp.type".
  std::string filterType;
  // Text, unlike the registered integer gpVersion under "gp.version". A further string of this
  // kind needs its own line in the assignment, the read and the write.
  std::string filterVersion;

 private:
  // Each constructor calls this exactly once, before zero() or the assignment. It is not virtual
  // and fills the map of this object only.
  void saoInit();
};

}  // namespace fusa3hm
}  // namespace zorvek
