// The serial driver end to end: a simulated device behind a pseudo-terminal is found by
// enumeration and scanning (its speed detected), opened, and measures through termios.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "devapi_fixture.h"
#include "ports_fixture.h"
#include "port_enum.h"
#include "port_probe.h"
#include "serial.h"

namespace {

// The pseudo-terminal copy of sim:0 listens at 921600, so detection has to move on.
class SerialTest : public SimFixture {
 protected:
  // Devices are matched by the placeholder "pty", as the real path is known only once the
  // simulator has created the terminal. The others keep their speeds, which is why sim:2 is still
  // expected at 115200.
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i)
      if (std::strcmp(w.devices[i].port, "pty") == 0) w.devices[i].lineBaud = ZV_BAUD_921600;
  }
  void SetUp() override {
    SimFixture::SetUp();
    pty = firstPty();
    if (pty.empty()) GTEST_SKIP() << "no pseudo-terminals here";
  }
  // Path of the simulated terminal; not empty in any test body, since SetUp skips the test
  // otherwise.
  std::string pty;
};

TEST_F(SerialTest, EnumeratedAndScannedWithItsSpeed) {
  ZvPortInfoArray ports;
  ZvScanner_enumerateSerialPorts(&ports, 0);
  ASSERT_NE(findPort(ports, pty), nullptr);
  ASSERT_NE(findPort(ports, "sim:0"), nullptr);
  // Strictly less, so the list must be sorted and also free of duplicates.
  for (size_t i = 1; i < ports.count(); ++i) EXPECT_LT(std::strcmp(ports[i - 1].portName, ports[i].portName), 0);

  ZvPortInfoArray found;
  ZvScanner_scanPorts(&found, ZV_BAUD_AUTO, 100, 1, 1);
  // Points into found, so found must not be filled again while p is in use.
  const ZvPortInfo* p = findPort(found, pty);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->deviceId.number, 0x02680006u);
  EXPECT_STREQ(p->deviceId.productCode, "KTa-300-A2G4");
  EXPECT_EQ(p->baudrate, ZV_BAUD_921600);
  const ZvPortInfo* s = findPort(found, "sim:2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->deviceId.number, 0x06780003u);
  EXPECT_EQ(s->baudrate, ZV_BAUD_115200);

  // One port at a given speed: the right one answers, a wrong one does not.
  ZvPortInfo one;
  std::strncpy(one.portName, pty.c_str(), sizeof one.portName - 1);
  EXPECT_EQ(ZvScanner_scanPort(&one, ZV_BAUD_115200, 100, 0), 0);
  ASSERT_EQ(ZvScanner_scanPort(&one, ZV_BAUD_921600, kPtyAnswerMs, 0), 1);
  EXPECT_EQ(one.deviceId.number, 0x02680006u);
  ZvPortInfo nothing;
  // This opens like a device but is no terminal, so the scan has to end without a find.
  std::strncpy(nothing.portName, "/dev/null", sizeof nothing.portName - 1);
  EXPECT_EQ(ZvScanner_scanPort(&nothing, ZV_BAUD_AUTO, 20, 0), 0);
}

