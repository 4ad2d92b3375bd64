// The configuration file of a device: its settings as a ".zva" settings tree under
// "device.", and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"

namespace zorvek {
class SettingsFile;
}

namespace zvapi {

struct DeviceConfig {
  std::string type;  // the device type text; a file for another type is refused
  std::string id;    // written for the reader's information, not read
  std::vector<ZvOutputConfiguration> output;
  std::vector<ZvSyncSetting> sync;
  bool hasStringMode = false;
  uint16_t stringType = 0, stringPeriod = 0, stringSkip = 0;
  bool hasOptionFlags = false;
  uint32_t optionFlags = 0;
  std::string profile;  // empty: not given
  std::vector<int32_t> portWords;
  bool hasCanConfiguration = false;
  uint32_t canConfiguration = 0;
  std::vector<ZvCanOutputConfiguration> can;
  bool hasLocation = false;
  int32_t location = 0;
};

// Stores every field under "device." (the optional ones only when given).
void configToTree(const DeviceConfig& config, zorvek::SettingsFile& tree);
// Reads the fields a device takes. 0; 278 without "device.type" or when a value does
// not convert to its field (config is then unspecified, *why says what failed).
ZvResultValue configFromTree(const zorvek::SettingsFile& tree, DeviceConfig& config, std::string* why = nullptr);

}  // namespace zvapi
