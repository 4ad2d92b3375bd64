// The exported C functions: each converts its arguments, calls the session operation
// of the same name and converts the result back. None lets an exception reach the C
// caller: a failure is journalled and gives the function's failure value.
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "journaller.h"
#include "ortivo.h"
#include "zvorv.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvtime.h"

// The layouts that ortivo.h gives a C caller.
static_assert(sizeof(ZvArray) == 40 && offsetof(ZvArray, descriptor) == 32, "ZvArray layout");
// In the C half of ortivo.h these names are plain typedefs of ZvArray, so the C++ types may add no
// data member of their own. One that grew would still compile here, but a C caller would allocate
// and step over records of the wrong size.
static_assert(sizeof(ZvString) == sizeof(ZvArray) && sizeof(ZvStringArray) == sizeof(ZvArray) &&
                  sizeof(ZvDeviceIdArray) == sizeof(ZvArray) && sizeof(ZvDataPacketPtrArray) == sizeof(ZvArray),
              "arrays share the array record");
// Seven 8-byte members make 56 bytes, and equals, the last, starts after six of them at 48.
// Checking the size together with a late offset catches a member that is inserted, removed or
// resized before it.
static_assert(sizeof(ZvArrayDescriptor) == 56 && offsetof(ZvArrayDescriptor, equals) == 48, "descriptor layout");
// number takes 8 bytes and productCode 24, so hardwareVersion starts at 32, reserved at 34 and
// variant at 36, which ends the record at 40 without padding.
static_assert(sizeof(ZvDeviceId) == 40 && offsetof(ZvDeviceId, variant) == 36, "ZvDeviceId layout");
// The device id (40) and portName (256) end at 296; baudrate and lineOptions bring that to 304, so
// usbVendorId is at 304 and usbProductId at 306. The four reserved bytes fill the record up to
// 312.
static_assert(sizeof(ZvPortInfo) == 312 && offsetof(ZvPortInfo, usbProductId) == 306, "ZvPortInfo layout");
static_assert(sizeof(ZvMatrix) == 40 && offsetof(ZvMatrix, flags) == 32, "ZvMatrix layout");
// The flags take 4 bytes at 16, and 4 bytes of tail padding round the record up to 24 for its
// 8-byte alignment.
static_assert(sizeof(ZvVector) == 24 && offsetof(ZvVector, flags) == 16, "ZvVector layout");
// Five 32-bit numbers end at 20; the string record needs 8-byte alignment, so extra starts at 24
// and its 40 bytes end at 64.
static_assert(sizeof(ZvVersion) == 64 && offsetof(ZvVersion, extra) == 24, "ZvVersion layout");
// The id (40) and two 64-bit fields put items at 56. Its 40 bytes end at 96, the three small
// fields end at 104, and 32 index entries of 4 bytes reach 232. Changing the number of index
// entries therefore changes the interface.
static_assert(sizeof(ZvDataPacket) == 232 && offsetof(ZvDataPacket, items) == 56 &&
                  offsetof(ZvDataPacket, index) == 104,
              "ZvDataPacket layout");

