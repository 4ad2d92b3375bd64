// Configuration files: a device's settings as a ".zva" settings tree under "device.".
#include <cstring>
#include <string>

#include "apilog.h"
#include "control.h"
#include "zorvek_settings.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace {

using zorvek::SettingsFile;
using zorvek::Variant;

std::string typeOf(const ZvDevice* d) {
  const ZvDeviceId id = ZvDevice_deviceId(d);
  const ZvDeviceId type = ZvDeviceId_deviceType(&id, 1);
  ZvString text;
  ZvDeviceId_toDeviceTypeString(&type, &text);
  return text.c_str();
}

std::string key(const char* group, size_t i, const char* field) {
  return std::string("device.") + group + ".e" + std::to_string(i) + "." + field;
}

Variant word(uint32_t v) { return Variant(static_cast<int>(v)); }

// Entries e0, e1, ... of a group while their first field is there.
template <typename F>
void forEntries(const SettingsFile& t, const char* group, const char* field, F f) {
  for (size_t i = 0; t.hasSetting(key(group, i, field)); ++i) f(i);
}

uint32_t u32(const SettingsFile& t, const std::string& name) {
  return static_cast<uint32_t>(t.setting(name).toInt64());
}

}  // namespace

ZvResultValue ZvDevice_createConfigFile(ZvDevice* d, const ZvString* path) {
  if (!d || !ZvDevice_isValid(d)) return ZV_RESULT_DEVICE_DESTROYED;
  if (!path || path->isEmpty()) return ZV_RESULT_CANNOT_CREATE;
  SettingsFile t;
  try {
    t.setSetting("device.type", Variant(typeOf(d)));
    ZvString id;
    const ZvDeviceId did = ZvDevice_deviceId(d);
    ZvDeviceId_toString(&did, &id);
    t.setSetting("device.id", Variant(std::string(id.c_str())));
    ZvOutputConfigurationArray output;
    ZvDevice_outputConfiguration(d, &output);
    for (size_t i = 0; i < output.count(); ++i) {
      t.setSetting(key("output", i, "id"), word(output[i].dataIdentifier & 0xFFFF));
      t.setSetting(key("output", i, "frequency"), word(output[i].frequency));
    }
    ZvSyncSettingArray sync;
    ZvDevice_syncSettings(d, &sync);
    for (size_t i = 0; i < sync.count(); ++i) {
      const ZvSyncSetting& s = sync[i];
      t.setSetting(key("sync", i, "line"), word(static_cast<uint32_t>(s.line)));
      t.setSetting(key("sync", i, "function"), word(static_cast<uint32_t>(s.function)));
      t.setSetting(key("sync", i, "polarity"), word(static_cast<uint32_t>(s.polarity)));
      t.setSetting(key("sync", i, "pulseWidth"), word(s.pulseWidth));
      t.setSetting(key("sync", i, "offset"), Variant(static_cast<int>(s.offset)));
      t.setSetting(key("sync", i, "skipFirst"), word(s.skipFirst));
      t.setSetting(key("sync", i, "skipFactor"), word(s.skipFactor));
      t.setSetting(key("sync", i, "clockPeriod"), word(s.clockPeriod));
      t.setSetting(key("sync", i, "triggerOnce"), word(s.triggerOnce));
    }
    t.setSetting("device.string.type", word(ZvDevice_stringOutputType(d)));
    t.setSetting("device.string.period", word(ZvDevice_stringSamplePeriod(d)));
    t.setSetting("device.string.skip", word(ZvDevice_stringSkipFactor(d)));
    t.setSetting("device.optionFlags", word(ZvDevice_deviceOptionFlags(d)));
    t.setSetting("device.profile.onboard", Variant(std::string(ZvDevice_onboardFilterProfile(d).label)));
    ZvIntArray words;
    ZvDevice_portConfiguration(d, &words);
    for (size_t i = 0; i < words.count(); ++i) t.setSetting(key("port", i, "word"), Variant(words[i]));
    t.setSetting("device.can.configuration", word(ZvDevice_canConfiguration(d)));
    ZvCanOutputConfigurationArray can;
    ZvDevice_canOutputConfiguration(d, &can);
    for (size_t i = 0; i < can.count(); ++i) {
      t.setSetting(key("can", i, "frameFormat"), Variant(can[i].frameFormat));
      t.setSetting(key("can", i, "dataIdentifier"), Variant(can[i].canDataIdentifier));
      t.setSetting(key("can", i, "canId"), word(can[i].canId));
      t.setSetting(key("can", i, "frequency"), word(can[i].frequency));
    }
    t.setSetting("device.location", Variant(ZvDevice_locationId(d)));
  } catch (const std::exception& e) {
    APILOG(ERROR, "cannot build the configuration of the device: " << e.what());
    return ZV_RESULT_ERROR;
  }
  return t.writeZva(*path, "", "zorvekdeviceapi");
}

