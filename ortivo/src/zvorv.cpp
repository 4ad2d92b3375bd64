/*
 * Runs one mapping session: it owns a control object, keeps a record per registered device, and
 * queues scans and processing as tasks on the process-wide pool. Records come from addDevice or
 * loadInputFile and move to a retired list when their device goes away, so pointers already handed
 * out stay usable. One mutex guards the two record lists and the loaded ids, another the task map.
 * A task works on a bare record pointer, so teardown ends the tasks before it frees records, and a
 * scan request starts with such a teardown.
 */
#include "zvorv.h"

#include <cstring>
#include <vector>

#include "processtask.h"

namespace {

// The mapping families' ids that a recorded main device stands for: the children of a
// master, else the device itself.
void appendFileDevices(ZvDevice* main, ZvDeviceIdArray& out) {
  // Needs a device that is not null. A master without children adds nothing, which loadInputFile
  // then reports as no device found.
  const ZvDeviceId id = ZvDevice_deviceId(main);
  if (ZvDeviceId_isWirelessMaster(&id) || ZvDeviceId_isVestpack(&id)) {
    ZvDevicePtrArray children;
    ZvDevice_children(main, &children);
    for (ZvDevice* child : children) {
      const ZvDeviceId c = ZvDevice_deviceId(child);
      ZvArray_append(&out, &c);
    }
  } else {
    ZvArray_append(&out, &id);
  }
}

// Compares the number alone, so ids that differ in product code or variant still match.
bool contains(const ZvDeviceIdArray& ids, const ZvDeviceId& id) {
  for (const ZvDeviceId& i : ids)
    if (i.number == id.number) return true;
  return false;
}

// Both the magnetic field and the orientation quaternion are in the configuration.
bool hasFieldAndOrientation(ZvDevice* device) {
  ZvOutputConfigurationArray config;
  ZvDevice_processedOutputConfiguration(device, &config);
  bool field = false, orientation = false;
  for (const ZvOutputConfiguration& c : config) {
    // The low four bits are masked off before the comparison: 0x2014 & 0xFFF0 gives 0x2010 and
    // counts as orientation.
    const uint32_t kind = c.dataIdentifier & 0xFFF0u;
    field = field || kind == 0xC020u;
    orientation = orientation || kind == 0x2010u;
  }
  return field && orientation;
}

}  // namespace

ZvDeviceId deviceTypeOrv(ZvDeviceId deviceId) {
  if (ZvDeviceId_isLegacyDeviceId(&deviceId)) {
    const ZvDeviceId type = ZvDeviceId_deviceType(&deviceId, 1);
    return ZvDeviceId_make(type.number, deviceId.productCode);
  }
  if (ZvDeviceId_isKta6X0(&deviceId)) {
    char code[8] = {};
    // Seven characters are exactly the table's key text: a code starting with "KTa-620" becomes
    // "KTa-620", and the eighth, zeroed byte ends the string.
    std::memcpy(code, deviceId.productCode, 7);  // the rest of the text is cut off
    return ZvDeviceId_make(0x80000000u, code);
  }
  return deviceId;
}

// ---- lifetime -----------------------------------------------------------------------

ZvOrv::ZvOrv() : m_devices(16), m_retired(16), m_control(nullptr), m_loadedDeviceId(ZvDeviceId_make(0)), m_taskId(0) {
  m_control = ZvControl_construct();
  // The destructor does not run for a constructor that throws: the control is released here.
  try {
    ZvControl_addCallbackHandler(m_control, callbackTable(), 1);
    brioEnableNetworkScanning();
  } catch (...) {
    ZvControl_destruct(m_control);
    throw;
  }
}

ZvOrv::~ZvOrv() {
  // Stopped first, before the tasks and the control that the scanning could still concern go away.
  brioDisableNetworkScanning();
  // No task of the session may use the control or a record once they are released.
  endTasks();
  ZvControl_close(m_control);
  ZvControl_removeCallbackHandler(m_control, callbackTable(), 1);
  // Joins the control's dispatcher: no delivery runs after this.
  ZvControl_destruct(m_control);
  m_control = nullptr;
  // Taken only now because a device callback may move a record between the two lists until the
  // dispatcher is joined.
  zorvek::List<OrvInfo*> records = takeRecords();
  destroyRecords(records);
}

