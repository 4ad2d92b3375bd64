// The simulator: the world of simulated devices, its clock, and the links to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim_link.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace zorvek {
class SettingsFile;
}

namespace zvapi {

class SimDevice;
class PtyBridge;

class Simulator {
 public:
  static Simulator& instance();

  // Sets the world up from ZORVEK_SIM the first time it is needed.
  bool enabled();
  ZvResultValue configure(const ZvSimWorld* world);
  void reset();
  void stop();  // removes every device (brioTerminate)
  std::vector<std::string> portNames();
  std::shared_ptr<SimLink> connect(const std::string& port, ZvResultValue* result);
  std::shared_ptr<SimDevice> device(const std::string& port);
  // The synchronisation time resolution of the world's device with that number; 0 for
  // none (or while no world is installed).
  uint32_t syncResolutionUs(uint64_t number);

  ZvSimClockMode clockMode() const { return m_mode.load(); }
  void setClockMode(ZvSimClockMode mode);
  int64_t nowUs() const;
  void advance(int64_t ms);

 private:
  Simulator() = default;
  void ensureConfigured();
  void install(const ZvSimWorld& world);

  mutable std::mutex m_mutex;
  bool m_configured = false;
  std::vector<std::shared_ptr<SimDevice>> m_devices;
  std::vector<std::unique_ptr<PtyBridge>> m_bridges;
  std::atomic<ZvSimClockMode> m_mode{ZV_SIM_CLOCK_REAL};
  std::atomic<int64_t> m_manualUs{0};
  std::atomic<int64_t> m_realOffsetUs{0};
};

// The world of a ZORVEK_SIM value: "default" is the built-in world, anything else the
// path of a world file, a settings tree in the text form:
//   world.base = "empty" to start without the built-in devices;
//   world.seed;
//   world.device<N>.port (a port of the built-in world is changed, another one added)
//   with number, productCode, hardwareVersion, maximumRate, onboardOrientation, gnss,
//   motion, turnRate, dip, gravity, accNoise, gyrNoise, magNoise, oriNoise, dropRate,
//   hardIron (3), softIron (9, row-major), accBias, gyrBias, ndGyr and ndAcc (one value
//   or three), declination, orientation0 (w, x, y, z), stillCycle (moving s, still s),
//   shakeAmplitude, shakePeriod, magDisturbance (start, duration, d ENU), gyrBiasStep
//   (time s, bias rad/s x y z), accGain (one value or three), dwell (s), output
//   (identifier, frequency, ...), spexVersion (3-6), spexPages (4, 5), rates.<kind> (four
//   hex digits: up to 400 rates in the device's order), syncSupported ((function, line, parameter
//   mask), ...), syncResolutionUs, firmwareExtra (text after the firmware numbers), recordRMag (9) and recordOffsetMag (3) of the record's
//   calibration, refuseMessage (a message id) and refuseAfter (requests of it answered
//   first), radioChannel (11-25: on from power-on), lineBaud (bits per second),
//   stringMode (type word, period, skip factor at power-on), and unit<M> subtrees with number,
//   productCode, softIron and hardIron.
// 271 when the file cannot be read, 278 when it holds no world.
// Whole-number values out of a field's range are clamped to it. The reader may fail
// with 278 after it changed the world: the caller then discards it.
ZvResultValue worldFromSetting(const std::string& value, ZvSimWorld* world);

// Recording faults of the simulated device on a port ("sim:<n>"; false for any other port).
bool simulatorRefusesRecordingStart(const std::string& port);
bool simulatorStallsFlush(const std::string& port);
ZvResultValue readWorldFile(const std::string& path, ZvSimWorld* world);
ZvResultValue readWorldText(const std::string& text, ZvSimWorld* world);
ZvResultValue worldFromTree(const zorvek::SettingsFile& tree, ZvSimWorld* world);

}  // namespace zvapi
