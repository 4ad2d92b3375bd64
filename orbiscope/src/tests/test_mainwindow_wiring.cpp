// The main window's wiring over the simulated devices: view actions following the plot
// availability, the tool bar's port scan and folder, alternative filter profiles,
// orientation reset and the message and scan log windows, the preferences, the wireless
// dialog with the battery polling, the gyroscope bias estimation and the power-off menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QImage>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <functional>
#include <set>

#include "batterytimer.h"
#include "briocontrol.h"
#include "brio_test_helpers.h"
#include "connectionwidget.h"
#include "devicelisttreeitem.h"
#include "devicemodel.h"
#include "devicemodel_test_helpers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "kgldataviewer.h"
#include "ktcitem.h"
#include "ktctablemodel.h"
#include "manualgyrbiasestimationdialog.h"
#include "messagewindow.h"
#include "orbiscope.h"
#include "plotmanager.h"
#include "qtapp_environment.h"
#include "recentfiles.h"
#include "requestbatterythread.h"
#include "settingsdialog.h"
#include "shellwidgets.h"
#include "threedviewer.h"
#include "userprompt_test_helpers.h"
#include "viewmanager.h"
#include "wirelessconfigdialog.h"
#include "wirelessconfigdialog_ui.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvmessage.h"

namespace {

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings settings;
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);
    ASSERT_TRUE(m_folder.isValid());
    ZvSimulator_reset();
    window = std::make_unique<Orbiscope>();
    window->setCurrentDirectory(m_folder.path());
  }
  void TearDown() override {
    if (window) window->close();
    window.reset();
    ZvSimulator_reset();
  }
  // A full scan whose devices then measure.
  void scanAll() {
    QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
    window->doScanAllPorts();
    ASSERT_TRUE(finished.wait(30000));
    QAction* inertial = action("actionView1");
    ASSERT_TRUE(briotestWait([&] { return inertial->isEnabled(); }, 15000));
  }
  QAction* action(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }
  // Selects the device row whose id text is given, at any depth.
  void selectRow(const QString& id) {
    auto* tree = window->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    QModelIndex row;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int r = 0; r < tree->model()->rowCount(parent) && !row.isValid(); ++r) {
        const QModelIndex i = tree->model()->index(r, 0, parent);
        if (i.data(DeviceListTreeItem::DeviceIdRole).isValid() && tree->model()->index(r, 1, parent).data() == id)
          row = i;
        walk(i);
      }
    };
    walk(QModelIndex());
    ASSERT_TRUE(row.isValid()) << id.toStdString();
    tree->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Through the window's wireless action: Radio On, Start Measurement, then Close*, which
  // rescans; the units are then listed and measure.
  void bringUnitsThroughTheWirelessDialog(std::vector<ZvDeviceId>& units) {
    ASSERT_NO_FATAL_FAILURE(scanAll());
    QAction* wireless = action("actionWirelessConfiguration");
    ASSERT_NE(wireless, nullptr);
    wireless->trigger();
    WirelessConfigDialog* dialog = window->wirelessConfigDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    // The scan's measurement start takes the station, radio off, into measurement; a
    // user's radio on needs it in configuration.
    ASSERT_TRUE(briotestWait([&] { return stationState() == BrioDeviceState::Measuring; }, 15000));
    ASSERT_TRUE(window->brioControl()->gotoConfig(briotestId(kSim3)));
    ASSERT_TRUE(briotestWait([&] { return dialog->ui().radioOnPushButton->isEnabled(); }, 15000));
    QTest::mouseClick(dialog->ui().radioOnPushButton, Qt::LeftButton);
    ASSERT_TRUE(briotestWait([&] { return dialog->ktcModel()->connectedKtcCount() == 3; }, 15000));
    ASSERT_TRUE(briotestWait([&] { return dialog->ui().startMeasurementPushButton->isEnabled(); }, 15000));
    QTest::mouseClick(dialog->ui().startMeasurementPushButton, Qt::LeftButton);
    ASSERT_TRUE(briotestWait([&] { return dialog->ui().closePushButton->text() == "Close*"; }, 15000));
    QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
    QTest::mouseClick(dialog->ui().closePushButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(wireless->isChecked());
    ASSERT_TRUE(finished.wait(30000));
    units.clear();
    for (const ZvDeviceId& id : toQList(window->brioControl()->ktDeviceIds()))
      if (ZvDeviceId_isKtc(&id)) units.push_back(id);
    ASSERT_EQ(units.size(), 3u);
    for (const ZvDeviceId& id : units)
      EXPECT_TRUE(briotestWait([&] { return window->listedDeviceIds().contains(deviceText(id)); }, 15000));
    EXPECT_TRUE(briotestWait([&] {
      for (const ZvDeviceId& id : units)
        if (!window->brioControl()->isMeasuring(id)) return false;
      return true;
    }, 15000));
  }
  BrioDeviceState::Type stationState() const {
    const BrioDevice* d = window->brioControl()->getExistingConstDevice(briotestId(kSim3));
    return d ? d->brioDeviceState() : BrioDeviceState::Invalid;
  }
  static QString deviceText(const ZvDeviceId& id) {
    ZvString text;
    ZvDeviceId_toString(&id, &text);
    return QString::fromUtf8(text.c_str());
  }

  QTemporaryDir m_folder;
  std::unique_ptr<Orbiscope> window;
};

