// The satellite-receiver clock synchronisation rules of a device: whether a list of
// synchronisation settings estimates the clock bias (and, where needed, takes the 1PPS
// pulse) correctly, and the correction of a list.
#pragma once

#include "briocallback.h"

bool isGpsClockSyncEnabledCorrectly(const ZvSyncSettingArray& settings, const ZvDeviceId& id);
void setGpsClockSync(ZvSyncSettingArray& settings, const ZvDeviceId& id);
