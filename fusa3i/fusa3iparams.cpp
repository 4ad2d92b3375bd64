/*
 * Persists the filter's run-time parameter set and controls how it is built and copied. One list
 * names each keyed member with a kind, and the kind selects a read and a write helper, which is
 * where renamed, duplicated or optional keys are handled. Reading ends by deriving the squared
 * gyroscope threshold and then loading the initial conditions under the same prefix. The step
 * switches live outside the list: they are held through the base class and duplicated on
 * assignment.
 */
#include "fusa3iparams.h"

#include "paramio.h"

// The keyed members in the order of the persisted form; the key is the member's name
// unless given. K(kind, member, read key, written key):
//   P   plain;
//   RW  read under the first key, else under the written one (older trees use the first);
//   OPT read when present;
//   ZT  written twice, read twice (the second key overrides);
//   QV  a quaternion stored as a vector;
//   SB  a signed value read through the unsigned conversion's bits.
#define FUSA3I_PARAM_KEYS(K)                                                                            \
  K(P, accRange, , ) K(P, earthRotation_l, , ) K(P, c_acc, , ) K(P, c_gyrBias, , ) K(P, c_mag_avg, , )   \
  K(P, c_mag_local, , ) K(P, c_mag_max, , ) K(P, c_mag_redefine, , ) K(P, c_mag_var, , ) K(P, c_vel, , ) \
  K(P, declination_angle_rad, , ) K(P, dp_boost, , ) K(P, doAccUpdate, , ) K(P, doOrvInUse, , )          \
  K(P, doClipSolve, , ) K(P, doFixedGravity, , ) K(P, doInitialGyroBiasUpdate, , )                        \
  K(P, doMagAidedUpdate, , ) K(P, doMagAidedVruUpdate, , ) K(P, doMagUpdate, , ) K(P, doRedefine, , )    \
  K(P, convergeNorthWithoutRedefine, , ) K(P, doRedefineTemporal, , ) K(P, doRedefineDelta_x0, , )       \
  K(P, doRedefineMagDist, , ) K(P, doRedefineSdHeading, , ) K(P, doRedefineSpatial, , )                  \
  K(P, doRedefineDominantMagField, , ) K(P, doCZruUpdate, , ) K(P, doProjectMagOnHoriPlane, , )          \
  K(P, m_doAccDivMon_alternative, , ) K(P, doIcc, , ) K(P, nrZruCheck, , ) K(P, sigmaDqZruThreshold, , ) \
  K(OPT, sigmaDvZruThreshold, , ) K(P, omegaMaxStillness, , ) K(P, accMaxStillness, , )                  \
  K(P, stillnessDetectionRate, , ) K(P, sigmaDq, , ) K(P, sigmaDv, , )                                   \
  K(RW, sigmaDqStillness, "sigmaDqStillnessSquared", "sigmaDqStillness")                                 \
  K(RW, sigmaDvStillness, "sigmaDvStillnessSquared", "sigmaDvStillness")                                 \
  K(P, m_gyrBiasUncertaintyThreshold, , ) K(RW, f_acc_dynamic, "f_dynamic_acc", "f_acc_dynamic")         \
  K(P, f_acc_oor, , ) K(P, f_clipSolve_boost, , ) K(P, f_gyr_dynamic, , ) K(P, f_gyr_oor, , )            \
  K(P, f_gyrLPF_dynamic, , ) K(P, c_f_gyrLPF_dynamic, , ) K(P, f_magvar, , ) K(P, gravity_l, , )         \
  K(P, gyrRange, , ) K(RW, isValidAgeInit, "okAgeInit", "isValidAgeInit") K(P, m0, , )                   \
  K(P, axis_redef, , ) K(QV, q_NWU2ENU, , ) K(P, nrMagCheck, , ) K(P, p_mag_spat, , )                    \
  K(P, RnMagUpdate, , ) K(P, sampleTime, , ) K(P, sd_w_mag_temporal_max, , )                             \
  K(P, sd_w_mag_temporal_min, , ) K(P, sQv_accLowPass, , ) K(P, sQvAcc, , ) K(P, sQvGyr, , )             \
  K(P, sQvMag, , ) K(P, sQw_mag, , ) K(P, sQw_mag_spat, , ) K(P, sQwGyrBias, , ) K(P, storedGyrBias, , ) \
  K(P, storedAccBias, , ) K(RW, storedAccGain, "storedAccGain", "storedGainBias")                        \
  K(P, storedLatLongAlt, , ) K(P, validity_accThreshold, , ) K(P, validity_angularUncertaintyThreshold, , ) \
  K(P, validity_gyroBiasThreshold, , ) K(P, validity_magThreshold, , ) K(P, zruDuration, , )             \
  K(ZT, zruThreshold, "zruThreshold", "f_zruThreshold") K(P, c_redefine_temporal, , )                    \
  K(P, c_redefine_delta_x0, , ) K(P, delta_x0_threshold, , ) K(P, c_redefine_magDist, , )                \
  K(P, c_redefine_sdHeading, , ) K(P, c_redefine_spatial, , ) K(P, c_redefine_dominantMagField, , )      \
  K(P, sdHeadingThresholdRad, , ) K(P, omegaRedefTypicalRad, , ) K(P, omegaRedefMinRad, , )              \
  K(P, maxRedefAngleRad, , ) K(P, m_initial_f_acc_boost_max, , ) K(P, m_initial_f_acc_boost_min, , )     \
  K(P, m_f_acc_boost_decrease_time, , ) K(P, m_f_acc_boost_increase_time, , )                            \
  K(P, m_f_acc_boost_delta_increase, , ) K(P, m_f_acc_boost_delta_decrease, , )                          \
  K(P, m_accDivMon_threshold_highBoost, , ) K(P, accDivMonThreshold, , ) K(P, accDivMonIgnoreSamples, , ) \
  K(P, accDivMon_cDecay, , ) K(SB, accDivMon_samples_above_threshold_preset, , ) K(P, f_acc_boost, , )   \
  K(P, cZruSamplesThreshold, , ) K(P, f_cZruNoise, , ) K(P, f_zruNoise, , ) K(P, magDist_threshold, , )  \
  K(P, magVerticalAngle, , ) K(P, magDistNorm_max, , ) K(P, tau_acc, , ) K(P, magStd, , )                \
  K(P, f_magDist, , ) K(P, magDistMin, , ) K(P, magDistMax, , ) K(P, c_magVar, , )                       \
  K(P, magVarInputClamp, , ) K(P, f_mag_magAvgVarMin, , ) K(P, f_mag_magAvgVar_exp, , )                  \
  K(P, gyrBiasStdMax, , ) K(P, gyrBiasStdMin, , ) K(P, f_mag_gyrBiasStdMax, , )                          \
  K(P, f_mag_gyrBiasStdMin, , ) K(P, f_mag_gyrBiasStd_exp, , ) K(P, f_tau_magDistAvgMin, , )             \
  K(P, f_tau_magDistAvgMax, , ) K(P, f_tau_gyrBiasStdMin, , ) K(P, f_tau_gyrBiasStdMax, , )              \
  K(P, tauMagAvg0, , ) K(P, magDistAvgMax, , ) K(P, magDistAvgMin, , ) K(P, c_magDistAvgU, , )           \
  K(P, c_magDistAvgD, , ) K(P, sQv_magAidedVru, , ) K(P, magResThGyrBias, , ) K(P, magResTh, , )         \
  K(P, magResWinTh, , ) K(P, magResCountUpTh, , ) K(P, magResWinCountUpTh, , ) K(P, magResCountD0, , )   \
  K(P, magResWinCountD0, , ) K(P, magResWinCountDelaySamples, , ) K(P, magResWinTime, , )                \
  K(P, accCalFusaCorrectionThresholdRad, , ) K(P, accCalPosNegEstimationTime, , )                        \
  K(P, accCalOmegaStillnessRad, , ) K(P, accCalMaxUpdates, , ) K(P, accCalMaxGainDiffSanityCheck, , )    \
  K(P, accCalLowPassEstimationTime, , ) K(P, accCalInclinationThresholdRad, , ) K(P, accCalIgnoreTime, , ) \
  K(P, accCalGainPosNegEnabledZ, , ) K(P, accCalGainPosNegEnabledY, , ) K(P, accCalGainPosNegEnabledX, , ) \
  K(P, doAccAutoCalibration, , ) K(P, doAccDivergenceSensorFrame, , )

