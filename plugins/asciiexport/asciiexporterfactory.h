// The root object of the text exporter plug-in: its settings and its exporters.
#pragma once

#include <QObject>

#include "abstractexporterfactory.h"

class AsciiExporterFactory : public QObject, public AbstractExporterFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "AsciiExporterFactory")
  Q_INTERFACES(AbstractPluginFactory AbstractExporterFactory)

 public:
  AsciiExporterFactory();
  ~AsciiExporterFactory() override;

  QString name() override;
  QString extension() override;
  int type() override;
  QString version() override;
  SettingsSynchronizer* settings() const override;
  QList<AbstractOptionsPage*> optionsPages() const override;
  AbstractExporter* create(OrbiscopePluginInterface* host) const override;
  QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId& device) const override;
  bool canExportDevice(const ZvDeviceId& device) const override;

  // Stores under "hideTriggerOption" whether the device is a KTa or a KTa-N.
  void hideUnsupportedOptions(const ZvDeviceId& device) const;

 private:
  SettingsSynchronizer* m_settings;
};
