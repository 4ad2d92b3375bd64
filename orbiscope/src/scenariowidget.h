// The filter-profile selection form of one device: the PC-side (host filter) and onboard
// profiles, each with a main and, where the profile set has them, an extra choice.
#pragma once

#include <QFrame>

class BrioDevice;
class QComboBox;
namespace Ui {
class ScenarioWidgetClass;
}

class ScenarioWidget : public QFrame {
  Q_OBJECT

 public:
  ScenarioWidget(BrioDevice& device, QWidget* parent = nullptr);
  ~ScenarioWidget() override;

  BrioDevice& device() const { return *m_device; }
  bool isReadOnly() const { return m_readOnly; }
  bool haveChanges() const { return m_haveChanges; }

  static void showSection(QWidget* root, const QString& prefix, bool show);
  static void enableSection(QWidget* root, const QString& prefix, bool enable);

 signals:
  void onboardScenariosChanged();
  void filterOptionsShortcutTriggered();
  void configurationChanged();
  void configurationSaved();

 public slots:
  void updateFromDevice();
  void setDevice(BrioDevice& device);
  void showButtons(bool show = true);
  void showSoftwareScenarios(bool show = true);
  void showDeviceScenarios(bool show = true);
  void showManageButton(bool show = true);
  void showNoProfilesAvailable(bool show = true);
  void showTopLabels(bool show = true);
  void setReadOnly(bool readOnly = true);
  void allowClose(bool allow = true);
  void showSection(QString prefix, bool show = true);
  void hideSection(QString prefix, bool hide = true);
  void enableSection(QString prefix, bool enable = true);
  void disableSection(QString prefix, bool disable = true);
  void setHaveChanges(bool have = true);
  void apply();
  void applyAndClose();
  void cancel();
  void manage();
  void triggerFilterOptionsShortcut();

 private:
  void connectCombos(bool on);
  void applyDeviceScenarioVisibility();
  QString chosenName(QComboBox* main, QComboBox* extra, bool withExtra) const;

  Ui::ScenarioWidgetClass* m_ui;
  BrioDevice* m_device;
  bool m_readOnly = false;
  bool m_closeAllowed = true;
  bool m_haveChanges = false;
  bool m_buttonsShown = true;
  bool m_softwareExtra = true;
  bool m_deviceExtra = true;
  bool m_manageChoice = true;
  bool m_shortcutRequested = false;
  // The owner's wish to show the onboard side; a refresh shows it only with this set.
  bool m_deviceScenariosChoice = true;
};
