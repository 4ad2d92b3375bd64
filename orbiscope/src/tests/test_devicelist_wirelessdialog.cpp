// The wireless configuration dialog over one or two simulated stations: button texts,
// states and the radio picture, the radio and start commands with their busy window and
// warnings, the rescan flag, both context menus, the stored layout and a captured view (on
// the X screen when run under xvfb-run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bar_test_helpers.h"
#include "devicecontroller.h"
#include "devicemodel_test_helpers.h"
#include "ini_test_helpers.h"
#include "ktctablemodel.h"
#include "screen_test_helpers.h"
#include "userprompt_test_helpers.h"
#include "wireless_test_helpers.h"
#include "wirelessanimation.h"
#include "wirelessconfigdialog.h"
#include "wirelessconfigdialog_ui.h"

namespace {

using Status = WirelessMasterTableModel::KeldaStatus;

// The tables and menus show these two stations as 00C20004 and 00C20008, the texts that the tests
// below compare with.
const ZvDeviceId kStation = ZvDeviceId_make(kSim3);
const ZvDeviceId kStation8 = ZvDeviceId_make(kSim8);

// Gives each test a new controller and dialog over the simulated stations, with empty settings.
// Stations are not open at the start; a test calls openStations() when it needs them.
class WirelessDialogTest : public DeviceModelFixture {
 protected:
  static void SetUpTestSuite() {
    // Static, so the directory lives until the process ends and outlasts each settings object of
    // the suite. The path is set before such objects are made, because QSettings applies it only
    // to objects created afterwards.
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    DeviceModelFixture::SetUpTestSuite();
  }
  // Fills the slot just behind the last device and then raises the count, so the base fixture's
  // devices keep their places.
  void adjustWorld(ZvSimWorld& w) override { w.devices[w.deviceCount++] = wirelessSecondStation(); }
  void SetUp() override {
    DeviceModelFixture::SetUp();
    // The settings directory is shared by the whole suite, so a layout or channel stored by an
    // earlier test would otherwise show up here.
    QSettings().clear();
    controller = std::make_unique<DeviceController>(*control, namer);
    dialog = std::make_unique<WirelessConfigDialog>(*control, *controller);
  }
  void TearDown() override {
    // The dialog was built on references to the controller and the control, so it goes first, then
    // the controller, then the base fixture's objects.
    dialog.reset();
    controller.reset();
    DeviceModelFixture::TearDown();
  }
  void openStations(bool both) {
    // A failing ASSERT in a helper leaves just the helper. The calling test goes on, so later
    // failures there may only be a consequence of this one.
    ASSERT_TRUE(open("sim:3"));
    if (both) {
      ASSERT_TRUE(open("sim:8"));
    }
    // Reloads the master table, so the row count below is checked against the stations just
    // opened.
    dialog->masterModel()->restoreSettings();
    ASSERT_EQ(dialog->masterModel()->rowCount(), both ? 2 : 1);
  }
  const Ui_WirelessConfigDialogClass& ui() const { return dialog->ui(); }
  // Selects the rows of the masters (the table is sorted, so by id).
  void selectMasters(const std::vector<ZvDeviceId>& ids) {
    QItemSelectionModel* s = ui().stationTableView->selectionModel();
    // Starts from nothing, so an empty list of ids means no selection, which the dialog treats as
    // all masters.
    s->clearSelection();
    // Rows are taken from the view's model, not from masterModel(), because sorting can give the
    // same station different row numbers in the two. Ids without a row are passed over.
    QAbstractItemModel* shown = ui().stationTableView->model();
    for (int r = 0; r < shown->rowCount(); ++r)
      for (const ZvDeviceId& id : ids)
        if (shown->index(r, 0).data().toString() == WirelessMasterTableModel::idText(id))
          s->select(shown->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Counts over all masters. Each simulated station brings three units, so the tests wait for 3 or
  // 6.
  bool unitsConnected(int n) {
    return briotestWait([&] { return dialog->ktcModel()->connectedKtcCount() == n; }, 10000);
  }
  // Folds the picture into one word: a running animation counts as "Enabled", and a still picture
  // is told by its tool tip.
  QString pictureState() const {
    return dialog->animation()->isAnimating() ? QStringLiteral("Enabled") : dialog->animation()->toolTip();
  }
  void sendKey(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent() delivers the key at once and straight to the dialog, whatever has the focus. It
    // doesn't take ownership, so the event can live on the stack.
    QApplication::sendEvent(dialog.get(), &press);
  }

  // Declared before the controller that is built with it, so it is destroyed after it.
  WirelessNoNamer namer;
  std::unique_ptr<DeviceController> controller;
  std::unique_ptr<WirelessConfigDialog> dialog;
};

TEST_F(WirelessDialogTest, ButtonTextsStatesAndPicture) {
  // No station is open yet, which gives the state of an empty master table.
  dialog->updateDialogState();
  auto buttons = [&] {
    return QStringList{ui().radioOnPushButton->text(), ui().radioOffPushButton->text(),
                       ui().startMeasurementPushButton->text()};
  };
  auto enabled = [&] {
    return std::vector<bool>{ui().radioOnPushButton->isEnabled(), ui().radioOffPushButton->isEnabled(),
                             ui().startMeasurementPushButton->isEnabled()};
  };
  EXPECT_EQ(buttons(), (QStringList{"Enable All Wireless Masters", "Disable All Wireless Masters",
                                    "Start Measurement on All Wireless Masters"}));
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(pictureState(), "No device");

  openStations(true);
  WirelessMasterTableModel* m = dialog->masterModel();
  struct Case {
    Status first, second;
    // Indexes, not rows: 0 stands for kStation and 1 for kStation8.
    std::vector<int> selected;
    QStringList texts;
    std::vector<bool> enabled;
    const char* picture;
  };
  const QStringList all{"Enable All Wireless Masters", "Disable All Wireless Masters",
                        "Start Measurement on All Wireless Masters"};
  const QStringList one{"Enable Wireless Master", "Disable Wireless Master", "Start Measurement on Wireless Master"};
  const QStringList two{"Enable Wireless Masters", "Disable Wireless Masters", "Start Measurement on Wireless Masters"};
  const Status off = Status::RadioDisabled, on = Status::RadioEnabled, measuring = Status::Measuring, err = Status::Error;
  // Texts and button states follow the selection, or all masters when it is empty, while the
  // picture follows both stations. So with the first on and only the second selected, just Enable
  // is offered, yet the picture is "Enabled". An enabled station outranks a measuring one in the
  // picture, and two stations in error look like no device.
  for (const Case& c : {Case{off, off, {}, all, {true, false, false}, "Disabled"},
                        Case{on, off, {}, all, {true, true, true}, "Enabled"},
                        Case{on, off, {1}, one, {true, false, false}, "Enabled"},
                        Case{on, off, {0}, one, {false, true, true}, "Enabled"},
                        Case{measuring, off, {0, 1}, two, {true, true, false}, "Measuring"},
                        Case{measuring, on, {0}, one, {false, true, false}, "Enabled"},
                        Case{err, off, {0}, one, {false, false, false}, "Disabled"},
                        Case{err, err, {0, 1}, two, {false, false, false}, "No device"}}) {
    // The statuses are written straight into the model, so each combination can be checked without
    // driving real radios into it.
    m->setStatus(kStation, c.first);
    m->setStatus(kStation8, c.second);
    std::vector<ZvDeviceId> ids;
    for (int i : c.selected) ids.push_back(i == 0 ? kStation : kStation8);
    selectMasters(ids);
    // Called after both the statuses and the selection are in place, since the texts and button
    // states depend on the two together.
    dialog->updateDialogState();
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(dialog->getSelectedWirelessMasters().size(), static_cast<int>(c.selected.size()));
    EXPECT_EQ(buttons(), c.texts);
    EXPECT_EQ(enabled(), c.enabled);
    EXPECT_EQ(pictureState(), c.picture);
  }
  // The rate and channel drop-downs stay open in every row.
  for (int row = 0; row < 2; ++row)
    for (int column : {2, 3})
      EXPECT_NE(ui().stationTableView->indexWidget(ui().stationTableView->model()->index(row, column)), nullptr);
}

TEST_F(WirelessDialogTest, RadioOnWarnsWhenAStationRefuses) {
  ScriptedUserPrompt prompt;
  openStations(true);
  // Only the second station refuses. The first must still turn on and bring its three units, which
  // shows that one failure doesn't stop the others.
  wirelessRefuse("sim:8", 0xB0);
  QTest::mouseClick(ui().radioOnPushButton, Qt::LeftButton);
  const auto calls = prompt.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "box");
  EXPECT_EQ(calls[0].icon, QMessageBox::Warning);
  EXPECT_EQ(calls[0].text, "Not all radios turned on.");
  EXPECT_EQ(calls[0].title, "Warning");
  EXPECT_EQ(calls[0].detail, "At least one wireless master failed to turn on its radio.");
  // The busy window outlives the command: it is hidden when the work is done, not deleted, so its
  // title can still be read.
  ASSERT_NE(dialog->progressDialog(), nullptr);
  EXPECT_FALSE(dialog->progressDialog()->isVisible());
  EXPECT_EQ(dialog->progressDialog()->windowTitle(), "Enable Radio");
  EXPECT_EQ(dialog->masterModel()->status(kStation8), Status::Error);
  ASSERT_TRUE(unitsConnected(3));

  // Without the refusal both stations' units connect.
  wirelessClearFaults("sim:8");
  // Pressed again with the first radio already on. No second warning may appear, and the second
  // station's units must join the first's, 3 + 3 = 6.
  QTest::mouseClick(ui().radioOnPushButton, Qt::LeftButton);
  EXPECT_EQ(prompt.calls().size(), 1u);
  ASSERT_TRUE(unitsConnected(6));
  // Leaves the radios off before the fixture takes the dialog and the stations down.
  dialog->setRadioState(false);
}

TEST_F(WirelessDialogTest, RescanFlagAndKeys) {
  openStations(false);
  QSignalSpy rescans(dialog.get(), &WirelessConfigDialog::scanAllPortsClicked);
  dialog->show();
  EXPECT_EQ(ui().closePushButton->text(), "Close");
  // The flag must come from the change from enabled to disabled; the enabled status alone doesn't
  // raise it.
  dialog->masterModel()->setStatus(kStation, Status::RadioEnabled);
  EXPECT_FALSE(dialog->isRescanRequired());
  dialog->masterModel()->setStatus(kStation, Status::RadioDisabled);
  EXPECT_TRUE(dialog->isRescanRequired());
  EXPECT_EQ(ui().closePushButton->text(), "Close*");
  EXPECT_EQ(ui().closePushButton->toolTip(), "Close this dialog and rescan devices");
  // Escape and Enter do nothing.
  sendKey(Qt::Key_Escape);
  sendKey(Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(rescans.count(), 0);
  // With the flag raised, closing hides the dialog and asks for exactly one scan.
  QTest::mouseClick(ui().closePushButton, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(rescans.count(), 1);
  // With the station measuring, the dialog shown again must have lost the star left from the
  // previous round.
  dialog->masterModel()->setStatus(kStation, Status::Measuring);
  dialog->show();
  EXPECT_EQ(ui().closePushButton->text(), "Close");
  EXPECT_EQ(ui().closePushButton->toolTip(), "Close this dialog");
  // F5 asks for a scan and keeps the dialog.
  dialog->masterModel()->setStatus(kStation, Status::RadioDisabled);
  // F5 must lower the flag as well as ask for the scan. Otherwise the close below would ask for
  // the same scan again and the count would reach 3.
  sendKey(Qt::Key_F5);
  EXPECT_EQ(rescans.count(), 2);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isRescanRequired());
  QTest::mouseClick(ui().closePushButton, Qt::LeftButton);
  EXPECT_EQ(rescans.count(), 2);
}

TEST_F(WirelessDialogTest, ContextMenus) {
  ScriptedUserPrompt prompt;
  openStations(true);
  // Returns the entries of the latest prompt, with an empty string where one group of entries is
  // separated from the next. At least one menu must have been opened before it is called.
  auto lastMenu = [&] { return prompt.calls().back().entries; };
  QSignalSpy rescans(dialog.get(), &WirelessConfigDialog::scanAllPortsClicked);

  // The dialog's background and the unit table without a selection.
  emit dialog->customContextMenuRequested(QPoint());
  EXPECT_EQ(lastMenu(), QStringList{"Rescan for Hardware"});
  // The answer is queued before the menu is requested, because the menu is handled inside the
  // emit. The menu before this one had no answer and took no action, so the scan count below is 1.
  prompt.menuAnswers << "Rescan for Hardware";
  emit ui().ktcTableView->customContextMenuRequested(QPoint());
  EXPECT_EQ(lastMenu(), QStringList{"Rescan for Hardware"});
  EXPECT_EQ(rescans.count(), 1);

  // The master table: singular and plural texts, each enabled by its test.
  emit ui().stationTableView->customContextMenuRequested(QPoint());
  EXPECT_EQ(lastMenu(), (QStringList{"Enable All Wireless Masters", "Disable All Wireless Masters", "",
                                     "Start Measurement on All Wireless Masters", "", "Rescan for Hardware"}));
  // With one station selected the texts turn singular, and the entries act on that station alone.
  selectMasters({kStation});
  emit ui().stationTableView->customContextMenuRequested(QPoint());
  EXPECT_EQ(lastMenu().mid(0, 4), (QStringList{"Enable Wireless Master", "Disable Wireless Master", "",
                                               "Start Measurement on Wireless Master"}));
  // A disabled entry is not taken: the radio stays off.
  prompt.menuAnswers << "Disable Wireless Master";
  // The radio is still off, so "Disable" is greyed out, and the scripted answer that names it must
  // have no effect.
  emit ui().stationTableView->customContextMenuRequested(QPoint());
  EXPECT_FALSE(control->isRadioEnabled(kStation));
  prompt.menuAnswers << "Enable Wireless Master";
  emit ui().stationTableView->customContextMenuRequested(QPoint());
  EXPECT_TRUE(control->isRadioEnabled(kStation));
  // The second station was not selected, so its radio must stay untouched.
  EXPECT_FALSE(control->isRadioEnabled(kStation8));
  selectMasters({kStation, kStation8});
  emit ui().stationTableView->customContextMenuRequested(QPoint());
  EXPECT_EQ(lastMenu().mid(0, 4), (QStringList{"Enable Wireless Masters", "Disable Wireless Masters", "",
                                               "Start Measurement on Wireless Masters"}));
  // Only the first radio was turned on, hence three units and not six, even though both stations
  // are selected now.
  ASSERT_TRUE(unitsConnected(3));

  // The unit table with units selected: reject, then accept, for a master.
  QSignalSpy rejected(dialog->ktcModel(), &KtcTableModel::ktcRejected);
  QSignalSpy connected(dialog->ktcModel(), &KtcTableModel::ktcConnected);
  ui().ktcTableView->selectRow(0);
  // Row 0 depends on the sorting, so the unit is read back here and compared by its id in the
  // signals below.
  const QList<ZvDeviceId> units = dialog->getSelectedKtcs();
  ASSERT_EQ(units.size(), 1);
  prompt.menuAnswers << "Reject for Wireless Master: 00C20004";
  emit ui().ktcTableView->customContextMenuRequested(QPoint());
  // Both masters are offered in each group, also 00C20008, whose radio is off.
  EXPECT_EQ(lastMenu(), (QStringList{"Reject for Wireless Master: 00C20004", "Reject for Wireless Master: 00C20008", "",
                                     "Accept for Wireless Master: 00C20004", "Accept for Wireless Master: 00C20008", "",
                                     "Rescan for Hardware"}));
  // wait() sees only a signal that comes after the call. The count covers a rejection that was
  // already reported while the menu was handled.
  ASSERT_TRUE(rejected.wait(10000) || rejected.count() > 0);
  EXPECT_TRUE(rejected.at(0).at(0).value<KtcInfo>().deviceId == units[0]);
  // Drops whatever was reported before the unit is accepted, so entry 0 below belongs to the
  // acceptance.
  connected.clear();
  prompt.menuAnswers << "Accept for Wireless Master: 00C20004";
  emit ui().ktcTableView->customContextMenuRequested(QPoint());
  ASSERT_TRUE(briotestWait([&] { return connected.count() > 0; }, 10000));
  EXPECT_TRUE(connected.at(0).at(0).value<KtcInfo>().deviceId == units[0]);
  // Still the one scan from the start: enabling, rejecting and accepting ask for none.
  EXPECT_EQ(rescans.count(), 1);
  dialog->setRadioState(false);
}

TEST_F(WirelessDialogTest, LayoutIsStoredOnHideAndRestoredOnShow) {
  openStations(false);
  dialog->show();
  EXPECT_EQ(dialog->size(), QSize(677, 507));  // nothing stored
  dialog->resize(1200, 640);
  // The size is read back, not assumed to be 1200 x 640, because minimum sizes or the window
  // system may change what was asked for.
  const QSize resized = dialog->size();
  ui().ktcTableView->horizontalHeader()->resizeSection(0, 150);
  // Taken before the hide, as this is the state that the hide is expected to store.
  const QByteArray vertical = ui().verticalSplitter->saveState();
  dialog->hide();
  QSettings settings;
  settings.beginGroup("WirelessConfigurationDialog");
  EXPECT_EQ(settings.value("Size").toSize(), resized);
  EXPECT_FALSE(settings.value("KeldaStationListState").toByteArray().isEmpty());
  EXPECT_EQ(settings.value("WirelessConfigurationVSplitterPos").toByteArray(), vertical);
  EXPECT_TRUE(settings.contains("Position"));
  // The channels are stored at the top level, outside the dialog's group, so the group has to be
  // left before they are looked up.
  settings.endGroup();
  EXPECT_TRUE(settings.contains("StationRadioChannel"));

  // A new dialog takes the stored layout when shown; a refused header state leaves the form's.
  settings.setValue("WirelessConfigurationDialog/KeldaStationListState", QByteArray("not a header"));
  settings.sync();
  // The new dialog is built while the old one still exists; the old one is deleted by the
  // assignment.
  dialog = std::make_unique<WirelessConfigDialog>(*control, *controller);
  dialog->show();
  EXPECT_EQ(dialog->size(), resized);
  EXPECT_EQ(ui().ktcTableView->horizontalHeader()->sectionSize(0), 150);
  // 110 is the form's own width, so the refused state has changed nothing in this header.
  EXPECT_EQ(ui().stationTableView->horizontalHeader()->sectionSize(0), 110);
  dialog->hide();
  // The next step reads the settings file itself, so pending changes must be written out first.
  settings.sync();
  QStringList keys;
  for (const QString& line : pythonIniLines())
    if (line.startsWith("WirelessConfigurationDialog/")) keys << line.mid(28, line.indexOf('=') - 28);
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"KeldaStationListState", "KtcListState", "Position", "Size",
                               "WirelessConfigurationSplitterPos", "WirelessConfigurationVSplitterPos"}));
}

