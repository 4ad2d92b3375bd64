// The C calls of device identity, modes, settings, onboard profiles and messages.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "wireless.h"
#include "filter_host.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

using namespace zvapi;

namespace {

using Call = DeviceCall;

// Body of a cached getter: returns expr read under the device's mutex, or fallback for a null,
// invalid or broadcast device. The lock is declared after the reference, so it is released first;
// the other way round, dropping the last reference would destroy a locked mutex. expr must not
// call anything that takes the same mutex, such as ZvDevice_deviceId.
#define CACHED(d, expr, fallback)               \
  do {                                          \
    Call call_(d);                              \
    if (!call_) return fallback;                \
    std::lock_guard<std::mutex> l_(d->mutex);   \
    return expr;                                \
  } while (0)

// Copies a cached list to the caller, or empties the caller's list when valid is false, so that no
// stale entries survive a failed call. A null out is ignored.
template <typename A>
void assignOut(A* out, const A& from, bool valid) {
  if (!out) return;
  if (valid) *out = from;
  else ZvArray_resize(out, 0);
}

// The asked identifier picks how closely to compare. 0x2000 has no bits under 0x0FF0, so it
// matches any entry of its group; 0x2010 has one, so the entry must be of the same kind.
bool matchesId(ZvDataIdentifier configured, ZvDataIdentifier asked) {
  const uint32_t mask = (asked & 0x0FF0) == 0 ? ZV_DID_GROUP_MASK : ZV_DID_KIND_MASK;
  return (static_cast<uint32_t>(configured) & mask) == (static_cast<uint32_t>(asked) & mask);
}

bool hasEntry(const ZvOutputConfigurationArray& config, ZvDataIdentifier id) {
  return std::any_of(config.begin(), config.end(),
                     [id](const ZvOutputConfiguration& e) { return matchesId(e.dataIdentifier, id); });
}

// Highest frequency in the list, leaving out the 0xFFFF entries, which have no rate of their own.
// Entries of 100, 400 and 0xFFFF give 400; an empty list gives 0.
int packetRate(const ZvOutputConfigurationArray& config) {
  int rate = 0;
  for (const ZvOutputConfiguration& e : config)
    if (e.frequency != 0xFFFF) rate = std::max(rate, static_cast<int>(e.frequency));
  return rate;
}

// The high byte is the major number and the low byte the minor: 0x0203 becomes 2.3.
ZvVersion hardwareRecord(uint16_t hw) {
  ZvVersion v;
  v.major = hw >> 8;
  v.minor = hw & 0xFF;
  return v;
}

}  // namespace

// ---- Identity and tree ----

ZvDeviceId ZvDevice_deviceId(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // Null is the one case refused here. Invalid and broadcast devices still report their stored id,
  // so the caller needs a reference of its own to keep the object alive.
  if (!d) return ZvDeviceId_make(0);
  std::lock_guard<std::mutex> l(d->mutex);
  return d->id;
}

int ZvDevice_busId(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, static_cast<int>(d->busId), 0); }
// The master is returned without an added reference; a caller that keeps it must call
// ZvDevice_addRef.
ZvDevice* ZvDevice_master(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->master, nullptr); }

void ZvDevice_children(const ZvDevice* d, ZvDevicePtrArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  // Emptied before the device is checked, so a refused call leaves an empty list. The pointers
  // added below carry no references.
  ZvArray_resize(out, 0);
  Call call(d);
  if (!call) return;
  std::lock_guard<std::mutex> l(d->mutex);
  for (ZvDevice* c : d->children) ZvArray_append(out, &c);
}

ZvDevice* ZvDevice_findDevice(ZvDevice* d, const ZvDeviceId* id) {
  ZV_CALL_LOG(__func__, d, id);
  Call call(d);
  if (!call || !id) return nullptr;
  std::vector<ZvDevice*> tree;
  // No lock is held here, because ZvDevice_deviceId locks each device of the tree in turn, the
  // root included. The match is returned without an added reference.
  collectTree(d, tree);
  for (ZvDevice* t : tree)
    if (ZvDevice_deviceId(t) == *id) return t;
  return nullptr;
}

int ZvDevice_isMasterDevice(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // A device under another one is no master. A wireless master counts even while it has no units,
  // other devices need at least one child.
  CACHED(d, d->master == nullptr && (!d->children.empty() || ZvDeviceId_isWirelessMaster(&d->id)) ? 1 : 0, 0);
}
int ZvDevice_isKinetor(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, ZvDeviceId_isKt(&d->id) ? 1 : 0, 0); }
// Reads the flag directly, so a valid broadcast device answers 1 here although the CACHED getters
// give it their fallback.
int ZvDevice_isValid(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); return d && d->isValid() ? 1 : 0; }
int ZvDevice_addRef(ZvDevice* d) { ZV_CALL_LOG(__func__, d); return d ? d->addRef() : 0; }
// A result of 0 means the object has been deleted and the pointer must not be used again.
int ZvDevice_release(ZvDevice* d) { ZV_CALL_LOG(__func__, d); return d ? d->release() : 0; }

