// The data views that are not graphs: the 3-D view's math and feeding, the UTC clock
// and the two message views, over simulated devices.
#include <gtest/gtest.h>

#include <QAction>
#include <QLCDNumber>
#include <QLayout>
#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "messagedataviewer.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "threedviewer.h"
#include "utcdatetimeviewer.h"
#include "views_test_helpers.h"
#include "zvmessagedataviewerwidget.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"

namespace {

using Mode = ThreeDViewWidget::ViewMode;

TEST(ThreeDPoseTest, FrameAdjustmentRotationsAndText) {
  const double r = std::sqrt(0.5);
  struct Row {
    const char* name;
    ZvQuaternion q;
    Mode mode;
    double boxAngle;
    double boxAxis[3];
    double axesAngle;
  };
  const Row rows[] = {
      {"identity in NWU", {1, 0, 0, 0}, ThreeDViewWidget::NWU, 0, {1, 0, 0}, 0},
      // NED: turned 180 degrees about the device's x axis (OpenGL z).
      {"identity in NED", {1, 0, 0, 0}, ThreeDViewWidget::NED, 180, {0, 0, 1}, 0},
      // ENU: a quarter turn about the vertical (device z, OpenGL y) the other way.
      {"identity in ENU", {1, 0, 0, 0}, ThreeDViewWidget::ENU, 90, {0, -1, 0}, 0},
      {"w = -1", {-1, 0, 0, 0}, ThreeDViewWidget::NWU, 0, {1, 0, 0}, 0},
      {"|w| above 1", {1 + 1e-7, 0, 0, 0}, ThreeDViewWidget::NWU, 0, {1, 0, 0}, 0},
      {"quarter turn about z", {r, 0, 0, r}, ThreeDViewWidget::NWU, 90, {0, 1, 0}, 90},
  };
  for (const Row& row : rows) {
    const ThreeDPose p = ThreeDViewWidget::pose(row.q, row.mode);
    EXPECT_TRUE(p.valid) << row.name;
    EXPECT_TRUE(std::isfinite(p.boxAngle) && std::isfinite(p.axesAngle)) << row.name;
    EXPECT_NEAR(p.boxAngle, row.boxAngle, 1e-9) << row.name;
    EXPECT_NEAR(p.axesAngle, row.axesAngle, 1e-9) << row.name;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.boxAxis[i], row.boxAxis[i], 1e-9) << row.name << " " << i;
  }
  // The angles and matrix are those of the orientation as received.
  const ThreeDPose turned = ThreeDViewWidget::pose({r, 0, 0, r}, ThreeDViewWidget::NED);
  EXPECT_NEAR(turned.yaw, 90, 1e-9);
  EXPECT_NEAR(turned.matrix[1][0], 1, 1e-12);  // the device's x axis along the second axis
  // Bad orientations are invalid, with finite angles and a zero matrix.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (const ZvQuaternion& q : {ZvQuaternion{nan, 0, 0, 0}, ZvQuaternion{inf, 0, 0, 0}, ZvQuaternion{1, inf, 0, 0}}) {
    const ThreeDPose p = ThreeDViewWidget::pose(q, ThreeDViewWidget::ENU);
    EXPECT_FALSE(p.valid);
    EXPECT_TRUE(std::isfinite(p.boxAngle) && std::isfinite(p.axesAngle));
    EXPECT_EQ(p.roll, 0);
    EXPECT_EQ(p.matrix[0][0], 0);
  }
  EXPECT_EQ(ThreeDViewWidget::overlayText(ThreeDViewWidget::NED, 12.345, -3.26, 179.96),
            QString("Frame:    NED\nRoll :   12.3\nPitch:   -3.3\nYaw  :  180.0"));
}

ZvDataPacket orientationPacket(const ZvQuaternion& q, int frame = ZV_CS_ENU) {
  ZvDataPacket p;
  ZvDataPacket_setOrientationQuaternion(&p, &q, frame);
  return p;
}

class OtherViewsTest : public ViewFixture {
 protected:
  template <typename V>
  QSharedPointer<V> open(ViewType type, uint64_t id = kSim1) {
    return manager->openView(type, briotestId(id)).template staticCast<V>();
  }
};

