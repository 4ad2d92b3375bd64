// Scanning beyond serial ports: a custom channel served by a loop-back client, simulated
// USB and network ports, and the iMAR record.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "devapi_fixture.h"
#include "ports_fixture.h"

namespace {

// A client that carries a custom channel's bytes to the simulated device behind the
// pseudo-terminal and hands the answers back.
class LoopBackClient : public ZvCallback {
 public:
  LoopBackClient(ZvControl* c, const std::string& pty) : m_control(c) {
    m_fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) return;
    termios t;
    tcgetattr(m_fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(m_fd, TCSANOW, &t);
    m_thread = std::thread([this] { run(); });
  }
  ~LoopBackClient() override {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  void onTransmissionRequest(int channel, const ZvByteArray* bytes) override {
    ++requests;
    if (channel == kChannel && m_fd >= 0) (void)!::write(m_fd, bytes->data, bytes->size);
  }
  static constexpr int kChannel = 7;
  std::atomic<int> requests{0};

 private:
  void run() {
    uint8_t b[1024];
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(m_fd, b, sizeof b);
      if (n <= 0) continue;
      ZvByteArray data;
      ZvArray_assign(&data, static_cast<ZvSize>(n), b);
      ZvControl_transmissionReceived(m_control, kChannel, &data);
    }
  }
  ZvControl* m_control;
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class ScanTest : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    for (int i = 0; i < w.deviceCount; ++i) {
      if (std::strcmp(w.devices[i].port, "sim:1") == 0) std::strcpy(w.devices[i].port, "USB:1-4");
      if (std::strcmp(w.devices[i].port, "sim:2") == 0) std::strcpy(w.devices[i].port, "tcp:127.0.0.1:4001");
    }
  }
};

TEST_F(ScanTest, CustomChannelThroughALoopBackClient) {
  const std::string path = firstPty();
  if (path.empty()) GTEST_SKIP() << "no pseudo-terminals here";
  LoopBackClient client(control, path);
  ASSERT_TRUE(client.ok());
  ZvControl_addCallbackHandler(control, client.callbackTable(), 1);
  const int ch = LoopBackClient::kChannel;
  ZvSimulator_clearCallLog();
  // As the scan task does: open to learn the record, close, open again for good.
  ASSERT_TRUE(ZvControl_openCustomPort(control, ch, 1000, 0));
  ZvPortInfo info;
  ASSERT_TRUE(ZvControl_customPortInfo(control, &info, ch));
  EXPECT_STREQ(info.portName, "custom:7");
  EXPECT_EQ(info.baudrate, 1000);
  EXPECT_EQ(info.deviceId.number, 0x02680006u);
  EXPECT_FALSE(ZvControl_openCustomPort(control, ch, 1000, 0));  // already open
  EXPECT_EQ(ZvControl_lastResult(control), ZV_RESULT_PORT_IN_USE);
  ASSERT_TRUE(ZvControl_closeCustomPort(control, ch));
  EXPECT_EQ(ZvControl_deviceCount(control), 0);
  EXPECT_FALSE(ZvControl_customPortInfo(control, &info, ch));

  ASSERT_TRUE(ZvControl_openCustomPort(control, ch, 1000, 1));
  // The call log keeps each open's flag.
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  std::vector<std::string> opens;
  for (const ZvString& l : log)
    if (std::strncmp(l.c_str(), "ZvControl_openCustomPort ", 25) == 0) opens.emplace_back(l.c_str());
  EXPECT_EQ(opens, (std::vector<std::string>{"ZvControl_openCustomPort * 7 1000 0", "ZvControl_openCustomPort * 7 1000 0",
                                             "ZvControl_openCustomPort * 7 1000 1"}));
  ZvDevice* d = ZvControl_device(control, &info.deviceId);
  ASSERT_NE(d, nullptr);
  ZvString name;
  ZvDevice_portName(d, &name);
  EXPECT_STREQ(name.c_str(), "custom:7");
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 20; }));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  EXPECT_GT(client.requests.load(), 3);
  ZvDevice_addRef(d);  // borrowed pointers go with the device
  ASSERT_TRUE(ZvControl_closeCustomPort(control, ch));
  EXPECT_FALSE(ZvDevice_isValid(d));
  ZvDevice_release(d);
  EXPECT_FALSE(ZvControl_closeCustomPort(control, ch));
  ZvControl_removeCallbackHandler(control, client.callbackTable(), 1);
}

