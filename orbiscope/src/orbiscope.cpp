/*
 * Runs the main window: it builds the menus, tool bars and docks, creates the device control with
 * the managers around it, and routes scans, log files, messages and update checks between them.
 * Scan requests from the menu, the tool bar, the settings dialogs and a changed filter file meet
 * in handlePortScanRequested(), which closes the open file and empties the device model before the
 * scanner starts. The scanner's signals come back queued and refill the device list. The
 * constructor builds the parts in order of dependency, and shutdown() takes them down once,
 * whether the window is closed or just destroyed.
 */
#include "orbiscope.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVersionNumber>

#include <functional>

#include "aboutbox.h"
#include "filenamepatternreplacer.h"
#include "pluginmanager.h"
#include "autoupdate.h"
#include "autoupdatewindow.h"
#include "branding.h"
#include "briocontrol.h"
#include "briodevice.h"
#include "briodevicerequester.h"
#include "connectionwidget.h"
#include "currentdirectorywidget.h"
#include "measurementpauser.h"
#include "messagewindow.h"
#include "orbifilteroptionscallback.h"
#include "plotmanager.h"
#include "shellwidgets.h"
#include "devicedialogmanager.h"
#include "devicelist.h"
#include "exportworker.h"
#include "devicemodel.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "hardwarescanner.h"
#include "progressdialog.h"
#include "journaller.h"
#include "recentfiles.h"
#include "plotsettings.h"
#include "settingskeys.h"
#include "userprompt.h"
#include "viewmanager.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvqstring.h"
#include "zvtypes/zvtime.h"

namespace {

const char* const kLogSuffix = ".ktb";
// 24 * 60 * 60 * 1000. It turns the update interval, kept in days, into the unit that is added to
// the time of the last check.
const qint64 kMillisecondsPerDay = 86400000;
const int kDeviceListWidth = 360;

// Posted by the slots that may be called from any thread.
class OrbiscopeMessageEvent : public QEvent {
 public:
  // The static local is initialised once even when several threads get here first together, so the
  // posting threads and customEvent() agree on one registered type number.
  static QEvent::Type eventType() {
    static const int type = QEvent::registerEventType();
    return QEvent::Type(type);
  }
  explicit OrbiscopeMessageEvent(const QString& text) : QEvent(eventType()), text(text) {}
  QString text;
};

// Deletes one part of the window on close, in the journal.
template <typename T>
void deletePart(const char* what, T*& part) {
  JLOG(ALERT, "deleting the " << what);
  delete part;
  // The parameter is a reference to the member pointer, so the member itself becomes null and
  // later null tests see that the part is gone. Until the destructor has returned it still holds
  // the old address.
  part = nullptr;
}

QString deviceIdText(const ZvDeviceId& id) {
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  return zorvekToQString(text);
}

}  // namespace

// The order of the steps matters. constructUi() comes early because later steps add to its menus
// and read the folder widget, and the control exists before the parts that are built over
// *m_control. A new part belongs after those it takes by reference, and shutdown() needs a
// matching step for it.
Orbiscope::Orbiscope(QWidget* parent)
    : QMainWindow(parent),
      m_branding(Branding::instance()),
      m_filterOptionsCallback(std::make_unique<OrbiFilterOptionsCallback>(this)) {
  setObjectName(QStringLiteral("Orbiscope"));
  setWindowTitle(m_branding->applicationName());
  setAcceptDrops(true);

  JLOG(ALERT, "creating the plug-in manager");
  m_pluginManager = new PluginManager(this);

  JLOG(ALERT, "creating the user interface");
  constructUi();

  JLOG(ALERT, "creating the device control");
  m_control = new BrioControl();
  connect(m_control, &BrioCallback::error, this, &Orbiscope::handleDeviceError);
  JLOG(ALERT, "creating the device controller");
  m_deviceController = new DeviceController(*m_control, *this);
  connect(m_deviceController, &DeviceController::error, this, &Orbiscope::handleDeviceError);
  JLOG(ALERT, "creating the device list");
  constructDeviceList();
  JLOG(ALERT, "creating the view manager");
  constructViewManager();
  JLOG(ALERT, "creating the wireless configuration dialog");
  constructWirelessConfigDialog();
  constructDialogActions();
  JLOG(ALERT, "creating the file playback manager");
  constructFilePlaybackManager();
  JLOG(ALERT, "creating the plot manager");
  constructPlotManager();
  JLOG(ALERT, "creating the settings dialog manager");
  constructSettingsDialogManager();
  constructPlaybackToolBar();
  JLOG(ALERT, "creating the file record manager");
  constructFileRecordManager();
  JLOG(ALERT, "creating the hardware scanner");
  m_hardwareScanner = new HardwareScanner(*m_control, m_mdiArea);
  // Queued, so the handler runs from the window's event loop and not inside the scanner's emit. It
  // can then reload the list and start measurements without running in the middle of the scanner's
  // own code.
  connect(m_hardwareScanner, &HardwareScanner::scanForHardwareCompleted, this,
          &Orbiscope::handleScanForHardwareCompleted, Qt::QueuedConnection);
  connect(m_hardwareScanner, &HardwareScanner::scanForHardwareAborted, this, &Orbiscope::handleScanForHardwareAborted,
          Qt::QueuedConnection);
  constructRestoreCommunicationAction();
  // The views, the wireless dialog, the settings dialog managers, playback, recording,
  // plotting and the hardware scanner join here, in this order, as they are built.

  JLOG(ALERT, "creating the recent-file menu");
  constructRecentFileMenu();
  JLOG(ALERT, "creating the message window");
  constructMessageWindow();
  JLOG(ALERT, "creating the scan log");
  constructScanLogWindow();

  // The start-up scan is the one main() queues.
  loadFilterProfiles();

  // ORBISCOPE_PLUGIN_PATH when set, else "plugins" beside the program.
  QString pluginFolder = QString::fromLocal8Bit(qgetenv("ORBISCOPE_PLUGIN_PATH"));
  if (pluginFolder.isEmpty()) pluginFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
  const int plugins = m_pluginManager->loadPlugins(pluginFolder);
  JLOG(ALERT, "loaded " << plugins << " plug-ins from " << pluginFolder.toStdString());
  m_pluginManager->loadPluginSettings();

  // restoreState() matches docks and tool bars by object name, so it has to wait until those built
  // above exist. Changing one of their object names loses its stored place.
  restoreWindow();
  settingsChanged();
  if (QSettings().value(QStringLiteral("advanced/networkScanning"), false).toBool()) brioEnableNetworkScanning();
  doStartupUpdatecheck();
  JLOG(ALERT, "ready");
}

