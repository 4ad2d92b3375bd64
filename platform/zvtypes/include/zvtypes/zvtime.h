// Time stamps: signed 64-bit milliseconds since 1970-01-01 UTC.
#pragma once

#include "zvtypes/zvarray.h"

ZvTimeStamp ZvTimeStamp_now();
// Replaces the clock behind ZvTimeStamp_now (null restores the system clock).
// For tests; not thread-safe against concurrent now() calls.
void ZvTimeStamp_setClock(ZvTimeStamp (*clock)());
// The local time of ts as a time stamp (ts plus the local offset at that time).
void ZvTimeStamp_utcToLocalTime(ZvTimeStamp ts, ZvTimeStamp* out);
// "yyyy-MM-dd HH:mm:ss.zzz" of ts read as UTC.
void ZvTimeStamp_toString(ZvTimeStamp ts, ZvString* out);
