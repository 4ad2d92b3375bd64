// An exporter plug-in for the export run's tests: it logs every call it gets, in order,
// to the file named by RECORDING_EXPORTER_LOG, and writes one line per frame with the
// frame's index within the device. RECORDING_EXPORTER_MODE switches on failures and a
// held run: "refuse-init", "fail-finalize", "slow" (RECORDING_EXPORTER_HOLD "d:f": from
// frame f of the d-th device on, each frame waits until the file named by
// RECORDING_EXPORTER_GATE exists). Built with RECORDING_EXPORTER_RECEIVER_ONLY it is a second
// factory, "Receiver Exporter", that refuses devices without a satellite receiver.
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTextStream>
#include <QThread>

#include <cstdlib>

#include "abstractexporter.h"
#include "abstractexporterfactory.h"
#include "abstractoptionspage.h"
#include "orbiscopeplugininterface.h"
#include "settingssynchronizer.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Provides a plug-in factory and an exporter whose behaviour a test steers through environment
// variables, read afresh at each call. The factory's create hands out a new exporter, which takes
// one device after another: initialize opens the output, exportFrame writes to it, and finalize
// lets go of it. The device number and frame index kept between those calls decide which frames
// are held. The factory and its option pages share one settings object, so a value written by a
// page is what the factory reads next.
QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// Opens and closes the file at each call, so a finished call's line is already there for a reader
// while the export still runs. With no path set, or a file that will not open, the line is dropped
// silently.
void logCall(const QString& text) {
  const QString path = env("RECORDING_EXPORTER_LOG");
  if (path.isEmpty()) return;
  QFile log(path);
  if (log.open(QIODevice::Append | QIODevice::Text)) QTextStream(&log) << text << '\n';
}

// Its apply counts itself in "applyCount".
class RecordingPage : public AbstractOptionsPage {
 public:
  explicit RecordingPage(SettingsSynchronizer* settings) : m_settings(settings) {}
  void apply() override {
    // The count lives in the shared settings and not in the page, since optionsPages makes a new
    // page each time.
    m_settings->setSetting(QStringLiteral("applyCount"), m_settings->setting(QStringLiteral("applyCount")).toInt() + 1);
  }
  QString name() const override { return QStringLiteral("Recording Exporter"); }
  QString trName() const override { return name(); }
  QString category() const override { return QStringLiteral("Exporters"); }
  QString trCategory() const override { return category(); }

 private:
  SettingsSynchronizer* m_settings;
};

class RecordingExporter : public AbstractExporter {
 public:
  explicit RecordingExporter(OrbiscopePluginInterface* host) : m_host(host) {}

  bool initialize(QFile* file) override {
    // Logs the bare file name, so the log does not depend on the directory.
    logCall(QStringLiteral("initialize ") + QFileInfo(file->fileName()).fileName());
    m_file = file;
    m_index = 0;
    // Counted before the possible refusals, so a refused device uses up a number too. The first
    // device is 1.
    ++m_device;
    // Refuses before the file is opened and without telling the host, unlike the failed open
    // below.
    if (env("RECORDING_EXPORTER_MODE") == QLatin1String("refuse-init")) return false;
    if (!file->open(QIODevice::WriteOnly)) {
      m_host->onOpenFileFailed(QIODevice::WriteOnly, file->fileName());
      return false;
    }
    return true;
  }
  bool exportFrame() override {
    const QStringList hold = env("RECORDING_EXPORTER_HOLD").split(QLatin1Char(':'));
    // With "2:3" the second device writes frames 0 to 2 freely and waits from index 3, its fourth
    // frame. A value that does not split into exactly two parts holds nothing.
    if (env("RECORDING_EXPORTER_MODE") == QLatin1String("slow") && hold.size() == 2 &&
        m_device == hold[0].toInt() && m_index >= hold[1].toLongLong()) {
      // The wait blocks the calling thread and has no time limit, so a test has to create the gate
      // file to let the run end.
      const QString gate = env("RECORDING_EXPORTER_GATE");
      while (!QFileInfo::exists(gate)) QThread::msleep(1);
    }
    QTextStream(m_file) << m_index++ << ' ' << m_host->packetCounter() << '\n';
    // The index has just been raised, so 1 means the first frame: the log gets one such line per
    // device, however many frames follow.
    if (m_index == 1) logCall(QStringLiteral("exportFrame"));
    return true;
  }
  // The frame count is logged first, while m_index still belongs to this device. The failing mode
  // changes just the result, after the usual work is done.
  bool finalize(bool aborted) override {
    logCall(QStringLiteral("frames %1").arg(m_index));
    logCall(QStringLiteral("finalize %1").arg(aborted ? "true" : "false"));
    m_file = nullptr;
    return env("RECORDING_EXPORTER_MODE") != QLatin1String("fail-finalize");
  }
  QString getFileTypeString() const override {
    logCall(QStringLiteral("getFileTypeString"));
    return QStringLiteral("REC");
  }

