/*
 * Loads a recorded log through a file device and then replays its packets on a timer. A load runs
 * from loadFile through the options prompt and the progress dialog to the device's own load call;
 * the device's signals come back to the handlers here, and the outcomes meet in finalizeFileLoad.
 * That step also works out the frame count and interval, which playback needs for its timing.
 * During playback each timer tick picks a target frame, playbackFrame reads the packets up to it
 * into posted events, and event() hands them to the devices. The loading and playing flags are
 * guarded by m_mutex, and their change signals are emitted after it is released.
 */
#include "fileplaybackmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "fileloadingdialog.h"
#include "processingoptionsdialog.h"
#include "userprompt.h"
#include "zvtypes/zvtime.h"

namespace {
constexpr ZvDataIdentifier kOrientationGroup = 0x2000;

// Runs of replayed packets of every device, posted once for them all: each device's run
// goes to its handlers on delivery, unless the device has gone meanwhile.
struct ReplayEvent : QEvent {
  // The type is registered once, on first use, and then kept, so event() can tell these events
  // from others by comparing with it.
  static QEvent::Type kind() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  ReplayEvent() : QEvent(kind()) {}
  // The inner pointers turn null when a device is destroyed between posting and delivery, and
  // event() skips such entries.
  std::vector<std::pair<QPointer<BrioDevice>, std::vector<ZvDataPacket>>> runs;
};
}  // namespace

// The QObject base gets no parent, so whoever creates the manager must also destroy it. The widget
// only parents the dialogs and the timer.
FilePlaybackManager::FilePlaybackManager(BrioControl& control, QWidget* parent)
    : QObject(nullptr), m_control(control), m_parentWidget(parent) {}

// closeFile comes first because it stops playback, aborts a running load and returns the devices
// while the manager is still whole. The dialog may already be gone by then, which
// deleteLoadingDialog tolerates.
FilePlaybackManager::~FilePlaybackManager() {
  if (m_fileDevice) closeFile();
  deleteLoadingDialog();
}

bool FilePlaybackManager::isLoading() const {
  QMutexLocker lock(&m_mutex);
  return m_loading;
}

bool FilePlaybackManager::isPlaying() const {
  QMutexLocker lock(&m_mutex);
  return m_playing;
}

// There is no pause flag: paused means the playing flag is set while an existing timer stands
// still. endPlayback drops the timer, so a replay that is just starting and has no timer yet does
// not count as paused.
bool FilePlaybackManager::isPaused() const {
  QMutexLocker lock(&m_mutex);
  return m_playing && m_playbackTimer && !m_playbackTimer->isActive();
}

bool FilePlaybackManager::startPlayback() {
  QSettings settings;
  if (settings.value(QStringLiteral("filePlayRealtime"), true).toBool())
    m_playbackMode = 0;
  else
    m_playbackMode = settings.value(QStringLiteral("filePlayAllDataFast"), false).toBool() ? 2 : 1;
  {
    QMutexLocker lock(&m_mutex);
    // Check and set share one lock, so two starts cannot both pass. Playback is refused during a
    // load and without a valid file device.
    if (m_loading || m_playing || !m_fileDevice || !m_fileDevice->isValid()) return false;
    m_playing = true;
  }
  // Outside the lock: receivers may ask the state.
  emit filePlaybackStateChanged(true);
  BrioDevice& device = *m_fileDevice;
  const int packets = static_cast<int>(device.queueLength());
  if (!m_playbackTimer) {
    m_playbackTimer = new QTimer(m_parentWidget ? static_cast<QObject*>(m_parentWidget) : this);
    connect(m_playbackTimer, &QTimer::timeout, this, &FilePlaybackManager::handlePlaybackTimer);
  }
  // All data waits 5000 ms between its batches, fast mode fires whenever the event loop gets round
  // to it, and real time ticks every 20 ms.
  m_playbackTimer->setInterval(m_playbackMode == 1 ? 5000 : m_playbackMode == 2 ? 0 : 20);
  m_playbackStartTime = ZvTimeStamp_now();
  // m_nextFrame has to go back with the others, or playbackFrame would treat the frames of an
  // earlier pass as already replayed.
  m_resumeFrame = m_currentFrame = m_lastPlayedFrame = m_nextFrame = 0;
  emit filePlaybackProgressChanged(device, 0, 100);
  emit filePlaybackFrameIndexChanged(device, 0);
  m_playbackTimer->start();
  device.setBrioDeviceState(BrioDeviceState::FileModePlaying);
  emit filePlaybackStarted(device, packets);
  // Without this extra tick, all-data mode would show nothing for its first 5000 ms.
  if (m_playbackMode != 0) QTimer::singleShot(0, this, &FilePlaybackManager::handlePlaybackTimer);
  return true;
}

