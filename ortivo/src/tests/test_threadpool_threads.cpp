// The task pool: ids, order, deferral, repeated and failing tasks, cancelling,
// suspending, waiting, and a stress run of many tasks from several threads.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orv_wait.h"
#include "zorvek_threadpool.h"
#include "zvtypes/zvexception.h"

namespace {

using orvtest::waitUntil;

// Runs lambdas as tasks of a thread pool and checks the outcome from outside, through ids,
// per-thread counters, run order and whether an id still exists. A Gate holds a pool thread inside
// a task while the test arranges the queue behind it, and suspend(false) keeps later tasks queued.
// A task belongs to the pool once addTask has taken it, and the live-object count here shows
// whether the pool deleted what it was given. Tasks that refer to a test's locals must have ended
// before those locals go, so the tests wait for them first.
std::atomic<long> g_liveTasks{0};

// A task whose steps are a function; it counts its live objects.
struct FnTask : zorvek::ThreadPoolTask {
  // Both functions are moved into the task, so whatever they capture by value lives as long as the
  // task object does.
  explicit FnTask(std::function<bool(FnTask&)> f, std::function<void()> err = nullptr)
      : step(std::move(f)), error(std::move(err)) {
    // The stress test creates tasks on four threads at once, so the count has to be atomic.
    ++g_liveTasks;
  }
  ~FnTask() override { --g_liveTasks; }
  // The task passes itself along so that a step can ask isCanceling(). Returning true ends the
  // task, false asks for another run.
  bool exec() override { return step(*this); }
  unsigned needToWaitFor() override { return waitFor; }
  // An empty function is skipped, since calling one would throw std::bad_function_call.
  void onError() override {
    if (error) error();
  }
  // Kept for the task's whole life, so a mutable lambda carries its own counter from one run to
  // the next.
  std::function<bool(FnTask&)> step;
  std::function<void()> error;
  unsigned waitFor = 0;
};

// A gate that tasks block on until it is opened.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Set before the task blocks, so a test can poll it to learn that a pool thread is now inside
  // the task.
  std::atomic<bool> reached{false};
  void pass() {
    reached = true;
    std::unique_lock<std::mutex> l(m);
    // The predicate makes the order of pass() and release() irrelevant: if the gate was opened
    // first, the wait returns at once.
    cv.wait(l, [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

// The order in which tasks ran.
struct Order {
  std::mutex m;
  std::vector<int> seen;
  void add(int i) {
    std::lock_guard<std::mutex> l(m);
    seen.push_back(i);
  }
  // Returns a copy made under the mutex, so a test can poll it while pool threads still append.
  std::vector<int> get() {
    std::lock_guard<std::mutex> l(m);
    return seen;
  }
};

// The task keeps a reference to order, which must outlive the run; i is copied.
FnTask* recordTask(Order& order, int i) {
  return new FnTask([&order, i](FnTask&) {
    order.add(i);
    return true;
  });
}

std::unique_ptr<zorvek::ThreadPool> makePool(unsigned threads) {
  std::unique_ptr<zorvek::ThreadPool> pool(new zorvek::ThreadPool);
  pool->setPoolSize(threads);
  return pool;
}

// Names of this process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  // Linux lists one directory per thread here, named by thread id, and its comm file holds the
  // thread's name.
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread may end between readdir and this read. The open then fails and an empty name is
    // added, which matches nothing the test looks for.
    std::getline(f, name);
    names.push_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace

TEST(ThreadPool, InstanceHasTwelveNamedThreads) {
  const auto before = threadNames();
  // The count beforehand is the baseline, so threads of that name already present do not disturb
  // the comparison.
  const long namedBefore = std::count(before.begin(), before.end(), "Pooled Thread");
  zorvek::ThreadPool* pool = zorvek::ThreadPool::instance();
  EXPECT_EQ(pool, zorvek::ThreadPool::instance());
  EXPECT_EQ(12u, pool->poolSize());
  EXPECT_EQ(0u, pool->count());
  // Each thread names itself when it starts.
  EXPECT_TRUE(waitUntil([&] {
    const auto names = threadNames();
    return std::count(names.begin(), names.end(), "Pooled Thread") == namedBefore + 12;
  }));
  // Twelve threads have the indexes 0 to 11, so 12 is one past the end and must read as 0.
  EXPECT_EQ(0u, pool->executedCount(12));
  EXPECT_EQ(0u, pool->completedCount(12));
  EXPECT_EQ(0u, pool->failedCount(12));
  zorvek::ThreadPool::destroy();
  // Read once, without polling: the threads have to be gone by the time destroy() returns.
  const auto after = threadNames();
  EXPECT_EQ(namedBefore, std::count(after.begin(), after.end(), "Pooled Thread"));

  // A pool the caller owns is only forgotten.
  auto own = makePool(2);
  zorvek::ThreadPool::setPool(own.get());
  EXPECT_EQ(own.get(), zorvek::ThreadPool::instance());
  zorvek::ThreadPool::destroy();
  EXPECT_EQ(2u, own->poolSize());
  EXPECT_GT(zorvek::processorCount(), 0u);
}

TEST(ThreadPool, SizeGrowsAndShrinks) {
  auto pool = makePool(0);
  // A size of 0 gives the default of twelve threads, not an empty pool.
  EXPECT_EQ(12u, pool->poolSize());
  pool->setPoolSize(3);
  EXPECT_EQ(3u, pool->poolSize());
  Order order;
  // Running a task after a resize shows that the pool still works and does not merely report the
  // new size.
  pool->waitForCompletion(pool->addTask(recordTask(order, 1)));
  pool->setPoolSize(5);
  EXPECT_EQ(5u, pool->poolSize());
  pool->waitForCompletion(pool->addTask(recordTask(order, 2)));
  EXPECT_EQ((std::vector<int>{1, 2}), order.get());
}

TEST(ThreadPool, IdsCountUpAndWrapToOne) {
  auto pool = makePool(1);
  // Suspended, so no task runs and the count at the end is still the number added.
  pool->suspend(false);
  EXPECT_EQ(1u, pool->addTask(new FnTask([](FnTask&) { return true; })));
  EXPECT_EQ(2u, pool->addTask(new FnTask([](FnTask&) { return true; })));
  auto* t = new FnTask([](FnTask&) { return true; });
  EXPECT_EQ(0u, t->taskId());
  EXPECT_FALSE(t->isCanceling());
  EXPECT_EQ(3u, pool->addTask(t));
  EXPECT_EQ(3u, t->taskId());
  // The next id is the largest 32-bit value. The one after it must be 1, because 0 means no task,
  // as in taskId() before a task is added.
  pool->setNextIdForTest(4294967295u);
  EXPECT_EQ(4294967295u, pool->addTask(new FnTask([](FnTask&) { return true; })));
  EXPECT_EQ(1u, pool->addTask(new FnTask([](FnTask&) { return true; })));
  EXPECT_EQ(5u, pool->count());
}

TEST(ThreadPool, OneThreadRunsInOrderAdded) {
  auto pool = makePool(1);
  Order order;
  pool->suspend(false);
  unsigned last = 0;
  for (int i = 0; i < 20; ++i) last = pool->addTask(recordTask(order, i));
  EXPECT_TRUE(order.get().empty());  // suspended: nothing runs
  pool->resume();
  // With one thread running in order, the end of the last task means that the other nineteen have
  // ended too.
  pool->waitForCompletion(last);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(expected, order.get());
}

TEST(ThreadPool, DeferredTaskRunsAfterItsPredecessor) {
  auto pool = makePool(1);
  Order order;
  Gate gate;
  const unsigned a = pool->addTask(new FnTask([&](FnTask&) {
    gate.pass();
    order.add(0);
    return true;
  }));
  // The only thread must be inside a before b is added. Otherwise a could already be gone and b
  // would be queued at once, ahead of 2.
  ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
  EXPECT_NE(pthread_t(), pool->taskThreadId(a));
  const unsigned b = pool->addTask(recordTask(order, 1), a);  // deferred behind a
  pool->addTask(recordTask(order, 2));                        // queued now
  // The count covers the running task, the deferred one and the queued one.
  EXPECT_EQ(3u, pool->count());
  EXPECT_EQ(pthread_t(), pool->taskThreadId(b));
  // a completes while the pool is suspended: b is queued behind 2, before 3.
  pool->suspend(false);
  gate.release();
  // Once a is gone, b has moved to the queue. Adding 3 before that could place it ahead of b.
  ASSERT_TRUE(waitUntil([&] { return !pool->doesTaskExist(a); }));
  const unsigned d = pool->addTask(recordTask(order, 3));
  pool->resume();
  pool->waitForCompletion(d);
  EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), order.get());
  EXPECT_EQ(0u, pool->count());
}

TEST(ThreadPool, AbsentAfterIdQueuesAtOnce) {
  auto pool = makePool(1);
  Order order;
  const unsigned done = pool->addTask(recordTask(order, 0));
  pool->waitForCompletion(done);
  pool->waitForCompletion(done);  // completed: returns at once
  pool->waitForCompletion(0);
  pool->waitForCompletion(999);  // never given
  pool->suspend(false);
  // None of these names a task that is still present, so deferring behind one would hold the new
  // task back for ever.
  for (unsigned after : {0u, 999u, done}) {
    const unsigned id = pool->addTask(recordTask(order, 1), after);
    EXPECT_TRUE(pool->doesTaskExist(id));
  }
  EXPECT_EQ(3u, pool->count());
  pool->resume();
  ASSERT_TRUE(waitUntil([&] { return pool->count() == 0; }));
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1}), order.get());
}

