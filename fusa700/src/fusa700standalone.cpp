/*
 * Runs one filter step offline from a settings tree and writes the resulting state. Settings are
 * checked first, then the input records are read, the state is reordered into the filter's layout,
 * and step set, parameters and filter are built, each relying on the one before. After the step
 * the state goes back to file order before it is written, followed by the calibration state when
 * that is in use. The error helpers and endRun end the run, so code after a failed check relies on
 * its input.
 */
#include "fusa700standalone.h"

#include <cmath>
#include <cstdio>

#include "fusa700aiding.h"
#include "fusa700filter.h"
#include "fusa700filteroutput.h"
#include "fusa700filtersteps.h"
#include "fusa700params.h"
#include "fusa700realtimeparameters.h"
#include "fusa700scenarioparams.h"
#include "fusa700state.h"
#include "fusauserparams.h"
#include "hardwareparams.h"
#include "inruncompasscalibrationstate.h"
#include "zorvek_lists.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

const char kMkIV[] = "MkIV-700";
const char kMkV[] = "MkV-700";

// 18 distinct whole numbers 0..17.
bool isStatePermutation(const Vector& p) {
  // The size comes first because the loop reads 18 entries.
  if (p.size != 18) return false;
  bool seen[18] = {false};
  for (int i = 0; i < 18; ++i) {
    const double v = p[i];
    // Written as a negated range so that NaN is rejected as well, before the cast to int; the
    // floor test turns away values such as 3.5.
    if (!(v >= 0.0 && v <= 17.0) || v != std::floor(v)) return false;
    const int k = static_cast<int>(v);
    // Eighteen entries in 0..17 without a repeat must cover every index, which is what makes the
    // inverse used after the step exist.
    if (seen[k]) return false;
    seen[k] = true;
  }
  return true;
}

// The calibration state of a prefix "name." lies in the subtree "name", so that the key
// filter of the written file keeps it; an empty prefix or one without a point: the root.
std::string iccSubTree(const std::string& prefix) {
  // The prefix "run." gives "run"; a lone point is too short and gives the root.
  if (prefix.size() < 2 || prefix.back() != '.') return std::string();
  return prefix.substr(0, prefix.size() - 1);
}

}  // namespace

void Fusa700StandaloneParams::readFromFile(const SettingsFile& tree, const std::string& P) {
  FusaStandaloneParams::readFromFile(tree, P);
  scenario = readText(tree, P, "scenario");
  scenarioPrefix = readText(tree, P, "scenarioPrefix");
  printparams = readText(tree, P, "printparams");
  printparamsprefix = readText(tree, P, "printparamsprefix");
  hwtype = readText(tree, P, "hwtype");
  hwname = readText(tree, P, "hwname");
  userparams = readText(tree, P, "userparams");
  userparamsprefix = readText(tree, P, "userparamsprefix");
  sensordata = readText(tree, P, "sensordata");
  sensordataprefix = readText(tree, P, "sensordataprefix");
  aiding = readText(tree, P, "aiding");
  aidingprefix = readText(tree, P, "aidingprefix");
  filterstep = readText(tree, P, "fusa700.filterstep");
  norotationDuration = readSetting(tree, P, "fusa700.norotationDuration").toInt32();
  repmotionbool = readSetting(tree, P, "fusa700.repmotionbool").toBool();
  doiccstandalone = readSetting(tree, P, "fusa700.doiccstandalone").toBool();
}

void Fusa700StandaloneParams::writeToFile(SettingsFile&, const std::string&) const {}

Fusa700StandaloneWrapper::Fusa700StandaloneWrapper()
    : Fusa700StandaloneWrapper(std::unique_ptr<Fusa700FilterSteps>(new Fusa700FilterSteps()),
                               std::unique_ptr<Fusa700Filter>(new Fusa700Filter(nullptr))) {}

// The base is initialised first and takes raw pointers from get() while the arguments still own
// the objects; the moves into the members come after it. Moving earlier would pass null to the
// base.
Fusa700StandaloneWrapper::Fusa700StandaloneWrapper(std::unique_ptr<Fusa700FilterSteps> steps,
                                                   std::unique_ptr<Fusa700Filter> filter)
    : FusaStandaloneWrapper(filter.get(), steps.get()),
      m_steps(std::move(steps)),
      m_filter(std::move(filter)),
      m_params(new Fusa700StandaloneParams()) {}

// Members go in reverse order: the runner settings, the filter, the step set.
Fusa700StandaloneWrapper::~Fusa700StandaloneWrapper() {}

bool Fusa700StandaloneWrapper::knownHardwareName(const std::string& name) { return name == kMkIV || name == kMkV; }

Fusa700FixedParams Fusa700StandaloneWrapper::getFixedParams(const std::string& name) {
  if (name == kMkIV) return MKIV700FixedParams();
  if (name == kMkV) return MKV700FixedParams();
  return Fusa700FixedParams();
}

