// The processing page: rows and their grades, the statistics of a processed recording,
// and the quiet code as the worst grade of all rows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "loggingoptions.h"
#include "orv_record.h"
#include "orvcontrol.h"
#include "orvresultdata.h"
#include "orvspherewidget.h"
#include "zorvek_matrix.h"
#include "ortivogui.h"
#include "kgl/kgldataset.h"
#include "orvresultviewer.h"
#include "processingpage.h"
#include "userprompt.h"
#include "wizard_test_app.h"

namespace {

class ProcessingPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wizardTestApplication();
    QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
  }
};

// The default world on the manual clock; 90 s of its tumbling KTa-300 recorded into file.
// On the manual clock the same world records the same packets: it is recorded once and
// each test gets a copy of its own.
bool recordTumbling(const std::string& file) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  if (ZvSimulator_configure(&w) != ZV_RESULT_OK) return false;
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  static QTemporaryDir dir;
  static const QString recorded = [] {
    const QString f = dir.filePath(QStringLiteral("tumbling.ktb"));
    return dir.isValid() && orvtest::recordFile("sim:0", f.toStdString(), 90000) ? f : QString();
  }();
  return !recorded.isEmpty() && QFile::copy(recorded, QString::fromStdString(file));
}

// A wizard on the processing page of the recording, other added to its selection; null
// when the page is not reached.
std::unique_ptr<OrtivoGui> processRecording(const QString& file, const ZvDeviceId& other,
                                            Options o = wizardTestOptions()) {
  LoggingOptions::setRealTimeMode(false);
  o.fileName = file;
  std::unique_ptr<OrtivoGui> wizard(new OrtivoGui(o));
  wizard->setStartId(InputFilePageId);
  wizard->show();
  wizard->restart();
  if (wizard->selectedDevices().count() != 1) return nullptr;
  ZvDeviceIdArray two = wizard->selectedDevices();
  ZvArray_append(&two, &other);
  wizard->selectionUpdated(two);
  wizard->next();
  if (wizard->currentId() != ProcessingPageId) return nullptr;
  return wizard;
}

}  // namespace

TEST_F(ProcessingPageTest, GradesOfARow) {
  QTreeWidget tree;
  OrvDeviceItem* item = new OrvDeviceItem(ZvDeviceId_make(0x0360005B), &tree);
  EXPECT_EQ(QStringLiteral("0360005B"), item->text(1));
  struct Case {
    ZvOrvResultValue value;
    const char* text;
    QColor colour;
    bool checked, checkable;
  };
  for (const Case& c : {Case{0, "Failed", QColor(255, 51, 51), false, false},
                        Case{1, "Bad", QColor(255, 153, 51), false, true},
                        Case{2, "Acceptable", QColor(255, 255, 51), true, true},
                        Case{3, "Good", QColor(51, 255, 51), true, true},
                        Case{4, "Processing", QColor(Qt::white), false, false}}) {
    SCOPED_TRACE(c.text);
    item->setResultValue(c.value);
    EXPECT_EQ(QString::fromLatin1(c.text), item->text(2));
    EXPECT_EQ(c.colour, item->background(2).color());
    EXPECT_EQ(c.checked, item->isChecked());
    EXPECT_EQ(c.checkable, (item->flags() & Qt::ItemIsUserCheckable) != 0);
  }
  EXPECT_EQ(QStringLiteral("Not written"), OrvDeviceItem::writeStatusText(1));
  EXPECT_EQ(QString(), OrvDeviceItem::writeStatusText(7));
}