TEST_F(WiringTest, ViewActionsFollowThePlotManagerAndTheOperations) {
  // Before any device: only the types every device may show are enabled.
  EXPECT_FALSE(action("actionView1")->isEnabled());
  EXPECT_TRUE(action("actionView12")->isEnabled());
  scanAll();
  ViewManager& m = *window->viewManager();
  QAction* utc = action("actionView9");
  ASSERT_TRUE(briotestWait([&] { return utc->isEnabled(); }, 15000));
  // An action is disabled while an operation of its type runs.
  std::vector<bool> enabledDuring;
  QObject::connect(&m, qOverload<ViewManager::ViewOperation::Type, ViewType>(&ViewManager::viewOperationStarted),
                   window.get(), [&](ViewManager::ViewOperation::Type, ViewType type) {
                     if (type == UtcTimeView) enabledDuring.push_back(utc->isEnabled());
                   });
  utc->trigger();
  ASSERT_GT(m.viewCount(UtcTimeView), 0u);
  ASSERT_FALSE(enabledDuring.empty());
  EXPECT_FALSE(enabledDuring.front());
  EXPECT_TRUE(utc->isEnabled());
  action("actionView1")->trigger();
  const unsigned int inertialViews = m.viewCount(InertialView);
  ASSERT_GT(inertialViews, 3u);

  // Every view action as the plot manager has it, once no view operation runs.
  auto actionsFollowThePlotManager = [&] {
    for (int t = 0; t < kViewTypeCount; ++t) {
      QAction* a = action(QStringLiteral("actionView%1").arg(t).toLatin1().constData());
      if (a && a->isEnabled() != window->plotManager()->viewTypePlotAvailable(ViewType(t))) return false;
    }
    return true;
  };
  EXPECT_TRUE(briotestWait(actionsFollowThePlotManager, 15000));

  // Pulling sim:0's port: its views and row go, the other devices' stay, and the actions
  // still follow the plot manager.
  const QStringList before = window->listedDeviceIds();
  ASSERT_TRUE(before.contains("02680001"));
  ASSERT_TRUE(before.contains("02880002"));
  const unsigned int utcViews = m.viewCount(UtcTimeView);
  const ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 0, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &pull));
  EXPECT_TRUE(briotestWait([&] { return !window->listedDeviceIds().contains("02680001"); }, 15000));
  EXPECT_TRUE(briotestWait([&] { return m.viewCount(InertialView) == inertialViews - 1; }, 15000));
  EXPECT_TRUE(m.findViews(InertialView, briotestId(kSim0)).isEmpty());
  EXPECT_FALSE(m.findViews(InertialView, briotestId(kSim1)).isEmpty());
  EXPECT_EQ(m.viewCount(UtcTimeView), utcViews);
  EXPECT_TRUE(briotestWait(actionsFollowThePlotManager, 15000));
  EXPECT_TRUE(action("actionView1")->isEnabled());
  EXPECT_TRUE(utc->isEnabled());

  // Then the ports of the two devices with a satellite receiver: the clock type is no
  // longer shown by any device, so its action is disabled and its views close.
  ASSERT_TRUE(ZvSimulator_injectFault("sim:1", &pull));
  ASSERT_TRUE(ZvSimulator_injectFault("sim:7", &pull));
  EXPECT_TRUE(briotestWait([&] { return m.viewCount(UtcTimeView) == 0 && !utc->isEnabled(); }, 15000));
  EXPECT_TRUE(briotestWait([&] { return m.viewCount(InertialView) == inertialViews - 3; }, 15000));
  EXPECT_TRUE(briotestWait([&] { return !window->listedDeviceIds().contains("02880002"); }, 15000));
  EXPECT_TRUE(briotestWait([&] { return !window->listedDeviceIds().contains("07880009"); }, 15000));
  EXPECT_TRUE(briotestWait(actionsFollowThePlotManager, 15000));
  EXPECT_TRUE(action("actionView1")->isEnabled());
  EXPECT_FALSE(window->plotManager()->viewTypePlotAvailable(UtcTimeView));
}

