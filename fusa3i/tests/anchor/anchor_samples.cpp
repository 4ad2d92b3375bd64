// The samples of the accuracy anchor: sim:5 runs of the still, turning and tumbling worlds
// cut into 100 Hz windows (the windows the 3i filter steps on), each with the rate and
// specific force of the window's summed increments, the field sample ending it, the
// simulator's truth and the 3i library's orientation for that packet. One CSV per world:
//   anchor_samples <worlds folder> <output folder>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "filterframe.h"
#include "fusa3ifilterimplementation.h"
#include "simrun.h"
#include "unit_record.h"
#include "zvtypes/zvdatapacket.h"

namespace zorvek {
namespace fusa3i {
extern const filterframe::LibraryTraits kTraits;
}
}  // namespace zorvek

using namespace zorvek;

namespace {

bool writeRun(const std::string& world, const std::string& csv) {
  const simrun::Capture c = simrun::capture(world, "sim:5");
  if (!c.error.empty() || c.packets.empty()) {
    std::fprintf(stderr, "%s: %s\n", world.c_str(), c.error.c_str());
    return false;
  }
  filterframe::ProfileRegistry registry(fusa3i::kTraits);
  if (registry.loadFilterProfiles(ZvString()) != 0) return false;
  filterframe::ProfileRegistry* pointer = &registry;
  filterframe::FrameInterface api(fusa3i::kTraits, &pointer);
  fusa3itest::UnitRecord record;
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> filter(api.createFilter(&record, 400, ZvString(), empty, empty));
  if (!filter) return false;
  FILE* out = std::fopen(csv.c_str(), "w");
  if (!out) return false;
  simrun::writeAnchorHeader(out);
  Quaternion dq(1.0, 0.0, 0.0, 0.0);
  Vector3 dv(0.0, 0.0, 0.0);
  int summed = 0;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    ZvDataPacket p(c.packets[i]);
    ZvSdiData sdi;
    ZvDataPacket_sdiData(&p, &sdi);
    // dv in the frame at the window's start, as the filter's window sums it.
    Vector3 turned;
    turned.setRotateVecByQuat(sdi.dv, dq);
    for (int k = 0; k < 3; ++k) dv[k] += turned[k];
    dq = dq.selfMulQuat(Quaternion(sdi.dq));
    ++summed;
    filter->oneStep(p, ZV_RESET_NONE);
    if (!ZvDataPacket_containsCalibratedMagneticField(&p)) continue;
    const double T = summed / 400.0;
    if (summed == 4) {
      // The rotation vector of the window over its length.
      Quaternion u = dq;
      if (u.w < 0) u = Quaternion(-u.w, -u.x, -u.y, -u.z);
      const double s = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
      const double angle = 2.0 * std::atan2(s, u.w);
      const double k = s > 0 ? angle / s / T : 2.0 / T;
      Vector3 m;
      ZvDataPacket_calibratedMagneticField(&p, &m);
      simrun::AnchorRow row;
      row.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
      const double g[3] = {k * u.x, k * u.y, k * u.z};
      for (int j = 0; j < 3; ++j) row.gyr[j] = g[j], row.acc[j] = dv[j] / T, row.mag[j] = m[j];
      row.truth = c.truths[i].orientation;
      row.valid = (ZvDataPacket_status(&p) & 0x02) != 0;
      ZvDataPacket_orientationQuaternion(&p, &row.estimate, 0);
      simrun::writeAnchorRow(out, row);
    }
    dq = Quaternion(1.0, 0.0, 0.0, 0.0);
    dv = Vector3(0.0, 0.0, 0.0);
    summed = 0;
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
  for (const char* name : {"sim5_still", "sim5_turn", "sim5_tumble"}) {
    const std::string csv = std::string(argv[2]) + "/" + name + ".csv";
    if (!writeRun(std::string(argv[1]) + "/" + name + ".zva", csv)) return 1;
    std::printf("%s\n", csv.c_str());
  }
  return 0;
}