namespace {

// Failure value of the functions that return a double: 0 could be a real statistic, NaN cannot be
// mistaken for one. Callers have to test it with isnan, because NaN compares unequal even to
// itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loading the library: the profile table first, then no journal and the time base.
struct LibraryLoad {
  // Runs as the constructor of a global object, so this happens during static initialization of
  // the library and not on the first call of an export.
  LibraryLoad() {
    (void)ZvOrv::deviceProfilesMap();
    // Until orvSetDebugLogger supplies a journal, journalFailure finds null here and drops its
    // lines, so early failures show only through the failure values.
    gJournal = nullptr;
    ZvTime_initializeTime();
  }
} g_libraryLoad;

// Formatting the line allocates: when memory is exhausted the line is left out rather
// than letting a second exception out of the export.
void journalFailure(const char* function, const char* text) noexcept {
  try {
    // accepts is asked before the string is built, so a filtered line costs no allocation. A null
    // handle passed to ZvOrv_reset, for example, gives the line "ZvOrv_reset null handle".
    if (gJournal && gJournal->accepts(ERROR)) gJournal->log(ERROR, std::string(function) + " " + text);
  } catch (...) {
  }
}

// Turns a null handle into an exception, which guarded then turns into a journal line and the
// failure value. Call it only inside a guarded lambda; outside one the throw would leave the
// export.
ZvOrv& session(ZvOrv* thisPtr) {
  if (!thisPtr) throw std::invalid_argument("null handle");
  return *thisPtr;
}

// Does for record arguments what session does for the handle. It returns a reference to the
// caller's own record without copying it, so the same rule holds: use it only inside a guarded
// lambda.
template <class T>
const T& ref(const T* p) {
  if (!p) throw std::invalid_argument("null record");
  return *p;
}

// Runs f and returns its result, or failure if f throws. R is deduced from failure alone and f's
// result is converted to it, so the type of the failure argument matters: kNaN makes the result a
// double, false a bool. Pass __func__ from the export itself, since inside a lambda it would name
// the lambda's operator().
template <class R, class F>
R guarded(const char* function, R failure, F f) {
  try {
    // Nothing is rolled back when f throws partway: whatever it had already changed in the session
    // or in an out-parameter stays, which is why functions that fill records empty them
    // afterwards.
    return f();
  } catch (const ZvException& e) {
    journalFailure(function, e.what());
  } catch (const std::exception& e) {
    journalFailure(function, e.what());
  } catch (...) {
    // Something thrown that is neither of the types above has no text to report, but it still must
    // not unwind into C code.
    journalFailure(function, "unknown exception");
  }
  // Reached only after one of the handlers has run.
  return failure;
}

// guarded needs a value to return, so the lambda supplies a dummy 0 that is discarded. The caller
// of a void export learns of a failure from the journal only.
template <class F>
void guardedVoid(const char* function, F f) {
  guarded(function, 0, [&] {
    f();
    return 0;
  });
}

int asInt(bool b) { return b ? 1 : 0; }

// Shared body of the matrix getters. With a null out, f is not even called and nothing is
// journalled. Otherwise f computes the whole matrix before out is touched, and ok tells a failure
// apart from a result that is legitimately empty.
template <class F>
ZvMatrix* fillMatrix(const char* function, ZvMatrix* out, F f) {
  if (!out) return out;
  const bool ok = guarded(function, false, [&] {
    const zorvek::Matrix m = f();
    // Copies into the caller's record rather than replacing it, so the record's own flags and
    // storage take part in the copy.
    ZvMatrix_copy(out, &m);
    return true;
  });
  // A failed copy may have left out partly written, so it is set to 0 by 0. This step has its own
  // guard because it calls into the matrix code again; out is returned either way.
  if (!ok) guardedVoid(function, [&] { ZvMatrix_assign(out, 0, 0, 0, nullptr, 0); });
  return out;
}

// The vector counterpart of fillMatrix, with the same order: compute, copy, and on failure set the
// size to 0.
template <class F>
ZvVector* fillVector(const char* function, ZvVector* out, F f) {
  if (!out) return out;
  const bool ok = guarded(function, false, [&] {
    const zorvek::Vector v = f();
    ZvVector_copy(out, &v);
    return true;
  });
  if (!ok) guardedVoid(function, [&] { ZvVector_assign(out, 0, nullptr); });
  return out;
}

}  // namespace

