// The offline runner: the program's statuses and streams (run as a child process), the
// replay of one step against the engine run in this process, and runs through the
// container in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fusa700standalone.h"
#include "fusa700state.h"
#include "fusauserparams.h"
#include "hardwareparams.h"
#include "inruncompasscalibrationstate.h"
#include "simrun.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace {

const char kSteps[] =
    "Available filter steps:\ninit, decisionLogic, updateGnssState, predict, correct, gnssUpdate, baroUpdate, "
    "magUpdate, magAidedVruUpdate, holonomicConstraintUpdate, accUpdate, localConstantUpdate, default\n";

std::string usage() { return std::string("\nusage:\n\n\t") + FUSA700_STANDALONE + " <--showfiltersteps | <zva file> >\n"; }

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string scratchDir() {
  char tmpl[] = "/tmp/fusa700_runner_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) + "/" : std::string("/tmp/");
}

struct Result {
  int status = -1;
  std::string out, err;
};

// The program with the given arguments; its streams and exit status.
Result runProgram(const std::vector<std::string>& args, const std::string& dir) {
  std::string cmd = std::string("'") + FUSA700_STANDALONE + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + dir + "out.txt' 2>'" + dir + "err.txt'";
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = fileText(dir + "out.txt");
  r.err = fileText(dir + "err.txt");
  return r;
}

