// File devices: the device tree of an open log file, its loader and its packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logfile_format.h"

struct ZvDevice;

namespace zvapi {

// The loader of one open file, shared by the file's devices.
struct OpenLogFile {
  std::string path;
  uint64_t size = 0;
  int lockFd = -1;  // a shared lock while the file is open
  std::vector<ZvDevice*> devices;  // borrowed, by file index
  std::mutex mutex;                // guards the loader fields
  std::thread loader;
  bool loading = false;
  bool aborted = false;
  // Read to the end, before the final report (held there by the simulator's hold).
  bool ending = false;
  std::atomic<bool> releaseEnd{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> closing{false};
  ~OpenLogFile();
};

// One loaded packet: its items are bytes of the device's pool.
struct StoredPacket {
  int64_t sampleCounter;
  int64_t arrivalMs;
  uint64_t offset;
  uint16_t size;
  uint8_t origin;
};

struct FileDeviceState {
  std::shared_ptr<OpenLogFile> file;
  DeviceRecord record;
  mutable std::mutex mutex;  // guards what follows
  std::vector<uint8_t> pool;
  std::vector<StoredPacket> packets;
  ZvResultValue lastResult = 0;
  // Outputs the host filter added at load (processed output configuration).
  std::vector<ZvOutputConfiguration> added;
};

// The log file name of a file device ("" for others).
std::string fileDeviceLogName(const ZvDevice* d);
// Stops a running load of a device that goes away; the load reports its end.
void endFileOnDestroy(ZvDevice* d);

// The simulator's hold of loaders: a load that has read at least `packets` packets
// waits at the next record until the hold is lifted (-1) or the load is stopped.
void setLoadHold(int64_t packets);
// Mode 1: loads wait after their first progress report; 2: after their end, before the
// final report; 0: no hold.
void setLoadHoldMode(int mode);
int heldLoads();  // loads waiting at the hold
void wakeHeldLoads();  // after a stop was set

}  // namespace zvapi