// The flag is cleared under the lock and its old value decides the rest, so a second call returns
// false and emits nothing.
bool FilePlaybackManager::endPlayback() {
  bool was;
  {
    QMutexLocker lock(&m_mutex);
    was = m_playing;
    m_playing = false;
  }
  if (m_playbackTimer) {
    m_playbackTimer->stop();
    // deleteLater rather than delete, because handlePlaybackTimer can end playback from inside
    // this timer's own timeout signal.
    m_playbackTimer->deleteLater();
    m_playbackTimer = nullptr;
  }
  if (!was) return false;
  emit filePlaybackStateChanged(false);
  if (m_fileDevice) m_fileDevice->setBrioDeviceState(BrioDeviceState::FileModeReady);
  return true;
}

bool FilePlaybackManager::stopPlayback() {
  if (!isPlaying()) return false;
  return endPlayback();
}

bool FilePlaybackManager::pausePlayback() {
  if (!isPlaying() || !m_fileDevice) return false;
  m_fileDevice->setBrioDeviceState(BrioDeviceState::FileModePaused);
  // The playing flag stays set; the stopped timer alone is what isPaused() recognises.
  if (m_playbackTimer) m_playbackTimer->stop();
  emit filePlaybackPaused(*m_fileDevice);
  return true;
}

bool FilePlaybackManager::resumePlayback() {
  if (!isPaused() || !m_fileDevice) return false;
  m_fileDevice->setBrioDeviceState(BrioDeviceState::FileModePlaying);
  // Real-time timing goes on from the frame where the pause began.
  m_resumeFrame = m_currentFrame;
  m_playbackStartTime = ZvTimeStamp_now();
  m_playbackTimer->start();
  emit filePlaybackResumed(*m_fileDevice);
  return true;
}

// The positions are reset even without a valid device; only the signals and the result depend on
// one. With m_nextFrame at 0, the next playbackFrame starts again from the first frame.
bool FilePlaybackManager::setPlayBackToStart() {
  m_resumeFrame = m_currentFrame = m_lastPlayedFrame = m_nextFrame = 0;
  if (!m_fileDevice || !m_fileDevice->isValid()) return false;
  emit filePlaybackProgressChanged(*m_fileDevice, 0, 100);
  emit filePlaybackFrameIndexChanged(*m_fileDevice, 0);
  return true;
}

void FilePlaybackManager::handlePlaybackTimer() {
  if (!m_fileDevice) return;
  BrioDevice& device = *m_fileDevice;
  const bool playing = isPlaying();
  // Index of the last frame. An empty file gives 0, so its first tick already reaches the end and
  // completes the playback.
  const uint64_t last = m_frameCount > 0 ? m_frameCount - 1 : 0;
  uint64_t target = 0;
  // A tick that finds nothing new to replay reports no progress either.
  bool advanced = true;
  if (!playing) {
    m_currentFrame = 0;
  } else {
    if (m_playbackMode == 0) {
      const double elapsed = static_cast<double>(ZvTimeStamp_now() - m_playbackStartTime);
      // A clock that was set back would make the elapsed time negative, which must not reach the
      // unsigned cast, so it counts as 0. At 400 Hz the interval is 2.5 ms, so 100 ms after
      // resuming at frame 500 the due value is 40 and the target 540.
      const double due = m_frameInterval > 0 ? std::max(0.0, elapsed / m_frameInterval) : 0.0;
      target = std::min<uint64_t>(static_cast<uint64_t>(due) + m_resumeFrame, last);
    } else if (m_playbackMode == 1) {
      // With 2500 frames the targets are 1000, 2000 and then 2499, where the limit takes hold.
      target = std::min<uint64_t>(m_currentFrame + 1000, last);
    } else {
      target = last;
      if (m_currentFrame == last && last != 0) advanced = false;
    }
    // Frame 0 is exempt because m_currentFrame starts at 0; otherwise the very first frame would
    // never be replayed.
    if (target == m_currentFrame && target != 0) advanced = false;
    if (advanced) {
      m_currentFrame = target;
      emit filePlaybackFrameIndexChanged(device, static_cast<int>(target));
      playbackFrame(static_cast<unsigned long>(target));
      if (!m_fileDevice) return;  // a receiver closed the file
    }
  }
  // The target is an index, so 1 is added to get a count: target 1000 of 2500 frames reports 40,
  // and the last frame reports exactly 100.
  if (advanced && m_frameCount != 0)
    emit filePlaybackProgressChanged(
        device, static_cast<int>(static_cast<double>(target + 1) / static_cast<double>(m_frameCount) * 100.0), 100);
  if (target < last) return;
  emit filePlaybackCompleted(device);
  // Receivers of filePlaybackCompleted still see isPlaying() as true. If one of them stops
  // playback itself, this call finds the flag clear and emits no second state change.
  if (playing) endPlayback();
}

