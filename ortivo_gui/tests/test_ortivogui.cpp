// The wizard window on the offscreen platform with its settings in a temporary folder:
// buttons per page, size kept across runs, the start-up update check, the about box and
// the quiet run of the placeholder pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeWidget>

#include <QCheckBox>
#include <QRadioButton>
#include <QGridLayout>
#include <QStackedWidget>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>

#include "aboutbox.h"
#include "autoupdatewindow.h"
#include "scanpage.h"
#include "wizard_test_app.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "loggingoptions.h"
#include "loggingpage.h"
#include "ortivogui.h"
#include "zvtypes/zvtime.h"

namespace {

// Drives real OrtivoGui windows through their buttons, pages and event loop, with the simulator
// supplying the devices. Each test starts from cleared settings, and setCheck() then writes the
// update interval that the window reads when it is constructed. The simulator's state is shared by
// the whole process, so a test configures the world and hides the system ports before it creates
// the window, and undoes both at the end. Quiet runs are judged by the code that
// QApplication::exec() returns.
class OrtivoGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wizardTestApplication(); }
  // Window size, log folder and update times persist in QSettings. Without the clear, the 700 by
  // 520 stored by one test would replace the 622 by 480 default that SizeIsKeptAcrossRuns expects
  // at its start.
  void SetUp() override { QSettings().clear(); }
  static Options localOptions() { return wizardTestOptions(); }
};

// Stores the last check as a time in milliseconds, daysAgo days back. The factor is 64-bit because
// 30 days are already 2,592,000,000 ms, more than a 32-bit int holds. An interval of 0 switches
// the start-up check off, which is why most tests call setCheck(0, 0).
void setCheck(int interval, qint64 daysAgo) {
  QSettings s;
  s.setValue(QStringLiteral("UpdateCheck/Interval"), interval);
  s.setValue(QStringLiteral("UpdateCheck/LastCheck"), static_cast<qint64>(ZvTimeStamp_now()) - daysAgo * 86400000LL);
}

}  // namespace

TEST_F(OrtivoGuiTest, ButtonsPerPage) {
  setCheck(0, 0);
  OrtivoGui w(localOptions());
  w.show();
  struct Name {
    QWizard::WizardButton button;
    const char* object;
    const char* text;
  };
  // The object names belong to the intro page: there the Next button is called scanPushButton,
  // while on the scan page the same button is nextPushButton. A null text leaves the caption
  // unchecked.
  for (const Name& n : {Name{QWizard::BackButton, "previousPushButton", "Previous"},
                        Name{QWizard::NextButton, "scanPushButton", "Scan"},
                        Name{QWizard::CancelButton, "exitPushButton", "Exit"},
                        Name{QWizard::HelpButton, "helpPushButton", nullptr},
                        Name{QWizard::CustomButton3, "aboutPushButton", "About"}}) {
    EXPECT_EQ(QString::fromLatin1(n.object), w.button(n.button)->objectName());
    if (n.text) {
      EXPECT_EQ(QString::fromLatin1(n.text), w.button(n.button)->text());
    }
  }
  EXPECT_EQ(IntroPageId, w.currentId());
  EXPECT_FALSE(w.button(QWizard::CustomButton1)->isVisible());
  // QWizard::next() asks the page to validate but does not ask whether it is complete, so the walk
  // does not wait for the scan to finish.
  w.next();
  w.next();
  w.next();
  w.next();
  ASSERT_EQ(ProcessingPageId, w.currentId());
  EXPECT_TRUE(w.button(QWizard::CustomButton1)->isVisible());
  EXPECT_FALSE(w.button(QWizard::BackButton)->isVisible());
  EXPECT_EQ(2019, OrtivoGui::version().major);
  EXPECT_EQ(95750, OrtivoGui::version().repositoryRevision);
  // The application's own version carries no revision, unlike the static version() above.
  EXPECT_EQ(0, w.appVersion().repositoryRevision);
  EXPECT_EQ(QStringLiteral("ktss_linux"), w.updateName());
}