Orbiscope::~Orbiscope() { shutdown(); }

ZvVersion Orbiscope::version() {
  ZvVersion v;
  v.major = 2019;
  v.minor = 3;
  v.revision = 2;
  v.build = 4006;
  return v;
}

// The versions are compared number by number, not as text: 5.12.0 counts as newer than 5.9.0,
// although it sorts before it as a string. A runtime string that does not start with a number
// gives a null version and is answered with false.
bool Orbiscope::isSupportedQtVersion(const char* runtime, const char* minimum) {
  const QVersionNumber have = QVersionNumber::fromString(QString::fromLatin1(runtime));
  return !have.isNull() && have >= QVersionNumber::fromString(QString::fromLatin1(minimum));
}

// The menus come before the tool bars, because constructToolBarWidgets() reuses their actions and
// adds one of its own to the Devices menu.
void Orbiscope::constructUi() {
  m_mdiArea = new QMdiArea(this);
  m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
  setCentralWidget(m_mdiArea);
  constructMenus();
  constructToolBarWidgets();
  statusBar()->setObjectName(QStringLiteral("statusBar"));
}

void Orbiscope::constructMenus() {
  m_fileMenu = menuBar()->addMenu(tr("&File"));
  m_fileMenu->setObjectName(QStringLiteral("menuFile"));
  QAction* open = m_fileMenu->addAction(QIcon::fromTheme(QStringLiteral("document-open")), tr("&Open Log File..."));
  open->setObjectName(QStringLiteral("actionOpen"));
  open->setShortcut(QKeySequence::Open);
  connect(open, &QAction::triggered, this, &Orbiscope::openFileDialog);
  QAction* closeFile = m_fileMenu->addAction(tr("&Close"));
  closeFile->setObjectName(QStringLiteral("actionCloseFile"));
  connect(closeFile, &QAction::triggered, this, [this] {
    // The menu entry exists before the playback manager is built and outlives its deletion in
    // shutdown(), hence both tests.
    if (m_filePlaybackManager && !m_shutDown) m_filePlaybackManager->closeFile();
  });
  QAction* exportAction = m_fileMenu->addAction(tr("&Export..."));
  exportAction->setObjectName(QStringLiteral("actionExport"));
  connect(exportAction, &QAction::triggered, this, &Orbiscope::fileExport);
  m_fileMenu->addSeparator();
  QAction* exit = m_fileMenu->addAction(tr("E&xit"));
  exit->setObjectName(QStringLiteral("actionExit"));
  exit->setShortcut(QKeySequence::Quit);
  // Leaving goes through close(), so closeEvent() and with it shutdown() run just as they do for
  // the window's own close button.
  connect(exit, &QAction::triggered, this, &QWidget::close);

  m_devicesMenu = menuBar()->addMenu(tr("&Devices"));
  m_devicesMenu->setObjectName(QStringLiteral("menuDevices"));
  m_scanAllPortsAction = m_devicesMenu->addAction(tr("&Scan All Ports"));
  m_scanAllPortsAction->setObjectName(QStringLiteral("actionScanAllPorts"));
  m_scanAllPortsAction->setShortcut(QKeySequence(Qt::Key_F5));
  connect(m_scanAllPortsAction, &QAction::triggered, this, &Orbiscope::doScanAllPorts);
  m_deviceSettingsAction = m_devicesMenu->addAction(tr("Device &Settings..."));
  m_deviceSettingsAction->setObjectName(QStringLiteral("actionDeviceSettings"));
  connect(m_deviceSettingsAction, &QAction::triggered, this, &Orbiscope::openDeviceSettings);

  m_viewMenu = menuBar()->addMenu(tr("&View"));
  m_viewMenu->setObjectName(QStringLiteral("menuView"));
  m_brioDataViewAction = m_viewMenu->addAction(tr("BRIO Data View"));
  m_brioDataViewAction->setObjectName(QStringLiteral("actionBrioDataView"));
  m_brioDataViewAction->setCheckable(true);
  m_viewMenu->addSeparator();

  m_toolsMenu = menuBar()->addMenu(tr("&Tools"));
  m_toolsMenu->setObjectName(QStringLiteral("menuTools"));

  m_helpMenu = menuBar()->addMenu(tr("&Help"));
  m_helpMenu->setObjectName(QStringLiteral("menuHelp"));
  // Each row holds an action's object name, its text and the branding method that supplies the
  // address. QT_TR_NOOP only marks the text for the translation tools; the translation itself
  // happens in tr() in the loop below.
  const struct {
    const char* name;
    const char* text;
    QString (AbstractBranding::*url)() const;
  } links[] = {
      {"actionDocumentation", QT_TR_NOOP("&Documentation"), &AbstractBranding::documentation},
      {"actionSupportPortal", QT_TR_NOOP("Support &Portal"), &AbstractBranding::supportPortal},
      {"actionContactSupport", QT_TR_NOOP("&Contact Support"), &AbstractBranding::contactSupport},
      {"actionOnlineShop", QT_TR_NOOP("Online &Shop"), &AbstractBranding::onlineShop},
  };
  for (const auto& link : links) {
    QAction* action = m_helpMenu->addAction(tr(link.text));
    action->setObjectName(QString::fromLatin1(link.name));
    // The method pointer is copied because links is a local array that is gone when the action
    // fires; capturing the row by reference would leave the lambda with a dangling one. The
    // address is asked for at the click, not while the menu is built.
    const auto url = link.url;
    connect(action, &QAction::triggered, this, [this, url]() { openUrl(((*m_branding).*url)()); });
  }
  m_helpMenu->addSeparator();
  QAction* updates = m_helpMenu->addAction(tr("Check for &Updates..."));
  updates->setObjectName(QStringLiteral("actionCheckForUpdates"));
  connect(updates, &QAction::triggered, this, &Orbiscope::checkForUpdates);
  QAction* about = m_helpMenu->addAction(tr("&About..."));
  about->setObjectName(QStringLiteral("actionAbout"));
  connect(about, &QAction::triggered, this, &Orbiscope::showAbout);
}

