// Configuration files: a device's settings as a ".zva" settings tree under "device.".
#include <cstring>
#include <string>

#include "apilog.h"
#include "calllog.h"
#include "configfile_form.h"
#include "control.h"
#include "zorvek_settings.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace {

using zorvek::SettingsFile;
using zvapi::DeviceConfig;

// The id is first reduced to its device type and then turned into text. Saving and applying both
// use this function, so the text stored in a file and the text it is compared with later are
// formed the same way.
std::string typeOf(const ZvDevice* d) {
  const ZvDeviceId id = ZvDevice_deviceId(d);
  const ZvDeviceId type = ZvDeviceId_deviceType(&id, 1);
  ZvString text;
  ZvDeviceId_toDeviceTypeString(&type, &text);
  return text.c_str();
}

// Copies an interface array into a vector, in order. T cannot be deduced from the argument, so
// each call names the element type and leaves Array to deduction.
template <typename T, typename Array>
std::vector<T> entries(const Array& a) {
  std::vector<T> out;
  for (size_t i = 0; i < a.count(); ++i) out.push_back(a[i]);
  return out;
}

}  // namespace

// Collects the device's settings through the exported getters into a DeviceConfig, lets
// configToTree lay it out and writes the tree to the path. Writing comes last, so an exception
// while the settings are gathered returns ZV_RESULT_ERROR before writeZva is reached.
ZvResultValue ZvDevice_createConfigFile(ZvDevice* d, const ZvString* path) {
  ZV_CALL_LOG(__func__, d, path);
  if (!d || !ZvDevice_isValid(d)) return ZV_RESULT_DEVICE_DESTROYED;
  if (!path || path->isEmpty()) return ZV_RESULT_CANNOT_CREATE;
  SettingsFile t;
  try {
    DeviceConfig c;
    c.type = typeOf(d);
    ZvString id;
    const ZvDeviceId did = ZvDevice_deviceId(d);
    ZvDeviceId_toString(&did, &id);
    c.id = id.c_str();
    ZvOutputConfigurationArray output;
    ZvDevice_outputConfiguration(d, &output);
    c.output = entries<ZvOutputConfiguration>(output);
    ZvSyncSettingArray sync;
    ZvDevice_syncSettings(d, &sync);
    c.sync = entries<ZvSyncSetting>(sync);
    // The device has just been asked for all of these values, so each optional group is marked as
    // given. configToTree would leave out a group whose flag stayed false.
    c.hasStringMode = true;
    c.stringType = static_cast<uint16_t>(ZvDevice_stringOutputType(d));
    c.stringPeriod = static_cast<uint16_t>(ZvDevice_stringSamplePeriod(d));
    c.stringSkip = static_cast<uint16_t>(ZvDevice_stringSkipFactor(d));
    c.hasOptionFlags = true;
    c.optionFlags = ZvDevice_deviceOptionFlags(d);
    c.profile = ZvDevice_onboardFilterProfile(d).label;
    ZvIntArray words;
    ZvDevice_portConfiguration(d, &words);
    c.portWords = entries<int32_t>(words);
    c.hasCanConfiguration = true;
    c.canConfiguration = ZvDevice_canConfiguration(d);
    ZvCanOutputConfigurationArray can;
    ZvDevice_canOutputConfiguration(d, &can);
    c.can = entries<ZvCanOutputConfiguration>(can);
    c.hasLocation = true;
    c.location = ZvDevice_locationId(d);
    configToTree(c, t);
  } catch (const std::exception& e) {
    APILOG(ERROR, "cannot build the configuration of the device: " << e.what());
    return ZV_RESULT_ERROR;
  }
  return t.writeZva(*path, "", "zorvekdeviceapi");
}

