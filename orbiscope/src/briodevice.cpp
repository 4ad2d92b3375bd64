/*
 * Wraps one device of the interface library as a Qt object, keeping its own reference to the
 * device and passing calls through to it. A call first takes a short-lived counted handle, so the
 * device outlives the call even if the wrapper is detached meanwhile; without a device, queries
 * give a neutral fallback and commands report failure. Interface callbacks flow the other way:
 * packets can refresh a cached table of output rates, progress reports drive the file-loading
 * signals, and interface states are mapped to a GUI-level state that is announced to listeners and
 * the control. Separate mutexes guard the device pointer, the state, and the cached members, and
 * signals are emitted with none of them held.
 */
#include "briodevice.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

#include "briocontrol.h"
#include "deviceobserver.h"

// The mutex is held only while the pointer is checked and the reference added. Interface calls
// made through the handle therefore run unlocked, and handles may nest in one thread, as in
// setBrioFilterProfile, which calls computeUpdateRates while holding its own. A detached or
// invalid wrapper leaves the handle empty, so test it before calling get().
BrioDevice::Handle::Handle(const BrioDevice& w) {
  std::lock_guard<std::mutex> lock(w.m_deviceMutex);
  if (w.m_valid && w.m_device && ZvDevice_isValid(w.m_device)) {
    m_device = w.m_device;
    ZvDevice_addRef(m_device);
  }
}

// Gives back just the reference this handle added; the wrapper's own reference is released in
// detach().
BrioDevice::Handle::~Handle() {
  if (m_device) ZvDevice_release(m_device);
}

namespace {
// Lets the constructor's initializer list take a null device, which yields id 0.
ZvDeviceId idOrZero(const ZvDevice* d) { return d ? ZvDevice_deviceId(d) : ZvDeviceId_make(0); }
}  // namespace

// The wrapper holds its own reference from here until detach(). An invalid but non-null device
// still supplies the id, yet no reference is taken and no callback handler is registered, so the
// state stays Invalid.
BrioDevice::BrioDevice(BrioControl& control, ZvDevice* device)
    : BrioCallback(nullptr),
      m_control(control),
      m_deviceId(idOrZero(device)),
      m_device(device),
      m_valid(device != nullptr && ZvDevice_isValid(device)),
      m_state(BrioDeviceState::Invalid),
      m_interfaceState(ZV_DEVICE_STATE_UNKNOWN) {
  if (!m_valid) {
    m_device = nullptr;
    return;
  }
  ZvDevice_addRef(m_device);
  // The callback source is set before the handler is registered, since callbacks may arrive from
  // the registration on.
  setCallbackSource(m_device);
  ZvDevice_addCallbackHandler(m_device, callbackTable(), 1);
  // The raw interface state is kept beside the mapped one because applyInterfaceState compares
  // later reports with the raw value.
  m_interfaceState = ZvDevice_deviceState(m_device);
  m_state = BrioDeviceState::fromDeviceState(m_interfaceState);
  computeUpdateRates();
}

// After an earlier detach() the pointer is already null, so this call neither releases the device
// nor emits closed a second time.
BrioDevice::~BrioDevice() { detach(); }

// Cuts the wrapper off from the interface and hands back the callback relay, which the caller can
// keep alive beyond the wrapper. The first call with a device removes the handler, releases the
// reference and announces the closing; later calls only return the relay.
std::shared_ptr<BrioCallbackRelay> BrioDevice::detach() {
  ZvDevice* device;
  {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    // Taking the pointer out under the lock means one caller gets it, so the reference is released
    // once. Handles created after this are empty, while existing ones keep their own reference.
    device = m_device;
    m_device = nullptr;
    m_valid = false;
  }
  // The relay is cut before the handler is removed from the interface, and this happens even when
  // there is no device.
  auto table = detachCallbacks();
  if (!device) return table;
  ZvDevice_removeCallbackHandler(device, callbackTable(), 1);
  ZvDevice_release(device);
  emit closed(m_deviceId);
  // The list is copied so that observers are called without m_memberMutex; an observer that adds
  // or removes itself from postDeviceClosed would otherwise deadlock on it.
  std::vector<BrioDeviceObserverBase*> observers;
  {
    std::lock_guard<std::mutex> lock(m_memberMutex);
    observers = m_observers;
  }
  for (BrioDeviceObserverBase* o : observers) o->postDeviceClosed(m_deviceId);
  return table;
}

