// The logging page: a recording of a live simulated device into a file named after
// its master, the sample count of the live data, the stop when leaving, and errors.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>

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
