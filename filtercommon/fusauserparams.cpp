// User filter parameters.
#include "fusauserparams.h"

#include <cmath>

#include "fusacommon.h"
#include "spex.h"
#include "spex5.h"
#include "zorvek_settings.h"

using zorvek::Quaternion;
using zorvek::SettingsFile;
using zorvek::Variant;
using zorvek::Vector3;

namespace {
const double kRadToDeg = 180.0 / M_PI;
}

// A new object has zero gravity, a zero sample rate and an all-zero x_alignment, which is no
// rotation, until clear() or one of the read methods fills it. clear() does not touch the date, so
// on a fresh object it stays at the 1 January 2015 set here.
FusaUserParams::FusaUserParams()
    : declination_angle_deg(0),
      gravityMagnitude(0),
      storedGyrBias(0, 0, 0),
      storedLatLongAlt(0, 0, 0),
      storedYear(2015),
      storedMonth(1),
      storedDay(1),
      sampleRate(0),
      enabledFixedGravity(false),
      enabledInitialGyroBiasUpdate(false),
      r_gps_s(0, 0, 0),
      x_alignment(0, 0, 0, 0),
      n_s(0, 0, 0) {}

// Unlike the constructor, this leaves a working set: 9.81, 100 Hz and the identity rotation. Fixed
// gravity comes out on here, whereas the record readers switch it off when there are no processing
// flags.
void FusaUserParams::clear() {
  declination_angle_deg = 0.0;
  gravityMagnitude = 9.81;
  storedGyrBias = Vector3(0, 0, 0);
  storedLatLongAlt = Vector3(0, 0, 0);
  sampleRate = 100.0;
  enabledFixedGravity = true;
  enabledInitialGyroBiasUpdate = false;
  r_gps_s = Vector3(0, 0, 0);
  x_alignment.setIdentity();
  n_s = Vector3(0, 0, 0);
}

void FusaUserParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  declination_angle_deg = readSetting(tree, P, "declination_angle_deg").toZvReal();
  gravityMagnitude = readSetting(tree, P, "gravityMagnitude").toZvReal();
  storedGyrBias = readSetting(tree, P, "storedGyrBias").toVector();
  storedLatLongAlt = readSetting(tree, P, "storedLatLongAlt").toVector();
  sampleRate = readSetting(tree, P, "sampleRate").toZvReal();
  enabledFixedGravity = readSetting(tree, P, "enabledFixedGravity").toBool();
  enabledInitialGyroBiasUpdate = readSetting(tree, P, "enabledInitialGyroBiasUpdate").toBool();
  // The mask keeps the low 16 bits so that the value fits the member: 67551 (0x107DF) becomes
  // 0x07DF, which is 2015. Month and day keep 8 bits in the same way. A tree without a date gives
  // 1 January 2015.
  storedYear = static_cast<uint16_t>(tree.setting(P, "storedYear", Variant(2015)).toUint32() & 0xFFFFu);
  storedMonth = static_cast<uint8_t>(tree.setting(P, "storedMonth", Variant(1)).toUint32() & 0xFFu);
  storedDay = static_cast<uint8_t>(tree.setting(P, "storedDay", Variant(1)).toUint32() & 0xFFu);
  Variant v;
  // The default goes in before the lookup, so a tree without this key does not leave the value of
  // an earlier read behind. x_alignment and n_s follow the same pattern, and v is used only after
  // a successful lookup.
  r_gps_s = Vector3(0, 0, 0);
  if (tree.getSetting(P, "r_gps_s", v) == ZV_RESULT_OK) r_gps_s = v.toVector();
  x_alignment.setIdentity();
  if (tree.getSetting(P, "x_alignment", v) == ZV_RESULT_OK) x_alignment = v.toQuaternion();
  n_s = Vector3(0, 0, 0);
  if (tree.getSetting(P, "n_s", v) == ZV_RESULT_OK) n_s = v.toVector();
}