// Asks the interface as well, so the result can turn false while the wrapper still holds its
// pointer.
bool BrioDevice::isValid() const {
  std::lock_guard<std::mutex> lock(m_deviceMutex);
  return m_valid && m_device && ZvDevice_isValid(m_device);
}

// Supplies the whole body of a method: it returns from the enclosing function, and expr refers to
// the device as d. The result is computed before the handle h is destroyed, so the device is still
// referenced during the call. A caller can't tell the fallback from a real answer of the same
// value; use isValid() where that matters.
#define FORWARD(fallback, expr) \
  do {                          \
    Handle h(*this);            \
    if (!h) return fallback;    \
    ZvDevice* d = h.get();      \
    return expr;                \
  } while (0)

// For interface calls that fill an output object. Without a device the result is a
// default-constructed Type.
#define FORWARD_ARRAY(Type, call) \
  do {                            \
    Type out;                     \
    Handle h(*this);              \
    if (h) call(h.get(), &out);   \
    return out;                   \
  } while (0)

QString BrioDevice::productCode() const {
  ZvString s;
  Handle h(*this);
  if (h) ZvDevice_productCode(h.get(), &s);
  return QString::fromUtf8(s.c_str());
}

ZvString BrioDevice::portName() const { FORWARD_ARRAY(ZvString, ZvDevice_portName); }
ZvBaudRate BrioDevice::serialBaudRate() const { FORWARD(ZV_BAUD_AUTO, ZvDevice_serialBaudRate(d)); }
// As in the other bool commands here, false can mean either that the interface refused or that the
// wrapper has no device.
bool BrioDevice::setSerialBaudRate(ZvBaudRate baud) { FORWARD(false, ZvDevice_setSerialBaudRate(d, baud) != 0); }
int BrioDevice::locationId() const { FORWARD(0, ZvDevice_locationId(d)); }
bool BrioDevice::setLocationId(int id) { FORWARD(false, ZvDevice_setLocationId(d, id) != 0); }
bool BrioDevice::transPortMode() const { FORWARD(false, ZvDevice_isInTransportMode(d) != 0); }
bool BrioDevice::setTransportMode(bool on) { FORWARD(false, ZvDevice_setTransportMode(d, on ? 1 : 0) != 0); }
ZvVersion BrioDevice::firmwareVersion() const { FORWARD(ZvVersion(), ZvDevice_firmwareVersion(d)); }
ZvVersion BrioDevice::hardwareVersion() const { FORWARD(ZvVersion(), ZvDevice_hardwareVersion(d)); }
int BrioDevice::busId() const { FORWARD(0, ZvDevice_busId(d)); }
bool BrioDevice::isKinetor() const { FORWARD(false, ZvDevice_isKinetor(d) != 0); }
bool BrioDevice::isMasterDevice() const { FORWARD(false, ZvDevice_isMasterDevice(d) != 0); }

ZvDeviceIdArray BrioDevice::childDeviceIds() const {
  ZvDeviceIdArray ids;
  Handle h(*this);
  if (!h) return ids;
  ZvDevicePtrArray children;
  ZvDevice_children(h.get(), &children);
  for (ZvDevice* c : children) {
    const ZvDeviceId id = ZvDevice_deviceId(c);
    ZvArray_append(&ids, &id);
  }
  return ids;
}

// Returns id 0 when there are no children or no device.
ZvDeviceId BrioDevice::getFirstChildDeviceId() const {
  const ZvDeviceIdArray ids = childDeviceIds();
  return ids.count() ? ids[0] : ZvDeviceId_make(0);
}

// The lookup goes to the control by id alone; nothing here checks that the id belongs to a child
// of this device.
BrioDevice* BrioDevice::childDevice(const ZvDeviceId& id) const { return m_control.getExistingDevice(id); }

// Id 0 stands both for a device without a master and for a wrapper without a device.
ZvDeviceId BrioDevice::masterId() const {
  Handle h(*this);
  if (!h) return ZvDeviceId_make(0);
  const ZvDevice* master = ZvDevice_master(h.get());
  return master ? ZvDevice_deviceId(master) : ZvDeviceId_make(0);
}

