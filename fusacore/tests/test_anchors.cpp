// The side-by-side report: on each world, packets of sim:2 captured without host
// processing go to the core pipeline, and their rates, accelerations and fields to
// Madgwick's and Mahony's filters of the npm package "ahrs" (filtercommon's
// ahrs_anchor.js, gains of anchor_gains.json, tuned on another seed). One routine
// computes the three filters' statistics and python recomputes them. The table is a
// report, not a gate (the core bounds are asserted by the host and simulator tests).
// ZV_ANCHOR_SECONDS sets the run length (default 60 s, errors from 30 s; the worlds'
// full 300 s with 0); ZV_ANCHOR_TUNE=1 tunes the gains on the tuning seed instead and
// writes anchor_gains.json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "corepipeline.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kTuningSeed = 1;
const char* const kWorlds[] = {"still", "turn", "tumble", "mixed", "disturbed", "iron"};

const std::string kAnchors = ZV_ANCHORS_DIR;

struct Gains {
  double beta = 0, kp = 0, ki = 0;
};

std::string tempDir() {
  std::string t = "/tmp/fusacore_anchors_XXXXXX";
  if (!::mkdtemp(&t[0])) return std::string();
  return t;
}

bool haveAhrs() { return std::ifstream(kAnchors + "/node_modules/ahrs/package.json").good(); }

// Writes the samples CSV of ahrs_anchor.js for a capture.
bool writeSamples(const simrun::Capture& c, const std::string& path) {
  std::ofstream out(path);
  out.precision(17);
  out << "t,dt,gx,gy,gz,ax,ay,az,mx,my,mz,mag,decl,tw,tx,ty,tz\n";
  // Declination: the clean earth field of the first sample turned to ENU.
  const ZvSimTruth& t0 = c.truths.front();
  const ZvQuaternion& q0 = t0.orientation;
  const double* u = t0.earthField;
  // R(q)·u
  const double w = q0.w, x = q0.x, y = q0.y, z = q0.z;
  const double e = (1 - 2 * (y * y + z * z)) * u[0] + 2 * (x * y - w * z) * u[1] + 2 * (x * z + w * y) * u[2];
  const double n = 2 * (x * y + w * z) * u[0] + (1 - 2 * (x * x + z * z)) * u[1] + 2 * (y * z - w * x) * u[2];
  const double decl = std::atan2(e, n) * 180.0 / kPi;
  double mag[3] = {0, 0, 0};
  bool haveMag = false;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const double t = c.truths[i].timeSeconds - t0.timeSeconds;
    const double dt = i ? c.truths[i].timeSeconds - c.truths[i - 1].timeSeconds : 0.0025;
    ZvSdiData s;
    if (!ZvDataPacket_sdiData(&c.packets[i], &s)) return false;
    const ZvQuaternion& dq = s.dq;
    const double sv = std::sqrt(dq.x * dq.x + dq.y * dq.y + dq.z * dq.z);
    const double k = sv > 0 ? 2.0 * std::atan2(sv, dq.w) / sv / dt : 2.0 / dt;
    ZvVector3 m;
    if (ZvDataPacket_calibratedMagneticField(&c.packets[i], &m)) {
      for (int j = 0; j < 3; ++j) mag[j] = m[j];
      haveMag = true;
    }
    const ZvQuaternion& q = c.truths[i].orientation;
    out << t << ',' << dt << ',' << dq.x * k << ',' << dq.y * k << ',' << dq.z * k << ',' << s.dv[0] / dt << ','
        << s.dv[1] / dt << ',' << s.dv[2] / dt << ',' << mag[0] << ',' << mag[1] << ',' << mag[2] << ','
        << (haveMag ? 1 : 0) << ',' << decl << ',' << q.w << ',' << q.x << ',' << q.y << ',' << q.z << '\n';
  }
  return bool(out);
}

// Madgwick's (first) and Mahony's estimates from the CSV of ahrs_anchor.js run.
bool readAnchor(const std::string& path, const simrun::Capture& c, std::vector<simrun::Estimate>& madgwick,
                std::vector<simrun::Estimate>& mahony) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    if (!std::getline(in, line)) return false;
    double v[9];
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &v[8]) != 9)
      return false;
    for (int f = 0; f < 2; ++f) {
      simrun::Estimate e;
      e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
      e.valid = v[0] != 0;
      e.q = ZvQuaternion{v[1 + 4 * f], v[2 + 4 * f], v[3 + 4 * f], v[4 + 4 * f]};
      // The anchors give no free acceleration: the truth's, so that only orientation counts.
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = c.truths[i].freeAcceleration[k];
      (f ? mahony : madgwick).push_back(e);
    }
  }
  return true;
}

std::vector<simrun::Estimate> coreEstimates(const simrun::Capture& c) {
  const coretest::Inputs in;
  zorvek::fusacore::FusaCorePipeline f(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  std::vector<simrun::Estimate> out;
  out.reserve(c.packets.size());
  ZvDataPacket p;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    f.step(c.packets[i], p);
    simrun::Estimate e;
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    e.valid = f.output.filterValid;
    e.q = f.output.q_ls;
    for (int k = 0; k < 3; ++k) e.freeAcc[k] = f.output.freeAcc_l[k];
    out.push_back(e);
  }
  return out;
}

