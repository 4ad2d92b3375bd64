// The main window's file commands: playback (play toggle, "to start", frame label),
// recording, close-file and restore, and the restore dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QImage>
#include <QSet>
#include <QToolBar>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "blinkinglabel.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "journaller.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "recentfiles.h"
#include "restorecommunicationdialog.h"
#include "serialports.h"
#include "userprompt_test_helpers.h"
#include "restore.h"
#include "zvtypes/zvtime.h"

// Drives the main window and its restore dialog against a simulated device library and checks what
// follows: action states, label texts, prompts, files on disk and the order of library calls. The
// fixture clears the settings and configures the simulator, a test triggers window actions looked
// up by object name, and waits spin the event loop until the asynchronous effect shows. Modal
// dialogs are answered by a scripted prompt, so an answer has to be queued before the action that
// asks. The simulator, its call log and the installable clock are shared by the process, so tests
// clear the log before the step they measure and the fixture puts the rest back.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Keeps the log's order, so positions in the result can be compared to tell which call came first.
// The match is on the start of the entry, so a function name finds its calls whatever their
// arguments; a longer name with the same beginning matches too.
QStringList callLog(const char* prefix) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log)
    if (QString::fromUtf8(l.c_str()).startsWith(QLatin1String(prefix))) out << QString::fromUtf8(l.c_str());
  return out;
}

// Shared ground for the window tests: cleared settings, a default simulated world and a temporary
// folder for the recordings.
class MainWindowFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings outlive a window, so whatever an earlier test stored (recent files, folders) is
    // cleared before a new window reads it. The update interval is written after the clear, which
    // would otherwise remove it.
    QSettings settings;
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);
    ASSERT_TRUE(m_folder.isValid());
    // Reset comes before configure, so the world starts from the defaults and not from ports or
    // faults of the previous test.
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
  // Runs after the test body's locals are destroyed, so a window held there is already gone when
  // the simulator is reset. The clock goes back because a test may have installed its own.
  void TearDown() override {
    ZvTimeStamp_setClock(nullptr);
    ZvSimulator_reset();
  }
  // A window on the temporary folder whose control has sim:0 open.
  std::unique_ptr<Orbiscope> windowWithSim0() {
    auto window = std::make_unique<Orbiscope>();
    // Set before anything records, so the files land in the temporary folder.
    window->setCurrentDirectory(m_folder.path());
    const ZvPortInfo port = briotestPort("sim:0");
    // An EXPECT and not an ASSERT, since a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_NE(ZvControl_openPort_1(window->brioControl()->zvControl(), &port, 0, 0), 0);
    return window;
  }
  // Removed with its contents when the fixture object is destroyed, which is after TearDown.
  QTemporaryDir m_folder;
};

TEST_F(MainWindowFilesTest, RecordActionRecordsAndCountsAndTheFileLoadsAndCloses) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  {
    BrioDeviceRequester r(control, briotestId(kSim0));
    ASSERT_TRUE(r.device()->gotoMeasurement());
  }
  auto* record = window->findChild<QAction*>("actionRecord");
  auto* label = window->findChild<BlinkingLabel*>("recordingCountLabel");
  // Actions and labels are found by object name; a renamed one gives null and ends the test here
  // instead of crashing below.
  ASSERT_TRUE(record && label);
  FileRecordManager& manager = *window->fileRecordManager();
  EXPECT_EQ(manager.currentDirectory(), m_folder.path());

  // Declared before the context object, so it outlives the connection that increments it: locals
  // are destroyed in reverse order, and the end of the context object disconnects the lambda.
  int packets = 0;
  BrioDeviceRequester sim0(control, briotestId(kSim0));
  QObject counter;
  QObject::connect(sim0.device(), &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
  record->trigger();
  // The trigger only begins the recording; the device counts as recording some time later, so the
  // state is polled with the event loop running.
  QTRY_VERIFY_WITH_TIMEOUT(manager.recordingDeviceCount() == 1, 20000);
  // Some packets reach the file before the stop.
  const int atStart = packets;
  // Counted from the recording's start, since packets of the measurement arrive before it: with 7
  // already counted, the wait ends at 27.
  QTRY_VERIFY_WITH_TIMEOUT(packets >= atStart + 20, 20000);
  EXPECT_TRUE(record->isChecked());
  EXPECT_EQ(label->label()->text(), "Recording: 1");
  // The name is made of the device number and a three-digit recording number, which is 001 in a
  // folder without earlier recordings.
  const QString file = QDir(m_folder.path()).filePath("KT_02680001_001.ktb");
  EXPECT_TRUE(QFileInfo::exists(file));

  record->trigger();  // stops
  // Stopping is asynchronous too; the action and the label are checked once the manager has left
  // its recording state.
  QTRY_VERIFY_WITH_TIMEOUT(!manager.recordingState(), 20000);
  EXPECT_FALSE(record->isChecked());
  EXPECT_TRUE(label->label()->text().isEmpty());
  EXPECT_TRUE(prompt.calls().empty());  // an existing folder asks nothing

  // The recording opens as a file, and File > Close closes it.
  control.close();
  // Queued before the load, because loading runs a modal dialog for the processing options and
  // takes its answer from here.
  prompt.dialogAnswers << QDialog::Accepted;
  window->loadFile(file);
  // The whole list can be compared with one entry because SetUp cleared the settings.
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({file}), 20000);
  FilePlaybackManager& playback = *window->filePlaybackManager();
  ASSERT_TRUE(playback.isFileLoaded());
  EXPECT_GT(playback.frameCount(), 0u);
  window->findChild<QAction*>("actionCloseFile")->trigger();
  EXPECT_FALSE(playback.isFileLoaded());
}