TEST_F(WiringTest, ToolBarScansOnePortAtItsRateAndChoosesTheFolder) {
  auto* connection = window->findChild<ConnectionWidget*>("connectionWidget");
  ASSERT_NE(connection, nullptr);
  connection->refreshPortCombo();
  ASSERT_TRUE(connection->setSelectedPortName("sim:2"));
  auto* baud = connection->findChild<QComboBox*>("baudrateComboBox");
  ASSERT_NE(baud, nullptr);
  baud->setCurrentIndex(baud->findData(4098));
  ASSERT_EQ(baud->currentText(), QString("115200"));
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  action("actionScanPort")->trigger();
  ASSERT_TRUE(finished.wait(30000));
  const QStringList log = window->scanLogLines();
  EXPECT_TRUE(log.contains("Opening port sim:2 at 115200 baud")) << log.join("\n").toStdString();
  for (const QString& line : log) EXPECT_FALSE(line.startsWith("Opening port sim:0")) << line.toStdString();
  EXPECT_EQ(window->listedDeviceIds(), QStringList({"06780003"}));
  // The scan log keeps its lines: a second scan adds to them.
  action("actionScanPort")->trigger();
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_GT(window->scanLogLines().size(), log.size());

  QTemporaryDir chosen;
  ScriptedUserPrompt prompt;
  prompt.fileAnswers << chosen.path();
  action("actionBrowseDirectory")->trigger();
  EXPECT_EQ(window->getCurrentDirectory(), chosen.path());
  EXPECT_EQ(QSettings().value("recentFolders").toStringList().value(0), chosen.path());
}

// A recording of the simulator dropped on the window loads once the drop has returned,
// and its rows are then listed; a text file is passed over.
TEST_F(WiringTest, DroppedRecordingLoadsAfterTheDropAndListsItsRows) {
  ScriptedUserPrompt prompt;
  prompt.dialogAnswers << QDialog::Accepted;
  const QString path = m_folder.filePath("sim2.ktb");
  const QString text = m_folder.filePath("notes.txt");
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("notes\n");
  }
  ASSERT_NO_FATAL_FAILURE(devlistRecordOnPort(*window->brioControl(), "sim:2", kSim2, path));
  ASSERT_TRUE(window->listedDeviceIds().isEmpty());
  ASSERT_GT(QFileInfo(path).size(), 0);

  const auto dropped = [&](const QList<QUrl>& urls) {
    // As a drag does: it enters the window, which becomes the drop target, then drops.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(window.get(), &drop);
    return drop.isAccepted();
  };
  // The text file alone is refused.
  EXPECT_FALSE(dropped({QUrl::fromLocalFile(text)}));
  // The text file, then the recording: nothing is loaded while the drop runs.
  EXPECT_TRUE(dropped({QUrl::fromLocalFile(text), QUrl::fromLocalFile(path)}));
  EXPECT_TRUE(window->listedDeviceIds().isEmpty());
  EXPECT_TRUE(prompt.calls().empty());
  EXPECT_TRUE(window->recentFiles()->files().isEmpty());
  ASSERT_TRUE(briotestWait([&] { return window->listedDeviceIds() == QStringList({"06780003"}); }, 20000))
      << window->listedDeviceIds().join(",").toStdString();
  EXPECT_EQ(window->recentFiles()->files(), QStringList({path}));
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].title, QString("Select Processing Options"));
  EXPECT_TRUE(window->messageWindowLines().isEmpty()) << window->messageWindowLines().join("\n").toStdString();
  // The row is in the list view too.
  auto* tree = window->findChild<QTreeView*>();
  ASSERT_NE(tree, nullptr);
  bool shown = false;
  for (int r = 0; r < tree->model()->rowCount(); ++r)
    shown |= tree->model()->index(r, 1).data().toString() == "06780003";
  EXPECT_TRUE(shown);
}

// The frames as an independent decoder reads them, one line each: message id, data length
// and the data as a big-endian number. The layout: preamble 0xFA, bus id, message id,
// length, data, and a checksum that makes bus id..checksum sum to 0 (mod 256).
QStringList decodedFrames(const std::vector<std::vector<uint8_t>>& frames) {
  QStringList hex;
  for (const auto& f : frames) {
    QString h;
    for (uint8_t b : f) h += QString::asprintf("%02X", b);
    hex << h;
  }
  QProcess python;
  python.start("/usr/bin/python3", QStringList{"-c",
                                               "import sys\n"
                                               "for h in sys.argv[1:]:\n"
                                               "  b=bytes.fromhex(h)\n"
                                               "  assert b[0]==0xFA, 'preamble'\n"
                                               "  n=b[3]; d=b[4:4+n]\n"
                                               "  assert len(b)==n+5, 'length'\n"
                                               "  assert sum(b[1:])%256==0, 'checksum'\n"
                                               "  print('%02X %d %d' % (b[2], n, int.from_bytes(d,'big')))"} +
                                       hex);
  if (!python.waitForFinished(30000) || python.exitCode() != 0)
    return {QString::fromUtf8(python.readAllStandardError()) + hex.join(' ')};
  return QString::fromUtf8(python.readAllStandardOutput()).split('\n', QString::SkipEmptyParts);
}

