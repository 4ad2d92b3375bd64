// The world of the simulator: the built-in devices and the world file (a settings
// tree in the text form) that changes them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "sim_world.h"
#include "zorvek_settings.h"

namespace zvapi {

namespace {

// No soft or hard iron; gravity, dip and declination of the site of `site`.
void cleanFieldAtSite(ZvSimDeviceConfig& d, const ZvSimDeviceConfig& site) {
  for (int i = 0; i < 9; ++i) d.softIron[i] = i % 4 == 0 ? 1.0 : 0.0;
  for (int i = 0; i < 3; ++i) d.hardIron[i] = 0.0;
  d.gravity = site.gravity;
  d.dipDeg = site.dipDeg;
  d.declinationDeg = site.declinationDeg;
}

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
  d.orientation0 = ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  return d;
}

void addOutput(ZvSimDeviceConfig& d, ZvDataIdentifier id, uint16_t frequency) {
  if (d.outputCount >= 16) return;
  d.output[d.outputCount].dataIdentifier = id;
  d.output[d.outputCount].frequency = frequency;
  ++d.outputCount;
}

// A value a world key cannot take refuses the whole world.
struct WorldValueRefused {};

// "syncSupported" (function, line, parameter mask, ...) and "syncResolutionUs".
void applySyncKeys(const zorvek::SettingsFile& t, ZvSimDeviceConfig& d) {
  if (const zorvek::Variant* v = t.findValue("syncSupported")) {
    const ZvIntArray list = v->toZvIntArray();
    if (list.count() % 3 || list.count() / 3 > 24) throw WorldValueRefused();
    d.syncListed = 1;
    d.syncCount = 0;
    for (ZvSize i = 0; i + 2 < list.count(); i += 3) {
      if (list[i] < 0 || list[i] > 255 || list[i + 1] < 0 || list[i + 1] > 255 || list[i + 2] < 0 || list[i + 2] > 0x7F)
        throw WorldValueRefused();
      for (int k = 0; k < 3; ++k) d.syncSupported[d.syncCount][k] = list[i + k];
      ++d.syncCount;
    }
  }
  if (const zorvek::Variant* v = t.findValue("syncResolutionUs")) {
    const int64_t us = v->toInt64();
    if (us < 1 || us > 1000000) throw WorldValueRefused();
    d.syncResolutionUs = static_cast<uint32_t>(us);
  }
}

// "spexVersion", "spexPages" and the "rates" tree (four hex digits of a data kind, its
// rates in the device's order) of one device.
void applyRecordAndRateKeys(const zorvek::SettingsFile& t, ZvSimDeviceConfig& d) {
  if (const zorvek::Variant* v = t.findValue("spexVersion")) {
    const int64_t version = v->toInt64();
    if (version < 3 || version > 6) throw WorldValueRefused();
    d.spexVersion = static_cast<int32_t>(version);
  }
  if (const zorvek::Variant* v = t.findValue("spexPages")) {
    const int64_t pages = v->toInt64();
    if (pages != 4 && pages != 5) throw WorldValueRefused();
    d.spexPages = static_cast<int32_t>(pages);
  }
  applySyncKeys(t, d);
  const zorvek::SettingsFile* rates = t.findSubTree("rates");
  if (!rates) return;
  for (const zorvek::Label& name : rates->settingLabels()) {
    const std::string label = name.c_str();
    char* end = nullptr;
    const unsigned long kind = std::strtoul(label.c_str(), &end, 16);
    if (label.size() != 4 || *end != '\0' || (kind & 0x000F) != 0) throw WorldValueRefused();
    int slot = -1;
    for (int i = 0; i < d.rateListCount; ++i)
      if (d.rateKinds[i] == kind) slot = i;
    if (slot < 0) {
      if (d.rateListCount >= 8) throw WorldValueRefused();
      slot = d.rateListCount++;
    }
    d.rateKinds[slot] = static_cast<uint16_t>(kind);
    d.rateCounts[slot] = 0;
    const zorvek::Variant* v = rates->findValue(label);
    const ZvIntArray list = v ? v->toZvIntArray() : ZvIntArray();
    for (ZvSize i = 0; i < list.count(); ++i) {
      if (list[i] < 0 || list[i] > 65535 || d.rateCounts[slot] >= ZV_SIM_MAX_RATES) throw WorldValueRefused();
      d.rateLists[slot][d.rateCounts[slot]++] = static_cast<uint16_t>(list[i]);
    }
  }
}

// "slots" and "catalogue": texts of profiles "type,version,kind,label" separated by ";"
// (type and version 0 to 255, kind at most 20 and label at most 40 characters).
void applyProfileList(const zorvek::SettingsFile& t, const char* key, int32_t& listed, int32_t& count,
                      ZvFilterProfile* out, int capacity) {
  const zorvek::Variant* v = t.findValue(key);
  if (!v) return;
  listed = 1;
  count = 0;
  const std::string text = v->toStdString();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::vector<std::string> fields;
    size_t f = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t comma = entry.find(',', f);
      if (comma == std::string::npos) throw WorldValueRefused();
      fields.push_back(entry.substr(f, comma - f));
      f = comma + 1;
    }
    fields.push_back(entry.substr(f));
    char* stop = nullptr;
    const long type = std::strtol(fields[0].c_str(), &stop, 10);
    if (fields[0].empty() || *stop || type < 0 || type > 255) throw WorldValueRefused();
    const long version = std::strtol(fields[1].c_str(), &stop, 10);
    if (fields[1].empty() || *stop || version < 0 || version > 255) throw WorldValueRefused();
    if (fields[2].size() > 20 || fields[3].size() > 40 || count >= capacity) throw WorldValueRefused();
    ZvFilterProfile p;
    p.type = static_cast<uint8_t>(type);
    p.version = static_cast<uint8_t>(version);
    std::memcpy(p.kind, fields[2].data(), fields[2].size());
    std::memcpy(p.label, fields[3].data(), fields[3].size());
    out[count++] = p;
  }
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
  if (const zorvek::Variant* v = t.findValue("firmwareExtra")) {
    const std::string extra = v->toStdString();
    std::memset(d.firmwareExtra, 0, sizeof d.firmwareExtra);
    std::strncpy(d.firmwareExtra, extra.c_str(), sizeof d.firmwareExtra - 1);
  }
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
  // The line speed in bits per second, any the interface names (a device restore
  // communication must find, or one a host opens at that speed only).
  const int bps = whole("lineBaud", 0);
  for (ZvBaudRate code = ZV_BAUD_4800; code <= ZV_BAUD_2000000; ++code)
    if (bps && ZvBaud_rateToNumeric(code) == bps) d.lineBaud = code;
  // String output mode at power-on: type word, period, skip factor (16 bits each).
  if (const zorvek::Variant* v = t.findValue("stringMode")) {
    const ZvIntArray list = v->toZvIntArray();
    if (list.count() != 3) throw WorldValueRefused();
    for (ZvSize i = 0; i < 3; ++i) {
      if (list[i] < 0 || list[i] > 65535) throw WorldValueRefused();
      d.stringMode[i] = static_cast<uint16_t>(list[i]);
    }
  }
  d.bricked = whole("bricked", d.bricked);
  vector("hardIron", d.hardIron, 3);
  vector("softIron", d.softIron, 9);
  vector("accBias", d.accBias, 3);
  vector("gyrBias", d.gyrBias, 3);
  // Noise densities: one value for every axis, or one per axis.
  auto perAxis = [&t, &vector](const char* key, double* out) {
    const zorvek::Variant* v = t.findValue(key);
    if (v && v->toVector().size == 1) out[0] = out[1] = out[2] = v->toVector()[0];
    else vector(key, out, 3);
  };
  perAxis("ndGyr", d.ndGyr);
  perAxis("ndAcc", d.ndAcc);
  d.declinationDeg = number("declination", d.declinationDeg);
  double q0[4] = {d.orientation0.w, d.orientation0.x, d.orientation0.y, d.orientation0.z};
  vector("orientation0", q0, 4);
  d.orientation0 = ZvQuaternion{q0[0], q0[1], q0[2], q0[3]};
  vector("stillCycle", d.stillCycle, 2);
  d.shakeAmplitude = number("shakeAmplitude", d.shakeAmplitude);
  d.shakePeriod = number("shakePeriod", d.shakePeriod);
  vector("magDisturbance", d.magDisturbance, 5);
  vector("gyrBiasStep", d.gyrBiasStep, 4);
  perAxis("accGain", d.accGain);
  d.dwellSeconds = number("dwell", d.dwellSeconds);
  d.gnssPosNoise = number("gnssPosNoise", d.gnssPosNoise);
  d.gnssVelNoise = number("gnssVelNoise", d.gnssVelNoise);
  if (!(d.gnssPosNoise >= 0.0) || !(d.gnssVelNoise >= 0.0) || d.gnssPosNoise > 1e6 || d.gnssVelNoise > 1e6)
    throw WorldValueRefused();
  vector("gnssOutage", d.gnssOutage, 2);
  // The calibration in the device's record, and a message it refuses.
  if (t.findValue("recordRMag") || t.findValue("recordOffsetMag")) {
    if (!d.recordCalibration) {
      const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      std::copy(identity, identity + 9, d.recordRMag);
      std::fill(d.recordOffsetMag, d.recordOffsetMag + 3, 0.0);
    }
    d.recordCalibration = 1;
    vector("recordRMag", d.recordRMag, 9);
    vector("recordOffsetMag", d.recordOffsetMag, 3);
  }
  d.refuseMessage = whole("refuseMessage", d.refuseMessage);
  d.refuseAfter = whole("refuseAfter", d.refuseAfter);
  if (d.refuseAfter < 0) throw WorldValueRefused();
  d.radioChannel = whole("radioChannel", d.radioChannel);
  if (d.radioChannel != 0 && (d.radioChannel < 11 || d.radioChannel > 25)) throw WorldValueRefused();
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
    // The unit's own distortion; what it leaves out is the master's.
    const zorvek::Variant* unitSoft = u->findValue("softIron");
    const zorvek::Variant* unitHard = u->findValue("hardIron");
    if (unitSoft || unitHard) {
      if (!d.unitIron[m]) {
        std::copy(d.softIron, d.softIron + 9, d.unitSoftIron[m]);
        std::copy(d.hardIron, d.hardIron + 3, d.unitHardIron[m]);
      }
      d.unitIron[m] = 1;
      const zorvek::Vector soft = unitSoft ? unitSoft->toVector() : zorvek::Vector();
      const zorvek::Vector hard = unitHard ? unitHard->toVector() : zorvek::Vector();
      for (size_t i = 0; i < 9 && i < soft.size; ++i) d.unitSoftIron[m][i] = soft[i];
      for (size_t i = 0; i < 3 && i < hard.size; ++i) d.unitHardIron[m][i] = hard[i];
    }
  }
  applyRecordAndRateKeys(t, d);
  applyProfileList(t, "slots", d.slotsListed, d.slotCount, d.profileSlots, 8);
  applyProfileList(t, "catalogue", d.catalogueListed, d.catalogueCount, d.catalogue, 16);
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
  } catch (const WorldValueRefused&) {
    return ZV_RESULT_UNREADABLE;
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
  for (int n = 0; n < ZV_SIM_MAX_DEVICES; ++n) {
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
      if (world->deviceCount >= ZV_SIM_MAX_DEVICES) return ZV_RESULT_UNREADABLE;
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
  // The errors of the X series' hardware set (A2G4, version 1.0) with a constant gyroscope
  // bias, and gravity, dip and declination of the default user site and date (52.2215 N,
  // 6.8937 E, 45 m, 2019-06-01).
  for (int i = 0; i < 3; ++i) d2.ndGyr[i] = 0.007;
  d2.ndAcc[0] = d2.ndAcc[1] = 0.0006;
  d2.ndAcc[2] = 0.0008;
  d2.magNoise = 0.005;
  const double biasDeg[3] = {0.12, -0.08, 0.15};
  for (int i = 0; i < 3; ++i) d2.gyrBias[i] = biasDeg[i] * 3.14159265358979323846 / 180.0;
  d2.gravity = 9.8125318126811685;
  d2.dipDeg = 67.366064466570535;
  d2.declinationDeg = 2.165824646694896;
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
  // Increments for host filtering on a fifth-generation unit: no onboard orientation, a
  // clean field, the noise densities of its hardware parameters (per-sample
  // σ = density·√rate).
  ZvSimDeviceConfig d5 = baseDevice("sim:5", 0x03780007, "KTa-320-A2G4");
  cleanFieldAtSite(d5, d2);
  for (int i = 0; i < 3; ++i) d5.ndGyr[i] = 0.0347, d5.ndAcc[i] = 0.002;
  d5.magNoise = 0.001;  // a standard deviation per sample
  // The outputs of sim:2: 400 Hz increments, a 100 Hz field.
  for (int i = 0; i < d2.outputCount; ++i) addOutput(d5, d2.output[i].dataIdentifier, d2.output[i].frequency);
  world->devices[6] = d5;
  // A seventh-generation unit with a receiver and barometer on the circular track, for
  // host filtering: increments at 400 Hz, field and pressure at 100 Hz, 4 Hz fixes with
  // 1.5 m and 0.1 m/s noise; the X series' increment errors and a clean field.
  ZvSimDeviceConfig d7 = baseDevice("sim:7", 0x07880009, "KTa-N-760-A2G4");
  d7.gnss = 1;
  cleanFieldAtSite(d7, d2);
  for (int i = 0; i < 3; ++i) d7.ndGyr[i] = d2.ndGyr[i], d7.ndAcc[i] = d2.ndAcc[i], d7.gyrBias[i] = d2.gyrBias[i];
  d7.magNoise = d2.magNoise;
  d7.gnssPosNoise = 1.5;
  d7.gnssVelNoise = 0.1;
  addOutput(d7, ZV_DID_PACKET_COUNTER, 0xFFFF);
  addOutput(d7, ZV_DID_SAMPLE_TIME_FINE, 0xFFFF);
  addOutput(d7, ZV_DID_SAMPLE_TIME_COARSE, 0xFFFF);
  addOutput(d7, ZV_DID_UTC_TIME, 400);
  addOutput(d7, ZV_DID_DELTA_Q, 400);
  addOutput(d7, ZV_DID_DELTA_V, 400);
  addOutput(d7, ZV_DID_MAGNETIC_FIELD, 100);
  addOutput(d7, ZV_DID_PRESSURE, 100);
  addOutput(d7, ZV_DID_GNSS_PVT_DATA, 4);
  addOutput(d7, ZV_DID_STATUS_WORD, 400);
  world->devices[7] = d7;
  world->deviceCount = 8;
}