TEST_F(OrtivoGuiTest, SizeIsKeptAcrossRuns) {
  setCheck(0, 0);
  {
    // The inner block destroys the first window before the settings are read, so the new size must
    // have been stored by then. With empty settings the window starts at its default size.
    OrtivoGui w(localOptions());
    EXPECT_EQ(QSize(622, 480), w.size());
    w.resize(700, 520);
  }
  EXPECT_EQ(700, QSettings().value(QStringLiteral("width")).toInt());
  // The file as another INI reader sees it.
  LoggingOptions::setLogDirectory(ZvString("/tmp"));
  QSettings settings;
  // Another process reads the file next, so pending changes have to be written out first.
  settings.sync();
  // The outside reader is optional: without the interpreter only this part is left out, and the
  // second window is still checked.
  if (QFile::exists(QStringLiteral("/usr/bin/python3"))) {
    QProcess py;
    // Qt writes keys that have no group under [General]. Interpolation is off because Qt uses
    // percent signs as escapes in INI files, which configparser would otherwise try to expand.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import configparser, sys\n"
                             "c = configparser.ConfigParser(interpolation=None)\n"
                             "c.read(sys.argv[1])\n"
                             "print(c['General']['width'], c['General']['height'], c['General']['LoggingPath'])\n"),
              settings.fileName()});
    ASSERT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ("700 520 /tmp", py.readAllStandardOutput().trimmed().toStdString()) << py.readAllStandardError().toStdString();
  }
  OrtivoGui again(localOptions());
  EXPECT_EQ(QSize(700, 520), again.size());
}

TEST_F(OrtivoGuiTest, StartupUpdateCheck) {
  struct Case {
    int interval;
    qint64 daysAgo;
    bool quiet;
    bool checks;
  };
  // With an interval of 31, 30 days are too few and 32 are enough. Interval 0 gives no check even
  // after 400 days, and a quiet run gives none although 400 is far beyond 7.
  for (const Case& c : {Case{0, 400, false, false}, Case{31, 30, false, false}, Case{31, 32, false, true},
                        Case{7, 400, true, false}}) {
    // Gives each case its own number in a failure message: interval 31 and 30 days show as 31030.
    SCOPED_TRACE(c.interval * 1000 + c.daysAgo);
    setCheck(c.interval, c.daysAgo);
    const qint64 last = QSettings().value(QStringLiteral("UpdateCheck/LastCheck")).toLongLong();
    Options o = localOptions();
    o.quiet = c.quiet;
    OrtivoGui w(o);
    EXPECT_EQ(c.checks, w.updateClient() != nullptr);
    // Constructing the window must leave the stored time alone, even in the case that creates an
    // update client. The time is taken later, when the update window opens, as
    // AboutBoxOpensWithoutBlocking checks.
    EXPECT_EQ(last, QSettings().value(QStringLiteral("UpdateCheck/LastCheck")).toLongLong());
    EXPECT_EQ(c.interval, QSettings().value(QStringLiteral("UpdateCheck/Interval")).toInt());
  }
}

TEST_F(OrtivoGuiTest, AboutBoxOpensWithoutBlocking) {
  setCheck(0, 0);
  OrtivoGui w(localOptions());
  w.show();
  w.aboutButtonClicked(QWizard::CustomButton1);  // another custom button: nothing
  EXPECT_EQ(nullptr, w.findChild<AboutBox*>());
  // If the box ran its own event loop, click() would not return and the test would hang here. The
  // box is modal all the same, so it blocks input to the wizard but not the caller.
  w.button(QWizard::CustomButton3)->click();
  AboutBox* box = w.findChild<AboutBox*>();
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->isModal());
  // Build, revision and date; the library's own version; the three licensed components.
  QLabel* build = box->findChild<QLabel*>(QStringLiteral("buildInfoLabel"));
  ASSERT_NE(nullptr, build);
  EXPECT_EQ(QStringLiteral("Build 4006, revision 95750\nBuilt on 2019-10-11"), build->text());
  QTreeWidget* components = box->findChild<QTreeWidget*>(QStringLiteral("componentsTreeWidget"));
  ASSERT_NE(nullptr, components);
  ASSERT_EQ(1, components->topLevelItemCount());
  EXPECT_EQ(QStringLiteral("Ortivo Library"), components->topLevelItem(0)->text(0));
  EXPECT_EQ(QStringLiteral("2019.3.2 build 4006 rev 95750 built on 2019-10-11"), components->topLevelItem(0)->text(1));
  QTreeWidget* licensed = box->findChild<QTreeWidget*>(QStringLiteral("licensedComponentsTreeWidget"));
  ASSERT_NE(nullptr, licensed);
  ASSERT_EQ(3, licensed->topLevelItemCount());
  const char* const names[3][2] = {{"LAPACK", "3.6.1"}, {"StackWalker", "5"}, {"Compass icon", "N/A"}};
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* item = licensed->topLevelItem(i);
    QLabel* name = qobject_cast<QLabel*>(licensed->itemWidget(item, 0));
    QLabel* licence = qobject_cast<QLabel*>(licensed->itemWidget(item, 2));
    ASSERT_TRUE(name && licence) << i;
    // The label holds markup, so it is turned into plain text before its start is compared with
    // the component's name.
    QTextDocument nameText;
    nameText.setHtml(name->text());
    EXPECT_TRUE(nameText.toPlainText().startsWith(QString::fromLatin1(names[i][0]))) << nameText.toPlainText().toStdString();
    EXPECT_EQ(QString::fromLatin1(names[i][1]), item->text(1));
    // Only the first two names have to be links; the licence column needs one in all three rows.
    if (i < 2) EXPECT_TRUE(name->text().contains(QStringLiteral("href=")));
    EXPECT_TRUE(licence->text().contains(QStringLiteral("href=")));
  }
  // Its update button opens the update window, which takes the time of the check.
  EXPECT_EQ(nullptr, w.findChild<AutoUpdateWindow*>());
  QPushButton* update = box->findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton"));
  ASSERT_TRUE(update && update->isVisible());
  // Taken before the click, so a time stored by the click cannot be smaller. The time that
  // setCheck() wrote at the start is older and would normally fail the comparison.
  const qint64 before = static_cast<qint64>(ZvTimeStamp_now());
  update->click();
  AutoUpdateWindow* window = w.findChild<AutoUpdateWindow*>();
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_GE(QSettings().value(QStringLiteral("UpdateCheck/LastCheck")).toLongLong(), before);
  window->close();
  box->close();
}