TEST_F(SerialTest, MeasuresThroughTermiosAndKeepsThePortToItself) {
  ZvPortInfo port;
  std::strncpy(port.portName, pty.c_str(), sizeof port.portName - 1);
  port.baudrate = ZV_BAUD_AUTO;  // detected at open
  ASSERT_TRUE(ZvControl_openPort_1(control, &port, 0, 0));
  const ZvDeviceId id = ZvDeviceId_make(0x02680006, "KTa-300-A2G4");
  ZvDevice* d = ZvControl_device(control, &id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZvDevice_serialBaudRate(d), ZV_BAUD_921600);
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_CONFIGURATION);

  // A second control cannot have the port.
  ZvControl* other = ZvControl_construct();
  // With the speed given, the second open has nothing to detect, and its refusal comes down to the
  // port being taken.
  port.baudrate = ZV_BAUD_921600;
  EXPECT_FALSE(ZvControl_openPort_1(other, &port, 0, 0));
  EXPECT_EQ(ZvControl_lastResult(other), ZV_RESULT_PORT_IN_USE);
  ZvResultValue r;
  // The driver refuses the port by itself as well, without a control involved: it returns null and
  // puts the reason in r.
  EXPECT_EQ(zvapi::openSerialTransport(pty, ZV_BAUD_921600, 36, &r), nullptr);
  EXPECT_EQ(r, ZV_RESULT_PORT_IN_USE);
  ZvControl_destruct(other);

  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 40; }));
  // A frame with a bad checksum in the stream is dropped; the next one is read.
  ZvSimFault corrupt{ZV_SIM_FAULT_CORRUPT_FRAME, 5, 0};
  ASSERT_TRUE(ZvSimulator_injectFault(pty.c_str(), &corrupt));
  // Counted after the fault is set, so the 40 further packets show that the stream carries on past
  // the bad frame.
  const size_t before = recorder.packetCount();
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 40; }));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  std::lock_guard<std::mutex> l(recorder.mutex);
  int gaps = 0;
  for (size_t i = 1; i < recorder.packets.size(); ++i) {
    // Counters 10, 11, 13 give steps 1 and 2, and the 2 means one packet is missing. A repeated or
    // backward counter fails the lower bound, and two packets lost in a row fail the upper one.
    const int64_t step = recorder.packets[i].sampleCounter - recorder.packets[i - 1].sampleCounter;
    EXPECT_GE(step, 1);
    EXPECT_LE(step, 2);
    if (step == 2) ++gaps;
  }
  // One corrupted frame must cost exactly one packet, and the recorder's missed count has to agree
  // with the hole in the counters.
  EXPECT_EQ(gaps, 1);
  EXPECT_EQ(recorder.missed.load(), 1);
  ZvQuaternion q;
  EXPECT_TRUE(ZvDataPacket_orientationQuaternion(&recorder.packets.back(), &q, ZV_CS_ENU));
}

TEST_F(SerialTest, UnpluggedPortDestroysItsDevice) {
  ZvPortInfo port;
  std::strncpy(port.portName, pty.c_str(), sizeof port.portName - 1);
  port.baudrate = ZV_BAUD_921600;
  ASSERT_TRUE(ZvControl_openPort_1(control, &port, 0, 0));
  ZvDevice* d = ZvControl_device(control, nullptr);
  ASSERT_NE(d, nullptr);
  // Without a reference of its own the test could not ask d whether it is valid after the control
  // has dropped the device.
  ZvDevice_addRef(d);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ZvSimulator_reset();  // the far side of the terminal goes away
  // The loss is noticed in the background, so the test waits for the callback before it looks at
  // the device and the count.
  ASSERT_TRUE(waitFor([&] { return recorder.destroyed.load() == 1; }));
  EXPECT_EQ(recorder.destroyedWhileValid.load(), 1);
  EXPECT_FALSE(ZvDevice_isValid(d));
  EXPECT_EQ(ZvControl_deviceCount(control), 0);
  ZvDevice_release(d);
}

TEST_F(SerialTest, BadNamesAndSpeedsAreRefused) {
  ZvResultValue r;
  EXPECT_EQ(zvapi::openSerialTransport("/dev/does-not-exist", ZV_BAUD_115200, 36, &r), nullptr);
  EXPECT_EQ(r, ZV_RESULT_PORT_NOT_OPENED);
  EXPECT_EQ(zvapi::openSerialTransport("/dev/null", ZV_BAUD_115200, 36, &r), nullptr);  // not a terminal
  EXPECT_EQ(r, ZV_RESULT_PORT_NOT_OPENED);
  // The port itself is good and free here, so only the speed can be the reason. The same port
  // opens further down, which shows that the refused attempt did not keep it.
  EXPECT_EQ(zvapi::openSerialTransport(pty, 12345, 36, &r), nullptr);
  EXPECT_EQ(r, ZV_RESULT_PORT_NOT_OPENED);
  // Every line option on a pseudo-terminal: what its driver lacks is left out.
  std::unique_ptr<zvapi::Transport> t = zvapi::openSerialTransport(pty, ZV_BAUD_921600, 0x25, &r);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->baudRate(), ZV_BAUD_921600);
  ZvDeviceId id;
  EXPECT_TRUE(zvapi::probeDevice(*t, 200, &id));
  EXPECT_EQ(id.number, 0x02680006u);
}

