/*
 * Moves a 3i scenario record between its members, a settings tree and the fixed layout of a
 * decrypted scenario page, and can fill it with a built-in default set. Page access, the defaults
 * and the writing of numeric values to the tree share one table of member pointers, whose order is
 * the slot order of the page. Reading from the tree goes key by key instead, so a new value has to
 * be added there separately. The switches are bits of a single 16-bit word, and their bit order is
 * shared by the key table and the default switches.
 */
#include "fusa3iscenarioparams.h"

#include <cstring>

#include "paramio.h"
#include "scenariopage.h"
#include "zorvek_compat.h"

namespace zorvek {

namespace {

// The 3i filter's own type and version.
void ownTypeAndVersion(FilterTypeVersion& t) {
  // Used by the constructor, by the defaults, and as the fallback when a settings tree yields no
  // filter type.
  t.filterType = 'I';
  t.versionMajor = 5, t.versionMinor = 1, t.versionRevision = 0;
}

// The page slots (byte 22 + 4·k) of the record's values.
struct Slots {
  // The pointers refer into the record and own nothing, so a table is usable only while its record
  // lives.
  double* at[DecryptedScenarioPage::kValueCount];
};

// The position in this list is the contract: kDefaults, the key list in writeToFile and the page
// all index by it. Moving one entry would shift values without any error. For example, entry 19 is
// tau_acc, whose default is 10 and whose page position is byte 22 + 4 * 19 = 98. A forgotten entry
// would leave a null pointer at the end, which the loops over kValueCount dereference.
Slots slotsOf(Fusa3iScenarioParams& s) {
  Fusa3iInitialConditions& ic = s.initialConditions;
  return Slots{{&s.dp_boost,
                &s.f_acc_clip,
                &s.f_acc_dynamic,
                &s.f_clipSolve_boost[0],
                &s.f_clipSolve_boost[1],
                &s.f_clipSolve_boost[2],
                &s.f_clipSolve_boost[3],
                &s.f_gyr_clip,
                &s.f_gyr_dynamic,
                &s.f_mag_temporal_max,
                &s.f_mag_temporal_min,
                &s.f_magvar,
                &s.nrMagCheck[0],
                &s.nrMagCheck[1],
                &s.p_mag_spat,
                &s.sd_v_accLowPass,
                &s.sd_w_mag_spat,
                &s.sd_w_mag,
                &s.stab_sd_v_mag,
                &s.tau_acc,
                &s.tau_mag_local,
                &s.tau_mag_max,
                &s.tau_magavg,
                &s.tau_magvar,
                &s.tau_vel,
                &s.validity_accThreshold,
                &s.validity_magThreshold,
                &s.validity_gyroBiasThreshold,
                &s.validity_angularUncertaintyThreshold,
                &s.zruDuration,
                &s.f_zruThreshold,
                &s.omegaRedefTyp,
                &s.maxRedefRate,
                &s.delta_x0_threshold,
                &s.sdHeading_threshold,
                &s.magDist_threshold,
                &s.magVerticalAngle,
                &s.magDistNorm_max,
                &s.tau_redefine_temporal,
                &s.tau_redefine_delta_x0,
                &s.tau_redefine_sdHeading,
                &s.omegaRedefMin,
                &s.accDivMon_threshold,
                &s.accDivMon_time,
                &s.accDivMon_time_above_threshold,
                &s.accDivMon_tauDecay,
                &s.f_acc_boost,
                &s.f_zruNoise,
                &s.f_cZruNoise,
                &s.cZruSamplesThreshold,
                &s.orv_C,
                &s.orv_N_ratio,
                &s.orv_threshold_b,
                &s.orv_threshold_MM,
                &s.orv_f_gyrRange,
                &ic.sd_init_acc,
                &ic.sd_init_gyrBias,
                &ic.sd_init_mag,
                &ic.sd_init_magvar,
                &ic.sd_init_orient}};
}

// The default set, in slot order.
const double kDefaults[DecryptedScenarioPage::kValueCount] = {
    10.0, 1.0,   0.0,   0.25, 0.1,   0.25,  1000.0, 0.5,  2e-9,  100.0, 1.0,   500.0, 2.0,    50.0,    0.1,
    0.05, 0.03,  0.001, 0.01, 10.0,  1.0,   1.0,    8.0,  0.1,   2.0,   100.0, 100.0, 100.0,  100.0,   2.0,
    6.0,  100.0, 50.0,  0.5,  0.6,   0.1,   85.0,   2.0,  2.0,   0.1,   0.1,   5.0,   0.5,    1.0,     0.5,
    0.1,  200.0, 0.2,   1.0,  100.0, 1.0,   100.0,  1e4,  0.2,   0.8,   1.0,   0.15,  0.01,   0.01,    0.3};

double real(const SettingsFile& tree, const std::string& prefix, const char* key) {
  return paramio::value(tree, prefix, key).toZvReal();
}

}  // namespace

// The index is the bit number in the flag word and has to match the Flag enumeration, because
// writeToFile casts the index to Flag. doAccUpdate is bit 0 and doIcc is bit 14.
const char* const Fusa3iScenarioParams::kFlagKeys[FlagCount] = {
    "doAccUpdate",         "doClipSolve",        "doMagUpdate",        "doRedefine",
    "doOrvInUse",          "doRedefineTemporal", "doRedefineDelta_x0", "noRedefineMagDist",
    "doRedefineSdHeading", "doRedefineSpatial",  "doRedefineDominantMagField",
    "convergeNorthWithoutRedefine", "doCZruUpdate", "doMagAidedVruUpdate", "doIcc"};

// The default scenario is not loaded here; that takes a call to initHardCoded.
Fusa3iScenarioParams::Fusa3iScenarioParams() { ownTypeAndVersion(filterTypeVersion); }

Fusa3iScenarioParams::~Fusa3iScenarioParams() = default;

// Assigns member by member as it reads, so an exception part-way leaves new values mixed with old
// ones. Page slots play no part here; each member is matched to its key by hand.
void Fusa3iScenarioParams::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  // The loop below only ever sets bits, so those of an earlier scenario must be cleared first.
  flags = 0;
  // Bit b belongs to key b: a true doMagUpdate, at index 2, adds 4 to the word.
  for (int b = 0; b < FlagCount; ++b)
    if (paramio::value(tree, prefix, kFlagKeys[b]).toBool()) flags = static_cast<uint16_t>(flags | (1u << b));
  dp_boost = real(tree, prefix, "dp_boost");
  f_acc_clip = real(tree, prefix, "f_acc_clip");
  f_acc_dynamic = real(tree, prefix, "f_acc_dynamic");
  // The four factors share one key, although they take four separate slots in the page.
  paramio::getArray(tree, prefix, "f_clipSolve_boost", f_clipSolve_boost, 4);
  f_gyr_clip = real(tree, prefix, "f_gyr_clip");
  f_gyr_dynamic = real(tree, prefix, "f_gyr_dynamic");
  f_mag_temporal_max = real(tree, prefix, "f_mag_temporal_max");
  f_mag_temporal_min = real(tree, prefix, "f_mag_temporal_min");
  f_magvar = real(tree, prefix, "f_magvar");
  const std::string text = paramio::value(tree, prefix, "gp.scenario").toStdString();
  char label[sizeof m_label];
  // The text is copied to a scratch buffer first, so m_label changes only when the copy succeeds.
  // A label that does not fit leaves the previous one whole instead of cut or emptied.
  if (strcpy_s(label, sizeof label, text.c_str()) == 0) std::memcpy(m_label, label, sizeof m_label);
  type = paramio::value(tree, prefix, "gp.type").toInt32();
  version = paramio::value(tree, prefix, "gp.version").toInt32();
  // A missing filter type is not an error here: the record then takes the filter's own type and
  // version.
  if (!filterTypeVersion.readFromFileNoThrow(tree, prefix)) ownTypeAndVersion(filterTypeVersion);
  maxRedefRate = real(tree, prefix, "maxRedefRate");
  paramio::getArray(tree, prefix, "nrMagCheck", nrMagCheck, 2);
  omegaRedefTyp = real(tree, prefix, "omegaRedefTyp");
  p_mag_spat = real(tree, prefix, "p_mag_spat");
  sd_v_accLowPass = real(tree, prefix, "sd_v_accLowPass");
  sd_w_mag_spat = real(tree, prefix, "sd_w_mag_spat");
  sd_w_mag = real(tree, prefix, "sd_w_mag");
  stab_sd_v_mag = real(tree, prefix, "stab.sd_v_mag");
  tau_acc = real(tree, prefix, "tau_acc");
  tau_mag_local = real(tree, prefix, "tau_mag_local");
  tau_mag_max = real(tree, prefix, "tau_mag_max");
  tau_magavg = real(tree, prefix, "tau_magavg");
  tau_magvar = real(tree, prefix, "tau_magvar");
  tau_vel = real(tree, prefix, "tau_vel");
  validity_accThreshold = real(tree, prefix, "validity.accThreshold");
  validity_magThreshold = real(tree, prefix, "validity.magThreshold");
  validity_gyroBiasThreshold = real(tree, prefix, "validity.gyroBiasThreshold");
  validity_angularUncertaintyThreshold = real(tree, prefix, "validity.angularUncertaintyThreshold");
  zruDuration = real(tree, prefix, "zruDuration");
  // Accepts two spellings of this key and prefers the correct one. When neither is present, the
  // lookup goes ahead under the misspelled key. writeToFile uses the correct spelling only.
  f_zruThreshold = real(tree, prefix, tree.hasSetting(prefix, "f_zruThreshold") ? "f_zruThreshold" : "f_zruTheshold");
  delta_x0_threshold = real(tree, prefix, "delta_x0_threshold");
  sdHeading_threshold = real(tree, prefix, "sdHeading_threshold");
  magDist_threshold = real(tree, prefix, "magDist_threshold");
  magVerticalAngle = real(tree, prefix, "magVerticalAngle");
  magDistNorm_max = real(tree, prefix, "magDistNorm_max");
  tau_redefine_temporal = real(tree, prefix, "tau_redefine_temporal");
  tau_redefine_delta_x0 = real(tree, prefix, "tau_redefine_delta_x0");
  tau_redefine_sdHeading = real(tree, prefix, "tau_redefine_sdHeading");
  omegaRedefMin = real(tree, prefix, "omegaRedefMin");
  accDivMon_threshold = real(tree, prefix, "accDivMon_threshold");
  accDivMon_tauDecay = real(tree, prefix, "accDivMon_tauDecay");
  accDivMon_time = real(tree, prefix, "accDivMon_time");
  accDivMon_time_above_threshold = real(tree, prefix, "accDivMon_time_above_threshold");
  f_acc_boost = real(tree, prefix, "f_acc_boost");
  f_zruNoise = real(tree, prefix, "f_zruNoise");
  f_cZruNoise = real(tree, prefix, "f_cZruNoise");
  // Read as an unsigned whole number although the member is a double, like every other entry of
  // the slot table.
  cZruSamplesThreshold = paramio::value(tree, prefix, "cZruSamplesThreshold").toUint32();
  orv_C = real(tree, prefix, "orv_C");
  orv_N_ratio = real(tree, prefix, "orv_N_ratio");
  orv_threshold_b = real(tree, prefix, "orv_threshold_b");
  orv_threshold_MM = real(tree, prefix, "orv_threshold_MM");
  orv_f_gyrRange = real(tree, prefix, "orv_f_gyrRange");
  // The initial conditions read their own keys under the same prefix; they are the last five slots
  // of the page.
  initialConditions.readFromFile(tree, prefix);
}

