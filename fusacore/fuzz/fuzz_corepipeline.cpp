// Bytes as a stream of packets for the core pipeline built from the built-in profiles:
// increments, magnetic field, sample times and status words taken from the input,
// with NaN, infinities and huge values among them. Properties: step returns 0 or 1, a
// packet it refuses leaves the state's sample time alone, and nothing non-finite is
// ever marked valid, in the pipeline's output or in the packet. The same packets go
// through a filter object of createFilter for sim:2's record, whose sensor and local
// alignments (among them zero and NaN) follow the input's size, with resets from the
// packets' flags: its orientation is a finite unit quaternion, the identity in a step
// with an alignment reset.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "builtin_tree.h"
#include "corepipeline.h"
#include "filterframe.h"
#include "fusacore_library.h"
#include "spexmanager.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvenums.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

struct Trees {
  Trees() {
    readBuiltInTree(tree);
    user.readFromFile(tree.subTree("FUSA.user"), "");
    hw = tree.subTree("FUSA.LumoSeries.hw1_0");
    base = tree.subTree("FUSA.responsive.fv1_0");
  }
  SettingsFile tree, hw, base, none;
  FusaUserParams user;
};

// The library's interface object over the built-in profiles.
struct Library {
  Library() : registry(fusacore::kTraits), ptr(&registry), api(fusacore::kTraits, &ptr) {
    if (registry.loadFilterProfiles(ZvString()) != 0) std::abort();
  }
  filterframe::ProfileRegistry registry;
  filterframe::ProfileRegistry* ptr;
  filterframe::FrameInterface api;
};

const Quaternion kAlignments[] = {Quaternion(1, 0, 0, 0), Quaternion(0.9, 0.2, -0.3, 0.25), Quaternion(0, 0, 0, 0),
                                  Quaternion(std::nan(""), 0, 0, 0), Quaternion(0, 3, 4, 0)};
const ZvResetMethod kResets[] = {ZV_RESET_NONE, ZV_RESET_HEADING, ZV_RESET_ALIGNMENT, ZV_RESET_STORE_ALIGNMENT};

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
  bool more() const { return m_n > 0; }
  uint8_t byte() {
    if (!m_n) return 0;
    --m_n;
    return *m_d++;
  }
  uint32_t u32() { return uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24; }
  // Mostly small plausible values, sometimes the raw float with its specials.
  double value(double scale) {
    const uint8_t kind = byte();
    if (kind < 200) return (int8_t(byte())) * scale / 128.0;
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }

 private:
  const uint8_t* m_d;
  size_t m_n;
};

bool finiteQ(const ZvQuaternion& q) {
  return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Trees trees;
  FusaCorePipeline f(trees.user, trees.hw, "A2G4", trees.base, trees.none, trees.none);
  static Library library;
  SpexManager record;
  if (!record.initialize(5)) std::abort();
  record.spex()->setDeviceId(0x06780003);
  const unsigned char code[20] = "KTa-X-A2G4";
  record.spex()->setProductCode(code);
  record.spex()->setHardwareVersion(0x0100);
  record.spex()->setQuatRotSensor(kAlignments[size % 5]);
  record.spex()->setQuatRotLocal(kAlignments[(size / 5) % 5]);
  std::unique_ptr<AbstractFilter> object(
      library.api.createFilter(record.spex(), 400, "responsive", SettingsFile(), SettingsFile()));
  if (!object) std::abort();
  Reader r(data, size);
  uint32_t t = 1000;
  int packets = 0;
  while (r.more() && packets++ < 4000) {
    const uint8_t flags = r.byte();
    ZvDataPacket in, out;
    ZvDataPacket_construct(&in);
    ZvDataPacket_construct(&out);
    if (!(flags & 1)) {
      const double a = r.value(0.02);  // rotation about x per sample, rad
      ZvSdiData sdi;
      sdi.dq = ZvQuaternion{std::cos(a / 2), std::sin(a / 2), r.value(0.01), r.value(0.01)};
      if (flags & 8) sdi.dq.w = r.value(2.0);
      for (int i = 0; i < 3; ++i) sdi.dv.storage[i] = r.value(0.05);
      sdi.dv.storage[2] += 0.0245;
      ZvDataPacket_setSdiData(&in, &sdi);
    }
    t += (flags & 4) ? r.u32() : 25;
    const uint8_t b[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
    ZvDataPacket_setItem(&in, ZV_DID_SAMPLE_TIME_FINE, b, 4);
    if (flags & 2) {
      ZvVector3 m(0.03 + r.value(0.5), 0.34 + r.value(0.5), -0.94 + r.value(0.5));
      ZvDataPacket_setCalibratedMagneticField(&in, &m);
    }
    ZvDataPacket_setStatus(&in, (flags & 16) ? r.u32() : 0x3);
    const uint16_t duration = (flags & 32) ? r.byte() : 0;
    if (flags & 32) f.setNoRotationDuration(duration);
    const uint64_t before = f.lastSampleTime;
    const int rc = f.step(in, out);
    if (rc != 0 && rc != 1) std::abort();
    if (rc == 0 && f.lastSampleTime != before) std::abort();
    const FusaCoreOutput& o = f.output;
    if (o.filterValid && (!finiteQ(o.q_ls) || !std::isfinite(o.freeAcc_l[0]) || !std::isfinite(o.freeAcc_l[1]) ||
                          !std::isfinite(o.freeAcc_l[2])))
      std::abort();
    if (ZvDataPacket_status(&out) & 0x2) {
      ZvQuaternion q;
      if (rc != 1 && !(ZvDataPacket_status(&in) & 0x2)) std::abort();
      if (rc == 1 && (!ZvDataPacket_orientationQuaternion(&out, &q, 0) || !finiteQ(q))) std::abort();
    }
    if (flags & 32) object->setNoRotationDuration(duration);
    const ZvResetMethod reset = kResets[flags >> 6];
    object->oneStep(in, reset);
    ZvQuaternion q;
    if (ZvDataPacket_orientationQuaternion(&in, &q, 0)) {
      const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
      if (!finiteQ(q) || std::fabs(n - 1.0) > 1e-6) std::abort();
      if (reset == ZV_RESET_ALIGNMENT && std::fabs(std::fabs(q.w) - 1.0) > 1e-6) std::abort();
    }
    ZvDataPacket_destruct(&in);
    ZvDataPacket_destruct(&out);
  }
  return 0;
}
