/*
 * Moves filter tuning values, feature flags and identity between one record and two stores: a
 * settings tree keyed by name and a binary page addressed by slot number. The tree side expands
 * the key segments through kind-specific helpers, while the page side walks a pointer table, so a
 * new value must be added to both. Times held as milliseconds pass through seconds in either
 * store. A failure while reading the tree leaves the values read before it in place.
 */
#include "fusa700scenarioparams.h"

#include <cstring>

#include "paramio.h"
#include "scenariopage.h"
#include "zorvek_compat.h"

// Value keys in segments. K(kind, member, key): R a real, MS a millisecond count held as
// seconds in the tree. The tree is written A, nrMagCheck, B, G, C and read A, B, G, C,
// nrMagCheck.
#define FUSA700_SC_A(K)                                                                               \
  K(R, accDivMon_tauDecay, "accDivMon_tauDecay") K(R, accDivMon_threshold, "accDivMon_threshold")     \
  K(R, accDivMon_time, "accDivMon_time")                                                              \
  K(R, accDivMon_time_above_threshold, "accDivMon_time_above_threshold")                              \
  K(R, c_baroadaptation, "c_baroadaptation") K(R, f_acc_boost, "f_acc_boost")                         \
  K(R, f_acc_clip, "f_acc_clip") K(R, f_gyr_clip, "f_gyr_clip")
#define FUSA700_SC_B(K)                                                                               \
  K(R, f_magvar, "f_magvar") K(R, cZruSamplesThreshold, "cZruSamplesThreshold")                       \
  K(R, f_cZruNoise, "f_cZruNoise") K(R, f_mag_temporal_min, "f_mag_temporal_min")                     \
  K(R, f_mag_temporal_max, "f_mag_temporal_max")
#define FUSA700_SC_G(K)                                                                               \
  K(MS, gnssCoastingTime, "gnssCoastingTime") K(R, gnssLocalConstant, "gnssLocalConstant")            \
  K(MS, gnssOutageThreshold, "gnssOutageThreshold")                                                   \
  K(R, gnssPositionAccuracyThreshold, "gnssPositionAccuracyThreshold") K(R, gnssPlatform, "gnssPlatform")
#define FUSA700_SC_C(K)                                                                               \
  K(R, sd_holonomic, "sd_holonomic") K(R, sd_v_accLowPass, "sd_v_accLowPass")                         \
  K(R, sd_w_mag_spat, "sd_w_mag_spat") K(R, sd_w_mag, "sd_w_mag") K(R, stab_sd_v_mag, "stab.sd_v_mag") \
  K(R, dp_boost, "dp_boost") K(R, p_mag_spat, "p_mag_spat") K(R, tau_acc, "tau_acc")                  \
  K(R, tau_magavg, "tau_magavg") K(R, tau_magvar, "tau_magvar") K(R, tau_vel, "tau_vel")              \
  K(R, tau_mag_max, "tau_mag_max") K(R, velocity_holonomic, "velocity_holonomic")                     \
  K(R, velocity_zero_rotation, "velocity_zero_rotation")