int Fusa700StandaloneWrapper::run(const SettingsFile& tree) {
  Fusa700StandaloneParams S;
  try {
    S.readFromFile(tree, std::string());
  } catch (const ZvException& e) {
    errorMissingSetting(runName(), e.what());
  }
  // A default fixed set has no defined values, and the permutation indexes both vectors.
  if (!knownHardwareName(S.hwname)) errorMissingSetting(runName(), "hwname");
  if (!isStatePermutation(S.statepermutation)) errorMissingSetting(runName(), "statepermutation");
  // The root is joined by plain concatenation, so a separator must come from zvaroot or from the
  // path. The names of the state and calibration files are not prefixed here.
  S.scenario = S.zvaroot + S.scenario;
  S.printparams = S.zvaroot + S.printparams;
  S.userparams = S.zvaroot + S.userparams;
  S.sensordata = S.zvaroot + S.sensordata;
  S.aiding = S.zvaroot + S.aiding;

  Fusa700ScenarioParams scenario;
  readInput(S.scenario, S.scenarioPrefix, scenario, "scenarioParams", __FILE__, __LINE__);
  KtMk4_700HardwareParams hardware;
  hardware.setHardwareType(S.hwtype);
  readInput(S.printparams, S.printparamsprefix, hardware, "hardwareParams", __FILE__, __LINE__);
  FusaUserParams user;
  readInput(S.userparams, S.userparamsprefix, user, "userParams", __FILE__, __LINE__);
  Fusa700State state;
  readInput(S.statein, S.stateinprefix, state, "fusa700State", __FILE__, __LINE__);

  // Entry i of the filter's order is taken from file entry statepermutation[i].
  state.permute(S.statepermutation);

  InrunCompassCalibrationState icc;
  icc.saoInit();
  icc.process.saoInit();
  icc.zero();
  // Either switch loads, hands over and writes back the calibration state; repMo below follows
  // repmotionbool alone.
  const bool withIcc = S.doiccstandalone || S.repmotionbool;
  if (withIcc) {
    SettingsFile iccTree;
    // The calibration input shares stateinprefix with the filter state, though its file has a
    // setting of its own.
    if (iccTree.import(ZvString(S.iccstatein.c_str()), S.stateinprefix) != ZV_RESULT_OK) errorInvalidZva(S.iccstatein);
    try {
      const std::string sub = iccSubTree(S.stateinprefix);
      icc.readFromSettingsFile(sub.empty() ? static_cast<const SettingsFile&>(iccTree)
                                           : static_cast<const SettingsFile&>(iccTree).subTree(sub));
    } catch (const ZvException& e) {
      errorMissingSetting(S.iccstatein, e.what());
    }
  }

  Fusa700SensorData sample;
  readInput(S.sensordata, S.sensordataprefix, sample, "sensorData", __FILE__, __LINE__);
  Fusa700Aiding aiding;
  readInput(S.aiding, S.aidingprefix, aiding, "aiding", __FILE__, __LINE__);

  Fusa700RealTimeParameters realTime;
  // Only the low 16 bits of the setting are kept: 65537 would become 1.
  realTime.noRotationDuration = static_cast<uint16_t>(static_cast<uint32_t>(S.norotationDuration) & 0xFFFFu);
  realTime.repMo = S.repmotionbool;

  LabelList stepNames;
  stepNames.append(Label(S.filterstep.c_str()));
  Fusa700FilterSteps steps;
  if (!steps.enableSteps(stepNames)) {
    std::fprintf(stderr, "** %s: unknown filter step '%s'\n", runName().c_str(), S.filterstep.c_str());
    showFilterSteps();
    endRun(6);
  }

  const Fusa700FixedParams fixed = getFixedParams(S.hwname);
  Fusa700Params params;
  // The filter receives a pointer to params, so params is filled before the filter is built, and
  // being declared earlier it is destroyed later.
  params.initialize(scenario, hardware, user, fixed, steps);
  Fusa700Filter filter(&params);
  filter.setFullState(&state);
  // The filter works on its own calibration state, so the one read is copied in here and copied
  // out after the step.
  if (withIcc) filter.compassCalibration().state() = icc;
  Fusa700FilterOutput output;

  if (S.loglevel > 5) {
    uint8_t type = 0, major = 0, minor = 0, revision = 0;
    Fusa700Filter::getTypeAndVersion(type, major, minor, revision);
    std::printf("FUSA%c %d.%d.%d %s\nMatlablogger support %s\n", type, major, minor, revision,
                filter.svnRevision().c_str(), "disabled");
  }

  filter.doOneKalmanStep(static_cast<const FusaSensorData&>(sample), static_cast<const FusaAiding&>(aiding),
                         static_cast<const FusaRealTimeParameters&>(realTime), static_cast<FusaFilterOutput&>(output),
                         &S.time);
  filter.getFullState(&state);
  if (withIcc) icc = filter.compassCalibration().state();

  // Undoes the reordering. With three entries, the order 2, 0, 1 has the inverse 1, 2, 0: the
  // filter's entry 1 holds file entry 0 and returns to place 0.
  VectorF<18> inverse;
  inverse.setInversePermutation(S.statepermutation);
  state.permute(inverse);

  // The tree is given back through container().destroy on both the success and the failure path;
  // on failure that happens before endRun.
  SettingsFile* out = new SettingsFile();
  state.writeToFile(*out, S.stateoutprefix);
  if (!container().write(S.stateout, out, S.stateoutprefix, "fusastandalone fusa700State")) {
    container().destroy(out);
    std::fprintf(stderr, "** cannot write %s (%s:%d)\n", S.stateout.c_str(), sourceBaseName(__FILE__), __LINE__);
    endRun(3);
  }
  container().destroy(out);

  // The state file is already written at this point, so a failure below leaves it without a
  // matching calibration file.
  if (withIcc) {
    SettingsFile iccOut;
    icc.syncDisturbanceDataMatrix();
    const std::string sub = iccSubTree(S.stateoutprefix);
    icc.writeToSettingsFile(sub.empty() ? iccOut : iccOut.subTree(sub));
    // The key filter over full names, as the container applies it.
    SettingsFile selected;
    SettingsFileContainer::selectByName(iccOut, S.stateoutprefix, selected);
    if (selected.writeZva(ZvString(S.iccstateout.c_str()), std::string(), "fusa3istandalone") != ZV_RESULT_OK) {
      std::fprintf(stderr, "** cannot write %s\n", S.iccstateout.c_str());
      endRun(2);
    }
  }
  return 0;
}

}  // namespace zorvek
