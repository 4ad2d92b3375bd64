// The logging page: a recording of a live simulated device into a file named after
// its master, the sample count of the live data, the stop when leaving, and errors.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>
#include <cstring>

#include "loggingoptions.h"
#include "loggingpage.h"
#include "orvspherewidget.h"
#include "orvcontrol.h"
#include "ortivogui.h"
#include "textqprogressbar.h"
#include "wizard_test_app.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvqstring.h"

namespace {

class LoggingPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wizardTestApplication();
    QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
  }
};

}  // namespace

TEST_F(LoggingPageTest, RecordsTheSelectedDeviceAndStopsOnNext) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
  QTemporaryDir folder;
  LoggingOptions::setLogDirectory(qToZorvekString(folder.path()));
  Options o = wizardTestOptions();
  const ZvDeviceId kta = ZvDeviceId_make(0x02680001);
  ZvArray_append(&o.deviceIds, &kta);
  OrtivoGui wizard(o);
  wizard.show();
  wizard.next();  // scan
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.currentPage()->isComplete(); }, 60000));
  wizard.next();  // log folder
  wizard.next();  // logging
  ASSERT_EQ(LoggingPageId, wizard.currentId());
  LoggingPage* page = static_cast<LoggingPage*>(wizard.currentPage());
  EXPECT_EQ(QStringLiteral("processPushButton"), wizard.button(QWizard::NextButton)->objectName());
  // Until samples arrive the sphere shows one point at its centre.
  ASSERT_NE(nullptr, page->sphere()->points());
  ASSERT_EQ(1, page->sphere()->points()->size());
  EXPECT_EQ(0.0, page->sphere()->points()->at(0)[0]);
  const QString expected = folder.path() + QStringLiteral("/KT_02680001_000.ktb");
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->fileLabel()->text() == QStringLiteral("Recording to: ") + expected; },
                              60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->sampleCount(kta) >= 20; }, 60000));
  EXPECT_TRUE(page->progress()->text().startsWith(QStringLiteral("Receiving: ")));
  // The sphere draws the current device's own list.
  EXPECT_EQ(page->sampleCount(kta), page->sphere()->points()->size());
  EXPECT_TRUE(page->validatePage());  // stops the recording
  EXPECT_GT(QFileInfo(expected).size(), 0);
  // An error of the library shows the error view and blocks Next.
  page->onError(kta, 305, ZvString("Failed to go to measurement."));
  EXPECT_FALSE(page->isComplete());
  EXPECT_EQ(QStringLiteral("Error 305 during measurement from device 02680001\nFailed to go to measurement.\n\n"
                           "Please reconnect the device and try again."),
            page->errorLabel()->text());
  page->onError(ZvDeviceId_make(0), 272, ZvString());
  EXPECT_EQ(QStringLiteral("Error 272 during measurement\n\nPlease reconnect the devices and try again."),
            page->errorLabel()->text());
  ZvSimulator_setSystemPortsHidden(0);
}

namespace {

// A world of two mappable devices: the built-in sim:0 and a copy of it on sim:1.
void configureTwoDevices() {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  w.devices[1] = w.devices[0];
  std::strncpy(w.devices[1].port, "sim:1", sizeof w.devices[1].port - 1);
  w.devices[1].id = ZvDeviceId_make(0x02680009, "KTa-300-A2G4");
  w.deviceCount = 2;
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
}

// The wizard on the logging page with every scanned device selected.
void toLoggingPage(OrtivoGui& wizard) {
  wizard.show();
  wizard.next();  // scan
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.currentPage()->isComplete(); }, 60000));
  wizard.next();  // log folder
  wizard.next();  // logging
  ASSERT_EQ(LoggingPageId, wizard.currentId());
}

}  // namespace

TEST_F(LoggingPageTest, StartTaskHoldsTheSelectionAndTheButtons) {
  configureTwoDevices();
  QTemporaryDir folder;
  LoggingOptions::setLogDirectory(qToZorvekString(folder.path()));
  OrtivoGui wizard(wizardTestOptions());
  toLoggingPage(wizard);
  LoggingPage* page = static_cast<LoggingPage*>(wizard.currentPage());
  ASSERT_EQ(2, page->table()->rowCount());
  const ZvDeviceId first = ZvDeviceId_make(0x02680001), second = ZvDeviceId_make(0x02680009);
  // The start task has not reported yet (that needs this thread's event loop): the table,
  // Next and Back wait, and choosing the second row changes nothing.
  ASSERT_TRUE(page->isStarting());
  EXPECT_FALSE(page->table()->isEnabled());
  EXPECT_FALSE(page->isComplete());
  EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
  EXPECT_FALSE(wizard.button(QWizard::BackButton)->isEnabled());
  const QString preparing = page->fileLabel()->text();
  page->table()->selectRow(1);
  EXPECT_EQ(preparing, page->fileLabel()->text());
  const QString firstFile = folder.path() + QStringLiteral("/KT_02680001_000.ktb");
  const QString secondFile = folder.path() + QStringLiteral("/KT_02680009_000.ktb");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isStarting(); }, 60000));
  // Still the first device: the selection made during the start was ignored.
  EXPECT_EQ(QStringLiteral("Recording to: ") + firstFile, page->fileLabel()->text());
  EXPECT_TRUE(page->table()->isEnabled());
  EXPECT_TRUE(page->isComplete());
  EXPECT_TRUE(wizard.button(QWizard::NextButton)->isEnabled());
  EXPECT_TRUE(wizard.button(QWizard::BackButton)->isEnabled());
  // Both devices fill their own lists; the sphere shows the current device's.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->sampleCount(first) >= 20 && page->sampleCount(second) >= 20; }, 60000));
  page->table()->selectRow(0);
  page->table()->selectRow(1);
  // Another row shows its file at once, and the sphere follows with the next data.
  EXPECT_EQ(QStringLiteral("Recording to: ") + secondFile, page->fileLabel()->text());
  const int before = page->sampleCount(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->sampleCount(second) > before + 5; }, 60000));
  QTest::qWait(0);
  EXPECT_EQ(page->sampleCount(second), page->sphere()->points()->size());
  // A packet without the field adds nothing.
  ZvDataPacket bare;
  bare.deviceId = second;
  ZvDeviceIdArray ids;
  ZvArray_append(&ids, &second);
  QHash<unsigned long, ZvDataPacket*> packets;
  packets.insert(static_cast<unsigned long>(second.number), &bare);
  wizard.orvControl()->blockSignals(true);  // no live data in between
  const int counted = page->sampleCount(second);
  page->onNewData(ids, packets);
  EXPECT_EQ(counted, page->sampleCount(second));
  wizard.orvControl()->blockSignals(false);
  EXPECT_TRUE(page->validatePage());
  ZvSimulator_setSystemPortsHidden(0);
}

