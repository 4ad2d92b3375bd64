// The synchronisation page over world devices with their own supported lists and time
// resolutions: the editors' choices and ranges, a refused list, and the receiver clock
// of a KTa X unit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "gpsclocksync.h"
#include "settings_test_helpers.h"
#include "syncoptionsmodel.h"
#include "syncoptionspage.h"
#include "syncrenderarea.h"

namespace {

std::vector<int> itemData(QComboBox* combo) {
  std::vector<int> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemData(i).toInt());
  return out;
}

void addDevice(ZvSimWorld& w, const char* port, uint64_t number, const char* code, uint32_t resolution,
               std::initializer_list<std::array<int, 3>> supported, int gnss = 0) {
  ZvSimDeviceConfig d = w.devices[0];
  std::memset(d.port, 0, sizeof d.port);
  std::strncpy(d.port, port, sizeof d.port - 1);
  d.id = ZvDeviceId_make(number, code);
  d.gnss = gnss;
  d.syncListed = 1;
  d.syncCount = 0;
  for (const auto& s : supported) {
    for (int k = 0; k < 3; ++k) d.syncSupported[d.syncCount][k] = s[static_cast<size_t>(k)];
    ++d.syncCount;
  }
  d.syncResolutionUs = resolution;
  w.devices[w.deviceCount++] = d;
}

class SyncWorldTest : public SettingsFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    // Start Recording on In 1 and In 2, Interval Transition Measurement on Out 1; every
    // parameter editable.
    addDevice(w, "sim:8", kFine, "KTa-300-A2G4", 100, {{0, 0, 0x7F}, {0, 1, 0x7F}, {4, 9, 0x7F}});
    addDevice(w, "sim:9", kCoarse, "KTa-300-A2G4", 100000, {{0, 0, 0x7F}, {4, 9, 0x7F}});
    addDevice(w, "sim:10", kNone, "KTa-300-A2G4", 100, {});
    // A KTa X unit with a receiver: 1PPS on the receiver's pulse and the clock input.
    // Lists with a function repeated after another, the request-data and receiver-clock
    // lines, and parameters of every kind.
    addDevice(w, "sim:12", kOrder, "KTa-300-A2G4", 100,
              {{0, 0, 0x7F}, {0, 1, 0x7F}, {9, 5, 0x7F}, {0, 2, 0x7F}, {8, 7, 0x7F}, {4, 9, 0x7F}});
    // A KtaQ unit: Start Sampling on an input line.
    addDevice(w, "sim:13", kKtaQ, "KTa-Q-A2G4", 100, {{11, 0, 0x7F}, {0, 0, 0x7F}});
    addDevice(w, "sim:11", kKtaX, "KTa-X-A2G4", 100, {{0, 0, 0x7F}, {14, 8, 0x7F}, {9, 5, 0x7F}}, 1);
  }
  static constexpr uint64_t kFine = 0x02680008, kCoarse = 0x02680009, kNone = 0x0268000A, kKtaX = 0x0688000B,
                            kOrder = 0x0268000C, kKtaQ = 0x027C000D;
};

