/*
 * Checks how recording, waiting and flushing devices are counted, how the flush dialog follows
 * them, how a missing target folder is handled, and what ends up in the recorded files. The first
 * three tests call the manager directly with invented state changes, progress reports or folders.
 * The last two run a simulated station with radio units, where packet loss makes a flush necessary
 * once recording stops. In those two the manager and controller are dropped before the simulated
 * world is replaced and then rebuilt on the control, since both are constructed from it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>

#include "devicecontroller.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "userprompt_test_helpers.h"
#include "wireless.h"

// googletest finds this by argument-dependent lookup, so it has to stay in the global namespace
// where QString lives. With it a failed comparison prints the text itself.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The path is put together on each call from the current value of folder, so a test may set folder
// after the controller has been built with this namer. The playback test opens its files by the
// same KT_ pattern.
class FolderNamer : public LogFileNamer {
 public:
  QString folder;
  QString logFileName(const BrioDevice& device) override {
    ZvString text;
    ZvDeviceId_toString(&device.deviceId(), &text);
    return folder + QStringLiteral("/KT_%1.ktb").arg(QString::fromUtf8(text.c_str()));
  }
  void reportLogFileError(const BrioDevice&, const QString&, ZvResultValue) override { ++errors; }
  int errors = 0;
};

using S = BrioDeviceState;

class RecordManagerTest : public DeviceModelFixture {
 protected:
  // The controller is built first because the manager's constructor takes it. A failed ASSERT here
  // leaves the later pointers empty.
  void SetUp() override {
    DeviceModelFixture::SetUp();
    ASSERT_TRUE(folder.isValid());
    prompt = std::make_unique<ScriptedUserPrompt>();
    controller = std::make_unique<DeviceController>(*control, namer);
    manager = std::make_unique<FileRecordManager>(*control, *controller, nullptr);
  }
  // Takes things down in the reverse order of SetUp: the manager was built on the controller, and
  // both on the control that the base fixture provides, so the base goes last.
  void TearDown() override {
    manager.reset();
    controller.reset();
    prompt.reset();
    DeviceModelFixture::TearDown();
  }
  // (new, old) pairs of a count signal.
  static QList<QPair<int, int>> pairs(const QSignalSpy& spy) {
    // The signal arguments arrive as QVariants holding size_t and are narrowed to int so they
    // compare with plain literals. A count going from 2 to 3 gives P(3, 2).
    QList<QPair<int, int>> out;
    for (const QList<QVariant>& a : spy) out << qMakePair(int(a[0].value<size_t>()), int(a[1].value<size_t>()));
    return out;
  }
  // Hands the manager a transition without any device really changing state. The new state comes
  // before the old one, so state(id, Recording, StartingRecording) means that recording has just
  // begun.
  void state(uint64_t id, S::Type n, S::Type o) { manager->handleDeviceStateChange(briotestId(id), n, o); }
  QTemporaryDir folder;
  FolderNamer namer;
  std::unique_ptr<ScriptedUserPrompt> prompt;
  std::unique_ptr<DeviceController> controller;
  std::unique_ptr<FileRecordManager> manager;
};

using P = QPair<int, int>;

TEST_F(RecordManagerTest, CountsFollowTheStatesOfEveryDevice) {
  // QSignalSpy stores signal arguments as QVariants, so size_t must be known to the meta-type
  // system before the spies start collecting.
  qRegisterMetaType<size_t>("size_t");
  QSignalSpy waiting(manager.get(), &FileRecordManager::numberOfWaitingForRecordingStartDevicesChanged);
  QSignalSpy recording(manager.get(), &FileRecordManager::numberOfRecordingDevicesChanged);
  QSignalSpy flushing(manager.get(), &FileRecordManager::numberOfFlushingDevicesChanged);
  QSignalSpy stateSpy(manager.get(), &FileRecordManager::recordingStateChanged);
  // Each device raises the waiting count by one with a signal of its own, while the overall
  // recording state switches once, at the first of them. Devices that merely wait for their start
  // already count as recording for that state.
  for (uint64_t id : {kSim0, kSim1, kSim2}) state(id, S::StartingRecording, S::Measuring);
  EXPECT_EQ(pairs(waiting), (QList<P>{P(1, 0), P(2, 1), P(3, 2)}));
  ASSERT_EQ(stateSpy.count(), 1);
  EXPECT_TRUE(stateSpy[0][0].toBool());
  EXPECT_TRUE(manager->recordingState());

  // Each step moves one device from the waiting count to the recording count. The overall state
  // must not drop in between, which a second entry in stateSpy would reveal.
  for (uint64_t id : {kSim0, kSim1, kSim2}) state(id, S::Recording, S::StartingRecording);
  EXPECT_EQ(manager->waitingDeviceCount(), 0u);
  EXPECT_EQ(pairs(recording), (QList<P>{P(1, 0), P(2, 1), P(3, 2)}));
  EXPECT_EQ(stateSpy.count(), 1);  // still recording throughout

  // Recording to Flushing stays counted; Flushing to Measuring leaves both.
  state(kSim0, S::Flushing, S::Recording);
  // The flushing device is in two counts at once: still one of the 3 recording devices, and the 1
  // flushing device.
  EXPECT_EQ(manager->recordingDeviceCount(), 3u);
  EXPECT_EQ(pairs(flushing), (QList<P>{P(1, 0)}));
  state(kSim0, S::Measuring, S::Flushing);
  EXPECT_EQ(manager->recordingDeviceCount(), 2u);
  EXPECT_EQ(pairs(flushing), (QList<P>{P(1, 0), P(0, 1)}));

  // A device closing while recording leaves every count.
  recording.clear();
  // No state change accompanies the close, so the manager has to take the device out of its counts
  // by itself. Device kSim0 is already back to measuring, which leaves two: the counts go 2 to 1,
  // then 1 to 0.
  manager->handleAboutToCloseDevice(briotestId(kSim1));
  EXPECT_EQ(pairs(recording), (QList<P>{P(1, 2)}));
  manager->handleAboutToCloseDevice(briotestId(kSim2));
  EXPECT_EQ(pairs(recording), (QList<P>{P(1, 2), P(0, 1)}));
  // The second state signal comes only with the last recording device; closing kSim1 alone sent
  // none.
  ASSERT_EQ(stateSpy.count(), 2);
  EXPECT_FALSE(stateSpy[1][0].toBool());
  EXPECT_FALSE(manager->recordingState());
}

TEST_F(RecordManagerTest, FlushingDialogShowsTheDeviceClosestToItsEnd) {
  for (uint64_t id : {kSim0, kSim1}) state(id, S::Recording, S::StartingRecording);
  // Both devices enter flushing before the first report, so the dialog made by that report already
  // speaks of 2 devices.
  state(kSim0, S::Flushing, S::Recording);
  state(kSim1, S::Flushing, S::Recording);
  manager->handleFlushingProgress(10, 100, briotestId(kSim0), "flushing");
  ProgressDialog* dialog = manager->flushingDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Flushing...");
  EXPECT_EQ(dialog->labelText(), "Retransmitting missed data for 2 devices");
  manager->handleFlushingProgress(60, 100, briotestId(kSim1), "flushing");
  // The bar counts down what is left. Device kSim0 has 100 - 10 = 90 to go and kSim1 has 100 - 60
  // = 40, and the smaller remainder is shown.
  EXPECT_EQ(dialog->maximum(), 100);
  EXPECT_EQ(dialog->value(), 40);
  // Out-of-range reports stay inside the range.
  manager->handleFlushingProgress(500, 100, briotestId(kSim1), "flushing");
  // 100 - 500 would be -400, which is held at the lower end of the bar.
  EXPECT_EQ(dialog->value(), 0);

  // Abort: the text changes, the dialog stays until the count falls to 0.
  QPointer<ProgressDialog> alive(dialog);
  // The QPointer turns null when the dialog is destroyed, so its end can be observed without
  // touching a deleted object. No events are processed before the last check below, so the dialog
  // has to be destroyed within the state change that brings the flushing count to 0.
  manager->handleAbortFlushing();
  EXPECT_FALSE(alive.isNull());
  state(kSim0, S::Measuring, S::Flushing);
  EXPECT_FALSE(alive.isNull());
  state(kSim1, S::Measuring, S::Flushing);
  EXPECT_TRUE(alive.isNull());

  // A first report with current 0 disarms: no dialog until the count falls and rises.
  state(kSim2, S::Recording, S::StartingRecording);
  state(kSim2, S::Flushing, S::Recording);
  manager->handleFlushingProgress(0, 100, briotestId(kSim2), "flushing");
  manager->handleFlushingProgress(20, 100, briotestId(kSim2), "flushing");
  EXPECT_EQ(manager->flushingDialog(), nullptr);
  // Leaving flushing takes the count from 1 to 0 and the next flush raises it to 1 again, which
  // arms the dialog. The same report of 20 out of 100 that was ignored above now creates it.
  state(kSim2, S::Measuring, S::Flushing);
  state(kSim2, S::Recording, S::StartingRecording);
  state(kSim2, S::Flushing, S::Recording);
  manager->handleFlushingProgress(20, 100, briotestId(kSim2), "flushing");
  ASSERT_NE(manager->flushingDialog(), nullptr);
  EXPECT_EQ(manager->flushingDialog()->labelText(), "Retransmitting missed data for 1 device");
}

TEST_F(RecordManagerTest, MissingFoldersAreOfferedAndFailuresReported) {
  // An existing folder: no box.
  manager->setCurrentDirectory(folder.path());
  EXPECT_TRUE(manager->startRecording());
  EXPECT_TRUE(prompt->calls().empty());

  // setCurrentDirectory takes existing folders only; a folder gone after the choice asks.
  const QString gone = QDir(folder.path()).filePath("later");
  ASSERT_TRUE(QDir().mkdir(gone));
  manager->setCurrentDirectory(gone);
  ASSERT_TRUE(QDir(gone).removeRecursively());
  // Answers are scripted before the call that asks. After No, startRecording must return false and
  // leave the folder missing.
  prompt->boxAnswers = {QMessageBox::No};
  EXPECT_FALSE(manager->startRecording());
  EXPECT_FALSE(QFileInfo(gone).exists());
  // Exactly one call also shows that the successful start in the existing folder asked nothing.
  ASSERT_EQ(prompt->calls().size(), 1u);
  EXPECT_EQ(prompt->calls()[0].title, "Directory Does Not Exist");
  EXPECT_EQ(prompt->calls()[0].text, QStringLiteral("The directory \"%1\" does not exist.").arg(gone));

  // Yes creates it (with its parents) and starts.
  const QString deep = QDir(folder.path()).filePath("a/b/c");
  ASSERT_TRUE(QDir().mkpath(deep));
  manager->setCurrentDirectory(deep);
  // Removing the topmost folder takes the whole chain with it, so a Yes has to recreate a, b and
  // c, not just the last level.
  ASSERT_TRUE(QDir(QDir(folder.path()).filePath("a")).removeRecursively());
  prompt->boxAnswers = {QMessageBox::Yes};
  EXPECT_TRUE(manager->startRecording());
  EXPECT_TRUE(QFileInfo(deep).isDir());

  // Below a regular file nothing can be created, even as root.
  const QString file = QDir(folder.path()).filePath("plain");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir().mkpath(QDir(folder.path()).filePath("x/sub")));
  // The folder is real when it is chosen. Afterwards x is replaced by a link to the regular file,
  // so x/sub leads through something that is not a directory and creating it fails whatever the
  // user's rights are.
  manager->setCurrentDirectory(QDir(folder.path()).filePath("x/sub"));
  ASSERT_TRUE(QDir(QDir(folder.path()).filePath("x")).removeRecursively());
  ASSERT_TRUE(QFile::link(file, QDir(folder.path()).filePath("x")));  // x is now a file
  prompt->boxAnswers = {QMessageBox::Yes};
  // Earlier prompts stay in the list, so the new ones are counted from here: the question whether
  // to create the folder, then the error box.
  const size_t before = prompt->calls().size();
  EXPECT_FALSE(manager->startRecording());
  const auto calls = prompt->calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls.back().kind, "open");
  EXPECT_EQ(calls.back().title, "Error Creating Directory");
  // processEvents does not carry out deleteLater requests when called outside a running event
  // loop, so deferred deletions are delivered explicitly before the fixture is torn down.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The station loses 5 % of its unit packets on the radio; its master keeps them.
TEST_F(RecordManagerTest, LostUnitPacketsAreFlushedAndTheLoadedRecordingsRunWithoutGaps) {
  qRegisterMetaType<size_t>("size_t");
  // Both objects were made for the control as it was before useWorld, so they are released first,
  // the manager ahead of the controller it was built on.
  manager.reset();
  controller.reset();
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  std::vector<ZvSimDeviceConfig> devices;
  // Keeps two devices of the default world. Only the station on sim:3 gets the loss rate; sim:0
  // keeps its settings, and its file is checked for gaps in the same way.
  for (int i = 0; i < base.deviceCount; ++i)
    if (!std::strcmp(base.devices[i].port, "sim:0") || !std::strcmp(base.devices[i].port, "sim:3")) {
      devices.push_back(base.devices[i]);
      if (!std::strcmp(base.devices[i].port, "sim:3")) devices.back().dropRate = 0.05;
    }
  useWorld(devices);
  controller = std::make_unique<DeviceController>(*control, namer);
  manager = std::make_unique<FileRecordManager>(*control, *controller, nullptr);
  // The namer decides where the files are written and the manager checks its own current
  // directory, so both must be given the same folder.
  namer.folder = folder.path();
  manager->setCurrentDirectory(folder.path());

  // With the manual clock the test hands out simulated time itself through ZvSimulator_advance,
  // which fixes how much is recorded.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId station = briotestId(kSim3);
  ZvDevice* master = ZvControl_device(control->zvControl(), &station);
  ASSERT_TRUE(master && ZvDevice_enableRadio(master, 11));
  ZvSimulator_advance(250);
  ZvDevicePtrArray children;
  ZvDevice_children(master, &children);
  ASSERT_EQ(children.count(), 3u);
  std::vector<ZvDeviceId> units;
  // The radio link of each unit has to be up before measurement starts. The ids are kept because
  // the later steps address the units by id.
  for (ZvDevice* u : children) {
    ASSERT_TRUE(briotestWait([u] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
    units.push_back(ZvDevice_deviceId(u));
  }
  controller->gotoMeasurement(control->mainDeviceIds());
  ASSERT_TRUE(briotestWait([&] { return !controller->isStartingMeasurement(); }, 20000));

  // The spies are created after measurement has started, so their first entries belong to this
  // recording.
  QSignalSpy flushing(manager.get(), &FileRecordManager::numberOfFlushingDevicesChanged);
  QSignalSpy stateSpy(manager.get(), &FileRecordManager::recordingStateChanged);
  // The expected count is 5: the two main devices and the station's three units.
  ASSERT_TRUE(manager->startRecording());
  // The units count as recording devices of their own.
  ASSERT_TRUE(briotestWait([&] { return manager->recordingDeviceCount() == 2 + units.size(); }, 20000));
  // Live packets per unit, keyed by device number. It is declared outside the block because it is
  // compared with the loaded files at the end.
  std::map<uint64_t, int> liveOf;
  {
    // 180 samples per unit; most of them arrive live before the stop.
    std::vector<std::unique_ptr<BrioDeviceRequester>> wrappers;
    std::vector<int> live(units.size(), 0);
    // Declared after the counters that the lambdas capture by reference, so it is destroyed first
    // and the connections end while live still exists.
    QObject context;
    for (size_t i = 0; i < units.size(); ++i) {
      wrappers.push_back(std::make_unique<BrioDeviceRequester>(*control, units[i]));
      QObject::connect(wrappers.back()->device(), &BrioCallback::postProcessed, &context,
                       [&live, i](const ZvDataPacket&) { ++live[i]; });
    }
    // Thirty steps of 100 make 3000 of simulated time, the 180 samples mentioned above. A loss of
    // 5 % is about 9 of them, so the wait for 150 from the slowest unit leaves ample room.
    for (int t = 0; t < 3000; t += 100) ZvSimulator_advance(100);
    ASSERT_TRUE(briotestWait([&] { return *std::min_element(live.begin(), live.end()) >= 150; }, 20000));
    manager->stopRecording();
    // Read right after the stop, so packets fetched by the flush that follows are not counted as
    // live.
    for (size_t i = 0; i < units.size(); ++i) liveOf[units[i].number] = live[i];
  }
  ASSERT_TRUE(briotestWait([&] { return !manager->recordingState(); }, 20000));
  EXPECT_EQ(manager->flushingDeviceCount(), 0u);
  ASSERT_EQ(stateSpy.count(), 2);
  EXPECT_FALSE(stateSpy[1][0].toBool());
  // The station passed through flushing and left it.
  ASSERT_GE(flushing.count(), 2);
  // The first change is a device entering flushing, and the last one must bring the count back to
  // 0; what happens between depends on timing and is not checked.
  EXPECT_EQ(pairs(flushing).first(), P(1, 0));
  EXPECT_EQ(pairs(flushing).last().first, 0);
  EXPECT_EQ(manager->flushingDialog(), nullptr);
  // The live devices are closed before playback, because the recorded units carry the same ids and
  // are looked up in the same control below.
  control->close();
  QCoreApplication::processEvents();
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);

  // Loaded back, each tracker's sample counters run on without a gap: the station's
  // file holds more packets than arrived live.
  int flushedInFiles = 0;
  for (const char* name : {"KT_02680001.ktb", "KT_00C20004.ktb"}) {
    SCOPED_TRACE(name);
    const QString path = QDir(folder.path()).filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFileInfo::exists(path)) << QDir(folder.path()).entryList().join(' ').toStdString();
    FilePlaybackManager player(*control, nullptr);
    // Loading brings up a dialog through the prompt, so its answer is scripted before loadFile.
    prompt->dialogAnswers = {QDialog::Accepted};
    player.loadFile(path);
    ASSERT_TRUE(briotestWait([&] { return !player.isLoading(); }, 30000));
    BrioDevice* file = player.fileDevice();
    ASSERT_NE(file, nullptr);
    std::vector<BrioDevice*> trackers;
    for (const ZvDeviceId& id : file->childDeviceIds()) trackers.push_back(control->getExistingDevice(id));
    // A file without child devices is its own single tracker, as for sim:0; the station's file
    // yields its three units instead.
    if (trackers.empty()) trackers.push_back(file);
    EXPECT_EQ(trackers.size(), file->childDeviceIds().count() ? 3u : 1u);
    for (BrioDevice* d : trackers) {
      ASSERT_NE(d, nullptr);
      SCOPED_TRACE(d->deviceId().number);
      const unsigned n = d->queueLength();
      ASSERT_GT(n, 150u);
      // The counter need not start at 0, so each packet is compared with the first one. If that
      // has 40, the packet at index 7 must have 47; a lost or repeated packet breaks the run at
      // its index.
      int64_t first = 0;
      for (unsigned i = 0; i < n; ++i) {
        const ZvDataPacket p = d->dataPacketByIndex(i);
        ASSERT_FALSE(ZvDataPacket_empty(&p)) << i;
        if (i == 0) first = p.sampleCounter;
        ASSERT_EQ(p.sampleCounter, first + int64_t(i)) << i;
      }
      // A unit with 180 packets in the file and 171 seen live adds 9. The count() test keeps sim:0
      // out, since it has no live number and would otherwise add its whole length.
      if (liveOf.count(d->deviceId().number)) flushedInFiles += int(n) - liveOf[d->deviceId().number];
    }
  }
  EXPECT_GT(flushedInFiles, 0);
}

// The station's flush stalls part-way (its master resends only two of the packets it
// kept, and the host would wait a minute for the rest): Abort in the dialog ends it.
TEST_F(RecordManagerTest, AbortEndsARealFlushAndTheStationMeasuresAgain) {
  qRegisterMetaType<size_t>("size_t");
  manager.reset();
  controller.reset();
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  std::vector<ZvSimDeviceConfig> devices;
  // Only the station is kept here, so the recording later counts 4 devices: the station and its
  // three units.
  for (int i = 0; i < base.deviceCount; ++i)
    if (!std::strcmp(base.devices[i].port, "sim:3")) {
      devices.push_back(base.devices[i]);
      devices.back().dropRate = 0.05;
    }
  useWorld(devices);
  controller = std::make_unique<DeviceController>(*control, namer);
  manager = std::make_unique<FileRecordManager>(*control, *controller, nullptr);
  namer.folder = folder.path();
  manager->setCurrentDirectory(folder.path());
  // The long idle time keeps the stalled flush from ending by itself, so what ends it has to be
  // the Abort button.
  zvapi::setFlushIdleTimeoutMs(60000);
  // A failed ASSERT returns from the test at once; the destructor resets the timeout on that path
  // too, so it does not reach later tests.
  struct RestoreIdle {
    ~RestoreIdle() { zvapi::setFlushIdleTimeoutMs(0); }
  } restoreIdle;

  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId station = briotestId(kSim3);
  ZvDevice* master = ZvControl_device(control->zvControl(), &station);
  ASSERT_TRUE(master && ZvDevice_enableRadio(master, 11));
  ZvSimulator_advance(250);
  ZvDevicePtrArray children;
  ZvDevice_children(master, &children);
  ASSERT_EQ(children.count(), 3u);
  for (ZvDevice* u : children)
    ASSERT_TRUE(briotestWait([u] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
  controller->gotoMeasurement(control->mainDeviceIds());
  ASSERT_TRUE(briotestWait([&] { return !controller->isStartingMeasurement(); }, 20000));

  std::vector<std::pair<S::Type, S::Type>> stationStates;
  QString allStates;
  QObject context;
  // Connected after measurement has begun, so the list starts with the recording. Each pair is
  // (new, old), which makes first the state entered. The text form reads id:old>new and serves the
  // failure message below.
  QObject::connect(control.get(), &BrioCallback::deviceStateChange, &context,
                   [&](const ZvDeviceId& id, S::Type n, S::Type o) {
                     allStates += QStringLiteral(" %1:%2>%3").arg(id.number, 0, 16).arg(int(o)).arg(int(n));
                     if (id == station) stationStates.emplace_back(n, o);
                   });
  BrioDeviceRequester r(*control, station);
  int aborted = 0;
  QObject::connect(r.device(), &BrioDevice::flushingAborted, &context, [&](BrioDevice&) { ++aborted; });
  ASSERT_TRUE(manager->startRecording());
  ASSERT_TRUE(briotestWait([&] { return manager->recordingDeviceCount() == 4; }, 20000));
  for (int t = 0; t < 3000; t += 100) ZvSimulator_advance(100);
  // Injected once packets have been missed but before the stop, so the flush meets the fault from
  // its start.
  const ZvSimFault hold{ZV_SIM_FAULT_HOLD_FLUSH, 2, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:3", &hold));

  // The stop returns at once; the flush goes on meanwhile, and its dialog shows.
  manager->stopRecording();
  EXPECT_TRUE(controller->isStoppingRecording());
  ASSERT_TRUE(briotestWait([&] { return manager->flushingDialog() != nullptr; }, 20000));
  QPointer<ProgressDialog> dialog = manager->flushingDialog();
  EXPECT_EQ(dialog->labelText(), "Retransmitting missed data for 4 devices");
  // More than the two packets that get resent must be missing, or the flush could finish. Three
  // units with 180 samples each at 5 % loss miss about 27.
  EXPECT_GT(dialog->maximum(), 2);
  // Both resent packets reported: the bar shows what is left.
  ASSERT_TRUE(briotestWait([&] { return dialog && dialog->value() == dialog->maximum() - 2; }, 20000))
      << dialog->value() << " of " << dialog->maximum();
  EXPECT_EQ(r.device()->brioDeviceState(), S::Flushing);
  auto* button = dialog->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Abort");

  // Counts how often the station entered a state, not how long it stayed there.
  const auto reached = [&](S::Type s) {
    return std::count_if(stationStates.begin(), stationStates.end(), [s](const auto& e) { return e.first == s; });
  };
  // The limit of 40 seconds checked below is shorter than the 60 second idle time, so a flush that
  // merely timed out would fail the test.
  const auto pressed = std::chrono::steady_clock::now();
  button->click();
  EXPECT_EQ(button->text(), "Aborting...");
  EXPECT_EQ(aborted, 1);
  // The station stops, goes to configuration and measures again, long before the flush
  // would have given up waiting.
  ASSERT_TRUE(briotestWait([&] {
    // Measuring alone would not prove the restart, so a visit to configuration is required as
    // well, with the controller finished both stopping and starting.
    return reached(S::ConfigMode) >= 1 && !controller->isStoppingRecording() && !controller->isStartingMeasurement() &&
           r.device()->brioDeviceState() == S::Measuring && !stationStates.empty() &&
           stationStates.back().first == S::Measuring && !manager->recordingState();
  }, 30000)) << manager->recordingDeviceCount() << " recording;" << allStates.toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(40));
  EXPECT_TRUE(dialog.isNull());
  EXPECT_EQ(manager->flushingDeviceCount(), 0u);
  EXPECT_FALSE(manager->recordingState());
  // A second entry would mean that the abort had led into another flush.
  EXPECT_EQ(reached(S::Flushing), 1);
  EXPECT_EQ(stationStates.back().first, S::Measuring);
  control->close();
  QCoreApplication::processEvents();
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
}

}  // namespace
