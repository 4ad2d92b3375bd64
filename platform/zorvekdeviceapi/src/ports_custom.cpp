// Custom channels and restore communication (the port layer fills these in).
#include "control.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

int ZvControl_openCustomPort(ZvControl* c, int, uint32_t, int) {
  if (c) c->impl->setLastResult(ZV_RESULT_PORT_NOT_OPENED);
  return 0;
}

int ZvControl_customPortInfo(ZvControl*, ZvPortInfo*, int) { return 0; }
int ZvControl_closeCustomPort(ZvControl*, int) { return 0; }
void ZvControl_transmissionReceived(ZvControl*, int, const ZvByteArray*) {}

ZvResultValue ZvControl_startRestoreCommunication(ZvControl* c, const ZvString*) {
  return c ? ZV_RESULT_PORT_NOT_OPENED : ZV_RESULT_ERROR;
}

void ZvControl_stopRestoreCommunication(ZvControl*) {}