TEST_F(MainWindowFilesTest, RestoreClosesTheHardwareRunsTheDialogAndScansAgain) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  ASSERT_GT(control.deviceCount(), 0);
  // Connected before the action, so that the end of the scan can't be missed; the first argument
  // of the signal tells whether the scan was aborted.
  QSignalSpy scanned(window.get(), &Orbiscope::hardwareScanFinished);
  // Drops the calls made while opening the window and its port, so the first close found below
  // belongs to the restore action.
  ZvSimulator_clearCallLog();
  prompt.dialogAnswers << QDialog::Rejected;
  window->findChild<QAction*>("actionRestoreCommunication")->trigger();
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, "exec");
  EXPECT_EQ(prompt.calls()[0].title, "Restore Communication");
  // The hardware is closed before the dialog, whose close stops the procedure once; the
  // scan that follows closes again before it starts.
  const QStringList log = callLog("ZvControl_");
  // The pattern has to match the whole entry, hence the trailing wildcard for the arguments.
  const int closed = log.indexOf(QRegularExpression("ZvControl_close .*"));
  const int stopped = log.indexOf(QRegularExpression("ZvControl_stopRestoreCommunication .*"));
  // indexOf answers -1 when nothing matches. Without this check a missing close would let the
  // comparison below pass, as any found stop is greater than -1.
  ASSERT_GE(closed, 0);
  EXPECT_GT(stopped, closed);
  EXPECT_EQ(callLog("ZvControl_stopRestoreCommunication").size(), 1);
  // The scan goes on in the event loop after the trigger has returned, so its end is still to come
  // here.
  ASSERT_TRUE(scanned.wait(60000));
  EXPECT_FALSE(scanned[0][0].toBool());
  EXPECT_GT(control.deviceCount(), 0);
}

// A prompt that lets a step act on the dialog inside its modal run, as a user would.
class SteppingUserPrompt : public ScriptedUserPrompt {
 public:
  // The base class runs first, so the call is recorded and a queued answer is consumed as usual;
  // the step's own return value then replaces that answer.
  int exec(QDialog* dialog) override {
    const int scripted = ScriptedUserPrompt::exec(dialog);
    return step ? step(dialog) : scripted;
  }
  // Left empty, the prompt behaves like its base class.
  std::function<int(QDialog*)> step;
};

// Whatever state the dialog is closed in, the procedure stops once and one scan of all
// ports follows.
TEST_F(MainWindowFilesTest, RestoreClosedInAnyStateEndsInOneScanOfAllPorts) {
  ZvSimulator_setSystemPortsHidden(1);
  // A port where nothing answers keeps the procedure waiting.
  const int silent = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(silent, 0);
  char pty[128];
  // The slave end can't be opened by name until it has been granted and unlocked, so both calls
  // come before its name is handed out.
  ASSERT_EQ(grantpt(silent), 0);
  ASSERT_EQ(unlockpt(silent), 0);
  ASSERT_EQ(ptsname_r(silent, pty, sizeof pty), 0);
  using State = RestoreCommunicationDialog::State;
  struct Case {
    const char* what;
    bool start;  // on the silent port
    bool stop;   // with the OK button, which reads "Stop" while waiting
    bool closeByUser;  // Cancel inside the run, else the scripted answer alone
    // The state read in the step just before the dialog is left.
    State closedIn;
  };
  // The flags are steps taken in order. The last case, for example, clicks the start button
  // (Waiting), clicks it again (Stopped) and then clicks Cancel.
  const std::vector<Case> cases = {
      {"scripted close", false, false, false, State::Idle},
      {"scripted close while waiting", true, false, false, State::Waiting},
      {"Cancel while waiting", true, false, true, State::Waiting},
      {"Cancel after a stop", true, true, true, State::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the window, so that it outlives it and can still answer while the window is
    // being destroyed.
    SteppingUserPrompt prompt;
    auto window = windowWithSim0();
    BrioControl& control = *window->brioControl();
    ASSERT_GT(control.deviceCount(), 0);
    QSignalSpy scanned(window.get(), &Orbiscope::hardwareScanFinished);
    // The number of log lines present before the restore; the lines of the new scan are taken from
    // this index on.
    const int logged = window->scanLogLines().size();
    // This and the next value start out as something the checks reject, so a step that never ran
    // can't pass for an empty device list.
    int devicesInRun = -1;
    QStringList listedInRun{"not run"};
    int stopsBeforeClose = -1;
    State closedIn = State::Idle;
    // Runs inside the action's modal call and records what the window looks like at that moment.
    // The enum values are cast to int so that the returns agree on one type. The captured locals
    // live until the end of the loop body, longer than the trigger that uses them.
    prompt.step = [&](QDialog* d) {
      auto* dialog = qobject_cast<RestoreCommunicationDialog*>(d);
      EXPECT_NE(dialog, nullptr);
      if (!dialog) return int(QDialog::Rejected);
      // Read while the dialog is up: the hardware must already be closed and the window's list
      // emptied by then.
      devicesInRun = control.deviceCount();
      listedInRun = window->listedDeviceIds();
      if (c.start) {
        auto* ports = dialog->findChild<QComboBox*>("portComboBox");
        // The port name is given both as text and as item data. The new entry goes to the end, so
        // count minus one selects it.
        ports->addItem(QString::fromLatin1(pty), QString::fromLatin1(pty));
        ports->setCurrentIndex(ports->count() - 1);
        dialog->startButton()->click();
        EXPECT_EQ(dialog->state(), State::Waiting);
      }
      if (c.stop) {
        dialog->startButton()->click();
        // The click only asks for the stop; the state changes when the result is reported back, so
        // it is waited for.
        EXPECT_TRUE(briotestWait([&] { return dialog->state() == State::Stopped; }, 20000));
      }
      closedIn = dialog->state();
      // Taken after a Stop click, which logs a stop of its own. In the last case that one is
      // already in this number, so the difference below counts just the stop made by the closing.
      stopsBeforeClose = callLog("ZvControl_stopRestoreCommunication").size();
      // Leaves the run without touching a button, so the stop has to come from the end of the
      // dialog itself.
      if (!c.closeByUser) return int(QDialog::Rejected);
      dialog->cancelButton()->click();
      return dialog->result();
    };
    ZvSimulator_clearCallLog();
    // Returns after the modal run, so the values the step recorded can be read straight away.
    window->findChild<QAction*>("actionRestoreCommunication")->trigger();
    ASSERT_EQ(prompt.calls().size(), 1u);
    EXPECT_EQ(prompt.calls()[0].kind, "exec");
    EXPECT_EQ(devicesInRun, 0);
    EXPECT_TRUE(listedInRun.isEmpty()) << listedInRun.join(' ').toStdString();
    EXPECT_EQ(closedIn, c.closedIn);
    EXPECT_EQ(callLog("ZvControl_stopRestoreCommunication").size() - stopsBeforeClose, 1);
    // The dialog must be gone from the window's children when the action returns, or one more
    // would pile up with each restore.
    EXPECT_EQ(window->findChildren<RestoreCommunicationDialog*>().size(), 0);

    ASSERT_TRUE(scanned.wait(60000));
    EXPECT_FALSE(scanned[0][0].toBool());
    // The scan's lines follow, one "Scanning" line for the one scan.
    QStringList lines;
    // The log lines may appear after the finished signal, so the line for sim:0 is awaited. The
    // slice is taken anew on each poll and leaves out what was logged before the restore.
    ASSERT_TRUE(briotestWait(
        [&] {
          lines = window->scanLogLines().mid(logged);
          return lines.filter(QRegularExpression("^Found .* on sim:0$")).size() == 1;
        },
        20000))
        << lines.join("\n").toStdString();
    // A second scan would add a second line here, even if its end had not been signalled yet.
    EXPECT_EQ(lines.filter(QRegularExpression("^Scanning \\d+ ports$")).size(), 1) << lines.join("\n").toStdString();
    EXPECT_GT(control.deviceCount(), 0);
    EXPECT_EQ(window->listedDeviceIds().size(), control.deviceCount());
    // Gives a scan that was queued twice the chance to show before the count is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(scanned.count(), 1);
    EXPECT_FALSE(control.isScanning());
  }
  ::close(silent);
  // The setting belongs to the simulator and not to the window, so it is put back for what runs
  // next.
  ZvSimulator_setSystemPortsHidden(0);
}

TEST_F(MainWindowFilesTest, AScanWaitsForAMeasurementStartOrGivesUpAfterTheLimit) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  DeviceController& controller = *window->deviceController();
  QSignalSpy scanned(window.get(), &Orbiscope::hardwareScanFinished);
  // A start that ends in time: the scan follows it.
  window->setMeasurementStartLimit(30000);
  controller.gotoMeasurement(control.mainDeviceIds());
  // Proves that the start is still under way when the scan is asked for; otherwise there would be
  // nothing to wait for.
  ASSERT_TRUE(controller.isStartingMeasurement());
  window->doScanAllPorts();
  // The call itself waits: when it returns, the start has ended and the scan has begun without a
  // prompt.
  EXPECT_FALSE(controller.isStartingMeasurement());
  EXPECT_TRUE(prompt.calls().empty());
  ASSERT_TRUE(scanned.wait(60000));
  EXPECT_FALSE(scanned[0][0].toBool());

  // A start slowed past the limit: the failure box and no scan.
  QTRY_VERIFY_WITH_TIMEOUT(controller.isStartingMeasurement() == false, 20000);
  {
    // Takes the device out of measurement again, so that the next start has real work to do and
    // can be slowed down.
    BrioDeviceRequester r(control, briotestId(kSim0));
    ASSERT_TRUE(r.device()->gotoConfig());
  }
  // Replies half a second late: five times the limit, and inside the request's own wait,
  // so that the slowed start ends soon after the refused scan.
  ZvSimFault slow{ZV_SIM_FAULT_DELAY_REPLIES, 1, 500};
  // Injected before the start below, whose requests are the ones to be delayed.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &slow));
  // In milliseconds, like the delay: 100 against replies that take 500, so the limit runs out
  // first.
  window->setMeasurementStartLimit(100);
  controller.gotoMeasurement(control.mainDeviceIds());
  ASSERT_TRUE(controller.isStartingMeasurement());
  // Empties the spy, so that its count at the end speaks of the refused scan alone; the log is
  // cleared for the same reason.
  scanned.clear();
  ZvSimulator_clearCallLog();
  window->doScanAllPorts();
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].title, "Couldn't start scan.");
  EXPECT_EQ(prompt.calls()[0].text, "Start measurement failed.");
  // The refusal has to come before the scanner is touched, not after a scan was begun and given
  // up.
  EXPECT_TRUE(callLog("ZvScanner_").isEmpty());
  EXPECT_FALSE(control.isScanning());
  // Waits for the slowed start to end before the window is destroyed. It also gives a scan that
  // was merely postponed the time to show up in the count below.
  QTRY_VERIFY_WITH_TIMEOUT(!controller.isStartingMeasurement(), 30000);
  EXPECT_EQ(scanned.count(), 0);
}

