// The main window over the simulated devices, as a user works sim:1's settings dialog:
// a new item on the output page opens its view, string report mode with two sentences
// drives the orientation, and a latitude and the host clock set on the device page are
// there when the dialog is opened again.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cmath>
#include <memory>

#include "brio_test_helpers.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicelist.h"
#include "devicesettingsktspage.h"
#include "devicetreeview.h"
#include "ktsettingsdialog.h"
#include "mainwindow_device_helpers.h"
#include "orbiscope.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "plotmanager.h"
#include "qtapp_environment.h"
#include "stringreportwidget.h"
#include "viewmanager.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrotation.h"

namespace {

// SetUp selects this device, and the tests use the same id to look up its views and request the
// device.
const ZvDeviceId kVera = ZvDeviceId_make(0x02880002);

// gtest builds a new fixture for each test, so every test starts with its own window and folder
// and with the device already scanned and selected, which is what openSettings() acts on.
class DeviceFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    // Set after the clear, which would remove it, and before the window is built, so the value is
    // there from construction on.
    QSettings().setValue("UpdateCheck/Interval", 0);
    window = std::make_unique<Orbiscope>();
    window->setCurrentDirectory(folder.path());
    // A fatal failure inside a helper only returns from that helper. The wrapper makes it end
    // SetUp too, and gtest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(mainwindowShowAndScan(*window));
    ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(*window, kVera));
  }
  // Runs even when SetUp failed. The window is created before the first assertion there, so the
  // pointer is set by then.
  void TearDown() override {
    window->close();
    window.reset();
    QCoreApplication::processEvents();
  }
  KtSettingsDialog* openSettings() { return mainwindowOpenDeviceSettings(*window); }
  // The action is found by an object name that ends in the enum's number: a type of value 3 gives
  // "actionView3". Renumbering ViewType therefore changes which action is found.
  QAction* viewAction(ViewType type) {
    return window->findChild<QAction*>(QStringLiteral("actionView%1").arg(int(type)));
  }
  // Clicking a disabled button does nothing, so the enabled state is asserted first. Otherwise a
  // change the dialog did not notice would only show up later as a time-out.
  static void clickApply(KtSettingsDialog* dialog) {
    auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
  }
  QTemporaryDir folder;
  std::unique_ptr<Orbiscope> window;
};

TEST_F(DeviceFlowsTest, OutputConfigurationItemsReachTheViews) {
  ViewManager& views = *window->viewManager();
  KtSettingsDialog* dialog = openSettings();
  ASSERT_NE(dialog, nullptr);
  auto* page = dialog->findChild<OutputConfigurationPage*>();
  ASSERT_NE(page, nullptr);
  OutputConfigurationWidget* editor = page->binaryEditor();
  // The box has to start unchecked: setChecked(true) on a checked box emits no toggled signal, so
  // the dialog would see no change.
  ASSERT_FALSE(editor->findChild<QCheckBox*>(QStringLiteral("tempThermometerCheckBox"))->isChecked());
  // No temperature yet: its view shows nothing of sim:1.
  if (viewAction(TemperatureView)->isEnabled()) viewAction(TemperatureView)->trigger();
  // Holds in both cases: the action was disabled and not triggered, or it was triggered and gave
  // no view for this device.
  EXPECT_TRUE(views.findViews(TemperatureView, kVera).isEmpty());
  // The temperature at 10 Hz, applied: the view type is there for sim:1 and its view opens.
  editor->findChild<QCheckBox*>(QStringLiteral("tempThermometerCheckBox"))->setChecked(true);
  auto* rate = editor->findChild<QComboBox*>(QStringLiteral("tempFreqComboBox"));
  // The entry is chosen by its item data, not by its text or position. Without an entry for 10,
  // findData gives -1 and the box would be left with no selection.
  rate->setCurrentIndex(rate->findData(10));
  clickApply(dialog);
  {
    BrioDeviceRequester d(*window->brioControl(), kVera);
    EXPECT_TRUE(d.device()->hasDataEnabled(0x0810));
    ASSERT_TRUE(d.device()->isMeasuring());
  }
  // Asserted because trigger() on a disabled action has no effect, and the wait for the view would
  // then run its full 15 s.
  ASSERT_TRUE(briotestWait([&] { return viewAction(TemperatureView)->isEnabled(); }, 15000));
  viewAction(TemperatureView)->trigger();
  EXPECT_TRUE(briotestWait([&] { return !views.findViews(TemperatureView, kVera).isEmpty(); }, 15000));
  dialog->close();
}

