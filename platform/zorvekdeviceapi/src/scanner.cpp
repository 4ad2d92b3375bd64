// Port enumeration and scanning: the system's serial ports plus the simulator's, and
// the probe of each for a device and its speed.
#include <atomic>
#include <algorithm>
#include <cstring>

#include "apilog.h"
#include "calllog.h"
#include "port_enum.h"
#include "port_probe.h"
#include "serial.h"
#include "sim_world.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

namespace {

// Which of the simulator's names count as serial ports; its "USB:" and "tcp:" names are listed by
// simulatedPorts() instead.
bool isSimulatedSerialName(const std::string& name) {
  return name.compare(0, 4, "sim:") == 0 || name.compare(0, 5, "/dev/") == 0;
}

ZvPortInfo portRecord(const std::string& name, uint16_t vendor = 0, uint16_t product = 0) {
  ZvPortInfo p;
  std::strncpy(p.portName, name.c_str(), sizeof p.portName - 1);
  p.usbVendorId = vendor;
  p.usbProductId = product;
  return p;
}

// Plain byte order, so "/dev/ttyS10" comes before "/dev/ttyS2". Being stable, the sort keeps equal
// names in the order they were added: system ports before simulated ones.
void sortByName(std::vector<ZvPortInfo>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const ZvPortInfo& a, const ZvPortInfo& b) { return std::strcmp(a.portName, b.portName) < 0; });
}

// Emptied first, so the caller's earlier entries do not stay in front of the new ones.
void assignList(ZvPortInfoArray* out, const std::vector<ZvPortInfo>& list) {
  ZvArray_resize(out, 0);
  for (const ZvPortInfo& p : list) ZvArray_append(out, &p);
}

// While set, enumeration and scans list only the simulated world's ports.
std::atomic<bool> g_systemPortsHidden{false};

std::vector<ZvPortInfo> serialPorts(bool makerOnly) {
  std::vector<SystemPort> system;
  // udev is asked first; the sysfs tree is read when that reports failure.
  if (!g_systemPortsHidden.load() && !enumerateWithUdev(system)) enumerateWithSysfs("/sys", system);
  std::vector<ZvPortInfo> list;
  for (const SystemPort& s : system) {
    // Another maker's USB converter cannot have our device behind it; a plain UART can.
    if (makerOnly && s.usb && s.vendor != kMakerUsbVendorId) continue;
    list.push_back(portRecord(s.node, s.vendor, s.product));
  }
  // The simulator's ports are added whatever makerOnly says: the filter above applies to system
  // ports.
  if (Simulator::instance().enabled())
    for (const std::string& name : Simulator::instance().portNames())
      if (isSimulatedSerialName(name)) list.push_back(portRecord(name));
  sortByName(list);
  return list;
}

// Simulated ports of other kinds: "USB:<bus>-<address>" and, with network scanning on,
// "tcp:<host>:<port>".
std::vector<ZvPortInfo> simulatedPorts(const char* prefix) {
  std::vector<ZvPortInfo> list;
  if (!Simulator::instance().enabled()) return list;
  for (const std::string& name : Simulator::instance().portNames())
    if (name.compare(0, std::strlen(prefix), prefix) == 0) list.push_back(portRecord(name));
  sortByName(list);
  return list;
}

// Sets or clears the RS-485 bit and keeps the others: 36 without RS-485 becomes 4, and 4 with it
// becomes 36.
int lineOptionsFor(int options, int rs485) {
  return rs485 ? (options | LINE_RS485) : (options & ~LINE_RS485);
}

// Opens the port at baud (ZV_BAUD_AUTO: detected) and asks for the device.
bool scanOne(ZvPortInfo* port, ZvBaudRate baud, int timeoutMs, int rs485) {
  // The length is bounded because a name that fills the whole field may have no terminating zero.
  const std::string name(port->portName, strnlen(port->portName, sizeof port->portName));
  if (name.empty()) return false;
  ZvResultValue result = ZV_RESULT_OK;
  // Opened at 115200 rather than with ZV_BAUD_AUTO, since the serial opener would then run a
  // detection of its own with the standard wait; the one below uses the caller's time-out.
  std::unique_ptr<Transport> t = openTransport(name, baud == ZV_BAUD_AUTO ? ZV_BAUD_115200 : baud,
                                               lineOptionsFor(port->lineOptions, rs485), &result);
  if (!t) {
    APILOG(DEBUG, name << ": " << ZvResultValue_toString(result));
    return false;
  }
  const int wait = timeoutMs > 0 ? timeoutMs : kSinglePortTimeoutMs;
  if (baud == ZV_BAUD_AUTO) {
    baud = detectBaudRate(*t, wait, nullptr);
    if (baud == ZV_BAUD_AUTO) return false;
  }
  ZvDeviceId id;
  if (!probeDevice(*t, wait, &id)) return false;
  // The record is changed after the device has answered, so a failed scan leaves the caller's port
  // as it was.
  port->deviceId = id;
  port->baudrate = baud;
  port->lineOptions = lineOptionsFor(port->lineOptions, rs485);
  return true;
}