TEST_F(SyncWorldTest, EditorsOfferTheSupportedEntriesWithRangesFromTheResolution) {
  const struct {
    const char* port;
    uint64_t number;
    std::vector<int> functions, startLines;
    int inputMaximum, outputMinimum, outputMaximum;
  } rows[] = {
      {"sim:8", kFine, {0, 4}, {0, 1}, 65535 * 100, -32768 * 100, 32767 * 100},
      // 65535 × 100,000 µs and −32768 × 100,000 µs leave the int range: clamped.
      {"sim:9", kCoarse, {0, 4}, {0}, INT_MAX, INT_MIN, INT_MAX},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.port);
    BrioDevice& d = device(r.port, r.number);
    SyncOptionsPage page(d);
    auto* functions = page.findChild<QComboBox*>(QStringLiteral("functionComboBox"));
    auto* lines = page.findChild<QComboBox*>(QStringLiteral("lineComboBox"));
    auto* offset = page.findChild<QSpinBox*>(QStringLiteral("offsetSpinBox"));
    auto* pulse = page.findChild<QSpinBox*>(QStringLiteral("pulseWidthSpinBox"));
    EXPECT_EQ(itemData(functions), r.functions);
    page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    ASSERT_EQ(page.currentSetting().function, 0);
    EXPECT_EQ(itemData(lines), r.startLines);
    EXPECT_EQ(pulse->minimum(), 0);
    EXPECT_EQ(pulse->maximum(), r.inputMaximum);
    EXPECT_EQ(offset->minimum(), 0);  // a delay on an input line
    EXPECT_EQ(offset->maximum(), r.inputMaximum);
    // Interval Transition Measurement on Out 1: an offset either way.
    functions->setCurrentIndex(1);
    EXPECT_EQ(page.currentSetting().function, 4);
    EXPECT_EQ(itemData(lines), std::vector<int>{9});
    EXPECT_EQ(offset->minimum(), r.outputMinimum);
    EXPECT_EQ(offset->maximum(), r.outputMaximum);
  }
  // An empty supported list offers no function.
  BrioDevice& none = device("sim:10", kNone);
  SyncOptionsPage page(none);
  EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("functionComboBox"))->count(), 0);
  EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("lineComboBox"))->count(), 0);
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  EXPECT_EQ(page.model()->rowCount(), 1);
  EXPECT_EQ(page.currentSetting().function, 0);  // "Start Recording (In)"
  EXPECT_EQ(page.currentSetting().line, 0);
  EXPECT_FALSE(page.findChild<QSpinBox*>(QStringLiteral("pulseWidthSpinBox"))->isVisibleTo(&page));
  EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SyncWorldTest, RefusedListIsReported) {
  BrioDevice& d = device("sim:8", kFine);
  SyncOptionsPage page(d);
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 0, 0x2C};  // the synchronisation list
  ASSERT_TRUE(ZvSimulator_injectFault("sim:8", &refuse));
  const ZvSyncSettingArray before = d.syncSettings();
  page.apply();
  EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Error: Invalid settings.")});
  const ZvSyncSettingArray after = d.syncSettings();
  EXPECT_EQ(ZvArray_compare(&after, &before), 0);
}

TEST_F(SyncWorldTest, KtaXReceiverClockCorrectedOnYes) {
  BrioDevice& d = device("sim:11", kKtaX);
  const ZvDeviceId id = d.deviceId();
  ASSERT_TRUE(ZvDeviceId_isKtaX(&id) && ZvDeviceId_isGnss(&id));
  SyncOptionsPage page(d);
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  ASSERT_EQ(page.currentSetting().function, 0);  // Start Recording on In 1
  ASSERT_EQ(page.currentSetting().line, 0);
  ZvSyncSettingArray expected = page.model()->syncSettings();
  ASSERT_FALSE(isGpsClockSyncEnabledCorrectly(expected, id));
  setGpsClockSync(expected, id);
  prompt.boxAnswers << QMessageBox::Yes;
  page.apply();
  ASSERT_EQ(boxTexts().size(), 1) << boxTexts().join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(boxTexts().first().startsWith(QStringLiteral("Warning: GPS Clock synchronization is not enabled")));
  ZvSyncSettingArray written = d.syncSettings();
  EXPECT_EQ(ZvArray_compare(&written, &expected), 0);
  EXPECT_TRUE(isGpsClockSyncEnabledCorrectly(expected, id));
  EXPECT_TRUE(isGpsClockSyncEnabledCorrectly(written, id));
  bool pps = false, clock = false;
  for (const ZvSyncSetting& s : written) {
    pps = pps || (s.function == 14 && s.line == 8);
    clock = clock || (s.function == 9 && s.line == 5);
  }
  EXPECT_TRUE(pps && clock);
  // Applied again, the list passes the check: no question.
  page.apply();
  EXPECT_EQ(boxTexts().size(), 1);
}