extern "C" {

// Writes the fields one at a time into a record that must already be constructed, since extra is
// assigned and not built. If ZvOrv::version throws, the caller's record keeps its former contents.
void orvDllVersion(ZvVersion* version) {
  if (!version) return;
  guardedVoid(__func__, [&] {
    const ZvVersion v = ZvOrv::version();
    version->major = v.major;
    version->minor = v.minor;
    version->revision = v.revision;
    version->build = v.build;
    version->repositoryRevision = v.repositoryRevision;
    version->extra = v.extra;
  });
}

void orvDllPath(ZvString* path) {
  if (path) guardedVoid(__func__, [&] { *path = ZvString(); });
}

// One journal serves the whole library, not one session. Only the pointer is stored, so the logger
// must outlive its use; null switches journalling off.
void orvSetDebugLogger(Journaller* logger) { gJournal = logger; }

// Has its own handlers because guarded takes its return type from the failure value, and a bare
// nullptr would give nullptr_t instead of ZvOrv*. The caller owns the session and releases it
// through ZvOrv_destruct.
ZvOrv* ZvOrv_construct() {
  try {
    return new ZvOrv;
  } catch (const std::exception& e) {
    journalFailure(__func__, e.what());
  } catch (...) {
    journalFailure(__func__, "unknown exception");
  }
  return nullptr;
}

// Null is accepted quietly, as delete does, whereas the other functions taking a handle journal it
// as an error.
void ZvOrv_destruct(ZvOrv* thisPtr) {
  if (thisPtr) guardedVoid(__func__, [&] { delete thisPtr; });
}

ZvVersion* ZvOrv_version(ZvVersion* returnValue) {
  if (!returnValue) return returnValue;
  guardedVoid(__func__, [&] {
    *returnValue = ZvVersion();
    // orvDllVersion catches its own exceptions, so a failure there never reaches this guard and is
    // journalled under that name. Resetting the record first means such a failure leaves a default
    // version and not the caller's old values.
    orvDllVersion(returnValue);
  });
  return returnValue;
}

void ZvOrv_reset(ZvOrv* thisPtr) {
  guardedVoid(__func__, [&] { session(thisPtr).reset(); });
}

// A 0 stands both for a session that answered false and for a call that failed; only the journal
// line tells them apart. This holds for the other functions that return asInt as well.
int ZvOrv_scanOrvDevices(ZvOrv* thisPtr) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).scanOrvDevices()); });
}

int ZvOrv_scanOrvDevice(ZvOrv* thisPtr, const ZvPortInfo* port) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).scanOrvDevice(ref(port))); });
}

int ZvOrv_scanOrvDeviceOnCustomChannel(ZvOrv* thisPtr, int channelId, unsigned int value, int flag) {
  return guarded(__func__, 0, [&] {
    // Any nonzero flag counts as true, so a C caller need not pass exactly 1.
    return asInt(session(thisPtr).scanOrvDeviceOnCustomChannel(channelId, value, flag != 0));
  });
}

void ZvOrv_transmissionReceived(ZvOrv* thisPtr, int channelId, const ZvByteArray* data) {
  guardedVoid(__func__, [&] { session(thisPtr).transmissionReceived(channelId, ref(data)); });
}

ZvResultValue* ZvOrv_loadInputFile(ZvOrv* thisPtr, ZvResultValue* returnValue, const ZvString* fileName,
                                   const ZvDeviceIdArray* deviceIds, ZvDeviceIdArray* foundDeviceIds) {
  if (!returnValue) return returnValue;
  *returnValue = guarded(__func__, ZvResultValue(ORV_RESULT_CONFIGURATION_FAILED), [&] {
    // The session takes this array by reference, so null has to be stopped before the dereference.
    // ref does not serve here because it returns a const reference and the array is to be filled.
    if (!foundDeviceIds) throw std::invalid_argument("null record");
    return session(thisPtr).loadInputFile(ref(fileName), ref(deviceIds), *foundDeviceIds);
  });
  return returnValue;
}

// The failure value is an id with number 0, which the interface defines as no id, so a failed call
// and a session without a loaded device can look alike.
ZvDeviceId* ZvOrv_loadedDeviceId(ZvOrv* thisPtr, ZvDeviceId* returnValue) {
  if (!returnValue) return returnValue;
  *returnValue = guarded(__func__, ZvDeviceId_make(0), [&] { return session(thisPtr).loadedDeviceId(); });
  return returnValue;
}

ZvDeviceIdArray* ZvOrv_loadedDeviceIds(ZvOrv* thisPtr, ZvDeviceIdArray* returnValue) {
  if (!returnValue) return returnValue;
  // The lambda returns true only once the assignment is complete; anything else leads to the
  // second guard, which cuts the array to no items so that the caller never reads a half-filled
  // list.
  if (!guarded(__func__, false, [&] {
        *returnValue = session(thisPtr).loadedDeviceIds();
        return true;
      }))
    guardedVoid(__func__, [&] { ZvArray_resize(returnValue, 0); });
  return returnValue;
}

