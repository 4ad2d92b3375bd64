// The library's thread object, condition variable, event and semaphore, as behaviour
// with lower bounds on time only (and generous upper bounds where promptness is the
// point); the semaphore's failure when no descriptor is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <new>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "orv_wait.h"
#include "zorvek_threads.h"
#include "zvtypes/zvexception.h"

namespace {

using orvtest::Clock;
using orvtest::waitUntil;

long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Stepper : zorvek::StandardThread {
  explicit Stepper(int ms) : wait(ms) {}
  ~Stepper() override { stopThread(); }
  void initFunction() override { ++inits; }
  void exitFunction() override { ++exits; }
  int innerFunction() override {
    {
      std::lock_guard<std::mutex> l(mutex);
      calls.push_back(Clock::now());
    }
    if (stopFromInside) stopThread();
    return wait;
  }
  int wait;
  std::atomic<int> inits{0}, exits{0};
  std::atomic<bool> stopFromInside{false};
  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  size_t callCount() {
    std::lock_guard<std::mutex> l(mutex);
    return calls.size();
  }
};

}  // namespace

TEST(StandardThread, StepsAtTheReturnedInterval) {
  Stepper t(250);
  EXPECT_FALSE(t.isAlive());
  t.stopThread();  // not started: nothing
  ASSERT_TRUE(t.startThread("Stepper"));
  EXPECT_FALSE(t.startThread("Other"));
  EXPECT_TRUE(t.isRunning());
  ASSERT_TRUE(waitUntil([&] { return t.callCount() >= 3; }));
  t.stopThread();
  EXPECT_FALSE(t.isAlive());
  EXPECT_TRUE(t.isTerminating());
  EXPECT_EQ(t.inits.load(), 1);
  EXPECT_EQ(t.exits.load(), 1);
  for (size_t k = 1; k < t.calls.size(); ++k)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(t.calls[k] - t.calls[k - 1]).count(), 250);
  // It starts again after it has ended.
  ASSERT_TRUE(t.startThread(nullptr));
  ASSERT_TRUE(waitUntil([&] { return t.inits.load() == 2; }));
  t.stopThread();
  EXPECT_EQ(t.exits.load(), 2);
}

TEST(StandardThread, LongWaitStopsPromptly) {
  Stepper t(60000);
  ASSERT_TRUE(t.startThread("Long"));
  ASSERT_TRUE(waitUntil([&] { return t.callCount() >= 1; }));
  const Clock::time_point start = Clock::now();
  t.stopThread();
  EXPECT_LT(msSince(start), 30000);  // the 60 s wait is cut into 100 ms slices
  EXPECT_EQ(t.exits.load(), 1);
}

TEST(StandardThread, StopFromInsideAndPriority) {
  Stepper t(0);
  EXPECT_FALSE(t.setPriority(5));
  EXPECT_EQ(t.priority(), 5);
  t.stopFromInside = true;
  ASSERT_TRUE(t.startThread("Self"));
  ASSERT_TRUE(waitUntil([&] { return t.exits.load() == 1; }));
  EXPECT_TRUE(t.isTerminating());
  EXPECT_EQ(t.priority(), 6);
  EXPECT_EQ(t.callCount(), 1u);
}

TEST(WaitCondition, TimedWaitAndSignal) {
  zorvek::Mutex mutex;
  zorvek::WaitCondition condition(mutex);
  mutex.claimMutex();
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(condition.wait(50ul));
  EXPECT_GE(msSince(start), 50);
  // The mutex's owner and depth stay as they were through the wait.
  EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
  EXPECT_EQ(mutex.lockCount(), 1);

  std::atomic<bool> ready{false};
  std::thread signaller([&] {
    waitUntil([&] { return ready.load(); });
    zorvek::MutexClaim claim(mutex);
    condition.signal();
  });
  ready = true;
  // Releases the mutex while blocked, so the signaller can claim it.
  EXPECT_TRUE(condition.wait(60000ul));
  mutex.releaseMutex();
  signaller.join();
}

