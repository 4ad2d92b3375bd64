/*
 * Scans ports for devices on a worker thread and opens those that answer in the given control.
 * run() reads the settings, takes the list from ports(), then hands each entry to probe() and, on
 * an answer, to openFound(); an optional imar port follows the list. The port entry carries the
 * results from step to step, since probe() writes into it what openFound() reads. The abort flag
 * is the one member that changes during a scan, and progress and results leave through signals.
 */
#include "brioscanforhardwarethread.h"

#include <QSettings>

#include <cstring>

#include "journaller.h"
#include "settingskeys.h"

namespace {

constexpr int kSinglePortTimeoutMs = 100;

ZvPortInfo portInfo(const QString& name, ZvBaudRate baud) {
  ZvPortInfo p;
  const QByteArray utf8 = name.toUtf8();
  // Cuts a name that does not fit, counted in UTF-8 bytes, and pads a shorter one with zeros.
  std::strncpy(p.portName, utf8.constData(), sizeof p.portName - 1);
  p.baudrate = baud;
  return p;
}

QString deviceText(const ZvDeviceId& id) {
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  return QString::fromUtf8(s.c_str());
}

}  // namespace

BrioScanForHardwareThread::BrioScanForHardwareThread(ZvControl* control, const QString& portName, int baudRate,
                                                     QObject* parent)
    : QThread(parent), m_control(control), m_portName(portName), m_baudRate(baudRate) {}

// Only asks for the stop and then blocks until run() returns, because a QThread must not be
// destroyed while it runs. The wait can last as long as the port in progress takes.
BrioScanForHardwareThread::~BrioScanForHardwareThread() {
  abort();
  wait();
}

ZvBaudRate BrioScanForHardwareThread::baudCode(int baudRate) {
  static const ZvBaudRate codes[] = {ZV_BAUD_4800,    ZV_BAUD_9600,    ZV_BAUD_19200,   ZV_BAUD_38400,
                                     ZV_BAUD_57600,   ZV_BAUD_115200,  ZV_BAUD_230400,  ZV_BAUD_460800,
                                     ZV_BAUD_500000,  ZV_BAUD_576000,  ZV_BAUD_921600,  ZV_BAUD_1000000,
                                     ZV_BAUD_1152000, ZV_BAUD_1500000, ZV_BAUD_2000000};
  for (ZvBaudRate c : codes)
    if (ZvBaud_rateToNumeric(c) == baudRate) return c;
  return ZV_BAUD_AUTO;
}

std::vector<ZvPortInfo> BrioScanForHardwareThread::ports() {
  std::vector<ZvPortInfo> out;
  const ZvBaudRate baud = baudCode(m_baudRate);
  if (!m_portName.isEmpty()) {
    out.push_back(portInfo(m_portName, baud));
    return out;
  }
  ZvPortInfoArray serial, usb;
  ZvScanner_enumerateSerialPorts(&serial, 0);
  ZvScanner_enumerateUsbDevices(&usb);
  for (const ZvPortInfoArray* list : {&serial, &usb})
    for (ZvPortInfo p : *list) {
      // Works on a copy of the enumerated entry and replaces its rate with the requested one,
      // which is ZV_BAUD_AUTO when the rate was 0 or unknown.
      p.baudrate = baud;
      out.push_back(p);
    }
  return out;
}

bool BrioScanForHardwareThread::probe(ZvPortInfo& port, bool rs485Compatibility) {
  return ZvScanner_scanPort(&port, port.baudrate, kSinglePortTimeoutMs, rs485Compatibility ? 1 : 0) != 0;
}

void BrioScanForHardwareThread::openFound(ZvPortInfo& port, bool showDocked) {
  const QString name = QString::fromUtf8(port.portName);
  emit openingPort(name, ZvBaud_rateToNumeric(port.baudrate));
  emit logEvent(QStringLiteral("Opening port %1 at %2 baud").arg(name).arg(ZvBaud_rateToNumeric(port.baudrate)));
  if (!ZvControl_openPort_1(m_control, &port, 0, 0)) {
    JLOG(ALERT, "cannot open " << port.portName << ": " << ZvResultValue_toString(ZvControl_lastResult(m_control)));
    emit logEvent(QStringLiteral("No device on %1").arg(name));
    return;
  }
  // Starts from the id the scan reported and prefers that of the main device whose port name
  // matches, so the close below uses the id the control lists.
  ZvDeviceId id = port.deviceId;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(m_control, &ids);
  for (const ZvDeviceId& candidate : ids) {
    ZvString opened;
    ZvDevice_portName(ZvControl_device(m_control, &candidate), &opened);
    if (std::strcmp(opened.c_str(), port.portName) == 0) id = candidate;
  }
  emit logEvent(QStringLiteral("Found %1 on %2").arg(deviceText(id), name));
  // A wireless unit on a port is docked; it is listed only when asked for.
  if (ZvDeviceId_isKtc(&id) && !showDocked) ZvControl_closePort(m_control, &id);
}

void BrioScanForHardwareThread::run() {
  QSettings settings;
  using namespace SettingsKeys;
  const bool rs485 = settings.value(QLatin1String(kRs485Compatibility), true).toBool();
  const bool showDocked = settings.value(QLatin1String(kShowDockedKTcs), defShowDockedKTcs).toBool();
  const bool imarUsage = settings.value(QLatin1String(kImarUsage), false).toBool();
  const QString imarPort = settings.value(QLatin1String(kImarPort), QString()).toString();
  // A baud-rate code, as the options page stores it; anything else detects the speed.
  const ZvBaudRate stored = settings.value(QLatin1String(kImarBaudRate), 0).toInt();
  const ZvBaudRate imarBaud = ZvBaud_rateToNumeric(stored) > 0 ? stored : ZV_BAUD_AUTO;
  const int imarType = settings.value(QLatin1String(kImarType), 0).toInt();

  emit progressChanged(0);
  emit scanningPorts();
  std::vector<ZvPortInfo> list = ports();
  emit logEvent(QStringLiteral("Scanning %1 ports").arg(list.size()));
  const size_t steps = list.size() + (imarUsage ? 1 : 0);
  size_t done = 0;
  for (ZvPortInfo& port : list) {
    // An abort takes effect between ports; a probe or open already begun runs to its end.
    if (m_abort) break;
    const QString name = QString::fromUtf8(port.portName);
    if (probe(port, rs485)) {
      openFound(port, showDocked);
    } else {
      emit logEvent(QStringLiteral("No device on %1").arg(name));
    }
    ++done;
    // With three ports and an imar scan, steps is 4: the ports report 25, 50 and 75, and the imar
    // port brings 100.
    emit progressChanged(static_cast<int>(100 * done / (steps ? steps : 1)));
  }
  if (imarUsage && !m_abort && !imarPort.isEmpty()) {
    const QByteArray utf8 = imarPort.toUtf8();
    const ZvString port(utf8.constData());
    ZvPortInfo found;
    if (ZvScanner_scanImar(&port, imarBaud, imarType, &found)) openFound(found, showDocked);
    else emit logEvent(QStringLiteral("No device on %1").arg(imarPort));
    ++done;
    emit progressChanged(static_cast<int>(100 * done / steps));
  }
  // With nothing to scan, neither place above reports progress, and the display would stay at the
  // initial 0.
  if (steps == 0) emit progressChanged(100);
  emit scanEnded(m_abort.load());
}
