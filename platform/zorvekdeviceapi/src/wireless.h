// Wireless masters and their units on the host side: the units found at open, their
// link events, battery and signal strength, and the flushing of the data the radio lost.
#pragma once

#include <vector>

#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvmessage.h"

struct ZvDevice;

namespace zvapi {

class Port;

// A wireless master's accepted units, read from it at open: one new child per unit (bus
// id its slot, connectivity 0 until its radio link comes up); a Vestpack's units on its
// bus (docked, identity read at once). The caller adds them to its control. Empty for
// other devices.
std::vector<ZvDevice*> createUnits(ZvDevice* master);
// Reader thread: unit events, battery answers, signal strength and buffered data of a
// master's port. d is the device the frame was routed to. True when the frame is
// consumed (buffered data); the others still go the common way.
bool handleWirelessFrame(ZvDevice* d, const ZvMessage& frame);
// Before a master switches to measurement: its units count samples afresh.
void restartUnitCounters(ZvDevice* master);
// After a master switched mode: its units follow.
void unitsFollow(ZvDevice* master, int state);
// Stop of a recording: when the master holds unit data that the radio lost, it resends
// it; the master is in state 5 meanwhile with "flushing" progress, each packet reaches
// the handlers as buffered data and the log file (origin flushed). Returns once all
// announced packets have arrived, on abortFlushing (the state leaves 5), or when no
// packet came for idleTimeoutMs (flushIdleTimeoutMs() when negative). False when nothing
// was buffered (the state stays). Exported for the tests.
ZVAPI_EXPORT bool flushBufferedData(ZvDevice* master, int idleTimeoutMs = -1);
// The idle time-out of a flush, in ms (2 s; tests lengthen it, hence exported); 0 or
// less restores the default.
ZVAPI_EXPORT void setFlushIdleTimeoutMs(int ms);
int flushIdleTimeoutMs();

}  // namespace zvapi
