// An exporter plug-in for the framework's tests. Built twice, under two names, to
// show the loading order; TEST_EXPORTER_NAME tells the two apart.
#include <QFile>
#include <QObject>
#include <QTextStream>

#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "orbiscopeplugininterface.h"
#include "settingssynchronizer.h"

namespace {

// Takes its name from the build, so the pages of the two copies can be told apart. The tr variants
// return the same untranslated text.
class TestPage : public AbstractOptionsPage {
 public:
  using AbstractOptionsPage::AbstractOptionsPage;
  QString name() const override { return QStringLiteral(TEST_EXPORTER_NAME); }
  QString trName() const override { return name(); }
  QString category() const override { return QStringLiteral("Exporters"); }
  QString trCategory() const override { return category(); }
};

// Writes one text line per frame into a file that the caller owns. initialize must have succeeded
// before exportFrame, which writes through m_file.
class TestExporter : public AbstractExporter {
 public:
  explicit TestExporter(OrbiscopePluginInterface* host) : m_host(host) {}

  bool initialize(QFile* file) override {
    m_file = file;
    if (!file->open(QIODevice::WriteOnly)) {
      m_host->onOpenFileFailed(QIODevice::WriteOnly, file->fileName());
      return false;
    }
    return true;
  }
  bool exportFrame() override {
    // The temporary stream flushes when it is destroyed at the end of the statement, so each line
    // is in the QFile before the next frame.
    QTextStream(m_file) << m_host->packetCounter() << ' ' << m_host->coordinateSystemString() << '\n';
    return true;
  }
  bool finalize(bool) override {
    // The file is only forgotten here, not closed; that is left to the caller that passed it in.
    m_file = nullptr;
    return true;
  }
  QString getFileTypeString() const override { return QStringLiteral("TEST"); }

 private:
  OrbiscopePluginInterface* m_host;
  QFile* m_file = nullptr;
};

}  // namespace

class TestExporterFactory : public QObject, public AbstractExporterFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "TestExporterFactory")
  Q_INTERFACES(AbstractPluginFactory AbstractExporterFactory)

 public:
  // The store is a child of the factory and dies with it. The defaults are a string, a bool and an
  // int, and setSetting compares types too, so 5 and "5" count as different.
  TestExporterFactory()
      : m_settings(new SettingsSynchronizer(
            {{QStringLiteral("outputFileExtension"), QStringLiteral("tst")},
             {QStringLiteral("exportCounter"), true},
             {QStringLiteral("maxRate"), 5}},
            {{QStringLiteral("outputFileExtension"), QStringLiteral("The extension of the output file name")},
             {QStringLiteral("exportCounter"), QStringLiteral("Export the packet counter")},
             {QStringLiteral("maxRate"), QStringLiteral("The largest rate")}},
            this)) {}

  QString name() override { return QStringLiteral(TEST_EXPORTER_NAME); }
  // Read from the store at each call, so a changed setting counts at once: "tst" by default, "csv"
  // after that has been set.
  QString extension() override { return m_settings->setting(QStringLiteral("outputFileExtension")).toString(); }
  int type() override { return 1; }
  QString version() override { return QStringLiteral("1.0"); }
  SettingsSynchronizer* settings() const override { return m_settings; }
  // Each call makes a new page without a parent, which the caller must delete or give a parent.
  QList<AbstractOptionsPage*> optionsPages() const override { return {new TestPage}; }
  // The exporter keeps the bare host pointer, so the host must outlive it.
  AbstractExporter* create(OrbiscopePluginInterface* host) const override { return new TestExporter(host); }
  QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId&) const override { return optionsPages(); }
  bool canExportDevice(const ZvDeviceId& device) const override { return device.number != 0; }

 private:
  SettingsSynchronizer* m_settings;
};

#include "testexporter.moc"