TEST_F(ProcessingPageTest, ProcessedRecordingAndTheQuietCode) {
  const std::string file = orvtest::tempFile("tumbling.ktb");
  ASSERT_TRUE(recordTumbling(file));
  // A second, unknown device in the selection stays processing: the code is −127 then.
  const ZvDeviceId other = ZvDeviceId_make(0x12345678);
  std::unique_ptr<OrtivoGui> owned = processRecording(QString::fromStdString(file), other);
  ASSERT_TRUE(owned);
  OrtivoGui& wizard = *owned;
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard.currentPage());
  ASSERT_EQ(2, page->tree()->topLevelItemCount());
  EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isEnabled());
  OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->resultValue() != ZvOrvResultProcessing; }, 120000));
  EXPECT_EQ(ZvOrvResultGood, row->resultValue());
  EXPECT_FALSE(page->isProcessingDone());
  EXPECT_EQ(ORV_EXIT_OTHER, page->exitCode());
  EXPECT_GT(row->usedPoints(), 100);
  EXPECT_TRUE(row->in3dMode());
  EXPECT_NEAR(1.0, row->avgAfter(), 0.01);
  EXPECT_GT(row->maxBefore(), row->maxAfter());
  {
    // The result gathered for the plots.
    ZvOrv* h = wizard.orvControl()->handle();
    OrvResultData d;
    ASSERT_TRUE(d.read(*h, row->deviceId()));
    EXPECT_GT(d.m_magFieldMeas.size(), 1000);
    EXPECT_EQ(d.m_magFieldMeas.size(), d.m_magFieldOrv.size());
    ASSERT_EQ(d.m_normMagFieldMeas.size(), d.m_sampleIndex.size());
    EXPECT_EQ(0.0, d.m_sampleIndex.first());
    EXPECT_EQ(d.m_sampleIndex.size() - 1.0, d.m_sampleIndex.last());
    EXPECT_EQ(81, d.m_histResidualBins.size());
    EXPECT_EQ(d.m_histResidualBins, d.m_histResidualBinsZ);
    EXPECT_EQ(1601, d.m_histResidualsModelBins.size());
    EXPECT_EQ(1601, d.m_histResidualsModel.size());
    EXPECT_EQ(row->usedPoints(), d.m_geoSelMagFieldOrv.size());
    EXPECT_EQ(d.m_geoSelMagFieldOrv.size(), d.m_geoSelMagFieldOrvModel.size());
    // 3-D: the dip-angle histogram.
    zorvek::Vector dip;
    ZvOrv_getNormalizedHistResidualDipAngle(h, &dip, &row->deviceId());
    QVector<double> expected;
    OrvResultData::read(dip, expected);
    EXPECT_EQ(expected, d.m_histResidualZ);
    // D^-1 (m - o) lies on the unit sphere where the compensation maps m: D m + o.
    ASSERT_EQ(3, d.m_hardIronCompensation.size());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(-d.m_hardIronCompensation[k], d.m_negHardIronCompensation[k]);
    zorvek::Matrix soft;
    ZvOrv_getSoftIronCompensation(h, &soft, &row->deviceId());
    ASSERT_EQ(3u, soft.rows);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double v = 0;  // (D^-1 D)(r, c)
        for (int k = 0; k < 3; ++k) v += d.m_invSoftIronCompensation[r][static_cast<ZvSize>(k)] * soft.data[k * soft.stride + c];
        EXPECT_NEAR(r == c ? 1.0 : 0.0, v, 1e-9) << r << c;
      }
    // A device without a result leaves the holder as it was.
    OrvResultData fresh;
    EXPECT_FALSE(fresh.read(*h, other));
    EXPECT_TRUE(fresh.m_magFieldOrv.isEmpty());
    EXPECT_EQ((QVector<double>{1, 1, 1}), fresh.m_hardIronCompensation);
  }
  // The unknown device is reported failed (no record): the run completes, worst grade −2.
  OrvDeviceItem* unknown = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(1));
  // The failed-devices box is modal: answered as soon as it shows.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* m = QApplication::activeModalWidget()) m->close();
  });
  closer.start(10);
  page->onProcessDone(other, ZvOrvResultFailed);
  closer.stop();
  EXPECT_EQ(ZvOrvResultFailed, unknown->resultValue());
  EXPECT_TRUE(page->isProcessingDone());
  EXPECT_EQ(ORV_EXIT_PROCESSING_FAILED, page->exitCode());
  page->tree()->setCurrentItem(row);
  EXPECT_EQ(QStringLiteral("Good"), page->label("resultLabel")->text());
  // The embedded sphere shows the selected row's corrected samples.
  const QVector<zorvek::Vector3>* shown = page->sphereView()->sphereWidget()->points();
  ASSERT_NE(nullptr, shown);
  EXPECT_GT(shown->size(), 1000);
  EXPECT_EQ(QStringLiteral("3D"), page->label("orvModeLabel")->text());
  EXPECT_EQ(QStringLiteral("Not written"), page->label("statusLabel")->text());
  EXPECT_TRUE(wizard.button(QWizard::CustomButton1)->isEnabled());
  std::remove(file.c_str());
  ZvSimulator_reset();
}

