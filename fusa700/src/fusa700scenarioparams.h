// The filter-profile record of the 700 filter: tuning values, feature switches, initial
// conditions and the profile's identity, read from and written to a profile tree and a
// binary scenario page.
#pragma once

#include <cstdint>

#include "fusa700initialconditions.h"
#include "zorvekparams.h"

namespace zorvek {

class Fusa700ScenarioParams : public ZorvekParams {
 public:
  // Bits of the flags word (bits 8 to 15 have no key).
  enum Flag {
    DoAccUpdate = 0, BarometerUpdate, GnssUpdate, HolonomicUpdate, MagFieldUpdate, DoMagAidedVruUpdate,
    DoContinuousZruUpdate, DoIcc, FlagCount
  };
  static const char* const kFlagKeys[FlagCount];

  Fusa700ScenarioParams() = default;
  ~Fusa700ScenarioParams() override;

  // Every key is required; a label of 20 or more characters throws 256 "strcpy failed"
  // after gp.type and gp.version were stored. Millisecond counts round to the nearest ms.
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // Identity bytes, label, the 44 float32 values at bytes 22 to 197 and the flags word;
  // bytes 198 to 261 stay as the caller left them.
  void writeToDecryptedScenarioPage(void* page) override;
  // The 44 values and the flags word; identity and label stay.
  void readFromDecryptedScenarioPage(const void* page);

  bool flag(Flag f) const { return (flags >> f) & 1u; }
  void setFlag(Flag f, bool on) {
    flags = static_cast<uint16_t>(on ? flags | (1u << f) : flags & ~(1u << f));
  }
  const char* label() const { return m_label; }

  double accDivMon_tauDecay = 0.0;
  double accDivMon_threshold = 0.0;
  double accDivMon_time = 0.0;
  double accDivMon_time_above_threshold = 0.0;
  double c_baroadaptation = 0.0;
  double f_acc_boost = 0.0;
  double f_acc_clip = 0.0;
  double f_gyr_clip = 0.0;
  double f_magvar = 0.0;
  double cZruSamplesThreshold = 0.0;
  double f_cZruNoise = 0.0;
  double f_mag_temporal_min = 0.0;
  double f_mag_temporal_max = 0.0;
  double nrMagCheck[2] = {0.0, 0.0};
  int64_t gnssCoastingTime = 0;  // ms
  double gnssLocalConstant = 0.0;
  int64_t gnssOutageThreshold = 0;  // ms
  double gnssPositionAccuracyThreshold = 0.0;
  double sd_holonomic = 0.0;
  double sd_v_accLowPass = 0.0;
  double sd_w_mag_spat = 0.0;
  double sd_w_mag = 0.0;
  double stab_sd_v_mag = 0.0;  // "stab.sd_v_mag"
  double p_mag_spat = 0.0;
  double dp_boost = 0.0;
  double tau_acc = 0.0;
  double tau_magavg = 0.0;
  double tau_magvar = 0.0;
  double tau_vel = 0.0;
  double tau_mag_max = 0.0;
  double velocity_holonomic = 0.0;
  double velocity_zero_rotation = 0.0;
  double gnssPlatform = 0.0;
  Fusa700InitialConditions initialConditions;
  uint16_t flags = 0;
  FilterTypeVersion filterTypeVersion;
  int32_t type = 0;
  int32_t version = 0;

 private:
  char m_label[20] = {0};
};

}  // namespace zorvek
