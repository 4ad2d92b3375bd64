// The main window's device list after the start-up scan of the simulated devices: one
// family row per device, drawn with its family's icon.
#include <gtest/gtest.h>

#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <map>
#include <memory>

#include "briocontrol.h"
#include "orbiscope.h"
#include "qtapp_environment.h"

namespace {

// The colour of a device icon file.
QRgb iconColour(const char* name) {
  const QImage icon(QStringLiteral(":/orbiscope/Resources/devices/%1.png").arg(QLatin1String(name)));
  return icon.isNull() ? 0 : icon.pixel(8, 8);
}

// Whether the image holds the colour inside the rectangle.
bool holds(const QImage& image, const QRect& rect, QRgb colour) {
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (image.rect().contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

TEST(MainWindowDeviceListTest, ScannedDevicesShowTheirFamilyIcons) {
  QSettings().clear();
  QSettings().setValue("UpdateCheck/Interval", 0);
  QTemporaryDir folder;
  auto window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  window->resize(1000, 700);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  window->doScanAllPorts();
  ASSERT_TRUE(finished.wait(20000));
  auto* view = window->findChild<QTreeView*>("deviceList");
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  // The icon of each family of the built-in world.
  const std::map<uint32_t, const char*> family = {
      {0x02680001, "KTa16"},          {0x02880002, "KTa-N16"}, {0x06780003, "Lumo-Series_16"},
      {0x00C20004, "KeldaStation16"}, {0x80000005, "KTa6x016"}, {0x02680006, "KTa16"},
      {0x00B4000A, "KT-c16"},         {0x00B4000B, "KT-c16"},  {0x00B4000C, "KT-c16"},
  };
  QCoreApplication::processEvents();
  const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (const char* path = std::getenv("ORBISCOPE_DEVICELIST_SHOT")) shot.save(QString::fromLocal8Bit(path));
  const qreal scale = shot.devicePixelRatio();
  int checked = 0;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
      const QModelIndex index = model->index(row, 0, parent);
      const QVariant id = index.data(Qt::UserRole + 2);
      if (id.isValid()) {
        SCOPED_TRACE(QString::number(id.toUInt(), 16).toStdString());
        const auto it = family.find(id.toUInt());
        ASSERT_NE(it, family.end());
        QRect cell = view->visualRect(index);
        ASSERT_TRUE(cell.isValid());
        cell.setWidth(std::min(cell.width(), 40));
        const QPoint topLeft = view->viewport()->mapTo(window.get(), cell.topLeft());
        const QRect inShot(topLeft * scale, cell.size() * scale);
        EXPECT_TRUE(holds(shot, inShot, iconColour(it->second))) << it->second;
        // No other family's colour in the icon's place.
        for (const auto& other : family)
          if (std::strcmp(other.second, it->second) != 0) EXPECT_FALSE(holds(shot, inShot, iconColour(other.second)));
        ++checked;
      }
      walk(index);
    }
  };
  walk(QModelIndex());
  EXPECT_EQ(checked, window->listedDeviceIds().size());
  EXPECT_GE(checked, 8);
  window->close();
}

}  // namespace