ZvVersion ZvOrv::version() {
  ZvVersion v;
  v.major = 2019;
  v.minor = 3;
  v.revision = 2;
  v.build = 4006;
  v.repositoryRevision = 95750;
  v.extra = ZvString("built on 2019-10-11");
  return v;
}

// Returns the pool's id but does not enter it in m_tasks; the caller does that with the record the
// task works on. Must be called without m_tasksMutex, which is locked here.
unsigned ZvOrv::queueTask(zorvek::ThreadPoolTask* task, unsigned after) {
  zorvek::ThreadPool* pool = zorvek::ThreadPool::instance();
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  // Ids of tasks the pool no longer knows are dropped here, so the map does not grow with each
  // finished task.
  for (auto it = m_tasks.begin(); it != m_tasks.end();) it = pool->doesTaskExist(it->first) ? std::next(it) : m_tasks.erase(it);
  const unsigned id = pool->addTask(task, after);
  m_taskId = id;
  return id;
}

void ZvOrv::endTasks() {
  zorvek::ThreadPool* pool = zorvek::ThreadPool::instance();
  std::map<unsigned, OrvInfo*> tasks;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    // The map is emptied under the lock but the waiting happens outside it, so a running task that
    // needs m_tasksMutex cannot block against this thread.
    tasks.swap(m_tasks);
  }
  // Queued tasks are dropped, running ones are waited for (not the caller's own task,
  // when a handler on a pool thread resets the session).
  for (const auto& t : tasks) {
    // Waiting for the task that runs this very call would never end.
    if (pool->taskThreadId(t.first) == pthread_self()) continue;
    pool->cancelTask(t.first, true);
  }
}

// Passes ownership to the caller: both lists are empty afterwards, and the records must go to
// destroyRecords.
zorvek::List<OrvInfo*> ZvOrv::takeRecords() {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  zorvek::List<OrvInfo*> records(m_devices.count() + m_retired.count() + 1);
  for (OrvInfo* r : m_devices) records.append(r);
  for (OrvInfo* r : m_retired) records.append(r);
  m_devices.clear();
  m_retired.clear();
  return records;
}

void ZvOrv::destroyRecords(zorvek::List<OrvInfo*>& records) {
  for (OrvInfo* r : records) {
    // Gives back the reference that addDevice took. A record without a device object has none to
    // give back.
    if (r->m_device) ZvDevice_release(r->m_device);
    delete r;
  }
  records.clear();
}

void ZvOrv::reset() {
  endTasks();
  // The lists are emptied before the control closes, so a device reported as destroyed during the
  // close has no record left and raises no error to the client.
  zorvek::List<OrvInfo*> records = takeRecords();
  ZvControl_close(m_control);
  destroyRecords(records);
}

// ---- scanning -------------------------------------------------------------------------

bool ZvOrv::queueScan(ScanTask* task) {
  reset();
  const unsigned id = queueTask(task, 0);
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  // A scan works on no record, so it is entered with null; startProcessing then never waits for
  // it, while endTasks still finds it.
  m_tasks[id] = nullptr;
  return true;
}

bool ZvOrv::scanOrvDevices() { return queueScan(new ScanTask(this)); }

bool ZvOrv::scanOrvDevice(const ZvPortInfo& port) {
  ScanTask* task = new ScanTask(this);
  task->setPort(port);
  return queueScan(task);
}

bool ZvOrv::scanOrvDeviceOnCustomChannel(int channelId, unsigned int value, bool flag) {
  ScanTask* task = new ScanTask(this);
  task->enableProxyScan(channelId, value, flag);
  return queueScan(task);
}

// Inbound half of a custom channel; onTransmissionRequest carries the outbound bytes for the same
// kind of channel id.
void ZvOrv::transmissionReceived(int channelId, const ZvByteArray& data) {
  ZvControl_transmissionReceived(m_control, channelId, &data);
}

// ---- registry -------------------------------------------------------------------------