void ZvDevice_addCallbackHandler(ZvDevice* d, ZvCallbackPlainC* handler, int chain) {
  ZV_CALL_LOG(__func__, d, handler, chain);
  Call call(d);
  if (!call || !handler) return;
  std::lock_guard<std::mutex> l(d->mutex);
  // With chain 0 the new handler replaces all the earlier ones; otherwise it is added after them.
  // Adding the same handler twice keeps two entries.
  if (!chain) d->handlers.clear();
  d->handlers.push_back(handler);
}

void ZvDevice_removeCallbackHandler(ZvDevice* d, ZvCallbackPlainC* handler, int) {
  ZV_CALL_LOG(__func__, d, handler);
  // Validity is not asked for, so a handler can still be taken off a device that has been closed.
  // All entries of the handler go at once.
  if (!d) return;
  std::lock_guard<std::mutex> l(d->mutex);
  d->handlers.erase(std::remove(d->handlers.begin(), d->handlers.end(), handler), d->handlers.end());
}

void ZvDevice_productCode(const ZvDevice* d, ZvString* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  Call call(d);
  if (!call) {
    *out = ZvString();
    return;
  }
  std::lock_guard<std::mutex> l(d->mutex);
  *out = ZvString(d->id.productCode);
}

ZvVersion ZvDevice_firmwareVersion(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->firmware, ZvVersion()); }
ZvVersion ZvDevice_hardwareVersion(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, hardwareRecord(d->hardware), ZvVersion()); }

void ZvDevice_portName(const ZvDevice* d, ZvString* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  Call call(d);
  if (!call) {
    *out = ZvString();
    return;
  }
  std::lock_guard<std::mutex> l(d->mutex);
  *out = ZvString(d->portName.c_str());
}

// Reports the rate of the open transport, not the cached code, so a rate just stored with
// ZvDevice_setSerialBaudRate does not show here while the link still runs at the old one.
ZvBaudRate ZvDevice_serialBaudRate(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call) return ZV_BAUD_AUTO;
  std::shared_ptr<Port> p = d->currentPort();
  return p ? p->transport().baudRate() : ZV_BAUD_AUTO;
}

int ZvDevice_setSerialBaudRate(ZvDevice* d, ZvBaudRate baud) {
  ZV_CALL_LOG(__func__, d, baud);
  Call call(d);
  const uint8_t code = ZvBaud_rateToCode(baud);
  // 0xFF marks a rate without a code; it is refused before anything is sent. The cache changes
  // after the acknowledgement.
  if (!call || code == 0xFF) return 0;
  if (!d->request(MID_BAUD_RATE, {code})) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  d->baudCode = code;
  return 1;  // takes effect at the device's next reset
}

int ZvDevice_locationId(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->locationId, 0); }

int ZvDevice_setLocationId(ZvDevice* d, int id) {
  ZV_CALL_LOG(__func__, d, id);
  Call call(d);
  std::vector<uint8_t> data;
  // The id travels as two bytes, high byte first: 300 is 0x012C and goes as 0x01, 0x2C. The range
  // is tested first, so no id that would be cut to 16 bits is sent. What gets cached is the id in
  // the reply, not the argument.
  if (!call || id < 0 || id > 0xFFFF ||
      !d->request(MID_LOCATION_ID, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}, &data) ||
      data.size() != 2)
    return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  d->locationId = data[0] << 8 | data[1];
  return 1;
}

// ---- Modes ----

namespace {

// Switches the main devices one after another and goes on after a failure, so one bad device does
// not hold back the rest. The result is 1 when none failed, which includes an empty list. Each
// device comes with a reference that must be released here.
int broadcastMode(ZvDevice* b, bool measurement) {
  auto control = b->control.lock();
  if (!control) return 0;
  int ok = 1;
  for (ZvDevice* d : control->referencedMainDevices()) {
    if (!(measurement ? ZvDevice_gotoMeasurement(d) : ZvDevice_gotoConfig(d))) ok = 0;
    d->release();
  }
  return ok;
}

}  // namespace

int ZvDevice_gotoConfig(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // Has to come before the DeviceCall test, which is false for a broadcast device.
  if (d && d->broadcast) return broadcastMode(d, false);
  Call call(d);
  if (!call) return 0;
  const ZvDeviceState s = d->currentState();
  // A file device counts as being in config mode already, so nothing is sent.
  // ZvDevice_gotoMeasurement refuses the same device.
  if (s == ZV_DEVICE_STATE_FILE) return 1;
  if (!d->switchMode(false)) return 0;
  // The state changes after the device has acknowledged, and its units follow it. The last check
  // turns the result into 0 if the device was closed meanwhile.
  d->setState(ZV_DEVICE_STATE_CONFIGURATION);
  unitsFollow(d, ZV_DEVICE_STATE_CONFIGURATION);
  return d->isValid() ? 1 : 0;
}

