/*
 * Wall-clock timestamps in milliseconds since 1970, calendar conversions, a monotonic clock and
 * small thread helpers. The current time comes from a replaceable clock function if one is set,
 * otherwise from the system clock. Splitting a timestamp into seconds and a remainder rounds
 * downwards, so times before 1970 keep a non-negative fraction. The monotonic clock counts from a
 * base that is set once, by whichever call comes first.
 */
#include "zvtypes/zvtime.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace {
std::atomic<ZvTimeStamp (*)()> g_clock{nullptr};

// Rounds towards minus infinity where plain division rounds towards zero: -1 over 1000 gives -1
// instead of 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

ZvTimeStamp ZvTimeStamp_now() {
  if (auto clock = g_clock.load(std::memory_order_acquire)) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The release store pairs with the acquire load in ZvTimeStamp_now, so data prepared before this
// call is visible to the new clock. Null brings back the system clock.
void ZvTimeStamp_setClock(ZvTimeStamp (*clock)()) { g_clock.store(clock, std::memory_order_release); }

void ZvTimeStamp_utcToLocalTime(ZvTimeStamp ts, ZvTimeStamp* out) {
  time_t secs = static_cast<time_t>(floorDiv(ts, 1000));
  struct tm local;
  if (!localtime_r(&secs, &local)) {
    *out = ts;
    return;
  }
  *out = ts + static_cast<ZvTimeStamp>(local.tm_gmtoff) * 1000;
}

void ZvTimeStamp_toString(ZvTimeStamp ts, ZvString* out) {
  int64_t secs = floorDiv(ts, 1000);
  // Lies in 0..999 because secs is rounded down: -1 gives second -1 and 999 ms, printed as
  // 1969-12-31 23:59:59.999.
  int ms = static_cast<int>(ts - secs * 1000);
  time_t t = static_cast<time_t>(secs);
  struct tm utc;
  char buf[64];
  if (!gmtime_r(&t, &utc)) {
    ZvString_assignCharArray(out, "");
    return;
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  ZvString_assignCharArray(out, buf);
}

namespace {

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last. For 1970-01-01 this gives year 1969,
  // era 4, year of era 369 and day of year 306, hence 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::once_flag g_timeBaseOnce;
std::chrono::steady_clock::time_point g_timeBase;

}  // namespace

// Reads the fields as UTC. Invalid input gives 0, the same value as the start of 1970. Second 60
// is accepted and equals second 0 of the next minute.
ZvTimeStamp ZvTimeStamp_fromTimeInfo(const ZvTimeInfo* info) {
  if (!info || !info->valid) return 0;
  if (info->month < 1 || info->month > 12 || info->day < 1 ||
      info->day > daysInMonth(info->year, info->month) || info->hour > 23 || info->minute > 59 ||
      info->second > 60 || info->nanoseconds > 999999999u)
    return 0;
  const int64_t days = daysFromCivil(info->year, info->month, info->day);
  const int64_t secs = days * 86400 + info->hour * 3600 + info->minute * 60 + info->second;
  return secs * 1000 + info->nanoseconds / 1000000;
}

void ZvTimeInfo_currentTime(ZvTimeInfo* info) {
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  const int64_t ns = duration_cast<nanoseconds>(now).count();
  const int64_t secs = floorDiv(ns, 1000000000);
  time_t t = static_cast<time_t>(secs);
  struct tm utc;
  *info = ZvTimeInfo{};
  // On failure the record stays zeroed, with valid at 0.
  if (!gmtime_r(&t, &utc)) return;
  info->nanoseconds = static_cast<uint32_t>(ns - secs * 1000000000);
  info->year = static_cast<uint16_t>(utc.tm_year + 1900);
  info->month = static_cast<uint8_t>(utc.tm_mon + 1);
  info->day = static_cast<uint8_t>(utc.tm_mday);
  info->hour = static_cast<uint8_t>(utc.tm_hour);
  info->minute = static_cast<uint8_t>(utc.tm_min);
  info->second = static_cast<uint8_t>(utc.tm_sec);
  info->valid = 1;
}

void ZvTime_msleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void ZvTime_initializeTime() {
  std::call_once(g_timeBaseOnce, [] { g_timeBase = std::chrono::steady_clock::now(); });
}

// Sets the base on demand, so the first use without an earlier initialisation returns about 0.
int64_t ZvTime_monotonicMs() {
  ZvTime_initializeTime();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_timeBase)
      .count();
}

void zvNameThisThread(const char* name) {
  // Linux takes at most 15 characters plus the NUL and refuses longer names, so the name is cut.
  char cut[16];
  std::snprintf(cut, sizeof cut, "%s", name ? name : "");
  pthread_setname_np(pthread_self(), cut);
}

// Returns 0 or a pthread error number. The thread is detached: its resources are freed when it
// ends, and it cannot be joined.
int zvStartThread(ZvThreadFunction fn, void* param, pthread_t* out) {
  if (!fn) return EINVAL;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc) return rc;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  rc = pthread_create(&thread, &attr, fn, param);
  pthread_attr_destroy(&attr);
  if (rc == 0 && out) *out = thread;
  return rc;
}
