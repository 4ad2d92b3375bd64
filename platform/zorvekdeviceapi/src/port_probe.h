// The synchronous probe that finds a device on a port: shared by the scanner, baud
// detection at open and restore communication.
#pragma once

#include <atomic>
#include <initializer_list>
#include <vector>

#include "protocol.h"
#include "transport.h"

namespace zvapi {

// Time-out of one probe at one speed, in ms (the scan task's value).
constexpr int kSinglePortTimeoutMs = 100;
// The speeds baud detection tries, in this order.
inline constexpr ZvBaudRate kDetectionOrder[10] = {ZV_BAUD_115200, ZV_BAUD_921600, ZV_BAUD_2000000, ZV_BAUD_460800,
                                                   ZV_BAUD_230400, ZV_BAUD_57600,  ZV_BAUD_38400,   ZV_BAUD_19200,
                                                   ZV_BAUD_9600,   ZV_BAUD_4800};

// Frames over a transport without a reader thread: for probes before a port is open.
class ProbeLink {
 public:
  explicit ProbeLink(Transport& t) : m_t(t) {}
  bool send(uint8_t mid, const std::vector<uint8_t>& data = {});
  // Waits up to timeoutMs for a frame from the port's device (bus 0xFF) whose message id
  // is one of mids; the rest (live data, other replies) is passed over. False on
  // time-out, a lost link or *stop.
  bool await(std::initializer_list<uint8_t> mids, int timeoutMs, ZvMessage* frame,
             const std::atomic<bool>* stop = nullptr);
  // Sends the request and waits for mid + 1 (false also for an error reply 0x42).
  bool exchange(uint8_t mid, const std::vector<uint8_t>& data, int timeoutMs, std::vector<uint8_t>* reply);
  void discardInput();

 private:
  Transport& m_t;
  FrameParser m_parser;
  std::vector<ZvMessage> m_pending;
};

// "Go to configuration" acknowledged within timeoutMs at the transport's speed, then the
// device id and product code. Fills *id.
bool probeDevice(Transport& t, int timeoutMs, ZvDeviceId* id);
// Tries the speeds of kDetectionOrder; the first at which a device acknowledges "go to
// configuration", or ZV_BAUD_AUTO. The transport is left at the speed found.
ZvBaudRate detectBaudRate(Transport& t, int timeoutMs, const std::atomic<bool>* stop);

}  // namespace zvapi