// Writes the keys that readFromFile expects, so a written record can be read back. Numeric values
// go through the slot table, while arrays, label, type and initial conditions are written
// separately.
void Fusa3iScenarioParams::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  using paramio::put;
  // The bit index doubles as the Flag value, so each switch is written under the key it is read
  // from.
  for (int b = 0; b < FlagCount; ++b) put(tree, prefix, kFlagKeys[b], flag(static_cast<Flag>(b)));
  // slotsOf hands out writable pointers, hence the cast; this method only reads through them.
  Slots s = slotsOf(const_cast<Fusa3iScenarioParams&>(*this));
  // Values by key; the arrays as vectors.
  const char* const keys[] = {"dp_boost", "f_acc_clip", "f_acc_dynamic", nullptr, nullptr, nullptr, nullptr,
                              "f_gyr_clip", "f_gyr_dynamic", "f_mag_temporal_max", "f_mag_temporal_min",
                              "f_magvar", nullptr, nullptr, "p_mag_spat", "sd_v_accLowPass", "sd_w_mag_spat",
                              "sd_w_mag", "stab.sd_v_mag", "tau_acc", "tau_mag_local", "tau_mag_max",
                              "tau_magavg", "tau_magvar", "tau_vel", "validity.accThreshold",
                              "validity.magThreshold", "validity.gyroBiasThreshold",
                              "validity.angularUncertaintyThreshold", "zruDuration", "f_zruThreshold",
                              "omegaRedefTyp", "maxRedefRate", "delta_x0_threshold", "sdHeading_threshold",
                              "magDist_threshold", "magVerticalAngle", "magDistNorm_max",
                              "tau_redefine_temporal", "tau_redefine_delta_x0", "tau_redefine_sdHeading",
                              "omegaRedefMin", "accDivMon_threshold", "accDivMon_time",
                              "accDivMon_time_above_threshold", "accDivMon_tauDecay", "f_acc_boost",
                              "f_zruNoise", "f_cZruNoise", "cZruSamplesThreshold", "orv_C", "orv_N_ratio",
                              "orv_threshold_b", "orv_threshold_MM", "orv_f_gyrRange"};
  // Runs over the keys, not over kValueCount: the list has 55 entries and stops before the five
  // initial conditions. Null keys hold the places of array elements, slots 3 to 6 and 12 to 13, so
  // that later keys stay aligned with their slots.
  for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k)
    if (keys[k]) put(tree, prefix, keys[k], *s.at[k]);
  // Fills in what the null keys skipped, each array as one vector under a single key.
  put(tree, prefix, "f_clipSolve_boost", Vector(4, f_clipSolve_boost));
  put(tree, prefix, "nrMagCheck", Vector(2, nrMagCheck));
  tree.setSetting(prefix, "gp.scenario", Variant(m_label));
  put(tree, prefix, "gp.type", type);
  put(tree, prefix, "gp.version", version);
  filterTypeVersion.writeToFile(tree, prefix);
  initialConditions.writeToFile(tree, prefix);
}

