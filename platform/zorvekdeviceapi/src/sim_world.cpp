#include "sim_world.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "apilog.h"
#include "port_probe.h"
#include "sim_device.h"
#include "sim_pty.h"
#include "zorvek_settings.h"

namespace zvapi {

namespace {

int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  return d;
}

void addOutput(ZvSimDeviceConfig& d, ZvDataIdentifier id, uint16_t frequency) {
  if (d.outputCount >= 16) return;
  d.output[d.outputCount].dataIdentifier = id;
  d.output[d.outputCount].frequency = frequency;
  ++d.outputCount;
}

}  // namespace

Simulator& Simulator::instance() {
  static Simulator* s = new Simulator();  // lives to the end of the process
  return *s;
}

void Simulator::ensureConfigured() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_configured) return;
  }
  configure(nullptr);
}

bool Simulator::enabled() {
  ensureConfigured();
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_devices.empty();
}

void Simulator::install(const ZvSimWorld& world) {
  std::vector<std::shared_ptr<SimDevice>> old, fresh;
  std::vector<std::unique_ptr<PtyBridge>> oldBridges, bridges;
  const int64_t now = nowUs();
  for (int i = 0; i < world.deviceCount && i < 8; ++i) {
    ZvSimDeviceConfig config = world.devices[i];
    std::unique_ptr<PtyBridge> bridge;
    if (std::strcmp(config.port, "pty") == 0) {
      // Behind a pseudo-terminal: the port is its slave side.
      bridge = PtyBridge::create();
      if (!bridge || bridge->path().size() >= sizeof config.port) {
        APILOG(ALERT, "no pseudo-terminal for a simulated device");
        continue;
      }
      std::strncpy(config.port, bridge->path().c_str(), sizeof config.port - 1);
    }
    fresh.push_back(std::make_shared<SimDevice>(config, ZvSimulator_deviceSeed(&world, static_cast<int32_t>(i)), now));
    if (bridge && bridge->start(fresh.back())) bridges.push_back(std::move(bridge));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old.swap(m_devices);
    oldBridges.swap(m_bridges);
    m_devices = fresh;
    m_bridges = std::move(bridges);
    m_configured = true;
  }
  oldBridges.clear();
  for (auto& d : old) d->stop();
}

ZvResultValue Simulator::configure(const ZvSimWorld* world) {
  if (world) {
    install(*world);
    return ZV_RESULT_OK;
  }
  const char* env = std::getenv("ZORVEK_SIM");
  ZvSimWorld w{};
  ZvResultValue result = ZV_RESULT_OK;
  if (env && *env) {
    result = worldFromSetting(env, &w);
    if (result != ZV_RESULT_OK) {
      APILOG(ERROR, "ZORVEK_SIM world \"" << env << "\" not used: " << ZvResultValue_toString(result));
      w = ZvSimWorld{};
    }
  }
  install(w);
  return result;
}

void Simulator::reset() {
  setClockMode(ZV_SIM_CLOCK_REAL);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured = false;
  }
  stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_configured = false;
}

void Simulator::stop() {
  std::vector<std::shared_ptr<SimDevice>> old;
  std::vector<std::unique_ptr<PtyBridge>> bridges;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old.swap(m_devices);
    bridges.swap(m_bridges);
  }
  bridges.clear();
  for (auto& d : old) d->stop();
}

std::vector<std::string> Simulator::portNames() {
  ensureConfigured();
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& d : m_devices) names.push_back(d->port());
  return names;
}

std::shared_ptr<SimDevice> Simulator::device(const std::string& port) {
  ensureConfigured();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& d : m_devices)
    if (d->port() == port) return d;
  return nullptr;
}

std::shared_ptr<SimLink> Simulator::connect(const std::string& port, ZvResultValue* result) {
  std::shared_ptr<SimDevice> d = device(port);
  if (!d) {
    *result = ZV_RESULT_PORT_NOT_OPENED;
    return nullptr;
  }
  return d->connect(result);
}

void Simulator::setClockMode(ZvSimClockMode mode) {
  if (mode == m_mode.load()) return;
  if (mode == ZV_SIM_CLOCK_MANUAL) {
    // Manual time starts at 0 with every device switched on afresh.
    m_manualUs = 0;
    m_mode = mode;
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      devices = m_devices;
    }
    for (auto& d : devices) d->rebase(0);
    return;
  } else {
    // Continue the real clock from the manual time so that time never goes back.
    m_realOffsetUs = m_manualUs.load() - steadyUs();
  }
  m_mode = mode;
}

int64_t Simulator::nowUs() const {
  if (m_mode.load() == ZV_SIM_CLOCK_MANUAL) return m_manualUs.load();
  return steadyUs() + m_realOffsetUs.load();
}

void Simulator::advance(int64_t ms) {
  if (m_mode.load() != ZV_SIM_CLOCK_MANUAL || ms <= 0) return;
  const int64_t now = m_manualUs.fetch_add(ms * 1000) + ms * 1000;
  std::vector<std::shared_ptr<SimDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    devices = m_devices;
  }
  for (auto& d : devices) d->produceUntil(now);
}

