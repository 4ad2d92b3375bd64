#include "zorvek_threads.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zorvek {

// ---- StandardThread ---------------------------------------------------------------------

StandardThread::StandardThread()
    : m_thread(0), m_priority(3), m_stopRequested(false), m_yieldWhenIdle(true), m_running(false),
      m_hasName(false) {
  pthread_attr_init(&m_attributes);
}

StandardThread::~StandardThread() {
  if (isAlive()) {
    baseSignalStop();
    if (!pthread_equal(m_thread, pthread_self())) {
      pthread_join(m_thread, nullptr);
      m_running = false;
      m_thread = 0;
    }
  }
  pthread_attr_destroy(&m_attributes);
}

bool StandardThread::isAlive() const { return m_thread != 0 && pthread_kill(m_thread, 0) == 0; }

bool StandardThread::startThread(const char* name) {
  if (isAlive()) return false;
  if (m_thread != 0) {
    // Ended on its own: collect it before the handle is reused.
    pthread_join(m_thread, nullptr);
    m_thread = 0;
  }
  m_hasName = name != nullptr;
  m_name = name ? name : "";
  m_stopRequested.store(false, std::memory_order_seq_cst);
  m_running = true;
  if (pthread_create(&m_thread, &m_attributes, threadInit, this) != 0) {
    m_thread = 0;
    m_running = false;
    return false;
  }
  return true;
}

void* StandardThread::threadInit(void* self) {
  static_cast<StandardThread*>(self)->threadMain();
  return nullptr;
}

void StandardThread::threadCleanup(void* self) { static_cast<StandardThread*>(self)->exitFunction(); }

bool StandardThread::waitMilliseconds(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (m_stopRequested.load()) return false;
    const long remaining =
        ms - static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (remaining < 1) return !m_stopRequested.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(remaining > 100 ? 100 : remaining));
  }
}

void StandardThread::threadMain() {
  if (m_hasName) zvNameThisThread(m_name.c_str());
  initFunction();
  int ms = innerFunction();
  while (!m_stopRequested.load()) {
    if (ms > 0) {
      if (!waitMilliseconds(ms)) break;
    } else if (m_yieldWhenIdle) {
      sched_yield();
    }
    ms = innerFunction();
  }
  exitFunction();
}

void StandardThread::baseSignalStop() {
  m_priority = 6;
  if (isAlive()) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(m_thread, &policy, &param) == 0) {
      param.sched_priority = sched_get_priority_max(policy);
      pthread_setschedparam(m_thread, policy, &param);
    }
  }
  m_stopRequested.store(true, std::memory_order_seq_cst);
}

void StandardThread::signalStopThread() { baseSignalStop(); }

void StandardThread::stopThread() {
  if (!isAlive()) return;
  signalStopThread();
  if (pthread_equal(m_thread, pthread_self())) return;
  pthread_join(m_thread, nullptr);
  m_running = false;
  m_thread = 0;
}

bool StandardThread::setPriority(ZvThreadPriority priority) {
  m_priority = priority;
  if (!isAlive()) return false;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(m_thread, &policy, &param) != 0) return false;
  if (priority == 6) {
    param.sched_priority = sched_get_priority_max(policy);
  } else {
    const int lo = sched_get_priority_min(policy), hi = sched_get_priority_max(policy);
    if (lo < 0 || hi < 0) return false;
    param.sched_priority = static_cast<int>(static_cast<float>(lo) + static_cast<float>(hi - lo) / 7.0f * priority);
  }
  const int r = pthread_setschedparam(m_thread, policy, &param);
  return !(r == EPERM || r == ESRCH || r == EINVAL || r == ENOTSUP);
}

// ---- WaitCondition ----------------------------------------------------------------------

WaitCondition::WaitCondition(Mutex& mutex) : m_clock(CLOCK_MONOTONIC), m_mutex(&mutex) {
  pthread_condattr_init(&m_attributes);
  if (pthread_condattr_setclock(&m_attributes, CLOCK_MONOTONIC) != 0) pthread_condattr_getclock(&m_attributes, &m_clock);
  pthread_cond_init(&m_condition, &m_attributes);
}

WaitCondition::~WaitCondition() {
  pthread_cond_broadcast(&m_condition);
  pthread_cond_destroy(&m_condition);
  pthread_condattr_destroy(&m_attributes);
}

bool WaitCondition::wait() { return pthread_cond_wait(&m_condition, m_mutex->nativeHandle()) == 0; }

bool WaitCondition::wait(unsigned long milliseconds) {
  timespec deadline{};
  clock_gettime(m_clock, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(&m_condition, m_mutex->nativeHandle(), &deadline) == 0;
}

void WaitCondition::signal() { pthread_cond_signal(&m_condition); }

void WaitCondition::broadcast() { pthread_cond_broadcast(&m_condition); }

}  // namespace zorvek