TEST_F(MainWindowFilesTest, AfterACompletedScanEveryMainDeviceMeasuresAndAfterAnAbortNone) {
  ScriptedUserPrompt prompt;
  ZvSimulator_setSystemPortsHidden(1);
  auto window = std::make_unique<Orbiscope>();
  BrioControl& control = *window->brioControl();
  QSignalSpy scanned(window.get(), &Orbiscope::hardwareScanFinished);
  // Asks each main device for its state through a short-lived requester; the comparison adds 1 or
  // 0. With no main devices the result is 0.
  auto measuring = [&control] {
    int n = 0;
    for (const ZvDeviceId& id : control.mainDeviceIds()) {
      BrioDeviceRequester r(control, id);
      n += r.device()->brioDeviceState() == BrioDeviceState::Measuring;
    }
    return n;
  };
  window->doScanAllPorts();
  ASSERT_TRUE(scanned.wait(60000));
  EXPECT_FALSE(scanned[0][0].toBool());
  const int mains = int(control.mainDeviceIds().count());
  // With a single device the test couldn't tell whether the others are started as well.
  ASSERT_GT(mains, 1);
  // The finished signal comes before the devices have reached measurement, so the count is polled.
  QTRY_COMPARE_WITH_TIMEOUT(measuring(), mains, 30000);

  // Aborted at once: whatever was found is not started.
  scanned.clear();
  window->doScanAllPorts();
  // Called before the event loop runs again, so the scan has had no chance to finish in between.
  control.abortScanForHardware();
  ASSERT_TRUE(scanned.wait(60000));
  EXPECT_TRUE(scanned[0][0].toBool());
  // Delivers what the finished signal may have queued, so a start caused by it would show in the
  // count.
  QCoreApplication::processEvents();
  EXPECT_EQ(measuring(), 0);
  ZvSimulator_setSystemPortsHidden(0);
}

