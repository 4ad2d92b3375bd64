// The 700 engine allocates nothing per step: 10^5 steps with satellite fixes, pressure and
// field samples.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "test_alloc_counter.h"

using namespace zorvek;

TEST(Fusa700EngineAlloc, StepsAllocateNothing) {
  // Shows that the counter does see an allocation; otherwise the zero expected below would prove
  // nothing.
  ASSERT_GT(alloccount::allocationsOf([] { alloccount::allocateOnPurpose(); }), 0);
  enginefixture::EngineInputs in(400.0);
  using S = Fusa700ScenarioParams;
  in.scenario.setFlag(S::MagFieldUpdate, true);
  in.scenario.setFlag(S::BarometerUpdate, true);
  in.scenario.setFlag(S::HolonomicUpdate, true);
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700SensorData d;
  Fusa700Aiding a;
  const double dt = 0.0025, w = 0.1, v = 5.0;
  auto step = [&](long k) {
    const double t = k * dt;
    // A step lasts 2.5 ms, so whole milliseconds are cut off: k = 1 gives 2 and k = 3 gives 7.
    d.time = static_cast<int64_t>(k * 5 / 2);
    d.dq = Quaternion(std::cos(0.5 * w * dt), 0.0, 0.0, std::sin(0.5 * w * dt));
    // On a circle at constant speed the sideways part is v * w * dt = 0.00125, which fits the
    // turning velocity given in the fixes.
    d.dv = Vector3(0.0, v * w * dt, 9.81 * dt);
    a.magValid = k % 4 == 0;
    a.mag = Vector3(0.38 * std::sin(w * t), 0.38 * std::cos(w * t), -0.92);
    a.gnssValid = k % 100 == 0;
    a.gnss_pos = Vector3(52.0 + 1e-6 * std::sin(w * t), 6.0 + 1e-6 * std::cos(w * t), 40.0);
    a.gnss_vel = Vector3(-v * std::sin(w * t), v * std::cos(w * t), 0.0);
    a.gnss_pAcc[0] = 1.5, a.gnss_pAcc[1] = 2.5, a.gnss_sAcc = 0.1;
    a.baroValid = k % 4 == 1;
    a.baro = 100800.0;
    f.doOneKalmanStep(d, a, rt, out, KalmanStepWhole);
  };
  // The first 1000 steps, with the initialisation and the first fixes, run outside the count, so
  // only the steady state is held to zero allocations.
  for (long k = 0; k < 1000; ++k) step(k);
  const long n = alloccount::allocationsOf([&] {
    for (long k = 1000; k < 101000; ++k) step(k);
  });
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(f.isInitialized());
  EXPECT_EQ(out.filterMode, 3);
}
