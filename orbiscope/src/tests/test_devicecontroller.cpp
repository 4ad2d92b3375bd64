// Ordered start and stop of measurement and recording over the simulated devices, and
// the measurement pausers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "brio_test_helpers.h"
#include "devicecontroller.h"
#include "measurementpauser.h"
#include "userprompt_test_helpers.h"

namespace {

// Gives the controller its log paths and collects its file errors. Failures go into a vector and
// are not displayed, so a test can check which device was refused and with which result.
class StubNamer : public LogFileNamer {
 public:
  // Must be set before recording starts and carries no trailing slash, because logFileName adds
  // the separator itself.
  QString folder;
  std::vector<std::pair<ZvDeviceId, ZvResultValue>> errors;
  // The path depends only on folder and the device id, so a test can call this itself to learn
  // which file the controller will use. That is how an existing file is planted before a
  // recording, and how the finished files are found afterwards.
  QString logFileName(const BrioDevice& device) override {
    ZvString text;
    ZvDeviceId_toString(&device.deviceId(), &text);
    return folder + QStringLiteral("/rec_%1.ktb").arg(QString::fromUtf8(text.c_str()));
  }
  void reportLogFileError(const BrioDevice& device, const QString&, ZvResultValue result) override {
    errors.emplace_back(device.deviceId(), result);
  }
};

// Puts a DeviceController on top of the control that the base fixture provides and logs every
// state change as a pair of device number and new state. The tests read that log through reached()
// to check the order in which devices changed state, which polling the current state could not
// show.
class DeviceControllerTest : public BrioFixture {
 protected:
  void SetUp() override {
    // The base runs first because the next line dereferences control.
    BrioFixture::SetUp();
    controller = std::make_unique<DeviceController>(*control, namer);
    QObject::connect(control.get(), &BrioCallback::deviceStateChange,
                     [this](const ZvDeviceId& id, BrioDeviceState::Type n, BrioDeviceState::Type) {
                       transitions.emplace_back(id.number, n);
                     });
  }
  void TearDown() override {
    // The controller was built on *control, so it is destroyed before the base fixture gets its
    // turn to tear down.
    controller.reset();
    BrioFixture::TearDown();
  }
  bool measuring(uint64_t number) { return control->isMeasuring(briotestId(number)); }
  // Looks the device up again on each poll, so no pointer is held while events are processed. A
  // device that does not exist counts as not having reached the state.
  bool waitState(uint64_t number, BrioDeviceState::Type state) {
    return briotestWait([&] {
      BrioDevice* d = control->getExistingDevice(briotestId(number));
      return d && d->brioDeviceState() == state;
    });
  }
  // Writes one sync setting (configuration mode).
  void setSync(uint64_t number, ZvSyncLine line, ZvSyncFunction function) {
    // The array holds one entry, so the device is handed a single setting per call. The
    // ASSERT_TRUE below leaves only this helper: a refused setting marks the test as failed, but
    // the calling test runs on.
    BrioDeviceRequester r(*control, briotestId(number));
    ZvSyncSettingArray settings;
    ZvSyncSetting s;
    s.line = line;
    s.function = function;
    ZvArray_append(&settings, &s);
    ASSERT_TRUE(r.device()->setSyncSettings(settings));
  }
  // Order in which devices reached a state.
  std::vector<uint64_t> reached(BrioDeviceState::Type state) const {
    // Entries come out in order of arrival and repeats are kept. A device that enters the same
    // state twice appears twice, which is why a test with two phases clears transitions between
    // them.
    std::vector<uint64_t> out;
    for (const auto& t : transitions)
      if (t.second == state) out.push_back(t.first);
    return out;
  }
  StubNamer namer;
  std::unique_ptr<DeviceController> controller;
  std::vector<std::pair<uint64_t, int>> transitions;
};

// Covers the three roles: sim:0 with the interval transition output gets 2, sim:1 with no setting
// gets 1, and sim:2 with the start recording input gets 0. Ascending order is therefore sim:2,
// sim:1, sim:0, the reverse of the opening order, so a sort that did nothing would fail.
TEST_F(DeviceControllerTest, SyncRolesFromTheDevicesSettings) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  ASSERT_TRUE(open("sim:2"));
  setSync(kSim0, ZV_SYNC_LINE_OUT1, ZV_SYNC_FUNCTION_INTERVAL_TRANSITION_MEASUREMENT);
  setSync(kSim2, ZV_SYNC_LINE_IN1, ZV_SYNC_FUNCTION_START_RECORDING_IN);
  BrioDeviceRequester r0(*control, briotestId(kSim0)), r1(*control, briotestId(kSim1)), r2(*control, briotestId(kSim2));
  EXPECT_EQ(DeviceController::syncRole(*r0.device()), 2);
  EXPECT_EQ(DeviceController::syncRole(*r1.device()), 1);
  EXPECT_EQ(DeviceController::syncRole(*r2.device()), 0);
  const ZvDeviceIdArray up = controller->sortedBySyncRole(control->mainDeviceIds(), false);
  ASSERT_EQ(up.count(), 3u);
  EXPECT_EQ(up[0].number, kSim2);
  EXPECT_EQ(up[1].number, kSim1);
  EXPECT_EQ(up[2].number, kSim0);
  const ZvDeviceIdArray down = controller->sortedBySyncRole(control->mainDeviceIds(), true);
  EXPECT_EQ(down[0].number, kSim0);
  EXPECT_EQ(down[2].number, kSim2);
  // The conversion has to keep both the length and the sorted order.
  const QList<ZvDeviceId> list = toQList(up);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].number, kSim2);
  EXPECT_EQ(list[2].number, kSim0);
}

