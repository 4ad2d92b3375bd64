// The 700 filter's rows of the side-by-side report: sim:7 on the vehicle track processed on
// the host with "General", and the same packets' increments and fields given to Madgwick's
// and Mahony's filters of the npm package "ahrs" (gains "vehicle" of anchor_gains.json,
// tuned on another seed). The table is a report, not a gate (the 700 filter's bounds are
// asserted by its library tests); python recomputes the statistics. ZV_ANCHOR_SECONDS sets
// the run length (default 60 s, errors from 30 s; the world's full 120 s with 0);
// ZV_ANCHOR_TUNE=1 tunes the gains on the tuning seed instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ahrsanchors.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);
constexpr int64_t kTuningSeed = 1;
const char* const kGains = "vehicle";

std::string world() { return std::string(FUSA700_WORLDS_DIR) + "/sim7_track.zva"; }

double seconds() {
  const char* s = std::getenv("ZV_ANCHOR_SECONDS");
  return s ? std::atof(s) : 60.0;
}

std::string tempDir() {
  std::string t = "/tmp/fusa700_anchors_XXXXXX";
  if (!::mkdtemp(&t[0])) return std::string();
  return t;
}

// The host filter's orientation of each packet, valid while the status says so.
std::vector<simrun::Estimate> hostEstimates(const simrun::Capture& c) {
  std::vector<simrun::Estimate> out(c.packets.size());
  for (size_t i = 0; i < c.packets.size(); ++i) {
    simrun::Estimate& e = out[i];
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    ZvQuaternion q;
    e.valid = (ZvDataPacket_status(&c.packets[i]) & 0x2u) != 0 &&
              ZvDataPacket_orientationQuaternion(&c.packets[i], &q, 0);
    if (e.valid) e.q = q;
    // Only orientation counts: the truth's free acceleration.
    for (int k = 0; k < 3; ++k) e.freeAcc[k] = c.truths[i].freeAcceleration[k];
  }
  return out;
}

}  // namespace

TEST(AnchorTable, Fusa700BesideMadgwickAndMahonyOnSim7) {
  (void)kFilterPath;
  if (std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "tuning";
  ASSERT_TRUE(simrun::haveAhrs()) << "the npm package ahrs is missing under " << simrun::anchorsDir()
                                  << " (scripts/install-deps.sh)";
  const std::map<std::string, simrun::AnchorGains> gains = simrun::readAnchorGains();
  ASSERT_EQ(gains.count(kGains), 1u);
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  simrun::HostProcessing host;
  host.profile = "General";
  const simrun::Capture c = simrun::capture(world(), "sim:7", seconds(), host);
  ASSERT_EQ(c.error, "");
  ASSERT_GT(c.packets.size(), 400u * 35);
  std::vector<simrun::Estimate> est[3];
  est[0] = hostEstimates(c);
  std::string error;
  ASSERT_TRUE(simrun::runAhrsAnchors(c, gains.at(kGains), dir, est[1], est[2], &error)) << error;
  std::printf("%-10s %-9s %10s %10s %10s %8s\n", "world", "filter", "total rms", "tilt rms", "head rms", "valid");
  const char* const names[] = {"fusa700", "Madgwick", "Mahony"};
  std::vector<simrun::ReportFilter> rows;
  for (int f = 0; f < 3; ++f) rows.push_back({names[f], simrun::orientationErrors(c.truths, est[f]), &est[f]});
  for (const std::string& failure : simrun::reportRows("sim7", rows, c.truths, dir)) EXPECT_EQ(failure, "");
  std::fflush(stdout);
  ::rmdir(dir.c_str());
}

// Tunes the anchors' gains of sim:7 on the tuning seed into anchor_gains.json.
TEST(AnchorTable, TuneSim7Gains) {
  (void)kFilterPath;
  if (!std::getenv("ZV_ANCHOR_TUNE")) GTEST_SKIP() << "ZV_ANCHOR_TUNE=1 tunes the gains";
  ASSERT_TRUE(simrun::haveAhrs());
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const std::string seeded = simrun::withSeed(world(), kTuningSeed, dir);
  ASSERT_FALSE(seeded.empty());
  const simrun::Capture c = simrun::capture(seeded, "sim:7", seconds());
  ASSERT_EQ(c.error, "");
  simrun::AnchorGains g;
  std::string error;
  ASSERT_TRUE(simrun::tuneAhrsAnchors(c, 30, dir, g, &error)) << error;
  std::printf("%s: beta %g, kp %g, ki %g\n", kGains, g.beta, g.kp, g.ki);
  ASSERT_TRUE(simrun::writeAnchorGains(kTuningSeed, {{kGains, g}}));
  std::remove(seeded.c_str());
  ::rmdir(dir.c_str());
}
