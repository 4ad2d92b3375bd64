// The device tree model over simulated devices: the rows of each device family, their
// values, removals, power-offs, battery levels and change notifications, with a model
// tester attached throughout.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "journaller.h"
#include "wirelessanimation.h"

namespace {

using DeviceModelTest = DeviceModelFixture;

// Property row names joined by commas in tree order. The tests compare them as whole strings, so a
// renamed or reordered row fails every case built from this text.
const char* const kKtUnit =
    "Device Information,Product Code,Firmware Revision,Hardware Revision,Location ID,Filter Settings profile";
// Starts with a comma so that it can be appended straight onto a unit's list. These rows follow
// the plain unit rows of a KTc.
const char* const kStatus = ",Status Information,Power,Battery Level";
const char* const kMasterInfo =
    "Device Information,Product Code,Communication Port,Baudrate,Firmware Revision,Hardware Revision";

// Takes std::string parameters because two const char* constants cannot be added with +. The
// conversion at the call makes the concatenation legal.
std::string join(const std::string& a, const std::string& b) { return a + b; }

// One simulated world and the rows a reload must give for it. The ports are opened in the listed
// order, and the rows are compared in order as well as in content.
struct WorldCase {
  const char* name;
  std::vector<ZvSimDeviceConfig> devices;
  std::vector<const char*> ports;
  bool radio;  // wireless masters switch their radio on before the reload
  std::vector<std::string> rows;
};

// Builds the worlds by value. The default one reuses the simulator's first five devices, the
// others are put together here. The vestpack gets two units, yet its case expects a single unit
// row, that of the KTb2.
std::vector<WorldCase> worldCases() {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig vestpack = devlistDevice("sim:0", 0x00D00011, "Vestpack-A1G2");
  devlistAddUnit(vestpack, 0x01100012, "KTb-A1G2");
  devlistAddUnit(vestpack, 0x01200013, "KTb2-A1G2");
  ZvSimDeviceConfig dongle = devlistDevice("sim:0", 0x00C80014, "KeldaDongle-A1G2");
  devlistAddUnit(dongle, 0x00B20015, "KTc-A1G2");
  // Only masters (devices with units) show their port and baud rate.
  const std::string kt = kKtUnit, unit = kKtUnit, info = kMasterInfo;
  // The shorter list for devices that have no units, without port and baud rate. The pulsebay case
  // adds its own port row after it: it shares the station's item class, but with no units it is
  // marked "-" instead of "expand".
  const std::string single = "Device Information,Product Code,Firmware Revision,Hardware Revision";
  // Each row text has fields split by "|": item class, name, a third name such as KTa16, "expand"
  // or "-", the parent's name and the property rows. The Kelda Station lists Communication Port
  // twice, once in its device information and once as a row of its own.
  return {
      {"default",
       {def.devices[0], def.devices[1], def.devices[2], def.devices[3], def.devices[4]},
       {"sim:0", "sim:1", "sim:2", "sim:3", "sim:4"},
       false,
       {"KtaItem|KTa-300|KTa16|-|Root|" + kt, "KtanItem|KTa-N 710|KTa-N16|-|Root|" + kt,
        "KtaItem|KTa-320|Lumo-Series_16|-|Root|" + kt, "Kta6x0Item|KTa-630|KTa6x016|-|Root|" + kt,
        "KeldaStationItem|Kelda Station|KeldaStation16|expand|Root|" + info + ",Communication Port,Connected Devices",
        "KtcItem|KTc|KT-c16|-|Connected Devices|" + join(unit, kStatus),
        "KtcItem|KTc|KT-c16|-|Connected Devices|" + join(unit, kStatus),
        "KtcItem|KTc|KT-c16|-|Connected Devices|" + join(unit, kStatus)}},
      {"vestpack",
       {vestpack},
       {"sim:0"},
       false,
       {"VestpackItem|Vestpack|Vestpack16|expand|Root|" + info +
            ",Update Rate,Status Information,Battery Level,Connected Devices",
        "Ktb2Item|KTb2|KTb16|-|Connected Devices|" + unit}},
      {"dongle",
       {dongle},
       {"sim:0"},
       true,
       {"KeldaDongleItem|Kelda Dongle|KeldaDongle16|expand|Root|" + info + ",Connected Devices",
        "KtcItem|KTc|KT-c16|-|Connected Devices|" + join(unit, kStatus)}},
      {"pulsebay",
       {devlistDevice("sim:0", 0x00D80017, "PulsebayX-A1G2")},
       {"sim:0"},
       false,
       {"KeldaStationItem|Kelda Station|KeldaStation16|-|Root|" + single + ",Communication Port,Connected Devices"}},
      {"imar",
       {devlistDevice("sim:0", 0x00E00007, "iMAR-FSAS")},
       {"sim:0"},
       false,
       {"ImarItem|iMAR|KTb16|-|Root|" + single + ",Location ID,Update Rate,Filter Settings profile"}},
      {"ktb2",
       {devlistDevice("sim:0", 0x01200016, "KTb2-A2G4")},
       {"sim:0"},
       false,
       {"Ktb2Item|KTb2|KTb16|-|Root|" + kt}},
      {"docked ktc",
       {devlistDevice("sim:0", 0x00B20021, "KTc-A1G2")},
       {"sim:0"},
       false,
       {"KtcItem|KTc|KT-c16|-|Root|" + join(kt, kStatus)}},
  };
}

// All worlds run through the same fixture one after another, so each useWorld call has to replace
// what the previous case left. The trace puts the case name into any failure message.
TEST_F(DeviceModelTest, ReloadBuildsTheFamilyRowsOfEachWorld) {
  for (const WorldCase& c : worldCases()) {
    SCOPED_TRACE(c.name);
    useWorld(c.devices);
    // A port that does not open ends the whole test, later worlds included, since no expected row
    // list would mean anything without its devices.
    for (const char* port : c.ports) ASSERT_TRUE(open(port)) << port;
    if (c.radio) {
      int connected = 0;
      // Connected before the radio goes on, so that a unit answering at once is still counted.
      QObject::connect(control.get(), &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
      for (const ZvDeviceId& m : control->wirelessMasterIds()) {
        BrioDeviceRequester r(*control, m);
        ASSERT_TRUE(r.device()->enableRadio(11));
      }
      // Units report in after enableRadio has returned. Reloading before the first one is
      // connected would make the row list depend on timing.
      ASSERT_TRUE(briotestWait([&] { return connected > 0; }, 5000));
    }
    model->reloadList();
    EXPECT_EQ(describe(), c.rows);
    // Masters come last among the top-level rows.
    bool masterSeen = false;
    // Once a wireless master has been seen, a following row that is not one fails. The order KTa,
    // KTa, station passes; station, KTa fails at the second row.
    for (int i = 0; i < model->rowCount(); ++i) {
      const ZvDeviceId id = model->deviceId(model->index(i, 0));
      if (ZvDeviceId_isWirelessMaster(&id)) masterSeen = true;
      else EXPECT_FALSE(masterSeen) << i;
    }
  }
}


// The row of a device and its wrapper.
BrioDevice* wrapperOf(BrioControl& control, uint64_t number) { return control.getExistingDevice(briotestId(number)); }

// Reads the display text of one column in a device's row. An invalid index also reads as an empty
// string, so an empty result says something about the cell only while the device has a row.
QString cell(DeviceModel& model, uint64_t number, int column) {
  return model.getModelIndex(briotestId(number), column).data().toString();
}


// One KTc goes through two lives under the same id: live on a port, where transport mode makes the
// reload drop it, and then as a recording, which is listed again. The recording has to be made
// first, because the reload closes the live device.
TEST_F(DeviceModelTest, UnitInTransportModeIsClosedLiveAndListedFromItsFile) {
  const uint64_t ktc = 0x00B20021;
  useWorld({devlistDevice("sim:0", ktc, "KTc-A1G2")});
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath("ktc.ktb");
  ASSERT_TRUE(open("sim:0"));
  {
    // The inner block ends the requester's lifetime before the unit's mode is changed.
    BrioDeviceRequester r(*control, briotestId(ktc));
    devlistRecord(*r.device(), path);
  }
  ASSERT_TRUE(control->setInTransportMode(briotestId(ktc), true));
  model->reloadList();
  EXPECT_EQ(model->rowCount(), 0);
  // The reload does more than leave out the row: the control no longer holds the device either.
  EXPECT_EQ(control->mainDeviceIds().count(), 0u);

  control->close();
  // Handles pending events from the closing before the same device id comes back through the file.
  QCoreApplication::processEvents();
  BrioDevice* file = control->requestFileDevice(path);
  ASSERT_TRUE(file->isValid());
  // Minus one stands for "not finished", so a completion code of 0 also ends the wait below. The
  // handler is connected before loading starts, or a quick completion could be missed.
  int result = -1;
  QObject::connect(file, &BrioDevice::fileLoadingCompleted, [&](BrioDevice&, int r) { result = r; });
  ASSERT_TRUE(file->loadLogFile());
  ASSERT_TRUE(briotestWait([&] { return result >= 0; }, 10000));
  model->reloadList();
  EXPECT_EQ(describe(), (std::vector<std::string>{"KtcItem|KTc|KT-c16|-|Root|" + join(kKtUnit, kStatus)}));
  auto* item = row<KtcItem>(ktc);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->connectionType(), KtcItem::FromFile);
  EXPECT_TRUE(item->powerOn());
  // The recording shows the unit as powered on, although the live unit was put into transport mode
  // after it was made.
  EXPECT_EQ(item->powerItem()->value().toString(), "Power On");
  EXPECT_EQ(item->contextMenu(), nullptr);
  // The port and baud rate items exist for this unit too, but without a parent, which keeps them
  // out of the tree. Code that uses them must expect a null parent.
  EXPECT_EQ(item->comPortItem()->parentItem(), nullptr);
  EXPECT_EQ(item->baudRateItem()->parentItem(), nullptr);
  EXPECT_EQ(item->productCode(), "KTc-A1G2");
  // The rows go before the file device is released, so that none is left standing for a device
  // that is gone.
  model->clear();
  control->releaseDevice(*file);
}

TEST_F(DeviceModelTest, PortAndBaudRateRowsOfMasters) {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  // The second station is a copy of the first with another port and id, so differences in their
  // port and baud rate rows come from the kind of port.
  ZvSimDeviceConfig network = def.devices[3];
  // Copies at most all but the last byte and pads the rest with zeros, so the last byte keeps what
  // the copied port had there.
  std::strncpy(network.port, "tcp:localhost:5000", sizeof network.port - 1);
  // The rows are looked up by device number, so the copy needs its own number to be told apart
  // from the original.
  network.id = ZvDeviceId_make(0x00C20031, "Kelda2-ST-A1G2");
  useWorld({def.devices[3], network});
  ASSERT_TRUE(open("sim:3"));
  ASSERT_TRUE(open("tcp:localhost:5000"));
  model->reloadList();
  auto* serial = row<KeldaStationItem>(kSim3);
  auto* tcp = row<KeldaStationItem>(0x00C20031);
  ASSERT_TRUE(serial && tcp);
  // A serial master: port and the numeric baud rate of code 4098.
  EXPECT_EQ(serial->comPortItem()->parentItem(), serial->deviceInformationGroupItem());
  // The qualified call reads the port from the base class's row in the device information group.
  // The unqualified portName() further down reads the station's own row, so the two are checked
  // separately.
  EXPECT_EQ(serial->DeviceItem::portName(), "sim:3");
  EXPECT_EQ(serial->baudRateItem()->parentItem(), serial->deviceInformationGroupItem());
  EXPECT_EQ(serial->baudrate(), 115200);
  EXPECT_EQ(serial->portName(), "sim:3");  // the station's own port row
  // A network master: a port, no baud rate.
  EXPECT_EQ(tcp->DeviceItem::portName(), "tcp:localhost:5000");
  EXPECT_EQ(tcp->DeviceItem::comPortItem()->parentItem(), tcp->deviceInformationGroupItem());
  // The baud rate item is still there for a network port but has no parent, so it does not show.
  EXPECT_EQ(tcp->baudRateItem()->parentItem(), nullptr);
  // The rows hold the device's values after the reload's refresh.
  EXPECT_EQ(serial->productCode(), "Kelda2-ST-A1G2");
  EXPECT_EQ(serial->firmwareRevision(), "1.8.2");
  EXPECT_EQ(serial->hardwareRevision(), "1.0.0");
}

// The progress signals are emitted by hand on the device's wrapper, so no real operation has to
// run. The model must turn each into the text of column 3 and report that cell as changed.
TEST_F(DeviceModelTest, ProgressColumnShowsWholePercentsWhileAnOperationRuns) {
  ASSERT_TRUE(open("sim:0"));
  model->reloadList();
  BrioDevice* d = wrapperOf(*control, kSim0);
  ASSERT_NE(d, nullptr);
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  struct Case {
    int current, total;
    QString shown;
  };
  // Percentages are cut, not rounded: 2 of 3 gives 66%, where rounding would give 67%. A total of
  // zero or below leaves the cell empty, which also avoids a division by zero.
  for (const Case& c : {Case{50, 200, "25%"}, Case{30, 60, "50%"}, Case{2, 3, "66%"}, Case{5, 0, ""}, Case{5, -1, ""}}) {
    emit d->progressChanged(*d, c.current, c.total);
    EXPECT_EQ(cell(*model, kSim0, 3), c.shown) << c.current << "/" << c.total;
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toModelIndex().column(), 3);
  }
  // The last case above left the cell empty, so it is filled again first; only then does an empty
  // cell show that completion cleared it. The abort below is prepared in the same way.
  emit d->progressChanged(*d, 1, 4);
  EXPECT_EQ(cell(*model, kSim0, 3), "25%");
  emit d->progressCompleted(*d, 0);
  EXPECT_EQ(cell(*model, kSim0, 3), "");
  emit d->progressChanged(*d, 1, 4);
  emit d->flushingAborted(*d);
  EXPECT_EQ(cell(*model, kSim0, 3), "");
  // Column 2 is the state's text.
  EXPECT_EQ(cell(*model, kSim0, 2), BrioDeviceState::toString(d->brioDeviceState()));
  EXPECT_FALSE(cell(*model, kSim0, 2).isEmpty());
}