TEST_F(DeviceFlowsTest, StringReportModeDrivesTheOrientation) {
  KtSettingsDialog* dialog = openSettings();
  ASSERT_NE(dialog, nullptr);
  auto* page = dialog->findChild<OutputConfigurationPage*>();
  ASSERT_NE(page, nullptr);
  page->stringButton()->click();
  StringReportWidget* editor = page->stringEditor();
  ASSERT_EQ(page->currentWidget(), editor);
  editor->findChild<QCheckBox*>(QStringLiteral("nmeaHCHDMCheckBox"))->setChecked(true);
  editor->findChild<QCheckBox*>(QStringLiteral("nmeaGPZDACheckBox"))->setChecked(true);
  // Kept until the end of the test, unlike the scoped requester in the test above, because the
  // connection below listens to its device.
  BrioDeviceRequester d(*window->brioControl(), kVera);
  int oriented = 0, packets = 0;
  // Connected before the settings are applied, so packets are counted from the first one. A packet
  // counts as oriented only if the Euler conversion succeeds and yaw is finite, which leaves out
  // NaN.
  QObject::connect(d.device(), &BrioCallback::postProcessed, window.get(), [&](const ZvDataPacket& p) {
    ++packets;
    ZvEuler e{};
    if (ZvDataPacket_orientationEuler(&p, &e, ZV_CS_NWU) && std::isfinite(e.yaw)) ++oriented;
  });
  clickApply(dialog);
  EXPECT_TRUE(d.device()->isInStringOutputMode());
  EXPECT_EQ(d.device()->stringOutputType(), 0x2001);
  ASSERT_TRUE(d.device()->isMeasuring());
  // The orientation view of sim:1 opens and the packets it is fed carry the headings.
  ViewManager& views = *window->viewManager();
  ASSERT_TRUE(briotestWait([&] { return viewAction(OrientationView)->isEnabled(); }, 15000));
  viewAction(OrientationView)->trigger();
  EXPECT_TRUE(briotestWait([&] { return !views.findViews(OrientationView, kVera).isEmpty(); }, 15000));
  // Twenty headings are needed, so one stray packet is not enough. The counts tell failures apart:
  // "0 of 500" means packets came without a heading, "0 of 0" that none came.
  EXPECT_TRUE(briotestWait([&] { return oriented >= 20; }, 20000)) << oriented << " of " << packets;
  dialog->close();
}

TEST_F(DeviceFlowsTest, LatitudeAndClockSetOnTheDevicePage) {
  KtSettingsDialog* dialog = openSettings();
  ASSERT_NE(dialog, nullptr);
  auto* page = dialog->findChild<DeviceSettingsKtsPage*>();
  ASSERT_NE(page, nullptr);
  auto* latitude = page->findChild<QLineEdit*>(QStringLiteral("latitudeLineEdit"));
  latitude->setText(QStringLiteral("47.125"));
  // setText() clears the modified flag and does not emit textEdited, as typing would. Both are
  // supplied by hand, and the flag has to come after the text.
  latitude->setModified(true);
  emit latitude->textEdited(latitude->text());
  page->findChild<QPushButton*>(QStringLiteral("utcTimeSetPushButton"))->click();
  const QDateTime set = QDateTime::currentDateTimeUtc();
  clickApply(dialog);
  dialog->close();
  QCoreApplication::processEvents();
  // processEvents() leaves deferred deletions alone, so they are delivered here. A closed dialog
  // waiting for deletion is then gone before the next one is looked up.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Opened again: the latitude from the stored record, the device clock by "Get".
  dialog = openSettings();
  ASSERT_NE(dialog, nullptr);
  page = dialog->findChild<DeviceSettingsKtsPage*>();
  ASSERT_NE(page, nullptr);
  // 47.125 is 47 + 1/8, exact in binary floating point, so storing it as a float or double does
  // not alter its digits.
  EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("latitudeLineEdit"))->text(), QStringLiteral("47.125"));
  page->findChild<QPushButton*>(QStringLiteral("utcTimeGetPushButton"))->click();
  const QDateTime shown = page->findChild<QDateTimeEdit*>(QStringLiteral("utcTimeDateTimeEdit"))->dateTime();
  // The tolerance is 2 s plus the time since the clock was set. Set at 12:00:00 and checked at
  // 12:00:05, it allows 7 s, so 11:59:58 to 12:00:12 passes.
  EXPECT_LE(std::llabs(shown.secsTo(QDateTime::currentDateTimeUtc())), 2 + set.secsTo(QDateTime::currentDateTimeUtc()));
  // A QDateTimeEdit starts out at 1 January 2000, so an edit that was never filled fails here.
  EXPECT_GT(shown.date().year(), 2000);
  dialog->close();
}

}  // namespace
