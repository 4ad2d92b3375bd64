// The main window: creates, wires and owns the program's components, its menus,
// toolbars, docks, the message window and the scan log.
#pragma once

#include <QEvent>
#include <QIODevice>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "autoupdatable.h"
#include "devicecontroller.h"

class AbstractBranding;
class AutoUpdate;
class BrioControl;
class BrioDevice;
class PluginManager;
class QAction;
class QDockWidget;
class QMdiArea;
class QPlainTextEdit;
class QToolBar;
class DeviceList;
class DeviceModel;
class FilePlaybackManager;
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
  const AbstractBranding& branding() const { return *m_branding; }

  QString getCurrentDirectory() const { return m_currentDirectory; }
  void setCurrentDirectory(const QString& folder);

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
  bool reloadFilterProfiles();
  void settingsChanged();
  void checkForUpdates();
  void handleStartupVersionsUpdated();
  void setUpdateCheckInterval(int days);
  void setAcceptBeta(bool accept);
  void showAbout();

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
  void constructRecentFileMenu();
  void constructMessageWindow();
  void constructScanLogWindow();
  QDockWidget* constructBottomDock(const QString& name, const QString& title, const char* geometryKey,
                                   QPlainTextEdit*& view);
  void restoreWindow();
  void saveWindow() const;
  void doStartupUpdatecheck();
  void handleScanForHardwareCompleted();
  void handleScanForHardwareAborted();
  void reloadDeviceList();
  void handleDeviceError(const ZvDeviceId& id, ZvResultValue result);
  void addScanLogLine(const QString& text);
  void openUrl(const QString& url);
  void browseCurrentDirectory();
  void openFileDialog();
  void shutdown();
  bool scanAllPortsAgain();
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
  QPlainTextEdit* m_messageWindow = nullptr;
  QDockWidget* m_scanLogDock = nullptr;
  QPlainTextEdit* m_scanLog = nullptr;
  QPointer<AutoUpdate> m_autoUpdate;
  FilePlaybackManager* m_filePlaybackManager = nullptr;

  QMenu* m_fileMenu = nullptr;
  QMenu* m_devicesMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QMenu* m_toolsMenu = nullptr;
  QMenu* m_helpMenu = nullptr;
  QAction* m_scanAllPortsAction = nullptr;
  QAction* m_brioDataViewAction = nullptr;
  QAction* m_browseAction = nullptr;

  QString m_currentDirectory;
  int m_recordingTrial = 0;  // 0 until a name of the current recording was made
  bool m_shutDown = false;
};
