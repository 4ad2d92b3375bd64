/*
 * Builds the library's thread loop, condition variable, semaphore, event and watchdog on POSIX
 * threads. Starting a StandardThread leads through threadInit to threadMain, which repeats
 * innerFunction until the stop flag is set; stopping sets that flag and then joins. The watchdog
 * has the same start, flag and join pattern, but its loop shares a reset request and time-out with
 * callers under a mutex. In both thread classes a handle of 0 means there is nothing to join, so
 * it is cleared after each join. Timed POSIX waits take absolute times, which deadlineAfter
 * computes.
 */
#include "zorvek_threads.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

// The clock's now plus the milliseconds.
timespec deadlineAfter(clockid_t clock, unsigned long milliseconds) {
  timespec deadline{};
  clock_gettime(clock, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Keeps tv_nsec below one second, as the timed waits require. 2500 ms added to 10 s 700000000 ns
  // gives 12 s 1200000000 ns, carried to 13 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

// ---- StandardThread ---------------------------------------------------------------------

StandardThread::StandardThread()
    : m_thread(0), m_priority(3), m_stopRequested(false), m_yieldWhenIdle(true), m_running(false),
      m_hasName(false), m_wakeRequested(false) {
  pthread_attr_init(&m_attributes);
}

StandardThread::~StandardThread() {
  if (isAlive()) {
    baseSignalStop();
    // A thread cannot join itself, so an object destroyed on its own thread only gets the stop
    // request.
    if (!pthread_equal(m_thread, pthread_self())) {
      pthread_join(m_thread, nullptr);
      m_running = false;
      m_thread = 0;
    }
  }
  pthread_attr_destroy(&m_attributes);
}

// Signal 0 delivers nothing; it only asks whether the handle can be signalled.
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
  // Cleared before the thread is created, otherwise a restarted thread would see the earlier stop
  // and leave its loop after one step.
  m_stopRequested.store(false, std::memory_order_seq_cst);
  m_running = true;
  if (pthread_create(&m_thread, &m_attributes, threadInit, this) != 0) {
    m_thread = 0;
    m_running = false;
    return false;
  }
  return true;
}

// pthread_create needs a plain function, so the object travels as the argument and has to outlive
// the thread.
void* StandardThread::threadInit(void* self) {
  static_cast<StandardThread*>(self)->threadMain();
  return nullptr;
}

void StandardThread::threadCleanup(void* self) { static_cast<StandardThread*>(self)->exitFunction(); }

bool StandardThread::waitMilliseconds(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(m_waitMutex);
  for (;;) {
    if (m_stopRequested.load()) return false;
    // The flag is kept under the mutex, so a wake that arrives before the wait begins is not lost.
    // It is consumed here and ends one wait only.
    if (m_wakeRequested) {
      m_wakeRequested = false;
      return true;
    }
    // Measured from the start each time, so early wake-ups do not lengthen the wait. 250 ms is
    // slept as about 100, 100 and 50.
    const long remaining =
        ms - static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (remaining < 1) return !m_stopRequested.load();
    // The cap matters because baseSignalStop sets its flag without notifying this condition; the
    // next slice's end is where the stop is noticed.
    m_waitCondition.wait_for(lock, std::chrono::milliseconds(remaining > 100 ? 100 : remaining));
  }
}

void StandardThread::wake() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_wakeRequested = true;
  }
  m_waitCondition.notify_one();
}

