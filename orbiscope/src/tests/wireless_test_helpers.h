// Shared pieces of the wireless tests: a second station, faults by message id and a
// recording namer that is never asked.
#pragma once

#include <cstring>

#include "devicecontroller.h"
#include "zorvekdeviceapi/zvsimulator.h"

constexpr uint64_t kSim8 = 0x00C20008;

// A copy of the built-in station on "sim:8" with its own ids (units 0x00B4001A...).
inline ZvSimDeviceConfig wirelessSecondStation() {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig d = def.devices[3];
  std::memset(d.port, 0, sizeof d.port);
  std::strncpy(d.port, "sim:8", sizeof d.port - 1);
  d.id = ZvDeviceId_make(kSim8, "Kelda2-ST-A1G2");
  for (int i = 0; i < 3; ++i) d.units[i] = ZvDeviceId_make(0x00B4001A + i, "KTc2-A1G2");
  return d;
}

// Requests with the message id are refused by the device on the port.
inline void wirelessRefuse(const char* port, int mid) {
  const ZvSimFault f{ZV_SIM_FAULT_REFUSE_SETTING, 0, mid};
  ZvSimulator_injectFault(port, &f);
}

inline void wirelessClearFaults(const char* port) {
  const ZvSimFault f{ZV_SIM_FAULT_NONE, 0, 0};
  ZvSimulator_injectFault(port, &f);
}

class WirelessNoNamer : public LogFileNamer {
 public:
  QString logFileName(const BrioDevice&) override { return {}; }
  void reportLogFileError(const BrioDevice&, const QString&, ZvResultValue) override {}
};
