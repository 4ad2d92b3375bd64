/*
 * Describes the text exporter to the application: it fills a settings store with a default and a
 * description per key, then hands that one store to each exporter and options page it creates. A
 * value that a page applies is therefore the value the exporters read. The store also carries one
 * message inside the plug-in: the device overload of optionsPages() writes "hideTriggerOption"
 * first, and the page it then builds reads that key in its constructor.
 */
#include "asciiexporterfactory.h"

#include "asciiexporter.h"
#include "asciiexporteroptionspage.h"
#include "settingssynchronizer.h"

AsciiExporterFactory::AsciiExporterFactory() {
  QMap<QString, QVariant> defaults;
  QMap<QString, QString> descriptions;
  // Puts the default and the description under the same key, so the two maps cannot differ in
  // their keys. tr() runs here, so the descriptions keep the language that was installed when the
  // factory was constructed.
  auto add = [&](const char* key, const QVariant& value, const char* description) {
    defaults.insert(QLatin1String(key), value);
    descriptions.insert(QLatin1String(key), tr(description));
  };
  add("outputFileFormat", QStringLiteral("<inputfile>-<seqnr>"),
      "The format of the output file name. e.g. <inputfile>-<seqnr>. The .txt extension is automatically appended.");
  add("outputFileExtension", QStringLiteral("txt"), "The extension of the output file name");
  add("exportDateTime", false, "Export date (yyyy-mm-dd seconds)");
  add("exportUtc", false, "Export 12 byte UTC Time");
  // This group, the sample time and the Euler angles are the ones on by default, so an untouched
  // store gives five columns: PacketCounter, SampleTimeFine, Roll, Pitch, Yaw.
  add("exportPacketCounter", true, "Export the packet counter");
  add("exportSampleTimeFine", true, "Export the sample time fine");
  add("exportStatusFlags", false, "Export the status flags");
  add("exportClipFlags", false, "Export the clip flags");
  add("exportRssi", false, "Export the RSSI");
  add("exportCalibratedAcceleration", false, "Export calibrated acceleration data");
  add("exportFreeAcceleration", false, "Export the free acceleration");
  add("exportCalibratedAccelerationHR", false, "Export high rate calibrated acceleration");
  add("exportCalibratedAngularVelocity", false, "Export calibrated rate gyroscope data");
  add("exportCalibratedAngularVelocityHR", false, "Export high rate calibrated gyroscope data");
  add("exportMagneticField", false, "Export the calibrated magnetic field");
  add("exportVelocityIncrement", false, "Export the incremental velocity value since the last successful transmission");
  add("exportOrientationIncrement", false,
      "Export the incremental orientation value since the last successful transmission");
  add("exportQuaternionOrientation", false, "Export orientation data in quaternion format");
  add("exportEulerAnglesOrientation", true, "Export orientation data in euler angles format");
  add("exportMatrixOrientation", false, "Export orientation data in matrix format");
  add("exportPosition", false, "Export position data");
  add("exportVelocity", false, "Export velocity data");
  add("exportHeading", false, "Export the heading");
  add("exportTemperature", false, "Export temperature data");
  add("exportGyroTemperature", false, "Export gyroscope temperature data");
  add("exportPressure", false, "Export the calibrated pressure data in hPa");
  add("exportScrAcceleration", false, "Export SCR acceleration data");
  add("exportScrGyroscopeData", false, "Export SCR gyroscope data");
  add("exportScrMagneticField", false, "Export the SCR magnetic field");
  add("exportScrTemperature", false, "Export RAW temperature data");
  add("exportScrGyroTemperature", false, "Export SCR gyroscope temperature data");
  add("exportRawGnss", false, "Export the raw gnss data");
  add("exportTriggerIn1", false, "Export Trigger Indication 1");
  add("exportTriggerIn2", false, "Export Trigger Indication 2");
  // The value is the untranslated word, not the character itself. It must equal one of the entry
  // data strings of the options page, which looks it up by exact match.
  add("delimiterOption", QStringLiteral("Tab"), "Delimiter option: comma, semicolon, space, tab or other delimiter.");
  add("otherDelimiter", QString(), "Use this custom delimiter");
  add("emptyFieldOption", QStringLiteral("Empty"), "Empty field option: nothing, nan, zero or other placeholder.");
  add("otherEmptyField", QString(), "Use this custom placeholder for empty fields");
  add("hideTriggerOption", false, "Hide triggers group box");
  // Must follow the last add(), because the store receives the finished maps.
  m_settings = new SettingsSynchronizer(defaults, descriptions, this);
}

AsciiExporterFactory::~AsciiExporterFactory() = default;

QString AsciiExporterFactory::name() { return QStringLiteral("ASCII Exporter"); }
// Read from the store at each call, so a change from "txt" to "csv" shows at once.
QString AsciiExporterFactory::extension() { return m_settings->setting(QStringLiteral("outputFileExtension")).toString(); }
int AsciiExporterFactory::type() { return 1; }
QString AsciiExporterFactory::version() { return QStringLiteral("3.6"); }
SettingsSynchronizer* AsciiExporterFactory::settings() const { return m_settings; }

QList<AbstractOptionsPage*> AsciiExporterFactory::optionsPages() const {
  // Each call makes a new page without a parent widget, so the caller has to delete it.
  return {new AsciiExporterOptionsPage(settings())};
}

AbstractExporter* AsciiExporterFactory::create(OrbiscopePluginInterface* host) const {
  return new AsciiExporter(host, settings());
}

QList<AbstractOptionsPage*> AsciiExporterFactory::optionsPages(const ZvDeviceId& device) const {
  // Has to come before the page is built: a page decides about its trigger box once, during
  // construction.
  hideUnsupportedOptions(device);
  return optionsPages();
}

bool AsciiExporterFactory::canExportDevice(const ZvDeviceId&) const { return true; }

void AsciiExporterFactory::hideUnsupportedOptions(const ZvDeviceId& device) const {
  const bool hide = ZvDeviceId_isKta(&device) || ZvDeviceId_isKtan(&device);
  // Also writes false, so the trigger box comes back when a page for another device follows one
  // for a KTa.
  m_settings->setSetting(QStringLiteral("hideTriggerOption"), hide);
}
