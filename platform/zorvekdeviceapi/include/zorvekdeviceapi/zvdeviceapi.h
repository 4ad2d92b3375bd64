// The device programming interface: control objects, devices, scanning and the
// process-wide calls.
//
// Objects. ZvControl and ZvDevice are opaque and reference counted. A control owns its
// ports, devices and log files. ZvControl_device, ZvDevice_master and ZvDevice_children
// give borrowed pointers that stay valid while the control holds the device;
// ZvDevice_addRef keeps one alive beyond that. When a device goes (port closed, control
// closed) its handlers first get onDeviceStateChanged(dev, ZV_DEVICE_STATE_DESTROYED,
// old); then the device turns invalid and every later call on it fails harmlessly
// (false, 0, empty), also a blocking call under way on another thread.
//
// Callbacks come on the control's dispatcher thread, never while a lock of the
// interface is held, so a handler may call back into the interface, blocking calls
// included.
//
// Strings and arrays are ZvString / ZvArray records constructed and destroyed by the
// caller and filled by the callee. Boolean results are nonzero for success.
#pragma once

#include <cstdint>

#include "zvtypes/zvarray.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvenums.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvmessage.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"
#include "zvtypes/zvversion.h"

#define ZVAPI_EXPORT __attribute__((visibility("default")))

struct ZvControl;
struct ZvDevice;
struct ZvCallbackPlainC;
class Journaller;

typedef int32_t ZvDeviceState;
enum : ZvDeviceState {
  ZV_DEVICE_STATE_UNKNOWN = 0,
  ZV_DEVICE_STATE_INITIALISING = 1,
  ZV_DEVICE_STATE_CONFIGURATION = 2,
  ZV_DEVICE_STATE_MEASUREMENT = 3,
  ZV_DEVICE_STATE_RECORDING = 4,
  ZV_DEVICE_STATE_FLUSHING = 5,
  ZV_DEVICE_STATE_DESTROYED = 6,
  ZV_DEVICE_STATE_WAITING_FOR_RECORDING_START = 7,
  ZV_DEVICE_STATE_FINALISING_RECORDING = 8,
  ZV_DEVICE_STATE_FILE = 9
};

// What an onInfoResponse reports.
typedef int32_t ZvInfoRequest;
enum : ZvInfoRequest { ZV_INFO_BATTERY_LEVEL = 1 };

// Bus ids of frames.
enum : uint8_t { ZV_BUS_MASTER = 0xFF, ZV_BUS_NONE = 0xFD };

// Default reply time-out of sendCustomMessage (time-out 0) and of the interface's own
// requests, in ms.
constexpr int ZV_DEFAULT_REPLY_TIMEOUT_MS = 2000;
// Longest wait of gotoConfig and gotoMeasurement, in ms.
constexpr int ZV_MODE_SWITCH_TIMEOUT_MS = 5000;

ZVAPI_EXPORT extern const ZvArrayDescriptor g_zvDevicePtrArrayDescriptor;
// Borrowed device pointers (no references are taken).
typedef ZvTypedArray<ZvDevice*, &g_zvDevicePtrArrayDescriptor> ZvDevicePtrArray;

// ---- Control object ---------------------------------------------------------------

