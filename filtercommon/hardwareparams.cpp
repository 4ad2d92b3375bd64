// Hardware parameters per device family and generation.
#include "hardwareparams.h"

#include <cctype>
#include <cstdio>

#include "spex.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::SettingsFile;
using zorvek::Spex;
using zorvek::Variant;
using zorvek::Vector;
using zorvek::Vector3;

// ---- HardwareParams -------------------------------------------------------------------------

std::string HardwareParams::parseCompoundHwPrefix(char letter, const std::string& code) {
  // Builds the letter, its digits and a dot. From "A2G3M10", 'G' gives "G3." and 'M' gives "M10.";
  // a letter that is missing or has no digits gives number 0, as in "G0.".
  std::string part(1, letter);
  const size_t at = code.find(letter);
  // npos is carried over rather than incremented, since npos + 1 would wrap to 0 and the digit
  // scan would start at the front of the string.
  size_t end = at == std::string::npos ? at : at + 1;
  while (end != std::string::npos && end < code.size() && std::isdigit(static_cast<unsigned char>(code[end]))) ++end;
  // True only with at least one digit after the letter.
  if (at != std::string::npos && end > at + 1)
    part += code.substr(at + 1, end - at - 1);
  else
    part += '0';
  // The closing dot lets a key name be appended directly.
  return part + '.';
}

// Depends on hardwareType, which must be set before reading or writing, or the sensor keys go to
// another subsection. Prefix "X." with type "A2G3" gives "X.A2."; gyrPrefix() and magPrefix() work
// alike.
std::string HardwareParams::accPrefix(const std::string& prefix) const {
  return prefix + parseCompoundHwPrefix('A', hardwareType);
}
std::string HardwareParams::gyrPrefix(const std::string& prefix) const {
  return prefix + parseCompoundHwPrefix('G', hardwareType);
}
std::string HardwareParams::magPrefix(const std::string& prefix) const {
  return prefix + parseCompoundHwPrefix('M', hardwareType);
}

Variant HardwareParams::readEither(const SettingsFile& tree, const std::string& prefix, const std::string& key,
                                   const char* older) {
  // The older name is used only if the current one is missing and the older one exists. With
  // neither present, the current name is looked up, so a missing setting is handled by
  // readSetting() under that name. A null older name switches the fallback off.
  if (older && !tree.hasSetting(prefix, key) && tree.hasSetting(prefix, older))
    return readSetting(tree, prefix, older);
  return readSetting(tree, prefix, key);
}

void HardwareParams::takeVector3(Vector3& member, const Variant& value, const SettingsFile& tree,
                                 const std::string& name) {
  const Vector v = value.toVector();
  // Checked before the member is touched, so a vector that is too short throws and leaves this
  // member unchanged. Elements past the third are ignored.
  if (v.size < 3) throw ZvException(ZV_RESULT_ERROR, tree.getFullName(name) + ": fewer than 3 elements", true);
  for (int i = 0; i < 3; ++i) member[i] = v[i];
}

// Accepts both a plain number and a vector, of which the first element counts: 0.002 and (0.002,
// 0.002, 0.002) read the same. An empty vector throws instead of being indexed.
double HardwareParams::takeFirst(const Variant& value, const SettingsFile& tree, const std::string& name) {
  if (value.type() != Variant::TypeVector) return value.toZvReal();
  const Vector v = value.toVector();
  if (v.size < 1) throw ZvException(ZV_RESULT_ERROR, tree.getFullName(name) + ": empty vector", true);
  return v[0];
}

// The format must take exactly two ints, major then minor. A revision parsed as 2 and 1 with
// "FUSA.KTC.hw%d_%d." gives "FUSA.KTC.hw2_1."; the third version part is parsed but plays no part
// in the name.
std::string HardwareParams::sectionName(const char* format, const std::string& revision) {
  unsigned char major = 0, minor = 0, rev = 0;
  stringToVersion(revision.c_str(), major, minor, rev);
  char name[64];
  // Bounded by the buffer: a name longer than 63 characters would be cut, not overrun.
  std::snprintf(name, sizeof name, format, int(major), int(minor));
  return name;
}

// ---- KtHardwareParams -------------------------------------------------------------------------

