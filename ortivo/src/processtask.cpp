/*
 * Turns one recorded log file into a graded mapping result. exec drives it: loadLogFile opens the
 * file on a control of its own, setupDevice picks the device and its filter profile, readSamples
 * fills two matrices with one row per usable sample, the estimator works on them and report
 * publishes the grade. Completion arrives by callback: onProgressUpdated sets m_completed under
 * m_mutex, and loadLogFile waits for that flag. Handler and profile must therefore be in place
 * before the load, and samples are read only after the flag is set.
 */
#include "processtask.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "emberorv.h"
#include "spexmanager.h"
#include "zorvek_quaternion.h"
#include "zvorv.h"
#include "zvtypes/zvexception.h"

namespace {

// Enables the device options 19 and selects the host filter profile by name.
void setHostProfile(ZvDevice* device, const char* name) {
  ZvDevice_setOptions(device, 19, 0);
  const ZvString profile(name);
  ZvDevice_setBrioFilterProfile_1(device, &profile);
}

// The master itself is not accepted even when the id finds it; the first child then stands in, and
// a master without children gives null.
ZvDevice* childOrFirst(ZvDevice* master, const ZvDeviceId& id) {
  ZvDeviceId wanted = id;
  if (ZvDevice* d = ZvDevice_findDevice(master, &wanted)) {
    if (d != master) return d;
  }
  ZvDevicePtrArray children;
  ZvDevice_children(master, &children);
  return children.count() ? children[0] : nullptr;
}

// The third row of the rotation matrix of the orientation (w, x, y, z).
void orientationVertical(double w, double x, double y, double z, double* out) {
  // Nothing is normalised, so the row's length is the squared norm of the quaternion. The identity
  // (1, 0, 0, 0) gives (0, 0, 1); a quarter turn about x, with w = x = 0.7071, gives about (0, 1,
  // 0).
  out[0] = 2 * (x * z - w * y);
  out[1] = 2 * (y * z + w * x);
  out[2] = w * w - x * x - y * y + z * z;
}

// One step of releasing the task's control: a step that fails (out of memory) skips
// none of the others, and nothing escapes the destructor that runs them.
template <class F>
void processReleaseStep(F f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

bool finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// The condition is bound to m_mutex, which must stay declared before it in the class. The task
// owns the estimator; session and record are borrowed and must outlive the task's use of them.
ProcessTask::ProcessTask(ZvOrv* session, OrvInfo* info)
    : m_condition(m_mutex), m_completed(false), m_session(session), m_info(info), m_estimator(new EmberOrv) {}

ProcessTask::~ProcessTask() { delete m_estimator; }

// The record is filled in before the callback, so a handler that looks at it finds this grade. The
// qualified call bypasses virtual dispatch and runs the CallbackManagerOrv version.
void ProcessTask::report(bool valid, int grade) {
  m_info->m_hasResult = valid;
  m_info->m_resultValue = grade;
  m_session->CallbackManagerOrv::onOrvDone(m_info->m_deviceId, grade);
}

bool ProcessTask::exec() {
  const ZvDeviceId id = m_info->m_deviceId;
  try {
    zorvek::Matrix field, vertical;
    // False also covers a control that could not be made, a file that would not open and a file
    // without a usable device; the client is told of too little data in each case.
    if (!loadLogFile(field, vertical)) {
      const ZvString text("Not enough data in file");
      m_session->CallbackManagerOrv::onOrvError(id, ORV_RESULT_NOT_ENOUGH_DATA, &text);
      report(false, ZvOrvResultFailed);
      return true;
    }
    m_estimator->run(field, vertical);
    bool valid = false;
    int grade = ZvOrvResultFailed;
    // A ZvException while fetching or storing the output becomes a failed grade without an
    // onOrvError; this inner handler keeps it from the outer ones.
    try {
      const EmberOrvOutput* out = m_estimator->getOutput();
      m_info->m_output = *out;
      m_info->m_magFieldMeas = field;
      m_info->m_verticalMeas = vertical;
      valid = out->valid;
      grade = out->result;
    } catch (const ZvException&) {
      valid = false;
      grade = ZvOrvResultFailed;
    }
    report(valid, grade);
  } catch (const std::exception& e) {
    // Any other failure still reaches the client, which would otherwise wait for ever.
    const ZvString text(e.what());
    m_session->CallbackManagerOrv::onOrvError(id, ORV_RESULT_CONFIGURATION_FAILED, &text);
    report(false, ZvOrvResultFailed);
  } catch (...) {
    const ZvString text("unknown exception");
    m_session->CallbackManagerOrv::onOrvError(id, ORV_RESULT_CONFIGURATION_FAILED, &text);
    report(false, ZvOrvResultFailed);
  }
  return true;
}

void ProcessTask::onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) {
  if (current != total) return;
  zorvek::MutexClaim claim(m_mutex);
  m_completed = true;
  m_condition.signal();
}

bool ProcessTask::loadLogFile(zorvek::Matrix& field, zorvek::Matrix& vertical) {
  // The control's threads call this task's table until it is removed: an exception on
  // the way must still remove it and release the control (and the mutex, when held).
  struct Session {
    explicit Session(ProcessTask* t) : task(t), control(ZvControl_construct()) {}
    ~Session() {
      // The mutex goes first, because a callback blocked on it in onProgressUpdated could not
      // finish while its handler is being removed. The handler is then removed while the control
      // still exists, and the control is destroyed last.
      if (claimed) task->m_mutex.releaseMutex();
      if (!control) return;
      processReleaseStep([&] { ZvControl_removeCallbackHandler(control, task->callbackTable(), 1); });
      processReleaseStep([&] { ZvControl_close(control); });
      processReleaseStep([&] { ZvControl_destruct(control); });
    }

    ProcessTask* task;
    ZvControl* control;
    bool claimed = false;
  } session(this);
  ZvControl* control = session.control;
  if (!control) return false;
  ZvControl_setOptions(control, 16, 3);
  ZvControl_addCallbackHandler(control, callbackTable(), 1);
  if (ZvControl_openLogFile(control, &m_info->m_logFileName)) {
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* fileDevice = ZvControl_device(control, &none);
    ZvDevice* chosen = nullptr;
    if (fileDevice) setupDevice(fileDevice, chosen);
    // Claimed before the load starts: a completion raised on another thread blocks in
    // onProgressUpdated until the wait gives the mutex up, so its signal cannot fall between the
    // flag test and the wait. Resetting the flag here also discards a completion seen during
    // setup.
    m_mutex.claimMutex();
    session.claimed = true;
    m_completed = false;
    // Without a device to read there is nothing to wait for.
    if (chosen && ZvDevice_loadLogFile(fileDevice)) {
      while (!m_completed) m_condition.wait();
      readSamples(chosen, field, vertical);
    }
    // Cleared before the explicit release so that the destructor does not release the mutex a
    // second time.
    session.claimed = false;
    m_mutex.releaseMutex();
  }
  return field.rows >= 6 && vertical.rows == field.rows;
}

void ProcessTask::readSamples(ZvDevice* device, zorvek::Matrix& field, zorvek::Matrix& vertical) {
  std::vector<double> m;
  std::vector<zorvek::Quaternion> q;
  const int n = ZvDevice_getDataPacketCount(device);
  m.reserve(3 * static_cast<size_t>(n > 0 ? n : 0));
  q.reserve(static_cast<size_t>(n > 0 ? n : 0));
  // One packet and the field's storage serve every index; a missing item reads as 0.
  ZvDataPacket packet;
  double fieldValues[3];
  for (int i = 0; i < n; ++i) {
    if (!ZvDevice_getDataPacketByIndex(device, i, &packet)) continue;
    ZvVector f{fieldValues, 3, ZV_DATA_FIXED};
    ZvQuaternion o{};
    const bool ok = ZvDataPacket_calibratedMagneticField(&packet, &f) && f.size == 3 &&
                    ZvDataPacket_orientationQuaternion(&packet, &o, ZvDataPacket_coordinateSystemOrientation(&packet));
    const double ov[4] = {o.w, o.x, o.y, o.z};
    // A damaged record (non-finite values, a zero quaternion) is no usable sample.
    const bool usable = ok && finite(fieldValues, 3) && finite(ov, 4) &&
                        (o.w * o.w + o.x * o.x + o.y * o.y + o.z * o.z) > 0;
    if (usable) {
      m.insert(m.end(), fieldValues, fieldValues + 3);
      q.emplace_back(o.w, o.x, o.y, o.z);
    }
  }
  // Both matrices are sized by the usable samples, not the packet count, so row i of each comes
  // from the same packet: 1000 packets with 10 rejected give 990 rows.
  const size_t k = q.size();
  field = zorvek::Matrix(k, 3);
  vertical = zorvek::Matrix(k, 3);
  bool apply = false;
  double delay = 0.0;
  setupMagDelay(device, apply, delay);
  for (size_t i = 0; i < k; ++i) {
    for (int j = 0; j < 3; ++j) field(i, j) = m[3 * i + j];
    if (apply && i > 0) {
      zorvek::Quaternion s;
      s.setSlerp(q[i], q[i - 1], delay, 1e-16, true);
      q[i] = s;
    }
    // As convertQlsToYz, without the matrix of orientations.
    double row[3];
    orientationVertical(q[i].w, q[i].x, q[i].y, q[i].z, row);
    for (int j = 0; j < 3; ++j) vertical(i, j) = row[j];
  }
}

void ProcessTask::setupDevice(ZvDevice* fileDevice, ZvDevice*& chosen) {
  // Stays null for an id that matches no branch; loadLogFile then skips the load and returns
  // without samples.
  chosen = nullptr;
  const ZvDeviceId id = ZvDevice_deviceId(fileDevice);
  if (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id)) {
    chosen = fileDevice;
    if (ZvDeviceId_isGnss(&id)) {
      setHostProfile(fileDevice, "GeneralNoBaro");
    } else {
      const ProfileList list = ZvOrv::getProfileList(id);
      if (!list.isEmpty) setHostProfile(fileDevice, list.mapping.label);
    }
  } else if (ZvDeviceId_isKtb(&id) || ZvDeviceId_isKtc2(&id)) {
    chosen = fileDevice;
    setHostProfile(fileDevice, "VRU");
  } else if (ZvDeviceId_isWirelessMaster(&id)) {
    chosen = childOrFirst(fileDevice, m_info->m_deviceId);
    if (chosen) {
      const ZvDeviceId c = ZvDevice_deviceId(chosen);
      if (ZvDeviceId_isKtc2(&c)) setHostProfile(chosen, "VRU");
    }
  } else if (ZvDeviceId_isVestpack(&id)) {
    chosen = childOrFirst(fileDevice, m_info->m_deviceId);
    if (chosen) setHostProfile(chosen, "VRU");
  }
}