ZVAPI_EXPORT ZvControl* ZvControl_construct();
// Closes the control and drops the caller's reference.
ZVAPI_EXPORT void ZvControl_destruct(ZvControl* c);
// Closes every port, device and file of the control; devices get state 6 first.
ZVAPI_EXPORT void ZvControl_close(ZvControl* c);
// Processing options (ZvOption bits) of every device of the control, present and future.
ZVAPI_EXPORT void ZvControl_setOptions(ZvControl* c, ZvOption enable, ZvOption disable);
// Opens the port and its device(s); the device is left in configuration mode. Nonzero
// on success; ZvControl_lastResult tells why not (257 cannot open, 324 in use, 263 no
// answer). flags and reserved are not used.
ZVAPI_EXPORT int ZvControl_openPort_1(ZvControl* c, const ZvPortInfo* port, uint32_t flags, uint32_t reserved);
// Closes the port of the device with this id (its whole device tree).
ZVAPI_EXPORT int ZvControl_closePort(ZvControl* c, const ZvDeviceId* id);
ZVAPI_EXPORT int ZvControl_openLogFile(ZvControl* c, const ZvString* path);
ZVAPI_EXPORT ZvResultValue ZvControl_lastResult(const ZvControl* c);
// Borrowed; null when no device has the id. The all-zero id gives the first main
// device (the file's main device after ZvControl_openLogFile).
ZVAPI_EXPORT ZvDevice* ZvControl_device(ZvControl* c, const ZvDeviceId* id);
ZVAPI_EXPORT int ZvControl_deviceCount(const ZvControl* c);
ZVAPI_EXPORT void ZvControl_deviceIds(const ZvControl* c, ZvDeviceIdArray* out);
ZVAPI_EXPORT void ZvControl_mainDeviceIds(const ZvControl* c, ZvDeviceIdArray* out);
ZVAPI_EXPORT void ZvControl_ktDeviceIds(const ZvControl* c, ZvDeviceIdArray* out);
// A device whose commands go to every main device (borrowed, lives with the control).
ZVAPI_EXPORT ZvDevice* ZvControl_broadcastDevice(ZvControl* c);
ZVAPI_EXPORT int ZvControl_openCustomPort(ZvControl* c, int channel, uint32_t value, int flag);
ZVAPI_EXPORT int ZvControl_customPortInfo(ZvControl* c, ZvPortInfo* out, int channel);
ZVAPI_EXPORT int ZvControl_closeCustomPort(ZvControl* c, int channel);
ZVAPI_EXPORT void ZvControl_transmissionReceived(ZvControl* c, int channel, const ZvByteArray* data);
// chain 1 appends the table to the handlers, chain 0 replaces them; removal by address.
ZVAPI_EXPORT void ZvControl_addCallbackHandler(ZvControl* c, ZvCallbackPlainC* handler, int chain);
ZVAPI_EXPORT void ZvControl_removeCallbackHandler(ZvControl* c, ZvCallbackPlainC* handler, int chain);
ZVAPI_EXPORT ZvResultValue ZvControl_startRestoreCommunication(ZvControl* c, const ZvString* port);
ZVAPI_EXPORT void ZvControl_stopRestoreCommunication(ZvControl* c);
// Empty path: the built-in profiles.
ZVAPI_EXPORT ZvResultValue ZvControl_loadFilterProfiles(ZvControl* c, const ZvString* path);
ZVAPI_EXPORT ZvVersion ZvControl_version();

// ---- Scanner ----------------------------------------------------------------------

ZVAPI_EXPORT void ZvScanner_enumerateSerialPorts(ZvPortInfoArray* out, int ignoreNonMakerPorts);
ZVAPI_EXPORT void ZvScanner_enumerateUsbDevices(ZvPortInfoArray* out);
ZVAPI_EXPORT void ZvScanner_scanPorts(ZvPortInfoArray* out, ZvBaudRate baud, int singlePortTimeoutMs,
                                      int ignoreNonMakerPorts, int rs485Compatibility);
ZVAPI_EXPORT int ZvScanner_scanPort(ZvPortInfo* port, ZvBaudRate baud, int timeoutMs, int rs485Compatibility);
ZVAPI_EXPORT int ZvScanner_scanImar(const ZvString* port, ZvBaudRate baud, int type, ZvPortInfo* out);

// ---- Process-wide -----------------------------------------------------------------

ZVAPI_EXPORT void brioEnableNetworkScanning();
ZVAPI_EXPORT void brioDisableNetworkScanning();
ZVAPI_EXPORT int brioNetworkScanningEnabled();
// The interface writes "function-name text" lines into j from its own threads. Null
// stops that and returns only once no thread of the interface is inside a write, so
// the host may delete the journal right after.
ZVAPI_EXPORT void brioSetLogger(Journaller* j);
// Closes every control, stops the simulator and unloads the filter libraries.
ZVAPI_EXPORT void brioTerminate();
ZVAPI_EXPORT uint32_t ZvDevice_syncSettingsTimeResolutionInMicroSeconds(const ZvDeviceId* id);

// ---- Device identity and tree -----------------------------------------------------

