#include "apilog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zvapi {

namespace {
struct LoggerState {
  std::mutex mutex;
  std::condition_variable idle;
  Journaller* journal = nullptr;
  // Threads inside a write or a library call. Counted without the mutex; the last one
  // out takes it to wake setApiLogger, which reads the count under it.
  std::atomic<int> writers{0};
};
void leave(LoggerState& s) {
  if (s.writers.fetch_sub(1) != 1) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.idle.notify_all();
}
LoggerState& state() {
  static LoggerState* s = new LoggerState();  // used by threads until the process ends
  return *s;
}
}  // namespace

LogScope::LogScope() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  m_journal = s.journal;
  if (m_journal) ++s.writers;
}

LogScope::~LogScope() {
  if (m_journal) leave(state());
}

LibraryCallScope::LibraryCallScope() { ++state().writers; }

LibraryCallScope::~LibraryCallScope() { leave(state()); }

void setApiLogger(Journaller* j) {
  LoggerState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  Journaller* const old = s.journal;
  s.journal = j;
  // The old journal may be deleted once this returns.
  if (!j || (old && old != j)) s.idle.wait(lock, [&s] { return s.writers == 0; });
}

}  // namespace zvapi