// Enumeration on this machine: never a terminal without a parent device, except the
// simulator's own; both ways of listing agree.
TEST(SerialEnumeration, ListsOnlyTerminalsWithADevice) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  ZvStringArray sim;
  ZvSimulator_portNames(&sim);
  std::set<std::string> simNames;
  // The simulator's terminals may lie under /dev/pts and have no parent device, so their names are
  // exempt from the checks below.
  for (const ZvString& s : sim) simNames.insert(s.c_str());
  ZvPortInfoArray ports;
  ZvScanner_enumerateSerialPorts(&ports, 0);
  for (const ZvPortInfo& p : ports) {
    const std::string name = p.portName;
    if (simNames.count(name)) continue;
    ASSERT_EQ(name.compare(0, 5, "/dev/"), 0) << name;
    EXPECT_NE(name.compare(0, 9, "/dev/pts/"), 0) << name;
    struct stat st;
    // For /dev/ttyUSB7 this looks at /sys/class/tty/ttyUSB7/device. lstat checks the link itself,
    // whether or not its target can be reached.
    EXPECT_EQ(lstat(("/sys/class/tty/" + name.substr(name.find_last_of('/') + 1) + "/device").c_str(), &st), 0)
        << name;
  }
  std::vector<zvapi::SystemPort> udev, sysfs;
  zvapi::enumerateWithSysfs("/sys", sysfs);
  // Where udev cannot be used this returns false and the comparison is left out. Sets are compared
  // because the order of the two lists does not matter.
  if (zvapi::enumerateWithUdev(udev)) {
    std::set<std::string> a, b;
    for (auto& p : udev) a.insert(p.node);
    for (auto& p : sysfs) b.insert(p.node);
    EXPECT_EQ(a, b);
  }
  ZvSimulator_reset();
}

// The sysfs walk over a made-up tree: a USB converter with its ids, a virtual terminal
// without a device, and a node name too long for a port record.
TEST(SerialEnumeration, SysfsWalkFindsUsbIds) {
  char templ[] = "/tmp/zvsysfsXXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  // Resolves links in the temporary path itself, so that paths resolved inside the tree start with
  // the same root.
  char real[4096];
  ASSERT_NE(realpath(templ, real), nullptr);
  const std::string root = real;
  // A failed ASSERT leaves only this lambda: the command is reported as failed, but the test goes
  // on.
  auto sh = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
  const std::string usb = root + "/devices/pci0000:00/usb1/1-2";
  const std::string port = usb + "/1-2:1.0/ttyUSB7";
  // The directories must exist first, because ofstream creates files but no directories.
  sh("mkdir -p " + port + "/tty/ttyUSB7 " + root + "/class/tty " + root + "/devices/virtual/tty/tty5 " + port +
     "/driver_dir/ftdi_sio");
  // The ids are hexadecimal text without a prefix: "0101" must be read as 0x0101, which is 257,
  // not as 101.
  std::ofstream(usb + "/idVendor") << "5a56\n";
  std::ofstream(usb + "/idProduct") << "0101\n";
  std::ofstream(port + "/tty/ttyUSB7/uevent") << "MAJOR=188\nMINOR=7\nDEVNAME=ttyUSB7\n";
  // A relative link starts from the directory that holds it, so this one leads from tty/ttyUSB7 up
  // to the port directory. The id files lie two levels above that.
  sh("ln -s ../.. " + port + "/tty/ttyUSB7/device");
  sh("ln -s driver_dir/ftdi_sio " + port + "/driver");
  sh("ln -s ../../devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB7/tty/ttyUSB7 " + root + "/class/tty/ttyUSB7");
  // This entry gets no device link, which is what must keep it out of the result.
  std::ofstream(root + "/devices/virtual/tty/tty5/uevent") << "DEVNAME=tty5\n";
  sh("ln -s ../../devices/virtual/tty/tty5 " + root + "/class/tty/tty5");
  const std::string longDir = port + "/tty/ttyLONG";
  sh("mkdir -p " + longDir);
  std::ofstream(longDir + "/uevent") << "DEVNAME=" << std::string(300, 'x') << "\n";
  // The same device link as for ttyUSB7, so only the length of the name can rule this entry out.
  sh("ln -s ../.. " + longDir + "/device");
  sh("ln -s ../../devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB7/tty/ttyLONG " + root + "/class/tty/ttyLONG");

  std::vector<zvapi::SystemPort> out;
  zvapi::enumerateWithSysfs(root, out);
  // Three entries are in class/tty and one may remain; the checks below index it, so a wrong count
  // ends the test here.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].node, "/dev/ttyUSB7");
  EXPECT_TRUE(out[0].usb);
  EXPECT_EQ(out[0].vendor, 0x5A56);
  EXPECT_EQ(out[0].product, 0x0101);
  EXPECT_EQ(out[0].driver, "ftdi_sio");
  sh("rm -rf " + root);
}

}  // namespace