 private:
  OrbiscopePluginInterface* m_host;
  // Set by initialize and cleared by finalize, so frames may be written only in between. It is
  // neither closed nor deleted here.
  QFile* m_file = nullptr;
  qint64 m_index = 0;
  int m_device = 0;
};

}  // namespace

#ifdef RECORDING_EXPORTER_RECEIVER_ONLY
#define RECORDING_EXPORTER_NAME "Receiver Exporter"
// Renames the class defined below, so both plug-ins share one body under different class names.
#define RecordingExporterFactory ReceiverExporterFactory
#else
#define RECORDING_EXPORTER_NAME "Recording Exporter"
#endif

class RecordingExporterFactory : public QObject, public AbstractExporterFactory {
  Q_OBJECT
#ifdef RECORDING_EXPORTER_RECEIVER_ONLY
  Q_PLUGIN_METADATA(IID "ReceiverExporterFactory")
#else
  Q_PLUGIN_METADATA(IID "RecordingExporterFactory")
#endif
  Q_INTERFACES(AbstractPluginFactory AbstractExporterFactory)

 public:
  RecordingExporterFactory()
      : m_settings(new SettingsSynchronizer(
            {{QStringLiteral("outputFileFormat"), QStringLiteral("<inputfile>-<seqnr>")},
             {QStringLiteral("outputFileExtension"), QStringLiteral("txt")}},
            {{QStringLiteral("outputFileFormat"), QStringLiteral("The pattern of the output file name")},
             {QStringLiteral("outputFileExtension"), QStringLiteral("The extension of the output file name")}},
            this)) {}

  QString name() override { return QStringLiteral(RECORDING_EXPORTER_NAME); }
  QString extension() override { return m_settings->setting(QStringLiteral("outputFileExtension")).toString(); }
  int type() override { return 1; }
  QString version() override { return QStringLiteral("1.0"); }
  SettingsSynchronizer* settings() const override { return m_settings; }
  // Each call allocates a new page, and the factory keeps no pointer to it.
  QList<AbstractOptionsPage*> optionsPages() const override { return {new RecordingPage(m_settings)}; }
  // A new exporter starts with device number 0, so the hold counts devices per exporter.
  AbstractExporter* create(OrbiscopePluginInterface* host) const override {
    logCall(QStringLiteral("create"));
    return new RecordingExporter(host);
  }
  QList<AbstractOptionsPage*> optionsPages(const ZvDeviceId&) const override { return optionsPages(); }
#ifdef RECORDING_EXPORTER_RECEIVER_ONLY
  bool canExportDevice(const ZvDeviceId& device) const override { return ZvDeviceId_isGnss(&device) != 0; }
#else
  bool canExportDevice(const ZvDeviceId&) const override { return true; }
#endif

 private:
  SettingsSynchronizer* m_settings;
};

#include "recordingexporter.moc"
