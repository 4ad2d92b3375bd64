#include "asciiexporter.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstring>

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
  OwnedVector(const OwnedVector&) = delete;
  OwnedVector& operator=(const OwnedVector&) = delete;
  bool empty() const { return v.size == 0 || v.data == nullptr; }
  ZvVector v;
};

struct OwnedMatrix {
  explicit OwnedMatrix(ZvMatrix m) : m(m) {}
  ~OwnedMatrix() { ZvMatrix_destruct(&m); }
  OwnedMatrix(const OwnedMatrix&) = delete;
  OwnedMatrix& operator=(const OwnedMatrix&) = delete;
  ZvMatrix m;
};

const char* const kPrecisionFormats[] = {"%.6f", "%.9f", "%.4f"};

}  // namespace

// One row being assembled: fields, each followed by the delimiter, and the data mark.
class AsciiExporter::Row {
 public:
  Row(const QString& delimiter, const QString& placeholder) : m_delimiter(delimiter), m_placeholder(placeholder) {
    m_text.reserve(512);
  }
  void field(const char* text) {
    m_text += QLatin1String(text);
    m_text += m_delimiter;
  }
  void field(const QString& text) {
    m_text += text;
    m_text += m_delimiter;
  }
  void placeholder(int count = 1) {
    for (int i = 0; i < count; ++i) {
      m_text += m_placeholder;
      m_text += m_delimiter;
    }
  }
  template <typename... Args>
  void print(const char* format, Args... args) {
    std::snprintf(m_buffer, sizeof m_buffer, format, args...);
    field(m_buffer);
  }
  void number(double value, Precision precision) { print(kPrecisionFormats[precision], value); }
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
    return true;
  }
  // Values truncated toward zero; those no 64-bit integer holds give placeholders.
  bool truncated(const OwnedVector& v, int n) {
    if (v.empty()) {
      placeholder(n);
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const double x = ZvSize(i) < v.v.size ? v.v.data[i] : NAN;
      if (std::isfinite(x) && x > -9223372036854775808.0 && x < 9223372036854775808.0)
        print("%lld", static_cast<long long>(x));
      else
        placeholder();
    }
    return true;
  }
  void mark() { m_data = true; }
  bool hasData() const { return m_data; }
  QString& text() { return m_text; }

 private:
  const QString& m_delimiter;
  const QString& m_placeholder;
  QString m_text;
  char m_buffer[64];
  bool m_data = false;
};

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

  const QString emptyOption = settings ? settings->setting(QStringLiteral("emptyFieldOption")).toString() : QString();
  if (emptyOption == QLatin1String("Other"))
    m_placeholder = settings->setting(QStringLiteral("otherEmptyField")).toString();
  else if (emptyOption == QLatin1String("NaN"))
    m_placeholder = QStringLiteral("NaN");
  else if (emptyOption == QLatin1String("0"))
    m_placeholder = QStringLiteral("0");
  if (hasLineBreak(m_placeholder)) m_placeholder.clear();
}

AsciiExporter::~AsciiExporter() = default;

QString AsciiExporter::getFileTypeString() const { return QStringLiteral("ASCII"); }

bool AsciiExporter::isOn(const char* key) const {
  if (!m_settings) return false;
  // A store changed since the last read is read afresh: the rows follow every change.
  const uint64_t revision = m_settings->revision();
  if (revision != m_switchesRevision) {
    m_switches.clear();
    m_switchesRevision = revision;
  }
  const auto found = m_switches.find(key);
  if (found != m_switches.end()) return found->second;
  const bool on = m_settings->setting(QLatin1String(key)).toBool();
  m_switches.emplace(key, on);
  return on;
}

QString AsciiExporter::meta(const char* key) const {
  return m_host ? singleLine(m_host->metaData(QLatin1String(key)).toString()) : QString();
}

bool AsciiExporter::initialize(QFile* file) {
  m_stream.reset();
  m_file = nullptr;
  m_writeFailed = false;
  if (!file->open(QIODevice::WriteOnly)) {
    if (m_host) m_host->onOpenFileFailed(QIODevice::WriteOnly, file->fileName());
    return false;
  }
  m_file = file;
  m_stream = std::make_unique<QTextStream>(file);
  streamFileHeader(*m_stream);
  streamTableHeader(*m_stream);
  *m_stream << '\n';
  m_stream->flush();
  // A header that did not reach the file (a full disk) fails the device now.
  if (m_stream->status() != QTextStream::Ok || !file->flush() || file->error() != QFileDevice::NoError) {
    m_stream.reset();
    m_file = nullptr;
    return false;
  }
  return true;
}