void Orbiscope::constructToolBarWidgets() {
  m_fileToolBar = addToolBar(tr("File"));
  m_fileToolBar->setObjectName(QStringLiteral("fileToolBar"));
  // The action is found by the object name that constructMenus() gave it. If the two spellings
  // drift apart, findChild() returns null.
  m_fileToolBar->addAction(findChild<QAction*>(QStringLiteral("actionOpen")));

  m_deviceToolBar = addToolBar(tr("Connection"));
  m_deviceToolBar->setObjectName(QStringLiteral("connectionToolBar"));
  m_deviceToolBar->addAction(m_scanAllPortsAction);
  m_connectionWidget = new ConnectionWidget(this);
  m_connectionWidget->setObjectName(QStringLiteral("connectionWidget"));
  m_deviceToolBar->addWidget(m_connectionWidget);
  m_scanPortAction = m_deviceToolBar->addAction(QIcon::fromTheme(QStringLiteral("view-refresh")), tr("Scan Port"));
  m_scanPortAction->setObjectName(QStringLiteral("actionScanPort"));
  m_scanPortAction->setStatusTip(tr("Scan the selected port at the selected baud rate"));
  // doScanPort() has two overloads. qOverload<> with no types picks the one without arguments,
  // which reads port and rate from the connection widget.
  connect(m_scanPortAction, &QAction::triggered, this, qOverload<>(&Orbiscope::doScanPort));
  // Menu and tool bar share one action object, so enabling, disabling or renaming it shows in both
  // places.
  m_devicesMenu->addAction(m_scanPortAction);

  // The current-folder widget between the separators, before browse.
  m_directoryToolBar = addToolBar(tr("Directory"));
  m_directoryToolBar->setObjectName(QStringLiteral("directoryToolBar"));
  m_directoryToolBar->addSeparator();
  m_currentDirectoryWidget = new CurrentDirectoryWidget(this);
  m_currentDirectoryWidget->setObjectName(QStringLiteral("currentDirectoryWidget"));
  m_directoryToolBar->addWidget(m_currentDirectoryWidget);
  m_directoryToolBar->addSeparator();
  m_browseAction = m_directoryToolBar->addAction(QIcon::fromTheme(QStringLiteral("folder")), tr("Browse..."));
  m_browseAction->setObjectName(QStringLiteral("actionBrowseDirectory"));
  connect(m_browseAction, &QAction::triggered, m_currentDirectoryWidget, &CurrentDirectoryWidget::browse);

  // Orientation reset of the selected device or of all trackers.
  QToolBar* resetToolBar = addToolBar(tr("Orientation Reset"));
  resetToolBar->setObjectName(QStringLiteral("orientationResetToolBar"));
  m_deviceSelectionWidget = new DeviceSelectionWidget(this);
  m_deviceSelectionWidget->setObjectName(QStringLiteral("deviceSelectionWidget"));
  resetToolBar->addWidget(m_deviceSelectionWidget);
  m_orientationResetWidget = new OrientationResetWidget(this);
  m_orientationResetWidget->setObjectName(QStringLiteral("orientationResetWidget"));
  resetToolBar->addWidget(m_orientationResetWidget);
  m_orientationResetAction = resetToolBar->addAction(tr("Reset"));
  m_orientationResetAction->setObjectName(QStringLiteral("actionOrientationReset"));
  connect(m_orientationResetAction, &QAction::triggered, this, &Orbiscope::orientationReset);
}

void Orbiscope::constructDeviceList() {
  m_deviceListDock = new QDockWidget(tr("Device List"), this);
  m_deviceListDock->setObjectName(QStringLiteral("DeviceListWindow"));
  // Only the floatable bit is cleared, so the dock keeps its other default features and can still
  // be moved and closed. The setting is applied while the dock is built and is off when the key is
  // absent.
  if (!QSettings().value(QLatin1String(SettingsKeys::kAllowFloatingDeviceList), false).toBool())
    m_deviceListDock->setFeatures(m_deviceListDock->features() & ~QDockWidget::DockWidgetFloatable);
  m_deviceModel = new DeviceModel(*m_control, this);
  connect(m_deviceModel, &DeviceModel::powerOffFailed, this, [this](const ZvDeviceId& id) {
    addMessageToMessageWindow(QStringLiteral("WARNING: Device: %1: %2.").arg(deviceIdText(id), tr("Power off failed")));
  });
  // The list works on the model by reference, so the model is created first here and is deleted
  // after the list in shutdown().
  m_deviceList = new DeviceList(*m_control, *m_deviceModel, m_deviceListDock);
  m_deviceList->setWindowTitle(tr("Device List"));
  m_deviceList->restoreColumnWidth();
  // The model names no columns: an empty header bar would only take room.
  if (auto* tree = m_deviceList->findChild<QTreeView*>()) tree->setHeaderHidden(true);
  m_deviceListDock->setWidget(m_deviceList);
  addDockWidget(Qt::LeftDockWidgetArea, m_deviceListDock);
  m_viewMenu->addAction(m_deviceListDock->toggleViewAction());
}

void Orbiscope::constructRecentFileMenu() {
  m_recentFiles = new RecentFiles(this);
  // At this point constructMenus() has filled the menu with Open, Close, Export and so on. Index 1
  // is therefore Close, and the recent files land directly below Open. Another entry put in front
  // of Close would shift that place. With fewer than two entries value(1) would be null, and the
  // submenu would go to the end.
  m_fileMenu->insertMenu(m_fileMenu->actions().value(1), m_recentFiles);
  connect(m_recentFiles, &RecentFiles::fileSelected, this, &Orbiscope::loadFile);
}

// Builds a dock with a message view in it and hands the view back through the reference parameter.
// The view's object name comes from the dock's: "ScanLogWindow" gives "ScanLogWindowView". The
// geometry key has to be the one that saveWindow() writes.
QDockWidget* Orbiscope::constructBottomDock(const QString& name, const QString& title, const char* geometryKey,
                                            MessageWindow*& view) {
  auto* dock = new QDockWidget(title, this);
  dock->setObjectName(name);
  view = new MessageWindow(dock);
  view->setObjectName(name + QStringLiteral("View"));
  dock->setWidget(view);
  addDockWidget(Qt::BottomDockWidgetArea, dock);
  const QRect geometry = QSettings().value(QString::fromLatin1(geometryKey)).toRect();
  // A missing key converts to an empty rectangle, which is not valid, and the dock keeps the place
  // the main window gave it.
  if (geometry.isValid()) dock->setGeometry(geometry);
  m_viewMenu->addAction(dock->toggleViewAction());
  return dock;
}

void Orbiscope::constructMessageWindow() {
  m_messageDock = constructBottomDock(QStringLiteral("MessageWindow"), tr("Messages"), "messageWindowGeometry",
                                      m_messageWindow);
}

