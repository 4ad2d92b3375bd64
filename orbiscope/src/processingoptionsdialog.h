// Asks how the recorded data of one device are processed before its log file is loaded:
// the PC-side filter profile and, for the families that offer them, Kelm, in-run compass
// calibration, the orientation smoother and filter reprocessing. Deletes itself on close.
#pragma once

#include <QDialog>

class BrioDevice;
class QCheckBox;
class ScenarioWidget;

class ProcessingOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  ProcessingOptionsDialog(BrioDevice& device, QWidget* parent = nullptr);

 public slots:
  void accept() override;
  void reject() override;

 private:
  BrioDevice& m_device;
  ScenarioWidget* m_scenarioWidget = nullptr;
  QCheckBox* m_kelmCheckBox = nullptr;
  QCheckBox* m_iccCheckBox = nullptr;
  QCheckBox* m_osCheckBox = nullptr;
  QCheckBox* m_reprocessCheckBox = nullptr;
};
