// Threads of the mapping library: a thread object that calls an overridable step in a
// loop, waiting the number of milliseconds each step returns (in slices of at most
// 100 ms, so that a stop request is seen promptly), a condition variable bound to a
// zorvek::Mutex, a named counting semaphore, an event that stays set until reset, and
// a watchdog thread.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "zorvek_mutex.h"
#include "zvtypes/zvtime.h"

namespace zorvek {

class StandardThread {
 public:
  StandardThread();
  // Stops the thread with the base stop behaviour. A derived class whose steps use its
  // own members stops the thread in its own destructor.
  virtual ~StandardThread();
  StandardThread(const StandardThread&) = delete;
  StandardThread& operator=(const StandardThread&) = delete;

  // Called once on the thread before and after the loop.
  virtual void initFunction() {}
  virtual void exitFunction() {}
  // One step; the milliseconds to wait before the next one (0 or less: none).
  virtual int innerFunction() { return 0; }
  // Asks the thread to stop without waiting (at the highest priority).
  virtual void signalStopThread();

  // false when the thread is alive or cannot be created.
  bool startThread(const char* name);
  // Asks the thread to stop and, from another thread, waits until it has ended.
  void stopThread();
  bool isAlive() const;
  bool isRunning() const { return isAlive() && m_running.load(); }
  bool isTerminating() const { return m_stopRequested.load(); }
  // Stores the level (0 to 6) and applies it to a live thread; false when the thread
  // is not alive or the system refuses.
  bool setPriority(ZvThreadPriority priority);
  ZvThreadPriority priority() const noexcept { return m_priority; }
  // Ends the thread's current (or next) wait between two steps early.
  void wake();

  static void* threadInit(void* self);
  static void threadCleanup(void* self);

 protected:
  void threadMain();
  // Sleeps up to ms in slices of at most 100 ms; false when a stop was requested.
  bool waitMilliseconds(int ms);
  void baseSignalStop();

  pthread_t m_thread;
  ZvThreadPriority m_priority;
  std::atomic<bool> m_stopRequested;
  bool m_yieldWhenIdle;
  pthread_attr_t m_attributes;
  std::atomic<bool> m_running;
  std::string m_name;
  bool m_hasName;
  std::mutex m_waitMutex;
  std::condition_variable m_waitCondition;
  bool m_wakeRequested;
};

class WaitCondition {
 public:
  explicit WaitCondition(Mutex& mutex);
  // Wakes every waiter first.
  ~WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // The caller holds the mutex; the wait releases its POSIX mutex while blocked.
  bool wait();
  // true when signalled before the time-out.
  bool wait(unsigned long milliseconds);
  void signal();
  void broadcast();

 private:
  pthread_cond_t m_condition;
  pthread_condattr_t m_attributes;
  clockid_t m_clock;
  Mutex* m_mutex;
};

// A named POSIX semaphore; its name is the object's address in hexadecimal, or the
// next free number after it. A failure other than a taken name throws ZvException 256
// "opening semaphore: " and the system's error text.
class Semaphore {
 public:
  // Only the initial count is used.
  Semaphore(int initialCount, unsigned maximumCount, void* handle);
  // Posts once, then removes the name.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool wait1();
  // 4294967295 waits without limit; otherwise false on time-out.
  bool wait1(unsigned milliseconds);
  // Posts count times; the value before posting.
  int post(int count);
  const std::string& name() const noexcept { return m_name; }

 private:
  std::string m_name;
  sem_t* m_semaphore;
};

// An event that stays set until it is reset; terminate releases every waiter for good.
class WaitEvent {
 public:
  WaitEvent();
  ~WaitEvent();
  WaitEvent(const WaitEvent&) = delete;
  WaitEvent& operator=(const WaitEvent&) = delete;

  // true when set; false once terminating.
  bool wait();
  void set();
  void reset();
  // Wakes every waiter and waits until none is left; the waiter count then (0).
  int terminate();

 private:
  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
  bool m_set;
  std::atomic<int> m_waiters;
  std::atomic<bool> m_terminating;
};

// Calls its callback once, on its own thread, when it has not been reset within its
// time-out. It watches the clock without sleeping.
class WatchDogThread {
 public:
  typedef void (*Callback)(void* parameter);
  WatchDogThread(Callback callback, void* parameter);
  ~WatchDogThread();
  WatchDogThread(const WatchDogThread&) = delete;
  WatchDogThread& operator=(const WatchDogThread&) = delete;

  // A time-out of 0 keeps the stored one (10000 ms at construction); false when alive.
  bool startTimer(unsigned milliseconds, const char* name);
  // Stops and joins the watchdog thread; false when it cannot be raised or joined.
  bool stopTimer();
  // The new time-out counts from the moment the watchdog sees the request; false when
  // the watchdog is not running.
  bool resetTimer(unsigned milliseconds);
  bool isAlive() const;
  // Alive and not yet ended (fired or stopped).
  bool isRunning() const { return isAlive() && m_running.load(); }
  unsigned timeout() const noexcept { return m_timeout.load(); }

 private:
  static void* threadEntry(void* self);
  void loop();

  pthread_t m_thread;
  pthread_attr_t m_attributes;
  Mutex m_mutex;
  std::atomic<bool> m_running;
  bool m_resetRequested;
  std::atomic<bool> m_stopRequested;
  std::atomic<unsigned> m_timeout;
  Callback m_callback;
  void* m_parameter;
  std::string m_name;
  bool m_hasName;
};

// Starts a thread through the types library's zvStartThread and returns its result.
inline int zvStartThread(ZvThreadFunction function, void* parameter, pthread_t* out) {
  return ::zvStartThread(function, parameter, out);
}

}  // namespace zorvek
