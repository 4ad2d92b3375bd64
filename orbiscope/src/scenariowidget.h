// The filter-profile selection form of one device: the PC-side and on-board profiles.
// This first form holds no choices yet; apply writes nothing.
#pragma once

#include <QWidget>

class BrioDevice;

class ScenarioWidget : public QWidget {
  Q_OBJECT

 public:
  ScenarioWidget(BrioDevice& device, QWidget* parent = nullptr);

  BrioDevice& device() const { return *m_device; }
  void setDevice(BrioDevice& device);
  // Writes the pending choice to the device; without pending changes nothing happens.
  void apply();
  void showButtons(bool show);
  void showDeviceScenarios(bool show);
  void showManageButton(bool show);
  void showTopLabels(bool show);

 signals:
  void configurationSaved();

 private:
  BrioDevice* m_device;
};
