// The 3hm filter frame and the in-use hard-iron estimation on hand-made samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fusa3hmfilter.h"
#include "fusa3hmortivo.h"
#include "human_params.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

namespace {

Fusa3hmFilterInput sample(const Vector3& mag, double t, bool validMag = true) {
  Fusa3hmFilterInput in;
  in.sdi.dq = Quaternion(std::cos(0.002 * t), 0.0, 0.0, std::sin(0.002 * t));
  in.sdi.dv = Vector3(0.0, 0.0, 9.81 * 0.01);
  in.sdi.T = 0.01;
  in.mag = mag;
  in.validMag = validMag;
  in.interpSample = false;
  in.clipFlags.flags = 0;
  return in;
}

// A direction on the unit sphere from two angles.
Vector3 onSphere(double a, double b) { return Vector3(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b)); }

}  // namespace

TEST(Fusa3hmFrame, KalmanOnlyOnCompleteWindowsAndInitialisation) {
  FilterParams p = fusa3hmtest::humanParams();
  FilterState state;
  Fusa3hmFilter frame(p, state);
  frame.coldStart();
  Fusa3hmFilterOutput out;
  double tAccum = state.kalmanState.tAccum;
  int kalmanSteps = 0, open = 0;
  for (int i = 0; i < 50; ++i) {
    // Every third sample has no field: its window stays open.
    frame.singleStep(sample(Vector3(0.0, 0.4, -0.9), i, i % 3 != 1), out);
    const bool closed = state.fusaSample->windowComplete, ran = state.kalmanState.tAccum != tAccum;
    EXPECT_TRUE(closed || !ran) << i;
    EXPECT_EQ(ran, closed) << i;
    kalmanSteps += ran;
    open += !closed;
    tAccum = state.kalmanState.tAccum;
  }
  EXPECT_GT(kalmanSteps, 20);
  EXPECT_GT(open, 10);
  EXPECT_TRUE(frame.isInitialized());
  // The user fuser is not asked.
  state.userFuserState.initialized = false;
  EXPECT_TRUE(frame.isInitialized());
  state.kalmanState.doReset = true;
  EXPECT_FALSE(frame.isInitialized());
  state.kalmanState.doReset = false;

  // Write and read back into another frame: parameters and state.
  SettingsFile tree;
  frame.writeToSettingsFile(tree);
  FilterState other;
  Fusa3hmFilter copy(FilterParams(), other);
  copy.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(copy.myParams()->isEqual(*frame.myParams(), 0.0, &why)) << why;
  EXPECT_TRUE(other.isEqual(state, 0.0, &why)) << why;
}

TEST(Fusa3hmFrame, HardIronSlotsStartsAndSwitch) {
  FilterParams p = fusa3hmtest::humanParams();
  p.doOrvInUse = true;
  FilterState state;
  Fusa3hmFilter frame(p, state);
  frame.coldStart();
  Fusa3hmFilterOutput out;
  // Five samples on one plane never complete a slot; each is offered on.
  const double z = 0.2;
  for (int i = 0; i < 5; ++i) {
    const double a = 1.3 * i;
    frame.singleStep(sample(Vector3(0.9 * std::cos(a), 0.9 * std::sin(a), z), i), out);
    EXPECT_EQ(state.inUseOrvState.newBias[0], 0.0) << i;
  }
  EXPECT_EQ(state.inUseOrvState.arrayCounter[0], 3.0);

  // A hard iron o on a clean sphere: the offset follows.
  const Vector3 o(0.12, -0.07, 0.05);
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-M_PI, M_PI), v(-1.2, 1.2);
  for (int i = 0; i < 4000; ++i) {
    const Vector3 d = onSphere(u(g), v(g));
    frame.singleStep(sample(Vector3(d[0] + o[0], d[1] + o[1], d[2] + o[2]), i), out);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(state.calibrationParams->bMag[i], o[i], 0.01) << i;
  EXPECT_FALSE(state.inUseOrvState.isDisturbed);

  Ortivo orv(frame.myParams(), &state);
  orv.hotStart();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(state.calibrationParams->bMag[i], o[i], 0.01) << i;
  orv.coldStart();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(state.calibrationParams->bMag[i], 0.0) << i;
  state.initialState.setSetting("magBias", Variant(Vector3(0.5, 0.0, 0.0)));
  orv.coldStart();
  EXPECT_EQ(state.calibrationParams->bMag[0], 0.5);

  // Switched off: never stepped, only cold-started while uninitialised.
  p.doOrvInUse = false;
  FilterState offState;
  Fusa3hmFilter off(p, offState);
  off.coldStart();
  for (int i = 0; i < 500; ++i) {
    const Vector3 d = onSphere(u(g), v(g));
    off.singleStep(sample(Vector3(d[0] + o[0], d[1] + o[1], d[2] + o[2]), i), out);
  }
  for (ZvSize i = 0; i < offState.inUseOrvState.arrayCounter.size; ++i) EXPECT_EQ(offState.inUseOrvState.arrayCounter[i], 0.0);
  EXPECT_EQ(offState.calibrationParams->bMag[0], 0.0);
}