// The station sim:3 opened in the window's control with its radio on; answers its units.
std::vector<ZvDeviceId> openStationWithUnits(BrioControl& control) {
  const ZvPortInfo port = briotestPort("sim:3");
  EXPECT_NE(ZvControl_openPort_1(control.zvControl(), &port, 0, 0), 0);
  const ZvDeviceId id = briotestId(kSim3);
  ZvDevice* master = ZvControl_device(control.zvControl(), &id);
  std::vector<ZvDeviceId> units;
  // Reports the failure and answers an empty list, which callers have to check for. The early
  // return also keeps the wait below from using a null device.
  if (!master || !ZvDevice_enableRadio(master, 11)) {
    ADD_FAILURE() << "no station";
    return units;
  }
  EXPECT_TRUE(briotestWait(
      [&] {
        // The list is rebuilt on each poll, so no unit is entered twice. The wait ends when there
        // is at least one child and each child is wireless: with two children and one of them
        // connected, 1 differs from 2 and it goes on.
        ZvDevicePtrArray children;
        ZvDevice_children(master, &children);
        units.clear();
        for (ZvDevice* u : children)
          if (ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS) units.push_back(ZvDevice_deviceId(u));
        return !units.empty() && units.size() == children.count();
      },
      20000));
  // After a time-out this is the list of the last poll, which may be incomplete or empty.
  return units;
}

// Counts the packets each given device hands on while it lives.
class PacketCounter {
 public:
  // The counts are sized up front, because each callback writes to the index of its device. The
  // lambdas keep a pointer to this object, which stays valid since the QObject member rules out
  // copying and moving.
  PacketCounter(BrioControl& control, const std::vector<ZvDeviceId>& ids) : m_counts(ids.size(), 0) {
    for (size_t i = 0; i < ids.size(); ++i) {
      m_requesters.push_back(std::make_unique<BrioDeviceRequester>(control, ids[i]));
      QObject::connect(m_requesters.back()->device(), &BrioCallback::postProcessed, &m_context,
                       [this, i](const ZvDataPacket&) { ++m_counts[i]; });
    }
  }
  // The slowest device decides: counts of 30, 12 and 25 give 12, so waiting for a value waits for
  // each device. An empty list answers 0, as there would be no element to dereference.
  int least() const { return m_counts.empty() ? 0 : *std::min_element(m_counts.begin(), m_counts.end()); }

 private:
  QObject m_context;
  std::vector<std::unique_ptr<BrioDeviceRequester>> m_requesters;
  std::vector<int> m_counts;
};

// Runs the dump tool on a recording and returns its text. Error output is merged in, so it appears
// in the failure messages of the callers. The call blocks without running the event loop, which is
// fine once the file is closed.
QString ktbdumpOutput(const QString& path) {
  QProcess dump;
  dump.setProcessChannelMode(QProcess::MergedChannels);
  dump.start(QStringLiteral(KTBDUMP_PATH), {path});
  EXPECT_TRUE(dump.waitForFinished(60000));
  return QString::fromUtf8(dump.readAllStandardOutput());
}

TEST_F(MainWindowFilesTest, Sim0AndTheStationRecordNumberedFilesAndACountedStopLineAsksFirst) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  const std::vector<ZvDeviceId> units = openStationWithUnits(control);
  ASSERT_FALSE(units.empty());
  const ZvDeviceId station = briotestId(kSim3);
  // The station's input line stops recordings after its first pulse.
  auto master = std::make_unique<BrioDeviceRequester>(control, station);
  {
    ZvSyncSettingArray settings;
    ZvSyncSetting s;
    s.line = ZV_SYNC_LINE_IN1;
    s.function = ZV_SYNC_FUNCTION_STOP_RECORDING_IN;
    // No pulse is sent in this test. It is the setting alone that makes the stop command ask
    // first.
    s.skipFirst = 1;
    ZvArray_append(&settings, &s);
    ASSERT_TRUE(master->device()->setSyncSettings(settings));
  }
  // The recordings start from running measurements, so the start has to be over before the first
  // trigger.
  window->deviceController()->gotoMeasurement(control.mainDeviceIds());
  ASSERT_TRUE(briotestWait([&] { return !window->deviceController()->isStartingMeasurement(); }, 20000));
  // The devices whose packets are counted: the units and sim:0. The station is recorded as well
  // but isn't counted here.
  std::vector<ZvDeviceId> sources = units;
  sources.push_back(briotestId(kSim0));
  auto* record = window->findChild<QAction*>("actionRecord");
  auto* label = window->findChild<BlinkingLabel*>("recordingCountLabel");
  FileRecordManager& manager = *window->fileRecordManager();
  const QDir folder(m_folder.path());

  // Two rounds into the same folder show the number moving on from 001 to 002 for both devices.
  for (const char* number : {"001", "002"}) {
    SCOPED_TRACE(number);
    // Made anew in each round, so its requesters are released before the next round and before the
    // control is closed.
    PacketCounter packets(control, sources);
    record->trigger();
    // sim:0, the station and each of its units
    ASSERT_TRUE(briotestWait([&] { return manager.recordingDeviceCount() == 2 + units.size(); }, 20000));
    EXPECT_TRUE(record->isChecked());
    // With three units, for example, the label reads "Recording: 5".
    EXPECT_EQ(label->label()->text(), QString("Recording: %1").arg(2 + units.size()));
    for (const char* device : {"02680001", "00C20004"})
      EXPECT_TRUE(QFileInfo::exists(folder.filePath(QString("KT_%1_%2.ktb").arg(device, number)))) << device;
    const int atStart = packets.least();
    ASSERT_TRUE(briotestWait([&] { return packets.least() >= atStart + 20; }, 20000));

    // The counted stop line: the question first; No keeps recording.
    const size_t asked = prompt.calls().size();
    // No answer is queued, and the prompt's default leaves the recording running. The trigger has
    // already switched the checkable action off, so the window must check it again.
    record->trigger();
    ASSERT_EQ(prompt.calls().size(), asked + 1);
    EXPECT_EQ(prompt.calls().back().kind, "exec");
    EXPECT_EQ(prompt.calls().back().title, "Warning: Sync enabled");
    EXPECT_TRUE(record->isChecked());
    EXPECT_TRUE(manager.recordingState());
    // Queued only now; before the first trigger it would have answered that question and ended the
    // recording.
    prompt.dialogAnswers << QDialog::Accepted;
    record->trigger();
    ASSERT_TRUE(briotestWait([&] { return !manager.recordingState(); }, 20000));
    EXPECT_FALSE(record->isChecked());
    EXPECT_TRUE(label->label()->text().isEmpty());
  }
  // The closed recordings read back with their trailers, and the station's with its units.
  for (const char* name : {"KT_02680001_002.ktb", "KT_00C20004_002.ktb"}) {
    const QString dump = ktbdumpOutput(folder.filePath(name));
    EXPECT_TRUE(dump.contains("trailer: ended")) << name << dump.toStdString();
    EXPECT_FALSE(dump.contains("no trailer")) << name;
  }
  // The units have no files of their own; their packets lie in the station's file. The multiline
  // option lets the caret match at the start of each line, so the count is one for each device
  // section.
  EXPECT_GE(ktbdumpOutput(folder.filePath("KT_00C20004_001.ktb")).count(QRegularExpression("^packets of device", QRegularExpression::MultilineOption)),
            int(units.size()));

  // Both open through the file loading, once the live devices are gone.
  master.reset();
  control.close();
  FilePlaybackManager& playback = *window->filePlaybackManager();
  // The second file is loaded while the first is still open, so this also shows one recording
  // replacing another.
  for (const char* name : {"KT_02680001_001.ktb", "KT_00C20004_001.ktb"}) {
    SCOPED_TRACE(name);
    const QString file = folder.filePath(name);
    prompt.dialogAnswers << QDialog::Accepted;  // the processing options
    window->loadFile(file);
    // The latest file stands first in the list. value(0) gives an empty string while the list is
    // empty, where an index would fail.
    ASSERT_TRUE(briotestWait([&] { return window->recentFiles()->files().value(0) == file; }, 20000));
    // Checked after the recent-files entry, because the file before it could still answer as
    // loaded.
    ASSERT_TRUE(briotestWait([&] { return playback.isFileLoaded() && !playback.isLoading(); }, 20000));
    EXPECT_GT(playback.frameCount(), 0u);
  }
  // The station's recording brings its units along.
  EXPECT_EQ(window->listedDeviceIds().size(), int(1 + units.size())) << window->listedDeviceIds().join(' ').toStdString();
  window->findChild<QAction*>("actionCloseFile")->trigger();
  EXPECT_FALSE(playback.isFileLoaded());
}

