// What the control reports of one wireless unit in its unit signals.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"

struct KtcInfo {
  ZvDeviceId deviceId = ZvDeviceId_make(0);
  ZvDeviceId masterId = ZvDeviceId_make(0);
  ZvConnectivityState connectivityState = ZV_CONNECTIVITY_UNKNOWN;
  int rejectReason = 0;
  int16_t lastKnownRssi = 0;  // dBm
  uint8_t batteryLevel = 0;
  ZvVersion firmwareVersion;

  // The unit's values as the interface reports them now.
  static KtcInfo fromDevice(const ZvDevice* unit);
};

using KtcInfoList = std::vector<KtcInfo>;

Q_DECLARE_METATYPE(KtcInfo)
