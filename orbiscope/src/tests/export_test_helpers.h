// The fixture of the export tests: a main window with no plug-ins of its own, recordings
// of simulated devices (on the real or the manual clock), their loading, and the export
// run driven through the worker's dialog.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "abstractexporterfactory.h"
#include "batchexportdialog.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "exportworker.h"
#include "orbiscope.h"
#include "pluginmanager.h"
#include "settingssynchronizer.h"
#include "userprompt_test_helpers.h"
#include "zvtypes/zvdatapacket.h"

namespace {

inline ZvDeviceId id(uint64_t number, const char* code = nullptr) { return ZvDeviceId_make(number, code); }

inline QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(f.readAll());
}

inline std::vector<double> values(ZvVector v) {
  std::vector<double> out(v.data, v.data + v.size);
  ZvVector_destruct(&v);
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings settings;
    settings.clear();
    settings.setValue("UpdateCheck/Interval", 0);
    ASSERT_TRUE(folder.isValid());
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    logPath = QDir(folder.path()).filePath("calls.log");
    qputenv("RECORDING_EXPORTER_LOG", logPath.toLocal8Bit());
    qunsetenv("RECORDING_EXPORTER_MODE");
    prompt = std::make_unique<ScriptedUserPrompt>();
    // The window loads no plug-in of its own: each test loads those it needs.
    const QString noPlugins = QDir(folder.path()).filePath("noplugins");
    QDir().mkpath(noPlugins);
    qputenv("ORBISCOPE_PLUGIN_PATH", noPlugins.toLocal8Bit());
    window = std::make_unique<Orbiscope>();
    outDir = QDir(folder.path()).filePath("out");
    QDir().mkpath(outDir);
    window->setCurrentDirectory(outDir);
  }
  void TearDown() override {
    window.reset();
    prompt.reset();
    QCoreApplication::processEvents();
    ZvSimulator_reset();
  }
  BrioControl& control() { return *window->brioControl(); }
  // A recording of the port's device (a station with its units), ports closed after.
  // manualMs > 0: on the simulator's manual clock, that much simulated time is recorded
  // and the recording stops once `packets` have arrived.
  QString record(const char* port, uint64_t master, int packets = 30, int manualMs = 0) {
    const QString path = QDir(folder.path()).filePath(QStringLiteral("KT_%1_001.ktb").arg(QString::asprintf("%08X", unsigned(master))));
    if (manualMs > 0) ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    const ZvPortInfo p = briotestPort(port);
    EXPECT_NE(ZvControl_openPort_1(control().zvControl(), &p, 0, 0), 0);
    {
      BrioDeviceRequester r(control(), id(master));
      BrioDevice& d = *r.device();
      // A station sends no packets of its own: its first unit's count the time.
      const ZvDeviceId counted = d.childDeviceIds().size ? d.childDeviceIds()[0] : d.deviceId();
      BrioDeviceRequester c(control(), counted);
      if (d.childDeviceIds().size) {
        EXPECT_TRUE(d.enableRadio(11));
        if (manualMs > 0) ZvSimulator_advance(250);  // the units join
        EXPECT_TRUE(briotestWait([&] { return c.device()->connectivityState() == ZV_CONNECTIVITY_WIRELESS; }, 10000));
      }
      const QByteArray name = path.toUtf8();
      EXPECT_EQ(d.createLogFile(ZvString(name.constData())), ZV_RESULT_OK);
      EXPECT_TRUE(d.gotoMeasurement());
      EXPECT_TRUE(d.startRecording());
      int seen = 0;
      QObject counter;
      QObject::connect(c.device(), &BrioCallback::postProcessed, &counter, [&](const ZvDataPacket&) { ++seen; });
      for (int t = 0; t < manualMs; t += 100) {
        ZvSimulator_advance(100);
        QCoreApplication::processEvents();
      }
      EXPECT_TRUE(briotestWait([&] { return seen >= packets; }, 20000));
      EXPECT_TRUE(d.stopRecording());
      EXPECT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 10000));
      EXPECT_TRUE(d.gotoConfig());
      d.closeLogFile();
    }
    control().close();
    QCoreApplication::processEvents();
    return path;
  }
  void load(const QString& path) {
    prompt->dialogAnswers << QDialog::Accepted;
    window->loadFile(path);
    // Loaded: the file's device is ready.
    auto ready = [&] {
      const ZvDeviceIdArray ids = control().mainDeviceIds();
      if (ids.size == 0) return false;
      for (ZvSize k = 0; k < ids.size; ++k) {
        BrioDeviceRequester r(control(), ids[k]);
        if (r.device()->brioDeviceState() != BrioDeviceState::FileModeReady) return false;
      }
      return true;
    };
    const bool loaded = briotestWait(ready, 30000);
    if (!loaded) {
      for (const auto& c : prompt->calls()) ADD_FAILURE() << c.kind.toStdString() << " " << c.title.toStdString() << " " << c.text.toStdString();
    }
    ASSERT_TRUE(loaded);
  }
  void loadRecordingExporter() {
    ASSERT_EQ(window->pluginManager()->loadPlugins(EXPORT_TEST_PLUGIN_DIR), 1);
    // The plug-in's factory is one per process: every test starts from its defaults.
    SettingsSynchronizer* s = recordingFactory()->settings();
    for (const QString& key : s->keys()) s->setSetting(key, s->defaultSetting(key));
    window->pluginManager()->loadPluginSettings();
  }
  // A folder of its own holding only the plug-in (the folder beside the program may hold
  // others).
  QString folderWithOnly(const QString& plugin, const QString& name) {
    const QString only = QDir(folder.path()).filePath(name);
    QDir().mkpath(only);
    QFile::copy(plugin, QDir(only).filePath(QFileInfo(plugin).fileName()));
    return only;
  }
