// The mapping session against simulated worlds: scans (custom channels too, with the
// simulator's call log), the registry, recorded input files (also the device
// interface's own writer's), destroyed devices, processing requests and the forwarding
// of device events.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "orv_session_support.h"

using namespace orvtest;

namespace {

// Checks a mapping session against a simulator configured with a world of devices. A test sets up
// the world, creates a session and starts a scan or loads a file. Scans report asynchronously, so
// it polls the client's recorded events before it reads the registry. reset() or destroying the
// session ends outstanding work, after which the recorded events are final and a surplus report
// would show. The simulator and its call log outlive a single session, so tests configure the
// world anew or clear the log before they depend on either.
ZvSimDeviceConfig copyOf(const char* port, const char* newPort) {
  const ZvSimWorld base = baseWorld();
  // The device is copied out before base goes. The port must exist in the base world, as the
  // result is dereferenced at once.
  ZvSimDeviceConfig d = *worldDevice(base, port);
  // strncpy fills the rest of the field with zeros up to the last byte, so a shorter name leaves
  // nothing of the old one behind.
  std::strncpy(d.port, newPort, sizeof d.port - 1);
  return d;
}

// Two single devices on sim:0 and sim:1.
void twoSingles(ZvSimWorld& w) {
  w.deviceCount = 2;
  w.devices[0] = copyOf("sim:0", "sim:0");
  w.devices[1] = copyOf("sim:1", "sim:1");
}

// Keeps the registry's order, so comparing with an expected list checks the order as well as the
// content.
std::vector<uint64_t> registered(ZvOrv& s) {
  std::vector<uint64_t> ids;
  for (OrvInfo* r : s.devices()) ids.push_back(r->m_deviceId.number);
  return ids;
}

// The simulator's call log, a line each.
std::vector<std::string> callLog() {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  std::vector<std::string> lines;
  for (const ZvString& l : log) lines.emplace_back(l.c_str());
  return lines;
}

size_t callCount(const std::string& name) {
  size_t n = 0;
  // Matches the whole line or the name followed by a blank, so a longer name that merely begins
  // the same is not counted. The condition adds 0 or 1.
  for (const std::string& l : callLog()) n += l == name || l.rfind(name + " ", 0) == 0;
  return n;
}

// The device interface's own writer of log files (Python's struct and zlib), run into
// path; without its device records when devices is false.
bool writeSeedFile(const std::string& path, bool devices) {
  const std::string script = ORV_KTB_SEED_SCRIPT;
  const std::string dir = script.substr(0, script.rfind('/'));
  // Without devices the script is imported as a module, its device function is replaced by one
  // that returns no bytes, and main() runs with path as its argument. -B keeps Python from writing
  // bytecode files beside the script.
  const std::string command =
      devices ? "/usr/bin/python3 -B '" + script + "' '" + path + "'"
              : "/usr/bin/python3 -B -c \"import sys; sys.path.insert(0, '" + dir +
                    "'); import make_ktb_seed as m; m.device = lambda *a: b''; sys.argv = ['', '" + path +
                    "']; m.main()\"";
  return std::system(command.c_str()) == 0;
}

// Carries a custom channel's bytes between the session and the simulated device behind
// a pseudo-terminal, as a client of the library does.
class ChannelCarrier : public ZvOrvCallback {
 public:
  ChannelCarrier(ZvOrv* session, int channel, const std::string& pty) : m_session(session), m_channel(channel) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal. O_NONBLOCK keeps
    // a write in the callback from holding up the session's thread.
    m_fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // On failure no thread is started and m_fd stays -1, which ok() reports.
    if (m_fd < 0) return;
    termios t;
    tcgetattr(m_fd, &t);
    // Raw mode passes binary messages through untouched, without echo, line buffering or newline
    // translation.
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(m_fd, TCSANOW, &t);
    // Started last, because run() uses the descriptor without a lock.
    m_thread = std::thread([this] { run(); });
  }
  ~ChannelCarrier() override {
    // The thread is joined before the descriptor is closed, so run() cannot poll a number that has
    // been closed or reused.
    stop();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  // Nothing more reaches the session after this.
  void stop() {
    m_stop = true;
    // After a join the thread is no longer joinable, so stop() may be called twice, as it is by
    // Detach and then by the destructor.
    if (m_thread.joinable()) m_thread.join();
  }
  // Bytes for the carrier's channel go to the terminal; a request for another channel, or one
  // without an open terminal, counts as foreign. Both kinds count in requests. The odd cast
  // discards write's result without a compiler warning.
  void onTransmissionRequest(int channel, const ZvByteArray* data) override {
    if (channel == m_channel && m_fd >= 0) (void)!::write(m_fd, data->data, data->size);
    else ++foreign;
    ++requests;
  }
  std::atomic<int> requests{0}, foreign{0};

 private:
  void run() {
    uint8_t b[1024];
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      // The 10 ms limit bounds how long stop() waits for this thread when nothing arrives.
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(m_fd, b, sizeof b);
      // An error such as EAGAIN, or no data, leads back to polling, so the session gets no empty
      // block.
      if (n <= 0) continue;
      ZvByteArray data;
      ZvArray_assign(&data, static_cast<ZvSize>(n), b);
      m_session->transmissionReceived(m_channel, data);
    }
  }
  ZvOrv* m_session;
  int m_channel;
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class WorldSessionTest : public SessionTest {
 protected:
  std::function<void(ZvSimWorld&)> worldChange;
  void adjustWorld(ZvSimWorld& w) override {
    if (worldChange) worldChange(w);
  }
  // Reconfigures the simulator with a changed world.
  void useWorld(const std::function<void(ZvSimWorld&)>& change) {
    // Starts from the base world each time, so the changes of one table row do not carry over into
    // the next.
    ZvSimWorld w = baseWorld();
    change(w);
    world = w;
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  }
};

}  // namespace

