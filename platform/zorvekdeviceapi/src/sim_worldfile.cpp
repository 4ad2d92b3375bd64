// The world of the simulator: the built-in devices and the world file (a settings
// tree in the text form) that changes them.
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "port_probe.h"
#include "sim_world.h"
#include "zorvek_settings.h"

namespace zvapi {

namespace {

ZvSimDeviceConfig baseDevice(const char* port, uint64_t number, const char* productCode) {
  ZvSimDeviceConfig d{};
  std::strncpy(d.port, port, sizeof d.port - 1);
  d.id = ZvDeviceId_make(number, productCode);
  d.hardwareVersion = 0x0100;
  d.firmware[0] = 1;
  d.firmware[1] = 8;
  d.firmware[2] = 2;
  d.maximumRate = 400;
  d.motion = ZV_SIM_MOTION_TUMBLING;
  d.turnRate = 0.3;
  d.softIron[0] = 1.05;
  d.softIron[1] = 0.02;
  d.softIron[3] = 0.02;
  d.softIron[4] = 0.97;
  d.softIron[5] = -0.01;
  d.softIron[7] = -0.01;
  d.softIron[8] = 1.01;
  d.hardIron[0] = 0.10;
  d.hardIron[1] = -0.05;
  d.hardIron[2] = 0.20;
  d.dipDeg = 67.0;
  d.gravity = 9.812;
  d.accNoise = 0.005;
  d.gyrNoise = 0.0005;
  d.magNoise = 0.002;
  d.oriNoise = 0.0005;
  return d;
}

void addOutput(ZvSimDeviceConfig& d, ZvDataIdentifier id, uint16_t frequency) {
  if (d.outputCount >= 16) return;
  d.output[d.outputCount].dataIdentifier = id;
  d.output[d.outputCount].frequency = frequency;
  ++d.outputCount;
}

// Applies the values of one "world.device<N>" tree to a device.
void applyDevice(const zorvek::SettingsFile& t, ZvSimDeviceConfig& d) {
  auto number = [&t](const char* key, double fallback) {
    const zorvek::Variant* v = t.findValue(key);
    return v ? v->toDouble() : fallback;
  };
  // Whole-number fields: a value out of the field's range is clamped to it, not a
  // number keeps the old value.
  auto whole = [&number](const char* key, auto current) {
    using T = decltype(current);
    const double v = number(key, static_cast<double>(current));
    if (std::isnan(v)) return current;
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  };
  auto vector = [&t](const char* key, double* out, size_t n) {
    const zorvek::Variant* v = t.findValue(key);
    if (!v) return;
    const zorvek::Vector values = v->toVector();
    for (size_t i = 0; i < n && i < values.size; ++i) out[i] = values[i];
  };
  if (const zorvek::Variant* v = t.findValue("productCode")) {
    const std::string code = v->toStdString();
    d.id = ZvDeviceId_make(d.id.number, code.c_str());
  }
  if (const zorvek::Variant* v = t.findValue("number")) d.id.number = static_cast<uint64_t>(v->toInt64());
  d.hardwareVersion = whole("hardwareVersion", d.hardwareVersion);
  d.maximumRate = whole("maximumRate", d.maximumRate);
  d.onboardOrientation = whole("onboardOrientation", d.onboardOrientation);
  d.gnss = whole("gnss", d.gnss);
  d.motion = whole("motion", d.motion);
  d.turnRate = number("turnRate", d.turnRate);
  d.dipDeg = number("dip", d.dipDeg);
  d.gravity = number("gravity", d.gravity);
  d.accNoise = number("accNoise", d.accNoise);
  d.gyrNoise = number("gyrNoise", d.gyrNoise);
  d.magNoise = number("magNoise", d.magNoise);
  d.oriNoise = number("oriNoise", d.oriNoise);
  d.dropRate = number("dropRate", d.dropRate);
  // The line speed in bits per second (a device restore communication must find).
  const int bps = whole("lineBaud", 0);
  for (ZvBaudRate code : kDetectionOrder)
    if (bps && ZvBaud_rateToNumeric(code) == bps) d.lineBaud = code;
  d.bricked = whole("bricked", d.bricked);
  vector("hardIron", d.hardIron, 3);
  vector("softIron", d.softIron, 9);
  vector("accBias", d.accBias, 3);
  vector("gyrBias", d.gyrBias, 3);
  // Units on a master's radio or bus: "unit<M>" subtrees with a number and a product
  // code; bus ids follow the unit numbers.
  for (int m = 0; m < 4; ++m) {
    const zorvek::SettingsFile* u = t.findSubTree("unit" + std::to_string(m));
    if (!u) continue;
    const zorvek::Variant* unitNumber = u->findValue("number");
    const zorvek::Variant* unitCode = u->findValue("productCode");
    const std::string code = unitCode ? unitCode->toStdString() : std::string();
    d.units[m] = ZvDeviceId_make(unitNumber ? static_cast<uint64_t>(unitNumber->toInt64()) : d.units[m].number,
                                 code.empty() ? d.units[m].productCode : code.c_str());
    if (d.unitCount < m + 1) d.unitCount = m + 1;
  }
  // Output: identifier, frequency, identifier, frequency, ...
  if (const zorvek::Variant* v = t.findValue("output")) {
    const ZvIntArray list = v->toZvIntArray();
    d.outputCount = 0;
    for (ZvSize i = 0; i + 1 < list.count() && d.outputCount < 16; i += 2) addOutput(d, list[i], static_cast<uint16_t>(list[i + 1]));
  }
}

ZvResultValue worldFromTreeOrThrow(const zorvek::SettingsFile& tree, ZvSimWorld* world);

}  // namespace

ZvResultValue readWorldFile(const std::string& path, ZvSimWorld* world) {
  zorvek::SettingsFile tree;
  const ZvResultValue read = tree.readZva(ZvString(path.c_str()), "", "");
  if (read != ZV_RESULT_OK) return read;
  return worldFromTree(tree, world);
}

ZvResultValue readWorldText(const std::string& text, ZvSimWorld* world) {
  zorvek::SettingsFile tree;
  tree.readZvaString(text, "", "");
  return worldFromTree(tree, world);
}

ZvResultValue worldFromTree(const zorvek::SettingsFile& tree, ZvSimWorld* world) {
  try {
    return worldFromTreeOrThrow(tree, world);
  } catch (const std::exception&) {
    // A value that does not convert to its field (a matrix for a vector, ...).
    return ZV_RESULT_UNREADABLE;
  }
}

namespace {

ZvResultValue worldFromTreeOrThrow(const zorvek::SettingsFile& tree, ZvSimWorld* world) {
  if (!tree.findSubTree("world")) return ZV_RESULT_UNREADABLE;
  const zorvek::SettingsFile& w = tree.subTree("world");
  // Starts from the built-in world unless the file says "empty".
  const zorvek::Variant* base = w.findValue("base");
  if (base && base->toStdString() == "empty") *world = ZvSimWorld{};
  else ZvSimulator_defaultWorld(world);
  if (const zorvek::Variant* seed = w.findValue("seed")) world->seed = static_cast<uint64_t>(seed->toInt64());
  for (int n = 0; n < 8; ++n) {
    const zorvek::SettingsFile* t = w.findSubTree("device" + std::to_string(n));
    if (!t) continue;
    const zorvek::Variant* port = t->findValue("port");
    if (!port) continue;
    const std::string name = port->toStdString();
    if (name.empty() || name.size() >= sizeof world->devices[0].port) return ZV_RESULT_UNREADABLE;
    int index = -1;
    for (int i = 0; i < world->deviceCount; ++i)
      if (name == world->devices[i].port) index = i;
    if (index < 0) {
      if (world->deviceCount >= 8) return ZV_RESULT_UNREADABLE;
      index = world->deviceCount++;
      // A new device starts as a copy of the built-in sim:0.
      world->devices[index] = baseDevice(name.c_str(), 0, "");
    }
    applyDevice(*t, world->devices[index]);
  }
  return ZV_RESULT_OK;
}

}  // namespace

ZvResultValue worldFromSetting(const std::string& value, ZvSimWorld* world) {
  if (value == "default") {
    ZvSimulator_defaultWorld(world);
    return ZV_RESULT_OK;
  }
  return readWorldFile(value, world);
}

}  // namespace zvapi

