// The mapping program's window: a wizard of six pages that owns the library bridge,
// keeps the command-line options and the scanned and selected device lists, lays out
// its buttons per page, shows help and the about box, checks for updates, remembers its
// size and restores the devices' previous compensation when it closes.
#pragma once

#include <QWizard>
#include <memory>

#include "autoupdatable.h"
#include "options.h"
#include "ortivo.h"

class AbstractBranding;
class AutoUpdate;
class LoggingPage;
class OrvControl;

// Page ids.
enum OrtivoPageId { IntroPageId = 0, ScanPageId = 1, InputFilePageId = 2, LogDirPageId = 3, LoggingPageId = 4,
                    ProcessingPageId = 5 };

// The quiet flow's step: moves the wizard on when it still shows the page.
void nextFrom(QWizard* wizard, int pageId);

class OrtivoGui : public QWizard, public AutoUpdatable {
  Q_OBJECT

 public:
  explicit OrtivoGui(const Options& options);
  ~OrtivoGui() override;

  static ZvVersion version();
  Options options() const { return m_options; }
  OrvControl* orvControl() const { return m_orvControl; }
  const ZvDeviceIdArray& scannedDevices() const { return m_scannedDevices; }
  const ZvDeviceIdArray& selectedDevices() const { return m_selectedDevices; }
  AutoUpdate* updateClient() const { return m_autoUpdate; }

  // AutoUpdatable.
  void scheduleExitForUpdate() override;
  ZvVersion appVersion() const override;
  QString tmpFolder() const override;
  QString updateName() const override;
  int updateInterval() const override;
  UpdateServerOptions updateServerOptions() const override;
  Journaller* journaller() const override;
  bool allowBetas() const override;

 public slots:
  void scanDone(const ZvDeviceIdArray& devices);
  void selectionUpdated(const ZvDeviceIdArray& devices);
  void onPageChanged(int id);
  void showHelp();
  void aboutButtonClicked(int which);
  void checkForUpdates();
  void handleStartupVersionsUpdated();
  void setUpdateCheckInterval(int days);
  void setAcceptBeta(bool accept);

 protected:
  // Closing ends a quiet run as unfinished (-127) unless its flow already ended the loop
  // with a code; an interactive close ends the program with 0.
  void done(int result) override;

 private:
  void doStartupUpdatecheck();

  ZvDeviceIdArray m_scannedDevices;
  ZvDeviceIdArray m_selectedDevices;
  OrvControl* m_orvControl;
  LoggingPage* m_loggingPage;
  std::unique_ptr<AbstractBranding> m_branding;
  AutoUpdate* m_autoUpdate;
  Options m_options;
};
