// An ordered registry of clean-up functions: cleanup() calls them by ascending
// priority, equal priorities in the order they were added. Each deliverable has its
// own registry (hidden symbols). Not guarded by a lock.
#pragma once

namespace zorvek {

class SingletonCleaner {
 public:
  typedef void (*Function)();

  // Replaces an earlier registration of the same function.
  static void add(Function function, int priority);
  // Removes the function's registration, if any.
  static void remove(Function function);
  // Calls every function, then forgets them all.
  static void cleanup();
  // Registered functions, for tests and diagnostics.
  static int count();
};

}  // namespace zorvek
