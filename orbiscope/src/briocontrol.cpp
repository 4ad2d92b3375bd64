/*
 * Owns the interface's control object and the BrioDevice wrappers through which the program uses
 * devices. requestDevice() and releaseDevice() count the holders of a wrapper: it sits in
 * m_entries while its id leads to it, in m_detached once deleteDevice() has cut it off, and in
 * m_pendingDeletion when its last holder let go on another thread. m_mapMutex guards these lists
 * and is not held while signals are emitted. Plain queries skip the wrappers and hold a counted
 * reference to the interface's device for the length of one call. State reports arrive in
 * handleDeviceState(), which updates or retires the wrapper.
 */
#include "briocontrol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QThread>

#include <algorithm>

#include "brioscanforhardwarethread.h"
#include "journaller.h"
#include "settingskeys.h"

namespace {

// Without a control the result is an empty array, so the callers can loop over it without a test.
ZvDeviceIdArray idsOf(void (*list)(const ZvControl*, ZvDeviceIdArray*), const ZvControl* c) {
  ZvDeviceIdArray out;
  if (c) list(c, &out);
  return out;
}

}  // namespace

BrioControl::BrioControl(QObject* parent)
    : BrioCallback(parent), m_control(ZvControl_construct()), m_invalidDevice(nullptr) {
  // This one wrapper is returned in place of null when a device cannot be had, so callers need no
  // null test. It is not counted, and releaseDevice() ignores it.
  m_invalidDevice = new BrioDevice(*this, nullptr);
  m_invalidDevice->moveToThread(thread());
  // Comes last, because callbacks may arrive on the interface's thread as soon as the table is
  // registered.
  ZvControl_addCallbackHandler(m_control, callbackTable(), 1);
}

BrioControl::~BrioControl() {
  // The scan thread works with m_control, so it has to end before anything else is taken down.
  if (m_scanThread) {
    m_scanThread->abort();
    m_scanThread->wait();
    delete m_scanThread.data();
  }
  ZvControl_removeCallbackHandler(m_control, callbackTable(), 1);
  detachCallbacks();
  // Ends the dispatcher: no table is called after this.
  ZvControl_destruct(m_control);
  // Queries made from here on, for instance while the wrappers are being deleted, find no control
  // and answer with null or empty results.
  m_control = nullptr;
  // The lists are emptied under the lock but the wrappers deleted outside it, since a destructor
  // that called back into this object would lock the same mutex again.
  std::vector<BrioDevice*> all;
  {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    for (const Entry& e : m_entries) all.push_back(e.device);
    for (const Entry& e : m_detached) all.push_back(e.device);
    all.insert(all.end(), m_pendingDeletion.begin(), m_pendingDeletion.end());
    m_entries.clear();
    m_detached.clear();
    m_pendingDeletion.clear();
  }
  for (BrioDevice* d : all) delete d;
  delete m_invalidDevice;
  m_retiredTables.clear();
}

// The caller holds m_mapMutex and may use the result only while it does: adding or erasing an
// entry can move the others. Detached wrappers are not found.
BrioControl::Entry* BrioControl::findLocked(const ZvDeviceId& id) {
  for (Entry& e : m_entries)
    if (e.id == id) return &e;
  return nullptr;
}

const BrioControl::Entry* BrioControl::findLocked(const ZvDeviceId& id) const {
  for (const Entry& e : m_entries)
    if (e.id == id) return &e;
  return nullptr;
}

ZvDevice* BrioControl::referencedDevice(const ZvDeviceId& id) const {
  if (!m_control || !ZvDeviceId_isValid(&id)) return nullptr;
  ZvDevice* d = ZvControl_device(m_control, &id);
  if (!d) return nullptr;
  // The reference is taken before the test, so that the device cannot go away between the test and
  // its use. A non-null result carries one reference, which the caller must release; Ref does
  // that.
  ZvDevice_addRef(d);
  if (!ZvDevice_isValid(d)) {
    ZvDevice_release(d);
    return nullptr;
  }
  return d;
}