// The two item classes treat levels differently. A KTc limits them to 0 to 100 and stays silent
// when nothing changes; a vestpack keeps the reported number and signals at each report. Both hold
// -1 until a first level arrives.
TEST_F(DeviceModelTest, BatteryLevelsOfUnitsAndVestpacks) {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig vestpack = devlistDevice("sim:0", 0x00D00011, "Vestpack-A1G2");
  devlistAddUnit(vestpack, 0x01200013, "KTb2-A1G2");
  useWorld({vestpack, def.devices[3]});
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  model->reloadList();
  const uint64_t unit = 0x00B4000A;
  auto* ktc = row<KtcItem>(unit);
  auto* vp = row<VestpackItem>(0x00D00011);
  ASSERT_TRUE(ktc && vp);
  EXPECT_EQ(ktc->batteryLevel(), -1);
  EXPECT_EQ(vp->batteryLevel(), -1);
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  // The value is in column 1 of the battery row, beside its name. This plain index stays usable
  // only as long as no rows are added or removed.
  const QModelIndex ktcCell = model->modelIndex(ktc->batteryLevelItem()).sibling(
      model->modelIndex(ktc->batteryLevelItem()).row(), 1);
  // The KTc sequence is 150, 100, -5: the first is stored as 100 and signalled, the second equals
  // the stored value and is silent, the third is stored as 0 and signalled. That makes two signals
  // in all.
  model->setBatteryLevel(briotestId(unit), 150);
  EXPECT_EQ(ktc->batteryLevel(), 100);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toModelIndex(), ktcCell);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex(), ktcCell);
  EXPECT_EQ(ktcCell.data().toInt(), 100);
  model->setBatteryLevel(briotestId(unit), 100);  // equal: nothing
  EXPECT_EQ(changed.count(), 1);
  model->setBatteryLevel(briotestId(unit), -5);
  EXPECT_EQ(ktc->batteryLevel(), 0);
  EXPECT_EQ(changed.count(), 2);
  // Two equal reports take the count from 2 to 4, and the level stays at 150 without a limit.
  for (int i = 0; i < 2; ++i) model->setBatteryLevel(briotestId(0x00D00011), 150);
  EXPECT_EQ(vp->batteryLevel(), 150);
  EXPECT_EQ(changed.count(), 4);  // signalled at every report
  model->setBatteryLevel(briotestId(0x12345678), 50);  // no row
  EXPECT_EQ(changed.count(), 4);

  // A unit on the radio answers for itself.
  int connected = 0;
  QObject::connect(control.get(), &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
  {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    ASSERT_TRUE(r.device()->enableRadio(11));
  }
  ASSERT_TRUE(briotestWait([&] { return connected == 3; }, 5000));
  const uint64_t other = 0x00B4000B;
  ASSERT_TRUE(control->requestBatteryLevel(briotestId(other)));
  // The answer arrives later, so the row is looked up anew at each poll, with a null check in case
  // it is not there at that moment.
  ASSERT_TRUE(briotestWait([&] { return row<KtcItem>(other) && row<KtcItem>(other)->batteryLevel() == 87; }, 5000));
}

