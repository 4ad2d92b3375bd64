// Live mappings of two devices in the wizard: closing it after one result was written
// gives the other device its record back; a write answered No sends nothing to them.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "loggingoptions.h"
#include "loggingpage.h"
#include "ortivogui.h"
#include "processingpage.h"
#include "textqprogressbar.h"
#include "userprompt.h"
#include "wizard_test_app.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

const uint64_t kDevices[2] = {0x02680001, 0x02680002};
// Through the record the field noise (0.001 per axis) is doubled as well: about 12 of its
// standard deviations.
const double kDoubledNoise = 0.025;

// Two tumbling KTa-300 on sim:0 and sim:1 (real clock). Each record's calibration is
// R = 2 D, c = 2 o: through it the field is 2 u, of norm 2.
ZvSimWorld twoDeviceWorld() {
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig second = w.devices[0];
  std::strncpy(second.port, "sim:1", sizeof second.port - 1);
  second.id = ZvDeviceId_make(kDevices[1], "KTa-300-A2G4");
  const double soft[2][9] = {{1.05, 0.02, 0, 0.02, 0.97, -0.01, 0, -0.01, 1.01},
                             {0.92, 0, 0.03, 0, 1.08, 0, 0.03, 0, 0.95}};
  const double hard[2][3] = {{0.1, -0.05, 0.2}, {-0.15, 0.1, 0.05}};
  w.devices[1] = second;
  w.deviceCount = 2;
  for (int d = 0; d < 2; ++d) {
    ZvSimDeviceConfig& c = w.devices[d];
    c.turnRate = 1.5;
    c.magNoise = 0.001;
    std::copy(soft[d], soft[d] + 9, c.softIron);
    std::copy(hard[d], hard[d] + 3, c.hardIron);
    c.recordCalibration = 1;
    for (int i = 0; i < 9; ++i) c.recordRMag[i] = 2 * soft[d][i];
    for (int i = 0; i < 3; ++i) c.recordOffsetMag[i] = 2 * hard[d][i];
  }
  return w;
}

struct FieldRecorder : ZvCallback {
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket* p) override {
    ZvVector3 m;
    if (!ZvDataPacket_calibratedMagneticField(p, &m)) return;
    std::lock_guard<std::mutex> l(mutex);
    norms[p->deviceId.number == kDevices[0] ? 0 : 1].push_back(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  }
  size_t count(int d) {
    std::lock_guard<std::mutex> l(mutex);
    return norms[d].size();
  }
  std::mutex mutex;
  std::vector<double> norms[2];
};

// The devices as a fresh client finds them: each record (read with 144, 0x00 0xFF) and
// the field norms of a short measurement.
struct DeviceState {
  QByteArray record[2];
  std::vector<double> norms[2];
};

// Moves the simulator's manual clock on by 100 ms each time until done() holds; true
// when it does within the limit (the samples still come over the links to the host).
template <class Done>
bool advanceUntil(Done done, int timeoutMs) {
  return QTest::qWaitFor(
      [&] {
        if (done()) return true;
        ZvSimulator_advance(100);
        return false;
      },
      timeoutMs);
}

