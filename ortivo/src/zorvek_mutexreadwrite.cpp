/*
 * Keeps the claims in a small table guarded by an inner spin lock; a claim that cannot enter drops
 * that lock, yields and looks again. A read claim is one array entry with the thread's id, so
 * nested reads add entries, while nested write claims raise a count. LockReadWrite passes its
 * release on to the same table.
 */
#include "zorvek_mutexreadwrite.h"

#include <sched.h>

#include <atomic>
#include <cstring>
#include <new>

namespace zorvek {

MutexReadWrite::MutexReadWrite()
    : m_writeCount(0), m_writer(0), m_waitingWriters(0), m_readers(new pthread_t[32]), m_capacity(32),
      m_readerCount(0) {}

MutexReadWrite::~MutexReadWrite() { delete[] m_readers; }

bool MutexReadWrite::hasReadEntry(pthread_t self) const {
  for (int k = 0; k < m_readerCount; ++k)
    if (pthread_equal(m_readers[k], self)) return true;
  return false;
}

// True with no readers as well. Like hasReadEntry, it reads the table directly, so the caller must
// hold m_mutex.
bool MutexReadWrite::onlyReader(pthread_t self) const {
  for (int k = 0; k < m_readerCount; ++k)
    if (!pthread_equal(m_readers[k], self)) return false;
  return true;
}

bool MutexReadWrite::claimMutex(bool write) {
  const pthread_t self = pthread_self();
  if (!write) {
    for (;;) {
      m_mutex.claimMutex();
      const bool isWriter = m_writer != 0 && pthread_equal(m_writer, self);
      // A thread that already holds a claim gets in past waiting writers; making it wait would
      // deadlock, since the writer waits for that claim to go.
      if ((m_writer == 0 && m_waitingWriters == 0) || isWriter || hasReadEntry(self)) {
        if (m_readerCount == m_capacity) {
          pthread_t* grown;
          try {
            grown = new pthread_t[2 * static_cast<size_t>(m_capacity)];
          } catch (...) {
            m_mutex.releaseMutex();
            throw;
          }
          std::memcpy(grown, m_readers, sizeof(pthread_t) * static_cast<size_t>(m_readerCount));
          delete[] m_readers;
          m_readers = grown;
          m_capacity *= 2;
        }
        m_readers[m_readerCount++] = self;
        m_mutex.releaseMutex();
        return true;
      }
      m_mutex.releaseMutex();
      sched_yield();
    }
  }
  m_mutex.claimMutex();
  // Counted before the wait, so new readers hold off and a steady stream of them cannot starve the
  // writer.
  ++m_waitingWriters;
  for (;;) {
    const bool isWriter = m_writer != 0 && pthread_equal(m_writer, self);
    if ((m_writer == 0 && m_readerCount == 0) || isWriter || (m_writer == 0 && onlyReader(self))) break;
    m_mutex.releaseMutex();
    sched_yield();
    m_mutex.claimMutex();
  }
  ++m_writeCount;
  --m_waitingWriters;
  m_writer = self;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  m_mutex.releaseMutex();
  return true;
}

bool MutexReadWrite::releaseMutex(bool write) {
  const pthread_t self = pthread_self();
  StateClaim claim(m_mutex);
  if (write) {
    if (m_writer == 0 || !pthread_equal(m_writer, self)) return false;
    if (--m_writeCount == 0) {
      m_writer = 0;
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    return true;
  }
  if (m_readerCount == 0) return false;
  // Drops the thread's newest entry and closes the gap: a release by B in A B C leaves A C.
  for (int k = m_readerCount - 1; k >= 0; --k) {
    if (!pthread_equal(m_readers[k], self)) continue;
    for (int j = k; j + 1 < m_readerCount; ++j) m_readers[j] = m_readers[j + 1];
    --m_readerCount;
    break;
  }
  return true;
}

int MutexReadWrite::readerCount() {
  StateClaim claim(m_mutex);
  return m_readerCount;
}

int MutexReadWrite::readerCapacity() {
  StateClaim claim(m_mutex);
  return m_capacity;
}

pthread_t MutexReadWrite::writer() {
  StateClaim claim(m_mutex);
  return m_writer;
}

int MutexReadWrite::waitingWriters() {
  StateClaim claim(m_mutex);
  return m_waitingWriters;
}

// The flag is cleared before the release, so a later unlock, such as the destructor's, does not
// release that claim twice.
bool LockReadWrite::unlock() {
  if (m_write) {
    m_write = false;
    return m_lock->releaseMutex(true);
  }
  if (m_read) {
    m_read = false;
    return m_lock->releaseMutex(false);
  }
  return false;
}

}  // namespace zorvek