TEST_F(OtherViewsTest, ThreeDViewFeedsTheTwoNewestOrientationsInItsFrame) {
  auto v = open<ThreeDViewer>(ThreeDView);
  ASSERT_TRUE(v && v->widget());
  ThreeDViewWidget& w = *v->widget();
  EXPECT_EQ(w.windowTitle(), QString("3D Orientation View for KT 02880002"));
  EXPECT_EQ(v->window()->minimumSize(), QSize(200, 230));
  EXPECT_FALSE(w.hasValidData());
  // Five packets (100 Hz, faster than the 30 ms step): the two newest are kept and the
  // step takes the older.
  for (int i = 1; i <= 5; ++i) {
    ZvEuler e{0, 0, 10.0 * i};
    ZvQuaternion q;
    ZvQuaternion_fromEuler(&q, &e);
    v->packetReceived(orientationPacket(q));
  }
  EXPECT_EQ(w.bufferedCount(), 2);
  w.updateOpenGL();
  EXPECT_TRUE(w.hasValidData());
  EXPECT_NEAR(w.currentPose().yaw, 40, 1e-9);
  EXPECT_EQ(w.bufferedCount(), 1);
  w.updateOpenGL();
  EXPECT_NEAR(w.currentPose().yaw, 50, 1e-9);
  // An empty quaternion brings the message back; a packet without orientation is ignored.
  v->packetReceived(orientationPacket({0, 0, 0, 0}));
  v->packetReceived(ZvDataPacket());
  EXPECT_EQ(w.bufferedCount(), 1);
  w.updateOpenGL();
  EXPECT_FALSE(w.hasValidData());
  // Frames by their exact text; anything else is ENU.
  const std::pair<const char*, Mode> frames[] = {
      {"NWU", ThreeDViewWidget::NWU}, {"NED", ThreeDViewWidget::NED}, {"ned", ThreeDViewWidget::ENU}, {"x", ThreeDViewWidget::ENU}};
  for (const auto& f : frames) {
    QSettings().setValue("globalOutputFrame", f.first);
    PlotSettings::invalidate();
    v->packetReceived(orientationPacket({1, 0, 0, 0}));
    EXPECT_EQ(w.viewMode(), f.second) << f.first;
  }
  // NaN and infinite orientations show the message.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    v->packetReceived(orientationPacket({1, 0, 0, 0}));
    w.updateOpenGL();
    w.updateOpenGL();
    ASSERT_TRUE(w.hasValidData());
    ZvDataPacket p;
    const double values[4] = {bad, 0, 0, 0};
    ZvDataPacket_setValues(&p, ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64, values, 4);
    v->packetReceived(p);
    w.updateOpenGL();
    EXPECT_FALSE(w.hasValidData()) << bad;
  }
  QSettings().remove("globalOutputFrame");
  PlotSettings::invalidate();
}

ZvTimeInfo utc(int year, int month, int day, int h, int m, int s, uint32_t ns = 0) {
  ZvTimeInfo t{};
  t.year = uint16_t(year), t.month = uint8_t(month), t.day = uint8_t(day);
  t.hour = uint8_t(h), t.minute = uint8_t(m), t.second = uint8_t(s), t.nanoseconds = ns, t.valid = 7;
  return t;
}