// The signal speaks only when the model goes from no powerable rows to some, or back. Changes in
// between, such as one unit leaving, are silent.
TEST_F(DeviceModelTest, PowerableRowsAnnounceTheirPresence) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  QSignalSpy presence(model.get(), &DeviceModel::powerableDevicePresenceChanged);
  // Collects the boolean argument of each signal so far, in order, so the checks compare the whole
  // history and notice an extra or repeated signal.
  auto values = [&] {
    std::vector<bool> v;
    for (const QList<QVariant>& args : presence) v.push_back(args.at(0).toBool());
    return v;
  };
  model->reloadList();
  EXPECT_EQ(values(), std::vector<bool>{true});
  EXPECT_GT(model->powerableRowCount(), 4);
  // One unit goes: still wireless rows.
  model->removeDevice(briotestId(0x00B4000A));
  EXPECT_EQ(values(), std::vector<bool>{true});
  // Removing the station takes its remaining units along. The count falls to 0 although the device
  // on sim:0 was not removed, so that one does not count as powerable.
  model->removeDevice(briotestId(kSim3));
  EXPECT_EQ(values(), (std::vector<bool>{true, false}));
  EXPECT_EQ(model->powerableRowCount(), 0);
  // removeDevice takes away rows but leaves the port open, so the reload finds the station again
  // and announces true; clear() then announces false.
  model->reloadList();
  model->clear();
  EXPECT_EQ(values(), (std::vector<bool>{true, false, true, false}));
  // Without wireless rows nothing is said.
  presence.clear();
  // With the station's port closed, neither the reload nor the clear crosses between none and
  // some, so even clear() must not announce false.
  control->closePort(briotestId(kSim3));
  model->reloadList();
  model->clear();
  EXPECT_TRUE(values().empty());
}

