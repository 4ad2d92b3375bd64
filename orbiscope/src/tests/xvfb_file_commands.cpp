// The file and recording commands in real X windows, grabbed from the screen with xwd:
// the progress bars of the loading, flushing and scan dialogs, and the main window's
// record button, recording count, frame label and play button.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <cstdlib>
#include <functional>
#include <memory>

#include "blinkinglabel.h"
#include "devicemodel_test_helpers.h"
#include "briodevicerequester.h"
#include "devicecontroller.h"
#include "fileloadingdialog.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "hardwarescanner.h"
#include "orbiscope.h"
#include "progressdialog.h"
#include "userprompt_test_helpers.h"
#include "zvtypes/zvtime.h"

namespace {

// The shell pipeline writes a PNG into a temporary folder that is deleted on return, so the image
// is loaded before the function ends. The pipeline's exit code is not looked at: a failed tool
// leaves no readable PNG, and the null image tells the caller.
QImage xvfbGrabScreen() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("screen.png"));
  QProcess grab;
  grab.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'").arg(file)});
  // False when the shell cannot start or needs more than 30 seconds.
  if (!grab.waitForFinished(30000)) return QImage();
  return QImage(file);
}

// The screen's pixels of a widget.
QImage xvfbPixelsOf(const QImage& screen, const QWidget* w) {
  // The grab covers the whole root window, so a widget's global position serves directly as its
  // pixel position. This needs a screen scale of 1 and a widget that no other window covers.
  return screen.copy(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

// Grabs the screen until the check accepts it (the server draws after the window
// reports itself exposed); answers the last grab.
QImage xvfbGrabWhen(const std::function<bool(const QImage&)>& accept) {
  // The time limit is checked after a grab, so at least one is made. On a timeout the last grab
  // comes back although it was refused, and it may be null, so callers test the result again.
  QElapsedTimer t;
  t.start();
  QImage screen;
  do {
    // Lets the widgets handle pending paints and timers before the next grab, which itself blocks
    // the event loop.
    QCoreApplication::processEvents();
    screen = xvfbGrabScreen();
    if (!screen.isNull() && accept(screen)) break;
  } while (t.elapsed() < 20000);
  return screen;
}

// Of the highlight's hue: the chunk's fill, its gradient and its darker outline (the
// highlight is a saturated blue), not the white groove, grey frame or text.
bool xvfbHighlightHue(QColor c, QColor highlight) {
  // Half the highlight's blue-red distance is the threshold. With red 40 and blue 200 the distance
  // is 160, so a pixel needs more than 80; white and grey have 0 and fail.
  const int wanted = highlight.blue() - highlight.red();
  return c.blue() - c.red() > wanted / 2 && c.blue() > c.green();
}

// Where the bar's highlight ends along its middle row, as a width from its left edge
// (0 when the row holds no highlight).
int xvfbHighlightWidth(const QImage& screen, const QProgressBar* bar) {
  const QImage pixels = xvfbPixelsOf(screen, bar);
  const QColor highlight = bar->palette().color(QPalette::Highlight);
  const int y = pixels.height() / 2;
  // Keeps the rightmost match, so text drawn over the chunk leaves no gap in the result. A last
  // match at x = 24 gives width 25; no match leaves -1 and gives 0, as does a null grab.
  int last = -1;
  for (int x = 0; x < pixels.width(); ++x)
    if (xvfbHighlightHue(pixels.pixelColor(x, y), highlight)) last = x;
  return last + 1;
}

// Text pixels: a label's area holds more than its background.
int xvfbColourCount(const QImage& image) {
  // A plain area gives 1 and a null image 0. Callers take more than 2 as a sign of text, whose
  // smoothed edges add shades between the two main colours.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  return colours.size();
}

// Gives each test cleared settings, a freshly configured simulator and its own folder for
// recordings. TearDown also runs after a skip or a failed ASSERT, so a clock set by a test does
// not reach the next one.
class XvfbFileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // xwd reads from an X server, so under another Qt platform there would be no window to grab.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(m_folder.isValid());
    QSettings settings;
    // Clears only this program's test settings, because main points QSettings at a temporary
    // folder first.
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
  void TearDown() override {
    ZvTimeStamp_setClock(nullptr);
    ZvSimulator_reset();
  }
  // A short recording of the device on the port, made through the control.
  QString record(BrioControl& control, const char* port, uint64_t id, const char* name, int packets) {
    // The failure check below is an EXPECT because ASSERT macros need a function that returns
    // void.
    const QString path = QDir(m_folder.path()).filePath(QString::fromLatin1(name));
    const ZvPortInfo info = briotestPort(port);
    EXPECT_NE(ZvControl_openPort_1(control.zvControl(), &info, 0, 0), 0);
    BrioDeviceRequester r(control, briotestId(id));
    devlistRecord(*r.device(), path, packets);
    return path;
  }
  QTemporaryDir m_folder;
};

// Fills the namer argument of the DeviceController in the bar test, which starts no recording
// through that controller.
class XvfbNamer : public LogFileNamer {
 public:
  QString logFileName(const BrioDevice&) override { return QString(); }
  void reportLogFileError(const BrioDevice&, const QString&, ZvResultValue) override {}
};

// Each bar's highlight ends where its value puts it, within 2 pixels.
TEST_F(XvfbFileCommandsTest, LoadingFlushingAndScanBarsEndAtTheirShare) {
  // Declared first so that it is destroyed last and stays installed as long as the objects below
  // can ask something.
  ScriptedUserPrompt prompt;
  BrioControl control;
  const QString path = record(control, "sim:2", kSim2, "sim2.ktb", 30);
  control.close();
  QCoreApplication::processEvents();
  BrioDevice* file = control.requestFileDevice(path);
  ASSERT_TRUE(file && file->isValid());
  XvfbNamer namer;
  DeviceController controller(control, namer);
  {
    // The inner block destroys the dialogs, recorder and scanner before the file device is
    // released below.
    FileLoadingDialog loading(control, *file);
    loading.widget()->handleFileLoadingStarted();
    // Progress is reported by hand, so the bar stands still at 25 of 100 while the screen is
    // grabbed.
    loading.changeFileLoadingProgress(*file, 25, 100);
    loading.move(0, 0);
    loading.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loading));
    auto* loadingBar = loading.findChild<QProgressBar*>();
    ASSERT_NE(loadingBar, nullptr);
    ASSERT_EQ(loadingBar->value(), 25);

    // The flushing dialog of two devices, the nearer at 60 of 100: 40 left.
    FileRecordManager recorder(control, controller, nullptr);
    // No device really records here: the recorder is only told of the state changes, new state
    // before old, in the order a recording would bring them.
    for (uint64_t id : {kSim0, kSim1}) {
      recorder.handleDeviceStateChange(briotestId(id), BrioDeviceState::Recording, BrioDeviceState::StartingRecording);
      recorder.handleDeviceStateChange(briotestId(id), BrioDeviceState::Flushing, BrioDeviceState::Recording);
    }
    // The unequal values show which device counts: 90 left would come from kSim0, 40 from kSim1.
    recorder.handleFlushingProgress(10, 100, briotestId(kSim0), "flushing");
    recorder.handleFlushingProgress(60, 100, briotestId(kSim1), "flushing");
    ProgressDialog* flushing = recorder.flushingDialog();
    ASSERT_NE(flushing, nullptr);
    ASSERT_EQ(flushing->value(), 40);
    flushing->show();
    // The three windows are placed apart, since a covered bar would yield the other window's
    // pixels.
    flushing->move(0, loading.frameGeometry().bottom() + 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(flushing));
    auto* flushingBar = flushing->findChild<QProgressBar*>();
    ASSERT_NE(flushingBar, nullptr);

    HardwareScanner scanner(control, nullptr);
    // The test emits the scan's signals itself, so the scanner has to exist before them.
    emit control.scanForHardwareStarted();
    emit control.scanForHardwareProgressChanged(60);
    ProgressDialog* scan = scanner.progressDialog();
    scan->show();
    scan->move(flushing->frameGeometry().right() + 20, loading.frameGeometry().bottom() + 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scan));
    ASSERT_EQ(scan->value(), 60);
    auto* scanBar = scan->findChild<QProgressBar*>();
    ASSERT_NE(scanBar, nullptr);

    const struct {
      const char* name;
      QProgressBar* bar;
      double share;
    } bars[] = {{"loading", loadingBar, 0.25}, {"flushing", flushingBar, 0.40}, {"scan", scanBar, 0.60}};
    // Adding 0.5 rounds to the nearest pixel: a 203 wide bar at 0.25 gives 50.75 and so 51.
    auto expected = [](const QProgressBar* bar, double share) { return int(share * bar->width() + 0.5); };
    // Waits until all three bars fit in one grab, with the same tolerance as the checks below. If
    // that never happens, those checks name the bar that is off.
    const QImage screen = xvfbGrabWhen([&](const QImage& s) {
      for (const auto& b : bars)
        if (std::abs(xvfbHighlightWidth(s, b.bar) - expected(b.bar, b.share)) > 2) return false;
      return true;
    });
    ASSERT_FALSE(screen.isNull());
    if (const char* keep = std::getenv("FILE_COMMANDS_SCREENSHOT")) screen.save(QString::fromLocal8Bit(keep) + "_bars.png");
    for (const auto& b : bars) {
      SCOPED_TRACE(b.name);
      EXPECT_NEAR(xvfbHighlightWidth(screen, b.bar), expected(b.bar, b.share), 2) << "bar width " << b.bar->width();
    }
    // Reports the scan and both flushes as finished while their dialogs still exist.
    emit control.scanForHardwareCompleted();
    recorder.handleDeviceStateChange(briotestId(kSim0), BrioDeviceState::Measuring, BrioDeviceState::Flushing);
    recorder.handleDeviceStateChange(briotestId(kSim1), BrioDeviceState::Measuring, BrioDeviceState::Flushing);
  }
  control.releaseDevice(*file);
  control.close();
  QCoreApplication::processEvents();
}

