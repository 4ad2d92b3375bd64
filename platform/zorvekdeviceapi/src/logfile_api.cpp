// Recording, log files, file devices and configuration files (the log-file layer
// fills these in). The packet queue of option ZV_OPTION_QUEUE is served here already.
#include "control.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

int ZvControl_openLogFile(ZvControl* c, const ZvString*) {
  if (c) c->impl->setLastResult(ZV_RESULT_NOT_A_LOG_FILE);
  return 0;
}

ZvResultValue ZvDevice_createLogFile(ZvDevice* d, const ZvString*) {
  return d && d->isValid() ? ZV_RESULT_CANNOT_CREATE : ZV_RESULT_DEVICE_DESTROYED;
}

void ZvDevice_logFileName(const ZvDevice*, ZvString* out) {
  if (out) *out = ZvString();
}

int ZvDevice_startRecording(ZvDevice*) { return 0; }
int ZvDevice_stopRecording(ZvDevice*) { return 0; }
int ZvDevice_closeLogFile(ZvDevice*) { return 0; }
int ZvDevice_abortFlushing(ZvDevice*) { return 0; }
int ZvDevice_loadLogFile(ZvDevice*) { return 0; }
int ZvDevice_abortLoadLogFile(ZvDevice*) { return 0; }

int ZvDevice_getDataPacketCount(const ZvDevice* d) {
  if (!d || !d->isValid()) return 0;
  std::lock_guard<std::mutex> l(d->mutex);
  return static_cast<int>(d->queue.size());
}

int ZvDevice_getDataPacketByIndex(const ZvDevice* d, int index, ZvDataPacket* out) {
  if (!out) return 0;
  if (!d || !d->isValid() || index < 0) {
    ZvDataPacket_construct(out);
    return 0;
  }
  std::lock_guard<std::mutex> l(d->mutex);
  if (static_cast<size_t>(index) >= d->queue.size()) {
    ZvDataPacket_construct(out);
    return 0;
  }
  ZvDataPacket_copy(out, &d->queue[static_cast<size_t>(index)]);
  return 1;
}

int64_t ZvDevice_logFileSize(const ZvDevice*) { return 0; }
ZvResultValue ZvDevice_lastResult(const ZvDevice* d) { return d && d->isValid() ? ZV_RESULT_OK : ZV_RESULT_DEVICE_DESTROYED; }

ZvResultValue ZvDevice_createConfigFile(ZvDevice* d, const ZvString*) {
  return d && d->isValid() ? ZV_RESULT_CANNOT_CREATE : ZV_RESULT_ERROR;
}

ZvResultValue ZvDevice_applyConfigFile(ZvDevice* d, const ZvString*) {
  return d && d->isValid() ? ZV_RESULT_UNREADABLE : ZV_RESULT_ERROR;
}