// Removal works from the leaves upward, one row per notification, so attached views never see a
// row vanish together with children they still know about.
TEST_F(DeviceModelTest, RemovingAMasterRemovesItsRowsDeepestFirst) {
  ASSERT_TRUE(open("sim:3"));
  model->reloadList();
  ASSERT_EQ(model->rowCount(), 1);
  // Kept only to be compared after the removal. It must not be used to reach an item then, since
  // its row is gone.
  const QModelIndex master = model->index(0, 0);
  std::vector<std::string> removed;
  // This signal comes while the row still exists, which is why its name and child count can still
  // be read here.
  QObject::connect(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved, [&](const QModelIndex& parent, int first, int last) {
    EXPECT_EQ(first, last);
    removed.push_back(model->index(first, 0, parent).data().toString().toStdString());
    // Only leaves go.
    EXPECT_EQ(model->rowCount(model->index(first, 0, parent)), 0);
  });
  QModelIndex aboutIndex, removedIndex;
  bool existedWhenAnnounced = false;
  // Both device signals carry the same index, but it leads to an item only in the first. A
  // listener that needs the row's contents must take them here.
  QObject::connect(model.get(), &DeviceModel::deviceAboutToBeRemoved, [&](const QModelIndex& i, const ZvDeviceId&) {
    aboutIndex = i;
    existedWhenAnnounced = model->indexToItem(i) != nullptr;
  });
  QObject::connect(model.get(), &DeviceModel::deviceRemoved, [&](const QModelIndex& i, const ZvDeviceId& id) {
    removedIndex = i;
    EXPECT_EQ(id.number, kSim3);
    // After the removal the model has to recognise the old index as stale and return null for it.
    EXPECT_EQ(model->indexToItem(i), nullptr);
  });
  model->removeDevice(briotestId(kSim3));
  EXPECT_TRUE(existedWhenAnnounced);
  EXPECT_EQ(aboutIndex, removedIndex);
  EXPECT_EQ(aboutIndex, master);
  EXPECT_EQ(model->rowCount(), 0);
  // A station with three units gives more than thirty notifications because each property row is
  // announced on its own.
  ASSERT_GT(removed.size(), 30u);
  // The last unit's last row first, the master row last.
  EXPECT_EQ(removed.front(), "Battery Level");
  EXPECT_EQ(removed.back(), "Kelda Station");
  // Its units left the index with their rows.
  for (uint64_t unit : {0x00B4000Au, 0x00B4000Bu, 0x00B4000Cu}) {
    // These calls name units that no longer have rows and must simply do nothing. An entry left in
    // the id index would lead to a deleted item.
    model->setBatteryLevel(briotestId(unit), 50);
    EXPECT_FALSE(model->getModelIndex(briotestId(unit), 0).isValid());
    model->emitDeviceDataChanged(briotestId(unit), 2);
  }
}

