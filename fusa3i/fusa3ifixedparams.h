// Product-level tuning of the 3i filter (auto-calibration, stillness, bias and
// magnetic-disturbance handling) with a profile's identity fields, and the five
// built-in product sets.
#pragma once

#include <cstdint>
#include <string>

#include "zorvek_lists.h"
#include "zorvekparams.h"

// The 69 fields in the order of the persisted form: K(kind, field, key) with kind I
// (int32), D (double), B (bool), S (text) or L (integer list).
#define FUSA3I_FIXED_FIELDS(K)                                                                          \
  K(I, accCalEnableGainBitfield, "accCalEnableGainBitfield")                                          \
  K(D, accCalIgnoreTime, "accCalIgnoreTime") K(D, accCalInclinationThreshold, "accCalInclinationThreshold") \
  K(D, accCalLowPassEstimationTime, "accCalLowPassEstimationTime")                                    \
  K(D, accCalMaxGainDiffSanityCheck, "accCalMaxGainDiffSanityCheck") K(D, accCalMaxUpdates, "accCalMaxUpdates") \
  K(D, accCalOmegaStillness, "accCalOmegaStillness") K(D, accCalPosNegEstimationTime, "accCalPosNegEstimationTime") \
  K(D, accCalFusaCorrectionThreshold, "accCalFusaCorrectionThreshold")                                \
  K(D, accDivMon_threshold_highBoost, "accDivMon_threshold_highBoost") K(D, accMaxStillness, "accMaxStillness") \
  K(D, angleDiffFromModelMax, "angleDiffFromModelMax") K(D, dipDiffFromModelMax, "dipDiffFromModelMax") \
  K(B, doAccDivergenceSensorFrame, "doAccDivergenceSensorFrame")                                      \
  K(B, doAccDivMon_alternative, "doAccDivMon_alternative")                                            \
  K(B, doAccelerometerAutoCalibration, "doAccelerometerAutoCalibration")                              \
  K(B, doContinuousZruUpdate, "doContinuousZruUpdate") K(B, dom0defUpdate, "dom0defUpdate")           \
  K(B, doProjectMagOnHoriPlane, "doProjectMagOnHoriPlane")                                            \
  K(D, f_acc_boost_decrease_time, "f_acc_boost_decrease_time")                                        \
  K(D, f_acc_boost_increase_time, "f_acc_boost_increase_time") K(D, f_gyrLPF_dynamic, "f_gyrLPF_dynamic") \
  K(D, f_mag_gyrBiasStd_exp, "f_mag_gyrBiasStd_exp") K(D, f_mag_gyrBiasStdMax, "f_mag_gyrBiasStdMax") \
  K(D, f_mag_gyrBiasStdMin, "f_mag_gyrBiasStdMin") K(D, f_mag_magAvgVar_exp, "f_mag_magAvgVar_exp")   \
  K(D, f_mag_magAvgVarMin, "f_mag_magAvgVarMin") K(D, f_magDist, "f_magDist")                         \
  K(D, f_tau_gyrBiasStdMax, "f_tau_gyrBiasStdMax") K(D, f_tau_gyrBiasStdMin, "f_tau_gyrBiasStdMin")   \
  K(D, f_tau_magDistAvgMax, "f_tau_magDistAvgMax") K(D, f_tau_magDistAvgMin, "f_tau_magDistAvgMin")   \
  K(S, gp_filter, "gp.filter") K(S, gp_filterVersion, "gp.filterVersion") K(S, gp_scenario, "gp.scenario") \
  K(L, gp_supportedDevices, "gp.supportedDevices") K(I, gp_type, "gp.type") K(I, gp_version, "gp.version") \
  K(D, gyrBiasStdMax, "gyrBiasStdMax") K(D, gyrBiasStdMin, "gyrBiasStdMin")                           \
  K(D, gyrBiasUncertainty_th, "gyrBiasUncertainty_th") K(D, initial_f_acc_boost_max, "initial_f_acc_boost_max") \
  K(D, initial_f_acc_boost_min, "initial_f_acc_boost_min") K(D, m0defNorm, "m0defNorm")               \
  K(D, magDistAvgMax, "magDistAvgMax") K(D, magDistAvgMin, "magDistAvgMin") K(D, magDistMax, "magDistMax") \
  K(D, magDistMin, "magDistMin") K(D, magResTh, "magResTh") K(D, magResThGyrBias, "magResThGyrBias")  \
  K(D, magResTimeD, "magResTimeD") K(D, magResTimeU, "magResTimeU")                                   \
  K(D, magResWinCountDelayTime, "magResWinCountDelayTime") K(D, magResWinTh, "magResWinTh")           \
  K(D, magResWinTime, "magResWinTime") K(D, magVarInputClamp, "magVarInputClamp")                     \
  K(D, normDiffFromModelMax, "normDiffFromModelMax") K(D, nrZruCheck, "nrZruCheck")                   \
  K(D, omegaMaxStillness, "omegaMaxStillness") K(D, sd_v_m0def, "sd_v_m0def") K(D, sd_v_mag, "sd_v_mag") \
  K(D, sigmaDqZruThreshold, "sigmaDqZruThreshold") K(D, sigmaDvZruThreshold, "sigmaDvZruThreshold")   \
  K(D, stillnessDetectionRate, "stillnessDetectionRate") K(D, tau_f_gyrLPF_dynamic, "tau_f_gyrLPF_dynamic") \
  K(D, tauMagAvg0, "tauMagAvg0") K(D, tauMagDistAvgD, "tauMagDistAvgD") K(D, tauMagDistAvgU, "tauMagDistAvgU") \
  K(D, tauMagVar, "tauMagVar")