KtHardwareParams::KtHardwareParams()
    : accRange(0),
      gyrRange(0),
      sdVAcc(0),
      sdVGyr(0),
      sdVMag(0),
      deltaAccBias(0),
      deltaGyrBias(0),
      sdInitAccBias(0),
      sdInitGyrBias(0),
      fDynamicGyro(0) {}

// The magnetometer value sits directly under P, while accelerometer and gyroscope values sit in
// the subsections that hardwareType selects.
void KtHardwareParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  const std::string A = accPrefix(P), G = gyrPrefix(P);
  sdVMag = readSetting(tree, P, "sd_v_mag").toZvReal();
  accRange = readSetting(tree, A, "acc_range").toZvReal();
  deltaAccBias = readSetting(tree, A, "deltaAccBias").toZvReal();
  sdInitAccBias = readSetting(tree, A, "sd_init_accBias").toZvReal();
  // ndAcc wins where both names exist. Sections from writeBase() carry sd_v_acc and are read
  // through the second branch; the gyroscope value below follows the same rule.
  sdVAcc = (tree.hasSetting(A, "ndAcc") ? readSetting(tree, A, "ndAcc") : readSetting(tree, A, "sd_v_acc")).toZvReal();
  deltaGyrBias = readSetting(tree, G, "deltaGyrBias").toZvReal();
  fDynamicGyro = readSetting(tree, G, "f_dynamic_gyro").toZvReal();
  gyrRange = readSetting(tree, G, "gyr_range").toZvReal();
  sdInitGyrBias = readSetting(tree, G, "sd_init_gyrBias").toZvReal();
  sdVGyr = (tree.hasSetting(G, "ndGyr") ? readSetting(tree, G, "ndGyr") : readSetting(tree, G, "sd_v_gyr")).toZvReal();
}

// Takes a hardware revision, not a key prefix as readFromFile() does: the section is worked out
// from it. To read the values back, pass that section name as the prefix.
void KtHardwareParams::writeBase(SettingsFile& tree, const std::string& R) const {
  const std::string S = sectionName("FUSA.KTd_C.hw%d_%d.", R);
  const std::string A = accPrefix(S), G = gyrPrefix(S);
  tree.setSetting(S, "sd_v_mag", Variant(sdVMag));
  // Keeps the full revision text, since the section name holds only major and minor.
  tree.setSetting(S, "gp.hw_revision", Variant(R));
  tree.setSetting(A, "acc_range", Variant(accRange));
  tree.setSetting(A, "deltaAccBias", Variant(deltaAccBias));
  tree.setSetting(A, "sd_init_accBias", Variant(sdInitAccBias));
  tree.setSetting(A, "sd_v_acc", Variant(sdVAcc));
  tree.setSetting(G, "deltaGyrBias", Variant(deltaGyrBias));
  tree.setSetting(G, "f_dynamic_gyro", Variant(fDynamicGyro));
  tree.setSetting(G, "gyr_range", Variant(gyrRange));
  tree.setSetting(G, "sd_init_gyrBias", Variant(sdInitGyrBias));
  tree.setSetting(G, "sd_v_gyr", Variant(sdVGyr));
}

// Just the shared part. The KTAN and KTBC writers call writeBase() themselves and then add their
// own keys.
void KtHardwareParams::writeToFile(SettingsFile& tree, const std::string& R) const { writeBase(tree, R); }

void KtHardwareParams::readFromDecryptedSpexPages(const Spex* r) {
  // Returns before any accessor is called, leaving the members as they were. Past this point the
  // fields are copied without testing whether the record has them.
  if (!r) return;
  accRange = r->accRange();
  gyrRange = r->gyrRange();
  sdVAcc = r->sdVAcc();
  sdVGyr = r->sdVGyr();
  sdVMag = r->sdVMag();
  deltaAccBias = r->deltaAccBias();
  deltaGyrBias = r->deltaGyrBias();
  sdInitAccBias = r->sdInitAccBias();
  sdInitGyrBias = r->sdInitGyrBias();
  fDynamicGyro = r->fDynamicGyro();
}