// Covers two ways for a row to go: the model's menu disconnects the device, or the control closes
// the port and the model follows.
TEST_F(DeviceModelTest, RowsFollowClosedAndDisconnectedDevices) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  model->reloadList();
  ASSERT_EQ(model->rowCount(), 2);
  // The device row's menu disconnects it.
  std::unique_ptr<QMenu> menu(model->contextMenu(model->getModelIndex(briotestId(kSim0), 0)));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().first()->text(), "Disconnect");
  menu->actions().first()->trigger();
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(control->mainDeviceIds().count(), 1u);
  // Text that is no device-type text acts on nothing.
  model->disconnectDevice(QStringLiteral("02880002"));
  model->disconnectDevice(QString());
  EXPECT_EQ(model->rowCount(), 1);
  // A device that closes removes its own row.
  control->closePort(briotestId(kSim1));
  // Waits instead of checking at once, so the removal may also arrive through the event loop.
  ASSERT_TRUE(briotestWait([&] { return model->rowCount() == 0; }));
  // Property rows have no menu.
  ASSERT_TRUE(open("sim:0"));
  model->reloadList();
  EXPECT_EQ(model->contextMenu(model->index(0, 0, model->index(0, 0))), nullptr);
  EXPECT_EQ(model->contextMenu(QModelIndex()), nullptr);
}

