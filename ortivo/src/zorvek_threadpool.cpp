/*
 * Runs tasks on a set of threads that pull from one shared queue. addTask wraps a task in a record
 * that is queued, or deferred behind another task; a thread takes the record, runs exec and
 * reports it complete or paused, and a paused record goes back to the queue or behind the task it
 * names. The pool mutex guards the queue, the three id maps and the thread set, and functions
 * already holding it claim it again, so it must be recursive. Id 0 stands for no task.
 */
#include "zorvek_threadpool.h"

#include <sched.h>
#include <iterator>
#include <unistd.h>

#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {
const unsigned kDefaultPoolSize = 12;
}

// ---- ThreadPoolTask ---------------------------------------------------------------------

bool ThreadPoolTask::isCanceling() const { return m_record != nullptr && m_record->isCanceling(); }

unsigned ThreadPoolTask::taskId() const { return m_record ? m_record->id() : 0; }

// ---- PooledTask -------------------------------------------------------------------------

PooledTask::PooledTask(ThreadPoolTask* task)
    : m_task(task), m_id(0), m_thread(pthread_t()), m_canceling(false), m_completed(false), m_condition(m_mutex) {}

PooledTask::~PooledTask() {
  markCompleted();
  delete m_task;
}

bool PooledTask::isCompleted() {
  MutexClaim claim(m_mutex);
  return m_completed;
}

// Only the call that flips the flag broadcasts, so the repeated call from the destructor of a
// finished record wakes nobody.
void PooledTask::markCompleted() {
  m_mutex.claimMutex();
  const bool now = !m_completed;
  m_completed = true;
  m_mutex.releaseMutex();
  if (now) m_condition.broadcast();
}

void PooledTask::waitCompleted() {
  MutexClaim claim(m_mutex);
  while (!m_completed) m_condition.wait();
}

// ---- PooledThread -----------------------------------------------------------------------

PooledThread::PooledThread(ThreadPool* pool)
    : m_pool(pool), m_busy(nullptr), m_executed(0), m_completed(0), m_failed(0) {}

PooledThread::~PooledThread() { stopThread(); }

bool PooledThread::takeNextTask() {
  PooledTaskPtr previous;
  {
    MutexClaim claim(m_pool->m_mutex);
    PooledTaskPtr next = m_pool->getNextTask();
    // Changed in the same claim that takes the task. Once suspend has set its flag under that
    // mutex, a thread either shows as busy or finds nothing to take, which waitUntilIdle depends
    // on.
    m_busy.store(next.get());
    previous.swap(m_currentTask);
    m_currentTask.swap(next);
  }
  // The previous record, and with it perhaps its task, goes outside the pool mutex.
  previous.reset();
  return m_currentTask != nullptr;
}

// Runs records until the queue gives none or the thread is told to stop. exec returning true ends
// a task; false ends it when it is being cancelled and otherwise pauses it for another turn. A
// task that pauses twice and then finishes adds 3 to executed and 1 to completed, summed over the
// threads that ran it.
int PooledThread::innerFunction() {
  if (!m_currentTask && !takeNextTask()) return 1;
  while (!isTerminating()) {
    PooledTask& record = *m_currentTask;
    record.m_thread.store(pthread_self());
    bool finished = false, threw = false;
    try {
      finished = record.task()->exec();
    } catch (...) {
      threw = true;
    }
    if (threw) {
      try {
        // A throw from onError is swallowed so that the thread survives and the task is still
        // reported complete; its waiters would hang otherwise.
        record.task()->onError();
      } catch (...) {
      }
      m_failed.fetch_add(1, std::memory_order_relaxed);
      m_executed.fetch_add(1, std::memory_order_relaxed);
      m_pool->reportTaskComplete(m_currentTask);
    } else if (finished) {
      m_completed.fetch_add(1, std::memory_order_relaxed);
      m_executed.fetch_add(1, std::memory_order_relaxed);
      m_pool->reportTaskComplete(m_currentTask);
    } else if (record.isCanceling()) {
      m_failed.fetch_add(1, std::memory_order_relaxed);
      m_executed.fetch_add(1, std::memory_order_relaxed);
      m_pool->reportTaskComplete(m_currentTask);
    } else {
      m_executed.fetch_add(1, std::memory_order_relaxed);
      record.m_thread.store(pthread_t());
      m_pool->reportTaskPaused(m_currentTask);
    }
    if (!takeNextTask()) break;
  }
  return 1;
}

