// The text exporter: comment lines, a row of column names and one delimited row per
// frame that carries data, each value read through the host's data interface.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "abstractexporter.h"
#include "zvtypes/zvrecords.h"

class OrbiscopePluginInterface;
class QFile;
class QTextStream;
class SettingsSynchronizer;

class AsciiExporter : public AbstractExporter {
  Q_OBJECT

 public:
  enum Precision { StandardPrecision = 0, FinePrecision = 1, CoarsePrecision = 2 };

  AsciiExporter(OrbiscopePluginInterface* host, SettingsSynchronizer* settings, QObject* parent = nullptr);
  ~AsciiExporter() override;

  // False when the file cannot be opened (the host is told) or the header not written.
  bool initialize(QFile* file) override;
  bool exportFrame() override;
  // False when anything of the device's output could not be written.
  bool finalize(bool aborted) override;
  QString getFileTypeString() const override;

  QString dataFormat(double value, Precision precision) const;
  void trimTrailingDelimiters(QString& line) const;
  double rawTemperatureToDouble(uint16_t raw) const;

  void streamFileHeader(QTextStream& out) const;
  void streamTableHeader(QTextStream& out) const;
  bool streamTableRow(QTextStream& out) const;
  bool exportTriggerIndication(QTextStream& out, ZvDataIdentifier id) const;
  QString formatRawGnssPvtData(const ZvRawGnssPvtData& pvt) const;
  QString formatRawGnssSatInfo(const ZvRawGnssSatInfo& sat) const;

  QString delimiter() const { return m_delimiter; }
  QString placeholder() const { return m_placeholder; }

 private:
  class Row;
  // The column-group switches, in file order.
  enum Switch {
    PacketCounter, SampleTimeFine, DateTime, Utc, StatusFlags, ClipFlags, Rssi, CalibratedAcceleration,
    FreeAcceleration, CalibratedAccelerationHR, CalibratedAngularVelocity, CalibratedAngularVelocityHR, MagneticField,
    VelocityIncrement, OrientationIncrement, Pressure, QuaternionOrientation, EulerAnglesOrientation,
    MatrixOrientation, Position, Velocity, Temperature, GyroTemperature, ScrAcceleration, ScrGyroscopeData,
    ScrMagneticField, ScrTemperature, ScrGyroTemperature, RawGnss, TriggerIn1, TriggerIn2, SwitchCount
  };
  // The row's text into m_row (UTF-8); false when no group carries data.
  bool buildRow() const;
  void buildFields(Row& row) const;
  bool triggerFields(Row& row, ZvDataIdentifier id) const;
  void appendRawGnssPvtData(Row& row, const ZvRawGnssPvtData& pvt) const;
  void appendRawGnssSatInfo(Row& row, const ZvRawGnssSatInfo& sat) const;
  // A record's fields joined by the delimiter.
  template <typename Record>
  QString fieldsText(void (AsciiExporter::*append)(Row&, const Record&) const, const Record& record) const;
  // Reads the switches again when the store has changed since the last read.
  void refreshSwitches() const;
  bool isOn(Switch s) const { return m_switchOn[s]; }
  QString meta(const char* key) const;
  // Writes the rows collected for the file; a short write marks the file failed.
  void writePending();

  OrbiscopePluginInterface* m_host;
  SettingsSynchronizer* m_settings;
  std::unique_ptr<QTextStream> m_stream;
  QString m_delimiter;
  QString m_placeholder;
  std::string m_delimiterText;    // UTF-8
  std::string m_placeholderText;  // UTF-8
  QFile* m_file = nullptr;
  bool m_writeFailed = false;
  // Rows go to the file as bytes when the stream's codec writes them as UTF-8 does.
  bool m_direct = false;
  std::string m_pending;
  mutable std::string m_row;
  // The switches as last read, while the store is unchanged.
  mutable bool m_switchOn[SwitchCount] = {};
  mutable bool m_switchesRead = false;
  mutable uint64_t m_switchesRevision = 0;
};
