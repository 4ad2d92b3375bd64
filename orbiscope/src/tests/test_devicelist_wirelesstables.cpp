// The wireless dialog's tables over simulated stations: the master table with its
// channels, statuses, rates and stored channels, its drop-down editors, and the unit
// table with its merges, polls and state changes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "devicecontroller.h"
#include "devicemodel_test_helpers.h"
#include "deviceobserver.h"
#include "dropdowndelegate.h"
#include "ktctablemodel.h"
#include "wireless_test_helpers.h"
#include "wirelessmastertablemodel.h"

namespace {

using Status = WirelessMasterTableModel::KeldaStatus;

// Counts the close reports for one device, so a test can wait for the closing and see that it came
// exactly once.
class UnitObserver : public BrioDeviceObserver {
 public:
  using BrioDeviceObserver::BrioDeviceObserver;
  void onDeviceClosed(const ZvDeviceId&) override { ++closedCount; }
  int closedCount = 0;
};

const ZvDeviceId kStation = ZvDeviceId_make(kSim3);

// Builds a unit record by hand, which lets the unit table be fed with states and reject reasons
// without a running station.
KtcInfo unitInfo(uint64_t unit, uint64_t master, ZvConnectivityState state, int16_t rssi = -50, int reason = 0) {
  KtcInfo i;
  i.deviceId = ZvDeviceId_make(unit);
  i.masterId = ZvDeviceId_make(master);
  i.connectivityState = state;
  i.lastKnownRssi = rssi;
  i.rejectReason = reason;
  return i;
}

// Holds the master and unit tables, joined as the tests need them, each watched by a model tester.
// The tables can be dropped and built again within a test when the simulated world has to change.
class WirelessTablesTest : public DeviceModelFixture {
 protected:
  static void SetUpTestSuite() {
    // Kept until the process ends, so the settings path stays valid for the suite. It is set
    // before any of the tests' QSettings objects are made.
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    DeviceModelFixture::SetUpTestSuite();
  }
  void SetUp() override {
    DeviceModelFixture::SetUp();
    // Stored channels would otherwise carry over from one test to the next and change which
    // channel a station gets.
    QSettings().clear();
    makeTables();
  }
  void TearDown() override {
    dropTables();
    DeviceModelFixture::TearDown();
  }
  void makeTables() {
    controller = std::make_unique<DeviceController>(*control, namer);
    masters = std::make_unique<WirelessMasterTableModel>(*control, *controller);
    units = std::make_unique<KtcTableModel>(*control);
    // The unit table needs the masters' statuses for its tips, colours and states, so the master
    // table is made first and handed over.
    units->setWirelessMasterModel(masters.get());
    // When a unit's state changes, the masters check their rates again. This is how a rate drops
    // from 120 to 60 once units connect.
    QObject::connect(units.get(), &KtcTableModel::stateChanged, masters.get(), &WirelessMasterTableModel::checkUpdateRates);
    using Mode = QAbstractItemModelTester::FailureReportingMode;
    // With Fatal, a break of the item model's rules, such as rows added without notice, ends the
    // program at that spot and not in some later check.
    masterTester = std::make_unique<QAbstractItemModelTester>(masters.get(), Mode::Fatal);
    unitTester = std::make_unique<QAbstractItemModelTester>(units.get(), Mode::Fatal);
  }
  void dropTables() {
    // Testers go before the models they watch, and the unit table before the master table that it
    // was given.
    unitTester.reset();
    masterTester.reset();
    units.reset();
    masters.reset();
    controller.reset();
  }
  void useStations(bool two) {
    // The tables were built on the current control, so they are dropped before the world is
    // replaced and built again afterwards.
    dropTables();
    std::vector<ZvSimDeviceConfig> world;
    ZvSimWorld def;
    ZvSimulator_defaultWorld(&def);
    // The station is entry 3 of the default world. It is taken alone, or with the second station
    // behind it.
    world.push_back(def.devices[3]);
    if (two) world.push_back(wirelessSecondStation());
    useWorld(world);
    makeTables();
  }
  // sim:3 open and listed.
  void openStation() {
    ASSERT_TRUE(open("sim:3"));
    masters->restoreSettings();
    ASSERT_EQ(masters->rowCount(), 1);
  }
  // Runs the status poll at once through the slot's name, so the tests don't have to wait for the
  // next regular one.
  void poll() { QMetaObject::invokeMethod(masters.get(), "updateRadioEnabledState"); }
  // False if the radio is refused or if the three units don't all connect within 10 s. Callers
  // should assert on it.
  bool radioOnWithUnits() {
    if (!masters->setRadioState(kStation, true)) return false;
    return briotestWait([&] { return units->connectedKtcCount() == 3; }, 10000);
  }