void Orbiscope::constructScanLogWindow() {
  m_scanLogDock =
      constructBottomDock(QStringLiteral("ScanLogWindow"), tr("Scan Log"), "scanLogWindowGeometry", m_scanLog);
  // Both docks must exist for this, so the message window is built first. Tabbing can leave the
  // scan log in front; raise() puts the messages back on top.
  tabifyDockWidget(m_messageDock, m_scanLogDock);
  m_messageDock->raise();
  // Queued, so the text reaches the widget from the window's event loop, whichever thread reports
  // the line.
  connect(m_control, &BrioControl::scanLogEvent, this, &Orbiscope::addScanLogLine, Qt::QueuedConnection);
}

void Orbiscope::addScanLogLine(const QString& text) {
  JLOG(ALERT, text.toStdString());
  // The journal gets the line before this test, so it is kept even after shutdown() has removed
  // the scan log.
  if (m_scanLog) m_scanLog->addMessage(text);
}

void Orbiscope::restoreWindow() {
  QSettings settings;
  settings.beginGroup(QStringLiteral("UserInterfaceSettings"));
  const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
  // A first start has no stored geometry, and a stored one may be refused; in both cases the
  // window opens at 1024 by 720.
  if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(1024, 720);
  // Without a stored layout the device list opens wide enough for name, id and state.
  if (!restoreState(settings.value(QStringLiteral("windowState")).toByteArray()))
    resizeDocks({m_deviceListDock}, {kDeviceListWidth}, Qt::Horizontal);
}

// Has to run while both bottom docks still exist, since it reads their geometry without a test.
void Orbiscope::saveWindow() const {
  QSettings settings;
  settings.setValue(QStringLiteral("messageWindowGeometry"), m_messageDock->geometry());
  settings.setValue(QStringLiteral("scanLogWindowGeometry"), m_scanLogDock->geometry());
  if (m_deviceList) m_deviceList->saveColumnWidth();
  // The dock geometries are written before the group opens because constructBottomDock() reads
  // them as top-level keys. What follows is stored under "UserInterfaceSettings/", where
  // restoreWindow() looks for it.
  settings.beginGroup(QStringLiteral("UserInterfaceSettings"));
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("windowState"), saveState());
}

QString Orbiscope::getCurrentDirectory() const { return m_currentDirectoryWidget->currentDirectory(); }

// An empty name is ignored, so the folder in use stays. The managers are told directly here, which
// does not depend on the widget announcing a change made from code.
void Orbiscope::setCurrentDirectory(const QString& folder) {
  if (folder.isEmpty()) return;
  m_currentDirectoryWidget->setCurrentDirectory(folder);
  applyCurrentDirectory(folder);
}

void Orbiscope::applyCurrentDirectory(const QString& folder) {
  // The managers are tested because the folder can be set while one of them does not exist, either
  // before it is built or after shutdown() has deleted it.
  if (m_filePlaybackManager) {
    m_filePlaybackManager->setCurrentDirectory(folder);
    m_filePlaybackManager->setOpenFileDirectory(folder);
  }
  if (m_fileRecordManager) m_fileRecordManager->setCurrentDirectory(folder);
}

// Builds the full path of a new log file from the pattern in the settings. The first call of a
// recording picks a trial number and keeps it in m_recordingTrial, and the calls for the other
// devices in the same pass reuse it, so the files of one recording carry the same number.
QString Orbiscope::generateLogFileName(const ZvDeviceId& deviceId, const QString& productCode) {
  QString pattern =
      QSettings()
          .value(QLatin1String(SettingsKeys::kLogFileNameFormat), QLatin1String(SettingsKeys::kLogFileNameFormatDefault))
          .toString();
  // The test ignores case, so a pattern ending in ".KTB" stays as it is, while "run" becomes
  // "run.ktb".
  if (!pattern.endsWith(QLatin1String(kLogSuffix), Qt::CaseInsensitive)) pattern += QLatin1String(kLogSuffix);
  // Taken once, so that the names tried in this call share one date and time even if the minute
  // changes during the search.
  const QDateTime now = QDateTime::currentDateTime();
  const QDir folder(getCurrentDirectory());

  auto nameFor = [&](const ZvDeviceId& id, const QString& code, int trial) {
    FileNamePatternReplacer replacer;
    replacer.setReplacement(QStringLiteral("<deviceid>"), deviceIdText(id));
    replacer.setReplacement(QStringLiteral("<productcode>"), code);
    replacer.setReplacement(QStringLiteral("<date>"), now.toString(QStringLiteral("yyyy-MM-dd")));
    // The quoted h is a literal letter: five past two in the afternoon gives "14h05". This avoids
    // a colon, which some file systems do not accept in a name.
    replacer.setReplacement(QStringLiteral("<time>"), now.toString(QStringLiteral("HH'h'mm")));
    // Padded with zeros to three digits, so trial 7 becomes "007" and the files sort by trial.
    replacer.setReplacement(QStringLiteral("<trial>"), QStringLiteral("%1").arg(trial, 3, 10, QLatin1Char('0')));
    return folder.filePath(replacer.parse(pattern));
  };

  // Zero means that no trial has been chosen for this pass yet.
  if (m_recordingTrial == 0) {
    // The smallest trial for which no device of the recording has a file yet.
    QList<QPair<ZvDeviceId, QString>> devices{{deviceId, productCode}};
    if (m_control) {
      for (const ZvDeviceId& id : toQList(m_control->mainDeviceIds())) {
        // The asking device is already the first entry of the list.
        if (id == deviceId) continue;
        const BrioDevice* d = m_control->getExistingConstDevice(id);
        // A device the control cannot supply still takes part, with an empty product code.
        devices.append({id, d ? d->productCode() : QString()});
      }
    }
    int trial = 1;
    for (; trial < 999; ++trial) {
      bool taken = false;
      // One existing file rules the trial out for every device. If one device has files for trial
      // 1 and another for trials 1 and 2, both get trial 3. Once a file is found, the remaining
      // devices are not looked up for that trial.
      for (const auto& device : devices) taken = taken || QFile::exists(nameFor(device.first, device.second, trial));
      if (!taken) break;
    }
    m_recordingTrial = trial;
    // One recording asks for all its names in one pass of the event loop.
    QTimer::singleShot(0, this, [this]() { m_recordingTrial = 0; });
  }
  return nameFor(deviceId, productCode, m_recordingTrial);
}

QString Orbiscope::logFileName(const BrioDevice& device) {
  return generateLogFileName(device.deviceId(), device.productCode());
}

