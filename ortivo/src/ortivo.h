// The mapping library's callback contract: a C table of five entries, each receiving
// the table's address first, and the class form of the table with virtual handlers.
// Arguments belong to the code that raised the event and are valid during the call.
#pragma once

#include "zvorvresult.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvresult.h"

extern "C" {

struct ZvOrvCallbackPlainC;

typedef void (*ZvOrvScanDoneFunction)(ZvOrvCallbackPlainC* table, const ZvDeviceIdArray* devices);
typedef void (*ZvOrvDoneFunction)(ZvOrvCallbackPlainC* table, ZvDeviceId device, ZvOrvResultValue result);
typedef void (*ZvOrvErrorFunction)(ZvOrvCallbackPlainC* table, ZvDeviceId device, ZvResultValue error,
                                   const ZvString* description);
typedef void (*ZvOrvTransmissionRequestFunction)(ZvOrvCallbackPlainC* table, int channel, const ZvByteArray* data);
typedef void (*ZvOrvAllLiveDataAvailableFunction)(ZvOrvCallbackPlainC* table, ZvDeviceIdArray* devices,
                                                  const ZvDataPacketPtrArray* packets);

// Entries may be null; a null entry is skipped.
struct ZvOrvCallbackPlainC {
  ZvOrvScanDoneFunction onScanDone;
  ZvOrvDoneFunction onOrvDone;
  ZvOrvErrorFunction onOrvError;
  ZvOrvTransmissionRequestFunction onTransmissionRequest;
  ZvOrvAllLiveDataAvailableFunction onAllLiveDataAvailable;
};

}  // extern "C"

// A table that is also an object: register the object itself (its table part).
class ZvOrvCallback : public ZvOrvCallbackPlainC {
 public:
  ZvOrvCallback() : ZvOrvCallbackPlainC{sonScanDone, sonOrvDone, sonOrvError, sonTransmissionRequest,
                                        sonAllLiveDataAvailable} {}
  virtual ~ZvOrvCallback() {}
  virtual void onScanDone(const ZvDeviceIdArray* devices) {}
  virtual void onOrvDone(ZvDeviceId device, ZvOrvResultValue result) {}
  virtual void onOrvError(ZvDeviceId device, ZvResultValue error, const ZvString* description) {}
  virtual void onTransmissionRequest(int channel, const ZvByteArray* data) {}
  virtual void onAllLiveDataAvailable(ZvDeviceIdArray* devices, const ZvDataPacketPtrArray* packets) {}

  static void sonScanDone(ZvOrvCallbackPlainC* t, const ZvDeviceIdArray* devices) { self(t)->onScanDone(devices); }
  static void sonOrvDone(ZvOrvCallbackPlainC* t, ZvDeviceId device, ZvOrvResultValue result) {
    self(t)->onOrvDone(device, result);
  }
  static void sonOrvError(ZvOrvCallbackPlainC* t, ZvDeviceId device, ZvResultValue error,
                          const ZvString* description) {
    self(t)->onOrvError(device, error, description);
  }
  static void sonTransmissionRequest(ZvOrvCallbackPlainC* t, int channel, const ZvByteArray* data) {
    self(t)->onTransmissionRequest(channel, data);
  }
  static void sonAllLiveDataAvailable(ZvOrvCallbackPlainC* t, ZvDeviceIdArray* devices,
                                      const ZvDataPacketPtrArray* packets) {
    self(t)->onAllLiveDataAvailable(devices, packets);
  }

 private:
  static ZvOrvCallback* self(ZvOrvCallbackPlainC* t) { return static_cast<ZvOrvCallback*>(t); }
};