// Writes the same 13 keys that readFromFile() looks up, so a key renamed here must be renamed
// there too.
void FusaUserParams::writeToFile(SettingsFile& tree, const std::string& P) const {
  tree.setSetting(P, "declination_angle_deg", Variant(declination_angle_deg));
  tree.setSetting(P, "gravityMagnitude", Variant(gravityMagnitude));
  tree.setSetting(P, "storedGyrBias", Variant(storedGyrBias));
  tree.setSetting(P, "storedLatLongAlt", Variant(storedLatLongAlt));
  tree.setSetting(P, "sampleRate", Variant(sampleRate));
  tree.setSetting(P, "enabledFixedGravity", Variant(enabledFixedGravity));
  tree.setSetting(P, "enabledInitialGyroBiasUpdate", Variant(enabledInitialGyroBiasUpdate));
  tree.setSetting(P, "r_gps_s", Variant(r_gps_s));
  tree.setSetting(P, "n_s", Variant(n_s));
  tree.setSetting(P, "x_alignment", Variant(static_cast<const ZvQuaternion&>(x_alignment)));
  // Widened so that the small integer members are stored as plain numbers, which readFromFile()
  // fetches with toUint32().
  tree.setSetting(P, "storedYear", Variant(static_cast<unsigned int>(storedYear)));
  tree.setSetting(P, "storedMonth", Variant(static_cast<unsigned int>(storedMonth)));
  tree.setSetting(P, "storedDay", Variant(static_cast<unsigned int>(storedDay)));
}

// Zero is tested before the division, and the division is done in double: a period of 1152 gives
// 100 Hz and 1000 gives 115.2 Hz, not 115.
double FusaUserParams::sampleRateOfPeriod(bool hasPeriod, unsigned short period) {
  return hasPeriod && period != 0 ? 115200.0 / period : 100.0;
}

// Both record readers call this first, because their copy loops skip fields the record lacks;
// without it, values of a previous record would survive. Members not reset here are set
// unconditionally by the readers.
void FusaUserParams::recordDefaults() {
  storedGyrBias = Vector3(0, 0, 0);
  storedLatLongAlt = Vector3(0, 0, 0);
  latLongAltSanityCheck(storedLatLongAlt);
  r_gps_s = Vector3(0, 0, 0);
  n_s = Vector3(0, 0, 0);
}

void FusaUserParams::recordDate(unsigned short serial) {
  // The locals hold a valid date before the call, in case the conversion leaves one of its outputs
  // unset.
  unsigned char day = 1, month = 1;
  unsigned short year = 2015;
  convertExcelSerialDateToDMY(serial, day, month, year);
  storedDay = day, storedMonth = month, storedYear = year;
}

// Reads storedLatLongAlt, so the readers must copy the record's position first; called earlier, it
// would give gravity at the zero position. The sign is flipped so that a downward, negative result
// is stored as a positive magnitude.
void FusaUserParams::gravityFromFormula() {
  double g = 0.0;
  gravityIgf1980(storedLatLongAlt, g);
  gravityMagnitude = -g;
}

void FusaUserParams::recordAlignment(const Quaternion& q, bool hasOutputSettings, uint32_t outputSettings) {
  // Bit 31 puts a half turn about x in front of q: (0, 1, 0, 0), scalar first, keeps x and negates
  // y and z. With q the identity, x_alignment becomes (0, 1, 0, 0) itself.
  if (hasOutputSettings && (outputSettings & 0x80000000u))
    x_alignment.setQuatMulQuat(Quaternion(0, 1, 0, 0), q);
  else
    x_alignment = q;
}

