// The samples of the 3hm accuracy anchor: sim:6 runs of the wired KTb2 unit (still,
// tumbling, tumbling with a hard iron the filter estimates in use), each packet's
// calibrated rate of turn, acceleration and field at 100 Hz with the simulator's truth
// and the 3hm library's orientation ("human") of that packet, in the CSV form the anchor
// script reads. One CSV per world:
//   fusa3hm_anchor_samples <worlds folder> <output folder>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "filterframe.h"
#include "fusa3hmfilterimplementation.h"
#include "simrun.h"
#include "spexmanager.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace {

bool writeRun(const std::string& world, bool ironInUse, const std::string& csv) {
  const simrun::Capture c = simrun::capture(world, "sim:6");
  if (!c.error.empty() || c.packets.empty()) {
    std::fprintf(stderr, "%s: %s\n", world.c_str(), c.error.c_str());
    return false;
  }
  filterframe::ProfileRegistry registry(fusa3hm::kFusa3hmTraits);
  if (registry.loadFilterProfiles(ZvString()) != 0) return false;
  if (ironInUse) {
    SettingsFile tree = registry.tree();
    tree.setSetting("FUSA.sc40.fv0_1.doOrvInUse", Variant(true));
    registry.setFilterProfiles(tree);
  }
  SpexManager spex;
  if (!spex.initialize(5)) return false;
  spex.spex()->setDeviceId(0x01200008);
  unsigned char code[20] = {'K', 'T', 'b', '2', '-', 'A', '1', 'G', '2'};
  spex.spex()->setProductCode(code);
  spex.spex()->setHardwareVersion(0x0100);
  std::unique_ptr<Fusa3hmFilterImplementation> filter;
  try {
    filter.reset(new Fusa3hmFilterImplementation(registry, spex.spex(), 100, ZvString("human"), SettingsFile(),
                                                 SettingsFile()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  FILE* out = std::fopen(csv.c_str(), "w");
  if (!out) return false;
  simrun::writeAnchorHeader(out);
  for (size_t i = 0; i < c.packets.size(); ++i) {
    ZvDataPacket p(c.packets[i]);
    Vector3 a, w, m;
    if (!ZvDataPacket_calibratedAcceleration(&p, &a) || !ZvDataPacket_calibratedGyroscopeData(&p, &w) ||
        !ZvDataPacket_calibratedMagneticField(&p, &m))
      continue;
    filter->oneStep(p, ZV_RESET_NONE);
    simrun::AnchorRow row;
    row.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    for (int k = 0; k < 3; ++k) row.gyr[k] = w[k], row.acc[k] = a[k], row.mag[k] = m[k];
    row.truth = c.truths[i].orientation;
    row.valid = (ZvDataPacket_status(&p) & 0x02) != 0;
    ZvDataPacket_orientationQuaternion(&p, &row.estimate, 0);
    simrun::writeAnchorRow(out, row);
  }
  std::fclose(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <worlds folder> <output folder>\n", argv[0]);
    return 2;
  }
  struct Run {
    const char* world;
    bool ironInUse;
  };
  for (const Run& r : {Run{"ktb2_still", false}, Run{"ktb2_tumble", false}, Run{"ktb2_iron", true}}) {
    const std::string csv = std::string(argv[2]) + "/sim6_" + r.world + ".csv";
    if (!writeRun(std::string(argv[1]) + "/" + r.world + ".zva", r.ironInUse, csv)) return 1;
    std::printf("%s\n", csv.c_str());
  }
  return 0;
}