TEST(UtcClockTest, CachingRules) {
  UtcDateTimeWidget w;
  EXPECT_EQ(w.timeText(), QString("00:00:00"));
  EXPECT_EQ(w.dateText(), QString());
  EXPECT_EQ(w.timeDisplay()->digitCount(), 8);
  EXPECT_EQ(w.dateDisplay()->digitCount(), 10);
  // A later time is taken; an earlier one counts.
  w.updateCachedTime(utc(2026, 12, 16, 12, 0, 0, 500000000));
  w.updateCachedTime(utc(2026, 12, 16, 12, 0, 0, 400000000));
  EXPECT_EQ(w.cachedTime(), QTime(12, 0, 0, 500));
  EXPECT_EQ(w.olderTimeCounter(), 1u);
  // Fifty not-later times leave it; the fifty-first is taken.
  for (int i = 1; i < 50; ++i) w.updateCachedTime(utc(2026, 12, 16, 11, 0, 0));
  EXPECT_EQ(w.olderTimeCounter(), 50u);
  EXPECT_EQ(w.cachedTime(), QTime(12, 0, 0, 500));
  w.updateCachedTime(utc(2026, 12, 16, 11, 0, 0));
  EXPECT_EQ(w.cachedTime(), QTime(11, 0, 0));
  EXPECT_EQ(w.olderTimeCounter(), 0u);
  // Nanoseconds of a whole second or more are no time; fields out of range neither.
  w.updateCachedTime(utc(2026, 12, 16, 11, 0, 1, 1000000000u));
  w.updateCachedTime(utc(2026, 12, 16, 24, 0, 0));
  w.updateCachedTime(utc(2026, 12, 16, 11, 61, 0));
  EXPECT_EQ(w.cachedTime(), QTime(11, 0, 0));
  EXPECT_EQ(w.olderTimeCounter(), 3u);

  // The change of day: date and time move together, and a late packet of the old day
  // rolls neither back.
  UtcDateTimeWidget d;
  d.updateCachedTime(utc(2026, 12, 16, 23, 59, 59));
  d.updateCachedTime(utc(2026, 12, 17, 0, 0, 0));
  d.update();
  EXPECT_EQ(d.dateText(), QString("2026-12-17"));
  EXPECT_EQ(d.timeText(), QString("00:00:00"));
  d.updateCachedTime(utc(2026, 12, 16, 23, 59, 59, 900000000));
  EXPECT_EQ(d.cachedDate(), QDate(2026, 12, 17));
  EXPECT_EQ(d.cachedTime(), QTime(0, 0, 0));
  // A date out of range shows empty and leaves the time rule alone.
  d.updateCachedTime(utc(2026, 13, 40, 0, 0, 1));
  EXPECT_EQ(d.dateText(), QString());
  EXPECT_EQ(d.cachedTime(), QTime(0, 0, 1));

  // Year 0 (no valid date): every later time is still taken.
  UtcDateTimeWidget y;
  for (int s = 1; s <= 3; ++s) y.updateCachedTime(utc(0, 0, 0, 10, 0, s));
  EXPECT_EQ(y.cachedTime(), QTime(10, 0, 3));
  EXPECT_EQ(y.olderTimeCounter(), 0u);
  EXPECT_EQ(y.dateText(), QString());
}

// The raw PVT item: big-endian fields, year at 4, month to valid at 6..11, nanoseconds at 16.
ZvDataPacket pvtPacket(int year, int month, int day, int h, int m, int s, int32_t nano) {
  std::vector<uint8_t> b(sizeof(ZvRawGnssPvtData), 0);
  b[3] = 1;  // time of week
  b[4] = uint8_t(year >> 8), b[5] = uint8_t(year);
  b[6] = uint8_t(month), b[7] = uint8_t(day), b[8] = uint8_t(h), b[9] = uint8_t(m), b[10] = uint8_t(s), b[11] = 7;
  const uint32_t n = uint32_t(nano);
  b[16] = uint8_t(n >> 24), b[17] = uint8_t(n >> 16), b[18] = uint8_t(n >> 8), b[19] = uint8_t(n);
  ZvDataPacket p;
  ZvDataPacket_setItem(&p, ZV_DID_GNSS_PVT_DATA, b.data(), ZvSize(b.size()));
  return p;
}

// Each display of the clock looks like a fresh seven-segment number of its size and
// digits showing the expected text.
void expectClockShows(UtcDateTimeWidget& w, const QString& time, const QString& date) {
  w.layout()->activate();
  ASSERT_FALSE(w.timeDisplay()->size().isEmpty());
  w.update();
  const std::pair<QLCDNumber*, QString> displays[] = {{w.timeDisplay(), time}, {w.dateDisplay(), date}};
  for (const auto& d : displays) {
    QLCDNumber fresh(d.first->digitCount());
    fresh.setAttribute(Qt::WA_DontShowOnScreen);
    fresh.setFixedSize(d.first->size());
    fresh.display(d.second);
    const QImage shown = d.first->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, expected) << d.second.toStdString();
  }
}