TEST_F(WorldSessionTest, ScanTable) {
  // A row changes the world, starts one scan and lists the ids expected in order. Both the
  // registry and the reported list are compared with it.
  struct Case {
    const char* name;
    std::function<void(ZvSimWorld&)> world;
    std::function<void(ZvOrv&)> scan;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"no device on any port", [](ZvSimWorld& w) { w.deviceCount = 0; }, [](ZvOrv& s) { s.scanOrvDevices(); }, {}},
      {"station: its three units in child order, not the station", [](ZvSimWorld&) {},
       [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:3")); },
       {0x00B4000A, 0x00B4000B, 0x00B4000C}},
      {"a container that is neither master nor single device is skipped",
       [](ZvSimWorld& w) {
         w.deviceCount = 1;
         w.devices[0] = copyOf("sim:0", "sim:0");
         // The configuration is still the one from sim:0, which the two-port rows register, so the
         // id alone makes the scan skip it.
         w.devices[0].id = ZvDeviceId_make(0x00D80001);
       },
       [](ZvOrv& s) { s.scanOrvDevices(); },
       {}},
      {"single port where nothing answers", [](ZvSimWorld&) {}, [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:9")); },
       {}},
      {"custom channel nobody serves", [](ZvSimWorld&) {},
       [](ZvOrv& s) { s.scanOrvDeviceOnCustomChannel(3, 1000, true); },
       {}},
      {"a product-code id is registered", [](ZvSimWorld&) {}, [](ZvOrv& s) { s.scanOrvDevice(portNamed("sim:4")); },
       {0x80000005}},
      {"two ports in port order", twoSingles, [](ZvOrv& s) { s.scanOrvDevices(); }, {0x02680001, 0x02880002}},
      {"an empty port record scans all ports", twoSingles, [](ZvOrv& s) { s.scanOrvDevice(ZvPortInfo()); },
       {0x02680001, 0x02880002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useWorld(c.world);
    // Declared before the session, so the session is destroyed first and cannot call a handler
    // that is gone.
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    c.scan(s);
    ASSERT_TRUE(waitUntil([&] { return events.scanCount() == 1; }));
    EXPECT_EQ(c.expected, registered(s));  // the registry holds what was reported, no more
    s.reset();  // waits for the scan task, so no second report can be under way
    ASSERT_EQ(1u, events.scanCount());
    EXPECT_EQ(c.expected, events.scans[0]);
  }
}

TEST_F(WorldSessionTest, CustomChannelScanTable) {
  // What the scan task asks of the channel, from the simulator's call log: the first
  // open with flag false to learn the record, then the device's open with the stored
  // flag; nothing after a failed open.
  struct Case {
    const char* name;
    // Decides whether a carrier is attached to channel 3 before the scan starts.
    bool served;
    bool flag;
    std::vector<uint64_t> expected;
    std::vector<std::string> calls;  // opens in full, other channel calls by name
  };
  // 3 and 1000 are the arguments the test gives to the scan, and the last figure is the flag. With
  // flag false both opens therefore log the same line.
  const std::string firstOpen = "ZvControl_openCustomPort * 3 1000 0";
  const std::vector<Case> cases = {
      {"nobody serves the channel", false, true, {}, {firstOpen}},
      {"served, flag true", true, true, {0x02680006},
       {firstOpen, "ZvControl_customPortInfo", "ZvControl_closeCustomPort", "ZvControl_openCustomPort * 3 1000 1",
        "ZvControl_customPortInfo"}},
      {"served, flag false", true, false, {0x02680006},
       {firstOpen, "ZvControl_customPortInfo", "ZvControl_closeCustomPort", firstOpen, "ZvControl_customPortInfo"}},
  };
  // The built-in world with its pseudo-terminal device, which the carrier serves.
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  world = w;
  ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
  std::string pty;
  ZvStringArray ports;
  ZvSimulator_portNames(&ports);
  // Takes the first port under /dev/pts/; pty stays empty where the system offers none.
  for (const ZvString& p : ports)
    if (pty.empty() && std::strncmp(p.c_str(), "/dev/pts/", 9) == 0) pty = p.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipping leaves the whole test, so the row that needs no pseudo-terminal stands first in the
    // table and has been checked by then.
    if (c.served && pty.empty()) GTEST_SKIP() << "no pseudo-terminals here";
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    std::unique_ptr<ChannelCarrier> carrier;
    // The carrier stops and leaves the session before either goes, on every way out.
    struct Detach {
      ZvOrv& s;
      // Refers to the pointer itself, because the carrier is created after this object. While it
      // is null there is nothing to detach.
      std::unique_ptr<ChannelCarrier>& carrier;
      ~Detach() {
        if (!carrier) return;
        carrier->stop();
        s.removeCallbackHandler(carrier.get(), false);
      }
    } detach{s, carrier};
    if (c.served) {
      carrier.reset(new ChannelCarrier(&s, 3, pty));
      ASSERT_TRUE(carrier->ok());
      // Added before the scan starts, since the session asks for the channel's bytes to be sent
      // through this callback.
      s.addCallbackHandler(carrier.get(), false);
    }
    // Cleared after the session is built, so calls made by its constructor stay out of the
    // comparison.
    ZvSimulator_clearCallLog();
    s.scanOrvDeviceOnCustomChannel(3, 1000, c.flag);
    ASSERT_TRUE(waitUntil([&] { return events.scanCount() == 1; }));
    EXPECT_EQ(c.expected, registered(s));
    std::vector<std::string> calls;
    for (const std::string& l : callLog()) {
      // For a line without arguments find returns npos, and substr then yields the whole line.
      const std::string name = l.substr(0, l.find(' '));
      if (name == "ZvControl_openCustomPort") calls.push_back(l);
      else if (name == "ZvControl_customPortInfo" || name == "ZvControl_closeCustomPort") calls.push_back(name);
    }
    EXPECT_EQ(c.calls, calls);
    s.reset();
    if (carrier) {
      // Every client table got the channel's bytes through the session: the carrier's
      // reached the device, which answered.
      EXPECT_GT(carrier->requests.load(), 0);
      EXPECT_EQ(0, carrier->foreign.load());
      // Each request goes to both handlers, but the carrier may be told before the client's record
      // is made, so the sizes are polled until they agree.
      EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> l(events.mutex);
        return events.transmissions.size() == size_t(carrier->requests.load());
      }));
      std::lock_guard<std::mutex> l(events.mutex);
      for (const auto& t : events.transmissions) EXPECT_EQ(3, t.first);
    }
    ASSERT_EQ(1u, events.scanCount());
    EXPECT_EQ(c.expected, events.scans[0]);
  }
}

