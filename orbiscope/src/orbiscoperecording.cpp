// The main window's recording and restore commands: the record action, its animation,
// the status-bar counts of recording, waiting and flushing devices, and the restoring of
// a device's communication settings.
#include <QAction>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QToolBar>

#include "blinkinglabel.h"
#include "devicemodel.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "journaller.h"
#include "restorecommunicationdialog.h"
#include "orbiscope.h"
#include "shellwidgets.h"
#include "userprompt.h"

namespace {
const char* const kRecordIcon = ":/orbiscope/Resources/playbackToolbar/record-32n";
}  // namespace

void Orbiscope::constructFileRecordManager() {
  m_fileRecordManager = new FileRecordManager(*m_control, *m_deviceController, m_mdiArea);
  m_fileRecordManager->setCurrentDirectory(getCurrentDirectory());
  m_recordAction = m_playbackToolBar->addAction(QIcon(QString::fromLatin1(kRecordIcon)), tr("Record"));
  m_recordAction->setObjectName(QStringLiteral("actionRecord"));
  m_recordAction->setCheckable(true);
  QStringList frames;
  for (int i = 1; i <= 4; ++i) frames << QStringLiteral(":/orbiscope/Resources/playbackToolbar/recording%1-32n").arg(i);
  m_recordAnimation = new AnimatedIcon(frames, QString::fromLatin1(kRecordIcon), this);
  m_recordAnimation->setAction(m_recordAction);
  // triggered: user actions only, so the state set from the manager does not come back here.
  connect(m_recordAction, &QAction::triggered, this, &Orbiscope::setRecording);
  connect(m_fileRecordManager, &FileRecordManager::recordingStateChanged, this, [this](bool recording) {
    m_recordAction->setChecked(recording);
    if (recording) m_recordAnimation->start(m_recordAction, 250);
    else m_recordAnimation->stop();
  });
  // One blinking label per count, empty while the count is 0.
  auto addCount = [this](const char* name, const QString& format, BlinkingLabel*& label) {
    label = new BlinkingLabel(this);
    label->setObjectName(QLatin1String(name));
    statusBar()->addPermanentWidget(label);
    return [label, format](size_t count, size_t) {
      if (count == 0) {
        label->stop();
        label->setText(QString());
        return;
      }
      label->setBlinkingText(format.arg(count));
      label->start();
    };
  };
  connect(m_fileRecordManager, &FileRecordManager::numberOfRecordingDevicesChanged, this,
          addCount("recordingCountLabel", tr("Recording: %1"), m_recordingCountLabel));
  connect(m_fileRecordManager, &FileRecordManager::numberOfWaitingForRecordingStartDevicesChanged, this,
          addCount("waitingCountLabel", tr("Waiting for start: %1"), m_waitingCountLabel));
  connect(m_fileRecordManager, &FileRecordManager::numberOfFlushingDevicesChanged, this,
          addCount("flushingCountLabel", tr("Flushing: %1"), m_flushingCountLabel));
}

void Orbiscope::setRecording(bool) {
  if (!m_fileRecordManager || m_shutDown) return;
  if (!m_fileRecordManager->recordingState()) {
    m_fileRecordManager->startRecording();
  } else {
    bool stop = true;
    if (RecordingButtonConflictsWithSyncDialog::needToShowDialog(m_control)) {
      RecordingButtonConflictsWithSyncDialog dialog(this);
      stop = UserPrompt::instance().exec(&dialog) == QDialog::Accepted;
    }
    JLOG(ALERT, "stop recording: " << stop);
    if (stop) m_fileRecordManager->stopRecording();
  }
  m_recordAction->setChecked(m_fileRecordManager->recordingState());
}

void Orbiscope::constructRestoreCommunicationAction() {
  QAction* restore = m_devicesMenu->addAction(tr("&Restore Communication..."));
  restore->setObjectName(QStringLiteral("actionRestoreCommunication"));
  connect(restore, &QAction::triggered, this, &Orbiscope::restoreCommunication);
}

void Orbiscope::restoreCommunication() {
  if (m_shutDown || m_control->isScanning()) return;
  JLOG(ALERT, "closing all hardware for a restore");
  m_filePlaybackManager->closeFile();
  m_deviceModel->clear();
  m_control->close();
  QPointer<RestoreCommunicationDialog> dialog = new RestoreCommunicationDialog(*m_control, this);
  bool closed = false;
  connect(dialog, &QDialog::finished, dialog, [&closed] { closed = true; });
  const int result = UserPrompt::instance().exec(dialog);
  JLOG(ALERT, "restore dialog closed: " << result);
  // The standard run deletes the dialog when it closes; a prompt that only answers leaves
  // it open, and one that closed it leaves its deletion pending. Closing stops the
  // procedure, once whatever the state.
  if (dialog) {
    if (!closed) dialog->reject();
    delete dialog.data();
  }
  doScanAllPorts();
}