QList<BrioDevice*> FilePlaybackManager::playbackDevices() const {
  QList<BrioDevice*> out;
  for (BrioDevice* c : m_childDevices)
    if (c->isKinetor()) out << c;
  if (m_fileDevice && m_fileDevice->isKinetor()) out << m_fileDevice;
  return out;
}

// Reads the frames from m_nextFrame to end for each tracker and posts them in runs. A target that
// was already handed on returns at once, which also keeps the unsigned subtraction below from
// wrapping.
void FilePlaybackManager::playbackFrame(unsigned long end) {
  if (end < m_nextFrame) return;
  // Runs of at most kPlaybackRun frames of every device per posted event, so a long
  // replay still lets the event loop in between; one post serves all devices. Each
  // device's runs are read in one go.
  constexpr uint64_t kPlaybackRun = 1024;
  // Frames 0 to 2499 give 2499 / 1024 + 1 = 3 runs, of 1024, 1024 and 452 frames.
  const uint64_t runs = (static_cast<uint64_t>(end) - m_nextFrame) / kPlaybackRun + 1;
  std::vector<std::unique_ptr<ReplayEvent>> replays(static_cast<size_t>(runs));
  const QList<BrioDevice*> devices = playbackDevices();
  for (BrioDevice* d : devices) {
    for (uint64_t k = 0; k < runs; ++k) {
      const uint64_t first = m_nextFrame + k * kPlaybackRun;
      const uint64_t count = std::min<uint64_t>(end - first + 1, kPlaybackRun);
      std::vector<ZvDataPacket> run = d->takeSpareRun();
      const bool whole = d->readDataPackets(first, count, run);
      // A run that ended early is still sent with the packets it has. The event for a slot is
      // created by the first device with data for it, so slots without data stay null and are not
      // posted.
      if (!run.empty()) {
        if (!replays[k]) {
          replays[k] = std::make_unique<ReplayEvent>();
          replays[k]->runs.reserve(static_cast<size_t>(devices.size()));
        }
        replays[k]->runs.emplace_back(d, std::move(run));
      }
      // Each device stops at its first empty packet.
      if (!whole) break;
    }
  }
  for (std::unique_ptr<ReplayEvent>& r : replays)
    if (r) QCoreApplication::postEvent(this, r.release());
  // The position moves to end even if a device ran out of packets earlier, so the missing frames
  // are not asked for again in this pass.
  m_lastPlayedFrame = end;
  m_nextFrame = static_cast<uint64_t>(end) + 1;
}

bool FilePlaybackManager::event(QEvent* e) {
  // Other events must reach QObject::event, which among other things runs queued slot calls.
  if (e->type() != ReplayEvent::kind()) return QObject::event(e);
  // A packet handler may destroy this manager. The guard then turns null, and the loop ends
  // without touching a member again.
  const QPointer<FilePlaybackManager> alive(this);
  for (auto& [device, run] : static_cast<ReplayEvent*>(e)->runs) {
    if (device) device->deliverPackets(std::move(run));
    if (!alive) break;
  }
  return true;
}

