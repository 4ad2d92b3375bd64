/*
 * Checks the version 5 record, whose numeric fields here are little-endian IEEE floats, 32-bit for
 * some and 64-bit for others. Values go in through setters, are compared as raw bytes and come
 * back through getters, which shows where narrowing loses precision. Tables and a raw byte field
 * are checked for row order and for staying inside their own ranges.
 */
#include "spex5.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_spex_support.h"

namespace {

using namespace spextest;
using zorvek::Spex5;

TEST(Spex5Test, BlankRecord) {
  Spex5 r;
  Block want(1320, 0);
  want[28] = 0x01;
  want[29] = 0x05;
  EXPECT_EQ(blockOf(r), want);
  EXPECT_EQ(r.ktsVersion(), 0x0501);
  const zorvek::Quaternion q = r.quatRotSensor();
  // Blank bytes decode to an all-zero quaternion; no identity rotation is put in its place.
  EXPECT_TRUE(q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0);
}

TEST(Spex5Test, Float32AndFloat64Fields) {
  Spex5 r;
  r.setHeadingOffset(1.0);
  EXPECT_EQ(slice(r, 54, 4), bytes({0x00, 0x00, 0x80, 0x3F}));
  r.setHeadingOffset(0.1);
  EXPECT_EQ(r.headingOffset(), static_cast<double>(0.1f));
  EXPECT_EQ(r.headingOffset(), 0.100000001490116119384765625);
  // Narrowing rounds to nearest, ties to even.
  r.setHeadingOffset(1.0 + std::ldexp(1.0, -24));
  // 1 + 2^-24 lies halfway between the floats 1 and 1 + 2^-23, and the tie goes to the even one,
  // 1.
  EXPECT_EQ(r.headingOffset(), 1.0);
  r.setHeadingOffset(1.0 + 3 * std::ldexp(1.0, -24));
  // This tie lies between 1 + 2^-23 and 1 + 2^-22; here the even neighbour is the upper one.
  EXPECT_EQ(r.headingOffset(), 1.0 + std::ldexp(1.0, -22));

  r.setQuatRotSensor(zorvek::Quaternion(1, 0, 0, 0));
  Block want(16, 0);
  want[2] = 0x80;
  want[3] = 0x3F;
  EXPECT_EQ(slice(r, 612, 16), want);

  const double lla[3] = {1, 2, 3};
  r.setLastKnownLatLongAlt(zorvek::Vector(3, lla));
  EXPECT_EQ(slice(r, 588, 8), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(slice(r, 596, 8), bytes({0, 0, 0, 0, 0, 0, 0x00, 0x40}));
  EXPECT_EQ(slice(r, 604, 8), bytes({0, 0, 0, 0, 0, 0, 0x08, 0x40}));
  // Float64 is kept exactly.
  const double precise[3] = {0.1, -47.123456789012345, 1e300};
  r.setLastKnownLatLongAlt(zorvek::Vector(3, precise));
  EXPECT_TRUE(vectorIs(r.lastKnownLatLongAlt(), {0.1, -47.123456789012345, 1e300}));

  // gainGyr spans the boundary of pages 3 and 4.
  const double g[3] = {2.0, 4.0, 8.0};
  r.setGainGyr(zorvek::Vector(3, g));
  // With 264-byte pages, 2.0 and 4.0 end page 3, and 8.0 at byte 792 starts page 4.
  EXPECT_EQ(slice(r, 784, 12), bytes({0, 0, 0, 0x40, 0, 0, 0x80, 0x40, 0, 0, 0, 0x41}));
}

TEST(Spex5Test, OutputConfigurationWhitelistAndSyncSettings) {
  Spex5 r;
  zorvek::spexkind::OutputConfiguration::type oc;
  for (int row = 0; row < 32; ++row) {
    oc.data[2 * row] = static_cast<unsigned short>(0x1000 + row);
    oc.data[2 * row + 1] = static_cast<unsigned short>(0x2000 + row);
  }
  r.setOutputConfiguration(oc);
  for (int row = 0; row < 32; ++row) {
    // A row is two 16-bit values, low byte first: row 5 starts at 92 and reads 05 10 05 20.
    EXPECT_EQ(slice(r, 72 + 4 * row, 4), bytes({row, 0x10, row, 0x20})) << row;
  }
  EXPECT_EQ(r.pointerToData()[200], 0);  // row 31 ends at 199
  zorvek::spexkind::OutputConfiguration::type filled;
  r.getOutputConfiguration(filled);
  EXPECT_EQ(filled(31, 1), 0x201F);
  EXPECT_EQ(r.outputConfiguration()(5, 0), 0x1005);

  zorvek::spexkind::Whitelist::type wl;
  for (int i = 0; i < 8; ++i) wl.data[i] = 0xA0000000u + i;
  r.setWhitelist(wl);
  EXPECT_EQ(slice(r, 428 + 4 * 7, 4), bytes({7, 0, 0, 0xA0}));
  zorvek::spexkind::Whitelist::type wl2;
  r.getWhitelist(wl2);
  EXPECT_EQ(wl2(7, 0), 0xA0000007u);

  // Ten bytes longer than the 120-byte field, so a copy that ran on would put 121 into byte 428.
  unsigned char sync[130];
  for (int i = 0; i < 130; ++i) sync[i] = static_cast<unsigned char>(i + 1);
  r.setSyncSettings(sync);
  EXPECT_EQ(slice(r, 308, 120), Block(sync, sync + 120));
  EXPECT_EQ(r.pointerToData()[307], 0);
  EXPECT_EQ(r.pointerToData()[428], 0x00);  // whitelist element 0 low byte untouched
  // The getter returns a pointer into the record's own block, so later writes to the block show
  // through it.
  EXPECT_EQ(r.syncSettings(), r.pointerToData() + 308);
  r.setSyncSettings(nullptr);  // nothing to copy
  EXPECT_EQ(slice(r, 308, 120), Block(sync, sync + 120));
}

}  // namespace