ZvResultValue ZvDevice_applyConfigFile(ZvDevice* d, const ZvString* path) {
  if (!d || !ZvDevice_isValid(d)) return ZV_RESULT_DEVICE_DESTROYED;
  if (!path || path->isEmpty()) return ZV_RESULT_CANNOT_CREATE;
  SettingsFile t;
  if (t.readZva(*path, "", "") != ZV_RESULT_OK) return ZV_RESULT_CANNOT_CREATE;
  if (!t.hasSetting("device.type")) return ZV_RESULT_UNREADABLE;
  ZvResultValue result = ZV_RESULT_OK;
  try {
    if (t.setting("device.type").toStdString() != typeOf(d)) return ZV_RESULT_UNKNOWN_DEVICE;
    // The settings are written in configuration mode; measurement resumes afterwards.
    const bool measuring = ZvDevice_isMeasuring(d) != 0;
    if (!ZvDevice_gotoConfig(d)) return ZV_RESULT_CONFIG_NOT_REACHED;
    auto refuse = [&result](bool ok, const char* what) {
      if (!ok && result == ZV_RESULT_OK) {
        APILOG(ALERT, "the device refused the " << what << " of the configuration file");
        result = ZV_RESULT_SETTING_REFUSED;
      }
    };
    ZvOutputConfigurationArray output;
    forEntries(t, "output", "id", [&](size_t i) {
      ZvOutputConfiguration e;
      e.dataIdentifier = static_cast<ZvDataIdentifier>(u32(t, key("output", i, "id")) & 0xFFFF);
      e.frequency = static_cast<uint16_t>(u32(t, key("output", i, "frequency")));
      ZvArray_append(&output, &e);
    });
    if (output.count()) refuse(ZvDevice_setOutputConfiguration(d, &output) != 0, "output configuration");
    ZvSyncSettingArray sync;
    forEntries(t, "sync", "line", [&](size_t i) {
      ZvSyncSetting s;
      s.line = static_cast<ZvSyncLine>(u32(t, key("sync", i, "line")));
      s.function = static_cast<ZvSyncFunction>(u32(t, key("sync", i, "function")));
      s.polarity = static_cast<ZvSyncPolarity>(u32(t, key("sync", i, "polarity")));
      s.pulseWidth = u32(t, key("sync", i, "pulseWidth"));
      s.offset = t.setting(key("sync", i, "offset")).toInt32();
      s.skipFirst = static_cast<uint16_t>(u32(t, key("sync", i, "skipFirst")));
      s.skipFactor = static_cast<uint16_t>(u32(t, key("sync", i, "skipFactor")));
      s.clockPeriod = static_cast<uint16_t>(u32(t, key("sync", i, "clockPeriod")));
      s.triggerOnce = static_cast<uint8_t>(u32(t, key("sync", i, "triggerOnce")));
      ZvArray_append(&sync, &s);
    });
    refuse(ZvDevice_setSyncSettings(d, &sync) != 0, "synchronisation settings");
    if (t.hasSetting("device.string.type"))
      refuse(ZvDevice_setStringOutputMode(d, static_cast<uint16_t>(u32(t, "device.string.type")),
                                          static_cast<uint16_t>(u32(t, "device.string.period")),
                                          static_cast<uint16_t>(u32(t, "device.string.skip"))) != 0,
             "string output mode");
    if (t.hasSetting("device.optionFlags")) {
      const uint32_t flags = u32(t, "device.optionFlags");
      refuse(ZvDevice_setDeviceOptionFlags(d, flags, ~flags) != 0, "option flags");
    }
    const std::string profile = t.setting("device.profile.onboard").toStdString();
    if (!profile.empty() && profile != ZvDevice_onboardFilterProfile(d).label) {
      const ZvString name(profile.c_str());
      refuse(ZvDevice_setOnboardFilterProfile_1(d, &name) != 0, "onboard filter profile");
    }
    ZvIntArray words;
    forEntries(t, "port", "word", [&](size_t i) {
      const int32_t w = t.setting(key("port", i, "word")).toInt32();
      ZvArray_append(&words, &w);
    });
    if (words.count()) refuse(ZvDevice_setPortConfiguration(d, &words) != 0, "port configuration");
    if (t.hasSetting("device.can.configuration"))
      refuse(ZvDevice_setCanConfiguration(d, u32(t, "device.can.configuration")) != 0, "CAN configuration");
    ZvCanOutputConfigurationArray can;
    forEntries(t, "can", "canId", [&](size_t i) {
      ZvCanOutputConfiguration c;
      c.frameFormat = t.setting(key("can", i, "frameFormat")).toInt32();
      c.canDataIdentifier = t.setting(key("can", i, "dataIdentifier")).toInt32();
      c.canId = u32(t, key("can", i, "canId"));
      c.frequency = static_cast<uint16_t>(u32(t, key("can", i, "frequency")));
      ZvArray_append(&can, &c);
    });
    refuse(ZvDevice_setCanOutputConfiguration(d, &can) != 0, "CAN output configuration");
    if (t.hasSetting("device.location"))
      refuse(ZvDevice_setLocationId(d, t.setting("device.location").toInt32()) != 0, "location id");
    if (measuring && !ZvDevice_gotoMeasurement(d) && result == ZV_RESULT_OK) result = ZV_RESULT_MEASUREMENT_NOT_REACHED;
  } catch (const std::exception& e) {
    APILOG(ALERT, path->c_str() << ": " << e.what());
    return ZV_RESULT_UNREADABLE;
  }
  return result;
}