void StandardThread::threadMain() {
  if (m_hasName) zvNameThisThread(m_name.c_str());
  initFunction();
  // The first step runs before the stop flag is looked at, so it happens even when a stop was
  // requested straight after the start.
  int ms = innerFunction();
  while (!m_stopRequested.load()) {
    if (ms > 0) {
      if (!waitMilliseconds(ms)) break;
    } else if (m_yieldWhenIdle) {
      // With no wait between steps, the yield lets other threads have the processor.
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
  // Set whether or not the priority could be raised, since the loop ends on this flag alone.
  m_stopRequested.store(true, std::memory_order_seq_cst);
}

void StandardThread::signalStopThread() { baseSignalStop(); }

void StandardThread::stopThread() {
  if (!isAlive()) return;
  // Goes through the virtual method, so a derived class can add its own signalling. Its override
  // must still get m_stopRequested set, or the join below does not return.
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
    // Spreads the levels over the policy's range in sevenths: with a range of 1 to 99, level 3
    // gives 1 + 98 / 7 * 3 = 43. Level 6 would give only 85, hence its own branch above.
    param.sched_priority = static_cast<int>(static_cast<float>(lo) + static_cast<float>(hi - lo) / 7.0f * priority);
  }
  const int r = pthread_setschedparam(m_thread, policy, &param);
  return !(r == EPERM || r == ESRCH || r == EINVAL || r == ENOTSUP);
}

// ---- WaitCondition ----------------------------------------------------------------------

WaitCondition::WaitCondition(Mutex& mutex) : m_clock(CLOCK_MONOTONIC), m_mutex(&mutex) {
  pthread_condattr_init(&m_attributes);
  // The deadline must be on the clock the condition uses. If the monotonic clock is refused,
  // m_clock takes the one the attributes really hold.
  if (pthread_condattr_setclock(&m_attributes, CLOCK_MONOTONIC) != 0) pthread_condattr_getclock(&m_attributes, &m_clock);
  pthread_cond_init(&m_condition, &m_attributes);
}

WaitCondition::~WaitCondition() {
  pthread_cond_broadcast(&m_condition);
  pthread_cond_destroy(&m_condition);
  pthread_condattr_destroy(&m_attributes);
}

// POSIX allows a wake-up without a signal, so true does not prove that the awaited state holds;
// callers recheck it in a loop.
bool WaitCondition::wait() { return pthread_cond_wait(&m_condition, m_mutex->nativeHandle()) == 0; }

bool WaitCondition::wait(unsigned long milliseconds) {
  const timespec deadline = deadlineAfter(m_clock, milliseconds);
  return pthread_cond_timedwait(&m_condition, m_mutex->nativeHandle(), &deadline) == 0;
}

void WaitCondition::signal() { pthread_cond_signal(&m_condition); }

void WaitCondition::broadcast() { pthread_cond_broadcast(&m_condition); }

// ---- Semaphore --------------------------------------------------------------------------

Semaphore::Semaphore(int initialCount, unsigned maximumCount, void* handle) : m_semaphore(SEM_FAILED) {
  unsigned long number = reinterpret_cast<unsigned long>(this);
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx", number);
    // O_EXCL makes an existing name fail with EEXIST instead of sharing another semaphore; the
    // loop then tries the next number, 7f11 after 7f10. A negative initial count becomes 0.
    m_semaphore = sem_open(name, O_CREAT | O_EXCL, 0700, static_cast<unsigned>(initialCount < 0 ? 0 : initialCount));
    if (m_semaphore != SEM_FAILED) {
      m_name = name;
      return;
    }
    if (errno != EEXIST) throw ZvException(256, std::string("opening semaphore: ") + std::strerror(errno));
    ++number;
  }
}

Semaphore::~Semaphore() {
  sem_post(m_semaphore);
  sem_close(m_semaphore);
  sem_unlink(m_name.c_str());
}

bool Semaphore::wait1() { return sem_wait(m_semaphore) == 0; }

bool Semaphore::wait1(unsigned milliseconds) {
  if (milliseconds == 4294967295u) return wait1();
  // sem_timedwait measures against the realtime clock, unlike WaitCondition, so setting the system
  // clock changes the length of this wait.
  const timespec deadline = deadlineAfter(CLOCK_REALTIME, milliseconds);
  return sem_timedwait(m_semaphore, &deadline) == 0;
}

int Semaphore::post(int count) {
  int value = 0;
  // Read before the posts and not atomic with them; other threads may change the count in between.
  sem_getvalue(m_semaphore, &value);
  for (int k = 0; k < count; ++k) sem_post(m_semaphore);
  return value;
}

// ---- WaitEvent ------------------------------------------------------------------------------

WaitEvent::WaitEvent() : m_set(false), m_waiters(0), m_terminating(false) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_condition, nullptr);
}

WaitEvent::~WaitEvent() {
  terminate();
  pthread_cond_destroy(&m_condition);
  pthread_mutex_destroy(&m_mutex);
}