TEST(ThreadPool, ThrowingTaskFailsAndReleasesWaiters) {
  auto pool = makePool(1);
  std::atomic<int> errors{0};
  Gate gate;
  const unsigned id = pool->addTask(new FnTask(
      [&](FnTask&) -> bool {
        // Holds the failure back until the waiter thread exists. If that thread is still late, the
        // id is absent and its wait returns as well.
        gate.pass();
        throw ZvException(256, "task failed");
      },
      [&] { ++errors; }));
  ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    pool->waitForCompletion(id);
    waited = true;
  });
  gate.release();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(1, errors.load());
  // Index 0 is the pool's one thread. A run that throws counts as executed and failed, not as
  // completed.
  EXPECT_EQ(1u, pool->failedCount(0));
  EXPECT_EQ(1u, pool->executedCount(0));
  EXPECT_EQ(0u, pool->completedCount(0));
  // A task that throws something other than an exception class is caught as well.
  pool->waitForCompletion(pool->addTask(new FnTask([](FnTask&) -> bool { throw 5; })));
  EXPECT_EQ(2u, pool->failedCount(0));
}

TEST(ThreadPool, TaskNotFinishedRunsAgain) {
  auto pool = makePool(1);
  std::atomic<int> runs{0};
  // False for runs 1, 2 and 3, so the task goes back three times and ends with the fourth. That
  // gives 4 executed but 1 completed.
  const unsigned id = pool->addTask(new FnTask([&](FnTask&) { return ++runs == 4; }));
  pool->waitForCompletion(id);
  EXPECT_EQ(4, runs.load());
  EXPECT_EQ(4u, pool->executedCount(0));
  EXPECT_EQ(1u, pool->completedCount(0));
  EXPECT_EQ(0u, pool->failedCount(0));
  EXPECT_FALSE(pool->doesTaskExist(id));
}