namespace {

// Answers the page's boxes from a list and keeps their texts.
class ScriptedPagePrompt : public UserPrompt {
 public:
  QMessageBox::StandardButton messageBox(QWidget*, const Box& box) override {
    texts << box.text;
    return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
  }
  QStringList texts;
  QList<QMessageBox::StandardButton> answers;
};

QByteArray fileBytes(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(ProcessingPageTest, WritingResultsAndTheResultViewer) {
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("run1.ktb"));
  ASSERT_TRUE(recordTumbling(recording.toStdString()));
  const QByteArray recorded = QCryptographicHash::hash(fileBytes(recording), QCryptographicHash::Sha256);
  // A second row that never finishes keeps the run open while the first is looked at.
  const ZvDeviceId other = ZvDeviceId_make(0x12345678);
  std::unique_ptr<OrtivoGui> owned = processRecording(recording, other);
  ASSERT_TRUE(owned);
  OrtivoGui& wizard = *owned;
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard.currentPage());
  QPushButton* write = page->findChild<QPushButton*>(QStringLiteral("writePushButton"));
  QPushButton* advanced = page->findChild<QPushButton*>(QStringLiteral("advResultsPushButton"));
  ASSERT_TRUE(write && advanced);
  EXPECT_FALSE(write->isEnabled());
  OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(0));
  const ZvDeviceId id = row->deviceId();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->resultValue() != ZvOrvResultProcessing; }, 120000));
  ASSERT_EQ(ZvOrvResultGood, row->resultValue());
  // The write button follows the checked rows that are neither failed nor processing.
  EXPECT_TRUE(write->isEnabled());
  EXPECT_EQ(QStringLiteral("&Write file for selected devices"), write->text());
  EXPECT_FALSE(advanced->isEnabled());  // the run is not complete yet
  row->setChecked(false);
  EXPECT_FALSE(write->isEnabled());
  row->setChecked(true);
  EXPECT_TRUE(write->isEnabled());

  // The embedded norm plot shows the selected row; its statistics are the C interface's
  // values in the 'g' format.
  page->tree()->setCurrentItem(nullptr);
  page->tree()->setCurrentItem(row);
  ZvOrv* h = wizard.orvControl()->handle();
  EXPECT_EQ(QString::number(ZvOrv_getStdDevNormGeoSelMagFieldOrv(h, &id), 'g', 6),
            page->label("stdAfterDevLabel")->text());
  EXPECT_EQ(QString::number(ZvOrv_getMaxErrorValNormGeoSelMagFieldMeas(h, &id), 'g', 6),
            page->label("maximumErrorBeforeLabel")->text());
  EXPECT_EQ(row->usedPoints(), page->normView()->dataSet(0)->getItemCount());
  EXPECT_GT(page->normView()->dataSet(1)->getItemCount(), row->usedPoints());

  // Result names: recorded file (case-sensitive, the device id in the name) and
  // connected devices (case-insensitive; the id only where units share a log file).
  const QString idText = row->text(1);
  struct NameCase {
    bool live;
    const char* input;
    const char* logOfDevice;
    const char* logOfOther;
    QString expect;
  };
  for (const NameCase& c :
       {NameCase{false, "/d/run1.ktb", nullptr, nullptr, "/d/run1_result_" + idText + ".bin"},
        NameCase{false, "/d/RUN1.KTB", nullptr, nullptr, "/d/RUN1.KTB_result_" + idText + ".bin"},
        NameCase{false, "/d/a.ktb.ktb", nullptr, nullptr, "/d/a_result_" + idText + ".bin_result_" + idText + ".bin"},
        NameCase{true, "/d/x.ktb", "/d/RUN1.KTB", nullptr, "/d/RUN1_result.bin"},
        NameCase{true, "/d/x.ktb", "/d/run1.ktb", "/d/run1.ktb", "/d/run1_result_" + idText + ".bin"},
        NameCase{true, "/d/x.ktb", "/d/run1.ktb", "/d/run2.ktb", "/d/run1_result.bin"},
        NameCase{true, "/d/x.ktb", "/d/run1", nullptr, "/d/run1_result_" + idText + ".bin"},
        NameCase{true, "/d/x.ktb", nullptr, nullptr, "/d/x_result_" + idText + ".bin"}}) {
    SCOPED_TRACE(c.expect.toStdString());
    LoggingOptions::clear();
    LoggingOptions::setRealTimeMode(c.live);
    LoggingOptions::setInputFilename(ZvString(c.input));
    if (c.logOfDevice) LoggingOptions::addDevice(id, ZvString(c.logOfDevice));
    if (c.logOfOther) LoggingOptions::addDevice(other, ZvString(c.logOfOther));
    EXPECT_EQ(c.expect, page->createResultFilename(id));
  }
  LoggingOptions::clear();
  LoggingOptions::setRealTimeMode(false);
  LoggingOptions::setInputFilename(ZvString(recording.toUtf8().constData()));

  // Recorded file: the result goes beside it, the recording stays as it was.
  ScriptedPagePrompt prompt;
  UserPrompt::install(&prompt);
  QTest::mouseClick(write, Qt::LeftButton);
  const QString resultName = dir.filePath(QStringLiteral("run1_result_%1.bin").arg(idText));
  // Each entry of the list starts with a line feed.
  ASSERT_EQ(QStringList{QStringLiteral("Written to file(s):\n\n") + resultName}, prompt.texts);
  EXPECT_EQ(54, fileBytes(resultName).size());
  EXPECT_EQ(recorded, QCryptographicHash::hash(fileBytes(recording), QCryptographicHash::Sha256));
  EXPECT_EQ(2, row->writeStatus());
  EXPECT_EQ(QStringLiteral("Written"), page->label("statusLabel")->text());

  // Connected mode, the answer No: the result file is written, nothing goes to a device.
  prompt.texts.clear();
  LoggingOptions::setRealTimeMode(true);
  LoggingOptions::addDevice(id, ZvString(dir.filePath(QStringLiteral("live.KTB")).toUtf8().constData()));
  page->updateWriteButton();
  EXPECT_EQ(QStringLiteral("&Write to selected devices"), write->text());
  prompt.answers = {QMessageBox::No};
  QTest::mouseClick(write, Qt::LeftButton);
  EXPECT_EQ(QStringList{QStringLiteral("Are you sure you want to write to Kinetor non-volatile memory?")},
            prompt.texts);
  EXPECT_EQ(54, fileBytes(dir.filePath(QStringLiteral("live_result.bin"))).size());
  EXPECT_EQ(2, row->writeStatus());
  // The answer Yes to a device that is only a recording: "Failed to write", listed once.
  prompt.texts.clear();
  prompt.answers = {QMessageBox::Yes};
  QTest::mouseClick(write, Qt::LeftButton);
  ASSERT_EQ(3, prompt.texts.size());
  EXPECT_EQ(QStringLiteral("Written to device(s):\n"), prompt.texts[1]);
  EXPECT_EQ(QStringLiteral("Could not write results to save KT Settings to non-volatile memory for device(s):\n\n") +
                idText,
            prompt.texts[2]);
  EXPECT_EQ(0, row->writeStatus());
  EXPECT_EQ(QStringLiteral("Failed to write"), page->label("statusLabel")->text());
  LoggingOptions::clear();
  LoggingOptions::setRealTimeMode(false);

  // The run completes with the unknown device failed: one box, advanced results on.
  prompt.texts.clear();
  page->onProcessDone(other, ZvOrvResultFailed);
  EXPECT_EQ(1, prompt.texts.size());
  EXPECT_TRUE(prompt.texts.value(0).startsWith(QStringLiteral("Failed devices: ")));
  EXPECT_TRUE(advanced->isEnabled());
  UserPrompt::install(nullptr);
  // Advanced results: one viewer per device with its four plots, reused when opened again.
  page->tree()->setCurrentItem(row);
  QTest::mouseClick(advanced, Qt::LeftButton);
  OrvResultViewer* viewer = page->viewer(id);
  ASSERT_NE(nullptr, viewer);
  EXPECT_EQ(QStringLiteral("Ortivo Results for ") + idText, viewer->windowTitle());
  EXPECT_TRUE(viewer->isMaximized());
  EXPECT_EQ(4, viewer->mdi()->mdiArea()->subWindowList().size());
  EXPECT_EQ(row->usedPoints(), viewer->resultData().m_geoSelMagFieldOrv.size());
  viewer->close();
  QTest::mouseClick(advanced, Qt::LeftButton);
  EXPECT_EQ(viewer, page->viewer(id));
  EXPECT_EQ(1, page->viewerCount());
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(4, viewer->mdi()->mdiArea()->subWindowList().size());
  // Restart drops the viewers and starts over with new rows.
  QPointer<OrvResultViewer> gone(viewer);
  QTest::mouseClick(wizard.button(QWizard::CustomButton1), Qt::LeftButton);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(0, page->viewerCount());
  EXPECT_NE(ProcessingPageId, wizard.currentId());
  QFile::remove(resultName);
  ZvSimulator_reset();
}