bool WaitEvent::wait() {
  if (m_terminating.load()) return false;
  ++m_waiters;
  pthread_mutex_lock(&m_mutex);
  while (!m_set && !m_terminating.load()) pthread_cond_wait(&m_condition, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
  // Lowered only after the unlock, because terminate takes a count of zero to mean that no counted
  // waiter still uses the mutex the destructor is about to destroy.
  --m_waiters;
  return !m_terminating.load();
}

void WaitEvent::set() {
  pthread_mutex_lock(&m_mutex);
  m_set = true;
  pthread_cond_broadcast(&m_condition);
  pthread_mutex_unlock(&m_mutex);
}

void WaitEvent::reset() {
  // Once terminating, the event stays set.
  if (m_terminating.load()) return;
  pthread_mutex_lock(&m_mutex);
  m_set = false;
  pthread_mutex_unlock(&m_mutex);
}

int WaitEvent::terminate() {
  // Raised before the broadcast, so the waiters it wakes find the flag and return false.
  m_terminating = true;
  set();
  while (m_waiters.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return m_waiters.load();
}

// ---- WatchDogThread -------------------------------------------------------------------------

WatchDogThread::WatchDogThread(Callback callback, void* parameter)
    : m_thread(0), m_running(false), m_resetRequested(false), m_stopRequested(false), m_timeout(10000),
      m_callback(callback), m_parameter(parameter), m_hasName(false) {
  pthread_attr_init(&m_attributes);
}

WatchDogThread::~WatchDogThread() {
  stopTimer();
  pthread_attr_destroy(&m_attributes);
}

bool WatchDogThread::isAlive() const { return m_thread != 0 && pthread_kill(m_thread, 0) == 0; }

bool WatchDogThread::startTimer(unsigned milliseconds, const char* name) {
  if (isAlive()) return false;
  if (m_thread != 0) {
    pthread_join(m_thread, nullptr);  // fired and ended on its own
    m_thread = 0;
  }
  if (milliseconds) m_timeout = milliseconds;
  m_hasName = name != nullptr;
  m_name = name ? name : "";
  // Set before creation because the new thread clears it when it ends; setting it afterwards could
  // overwrite that.
  m_running = true;
  {
    MutexClaim claim(m_mutex);
    // Drops a request left from an earlier run.
    m_resetRequested = false;
  }
  m_stopRequested = false;
  if (pthread_create(&m_thread, &m_attributes, threadEntry, this) != 0) {
    m_thread = 0;
    m_running = false;
    return false;
  }
  return true;
}

void* WatchDogThread::threadEntry(void* self) {
  WatchDogThread* w = static_cast<WatchDogThread*>(self);
  if (w->m_hasName) zvNameThisThread(w->m_name.c_str());
  w->loop();
  w->m_running = false;
  return nullptr;
}

void WatchDogThread::loop() {
  using Clock = std::chrono::steady_clock;
  auto ms = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  };
  uint64_t deadline = ms() + m_timeout.load();
  for (;;) {
    // The clock is read before the reset request is looked at: a thread that was kept from
    // running sees the resets made meanwhile before it judges the time, and the time-out
    // is taken with its request, so a reset to a shorter one does not fire at once.
    const uint64_t now = ms();
    bool reset = false;
    uint32_t timeout;
    {
      MutexClaim claim(m_mutex);
      if (m_resetRequested) {
        deadline = ms() + m_timeout.load();
        m_resetRequested = false;
        // Skips the time check for this pass, as now is older than the new deadline's base. With
        // now 5000, a time-out of 1000 and a reset handled at 5003, the difference is 1003, which
        // would look expired.
        reset = true;
      }
      timeout = m_timeout.load();
    }
    // Expiry shows as unsigned wrap-around: before the deadline the difference is at most the
    // time-out, while 1 ms past it is 4294967295. Exactly at the deadline it is 0 and does not
    // fire.
    if (!reset && static_cast<uint32_t>(deadline - now) > timeout) {
      if (m_callback) m_callback(m_parameter);
      return;
    }
    if (m_stopRequested.load()) return;
  }
}

bool WatchDogThread::resetTimer(unsigned milliseconds) {
  if (!isRunning()) return false;
  // Time-out and request change under one lock, so the loop sees both or neither. A 0 is stored as
  // given here, unlike in startTimer.
  MutexClaim claim(m_mutex);
  m_timeout = milliseconds;
  m_resetRequested = true;
  return true;
}

bool WatchDogThread::stopTimer() {
  if (m_thread == 0) return true;
  m_stopRequested = true;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(m_thread, &policy, &param) == 0) {
    param.sched_priority = sched_get_priority_max(policy);
    const int r = pthread_setschedparam(m_thread, policy, &param);
    // A refusal returns before the join and keeps the handle, but the stop request already stands,
    // so the loop still ends.
    if (r == EPERM || r == ESRCH || r == EINVAL || r == ENOTSUP) return false;
  }
  pthread_join(m_thread, nullptr);
  m_running = false;
  m_thread = 0;
  return true;
}

}  // namespace zorvek
