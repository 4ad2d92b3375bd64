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
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ahrsanchors.h"
#include "core_fixture.h"
#include "corepipeline.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

namespace {

constexpr int64_t kTuningSeed = 1;
const char* const kWorlds[] = {"still", "turn", "tumble", "mixed", "disturbed", "iron"};

std::string tempDir() {
  std::string t = "/tmp/fusacore_anchors_XXXXXX";
  if (!::mkdtemp(&t[0])) return std::string();
  return t;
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

double seconds() {
  const char* s = std::getenv("ZV_ANCHOR_SECONDS");
  return s ? std::atof(s) : 60.0;
}

}  // namespace

TEST(AnchorTable, CoreBesideMadgwickAndMahony) {
  if (std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "tuning";
  ASSERT_TRUE(simrun::haveAhrs()) << "the npm package ahrs is missing under " << simrun::anchorsDir()
                                  << " (scripts/install-deps.sh)";
  const std::map<std::string, simrun::AnchorGains> gains = simrun::readAnchorGains();
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::printf("%-10s %-9s %10s %10s %10s %8s\n", "world", "filter", "total rms", "tilt rms", "head rms", "valid");
  // The worlds' captures first, so that one run of node gives both anchors on all of them.
  std::vector<simrun::Capture> captures;
  std::vector<simrun::AnchorRun> anchors(std::size(kWorlds));
  for (size_t k = 0; k < std::size(kWorlds); ++k) {
    const char* w = kWorlds[k];
    ASSERT_EQ(gains.count(w), 1u) << w;
    captures.push_back(simrun::capture(simrun::worldsDir() + "/" + w + ".zva", "sim:2", seconds()));
    const simrun::Capture& c = captures.back();
    ASSERT_EQ(c.error, "") << w;
    ASSERT_GT(c.packets.size(), 400u * 35) << w;
    anchors[k].gains = gains.at(w);
  }
  for (size_t k = 0; k < captures.size(); ++k) anchors[k].capture = &captures[k];
  std::string error;
  ASSERT_TRUE(simrun::runAhrsAnchors(anchors, dir, &error)) << error;
  for (size_t k = 0; k < std::size(kWorlds); ++k) {
    const char* w = kWorlds[k];
    const simrun::Capture& c = captures[k];
    const std::vector<simrun::Estimate> core = coreEstimates(c);
    const std::vector<simrun::Estimate>* est[3] = {&core, &anchors[k].madgwick, &anchors[k].mahony};
    const char* const names[] = {"fusacore", "Madgwick", "Mahony"};
    std::vector<simrun::ReportFilter> rows;
    for (int f = 0; f < 3; ++f) rows.push_back({names[f], simrun::orientationErrors(c.truths, *est[f]), est[f]});
    for (const std::string& failure : simrun::reportRows(w, rows, c.truths, dir)) EXPECT_EQ(failure, "") << w;
    std::fflush(stdout);
  }
  ::rmdir(dir.c_str());
}

// Tunes the anchors' gains per world on the tuning seed and writes anchor_gains.json.
TEST(AnchorTable, TuneGains) {
  if (!std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "ZV_ANCHOR_TUNE=1 tunes the gains";
  ASSERT_TRUE(simrun::haveAhrs());
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::map<std::string, simrun::AnchorGains> tuned;
  for (const char* w : kWorlds) {
    const std::string world = simrun::withSeed(simrun::worldsDir() + "/" + w + ".zva", kTuningSeed, dir);
    ASSERT_FALSE(world.empty());
    const simrun::Capture c = simrun::capture(world, "sim:2", seconds());
    ASSERT_EQ(c.error, "") << w;
    std::string error;
    ASSERT_TRUE(simrun::tuneAhrsAnchors(c, 30, dir, tuned[w], &error)) << w << ": " << error;
    std::printf("%s: beta %g, kp %g, ki %g\n", w, tuned[w].beta, tuned[w].kp, tuned[w].ki);
    std::remove(world.c_str());
  }
  ASSERT_TRUE(simrun::writeAnchorGains(kTuningSeed, tuned));
  ::rmdir(dir.c_str());
}
