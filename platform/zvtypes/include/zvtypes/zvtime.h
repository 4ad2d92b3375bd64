// Time stamps (signed 64-bit milliseconds since 1970-01-01 UTC), date and time
// records, sleeping and threads.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "zvtypes/zvarray.h"

ZvTimeStamp ZvTimeStamp_now();
// Replaces the clock behind ZvTimeStamp_now (null restores the system clock).
// For tests; not thread-safe against concurrent now() calls.
void ZvTimeStamp_setClock(ZvTimeStamp (*clock)());
// The local time of ts as a time stamp (ts plus the local offset at that time).
void ZvTimeStamp_utcToLocalTime(ZvTimeStamp ts, ZvTimeStamp* out);
// "yyyy-MM-dd HH:mm:ss.zzz" of ts read as UTC.
void ZvTimeStamp_toString(ZvTimeStamp ts, ZvString* out);

// Date and time of a device clock or a satellite receiver, 16 bytes.
struct ZvTimeInfo {
  uint32_t nanoseconds;  // within the second
  uint16_t year;
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t valid;      // nonzero: the record holds a time
  int16_t utcOffset;  // minutes; not applied by the conversions here
  uint8_t reserved[2];
};
static_assert(sizeof(ZvTimeInfo) == 16, "ZvTimeInfo layout");

// The record's fields read as UTC, in ms since 1970; 0 for a record whose valid flag is
// 0 or whose fields do not name a date and time (month 13, hour 24, ...).
ZvTimeStamp ZvTimeStamp_fromTimeInfo(const ZvTimeInfo* info);
// The host's current UTC time, valid flag 1, UTC offset 0.
void ZvTimeInfo_currentTime(ZvTimeInfo* info);

void ZvTime_msleep(uint32_t milliseconds);
// Sets up the monotonic time base; later calls do nothing.
void ZvTime_initializeTime();
// Milliseconds of the monotonic clock since ZvTime_initializeTime (ours).
int64_t ZvTime_monotonicMs();

// Thread priority levels, 0 lowest to 6 highest.
typedef int32_t ZvThreadPriority;
enum : ZvThreadPriority {
  ZV_THREAD_PRIORITY_LOWEST = 0,
  ZV_THREAD_PRIORITY_LOWER = 1,
  ZV_THREAD_PRIORITY_LOW = 2,
  ZV_THREAD_PRIORITY_NORMAL = 3,
  ZV_THREAD_PRIORITY_HIGH = 4,
  ZV_THREAD_PRIORITY_HIGHER = 5,
  ZV_THREAD_PRIORITY_HIGHEST = 6
};

// Names the calling thread (cut to the 15 characters the system keeps).
void zvNameThisThread(const char* name);
typedef void* (*ZvThreadFunction)(void* param);
// Starts fn(param) on a new detached thread; 0 on success, otherwise the error
// number. out, when given, receives the thread handle.
int zvStartThread(ZvThreadFunction fn, void* param, pthread_t* out);
