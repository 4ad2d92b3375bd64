// The 3i library as the device programming interface loads it: the profile of the
// simulated fifth-generation unit sim:5, the orientation the host computes for its
// packets against the simulator's truth, and filter objects on a recording of it.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "fusa3ifilterimplementation.h"
#include "library_fixture.h"
#include "simrun.h"
#include "unit_record.h"

namespace {

// The libraries load at the first control of the process.
const int kHostFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

class Fusa3iHost : public SimFixture {
 protected:
  void SetUp() override {
    (void)kHostFilterPath;
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
};

}  // namespace

TEST_F(Fusa3iHost, GeneralProfileOrientsTheTumblingUnit) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  ZvFilterProfileArray list;
  ZvDevice_availableBrioFilterProfiles(d, &list);
  bool offered = false;
  for (const ZvFilterProfile& p : list)
    if (std::string(p.label) == "general") {
      offered = true;
      EXPECT_EQ(p.filterType, 'I');
      EXPECT_EQ(p.filterMajor, 5);
      EXPECT_EQ(p.filterMinor, 1);
    }
  ASSERT_TRUE(offered);
  const ZvString name("general");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(d, &name));
  ZvDevice_setOptions(d, ZV_OPTION_ORIENTATION, 0);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  for (int t = 0; t < 40000; t += 100) {
    const size_t before = recorder.packetCount();
    ZvSimulator_advance(100);
    ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 40; })) << t;
  }
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  std::vector<ZvDataPacket> packets;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    packets = recorder.packets;
  }
  ASSERT_GT(packets.size(), 15900u);
  std::vector<ZvSimTruth> truths(packets.size());
  std::vector<simrun::Estimate> estimates(packets.size());
  int before = 0, unmarkedAfter = 0, withoutOrientation = 0;
  bool started = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(ZvSimulator_truth("sim:5", packets[i].sampleCounter, &truths[i]));
    ZvQuaternion q{0, 0, 0, 0};
    if (!ZvDataPacket_orientationQuaternion(&packets[i], &q, 0)) {
      ++withoutOrientation;
      continue;
    }
    const bool zero = q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0;
    const bool valid = (ZvDataPacket_status(&packets[i]) & 0x02) != 0;
    started = started || !zero;
    if (!started) {
      ++before;
      EXPECT_FALSE(valid) << i;
    } else if (zero || !valid) {
      ++unmarkedAfter;
    }
    simrun::Estimate& e = estimates[i];
    e.t = truths[i].timeSeconds - truths[0].timeSeconds;
    e.valid = valid && !zero;
    e.q = q;
    ZvVector3 fa;
    ASSERT_TRUE(ZvDataPacket_freeAcceleration(&packets[i], &fa, 0)) << i;
    for (int k = 0; k < 3; ++k) e.freeAcc[k] = fa.storage[k];
  }
  const simrun::Errors e = simrun::orientationErrors(truths, estimates, 30.0);
  std::printf("host processing on sim:5: %d packets before initialisation; from 30 s tilt RMS %.4f deg, heading RMS "
              "%.4f deg, free acceleration RMS %.4f m/s2\n",
              before, e.tilt.rms, e.heading.rms, e.freeAccRms);
  // The first packet carries a field sample, which steps and initialises the filter.
  EXPECT_EQ(before, 0);
  EXPECT_EQ(withoutOrientation, 0);
  EXPECT_EQ(unmarkedAfter, 0);
  EXPECT_GT(e.valid, 3900);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
}

namespace {

// The orientation of each packet after a filter object's step, from packet `from` on.
std::vector<ZvQuaternion> orientations(AbstractFilter& f, const std::vector<ZvDataPacket>& in, size_t from, size_t to) {
  std::vector<ZvQuaternion> out;
  for (size_t i = from; i < to; ++i) {
    ZvDataPacket p(in[i]);
    f.oneStep(p, ZV_RESET_NONE);
    ZvQuaternion q{0, 0, 0, 0};
    ZvDataPacket_orientationQuaternion(&p, &q, 0);
    out.push_back(q);
  }
  return out;
}

}  // namespace

