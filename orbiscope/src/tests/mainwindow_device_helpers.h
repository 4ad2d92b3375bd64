// Shared steps of the main-window tests over the simulated devices: show the window and
// scan, select a device in the device list, open the device settings dialog.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "devicelist.h"
#include "devicetreeview.h"
#include "ktsettingsdialog.h"
#include "orbiscope.h"

// Shows the window and scans every port; call with ASSERT_NO_FATAL_FAILURE.
inline void mainwindowShowAndScan(Orbiscope& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
  window.doScanAllPorts();
  ASSERT_TRUE(finished.wait(20000));
}

// Selects the device's row in the device list; call with ASSERT_NO_FATAL_FAILURE.
inline void mainwindowSelectDevice(Orbiscope& window, const ZvDeviceId& id) {
  auto* list = window.findChild<DeviceList*>();
  ASSERT_NE(list, nullptr);
  QAbstractItemModel* model = list->view()->model();
  QModelIndex row;
  for (int r = 0; r < model->rowCount(); ++r)
    if (list->getDeviceIdFromModelIndex(model->index(r, 0)).number == id.number) row = model->index(r, 0);
  ASSERT_TRUE(row.isValid());
  list->view()->setCurrentIndex(row);
  ASSERT_EQ(list->currentlySelectedDeviceId().number, id.number);
}

// "Device Settings" of the selected device: the shown dialog, or null.
inline KtSettingsDialog* mainwindowOpenDeviceSettings(Orbiscope& window) {
  window.findChild<QAction*>(QStringLiteral("actionDeviceSettings"))->trigger();
  KtSettingsDialog* shown = nullptr;
  for (KtSettingsDialog* d : window.findChildren<KtSettingsDialog*>())
    if (d->isVisible()) shown = d;
  return shown;
}
