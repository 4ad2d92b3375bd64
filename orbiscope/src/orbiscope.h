// The main window: creates, wires and owns the program's components, its menus,
// toolbars, docks, the message window and the scan log.
#pragma once

#include <QEvent>
#include <QIODevice>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

#include "autoupdatable.h"
#include "devicecontroller.h"
#include "viewtype.h"

class AbstractBranding;
class AbstractOptionsPage;
class BatteryTimer;
class AutoUpdate;
class BrioControl;
class BrioDevice;
class ConnectionWidget;
class CurrentDirectoryWidget;
class DeviceSelectionWidget;
class MessageWindow;
class OrbiFilterOptionsCallback;
class QMenu;
class WirelessConfigDialog;
class OrientationResetWidget;
class PlotManager;
class PluginManager;
class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QToolBar;
class DeviceList;
class DeviceModel;
class FilePlaybackManager;
class KtSettingsDialogManager;
class HardwareScanner;
class FileRecordManager;
class AnimatedIcon;
class BlinkingLabel;
class RecentFiles;
class ViewManager;

class Orbiscope : public QMainWindow, public LogFileNamer, public AutoUpdatable {
  Q_OBJECT

 public:
  explicit Orbiscope(QWidget* parent = nullptr);
  ~Orbiscope() override;

  static ZvVersion version();
  // Whether a "major.minor.patch" run-time version is at least the minimum.
  static bool isSupportedQtVersion(const char* runtime, const char* minimum);

  PluginManager* pluginManager() const { return m_pluginManager; }
  BrioControl* brioControl() const { return m_control; }
  DeviceController* deviceController() const { return m_deviceController; }
  RecentFiles* recentFiles() const { return m_recentFiles; }
  ViewManager* viewManager() const { return m_viewManager; }
  FilePlaybackManager* filePlaybackManager() const { return m_filePlaybackManager; }
  FileRecordManager* fileRecordManager() const { return m_fileRecordManager; }
  const AbstractBranding& branding() const { return *m_branding; }

  // The tool bar's current folder.
  QString getCurrentDirectory() const;
  void setCurrentDirectory(const QString& folder);
  PlotManager* plotManager() const { return m_plotManager; }
  WirelessConfigDialog* wirelessConfigDialog() const { return m_wirelessConfigDialog; }
  // Null until the first completed scan.
  BatteryTimer* batteryTimer() const { return m_batteryTimer; }

  // "logFileNameFormat" (default "KT_<deviceid>_<trial>.ktb") in the current folder,
  // with ".ktb" added when missing. Every device of one recording shares the trial.
  QString generateLogFileName(const ZvDeviceId& deviceId, const QString& productCode);

  // The lines of the message window and of the scan log, oldest first.
  QStringList messageWindowLines() const;
  QStringList scanLogLines() const;
  // The ids listed in the device list dock, in list order.
  QStringList listedDeviceIds() const;

  // LogFileNamer
  QString logFileName(const BrioDevice& device) override;
  void reportLogFileError(const BrioDevice& device, const QString& fileName, ZvResultValue result) override;

  // AutoUpdatable
  void scheduleExitForUpdate() override;
  ZvVersion appVersion() const override { return version(); }
  QString tmpFolder() const override;
  QString updateName() const override;
  int updateInterval() const override;
  UpdateServerOptions updateServerOptions() const override;
  Journaller* journaller() const override;
  bool allowBetas() const override { return true; }

 public slots:
  void loadFile(const QString& fileName);
  void doScanAllPorts();
  void doScanPort();
  void doScanPort(const QString& portName);
  void handlePortScanRequested(const QString& portName, int baudRate);
  void addMessageToMessageWindow(const QString& text, bool show = false);
  void handleFileLoadError(const QString& fileName, int type, const QString& text);
  // Both post an event and return at once; the box follows on the GUI thread.
  void onOpenFileFailed(QIODevice::OpenMode mode, const QString& fileName);
  void handleExportDeviceFailed(const QString& deviceId);
  // Exports the open log file through an exporter plug-in, on a thread of its own.
  void fileExport();
  bool reloadFilterProfiles();
  void settingsChanged();
  void checkForUpdates();
  void handleStartupVersionsUpdated();
  void setUpdateCheckInterval(int days);
  void setAcceptBeta(bool accept);
  void showAbout();
  // Enables each view action from the plot manager and closes the views of the types
  // that became unavailable.
  void handlePlotAvailibiltyChanged();
  void clearAllGraphs();
  // "Current Device": the device selected in the list; "All Devices": every tracker,
  // each while its measurement is paused.
  void orientationReset();
  // Off pauses; on resumes a paused playback or starts one. The play action follows.
  void togglePlayback(bool on);
  void setPlaybackToStart();
  void handleFilePlaybackFrameIndexChanged(BrioDevice& device, int index);
  // Starts a recording of every main device while none runs, otherwise stops it.
  void setRecording(bool on);
  // Closes all hardware, runs the restore dialog, then scans all ports again.
  void restoreCommunication();
  // The longest wait of a scan for a measurement start still running (10 s).
  void setMeasurementStartLimit(int ms) { m_measurementStartLimitMs = ms; }
  // Dialogs, device commands and the device list's signals (orbiscopedialogs.cpp).
  // "Current Device": the device selected in the list; "All Devices": every tracker.
  void doManualGyroBiasEstimation();
  // The preferences, at the page last shown or at the named one.
  void showOptions();
  void showOptionsByName(const QString& pageName);
  void handleFilterOptionsShortcutTriggered();
  // The power-off menu is shown while the list holds wireless masters or units.
  void powerableDevicePresenceChanged(bool available);
  void handleSelectionChanged(const std::vector<ZvDeviceId>& newSelection,
                              const std::vector<ZvDeviceId>& oldSelection);
  // After a device's configuration changed: the list shows its new values.
  void handleDeviceConfigurationChanged();