bool AsciiExporter::exportFrame() {
  if (!m_host || !m_stream) return false;
  if (streamTableRow(*m_stream)) *m_stream << '\n';
  if (m_stream->status() != QTextStream::Ok) m_writeFailed = true;
  return true;
}

bool AsciiExporter::finalize(bool) {
  if (!m_stream) return true;
  m_stream->flush();
  bool ok = !m_writeFailed && m_stream->status() == QTextStream::Ok;
  if (m_file) ok = m_file->flush() && m_file->error() == QFileDevice::NoError && ok;
  m_stream.reset();
  m_file = nullptr;
  return ok;
}

QString AsciiExporter::dataFormat(double value, Precision precision) const {
  zorvek::CNumericScope c;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, kPrecisionFormats[precision], value);
  return QString::fromLatin1(buffer);
}

void AsciiExporter::trimTrailingDelimiters(QString& line) const {
  if (m_delimiter.isEmpty()) return;
  if (line.endsWith(m_delimiter.at(0))) line.chop(1);
}

double AsciiExporter::rawTemperatureToDouble(uint16_t raw) const {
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
  line(tr("//  Filter Profile: ") + profile + QLatin1Char('(') + type + QLatin1Char('.') + version + QLatin1Char(')'));
  line(tr("//  Option Flags: ") + meta("OptionFlags"));
  if (!meta("GnssPlatform").isEmpty()) line(tr("//  GNSS Platform: ") + meta("GnssPlatform"));
  line(tr("// Coordinate system: ") + (m_host ? m_host->coordinateSystemString() : QString()));
}

