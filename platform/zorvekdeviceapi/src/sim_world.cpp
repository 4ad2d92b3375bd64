/*
 * Holds the process's simulated devices and the clock they run on, and offers both through C
 * functions. The first lookup installs a world from the ZORVEK_SIM setting unless configure was
 * called before; ports are then found by name to connect links, read the truth or inject faults.
 * One mutex guards the device and bridge lists, which are swapped or copied under it, while
 * stopping, rebasing and producing happen after its release. Time is either the steady clock plus
 * an offset or a manual counter that advance moves.
 */
#include "sim_world.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "apilog.h"
#include "calllog.h"
#include "logfile_device.h"
#include "port_probe.h"
#include "sim_device.h"
#include "sim_pty.h"

namespace zvapi {

namespace {

int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Simulator& Simulator::instance() {
  // Initialized once even when threads race for it, and never destroyed, so calls made while the
  // process exits still find it.
  static Simulator* s = new Simulator();  // lives to the end of the process
  return *s;
}

void Simulator::ensureConfigured() {
  {
    // The lock must be gone before configure, because install takes the same mutex, which is not
    // recursive.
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

// Builds the new devices and bridges before touching the current ones, exchanges both lists in one
// locked step, and shuts the old ones down afterwards.
void Simulator::install(const ZvSimWorld& world) {
  std::vector<std::shared_ptr<SimDevice>> old, fresh;
  std::vector<std::unique_ptr<PtyBridge>> oldBridges, bridges;
  const int64_t now = nowUs();
  for (int i = 0; i < world.deviceCount && i < ZV_SIM_MAX_DEVICES; ++i) {
    // A copy, because the port text may be replaced by the pseudo-terminal's path.
    ZvSimDeviceConfig config = world.devices[i];
    std::unique_ptr<PtyBridge> bridge;
    if (std::strcmp(config.port, "pty") == 0) {
      // Behind a pseudo-terminal: the port is its slave side.
      bridge = PtyBridge::create();
      // A path needs room for its terminator too. On failure only this device is left out; the
      // rest of the world is still installed.
      if (!bridge || bridge->path().size() >= sizeof config.port) {
        APILOG(ALERT, "no pseudo-terminal for a simulated device");
        continue;
      }
      std::strncpy(config.port, bridge->path().c_str(), sizeof config.port - 1);
    }
    // The seed comes from the index in the world, not the position in fresh, so a skipped device
    // does not change the noise of those after it.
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
  zvapi::setCallLogEnabled(!fresh.empty());
  // Destroying a bridge closes its link and joins its thread, so no copying thread is left when
  // the old devices are stopped.
  oldBridges.clear();
  for (auto& d : old) d->stop();
}

// Without a world, ZORVEK_SIM decides; when it is unset or empty, no devices are installed and the
// result is OK. A setting that fails to load also installs an empty world and counts as
// configured, so lookups do not try it again until reset.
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
      // Drops whatever the failed load may have written into the world.
      w = ZvSimWorld{};
    }
  }
  install(w);
  return result;
}

void Simulator::reset() {
  // Back to real time first, so that devices installed later start from the real clock.
  setClockMode(ZV_SIM_CLOCK_REAL);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured = false;
  }
  stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_configured = false;
}

// Leaves m_configured alone: after a stop the simulator stays empty until configure or reset is
// called.
void Simulator::stop() {
  std::vector<std::shared_ptr<SimDevice>> old;
  std::vector<std::unique_ptr<PtyBridge>> bridges;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    zvapi::setCallLogEnabled(false);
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

// The shared pointer keeps the device alive for the caller even if another world is installed
// meanwhile. Null when no device has that port.
std::shared_ptr<SimDevice> Simulator::device(const std::string& port) {
  ensureConfigured();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& d : m_devices)
    if (d->port() == port) return d;
  return nullptr;
}

uint32_t Simulator::syncResolutionUs(uint64_t number) {
  // Unlike the lookups by port, this does not install a world first; before one exists the answer
  // is 0, as for an unknown number.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& d : m_devices)
    if (d->deviceId().number == number) return d->syncResolutionUs();
  return 0;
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
    // Set after the counter is zeroed, so that a reader who sees manual mode does not get an old
    // manual time.
    m_mode = mode;
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      devices = m_devices;
    }
    // Works on a copy of the list, with the mutex released while devices rebase.
    for (auto& d : devices) d->rebase(0);
    return;
  } else {
    // Continue the real clock from the manual time so that time never goes back.
    m_realOffsetUs = m_manualUs.load() - steadyUs();
  }
  // The offset is in place before real mode is visible. Leaving manual time at 5 s with the steady
  // clock at 100 s stores -95 s, so one second later nowUs gives 6 s.
  m_mode = mode;
}

