/*
 * Takes a snapshot of a wireless unit's state, which does not follow later changes.
 */
#include "ktcinfo.h"

KtcInfo KtcInfo::fromDevice(const ZvDevice* unit) {
  KtcInfo info;
  // A null unit yields the default values.
  if (!unit) return info;
  info.deviceId = ZvDevice_deviceId(unit);
  // Without a master, masterId keeps its zero identifier.
  if (const ZvDevice* master = ZvDevice_master(unit)) info.masterId = ZvDevice_deviceId(master);
  info.connectivityState = ZvDevice_connectivityState(unit);
  info.rejectReason = ZvDevice_rejectReason(unit);
  info.lastKnownRssi = static_cast<int16_t>(ZvDevice_lastKnownRssi(unit));
  info.batteryLevel = static_cast<uint8_t>(ZvDevice_batteryLevel(unit));
  info.firmwareVersion = ZvDevice_firmwareVersion(unit);
  return info;
}