int ZvDevice_gotoMeasurement(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (d && d->broadcast) return broadcastMode(d, true);
  Call call(d);
  // A device read from a file cannot measure, so it is refused before any request.
  if (!call || d->currentState() == ZV_DEVICE_STATE_FILE) return 0;
  if (!d->switchMode(true)) return 0;
  d->setState(ZV_DEVICE_STATE_MEASUREMENT);
  unitsFollow(d, ZV_DEVICE_STATE_MEASUREMENT);
  return d->isValid() ? 1 : 0;
}

int ZvDevice_isMeasuring(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // Leans on the order of the state values: everything from MEASUREMENT upwards counts except the
  // two named states. A state added above MEASUREMENT would count as measuring unless it is
  // excluded here too.
  CACHED(d, d->state >= ZV_DEVICE_STATE_MEASUREMENT && d->state != ZV_DEVICE_STATE_DESTROYED &&
                    d->state != ZV_DEVICE_STATE_FILE
                ? 1
                : 0,
         0);
}

ZvDeviceState ZvDevice_deviceState(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  if (!d) return ZV_DEVICE_STATE_UNKNOWN;
  // An invalid device is reported as destroyed whatever its state field holds. This call uses no
  // DeviceCall, so a broadcast device gives its stored state.
  if (!d->isValid()) return ZV_DEVICE_STATE_DESTROYED;
  return d->currentState();
}

int ZvDevice_isRecording(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // Covers the whole course of a recording, from waiting for its start to finalising it, and not
  // just the time in which data is written.
  CACHED(d, d->state == ZV_DEVICE_STATE_RECORDING || d->state == ZV_DEVICE_STATE_FLUSHING ||
                    d->state == ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START ||
                    d->state == ZV_DEVICE_STATE_FINALISING_RECORDING
                ? 1
                : 0,
         0);
}

int ZvDevice_isReadingFromFile(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->state == ZV_DEVICE_STATE_FILE ? 1 : 0, 0); }
int ZvDevice_isInLegacyMode(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, ZvDeviceId_isKtb2(&d->id) ? 1 : 0, 0); }

namespace {
// For commands whose acknowledgement is the whole answer. A null, invalid or broadcast device is
// refused before the request is tried.
int simpleCommand(ZvDevice* d, uint8_t mid) {
  Call call(d);
  return call && d->request(mid, {}) ? 1 : 0;
}
}  // namespace

int ZvDevice_reset(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call || !d->request(MID_RESET, {})) return 0;
  d->setState(ZV_DEVICE_STATE_CONFIGURATION);
  return 1;
}

int ZvDevice_reinitialize(ZvDevice* d) { ZV_CALL_LOG(__func__, d); return simpleCommand(d, MID_REINITIALIZE); }

int ZvDevice_restoreFactoryDefaults(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call || !d->request(MID_RESTORE_FACTORY_DEFAULTS, {})) return 0;
  // The cached settings no longer match the device, so they are read again. The result of that
  // read is not passed on: 1 means the command was acknowledged.
  d->readSettings();
  return 1;
}

int ZvDevice_updateCachedDeviceInformation(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  // Stops at the first failure, so the settings are left alone when the identity cannot be read.
  return call && d->readIdentity() && d->readSettings() ? 1 : 0;
}

int ZvDevice_isInTransportMode(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->transportMode ? 1 : 0, 0); }

int ZvDevice_setTransportMode(ZvDevice* d, int on) {
  ZV_CALL_LOG(__func__, d, on);
  Call call(d);
  if (!call) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  d->transportMode = on != 0;  // the device enters it when it is next switched off
  return 1;
}

// ---- Output configuration and rates ----

void ZvDevice_outputConfiguration(const ZvDevice* d, ZvOutputConfigurationArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  Call call(d);
  if (!call) return assignOut(out, ZvOutputConfigurationArray(), false);
  std::lock_guard<std::mutex> l(d->mutex);
  assignOut(out, d->output, true);
}

// config is both input and output: on success it holds the list the device acknowledged, which may
// differ from the one asked for. On failure neither it nor the cache changes.
int ZvDevice_setOutputConfiguration(ZvDevice* d, ZvOutputConfigurationArray* config) {
  ZV_CALL_LOG(__func__, d, config);
  Call call(d);
  if (!call || !config) return 0;
  std::vector<uint8_t> data;
  ZvOutputConfigurationArray acked;
  if (!d->request(MID_OUTPUT_CONFIGURATION, encodeOutputConfiguration(*config), &data) ||
      !decodeOutputConfiguration(data.data(), data.size(), &acked))
    return 0;
  *config = acked;
  // The device may have left string-output mode with it.
  std::vector<uint8_t> mode;
  // Asked before the lock is taken, since a request needs the mutex itself. If this second request
  // fails, the old string values stay and the call still succeeds.
  const bool haveMode = d->request(MID_STRING_OUTPUT_MODE, {}, &mode) && mode.size() == 6;
  std::lock_guard<std::mutex> l(d->mutex);
  d->output = acked;
  if (haveMode) {
    Reader r(mode);
    d->stringType = r.u16();
    d->stringPeriod = r.u16();
    d->stringSkip = r.u16();
  }
  return 1;
}