// Diff of two files: 0 when equal (the text in *report otherwise).
int diffFiles(const std::string& a, const std::string& b, std::string* report = nullptr) {
  const std::string out = a + ".diff";
  const int rc = std::system(("diff -u '" + a + "' '" + b + "' >'" + out + "'").c_str());
  if (report) *report = fileText(out);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Vector identityPermutation() {
  Vector p(18);
  for (int i = 0; i < 18; ++i) p[i] = i;
  return p;
}

// Position and velocity blocks exchanged: its own inverse.
Vector swapPermutation() {
  Vector p = identityPermutation();
  for (int i = 0; i < 3; ++i) p[i] = 3 + i, p[3 + i] = i;
  return p;
}

const char kHwType[] = "A8G4M";
const char kHwPrefix[] = "FUSA.KTmk4.hw1_0.";

// The inputs of one step from sim:7 on the vehicle track: the engine runs over the first
// ten seconds of its packets (increments, field, fixes, pressure), then its state, the next
// sample with a fix, a pressure and a field and every parameter record are written as files.
struct StepInputs {
  enginefixture::EngineInputs in{400.0};
  Fusa700State state;
  Fusa700SensorData sample;
  Fusa700Aiding aiding;
  std::string error;
};

// The sample, field, fix and pressure of one packet of sim:7 as the filter object takes them.
void fillInputs(const ZvDataPacket& pk, const ZvSimTruth& tr, Fusa700SensorData& d, Fusa700Aiding& a) {
  ZvSdiData sdi;
  ZvDataPacket_sdiData(&pk, &sdi);
  d.dq = sdi.dq;
  for (int i = 0; i < 3; ++i) d.dv[i] = sdi.dv.data[i];
  d.time = static_cast<int64_t>(std::llround(tr.timeSeconds * 1000.0));
  a = Fusa700Aiding();
  ZvVector m;
  double mv[3];
  m.data = mv, m.size = 3, m.flags = ZV_DATA_BORROWED;
  if (ZvDataPacket_calibratedMagneticField(&pk, &m)) a.magValid = true, a.mag = Vector3(mv[0], mv[1], mv[2]);
  ZvRawGnssPvtData pvt;
  if (ZvDataPacket_rawGnssPvtData(&pk, &pvt) && pvt.fixType == 3) {
    a.gnssValid = true;
    a.gnss_pos = Vector3(pvt.latitude * 1e-7, pvt.longitude * 1e-7, pvt.height * 1e-3);
    a.gnss_vel = Vector3(pvt.velocityEast * 1e-3, pvt.velocityNorth * 1e-3, -pvt.velocityDown * 1e-3);
    a.gnss_pAcc[0] = pvt.horizontalAccuracy * 1e-3, a.gnss_pAcc[1] = pvt.verticalAccuracy * 1e-3;
    a.gnss_sAcc = pvt.speedAccuracy * 1e-3;
    a.gnss_heightMsl = pvt.heightMsl * 1e-3;
  }
  ZvPressure pr;
  if (ZvDataPacket_pressure(&pk, &pr)) a.baroValid = true, a.baro = pr.pascal;
}

const StepInputs& stepInputs() {
  static StepInputs s = [] {
    StepInputs r;
    r.in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
    r.in.hw.hardwareType = kHwType;
    const simrun::Capture cap = simrun::capture(std::string(FUSA700_WORLDS_DIR) + "/sim7_track.zva", "sim:7", 12.0);
    if (!cap.error.empty() || cap.packets.size() < 4100) {
      r.error = "capture: " + cap.error;
      return r;
    }
    const Fusa700Params p = r.in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    const size_t last = 4000;  // a packet with a fix
    for (size_t k = 0; k < last; ++k) {
      Fusa700SensorData d;
      Fusa700Aiding a;
      fillInputs(cap.packets[k], cap.truths[k], d, a);
      f.doOneKalmanStep(d, a, rt, out, KalmanStepWhole);
    }
    if (out.filterMode != 3) r.error = "not converged to mode 3";
    r.state = f.state();
    fillInputs(cap.packets[last], cap.truths[last], r.sample, r.aiding);
    if (!r.aiding.gnssValid || !r.aiding.baroValid || !r.aiding.magValid) r.error = "no fix, pressure or field";
    return r;
  }();
  return s;
}

void writeTree(const SettingsFile& t, const std::string& path) { ASSERT_EQ(SettingsFile(t).writeZva(ZvString(path.c_str()), "", "test"), 0); }

// Every input file of one run into dir; the state permuted by p when given.
void writeInputs(const std::string& dir, const StepInputs& s, const Vector* p = nullptr) {
  SettingsFile sc, hw, us, st, sd, ai, icc;
  s.in.scenario.writeToFile(sc, "sc.");
  s.in.hw.writeToFile(hw, "1.0");
  s.in.user.writeToFile(us, "us.");
  Fusa700State state = s.state;
  if (p) state.permute(*p);
  state.writeToFile(st, "");
  s.sample.writeToFile(sd, "sd.");
  s.aiding.writeToFile(ai, "ai.");
  InrunCompassCalibrationState fresh;
  fresh.syncDisturbanceDataMatrix();
  fresh.writeToSettingsFile(icc);
  writeTree(sc, dir + "scenario.zva");
  writeTree(hw, dir + "hw.zva");
  writeTree(us, dir + "user.zva");
  writeTree(st, dir + "state.zva");
  writeTree(sd, dir + "sample.zva");
  writeTree(ai, dir + "aiding.zva");
  writeTree(icc, dir + "icc.zva");
}

// A complete runner settings tree over the files of writeInputs.
SettingsFile runnerTree(const std::string& root) {
  SettingsFile t;
  t.setSetting("loglevel", Variant(5));
  t.setSetting("zvaroot", Variant(root));
  t.setSetting("tempDir", Variant(root));
  t.setSetting("statein", Variant("state"));
  t.setSetting("iccstatein", Variant("icc.zva"));  // imported: the extension decides the form
  t.setSetting("stateinprefix", Variant(""));
  t.setSetting("stateout", Variant("out"));
  t.setSetting("iccstateout", Variant("iccout"));
  t.setSetting("stateoutprefix", Variant(""));
  t.setSetting("statepermutation", Variant(identityPermutation()));
  t.setSetting("scenario", Variant("scenario"));
  t.setSetting("scenarioPrefix", Variant("sc."));
  t.setSetting("printparams", Variant("hw"));
  t.setSetting("printparamsprefix", Variant(kHwPrefix));
  t.setSetting("hwtype", Variant(kHwType));
  t.setSetting("hwname", Variant("MkIV-700"));
  t.setSetting("userparams", Variant("user"));
  t.setSetting("userparamsprefix", Variant("us."));
  t.setSetting("sensordata", Variant("sample"));
  t.setSetting("sensordataprefix", Variant("sd."));
  t.setSetting("aiding", Variant("aiding"));
  t.setSetting("aidingprefix", Variant("ai."));
  t.setSetting("fusa700.filterstep", Variant("default"));
  t.setSetting("fusa700.norotationDuration", Variant(0));
  t.setSetting("fusa700.repmotionbool", Variant(false));
  t.setSetting("fusa700.doiccstandalone", Variant(false));
  return t;
}

// The state after the step of the engine in this process, from the same files read with
// the same records, written as the runner writes it.
void referenceStep(const std::string& dir, const std::string& outPath) {
  SettingsFile sc(ZvString((dir + "scenario.zva").c_str()), false), hw(ZvString((dir + "hw.zva").c_str()), false),
      us(ZvString((dir + "user.zva").c_str()), false), st(ZvString((dir + "state.zva").c_str()), false),
      sd(ZvString((dir + "sample.zva").c_str()), false), ai(ZvString((dir + "aiding.zva").c_str()), false);
  Fusa700ScenarioParams scenario;
  scenario.readFromFile(sc, "sc.");
  KtMk4_700HardwareParams hardware;
  hardware.setHardwareType(kHwType);
  hardware.readFromFile(hw, kHwPrefix);
  FusaUserParams user;
  user.readFromFile(us, "us.");
  Fusa700State state;
  state.readFromFile(st, "");
  Fusa700SensorData sample;
  sample.readFromFile(sd, "sd.");
  Fusa700Aiding aiding;
  aiding.readFromFile(ai, "ai.");
  Fusa700FilterSteps steps;
  Fusa700Params p;
  p.initialize(scenario, hardware, user, MKIV700FixedParams(), steps);
  Fusa700Filter f(&p);
  f.setFullState(&state);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  f.doOneKalmanStep(sample, aiding, rt, out, KalmanStepWhole);
  SettingsFile result;
  f.state().writeToFile(result, "");
  ASSERT_EQ(result.writeZva(ZvString(outPath.c_str()), "", "fusastandalone fusa700State"), 0);
}

class Fusa700Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    const StepInputs& s = stepInputs();
    ASSERT_TRUE(s.error.empty()) << s.error;
    dir = scratchDir();
    writeInputs(dir, s);
  }
  // The runner file of tree, run by the program.
  Result runTree(const SettingsFile& tree, const std::string& name = "run.zva") {
    writeTree(tree, dir + name);
    return runProgram({dir + name}, dir);
  }
  std::string dir;
};

}  // namespace