TEST_F(OrtivoGuiTest, QuietRunWithoutDevicesEndsWithNoDevice) {
  // Zero-initialised, the world has a device count of 0. The update interval needs no setCheck()
  // here, since a quiet run starts no check.
  ZvSimWorld empty{};
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&empty));
  ZvSimulator_setSystemPortsHidden(1);
  Options o = localOptions();
  o.quiet = true;
  OrtivoGui w(o);
  w.show();
  // Nothing in the test presses a button: the quiet run moves through the pages and ends the loop
  // itself. A run that got stuck would hang here, as this test has no guard timer.
  EXPECT_EQ(ORV_EXIT_NO_DEVICE, QApplication::exec());
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}

TEST_F(OrtivoGuiTest, ScanPageListsTheSimulatedDevices) {
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
  ZvSimulator_setSystemPortsHidden(1);
  setCheck(0, 0);
  Options o = localOptions();
  const ZvDeviceId wanted = ZvDeviceId_make(0x02680001);
  // Has to happen before the window is constructed, because the window is given the options there;
  // the page later pre-selects from these ids.
  ZvArray_append(&o.deviceIds, &wanted);
  OrtivoGui w(o);
  w.show();
  w.next();
  ASSERT_EQ(ScanPageId, w.currentId());
  ScanPage* page = static_cast<ScanPage*>(w.currentPage());
  // Pane 0 is shown while the scan runs and pane 1, with the device list, once it is over. The
  // page counts as complete only from then on.
  EXPECT_EQ(0, page->panes()->currentIndex());
  EXPECT_FALSE(page->isComplete());
  // Runs the event loop while waiting, which the scan needs to deliver its result. The 60 seconds
  // are an upper limit, not a fixed delay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isComplete(); }, 60000));
  EXPECT_EQ(1, page->panes()->currentIndex());
  const QList<QCheckBox*>& boxes = page->deviceBoxes();
  // The layout check below reads boxes[6], so fewer than seven boxes must stop the test here.
  ASSERT_GE(boxes.size(), 7);
  EXPECT_EQ(QStringLiteral("device1CheckBox"), boxes[0]->objectName());
  // Six rows per column: the seventh box heads the second column.
  QGridLayout* grid = static_cast<QGridLayout*>(boxes[0]->parentWidget()->layout()->itemAt(1)->layout());
  int row = -1, column = -1, rs, cs;
  grid->getItemPosition(grid->indexOf(boxes[6]), &row, &column, &rs, &cs);
  EXPECT_EQ(0, row);
  EXPECT_EQ(1, column);
  // Only the device named on the command line is pre-selected.
  ASSERT_EQ(1u, w.selectedDevices().count());
  EXPECT_EQ(0x02680001u, w.selectedDevices()[0].number);
  EXPECT_FALSE(page->fileRadio()->isChecked());
  // The next page follows the choice: a ticked device leads to the log folder page, the recorded
  // file to the input file page.
  EXPECT_EQ(LogDirPageId, page->nextId());
  // The recorded-file choice unchecks the boxes; unchecking the last box checks it.
  page->fileRadio()->click();
  for (QCheckBox* b : boxes) EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(InputFilePageId, page->nextId());
  boxes[1]->click();
  EXPECT_FALSE(page->fileRadio()->isChecked());
  // This was the only ticked box, so unticking it leaves no device and the page falls back to the
  // recorded file.
  boxes[1]->click();
  EXPECT_TRUE(page->fileRadio()->isChecked());
  EXPECT_EQ(0u, w.selectedDevices().count());
  EXPECT_EQ(QStringLiteral("nextPushButton"), w.button(QWizard::NextButton)->objectName());
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}