// Looks ahead from the last played frame first and goes backwards only if that finds nothing. With
// frame 3 played last it tries 3, 4, 5 and so on, then 2, 1, 0. An empty packet ends the forward
// search but is merely skipped on the way back.
void FilePlaybackManager::loadFirstOriDataFrame() {
  if (!m_fileDevice) return;
  const uint64_t from = m_lastPlayedFrame;
  for (BrioDevice* d : playbackDevices()) {
    bool found = false;
    for (uint64_t i = from; m_frameCount > 0 && i < m_frameCount; ++i) {
      const ZvDataPacket packet = d->dataPacketByIndex(static_cast<unsigned int>(i));
      if (ZvDataPacket_empty(&packet)) break;
      if (ZvDataPacket_containsOrientation(&packet)) {
        d->processPacket(packet);
        found = true;
        break;
      }
    }
    // The index runs one above the packet it reads, so the unsigned counter can stop at 0 without
    // wrapping.
    for (uint64_t i = from; !found && i > 0; --i) {
      const ZvDataPacket packet = d->dataPacketByIndex(static_cast<unsigned int>(i - 1));
      if (ZvDataPacket_empty(&packet)) continue;
      if (ZvDataPacket_containsOrientation(&packet)) {
        d->processPacket(packet);
        found = true;
      }
    }
  }
}

// Returns false when the flag already had this value. loadFile relies on that to notice that
// another load has begun in the meantime.
bool FilePlaybackManager::setLoading(bool loading) {
  {
    QMutexLocker lock(&m_mutex);
    if (m_loading == loading) return false;
    m_loading = loading;
  }
  // Outside the lock: receivers may ask the state.
  emit fileLoadingStateChanged(loading);
  return true;
}

// Changes only the flag and announces it; the timer, the positions and the device state belong to
// startPlayback and endPlayback. Clearing the flag needs no device, setting it does.
bool FilePlaybackManager::setPlaying(bool playing) {
  {
    QMutexLocker lock(&m_mutex);
    if (m_playing == playing) return false;
    if (playing && (m_loading || !m_fileDevice || !m_fileDevice->isValid())) return false;
    m_playing = playing;
  }
  emit filePlaybackStateChanged(playing);
  return true;
}

// A path that is not an existing directory is ignored, and the previous one stays in force.
void FilePlaybackManager::setCurrentDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) m_currentDirectory = path;
}

void FilePlaybackManager::setOpenFileDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) m_openFileDirectory = path;
}

// Must come before anything that can fail, since the error and cancel signals take the file name
// from m_fileName.
void FilePlaybackManager::initializeFileLoad(const QString& fileName) {
  m_fileName = fileName;
  emit fileLoadingInitiated(fileName);
}

// The error is emitted first because finalizeFileLoad clears m_fileName. A missing file leaves the
// control open, but the finalisation still closes a file that was open before.
void FilePlaybackManager::fileLoadError(FileError::Type type, const QString& text) {
  emit fileLoadingError(m_fileName, type, text);
  finalizeFileLoad(false, false, type != FileError::FileDoesNotExist);
}

