#include "singletoncleaner.h"

#include <map>
#include <memory>

namespace zorvek {

namespace {

typedef std::multimap<int, SingletonCleaner::Function> Registry;

// Made on first use, deleted by cleanup() and when its last entry is removed. A plain
// pointer: a library's unload routine may remove its entry after the static
// destructors have run (at process exit).
Registry* gRegistry = nullptr;

bool eraseFunction(Registry& r, SingletonCleaner::Function function) {
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (it->second == function) {
      r.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void SingletonCleaner::add(Function function, int priority) {
  if (!function) return;
  if (!gRegistry) gRegistry = new Registry;
  eraseFunction(*gRegistry, function);
  // multimap::insert puts the entry after those of equal priority.
  gRegistry->insert(Registry::value_type(priority, function));
}

void SingletonCleaner::remove(Function function) {
  if (!gRegistry) return;
  eraseFunction(*gRegistry, function);
  if (gRegistry->empty()) {
    delete gRegistry;
    gRegistry = nullptr;
  }
}

void SingletonCleaner::cleanup() {
  std::unique_ptr<Registry> r(gRegistry);
  gRegistry = nullptr;
  if (!r) return;
  for (const Registry::value_type& entry : *r) entry.second();
}

int SingletonCleaner::count() {
  return gRegistry ? static_cast<int>(gRegistry->size()) : 0;
}

}  // namespace zorvek
