// Configuration files: a device's settings as a ".zva" settings tree. Not built yet:
// both calls answer 256 and say so in the journal.
#include "apilog.h"
#include "control.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

ZvResultValue ZvDevice_createConfigFile(ZvDevice* d, const ZvString*) {
  if (!d || !d->isValid()) return ZV_RESULT_DEVICE_DESTROYED;
  APILOG(ALERT, "configuration files are not supported yet");
  return ZV_RESULT_ERROR;
}

ZvResultValue ZvDevice_applyConfigFile(ZvDevice* d, const ZvString*) {
  if (!d || !d->isValid()) return ZV_RESULT_DEVICE_DESTROYED;
  APILOG(ALERT, "configuration files are not supported yet");
  return ZV_RESULT_ERROR;
}
