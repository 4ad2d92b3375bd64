// The mapping estimator on hostile inputs: the fuzzer chooses a distortion, noise,
// motion and count for the simulator's sensor model, then spoils rows with NaN,
// infinities, huge and tiny values, collinear or equal rows. Properties: run returns a
// grade from 0 to 3, a valid result has finite D and o, and only std::bad_alloc may
// leave run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "emberorv.h"
#include "zorvekdeviceapi/zvsimulator.h"

// The program and the shared libraries it loads (device interface, solver) each hold
// their own copy of the basic types, so the exception class's vtable is registered
// twice, identical by construction; the sanitizer's check for one definition per name
// would stop every run on it.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  // A value in [lo, hi] from one byte.
  double in(double lo, double hi) { return lo + (hi - lo) * byte() / 255.0; }
};

const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1e-300, 0.0, 1e150};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  ZvSimWorld world;
  ZvSimulator_defaultWorld(&world);
  ZvSimDeviceConfig c = world.devices[0];
  c.motion = r.byte() % 3;
  c.turnRate = r.in(0.0, 3.0);
  for (double& d : c.softIron) d = r.in(-2.0, 2.0);
  for (double& o : c.hardIron) o = r.in(-3.0, 3.0);
  c.dipDeg = r.in(-90.0, 90.0);
  c.magNoise = r.in(0.0, 0.05);
  c.oriNoise = r.in(0.0, 0.01);
  const int kind = r.byte() % 4;
  const int count = kind == 0 ? 6 : 20 + r.byte() * 4;
  std::vector<double> field(3 * static_cast<size_t>(count));
  std::vector<ZvQuaternion> q(static_cast<size_t>(count));
  if (!ZvSimulator_sensorSamples(&c, r.byte(), 50, count, field.data(), q.data())) return 0;
  zorvek::Matrix mag(count, 3), zvec(count, 3);
  for (int i = 0; i < count; ++i) {
    zorvek::Matrix3x3 rot;
    rot.setQuat(q[static_cast<size_t>(i)]);
    for (int k = 0; k < 3; ++k) {
      mag(i, k) = field[3 * static_cast<size_t>(i) + k];
      zvec(i, k) = rot(2, k);
    }
  }
  if (kind == 2) {  // collinear rows
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < 3; ++k) mag(i, k) = mag(0, k) * (1.0 + 0.01 * i);
  } else if (kind == 3) {  // equal rows
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < 3; ++k) mag(i, k) = mag(0, k);
  }
  // Spoiled elements: (row, column, special value) triples from the rest of the input.
  while (r.pos + 3 <= r.size) {
    const int row = r.byte() % count, col = r.byte() % 3;
    const double v = kSpecial[r.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    (r.byte() & 1 ? zvec : mag)(row, col) = v;
  }

  // The estimator reports failed checks on standard output.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  EmberOrv orv;
  try {
    orv.run(mag, zvec);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const EmberOrvOutput* result = orv.getOutput();
  if (result->result < 0 || result->result > 3) __builtin_trap();
  if (result->valid && (!result->D.isValid(0.0) || !result->o.isValid(0.0))) __builtin_trap();
  return 0;
}