// Starts from the device's own list and lets addHostOutputs work on it, with no lock held between
// the two steps. The two processed-data queries below build on this.
void ZvDevice_processedOutputConfiguration(const ZvDevice* d, ZvOutputConfigurationArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  ZvDevice_outputConfiguration(d, out);
  if (out && ZvDevice_isValid(d)) addHostOutputs(d, out);
}

int ZvDevice_updateRate(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, packetRate(d->output), 0); }

// Not a cached value: it asks the device for the rates of the packet counter and takes the
// highest. It therefore blocks for a reply, and gives 0 when none comes.
int ZvDevice_maximumUpdateRate(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  Call call(d);
  if (!call) return 0;
  ZvIntArray rates;
  ZvDevice_supportedUpdateRates(const_cast<ZvDevice*>(d), ZV_DID_PACKET_COUNTER, &rates);
  int top = 0;
  for (int32_t r : rates) top = std::max(top, static_cast<int>(r));
  return top;
}

int ZvDevice_updateRateForDataIdentifier(const ZvDevice* d, ZvDataIdentifier id) {
  ZV_CALL_LOG(__func__, d, id);
  Call call(d);
  if (!call) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  // The first entry of the same kind decides. 0xFFFF stands for no rate of its own, so the packet
  // rate takes its place: with entries of 100 and 0xFFFF, asking for the second gives 100. No
  // entry gives 0.
  for (const ZvOutputConfiguration& e : d->output)
    if ((e.dataIdentifier & ZV_DID_KIND_MASK) == (id & ZV_DID_KIND_MASK))
      return e.frequency == 0xFFFF ? packetRate(d->output) : e.frequency;
  return 0;
}

int ZvDevice_updateRateForProcessedDataIdentifier(const ZvDevice* d, ZvDataIdentifier id) {
  ZV_CALL_LOG(__func__, d, id);
  ZvOutputConfigurationArray config;
  ZvDevice_processedOutputConfiguration(d, &config);
  // Worked out over the processed list, so an 0xFFFF entry takes the highest rate there, host
  // outputs included.
  const int top = packetRate(config);
  for (const ZvOutputConfiguration& e : config)
    if ((e.dataIdentifier & ZV_DID_KIND_MASK) == (id & ZV_DID_KIND_MASK)) return e.frequency == 0xFFFF ? top : e.frequency;
  return 0;
}

void ZvDevice_supportedUpdateRates(ZvDevice* d, ZvDataIdentifier id, ZvIntArray* out) {
  ZV_CALL_LOG(__func__, d, id, out);
  if (!out) return;
  ZvArray_resize(out, 0);
  Call call(d);
  std::vector<uint8_t> data;
  // The identifier goes as two bytes, high byte first, so 0x1020 is sent as 0x10, 0x20. The reply
  // is a row of 16-bit rates; an odd last byte is ignored.
  if (!call || !d->request(MID_REQ_SUPPORTED_RATES, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}, &data))
    return;
  Reader r(data);
  while (r.remaining() >= 2) {
    const int32_t rate = r.u16();
    ZvArray_append(out, &rate);
  }
}

// Goes through matchesId, so an identifier that names a whole group is enabled as soon as one
// entry of the group is. The rate queries above compare by kind.
int ZvDevice_hasDataEnabled(const ZvDevice* d, ZvDataIdentifier id) { ZV_CALL_LOG(__func__, d, id); CACHED(d, hasEntry(d->output, id) ? 1 : 0, 0); }
int ZvDevice_hasProcessedDataEnabled(const ZvDevice* d, ZvDataIdentifier id) {
  ZV_CALL_LOG(__func__, d, id);
  ZvOutputConfigurationArray config;
  ZvDevice_processedOutputConfiguration(d, &config);
  return hasEntry(config, id) ? 1 : 0;
}

uint32_t ZvDevice_supportedStatusFlags(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // Self test, filter valid, accelerometer and gyroscope clipping (ours).
  CACHED(d, 0x00000303u, 0u);
}

// ---- Synchronisation ----

void ZvDevice_syncSettings(const ZvDevice* d, ZvSyncSettingArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  Call call(d);
  if (!call) return assignOut(out, ZvSyncSettingArray(), false);
  std::lock_guard<std::mutex> l(d->mutex);
  assignOut(out, d->sync, true);
}

