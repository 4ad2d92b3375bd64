// Packet streams through the 700 filter object: each record of the input is one packet
// (a selector byte, then the values it names: increments, field, pressure, a satellite
// fix, the status word, the reset method and a no-rotation request). Whatever the values,
// oneStep returns, an orientation it writes is a finite unit quaternion, a position a
// finite one, and the filter mode it writes into the status word one of 0, 1 and 3.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filterframe.h"
#include "fusa700filterimplementation.h"
#include "spex6.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;

namespace zorvek {
namespace fusa700 {
extern const filterframe::LibraryTraits kTraits700;
}
}  // namespace zorvek

namespace {

class FuzzUnit700 : public Spex6 {
 public:
  FuzzUnit700() {
    unsigned char raw[20] = {0};
    std::memcpy(raw, "KTa-N-760-A2G4", 14);
    setProductCode(raw);
    setQuatRotSensor(Quaternion(1, 0, 0, 0));
    setQuatRotLocal(Quaternion(1, 0, 0, 0));
    setAccRange(160.0);
    setGyrRange(2000.0);
    setNdAcc(Vector3(0.0006, 0.0006, 0.0008));
    setNdGyr(Vector3(0.007, 0.007, 0.007));
    setSdMag(Vector3(0.005, 0.005, 0.005));
    setBiasCoeffGyr(Vector3(0.005, 0.005, 0.005));
    setSdBiasTauGyr(Vector3(100.0, 100.0, 100.0));
  }
  bool hasDeviceId() const override { return true; }
  uint32_t deviceId() const override { return 0x07880009u; }
};

struct Reader700 {
  const uint8_t* p;
  size_t n;
  bool take(void* out, size_t k) {
    if (n < k) return false;
    std::memcpy(out, p, k);
    p += k, n -= k;
    return true;
  }
  double real(double scale) {
    int16_t v = 0;
    take(&v, 2);
    return v * scale;
  }
};

filterframe::ProfileRegistry& registry700() {
  static filterframe::ProfileRegistry* r = [] {
    auto* reg = new filterframe::ProfileRegistry(fusa700::kTraits700);
    if (reg->loadFilterProfiles(ZvString()) != 0) std::abort();
    return reg;
  }();
  return *r;
}

void putBigEndian700(uint8_t* out, uint32_t v, int w) {
  for (int b = 0; b < w; ++b) out[b] = static_cast<uint8_t>(v >> (8 * (w - 1 - b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzUnit700 unit;
  const SettingsFile empty;
  Fusa700FilterImplementation f(registry700(), &unit, 400, ZvString(), empty, empty);
  Reader700 in{data, size};
  int64_t counter = 0;
  uint8_t sel = 0;
  while (in.take(&sel, 1)) {
    ZvDataPacket pk;
    pk.sampleCounter = ++counter;
    if (sel & 1) {
      ZvSdiData s;
      s.dq = ZvQuaternion{1.0 + in.real(1e-4), in.real(1e-4), in.real(1e-4), in.real(1e-4)};
      for (int i = 0; i < 3; ++i) s.dv.data[i] = in.real(1e-4);
      s.dv.data[2] += 9.81 / 400.0;
      ZvDataPacket_setSdiData(&pk, &s);
    }
    if (sel & 2) {
      double m[3] = {in.real(1e-4), in.real(1e-4), in.real(1e-4)};
      ZvVector mv{m, 3, ZV_DATA_BORROWED};
      ZvDataPacket_setCalibratedMagneticField(&pk, &mv);
    }
    if (sel & 4) {
      // Whole pascals, big-endian, as the device sends them.
      uint8_t pa[4];
      putBigEndian700(pa, static_cast<uint32_t>(101325 + static_cast<int32_t>(in.real(1.0))), 4);
      ZvDataPacket_setItem(&pk, ZV_DID_PRESSURE, pa, 4);
    }
    if (sel & 8) {
      // The selected record fields: fix type, longitude, latitude, heights, accuracies,
      // velocities, at their offsets, big-endian as the packet holds them.
      uint8_t item[sizeof(ZvRawGnssPvtData)] = {0};
      uint32_t v32[10];
      uint8_t fix = 0;
      in.take(&fix, 1);
      in.take(v32, sizeof v32);
      item[20] = fix;
      const int offsets[10] = {23, 27, 31, 35, 39, 43, 47, 51, 55, 67};
      for (int i = 0; i < 10; ++i) putBigEndian700(item + offsets[i], v32[i], 4);
      ZvDataPacket_setItem(&pk, ZV_DID_GNSS_PVT_DATA, item, sizeof item);
    }
    if (sel & 16) {
      uint32_t st = 0;
      in.take(&st, 4);
      ZvDataPacket_setStatus(&pk, st);
    }
    uint8_t reset = 2;
    if (sel & 32) in.take(&reset, 1);
    if (sel & 64) {
      uint16_t rot = 0;
      in.take(&rot, 2);
      f.setNoRotationDuration(rot);
    }
    f.oneStep(pk, static_cast<ZvResetMethod>(reset % 9));
    ZvQuaternion q;
    if (ZvDataPacket_orientationQuaternion(&pk, &q, 0)) {
      const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
      if (!std::isfinite(n) || std::fabs(n - 1.0) > 1e-6) {
        std::abort();
      }
    }
    double ll[2];
    ZvVector llv{ll, 2, ZV_DATA_BORROWED};
    if (ZvDataPacket_latitudeLongitude(&pk, &llv) && !(std::isfinite(ll[0]) && std::isfinite(ll[1]))) std::abort();
    // A packet with neither increments nor a fix keeps its own status word.
    const uint32_t mode = (ZvDataPacket_status(&pk) >> 23) & 7u;
    if ((sel & 9) != 0 && mode != 0 && mode != 1 && mode != 3) std::abort();
  }
  SettingsFile saved;
  f.saveState(saved);
  return 0;
}
