// The mapping library's record of one device: the live device or its log file, the
// settings saved before mapping, the previous compensation, the samples and estimator
// output of the last processing, and the three forms of a result (the message to the
// device, the result file, the result text).
#pragma once

#include <cstdint>

#include "emberorv.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmessage.h"
#include "zvtypes/zvrecords.h"

// The result message and its factory-values form: message id and format version.
enum : uint8_t { ORV_RESULT_MESSAGE_ID = 222, ORV_RESULT_FORMAT_VERSION = 2, ORV_RESULT_DATA_SIZE = 49 };

class OrvInfo {
 public:
  OrvInfo();
  // A live record; the id is the device's at this moment.
  explicit OrvInfo(ZvDevice* device);
  // A record known from a log file.
  OrvInfo(const ZvString& logFileName, const ZvDeviceId& deviceId);
  OrvInfo(const OrvInfo&) = delete;
  ~OrvInfo();

  // Device, log file, result flag, the restore flags, the saved settings, the output
  // copy and the sample matrices.
  OrvInfo& operator=(const OrvInfo& other);
  // The 64-bit device number of the live device's current id or of m_deviceId.
  bool operator==(const ZvDeviceId& deviceId) const;
  bool operator==(const ZvString& logFileName) const;

  // Message 222 on the device's bus (0 without a device): format version 2, D column by
  // column and o, each as a 32-bit float, most significant byte first.
  ZvMessage resultMessage() const;
  // The factory-values form: message 222 with the single data byte 0.
  static ZvMessage factoryValuesMessage(uint8_t busId);
  // "ORV results for device <id>", then D and o.
  ZvString resultString() const;
  // matrix = K·D^-1 and offset = a - b∘(K·D^-1·o) with the extra compensation terms.
  void updateMagParamsFromOrv(zorvek::Matrix3x3 d, zorvek::Vector3 o, zorvek::Matrix3x3& matrix,
                              zorvek::Vector3& offset) const;

  bool m_hasResult;
  int32_t m_resultValue;
  bool m_restoreSettings;
  bool m_alignmentSaved;
  ZvOutputConfigurationArray m_outputConfiguration;
  ZvSyncSettingArray m_syncSettings;
  ZvString m_filterProfileName;
  ZvQuaternion m_alignmentFrame0;
  ZvQuaternion m_alignmentFrame1;
  EmberOrvOutput m_output;
  zorvek::Matrix m_magFieldMeas;
  zorvek::Matrix m_verticalMeas;
  bool m_stringOutputMode;
  uint16_t m_stringOutputType;
  uint16_t m_stringSamplePeriod;
  uint16_t m_stringSkipFactor;
  zorvek::Matrix3x3 m_savedSoftIron;
  zorvek::Vector3 m_savedHardIron;
  bool m_nothingToRestore;
  // What the logging start saved and the stop writes back: the string output mode, the
  // output configuration and the synchronisation settings; the onboard profile name.
  bool m_outputSaved;
  bool m_profileSaved;
  ZvDevice* m_device;
  ZvString m_logFileName;
  ZvDeviceId m_deviceId;
  // Extra compensation terms of updateMagParamsFromOrv.
  zorvek::Matrix3x3 m_extraMatrix;
  zorvek::Vector3 m_extraVectors[4];

 private:
  uint8_t busId() const;
};