// Only sim:0 gets a sync setting, so it has role 2 and sim:1 has role 1. The expected start order
// is sim:1 then sim:0, the opposite of the order in which they were opened.
TEST_F(DeviceControllerTest, GotoMeasurementStartsInAscendingRoleWithoutBlocking) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  setSync(kSim0, ZV_SYNC_LINE_OUT1, ZV_SYNC_FUNCTION_INTERVAL_TRANSITION_MEASUREMENT);
  BrioDeviceRequester r0(*control, briotestId(kSim0)), r1(*control, briotestId(kSim1));
  QSignalSpy errors(controller.get(), &DeviceController::error);
  // No events are processed between this call and the two state checks after it, so
  // StartingMeasurement has to be set before gotoMeasurement returns.
  controller->gotoMeasurement(control->mainDeviceIds());
  // Both are starting at once; the worker runs them one after the other.
  EXPECT_EQ(r0.device()->brioDeviceState(), BrioDeviceState::StartingMeasurement);
  EXPECT_EQ(r1.device()->brioDeviceState(), BrioDeviceState::StartingMeasurement);
  ASSERT_TRUE(waitState(kSim0, BrioDeviceState::Measuring));
  ASSERT_TRUE(waitState(kSim1, BrioDeviceState::Measuring));
  // Both devices measuring does not by itself say that the controller has finished its run.
  // Waiting for that as well makes the error count below final.
  ASSERT_TRUE(briotestWait([&] { return !controller->isStartingMeasurement(); }));
  EXPECT_EQ(reached(BrioDeviceState::Measuring), (std::vector<uint64_t>{kSim1, kSim0}));
  EXPECT_EQ(errors.count(), 0);
}

// A start that fails in the background has no return value to carry the failure, so the result
// arrives through the error signal together with the device id.
TEST_F(DeviceControllerTest, AFailedStartIsReportedAs305) {
  ASSERT_TRUE(open("sim:0"));
  ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x10};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  std::vector<std::pair<uint64_t, ZvResultValue>> errors;
  QObject::connect(controller.get(), &DeviceController::error,
                   [&](ZvDeviceId id, ZvResultValue r) { errors.emplace_back(id.number, r); });
  controller->gotoMeasurement(control->mainDeviceIds());
  // Waits for the report and for the end of the start. The lambda above writes to a local vector
  // while the controller lives on until TearDown, so the start must be over before the test
  // returns.
  ASSERT_TRUE(briotestWait([&] { return !errors.empty() && !controller->isStartingMeasurement(); }, 8000));
  EXPECT_EQ(errors[0], std::make_pair(uint64_t(kSim0), ZvResultValue(ZV_RESULT_MEASUREMENT_NOT_REACHED)));
  EXPECT_FALSE(measuring(kSim0));
}