// The short measurement is sampled on the manual clock (the norms do not depend on the
// time it takes); the real clock goes on afterwards.
DeviceState readDevices() {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  DeviceState s;
  ZvControl* c = ZvControl_construct();
  FieldRecorder recorder;
  ZvControl_addCallbackHandler(c, recorder.callbackTable(), 0);
  ZvDevice* devices[2] = {nullptr, nullptr};
  for (int d = 0; d < 2; ++d) {
    ZvPortInfo p;
    std::strncpy(p.portName, d == 0 ? "sim:0" : "sim:1", sizeof p.portName - 1);
    p.baudrate = ZV_BAUD_115200;
    if (!ZvControl_openPort_1(c, &p, 0, 0)) continue;
    const ZvDeviceId id = ZvDeviceId_make(kDevices[d]);
    devices[d] = ZvControl_device(c, &id);
    if (!devices[d]) continue;
    ZvMessage request;
    ZvMessage_constructSized(&request, 2);
    ZvMessage_setMessageId(&request, 144);
    ZvMessage_setDataByte(&request, 0, 0x00);
    ZvMessage_setDataByte(&request, 1, 0xFF);
    ZvMessage reply;
    if (ZvDevice_sendCustomMessage(devices[d], &request, 1, &reply, 10000) && ZvMessage_messageId(&reply) == 145)
      s.record[d] = QByteArray(reinterpret_cast<const char*>(ZvMessage_constData(&reply)),
                               static_cast<int>(ZvMessage_dataSize(&reply)));
    ZvDevice_gotoMeasurement(devices[d]);
  }
  advanceUntil([&] { return recorder.count(0) >= 200 && recorder.count(1) >= 200; }, 30000);
  for (ZvDevice* d : devices)
    if (d) ZvDevice_gotoConfig(d);
  ZvControl_removeCallbackHandler(c, recorder.callbackTable(), 0);
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    for (int d = 0; d < 2; ++d) s.norms[d] = recorder.norms[d];
  }
  ZvControl_destruct(c);
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
  return s;
}

void expectNorms(const std::vector<double>& norms, double value, double tolerance, const char* what) {
  ASSERT_GE(norms.size(), 200u) << what;
  double worst = 0;
  for (double n : norms) worst = std::fmax(worst, std::fabs(n - value));
  EXPECT_LT(worst, tolerance) << what;
}

}  // namespace

TEST(WizardCloseTest, OtherDeviceGetsItsRecordBackTheWrittenOneKeepsItsResult) {
  wizardTestApplication();
  QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
  ZvSimulator_reset();
  const ZvSimWorld world = twoDeviceWorld();
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
  ZvSimulator_setSystemPortsHidden(1);
  const DeviceState before = readDevices();
  for (int d = 0; d < 2; ++d) {
    ASSERT_GE(before.record[d].size(), 1056) << d;
    expectNorms(before.norms[d], 2.0, kDoubledNoise, "through the record, before");
  }

  QTemporaryDir logs;
  Options o = wizardTestOptions();
  // Through the pages on its own: scan, 8 s of logging, processing. With 4 s the written
  // estimate missed the norm bound now and then.
  o.quiet = true;
  o.time = 8;
  LoggingOptions::clear();
  LoggingOptions::setLogDirectory(ZvString(logs.path().toUtf8().constData()));
  std::unique_ptr<OrtivoGui> wizard(new OrtivoGui(o));
  wizard->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentId() == ProcessingPageId; }, 60000));
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard->currentPage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isProcessingDone(); }, 120000));
  ASSERT_EQ(2, page->tree()->topLevelItemCount());
  OrvDeviceItem* rows[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(i));
    rows[row->deviceId().number == kDevices[0] ? 0 : 1] = row;
  }
  ASSERT_TRUE(rows[0] && rows[1]);
  for (OrvDeviceItem* row : rows) ASSERT_EQ(ZvOrvResultGood, row->resultValue()) << row->text(1).toStdString();
  // The first device's result only: written to it (quiet: no question).
  rows[1]->setChecked(false);
  page->writeClicked();
  EXPECT_EQ(2, rows[0]->writeStatus());
  EXPECT_EQ(1, rows[1]->writeStatus());
  wizard.reset();
  LoggingOptions::clear();

  const DeviceState after = readDevices();
  EXPECT_EQ(before.record[1], after.record[1]);
  expectNorms(after.norms[1], 2.0, kDoubledNoise, "the record again");
  EXPECT_NE(before.record[0], after.record[0]);
  expectNorms(after.norms[0], 1.0, 0.01, "the written result");
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}

