/*
 * Pins the 1320-byte version 3 record to exact byte positions. Setters encode into the block,
 * slice reads the raw bytes back and getters decode the same bytes, so each direction is checked
 * on its own. Floating-point values take six bytes: a 16-bit exponent, then a 32-bit mantissa, low
 * byte first.
 */
#include "spex3.h"

#include <gtest/gtest.h>

#include "test_spex_support.h"

namespace {

using namespace spextest;
using zorvek::Spex3;

TEST(Spex3Test, BlankRecord) {
  Spex3 r;
  Block want(1320, 0);
  want[29] = 0x03;
  EXPECT_EQ(blockOf(r), want);
  EXPECT_EQ(r.ktsVersion(), 0x0300);
  EXPECT_EQ(r.dataSize(), 1320);
  EXPECT_EQ(r.magneticDeclination(), 0.0);
  EXPECT_EQ(r.testAndCalDate(), 0);
}

TEST(Spex3Test, FastFloatVectorsAndMatrices) {
  Spex3 r;
  const double v[3] = {1.0, -1.0, 0.5};
  r.setOffsetAcc(zorvek::Vector(3, v));
  // A value is mantissa / 2^31 * 2^exponent: 1.0 is 0x40000000 with exponent 1 (0.5 * 2), and -1.0
  // is 0x80000000 with exponent 0.
  EXPECT_EQ(slice(r, 30, 18), bytes({0x01, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_TRUE(vectorIs(r.offsetAcc(), {1.0, -1.0, 0.5}));

  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  r.setRAcc(zorvek::Matrix(3, 3, identity));
  Block want(54, 0);
  for (int k : {0, 4, 8}) {
    want[6 * k] = 0x01;
    want[6 * k + 5] = 0x40;
  }
  EXPECT_EQ(slice(r, 84, 54), want);
  EXPECT_TRUE(matrixIs(r.rAcc(), identity));
  // Getters read the block as it stands: element (1, 0) written in place as 2.0.
  r.pointerToData()[84 + 6 * 3] = 0x02;
  r.pointerToData()[84 + 6 * 3 + 5] = 0x40;
  const zorvek::Matrix m = r.rAcc();
  EXPECT_EQ(m.data[m.stride], 2.0);
}

TEST(Spex3Test, RoundingDatesAndPage5) {
  Spex3 r;
  r.setHeadingOffset(0.1);
  // Stored as exponent -3 and mantissa 0x66666666; the lost fraction of the mantissa makes 0.1
  // read back slightly low.
  EXPECT_EQ(r.headingOffset(), 0.09999999997671694);
  EXPECT_EQ(slice(r, 864, 6), bytes({0xFD, 0xFF, 0x66, 0x66, 0x66, 0x66}));
  r.setTestAndCalDate(36526);
  EXPECT_EQ(slice(r, 762, 2), bytes({0xAE, 0x8E}));

  const Block before = blockOf(r);
  const double v[2] = {4.0, -0.25};
  r.setSdPosGps(zorvek::Vector(2, v));
  Block after = blockOf(r);
  // The two six-byte elements fill 1182 to 1193; writing them must leave the rest of the record
  // alone.
  for (int i = 0; i < 1320; ++i) {
    if (i < 1182 || i >= 1194) {
      ASSERT_EQ(after[i], before[i]) << i;
    }
  }
  EXPECT_EQ(slice(r, 1182, 6), bytes({0x03, 0, 0, 0, 0, 0x40}));        // 4.0
  EXPECT_EQ(slice(r, 1188, 6), bytes({0xFE, 0xFF, 0, 0, 0, 0x80}));     // -0.25
  const zorvek::Vector sd = r.sdPosGps();
  EXPECT_TRUE(vectorIs(sd, {4.0, -0.25}));

  r.setProgramSelection(0x5A);
  EXPECT_EQ(r.pointerToData()[1319], 0x5A);
  r.setFusaScenario(0x0203);
  EXPECT_EQ(slice(r, 772, 2), bytes({0x03, 0x02}));
}

}  // namespace
