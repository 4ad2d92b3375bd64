// The 3-D view of the simulated fifth-generation unit sim:5 with the host filter profile
// "general" of the built 3i library: the box shows each newest packet's host orientation,
// and that orientation follows the tumbling unit (the simulator's truth).
#include <gtest/gtest.h>

#include <cmath>

#include "host_view_helpers.h"
#include "qtapp_environment.h"
#include "threedviewer.h"
#include "views_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace {

class Host3iViewTest : public ViewFixture {
 protected:
  std::vector<const char*> ports() const override { return {"sim:5"}; }
};

TEST_F(Host3iViewTest, ThreeDViewFollowsTheTumblingUnit) {
  const ZvDeviceId id = briotestId(0x03780007);
  BrioDeviceRequester r(*control, id);
  ASSERT_TRUE(r.isValid());
  BrioDevice& d = *r.device();
  ASSERT_TRUE(d.setBrioFilterProfile(ZvString("general"))) << "no host filter library: ZORVEK_FILTER_PATH";
  d.setOptions(ZV_OPTION_ORIENTATION, ZvOption(0));
  auto view = manager->openView(ThreeDView, id).staticCast<ThreeDViewer>();
  ASSERT_TRUE(view && view->widget());
  ThreeDViewWidget& w = *view->widget();
  // The newest packet the device handed on, as the view got it.
  ZvDataPacket newest;
  int packets = 0;
  QObject::connect(&d, &BrioCallback::postProcessed, [&](const ZvDataPacket& p) {
    if (!(p.deviceId == id)) return;
    newest = p;
    ++packets;
  });
  ASSERT_TRUE(d.gotoMeasurement());
  // The box against the truth of the newest packet, at several poses of the tumbling.
  double worst = 0, turned = 0;
  double first[3][3] = {};
  int checks = 0;
  for (int target = 400; target <= 2400; target += 400) {
    ASSERT_TRUE(briotestWait([&] { return packets >= target; }));
    // Two steps of the view's timer show the newest of the two buffered packets.
    w.updateOpenGL();
    w.updateOpenGL();
    ASSERT_TRUE(w.hasValidData()) << target;
    ZvQuaternion q{0, 0, 0, 0};
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&newest, &q, 0));
    double shownOfPacket[3][3];
    matrixOf(q, shownOfPacket);
    // The view shows the packet's orientation (or that of a packet next to it: the view
    // and this handler hear of each packet through signals of their own; one packet of
    // the tumbling is 0.04°).
    EXPECT_LT(angleBetween(w.currentPose().matrix, shownOfPacket), 0.2) << target;
    ZvSimTruth truth;
    ASSERT_TRUE(ZvSimulator_truth("sim:5", newest.sampleCounter, &truth));
    double real[3][3];
    matrixOf(truth.orientation, real);
    if (checks == 0)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) first[i][k] = real[i][k];
    turned = std::max(turned, angleBetween(first, real));
    worst = std::max(worst, angleBetween(w.currentPose().matrix, real));
    ++checks;
  }
  ASSERT_TRUE(d.gotoConfig());
  std::printf("3-D view of sim:5: largest angle to the truth %.3f deg while the unit turned %.1f deg\n", worst,
              turned);
  // It tumbled by tens of degrees, and the box stayed with it (0.03–1.2° measured, the
  // first pose 1 s after the start; a loaded machine gives the larger figures).
  EXPECT_GT(turned, 20.0);
  EXPECT_LT(worst, 3.0);
}

}  // namespace
