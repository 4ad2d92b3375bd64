// A simulated world of wireless stations with four units each, and their ports opened
// through a device control.
#pragma once

#include <cstdio>

#include "briocontrol.h"
#include "zorvekdeviceapi/zvsimulator.h"

inline ZvDeviceId benchStationId(int i) { return ZvDeviceId_make(0x00C20100 + i); }

// `stations` copies of the built-in station on "sim:0", "sim:1", ...
inline void benchConfigureStations(int stations, uint64_t seed) {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimWorld w{};
  w.seed = seed;
  for (int i = 0; i < stations; ++i) {
    ZvSimDeviceConfig d = def.devices[3];
    std::snprintf(d.port, sizeof d.port, "sim:%d", i);
    d.id = ZvDeviceId_make(0x00C20100 + i, "Kelda2-ST-A1G2");
    d.unitCount = 4;
    for (int u = 0; u < 4; ++u) d.units[u] = ZvDeviceId_make(0x00B40100 + 16 * i + u, "KTc2-A1G2");
    w.devices[w.deviceCount++] = d;
  }
  ZvSimulator_configure(&w);
}

inline void benchOpenStations(BrioControl& control, int stations) {
  for (int i = 0; i < stations; ++i) {
    ZvPortInfo p{};
    std::snprintf(p.portName, sizeof p.portName, "sim:%d", i);
    p.baudrate = ZV_BAUD_115200;
    ZvControl_openPort_1(control.zvControl(), &p, 0, 0);
  }
}