int ZvDevice_setSyncSettings(ZvDevice* d, const ZvSyncSettingArray* settings) {
  ZV_CALL_LOG(__func__, d, settings);
  Call call(d);
  // Sync settings are accepted in config mode alone; in any other state the call fails without
  // sending.
  if (!call || !settings || d->currentState() != ZV_DEVICE_STATE_CONFIGURATION) return 0;
  Writer w;
  for (const ZvSyncSetting& s : *settings) putSyncSetting(w, s);
  // A request without data only asks: the empty list goes as one entry of no function.
  if (settings->count() == 0) {
    ZvSyncSetting none;
    none.line = ZV_SYNC_LINE_NONE;
    none.function = ZV_SYNC_FUNCTION_NONE;
    putSyncSetting(w, none);
  }
  std::vector<uint8_t> data;
  // The request carries the whole list and so replaces the earlier one. The cache takes the
  // entries of the reply, up to the last complete one.
  if (!d->request(MID_SYNC_SETTINGS, w.bytes, &data)) return 0;
  ZvSyncSettingArray acked;
  Reader r(data);
  while (r.remaining() >= kSyncSettingSize) {
    const ZvSyncSetting s = getSyncSetting(r);
    ZvArray_append(&acked, &s);
  }
  std::lock_guard<std::mutex> l(d->mutex);
  d->sync = acked;
  return 1;
}

void ZvDevice_supportedSyncSettings(const ZvDevice* d, ZvSyncSettingArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  Call call(d);
  if (!call) return assignOut(out, ZvSyncSettingArray(), false);
  std::lock_guard<std::mutex> l(d->mutex);
  assignOut(out, d->supportedSync, true);
}

// ---- String output ----

uint16_t ZvDevice_stringOutputType(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->stringType, uint16_t(0)); }
uint16_t ZvDevice_stringSamplePeriod(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->stringPeriod, uint16_t(0)); }
uint16_t ZvDevice_stringSkipFactor(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->stringSkip, uint16_t(0)); }
// Tells the device's mode by its cached string type. It is separate from stringProtocol, which
// says what the host expects on the port.
int ZvDevice_isInStringOutputMode(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->stringType != 0 ? 1 : 0, 0); }

int ZvDevice_setStringOutputMode(ZvDevice* d, uint16_t type, uint16_t period, uint16_t skip) {
  ZV_CALL_LOG(__func__, d, type, period, skip);
  Call call(d);
  if (!call) return 0;
  Writer w;
  w.u16(type);
  w.u16(period);
  w.u16(skip);
  std::vector<uint8_t> data;
  // The reply must hold the same three 16-bit values; with any other size the cache keeps its old
  // values and the call fails.
  if (!d->request(MID_STRING_OUTPUT_MODE, w.bytes, &data) || data.size() != 6) return 0;
  Reader r(data);
  std::lock_guard<std::mutex> l(d->mutex);
  d->stringType = r.u16();
  d->stringPeriod = r.u16();
  d->stringSkip = r.u16();
  return 1;
}

// Derived from the device id without a request. An IMU gets none of the first group, and the
// satellite sentences are added for the GNSS and Ktan types.
void ZvDevice_supportedStringOutputTypes(const ZvDevice* d, ZvIntArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  ZvArray_resize(out, 0);
  Call call(d);
  if (!call) return;
  // Fetched through the locking getter, so the mutex must not be held at this point.
  const ZvDeviceId id = ZvDevice_deviceId(d);
  std::vector<int32_t> types;
  if (!ZvDeviceId_isImu(&id))
    types = {ZV_SOT_HCHDM, ZV_SOT_HCHDG, ZV_SOT_PHTRO, ZV_SOT_PRDID, ZV_SOT_HCMTW, ZV_SOT_HEHDT, ZV_SOT_HEROT};
  if (ZvDeviceId_isGnss(&id) || ZvDeviceId_isKtan(&id))
    for (int32_t t : {ZV_SOT_GPGGA, ZV_SOT_GPZDA, ZV_SOT_GPRMC}) types.push_back(t);
  for (int32_t t : types) ZvArray_append(out, &t);
}

// Changes the host side alone: the port is told whether to expect sentences, and the device
// receives no request. Its own mode is set by ZvDevice_setStringOutputMode.
int ZvDevice_enableProtocol(ZvDevice* d, ZvProtocolType protocol) {
  ZV_CALL_LOG(__func__, d, protocol);
  Call call(d);
  if (!call || (protocol != ZV_PROTOCOL_BINARY && protocol != ZV_PROTOCOL_STRING)) return 0;
  std::shared_ptr<Port> p = d->currentPort();
  if (p) p->setSentences(protocol == ZV_PROTOCOL_STRING);
  std::lock_guard<std::mutex> l(d->mutex);
  d->stringProtocol = protocol == ZV_PROTOCOL_STRING;
  return 1;
}

// ---- CAN, ports, satellite platform, option flags ----

void ZvDevice_canOutputConfiguration(const ZvDevice* d, ZvCanOutputConfigurationArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  Call call(d);
  if (!call) return assignOut(out, ZvCanOutputConfigurationArray(), false);
  std::lock_guard<std::mutex> l(d->mutex);
  assignOut(out, d->canOutput, true);
}