void FilePlaybackManager::loadFile(const QString& fileName) {
  if (isLoading()) {
    // A device that refuses the abort has finished its load and is about to report it:
    // the new request is refused once rather than repeated.
    if (!cancelLoading()) {
      emit fileLoadingError(fileName, FileError::CouldNotLoad, QStringLiteral("Could not load file"));
      return;
    }
  }
  initializeFileLoad(fileName);
  if (!QFileInfo::exists(fileName)) {
    fileLoadError(FileError::FileDoesNotExist, QStringLiteral("File does not exist"));
    return;
  }
  if (isPlaying()) stopPlayback();
  closeFile();
  if (m_control.deviceCount() > 0) m_control.close();
  // Fails only if a load is already marked as running, which can happen when a receiver of the
  // signals emitted above has started one.
  if (!setLoading(true)) {
    fileLoadError(FileError::CouldNotLoad, QStringLiteral("Could not load file"));
    return;
  }
  BrioDevice* device = m_control.requestFileDevice(fileName);
  const ZvDeviceId id = device->deviceId();
  bool usable = device->isValid();
  // A wireless master counts as usable only if it has at least one valid child.
  if (usable && ZvDeviceId_isWirelessMaster(&id)) {
    const ZvDeviceId child = device->getFirstChildDeviceId();
    usable = ZvDeviceId_isValid(&child) != 0;
  }
  if (!usable) {
    // m_fileDevice is not set yet, so closeFile would not return this device; it has to be given
    // back here.
    if (device->isValid()) {
      m_control.deleteDeviceAndChildren(id);
      m_control.releaseDevice(*device);
    }
    fileLoadError(FileError::NoFileDevice, QStringLiteral("Failed to get file device"));
    return;
  }
  m_fileDevice = device;
  requestChildDevices();
  device->setBrioDeviceState(BrioDeviceState::FileModeOpen);
  emit fileOpened(*device);
  // Direct connections run the handlers before the emitting call returns. handleDeviceDestroyed
  // can thus still read the device's id, and a completion reported inside loadLogFile arrives
  // while m_startingLoad is set.
  connect(device, &BrioDevice::closed, this, &FilePlaybackManager::handleDeviceDestroyed, Qt::DirectConnection);
  connect(device, &BrioDevice::fileLoadingProgressChanged, this, &FilePlaybackManager::fileLoadingProgressChanged,
          Qt::DirectConnection);
  connect(device, &BrioDevice::fileLoadingStarted, this, &FilePlaybackManager::handleFileLoadingStarted,
          Qt::DirectConnection);
  connect(device, &BrioDevice::fileLoadingCompleted, this, &FilePlaybackManager::handleFileLoadCompleted,
          Qt::DirectConnection);
  loadFile(*device);
}

// Works on m_fileDevice and not on its argument, because the options dialog runs an event loop in
// which the device can disappear. Hence the repeated null check after it.
void FilePlaybackManager::loadFile(BrioDevice&) {
  if (!m_fileDevice) return;
  if (!selectScenarioOk(*m_fileDevice)) {
    // The device may have gone while the dialog was open; that already ended the load.
    if (!isLoading()) return;
    emit fileLoadingCancelled(m_fileName);
    finalizeFileLoad(false, false, true);
    return;
  }
  if (!m_fileDevice) return;
  showFileLoadingDialog(*m_fileDevice);
  // A refused start may be reported twice, by the completion signal and by the return value. While
  // this flag is set the signal is ignored, so one LoadRefused error results.
  m_startingLoad = true;
  const bool started = m_fileDevice->loadLogFile();
  m_startingLoad = false;
  if (!started) fileLoadError(FileError::LoadRefused, QStringLiteral("Failed to load file"));
}

// Decides whether the load may go on. An IMU passes at once, and so does a file with orientation
// data unless reprocessing is allowed in the settings; otherwise the user has to accept the
// options dialog. For a wireless master the first child is examined in its place.
bool FilePlaybackManager::selectScenarioOk(BrioDevice& device) {
  const ZvDeviceId id = device.deviceId();
  if (ZvDeviceId_isImu(&id)) return true;
  BrioDevice* chosen = &device;
  // Declared at function level because chosen may point to the requester's device, which is needed
  // until the dialog has closed.
  std::unique_ptr<BrioDeviceRequester> child;
  if (ZvDeviceId_isWirelessMaster(&id)) {
    const ZvDeviceId childId = device.getFirstChildDeviceId();
    if (!ZvDeviceId_isValid(&childId)) return false;
    child = std::make_unique<BrioDeviceRequester>(m_control, childId);
    if (!child->isValid()) return false;
    chosen = child->device();
  }
  bool orientation = chosen->hasDataEnabled(kOrientationGroup);
  // A unit without an output configuration of its own sends what its master is set to.
  if (child && chosen->outputConfiguration().count() == 0) orientation = device.hasDataEnabled(kOrientationGroup);
  QSettings settings;
  const bool allow = settings.value(QStringLiteral("advanced/allowreprocessing"), false).toBool();
  if (!allow && orientation) return true;
  QPointer<ProcessingOptionsDialog> dialog = new ProcessingOptionsDialog(*chosen, m_parentWidget);
  const int result = UserPrompt::instance().exec(dialog);
  // The standard run deletes the dialog when it closes; a prompt that only answers does not.
  delete dialog.data();
  return result == QDialog::Accepted;
}