TEST_F(MainWindowFilesTest, BrowsedFolderLeadsRecordingAndOpeningAndAVanishedOneIsAskedFor) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  {
    BrioDeviceRequester r(*window->brioControl(), briotestId(kSim0));
    ASSERT_TRUE(r.device()->gotoMeasurement());
  }
  const QString chosen = QDir(m_folder.path()).filePath("chosen");
  ASSERT_TRUE(QDir().mkpath(chosen));
  // The folder the scripted directory dialog will return.
  prompt.fileAnswers << chosen;
  window->findChild<QAction*>("actionBrowseDirectory")->trigger();
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, "directory");
  FileRecordManager& recorder = *window->fileRecordManager();
  FilePlaybackManager& player = *window->filePlaybackManager();
  // One choice has to reach three places: where recordings go, the playback folder and the folder
  // the open dialog starts in.
  EXPECT_EQ(recorder.currentDirectory(), chosen);
  EXPECT_EQ(player.currentDirectory(), chosen);
  EXPECT_EQ(player.openFileDirectory(), chosen);
  window->findChild<QAction*>("actionOpen")->trigger();  // answered with no name
  ASSERT_EQ(prompt.calls().size(), 2u);
  EXPECT_EQ(prompt.calls()[1].kind, "openFile");
  // For a file dialog the prompt records the folder it was opened on, which shows that the chosen
  // one is passed on.
  EXPECT_EQ(prompt.calls()[1].text, chosen);
  // A missing folder is refused by both managers.
  const QString missing = QDir(m_folder.path()).filePath("missing");
  // This path was never created. The setters keep the old folder, so the three values are compared
  // with the earlier choice.
  recorder.setCurrentDirectory(missing);
  player.setCurrentDirectory(missing);
  player.setOpenFileDirectory(missing);
  EXPECT_EQ(recorder.currentDirectory(), chosen);
  EXPECT_EQ(player.currentDirectory(), chosen);
  EXPECT_EQ(player.openFileDirectory(), chosen);

  // The chosen folder vanishes: Record asks, and Yes creates it and records there.
  ASSERT_TRUE(QDir(chosen).removeRecursively());
  prompt.boxAnswers << QMessageBox::Yes;
  window->findChild<QAction*>("actionRecord")->trigger();
  // Browse and open were the first two calls, so the question about the folder is the third.
  ASSERT_EQ(prompt.calls().size(), 3u);
  EXPECT_EQ(prompt.calls()[2].title, "Directory Does Not Exist");
  EXPECT_TRUE(QFileInfo(chosen).isDir());
  ASSERT_TRUE(briotestWait([&] { return recorder.recordingDeviceCount() == 1; }, 20000));
  EXPECT_TRUE(QFileInfo::exists(QDir(chosen).filePath("KT_02680001_001.ktb")));
  // Stopped through the manager, without the action and the question it may ask.
  recorder.stopRecording();
  ASSERT_TRUE(briotestWait([&] { return !recorder.recordingState(); }, 20000));
}