TEST_F(ProcessingPageTest, QuietWriteThatADeviceRefusesEndsWithItsCode) {
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("quiet.ktb"));
  ASSERT_TRUE(recordTumbling(recording.toStdString()));
  const ZvDeviceId other = ZvDeviceId_make(0x12345678);
  Options o = wizardTestOptions();
  o.quiet = true;
  o.write = true;
  std::unique_ptr<OrtivoGui> owned = processRecording(recording, other, o);
  ASSERT_TRUE(owned);
  ProcessingPage* page = static_cast<ProcessingPage*>(owned->currentPage());
  OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->resultValue() != ZvOrvResultProcessing; }, 120000));
  ASSERT_EQ(ZvOrvResultGood, row->resultValue());
  EXPECT_TRUE(row->isChecked());
  // Written as with connected devices: the device (only a recording here) refuses.
  LoggingOptions::setRealTimeMode(true);
  LoggingOptions::addDevice(row->deviceId(), ZvString(dir.filePath(QStringLiteral("quiet.ktb")).toUtf8().constData()));
  ScriptedPagePrompt prompt;
  UserPrompt::install(&prompt);
  ::testing::internal::CaptureStdout();
  // The second row, reported good, is written too; it has no record and fails as well.
  page->onProcessDone(other, ZvOrvResultGood);
  const std::string out = ::testing::internal::GetCapturedStdout();
  UserPrompt::install(nullptr);
  EXPECT_TRUE(prompt.texts.isEmpty());  // quiet: no box, no question
  EXPECT_EQ("Could not write results to save KT Settings to non-volatile memory for device(s):\n\n" +
                row->text(1).toStdString() + "\n12345678\n",
            out);
  EXPECT_EQ(ORV_EXIT_WRITE_FAILED, page->exitCode());
  EXPECT_EQ(0, row->writeStatus());
  // The result file beside the log file, the log file itself untouched.
  EXPECT_EQ(54, fileBytes(dir.filePath(QStringLiteral("quiet_result.bin"))).size());
  EXPECT_GT(fileBytes(recording).size(), 1000);
  LoggingOptions::clear();
  LoggingOptions::setRealTimeMode(false);
  ZvSimulator_reset();
}

