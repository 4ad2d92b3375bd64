// The C calls of wireless masters and their units.
#include "calllog.h"
#include "device.h"
#include "protocol.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

using namespace zvapi;

namespace {

// Takes d's mutex, which is not recursive, so callers must not hold it. A unit fails on its master
// pointer, whatever its id says.
bool isMaster(const ZvDevice* d) {
  std::lock_guard<std::mutex> l(d->mutex);
  return !d->master && ZvDeviceId_isWirelessMaster(&d->id);
}

bool isUnit(const ZvDevice* d) {
  std::lock_guard<std::mutex> l(d->mutex);
  return d->master != nullptr;
}

// Channel 0 switches the radio off, which is why ZvDevice_enableRadio refuses it before coming
// here. The channel travels as one byte, hence the limit of 255.
int radio(ZvDevice* d, int channel) {
  DeviceCall call(d);
  if (!call || !isMaster(d) || channel < 0 || channel > 255) return 0;
  if (!d->request(MID_RADIO_CHANNEL, {static_cast<uint8_t>(channel)})) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  // Cached only after the request succeeded, so a refused channel leaves the old value readable.
  d->radioChannel = channel;
  return 1;
}

// The unit need not be among the master's children; its id is checked only for validity.
int decide(ZvDevice* master, const ZvDeviceId* unit, bool accept) {
  DeviceCall call(master);
  if (!call || !unit || !ZvDeviceId_isValid(unit) || !isMaster(master)) return 0;
  Writer w;
  w.u32(static_cast<uint32_t>(unit->number));
  w.u8(accept ? 1 : 0);
  return master->request(MID_ACCEPT_UNIT, w.bytes) ? 1 : 0;
}

// Returns expr as read under the device's mutex, or fallback when the guard fails. The guard is
// declared first, so the lock is released before the guard ends; keep that order.
#define WIRELESS_CACHED(d, expr, fallback)    \
  do {                                        \
    DeviceCall call_(d);                            \
    if (!call_) return fallback;              \
    std::lock_guard<std::mutex> l_(d->mutex); \
    return expr;                              \
  } while (0)

}  // namespace

int ZvDevice_enableRadio(ZvDevice* d, int channel) { ZV_CALL_LOG(__func__, d, channel); return channel > 0 ? radio(d, channel) : 0; }
int ZvDevice_disableRadio(ZvDevice* d) { ZV_CALL_LOG(__func__, d); return radio(d, 0); }
int ZvDevice_isRadioEnabled(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); WIRELESS_CACHED(d, d->radioChannel != 0 ? 1 : 0, 0); }
int ZvDevice_radioChannel(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); WIRELESS_CACHED(d, d->radioChannel, 0); }
int ZvDevice_acceptDevice(ZvDevice* master, const ZvDeviceId* unit) { ZV_CALL_LOG(__func__, master, unit); return decide(master, unit, true); }
int ZvDevice_rejectDevice(ZvDevice* master, const ZvDeviceId* unit) { ZV_CALL_LOG(__func__, master, unit); return decide(master, unit, false); }

int ZvDevice_requestBatteryLevel(ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  // The answer arrives as onInfoResponse(d, ZV_INFO_BATTERY_LEVEL); nothing waits here, so
  // any thread may ask.
  DeviceCall call(d);
  if (!call || !isUnit(d)) return 0;
  ZvMessage m;
  makeFrame(&m, d->busId, MID_BATTERY_LEVEL);
  // A result of 1 tells that the request was sent, not that a level is known. handleWirelessFrame
  // later stores the level and posts the info event.
  return d->sendFrame(m, false, nullptr, 0) ? 1 : 0;
}

int ZvDevice_batteryLevel(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); WIRELESS_CACHED(d, d->batteryLevel, 0); }
int ZvDevice_lastKnownRssi(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); WIRELESS_CACHED(d, d->rssi, 0); }

ZvConnectivityState ZvDevice_connectivityState(const ZvDevice* d) {
  ZV_CALL_LOG(__func__, d);
  WIRELESS_CACHED(d, d->connectivity, ZV_CONNECTIVITY_DISCONNECTED);
}

int ZvDevice_rejectReason(const ZvDevice* d) { ZV_CALL_LOG(__func__, d); WIRELESS_CACHED(d, d->rejectReason, 0); }