// A dialog whose master table gives an empty header state; it notes the stored channels
// at the moment its own keys are being saved.
class EmptyHeaderDialog : public WirelessConfigDialog {
 public:
  using WirelessConfigDialog::WirelessConfigDialog;
  // Mutable because it is filled inside a const method.
  mutable QVariantMap channelsWhenSaving;

 protected:
  QByteArray masterHeaderState() const override {
    // A new QSettings object sees what others in the process have set for the same file, even
    // before a sync, so this shows whether the channels were already written.
    channelsWhenSaving = QSettings().value("StationRadioChannel").toMap();
    return {};
  }
};

// The channels are restored before the dialog's own keys (the model's reload sees the form's
// size and header) and saved before them. An empty header state is not stored, so the earlier
// one survives the hide.
TEST_F(WirelessDialogTest, ChannelsComeFirstAndAnEmptyHeaderStateKeepsTheEarlierOne) {
  openStations(false);
  QHeaderView* stations = ui().stationTableView->horizontalHeader();
  dialog->show();
  ASSERT_EQ(stations->sectionSize(0), 110);  // the form's
  // 160 differs from the form's 110, so it can later be told whether the stored or the form's
  // header is in use.
  stations->resizeSection(0, 160);
  dialog->resize(1000, 600);
  dialog->hide();
  QSettings settings;
  const QByteArray earlier = settings.value("WirelessConfigurationDialog/KeldaStationListState").toByteArray();
  ASSERT_FALSE(earlier.isEmpty());
  const QSize stored = settings.value("WirelessConfigurationDialog/Size").toSize();

  // A channel that the station would not get by itself, as the first free one is 11, so finding 20
  // later proves that the stored value was read.
  settings.setValue("StationRadioChannel", QVariantMap{{"00C20004", 20}});
  auto* empty = new EmptyHeaderDialog(*control, *controller);
  // The fixture now owns the dialog. `empty` is kept alongside to reach channelsWhenSaving, and is
  // valid until `dialog` is replaced.
  dialog.reset(empty);
  // The old header was deleted with the old dialog, so the pointer has to be fetched again before
  // the lambda below uses it.
  stations = ui().stationTableView->horizontalHeader();
  const QSize form = dialog->size();
  // If the two sizes were equal, the check at the first reload could not tell the form's size from
  // the restored one.
  ASSERT_NE(form, stored);
  std::vector<std::pair<QSize, int>> atReload;  // the dialog's size and first column at each reload
  // The lambda reads `dialog`, `stations` and `atReload` by reference, so all three must be alive
  // whenever this model resets. The connection ends with the model.
  QObject::connect(dialog->masterModel(), &QAbstractItemModel::modelReset, [&] {
    atReload.emplace_back(dialog->size(), stations->sectionSize(0));
  });
  dialog->show();
  ASSERT_FALSE(atReload.empty());
  // The first reload must still find the form's size and the width 110. If the layout were
  // restored first, it would find the stored size and 160.
  EXPECT_EQ(atReload.front(), std::make_pair(form, 110));
  EXPECT_EQ(dialog->masterModel()->channel(kStation), 20);
  EXPECT_EQ(dialog->size(), stored);
  EXPECT_EQ(stations->sectionSize(0), 160);

  // Column 3 holds the channel. The new value 22 differs from the stored 20, so the check after
  // the hide shows which of them had been written by then.
  ASSERT_TRUE(dialog->masterModel()->setData(dialog->masterModel()->index(0, 3), 22));
  stations->resizeSection(0, 90);
  dialog->resize(1100, 560);
  const QSize resized = dialog->size();
  dialog->hide();
  // The note was taken while the header was being asked for, so 22 must have been saved before the
  // dialog's own keys.
  EXPECT_EQ(empty->channelsWhenSaving, (QVariantMap{{"00C20004", 22}}));
  settings.sync();
  EXPECT_EQ(settings.value("WirelessConfigurationDialog/KeldaStationListState").toByteArray(), earlier);
  EXPECT_EQ(settings.value("WirelessConfigurationDialog/Size").toSize(), resized);  // the rest is stored

  dialog = std::make_unique<WirelessConfigDialog>(*control, *controller);
  dialog->show();
  // A plain dialog gets 160, the width from the first hide. The 90 set in between was lost with
  // the empty header state.
  EXPECT_EQ(ui().stationTableView->horizontalHeader()->sectionSize(0), 160);
  dialog->hide();
}