TEST_F(Fusa3iHost, RecordingReplaysAndRestoresLikeTheLiveRun) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  const std::string file = ::testing::TempDir() + "fusa3i_sim5_" + std::to_string(::getpid()) + ".ktb";
  const ZvString path(file.c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_startRecording(d));
  const size_t before = recorder.packetCount();
  for (int t = 0; t < 30000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= before + 12000; }));
  ASSERT_TRUE(deliveredSoFar(d, recorder));
  ASSERT_TRUE(ZvDevice_stopRecording(d));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
  ASSERT_TRUE(ZvDevice_gotoConfig(d));
  std::vector<ZvDataPacket> live;
  {
    std::lock_guard<std::mutex> l(recorder.mutex);
    live.assign(recorder.packets.begin() + static_cast<std::ptrdiff_t>(before), recorder.packets.end());
  }
  // The recording read back through a file device of a control of its own.
  std::vector<ZvDataPacket> recorded;
  {
    ZvControl* reader = ZvControl_construct();
    ASSERT_TRUE(ZvControl_openLogFile(reader, &path));
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(reader, &none);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ZvDevice_loadLogFile(f));
    ASSERT_TRUE(waitFor([&] { return ZvDevice_getDataPacketCount(f) >= static_cast<int>(live.size()); }));
    for (int i = 0; i < ZvDevice_getDataPacketCount(f); ++i) {
      ZvDataPacket p;
      ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, i, &p));
      recorded.push_back(p);
    }
    ZvControl_destruct(reader);
  }
  std::remove(file.c_str());
  ASSERT_EQ(recorded.size(), live.size());

  fusa3itest::Library lib;
  fusa3itest::UnitRecord record;
  const zorvek::SettingsFile empty;
  auto make = [&](const zorvek::SettingsFile& saved) {
    return std::unique_ptr<AbstractFilter>(lib.api.createFilter(&record, 400, ZvString(), empty, saved));
  };
  // The recording gives the live run's outputs, bit for bit.
  std::unique_ptr<AbstractFilter> onLive = make(empty), onFile = make(empty);
  const std::vector<ZvQuaternion> a = orientations(*onLive, live, 0, live.size());
  const std::vector<ZvQuaternion> b = orientations(*onFile, recorded, 0, recorded.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].w, b[i].w) << i;
    ASSERT_EQ(a[i].x, b[i].x) << i;
    ASSERT_EQ(a[i].y, b[i].y) << i;
    ASSERT_EQ(a[i].z, b[i].z) << i;
  }
  // Saved at a window boundary in the middle and restored, a filter goes on as the
  // uninterrupted run.
  // The windows end with the field samples.
  size_t cut = 6000;
  while (!ZvDataPacket_containsCalibratedMagneticField(&recorded[cut - 1])) ++cut;
  std::unique_ptr<AbstractFilter> first = make(empty);
  orientations(*first, recorded, 0, cut);
  zorvek::SettingsFile saved;
  first->saveState(saved);
  ASSERT_FALSE(saved.empty());
  std::unique_ptr<AbstractFilter> restored = make(saved);
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->isInitialized());
  const std::vector<ZvQuaternion> c = orientations(*restored, recorded, cut, recorded.size());
  double worst = 0;
  for (size_t i = 0; i < c.size(); ++i)
    worst = std::max({worst, std::fabs(c[i].w - b[cut + i].w), std::fabs(c[i].x - b[cut + i].x),
                      std::fabs(c[i].y - b[cut + i].y), std::fabs(c[i].z - b[cut + i].z)});
  std::printf("restored at packet %zu of the recording: largest difference %.3g\n", cut, worst);
  EXPECT_LT(worst, 1e-12);
}

namespace {

// Records `seconds` of the open device into a .ktb file and reads it back through a file
// device of a control of its own; `id` gets the file device's identifier.
std::vector<ZvDataPacket> recordAndReadBack(ZvDevice* d, Recorder& recorder, int seconds, ZvDeviceId* id) {
  std::vector<ZvDataPacket> recorded;
  const std::string file = ::testing::TempDir() + "fusa3i_rec_" + std::to_string(::getpid()) + ".ktb";
  const ZvString path(file.c_str());
  EXPECT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  EXPECT_TRUE(ZvDevice_gotoMeasurement(d));
  EXPECT_TRUE(ZvDevice_startRecording(d));
  const size_t before = recorder.packetCount();
  for (int t = 0; t < seconds * 1000; t += 100) ZvSimulator_advance(100);
  EXPECT_TRUE(waitFor([&] { return recorder.packetCount() >= before + static_cast<size_t>(seconds) * 399; }));
  EXPECT_TRUE(deliveredSoFar(d, recorder));
  EXPECT_TRUE(ZvDevice_stopRecording(d));
  EXPECT_TRUE(ZvDevice_closeLogFile(d));
  EXPECT_TRUE(ZvDevice_gotoConfig(d));
  const size_t live = recorder.packetCount() - before;
  ZvControl* reader = ZvControl_construct();
  if (ZvControl_openLogFile(reader, &path)) {
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(reader, &none);
    if (f && ZvDevice_loadLogFile(f) &&
        waitFor([&] { return ZvDevice_getDataPacketCount(f) >= static_cast<int>(live); })) {
      *id = ZvDevice_deviceId(f);
      for (int i = 0; i < ZvDevice_getDataPacketCount(f); ++i) {
        ZvDataPacket p;
        if (ZvDevice_getDataPacketByIndex(f, i, &p)) recorded.push_back(p);
      }
    }
  }
  ZvControl_destruct(reader);
  std::remove(file.c_str());
  EXPECT_EQ(recorded.size(), live);
  return recorded;
}

bool hasField(const ZvDataPacket& p) { return ZvDataPacket_containsCalibratedMagneticField(&p) != 0; }

}  // namespace