// ---- ThreadPool -------------------------------------------------------------------------

ThreadPool* ThreadPool::s_current = nullptr;
bool ThreadPool::s_owned = true;

ThreadPool::ThreadPool() : m_nextId(1), m_suspended(false) {}

ThreadPool::~ThreadPool() {
  {
    MutexClaim claim(m_mutex);
    m_suspended = true;
  }
  // With the flag set no thread takes new work, so after this wait the maps can be emptied without
  // a thread still reporting into them.
  waitUntilIdle();
  std::vector<PooledTaskPtr> dropped;
  std::set<PooledThread*> threads;
  {
    MutexClaim claim(m_mutex);
    for (auto& r : m_queued) dropped.push_back(r.second);
    for (auto& r : m_running) dropped.push_back(r.second);
    for (auto& r : m_deferred) dropped.push_back(r.second);
    m_queue.clear();
    m_queued.clear();
    m_running.clear();
    m_deferred.clear();
    threads.swap(m_threads);
  }
  // Tasks that have not run are deleted without running; their waiters return.
  for (auto& r : dropped) r->markCompleted();
  dropped.clear();
  for (PooledThread* t : threads) delete t;
}

ThreadPool* ThreadPool::instance() {
  if (s_current == nullptr) {
    ThreadPool* pool = new ThreadPool;
    try {
      pool->setPoolSize(0);
    } catch (...) {
      delete pool;  // stops the threads started before the failure
      throw;
    }
    // Set after the threads have started, so a failure leaves no half-built pool behind and the
    // next call tries again.
    s_current = pool;
    s_owned = true;
  }
  return s_current;
}

void ThreadPool::setPool(ThreadPool* pool) {
  if (pool == s_current) return;
  if (s_owned) delete s_current;
  s_current = pool;
  // A pool passed in stays the caller's to delete; after null, instance() builds a pool of its own
  // again.
  s_owned = pool == nullptr;
}

void ThreadPool::destroy() {
  if (s_owned) delete s_current;
  s_current = nullptr;
  s_owned = true;
}

void ThreadPool::setPoolSize(unsigned count) {
  if (count == 0) count = kDefaultPoolSize;
  bool wasSuspended;
  size_t current;
  {
    MutexClaim claim(m_mutex);
    wasSuspended = m_suspended;
    current = m_threads.size();
  }
  // Growing needs no wait. Shrinking, say from 12 to 8, waits until the running tasks have
  // returned from exec, since the four threads to go are picked without regard to what they run.
  suspend(current > count);
  // Threads are stopped outside the pool mutex: a stopping thread may be about to
  // take it to look at the queue.
  std::vector<PooledThread*> surplus;
  {
    MutexClaim claim(m_mutex);
    while (m_threads.size() > count) {
      surplus.push_back(*m_threads.begin());
      m_threads.erase(m_threads.begin());
    }
  }
  for (PooledThread* t : surplus) {
    t->stopThread();
    t->m_currentTask.reset();
    delete t;
  }
  MutexClaim claim(m_mutex);
  while (m_threads.size() < count) {
    PooledThread* t = new PooledThread(this);
    m_threads.insert(t);
    if (!t->startThread("Pooled Thread")) {
      m_threads.erase(t);
      delete t;
      throw ZvException(256, "Could not start thread for ThreadPool");
    }
  }
  if (!wasSuspended) m_suspended = false;
}

unsigned ThreadPool::poolSize() const {
  MutexClaim claim(m_mutex);
  return static_cast<unsigned>(m_threads.size());
}

