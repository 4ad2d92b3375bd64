// The device list dock's widget over simulated devices: the selection the device commands
// use, context menus through the prompt, the delegate's painting, the column width, the
// progress dialog and the plot availability.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include "briodevicerequester.h"
#include "devicelist.h"
#include "devicelistdelegate.h"
#include "devicemodel_test_helpers.h"
#include "devicetreeview.h"
#include "fileplaybackmanager.h"
#include "plotmanager.h"
#include "progressbardelegate.h"
#include "progressdialog.h"
#include "recording_style.h"
#include "userprompt_test_helpers.h"

namespace {

// Keeps the stored settings away from those of the user and empties them before each test. The
// lists are built on the control and model of the base fixture, so a test has to drop its list
// before TearDown; the local unique_ptr does that.
class DeviceListTest : public DeviceModelFixture {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder lasts until the program ends. The path is set before any list exists
    // because QSettings::setPath does not affect QSettings objects that were created earlier.
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // This static function hides the one of the base class, so the base version runs only because
    // it is called here.
    DeviceModelFixture::SetUpTestSuite();
  }
  void SetUp() override {
    DeviceModelFixture::SetUp();
    // The folder is shared by the whole suite. Without this, a column width saved by one test
    // would be restored in the next.
    QSettings().clear();
  }
  std::unique_ptr<DeviceList> makeList() { return std::make_unique<DeviceList>(*control, *model); }
};

// Reduces ids to their numbers in the same order, so expected selections can be written as plain
// lists.
std::vector<uint64_t> numbers(const std::vector<ZvDeviceId>& ids) {
  std::vector<uint64_t> out;
  for (const ZvDeviceId& id : ids) out.push_back(id.number);
  return out;
}

using Selections = std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>>;