namespace zorvek {

namespace {

using paramio::get;
using paramio::put;

// The helpers of both directions take the same arguments whatever their kind, because the macro
// pastes the kind into the function name and passes everything. Plain entries ignore the two
// alternative keys, which arrive as empty strings.
template <typename T>
void write_P(SettingsFile& t, const std::string& p, const char* name, const char*, const char*, const T& m) {
  put(t, p, name, m);
}
// Writing is unconditional; only the read side tolerates a missing key.
template <typename T>
void write_OPT(SettingsFile& t, const std::string& p, const char* name, const char*, const char*, const T& m) {
  put(t, p, name, m);
}
// Writes the second key alone, so loading a tree with the first key and saving to a new one moves
// the value to the newer name: "okAgeInit" comes back as "isValidAgeInit".
template <typename T>
void write_RW(SettingsFile& t, const std::string& p, const char*, const char*, const char* written, const T& m) {
  put(t, p, written, m);
}
// Both keys receive the same number, which satisfies read_ZT, as it requires both.
void write_ZT(SettingsFile& t, const std::string& p, const char*, const char* first, const char* second,
              double m) {
  put(t, p, first, m);
  put(t, p, second, m);
}
void write_QV(SettingsFile& t, const std::string& p, const char* name, const char*, const char*,
              const Quaternion& m) {
  put(t, p, name, m);
}
// The signed value is stored directly; the detour through unsigned bits exists only on reading.
void write_SB(SettingsFile& t, const std::string& p, const char* name, const char*, const char*, int32_t m) {
  put(t, p, name, m);
}

template <typename T>
void read_P(const SettingsFile& t, const std::string& p, const char* name, const char*, const char*, T& m) {
  get(t, p, name, m);
}
// When the key is absent the member keeps the value it had before the read, so the result depends
// on the object's earlier state.
template <typename T>
void read_OPT(const SettingsFile& t, const std::string& p, const char* name, const char*, const char*, T& m) {
  paramio::getIfPresent(t, p, name, m);
}
template <typename T>
void read_RW(const SettingsFile& t, const std::string& p, const char*, const char* read, const char* written,
             T& m) {
  // The first key wins when both are present. The final get is reached only when neither exists,
  // and serves to raise the usual missing-key error, naming the first key.
  if (!paramio::getIfPresent(t, p, read, m) && !paramio::getIfPresent(t, p, written, m)) get(t, p, read, m);
}
// With 2 under the first key and 3 under the second, the member ends as 3. If the second is
// missing, the read throws after the first value has been stored.
void read_ZT(const SettingsFile& t, const std::string& p, const char*, const char* first, const char* second,
             double& m) {
  get(t, p, first, m);
  get(t, p, second, m);
}
void read_QV(const SettingsFile& t, const std::string& p, const char* name, const char*, const char*,
             Quaternion& m) {
  paramio::getQuaternionFromVector(t, p, name, m);
}
void read_SB(const SettingsFile& t, const std::string& p, const char* name, const char*, const char*,
             int32_t& m) {
  // The cast reinterprets the 32 bits, so an unsigned 4294967295 becomes -1.
  m = static_cast<int32_t>(paramio::value(t, p, name).toUint32());
}

}  // namespace

// Gives the nine matrices an identity and the two vectors zeros, so they hold defined values
// before any tree is read.
Fusa3iParamsData::Fusa3iParamsData() {
  f_clipSolve_boost = VectorF<4>::zeroVec();
  nrMagCheck = VectorF<2>::zeroVec();
  for (Matrix3x3* m : {&RnMagUpdate, &sQv_accLowPass, &sQvAcc, &sQvGyr, &sQvMag, &sQw_mag, &sQw_mag_spat,
                       &sQwGyrBias, &sQv_magAidedVru})
    m->setIdentity(1.0);
}

// Hands the base a new step set of this filter's own type, which is what lets steps() find it; a
// new set has only the default flow on.
Fusa3iParams::Fusa3iParams() : FusaParams(new Fusa3iFilterSteps) {}

// The base copy constructor deals with the step set, while the data part copies its own members.
Fusa3iParams::Fusa3iParams(const Fusa3iParams& other) : FusaParams(other), Fusa3iParamsData(other) {}

// The step set is duplicated rather than shared, so later switch changes in one object do not
// reach the other. A source without steps passes null on.
Fusa3iParams& Fusa3iParams::operator=(const Fusa3iParams& other) {
  if (this == &other) return *this;
  Fusa3iParamsData::operator=(other);
  FusaFilterSteps* source = other.filterSteps();
  setFilterSteps(source ? source->duplicate() : nullptr);
  return *this;
}

Fusa3iParams::~Fusa3iParams() = default;

// Gives access without handing over ownership; the result can be null, which operator= allows for.
FusaFilterSteps* Fusa3iParams::filterSteps() const { return m_filterSteps; }

// Yields null if there is no step set or if it is of another type, so callers must check before
// using it.
Fusa3iFilterSteps* Fusa3iParams::steps() const { return dynamic_cast<Fusa3iFilterSteps*>(m_filterSteps); }

// The first required key that is missing throws and leaves the object partly updated: members
// earlier in the list have new values, while the derived threshold and the initial conditions are
// still the old ones.
void Fusa3iParams::readFromFile(const SettingsFile& tree, const std::string& prefix) {
// The empty literal after each key joins with a given key or stands alone when the list leaves it
// blank, so the helper receives a valid string either way.
#define FUSA3I_READ(kind, member, first, second) read_##kind(tree, prefix, #member, first "", second "", member);
  FUSA3I_PARAM_KEYS(FUSA3I_READ)
#undef FUSA3I_READ
  zruGyrThresholdSquared = sQvGyr(0, 0) * zruThreshold;
  // Completes the square of sQvGyr(0, 0) · zruThreshold: 0.01 and 3 give 0.03, then 0.0009. The
  // result has no key of its own, so it must be computed after both inputs are read, and again if
  // either is changed in code. Only the first diagonal element counts.
  zruGyrThresholdSquared *= zruGyrThresholdSquared;
  // Uses the same prefix, so these keys sit beside the filter's own and must not collide with
  // them.
  initialConditions.readFromFile(tree, prefix);
}

// Leaves out the derived threshold, which reading recomputes, and the step switches, which
// therefore have to be saved separately if they matter.
void Fusa3iParams::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA3I_WRITE(kind, member, first, second) write_##kind(tree, prefix, #member, first "", second "", member);
  FUSA3I_PARAM_KEYS(FUSA3I_WRITE)
#undef FUSA3I_WRITE
  initialConditions.writeToFile(tree, prefix);
}

}  // namespace zorvek
