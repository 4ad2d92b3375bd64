#include "devicecontroller.h"

#include <QFile>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

#include "briodevicerequester.h"
#include "journaller.h"
#include "userprompt.h"

LogFileNamer::~LogFileNamer() = default;

QList<ZvDeviceId> toQList(const ZvDeviceIdArray& ids) {
  QList<ZvDeviceId> out;
  for (const ZvDeviceId& id : ids) out.append(id);
  return out;
}

namespace {

bool isOutputLine(ZvSyncLine line) { return line >= ZV_SYNC_LINE_OUT1 && line <= ZV_SYNC_LINE_RTS_OUT; }

// Starts the listed devices one after the other, each waiting up to the interface's
// mode-switch time-out; reports the ids that did not reach measurement.
class MeasurementStartWorker : public QThread {
  Q_OBJECT

 public:
  MeasurementStartWorker(BrioControl& control, std::vector<BrioDevice*> devices)
      : m_control(control), m_devices(std::move(devices)) {}

 signals:
  void failed(ZvDeviceId id);

 protected:
  void run() override {
    for (BrioDevice* d : m_devices) {
      if (!d->gotoMeasurement()) emit failed(d->deviceId());
      m_control.releaseDevice(*d);
    }
  }

 private:
  BrioControl& m_control;
  std::vector<BrioDevice*> m_devices;  // each holds one request
};

// Stops the listed recordings one after the other. A stop flushes the data a wireless
// master's radio lost and returns only when the flush ends, so it runs here, and the
// GUI thread stays free to show the flush and to abort it.
class RecordingStopWorker : public QThread {
  Q_OBJECT

 public:
  RecordingStopWorker(BrioControl& control, std::vector<BrioDevice*> devices)
      : m_control(control), m_devices(std::move(devices)) {
    for (const BrioDevice* d : m_devices) m_ids.push_back(d->deviceId());
  }
  ~RecordingStopWorker() override { wait(); }

  bool holds(const ZvDeviceId& id) const { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
  // Ends the flushes under way (from the GUI thread).
  void abortFlushing() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_released; i < m_devices.size(); ++i) m_devices[i]->abortFlushing();
  }

 protected:
  void run() override {
    for (size_t i = 0; i < m_devices.size(); ++i) {
      m_devices[i]->stopRecording();
      // Released as soon as its stop is done, so that a device may close then.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_control.releaseDevice(*m_devices[i]);
      m_released = i + 1;
    }
  }

 private:
  BrioControl& m_control;
  std::vector<BrioDevice*> m_devices;  // each holds one request until its stop is done
  std::vector<ZvDeviceId> m_ids;
  std::mutex m_mutex;
  size_t m_released = 0;  // m_devices[0, m_released) are released
};

}  // namespace

DeviceController::DeviceController(BrioControl& control, LogFileNamer& namer, QObject* parent)
    : QObject(parent), m_control(control), m_namer(namer) {
  connect(&m_control, &BrioControl::deviceStateChange, this, [this]() {
    if (m_abortPending) QMetaObject::invokeMethod(this, [this]() { maybeFinishAbort(); }, Qt::QueuedConnection);
  });
}

DeviceController::~DeviceController() {
  // A start still running holds device requests of the control: it ends first.
  for (MeasurementStartWorker* worker : findChildren<MeasurementStartWorker*>()) worker->wait();
  for (QThread* worker : m_stopWorkers) static_cast<RecordingStopWorker*>(worker)->abortFlushing();
  for (RecordingStopWorker* worker : findChildren<RecordingStopWorker*>()) delete worker;
}

int DeviceController::syncRole(const BrioDevice& device) {
  bool any = false, output = false;
  for (const ZvSyncSetting& s : device.syncSettings()) {
    if (s.function == ZV_SYNC_FUNCTION_NONE) continue;
    any = true;
    if (s.function == ZV_SYNC_FUNCTION_START_RECORDING_IN || s.function == ZV_SYNC_FUNCTION_START_SAMPLING)
      if (!isOutputLine(s.line)) return 0;
    if (isOutputLine(s.line)) output = true;
  }
  return any && output ? 2 : 1;
}

ZvDeviceIdArray DeviceController::sortedBySyncRole(const ZvDeviceIdArray& ids, bool descending) const {
  std::vector<std::pair<int, ZvDeviceId>> roles;
  for (const ZvDeviceId& id : ids) {
    BrioDeviceRequester r(m_control, id);
    roles.emplace_back(syncRole(*r.device()), id);
  }
  std::stable_sort(roles.begin(), roles.end(),
                   [descending](const auto& a, const auto& b) { return descending ? a.first > b.first : a.first < b.first; });
  ZvDeviceIdArray out;
  for (const auto& r : roles) ZvArray_append(&out, &r.second);
  return out;
}

