/*
 * Checks the plain records of the library: byte offsets, default values, and the small functions
 * that compute on them. Offsets matter because the records are filled and read as raw bytes.
 * Defaults are tested both on single records and on array elements, which get theirs through the
 * array descriptor. The later tests cover sort order, profile text, baud codes, the conversion
 * between sample period and update rate, and ranges that wrap at 16 bits.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "zvtypes/zvrecords.h"
#include "zvtypes/zvtime.h"

namespace {

// Looks at the raw bytes of the object, padding included, so a member without an initial value can
// fail the test even if it is never read by name.
template <typename T>
bool allZero(const T& t) {
  const auto* b = reinterpret_cast<const unsigned char*>(&t);
  for (size_t i = 0; i < sizeof t; ++i)
    if (b[i]) return false;
  return true;
}

TEST(ZvRecords, LayoutsAndDefaults) {
  // Filter profile bytes as the profile index fills them.
  EXPECT_EQ(offsetof(ZvFilterProfile, kind), 2u);
  EXPECT_EQ(offsetof(ZvFilterProfile, label), 23u);
  EXPECT_EQ(offsetof(ZvFilterProfile, filterType), 66u);
  EXPECT_EQ(offsetof(ZvFilterProfile, filterMajor), 67u);
  EXPECT_EQ(offsetof(ZvFilterProfile, filterMinor), 68u);
  EXPECT_TRUE(allZero(ZvFilterProfile()));
  // Satellite entries from offset 8; PVT fields packed in record order.
  EXPECT_EQ(offsetof(ZvRawGnssSatInfo, sat), 8u);
  EXPECT_EQ(offsetof(ZvRawGnssPvtData, timeAccuracy), 12u);
  EXPECT_EQ(offsetof(ZvRawGnssPvtData, longitude), 23u);
  EXPECT_EQ(offsetof(ZvRawGnssPvtData, gdop), 79u);
  EXPECT_EQ(sizeof(ZvTimeInfo), 16u);
  EXPECT_EQ(offsetof(ZvTimeInfo, utcOffset), 12u);

  const ZvSyncSetting s;
  EXPECT_EQ(s.line, 13);
  EXPECT_EQ(s.function, 16);
  EXPECT_EQ(s.polarity, 1);
  EXPECT_EQ(s.pulseWidth, 1000u);
  // One sum stands for six fields whose default is 0.
  EXPECT_EQ(s.offset + s.skipFirst + s.skipFactor + s.clockPeriod + s.triggerOnce + s.reserved, 0);
  const ZvPortInfo port;
  EXPECT_EQ(port.lineOptions, 36);
  // The port counts as empty although lineOptions is 36, so the test for emptiness looks at chosen
  // fields. A name or a device id is enough to change the answer, as the next two records show.
  EXPECT_TRUE(ZvPortInfo_empty(&port));
  ZvPortInfo named;
  std::strcpy(named.portName, "/dev/ttyUSB0");
  EXPECT_FALSE(ZvPortInfo_empty(&named));
  ZvPortInfo withId;
  withId.deviceId = ZvDeviceId_make(0x0360005B);
  EXPECT_FALSE(ZvPortInfo_empty(&withId));
  EXPECT_TRUE(allZero(ZvOutputConfiguration()));
  EXPECT_TRUE(allZero(ZvCanOutputConfiguration()));
  EXPECT_TRUE(allZero(ZvTriggerIndicationData()));
  EXPECT_EQ(ZvDeviceModePS().lead, 4u);
}

TEST(ZvRecords, ArraysConstructTheirDefaults) {
  ZvSyncSettingArray sync;
  ZvArray_resize(&sync, 2);
  EXPECT_EQ(sync[1].line, 13);
  EXPECT_EQ(sync[1].pulseWidth, 1000u);
  ZvArray r;
  // A null source makes the descriptor construct each of the 3 elements, so they carry the
  // non-zero defaults too.
  ZvArray_construct(&r, &g_zvSyncSettingArrayDescriptor, 3, nullptr);
  EXPECT_EQ(static_cast<ZvSyncSetting*>(r.data)[2].function, 16);
  ZvArray_destruct(&r);
  ZvPortInfoArray ports;
  ZvArray_resize(&ports, 1);
  EXPECT_EQ(ports[0].lineOptions, 36);
  // Comparing two configurations finds a difference in any field.
  ZvCanOutputConfigurationArray a, b;
  ZvCanOutputConfiguration c;
  c.canId = 0x11;
  ZvArray_append(&a, &c);
  ZvArray_append(&b, &c);
  EXPECT_EQ(ZvArray_compare(&a, &b), 0);
  // Both arrays hold equal elements up to here; only the frequency of one now differs, while the
  // canId still matches.
  b[0].frequency = 2047;
  EXPECT_NE(ZvArray_compare(&a, &b), 0);
}

TEST(ZvRecords, OutputConfigurationsSortByIdentifierThenFrequency) {
  ZvOutputConfigurationArray a;
  // The order of the items is mixed on purpose. 0xFFFF must sort after 1 and 0xC020 after 0x2010,
  // which holds only if both fields compare as unsigned numbers.
  const ZvOutputConfiguration items[] = {{0x2010, 100, 0}, {0x1060, 0xFFFF, 0}, {0x2010, 50, 0}, {0xC020, 100, 0},
                                         {0x1060, 1, 0}};
  for (const ZvOutputConfiguration& c : items) ZvArray_append(&a, &c);
  ZvArray_sort(&a);
  const int ids[] = {0x1060, 0x1060, 0x2010, 0x2010, 0xC020};
  const int rates[] = {1, 0xFFFF, 50, 100, 100};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a[i].dataIdentifier, ids[i]);
    EXPECT_EQ(a[i].frequency, rates[i]);
  }
}

TEST(ZvRecords, FilterProfileText) {
  ZvFilterProfile p;
  ZvString s("stale");
  // An empty profile has to clear the target, or the old text would remain.
  ZvFilterProfile_toString(&p, &s);
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(ZvFilterProfile_empty(&p));
  p.type = 43;
  p.version = 2;
  std::strcpy(p.label, "vru_general");
  ZvFilterProfile_toString(&p, &s);
  EXPECT_STREQ(s.c_str(), "vru_general (43.2)");
  EXPECT_FALSE(ZvFilterProfile_empty(&p));
  ZvFilterProfile q;
  q.filterMinor = 1;  // any byte makes a record non-empty
  EXPECT_FALSE(ZvFilterProfile_empty(&q));
  std::memset(p.label, 'x', sizeof p.label);  // no terminator: cut at 40 characters
  ZvFilterProfile_toString(&p, &s);
  // 40 characters of label plus the 7 of " (43.2)".
  EXPECT_EQ(s.length(), 40u + 7u);
}

TEST(ZvRecords, BaudRates) {
  struct Row {
    ZvBaudRate code;
    int bps;
    int deviceCode;
  } rows[] = {{ZV_BAUD_AUTO, 0, 0xFF},         {12, 4800, 11},      {13, 9600, 9},
              {14, 19200, 7},                  {15, 38400, 5},      {4097, 57600, 4},
              {4098, 115200, 2},               {4099, 230400, 1},   {4100, 460800, 0},
              {4103, 921600, 10},              {4107, 2000000, 12}, {4104, 1000000, 0xFF},
              {9999, 0, 0xFF}};
  // The two lookups fail separately: 4104 has a numeric rate of 1000000 but no device code, so it
  // gives 0xFF, while the unknown 9999 gives 0 and 0xFF.
  for (const Row& r : rows) {
    EXPECT_EQ(ZvBaud_rateToNumeric(r.code), r.bps) << r.code;
    EXPECT_EQ(ZvBaud_rateToCode(r.code), r.deviceCode) << r.code;
  }
}

TEST(ZvRecords, SamplePeriodAndRate) {
  ZvDeviceModePS m{4, 1152, 0};
  // The rate is 115200 / (samplePeriod * (skipFactor + 1)): 115200 / 1152 = 100, and a skip factor
  // of 1 halves it to 50.
  EXPECT_EQ(ZvDeviceModePS_updateRate(&m), 100);
  m.skipFactor = 1;
  EXPECT_EQ(ZvDeviceModePS_updateRate(&m), 50);
  // The two functions are inverse for every rate that divides 115200.
  std::vector<int> rates;
  // Only divisors of 115200 survive the integer division both ways; other rates would come back
  // changed.
  for (int r = 1; r <= 115200; ++r)
    if (115200 % r == 0) rates.push_back(r);
  for (int r : rates) {
    ZvDeviceModePS x{4, 1152, 0};
    ZvDeviceModePS_setUpdateRate(&x, r);
    EXPECT_EQ(x.lead, 4u);
    EXPECT_EQ(ZvDeviceModePS_updateRate(&x), r) << r;
  }
  ZvDeviceModePS one{4, 1152, 0};
  ZvDeviceModePS_setUpdateRate(&one, 1);  // 115200 does not fit 16 bits: the skip factor grows
  // 57600 * (1 + 1) = 115200, which gives a rate of 1 again.
  EXPECT_EQ(one.samplePeriod, 57600);
  EXPECT_EQ(one.skipFactor, 1);
  ZvDeviceModePS zero{4, 1152, 3};
  ZvDeviceModePS_setUpdateRate(&zero, 0);
  EXPECT_EQ(ZvDeviceModePS_updateRate(&zero), 0);
  ZvDeviceModePS fast{4, 1152, 0};
  ZvDeviceModePS_setUpdateRate(&fast, 65535);  // the "not available" value as unsigned 16 bits
  // 115200 / 65535 is about 1.76 and is cut to 1. For 200000 the quotient is below 1, and the
  // period is held at 1 because 0 would leave nothing to divide by.
  EXPECT_EQ(fast.samplePeriod, 1);
  ZvDeviceModePS_setUpdateRate(&fast, 200000);
  EXPECT_EQ(fast.samplePeriod, 1);
}

TEST(ZvRecords, RangesWrapAtSixteenBits) {
  struct Row {
    int32_t first, last, count, interval;
  } rows[] = {{5, 9, 5, 4}, {7, 7, 1, 0}, {0, -1, 0, 65535}, {65534, 2, 5, 4}, {65535, 0, 2, 1}};
  for (const Row& r : rows) {
    const ZvRange range{r.first, r.last};
    EXPECT_EQ(ZvRange_count(&range), r.count) << r.first << ".." << r.last;
    EXPECT_EQ(ZvRange_interval(&range), r.interval) << r.first << ".." << r.last;
  }
}

}  // namespace