TEST_F(WiringTest, OrientationResetOfTheSelectedDeviceOrOfAllTrackers) {
  // The built-in world with the station's radio on from power-on: its units are on the
  // air and answer the reset (a unit out of reach leaves each request to its time-out).
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  for (int i = 0; i < world.deviceCount; ++i)
    if (world.devices[i].id.number == kSim3) world.devices[i].radioChannel = 11;
  ASSERT_EQ(ZvSimulator_configure(&world), ZV_RESULT_OK);
  scanAll();
  BrioControl& control = *window->brioControl();
  std::vector<ZvDeviceId> to;
  std::vector<std::vector<uint8_t>> frames;
  QObject::connect(&control, &BrioCallback::messageSentToDevice, window.get(), [&](ZvDeviceId id, ZvMessage m) {
    if (ZvMessage_messageId(&m) != 0xA4) return;
    to.push_back(id);
    frames.emplace_back(m.begin(), m.end());
  });
  auto* reset = window->findChild<OrientationResetWidget*>("orientationResetWidget");
  ASSERT_NE(reset, nullptr);
  QComboBox* method = reset->resetTypeComboBox();
  // "Current Device": the row selected in the list, with the chosen method's code.
  ASSERT_NO_FATAL_FAILURE(selectRow("02680001"));
  auto* selection = window->findChild<DeviceSelectionWidget*>("deviceSelectionWidget");
  ASSERT_NE(selection, nullptr);
  EXPECT_TRUE(selection->allDevicesButton()->isChecked());  // the default
  selection->currentDeviceButton()->setChecked(true);
  method->setCurrentIndex(method->findText("Default Alignment"));
  ASSERT_EQ(reset->resetMethod(), 7);
  action("actionOrientationReset")->trigger();
  ASSERT_TRUE(briotestWait([&] { return !to.empty(); }, 15000));
  EXPECT_EQ(to.size(), 1u);
  EXPECT_EQ(to[0].number, kSim0);
  EXPECT_EQ(decodedFrames(frames).join(" | ").toStdString(), "A4 2 7");

  // "All Devices": every tracker, units included, each with the code.
  to.clear();
  frames.clear();
  method->setCurrentIndex(method->findText("Heading Reset"));
  selection->allDevicesButton()->setChecked(true);
  action("actionOrientationReset")->trigger();
  const size_t trackers = toQList(control.ktDeviceIds()).size();
  ASSERT_GT(trackers, 1u);
  EXPECT_TRUE(briotestWait([&] { return to.size() >= trackers; }, 15000));
  std::set<uint64_t> ids;
  for (const ZvDeviceId& id : to) ids.insert(id.number);
  EXPECT_EQ(ids.size(), trackers);
  EXPECT_EQ(decodedFrames(frames).join(" | ").toStdString(),
            QStringList(QVector<QString>(int(frames.size()), "A4 2 1").toList()).join(" | ").toStdString());
}

}  // namespace

namespace {

void viewsDrainForScreenshot() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Pixels that differ from the widget's background.
int inkIn(const QImage& img, const QRect& r, QRgb background) {
  int n = 0;
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      n += std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
               std::abs(qBlue(p) - qBlue(background)) > 60;
    }
  return n;
}

bool hasColour(const QImage& img, const QRect& r, QColor c, int tolerance) {
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
          std::abs(qBlue(p) - c.blue()) <= tolerance)
        return true;
    }
  return false;
}

