// The entry of a filter library: the load and unload routines, the library's interface
// object and the exported filterInterface. Linked whole into every filter library.
#include <climits>

#include "filterframe.h"
#include "journaller.h"
#include "singletoncleaner.h"

namespace zorvek {
namespace filterframe {
namespace {

// The loaded profile tree and its index; from load to unload.
ProfileRegistry* gRegistry = nullptr;

// Runs before the library's other initialisers may have run: it reaches only
// constant-initialised or function-local statics.
__attribute__((constructor)) void so_init() {
  SingletonCleaner::add(cleanupJournaller, INT_MAX);
  gRegistry = new ProfileRegistry(libraryTraits());
  gRegistry->loadFilterProfiles(ZvString());
}

// Runs before the static destructors.
__attribute__((destructor)) void so_fini() {
  if (journalIsOwn()) {
    gJournal->flush();
    jlTerminate(&gJournal);
  } else {
    gJournal = nullptr;
  }
  SingletonCleaner::remove(cleanupJournaller);
  delete gRegistry;
  gRegistry = nullptr;
}

FrameInterface gFilterMeta(libraryTraits(), &gRegistry);

}  // namespace
}  // namespace filterframe
}  // namespace zorvek

extern "C" ZV_FILTER_EXPORT AbstractFilterInterface* filterInterface() { return &zorvek::filterframe::gFilterMeta; }