// The two-argument arg() fills both places in one pass, so a file name that contains "%1" or "%2"
// is inserted as it is and not taken for a placeholder. The final true brings the message window
// to the front.
void Orbiscope::reportLogFileError(const BrioDevice& device, const QString& fileName, ZvResultValue result) {
  addMessageToMessageWindow(QStringLiteral("ERROR: Device: %1: %2.")
                                .arg(deviceIdText(device.deviceId()),
                                     tr("cannot create log file '%1': %2")
                                         .arg(fileName, QString::fromUtf8(ZvResultValue_toString(result)))),
                            true);
}

void Orbiscope::handleDeviceError(const ZvDeviceId& id, ZvResultValue result) {
  const QString text = QString::fromUtf8(ZvResultValue_toString(result));
  // Codes below the error range are warnings.
  const bool warning = result < ZV_RESULT_ERROR;
  // Warnings are added quietly. Only errors show and raise the message dock, through the last
  // argument.
  addMessageToMessageWindow(QString(warning ? QStringLiteral("WARNING: Device: %1: %2.")
                                            : QStringLiteral("ERROR: Device: %1: %2."))
                                .arg(deviceIdText(id), text),
                            !warning);
}

namespace {

// The texts of a message window as added, oldest first, without their time stamps.
QStringList linesOf(const MessageWindow* window) {
  QStringList lines;
  if (!window) return lines;
  const MessageWindowModel& model = *window->messageModel();
  const QLatin1String arrow(" -> ");
  // Row 0 holds the newest line, so counting down from the last row returns them in the order they
  // were added.
  for (int row = model.rowCount() - 1; row >= 0; --row) {
    const QString line = model.index(row, 0).data().toString();
    const int at = line.indexOf(arrow);
    // Only the text up to the first arrow is cut. A line "T -> a -> b" gives "a -> b", so a
    // message that contains an arrow of its own stays whole, and a line without one is returned
    // unchanged.
    lines.append(at < 0 ? line : line.mid(at + arrow.size()));
  }
  return lines;
}

}  // namespace

QStringList Orbiscope::messageWindowLines() const { return linesOf(m_messageWindow); }

QStringList Orbiscope::scanLogLines() const { return linesOf(m_scanLog); }

QStringList Orbiscope::listedDeviceIds() const {
  QStringList ids;
  if (!m_deviceModel) return ids;
  // Device rows in tree order: each answers its id.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int row = 0; row < m_deviceModel->rowCount(parent); ++row) {
      const QModelIndex index = m_deviceModel->index(row, 0, parent);
      // Only rows that answer this role are devices. Other rows add nothing to the result, but
      // they are still walked, since devices may hang below them. The id text itself comes from
      // column 1.
      if (index.data(DeviceListTreeItem::DeviceIdRole).isValid())
        ids.append(m_deviceModel->index(row, 1, parent).data().toString());
      walk(index);
    }
  };
  walk(QModelIndex());
  return ids;
}

// The journal line comes first, so a message is kept even when there is no message window. With
// show set, a hidden dock is opened and then raised, because it shares its place with the scan log
// and may lie behind it.
void Orbiscope::addMessageToMessageWindow(const QString& text, bool show) {
  JLOG(ALERT, "message: " << text.toStdString());
  if (!m_messageWindow) return;
  if (show && m_messageDock->isHidden()) m_messageDock->show();
  if (show) m_messageDock->raise();
  m_messageWindow->addMessage(text);
}

void Orbiscope::loadFile(const QString& fileName) {
  JLOG(ALERT, fileName.toStdString());
  // After shutdown() the playback manager is null, so a late request has to stop here.
  if (m_shutDown) return;
  m_filePlaybackManager->loadFile(fileName);
}

void Orbiscope::constructFilePlaybackManager() {
  m_filePlaybackManager = new FilePlaybackManager(*m_control, this);
  // The manager gets the present folder by hand, because the connection below only passes on later
  // changes.
  m_filePlaybackManager->setCurrentDirectory(getCurrentDirectory());
  // Every change of the folder widget, browse included, reaches both managers.
  connect(m_currentDirectoryWidget, &CurrentDirectoryWidget::directoryChanged, this, &Orbiscope::applyCurrentDirectory);
  connect(m_filePlaybackManager, &FilePlaybackManager::fileLoadingError, this, &Orbiscope::handleFileLoadError,
          Qt::QueuedConnection);
  // A file enters the recent list when its loading is finalized and not when it is asked for. The
  // device list is then filled again to show the devices of the file.
  connect(m_filePlaybackManager, &FilePlaybackManager::fileLoadingFinalized, this, [this](const QString& name) {
    if (m_recentFiles) m_recentFiles->addFile(name);
    reloadDeviceList();
  });
}

// Connects what the settings dialogs report to its effect here: a changed filter reloads the open
// file, and changed onboard scenarios start a scan of all ports. The device id that comes with the
// signals is ignored, because these steps concern the whole file or all ports.
void Orbiscope::constructSettingsDialogManager() {
  m_settingsDialogManager = new KtSettingsDialogManager(*m_control, *this);
  connect(m_settingsDialogManager, &KtSettingsDialogManager::filterChanged, this, [this](const ZvDeviceId&) {
    if (m_filePlaybackManager) m_filePlaybackManager->reloadFile();
  });
  connect(m_settingsDialogManager, &KtSettingsDialogManager::onboardScenariosChanged, this,
          [this](const ZvDeviceId&) { doScanAllPorts(); });
  connect(m_settingsDialogManager, &KtSettingsDialogManager::configurationSaved, this,
          [this](const ZvDeviceId&) { handleDeviceConfigurationChanged(); });
}

void Orbiscope::openDeviceSettings() {
  // The id is tested because nothing, or a row that is not a device, may be selected; then no
  // dialog opens.
  const ZvDeviceId id = m_deviceList->currentlySelectedDeviceId();
  if (ZvDeviceId_isValid(&id)) m_settingsDialogManager->openDialog(id);
}

void Orbiscope::handleFileLoadError(const QString& fileName, int type, const QString& text) {
  addMessageToMessageWindow(QStringLiteral("Failed to load file: '%1': '%2'").arg(fileName, text));
  if (type == 0 && m_recentFiles) m_recentFiles->removeFile(fileName);
  // Window-modal and not waited for: the loading goes on behind it.
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Failed to load file"),
                              tr("Filename: %1\nError: %2").arg(fileName, text), QMessageBox::Ok, this);
  box->setWindowModality(Qt::WindowModal);
  // The box lives on the heap because this method returns while it is still open. The attribute
  // deletes it when the user closes it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  UserPrompt::instance().open(box);
}

