#include "zvtypes/zvtime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {
std::atomic<ZvTimeStamp (*)()> g_clock{nullptr};

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

ZvTimeStamp ZvTimeStamp_now() {
  if (auto clock = g_clock.load(std::memory_order_acquire)) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
