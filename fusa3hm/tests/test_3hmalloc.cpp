// A 3hm filter step allocates nothing once the filter runs: samples inside a window and
// samples that close one (with the Kalman step).
#include <gtest/gtest.h>

#include <cmath>

#include "filterframe.h"
#include "fusa3hmfilter.h"
#include "fusa3hmfilterimplementation.h"
#include "human_params.h"
#include "spexmanager.h"
#include "test_alloc_counter.h"
#include "zvtypes/zvdatapacket.h"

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

// The filter object as the device programming interface drives it: packets of
// calibrated data, each step forming the increment and writing orientation, free
// acceleration and status into the packet.
TEST(Fusa3hmAllocations, FilterObjectStepsAllocateNothing) {
  ASSERT_TRUE(alloccount::seesAllocations());
  filterframe::ProfileRegistry registry(kFusa3hmTraits);
  SettingsFile tree = fusa3hmtest::profileTree();
  tree.setSetting("FUSA.sc40.fv0_1.nominalT", Variant(0.04));  // windows of four samples
  registry.setFilterProfiles(tree);
  SpexManager spex;
  ASSERT_TRUE(spex.initialize(5));
  spex.spex()->setDeviceId(0x01200008);
  unsigned char code[20] = {'K', 'T', 'b', '2', '-', 'A', '1', 'G', '2'};
  spex.spex()->setProductCode(code);
  spex.spex()->setHardwareVersion(0x0100);
  Fusa3hmFilterImplementation filter(registry, spex.spex(), 100, ZvString("human"), SettingsFile(), SettingsFile());
  // One packet reused, as the interface reuses its packet records: the items a step
  // writes exist after the first step.
  ZvDataPacket p;
  ZvDataPacket_setStatus(&p, 0);
  int closed = 0;
  for (int i = 0; i < 600; ++i) {
    const double t = 0.01 * i;
    Vector3 a(0.1 * std::sin(t), 0.1 * std::cos(t), 9.81), w(0.2 * std::sin(0.3 * t), 0.1, 0.05);
    Vector3 m(0.0, 0.38, -0.92);
    ZvDataPacket_setCalibratedAcceleration(&p, &a);
    ZvDataPacket_setCalibratedGyroscopeData(&p, &w);
    ZvDataPacket_setCalibratedMagneticField(&p, &m);
    p.sampleCounter = i;
    const long n = alloccount::allocationsOf([&] { filter.oneStep(p, ZV_RESET_NONE); });
    if (i < 200) continue;
    EXPECT_EQ(n, 0) << i;
    closed += filter.frame().state().fusaSample->windowComplete;
  }
  EXPECT_GT(closed, 50);
  EXPECT_TRUE(filter.isInitialized());
}
