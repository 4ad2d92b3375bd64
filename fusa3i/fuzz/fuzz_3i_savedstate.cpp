// A saved 3i filter state (text settings) restored into a filter object of the built-in
// "general" profile, which then steps 1000 packets of a turning unit. Construction either
// succeeds or throws a ZvException; every packet then carries either the zero
// quaternion with the valid bit clear or a finite unit quaternion, and the state the
// filter saves reads back into a filter of the same profile.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filterframe.h"
#include "fusa3ifilterimplementation.h"
#include "sdi.h"
#include "../tests/unit_record.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace zorvek {
namespace fusa3i {
extern const filterframe::LibraryTraits kTraits;
}
}  // namespace zorvek

namespace {

using Record = fusa3itest::UnitRecord;

const filterframe::ProfileRegistry& registry() {
  static filterframe::ProfileRegistry* r = [] {
    auto* reg = new filterframe::ProfileRegistry(fusa3i::kTraits);
    reg->loadFilterProfiles(ZvString());
    return reg;
  }();
  return *r;
}

void check(AbstractFilter& f) {
  for (int i = 0; i < 1000; ++i) {
    const double t = i * 0.0025;
    ZvDataPacket p;
    ZvSdiData sdi;
    Quaternion dq;
    Vector3 dv;
    sdiDelta(Vector3(0.3 * std::sin(t), 0.2, 9.81), Vector3(0.5 * std::cos(t), 0.4, -0.3), dq, dv, 0.0025);
    sdi.dq = dq;
    for (int k = 0; k < 3; ++k) sdi.dv.storage[k] = dv[k];
    ZvDataPacket_setSdiData(&p, &sdi);
    if (i % 4 == 3) {
      const Vector3 m(0.2, 0.5 * std::cos(t), -0.8);
      ZvDataPacket_setCalibratedMagneticField(&p, &m);
    }
    f.oneStep(p, i % 8);
    ZvQuaternion q;
    ZvDataPacket_orientationQuaternion(&p, &q, 0);
    const double n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    const bool valid = (ZvDataPacket_status(&p) & 0x02) != 0;
    if (n2 == 0.0 ? valid : !(std::isfinite(n2) && std::fabs(n2 - 1.0) < 1e-6)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  SettingsFile saved;
  saved.readZvaString(std::string(reinterpret_cast<const char*>(data), size), "", "");
  Record record;
  const SettingsFile empty;
  std::unique_ptr<Fusa3iFilterImplementation> f;
  try {
    f.reset(new Fusa3iFilterImplementation(registry(), &record, 400, ZvString(), empty, saved));
  } catch (const ZvException&) {
    return 0;
  }
  check(*f);
  SettingsFile again;
  f->saveState(again);
  std::unique_ptr<Fusa3iFilterImplementation> g(
      new Fusa3iFilterImplementation(registry(), &record, 400, ZvString(), empty, again));
  if (f->isInitialized() != g->isInitialized()) std::abort();
  return 0;
}
