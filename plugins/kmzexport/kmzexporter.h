// Writes the positioned frames of a device with a satellite receiver into a KMZ
// archive: one KML document and the arrow model its models link to.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "abstractexporter.h"

class KmzFeature;
class OrbiscopePluginInterface;
class QFile;
class QTemporaryFile;
class QTextStream;
class SettingsSynchronizer;

class KmzExporter : public AbstractExporter {
  Q_OBJECT

 public:
  KmzExporter(OrbiscopePluginInterface* host, SettingsSynchronizer* settings, QObject* parent = nullptr);
  ~KmzExporter() override;

  // False when a temporary file cannot be opened (the host is told).
  bool initialize(QFile* file) override;
  bool exportFrame() override;
  // False when the document or the archive could not be written; no archive is left then.
  bool finalize(bool aborted) override;
  QString getFileTypeString() const override;

  void writeHeader(QTextStream& out) const;
  void writeFooter(QTextStream& out) const;

  // Every how many positioned frames one is exported, for a rate and a limit per second.
  static int thinning(double rate, double maxPerSecond);

 private:
  void release();

  OrbiscopePluginInterface* m_interface;
  SettingsSynchronizer* m_settings;
  QFile* m_outputFile = nullptr;
  std::unique_ptr<QTemporaryFile> m_kmlFile;
  QString m_kmlFilePath;
  std::unique_ptr<QTextStream> m_stream;
  double m_updateRate = 0.0;
  double m_maxMarkersPerSecond = 0.0;
  int m_frameCounter = 0;
  int m_thinning = 1;
  QString m_productCode;
  QString m_filterProfile;
  std::vector<std::unique_ptr<KmzFeature>> m_features;
};
