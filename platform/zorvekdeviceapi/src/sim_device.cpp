/*
 * Plays a motion sensor, or a wireless master with its units, behind a simulated link. Its thread
 * takes the host's bytes, parses them into frames and answers each from the settings held here,
 * and with a real clock also produces the samples that have become due. Sample values come from a
 * motion model as a function of time, with noise addressed by seed and sample time, so a sample
 * does not depend on when it is computed. One mutex guards settings, link and units: the handlers
 * run with it held, and other threads enter through the calls that take it. Fault settings are
 * applied where replies and frames leave.
 */
#include "sim_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calllog.h"
#include "sim_world.h"
#include "spexmanager.h"
#include "zvtypes/zvdatapacket.h"

namespace zvapi {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusM = 6378137.0;  // the track's sphere

// True during the world's satellite outage.
bool gnssOutage(const ZvSimDeviceConfig& c, double t) {
  // Holds the start and the length in seconds; a length of 0 means no outage. The end is excluded:
  // {10, 5} covers 10 <= t < 15.
  return c.gnssOutage[1] > 0.0 && t >= c.gnssOutage[0] && t < c.gnssOutage[0] + c.gnssOutage[1];
}

ZvFilterProfile profile(uint8_t type, const char* label, const char* kind = "base") {
  ZvFilterProfile p;
  p.type = type;
  p.version = 1;
  std::strncpy(p.kind, kind, sizeof p.kind - 1);
  std::strncpy(p.label, label, sizeof p.label - 1);
  return p;
}

// Supported (line, function) pairs; nonzero parameter fields mark what may be set.
// A device with a satellite receiver also takes the receiver's clock on line 5.
std::vector<ZvSyncSetting> supportedSync(bool gnss) {
  std::vector<ZvSyncSetting> list;
  auto add = [&list](ZvSyncLine line, ZvSyncFunction fn) {
    ZvSyncSetting s;
    s.line = line;
    s.function = fn;
    s.polarity = ZV_SYNC_POLARITY_BOTH;
    s.pulseWidth = 1;
    s.offset = 1;
    s.skipFirst = 1;
    s.skipFactor = 1;
    s.clockPeriod = 0;
    s.triggerOnce = 1;
    list.push_back(s);
  };
  for (ZvSyncLine line : {ZV_SYNC_LINE_IN1, ZV_SYNC_LINE_IN2}) {
    add(line, ZV_SYNC_FUNCTION_START_RECORDING_IN);
    add(line, ZV_SYNC_FUNCTION_STOP_RECORDING_IN);
    add(line, ZV_SYNC_FUNCTION_TRIGGER_INDICATION);
    add(line, ZV_SYNC_FUNCTION_SEND_LATEST);
  }
  add(ZV_SYNC_LINE_CLOCK_IN, ZV_SYNC_FUNCTION_CLOCK_BIAS_ESTIMATION);
  if (gnss) add(ZV_SYNC_LINE_GNSS_CLOCK_IN, ZV_SYNC_FUNCTION_CLOCK_BIAS_ESTIMATION);
  add(ZV_SYNC_LINE_OUT1, ZV_SYNC_FUNCTION_INTERVAL_TRANSITION_MEASUREMENT);
  add(ZV_SYNC_LINE_OUT1, ZV_SYNC_FUNCTION_PULSE_WIDTH_MODULATION);
  return list;
}

// Codes 3, 6 and 8 lie within the range but are refused.
bool validBaudCode(uint8_t c) { return c <= 12 && c != 3 && c != 6 && c != 8; }

// The device clock as a record.
ZvTimeInfo timeInfoOf(int64_t utcUs) {
  ZvTimeInfo t{};
  // Whole seconds become the calendar fields and the rest the nanoseconds: 1500000 us gives second
  // 1 and 500000000 ns.
  const time_t secs = static_cast<time_t>(utcUs / 1000000);
  struct tm tmv;
  gmtime_r(&secs, &tmv);
  t.nanoseconds = static_cast<uint32_t>(utcUs % 1000000) * 1000;
  t.year = static_cast<uint16_t>(tmv.tm_year + 1900);
  t.month = static_cast<uint8_t>(tmv.tm_mon + 1);
  t.day = static_cast<uint8_t>(tmv.tm_mday);
  t.hour = static_cast<uint8_t>(tmv.tm_hour);
  t.minute = static_cast<uint8_t>(tmv.tm_min);
  t.second = static_cast<uint8_t>(tmv.tm_sec);
  t.valid = 1;
  return t;
}

}  // namespace

// The order matters. restoreDefaults() sets the baud code and port words that buildSpex() writes
// into the record, and buildSpex() sets the magnetometer calibration that the units then copy. The
// thread starts last, when everything it reads is in place.
SimDevice::SimDevice(const ZvSimDeviceConfig& config, uint64_t seed, int64_t nowUs)
    : m_config(config), m_port(config.port), m_seed(seed), m_motion(config), m_powerOnUs(nowUs) {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  m_utcAtPowerOnUs = std::chrono::duration_cast<std::chrono::microseconds>(wall).count();
  restoreDefaults();
  for (int i = 0; i < config.rateListCount && i < 8; ++i)
    m_rateLists.emplace_back(config.rateKinds[i],
                             std::vector<uint16_t>(config.rateLists[i], config.rateLists[i] + std::min<int32_t>(ZV_SIM_MAX_RATES, std::max(0, config.rateCounts[i]))));
  buildSpex();
  // refuseAfter requests of this kind are still answered before the refusals start.
  if (config.refuseMessage > 0) m_refuseMid = config.refuseMessage, m_refuseAnswered = config.refuseAfter;
  if (config.lineBaud) m_lineBaud = config.lineBaud;
  m_bricked = config.bricked != 0;
  for (int i = 0; i < config.unitCount && i < 4; ++i) {
    Unit u;
    u.id = config.units[i];
    u.slot = static_cast<uint8_t>(i + 1);
    // Each unit gets a seed of its own, so the units' noise differs while the same device seed
    // gives the same noise again.
    u.seed = seed ^ (0xA5A5A5A5ull * (i + 1));
    // The unit's motion comes from a copy of the master's configuration with its own identity,
    // turn rate and iron disturbance; unitCount is cleared, as a unit has no units.
    ZvSimDeviceConfig unitConfig = config;
    unitConfig.unitCount = 0;
    unitConfig.id = u.id;
    // Makes the units move differently: the first turns at 1.25 times the configured rate, the
    // second at 1.5 times.
    unitConfig.turnRate = config.turnRate * (1.0 + 0.25 * (i + 1));
    if (config.unitIron[i]) {
      std::copy(config.unitSoftIron[i], config.unitSoftIron[i] + 9, unitConfig.softIron);
      std::copy(config.unitHardIron[i], config.unitHardIron[i] + 3, unitConfig.hardIron);
    }
    u.motion.reset(new MotionModel(unitConfig));
    u.cal = m_magCal;
    u.spex = recordFor(u.id);
    u.rssi = -45 - 3 * i;
    u.connected = ZvDeviceId_isVestpack(&config.id) != 0;  // on the bus, not on a radio
    m_units.push_back(std::move(u));
  }
  // A channel given in the configuration means the radio is already on; updateRadio() connects the
  // units 200 ms after this time.
  if (!m_units.empty() && !ZvDeviceId_isVestpack(&config.id) && config.radioChannel >= 11 && config.radioChannel <= 25) {
    m_radioChannel = static_cast<uint8_t>(config.radioChannel);
    m_radioOnUs = nowUs;
  }
  m_thread = std::thread([this] { run(); });
}

SimDevice::~SimDevice() { stop(); }

// Ends the thread. The link is closed so that a read waiting on it returns, and the mutex is let
// go before the join because the thread may need it to finish its round.
void SimDevice::stop() {
  m_running = false;
  std::shared_ptr<SimLink> link;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    link = m_link;
  }
  if (link) link->close();
  if (m_thread.joinable()) m_thread.join();
}

// Sets what the factory-defaults request resets and is also run by the constructor. The record,
// the magnetometer calibration and the line speed are not touched, so a host stays in contact
// through it.
void SimDevice::restoreDefaults() {
  m_output.clear();
  for (int i = 0; i < m_config.outputCount && i < 16; ++i) m_output.push_back(m_config.output[i]);
  m_entries.clear();
  m_masterOutput.clear();
  m_networkRate = 0;
  // Needs the output list and the network rate set above, from which it is worked out.
  m_rate = baseRate();
  m_sync.clear();
  m_stringType = m_config.stringMode[0];
  m_stringPeriod = m_config.stringMode[1];
  m_stringSkip = m_config.stringMode[2];
  m_optionFlags = 0;
  // Profile slots: the type's standard profile first, then the general ones.
  m_slots.clear();
  m_catalogue.clear();
  // The upper 16 bits of the number are compared as the device type; the lower ones tell devices
  // of a type apart.
  const uint32_t type = static_cast<uint32_t>(m_config.id.number) & 0xFFFF0000u;
  const bool kta6x0 = ZvDeviceId_isKta6X0(&m_config.id) != 0;
  if (type == 0x02880000u || type == 0x03880000u) {
    m_slots.push_back(profile(54, "vru_general"));
    m_catalogue.push_back(profile(55, "vru_general_ORV"));
  } else if (!kta6x0 && m_config.onboardOrientation) {
    m_slots.push_back(profile(43, "vru_general"));
    m_catalogue.push_back(profile(44, "vru_general_ORV"));
  }
  m_slots.push_back(profile(50, "Responsive"));
  m_slots.push_back(profile(51, "VRU", "additional"));
  m_slots.push_back(profile(52, "GeneralNoBaro"));
  m_slots.push_back(profile(53, "General"));
  // What sits in a slot can also be chosen as a replacement, so the catalogue includes the slots.
  m_catalogue.insert(m_catalogue.end(), m_slots.begin(), m_slots.end());
  // A configured list replaces the slots chosen above and the catalogue with them; the extra
  // catalogue entries below are added in either case.
  if (m_config.slotsListed) {
    m_slots.assign(m_config.profileSlots, m_config.profileSlots + std::max(0, std::min(m_config.slotCount, 8)));
    m_catalogue = m_slots;
  }
  if (m_config.catalogueListed)
    m_catalogue.insert(m_catalogue.end(), m_config.catalogue,
                       m_config.catalogue + std::max(0, std::min(m_config.catalogueCount, 16)));
  // One family runs two profiles together; the others start with the one in their first slot, and
  // with none when there are no slots.
  m_selected.clear();
  if (kta6x0) {
    m_selected = {50, 51};
  } else if (!m_slots.empty()) {
    m_selected = {m_slots.front().type};
  }
  m_alignment[0] = m_alignment[1] = ZvQuaternion{1.0, 0.0, 0.0, 0.0};
  m_clockOffsetUs = 0;
  m_locationId = 0;
  m_baudCode = 2;
  m_portWords = {0x00010002u, 0x00010002u};  // Tbus at 115200 on both ports
  m_canOutput.clear();
  m_canConfig = 0;
  m_gnssPlatform = 0;
}