void ProcessTask::setupMagDelay(ZvDevice* device, bool& apply, double& delay) {
  apply = false;
  const ZvDeviceId id = ZvDevice_deviceId(device);
  if (!ZvDeviceId_isKta6X0(&id)) return;
  ZvMessage request;
  ZvMessage_constructSized(&request, 2);
  ZvMessage_setMessageId(&request, 144);
  ZvMessage_setDataByte(&request, 0, 0x00);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  ZvMessage reply;
  // Without a reply apply stays false and delay is not written, so readSamples leaves the
  // orientations unshifted.
  if (!ZvDevice_sendCustomMessage(device, &request, 1, &reply, 0)) return;
  apply = true;
  SpexManager spex;
  if (ZvMessage_dataSize(&reply) > 0)
    spex.initializeFromBuffer(ZvMessage_constData(&reply), static_cast<int>(ZvMessage_dataSize(&reply)), true);
  const double rate = ZvDevice_updateRateForDataIdentifier(device, 0xC020);
  // The rate times a delay in seconds is a fraction of a sample interval: at 100 samples per
  // second, 0.005 gives 0.5. A recorded delay of 0.002 would replace that with 0.2, while a
  // recorded 0 keeps the default.
  delay = rate * 0.005;
  const double recorded = spex.magDelay();
  if (recorded != 0.0) delay = rate * recorded;
}

// Each input row is read as w, x, y, z, so the matrix needs at least four columns.
void ProcessTask::convertQlsToYz(zorvek::Matrix orientations, zorvek::Matrix& vertical) const {
  vertical = zorvek::Matrix(orientations.rows, 3);
  for (size_t i = 0; i < orientations.rows; ++i) {
    double row[3];
    orientationVertical(orientations(i, 0), orientations(i, 1), orientations(i, 2), orientations(i, 3), row);
    for (int j = 0; j < 3; ++j) vertical(i, j) = row[j];
  }
}
