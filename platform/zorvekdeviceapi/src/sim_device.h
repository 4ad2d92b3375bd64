// One simulated device: a thread-driven state machine behind an in-process link. It
// answers the message set, keeps every setting it accepts and, while measuring, sends
// the samples of its output configuration (or sentences in string-output mode).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol.h"
#include "sim_link.h"
#include "sim_motion.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace zorvek {
class Spex;
}

namespace zvapi {

class SimDevice {
 public:
  SimDevice(const ZvSimDeviceConfig& config, uint64_t seed, int64_t nowUs);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const std::string& port() const { return m_port; }
  const ZvDeviceId& deviceId() const { return m_config.id; }
  uint32_t syncResolutionUs() const { return m_config.syncResolutionUs ? m_config.syncResolutionUs : 100; }
  // A new link from a host; null with 324 while one is connected.
  std::shared_ptr<SimLink> connect(ZvResultValue* result);
  // Sends the samples due up to nowUs (the clock owner calls this in manual mode).
  void produceUntil(int64_t nowUs);
  // slot 0: the device's own truth; 1 ... : the unit in that slot of a wireless master.
  bool truth(int64_t sampleCounter, ZvSimTruth* out, int slot = 0);
  void injectFault(const ZvSimFault& fault);
  int64_t framesSent() const { return m_framesSent.load(); }
  void stop();
  // Recording faults, asked by the host side of recording: true (and one fewer left) when a
  // recording start is to fail; whether a stop leaves the device flushing.
  bool takeRecordingStartRefusal();
  bool stallsFlush() const { return m_stallFlush.load(); }
  // Manual clock mode: the device is switched on again at nowUs with a fixed UTC clock,
  // so runs with the same seed send identical samples.
  void rebase(int64_t nowUs);

 private:
  struct Entry {
    uint16_t id;
    int decimation;
  };
  void run();
  void addMappingIncrements();
  void handleFrame(const std::vector<uint8_t>& frame);
  // Whether the host's side of the line runs at the device's speed.
  bool lineMatches(const SimLink& link) const;
  bool handleBrickedFrame(uint8_t mid);
  void flushBuffered();
  void reply(uint8_t mid, const std::vector<uint8_t>& data);
  void replyError(uint8_t code);
  void emit(uint8_t busId, uint8_t mid, const std::vector<uint8_t>& data);
  void emitBytes(std::vector<uint8_t> bytes, bool isFrame);
  void restoreDefaults();
  void startMeasurement(int64_t nowUs);
  int baseRate() const;
  std::vector<uint16_t> supportedRates(uint16_t id) const;
  bool supportsKind(uint16_t kind) const;
  uint16_t supportedStringTypes() const;
  // The world's supported synchronisation list, else the built-in one.
  std::vector<ZvSyncSetting> supportedSyncList() const;
  // The world's rate list of a data kind; null when the world gives none.
  const std::vector<uint16_t>* configuredRates(uint16_t kind) const;
  // The world lists rate 0 for the string kind: string period 0 sends at the maximum.
  bool stringPeriodZeroAllowed() const;
  int64_t sentenceTicks() const;
  // A record and the magnetometer calibration it holds.
  struct MagCalibration {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double c[3] = {0, 0, 0};
    bool factory = false;
    // The field as sent: R·m + c, or m while factory values are on.
    void apply(double m[3]) const;
  };
  // The answer to a mapping result (222) for the record and calibration; false when the
  // data is neither form.
  static bool takeMappingResult(const std::vector<uint8_t>& data, std::vector<uint8_t>& spex, MagCalibration& cal);
  void sendSample(int64_t k);
  // foldFrom >= 0: increments span from that sample to k when it lies before their own
  // interval (a unit's packets after samples lost on the radio).
  ZvDataPacket samplePacket(const MotionModel& motion, uint64_t seed, int64_t k, int64_t foldFrom = -1,
                            const MagCalibration* cal = nullptr) const;
  void emitPacket(uint8_t busId, const ZvDataPacket& p);
  // Wireless masters.
  struct Unit {
    ZvDeviceId id;
    uint8_t slot;
    uint64_t seed;
    std::unique_ptr<MotionModel> motion;
    bool accepted = true;
    bool connected = false;
    int battery = 87;
    int rssi = -48;
    std::vector<ZvDataPacket> buffered;  // lost on the radio, kept for flushing
    int64_t lastLive = -1;               // sample of the last live packet of this measurement
    std::vector<uint16_t> loseCounters;  // packet counters to lose on the radio (faults)
    std::vector<uint8_t> spex;           // the unit's own record, scrambled as served
    MagCalibration cal;
    int refuseAnswered = 0;  // requests of the world's refused message so far
  };
  void updateRadio(int64_t nowUs);
  void unitEvent(const Unit& u, ZvConnectivityState state, uint8_t reason);
  bool handleUnitFrame(uint8_t bus, uint8_t mid, const std::vector<uint8_t>& data);
  void sendSentences(int64_t k);
  double deviceSeconds(int64_t us) const { return static_cast<double>(us - m_powerOnUs) * 1e-6; }
  int64_t sampleTimeUs(int64_t k) const;
  std::vector<uint8_t> profileList(const std::vector<ZvFilterProfile>& list, uint8_t command) const;
  const ZvFilterProfile* findProfile(const std::vector<ZvFilterProfile>& list, uint8_t type) const;
  void buildSpex();
  void fillPlausibleSpex(zorvek::Spex& s) const;
  std::vector<uint8_t> recordFor(const ZvDeviceId& id) const;

