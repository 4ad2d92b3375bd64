// Parameter bases, filter interfaces and the small filter records.
#include "zorvekparams.h"

#include <cmath>
#include <cstdio>

#include "zorvek_settings.h"
#include "zorvek_text.h"
#include "zvtypes/zvexception.h"

using zorvek::SettingsFile;
using zorvek::Variant;

// Loads and saves filter parameters and small data records as named values in a settings tree, and
// supplies the default behaviour of the filter interfaces. A record's readFromFile() fetches its
// keys through readSetting(), which throws when a lookup fails; readFromFileNoThrow() and the
// overload taking a path turn that into false. The write methods use the same key names, so a
// record can be read back under the same prefix. Parameter sets also own their filter steps, which
// they delete and duplicate.
ZorvekParams::~ZorvekParams() = default;

void ZorvekParams::writeToDecryptedScenarioPage(void*) {}

Variant ZorvekParams::readSetting(const SettingsFile& tree, const std::string& prefix,
                                  const std::string& key) {
  Variant value;
  const ZvResultValue rc = tree.getSetting(prefix, key, value);
  // The error names the setting as prefix and key joined without a separator, so a prefix has to
  // carry its own.
  if (rc != ZV_RESULT_OK) throw ZvException(rc, tree.getFullName(prefix + key), true);
  return value;
}

void ZorvekParams::writeSetting(SettingsFile& tree, const std::string& prefix, const std::string& key,
                                const Variant& value) const {
  tree.setSetting(prefix, key, value);
}

// Only ZvException becomes false; other exceptions pass through. Fields are assigned as they are
// read, so after a failure the ones before the failing key may already hold new values: a
// FusaInertialData without "gyr" has its new acc.
bool ZorvekParams::readFromFileNoThrow(const SettingsFile& tree, const std::string& prefix) {
  try {
    readFromFile(tree, prefix);
    return true;
  } catch (const ZvException&) {
    return false;
  }
}

// False can mean an empty path, a failed import or a setting that could not be read; the caller
// cannot tell which.
bool ZorvekParams::readFromFile(const std::string& path) {
  if (path.empty()) return false;
  SettingsFile tree;
  if (tree.import(ZvString(path.c_str()), "") != ZV_RESULT_OK) return false;
  return readFromFileNoThrow(tree, "");
}

// ---- Filter steps and parameter sets --------------------------------------------------

FusaFilterSteps::~FusaFilterSteps() = default;

// Without an override there is nothing to copy, and a copied parameter set ends up without steps.
FusaFilterSteps* FusaFilterSteps::duplicate() const { return nullptr; }

// Takes ownership of steps, which must come from new because the destructor deletes them. Null is
// allowed.
FusaParams::FusaParams(FusaFilterSteps* steps) : m_filterSteps(steps) {}

// Duplicates the steps instead of sharing the pointer, since each set deletes its own. If
// filterSteps() or duplicate() gives null, the copy has no steps.
FusaParams::FusaParams(const FusaParams& other)
    : ZorvekParams(other), m_filterSteps(other.filterSteps() ? other.filterSteps()->duplicate() : nullptr) {}

FusaParams::~FusaParams() { delete m_filterSteps; }

FusaFilterSteps* FusaParams::filterSteps() const { return nullptr; }

void FusaParams::setFilterSteps(FusaFilterSteps* steps) {
  // Setting the same pointer again must do nothing, or the steps would be deleted and then kept as
  // a dangling pointer. Passing null just drops the current steps.
  if (steps == m_filterSteps) return;
  delete m_filterSteps;
  m_filterSteps = steps;
}

bool FusaState::isValid() const { return true; }

// ---- Time, inertial and satellite records ---------------------------------------------

void FusaTime::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  T_int = readSetting(tree, prefix, "T_int").toZvReal();
}

void FusaTime::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "T_int", Variant(T_int));
}