// Measures with sim:0 (role 2) and sim:2 (role 0) and leaves sim:1 (role 1) in configuration. The
// pauser has to stop sim:0 before sim:2, restart sim:2 before sim:0, and leave sim:1 alone
// throughout.
TEST_F(DeviceControllerTest, ControlPauserRestoresOnlyWhatMeasuredInRoleOrder) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  ASSERT_TRUE(open("sim:2"));
  setSync(kSim0, ZV_SYNC_LINE_OUT1, ZV_SYNC_FUNCTION_INTERVAL_TRANSITION_MEASUREMENT);
  setSync(kSim2, ZV_SYNC_LINE_IN1, ZV_SYNC_FUNCTION_START_RECORDING_IN);
  {
    BrioDeviceRequester r0(*control, briotestId(kSim0)), r2(*control, briotestId(kSim2));
    ASSERT_TRUE(r0.device()->gotoMeasurement());
    ASSERT_TRUE(r2.device()->gotoMeasurement());
  }
  ASSERT_TRUE(measuring(kSim0) && measuring(kSim2) && !measuring(kSim1));
  QCoreApplication::processEvents();
  // Both manual starts must be in the log before it is cleared. One that arrived later would be
  // counted among the restarts made by the pauser.
  ASSERT_TRUE(briotestWait([&] { return reached(BrioDeviceState::Measuring).size() == 2; }));
  transitions.clear();
  {
    // The constructor does the stopping and returns when it is done: the two checks that follow
    // run without any waiting. Only the logged transitions are waited for. The destructor, at the
    // closing brace, starts the devices again.
    BrioMeasurementPauser pauser(*control);
    EXPECT_FALSE(measuring(kSim0));
    EXPECT_FALSE(measuring(kSim2));
    ASSERT_TRUE(briotestWait([&] { return reached(BrioDeviceState::ConfigMode).size() == 2; }));
    EXPECT_EQ(reached(BrioDeviceState::ConfigMode), (std::vector<uint64_t>{kSim0, kSim2}));  // descending
  }
  EXPECT_TRUE(measuring(kSim0));
  EXPECT_TRUE(measuring(kSim2));
  EXPECT_FALSE(measuring(kSim1));
  ASSERT_TRUE(briotestWait([&] { return reached(BrioDeviceState::Measuring).size() == 2; }));
  EXPECT_EQ(reached(BrioDeviceState::Measuring), (std::vector<uint64_t>{kSim2, kSim0}));  // ascending
}

// Goes through the four cases of the single device pauser: a measuring device, one already in
// configuration, one that is not to be paused, and the invalid device. In the first three the
// device must end in the state it had before.
TEST_F(DeviceControllerTest, DevicePauserPausesTheMeasuringTargetOnly) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  BrioDeviceRequester r0(*control, briotestId(kSim0)), r1(*control, briotestId(kSim1));
  ASSERT_TRUE(r0.device()->gotoMeasurement());
  {
    BrioDeviceMeasurementPauser p(*r0.device(), true);
    EXPECT_TRUE(p.isPaused());
    EXPECT_FALSE(measuring(kSim0));
  }
  EXPECT_TRUE(measuring(kSim0));
  {
    // isPaused() says that the target is in configuration, not that this pauser stopped it. The
    // destructor has nothing to restore here, so sim:1 must still not be measuring afterwards.
    BrioDeviceMeasurementPauser p(*r1.device(), true);  // already in configuration
    EXPECT_TRUE(p.isPaused());
  }
  EXPECT_FALSE(measuring(kSim1));
  {
    BrioDeviceMeasurementPauser p(*r0.device(), false);  // not asked to pause
    EXPECT_FALSE(p.isPaused());
    EXPECT_TRUE(measuring(kSim0));
  }
  EXPECT_TRUE(measuring(kSim0));
  // The invalid device can be passed like any other, and the request to pause it is answered with
  // false.
  BrioDeviceMeasurementPauser none(control->getInvalidDevice(), true);
  EXPECT_FALSE(none.isPaused());
}