 signals:
  // Emitted at the end of each completed or aborted hardware scan, after the device
  // list was reloaded.
  void hardwareScanFinished(bool aborted);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  void constructUi();
  void constructMenus();
  void constructToolBarWidgets();
  void constructDeviceList();
  // Data views (orbiscopeviews.cpp).
  void constructViewManager();
  void constructFilePlaybackManager();
  // Gives a new current folder to the recording and playback managers.
  void applyCurrentDirectory(const QString& folder);
  void constructSettingsDialogManager();
  void openDeviceSettings();
  // Playback commands (orbiscopeplayback.cpp).
  void constructPlaybackToolBar();
  // Recording command (orbiscoperecording.cpp).
  void constructFileRecordManager();
  void constructRestoreCommunicationAction();
  void constructRecentFileMenu();
  void constructMessageWindow();
  void constructScanLogWindow();
  QDockWidget* constructBottomDock(const QString& name, const QString& title, const char* geometryKey,
                                   MessageWindow*& view);
  void constructPlotManager();
  // The actions of the view types follow the plot manager and the view operations.
  void updateViewAction(ViewType type);
  // Dialogs and device commands (orbiscopedialogs.cpp).
  void constructWirelessConfigDialog();
  void constructDialogActions();
  // New pages without parent, for a new preferences dialog, which takes them.
  QList<AbstractOptionsPage*> optionsPages();
  void powerOffSelectedDevice();
  bool isDockedKtc(const ZvDeviceId& id) const;
  void startBatteryTimer();
  void deleteDialogs();
  void restoreWindow();
  void saveWindow() const;
  void doStartupUpdatecheck();
  void handleScanForHardwareCompleted();
  void handleScanForHardwareAborted();
  void reloadDeviceList();
  void handleDeviceError(const ZvDeviceId& id, ZvResultValue result);
  void addScanLogLine(const QString& text);
  void openUrl(const QString& url);
  void openFileDialog();
  void shutdown();
  bool scanAllPortsAgain();
  // Waits while the device controller starts measurement; false (after the box) when
  // the limit passed first.
  bool waitForMeasurementStart();
  bool loadFilterProfiles();

  std::unique_ptr<AbstractBranding> m_branding;
  PluginManager* m_pluginManager = nullptr;
  QMdiArea* m_mdiArea = nullptr;
  QToolBar* m_fileToolBar = nullptr;
  QToolBar* m_deviceToolBar = nullptr;
  QToolBar* m_directoryToolBar = nullptr;
  BrioControl* m_control = nullptr;
  DeviceController* m_deviceController = nullptr;
  QDockWidget* m_deviceListDock = nullptr;
  ViewManager* m_viewManager = nullptr;
  DeviceList* m_deviceList = nullptr;
  DeviceModel* m_deviceModel = nullptr;
  RecentFiles* m_recentFiles = nullptr;
  QDockWidget* m_messageDock = nullptr;
  MessageWindow* m_messageWindow = nullptr;
  QDockWidget* m_scanLogDock = nullptr;
  MessageWindow* m_scanLog = nullptr;
  ConnectionWidget* m_connectionWidget = nullptr;
  CurrentDirectoryWidget* m_currentDirectoryWidget = nullptr;
  DeviceSelectionWidget* m_deviceSelectionWidget = nullptr;
  OrientationResetWidget* m_orientationResetWidget = nullptr;
  PlotManager* m_plotManager = nullptr;
  QMap<ViewType, QAction*> m_viewActions;
  QMap<ViewType, int> m_viewOperations;  // type-wide operations running
  QPointer<AutoUpdate> m_autoUpdate;
  FilePlaybackManager* m_filePlaybackManager = nullptr;
  KtSettingsDialogManager* m_settingsDialogManager = nullptr;
  QAction* m_deviceSettingsAction = nullptr;
  QToolBar* m_playbackToolBar = nullptr;
  QAction* m_playAction = nullptr;
  QAction* m_toStartAction = nullptr;
  QLabel* m_frameLabel = nullptr;
  HardwareScanner* m_hardwareScanner = nullptr;
  int m_measurementStartLimitMs = 10000;
  FileRecordManager* m_fileRecordManager = nullptr;
  QAction* m_recordAction = nullptr;
  AnimatedIcon* m_recordAnimation = nullptr;
  BlinkingLabel* m_recordingCountLabel = nullptr;
  BlinkingLabel* m_waitingCountLabel = nullptr;
  BlinkingLabel* m_flushingCountLabel = nullptr;

  QMenu* m_fileMenu = nullptr;
  QMenu* m_devicesMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QMenu* m_toolsMenu = nullptr;
  QMenu* m_helpMenu = nullptr;
  QAction* m_scanAllPortsAction = nullptr;
  QAction* m_brioDataViewAction = nullptr;
  QAction* m_browseAction = nullptr;
  QAction* m_scanPortAction = nullptr;
  QAction* m_orientationResetAction = nullptr;
  WirelessConfigDialog* m_wirelessConfigDialog = nullptr;
  QAction* m_wirelessConfigAction = nullptr;
  BatteryTimer* m_batteryTimer = nullptr;
  std::unique_ptr<OrbiFilterOptionsCallback> m_filterOptionsCallback;
  QAction* m_optionsAction = nullptr;
  QAction* m_gyroBiasAction = nullptr;
  QMenu* m_powerOffMenu = nullptr;
  QAction* m_powerOffAction = nullptr;

  int m_recordingTrial = 0;  // 0 until a name of the current recording was made
  bool m_shutDown = false;
};
