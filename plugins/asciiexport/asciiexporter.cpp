/*
 * Writes measurement data as delimited text: comment lines, a line of column names, then one line
 * per frame that carries data. The column names and the row fields are produced by two separate
 * functions that walk the same switches in the same order, so a change to one needs the same
 * change in the other. A frame is assembled as UTF-8 in a shared buffer, then either collected and
 * written to the file as bytes or sent through the text stream, depending on the codec.
 * initialize() must succeed before frames are exported, and finalize() reports write failures
 * gathered on the way.
 */
#include "asciiexporter.h"

#include <QDateTime>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "exporttext.h"
#include "orbiscopeplugininterface.h"
#include "settingssynchronizer.h"
#include "zorvek_text.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvrotation.h"

namespace {

const ZvDataIdentifier kTriggerIn1 = 0x4810;
const ZvDataIdentifier kTriggerIn2 = 0x4820;

// CR and LF of a text would start a line of its own.
QString singleLine(QString text) {
  // The two characters are replaced separately, so a CRLF pair becomes two spaces.
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

bool hasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// Owns a vector handed over by the data interface.
struct OwnedVector {
  explicit OwnedVector(ZvVector v) : v(v) {}
  ~OwnedVector() { ZvVector_destruct(&v); }
  // A copy would hold the same data pointer and destruct it a second time.
  OwnedVector(const OwnedVector&) = delete;
  OwnedVector& operator=(const OwnedVector&) = delete;
  // Once this returns false, data may be read at indexes below size.
  bool empty() const { return v.size == 0 || v.data == nullptr; }
  ZvVector v;
};

// Does for a matrix what OwnedVector does for a vector: the destructor releases it on every path
// out of the scope.
struct OwnedMatrix {
  explicit OwnedMatrix(ZvMatrix m) : m(m) {}
  ~OwnedMatrix() { ZvMatrix_destruct(&m); }
  OwnedMatrix(const OwnedMatrix&) = delete;
  OwnedMatrix& operator=(const OwnedMatrix&) = delete;
  ZvMatrix m;
};

// Decimals indexed by Precision: 6 for standard, 9 for fine, 4 for coarse. The order must follow
// that enum.
const int kPrecisionDigits[] = {6, 9, 4};

// The group switches' keys, in the order of AsciiExporter::Switch.
const char* const kSwitchKeys[] = {
    "exportPacketCounter", "exportSampleTimeFine", "exportDateTime", "exportUtc", "exportStatusFlags",
    "exportClipFlags", "exportRssi", "exportCalibratedAcceleration", "exportFreeAcceleration",
    "exportCalibratedAccelerationHR", "exportCalibratedAngularVelocity", "exportCalibratedAngularVelocityHR",
    "exportMagneticField", "exportVelocityIncrement", "exportOrientationIncrement", "exportPressure",
    "exportQuaternionOrientation", "exportEulerAnglesOrientation", "exportMatrixOrientation", "exportPosition",
    "exportVelocity", "exportTemperature", "exportGyroTemperature", "exportScrAcceleration", "exportScrGyroscopeData",
    "exportScrMagneticField", "exportScrTemperature", "exportScrGyroTemperature", "exportRawGnss", "exportTriggerIn1",
    "exportTriggerIn2"};

// Rows are handed to the file in pieces of about this size.
const size_t kPendingBytes = 1 << 16;

}  // namespace

// One row being assembled as UTF-8: fields, each followed by the delimiter, and the data
// mark.
class AsciiExporter::Row {
 public:
  // The three strings are held by reference and must outlive the row. The text is emptied first,
  // so starting a Row on a buffer discards what it held.
  Row(std::string& text, const std::string& delimiter, const std::string& placeholder)
      : m_text(text), m_delimiter(delimiter), m_placeholder(placeholder) {
    m_text.clear();
  }
  void field(const char* text, size_t size) {
    m_text.append(text, size);
    m_text += m_delimiter;
  }
  void placeholder(int count = 1) {
    for (int i = 0; i < count; ++i) {
      m_text += m_placeholder;
      m_text += m_delimiter;
    }
  }
  // "%u", "%0<width>u" (pad '0') or "%<width>u".
  void unsignedNumber(uint64_t v, int width = 0, char pad = ' ') {
    exporttext::appendUnsigned(m_text, v, width, pad);
    m_text += m_delimiter;
  }
  // "%d", "%0<width>d" (pad '0').
  void signedNumber(int64_t v, int width = 0, char pad = ' ') {
    exporttext::appendSigned(m_text, v, width, pad);
    m_text += m_delimiter;
  }
  void fixed(double v, int decimals) {
    exporttext::appendFixed(m_text, v, decimals);
    m_text += m_delimiter;
  }
  void number(double value, Precision precision) { fixed(value, kPrecisionDigits[precision]); }
  // "%.2g" in the C locale.
  void twoDigits(double value) {
    // snprintf takes its decimal point from the numeric locale, and a decimal comma could split
    // the field. The scope therefore has to last until the number is formatted. Two significant
    // digits turn 23.25 into "23" and 100 into "1e+02".
    zorvek::CNumericScope c;
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.2g", value);
    // snprintf returns the length it wanted, or a negative value on error. The clamp keeps the
    // size between 0 and 31, inside the buffer.
    field(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
  }
  // The vector's first n elements; missing ones give placeholders.
  bool vector(const OwnedVector& v, int n, Precision precision) {
    if (v.empty()) {
      placeholder(n);
      return false;
    }
    for (int i = 0; i < n; ++i) {
      if (ZvSize(i) < v.v.size)
        number(v.v.data[i], precision);
      else
        placeholder();
    }
    // True as soon as the vector holds something, even if some of the n fields were placeholders.
    return true;
  }
  // Values truncated toward zero; those no 64-bit integer holds give placeholders.
  bool truncated(const OwnedVector& v, int n) {
    if (v.empty()) {
      placeholder(n);
      return false;
    }
    for (int i = 0; i < n; ++i) {
      // A missing element becomes NAN, so the finite check below sends it to the placeholder
      // branch too.
      const double x = ZvSize(i) < v.v.size ? v.v.data[i] : NAN;
      // Converting a double outside the integer's range is undefined behaviour, so the range is
      // tested before the cast. A value of -2.9 is written as -2.
      if (std::isfinite(x) && x > -9223372036854775808.0 && x < 9223372036854775808.0)
        signedNumber(static_cast<long long>(x));
      else
        placeholder();
    }
    return true;
  }
  // Groups call this when they wrote real data. buildRow() drops a row on which nobody did.
  void mark() { m_data = true; }
  bool hasData() const { return m_data; }
  // Drops the delimiter's first character at the end of the row.
  void trimTrailingDelimiter(const std::string& first) {
    // At most one match is removed, so an empty last field keeps its own delimiter: "1,," becomes
    // "1,". With a separator of "||" one bar stays at the end, just as in the header line.
    if (!first.empty() && m_text.size() >= first.size() &&
        m_text.compare(m_text.size() - first.size(), first.size(), first) == 0)
      m_text.resize(m_text.size() - first.size());
  }
  // The row without the delimiter after its last field.
  void dropLastDelimiter() { m_text.resize(m_text.size() - std::min(m_text.size(), m_delimiter.size())); }
  std::string& text() { return m_text; }

 private:
  std::string& m_text;
  const std::string& m_delimiter;
  const std::string& m_placeholder;
  bool m_data = false;
};

// Without settings both option strings are empty, so no branch touches the null pointer and the
// result is a tab delimiter with an empty placeholder. An unknown delimiter option also gives a
// tab.
AsciiExporter::AsciiExporter(OrbiscopePluginInterface* host, SettingsSynchronizer* settings, QObject* parent)
    : m_host(host), m_settings(settings) {
  setParent(parent);
  const QString delimiterOption = settings ? settings->setting(QStringLiteral("delimiterOption")).toString() : QString();
  if (delimiterOption == QLatin1String("Other"))
    m_delimiter = settings->setting(QStringLiteral("otherDelimiter")).toString();
  else if (delimiterOption == QLatin1String("Comma"))
    m_delimiter = QStringLiteral(",");
  else if (delimiterOption == QLatin1String("Semicolon"))
    m_delimiter = QStringLiteral(";");
  else if (delimiterOption == QLatin1String("Space"))
    m_delimiter = QStringLiteral(" ");
  else
    m_delimiter = QStringLiteral("\t");
  // A hand-edited separator holding a line break would break every row.
  if (hasLineBreak(m_delimiter)) m_delimiter = QStringLiteral("\t");

  // Any other option leaves the placeholder empty, so a missing value shows as two delimiters in a
  // row.
  const QString emptyOption = settings ? settings->setting(QStringLiteral("emptyFieldOption")).toString() : QString();
  if (emptyOption == QLatin1String("Other"))
    m_placeholder = settings->setting(QStringLiteral("otherEmptyField")).toString();
  else if (emptyOption == QLatin1String("NaN"))
    m_placeholder = QStringLiteral("NaN");
  else if (emptyOption == QLatin1String("0"))
    m_placeholder = QStringLiteral("0");
  if (hasLineBreak(m_placeholder)) m_placeholder.clear();
  // Rows use these UTF-8 copies while the header uses the QStrings, so they are taken only after
  // the line-break checks have settled both values.
  m_delimiterText = m_delimiter.toStdString();
  m_placeholderText = m_placeholder.toStdString();
  m_row.reserve(512);
}

// Defined here, where QTextStream is a complete type. The header only forward-declares it, and the
// unique_ptr member needs the full type to delete it.
AsciiExporter::~AsciiExporter() = default;

QString AsciiExporter::getFileTypeString() const { return QStringLiteral("ASCII"); }

// Copies the switches into m_switchOn so that isOn() is a plain array read for each group. Without
// settings all switches stay off, which gives no columns and no rows.
void AsciiExporter::refreshSwitches() const {
  if (!m_settings) return;
  // A store changed since the last read is read afresh: the rows follow every change.
  const uint64_t revision = m_settings->revision();
  // The extra flag forces the first read even if the store's revision happens to equal the initial
  // 0.
  if (m_switchesRead && revision == m_switchesRevision) return;
  for (int i = 0; i < SwitchCount; ++i) m_switchOn[i] = m_settings->setting(QLatin1String(kSwitchKeys[i])).toBool();
  m_switchesRead = true;
  m_switchesRevision = revision;
}

// Line breaks are flattened here, so a metadata value cannot end its comment line early and leave
// text that looks like a row.
QString AsciiExporter::meta(const char* key) const {
  return m_host ? singleLine(m_host->metaData(QLatin1String(key)).toString()) : QString();
}

// Clears what an earlier run left before opening the file. If opening or writing the header fails,
// m_stream stays null; exportFrame() then returns false, and finalize() returns true because there
// is nothing to finish.
bool AsciiExporter::initialize(QFile* file) {
  m_stream.reset();
  m_file = nullptr;
  m_writeFailed = false;
  m_pending.clear();
  if (!file->open(QIODevice::WriteOnly)) {
    if (m_host) m_host->onOpenFileFailed(QIODevice::WriteOnly, file->fileName());
    return false;
  }
  m_file = file;
  m_stream = std::make_unique<QTextStream>(file);
  streamFileHeader(*m_stream);
  streamTableHeader(*m_stream);
  *m_stream << '\n';
  // The header must leave the stream's buffer now, because direct rows go to the file without
  // passing through the stream and would otherwise land before it.
  m_stream->flush();
  // A header that did not reach the file (a full disk) fails the device now.
  if (m_stream->status() != QTextStream::Ok || !file->flush() || file->error() != QFileDevice::NoError) {
    m_stream.reset();
    m_file = nullptr;
    return false;
  }
  // The rows hold digits, signs, letters of "nan", "inf" and "e+", the delimiter and the
  // placeholder: when the codec writes these as UTF-8 does, the rows bypass the stream.
  const QString probe = m_delimiter + m_placeholder + QStringLiteral("0123456789+-.einfa");
  // A UTF-16 codec fails this comparison, and so does Latin-1 with a non-ASCII delimiter such as
  // "§". In those cases rows take the slower path through the stream, which encodes them.
  m_direct = m_stream->codec() && m_stream->codec()->fromUnicode(probe) == probe.toUtf8();
  return true;
}

void AsciiExporter::writePending() {
  if (m_pending.empty()) return;
  // A failure is only recorded here. The flag stays set until the next initialize(), and the
  // buffer is emptied either way, so the same rows are not written twice.
  if (m_file->write(m_pending.data(), qint64(m_pending.size())) != qint64(m_pending.size())) m_writeFailed = true;
  m_pending.clear();
}

// False means that there is no host or no open stream. A frame without data writes nothing and
// still counts as success, and a write error is held back for finalize() to report.
bool AsciiExporter::exportFrame() {
  if (!m_host || !m_stream) return false;
  if (m_direct) {
    if (buildRow()) {
      m_pending += m_row;
      m_pending += '\n';
      // The size is checked after adding a row, so a piece can exceed 65536 bytes by part of a
      // row.
      if (m_pending.size() >= kPendingBytes) writePending();
    }
    return true;
  }
  if (streamTableRow(*m_stream)) *m_stream << '\n';
  if (m_stream->status() != QTextStream::Ok) m_writeFailed = true;
  return true;
}

// Ends the output the same way whether or not the run was aborted. A call with no stream, such as
// a second one, returns true.
bool AsciiExporter::finalize(bool) {
  if (!m_stream) return true;
  // Rows below the size limit are still in memory at this point and would be lost without this
  // write.
  writePending();
  m_stream->flush();
  bool ok = !m_writeFailed && m_stream->status() == QTextStream::Ok;
  // flush() stands first in the condition so that it runs even when ok is already false.
  if (m_file) ok = m_file->flush() && m_file->error() == QFileDevice::NoError && ok;
  m_stream.reset();
  m_file = nullptr;
  return ok;
}

// Uses the same formatter and digit table as Row::number(), so the text matches what a row would
// hold.
QString AsciiExporter::dataFormat(double value, Precision precision) const {
  std::string text;
  exporttext::appendFixed(text, value, kPrecisionDigits[precision]);
  return QString::fromStdString(text);
}

// The header's counterpart of Row::trimTrailingDelimiter(): it removes a single character, and
// only if that is the delimiter's first one.
void AsciiExporter::trimTrailingDelimiters(QString& line) const {
  if (m_delimiter.isEmpty()) return;
  if (line.endsWith(m_delimiter.at(0))) line.chop(1);
}

double AsciiExporter::rawTemperatureToDouble(uint16_t raw) const {
  // The value is signed with 8 fractional bits. 0x1940 is 6464 / 256 = 25.25, while 0xFF80 has the
  // top bit set and gives 255.5 - 256 = -0.5.
  return (raw & 0x8000) ? raw / 256.0 - 256.0 : raw / 256.0;
}

void AsciiExporter::streamFileHeader(QTextStream& out) const {
  auto line = [&out](const QString& text) {
    out << text << '\n';
    out.flush();
  };
  line(tr("// General information: "));
  line(tr("//  Orbiscope version: ") + meta("VersionORB"));
  line(tr("//  BRIO version: ") + meta("VersionBRIO"));
  line(tr("// Device information: "));
  line(tr("//  DeviceId: ") + meta("DeviceID"));
  line(tr("//  ProductCode: ") + meta("ProductCode"));
  line(tr("//  Firmware Version: ") + meta("FirmwareVersion"));
  line(tr("//  Hardware Version: ") + meta("HardwareVersion"));
  line(tr("// Device settings: "));
  const QString version = meta("FilterProfileVersion");
  const QString type = meta("FilterProfileType");
  const QString profile = meta("FilterProfile");
  // Gives the form profile(type.version). The parentheses and the dot are written even when the
  // metadata is empty.
  line(tr("//  Filter Profile: ") + profile + QLatin1Char('(') + type + QLatin1Char('.') + version + QLatin1Char(')'));
  line(tr("//  Option Flags: ") + meta("OptionFlags"));
  if (!meta("GnssPlatform").isEmpty()) line(tr("//  GNSS Platform: ") + meta("GnssPlatform"));
  line(tr("// Coordinate system: ") + (m_host ? m_host->coordinateSystemString() : QString()));
}

// Writes names in the order buildFields() writes values, with the same number of columns per
// group. No line break is added; initialize() does that.
void AsciiExporter::streamTableHeader(QTextStream& out) const {
  refreshSwitches();
  QString text;
  auto names = [&](std::initializer_list<const char*> list) {
    for (const char* name : list) {
      text += QLatin1String(name);
      text += m_delimiter;
    }
  };
  const QString frame = m_host ? m_host->coordinateSystemString() : QString();
  // Takes one axis letter per column from the coordinate system string, so "ENU" gives FreeAcc_E,
  // FreeAcc_N and FreeAcc_U. A shorter string leaves the bare prefix, and the column count stays
  // at three.
  auto framed = [&](const char* prefix) {
    for (int i = 0; i < 3; ++i) {
      text += QLatin1String(prefix);
      if (i < frame.size()) text += frame.at(i);
      text += m_delimiter;
    }
  };
  if (isOn(PacketCounter)) names({"PacketCounter"});
  if (isOn(SampleTimeFine)) names({"SampleTimeFine"});
  // "Second" holds the seconds since midnight, which is why there are no hour and minute columns.
  if (isOn(DateTime)) names({"Year", "Month", "Day", "Second"});
  if (isOn(Utc))
    names({"UTC_Nano", "UTC_Year", "UTC_Month", "UTC_Day", "UTC_Hour", "UTC_Minute", "UTC_Second", "UTC_Valid"});
  if (isOn(StatusFlags)) names({"StatusWord"});
  if (isOn(ClipFlags)) names({"ClippingFlags"});
  if (isOn(Rssi)) names({"RSSI"});
  if (isOn(CalibratedAcceleration)) names({"Acc_X", "Acc_Y", "Acc_Z"});
  if (isOn(FreeAcceleration)) framed("FreeAcc_");
  if (isOn(CalibratedAccelerationHR)) names({"AccHR_X", "AccHR_Y", "AccHR_Z"});
  if (isOn(CalibratedAngularVelocity)) names({"Gyr_X", "Gyr_Y", "Gyr_Z"});
  if (isOn(CalibratedAngularVelocityHR)) names({"GyrHR_X", "GyrHR_Y", "GyrHR_Z"});
  if (isOn(MagneticField)) names({"Mag_X", "Mag_Y", "Mag_Z"});
  if (isOn(VelocityIncrement)) names({"VelInc_X", "VelInc_Y", "VelInc_Z"});
  if (isOn(OrientationIncrement)) names({"OriInc_q0", "OriInc_q1", "OriInc_q2", "OriInc_q3"});
  if (isOn(Pressure)) names({"Pressure"});
  if (isOn(QuaternionOrientation)) names({"Quat_q0", "Quat_q1", "Quat_q2", "Quat_q3"});
  if (isOn(EulerAnglesOrientation)) names({"Roll", "Pitch", "Yaw"});
  if (isOn(MatrixOrientation))
    names({"Mat[1][1]", "Mat[2][1]", "Mat[3][1]", "Mat[1][2]", "Mat[2][2]", "Mat[3][2]", "Mat[1][3]", "Mat[2][3]",
           "Mat[3][3]"});
  if (isOn(Position)) names({"Latitude", "Longitude", "Altitude"});
  if (isOn(Velocity)) framed("Vel_");
  if (isOn(Temperature)) names({"Temperature"});
  if (isOn(GyroTemperature)) names({"GyrTemp_X", "GyrTemp_Y", "GyrTemp_Z"});
  if (isOn(ScrAcceleration)) names({"SCRAcc_X", "SCRAcc_Y", "SCRAcc_Z"});
  if (isOn(ScrGyroscopeData)) names({"SCRGyr_X", "SCRGyr_Y", "SCRGyr_Z"});
  if (isOn(ScrMagneticField)) names({"SCRMag_X", "SCRMag_Y", "SCRMag_Z"});
  if (isOn(ScrTemperature)) names({"SCRTemperature"});
  if (isOn(ScrGyroTemperature)) names({"SCRGyrTemp_X", "SCRGyrTemp_Y", "SCRGyrTemp_Z"});
  if (isOn(RawGnss)) {
    // The first 34 names match appendRawGnssPvtData(). The last one, NSVTimeOfWeek, is the first
    // field of appendRawGnssSatInfo().
    names({"NUTimeOfWeek", "TimeAccuracyEst", "GNSSNanoSecOfSec", "GNSSYear", "GNSSMonth", "GNSSDay", "GNSSHour",
           "GNSSMin", "GNSSSec", "GNSSTimeValidity", "GNSSFixtype", "GNSSFixStatusFlags", "NumberOfSV", "Longitude",
           "Latitude", "Height", "HeightMeanSeaLevel", "HorizontalAccuracyEst", "VerticalAccuracyEst", "VelocityN",
           "VelocityE", "VelocityD", "GroundSpeed", "MotionHeading", "SpeedAccuracyEst", "HeadingAccurayEst",
           "Heading", "GeometricDOP", "PositionDOP", "TimeDOP", "VerticalDOP", "HorizontalDOP", "NorthingDOP",
           "EastingDOP", "NSVTimeOfWeek"});
    // Adds 240 columns, numbered from 0, which brings the whole group to 275.
    for (int i = 0; i < 60; ++i) {
      for (const char* f : {"GnssId[%1]", "SvId[%1]", "Cno[%1]", "Flags[%1]"}) {
        text += QString::fromLatin1(f).arg(i);
        text += m_delimiter;
      }
    }
  }
  if (isOn(TriggerIn1)) names({"TrigIn1_Polarity", "TrigIn1_Timestamp", "TrigIn1_FrameNumber"});
  if (isOn(TriggerIn2)) names({"TrigIn2_Polarity", "TrigIn2_Timestamp", "TrigIn2_FrameNumber"});
  trimTrailingDelimiters(text);
  out << text;
}

// Writes three fields in both cases, so the columns stay aligned. The host must not be null; both
// callers see to that.
bool AsciiExporter::triggerFields(Row& row, ZvDataIdentifier id) const {
  const ZvTriggerIndicationData t = m_host->triggerIndicationData(id);
  if (!ZvTriggerIndicationData_valid(&t)) {
    row.placeholder(3);
    return false;
  }
  row.unsignedNumber(unsigned(t.polarity));
  // Padded with spaces to ten places, the length of the largest 32-bit value, 4294967295.
  row.unsignedNumber(unsigned(t.timestamp), 10);
  row.unsignedNumber(unsigned(t.frameNumber), 5);
  return true;
}

bool AsciiExporter::exportTriggerIndication(QTextStream& out, ZvDataIdentifier id) const {
  if (!m_host) return false;
  // Builds in the shared m_row, so a row assembled there earlier is lost. The text keeps the
  // delimiter after its last field.
  Row row(m_row, m_delimiterText, m_placeholderText);
  const bool valid = triggerFields(row, id);
  out << QString::fromStdString(row.text());
  return valid;
}

// Each enabled group writes its full number of fields, using placeholders for what is missing.
// Packet counter, date, UTC, status, clip flags and RSSI do not mark the row, so a frame with
// nothing beyond these is dropped. The host must not be null.
void AsciiExporter::buildFields(Row& row) const {
  const OrbiscopePluginInterface& h = *m_host;
  if (isOn(PacketCounter)) row.unsignedNumber(unsigned(h.packetCounter()), 5, '0');
  if (isOn(SampleTimeFine)) {
    if (h.containsSampleTimeFine()) {
      row.unsignedNumber(unsigned(h.sampleTimeFine()), 5, '0');
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn(DateTime)) {
    const QDateTime t = h.utcDateTime();
    if (t.isNull()) {
      row.placeholder(4);
    } else {
      const QDate date = t.date();
      row.signedNumber(date.year());
      row.signedNumber(date.month(), 2, '0');
      row.signedNumber(date.day(), 2, '0');
      // Seconds of the day from milliseconds: 01:00:01.500 is 3601500 ms and gives 3601.5. An
      // invalid time counts as 0.
      row.number(t.time().isValid() ? t.time().msecsSinceStartOfDay() / 1000.0 : 0.0, CoarsePrecision);
    }
  }
  if (isOn(Utc)) {
    const ZvTimeInfo u = h.utc();
    static const ZvTimeInfo zero{};
    // Only a record whose bytes are all zero counts as absent. One with valid == 0 but other
    // fields set is written out, and its last column shows the 0.
    if (std::memcmp(&u, &zero, sizeof u) == 0) {
      row.placeholder(8);
    } else {
      for (unsigned v : {unsigned(u.nanoseconds), unsigned(u.year), unsigned(u.month), unsigned(u.day),
                         unsigned(u.hour), unsigned(u.minute), unsigned(u.second), unsigned(u.valid)})
        row.unsignedNumber(v);
    }
  }
  if (isOn(StatusFlags)) row.signedNumber(int(h.status()));
  if (isOn(ClipFlags)) row.unsignedNumber(unsigned(h.clipFlags()));
  if (isOn(Rssi)) row.number(h.rssi(), CoarsePrecision);
  // Takes over the vector the host returns and releases it when the group is done.
  auto vectorGroup = [&row](ZvVector v) {
    OwnedVector owned(v);
    if (row.vector(owned, 3, StandardPrecision)) row.mark();
  };
  // Read once, so the orientation and velocity groups of a row all use the same frame.
  const ZvDataIdentifier frame = h.coordinateSystem();
  if (isOn(CalibratedAcceleration)) vectorGroup(h.acceleration());
  if (isOn(FreeAcceleration)) vectorGroup(h.freeAcceleration());
  if (isOn(CalibratedAccelerationHR)) vectorGroup(h.accelerationHR());
  if (isOn(CalibratedAngularVelocity)) vectorGroup(h.angularVelocity());
  if (isOn(CalibratedAngularVelocityHR)) vectorGroup(h.rateOfTurnHR());
  if (isOn(MagneticField)) vectorGroup(h.magneticField());
  if (isOn(VelocityIncrement)) vectorGroup(h.velocityIncrement());
  auto quaternion = [&row](const ZvQuaternion& q) {
    if (ZvQuaternion_empty(&q)) {
      row.placeholder(4);
      return;
    }
    for (double x : {q.w, q.x, q.y, q.z}) row.number(x, StandardPrecision);
    row.mark();
  };
  if (isOn(OrientationIncrement)) quaternion(h.orientationIncrement());
  if (isOn(Pressure)) {
    const double p = h.pressure();
    // Zero, negative and NaN pressures all fail this test and give a placeholder.
    if (p > 0.0) {
      row.number(p, CoarsePrecision);
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn(QuaternionOrientation)) quaternion(h.orientationQuaternion(frame));
  if (isOn(EulerAnglesOrientation)) {
    const ZvEuler e = h.orientationEuler(frame);
    // Three exact zeros are read as "no orientation". One non-zero angle is enough to write all
    // three.
    if (e.roll == 0.0 && e.pitch == 0.0 && e.yaw == 0.0) {
      row.placeholder(3);
    } else {
      row.number(e.roll, StandardPrecision);
      row.number(e.pitch, StandardPrecision);
      row.number(e.yaw, StandardPrecision);
      row.mark();
    }
  }
  if (isOn(MatrixOrientation)) {
    OwnedMatrix m(h.orientationMatrix(frame));
    if (ZvMatrix_empty(&m.m) || !m.m.data) {
      row.placeholder(9);
    } else {
      // The column index runs in the outer loop to match the header's order: Mat[1][1], Mat[2][1],
      // Mat[3][1], then Mat[1][2].
      for (ZvSize c = 0; c < 3; ++c)
        for (ZvSize r = 0; r < 3; ++r) {
          if (r < m.m.rows && c < m.m.cols)
            row.number(*ZvMatrix_offset(&m.m, r, c), StandardPrecision);
          else
            row.placeholder();
        }
      row.mark();
    }
  }
  if (isOn(Position)) {
    OwnedVector ll(h.latitudeLongitude());
    if (ll.empty()) {
      row.placeholder(2);
    } else {
      for (ZvSize i = 0; i < 2; ++i) {
        if (i < ll.v.size)
          row.number(ll.v.data[i], FinePrecision);
        else
          row.placeholder();
      }
      row.mark();
    }
    // Altitude is handled apart from latitude and longitude, so either part can be missing and the
    // other still marks the row.
    if (h.containsAltitude()) {
      row.number(h.altitude(), StandardPrecision);
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn(Velocity)) vectorGroup(h.velocity(frame));
  if (isOn(Temperature)) {
    const double t = h.temperature();
    const uint16_t raw = h.scrTemperature();
    // A temperature of -999.99 or below counts as missing. The raw sensor word is tried next,
    // written with two significant digits, and a raw word of 0 counts as missing as well.
    if (t > -999.99)
      row.fixed(t, 2);
    else if (raw != 0)
      row.twoDigits(rawTemperatureToDouble(raw));
    else
      row.placeholder();
    // Stands outside the branches, so a row is kept whenever this group is on, even if the field
    // is a placeholder.
    row.mark();
  }
  const bool gyroTemperature = isOn(GyroTemperature);
  const bool scrGyroTemperature = isOn(ScrGyroTemperature);
  QList<uint16_t> gyroTemperatures;
  // Fetched once for two groups whose columns lie apart: converted values here, raw words further
  // down.
  if (gyroTemperature || scrGyroTemperature) gyroTemperatures = h.scrGyroTemperature();
  if (gyroTemperature) {
    for (int i = 0; i < 3; ++i) {
      if (i < gyroTemperatures.size()) {
        row.twoDigits(rawTemperatureToDouble(gyroTemperatures[i]));
        row.mark();
      } else {
        row.placeholder();
      }
    }
  }
  auto scrGroup = [&row](ZvVector v) {
    OwnedVector owned(v);
    // Same ownership as vectorGroup, but the values are written as whole numbers.
    if (row.truncated(owned, 3)) row.mark();
  };
  if (isOn(ScrAcceleration)) scrGroup(h.scrAcceleration());
  if (isOn(ScrGyroscopeData)) scrGroup(h.scrGyroscopeData());
  if (isOn(ScrMagneticField)) scrGroup(h.scrMagneticField());
  if (isOn(ScrTemperature)) {
    const uint16_t raw = h.scrTemperature();
    if (raw != 0) {
      row.unsignedNumber(unsigned(raw));
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (scrGyroTemperature) {
    // Always three columns: missing elements are placeholders, extra ones are dropped.
    for (int i = 0; i < 3; ++i) {
      if (i < gyroTemperatures.size())
        row.unsignedNumber(unsigned(gyroTemperatures[i]));
      else
        row.placeholder();
    }
    if (!gyroTemperatures.isEmpty()) row.mark();
  }
  if (isOn(RawGnss)) {
    appendRawGnssPvtData(row, h.rawGnssPvtData());
    appendRawGnssSatInfo(row, h.rawGnssSatInfo());
    // Marks the row even when both records are empty, so frames are kept whenever this group is
    // on.
    row.mark();
  }
  // triggerFields() writes its three fields in any case; its result only decides whether the row
  // is marked.
  if (isOn(TriggerIn1) && triggerFields(row, kTriggerIn1)) row.mark();
  if (isOn(TriggerIn2) && triggerFields(row, kTriggerIn2)) row.mark();
}

// Leaves the finished line in m_row, where it stays valid until another Row is started on that
// buffer. Switches are refreshed first, so a change in the store takes effect with the next frame.
bool AsciiExporter::buildRow() const {
  refreshSwitches();
  Row row(m_row, m_delimiterText, m_placeholderText);
  buildFields(row);
  if (!row.hasData()) return false;
  // at(0) needs a non-empty string, and an empty delimiter is possible through the "Other" option.
  if (!m_delimiter.isEmpty()) row.trimTrailingDelimiter(QString(m_delimiter.at(0)).toStdString());
  return true;
}

bool AsciiExporter::streamTableRow(QTextStream& out) const {
  // The host is tested first because buildRow() dereferences it. The caller adds the line break,
  // and only when this returns true.
  if (!m_host || !buildRow()) return false;
  out << QString::fromStdString(m_row);
  return true;
}

// The 34 fields of the navigation record, each followed by the delimiter.
void AsciiExporter::appendRawGnssPvtData(Row& row, const ZvRawGnssPvtData& p) const {
  // A time of week of 0 stands for "no record". The placeholder count has to equal the number of
  // fields written below.
  if (p.timeOfWeek == 0) {
    row.placeholder(34);
    return;
  }
  for (unsigned v : {unsigned(p.timeOfWeek), unsigned(p.timeAccuracy)}) row.unsignedNumber(v);
  row.signedNumber(int(p.nano));
  for (unsigned v : {unsigned(p.year), unsigned(p.month), unsigned(p.day), unsigned(p.hour), unsigned(p.minute),
                     unsigned(p.second), unsigned(p.valid), unsigned(p.fixType), unsigned(p.flags)})
    row.unsignedNumber(v);
  row.signedNumber(int(p.numSv));
  // Scales the integer by 1e-7 and prints seven decimals, so no digit is lost: 48123456 becomes
  // 4.8123456. Longitude comes before latitude here, unlike in the Position group.
  row.fixed(p.longitude * 1e-7, 7);
  row.fixed(p.latitude * 1e-7, 7);
  row.signedNumber(int(p.height));
  row.signedNumber(int(p.heightMsl));
  row.unsignedNumber(unsigned(p.horizontalAccuracy));
  row.unsignedNumber(unsigned(p.verticalAccuracy));
  for (int v : {int(p.velocityNorth), int(p.velocityEast), int(p.velocityDown), int(p.groundSpeed)})
    row.signedNumber(v);
  // Scaled by 1e-5 and cut to two decimals for output: 18012345 becomes 180.12.
  row.fixed(p.headingOfMotion * 1e-5, 2);
  row.unsignedNumber(unsigned(p.speedAccuracy));
  row.fixed(p.headingAccuracy * 1e-5, 2);
  row.fixed(p.heading * 1e-5, 2);
  // The factor 0.01 turns a stored 125 into 1.25. The order must match the seven DOP names in the
  // header.
  for (double dop : {p.gdop * 0.01, p.pdop * 0.01, p.tdop * 0.01, p.vdop * 0.01, p.hdop * 0.01, p.ndop * 0.01,
                     p.edop * 0.01})
    row.fixed(dop, 2);
}

// The time of week and 60 satellites of four fields, each followed by the delimiter.
void AsciiExporter::appendRawGnssSatInfo(Row& row, const ZvRawGnssSatInfo& s) const {
  row.unsignedNumber(s.timeOfWeek);
  // Without a time of week no satellite is used. The cap keeps the index within the 60 column
  // sets, so a count of 72 still writes 60.
  const int used = s.timeOfWeek == 0 ? 0 : std::min<int>(s.numSvs, 60);
  for (int k = 0; k < 60; ++k) {
    if (k < used) {
      const ZvRawGnssSatellite& sat = s.sat[k];
      row.signedNumber(sat.gnssId);
      row.signedNumber(sat.svId);
      row.signedNumber(int(sat.cno));
      row.signedNumber(sat.flags);
    } else {
      // Unused slots are filled too, which gives each row the same 240 satellite fields.
      row.placeholder(4);
    }
  }
}

template <typename Record>
QString AsciiExporter::fieldsText(void (AsciiExporter::*append)(Row&, const Record&) const, const Record& record) const {
  // Builds in a local string, so formatting a record leaves m_row untouched.
  std::string text;
  Row row(text, m_delimiterText, m_placeholderText);
  (this->*append)(row, record);
  // Removes the whole delimiter, whereas a table row loses just its first character.
  row.dropLastDelimiter();
  return QString::fromStdString(text);
}

// Gives the same 34 fields as a table row, including the placeholders for an empty record.
QString AsciiExporter::formatRawGnssPvtData(const ZvRawGnssPvtData& p) const {
  return fieldsText(&AsciiExporter::appendRawGnssPvtData, p);
}

// Gives 241 fields: the time of week, then 60 sets of four.
QString AsciiExporter::formatRawGnssSatInfo(const ZvRawGnssSatInfo& s) const {
  return fieldsText(&AsciiExporter::appendRawGnssSatInfo, s);
}