ZVAPI_EXPORT ZvDeviceId ZvDevice_deviceId(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_busId(const ZvDevice* d);
ZVAPI_EXPORT ZvDevice* ZvDevice_master(const ZvDevice* d);  // borrowed; null for a main device
ZVAPI_EXPORT void ZvDevice_children(const ZvDevice* d, ZvDevicePtrArray* out);
// The device itself or one of its descendants with the id; borrowed; null when none.
ZVAPI_EXPORT ZvDevice* ZvDevice_findDevice(ZvDevice* d, const ZvDeviceId* id);
ZVAPI_EXPORT int ZvDevice_isMasterDevice(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isKinetor(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isValid(const ZvDevice* d);
// The reference count after the call.
ZVAPI_EXPORT int ZvDevice_addRef(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_release(ZvDevice* d);
ZVAPI_EXPORT void ZvDevice_addCallbackHandler(ZvDevice* d, ZvCallbackPlainC* handler, int chain);
ZVAPI_EXPORT void ZvDevice_removeCallbackHandler(ZvDevice* d, ZvCallbackPlainC* handler, int chain);
ZVAPI_EXPORT void ZvDevice_productCode(const ZvDevice* d, ZvString* out);
ZVAPI_EXPORT ZvVersion ZvDevice_firmwareVersion(const ZvDevice* d);
ZVAPI_EXPORT ZvVersion ZvDevice_hardwareVersion(const ZvDevice* d);
ZVAPI_EXPORT void ZvDevice_portName(const ZvDevice* d, ZvString* out);
ZVAPI_EXPORT ZvBaudRate ZvDevice_serialBaudRate(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setSerialBaudRate(ZvDevice* d, ZvBaudRate baud);
ZVAPI_EXPORT int ZvDevice_locationId(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setLocationId(ZvDevice* d, int id);

// ---- Modes ------------------------------------------------------------------------

// Blocking, at most ZV_MODE_SWITCH_TIMEOUT_MS.
ZVAPI_EXPORT int ZvDevice_gotoConfig(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_gotoMeasurement(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isMeasuring(const ZvDevice* d);
ZVAPI_EXPORT ZvDeviceState ZvDevice_deviceState(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isRecording(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isReadingFromFile(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isInLegacyMode(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_reset(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_reinitialize(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_restoreFactoryDefaults(ZvDevice* d);
// Reads identity and settings from the device again.
ZVAPI_EXPORT int ZvDevice_updateCachedDeviceInformation(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isInTransportMode(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setTransportMode(ZvDevice* d, int on);

// ---- Output and settings ----------------------------------------------------------
// Getters answer from the settings cache read at open (and refreshed by the setters and
// updateCachedDeviceInformation). Setters send the setting and keep what the device
// acknowledged; they return 0 when the device refused it or did not answer.

ZVAPI_EXPORT void ZvDevice_outputConfiguration(const ZvDevice* d, ZvOutputConfigurationArray* out);
// The acknowledged configuration is written back into config.
ZVAPI_EXPORT int ZvDevice_setOutputConfiguration(ZvDevice* d, ZvOutputConfigurationArray* config);
// The output configuration plus what host processing adds.
ZVAPI_EXPORT void ZvDevice_processedOutputConfiguration(const ZvDevice* d, ZvOutputConfigurationArray* out);
// The packet rate: the highest rate of the output configuration.
ZVAPI_EXPORT int ZvDevice_updateRate(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_maximumUpdateRate(const ZvDevice* d);
// The rate of the entry of the identifier's kind; 0 when not configured.
ZVAPI_EXPORT int ZvDevice_updateRateForDataIdentifier(const ZvDevice* d, ZvDataIdentifier id);
ZVAPI_EXPORT int ZvDevice_updateRateForProcessedDataIdentifier(const ZvDevice* d, ZvDataIdentifier id);
ZVAPI_EXPORT void ZvDevice_supportedUpdateRates(ZvDevice* d, ZvDataIdentifier id, ZvIntArray* out);
// An id with (id & 0x0FF0) == 0 names a group (matched under 0xFE00); other ids are
// matched by kind (0xFFF0).
ZVAPI_EXPORT int ZvDevice_hasDataEnabled(const ZvDevice* d, ZvDataIdentifier id);
ZVAPI_EXPORT int ZvDevice_hasProcessedDataEnabled(const ZvDevice* d, ZvDataIdentifier id);
ZVAPI_EXPORT uint32_t ZvDevice_supportedStatusFlags(const ZvDevice* d);
ZVAPI_EXPORT void ZvDevice_syncSettings(const ZvDevice* d, ZvSyncSettingArray* out);
// Configuration mode only.
ZVAPI_EXPORT int ZvDevice_setSyncSettings(ZvDevice* d, const ZvSyncSettingArray* settings);
ZVAPI_EXPORT void ZvDevice_supportedSyncSettings(const ZvDevice* d, ZvSyncSettingArray* out);
ZVAPI_EXPORT uint16_t ZvDevice_stringOutputType(const ZvDevice* d);
ZVAPI_EXPORT uint16_t ZvDevice_stringSamplePeriod(const ZvDevice* d);
ZVAPI_EXPORT uint16_t ZvDevice_stringSkipFactor(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setStringOutputMode(ZvDevice* d, uint16_t type, uint16_t period, uint16_t skip);
ZVAPI_EXPORT void ZvDevice_supportedStringOutputTypes(const ZvDevice* d, ZvIntArray* out);
// ZV_PROTOCOL_STRING lets the port reader take sentence lines from the device.
ZVAPI_EXPORT int ZvDevice_enableProtocol(ZvDevice* d, ZvProtocolType protocol);
ZVAPI_EXPORT int ZvDevice_isInStringOutputMode(const ZvDevice* d);
ZVAPI_EXPORT void ZvDevice_canOutputConfiguration(const ZvDevice* d, ZvCanOutputConfigurationArray* out);
ZVAPI_EXPORT int ZvDevice_setCanOutputConfiguration(ZvDevice* d, const ZvCanOutputConfigurationArray* config);
ZVAPI_EXPORT uint32_t ZvDevice_canConfiguration(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setCanConfiguration(ZvDevice* d, uint32_t config);
ZVAPI_EXPORT void ZvDevice_portConfiguration(const ZvDevice* d, ZvIntArray* out);
ZVAPI_EXPORT int ZvDevice_setPortConfiguration(ZvDevice* d, const ZvIntArray* words);
ZVAPI_EXPORT ZvGnssPlatform ZvDevice_gnssPlatform(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setGnssPlatform(ZvDevice* d, ZvGnssPlatform platform);
ZVAPI_EXPORT ZvDeviceOptionFlag ZvDevice_deviceOptionFlags(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setDeviceOptionFlags(ZvDevice* d, ZvDeviceOptionFlag set, ZvDeviceOptionFlag clear);
// Processing options (ZvOption) of this device.
ZVAPI_EXPORT void ZvDevice_setOptions(ZvDevice* d, ZvOption enable, ZvOption disable);
ZVAPI_EXPORT ZvOption ZvDevice_options(const ZvDevice* d);
// Values for host processing (kept by the interface, handed to the host filter).
ZVAPI_EXPORT int ZvDevice_setInitialPositionLLA(ZvDevice* d, const ZvVector* lla);
ZVAPI_EXPORT int ZvDevice_setInitialBiasUpdateEnabled(ZvDevice* d, int enabled);
ZVAPI_EXPORT int ZvDevice_setGravityMagnitude(ZvDevice* d, double magnitude);
ZVAPI_EXPORT int ZvDevice_setAlignmentRotationMatrix(ZvDevice* d, ZvAlignmentFrame frame, const ZvMatrix* m);
ZVAPI_EXPORT ZvQuaternion ZvDevice_alignmentRotationQuaternion(const ZvDevice* d, ZvAlignmentFrame frame);
ZVAPI_EXPORT int ZvDevice_setAlignmentRotationQuaternion(ZvDevice* d, ZvAlignmentFrame frame, const ZvQuaternion* q);
// Asks the device for its clock.
ZVAPI_EXPORT ZvTimeInfo ZvDevice_utcTime(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setUtcTime(ZvDevice* d, const ZvTimeInfo* t);
ZVAPI_EXPORT int ZvDevice_resetOrientation(ZvDevice* d, ZvResetMethod method);
ZVAPI_EXPORT int ZvDevice_setNoRotation(ZvDevice* d, uint16_t seconds);
ZVAPI_EXPORT ZvResultValue ZvDevice_createConfigFile(ZvDevice* d, const ZvString* path);
ZVAPI_EXPORT ZvResultValue ZvDevice_applyConfigFile(ZvDevice* d, const ZvString* path);

// ---- Filter profiles --------------------------------------------------------------

ZVAPI_EXPORT void ZvDevice_availableBrioFilterProfiles(const ZvDevice* d, ZvFilterProfileArray* out);
ZVAPI_EXPORT ZvFilterProfile ZvDevice_brioFilterProfile(const ZvDevice* d);
// "main" or "main/extra"; 0 when no loaded filter library has the main profile.
ZVAPI_EXPORT int ZvDevice_setBrioFilterProfile_1(ZvDevice* d, const ZvString* name);
// The profiles in the device's slots, in slot order.
ZVAPI_EXPORT void ZvDevice_availableOnboardFilterProfiles(const ZvDevice* d, ZvFilterProfileArray* out);
// The selected onboard profile; the label reads "main/extra" when two are selected.
ZVAPI_EXPORT ZvFilterProfile ZvDevice_onboardFilterProfile(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_setOnboardFilterProfile_1(ZvDevice* d, const ZvString* name);
ZVAPI_EXPORT int ZvDevice_replaceFilterProfile(ZvDevice* d, const ZvFilterProfile* from, const ZvFilterProfile* to);

// ---- Messages ---------------------------------------------------------------------

// Sends msg with the device's bus id unless msg carries another one than 0xFF (and the
// device is a unit). With wait, the reply is the first later frame from that bus id
// whose message id is msg's + 1, or the error message 0x42; an error reply makes the
// call return 0 with the error frame in reply. timeoutMs 0 means 2000 ms.
ZVAPI_EXPORT int ZvDevice_sendCustomMessage(ZvDevice* d, const ZvMessage* msg, int wait, ZvMessage* reply,
                                            int timeoutMs);
// Sends the bytes as they are.
ZVAPI_EXPORT int ZvDevice_sendRawMessage(ZvDevice* d, const ZvMessage* msg);

// ---- Wireless ---------------------------------------------------------------------

ZVAPI_EXPORT int ZvDevice_enableRadio(ZvDevice* d, int channel);
ZVAPI_EXPORT int ZvDevice_disableRadio(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_isRadioEnabled(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_radioChannel(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_acceptDevice(ZvDevice* master, const ZvDeviceId* unit);
ZVAPI_EXPORT int ZvDevice_rejectDevice(ZvDevice* master, const ZvDeviceId* unit);
ZVAPI_EXPORT int ZvDevice_requestBatteryLevel(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_batteryLevel(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_lastKnownRssi(const ZvDevice* d);
ZVAPI_EXPORT ZvConnectivityState ZvDevice_connectivityState(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_rejectReason(const ZvDevice* d);

// ---- Recording --------------------------------------------------------------------

ZVAPI_EXPORT ZvResultValue ZvDevice_createLogFile(ZvDevice* d, const ZvString* path);
ZVAPI_EXPORT void ZvDevice_logFileName(const ZvDevice* d, ZvString* out);
ZVAPI_EXPORT int ZvDevice_startRecording(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_stopRecording(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_closeLogFile(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_abortFlushing(ZvDevice* d);

// ---- File device ------------------------------------------------------------------

ZVAPI_EXPORT int ZvDevice_loadLogFile(ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_abortLoadLogFile(ZvDevice* d);
// Packets kept for the device (the file's packets, or the queue of option 0x10).
ZVAPI_EXPORT int ZvDevice_getDataPacketCount(const ZvDevice* d);
ZVAPI_EXPORT int ZvDevice_getDataPacketByIndex(const ZvDevice* d, int index, ZvDataPacket* out);
// The kept packets first .. first + count - 1 into out[0 .. count - 1], as that many calls
// of ZvDevice_getDataPacketByIndex would, under one lock; the number copied (fewer at the
// end of the packets; the packets after them are left as they were).
ZVAPI_EXPORT int ZvDevice_getDataPacketsByIndex(const ZvDevice* d, int first, int count, ZvDataPacket* out);
ZVAPI_EXPORT int64_t ZvDevice_logFileSize(const ZvDevice* d);
ZVAPI_EXPORT ZvResultValue ZvDevice_lastResult(const ZvDevice* d);
