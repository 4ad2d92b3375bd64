// The main window over the built-in simulated devices, as a user works sim:7 (a KTa-N unit
// with a receiver and barometer, no orientation of its own) with the host's 700 filter:
// "General" offered and applied on its device settings page, Record and Record again, the
// recording opened with "General" chosen in the processing dialog, its position, velocity,
// altitude and orientation views played (the curves hold the packets' values, and those
// follow the unit's truth), and File > Export with "KMZ Exporter", whose Data Points GDAL
// reads within 3 m of the true track.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "batchexportdialog.h"
#include "brio_test_helpers.h"
#include "briocontrol.h"
#include "briodevicerequester.h"
#include "dataviewers.h"
#include "devicesettingsktspage.h"
#include "exportworker.h"
#include "fileplaybackmanager.h"
#include "filerecordmanager.h"
#include "host_view_helpers.h"
#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kglwidget.h"
#include "ktsettingsdialog.h"
#include "mainwindow_device_helpers.h"
#include "orbiscope.h"
#include "plotsettings.h"
#include "processingoptionsdialog.h"
#include "qtapp_environment.h"
#include "scenariowidget.h"
#include "userprompt_test_helpers.h"
#include "viewmanager.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace {

const ZvDeviceId kSim7 = ZvDeviceId_make(0x07880009);
constexpr double kDeg = 3.14159265358979323846 / 180.0, kEarthRadius = 6378137.0;

// North and east distance (m) of a latitude and longitude from the truth's.
double horizontalDistance(double lat, double lon, const ZvSimTruth& t) {
  const double dn = (lat - t.latLonAlt[0]) * kDeg * kEarthRadius;
  const double de = (lon - t.latLonAlt[1]) * kDeg * kEarthRadius * std::cos(t.latLonAlt[0] * kDeg);
  return std::hypot(dn, de);
}

// Answers the processing dialog of an opened log file as a user would: picks the profile
// and presses OK; notes what it offered.
class ProcessingPrompt : public ScriptedUserPrompt {
 public:
  QString pick;
  QStringList offered;
  int exec(QDialog* dialog) override {
    auto* options = qobject_cast<ProcessingOptionsDialog*>(dialog);
    if (!options) return ScriptedUserPrompt::exec(dialog);
    ScriptedUserPrompt::exec(dialog);
    auto* box = options->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
    if (!box) return QDialog::Rejected;
    for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
    box->setCurrentIndex(box->findText(pick));
    options->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return options->result();
  }
};

class Host700FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    QSettings().clear();
    QSettings().setValue("UpdateCheck/Interval", 0);
    // The orientation view's curves as the quaternion's components.
    QSettings().setValue("plotOrientationMode", "quaternion");
    PlotSettings::invalidate();
    // The exporters the program finds beside itself.
    qputenv("ORBISCOPE_PLUGIN_PATH", QFileInfo(QStringLiteral(KMZEXPORT_PLUGIN_PATH)).path().toLocal8Bit());
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    // The devices sample only as the test moves the clock.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    window = std::make_unique<Orbiscope>();
    window->setCurrentDirectory(folder.path());
    ASSERT_NO_FATAL_FAILURE(mainwindowShowAndScan(*window));
    ASSERT_NO_FATAL_FAILURE(mainwindowSelectDevice(*window, kSim7));
  }
  void TearDown() override {
    window->close();
    window.reset();
    QCoreApplication::processEvents();
    QSettings().remove("plotOrientationMode");
    PlotSettings::invalidate();
    ZvSimulator_reset();
  }
  // Moves the simulated clock on in 100 ms steps; after each step waits until the host
  // has handed on every packet sim:7 sampled by then (400 Hz).
  bool advance(int ms) {
    for (int t = 0; t < ms; t += 100) {
      ZvSimulator_advance(100);
      sampled += 40;
      if (!briotestWait([&] { return packets >= sampled; }, 60000)) {
        ADD_FAILURE() << packets << " of " << sampled << " packets";
        return false;
      }
    }
    return true;
  }
  QAction* action(const QString& name) { return window->findChild<QAction*>(name); }
  QSharedPointer<KglDataViewer> view(ViewType type) {
    const ViewManager::ViewerList views = window->viewManager()->findViews(type, kSim7);
    return views.isEmpty() ? QSharedPointer<KglDataViewer>() : views.first().dynamicCast<KglDataViewer>();
  }

  QTemporaryDir folder;
  std::unique_ptr<Orbiscope> window;
  int64_t packets = 0;   // sim:7's live packets
  int64_t sampled = 0;   // the packets sampled since measurement started
  // The sample counter of the first live packet in each centisecond of sample time.
  std::map<long, int64_t> counterAt;
};

