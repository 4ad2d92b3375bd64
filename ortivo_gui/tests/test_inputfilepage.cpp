// The input file page on recordings of simulated devices: the devices found, the
// selection, the result texts, and the quiet runs that end on this page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "inputfilepage.h"
#include "loggingoptions.h"
#include "orv_record.h"
#include "ortivogui.h"
#include "userprompt.h"
#include "wizard_test_app.h"

namespace {

// Records four files from the simulator once, then lets the tests open wizards on them and check
// the input file page through its label, its boxes and the wizard's selection. The set-up reshapes
// one simulated world step by step, so the order of the recordings matters: each file shows the
// world as it stood at that point. The mode and the file names in LoggingOptions are static and
// outlive a single wizard, so the tests that drive the page by hand choose the mode before they
// build one.
class InputFilePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wizardTestApplication();
    QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
    // One recording of the station's three units for all tests.
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    // After each change to w, this call and the switch to the manual clock are repeated before the
    // next recording is made.
    ZvSimulator_configure(&w);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    s_station = new std::string(orvtest::tempFile("station.ktb"));
    s_recorded = orvtest::recordFile("sim:3", *s_station);
    s_tumbling = new std::string(orvtest::tempFile("tumbling.ktb"));
    // Once one recording has failed, && skips the later ones and the flag stays false; true
    // therefore stands for four successful recordings.
    s_recorded = s_recorded && orvtest::recordFile("sim:0", *s_tumbling, 90000);
    // The station with two units.
    w.devices[3].unitCount = 2;
    ZvSimulator_configure(&w);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    s_twoUnits = new std::string(orvtest::tempFile("twounits.ktb"));
    s_recorded = s_recorded && orvtest::recordFile("sim:3", *s_twoUnits);
    // sim:0 without its field: no data for a mapping.
    int kept = 0;
    // Filters the output list in place: kept never runs ahead of i, so no entry is overwritten
    // before it was read. The mask drops the low four bits of the identifier before the
    // comparison. With five outputs and the field at index 2, entries 3 and 4 move to 2 and 3, and
    // the count becomes 4.
    for (int i = 0; i < w.devices[0].outputCount; ++i)
      if ((w.devices[0].output[i].dataIdentifier & 0xFFF0) != ZV_DID_MAGNETIC_FIELD)
        w.devices[0].output[kept++] = w.devices[0].output[i];
    w.devices[0].outputCount = kept;
    ZvSimulator_configure(&w);
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    s_noField = new std::string(orvtest::tempFile("nofield.ktb"));
    s_recorded = s_recorded && orvtest::recordFile("sim:0", *s_noField);
    // The manual clock served the recordings; the tests start with the simulator on the real one.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
  }
  static void TearDownTestSuite() {
    // The files go first, because their names are held by the strings deleted below.
    std::remove(s_station->c_str());
    std::remove(s_tumbling->c_str());
    std::remove(s_noField->c_str());
    std::remove(s_twoUnits->c_str());
    delete s_noField;
    delete s_twoUnits;
    delete s_station;
    delete s_tumbling;
    // The last world configured has two units on sim:3 and no field on sim:0; the reset keeps it
    // from tests that run later in the same process.
    ZvSimulator_reset();
  }
  // A wizard on the input file page in recorded-file mode.
  static Options fileOptions(const std::string& file, bool quiet = false) {
    // Builds the options alone: recorded-file mode and the start page are left to the caller. An
    // empty file name is allowed and leaves the page with nothing to load on entry.
    Options o = wizardTestOptions();
    o.fileName = QString::fromStdString(file);
    o.quiet = quiet;
    return o;
  }
  // Paths of the recordings, owned by the suite: allocated in SetUpTestSuite, deleted in
  // TearDownTestSuite, and null outside that span until the set-up has run.
  static std::string* s_station;
  static std::string* s_tumbling;
  static std::string* s_noField;
  static std::string* s_twoUnits;
  // Tests that rely on the recordings assert this first, so that a failed set-up is not mistaken
  // for a fault of the page.
  static bool s_recorded;
};

