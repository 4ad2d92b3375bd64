// The dialog around the filter-profile selection of one device. It deletes itself when
// closed.
#pragma once

#include <QDialog>

class BrioDevice;

class ScenarioDialog : public QDialog {
  Q_OBJECT

 public:
  ScenarioDialog(BrioDevice& device, QWidget* parent = nullptr);

  BrioDevice& device() const { return m_device; }

 signals:
  void configurationSaved();
  void configurationChanged();

 private:
  BrioDevice& m_device;
};