FusaInertialData::FusaInertialData() : acc(0.0, 0.0, 0.0), gyr(0.0, 0.0, 0.0) {}

void FusaInertialData::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  acc = readSetting(tree, prefix, "acc").toVector();
  gyr = readSetting(tree, prefix, "gyr").toVector();
}

void FusaInertialData::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "acc", Variant(acc));
  tree.setSetting(prefix, "gyr", Variant(gyr));
}

FusaInertialData& FusaInertialData::operator=(const FusaInertialData& other) {
  acc = other.acc;
  gyr = other.gyr;
  return *this;
}

FusaGpsPrintData::FusaGpsPrintData()
    : posLatLongAlt(0.0, 0.0, 0.0),
      velNorthEastDown(0.0, 0.0, 0.0),
      hAcc(0.0),
      vAcc(0.0),
      sAcc(0.0),
      pressure(0.0),
      gpsAge(0),
      pressureAge(0) {}

void FusaGpsPrintData::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  posLatLongAlt = readSetting(tree, prefix, "posLatLongAlt").toVector();
  velNorthEastDown = readSetting(tree, prefix, "velNorthEastDown").toVector();
  hAcc = readSetting(tree, prefix, "hAcc").toZvReal();
  vAcc = readSetting(tree, prefix, "vAcc").toZvReal();
  sAcc = readSetting(tree, prefix, "sAcc").toZvReal();
  pressure = readSetting(tree, prefix, "pressure").toZvReal();
  // Only the low byte is kept: 255 stays 255, while 256 becomes 0.
  gpsAge = static_cast<unsigned char>(readSetting(tree, prefix, "gpsAge").toUint32() & 0xFFu);
  pressureAge = static_cast<unsigned char>(readSetting(tree, prefix, "pressureAge").toUint32() & 0xFFu);
}

void FusaGpsPrintData::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "posLatLongAlt", Variant(posLatLongAlt));
  tree.setSetting(prefix, "velNorthEastDown", Variant(velNorthEastDown));
  tree.setSetting(prefix, "hAcc", Variant(hAcc));
  tree.setSetting(prefix, "vAcc", Variant(vAcc));
  tree.setSetting(prefix, "sAcc", Variant(sAcc));
  tree.setSetting(prefix, "pressure", Variant(pressure));
  // Widened to unsigned int to match the toUint32() used on reading.
  tree.setSetting(prefix, "gpsAge", Variant(static_cast<unsigned int>(gpsAge)));
  tree.setSetting(prefix, "pressureAge", Variant(static_cast<unsigned int>(pressureAge)));
}

// The two partial copies together cover all eight fields, so a new field must be added to one of
// them or assignment will miss it.
FusaGpsPrintData& FusaGpsPrintData::operator=(const FusaGpsPrintData& other) {
  copyGpsPartFrom(other);
  copyBaroPartFrom(other);
  return *this;
}

// Leaves pressure and pressureAge alone, so the satellite and pressure parts of one record can
// come from different sources. The age travels with the values it belongs to.
void FusaGpsPrintData::copyGpsPartFrom(const FusaGpsPrintData& other) {
  posLatLongAlt = other.posLatLongAlt;
  velNorthEastDown = other.velNorthEastDown;
  hAcc = other.hAcc;
  vAcc = other.vAcc;
  sAcc = other.sAcc;
  gpsAge = other.gpsAge;
}

void FusaGpsPrintData::copyBaroPartFrom(const FusaGpsPrintData& other) {
  pressure = other.pressure;
  pressureAge = other.pressureAge;
}

// Flipping two signs turns east into west and down into up: (1, 2, 3) becomes (1, -2, -3). v must
// already have at least three elements.
void FusaGpsPrintData::getVelNorthWestUp(zorvek::Vector& v) const {
  v[0] = velNorthEastDown[0];
  v[1] = -velNorthEastDown[1];
  v[2] = -velNorthEastDown[2];
}