// The window as a user sees it after a scan with an orientation plot and a 3-D view
// open. Under xvfb-run (QT_QPA_PLATFORM=xcb) the screen is grabbed, GL included;
// ZV_SCREENSHOT names a file that keeps the picture.
TEST_F(WiringTest, ScreenshotShowsTheListThePlotTheBoxAndTheMessages) {
  window->resize(1400, 950);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  scanAll();
  action("actionView2")->trigger();
  action("actionView0")->trigger();
  ViewManager& m = *window->viewManager();
  ASSERT_GT(m.viewCount(ThreeDView), 0u);
  // Only sim:0's views stay, side by side.
  m.closeViews(std::set<ViewType>{});
  viewsDrainForScreenshot();
  ASSERT_TRUE(m.openView(OrientationView, briotestId(kSim0)));
  auto box = m.openView(ThreeDView, briotestId(kSim0)).staticCast<ThreeDViewer>();
  ASSERT_TRUE(box);
  auto plot = m.findViews(OrientationView, briotestId(kSim0)).first();
  plot->window()->setGeometry(0, 0, 560, 420);
  box->window()->setGeometry(570, 0, 420, 420);
  window->addMessageToMessageWindow("Screenshot line", true);
  ASSERT_TRUE(briotestWait([&] { return box->widget()->hasValidData(); }, 15000));
  auto* graph = static_cast<KglDataViewer*>(plot.data())->kglWidget()->getGraph(0, 0);
  ASSERT_TRUE(briotestWait([&] { return graph->dataSet(0)->getItemCount() > 100; }, 15000));
  QCoreApplication::processEvents();
  const bool real = QGuiApplication::platformName() == QLatin1String("xcb");
  const QImage img = real ? window->screen()->grabWindow(window->winId()).toImage() : window->grab().toImage();
  if (const char* file = std::getenv("ZV_SCREENSHOT")) img.save(QString::fromLocal8Bit(file));

  // Ink in each listed device's row, none below the last.
  auto* tree = window->findChild<QTreeView*>();
  const QPoint origin = tree->viewport()->mapTo(window.get(), QPoint(0, 0));
  const QRgb base = tree->palette().color(QPalette::Base).rgb();
  int lastBottom = 0, rows = 0;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < tree->model()->rowCount(parent); ++r) {
      const QModelIndex i = tree->model()->index(r, 0, parent);
      const QRect rect = tree->visualRect(i).translated(origin);
      if (rect.isEmpty()) continue;
      ++rows;
      EXPECT_GT(inkIn(img, rect, base), 10) << i.data().toString().toStdString();
      lastBottom = std::max(lastBottom, rect.bottom());
      walk(tree->model()->index(r, 0, parent));
    }
  };
  walk(QModelIndex());
  EXPECT_GE(rows, 5);
  const QRect below(origin.x(), lastBottom + 2, tree->viewport()->width(), origin.y() + tree->viewport()->height() - lastBottom - 4);
  EXPECT_EQ(inkIn(img, below, base), 0);
  // No empty header bar; the list shows each device's state column whole.
  EXPECT_TRUE(tree->isHeaderHidden());
  EXPECT_GE(tree->viewport()->width(), tree->columnWidth(0) + tree->columnWidth(1) + 60);
  // Ink in the message window's top 16 px.
  auto* messages = window->findChild<MessageWindow*>("MessageWindowView");
  ASSERT_NE(messages, nullptr);
  const QRect top(messages->viewport()->mapTo(window.get(), QPoint(0, 0)), QSize(messages->viewport()->width(), 16));
  EXPECT_GT(inkIn(img, top, messages->palette().color(QPalette::Base).rgb()), 10);
  if (!real) return;
  // Every curve colour in the plot, the face colours in the 3-D view.
  const QRect plotRect(plot->getWidget()->mapTo(window.get(), QPoint(0, 0)), plot->getWidget()->size());
  for (int i = 0; i < graph->dataSetCount(); ++i)
    EXPECT_TRUE(hasColour(img, plotRect, graph->dataSet(i)->colour(), 40)) << i;
  const QRect boxRect(box->widget()->mapTo(window.get(), QPoint(0, 0)), box->widget()->size());
  int faces = 0;
  for (QColor c : {QColor(200, 60, 60), QColor(120, 30, 30), QColor(60, 180, 60), QColor(30, 90, 30),
                   QColor(60, 60, 200), QColor(30, 30, 120)})
    faces += hasColour(img, boxRect, c, 12);
  EXPECT_GE(faces, 1);
}

}  // namespace

namespace {

// The power-off menu over a docked KTc: shown while the unit is listed; a unit refusing
// the transport-mode setting (0x30) keeps its row and the message window has the
// warning, no box is asked; once it accepts, its row and the menu go.
TEST(WiringPowerOffTest, PowerOffMenuAndTheRefusedPowerOff) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  const uint64_t docked = 0x00B20021;
  ZvSimWorld world{};
  world.seed = 7;
  world.devices[world.deviceCount++] = devlistDevice("sim:0", docked, "KTc-A1G2");
  ASSERT_EQ(ZvSimulator_configure(&world), ZV_RESULT_OK);
  ScriptedUserPrompt prompt;
  {
    Orbiscope window;
    auto* menu = window.findChild<QMenu*>("menuPowerOff");
    ASSERT_NE(menu, nullptr);
    QAction* powerOff = window.findChild<QAction*>("actionPowerOffSelected");
    ASSERT_NE(powerOff, nullptr);
    EXPECT_FALSE(menu->menuAction()->isVisible());
    EXPECT_FALSE(powerOff->isEnabled());
    QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
    window.doScanAllPorts();
    ASSERT_TRUE(finished.wait(30000));
    ASSERT_TRUE(window.listedDeviceIds().contains("00B20021"));
    EXPECT_TRUE(menu->menuAction()->isVisible());
    // The list selects its first row, the docked unit.
    ASSERT_TRUE(briotestWait([&] { return powerOff->isEnabled(); }, 5000));
    const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x30};
    ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
    powerOff->trigger();
    EXPECT_TRUE(window.messageWindowLines().contains("WARNING: Device: 00B20021: Power off failed."))
        << window.messageWindowLines().join("\n").toStdString();
    EXPECT_TRUE(window.listedDeviceIds().contains("00B20021"));
    EXPECT_TRUE(prompt.calls().empty());
    const ZvSimFault none{ZV_SIM_FAULT_NONE, 0, 0};
    ZvSimulator_injectFault("sim:0", &none);
    powerOff->trigger();
    EXPECT_TRUE(briotestWait([&] { return !window.listedDeviceIds().contains("00B20021"); }, 5000));
    EXPECT_FALSE(menu->menuAction()->isVisible());
    EXPECT_FALSE(powerOff->isEnabled());
    window.close();
  }
  ZvSimulator_reset();
}

}  // namespace