void AsciiExporter::streamTableHeader(QTextStream& out) const {
  QString text;
  auto names = [&](std::initializer_list<const char*> list) {
    for (const char* name : list) {
      text += QLatin1String(name);
      text += m_delimiter;
    }
  };
  const QString frame = m_host ? m_host->coordinateSystemString() : QString();
  auto framed = [&](const char* prefix) {
    for (int i = 0; i < 3; ++i) {
      text += QLatin1String(prefix);
      if (i < frame.size()) text += frame.at(i);
      text += m_delimiter;
    }
  };
  if (isOn("exportPacketCounter")) names({"PacketCounter"});
  if (isOn("exportSampleTimeFine")) names({"SampleTimeFine"});
  if (isOn("exportDateTime")) names({"Year", "Month", "Day", "Second"});
  if (isOn("exportUtc"))
    names({"UTC_Nano", "UTC_Year", "UTC_Month", "UTC_Day", "UTC_Hour", "UTC_Minute", "UTC_Second", "UTC_Valid"});
  if (isOn("exportStatusFlags")) names({"StatusWord"});
  if (isOn("exportClipFlags")) names({"ClippingFlags"});
  if (isOn("exportRssi")) names({"RSSI"});
  if (isOn("exportCalibratedAcceleration")) names({"Acc_X", "Acc_Y", "Acc_Z"});
  if (isOn("exportFreeAcceleration")) framed("FreeAcc_");
  if (isOn("exportCalibratedAccelerationHR")) names({"AccHR_X", "AccHR_Y", "AccHR_Z"});
  if (isOn("exportCalibratedAngularVelocity")) names({"Gyr_X", "Gyr_Y", "Gyr_Z"});
  if (isOn("exportCalibratedAngularVelocityHR")) names({"GyrHR_X", "GyrHR_Y", "GyrHR_Z"});
  if (isOn("exportMagneticField")) names({"Mag_X", "Mag_Y", "Mag_Z"});
  if (isOn("exportVelocityIncrement")) names({"VelInc_X", "VelInc_Y", "VelInc_Z"});
  if (isOn("exportOrientationIncrement")) names({"OriInc_q0", "OriInc_q1", "OriInc_q2", "OriInc_q3"});
  if (isOn("exportPressure")) names({"Pressure"});
  if (isOn("exportQuaternionOrientation")) names({"Quat_q0", "Quat_q1", "Quat_q2", "Quat_q3"});
  if (isOn("exportEulerAnglesOrientation")) names({"Roll", "Pitch", "Yaw"});
  if (isOn("exportMatrixOrientation"))
    names({"Mat[1][1]", "Mat[2][1]", "Mat[3][1]", "Mat[1][2]", "Mat[2][2]", "Mat[3][2]", "Mat[1][3]", "Mat[2][3]",
           "Mat[3][3]"});
  if (isOn("exportPosition")) names({"Latitude", "Longitude", "Altitude"});
  if (isOn("exportVelocity")) framed("Vel_");
  if (isOn("exportTemperature")) names({"Temperature"});
  if (isOn("exportGyroTemperature")) names({"GyrTemp_X", "GyrTemp_Y", "GyrTemp_Z"});
  if (isOn("exportScrAcceleration")) names({"SCRAcc_X", "SCRAcc_Y", "SCRAcc_Z"});
  if (isOn("exportScrGyroscopeData")) names({"SCRGyr_X", "SCRGyr_Y", "SCRGyr_Z"});
  if (isOn("exportScrMagneticField")) names({"SCRMag_X", "SCRMag_Y", "SCRMag_Z"});
  if (isOn("exportScrTemperature")) names({"SCRTemperature"});
  if (isOn("exportScrGyroTemperature")) names({"SCRGyrTemp_X", "SCRGyrTemp_Y", "SCRGyrTemp_Z"});
  if (isOn("exportRawGnss")) {
    names({"NUTimeOfWeek", "TimeAccuracyEst", "GNSSNanoSecOfSec", "GNSSYear", "GNSSMonth", "GNSSDay", "GNSSHour",
           "GNSSMin", "GNSSSec", "GNSSTimeValidity", "GNSSFixtype", "GNSSFixStatusFlags", "NumberOfSV", "Longitude",
           "Latitude", "Height", "HeightMeanSeaLevel", "HorizontalAccuracyEst", "VerticalAccuracyEst", "VelocityN",
           "VelocityE", "VelocityD", "GroundSpeed", "MotionHeading", "SpeedAccuracyEst", "HeadingAccurayEst",
           "Heading", "GeometricDOP", "PositionDOP", "TimeDOP", "VerticalDOP", "HorizontalDOP", "NorthingDOP",
           "EastingDOP", "NSVTimeOfWeek"});
    for (int i = 0; i < 60; ++i) {
      for (const char* f : {"GnssId[%1]", "SvId[%1]", "Cno[%1]", "Flags[%1]"}) {
        text += QString::fromLatin1(f).arg(i);
        text += m_delimiter;
      }
    }
  }
  if (isOn("exportTriggerIn1")) names({"TrigIn1_Polarity", "TrigIn1_Timestamp", "TrigIn1_FrameNumber"});
  if (isOn("exportTriggerIn2")) names({"TrigIn2_Polarity", "TrigIn2_Timestamp", "TrigIn2_FrameNumber"});
  trimTrailingDelimiters(text);
  out << text;
}

bool AsciiExporter::triggerFields(Row& row, ZvDataIdentifier id) const {
  const ZvTriggerIndicationData t = m_host->triggerIndicationData(id);
  if (!ZvTriggerIndicationData_valid(&t)) {
    row.placeholder(3);
    return false;
  }
  row.print("%u", unsigned(t.polarity));
  row.print("%10u", unsigned(t.timestamp));
  row.print("%5u", unsigned(t.frameNumber));
  return true;
}

bool AsciiExporter::exportTriggerIndication(QTextStream& out, ZvDataIdentifier id) const {
  if (!m_host) return false;
  zorvek::CNumericScope c;
  Row row(m_delimiter, m_placeholder);
  const bool valid = triggerFields(row, id);
  out << row.text();
  return valid;
}

