// Shared pieces of the interface tests: a control with one simulated device open, and
// a handler that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

class Recorder : public ZvCallback {
 public:
  void onDeviceStateChanged(ZvDevice* d, ZvDeviceState n, ZvDeviceState o) override {
    std::lock_guard<std::mutex> l(mutex);
    states.push_back({n, o});
    if (n == ZV_DEVICE_STATE_DESTROYED) {
      // Counted before destroyed, which tests wait for.
      if (ZvDevice_isValid(d)) ++destroyedWhileValid;
      ++destroyed;
    }
  }
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket* p) override {
    std::lock_guard<std::mutex> l(mutex);
    packets.push_back(*p);
  }
  void onMissedPackets(ZvDevice*, int count, int, int) override { missed += count; }
  void onMessageDetected(ZvDevice*, ZvProtocolType protocol, const ZvByteArray* bytes) override {
    std::lock_guard<std::mutex> l(mutex);
    if (protocol == ZV_PROTOCOL_STRING) lines.emplace_back(reinterpret_cast<const char*>(bytes->data), bytes->size);
  }
  void onNonDataMessage(ZvDevice*, const ZvMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    nonData.push_back(*m);
  }
  void onAllLiveDataAvailable(ZvDevicePtrArray* d, const ZvDataPacketPtrArray* p) override {
    if (d->count() == 1 && p->count() == 1) ++sets;
  }
  void onMessageReceivedFromDevice(ZvDevice*, const ZvMessage* m) override {
    std::lock_guard<std::mutex> l(mutex);
    received.push_back(ZvMessage_messageId(m));
  }
  size_t receivedCount(uint8_t mid) {
    std::lock_guard<std::mutex> l(mutex);
    return static_cast<size_t>(std::count(received.begin(), received.end(), mid));
  }
  size_t packetCount() {
    std::lock_guard<std::mutex> l(mutex);
    return packets.size();
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> states;
  std::vector<ZvDataPacket> packets;
  std::vector<std::string> lines;
  std::vector<ZvMessage> nonData;
  std::vector<uint8_t> received;  // message ids of the frames reported as received
  std::atomic<int> missed{0};
  std::atomic<int> sets{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> destroyedWhileValid{0};  // state 6 arrives before the device turns invalid
};

inline ZvPortInfo simPort(const char* name) {
  ZvPortInfo p;
  std::strncpy(p.portName, name, sizeof p.portName - 1);
  p.baudrate = ZV_BAUD_115200;
  return p;
}

// Waits for cond, at most ms (an upper bound for a stuck run only: generous, so that a
// loaded machine gives the same verdict).
template <typename F>
bool waitFor(F cond, int ms = 30000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (cond()) return true;
    ZvTime_msleep(5);
  }
  return cond();
}

// Returns once everything the device sent before the call has been read and its reports
// delivered to the recorder (a handler of the device's control): the answer to a request
// comes after them on the link and through the same dispatcher queue. The answer waits
// behind whatever the host has not read yet, seconds of data when a host filter runs
// sanitized on a loaded machine, so the bound is as generous as waitFor's.
inline bool deliveredSoFar(ZvDevice* d, Recorder& recorder, int ms = 30000) {
  const size_t before = recorder.receivedCount(0x1D);
  ZvMessage req, reply;
  ZvMessage_constructSized(&req, 0);
  ZvMessage_setBusId(&req, 0xFF);
  ZvMessage_setMessageId(&req, 0x1C);  // product code, answered in every mode
  if (!ZvDevice_sendCustomMessage(d, &req, 1, &reply, ms)) return false;
  return waitFor([&] { return recorder.receivedCount(0x1D) > before; }, ms);
}

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    adjustWorld(w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, recorder.callbackTable(), 1);
  }
  void TearDown() override {
    ZvControl_destruct(control);
    ZvSimulator_reset();
  }
  virtual void adjustWorld(ZvSimWorld&) {}
  ZvDevice* open(const char* port) {
    const ZvPortInfo p = simPort(port);
    if (!ZvControl_openPort_1(control, &p, 0, 0)) return nullptr;
    ZvDeviceIdArray ids;
    ZvControl_mainDeviceIds(control, &ids);
    for (const ZvDeviceId& id : ids) {
      ZvDevice* d = ZvControl_device(control, &id);
      ZvString name;
      ZvDevice_portName(d, &name);
      if (std::strcmp(name.c_str(), port) == 0) return d;
    }
    return nullptr;
  }
  ZvControl* control = nullptr;
  Recorder recorder;
};