namespace {

// Applies the values of one "world.device<N>" tree to a device.
void applyDevice(const zorvek::SettingsFile& t, ZvSimDeviceConfig& d) {
  auto number = [&t](const char* key, double fallback) {
    const zorvek::Variant* v = t.findValue(key);
    return v ? v->toDouble() : fallback;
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
  d.hardwareVersion = static_cast<uint16_t>(number("hardwareVersion", d.hardwareVersion));
  d.maximumRate = static_cast<int32_t>(number("maximumRate", d.maximumRate));
  d.onboardOrientation = static_cast<int32_t>(number("onboardOrientation", d.onboardOrientation));
  d.gnss = static_cast<int32_t>(number("gnss", d.gnss));
  d.motion = static_cast<ZvSimMotion>(number("motion", d.motion));
  d.turnRate = number("turnRate", d.turnRate);
  d.dipDeg = number("dip", d.dipDeg);
  d.gravity = number("gravity", d.gravity);
  d.accNoise = number("accNoise", d.accNoise);
  d.gyrNoise = number("gyrNoise", d.gyrNoise);
  d.magNoise = number("magNoise", d.magNoise);
  d.oriNoise = number("oriNoise", d.oriNoise);
  d.dropRate = number("dropRate", d.dropRate);
  // The line speed in bits per second (a device restore communication must find).
  const int bps = static_cast<int>(number("lineBaud", 0));
  for (ZvBaudRate code : kDetectionOrder)
    if (bps && ZvBaud_rateToNumeric(code) == bps) d.lineBaud = code;
  d.bricked = static_cast<int32_t>(number("bricked", d.bricked));
  vector("hardIron", d.hardIron, 3);
  vector("softIron", d.softIron, 9);
  vector("accBias", d.accBias, 3);
  vector("gyrBias", d.gyrBias, 3);
  // Output: identifier, frequency, identifier, frequency, ...
  if (const zorvek::Variant* v = t.findValue("output")) {
    const ZvIntArray list = v->toZvIntArray();
    d.outputCount = 0;
    for (ZvSize i = 0; i + 1 < list.count() && d.outputCount < 16; i += 2) addOutput(d, list[i], static_cast<uint16_t>(list[i + 1]));
  }
}

}  // namespace

ZvResultValue readWorldFile(const std::string& path, ZvSimWorld* world) {
  zorvek::SettingsFile tree;
  const ZvResultValue read = tree.readZva(ZvString(path.c_str()), "", "");
  if (read != ZV_RESULT_OK) return read;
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

ZvResultValue worldFromSetting(const std::string& value, ZvSimWorld* world) {
  if (value == "default") {
    ZvSimulator_defaultWorld(world);
    return ZV_RESULT_OK;
  }
  return readWorldFile(value, world);
}

}  // namespace zvapi

using zvapi::Simulator;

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

ZvResultValue ZvSimulator_configure(const ZvSimWorld* world) { return Simulator::instance().configure(world); }
void ZvSimulator_reset() { Simulator::instance().reset(); }
int ZvSimulator_isEnabled() { return Simulator::instance().enabled() ? 1 : 0; }
void ZvSimulator_setClockMode(ZvSimClockMode mode) { Simulator::instance().setClockMode(mode); }
void ZvSimulator_advance(int64_t ms) { Simulator::instance().advance(ms); }

void ZvSimulator_portNames(ZvStringArray* out) {
  ZvArray_resize(out, 0);
  for (const std::string& name : Simulator::instance().portNames()) {
    ZvString s(name.c_str());
    ZvArray_append(out, &s);
  }
}

ZvResultValue ZvSimulator_loadWorld(const char* nameOrPath, ZvSimWorld* world) {
  if (!nameOrPath || !world) return ZV_RESULT_UNREADABLE;
  return zvapi::worldFromSetting(nameOrPath, world);
}

uint64_t ZvSimulator_deviceSeed(const ZvSimWorld* world, int32_t index) {
  return world ? world->seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index) : 0;
}

int ZvSimulator_sensorSamples(const ZvSimDeviceConfig* config, uint64_t seed, int32_t rate, int32_t count,
                              double* field, ZvQuaternion* orientation) {
  if (!config || rate < 1 || count < 1) return 0;
  const zvapi::MotionModel motion(*config);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t us = k * 1000000 / rate;
    const double t = static_cast<double>(us) * 1e-6;
    const uint64_t base = static_cast<uint64_t>(us);
    if (field) {
      double m[3];
      motion.magneticField(t, m);
      zvapi::addSensorNoise(m, 3, config->magNoise, 3, nullptr, seed, base, field + 3 * k);
    }
    if (orientation) orientation[k] = zvapi::reportedOrientation(motion, config->oriNoise, seed, t, base);
  }
  return 1;
}

int ZvSimulator_truth(const char* port, int64_t sampleCounter, ZvSimTruth* out) {
  auto d = port ? Simulator::instance().device(port) : nullptr;
  return d && d->truth(sampleCounter, out) ? 1 : 0;
}

int ZvSimulator_injectFault(const char* port, const ZvSimFault* fault) {
  auto d = port && fault ? Simulator::instance().device(port) : nullptr;
  if (!d) return 0;
  d->injectFault(*fault);
  return 1;
}

int64_t ZvSimulator_framesSent(const char* port) {
  auto d = port ? Simulator::instance().device(port) : nullptr;
  return d ? d->framesSent() : 0;
}
