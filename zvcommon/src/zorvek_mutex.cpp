/*
 * Wraps a recursive pthread mutex, so the holding thread may claim it again, and records the
 * holder and nesting depth beside it.
 */
#include "zorvek_mutex.h"

namespace zorvek {

Mutex::Mutex() : m_owner(pthread_t()), m_lockCount(0) {
  pthread_mutexattr_init(&m_attributes);
  pthread_mutexattr_settype(&m_attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &m_attributes);
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&m_mutex);
  pthread_mutexattr_destroy(&m_attributes);
}

void Mutex::claimMutex() {
  pthread_mutex_lock(&m_mutex);
  m_lockCount.fetch_add(1, std::memory_order_relaxed);
  m_owner.store(pthread_self(), std::memory_order_relaxed);
}

bool Mutex::releaseMutex() {
  // Done before the unlock, since afterwards it could overwrite the next holder's entry.
  if (m_lockCount.fetch_sub(1, std::memory_order_relaxed) == 1)
    m_owner.store(pthread_t(), std::memory_order_relaxed);
  pthread_mutex_unlock(&m_mutex);
  return true;
}

}  // namespace zorvek
