// The intro page's choices and the scan page over simulated worlds of seven, one and no
// devices: the boxes and their grid, the IMU that cannot be mapped, the radio, the
// selection the wizard keeps, and the scan of one port.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <cstring>

#include "intropage.h"
#include "loggingoptions.h"
#include "ortivogui.h"
#include "scanpage.h"
#include "wizard_test_app.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

class ScanPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wizardTestApplication(); }
  void SetUp() override {
    QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
    ZvSimulator_reset();
    ZvSimulator_setSystemPortsHidden(1);
  }
  void TearDown() override {
    ZvSimulator_setSystemPortsHidden(0);
    ZvSimulator_reset();
  }
};

// count standalone copies of the built-in sim:0 on sim:0 ... with ids 0x02680101 + i;
// the one at imuIndex (if any) is a KTa-100, an IMU.
ZvSimWorld worldOf(int count, int imuIndex = -1) {
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  ZvSimWorld w = base;
  w.deviceCount = count;
  for (int i = 0; i < count; ++i) {
    w.devices[i] = base.devices[0];
    std::snprintf(w.devices[i].port, sizeof w.devices[i].port, "sim:%d", i);
    w.devices[i].id = i == imuIndex ? ZvDeviceId_make(0x02580101 + i, "KTa-100-A2G4")
                                    : ZvDeviceId_make(0x02680101 + i, "KTa-300-A2G4");
  }
  return w;
}

std::vector<uint32_t> numbers(const ZvDeviceIdArray& ids) {
  std::vector<uint32_t> out;
  for (const ZvDeviceId& id : ids) out.push_back(static_cast<uint32_t>(id.number));
  return out;
}

// The wizard on the scan page once its scan reported. A simulated device whose answer
// misses the scan's time-out on a heavily loaded machine is not found, as a real one
// would not be; the user then scans again (Previous, Scan): so does this, at most three
// times, until expected boxes are listed (0: the first report).
ScanPage* scanned(OrtivoGui& w, int expected = 0) {
  w.show();
  ScanPage* page = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) w.back();
    w.next();
    if (w.currentId() != ScanPageId) return nullptr;
    page = static_cast<ScanPage*>(w.currentPage());
    if (!QTest::qWaitFor([&] { return page->panes()->currentIndex() != 0; }, 60000)) return nullptr;
    if (expected == 0 || page->deviceBoxes().size() == expected) break;
  }
  return page;
}

}  // namespace

TEST_F(ScanPageTest, IntroPageChoices) {
  OrtivoGui plain(wizardTestOptions());
  plain.show();
  IntroPage* intro = static_cast<IntroPage*>(plain.currentPage());
  EXPECT_EQ(QStringLiteral("Scan"), plain.button(QWizard::NextButton)->text());
  EXPECT_EQ(QStringLiteral("scanPushButton"), plain.button(QWizard::NextButton)->objectName());
  QList<QRadioButton*> radios = intro->findChildren<QRadioButton*>();
  ASSERT_EQ(2, radios.size());
  radios[1]->click();
  EXPECT_EQ(QStringLiteral("Next"), plain.button(QWizard::NextButton)->text());
  EXPECT_EQ(QStringLiteral("nextPushButton"), plain.button(QWizard::NextButton)->objectName());
  EXPECT_FALSE(LoggingOptions::realTimeMode());
  EXPECT_EQ(InputFilePageId, intro->nextId());
  radios[0]->click();
  EXPECT_EQ(QStringLiteral("scanPushButton"), plain.button(QWizard::NextButton)->objectName());
  EXPECT_TRUE(LoggingOptions::realTimeMode());

  // Quiet: live devices unless only a file name is given.
  struct Case {
    bool id, file, live;
  };
  for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, false}, Case{true, true, true}}) {
    SCOPED_TRACE(c.id * 10 + c.file);
    LoggingOptions::setRealTimeMode(!c.live);
    Options o = wizardTestOptions();
    o.quiet = true;
    if (c.file) o.fileName = QStringLiteral("/nonexistent/rec.ktb");
    const ZvDeviceId id = ZvDeviceId_make(0x02680101);
    if (c.id) ZvArray_append(&o.deviceIds, &id);
    OrtivoGui w(o);
    w.show();  // the choice is made on show; the move on waits for the event loop
    IntroPage* page = static_cast<IntroPage*>(w.currentPage());
    EXPECT_EQ(c.live, LoggingOptions::realTimeMode());
    EXPECT_EQ(c.live ? ScanPageId : InputFilePageId, page->nextId());
    EXPECT_EQ(c.live ? QStringLiteral("scanPushButton") : QStringLiteral("nextPushButton"),
              w.button(QWizard::NextButton)->objectName());
  }
}

