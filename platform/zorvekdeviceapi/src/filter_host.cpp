#include "filter_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "apilog.h"
#include "device.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace zvapi {

void loadFilterLibrariesOnce() {}
void unloadFilterLibraries() {}
void setFilterLibraryLogger(Journaller*) {}

void filterProfilesForDevice(const ZvDeviceId&, ZvFilterProfileArray* out) {
  if (out) ZvArray_resize(out, 0);
}

ZvResultValue loadFilterProfileFile(const char* path) {
  if (!path || !*path) return ZV_RESULT_OK;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ZV_RESULT_CANNOT_CREATE;
  ::close(fd);
  // A profile file is a settings tree; without a reader for it nothing is loaded.
  return ZV_RESULT_UNREADABLE;
}

}  // namespace zvapi

ZvResultValue ZvControl_loadFilterProfiles(ZvControl* c, const ZvString* path) {
  if (!c) return ZV_RESULT_ERROR;
  return zvapi::loadFilterProfileFile(path ? path->c_str() : nullptr);
}

void ZvDevice_availableBrioFilterProfiles(const ZvDevice* d, ZvFilterProfileArray* out) {
  if (!out) return;
  ZvArray_resize(out, 0);
  if (!d || !d->isValid()) return;
  zvapi::filterProfilesForDevice(ZvDevice_deviceId(d), out);
  if (out->count() == 0) {
    ZvDevicePtrArray kids;
    ZvDevice_children(d, &kids);
    if (kids.count()) zvapi::filterProfilesForDevice(ZvDevice_deviceId(kids[0]), out);
  }
}

ZvFilterProfile ZvDevice_brioFilterProfile(const ZvDevice*) { return ZvFilterProfile(); }

int ZvDevice_setBrioFilterProfile_1(ZvDevice* d, const ZvString* name) {
  if (!d || !d->isValid() || !name) return 0;
  APILOG(ALERT, "no filter library has the profile " << name->c_str());
  return 0;
}