void FilePlaybackManager::showFileLoadingDialog(BrioDevice& device) {
  // The signals are connected only when the dialog is created, so showing an existing one again
  // does not double the handlers.
  if (!m_loadingDialog) {
    m_loadingDialog = new FileLoadingDialog(m_control, device, m_parentWidget);
    connect(m_loadingDialog, &FileLoadingDialog::cancelled, this, &FilePlaybackManager::handleFileLoadCancel);
    connect(m_loadingDialog, &FileLoadingDialog::reload, this, &FilePlaybackManager::handleFileLoadReload);
    connect(m_loadingDialog, &FileLoadingDialog::stopped, this, &FilePlaybackManager::handleFileLoadStopped);
  }
  m_loadingDialog->setModal(false);
  m_loadingDialog->show();
}

void FilePlaybackManager::deleteLoadingDialog() {
  delete m_loadingDialog.data();
  m_loadingDialog = nullptr;
}

// Each device requested here has to be released once, which closeFile or releaseChildDevices does.
void FilePlaybackManager::requestChildDevices() {
  if (!m_fileDevice) return;
  const ZvDeviceIdArray ids = m_fileDevice->childDeviceIds();
  for (ZvSize i = 0; i < ids.size; ++i) m_childDevices.append(m_control.requestDevice(ids[i]));
}

void FilePlaybackManager::releaseChildDevices() {
  for (BrioDevice* d : m_childDevices) m_control.releaseDevice(*d);
  m_childDevices.clear();
}

// Nothing changes unless the device accepts the abort; loadFile takes the false as a reason to
// refuse its new request.
bool FilePlaybackManager::cancelLoading() {
  if (!isLoading() || !m_fileDevice || !m_fileDevice->abortLoadFile()) return false;
  emit fileLoadingCancelled(m_fileName);
  finalizeFileLoad(false, false, true);
  return true;
}

void FilePlaybackManager::reloadFile() {
  if (!m_fileDevice) return;
  // The name is copied into a QString before loadFile closes the device it came from.
  loadFile(QString::fromUtf8(m_fileDevice->logFileName().c_str()));
}

void FilePlaybackManager::handleFileLoadingStarted(BrioDevice& device) {
  if (m_fileDevice) m_fileDevice->setBrioDeviceState(BrioDeviceState::FileModeLoading);
  emit fileLoadingStarted(device);
}

void FilePlaybackManager::handleFileLoadCompleted(BrioDevice&, int result) {
  // The device's refusal to start is answered by the caller of its load.
  if (m_startingLoad) return;
  if (result != 0) {
    fileLoadError(FileError::LoadFailed, QString::fromUtf8(ZvResultValue_toString(result)));
    return;
  }
  m_currentFrame = m_lastPlayedFrame = m_resumeFrame = 0;
  if (m_fileDevice && m_fileDevice->isValid()) {
    emit filePlaybackProgressChanged(*m_fileDevice, 0, 100);
    emit filePlaybackFrameIndexChanged(*m_fileDevice, 0);
  }
  // Receivers still see isLoading() as true and the previous frame count. Both are brought up to
  // date in finalizeFileLoad, which then emits fileLoadingFinalized.
  if (m_fileDevice) emit fileLoadingCompleted(*m_fileDevice);
  finalizeFileLoad(true, false, false);
}

void FilePlaybackManager::handleFileLoadCancel() { cancelLoading(); }

void FilePlaybackManager::handleFileLoadReload() {
  // m_finalizing is tested before the abort, since finalizeFileLoad would return at once and the
  // load would be aborted without a reload.
  if (!m_fileDevice || m_finalizing || !m_fileDevice->abortLoadFile()) return;
  finalizeFileLoad(false, true, true);
}

void FilePlaybackManager::handleFileLoadStopped() {
  if (!m_fileDevice || !m_fileDevice->abortLoadFile()) return;
  emit fileLoadingStopped(*m_fileDevice);
  // Stopping counts as success: the file stays open, and the frame count is taken from the packets
  // queued so far.
  finalizeFileLoad(true, false, false);
}