// A quiet run with the write option on a recording of three station units, each with its
// own distortion: one result file per unit, decoded by Python to that unit's D and o.
TEST_F(ProcessingPageTest, QuietWriteOfThreeUnitsOfOneRecording) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig& station = w.devices[3];
  ASSERT_EQ(std::string("sim:3"), station.port);
  station.onboardOrientation = 1;
  station.magNoise = 0.001;
  station.outputCount = w.devices[0].outputCount;
  std::copy(w.devices[0].output, w.devices[0].output + 16, station.output);
  const double soft[3][9] = {{1.05, 0.02, 0, 0.02, 0.97, -0.01, 0, -0.01, 1.01},
                             {0.92, 0, 0.03, 0, 1.08, 0, 0.03, 0, 0.95},
                             {1.1, -0.02, 0, -0.02, 1.0, 0.02, 0, 0.02, 0.9}};
  const double hard[3][3] = {{0.1, -0.05, 0.2}, {-0.15, 0.1, 0.05}, {0.0, 0.2, -0.1}};
  for (int u = 0; u < 3; ++u) {
    station.unitIron[u] = 1;
    std::copy(soft[u], soft[u] + 9, station.unitSoftIron[u]);
    std::copy(hard[u], hard[u] + 3, station.unitHardIron[u]);
  }
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("units.ktb"));
  ASSERT_TRUE(orvtest::recordFile("sim:3", recording.toStdString(), 90000));
  LoggingOptions::setRealTimeMode(false);
  Options o = wizardTestOptions();
  o.quiet = true;
  o.write = true;
  o.fileName = recording;
  OrtivoGui wizard(o);
  wizard.setStartId(InputFilePageId);
  wizard.show();
  wizard.restart();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.currentId() == ProcessingPageId; }, 10000));
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard.currentPage());
  ASSERT_EQ(3, page->tree()->topLevelItemCount());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isProcessingDone(); }, 300000));
  for (int u = 0; u < 3; ++u) {
    OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(u));
    SCOPED_TRACE(row->text(1).toStdString());
    EXPECT_NE(ZvOrvResultFailed, row->resultValue());
    const QString name = dir.filePath(QStringLiteral("units_result_%1.bin").arg(row->text(1)));
    ASSERT_EQ(54, fileBytes(name).size());
    QStringList truth;
    for (int c = 0; c < 3; ++c)  // D column by column, as the file holds it
      for (int r = 0; r < 3; ++r) truth << QString::number(soft[row->deviceId().number - 0x00B4000A][3 * r + c], 'g', 17);
    for (int k = 0; k < 3; ++k) truth << QString::number(hard[row->deviceId().number - 0x00B4000A][k], 'g', 17);
    QStringList args{QStringLiteral("-c"),
              QStringLiteral("import struct, sys\n"
                             "b = open(sys.argv[1], 'rb').read()\n"
                             "got = struct.unpack('>9f3f', b[5:53])\n"
                             "want = [float(v) for v in sys.argv[2:]]\n"
                             "err = max(abs(g - w) for g, w in zip(got, want))\n"
                             "print('%.6f' % err)\n"
                             "sys.exit(0 if err < 2e-3 else 1)\n"),
                     name};
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), args + truth);
    ASSERT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(0, py.exitCode()) << "largest error " << py.readAllStandardOutput().toStdString()
                                << py.readAllStandardError().toStdString();
  }
  ZvSimulator_reset();
}
