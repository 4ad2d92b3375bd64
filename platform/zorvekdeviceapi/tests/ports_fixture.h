// Pieces shared by the port, scan and restore tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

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