TEST_F(Host700FlowTest, GeneralProfileViewsRecordingAndKmzExportFollowTheTruth) {
  ProcessingPrompt prompt;
  prompt.pick = QStringLiteral("General");
  BrioControl& control = *window->brioControl();
  auto live = std::make_unique<BrioDeviceRequester>(control, kSim7);
  ASSERT_TRUE(live->isValid());
  BrioDevice& d = *live->device();
  auto counting = std::make_unique<QObject>();
  QObject::connect(&d, &BrioCallback::postProcessed, counting.get(), [&](const ZvDataPacket& p) {
    if (!(p.deviceId == kSim7)) return;
    ++packets;
    counterAt.emplace(std::lround(ZvDataPacket_sampleTime64(&p) / 100.0), p.sampleCounter);
  });

  // Device Settings: the 700 library's "General" on the device page, applied.
  KtSettingsDialog* dialog = mainwindowOpenDeviceSettings(*window);
  ASSERT_NE(dialog, nullptr);
  auto* page = dialog->findChild<DeviceSettingsKtsPage*>();
  ASSERT_NE(page, nullptr);
  auto* host = page->scenarioWidget()->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
  ASSERT_NE(host, nullptr);
  QStringList offered;
  for (int i = 0; i < host->count(); ++i) offered << host->itemText(i);
  ASSERT_TRUE(offered.contains("General")) << "no 700 filter library: ZORVEK_FILTER_PATH; offered "
                                           << offered.join(", ").toStdString();
  host->setCurrentIndex(host->findText("General"));
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("writeToKtPushButton"));
  ASSERT_TRUE(apply && apply->isEnabled());
  packets = 0;
  apply->click();
  dialog->close();
  // The closed dialog is deleted as the program's event loop would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(prompt.calls().empty());
  const ZvFilterProfile chosen = d.brioFilterProfile();
  EXPECT_EQ(QString::fromUtf8(chosen.label), QStringLiteral("General"));
  ASSERT_TRUE(briotestWait([&] { return d.isMeasuring(); }, 20000));
  packets = sampled = 0;
  counterAt.clear();

  // Record, 60 s, Record again: sim:7's recording holds every packet it sampled by then.
  QAction* record = action("actionRecord");
  ASSERT_NE(record, nullptr);
  FileRecordManager& recorder = *window->fileRecordManager();
  record->trigger();
  ASSERT_TRUE(briotestWait([&] { return recorder.recordingState(); }, 20000));
  ASSERT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Recording; }, 20000));
  const int64_t firstRecorded = sampled;
  ASSERT_TRUE(advance(60000));
  record->trigger();
  ASSERT_TRUE(briotestWait([&] { return !recorder.recordingState(); }, 30000));
  EXPECT_FALSE(record->isChecked());
  // Back in measurement, the wrapper has closed the file.
  ASSERT_TRUE(briotestWait([&] { return d.brioDeviceState() == BrioDeviceState::Measuring; }, 30000))
      << BrioDeviceState::toString(d.brioDeviceState()).toStdString();
  const QString path = QDir(folder.path()).filePath(QStringLiteral("KT_07880009_001.ktb"));
  ASSERT_TRUE(QFileInfo::exists(path));

  // The live device is the control's alone again (opening a file closes the hardware).
  counting.reset();
  live.reset();

  // File > Open Log File: the processing dialog offers "General", which the file device takes.
  prompt.fileAnswers << path;
  action("actionOpen")->trigger();
  // Anything but the file chooser and the processing dialog is a complaint.
  const auto complained = [&] {
    for (const auto& c : prompt.calls())
      if (c.kind != "openFile" && c.kind != "exec") return true;
    return false;
  };
  const bool loaded = briotestWait(
      [&] {
        BrioDeviceRequester f(control, kSim7);
        return (f.isValid() && f.device()->brioDeviceState() == BrioDeviceState::FileModeReady) || complained();
      },
      120000) && !complained();
  if (!loaded) {
    for (const auto& c : prompt.calls())
      ADD_FAILURE() << c.kind.toStdString() << " " << c.title.toStdString() << " " << c.text.toStdString();
    BrioDeviceRequester f(control, kSim7);
    ADD_FAILURE() << "state " << (f.isValid() ? int(f.device()->brioDeviceState()) : -1) << " "
                  << window->messageWindowLines().join('\n').toStdString();
  }
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(prompt.offered.contains("General")) << prompt.offered.join(", ").toStdString();
  BrioDeviceRequester file(control, kSim7);
  ASSERT_TRUE(file.device()->isReadingFromFile());
  EXPECT_EQ(QString::fromUtf8(file.device()->brioFilterProfile().label), QStringLiteral("General"));
  const unsigned frames = file.device()->queueLength();
  EXPECT_GE(frames, unsigned(sampled - firstRecorded - 40));

  // The views of the file device, and Play (all data at once, as the preferences allow):
  // the curves hold the packets' position, velocity, altitude and orientation, and these
  // follow the truth.
  for (ViewType type : {PositionView, VelocityView, AltitudeView, OrientationView}) {
    QAction* a = action(QStringLiteral("actionView%1").arg(int(type)));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(briotestWait([&] { return a->isEnabled(); }, 20000)) << viewTypeName(type).toStdString();
    a->trigger();
    ASSERT_TRUE(briotestWait([&] { return !view(type).isNull(); }, 20000)) << viewTypeName(type).toStdString();
  }
  EXPECT_EQ(view(PositionView)->kglWidget()->windowTitle(), QString("Position Data for KT 07880009"));
  EXPECT_EQ(view(OrientationView)->kglWidget()->windowTitle(),
            QString("Quaternion Orientation Data for KT 07880009"));
  KglGraphWidget& position = *view(PositionView)->kglWidget()->getGraph(0, 0);
  KglGraphWidget& velocity = *view(VelocityView)->kglWidget()->getGraph(0, 0);
  KglGraphWidget& altitude = *view(AltitudeView)->kglWidget()->getGraph(0, 0);
  KglGraphWidget& orientation = *view(OrientationView)->kglWidget()->getGraph(0, 0);
  ASSERT_EQ(position.dataSetCount(), 1);
  ASSERT_EQ(velocity.dataSetCount(), 3);
  ASSERT_EQ(altitude.dataSetCount(), 1);
  ASSERT_EQ(orientation.dataSetCount(), 4);
  QStringList axes;
  for (int i = 0; i < 3; ++i) axes << velocity.dataSet(i)->label();
  EXPECT_EQ(axes, (QStringList{"Vel E", "Vel N", "Vel U"}));
  QSettings().setValue("filePlayRealtime", false);
  QSettings().setValue("filePlayAllDataFast", true);
  std::vector<ZvDataPacket> played;
  QObject playing;
  QObject::connect(file.device(), &BrioCallback::postProcessed, &playing, [&](const ZvDataPacket& p) {
    if (p.deviceId == kSim7) played.push_back(p);
  });
  action("actionPlay")->trigger();
  const auto playedAll = [&] {
    return !window->filePlaybackManager()->isPlaying() && played.size() >= size_t(frames);
  };
  ASSERT_TRUE(briotestWait(playedAll, 120000))
      << played.size() << " of " << frames;
  QCoreApplication::processEvents();
  // The position curve: one point per positioned packet, in order.
  double worstPos = 0, worstVel = 0, worstAlt = 0, worstAngle = 0, shownPos = 0, firstPos = -1;
  int64_t positioned = 0;
  const double firstTime = ZvDataPacket_sampleTime64(&played.front()) / 1e4;
  KglDataSet& track = *position.dataSet(0);
  for (const ZvDataPacket& p : played) {
    double ll[2], v[3];
    ZvVector llv{ll, 2, ZV_DATA_BORROWED}, vv{v, 3, ZV_DATA_BORROWED};
    if (!ZvDataPacket_latitudeLongitude(&p, &llv)) continue;
    const int64_t item = positioned++;
    if (item < track.getItemCount())
      shownPos = std::max(shownPos, std::hypot(track.y(item) - ll[0], track.x(item) - ll[1]) * kDeg * kEarthRadius);
    const uint64_t t = ZvDataPacket_sampleTime64(&p);
    // The track starts at a fix: no position before one has anchored the filter.
    if (item == 0) {
      const auto counter = counterAt.find(std::lround(t / 100.0));
      ASSERT_NE(counter, counterAt.end()) << t;
      ZvSimTruth truth;
      ASSERT_TRUE(ZvSimulator_truth("sim:7", counter->second, &truth));
      firstPos = horizontalDistance(ll[0], ll[1], truth);
    }
    // From 10 s on, once the first fixes have anchored the recording's filter.
    if (t / 1e4 < firstTime + 10.0) continue;
    const auto counter = counterAt.find(std::lround(t / 100.0));
    ASSERT_NE(counter, counterAt.end()) << t;
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:7", counter->second, &truth));
    ASSERT_TRUE(ZvDataPacket_velocity(&p, &vv, 0));
    ASSERT_TRUE(ZvDataPacket_containsAltitude(&p));
    ZvQuaternion q{0, 0, 0, 0};
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, 0));
    worstPos = std::max(worstPos, horizontalDistance(ll[0], ll[1], truth));
    worstVel = std::max(worstVel, std::sqrt(std::pow(v[0] - truth.velocity[0], 2) +
                                            std::pow(v[1] - truth.velocity[1], 2) +
                                            std::pow(v[2] - truth.velocity[2], 2)));
    worstAlt = std::max(worstAlt, std::fabs(ZvDataPacket_altitude(&p) - truth.latLonAlt[2]));
    double ofPacket[3][3], real[3][3];
    matrixOf(q, ofPacket);
    matrixOf(truth.orientation, real);
    worstAngle = std::max(worstAngle, angleBetween(ofPacket, real));
  }
  EXPECT_EQ(track.getItemCount(), positioned);
  EXPECT_GT(positioned, int64_t(frames) - 400 * 10);
  // The other curves end at the last packet's values.
  const ZvDataPacket& last = played.back();
  double v[3];
  ZvVector vv{v, 3, ZV_DATA_BORROWED};
  ASSERT_TRUE(ZvDataPacket_velocity(&last, &vv, 0));
  double shownVel = 0;
  for (int i = 0; i < 3; ++i) shownVel = std::max(shownVel, std::fabs(velocity.dataSet(i)->newestY() - v[i]));
  EXPECT_EQ(altitude.dataSet(0)->newestY(), ZvDataPacket_altitude(&last));
  ZvQuaternion q{0, 0, 0, 0};
  ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&last, &q, 0));
  const ZvQuaternion plotted{orientation.dataSet(3)->newestY(), orientation.dataSet(0)->newestY(),
                             orientation.dataSet(1)->newestY(), orientation.dataSet(2)->newestY()};
  double ofPlot[3][3], ofLast[3][3];
  matrixOf(plotted, ofPlot);
  matrixOf(q, ofLast);
  const double shownAngle = angleBetween(ofPlot, ofLast);
  std::printf("sim:7's recording with \"General\" from 10 s on: %.3f m, %.3f m/s, altitude %.3f m, %.3f deg from the "
              "truth at the most; the views %.2g m, %.2g m/s, %.2g deg from the packets\n",
              worstPos, worstVel, worstAlt, worstAngle, shownPos, shownVel, shownAngle);
  EXPECT_LT(worstPos, 3.0);
  EXPECT_GE(firstPos, 0.0);
  EXPECT_LT(firstPos, 50.0) << "the position curve's first point";
  EXPECT_LT(worstVel, 0.5);
  EXPECT_LT(worstAlt, 5.0);
  EXPECT_LT(worstAngle, 3.0);
  EXPECT_LT(shownPos, 1e-6);
  EXPECT_LT(shownVel, 1e-9);
  EXPECT_LT(shownAngle, 1e-4);

  // On a real X screen: the main window with the four views tiled, saved for a look.
  if (const char* shot = std::getenv("HOST700_SCREENSHOT")) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      window->resize(1500, 950);
      if (auto* mdi = window->findChild<QMdiArea*>()) mdi->tileSubWindows();
      for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
      }
      const QImage image = window->grab().toImage();
      EXPECT_TRUE(image.save(QString::fromLocal8Bit(shot))) << shot;
    }
  }

  // File > Export, "KMZ Exporter", Export.
  action("actionExport")->trigger();
  const auto workers = window->findChildren<ExportWorker*>("ExportWorkerThread");
  ASSERT_FALSE(workers.isEmpty());
  QPointer<ExportWorker> worker = workers.last();
  ASSERT_TRUE(worker->dialog());
  auto* chooser = worker->dialog()->findChild<QComboBox*>("factoriesComboBox");
  ASSERT_NE(chooser, nullptr);
  const int kmz = chooser->findText("KMZ Exporter (*.kmz)");
  ASSERT_GE(kmz, 0);
  chooser->setCurrentIndex(kmz);
  ASSERT_EQ(worker->dialog()->selectedExporter(), "KMZ Exporter (*.kmz)");
  const QString archive = worker->outputPaths().begin()->second;
  EXPECT_EQ(QFileInfo(archive).fileName(), "KT_07880009_001-000.kmz");
  worker->dialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(briotestWait([&] { return worker.isNull(); }, 120000));
  ASSERT_TRUE(QFileInfo::exists(archive));

  // GDAL's reading of the Data Points against the truth of the packet each is named by.
  QProcess ogr;
  ogr.start("/usr/bin/ogrinfo",
            {"-ro", "-al", "/vsizip/" + archive + "/" + QFileInfo(archive).baseName() + ".kml", "Data Points"});
  ASSERT_TRUE(ogr.waitForFinished(120000));
  const QString info = QString::fromUtf8(ogr.readAllStandardOutput());
  const QRegularExpression feature(
      "Name \\(String\\) = Timestamp ([0-9.]+)(?:.*\\n)*?\\s*POINT(?: Z)? \\(([-0-9.]+) ([-0-9.]+)");
  int points = 0, checked = 0;
  double worst = 0, first = -1;
  for (auto it = feature.globalMatch(info); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    ++points;
    const double t = m.captured(1).toDouble(), lon = m.captured(2).toDouble(), lat = m.captured(3).toDouble();
    const auto counter = counterAt.find(std::lround(t * 100));
    ASSERT_NE(counter, counterAt.end()) << t;
    if (first < 0) first = t;
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:7", counter->second, &truth));
    // The recording's filter starts afresh: its first fixes anchor the position.
    if (t < first + 10.0) continue;
    worst = std::max(worst, horizontalDistance(lat, lon, truth));
    ++checked;
  }
  std::printf("KMZ of sim:7's recording: GDAL read %d data points, %d from 10 s on, the farthest %.3f m from the "
              "truth\n", points, checked, worst);
  EXPECT_GE(points, 55) << info.left(2000).toStdString();
  EXPECT_GE(checked, 45);
  EXPECT_LT(worst, 3.0);
}

}  // namespace
