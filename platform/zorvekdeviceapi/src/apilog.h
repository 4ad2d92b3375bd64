// The interface's journal: lines "function-name text" into the host's Journaller set
// by brioSetLogger. A writer counts itself in, so that brioSetLogger(null) can wait
// until no thread is inside a write.
#pragma once

#include "journaller.h"

namespace zvapi {

// Holds the journal for one write; journal() is null when none is set.
class LogScope {
 public:
  LogScope();
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  Journaller* journal() const { return m_journal; }

 private:
  Journaller* m_journal;
};

// Counts a call into a filter library (which writes to the journal it was handed) as a
// writer, whether a journal is set or not: brioSetLogger(null) waits for it to end.
class LibraryCallScope {
 public:
  LibraryCallScope();
  ~LibraryCallScope();
  LibraryCallScope(const LibraryCallScope&) = delete;
  LibraryCallScope& operator=(const LibraryCallScope&) = delete;
};

// Sets the journal; with null or in place of another, returns once no thread is
// inside a write (nor inside a library call), so that the old one may be deleted.
void setApiLogger(Journaller* j);

}  // namespace zvapi

#define APILOG(level, ...)                      \
  do {                                          \
    ::zvapi::LogScope apiLogScope_;             \
    JLOG_TO(apiLogScope_.journal(), level, __VA_ARGS__); \
  } while (0)
