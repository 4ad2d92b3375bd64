// A 3hm filter step allocates nothing once the filter runs: samples inside a window and
// samples that close one (with the Kalman step).
#include <gtest/gtest.h>

#include <cmath>

#include "fusa3hmfilter.h"
#include "human_params.h"
#include "test_alloc_counter.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

TEST(Fusa3hmAllocations, StepsAllocateNothing) {
  ASSERT_TRUE(alloccount::seesAllocations());
  FilterParams p = fusa3hmtest::humanParams();
  p.nominalT = 0.04;  // windows of four samples
  FilterState state;
  Fusa3hmFilter frame(p, state);
  frame.coldStart();
  Fusa3hmFilterOutput out;
  Fusa3hmFilterInput in;
  in.sdi.dv = Vector3(0.0, 0.0, 9.81 * 0.01);
  in.sdi.T = 0.01;
  in.mag = Vector3(0.0, 0.4, -0.9);
  in.validMag = true;
  in.interpSample = false;
  in.clipFlags.flags = 0;
  int closed = 0, open = 0;
  for (int i = 0; i < 400; ++i) {
    in.sdi.dq = Quaternion(std::cos(0.002 * i), 0.001, 0.0, std::sin(0.002 * i), true);
    const long n = alloccount::allocationsOf([&] { frame.singleStep(in, out); });
    if (i < 100) continue;  // initialised, zero-rotation windows sized
    EXPECT_EQ(n, 0) << i;
    (state.fusaSample->windowComplete ? closed : open) += 1;
  }
  EXPECT_GT(closed, 50);
  EXPECT_GT(open, 150);
  EXPECT_TRUE(frame.isInitialized());
}