TEST_F(ScanPageTest, SevenDevicesWithAnImu) {
  const ZvSimWorld world = worldOf(7, 3);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
  OrtivoGui w(wizardTestOptions());
  std::vector<uint32_t> lastSignalled;
  ScanPage* page = static_cast<ScanPage*>(w.page(ScanPageId));
  QObject::connect(page, &ScanPage::selectedDevicesUpdated,
                   [&](const ZvDeviceIdArray& ids) { lastSignalled = numbers(ids); });
  ASSERT_NE(nullptr, scanned(w, 7));
  EXPECT_EQ(1, page->panes()->currentIndex());
  EXPECT_TRUE(page->isComplete());
  const QList<QCheckBox*>& boxes = page->deviceBoxes();
  ASSERT_EQ(7, boxes.size());
  QGridLayout* grid = static_cast<QGridLayout*>(boxes[0]->parentWidget()->layout()->itemAt(1)->layout());
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(QStringLiteral("device%1CheckBox").arg(i + 1), boxes[i]->objectName());
    int row, column, rs, cs;
    grid->getItemPosition(grid->indexOf(boxes[i]), &row, &column, &rs, &cs);
    EXPECT_EQ(i % 6, row);
    EXPECT_EQ(i / 6, column);
  }
  // The IMU: disabled, unchecked, marked, never selected.
  EXPECT_FALSE(boxes[3]->isEnabled());
  EXPECT_FALSE(boxes[3]->isChecked());
  EXPECT_EQ(QStringLiteral("02580104 - This device is not supported!"), boxes[3]->text());
  const std::vector<uint32_t> six{0x02680101, 0x02680102, 0x02680103, 0x02680105, 0x02680106, 0x02680107};
  EXPECT_EQ(six, numbers(w.selectedDevices()));
  EXPECT_EQ(lastSignalled, numbers(w.selectedDevices()));
  EXPECT_FALSE(page->fileRadio()->isChecked());
  // The radio unchecks every box; a box unchecks the radio; the last box unchecked checks it.
  page->fileRadio()->click();
  for (QCheckBox* b : boxes) EXPECT_FALSE(b->isChecked());
  EXPECT_TRUE(page->fileRadio()->isChecked());
  EXPECT_EQ(InputFilePageId, page->nextId());
  boxes[6]->click();
  EXPECT_FALSE(page->fileRadio()->isChecked());
  EXPECT_EQ((std::vector<uint32_t>{0x02680107}), numbers(w.selectedDevices()));
  EXPECT_EQ(lastSignalled, numbers(w.selectedDevices()));
  EXPECT_EQ(LogDirPageId, page->nextId());
  boxes[6]->click();
  EXPECT_TRUE(page->fileRadio()->isChecked());
  EXPECT_TRUE(w.selectedDevices().count() == 0 && lastSignalled.empty());
  // A click on the disabled IMU box does nothing.
  QTest::mouseClick(boxes[3], Qt::LeftButton);
  EXPECT_FALSE(boxes[3]->isChecked());
  EXPECT_TRUE(lastSignalled.empty());
}

TEST_F(ScanPageTest, OneDeviceAndTheCommandLineId) {
  struct Case {
    const char* name;
    int count;
    uint32_t wanted;  // 0: none
    std::vector<uint32_t> selected;
  };
  for (const Case& c : {Case{"one device", 1, 0, {0x02680101}}, Case{"id pre-checks", 3, 0x02680102, {0x02680102}},
                        Case{"other id", 1, 0x12345678, {}}}) {
    SCOPED_TRACE(c.name);
    const ZvSimWorld world = worldOf(c.count);
    ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&world));
    Options o = wizardTestOptions();
    const ZvDeviceId id = ZvDeviceId_make(c.wanted);
    if (c.wanted) ZvArray_append(&o.deviceIds, &id);
    OrtivoGui w(o);
    ScanPage* page = scanned(w, c.count);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(c.count, page->deviceBoxes().size());
    EXPECT_EQ(c.selected, numbers(w.selectedDevices()));
    EXPECT_EQ(c.selected.empty(), page->fileRadio()->isChecked());
    EXPECT_TRUE(page->isComplete());
  }
}

TEST_F(ScanPageTest, NothingFoundThenOnePortScanned) {
  ZvSimWorld empty{};
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&empty));
  OrtivoGui w(wizardTestOptions());
  ScanPage* page = scanned(w);
  ASSERT_NE(nullptr, page);
  EXPECT_EQ(2, page->panes()->currentIndex());
  EXPECT_FALSE(page->isComplete());
  EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled());
  EXPECT_TRUE(page->deviceBoxes().isEmpty());
  // Two devices appear; the port chosen in the combo is the only one scanned.
  const ZvSimWorld two = worldOf(2);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&two));
  QComboBox* ports = page->findChild<QComboBox*>(QStringLiteral("portComboBox"));
  ASSERT_NE(nullptr, ports);
  ports->addItem(QStringLiteral("sim:1"), QStringLiteral("sim:1"));
  ports->setCurrentIndex(ports->count() - 1);
  QAbstractButton* scanPort = nullptr;
  for (QAbstractButton* b : page->findChildren<QAbstractButton*>(QStringLiteral("scanPushButton")))
    if (b->text() == QStringLiteral("Scan port")) scanPort = b;
  ASSERT_NE(nullptr, scanPort);
  scanPort->click();
  EXPECT_EQ(0, page->panes()->currentIndex());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isComplete(); }, 60000));
  EXPECT_EQ(1, page->panes()->currentIndex());
  EXPECT_EQ((std::vector<uint32_t>{0x02680102}), numbers(w.scannedDevices()));
  ASSERT_EQ(1, page->deviceBoxes().size());
  EXPECT_EQ(QStringLiteral("02680102"), page->deviceBoxes()[0]->text());
  EXPECT_EQ((std::vector<uint32_t>{0x02680102}), numbers(w.selectedDevices()));
  EXPECT_TRUE(w.button(QWizard::NextButton)->isEnabled());
}
