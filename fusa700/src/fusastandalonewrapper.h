// The offline filter runner, filter-independent layer: runs one runner settings file
// through the filter-specific run, turns failures into exit statuses and messages, lists
// the filter steps and serves as the command-line entry. Every input and output name goes
// through a settings file container, so it is a file or an in-memory "zvb://" tree.
#pragma once

#include <string>

#include "settingsfilecontainer.h"
#include "zorvek_vector.h"
#include "zorvekparams.h"

namespace zorvek {

class SettingsFile;

// The runner settings every filter reads (empty prefix, in this order): loglevel, zvaroot,
// tempDir (optional: zvaroot), statein, iccstatein, stateinprefix, stateout, iccstateout,
// stateoutprefix, statepermutation. The four state names get zvaroot in front.
class FusaStandaloneParams : public ZorvekParams {
 public:
  FusaStandaloneParams() = default;
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // Writes nothing.
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;
  // prefix + key as text; absent: the ZvException of readSetting.
  static std::string readText(const SettingsFile& tree, const std::string& prefix, const char* key);

  int32_t loglevel = 0;
  std::string zvaroot;
  std::string tempDir;
  std::string statein;
  std::string stateinprefix;
  std::string iccstatein;
  std::string stateout;
  std::string stateoutprefix;
  std::string iccstateout;
  Vector statepermutation;
};

class FusaStandaloneWrapper {
 public:
  // Neither is owned here.
  FusaStandaloneWrapper(ZvFusaFilter* filter, FusaFilterSteps* steps);
  FusaStandaloneWrapper(const FusaStandaloneWrapper&) = delete;
  FusaStandaloneWrapper& operator=(const FusaStandaloneWrapper&) = delete;

  // The filter-specific run of a runner settings tree: 0, or ends through an error step.
  virtual int run(const SettingsFile& tree) = 0;
  virtual ~FusaStandaloneWrapper();

  // Reads the named runner settings through the container and runs them; the exit status
  // (0 on success), printed as "exit status = N" when not 0. Exceptions other than the
  // error steps pass out.
  int run(const char* name);
  int run(const std::string& name) { return run(name.c_str()); }
  // "Available filter steps:" and the step names joined by ", ".
  void showFilterSteps();
  // One argument: "--showfiltersteps" or a runner settings file; otherwise the usage
  // text and 1. A failed run prints the usage text after its status. Any exception ends
  // the run with a message, status 7 and the usage text.
  int main(int argc, const char* const* argv);

  void setLastErrorMessage(const std::string& text) { m_lastError = text; }
  const std::string& lastErrorMessage() const { return m_lastError; }
  // Report on standard error and end the run with status 4 and 5; they never return.
  [[noreturn]] void errorInvalidZva(const std::string& name);
  [[noreturn]] void errorMissingSetting(const std::string& name, const std::string& text);
  // Ends the run with a status whose message was printed already.
  [[noreturn]] static void endRun(int status);

  // The runner reads and writes through container from now on (not owned).
  void setSettingsFileContainer(SettingsFileContainer* container) {
    m_container = container ? container : &m_ownContainer;
  }
  SettingsFileContainer& container() const { return *m_container; }
  const std::string& runName() const { return m_runName; }

 protected:
  // Reads name (with prefix) through the container into record; the failures as the
  // error steps 4 and 5, the latter naming label and the source line of the read.
  void readInput(const std::string& name, const std::string& prefix, ZorvekParams& record, const char* label,
                 const char* file, int line);

 private:
  SettingsFileContainer* m_container;
  SettingsFileContainer m_ownContainer;
  std::string m_runName;
  std::string m_lastError;
  FusaFilterSteps* m_filterSteps;
  ZvFusaFilter* m_filter;
};

// The base name of a source path, for the locations in the runner's messages.
const char* sourceBaseName(const char* path);

}  // namespace zorvek
