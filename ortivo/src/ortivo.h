// The mapping library's public contract: the callback table (a C table of five entries,
// each receiving the table's address first, and the class form of the table with
// virtual handlers; arguments belong to the code that raised the event and are valid
// during the call) and the exported functions over the opaque session handle.
//
// The C part compiles as C11 on its own: a C translation unit gets the layouts of the
// records that cross the interface instead of the C++ headers of the basic types.
#pragma once

#include "zvorvresult.h"

#ifdef __cplusplus
#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvversion.h"

class ZvOrv;
class Journaller;
#else
#include <stdint.h>

/* The records as a C caller handles them. An array's elements are built, copied and
   released through the functions of its descriptor (null: zero-fill, memcpy, nothing;
   null compare: memcmp); array storage and owned matrix and vector storage come from
   malloc and go back through free, so a caller releases a record the library filled
   by releasing its elements and then its storage. A caller's own records may point at
   its own memory: a matrix or vector with ZV_DATA_FIXED set is filled in place when
   the result has its shape. */
typedef uint64_t ZvSize;
typedef double ZvReal;
typedef int64_t ZvTimeStamp;
typedef uint32_t ZvDataFlags;
enum { ZV_DATA_BORROWED = 0, ZV_DATA_OWNED = 1, ZV_DATA_FIXED = 2 };
typedef int32_t ZvResultValue;
typedef int32_t ZvBaudRate;

typedef struct ZvArrayDescriptor {
  ZvSize elementSize;
  void (*construct)(void* item);
  void (*copyConstruct)(void* item, const void* source);
  void (*destruct)(void* item);
  int (*compare)(const void* a, const void* b);
  const char* name;
  int (*equals)(const void* a, const void* b);
} ZvArrayDescriptor;

typedef struct ZvArray {
  void* data;
  ZvSize size; /* items; a string counts its closing NUL */
  ZvSize reserved;
  uint32_t flags;
  const ZvArrayDescriptor* descriptor;
} ZvArray;

typedef ZvArray ZvString;             /* char, UTF-8 */
typedef ZvArray ZvByteArray;          /* uint8_t */
typedef ZvArray ZvStringArray;        /* ZvString */
typedef ZvArray ZvDeviceIdArray;      /* ZvDeviceId */
typedef ZvArray ZvDataPacketPtrArray; /* ZvDataPacket* */

typedef struct ZvDeviceId {
  uint64_t number; /* 0 = no id */
  char productCode[24];
  uint16_t hardwareVersion;
  uint16_t reserved;
  uint32_t variant;
} ZvDeviceId;

typedef struct ZvMatrix {
  ZvReal* data;
  ZvSize rows;
  ZvSize cols;
  ZvSize stride; /* (i, j) is data[i * stride + j] */
  ZvDataFlags flags;
} ZvMatrix;

typedef struct ZvVector {
  ZvReal* data;
  ZvSize size;
  ZvDataFlags flags;
} ZvVector;

typedef struct ZvVersion {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t build;
  int32_t repositoryRevision;
  ZvString extra;
} ZvVersion;

typedef struct ZvPortInfo {
  ZvDeviceId deviceId;
  char portName[256];
  ZvBaudRate baudrate;
  int32_t lineOptions;
  uint16_t usbVendorId;
  uint16_t usbProductId;
  uint8_t reserved[4];
} ZvPortInfo;

/* One sample: items of (16-bit identifier, 1-byte size, data), numbers big-endian;
   bits 1-0 of an identifier give the number format (0 float32, 1 fixed 12.20, 2 fixed
   16.32 with the fraction first, 3 float64). */
typedef struct ZvDataPacketIndexEntry {
  uint16_t id;
  uint16_t offset;
} ZvDataPacketIndexEntry;

typedef struct ZvDataPacket {
  ZvDeviceId deviceId;
  int64_t sampleCounter;
  int64_t arrivalTime; /* ms */
  ZvByteArray items;
  uint32_t indexedSize;
  uint16_t indexCount;
  uint16_t reserved;
  ZvDataPacketIndexEntry index[32];
} ZvDataPacket;

_Static_assert(sizeof(ZvArray) == 40, "ZvArray layout");
_Static_assert(sizeof(ZvDeviceId) == 40, "ZvDeviceId layout");
_Static_assert(sizeof(ZvPortInfo) == 312, "ZvPortInfo layout");
_Static_assert(sizeof(ZvMatrix) == 40, "ZvMatrix layout");
_Static_assert(sizeof(ZvVector) == 24, "ZvVector layout");
_Static_assert(sizeof(ZvVersion) == 64, "ZvVersion layout");
_Static_assert(sizeof(ZvDataPacket) == 232, "ZvDataPacket layout");

typedef struct ZvOrv ZvOrv;
typedef struct Journaller Journaller;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvOrvCallbackPlainC ZvOrvCallbackPlainC;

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

#ifdef __cplusplus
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

#endif

#define ORTIVO_EXPORT __attribute__((visibility("default")))

// Every function but the three library-level ones takes the handle first. Booleans are
// returned as 0 or 1; records are filled into the caller's constructed out-parameter,
// which is returned. No function lets an exception out: a failure gives its failure
// value (null, 0, an emptied record) and an ERROR line in the journal.
#ifdef __cplusplus
extern "C" {
#endif

ORTIVO_EXPORT void orvDllVersion(ZvVersion* version);
ORTIVO_EXPORT void orvDllPath(ZvString* path);
ORTIVO_EXPORT void orvSetDebugLogger(Journaller* logger);

ORTIVO_EXPORT ZvOrv* ZvOrv_construct(void);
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

#ifdef __cplusplus
}  // extern "C"
#endif