TEST_F(MainWindowFilesTest, ClosingWhileRecordingAndPlayingKeepsTheOrderAndEndsTheRecording) {
  ScriptedUserPrompt prompt;
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  FileRecordManager& recorder = *window->fileRecordManager();
  const QDir folder(m_folder.path());
  // Brings one device into measurement, starts a recording and returns while it is still running.
  // A fatal assertion in here leaves only the lambda, and the test itself goes on.
  auto recordSome = [&](uint64_t device) {
    {
      BrioDeviceRequester r(control, briotestId(device));
      ASSERT_TRUE(r.device()->gotoMeasurement());
    }
    PacketCounter packets(control, {briotestId(device)});
    ASSERT_TRUE(recorder.startRecording());
    // One device in both uses: when sim:2 records, the open file's device must not be counted as a
    // recording one.
    ASSERT_TRUE(briotestWait([&] { return recorder.recordingDeviceCount() == 1; }, 20000));
    ASSERT_TRUE(briotestWait([&] { return packets.least() >= 40; }, 20000));
  };
  recordSome(kSim0);
  // Only the first recording is stopped here. The one of sim:2 is left running for the window's
  // closing to end.
  recorder.stopRecording();
  ASSERT_TRUE(briotestWait([&] { return !recorder.recordingState(); }, 20000));
  // sim:0's recording plays while sim:2 records (a file and a live device of one id
  // would share it).
  control.close();
  prompt.dialogAnswers << QDialog::Accepted;
  const QString first = folder.filePath("KT_02680001_001.ktb");
  window->loadFile(first);
  ASSERT_TRUE(briotestWait([&] { return window->recentFiles()->files() == QStringList({first}); }, 20000));
  // The live port is opened after this point, with the file's device already in the control.
  ASSERT_TRUE(window->filePlaybackManager()->isFileLoaded());
  const ZvPortInfo port = briotestPort("sim:2");
  ASSERT_NE(ZvControl_openPort_1(control.zvControl(), &port, 0, 0), 0);
  recordSome(kSim2);
  window->togglePlayback(true);
  ASSERT_TRUE(window->filePlaybackManager()->isPlaying());

  const QString journal = folder.filePath("journal.log");
  {
    // The journal is a local that a global pointer refers to. The pointer is set before the
    // closing and taken back before the local is destroyed, as later messages would otherwise go
    // to a dead object.
    Journaller j(ZvString(journal.toUtf8().constData()), true, ALERT);
    gJournal = &j;
    window->close();
    // Destroyed while the journal is still in place, because the deleting steps checked below are
    // logged from the destruction as well as the closing.
    window.reset();
    gJournal = nullptr;
    // Written out before the file is opened for reading, so no step is missing from the text.
    j.flush();
  }
  QFile in(journal);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(in.readAll());
  // Each search starts where the previous step was found. If "stopping playback" is at 300,
  // "closing the file" is looked for from 300 on, so a step that was logged too early isn't found
  // and fails.
  int at = 0;
  for (const char* step : {"closing the views", "stopping playback", "closing the file", "deleting the battery timer",
                           "closing the device control", "saving the window and plug-in settings",
                           "deleting the hardware scanner", "deleting the file record manager",
                           "deleting the file playback manager", "deleting the device controller",
                           "deleting the device control"}) {
    const int found = text.indexOf(QLatin1String(step), at);
    ASSERT_GE(found, 0) << step << "\n" << text.toStdString();
    at = found;
  }
  // One trial number for the whole recording: the open file's device has 001.
  const QString dump = ktbdumpOutput(folder.filePath("KT_06780003_002.ktb"));
  // The recording was never stopped by hand; the trailer shows that closing the window ended it
  // properly.
  EXPECT_TRUE(dump.contains("trailer: ended")) << dump.toStdString();
  EXPECT_FALSE(dump.contains("no trailer"));
}

// Tells a drawn image from a blank one: a plain area gives 1, text on a background gives more, and
// an empty image gives 0.
int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  return colours.size();
}

// The time the test clock answers, in milliseconds. It is a global because the clock is installed
// as a plain function, which can't carry state of its own.
int64_t g_now = 0;
ZvTimeStamp testClock() { return g_now; }

TEST_F(MainWindowFilesTest, PlayPauseAndToStartFollowTheManagersAnswers) {
  ScriptedUserPrompt prompt;
  // Set before the device measures, so the length of the recording is decided by the advances
  // below and not by the speed of the machine.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  auto window = windowWithSim0();
  BrioControl& control = *window->brioControl();
  const QString path = QDir(m_folder.path()).filePath("sim0.ktb");
  {
    BrioDeviceRequester r(control, briotestId(kSim0));
    BrioDevice& d = *r.device();
    // The file is created first, since recording needs somewhere to write.
    ASSERT_EQ(d.createLogFile(ZvString(path.toUtf8().constData())), ZV_RESULT_OK);
    ASSERT_TRUE(d.gotoMeasurement());
    int packets = 0;
    QObject counter;
    QObject::connect(&d, &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
    ASSERT_TRUE(d.startRecording());
    // Forty steps of 100 ms make 4000 ms. At 100 packets a second, the rate the frame checks below
    // rely on, that is about 400 packets, so waiting for 390 leaves some margin.
    for (int t = 0; t < 4000; t += 100) ZvSimulator_advance(100);
    ASSERT_TRUE(briotestWait([&] { return packets >= 390; }, 20000));
    ASSERT_TRUE(d.stopRecording());
    // The stop is complete when the device is back in measurement; only then is it sent to
    // configuration and the file closed.
    ASSERT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 10000));
    ASSERT_TRUE(d.gotoConfig());
    d.closeLogFile();
  }
  control.close();
  // Back to real time for the simulator; playback is steered by the separate clock installed
  // below.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);

  prompt.dialogAnswers << QDialog::Accepted;
  window->loadFile(path);
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({path}), 20000);
  FilePlaybackManager& manager = *window->filePlaybackManager();
  ASSERT_TRUE(manager.isFileLoaded());
  auto* play = window->findChild<QAction*>("actionPlay");
  auto* toStart = window->findChild<QAction*>("actionToStart");
  auto* label = window->findChild<QLabel*>("frameIndexLabel");
  ASSERT_TRUE(play && toStart && label);
  EXPECT_TRUE(play->isCheckable());

  // Installed before playback starts, so that its start time and all later readings come from the
  // same clock. The value itself doesn't matter, since the checks depend on differences.
  g_now = 5000000;
  ZvTimeStamp_setClock(&testClock);
  // The window is shown because the pixels of the label and the button are compared below, not
  // just their properties.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* toolBar = window->findChild<QToolBar*>("playbackToolBar");
  ASSERT_NE(toolBar, nullptr);
  QWidget* playButton = toolBar->widgetForAction(play);
  ASSERT_NE(playButton, nullptr);
  play->trigger();  // on: starts
  EXPECT_TRUE(play->isChecked());
  EXPECT_TRUE(manager.isPlaying());
  EXPECT_EQ(label->text(), "00:00:00.000: 0");
  // Grabbed now, before the frame changes, to be compared with the later pictures.
  const QImage labelAtStart = label->grab().toImage();
  const QImage buttonPlaying = playButton->grab().toImage();
  // 2500 ms at 100 frames a second is frame 250. The timer handler is called by hand, so the step
  // doesn't depend on a real timer firing.
  g_now += 2500;
  manager.handlePlaybackTimer();
  EXPECT_EQ(manager.currentFrame(), 250u);
  EXPECT_EQ(label->text(), "00:00:02.500: 250");
  // The label's pixels show the new text (its size may change with it).
  const QImage labelAt250 = label->grab().toImage();
  EXPECT_NE(labelAt250, labelAtStart);
  // A difference from the first picture alone could also come from a label that went blank; more
  // than one colour means that something is drawn.
  EXPECT_GT(distinctColours(labelAt250), 1);

  play->trigger();  // off: pauses
  // Drawn unchecked: its pixels differ from those while playing.
  EXPECT_NE(playButton->grab().toImage(), buttonPlaying);
  EXPECT_FALSE(play->isChecked());
  EXPECT_TRUE(manager.isPaused());
  // This second passes while paused and must not count. After the resume 100 ms add 10 frames, so
  // 250 becomes 260; with the pause counted it would be 360.
  g_now += 1000;
  play->trigger();  // on again: resumes
  EXPECT_TRUE(play->isChecked());
  EXPECT_FALSE(manager.isPaused());
  g_now += 100;
  manager.handlePlaybackTimer();
  EXPECT_EQ(manager.currentFrame(), 260u);

  // To start: stopped, rewound, and the first orientation frame handed to the views.
  int handed = 0;
  QObject ctx;
  QObject::connect(manager.fileDevice(), &BrioCallback::postProcessed, &ctx, [&](const ZvDataPacket&) { ++handed; });
  // Delivers packets still queued from playing and then sets the count back to zero, so the single
  // packet found below comes from the rewind.
  QCoreApplication::processEvents();
  handed = 0;
  toStart->trigger();
  EXPECT_FALSE(play->isChecked());
  EXPECT_FALSE(manager.isPlaying());
  EXPECT_EQ(manager.currentFrame(), 0u);
  EXPECT_EQ(label->text(), "00:00:00.000: 0");
  // The frame may be handed on through the event queue, so the events are run before counting.
  QCoreApplication::processEvents();
  EXPECT_EQ(handed, 1);

  // A refused start (no file) leaves the action unchecked.
  manager.closeFile();
  // The trigger checks the action by itself, so the window has to uncheck it when the manager
  // refuses to play.
  play->trigger();
  EXPECT_FALSE(play->isChecked());
}

