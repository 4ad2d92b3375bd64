/*
 * Checks the version 6 record: integer fields, configuration tables and raw byte strings at fixed
 * offsets, and loading from a shorter buffer. The tables make a round trip through setter, raw
 * bytes and getter. The last test fills one record, loads only its first 1056 bytes into another
 * and compares what the getters of both return.
 */
#include "spex6.h"

#include <gtest/gtest.h>

#include "test_spex_support.h"

namespace {

using namespace spextest;
using zorvek::Spex6;

TEST(Spex6Test, BlankRecordSerialNumberAndNoDeviceId) {
  Spex6 r;
  Block want(1320, 0);
  want[29] = 0x06;
  EXPECT_EQ(blockOf(r), want);
  EXPECT_EQ(r.ktsVersion(), 0x0600);

  r.setSerialNumber(4294967301ull);
  // 4294967301 is 2^32 + 5, so the low word 5 comes first and the high word 1 follows.
  EXPECT_EQ(slice(r, 32, 8), bytes({0x05, 0, 0, 0, 0x01, 0, 0, 0}));
  EXPECT_EQ(r.serialNumber(), 4294967301ull);
  const Block before = blockOf(r);
  r.setDeviceId(0x12345678u);
  // This version stores no device id: the setter leaves the block unchanged and the getter returns
  // 0.
  EXPECT_EQ(blockOf(r), before);
  EXPECT_FALSE(r.hasDeviceId());
  EXPECT_EQ(r.deviceId(), 0u);

  r.setStartOfFreeSpexSpace(0xBEEF);
  r.setProductVariant(0x11223344u);
  EXPECT_EQ(slice(r, 0, 4), bytes({0xEF, 0xBE, 0, 0}));
  EXPECT_EQ(slice(r, 24, 6), bytes({0x44, 0x33, 0x22, 0x11, 0x00, 0x06}));
}

TEST(Spex6Test, ConfigurationTablesAndByteStrings) {
  Spex6 r;
  zorvek::spexkind::CanOutputConfig::type can;
  // Each cell carries its column and row, so a swapped index shows: row 15, column 2 holds 0x0300
  // + 15 = 0x030F.
  for (int row = 0; row < 16; ++row)
    for (int c = 0; c < 3; ++c) can.data[3 * row + c] = static_cast<unsigned short>(0x0100 * (c + 1) + row);
  r.setCanOutputConfig(can);
  for (int row = 0; row < 16; ++row)
    EXPECT_EQ(slice(r, 1014 + 6 * row, 6), bytes({row, 1, row, 2, row, 3})) << row;
  zorvek::spexkind::CanOutputConfig::type back;
  r.getCanOutputConfig(back);
  EXPECT_EQ(back(15, 2), 0x030F);
  EXPECT_EQ(r.canOutputConfig()(3, 1), 0x0203);

  zorvek::spexkind::PortConfig::type port;
  for (int i = 0; i < 4; ++i) port.data[i] = 0x01010101u * (i + 1);
  r.setPortConfig(port);
  EXPECT_EQ(slice(r, 994, 16), bytes({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
  zorvek::spexkind::PortConfig::type port2;
  r.getPortConfig(port2);
  EXPECT_EQ(port2(0, 3), 0x04040404u);

  zorvek::spexkind::StringOutputConfig::type so;
  so.data[0] = 9;
  so.data[1] = 0xFFFFFFFFu;
  r.setStringOutputConfig(so);
  EXPECT_EQ(slice(r, 1176, 8), bytes({9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  zorvek::spexkind::StringOutputConfig::type so2;
  r.getStringOutputConfig(so2);
  EXPECT_EQ(so2(0, 1), 0xFFFFFFFFu);

  unsigned char text[80];
  // Longer than both fields on purpose: the setters take 62 and 16 bytes of it, and the loop below
  // checks that nothing spills into other bytes.
  for (int i = 0; i < 80; ++i) text[i] = static_cast<unsigned char>('A' + i % 26);
  const Block before = blockOf(r);
  r.setFilterProfile(text);
  r.setManufacturerId(text);
  const Block after = blockOf(r);
  for (int i = 0; i < 1320; ++i) {
    if (i >= 1110 && i < 1172) {
      EXPECT_EQ(after[i], text[i - 1110]);
    } else if (i >= 44 && i < 60) {
      EXPECT_EQ(after[i], text[i - 44]);
    } else {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  EXPECT_EQ(r.filterProfile(), r.pointerToData() + 1110);
  EXPECT_EQ(r.manufacturerId(), r.pointerToData() + 44);
}

TEST(Spex6Test, FourPagesHoldAllButThePage5Fields) {
  Spex6 full;
  fillPattern(full, 9);
  Block block = blockOf(full);
  Spex6 r;
  // Loads four pages of 264 bytes; fields that lie beyond them must read as zero, although the
  // source block runs on to 1320.
  r.initializeFromBuffer(block.data(), 1056, false);
  EXPECT_EQ(r.dataSize(), 1056);
  EXPECT_EQ(r.magDelay(), 0.0);
  EXPECT_EQ(r.stringOutputConfig()(0, 0), 0u);
  EXPECT_EQ(r.filterProfile()[0], 0);
  // The table starts at 1014, so the cut falls inside it: row 6 fills 1050 to 1055 and is kept,
  // while row 7 is lost.
  EXPECT_EQ(r.canOutputConfig()(0, 0), full.canOutputConfig()(0, 0));
  EXPECT_EQ(r.canOutputConfig()(6, 2), full.canOutputConfig()(6, 2));   // ends at 1055
  EXPECT_EQ(r.canOutputConfig()(7, 0), 0);                               // from 1056 on
  EXPECT_TRUE(vectorIs(r.sdGpsVel(), {full.sdGpsVel().data[0], full.sdGpsVel().data[1]}));
}

}  // namespace