int ZvDevice_setCanOutputConfiguration(ZvDevice* d, const ZvCanOutputConfigurationArray* config) {
  ZV_CALL_LOG(__func__, d, config);
  Call call(d);
  if (!call || !config) return 0;
  Writer w;
  for (const ZvCanOutputConfiguration& c : *config) putCanOutput(w, c);
  std::vector<uint8_t> data;
  // The list in the reply becomes the cache, so a later read shows what the device accepted. A
  // reply that ends inside an entry loses just that entry.
  if (!d->request(MID_CAN_OUTPUT, w.bytes, &data)) return 0;
  ZvCanOutputConfigurationArray acked;
  Reader r(data);
  while (r.remaining() >= kCanOutputSize) {
    const ZvCanOutputConfiguration c = getCanOutput(r);
    ZvArray_append(&acked, &c);
  }
  std::lock_guard<std::mutex> l(d->mutex);
  d->canOutput = acked;
  return 1;
}

uint32_t ZvDevice_canConfiguration(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->canConfig, 0u); }

int ZvDevice_setCanConfiguration(ZvDevice* d, uint32_t config) {
  ZV_CALL_LOG(__func__, d, config);
  Call call(d);
  Writer w;
  w.u32(config);
  std::vector<uint8_t> data;
  if (!call || !d->request(MID_CAN_CONFIGURATION, w.bytes, &data) || data.size() != 4) return 0;
  Reader r(data);
  std::lock_guard<std::mutex> l(d->mutex);
  d->canConfig = r.u32();
  return 1;
}

void ZvDevice_portConfiguration(const ZvDevice* d, ZvIntArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  if (!out) return;
  ZvArray_resize(out, 0);
  Call call(d);
  if (!call) return;
  std::lock_guard<std::mutex> l(d->mutex);
  for (uint32_t w : d->portWords) {
    // Keeps the bit pattern, so 0xFFFFFFFF reads as -1. ZvDevice_setPortConfiguration casts back
    // and sends the same word again.
    const int32_t v = static_cast<int32_t>(w);
    ZvArray_append(out, &v);
  }
}

int ZvDevice_setPortConfiguration(ZvDevice* d, const ZvIntArray* words) {
  ZV_CALL_LOG(__func__, d, words);
  Call call(d);
  if (!call || !words) return 0;
  Writer w;
  for (int32_t v : *words) w.u32(static_cast<uint32_t>(v));
  std::vector<uint8_t> data;
  if (!d->request(MID_PORT_CONFIGURATION, w.bytes, &data)) return 0;
  std::vector<uint32_t> acked;
  Reader r(data);
  while (r.remaining() >= 4) acked.push_back(r.u32());
  std::lock_guard<std::mutex> l(d->mutex);
  d->portWords = acked;
  return 1;
}

ZvGnssPlatform ZvDevice_gnssPlatform(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->gnssPlatform, 0); }

int ZvDevice_setGnssPlatform(ZvDevice* d, ZvGnssPlatform platform) {
  ZV_CALL_LOG(__func__, d, platform);
  Call call(d);
  std::vector<uint8_t> data;
  // The platform has to fit one byte; the range is tested ahead of the cast, which would otherwise
  // turn 256 into 0.
  if (!call || platform < 0 || platform > 255 ||
      !d->request(MID_GNSS_PLATFORM, {static_cast<uint8_t>(platform)}, &data) || data.size() != 1)
    return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  d->gnssPlatform = data[0];
  return 1;
}

ZvDeviceOptionFlag ZvDevice_deviceOptionFlags(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->optionFlags, 0u); }

namespace {
// Takes the mutex itself, so callers must not hold it.
bool isFileDevice(const ZvDevice* d) {
  std::lock_guard<std::mutex> l(d->mutex);
  return d->fileState != nullptr;
}
}  // namespace

int ZvDevice_setDeviceOptionFlags(ZvDevice* d, ZvDeviceOptionFlag set, ZvDeviceOptionFlag clear) {
  ZV_CALL_LOG(__func__, d, set, clear);
  Call call(d);
  // call is tested first because isFileDevice would dereference a null device.
  if (call && isFileDevice(d)) {
    // The host keeps them; the next load's host filter takes them.
    std::lock_guard<std::mutex> l(d->mutex);
    // clear wins over set for a bit named in both: flags 0x1 with set 0x6 and clear 0x4 give 0x3.
    d->optionFlags = (d->optionFlags | set) & ~clear;
    return 1;
  }
  Writer w;
  w.u32(set);
  w.u32(clear);
  std::vector<uint8_t> data;
  if (!call || !d->request(MID_OPTION_FLAGS, w.bytes, &data) || data.size() != 4) return 0;
  Reader r(data);
  std::lock_guard<std::mutex> l(d->mutex);
  // A live device does the merging itself. It is sent both masks and answers with the resulting
  // flags, which replace the cached ones.
  d->optionFlags = r.u32();
  return 1;
}