  const ZvSimDeviceConfig m_config;
  const std::string m_port;
  const uint64_t m_seed;
  const MotionModel m_motion;
  int64_t m_powerOnUs;

  mutable std::mutex m_mutex;
  std::shared_ptr<SimLink> m_link;
  FrameParser m_parser;
  bool m_measuring = false;
  int64_t m_measureStartUs = 0;
  int64_t m_nextSample = 0;
  int64_t m_nextSentence = 0;
  // Settings.
  std::vector<ZvOutputConfiguration> m_output;
  std::vector<Entry> m_entries;  // derived from m_output
  int m_rate = 0;                // packet rate of m_output
  // A master's network rate, set by an output configuration with the master-rate entry;
  // its units then send every item of m_output at that rate. 0: none set.
  std::vector<ZvOutputConfiguration> m_masterOutput;
  int m_networkRate = 0;
  std::vector<ZvSyncSetting> m_sync;
  uint16_t m_stringType = 0, m_stringPeriod = 0, m_stringSkip = 0;
  uint32_t m_optionFlags = 0;
  std::vector<ZvFilterProfile> m_slots, m_catalogue;
  std::vector<uint8_t> m_selected;
  ZvQuaternion m_alignment[2];
  int64_t m_clockOffsetUs = 0;  // device UTC = host UTC at power-on + device time + offset
  int64_t m_utcAtPowerOnUs = 0;
  uint16_t m_locationId = 0;
  uint8_t m_baudCode = 2;
  ZvBaudRate m_lineBaud = ZV_BAUD_115200;  // the speed the device listens and sends at
  bool m_bricked = false;
  std::vector<uint32_t> m_portWords;
  std::vector<ZvCanOutputConfiguration> m_canOutput;
  uint32_t m_canConfig = 0;
  uint8_t m_gnssPlatform = 0;
  std::vector<uint8_t> m_spex;  // scrambled record as served
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> m_rateLists;  // from the world
  std::vector<uint8_t> m_mappingResult;
  MagCalibration m_magCal;  // of m_spex
  std::vector<Unit> m_units;
  uint8_t m_radioChannel = 0;
  int64_t m_radioOnUs = 0;
  // Faults.
  int m_dropIn = 0, m_corruptIn = 0;
  int m_replyDelayMs = 0;
  int m_refuseMid = -1;
  int m_refuseAnswered = 0;  // requests of m_refuseMid still answered as usual
  int m_slowWritesMs = 0;
  int m_refuseNthMid = -1, m_refuseNthIn = 0;
  int m_truncateMid = -1, m_truncateBytes = 0;
  int m_alterMid = -1;  // the next accepted write of this message id is stored altered
  int m_requestMid = -1;  // the request being answered

  std::atomic<int> m_refuseRecordingStarts{0};
  std::atomic<bool> m_stallFlush{false};
  int m_holdFlushAfter = -1;  // packets a held flush sends; -1: all
  std::atomic<int64_t> m_framesSent{0};
  std::atomic<bool> m_running{true};
  std::thread m_thread;
};

// The sentences of one sample in string-output mode (each "$...*hh\r\n").
struct SentenceInput {
  ZvEuler euler;           // degrees, NED
  double rateOfTurnZ;      // deg/s
  double temperature;      // degC
  double latLonAlt[3];
  double velocityEnu[3];
  ZvTimeInfo utc;
};
std::vector<std::string> makeSentences(uint16_t types, const SentenceInput& in);
// The two hexadecimal digits of the XOR of the characters between '$' and '*'.
std::string nmeaChecksum(const std::string& body);

}  // namespace zvapi
