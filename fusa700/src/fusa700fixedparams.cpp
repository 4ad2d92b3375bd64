/*
 * Moves the fixed parameter set between settings trees, scenario pages and built-in product
 * defaults. Reading, writing and page packing all expand the one field list FUSA700_FIXED_FIELDS,
 * so a field added there takes part in each. The product classes instead start from fill, which
 * sets the shared values directly and takes the differing ones from a ProductRow.
 */
#include "fusa700fixedparams.h"

#include <cstring>

#include "paramio.h"
#include "scenariopage.h"

namespace zorvek {

namespace {

using paramio::get;
using paramio::put;

// Product codes (a string list) or sign-extended id numbers, appended.
void get(const SettingsFile& t, const std::string& p, const char* k, DeviceIdList& v) {
  const Variant value = paramio::value(t, p, k);
  if (value.type() == Variant::TypeLabelList) {
    for (const Label& code : value.toLabelList()) {
      // The code must leave room for its terminator in productCode. Codes ahead of an overlong one
      // have already been appended when this throws.
      if (std::strlen(code.c_str()) > sizeof(ZvDeviceId::productCode) - 1)
        throw ZvException(256, paramio::fullName(t, p, k) + ": product code longer than 23 characters");
      v.append(ZvDeviceId_make(ZvDeviceId_legacyBit(), code.c_str()));
    }
  } else {
    // The casts widen through signed 32 bits: 0x80000001 becomes 0xFFFFFFFF80000001, while
    // 0x07700000 stays as it is.
    for (unsigned int n : value.toIntList())
      v.append(ZvDeviceId_make(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(n)))));
  }
}
void put(SettingsFile& t, const std::string& p, const char* k, const DeviceIdList& v) {
  // The first entry decides the form of the whole list, so one list should hold one kind of id.
  // Keeping just the low 32 bits loses nothing for sign-extended numbers, since get widens them
  // again. An empty list is written as an empty number list.
  if (v.isEmpty() || ZvDeviceId_isLegacyDeviceId(&v[0])) {
    IntList numbers;
    for (const ZvDeviceId& id : v) numbers.append(static_cast<unsigned int>(id.number & 0xFFFFFFFFu));
    t.setSetting(p, k, Variant(numbers));
  } else {
    LabelList codes;
    for (const ZvDeviceId& id : v) codes.append(Label(ZvDeviceId_deviceType(&id, 0).productCode));
    t.setSetting(p, k, Variant(codes));
  }
}

}  // namespace

Fusa700FixedParams::~Fusa700FixedParams() = default;

void Fusa700FixedParams::readFromFile(const SettingsFile& tree, const std::string& prefix) {
// The kind argument goes unused here, as the overloads of get choose by the type of the field.
#define FUSA700_FIXED_READ(kind, field, key) get(tree, prefix, key, field);
  FUSA700_FIXED_FIELDS(FUSA700_FIXED_READ)
#undef FUSA700_FIXED_READ
}

void Fusa700FixedParams::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA700_FIXED_WRITE(kind, field, key) put(tree, prefix, key, field);
  FUSA700_FIXED_FIELDS(FUSA700_FIXED_WRITE)
#undef FUSA700_FIXED_WRITE
}

// The caller must pass memory that holds a DecryptedScenarioPage; the pointer is cast without a
// check. Type and version keep their low byte only.
void Fusa700FixedParams::writeToDecryptedScenarioPage(void* raw) {
  DecryptedScenarioPage& page = *static_cast<DecryptedScenarioPage*>(raw);
  page.type = static_cast<uint8_t>(gp_type & 0xFF);
  page.version = static_cast<uint8_t>(gp_version & 0xFF);
  page.setLabel(gp_scenario.c_str());
  uint16_t word = 0;
  if (doAccDivergenceSensorFrame) word |= 1u;
  if (dom0defUpdate) word |= 2u;
  if (doProjectMagOnHoriPlane) word |= 4u;
  page.setFlags(word);
  // Only the fields of kind D get a slot, numbered in list order; the other kinds expand to
  // nothing. Inserting or moving a D field therefore shifts the slot of every D field after it,
  // and a reader of the page must use the same order.
  size_t k = 0;
#define FUSA700_FIXED_PAGE_D(field) page.setValue(k++, field);
#define FUSA700_FIXED_PAGE_B(field)
#define FUSA700_FIXED_PAGE_I(field)
#define FUSA700_FIXED_PAGE_S(field)
#define FUSA700_FIXED_PAGE_L(field)
#define FUSA700_FIXED_PAGE(kind, field, key) FUSA700_FIXED_PAGE_##kind(field)
  FUSA700_FIXED_FIELDS(FUSA700_FIXED_PAGE)
#undef FUSA700_FIXED_PAGE
}