void ZvOrv::addDevice(ZvDevice* device) {
  // The record keeps its device object alive: calls on a destroyed device then fail
  // harmlessly instead of reaching freed memory.
  if (device) ZvDevice_addRef(device);
  OrvInfo* info = new OrvInfo(device);
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  m_devices.append(info);
}

void ZvOrv::addDevice(const ZvString& logFileName, const ZvDeviceId& deviceId) {
  // The record is built before the lock is taken, so the mutex is held for the append alone.
  OrvInfo* info = new OrvInfo(logFileName, deviceId);
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  m_devices.append(info);
}

// Gives the count of the list when nothing matches, so callers compare with count() before
// indexing. With duplicate ids the earliest registration wins.
size_t ZvOrv::findRecord(const ZvDeviceId& deviceId) const {
  for (size_t i = 0; i < m_devices.count(); ++i)
    if (*m_devices[i] == deviceId) return i;
  return m_devices.count();
}

bool ZvOrv::retire(const ZvDeviceId& deviceId) {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  const size_t i = findRecord(deviceId);
  if (i == m_devices.count()) return false;
  // Moved rather than deleted, since a task or an earlier getInfo caller may still hold the
  // pointer.
  m_retired.append(m_devices[i]);
  m_devices.removeAt(i);
  return true;
}

void ZvOrv::removeDevice(ZvDevice* device) {
  if (device) retire(ZvDevice_deviceId(device));
}

// The pointer outlives the lock because records are freed only by a reset or the destructor; do
// not keep it across those.
OrvInfo* ZvOrv::getInfo(const ZvDeviceId& deviceId) {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  const size_t i = findRecord(deviceId);
  return i == m_devices.count() ? nullptr : m_devices[i];
}

OrvInfo* ZvOrv::getInfo(const ZvString& logFileName) {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  for (OrvInfo* r : m_devices)
    if (*r == logFileName) return r;
  return nullptr;
}

ZvDeviceId ZvOrv::master(const ZvDeviceId& deviceId) {
  ZvDevice* device = nullptr;
  {
    // The lock covers only the lookup; the device interface is called after it is released.
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    const size_t i = findRecord(deviceId);
    if (i < m_devices.count()) device = m_devices[i]->m_device;
  }
  if (!device) return ZvDeviceId_make(0);
  // A main device is its own master.
  ZvDevice* m = ZvDevice_master(device);
  return ZvDevice_deviceId(m ? m : device);
}

ZvDeviceId ZvOrv::loadedDeviceId() const {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  return m_loadedDeviceId;
}

ZvDeviceIdArray ZvOrv::loadedDeviceIds() const {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  return m_loadedDeviceIds;
}

zorvek::List<OrvInfo*> ZvOrv::devices() const {
  std::lock_guard<std::mutex> lock(m_devicesMutex);
  return m_devices;
}

// ---- recorded input -----------------------------------------------------------------