int64_t Simulator::nowUs() const {
  if (m_mode.load() == ZV_SIM_CLOCK_MANUAL) return m_manualUs.load();
  return steadyUs() + m_realOffsetUs.load();
}

// Does nothing in real mode or for a step that is not positive, so time cannot run backwards.
void Simulator::advance(int64_t ms) {
  if (m_mode.load() != ZV_SIM_CLOCK_MANUAL || ms <= 0) return;
  // fetch_add returns the old value, so the step is added once more: from 2000000, advancing 10 ms
  // gives 2010000.
  const int64_t now = m_manualUs.fetch_add(ms * 1000) + ms * 1000;
  std::vector<std::shared_ptr<SimDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    devices = m_devices;
  }
  for (auto& d : devices) d->produceUntil(now);
}

}  // namespace zvapi

using zvapi::Simulator;

ZvResultValue ZvSimulator_configure(const ZvSimWorld* world) { return Simulator::instance().configure(world); }
void ZvSimulator_reset() {
  Simulator::instance().reset();
  zvapi::setLoadHold(-1);
  zvapi::setLoadHoldMode(0);
}
void ZvSimulator_holdLogFileLoads(int64_t packets) { zvapi::setLoadHold(packets); }
int ZvSimulator_heldLogFileLoads() { return zvapi::heldLoads(); }
void ZvSimulator_holdFileLoads(int mode) { zvapi::setLoadHoldMode(mode); }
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

// Devices of one world get consecutive seeds, which is enough because gaussian hashes the seed.
// The product is meant to wrap.
uint64_t ZvSimulator_deviceSeed(const ZvSimWorld* world, int32_t index) {
  return world ? world->seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index) : 0;
}

// Computes samples straight from a configuration, without an installed device. field needs room
// for 3 * count values and orientation for count; either may be null and is then skipped.
int ZvSimulator_sensorSamples(const ZvSimDeviceConfig* config, uint64_t seed, int32_t rate, int32_t count,
                              double* field, ZvQuaternion* orientation) {
  if (!config || rate < 1 || count < 1) return 0;
  const zvapi::MotionModel motion(*config);
  for (int64_t k = 0; k < count; ++k) {
    // Multiplying before dividing keeps rounding from adding up: at rate 3 the times are 0,
    // 333333, 666666 and 1000000.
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
  if (!port || !out) return 0;
  // The full name is tried first, so a port that itself contains a slash is found before the slot
  // form is considered.
  if (auto d = Simulator::instance().device(port)) return d->truth(sampleCounter, out) ? 1 : 0;
  // "<station port>/<slot>": the unit in that slot of the station on the port.
  const std::string name(port);
  const size_t slash = name.rfind('/');
  // Requires a non-empty port and one to three digits after the last slash, so atoi below sees
  // neither a sign nor trailing text. Slot 0 is refused afterwards.
  if (slash == std::string::npos || slash == 0 || name.size() - slash < 2 || name.size() - slash > 4 ||
      name.find_first_not_of("0123456789", slash + 1) != std::string::npos)
    return 0;
  const int slot = std::atoi(name.c_str() + slash + 1);
  auto d = slot > 0 ? Simulator::instance().device(name.substr(0, slash)) : nullptr;
  return d && d->truth(sampleCounter, out, slot) ? 1 : 0;
}

namespace zvapi {

namespace {

std::shared_ptr<SimDevice> simulatedDeviceOn(const std::string& port) {
  // Checked before the lookup, since device() would otherwise install the ZORVEK_SIM world merely
  // because a real port was asked about.
  if (port.compare(0, 4, "sim:") != 0) return nullptr;
  return Simulator::instance().device(port);
}

}  // namespace

bool simulatorRefusesRecordingStart(const std::string& port) {
  const std::shared_ptr<SimDevice> d = simulatedDeviceOn(port);
  return d && d->takeRecordingStartRefusal();
}

bool simulatorStallsFlush(const std::string& port) {
  const std::shared_ptr<SimDevice> d = simulatedDeviceOn(port);
  return d && d->stallsFlush();
}

}  // namespace zvapi

int ZvSimulator_injectFault(const char* port, const ZvSimFault* fault) {
  auto d = port && fault ? Simulator::instance().device(port) : nullptr;
  if (!d) return 0;
  d->injectFault(*fault);
  return 1;
}

int64_t ZvSimulator_framesSent(const char* port) {
  // An unknown or null port also gives 0, so the result alone does not tell it from a device that
  // has sent nothing.
  auto d = port ? Simulator::instance().device(port) : nullptr;
  return d ? d->framesSent() : 0;
}