namespace {
// A referenced device for one query.
struct Ref {
  // Takes over the reference that referencedDevice() added and does not add another.
  explicit Ref(ZvDevice* d) : device(d) {}
  ~Ref() {
    if (device) ZvDevice_release(device);
  }
  // A copy would release the same reference a second time.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ZvDevice* device;
};
}  // namespace

// ---- Queries ----

ZvDeviceIdArray BrioControl::deviceIds() const { return idsOf(ZvControl_deviceIds, m_control); }
ZvDeviceIdArray BrioControl::mainDeviceIds() const { return idsOf(ZvControl_mainDeviceIds, m_control); }
ZvDeviceIdArray BrioControl::ktDeviceIds() const { return idsOf(ZvControl_ktDeviceIds, m_control); }

ZvDeviceIdArray BrioControl::wirelessMasterIds() const {
  ZvDeviceIdArray out;
  for (const ZvDeviceId& id : mainDeviceIds())
    if (ZvDeviceId_isWirelessMaster(&id)) ZvArray_append(&out, &id);
  return out;
}

// An unknown device and a device without a master both give the id made from 0.
ZvDeviceId BrioControl::getMasterId(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  const ZvDevice* master = r.device ? ZvDevice_master(r.device) : nullptr;
  return master ? ZvDevice_deviceId(master) : ZvDeviceId_make(0);
}

// Does not raise the count, so there is nothing to release, but the caller gets no hold on the
// wrapper either.
BrioDevice* BrioControl::getExistingDevice(const ZvDeviceId& id) {
  std::lock_guard<std::mutex> lock(m_mapMutex);
  Entry* e = findLocked(id);
  return e ? e->device : nullptr;
}

const BrioDevice* BrioControl::getExistingConstDevice(const ZvDeviceId& id) const {
  std::lock_guard<std::mutex> lock(m_mapMutex);
  const Entry* e = findLocked(id);
  return e ? e->device : nullptr;
}

bool BrioControl::isValidExistingDevice(const ZvDeviceId& id) const {
  const BrioDevice* d = getExistingConstDevice(id);
  return d && d->isValid();
}

// Drops to 0 as soon as deleteDevice() has run, even if holders still have the detached wrapper.
int BrioControl::requestCount(const ZvDeviceId& id) const {
  std::lock_guard<std::mutex> lock(m_mapMutex);
  const Entry* e = findLocked(id);
  return e ? e->count : 0;
}

bool BrioControl::isReadingFromFile() const {
  for (const ZvDeviceId& id : mainDeviceIds()) {
    Ref r(referencedDevice(id));
    if (r.device && ZvDevice_isReadingFromFile(r.device)) return true;
  }
  return false;
}

// Relies on the order of the enumerators: a state placed between Measuring and FinalizingRecording
// counts as measuring, and both ends are included.
bool BrioControl::isMeasuring(BrioDeviceState::Type state) {
  return state >= BrioDeviceState::Measuring && state <= BrioDeviceState::FinalizingRecording;
}

bool BrioControl::isMeasuring(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_isMeasuring(r.device);
}

bool BrioControl::isMasterDevice(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_isMasterDevice(r.device);
}

bool BrioControl::isDeviceWireless(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_connectivityState(r.device) == ZV_CONNECTIVITY_WIRELESS;
}

bool BrioControl::isInTransportMode(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_isInTransportMode(r.device);
}

bool BrioControl::isRadioEnabled(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_isRadioEnabled(r.device);
}

// Decided by the port's name alone: "/dev/ttyACM0" counts as USB, "/dev/ttyUSB0" does not.
bool BrioControl::deviceUsesUsb(const ZvDeviceId& id) const {
  Ref r(referencedDevice(id));
  if (!r.device) return false;
  ZvString name;
  ZvDevice_portName(r.device, &name);
  const QString port = QString::fromUtf8(name.c_str());
  return port.startsWith(QLatin1String("usb:"), Qt::CaseInsensitive) || port.startsWith(QLatin1String("tcp:")) ||
         port.startsWith(QLatin1String("/dev/ttyACM"));
}