#ifdef ASCIIEXPORT_PLUGIN_PATH
  // The text exporter from its folder beside the program, at its defaults.
  void loadAsciiExporter() {
    ASSERT_EQ(window->pluginManager()->loadPlugins(folderWithOnly(ASCIIEXPORT_PLUGIN_PATH, "asciionly")), 1);
    SettingsSynchronizer* s = window->pluginManager()->objects<AbstractExporterFactory>()[0]->settings();
    for (const QString& key : s->keys()) s->setSetting(key, s->defaultSetting(key));
    window->pluginManager()->loadPluginSettings();
  }
#endif
  AbstractExporterFactory* recordingFactory() {
    for (auto* f : window->pluginManager()->objects<AbstractExporterFactory>())
      if (f->name() == "Recording Exporter") return f;
    return nullptr;
  }
  // Starts an export and answers nothing: the dialog is open afterwards.
  ExportWorker* startExport() {
    window->fileExport();
    // The newest worker: earlier ones stay children of the window until it closes.
    const auto workers = window->findChildren<ExportWorker*>("ExportWorkerThread");
    return workers.isEmpty() ? nullptr : workers.last();
  }
  QPushButton* exportButton(BatchExportDialog* dialog) {
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }
  // Presses Export and waits until the worker is gone.
  void runToEnd(ExportWorker* worker, QStringList* signalsSeen = nullptr) {
    QPointer<ExportWorker> alive(worker);
    if (signalsSeen) {
      QObject::connect(worker, &ExportWorker::aborted, [signalsSeen] { *signalsSeen << "aborted"; });
      QObject::connect(worker, &QThread::finished, [signalsSeen] { *signalsSeen << "finished"; });
    }
    exportButton(worker->dialog())->click();
    ASSERT_TRUE(briotestWait([&] { return alive.isNull(); }, 60000));
  }
  QStringList calls() {
    return QFileInfo::exists(logPath) ? readAll(logPath).split('\n', Qt::SkipEmptyParts) : QStringList();
  }

  QTemporaryDir folder;
  QString outDir;
  QString logPath;
  std::unique_ptr<ScriptedUserPrompt> prompt;
  std::unique_ptr<Orbiscope> window;
};

}  // namespace
