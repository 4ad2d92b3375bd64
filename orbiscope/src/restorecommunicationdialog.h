// Guides the user through restoring a device's communication settings to the factory
// defaults on a chosen serial port, and shows the outcome the device library reports.
#pragma once

#include <QDialog>
#include <QString>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioControl;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;

class RestoreCommunicationDialog : public QDialog {
  Q_OBJECT

 public:
  enum State { Idle = 0, Waiting = 1, Stopped = 2, Restored = 3, Failed = 4 };

  RestoreCommunicationDialog(BrioControl& control, QWidget* parent = nullptr);

  State state() const { return m_state; }
  void gotoState(State state);
  void setMessageText(const QString& text);
  QString messageText() const;
  QPushButton* startButton() const;
  QPushButton* cancelButton() const;

 public slots:
  void reject() override;
  void start();
  void handleRestoreCommunicationResult(const QString& port, ZvResultValue result);

 private:
  void handleOkClicked();

  BrioControl& m_control;
  State m_state = Idle;
  bool m_running = false;  // a started procedure has not reported yet
  QDialogButtonBox* m_buttonBox = nullptr;
  QLabel* m_messageLabel = nullptr;
  QComboBox* m_portComboBox = nullptr;
};