TEST(ThreadPool, PausedTaskWaitsForTheTaskItNames) {
  // Two threads, because the blocker occupies one and t needs the other for its first run.
  auto pool = makePool(2);
  Order order;
  Gate gate;
  const unsigned blocker = pool->addTask(new FnTask([&](FnTask&) {
    gate.pass();
    order.add(0);
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
  std::atomic<int> runs{0};
  auto* t = new FnTask([&](FnTask&) {
    order.add(++runs);
    return runs == 2;
  });
  // Set before addTask, since a pool thread may start the task as soon as it is added.
  t->waitFor = blocker;
  const unsigned id = pool->addTask(t);
  // The first run hands it back, deferred behind the blocker.
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 1 && !pool->taskThreadId(id); }));
  EXPECT_EQ(2u, pool->count());
  gate.release();
  pool->waitForCompletion(id);
  // 1 comes from t's first run, 0 from the blocker and 2 from t's second run, which had to wait
  // although a thread was free.
  EXPECT_EQ((std::vector<int>{1, 0, 2}), order.get());
}

TEST(ThreadPool, CancelRunningAndQueuedTasks) {
  auto pool = makePool(1);
  std::atomic<bool> started{false};
  const unsigned running = pool->addTask(new FnTask([&](FnTask& self) {
    started = true;
    while (!self.isCanceling()) std::this_thread::yield();
    // False would normally mean another run, but a cancelled task is not run again and counts as
    // failed.
    return false;
  }));
  std::atomic<bool> queuedRan{false};
  const unsigned queued = pool->addTask(new FnTask([&](FnTask&) {
    queuedRan = true;
    return true;
  }));
  Order order;
  const unsigned deferred = pool->addTask(recordTask(order, 7), queued);
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    pool->waitForCompletion(queued);
    waited = true;
  });
  // A count above 3 is the sign that the waiter holds its own reference to the record. Without
  // this step the cancel could come first and the wait would test nothing.
  ASSERT_TRUE(waitUntil([&] { return pool->findTask(queued).use_count() > 3; }));
  const long liveBefore = g_liveTasks.load();
  pool->cancelTask(queued, false);
  waiter.join();  // a waiter for a cancelled queued task returns
  EXPECT_TRUE(waited);
  EXPECT_EQ(liveBefore - 1, g_liveTasks.load());  // deleted without running
  // With true the call returns after the running task has ended, so the checks below need no
  // polling.
  pool->cancelTask(running, true);
  EXPECT_FALSE(pool->doesTaskExist(running));
  EXPECT_EQ(1u, pool->failedCount(0));
  // The task deferred behind the cancelled one is no longer held back.
  pool->waitForCompletion(deferred);
  EXPECT_EQ((std::vector<int>{7}), order.get());
  EXPECT_FALSE(queuedRan);
  pool->cancelTask(12345, true);  // absent: nothing
  pool->cancelTask(0, true);
}

