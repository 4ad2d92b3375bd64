// File devices: the device tree of an open log file, its loader and its packets.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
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
  std::shared_ptr<FileBytes> bytes;  // the loader's, kept for the next load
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

// Where a loaded packet is: the offset of its block packet (fixed part, then items) in
// the bytes the load read, or with kInPool in the device's pool (packets rewritten by
// the load).
using PacketAt = uint64_t;
constexpr PacketAt kInPool = PacketAt(1) << 63;

// Bytes appended to, never initialised first; large ones on huge pages (FileBytes).
class BytePool {
 public:
  const uint8_t* data() const { return m_bytes ? m_bytes->data() : nullptr; }
  uint8_t* data() { return m_bytes ? m_bytes->data() : nullptr; }
  size_t size() const { return m_size; }
  void clear() { m_size = 0; }
  void reserve(size_t n) {
    if (n <= m_capacity) return;
    std::unique_ptr<FileBytes> grown(new FileBytes);
    grown->reserve(n);
    if (m_size) std::memcpy(grown->data(), m_bytes->data(), m_size);
    m_bytes = std::move(grown);
    m_capacity = n;
  }
  void append(const uint8_t* bytes, size_t n) {
    if (m_capacity - m_size < n) reserve(std::max(2 * m_capacity, m_size + n));
    if (n) std::memcpy(m_bytes->data() + m_size, bytes, n);
    m_size += n;
  }
  void swap(BytePool& other) {
    m_bytes.swap(other.m_bytes);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
  }

 private:
  std::unique_ptr<FileBytes> m_bytes;
  size_t m_size = 0, m_capacity = 0;
};

// An allocator whose value-less construction leaves the value uninitialised: a vector
// resized for values written next is not zeroed first.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct FileDeviceState {
  std::shared_ptr<OpenLogFile> file;
  DeviceRecord record;
  mutable std::mutex mutex;  // guards what follows
  std::shared_ptr<FileBytes> bytes;  // the file's records as the last load read them
  BytePool pool;                     // block packets rewritten by the load
  std::vector<PacketAt, UninitAllocator<PacketAt>> packets;  // in sample order
  // The packet at `at`: its fixed part, its items after it.
  const uint8_t* head(PacketAt at) const {
    return at & kInPool ? pool.data() + (at & ~kInPool) : bytes->data() + at;
  }
  uint8_t* head(PacketAt at) { return const_cast<uint8_t*>(static_cast<const FileDeviceState*>(this)->head(at)); }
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