unsigned ThreadPool::addTask(ThreadPoolTask* task, unsigned afterId) {
  PooledTaskPtr record = std::make_shared<PooledTask>(task);
  MutexClaim claim(m_mutex);
  record->m_id = m_nextId;
  // A plain pointer, because the record owns the task; a shared one would form a cycle and neither
  // would be freed.
  task->m_record = record.get();
  m_nextId = m_nextId == 4294967295u ? 1 : m_nextId + 1;
  if (afterId != 0) {
    // An awaited task that is finished or unknown is not found, and the new task is queued at
    // once.
    if (PooledTaskPtr awaited = findTask(afterId)) {
      awaited->m_waitingTasks.push_back(record);
      m_deferred[record->m_id] = record;
      return record->m_id;
    }
  }
  m_queue.push_back(record);
  m_queued[record->m_id] = record;
  // Idle threads look every millisecond; one of them is woken at once.
  for (PooledThread* t : m_threads)
    if (t->isIdle()) {
      t->wake();
      break;
    }
  return record->m_id;
}

void ThreadPool::waitForCompletion(unsigned id) {
  if (id == 0) return;
  if (PooledTaskPtr record = findTask(id)) record->waitCompleted();
}

// A running task is only asked to stop and ends after its exec returns, so wait applies to that
// case alone. A queued or deferred one is taken out at once and gets no further turn.
void ThreadPool::cancelTask(unsigned id, bool wait) {
  if (id == 0) return;
  PooledTaskPtr running, removed;
  {
    MutexClaim claim(m_mutex);
    auto r = m_running.find(id);
    if (r != m_running.end()) {
      running = r->second;
      running->m_canceling.store(true, std::memory_order_seq_cst);
    } else {
      auto d = m_deferred.find(id);
      if (d != m_deferred.end()) {
        removed = d->second;
        // The awaited record's waiting list still holds this task; releaseWaitingTasks skips it
        // because its id is gone from here.
        m_deferred.erase(d);
      } else {
        auto q = m_queued.find(id);
        if (q != m_queued.end()) {
          removed = q->second;
          m_queued.erase(q);
          // Searched from the back: a task cancelled soon after it was added is there.
          for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
            if (*it == removed) {
              // base() points one past the element a reverse iterator names: for index 3,
              // it.base() is index 4 and next(it).base() is index 3, the one to erase.
              m_queue.erase(std::next(it).base());
              break;
            }
          }
        }
      }
      // Tasks deferred behind a cancelled one are no longer held back.
      if (removed) releaseWaitingTasks(*removed);
    }
  }
  if (removed) removed->markCompleted();
  if (running && wait) running->waitCompleted();
}

void ThreadPool::suspend(bool wait) {
  {
    MutexClaim claim(m_mutex);
    m_suspended = true;
  }
  if (wait) waitUntilIdle();
}

void ThreadPool::resume() {
  MutexClaim claim(m_mutex);
  m_suspended = false;
}

// Spins outside the mutex, which busy threads need for their reports. Threads are checked one
// after another, so without a prior suspend an earlier one may be busy again on return.
void ThreadPool::waitUntilIdle() {
  std::vector<PooledThread*> threads;
  {
    MutexClaim claim(m_mutex);
    threads.assign(m_threads.begin(), m_threads.end());
  }
  for (PooledThread* t : threads)
    while (t->isBusy()) sched_yield();
}

unsigned ThreadPool::count() {
  MutexClaim claim(m_mutex);
  return static_cast<unsigned>(m_queue.size() + m_running.size() + m_deferred.size());
}

PooledTaskPtr ThreadPool::findTask(unsigned id) {
  MutexClaim claim(m_mutex);
  auto r = m_running.find(id);
  if (r != m_running.end()) return r->second;
  auto d = m_deferred.find(id);
  if (d != m_deferred.end()) return d->second;
  auto q = m_queued.find(id);
  if (q != m_queued.end()) return q->second;
  return nullptr;
}

pthread_t ThreadPool::taskThreadId(unsigned id) {
  MutexClaim claim(m_mutex);
  auto r = m_running.find(id);
  return r == m_running.end() ? pthread_t() : r->second->thread();
}

