// Session tests: a client table that records what the library tells it, simulator
// worlds and recorded files of simulated devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "orv_record.h"
#include "orv_wait.h"
#include "ortivo.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvorv.h"

namespace orvtest {

struct ClientEvents : ZvOrvCallback {
  struct Error {
    uint64_t device;
    ZvResultValue code;
    std::string text;
  };
  void onScanDone(const ZvDeviceIdArray* devices) override {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<uint64_t> ids;
    for (const ZvDeviceId& id : *devices) ids.push_back(id.number);
    scans.push_back(ids);
  }
  void onOrvDone(ZvDeviceId device, ZvOrvResultValue result) override {
    std::lock_guard<std::mutex> l(mutex);
    done.push_back({device.number, result});
  }
  void onOrvError(ZvDeviceId device, ZvResultValue error, const ZvString* description) override {
    std::lock_guard<std::mutex> l(mutex);
    errors.push_back({device.number, error, description ? description->c_str() : "(null)"});
  }
  void onTransmissionRequest(int channel, const ZvByteArray* data) override {
    std::lock_guard<std::mutex> l(mutex);
    transmissions.push_back({channel, std::string(static_cast<const char*>(data->data), data->size)});
  }
  void onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) override {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<uint64_t> ids;
    for (const ZvDeviceId& id : *devices) ids.push_back(id.number);
    liveSets.push_back({ids, packets->count()});
    livePackets += static_cast<int64_t>(packets->count());
  }
  size_t scanCount() {
    std::lock_guard<std::mutex> l(mutex);
    return scans.size();
  }
  size_t doneCount() {
    std::lock_guard<std::mutex> l(mutex);
    return done.size();
  }
  std::vector<Error> errorList() {
    std::lock_guard<std::mutex> l(mutex);
    return errors;
  }
  std::mutex mutex;
  std::vector<std::vector<uint64_t>> scans;
  std::vector<std::pair<uint64_t, ZvOrvResultValue>> done;
  std::vector<Error> errors;
  std::vector<std::pair<int, std::string>> transmissions;
  std::vector<std::pair<std::vector<uint64_t>, size_t>> liveSets;
  std::atomic<int64_t> livePackets{0};
};

// The built-in world, or an empty one, with its pseudo-terminal device left out (the
// session's scans list only the world's ports).
inline ZvSimWorld baseWorld(bool empty = false) {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  if (empty) w.deviceCount = 0;
  for (int i = 0; i < w.deviceCount; ++i)
    if (std::strcmp(w.devices[i].port, "pty") == 0) w.devices[i--] = w.devices[--w.deviceCount];
  return w;
}

inline const ZvSimDeviceConfig* worldDevice(const ZvSimWorld& w, const char* port) {
  for (int i = 0; i < w.deviceCount; ++i)
    if (std::strcmp(w.devices[i].port, port) == 0) return &w.devices[i];
  return nullptr;
}

inline ZvSimDeviceConfig* worldDevice(ZvSimWorld& w, const char* port) {
  return const_cast<ZvSimDeviceConfig*>(worldDevice(static_cast<const ZvSimWorld&>(w), port));
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvSimulator_reset();
    ZvSimulator_setSystemPortsHidden(1);
    ZvSimWorld w = baseWorld();
    adjustWorld(w);
    world = w;
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
  void TearDown() override {
    ZvSimulator_setSystemPortsHidden(0);
    ZvSimulator_reset();
  }
  virtual void adjustWorld(ZvSimWorld&) {}
  // A new session with the client table registered.
  std::unique_ptr<ZvOrv> session() {
    std::unique_ptr<ZvOrv> s(new ZvOrv);
    s->addCallbackHandler(&client, false);
    return s;
  }
  ZvSimWorld world;
  ClientEvents client;
};

// What a processing task asked of the device interface, from the simulator's call log:
// the control's options 16 and 3, the subject's options 19 and its host profile `profile`;
// `foreign` counts device options and profiles set on any other device.
struct ReprocessCalls {
  int control = 0, options = 0, profiles = 0, foreign = 0;
};

inline ReprocessCalls reprocessCalls(const ZvDeviceId& subject, const std::string& profile) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  ZvString id;
  ZvDeviceId_toString(&subject, &id);
  ReprocessCalls calls;
  for (const ZvString& line : log) {
    const std::string l = line.c_str();
    calls.control += l == "ZvControl_setOptions * 16 3";
    calls.options += l == std::string("ZvDevice_setOptions ") + id.c_str() + " 19 0";
    calls.profiles += l == std::string("ZvDevice_setBrioFilterProfile_1 ") + id.c_str() + " " + profile;
    if ((l.find("ZvDevice_setBrioFilterProfile_1") == 0 || l.find("ZvDevice_setOptions") == 0) &&
        l.find(id.c_str()) == std::string::npos)
      ++calls.foreign;
  }
  return calls;
}

// Registers the recorded file's device with the session and processes it, the call log
// cleared first; true once the task has reported.
inline bool processRecordedFile(ZvOrv& s, ClientEvents& events, const std::string& file, const ZvDeviceId& id,
                                int timeoutSeconds) {
  s.addCallbackHandler(&events, false);
  s.addDevice(ZvString(file.c_str()), id);
  ZvSimulator_clearCallLog();
  return s.startProcessing(id) && waitUntil([&] { return events.doneCount() == 1; }, timeoutSeconds);
}

// The label of the mapping profile the library selects for the device.
inline std::string mappingProfileLabel(const ZvDeviceId& id) { return ZvOrv::getProfileList(id).mapping.label; }

}  // namespace orvtest