namespace {

// Logs boxes as the scripted prompt does but shows dialogs for real; a gyroscope bias
// dialog run modally gets its "Estimate now" pressed before the run returns.
class LiveDialogsPrompt : public ScriptedUserPrompt {
 public:
  void open(QDialog* dialog) override { dialog->open(); }
  int exec(QDialog* dialog) override {
    const int result = ScriptedUserPrompt::exec(dialog);
    if (auto* gyro = qobject_cast<ManualGyrBiasEstimationDialog*>(dialog)) {
      gyroLabels << gyro->deviceLabel()->text();
      QTest::mouseClick(gyro->estimateButton(), Qt::LeftButton);
    }
    return result;
  }
  QStringList gyroLabels;
};

QStringList pageList(const SettingsDialog& dialog) {
  QStringList pages;
  const QTreeWidget* tree = dialog.ui().pageTreeWidget;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
      pages << tree->topLevelItem(i)->text(0) + "/" + tree->topLevelItem(i)->child(j)->text(0);
  return pages;
}

// A dialog deleted on close goes when its deferred deletion is delivered.
bool gone(const QPointer<SettingsDialog>& dialog) {
  return briotestWait([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
  }, 5000);
}

void pressOk(SettingsDialog& dialog) {
  QPushButton* ok = dialog.ui().theDialogButtonBox->button(QDialogButtonBox::Ok);
  ASSERT_NE(ok, nullptr);
  ASSERT_TRUE(ok->isEnabled());
  QTest::mouseClick(ok, Qt::LeftButton);
}

TEST_F(WiringTest, PreferencesApplyTheBrioViewAndTheFilterProfiles) {
  LiveDialogsPrompt prompt;
  QAction* brio = action("actionBrioDataView");
  EXPECT_FALSE(brio->isVisible());
  action("actionPreferences")->trigger();
  QPointer<SettingsDialog> dialog = window->findChild<SettingsDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(pageList(*dialog), QStringList({"Orbiscope/Graphs", "Orbiscope/Miscellaneous", "Orbiscope/BRIO Options",
                                            "Logging/General"}));
  EXPECT_EQ(dialog->ui().pageTreeWidget->currentItem()->text(0), "Miscellaneous");
  QCheckBox* box = nullptr;
  for (QCheckBox* b : dialog->findChildren<QCheckBox*>())
    if (b->text() == "Enable BRIO Data View") box = b;
  ASSERT_NE(box, nullptr);
  box->setChecked(true);
  ASSERT_NO_FATAL_FAILURE(pressOk(*dialog));
  // Applied when the dialog is gone.
  EXPECT_FALSE(brio->isVisible());
  ASSERT_TRUE(gone(dialog));
  EXPECT_TRUE(brio->isVisible());

  // The shortcut opens the filter profiles' page; a missing file is refused, no scan.
  QSignalSpy scans(window->brioControl(), &BrioControl::scanForHardwareStarted);
  window->handleFilterOptionsShortcutTriggered();
  dialog = window->findChild<SettingsDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->ui().pageTreeWidget->currentItem()->text(0), "BRIO Options");
  auto* path = dialog->findChild<QLineEdit*>("filePathLineEdit");
  ASSERT_NE(path, nullptr);
  path->setText(m_folder.filePath("absent.zvb"));
  ASSERT_NO_FATAL_FAILURE(pressOk(*dialog));
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, QString("box"));
  EXPECT_EQ(prompt.calls()[0].title, QString("Error Loading Alternative Filter Profiles"));
  EXPECT_EQ(QSettings().value("altFilterProfileFile").toString(), QString());
  ASSERT_TRUE(gone(dialog));
  QCoreApplication::processEvents();
  EXPECT_EQ(scans.count(), 0);

  // Clearing a stored path rescans.
  QSettings().setValue("altFilterProfileFile", m_folder.filePath("gone.zvb"));
  window->showOptionsByName("brio options");
  dialog = window->findChild<SettingsDialog*>();
  ASSERT_TRUE(dialog);
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  dialog->findChild<QLineEdit*>("filePathLineEdit")->clear();
  ASSERT_NO_FATAL_FAILURE(pressOk(*dialog));
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(scans.count(), 1);
  EXPECT_EQ(prompt.calls().size(), 1u);

  // Closing the window with the dialogs open: they go with the window's parts.
  window->showOptions();
  window->showOptionsByName("Graphs");
  EXPECT_EQ(window->findChildren<SettingsDialog*>().size(), 2);
  window->close();
  EXPECT_TRUE(window->findChildren<SettingsDialog*>().isEmpty());
}