// Decimation on a recording: windows of four packets at 400 Hz and of one at 100 Hz;
// with the stream started two packets before a field sample, that field steps the filter
// early on the partial sum and the windows follow the field from then on. A no-rotation
// request reaches the next step only.
TEST_F(Fusa3iHost, WindowsAndAnEarlyFieldOnARecording) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  ZvDeviceId id;
  const std::vector<ZvDataPacket> rec = recordAndReadBack(d, recorder, 10, &id);
  ASSERT_GT(rec.size(), 3900u);
  EXPECT_EQ(id.number, 0x03780007u);
  // The field comes with every fourth packet.
  size_t firstField = 0;
  while (!hasField(rec[firstField])) ++firstField;
  for (size_t i = 0; i < rec.size(); ++i) ASSERT_EQ(hasField(rec[i]), i % 4 == firstField % 4) << i;

  fusa3itest::Library lib;
  const zorvek::SettingsFile empty;
  const struct {
    int rate;
    size_t from;      // first packet fed
    size_t earlyAt;   // the packet of the early step, if any
    size_t before;    // packets before the first step
  } runs[] = {{400, (firstField + 1) % 4, SIZE_MAX, 3}, {100, 0, SIZE_MAX, 0}, {400, firstField + 3, firstField + 4, 1}};
  for (const auto& run : runs) {
    fusa3itest::UnitRecord record;
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&record, run.rate, ZvString(), empty, empty));
    auto* impl = dynamic_cast<zorvek::Fusa3iFilterImplementation*>(f.get());
    ASSERT_NE(impl, nullptr);
    const size_t n = run.rate == 400 ? 4 : 1;
    EXPECT_EQ(impl->sdiWindow.getDecimationRate(), static_cast<int>(n));
    size_t steps = 0, lastStep = run.from - 1, inWindow = 0, mismatched = 0, uninitialised = 0;
    // A no-rotation request made after packet `request` travels with the next step only.
    const size_t request = run.from + 41;
    size_t requestStep = 0;
    for (size_t i = run.from; i < rec.size(); ++i) {
      ZvDataPacket p(rec[i]);
      f->oneStep(p, ZV_RESET_NONE);
      if (i == request) f->setNoRotationDuration(3);
      if (i > request && impl->sdiWindow.getDecimationCounter() == 0 && requestStep == 0) requestStep = i;
      if (i > request && i < request + 20) {
        const uint64_t left = impl->filter->state.zruSamplesToProcess;
        if (requestStep == 0) {
          EXPECT_EQ(impl->noRotationDuration, 3) << i;
          EXPECT_EQ(left, 0u) << i;
        } else {
          // 300 steps of 10 ms, counted down by each step from the one that took it.
          EXPECT_EQ(impl->noRotationDuration, 0) << i;
          EXPECT_EQ(left, 299u - (i - requestStep) / n) << i;
        }
      }
      if (!impl->isInitialized()) {
        // Before the first step: the zero quaternion, bit 0x02 clear.
        ZvQuaternion q;
        ZvDataPacket_orientationQuaternion(&p, &q, 0);
        EXPECT_TRUE(q.w == 0 && q.x == 0 && q.y == 0 && q.z == 0) << i;
        EXPECT_EQ(ZvDataPacket_status(&p) & 0x02u, 0u) << i;
        ++uninitialised;
      }
      const bool stepped = impl->sdiWindow.getDecimationCounter() == 0;
      if (!stepped) {
        ++inWindow;
        continue;
      }
      ++steps;
      const size_t length = i - lastStep;
      lastStep = i;
      if (i == run.earlyAt) {
        EXPECT_EQ(length, 2u) << "the partial window of the early field";
      } else {
        EXPECT_EQ(length, n) << run.rate << " packet " << i;
      }
      // At 400 Hz a step comes with every field, none without.
      if (n == 4) EXPECT_TRUE(hasField(rec[i])) << i;
      // A stepping packet carries the filter's own orientation.
      ZvQuaternion q;
      ZvDataPacket_orientationQuaternion(&p, &q, 0);
      if (impl->isInitialized() && (q.w != impl->output.q_ls.w || q.z != impl->output.q_ls.z)) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0u);
    // The first window end after the request: the next packet at 100 Hz, the next field
    // sample at 400 Hz.
    size_t nextEnd = request + 1;
    while (n == 4 && !hasField(rec[nextEnd])) ++nextEnd;
    EXPECT_EQ(requestStep, nextEnd) << run.rate;
    // The packets of the first window come before initialisation.
    EXPECT_EQ(uninitialised, run.before) << run.rate;
    EXPECT_NEAR(static_cast<double>(steps), static_cast<double>(rec.size() - run.from) / n, 1.0) << run.rate;
    EXPECT_EQ(inWindow + steps, rec.size() - run.from);
  }
}

