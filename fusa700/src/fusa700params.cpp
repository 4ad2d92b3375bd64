/*
 * Builds, copies and persists the 700 parameter set. The key lists expand to one paramio call for
 * each member, with the member's name as key, and the kind token selects plain or millisecond
 * handling. Members without a key are not written: initSpeedups rebuilds three of them after
 * construction, copying and reading, and a read works out hasMagDelay from the delay itself. The
 * filter steps are not persisted either, but copying duplicates them so that two sets do not share
 * one.
 */
#include "fusa700params.h"

#include <cmath>
#include <string>

#include "paramio.h"

// The keyed members in segments; the persisted form writes and reads the segments in
// different orders (see writeToFile / readFromFile). K(kind, member): P plain, MS a
// millisecond count stored as seconds.
#define FUSA700_KEYS_HEAD(K)                                                                                \
  K(P, accDivMonCDecay) K(P, accDivMonSamples) K(P, accDivMonSamplesAboveThresholdPreset)                 \
  K(P, accDivMonThreshold) K(P, accClipBoost) K(P, accRange) K(P, c_acc) K(P, c_baroAdaptation)            \
  K(P, c_magAvg) K(P, c_magDist) K(P, c_magVar) K(P, c_mag_var) K(P, c_mag_max) K(P, c_vel) K(P, dp_boost) \
  K(P, p_mag_spat) K(P, declinationAngleRad) K(P, doAccUpdate) K(P, doBaroUpdate) K(P, doGnssUpdate)      \
  K(P, doHolonomicConstraintUpdate) K(P, doMagUpdate) K(P, f_accBoost) K(P, f_magVar)                     \
  K(P, cZruSamplesThreshold) K(P, f_cZruNoise) K(P, sR) K(P, sd_w_mag_temporal_min)                        \
  K(P, sd_w_mag_temporal_max) K(MS, gnssCoastingTime) K(MS, gnssOutageTimeThreshold)

#define FUSA700_KEYS_DEVICE(K)                                                                              \
  K(P, gyrOorBoost) K(P, gyrRangeDeg) K(P, projectedMagEarth) K(P, RnMagUpdate) K(P, sampleTime)           \
  K(P, sd_vAccLowPass) K(P, sQwAcc) K(P, sQwGyr) K(P, sQvMag) K(P, sQwAccBias) K(P, sQwBarometer)           \
  K(P, sQwGyrBias) K(P, sQwHolonomic) K(P, sQw_mag_spat) K(P, storedGyrBias) K(P, storedLatLongAlt)        \
  K(P, velocityHolonomic) K(P, velocityZeroRotation) K(P, n_s)

#define FUSA700_KEYS_MAG(K)                                                                                 \
  K(P, doProjectMagOnHoriPlane) K(P, fMagDist) K(P, magDistMin) K(P, magDistMax) K(P, magVarInputClamp)    \
  K(P, fMagMagAvgVarMin) K(P, fMagMagAvgVarExp) K(P, gyrBiasStdMax) K(P, gyrBiasStdMin) K(P, tauMagAvg0)   \
  K(P, magDistAvgMax) K(P, magDistAvgMin) K(P, doAccDivSensorFrame) K(P, doMagAidedVruUpdate)             \
  K(P, sQvMagAidedVru) K(P, magResThGyrBias) K(P, magResTh) K(P, magResWinTh) K(P, magResCountUpTh)        \
  K(P, magResWinCountUpTh) K(P, magResCountD0) K(P, magResWinCountD0) K(P, magResWinCountDelaySamples)    \
  K(P, doCZruUpdate) K(P, nrZruCheck) K(P, omegaMaxStillnessRad) K(P, accMaxStillness)                     \
  K(P, stillnessDetectionRate) K(P, sigmaDq) K(P, sigmaDqStillnessSquared) K(P, sigmaDv)                   \
  K(P, sigmaDvStillnessSquared)

// Kept apart from the MAG segment because gyrBiasUncertainty_th follows this segment on writing
// but comes before it on reading.
#define FUSA700_KEYS_TAIL(K)                                                                                \
  K(P, f_gyrLPF_dynamic) K(P, c_f_gyrLPF_dynamic) K(P, sQv_magAidedVru) K(P, f_mag_gyrBiasStdMax)          \
  K(P, f_mag_gyrBiasStdMin) K(P, magStd) K(P, f_mag_magAvgVar_exp) K(P, f_mag_magAvgVarMin) K(P, f_magDist) \
  K(P, sdMag) K(P, magResWinTime) K(P, f_mag_gyrBiasStd_exp) K(P, f_tau_magDistAvgMin)                     \
  K(P, f_tau_magDistAvgMax) K(P, f_tau_gyrBiasStdMin) K(P, f_tau_gyrBiasStdMax) K(P, f_velThresholdMag)    \
  K(P, c_magDistAvgU) K(P, c_magDistAvgD) K(P, c_accBiasDecay) K(P, f_accBiasBoost)                        \
  K(P, f_accLocalVerticalBoost) K(P, nrHoloCheck) K(P, gnssPosBoost) K(P, gnssVelBoost) K(P, nrGnssCheck)

