// The synchronisation page over simulated devices and its pulse diagram.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>

#include <random>

#include "gpsclocksync.h"
#include "settings_test_helpers.h"
#include "syncoptionsmodel.h"
#include "syncoptionspage.h"
#include "syncrenderarea.h"

namespace {

using SyncPageTest = SettingsFixture;

bool sameSettings(const ZvSyncSettingArray& a, const ZvSyncSettingArray& b) {
  if (a.count() != b.count()) return false;
  for (ZvSize i = 0; i < a.count(); ++i)
    if (a[i].line != b[i].line || a[i].function != b[i].function || a[i].polarity != b[i].polarity ||
        a[i].pulseWidth != b[i].pulseWidth || a[i].offset != b[i].offset || a[i].skipFactor != b[i].skipFactor ||
        a[i].skipFirst != b[i].skipFirst || a[i].clockPeriod != b[i].clockPeriod)
      return false;
  return true;
}

TEST_F(SyncPageTest, EditsAddAndTheClockQuestionOnAReceiver) {
  BrioDevice& d = device("sim:1", kSim1);
  SyncOptionsPage page(d);
  auto* list = page.findChild<QListView*>(QStringLiteral("settingsListView"));
  EXPECT_FALSE(list->currentIndex().isValid());  // no current row after construction
  EXPECT_EQ(page.windowTitle(), QStringLiteral("Synchronization Options for device 02880002"));
  auto* functions = page.findChild<QComboBox*>(QStringLiteral("functionComboBox"));
  ASSERT_GT(functions->count(), 0);
  EXPECT_FALSE(page.haveChanges());
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  EXPECT_TRUE(page.haveChanges());
  const int rows = page.model()->rowCount();
  ASSERT_GT(rows, 0);
  EXPECT_EQ(list->currentIndex().row(), rows - 1);
  EXPECT_EQ(page.currentSetting().function, functions->itemData(0).toInt());
  // The clock period's rate label.
  auto* period = page.findChild<QSpinBox*>(QStringLiteral("clockPeriodSpinBox"));
  auto* hz = page.findChild<QLabel*>(QStringLiteral("clockPeriodHzLabel"));
  const struct {
    int period;
    const char* text;
  } rates[] = {{4, "250 Hz"}, {3, "333.333 Hz"}, {1000, "1 Hz"}, {0, "0 Hz"}};
  for (const auto& r : rates) {
    period->setValue(r.period);
    EXPECT_EQ(hz->text(), QString::fromLatin1(r.text)) << r.period;
  }
  // sim:1 has a receiver and is neither a KTa X nor a KtaQ: the check always fails. No keeps
  // the list; Yes writes the correction with row 0 current.
  ASSERT_FALSE(isGpsClockSyncEnabledCorrectly(page.model()->syncSettings(), d.deviceId()));
  const ZvSyncSettingArray edited = page.model()->syncSettings();
  prompt.boxAnswers << QMessageBox::No;
  page.apply();
  ASSERT_FALSE(prompt.calls().empty());
  EXPECT_EQ(prompt.calls().back().title, QStringLiteral("Warning"));
  if (sameSettings(d.syncSettings(), edited)) {
    SUCCEED();
  } else {
    ADD_FAILURE() << "the list was not written unchanged";
  }
  prompt.boxAnswers << QMessageBox::Yes;
  const size_t before = prompt.calls().size();
  page.apply();
  // sim:1 takes the receiver-clock line: the corrected list is written without an error,
  // and the page shows the device's list.
  for (size_t i = before; i < prompt.calls().size(); ++i)
    EXPECT_NE(prompt.calls()[i].title, QStringLiteral("Error")) << prompt.calls()[i].text.toStdString();
  EXPECT_FALSE(sameSettings(d.syncSettings(), edited));
  EXPECT_TRUE(sameSettings(page.model()->syncSettings(), d.syncSettings()));
}

TEST_F(SyncPageTest, RefusedPauseWritesNothing) {
  BrioDevice& d = device("sim:0", kSim0);
  SyncOptionsPage page(d);
  page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
  ASSERT_TRUE(d.gotoMeasurement());
  const ZvSimFault refuse{ZV_SIM_FAULT_REFUSE_SETTING, 1, 0x30};  // go to configuration
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &refuse));
  const ZvSyncSettingArray before = d.syncSettings();
  page.apply();
  ASSERT_FALSE(prompt.calls().empty());
  EXPECT_EQ(prompt.calls().front().text, QStringLiteral("Device is not ready."));
  EXPECT_TRUE(sameSettings(d.syncSettings(), before));
}

// A diagram rendered into an image with a fixed palette.
QImage render(SyncRenderArea& area) {
  area.resize(600, 150);
  QPalette p;
  p.setColor(QPalette::Dark, QColor(0, 0, 255));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  area.setPalette(p);
  QImage image(600, 150, QImage::Format_ARGB32);
  image.fill(Qt::white);
  area.render(&image);
  return image;
}

bool red(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() > 200 && c.green() < 90 && c.blue() < 90;
}

bool dark(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.blue() > 150 && c.red() < 120;
}

TEST(SyncRenderAreaTest, PulsesArrowsAndLevelsAtTheirPixels) {
  static int argc = 1;
  static char name[] = "syncpage";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  SyncRenderArea area;
  area.setUpdateRate(100);
  area.setFunction(0);
  area.setPolarity(1);
  area.setPulseWidth(1000);
  QImage image = render(area);
  // Input, rising edge, 100 Hz, 1000 µs: a 10-pixel pulse up to y 55 in each frame.
  for (int frame = 0; frame < 5; ++frame) {
    const int x = 50 + 100 * frame;
    EXPECT_TRUE(red(image, x + 5, 55)) << frame;
    EXPECT_TRUE(red(image, x + 50, 135)) << frame;
    EXPECT_FALSE(red(image, x + 50, 55)) << frame;
    EXPECT_TRUE(dark(image, x, 30)) << frame;  // action arrow
  }
  EXPECT_TRUE(red(image, 590, 135));
  // Falling edge: idle at y 55, pulses down to y 135.
  area.setPolarity(2);
  image = render(area);
  EXPECT_TRUE(red(image, 80, 55));
  EXPECT_TRUE(red(image, 55, 135));
  // 20000 µs at 100 Hz is drawn as 9999 µs.
  area.setPulseWidth(20000);
  EXPECT_EQ(area.adjustedPulseWidth(), 9999u);
  // Function 16 or polarity 0: nothing.
  area.setFunction(16);
  image = render(area);
  for (int x = 0; x < 600; x += 7) EXPECT_FALSE(red(image, x, 135) || red(image, x, 55)) << x;
  // Random settings, rates 0 and below among them, paint to the end.
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    area.setUpdateRate(static_cast<int>(rng() % 500) - 50);
    area.setFunction(static_cast<int>(rng() % 17));
    area.setPolarity(static_cast<int>(rng() % 4));
    area.setPulseWidth(rng() % 3 ? rng() % 200000 : 0);
    area.setOffset(static_cast<int>(rng() % 2001) - 1000);
    area.setSkipFirst(static_cast<unsigned short>(rng() % 5));
    area.setSkipFactor(static_cast<unsigned short>(rng() % 5));
    area.setTriggerOnce(rng() % 2);
    area.setInput(rng() % 2);
    area.setStartSampling(rng() % 4 == 0);
    area.setZeroPwMode(static_cast<SyncRenderArea::ZeroPwMode>(rng() % 3));
    render(area);
  }
}

}  // namespace
