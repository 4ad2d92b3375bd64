// Pieces shared by the port, scan and restore tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

// The probe time-out of scans that must find a device behind a pseudo-terminal: its
// answer passes two threads of this process, which a loaded machine may hold up past any
// device's time (a scan returns as soon as the device answered).
inline constexpr int kPtyAnswerMs = 10000;

// The simulator's pseudo-terminal ports, in world order.
inline std::vector<std::string> simulatorPtys() {
  ZvStringArray ports;
  ZvSimulator_portNames(&ports);
  std::vector<std::string> out;
  for (const ZvString& p : ports)
    if (std::strncmp(p.c_str(), "/dev/pts/", 9) == 0) out.push_back(p.c_str());
  return out;
}

inline std::string firstPty() {
  const std::vector<std::string> all = simulatorPtys();
  return all.empty() ? std::string() : all.front();
}

inline const ZvPortInfo* findPort(const ZvPortInfoArray& list, const std::string& name) {
  for (const ZvPortInfo& p : list)
    if (name == p.portName) return &p;
  return nullptr;
}

// The built-in world with the wireless station sim:3 losing the given share of its
// units' packets on the radio.
inline ZvResultValue configureStationWorld(double dropRate) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  for (int i = 0; i < w.deviceCount; ++i)
    if (std::strcmp(w.devices[i].port, "sim:3") == 0) w.devices[i].dropRate = dropRate;
  return ZvSimulator_configure(&w);
}

// Creates a temporary log file for the device and starts recording into it; the file's
// path, empty when either step failed.
inline std::string startRecordingIntoTempFile(ZvDevice* d) {
  char path[] = "/tmp/zvportsXXXXXX.ktb";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return std::string();
  ::close(fd);
  const ZvString file(path);
  if (ZvDevice_createLogFile(d, &file) != ZV_RESULT_OK || !ZvDevice_startRecording(d)) return std::string();
  return path;
}