TEST_F(WiringTest, AlternativeFilterProfilesAndTheRecordingThatGoesOn) {
  LiveDialogsPrompt prompt;
  QSignalSpy scans(window->brioControl(), &BrioControl::scanForHardwareStarted);
  QSettings().setValue("altFilterProfileFile", m_folder.filePath("absent.xml"));
  EXPECT_FALSE(window->reloadFilterProfiles());
  QCoreApplication::processEvents();
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].title, QString("Error Loading Alternative Filter Profiles"));
  EXPECT_EQ(prompt.calls()[0].text,
            QString("Could not load alternative filter profiles\nSetting has been restored to default value"));
  EXPECT_EQ(QSettings().value("altFilterProfileFile").toString(), QString());
  EXPECT_EQ(scans.count(), 0);
  // An empty path rescans.
  QSignalSpy finished(window.get(), &Orbiscope::hardwareScanFinished);
  EXPECT_TRUE(window->reloadFilterProfiles());
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(scans.count(), 1);
  ASSERT_TRUE(briotestWait([&] { return action("actionView1")->isEnabled(); }, 15000));

  // During a recording, OK in Preferences after clearing a stored path: the profiles load,
  // no scan, a line; the recording goes on.
  QSettings().setValue("altFilterProfileFile", m_folder.filePath("gone.zvb"));
  window->deviceController()->startRecordingAll();
  BrioControl& control = *window->brioControl();
  const ZvDeviceId sim0 = briotestId(kSim0);
  const auto recording = [&] {
    const BrioDevice* d = control.getExistingConstDevice(sim0);
    return d && d->brioDeviceState() == BrioDeviceState::Recording;
  };
  ASSERT_TRUE(briotestWait(recording, 15000));
  window->showOptionsByName("BRIO Options");
  QPointer<SettingsDialog> dialog = window->findChild<SettingsDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->ui().pageTreeWidget->currentItem()->text(0), "BRIO Options");
  auto* path = dialog->findChild<QLineEdit*>("filePathLineEdit");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text(), m_folder.filePath("gone.zvb"));
  path->clear();
  ASSERT_NO_FATAL_FAILURE(pressOk(*dialog));
  ASSERT_TRUE(gone(dialog));
  QCoreApplication::processEvents();
  EXPECT_EQ(QSettings().value("altFilterProfileFile", "<absent>").toString(), QString());
  EXPECT_EQ(scans.count(), 1);
  EXPECT_TRUE(window->messageWindowLines().contains("Alternative filter profiles take effect at the next scan."))
      << window->messageWindowLines().join("\n").toStdString();
  EXPECT_EQ(prompt.calls().size(), 1u);
  // Still recording: further packets arrive in that state.
  int packets = 0;
  QObject counter;
  QObject::connect(control.getExistingDevice(sim0), &BrioCallback::postProcessed, &counter,
                   [&](const ZvDataPacket&) { packets += recording(); });
  EXPECT_TRUE(briotestWait([&] { return packets >= 20; }, 15000));
  EXPECT_TRUE(recording());
  window->deviceController()->stopRecordingAll();
  EXPECT_TRUE(briotestWait([&] {
    const BrioDevice* d = control.getExistingConstDevice(sim0);
    return d && d->brioDeviceState() == BrioDeviceState::Measuring;
  }, 30000));
}

