// A recursive reader/writer lock that waits by spinning (release, yield, retry):
// nested read claims of one thread, read claims of the writer, an upgrade when the
// caller is the only reader, and waiting writers going first. LockReadWrite holds one
// claim for a scope.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace zorvek {

class MutexReadWrite {
 public:
  MutexReadWrite();
  ~MutexReadWrite();
  MutexReadWrite(const MutexReadWrite&) = delete;
  MutexReadWrite& operator=(const MutexReadWrite&) = delete;

  // Waits for a read (false) or write (true) claim of the calling thread; true.
  bool claimMutex(bool write);
  // Releases one claim of the calling thread: false for a write claim of a thread that
  // is not the writer, and for a read claim when no reader is registered.
  bool releaseMutex(bool write);

  // For tests: the state as the inner mutex sees it.
  int readerCount();
  int readerCapacity();
  pthread_t writer();
  int waitingWriters();

 private:
  // Guards the state below for a few instructions at a time, never nested: a flag
  // taken by exchange, with a yield while another thread holds it.
  class StateLock {
   public:
    void claimMutex() noexcept {
      while (m_held.exchange(true, std::memory_order_acquire)) sched_yield();
    }
    void releaseMutex() noexcept { m_held.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> m_held{false};
  };
  class StateClaim {
   public:
    explicit StateClaim(StateLock& l) noexcept : m_lock(l) { m_lock.claimMutex(); }
    ~StateClaim() { m_lock.releaseMutex(); }
    StateClaim(const StateClaim&) = delete;
    StateClaim& operator=(const StateClaim&) = delete;

   private:
    StateLock& m_lock;
  };

  bool hasReadEntry(pthread_t self) const;
  bool onlyReader(pthread_t self) const;

  StateLock m_mutex;
  int m_writeCount;
  pthread_t m_writer;
  int m_waitingWriters;
  pthread_t* m_readers;
  int m_capacity;
  int m_readerCount;
};

class LockReadWrite {
 public:
  explicit LockReadWrite(MutexReadWrite* lock) noexcept : m_lock(lock), m_read(false), m_write(false) {}
  ~LockReadWrite() { unlock(); }
  LockReadWrite(const LockReadWrite&) = delete;
  LockReadWrite& operator=(const LockReadWrite&) = delete;

  void lockRead() {
    m_lock->claimMutex(false);
    m_read = true;
  }
  void lockWrite() {
    m_lock->claimMutex(true);
    m_write = true;
  }
  // Releases what the guard holds; false when it holds nothing.
  bool unlock();

 private:
  MutexReadWrite* m_lock;
  bool m_read;
  bool m_write;
};

}  // namespace zorvek
