// Restore communication: on one port, wait for a device at any speed and have it take
// its factory communication settings again. The outcome is reported once through
// onRestoreCommunication(port, result): 0 restored, 318 failed or timed out, 319 stopped.
#pragma once

#include <string>

#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvresult.h"

namespace zvapi {

class Control;

// How long the worker waits for a device, in ms (30 s; tests shorten it, hence exported).
ZVAPI_EXPORT void setRestoreTimeoutMs(int ms);
int restoreTimeoutMs();

// Opens the port (257 or 324 at once when that fails) and starts the worker; 256 while
// one runs for the control.
ZvResultValue startRestore(Control* control, const std::string& port);
// Stops the control's worker (reported as 319 unless it has reported already).
void stopRestore(const Control* control);

}  // namespace zvapi
