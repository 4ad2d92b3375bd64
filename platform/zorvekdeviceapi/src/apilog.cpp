#include "apilog.h"

#include <condition_variable>
#include <mutex>

namespace zvapi {

namespace {
struct LoggerState {
  std::mutex mutex;
  std::condition_variable idle;
  Journaller* journal = nullptr;
  int writers = 0;
};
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
  if (!m_journal) return;
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.writers == 0) s.idle.notify_all();
}

LibraryCallScope::LibraryCallScope() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.writers;
}

LibraryCallScope::~LibraryCallScope() {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.writers == 0) s.idle.notify_all();
}

void setApiLogger(Journaller* j) {
  LoggerState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  Journaller* const old = s.journal;
  s.journal = j;
  // The old journal may be deleted once this returns.
  if (!j || (old && old != j)) s.idle.wait(lock, [&s] { return s.writers == 0; });
}

}  // namespace zvapi
