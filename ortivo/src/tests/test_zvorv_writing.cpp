// Writing results of scanned simulated devices: to a stand-alone device and to the units of
// a station (acknowledged or refused, the master's mode before and after, the station
// switched once each way), to files (empty, unwritable and existing names, the array
// form) and to texts; and a write that the file size limit cuts short leaves no file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "orv_session_support.h"

using namespace orvtest;

namespace {

// A result filled in by hand; what is written is the record's result message.
void giveResult(OrvInfo* info) {
  EmberOrvOutput& o = info->m_output;
  o.valid = true;
  o.map3D = true;
  o.D = zorvek::Matrix(3, 3);
  o.D.setIdentity(1.0);
  o.D(0, 1) = 0.02;
  o.o = zorvek::Vector(3);
  o.o[0] = 0.1, o.o[1] = -0.2, o.o[2] = 0.05;
  info->m_hasResult = true;
}

std::string idText(uint64_t n) {
  const ZvDeviceId id = ZvDeviceId_make(n);
  ZvString s;
  ZvDeviceId_toString(&id, &s);
  return s.c_str();
}

// The call log's lines whose call is `name` and whose subject is the device `subject`.
std::vector<std::string> callLines(uint64_t subject) {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  const std::string id = " " + idText(subject);
  std::vector<std::string> out;
  for (const ZvString& line : log) {
    const std::string l = line.c_str();
    const size_t space = l.find(' ');
    if (space != std::string::npos && l.compare(space, id.size(), id) == 0 &&
        (l.size() == space + id.size() || l[space + id.size()] == ' '))
      out.push_back(l.substr(0, space));
  }
  return out;
}

int calls(const char* name, uint64_t subject) {
  int n = 0;
  for (const std::string& c : callLines(subject)) n += c == name;
  return n;
}

// The master's changes of mode, in the order of its calls, from the given mode.
struct Switches {
  int toConfig = 0, toMeasurement = 0;
  bool measuring;
};
Switches switches(uint64_t master, bool measuring) {
  Switches s;
  s.measuring = measuring;
  for (const std::string& c : callLines(master)) {
    if (c == "ZvDevice_gotoConfig" && s.measuring) ++s.toConfig, s.measuring = false;
    if (c == "ZvDevice_gotoMeasurement" && !s.measuring) ++s.toMeasurement, s.measuring = true;
  }
  return s;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

const uint64_t kKta = 0x02680001, kStation = 0x00C20004;
const uint64_t kUnits[3] = {0x00B4000A, 0x00B4000B, 0x00B4000C};

class WritingTest : public SessionTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    if (refuse) {
      for (const char* port : {"sim:0", "sim:3"}) worldDevice(w, port)->refuseMessage = 222;
    }
  }
  // A fresh world and session that has scanned it.
  void start(bool refuseResults) {
    s.reset();
    refuse = refuseResults;
    SessionTest::SetUp();
    s = session();
    s->scanOrvDevices();
    ASSERT_TRUE(waitUntil([&] { return client.scanCount() >= 1; }));
    client.scans.clear();
  }
  void TearDown() override {
    s.reset();
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  ZvDevice* device(uint64_t n) {
    OrvInfo* info = s->getInfo(ZvDeviceId_make(n));
    return info ? info->m_device : nullptr;
  }
  std::string path(const char* name) {
    files.push_back(tempFile(name));
    return files.back();
  }
  bool refuse = false;
  std::unique_ptr<ZvOrv> s;
  std::vector<std::string> files;
};

}  // namespace

TEST_F(WritingTest, ResultsToDevices) {
  struct Case {
    const char* name;
    bool units;      // the station's three units, else the stand-alone KTa
    bool array;      // through the array form
    bool measuring;  // the master before the write
    bool refuse;     // the device answers the result with an error
    bool result;     // the call's result
  };
  const Case cases[] = {
      {"measuring, acknowledged", false, false, true, false, true},
      {"measuring, refused", false, false, true, true, false},
      {"configuration, acknowledged", false, false, false, false, true},
      {"configuration, refused", false, false, false, true, false},
      {"array of one, refused", false, true, true, true, true},
      {"three units, acknowledged", true, true, true, false, true},
      {"three units, refused", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.refuse);
    ZvDeviceIdArray ids;
    std::vector<uint64_t> numbers;
    if (c.units) numbers.assign(kUnits, kUnits + 3);
    else numbers.push_back(kKta);
    for (uint64_t n : numbers) {
      const ZvDeviceId id = ZvDeviceId_make(n);
      ZvArray_append(&ids, &id);
      ASSERT_NE(nullptr, s->getInfo(id));
      giveResult(s->getInfo(id));
      s->getInfo(id)->m_nothingToRestore = false;  // as after logging
    }
    const uint64_t masterId = c.units ? kStation : kKta;
    ZvDevice* master = c.units ? ZvDevice_master(device(kUnits[0])) : device(kKta);
    ASSERT_NE(nullptr, master);
    ASSERT_EQ(masterId, ZvDevice_deviceId(master).number);
    if (c.units) {
      ASSERT_TRUE(ZvDevice_enableRadio(master, 11));
      ZvDevicePtrArray units;
      ZvDevice_children(master, &units);
      ASSERT_EQ(3u, units.count());
      for (ZvDevice* u : units)
        ASSERT_TRUE(waitUntil([&] { return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS; }));
    }
    if (c.measuring) {
      ASSERT_TRUE(ZvDevice_gotoMeasurement(master));
    } else {
      ASSERT_TRUE(ZvDevice_gotoConfig(master));
    }
    ZvSimulator_clearCallLog();
    const bool result = c.array ? s->writeResultToKt(ids) : s->writeResultToKt(ids[0]);
    EXPECT_EQ(c.result, result);
    for (uint64_t n : numbers) EXPECT_EQ(!c.refuse, s->getInfo(ZvDeviceId_make(n))->m_nothingToRestore) << n;
    EXPECT_EQ(c.measuring, ZvDevice_isMeasuring(master) != 0);
    // A measuring master switched to configuration once and back once, however many of
    // its devices were written; one in configuration was left there.
    const Switches m = switches(masterId, c.measuring);
    EXPECT_EQ(c.measuring ? 1 : 0, m.toConfig);
    EXPECT_EQ(c.measuring ? 1 : 0, m.toMeasurement);
    EXPECT_EQ(c.measuring ? 1 : 0, calls("ZvDevice_gotoMeasurement", masterId));
    EXPECT_EQ(c.measuring, m.measuring);
    for (uint64_t n : numbers) EXPECT_EQ(1, calls("ZvDevice_sendCustomMessage", n)) << n;
    if (c.units) {
      for (uint64_t n : numbers) EXPECT_EQ(0, calls("ZvDevice_gotoConfig", n) + calls("ZvDevice_gotoMeasurement", n));
    }
  }
}