// Tests the dialog on a control of its own, without a main window.
class RestoreDialogTest : public MainWindowFilesTest {
 protected:
  // The base class configures the simulator first, as the control is made against that world.
  void SetUp() override {
    MainWindowFilesTest::SetUp();
    control = std::make_unique<BrioControl>();
  }
  // The reverse order: the control goes first, then events still posted are delivered, and the
  // simulator is reset last.
  void TearDown() override {
    control.reset();
    QCoreApplication::processEvents();
    MainWindowFilesTest::TearDown();
  }
  // Reported from another thread, as the library does.
  void report(ZvResultValue result) {
    // Emitting off the main thread has the result queued for the dialog's own thread. The join
    // makes sure that the emission is over, and processing events then delivers it, so callers can
    // check the dialog as soon as this returns.
    std::thread t([this, result] { emit control->restoreCommunicationResult("sim:0", result); });
    t.join();
    QCoreApplication::processEvents();
  }
  std::unique_ptr<BrioControl> control;
};

TEST_F(RestoreDialogTest, ReportedResultsAndClosingInEveryState) {
  struct Case {
    const char* what;
    ZvResultValue result;
    RestoreCommunicationDialog::State state;
    QString message;
    QString cancelText;
    // The dialog's result code after a click on the cancel button: Accepted once the settings are
    // restored, Rejected otherwise.
    int closedWith;
  };
  // The reported number selects the state. One the dialog doesn't know, here 4711, leaves it
  // waiting with its message unchanged.
  const std::vector<Case> cases = {
      {"restored", 0, RestoreCommunicationDialog::Restored, "     Settings successfully restored     ", "Close",
       QDialog::Accepted},
      {"failed", 318, RestoreCommunicationDialog::Failed, "     Settings NOT restored     ", "Cancel",
       QDialog::Rejected},
      {"stopped", 319, RestoreCommunicationDialog::Stopped, "     Stopped by User     ", "Cancel", QDialog::Rejected},
      {"unknown", 4711, RestoreCommunicationDialog::Waiting, "     Waiting for Kinetor to connect...     ", "Cancel",
       QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dialog deletes itself, so it is made with new and watched through a pointer that turns
    // null when it is gone.
    QPointer<RestoreCommunicationDialog> dialog = new RestoreCommunicationDialog(*control);
    EXPECT_EQ(dialog->windowTitle(), "Restore Communication");
    EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Idle);
    EXPECT_EQ(dialog->startButton()->text(), "Start");
    // Enters the state directly, without a port and without starting the library's procedure; the
    // result is then supplied by hand.
    dialog->gotoState(RestoreCommunicationDialog::Waiting);
    EXPECT_EQ(dialog->startButton()->text(), "Stop");
    report(c.result);
    EXPECT_EQ(dialog->state(), c.state);
    EXPECT_EQ(dialog->messageText(), c.message);
    EXPECT_EQ(dialog->cancelButton()->text(), c.cancelText);
    if (c.state == RestoreCommunicationDialog::Restored) {
      EXPECT_EQ(dialog->cancelButton()->toolTip(), "Close this dialog. Settings are restored");
    }
    if (c.state == RestoreCommunicationDialog::Stopped) {
      EXPECT_EQ(dialog->startButton()->text(), "Start");
      EXPECT_TRUE(dialog->startButton()->isEnabled());
    }
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    // Cleared after the report, so the one stop counted below is the one made by closing.
    ZvSimulator_clearCallLog();
    dialog->cancelButton()->click();
    EXPECT_EQ(callLog("ZvControl_stopRestoreCommunication").size(), 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), c.closedWith);
    // A deferred delete waits for the event loop, so it is delivered explicitly here. The finished
    // signal is read before that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());  // deletes itself on close
  }
}