namespace zorvek {

namespace {

// FUSA700_SC_WRITE and FUSA700_SC_READ paste the kind onto scWrite_ and scRead_, so a new kind in
// a segment needs a function of that name in both directions.
void scWrite_R(SettingsFile& t, const std::string& p, const char* k, double v) { paramio::put(t, p, k, v); }
void scWrite_MS(SettingsFile& t, const std::string& p, const char* k, int64_t ms) {
  paramio::putMilliseconds(t, p, k, ms);
}
void scRead_R(const SettingsFile& t, const std::string& p, const char* k, double& v) { paramio::get(t, p, k, v); }
void scRead_MS(const SettingsFile& t, const std::string& p, const char* k, int64_t& ms) {
  paramio::getMilliseconds(t, p, k, ms);
}

// Page slot k (byte 22 + 4k) of each value; the two millisecond counts are slots 15 and 17.
enum { kSlots = 44, kCoastingSlot = 15, kOutageSlot = 17 };

struct Slots {
  double* at[kSlots];  // null for the millisecond slots
};

// The order is the page layout, so inserting an entry shifts the values behind it. Slot 12 is
// nrMagCheck[0] at byte 22 + 4 * 12 = 70, and the last, slot 43, is gnssPlatform at bytes 194 to
// 197. An entry left off the end becomes null and would be skipped silently. The pointers lead
// into s, which must outlive the table.
Slots slotsOf(Fusa700ScenarioParams& s) {
  Fusa700InitialConditions& ic = s.initialConditions;
  return Slots{{&s.accDivMon_tauDecay, &s.accDivMon_threshold, &s.accDivMon_time,
                &s.accDivMon_time_above_threshold, &s.c_baroadaptation, &s.f_acc_boost, &s.f_acc_clip,
                &s.f_gyr_clip, &s.cZruSamplesThreshold, &s.f_cZruNoise, &s.f_mag_temporal_min,
                &s.f_mag_temporal_max, &s.nrMagCheck[0], &s.nrMagCheck[1], &s.f_magvar, nullptr,
                &s.gnssLocalConstant, nullptr, &s.gnssPositionAccuracyThreshold, &s.sd_holonomic,
                &s.sd_v_accLowPass, &s.sd_w_mag_spat, &s.sd_w_mag, &s.stab_sd_v_mag, &s.p_mag_spat,
                &s.dp_boost, &s.tau_acc, &s.tau_magavg, &s.tau_magvar, &s.tau_vel, &s.tau_mag_max,
                &s.velocity_holonomic, &s.velocity_zero_rotation, &ic.sd_init_acc, &ic.sd_init_accBias,
                &ic.sd_init_mag, &ic.sd_init_gyrBias, &ic.sd_init_magVar, &ic.sd_init_orient[0],
                &ic.sd_init_orient[1], &ic.sd_init_orient[2], &ic.sd_init_pos, &ic.sd_init_vel,
                &s.gnssPlatform}};
}

}  // namespace

#define FUSA700_SC_WRITE(kind, member, key) scWrite_##kind(tree, prefix, key, member);
#define FUSA700_SC_READ(kind, member, key) scRead_##kind(tree, prefix, key, member);

// The position in this list is the bit number, in step with enum Flag: gnssUpdate is entry 2, so
// it stands for mask 4.
const char* const Fusa700ScenarioParams::kFlagKeys[FlagCount] = {
    "doAccUpdate",    "barometerUpdate",     "gnssUpdate",            "holonomicUpdate",
    "magFieldUpdate", "doMagAidedVruUpdate", "doContinuousZruUpdate", "doIcc"};

Fusa700ScenarioParams::~Fusa700ScenarioParams() = default;

void Fusa700ScenarioParams::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  // Clearing comes first because the loop below just sets bits: without it a flag from an earlier
  // read would survive a false key. Bits 8 to 15 end up zero too.
  flags = 0;
  FUSA700_SC_A(FUSA700_SC_READ)
  FUSA700_SC_B(FUSA700_SC_READ)
  FUSA700_SC_G(FUSA700_SC_READ)
  FUSA700_SC_C(FUSA700_SC_READ)
  paramio::getArray(tree, prefix, "nrMagCheck", nrMagCheck, 2);
  // With doAccUpdate and doIcc true and the rest false the word becomes 1 + 128 = 129.
  for (int b = 0; b < FlagCount; ++b)
    if (paramio::value(tree, prefix, kFlagKeys[b]).toBool()) setFlag(static_cast<Flag>(b), true);
  type = paramio::value(tree, prefix, "gp.type").toInt32();
  version = paramio::value(tree, prefix, "gp.version").toInt32();
  const std::string text = paramio::value(tree, prefix, "gp.scenario").toStdString();
  // The text goes into a local buffer first, so a label that is too long leaves m_label as it was.
  // Nineteen characters plus the terminator fill the 20 bytes.
  char label[sizeof m_label];
  if (strcpy_s(label, sizeof label, text.c_str()) != 0) throw ZvException(256, "strcpy failed", false);
  std::memcpy(m_label, label, sizeof m_label);
  filterTypeVersion.readFromFile(tree, prefix);
  initialConditions.readFromFile(tree, prefix);
}

// Bits 8 to 15 of flags do not reach the tree; a record that must keep them has to travel through
// the page.
void Fusa700ScenarioParams::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  FUSA700_SC_A(FUSA700_SC_WRITE)
  paramio::put(tree, prefix, "nrMagCheck", Vector(2, nrMagCheck));
  FUSA700_SC_B(FUSA700_SC_WRITE)
  FUSA700_SC_G(FUSA700_SC_WRITE)
  FUSA700_SC_C(FUSA700_SC_WRITE)
  for (int b = 0; b < FlagCount; ++b) paramio::put(tree, prefix, kFlagKeys[b], flag(static_cast<Flag>(b)));
  filterTypeVersion.writeToFile(tree, prefix);
  paramio::put(tree, prefix, "gp.type", type);
  paramio::put(tree, prefix, "gp.version", version);
  tree.setSetting(prefix, "gp.scenario", Variant(m_label));
  initialConditions.writeToFile(tree, prefix);
}

void Fusa700ScenarioParams::writeToDecryptedScenarioPage(void* raw) {
  DecryptedScenarioPage& page = *static_cast<DecryptedScenarioPage*>(raw);
  // Identity values are cut to their low byte, so a type of 300 would be stored as 44.
  page.type = static_cast<uint8_t>(type & 0xFF);
  page.version = static_cast<uint8_t>(version & 0xFF);
  page.setLabel(m_label);
  const Slots s = slotsOf(*this);
  // Slots 15 and 17 are null in the table and are filled after the loop, converted from
  // milliseconds: 15000 becomes 15.0.
  for (size_t k = 0; k < kSlots; ++k)
    if (s.at[k]) page.setValue(k, *s.at[k]);
  page.setValue(kCoastingSlot, static_cast<double>(gnssCoastingTime) * 0.001);
  page.setValue(kOutageSlot, static_cast<double>(gnssOutageThreshold) * 0.001);
  page.setFlags(flags);
}

void Fusa700ScenarioParams::readFromDecryptedScenarioPage(const void* raw) {
  const DecryptedScenarioPage& page = *static_cast<const DecryptedScenarioPage*>(raw);
  const Slots s = slotsOf(*this);
  for (size_t k = 0; k < kSlots; ++k)
    if (s.at[k]) *s.at[k] = page.value(k);
  // Seconds from the page become whole milliseconds again, so a slot value of 0.25 gives 250.
  gnssCoastingTime = paramio::secondsToMilliseconds(page.value(kCoastingSlot), "gnssCoastingTime");
  gnssOutageThreshold = paramio::secondsToMilliseconds(page.value(kOutageSlot), "gnssOutageThreshold");
  // The word is replaced whole, so bits 8 to 15 come along here, unlike in readFromFile.
  flags = page.flagWord();
}

}  // namespace zorvek