bool BrioDevice::isReadingFromFile() const { FORWARD(false, ZvDevice_isReadingFromFile(d) != 0); }
bool BrioDevice::isRecording() const { FORWARD(false, ZvDevice_isRecording(d) != 0); }
bool BrioDevice::isMeasuring() const { FORWARD(false, ZvDevice_isMeasuring(d) != 0); }
bool BrioDevice::isInStringOutputMode() const { FORWARD(false, ZvDevice_isInStringOutputMode(d) != 0); }
bool BrioDevice::isInLegacyMode() const { FORWARD(false, ZvDevice_isInLegacyMode(d) != 0); }

// A live recording is stopped before the switch to config mode; a device reading from a file is
// left out of that step. The result reflects only the switch, not the stop.
bool BrioDevice::gotoConfig() {
  Handle h(*this);
  if (!h) return false;
  if (ZvDevice_isRecording(h.get()) && !ZvDevice_isReadingFromFile(h.get())) ZvDevice_stopRecording(h.get());
  return ZvDevice_gotoConfig(h.get()) != 0;
}

bool BrioDevice::gotoMeasurement() { FORWARD(false, ZvDevice_gotoMeasurement(d) != 0); }
bool BrioDevice::reset() { FORWARD(false, ZvDevice_reset(d) != 0); }
bool BrioDevice::reinitialize() { FORWARD(false, ZvDevice_reinitialize(d) != 0); }
bool BrioDevice::restoreFactoryDefaults() { FORWARD(false, ZvDevice_restoreFactoryDefaults(d) != 0); }
bool BrioDevice::updateCachedDeviceInformation() { FORWARD(false, ZvDevice_updateCachedDeviceInformation(d) != 0); }

ZvOutputConfigurationArray BrioDevice::outputConfiguration() const {
  FORWARD_ARRAY(ZvOutputConfigurationArray, ZvDevice_outputConfiguration);
}

bool BrioDevice::setOutputConfiguration(ZvOutputConfigurationArray& config) {
  bool ok;
  {
    Handle h(*this);
    if (!h) return false;
    ok = ZvDevice_setOutputConfiguration(h.get(), &config) != 0;
  }
  // The accepted configuration determines the cached rates, so they are rebuilt; after a refusal
  // the old table stays. The inner block has already dropped its handle, and computeUpdateRates
  // takes a new one.
  if (ok) computeUpdateRates();
  return ok;
}

int BrioDevice::updateRate() const { FORWARD(0, ZvDevice_updateRate(d)); }
int BrioDevice::maximumUpdateRate() const { FORWARD(0, ZvDevice_maximumUpdateRate(d)); }
int BrioDevice::updateRateForDataIdentifier(ZvDataIdentifier id) const {
  FORWARD(0, ZvDevice_updateRateForDataIdentifier(d, id));
}
int BrioDevice::updateRateForProcessedDataIdentifier(ZvDataIdentifier id) const {
  FORWARD(0, ZvDevice_updateRateForProcessedDataIdentifier(d, id));
}

ZvIntArray BrioDevice::supportedUpdateRates(ZvDataIdentifier id) const {
  ZvIntArray out;
  Handle h(*this);
  if (h) ZvDevice_supportedUpdateRates(h.get(), id, &out);
  return out;
}

const QMap<uint16_t, uint16_t>& BrioDevice::getUpdateRates() const {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  return m_updateRates;
}

// Orientation and free acceleration can turn up in packets although the rate table lacks them. The
// first packet holding either one triggers a check and, if an entry is missing, one rebuild. Every
// packet still goes on to the base class.
void BrioDevice::handlePacket(const ZvDataPacket& packet) {
  if (!m_hostOutputsInRates && (ZvDataPacket_containsItem(&packet, ZV_DID_QUATERNION) ||
                                ZvDataPacket_containsItem(&packet, ZV_DID_FREE_ACCELERATION))) {
    bool missing;
    {
      std::lock_guard<std::mutex> lock(m_memberMutex);
      missing = (ZvDataPacket_containsItem(&packet, ZV_DID_QUATERNION) &&
                 !m_updateRates.contains(ZV_DID_QUATERNION & ZV_DID_KIND_MASK)) ||
                (ZvDataPacket_containsItem(&packet, ZV_DID_FREE_ACCELERATION) &&
                 !m_updateRates.contains(ZV_DID_FREE_ACCELERATION & ZV_DID_KIND_MASK));
    }
    if (missing) computeUpdateRates();
    // Must follow computeUpdateRates, which clears this flag. Setting it even if the rebuild found
    // no entry keeps later packets from rebuilding the table each time; the next configuration
    // change arms the check again.
    m_hostOutputsInRates = true;
  }
  BrioCallback::handlePacket(packet);
}