TEST_F(WiringTest, WirelessDialogBringsUnitsWhoseBatteryShowsAndTheTimerGoesBeforeTheControl) {
  EXPECT_EQ(window->batteryTimer(), nullptr);
  std::vector<ZvDeviceId> units;
  ASSERT_NO_FATAL_FAILURE(bringUnitsThroughTheWirelessDialog(units));
  auto* model = window->findChild<DeviceModel*>();
  ASSERT_NE(model, nullptr);
  const auto level = [&](const ZvDeviceId& id) {
    const auto* row = dynamic_cast<const KtcItem*>(model->indexToItem(model->getModelIndex(id, 0)));
    return row ? row->batteryLevel() : -2;
  };
  // Started at the first scan, it found no unit and went to its long interval, which
  // it keeps; the rescan started it again. Its ticks walk the units.
  QPointer<BatteryTimer> timer = window->batteryTimer();
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), BatteryTimer::LONG_INTERVAL);
  for (size_t i = 0; i < units.size(); ++i) QMetaObject::invokeMethod(timer.data(), "requestBatteryLevel");
  for (const ZvDeviceId& id : units)
    EXPECT_TRUE(briotestWait([&] { return level(id) == 87; }, 15000)) << deviceText(id).toStdString() << " " << level(id);

  // Closing while a request still writes: the timer is gone before the control closes,
  // and it waited for the request.
  const ZvSimFault slow{ZV_SIM_FAULT_SLOW_WRITES, 0, 300};
  ASSERT_EQ(ZvSimulator_injectFault("sim:3", &slow), 1);
  QElapsedTimer elapsed;
  elapsed.start();
  QMetaObject::invokeMethod(timer.data(), "requestBatteryLevel");
  ASSERT_FALSE(timer->pendingRequests().isEmpty());
  ASSERT_FALSE(timer->pendingRequests().last()->isDone());
  bool goneAtClose = false;
  QObject::connect(window->brioControl(), &BrioControl::closed, [&] { goneAtClose = timer.isNull(); });
  window->close();
  EXPECT_TRUE(goneAtClose);
  EXPECT_GE(elapsed.elapsed(), 300);
  window.reset();
}

TEST_F(WiringTest, GyroBiasAsksForAKtThenReachesTheChosenTrackers) {
  LiveDialogsPrompt prompt;
  auto* selection = window->findChild<DeviceSelectionWidget*>("deviceSelectionWidget");
  ASSERT_NE(selection, nullptr);
  selection->currentDeviceButton()->setChecked(true);
  QAction* gyro = action("actionManualGyroBiasEstimation");
  ASSERT_NE(gyro, nullptr);
  // Nothing listed, so nothing selected.
  gyro->trigger();
  ASSERT_EQ(prompt.calls().size(), 1u);
  EXPECT_EQ(prompt.calls()[0].kind, QString("box"));
  EXPECT_EQ(prompt.calls()[0].icon, int(QMessageBox::Information));
  EXPECT_EQ(prompt.calls()[0].title, QString("No KT Selected"));
  EXPECT_EQ(prompt.calls()[0].text, QString("To perform a manual gyro bias estimation for the current device, a "
                                            "device must be selected in the Device List"));
  std::vector<ZvDeviceId> units;
  ASSERT_NO_FATAL_FAILURE(bringUnitsThroughTheWirelessDialog(units));
  // The station is no KT.
  ASSERT_NO_FATAL_FAILURE(selectRow(deviceText(briotestId(kSim3))));
  gyro->trigger();
  ASSERT_EQ(prompt.calls().size(), 2u);
  EXPECT_EQ(prompt.calls()[1].title, QString("No KT Selected"));
  EXPECT_EQ(prompt.calls()[1].text, QString("A manual gyro bias estimation can only be done for KT devices."));

  BrioControl& control = *window->brioControl();
  std::set<uint64_t> sent;
  QObject::connect(&control, &BrioCallback::messageSentToDevice, window.get(), [&](ZvDeviceId id, ZvMessage m) {
    if (ZvMessage_messageId(&m) == 0x22) sent.insert(id.number);
  });
  ASSERT_NO_FATAL_FAILURE(selectRow(deviceText(briotestId(kSim0))));
  gyro->trigger();
  ASSERT_EQ(prompt.calls().size(), 3u);
  EXPECT_EQ(prompt.calls()[2].kind, QString("exec"));
  EXPECT_EQ(prompt.gyroLabels.value(0), QString("Perform estimation for device 02680001"));
  ASSERT_TRUE(briotestWait([&] { return !sent.empty(); }, 15000));
  EXPECT_EQ(sent, std::set<uint64_t>({kSim0}));
  // The dialog was not closed by the run: the window deleted it.
  EXPECT_EQ(window->findChild<ManualGyrBiasEstimationDialog*>(), nullptr);

  // "All Devices": every tracker, the units included.
  sent.clear();
  selection->allDevicesButton()->setChecked(true);
  gyro->trigger();
  EXPECT_EQ(prompt.gyroLabels.value(1), QString("Perform estimation for all connected devices"));
  std::set<uint64_t> trackers;
  for (const ZvDeviceId& id : toQList(control.ktDeviceIds())) trackers.insert(id.number);
  for (const ZvDeviceId& id : units) EXPECT_EQ(trackers.count(id.number), 1u);
  EXPECT_TRUE(briotestWait([&] { return sent == trackers; }, 15000));
  EXPECT_EQ(sent, trackers);
}

}  // namespace