// Closing the wizard ends the event loop: a quiet run whose flow has set no code ends as
// unfinished (-127), an interactive one with 0. Closed right after the start, the session
// sends nothing to the device (no record read 144, record write 150 or mapping result 222).
TEST_F(OrtivoGuiTest, ClosingEndsTheLoop) {
  struct Case {
    const char* name;
    bool quiet;
    bool whileRecording;
    int code;
  };
  const Case cases[] = {
      {"interactive, right after the start", false, false, 0},
      {"quiet, right after the start", true, false, ORV_EXIT_OTHER},
      {"quiet, while recording", true, true, ORV_EXIT_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scan that misses the device on a heavily loaded machine ends the quiet run with
    // "no device" before any recording: run again, at most three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A repeated attempt leaves through continue and skips the clean-up at the end of the loop
      // body, so each attempt resets the simulator itself.
      ZvSimulator_reset();
      ZvSimWorld world;
      ZvSimulator_defaultWorld(&world);
      // Moves the device on port sim:0 into slot 0, wherever the default world has it; cutting the
      // count to 1 then drops the others. If it sits at index 3, for instance, devices[3] is
      // copied over devices[0].
      for (int i = 0; i < world.deviceCount; ++i)
        if (std::strcmp(world.devices[i].port, "sim:0") == 0) world.devices[0] = world.devices[i];
      world.deviceCount = 1;
      ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
      ZvSimulator_setSystemPortsHidden(1);
      setCheck(0, 0);
      QTemporaryDir logs;
      LoggingOptions::clear();
      LoggingOptions::setLogDirectory(ZvString(logs.path().toUtf8().constData()));
      Options o = localOptions();
      o.quiet = c.quiet;
      o.time = 600;  // no timer ends the recording during the test
      // Cleared after the set-up and before the wizard exists, so the log read below covers this
      // run only.
      ZvSimulator_clearCallLog();
      std::unique_ptr<OrtivoGui> w(new OrtivoGui(o));
      w->show();
      bool recorded = false;
      QTimer poll;
      // While recording, the wizard is closed only when the logging page is current, has finished
      // starting and holds at least 100 samples of the device. Until then each tick returns and
      // the timer fires again. The cast gives null on other pages.
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (c.whileRecording) {
          LoggingPage* page = qobject_cast<LoggingPage*>(w->currentPage());
          if (!page || page->isStarting() || page->sampleCount(ZvDeviceId_make(0x02680001)) < 100) return;
          recorded = true;
        }
        // Stopped first, so that no further tick can call close() again while the wizard is
        // shutting down.
        poll.stop();
        w->close();
      });
      // An interval of 0 fires as soon as the event loop runs, which closes the wizard right after
      // the start. The recording case looks every 20 ms.
      poll.start(c.whileRecording ? 20 : 0);
      QTimer guard;
      guard.setSingleShot(true);
      // Ends a hanging run after three minutes. 1000 is none of the expected codes, so the
      // comparison below reports it.
      QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1000); });
      guard.start(180000);
      const int code = QApplication::exec();
      guard.stop();
      // Only the recording case is repeated. On the third attempt the condition is false, so a
      // device that is still missing fails the checks below instead of being passed over.
      if (code == ORV_EXIT_NO_DEVICE && c.whileRecording && attempt < 2) {
        w.reset();
        continue;
      }
      EXPECT_EQ(c.code, code);
      EXPECT_FALSE(w->isVisible());
      EXPECT_EQ(c.whileRecording, recorded);
      // Destroyed before the log is read, so that messages sent during shutdown are counted too.
      w.reset();
      LoggingOptions::clear();
      ZvStringArray log;
      ZvSimulator_callLog(&log);
      // The session's messages go through ZvDevice_sendCustomMessage; the interface's own
      // opening of a scanned port reads the record as well, which is no message of the session.
      int sent = 0;
      std::string call;
      for (const ZvString& l : log) {
        const std::string line = l.c_str();
        // A line that starts with "Zv" names a call, and the lines after it belong to that call
        // until the next such line. The name ends at the first space.
        if (line.compare(0, 2, "Zv") == 0) call = line.substr(0, line.find(' '));
        // 0x90, 0x96 and 0xDE are 144, 150 and 222, the three messages named above the test.
        for (const char* message : {"received 0x90", "received 0x96", "received 0xDE"}) {
          if (line.find(message) == std::string::npos || call == "ZvControl_openPort_1") continue;
          ++sent;
          if (!c.whileRecording) ADD_FAILURE() << line << " after " << call;
        }
      }
      // The recording case also proves that the search finds these messages at all; without it,
      // the zero expected of the other cases would show little.
      if (c.whileRecording)
        EXPECT_GT(sent, 0);  // the logging start read the record and reset the result
      else
        EXPECT_EQ(0, sent);
      ZvSimulator_setSystemPortsHidden(0);
      ZvSimulator_reset();
      break;
    }
  }
}