ZvDeviceId* ZvOrv_master(ZvOrv* thisPtr, ZvDeviceId* returnValue, const ZvDeviceId* deviceId) {
  if (!returnValue) return returnValue;
  *returnValue = guarded(__func__, ZvDeviceId_make(0), [&] { return session(thisPtr).master(ref(deviceId)); });
  return returnValue;
}

int ZvOrv_startLogging(ZvOrv* thisPtr, const ZvDeviceId* deviceId, const ZvString* fileName) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).startLogging(ref(deviceId), ref(fileName))); });
}

// C has no overloading, so the array forms carry the suffix _1. Inside, the type that ref returns
// selects the session's overload.
int ZvOrv_startLogging_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds, const ZvStringArray* fileNames,
                         ZvStringArray* logFileNames) {
  return guarded(__func__, 0, [&] {
    if (!logFileNames) throw std::invalid_argument("null record");
    return asInt(session(thisPtr).startLogging(ref(deviceIds), ref(fileNames), *logFileNames));
  });
}

int ZvOrv_stopLogging(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).stopLogging(ref(deviceId))); });
}

int ZvOrv_stopLogging_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).stopLogging(ref(deviceIds))); });
}

int ZvOrv_startProcessing(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).startProcessing(ref(deviceId))); });
}

int ZvOrv_startProcessing_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).startProcessing(ref(deviceIds))); });
}

int ZvOrv_writeResultToKt(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).writeResultToKt(ref(deviceId))); });
}

int ZvOrv_writeResultToKt_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).writeResultToKt(ref(deviceIds))); });
}

ZvString* ZvOrv_writeResultToString(ZvOrv* thisPtr, ZvString* returnValue, const ZvDeviceId* deviceId) {
  if (!returnValue) return returnValue;
  // Same scheme as ZvOrv_loadedDeviceIds: a failure replaces whatever the string held with an
  // empty one.
  if (!guarded(__func__, false, [&] {
        *returnValue = session(thisPtr).writeResultToString(ref(deviceId));
        return true;
      }))
    guardedVoid(__func__, [&] { *returnValue = ZvString(); });
  return returnValue;
}

int ZvOrv_writeResultToFile(ZvOrv* thisPtr, const ZvDeviceId* deviceId, const ZvString* fileName) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).writeResultToFile(ref(deviceId), ref(fileName))); });
}

int ZvOrv_writeResultToFile_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds, const ZvStringArray* fileNames) {
  return guarded(__func__, 0, [&] {
    return asInt(session(thisPtr).writeResultToFile(ref(deviceIds), ref(fileNames)));
  });
}

void ZvOrv_restorePreviousResults(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  guardedVoid(__func__, [&] { session(thisPtr).restorePreviousResults(ref(deviceId)); });
}

void ZvOrv_restorePreviousResults_1(ZvOrv* thisPtr, const ZvDeviceIdArray* deviceIds) {
  guardedVoid(__func__, [&] { session(thisPtr).restorePreviousResults(ref(deviceIds)); });
}

// The handler goes to the session as given, without the null check that ref makes for records. The
// session receives the table's address, which is also what the callbacks get back as their first
// argument.
void ZvOrv_addCallbackHandler(ZvOrv* thisPtr, ZvOrvCallbackPlainC* handler, int chain) {
  guardedVoid(__func__, [&] { session(thisPtr).addCallbackHandler(handler, chain != 0); });
}

void ZvOrv_removeCallbackHandler(ZvOrv* thisPtr, ZvOrvCallbackPlainC* handler, int chain) {
  guardedVoid(__func__, [&] { session(thisPtr).removeCallbackHandler(handler, chain != 0); });
}

void ZvOrv_clearCallbackHandlers(ZvOrv* thisPtr, int chain) {
  guardedVoid(__func__, [&] { session(thisPtr).clearCallbackHandlers(chain != 0); });
}

// An answer of 0 also covers a null device id or a null handle, so it does not by itself prove
// that a result was examined.
int ZvOrv_isValid(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).isValid(ref(deviceId))); });
}

int ZvOrv_isMap3D(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, 0, [&] { return asInt(session(thisPtr).isMap3D(ref(deviceId))); });
}