TEST_F(Fusa700Runner, ReplaysOneStepAsTheEngineInProcess) {
  const Result r = runTree(runnerTree(dir));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  referenceStep(dir, dir + "ref.zva");
  std::string report;
  EXPECT_EQ(diffFiles(dir + "ref.zva", dir + "out.zva", &report), 0) << report;
  // The step did change the state, and the saved state differs from it.
  EXPECT_EQ(diffFiles(dir + "state.zva", dir + "out.zva"), 1);
}

TEST_F(Fusa700Runner, SwappedThenUnswappedStateGivesTheSameStateout) {
  ASSERT_EQ(runTree(runnerTree(dir)).status, 0);
  // The same state stored with position and velocity exchanged, and the runner told so.
  const Vector swap = swapPermutation();
  writeInputs(dir, stepInputs(), &swap);
  SettingsFile t = runnerTree(dir);
  t.setSetting("statepermutation", Variant(swap));
  t.setSetting("stateout", Variant("outSwapped"));
  ASSERT_EQ(runTree(t).status, 0);
  // Unswapped by the test, the written state equals the first run's (both read back from
  // their text, which normalises the quaternions once).
  auto rewrite = [&](const std::string& from, const std::string& to, const Vector* p) {
    SettingsFile in(ZvString((dir + from).c_str()), false);
    Fusa700State back;
    back.readFromFile(in, "");
    if (p) back.permute(*p);
    SettingsFile out;
    back.writeToFile(out, "");
    ASSERT_EQ(out.writeZva(ZvString((dir + to).c_str()), "", "t"), 0);
  };
  rewrite("out.zva", "outRead.zva", nullptr);
  rewrite("outSwapped.zva", "outUnswapped.zva", &swap);
  std::string report;
  EXPECT_EQ(diffFiles(dir + "outRead.zva", dir + "outUnswapped.zva", &report), 0) << report;
  EXPECT_EQ(diffFiles(dir + "out.zva", dir + "outSwapped.zva"), 1);
}

TEST_F(Fusa700Runner, OptionalTempDirBannerAndRoot) {
  SettingsFile noTemp = runnerTree(dir);
  noTemp.clear("tempDir");
  ASSERT_FALSE(noTemp.hasSetting("tempDir"));
  Result r = runTree(noTemp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  SettingsFile banner = runnerTree(dir);
  banner.setSetting("loglevel", Variant(6));
  r = runTree(banner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "FUSA7 5.1.1 $Rev: 10761 $\nMatlablogger support disabled\n");

  // A root without a separator: the names begin with the root's last part.
  mkdir((dir + "sub").c_str(), 0700);
  for (const char* f : {"scenario", "hw", "user", "state", "sample", "aiding"})
    ASSERT_EQ(std::rename((dir + f + ".zva").c_str(), (dir + "sub/pre_" + f + ".zva").c_str()), 0) << f;
  SettingsFile rooted = runnerTree(dir + "sub/pre_");
  r = runTree(rooted);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_EQ(stat((dir + "sub/pre_out.zva").c_str(), &st), 0);
}

TEST_F(Fusa700Runner, RepresentativeMotionAloneHandlesTheCalibrationState) {
  SettingsFile t = runnerTree(dir);
  t.setSetting("fusa700.repmotionbool", Variant(true));
  Result r = runTree(t);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  SettingsFile written(ZvString((dir + "iccout.zva").c_str()), false);
  InrunCompassCalibrationState back;
  EXPECT_NO_THROW(back.readFromSettingsFile(written));
  EXPECT_GT(written.count(), 20u);
  EXPECT_NE(fileText(dir + "iccout.zva").find("; ZVA file created by fusa3istandalone"), std::string::npos);
  // Without its input the run fails as an unreadable name.
  std::remove((dir + "icc.zva").c_str());
  r = runTree(t);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "** " + dir + "run.zva: invalid settings file name '" + dir + "icc.zva'\n");
}