TEST(ThreadPool, SuspendWaitsForRunningTaskAndHoldsTheQueue) {
  auto pool = makePool(2);
  Gate gate;
  std::atomic<bool> finished{false};
  pool->addTask(new FnTask([&](FnTask&) {
    gate.pass();
    finished = true;
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
  std::thread suspender([&] { pool->suspend(true); });
  gate.release();
  suspender.join();
  EXPECT_TRUE(finished);  // suspend(true) returned only once the thread was idle
  Order order;
  unsigned last = 0;
  for (int i = 0; i < 3; ++i) last = pool->addTask(recordTask(order, i));
  EXPECT_EQ(3u, pool->count());
  EXPECT_TRUE(order.get().empty());
  pool->resume();
  pool->waitForCompletion(last);
  // With two threads an earlier task may end after the last one, so waiting for last does not
  // cover all three.
  ASSERT_TRUE(waitUntil([&] { return order.get().size() == 3; }));
}

TEST(ThreadPool, CompletionWaiterWaitsForAllItsTasks) {
  auto pool = makePool(3);
  Gate first, second;
  const unsigned a = pool->addTask(new FnTask([&](FnTask&) {
    first.pass();
    return true;
  }));
  const unsigned b = pool->addTask(new FnTask([&](FnTask&) {
    second.pass();
    return true;
  }));
  auto* waiter = new zorvek::TaskCompletionWaiter(std::vector<unsigned>{a}, pool.get());
  waiter->addWaitId(b);
  waiter->addWaitId(777);  // absent: dropped
  const unsigned w = pool->addTask(waiter);
  ASSERT_TRUE(waitUntil([&] { return first.reached && second.reached; }));
  // b ends first while a is still held, so w has to outlast the end of one of its two tasks.
  second.release();
  ASSERT_TRUE(waitUntil([&] { return !pool->doesTaskExist(b); }));
  EXPECT_TRUE(pool->doesTaskExist(w));
  first.release();
  pool->waitForCompletion(w);
  EXPECT_FALSE(pool->doesTaskExist(w));
}

TEST(ThreadPool, DestroyingDropsTasksAndReleasesWaiters) {
  const long liveBefore = g_liveTasks.load();
  auto pool = makePool(1);
  Gate gate;
  std::atomic<int> ran{0};
  pool->addTask(new FnTask([&](FnTask&) {
    gate.pass();
    ++ran;
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
  const unsigned queued = pool->addTask(new FnTask([&](FnTask&) { return ++ran > 0; }));
  pool->addTask(new FnTask([&](FnTask&) { return ++ran > 0; }), queued);
  // Holding the record lets the waiter block on it directly, without calling into a pool that is
  // being destroyed.
  zorvek::PooledTaskPtr record = pool->findTask(queued);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    record->waitCompleted();
    waited = true;
  });
  pool->suspend(false);  // so the running task's end starts nothing
  // Destruction runs on its own thread so that this one can open the gate for the task still
  // running.
  std::thread destroyer([&] { pool.reset(); });
  gate.release();
  destroyer.join();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(1, ran.load());
  // The record could keep its task alive, so it is dropped before the objects are counted.
  record.reset();
  EXPECT_EQ(liveBefore, g_liveTasks.load());
}

// Many tasks from four threads with deferrals, cancels and waits: every waiter
// returns, every task object is deleted, the pool ends empty.
TEST(ThreadPool, StressFromFourThreads) {
  const long liveBefore = g_liveTasks.load();
  auto pool = makePool(12);
  const int perThread = 25000;
  std::atomic<long> executed{0}, waits{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      // Fixed seeds, 1234 to 1237, repeat each client's choices from run to run; only the
      // interleaving varies.
      std::mt19937 random(1234u + c);
      std::vector<unsigned> recent;
      for (int i = 0; i < perThread; ++i) {
        // One number drives several choices: below 30 may defer, multiples of 7 repeat, multiples
        // of 11 name a task to wait for, 80 to 83 wait, and 90 upwards cancel, from 95 on with
        // waiting.
        const unsigned r = random() % 100;
        const unsigned after = (!recent.empty() && r < 30) ? recent[random() % recent.size()] : 0;
        int repeats = r % 7 == 0 ? 2 : 0;
        auto* t = new FnTask([&executed, repeats](FnTask&) mutable {
          ++executed;
          // Starting from 2 this gives false, false, true, so three runs; starting from 0 it gives
          // one.
          return repeats-- <= 0;
        });
        // recent holds ids given earlier, so a task waits only for older ones and no cycle can
        // form.
        if (r % 11 == 0 && !recent.empty()) t->waitFor = recent.back();
        const unsigned id = pool->addTask(t, after);
        recent.push_back(id);
        if (recent.size() > 64) recent.erase(recent.begin());
        if (r >= 90) pool->cancelTask(recent[random() % recent.size()], r >= 95);
        if (r >= 80 && r < 84) {
          pool->waitForCompletion(recent[random() % recent.size()]);
          ++waits;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(waitUntil([&] { return pool->count() == 0; }, 300));
  // 100000 tasks are added, but cancelled ones may not run, so only a lower bound is certain.
  EXPECT_GT(executed.load(), perThread);
  EXPECT_GT(waits.load(), 0);
  unsigned total = 0;
  // The per-thread counts must add up to the runs the tasks counted themselves, so no run is lost
  // or counted twice.
  for (unsigned i = 0; i < pool->poolSize(); ++i) total += pool->executedCount(i);
  EXPECT_EQ(static_cast<unsigned long>(executed.load()), total);
  pool.reset();
  EXPECT_EQ(liveBefore, g_liveTasks.load());
}