TEST_F(WorldSessionTest, ScanRegistersOpenDevicesOnly) {
  useWorld([](ZvSimWorld& w) {
    twoSingles(w);
    w.deviceCount = 3;
    // The third device has sim:0's configuration on a port of its own; only its id marks it as a
    // kind to skip.
    w.devices[2] = copyOf("sim:0", "sim:2");
    w.devices[2].id = ZvDeviceId_make(0x00D80001);  // skipped kind
  });
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  EXPECT_EQ((std::vector<uint64_t>{0x02680001, 0x02880002}), registered(*s));
  // The skipped device's port was never opened.
  const ZvDeviceId skipped = ZvDeviceId_make(0x00D80001);
  EXPECT_EQ(nullptr, ZvControl_device(s->control(), &skipped));
  // Two of the three devices are open, which confirms that the scan did not open the third and
  // merely leave it unregistered.
  EXPECT_EQ(2, ZvControl_deviceCount(s->control()));
  // A new scan starts from an empty list.
  s->scanOrvDevice(portNamed("sim:1"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 2; }));
  EXPECT_EQ((std::vector<uint64_t>{0x02880002}), registered(*s));
}

TEST_F(SessionTest, RegistryLookups) {
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  const ZvDeviceId kta = ZvDeviceId_make(0x02680001), unit = ZvDeviceId_make(0x00B4000B);
  OrvInfo* info = s->getInfo(kta);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(nullptr, info->m_device);
  // Any product code: equality is by device number.
  EXPECT_EQ(info, s->getInfo(ZvDeviceId_make(0x02680001, "KTa-300-A2G4")));
  EXPECT_EQ(0x02680001u, s->master(kta).number);  // a main device is its own master
  // A unit's master is its station, although the station has no record of its own, as the lookup
  // further down shows.
  EXPECT_EQ(0x00C20004u, s->master(unit).number);
  // An unknown device gives an id with number 0 instead of an error.
  EXPECT_EQ(0u, s->master(ZvDeviceId_make(0x12345678)).number);
  EXPECT_EQ(nullptr, s->getInfo(ZvDeviceId_make(0x00C20004)));  // the station itself
  // Two records of one device: the first registered one answers.
  s->addDevice(ZvString("second.ktb"), kta);
  EXPECT_EQ(info, s->getInfo(kta));
  EXPECT_NE(nullptr, s->getInfo(ZvString("second.ktb")));
  // File names are compared whole, so the name without its extension finds nothing.
  EXPECT_EQ(nullptr, s->getInfo(ZvString("second")));
  // Removing the live record lets the second record of the same device answer. info is not used
  // after this.
  s->removeDevice(info->m_device);
  EXPECT_EQ(s->getInfo(ZvString("second.ktb")), s->getInfo(kta));
}

