/*
 * Records simulated devices to files in a temporary folder and reads the recordings back, checking
 * what a load reports and what it leaves open. Most tests queue answers for the processing dialog,
 * call loadFile() on a FilePlaybackManager, wait for the load to end and compare the signals that
 * were emitted, in order. Others give a file device from the control straight to the processing or
 * the loading dialog. Simulator switches hold a load midway, so that cancelling, stopping and
 * reloading meet it at a known point. A test connects its receivers before the call it watches,
 * because part of the outcome is emitted before loadFile() returns.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "briodevicerequester.h"
#include "filedevice_test_helpers.h"
#include "fileloadingdialog.h"
#include "fileplaybackmanager.h"
#include "processingoptionsdialog.h"
#include "userprompt_test_helpers.h"

// Stands in the global namespace, beside QString, because GoogleTest finds PrintTo by
// argument-dependent lookup. A failed comparison then prints the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Adds recordings, a playback manager and a textual signal log to the file device fixture. The
// order in a test is record, makeManager(), track(), queue the dialog answers, loadFile(),
// waitLoadEnd().
class FileLoadTest : public FileDeviceFixture {
 protected:
  // A recording of the simulated sim:2 unit, with the ports closed afterwards.
  QString recordSim2(int packets = 40) {
    const QString path = QDir(folder.path()).filePath(QStringLiteral("sim2.ktb"));
    // EXPECT and not ASSERT, since fatal assertions need a function returning void and this one
    // returns the path.
    EXPECT_TRUE(open("sim:2"));
    {
      // The inner block destroys the requester, and with it its hold on the device, before the
      // control is closed.
      BrioDeviceRequester r(*control, briotestId(kSim2));
      devlistRecord(*r.device(), path, packets);
    }
    control->close();
    // The close only queues the device's end. Handling it here keeps it from arriving later, when
    // a file device with the same id may be open.
    QCoreApplication::processEvents();
    return path;
  }
  // The same steps for sim:0, whose recording holds orientation where that of sim:2 holds none.
  // Its own file name lets one test keep both recordings.
  QString recordSim0(int packets = 40) {
    const QString path = QDir(folder.path()).filePath(QStringLiteral("sim0.ktb"));
    EXPECT_TRUE(open("sim:0"));
    {
      BrioDeviceRequester r(*control, briotestId(kSim0));
      devlistRecord(*r.device(), path, packets);
    }
    control->close();
    QCoreApplication::processEvents();
    return path;
  }
  // Entries begin with the name of the library function called, followed by a space and its
  // arguments, so tests filter by that beginning. They clear the log right before the step they
  // examine.
  static QStringList callLog() {
    ZvStringArray log;
    ZvSimulator_callLog(&log);
    QStringList out;
    for (const ZvString& l : log) out << QString::fromUtf8(l.c_str());
    return out;
  }
  // If a manager were still held, the new one would be built before the old one is destroyed.
  // Tests that loop therefore reset it at the end of each pass.
  void makeManager() { manager = std::make_unique<FilePlaybackManager>(*control, nullptr); }
  // The outcome signals of one load, in order, as text.
  void track() {
    // Every call connects anew, so two calls on one manager would note each signal twice. The
    // connections end with the manager, and a new manager needs its own call. What is already in
    // events stays there.
    auto add = [this](const QString& s) { events << s; };
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingInitiated, [add](const QString&) { add("initiated"); });
    // The type number comes before the message and the path is dropped: type 0 with "File does not
    // exist" becomes "error 0 File does not exist".
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingError, [add](const QString&, int t, const QString& m) {
      add(QStringLiteral("error %1 %2").arg(t).arg(m));
    });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingCancelled, [add](const QString&) { add("cancelled"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingCompleted, [add](BrioDevice&) { add("completed"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingFinalized, [add](const QString&) { add("finalized"); });
    QObject::connect(manager.get(), &FilePlaybackManager::fileClosed, [add](const ZvDeviceId&) { add("closed"); });
  }
  // A copy of the recording in which every block record has a wrong checksum; the header
  // and device records stay.
  void damageBlocks(const QString& path, const QString& damaged) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    int blocks = 0;
    // Walks the records that follow the 64 byte header. Each has a 12 byte head: two marker bytes,
    // the kind at offset 2, the payload length at 4 and the checksum at 8. A record at 64 with
    // length 100 is followed by one at 64 + 12 + 100 = 176.
    for (int pos = 64; pos + 12 <= bytes.size();) {
      ASSERT_EQ(uint8_t(bytes[pos]), 0x5A);
      ASSERT_EQ(uint8_t(bytes[pos + 1]), 0xA5);
      // The length is little-endian: 2C 01 00 00 gives 44 + 256 = 300. The casts to uint8_t keep
      // bytes from 0x80 up from being sign-extended, and the top byte is widened before its shift
      // so that it can't overflow an int.
      const uint32_t length = uint8_t(bytes[pos + 4]) | uint8_t(bytes[pos + 5]) << 8 | uint8_t(bytes[pos + 6]) << 16 |
                              uint32_t(uint8_t(bytes[pos + 7])) << 24;
      if (bytes[pos + 2] == 'B') {
        // XOR with a non-zero value changes the byte whatever it was, so the stored checksum is
        // sure to differ. The length stays intact, and the walk still finds the next record.
        bytes[pos + 8] = char(bytes[pos + 8] ^ 0x5A);
        ++blocks;
      }
      pos += 12 + int(length);
    }
    // Without a block changed, the copy would be an ordinary recording. A fatal assertion leaves
    // only this function, so callers check HasFatalFailure() after it.
    ASSERT_GT(blocks, 0);
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // True says only that no load is running, which also holds at once for a request that failed
  // before it started. The outcome has to be read from events or from fileDevice().
  bool waitLoadEnd() {
    return briotestWait([this] { return !manager->isLoading(); }, 20000);
  }
  // Grows over all loads of a test until the test clears it.
  QStringList events;
};

TEST_F(FileLoadTest, Sim2RecordingLoadsThroughTheOptionsAndLoadingDialogs) {
  const QString path = recordSim2();
  makeManager();
  track();
  // Queued beforehand, because the processing dialog is asked and answered while the load is being
  // started.
  prompt->dialogAnswers << QDialog::Accepted;
  bool dialogSeen = false;
  // The loading dialog is gone again once the load has ended, so its visibility has to be sampled
  // inside the signal.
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
  // The frame count is the largest packet count the log-file reader lists.
  QProcess dump;
  dump.start(QStringLiteral(KTBDUMP_PATH), {path});
  ASSERT_TRUE(dump.waitForFinished(60000));
  uint64_t largest = 0;
  // With the multiline option ^ and $ match at every line of the output, not just at its two ends.
  // The line "packets of device 1: 41" captures 41.
  const QRegularExpression line("^packets of device \\d+: (\\d+)$", QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(QString::fromUtf8(dump.readAllStandardOutput())); it.hasNext();)
    largest = std::max<uint64_t>(largest, it.next().captured(1).toULongLong());
  EXPECT_EQ(manager->frameCount(), largest);
  // The interval is in milliseconds: a rate of 100 Hz would give 10.
  EXPECT_DOUBLE_EQ(manager->getPlaybackFrameInterval(), 1000.0 / file->updateRate());
  EXPECT_FALSE(manager->isLoading());

  // A missing name closes the open file but not the control.
  events.clear();
  // No wait follows, since this failure is reported before loadFile() returns. The "closed"
  // belongs to the file loaded above, and it comes after the error.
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
  // One request made while sim:0 is open. controlClosed says whether that port is gone as well
  // afterwards: a missing name is noticed before the control is touched, while the other two
  // requests close it.
  struct Case {
    const char* what;
    QString name;
    QList<int> answers;
    QStringList events;
    bool controlClosed;
  };
  // The first two cases queue no answer, as they fail before the processing dialog. Declining
  // happens with the file device already open, which is why only that case also reports "closed".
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
    // Assigned, not appended, so that no unused answer of the previous case is left in the queue.
    prompt->dialogAnswers = c.answers;
    manager->loadFile(c.name);
    ASSERT_TRUE(waitLoadEnd());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(manager->fileDevice(), nullptr);
    // Comparing two booleans checks both directions: devices must be gone where the case says so
    // and must remain where it doesn't.
    EXPECT_EQ(control->deviceCount() == 0, c.controlClosed);
    manager.reset();
    control->close();
  }
}

TEST_F(FileLoadTest, StateReceiversMayAskTheStateAndALoadOverALoadedFileClosesIt) {
  const QString path = recordSim2();
  makeManager();
  QList<bool> seen;
  // The receiver calls back into the manager during the emission, so the state must already have
  // its new value by then. One load gives true at its start and false at its end, and nothing
  // more.
  QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingStateChanged,
                   [&](bool) { seen << manager->isLoading(); });
  prompt->dialogAnswers << QDialog::Accepted << QDialog::Accepted;
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(seen, (QList<bool>{true, false}));
  // Connected only now, so that events holds the second load alone. The "closed" after its
  // "initiated" is the first file making room.
  track();
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(events, (QStringList{"initiated", "closed", "completed", "finalized"}));
  EXPECT_NE(manager->fileDevice(), nullptr);
}

// The interface reports a device's end after the close has returned. Reports reaching the
// control after the same file was opened again belong to the closed device.
TEST_F(FileLoadTest, LateEndOfAClosedFileDeviceSparesTheReopenedOne) {
  const QString path = recordSim2();
  const ZvDeviceId id = briotestId(kSim2);
  QSignalSpy destroyed(control.get(), &BrioControl::deviceDestroyedByBrio);
  BrioDevice* first = control->requestFileDevice(path);
  ASSERT_TRUE(first->isValid());
  // The first wrapper is removed and released before the close. When the queued end is handled,
  // the wrapper registered under this id is the second one, which has to survive it.
  control->deleteDeviceAndChildren(id);
  control->releaseDevice(*first);
  control->close();  // its end is queued, not handled yet
  BrioDevice* second = control->requestFileDevice(path);
  ASSERT_TRUE(second->isValid());
  // Delivers just the events already posted to the control, at once and without a turn of the
  // whole event loop, so this is the exact moment the late end is handled.
  QCoreApplication::sendPostedEvents(control.get());
  EXPECT_EQ(control->getExistingDevice(id), second);
  EXPECT_TRUE(second->isValid());
  EXPECT_EQ(destroyed.count(), 0);
  control->releaseDevice(*second);
  control->close();
  QCoreApplication::processEvents();
  // Drops what closing the second file device may have reported, so the count below is about sim:0
  // alone.
  destroyed.clear();

  // A wrapper whose own device has ended still goes with the report, though the port was
  // opened again in between.
  ASSERT_TRUE(open("sim:0"));
  // Unlike the first part, this wrapper is still held when its port closes, so the report has a
  // wrapper to take away.
  BrioDevice* live = control->requestDevice(briotestId(kSim0));
  ASSERT_TRUE(live->isValid());
  control->close();
  ASSERT_TRUE(open("sim:0"));
  QCoreApplication::sendPostedEvents(control.get());
  EXPECT_EQ(control->getExistingDevice(briotestId(kSim0)), nullptr);
  EXPECT_EQ(destroyed.count(), 1);
  // The control no longer finds this wrapper by its id, but the request made above still has to be
  // given back. The requester after it must then get a working device for the reopened port.
  control->releaseDevice(*live);
  BrioDeviceRequester again(*control, briotestId(kSim0));
  EXPECT_TRUE(again.isValid());
}

// The prompt that answers the processing dialog after removing the file.
class RemovingPrompt : public ScriptedUserPrompt {
 public:
  // Set right before the request whose file should vanish. While it is empty, QFile::remove fails
  // and nothing is deleted.
  QString file;
  int exec(QDialog* dialog) override {
    // Removed before the base class answers, so the file is already gone when the accepted answer
    // gets back to the caller.
    QFile::remove(file);
    return ScriptedUserPrompt::exec(dialog);
  }
};

TEST_F(FileLoadTest, AFileRemovedInThePromptsAnswerOrWithAllBlocksDamagedFails) {
  const QString path = recordSim2(60);
  const QString damaged = QDir(folder.path()).filePath(QStringLiteral("damaged.ktb"));
  damageBlocks(path, damaged);
  ASSERT_FALSE(HasFatalFailure());
  makeManager();
  track();
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(damaged);
  ASSERT_TRUE(waitLoadEnd());
  const QString notEnough = QString::fromUtf8(ZvResultValue_toString(ZV_RESULT_NOT_ENOUGH_DATA));
  // Only the first two entries are compared in order, which leaves open what closing adds after
  // them. The filter makes sure that the error is not reported a second time.
  EXPECT_EQ(events.mid(0, 2), (QStringList{"initiated", "error 4 " + notEnough}));
  EXPECT_EQ(events.filter("error").size(), 1);
  EXPECT_EQ(manager->fileDevice(), nullptr);

  // Removed while the processing dialog was open: the start is refused, error 3 only.
  RemovingPrompt removing;
  // This prompt, constructed after the fixture's own, is the one that gets asked: the call is
  // counted in its list below.
  removing.file = path;
  removing.dialogAnswers = {QDialog::Accepted};
  events.clear();
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  ASSERT_EQ(removing.calls().size(), 1u);
  EXPECT_EQ(events.mid(0, 2), (QStringList{"initiated", "error 3 Failed to load file"}));
  EXPECT_EQ(events.filter("error").size(), 1);
  EXPECT_FALSE(events.contains("completed"));
  EXPECT_EQ(manager->fileDevice(), nullptr);
}

// A station's file opens through its first unit, which sends what the station is set to
// output: with orientation it opens without a dialog; with increments only the
// processing options are asked for the unit.
TEST_F(FileLoadTest, StationRecordingsOpenThroughTheirFirstUnit) {
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  // Zeroed, so unitCount stays 0 if no device on sim:3 is found, and the assertion after the loop
  // stops the test.
  ZvSimDeviceConfig oriented{};
  for (int i = 0; i < base.deviceCount; ++i)
    if (!std::strcmp(base.devices[i].port, "sim:3")) oriented = base.devices[i];
  ASSERT_GT(oriented.unitCount, 0);
  ZvSimDeviceConfig increments = oriented;
  // Same station and units with another output list. The count restarts at 0 and the loop writes
  // entries 0 to 2, so old entries beyond them no longer count.
  increments.outputCount = 0;
  for (auto [id, rate] : {std::pair<ZvDataIdentifier, uint16_t>{ZV_DID_PACKET_COUNTER, 0xFFFF},
                          {ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64, 60},
                          {ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64, 60}})
    increments.output[increments.outputCount++] = ZvOutputConfiguration{id, rate};
  struct Case {
    const char* what;
    ZvSimDeviceConfig station;
    bool asked;
  };
  const std::vector<Case> cases = {{"orientation", oriented, false}, {"increments only", increments, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useWorld({c.station});
    const QString station = record("sim:3", kSim3, 2000, "station.ktb", 80);
    makeManager();
    track();
    events.clear();
    // Context object of both connections below, which therefore end with this pass of the loop and
    // not with the sender.
    QObject ctx;
    QList<int> states;
    // The device's state signal has to be connected as soon as the file is opened. After the load,
    // the change to FileModeReady would already have passed.
    QObject::connect(manager.get(), &FilePlaybackManager::fileOpened, &ctx, [&](BrioDevice& d) {
      QObject::connect(&d, &BrioDevice::deviceStateChange, &ctx,
                       [&](const ZvDeviceId&, BrioDeviceState::Type n, BrioDeviceState::Type) { states << n; });
    });
    prompt->dialogAnswers = {QDialog::Accepted};
    // The prompt's list of calls grows over both cases, so the new calls are counted from here.
    // The answer queued above goes unused for the station with orientation.
    const size_t asked = prompt->calls().size();
    manager->loadFile(station);
    ASSERT_TRUE(waitLoadEnd());
    ASSERT_EQ(prompt->calls().size(), asked + (c.asked ? 1 : 0));
    if (c.asked) {
      EXPECT_EQ(prompt->calls().back().title, "Select Processing Options");
    }
    EXPECT_EQ(events, (QStringList{"initiated", "completed", "finalized"}));
    ASSERT_NE(manager->fileDevice(), nullptr);
    BrioDevice& file = *manager->fileDevice();
    EXPECT_EQ(file.deviceId(), briotestId(kSim3));
    EXPECT_EQ(file.brioDeviceState(), BrioDeviceState::FileModeReady);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), int(BrioDeviceState::FileModeReady));
    // Ties the two facts together: the dialog is skipped exactly in the case where the file device
    // has orientation enabled.
    EXPECT_EQ(file.hasDataEnabled(0x2000), !c.asked);
    EXPECT_GE(manager->frameCount(), 80u);
    manager.reset();
    control->close();
    QCoreApplication::processEvents();
    // The next case records under the same name, so the file goes, after the manager and the
    // control have let go of it.
    QFile::remove(station);
  }
}

TEST_F(FileLoadTest, DisplayTimeOfTheFileIsWrittenForPythonsConfigParser) {
  const QString path = record("sim:0", kSim0, 123450, "long.ktb", 12340);
  // Has to be set before the load, which leaves the display time in the settings read below.
  QSettings().setValue("autoFileTimeAdjust", true);
  makeManager();
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  ASSERT_NE(manager->fileDevice(), nullptr);
  ASSERT_GE(manager->frameCount(), 12300u);
  ASSERT_LT(manager->frameCount(), 12400u);
  EXPECT_DOUBLE_EQ(manager->updateRate(), 100.0);
  QSettings settings;
  // QSettings keeps changes in memory for a while. The Python process can read only what is on
  // disk, so pending values are written out first.
  settings.sync();
  QProcess python;
  // configparser returns the text after the equals sign as it stands. Quotes or a Qt wrapper such
  // as @Variant(...) around the number would therefore fail the comparison.
  python.start("/usr/bin/python3",
               {"-c",
                "import configparser, sys\n"
                "c = configparser.ConfigParser()\n"
                "c.read(sys.argv[1])\n"
                "print(c['General']['maximumDisplayTimeFile'])",
                settings.fileName()});
  ASSERT_TRUE(python.waitForFinished(60000));
  // At 100 Hz a frame lasts 10 ms, so 12345 frames make 123450, and the expected value is that cut
  // to whole thousands. The bounds on frameCount() above, 12300 to 12399, keep the result at
  // 123000.
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "123000");
}

TEST_F(FileLoadTest, LoadsOverHeldLoadsCancelOrAreRefusedOnce) {
  const QString path = recordSim2(200);
  makeManager();
  track();
  // Held after its first progress report: the load is cancelled and a fresh one starts.
  ZvSimulator_holdFileLoads(1);
  prompt->dialogAnswers = {QDialog::Accepted, QDialog::Accepted};
  manager->loadFile(path);
  // From here the first load is known to be under way but not finished, so the second request is
  // sure to meet a running load.
  ASSERT_TRUE(briotestWait([] { return ZvSimulator_heldLogFileLoads() == 1; }));
  events.clear();
  manager->loadFile(path);
  // The hold is still on and catches the fresh load too. Without it that load might already be
  // over when isLoading() is checked.
  ASSERT_TRUE(briotestWait([] { return ZvSimulator_heldLogFileLoads() == 1; }));
  EXPECT_TRUE(manager->isLoading());
  // Over a running load, "cancelled" and "closed" of the old one come before the new "initiated".
  // Over a finished load the order differs: there "initiated" comes first.
  EXPECT_EQ(events, (QStringList{"cancelled", "closed", "initiated"}));
  ZvSimulator_holdFileLoads(0);
  ASSERT_TRUE(waitLoadEnd());
  // Skips the three entries compared above.
  EXPECT_EQ(events.mid(3), (QStringList{"completed", "finalized"}));

  // Held after its end: the abort is refused, the new request reports error 1 once and
  // the held load completes.
  ZvSimulator_holdFileLoads(2);
  // One answer is enough, because the second request is refused before it gets to the processing
  // dialog.
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(briotestWait([] { return ZvSimulator_heldLogFileLoads() == 1; }));
  events.clear();
  // Cleared after the held load was started, so that the single abort counted below is the one
  // tried by the second request.
  ZvSimulator_clearCallLog();
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(events, (QStringList{"error 1 Could not load file", "completed", "finalized"}));
  EXPECT_EQ(callLog().filter(QRegularExpression("^ZvDevice_abortLoadLogFile ")).size(), 1);
  EXPECT_NE(manager->fileDevice(), nullptr);
  // Mode 2 was still set while the load ended, so it is taken back here.
  ZvSimulator_holdFileLoads(0);
}

TEST_F(FileLoadTest, ProcessingOptionsReachTheFileDeviceFlagsFirstResetOnlyWithKelm) {
  const QString path = recordSim0();
  // The two passes tick opposite boxes: first icc alone, then kelm alone. Both the setting and the
  // clearing of each flag are thereby seen.
  for (bool kelmOn : {false, true}) {
    SCOPED_TRACE(kelmOn);
    BrioDevice* file = control->requestFileDevice(path);
    ASSERT_TRUE(file->isValid());
    ZvString idText;
    const ZvDeviceId id = file->deviceId();
    ZvDeviceId_toString(&id, &idText);
    const QString prefix = QString::fromUtf8(idText.c_str());
    // On the heap and without a delete, because the dialog deletes itself after accept(), through
    // the deferred delete delivered further down.
    auto* dialog = new ProcessingOptionsDialog(*file);
    auto* kelm = dialog->findChild<QCheckBox*>("kelmCheckBox");
    auto* icc = dialog->findChild<QCheckBox*>("iccCheckBox");
    ASSERT_TRUE(kelm && icc);
    kelm->setChecked(kelmOn);
    icc->setChecked(!kelmOn);
    // Cleared after the boxes were set, so that what is read next comes from accept() alone.
    ZvSimulator_clearCallLog();
    dialog->accept();
    QStringList calls;
    for (const QString& l : callLog())
      if (l.startsWith("ZvDevice_setDeviceOptionFlags") || l.startsWith("ZvDevice_resetOrientation")) calls << l;
    // Fatal because the entries are indexed right after. With kelm there are two, the flags and
    // then the orientation reset, and the order matters; without it the flags stand alone.
    ASSERT_EQ(calls.size(), kelmOn ? 2 : 1);
    EXPECT_TRUE(calls[0].startsWith("ZvDevice_setDeviceOptionFlags " + prefix));
    if (kelmOn) {
      EXPECT_TRUE(calls[1].startsWith("ZvDevice_resetOrientation " + prefix));
    }
    // The file device keeps the choice.
    EXPECT_EQ(file->deviceOptionFlags() & 0x90u, kelmOn ? 0x10u : 0x80u);
    // processEvents() leaves deferred deletes pending, so they are sent explicitly. The dialog
    // refers to the file device and has to be gone before that is released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    control->deleteDeviceAndChildren(id);
    control->releaseDevice(*file);
    control->close();
    QCoreApplication::processEvents();
  }
}

// The option rows of each family (the inertial models and a station), and the choices
// read back from the file device.
TEST_F(FileLoadTest, ProcessingOptionRowsFollowTheFamilyAndTheChoicesReadBack) {
  // The three booleans say which option boxes the dialog should have for a file of this device.
  struct Family {
    uint64_t number;
    const char* name;
    bool kelm, icc, os;
  };
  const Family families[] = {
      {0x02680011, "KTa-300", true, true, false},    {0x02780012, "KTa-320", false, false, false},
      {0x027C0013, "KTa-N 320", false, false, true}, {0x02900014, "KTa-N 720", false, true, true},
      {0x02880015, "KTa-N 710", false, true, false}, {0x00C20016, "station", false, false, false},
  };
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  std::vector<ZvSimDeviceConfig> devices;
  for (size_t i = 0; i < std::size(families); ++i) {
    // Port number and family index are the same, so the recording loop can open "sim:" plus i for
    // family i.
    const std::string port = "sim:" + std::to_string(i);
    // The top byte tells a station from an inertial model: 0x00C20016 >> 24 is 0, while 0x02680011
    // >> 24 is 2.
    if (families[i].number >> 24 == 0) {
      // A station can't be built like the others here, so the default world's device with units is
      // copied and then given this family's port and number. The default world must have one, as
      // devices.back() is taken for that copy.
      for (int k = 0; k < base.deviceCount; ++k)
        if (base.devices[k].unitCount > 0) devices.push_back(base.devices[k]);
      ZvSimDeviceConfig& station = devices.back();
      // Wiping the whole field first removes the old port name. With at most size - 1 characters
      // copied after that, the text stays terminated.
      std::memset(station.port, 0, sizeof station.port);
      std::strncpy(station.port, port.c_str(), sizeof station.port - 1);
      station.id = ZvDeviceId_make(families[i].number, "");
    } else {
      devices.push_back(devlistDevice(port.c_str(), families[i].number, ""));
    }
  }
  useWorld(devices);
  // With this setting on, the reprocess box is expected for each file that has orientation, and
  // for no other.
  QSettings().setValue("advanced/allowreprocessing", true);
  std::vector<QString> paths;
  for (size_t i = 0; i < std::size(families); ++i) {
    paths.push_back(QDir(folder.path()).filePath(QStringLiteral("family%1.ktb").arg(i)));
    ASSERT_TRUE(open(("sim:" + std::to_string(i)).c_str())) << families[i].name;
    BrioDeviceRequester r(*control, briotestId(families[i].number));
    ASSERT_TRUE(r.isValid()) << families[i].name;
    // A station without its radio records no packets of its own.
    devlistRecord(*r.device(), paths.back(), families[i].number >> 24 ? 10 : 0);
  }
  control->close();
  QCoreApplication::processEvents();

  for (size_t i = 0; i < std::size(families); ++i) {
    const Family& f = families[i];
    SCOPED_TRACE(f.name);
    BrioDevice* file = control->requestFileDevice(paths[i]);
    ASSERT_TRUE(file && file->isValid());
    const ZvDeviceId id = file->deviceId();
    ASSERT_EQ(id.number, f.number);
    const bool orientation = file->hasDataEnabled(0x2000);
    // The second pass starts from the flags the first one left on the same device, so unticking is
    // shown to clear them.
    for (bool on : {true, false}) {
      auto* dialog = new ProcessingOptionsDialog(*file);
      const struct {
        const char* name;
        bool expected;
        ZvDeviceOptionFlag flag;
      } rows[] = {{"kelmCheckBox", f.kelm, 0x10}, {"iccCheckBox", f.icc, 0x80}, {"osCheckBox", f.os, 0x20}};
      // Collects the flags of the boxes that exist, so that only those are compared. For KTa-300
      // this is 0x10 | 0x80 = 0x90: ticked boxes must give 0x90 and unticked ones 0. For a family
      // without boxes the mask is 0 and the comparison holds trivially.
      ZvDeviceOptionFlag present = 0;
      for (const auto& row : rows) {
        auto* box = dialog->findChild<QCheckBox*>(row.name);
        EXPECT_EQ(box != nullptr, row.expected) << row.name;
        if (!box) continue;
        box->setChecked(on);
        present |= row.flag;
      }
      auto* reprocess = dialog->findChild<QCheckBox*>("reprocessCheckBox");
      EXPECT_EQ(reprocess != nullptr, orientation);
      if (reprocess) reprocess->setChecked(on);
      // Fixed at its size hint, or wider for the title.
      const int title = QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle());
      EXPECT_EQ(dialog->width(), std::max(dialog->sizeHint().width(), title + 125));
      EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
      dialog->accept();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_EQ(file->deviceOptionFlags() & present, on ? present : 0u) << on;
      if (reprocess) {
        // This choice is read from the library's own device, looked up by id, and not from the
        // wrapper's option flags compared above.
        ZvDevice* zv = ZvControl_device(control->zvControl(), &id);
        ASSERT_NE(zv, nullptr);
        EXPECT_EQ((ZvDevice_options(zv) & 0x8000) != 0, on);
      }
    }
    control->deleteDeviceAndChildren(id);
    control->releaseDevice(*file);
    control->close();
    QCoreApplication::processEvents();
  }
}

// The frame interval of a station's file is its units' (60 Hz); a device whose
// outputs all run at the maximum rate (0xFFFF) gives 400 Hz.
TEST_F(FileLoadTest, FrameIntervalsOfStationUnitsAndOfAMaximumRateDevice) {
  const QString station = record("sim:3", kSim3, 1000, "station.ktb", 50);
  makeManager();
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(station);
  ASSERT_TRUE(waitLoadEnd());
  ASSERT_NE(manager->fileDevice(), nullptr);
  // 60 Hz gives 16.667 ms. The tolerance allows for a rate that isn't exactly 60.
  EXPECT_NEAR(manager->getPlaybackFrameInterval(), 1000.0 / 60.0, 1e-3);
  manager->closeFile();
  // The manager goes before useWorld() replaces the simulated devices.
  manager.reset();

  ZvSimDeviceConfig fastest = devlistDevice("sim:0", 0x02680021, "");
  // All outputs are raised, because one left at a lower rate could decide the interval. The
  // expected 2.5 ms is 1000 / 400.
  for (int i = 0; i < fastest.outputCount; ++i) fastest.output[i].frequency = 0xFFFF;
  ASSERT_GT(fastest.outputCount, 0);
  useWorld({fastest});
  const QString path = record("sim:0", 0x02680021, 500, "fastest.ktb", 150);
  makeManager();
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  ASSERT_NE(manager->fileDevice(), nullptr);
  EXPECT_NEAR(manager->getPlaybackFrameInterval(), 2.5, 1e-9);
}

TEST_F(FileLoadTest, LoadingWidgetShowsTheReportedProgress) {
  const QString path = recordSim2();
  BrioDevice* file = control->requestFileDevice(path);
  ASSERT_TRUE(file->isValid());
  {
    // The inner block ends the dialog before the file device it refers to is released.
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
    // Compared with the reported value only, so the test doesn't depend on what the bar shows
    // before the start.
    EXPECT_NE(bar->value(), 25);

    w->handleFileLoadingStarted();
    dialog.changeFileLoadingProgress(*file, 25, 100);
    const qint64 size = file->logFileSize();
    ASSERT_GT(size, 0);
    // The position is the reported share of the file size in whole bytes: a size of 1001 would
    // read "250 / 1001 (25%)".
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
    // The report of 75 is dropped once the device has announced its closing, so the bar keeps the
    // 25 from before.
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
    // On the stack, unlike the dialog further down: it is not accepted here, so it doesn't delete
    // itself. The device is a live one, as the dialog doesn't need a file device.
    ProcessingOptionsDialog dialog(*r.device());
    EXPECT_EQ(dialog.windowTitle(), "Select Processing Options");
    QStringList boxes;
    for (QCheckBox* b : dialog.findChildren<QCheckBox*>()) boxes << b->objectName();
    // The whole list is compared, so an extra box or another order of the rows fails too.
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_GE(dialog.width(), QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 125);
  }
  // Relies on sim:0 having stayed open since the first pass of the loop, which closes nothing.
  BrioDeviceRequester r(*control, briotestId(kSim0));
  BrioDevice& d = *r.device();
  // The first argument names the flags to set, the second those to clear. The dialog must then
  // start with icc ticked and kelm not, and the test swaps the two.
  ASSERT_TRUE(d.setDeviceOptionFlags(0x80, 0x10 | 0x20));
  auto* dialog = new ProcessingOptionsDialog(d);
  auto* kelm = dialog->findChild<QCheckBox*>("kelmCheckBox");
  auto* icc = dialog->findChild<QCheckBox*>("iccCheckBox");
  ASSERT_TRUE(kelm && icc);
  EXPECT_FALSE(kelm->isChecked());
  EXPECT_TRUE(icc->isChecked());
  kelm->setChecked(true);
  icc->setChecked(false);
  // Turns null by itself when the dialog is destroyed, which is how the self-deletion is observed.
  QPointer<ProcessingOptionsDialog> alive(dialog);
  dialog->accept();
  EXPECT_EQ(d.deviceOptionFlags() & (0x10 | 0x80), 0x10u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  // Does nothing when the dialog is gone, as deleting null is allowed, and frees it if the
  // expectation above failed.
  delete alive.data();
}

// An inertial unit opens without the processing dialog; a station recorded with its
// radio off has no unit to open through: error 2, and nothing is asked.
TEST_F(FileLoadTest, InertialUnitsOpenWithoutAskingAndAStationWithoutUnitsFails) {
  ZvSimDeviceConfig imu = devlistDevice("sim:0", 0x02580007, "");
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  std::vector<ZvSimDeviceConfig> devices = {imu};
  for (int k = 0; k < base.deviceCount; ++k)
    if (!std::strcmp(base.devices[k].port, "sim:3")) devices.push_back(base.devices[k]);
  useWorld(devices);
  const QString unit = record("sim:0", 0x02580007, 1000, "imu.ktb", 90);
  const QString radioOff = QDir(folder.path()).filePath(QStringLiteral("radio-off.ktb"));
  ASSERT_TRUE(open("sim:3"));
  {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    // Asks for zero packets, since with its radio off the station has none to record.
    devlistRecord(*r.device(), radioOff, 0);
  }
  control->close();
  QCoreApplication::processEvents();
  struct Case {
    const char* what;
    QString path;
    QStringList events;
    bool open;
  };
  const std::vector<Case> cases = {
      {"inertial unit", unit, {"initiated", "completed", "finalized"}, true},
      {"station, radio off", radioOff, {"initiated", "error 2 Failed to get file device"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeManager();
    track();
    events.clear();
    // No dialog is expected, yet an answer is ready: a dialog that did appear would be answered
    // and then show in the count of calls.
    prompt->dialogAnswers = {QDialog::Accepted};
    const size_t asked = prompt->calls().size();
    manager->loadFile(c.path);
    ASSERT_TRUE(waitLoadEnd());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(prompt->calls().size(), asked);
    EXPECT_EQ(manager->fileDevice() != nullptr, c.open);
    if (c.open) {
      BrioDevice& file = *manager->fileDevice();
      EXPECT_EQ(file.deviceId().number, 0x02580007u);
      EXPECT_GE(manager->frameCount(), 90u);
      EXPECT_DOUBLE_EQ(manager->getPlaybackFrameInterval(), 10.0);
    } else {
      EXPECT_EQ(control->deviceCount(), 0);
    }
    manager.reset();
    control->close();
    QCoreApplication::processEvents();
  }
}

// Each packet of a loaded sim:0 recording holds the orientation the world had for its
// sample, within 6 sigma of the world's orientation noise.
TEST_F(FileLoadTest, LoadedPacketsHoldTheWorldsOrientationOfTheirSample) {
  const QString path = record("sim:0", kSim0, 1500, "truth.ktb", 140);
  makeManager();
  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(waitLoadEnd());
  ASSERT_NE(manager->fileDevice(), nullptr);
  BrioDevice& file = *manager->fileDevice();
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  // devices[0] is taken to be sim:0, the port whose truth is asked for in the loop.
  const double sigma = world.devices[0].oriNoise;
  ASSERT_GT(sigma, 0.0);
  const unsigned n = file.queueLength();
  ASSERT_GE(n, 140u);
  int64_t first = 0;
  double worst = 0;
  for (unsigned k = 0; k < n; ++k) {
    const ZvDataPacket p = file.dataPacketByIndex(k);
    ASSERT_FALSE(ZvDataPacket_empty(&p)) << k;
    if (k == 0) first = p.sampleCounter;
    // The counters must run without a gap or a repeat: if the first is 1000, packet 5 has 1005.
    // The counter also selects the truth, so a shift would compare the wrong samples.
    ASSERT_EQ(p.sampleCounter, first + int64_t(k));
    ZvQuaternion q;
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU)) << k;
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:0", p.sampleCounter, &truth)) << k;
    const ZvQuaternion& t = truth.orientation;
    // q and -q describe the same rotation, so the sign of the product is dropped. Otherwise a
    // matching pair could look a full turn apart.
    const double dot = std::fabs(q.w * t.w + q.x * t.x + q.y * t.y + q.z * t.z);
    // The rotation between two unit quaternions is twice the arc cosine of their product: 0.99995
    // gives about 0.02 rad. Rounding can push the product slightly above 1, where acos returns
    // NaN, hence the limit.
    const double angle = 2.0 * std::acos(std::min(1.0, dot));
    EXPECT_LT(angle, 6.0 * sigma) << k;
    worst = std::max(worst, angle);
  }
  // Noise is there: the packets are not the truth itself.
  EXPECT_GT(worst, 0.1 * sigma);
}

// Stop keeps what a held load read so far; Reload closes the control and loads the same
// file again from the start.
TEST_F(FileLoadTest, StopKeepsThePartLoadedAndReloadStartsAgain) {
  const QString path = recordSim2(400);
  QObject ctx;
  makeManager();
  track();
  QObject::connect(manager.get(), &FilePlaybackManager::fileLoadingStopped, &ctx, [this](BrioDevice&) { events << "stopped"; });
  // The dialog took the first progress report over once its file name field is filled.
  auto heldAndShown = [this] {
    return briotestWait([this] {
      // Fetched anew on every poll, because there is no dialog until the load has started and
      // Reload brings a different one. The null check comes before the field is read.
      FileLoadingDialog* d = manager->loadingDialog();
      return ZvSimulator_heldLogFileLoads() == 1 && d &&
             !d->widget()->findChild<QLineEdit*>("fileNameLineEdit")->text().isEmpty();
    });
  };
  ZvSimulator_holdFileLoads(1);

  prompt->dialogAnswers = {QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(heldAndShown());
  events.clear();
  // click() runs the connected slots before it returns, so the result is checked without a wait. A
  // stopped load ends with "finalized" but gives no "completed".
  manager->loadingDialog()->widget()->findChild<QPushButton*>("stopPushButton")->click();
  EXPECT_EQ(events, (QStringList{"stopped", "finalized"}));
  EXPECT_FALSE(manager->isLoading());
  EXPECT_EQ(manager->loadingDialog(), nullptr);
  ASSERT_NE(manager->fileDevice(), nullptr);
  // Valid only until the next loadFile(), which closes this file. The frame count is therefore
  // kept as a plain number for the comparison at the end.
  BrioDevice& part = *manager->fileDevice();
  EXPECT_EQ(part.brioDeviceState(), BrioDeviceState::FileModeReady);
  const uint64_t partFrames = manager->frameCount();
  EXPECT_GT(partFrames, 0u);
  EXPECT_EQ(partFrames, part.queueLength());
  EXPECT_DOUBLE_EQ(manager->getPlaybackFrameInterval(), 1000.0 / part.updateRate());
  EXPECT_GT(control->deviceCount(), 0);

  // One answer for this load and one for the load that Reload starts.
  prompt->dialogAnswers = {QDialog::Accepted, QDialog::Accepted};
  manager->loadFile(path);
  ASSERT_TRUE(heldAndShown());
  events.clear();
  const size_t asked = prompt->calls().size();
  QSignalSpy closedControl(control.get(), &BrioControl::deviceDestroyedByBrio);
  manager->loadingDialog()->widget()->findChild<QPushButton*>("reloadPushButton")->click();
  // Reload abandons the held load with "closed" alone; no "cancelled" is reported.
  EXPECT_EQ(events, (QStringList{"closed", "initiated"}));
  EXPECT_EQ(prompt->calls().size(), asked + 1);  // asked again for the new load
  EXPECT_TRUE(manager->isLoading());
  // The hold is still set, so the new load stops at its first report as well. Its end can then be
  // told apart from its start.
  ASSERT_TRUE(heldAndShown());
  ZvSimulator_holdFileLoads(0);
  ASSERT_TRUE(waitLoadEnd());
  EXPECT_EQ(events, (QStringList{"closed", "initiated", "completed", "finalized"}));
  ASSERT_NE(manager->fileDevice(), nullptr);
  EXPECT_GE(manager->frameCount(), partFrames);
  EXPECT_GE(manager->frameCount(), 390u);
}

// The loading dialog's edge cases, each on a fresh dialog for a sim:2 (no orientation)
// or sim:0 (orientation) file device.
TEST_F(FileLoadTest, LoadingDialogEdgeCases) {
  const QString plain = recordSim2();
  const QString oriented = recordSim0();
  // Pointers to children of the dialog's widget, valid only as long as that dialog.
  struct Fields {
    QLineEdit *position, *profile, *orientation, *device;
    QProgressBar* bar;
    QPushButton *reload, *stop, *cancel;
  };
  struct Case {
    const char* what;
    bool orientation;
    // Gets a dialog that has not been started. Each check calls handleFileLoadingStarted() itself,
    // as reports before it are ignored.
    std::function<void(FileLoadingDialog&, BrioDevice&, Fields&)> check;
  };
  const std::vector<Case> cases = {
      {"25 of 100 shows a quarter of the file", false,
       [](FileLoadingDialog& d, BrioDevice& file, Fields& f) {
         d.widget()->handleFileLoadingStarted();
         d.changeFileLoadingProgress(file, 25, 100);
         const qint64 size = file.logFileSize();
         EXPECT_EQ(f.position->text(), QStringLiteral("%1 / %2 (25%)").arg(size / 4).arg(size));
         EXPECT_EQ(f.bar->maximum(), 100);
         EXPECT_EQ(f.bar->value(), 25);
         EXPECT_EQ(f.orientation->text(), "Not Available in file: Using BRIO profile to generate");
         EXPECT_NE(f.profile->text(), "<ignored>");
       }},
      {"orientation in the file ignores the profile", true,
       [](FileLoadingDialog& d, BrioDevice& file, Fields& f) {
         d.widget()->handleFileLoadingStarted();
         d.changeFileLoadingProgress(file, 10, 100);
         EXPECT_EQ(f.profile->text(), "<ignored>");
         EXPECT_EQ(f.orientation->text(), "Available in file: BRIO profile ignored");
       }},
      {"reload before the first report says nothing", false,
       [](FileLoadingDialog& d, BrioDevice&, Fields& f) {
         QSignalSpy reload(&d, &FileLoadingDialog::reload);
         d.widget()->handleFileLoadingStarted();
         // A start alone isn't enough for Reload; a progress report has to come first.
         f.reload->click();
         EXPECT_EQ(reload.count(), 0);
       }},
      {"cancel once until the next start", false,
       [](FileLoadingDialog& d, BrioDevice&, Fields& f) {
         QSignalSpy cancelled(&d, &FileLoadingDialog::cancelled);
         d.widget()->handleFileLoadingStarted();
         f.cancel->click();
         // The first click disabled the button, and Qt ignores click() on a disabled one. The next
         // start enables it again, so a second "cancelled" is possible then.
         f.cancel->click();
         EXPECT_EQ(cancelled.count(), 1);
         EXPECT_FALSE(f.cancel->isEnabled());
         d.widget()->handleFileLoadingStarted();
         EXPECT_TRUE(f.cancel->isEnabled());
         f.cancel->click();
         EXPECT_EQ(cancelled.count(), 2);
       }},
      {"reports after the closing announcement change nothing", false,
       [](FileLoadingDialog& d, BrioDevice& file, Fields& f) {
         d.widget()->handleFileLoadingStarted();
         d.changeFileLoadingProgress(file, 25, 100);
         d.widget()->handleDeviceAboutToClose();
         d.changeFileLoadingProgress(file, 75, 100);
         EXPECT_EQ(f.bar->value(), 25);
         for (QLineEdit* e : {f.position, f.profile, f.device}) EXPECT_EQ(e->text(), "<device closing...>");
         EXPECT_FALSE(f.stop->isEnabled());
       }},
      {"a hidden widget takes no reports over", false,
       [](FileLoadingDialog& d, BrioDevice& file, Fields& f) {
         d.widget()->handleFileLoadingStarted();
         // Qt counts a child widget as visible only while its window is shown, so the dialog is
         // shown before the first report.
         d.show();
         // Emitted on the device and not passed to the dialog directly, so the connection between
         // the two is tested too. The 60 sent while hidden is lost; after showing again the bar
         // goes from 40 to 70.
         emit file.fileLoadingProgressChanged(file, 40, 100);
         EXPECT_EQ(f.bar->value(), 40);
         d.widget()->hide();
         emit file.fileLoadingProgressChanged(file, 60, 100);
         EXPECT_EQ(f.bar->value(), 40);
         d.widget()->show();
         emit file.fileLoadingProgressChanged(file, 70, 100);
         EXPECT_EQ(f.bar->value(), 70);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrioDevice* file = control->requestFileDevice(c.orientation ? oriented : plain);
    ASSERT_TRUE(file->isValid());
    {
      FileLoadingDialog dialog(*control, *file);
      FileLoadingWidget* w = dialog.widget();
      Fields f{w->findChild<QLineEdit*>("filePosLineEdit"),
               w->findChild<QLineEdit*>("brioProfileLineEdit"),
               w->findChild<QLineEdit*>("orientationDataAvailableLineEdit"),
               w->findChild<QLineEdit*>("deviceLineEdit"),
               w->findChild<QProgressBar*>(),
               w->findChild<QPushButton*>("reloadPushButton"),
               w->findChild<QPushButton*>("stopPushButton"),
               w->findChild<QPushButton*>("cancelPushButton")};
      ASSERT_TRUE(f.position && f.profile && f.orientation && f.device && f.bar && f.reload && f.stop && f.cancel);
      c.check(dialog, *file, f);
    }
    // The dialog is gone by now. The device is removed, released and its end handled, so the next
    // case can open the same recording afresh.
    control->deleteDeviceAndChildren(file->deviceId());
    control->releaseDevice(*file);
    control->close();
    QCoreApplication::processEvents();
  }

  // Its device closing rejects and closes the dialog, which then goes.
  BrioDevice* file = control->requestFileDevice(plain);
  ASSERT_TRUE(file->isValid());
  // On the heap because it deletes itself after closing; the QPointer shows when that has
  // happened.
  QPointer<FileLoadingDialog> dialog = new FileLoadingDialog(*control, *file);
  dialog->show();
  // Has to exist before the device is deleted, or the dialog's end could be missed.
  QSignalSpy finished(dialog.data(), &QDialog::finished);
  control->deleteDeviceAndChildren(file->deviceId());
  ASSERT_TRUE(briotestWait([&] { return finished.count() == 1; }));
  EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Rejected));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
  control->releaseDevice(*file);
}

// Every outcome of a load, read from spies on the manager's signals: the errors with
// their types and texts, cancellations, completions, closed files; then what stays open.
TEST_F(FileLoadTest, LoadOutcomesOnSpies) {
  const QString path = recordSim2(200);
  const QString text = QDir(folder.path()).filePath(QStringLiteral("notes.ktb"));
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are not the blocks of a log file\n");
  }
  const QString damaged = QDir(folder.path()).filePath(QStringLiteral("damaged.ktb"));
  damageBlocks(path, damaged);
  ASSERT_FALSE(HasFatalFailure());
  const QString removable = QDir(folder.path()).filePath(QStringLiteral("removable.ktb"));
  const QString notEnough = QString::fromUtf8(ZvResultValue_toString(ZV_RESULT_NOT_ENOUGH_DATA));
  RemovingPrompt asker;  // removes `file`, if any, while answering
  // One request made over a file already loaded or still loading, with the signal counts expected
  // from that moment on.
  struct Case {
    const char* what;
    QString name;
    int hold;         // a load of `path` held in this mode runs already (0: a loaded file)
    QList<int> answers;
    QList<QPair<int, QString>> errors;
    int cancelled, completed, closed;
    bool open, controlClosed;
    int aborts;  // abortLoadLogFile calls
  };
  // A closed count of 1 is the earlier file. It is 2 where the new file was opened as well before
  // the load failed or was declined, and the text file doesn't get that far. In mode 1 the
  // cancelled load is the one closed. In mode 2 nothing closes, because the held load refuses the
  // abort and completes.
  const std::vector<Case> cases = {
      {"missing name", path + "-gone", 0, {}, {{0, "File does not exist"}}, 0, 0, 1, false, false, 0},
      {"text file", text, 0, {}, {{2, "Failed to get file device"}}, 0, 0, 1, false, true, 0},
      {"removed in the prompt's answer", removable, 0, {QDialog::Accepted}, {{3, "Failed to load file"}}, 0, 0, 2, false, true, 0},
      {"damaged blocks", damaged, 0, {QDialog::Accepted}, {{4, notEnough}}, 0, 0, 2, false, true, 0},
      {"declined", path, 0, {QDialog::Rejected}, {}, 1, 0, 2, false, true, 0},
      {"over a load held in mode 1", path, 1, {QDialog::Accepted}, {}, 1, 1, 1, true, false, 1},
      {"over a load held in mode 2", path, 2, {}, {{1, "Could not load file"}}, 0, 1, 0, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // QFile::copy doesn't overwrite and returns false if the target exists. The copy is thus made
    // new after the case that removed it, and otherwise just has to be there.
    ASSERT_TRUE(QFile::copy(path, removable) || QFile::exists(removable));
    // Emptied so that answering for the first load removes nothing. The name is set again only for
    // the request under test.
    asker.file.clear();
    makeManager();
    // A file open (or being loaded) before the request.
    ZvSimulator_holdFileLoads(c.hold);
    asker.dialogAnswers = {QDialog::Accepted};
    manager->loadFile(path);
    if (c.hold)
      ASSERT_TRUE(briotestWait([] { return ZvSimulator_heldLogFileLoads() == 1; }));
    else
      ASSERT_TRUE(waitLoadEnd());
    ASSERT_NE(manager->fileDevice(), nullptr);
    // The spies start after the first file was loaded or held, so its own "initiated" isn't
    // counted. The completion of a load held in mode 2 is.
    QSignalSpy initiated(manager.get(), &FilePlaybackManager::fileLoadingInitiated);
    QSignalSpy errors(manager.get(), &FilePlaybackManager::fileLoadingError);
    QSignalSpy cancelled(manager.get(), &FilePlaybackManager::fileLoadingCancelled);
    QSignalSpy completed(manager.get(), &FilePlaybackManager::fileLoadingCompleted);
    QSignalSpy finalized(manager.get(), &FilePlaybackManager::fileLoadingFinalized);
    QSignalSpy closed(manager.get(), &FilePlaybackManager::fileClosed);
    ZvSimulator_clearCallLog();
    asker.dialogAnswers = c.answers;
    if (c.name == removable) asker.file = removable;
    manager->loadFile(c.name);
    // Lifted right after the request, so that whichever load is left, the held one or the new one,
    // can run to its end.
    ZvSimulator_holdFileLoads(0);
    ASSERT_TRUE(waitLoadEnd());
    QCoreApplication::processEvents();
    QList<QPair<int, QString>> seen;
    for (const QList<QVariant>& e : errors) {
      EXPECT_EQ(e[0].toString(), c.name);
      seen << qMakePair(e[1].toInt(), e[2].toString());
    }
    EXPECT_EQ(seen, c.errors);
    // A request refused because the running load can't be aborted fails before it is announced.
    EXPECT_EQ(initiated.count(), c.hold == 2 ? 0 : 1);
    EXPECT_EQ(cancelled.count(), c.cancelled);
    EXPECT_EQ(completed.count(), c.completed);
    // "finalized" goes with a completion here; errors and cancellations don't bring it.
    EXPECT_EQ(finalized.count(), c.completed);
    EXPECT_EQ(closed.count(), c.closed);
    EXPECT_EQ(manager->fileDevice() != nullptr, c.open);
    if (!c.open) EXPECT_EQ(control->deviceCount() == 0, c.controlClosed);
    EXPECT_EQ(callLog().filter(QRegularExpression("^ZvDevice_abortLoadLogFile ")).size(), c.aborts);
    manager.reset();
    control->close();
    QCoreApplication::processEvents();
  }
}

}  // namespace