TEST_F(OtherViewsTest, ClockTakesUtcTimeThenPvtAndKeepsItThroughClears) {
  auto v = open<UtcDateTimeViewer>(UtcTimeView);
  ASSERT_TRUE(v && v->widget());
  UtcDateTimeWidget& w = *v->widget();
  EXPECT_EQ(w.windowTitle(), QString("UTC Date/Time View for KT 02880002"));
  // PVT data is the fallback; a negative nanosecond value counts as 0.
  v->packetReceived(pvtPacket(2026, 12, 17, 6, 30, 15, -20));
  EXPECT_EQ(w.cachedTime(), QTime(6, 30, 15, 0));
  EXPECT_EQ(w.cachedDate(), QDate(2026, 12, 17));
  ZvDataPacket t;
  const ZvTimeInfo later = utc(2026, 12, 17, 6, 30, 16, 250000000);
  ZvDataPacket_setUtcTime(&t, &later);
  v->packetReceived(t);
  EXPECT_EQ(w.cachedTime(), QTime(6, 30, 16, 250));
  // Neither: nothing changes, not even the counter.
  v->packetReceived(ZvDataPacket());
  EXPECT_EQ(w.olderTimeCounter(), 0u);
  manager->clearViews();
  EXPECT_EQ(w.cachedTime(), QTime(6, 30, 16, 250));
  mdi->show();
  expectClockShows(w, "06:30:16", "2026-12-17");
}

// sim:1 under manual time, its clock set to two seconds before a new year: after 2.5 s of
// samples (100 Hz) the view shows the new day's first second.
TEST_F(OtherViewsTest, ClockOfSim1UnderManualTimeShowsTheDevicesDateAndTime) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  auto v = open<UtcDateTimeViewer>(UtcTimeView);
  ASSERT_TRUE(v && v->widget());
  UtcDateTimeWidget& w = *v->widget();
  mdi->show();
  BrioDeviceRequester r(*control, briotestId(kSim1));
  ASSERT_NE(r.device(), nullptr);
  ZvTimeInfo start = utc(2026, 12, 31, 23, 59, 58);
  ASSERT_TRUE(r.device()->setUtcTime(start));
  ASSERT_TRUE(r.device()->gotoMeasurement());
  for (int t = 0; t < 2500; t += 100) ZvSimulator_advance(100);
  // The last sample falls at 00:00:00.5 or just before it.
  ASSERT_TRUE(briotestWait([&] { return w.cachedDate() == QDate(2027, 1, 1) && w.cachedTime() >= QTime(0, 0, 0, 400); }))
      << w.cachedDate().toString(Qt::ISODate).toStdString() << " " << w.cachedTime().toString("hh:mm:ss.zzz").toStdString();
  EXPECT_LE(w.cachedTime(), QTime(0, 0, 0, 500));
  expectClockShows(w, "00:00:00", "2027-01-01");
  EXPECT_TRUE(r.device()->gotoConfig());
}