TEST_F(Fusa700Runner, StatusTable) {
  const std::string run = dir + "run.zva";
  { std::ofstream(dir + "plain") << "x"; }  // a file, so that nothing can be made below it
  struct Case {
    const char* what;
    const char* key;  // setting changed (empty: none), removed when value is null
    const char* value;
    int status;
    std::string err;  // regular expression over standard error
    std::string out;  // standard output before "exit status = N" and the usage text
  } cases[] = {
      {"success", "", "", 0, "", ""},
      {"calibration state unwritable", "iccstateout", "plain/x/icc", 2, "\\*\\* " + dir + "plain/x/icc\n", ""},
      {"state unwritable", "stateout", "plain/x/out", 3,
       "\\*\\* cannot write " + dir + "plain/x/out \\(fusa700standalone\\.cpp:[0-9]+\\)\n", ""},
      {"input unreadable", "scenario", "absent", 4,
       "\\*\\* " + run + ": invalid settings file name '" + dir + "absent'\n", ""},
      {"missing runner key", "hwtype", nullptr, 5, "\\*\\* " + run + ": missing required setting '.*hwtype.*'\n", ""},
      {"hwname of another case", "hwname", "mkiv-700", 5, "\\*\\* " + run + ": missing required setting 'hwname'\n", ""},
      {"unknown hwname", "hwname", "MkIII-700", 5, "\\*\\* " + run + ": missing required setting 'hwname'\n", ""},
      {"missing key of an input", "scenarioPrefix", "nothere.", 5,
       "\\*\\* " + dir + "scenario: missing required setting 'scenarioParams\\(fusa700standalone\\.cpp:[0-9]+\\): "
       ".*nothere\\..*'\n",
       ""},
      {"unknown step", "fusa700.filterstep", "noSuchStep", 6, "\\*\\* " + run + ": unknown filter step 'noSuchStep'\n",
       kSteps},
  };
  for (const Case& c : cases) {
    SettingsFile t = runnerTree(dir);
    if (c.key[0]) {
      if (c.value)
        t.setSetting(c.key, Variant(c.value));
      else
        t.clear(c.key);
    }
    if (c.status == 2) t.setSetting("fusa700.doiccstandalone", Variant(true));
    const Result r = runTree(t);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err, "** cannot write " + dir + "plain/x/icc\n") << c.what;
    } else {
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << c.what << ": " << r.err;
    }
    const std::string tail = c.status ? "exit status = " + std::to_string(c.status) + "\n" + usage() : "";
    EXPECT_EQ(r.out, c.out + tail) << c.what;
  }
}

TEST_F(Fusa700Runner, StatusTableOfThePermutation) {
  const std::string run = dir + "run.zva";
  std::vector<Vector> bad;
  bad.push_back(Vector(17));                  // too short
  Vector dup = identityPermutation();
  dup[5] = 4;                                 // not distinct
  bad.push_back(dup);
  Vector big = identityPermutation();
  big[0] = 18;                                // out of range
  bad.push_back(big);
  Vector half = identityPermutation();
  half[0] = 0.5;                              // not whole
  bad.push_back(half);
  Vector neg = identityPermutation();
  neg[0] = -1;
  bad.push_back(neg);
  for (const Vector& p : bad) {
    SettingsFile t = runnerTree(dir);
    t.setSetting("statepermutation", Variant(p));
    const Result r = runTree(t);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "** " + run + ": missing required setting 'statepermutation'\n");
    EXPECT_EQ(r.out, "exit status = 5\n" + usage());
  }
}

