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

#include <QCheckBox>
#include <QRadioButton>
#include <QGridLayout>
#include <QStackedWidget>
#include <QTest>

#include "aboutbox.h"
#include "scanpage.h"
#include "wizard_test_app.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "loggingoptions.h"
#include "ortivogui.h"
#include "zvtypes/zvtime.h"

namespace {

class OrtivoGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wizardTestApplication(); }
  void SetUp() override { QSettings().clear(); }
  static Options localOptions() { return wizardTestOptions(); }
};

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
  w.next();
  w.next();
  w.next();
  w.next();
  ASSERT_EQ(ProcessingPageId, w.currentId());
  EXPECT_TRUE(w.button(QWizard::CustomButton1)->isVisible());
  EXPECT_FALSE(w.button(QWizard::BackButton)->isVisible());
  EXPECT_EQ(2019, OrtivoGui::version().major);
  EXPECT_EQ(95750, OrtivoGui::version().repositoryRevision);
  EXPECT_EQ(0, w.appVersion().repositoryRevision);
  EXPECT_EQ(QStringLiteral("ktss_linux"), w.updateName());
}

TEST_F(OrtivoGuiTest, SizeIsKeptAcrossRuns) {
  setCheck(0, 0);
  {
    OrtivoGui w(localOptions());
    EXPECT_EQ(QSize(622, 480), w.size());
    w.resize(700, 520);
  }
  EXPECT_EQ(700, QSettings().value(QStringLiteral("width")).toInt());
  // The file as another INI reader sees it.
  LoggingOptions::setLogDirectory(ZvString("/tmp"));
  QSettings settings;
  settings.sync();
  if (QFile::exists(QStringLiteral("/usr/bin/python3"))) {
    QProcess py;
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
  for (const Case& c : {Case{0, 400, false, false}, Case{31, 30, false, false}, Case{31, 32, false, true},
                        Case{7, 400, true, false}}) {
    SCOPED_TRACE(c.interval * 1000 + c.daysAgo);
    setCheck(c.interval, c.daysAgo);
    const qint64 last = QSettings().value(QStringLiteral("UpdateCheck/LastCheck")).toLongLong();
    Options o = localOptions();
    o.quiet = c.quiet;
    OrtivoGui w(o);
    EXPECT_EQ(c.checks, w.updateClient() != nullptr);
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
  w.button(QWizard::CustomButton3)->click();
  AboutBox* box = w.findChild<AboutBox*>();
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->isVisible());
  box->close();
}

TEST_F(OrtivoGuiTest, QuietRunWithoutDevicesEndsWithNoDevice) {
  ZvSimWorld empty{};
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&empty));
  ZvSimulator_setSystemPortsHidden(1);
  Options o = localOptions();
  o.quiet = true;
  OrtivoGui w(o);
  w.show();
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
  ZvArray_append(&o.deviceIds, &wanted);
  OrtivoGui w(o);
  w.show();
  w.next();
  ASSERT_EQ(ScanPageId, w.currentId());
  ScanPage* page = static_cast<ScanPage*>(w.currentPage());
  EXPECT_EQ(0, page->panes()->currentIndex());
  EXPECT_FALSE(page->isComplete());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isComplete(); }, 60000));
  EXPECT_EQ(1, page->panes()->currentIndex());
  const QList<QCheckBox*>& boxes = page->deviceBoxes();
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
  EXPECT_EQ(LogDirPageId, page->nextId());
  // The recorded-file choice unchecks the boxes; unchecking the last box checks it.
  page->fileRadio()->click();
  for (QCheckBox* b : boxes) EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(InputFilePageId, page->nextId());
  boxes[1]->click();
  EXPECT_FALSE(page->fileRadio()->isChecked());
  boxes[1]->click();
  EXPECT_TRUE(page->fileRadio()->isChecked());
  EXPECT_EQ(0u, w.selectedDevices().count());
  EXPECT_EQ(QStringLiteral("nextPushButton"), w.button(QWizard::NextButton)->objectName());
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}
