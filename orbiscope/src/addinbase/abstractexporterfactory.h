// The interface of an exporter plug-in's root object.
#pragma once

#include "abstractpluginfactory.h"
#include "zvtypes/zvdeviceid.h"

class AbstractExporter;
class OrbiscopePluginInterface;

class ADDINBASE_EXPORT AbstractExporterFactory : public AbstractPluginFactory {
 public:
  ~AbstractExporterFactory() override;
  // A new exporter reading through the host's data interface; the caller owns it.
  virtual AbstractExporter* create(OrbiscopePluginInterface* host) const = 0;
  using AbstractPluginFactory::optionsPages;
  // New options pages for that device; the caller owns them.
  virtual QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId& device) const = 0;
  // Whether the host may offer the plug-in for that device.
  virtual bool canExportDevice(const ZvDeviceId& device) const = 0;
};

#define AbstractExporterFactory_iid "org.orbiscope.AbstractExporterFactory/1.0"
Q_DECLARE_INTERFACE(AbstractExporterFactory, AbstractExporterFactory_iid)
