// Shared pieces of the device list tests: a widget application over the simulator, worlds
// built in code and descriptions of the rows of a device model.
#pragma once

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QStringList>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brio_test_helpers.h"
#include "deviceitem.h"
#include "devicemodel.h"
#include "imaritem.h"
#include "keldadongleitem.h"
#include "keldastationitem.h"
#include "kta6x0item.h"
#include "ktaitem.h"
#include "ktanitem.h"
#include "ktb2item.h"
#include "ktcitem.h"
#include "vestpackitem.h"

// A device of a world: sim:0's sensors under another port, id and product code.
inline ZvSimDeviceConfig devlistDevice(const char* port, uint64_t number, const char* productCode) {
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  ZvSimDeviceConfig d = base.devices[0];
  std::memset(d.port, 0, sizeof d.port);
  std::strncpy(d.port, port, sizeof d.port - 1);
  d.id = ZvDeviceId_make(number, productCode);
  d.unitCount = 0;
  return d;
}

inline void devlistAddUnit(ZvSimDeviceConfig& master, uint64_t number, const char* productCode) {
  master.units[master.unitCount++] = ZvDeviceId_make(number, productCode);
}

// The family class of a row ("" for rows that are no device rows).
inline std::string devlistClassName(DeviceListTreeItem* item) {
  if (dynamic_cast<KtcItem*>(item)) return "KtcItem";
  if (dynamic_cast<Ktb2Item*>(item)) return "Ktb2Item";
  if (dynamic_cast<Kta6x0Item*>(item)) return "Kta6x0Item";
  if (dynamic_cast<KtanItem*>(item)) return "KtanItem";
  if (dynamic_cast<KtaItem*>(item)) return "KtaItem";
  if (dynamic_cast<ImarItem*>(item)) return "ImarItem";
  if (dynamic_cast<VestpackItem*>(item)) return "VestpackItem";
  if (dynamic_cast<KeldaDongleItem*>(item)) return "KeldaDongleItem";
  if (dynamic_cast<KeldaStationItem*>(item)) return "KeldaStationItem";
  if (dynamic_cast<DeviceItem*>(item)) return "DeviceItem";
  return "";
}

// The file name of the device icon whose picture the icon shows.
inline QString devlistIconName(const QIcon& icon) {
  if (icon.isNull()) return QStringLiteral("none");
  const QImage shown = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  for (const char* name : {"Vestpack16", "KeldaDongle16", "KeldaStation16", "KT-c16", "KTb16", "KTa6x016",
                           "Lumo-Series_16", "KTa-N16", "KTa16"}) {
    const QImage file =
        QImage(QStringLiteral(":/orbiscope/Resources/devices/%1.png").arg(QLatin1String(name))).convertToFormat(QImage::Format_ARGB32);
    if (file == shown) return QLatin1String(name);
  }
  return QStringLiteral("unknown");
}

// The keys of the rows under a device row, depth first, without other device rows.
inline void devlistPropertyKeys(DeviceListTreeItem* item, QStringList& out) {
  for (int i = 0; i < item->childCount(); ++i) {
    DeviceListTreeItem* c = item->child(i);
    if (dynamic_cast<DeviceItem*>(c)) continue;
    out << c->key();
    devlistPropertyKeys(c, out);
  }
}

// "class|label|icon|expand|parent key|property keys" of every device row in tree order.
inline void devlistDescribe(DeviceListTreeItem* item, std::vector<std::string>& out) {
  for (int i = 0; i < item->childCount(); ++i) {
    DeviceListTreeItem* c = item->child(i);
    if (dynamic_cast<DeviceItem*>(c)) {
      QStringList keys;
      devlistPropertyKeys(c, keys);
      out.push_back((QString::fromStdString(devlistClassName(c)) + "|" + c->key() + "|" + devlistIconName(c->icon()) +
                     "|" + (c->expandByDefault() ? "expand" : "-") + "|" + c->parentItem()->key() + "|" + keys.join(","))
                        .toStdString());
    }
    devlistDescribe(c, out);
  }
}

// Records a few packets of the device into a log file.
// whileRecording runs once the recording has started (a manual clock advances there).
inline void devlistRecord(BrioDevice& d, const QString& path, int packetCount = 20,
                          const std::function<void()>& whileRecording = {}) {
  const QByteArray name = path.toUtf8();
  ASSERT_EQ(d.createLogFile(ZvString(name.constData())), ZV_RESULT_OK);
  ASSERT_TRUE(d.gotoMeasurement());
  ASSERT_TRUE(d.startRecording());
  int packets = 0;
  QObject counter;  // ends the count with the function
  QObject::connect(&d, &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++packets; });
  if (whileRecording) whileRecording();
  ASSERT_TRUE(briotestWait([&] { return packets >= packetCount; }, 10000));
  ASSERT_TRUE(d.stopRecording());
  ASSERT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 10000));
  ASSERT_TRUE(d.gotoConfig());
  d.closeLogFile();
}

// Records a few packets of the simulated unit on the port into a log file; the port is
// closed afterwards.
inline void devlistRecordOnPort(BrioControl& control, const char* port, uint64_t id, const QString& path,
                                int packetCount = 20) {
  const ZvPortInfo info = briotestPort(port);
  ASSERT_NE(ZvControl_openPort_1(control.zvControl(), &info, 0, 0), 0);
  {
    BrioDeviceRequester r(control, briotestId(id));
    ASSERT_TRUE(r.isValid());
    ASSERT_NO_FATAL_FAILURE(devlistRecord(*r.device(), path, packetCount));
  }
  control.close();
}

// The first action under the object with the text, or null.
inline QAction* devlistActionWithText(const QObject& root, const QString& text) {
  for (QAction* a : root.findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

class DeviceModelFixture : public BrioFixture {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "devicemodel_test";
      static char* argv[] = {name, nullptr};
      static QApplication app(argc, argv);
      QCoreApplication::setOrganizationName(QStringLiteral("devicemodel_test"));
      QCoreApplication::setApplicationName(QStringLiteral("devicemodel_test"));
    }
    BrioFixture::SetUpTestSuite();
  }
  void SetUp() override {
    BrioFixture::SetUp();
    makeModel();
  }
  void TearDown() override {
    tester.reset();
    model.reset();
    BrioFixture::TearDown();
  }
  void makeModel() {
    tester.reset();
    model = std::make_unique<DeviceModel>(*control);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // A fresh world of the given devices (and a fresh control and model).
  void useWorld(const std::vector<ZvSimDeviceConfig>& devices) {
    tester.reset();
    model.reset();
    control.reset();
    QCoreApplication::processEvents();
    ZvSimWorld w{};
    w.seed = 7;
    for (const ZvSimDeviceConfig& d : devices) w.devices[w.deviceCount++] = d;
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    control = std::make_unique<BrioControl>();
    makeModel();
  }
  std::vector<std::string> describe() const {
    std::vector<std::string> out;
    devlistDescribe(model->rootItem(), out);
    return out;
  }
  template <typename Item>
  Item* row(uint64_t number) const {
    const QModelIndex index = model->getModelIndex(briotestId(number), 0);
    return dynamic_cast<Item*>(model->indexToItem(index));
  }

  std::unique_ptr<DeviceModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};