ZvVersion* ZvOrv_getVersion(ZvOrv* thisPtr, ZvVersion* returnValue, const ZvDeviceId* deviceId) {
  if (!returnValue) return returnValue;
  *returnValue = guarded(__func__, ZvVersion(), [&] { return session(thisPtr).getVersion(ref(deviceId)); });
  return returnValue;
}

ZvMatrix* ZvOrv_getMagFieldMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getMagFieldMeas(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getVerticalMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getVerticalMeas(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getMagFieldOrv(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getMagFieldOrv(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getGeoSelMagFieldOrvModel(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getGeoSelMagFieldOrvModel(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getSoftIronCompensation(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getSoftIronCompensation(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getGeoSelMagFieldMeas(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getGeoSelMagFieldMeas(ref(deviceId)); });
}

ZvMatrix* ZvOrv_getGeoSelMagFieldOrv(ZvOrv* thisPtr, ZvMatrix* returnValue, const ZvDeviceId* deviceId) {
  return fillMatrix(__func__, returnValue, [&] { return session(thisPtr).getGeoSelMagFieldOrv(ref(deviceId)); });
}

ZvVector* ZvOrv_getHardIronCompensation(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getHardIronCompensation(ref(deviceId)); });
}

ZvVector* ZvOrv_getGeoSelOrv(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getGeoSelOrv(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormMagFieldMeas(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormMagFieldMeas(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormGeoSelMagFieldMeas(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormGeoSelMagFieldMeas(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormMagFieldOrv(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormMagFieldOrv(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormalizedHistResidualVertical(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormalizedHistResidualVertical(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormalizedHistResidualDipAngle(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormalizedHistResidualDipAngle(ref(deviceId)); });
}

ZvVector* ZvOrv_getNormalizedHistResidualMagnetic(ZvOrv* thisPtr, ZvVector* returnValue, const ZvDeviceId* deviceId) {
  return fillVector(__func__, returnValue, [&] { return session(thisPtr).getNormalizedHistResidualMagnetic(ref(deviceId)); });
}

ZvVector* ZvOrv_getHistResidualsModel(ZvOrv* thisPtr, ZvVector* returnValue) {
  return fillVector(__func__, returnValue, [&] {
    (void)session(thisPtr);
    // A static function that receives neither the session nor a device. The handle is only
    // checked, so that a null one gives an emptied vector here as in the other getters.
    return ZvOrv::getHistResidualsModel();
  });
}

ZvVector* ZvOrv_getHistResidualsModelBins(ZvOrv* thisPtr, ZvVector* returnValue) {
  return fillVector(__func__, returnValue, [&] {
    (void)session(thisPtr);
    // Static as well; the handle again serves only for the null check.
    return ZvOrv::getHistResidualsModelBins();
  });
}

ZvVector* ZvOrv_getNormalizedHistResidualBins(ZvOrv* thisPtr, ZvVector* returnValue) {
  return fillVector(__func__, returnValue, [&] {
    (void)session(thisPtr);
    return ZvOrv::getNormalizedHistResidualBins();
  });
}

double ZvOrv_getStdDevNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  // kNaN fixes the return type as double. A 0 would read as a perfectly uniform field norm, so it
  // could not signal a failure.
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getStdDevNormGeoSelMagFieldMeas(ref(deviceId)); });
}

double ZvOrv_getAvgValNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getAvgValNormGeoSelMagFieldMeas(ref(deviceId)); });
}

double ZvOrv_getMaxErrorValNormGeoSelMagFieldMeas(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getMaxErrorValNormGeoSelMagFieldMeas(ref(deviceId)); });
}

double ZvOrv_getStdDevNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getStdDevNormGeoSelMagFieldOrv(ref(deviceId)); });
}

double ZvOrv_getAvgValNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getAvgValNormGeoSelMagFieldOrv(ref(deviceId)); });
}

double ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv(ZvOrv* thisPtr, const ZvDeviceId* deviceId) {
  return guarded(__func__, kNaN, [&] { return session(thisPtr).getMaxErrorValNormGeoSelMagFieldOrv(ref(deviceId)); });
}

}  // extern "C"