TEST_F(WirelessDialogTest, BusyWindowOfAStart) {
  // No targets: hidden at once.
  dialog->updateDialogState();
  QTest::mouseClick(ui().startMeasurementPushButton, Qt::LeftButton);  // disabled: nothing
  // The busy window is created by the first command, so it is still null after a click that did
  // nothing.
  EXPECT_EQ(dialog->progressDialog(), nullptr);
  // Calls the slot by name, past the disabled button, to reach the case of a start without any
  // station.
  QMetaObject::invokeMethod(dialog.get(), "handleStartMeasurementButtonPressed");
  ASSERT_NE(dialog->progressDialog(), nullptr);
  EXPECT_FALSE(dialog->progressDialog()->isVisible());

  openStations(false);
  dialog->show();
  QTest::mouseClick(ui().radioOnPushButton, Qt::LeftButton);
  ASSERT_TRUE(unitsConnected(3));
  QTest::mouseClick(ui().startMeasurementPushButton, Qt::LeftButton);
  EXPECT_TRUE(dialog->progressDialog()->isVisible());
  EXPECT_EQ(dialog->progressDialog()->labelText(), "Starting Measurement...");
  // The window stays until the station reports that it measures, which takes a moment, so the end
  // is waited for and not expected at once.
  ASSERT_TRUE(briotestWait([&] { return !dialog->progressDialog()->isVisible(); }, 15000));
  EXPECT_EQ(dialog->masterModel()->status(kStation), Status::Measuring);
  {
    // The requester lives in a block of its own, so the test's hold on the device ends before the
    // next start.
    BrioDeviceRequester r(*control, kStation);
    ASSERT_TRUE(r.device()->gotoConfig());
  }
  // A refused start: hidden on 305.
  ASSERT_TRUE(briotestWait([&] { return dialog->masterModel()->status(kStation) == Status::RadioEnabled; }, 15000));
  wirelessRefuse("sim:3", 0x10);
  // Created before the click, so that an error reported at once is not missed.
  QSignalSpy errors(dialog->masterModel(), &WirelessMasterTableModel::error);
  QTest::mouseClick(ui().startMeasurementPushButton, Qt::LeftButton);
  EXPECT_TRUE(dialog->progressDialog()->isVisible());
  ASSERT_TRUE(briotestWait([&] { return errors.count() > 0; }, 30000));
  // The second argument of error() is the result code. The window must already be hidden by the
  // time the error is seen here.
  EXPECT_EQ(errors.at(0).at(1).toInt(), 305);
  EXPECT_FALSE(dialog->progressDialog()->isVisible());
  dialog->setRadioState(false);
}

