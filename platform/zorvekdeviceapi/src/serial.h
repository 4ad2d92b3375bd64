// Serial ports over termios: raw 8N1, opened exclusively, with the line options of the
// port record (0x01 RTS/CTS, 0x04 DTR high, 0x20 RS-485 where the driver has it).
#pragma once

#include <memory>
#include <string>

#include "transport.h"

namespace zvapi {

// Line options of a port record.
enum : int { LINE_RTS_CTS = 0x01, LINE_DTR = 0x04, LINE_RS485 = 0x20, LINE_DEFAULT = 36 };

// Opens a "/dev/..." node; baud ZV_BAUD_AUTO opens at 115200. Null with 257 (cannot
// open, not a terminal, unknown speed) or 324 (open elsewhere) in *result.
std::unique_ptr<Transport> openSerialTransport(const std::string& path, ZvBaudRate baud, int lineOptions,
                                               ZvResultValue* result);
// Whether the speed code is one termios knows.
bool isSerialSpeed(ZvBaudRate baud);
// The opener of "/dev/..." names; with baud ZV_BAUD_AUTO it detects the device's speed.
TransportOpener serialTransportOpener();

}  // namespace zvapi