// Builds the table in a local map, then swaps it in under the lock, so no interface call runs with
// m_memberMutex held. Without a device the table becomes empty. It has to be called after anything
// that alters the outputs: configuration, options, filter profile or a loaded file.
void BrioDevice::computeUpdateRates() {
  QMap<uint16_t, uint16_t> rates;
  {
    Handle h(*this);
    if (h) {
      ZvString code;
      ZvDevice_productCode(h.get(), &code);
      if (ZvDevice_isInLegacyMode(h.get()) || QString::fromUtf8(code.c_str()).contains(QLatin1String("imar"))) {
        // These devices get a single entry under key 0 holding the overall rate, rather than one
        // entry per data type.
        rates.insert(0, static_cast<uint16_t>(ZvDevice_updateRate(h.get())));
      } else {
        // The processed configuration holds the host filter's outputs too; 0xFFFF means
        // "at the packet rate", which the interface answers in Hz.
        // A wireless unit streams what its master is configured to output.
        ZvOutputConfigurationArray config;
        const ZvDevice* source = h.get();
        ZvDevice_processedOutputConfiguration(source, &config);
        // The fallback needs both an empty configuration and a master. From then on source is the
        // master, so the rate query below asks the device whose configuration is being read.
        if (config.count() == 0 && ZvDevice_master(h.get())) {
          source = ZvDevice_master(h.get());
          ZvDevice_processedOutputConfiguration(source, &config);
        }
        for (const ZvOutputConfiguration& e : config) {
          // A frequency of 100 is stored as 100, while 0xFFFF is replaced by the rate the source
          // reports for that identifier.
          const uint16_t rate =
              e.frequency == 0xFFFF
                  ? static_cast<uint16_t>(ZvDevice_updateRateForProcessedDataIdentifier(source, e.dataIdentifier))
                  : e.frequency;
          // The mask drops the identifier bits outside the kind, so entries that differ only in
          // those bits share a key and the last one wins. Lookups must mask the same way, as
          // handlePacket does.
          rates.insert(static_cast<uint16_t>(e.dataIdentifier & ZV_DID_KIND_MASK), rate);
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(m_memberMutex);
  m_updateRates = rates;
  // The new table has not yet been compared with a packet, so handlePacket has to check it again.
  m_hostOutputsInRates = false;
}

bool BrioDevice::hasDataEnabled(ZvDataIdentifier id) const { FORWARD(false, ZvDevice_hasDataEnabled(d, id) != 0); }
bool BrioDevice::hasProcessedDataEnabled(const ZvDataIdentifier& id) const {
  Handle h(*this);
  if (!h) return false;
  // A wireless unit streams what its master is configured to output.
  ZvOutputConfigurationArray own;
  ZvDevice_outputConfiguration(h.get(), &own);
  // The choice rests on the unit's plain output configuration, whereas computeUpdateRates tests
  // the processed one. A unit with outputs of its own, or without a master, answers for itself.
  const ZvDevice* source = own.count() == 0 && ZvDevice_master(h.get()) ? ZvDevice_master(h.get()) : h.get();
  return ZvDevice_hasProcessedDataEnabled(source, id) != 0;
}
uint32_t BrioDevice::supportedStatusFlags() const { FORWARD(0u, ZvDevice_supportedStatusFlags(d)); }
ZvSyncSettingArray BrioDevice::syncSettings() const { FORWARD_ARRAY(ZvSyncSettingArray, ZvDevice_syncSettings); }
bool BrioDevice::setSyncSettings(const ZvSyncSettingArray& s) { FORWARD(false, ZvDevice_setSyncSettings(d, &s) != 0); }
ZvSyncSettingArray BrioDevice::supportedSyncSettings() const {
  FORWARD_ARRAY(ZvSyncSettingArray, ZvDevice_supportedSyncSettings);
}
uint16_t BrioDevice::stringOutputType() const { FORWARD(uint16_t(0), ZvDevice_stringOutputType(d)); }
uint16_t BrioDevice::stringSamplePeriod() const { FORWARD(uint16_t(0), ZvDevice_stringSamplePeriod(d)); }
uint16_t BrioDevice::stringSkipFactor() const { FORWARD(uint16_t(0), ZvDevice_stringSkipFactor(d)); }

// The string protocol is enabled only when going from type 0 to a non-zero type; changing between
// non-zero types or switching to 0 skips that step. Its result is not part of the return value.
bool BrioDevice::setStringOutputMode(uint16_t type, uint16_t period, uint16_t skip) {
  Handle h(*this);
  if (!h) return false;
  if (type != 0 && ZvDevice_stringOutputType(h.get()) == 0) ZvDevice_enableProtocol(h.get(), ZV_PROTOCOL_STRING);
  return ZvDevice_setStringOutputMode(h.get(), type, period, skip) != 0;
}

ZvIntArray BrioDevice::supportedStringOutputTypes() const {
  FORWARD_ARRAY(ZvIntArray, ZvDevice_supportedStringOutputTypes);
}
ZvCanOutputConfigurationArray BrioDevice::canOutputConfiguration() const {
  FORWARD_ARRAY(ZvCanOutputConfigurationArray, ZvDevice_canOutputConfiguration);
}
bool BrioDevice::setCanOutputConfiguration(ZvCanOutputConfigurationArray& c) {
  FORWARD(false, ZvDevice_setCanOutputConfiguration(d, &c) != 0);
}
uint32_t BrioDevice::canConfiguration() const { FORWARD(0u, ZvDevice_canConfiguration(d)); }
bool BrioDevice::setCanConfiguration(uint32_t c) { FORWARD(false, ZvDevice_setCanConfiguration(d, c) != 0); }
ZvIntArray BrioDevice::portConfiguration() const { FORWARD_ARRAY(ZvIntArray, ZvDevice_portConfiguration); }
bool BrioDevice::setPortConfiguration(ZvIntArray& w) { FORWARD(false, ZvDevice_setPortConfiguration(d, &w) != 0); }
ZvGnssPlatform BrioDevice::gnssPlatform() const { FORWARD(ZvGnssPlatform(0), ZvDevice_gnssPlatform(d)); }
bool BrioDevice::setGnssPlatform(ZvGnssPlatform p) { FORWARD(false, ZvDevice_setGnssPlatform(d, p) != 0); }
ZvDeviceOptionFlag BrioDevice::deviceOptionFlags() const { FORWARD(ZV_DOF_NONE, ZvDevice_deviceOptionFlags(d)); }
bool BrioDevice::setDeviceOptionFlags(ZvDeviceOptionFlag set, ZvDeviceOptionFlag clear) {
  FORWARD(false, ZvDevice_setDeviceOptionFlags(d, set, clear) != 0);
}

void BrioDevice::setOptions(ZvOption enable, ZvOption disable) {
  {
    Handle h(*this);
    if (!h) return;
    ZvDevice_setOptions(h.get(), enable, disable);
  }
  computeUpdateRates();  // the options choose the host filter's processed outputs
}

bool BrioDevice::setInitialPositionLLA(const ZvVector& lla) { FORWARD(false, ZvDevice_setInitialPositionLLA(d, &lla) != 0); }
bool BrioDevice::setInitialBiasUpdateEnabled(bool on) {
  FORWARD(false, ZvDevice_setInitialBiasUpdateEnabled(d, on ? 1 : 0) != 0);
}
bool BrioDevice::setGravityMagnitude(double g) { FORWARD(false, ZvDevice_setGravityMagnitude(d, g) != 0); }
bool BrioDevice::setAlignmentRotationMatrix(ZvAlignmentFrame frame, const ZvMatrix& m) {
  FORWARD(false, ZvDevice_setAlignmentRotationMatrix(d, frame, &m) != 0);
}
ZvTimeInfo BrioDevice::utcTime() const { FORWARD(ZvTimeInfo(), ZvDevice_utcTime(d)); }
bool BrioDevice::setUtcTime(ZvTimeInfo& t) { FORWARD(false, ZvDevice_setUtcTime(d, &t) != 0); }
bool BrioDevice::resetOrientation(ZvResetMethod m) { FORWARD(false, ZvDevice_resetOrientation(d, m) != 0); }
bool BrioDevice::setNoRotation(uint16_t s) { FORWARD(false, ZvDevice_setNoRotation(d, s) != 0); }
ZvResultValue BrioDevice::createConfigFile(const ZvString& p) { FORWARD(ZV_RESULT_ERROR, ZvDevice_createConfigFile(d, &p)); }
ZvResultValue BrioDevice::applyConfigFile(const ZvString& p) { FORWARD(ZV_RESULT_ERROR, ZvDevice_applyConfigFile(d, &p)); }

ZvFilterProfile BrioDevice::brioFilterProfile() const { FORWARD(ZvFilterProfile(), ZvDevice_brioFilterProfile(d)); }

// If the device lists no profiles, the first child is asked instead, so a master can show what its
// units offer.
ZvFilterProfileArray BrioDevice::availableBrioFilterProfiles() const {
  ZvFilterProfileArray out;
  Handle h(*this);
  if (!h) return out;
  ZvDevice_availableBrioFilterProfiles(h.get(), &out);
  if (out.count() == 0) {
    ZvDevicePtrArray children;
    ZvDevice_children(h.get(), &children);
    if (children.count()) ZvDevice_availableBrioFilterProfiles(children[0], &out);
  }
  return out;
}

// Applies the profile to the device and to each of its children; true means that all of them
// accepted it.
bool BrioDevice::setBrioFilterProfile(const ZvString& name) {
  Handle h(*this);
  if (!h) return false;
  bool ok = ZvDevice_setBrioFilterProfile_1(h.get(), &name) != 0;
  ZvDevicePtrArray children;
  ZvDevice_children(h.get(), &children);
  // The call stands left of && so that a child is still set after an earlier failure; with ok
  // first, short-circuiting would skip it.
  for (ZvDevice* c : children) ok = (ZvDevice_setBrioFilterProfile_1(c, &name) != 0) && ok;
  // Runs even after a partial failure, because some devices may have changed.
  computeUpdateRates();  // a host profile changes the processed outputs
  return ok;
}

ZvFilterProfile BrioDevice::onboardFilterProfile() const { FORWARD(ZvFilterProfile(), ZvDevice_onboardFilterProfile(d)); }
ZvFilterProfileArray BrioDevice::availableOnboardFilterProfiles() const {
  FORWARD_ARRAY(ZvFilterProfileArray, ZvDevice_availableOnboardFilterProfiles);
}
bool BrioDevice::setOnboardFilterProfile(const ZvString& n) { FORWARD(false, ZvDevice_setOnboardFilterProfile_1(d, &n) != 0); }
bool BrioDevice::replaceFilterProfile(const ZvFilterProfile& from, const ZvFilterProfile& to) {
  FORWARD(false, ZvDevice_replaceFilterProfile(d, &from, &to) != 0);
}

// Without a device this returns false and leaves reply untouched.
bool BrioDevice::sendCustomMessage(const ZvMessage& message, bool waitForReply, ZvMessage& reply, int timeout) const {
  FORWARD(false, ZvDevice_sendCustomMessage(d, &message, waitForReply ? 1 : 0, &reply, timeout) != 0);
}
bool BrioDevice::sendRawMessage(const ZvMessage& message) const { FORWARD(false, ZvDevice_sendRawMessage(d, &message) != 0); }

bool BrioDevice::isRadioEnabled() const { FORWARD(false, ZvDevice_isRadioEnabled(d) != 0); }
bool BrioDevice::enableRadio(int channel) { FORWARD(false, ZvDevice_enableRadio(d, channel) != 0); }
bool BrioDevice::disableRadio() { FORWARD(false, ZvDevice_disableRadio(d) != 0); }
ZvConnectivityState BrioDevice::connectivityState() const {
  FORWARD(ZV_CONNECTIVITY_UNKNOWN, ZvDevice_connectivityState(d));
}
int16_t BrioDevice::lastKnownRssi() const { FORWARD(int16_t(0), static_cast<int16_t>(ZvDevice_lastKnownRssi(d))); }
// Reads both values through one handle. For a disconnected device rssi keeps the caller's value
// while the result is still true; false means there was no device and neither argument was
// written.
bool BrioDevice::readLink(ZvConnectivityState& state, int16_t& rssi) const {
  Handle h(*this);
  if (!h) return false;
  state = ZvDevice_connectivityState(h.get());
  if (state != ZV_CONNECTIVITY_DISCONNECTED) rssi = static_cast<int16_t>(ZvDevice_lastKnownRssi(h.get()));
  return true;
}
bool BrioDevice::requestBatteryLevel() { FORWARD(false, ZvDevice_requestBatteryLevel(d) != 0); }

ZvResultValue BrioDevice::createLogFile(const ZvString& path) { FORWARD(ZV_RESULT_ERROR, ZvDevice_createLogFile(d, &path)); }
bool BrioDevice::startRecording() { FORWARD(false, ZvDevice_startRecording(d) != 0); }
bool BrioDevice::stopRecording() { FORWARD(false, ZvDevice_stopRecording(d) != 0); }
bool BrioDevice::closeLogFile() { FORWARD(false, ZvDevice_closeLogFile(d) != 0); }

bool BrioDevice::abortFlushing() {
  bool ok;
  {
    Handle h(*this);
    if (!h) return false;
    ok = ZvDevice_abortFlushing(h.get()) != 0;
  }
  // Emitted after the handle's block has ended, and only if the interface accepted the abort.
  if (ok) emit flushingAborted(*this);
  return ok;
}

// True means the load was started; its end is reported through handleProgress. A failed start
// emits fileLoadingCompleted with an error here, so listeners that saw fileLoadingStarted also see
// an end.
bool BrioDevice::loadLogFile() {
  if (!isValid()) return false;
  emit fileLoadingStarted(*this);
  bool ok = false;
  {
    Handle h(*this);
    {
      std::lock_guard<std::mutex> lock(m_memberMutex);
      // Set before the interface call, because handleProgress drops load reports while this is
      // false and reports may arrive before the call returns.
      m_loading = true;
    }
    ok = h && ZvDevice_loadLogFile(h.get()) != 0;
  }
  if (!ok) {
    {
      std::lock_guard<std::mutex> lock(m_memberMutex);
      m_loading = false;
    }
    emit fileLoadingCompleted(*this, ZV_RESULT_ERROR);
  }
  return ok;
}

// If the interface refuses the abort, m_loading stays set and reports keep being handled. After a
// successful abort later load reports are dropped, so fileLoadingCompleted is not emitted for that
// load.
bool BrioDevice::abortLoadFile() {
  Handle h(*this);
  if (!h || !ZvDevice_abortLoadLogFile(h.get())) return false;
  // An aborted load sends no completion report.
  std::lock_guard<std::mutex> lock(m_memberMutex);
  m_loading = false;
  return true;
}

ZvString BrioDevice::logFileName() const { FORWARD_ARRAY(ZvString, ZvDevice_logFileName); }
// QByteArray copies the characters, so the result does not depend on the temporary string.
QByteArray BrioDevice::fileName() const { return QByteArray(logFileName().c_str()); }
int64_t BrioDevice::logFileSize() const { FORWARD(int64_t(0), ZvDevice_logFileSize(d)); }
unsigned int BrioDevice::queueLength() const {
  // A negative count is raised to 0 first; cast directly, -1 would become 4294967295.
  FORWARD(0u, static_cast<unsigned int>(std::max(0, ZvDevice_getDataPacketCount(d))));
}

ZvDataPacket BrioDevice::dataPacketByIndex(unsigned int index) const {
  ZvDataPacket p;
  dataPacketByIndex(index, p);
  return p;
}

// The interface takes an int index, so values above 0x7FFFFFFF are refused here instead of turning
// negative in the cast. In that case, or without a device, out is set up by ZvDataPacket_construct
// and the result is false.
bool BrioDevice::dataPacketByIndex(unsigned int index, ZvDataPacket& out) const {
  Handle h(*this);
  if (h && index <= 0x7FFFFFFFu) return ZvDevice_getDataPacketByIndex(h.get(), static_cast<int>(index), &out) != 0;
  ZvDataPacket_construct(&out);
  return false;
}

// Reads up to count packets starting at first and returns true only if all of them were obtained.
// On false, out still holds the packets read before the gap, so its size tells how far the read
// got. A request for 0 packets succeeds even without a device.
bool BrioDevice::readDataPackets(uint64_t first, uint64_t count, std::vector<ZvDataPacket>& out) const {
  Handle h(*this);
  if (!h) {
    out.clear();
    return count == 0;
  }
  if (first > 0x7FFFFFFFu) {
    out.clear();
    return count == 0;
  }
  // Indices end at the largest int.
  out.resize(static_cast<size_t>(std::min<uint64_t>(count, 0x7FFFFFFFu - first)));
  // With first 2147483640 and count 20, out was sized to 7, so no index passes the int limit and
  // the result is false. A negative return from the interface counts as 0 packets.
  const size_t copied = static_cast<size_t>(std::max(
      0, ZvDevice_getDataPacketsByIndex(h.get(), static_cast<int>(first), static_cast<int>(out.size()), out.data())));
  // The result ends at the first empty packet, even if filled ones follow, which keeps out[i]
  // equal to packet first + i.
  size_t k = 0;
  while (k < copied && !ZvDataPacket_empty(&out[k])) ++k;
  out.resize(k);
  return k == count;
}

// Reports named loadLogFile drive the file-loading signals; others become general progress. A load
// ends as soon as current reaches total, including 0 of 0, whereas general progress of 0 of 0
// emits no completion.
void BrioDevice::handleProgress(const ZvDeviceId&, int current, int total, const QString& identifier) {
  if (identifier == QLatin1String("loadLogFile")) {
    bool loading;
    {
      std::lock_guard<std::mutex> lock(m_memberMutex);
      loading = m_loading;
    }
    if (!loading) return;  // a report after an abort
    emit fileLoadingProgressChanged(*this, current, total);
    if (current >= total) {
      {
        std::lock_guard<std::mutex> lock(m_memberMutex);
        // Cleared before completion is announced, so a repeated final report is dropped and
        // completion is emitted once per load.
        m_loading = false;
      }
      ZvResultValue result = ZV_RESULT_OK;
      {
        // The final progress report carries no result, so it is fetched from the device; if the
        // wrapper was detached meanwhile, the load ends as ZV_RESULT_DEVICE_DESTROYED.
        Handle h(*this);
        result = h ? ZvDevice_lastResult(h.get()) : ZV_RESULT_DEVICE_DESTROYED;
      }
      computeUpdateRates();  // the file's configuration is known now
      emit fileLoadingCompleted(*this, result);
    }
    return;
  }
  emit progressChanged(*this, current, total);
  if (total > 0 && current >= total) emit progressCompleted(*this, ZV_RESULT_OK);
}

BrioDeviceState::Type BrioDevice::brioDeviceState() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state;
}

// The state is exchanged under the lock and announced after it is released, since a slot calling
// brioDeviceState() would otherwise deadlock. Setting the current state again does nothing.
// Listeners and the control hear of the change before the log file is closed.
void BrioDevice::setBrioDeviceState(BrioDeviceState::Type state) {
  BrioDeviceState::Type old;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    old = m_state;
    m_state = state;
  }
  if (old == state) return;
  emit deviceStateChange(m_deviceId, state, old);
  m_control.notifyDeviceStateChange(m_deviceId, state, old);
  // The interface ends writing when the device is back from recording or flushing.
  if (recordingStopped(state, old)) {
    Handle h(*this);
    // The interface is asked again because the device may be recording once more by the time the
    // listeners have run.
    if (h && !ZvDevice_isRecording(h.get())) ZvDevice_closeLogFile(h.get());
  }
}

void BrioDevice::applyInterfaceState(ZvDeviceState newState) {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Only changes of the interface's state move the GUI-level state, so a file state
    // set by the GUI survives a late report of the state the wrapper started from.
    if (newState == m_interfaceState) return;
    m_interfaceState = newState;
  }
  // Called outside the block above because setBrioDeviceState locks the same non-recursive mutex.
  setBrioDeviceState(BrioDeviceState::fromDeviceState(newState));
}

// More than a predicate: a device matched by ZvDeviceId_isKeldaX that enters Recording from any
// state but StartingRecording has its recording stopped, and the result is false.
bool BrioDevice::recordingStarted(BrioDeviceState::Type newState, BrioDeviceState::Type oldState) {
  if (newState != BrioDeviceState::Recording) return false;
  if (ZvDeviceId_isKeldaX(&m_deviceId) && oldState != BrioDeviceState::StartingRecording) {
    stopRecording();
    return false;
  }
  return true;
}

// Relies on the order of the enumerators: the old state must lie between StartingRecording and
// FinalizingRecording, both included. StartingRecording to ConfigMode therefore counts as a stop,
// while StartingRecording to Recording does not.
bool BrioDevice::recordingStopped(BrioDeviceState::Type newState, BrioDeviceState::Type oldState) {
  return (newState == BrioDeviceState::ConfigMode || newState == BrioDeviceState::Measuring) &&
         oldState >= BrioDeviceState::StartingRecording && oldState <= BrioDeviceState::FinalizingRecording;
}

// Adding an observer twice keeps one entry, so it is notified once. The list stores plain pointers
// and does not own them.
void BrioDevice::addObserver(BrioDeviceObserverBase* observer) {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) m_observers.push_back(observer);
}

// An observer that is not in the list leaves it unchanged.
void BrioDevice::removeObserver(BrioDeviceObserverBase* observer) {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}
