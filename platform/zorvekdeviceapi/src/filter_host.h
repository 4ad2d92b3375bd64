// The filter host: the filter libraries of the process, the host profile of each
// device, and host processing of live and loaded packets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "journaller.h"
#include "logfile_format.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"

struct ZvDevice;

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

// The selected host profile of a device; false when none is.
bool hostProfileOf(const ZvDevice* d, std::string* name, ZvFilterProfile* record);

// One run of a host filter over a device's packets.
class HostRun {
 public:
  virtual ~HostRun() = default;
  virtual void step(ZvDataPacket& p) = 0;
  // Saves the filter's state for the device's next run, deletes the filter and gives
  // the outputs it added.
  virtual std::vector<ZvOutputConfiguration> finish() = 0;
};
// Null when host processing is off for the device (option, profile, increments) or the
// library refused the profile (then onError(d, 325) is raised). fileRecord: the
// device record of a file device, else the live device's settings are used.
std::unique_ptr<HostRun> startHostProcessing(ZvDevice* d, const DeviceRecord* fileRecord);

// Reader thread: host processing of a live packet; the first packet of a measurement
// starts the filter.
void processLivePacket(ZvDevice* d, ZvDataPacket& p, bool firstOfMeasurement);
// The next packet of the device's host filter carries this reset method.
void requestHostReset(ZvDevice* d, ZvResetMethod method);
// Stops the host filter of a device that goes away.
void endHostOnDestroy(ZvDevice* d);
// Raises onError(d, result) on the dispatcher.
void postError(ZvDevice* d, ZvResultValue result);
// Appends what host processing adds to the device's output configuration.
void addHostOutputs(const ZvDevice* d, ZvOutputConfigurationArray* config);

}  // namespace zvapi