TEST_F(WritingTest, ResultsToFilesAndTexts) {
  start(false);
  const ZvDeviceId id = ZvDeviceId_make(kKta), other = ZvDeviceId_make(0x00B4000A),
                   unknown = ZvDeviceId_make(0x99);
  // Before a result: the texts and no files.
  EXPECT_STREQ("Unknown device", s->writeResultToString(unknown).c_str());
  EXPECT_STREQ("No results (yet)", s->writeResultToString(id).c_str());
  const std::string a = path("a.bin"), b = path("b.bin"), c = path("c.bin");
  EXPECT_FALSE(s->writeResultToFile(id, ZvString(a.c_str())));
  EXPECT_FALSE(s->writeResultToFile(unknown, ZvString(a.c_str())));
  EXPECT_FALSE(exists(a));
  giveResult(s->getInfo(id));
  EXPECT_EQ(0u, std::string(s->writeResultToString(id).c_str()).find("ORV results for device"));
  const std::vector<uint8_t> expected = [&] {
    const ZvMessage m = s->getInfo(id)->resultMessage();
    const uint8_t* p = ZvMessage_getMessageStart(&m);
    return std::vector<uint8_t>(p, p + ZvMessage_getTotalMessageSize(&m));
  }();
  ASSERT_EQ(54u, expected.size());

  auto names = [](std::initializer_list<std::string> list) {
    ZvStringArray out;
    for (const std::string& n : list) {
      const ZvString s(n.c_str());
      ZvArray_append(&out, &s);
    }
    return out;
  };
  auto idList = [](std::initializer_list<ZvDeviceId> list) {
    ZvDeviceIdArray out;
    for (const ZvDeviceId& i : list) ZvArray_append(&out, &i);
    return out;
  };
  struct Case {
    const char* name;
    std::function<bool()> write;
    bool result;
    std::vector<std::pair<std::string, bool>> files;  // written with the result, or absent
  };
  std::ofstream(b) << std::string(100, 'x');  // an existing, longer file
  const Case cases[] = {
      {"empty name", [&] { return s->writeResultToFile(id, ZvString("")); }, false, {}},
      {"unwritable name", [&] { return s->writeResultToFile(id, ZvString("/nonexistent-folder/r.bin")); }, false, {}},
      {"existing name", [&] { return s->writeResultToFile(id, ZvString(b.c_str())); }, true, {{b, true}}},
      {"new name", [&] { return s->writeResultToFile(id, ZvString(a.c_str())); }, true, {{a, true}}},
      {"array, sizes 2 and 3", [&] { return s->writeResultToFile(idList({id, id}), names({c, c, c})); }, false,
       {{c, false}}},
      {"array, device without result and empty name skipped",
       [&] { return s->writeResultToFile(idList({other, id, id}), names({c, "", c})); }, true, {{c, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.result, k.write());
    for (const auto& f : k.files) {
      if (f.second) EXPECT_EQ(expected, fileBytes(f.first));
      else EXPECT_FALSE(exists(f.first));
    }
  }
}

// RLIMIT_FSIZE below the result's 54 bytes, in a child: the write fails with 0 and the
// partial file is removed.
TEST_F(WritingTest, WriteCutShortByTheFileSizeLimitLeavesNoFile) {
  start(false);
  const ZvDeviceId id = ZvDeviceId_make(kKta);
  giveResult(s->getInfo(id));
  const std::string file = path("limited.bin");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {20, 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const ZvString name(file.c_str());
    const int written = ZvOrv_writeResultToFile(s.get(), &id, &name);
    _exit(written == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(exists(file));
  // Without the limit the same write succeeds.
  EXPECT_TRUE(s->writeResultToFile(id, ZvString(file.c_str())));
  EXPECT_EQ(54u, fileBytes(file).size());
}
