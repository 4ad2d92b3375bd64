// Devices > Device Settings in the main window, on the simulated devices: the dialog of
// the selected device opens once, a preset applied on its output page changes what the
// device sends, and a second command raises the open dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicelist.h"
#include "devicetreeview.h"
#include "ktsettingsdialog.h"
#include "mainwindow_device_helpers.h"
#include "orbiscope.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "qtapp_environment.h"

namespace {

TEST(MainWindowSettingsTest, DeviceSettingsOfTheSelectedDeviceChangeItsOutput) {
  QSettings().clear();
  QSettings().setValue("UpdateCheck/Interval", 0);
  QTemporaryDir folder;
  auto window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  ASSERT_NO_FATAL_FAILURE(mainwindowShowAndScan(*window));
  // Select sim:1 in the device list.
  const ZvDeviceId sim1 = ZvDeviceId_make(0x02880002);
  ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(*window, sim1));

  auto* action = window->findChild<QAction*>(QStringLiteral("actionDeviceSettings"));
  ASSERT_NE(action, nullptr);
  action->trigger();
  QList<KtSettingsDialog*> dialogs = window->findChildren<KtSettingsDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  KtSettingsDialog* dialog = dialogs.first();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device Settings for KT 02880002"));
  action->trigger();
  EXPECT_EQ(window->findChildren<KtSettingsDialog*>().size(), 1);

  auto* page = dialog->findChild<OutputConfigurationPage*>();
  ASSERT_NE(page, nullptr);
  auto* presets = page->binaryEditor()->findChild<QComboBox*>(QStringLiteral("presetComboBox"));
  const int hr = presets->findText(QStringLiteral("High-Rate Calibrated Outputs"));
  ASSERT_GE(hr, 0);
  presets->setCurrentIndex(hr);
  emit presets->activated(hr);
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  {
    BrioDeviceRequester device(*window->brioControl(), sim1);
    ZvOutputConfigurationArray now = device.device()->outputConfiguration();
    ZvArray_sort(&now);
    const ZvOutputConfigurationArray wanted = presets->itemData(hr).value<ZvOutputConfigurationArray>();
    EXPECT_EQ(ZvArray_compare(&now, &wanted), 0);
    EXPECT_FALSE(device.device()->hasDataEnabled(0x2010));
  }
  dialog->grab().save(QStringLiteral("/tmp/settings_dialog.png"));
  page->grab().save(QStringLiteral("/tmp/settings_page.png"));
  EXPECT_FALSE(apply->isEnabled());
  // Replaced onboard profiles, relayed by the manager, make the main window scan again.
  QPointer<KtSettingsDialog> held = dialog;
  QSignalSpy rescanned(window.get(), &Orbiscope::hardwareScanFinished);
  dialog->handleOnboardScenariosChanged();
  EXPECT_TRUE(rescanned.wait(20000));
  if (held) held->close();
  window->close();
}

}  // namespace