namespace {

// The first two elements of a record vector when it has them.
void takeFirstTwo(Vector& member, const Vector& v) {
  // An empty vector keeps the member's old value. Otherwise the member ends up with exactly two
  // elements: (2.5) becomes (2.5, 0) and a third element is dropped.
  if (v.size == 0) return;
  member.changeSize(2);
  for (ZvSize i = 0; i < 2; ++i) member[i] = i < v.size ? v[i] : 0.0;
}

}  // namespace

// ---- KtanHardwareParams ---------------------------------------------------------------------------

KtanHardwareParams::KtanHardwareParams() : sdBarometer(0), sdPosGps(2), sdVelGps(2) {}

// Adds three settings to the base set. Here the underscore names come first and the camel-case
// ones are the fallback, the reverse of KtbcHardwareParams.
void KtanHardwareParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  KtHardwareParams::readFromFile(tree, P);
  sdBarometer = readEither(tree, P, "sd_barometer", "sdBarometer").toZvReal();
  sdPosGps = readEither(tree, P, "sd_pos_gps", "sdPosGps").toVector();
  sdVelGps = readEither(tree, P, "sd_vel_gps", "sdVelGps").toVector();
}

// Besides R this needs gpsPrefix, which is used as a revision: it picks the second section and is
// stored there as its hw_revision.
void KtanHardwareParams::writeToFile(SettingsFile& tree, const std::string& R) const {
  writeBase(tree, R);
  const std::string S = sectionName("FUSA.KTd_C.hw%d_%d.", R);
  // G is the GPS section here, not the gyroscope prefix it stands for in the other methods.
  const std::string G = sectionName("FUSA.GPS_A.hw%d_%d.", gpsPrefix);
  // The three values are stored twice, in the main and the GPS section; readFromFile() takes them
  // from whichever prefix it is given.
  for (const std::string* section : {&S, &G}) {
    tree.setSetting(*section, "sd_barometer", Variant(sdBarometer));
    tree.setSetting(*section, "sd_pos_gps", Variant(sdPosGps));
    tree.setSetting(*section, "sd_vel_gps", Variant(sdVelGps));
  }
  tree.setSetting(G, "gp.assembly", Variant("GPS-A"));
  tree.setSetting(G, "gp.hw_revision", Variant(gpsPrefix));
}

void KtanHardwareParams::readFromDecryptedSpexPages(const Spex* r) {
  if (!r) return;
  // The null test above has to be repeated here although the base has its own, because this method
  // goes on to use the record itself.
  KtHardwareParams::readFromDecryptedSpexPages(r);
  sdBarometer = r->sdBarometer();
  // A record with empty GPS vectors leaves the current values in place, so an earlier read can
  // show through.
  takeFirstTwo(sdPosGps, r->sdPosGps());
  takeFirstTwo(sdVelGps, r->sdVelGps());
}

// ---- KtbcHardwareParams ---------------------------------------------------------------------------

KtbcHardwareParams::KtbcHardwareParams() : sdBarometer(0), rawClipAcc(0), rawClipGyr(0), rawClipMag(0) {}

void KtbcHardwareParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  const std::string A = accPrefix(P), G = gyrPrefix(P);
  // The name passed for the error text is the current key, even when the value came from the older
  // one.
  sdVMag = takeFirst(readEither(tree, P, "sdMag", "sd_v_mag"), tree, P + "sdMag");
  sdBarometer = readEither(tree, P, "sdBarometer", "sd_barometer").toZvReal();
  rawClipMag = toInt16(readEither(tree, P, "rawClipMag", "clipping_offset_mag"));
  accRange = readEither(tree, A, "clipAcc", "acc_range").toZvReal();
  // The bias values and fDynamicGyro are constants here and are not looked up, although
  // writeToFile() stores them through writeBase(). Editing them in a settings file has no effect
  // on this class; readFromDecryptedSpexPages() does replace them.
  deltaAccBias = 1e-9;
  sdInitAccBias = 0.001;
  sdVAcc = takeFirst(readEither(tree, A, "ndAcc", "sd_v_acc"), tree, A + "ndAcc");
  rawClipAcc = toInt16(readEither(tree, A, "rawClipAcc", "clipping_offset_acc"));
  deltaGyrBias = 5e-12;
  fDynamicGyro = 4e-9;
  gyrRange = readEither(tree, G, "clipGyr", "gyr_range").toZvReal();
  sdInitGyrBias = 0.001;
  sdVGyr = takeFirst(readEither(tree, G, "ndGyr", "sd_v_gyr"), tree, G + "ndGyr");
  rawClipGyr = toInt16(readEither(tree, G, "rawClipGyr", "clipping_offset_gyr"));
}

