// A recursive mutex that records its owner thread and depth.
#pragma once

#include <pthread.h>

#include <atomic>

namespace zorvek {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void claimMutex();
  bool releaseMutex();

  // The holder (0 when free) and depth. Exact only for the holding thread.
  pthread_t owner() const { return m_owner.load(std::memory_order_relaxed); }
  // The POSIX mutex itself, for condition waits (owner and depth stay as they are).
  pthread_mutex_t* nativeHandle() noexcept { return &m_mutex; }
  int lockCount() const { return m_lockCount.load(std::memory_order_relaxed); }

 private:
  pthread_mutexattr_t m_attributes;
  pthread_mutex_t m_mutex;
  std::atomic<pthread_t> m_owner;
  std::atomic<int> m_lockCount;
};

// Claims for the scope.
class MutexClaim {
 public:
  explicit MutexClaim(Mutex& m) : m_mutex(m) { m_mutex.claimMutex(); }
  ~MutexClaim() { m_mutex.releaseMutex(); }
  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace zorvek
