// Wireless masters and their units (the port layer fills these in).
#include "device.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

int ZvDevice_enableRadio(ZvDevice*, int) { return 0; }
int ZvDevice_disableRadio(ZvDevice*) { return 0; }
int ZvDevice_isRadioEnabled(const ZvDevice*) { return 0; }
int ZvDevice_radioChannel(const ZvDevice*) { return 0; }
int ZvDevice_acceptDevice(ZvDevice*, const ZvDeviceId*) { return 0; }
int ZvDevice_rejectDevice(ZvDevice*, const ZvDeviceId*) { return 0; }
int ZvDevice_requestBatteryLevel(ZvDevice*) { return 0; }
int ZvDevice_batteryLevel(const ZvDevice*) { return 0; }
int ZvDevice_lastKnownRssi(const ZvDevice*) { return 0; }

ZvConnectivityState ZvDevice_connectivityState(const ZvDevice* d) {
  if (!d || !d->isValid()) return ZV_CONNECTIVITY_DISCONNECTED;
  return ZvDevice_master(d) ? ZV_CONNECTIVITY_UNKNOWN : ZV_CONNECTIVITY_DOCKED;
}

int ZvDevice_rejectReason(const ZvDevice*) { return 0; }