void KtbcHardwareParams::writeToFile(SettingsFile& tree, const std::string& R) const {
  // The same data goes out twice: under the KTd_C section with the older names, and under the KTC
  // section with the names readFromFile() prefers.
  writeBase(tree, R);
  const std::string S = sectionName("FUSA.KTC.hw%d_%d.", R);
  const std::string A = accPrefix(S), G = gyrPrefix(S);
  // One value is held for all axes, so it is repeated three times to give a vector; takeFirst()
  // reads one element back. The two noise values below are treated alike.
  tree.setSetting(S, "sdMag", Variant(Vector3(sdVMag, sdVMag, sdVMag)));
  tree.setSetting(S, "sdBarometer", Variant(sdBarometer));
  // Widened to int so that Variant stores a plain integer; the other raw clip values are written
  // the same way.
  tree.setSetting(S, "rawClipMag", Variant(int(rawClipMag)));
  tree.setSetting(A, "clipAcc", Variant(accRange));
  tree.setSetting(A, "ndAcc", Variant(Vector3(sdVAcc, sdVAcc, sdVAcc)));
  tree.setSetting(A, "rawClipAcc", Variant(int(rawClipAcc)));
  tree.setSetting(G, "clipGyr", Variant(gyrRange));
  tree.setSetting(G, "ndGyr", Variant(Vector3(sdVGyr, sdVGyr, sdVGyr)));
  tree.setSetting(G, "rawClipGyr", Variant(int(rawClipGyr)));
}

void KtbcHardwareParams::readFromDecryptedSpexPages(const Spex* r) {
  if (!r) return;
  // The base fills accRange, gyrRange and the noise and bias values, so after this call the bias
  // values are the record's, not the constants of readFromFile().
  KtHardwareParams::readFromDecryptedSpexPages(r);
  sdBarometer = r->sdBarometer();
  rawClipAcc = static_cast<int16_t>(r->rawAccClip());
  rawClipGyr = static_cast<int16_t>(r->rawGyrClip());
  rawClipMag = static_cast<int16_t>(r->rawMagClip());
}

// ---- KtMk4HardwareParams ---------------------------------------------------------------------------

KtMk4HardwareParams::KtMk4HardwareParams()
    : biasCoeffAcc(0, 0, 0),
      clipAcc(0),
      ndAcc(0, 0, 0),
      rawClipAcc(0),
      stMaxAcc(0),
      stMinAcc(0),
      biasCoeffGyr(0, 0, 0),
      biasTauGyr(0, 0, 0),
      clipGyr(0),
      ndGyr(0, 0, 0),
      rawClipGyr(0),
      stMaxGyr(0),
      stMinGyr(0),
      rawClipMag(0),
      sdMag(0, 0, 0),
      stMaxMag(0),
      stMinMag(0) {}

// No older names are tried here. Members are filled in order, so an exception from a short vector
// leaves those before it already replaced.
void KtMk4HardwareParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  const std::string A = accPrefix(P), G = gyrPrefix(P);
  takeVector3(biasCoeffAcc, readSetting(tree, A, "biasCoeffAcc"), tree, A + "biasCoeffAcc");
  clipAcc = readSetting(tree, A, "clipAcc").toZvReal();
  takeVector3(ndAcc, readSetting(tree, A, "ndAcc"), tree, A + "ndAcc");
  rawClipAcc = toInt16(readSetting(tree, A, "rawClipAcc"));
  stMaxAcc = toInt16(readSetting(tree, A, "stMaxAcc"));
  stMinAcc = toInt16(readSetting(tree, A, "stMinAcc"));
  takeVector3(biasCoeffGyr, readSetting(tree, G, "biasCoeffGyr"), tree, G + "biasCoeffGyr");
  takeVector3(biasTauGyr, readSetting(tree, G, "biasTauGyr"), tree, G + "biasTauGyr");
  clipGyr = readSetting(tree, G, "clipGyr").toZvReal();
  takeVector3(ndGyr, readSetting(tree, G, "ndGyr"), tree, G + "ndGyr");
  rawClipGyr = toInt16(readSetting(tree, G, "rawClipGyr"));
  stMaxGyr = toInt16(readSetting(tree, G, "stMaxGyr"));
  stMinGyr = toInt16(readSetting(tree, G, "stMinGyr"));
  rawClipMag = toInt16(readSetting(tree, P, "rawClipMag"));
  takeVector3(sdMag, readSetting(tree, P, "sdMag"), tree, P + "sdMag");
  stMaxMag = toInt16(readSetting(tree, P, "stMaxMag"));
  stMinMag = toInt16(readSetting(tree, P, "stMinMag"));
}

