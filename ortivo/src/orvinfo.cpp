/*
 * Builds and compares the record of one device's mapping and turns its result into a message or
 * text. The other two constructors run the default one first, so a record is in a neutral state
 * before a device or a log file name is attached. resultMessage and resultString both read the
 * estimator output in m_output and leave it unchanged. updateMagParamsFromOrv does not use
 * m_output: it takes D and o from its caller and combines them with the record's extra terms.
 */
#include "orvinfo.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The format must consume exactly one double. snprintf cuts the text to fit the buffer, and a %g
// number stays far below that limit.
void appendf(std::string& s, const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  s += buffer;
}

void appendCount(std::string& s, unsigned long n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lu", n);
  s += buffer;
}

}  // namespace

OrvInfo::OrvInfo()
    : m_hasResult(false),
      m_resultValue(0),
      m_restoreSettings(true),
      m_alignmentSaved(false),
      m_alignmentFrame0{0, 0, 0, 0},
      m_alignmentFrame1{0, 0, 0, 0},
      m_stringOutputMode(false),
      m_stringOutputType(0),
      m_stringSamplePeriod(0),
      m_stringSkipFactor(0),
      m_nothingToRestore(true),
      m_outputSaved(false),
      m_profileSaved(false),
      m_device(nullptr),
      m_deviceId{} {
  m_output.reset();
  // An identity matrix with a zero offset leaves a field vector as it is, so the saved
  // compensation starts out neutral.
  m_savedSoftIron.setIdentity(1.0);
  m_savedHardIron = zorvek::Vector3(0, 0, 0);
  m_extraMatrix.setIdentity(1.0);
  for (zorvek::Vector3& v : m_extraVectors) v = zorvek::Vector3(0, 0, 0);
}

OrvInfo::OrvInfo(ZvDevice* device) : OrvInfo() {
  m_device = device;
  // A null device is accepted: m_deviceId then keeps its zeroed default and busId gives 0.
  if (device) m_deviceId = ZvDevice_deviceId(device);
}

OrvInfo::OrvInfo(const ZvString& logFileName, const ZvDeviceId& deviceId) : OrvInfo() {
  m_logFileName = logFileName;
  m_deviceId = deviceId;
}

OrvInfo::~OrvInfo() = default;

OrvInfo& OrvInfo::operator=(const OrvInfo& other) {
  if (this == &other) return *this;
  m_device = other.m_device;
  m_logFileName = other.m_logFileName;
  m_hasResult = other.m_hasResult;
  m_restoreSettings = other.m_restoreSettings;
  m_alignmentSaved = other.m_alignmentSaved;
  m_outputSaved = other.m_outputSaved;
  m_profileSaved = other.m_profileSaved;
  m_outputConfiguration = other.m_outputConfiguration;
  m_syncSettings = other.m_syncSettings;
  m_filterProfileName = other.m_filterProfileName;
  m_alignmentFrame0 = other.m_alignmentFrame0;
  m_alignmentFrame1 = other.m_alignmentFrame1;
  m_output = other.m_output;
  m_magFieldMeas = other.m_magFieldMeas;
  m_verticalMeas = other.m_verticalMeas;
  return *this;
}

bool OrvInfo::operator==(const ZvDeviceId& deviceId) const {
  // Either id may match: the one the live device reports now, or the one stored in the record.
  if (m_device && ZvDevice_deviceId(m_device).number == deviceId.number) return true;
  return m_deviceId.number == deviceId.number;
}

bool OrvInfo::operator==(const ZvString& logFileName) const {
  // The lengths are compared first, so memcmp never reads past the end of the shorter name.
  return m_logFileName.length() == logFileName.length() &&
         std::memcmp(m_logFileName.c_str(), logFileName.c_str(), logFileName.length()) == 0;
}

uint8_t OrvInfo::busId() const { return m_device ? static_cast<uint8_t>(ZvDevice_busId(m_device)) : 0; }

ZvMessage OrvInfo::resultMessage() const {
  ZvMessage m;
  ZvMessage_constructSized(&m, ORV_RESULT_DATA_SIZE);
  ZvMessage_setMessageId(&m, ORV_RESULT_MESSAGE_ID);
  ZvMessage_setBusId(&m, busId());
  ZvMessage_setDataByte(&m, 0, ORV_RESULT_FORMAT_VERSION);
  const zorvek::Matrix& d = m_output.D;
  const zorvek::Vector& o = m_output.o;
  // Byte 0 holds the version, so D(r, c) starts at 1 + 4·(3c + r) and o[k] at 37 + 4k. D(2, 1) is
  // at 21, and o[2] fills bytes 45 to 48, the last of the 49. Elements that D or o lacks are sent
  // as 0, which keeps the layout fixed.
  ZvSize offset = 1;
  for (size_t c = 0; c < 3; ++c)
    for (size_t r = 0; r < 3; ++r, offset += 4)
      ZvMessage_setDataFloat(&m, offset, r < d.rows && c < d.cols ? static_cast<float>(d(r, c)) : 0.0f);
  for (size_t k = 0; k < 3; ++k, offset += 4)
    ZvMessage_setDataFloat(&m, offset, k < o.size ? static_cast<float>(o[k]) : 0.0f);
  return m;
}

ZvMessage OrvInfo::factoryValuesMessage(uint8_t busId) {
  ZvMessage m;
  ZvMessage_constructSized(&m, 1);
  ZvMessage_setMessageId(&m, ORV_RESULT_MESSAGE_ID);
  ZvMessage_setBusId(&m, busId);
  // The 0 stands where resultMessage puts its format version, so the first byte tells the two
  // forms apart.
  ZvMessage_setDataByte(&m, 0, 0);
  return m;
}

ZvString OrvInfo::resultString() const {
  ZvString id;
  ZvDeviceId_toString(&m_deviceId, &id);
  std::string s = "ORV results for device ";
  s += id.c_str();
  s += "\n";
  const zorvek::Matrix& d = m_output.D;
  s += "D: M<";
  appendCount(s, d.rows);
  s += ",";
  appendCount(s, d.cols);
  s += ">(";
  // Testing d.cols as well keeps a matrix without columns from printing bare tabs and line breaks;
  // an empty D gives "M<0,0>()".
  for (size_t r = 0; r < d.rows && d.cols; ++r) {
    if (r) s += "\t";
    for (size_t c = 0; c < d.cols; ++c) {
      if (c) s += ", ";
      appendf(s, "%g", d(r, c));
    }
    if (r + 1 < d.rows) s += "\n";
  }
  s += ")\n";
  const zorvek::Vector& o = m_output.o;
  s += "o: V<";
  appendCount(s, o.size);
  s += ">(";
  for (size_t k = 0; k < o.size; ++k) {
    if (k) s += ", ";
    appendf(s, "%g", o[k]);
  }
  s += ")\n";
  return ZvString(s.c_str(), s.size());
}

void OrvInfo::updateMagParamsFromOrv(zorvek::Matrix3x3 d, zorvek::Vector3 o, zorvek::Matrix3x3& matrix,
                                     zorvek::Vector3& offset) const {
  zorvek::Matrix3x3 inverse;
  inverse.setInverseOf3x3(d);
  matrix.setMatMulMat(m_extraMatrix, inverse);
  zorvek::Vector3 ko;
  ko.setMatMulVec(matrix, o);
  for (size_t k = 0; k < 3; ++k) offset[k] = m_extraVectors[0][k] - m_extraVectors[1][k] * ko[k];
}