ZvIntArray BrioControl::supportedUpdateRates(const ZvDeviceId& id, ZvDataIdentifier dataId) const {
  ZvIntArray out;
  Ref r(referencedDevice(id));
  if (r.device) ZvDevice_supportedUpdateRates(r.device, dataId, &out);
  return out;
}

// Only KTC units can be refused, and only while no file is being read. For them the setting for
// docked units decides first; if it is off, the unit has to be connected by radio.
bool BrioControl::isVizAndLogAllowedForDevice(const ZvDeviceId& id) const {
  if (!ZvDeviceId_isKtc(&id) || isReadingFromFile()) return true;
  if (QSettings().value(QLatin1String(SettingsKeys::kLogDockedKTcs), defLogDockedKtcs).toBool()) return true;
  return isDeviceWireless(id);
}

int BrioControl::deviceCount() const { return m_control ? ZvControl_deviceCount(m_control) : 0; }

ZvVersion BrioControl::version() { return ZvControl_version(); }

// ---- Wrappers ----

BrioDevice* BrioControl::requestDevice(const ZvDeviceId& id) {
  if (!ZvDeviceId_isValid(&id)) return m_invalidDevice;
  // Held from the search to the push_back, so that two threads asking for the same id cannot each
  // make a wrapper. The constructor of BrioDevice runs under it and must not call anything here
  // that locks m_mapMutex.
  std::lock_guard<std::mutex> lock(m_mapMutex);
  if (Entry* e = findLocked(id)) {
    ++e->count;
    return e->device;
  }
  Ref r(referencedDevice(id));
  if (!r.device) return m_invalidDevice;
  auto* w = new BrioDevice(*this, r.device);
  if (!w->isValid()) {
    delete w;
    return m_invalidDevice;
  }
  // Wrappers live on the control's (GUI) thread, whoever asked first.
  if (QThread::currentThread() != thread()) w->moveToThread(thread());
  // The count starts at 1 for this caller, who owes one releaseDevice().
  m_entries.push_back({w->deviceId(), w, 1});
  return w;
}

void BrioControl::releaseDevice(const BrioDevice& device) {
  if (&device == m_invalidDevice) return;
  BrioDevice* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    // Matches by address and not by id, because a detached wrapper and its successor in m_entries
    // can have the same id.
    for (std::vector<Entry>* list : {&m_entries, &m_detached}) {
      auto it = std::find_if(list->begin(), list->end(), [&](const Entry& e) { return e.device == &device; });
      if (it == list->end()) continue;
      // After two requests the first release leaves 1 and the second reaches 0, which takes the
      // wrapper off its list.
      if (--it->count <= 0) {
        gone = it->device;
        list->erase(it);
      }
      break;
    }
    if (gone && QThread::currentThread() != thread()) {
      // Wrappers are deleted on the GUI thread only.
      m_pendingDeletion.push_back(gone);
      // A bare event: the list itself is handed over under the lock. The event is made
      // before the release that publishes it.
      postToSelf(new QEvent(deletionEventType()));
      return;
    }
  }
  // Called after the lock is gone: destroyWrapper() emits a signal, and detachWrapper() locks the
  // same mutex.
  if (gone) destroyWrapper(gone);
}

QEvent::Type BrioControl::deletionEventType() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

bool BrioControl::event(QEvent* e) {
  acquirePostedEvents();
  // Only the deletion event is dealt with here; the base class handles its own five types and
  // passes on the rest.
  if (e->type() != deletionEventType()) return BrioCallback::event(e);
  deletePendingWrappers();
  return true;
}

void BrioControl::deletePendingWrappers() {
  std::vector<BrioDevice*> pending;
  {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    // The swap takes everything queued so far, so one event may serve several releases and the
    // events after it may find an empty list.
    pending.swap(m_pendingDeletion);
  }
  for (BrioDevice* d : pending) destroyWrapper(d);
}