// raw must point to a writable DecryptedScenarioPage; the cast does not check it. The filter type
// and version are not passed to the page here.
void Fusa3iScenarioParams::writeToDecryptedScenarioPage(void* raw) {
  DecryptedScenarioPage& page = *static_cast<DecryptedScenarioPage*>(raw);
  // Type and version have one byte each in the page, so only the low eight bits survive: 300 would
  // be stored as 44.
  page.type = static_cast<uint8_t>(type & 0xFF);
  page.version = static_cast<uint8_t>(version & 0xFF);
  page.setLabel(m_label);
  const Slots s = slotsOf(*this);
  // Slots lie four bytes apart, so a double cannot keep its full precision in the page. Values
  // read back may differ slightly from those written.
  for (size_t k = 0; k < DecryptedScenarioPage::kValueCount; ++k) page.setValue(k, *s.at[k]);
  page.setFlags(flags);
}

// Restores the values and the flag word only. Type, version, label and filter type keep what the
// record held before, so a caller that needs them must set them itself.
void Fusa3iScenarioParams::readFromDecryptedScenarioPage(const void* raw) {
  const DecryptedScenarioPage& page = *static_cast<const DecryptedScenarioPage*>(raw);
  const Slots s = slotsOf(*this);
  // Writes through the pointers straight into the members, including those of the initial
  // conditions.
  for (size_t k = 0; k < DecryptedScenarioPage::kValueCount; ++k) *s.at[k] = page.value(k);
  flags = page.flagWord();
}

// Replaces the values, label, type and version with the default scenario, but leaves two of the
// switches as they were.
void Fusa3iScenarioParams::initHardCoded() {
  const Slots s = slotsOf(*this);
  for (size_t k = 0; k < DecryptedScenarioPage::kValueCount; ++k) *s.at[k] = kDefaults[k];
  // In bit order, so the true entries at 0, 2, 3 and 9 are doAccUpdate, doMagUpdate, doRedefine
  // and doRedefineSpatial.
  const bool on[FlagCount] = {true,  false, true,  true,  false, false, false, false,
                              false, true,  false, false, false, false, false};
  // DoOrvInUse and DoIcc are skipped and keep their current state, so their entries in the table
  // above have no effect.
  for (int b = 0; b < FlagCount; ++b)
    if (b != DoOrvInUse && b != DoIcc) setFlag(static_cast<Flag>(b), on[b]);
  // Needs room for five characters in m_label, counting the terminating null.
  std::strcpy(m_label, "demo");
  type = 38;
  // 255 is the largest version that the page's single byte can hold unchanged.
  version = 255;
  ownTypeAndVersion(filterTypeVersion);
}

}  // namespace zorvek