// ---- Product sets --------------------------------------------------------------------------

namespace {

// The values that differ between the sets.
struct ProductRow {
  // Rows are filled by position, and the first five members are all doubles, so two swapped values
  // would compile unnoticed.
  double f_magDist, fTauBiasMax, fTauBiasMin, fTauDistMax, fTauDistMin;
  int type, version;
  double sigmaDq, velThresholdMag;
  uint64_t id;
};

// Assigns plain values but appends the device id, so it expects a newly constructed set; a second
// call would list a device twice.
void fill(Fusa700FixedParams& s, const ProductRow& r) {
  s.accMaxStillness = 1;
  s.angleDiffFromModelMax = 6;
  s.c_accBias_decay = 0.99;
  s.dipDiffFromModelMax = 3.5;
  s.doAccDivergenceSensorFrame = false;
  s.dom0defUpdate = true;
  s.doProjectMagOnHoriPlane = false;
  s.f_acc_localVertBoost = 100;
  s.f_accBias_boost = 0.004;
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
  s.gnssPosBoost = 1;
  s.gnssVelBoost = 1;
  s.gp_filter = "FUSA700";
  s.gp_filterVersion = "5.1";
  s.gp_scenario = "fixed";
  s.gp_type = r.type;
  s.gp_version = r.version;
  s.gyrBiasStdMax = 0.07;
  s.gyrBiasStdMin = 0.005;
  s.gyrBiasUncertainty_th = 0.002;
  s.m0defNorm = 1;
  s.magDistAvgMax = 0.002;
  s.magDistAvgMin = 0.0003;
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
  s.nrGnssCheck = 1e9;
  s.nrHoloCheck = 1e9;
  s.nrZruCheck = 2;
  s.omegaMaxStillness = 2.5;
  s.sd_v_m0def = 0.3;
  s.sd_v_mag = 0.0136;
  s.sigmaDqZruThreshold = r.sigmaDq;
  s.sigmaDvZruThreshold = 14;
  s.stillnessDetectionRate = 1;
  s.tau_f_gyrLPF_dynamic = 1.5;
  s.tauMagAvg0 = 1;
  s.tauMagDistAvgD = 15;
  s.tauMagDistAvgU = 500;
  s.tauMagVar = 0.05;
  s.vel_threshold_mag = r.velThresholdMag;
  s.gp_supportedDevices.append(ZvDeviceId_make(r.id));
}

}  // namespace

MKIV700FixedParams::MKIV700FixedParams() { fill(*this, {2000, 2.2, 0.6, 1.4, 0.7, 205, 9, 1.5, 0, 0x07700000}); }
MKIV700FixedParams::~MKIV700FixedParams() = default;
// Differs from the MKIV row chiefly in f_magDist, 300000 against 2000, and in higher fTau limits.
MKV700FixedParams::MKV700FixedParams() { fill(*this, {300000, 2.4, 0.9, 1.6, 0.9, 208, 3, 1.5, 0, 0x07780000}); }
MKV700FixedParams::~MKV700FixedParams() = default;
VandorFusa700FixedParams::VandorFusa700FixedParams() {
  fill(*this, {2000, 2.2, 0.6, 1.4, 0.7, 209, 2, 2.5, 1, 0x07880000});
}
VandorFusa700FixedParams::~VandorFusa700FixedParams() = default;
// Equal to the Vandor row except for velThresholdMag, 0 here and 1 there; type, version and device
// id are shared, so these do not tell the two sets apart.
LirraFusa700FixedParams::LirraFusa700FixedParams() {
  fill(*this, {2000, 2.2, 0.6, 1.4, 0.7, 209, 2, 2.5, 0, 0x07880000});
}
LirraFusa700FixedParams::~LirraFusa700FixedParams() = default;

}  // namespace zorvek