// Can run twice for one wrapper, in deleteDevice() and again in destroyWrapper() at the last
// release, which is why a table already kept is not added again.
void BrioControl::detachWrapper(BrioDevice* device) {
  auto table = device->detach();
  std::lock_guard<std::mutex> lock(m_mapMutex);
  // The interface may still hold the table in a delivery under way; it stays until the
  // control's dispatcher has ended.
  if (std::find(m_retiredTables.begin(), m_retiredTables.end(), table) == m_retiredTables.end())
    m_retiredTables.push_back(table);
}

// The wrapper must already be off the lists, or a later request could hand out a deleted object.
// Runs on the GUI thread.
void BrioControl::destroyWrapper(BrioDevice* device) {
  if (device->isValid()) emit device->aboutToClose(*device);
  detachWrapper(device);
  delete device;
}

BrioDevice* BrioControl::requestFileDevice(const QString& fileName) {
  const QByteArray utf8 = fileName.toUtf8();
  const ZvString path(utf8.constData());
  if (!ZvControl_openLogFile(m_control, &path)) {
    JLOG(ALERT, "cannot open " << utf8.constData() << ": " << ZvResultValue_toString(ZvControl_lastResult(m_control)));
    return m_invalidDevice;
  }
  ZvControl_setOptions(m_control, ZV_OPTION_CALIBRATE | ZV_OPTION_ORIENTATION | ZV_OPTION_QUEUE, ZV_OPTION_NONE);
  const ZvDeviceId any = ZvDeviceId_make(0);
  ZvDevice* d = ZvControl_device(m_control, &any);
  if (!d) return m_invalidDevice;
  // Devices closed just before (the hardware of the recording being opened) stay listed
  // until their end is reported: their wrappers go now, so that the file's devices of the
  // same ids get wrappers of their own.
  // (Wrappers are deleted on this, the GUI, thread only: the listed ones stay.)
  std::vector<std::pair<ZvDeviceId, const BrioDevice*>> listed;
  {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    // Copied because deleteDevice() locks the mutex itself and erases from m_entries, which would
    // upset a loop over the list.
    for (const Entry& e : m_entries) listed.emplace_back(e.id, e.device);
  }
  for (const auto& entry : listed)
    if (!entry.second->isValid() && getExistingConstDevice(entry.first) == entry.second) deleteDevice(entry.first);
  return requestDevice(ZvDevice_deviceId(d));
}

// Despite its name this frees nothing: the entry moves with its count to m_detached, and the
// wrapper goes when its last holder releases it. An id without an entry is ignored, so a repeated
// call emits no second signal.
void BrioControl::deleteDevice(const ZvDeviceId& id) {
  BrioDevice* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mapMutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == id; });
    if (it == m_entries.end()) return;
    w = it->device;
    // Holders keep the wrapper until their last release; a new request makes a new one.
    m_detached.push_back(*it);
    m_entries.erase(it);
  }
  // Both signals come before the wrapper is detached, so receivers can still finish their work
  // with it.
  emit aboutToCloseDevice(id);
  emit w->aboutToClose(*w);
  detachWrapper(w);
}

// Lists children before their parent: a master M with units A and B gives A, B, M. A wrapper's own
// list of children is preferred, and the interface is asked only where there is no wrapper.
void BrioControl::collectTree(const ZvDeviceId& id, std::vector<ZvDeviceId>& out) {
  ZvDeviceIdArray children;
  if (BrioDevice* w = getExistingDevice(id)) {
    children = w->childDeviceIds();
  } else {
    Ref r(referencedDevice(id));
    if (r.device) {
      ZvDevicePtrArray kids;
      ZvDevice_children(r.device, &kids);
      for (ZvDevice* k : kids) {
        const ZvDeviceId kid = ZvDevice_deviceId(k);
        ZvArray_append(&children, &kid);
      }
    }
  }
  for (const ZvDeviceId& c : children) collectTree(c, out);
  out.push_back(id);
}