TEST(WaitEvent, SetResetTerminate) {
  zorvek::WaitEvent event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int k = 0; k < 2; ++k) waiters.emplace_back([&] { woken += event.wait() ? 1 : 0; });
  event.set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(event.wait());  // stays set
  event.reset();
  std::thread late([&] { woken += event.wait() ? 10 : 100; });
  EXPECT_EQ(event.terminate(), 0);
  late.join();
  EXPECT_EQ(woken.load(), 102);
  EXPECT_FALSE(event.wait());
}

TEST(Semaphore, NamesCountsAndTimedWaits) {
  // The name formed from the object's address is taken: the next number is used.
  alignas(zorvek::Semaphore) unsigned char storage[sizeof(zorvek::Semaphore)];
  char taken[32];
  std::snprintf(taken, sizeof taken, "%lx", reinterpret_cast<unsigned long>(storage));
  sem_t* blocker = sem_open(taken, O_CREAT | O_EXCL, 0700, 0u);
  ASSERT_NE(blocker, SEM_FAILED);
  zorvek::Semaphore* s = new (storage) zorvek::Semaphore(0, 10, nullptr);
  char next[32];
  std::snprintf(next, sizeof next, "%lx", reinterpret_cast<unsigned long>(storage) + 1);
  EXPECT_EQ(s->name(), next);
  sem_close(blocker);
  sem_unlink(taken);

  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(s->wait1(50u));
  EXPECT_GE(msSince(start), 50);
  EXPECT_EQ(s->post(2), 0);
  EXPECT_EQ(s->post(1), 2);
  EXPECT_TRUE(s->wait1());
  EXPECT_TRUE(s->wait1(4294967295u));
  EXPECT_TRUE(s->wait1(1000u));
  std::thread poster([&] { s->post(1); });
  EXPECT_TRUE(s->wait1(60000u));
  poster.join();
  s->~Semaphore();
}

TEST(Semaphore, FailureOtherThanATakenNameThrows) {
  // With every file descriptor in use the semaphore cannot be created (EMFILE): the
  // constructor throws instead of ending the process, and leaves no name behind.
  // The undefined-behaviour checker's first look at the exception's type needs
  // descriptors of its own; after one exception it knows the type.
  EXPECT_EQ(256, ZvException(256, "warm-up").resultValue());
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  if (low.rlim_cur > 64) low.rlim_cur = 64;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int openErrno = errno;
  alignas(zorvek::Semaphore) unsigned char storage[sizeof(zorvek::Semaphore)];
  ZvResultValue code = ZV_RESULT_OK;
  std::string message;
  try {
    new (storage) zorvek::Semaphore(0, 10, nullptr);
    static_cast<zorvek::Semaphore*>(static_cast<void*>(storage))->~Semaphore();
  } catch (const ZvException& e) {
    code = e.resultValue();
    message = e.what();
  }
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(EMFILE, openErrno);
  EXPECT_EQ(256, code);
  const std::string expected = std::string(". opening semaphore: ") + std::strerror(EMFILE);
  EXPECT_EQ(0u, message.rfind("256: ", 0)) << message;
  EXPECT_NE(std::string::npos, message.find(expected)) << message;
  EXPECT_EQ(message.size(), message.find(expected) + expected.size()) << message;
  char name[32];
  std::snprintf(name, sizeof name, "%lx", reinterpret_cast<unsigned long>(storage));
  sem_t* left = sem_open(name, 0);
  EXPECT_EQ(SEM_FAILED, left) << name;
  if (left != SEM_FAILED) {
    sem_close(left);
    sem_unlink(name);
  }
  // With descriptors free again a semaphore opens.
  zorvek::Semaphore s(1, 1, nullptr);
  EXPECT_TRUE(s.wait1(0u));
}

