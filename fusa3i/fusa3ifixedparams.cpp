/*
 * Moves the product tuning between three forms: the member fields, a settings tree and the binary
 * scenario page, and fills it for the five built-in sets. The tree form is driven by the field
 * list macro, so reading and writing share one order and one set of keys. The page form uses a
 * hand-kept pointer table for the doubles and packs the switches into a single word. The built-in
 * sets go through one function that combines shared constants with a row of per-product values.
 */
#include "fusa3ifixedparams.h"

#include "paramio.h"
#include "scenariopage.h"

namespace zorvek {

namespace {

// The paged doubles in field order (slot k at byte 22 + 4·k): 12, 13 and 31 of them.
template <typename F>
void forPagedDoubles(Fusa3iFixedParams& s, F&& f) {
  // The position in this table decides the place in the page, so a new entry in the middle shifts
  // the bytes of those after it. Slot 0 is accCalIgnoreTime at byte 22 and slot 12,
  // f_acc_boost_decrease_time, is at byte 70.
  double* const slots[] = {
      &s.accCalIgnoreTime, &s.accCalInclinationThreshold, &s.accCalLowPassEstimationTime,
      &s.accCalMaxGainDiffSanityCheck, &s.accCalMaxUpdates, &s.accCalOmegaStillness,
      &s.accCalPosNegEstimationTime, &s.accCalFusaCorrectionThreshold, &s.accDivMon_threshold_highBoost,
      &s.accMaxStillness, &s.angleDiffFromModelMax, &s.dipDiffFromModelMax,
      &s.f_acc_boost_decrease_time, &s.f_acc_boost_increase_time, &s.f_gyrLPF_dynamic, &s.f_mag_gyrBiasStd_exp,
      &s.f_mag_gyrBiasStdMax, &s.f_mag_gyrBiasStdMin, &s.f_mag_magAvgVar_exp, &s.f_mag_magAvgVarMin,
      &s.f_magDist, &s.f_tau_gyrBiasStdMax, &s.f_tau_gyrBiasStdMin, &s.f_tau_magDistAvgMax,
      &s.f_tau_magDistAvgMin,
      &s.gyrBiasStdMax, &s.gyrBiasStdMin, &s.gyrBiasUncertainty_th, &s.initial_f_acc_boost_max,
      &s.initial_f_acc_boost_min, &s.m0defNorm, &s.magDistAvgMax, &s.magDistAvgMin, &s.magDistMax,
      &s.magDistMin, &s.magResTh, &s.magResThGyrBias, &s.magResTimeD, &s.magResTimeU,
      &s.magResWinCountDelayTime, &s.magResWinTh, &s.magResWinTime, &s.magVarInputClamp,
      &s.normDiffFromModelMax, &s.nrZruCheck, &s.omegaMaxStillness, &s.sd_v_m0def, &s.sd_v_mag,
      &s.sigmaDqZruThreshold, &s.sigmaDvZruThreshold, &s.stillnessDetectionRate, &s.tau_f_gyrLPF_dynamic,
      &s.tauMagAvg0, &s.tauMagDistAvgD, &s.tauMagDistAvgU, &s.tauMagVar};
  // Checks the number of slots but not their order: two swapped entries still compile. The last
  // slot, 55, starts at byte 242 and ends at 245, just before the untouched range.
  static_assert(sizeof slots / sizeof slots[0] == 56, "56 paged values");
  for (size_t k = 0; k < 56; ++k) f(k, *slots[k]);
}

}  // namespace

Fusa3iFixedParams::~Fusa3iFixedParams() = default;

void Fusa3iFixedParams::readFromFile(const SettingsFile& tree, const std::string& prefix) {
// Expands to one paramio::get per field, with the overload picked by the field's type. The keys
// are spelled out in the list because some, such as "gp.type", are not valid member names.
#define FUSA3I_FIXED_READ(kind, field, key) paramio::get(tree, prefix, key, field);
  FUSA3I_FIXED_FIELDS(FUSA3I_FIXED_READ)
#undef FUSA3I_FIXED_READ
}

void Fusa3iFixedParams::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA3I_FIXED_WRITE(kind, field, key) paramio::put(tree, prefix, key, field);
  FUSA3I_FIXED_FIELDS(FUSA3I_FIXED_WRITE)
#undef FUSA3I_FIXED_WRITE
}

