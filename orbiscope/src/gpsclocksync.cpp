/*
 * Checks and rewrites a device's list of synchronisation settings. The check reduces the device id
 * to three flags, then scans the list once for clock-bias entries and once for pulse entries, and
 * both scans must succeed. The rewrite copies the entries that are not clock-bias ones into a new
 * list, puts freshly built entries in front and moves the result over the caller's list at the
 * end.
 */
#include "gpsclocksync.h"

#include "zvtypes/zvdeviceid.h"

namespace {

constexpr ZvSyncFunction kClockBias = 9, kPps = 14;

struct Classes {
  bool m5, x, t;
};

Classes classesOf(const ZvDeviceId& id) {
  const bool gnss = ZvDeviceId_isGnss(&id) != 0;
  return {ZvDeviceId_isKtZuva5(&id) != 0, ZvDeviceId_isKtaX(&id) != 0 && gnss, ZvDeviceId_isKtaQ(&id) != 0 && gnss};
}

// A bad entry is remembered to the end of the pass: one unacceptable clock-bias entry, or another
// after a good one, fails the list whatever follows. A list without a clock-bias entry fails too.
bool clockBiasCorrect(const ZvSyncSettingArray& settings, const Classes& c) {
  bool found = false, bad = false;
  for (const ZvSyncSetting& s : settings) {
    if (s.function != kClockBias) continue;
    if (found) {
      bad = true;
    } else if (!c.m5 && !c.x && s.line == 5 && s.polarity == 1 && s.skipFactor == 0) {
      found = s.clockPeriod == 250;
      bad = bad || !found;
    } else if ((c.m5 || c.x) && s.line == 5) {
      found = s.polarity == 1 && s.skipFactor == 0 && s.clockPeriod == 1000;
      bad = bad || !found;
    } else if (c.x && s.line == 0) {
      found = s.clockPeriod != 0;
      bad = bad || !found;
    } else if (c.m5 && s.line == 3) {
      found = s.clockPeriod != 0;
      bad = bad || !found;
    } else if (c.t && (s.line == 0 || s.line == 1) && s.polarity == 1 && s.skipFactor == 0) {
      found = s.clockPeriod == 1000;
      bad = bad || !found;
    } else {
      bad = true;
      found = false;
    }
  }
  return found && !bad;
}

bool ppsCorrect(const ZvSyncSettingArray& settings, const Classes& c) {
  bool pps = false, bad = false;
  for (const ZvSyncSetting& s : settings) {
    if (s.function != kPps) continue;
    // Once a pulse entry has been accepted this stays false, so a second one, even an identical
    // one, fails the list.
    const bool place = !pps && ((c.x && s.line == 8) || (c.t && (s.line == 0 || s.line == 1)));
    if (place && s.polarity == 1 && s.skipFactor == 0 && s.clockPeriod == 0 && s.pulseWidth == 50000 &&
        s.offset == 0)
      pps = true;
    else
      bad = true;
  }
  return pps && !bad;
}

}  // namespace

bool isGpsClockSyncEnabledCorrectly(const ZvSyncSettingArray& settings, const ZvDeviceId& id) {
  if (settings.count() == 0) return false;
  const Classes c = classesOf(id);
  return clockBiasCorrect(settings, c) && ppsCorrect(settings, c);
}

void setGpsClockSync(ZvSyncSettingArray& settings, const ZvDeviceId& id) {
  const bool ktaQ = ZvDeviceId_isKtaQ(&id) != 0, ktaX = ZvDeviceId_isKtaX(&id) != 0;
  ZvSyncSettingArray kept;
  for (const ZvSyncSetting& s : settings)
    if (s.function != kClockBias) ZvArray_append(&kept, &s);
  ZvSyncSetting bias;
  bias.function = kClockBias;
  bias.line = ktaQ ? 1 : 5;
  bias.polarity = 1;
  bias.pulseWidth = 1000;
  bias.offset = 0;
  bias.skipFirst = bias.skipFactor = 0;
  bias.clockPeriod = (ZvDeviceId_isKtZuva5(&id) || ktaX || ktaQ) ? 1000 : 250;
  bias.triggerOnce = 0;
  ZvArray_insert(&kept, 0, 1, &bias);
  if (ktaX || ktaQ) {
    ZvSyncSetting pps;
    pps.function = kPps;
    pps.line = ktaQ ? 1 : 8;
    pps.polarity = 1;
    pps.pulseWidth = 50000;
    pps.offset = 0;
    pps.skipFirst = pps.skipFactor = pps.clockPeriod = 0;
    pps.triggerOnce = 0;
    // Inserting the pulse entry at 0 later pushes this one to index 1.
    ZvArray_insert(&kept, 0, 1, &pps);
  }
  settings = std::move(kept);
}
