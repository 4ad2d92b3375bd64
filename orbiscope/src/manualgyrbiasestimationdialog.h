// Starts a manual gyroscope bias estimation: the no-rotation command with the chosen
// duration to one or all trackers, and a busy bar for that duration.
#pragma once

#include <QDialog>
#include <QTimer>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioControl;
class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

class ManualGyrBiasEstimationDialog : public QDialog {
  Q_OBJECT

 public:
  static const char* const SETTINGS_GROUP;  // the untranslated window title
  static const char* const DURATION_KEY;
  static constexpr int DEFAULT_DURATION = 6;

  // The ids stay the caller's; they must outlive the dialog's run.
  ManualGyrBiasEstimationDialog(BrioControl& control, const ZvDeviceIdArray& ids, QWidget* parent = nullptr);
  // Stores the duration.
  ~ManualGyrBiasEstimationDialog() override;

  QLabel* deviceLabel() const { return m_deviceLabel; }
  QProgressBar* busyBar() const { return m_busy; }
  QSpinBox* durationSpinBox() const { return m_duration; }
  QPushButton* estimateButton() const { return m_estimate; }
  QPushButton* closeButton() const { return m_close; }
  const QTimer& estimationTimer() const { return m_timer; }

 public slots:
  void start();
  void handleEstimationEnd();

 private:
  BrioControl& m_control;
  const ZvDeviceIdArray& m_ids;
  QLabel* m_deviceLabel;
  QProgressBar* m_busy;
  QSpinBox* m_duration;
  QDialogButtonBox* m_buttons;
  QPushButton* m_estimate;
  QPushButton* m_close;
  QTimer m_timer;
};