TEST_F(ScanTest, CustomChannelWithoutAClientFindsNothing) {
  // Nobody carries the bytes (as in the mapping wizard): the open fails after the probe.
  EXPECT_FALSE(ZvControl_openCustomPort(control, 3, 1000, 0));
  EXPECT_EQ(ZvControl_lastResult(control), ZV_RESULT_NO_ANSWER);
  ZvPortInfo info;
  EXPECT_FALSE(ZvControl_customPortInfo(control, &info, 3));
  ZvByteArray junk;
  ZvArray_assign(&junk, 3, "abc");
  ZvControl_transmissionReceived(control, 3, &junk);  // no channel: dropped
  const ZvPortInfo p = simPort("custom:3");
  EXPECT_FALSE(ZvControl_openPort_1(control, &p, 0, 0));  // only through openCustomPort
}

TEST_F(ScanTest, SimulatedUsbAndNetworkPorts) {
  ZvPortInfoArray usb, serial, found;
  ZvScanner_enumerateUsbDevices(&usb);
  ASSERT_EQ(usb.count(), 1u);
  EXPECT_STREQ(usb[0].portName, "USB:1-4");
  ZvScanner_enumerateSerialPorts(&serial, 1);
  EXPECT_EQ(findPort(serial, "USB:1-4"), nullptr);
  EXPECT_EQ(findPort(serial, "tcp:127.0.0.1:4001"), nullptr);
  EXPECT_NE(findPort(serial, "sim:0"), nullptr);

  brioDisableNetworkScanning();
  ZvScanner_scanPorts(&found, ZV_BAUD_AUTO, 100, 1, 1);
  EXPECT_EQ(findPort(found, "tcp:127.0.0.1:4001"), nullptr);
  const ZvPortInfo* u = findPort(found, "USB:1-4");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->deviceId.number, 0x02880002u);
  brioEnableNetworkScanning();
  ZvScanner_scanPorts(&found, ZV_BAUD_AUTO, 100, 1, 1);
  brioDisableNetworkScanning();
  const ZvPortInfo* t = findPort(found, "tcp:127.0.0.1:4001");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->deviceId.number, 0x06780003u);
  ASSERT_TRUE(ZvControl_openPort_1(control, t, 0, 0));
  ZvDevice* d = ZvControl_device(control, &t->deviceId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZvDevice_deviceState(d), ZV_DEVICE_STATE_CONFIGURATION);
}

// A machine too busy to run the simulated devices' threads in time: each of them is held
// in a signal handler for longer than the host's time-out. Their answers are on the way,
// so neither the scan's probe (100 ms) nor a request (2000 ms) gives up on them.
std::atomic<int> g_held{0};
std::atomic<long> g_holdMs{0};

void holdThisThread(int) {
  ++g_held;
  const long ms = g_holdMs.load();
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0) {
  }
}

// Holds every simulated device's thread for ms; returns once all of them are held.
bool holdDeviceThreads(long ms) {
  struct sigaction a {};
  a.sa_handler = holdThisThread;
  sigemptyset(&a.sa_mask);
  if (sigaction(SIGUSR2, &a, nullptr) != 0) return false;
  g_held = 0;
  g_holdMs = ms;
  int sent = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "zvapi sim") continue;
      if (syscall(SYS_tgkill, getpid(), std::atoi(e->d_name), SIGUSR2) == 0) ++sent;
    }
    closedir(d);
  }
  while (g_held.load() < sent) std::this_thread::yield();
  return sent > 0;
}