void ZvSimulator_defaultWorld(ZvSimWorld* world) {
  using namespace zvapi;
  *world = ZvSimWorld{};
  world->seed = 20240617;
  // Live views, settings dialog, mapping.
  ZvSimDeviceConfig d0 = baseDevice("sim:0", 0x02680001, "KTa-300-A2G4");
  d0.onboardOrientation = 1;
  addOutput(d0, ZV_DID_PACKET_COUNTER, 0xFFFF);
  addOutput(d0, ZV_DID_SAMPLE_TIME_FINE, 0xFFFF);
  addOutput(d0, ZV_DID_QUATERNION, 100);
  addOutput(d0, ZV_DID_ACCELERATION, 100);
  addOutput(d0, ZV_DID_RATE_OF_TURN, 100);
  addOutput(d0, ZV_DID_MAGNETIC_FIELD, 100);
  addOutput(d0, ZV_DID_STATUS_WORD, 100);
  // Position and velocity on a circular track.
  ZvSimDeviceConfig d1 = baseDevice("sim:1", 0x02880002, "KTa-N-710-A2G4");
  d1.onboardOrientation = 1;
  d1.gnss = 1;
  addOutput(d1, ZV_DID_PACKET_COUNTER, 0xFFFF);
  addOutput(d1, ZV_DID_SAMPLE_TIME_FINE, 0xFFFF);
  addOutput(d1, ZV_DID_UTC_TIME, 100);
  addOutput(d1, ZV_DID_QUATERNION, 100);
  addOutput(d1, ZV_DID_ACCELERATION, 100);
  addOutput(d1, ZV_DID_RATE_OF_TURN, 100);
  addOutput(d1, ZV_DID_MAGNETIC_FIELD, 100);
  addOutput(d1, ZV_DID_LAT_LON | ZV_FORMAT_FLOAT64, 100);
  addOutput(d1, ZV_DID_ALTITUDE_ELLIPSOID | ZV_FORMAT_FLOAT64, 100);
  addOutput(d1, ZV_DID_VELOCITY, 100);
  addOutput(d1, ZV_DID_GNSS_PVT_DATA, 4);
  addOutput(d1, ZV_DID_STATUS_WORD, 100);
  // Increments for host filtering.
  ZvSimDeviceConfig d2 = baseDevice("sim:2", 0x06780003, "KTa-X-A2G4");
  addOutput(d2, ZV_DID_PACKET_COUNTER, 0xFFFF);
  addOutput(d2, ZV_DID_SAMPLE_TIME_FINE, 0xFFFF);
  addOutput(d2, ZV_DID_DELTA_Q, 400);
  addOutput(d2, ZV_DID_DELTA_V, 400);
  addOutput(d2, ZV_DID_MAGNETIC_FIELD, 100);
  addOutput(d2, ZV_DID_STATUS_WORD, 400);
  // A wireless station with three units.
  ZvSimDeviceConfig d3 = baseDevice("sim:3", 0x00C20004, "Kelda2-ST-A1G2");
  d3.unitCount = 3;
  for (int i = 0; i < 3; ++i) d3.units[i] = ZvDeviceId_make(0x00B4000A + i, "KTc2-A1G2");
  d3.dropRate = 0.01;
  addOutput(d3, ZV_DID_PACKET_COUNTER, 0xFFFF);
  addOutput(d3, ZV_DID_QUATERNION, 60);
  addOutput(d3, ZV_DID_ACCELERATION, 60);
  addOutput(d3, ZV_DID_RATE_OF_TURN, 60);
  addOutput(d3, ZV_DID_MAGNETIC_FIELD, 60);
  d3.maximumRate = 120;
  d3.onboardOrientation = 1;
  // Product-code id.
  ZvSimDeviceConfig d4 = baseDevice("sim:4", 0x80000005, "KTa-630-A3G6");
  d4.onboardOrientation = 1;
  for (int i = 0; i < d0.outputCount; ++i) addOutput(d4, d0.output[i].dataIdentifier, d0.output[i].frequency);
  world->devices[0] = d0;
  world->devices[1] = d1;
  world->devices[2] = d2;
  // A copy of sim:0 behind a pseudo-terminal, for the real serial driver.
  ZvSimDeviceConfig dp = d0;
  std::strncpy(dp.port, "pty", sizeof dp.port - 1);
  dp.id = ZvDeviceId_make(0x02680006, "KTa-300-A2G4");
  world->devices[3] = d3;
  world->devices[4] = d4;
  world->devices[5] = dp;
  world->deviceCount = 6;
}
