// The filter host: loading the filter libraries and calling them. Host processing
// itself comes with the filter host proper; until then no library is loaded and no
// host profile can be selected.
#pragma once

#include "journaller.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"

namespace zvapi {

// Once per process, at the first control.
void loadFilterLibrariesOnce();
void unloadFilterLibraries();
// Hands the journal (or null) to every loaded library before returning.
void setFilterLibraryLogger(Journaller* j);
// The profiles of the loaded libraries for a device, in library order.
void filterProfilesForDevice(const ZvDeviceId& id, ZvFilterProfileArray* out);
// Empty path: the built-in profiles. 271 unreadable file, 278 not a profile tree.
ZvResultValue loadFilterProfileFile(const char* path);

}  // namespace zvapi
