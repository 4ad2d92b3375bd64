// The offline runner of the 700 filter: one Kalman step from a runner settings file. The
// inputs (scenario, hardware and user parameters, the state, the sample, the aiding and
// optionally the in-run compass calibration state) are read, a parameter set and a filter
// built, one step run and the state after it (and the calibration state) written.
#pragma once

#include <memory>
#include <string>

#include "fusa700fixedparams.h"
#include "fusa700sensordata.h"
#include "fusastandalonewrapper.h"

namespace zorvek {

class Fusa700Filter;
class Fusa700FilterSteps;

// The runner settings of the 700 filter: those of every filter, then scenario,
// scenarioPrefix, printparams, printparamsprefix, hwtype, hwname, userparams,
// userparamsprefix, sensordata, sensordataprefix, aiding, aidingprefix and the
// "fusa700." keys filterstep, norotationDuration, repmotionbool, doiccstandalone.
class Fusa700StandaloneParams : public FusaStandaloneParams {
 public:
  Fusa700StandaloneParams() = default;
  void readFromFile(const SettingsFile& tree, const std::string& prefix) override;
  // Writes nothing.
  void writeToFile(SettingsFile& tree, const std::string& prefix) const override;
  using ZorvekParams::readFromFile;

  std::string scenario;
  std::string scenarioPrefix;
  std::string printparams;
  std::string printparamsprefix;
  std::string hwtype;
  std::string hwname;
  std::string userparams;
  std::string userparamsprefix;
  std::string sensordata;
  std::string sensordataprefix;
  std::string aiding;
  std::string aidingprefix;
  int32_t norotationDuration = 0;
  bool repmotionbool = false;
  bool doiccstandalone = false;
  std::string filterstep;
  Fusa700Time time;  // no key fills it
};

class Fusa700StandaloneWrapper : public FusaStandaloneWrapper {
 public:
  Fusa700StandaloneWrapper();
  ~Fusa700StandaloneWrapper() override;

  // One step from the runner settings; every record is local to the run. Besides the statuses of the
  // base: an hwname that names no product set and a statepermutation that is not 18
  // distinct indices 0..17 end it as missing settings.
  int run(const SettingsFile& tree) override;
  using FusaStandaloneWrapper::run;

  // The product set of "MkIV-700" or "MkV-700" (exact case), else a default set.
  static Fusa700FixedParams getFixedParams(const std::string& hardwareName);
  static bool knownHardwareName(const std::string& hardwareName);

 private:
  Fusa700StandaloneWrapper(std::unique_ptr<Fusa700FilterSteps> steps, std::unique_ptr<Fusa700Filter> filter);

  std::unique_ptr<Fusa700FilterSteps> m_steps;
  std::unique_ptr<Fusa700Filter> m_filter;
  std::unique_ptr<Fusa700StandaloneParams> m_params;
};

}  // namespace zorvek