void Orbiscope::onOpenFileFailed(QIODevice::OpenMode, const QString& fileName) {
  // postEvent() may be called from any thread and takes ownership of the event, so there is no
  // delete here. The caller goes on at once, and customEvent() shows the text later.
  QCoreApplication::postEvent(this, new OrbiscopeMessageEvent(tr("Failed to open file: '%1'.").arg(fileName)));
}

void Orbiscope::handleExportDeviceFailed(const QString& deviceId) {
  QCoreApplication::postEvent(this, new OrbiscopeMessageEvent(tr("Failed to export device: '%1'.").arg(deviceId)));
}

// The worker runs in its own thread, and no pointer to it is kept here. shutdown() finds workers
// among the window's children, stops them and waits for them, because they use the control and
// this window by reference.
void Orbiscope::fileExport() {
  if (m_shutDown) return;
  auto* worker = new ExportWorker(*m_control, *this);
  worker->setObjectName(QStringLiteral("ExportWorkerThread"));
  worker->start();
}

void Orbiscope::customEvent(QEvent* event) {
  if (event->type() == OrbiscopeMessageEvent::eventType()) {
    // On the GUI thread, through the one place that asks the user.
    UserPrompt::Box box;
    box.icon = QMessageBox::Critical;
    box.title = tr("Error");
    // The cast is valid because the type number was registered for this event class alone. Other
    // events go on to the base class.
    box.text = static_cast<OrbiscopeMessageEvent*>(event)->text;
    box.buttons = QMessageBox::Ok;
    UserPrompt::instance().messageBox(this, box);
    return;
  }
  QMainWindow::customEvent(event);
}

// An empty port name stands for all ports, and rate 0 leaves the rate to be detected.
void Orbiscope::doScanAllPorts() { handlePortScanRequested(QString(), 0); }

void Orbiscope::doScanPort() {
  // The widget supplies a rate code and not a number of bits per second, so the code is converted
  // below. Code 0 skips the conversion, and a negative result is raised to 0, so both ask for
  // detection. Without a selected port there is no scan, since an empty name would mean all ports.
  const QString port = m_connectionWidget->portName();
  if (port.isEmpty()) return;
  const int code = m_connectionWidget->baudrate();
  // The scan takes bits per second; 0 detects the rate.
  handlePortScanRequested(port, code == 0 ? 0 : std::max(0, int(ZvBaud_rateToNumeric(ZvBaudRate(code)))));
}

// Selects the port in the tool bar as well, so that it shows what is being scanned. The rate
// chosen there is not used; it is detected.
void Orbiscope::doScanPort(const QString& portName) {
  m_connectionWidget->setSelectedPortName(portName);
  handlePortScanRequested(portName, 0);
}

// Returns true when no measurement start is running, at once or after waiting for it in a nested
// event loop. The loop keeps the window painting and lets the controller's signals arrive. If the
// start outlasts m_measurementStartLimitMs, the user is told and the result is false, and the
// caller must not scan.
bool Orbiscope::waitForMeasurementStart() {
  if (!m_deviceController->isStartingMeasurement()) return true;
  // A measurement start still running holds the ports: the scan waits for its end.
  ProgressDialog busy(this, Qt::Dialog | Qt::WindowTitleHint);
  busy.setObjectName(QStringLiteral("measurementStartDialog"));
  busy.setWindowModality(Qt::WindowModal);
  busy.setLabelText(tr("Starting Measurement. Please wait... "));
  // There is no button to cancel with, the range from 0 to 0 shows activity without a percentage,
  // and a minimum duration of 0 avoids the usual delay before the dialog appears.
  busy.setCancelButton(nullptr);
  busy.setRange(0, 0);
  busy.setMinimumDuration(0);
  busy.show();
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The signal alone is not enough, as another start may still be running, so the state is asked
  // again before the loop ends. With the loop as context object, the connection ends together with
  // it.
  connect(m_deviceController, &DeviceController::measurementStarted, &loop, [this, &loop] {
    if (!m_deviceController->isStartingMeasurement()) loop.quit();
  });
  limit.start(m_measurementStartLimitMs);
  // Asked again after connecting: a start that ended earlier sends no further signal, and the loop
  // would then run until the limit.
  if (m_deviceController->isStartingMeasurement()) loop.exec();
  // The state decides and not the cause that ended the loop, so a start that finishes just as the
  // time runs out still counts as a success.
  if (!m_deviceController->isStartingMeasurement()) return true;
  UserPrompt::Box box;
  box.icon = QMessageBox::Critical;
  box.title = tr("Couldn't start scan.");
  box.text = tr("Start measurement failed.");
  UserPrompt::instance().messageBox(this, box);
  return false;
}

// The one place where scans begin. A request that comes while a scan is running is dropped, not
// queued. The file is closed and the model emptied before the scanner starts, because a scan
// closes the devices that the rows observe.
void Orbiscope::handlePortScanRequested(const QString& portName, int baudRate) {
  if (m_shutDown || m_control->isScanning()) return;
  if (!waitForMeasurementStart()) return;
  if (m_shutDown) return;  // the window may have closed while it waited
  m_filePlaybackManager->closeFile();
  JLOG(ALERT, (portName.isEmpty() ? std::string("all ports") : portName.toStdString()) << " " << baudRate);
  m_deviceModel->clear();
  statusBar()->showMessage(tr("Scanning for hardware..."));
  // Negative rates become 0 before the cast; as an unsigned value, -1 would turn into 4294967295.
  m_hardwareScanner->scanPort(portName, static_cast<unsigned int>(baudRate > 0 ? baudRate : 0));
}

// Refuses while a file is open, because a scan would close it. Otherwise the scan is queued, so
// the caller finishes first; true means that it was asked for, not that it has begun. The slot is
// called by its name, so renaming doScanAllPorts() means changing the string too.
bool Orbiscope::scanAllPortsAgain() {
  if (m_control->isReadingFromFile()) return false;
  QMetaObject::invokeMethod(this, "doScanAllPorts", Qt::QueuedConnection);
  return true;
}

// An empty setting means that no alternative profiles are wanted and counts as success. If the
// file cannot be loaded, the setting is cleared, so the next start does not fail on the same file
// again.
bool Orbiscope::loadFilterProfiles() {
  const QString path = QSettings().value(QLatin1String(SettingsKeys::kAltFilterProfileFile)).toString();
  if (path.isEmpty() || m_control->loadAltFilterProfiles(path)) return true;
  QSettings().setValue(QLatin1String(SettingsKeys::kAltFilterProfileFile), QString());
  UserPrompt::Box box;
  box.icon = QMessageBox::Warning;
  box.title = tr("Error Loading Alternative Filter Profiles");
  box.text = tr("Could not load alternative filter profiles\nSetting has been restored to default value");
  UserPrompt::instance().messageBox(this, box);
  return false;
}