void ZvDevice_setOptions(ZvDevice* d, ZvOption enable, ZvOption disable) {
  ZV_CALL_LOG(__func__, d, enable, disable);
  Call call(d);
  if (!call) return;
  std::lock_guard<std::mutex> l(d->mutex);
  // As with the option flags, a bit in both masks ends up off. Turning the queue option off also
  // discards the packets still waiting.
  d->options = (d->options | enable) & ~disable;
  if (!(d->options & ZV_OPTION_QUEUE)) d->queue.clear();
}

ZvOption ZvDevice_options(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->options, ZV_OPTION_NONE); }

// ---- Host-processing values ----

int ZvDevice_setInitialPositionLLA(ZvDevice* d, const ZvVector* lla) {
  ZV_CALL_LOG(__func__, d, lla);
  Call call(d);
  if (!call || !lla || !lla->data || lla->size < 3) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  std::copy(lla->data, lla->data + 3, d->initialLLA);
  // Kept apart from the coordinates because 0, 0, 0 is a position too and equals the unset
  // default.
  d->haveInitialLLA = true;
  return 1;
}

int ZvDevice_setInitialBiasUpdateEnabled(ZvDevice* d, int enabled) {
  ZV_CALL_LOG(__func__, d, enabled);
  Call call(d);
  if (!call) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  // The field starts at -1, so a choice of 0 can be told from no choice at all.
  d->initialBiasUpdate = enabled ? 1 : 0;
  return 1;
}

int ZvDevice_setGravityMagnitude(ZvDevice* d, double magnitude) {
  ZV_CALL_LOG(__func__, d, magnitude);
  Call call(d);
  // Written as a negated comparison so that NaN is refused too, since any comparison with it is
  // false. Infinity needs the second test.
  if (!call || !(magnitude > 0) || !std::isfinite(magnitude)) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  d->gravityMagnitude = magnitude;
  return 1;
}

// ---- Alignment ----

ZvQuaternion ZvDevice_alignmentRotationQuaternion(const ZvDevice* d, ZvAlignmentFrame frame) {
  ZV_CALL_LOG(__func__, d, frame);
  const ZvQuaternion none{0, 0, 0, 0};
  // frame indexes a two-entry array, so other values are refused first. The all-zero quaternion is
  // no rotation at all and cannot be mistaken for the identity 1, 0, 0, 0.
  if (frame != ZV_ALIGNMENT_FRAME_SENSOR && frame != ZV_ALIGNMENT_FRAME_LOCAL) return none;
  CACHED(d, d->alignment[frame], none);
}

int ZvDevice_setAlignmentRotationQuaternion(ZvDevice* d, ZvAlignmentFrame frame, const ZvQuaternion* q) {
  ZV_CALL_LOG(__func__, d, frame, q);
  Call call(d);
  if (!call || !q || (frame != ZV_ALIGNMENT_FRAME_SENSOR && frame != ZV_ALIGNMENT_FRAME_LOCAL)) return 0;
  Writer w;
  w.u8(static_cast<uint32_t>(frame));
  // The device takes 32-bit floats, so digits can be lost here. Caching the reply rather than *q
  // keeps the values as they came back.
  w.f32(static_cast<float>(q->w));
  w.f32(static_cast<float>(q->x));
  w.f32(static_cast<float>(q->y));
  w.f32(static_cast<float>(q->z));
  std::vector<uint8_t> data;
  // The reply mirrors the request: one frame byte and sixteen bytes of floats. Reading therefore
  // starts at the second byte.
  if (!d->request(MID_ALIGNMENT, w.bytes, &data) || data.size() != 17) return 0;
  Reader r(data.data() + 1, 16);
  ZvQuaternion acked;
  acked.w = r.f32();
  acked.x = r.f32();
  acked.y = r.f32();
  acked.z = r.f32();
  std::lock_guard<std::mutex> l(d->mutex);
  d->alignment[frame] = acked;
  return 1;
}

int ZvDevice_setAlignmentRotationMatrix(ZvDevice* d, ZvAlignmentFrame frame, const ZvMatrix* m) {
  ZV_CALL_LOG(__func__, d, frame, m);
  // Checks just the matrix shape; the quaternion call it ends in tests the device and the frame.
  if (!m || m->rows != 3 || m->cols != 3) return 0;
  ZvQuaternion q;
  ZvQuaternion_fromRotationMatrix(&q, m);
  return ZvDevice_setAlignmentRotationQuaternion(d, frame, &q);
}

// ---- Clock, orientation reset ----

ZvTimeInfo ZvDevice_utcTime(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  ZvTimeInfo t{};
  Call call(d);
  std::vector<uint8_t> data;
  // Without a complete 14-byte reply the zero-initialised record is returned, so all zeros is the
  // sign of failure.
  if (!call || !d->request(MID_UTC_TIME, {}, &data) || data.size() != 14) return t;
  Reader r(data);
  return getTimeInfo(r);
}

int ZvDevice_setUtcTime(ZvDevice* d, const ZvTimeInfo* t) {
  ZV_CALL_LOG(__func__, d, t);
  Call call(d);
  if (!call || !t) return 0;
  Writer w;
  putTimeInfo(w, *t);
  return d->request(MID_UTC_TIME, w.bytes) ? 1 : 0;
}

