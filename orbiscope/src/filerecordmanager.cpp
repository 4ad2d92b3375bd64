/*
 * Starts and stops recording on all devices and keeps account of which ones are recording,
 * flushing or waiting to start. Device state changes and closures update three collections of ids;
 * each handler takes the sizes before its change, and notifyChanges compares them with the new
 * ones and emits what differs. Flushing reports feed a progress dialog, which is armed when the
 * first device starts flushing and deleted when the last one has finished.
 */
#include "filerecordmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <climits>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicecontroller.h"
#include "userprompt.h"

// The QObject base gets no parent, so the creator owns the manager; the widget only serves as
// parent for message boxes and dialogs.
FileRecordManager::FileRecordManager(BrioControl& control, DeviceController& controller, QWidget* parent)
    : QObject(nullptr), m_control(control), m_parentWidget(parent), m_controller(controller) {
  connect(&m_control, &BrioControl::deviceStateChange, this, &FileRecordManager::handleDeviceStateChange);
  connect(&m_control, &BrioControl::flushingProgress, this, &FileRecordManager::handleFlushingProgress);
  connect(&m_control, &BrioControl::aboutToCloseDevice, this, &FileRecordManager::handleAboutToCloseDevice);
}

FileRecordManager::~FileRecordManager() { deleteFlushingDialog(); }

void FileRecordManager::setCurrentDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) m_currentDirectory = path;
}

// Returns true once the controller has been told to record, and false if the user declines or the
// folder cannot be created.
bool FileRecordManager::startRecording() {
  const QString folder = m_currentDirectory;
  // The empty check is needed because QDir takes an empty path as the working directory, which
  // exists. An empty folder is therefore treated as missing, and mkpath is not tried for it.
  if (!folder.isEmpty() && QDir(folder).exists()) {
    m_controller.startRecordingAll();
    return true;
  }
  UserPrompt::Box question;
  question.icon = QMessageBox::Question;
  question.title = tr("Directory Does Not Exist");
  question.text = tr("The directory \"%1\" does not exist.").arg(folder);
  question.informativeText = tr("Create it and continue measuring?");
  question.buttons = QMessageBox::Yes | QMessageBox::No;
  question.defaultButton = QMessageBox::No;
  if (UserPrompt::instance().messageBox(m_parentWidget, question) != QMessageBox::Yes) return false;
  if (!folder.isEmpty() && QDir().mkpath(folder)) {
    m_controller.startRecordingAll();
    return true;
  }
  // Shown without waiting; it deletes itself when closed.
  auto* box = new QMessageBox(QMessageBox::Critical, tr("Error Creating Directory"),
                              tr("The directory \"%1\" could not be created.").arg(folder), QMessageBox::Ok,
                              m_parentWidget);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  UserPrompt::instance().open(box);
  return false;
}

void FileRecordManager::stopRecording() { m_controller.stopRecordingAll(); }

void FileRecordManager::signalRecordError(RecordError::Type type, const QString& text) { emit recordError(type, text); }

void FileRecordManager::onNumberOfRecordingDevicesChanged(size_t newCount, size_t oldCount) {
  emit numberOfRecordingDevicesChanged(newCount, oldCount);
}

void FileRecordManager::onNumberOfFlushingDevicesChanged(size_t newCount, size_t oldCount) {
  // Only the steps from none to some and from some to none matter here; going from 1 to 2 devices
  // leaves the dialog as it is.
  if (oldCount == 0 && newCount != 0) m_dialogArmed = true;
  if (oldCount != 0 && newCount == 0) {
    m_dialogArmed = false;
    deleteFlushingDialog();
  }
  emit numberOfFlushingDevicesChanged(newCount, oldCount);
}

void FileRecordManager::onNumberOfWaitingForRecordingStartDevicesChanged(size_t newCount, size_t oldCount) {
  emit numberOfWaitingForRecordingStartDevicesChanged(newCount, oldCount);
}