TEST_F(ScanTest, DevicesHeldUpLongerThanTheTimeOutAreStillFoundAndAnswer) {
  ZvPortInfo p;
  std::strcpy(p.portName, "sim:0");
  ASSERT_EQ(ZvScanner_scanPort(&p, ZV_BAUD_115200, 100, 0), 1);
  const uint32_t number = p.deviceId.number;
  // A thread held while it has the device locked also holds up the host's call itself;
  // one held elsewhere does not. Several rounds make the second kind certain.
  ZvPortInfo q;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    q = ZvPortInfo();
    std::strcpy(q.portName, "sim:0");
    ASSERT_TRUE(holdDeviceThreads(300));
    EXPECT_EQ(ZvScanner_scanPort(&q, ZV_BAUD_115200, 100, 0), 1);
    EXPECT_EQ(q.deviceId.number, number);
  }
  ASSERT_TRUE(ZvControl_openPort_1(control, &q, 0, 0));
  ZvDevice* d = ZvControl_device(control, &q.deviceId);
  ASSERT_NE(d, nullptr);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(holdDeviceThreads(2500));
    EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
    ASSERT_TRUE(holdDeviceThreads(2500));
    EXPECT_TRUE(ZvDevice_gotoConfig(d));
  }
}

// The simulator's call log: outermost calls with their arguments and the messages the
// simulated device answered, in the order they happened.
TEST_F(ScanTest, CallLogKeepsCallsAndAnsweredMessagesInOrder) {
  ZvSimulator_clearCallLog();
  ZvPortInfo port = simPort("sim:0");
  ASSERT_TRUE(ZvScanner_scanPort(&port, ZV_BAUD_115200, 500, 0));
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ZvDevice_setLocationId(d, 7));
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  std::vector<std::string> lines;
  for (const ZvString& l : log) lines.emplace_back(l.c_str());
  auto find = [&](const std::string& line, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == line) return i;
    return lines.size();
  };
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  const size_t scan = find("ZvScanner_scanPort sim:0 " + std::to_string(ZV_BAUD_115200) + " 500 0", 0);
  ASSERT_LT(scan, lines.size());
  // The scan's probe reaches the device after the call began.
  EXPECT_NE(std::find_if(lines.begin() + long(scan), lines.end(),
                         [](const std::string& l) { return l.rfind("sim:0 received 0x", 0) == 0; }),
            lines.end());
  const size_t opened = find("ZvControl_openPort_1 * sim:0", scan);
  ASSERT_LT(opened, lines.size());
  const size_t call = find("ZvDevice_setLocationId 02680001 7", opened);
  ASSERT_LT(call, lines.size());
  const size_t frame = find("sim:0 received 0x62", call);
  ASSERT_LT(frame, lines.size());
  // One 0x62 after the call (the open read the location id as well).
  EXPECT_EQ(std::count(lines.begin() + long(call), lines.end(), "sim:0 received 0x62"), 1);
  EXPECT_EQ(count("ZvDevice_setLocationId 02680001 7"), 1);
  // Calls made inside a logged call are not logged themselves.
  EXPECT_EQ(count("ZvControl_openPort_1 * sim:0"), 1);

  ZvSimulator_clearCallLog();
  ZvSimulator_callLog(&log);
  EXPECT_EQ(log.count(), 0u);
}

// A Vestpack with two KTb units on its bus: one child per bus id, found at open.
class VestpackTest : public SimFixture {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    ZvSimDeviceConfig v = w.devices[0];
    std::strcpy(v.port, "sim:6");
    v.id = ZvDeviceId_make(0x00D00010, "Vestpack-A1G2");
    v.onboardOrientation = 0;
    v.unitCount = 2;
    v.units[0] = ZvDeviceId_make(0x01100011, "KTb-A2G4");
    v.units[1] = ZvDeviceId_make(0x01100012, "KTb-A2G4");
    v.outputCount = 0;
    v.output[v.outputCount++] = ZvOutputConfiguration{ZV_DID_PACKET_COUNTER, 0xFFFF};
    v.output[v.outputCount++] = ZvOutputConfiguration{ZV_DID_ACCELERATION, 100};
    w.devices[w.deviceCount++] = v;
  }
};