std::string* InputFilePageTest::s_station = nullptr;
std::string* InputFilePageTest::s_tumbling = nullptr;
std::string* InputFilePageTest::s_noField = nullptr;
std::string* InputFilePageTest::s_twoUnits = nullptr;
bool InputFilePageTest::s_recorded = false;

}  // namespace

TEST_F(InputFilePageTest, RecordingOfThreeUnits) {
  ASSERT_TRUE(s_recorded);
  // The mode is shared static state that a wizard does not reset for itself, so it is set before
  // the wizard is built.
  LoggingOptions::setRealTimeMode(false);
  OrtivoGui w(fileOptions(*s_station));
  // Has to come before restart(), which goes to the start page; the pages in front of this one are
  // skipped that way.
  w.setStartId(InputFilePageId);
  w.show();
  w.restart();
  ASSERT_EQ(InputFilePageId, w.currentId());
  InputFilePage* page = static_cast<InputFilePage*>(w.currentPage());
  EXPECT_EQ(QStringLiteral("File load ok, found data for:\n00B4000A, 00B4000B, 00B4000C"), page->resultLabel()->text());
  ASSERT_EQ(3, page->deviceBoxes().size());
  // The object names count from 1, the list from 0: index 1 is device2CheckBox.
  EXPECT_EQ(QStringLiteral("device2CheckBox"), page->deviceBoxes()[1]->objectName());
  for (QCheckBox* b : page->deviceBoxes()) EXPECT_TRUE(b->isChecked());
  EXPECT_TRUE(page->isComplete());
  EXPECT_EQ(3u, w.selectedDevices().count());
  EXPECT_EQ(QStringLiteral("startPushButton"), w.button(QWizard::NextButton)->objectName());
  page->selectNone();
  EXPECT_FALSE(page->isComplete());
  EXPECT_EQ(0u, w.selectedDevices().count());
  // click() acts like the user's click and emits the signals of one. Index 2 is the third unit, so
  // the selection must hold 00B4000C alone.
  page->deviceBoxes()[2]->click();
  EXPECT_TRUE(page->isComplete());
  ASSERT_EQ(1u, w.selectedDevices().count());
  EXPECT_EQ(0x00B4000Cu, w.selectedDevices()[0].number);
  // A recording needs neither the log folder nor the logging page, so processing comes next.
  EXPECT_EQ(ProcessingPageId, page->nextId());
}

TEST_F(InputFilePageTest, ResultTextOfAFileThatIsNoLogFile) {
  const std::string bad = orvtest::tempFile("bad.KTB");  // capital extension: loaded on entry
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // wizard reads the file.
  std::ofstream(bad) << "not a log file\n";
  LoggingOptions::setRealTimeMode(false);
  OrtivoGui w(fileOptions(bad));
  w.setStartId(InputFilePageId);
  w.show();
  w.restart();
  InputFilePage* page = static_cast<InputFilePage*>(w.currentPage());
  // Compares the beginning only, up to the reason; the full text with its result code is checked
  // in ResultTextTable.
  EXPECT_TRUE(page->resultLabel()->text().startsWith(
      QStringLiteral("File could not be loaded:\n\nCannot open log file %1.\nReason (").arg(QString::fromStdString(bad))))
      << page->resultLabel()->text().toStdString();
  EXPECT_TRUE(page->deviceBoxes().isEmpty());
  EXPECT_FALSE(page->isComplete());
  std::remove(bad.c_str());
}

