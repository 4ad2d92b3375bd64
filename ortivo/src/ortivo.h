// The mapping library's public contract: the callback table (a C table of five entries,
// each receiving the table's address first, and the class form of the table with
// virtual handlers; arguments belong to the code that raised the event and are valid
// during the call) and the exported functions over the opaque session handle.
#pragma once

#include "zvorvresult.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvversion.h"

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

#define ORTIVO_EXPORT __attribute__((visibility("default")))

class ZvOrv;
class Journaller;

// Every function but the three library-level ones takes the handle first. Booleans are
// returned as 0 or 1; records are filled into the caller's constructed out-parameter,
// which is returned. No function lets an exception out: a failure gives its failure
// value (null, 0, an emptied record) and an ERROR line in the journal.
extern "C" {

ORTIVO_EXPORT void orvDllVersion(ZvVersion* version);
ORTIVO_EXPORT void orvDllPath(ZvString* path);
ORTIVO_EXPORT void orvSetDebugLogger(Journaller* logger);

ORTIVO_EXPORT ZvOrv* ZvOrv_construct();
ORTIVO_EXPORT void ZvOrv_destruct(ZvOrv* thisPtr);
ORTIVO_EXPORT ZvVersion* ZvOrv_version(ZvVersion* returnValue);
ORTIVO_EXPORT void ZvOrv_reset(ZvOrv* thisPtr);

ORTIVO_EXPORT int ZvOrv_scanOrvDevices(ZvOrv* thisPtr);
ORTIVO_EXPORT int ZvOrv_scanOrvDevice(ZvOrv* thisPtr, const ZvPortInfo* port);
ORTIVO_EXPORT int ZvOrv_scanOrvDeviceOnCustomChannel(ZvOrv* thisPtr, int channelId, unsigned int value, int flag);
ORTIVO_EXPORT void ZvOrv_transmissionReceived(ZvOrv* thisPtr, int channelId, const ZvByteArray* data);

ORTIVO_EXPORT ZvResultValue* ZvOrv_loadInputFile(ZvOrv* thisPtr, ZvResultValue* returnValue, const ZvString* fileName,
                                                const ZvDeviceIdArray* deviceIds, ZvDeviceIdArray* foundDeviceIds);
ORTIVO_EXPORT ZvDeviceId* ZvOrv_loadedDeviceId(ZvOrv* thisPtr, ZvDeviceId* returnValue);
ORTIVO_EXPORT ZvDeviceIdArray* ZvOrv_loadedDeviceIds(ZvOrv* thisPtr, ZvDeviceIdArray* returnValue);
ORTIVO_EXPORT ZvDeviceId* ZvOrv_master(ZvOrv* thisPtr, ZvDeviceId* returnValue, const ZvDeviceId* deviceId);

ORTIVO_EXPORT int ZvOrv_startLogging(ZvOrv* thisPtr, const ZvDeviceId* deviceId, const ZvString* fileName);
ORTIVO_EXPORT int ZvOrv_startLogging_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds, const ZvStringArray* fileNames,
                                       ZvStringArray* logFileNames);
ORTIVO_EXPORT int ZvOrv_stopLogging(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT int ZvOrv_stopLogging_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds);

ORTIVO_EXPORT int ZvOrv_startProcessing(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT int ZvOrv_startProcessing_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds);

ORTIVO_EXPORT int ZvOrv_writeResultToKt(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT int ZvOrv_writeResultToKt_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds);
ORTIVO_EXPORT ZvString* ZvOrv_writeResultToString(ZvOrv* thisPtr, ZvString* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT int ZvOrv_writeResultToFile(ZvOrv* thisPtr, const ZvDeviceId* deviceId, const ZvString* fileName);
ORTIVO_EXPORT int ZvOrv_writeResultToFile_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds,
                                            const ZvStringArray* fileNames);

ORTIVO_EXPORT void ZvOrv_restorePreviousResults(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT void ZvOrv_restorePreviousResults_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds);

ORTIVO_EXPORT void ZvOrv_addCallbackHandler(ZvOrv* thisPtr, ZvOrvCallbackPlainC* handler, int chain);
ORTIVO_EXPORT void ZvOrv_removeCallbackHandler(ZvOrv* thisPtr, ZvOrvCallbackPlainC* handler, int chain);
ORTIVO_EXPORT void ZvOrv_clearCallbackHandlers(ZvOrv* thisPtr, int chain);

ORTIVO_EXPORT int ZvOrv_isValid(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT int ZvOrv_isMap3D(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVersion* ZvOrv_getVersion(ZvOrv* thisPtr, ZvVersion* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getMagFieldMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getVerticalMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getMagFieldOrv(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getGeoSelMagFieldOrvModel(ZvOrv* thisPtr, ZvMatrix* returnValue,
                                                        const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getHardIronCompensation(ZvOrv* thisPtr, ZvVector* returnValue,
                                                      const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getSoftIronCompensation(ZvOrv* thisPtr, ZvMatrix* returnValue,
                                                      const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getGeoSelOrv(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getGeoSelMagFieldMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvMatrix* ZvOrv_getGeoSelMagFieldOrv(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormMagFieldMeas(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormGeoSelMagFieldMeas(ZvOrv* thisPtr, ZvVector* returnValue,
                                                        const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormMagFieldOrv(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getHistResidualsModel(ZvOrv* thisPtr, ZvVector* returnValue);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormalizedHistResidualVertical(ZvOrv* thisPtr, ZvVector* returnValue,
                                                                const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormalizedHistResidualDipAngle(ZvOrv* thisPtr, ZvVector* returnValue,
                                                                const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormalizedHistResidualMagnetic(ZvOrv* thisPtr, ZvVector* returnValue,
                                                                const ZvDeviceId* deviceId);
ORTIVO_EXPORT ZvVector* ZvOrv_getHistResidualsModelBins(ZvOrv* thisPtr, ZvVector* returnValue);
ORTIVO_EXPORT ZvVector* ZvOrv_getNormalizedHistResidualBins(ZvOrv* thisPtr, ZvVector* returnValue);
ORTIVO_EXPORT double ZvOrv_getStdDevNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT double ZvOrv_getAvgValNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT double ZvOrv_getMaxErrorValNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT double ZvOrv_getStdDevNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT double ZvOrv_getAvgValNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId);
ORTIVO_EXPORT double ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId);

}  // extern "C"