TEST(WatchDogThread, FiresOnceUnlessReset) {
  struct Fired {
    std::atomic<int> count{0};
    std::atomic<long> at{0};
    Clock::time_point start = Clock::now();
  } fired;
  auto callback = [](void* p) {
    Fired* f = static_cast<Fired*>(p);
    f->at = msSince(f->start);
    ++f->count;
  };
  zorvek::WatchDogThread dog(callback, &fired);
  EXPECT_EQ(dog.timeout(), 10000u);
  EXPECT_FALSE(dog.resetTimer(100));  // not running
  ASSERT_TRUE(dog.startTimer(0, "Watchdog"));
  EXPECT_EQ(dog.timeout(), 10000u);  // 0 keeps the stored time-out
  EXPECT_FALSE(dog.startTimer(100, nullptr));
  // stopTimer reports false, without joining, when raising the thread's priority fails.
  ASSERT_TRUE(waitUntil([&] { return dog.stopTimer(); }));
  EXPECT_EQ(fired.count.load(), 0);

  // Resets postpone the callback; it fires once, at least a time-out after the last reset.
  // A round shows that only when its resets came close together: a reset stored half a
  // time-out or more after the one before it (the test thread was not scheduled in time)
  // leaves the round without a verdict, and the round is run again.
  const long timeout = 200;
  bool judged = false;
  for (int round = 0; round < 100 && !judged; ++round) {
    fired.count = 0;
    fired.start = Clock::now();
    ASSERT_TRUE(dog.startTimer(timeout, nullptr));
    long before = msSince(fired.start);  // the time stored with the last request lies after it
    long lastReset = 0;
    bool accepted = true;
    judged = true;
    for (int k = 0; k < 6 && judged; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lastReset = msSince(fired.start);
      accepted = dog.resetTimer(timeout);
      judged = msSince(fired.start) - before < timeout / 2;
      before = lastReset;
    }
    if (judged) {
      EXPECT_TRUE(accepted);
      EXPECT_GT(lastReset, timeout);  // without the resets it would have fired by then
      ASSERT_TRUE(waitUntil([&] { return fired.count.load() == 1; }));
      EXPECT_GE(fired.at.load(), lastReset + timeout);
      // It fired once and ended: no reset is taken any more.
      ASSERT_TRUE(waitUntil([&] { return !dog.isRunning(); }));
      EXPECT_FALSE(dog.resetTimer(timeout));
      EXPECT_EQ(fired.count.load(), 1);
    }
    // The thread ends after its callback; until it is gone stopTimer may report it gone.
    ASSERT_TRUE(waitUntil([&] { return dog.stopTimer(); }));
  }
  EXPECT_TRUE(judged) << "no round of close resets in 100";

  // A reset to a shorter time-out counts it from the reset: it does not fire at once.
  fired.count = 0;
  fired.start = Clock::now();
  ASSERT_TRUE(dog.startTimer(60000, nullptr));
  const long shortened = msSince(fired.start);
  ASSERT_TRUE(dog.resetTimer(timeout));
  ASSERT_TRUE(waitUntil([&] { return fired.count.load() == 1; }));
  EXPECT_GE(fired.at.load(), shortened + timeout);
  EXPECT_EQ(dog.timeout(), static_cast<unsigned>(timeout));
  ASSERT_TRUE(waitUntil([&] { return dog.stopTimer(); }));
}

TEST(ZvStartThread, ForwardsToTheTypesLibrary) {
  // A detached thread: 0 on success, the handle given back.
  static std::atomic<int> ran{0};
  pthread_t thread = 0;
  EXPECT_EQ(zorvek::zvStartThread([](void*) -> void* { ++ran; return nullptr; }, nullptr, &thread), 0);
  EXPECT_NE(thread, pthread_t(0));
  EXPECT_TRUE(waitUntil([&] { return ran.load() == 1; }));
  EXPECT_NE(zorvek::zvStartThread(nullptr, nullptr, nullptr), 0);
}