// Each logged change is a pair of the new and the previous selection. The test goes from
// reloading, through selecting rows, to removing devices from the model and then from the control,
// checking after each step both the signal and the id that the list reports.
TEST_F(DeviceListTest, SelectionFollowsTheViewAndRemovedDevices) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  ASSERT_TRUE(open("sim:3"));
  auto list = makeList();
  Selections changes;
  QObject::connect(list.get(), &DeviceList::selectionChanged,
                   [&](const std::vector<ZvDeviceId>& now, const std::vector<ZvDeviceId>& old) {
                     changes.push_back({numbers(now), numbers(old)});
                   });
  list->reloadList();
  // Row 0 is selected in the view and is the current device.
  QItemSelectionModel* selection = list->view()->selectionModel();
  ASSERT_TRUE(selection->isRowSelected(0, QModelIndex()));
  const uint64_t first = model->deviceId(model->index(0, 0)).number;
  EXPECT_EQ(first, kSim0);
  EXPECT_EQ(list->currentlySelectedDeviceId().number, first);
  ASSERT_FALSE(changes.empty());
  // Only the last change is compared, so a reload may report more than one as long as it ends on
  // the first device.
  EXPECT_EQ(changes.back().first, std::vector<uint64_t>{first});
  // A second reload keeps the same device selected, in the view too.
  changes.clear();
  list->reloadList();
  EXPECT_TRUE(selection->isRowSelected(0, QModelIndex()));
  EXPECT_EQ(list->currentlySelectedDeviceId().number, first);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().first, std::vector<uint64_t>{first});
  // The "Product Code" row of the selected device: nothing new.
  changes.clear();
  // The first child of a device row is its group of information rows, and the first child of that
  // group is the product code.
  const QModelIndex info = model->index(0, 0, model->index(0, 0));
  const QModelIndex productCode = model->index(0, 0, info);
  ASSERT_EQ(productCode.data().toString(), "Product Code");
  // The selected row in the view changes, but it still belongs to sim:0. The list tracks devices
  // rather than rows, so it must not report anything.
  selection->select(productCode, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(changes.empty());
  // Another device's row selects that device.
  selection->select(model->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(changes, (Selections{{{kSim1}, {kSim0}}}));
  EXPECT_EQ(list->currentlySelectedDeviceId().number, kSim1);
  // Removing another device says nothing; removing the selected one says so once.
  changes.clear();
  // The rows move up after this removal, which is why sim:3 is looked up by its id further down
  // and not by a row number.
  model->removeDevice(briotestId(kSim0));
  EXPECT_TRUE(changes.empty());
  model->removeDevice(briotestId(kSim1));
  EXPECT_EQ(changes, (Selections{{{}, {kSim1}}}));
  EXPECT_EQ(list->currentlySelectedDeviceId().number, 0u);
  // A stored id whose device is gone gives the empty id.
  selection->select(model->getModelIndex(briotestId(kSim3), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(list->currentlySelectedDeviceId().number, kSim3);
  // Here the control drops the device while the list still has its id stored. The list has to
  // check that the device exists each time it is asked, since the stored id alone would still name
  // sim:3.
  control->deleteDeviceAndChildren(briotestId(kSim3));
  EXPECT_FALSE(control->isValidExistingDevice(briotestId(kSim3)));
  EXPECT_EQ(list->currentlySelectedDeviceId().number, 0u);
  EXPECT_TRUE(list->currentlySelectedDeviceIds().empty());
}

// Sends real context menu events to the view and lets the scripted prompt choose an entry, so the
// path from the click to the removed device is covered without a menu on screen. Positions without
// a device row must not reach the prompt at all.
TEST_F(DeviceListTest, ContextMenusRunThroughThePrompt) {
  ASSERT_TRUE(open("sim:0"));
  ASSERT_TRUE(open("sim:1"));
  auto list = makeList();
  list->resize(500, 600);
  list->show();
  // The positions below come from the layout of the view, so the window has to be shown first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
  list->reloadList();
  DeviceTreeView* view = list->view();
  const QModelIndex device = model->getModelIndex(briotestId(kSim1), 0);
  // Both levels have to be open, because a row inside a collapsed parent has no visible rectangle
  // to click on.
  view->expand(device);
  const QModelIndex info = model->index(0, 0, device);
  view->expand(info);
  QModelIndex firmware;
  // Finds the row by its label, so the test does not depend on its position in the group.
  for (int r = 0; r < model->rowCount(info); ++r)
    if (model->index(r, 0, info).data().toString() == "Firmware Revision") firmware = model->index(r, 0, info);
  ASSERT_TRUE(firmware.isValid());
  ScriptedUserPrompt prompt;
  // The answer must be in place before the event is sent: sendEvent returns only after the handler
  // has run, and the menu is answered inside it.
  prompt.menuAnswers << "Disconnect";
  const QPoint at = view->visualRect(firmware).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &click);
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, "menu");
  EXPECT_EQ(prompt.calls()[0].entries, QStringList{"Disconnect"});
  EXPECT_FALSE(model->getModelIndex(briotestId(kSim1), 0).isValid());
  // Disconnecting one of two devices leaves one row, and the control must have let go of the
  // device as well as the model.
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_FALSE(control->isValidExistingDevice(briotestId(kSim1)));
  // Below the last row: no menu.
  const QPoint below(10, view->viewport()->height() - 2);
  // Makes sure that the point really lies below the last row. If the rows filled the view, the
  // click would hit a device and the check after it would mean something else.
  ASSERT_FALSE(view->indexAt(below).isValid());
  QContextMenuEvent empty(QContextMenuEvent::Mouse, below, view->viewport()->mapToGlobal(below));
  QApplication::sendEvent(view->viewport(), &empty);
  EXPECT_EQ(prompt.calls().size(), 1u);
  // A model that is not the device model opens nothing.
  QStandardItemModel other(1, 2);
  DeviceListDelegate delegate(*control);
  delegate.showContextMenu(other.index(0, 0), QPoint());
  EXPECT_EQ(prompt.calls().size(), 1u);
}

// Tests the test double itself, since other tests rely on it. Answers are taken in order from one
// queue for each group of calls, and every call is logged in a common list, whatever its kind.
TEST_F(DeviceListTest, PromptLogsAndAnswersEveryKind) {
  ScriptedUserPrompt prompt;
  EXPECT_EQ(&UserPrompt::instance(), &prompt);
  prompt.boxAnswers << QMessageBox::Yes;
  prompt.dialogAnswers << QDialog::Accepted << 7;
  // The three file questions share this queue: the folder takes the first entry, opening takes the
  // second and saving the third.
  prompt.fileAnswers << "/tmp/a" << "/tmp/b.ktb" << "";
  UserPrompt::Box box;
  box.icon = QMessageBox::Warning;
  box.title = "T";
  box.text = "X";
  box.buttons = QMessageBox::Yes | QMessageBox::No;
  box.defaultButton = QMessageBox::No;
  EXPECT_EQ(UserPrompt::instance().messageBox(nullptr, box), QMessageBox::Yes);
  EXPECT_EQ(UserPrompt::instance().messageBox(nullptr, box), QMessageBox::No);  // script empty: default
  QDialog dialog;
  dialog.setObjectName("someDialog");
  EXPECT_EQ(UserPrompt::instance().exec(&dialog), QDialog::Accepted);
  // Created after exec, so it sees only what the following open does. That call must return before
  // the dialog finishes, which is why the count is still 0 and the result arrives once the event
  // loop runs.
  QSignalSpy finished(&dialog, &QDialog::finished);
  UserPrompt::instance().open(&dialog);
  EXPECT_EQ(finished.count(), 0);  // answered later
  ASSERT_TRUE(finished.wait(5000));
  // 7 is the second dialog answer; exec has already used the first.
  EXPECT_EQ(finished.first().first().toInt(), 7);
  QMenu menu;
  QAction* a = menu.addAction("A");
  QAction* b = menu.addAction("B");
  QSignalSpy triggered(b, &QAction::triggered);
  // An answer is matched against the text of the entries. "B" returns and triggers that action,
  // while "none" matches nothing and gives a null pointer.
  prompt.menuAnswers << "B" << "none";
  EXPECT_EQ(UserPrompt::instance().execMenu(&menu, QPoint()), b);
  EXPECT_EQ(triggered.count(), 1);
  EXPECT_EQ(UserPrompt::instance().execMenu(&menu, QPoint()), nullptr);
  (void)a;
  EXPECT_EQ(UserPrompt::instance().existingDirectory(nullptr, "Folder", "/"), "/tmp/a");
  EXPECT_EQ(UserPrompt::instance().openFileName(nullptr, "Open", "/", "*.ktb"), "/tmp/b.ktb");
  EXPECT_EQ(UserPrompt::instance().saveFileName(nullptr, "Save", "/", "*.ktb"), "");
  QStringList kinds;
  for (const auto& c : prompt.calls()) kinds << c.kind;
  EXPECT_EQ(kinds, (QStringList{"box", "box", "exec", "open", "menu", "menu", "directory", "openFile", "saveFile"}));
  const auto calls = prompt.calls();
  EXPECT_EQ(calls[0].icon, QMessageBox::Warning);
  EXPECT_EQ(calls[0].title, "T");
  EXPECT_EQ(calls[0].text, "X");
  EXPECT_EQ(calls[2].objectName, "someDialog");
  // Index 4 is the first menu: two boxes, one exec and one open come before it.
  EXPECT_EQ(calls[4].entries, (QStringList{"A", "B"}));
  EXPECT_EQ(calls[6].title, "Folder");
  for (const auto& c : calls) EXPECT_EQ(c.thread, QThread::currentThread());
}

// Replaces the application style with one that notes the progress bars and combo boxes it is asked
// to draw. Each row type can then be checked by the options the delegate passed on, without
// comparing pixels.
TEST_F(DeviceListTest, DelegatePaintsByRowType) {
  auto* style = new RecordingStyle;
  QApplication::setStyle(style);  // the application owns it
  QStandardItemModel rows(1, 2);
  // Paints one cell and leaves in the style only what that cell drew, because both lists are
  // emptied first. A null delegate means a new DeviceListDelegate. The value goes in the display
  // role and the row type in its own role, which is where the delegate finds them.
  auto paint = [&](QStyledItemDelegate* styled, DeviceListTreeItem::Type type, const QVariant& value, int column = 1) {
    style->bars.clear();
    style->combos.clear();
    rows.setData(rows.index(0, column), value, Qt::DisplayRole);
    rows.setData(rows.index(0, column), static_cast<int>(type), DeviceListTreeItem::TypeRole);
    QImage image(200, 24, QImage::Format_ARGB32);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 24);
    option.palette = QApplication::palette();
    if (styled) {
      styled->paint(&painter, option, rows.index(0, column));
    } else {
      DeviceListDelegate delegate(*control);
      delegate.paint(&painter, option, rows.index(0, column));
    }
  };
  struct Level {
    QVariant value;
    int progress;
    QString text;
    bool readOnly;
  };
  // Both ends of 0 to 100 are valid levels. One step outside on either side, 101 or -1, has to
  // give an empty bar that reads "N/A" and is marked read-only.
  for (const Level& l : {Level{75, 75, "75%", false}, Level{0, 0, "0%", false}, Level{100, 100, "100%", false},
                         Level{101, 0, "N/A", true}, Level{-1, 0, "N/A", true}}) {
    paint(nullptr, DeviceListTreeItem::Percentage, l.value);
    ASSERT_EQ(style->bars.size(), 1u) << l.value.toInt();
    EXPECT_EQ(style->bars[0].progress, l.progress);
    EXPECT_EQ(style->bars[0].text, l.text);
    EXPECT_EQ(style->bars[0].minimum, 0);
    EXPECT_EQ(style->bars[0].maximum, 100);
    EXPECT_TRUE(style->bars[0].textVisible);
    EXPECT_EQ(bool(style->bars[0].state & QStyle::State_ReadOnly), l.readOnly);
    EXPECT_TRUE(style->combos.empty());
  }
  paint(nullptr, DeviceListTreeItem::YesNo, true);
  ASSERT_EQ(style->combos.size(), 1u);
  EXPECT_EQ(style->combos[0].currentText, "Yes");
  paint(nullptr, DeviceListTreeItem::YesNo, false);
  ASSERT_EQ(style->combos.size(), 1u);
  EXPECT_EQ(style->combos[0].currentText, "No");
  paint(nullptr, DeviceListTreeItem::Choice, "Two");
  ASSERT_EQ(style->combos.size(), 1u);
  EXPECT_EQ(style->combos[0].currentText, "Two");
  EXPECT_EQ(style->combos[0].subControls, QStyle::SC_All);
  paint(nullptr, DeviceListTreeItem::FilterProfile, "general");
  ASSERT_EQ(style->combos.size(), 1u);
  // Unlike the choice row above, which asks for all parts of a combo box, a filter profile draws
  // just the frame, so no arrow appears.
  EXPECT_EQ(style->combos[0].subControls, QStyle::SC_ComboBoxFrame);
  for (DeviceListTreeItem::Type t : {DeviceListTreeItem::Text, DeviceListTreeItem::ReadOnly}) {
    paint(nullptr, t, 75);
    EXPECT_TRUE(style->bars.empty() && style->combos.empty()) << t;
  }
  paint(nullptr, DeviceListTreeItem::Percentage, 75, 0);  // other columns: standard painting
  EXPECT_TRUE(style->bars.empty());
  // The progress-bar delegate shows the bare number.
  ProgressBarDelegate bare;
  // The device list delegate draws no bar for a ReadOnly row, as checked above, so a bar here
  // shows that this delegate does not go by the row type. 40 is shown without a percent sign, and
  // 140 is out of range.
  paint(&bare, DeviceListTreeItem::ReadOnly, 40);
  ASSERT_EQ(style->bars.size(), 1u);
  EXPECT_EQ(style->bars[0].progress, 40);
  EXPECT_EQ(style->bars[0].text, "40");
  paint(&bare, DeviceListTreeItem::ReadOnly, 140);
  ASSERT_EQ(style->bars.size(), 1u);
  EXPECT_EQ(style->bars[0].text, "N/A");
  // Setting a new style deletes the recording one, so the style pointer must not be used after
  // this line. It also gives later tests a normal style again.
  QApplication::setStyle(QStringLiteral("Fusion"));
}

