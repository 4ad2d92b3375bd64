// Devices > Device Settings in the main window, on the simulated devices: the dialog of
// the selected device opens once, a preset applied on its output page changes what the
// device sends, and a second command raises the open dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <functional>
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

// The main window over fresh settings, its ports scanned and sim:1 selected in the device
// list; call with ASSERT_NO_FATAL_FAILURE.
void scannedWindowWithSim1(const QTemporaryDir& folder, std::unique_ptr<Orbiscope>* window) {
  QSettings().clear();
  QSettings().setValue("UpdateCheck/Interval", 0);
  *window = std::make_unique<Orbiscope>();
  (*window)->setCurrentDirectory(folder.path());
  ASSERT_NO_FATAL_FAILURE(mainwindowShowAndScan(**window));
  ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(**window, ZvDeviceId_make(0x02880002)));
}

TEST(MainWindowSettingsTest, DeviceSettingsOfTheSelectedDeviceChangeItsOutput) {
  QTemporaryDir folder;
  std::unique_ptr<Orbiscope> window;
  ASSERT_NO_FATAL_FAILURE(scannedWindowWithSim1(folder, &window));
  const ZvDeviceId sim1 = ZvDeviceId_make(0x02880002);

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

// The second column of the row labelled label below the device's row of the device list.
QString deviceListValue(Orbiscope& window, const ZvDeviceId& id, const QString& label) {
  auto* list = window.findChild<DeviceList*>();
  if (!list) return QStringLiteral("<no list>");
  QAbstractItemModel* model = list->view()->model();
  std::function<QString(const QModelIndex&)> below = [&](const QModelIndex& parent) -> QString {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex row = model->index(r, 0, parent);
      if (row.data().toString() == label) return model->index(r, 1, parent).data().toString();
      const QString found = below(row);
      if (!found.isNull()) return found;
    }
    return QString();
  };
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex row = model->index(r, 0);
    if (list->getDeviceIdFromModelIndex(row).number == id.number) return below(row);
  }
  return QStringLiteral("<no row>");
}

// A location id applied in the dialog the main window opened: the dialog's
// configurationSaved, relayed by the manager, makes the main window refresh its device
// list, which then shows the new id.
TEST(MainWindowSettingsTest, AppliedLocationIdReachesTheDeviceList) {
  QTemporaryDir folder;
  std::unique_ptr<Orbiscope> window;
  ASSERT_NO_FATAL_FAILURE(scannedWindowWithSim1(folder, &window));
  const ZvDeviceId sim1 = ZvDeviceId_make(0x02880002);
  const QString label = QStringLiteral("Location ID");
  ASSERT_EQ(deviceListValue(*window, sim1, label), QStringLiteral("0"));
  KtSettingsDialog* dialog = mainwindowOpenDeviceSettings(*window);
  ASSERT_NE(dialog, nullptr);
  QSignalSpy saved(dialog, &KtSettingsDialog::configurationSaved);
  auto* location = dialog->findChild<QLineEdit*>(QStringLiteral("locationIdLineEdit"));
  ASSERT_NE(location, nullptr);
  location->setText(QStringLiteral("4321"));
  location->setModified(true);
  emit location->textEdited(location->text());
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
  ASSERT_TRUE(apply->isEnabled());
  apply->click();
  EXPECT_GE(saved.count(), 1);
  EXPECT_EQ(deviceListValue(*window, sim1, label), QStringLiteral("4321"));
  dialog->close();
  window->close();
}

}  // namespace