int ZvDevice_resetOrientation(ZvDevice* d, ZvResetMethod method) {
  ZV_CALL_LOG(__func__, d, method);
  Call call(d);
  if (!call || method < 0 || method > 0xFFFF) return 0;
  // Registered with the host filter before the device is asked, so both filters get the reset. For
  // a file device there is just the host side and the call ends after it.
  requestHostReset(d, method);  // the host filter's next step carries it
  if (isFileDevice(d)) return 1;   // that of the next load
  return d->request(MID_RESET_ORIENTATION, {static_cast<uint8_t>(method >> 8), static_cast<uint8_t>(method)}) ? 1 : 0;
}

int ZvDevice_setNoRotation(ZvDevice* d, uint16_t seconds) {
  ZV_CALL_LOG(__func__, d, seconds);
  Call call(d);
  return call && d->request(MID_NO_ROTATION, {static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)})
             ? 1
             : 0;
}

// ---- Onboard filter profiles ----

void ZvDevice_availableOnboardFilterProfiles(const ZvDevice* d, ZvFilterProfileArray* out) {
  ZV_CALL_LOG(__func__, d, out);
  Call call(d);
  if (!call) return assignOut(out, ZvFilterProfileArray(), false);
  std::lock_guard<std::mutex> l(d->mutex);
  assignOut(out, d->onboardProfiles, true);
}

ZvFilterProfile ZvDevice_onboardFilterProfile(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); CACHED(d, d->onboardProfile, ZvFilterProfile()); }

// Turns a name such as "a/b" into profile types: the request is the select command, then the type
// of a, then that of b. The labels are looked up in the cached list, so it must have been read
// before.
int ZvDevice_setOnboardFilterProfile_1(ZvDevice* d, const ZvString* name) {
  ZV_CALL_LOG(__func__, d, name);
  Call call(d);
  if (!call || !name || name->isEmpty()) return 0;
  ZvStringArray parts;
  ZvStringArray_fromSplicedString(&parts, name, "/");
  std::vector<uint8_t> data{PROFILES_SELECT};
  {
    // The block ends the lock before the request, which takes the mutex itself.
    std::lock_guard<std::mutex> l(d->mutex);
    for (const ZvString& part : parts) {
      if (part.isEmpty()) continue;  // "main/": no extra profile chosen
      auto it = std::find_if(d->onboardProfiles.begin(), d->onboardProfiles.end(),
                             [&part](const ZvFilterProfile& p) { return std::strcmp(p.label, part.c_str()) == 0; });
      // One unknown label fails the whole call before anything is sent, so the device keeps its
      // present selection.
      if (it == d->onboardProfiles.end()) return 0;
      data.push_back(it->type);
    }
  }
  std::vector<uint8_t> reply;
  if (!d->request(MID_FILTER_PROFILES, data, &reply)) return 0;
  // Reads the selection back, which rebuilds the joined label in onboardProfile. The call succeeds
  // even if this read does not.
  d->readSettings();
  return 1;
}

int ZvDevice_replaceFilterProfile(ZvDevice* d, const ZvFilterProfile* from, const ZvFilterProfile* to) {
  ZV_CALL_LOG(__func__, d, from, to);
  Call call(d);
  if (!call || !from || !to) return 0;
  // Only the two type numbers are sent; the labels in from and to play no part.
  if (!d->request(MID_FILTER_PROFILES, {PROFILES_REPLACE, from->type, to->type})) return 0;
  d->readSettings();
  return 1;
}

// ---- Messages ----

int ZvDevice_sendCustomMessage(ZvDevice* d, const ZvMessage* msg, int wait, ZvMessage* reply, int timeoutMs) {
  ZV_CALL_LOG(__func__, d, msg, wait, reply, timeoutMs);
  Call call(d);
  if (!call || !msg || msg->size < 5) return 0;
  // Works on a copy because the bus id may be changed below and the caller's message is const.
  ZvMessage frame = *msg;
  // Units are addressed by their own bus id unless the caller set another one.
  if (ZvMessage_busId(&frame) == ZV_BUS_MASTER && d->busId != ZV_BUS_MASTER) ZvMessage_setBusId(&frame, d->busId);
  // An error answer from the device still lands in *reply although the call returns 0, so the
  // caller can look at the cause.
  return d->sendFrame(frame, wait != 0, reply, timeoutMs) ? 1 : 0;
}

int ZvDevice_sendRawMessage(ZvDevice* d, const ZvMessage* msg) {
  ZV_CALL_LOG(__func__, d, msg);
  Call call(d);
  if (!call || !msg || !msg->size) return 0;
  // The frame goes out as given, without the bus id being adapted to a unit, and no reply is
  // waited for. A 1 means the port took it, not that the device accepted it.
  return d->sendFrame(*msg, false, nullptr, 0) ? 1 : 0;
}