void FusaGpsPrintData::clear() {
  for (int i = 0; i < 3; ++i) posLatLongAlt[i] = velNorthEastDown[i] = 0.0;
  hAcc = vAcc = sAcc = pressure = 0.0;
  // Sets both ages to the largest value of an unsigned char, unlike the constructor, which starts
  // them at 0.
  gpsAge = pressureAge = 255;
}

// ---- Filter type and version -------------------------------------------------------------

namespace {

struct FilterName {
  char type;
  const char* name;
};
// Serves both directions of the lookup, so a new filter type needs one entry here, with a type and
// name not yet in the table.
const FilterName kFilterNames[] = {
    {'3', "FUSA-3"}, {'6', "FUSA-6G"}, {'U', "FUSA-6U"}, {'W', "FUSA-3W"}, {'7', "FUSA700"},
    {'I', "FUSA-3i"}};

}  // namespace

const char* FilterTypeVersion::filterName(char type) {
  for (const FilterName& f : kFilterNames)
    if (f.type == type) return f.name;
  return "unknown";
}

char FilterTypeVersion::filterTypeOfName(const std::string& name) {
  for (const FilterName& f : kFilterNames)
    if (zorvek::asciiStrCaseCmp(name.c_str(), f.name) == 0) return f.type;
  return 0;
}

// A missing key throws, but an unrecognized name gives type 0 and unreadable version text gives
// 0.0.0, both without an error. A type outside the table is written as "unknown" and so reads back
// as 0.
void FilterTypeVersion::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  filterType = filterTypeOfName(readSetting(tree, prefix, "gp.filter").toStdString());
  const std::string version = readSetting(tree, prefix, "gp.filterVersion").toStdString();
  stringToVersion(version.c_str(), versionMajor, versionMinor, versionRevision);
}

void FilterTypeVersion::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  tree.setSetting(prefix, "gp.filter", Variant(filterName(filterType)));
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u", unsigned(versionMajor), unsigned(versionMinor),
                unsigned(versionRevision));
  tree.setSetting(prefix, "gp.filterVersion", Variant(text));
}

bool stringToVersion(const char* text, unsigned char& major, unsigned char& minor,
                     unsigned char& revision) {
  // Clearing first gives missing parts the value 0: "2.7" yields 2, 7, 0 and true, while "x"
  // yields zeros and false. Each part keeps only its low byte.
  major = minor = revision = 0;
  if (!text) return false;
  int v[3] = {0, 0, 0};
  const int n = std::sscanf(text, "%d.%d.%d", &v[0], &v[1], &v[2]);
  if (n >= 1) major = static_cast<unsigned char>(v[0] & 0xFF);
  if (n >= 2) minor = static_cast<unsigned char>(v[1] & 0xFF);
  if (n >= 3) revision = static_cast<unsigned char>(v[2] & 0xFF);
  return n >= 1;
}

// Standard deviation of the sum of two independent quantities: 3 and 4 give 5, not 7.
double sumStandardDeviations(const double& a, const double& b) { return std::sqrt(a * a + b * b); }

// ---- Filter interfaces -----------------------------------------------------------------------

FusaRealTimeParameters::~FusaRealTimeParameters() = default;
FusaFilterInput::~FusaFilterInput() = default;
FusaFilterOutput::~FusaFilterOutput() = default;

ZvFilter::~ZvFilter() = default;

// Forwards to the overload with three arguments and drops the revision, so a filter has one place
// that states its version.
void ZvFilter::getVersion(int& major, int& minor) const {
  int revision = 0;
  getVersion(major, minor, revision);
}

// The default ignores both packets and returns 0, leaving the output packet as it was.
int ZvFusaFilter::step(const ZvDataPacket&, ZvDataPacket&) { return 0; }

void ZvFusaFilter::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  // A filter that returns no state writes nothing. The state is not deleted here, so it must
  // remain owned elsewhere.
  const FusaState* state = getFullState(nullptr);
  if (state) state->writeToFile(tree, prefix);
}
