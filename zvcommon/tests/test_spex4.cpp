/*
 * Checks where version 4 fields lie in the 1320-byte record by setting them and reading the raw
 * bytes, and compares the place of one matrix with version 3.
 */
#include "spex4.h"

#include <gtest/gtest.h>

#include "spex3.h"
#include "test_spex_support.h"

namespace {

using namespace spextest;
using zorvek::Spex4;

TEST(Spex4Test, BlankRecordAndMagField) {
  Spex4 r;
  Block want(1320, 0);
  want[29] = 0x04;
  EXPECT_EQ(blockOf(r), want);
  EXPECT_EQ(r.ktsVersion(), 0x0400);

  const double v[3] = {1.0, -1.0, 0.5};
  r.setMagField(zorvek::Vector(3, v));
  EXPECT_EQ(slice(r, 774, 18), bytes({0x01, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_TRUE(vectorIs(r.magField(), {1.0, -1.0, 0.5}));
}

TEST(Spex4Test, WirelessBytesInOrder) {
  Spex4 r;
  const Block before = blockOf(r);
  r.setMaxScans(7);
  Block after = blockOf(r);
  // The field is the single byte 926, so a wider write would show up in its neighbours.
  for (int i = 0; i < 1320; ++i) EXPECT_EQ(after[i], i == 926 ? 7 : before[i]) << i;

  r.setRelStatGood(1);
  r.setNoConnectAcks(2);
  r.setChargerEnable(4);
  r.setUsbMode(5);
  r.setUsbForceOff(6);
  // The 7 in the third place is still there from setMaxScans above.
  EXPECT_EQ(slice(r, 924, 6), bytes({1, 2, 7, 4, 5, 6}));
  EXPECT_EQ(r.usbMode(), 5);
  r.setChannellist(0x01020304u);
  EXPECT_EQ(slice(r, 914, 4), bytes({4, 3, 2, 1}));
}

TEST(Spex4Test, OffsetsDifferFromVersion3) {
  const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Spex4 r4;
  zorvek::Spex3 r3;
  r4.setGyrOffsetAccDependency(zorvek::Matrix(3, 3, m));
  r3.setGyrOffsetAccDependency(zorvek::Matrix(3, 3, m));
  // Both versions encode the matrix alike, but 66 bytes apart; bytes 462 to 515, where version 3
  // keeps it, stay zero in version 4.
  EXPECT_EQ(slice(r4, 528, 54), slice(r3, 462, 54));
  EXPECT_EQ(slice(r4, 462, 54), Block(54, 0));
  EXPECT_TRUE(matrixIs(r4.gyrOffsetAccDependency(), m));

  const double sd[2] = {0.5, 1.0};
  r4.setSdVelGps(zorvek::Vector(2, sd));
  // Both elements share the mantissa 0x40000000; the exponent is 0 for 0.5 and 1 for 1.0.
  EXPECT_EQ(slice(r4, 1194, 12), bytes({0, 0, 0, 0, 0, 0x40, 1, 0, 0, 0, 0, 0x40}));
  EXPECT_TRUE(vectorIs(r4.sdVelGps(), {0.5, 1.0}));
}

}  // namespace
