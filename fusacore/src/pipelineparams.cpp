/*
 * Holds the core pipeline's parameters and derives the values it reads from them. Three profile
 * sets merge into one settings tree, a type text picks the accelerometer and gyroscope subtrees
 * out of the hardware tree, and a user's date and place give gravity and the magnetic field.
 * Settings have to be merged and the hardware set up before the noise and bias values are derived,
 * since those read both. Saving writes the separate sets and the hardware tree, and loading
 * rebuilds the merged tree and the sensor subtrees from them.
 */
#include "pipelineparams.h"

#include <cctype>
#include <cmath>

#include "fusacommon.h"
#include "geomag.h"
#include "zorvek_variant.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {

namespace {

const double kParamsDegToRad = 0.017453292519943295;

}  // namespace

// For "A2G4", code 'G' gives "G4" and 'A' gives "A2". Only the first occurrence counts, so "AxA2"
// gives "A0".
std::string HardwareInfo::parseCompoundHwSubTree(char code, const std::string& hwType) {
  std::string out(1, code);
  const size_t at = hwType.find(code);
  // The cast keeps isdigit defined for characters with negative values.
  if (at == std::string::npos || at + 1 >= hwType.size() || !std::isdigit(static_cast<unsigned char>(hwType[at + 1])))
    return out + "0";
  for (size_t i = at + 1; i < hwType.size() && std::isdigit(static_cast<unsigned char>(hwType[i])); ++i)
    out += hwType[i];
  return out;
}

void HardwareInfo::setup(const std::string& type, const SettingsFile& hwTree) {
  hwType = type;
  accSettings = hwTree.subTree(parseCompoundHwSubTree('A', type));
  gyrSettings = hwTree.subTree(parseCompoundHwSubTree('G', type));
  // A caller may pass this object's own hwSettings, which then needs no copy.
  if (&hwTree != &hwSettings) hwSettings = hwTree;
}

// The accelerometer and gyroscope subtrees are not written, because readFromFile gets them again
// through setup.
void HardwareInfo::writeToFile(SettingsFile& file, const std::string& prefix) const {
  const std::string group = prefix + "hardwareFile.";
  file.setSetting(group + "hwType", Variant(hwType));
  file.setSetting(group + "hwParams.", Variant(""));
  hwSettings.copyToPostfix(file.subTree(group + "hwParams"), "");
}

void HardwareInfo::readFromFile(const SettingsFile& file, const std::string& prefix) {
  const std::string group = prefix + "hardwareFile.";
  const std::string type = file.setting(group + "hwType").toStdString();
  SettingsFile tree = file.subTree(group + "hwParams");
  // The empty marker "hwParams." lands in the subtree; it is not part of the hardware.
  tree.erase("");
  tree.erase(".");
  // Runs after the markers are erased, so that hwSettings takes the cleaned tree.
  setup(type, tree);
}

PipelineParams::GlobalParams::GlobalParams()
    : gravity(0, 0, 0), decAngleRad(0), earthMagField(0, 0, 0), userParams(nullptr), doICC(false),
      declinationRotation(1, 0, 0, 0), significantBiasChange(0), hasUserData(false), userYear(0), userMonth(0),
      userDay(0), userLatLongAlt(0, 0, 0) {
  ndGyrRad.setSub_zero(0, 0, 3, 3);
}

// Only these four values are stored. The others, such as declinationRotation and
// significantBiasChange, keep what they held when a file is read.
void PipelineParams::GlobalParams::writeToFile(SettingsFile& file, const std::string& prefix) const {
  const std::string group = prefix + "global.";
  file.setSetting(group + "gravity", Variant(static_cast<const ZvVector&>(gravity)));
  file.setSetting(group + "decAngleRad", Variant(decAngleRad));
  file.setSetting(group + "ndGyrRad", Variant(static_cast<const ZvMatrix&>(ndGyrRad)));
  file.setSetting(group + "doICC", Variant(doICC));
}

void PipelineParams::GlobalParams::readFromFile(const SettingsFile& file, const std::string& prefix) {
  const std::string group = prefix + "global.";
  gravity = Vector3(file.setting(group + "gravity").toVector());
  decAngleRad = file.setting(group + "decAngleRad").toZvReal();
  const Matrix nd = file.setting(group + "ndGyrRad").toMatrix();
  // The size is checked before the assignment to the fixed 3 x 3 matrix.
  if (nd.rows != 3 || nd.cols != 3) throw ZvException(group + "ndGyrRad is not a 3 x 3 matrix");
  ndGyrRad = nd;
  doICC = file.setting(group + "doICC").toBool();
}

PipelineParams::PipelineParams() {}

