// Load and unload hooks and the version of the library.
#include "ember_solver.h"

namespace {

bool gHaveDoneGlobalEmberSolverInit = false;

void doEmberSolverGlobalInit() {
  if (!gHaveDoneGlobalEmberSolverInit) gHaveDoneGlobalEmberSolverInit = true;
}

// Runs when the library is loaded; the flag it reads is constant-initialised, so it is valid this
// early.
__attribute__((constructor)) void so_init() { doEmberSolverGlobalInit(); }
__attribute__((destructor)) void so_fini() { ember_solver::terminate(); }

}  // namespace

namespace ember_solver {

bool terminated = false;

// Only sets the flag and releases nothing, so an explicit call followed by so_fini at unload has
// the effect of one.
void terminate() {
  if (!terminated) terminated = true;
}

ZvVersion getDllVersion() {
  ZvVersion v;
  v.major = 1;
  v.minor = 0;
  v.revision = 0;
  v.build = 4006;
  v.repositoryRevision = 95750;
  v.extra = ZvString("built on 2019-10-11");
  return v;
}

}  // namespace ember_solver