// A plain QProgressDialog hides itself when it reaches the maximum or is canceled. This one has to
// stay in both cases and also refuse close(), so that its owner decides when it goes.
TEST_F(DeviceListTest, ProgressDialogStaysOpenUntilItsOwnerClosesIt) {
  ProgressDialog dialog;
  dialog.setMinimumDuration(0);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.minimum(), 0);
  EXPECT_EQ(dialog.maximum(), 100);
  // With the automatic reset of QProgressDialog the value would not stay at 100 and the dialog
  // would disappear.
  dialog.setValue(100);
  EXPECT_TRUE(dialog.isVisible());  // open at the maximum
  EXPECT_EQ(dialog.value(), 100);
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
  QSignalSpy canceled(&dialog, &QProgressDialog::canceled);
  auto* abort = dialog.findChild<QPushButton*>();
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->text(), "Abort");
  // The click must emit canceled once and leave the dialog open, so the owner can stop the work
  // first.
  abort->click();
  EXPECT_EQ(canceled.count(), 1);
  EXPECT_TRUE(dialog.isVisible());  // Abort only reports
}

// Follows the width through its whole life: the default of 100, saving on destruction, restoring
// when a list is built, ignoring unusable values, and saving on request.
TEST_F(DeviceListTest, ColumnWidthIsKeptInTheSettings) {
  {
    auto list = makeList();
    EXPECT_EQ(list->view()->columnWidth(0), 100);
    list->view()->setColumnWidth(0, 180);
  }  // the view saves on destruction
  EXPECT_EQ(QSettings().value("Devicelist/columnWidth").toInt(), 180);
  // Written before the list is made, because the width is read while the list is being built.
  QSettings().setValue("Devicelist/columnWidth", 250);
  auto list = makeList();
  EXPECT_EQ(list->view()->columnWidth(0), 250);
  // Neither a text nor a negative number is a usable width. Restoring must then leave the column
  // at 250 and not fall back to the default.
  for (const QVariant& bad : {QVariant("wide"), QVariant(-5)}) {
    QSettings().setValue("Devicelist/columnWidth", bad);
    list->restoreColumnWidth();
    EXPECT_EQ(list->view()->columnWidth(0), 250);
  }
  list->view()->setColumnWidth(0, 321);
  list->saveColumnWidth();
  QSettings settings;
  // Writes pending changes to disk. QSettings objects in one process share what they hold in
  // memory, so only another process can show that the value reached the file.
  settings.sync();
  // Read back by an independent parser.
  QProcess python;
  // Needs python3 on the path and a settings file in INI form, as the native format is on Linux.
  // The program prints the single value that it reads from the section.
  python.start("python3", {"-c",
                           "import configparser,sys\n"
                           "c=configparser.ConfigParser()\n"
                           "c.read(sys.argv[1])\n"
                           "print(c['Devicelist']['columnWidth'])",
                           settings.fileName()});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "321")
      << python.readAllStandardError().toStdString();
}