TEST_F(SessionTest, LoadInputFileTable) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string station = tempFile("station.ktb"), kta = tempFile("kta.ktb"), text = tempFile("text.ktb");
  ASSERT_TRUE(recordFile("sim:3", station));
  ASSERT_TRUE(recordFile("sim:0", kta));
  std::ofstream(text) << "not a log file\n";
  auto s = session();
  // An empty wanted list asks for all the units in the file.
  const ZvDeviceIdArray none;
  ZvDeviceIdArray found;

  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(station.c_str()), none, found));
  std::vector<uint64_t> ids;
  for (const ZvDeviceId& id : found) ids.push_back(id.number);
  EXPECT_EQ((std::vector<uint64_t>{0x00B4000A, 0x00B4000B, 0x00B4000C}), ids);
  EXPECT_EQ(ids, registered(*s));
  EXPECT_EQ(0x00B4000Cu, s->loadedDeviceId().number);  // the third
  EXPECT_EQ(3u, s->loadedDeviceIds().count());
  EXPECT_STREQ(station.c_str(), s->getInfo(ZvDeviceId_make(0x00B4000B))->m_logFileName.c_str());

  // A wanted list: in the list's order; one naming no device of the file gives 303.
  ZvDeviceIdArray wanted;
  const ZvDeviceId c = ZvDeviceId_make(0x00B4000C), a = ZvDeviceId_make(0x00B4000A), x = ZvDeviceId_make(0x02680001);
  ZvArray_append(&wanted, &c);
  // x stands between two ids that the file does hold, so dropping it must not disturb the order of
  // the others.
  ZvArray_append(&wanted, &x);
  ZvArray_append(&wanted, &a);
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(station.c_str()), wanted, found));
  ASSERT_EQ(2u, found.count());
  EXPECT_EQ(0x00B4000Cu, found[0].number);
  EXPECT_EQ(0x00B4000Au, found[1].number);
  EXPECT_EQ(3u, s->devices().count());  // existing records only gain the file name
  ZvDeviceIdArray onlyX;
  ZvArray_append(&onlyX, &x);
  EXPECT_EQ(ORV_RESULT_NO_DEVICE_FOUND, s->loadInputFile(ZvString(station.c_str()), onlyX, found));
  // found still held two ids from the load before, so this shows that a failed load empties it.
  EXPECT_EQ(0u, found.count());
  EXPECT_EQ(3u, s->devices().count());

  // Not a log file, or no file: the interface's own code, nothing registered.
  const ZvResultValue bad = s->loadInputFile(ZvString(text.c_str()), none, found);
  EXPECT_EQ(ZV_RESULT_NOT_A_LOG_FILE, bad);
  // No particular code is expected for a file that does not exist, only that it is not success.
  EXPECT_NE(ZV_RESULT_OK, s->loadInputFile(ZvString(tempFile("missing.ktb").c_str()), none, found));
  EXPECT_EQ(3u, s->devices().count());
  // The failed loads in between left this alone. The last successful one had the wanted list C, x,
  // A, so its last device was A.
  EXPECT_EQ(0x00B4000Au, s->loadedDeviceId().number);

  // A KTa recording with field and orientation registers its device.
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(kta.c_str()), none, found));
  EXPECT_EQ(0x02680001u, s->loadedDeviceId().number);
  // The device is known from a file alone, so its record has no live device.
  EXPECT_EQ(nullptr, s->getInfo(x)->m_device);
  std::remove(station.c_str());
  std::remove(kta.c_str());
  std::remove(text.c_str());
}