  WirelessNoNamer namer;
  std::unique_ptr<DeviceController> controller;
  std::unique_ptr<WirelessMasterTableModel> masters;
  std::unique_ptr<KtcTableModel> units;
  std::unique_ptr<QAbstractItemModelTester> masterTester, unitTester;
};

TEST_F(WirelessTablesTest, FreeChannelsAndStoredChannels) {
  struct Case {
    std::vector<int> taken;
    int start, expected;
  };
  std::vector<int> all;
  // Channels run from 11 to 25, fifteen in all.
  for (int c = 11; c <= 25; ++c) all.push_back(c);
  // The start is first brought into 11..25 (30 becomes 25, 5 becomes 11), then the search goes
  // upwards. With 20 to 25 taken and a start of 20 nothing is free above, so it begins again at
  // 11. If all are taken, the brought-in start is returned, although it is in use.
  for (const Case& c : {Case{{}, 30, 25}, Case{{}, 5, 11}, Case{{20, 21, 22, 23, 24, 25}, 20, 11},
                        Case{{11, 12}, 11, 13}, Case{all, 30, 25}, Case{all, 5, 11}}) {
    masters->clear();
    for (size_t i = 0; i < c.taken.size(); ++i)
      masters->insertOrUpdate(ZvDeviceId_make(0x00C20100 + i), Status::RadioDisabled, c.taken[i], 60);
    EXPECT_EQ(masters->firstFreeChannel(c.start), c.expected) << c.start << " with " << c.taken.size() << " taken";
  }
  // A full table: a new master shares the clamped start.
  masters->insertOrUpdate(ZvDeviceId_make(0x00C20200), Status::RadioDisabled, 40, 60);
  EXPECT_EQ(masters->channel(ZvDeviceId_make(0x00C20200)), 25);
  // An id without a row gives Unknown and -1, and asking for it must not add a row.
  EXPECT_EQ(masters->status(ZvDeviceId_make(0x00C20300)), Status::Unknown);
  EXPECT_EQ(masters->channel(ZvDeviceId_make(0x00C20300)), -1);
  EXPECT_EQ(masters->updateRate(ZvDeviceId_make(0x00C20300)), -1);

  // Builds new tables, which also removes the rows made by hand above.
  useStations(true);
  ASSERT_TRUE(open("sim:3"));
  ASSERT_TRUE(open("sim:8"));
  const QString a = "00C20004", b = "00C20008", absent = "00C2000F";
  struct Stored {
    QVariant value;
    int first, second;
  };
  // The stations are served in order, and a wish that is already taken moves to the next free
  // channel: two wishes for 15 give 15 and 16. Wishes of 40 and 3 become 25 and 11. In the last
  // case the first station has no wish and takes 11, so the second, which wanted 11, gets 12.
  for (const Stored& s : {Stored{QVariantMap{{a, 15}, {b, 15}}, 15, 16}, Stored{QVariantMap{{a, 40}, {b, 3}}, 25, 11},
                          Stored{QVariant("not a map"), 11, 12}, Stored{QVariant(), 11, 12},
                          Stored{QVariantMap{{b, 11}}, 11, 12}}) {
    QSettings().setValue(WirelessMasterTableModel::SETTINGS_CHANNEL_NAME, s.value);
    masters->restoreSettings();
    // The expected channels depend on who is served first, so the order of the rows is checked
    // before them.
    ASSERT_EQ(masters->deviceIds(), (QList<ZvDeviceId>{kStation, ZvDeviceId_make(kSim8)}));
    EXPECT_EQ(masters->channel(kStation), s.first) << s.value.toString().toStdString();
    EXPECT_EQ(masters->channel(ZvDeviceId_make(kSim8)), s.second);
  }
  // Saving keeps the channel of a station that is not there now.
  QSettings().setValue(WirelessMasterTableModel::SETTINGS_CHANNEL_NAME, QVariantMap{{absent, 17}, {a, 20}});
  masters->restoreSettings();
  // Row 1 is the second station. It had no stored channel, so its 19 must be added beside the two
  // stored entries.
  ASSERT_TRUE(masters->setData(masters->index(1, 3), 19));
  masters->saveSettings();
  const QVariantMap saved = QSettings().value(WirelessMasterTableModel::SETTINGS_CHANNEL_NAME).toMap();
  EXPECT_EQ(saved, (QVariantMap{{absent, 17}, {a, 20}, {b, 19}}));
}

TEST_F(WirelessTablesTest, StatusFollowsPollStatesAndStartFailures) {
  openStation();
  EXPECT_EQ(masters->status(kStation), Status::RadioDisabled);
  EXPECT_EQ(masters->data(masters->index(0, 0)).toString(), "00C20004");
  EXPECT_EQ(masters->data(masters->index(0, 0), Qt::UserRole).toUInt(), 0x00C20004u);
  EXPECT_EQ(masters->data(masters->index(0, 2)).toInt(), 120);  // radio off: the maximum
  EXPECT_EQ(masters->data(masters->index(0, 0), Qt::DecorationRole).value<QColor>(), QColor(Qt::gray));
  EXPECT_EQ(masters->data(masters->index(0, 0), Qt::ToolTipRole).toString(), "Radio Off");
  QSignalSpy status(masters.get(), &WirelessMasterTableModel::statusChanged);
  QSignalSpy errors(masters.get(), &WirelessMasterTableModel::error);
  QSignalSpy states(masters.get(), &WirelessMasterTableModel::deviceStateChange);

  // Device states from the control.
  emit control->deviceStateChange(kStation, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  EXPECT_EQ(masters->status(kStation), Status::Measuring);
  emit control->deviceStateChange(kStation, BrioDeviceState::Recording, BrioDeviceState::Measuring);
  // Recording counts as measuring, so the status must not move here.
  EXPECT_EQ(masters->status(kStation), Status::Measuring);
  emit control->deviceStateChange(kStation, BrioDeviceState::ConfigMode, BrioDeviceState::Measuring);
  // Back in config mode the status depends on the radio, which has not been turned on in this
  // test.
  EXPECT_EQ(masters->status(kStation), Status::RadioDisabled);
  EXPECT_EQ(states.count(), 3);
  emit control->deviceStateChange(briotestId(kSim0), BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  EXPECT_EQ(states.count(), 3);  // not a listed master

  // 305 from either signal; other codes and ids are ignored.
  for (int source = 0; source < 2; ++source) {
    // Round 0 ends in Error, so the status is put back before the next round checks that other
    // codes leave it alone.
    masters->setStatus(kStation, Status::RadioDisabled);
    for (ZvResultValue code : {ZvResultValue(293), ZvResultValue(0)}) {
      if (source == 0) emit control->error(kStation, code);
      else emit controller->error(kStation, code);
      EXPECT_EQ(masters->status(kStation), Status::RadioDisabled) << code;
    }
    // The right code for a station that isn't listed must not touch the row of the listed one.
    emit control->error(briotestId(kSim0), ZV_RESULT_MEASUREMENT_NOT_REACHED);
    if (source == 0) emit control->error(kStation, ZV_RESULT_MEASUREMENT_NOT_REACHED);
    else emit controller->error(kStation, ZV_RESULT_MEASUREMENT_NOT_REACHED);
    EXPECT_EQ(masters->status(kStation), Status::Error) << source;
  }
  // One for each round: the ignored codes and the foreign id were not passed on.
  EXPECT_EQ(errors.count(), 2);
  EXPECT_EQ(masters->data(masters->index(0, 0), Qt::DecorationRole).value<QColor>(), QColor(Qt::red));
  EXPECT_FALSE(masters->data(masters->index(0, 0), Qt::ToolTipRole).isValid());
  // Error isn't lasting: the next poll replaces it with what the radio really reports.
  poll();
  EXPECT_EQ(masters->status(kStation), Status::RadioDisabled);

  // A refused radio: red until the next poll.
  wirelessRefuse("sim:3", 0xB0);
  EXPECT_FALSE(masters->setRadioState(kStation, true));
  EXPECT_EQ(masters->status(kStation), Status::Error);
  poll();
  EXPECT_EQ(masters->status(kStation), Status::RadioDisabled);
  wirelessClearFaults("sim:3");

  // The channel cell is locked while the radio is on.
  const Qt::ItemFlags editable = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
  EXPECT_EQ(masters->flags(masters->index(0, 3)), editable);
  QSignalSpy enabling(masters.get(), &WirelessMasterTableModel::enablingRadio);
  ASSERT_TRUE(masters->setRadioState(kStation, true));
  ASSERT_EQ(enabling.count(), 1);
  EXPECT_EQ(enabling.at(0).at(1).toInt(), masters->channel(kStation));
  // The list form skips a station whose radio is already on and still returns true, so
  // enablingRadio() is not sent again.
  EXPECT_TRUE(masters->setRadioState(QList<ZvDeviceId>{kStation}, true));  // nothing to do
  EXPECT_EQ(enabling.count(), 1);
  // The cell's lock is checked after a poll, which brings the row's status up to date with the
  // radio.
  poll();
  EXPECT_EQ(masters->status(kStation), Status::RadioEnabled);
  // Without the enabled flag the cell can't be edited. The rate in column 2 stays open, as it may
  // change while the radio is on.
  EXPECT_EQ(masters->flags(masters->index(0, 3)), Qt::ItemIsSelectable);
  EXPECT_EQ(masters->flags(masters->index(0, 2)), editable);
  EXPECT_TRUE(masters->containsEnabledRadio({kStation}));
  EXPECT_FALSE(masters->containsDisabledRadio({kStation}));
  ASSERT_TRUE(masters->setRadioState(kStation, false));
  poll();
  EXPECT_EQ(masters->flags(masters->index(0, 3)), editable);
}

TEST_F(WirelessTablesTest, StartMeasurementAppliesTheRate) {
  openStation();
  ASSERT_TRUE(radioOnWithUnits());
  QSignalSpy errors(masters.get(), &WirelessMasterTableModel::error);
  auto waitStatus = [&](Status s) { return briotestWait([&] { return masters->status(kStation) == s; }, 15000); };
  // Held for the whole test, to read the station's configuration directly and to bring it back to
  // config mode between the starts.
  BrioDeviceRequester station(*control, kStation);

  // The units' connection made the maximum rate lower to the second supported one.
  EXPECT_EQ(masters->updateRate(kStation), 60);
  // Sets the rate above what is allowed with units connected; the check must bring it down to 60
  // again.
  masters->setData(masters->index(0, 2), 120);
  masters->checkUpdateRates();
  EXPECT_EQ(masters->updateRate(kStation), 60);

  // A new rate is written, read back and started.
  ASSERT_TRUE(masters->setData(masters->index(0, 2), 30));
  // True here means that the start was accepted. Measuring is reached later, so it is waited for.
  EXPECT_TRUE(masters->startMeasurement(kStation));
  ASSERT_TRUE(waitStatus(Status::Measuring));
  const ZvOutputConfigurationArray config = station.device()->outputConfiguration();
  // Both outputs must carry the new rate, so each entry's identifier and frequency are checked.
  ASSERT_EQ(config.count(), 2u);
  EXPECT_EQ(config[0].dataIdentifier, 0xC820);
  EXPECT_EQ(config[0].frequency, 30);
  EXPECT_EQ(config[1].dataIdentifier, 0xE020);
  EXPECT_EQ(config[1].frequency, 30);
  EXPECT_EQ(station.device()->updateRate(), 30);
  ASSERT_TRUE(station.device()->gotoConfig());
  // The next start needs the station back in config mode with the table showing the radio as on,
  // or the wait for Measuring could be met by the old status.
  ASSERT_TRUE(waitStatus(Status::RadioEnabled));

  // An unchanged rate writes nothing: a refused configuration does not matter.
  wirelessRefuse("sim:3", 0xC0);
  EXPECT_TRUE(masters->startMeasurement(kStation));
  ASSERT_TRUE(waitStatus(Status::Measuring));
  EXPECT_EQ(errors.count(), 0);
  ASSERT_TRUE(station.device()->gotoConfig());
  ASSERT_TRUE(waitStatus(Status::RadioEnabled));

  // A refused new rate gives 293 and no start.
  ASSERT_TRUE(masters->setData(masters->index(0, 2), 20));
  // The form without arguments also returns true when a station fails, so the failure has to be
  // read from error().
  EXPECT_TRUE(masters->startMeasurement());
  ASSERT_EQ(errors.count(), 1);
  EXPECT_TRUE(errors.at(0).at(0).value<ZvDeviceId>() == kStation);
  EXPECT_EQ(errors.at(0).at(1).toInt(), 293);
  // The refused 20 must not show up as the device's rate.
  EXPECT_EQ(station.device()->updateRate(), 30);
  wirelessClearFaults("sim:3");

  // A master without a row: 293, and its configuration stays.
  masters->clear();
  EXPECT_TRUE(masters->startMeasurement());
  ASSERT_EQ(errors.count(), 2);
  EXPECT_EQ(errors.at(1).at(1).toInt(), 293);
  EXPECT_EQ(station.device()->updateRate(), 30);
  // The station must not have been started in spite of the error.
  EXPECT_EQ(station.device()->brioDeviceState(), BrioDeviceState::ConfigMode);
  masters->setRadioState(false);
}

TEST_F(WirelessTablesTest, DropDownEditorsCommitWhatTheyShow) {
  openStation();
  QTableView view;
  view.setModel(masters.get());
  DropDownDelegate delegate(*control, masters.get());
  view.setItemDelegateForColumn(2, &delegate);
  view.setItemDelegateForColumn(3, &delegate);
  // A rate the master does not list: the second supported one, committed at once.
  masters->setData(masters->index(0, 2), 7);
  view.openPersistentEditor(masters->index(0, 2));
  auto* rate = qobject_cast<QComboBox*>(view.indexWidget(masters->index(0, 2)));
  ASSERT_NE(rate, nullptr);
  QStringList rates;
  for (int i = 0; i < rate->count(); ++i) rates << rate->itemText(i);
  EXPECT_EQ(rates, (QStringList{"120", "60", "40", "30", "24", "20", "15", "12", "10", "8", "6", "5", "4", "3", "2", "1"}));
  EXPECT_EQ(rate->currentText(), "60");
  // Read from the model, so the 60 was really written and is not just shown.
  EXPECT_EQ(masters->updateRate(kStation), 60);
  // Entry 3 is "30". Choosing it must reach the model without the editor being closed.
  rate->setCurrentIndex(3);
  EXPECT_EQ(masters->updateRate(kStation), 30);
  // Channels other masters use are not offered; the master's own is.
  masters->insertOrUpdate(ZvDeviceId_make(0x00C20100), Status::RadioDisabled, 12, 60);
  view.openPersistentEditor(masters->index(0, 3));
  auto* channel = qobject_cast<QComboBox*>(view.indexWidget(masters->index(0, 3)));
  ASSERT_NE(channel, nullptr);
  // Fifteen channels less the 12 that the other master uses.
  EXPECT_EQ(channel->count(), 14);
  EXPECT_EQ(channel->findData(12), -1);
  EXPECT_EQ(channel->currentData().toInt(), 11);
  // The entry is looked up by its data, since leaving out 12 shifts the indexes of the channels
  // above it.
  channel->setCurrentIndex(channel->findData(25));
  EXPECT_EQ(masters->channel(kStation), 25);
  // No rates at all: nothing committed.
  QSignalSpy changed(masters.get(), &QAbstractItemModel::dataChanged);
  // Row 1 was entered by hand and has no device behind it, hence no list of rates. Its stored 60
  // must survive the opening.
  view.openPersistentEditor(masters->index(1, 2));
  auto* none = qobject_cast<QComboBox*>(view.indexWidget(masters->index(1, 2)));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count(), 0);
  EXPECT_EQ(masters->updateRate(ZvDeviceId_make(0x00C20100)), 60);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(WirelessTablesTest, MaximumRateOfZeroKeepsTheRate) {
  // The tables go before the world is replaced, as in useStations(), which can't be used here
  // because the station itself is altered.
  dropTables();
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ZvSimDeviceConfig station = def.devices[3];
  station.maximumRate = 0;
  useWorld({station});
  makeTables();
  openStation();
  BrioDeviceRequester r(*control, kStation);
  // Makes sure that the altered value reached the device; otherwise the test would prove nothing
  // about zero.
  ASSERT_EQ(r.device()->maximumUpdateRate(), 0);
  masters->setData(masters->index(0, 2), 50);
  masters->checkUpdateRates();
  // A maximum of zero must not be used as a limit, or the rate would fall from 50 to 0.
  EXPECT_EQ(masters->updateRate(kStation), 50);
}

TEST_F(WirelessTablesTest, UnitMergesTipsAndMasterStatus) {
  // No station is open in this test. The master's row is entered by hand, and its status is set
  // step by step below.
  masters->insertOrUpdate(kStation, Status::RadioEnabled, 11, 60);
  QSignalSpy stateChanged(units.get(), &KtcTableModel::stateChanged);
  // Reason 1 makes the tip name the version, so this record needs a firmware version; reason 2
  // below doesn't.
  KtcInfo rejectedByVersion = unitInfo(0xB40003, kSim3, ZV_CONNECTIVITY_REJECTED, -60, 1);
  rejectedByVersion.firmwareVersion.major = 1;
  rejectedByVersion.firmwareVersion.minor = 2;
  rejectedByVersion.firmwareVersion.revision = 3;
  units->updateKtcList(unitInfo(0xB40002, kSim3, ZV_CONNECTIVITY_WIRELESS));
  units->updateKtcList(unitInfo(0xB40001, kSim3, ZV_CONNECTIVITY_DOCKED));
  units->updateKtcList(rejectedByVersion);
  units->updateKtcList(unitInfo(0xB40004, kSim3, ZV_CONNECTIVITY_REJECTED, -60, 2));
  units->updateKtcList(unitInfo(0xB40005, kSim3, ZV_CONNECTIVITY_DISCONNECTED, -128));
  units->updateKtcList(unitInfo(0xB40002, kSim3, ZV_CONNECTIVITY_WIRELESS, -55));  // again: same row
  // Six updates but five signals: the last one changed only the signal strength of a known unit,
  // so it reports no new state.
  EXPECT_EQ(stateChanged.count(), 5);
  ASSERT_EQ(units->rowCount(), 5);
  EXPECT_EQ(units->deviceIds(), (QList<ZvDeviceId>{briotestId(0xB40002), briotestId(0xB40001), briotestId(0xB40003),
                                                   briotestId(0xB40004), briotestId(0xB40005)}));
  EXPECT_EQ(units->rssiAt(0), -55);
  // Two cells of one row give the unit once, and the index for row 9, which doesn't exist, is
  // skipped.
  EXPECT_EQ(units->deviceIds({units->index(0, 0), units->index(0, 4), units->index(9, 0)}),
            (QList<ZvDeviceId>{briotestId(0xB40002)}));
  auto tip = [&](int row) { return units->data(units->index(row, 0), Qt::ToolTipRole).toString(); };
  auto colour = [&](int row) { return units->data(units->index(row, 0), Qt::DecorationRole).value<QColor>(); };
  EXPECT_EQ(tip(0), "Connected");
  EXPECT_EQ(colour(0), QColor(Qt::green));
  EXPECT_EQ(tip(1), "Docked");
  EXPECT_EQ(tip(2), "Rejected: Version mismatch with 1.2.3)");
  EXPECT_EQ(tip(3), "Rejected: Blacklisted");
  EXPECT_EQ(colour(3), QColor(Qt::red));
  // Column 3 is the reject box: checked for a rejected unit and unchecked for a connected one.
  EXPECT_EQ(units->data(units->index(3, 3), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(units->data(units->index(0, 3), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(tip(4), "Disconnected");
  // Only the wireless unit counts as connected; the docked one does not.
  EXPECT_EQ(units->connectedKtcCount(), 1);
  // No unit has changed here. Tip and colour follow the master's status, so they must differ as
  // soon as it measures.
  masters->setStatus(kStation, Status::Measuring);
  EXPECT_EQ(tip(0), "Operational");
  EXPECT_EQ(colour(0), QColor(Qt::darkGreen));

  // Checking an already checked box changes nothing.
  QSignalSpy rejection(units.get(), &KtcTableModel::rejectionChanged);
  EXPECT_FALSE(units->setData(units->index(3, 3), Qt::Checked, Qt::CheckStateRole));
  // A real change returns true, is reported once with its row, and takes the unit out of the
  // connected count at once.
  EXPECT_TRUE(units->setData(units->index(0, 3), Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(rejection.count(), 1);
  EXPECT_EQ(rejection.at(0).at(0).toInt(), 0);
  EXPECT_EQ(units->connectedKtcCount(), 0);

  // Radio on: docked and rejected units are unknown; radio off: all but disconnected.
  auto states = [&] {
    std::vector<int> s;
    for (int i = 0; i < units->rowCount(); ++i) s.push_back(units->stateAt(i));
    return s;
  };
  masters->setStatus(kStation, Status::RadioEnabled);
  // One number for each row, where 3 is connected, 6 unknown and 0 disconnected.
  EXPECT_EQ(states(), (std::vector<int>{3, 6, 6, 6, 0}));
  // Docks the unit in row 1 again, since the step before had made it unknown. The radio-off rule
  // then meets a docked unit too.
  units->updateKtcList(unitInfo(0xB40001, kSim3, ZV_CONNECTIVITY_DOCKED));
  masters->setStatus(kStation, Status::RadioDisabled);
  EXPECT_EQ(states(), (std::vector<int>{6, 6, 6, 6, 0}));

  // After a scan the units of a master that is not on air are disconnected.
  units->updateKtcList(unitInfo(0xB40002, kSim3, ZV_CONNECTIVITY_WIRELESS));
  masters->setStatus(kStation, Status::RadioEnabled);
  // While the master is on air, a reload leaves the states as they are, which is the contrast to
  // the Error case below.
  units->reloadModel();
  EXPECT_EQ(states(), (std::vector<int>{3, 6, 6, 6, 0}));
  masters->setStatus(kStation, Status::Error);
  units->reloadModel();
  // Unknown units become disconnected as well, but no row is removed.
  EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(units->rowCount(), 5);

  // A list without one of the units starts the table anew; docked records are skipped.
  units->updateKtcList(KtcInfoList{unitInfo(0xB40009, kSim3, ZV_CONNECTIVITY_WIRELESS),
                                   unitInfo(0xB40008, kSim3, ZV_CONNECTIVITY_DOCKED)});
  EXPECT_EQ(units->deviceIds(), (QList<ZvDeviceId>{briotestId(0xB40009)}));
  // Past the end of the table, state, signal strength and master id each give a fixed answer
  // instead of reading outside the rows.
  EXPECT_EQ(units->stateAt(5), ZV_CONNECTIVITY_UNKNOWN);
  EXPECT_EQ(units->rssiAt(5), -1);
  EXPECT_TRUE(units->masterDeviceId(briotestId(0xB40077)) == ZvDeviceId_make(0));
}

TEST_F(WirelessTablesTest, UnitsOfARealStation) {
  openStation();
  // Turned on before the units arrive, because the overwritten value further down is restored by
  // this polling.
  units->setDevicePollingEnabled(true);
  ASSERT_TRUE(radioOnWithUnits());
  ASSERT_EQ(units->rowCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(units->masterDeviceIdAt(i) == kStation);
    EXPECT_EQ(units->rssiAt(i), -45 - 3 * i);
  }
  // The poll restores a value overwritten by hand.
  ASSERT_TRUE(units->setData(units->index(1, 4), -10));
  EXPECT_EQ(units->rssiAt(1), -10);
  // -45 - 3 * 1 = -48, the value that the simulated unit in row 1 keeps reporting.
  ASSERT_TRUE(briotestWait([&] { return units->rssiAt(1) == -48; }, 5000));

  // A state change drops the unit's wrapper even while others hold it.
  const ZvDeviceId unit = units->deviceIdAt(0);
  // Two holders of the same unit. Both are kept until the checks are done, as `held` is still
  // asked for its validity after the close.
  auto requester = std::make_unique<BrioDeviceRequester>(*control, unit);
  auto observer = std::make_unique<UnitObserver>(*control, unit);
  BrioDevice* held = requester->device();
  ASSERT_TRUE(requester->isValid());
  // The unit was connected, so the unknown state is a real change, which is what drops the
  // wrapper.
  KtcInfo changed = unitInfo(unit.number, kSim3, ZV_CONNECTIVITY_UNKNOWN, -45);
  units->updateKtcList(changed);
  ASSERT_TRUE(briotestWait([&] { return observer->closedCount == 1; }, 5000));
  EXPECT_FALSE(held->isValid());
  {
    BrioDeviceRequester fresh(*control, unit);
    // The old wrapper is still held at this point, so a different address really means a new
    // object and not reused memory.
    EXPECT_NE(fresh.device(), held);
    EXPECT_TRUE(fresh.isValid());
  }
  observer.reset();
  requester.reset();

  // Radio off: the disconnects show no value at once.
  units->setDevicePollingEnabled(false);
  QSignalSpy disconnected(units.get(), &KtcTableModel::ktcDisconnected);
  ASSERT_TRUE(masters->setRadioState(kStation, false));
  ASSERT_TRUE(briotestWait([&] { return disconnected.count() == 3; }, 10000));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(units->rssiAt(i), -128) << i;
    EXPECT_EQ(units->stateAt(i), ZV_CONNECTIVITY_DISCONNECTED);
  }
  // A scan reload with the radio off keeps them disconnected; the rows stay.
  poll();
  emit control->scanForHardwareCompleted();
  EXPECT_EQ(masters->rowCount(), 1);
  EXPECT_EQ(units->rowCount(), 3);
  // Only an explicit clear() removes the rows; neither the disconnects nor the scan did.
  units->clear();
  EXPECT_EQ(units->rowCount(), 0);
}

}  // namespace