// Follows a recording from the question about an existing file, through recorded data and the
// stop, to loading both files again. Loading shows that the files were finished properly, which
// the device states alone cannot.
TEST_F(DeviceControllerTest, RecordingTwoDevicesEndToEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  namer.folder = dir.path();
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  BrioDeviceRequester r0(*control, briotestId(kSim0)), r1(*control, briotestId(kSim1));
  ASSERT_TRUE(r0.device()->gotoMeasurement());
  ASSERT_TRUE(r1.device()->gotoMeasurement());
  // One file exists already: the prompt is asked about it and allows replacing it.
  const QString existing = namer.logFileName(*r1.device());
  {
    // The QFile closes at the end of this block, so the old content is on disk and the file is no
    // longer held open when the recording replaces it.
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  ScriptedUserPrompt prompt;
  // One answer is enough: only the file of sim:1 exists, so sim:0 must start without a question.
  prompt.boxAnswers << QMessageBox::Yes;
  controller->startRecordingAll();
  ASSERT_EQ(prompt.calls().size(), 1u);
  const ScriptedUserPrompt::Call asked = prompt.calls()[0];
  EXPECT_EQ(asked.kind, "box");
  EXPECT_EQ(asked.icon, QMessageBox::Question);
  EXPECT_EQ(asked.title, "File Exists");
  EXPECT_EQ(asked.text, QString("The file \"%1\" already exists.\nDo you want to replace it?").arg(existing));
  // The question has to come on the thread that called startRecordingAll, since Qt allows widgets
  // only on the GUI thread.
  EXPECT_EQ(asked.thread, QThread::currentThread());
  EXPECT_TRUE(namer.errors.empty());
  ASSERT_TRUE(r0.device()->isRecording());
  ASSERT_TRUE(r1.device()->isRecording());
  ASSERT_TRUE(waitState(kSim0, BrioDeviceState::Recording));
  ASSERT_TRUE(waitState(kSim1, BrioDeviceState::Recording));
  // Already recording: nothing is started twice.
  controller->startRecordingAll();
  // The file of sim:1 exists, so a second start for that device would show up here as another
  // question.
  EXPECT_EQ(prompt.calls().size(), 1u);
  // Some data reaches both files: a delivered packet has been recorded.
  std::map<uint64_t, int> delivered;
  for (BrioDevice* d : {r0.device(), r1.device()})
    QObject::connect(d, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) { ++delivered[p.deviceId.number]; });
  ASSERT_TRUE(briotestWait([&] { return delivered[kSim0] >= 20 && delivered[kSim1] >= 20; }, 10000));
  controller->stopRecordingAll();
  ASSERT_TRUE(waitState(kSim0, BrioDeviceState::Measuring));
  ASSERT_TRUE(waitState(kSim1, BrioDeviceState::Measuring));
  EXPECT_FALSE(r0.device()->isRecording());
  const std::vector<uint64_t> finalizing = reached(BrioDeviceState::FinalizingRecording);
  EXPECT_EQ(finalizing.size(), 2u);
  // Both names are taken while the devices are still there, because each round of the loop below
  // begins by closing the control.
  const QString names[] = {namer.logFileName(*r0.device()), existing};
  // The files are closed and whole: each opens and loads as a file device.
  r0.device()->gotoConfig();
  r1.device()->gotoConfig();
  for (const QString& name : names) {
    control->close();
    QCoreApplication::processEvents();
    BrioDevice* file = control->requestFileDevice(name);
    ASSERT_TRUE(file->isValid()) << name.toStdString();
    EXPECT_TRUE(file->isReadingFromFile());
    std::vector<std::string> order;
    // -1 means that loading has not completed. Any result from 0 up ends the wait, and only 0
    // passes the check after it, so a failed load is reported at once and does not run into the
    // timeout.
    int result = -1;
    QObject::connect(file, &BrioDevice::fileLoadingStarted, [&](BrioDevice&) { order.push_back("started"); });
    // Successive progress reports are folded into one entry, so the expected order does not depend
    // on how many there are. Looking at order.back() relies on fileLoadingStarted having come
    // first.
    QObject::connect(file, &BrioDevice::fileLoadingProgressChanged, [&](BrioDevice&, int c, int t) {
      if (order.back() != "progress") order.push_back("progress");
      EXPECT_LE(c, t);
    });
    QObject::connect(file, &BrioDevice::fileLoadingCompleted, [&](BrioDevice&, int r) {
      order.push_back("completed");
      result = r;
    });
    int live = 0;
    QObject::connect(file, &BrioCallback::postProcessed, [&](const ZvDataPacket&) { ++live; });
    // The signals are connected before this call, so that the start of loading is not missed.
    ASSERT_TRUE(file->loadLogFile());
    ASSERT_TRUE(briotestWait([&] { return result >= 0; }, 10000));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"started", "progress", "completed"}));
    EXPECT_GT(file->queueLength(), 10u);
    EXPECT_EQ(live, 0);  // file devices post no live copies
    control->deleteDeviceAndChildren(file->deviceId());
    control->releaseDevice(*file);
  }
}