TEST_F(OtherViewsTest, MessageViewsForwardAndKeepTheirMessages) {
  struct Row {
    ViewType type;
    const char* title;
  };
  for (const Row& r : {Row{DeviceDataView, "Device Data View for KT %1"}, Row{BrioDataView, "BRIO Data View for KT %1"}}) {
    auto a = open<MessageDataViewer>(r.type, kSim0);
    auto b = open<MessageDataViewer>(r.type, kSim1);
    ASSERT_TRUE(a && b && a->messageWidget() && b->messageWidget());
    // Each device its own title, so its own saved geometry.
    EXPECT_EQ(a->messageWidget()->windowTitle(), QString(r.title).arg("02680001"));
    EXPECT_EQ(b->messageWidget()->windowTitle(), QString(r.title).arg("02880002"));
    EXPECT_EQ(a->window()->minimumSize(), QSize(300, 400));
    EXPECT_GE(a->window()->width(), 640);
    EXPECT_GE(a->window()->height(), 640);
    // The interface terminal lists the packet under "Data packets"; the device terminal ignores it.
    ZvMessageTableWidget* listed = nullptr;
    if (auto* brio = qobject_cast<ZvBRIOMessageDataViewerWidget*>(a->messageWidget())) listed = brio->dataPane()->table();
    else if (auto* dev = qobject_cast<ZvDeviceMessageDataViewerWidget*>(a->messageWidget()))
      listed = dev->receivedPane()->table();
    ASSERT_TRUE(listed);
    size_t const expected = r.type == BrioDataView ? 1 : 0;
    a->packetReceived(orientationPacket({1, 0, 0, 0}));
    EXPECT_EQ(listed->numberOfRows(), expected);
    // Clearing the views and a recording start leave them.
    manager->clearViews();
    a->handleDeviceStateChanged(briotestId(kSim0), BrioDeviceState::Recording, BrioDeviceState::StartingRecording);
    EXPECT_EQ(listed->numberOfRows(), expected);
    // Closing clears the terminal's tables.
    QSignalSpy cleared(listed->model(), &QAbstractItemModel::modelReset);
    manager->closeViews(r.type, briotestId(kSim0));
    viewsDrain();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(a->messageWidget(), nullptr);
    EXPECT_EQ(manager->viewCount(r.type), 1u);
    b.clear();
    manager->closeViews(r.type, briotestId(kSim1));
    viewsDrain();
  }
}

}  // namespace

namespace {

TEST(OtherViewsMainWindowTest, ViewMenuOpensTheFourViewTypes) {
  QSettings settings;
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  settings.setValue("advanced/brioDataViewEnabled", true);
  ZvSimulator_reset();
  Orbiscope window;
  QSignalSpy finished(&window, &Orbiscope::hardwareScanFinished);
  window.doScanAllPorts();
  ASSERT_TRUE(finished.wait(30000));
  ViewManager& m = *window.viewManager();
  struct Row {
    const char* action;
    const char* text;
    ViewType type;
  };
  const Row rows[] = {{"actionView0", "3D View", ThreeDView},
                      {"actionView9", "UTC Date/Time View", UtcTimeView},
                      {"actionView12", "Device Data View", DeviceDataView},
                      {"actionBrioDataView", "BRIO Data View", BrioDataView}};
  for (const Row& r : rows) {
    QAction* action = window.findChild<QAction*>(QString::fromLatin1(r.action));
    ASSERT_NE(action, nullptr) << r.action;
    EXPECT_EQ(action->text(), QString::fromLatin1(r.text));
    EXPECT_TRUE(action->isVisible()) << r.action;
    // Enabled once the devices measure.
    ASSERT_TRUE(briotestWait([&] { return action->isEnabled(); }, 15000)) << r.action;
    action->trigger();
    EXPECT_TRUE(action->isChecked()) << r.action;
    EXPECT_GT(m.viewCount(r.type), 0u) << r.action;
  }
  // The boxes turn with the simulated motion; sim:1's clock runs.
  QSharedPointer<ThreeDViewer> box;
  for (const auto& entry : m.findViews(ThreeDView)) box = entry.second.first().staticCast<ThreeDViewer>();
  ASSERT_TRUE(box && box->widget());
  EXPECT_TRUE(briotestWait([&] { return box->widget()->hasValidData(); }, 15000));
  const double yaw = box->widget()->currentPose().yaw;
  EXPECT_TRUE(briotestWait([&] { return box->widget()->currentPose().yaw != yaw; }, 15000));
  auto clock = m.findViews(UtcTimeView).begin()->second.first().staticCast<UtcDateTimeViewer>();
  EXPECT_TRUE(briotestWait([&] { return clock->widget()->cachedDate().isValid(); }, 15000));
  box.clear();
  clock.clear();
  for (const Row& r : rows) window.findChild<QAction*>(QString::fromLatin1(r.action))->trigger();
  EXPECT_TRUE(briotestWait([&] {
    for (const Row& r : rows)
      if (m.viewCount(r.type) != 0) return false;
    return true;
  }));
  window.close();
  ZvSimulator_reset();
}

}  // namespace