// anchor_gains.json: one line per world, {"beta": b, "kp": p, "ki": i}.
std::map<std::string, Gains> readGains() {
  std::map<std::string, Gains> g;
  std::ifstream in(kAnchors + "/anchor_gains.json");
  std::string line;
  while (std::getline(in, line)) {
    char name[64];
    Gains x;
    if (std::sscanf(line.c_str(), " \"%63[a-z]\": {\"beta\": %lf, \"kp\": %lf, \"ki\": %lf}", name, &x.beta, &x.kp,
                    &x.ki) == 4)
      g[name] = x;
  }
  return g;
}

double seconds() {
  const char* s = std::getenv("ZV_ANCHOR_SECONDS");
  return s ? std::atof(s) : 60.0;
}

std::string node() { return "node " + kAnchors + "/ahrs_anchor.js"; }

}  // namespace

TEST(AnchorTable, CoreBesideMadgwickAndMahony) {
  if (std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "tuning";
  ASSERT_TRUE(haveAhrs()) << "the npm package ahrs is missing under " << kAnchors << " (scripts/install-deps.sh)";
  const std::map<std::string, Gains> gains = readGains();
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::printf("%-10s %-9s %10s %10s %10s %8s\n", "world", "filter", "total rms", "tilt rms", "head rms", "valid");
  for (const char* w : kWorlds) {
    ASSERT_EQ(gains.count(w), 1u) << w;
    const Gains& g = gains.at(w);
    const simrun::Capture c = simrun::capture(simrun::worldsDir() + "/" + w + ".zva", "sim:2", seconds());
    ASSERT_EQ(c.error, "") << w;
    ASSERT_GT(c.packets.size(), 400u * 35) << w;
    const std::string samples = dir + "/" + w + "_samples.csv", anchor = dir + "/" + w + "_ahrs.csv";
    ASSERT_TRUE(writeSamples(c, samples)) << w;
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << node() << " run " << samples << " " << anchor << " " << g.beta << " " << g.kp << " " << g.ki;
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    std::vector<simrun::Estimate> est[3];
    est[0] = coreEstimates(c);
    ASSERT_TRUE(readAnchor(anchor, c, est[1], est[2])) << w;
    const char* const names[] = {"fusacore", "Madgwick", "Mahony"};
    for (int f = 0; f < 3; ++f) {
      const simrun::Errors e = simrun::orientationErrors(c.truths, est[f]);
      std::printf("%-10s %-9s %10.4f %10.4f %10.4f %8d\n", w, names[f], e.total.rms, e.tilt.rms, e.heading.rms, e.valid);
      EXPECT_GT(e.valid, 0) << w << " " << names[f];
      EXPECT_EQ(e.nonFiniteValid, 0) << w << " " << names[f];
      // The same statistics from python.
      const std::string csv = dir + "/" + w + "_" + names[f] + ".csv";
      ASSERT_TRUE(simrun::writeCsv(csv, c.truths, est[f]));
      const std::map<std::string, double> py = simrun::pythonErrors(csv), cc = simrun::asMap(e);
      ASSERT_FALSE(py.empty()) << csv;
      for (const auto& kv : cc) {
        ASSERT_EQ(py.count(kv.first), 1u) << kv.first;
        EXPECT_LE(std::fabs(py.at(kv.first) - kv.second), 1e-9 * std::max(1.0, std::fabs(kv.second)))
            << w << " " << names[f] << " " << kv.first;
      }
      std::remove(csv.c_str());
    }
    std::fflush(stdout);
    std::remove(samples.c_str());
    std::remove(anchor.c_str());
  }
  ::rmdir(dir.c_str());
}

// Tunes the anchors' gains per world on the tuning seed and writes anchor_gains.json.
TEST(AnchorTable, TuneGains) {
  if (!std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "ZV_ANCHOR_TUNE=1 tunes the gains";
  ASSERT_TRUE(haveAhrs());
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::ostringstream json;
  json << "{\n  \"tuningSeed\": " << kTuningSeed << ",\n";
  for (size_t i = 0; i < sizeof kWorlds / sizeof *kWorlds; ++i) {
    const char* w = kWorlds[i];
    const std::string world = simrun::withSeed(simrun::worldsDir() + "/" + w + ".zva", kTuningSeed, dir);
    ASSERT_FALSE(world.empty());
    const simrun::Capture c = simrun::capture(world, "sim:2", seconds());
    ASSERT_EQ(c.error, "") << w;
    const std::string samples = dir + "/" + w + "_samples.csv", result = dir + "/" + w + "_gains.json";
    ASSERT_TRUE(writeSamples(c, samples));
    const std::string cmd = node() + " tune " + samples + " 30 > " + result;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(result);
    std::string line;
    ASSERT_TRUE(bool(std::getline(in, line)));
    json << "  \"" << w << "\": " << line << (i + 1 < sizeof kWorlds / sizeof *kWorlds ? ",\n" : "\n");
    std::printf("%s: %s\n", w, line.c_str());
    std::remove(samples.c_str());
    std::remove(result.c_str());
    std::remove(world.c_str());
  }
  json << "}\n";
  std::ofstream(kAnchors + "/anchor_gains.json") << json.str();
  ::rmdir(dir.c_str());
}
