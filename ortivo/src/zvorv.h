// The mapping session behind the library's handle: its own control object of the
// device programming interface, one OrvInfo per registered device, scans and the
// processing of each device as tasks on the process-wide pool, and the forwarding of
// device events to the client tables.
#pragma once

#include <map>
#include <mutex>

#include "callbackmanagerorv.h"
#include "orvinfo.h"
#include "scantask.h"
#include "zorvek_lists.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvversion.h"

// Result codes of the library besides the device programming interface's own.
enum : ZvResultValue {
  ORV_RESULT_CONFIGURATION_FAILED = 256,
  ORV_RESULT_TIMEOUT = 258,
  ORV_RESULT_DEVICE_DESTROYED = 259,
  ORV_RESULT_NO_ANSWER = 263,
  ORV_RESULT_NOT_ENOUGH_DATA = 272,
  ORV_RESULT_UNKNOWN_DEVICE = 274,
  ORV_RESULT_NO_DEVICE_FOUND = 303,
  ORV_RESULT_MEASUREMENT_NOT_REACHED = 305,
  ORV_RESULT_CONFIGURATION_NOT_REACHED = 314
};

class SpexManager;

// The standard onboard filter profile of a device type and the one for mapping.
struct ProfileList {
  ZvFilterProfile standard;
  ZvFilterProfile mapping;
  bool isEmpty;
};

// The device type id under which the device-profile table is looked up.
ZvDeviceId deviceTypeOrv(ZvDeviceId deviceId);

class ZvOrv : public ZvCallback, public CallbackManagerOrv {
 public:
  ZvOrv();
  ~ZvOrv() override;
  ZvOrv(const ZvOrv&) = delete;
  ZvOrv& operator=(const ZvOrv&) = delete;

  static ZvVersion version();

  // Waits for the session's tasks, destroys every record and closes the control.
  void reset();
  // As reset, then queues a scan; the outcome arrives as one onScanDone.
  bool scanOrvDevices();
  // An empty port record scans all ports.
  bool scanOrvDevice(const ZvPortInfo& port);
  bool scanOrvDeviceOnCustomChannel(int channelId, unsigned int value, bool flag);
  void transmissionReceived(int channelId, const ZvByteArray& data);

  void addDevice(ZvDevice* device);
  void addDevice(const ZvString& logFileName, const ZvDeviceId& deviceId);
  // Takes the device's first record out of the list; it stays valid until the next
  // reset or the session's end.
  void removeDevice(ZvDevice* device);
  OrvInfo* getInfo(const ZvDeviceId& deviceId);
  OrvInfo* getInfo(const ZvString& logFileName);
  // The id of the master of the record's device, the device's own id for a main
  // device; all-zero without a record or a live device.
  ZvDeviceId master(const ZvDeviceId& deviceId);
  ZvDeviceId loadedDeviceId() const;
  // The ids registered by the last successful loadInputFile.
  ZvDeviceIdArray loadedDeviceIds() const;

  ZvResultValue loadInputFile(const ZvString& fileName, const ZvDeviceIdArray& deviceIds,
                              ZvDeviceIdArray& foundDeviceIds);

  bool startProcessing(const ZvDeviceId& deviceId);
  bool startProcessing(const ZvDeviceIdArray& deviceIds);

  // Device profiles and the mapping setup.
  typedef std::map<ZvDeviceId, ProfileList, ZvDeviceIdTotalOrder> ProfileMap;
  static ProfileMap initDeviceProfilesMap();
  static const ProfileMap& deviceProfilesMap();
  static ProfileList getProfileList(const ZvDeviceId& deviceId);
  // The profile to select (mapping, or standard with revert), empty when impossible.
  static ZvFilterProfile replaceScenarioForORV(ZvDevice* device, unsigned char revert);
  bool configureDevice(OrvInfo* info, ZvDevice* device);

  // Factory calibration values before logging; the saved calibration afterwards.
  bool resetOrvResults(const ZvDeviceId& deviceId);
  void restorePreviousResults(const ZvDeviceId& deviceId) const;
  void restorePreviousResults(const ZvDeviceIdArray& deviceIds) const;

  // Logging into the log file of each device's master.
  bool startLogging(const ZvDeviceId& deviceId, const ZvString& fileName);
  bool startLogging(const ZvDeviceIdArray& ids, const ZvStringArray& fileNames, ZvStringArray& logFileNames);
  bool startLoggingImpl(const ZvDeviceId& deviceId, const ZvString& fileName, bool record);
  bool startRecordingImpl(const ZvDeviceId& deviceId, ZvString& logFileName);
  bool stopLogging(const ZvDeviceId& deviceId);
  bool stopLogging(const ZvDeviceIdArray& deviceIds);

  // Results to the device (true when acknowledged), to a file (the result message's
  // frame) and to a text.
  bool writeResultToKt(const ZvDeviceId& deviceId) const;
  bool writeResultToKt(const ZvDeviceIdArray& deviceIds) const;
  bool writeResultToFile(const ZvDeviceId& deviceId, const ZvString& fileName) const;
  bool writeResultToFile(const ZvDeviceIdArray& deviceIds, const ZvStringArray& fileNames) const;
  ZvString writeResultToString(const ZvDeviceId& deviceId) const;