void DeviceController::gotoMeasurement(const ZvDeviceIdArray& ids) {
  std::vector<BrioDevice*> devices;
  for (const ZvDeviceId& id : sortedBySyncRole(ids, false)) {
    BrioDevice* d = m_control.requestDevice(id);
    if (!d->isValid()) {
      m_control.releaseDevice(*d);
      continue;
    }
    d->setBrioDeviceState(BrioDeviceState::StartingMeasurement);
    devices.push_back(d);
  }
  if (devices.empty()) return;
  auto* worker = new MeasurementStartWorker(m_control, std::move(devices));
  worker->setParent(this);
  connect(
      worker, &MeasurementStartWorker::failed, this,
      [this](ZvDeviceId id) { emit error(id, ZV_RESULT_MEASUREMENT_NOT_REACHED); }, Qt::QueuedConnection);
  connect(worker, &QThread::finished, this, [this, worker]() {
    --m_workers;
    worker->deleteLater();
    emit measurementStarted();
  });
  ++m_workers;
  worker->start();
}

bool DeviceController::mayReplace(const QString& fileName) {
  UserPrompt::Box box;
  box.icon = QMessageBox::Question;
  box.title = tr("File Exists");
  box.text = tr("The file \"%1\" already exists.\nDo you want to replace it?").arg(fileName);
  box.buttons = QMessageBox::Yes | QMessageBox::No;
  box.defaultButton = QMessageBox::No;
  return UserPrompt::instance().messageBox(nullptr, box) == QMessageBox::Yes;
}

void DeviceController::startRecordingAll() {
  const bool filterReset =
      QSettings().value(QStringLiteral("advanced/filterresetbeforerecording"), false).toBool();
  for (const ZvDeviceId& id : sortedBySyncRole(m_control.mainDeviceIds(), false)) {
    BrioDeviceRequester r(m_control, id);
    BrioDevice* d = r.device();
    if (!r.isValid() || d->isRecording() || !m_control.isVizAndLogAllowedForDevice(id)) continue;
    const QString name = m_namer.logFileName(*d);
    if (QFile::exists(name) && !mayReplace(name)) continue;
    const QByteArray utf8 = name.toUtf8();
    const ZvResultValue created = d->createLogFile(ZvString(utf8.constData()));
    if (created != ZV_RESULT_OK) {
      JLOG(ALERT, "cannot create " << utf8.constData() << ": " << ZvResultValue_toString(created));
      m_namer.reportLogFileError(*d, name, created);
      continue;
    }
    if (filterReset) {
      d->gotoConfig();
      d->gotoMeasurement();
    }
    if (!d->startRecording()) d->closeLogFile();
  }
}

void DeviceController::stopRecordingAll() {
  std::vector<BrioDevice*> devices;
  for (const ZvDeviceId& id : sortedBySyncRole(m_control.mainDeviceIds(), true)) {
    // A recording already being stopped is left to its worker.
    if (std::any_of(m_stopWorkers.begin(), m_stopWorkers.end(),
                    [&id](QThread* w) { return static_cast<RecordingStopWorker*>(w)->holds(id); }))
      continue;
    BrioDevice* d = m_control.requestDevice(id);
    if (d->isValid() && d->isRecording()) devices.push_back(d);
    else m_control.releaseDevice(*d);
  }
  if (devices.empty()) return;
  auto* worker = new RecordingStopWorker(m_control, std::move(devices));
  worker->setParent(this);
  connect(worker, &QThread::finished, this, [this, worker]() {
    m_stopWorkers.removeOne(worker);
    worker->deleteLater();
    maybeFinishAbort();
  });
  m_stopWorkers.append(worker);
  worker->start();
}

void DeviceController::waitForStops() {
  for (QThread* worker : m_stopWorkers) worker->wait();
}

void DeviceController::abortFlushingAll() {
  for (const ZvDeviceId& id : sortedBySyncRole(m_control.mainDeviceIds(), true)) {
    BrioDeviceRequester r(m_control, id);
    if (r.isValid()) r.device()->abortFlushing();
  }
  // The aborted flushes end their stops soon; the rest follows once they have and the
  // devices have been seen leaving their recording states (a start of measurement
  // before that would hide the end of the recording).
  m_abortPending = true;
  maybeFinishAbort();
}

void DeviceController::maybeFinishAbort() {
  if (!m_abortPending || !m_stopWorkers.isEmpty()) return;
  for (const ZvDeviceId& id : m_control.mainDeviceIds()) {
    BrioDeviceRequester r(m_control, id);
    if (!r.isValid()) continue;
    const BrioDeviceState::Type s = r.device()->brioDeviceState();
    if (s >= BrioDeviceState::StartingRecording && s <= BrioDeviceState::FinalizingRecording &&
        !r.device()->isRecording())
      return;  // its last state changes are still on their way
  }
  finishAbort();
}

void DeviceController::finishAbort() {
  m_abortPending = false;
  const ZvDeviceIdArray ids = sortedBySyncRole(m_control.mainDeviceIds(), true);
  for (const ZvDeviceId& id : ids) {
    BrioDeviceRequester r(m_control, id);
    if (!r.isValid()) continue;
    r.device()->stopRecording();
    r.device()->gotoConfig();
  }
  gotoMeasurement(ids);
}

#include "devicecontroller.moc"
