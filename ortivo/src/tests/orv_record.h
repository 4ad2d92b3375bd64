// Recordings of simulated devices for the tests, made through the device programming
// interface alone.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orv_wait.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace orvtest {

inline ZvPortInfo portNamed(const char* name) {
  ZvPortInfo p;
  std::strncpy(p.portName, name, sizeof p.portName - 1);
  p.baudrate = ZV_BAUD_115200;
  return p;
}

inline std::string tempFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/orv_" + std::to_string(getpid()) + "_" + name;
}

// Live packets the host has taken in.
struct LivePacketCounter : ZvCallback {
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override { ++packets; }
  std::atomic<int64_t> packets{0};
};

// A recording keeps what the host has read when it stops. Each sample of a standalone
// device is one frame, so this waits until every frame the device on the port sent
// since sentBefore has arrived as a live packet, whatever the machine's speed.
template <class Count>
bool waitForSentFrames(const char* port, int64_t sentBefore, Count received) {
  return waitUntil([&] { return received() >= ZvSimulator_framesSent(port) - sentBefore; }, 120);
}

// Records ms of the device on the port into path (manual clock).
inline bool recordFile(const char* port, const std::string& path, int ms = 1000) {
  ZvControl* c = ZvControl_construct();
  LivePacketCounter counter;
  ZvControl_addCallbackHandler(c, counter.callbackTable(), 0);
  const ZvPortInfo p = portNamed(port);
  bool ok = ZvControl_openPort_1(c, &p, 0, 0) != 0;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(c, &ids);
  ZvDevice* d = ok && ids.count() ? ZvControl_device(c, &ids[0]) : nullptr;
  ok = d != nullptr;
  if (ok && ZvDevice_isMasterDevice(d)) {
    ZvDevicePtrArray units;
    ZvDevice_children(d, &units);
    ok = ZvDevice_enableRadio(d, 11) != 0;
    ZvSimulator_advance(250);
    for (ZvDevice* u : units)
      ok = ok && waitUntil([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; });
  }
  const ZvString file(path.c_str());
  ok = ok && ZvDevice_gotoMeasurement(d) && ZvDevice_createLogFile(d, &file) == ZV_RESULT_OK &&
       ZvDevice_startRecording(d);
  const int64_t sent = ZvSimulator_framesSent(port), received = counter.packets;
  for (int t = 0; ok && t < ms; t += 100) ZvSimulator_advance(100);
  if (ok && !ZvDevice_isMasterDevice(d)) {
    ok = waitForSentFrames(port, sent, [&] { return counter.packets - received; });
  } else if (ok) {
    // A station: a second more for the resent copies of its units' last lost frames, then
    // a request whose answer comes on the link after everything sent before it.
    for (int t = 0; t < 1000; t += 100) ZvSimulator_advance(100);
    ZvMessage req, reply;
    ZvMessage_constructSized(&req, 0);
    ZvMessage_setBusId(&req, 0xFF);
    ZvMessage_setMessageId(&req, 0x1C);  // product code, answered in every mode
    ok = ZvDevice_sendCustomMessage(d, &req, 1, &reply, 30000) != 0;
  }
  ok = ok && ZvDevice_stopRecording(d) && ZvDevice_closeLogFile(d);
  ZvControl_removeCallbackHandler(c, counter.callbackTable(), 0);
  ZvControl_destruct(c);
  return ok;
}

}  // namespace orvtest