void BrioControl::deleteDeviceAndChildren(const ZvDeviceId& id) {
  std::vector<ZvDeviceId> tree;
  // The whole tree is gathered before the first deletion, because deleteDevice() removes the
  // wrappers that collectTree() asks for children.
  collectTree(id, tree);
  for (const ZvDeviceId& d : tree) deleteDevice(d);
}

// ---- Commands ----

void BrioControl::close() {
  // A slot of aboutToClose or closed may call close() again; that inner call returns here. The
  // flag is cleared at the end, so the control can be closed again later.
  if (m_closing) return;
  m_closing = true;
  emit aboutToClose();
  // Devices are sent to config while their ports are still open; after ZvControl_close they could
  // not be reached.
  if (ZvDevice* all = ZvControl_broadcastDevice(m_control)) ZvDevice_gotoConfig(all);
  ZvControl_close(m_control);
  emit closed();
  m_closing = false;
}

bool BrioControl::closePort(const ZvDeviceId& id) { return ZvControl_closePort(m_control, &id) != 0; }

bool BrioControl::gotoConfig(const ZvDeviceId& id) {
  // May be the invalid wrapper, which both calls below accept. If nobody else holds the device,
  // the wrapper is made for this call and destroyed by the release.
  BrioDevice* w = requestDevice(id);
  const bool ok = w->gotoConfig();
  releaseDevice(*w);
  return ok;
}

bool BrioControl::setInTransportMode(const ZvDeviceId& id, bool on) {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_setTransportMode(r.device, on ? 1 : 0);
}

bool BrioControl::setDeviceAccepted(const ZvDeviceId& master, const ZvDeviceId& unit) {
  Ref r(referencedDevice(master));
  return r.device && ZvDevice_acceptDevice(r.device, &unit);
}

bool BrioControl::setDeviceRejected(const ZvDeviceId& master, const ZvDeviceId& unit) {
  Ref r(referencedDevice(master));
  return r.device && ZvDevice_rejectDevice(r.device, &unit);
}

bool BrioControl::requestBatteryLevel(const ZvDeviceId& id) {
  Ref r(referencedDevice(id));
  return r.device && ZvDevice_requestBatteryLevel(r.device);
}

bool BrioControl::loadAltFilterProfiles(const QString& path) {
  if (!path.isEmpty() && QFileInfo(path).isFile()) {
    const QByteArray utf8 = path.toUtf8();
    const ZvString p(utf8.constData());
    if (ZvControl_loadFilterProfiles(m_control, &p) == ZV_RESULT_OK) return true;
  }
  // Reached when the path is empty, is not a file or fails to load. The result is false whatever
  // comes of this second load with an empty path.
  const ZvString empty;
  ZvControl_loadFilterProfiles(m_control, &empty);
  return false;
}

bool BrioControl::isScanning() const { return m_scanThread && m_scanThread->isRunning(); }

void BrioControl::scanForHardware(const QString& portName, int baudRate) {
  if (m_scanThread) {
    // A request during a running scan is ignored. A finished thread object is kept until the next
    // scan or the destructor deletes it.
    if (m_scanThread->isRunning()) return;
    delete m_scanThread.data();
  }
  close();
  auto* t = new BrioScanForHardwareThread(m_control, portName, baudRate);
  m_scanThread = t;
  connect(t, &BrioScanForHardwareThread::progressChanged, this, &BrioControl::scanForHardwareProgressChanged,
          Qt::QueuedConnection);
  connect(t, &BrioScanForHardwareThread::scanningPorts, this, &BrioControl::scanForHardwareScanningPorts,
          Qt::QueuedConnection);
  connect(t, &BrioScanForHardwareThread::openingPort, this, &BrioControl::scanForHardwareOpeningPort,
          Qt::QueuedConnection);
  connect(t, &BrioScanForHardwareThread::logEvent, this, &BrioControl::scanLogEvent, Qt::QueuedConnection);
  connect(
      t, &BrioScanForHardwareThread::scanEnded, this,
      [this](bool aborted) {
        // The thread sends this as its last act but may still be running when it arrives:
        // a scan asked for in answer to the end must not find it running and be dropped.
        if (m_scanThread) m_scanThread->wait();
        if (aborted) emit scanForHardwareAborted();
        else emit scanForHardwareCompleted();
      },
      Qt::QueuedConnection);
  // Emitted before the thread starts, so receivers hear of the start before any progress.
  emit scanForHardwareStarted();
  t->start(QThread::InheritPriority);
}