TEST_F(SessionTest, LoadInputFileOnTheInterfacesOwnWriter) {
  // Files of the device interface's independent writer: its station with one unit gives
  // the unit, not the station; the interface's codes pass through unchanged.
  if (std::system("/usr/bin/python3 -c 'import struct, zlib' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const std::string seed = tempFile("seed.ktb"), empty = tempFile("seed_nodevices.ktb"),
                    cut = tempFile("seed_cut.ktb");
  ASSERT_TRUE(writeSeedFile(seed, true));
  ASSERT_TRUE(writeSeedFile(empty, false));
  // Written in full first and then shortened, so the cut is the one difference from the seed file.
  ASSERT_TRUE(writeSeedFile(cut, true));
  std::filesystem::resize_file(cut, 40);  // shorter than the header
  struct Case {
    const char* name;
    std::string path;
    ZvResultValue code;
    std::vector<uint64_t> ids;
  };
  const Case cases[] = {
      {"as written", seed, ZV_RESULT_OK, {0x00B4000A}},
      {"without its device records", empty, ZV_RESULT_NOT_ENOUGH_DATA, {}},
      {"header cut short", cut, ZV_RESULT_NOT_A_LOG_FILE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row starts with an empty registry and no loaded ids, and a failed
    // load has to leave both that way.
    ZvOrv s;
    ZvDeviceIdArray found;
    EXPECT_EQ(c.code, s.loadInputFile(ZvString(c.path.c_str()), ZvDeviceIdArray(), found));
    std::vector<uint64_t> ids;
    for (const ZvDeviceId& id : found) ids.push_back(id.number);
    EXPECT_EQ(c.ids, ids);
    EXPECT_EQ(c.ids, registered(s));
    // The loaded id is the last one found, or 0 when the load found none.
    EXPECT_EQ(c.ids.empty() ? 0u : c.ids.back(), s.loadedDeviceId().number);
    EXPECT_EQ(c.ids.size(), s.loadedDeviceIds().count());
    EXPECT_EQ(nullptr, s.getInfo(ZvDeviceId_make(0x00C20004)));  // never the station
    if (!c.ids.empty()) {
      EXPECT_STREQ(c.path.c_str(), s.getInfo(ZvDeviceId_make(c.ids[0]))->m_logFileName.c_str());
    }
  }
  std::remove(seed.c_str());
  std::remove(empty.c_str());
  std::remove(cut.c_str());
}

TEST_F(WorldSessionTest, KtaRecordingWithoutFieldOrOrientationIsRefused) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  // Each pass drops one of the two outputs, so either one missing on its own must be enough for
  // the refusal.
  for (const uint16_t dropped : {uint16_t(ZV_DID_MAGNETIC_FIELD), uint16_t(ZV_DID_QUATERNION)}) {
    SCOPED_TRACE(dropped);
    useWorld([dropped](ZvSimWorld& w) {
      ZvSimDeviceConfig* d = worldDevice(w, "sim:0");
      // Compacts the list in place: n trails i, so kept entries move down over dropped ones. With
      // entry 1 of 4 dropped, 2 moves to 1, 3 moves to 2 and the count becomes 3. The comparison
      // ignores the identifier's low four bits.
      int n = 0;
      for (int i = 0; i < d->outputCount; ++i)
        if ((d->output[i].dataIdentifier & 0xFFF0) != dropped) d->output[n++] = d->output[i];
      d->outputCount = n;
    });
    // Set again because useWorld has just configured the simulator anew.
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    const std::string path = tempFile("partial.ktb");
    ASSERT_TRUE(recordFile("sim:0", path));
    ZvOrv s;
    // One record is present beforehand, so the count of 1 at the end shows that the refused load
    // neither added nor removed any.
    s.addDevice(ZvString("other.ktb"), ZvDeviceId_make(0x0268AAAA));
    ZvDeviceIdArray found;
    const ZvDeviceId before = s.loadedDeviceId();
    EXPECT_EQ(ORV_RESULT_NO_ANSWER, s.loadInputFile(ZvString(path.c_str()), ZvDeviceIdArray(), found));
    EXPECT_EQ(before.number, s.loadedDeviceId().number);
    EXPECT_EQ(1u, s.devices().count());
    std::remove(path.c_str());
  }
}

TEST_F(SessionTest, LiveDeviceFoundInAFileKeepsItsRecord) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const std::string path = tempFile("live.ktb");
  ASSERT_TRUE(recordFile("sim:0", path));
  auto s = session();
  s->scanOrvDevice(portNamed("sim:0"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  OrvInfo* live = s->getInfo(ZvDeviceId_make(0x02680001));
  ASSERT_NE(nullptr, live);
  // Kept for the comparison after the load, which must not clear or replace the handle of a
  // connected device.
  ZvDevice* device = live->m_device;
  ZvDeviceIdArray found;
  EXPECT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(path.c_str()), ZvDeviceIdArray(), found));
  EXPECT_EQ(1u, s->devices().count());
  // The same pointer as before: the record was updated in place, not replaced by a new one for the
  // file.
  EXPECT_EQ(live, s->getInfo(ZvDeviceId_make(0x02680001)));
  EXPECT_EQ(device, live->m_device);
  EXPECT_STREQ(path.c_str(), live->m_logFileName.c_str());
  std::remove(path.c_str());
}

TEST_F(SessionTest, DestroyedDeviceIsReportedOnceAndLeavesTheList) {
  auto s = session();
  s->scanOrvDevices();
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  const size_t before = s->devices().count();
  const ZvDeviceId kta = ZvDeviceId_make(0x02680001);
  OrvInfo* info = s->getInfo(kta);
  ASSERT_NE(nullptr, info);
  // Other state changes leave the list alone.
  ASSERT_TRUE(ZvDevice_gotoMeasurement(info->m_device));
  ASSERT_TRUE(ZvDevice_gotoConfig(info->m_device));
  EXPECT_EQ(before, s->devices().count());
  const ZvSimFault pull{ZV_SIM_FAULT_PULL_PORT, 1, 0};
  ASSERT_TRUE(ZvSimulator_injectFault("sim:0", &pull));
  // The loss is reported asynchronously, so the test polls for the first error.
  ASSERT_TRUE(waitUntil([&] { return !client.errorList().empty(); }));
  // Checked without polling: the record has to be out of the list by the time the client hears of
  // the error.
  EXPECT_EQ(nullptr, s->getInfo(kta));
  EXPECT_EQ(before - 1, s->devices().count());
  // The retired record stays readable until the next reset.
  EXPECT_EQ(0x02680001u, info->m_deviceId.number);
  s.reset();  // destroyed: the control's dispatcher is joined, nothing more can arrive
  // Copied after the session is gone, so a second report for the device would be in the list.
  const auto errors = client.errorList();
  size_t destroyed = 0;
  // Errors from other devices are passed over; only those for the pulled one are counted.
  for (const auto& e : errors)
    if (e.device == 0x02680001u) {
      ++destroyed;
      EXPECT_EQ(ORV_RESULT_DEVICE_DESTROYED, e.code);
      EXPECT_EQ("", e.text);
    }
  EXPECT_EQ(1u, destroyed);
}

TEST_F(SessionTest, LifetimeAndNetworkScanning) {
  // The starting state matters, because the session below has to be what switches scanning on.
  EXPECT_FALSE(brioNetworkScanningEnabled());
  ZvSimulator_clearCallLog();
  {
    ZvOrv s;
    EXPECT_TRUE(brioNetworkScanningEnabled());
    EXPECT_EQ(1u, callCount("brioEnableNetworkScanning"));
    EXPECT_EQ(0u, callCount("brioDisableNetworkScanning"));
    s.reset();  // fresh: returns at once
    s.reset();
    EXPECT_EQ(0u, s.loadedDeviceId().number);
    EXPECT_EQ(0u, s.loadedDeviceIds().count());
    const ZvVersion v = ZvOrv::version();
    EXPECT_EQ(2019, v.major);
    EXPECT_EQ(95750, v.repositoryRevision);
    EXPECT_STREQ("built on 2019-10-11", v.extra.c_str());
  }
  EXPECT_FALSE(brioNetworkScanningEnabled());
  // One call each over the session's life shows that neither reset() switched scanning off and on
  // again.
  EXPECT_EQ(1u, callCount("brioEnableNetworkScanning"));
  EXPECT_EQ(1u, callCount("brioDisableNetworkScanning"));
}

TEST_F(SessionTest, ProcessingRequestsEachReport) {
  auto s = session();
  const ZvDeviceId a = ZvDeviceId_make(0x02680001), b = ZvDeviceId_make(0x02880002);
  // These records name files that do not exist, so processing starts and then fails for want of
  // data.
  s->addDevice(ZvString("a.ktb"), a);
  s->addDevice(ZvString("b.ktb"), b);
  // A single unknown id is refused, while the list below is accepted although it contains one.
  EXPECT_FALSE(s->startProcessing(ZvDeviceId_make(0x1234)));
  ZvDeviceIdArray ids;
  const ZvDeviceId unknown = ZvDeviceId_make(0x1234);
  // Four ids give three reports: two for a, which is listed twice, one for b and none for the
  // unknown id.
  for (const ZvDeviceId& id : {a, unknown, a, b}) ZvArray_append(&ids, &id);
  EXPECT_TRUE(s->startProcessing(ids));
  // An empty list is accepted too and adds no report.
  EXPECT_TRUE(s->startProcessing(ZvDeviceIdArray()));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 3; }));
  s->reset();
  std::lock_guard<std::mutex> l(client.mutex);
  ASSERT_EQ(3u, client.done.size());
  ASSERT_EQ(3u, client.errors.size());
  size_t forA = 0;
  // Reports may come in any order, so each index is checked for the shared outcome and only the
  // number belonging to a is counted.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ZvOrvResultFailed, client.done[i].second);
    EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, client.errors[i].code);  // no such files
    EXPECT_EQ("Not enough data in file", client.errors[i].text);
    forA += client.done[i].first == a.number;
  }
  EXPECT_EQ(2u, forA);
}