namespace zorvek {

namespace {

// The suffix is the kind token that FUSA700_WRITE pastes onto write_, so a new kind in the key
// lists needs both a write_ and a read_ function here.
template <typename T>
void write_P(SettingsFile& t, const std::string& p, const char* k, const T& m) {
  paramio::put(t, p, k, m);
}
// A count of 1500 is stored as 1.5.
void write_MS(SettingsFile& t, const std::string& p, const char* k, int64_t ms) {
  paramio::putMilliseconds(t, p, k, ms);
}
template <typename T>
void read_P(const SettingsFile& t, const std::string& p, const char* k, T& m) {
  paramio::get(t, p, k, m);
}
void read_MS(const SettingsFile& t, const std::string& p, const char* k, int64_t& ms) {
  paramio::getMilliseconds(t, p, k, ms);
}

}  // namespace

// Works only where tree and prefix are in scope under these names, since the expansion picks them
// up unqualified.
#define FUSA700_WRITE(kind, member) write_##kind(tree, prefix, #member, member);
#define FUSA700_READ(kind, member) read_##kind(tree, prefix, #member, member);

// Gives a start value to the members that have none in the class. The four sigmaDq and sigmaDv
// vectors are not filled here; initialize or a read does that.
Fusa700ParamsData::Fusa700ParamsData() {
  for (Matrix3x3* m : {&RnMagUpdate, &sQwAcc, &sQwGyr, &sQvMag, &sQwAccBias, &sQwGyrBias, &sQwHolonomic})
    m->setIdentity(1.0);
  for (Matrix3x3* m : {&sR, &sQw_mag_spat, &sQv_magAidedVru}) m->setIdentity(0.0);
  sQwBarometer.setIdentity(1.0);
  nrMagCheck = VectorF<2>::zeroVec();
}

Fusa700Params::Fusa700Params() : FusaParams(new Fusa700FilterSteps) { initSpeedups(); }

// The speed-ups are computed again from the copied sampleTime, so copying a set whose sampleTime
// gives no valid ratio throws.
Fusa700Params::Fusa700Params(const Fusa700Params& other) : FusaParams(other), Fusa700ParamsData(other) {
  initSpeedups();
}

// The data is replaced before the steps are duplicated and the speed-ups rebuilt, so an exception
// from either leaves the new values in place.
Fusa700Params& Fusa700Params::operator=(const Fusa700Params& other) {
  if (this == &other) return *this;
  Fusa700ParamsData::operator=(other);
  FusaFilterSteps* source = other.filterSteps();
  setFilterSteps(source ? source->duplicate() : nullptr);
  initSpeedups();
  return *this;
}

Fusa700Params::~Fusa700Params() = default;

FusaFilterSteps* Fusa700Params::filterSteps() const { return m_filterSteps; }

// The cast also yields null when the held set is of another type, so check the result before use.
Fusa700FilterSteps* Fusa700Params::steps() const { return dynamic_cast<Fusa700FilterSteps*>(m_filterSteps); }

void Fusa700Params::initSpeedups() {
  if (sampleTime == 0.0) {
    validAgeReset = 0;
  } else {
    const double ratio = 2.0 / sampleTime;
    // The upper limit lies just below the largest int64_t, about 9.22e18, which keeps the cast
    // below defined. A NaN sampleTime fails the finite test.
    if (!std::isfinite(ratio) || ratio < 0.0 || ratio >= 9.2e18)
      throw ZvException(256, "validAgeReset: sampleTime " + std::to_string(sampleTime) + " gives no sample count");
    // Truncates toward zero and keeps the low 32 bits: a sampleTime of 0.01 gives 200, and 0.0003
    // gives 6666.
    validAgeReset = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(ratio) & 0xFFFFFFFF));
  }
  // With its single 1 in column 2, this row times an 18-element vector returns element 2 of that
  // vector.
  if (hBarometer.rows != 1 || hBarometer.cols != 18) hBarometer = Matrix(1, 18);
  hBarometer.setSub_zero(0, 0, 1, 18);
  hBarometer(0, 2) = 1.0;
  // A constant of unit length, independent of sampleTime: both non-zero parts are the square root
  // of one half.
  qNwuToLocal = Quaternion(0.7071067811865476, 0.0, 0.0, 0.7071067811865476);
}

void Fusa700Params::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  FUSA700_KEYS_HEAD(FUSA700_WRITE)
  FUSA700_WRITE(P, gnssPositionAccuracyThreshold)
  FUSA700_WRITE(P, updateLocalConstant)
  FUSA700_KEYS_DEVICE(FUSA700_WRITE)
  FUSA700_KEYS_MAG(FUSA700_WRITE)
  FUSA700_KEYS_TAIL(FUSA700_WRITE)
  FUSA700_WRITE(P, gyrBiasUncertainty_th)
  FUSA700_WRITE(P, doIcc)
  FUSA700_WRITE(P, magDelay)
  initialConditions.writeToFile(tree, prefix);
}

// Members are overwritten as their keys are found, so when a missing key throws, those read
// earlier keep their new values.
void Fusa700Params::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  FUSA700_KEYS_HEAD(FUSA700_READ)
  FUSA700_READ(P, updateLocalConstant)
  FUSA700_READ(P, gnssPositionAccuracyThreshold)
  FUSA700_KEYS_DEVICE(FUSA700_READ)
  initialConditions.readFromFile(tree, prefix);
  FUSA700_KEYS_MAG(FUSA700_READ)
  FUSA700_READ(P, gyrBiasUncertainty_th)
  FUSA700_KEYS_TAIL(FUSA700_READ)
  FUSA700_READ(P, doIcc)
  double delay = 0.0;
  // A stored 0 or a negative delay is treated like an absent key: the flag is false and magDelay
  // becomes 0.
  hasMagDelay = paramio::getIfPresent(tree, prefix, "magDelay", delay) && delay > 0.0;
  magDelay = hasMagDelay ? delay : 0.0;
  // Must follow the DEVICE segment, which supplies sampleTime. An unusable stored value throws
  // here, after the other members have been replaced.
  initSpeedups();
}

}  // namespace zorvek