// The caller must take the sizes before it changes a collection, or no difference would be seen.
void FileRecordManager::notifyChanges(const Sizes& before) {
  const Sizes now = sizes();
  if (now.recording != before.recording) onNumberOfRecordingDevicesChanged(now.recording, before.recording);
  if (now.flushing != before.flushing) {
    // Old reports are dropped when the last device is done, since they would otherwise compete
    // with those of the next flush.
    if (m_flushing.empty()) m_flushingProgress.clear();
    onNumberOfFlushingDevicesChanged(now.flushing, before.flushing);
  }
  if (now.state != before.state) emit recordingStateChanged(now.state);
  if (now.waiting != before.waiting) onNumberOfWaitingForRecordingStartDevicesChanged(now.waiting, before.waiting);
}

void FileRecordManager::handleDeviceStateChange(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                                BrioDeviceState::Type oldState) {
  const Sizes before = sizes();
  {
    // The inner block ends the requester before notifyChanges runs the receivers.
    BrioDeviceRequester requester(m_control, id);
    if (requester.device()->recordingStarted(newState, oldState)) m_recording.insert(id);
    else if (BrioControl::recordingStopped(newState, oldState)) m_recording.erase(id);
    if (BrioControl::flushingStarted(newState, oldState)) m_flushing.insert(id);
    else if (BrioControl::flushingStopped(newState, oldState)) m_flushing.erase(id);
    // Unlike the other two, waiting needs no stop transition: any change that does not begin it
    // removes the device.
    if (BrioControl::waitingForRecordingStart(newState, oldState)) m_waiting.insert(id);
    else m_waiting.erase(id);
  }
  notifyChanges(before);
}

// A closing device is taken out of all three, whatever its last state was.
void FileRecordManager::handleAboutToCloseDevice(const ZvDeviceId& id) {
  const Sizes before = sizes();
  m_recording.erase(id);
  m_flushing.erase(id);
  m_waiting.erase(id);
  notifyChanges(before);
}

void FileRecordManager::handleFlushingProgress(int current, int total, ZvDeviceId id, const QString&) {
  // Reports out of range are taken into it, so that the dialog stays consistent.
  total = std::max(0, total);
  current = std::min(std::max(0, current), total);
  m_flushingProgress[id] = {current, total};
  // current counts what is still outstanding, so total - current is the part done, and the device
  // with the least done is shown. With 30 of 100 and 80 of 100 left, the second is chosen and the
  // bar stands at 20. The start value loses to any smaller result, and the limits above keep the
  // subtraction from overflowing.
  FlushingProgress chosen{0, INT_MAX};
  for (const auto& e : m_flushingProgress)
    if (e.second.total - e.second.current < chosen.total - chosen.current) chosen = e.second;
  if (m_dialogArmed) {
    // The first report uses up the arming even if nothing is outstanding, so that flush then gets
    // no dialog.
    m_dialogArmed = false;
    if (chosen.current != 0) {
      createProgressDialog();
      m_flushingDialog->show();
    }
  }
  if (m_flushingDialog) {
    m_flushingDialog->setMaximum(chosen.total);
    m_flushingDialog->setValue(chosen.total - chosen.current);
  }
}

void FileRecordManager::createProgressDialog() {
  if (m_flushingDialog) return;
  m_flushingDialog = new ProgressDialog(m_parentWidget, Qt::Dialog | Qt::WindowTitleHint);
  m_flushingDialog->setWindowTitle(tr("Flushing..."));
  const size_t n = m_recording.size();
  m_flushingDialog->setLabelText(tr("Retransmitting missed data for %1 device%2")
                                     .arg(n)
                                     .arg(n == 1 ? QString() : QStringLiteral("s")));
  m_flushingDialog->setCancelButtonText(QStringLiteral("Abort"));
  // An empty range shows a busy indicator until handleFlushingProgress sets a real maximum.
  m_flushingDialog->setRange(0, 0);
  m_flushingDialog->setValue(0);
  m_flushingDialog->setMinimumDuration(1000);
  connect(m_flushingDialog, &QProgressDialog::canceled, this, &FileRecordManager::handleAbortFlushing);
}

// Only asks for the abort. The dialog is deleted once the number of flushing devices has dropped
// to zero.
void FileRecordManager::handleAbortFlushing() {
  if (m_flushingDialog) m_flushingDialog->setCancelButtonText(QStringLiteral("Aborting..."));
  m_controller.abortFlushingAll();
}

void FileRecordManager::deleteFlushingDialog() {
  delete m_flushingDialog.data();
  m_flushingDialog = nullptr;
}
