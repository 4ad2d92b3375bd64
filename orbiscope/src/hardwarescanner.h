// Scans all ports or one port through the device control's scan thread and shows the
// scan in a window-modal progress dialog with an Abort button.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "progressdialog.h"

class BrioControl;
class QWidget;

class HardwareScanner : public QObject {
  Q_OBJECT

 public:
  HardwareScanner(BrioControl& control, QWidget* parent);
  ~HardwareScanner() override;

  // An empty name scans all ports.
  void scanAllPorts();
  void scanPort(const QString& portName);
  void scanPort(const QString& portName, unsigned int baudRate);

  void constructScanProgressDialog(QWidget* parent);
  void destructScanProgressDialog();
  ProgressDialog* progressDialog() const { return m_dialog; }

 public slots:
  virtual void scan(const QString& portName, unsigned int baudRate);
  virtual void handleScanForHardwareStarted();
  virtual void handleScanForHardwareCompleted();
  virtual void handleScanForHardwareAborted();
  virtual void handleScanForHardwareProgressChanged(int progress);
  virtual void handleScanningPorts();
  virtual void handleOpeningPort(const QString& port, int baudRate);
  virtual void handleAbortButtonPressed();

 signals:
  void scanForHardwareStarted();
  void scanForHardwareProgressChanged(int progress);
  void scanForHardwareCompleted();
  void scanForHardwareAborted();
  void scanForHardwareStateChanged(bool scanning);

 private:
  void hideDialog();

  BrioControl& m_control;
  QPointer<ProgressDialog> m_dialog;
};
