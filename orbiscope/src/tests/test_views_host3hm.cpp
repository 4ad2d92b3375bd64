// The built-in station sim:3 with its three KTc2 units, as a user runs it in the main
// program: the radio switched on, the host filter profile "human" of the built 3hm
// library chosen for each unit, measurement started on the station and a 3-D view opened
// per unit. Each box shows its unit's newest host orientation, and that orientation
// follows the unit's own tumbling (the simulator's truth of "sim:3/<slot>").
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "host_view_helpers.h"
#include "ktcinfo.h"
#include "qtapp_environment.h"
#include "threedviewer.h"
#include "views_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace {

class Host3hmViewTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:3"}; }
};

// The first unit of the built-in station sits in slot 1.
constexpr uint64_t kFirstUnit = 0x00B4000A;

struct UnitView {
  ZvDeviceId id;
  QSharedPointer<ThreeDViewer> view;
  ZvDataPacket newest;
  int packets = 0;
  double worstShown = 0, worstTilt = 0, turned = 0;
  double first[3][3] = {};
  int checks = 0;
  QImage firstBox, lastBox;  // on a real X screen
};

TEST_F(Host3hmViewTest, EachUnitsThreeDViewFollowsItsTumbling) {
  const ZvDeviceId master = briotestId(kSim3);
  BrioDeviceRequester station(*control, master);
  ASSERT_TRUE(station.isValid());
  const ZvDeviceIdArray children = station.device()->childDeviceIds();
  ASSERT_EQ(children.count(), 3u);
  // The station and its units sample only as the test moves the clock: the measurement
  // starts at the same moment of the units' tumbling however long the set-up took (the
  // filter's tilt error in its first seconds depends on the part of the trajectory it
  // starts on).
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  int connected = 0;
  QObject::connect(control.get(), &BrioCallback::ktcConnected, [&](KtcInfo) { ++connected; });
  ASSERT_TRUE(station.device()->enableRadio(11));
  // The units connect 200 ms after the radio is switched on.
  ZvSimulator_advance(300);
  ASSERT_TRUE(briotestWait([&] { return connected == 3; }, kArrivalMs));

  std::map<uint64_t, UnitView> units;
  std::vector<std::unique_ptr<BrioDeviceRequester>> held;
  for (const ZvDeviceId& id : children) {
    held.push_back(std::make_unique<BrioDeviceRequester>(*control, id));
    ASSERT_TRUE(held.back()->isValid());
    BrioDevice& d = *held.back()->device();
    // The profile list the user picks from holds the 3hm profiles.
    bool offered = false;
    for (const ZvFilterProfile& p : d.availableBrioFilterProfiles()) offered |= std::string(p.label) == "human";
    ASSERT_TRUE(offered) << "no 3hm library: ZORVEK_FILTER_PATH";
    ASSERT_TRUE(d.setBrioFilterProfile(ZvString("human")));
    EXPECT_STREQ(d.brioFilterProfile().label, "human");
    d.setOptions(ZV_OPTION_ORIENTATION, ZvOption(0));
    UnitView& u = units[id.number];
    u.id = id;
    QObject::connect(&d, &BrioCallback::postProcessed, [&u](const ZvDataPacket& p) {
      if (!(p.deviceId == u.id)) return;
      u.newest = p;
      ++u.packets;
    });
    u.view = manager->openView(ThreeDView, id).staticCast<ThreeDViewer>();
    ASSERT_TRUE(u.view && u.view->widget());
  }
  // On a real X screen the boxes are shown side by side and their pictures checked too.
  const bool screen = QGuiApplication::platformName() == QLatin1String("xcb");
  if (screen) {
    mdi->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mdi.get()));
    int x = 0;
    for (auto& entry : units) {
      entry.second.view->window()->setGeometry(x, 0, 380, 380);
      x += 390;
    }
  }
  ASSERT_TRUE(station.device()->gotoMeasurement());
  // Moves the clock on in steps of three samples until every unit has handed on `target`
  // packets, each step waiting for every unit's next packets (the radio loses 1 %).
  const auto measureUntil = [&](int target) {
    const auto behind = [&] {
      for (const auto& entry : units)
        if (entry.second.packets < target) return true;
      return false;
    };
    while (behind()) {
      std::map<uint64_t, int> before;
      for (const auto& entry : units) before[entry.first] = entry.second.packets;
      ZvSimulator_advance(50);
      const bool moved = briotestWait([&] {
        for (const auto& entry : units)
          if (entry.second.packets <= before[entry.first]) return false;
        return true;
      }, kArrivalMs);
      if (!moved) return false;
    }
    return true;
  };

  // 60 Hz: from 4 s (past the filter's validity hold) to 16 s.
  for (int target = 240; target <= 960; target += 180) {
    ASSERT_TRUE(measureUntil(target)) << target;
    for (auto& entry : units) {
      UnitView& u = entry.second;
      SCOPED_TRACE(u.id.number);
      ThreeDViewWidget& w = *u.view->widget();
      w.updateOpenGL();
      w.updateOpenGL();
      ASSERT_TRUE(w.hasValidData()) << target;
      EXPECT_NE(ZvDataPacket_status(&u.newest) & 0x2u, 0u) << target;
      ZvQuaternion q{0, 0, 0, 0};
      ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&u.newest, &q, 0)) << target;
      double ofPacket[3][3];
      matrixOf(q, ofPacket);
      // The shown pose is the packet's, or that of a packet next to it.
      u.worstShown = std::max(u.worstShown, angleBetween(w.currentPose().matrix, ofPacket));
      ZvSimTruth truth;
      const std::string port = "sim:3/" + std::to_string(u.id.number - kFirstUnit + 1);
      ASSERT_TRUE(ZvSimulator_truth(port.c_str(), u.newest.sampleCounter, &truth)) << port;
      double real[3][3];
      matrixOf(truth.orientation, real);
      if (u.checks++ == 0)
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) u.first[i][k] = real[i][k];
      u.turned = std::max(u.turned, angleBetween(u.first, real));
      // Tilt: the box's vertical against the true one.
      const double* up = w.currentPose().matrix[2];
      const double dot = up[0] * real[2][0] + up[1] * real[2][1] + up[2] * real[2][2];
      u.worstTilt = std::max(u.worstTilt, std::acos(std::max(-1.0, std::min(1.0, dot))) * 180.0 / M_PI);
      if (screen) (u.checks == 1 ? u.firstBox : u.lastBox) = w.grabFramebuffer();
    }
  }
  ASSERT_TRUE(station.device()->gotoConfig());
  if (screen) {
    // Each box turned on the screen: many pixels changed between its first and last pose.
    QImage shot(390 * 3, 380, QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    int x = 0;
    for (const auto& entry : units) {
      const UnitView& u = entry.second;
      ASSERT_EQ(u.firstBox.size(), u.lastBox.size());
      int changed = 0;
      for (int y = 0; y < u.firstBox.height(); ++y)
        for (int c = 0; c < u.firstBox.width(); ++c) changed += u.firstBox.pixel(c, y) != u.lastBox.pixel(c, y);
      EXPECT_GT(changed, u.firstBox.width() * u.firstBox.height() / 50) << u.id.number;
      painter.drawImage(x, 0, u.lastBox);
      x += 390;
    }
    painter.end();
    if (const char* file = std::getenv("HOST3HM_SCREENSHOT")) shot.save(QString::fromLocal8Bit(file));
  }
  for (const auto& entry : units) {
    const UnitView& u = entry.second;
    std::printf("unit %08llX: box %.3f deg from its packet, tilt %.3f deg from the truth, turned %.1f deg\n",
                static_cast<unsigned long long>(u.id.number), u.worstShown, u.worstTilt, u.turned);
    EXPECT_LT(u.worstShown, 0.5) << u.id.number;
    EXPECT_GT(u.turned, 20.0) << u.id.number;
    // The built-in units carry a hard and soft iron that "human" leaves uncorrected
    // (no in-use estimation), which costs the first seconds a few degrees of tilt (2.1 to
    // 3.5 with the measurement started 0.3 s after power-on as here; up to 23 where it
    // starts on other parts of the tumbling); with the iron mapped away the filter's own
    // tests hold 2 degrees RMS. A filter that lost a unit is tens of degrees off.
    EXPECT_LT(u.worstTilt, 10.0) << u.id.number;
  }
}

}  // namespace
