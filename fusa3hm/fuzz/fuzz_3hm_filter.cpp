// Bytes as a mutated saved state and a packet stream for a 3hm filter object of a wired
// unit. The first bytes pick settings of a saved state from a real run and replace them
// (numbers, NaN, a matrix of the wrong size, removal); the rest are packets: counter
// steps (repeats and reorders among them), calibrated data and field with NaN, infinities
// and huge values, status words and reset methods. Properties: creation never fails on a
// saved state, a step never throws, a written orientation is a finite unit quaternion,
// bit 0x2 never stands beside a non-finite result, and a state saved afterwards
// restores a filter again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "filterframe.h"
#include "fusa3hmfilterimplementation.h"
#include "spexmanager.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace {

struct Fixture {
  Fixture() : registry(fusa3hm::kFusa3hmTraits) {
    if (registry.loadFilterProfiles(ZvString()) != 0) std::abort();
    if (!spex.initialize(5)) std::abort();
    spex.spex()->setDeviceId(0x01200008);
    unsigned char code[20] = {};
    std::memcpy(code, "KTb2-A1G2", 9);
    spex.spex()->setProductCode(code);
    spex.spex()->setHardwareVersion(0x0100);
    std::unique_ptr<AbstractFilter> f(create(SettingsFile()));
    if (!f) std::abort();
    for (int i = 0; i < 300; ++i) {
      ZvDataPacket p = packet(i, 0.1 * std::sin(0.05 * i), 0.2, 9.81, 0.3, -0.1 * std::cos(0.03 * i), 0.2);
      f->oneStep(p, ZV_RESET_NONE);
    }
    f->saveState(saved);
    if (saved.empty()) std::abort();
    saved.flattened(keys, "");
  }
  AbstractFilter* create(const SettingsFile& state) {
    return new Fusa3hmFilterImplementation(registry, spex.spex(), 100, ZvString("human"), SettingsFile(), state);
  }
  static ZvDataPacket packet(int64_t counter, double ax, double ay, double az, double wx, double wy, double wz) {
    ZvDataPacket p;
    p.sampleCounter = counter;
    Vector3 a(ax, ay, az), w(wx, wy, wz), m(0.05, 0.38, -0.92);
    ZvDataPacket_setCalibratedAcceleration(&p, &a);
    ZvDataPacket_setCalibratedGyroscopeData(&p, &w);
    ZvDataPacket_setCalibratedMagneticField(&p, &m);
    ZvDataPacket_setStatus(&p, 0);
    return p;
  }
  filterframe::ProfileRegistry registry;
  SpexManager spex;
  SettingsFile saved;
  SettingsFile::FlatMap keys;
};

double value(const uint8_t* b) {
  static const double special[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 0.0, 1.0, -1.0};
  if (b[0] < 24) return special[b[0] % 8];
  int16_t v;
  std::memcpy(&v, b + 1, 2);
  return v / 1000.0;
}

bool finiteUnit(const ZvQuaternion& q) {
  const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  return std::isfinite(n) && std::fabs(n - 1.0) < 1e-6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  size_t pos = 0;
  SettingsFile state(fx.saved);
  const size_t edits = size > 0 ? data[pos++] % 6 : 0;
  for (size_t e = 0; e < edits && pos + 4 <= size; ++e, pos += 4) {
    auto it = fx.keys.begin();
    uint16_t k;
    std::memcpy(&k, data + pos, 2);
    std::advance(it, k % fx.keys.size());
    const uint8_t how = data[pos + 2];
    if (how % 4 == 0)
      state.clear(it->first);
    else if (how % 4 == 1)
      state.setSetting(it->first, Variant(Matrix(2, 2)));
    else
      state.setSetting(it->first, Variant(value(data + pos + 1)));
  }
  std::unique_ptr<AbstractFilter> f(fx.create(state));
  int64_t counter = 1000;
  for (; pos + 16 <= size; pos += 16) {
    const uint8_t* b = data + pos;
    counter += static_cast<int8_t>(b[0]) % 4;
    ZvDataPacket p = Fixture::packet(counter, value(b + 1), value(b + 3), 9.81 + value(b + 5), value(b + 7),
                                     value(b + 9), value(b + 11));
    if (b[13] & 1) {
      Vector3 m(value(b + 13), 0.4, -0.9);
      ZvDataPacket_setCalibratedMagneticField(&p, &m);
    }
    ZvDataPacket_setStatus(&p, static_cast<uint32_t>(b[14]) << 8);
    f->oneStep(p, static_cast<ZvResetMethod>(b[15] % 9));
    ZvQuaternion q;
    const bool hasQ = ZvDataPacket_orientationQuaternion(&p, &q, 0) != 0;
    if (hasQ && !finiteUnit(q)) std::abort();
    // The input never sets bit 0x2: only a step that wrote its orientation may.
    if ((ZvDataPacket_status(&p) & 0x2u) && !hasQ) std::abort();
  }
  SettingsFile again;
  f->saveState(again);
  std::unique_ptr<AbstractFilter> g(fx.create(again));
  if (!g) std::abort();
  return 0;
}