TEST_F(WirelessDialogTest, CapturedStationAndUnits) {
  // A test before this one may have left another style, and the bar lengths are compared with what
  // the current style draws.
  QApplication::setStyle(QStringLiteral("Fusion"));
  openStations(false);
  dialog->move(0, 0);
  dialog->resize(900, 500);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  QTest::mouseClick(ui().radioOnPushButton, Qt::LeftButton);
  ASSERT_TRUE(unitsConnected(3));
  // The station's green square depends on the polled status, which can arrive later than the
  // units.
  ASSERT_TRUE(briotestWait([&] { return dialog->masterModel()->status(kStation) == Status::RadioEnabled; }, 5000));
  QTableView* units = ui().ktcTableView;
  // The last check expects the signal strength to fall by 3 from row to row, which holds when the
  // units are in the order of their ids.
  units->sortByColumn(0, Qt::AscendingOrder);
  // Widens the signal column. At 200 px one percentage point is about 2 px, so the tolerance below
  // amounts to about one point.
  units->setColumnWidth(4, 200);
  QApplication::processEvents();
  QImage shot;
  // Maps from the table's viewport to the dialog, as the shot shows the whole dialog and not a
  // single table.
  const auto cellIn = [&](QTableView* view, int row, int column) {
    QRect cell = view->visualRect(view->model()->index(row, column));
    cell.moveTopLeft(view->viewport()->mapTo(dialog.get(), cell.topLeft()));
    return cell;
  };
  // The decorations: the colour square left in the first cell.
  auto decorationHolds = [&](QTableView* view, int row, const QColor& colour) {
    const QRect cell = cellIn(view, row, 0);
    for (int x = cell.left(); x < cell.left() + 24; ++x)
      if (shot.pixelColor(x, cell.center().y()) == colour) return true;
    return false;
  };
  const QColor chunk = units->palette().color(QPalette::Active, QPalette::Highlight);
  if (onXScreen()) {
    // Under xvfb-run: the real window as the X server shows it, once its rows are painted.
    const QRect area(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    QImage screen;
    // Exposure doesn't mean that all rows are painted. The capture is repeated until the station's
    // square and each unit's square and bar are on the screen; only then is it used for the
    // checks.
    ASSERT_TRUE(briotestWait([&] {
      QCoreApplication::processEvents();
      screen = xScreenCapture();
      if (screen.isNull()) return false;
      shot = screen.copy(area);
      if (!decorationHolds(ui().stationTableView, 0, QColor(Qt::green))) return false;
      for (int row = 0; row < 3; ++row)
        if (!decorationHolds(units, row, QColor(Qt::green)) || chunkRun(shot, cellIn(units, row, 4), chunk) == 0)
          return false;
      return true;
    }, 20000)) << "the station and its units are not on the screen";
    if (const char* path = std::getenv("ORBISCOPE_WIRELESS_SHOT")) screen.save(QString::fromLocal8Bit(path));
  } else {
    shot = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* path = std::getenv("ORBISCOPE_WIRELESS_SHOT")) shot.save(QString::fromLocal8Bit(path));
  }
  EXPECT_TRUE(decorationHolds(ui().stationTableView, 0, QColor(Qt::green)));
  // The bar lengths as awk computes them.
  QProcess awk;
  awk.start("awk", {"BEGIN{n=split(\"-45 -48 -51\",v,\" \"); for(i=1;i<=n;i++)"
                    " print int(log(100*(v[i]+100)/60)*100/log(100))}"});
  ASSERT_TRUE(awk.waitForFinished(30000));
  const QStringList expected = QString::fromUtf8(awk.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // Checks the script as well as the number of lines, so expected[row] below is within the list.
  // For -48, x = 100*52/60 = 86.67, and its logarithm gives 96.9, cut to 96.
  ASSERT_EQ(expected, (QStringList{"98", "96", "95"}));
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(decorationHolds(units, row, QColor(Qt::green)));
    // Ties each row to its awk figure: rows 0, 1 and 2 must hold -45, -48 and -51, in the order
    // given to the script.
    EXPECT_EQ(units->model()->index(row, 4).data().toInt(), -45 - 3 * row);
    const QRect cell = cellIn(units, row, 4);
    EXPECT_NEAR(chunkRun(shot, cell, chunk), styleBarRun(cell.size(), expected[row].toInt(), chunk), 2);
  }
  dialog->hide();
  dialog->setRadioState(false);
}

}  // namespace