TEST_F(VestpackTest, OneChildPerBusId) {
  ZvPortInfo port;
  std::strcpy(port.portName, "sim:6");
  ASSERT_TRUE(ZvScanner_scanPort(&port, ZV_BAUD_AUTO, 100, 0));
  EXPECT_TRUE(ZvDeviceId_isVestpack(&port.deviceId));
  ZvDevice* v = open("sim:6");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(ZvDevice_isMasterDevice(v));
  EXPECT_FALSE(ZvDevice_enableRadio(v, 11));  // no radio on a bus
  ZvDevicePtrArray kids;
  ZvDevice_children(v, &kids);
  ASSERT_EQ(kids.count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ZvDeviceId id = ZvDevice_deviceId(kids[i]);
    EXPECT_EQ(id.number, 0x01100011u + i);
    EXPECT_STREQ(id.productCode, "KTb-A2G4");
    EXPECT_TRUE(ZvDeviceId_isKtb(&id));
    EXPECT_EQ(ZvDevice_busId(kids[i]), static_cast<int>(i + 1));
    EXPECT_EQ(ZvDevice_connectivityState(kids[i]), ZV_CONNECTIVITY_DOCKED);
  }
  ASSERT_TRUE(ZvDevice_gotoMeasurement(v));
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 40; }));
  ASSERT_TRUE(ZvDevice_gotoConfig(v));
  std::lock_guard<std::mutex> l(recorder.mutex);
  std::set<uint64_t> from;
  for (const ZvDataPacket& p : recorder.packets) from.insert(p.deviceId.number);
  EXPECT_EQ(from, (std::set<uint64_t>{0x01100011u, 0x01100012u}));
}

TEST(ScanImar, RecordFromTheSettingsAlone) {
  ZvPortInfo out;
  const ZvString port("/dev/ttyS3");
  ASSERT_TRUE(ZvScanner_scanImar(&port, ZV_BAUD_115200, 1, &out));
  EXPECT_STREQ(out.portName, "/dev/ttyS3");
  EXPECT_EQ(out.baudrate, ZV_BAUD_115200);
  EXPECT_NE(std::string(out.deviceId.productCode).find("iMAR"), std::string::npos);
  const ZvString empty("");
  EXPECT_FALSE(ZvScanner_scanImar(&empty, ZV_BAUD_115200, 0, &out));
  EXPECT_FALSE(ZvScanner_scanImar(nullptr, ZV_BAUD_115200, 0, &out));
}

}  // namespace

namespace {

// With the machine's ports hidden only the world's serial ports are listed, sorted.
TEST(ScanSystemPortsHidden, OnlyTheWorldsPortsAreListed) {
  ZvSimulator_setSystemPortsHidden(1);
  ZvSimWorld empty{};
  ASSERT_EQ(ZvSimulator_configure(&empty), ZV_RESULT_OK);
  ZvPortInfoArray ports;
  ZvScanner_enumerateSerialPorts(&ports, 0);
  EXPECT_EQ(ports.count(), 0u);
  ZvScanner_scanPorts(&ports, ZV_BAUD_115200, 200, 0, 1);
  EXPECT_EQ(ports.count(), 0u);
  ZvSimWorld def;
  ZvSimulator_defaultWorld(&def);
  ASSERT_EQ(ZvSimulator_configure(&def), ZV_RESULT_OK);
  ZvStringArray names;
  ZvSimulator_portNames(&names);
  std::set<std::string> expected;
  for (const ZvString& n : names)
    if (std::strncmp(n.c_str(), "sim:", 4) == 0 || std::strncmp(n.c_str(), "/dev/", 5) == 0) expected.insert(n.c_str());
  ZvScanner_enumerateSerialPorts(&ports, 0);
  std::vector<std::string> listed;
  for (const ZvPortInfo& p : ports) listed.emplace_back(p.portName);
  EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(listed.size(), 8u);
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}

}  // namespace
