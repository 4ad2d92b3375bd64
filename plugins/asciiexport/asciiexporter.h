// The text exporter: comment lines, a row of column names and one delimited row per
// frame that carries data, each value read through the host's data interface.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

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
  void buildRow(Row& row) const;
  bool triggerFields(Row& row, ZvDataIdentifier id) const;
  bool isOn(const char* key) const;
  QString meta(const char* key) const;

  OrbiscopePluginInterface* m_host;
  SettingsSynchronizer* m_settings;
  std::unique_ptr<QTextStream> m_stream;
  QString m_delimiter;
  QString m_placeholder;
  QFile* m_file = nullptr;
  bool m_writeFailed = false;
  // The switches as last read, by the key text's address, while the store is unchanged.
  mutable std::unordered_map<const char*, bool> m_switches;
  mutable uint64_t m_switchesRevision = 0;
};