// Both units are KTc rows of the same class; the connection type alone decides whether the
// power-off entry is enabled.
TEST_F(DeviceModelTest, UnitMenusAndPowerOff) {
  const uint64_t docked = 0x00B20021;
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  useWorld({devlistDevice("sim:0", docked, "KTc-A1G2"), def.devices[3]});
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  int connected = 0;
  QObject::connect(control.get(), &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
  {
    BrioDeviceRequester r(*control, briotestId(kSim3));
    ASSERT_TRUE(r.device()->enableRadio(11));
  }
  // All three units must be on the radio before the reload, so that the row checked next is one of
  // a connected unit.
  ASSERT_TRUE(briotestWait([&] { return connected == 3; }, 5000));
  model->reloadList();
  // A unit on the radio: the disabled entry only.
  auto* wireless = row<KtcItem>(0x00B4000A);
  ASSERT_NE(wireless, nullptr);
  EXPECT_EQ(wireless->connectionType(), KtcItem::Wireless);
  std::unique_ptr<QMenu> radioMenu(wireless->contextMenu());
  ASSERT_TRUE(radioMenu);
  ASSERT_EQ(radioMenu->actions().size(), 1);
  EXPECT_EQ(radioMenu->actions().first()->text(), "Power Off (only for docked KTcs)");
  EXPECT_FALSE(radioMenu->actions().first()->isEnabled());
  // A docked unit switches off: its row goes and its port closes.
  auto* unit = row<KtcItem>(docked);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->connectionType(), KtcItem::Docked);
  std::unique_ptr<QMenu> menu(unit->contextMenu());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().first()->text(), "Power Off");
  EXPECT_TRUE(menu->actions().first()->isEnabled());
  menu->actions().first()->trigger();
  // The row is looked up again because the old pointer refers to an item that the power-off has
  // removed.
  EXPECT_EQ(row<KtcItem>(docked), nullptr);
  EXPECT_FALSE(control->isValidExistingDevice(briotestId(docked)));
  ZvDeviceIdArray mains = control->mainDeviceIds();
  ASSERT_EQ(mains.count(), 1u);
  EXPECT_EQ(mains[0].number, kSim3);
  {
    // Switches the radio off again before the fixture is taken down.
    BrioDeviceRequester r(*control, briotestId(kSim3));
    r.device()->disableRadio();
  }
}

