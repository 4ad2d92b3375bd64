// The root object of the KMZ exporter plug-in: its settings, page and exporters.
#pragma once

#include <QObject>

#include "abstractexporterfactory.h"

class KmzExporterFactory : public QObject, public AbstractExporterFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "KmzExporterFactory")
  Q_INTERFACES(AbstractPluginFactory AbstractExporterFactory)

 public:
  explicit KmzExporterFactory(QObject* parent = nullptr);
  ~KmzExporterFactory() override;

  QString name() override;
  QString extension() override;
  int type() override;
  QString version() override;
  SettingsSynchronizer* settings() const override;
  QList<AbstractOptionsPage*> optionsPages() const override;
  AbstractExporter* create(OrbiscopePluginInterface* host) const override;
  QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId& device) const override;
  // Devices with a satellite receiver only.
  bool canExportDevice(const ZvDeviceId& device) const override;

 private:
  SettingsSynchronizer* m_settings;
};
