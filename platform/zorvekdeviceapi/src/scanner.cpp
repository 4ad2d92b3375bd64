// Port enumeration and scanning. The serial transport and the probes of every port
// kind come with the port layer; until then only simulated ports are listed and the
// scans answer for them.
#include "sim_world.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

void ZvScanner_enumerateSerialPorts(ZvPortInfoArray* out, int) {
  if (out) ZvArray_resize(out, 0);
}

void ZvScanner_enumerateUsbDevices(ZvPortInfoArray* out) {
  if (out) ZvArray_resize(out, 0);
}

void ZvScanner_scanPorts(ZvPortInfoArray* out, ZvBaudRate, int, int, int) {
  if (out) ZvArray_resize(out, 0);
}

int ZvScanner_scanPort(ZvPortInfo*, ZvBaudRate, int, int) { return 0; }

int ZvScanner_scanImar(const ZvString*, ZvBaudRate, int, ZvPortInfo*) { return 0; }