// A refused power-off must change nothing: the row, the open device and the power text stay. It is
// told through one powerOffFailed signal and one journal warning.
TEST_F(DeviceModelTest, PowerOffThatTheUnitRefusesKeepsTheRow) {
  const uint64_t docked = 0x00B20021;
  useWorld({devlistDevice("sim:0", docked, "KTc-A1G2")});
  ASSERT_TRUE(open("sim:0"));
  model->reloadList();
  ASSERT_NE(row<KtcItem>(docked), nullptr);
  QTemporaryDir folder;
  const QString journal = QDir(folder.path()).filePath("journal.log");
  Journaller j(ZvString(journal.toUtf8().constData()), true, ALERT);
  // The global points at a local object for the one call under test and is reset right after it,
  // since it must not outlive the journaller.
  gJournal = &j;
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x30};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  QSignalSpy failed(model.get(), &DeviceModel::powerOffFailed);
  // The number is narrowed to int here, which is lossless for this id because it is well below the
  // int limit.
  model->powerOff(static_cast<int>(docked));
  gJournal = nullptr;
  // The text has to be in the file before it is read back below.
  j.flush();
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.first().first().value<ZvDeviceId>().number, docked);
  auto* unit = row<KtcItem>(docked);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->powerItem()->value().toString(), "Power On");
  EXPECT_TRUE(control->isValidExistingDevice(briotestId(docked)));
  EXPECT_FALSE(control->isInTransportMode(briotestId(docked)));
  std::ifstream in(journal.toStdString());
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("WARNING: device 00B20021 refused to power off"), std::string::npos) << text;
}

// The mode is changed through the control, behind the model's back. The model learns of it only
// when a refresh reads the device, and then removes the row and closes the device.
TEST_F(DeviceModelTest, UnitFoundSwitchedOffAtARefreshIsClosed) {
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  const uint64_t docked = 0x00B20021;
  useWorld({devlistDevice("sim:0", docked, "KTc-A1G2"), def.devices[0]});
  ASSERT_TRUE(open("sim:0"));
  model->reloadList();
  ASSERT_NE(row<KtcItem>(docked), nullptr);
  ASSERT_TRUE(control->setInTransportMode(briotestId(docked), true));
  ASSERT_EQ(model->devicesInTransportMode().size(), 0);  // not until a refresh reads it
  model->refreshList();
  EXPECT_EQ(row<KtcItem>(docked), nullptr);
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(control->mainDeviceIds().count(), 0u);
}

TEST_F(DeviceModelTest, QueriesOfTheItemModel) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:3"));
  model->reloadList();
  const QModelIndex device = model->getModelIndex(briotestId(kSim0), 0);
  ASSERT_TRUE(device.isValid());
  // Column 1 shows the id as eight hexadecimal digits with leading zeros, while the role below
  // gives the plain number.
  EXPECT_EQ(model->index(device.row(), 1).data().toString(), "02680001");
  EXPECT_EQ(device.data(DeviceListTreeItem::DeviceIdRole).toUInt(), kSim0);
  EXPECT_EQ(device.data(DeviceListTreeItem::TypeRole).toInt(), DeviceListTreeItem::ReadOnly);
  EXPECT_FALSE(device.data(Qt::EditRole).isValid());
  const QModelIndex info = model->index(0, 0, device);
  EXPECT_EQ(info.data().toString(), "Device Information");
  EXPECT_FALSE(info.data(DeviceListTreeItem::DeviceIdRole).isValid());
  // The id role is empty on a property row, but deviceId() still finds the device the row belongs
  // to.
  EXPECT_EQ(model->deviceId(model->index(0, 1, info)).number, kSim0);  // property rows answer their device
  // The columns run from 0 to 3, so index() refuses column 4. getModelIndex() does not check the
  // column, and its index for column 5 yields an error text as data.
  EXPECT_FALSE(model->index(0, 4).isValid());
  const QModelIndex outside = model->getModelIndex(briotestId(kSim0), 5);
  EXPECT_EQ(outside.data().toString(), QString("Invalid model index (%1,5)").arg(device.row()));
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "");
  EXPECT_FALSE(model->headerData(2, Qt::Vertical).isValid());
  EXPECT_EQ(model->flags(device), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
  EXPECT_FALSE(model->setData(device, 1));
  // The rows to expand: the station, its units' groups and its status groups.
  QStringList expand;
  // The wired device on sim:0 adds nothing to this list; the three status groups belong to the
  // station's three units.
  for (const QModelIndex& i : model->itemsToExpand()) expand << i.data().toString();
  EXPECT_EQ(expand, (QStringList{"Kelda Station", "Connected Devices", "Status Information", "Status Information",
                                 "Status Information"}));
  // Value rows: a strict choice keeps to its items.
  DeviceListTreeItem strict("k", 1, DeviceListTreeItem::StrictChoice, *model);
  strict.setValue(7);
  EXPECT_EQ(strict.value().toInt(), 7);
  strict.setEnumItems({1, 2});
  strict.setValue(3);
  EXPECT_EQ(strict.value().toInt(), 7);
  strict.setValue(2);
  EXPECT_EQ(strict.value().toInt(), 2);
  EXPECT_TRUE(strict.isReadOnly());
  EXPECT_EQ(DeviceItem::stringToDeviceId("00b4000a").number, 0x00B4000Au);
  // Text that is not hexadecimal gives the number 0 instead of an error.
  EXPECT_EQ(DeviceItem::stringToDeviceId("zz").number, 0u);
  EXPECT_EQ(DeviceIdDelegate::text(0x2680001), "02680001");
  // Rows added to a row in the tree are announced; rows under a row not yet placed are not.
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  // This row gets its child before it is placed, so nothing is announced for the child. Placing
  // the row then gives a single signal at the old row count, and the child comes along with it.
  auto* loose = new DeviceListTreeItem("loose", *model);
  model->appendChild(loose, new DeviceListTreeItem("inner", 1, DeviceListTreeItem::ReadOnly, *model));
  EXPECT_EQ(inserted.count(), 0);
  const int rows = model->rowCount(device);
  model->appendChild(model->indexToItem(device), loose);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.first().at(0).toModelIndex(), device);
  EXPECT_EQ(inserted.first().at(1).toInt(), rows);
  EXPECT_EQ(model->rowCount(model->index(rows, 0, device)), 1);
}