// The values a configured unit's record holds (where its version has the field): the
// sample period, baud code and frequencies in use, the track's start as last position,
// identity alignments and the port words the device starts with.
void SimDevice::fillPlausibleSpex(zorvek::Spex& s) const {
  s.setSamplePeriod(1152);
  s.setBaudrate(m_baudCode);
  s.setFusaFrequency(100);
  s.setSdiFrequency(400);
  double lla[3];
  m_motion.position(0.0, lla);
  s.setLastKnownLatLongAlt(zorvek::Vector(3, lla));
  s.setQuatRotSensor(zorvek::Quaternion(1.0, 0.0, 0.0, 0.0));
  s.setQuatRotLocal(zorvek::Quaternion(1.0, 0.0, 0.0, 0.0));
  if (s.hasPortConfig()) {
    zorvek::GenericMatrixF<unsigned int, 1, 4> words;
    for (size_t i = 0; i < m_portWords.size() && i < 4; ++i) words(0, static_cast<uint32_t>(i)) = m_portWords[i];
    s.setPortConfig(words);
  }
  if (s.hasCanConfig()) s.setCanConfig(m_canConfig);
}

// The calibration has to be set before recordFor(), which writes it into the record.
void SimDevice::buildSpex() {
  if (m_config.recordCalibration) {
    std::copy(m_config.recordRMag, m_config.recordRMag + 9, m_magCal.r);
    std::copy(m_config.recordOffsetMag, m_config.recordOffsetMag + 3, m_magCal.c);
  }
  m_spex = recordFor(m_config.id);
}

// Builds the scrambled record for the main device or one unit. Number and product code come from
// id; the other fields come from the shared configuration, so a unit's record differs from its
// master's in identity alone.
std::vector<uint8_t> SimDevice::recordFor(const ZvDeviceId& id) const {
  SpexManager manager;
  const bool productCode = !ZvDeviceId_isLegacyDeviceId(&id);
  // A configured version from 3 to 6 is used when the manager accepts it. Otherwise the identity
  // decides: 6 for a device with a product code, 5 for a legacy number.
  if (m_config.spexVersion < 3 || m_config.spexVersion > 6 || !manager.initialize(m_config.spexVersion))
    manager.initialize(productCode ? 6 : 5);
  zorvek::Spex* s = manager.spex();
  s->setDeviceId(static_cast<uint32_t>(id.number));
  s->setSerialNumber(id.number);  // version 6 holds the number there
  unsigned char code[20] = {};
  // strncpy fills the rest of the field with zeros; a code of 20 characters has no terminating
  // zero.
  std::strncpy(reinterpret_cast<char*>(code), id.productCode, sizeof code);
  s->setProductCode(code);
  s->setHardwareVersion(m_config.hardwareVersion);
  fillPlausibleSpex(*s);
  // A unit that gives increments for host filtering carries the calibration values a
  // filter library reads from its record: ranges, noise densities, field noise and the
  // gyroscope bias model (the hardware parameters' defaults).
  if (m_config.ndGyr[0] > 0 || m_config.ndGyr[1] > 0 || m_config.ndGyr[2] > 0) {
    using zorvek::Vector3;
    s->setAccRange(actualAccelerometerRangeC(id.productCode, m_config.hardwareVersion >> 8));
    s->setGyrRange(actualGyroscopeRangeC(id.productCode));
    s->setNdAcc(Vector3(m_config.ndAcc[0], m_config.ndAcc[1], m_config.ndAcc[2]));
    s->setNdGyr(Vector3(m_config.ndGyr[0], m_config.ndGyr[1], m_config.ndGyr[2]));
    if (m_config.magNoise > 0) s->setSdMag(Vector3(m_config.magNoise, m_config.magNoise, m_config.magNoise));
    s->setBiasCoeffGyr(Vector3(0.0056, 0.0056, 0.0056));
    s->setSdBiasTauGyr(Vector3(200.0, 200.0, 200.0));
  }
  s->setRMag(zorvek::Matrix(3, 3, m_magCal.r));
  s->setOffsetMag(zorvek::Vector(3, m_magCal.c));
  // The buffer has room to spare for the scrambled form and is cut to the size reported, or
  // emptied when none is given.
  std::vector<uint8_t> block(zorvek::Spex::kBlockSize + 64);
  const int n = manager.getEncryptedSpexData(block.data());
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // Four pages of 264 bytes are 1056; a longer record is cut to that.
  if (m_config.spexPages == 4 && block.size() > 4 * 264u) block.resize(4 * 264u);
  return block;
}

// ---- the record's magnetometer calibration ---------------------------------------------

namespace {

// R and c of a scrambled record; false when it does not decode.
bool simRecordCalibration(const std::vector<uint8_t>& spex, double r[9], double c[3]) {
  // r and c are written after all checks have passed, so on false the caller's values still hold.
  SpexManager m;
  if (spex.empty() || !m.initializeFromBuffer(spex.data(), static_cast<int>(spex.size()), true)) return false;
  const zorvek::Matrix rm = m.spex()->rMag();
  const zorvek::Vector om = m.spex()->offsetMag();
  if (rm.rows < 3 || rm.cols < 3 || om.size < 3) return false;
  for (int i = 0; i < 3; ++i) {
    // Rows lie stride values apart, which may be more than the three columns read here.
    for (int j = 0; j < 3; ++j) r[3 * i + j] = rm.data[i * rm.stride + j];
    c[i] = om[static_cast<size_t>(i)];
  }
  return true;
}

// A record block write (150) into spex: true when accepted (the end marker too).
bool simWriteRecordBlock(const std::vector<uint8_t>& data, std::vector<uint8_t>& spex) {
  // The closing marker carries no data and leaves the record as it is.
  if (data.size() == 1 && data[0] == 0xFF) return true;
  // 69 bytes are one byte not looked at here, the page (0 to 4), the part within the page (0 to 3)
  // and 66 bytes of data.
  if (data.size() != 69 || data[1] > 4 || data[2] > 3) return false;
  // Four parts of 66 bytes make a page of 264. Page 2, part 1 starts at 2 * 264 + 66 = 594; the
  // highest possible end is 1320.
  const size_t offset = size_t(data[1]) * 264 + size_t(data[2]) * 66;
  // The record grows to hold the block, so blocks may come in any order; a gap is filled with
  // zeros.
  if (spex.size() < offset + 66) spex.resize(offset + 66);
  std::copy(data.begin() + 3, data.end(), spex.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

}  // namespace

// Replaces the field by r * m + c, with r stored row by row. In the factory state the field passes
// unchanged.
void SimDevice::MagCalibration::apply(double m[3]) const {
  if (factory) return;
  // A copy is needed because m is overwritten while later rows still use all three inputs.
  const double in[3] = {m[0], m[1], m[2]};
  for (int i = 0; i < 3; ++i) m[i] = r[3 * i] * in[0] + r[3 * i + 1] * in[1] + r[3 * i + 2] * in[2] + c[i];
}

// Stores the result of a magnetic field mapping in a record and in the calibration applied to the
// samples. A single zero byte goes back to the factory state; 49 bytes carry new values. False
// leaves both untouched and makes the caller answer with an error.
bool SimDevice::takeMappingResult(const std::vector<uint8_t>& data, std::vector<uint8_t>& spex, MagCalibration& cal) {
  if (data.size() == 1 && data[0] == 0) {
    cal.factory = true;  // the record stays
    return true;
  }
  // One format byte and twelve floats of four bytes: 1 + 48 = 49.
  if (data.size() != 49) return false;
  // D column by column, then o, as big-endian floats after the format byte.
  Reader in(data.data() + 1, data.size() - 1);
  double d[9], o[3];
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) d[3 * row + col] = in.f32();
  for (double& v : o) v = in.f32();
  SpexManager m;
  // A record that is empty or does not decode stays as it is; the new values still take effect on
  // the samples below.
  if (!spex.empty() && m.initializeFromBuffer(spex.data(), static_cast<int>(spex.size()), true)) {
    m.spex()->setRMag(zorvek::Matrix(3, 3, d));
    m.spex()->setOffsetMag(zorvek::Vector(3, o));
    std::vector<uint8_t> block(zorvek::Spex::kBlockSize + 64);
    const int n = m.getEncryptedSpexData(block.data());
    if (n > 0) block.resize(static_cast<size_t>(n)), spex = block;
  }
  std::copy(d, d + 9, cal.r);
  std::copy(o, o + 3, cal.c);
  cal.factory = false;
  return true;
}

// Gives the host its end of a new link. One host at a time is served, but a link it has closed may
// be replaced before the device's thread has noticed.
std::shared_ptr<SimLink> SimDevice::connect(ZvResultValue* result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_link && !m_link->toDevice.closed()) {
    *result = ZV_RESULT_PORT_IN_USE;
    return nullptr;
  }
  m_link = std::make_shared<SimLink>();
  m_link->writeDelayMs = m_slowWritesMs;
  // Half a frame left by the last host must not be joined to the first bytes of the new one.
  m_parser = FrameParser();
  *result = ZV_RESULT_OK;
  return m_link;
}

// The device's thread: waits for bytes from the host, handles complete frames and, with the real
// clock, sends the samples due. The link is copied under the lock and read without it, so other
// threads are not held up during the wait.
void SimDevice::run() {
  zvNameThisThread("zvapi sim");
  std::vector<uint8_t> buffer(4096);
  std::vector<FrameParser::Item> items;
  while (m_running) {
    std::shared_ptr<SimLink> link;
    bool realClock;
    int wait = 20;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      link = m_link;
      realClock = Simulator::instance().clockMode() == ZV_SIM_CLOCK_REAL;
      // While measuring, the wait is about one sample interval, kept within 1 to 20 ms: 10 ms at
      // 100 Hz, 2 ms at 400 Hz. A longer wait would send samples in bursts.
      if (m_measuring && realClock) {
        const int rate = m_stringType ? 50 : std::max(m_rate, 1);
        wait = std::max(1, std::min(20, 1000 / rate));
      }
    }
    if (!link) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int n = link->toDevice.pop(buffer.data(), buffer.size(), wait);
    if (n < 0) {
      // The host closed the link: wait for the next one.
      std::lock_guard<std::mutex> lock(m_mutex);
      // connect() may have put a new link in place since the copy was taken; that one must stay.
      if (m_link == link) m_link.reset();
      continue;
    }
    if (n > 0) {
      items.clear();
      std::lock_guard<std::mutex> lock(m_mutex);
      if (lineMatches(*link)) {  // else noise at the wrong speed
        m_parser.feed(buffer.data(), static_cast<size_t>(n), items);
        for (const FrameParser::Item& it : items)
          if (it.isFrame) handleFrame(it.bytes);
      }
      // Told after the frames are handled and their replies sent, and also when the bytes were
      // dropped as noise.
      link->deviceHandled();
    }
    // In the other clock modes this thread sends no samples; they come when produceUntil() is
    // called as the clock is moved.
    if (realClock) produceUntil(Simulator::instance().nowUs());
  }
}