// The argument must point to a DecryptedScenarioPage, as the cast is unchecked. Of the identity
// fields, gp_filter, gp_filterVersion and gp_supportedDevices have no place in the page and are
// not written.
void Fusa3iFixedParams::writeToDecryptedScenarioPage(void* raw) {
  DecryptedScenarioPage& page = *static_cast<DecryptedScenarioPage*>(raw);
  // Only the low byte is kept: the built-in types 201 to 207 fit, whereas 256 would be stored as
  // 0.
  page.type = static_cast<uint8_t>(gp_type & 0xFF);
  page.version = static_cast<uint8_t>(gp_version & 0xFF);
  page.setLabel(gp_scenario.c_str());
  // The callback takes the value by copy, so this pass leaves the parameters as they were although
  // the slots are mutable.
  forPagedDoubles(*this, [&](size_t k, double v) { page.setValue(k, v); });
  // Bits 0 to 2 carry the gain enable bits; higher bits of the field are masked off so that they
  // cannot spill into the switches.
  uint16_t word = static_cast<uint16_t>(accCalEnableGainBitfield & 7);
  const bool bits[] = {doAccDivergenceSensorFrame, doAccDivMon_alternative, doAccelerometerAutoCalibration,
                       doContinuousZruUpdate,      dom0defUpdate,           doProjectMagOnHoriPlane};
  // Switch i lands on bit 3 + i. For the MkIV100 set, gain bits 4, doAccDivMon_alternative (bit 4,
  // 16) and dom0defUpdate (bit 7, 128) give 148.
  for (int i = 0; i < 6; ++i)
    if (bits[i]) word = static_cast<uint16_t>(word | (1u << (3 + i)));
  page.setFlags(word);
}

// ---- Built-in product sets ---------------------------------------------------------------