TEST_F(SyncWorldTest, ListOrderSpecialLinesDuplicatesMemoryAndTitles) {
  BrioDevice& d = device("sim:12", kOrder);
  SyncOptionsPage page(d);
  page.show();
  auto* functions = page.findChild<QComboBox*>(QStringLiteral("functionComboBox"));
  auto* lines = page.findChild<QComboBox*>(QStringLiteral("lineComboBox"));
  auto* polarity = page.findChild<QComboBox*>(QStringLiteral("polarityComboBox"));
  auto* skipFactor = page.findChild<QSpinBox*>(QStringLiteral("skipFactorSpinBox"));
  auto* pulse = page.findChild<QSpinBox*>(QStringLiteral("pulseWidthSpinBox"));
  auto* warning = page.findChild<QLabel*>(QStringLiteral("warningLabel"));
  auto* explanation = page.findChild<QLabel*>(QStringLiteral("explanationTextLabel"));
  auto* diagram = page.findChild<SyncRenderArea*>(QStringLiteral("theSyncRenderArea"));
  // A function listed again after another keeps its place; its lines are all of it.
  EXPECT_EQ(itemData(functions), (std::vector<int>{0, 9, 0, 8, 4}));
  QPushButton* add = page.findChild<QPushButton*>(QStringLiteral("addPushButton"));
  add->click();
  EXPECT_TRUE(page.haveChanges());
  EXPECT_EQ(itemData(lines), (std::vector<int>{0, 1, 2}));
  // Line 7: no diagram, the request-data text, skip factor 0.
  skipFactor->setValue(3);
  functions->setCurrentIndex(functions->findData(8));
  ASSERT_EQ(page.currentSetting().line, 7);
  EXPECT_FALSE(diagram->isVisible());
  EXPECT_EQ(explanation->text(), QStringLiteral("Function is triggered by a ReqData TBus message"));
  EXPECT_EQ(page.currentSetting().skipFactor, 0);
  // Line 5: no diagram, no text, polarity 1, skip factor 0, a 250 clock period on a KTa.
  functions->setCurrentIndex(functions->findData(9));
  ASSERT_EQ(page.currentSetting().line, 5);
  EXPECT_FALSE(diagram->isVisible());
  EXPECT_TRUE(explanation->text().isEmpty());
  EXPECT_EQ(page.currentSetting().polarity, 1);
  EXPECT_EQ(page.currentSetting().skipFactor, 0);
  EXPECT_EQ(page.currentSetting().clockPeriod, 250);
  // Per-function memory: back on function 0 its last values return, on its first line.
  functions->setCurrentIndex(0);
  lines->setCurrentIndex(1);
  pulse->setValue(4200);
  polarity->setCurrentIndex(polarity->findData(2));
  functions->setCurrentIndex(functions->findData(4));
  EXPECT_EQ(page.currentSetting().function, 4);
  functions->setCurrentIndex(0);
  EXPECT_EQ(page.currentSetting().pulseWidth, 4200u);
  EXPECT_EQ(page.currentSetting().polarity, 2);
  EXPECT_EQ(page.currentSetting().line, 0);
  // Two entries alike: the warning; a spin box edit empties it, a line change tests again.
  add->click();
  functions->setCurrentIndex(0);
  lines->setCurrentIndex(0);
  EXPECT_FALSE(warning->text().isEmpty());
  pulse->setValue(4300);
  EXPECT_TRUE(warning->text().isEmpty());
  lines->setCurrentIndex(1);
  EXPECT_TRUE(warning->text().isEmpty());
  lines->setCurrentIndex(0);
  EXPECT_FALSE(warning->text().isEmpty());
  // Read-only titles.
  const QString title = page.windowTitle();
  page.setReadOnlyMode(true);
  EXPECT_EQ(page.windowTitle(), title + QStringLiteral(" (READ-ONLY)"));
  page.setReadOnlyMode(true, QStringLiteral("recording"));
  EXPECT_EQ(page.windowTitle(), title + QStringLiteral(" (READ-ONLY, recording)"));
  page.setReadOnlyMode(false);
  EXPECT_EQ(page.windowTitle(), title);
  // Delete marks the page too.
  page.setHaveChanges(false);
  page.findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
  EXPECT_TRUE(page.haveChanges());
}

TEST_F(SyncWorldTest, KtaQStartSamplingDelayStartsAt100) {
  BrioDevice& d = device("sim:13", kKtaQ);
  const ZvDeviceId id = d.deviceId();
  ASSERT_TRUE(ZvDeviceId_isKtaQ(&id));
  SyncOptionsPage page(d);
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  auto* offset = page.findChild<QSpinBox*>(QStringLiteral("offsetSpinBox"));
  ASSERT_EQ(page.currentSetting().function, 11);
  EXPECT_EQ(offset->minimum(), 100);
  auto* functions = page.findChild<QComboBox*>(QStringLiteral("functionComboBox"));
  functions->setCurrentIndex(functions->findData(0));
  EXPECT_EQ(offset->minimum(), 0);  // another input function: no minimum
}

}  // namespace