// The packet rate in Hz, capped at the device's maximum. A network rate wins over the entries;
// otherwise it is the highest listed frequency. Entries of 100 and 0xFFFF give 100, 0xFFFF alone
// gives the maximum, and an empty list gives 0, which stops sampling.
int SimDevice::baseRate() const {
  if (m_networkRate > 0) return std::min(m_networkRate, m_config.maximumRate);
  // Entries of frequency 0xFFFF follow the packet rate; alone they run at the maximum.
  int rate = 0;
  for (const ZvOutputConfiguration& e : m_output)
    if (e.frequency != 0xFFFF) rate = std::max(rate, static_cast<int>(e.frequency));
  for (const ZvOutputConfiguration& e : m_output)
    if (e.frequency == 0) rate = m_config.maximumRate;  // a listed "default": the maximum
  if (rate == 0 && !m_output.empty()) rate = m_config.maximumRate;
  return std::min(rate, m_config.maximumRate);
}

// Whole groups that depend on the onboard filter or the receiver are decided by the top four bits;
// what is left is looked up one by one. An unknown kind counts as unsupported.
bool SimDevice::supportsKind(uint16_t kind) const {
  switch (kind & 0xF000) {
    case 0x2000: return m_config.onboardOrientation != 0;
    case 0x5000:
    case 0x7000:
    case 0xD000: return m_config.gnss != 0;
    default: break;
  }
  switch (kind) {
    case ZV_DID_TEMPERATURE:
    case ZV_DID_UTC_TIME:
    case ZV_DID_PACKET_COUNTER:
    case ZV_DID_SAMPLE_TIME_FINE:
    case ZV_DID_SAMPLE_TIME_COARSE:
    case ZV_DID_PRESSURE:
    case ZV_DID_DELTA_V:
    case ZV_DID_ACCELERATION:
    case ZV_DID_RATE_OF_TURN:
    case ZV_DID_DELTA_Q:
    case ZV_DID_MAGNETIC_FIELD:
    case ZV_DID_STATUS_BYTE:
    case ZV_DID_STATUS_WORD: return true;
    case ZV_DID_FREE_ACCELERATION: return m_config.onboardOrientation != 0;
    case 0x1040: return m_config.gnss != 0;  // the age of the receiver's data
    default: return false;
  }
}

// The rates a host may set for an identifier, empty when it is not supported. A configured list
// comes first; otherwise the rates are the divisors of the maximum. For a maximum of 100 a master
// lists 100, 50, 25, 20, 10, 5, 4, 2, 1, and other kinds run upwards from 1.
std::vector<uint16_t> SimDevice::supportedRates(uint16_t id) const {
  std::vector<uint16_t> rates;
  uint16_t kind = id & ZV_DID_KIND_MASK;
  if (!m_units.empty() && (id == 0 || kind == ZV_DID_WIRELESS_MASTER_RATE)) {
    // A master's network rates: the maximum's divisors, highest first.
    for (int r = m_config.maximumRate; r >= 1; --r)
      if (m_config.maximumRate % r == 0) rates.push_back(static_cast<uint16_t>(r));
    return rates;
  }
  if (const std::vector<uint16_t>* listed = configuredRates(kind)) return *listed;
  // A group identifier (low 12 bits 0) answers the rates of its first supported kind.
  if (id != 0 && (id & 0x0FFF) == 0)
    for (uint16_t k = static_cast<uint16_t>(id | 0x10); (k & 0xFE00) == id; k = static_cast<uint16_t>(k + 0x10))
      if (supportsKind(k)) {
        kind = k;
        break;
      }
  // Asked a second time because a group identifier has been turned into a definite kind by now.
  if (const std::vector<uint16_t>* listed = configuredRates(kind)) return *listed;
  if (!supportsKind(kind)) return rates;
  // Kinds in the 0x7000 group go up to 4 Hz: with a maximum of 100 they offer 1, 2 and 4.
  const int top = (kind & 0xF000) == 0x7000 ? 4 : m_config.maximumRate;
  for (int r = 1; r <= top; ++r)
    if (m_config.maximumRate % r == 0) rates.push_back(static_cast<uint16_t>(r));
  return rates;
}

std::vector<ZvSyncSetting> SimDevice::supportedSyncList() const {
  if (!m_config.syncListed) return supportedSync(m_config.gnss != 0);
  std::vector<ZvSyncSetting> list;
  for (int i = 0; i < m_config.syncCount && i < 24; ++i) {
    const int32_t* e = m_config.syncSupported[i];
    // Each entry holds function, line and a mask of the parameters that may be set. A mask of 0x05
    // marks polarity and offset; the other fields stay 0.
    const uint32_t mask = static_cast<uint32_t>(e[2]);
    ZvSyncSetting s;
    s.function = static_cast<ZvSyncFunction>(e[0]);
    s.line = static_cast<ZvSyncLine>(e[1]);
    s.polarity = (mask & 0x01) ? ZV_SYNC_POLARITY_BOTH : static_cast<ZvSyncPolarity>(0);
    s.pulseWidth = (mask & 0x02) ? 1 : 0;
    s.offset = (mask & 0x04) ? 1 : 0;
    s.skipFirst = (mask & 0x08) ? 1 : 0;
    s.skipFactor = (mask & 0x10) ? 1 : 0;
    s.clockPeriod = (mask & 0x20) ? 1 : 0;
    s.triggerOnce = (mask & 0x40) ? 1 : 0;
    list.push_back(s);
  }
  return list;
}

// Null means that nothing is configured for the kind, while an empty list means it has no rates.
// The pointer leads into m_rateLists, which the constructor fills.
const std::vector<uint16_t>* SimDevice::configuredRates(uint16_t kind) const {
  for (size_t i = 0; i < m_rateLists.size(); ++i)
    if (m_rateLists[i].first == kind) return &m_rateLists[i].second;
  return nullptr;
}

bool SimDevice::stringPeriodZeroAllowed() const {
  const std::vector<uint16_t>* listed = configuredRates(ZvDeviceId_isImu(&m_config.id) ? 0x4020 : 0x2000);
  // A period of 0 asks for the highest rate; it is accepted when the configured list of the main
  // data kind contains a 0.
  return listed && std::find(listed->begin(), listed->end(), 0) != listed->end();
}

// The sentence interval in ticks of 1/115200 s. Period 1152 with skip 0 is 10 ms, with skip 1 it
// is 2304 ticks or 20 ms. Period 0 at a maximum of 100 Hz also gives 1152.
int64_t SimDevice::sentenceTicks() const {
  if (m_stringPeriod == 0) return 115200 / std::max(1, m_config.maximumRate);  // the maximum rate
  return int64_t(m_stringPeriod) * (m_stringSkip + 1);  // of 1/115200 s
}

// Orientation sentences need the onboard filter, position and time sentences the receiver; a
// device with neither offers none.
uint16_t SimDevice::supportedStringTypes() const {
  uint16_t t = 0;
  if (m_config.onboardOrientation)
    t |= ZV_SOT_HCHDM | ZV_SOT_HCHDG | ZV_SOT_HEHDT | ZV_SOT_HEROT | ZV_SOT_PHTRO | ZV_SOT_PRDID | ZV_SOT_HCMTW;
  if (m_config.gnss) t |= ZV_SOT_GPGGA | ZV_SOT_GPZDA | ZV_SOT_GPRMC;
  return t;
}

bool SimDevice::lineMatches(const SimLink& link) const {
  const int32_t host = link.hostBaud.load();
  // A host speed of 0 matches any line speed.
  return host == 0 || host == m_lineBaud;
}

// The way out for everything the device sends. Without a host, or with one at another speed, the
// bytes are dropped and the fault counters do not move. String output passes isFrame as false and
// so is not hit by the frame faults.
void SimDevice::emitBytes(std::vector<uint8_t> bytes, bool isFrame) {
  if (!m_link || !lineMatches(*m_link)) return;
  // Counts down to the frame to lose: with 3 set, two frames pass and the third is dropped. At 0
  // the fault is off again.
  if (isFrame && m_dropIn > 0 && --m_dropIn == 0) return;
  // A frame lost above does not count here. Changing the last byte spoils the frame but keeps its
  // length.
  if (isFrame && m_corruptIn > 0 && --m_corruptIn == 0) bytes.back() ^= 0x5A;
  // Counted before the host can read it, so a count taken after a reply includes it.
  ++m_framesSent;
  m_link->toHost.push(bytes.data(), bytes.size());
}

void SimDevice::emit(uint8_t busId, uint8_t mid, const std::vector<uint8_t>& data) {
  ZvMessage m;
  makeFrame(&m, busId, mid, data);
  emitBytes(std::vector<uint8_t>(m.begin(), m.end()), true);
}

// Answers a request on the master bus, applying the delay and truncation faults first. Samples go
// out through emitPacket() and are not slowed or cut.
void SimDevice::reply(uint8_t mid, const std::vector<uint8_t>& data) {
  if (m_replyDelayMs > 0) {
    // Late replies for time-out tests; the lock is held on purpose, as a device that
    // stalls does. The host's time-out counts from here, also for requests it sends
    // meanwhile.
    const std::shared_ptr<SimLink> link = m_link;
    if (link) {
      link->deviceHandled();
      ++link->stalls;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_replyDelayMs));
    if (link) --link->stalls;
  }
  // Chosen by the request's id, not the reply's. The data is cut before the frame is built, so the
  // host receives a well-formed frame with too little in it.
  if (m_truncateMid >= 0 && m_requestMid == m_truncateMid && data.size() > static_cast<size_t>(m_truncateBytes)) {
    emit(ZV_BUS_MASTER, mid, std::vector<uint8_t>(data.begin(), data.begin() + m_truncateBytes));
    return;
  }
  emit(ZV_BUS_MASTER, mid, data);
}

void SimDevice::replyError(uint8_t code) { reply(MID_ERROR, {code}); }

// The pointer leads into the list and holds until that list is changed; null when the type is not
// there.
const ZvFilterProfile* SimDevice::findProfile(const std::vector<ZvFilterProfile>& list, uint8_t type) const {
  for (const ZvFilterProfile& p : list)
    if (p.type == type) return &p;
  return nullptr;
}

std::vector<uint8_t> SimDevice::profileList(const std::vector<ZvFilterProfile>& list, uint8_t command) const {
  Writer w;
  w.u8(command);
  for (const ZvFilterProfile& p : list) putProfile(w, p);
  return w.bytes;
}