void FusaUserParams::readFromDecryptedSpexPages(const zorvek::Spex* r) {
  // A null record leaves the object as it was, defaults included.
  if (!r) return;
  recordDefaults();
  // Used for the declination when the record has none. Without a field either, atan2(0, 1) gives 0
  // degrees; a field of (1, -0.1, z) gives +0.0997 rad, about 5.71 degrees.
  Vector3 m(1, 0, 0);
  unsigned short serial = r->testAndCalDate();
  // A last known date of 0 counts as absent, and the test and calibration date stands.
  if (r->hasLastKnownDate() && r->lastKnownDate() != 0) serial = r->lastKnownDate();
  recordDate(serial);
  const bool hasBias = r->hasGyroBiasEstimation(), hasPos = r->hasLastKnownLatLongAlt();
  const bool hasArm = r->hasGpsLeverArm(), hasField = r->hasMagField();
  const zorvek::Vector bias = r->gyroBiasEstimation(), pos = r->lastKnownLatLongAlt();
  const zorvek::Vector arm = r->gpsLeverArm(), field = r->magField();
  // The elements are copied one by one and only under their flag, so the vector of an absent field
  // is never indexed and the default stays.
  for (int i = 0; i < 3; ++i) {
    if (hasBias) storedGyrBias[i] = bias[i];
    if (hasPos) storedLatLongAlt[i] = pos[i];
    if (hasArm) r_gps_s[i] = arm[i];
    if (hasField) m[i] = field[i];
  }
  // The record holds radians; the member is in degrees.
  declination_angle_deg =
      (r->hasMagneticDeclination() ? r->magneticDeclination() : -std::atan2(m[1], m[0])) * kRadToDeg;
  // This has to come after the copy loop, since the formula works from the position just stored.
  if (r->hasGravityMagnitude())
    gravityMagnitude = r->gravityMagnitude();
  else
    gravityFromFormula();
  sampleRate = sampleRateOfPeriod(r->hasSamplePeriod(), r->samplePeriod());
  if (r->hasProcessingFlags()) {
    // Bit 0 is the initial bias update and bit 1 fixed gravity, so flags of 2 switch on fixed
    // gravity alone.
    const uint16_t flags = r->processingFlags();
    enabledInitialGyroBiasUpdate = (flags & 1u) != 0;
    enabledFixedGravity = (flags & 2u) != 0;
  } else {
    enabledInitialGyroBiasUpdate = enabledFixedGravity = false;
  }
  // Stays the identity without an alignment matrix. Otherwise the first three rows and columns are
  // copied to a fixed-size matrix and converted.
  Quaternion q(1, 0, 0, 0);
  if (r->hasObjectAlignment()) {
    zorvek::Matrix3x3 a;
    const zorvek::Matrix oa = r->objectAlignment();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a(i, j) = oa(i, j);
    q.setRmat(a);
  }
  recordAlignment(q, r->hasOutputSettings(), r->outputSettings());
  n_s = r->hasHolonomicAxis() ? Vector3(r->holonomicAxis()) : Vector3(1, 0, 0);
  // A zero vector has no direction, so it is replaced by the x axis; the other two elements are
  // already 0.
  if (n_s[0] == 0.0 && n_s[1] == 0.0 && n_s[2] == 0.0) n_s[0] = 1.0;
}

// Differs from the other reader in what it leaves at fixed values: r_gps_s stays zero, gravity
// comes from the formula, both switches are off, and the alignment is the identity or the half
// turn of bit 31.
void FusaUserParams::readFromDecryptedSpexPages(const zorvek::Spex5* r5) {
  if (!r5) return;
  const zorvek::Spex* r = r5;
  recordDefaults();
  // Same rule as in the other reader: a missing or zero last known date gives way to the test and
  // calibration date.
  unsigned short serial = r->hasLastKnownDate() ? r->lastKnownDate() : r->testAndCalDate();
  if (serial == 0) serial = r->testAndCalDate();
  recordDate(serial);
  const bool hasBias = r->hasGyroBiasEstimation(), hasPos = r->hasLastKnownLatLongAlt();
  const zorvek::Vector bias = r->gyroBiasEstimation(), pos = r->lastKnownLatLongAlt();
  for (int i = 0; i < 3; ++i) {
    if (hasBias) storedGyrBias[i] = bias[i];
    if (hasPos) storedLatLongAlt[i] = pos[i];
  }
  // atan2(0, 1) is 0, so the declination is zero whatever the record holds. It is the result the
  // other reader gets from its default field (1, 0, 0).
  declination_angle_deg = -std::atan2(0.0, 1.0) * kRadToDeg;
  gravityFromFormula();
  sampleRate = sampleRateOfPeriod(r->hasSamplePeriod(), r->samplePeriod());
  enabledInitialGyroBiasUpdate = enabledFixedGravity = false;
  recordAlignment(Quaternion(1, 0, 0, 0), r->hasOutputSettings(), r->outputSettings());
  n_s = r->hasHolonomicAxis() ? Vector3(r->holonomicAxis()) : Vector3(1, 0, 0);
  if (n_s[0] == 0.0 && n_s[1] == 0.0 && n_s[2] == 0.0) n_s[0] = 1.0;
}