TEST_F(SessionTest, DeviceEventsAreForwarded) {
  auto s = session();
  s->scanOrvDevice(portNamed("sim:3"));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  ZvDevicePtrArray units;
  const zorvek::List<OrvInfo*> records = s->devices();
  // Walks backwards, so the units go in as C, B, A. If the session put them back into registry
  // order, the comparison below would fail. The test i-- > 0 ends the loop after index 0, although
  // i is unsigned.
  for (size_t i = records.count(); i-- > 0;) ZvArray_append(&units, &records[i]->m_device);
  ZvDataPacketPtrArray packets;
  ZvArray_resize(&packets, 3);
  // Calls the session's callback table directly, with the table itself as first argument, so the
  // forwarding is tested without live data from a device.
  s->callbackTable()->m_onAllLiveDataAvailable(s->callbackTable(), &units, &packets);
  ZvByteArray data;
  // Four bytes: three letters and the value 1. The size travels with the data, so the terminating
  // zero is not part of it.
  ZvArray_assign(&data, 4, "raw\x01");
  s->callbackTable()->m_onTransmissionRequest(s->callbackTable(), 5, &data);
  // The client's lists are read straight away, since the two calls above must have forwarded their
  // data before returning.
  std::lock_guard<std::mutex> l(client.mutex);
  ASSERT_EQ(1u, client.liveSets.size());
  EXPECT_EQ((std::vector<uint64_t>{0x00B4000C, 0x00B4000B, 0x00B4000A}), client.liveSets[0].first);
  EXPECT_EQ(3u, client.liveSets[0].second);
  ASSERT_EQ(1u, client.transmissions.size());
  EXPECT_EQ(5, client.transmissions[0].first);
  EXPECT_EQ(std::string("raw\x01", 4), client.transmissions[0].second);
}