// Begins a new measurement at nowUs: sample numbers start at 0 again, and the output list is
// turned into entries with a decimation. The rate must be known before the entries are built.
void SimDevice::startMeasurement(int64_t nowUs) {
  m_measuring = true;
  for (Unit& u : m_units) {
    u.buffered.clear();  // kept for the measurement they belong to
    u.lastLive = -1;
  }
  m_measureStartUs = nowUs;
  m_nextSample = 0;
  m_nextSentence = 0;
  m_rate = baseRate();
  m_entries.clear();
  for (const ZvOutputConfiguration& e : m_output) {
    const int f = (e.frequency == 0xFFFF || e.frequency == 0) ? m_rate : e.frequency;  // 0: a listed "default"
    // An entry that would have no rate is left out, which also keeps the division below from a
    // zero.
    if (f <= 0 || m_rate <= 0) continue;
    // The item goes into every n-th packet: at 100 Hz an entry of 25 Hz gets 4 and appears in
    // packets 0, 4, 8. With a network rate set, each packet carries all items.
    const int decimation = m_networkRate > 0 ? 1 : std::max(1, m_rate / f);
    m_entries.push_back(Entry{static_cast<uint16_t>(e.dataIdentifier), decimation});
  }
  addMappingIncrements();
}

// Devices of the mapping families send the orientation and velocity increments over the
// packet interval with every orientation (units: over their frame range).
void SimDevice::addMappingIncrements() {
  const ZvDeviceId& id = m_config.id;
  bool family = ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id) || ZvDeviceId_isKtb(&id) || ZvDeviceId_isKtc2(&id);
  // A master counts as one of these families when at least one of its units does.
  for (const Unit& u : m_units) family = family || ZvDeviceId_isKtc2(&u.id);
  if (!family) return;
  // The first entry of the orientation group sets the pace for the increments, whichever of its
  // formats it asks for. Without orientation output nothing is added.
  const auto orientation = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
    return (e.id & ZV_DID_GROUP_MASK) == (ZV_DID_QUATERNION & ZV_DID_GROUP_MASK);
  });
  if (orientation == m_entries.end()) return;
  const int decimation = orientation->decimation;
  for (const uint16_t kind : {uint16_t(ZV_DID_DELTA_Q), uint16_t(ZV_DID_DELTA_V)}) {
    const bool listed = std::any_of(m_entries.begin(), m_entries.end(),
                                    [kind](const Entry& e) { return (e.id & ZV_DID_KIND_MASK) == kind; });
    // Increments the host has listed itself keep their own decimation.
    if (!listed) m_entries.push_back(Entry{kind, decimation});
  }
}