namespace zorvek {

// The fields are generated from the list macro, which also drives readFromFile and writeToFile, so
// one new list entry is declared, read and written without further edits. Two places still need a
// matching change by hand: the slot table for a paged double or the bit table for a switch, and
// the function that fills the built-in sets. Moving an entry in the list changes the persisted
// order but not the page layout.
class Fusa3iFixedParams : public ZorvekParams {
 public:
  // Empty texts and list; numbers and switches zero.
  Fusa3iFixedParams() = default;
  ~Fusa3iFixedParams() override;

  // The 69 keys in order; a missing key throws naming prefix + key, the fields before it
  // keep their new values.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // Writes the same keys that readFromFile asks for, so a tree filled here can be read back under
  // the same prefix.
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // Identity bytes, label and 56 float32 values (bytes 246 to 261 untouched), flag word.
  void writeToDecryptedScenarioPage(void* page) override;

// The kind letter of a list entry is pasted onto this prefix to find the member's type: K(D,
// accCalIgnoreTime, ...) becomes "double accCalIgnoreTime{};".
#define FUSA3I_FIXED_TYPE_I int32_t
// Held in double here but narrowed to float32 in the scenario page, so a value such as 0.1 is
// stored there only approximately.
#define FUSA3I_FIXED_TYPE_D double
// The six switches share the page's flag word, from bit 3 upwards in list order.
#define FUSA3I_FIXED_TYPE_B bool
// Of the three texts only gp_scenario reaches the page, as its label.
#define FUSA3I_FIXED_TYPE_S std::string
#define FUSA3I_FIXED_TYPE_L IntList
// The empty braces value-initialise the member; without them the defaulted constructor would leave
// numbers and switches indeterminate.
#define FUSA3I_FIXED_DECLARE(kind, field, key) FUSA3I_FIXED_TYPE_##kind field{};
  // Expands inside the public section, so the 69 members are open to direct access.
  FUSA3I_FIXED_FIELDS(FUSA3I_FIXED_DECLARE)
#undef FUSA3I_FIXED_DECLARE
};

// The built-in product sets: every field set by the constructor.
class MkIV1FixedParams : public Fusa3iFixedParams {
 public:
  // Type 203, version 13. It is the one built-in set with doAccDivergenceSensorFrame on, and its
  // tauMagDistAvgU is 1000 where the other four have 500.
  MkIV1FixedParams();
  ~MkIV1FixedParams() override;
};
// Type 202, version 14. Both accelerometer divergence switches are off, and f_magDist is 2000, the
// smallest of the five.
class MkIV10FixedParams : public Fusa3iFixedParams {
 public:
  MkIV10FixedParams();
  ~MkIV10FixedParams() override;
};
// Type 201, version 13. Turns on doAccDivMon_alternative and uses an nrZruCheck of 2, where the
// sets without that switch use 1e12.
class MkIV100FixedParams : public Fusa3iFixedParams {
 public:
  MkIV100FixedParams();
  ~MkIV100FixedParams() override;
};
// Type 207, version 3. Shares the MkIV10 tuning apart from the identity fields and a much larger
// f_magDist.
class MkV10FixedParams : public Fusa3iFixedParams {
 public:
  MkV10FixedParams();
  ~MkV10FixedParams() override;
};
// Type 206, version 4. Relates to the MkIV100 set in the same way, with doAccDivMon_alternative on
// and f_magDist at 300000.
class MkV100FixedParams : public Fusa3iFixedParams {
 public:
  MkV100FixedParams();
  ~MkV100FixedParams() override;
};

}  // namespace zorvek
