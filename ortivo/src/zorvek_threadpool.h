// The library's process-wide pool of worker threads. A task gets a 32-bit id, runs on
// one pool thread, may be deferred until another task has completed, and is run again
// later when its exec reports that it has not finished. Idle threads look at the queue
// about every millisecond.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "zorvek_mutex.h"
#include "zorvek_threads.h"

namespace zorvek {

class PooledTask;
class ThreadPool;

class ThreadPoolTask {
 public:
  ThreadPoolTask() : m_record(nullptr) {}
  // true: finished. false: run again later (after needToWaitFor when that names a task).
  // An exception makes the task a failed, finished task.
  virtual bool exec() = 0;
  virtual unsigned needToWaitFor() { return 0; }
  virtual ~ThreadPoolTask() {}
  // Called on the pool thread after exec has thrown.
  virtual void onError() {}

  // Set once the task has been cancelled while running; a long exec may poll it.
  bool isCanceling() const;
  // 0 until the task has been added.
  unsigned taskId() const;

 private:
  friend class ThreadPool;
  PooledTask* m_record;
};

// The pool's record of one task, shared by the pool's containers, the running thread,
// the records deferred behind it and the callers waiting for it. Owns the task.
class PooledTask {
 public:
  explicit PooledTask(ThreadPoolTask* task);
  ~PooledTask();
  PooledTask(const PooledTask&) = delete;
  PooledTask& operator=(const PooledTask&) = delete;

  ThreadPoolTask* task() const noexcept { return m_task; }
  unsigned id() const noexcept { return m_id; }
  bool isCanceling() const noexcept { return m_canceling.load(); }
  pthread_t thread() const noexcept { return m_thread.load(); }
  bool isCompleted();
  // Marks the record completed (once) and wakes its waiters.
  void markCompleted();
  // Blocks until the record is marked completed.
  void waitCompleted();

 private:
  friend class ThreadPool;
  friend class PooledThread;
  ThreadPoolTask* m_task;
  unsigned m_id;
  std::vector<std::shared_ptr<PooledTask>> m_waitingTasks;
  std::atomic<pthread_t> m_thread;
  std::atomic<bool> m_canceling;
  bool m_completed;
  Mutex m_mutex;
  WaitCondition m_condition;
};

typedef std::shared_ptr<PooledTask> PooledTaskPtr;

class PooledThread : public StandardThread {
 public:
  explicit PooledThread(ThreadPool* pool);
  ~PooledThread() override;
  int innerFunction() override;

  bool isIdle() const noexcept { return m_busy.load() == nullptr; }
  bool isBusy() const noexcept { return !isIdle(); }
  unsigned executedCount() const noexcept { return m_executed.load(std::memory_order_relaxed); }
  unsigned completedCount() const noexcept { return m_completed.load(std::memory_order_relaxed); }
  unsigned failedCount() const noexcept { return m_failed.load(std::memory_order_relaxed); }

 private:
  friend class ThreadPool;
  // Takes the pool's next task as the current one (releasing the previous one).
  bool takeNextTask();

  ThreadPool* m_pool;
  PooledTaskPtr m_currentTask;
  // The current task's record, readable from other threads (set under the pool mutex).
  std::atomic<PooledTask*> m_busy;
  std::atomic<unsigned> m_executed, m_completed, m_failed;
};

class ThreadPool {
 public:
  // No threads yet (setPoolSize starts them); next id 1, not suspended.
  ThreadPool();
  // Suspends, waits until every thread is idle, drops the tasks that have not run
  // (their waiters return) and stops the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The current pool, created with 12 threads on first use. Not for two threads at once.
  static ThreadPool* instance();
  // Installs a pool the caller owns (null: none; the next instance creates one).
  static void setPool(ThreadPool* pool);
  // Destroys the current pool if the library owns it, and forgets it.
  static void destroy();

  // 0 means 12. Throws ZvException 256 when a thread cannot be started.
  void setPoolSize(unsigned count);
  unsigned poolSize() const;

  // The pool owns the task from now on; with afterId naming an existing task it runs
  // after that one has completed.
  unsigned addTask(ThreadPoolTask* task, unsigned afterId = 0);
  void waitForCompletion(unsigned id);
  void cancelTask(unsigned id, bool wait);
  void suspend(bool wait);
  void resume();
  unsigned count();
  PooledTaskPtr findTask(unsigned id);
  bool doesTaskExist(unsigned id) { return findTask(id) != nullptr; }
  pthread_t taskThreadId(unsigned id);
  unsigned executedCount(unsigned position) const;
  unsigned completedCount(unsigned position) const;
  unsigned failedCount(unsigned position) const;

  // For pool threads.
  PooledTaskPtr getNextTask();
  void reportTaskComplete(const PooledTaskPtr& record);
  void reportTaskPaused(const PooledTaskPtr& record);

  // Tests: the id the next added task gets (0 is taken as 1).
  void setNextIdForTest(unsigned id);

 private:
  friend class PooledThread;
  const PooledThread* threadAt(unsigned position) const;
  void waitUntilIdle();
  // Moves the records still deferred behind a record that will not run again to the queue.
  void releaseWaitingTasks(PooledTask& record);

  std::set<PooledThread*> m_threads;
  std::deque<PooledTaskPtr> m_queue;
  std::map<unsigned, PooledTaskPtr> m_queued;
  std::map<unsigned, PooledTaskPtr> m_running;
  std::map<unsigned, PooledTaskPtr> m_deferred;
  mutable Mutex m_mutex;
  unsigned m_nextId;
  bool m_suspended;

  static ThreadPool* s_current;
  static bool s_owned;
};

// Finishes once none of its listed tasks exists in the pool any more.
class TaskCompletionWaiter : public ThreadPoolTask {
 public:
  explicit TaskCompletionWaiter(ThreadPool* pool);
  TaskCompletionWaiter(const std::vector<unsigned>& ids, ThreadPool* pool);
  ~TaskCompletionWaiter() override;
  void addWaitId(unsigned id);
  bool exec() override;
  unsigned needToWaitFor() override;

 private:
  ThreadPool* m_pool;
  std::deque<unsigned> m_ids;
};

// The processors online as the platform reports them.
unsigned processorCount();

}  // namespace zorvek