// Returns the section name so that the KtMk4_700 writer can add its keys to the same section
// without building the name again. The keys match those of readFromFile(), in the same
// subsections.
std::string KtMk4HardwareParams::writeMk4(SettingsFile& tree, const std::string& R) const {
  const std::string S = sectionName("FUSA.KTmk4.hw%d_%d.", R);
  const std::string A = accPrefix(S), G = gyrPrefix(S);
  tree.setSetting(S, "gp.hw_revision", Variant(R));
  tree.setSetting(A, "clipAcc", Variant(clipAcc));
  tree.setSetting(A, "ndAcc", Variant(ndAcc));
  tree.setSetting(A, "rawClipAcc", Variant(int(rawClipAcc)));
  tree.setSetting(A, "stMaxAcc", Variant(int(stMaxAcc)));
  tree.setSetting(A, "stMinAcc", Variant(int(stMinAcc)));
  tree.setSetting(A, "biasCoeffAcc", Variant(biasCoeffAcc));
  tree.setSetting(G, "biasCoeffGyr", Variant(biasCoeffGyr));
  tree.setSetting(G, "biasTauGyr", Variant(biasTauGyr));
  tree.setSetting(G, "clipGyr", Variant(clipGyr));
  tree.setSetting(G, "ndGyr", Variant(ndGyr));
  tree.setSetting(G, "rawClipGyr", Variant(int(rawClipGyr)));
  tree.setSetting(G, "stMaxGyr", Variant(int(stMaxGyr)));
  tree.setSetting(G, "stMinGyr", Variant(int(stMinGyr)));
  tree.setSetting(S, "rawClipMag", Variant(int(rawClipMag)));
  tree.setSetting(S, "sdMag", Variant(sdMag));
  tree.setSetting(S, "stMaxMag", Variant(int(stMaxMag)));
  tree.setSetting(S, "stMinMag", Variant(int(stMinMag)));
  return S;
}

void KtMk4HardwareParams::writeToFile(SettingsFile& tree, const std::string& R) const { writeMk4(tree, R); }

// Each field has its own default, so a partial record still gives a complete set and nothing from
// an earlier read remains. KtHardwareParams, in contrast, copies without such defaults.
void KtMk4HardwareParams::readFromDecryptedSpexPages(const Spex* r) {
  if (!r) return;
  clipAcc = r->hasAccRange() ? r->accRange() : 250.0;
  // The flag is tested for each element before the vector is fetched, so the vector of an absent
  // field is never indexed. The other three-element loops rely on the same order.
  for (int i = 0; i < 3; ++i) ndAcc[i] = r->hasNdAcc() ? r->ndAcc()[i] : 0.002;
  for (int i = 0; i < 3; ++i) biasCoeffAcc[i] = r->hasBiasCoeffAcc() ? r->biasCoeffAcc()[i] : 0.0006;
  // The cast brings the chosen value to the member's 16 bits; the defaults fit, the largest in
  // this method being 23593.
  rawClipAcc = static_cast<int16_t>(r->hasRawAccClip() ? r->rawAccClip() : 19923);
  stMaxAcc = static_cast<int16_t>(r->hasStMaxAcc() ? r->stMaxAcc() : 1310);
  stMinAcc = static_cast<int16_t>(r->hasStMinAcc() ? r->stMinAcc() : 786);
  for (int i = 0; i < 3; ++i) {
    biasCoeffGyr[i] = r->hasBiasCoeffGyr() ? r->biasCoeffGyr()[i] : 0.0056;
    // The record calls this field sdBiasTauGyr; it fills the member that settings files know as
    // biasTauGyr.
    biasTauGyr[i] = r->hasSdBiasTauGyr() ? r->sdBiasTauGyr()[i] : 200.0;
  }
  clipGyr = r->hasGyrRange() ? r->gyrRange() : 1590.0;
  for (int i = 0; i < 3; ++i) ndGyr[i] = r->hasNdGyr() ? r->ndGyr()[i] : 0.0347;
  rawClipGyr = static_cast<int16_t>(r->hasRawGyrClip() ? r->rawGyrClip() : 23593);
  stMaxGyr = static_cast<int16_t>(r->hasStMaxGyr() ? r->stMaxGyr() : 2129);
  stMinGyr = static_cast<int16_t>(r->hasStMinGyr() ? r->stMinGyr() : 819);
  rawClipMag = static_cast<int16_t>(r->hasRawMagClip() ? r->rawMagClip() : 2048);
  for (int i = 0; i < 3; ++i) sdMag[i] = r->hasSdMag() ? r->sdMag()[i] : 0.001;
  stMaxMag = static_cast<int16_t>(r->hasStMaxMag() ? r->stMaxMag() : 3276);
  stMinMag = static_cast<int16_t>(r->hasStMinMag() ? r->stMinMag() : 1966);
}