void BrioControl::abortScanForHardware() {
  if (m_scanThread) m_scanThread->abort();
}

ZvResultValue BrioControl::startRestoreCommunication(const QString& portName) {
  const QByteArray utf8 = portName.toUtf8();
  const ZvString port(utf8.constData());
  return ZvControl_startRestoreCommunication(m_control, &port);
}

void BrioControl::stopRestoreCommunication() { ZvControl_stopRestoreCommunication(m_control); }

// ---- Predicates ----

bool BrioControl::recordingStopped(BrioDeviceState::Type n, BrioDeviceState::Type o) {
  return BrioDevice::recordingStopped(n, o);
}
// A repeated report of Flushing is neither a start nor a stop, since old and new state have to
// differ.
bool BrioControl::flushingStarted(BrioDeviceState::Type n, BrioDeviceState::Type o) {
  return n == BrioDeviceState::Flushing && o != BrioDeviceState::Flushing;
}
bool BrioControl::flushingStopped(BrioDeviceState::Type n, BrioDeviceState::Type o) {
  return o == BrioDeviceState::Flushing && n != BrioDeviceState::Flushing;
}
bool BrioControl::waitingForRecordingStart(BrioDeviceState::Type n, BrioDeviceState::Type) {
  return n == BrioDeviceState::StartingRecording;
}

// ---- Events ----

void BrioControl::notifyDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type n, BrioDeviceState::Type o) {
  emit deviceStateChange(id, n, o);
}

void BrioControl::handleDeviceState(const ZvDeviceId& id, ZvDeviceState newState, ZvDeviceState oldState) {
  // Reports are matched by id. A closed device turns invalid before its report is handled
  // here, so a valid wrapper or device under the id (a log file opened again) is another
  // one: it stays, and nobody hears of the former device's end as its own.
  if (newState == ZV_DEVICE_STATE_DESTROYED) {
    if (const BrioDevice* w = getExistingConstDevice(id)) {
      if (w->isValid()) return;
    } else if (Ref live(referencedDevice(id)); live.device) {
      return;
    }
  }
  // With a wrapper, the state is given to it and deviceStateChange is not emitted at this point;
  // without one, the base class emits the signal.
  if (BrioDevice* w = getExistingDevice(id)) {
    w->applyInterfaceState(newState);
  } else {
    BrioCallback::handleDeviceState(id, newState, oldState);
    // Without a wrapper the control ends the log file of a finished recording itself.
    if (recordingStopped(BrioDeviceState::fromDeviceState(newState), BrioDeviceState::fromDeviceState(oldState))) {
      Ref r(referencedDevice(id));
      // Tested on the live device, as a new recording may have begun since the report was posted,
      // and its log file must stay open.
      if (r.device && !ZvDevice_isRecording(r.device)) ZvDevice_closeLogFile(r.device);
    }
  }
  if (newState == ZV_DEVICE_STATE_DESTROYED) {
    // The wrapper is cut off first, so receivers of deviceDestroyedByBrio no longer find one under
    // this id.
    deleteDevice(id);
    emit deviceDestroyedByBrio(id);
  }
}

void BrioControl::handleProgress(const ZvDeviceId& id, int current, int total, const QString& identifier) {
  // Progress with any other identifier is dropped.
  if (identifier == QLatin1String("flushing")) emit flushingProgress(current, total, id, identifier);
}
