// The C calls of the control object and the process-wide calls.
#include <cstring>
#include <thread>

#include "apilog.h"
#include "calllog.h"
#include "control.h"
#include "filter_host.h"
#include "sim_world.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

using zvapi::Control;

namespace {

std::atomic<bool> gNetworkScanning{false};

void idsOf(const std::vector<ZvDevice*>& list, ZvDeviceIdArray* out, bool ktOnly) {
  if (!out) return;
  ZvArray_resize(out, 0);
  for (ZvDevice* d : list) {
    const ZvDeviceId id = ZvDevice_deviceId(d);
    if (!ktOnly || ZvDeviceId_isKt(&id)) ZvArray_append(out, &id);
  }
}

}  // namespace

const ZvArrayDescriptor g_zvDevicePtrArrayDescriptor = {sizeof(ZvDevice*), nullptr, nullptr, nullptr,
                                                        nullptr, "ZvDevicePtrArray", nullptr};

ZvControl* ZvControl_construct() {
  ZV_CALL_LOG(__func__);
  auto impl = std::make_shared<Control>();
  impl->start();
  zvapi::registerControl(impl);
  zvapi::loadFilterLibrariesOnce();
  return new ZvControl{impl};
}

void ZvControl_destruct(ZvControl* c) {
  ZV_CALL_LOG(__func__, c);
  if (!c) return;
  zvapi::unregisterControl(c->impl.get());
  if (c->impl->dispatcher().onDispatcherThread()) {
    // From inside a callback: the dispatcher cannot end itself, so the control is
    // closed now and let go once the callback has returned.
    c->impl->close();
    std::thread([impl = std::move(c->impl)]() mutable { impl.reset(); }).detach();
  } else {
    // A close that runs out of memory still lets the control go; its destructor stops
    // the dispatcher.
    try {
      c->impl->shutdown();
    } catch (...) {
    }
  }
  delete c;
}

void ZvControl_close(ZvControl* c) {
  ZV_CALL_LOG(__func__, c);
  if (c) c->impl->close();
}

void ZvControl_setOptions(ZvControl* c, ZvOption enable, ZvOption disable) {
  ZV_CALL_LOG(__func__, c, enable, disable);
  if (c) c->impl->setOptions(enable, disable);
}

int ZvControl_openPort_1(ZvControl* c, const ZvPortInfo* port, uint32_t, uint32_t) {
  ZV_CALL_LOG(__func__, c, port);
  if (!c || !port) return 0;
  return c->impl->openPort(*port) ? 1 : 0;
}

int ZvControl_closePort(ZvControl* c, const ZvDeviceId* id) {
  ZV_CALL_LOG(__func__, c, id);
  if (!c || !id) return 0;
  return c->impl->closePort(*id) ? 1 : 0;
}

ZvResultValue ZvControl_lastResult(const ZvControl* c) { ZV_CALL_LOG(__func__, c); return c ? c->impl->lastResult() : ZV_RESULT_ERROR; }

ZvDevice* ZvControl_device(ZvControl* c, const ZvDeviceId* id) {
  ZV_CALL_LOG(__func__, c, id);
  if (!c) return nullptr;
  return c->impl->device(id ? *id : ZvDeviceId_make(0));
}

int ZvControl_deviceCount(const ZvControl* c) { ZV_CALL_LOG(__func__, c); return c ? static_cast<int>(c->impl->devices().size()) : 0; }

void ZvControl_deviceIds(const ZvControl* c, ZvDeviceIdArray* out) {
  ZV_CALL_LOG(__func__, c, out);
  idsOf(c ? c->impl->devices() : std::vector<ZvDevice*>(), out, false);
}

void ZvControl_mainDeviceIds(const ZvControl* c, ZvDeviceIdArray* out) {
  ZV_CALL_LOG(__func__, c, out);
  idsOf(c ? c->impl->mainDevices() : std::vector<ZvDevice*>(), out, false);
}

void ZvControl_ktDeviceIds(const ZvControl* c, ZvDeviceIdArray* out) {
  ZV_CALL_LOG(__func__, c, out);
  idsOf(c ? c->impl->devices() : std::vector<ZvDevice*>(), out, true);
}

ZvDevice* ZvControl_broadcastDevice(ZvControl* c) { ZV_CALL_LOG(__func__, c); return c ? c->impl->broadcastDevice() : nullptr; }

void ZvControl_addCallbackHandler(ZvControl* c, ZvCallbackPlainC* handler, int chain) {
  ZV_CALL_LOG(__func__, c, handler, chain);
  if (c) c->impl->addHandler(handler, chain);
}

void ZvControl_removeCallbackHandler(ZvControl* c, ZvCallbackPlainC* handler, int) {
  ZV_CALL_LOG(__func__, c, handler);
  if (c) c->impl->removeHandler(handler);
}

ZvVersion ZvControl_version() {
  ZV_CALL_LOG(__func__);
  ZvVersion v;
  v.major = 1;
  v.minor = 0;
  v.revision = 0;
  v.build = 1;
  v.extra = ZvString("platform");
  return v;
}

void brioEnableNetworkScanning() { ZV_CALL_LOG(__func__); gNetworkScanning = true; }
void brioDisableNetworkScanning() { ZV_CALL_LOG(__func__); gNetworkScanning = false; }
int brioNetworkScanningEnabled() { ZV_CALL_LOG(__func__); return gNetworkScanning ? 1 : 0; }

void brioSetLogger(Journaller* j) {
  ZV_CALL_LOG(__func__, j);
  // The libraries first: a filter step that starts later sees the new journal, and
  // with null the wait covers the steps still writing to the old one.
  zvapi::setFilterLibraryLogger(j);
  zvapi::setApiLogger(j);
}

void brioTerminate() {
  ZV_CALL_LOG(__func__);
  for (auto& c : zvapi::liveControls()) c->close();
  zvapi::Simulator::instance().stop();
  zvapi::unloadFilterLibraries();
}

uint32_t ZvDevice_syncSettingsTimeResolutionInMicroSeconds(const ZvDeviceId* id) {
  ZV_CALL_LOG(__func__, id);
  // Devices count sync times in 0.1 ms ticks (ours), a simulated one as its world says.
  if (!id || !ZvDeviceId_isValid(id)) return 0;
  const uint32_t simulated = zvapi::Simulator::instance().syncResolutionUs(id->number);
  return simulated ? simulated : 100;
}