  // Result getters; an id without a record gives an empty result (0, not a number).
  bool isValid(const ZvDeviceId& deviceId) const;
  bool isMap3D(const ZvDeviceId& deviceId) const;
  ZvVersion getVersion(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getMagFieldMeas(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getVerticalMeas(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getMagFieldOrv(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getGeoSelMagFieldOrvModel(const ZvDeviceId& deviceId) const;
  zorvek::Vector getHardIronCompensation(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getSoftIronCompensation(const ZvDeviceId& deviceId) const;
  zorvek::Vector getGeoSelOrv(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getGeoSelMagFieldMeas(const ZvDeviceId& deviceId) const;
  zorvek::Matrix getGeoSelMagFieldOrv(const ZvDeviceId& deviceId) const;
  zorvek::Vector getNormMagFieldMeas(const ZvDeviceId& deviceId) const;
  zorvek::Vector getNormGeoSelMagFieldMeas(const ZvDeviceId& deviceId) const;
  zorvek::Vector getNormMagFieldOrv(const ZvDeviceId& deviceId) const;
  static zorvek::Vector getHistResidualsModel();
  static zorvek::Vector getHistResidualsModelBins();
  static zorvek::Vector getNormalizedHistResidualBins();
  zorvek::Vector getNormalizedHistResidualMagnetic(const ZvDeviceId& deviceId) const;
  zorvek::Vector getNormalizedHistResidualDipAngle(const ZvDeviceId& deviceId) const;
  zorvek::Vector getNormalizedHistResidualVertical(const ZvDeviceId& deviceId) const;
  double getStdDevNormGeoSelMagFieldMeas(const ZvDeviceId& deviceId) const;
  double getAvgValNormGeoSelMagFieldMeas(const ZvDeviceId& deviceId) const;
  double getMaxErrorValNormGeoSelMagFieldMeas(const ZvDeviceId& deviceId) const;
  double getStdDevNormGeoSelMagFieldOrv(const ZvDeviceId& deviceId) const;
  double getAvgValNormGeoSelMagFieldOrv(const ZvDeviceId& deviceId) const;
  double getMaxErrorValNormGeoSelMagFieldOrv(const ZvDeviceId& deviceId) const;

  // The rows whose selection value is 1, in order (among the rows the selection covers).
  static zorvek::Matrix calcSelectedMatrix(const zorvek::Vector& selection, const ZvMatrix& samples);
  static size_t calcNumSelected(const zorvek::Vector& selection, const ZvMatrix& samples);
  // Counts per bin; the first and last bins are open-ended.
  static zorvek::Vector hist(const zorvek::Vector& bins, const zorvek::Vector& values);
  static zorvek::Vector hist(const zorvek::Vector& bins, const zorvek::Matrix& values);
  static zorvek::Vector freq(const zorvek::Vector& counts, const zorvek::Vector& bins, const zorvek::Matrix& values);
  // Column after column.
  static zorvek::Vector matrixToVectorRowsFirst(const zorvek::Matrix& m);
  static zorvek::Vector norm(const zorvek::Matrix& m);

  // Device callbacks, on the interface's threads.
  void onDeviceStateChanged(ZvDevice* device, ZvDeviceState newState, ZvDeviceState oldState) override;
  void onAllLiveDataAvailable(ZvDevicePtrArray* devices, const ZvDataPacketPtrArray* packets) override;
  void onTransmissionRequest(int channelId, const ZvByteArray* data) override;
  using CallbackManagerOrv::onAllLiveDataAvailable;

  ZvControl* control() const noexcept { return m_control; }
  // The records in order of registration (a copy of the list).
  zorvek::List<OrvInfo*> devices() const;

  // Loads the record of a reply to 144: only message 145 holding at least the four pages
  // that are written back is one.
  static bool spexFromReply(const ZvMessage& reply, SpexManager& spex);

 private:
  // Queues a task and remembers its id; after names a task that must complete first.
  unsigned queueTask(zorvek::ThreadPoolTask* task, unsigned after);
  // Cancels the session's queued tasks and waits for the running ones.
  void endTasks();
  // Destroys the records of the list and the retired ones (no task may run).
  void destroyRecords(zorvek::List<OrvInfo*>& records);
  // Takes every record out of the list and the retired list.
  zorvek::List<OrvInfo*> takeRecords();
  bool queueScan(ScanTask* task);
  // The first record equal to the id; the devices mutex is held.
  size_t findRecord(const ZvDeviceId& deviceId) const;
  const OrvInfo* record(const ZvDeviceId& deviceId) const;
  static zorvek::Vector normalizedHistogram(const zorvek::Matrix& residuals);
  // The device's specification record (message 144); false when unreadable.
  static bool readSpex(ZvDevice* device, SpexManager& spex);
  static void saveCalibration(OrvInfo* info, SpexManager& spex);
  // Moves the device's first record to the retired list; false when it has none.
  bool retire(const ZvDeviceId& deviceId);

  mutable std::mutex m_devicesMutex;
  zorvek::List<OrvInfo*> m_devices;
  // Records taken out of the list, freed with the others once no task runs.
  zorvek::List<OrvInfo*> m_retired;
  ZvControl* m_control;
  ZvDeviceId m_loadedDeviceId;
  ZvDeviceIdArray m_loadedDeviceIds;
  unsigned m_taskId;
  // The ids of the session's tasks that may still exist, with the record each works on.
  std::mutex m_tasksMutex;
  std::map<unsigned, OrvInfo*> m_tasks;
};