TEST_F(LoggingPageTest, QuietRunMovesOnTheLoggingTimeAfterTheStart) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  w.deviceCount = 1;
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
  QTemporaryDir folder;
  LoggingOptions::setLogDirectory(qToZorvekString(folder.path()));
  Options o = wizardTestOptions();
  o.quiet = true;
  o.time = 2;
  OrtivoGui wizard(o);
  LoggingPage* page = static_cast<LoggingPage*>(wizard.page(LoggingPageId));
  QElapsedTimer clock;
  clock.start();
  qint64 entered = -1, started = -1, left = -1;
  QStringList received;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (page->progress()->isVisible()) received << page->progress()->text();
  });
  sampler.start(100);
  QObject::connect(page, &LoggingPage::recordingStarted, [&] { started = clock.elapsed(); });
  QObject::connect(&wizard, &QWizard::currentIdChanged, [&](int id) {
    if (id == LoggingPageId) entered = clock.elapsed();
    if (id != ProcessingPageId) return;
    left = clock.elapsed();
    QTimer::singleShot(0, [&] {
      wizard.close();
      QCoreApplication::exit(100);
    });
  });
  wizard.show();
  EXPECT_EQ(100, QApplication::exec());
  sampler.stop();
  ASSERT_GE(entered, 0);
  ASSERT_GE(started, entered);
  ASSERT_GE(left, 0);
  EXPECT_GE(left - started, 2000);
  EXPECT_TRUE(page->fileLabel()->text().startsWith(QStringLiteral("Recording to: ") + folder.path() + "/KT_02680001_000.ktb"))
      << page->fileLabel()->text().toStdString();
  // "Receiving: N" grows.
  ASSERT_GE(received.size(), 2);
  int last = -1, rises = 0;
  for (const QString& t : received) {
    ASSERT_TRUE(t.startsWith(QStringLiteral("Receiving: "))) << t.toStdString();
    const int n = t.mid(11).toInt();
    EXPECT_GE(n, last);
    rises += n > last;
    last = n;
  }
  EXPECT_GE(rises, 2);
  ZvSimulator_setSystemPortsHidden(0);
}

TEST_F(LoggingPageTest, NoSelectedDeviceReportsError272) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  w.deviceCount = 1;
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
  // Straight onto the logging page: nothing was selected.
  OrtivoGui wizard(wizardTestOptions());
  wizard.setStartId(LoggingPageId);
  wizard.show();
  wizard.restart();
  ASSERT_EQ(LoggingPageId, wizard.currentId());
  LoggingPage* page = static_cast<LoggingPage*>(wizard.currentPage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isStarting(); }, 60000));
  EXPECT_EQ(QStringLiteral("Error 272 during measurement\nNo devices selected\n\nPlease reconnect the devices and try again."),
            page->errorLabel()->text());
  EXPECT_FALSE(page->isComplete());
  EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
  EXPECT_EQ(QStringLiteral("Previous"), wizard.button(QWizard::BackButton)->text());
  ZvSimulator_setSystemPortsHidden(0);
}

TEST_F(LoggingPageTest, DeviceWithoutAMappingProfileFailsItsStart) {
  // The built-in world's KTa-X alone: the library has no mapping profile for it.
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  w.devices[0] = w.devices[2];
  std::strncpy(w.devices[0].port, "sim:0", sizeof w.devices[0].port - 1);
  w.deviceCount = 1;
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
  QTemporaryDir folder;
  LoggingOptions::setLogDirectory(qToZorvekString(folder.path()));
  OrtivoGui wizard(wizardTestOptions());
  toLoggingPage(wizard);
  LoggingPage* page = static_cast<LoggingPage*>(wizard.currentPage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isStarting(); }, 60000));
  EXPECT_EQ(QStringLiteral("Error 256 during measurement\nFailed to start logging data\n\n"
                           "Please reconnect the devices and try again."),
            page->errorLabel()->text());
  EXPECT_FALSE(page->isComplete());
  EXPECT_FALSE(wizard.button(QWizard::NextButton)->isEnabled());
  EXPECT_EQ(QStringLiteral("Previous"), wizard.button(QWizard::BackButton)->text());
  ZvSimulator_setSystemPortsHidden(0);
}
