// The byte link under a port. A serial port (termios), a custom channel carried by the
// client and the in-process link to a simulated device each implement it; the port's
// reader thread and the frame protocol on top are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zvtypes/zvenums.h"
#include "zvtypes/zvresult.h"

namespace zvapi {

class Transport {
 public:
  virtual ~Transport() = default;
  // The port name ("sim:0", "/dev/ttyUSB0", "custom:1", ...).
  virtual std::string name() const = 0;
  // All bytes or nothing; false when the link is gone.
  virtual bool write(const uint8_t* data, size_t size) = 0;
  // Waits up to timeoutMs for bytes. Returns the count read, 0 after the time-out, -1
  // when the link is gone.
  virtual int read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
  // Ends the link; a read blocked in another thread returns soon after.
  virtual void close() = 0;
  // Whether what was written may still be answered although a reply's time-out has run
  // out: the far end has not yet handled it, or its answer is not yet read and handled
  // (the reader's next read marks the last one handled). Only an in-process simulated
  // device can tell; its answers then never miss a time-out because the machine is busy.
  virtual bool answerPending() const { return false; }
  virtual ZvBaudRate baudRate() const { return ZV_BAUD_AUTO; }
  virtual bool setBaudRate(ZvBaudRate) { return true; }
};

// Opens the transport for a port name; null with the reason in *result (257 cannot
// open, 324 in use). Names that no transport serves give 257.
std::unique_ptr<Transport> openTransport(const std::string& name, ZvBaudRate baud, int lineOptions,
                                         ZvResultValue* result);

// One opener per kind of port name; the first that claims the name opens it.
struct TransportOpener {
  // Whether the name is this opener's.
  bool (*claims)(const std::string& name);
  std::unique_ptr<Transport> (*open)(const std::string& name, ZvBaudRate baud, int lineOptions,
                                     ZvResultValue* result);
};
// Adds an opener (static registration is fine; the list is read at open).
void registerTransportOpener(const TransportOpener& opener);

}  // namespace zvapi
