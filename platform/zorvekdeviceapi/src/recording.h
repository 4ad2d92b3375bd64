// Recording into log files: the writer thread of one file and the recording state of
// the devices that write into it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logfile_format.h"
#include "zvtypes/zvdatapacket.h"

struct ZvDevice;

namespace zvapi {

// One log file being written. Records are queued and written by the writer thread;
// packets are gathered into blocks of up to 64 KiB or 100 ms.
class LogWriter {
 public:
  // Creates the file (exclusively: an existing file is replaced only after the new one
  // is complete) and writes the header. Null when it cannot be created.
  static std::shared_ptr<LogWriter> create(const std::string& path);
  ~LogWriter();
  const std::string& path() const { return m_path; }
  void deviceRecord(const DeviceRecord& r);
  void event(EventKind kind, const std::vector<uint8_t>& data = {});
  void packet(uint16_t device, uint8_t origin, const ZvDataPacket& p);
  // Returns once everything queued before is in the file.
  void drain();
  // Writes the trailer, ends the thread and closes the file; false on a write error.
  bool close();
  bool failed() const { return m_failed.load(); }

 private:
  explicit LogWriter(const std::string& path, int fd);
  static constexpr uint8_t kFlushMarker = 0xFF;
  struct Item {
    uint8_t type = 0;  // a record type, or 0 for a packet
    uint16_t device = 0;
    uint8_t origin = 0;
    ZvDataPacket packet;
    std::vector<uint8_t> payload;
  };
  void run();
  void write(const std::vector<uint8_t>& bytes);
  void flushBlock();
  void push(Item&& item);

  std::string m_path;
  int m_fd;
  std::mutex m_mutex;
  std::condition_variable m_ready, m_done;
  std::deque<Item> m_queue;
  uint64_t m_queued = 0, m_written = 0;
  bool m_stop = false;
  bool m_closed = false;
  std::atomic<bool> m_failed{false};
  // Writer thread only.
  LeWriter m_block;
  uint32_t m_blockCount = 0;
  int64_t m_blockStarted = 0;
  std::vector<uint64_t> m_counts;
  std::thread m_thread;
};

// What a device being recorded keeps: the file's writer and its index in the file.
struct RecordingState {
  std::shared_ptr<LogWriter> writer;
  uint16_t index = 0;
  bool owner = false;  // the device that created the file
  std::atomic<bool> active{false};
  std::atomic<int64_t> lastSample{-1};  // written by the reader thread, reset at start
};

// Reader thread: a raw copy of a live packet for the log file, when recording.
void recordLivePacket(ZvDevice* d, const ZvDataPacket& p);
// Finishes the recording of a device that goes away (its file gets its trailer).
void endRecordingOnDestroy(ZvDevice* d);

// The device record of a live device, from its settings cache.
DeviceRecord deviceRecordOf(ZvDevice* d, uint16_t index, uint16_t masterIndex);

}  // namespace zvapi