// The two calls fill different fields of globalParams, so neither undoes the other.
PipelineParams::PipelineParams(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
                               const SettingsFile& base, const SettingsFile& additional,
                               const SettingsFile& heading) {
  setSettingsFile(hwTree, hwType, base, additional, heading);
  setUserData(user);
}

// Later copies win: a key in both the base and heading sets ends with the heading value. Clearing
// first keeps keys of earlier sets from lingering.
void PipelineParams::mergeSettings() {
  settings.clear(std::string());
  baseParams.copyTo(settings, std::string());
  additionalParams.copyTo(settings, std::string());
  headingParams.copyTo(settings, std::string());
}

void PipelineParams::setSettingsFile(const SettingsFile& hwTree, const std::string& hwType, const SettingsFile& base,
                                     const SettingsFile& additional, const SettingsFile& heading) {
  baseParams = base;
  additionalParams = additional;
  headingParams = heading;
  mergeSettings();
  hardwareInfo.setup(hwType, hwTree);
  // Last, as it reads both the merged settings and the gyroscope subtree.
  updateGlobalParams();
}

void PipelineParams::setUserData(const FusaUserParams& user) {
  const Vector3& lla = user.storedLatLongAlt;
  // Checked before any field changes. A latitude of exactly 90 passes and 90.5 throws; longitude
  // and altitude need only be finite.
  if (!std::isfinite(lla[0]) || !std::isfinite(lla[1]) || !std::isfinite(lla[2]) || std::fabs(lla[0]) > 90.0)
    throw ZvException("storedLatLongAlt must be finite with a latitude within 90 degrees");
  EarthMagFieldEstimation model;
  model.fieldVector = Vector(3);
  earthMagModel(user.storedYear, user.storedMonth, user.storedDay, lla, model, EarthMagFieldEstimation::FieldVector);
  double g = 0.0;
  gravityIgf1980(lla, g);
  GlobalParams& gp = globalParams;
  gp.decAngleRad = model.declination * kParamsDegToRad;
  gp.gravity = Vector3(0, 0, g);
  // Not owned. The date and position are copied below, so they stay readable after the caller's
  // object is gone.
  gp.userParams = &user;
  gp.earthMagField = model.fieldVector;
  // A declination of 10 degrees gives a = -0.1745, so the first row of rz is about 0.985, 0.174,
  // 0.
  const double a = -gp.decAngleRad;
  const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
  Matrix3x3 r;
  r.setArray(rz);
  ZvQuaternion_fromRotationMatrix(&gp.declinationRotation, &r);
  gp.hasUserData = true;
  gp.userYear = user.storedYear;
  gp.userMonth = user.storedMonth;
  gp.userDay = user.storedDay;
  gp.userLatLongAlt = lla;
}

// Everything is read and converted into locals first, so an exception from a missing or mistyped
// setting leaves globalParams unchanged.
void PipelineParams::updateGlobalParams() {
  Vector nd = hardwareInfo.gyrSettings.setting("ndGyr").toVector();
  nd.setScaMulVec(kParamsDegToRad, nd);
  const Vector3 nd3(nd);
  // The profile key is doIcc, while the saved global group spells it doICC.
  const bool doIcc = settings.setting("doIcc").toBool();
  const double change = settings.setting("significantBiasChange").toZvReal();
  GlobalParams& gp = globalParams;
  // Zeroed first so that only the diagonal carries values: an ndGyr entry of 0.01 degrees becomes
  // about 0.0001745.
  gp.ndGyrRad.setSub_zero(0, 0, 3, 3);
  for (int i = 0; i < 3; ++i) gp.ndGyrRad(i, i) = nd3[i];
  gp.doICC = doIcc;
  gp.significantBiasChange = change;
}

// The merged settings are left out, since readFromFile merges the three sets again.
void PipelineParams::writeToFile(SettingsFile& file, const std::string& prefix) const {
  hardwareInfo.writeToFile(file, prefix);
  globalParams.writeToFile(file, prefix);
  file.setSetting(prefix + "scParams.", Variant(""));
  baseParams.copyTo(file.subTree(prefix + "baseParams"), std::string());
  additionalParams.copyTo(file.subTree(prefix + "additionalParams"), std::string());
  headingParams.copyTo(file.subTree(prefix + "headingParams"), std::string());
}

// The global values come from the file as stored and are not derived anew from the settings read
// here.
void PipelineParams::readFromFile(const SettingsFile& file, const std::string& prefix) {
  hardwareInfo.readFromFile(file, prefix);
  globalParams.readFromFile(file, prefix);
  baseParams = file.subTree(prefix + "baseParams");
  additionalParams = file.subTree(prefix + "additionalParams");
  headingParams = file.subTree(prefix + "headingParams");
  mergeSettings();
}

}  // namespace fusacore
}  // namespace zorvek
