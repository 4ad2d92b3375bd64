/*
 * Describes the KMZ exporter to the host and creates its objects. One SettingsSynchronizer, filled
 * with defaults here, is shared by the options pages that edit it and the exporters that read it.
 */
#include "kmzexporterfactory.h"

#include "kmzexporter.h"
#include "kmzexporteroptionspage.h"
#include "settingssynchronizer.h"

KmzExporterFactory::KmzExporterFactory(QObject* parent) : QObject(parent) {
  // The keys are repeated as text in KmzExporterOptionsPage and KmzExporter::initialize, so a
  // renamed key must change there too.
  const QMap<QString, QVariant> defaults{{QStringLiteral("outputFileFormat"), QStringLiteral("<inputfile>-<seqnr>")},
                                         {QStringLiteral("outputFileExtension"), QStringLiteral("kmz")},
                                         {QStringLiteral("maxNofMarkersPerSecond"), 1}};
  const QMap<QString, QString> descriptions{
      {QStringLiteral("outputFileFormat"),
       tr("The format of the output file name. e.g. <inputfile>-<seqnr>. The filename extension is automatically "
          "appended.")},
      {QStringLiteral("outputFileExtension"), tr("The extension of the output file name")},
      {QStringLiteral("maxNofMarkersPerSecond"), tr("The maximum number of markers per second")}};
  // Owned by this factory as its QObject parent; pages and exporters hold plain pointers to it and
  // must not use them after the factory is gone.
  m_settings = new SettingsSynchronizer(defaults, descriptions, this);
}

KmzExporterFactory::~KmzExporterFactory() = default;

QString KmzExporterFactory::name() { return QStringLiteral("KMZ Exporter"); }
QString KmzExporterFactory::extension() { return m_settings->setting(QStringLiteral("outputFileExtension")).toString(); }
int KmzExporterFactory::type() { return 1; }
QString KmzExporterFactory::version() { return QStringLiteral("4.0"); }
SettingsSynchronizer* KmzExporterFactory::settings() const { return m_settings; }

QList<AbstractOptionsPage*> KmzExporterFactory::optionsPages() const {
  return {new KmzExporterOptionsPage(settings())};
}

AbstractExporter* KmzExporterFactory::create(OrbiscopePluginInterface* host) const {
  // Created without a parent, so the factory does not delete it.
  return new KmzExporter(host, settings());
}

// The device makes no difference to the pages.
QList<AbstractOptionsPage*> KmzExporterFactory::optionsPages(const ZvDeviceId&) const { return optionsPages(); }

bool KmzExporterFactory::canExportDevice(const ZvDeviceId& device) const { return ZvDeviceId_isGnss(&device) != 0; }
