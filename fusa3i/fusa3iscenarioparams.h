// The filter-profile record of the 3i filter: tuning values, feature switches, initial
// conditions and the profile's identity, read from and written to a profile tree and
// a binary scenario page.
#pragma once

#include <cstdint>

#include "fusa3iinitialconditions.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa3iScenarioParams : public ZorvekParams {
 public:
  // Bits of the flags word.
  enum Flag {
    DoAccUpdate = 0, DoClipSolve, DoMagUpdate, DoRedefine, DoOrvInUse, DoRedefineTemporal, DoRedefineDelta_x0,
    NoRedefineMagDist, DoRedefineSdHeading, DoRedefineSpatial, DoRedefineDominantMagField,
    ConvergeNorthWithoutRedefine, DoCZruUpdate, DoMagAidedVruUpdate, DoIcc, FlagCount
  };
  static const char* const kFlagKeys[FlagCount];

  Fusa3iScenarioParams();
  ~Fusa3iScenarioParams() override;

  // Missing keys throw naming prefix + key, except "f_zruThreshold" (then the older
  // "f_zruTheshold") and the filter type and version (then the 3i filter's own). A label
  // of 20 or more characters keeps the old one.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // The whole 264-byte page: identity bytes, label, 60 float32 values, flags word.
  void writeToDecryptedScenarioPage(void* page) override;
  // The 60 values and the flags word; identity and label stay.
  void readFromDecryptedScenarioPage(const void* page);
  // The built-in default set (flag bits 4, 14 and 15 stay).
  void initHardCoded();

  bool flag(Flag f) const { return (flags >> f) & 1u; }
  void setFlag(Flag f, bool on) {
    flags = static_cast<uint16_t>(on ? flags | (1u << f) : flags & ~(1u << f));
  }
  const char* label() const { return m_label; }

  double dp_boost = 0.0;
  double f_acc_clip = 0.0;
  double f_acc_dynamic = 0.0;
  double f_clipSolve_boost[4] = {0.0, 0.0, 0.0, 0.0};
  double f_gyr_clip = 0.0;
  double f_gyr_dynamic = 0.0;
  double f_mag_temporal_max = 0.0;
  double f_mag_temporal_min = 0.0;
  double f_magvar = 0.0;
  double nrMagCheck[2] = {0.0, 0.0};
  double p_mag_spat = 0.0;
  double sd_v_accLowPass = 0.0;
  double sd_w_mag_spat = 0.0;
  double sd_w_mag = 0.0;
  double stab_sd_v_mag = 0.0;  // "stab.sd_v_mag"
  double tau_acc = 0.0;
  double tau_mag_local = 0.0;
  double tau_mag_max = 0.0;
  double tau_magavg = 0.0;
  double tau_magvar = 0.0;
  double tau_vel = 0.0;
  double validity_accThreshold = 0.0;                 // "validity.accThreshold"
  double validity_magThreshold = 0.0;                 // "validity.magThreshold"
  double validity_gyroBiasThreshold = 0.0;            // "validity.gyroBiasThreshold"
  double validity_angularUncertaintyThreshold = 0.0;  // "validity.angularUncertaintyThreshold"
  double zruDuration = 0.0;
  double f_zruThreshold = 0.0;
  double omegaRedefTyp = 0.0;
  double maxRedefRate = 0.0;
  double delta_x0_threshold = 0.0;
  double sdHeading_threshold = 0.0;
  double magDist_threshold = 0.0;
  double magVerticalAngle = 0.0;
  double magDistNorm_max = 0.0;
  double tau_redefine_temporal = 0.0;
  double tau_redefine_delta_x0 = 0.0;
  double tau_redefine_sdHeading = 0.0;
  double omegaRedefMin = 0.0;
  double accDivMon_threshold = 0.0;
  double accDivMon_tauDecay = 0.0;
  double accDivMon_time = 0.0;
  double accDivMon_time_above_threshold = 0.0;
  double f_acc_boost = 0.0;
  double f_zruNoise = 0.0;
  double f_cZruNoise = 0.0;
  double cZruSamplesThreshold = 0.0;
  double orv_C = 0.0;
  double orv_N_ratio = 0.0;
  double orv_threshold_b = 0.0;
  double orv_threshold_MM = 0.0;
  double orv_f_gyrRange = 0.0;
  Fusa3iInitialConditions initialConditions;
  uint16_t flags = 0;
  FilterTypeVersion filterTypeVersion;
  int32_t type = 0;
  int32_t version = 0;

 private:
  char m_label[20] = {0};
};

}  // namespace zorvek
