/*
 * Checks the time conversions, the clock and sleep calls and the thread helpers against fixed
 * values and against each other. A table of calendar records, built by one small helper, is
 * converted to millisecond stamps, and the current time is tested by bracketing it between two
 * stamps. The thread test passes its outcome through an atomic integer that the test body polls.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>

#include "zvtypes/zvtime.h"

namespace {

// Takes plain ints and narrows them, so table rows can hold out-of-range fields such as month 13
// without casts.
ZvTimeInfo info(int y, int mo, int d, int h, int mi, int s, uint32_t ns, uint8_t valid = 1) {
  ZvTimeInfo t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  t.nanoseconds = ns;
  t.valid = valid;
  return t;
}

TEST(ZvTimeInfo, ToTimeStamp) {
  // Reference values from Python's datetime.
  struct Row {
    ZvTimeInfo t;
    ZvTimeStamp ms;
  } rows[] = {
      {info(1970, 1, 1, 0, 0, 0, 0), 0},
      {info(2000, 1, 1, 0, 0, 0, 0), 946684800000LL},
      {info(2024, 2, 29, 23, 59, 58, 123456789), 1709251198123LL},
      {info(1969, 12, 31, 23, 59, 59, 999000000), -1},
      {info(2038, 1, 19, 3, 14, 8, 0), 2147483648000LL},
      {info(1900, 3, 1, 12, 0, 0, 0), -2203848000000LL},
      // Records that name no time.
      {info(2024, 2, 29, 23, 59, 58, 0, 0), 0},
      {info(2023, 2, 29, 0, 0, 0, 0), 0},
      {info(2024, 13, 1, 0, 0, 0, 0), 0},
      {info(2024, 0, 1, 0, 0, 0, 0), 0},
      {info(2024, 4, 31, 0, 0, 0, 0), 0},
      {info(2024, 1, 1, 24, 0, 0, 0), 0},
      {info(2024, 1, 1, 0, 60, 0, 0), 0},
      {info(2024, 1, 1, 0, 0, 0, 1000000000u), 0},
  };
  for (const Row& r : rows) EXPECT_EQ(ZvTimeStamp_fromTimeInfo(&r.t), r.ms) << r.t.year << "-" << int(r.t.month);
  EXPECT_EQ(ZvTimeStamp_fromTimeInfo(nullptr), 0);
}

TEST(ZvTimeInfo, CurrentTimeAgreesWithTimeStamps) {
  const ZvTimeStamp before = ZvTimeStamp_now();
  ZvTimeInfo t;
  // The fill pattern makes a field that the call leaves unwritten show up, since utcOffset and the
  // reserved bytes must read 0 afterwards.
  std::memset(&t, 0xEE, sizeof t);
  ZvTimeInfo_currentTime(&t);
  const ZvTimeStamp after = ZvTimeStamp_now();
  EXPECT_EQ(t.valid, 1);
  EXPECT_EQ(t.utcOffset, 0);
  EXPECT_EQ(t.reserved[0] + t.reserved[1], 0);
  const ZvTimeStamp ms = ZvTimeStamp_fromTimeInfo(&t);
  EXPECT_GE(ms, before - 1);
  EXPECT_LE(ms, after + 1);
}

TEST(ZvTime, SleepAndMonotonicClock) {
  ZvTime_initializeTime();
  ZvTime_initializeTime();  // idempotent
  const int64_t a = ZvTime_monotonicMs();
  ZvTime_msleep(2);
  EXPECT_GE(ZvTime_monotonicMs() - a, 2);
}

void* runner(void* param) {
  zvNameThisThread("a-rather-long-thread-name");
  char name[32] = {};
  // Linux keeps at most 15 characters of a thread name plus the terminator, so the expected text
  // stops at "a-rather-long-t".
  pthread_getname_np(pthread_self(), name, sizeof name);
  auto* out = static_cast<std::atomic<int>*>(param);
  // A mismatch stores 2 rather than 0, because 0 means "not run yet" to the polling loop.
  out->store(std::string(name) == "a-rather-long-t" ? 1 : 2);
  return nullptr;
}

TEST(ZvThreads, StartDetachedAndName) {
  std::atomic<int> result{0};
  pthread_t handle;
  ASSERT_EQ(zvStartThread(runner, &result, &handle), 0);
  // Nothing joins the thread, so its result is polled, for up to 30000 sleeps of 1 ms.
  for (int i = 0; i < 30000 && result.load() == 0; ++i) ZvTime_msleep(1);
  EXPECT_EQ(result.load(), 1);
  EXPECT_NE(zvStartThread(nullptr, nullptr, nullptr), 0);
}

}  // namespace