TEST_F(Fusa700Runner, ExceptionFromTheStepEndsWithStatusSeven) {
  // A state holding a value that is not a number: the engine's state check throws.
  SettingsFile st(ZvString((dir + "state.zva").c_str()), false);
  Vector x = st.setting("x").toVector();
  x[4] = std::numeric_limits<double>::quiet_NaN();
  st.setSetting("x", Variant(x));
  writeTree(st, dir + "state.zva");
  const Result r = runTree(runnerTree(dir));
  EXPECT_EQ(r.status, 7) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(r.err, std::regex("\\*\\* " + dir + "run\\.zva: .*Assertion.*failed.*\n"))) << r.err;
  EXPECT_EQ(r.out, "exit status = 7\n" + usage());
}

TEST_F(Fusa700Runner, ContainerStateoutIsTheNextStatein) {
  // Both runs in one runner, so that the container persists between them.
  Fusa700StandaloneWrapper runner;
  SettingsFile first = runnerTree(dir);
  first.setSetting("stateout", Variant("zvb://step1"));  // behind the root: still the container
  writeTree(first, dir + "first.zva");
  ASSERT_EQ(runner.run(dir + "first.zva"), 0);
  std::string listing;
  runner.container().dir(listing);
  EXPECT_NE(listing.find(" step1\n"), std::string::npos) << listing;
  SettingsFile second = runnerTree(dir);
  second.setSetting("statein", Variant("zvb://step1"));
  second.setSetting("stateout", Variant("two"));
  writeTree(second, dir + "second.zva");
  ASSERT_EQ(runner.run(dir + "second.zva"), 0);
  // Equal to two steps of the program over files (the same sample twice), up to the
  // rounding of the text form, which reads quaternions normalised.
  ASSERT_EQ(runTree(runnerTree(dir)).status, 0);
  ASSERT_EQ(std::rename((dir + "out.zva").c_str(), (dir + "state.zva").c_str()), 0);
  ASSERT_EQ(runTree(runnerTree(dir)).status, 0);
  SettingsFile viaFiles(ZvString((dir + "out.zva").c_str()), false), viaContainer(ZvString((dir + "two.zva").c_str()), false);
  SettingsFile::FlatMap a, b;
  viaFiles.flattened(a, "");
  viaContainer.flattened(b, "");
  ASSERT_EQ(a.size(), b.size());
  for (const auto& kv : a) {
    ASSERT_TRUE(b.count(kv.first)) << kv.first;
    EXPECT_TRUE(kv.second.fuzzyIsEqual(b.at(kv.first), 1e-9)) << kv.first;
  }
  SettingsFile* step1 = nullptr;
  ASSERT_TRUE(runner.container().read("zvb://step1", step1));
  EXPECT_FALSE(step1->setting("x").fuzzyIsEqual(viaFiles.setting("x"), 1e-9));  // two steps, not one
  // An absent container name reads as an invalid name.
  SettingsFile third = runnerTree(dir);
  third.setSetting("statein", Variant("zvb://nothing"));
  writeTree(third, dir + "third.zva");
  EXPECT_EQ(runner.run(dir + "third.zva"), 4);
  EXPECT_EQ(runner.lastErrorMessage(), "** " + dir + "third.zva: invalid settings file name '" + dir + "zvb://nothing'");
}

TEST(Fusa700RunnerMain, CommandLine) {
  const std::string dir = scratchDir();
  Result r = runProgram({}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage());
  r = runProgram({"a", "b"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage());
  r = runProgram({"--showfiltersteps"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSteps);
  EXPECT_EQ(r.err, "");
  r = runProgram({"--ShowFilterSteps"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "cannot open --ShowFilterSteps\nexit status = 2\n" + usage());
  r = runProgram({dir + "nothing/run.zva"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "cannot open " + dir + "nothing/run.zva\nexit status = 2\n" + usage());
}

TEST(Fusa700RunnerMain, FixedParametersByExactName) {
  const Fusa700FixedParams iv = Fusa700StandaloneWrapper::getFixedParams("MkIV-700");
  const Fusa700FixedParams v = Fusa700StandaloneWrapper::getFixedParams("MkV-700");
  SettingsFile a, b, c, d;
  iv.writeToFile(a, "");
  MKIV700FixedParams().writeToFile(b, "");
  v.writeToFile(c, "");
  MKV700FixedParams().writeToFile(d, "");
  std::string ta, tb, tc, td;
  a.writeZvaString("", ta, "t");
  b.writeZvaString("", tb, "t");
  c.writeZvaString("", tc, "t");
  d.writeZvaString("", td, "t");
  EXPECT_EQ(ta, tb);
  EXPECT_EQ(tc, td);
  EXPECT_NE(ta, tc);
  EXPECT_FALSE(Fusa700StandaloneWrapper::knownHardwareName("mkiv-700"));
  EXPECT_FALSE(Fusa700StandaloneWrapper::knownHardwareName("MkV-700 "));
}
