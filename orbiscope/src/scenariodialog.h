// The filter-profile selection of one device alone in a dialog. It deletes itself when
// closed, also when its form is closed by Ok or Cancel.
#pragma once

#include <QDialog>

class BrioDevice;
class ScenarioWidget;

class ScenarioDialog : public QDialog {
  Q_OBJECT

 public:
  ScenarioDialog(BrioDevice& device, QWidget* parent = nullptr);

  BrioDevice& device() const { return m_device; }
  ScenarioWidget* scenarioWidget() const { return m_widget; }

 signals:
  void configurationSaved();
  void configurationChanged();

 private:
  BrioDevice& m_device;
  ScenarioWidget* m_widget = nullptr;
};
