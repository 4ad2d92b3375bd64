// Product-level tuning of the 700 filter (stillness, zero-rate, magnetic-disturbance
// and satellite-aiding logic) with a set's identity fields, and the four product sets.
#pragma once

#include <cstdint>
#include <string>

#include "zorvek_lists.h"
#include "zorvekparams.h"
#include "zvtypes/zvdeviceid.h"

// The 60 fields in the order of the persisted form: K(kind, field, key) with kind I
// (int32), D (double), B (bool), S (text) or L (device list).
#define FUSA700_FIXED_FIELDS(K)                                                                          \
  K(D, accMaxStillness, "accMaxStillness") K(D, angleDiffFromModelMax, "angleDiffFromModelMax")         \
  K(D, c_accBias_decay, "c_accBias_decay") K(D, dipDiffFromModelMax, "dipDiffFromModelMax")             \
  K(B, doAccDivergenceSensorFrame, "doAccDivergenceSensorFrame") K(B, dom0defUpdate, "dom0defUpdate")   \
  K(B, doProjectMagOnHoriPlane, "doProjectMagOnHoriPlane") K(D, f_acc_localVertBoost, "f_acc_localVertBoost") \
  K(D, f_accBias_boost, "f_accBias_boost") K(D, f_gyrLPF_dynamic, "f_gyrLPF_dynamic")                   \
  K(D, f_mag_gyrBiasStd_exp, "f_mag_gyrBiasStd_exp") K(D, f_mag_gyrBiasStdMax, "f_mag_gyrBiasStdMax")   \
  K(D, f_mag_gyrBiasStdMin, "f_mag_gyrBiasStdMin") K(D, f_mag_magAvgVar_exp, "f_mag_magAvgVar_exp")     \
  K(D, f_mag_magAvgVarMin, "f_mag_magAvgVarMin") K(D, f_magDist, "f_magDist")                           \
  K(D, f_tau_gyrBiasStdMax, "f_tau_gyrBiasStdMax") K(D, f_tau_gyrBiasStdMin, "f_tau_gyrBiasStdMin")     \
  K(D, f_tau_magDistAvgMax, "f_tau_magDistAvgMax") K(D, f_tau_magDistAvgMin, "f_tau_magDistAvgMin")     \
  K(D, gnssPosBoost, "gnssPosBoost") K(D, gnssVelBoost, "gnssVelBoost") K(S, gp_filter, "gp.filter")    \
  K(S, gp_filterVersion, "gp.filterVersion") K(S, gp_scenario, "gp.scenario")                           \
  K(L, gp_supportedDevices, "gp.supportedDevices") K(I, gp_type, "gp.type") K(I, gp_version, "gp.version") \
  K(D, gyrBiasStdMax, "gyrBiasStdMax") K(D, gyrBiasStdMin, "gyrBiasStdMin")                             \
  K(D, gyrBiasUncertainty_th, "gyrBiasUncertainty_th") K(D, m0defNorm, "m0defNorm")                     \
  K(D, magDistAvgMax, "magDistAvgMax") K(D, magDistAvgMin, "magDistAvgMin") K(D, magDistMax, "magDistMax") \
  K(D, magDistMin, "magDistMin") K(D, magResTh, "magResTh") K(D, magResThGyrBias, "magResThGyrBias")    \
  K(D, magResTimeD, "magResTimeD") K(D, magResTimeU, "magResTimeU")                                     \
  K(D, magResWinCountDelayTime, "magResWinCountDelayTime") K(D, magResWinTh, "magResWinTh")             \
  K(D, magResWinTime, "magResWinTime") K(D, magVarInputClamp, "magVarInputClamp")                       \
  K(D, normDiffFromModelMax, "normDiffFromModelMax") K(D, nrGnssCheck, "nrGnssCheck")                   \
  K(D, nrHoloCheck, "nrHoloCheck") K(D, nrZruCheck, "nrZruCheck") K(D, omegaMaxStillness, "omegaMaxStillness") \
  K(D, sd_v_m0def, "sd_v_m0def") K(D, sd_v_mag, "sd_v_mag") K(D, sigmaDqZruThreshold, "sigmaDqZruThreshold") \
  K(D, sigmaDvZruThreshold, "sigmaDvZruThreshold") K(D, stillnessDetectionRate, "stillnessDetectionRate") \
  K(D, tau_f_gyrLPF_dynamic, "tau_f_gyrLPF_dynamic") K(D, tauMagAvg0, "tauMagAvg0")                     \
  K(D, tauMagDistAvgD, "tauMagDistAvgD") K(D, tauMagDistAvgU, "tauMagDistAvgU") K(D, tauMagVar, "tauMagVar") \
  K(D, vel_threshold_mag, "vel_threshold_mag")

namespace zorvek {

using DeviceIdList = List<ZvDeviceId>;

class Fusa700FixedParams : public ZorvekParams {
 public:
  // Empty texts and list; numbers and switches zero.
  Fusa700FixedParams() = default;
  ~Fusa700FixedParams() override;

  // The 60 keys in order; a missing key throws naming prefix + key, the fields before it
  // keep their new values. Device ids are appended to the list; a product code of more
  // than 23 characters throws 256 naming the key.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // The device list as integers when its first id is legacy (or it is empty), else as
  // the product codes of the device types.
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // Identity bytes, label, the 51 float32 values at bytes 22 to 225 (226 to 261
  // untouched), flag word of the three switches.
  void writeToDecryptedScenarioPage(void* page) override;

#define FUSA700_FIXED_TYPE_I int32_t
#define FUSA700_FIXED_TYPE_D double
#define FUSA700_FIXED_TYPE_B bool
#define FUSA700_FIXED_TYPE_S std::string
#define FUSA700_FIXED_TYPE_L DeviceIdList
#define FUSA700_FIXED_DECLARE(kind, field, key) FUSA700_FIXED_TYPE_##kind field{};
  FUSA700_FIXED_FIELDS(FUSA700_FIXED_DECLARE)
#undef FUSA700_FIXED_DECLARE
};

// The product sets: every field filled, one device id each.
class MKIV700FixedParams : public Fusa700FixedParams {
 public:
  MKIV700FixedParams();
  ~MKIV700FixedParams() override;
};
class MKV700FixedParams : public Fusa700FixedParams {
 public:
  MKV700FixedParams();
  ~MKV700FixedParams() override;
};
class VandorFusa700FixedParams : public Fusa700FixedParams {
 public:
  VandorFusa700FixedParams();
  ~VandorFusa700FixedParams() override;
};
class LirraFusa700FixedParams : public Fusa700FixedParams {
 public:
  LirraFusa700FixedParams();
  ~LirraFusa700FixedParams() override;
};

}  // namespace zorvek