// Handles one valid frame with m_mutex held by the caller. In the switch, a case that has answered
// returns; one that finds data of the wrong form breaks, which leads to the bad-data error at the
// end. Replies carry the request's id plus one.
void SimDevice::handleFrame(const std::vector<uint8_t>& frame) {
  ZvMessage msg;
  ZvMessage_load(&msg, frame.size(), frame.data());
  const uint8_t bus = ZvMessage_busId(&msg), mid = ZvMessage_messageId(&msg);
  const std::vector<uint8_t> data = frameData(&msg);
  // In this state just the start-up code answers: no settings, no units and no fault settings.
  if (m_bricked) {
    if (bus == ZV_BUS_MASTER) handleBrickedFrame(mid);
    return;
  }
  if (callLogEnabled()) {
    char line[64];
    int n = bus == ZV_BUS_MASTER ? std::snprintf(line, sizeof line, " received 0x%02X", mid)
                                 : std::snprintf(line, sizeof line, " received 0x%02X bus %u", mid, bus);
    // The record's read and block writes carry their first data bytes: which part of
    // the record, and the closing marker.
    if ((mid == 0x90 || mid == 0x96) && !data.empty() && n > 0) {
      n += std::snprintf(line + n, sizeof line - size_t(n), " data");
      for (size_t i = 0; i < data.size() && i < 3; ++i)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %02X", data[i]);
    }
    appendCallLog(m_port + line);
  }
  if (bus != ZV_BUS_MASTER) {
    handleUnitFrame(bus, mid, data);
    return;
  }
  Reader r(data);
  // Kept for reply(), which picks the request to truncate by it.
  m_requestMid = mid;
  // Lets the set number of requests through and refuses the ones after: with 2, the third and
  // later ones fail.
  if (m_refuseMid >= 0 && mid == m_refuseMid && m_refuseAnswered-- <= 0) {
    // Kept at 0, so the count does not run further down with each refusal.
    m_refuseAnswered = 0;
    replyError(DEVICE_ERROR_REFUSED);
    return;
  }
  // Refuses one request, the n-th from now, and then switches itself off: with n = 2 the first is
  // answered, the second refused, the third answered.
  if (m_refuseNthMid >= 0 && mid == m_refuseNthMid && --m_refuseNthIn <= 0) {
    m_refuseNthMid = -1;
    replyError(DEVICE_ERROR_REFUSED);
    return;
  }
  switch (mid) {
    case MID_REQ_DEVICE_ID: {
      Writer w;
      putDeviceId(w, m_config.id);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_REQ_FIRMWARE: {
      ZvVersion v;
      v.major = m_config.firmware[0];
      v.minor = m_config.firmware[1];
      v.revision = m_config.firmware[2];
      Writer w;
      putVersion(w, v);
      const size_t extra = strnlen(m_config.firmwareExtra, sizeof m_config.firmwareExtra);
      // Firmware text, when configured, follows the version number in the same reply.
      if (extra > 0) w.raw(m_config.firmwareExtra, extra);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_REQ_PRODUCT_CODE: {
      Writer w;
      // The whole field is sent, including the bytes after the end of the code.
      w.raw(m_config.id.productCode, sizeof m_config.id.productCode);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_REQ_HARDWARE_VERSION:
      reply(mid + 1, {static_cast<uint8_t>(m_config.hardwareVersion >> 8),
                      static_cast<uint8_t>(m_config.hardwareVersion)});
      return;
    case MID_GOTO_CONFIG:
      // Measuring ends before the acknowledgement is sent, so no sample follows it.
      m_measuring = false;
      reply(mid + 1, {});
      return;
    case MID_GOTO_MEASUREMENT:
      // The clock is read before the acknowledgement, so that a manual clock moved on
      // at once by the host still sees every sample.
      startMeasurement(Simulator::instance().nowUs());
      reply(mid + 1, {});
      return;
    case MID_WAKEUP + 1:
      return;  // the host's acknowledgement of a wake-up
    case MID_REQ_SUPPORTED_RATES: {
      if (data.size() != 2) break;
      Writer w;
      for (uint16_t rate : supportedRates(r.u16())) w.u16(rate);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_OUTPUT_CONFIGURATION: {
      if (!data.empty()) {
        ZvOutputConfigurationArray config;
        if (!decodeOutputConfiguration(data.data(), data.size(), &config) || config.count() > 32) break;
        int networkRate = 0;
        // All entries are checked before any is stored, so a refused request leaves the old
        // configuration in force.
        for (const ZvOutputConfiguration& e : config) {
          const std::vector<uint16_t> rates = supportedRates(static_cast<uint16_t>(e.dataIdentifier));
          if (rates.empty() ||
              (e.frequency != 0xFFFF && std::find(rates.begin(), rates.end(), e.frequency) == rates.end())) {
            replyError(DEVICE_ERROR_BAD_DATA);
            return;
          }
          if (!m_units.empty() && (e.dataIdentifier & ZV_DID_KIND_MASK) == ZV_DID_WIRELESS_MASTER_RATE)
            networkRate = e.frequency == 0xFFFF ? m_config.maximumRate : e.frequency;
        }
        if (networkRate > 0) {
          // The network rate of a master: its units keep their items.
          m_masterOutput.assign(config.begin(), config.end());
        } else {
          m_masterOutput.clear();
          m_output.assign(config.begin(), config.end());
        }
        // Drops the last stored entry, once, so that the reply differs from what the host asked
        // for.
        if (m_alterMid == mid) {
          m_alterMid = -1;
          std::vector<ZvOutputConfiguration>& stored = m_masterOutput.empty() ? m_output : m_masterOutput;
          if (!stored.empty()) stored.pop_back();
        }
        m_networkRate = networkRate;
        m_rate = baseRate();
        // Binary output ends string-output mode, except on units that keep both.
        if (!ZvDeviceId_isKtaNor(&m_config.id)) m_stringType = m_stringPeriod = m_stringSkip = 0;
      }
      // Reads and writes end here alike: the reply shows what is now stored, which lets the host
      // compare.
      ZvOutputConfigurationArray current;
      for (const ZvOutputConfiguration& e : m_masterOutput.empty() ? m_output : m_masterOutput)
        ZvArray_append(&current, &e);
      reply(mid + 1, encodeOutputConfiguration(current));
      return;
    }
    case MID_SYNC_SETTINGS: {
      if (!data.empty()) {
        if (data.size() % kSyncSettingSize) break;
        // Writing needs config mode; a read without data is answered while measuring too.
        if (m_measuring) {
          replyError(DEVICE_ERROR_NOT_IN_CONFIG);
          return;
        }
        std::vector<ZvSyncSetting> list;
        const std::vector<ZvSyncSetting> supported = supportedSyncList();
        while (r.remaining() >= kSyncSettingSize) {
          const ZvSyncSetting s = getSyncSetting(r);
          if (s.function == ZV_SYNC_FUNCTION_NONE) continue;  // the empty list's entry
          const bool ok = std::any_of(supported.begin(), supported.end(), [&s](const ZvSyncSetting& o) {
            return o.line == s.line && o.function == s.function;
          });
          // Line and function must occur together in the supported list, and a polarity must be
          // given, from 1 to 3.
          if (!ok || s.polarity < 1 || s.polarity > 3) {
            replyError(DEVICE_ERROR_BAD_DATA);
            return;
          }
          list.push_back(s);
        }
        // Reached when each entry has passed, so a bad one cannot leave half a list behind.
        m_sync = list;
      }
      Writer w;
      for (const ZvSyncSetting& s : m_sync) putSyncSetting(w, s);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_SUPPORTED_SYNC_SETTINGS: {
      Writer w;
      for (const ZvSyncSetting& s : supportedSyncList()) putSyncSetting(w, s);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_STRING_OUTPUT_MODE: {
      if (!data.empty()) {
        if (data.size() != 6) break;
        const uint16_t type = r.u16(), period = r.u16(), skip = r.u16();
        // Refused when a sentence outside the supported ones is asked for, or a period of 0 with
        // output on where that is not offered. Type 0 switches string output off with whatever
        // period.
        if ((type & ~supportedStringTypes()) || (type && period == 0 && !stringPeriodZeroAllowed())) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        m_stringType = type;
        // type & (type - 1) clears the lowest set bit, so one sentence goes missing from what is
        // stored: 0x0006 becomes 0x0004.
        if (m_alterMid == mid) m_alterMid = -1, m_stringType = static_cast<uint16_t>(type & (type - 1));
        m_stringPeriod = period;
        m_stringSkip = skip;
      }
      Writer w;
      w.u16(m_stringType);
      w.u16(m_stringPeriod);
      w.u16(m_stringSkip);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_OPTION_FLAGS: {
      if (!data.empty()) {
        if (data.size() != 8) break;
        const uint32_t set = r.u32(), clear = r.u32();
        // Clearing is done last: a flag named in both words ends up off, and one named in neither
        // keeps its state.
        m_optionFlags = (m_optionFlags | set) & ~clear;
      }
      Writer w;
      w.u32(m_optionFlags);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_FILTER_PROFILES: {
      if (data.empty()) break;
      const uint8_t command = r.u8();
      if (command == PROFILES_LIST) {
        reply(mid + 1, profileList(m_slots, PROFILES_LIST));
        return;
      }
      if (command == PROFILES_SELECT) {
        // Types after the command make a new selection; the command alone reads the present one.
        if (data.size() > 1) {
          std::vector<uint8_t> types(data.begin() + 1, data.end());
          // Each type must sit in a slot; one that does not refuses the request and keeps the old
          // selection.
          for (uint8_t t : types)
            if (!findProfile(m_slots, t)) {
              replyError(DEVICE_ERROR_BAD_DATA);
              return;
            }
          m_selected = types;
        }
        std::vector<ZvFilterProfile> selected;
        for (uint8_t t : m_selected)
          if (const ZvFilterProfile* p = findProfile(m_slots, t)) selected.push_back(*p);
        reply(mid + 1, profileList(selected, PROFILES_SELECT));
        return;
      }
      if (command == PROFILES_REPLACE && data.size() == 3) {
        const uint8_t from = r.u8(), to = r.u8();
        const ZvFilterProfile* replacement = findProfile(m_catalogue, to);
        auto slot = std::find_if(m_slots.begin(), m_slots.end(), [from](const ZvFilterProfile& p) {
          return p.type == from;
        });
        // The new profile must be in the catalogue, the old one in a slot, and the new one not
        // already in another slot, so that a type names one slot.
        if (!replacement || slot == m_slots.end() || (to != from && findProfile(m_slots, to))) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        *slot = *replacement;
        // A selected profile that is replaced stays selected under its new type.
        std::replace(m_selected.begin(), m_selected.end(), from, to);
        reply(mid + 1, profileList(m_slots, PROFILES_REPLACE));
        return;
      }
      break;
    }
    case MID_ALIGNMENT: {
      // One byte names the frame and asks for its alignment; 17 bytes, that byte and four floats,
      // set it. The frame is the index into m_alignment, so it must be 0 or 1.
      if (data.empty() || data[0] > 1 || (data.size() != 1 && data.size() != 17)) break;
      const uint8_t frame = r.u8();
      if (data.size() == 17) {
        ZvQuaternion q;
        q.w = r.f32();
        q.x = r.f32();
        q.y = r.f32();
        q.z = r.f32();
        const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        // A quaternion whose length is off by more than 0.001 is no rotation and is refused;
        // smaller errors from the float format pass.
        if (std::fabs(n - 1.0) > 1e-3) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        m_alignment[frame] = q;
      }
      Writer w;
      w.u8(frame);
      w.f32(static_cast<float>(m_alignment[frame].w));
      w.f32(static_cast<float>(m_alignment[frame].x));
      w.f32(static_cast<float>(m_alignment[frame].y));
      w.f32(static_cast<float>(m_alignment[frame].z));
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_RESET_ORIENTATION:
      if (data.size() != 2 || r.u16() > ZV_RESET_DEFAULT_ALIGNMENT) break;
      reply(mid + 1, {});
      return;
    case MID_NO_ROTATION:
      if (data.size() != 2) break;
      reply(mid + 1, {});
      return;
    case MID_UTC_TIME: {
      // Time since power-on by the simulation's clock; the offset below is what setting the time
      // changes.
      const int64_t deviceUs = Simulator::instance().nowUs() - m_powerOnUs;
      if (!data.empty()) {
        if (data.size() != 14) break;
        ZvTimeInfo t = getTimeInfo(r);
        const ZvTimeStamp ms = ZvTimeStamp_fromTimeInfo(&t);
        // A stamp of 0 stands for a time that could not be converted.
        if (!ms) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        // The stamp counts milliseconds, so the microseconds below them are added from the
        // nanoseconds: 123456789 ns contributes 456 us. Subtracting start time and running time
        // leaves the offset that makes the clock read this moment.
        m_clockOffsetUs = ms * 1000 + t.nanoseconds / 1000 % 1000 - m_utcAtPowerOnUs - deviceUs;
      }
      const int64_t utcUs = m_utcAtPowerOnUs + deviceUs + m_clockOffsetUs;
      const ZvTimeInfo now = timeInfoOf(utcUs);
      Writer w;
      putTimeInfo(w, now);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_LOCATION_ID:
      if (data.size() == 2) m_locationId = r.u16();
      else if (!data.empty()) break;
      reply(mid + 1, {static_cast<uint8_t>(m_locationId >> 8), static_cast<uint8_t>(m_locationId)});
      return;
    case MID_BAUD_RATE:
      if (data.size() == 1) {
        if (!validBaudCode(data[0])) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        // The code is stored and reported; m_lineBaud, which decides whether the two ends
        // understand each other, stays as it is.
        m_baudCode = data[0];
      } else if (!data.empty()) {
        break;
      }
      reply(mid + 1, {m_baudCode});
      return;
    case MID_PORT_CONFIGURATION: {
      if (!data.empty()) {
        // One to four words of four bytes; the new set replaces the old one and may be shorter.
        if (data.size() % 4 || data.size() > 16) break;
        m_portWords.clear();
        while (r.remaining() >= 4) m_portWords.push_back(r.u32());
      }
      Writer w;
      for (uint32_t word : m_portWords) w.u32(word);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_CAN_OUTPUT: {
      if (!data.empty()) {
        if (data.size() % kCanOutputSize) break;
        m_canOutput.clear();
        while (r.remaining() >= kCanOutputSize) m_canOutput.push_back(getCanOutput(r));
        if (m_alterMid == mid) {
          m_alterMid = -1;
          if (!m_canOutput.empty()) m_canOutput.pop_back();
        }
      }
      Writer w;
      for (const ZvCanOutputConfiguration& c : m_canOutput) putCanOutput(w, c);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_CAN_CONFIGURATION: {
      if (data.size() == 4) m_canConfig = r.u32();
      else if (!data.empty()) break;
      Writer w;
      w.u32(m_canConfig);
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_GNSS_PLATFORM:
      if (data.size() == 1) {
        // Besides values out of range and the reserved one, any platform is refused by a device
        // without a receiver.
        if (data[0] > ZV_GNSS_PLATFORM_WRIST || data[0] == ZV_GNSS_PLATFORM_RESERVED || !m_config.gnss) {
          replyError(DEVICE_ERROR_BAD_DATA);
          return;
        }
        m_gnssPlatform = data[0];
      } else if (!data.empty()) {
        break;
      }
      reply(mid + 1, {m_gnssPlatform});
      return;
    case MID_RESET:
      // A reset ends the measurement and announces the device again after the acknowledgement. The
      // settings are kept.
      m_measuring = false;
      reply(mid + 1, {});
      emit(ZV_BUS_MASTER, MID_WAKEUP, {});
      return;
    case MID_REINITIALIZE:
      reply(mid + 1, {});
      return;
    case MID_RESTORE_FACTORY_DEFAULTS:
      restoreDefaults();
      reply(mid + 1, {});
      return;
    case MID_RESTORE_COMMUNICATION:
      // Baud code 2 goes together with the line speed of 115200 set below.
      m_baudCode = 2;
      reply(mid + 1, {});
      m_lineBaud = ZV_BAUD_115200;  // after the acknowledgement, sent at the old speed
      return;
    case MID_BUFFERED_DATA:
      // Belongs to masters; the request itself has no data, as flushBuffered() sends the packets
      // of all units.
      if (m_units.empty() || !data.empty()) break;
      flushBuffered();
      return;
    case MID_SPEX_READ:
      if (data.size() != 2) break;
      reply(mid + 1, m_spex);
      return;
    case MID_SPEX_BLOCK_WRITE: {
      // The block goes straight into the record. While the host is still writing, the record may
      // not decode, and the calibration then keeps its last values.
      if (!simWriteRecordBlock(data, m_spex)) break;
      // The field follows the record again.
      simRecordCalibration(m_spex, m_magCal.r, m_magCal.c);
      m_magCal.factory = false;
      reply(mid + 1, {});
      return;
    }
    case MID_RADIO_CHANNEL: {
      // A master with a radio takes 0 for off or a channel from 11 to 25; a device without units
      // or one with its units on a bus refuses both.
      if (m_units.empty() || ZvDeviceId_isVestpack(&m_config.id) || data.size() != 1 || (data[0] != 0 && (data[0] < 11 || data[0] > 25))) break;
      const int64_t now = Simulator::instance().nowUs();
      reply(mid + 1, {});
      if (data[0] == 0) {
        // Units are told as gone one by one, after the acknowledgement.
        for (Unit& u : m_units)
          if (u.connected) {
            u.connected = false;
            unitEvent(u, ZV_CONNECTIVITY_DISCONNECTED, 0);
          }
      } else if (m_radioChannel == 0) {
        // The connection delay starts when the radio is switched on from off; a change of channel
        // does not restart it.
        m_radioOnUs = now;
      }
      m_radioChannel = data[0];
      return;
    }
    case MID_UNIT_LIST: {
      if (m_units.empty()) break;
      Writer w;
      for (const Unit& u : m_units)
        if (u.accepted) w.u32(static_cast<uint32_t>(u.id.number));
      reply(mid + 1, w.bytes);
      return;
    }
    case MID_ACCEPT_UNIT: {
      if (m_units.empty() || data.size() != 5) break;
      const uint32_t id = r.u32();
      const bool accept = r.u8() != 0;
      // A unit is found by its number whether it is accepted or not, so a rejected one can be
      // accepted again.
      auto it = std::find_if(m_units.begin(), m_units.end(), [id](const Unit& u) { return u.id.number == id; });
      if (it == m_units.end()) {
        replyError(DEVICE_ERROR_BAD_DATA);
        return;
      }
      // The clock is read before the acknowledgement, so that a manual clock moved on at
      // once by the host counts from the acceptance.
      it->accepted = accept;
      if (accept && m_radioChannel) m_radioOnUs = Simulator::instance().nowUs();  // connects like a new unit
      reply(mid + 1, {});
      if (!accept) {
        // Marked as gone before the event, so no further sample of the unit follows it.
        it->connected = false;
        unitEvent(*it, ZV_CONNECTIVITY_REJECTED, 1);
      }
      return;
    }
    case MID_MAPPING_RESULT:
      if (!takeMappingResult(data, m_spex, m_magCal)) break;
      m_mappingResult = data;
      reply(mid + 1, {});
      return;
    default:
      replyError(DEVICE_ERROR_UNKNOWN_MESSAGE);
      return;
  }
  replyError(DEVICE_ERROR_BAD_DATA);
}

// Brings a device that runs just its start-up code back into service: go-to-config makes it
// announce itself, and restore communication revives it. Other requests get no answer, and false
// says so.
bool SimDevice::handleBrickedFrame(uint8_t mid) {
  if (mid == MID_GOTO_CONFIG) {
    // Only its start-up code runs: it announces itself and waits for the restore.
    emit(ZV_BUS_MASTER, MID_WAKEUP, {});
    return true;
  }
  if (mid != MID_RESTORE_COMMUNICATION) return false;
  // Acknowledged before the line speed changes, or the host would not hear it at its present
  // speed.
  reply(mid + 1, {});
  m_bricked = false;
  m_measuring = false;
  m_baudCode = 2;
  m_lineBaud = ZV_BAUD_115200;
  return true;
}

void SimDevice::flushBuffered() {
  // The announcement first, then every packet the radio lost, under its unit's slot.
  size_t total = 0;
  for (const Unit& u : m_units) total += u.buffered.size();
  // The total is sent as 16 bits; packets beyond 65535 are not sent.
  total = std::min<size_t>(total, 0xFFFF);
  reply(MID_BUFFERED_DATA + 1, {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)});
  // A held flush sends only its first packets.
  const size_t sent = m_holdFlushAfter >= 0 ? std::min<size_t>(total, static_cast<size_t>(m_holdFlushAfter)) : total;
  // The hold applies to this flush; the next one sends everything again.
  m_holdFlushAfter = -1;
  size_t index = 0;
  for (Unit& u : m_units) {
    for (const ZvDataPacket& p : u.buffered) {
      if (index >= sent) break;
      ZvMessage m;
      ZvDataPacket_toMessage(&p, &m);
      Writer w;
      w.u16(static_cast<uint32_t>(total));
      // Each packet carries the total and its own index, counted through all units from 0, so the
      // host can tell which are still to come.
      w.u16(static_cast<uint32_t>(index++));
      const std::vector<uint8_t> items = frameData(&m);
      w.raw(items.data(), items.size());
      emit(u.slot, MID_BUFFERED_DATA, w.bytes);
    }
    // The buffer is emptied even when a held flush did not get to all its packets.
    u.buffered.clear();
  }
}

int64_t SimDevice::sampleTimeUs(int64_t k) const {
  const int rate = m_stringType ? 0 : m_rate;
  if (rate <= 0) return m_measureStartUs;
  // Multiplied before dividing, so the rounding does not add up: at 300 Hz sample 3 lies at
  // exactly 10000 us, where three steps of 3333 us would give 9999.
  return m_measureStartUs + k * 1000000 / rate;
}

// Connects the accepted units once the radio has been on for 200 ms. The connected flag makes the
// event go out once for each connection.
void SimDevice::updateRadio(int64_t nowUs) {
  if (!m_radioChannel || nowUs < m_radioOnUs + 200000) return;
  for (Unit& u : m_units)
    if (u.accepted && !u.connected) {
      u.connected = true;
      unitEvent(u, ZV_CONNECTIVITY_WIRELESS, 0);
    }
}

void SimDevice::unitEvent(const Unit& u, ZvConnectivityState state, uint8_t reason) {
  Writer w;
  w.u32(static_cast<uint32_t>(u.id.number));
  w.u8(static_cast<uint32_t>(state));
  w.u8(reason);
  // The signal strength goes out as one signed byte: -45 is sent as 0xD3.
  w.u8(static_cast<uint8_t>(static_cast<int8_t>(u.rssi)));
  for (int i = 0; i < 3; ++i) w.u8(static_cast<uint32_t>(m_config.firmware[i]));
  w.u8(u.slot);
  w.raw(u.id.productCode, sizeof u.id.productCode);
  emit(ZV_BUS_MASTER, MID_UNIT_EVENT, w.bytes);
}

// Answers a request addressed to a unit by its slot number. False means that nobody answered, as
// with an unknown slot or a unit that is not connected. A case that breaks has put its data into
// w, perhaps none, and gets the acknowledgement at the end; errors are sent and returned at once.
bool SimDevice::handleUnitFrame(uint8_t bus, uint8_t mid, const std::vector<uint8_t>& data) {
  auto it = std::find_if(m_units.begin(), m_units.end(), [bus](const Unit& u) { return u.slot == bus; });
  if (it == m_units.end() || !it->connected) return false;  // nobody there to answer
  // Counted for each unit on its own: with refuseAfter 1 every unit answers the first such request
  // and refuses the next.
  if (m_config.refuseMessage > 0 && mid == m_config.refuseMessage && it->refuseAnswered++ >= m_config.refuseAfter) {
    emit(bus, MID_ERROR, {DEVICE_ERROR_REFUSED});
    return true;
  }
  Writer w;
  switch (mid) {
    // The unit's own record and calibration, as on a main device.
    case MID_SPEX_READ:
      if (data.size() != 2) {
        emit(bus, MID_ERROR, {DEVICE_ERROR_BAD_DATA});
        return true;
      }
      w.raw(it->spex.data(), it->spex.size());
      break;
    case MID_SPEX_BLOCK_WRITE:
      if (!simWriteRecordBlock(data, it->spex)) {
        emit(bus, MID_ERROR, {DEVICE_ERROR_BAD_DATA});
        return true;
      }
      simRecordCalibration(it->spex, it->cal.r, it->cal.c);
      it->cal.factory = false;
      break;
    case MID_MAPPING_RESULT:
      if (!takeMappingResult(data, it->spex, it->cal)) {
        emit(bus, MID_ERROR, {DEVICE_ERROR_BAD_DATA});
        return true;
      }
      break;
    case MID_REQ_DEVICE_ID: putDeviceId(w, it->id); break;
    case MID_REQ_PRODUCT_CODE: w.raw(it->id.productCode, sizeof it->id.productCode); break;
    case MID_REQ_HARDWARE_VERSION: w.u16(m_config.hardwareVersion); break;
    case MID_REQ_FIRMWARE: {
      ZvVersion v;
      v.major = m_config.firmware[0];
      v.minor = m_config.firmware[1];
      v.revision = m_config.firmware[2];
      putVersion(w, v);
      break;
    }
    case MID_BATTERY_LEVEL: w.u8(static_cast<uint32_t>(it->battery)); break;
    // Orientation commands, checked as on a device of its own port.
    case MID_RESET_ORIENTATION:
      if (data.size() != 2 || ((uint32_t(data[0]) << 8) | data[1]) > ZV_RESET_DEFAULT_ALIGNMENT) {
        emit(bus, MID_ERROR, {DEVICE_ERROR_BAD_DATA});
        return true;
      }
      break;
    case MID_NO_ROTATION:
      if (data.size() != 2) {
        emit(bus, MID_ERROR, {DEVICE_ERROR_BAD_DATA});
        return true;
      }
      break;
    default:
      emit(bus, MID_ERROR, {DEVICE_ERROR_UNKNOWN_MESSAGE});
      return true;
  }
  emit(bus, static_cast<uint8_t>(mid + 1), w.bytes);
  return true;
}

// Sends whatever has become due before nowUs, several samples at once when time has moved far. The
// caller must not hold m_mutex, which is taken here.
void SimDevice::produceUntil(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_link) return;
  updateRadio(nowUs);
  if (!m_measuring) return;
  if (m_stringType) {
    const int64_t ticks = sentenceTicks();
    // Without an interval the loop below would not end.
    if (ticks <= 0) return;
    while (m_measureStartUs + m_nextSentence * ticks * 1000000 / 115200 < nowUs) sendSentences(m_nextSentence++);
    return;
  }
  // A sample stamped exactly nowUs waits for the next call, so a measurement that has just started
  // sends nothing until the clock moves.
  if (m_rate <= 0 || m_entries.empty()) return;
  while (sampleTimeUs(m_nextSample) < nowUs) sendSample(m_nextSample++);
}

// Adds a fixed bias and random noise to n values. Each draw is addressed by seed, stream and time
// instead of a running generator. The factor 8 keeps the streams apart: stream 1 uses 8 to 10 for
// three axes, stream 2 uses 16 to 18.
void addSensorNoise(const double* in, int n, double sigma, uint64_t stream, const double* bias, uint64_t seed,
                    uint64_t base, double* out) {
  for (int i = 0; i < n; ++i)
    out[i] = in[i] + (bias ? bias[i] : 0.0) + (sigma > 0 ? sigma * gaussian(seed, stream * 8 + i, base) : 0.0);
}

ZvQuaternion reportedOrientation(const MotionModel& motion, double sigma, uint64_t seed, double t, uint64_t base) {
  ZvQuaternion q = motion.orientation(t);
  if (sigma > 0) {
    const double a[3] = {sigma * gaussian(seed, 900, base), sigma * gaussian(seed, 901, base),
                         sigma * gaussian(seed, 902, base)};
    // For small angles a rotation is close to (1, half the angles); it is then brought to unit
    // length and multiplied on the right of the true orientation.
    const ZvQuaternion dq{1.0, a[0] / 2, a[1] / 2, a[2] / 2};
    ZvQuaternion_normalized(&dq, &q);
    q = multiply(motion.orientation(t), q);
  }
  return q;
}

// Builds the packet of sample k from the motion model without changing the device. foldFrom, when
// not negative, is an earlier sample from which the increments are to run; cal, when given, is
// applied to the magnetic field.
ZvDataPacket SimDevice::samplePacket(const MotionModel& motion, uint64_t seed, int64_t k, int64_t foldFrom,
                                     const MagCalibration* cal) const {
  const int64_t us = sampleTimeUs(k);
  const double t = deviceSeconds(us);
  // Microseconds since power-on address the noise, so the same sample computed again gets the same
  // values.
  const uint64_t base = static_cast<uint64_t>(us - m_powerOnUs);
  ZvDataPacket p;
  ZvDataPacket tmp;  // for the coordinate-system conversions of the types library
  bool haveOrientation = false;
  for (const Entry& e : m_entries) {
    // Items of a lower rate are absent from the packets in between.
    if (k % e.decimation) continue;
    const uint16_t id = e.id, kind = id & ZV_DID_KIND_MASK;
    const int cs = id & ZV_DID_COORDINATE_SYSTEM_MASK;
    double v[9];
    // The values stay in v after being stored, which the magnetic field case uses.
    auto noisy = [&](const double* in, int n, double sigma, uint64_t stream, const double* bias) {
      addSensorNoise(in, n, sigma, stream, bias, seed, base, v);
      ZvDataPacket_setValues(&p, id, v, n);
    };
    switch (kind) {
      case ZV_DID_PACKET_COUNTER: {
        // The counter has 16 bits: after 65535 comes 0.
        const uint8_t c[2] = {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
        ZvDataPacket_setItem(&p, id, c, 2);
        break;
      }
      case ZV_DID_SAMPLE_TIME_FINE: {
        // Counts steps of 100 us since power-on: one second is 10000.
        const uint32_t fine = static_cast<uint32_t>((us - m_powerOnUs) / 100);
        const uint8_t c[4] = {uint8_t(fine >> 24), uint8_t(fine >> 16), uint8_t(fine >> 8), uint8_t(fine)};
        ZvDataPacket_setItem(&p, id, c, 4);
        break;
      }
      case ZV_DID_SAMPLE_TIME_COARSE: {
        const uint32_t s = static_cast<uint32_t>((us - m_powerOnUs) / 1000000);
        const uint8_t c[4] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
        ZvDataPacket_setItem(&p, id, c, 4);
        break;
      }
      case ZV_DID_UTC_TIME: {
        const ZvTimeInfo ti = timeInfoOf(m_utcAtPowerOnUs + (us - m_powerOnUs) + m_clockOffsetUs);
        ZvDataPacket_setUtcTime(&p, &ti);
        break;
      }
      case ZV_DID_QUATERNION:
      case ZV_DID_ROTATION_MATRIX:
      case ZV_DID_EULER_ANGLES: {
        // The orientation is worked out once for each packet, so that quaternion, matrix and
        // angles describe the same noisy value.
        if (!haveOrientation) {
          const ZvQuaternion q = reportedOrientation(motion, m_config.oriNoise, seed, t, base);
          ZvDataPacket_setOrientationQuaternion(&tmp, &q, ZV_CS_ENU);
          haveOrientation = true;
        }
        if (kind == ZV_DID_QUATERNION) {
          ZvQuaternion q;
          ZvDataPacket_orientationQuaternion(&tmp, &q, cs);
          const double qv[4] = {q.w, q.x, q.y, q.z};
          ZvDataPacket_setValues(&p, id, qv, 4);
        } else if (kind == ZV_DID_EULER_ANGLES) {
          ZvEuler eu;
          ZvDataPacket_orientationEuler(&tmp, &eu, cs);
          const double ev[3] = {eu.roll, eu.pitch, eu.yaw};
          ZvDataPacket_setValues(&p, id, ev, 3);
        } else {
          ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_OWNED};
          ZvDataPacket_orientationMatrix(&tmp, &m, cs);
          if (m.data) ZvDataPacket_setValues(&p, id, m.data, 9);
          ZvMatrix_destruct(&m);
        }
        break;
      }
      case ZV_DID_ACCELERATION: {
        double f[3];
        motion.specificForce(t, f);
        // The gain belongs to the sensor, so it is applied before bias and noise are added.
        for (int i = 0; i < 3; ++i) f[i] *= accelerometerGain(m_config, i);
        noisy(f, 3, m_config.accNoise, 1, m_config.accBias);
        break;
      }
      case ZV_DID_RATE_OF_TURN: {
        double w[3];
        motion.rateOfTurn(t, w);
        double bias[3];
        motion.gyroscopeBias(t, bias);
        noisy(w, 3, m_config.gyrNoise, 2, bias);
        break;
      }
      case ZV_DID_MAGNETIC_FIELD: {
        double m[3];
        motion.magneticField(t, m);
        noisy(m, 3, m_config.magNoise, 3, nullptr);
        if (cal) {
          // Through the record's calibration.
          cal->apply(v);
          // Overwrites the uncalibrated item stored by noisy().
          ZvDataPacket_setValues(&p, id, v, 3);
        }
        break;
      }
      case ZV_DID_DELTA_Q:
      case ZV_DID_DELTA_V: {
        // The increments span one interval of the item, or reach back to foldFrom when that is
        // earlier. For k = 10 with decimation 1 and the last live packet 7, they run from 7 to 10.
        const int64_t from = foldFrom >= 0 ? std::min<int64_t>(foldFrom, k - e.decimation) : k - e.decimation;
        const double t0 = deviceSeconds(sampleTimeUs(from));
        ZvQuaternion dq;
        double dv[3];
        motion.increments(t0, t, &dq, dv);
        addIncrementErrors(motion.config(), seed, base, t - t0, &dq, dv, t0);
        if (kind == ZV_DID_DELTA_Q) {
          const double qv[4] = {dq.w, dq.x, dq.y, dq.z};
          ZvDataPacket_setValues(&p, id, qv, 4);
        } else {
          ZvDataPacket_setValues(&p, id, dv, 3);
        }
        break;
      }
      case ZV_DID_FREE_ACCELERATION: {
        double a[3];
        motion.acceleration(t, a);
        ZvVector3 va(a[0], a[1], a[2]);
        // Stored in one coordinate system and read back in the one the identifier asks for, so the
        // types library does the conversion.
        ZvDataPacket_setFreeAcceleration(&tmp, &va);
        ZvVector3 out;
        ZvDataPacket_freeAcceleration(&tmp, &out, cs);
        ZvDataPacket_setValues(&p, id, out.storage, 3);
        break;
      }
      case ZV_DID_VELOCITY: {
        double vel[3];
        motion.velocity(t, vel);
        ZvVector3 vv(vel[0], vel[1], vel[2]);
        ZvDataPacket_setVelocity(&tmp, &vv, ZV_CS_ENU);
        ZvVector3 out;
        ZvDataPacket_velocity(&tmp, &out, cs);
        ZvDataPacket_setValues(&p, id, out.storage, 3);
        break;
      }
      case ZV_DID_LAT_LON:
      case ZV_DID_ALTITUDE_ELLIPSOID:
      case ZV_DID_ALTITUDE_MSL: {
        double lla[3];
        motion.position(t, lla);
        // The position holds latitude, longitude and altitude; both altitude kinds get the same
        // height.
        if (kind == ZV_DID_LAT_LON) ZvDataPacket_setValues(&p, id, lla, 2);
        else ZvDataPacket_setValues(&p, id, lla + 2, 1);
        break;
      }
      case ZV_DID_GNSS_PVT_DATA: {
        double lla[3], vel[3];
        motion.position(t, lla);
        motion.velocity(t, vel);
        ZvRawGnssPvtData pvt{};
        // Milliseconds since power-on plus one, so the first value is 1.
        pvt.timeOfWeek = static_cast<uint32_t>((us - m_powerOnUs) / 1000) + 1;
        // During an outage the record still comes, with its time but with no fix, position or
        // velocity.
        if (!gnssOutage(m_config, t)) {
          // The fix's noise: north, east, up (m) and east, north, up (m/s).
          const double sp = m_config.gnssPosNoise, sv = m_config.gnssVelNoise;
          double dp[3] = {0, 0, 0};
          if (sp > 0.0)
            for (int i = 0; i < 3; ++i) dp[i] = sp * gaussian(seed, 48 + i, base);
          if (sv > 0.0)
            for (int i = 0; i < 3; ++i) vel[i] += sv * gaussian(seed, 56 + i, base);
          // Metres become degrees on the sphere: 1 m north is about 0.000009 degrees.
          lla[0] += dp[0] / kEarthRadiusM * 180.0 / kPi;
          // The circles of latitude shrink with the cosine, so one metre east is more degrees of
          // longitude the farther the device is from the equator.
          lla[1] += dp[1] / (kEarthRadiusM * std::cos(lla[0] * kPi / 180.0)) * 180.0 / kPi;
          lla[2] += dp[2];
          pvt.fixType = 3;
          pvt.numSv = 9;
          // Angles are stored in steps of 1e-7 degrees and lengths in millimetres: 52.1 degrees
          // becomes 521000000.
          pvt.latitude = static_cast<int32_t>(std::lround(lla[0] * 1e7));
          pvt.longitude = static_cast<int32_t>(std::lround(lla[1] * 1e7));
          pvt.height = static_cast<int32_t>(std::lround(lla[2] * 1000));
          pvt.heightMsl = pvt.height;
          // The model gives east, north, up; the record wants north, east, down, in mm/s.
          pvt.velocityNorth = static_cast<int32_t>(std::lround(vel[1] * 1000));
          pvt.velocityEast = static_cast<int32_t>(std::lround(vel[0] * 1000));
          pvt.velocityDown = static_cast<int32_t>(std::lround(-vel[2] * 1000));
          pvt.groundSpeed = static_cast<int32_t>(std::lround(std::hypot(vel[0], vel[1]) * 1000));
          pvt.horizontalAccuracy = pvt.verticalAccuracy = static_cast<uint32_t>(std::lround(sp * 1000));
          pvt.speedAccuracy = static_cast<uint32_t>(std::lround(sv * 1000));
        }
        // The item's fields in record order, big-endian like every other item.
        Writer w;
        w.u32(pvt.timeOfWeek);
        w.u16(pvt.year);
        for (uint8_t b : {pvt.month, pvt.day, pvt.hour, pvt.minute, pvt.second, pvt.valid}) w.u8(b);
        w.u32(pvt.timeAccuracy);
        w.u32(uint32_t(pvt.nano));
        for (uint8_t b : {pvt.fixType, pvt.flags, pvt.numSv}) w.u8(b);
        for (int32_t v : {pvt.longitude, pvt.latitude, pvt.height, pvt.heightMsl}) w.u32(uint32_t(v));
        w.u32(pvt.horizontalAccuracy);
        w.u32(pvt.verticalAccuracy);
        for (int32_t v : {pvt.velocityNorth, pvt.velocityEast, pvt.velocityDown, pvt.groundSpeed, pvt.headingOfMotion})
          w.u32(uint32_t(v));
        w.u32(pvt.speedAccuracy);
        w.u32(pvt.headingAccuracy);
        w.u32(uint32_t(pvt.heading));
        for (uint16_t v : {pvt.gdop, pvt.pdop, pvt.tdop, pvt.vdop, pvt.hdop, pvt.ndop, pvt.edop}) w.u16(v);
        ZvDataPacket_setItem(&p, id, w.bytes.data(), w.bytes.size());
        break;
      }
      case ZV_DID_GNSS_SAT_INFO: {
        // Nine satellites with steady signal levels: time of week, count, three reserved
        // bytes, then 4-byte entries (gnssId, svId, cno, flags).
        Writer w;
        w.u32(static_cast<uint32_t>((us - m_powerOnUs) / 1000) + 1);
        w.u8(9);
        w.raw("\0\0\0", 3);
        for (int i = 0; i < 9; ++i) {
          w.u8(i < 6 ? 0 : 6);  // GPS, then GLONASS
          w.u8(static_cast<uint32_t>(3 + 4 * i));
          w.u8(static_cast<uint32_t>(30 + 2 * i));
          w.u8(0x0F);
        }
        ZvDataPacket_setItem(&p, id, w.bytes.data(), w.bytes.size());
        break;
      }
      case ZV_DID_TEMPERATURE: {
        const double temp = 24.5 + 0.05 * gaussian(seed, 4, base);
        ZvDataPacket_setValues(&p, id, &temp, 1);
        break;
      }
      case ZV_DID_PRESSURE: {
        // The standard atmosphere at the device's altitude.
        double lla[3];
        motion.position(t, lla);
        // At altitude 0 this is 101325 Pa; the sent value is rounded to whole pascals after noise
        // is added.
        const double standard = 101325.0 * std::pow(1.0 - lla[2] / 44330.0, 1.0 / 0.1901975534856);
        const uint32_t pa = static_cast<uint32_t>(std::lround(standard + 2.0 * gaussian(seed, 5, base)));
        const uint8_t c[4] = {uint8_t(pa >> 24), uint8_t(pa >> 16), uint8_t(pa >> 8), uint8_t(pa)};
        ZvDataPacket_setItem(&p, id, c, 4);
        break;
      }
      case ZV_DID_STATUS_BYTE:
      case ZV_DID_STATUS_WORD: {
        // Self test ok, filter valid; the clip bits of each accelerometer (8-10) and
        // gyroscope (11-13) axis whose range is exceeded, bit 19 telling they are given.
        double f[3], w[3];
        motion.specificForce(t, f);
        motion.rateOfTurn(t, w);
        // Taken from the motion's own configuration, so that a unit is judged by its own product
        // code and not its master's.
        const char* code = motion.config().id.productCode;
        const double accRange = actualAccelerometerRangeC(code, motion.config().hardwareVersion >> 8);
        const double gyrRange = actualGyroscopeRangeC(code) * kPi / 180.0;
        uint32_t status = 0x3 | 0x80000;
        // A receiver's fix is valid from the start; its onboard filter runs in mode 3.
        if (motion.config().gnss && !gnssOutage(motion.config(), t)) status |= 0x4u;
        if (motion.config().gnss && motion.config().onboardOrientation) status |= 3u << 23;
        for (int i = 0; i < 3; ++i) {
          // The shift picks the axis: y of the accelerometer is 0x200, bit 9, and z of the
          // gyroscope 0x2000, bit 13.
          if (std::fabs(f[i]) > accRange) status |= 0x100u << i;
          if (std::fabs(w[i]) > gyrRange) status |= 0x800u << i;
        }
        if (kind == ZV_DID_STATUS_BYTE) {
          // The byte holds the low eight bits, so the clip and mode bits appear in the status word
          // alone.
          const uint8_t b = static_cast<uint8_t>(status);
          ZvDataPacket_setItem(&p, id, &b, 1);
        } else {
          const uint8_t c[4] = {uint8_t(status >> 24), uint8_t(status >> 16), uint8_t(status >> 8), uint8_t(status)};
          ZvDataPacket_setItem(&p, id, c, 4);
        }
        break;
      }
      default: break;
    }
  }
  return p;
}

void SimDevice::emitPacket(uint8_t busId, const ZvDataPacket& p) {
  ZvMessage m;
  ZvDataPacket_toMessage(&p, &m);
  ZvMessage_setBusId(&m, busId);
  emitBytes(std::vector<uint8_t>(m.begin(), m.end()), true);
}

// Sends sample k: one packet from a plain device, or one for each connected unit of a master.
void SimDevice::sendSample(int64_t k) {
  if (m_units.empty()) {
    emitPacket(ZV_BUS_MASTER, samplePacket(m_motion, m_seed, k, -1, &m_magCal));
    return;
  }
  // A master sends its units' samples under their slot numbers; the radio loses some,
  // which the master keeps.
  // Each unit packet names its frame range: from the unit's previous live packet (k - 1
  // for the first one and for the copies kept for flushing) to this one; the live
  // packet's increments span that whole range.
  auto withRange = [](ZvDataPacket p, int64_t first, int64_t last) {
    const uint8_t r[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last)};
    ZvDataPacket_setItem(&p, ZV_DID_FRAME_RANGE, r, 4);
    return p;
  };
  for (Unit& u : m_units) {
    if (!u.connected) continue;
    // The normal distribution function turns the gaussian value into one spread evenly from 0 to
    // 1, so a drop rate of 0.1 loses about one sample in ten.
    const double lost = 0.5 + 0.5 * std::erf(gaussian(u.seed, 999, static_cast<uint64_t>(k)) / std::sqrt(2.0));
    // Samples picked by a fault are compared by their 16-bit counter and forgotten once lost.
    const auto picked = std::find(u.loseCounters.begin(), u.loseCounters.end(), static_cast<uint16_t>(k));
    const bool faulted = picked != u.loseCounters.end();
    if (faulted) u.loseCounters.erase(picked);
    if (lost < m_config.dropRate || faulted) {
      // A kept copy spans the single interval before it, as the live packet that follows covers
      // the whole gap itself.
      u.buffered.push_back(withRange(samplePacket(*u.motion, u.seed, k, -1, &u.cal), k - 1, k));
    } else {
      // With 7 as the last live sample and 8 and 9 lost, packet 10 carries the range 7 to 10.
      const int64_t first = u.lastLive >= 0 ? u.lastLive : k - 1;
      emitPacket(u.slot, withRange(samplePacket(*u.motion, u.seed, k, first, &u.cal), first, k));
      u.lastLive = k;
    }
    // Once a second, at sample numbers that are multiples of the rate, each connected unit reports
    // its signal strength, also when the sample itself was lost.
    if (m_rate > 0 && k % m_rate == 0) {
      Writer w;
      w.u16(static_cast<uint16_t>(u.rssi));
      emit(u.slot, MID_SIGNAL_STRENGTH, w.bytes);
    }
  }
}



// Sends the sentences of interval k. Their time is worked out from the start of the measurement,
// as in produceUntil(), so the two have to use the same formula.
void SimDevice::sendSentences(int64_t k) {
  const int64_t ticks = sentenceTicks();
  const int64_t us = m_measureStartUs + k * ticks * 1000000 / 115200;
  const double t = deviceSeconds(us);
  SentenceInput in{};
  ZvDataPacket tmp;
  const ZvQuaternion q = m_motion.orientation(t);
  ZvDataPacket_setOrientationQuaternion(&tmp, &q, ZV_CS_ENU);
  // Read back in north-east-down, where the heading runs clockwise from north as the sentences
  // need it.
  ZvDataPacket_orientationEuler(&tmp, &in.euler, ZV_CS_NED);
  double w[3];
  m_motion.rateOfTurn(t, w);
  // The model turns about an axis pointing up, in rad/s; the sign change gives the rate about the
  // axis pointing down, in degrees per second.
  in.rateOfTurnZ = -w[2] * 180.0 / kPi;
  in.temperature = 24.5;
  m_motion.position(t, in.latLonAlt);
  m_motion.velocity(t, in.velocityEnu);
  in.utc = timeInfoOf(m_utcAtPowerOnUs + (us - m_powerOnUs) + m_clockOffsetUs);
  for (const std::string& s : makeSentences(m_stringType, in))
    emitBytes(std::vector<uint8_t>(s.begin(), s.end()), false);
}

// Restarts the device's time at nowUs and gives its clock a fixed date instead of the computer's,
// so that a run can be repeated with the same time stamps. The sample numbers go back to 0 with
// it.
void SimDevice::rebase(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_powerOnUs = nowUs;
  m_measureStartUs = nowUs;
  m_nextSample = m_nextSentence = 0;
  m_utcAtPowerOnUs = 1735689600000000;  // 2025-01-01 00:00:00 UTC
  m_clockOffsetUs = 0;
}

// The noise-free motion at a sample's time, for comparison with what was sent. Slot 0 is the
// device itself, another number one of its units; false when there is no such unit or no rate.
bool SimDevice::truth(int64_t sampleCounter, ZvSimTruth* out, int slot) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_rate <= 0) return false;  // the current or the last measurement
  const MotionModel* motion = &m_motion;
  if (slot != 0) {
    auto it = std::find_if(m_units.begin(), m_units.end(), [slot](const Unit& u) { return u.slot == slot; });
    if (it == m_units.end()) return false;
    motion = it->motion.get();
  }
  motion->truth(deviceSeconds(sampleTimeUs(sampleCounter)), out);
  return true;
}

bool SimDevice::takeRecordingStartRefusal() {
  int left = m_refuseRecordingStarts.load();
  // Takes one refusal off the count without the mutex. A failed exchange reloads left, so two
  // callers cannot use up the same refusal and the count does not go below 0.
  while (left > 0 && !m_refuseRecordingStarts.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// Sets up a fault for later traffic. Frame counters and message ids are stored here and used in
// emitBytes(), reply() and handleFrame().
void SimDevice::injectFault(const ZvSimFault& fault) {
  std::shared_ptr<SimLink> pull;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (fault.kind) {
      case ZV_SIM_FAULT_DROP_FRAME: m_dropIn = fault.n; break;
      case ZV_SIM_FAULT_CORRUPT_FRAME: m_corruptIn = fault.n; break;
      case ZV_SIM_FAULT_DELAY_REPLIES: m_replyDelayMs = fault.value; break;
      case ZV_SIM_FAULT_REFUSE_SETTING: m_refuseMid = fault.value, m_refuseAnswered = 0; break;
      // The link is just remembered here and closed at the end, after the mutex has been released.
      case ZV_SIM_FAULT_PULL_PORT: pull = m_link; break;
      case ZV_SIM_FAULT_SLOW_WRITES:
        m_slowWritesMs = std::max(0, fault.value);
        // A link already open gets the delay at once; connect() gives it to later ones.
        if (m_link) m_link->writeDelayMs = m_slowWritesMs;
        break;
      case ZV_SIM_FAULT_REFUSE_NTH:
        m_refuseNthMid = fault.value;
        m_refuseNthIn = fault.n;
        break;
      case ZV_SIM_FAULT_TRUNCATE_REPLY:
        m_truncateMid = fault.value;
        m_truncateBytes = std::max(0, fault.n);
        break;
      case ZV_SIM_FAULT_ALTER_SETTING: m_alterMid = fault.value; break;
      case ZV_SIM_FAULT_REFUSE_RECORDING_START: m_refuseRecordingStarts = std::max(0, fault.n); break;
      case ZV_SIM_FAULT_STALL_FLUSH: m_stallFlush = true; break;
      case ZV_SIM_FAULT_HOLD_FLUSH: m_holdFlushAfter = std::max(0, fault.n); break;
      case ZV_SIM_FAULT_LOSE_UNIT_SAMPLE:
        // The slot number chooses the unit and value the sample counter; several may be waiting at
        // a time.
        for (Unit& u : m_units)
          if (u.slot == fault.n) u.loseCounters.push_back(static_cast<uint16_t>(fault.value));
        break;
      default:
        m_dropIn = m_corruptIn = m_replyDelayMs = 0;
        // -1 matches no message id, so these faults are off.
        m_refuseMid = m_refuseNthMid = m_truncateMid = m_alterMid = -1;
        m_slowWritesMs = 0;
        if (m_link) m_link->writeDelayMs = 0;
        m_refuseRecordingStarts = 0;
        m_stallFlush = false;
        m_holdFlushAfter = -1;
        break;
    }
  }
  if (pull) pull->close();
}

}  // namespace zvapi