namespace {

class AnsweringPrompt : public UserPrompt {
 public:
  QMessageBox::StandardButton messageBox(QWidget*, const UserPrompt::Box& box) override {
    texts << box.text;
    return box.text.startsWith(QStringLiteral("Are you sure")) ? answer : QMessageBox::Ok;
  }
  QMessageBox::StandardButton answer = QMessageBox::No;
  QStringList texts;
};

}  // namespace

// Interactive, live: the write answered No leaves the result files written and sends no
// mapping result (222) to the devices. The devices sample on the manual clock, which the
// test moves on while it waits for the logging page's samples.
TEST(WizardCloseTest, WriteAnsweredNoSendsNothingToTheDevices) {
  wizardTestApplication();
  QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
  ZvSimulator_reset();
  const ZvSimWorld world = twoDeviceWorld();
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvSimulator_setSystemPortsHidden(1);
  QTemporaryDir logs;
  LoggingOptions::clear();
  LoggingOptions::setLogDirectory(ZvString(logs.path().toUtf8().constData()));
  std::unique_ptr<OrtivoGui> wizard(new OrtivoGui(wizardTestOptions()));
  wizard->show();
  wizard->restart();
  ASSERT_EQ(IntroPageId, wizard->currentId());
  wizard->next();
  ASSERT_EQ(ScanPageId, wizard->currentId());
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentPage()->isComplete(); }, 30000));
  ASSERT_EQ(2, wizard->selectedDevices().count());
  wizard->next();
  if (wizard->currentId() == LogDirPageId) wizard->next();
  ASSERT_EQ(LoggingPageId, wizard->currentId());
  LoggingPage* logging = static_cast<LoggingPage*>(wizard->currentPage());
  // 8 s of the first device's field at 100 Hz.
  ASSERT_TRUE(advanceUntil(
      [&] { return logging->progress()->text().mid(11).toInt() >= 800 && logging->isComplete(); }, 60000));
  wizard->next();
  ASSERT_EQ(ProcessingPageId, wizard->currentId());
  ProcessingPage* page = static_cast<ProcessingPage*>(wizard->currentPage());
  AnsweringPrompt prompt;
  UserPrompt::install(&prompt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isProcessingDone(); }, 120000));
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(ZvOrvResultGood, static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(i))->resultValue());
  QPushButton* write = page->findChild<QPushButton*>(QStringLiteral("writePushButton"));
  ASSERT_TRUE(write && write->isEnabled());
  EXPECT_EQ(QStringLiteral("&Write to selected devices"), write->text());
  ZvSimulator_clearCallLog();
  QTest::mouseClick(write, Qt::LeftButton);
  UserPrompt::install(nullptr);
  EXPECT_EQ(QStringList{QStringLiteral("Are you sure you want to write to Kinetor non-volatile memory?")}, prompt.texts);
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  for (const ZvString& l : log) EXPECT_EQ(nullptr, std::strstr(l.c_str(), "received 0xDE")) << l.c_str();
  for (int i = 0; i < 2; ++i) {
    OrvDeviceItem* row = static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(i));
    EXPECT_EQ(1, row->writeStatus());
    QFile result(page->createResultFilename(row->deviceId()));
    EXPECT_TRUE(result.open(QIODevice::ReadOnly)) << result.fileName().toStdString();
    EXPECT_EQ(54, result.size());
  }
  // The answer Yes: each device gets its result (one 222 each), each row "Written".
  prompt.answer = QMessageBox::Yes;
  UserPrompt::install(&prompt);
  QTest::mouseClick(write, Qt::LeftButton);
  UserPrompt::install(nullptr);
  log = ZvStringArray();
  ZvSimulator_callLog(&log);
  int results = 0;
  for (const ZvString& l : log)
    results += std::strcmp(l.c_str(), "sim:0 received 0xDE") == 0 || std::strcmp(l.c_str(), "sim:1 received 0xDE") == 0;
  EXPECT_EQ(2, results);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(2, static_cast<OrvDeviceItem*>(page->tree()->topLevelItem(i))->writeStatus());
  wizard.reset();
  LoggingOptions::clear();
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}