bool Orbiscope::reloadFilterProfiles() {
  if (m_shutDown || !loadFilterProfiles()) return false;
  // A scan closes every device: a recording would stop and unflushed wireless data be lost.
  for (const ZvDeviceId& id : toQList(m_control->mainDeviceIds())) {
    const BrioDevice* device = m_control->getExistingConstDevice(id);
    const BrioDeviceState::Type state = device ? device->brioDeviceState() : BrioDeviceState::Invalid;
    // The range test relies on the order of the enumeration: each state from StartingRecording to
    // FinalizingRecording counts as recording. A state added between them would count too.
    if (state >= BrioDeviceState::StartingRecording && state <= BrioDeviceState::FinalizingRecording) {
      addMessageToMessageWindow(tr("Alternative filter profiles take effect at the next scan."));
      return true;
    }
  }
  // The result is not needed. With a file open no scan is queued, but the profiles have been
  // loaded, so the answer stays true.
  scanAllPortsAgain();
  return true;
}

void Orbiscope::handleScanForHardwareCompleted() {
  const int count = m_control->deviceCount();
  JLOG(ALERT, count << " devices");
  // %n is replaced by the count and also lets the translation choose between singular and plural.
  // The message disappears after 5000 ms.
  statusBar()->showMessage(tr("Scan completed: %n device(s) found", nullptr, count), 5000);
  reloadDeviceList();
  startBatteryTimer();
  // Every main device found starts measuring, so its views show data at once.
  m_deviceController->gotoMeasurement(m_control->mainDeviceIds());
  emit hardwareScanFinished(false);
}

// Unlike a completed scan, this starts neither the battery timer nor a measurement. The list is
// still filled again, because the model was emptied when the scan began. The signal's argument is
// true for an aborted scan and false for a completed one.
void Orbiscope::handleScanForHardwareAborted() {
  JLOG(ALERT, "scan aborted");
  statusBar()->showMessage(tr("Scan aborted"), 5000);
  reloadDeviceList();
  emit hardwareScanFinished(true);
}

void Orbiscope::reloadDeviceList() {
  m_deviceList->reloadList();
}

// Called at the end of construction too, so the stored choice already decides at start-up whether
// the menu entry is visible.
void Orbiscope::settingsChanged() {
  PlotSettings::invalidate();
  m_brioDataViewAction->setVisible(
      QSettings().value(QLatin1String(SettingsKeys::kBrioDataViewEnabled), defEnableBrioDataView).toBool());
}

// Update check.

QString Orbiscope::tmpFolder() const { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); }

QString Orbiscope::updateName() const { return QStringLiteral("ktss_linux"); }

int Orbiscope::updateInterval() const {
  QSettings settings;
  const int days = settings.value(QStringLiteral("UpdateCheck/Interval"), 7).toInt();
  // Written back so that the key is present in the settings even if only the default of 7 was
  // read.
  settings.setValue(QStringLiteral("UpdateCheck/Interval"), days);
  return days;
}

UpdateServerOptions Orbiscope::updateServerOptions() const {
  QSettings settings;
  UpdateServerOptions options;
  options.host = settings.value(QStringLiteral("UpdateCheck/Server"), QStringLiteral("update.zorvek.com")).toString();
  options.port = settings.value(QStringLiteral("UpdateCheck/Port"), 443).toInt();
  return options;
}

Journaller* Orbiscope::journaller() const { return gJournal; }

// The short delay lets the caller return before the window closes. The close takes the normal way
// through closeEvent().
void Orbiscope::scheduleExitForUpdate() { QTimer::singleShot(100, this, &QWidget::close); }

void Orbiscope::doStartupUpdatecheck() {
  QSettings settings;
  const qint64 lastCheck = settings.value(QStringLiteral("UpdateCheck/LastCheck"), 0).toLongLong();
  const int interval = settings.value(QStringLiteral("UpdateCheck/Interval"), 7).toInt();
  // An interval of 0 or less turns the check off. An interval of 7 adds 604800000 to the last
  // check. The sum is done in 64 bits, since 30 days already give 2592000000, more than a 32-bit
  // int holds. Without a stored check the last one counts as 0, so a first start asks the server.
  if (interval > 0 && qint64(ZvTimeStamp_now()) > lastCheck + qint64(interval) * kMillisecondsPerDay) {
    JLOG(ALERT, "asking the update server");
    m_autoUpdate = new AutoUpdate(this, this);
    connect(m_autoUpdate, &AutoUpdate::versionsUpdated, this, &Orbiscope::handleStartupVersionsUpdated);
    m_autoUpdate->refresh();
  }
  settings.setValue(QStringLiteral("UpdateCheck/LastCheck"), lastCheck);
  settings.setValue(QStringLiteral("UpdateCheck/Interval"), interval);
}

void Orbiscope::handleStartupVersionsUpdated() {
  // Opens the update window only when there is something newer, so a start without news does not
  // disturb the user.
  if (m_autoUpdate && m_autoUpdate->isNewVersionAvailable()) checkForUpdates();
}

void Orbiscope::checkForUpdates() {
  // The time is stored when the window is opened, whatever the user then does in it. The start-up
  // check counts its interval from here.
  QSettings().setValue(QStringLiteral("UpdateCheck/LastCheck"), qint64(ZvTimeStamp_now()));
  auto* window = new AutoUpdateWindow(this, m_autoUpdate, this,
                                      Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window->setNewVersionText(tr("A new version of KT Software Suite is available for download"));
  // open() returns at once, so the window has to outlive this method and deletes itself when
  // closed.
  window->setAttribute(Qt::WA_DeleteOnClose);
  connect(window, &AutoUpdateWindow::updateIntervalChanged, this, &Orbiscope::setUpdateCheckInterval);
  connect(window, &AutoUpdateWindow::betaChanged, this, &Orbiscope::setAcceptBeta);
  window->open();
}

void Orbiscope::setUpdateCheckInterval(int days) { QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), days); }

void Orbiscope::setAcceptBeta(bool accept) { QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), accept); }

