// The device object behind ZvDevice: identity, state, the settings cache, its handlers
// and the host side of its live data.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "port.h"
#include "zorvekdeviceapi/zvcallback.h"

namespace zvapi {
class Control;
struct RecordingState;
struct FileDeviceState;
struct HostFilterState;
}

struct ZvDevice {
  ZvDevice(std::weak_ptr<zvapi::Control> control, std::shared_ptr<zvapi::Port> port, uint8_t busId);
  ~ZvDevice();
  ZvDevice(const ZvDevice&) = delete;
  ZvDevice& operator=(const ZvDevice&) = delete;

  int addRef() { return ++refs; }
  int release();
  bool isValid() const { return valid.load(); }

  // The port while valid (null afterwards); callers keep the copy for a blocking call
  // and take no lock while they wait.
  std::shared_ptr<zvapi::Port> currentPort() const;
  std::shared_ptr<zvapi::Control> currentControl() const { return isValid() ? control.lock() : nullptr; }

  // One request to the device: true for the acknowledgement mid + 1 (its data in
  // *replyData). timeoutMs 0: the default time-out.
  bool request(uint8_t mid, const std::vector<uint8_t>& data, std::vector<uint8_t>* replyData = nullptr,
               int timeoutMs = 0, ZvMessage* reply = nullptr);
  bool sendFrame(const ZvMessage& frame, bool wait, ZvMessage* reply, int timeoutMs);
  bool readIdentity();
  bool readSettings();
  bool switchMode(bool measurement);
  void setState(ZvDeviceState state);
  ZvDeviceState currentState() const;
  void post(zvapi::Event&& e);
  // Host side of one live data frame (reader thread).
  void onLiveData(const ZvMessage& frame);
  void handlersInto(std::vector<ZvCallbackPlainC*>& out) const;

  std::atomic<int> refs{1};
  std::atomic<bool> valid{true};
  const std::weak_ptr<zvapi::Control> control;
  const uint8_t busId;
  const bool broadcast;  // commands go to every main device of the control

  mutable std::mutex mutex;  // guards everything below
  std::shared_ptr<zvapi::Port> port;
  ZvDevice* master = nullptr;
  std::vector<ZvDevice*> children;
  std::vector<ZvCallbackPlainC*> handlers;
  ZvDeviceState state = ZV_DEVICE_STATE_INITIALISING;
  // Identity.
  ZvDeviceId id = ZvDeviceId_make(0);
  ZvVersion firmware;
  uint16_t hardware = 0;
  std::string portName;
  // Settings cache.
  ZvOutputConfigurationArray output;
  ZvSyncSettingArray sync, supportedSync;
  uint16_t stringType = 0, stringPeriod = 0, stringSkip = 0;
  uint32_t optionFlags = 0;
  ZvFilterProfileArray onboardProfiles;
  ZvFilterProfile onboardProfile;
  ZvQuaternion alignment[2] = {{1, 0, 0, 0}, {1, 0, 0, 0}};
  int locationId = 0;
  uint8_t baudCode = 0xFF;
  std::vector<uint32_t> portWords;
  ZvCanOutputConfigurationArray canOutput;
  uint32_t canConfig = 0;
  int gnssPlatform = 0;
  std::vector<uint8_t> spex;  // scrambled specification record read at open
  bool transportMode = false;
  bool stringProtocol = false;
  // Host-processing values.
  ZvOption options = ZV_OPTION_NONE;
  double initialLLA[3] = {0, 0, 0};
  bool haveInitialLLA = false;
  int initialBiasUpdate = -1;
  double gravityMagnitude = 0;
  // Live data, reader thread only.
  bool counterStarted = false;
  uint16_t lastCounter = 0;
  int64_t sampleCounter = -1;
  bool restartCounter = true;
  // Live data, dispatcher thread only.
  int64_t lastDelivered = -1;
  // Packets kept with option ZV_OPTION_QUEUE.
  std::deque<ZvDataPacket> queue;
  // Wireless masters and units (wireless.cpp).
  int radioChannel = 0;
  int batteryLevel = 0;
  int rssi = 0;
  ZvConnectivityState connectivity = ZV_CONNECTIVITY_DOCKED;
  int rejectReason = 0;
  int flushReceived = 0;  // buffered packets that arrived since the flush began
  // The log file being recorded (recording.cpp), the file behind a file device
  // (logfile_api.cpp), host processing (filter_host.cpp).
  std::shared_ptr<zvapi::RecordingState> recording;
  std::shared_ptr<zvapi::FileDeviceState> fileState;
  std::shared_ptr<zvapi::HostFilterState> host;
};

namespace zvapi {
// Nonzero-id lookups, a device and its descendants.
void collectTree(ZvDevice* d, std::vector<ZvDevice*>& out);

// Keeps a device alive for the length of one call; false for null, invalid and
// broadcast devices.
class DeviceCall {
 public:
  explicit DeviceCall(const ZvDevice* d) : m_d(const_cast<ZvDevice*>(d)) {
    if (m_d) m_d->addRef();
  }
  ~DeviceCall() {
    if (m_d) m_d->release();
  }
  DeviceCall(const DeviceCall&) = delete;
  DeviceCall& operator=(const DeviceCall&) = delete;
  explicit operator bool() const { return m_d && m_d->isValid() && !m_d->broadcast; }
  ZvDevice* operator->() const { return m_d; }
  ZvDevice* get() const { return m_d; }

 private:
  ZvDevice* m_d;
};
}  // namespace zvapi
