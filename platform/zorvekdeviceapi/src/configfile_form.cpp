/*
 * Translates between a DeviceConfig and the flat keys of a settings tree, without touching a
 * device or a file. configToTree numbers the entries of each list from e0, and configFromTree
 * walks the same numbers until an entry's probe field is missing. Optional groups are written only
 * when their flag is set, and the presence of their key sets the flag again on reading. Both
 * directions must therefore agree on key names, on the probe field of each list and on how
 * unsigned values are stored.
 */
#include "configfile_form.h"

#include <exception>

#include "zorvek_settings.h"

namespace zvapi {

namespace {

using zorvek::SettingsFile;
using zorvek::Variant;

// Builds the name of one field of one list entry: key("sync", 1, "line") gives
// "device.sync.e1.line".
std::string key(const char* group, size_t i, const char* field) {
  return std::string("device.") + group + ".e" + std::to_string(i) + "." + field;
}

// Stores an unsigned value as a signed int, so values from 0x80000000 up appear negative in the
// tree: 0x80000000 becomes -2147483648. u32 undoes this on reading.
Variant word(uint32_t v) { return Variant(static_cast<int>(v)); }

// Entries e0, e1, ... of a group while their first field is there.
template <typename F>
void forEntries(const SettingsFile& t, const char* group, const char* field, F f) {
  // Stops at the first gap: with e0, e1 and e3 present, f runs for 0 and 1 and e3 is ignored.
  // Entries must be numbered without holes.
  for (size_t i = 0; t.hasSetting(key(group, i, field)); ++i) f(i);
}

// Goes through 64 bits and keeps the low 32, so -2147483648 as written by word and a plain
// 2147483648 both give 0x80000000.
uint32_t u32(const SettingsFile& t, const std::string& name) {
  return static_cast<uint32_t>(t.setting(name).toInt64());
}

}  // namespace

// Vector order becomes entry number, so the order of each list survives a save and a load. Only
// fields set here can be read back, so a new field needs a line in both functions.
void configToTree(const DeviceConfig& c, SettingsFile& t) {
  t.setSetting("device.type", Variant(c.type));
  t.setSetting("device.id", Variant(c.id));
  for (size_t i = 0; i < c.output.size(); ++i) {
    t.setSetting(key("output", i, "id"), word(c.output[i].dataIdentifier & 0xFFFF));
    t.setSetting(key("output", i, "frequency"), word(c.output[i].frequency));
  }
  for (size_t i = 0; i < c.sync.size(); ++i) {
    const ZvSyncSetting& s = c.sync[i];
    t.setSetting(key("sync", i, "line"), word(static_cast<uint32_t>(s.line)));
    t.setSetting(key("sync", i, "function"), word(static_cast<uint32_t>(s.function)));
    t.setSetting(key("sync", i, "polarity"), word(static_cast<uint32_t>(s.polarity)));
    t.setSetting(key("sync", i, "pulseWidth"), word(s.pulseWidth));
    // The offset is signed, so it is stored directly and read with toInt32, not through word and
    // u32.
    t.setSetting(key("sync", i, "offset"), Variant(static_cast<int>(s.offset)));
    t.setSetting(key("sync", i, "skipFirst"), word(s.skipFirst));
    t.setSetting(key("sync", i, "skipFactor"), word(s.skipFactor));
    t.setSetting(key("sync", i, "clockPeriod"), word(s.clockPeriod));
    t.setSetting(key("sync", i, "triggerOnce"), word(s.triggerOnce));
  }
  // The three string values form one group under one flag. On reading, "device.string.type" alone
  // decides whether the group is there, so it must be written whenever the other two are.
  if (c.hasStringMode) {
    t.setSetting("device.string.type", word(c.stringType));
    t.setSetting("device.string.period", word(c.stringPeriod));
    t.setSetting("device.string.skip", word(c.stringSkip));
  }
  if (c.hasOptionFlags) t.setSetting("device.optionFlags", word(c.optionFlags));
  // Written even when empty. An empty text reads back as a profile that is not given, so no flag
  // is needed.
  t.setSetting("device.profile.onboard", Variant(c.profile));
  for (size_t i = 0; i < c.portWords.size(); ++i) t.setSetting(key("port", i, "word"), Variant(c.portWords[i]));
  if (c.hasCanConfiguration) t.setSetting("device.can.configuration", word(c.canConfiguration));
  for (size_t i = 0; i < c.can.size(); ++i) {
    t.setSetting(key("can", i, "frameFormat"), Variant(c.can[i].frameFormat));
    t.setSetting(key("can", i, "dataIdentifier"), Variant(c.can[i].canDataIdentifier));
    t.setSetting(key("can", i, "canId"), word(c.can[i].canId));
    t.setSetting(key("can", i, "frequency"), word(c.can[i].frequency));
  }
  if (c.hasLocation) t.setSetting("device.location", Variant(c.location));
}

// Conversion errors arrive as exceptions from anywhere in the block, including the lambdas, and
// end the whole read. Entries already converted stay in c, so the caller must not use it after a
// failure.
ZvResultValue configFromTree(const SettingsFile& t, DeviceConfig& c, std::string* why) {
  if (!t.hasSetting("device.type")) return ZV_RESULT_UNREADABLE;
  try {
    // Starts from defaults, because the lists below are only appended to. A reused DeviceConfig
    // would otherwise keep its old entries in front of the new ones.
    c = DeviceConfig();
    c.type = t.setting("device.type").toStdString();
    forEntries(t, "output", "id", [&](size_t i) {
      ZvOutputConfiguration e;
      // Masked to 16 bits like the value configToTree writes, so an identifier survives the round
      // trip unchanged.
      e.dataIdentifier = static_cast<ZvDataIdentifier>(u32(t, key("output", i, "id")) & 0xFFFF);
      e.frequency = static_cast<uint16_t>(u32(t, key("output", i, "frequency")));
      c.output.push_back(e);
    });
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
      c.sync.push_back(s);
    });
    c.hasStringMode = t.hasSetting("device.string.type");
    if (c.hasStringMode) {
      c.stringType = static_cast<uint16_t>(u32(t, "device.string.type"));
      c.stringPeriod = static_cast<uint16_t>(u32(t, "device.string.period"));
      c.stringSkip = static_cast<uint16_t>(u32(t, "device.string.skip"));
    }
    c.hasOptionFlags = t.hasSetting("device.optionFlags");
    if (c.hasOptionFlags) c.optionFlags = u32(t, "device.optionFlags");
    c.profile = t.setting("device.profile.onboard").toStdString();
    forEntries(t, "port", "word", [&](size_t i) { c.portWords.push_back(t.setting(key("port", i, "word")).toInt32()); });
    c.hasCanConfiguration = t.hasSetting("device.can.configuration");
    if (c.hasCanConfiguration) c.canConfiguration = u32(t, "device.can.configuration");
    // The probe field is canId, although frameFormat is written first. An entry without canId ends
    // the list even if its other fields are there.
    forEntries(t, "can", "canId", [&](size_t i) {
      ZvCanOutputConfiguration e;
      e.frameFormat = t.setting(key("can", i, "frameFormat")).toInt32();
      e.canDataIdentifier = t.setting(key("can", i, "dataIdentifier")).toInt32();
      e.canId = u32(t, key("can", i, "canId"));
      e.frequency = static_cast<uint16_t>(u32(t, key("can", i, "frequency")));
      c.can.push_back(e);
    });
    c.hasLocation = t.hasSetting("device.location");
    if (c.hasLocation) c.location = t.setting("device.location").toInt32();
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return ZV_RESULT_UNREADABLE;
  }
  return ZV_RESULT_OK;
}

}  // namespace zvapi