void Orbiscope::showAbout() {
  auto* box = new AboutBox(this);
  box->showCheckForUpdatesButton(true);
  connect(box, &AboutBox::checkForUpdates, this, &Orbiscope::checkForUpdates);
  box->addTrademarkLine(m_branding->trademarksText());
  QFile eula(m_branding->eulaFileName());
  if (eula.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = eula.readAll();
    // The text ends at the first zero byte if there is one: "abc" followed by zero bytes gives
    // "abc". Without one, indexOf() returns -1 and the whole file is used.
    box->setEula(QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'))));
  }
  box->setLogo(m_branding->bigLogo());
  ZvVersion apiVersion = BrioControl::version();
  ZvString versionText;
  ZvVersion_toString(&apiVersion, &versionText);
  box->addComponent(tr("Device Interface"), zorvekToQString(versionText));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void Orbiscope::openUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

void Orbiscope::openFileDialog() {
  QString folder = m_filePlaybackManager ? m_filePlaybackManager->openFileDirectory() : QString();
  // The dialog starts in the folder for opening files and falls back to the current folder when
  // none is known. A cancelled dialog returns an empty name, and nothing is loaded.
  if (folder.isEmpty()) folder = getCurrentDirectory();
  const QString name = UserPrompt::instance().openFileName(this, tr("Open Log File"), folder,
                                                          tr("Log files (*.ktb);;All files (*)"));
  if (!name.isEmpty()) loadFile(name);
}

void Orbiscope::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is accepted here; which file is suitable is decided at the drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Orbiscope::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    const QFileInfo info(url.toLocalFile());
    // Takes the first URL that is a local, existing log file and ignores the rest, since the
    // method returns after it. The suffix is compared without regard to case, so "run.KTB" is
    // accepted too.
    if (url.isLocalFile() && info.exists() && info.suffix().compare(QLatin1String("ktb"), Qt::CaseInsensitive) == 0) {
      const QString name = info.absoluteFilePath();
      // Loaded from the event loop once the drop has returned.
      auto* load = new OrbiscopeLoadFileEvent(this, name);
      QTimer::singleShot(10, load, &OrbiscopeLoadFileEvent::loadFileAndDestroySelf);
      event->acceptProposedAction();
      return;
    }
  }
}

void Orbiscope::orientationReset() {
  if (m_shutDown) return;
  const auto method = ZvResetMethod(m_orientationResetWidget->resetMethod());
  if (m_deviceSelectionWidget->currentChecked()) {
    const ZvDeviceId id = m_deviceList->currentlySelectedDeviceId();
    // An id with number 0 means that no device is selected.
    if (id.number == 0) return;
    BrioDeviceRequester device(*m_control, id);
    if (device.isValid()) device.device()->resetOrientation(method);
    return;
  }
  for (const ZvDeviceId& id : toQList(m_control->ktDeviceIds())) {
    BrioDeviceRequester device(*m_control, id);
    if (!device.isValid()) continue;
    // The pause lasts to the end of the loop body and so covers the reset. It is declared after
    // the requester and therefore destroyed before it, while the device is still held.
    BrioDeviceMeasurementPauser pause(*device.device(), true);
    device.device()->resetOrientation(method);
  }
}

// Closing cannot be refused here: the parts are taken down first, and then the event is accepted.
void Orbiscope::closeEvent(QCloseEvent* event) {
  shutdown();
  event->accept();
}

void Orbiscope::shutdown() {
  if (m_shutDown) return;
  // Set before the first part goes, so entry points that test it turn late requests away, and a
  // second call, from the destructor after a close, returns at once.
  m_shutDown = true;
  // A running export reads the devices of the control: it ends first.
  for (ExportWorker* worker : findChildren<ExportWorker*>()) {
    // abort() only asks the thread to stop; wait() blocks until it has ended. The control must not
    // be closed or deleted before that.
    worker->abort();
    worker->wait();
  }
  JLOG(ALERT, "closing the views");
  m_viewManager->closeViews(std::set<ViewType>());
  // Signals sent while a part is being destroyed would otherwise reach a window that is half taken
  // down. The managers below are disconnected first for the same reason.
  disconnect(m_viewManager, nullptr, this, nullptr);
  deletePart("view manager", m_viewManager);
  JLOG(ALERT, "stopping playback");
  m_filePlaybackManager->stopPlayback();
  JLOG(ALERT, "closing the file");
  m_filePlaybackManager->closeFile();
  if (m_control->isScanning()) {
    JLOG(ALERT, "aborting the scan");
    m_control->abortScanForHardware();
  }
  disconnect(m_plotManager, nullptr, this, nullptr);
  deletePart("plot manager", m_plotManager);
  disconnect(m_settingsDialogManager, nullptr, this, nullptr);
  deletePart("settings dialog manager", m_settingsDialogManager);
  deleteDialogs();
  // The rows observe devices: they go before the control closes.
  m_deviceModel->clear();
  // Stops under way finish their flushes first; closing ends every other recording
  // with its trailer. The managers still see it.
  m_deviceController->waitForStops();
  JLOG(ALERT, "closing the device control");
  m_control->close();
  JLOG(ALERT, "saving the window and plug-in settings");
  // Saved before the docks are deleted, since their geometry and the column width of the device
  // list are read from the live widgets.
  saveWindow();
  m_pluginManager->savePluginSettings();
  // The managers in reverse order of creation.
  disconnect(m_hardwareScanner, nullptr, this, nullptr);
  deletePart("hardware scanner", m_hardwareScanner);
  disconnect(m_fileRecordManager, nullptr, this, nullptr);
  deletePart("file record manager", m_fileRecordManager);
  disconnect(m_filePlaybackManager, nullptr, this, nullptr);
  deletePart("file playback manager", m_filePlaybackManager);
  disconnect(m_control, nullptr, this, nullptr);
  disconnect(m_deviceController, nullptr, this, nullptr);
  deletePart("scan log", m_scanLogDock);
  // The view is a child of the dock and was deleted with it, so its pointer is cleared by hand.
  // The null test in addScanLogLine() depends on this, as the one in addMessageToMessageWindow()
  // does on the line for the message window.
  m_scanLog = nullptr;
  deletePart("message window", m_messageDock);
  m_messageWindow = nullptr;
  deletePart("recent-file menu", m_recentFiles);
  // The dock takes the device list with it, and the list works on the model, so the model is
  // deleted afterwards.
  deletePart("device list", m_deviceListDock);
  m_deviceList = nullptr;
  deletePart("device model", m_deviceModel);
  deletePart("device controller", m_deviceController);
  // The control goes last, because the controller, the model and the managers deleted above were
  // built with references to it.
  deletePart("device control", m_control);
  JLOG(ALERT, "done");
}