// A device whose communication settings are lost (it listens at 38400 and answers
// nothing but "go to configuration") behind a pseudo-terminal is restored; on a port
// where nothing answers, Stop ends the procedure with the library's report.
TEST_F(RestoreDialogTest, ABrickedDeviceIsRestoredAndASilentPortIsStopped) {
  // The control from SetUp is released before the simulator gets a new world; another one is made
  // once that is configured.
  control.reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  // Starts as a copy of the first default device, so just the fields that differ have to be set.
  ZvSimDeviceConfig bricked = w.devices[0];
  // Cleared in full and then filled up to one less than its size, so the name stays terminated.
  std::memset(bricked.port, 0, sizeof bricked.port);
  std::strncpy(bricked.port, "pty", sizeof bricked.port - 1);
  bricked.id = ZvDeviceId_make(0x02680008, "KTa-300-A2G4");
  bricked.lineBaud = ZV_BAUD_38400;
  bricked.bricked = 1;
  // The old count is the index of the new entry and goes up with it: with four devices, the new
  // one goes to index 4 and the count becomes 5.
  w.devices[w.deviceCount++] = bricked;
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  control = std::make_unique<BrioControl>();
  QString pty;
  ZvStringArray names;
  ZvSimulator_portNames(&names);
  // The name "pty" was only a request; the simulator lists the real device path, which is
  // different from run to run.
  for (const ZvString& n : names)
    if (QString::fromUtf8(n.c_str()).startsWith("/dev/pts/")) pty = QString::fromUtf8(n.c_str());
  // Some environments offer no pseudo-terminals, and the test is then skipped instead of failed.
  if (pty.isEmpty()) GTEST_SKIP() << "no pseudo-terminals here";

  // Selects the port, starts, stops if asked to and waits for the given end state. The dialog is
  // deleted directly and not closed, so each run starts with a new one.
  auto run = [&](const QString& port, RestoreCommunicationDialog::State end, bool stop) {
    QPointer<RestoreCommunicationDialog> dialog = new RestoreCommunicationDialog(*control);
    auto* ports = dialog->findChild<QComboBox*>("portComboBox");
    // The port may already be in the list; it is added only when its data isn't found, so that it
    // has one entry to select.
    if (ports->findData(port) < 0) ports->addItem(port, port);
    ports->setCurrentIndex(ports->findData(port));
    dialog->startButton()->click();
    EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Waiting);
    if (stop) dialog->startButton()->click();  // reads "Stop" while waiting
    EXPECT_TRUE(briotestWait([&] { return dialog->state() == end; }, 20000)) << int(dialog->state());
    delete dialog.data();
  };
  run(pty, RestoreCommunicationDialog::Restored, false);
  // Back at the factory speed: a scan of its port finds it.
  ZvPortInfo info = briotestPort(pty.toUtf8().constData());
  // The scan works out the speed by itself and fills in the device number. Before the restore this
  // device answered nothing but one command, so being found shows that it is back.
  EXPECT_TRUE(ZvScanner_scanPort(&info, ZV_BAUD_AUTO, 100, 0));
  EXPECT_EQ(info.deviceId.number, 0x02680008u);

  const int silent = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(silent, 0);
  char name[128];
  ASSERT_EQ(grantpt(silent), 0);
  ASSERT_EQ(unlockpt(silent), 0);
  ASSERT_EQ(ptsname_r(silent, name, sizeof name), 0);
  run(QString::fromLatin1(name), RestoreCommunicationDialog::Stopped, true);
  // With the library's wait shortened, the silent port ends in its time-out (318).
  zvapi::setRestoreTimeoutMs(300);
  // Puts the time-out back in its destructor, so it is also done when an assertion returns early.
  struct RestoreTimeout {
    ~RestoreTimeout() { zvapi::setRestoreTimeoutMs(0); }
  } restoreTimeout;
  {
    // Written out and not passed to the helper, which deletes its dialog before the message and
    // the button could be read.
    QPointer<RestoreCommunicationDialog> dialog = new RestoreCommunicationDialog(*control);
    auto* ports = dialog->findChild<QComboBox*>("portComboBox");
    const QString port = QString::fromLatin1(name);
    if (ports->findData(port) < 0) ports->addItem(port, port);
    ports->setCurrentIndex(ports->findData(port));
    dialog->startButton()->click();
    EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Waiting);
    EXPECT_TRUE(briotestWait([&] { return dialog->state() == RestoreCommunicationDialog::Failed; }, 20000))
        << int(dialog->state());
    EXPECT_EQ(dialog->messageText(), "     Settings NOT restored     ");
    EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
    delete dialog.data();
  }
  ::close(silent);
}

TEST_F(RestoreDialogTest, PortsStartFailuresAndLateReports) {
  QPointer<RestoreCommunicationDialog> dialog = new RestoreCommunicationDialog(*control);
  auto* ports = dialog->findChild<QComboBox*>("portComboBox");
  ASSERT_NE(ports, nullptr);
  ZvPortInfoArray listed;
  ZvScanner_enumerateSerialPorts(&listed, 0);
  // The box must list the same ports as the library and in the same order, since the loop below
  // compares them index by index.
  ASSERT_EQ(ports->count(), int(listed.count()));
  for (int i = 0; i < ports->count(); ++i) {
    const QString name = QString::fromUtf8(listed[ZvSize(i)].portName);
    // The data holds the name the library needs, the text a form for display; the start has to use
    // the data.
    EXPECT_EQ(ports->itemData(i).toString(), name);
    EXPECT_EQ(ports->itemText(i), comPortDisplayName(name));
  }

  // A port that cannot be opened: the library's text between the margins, still waiting;
  // OK ("Stop") then stops by itself, since nothing will be reported.
  ports->addItem("missing", "/dev/zv-no-such-port");
  ports->setCurrentIndex(ports->count() - 1);
  ZvSimulator_clearCallLog();
  dialog->startButton()->click();
  EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Waiting);
  EXPECT_EQ(dialog->messageText(),
            "     " + QString::fromUtf8(ZvResultValue_toString(ZV_RESULT_PORT_NOT_OPENED)) + "     ");
  // value(0) gives an empty string when the call was not logged, so a missing call fails the
  // comparison. The port name stands last in the entry.
  EXPECT_EQ(callLog("ZvControl_startRestoreCommunication").value(0),
            "ZvControl_startRestoreCommunication * /dev/zv-no-such-port");
  dialog->startButton()->click();
  EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Stopped);
  EXPECT_EQ(dialog->startButton()->text(), "Start");

  // With no port listed the start receives an empty name.
  ports->clear();
  ZvSimulator_clearCallLog();
  dialog->startButton()->click();
  // The entry ends in a space with nothing after it, which is the empty name.
  EXPECT_EQ(callLog("ZvControl_startRestoreCommunication").value(0), "ZvControl_startRestoreCommunication * ");
  EXPECT_EQ(dialog->state(), RestoreCommunicationDialog::Waiting);

  // A report reaching a deleted dialog is dropped.
  delete dialog.data();
  // The control outlives the dialog and still emits. Qt has dropped the connection along with the
  // deleted receiver, so nothing may be called; getting past this line is the whole check.
  report(0);
  SUCCEED();
}

}  // namespace