// Runs in three stages: read the file into a tree, convert the tree to a DeviceConfig, then write
// the settings to the device one group at a time. A refused group does not stop the later ones, so
// ZV_RESULT_SETTING_REFUSED means that the other groups were still tried.
ZvResultValue ZvDevice_applyConfigFile(ZvDevice* d, const ZvString* path) {
  ZV_CALL_LOG(__func__, d, path);
  if (!d || !ZvDevice_isValid(d)) return ZV_RESULT_DEVICE_DESTROYED;
  if (!path || path->isEmpty()) return ZV_RESULT_CANNOT_CREATE;
  SettingsFile t;
  if (t.readZva(*path, "", "") != ZV_RESULT_OK) return ZV_RESULT_CANNOT_CREATE;
  // Every value is read before the device is touched: a file with a value that does
  // not convert changes nothing.
  DeviceConfig c;
  std::string why;
  if (configFromTree(t, c, &why) != ZV_RESULT_OK) {
    // The reason stays empty when the tree has no "device.type", since configFromTree then returns
    // before converting anything. That case is reported by the result alone.
    if (!why.empty()) APILOG(ALERT, path->c_str() << ": " << why);
    return ZV_RESULT_UNREADABLE;
  }
  ZvResultValue result = ZV_RESULT_OK;
  try {
    // Compared before gotoConfig, so a file for another device type returns without a mode change
    // or a written setting.
    if (c.type != typeOf(d)) return ZV_RESULT_UNKNOWN_DEVICE;
    // The settings are written in configuration mode; measurement resumes afterwards.
    const bool measuring = ZvDevice_isMeasuring(d) != 0;
    if (!ZvDevice_gotoConfig(d)) return ZV_RESULT_CONFIG_NOT_REACHED;
    // Keeps the first refusal as the result and logs only that one. If the sync settings and the
    // location id are both refused, the journal names the sync settings.
    auto refuse = [&result](bool ok, const char* what) {
      if (!ok && result == ZV_RESULT_OK) {
        APILOG(ALERT, "the device refused the " << what << " of the configuration file");
        result = ZV_RESULT_SETTING_REFUSED;
      }
    };
    ZvOutputConfigurationArray output;
    for (const ZvOutputConfiguration& e : c.output) ZvArray_append(&output, &e);
    // A file without output entries leaves the device's output configuration as it is. The port
    // words below follow the same rule.
    if (output.count()) refuse(ZvDevice_setOutputConfiguration(d, &output) != 0, "output configuration");
    ZvSyncSettingArray sync;
    for (const ZvSyncSetting& s : c.sync) ZvArray_append(&sync, &s);
    // Passed on even when empty, unlike the output configuration: a device saved without sync
    // settings gives a file without sync entries, and that empty list has to reach the device too.
    refuse(ZvDevice_setSyncSettings(d, &sync) != 0, "synchronisation settings");
    if (c.hasStringMode)
      refuse(ZvDevice_setStringOutputMode(d, c.stringType, c.stringPeriod, c.stringSkip) != 0, "string output mode");
    // The second mask is the complement of the first, so each of the 32 bits is named in exactly
    // one of them: flags 0x5 go with 0xFFFFFFFA.
    if (c.hasOptionFlags) refuse(ZvDevice_setDeviceOptionFlags(d, c.optionFlags, ~c.optionFlags) != 0, "option flags");
    // Skipped when the file gives no profile or names the one already active.
    if (!c.profile.empty() && c.profile != ZvDevice_onboardFilterProfile(d).label) {
      const ZvString name(c.profile.c_str());
      refuse(ZvDevice_setOnboardFilterProfile_1(d, &name) != 0, "onboard filter profile");
    }
    ZvIntArray words;
    for (const int32_t w : c.portWords) ZvArray_append(&words, &w);
    if (words.count()) refuse(ZvDevice_setPortConfiguration(d, &words) != 0, "port configuration");
    if (c.hasCanConfiguration)
      refuse(ZvDevice_setCanConfiguration(d, c.canConfiguration) != 0, "CAN configuration");
    ZvCanOutputConfigurationArray can;
    for (const ZvCanOutputConfiguration& e : c.can) ZvArray_append(&can, &e);
    refuse(ZvDevice_setCanOutputConfiguration(d, &can) != 0, "CAN output configuration");
    if (c.hasLocation) refuse(ZvDevice_setLocationId(d, c.location) != 0, "location id");
    // Tried even after a refused setting, so that a measuring device goes back to measuring. A
    // failure here becomes the result only if nothing was refused before.
    if (measuring && !ZvDevice_gotoMeasurement(d) && result == ZV_RESULT_OK) result = ZV_RESULT_MEASUREMENT_NOT_REACHED;
  } catch (const std::exception& e) {
    APILOG(ALERT, path->c_str() << ": " << e.what());
    return ZV_RESULT_UNREADABLE;
  }
  return result;
}
