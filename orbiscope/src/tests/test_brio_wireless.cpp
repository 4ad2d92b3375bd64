// A wireless station and its units through the device control: unit signals, battery
// answers, deleting a master with its children.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "brio_test_helpers.h"
#include "ktcinfo.h"

namespace {

using BrioWirelessTest = BrioFixture;

TEST_F(BrioWirelessTest, UnitsConnectAndAnswerBattery) {
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId master = briotestId(kSim3);
  EXPECT_EQ(control->wirelessMasterIds().count(), 1u);
  EXPECT_TRUE(control->isMasterDevice(master));
  BrioDeviceRequester r(*control, master);
  ASSERT_TRUE(r.isValid());
  const ZvDeviceIdArray children = r.device()->childDeviceIds();
  ASSERT_EQ(children.count(), 3u);
  EXPECT_TRUE(r.device()->getFirstChildDeviceId() == children[0]);
  // Both handlers are connected before the radio is switched on, so no early connection signal is
  // missed.
  std::vector<KtcInfo> connected, battery;
  QObject::connect(control.get(), &BrioCallback::ktcConnected, [&](KtcInfo i) { connected.push_back(i); });
  QObject::connect(control.get(), &BrioCallback::batteryLevelChanged, [&](KtcInfo i) { battery.push_back(i); });
  ASSERT_TRUE(r.device()->enableRadio(11));
  EXPECT_TRUE(r.device()->isRadioEnabled());
  EXPECT_TRUE(control->isRadioEnabled(master));
  // The units join some time after enableRadio returns, so the test waits for one signal from each
  // of the three.
  ASSERT_TRUE(briotestWait([&] { return connected.size() == 3; }, 5000));
  for (const KtcInfo& i : connected) {
    EXPECT_TRUE(i.masterId == master);
    EXPECT_EQ(i.connectivityState, ZV_CONNECTIVITY_WIRELESS);
    EXPECT_TRUE(ZvDeviceId_isKtc(&i.deviceId));
  }
  const ZvDeviceId unit = children[0];
  EXPECT_TRUE(control->getMasterId(unit) == master);
  EXPECT_TRUE(control->isDeviceWireless(unit));
  EXPECT_FALSE(control->isMasterDevice(unit));
  EXPECT_TRUE(control->isVizAndLogAllowedForDevice(unit));
  {
    // A scope of its own, so the unit's wrapper is released before the battery request that
    // follows.
    BrioDeviceRequester u(*control, unit);
    EXPECT_TRUE(u.device()->masterId() == master);
    EXPECT_EQ(u.device()->connectivityState(), ZV_CONNECTIVITY_WIRELESS);
  }
  // Asked from a worker thread, answered on the GUI thread.
  bool asked = false;
  // Joined at once, so asked is written before it is read. Only the request runs on the other
  // thread; its answer comes later as a signal, hence the wait.
  std::thread([&] { asked = control->requestBatteryLevel(unit); }).join();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(briotestWait([&] { return !battery.empty(); }, 5000));
  EXPECT_TRUE(battery[0].deviceId == unit);
  EXPECT_GT(battery[0].batteryLevel, 0);
  r.device()->disableRadio();
}

// Two signals are recorded, the control's announcement and each wrapper's own closed. Both must
// name the units in the order of childDeviceIds and the master last.
TEST_F(BrioWirelessTest, DeletingAMasterDeletesItsUnitsFirst) {
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId master = briotestId(kSim3);
  BrioDevice* m = control->requestDevice(master);
  const ZvDeviceIdArray children = m->childDeviceIds();
  ASSERT_EQ(children.count(), 3u);
  std::vector<BrioDevice*> units;
  // Holds a request on each unit, so that its wrapper exists and can report its closing.
  for (const ZvDeviceId& c : children) units.push_back(control->requestDevice(c));
  std::vector<uint64_t> announced, closed;
  QObject::connect(control.get(), &BrioControl::aboutToCloseDevice,
                   [&](const ZvDeviceId& id) { announced.push_back(id.number); });
  for (BrioDevice* d : units)
    QObject::connect(d, &BrioDevice::closed, [&](const ZvDeviceId& id) { closed.push_back(id.number); });
  QObject::connect(m, &BrioDevice::closed, [&](const ZvDeviceId& id) { closed.push_back(id.number); });
  // The lists are compared right after this call, with no event loop in between, so both signals
  // have to be delivered before it returns.
  control->deleteDeviceAndChildren(master);
  const std::vector<uint64_t> expected = {children[0].number, children[1].number, children[2].number, kSim3};
  EXPECT_EQ(announced, expected);
  EXPECT_EQ(closed, expected);
  // The deleted devices' wrappers are still held by these requests, so the pointers must remain
  // valid until here. Afterwards the master's count has to be back at 0.
  for (BrioDevice* d : units) control->releaseDevice(*d);
  control->releaseDevice(*m);
  EXPECT_EQ(control->requestCount(master), 0);
}

}  // namespace