// Runs two cases on one measuring device: a folder that does not exist, which must give an error
// and no question, and then an existing file whose replacement is declined, which must give a
// question and no error.
TEST_F(DeviceControllerTest, ARefusedFileIsReportedAndSkipped) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  namer.folder = dir.path() + QStringLiteral("/missing/deeper");
  ASSERT_TRUE(open("sim:0"));
  BrioDeviceRequester r0(*control, briotestId(kSim0));
  ASSERT_TRUE(r0.device()->gotoMeasurement());
  ScriptedUserPrompt prompt;
  // The first case must leave this answer unused. It is taken in the second one, so the total
  // number of calls goes from 0 to 1.
  prompt.boxAnswers << QMessageBox::No;
  controller->startRecordingAll();
  ASSERT_EQ(namer.errors.size(), 1u);
  EXPECT_EQ(namer.errors[0].first.number, kSim0);
  EXPECT_NE(namer.errors[0].second, ZV_RESULT_OK);
  EXPECT_FALSE(r0.device()->isRecording());
  EXPECT_TRUE(prompt.calls().empty());
  // A declined replacement leaves the device alone.
  namer.errors.clear();
  namer.folder = dir.path();
  QFile f(namer.logFileName(*r0.device()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  controller->startRecordingAll();
  EXPECT_EQ(prompt.calls().size(), 1u);
  EXPECT_TRUE(namer.errors.empty());
  EXPECT_FALSE(r0.device()->isRecording());
  r0.device()->gotoConfig();
}

class StationRecordingTest : public DeviceControllerTest {
 protected:
  // Sets a drop rate for the entry behind sim:3, so that a recording has missing data to fetch
  // afterwards.
  void adjustWorld(ZvSimWorld& w) override { w.devices[3].dropRate = 0.2; }
  // Samples the radio lost, as the interface reports them (its own thread).
  struct Missed : ZvCallback {
    void onMissedPackets(ZvDevice*, int count, int, int) override { missed += count; }
    // Atomic because the interface thread adds to it while the test thread resets and reads it.
    std::atomic<int> missed{0};
  } lost;  // outlives the control
};

// With units on a lossy radio the station cannot go straight back to measuring when recording
// stops: it first flushes what was missed. The test checks the states on the way, the progress
// reports, and that all of this still counts as one start and one stop.
TEST_F(StationRecordingTest, AStationFlushesMissedUnitDataAfterItsRecording) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  namer.folder = dir.path();
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId master = briotestId(kSim3);
  BrioDeviceRequester r(*control, master);
  ASSERT_TRUE(r.device()->enableRadio(11));
  ASSERT_TRUE(briotestWait([&] {
    for (const ZvDeviceId& c : r.device()->childDeviceIds())
      if (!control->isDeviceWireless(c)) return false;
    return true;
  }, 5000));
  ASSERT_TRUE(r.device()->gotoMeasurement());
  std::vector<std::pair<int, int>> flushing;
  QObject::connect(control.get(), &BrioControl::flushingProgress,
                   [&](int c, int t, ZvDeviceId id, const QString& what) {
                     EXPECT_TRUE(id == master);
                     EXPECT_EQ(what, QStringLiteral("flushing"));
                     flushing.emplace_back(c, t);
                   });
  int started = 0, stopped = 0;
  QObject::connect(control.get(), &BrioCallback::deviceStateChange,
                   [&](const ZvDeviceId& id, BrioDeviceState::Type n, BrioDeviceState::Type o) {
                     // The signal is emitted for the units too, so everything but the station is
                     // ignored before counting.
                     if (!(id == master)) return;
                     if (r.device()->recordingStarted(n, o)) ++started;
                     if (BrioControl::recordingStopped(n, o)) ++stopped;
                   });
  ZvControl_addCallbackHandler(control->zvControl(), lost.callbackTable(), 1);
  controller->startRecordingAll();
  ASSERT_TRUE(waitState(kSim3, BrioDeviceState::Recording));
  // Recorded until the radio has lost something for the station to resend.
  lost.missed = 0;
  // The counter was reset after Recording was reached, so these three samples were lost during the
  // recording. Stopping earlier could leave the flush with nothing to do.
  ASSERT_TRUE(briotestWait([&] { return lost.missed.load() >= 3; }, 10000));
  controller->stopRecordingAll();
  ASSERT_TRUE(waitState(kSim3, BrioDeviceState::Measuring));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  // The station passed through its waiting state, then flushed.
  const std::vector<uint64_t> waiting = reached(BrioDeviceState::StartingRecording);
  // The log covers all devices, so a list with only the station also shows that no unit entered
  // this state.
  EXPECT_EQ(waiting, std::vector<uint64_t>{kSim3});
  EXPECT_EQ(reached(BrioDeviceState::Flushing), std::vector<uint64_t>{kSim3});
  ASSERT_FALSE(flushing.empty());
  // The last report must have its current value equal to its total, which means that the flush ran
  // to its end.
  EXPECT_EQ(flushing.back().first, flushing.back().second);
  r.device()->disableRadio();
  r.device()->gotoConfig();
}

}  // namespace