// The test moves the animation on by calling updatePicture() itself. No event loop runs between
// the steps, so the timer cannot add ticks of its own.
TEST_F(DeviceModelTest, WirelessAnimationFramesAndStillPictures) {
  WirelessAnimation animation;
  const QString base = ":/orbiscope/Resources/misc/wireless-";
  EXPECT_EQ(animation.currentPictureName(), base + "gray.png");
  EXPECT_FALSE(animation.timer().isActive());
  const char* const frames[12] = {"dot", "dot-1", "dot-12", "dot-123", "dot-23", "dot-3",
                                  "dot", "dot-3", "dot-23", "dot-123", "dot-12", "dot-1"};
  for (int pass = 0; pass < 2; ++pass) {  // each start begins at frame 0
    animation.setIconEnabled();
    EXPECT_EQ(animation.toolTip(), "Enabled (Searching for KTc's)");
    // Thirteen steps cover the twelve frames and the wrap back to 0. The loop leaves the animation
    // at frame 1, so the second pass shows that enabling starts it over.
    for (int step = 0; step < 13; ++step) {
      const int frame = step % 12;
      SCOPED_TRACE(frame);
      EXPECT_EQ(animation.frame(), frame);
      EXPECT_EQ(animation.currentPictureName(), base + frames[frame] + ".png");
      EXPECT_TRUE(animation.timer().isActive());
      // Frames 0, 3, 6 and 9, the lone dot and the full picture, are held for 500 ms and the
      // others for 80 ms. A full cycle takes 4 x 500 + 8 x 80 = 2640 ms.
      EXPECT_EQ(animation.timer().interval(), frame % 3 == 0 ? 500 : 80);
      animation.updatePicture();
    }
  }
  struct Still {
    void (WirelessAnimation::*set)();
    const char* picture;
    const char* tip;
  };
  for (const Still& s : {Still{&WirelessAnimation::setIconMeasurement, "dot-123", "Measuring"},
                         Still{&WirelessAnimation::setIconDisabled, "trans", "Disabled"},
                         Still{&WirelessAnimation::setIconNoDevice, "gray", "No device"}}) {
    // Each still picture is set on an animation already running at frame 1, so the checks show
    // that the setter stops the timer as well as changing the picture.
    animation.setIconEnabled();
    animation.updatePicture();
    (animation.*s.set)();
    EXPECT_EQ(animation.currentPictureName(), base + s.picture + ".png");
    EXPECT_EQ(animation.toolTip(), s.tip);
    EXPECT_FALSE(animation.timer().isActive());
    animation.updatePicture();  // a late tick changes nothing
    EXPECT_EQ(animation.currentPictureName(), base + s.picture + ".png");
  }
  // Resized pictures keep their aspect ratio.
  const QSize original = QPixmap(base + "gray.png").size();
  ASSERT_FALSE(original.isEmpty());
  animation.resize(200, 60);
  animation.show();
  // A hidden widget receives its resize event only when it is shown, so the picture size is read
  // after the window is exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&animation));
  const QSize scaled = animation.currentPicture().size();
  EXPECT_EQ(scaled, original.scaled(QSize(200, 60), Qt::KeepAspectRatio));
  // The height is the limiting side: at 60 pixels high the picture still fits within the width of
  // 200.
  EXPECT_EQ(scaled.height(), 60);
}

}  // namespace
