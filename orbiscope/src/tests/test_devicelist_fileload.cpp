#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "fileloadingdialog.h"
#include "fileplaybackmanager.h"
#include "processingoptionsdialog.h"
#include "userprompt_test_helpers.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class FileLoadTest : public DeviceModelFixture {
 protected:
  void SetUp() override {
    DeviceModelFixture::SetUp();
    QSettings().clear();
    ASSERT_TRUE(folder.isValid());
    prompt = std::make_unique<ScriptedUserPrompt>();
  }
  void TearDown() override {
    manager.reset();
    prompt.reset();
    DeviceModelFixture::TearDown();
  }
  // A recording of the simulated sim:2 unit, with the ports closed afterwards.
  QString recordSim2(int packets = 40) {
    const QString path = QDir(folder.path()).filePath(QStringLiteral("sim2.ktb"));
    EXPECT_TRUE(open("sim:2"));
    {
      BrioDeviceRequester r(*control, briotestId(kSim2));
      devlistRecord(*r.device(), path, packets);
    }
    control->close();
    QCoreApplication::processEvents();
    return path;
  }
  void makeManager() { manager = std::make_unique<FilePlaybackManager>(*control, nullptr); }
  // The outcome signals of one load, in order, as text.
  void track() {
    auto add = [this](const QString& s) { events << s; };
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingInitiated, [add](const QString&) { add("initiated"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingError, [add](const QString&, int t, const QString& m) {
      add(QStringLiteral("error %1 %2").arg(t).arg(m));
    });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingCancelled, [add](const QString&) { add("cancelled"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingCompleted, [add](BrioDevice&) { add("completed"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingFinalized, [add](const QString&) { add("finalized"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileClosed, [add](const ZvDeviceId&) { add("closed"); });
  }
  bool waitLoadEnd() {
    return briotestWait([this] { return !manager->isLoading(); }, 20000);
  }
  QTemporaryDir folder;
  std::unique_ptr<ScriptedUserPrompt> prompt;
  std::unique_ptr<FilePlaybackManager> manager;
  QStringList events;
};

TEST_F(FileLoadTest, Sim2RecordingLoadsThroughTheOptionsAndLoadingDialogs) {
  const QString path = recordSim2();
  makeManager();
  track();
  prompt->dialogAnswers << QDialog::Accepted;
  bool dialogSeen = false;
  QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingStarted, [&](BrioDevice&) {
    dialogSeen = manager->loadingDialog() && manager->loadingDialog()->isVisible();
  });
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(events, (QStringList{"initiated", "completed", "finalized"}));
  ASSERT_EQ(prompt->calls().size(), 1u);
  EXPECT_EQ(prompt->calls()[0].kind, "exec");
  EXPECT_EQ(prompt->calls()[0].title, "Select Processing Options");
  EXPECT_TRUE(dialogSeen);
  EXPECT_EQ(manager->loadingDialog(), nullptr);
  BrioDevice* file = manager->fileDevice();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->deviceId(), briotestId(kSim2));
  EXPECT_EQ(file->brioDeviceState(), BrioDeviceState::FileModeReady);
  EXPECT_GT(manager->frameCount(), 30u);
  EXPECT_EQ(manager->frameCount(), file->queueLength());
  EXPECT_DOUBLE_EQ(manager->getPlaybackFrameInterval(), 1000.0 / file->updateRate());
  EXPECT_FALSE(manager->isLoading());

  // A missing name closes the open file but not the control.
  events.clear();
  manager->loadFile(path + "-gone");
  EXPECT_EQ(events, (QStringList{"initiated", "error 0 File does not exist", "closed"}));
  EXPECT_EQ(manager->fileDevice(), nullptr);
  EXPECT_GT(control->deviceCount(), 0);

  prompt->dialogAnswers << QDialog::Accepted;
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  manager->closeFile();
  EXPECT_EQ(events.last(), "closed");
  EXPECT_EQ(manager->fileDevice(), nullptr);
  // Nothing of the file is left, not even a detached wrapper.
  EXPECT_EQ(control->getExistingDevice(briotestId(kSim2)), nullptr);
}

TEST_F(FileLoadTest, FailuresAndCancellationsReportOnceAndCloseWhatWasOpen) {
  const QString path = recordSim2();
  const QString text = QDir(folder.path()).filePath(QStringLiteral("notes.ktb"));
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are not the blocks of a log file\n");
  }
  struct Case {
    const char* what;
    QString name;
    QList<int> answers;
    QStringList events;
    bool controlClosed;
  };
  const std::vector<Case> cases = {
      {"missing", path + "-gone", {}, {"initiated", "error 0 File does not exist"}, false},
      {"text file", text, {}, {"initiated", "error 2 Failed to get file device"}, true},
      {"declined", path, {QDialog::Rejected}, {"initiated", "cancelled", "closed"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(open("sim:0"));
    makeManager();
    track();
    events.clear();
    prompt->dialogAnswers = c.answers;
    manager->loadFile(c.name);
    ASSERT_TRUE(waitLoadEnd());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(manager->fileDevice(), nullptr);
    EXPECT_EQ(control->deviceCount() == 0, c.controlClosed);
    manager.reset();
    control->close();
  }
}

TEST_F(FileLoadTest, StateReceiversMayAskTheStateAndALoadOverALoadedFileClosesIt) {
  const QString path = recordSim2();
  makeManager();
  QList<bool> seen;
  QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingStateChanged,
                   [&](bool) { seen << manager->isLoading(); });
  prompt->dialogAnswers << QDialog::Accepted << QDialog::Accepted;
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(seen, (QList<bool>{true, false}));
  track();
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(events, (QStringList{"initiated", "closed", "completed", "finalized"}));
  EXPECT_NE(manager->fileDevice(), nullptr);
}

TEST_F(FileLoadTest, LoadingWidgetShowsTheReportedProgress) {
  const QString path = recordSim2();
  BrioDevice* file = control->requestFileDevice(path);
  ASSERT_TRUE(file->isValid());
  {
    FileLoadingDialog dialog(*control, *file);
    FileLoadingWidget* w = dialog.widget();
    auto* pos = w->findChild<QLineEdit*>("filePosLineEdit");
    auto* orientation = w->findChild<QLineEdit*>("orientationDataAvailableLineEdit");
    auto* bar = w->findChild<QProgressBar*>();
    auto* cancel = w->findChild<QPushButton*>("cancelPushButton");
    ASSERT_TRUE(pos && orientation && bar && cancel);
    QSignalSpy reload(&dialog, &FileLoadingDialog::reload), cancelled(&dialog, &FileLoadingDialog::cancelled);
    // Before the start nothing is taken over and Reload says nothing.
    w->findChild<QPushButton*>("reloadPushButton")->click();
    EXPECT_EQ(reload.count(), 0);
    dialog.changeFileLoadingProgress(*file, 25, 100);
    EXPECT_NE(bar->value(), 25);

    w->handleFileLoadingStarted();
    dialog.changeFileLoadingProgress(*file, 25, 100);
    const qint64 size = file->logFileSize();
    ASSERT_GT(size, 0);
    EXPECT_EQ(pos->text(), QStringLiteral("%1 / %2 (25%)").arg(size / 4).arg(size));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(orientation->text(), "Not Available in file: Using BRIO profile to generate");
    w->findChild<QPushButton*>("reloadPushButton")->click();
    EXPECT_EQ(reload.count(), 1);
    cancel->click();
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(cancelled.count(), 1);

    w->handleDeviceAboutToClose();
    dialog.changeFileLoadingProgress(*file, 75, 100);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(pos->text(), "<device closing...>");
  }
  control->releaseDevice(*file);
}

TEST_F(FileLoadTest, ProcessingOptionsShowTheFamilysRowsAndWriteTheFlags) {
  struct Case {
    const char* port;
    uint64_t id;
    QStringList boxes;
  };
  // sim:0 a KTa, sim:1 a KTa-N with a satellite receiver, sim:2 a KTa of the Q series.
  const std::vector<Case> cases = {{"sim:0", kSim0, {"kelmCheckBox", "iccCheckBox"}},
                                   {"sim:1", kSim1, {"iccCheckBox"}},
                                   {"sim:2", kSim2, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ASSERT_TRUE(open(c.port));
    BrioDeviceRequester r(*control, briotestId(c.id));
    ProcessingOptionsDialog dialog(*r.device());
    EXPECT_EQ(dialog.windowTitle(), "Select Processing Options");
    QStringList boxes;
    for (QCheckBox* b : dialog.findChildren<QCheckBox*>()) boxes << b->objectName();
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_GE(dialog.width(), QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 125);
  }
  BrioDeviceRequester r(*control, briotestId(kSim0));
  BrioDevice& d = *r.device();
  ASSERT_TRUE(d.setDeviceOptionFlags(0x80, 0x10 | 0x20));
  auto* dialog = new ProcessingOptionsDialog(d);
  auto* kelm = dialog->findChild<QCheckBox*>("kelmCheckBox");
  auto* icc = dialog->findChild<QCheckBox*>("iccCheckBox");
  ASSERT_TRUE(kelm && icc);
  EXPECT_FALSE(kelm->isChecked());
  EXPECT_TRUE(icc->isChecked());
  kelm->setChecked(true);
  icc->setChecked(false);
  QPointer<ProcessingOptionsDialog> alive(dialog);
  dialog->accept();
  EXPECT_EQ(d.deviceOptionFlags() & (0x10 | 0x80), 0x10u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  delete alive.data();
}

}  // namespace