void AsciiExporter::buildRow(Row& row) const {
  const OrbiscopePluginInterface& h = *m_host;
  if (isOn("exportPacketCounter")) row.print("%05u", unsigned(h.packetCounter()));
  if (isOn("exportSampleTimeFine")) {
    if (h.containsSampleTimeFine()) {
      row.print("%05u", unsigned(h.sampleTimeFine()));
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn("exportDateTime")) {
    const QDateTime t = h.utcDateTime();
    if (t.isNull()) {
      row.placeholder(4);
    } else {
      const QDate date = t.date();
      row.print("%d", date.year());
      row.print("%02d", date.month());
      row.print("%02d", date.day());
      row.number(t.time().isValid() ? t.time().msecsSinceStartOfDay() / 1000.0 : 0.0, CoarsePrecision);
    }
  }
  if (isOn("exportUtc")) {
    const ZvTimeInfo u = h.utc();
    static const ZvTimeInfo zero{};
    if (std::memcmp(&u, &zero, sizeof u) == 0) {
      row.placeholder(8);
    } else {
      row.print("%u", unsigned(u.nanoseconds));
      row.print("%u", unsigned(u.year));
      row.print("%u", unsigned(u.month));
      row.print("%u", unsigned(u.day));
      row.print("%u", unsigned(u.hour));
      row.print("%u", unsigned(u.minute));
      row.print("%u", unsigned(u.second));
      row.print("%u", unsigned(u.valid));
    }
  }
  if (isOn("exportStatusFlags")) row.print("%d", int(h.status()));
  if (isOn("exportClipFlags")) row.print("%u", unsigned(h.clipFlags()));
  if (isOn("exportRssi")) row.number(h.rssi(), CoarsePrecision);
  auto vectorGroup = [&row](ZvVector v) {
    OwnedVector owned(v);
    if (row.vector(owned, 3, StandardPrecision)) row.mark();
  };
  const ZvDataIdentifier frame = h.coordinateSystem();
  if (isOn("exportCalibratedAcceleration")) vectorGroup(h.acceleration());
  if (isOn("exportFreeAcceleration")) vectorGroup(h.freeAcceleration());
  if (isOn("exportCalibratedAccelerationHR")) vectorGroup(h.accelerationHR());
  if (isOn("exportCalibratedAngularVelocity")) vectorGroup(h.angularVelocity());
  if (isOn("exportCalibratedAngularVelocityHR")) vectorGroup(h.rateOfTurnHR());
  if (isOn("exportMagneticField")) vectorGroup(h.magneticField());
  if (isOn("exportVelocityIncrement")) vectorGroup(h.velocityIncrement());
  auto quaternion = [&row](const ZvQuaternion& q) {
    if (ZvQuaternion_empty(&q)) {
      row.placeholder(4);
      return;
    }
    for (double x : {q.w, q.x, q.y, q.z}) row.number(x, StandardPrecision);
    row.mark();
  };
  if (isOn("exportOrientationIncrement")) quaternion(h.orientationIncrement());
  if (isOn("exportPressure")) {
    const double p = h.pressure();
    if (p > 0.0) {
      row.number(p, CoarsePrecision);
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn("exportQuaternionOrientation")) quaternion(h.orientationQuaternion(frame));
  if (isOn("exportEulerAnglesOrientation")) {
    const ZvEuler e = h.orientationEuler(frame);
    if (e.roll == 0.0 && e.pitch == 0.0 && e.yaw == 0.0) {
      row.placeholder(3);
    } else {
      row.number(e.roll, StandardPrecision);
      row.number(e.pitch, StandardPrecision);
      row.number(e.yaw, StandardPrecision);
      row.mark();
    }
  }
  if (isOn("exportMatrixOrientation")) {
    OwnedMatrix m(h.orientationMatrix(frame));
    if (ZvMatrix_empty(&m.m) || !m.m.data) {
      row.placeholder(9);
    } else {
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
  if (isOn("exportPosition")) {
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
    if (h.containsAltitude()) {
      row.number(h.altitude(), StandardPrecision);
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (isOn("exportVelocity")) vectorGroup(h.velocity(frame));
  if (isOn("exportTemperature")) {
    const double t = h.temperature();
    const uint16_t raw = h.scrTemperature();
    if (t > -999.99)
      row.print("%.2f", t);
    else if (raw != 0)
      row.print("%.2g", rawTemperatureToDouble(raw));
    else
      row.placeholder();
    row.mark();
  }
  const bool gyroTemperature = isOn("exportGyroTemperature");
  const bool scrGyroTemperature = isOn("exportScrGyroTemperature");
  QList<uint16_t> gyroTemperatures;
  if (gyroTemperature || scrGyroTemperature) gyroTemperatures = h.scrGyroTemperature();
  if (gyroTemperature) {
    for (int i = 0; i < 3; ++i) {
      if (i < gyroTemperatures.size()) {
        row.print("%.2g", rawTemperatureToDouble(gyroTemperatures[i]));
        row.mark();
      } else {
        row.placeholder();
      }
    }
  }
  auto scrGroup = [&row](ZvVector v) {
    OwnedVector owned(v);
    if (row.truncated(owned, 3)) row.mark();
  };
  if (isOn("exportScrAcceleration")) scrGroup(h.scrAcceleration());
  if (isOn("exportScrGyroscopeData")) scrGroup(h.scrGyroscopeData());
  if (isOn("exportScrMagneticField")) scrGroup(h.scrMagneticField());
  if (isOn("exportScrTemperature")) {
    const uint16_t raw = h.scrTemperature();
    if (raw != 0) {
      row.print("%u", unsigned(raw));
      row.mark();
    } else {
      row.placeholder();
    }
  }
  if (scrGyroTemperature) {
    // Always three columns: missing elements are placeholders, extra ones are dropped.
    for (int i = 0; i < 3; ++i) {
      if (i < gyroTemperatures.size())
        row.print("%u", unsigned(gyroTemperatures[i]));
      else
        row.placeholder();
    }
    if (!gyroTemperatures.isEmpty()) row.mark();
  }
  if (isOn("exportRawGnss")) {
    row.field(formatRawGnssPvtData(h.rawGnssPvtData()));
    row.field(formatRawGnssSatInfo(h.rawGnssSatInfo()));
    row.mark();
  }
  if (isOn("exportTriggerIn1") && triggerFields(row, kTriggerIn1)) row.mark();
  if (isOn("exportTriggerIn2") && triggerFields(row, kTriggerIn2)) row.mark();
}

bool AsciiExporter::streamTableRow(QTextStream& out) const {
  if (!m_host) return false;
  zorvek::CNumericScope c;
  Row row(m_delimiter, m_placeholder);
  buildRow(row);
  if (!row.hasData()) return false;
  trimTrailingDelimiters(row.text());
  out << row.text();
  return true;
}

QString AsciiExporter::formatRawGnssPvtData(const ZvRawGnssPvtData& p) const {
  QString text;
  if (p.timeOfWeek == 0) {
    for (int i = 0; i < 34; ++i) {
      if (i) text += m_delimiter;
      text += m_placeholder;
    }
    return text;
  }
  zorvek::CNumericScope c;
  char b[1024];
  std::snprintf(b, sizeof b,
                "%u|%u|%d|%u|%u|%u|%u|%u|%u|%u|%u|%u|%d|%.7lf|%.7lf|%d|%d|%u|%u|%d|%d|%d|%d|%.2lf|%u|%.2lf|%.2lf|"
                "%.2lf|%.2lf|%.2lf|%.2lf|%.2lf|%.2lf|%.2lf",
                unsigned(p.timeOfWeek), unsigned(p.timeAccuracy), int(p.nano), unsigned(p.year), unsigned(p.month),
                unsigned(p.day), unsigned(p.hour), unsigned(p.minute), unsigned(p.second), unsigned(p.valid),
                unsigned(p.fixType), unsigned(p.flags), int(p.numSv), p.longitude * 1e-7, p.latitude * 1e-7,
                int(p.height), int(p.heightMsl), unsigned(p.horizontalAccuracy), unsigned(p.verticalAccuracy),
                int(p.velocityNorth), int(p.velocityEast), int(p.velocityDown), int(p.groundSpeed),
                p.headingOfMotion * 1e-5, unsigned(p.speedAccuracy), p.headingAccuracy * 1e-5, p.heading * 1e-5,
                p.gdop * 0.01, p.pdop * 0.01, p.tdop * 0.01, p.vdop * 0.01, p.hdop * 0.01, p.ndop * 0.01,
                p.edop * 0.01);
  // "|" stands for the delimiter, which may be any text.
  const QStringList fields = QString::fromLatin1(b).split(QLatin1Char('|'));
  return fields.join(m_delimiter);
}

QString AsciiExporter::formatRawGnssSatInfo(const ZvRawGnssSatInfo& s) const {
  QString text = QString::number(s.timeOfWeek);
  const int used = s.timeOfWeek == 0 ? 0 : std::min<int>(s.numSvs, 60);
  for (int k = 0; k < 60; ++k) {
    if (k < used) {
      const ZvRawGnssSatellite& sat = s.sat[k];
      text += m_delimiter + QString::number(sat.gnssId) + m_delimiter + QString::number(sat.svId) + m_delimiter +
              QString::number(int(sat.cno)) + m_delimiter + QString::number(sat.flags);
    } else {
      for (int i = 0; i < 4; ++i) text += m_delimiter + m_placeholder;
    }
  }
  return text;
}