// "USB:" and "tcp:" names are served by simulated devices only.
bool claimsSimulatedOther(const std::string& name) {
  return name.compare(0, 4, "USB:") == 0 || name.compare(0, 4, "tcp:") == 0;
}

std::unique_ptr<Transport> openSimulatedOther(const std::string& name, ZvBaudRate baud, int options,
                                              ZvResultValue* result) {
  // The simulator's own opener serves every name of its world.
  return simulatorTransportOpener().open(name, baud, options, result);
}

// Its constructor registers the openers while the program's static objects are set up, so
// openTransport() finds them without an explicit call. Serial names go to termios, the simulator's
// other names to its own opener.
struct ScannerRegistration {
  ScannerRegistration() {
    registerTransportOpener(serialTransportOpener());
    registerTransportOpener(TransportOpener{claimsSimulatedOther, openSimulatedOther});
  }
} gScannerRegistration;

}  // namespace

}  // namespace zvapi

using namespace zvapi;

void ZvScanner_enumerateSerialPorts(ZvPortInfoArray* out, int ignoreNonMakerPorts) {
  ZV_CALL_LOG(__func__, out, ignoreNonMakerPorts);
  if (out) assignList(out, serialPorts(ignoreNonMakerPorts != 0));
}

void ZvSimulator_setSystemPortsHidden(int hidden) { g_systemPortsHidden.store(hidden != 0); }

void ZvScanner_enumerateUsbDevices(ZvPortInfoArray* out) {
  ZV_CALL_LOG(__func__, out);
  if (out) assignList(out, simulatedPorts("USB:"));
}

void ZvScanner_scanPorts(ZvPortInfoArray* out, ZvBaudRate baud, int singlePortTimeoutMs, int ignoreNonMakerPorts,
                         int rs485Compatibility) {
  ZV_CALL_LOG(__func__, out, baud, singlePortTimeoutMs, ignoreNonMakerPorts, rs485Compatibility);
  if (!out) return;
  std::vector<ZvPortInfo> candidates = serialPorts(ignoreNonMakerPorts != 0);
  for (const ZvPortInfo& p : simulatedPorts("USB:")) candidates.push_back(p);
  if (brioNetworkScanningEnabled())
    for (const ZvPortInfo& p : simulatedPorts("tcp:")) candidates.push_back(p);
  std::vector<ZvPortInfo> found;
  // Ports are probed one after another, so their waits add up. The candidates are private copies
  // that scanOne() completes with device, speed and line options; those without a device are
  // dropped.
  for (ZvPortInfo& p : candidates)
    if (scanOne(&p, baud, singlePortTimeoutMs, rs485Compatibility)) found.push_back(p);
  assignList(out, found);
}

int ZvScanner_scanPort(ZvPortInfo* port, ZvBaudRate baud, int timeoutMs, int rs485Compatibility) {
  ZV_CALL_LOG(__func__, port, baud, timeoutMs, rs485Compatibility);
  return port && scanOne(port, baud, timeoutMs, rs485Compatibility) ? 1 : 0;
}

int ZvScanner_scanImar(const ZvString* port, ZvBaudRate baud, int type, ZvPortInfo* out) {
  ZV_CALL_LOG(__func__, port, baud, type, out);
  // An iMAR unit speaks its own protocol: the record is made from the settings alone.
  if (!port || !out || port->isEmpty() || std::strlen(port->c_str()) >= sizeof out->portName) return 0;
  *out = ZvPortInfo();
  // The length check above refuses names that do not fit with their terminating zero, so nothing
  // is cut here.
  std::strncpy(out->portName, port->c_str(), sizeof out->portName - 1);
  out->baudrate = baud;
  // Both types share one device number; the product code tells them apart, and a type other than 1
  // gives "iMAR-FSAS".
  out->deviceId = ZvDeviceId_make(0x00E00007, type == 1 ? "iMAR-iFOG" : "iMAR-FSAS");
  return 1;
}