class Fusa3iTwinHost : public Fusa3iHost {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    ASSERT_EQ(ZvSimulator_loadWorld(FUSA3I_WORLDS_DIR "/sim5_twin.zva", &w), ZV_RESULT_OK);
  }
};

// The twin of sim:5 under the fourth-generation id: its recording gets the MkIV100 set,
// the unit's the MkV100 set, and both orient the tumbling unit.
TEST_F(Fusa3iTwinHost, FourthGenerationTwinTakesItsFixedSet) {
  ZvDevice* d = open("sim:5");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZvDevice_deviceId(d).number, 0x02780007u);
  ZvDeviceId id;
  const std::vector<ZvDataPacket> rec = recordAndReadBack(d, recorder, 40, &id);
  ASSERT_GT(rec.size(), 15900u);
  ASSERT_EQ(id.number, 0x02780007u);
  fusa3itest::Library lib;
  const zorvek::SettingsFile empty;
  const struct {
    uint32_t id;
    double f_magDist;  // the value that tells the two product sets apart
  } cases[] = {{static_cast<uint32_t>(id.number), 10000.0}, {0x03780007u, 300000.0}};
  for (const auto& c : cases) {
    fusa3itest::UnitRecord record(c.id);
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&record, 400, ZvString(), empty, empty));
    auto* impl = dynamic_cast<zorvek::Fusa3iFilterImplementation*>(f.get());
    ASSERT_NE(impl, nullptr) << std::hex << c.id;
    EXPECT_EQ(impl->filter->params->f_magDist, c.f_magDist) << std::hex << c.id;
    const std::vector<ZvQuaternion> q = orientations(*f, rec, 0, rec.size());
    size_t zero = 0;
    for (const ZvQuaternion& x : q) zero += (x.w == 0 && x.x == 0 && x.y == 0 && x.z == 0);
    EXPECT_LT(zero, 8u) << std::hex << c.id;
    EXPECT_TRUE(f->isInitialized());
  }
}

namespace {

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace

// The built plug-in: its dynamic symbols (binutils' nm), and its identity and journal
// through the entry point.
TEST(Fusa3iPlugin, ExportsTheEntryAndTheImageOnly) {
  const std::string library = std::string(ZV_FILTER_DIR) + "/libfusa3i_filter.so";
  const std::string listing = commandOutput("nm -D --defined-only '" + library + "'");
  std::map<std::string, unsigned long long> symbols;
  std::istringstream nm(listing);
  std::string address, kind, name;
  while (nm >> address >> kind >> name) symbols[name] = std::stoull(address, nullptr, 16);
  ASSERT_EQ(symbols.size(), 4u) << listing;
  for (const char* s : {"filterInterface", "_binary_scenarios_zvb_start", "_binary_scenarios_zvb_end",
                        "_binary_scenarios_zvb_size"})
    ASSERT_TRUE(symbols.count(s)) << s << "\n" << listing;
  EXPECT_EQ(symbols["_binary_scenarios_zvb_size"],
            symbols["_binary_scenarios_zvb_end"] - symbols["_binary_scenarios_zvb_start"]);

  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  typedef AbstractFilterInterface* (*Entry)();
  const Entry entry = reinterpret_cast<Entry>(::dlsym(handle, "filterInterface"));
  ASSERT_NE(entry, nullptr);
  AbstractFilterInterface* api = entry();
  ASSERT_NE(api, nullptr);
  EXPECT_STREQ(api->name().c_str(), "fusa3i");
  const ZvVersion& v = api->version();
  EXPECT_EQ(v.major, 5);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(v.revision, 0);
  EXPECT_EQ(v.build, 4006);
  EXPECT_EQ(v.repositoryRevision, 95750);
  EXPECT_STREQ(v.extra.c_str(), "built on 2019-10-11");
  // The journal file and its header line.
  char folder[] = "/tmp/fusa3ilogXXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/fusa3i.log";
  api->setLogPath((std::string(folder) + "/").c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("fusa3i 5.1.0 / 95750 build 4006"), std::string::npos) << text.str();
  // The journal keeps its (removed) file for the rest of the process.
  std::remove(log.c_str());
  ::rmdir(folder);
  ::dlclose(handle);
}