TEST_F(InputFilePageTest, ResultTextTable) {
  ASSERT_TRUE(s_recorded);
  // The interface's own writer of log files (Python's struct and zlib): one unit.
  const std::string seed = orvtest::tempFile("seed.ktb");
  // The script path is a string literal joined at compile time. The single quotes keep paths with
  // spaces in one argument, and a status other than 0 ends the test before the missing seed could
  // confuse the table.
  ASSERT_EQ(0, std::system(("/usr/bin/python3 -B '" ORV_KTB_SEED_SCRIPT "' '" + seed + "'").c_str()));
  const std::string text = orvtest::tempFile("text.ktb");
  std::ofstream(text) << "plain text, no log file\n";
  const QString failed = QStringLiteral("File could not be loaded:\n\n");
  // One row: a file, the mode to open it in and what the page must show. A boxes value of -1
  // leaves both the number of boxes and complete unchecked.
  struct Case {
    const char* name;
    std::string file;
    uint32_t scanned;  // live-devices mode with this scanned device; 0: recorded-file mode
    QString text;
    int boxes;
    bool complete;
  };
  const Case cases[] = {
      {"seed", seed, 0, QStringLiteral("File load ok, found data for:\n00B4000A"), 1, true},
      {"two units", *s_twoUnits, 0, QStringLiteral("File load ok, found data for:\n00B4000A, 00B4000B"), 2, true},
      {"no field", *s_noField, 0,
       failed + QStringLiteral("The log file loaded does not contain the required data for a magnetic field mapping"), -1,
       false},
      {"other device", *s_station, 0x02680001,
       // The library keeps only the wanted ids among those found: none are left to list.
       failed + QStringLiteral("The log file loaded is from a different Kinetor than the Kinetor currently attached!\n\n"
                               "Device ID: 02680001\nDetected IDs: "),
       0, false},
      {"not a log file", text, 0,
       failed + QStringLiteral("Cannot open log file %1.\nReason (320) %2)")
                    .arg(QString::fromStdString(text), QString::fromUtf8(ZvResultValue_toString(320))),
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, as the mode would otherwise carry over from the row before.
    LoggingOptions::setRealTimeMode(c.scanned != 0);
    OrtivoGui w(fileOptions(c.file));
    if (c.scanned) {
      ZvDeviceIdArray scanned;
      const ZvDeviceId id = ZvDeviceId_make(c.scanned);
      ZvArray_append(&scanned, &id);
      // The scanned device must be known before the page is entered, since the file's ids are
      // compared with it while loading.
      w.scanDone(scanned);
    }
    w.setStartId(InputFilePageId);
    w.show();
    w.restart();
    InputFilePage* page = static_cast<InputFilePage*>(w.currentPage());
    const QString shown = page->resultLabel()->text();
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(c.text.toStdString(), shown.toStdString());
    if (c.boxes >= 0) {
      EXPECT_EQ(c.boxes, page->deviceBoxes().size());
      EXPECT_EQ(c.complete, page->isComplete());
    }
    if (c.complete) {
      // Every box checked, in the file's order.
      ASSERT_EQ(static_cast<ZvSize>(c.boxes), w.selectedDevices().count());
      for (int i = 0; i < c.boxes; ++i) {
        EXPECT_EQ(QStringLiteral("device%1CheckBox").arg(i + 1), page->deviceBoxes()[i]->objectName());
        EXPECT_TRUE(page->deviceBoxes()[i]->isChecked());
        // The units have consecutive ids: in the row with two units, i = 1 expects device2CheckBox
        // and 00B4000B.
        EXPECT_EQ(0x00B4000Au + i, w.selectedDevices()[static_cast<ZvSize>(i)].number);
      }
    }
  }
  LoggingOptions::setRealTimeMode(false);
  std::remove(seed.c_str());
  std::remove(text.c_str());
}

TEST_F(InputFilePageTest, QuietRunsOfARecording) {
  struct Case {
    std::string file;
    int code;
  };
  const std::string bad = orvtest::tempFile("none.ktb");
  std::ofstream(bad) << "no records\n";
  // No log file name: −1 at once; a file without devices: −1; a recording of the
  // tumbling device is processed to a good result: 0.
  for (const Case& c : {Case{"x.txt", ORV_EXIT_LOAD_FAILED}, Case{bad, ORV_EXIT_LOAD_FAILED},
                        Case{*s_tumbling, ORV_EXIT_GOOD}}) {
    SCOPED_TRACE(c.file);
    OrtivoGui w(fileOptions(c.file, true));
    w.show();
    // exec() returns the code the wizard passes to exit. An exit requested before the event loop
    // runs has no effect in Qt, so even the run that fails at once must end from inside the loop.
    EXPECT_EQ(c.code, QApplication::exec());
  }
  std::remove(bad.c_str());
}

namespace {

// Answers the choosers with fixed names (empty: cancelled) and keeps what they were asked.
class ScriptedChooser : public UserPrompt {
 public:
  QString openFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
    asked << caption + QLatin1Char('|') + folder + QLatin1Char('|') + filter;
    // Answers are used up from the front, one per question; with none left the null string counts
    // as a cancel.
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
  QString existingDirectory(QWidget*, const QString& caption, const QString& folder) override {
    asked << caption + QLatin1Char('|') + folder;
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
  // Both kinds of chooser share these lists, so the entries stand in the order of the questions.
  QStringList asked, answers;
};

}  // namespace

TEST_F(InputFilePageTest, ChoosersGoThroughThePrompt) {
  ASSERT_TRUE(s_recorded);
  QTemporaryDir dir;
  LoggingOptions::setRealTimeMode(false);
  // The input file name outlives a wizard, so a name left by an earlier test is emptied here.
  LoggingOptions::setInputFilename(ZvString(""));
  LoggingOptions::setLogDirectory(ZvString(dir.path().toUtf8().constData()));
  OrtivoGui w(fileOptions(""));
  w.setStartId(InputFilePageId);
  w.show();
  w.restart();
  InputFilePage* page = static_cast<InputFilePage*>(w.currentPage());
  QAbstractButton* load = page->findChild<QAbstractButton*>(QStringLiteral("loadPushButton"));
  ASSERT_NE(nullptr, load);
  ScriptedChooser chooser;
  UserPrompt::install(&chooser);
  // Cancelled: nothing loaded, the chooser started in the log folder.
  load->click();
  ASSERT_EQ(1, chooser.asked.size());
  EXPECT_EQ(QStringLiteral("Select Input File|") + dir.path() + QStringLiteral("|Orbiscope Log Files (*.ktb)"),
            chooser.asked[0]);
  EXPECT_TRUE(page->deviceBoxes().isEmpty());
  // The station's recording chosen: loaded and remembered.
  chooser.answers << QString::fromStdString(*s_station);
  load->click();
  EXPECT_EQ(3, page->deviceBoxes().size());
  EXPECT_EQ(*s_station, std::string(LoggingOptions::inputFilename().c_str()));
  // The log folder page asks through the prompt as well; a cancel keeps the folder.
  w.setStartId(LogDirPageId);
  w.restart();
  ASSERT_EQ(LogDirPageId, w.currentId());
  QAbstractButton* change = w.currentPage()->findChild<QAbstractButton*>(QStringLiteral("changePushButton"));
  ASSERT_NE(nullptr, change);
  QLineEdit* shown = w.currentPage()->findChild<QLineEdit*>(QStringLiteral("dirnameLineEdit"));
  ASSERT_NE(nullptr, shown);
  // With the earlier questions dropped, the comparison below also proves that one click asks once.
  // The answers are used up by now, so this click is a cancel.
  chooser.asked.clear();
  change->click();
  EXPECT_EQ(QStringList{QStringLiteral("Select Folder for Output File|") + dir.path()}, chooser.asked);
  EXPECT_EQ(dir.path(), QString::fromUtf8(LoggingOptions::logDirectory().c_str()));
  EXPECT_EQ(dir.path(), shown->text());
  EXPECT_EQ(dir.path(), QSettings().value(QStringLiteral("LoggingPath")).toString());
  const QString other = dir.filePath(QStringLiteral("sub"));
  // The folder must exist: logDirectory() falls back to the temporary folder when the stored one
  // is missing.
  QDir().mkpath(other);
  chooser.answers << other;
  change->click();
  EXPECT_EQ(other, QString::fromUtf8(LoggingOptions::logDirectory().c_str()));
  // Shown, and kept in the settings as "LoggingPath".
  EXPECT_EQ(other, shown->text());
  EXPECT_EQ(other, QSettings().value(QStringLiteral("LoggingPath")).toString());
  // The chooser is destroyed before the wizard, as locals go in reverse order, so the prompt is
  // taken out while both still exist.
  UserPrompt::install(nullptr);
}