// Plot availability.

ZvSimDeviceConfig withOutput(ZvSimDeviceConfig d, std::initializer_list<ZvDataIdentifier> ids) {
  // Works on a copy of the configuration and starts its outputs afresh. Temperature and
  // acceleration, for example, fill entries 0 and 1 at a frequency of 100 and leave a count of 2.
  // The list must not be longer than the output array.
  d.outputCount = 0;
  for (ZvDataIdentifier id : ids) {
    d.output[d.outputCount].dataIdentifier = id;
    d.output[d.outputCount++].frequency = 100;
  }
  return d;
}

// The three devices differ in what they send: sim:0 only orientation, sim:1 temperature and
// acceleration, sim:2 only acceleration. The flags must be the union over all recorded devices,
// and the signal must come only when that union changes.
TEST_F(DeviceListTest, PlotAvailabilityFollowsTheDevicesData) {
  FilePlaybackManager playback(*control);
  {
    PlotManager fresh(*control, playback);
    // Without any device, the view types 6, 10, 12, 13 and 14 are available and the rest up to 14
    // are not.
    for (int t = 0; t <= 14; ++t)
      EXPECT_EQ(fresh.viewTypePlotAvailable(t), t == 6 || t == 10 || t == 12 || t > 11) << t;
    EXPECT_FALSE(fresh.orientationPlotAvailable() || fresh.inertialPlotAvailable() || fresh.statusPlotAvailable() ||
                 fresh.velocityPlotAvailable() || fresh.positionPlotAvailable() || fresh.altitudePlotAvailable() ||
                 fresh.satInfoPlotAvailable() || fresh.utcTimePlotAvailable() || fresh.temperaturePlotAvailble());
  }
  useWorld({withOutput(devlistDevice("sim:0", 0x02680041, "KTa-300-A2G4"), {ZV_DID_QUATERNION}),
            withOutput(devlistDevice("sim:1", 0x02680042, "KTa-300-A2G4"), {ZV_DID_TEMPERATURE, ZV_DID_ACCELERATION}),
            withOutput(devlistDevice("sim:2", 0x02680043, "KTa-300-A2G4"), {ZV_DID_ACCELERATION})});
  for (const char* p : {"sim:0", "sim:1", "sim:2"}) ASSERT_TRUE(open(p));
  PlotManager plots(*control, playback);
  QSignalSpy changed(&plots, &PlotManager::plotAvailibilityChanged);
  // Orientation only, through the real state change.
  {
    BrioDeviceRequester r(*control, briotestId(0x02680041));
    ASSERT_TRUE(r.device()->gotoMeasurement());
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(plots.orientationPlotAvailable());
    // View types 0 and 2 follow the orientation flag, while type 1 goes with the inertial one,
    // which this device does not provide.
    EXPECT_TRUE(plots.viewTypePlotAvailable(0));
    EXPECT_TRUE(plots.viewTypePlotAvailable(2));
    EXPECT_FALSE(plots.inertialPlotAvailable());
    EXPECT_FALSE(plots.viewTypePlotAvailable(1));
    EXPECT_FALSE(plots.temperaturePlotAvailble());
    r.device()->gotoConfig();
  }
  // Temperature from the second device; 3 -> 5 does not recompute, 2 -> 3 does.
  const ZvDeviceId warm = briotestId(0x02680042), cold = briotestId(0x02680043);
  // Without a wrapper nothing is read.
  changed.clear();
  // From here on the handler is called directly with the new and the old state, so the devices
  // themselves stay in configuration.
  plots.handleDeviceStateChange(warm, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  EXPECT_FALSE(plots.temperaturePlotAvailble());
  EXPECT_EQ(changed.count(), 0);
  BrioDeviceRequester warmWrapper(*control, warm), coldWrapper(*control, cold);
  plots.handleDeviceStateChange(warm, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  plots.handleDeviceStateChange(cold, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  EXPECT_TRUE(plots.temperaturePlotAvailble());
  EXPECT_TRUE(plots.inertialPlotAvailable());
  // The warm device switches on temperature and inertial together, which gives one signal. The
  // cold one adds only acceleration, which is already there, so it must not cause a second.
  EXPECT_EQ(changed.count(), 1);
  {
    BrioDeviceRequester r(*control, warm);
    ASSERT_TRUE(r.device()->setStringOutputMode(1, 10, 0));
  }
  // The string output is already set on the device, but going from measuring to recording does not
  // read it again. The velocity flag stays off until the next change from configuration to
  // measuring.
  plots.handleDeviceStateChange(warm, BrioDeviceState::Recording, BrioDeviceState::Measuring);
  EXPECT_FALSE(plots.velocityPlotAvailable());
  plots.handleDeviceStateChange(warm, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  // String output: every flag.
  EXPECT_TRUE(plots.velocityPlotAvailable() && plots.positionPlotAvailable() && plots.altitudePlotAvailable() &&
              plots.satInfoPlotAvailable() && plots.utcTimePlotAvailable() && plots.statusPlotAvailable());
  {
    BrioDeviceRequester r(*control, warm);
    ASSERT_TRUE(r.device()->setStringOutputMode(0, 0, 0));
  }
  plots.handleDeviceStateChange(warm, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  EXPECT_FALSE(plots.velocityPlotAvailable());
  // Removing the warm one clears temperature with one signal; unknown files say nothing.
  changed.clear();
  plots.handleDeviceDestroyedByBrio(warm);
  EXPECT_FALSE(plots.temperaturePlotAvailble());
  // The cold device still delivers acceleration, so only temperature goes away.
  EXPECT_TRUE(plots.inertialPlotAvailable());
  EXPECT_EQ(changed.count(), 1);
  emit playback.fileClosed(briotestId(0x12345678));
  EXPECT_EQ(changed.count(), 1);
  // sim:0 and the cold device are left. A device keeps its record after returning to
  // configuration, so sim:0 still counts.
  EXPECT_EQ(plots.deviceCount(), 2u);
}

// No file is loaded: the signals of the playback manager are emitted by hand with the station in
// place of a file device. Only two of its three units get a requester, so the third has no wrapper
// and must not be counted.
TEST_F(DeviceListTest, PlotAvailabilityOfAFileCountsItsValidChildren) {
  ASSERT_TRUE(open("sim:3"));
  FilePlaybackManager playback(*control);
  PlotManager plots(*control, playback);
  BrioDeviceRequester station(*control, briotestId(kSim3));
  const ZvDeviceIdArray children = station.device()->childDeviceIds();
  ASSERT_EQ(children.count(), 3u);
  BrioDeviceRequester u0(*control, children[0]), u1(*control, children[1]);
  emit playback.fileLoadingCompleted(*station.device());
  EXPECT_EQ(plots.deviceCount(), 3u);  // the master and its two units with wrappers
  emit playback.fileClosed(briotestId(kSim3));
  // Closing takes away only the record of the id that is passed, so the two units remain of the
  // three records.
  EXPECT_EQ(plots.deviceCount(), 2u);
}

// The ids compare in a circle, which a map ordered by that comparison cannot handle: it could miss
// an entry or store it twice. The records therefore must be found by equality, whatever the order
// of the ids.
TEST_F(DeviceListTest, PlotRecordsOfIdsWhoseOrderCycles) {
  FilePlaybackManager playback(*control);
  PlotManager plots(*control, playback);
  // p1 < p2 by product code, p2 < legacy and legacy < p1 by number.
  const ZvDeviceId p1 = ZvDeviceId_make(0x80000009, "KTa-630-A");
  const ZvDeviceId p2 = ZvDeviceId_make(0x80000001, "KTa-630-B");
  const ZvDeviceId legacy = ZvDeviceId_make(0x80000005);
  // Confirms the circle first, because the counts below would prove nothing for ids with a normal
  // order.
  ASSERT_TRUE(p1 < p2 && p2 < legacy && legacy < p1);
  for (const ZvDeviceId& id : {p1, p2, legacy})
    plots.handleDeviceStateChange(id, BrioDeviceState::Measuring, BrioDeviceState::ConfigMode);
  // None of these ids has a device behind it, yet each must get its own record.
  EXPECT_EQ(plots.deviceCount(), 3u);
  // Removes them in a different order from the one in which they were added, so that every lookup
  // has to find its own record.
  for (const ZvDeviceId& id : {p2, legacy, p1}) plots.handleFileClosed(id);
  EXPECT_EQ(plots.deviceCount(), 0u);
}

}  // namespace
