// The boundary of a filter library. A library exports the C function filterInterface,
// which returns its one static interface object; through it the caller loads and asks
// for filter profiles, directs the library's journal and creates one filter object per
// device. The caller owns the filter objects and deletes them through their virtual
// destructor; the interface object lives as long as the library and is never deleted.
//
// Calls into the interface object come from one thread at a time; each filter object is
// used by one thread at a time, and distinct filter objects share nothing their steps
// change. The virtual order below is part of the contract.
#pragma once

#include <cstdint>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvenums.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvversion.h"

class Journaller;
namespace zorvek {
class SettingsFile;
class Spex;
}  // namespace zorvek

#define ZV_FILTER_EXPORT __attribute__((visibility("default")))

// One filter running for one device.
class AbstractFilter {
 public:
  virtual ~AbstractFilter() {}
  // Runs one packet through the filter and writes its outputs into the packet.
  virtual void oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) = 0;
  virtual void saveState(zorvek::SettingsFile& state) = 0;
  virtual bool isInitialized() const = 0;
  virtual void updateStatus(uint32_t& status) const = 0;
  virtual void setNoRotationDuration(uint16_t duration) = 0;
  virtual void setRepMo(bool enable) = 0;
};

class AbstractFilterInterface {
 public:
  virtual ~AbstractFilterInterface() {}
  virtual const ZvVersion& version() = 0;
  virtual const ZvString& name() = 0;
  // Replaces the loaded profile tree: the built-in profiles for an empty path.
  virtual int32_t loadFilterProfiles(const ZvString& path) = 0;
  virtual void setFilterProfiles(const zorvek::SettingsFile& profiles) = 0;
  // A new array of the profiles the device may use; the caller owns it.
  virtual ZvFilterProfileArray profilesForDevice(const ZvDeviceId& device) const = 0;
  virtual void setLogPath(const ZvString& folder) = 0;
  // A borrowed journal, or null to let it go.
  virtual void setLogger(Journaller* journal) = 0;
  // A new filter object, or null when it cannot be made. The record must outlive the
  // filter (reset method 0 writes into it).
  virtual AbstractFilter* createFilter(zorvek::Spex* record, int sampleRate, const ZvString& profile,
                                       const zorvek::SettingsFile& userSettings,
                                       const zorvek::SettingsFile& savedState) const = 0;
  // 1 when a page was written, else 0.
  virtual int createBinaryProfile(int profileType, void* page) const = 0;

 protected:
  int32_t m_base = 1;  // set at construction, read by no one
};

extern "C" ZV_FILTER_EXPORT AbstractFilterInterface* filterInterface();
