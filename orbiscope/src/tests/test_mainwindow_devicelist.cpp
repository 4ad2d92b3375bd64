// The main window's device list after the start-up scan of the simulated devices: one
// family row per device drawn with its family's icon, the first device selected and the
// units' battery levels as bars.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "orbiscope.h"
#include "bar_test_helpers.h"
#include "qtapp_environment.h"

namespace {

// The colour of a device icon file.
QRgb iconColour(const char* name) {
  // The single pixel at (8, 8) stands for the whole icon, so families can only be told apart if
  // their icons differ there. An image that cannot be loaded gives 0, which holds() compares as
  // black.
  const QImage icon(QStringLiteral(":/orbiscope/Resources/devices/%1.png").arg(QLatin1String(name)));
  return icon.isNull() ? 0 : icon.pixel(8, 8);
}

// Whether the image holds the colour inside the rectangle.
bool holds(const QImage& image, const QRect& rect, QRgb colour) {
  // QRect's bottom() and right() are the last row and column inside it, hence the <=. Points
  // outside the image are skipped, alpha is masked out of the comparison, and an empty rectangle
  // gives false.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.rect().contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

// Plain model indexes are good only until the model's rows change, so they are collected after the
// units have connected.
struct Rows {
  QList<QModelIndex> devices;
  QList<QModelIndex> batteries;  // "Battery Level" rows of units
};

// Walks the tree depth first, each row before its children, starting from the invalid index as
// root. A row counts as a device if it has data in Qt::UserRole + 2, which the test reads as the
// device's id.
void collect(QAbstractItemModel* model, const QModelIndex& parent, Rows& rows) {
  for (int r = 0; r < model->rowCount(parent); ++r) {
    const QModelIndex index = model->index(r, 0, parent);
    if (index.data(Qt::UserRole + 2).isValid()) rows.devices << index;
    if (index.data().toString() == "Battery Level") rows.batteries << index;
    collect(model, index, rows);
  }
}

TEST(MainWindowDeviceListTest, ScannedDevicesShowTheirFamilyIconsSelectionAndBatteries) {
  QSettings().clear();
  QSettings().setValue("UpdateCheck/Interval", 0);
  QTemporaryDir folder;
  auto window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  window->resize(1000, 780);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // wait() reports only emissions that arrive while it runs, so it relies on the scan finishing
  // after doScanAllPorts() has returned.
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  window->doScanAllPorts();
  ASSERT_TRUE(finished.wait(20000));
  auto* view = window->findChild<QTreeView*>("deviceList");
  ASSERT_NE(view, nullptr);
  // Room for every row and the value column.
  window->findChild<QDockWidget*>("MessageWindow")->hide();
  window->findChild<QDockWidget*>("ScanLogWindow")->hide();
  window->resizeDocks({window->findChild<QDockWidget*>("DeviceListWindow")}, {520}, Qt::Horizontal);
  // 160 + 200 = 360 px fit into the 520 px requested for the dock, so the battery bars in column 1
  // are not cut off.
  view->setColumnWidth(0, 160);
  view->setColumnWidth(1, 200);
  QAbstractItemModel* model = view->model();
  // The station's radio on and its units' battery answers in (the simulator's 87 %).
  BrioControl* control = window->brioControl();
  const ZvDeviceId station = ZvDeviceId_make(0x00C20004);
  int connected = 0;
  // Connected before the radio is switched on, so no unit's connection is missed by the count.
  QObject::connect(control, &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
  {
    BrioDeviceRequester r(*control, station);
    ASSERT_TRUE(r.device()->enableRadio(11));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return connected == 3; }, 5000));
  Rows rows;
  collect(model, QModelIndex(), rows);
  ASSERT_EQ(rows.batteries.size(), 3);
  for (const QModelIndex& battery : rows.batteries) {
    // The battery row sits two levels below its unit, whose row holds the id needed for the
    // request.
    const QModelIndex unit = battery.parent().parent();
    ASSERT_TRUE(control->requestBatteryLevel(ZvDeviceId_make(unit.data(Qt::UserRole + 2).toUInt())));
    // visualRect() is empty for a row under a collapsed parent, so the bars could not be measured
    // without this.
    view->expand(unit);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // A value that is missing or not a number converts to 0, so the wait goes on until all three
    // rows hold 87.
    for (const QModelIndex& b : rows.batteries)
      if (b.sibling(b.row(), 1).data().toInt() != 87) return false;
    return true;
  }, 5000));
  // The icon of each family of the built-in world.
  const std::map<uint32_t, const char*> family = {
      {0x02680001, "KTa16"},          {0x02880002, "KTa-N16"}, {0x06780003, "Lumo-Series_16"},
      {0x00C20004, "KeldaStation16"}, {0x80000005, "KTa6x016"}, {0x02680006, "KTa16"},
      {0x00B4000A, "KT-c16"},         {0x00B4000B, "KT-c16"},  {0x00B4000C, "KT-c16"},
      {0x03780007, "KTa16"},          {0x07880009, "KTa-N16"},
  };
  const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
  QImage shot;
  QStringList faults;
  // Maps a viewport rectangle to pixels of the screenshot, which is larger than the window on a
  // scaled display. At scale 2, a 40 x 16 cell at window position (15, 60) becomes 80 x 32 at (30,
  // 120). It reads the current shot, so one must be grabbed first.
  auto inShot = [&](const QRect& r) {
    const qreal scale = shot.devicePixelRatio();
    const QPoint topLeft = view->viewport()->mapTo(window.get(), r.topLeft());
    return QRect(topLeft * scale, r.size() * scale);
  };
  // Waited for: expansion is animated.
  const bool drawn = QTest::qWaitFor([&] {
    shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Each attempt starts afresh, so after a time-out the list holds only the faults of the last
    // shot.
    faults.clear();
    for (const QModelIndex& index : rows.devices) {
      const uint32_t id = index.data(Qt::UserRole + 2).toUInt();
      const auto it = family.find(id);
      if (it == family.end()) {
        faults << QString("unknown %1").arg(id, 8, 16);
        continue;
      }
      QRect cell = view->visualRect(index);
      // Only the left 40 px are searched, where the icon is drawn, to keep the rest of the row out
      // of the colour test.
      cell.setWidth(std::min(cell.width(), 40));
      const QRect area = inShot(cell);
      // Styles may tint the icon of a selected row, so its file colour is not looked for; the
      // highlight is checked instead.
      if (view->selectionModel()->isSelected(index)) {
        if (!holds(shot, inShot(view->visualRect(index)), highlight.rgb())) faults << QString("%1 not highlighted").arg(id, 8, 16);
        continue;
      }
      if (!holds(shot, area, iconColour(it->second))) faults << QString("%1 lacks %2").arg(id, 8, 16).arg(it->second);
      // No other family's colour may appear either. Names are compared, not ids, because devices
      // can share an icon: 0x02680001 and 0x02680006 both use KTa16.
      for (const auto& other : family)
        if (std::strcmp(other.second, it->second) != 0 && holds(shot, area, iconColour(other.second)))
          faults << QString("%1 shows %2").arg(id, 8, 16).arg(other.second);
    }
    for (const QModelIndex& b : rows.batteries) {
      int run = 0;
      const double share = filledShare(shot, inShot(view->visualRect(b.sibling(b.row(), 1))), highlight, &run);
      // The margin absorbs rounding to whole pixels: a share of 0.86 passes, 0.84 does not.
      if (std::abs(share - 0.87) > 0.02) faults << QString("battery bar %1 (%2 px)").arg(share).arg(run);
    }
    return faults.isEmpty();
  }, 5000);
  if (const char* path = std::getenv("ORBISCOPE_DEVICELIST_SHOT")) shot.save(QString::fromLocal8Bit(path));
  // Not fatal, so the radio is still switched off and the window closed below when the drawing is
  // wrong.
  EXPECT_TRUE(drawn) << faults.join("; ").toStdString();
  // Row 0 is the selection the device commands use.
  EXPECT_TRUE(view->selectionModel()->isRowSelected(0, QModelIndex()));
  EXPECT_EQ(rows.devices.size(), window->listedDeviceIds().size());
  // A lower bound, since the equality above would also hold for two empty lists.
  EXPECT_GE(rows.devices.size(), 8);
  {
    BrioDeviceRequester r(*control, station);
    r.device()->disableRadio();
  }
  window->close();
}

}  // namespace