ZvResultValue ZvOrv::loadInputFile(const ZvString& fileName, const ZvDeviceIdArray& deviceIds,
                                   ZvDeviceIdArray& foundDeviceIds) {
  // The file is read through a control of its own, so the session's control and its live devices
  // are not touched.
  ZvControl* control = ZvControl_construct();
  ZvResultValue result = ZV_RESULT_OK;
  // A failure (memory exhausted) releases the control before it leaves.
  try {
    // Cleared first, so a file that cannot be opened leaves the caller an empty list.
    ZvArray_resize(&foundDeviceIds, 0);
    ZvDevice* main = nullptr;
    if (!ZvControl_openLogFile(control, &fileName)) {
      result = ZvControl_lastResult(control);
    } else {
      ZvControl_setOptions(control, 0x13, 0);
      const ZvDeviceId none = ZvDeviceId_make(0);
      main = ZvControl_device(control, &none);
      if (!main) result = ORV_RESULT_UNKNOWN_DEVICE;
    }
    if (result == ZV_RESULT_OK) {
      appendFileDevices(main, foundDeviceIds);
      if (deviceIds.count() != 0) {
        // Keeps the caller's order and drops ids the file does not have: with A and B in the file
        // and B and C wanted, only B remains. An empty request keeps what the file holds.
        ZvDeviceIdArray wanted;
        for (const ZvDeviceId& id : deviceIds)
          if (contains(foundDeviceIds, id)) ZvArray_append(&wanted, &id);
        foundDeviceIds = wanted;
      }
      if (foundDeviceIds.count() == 0) result = ORV_RESULT_NO_DEVICE_FOUND;
    }
    if (result == ZV_RESULT_OK) {
      const ZvDeviceId& first = foundDeviceIds[0];
      // Only the first id decides whether the check applies, while the configuration is read from
      // the main device.
      if ((ZvDeviceId_isKta(&first) || ZvDeviceId_isKtan(&first)) && !hasFieldAndOrientation(main))
        result = ORV_RESULT_NO_ANSWER;
    }
    if (result == ZV_RESULT_OK) {
      std::vector<ZvDeviceId> added;
      {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        for (const ZvDeviceId& id : foundDeviceIds) {
          const size_t i = findRecord(id);
          // A device already registered keeps its record and just gets the new file name.
          if (i < m_devices.count()) m_devices[i]->m_logFileName = fileName;
          else added.push_back(id);
          // Overwritten on each pass, so the last id of the list remains.
          m_loadedDeviceId = id;
        }
        m_loadedDeviceIds = foundDeviceIds;
      }
      // Must run after the block above: addDevice locks m_devicesMutex itself, and std::mutex
      // cannot be locked twice by one thread.
      for (const ZvDeviceId& id : added) addDevice(fileName, id);
    }
  } catch (...) {
    ZvControl_close(control);
    ZvControl_destruct(control);
    throw;
  }
  ZvControl_close(control);
  ZvControl_destruct(control);
  return result;
}

// ---- processing -----------------------------------------------------------------------

bool ZvOrv::startProcessing(const ZvDeviceId& deviceId) {
  OrvInfo* info = getInfo(deviceId);
  if (!info) return false;
  zorvek::ThreadPool* pool = zorvek::ThreadPool::instance();
  // Two tasks never work on one record at once: a later one waits for the earlier.
  unsigned after = 0;
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    // The map runs in ascending order, so the highest id still in the pool for this record is
    // kept. Zero means there is nothing to wait for.
    for (const auto& t : m_tasks)
      if (t.second == info && pool->doesTaskExist(t.first)) after = t.first;
  }
  const unsigned id = queueTask(new ProcessTask(this, info), after);
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  m_tasks[id] = info;
  return true;
}

bool ZvOrv::startProcessing(const ZvDeviceIdArray& deviceIds) {
  for (const ZvDeviceId& id : deviceIds) startProcessing(id);
  return true;
}

// ---- device callbacks -----------------------------------------------------------------

void ZvOrv::onDeviceStateChanged(ZvDevice* device, ZvDeviceState newState, ZvDeviceState) {
  if (newState != ZV_DEVICE_STATE_DESTROYED) return;
  const ZvDeviceId id = ZvDevice_deviceId(device);
  // Retiring succeeds only for a registered device, so others raise no error. The mutex is free
  // again by the time the handler runs, which may therefore call back into the session.
  if (retire(id)) CallbackManagerOrv::onOrvError(id, ORV_RESULT_DEVICE_DESTROYED, nullptr);
}

void ZvOrv::onAllLiveDataAvailable(ZvDevicePtrArray* devices, const ZvDataPacketPtrArray* packets) {
  // A null device list is passed on as an empty id list, not as null.
  ZvDeviceIdArray ids;
  if (devices) {
    ZvArray_reserve(&ids, devices->count());
    for (ZvDevice* d : *devices) {
      const ZvDeviceId id = ZvDevice_deviceId(d);
      ZvArray_append(&ids, &id);
    }
  }
  CallbackManagerOrv::onAllLiveDataAvailable(&ids, packets);
}

void ZvOrv::onTransmissionRequest(int channelId, const ZvByteArray* data) {
  // The qualified name is needed: without it this override would call itself without end.
  CallbackManagerOrv::onTransmissionRequest(channelId, data);
}