namespace {

// The values that differ between the sets (table order of the product tables).
struct ProductRow {
  // The rows below fill these members by position, so reordering them means reordering the five
  // rows as well; swapped doubles would compile without complaint.
  int type, version;
  unsigned ids[2];
  bool sensorFrame, alternative;
  // The short names differ from their targets: fTauBiasMax goes to f_tau_gyrBiasStdMax, biasStdMax
  // to gyrBiasStdMax and tauDistU to tauMagDistAvgU.
  double f_magDist, fTauBiasMax, fTauBiasMin, fTauDistMax, fTauDistMin, biasStdMax, biasStdMin, distAvgMax,
      distAvgMin, nrZruCheck, omegaMax, sigmaDq, sigmaDv, detectionRate, tauMagAvg0, tauDistU, tauMagVar;
};

const ProductRow kMkIV1 = {203, 13, {0x02880000u, 0x03880000u}, true, false, 20000, 2.2, 0.6, 1.8, 1.2, 0.1, 0.003,
                           0.2, 0.003, 1e12, 30, 4, 3, 10, 2, 1000, 0.1};
const ProductRow kMkIV10 = {202, 14, {0x02600000u, 0x03600000u}, false, false, 2000, 2.2, 0.6, 1.4, 0.7, 0.07, 0.005,
                            0.002, 0.0003, 1e12, 3, 2, 2, 10, 1, 500, 0.05};
const ProductRow kMkIV100 = {201, 13, {0x02700000u, 0x03700000u}, false, true, 10000, 2.4, 0.9, 1.6, 0.9, 0.07, 0.005,
                             0.002, 0.0003, 2, 2.5, 1.5, 1.5, 1, 1, 500, 0.05};
// Tuned as kMkIV10 except for f_magDist, 300000 against 2000; a change meant for both has to be
// made in both rows.
const ProductRow kMkV10 = {207, 3, {0x02680000u, 0x03680000u}, false, false, 300000, 2.2, 0.6, 1.4, 0.7, 0.07, 0.005,
                           0.002, 0.0003, 1e12, 3, 2, 2, 10, 1, 500, 0.05};
// Tuned as kMkIV100 except for f_magDist, 300000 against 10000.
const ProductRow kMkV100 = {206, 4, {0x02780000u, 0x03780000u}, false, true, 300000, 2.4, 0.9, 1.6, 0.9, 0.07, 0.005,
                            0.002, 0.0003, 2, 2.5, 1.5, 1.5, 1, 1, 500, 0.05};

// Assigns the 69 fields in list order. A field added to the list but not here keeps its zero or
// empty value in the five sets.
void applyProduct(Fusa3iFixedParams& s, const ProductRow& r) {
  s.accCalEnableGainBitfield = 4;
  s.accCalIgnoreTime = 5;
  s.accCalInclinationThreshold = 30;
  s.accCalLowPassEstimationTime = 1;
  s.accCalMaxGainDiffSanityCheck = 0.1;
  s.accCalMaxUpdates = 10;
  s.accCalOmegaStillness = 50;
  s.accCalPosNegEstimationTime = 0.1;
  s.accCalFusaCorrectionThreshold = 3;
  s.accDivMon_threshold_highBoost = 2;
  s.accMaxStillness = 0.5;
  s.angleDiffFromModelMax = 6;
  s.dipDiffFromModelMax = 3.5;
  s.doAccDivergenceSensorFrame = r.sensorFrame;
  s.doAccDivMon_alternative = r.alternative;
  s.doAccelerometerAutoCalibration = false;
  s.doContinuousZruUpdate = false;
  s.dom0defUpdate = true;
  s.doProjectMagOnHoriPlane = false;
  s.f_acc_boost_decrease_time = 60;
  s.f_acc_boost_increase_time = 5;
  s.f_gyrLPF_dynamic = 0.01;
  s.f_mag_gyrBiasStd_exp = 2;
  s.f_mag_gyrBiasStdMax = 1;
  s.f_mag_gyrBiasStdMin = 0.15;
  s.f_mag_magAvgVar_exp = 1.5;
  s.f_mag_magAvgVarMin = 0.5;
  s.f_magDist = r.f_magDist;
  s.f_tau_gyrBiasStdMax = r.fTauBiasMax;
  s.f_tau_gyrBiasStdMin = r.fTauBiasMin;
  s.f_tau_magDistAvgMax = r.fTauDistMax;
  s.f_tau_magDistAvgMin = r.fTauDistMin;
  s.gp_filter = "FUSA-3i";
  s.gp_filterVersion = "5.1";
  s.gp_scenario = "fixed";
  // Starting from a new list keeps the result at exactly two ids, even if the object already held
  // some.
  s.gp_supportedDevices = IntList();
  // Appended (the list's addValue adds to every element, which would leave it empty).
  s.gp_supportedDevices.append(r.ids[0]);
  s.gp_supportedDevices.append(r.ids[1]);
  s.gp_type = r.type;
  s.gp_version = r.version;
  s.gyrBiasStdMax = r.biasStdMax;
  s.gyrBiasStdMin = r.biasStdMin;
  s.gyrBiasUncertainty_th = 0.007;
  s.initial_f_acc_boost_max = 1000;
  s.initial_f_acc_boost_min = 300;
  s.m0defNorm = 1;
  s.magDistAvgMax = r.distAvgMax;
  s.magDistAvgMin = r.distAvgMin;
  s.magDistMax = 1;
  s.magDistMin = 0.00002;
  s.magResTh = 1.5;
  s.magResThGyrBias = 0.03;
  s.magResTimeD = 3;
  s.magResTimeU = 0.6;
  s.magResWinCountDelayTime = 0.05;
  s.magResWinTh = 0.7;
  s.magResWinTime = 0.06;
  s.magVarInputClamp = 0.04;
  s.normDiffFromModelMax = 0.03;
  s.nrZruCheck = r.nrZruCheck;
  s.omegaMaxStillness = r.omegaMax;
  s.sd_v_m0def = 0.3;
  s.sd_v_mag = 0.0136;
  s.sigmaDqZruThreshold = r.sigmaDq;
  s.sigmaDvZruThreshold = r.sigmaDv;
  s.stillnessDetectionRate = r.detectionRate;
  s.tau_f_gyrLPF_dynamic = 1.5;
  s.tauMagAvg0 = r.tauMagAvg0;
  s.tauMagDistAvgD = 15;
  s.tauMagDistAvgU = r.tauDistU;
  s.tauMagVar = r.tauMagVar;
}

}  // namespace

// The base constructor has zeroed the fields before this body runs. The rows are
// constant-initialised, so a set can also be built while other static objects are being
// constructed.
MkIV1FixedParams::MkIV1FixedParams() { applyProduct(*this, kMkIV1); }
MkIV1FixedParams::~MkIV1FixedParams() = default;
MkIV10FixedParams::MkIV10FixedParams() { applyProduct(*this, kMkIV10); }
MkIV10FixedParams::~MkIV10FixedParams() = default;
MkIV100FixedParams::MkIV100FixedParams() { applyProduct(*this, kMkIV100); }
MkIV100FixedParams::~MkIV100FixedParams() = default;
MkV10FixedParams::MkV10FixedParams() { applyProduct(*this, kMkV10); }
MkV10FixedParams::~MkV10FixedParams() = default;
MkV100FixedParams::MkV100FixedParams() { applyProduct(*this, kMkV100); }
MkV100FixedParams::~MkV100FixedParams() = default;

}  // namespace zorvek