TEST(DeviceTypeOrv, Table) {
  struct Case {
    ZvDeviceId in;
    uint64_t number;
    const char* productCode;
  };
  // Unit-specific parts are removed from a known type: 0x0360005B becomes 0x03600000, and
  // KTa-630-A3G6 becomes KTa-630 with number 0x80000000. A product code that is not recognised, as
  // in the last row, comes back as it was.
  const Case cases[] = {
      {ZvDeviceId_make(0x0360005B, "KTb-200"), 0x03600000, "KTb-200"},
      {ZvDeviceId_make(0x0360005B), 0x03600000, ""},
      {ZvDeviceId_make(0x80000005, "KTa-630-A3G6", 0x0100, 7), 0x80000000, "KTa-630"},
      {ZvDeviceId_make(0x80000009, "Other-9-A1", 0x0200, 3), 0x80000009, "Other-9-A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productCode);
    const ZvDeviceId out = deviceTypeOrv(c.in);
    EXPECT_EQ(c.number, out.number);
    EXPECT_STREQ(c.productCode, out.productCode);
    // The number picks out the last row, whose version and variant must survive. In the others
    // both are cleared, such as 0x0100 and 7 in the third.
    if (c.number == 0x80000009) {
      EXPECT_EQ(c.in.hardwareVersion, out.hardwareVersion);  // unchanged
      EXPECT_EQ(c.in.variant, out.variant);
    } else {
      EXPECT_EQ(0, out.hardwareVersion);
      EXPECT_EQ(0u, out.variant);
    }
  }
}
