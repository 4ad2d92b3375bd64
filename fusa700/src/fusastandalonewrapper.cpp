/*
 * Runs one settings file through the filter-specific run and turns its outcome into an exit
 * status. main checks the arguments and calls run(name), which reads the tree through the
 * container and passes it to the virtual run(tree). Code below that reads further inputs with
 * readInput, whose failures go through the error steps. These store and print a message, then
 * throw RunEnded, which unwinds to run(name) and becomes the returned status. Other exceptions
 * pass through run(name) and end in main as status 7.
 */
#include "fusastandalonewrapper.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "zorvek_lists.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

// What an error step raises; caught by run(name).
struct RunEnded {
  // RunEnded has no std::exception base, so a handler for that type on the way up lets it through.
  int status;
};

// A printf format: its one %s takes the program name.
const char kUsage[] = "\nusage:\n\n\t%s <--showfiltersteps | <zva file> >\n";

// Deletes a tree read through the container unless the container holds it.
class TreeGuard {
 public:
  TreeGuard(const SettingsFileContainer& c, SettingsFile*& tree) : m_container(c), m_tree(tree) {}
  ~TreeGuard() { m_container.destroy(m_tree); }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

 private:
  const SettingsFileContainer& m_container;
  // A reference to the caller's pointer, so a guard built while it is still null sees the tree
  // that read stores there later.
  SettingsFile*& m_tree;
};

}  // namespace

const char* sourceBaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // Points into path, without a copy: "src/a.cpp" gives "a.cpp", and a path without '/' comes back
  // whole.
  return slash ? slash + 1 : path;
}

std::string FusaStandaloneParams::readText(const SettingsFile& tree, const std::string& prefix, const char* key) {
  return readSetting(tree, prefix, key).toStdString();
}

void FusaStandaloneParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  loglevel = readSetting(tree, P, "loglevel").toInt32();
  zvaroot = readText(tree, P, "zvaroot");
  tempDir = tree.hasSetting(P, "tempDir") ? readText(tree, P, "tempDir") : zvaroot;
  statein = readText(tree, P, "statein");
  iccstatein = readText(tree, P, "iccstatein");
  stateinprefix = readText(tree, P, "stateinprefix");
  stateout = readText(tree, P, "stateout");
  iccstateout = readText(tree, P, "iccstateout");
  stateoutprefix = readText(tree, P, "stateoutprefix");
  statepermutation = readSetting(tree, P, "statepermutation").toVector();
  // Plain concatenation with no separator added: "data/" and "in.zva" give "data/in.zva", while
  // "data" would give "datain.zva". An empty name becomes zvaroot itself.
  statein = zvaroot + statein;
  iccstatein = zvaroot + iccstatein;
  stateout = zvaroot + stateout;
  iccstateout = zvaroot + iccstateout;
}

void FusaStandaloneParams::writeToFile(SettingsFile&, const std::string&) const {}

// m_ownContainer is declared after m_container and is not yet constructed here, so only its
// address may be taken.
FusaStandaloneWrapper::FusaStandaloneWrapper(ZvFusaFilter* filter, FusaFilterSteps* steps)
    : m_container(&m_ownContainer), m_filterSteps(steps), m_filter(filter) {}

FusaStandaloneWrapper::~FusaStandaloneWrapper() {}

void FusaStandaloneWrapper::endRun(int status) { throw RunEnded{status}; }

void FusaStandaloneWrapper::errorInvalidZva(const std::string& name) {
  m_lastError = "** " + m_runName + ": invalid settings file name '" + name + "'";
  std::fprintf(stderr, "%s\n", m_lastError.c_str());
  endRun(4);
}

void FusaStandaloneWrapper::errorMissingSetting(const std::string& name, const std::string& what) {
  m_lastError = "** " + name + ": missing required setting '" + what + "'";
  std::fprintf(stderr, "%s\n", m_lastError.c_str());
  endRun(5);
}

void FusaStandaloneWrapper::readInput(const std::string& name, const std::string& prefix, ZorvekParams& record,
                                      const char* label, const char* file, int line) {
  SettingsFile* tree = nullptr;
  // Stands before the read so that the tree is released on every way out, including the throws of
  // both error steps.
  TreeGuard guard(*m_container, tree);
  if (!m_container->read(name, tree, prefix)) errorInvalidZva(name);
  try {
    // Only a ZvException becomes status 5; other exception types pass on to the caller.
    record.readFromFile(*tree, prefix);
  } catch (const ZvException& e) {
    errorMissingSetting(name, std::string(label) + "(" + sourceBaseName(file) + ":" + std::to_string(line) +
                                  "): " + e.what());
  }
}

int FusaStandaloneWrapper::run(const char* name) {
  // Set before anything can fail, since errorInvalidZva and the handlers in main print it.
  m_runName = name ? name : "";
  SettingsFile* tree = nullptr;
  int status = 0;
  {
    // The inner block ends the guard's life, so the tree is released before the status is printed.
    TreeGuard guard(*m_container, tree);
    try {
      if (!m_container->read(m_runName, tree, std::string())) {
        m_lastError = "cannot open " + m_runName;
        std::printf("%s\n", m_lastError.c_str());
        status = 2;
      } else {
        status = run(*tree);
      }
    } catch (const RunEnded& end) {
      status = end.status;
    }
  }
  if (status != 0) std::printf("exit status = %d\n", status);
  std::fflush(stdout);
  return status;
}

void FusaStandaloneWrapper::showFilterSteps() {
  LabelList steps;
  // Without a steps object the list stays empty, and the heading is followed by a blank line.
  if (m_filterSteps) m_filterSteps->availableSteps(steps);
  std::printf("Available filter steps:\n");
  bool first = true;
  for (const Label& step : steps) {
    std::printf("%s%s", first ? "" : ", ", step.c_str());
    first = false;
  }
  std::printf("\n");
  std::fflush(stdout);
}

int FusaStandaloneWrapper::main(int argc, const char* const* argv) {
  const char* program = argc > 0 && argv && argv[0] ? argv[0] : "";
  if (argc != 2) {
    std::printf(kUsage, program);
    return 1;
  }
  if (std::strcmp(argv[1], "--showfiltersteps") == 0) {
    showFilterSteps();
    return 0;
  }
  int status;
  try {
    status = run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "** %s: %s\n", m_runName.c_str(), e.what());
    // The exception skipped the status line at the end of run(name), so it is printed here.
    std::printf("exit status = 7\n");
    status = 7;
  } catch (...) {
    std::fprintf(stderr, "** %s: unknown exception\n", m_runName.c_str());
    std::printf("exit status = 7\n");
    status = 7;
  }
  if (status == 0) return 0;
  std::printf(kUsage, program);
  std::fflush(stdout);
  return status;
}

}  // namespace zorvek