// Common end of a load, whatever its outcome. Closing the file below makes the device report its
// closure, which leads back here through handleDeviceDestroyed while the loading flag is still
// set; m_finalizing turns that nested call away.
void FilePlaybackManager::finalizeFileLoad(bool success, bool reload, bool closeControl) {
  if (m_finalizing) return;
  m_finalizing = true;
  if (success) {
    calculateFileInfo();
    deleteLoadingDialog();
  } else {
    deleteLoadingDialog();
    closeFile();
  }
  setLoading(false);
  const QString name = m_fileName;
  m_fileName.clear();
  if (!success && closeControl) m_control.close();
  // Cleared before the reload, because loadFile can fail and needs to come through here again.
  m_finalizing = false;
  if (reload) {
    loadFile(name);
    return;
  }
  if (m_fileDevice)
    m_fileDevice->setBrioDeviceState(success ? BrioDeviceState::FileModeReady : BrioDeviceState::FileModeOpen);
  if (success) emit fileLoadingFinalized(name);
}

void FilePlaybackManager::calculateFileInfo() {
  m_frameCount = 0;
  const ZvDeviceIdArray ids = m_control.ktDeviceIds();
  for (ZvSize i = 0; i < ids.size; ++i) {
    BrioDeviceRequester r(m_control, ids[i]);
    // The longest queue decides, so playback runs until the device with the most packets is done.
    m_frameCount = std::max<uint64_t>(m_frameCount, r.device()->queueLength());
  }
  if (!m_fileDevice) return;
  m_updateRate = m_fileDevice->updateRate();
  // Without a rate of its own, the device gets the highest configured frequency, or 400 if there
  // is none. Entries of 0xFFFF are left out, as they would win as 65535: 100, 0xFFFF and 50 give
  // 100 and an interval of 10 ms. The rate is never 0 at the division.
  if (m_updateRate == 0) {
    const ZvOutputConfigurationArray config = m_fileDevice->outputConfiguration();
    for (ZvSize i = 0; i < config.size; ++i)
      if (config[i].frequency != 0xFFFF) m_updateRate = std::max<double>(m_updateRate, config[i].frequency);
    if (m_updateRate == 0) m_updateRate = 400;
  }
  m_frameInterval = 1000.0 / m_updateRate;
  QSettings settings;
  // Cut to whole seconds before the multiplication: 2500 frames at 400 Hz last 6.25 s and are
  // stored as 6000.
  if (settings.value(QStringLiteral("autoFileTimeAdjust"), false).toBool())
    settings.setValue(QStringLiteral("maximumDisplayTimeFile"),
                      static_cast<uint32_t>(static_cast<uint64_t>(m_frameCount / m_updateRate) * 1000));
}

void FilePlaybackManager::closeFile() {
  if (isPlaying()) stopPlayback();
  if (isLoading()) {
    if (!m_fileDevice) return;
    // An accepted abort leads through finalizeFileLoad into a nested closeFile that does the
    // actual closing, so the check below then finds no device. If the abort is refused, the device
    // is closed here all the same.
    if (!m_finalizing && m_fileDevice->abortLoadFile()) {
      emit fileLoadingCancelled(m_fileName);
      finalizeFileLoad(false, false, true);
    }
  }
  if (!m_fileDevice) return;
  // Copies are needed because handleDeviceDestroyed clears both members during
  // deleteDeviceAndChildren, and the releases come after it.
  BrioDevice* device = m_fileDevice;
  const QList<BrioDevice*> children = m_childDevices;
  // Detaches at once (handleDeviceDestroyed forgets them); the wrappers go at their last
  // release, which is ours.
  m_control.deleteDeviceAndChildren(device->deviceId());
  m_fileDevice = nullptr;
  m_childDevices.clear();
  for (BrioDevice* c : children) m_control.releaseDevice(*c);
  m_control.releaseDevice(*device);
}

void FilePlaybackManager::handleDeviceDestroyed() {
  if (isPlaying()) stopPlayback();
  const bool wasLoading = isLoading();
  // A finalisation that closes the file reports its own outcome.
  if (wasLoading && !m_finalizing) emit fileLoadingCancelled(m_fileName);
  // Emitted before the pointer is cleared, because the id is read from the device.
  if (m_fileDevice) emit fileClosed(m_fileDevice->deviceId());
  {
    // startPlayback and setPlaying test m_fileDevice under the same lock.
    QMutexLocker lock(&m_mutex);
    m_loadingDialog = nullptr;
    m_fileDevice = nullptr;
    m_childDevices.clear();
  }
  // Comes last, when m_fileDevice is already null, so the closeFile inside it returns without
  // closing the device a second time.
  if (wasLoading) finalizeFileLoad(false, false, true);
}
