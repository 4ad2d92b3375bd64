// The hardware scan: probes the ports on its own thread and opens the devices it finds
// in the control. Reports through queued signals.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"

class BrioScanForHardwareThread : public QThread {
  Q_OBJECT

 public:
  // An empty port name scans every port; baud rate 0 detects the rate.
  BrioScanForHardwareThread(ZvControl* control, const QString& portName, int baudRate, QObject* parent = nullptr);
  ~BrioScanForHardwareThread() override;

  // Asks the scan to stop before the next port.
  void abort() { m_abort = true; }
  bool isAborted() const { return m_abort.load(); }

  // The speed code of a rate in bits per second; ZV_BAUD_AUTO for 0 and unknown rates.
  static ZvBaudRate baudCode(int baudRate);

 signals:
  void scanningPorts();
  void openingPort(const QString& port, int baudRate);
  void progressChanged(int percent);
  void logEvent(const QString& text);
  // Last report of a scan.
  void scanEnded(bool aborted);

 protected:
  void run() override;
  // The ports to probe (the one named, or every port).
  virtual std::vector<ZvPortInfo> ports();
  // Nonzero when a device answered on the port; fills its id and rate.
  virtual bool probe(ZvPortInfo& port, bool rs485Compatibility);

 private:
  void openFound(ZvPortInfo& port, bool showDocked);

  ZvControl* m_control;
  const QString m_portName;
  const int m_baudRate;
  std::atomic<bool> m_abort{false};
};
