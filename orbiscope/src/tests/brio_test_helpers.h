// Shared pieces of the device access layer tests: a Qt application, a simulated world
// and a control with ports opened through the interface.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "briocontrol.h"
#include "briodevice.h"
#include "briodevicerequester.h"
#include "zorvekdeviceapi/zvsimulator.h"

inline ZvPortInfo briotestPort(const char* name) {
  ZvPortInfo p;
  std::strncpy(p.portName, name, sizeof p.portName - 1);
  p.baudrate = ZV_BAUD_115200;
  return p;
}

// Runs the event loop until cond holds or ms have passed (an upper bound for a stuck run
// only: generous, so that a loaded machine gives the same verdict).
// What the simulated devices send reaches the GUI thread through its queue, behind all
// that was queued before it; on a loaded machine that can take long. A wait ends as soon as
// its condition holds; this only bounds a wait for something that never comes.
constexpr int kArrivalMs = 120000;

inline bool briotestWait(const std::function<bool()>& cond, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

inline ZvDeviceId briotestId(uint64_t number) { return ZvDeviceId_make(number); }

class BrioFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZORVEK_SIM", "default", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "brio_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
      QCoreApplication::setOrganizationName(QStringLiteral("brio_test"));
      QCoreApplication::setApplicationName(QStringLiteral("brio_test"));
    }
  }
  void SetUp() override {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    adjustWorld(w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    control = std::make_unique<BrioControl>();
  }
  void TearDown() override {
    control.reset();
    QCoreApplication::processEvents();
    ZvSimulator_reset();
  }
  virtual void adjustWorld(ZvSimWorld&) {}
  bool open(const char* port) {
    const ZvPortInfo p = briotestPort(port);
    return ZvControl_openPort_1(control->zvControl(), &p, 0, 0) != 0;
  }
  std::unique_ptr<BrioControl> control;
};

// Ids of the built-in world.
constexpr uint64_t kSim0 = 0x02680001, kSim1 = 0x02880002, kSim2 = 0x06780003, kSim3 = 0x00C20004;