// ---- KtMk4_700HardwareParams ---------------------------------------------------------------------------

KtMk4_700HardwareParams::KtMk4_700HardwareParams()
    : sdBarometer(0), biasTauAcc(3), sdPosGps(2), sdVelGps(2), magDelay(0) {}

void KtMk4_700HardwareParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  // The base reads the common Mk4 settings first, so an exception there leaves the members added
  // by this class untouched.
  KtMk4HardwareParams::readFromFile(tree, P);
  const std::string A = accPrefix(P);
  sdBarometer = readEither(tree, P, "sdBarometer", "sd_barometer").toZvReal();
  // One key in two possible places: the accelerometer subsection is preferred, the level above it
  // is used only when the subsection lacks the key. With neither, the subsection is looked up, so
  // that is where readSetting() meets the missing key.
  biasTauAcc = (tree.hasSetting(A, "biasTauAcc") || !tree.hasSetting(P, "biasTauAcc")
                    ? readSetting(tree, A, "biasTauAcc")
                    : readSetting(tree, P, "biasTauAcc"))
                   .toVector();
  sdPosGps = readEither(tree, P, "sdPosGps", "sd_pos_gps").toVector();
  sdVelGps = readEither(tree, P, "sdVelGps", "sd_vel_gps").toVector();
  // An optional setting: reset to 0 first, so a file without it does not keep an earlier delay.
  magDelay = 0.0;
  if (tree.hasSetting(P, "magDelay")) magDelay = readSetting(tree, P, "magDelay").toZvReal();
}

void KtMk4_700HardwareParams::writeToFile(SettingsFile& tree, const std::string& R) const {
  const std::string S = writeMk4(tree, R);
  tree.setSetting(S, "sdBarometer", Variant(sdBarometer));
  // Written to the accelerometer subsection, the place readFromFile() tries first.
  tree.setSetting(accPrefix(S), "biasTauAcc", Variant(biasTauAcc));
  tree.setSetting(S, "sdPosGps", Variant(sdPosGps));
  tree.setSetting(S, "sdVelGps", Variant(sdVelGps));
  tree.setSetting(S, "magDelay", Variant(magDelay));
}

void KtMk4_700HardwareParams::readFromDecryptedSpexPages(const Spex* r) {
  if (!r) return;
  KtMk4HardwareParams::readFromDecryptedSpexPages(r);
  sdBarometer = r->sdBarometer();
  // As in KtanHardwareParams, an empty GPS vector in the record leaves the member as it was.
  takeFirstTwo(sdPosGps, r->sdPosGps());
  takeFirstTwo(sdVelGps, r->sdVelGps());
  // Taken over as the record gives it, without the defaults of the Mk4 base or the two-element
  // rule above; magDelay falls back to 0.
  biasTauAcc = r->sdBiasTauAcc();
  magDelay = r->hasMagDelay() ? r->magDelay() : 0.0;
}