// The clock is passed as a plain function pointer, so its time lives in a global that the test can
// advance.
int64_t g_xvfbNow = 0;
ZvTimeStamp xvfbClock() { return g_xvfbNow; }

// The record button and count while recording and after; the frame label and the play
// button while playing and after Pause.
TEST_F(XvfbFileCommandsTest, RecordAndPlayControlsChangeOnTheScreen) {
  ScriptedUserPrompt prompt;
  auto window = std::make_unique<Orbiscope>();
  // Recordings land in this folder, where the playback part below looks for the file.
  window->setCurrentDirectory(m_folder.path());
  window->move(0, 0);
  window->resize(1000, 700);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  BrioControl& control = *window->brioControl();
  const ZvPortInfo port = briotestPort("sim:0");
  ASSERT_NE(ZvControl_openPort_1(control.zvControl(), &port, 0, 0), 0);
  {
    BrioDeviceRequester r(control, briotestId(kSim0));
    ASSERT_TRUE(r.device()->gotoMeasurement());
  }
  auto* record = window->findChild<QAction*>("actionRecord");
  auto* count = window->findChild<BlinkingLabel*>("recordingCountLabel");
  auto* toolBar = window->findChild<QToolBar*>("playbackToolBar");
  ASSERT_TRUE(record && count && toolBar);
  // A row of its own, so that no button sits in the overflow menu of a small screen.
  window->insertToolBarBreak(toolBar);
  ASSERT_TRUE(briotestWait([&] { return toolBar->widgetForAction(record)->isVisible(); }, 5000));
  QWidget* recordButton = toolBar->widgetForAction(record);
  ASSERT_NE(recordButton, nullptr);
  FileRecordManager& recorder = *window->fileRecordManager();
  int packets = 0;
  {
    BrioDeviceRequester sim0(control, briotestId(kSim0));
    QObject counter;
    // The connection ends with counter at the end of the block. Counting starts before the
    // recording does, so 300 packets leave a margin over the 250 frames playback needs; frameCount
    // is checked later.
    QObject::connect(sim0.device(), &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
    record->trigger();
    ASSERT_TRUE(briotestWait([&] { return recorder.recordingDeviceCount() == 1; }, 20000));
    ASSERT_TRUE(briotestWait([&] { return packets >= 300; }, 20000));
  }
  // The count blinks: a grab shows it while its text is drawn.
  const QImage during = xvfbGrabWhen([&](const QImage& s) { return xvfbColourCount(xvfbPixelsOf(s, count)) > 2; });
  const QImage recordingButton = xvfbPixelsOf(during, recordButton);
  const QImage countDuring = xvfbPixelsOf(during, count);
  EXPECT_GT(xvfbColourCount(countDuring), 2);
  record->trigger();
  ASSERT_TRUE(briotestWait([&] { return !recorder.recordingState(); }, 20000));
  // A single colour could also be the dark phase of a blink, so the button must have changed in
  // the same grab.
  const QImage after = xvfbGrabWhen([&](const QImage& s) {
    return xvfbPixelsOf(s, recordButton) != recordingButton && xvfbColourCount(xvfbPixelsOf(s, count)) == 1;
  });
  EXPECT_NE(xvfbPixelsOf(after, recordButton), recordingButton);
  EXPECT_EQ(xvfbColourCount(xvfbPixelsOf(after, count)), 1);  // background only
  if (const char* keep = std::getenv("FILE_COMMANDS_SCREENSHOT")) {
    during.save(QString::fromLocal8Bit(keep) + "_recording.png");
    after.save(QString::fromLocal8Bit(keep) + "_stopped.png");
  }

  // The recording plays: the frame label at 0 and at 250, the play button after Pause.
  control.close();
  // Queued before loadFile, because the prompt answers Rejected when its script is empty.
  prompt.dialogAnswers << QDialog::Accepted;
  const QString file = QDir(m_folder.path()).filePath("KT_02680001_001.ktb");
  window->loadFile(file);
  FilePlaybackManager& player = *window->filePlaybackManager();
  // Loading goes on after loadFile returns, so the player is used only once it reports the file as
  // loaded and no longer loading.
  ASSERT_TRUE(briotestWait([&] { return player.isFileLoaded() && !player.isLoading(); }, 20000));
  ASSERT_GT(player.frameCount(), 250u);
  auto* play = window->findChild<QAction*>("actionPlay");
  auto* label = window->findChild<QLabel*>("frameIndexLabel");
  ASSERT_TRUE(play && label);
  QWidget* playButton = toolBar->widgetForAction(play);
  // The clock is fixed before Play, so the label stays at frame 0 however long a grab takes.
  g_xvfbNow = 5000000;
  ZvTimeStamp_setClock(&xvfbClock);
  play->trigger();
  ASSERT_TRUE(player.isPlaying());
  ASSERT_EQ(label->text(), "00:00:00.000: 0");
  const QImage atStart = xvfbGrabWhen([&](const QImage& s) { return xvfbColourCount(xvfbPixelsOf(s, label)) > 2; });
  const QImage labelAtStart = xvfbPixelsOf(atStart, label);
  const QImage buttonPlaying = xvfbPixelsOf(atStart, playButton);
  // The clock counts milliseconds: 2500 more gives 2.5 seconds, which is frame 250 at 10 ms a
  // frame. The timer handler is called directly so that the label can be checked at once.
  g_xvfbNow += 2500;
  player.handlePlaybackTimer();
  ASSERT_EQ(label->text(), "00:00:02.500: 250");
  play->trigger();  // pauses
  ASSERT_TRUE(player.isPaused());
  ASSERT_FALSE(play->isChecked());
  // Both areas must differ from the playing state in one grab, as the server may draw them at
  // different moments.
  const QImage paused = xvfbGrabWhen([&](const QImage& s) {
    return xvfbPixelsOf(s, label) != labelAtStart && xvfbPixelsOf(s, playButton) != buttonPlaying;
  });
  if (const char* keep = std::getenv("FILE_COMMANDS_SCREENSHOT")) paused.save(QString::fromLocal8Bit(keep) + "_paused.png");
  const QImage labelAt250 = xvfbPixelsOf(paused, label);
  EXPECT_NE(labelAt250, labelAtStart);
  EXPECT_GT(xvfbColourCount(labelAt250), 2);
  EXPECT_NE(xvfbPixelsOf(paused, playButton), buttonPlaying);
  // The player belongs to the window, so the file is closed before the window goes; the prompt
  // outlives both.
  player.closeFile();
  window.reset();
}

}  // namespace

int main(int argc, char** argv) {
  // The folder is declared before the application so that it outlives it, and the paths are set
  // before any QSettings object is made.
  QTemporaryDir settingsFolder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
  // QApplication removes its own options, such as -platform, from argc and argv before GoogleTest
  // reads the rest.
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("xvfb_file_commands"));
  QCoreApplication::setApplicationName(QStringLiteral("xvfb_file_commands"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