// Positions follow the set's order of pointers, not the order of creation, and can shift when the
// pool is resized.
const PooledThread* ThreadPool::threadAt(unsigned position) const {
  MutexClaim claim(m_mutex);
  if (position >= m_threads.size()) return nullptr;
  auto it = m_threads.begin();
  std::advance(it, position);
  return *it;
}

unsigned ThreadPool::executedCount(unsigned position) const {
  const PooledThread* t = threadAt(position);
  return t ? t->executedCount() : 0;
}

unsigned ThreadPool::completedCount(unsigned position) const {
  const PooledThread* t = threadAt(position);
  return t ? t->completedCount() : 0;
}

unsigned ThreadPool::failedCount(unsigned position) const {
  const PooledThread* t = threadAt(position);
  return t ? t->failedCount() : 0;
}

PooledTaskPtr ThreadPool::getNextTask() {
  MutexClaim claim(m_mutex);
  if (m_suspended || m_queue.empty()) return nullptr;
  PooledTaskPtr record = std::move(m_queue.front());
  m_queue.pop_front();
  m_queued.erase(record->m_id);
  m_running[record->m_id] = record;
  return record;
}

void ThreadPool::releaseWaitingTasks(PooledTask& record) {
  for (PooledTaskPtr& waiting : record.m_waitingTasks) {
    auto d = m_deferred.find(waiting->m_id);
    // Skips a task cancelled meanwhile; comparing the records also covers an id given out again
    // after the counter wraps.
    if (d == m_deferred.end() || d->second != waiting) continue;
    m_deferred.erase(d);
    m_queue.push_back(waiting);
    m_queued[waiting->m_id] = waiting;
  }
  // Released now rather than with the record, so a long chain of deferrals does not
  // keep every completed record alive.
  record.m_waitingTasks.clear();
}

void ThreadPool::reportTaskComplete(const PooledTaskPtr& record) {
  MutexClaim claim(m_mutex);
  m_running.erase(record->m_id);
  releaseWaitingTasks(*record);
  // Comes last, so that a waiter waking up finds the id gone and the tasks behind it queued.
  record->markCompleted();
}

void ThreadPool::reportTaskPaused(const PooledTaskPtr& record) {
  MutexClaim claim(m_mutex);
  m_running.erase(record->m_id);
  // Asked under the pool mutex, so the awaited task cannot finish between the lookup and joining
  // its list. This record has already left m_running, so a task that names itself is simply queued
  // again.
  const unsigned awaitedId = record->task()->needToWaitFor();
  if (awaitedId != 0) {
    if (PooledTaskPtr awaited = findTask(awaitedId)) {
      awaited->m_waitingTasks.push_back(record);
      m_deferred[record->m_id] = record;
      return;
    }
  }
  m_queue.push_back(record);
  m_queued[record->m_id] = record;
}

void ThreadPool::setNextIdForTest(unsigned id) {
  MutexClaim claim(m_mutex);
  m_nextId = id == 0 ? 1 : id;
}

// ---- TaskCompletionWaiter ---------------------------------------------------------------

TaskCompletionWaiter::TaskCompletionWaiter(ThreadPool* pool) : m_pool(pool) {}

TaskCompletionWaiter::TaskCompletionWaiter(const std::vector<unsigned>& ids, ThreadPool* pool)
    : m_pool(pool), m_ids(ids.begin(), ids.end()) {}

TaskCompletionWaiter::~TaskCompletionWaiter() {}

void TaskCompletionWaiter::addWaitId(unsigned id) { m_ids.push_back(id); }

// With ids 5 and 7, where 5 is finished and 7 still runs, 5 is dropped and the result is false;
// needToWaitFor then gives 7, and the pool queues this task again once 7 completes.
bool TaskCompletionWaiter::exec() {
  while (!m_ids.empty()) {
    if (m_pool->findTask(m_ids.front())) return false;
    m_ids.pop_front();
  }
  return true;
}

unsigned TaskCompletionWaiter::needToWaitFor() { return m_ids.empty() ? 0 : m_ids.front(); }

// ---- processorCount ---------------------------------------------------------------------

unsigned processorCount() {
  // sysconf returns -1 on failure, and the count is then given as 1.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace zorvek
