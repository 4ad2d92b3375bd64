// The 700 filter library through its interface object: the built-in profiles, filter
// objects and their failures, binary pages, satellite packets, status words, resets, and
// a run on the simulated vehicle track (satellite fixes from the truth with noise) against
// the simulator's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "filterframe.h"
#include "journaller.h"
#include "orientationresets.h"
#include "fusa700filterimplementation.h"
#include "fusa700fixedparams.h"
#include "fusa700params.h"
#include "fusa700state.h"
#include "simrun.h"
#include "spex6.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace zorvek {
namespace fusa700 {
extern const filterframe::LibraryTraits kTraits700;
}
}  // namespace zorvek

namespace {

// A generation-7 KTa-N unit with the X-series sensor noise.
class Unit700 : public Spex6 {
 public:
  explicit Unit700(uint32_t id = 0x07880009u, const char* code = "KTa-N-760-A2G4", uint32_t options = 0)
      : m_id(id), m_options(options) {
    unsigned char raw[20] = {0};
    std::memcpy(raw, code, std::strlen(code));
    setProductCode(raw);
    setQuatRotSensor(Quaternion(1, 0, 0, 0));
    setQuatRotLocal(Quaternion(1, 0, 0, 0));
    setAccRange(160.0);
    setGyrRange(2000.0);
    setNdAcc(Vector3(0.0006, 0.0006, 0.0008));
    setNdGyr(Vector3(0.007, 0.007, 0.007));
    setSdMag(Vector3(0.005, 0.005, 0.005));
    setBiasCoeffGyr(Vector3(0.005, 0.005, 0.005));
    setSdBiasTauGyr(Vector3(100.0, 100.0, 100.0));
  }
  bool hasDeviceId() const override { return true; }
  uint32_t deviceId() const override { return m_id; }
  bool hasOptionFlags() const override { return true; }
  uint32_t optionFlags() const override { return m_options; }

 private:
  uint32_t m_id, m_options;
};

struct Library700 {
  filterframe::ProfileRegistry registry{fusa700::kTraits700};
  filterframe::ProfileRegistry* pointer = &registry;
  filterframe::FrameInterface api{fusa700::kTraits700, &pointer};
  Library700() { EXPECT_EQ(registry.loadFilterProfiles(ZvString()), 0); }
};

ZvRawGnssPvtData pvtOf(double lat, double lon, double h, const double* velEnu, double hAcc, double sAcc,
                       uint8_t fixType = 3) {
  ZvRawGnssPvtData pvt{};
  pvt.timeOfWeek = 1;
  pvt.fixType = fixType;
  pvt.latitude = static_cast<int32_t>(std::lround(lat * 1e7));
  pvt.longitude = static_cast<int32_t>(std::lround(lon * 1e7));
  pvt.height = pvt.heightMsl = static_cast<int32_t>(std::lround(h * 1000));
  pvt.velocityEast = static_cast<int32_t>(std::lround(velEnu[0] * 1000));
  pvt.velocityNorth = static_cast<int32_t>(std::lround(velEnu[1] * 1000));
  pvt.velocityDown = static_cast<int32_t>(std::lround(-velEnu[2] * 1000));
  pvt.horizontalAccuracy = static_cast<uint32_t>(std::lround(hAcc * 1000));
  pvt.verticalAccuracy = static_cast<uint32_t>(std::lround(1.5 * hAcc * 1000));
  pvt.speedAccuracy = static_cast<uint32_t>(std::lround(sAcc * 1000));
  return pvt;
}

// The packet item holds the record's fields big-endian, in record order.
void addPvt(ZvDataPacket& p, const ZvRawGnssPvtData& pvt) {
  static const uint8_t widths[34] = {4, 2, 1, 1, 1, 1, 1, 1, 4, 4, 1, 1, 1, 4, 4, 4, 4,
                                     4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2};
  uint8_t item[sizeof(ZvRawGnssPvtData)];
  const uint8_t* src = reinterpret_cast<const uint8_t*>(&pvt);
  size_t off = 0;
  for (uint8_t w : widths) {
    uint32_t v = 0;
    std::memcpy(&v, src + off, w);
    for (int b = 0; b < w; ++b) item[off + b] = static_cast<uint8_t>(v >> (8 * (w - 1 - b)));
    off += w;
  }
  ZvDataPacket_setItem(&p, ZV_DID_GNSS_PVT_DATA, item, sizeof item);
}

}  // namespace

TEST(Fusa700Library, ProfilesPagesAndConstruction) {
  Library700 lib;
  Unit700 unit;
  ZvFilterProfileArray list = lib.api.profilesForDevice(ZvDeviceId_make(unit.deviceId()));
  ASSERT_GE(list.count(), 1u);
  EXPECT_STREQ(list[0].label, "General");
  EXPECT_EQ(list[0].type, 41);

  unsigned char page[264];
  std::memset(page, 0xA5, sizeof page);
  EXPECT_EQ(lib.api.createBinaryProfile(41, page), 1);
  EXPECT_EQ(page[263], 0);
  std::memset(page, 0xA5, sizeof page);
  EXPECT_EQ(lib.api.createBinaryProfile(99, page), 0);
  EXPECT_EQ(page[0], 0xA5);

  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&unit, 400, ZvString(), empty, empty));
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->isInitialized());
  // The profile chooser's names come with "/" and a further part (empty for this filter).
  for (const char* name : {"General", "General/", "General/other"}) {
    std::unique_ptr<AbstractFilter> g(lib.api.createFilter(&unit, 400, ZvString(name), empty, empty));
    EXPECT_NE(g, nullptr) << name;
  }
  struct Bad {
    const char* what;
    uint32_t id;
    int rate;
    const char* profile;
  };
  const Bad bad[] = {{"rate", 0x07880009u, 40, ""},
                     {"profile", 0x07880009u, 400, "Nowhere"},
                     {"label after the slash", 0x07880009u, 400, "/General"},
                     {"device", 0x02680001u, 400, ""}};
  // The journal of the failures: the folder text is joined to the file name as it stands.
  const std::string journal = ::testing::TempDir() + "/f700_" + std::to_string(::getpid()) + "_";
  std::remove((journal + "fusa700.log").c_str());
  lib.api.setLogPath(journal.c_str());
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Unit700 u(b.id);
    EXPECT_EQ(lib.api.createFilter(&u, b.rate, ZvString(b.profile), empty, empty), nullptr);
    try {
      Fusa700FilterImplementation direct(lib.registry, &u, b.rate, ZvString(b.profile), empty, empty);
      ADD_FAILURE();
    } catch (const ZvException& e) {
      const std::string text = e.what();
      const char* expected = b.rate < 50 ? "Unsupported sample rate"
                             : std::string(b.profile).empty() ? "No profiles available for device"
                                                              : "Filter Profile not found";
      EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
  }
  gJournal->flush();
  std::ifstream log(journal + "fusa700.log");
  std::vector<std::string> errors;
  for (std::string line; std::getline(log, line);)
    if (line.find("[ERROR] ") != std::string::npos) errors.push_back(line.substr(line.find("[ERROR] ") + 8));
  const std::vector<std::string> want = {
      "createFilter Could not create filter for device 07880009 profile  because: Unsupported sample rate",
      "createFilter Could not create filter for device 07880009 profile Nowhere because: Filter Profile not found",
      "createFilter Could not create filter for device 07880009 profile /General because: Filter Profile not found",
      "createFilter Could not create filter for device 02680001 profile  because: No profiles available for device"};
  EXPECT_EQ(errors, want);
  std::remove((journal + "fusa700.log").c_str());
  // Decimation by the sample rate.
  for (int rate : {400, 250, 150, 100, 50}) {
    Fusa700FilterImplementation impl(lib.registry, &unit, rate, ZvString(), empty, empty);
    EXPECT_EQ(impl.sdiWindow.getDecimationRate(), static_cast<int>(std::lround(rate / 100.0))) << rate;
  }
  // Option flags overrule the profile: 0x20 switches the mixer's smoothing.
  Unit700 smooth(0x07880009u, "KTa-N-760-A2G4", 0x20);
  Fusa700FilterImplementation s(lib.registry, &smooth, 400, ZvString(), empty, empty);
  EXPECT_TRUE(s.mixer.smoothing.enabled);
}

TEST(Fusa700Library, SatellitePacketsAndStatusWord) {
  Library700 lib;
  Unit700 unit;
  const SettingsFile empty;
  Fusa700FilterImplementation f(lib.registry, &unit, 400, ZvString(), empty, empty);
  const double vel[3] = {1.0, 2.0, 0.5};
  struct Case {
    uint8_t fix;
    uint32_t status;
    bool aiding;
  };
  const Case cases[] = {{3, 0, true}, {3, 0x4, true}, {2, 0, false}, {3, 0x2, false}};
  for (const Case& c : cases) {
    f.aiding = Fusa700Aiding();
    ZvDataPacket p;
    addPvt(p, pvtOf(52.0, 6.0, 40.0, vel, 1.5, 0.1, c.fix));
    f.gatherGnssAidingData(p, c.status);
    EXPECT_EQ(f.aiding.gnssValid, c.aiding) << int(c.fix) << " " << c.status;
    if (c.aiding) {
      EXPECT_NEAR(f.aiding.gnss_pos[0], 52.0, 1e-7);
      EXPECT_NEAR(f.aiding.gnss_vel[2], 0.5, 1e-12);
      EXPECT_NEAR(f.aiding.gnss_pAcc[1], 2.25, 1e-12);
    }
  }
  // Zero accuracy gives no aiding.
  f.aiding = Fusa700Aiding();
  ZvDataPacket z;
  addPvt(z, pvtOf(52.0, 6.0, 40.0, vel, 0.0, 0.1));
  f.gatherGnssAidingData(z, 0);
  EXPECT_FALSE(f.aiding.gnssValid);
  // A packet with only a fix gets only its status word.
  ZvDataPacket only;
  addPvt(only, pvtOf(52.0, 6.0, 40.0, vel, 1.5, 0.1));
  ZvDataPacket_setStatus(&only, 0x1);
  f.oneStep(only, ZV_RESET_NONE);
  EXPECT_FALSE(ZvDataPacket_containsOrientation(&only));
  EXPECT_EQ(ZvDataPacket_status(&only) & 0x3800000u, 0u);
  // Status bits from the mixer and the engine's output.
  f.mixerOutput.filterMode = 3;
  f.mixerOutput.orientationValid = true;
  f.filterOutput.zruSamplesToProcess = 0;
  f.filterOutput.zruRunStatusFlag = false;
  uint32_t st = 0xFFFFFFFFu & ~0x2u;
  f.updateStatus(st);
  EXPECT_EQ((st >> 23) & 7u, 3u);
  EXPECT_EQ(st & 0x18u, 0x10u);
  EXPECT_NE(st & 0x2u, 0u);
  f.filterOutput.zruSamplesToProcess = 5;
  f.updateStatus(st);
  EXPECT_EQ(st & 0x18u, 0x18u);
  // Resets: method 4 gives the identity, 7 the plain orientation, 2 nothing.
  const Quaternion q(0.9, 0.1, 0.2, 0.3, true);
  const Quaternion r4 = f.doOrientationResets(q, ZV_RESET_ALIGNMENT);
  EXPECT_NEAR(std::fabs(r4.w), 1.0, 1e-12);
  const Quaternion r2 = f.doOrientationResets(q, static_cast<ZvResetMethod>(2));
  EXPECT_NEAR(std::fabs(r2.w), 1.0, 1e-12);
  const Quaternion r7 = f.doOrientationResets(q, ZV_RESET_DEFAULT_ALIGNMENT);
  EXPECT_NEAR(r7.w, q.w, 1e-15);
  EXPECT_NEAR(r7.z, q.z, 1e-15);
}

TEST(Fusa700Library, VehicleTrackAgainstTheTruth) {
  const simrun::Capture cap = simrun::capture(simrun::worldsDir() + "/vehicle_track.zva", "sim:2", 150.0);
  ASSERT_TRUE(cap.error.empty()) << cap.error;
  Library700 lib;
  Unit700 unit;
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&unit, 400, ZvString(), empty, empty));
  ASSERT_NE(f, nullptr);
  std::mt19937 rng(21);
  std::normal_distribution<double> n01(0.0, 1.0);
  const double kDeg = 0.017453292519943295, kR = 6378137.0, posNoise = 1.5, velNoise = 0.1;
  double sumP = 0.0, sumV = 0.0;
  int counted = 0, mode3 = 0;
  std::vector<simrun::Estimate> est(cap.packets.size());
  SettingsFile savedMid;
  for (size_t k = 0; k < cap.packets.size(); ++k) {
    ZvDataPacket p = cap.packets[k];
    const ZvSimTruth& tr = cap.truths[k];
    if (k % 100 == 0) {
      double v[3];
      for (int i = 0; i < 3; ++i) v[i] = tr.velocity[i] + velNoise * n01(rng);
      const double dn = posNoise * n01(rng), de = posNoise * n01(rng);
      addPvt(p, pvtOf(tr.latLonAlt[0] + dn / kR / kDeg, tr.latLonAlt[1] + de / (kR * std::cos(tr.latLonAlt[0] * kDeg)) / kDeg,
                      tr.latLonAlt[2] + posNoise * n01(rng), v, posNoise, velNoise));
    }
    // The receiver's fix bit, as a unit with a receiver reports it.
    ZvDataPacket_setStatus(&p, ZvDataPacket_status(&p) | 0x4u);
    f->oneStep(p, ZV_RESET_NONE);
    ZvQuaternion q;
    const uint32_t status = ZvDataPacket_status(&p);
    est[k].t = tr.timeSeconds;
    est[k].valid = (status & 0x2u) != 0 && ZvDataPacket_orientationQuaternion(&p, &q, 0);
    if (est[k].valid) est[k].q = q;
    if (((status >> 23) & 7u) == 3u) ++mode3;
    if (tr.timeSeconds < 60.0) continue;
    double ll[2], vv[3];
    ZvVector llv{ll, 2, ZV_DATA_BORROWED}, vvv{vv, 3, ZV_DATA_BORROWED};
    if (!ZvDataPacket_latitudeLongitude(&p, &llv) || !ZvDataPacket_velocity(&p, &vvv, 0)) continue;
    const double dn = (ll[0] - tr.latLonAlt[0]) * kDeg * kR;
    const double de = (ll[1] - tr.latLonAlt[1]) * kDeg * kR * std::cos(tr.latLonAlt[0] * kDeg);
    sumP += dn * dn + de * de;
    for (int i = 0; i < 3; ++i) sumV += (vv[i] - tr.velocity[i]) * (vv[i] - tr.velocity[i]);
    ++counted;
  }
  ASSERT_GT(counted, 30000);
  const double hRms = std::sqrt(sumP / counted), vRms = std::sqrt(sumV / counted);
  const simrun::Errors e = simrun::orientationErrors(cap.truths, est, 60.0);
  std::printf("plug-in: horizontal %.3f m, velocity %.3f m/s, orientation %.3f deg over %d packets\n", hRms, vRms,
              e.total.rms, counted);
  EXPECT_GT(mode3, 50000);
  EXPECT_LT(hRms, 1.5);
  EXPECT_LT(vRms, 0.1);
  EXPECT_LT(e.total.rms, 2.0);
  EXPECT_EQ(e.nonFiniteValid, 0);
  // Saved state round trip: a filter made from the saved state continues.
  SettingsFile saved;
  f->saveState(saved);
  std::unique_ptr<AbstractFilter> g(lib.api.createFilter(&unit, 400, ZvString(), empty, saved));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->isInitialized());
}

namespace {

// The libraries load at the first control of the process.
const int kFilterPath = (::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1), 0);

std::string world700(const char* name) { return std::string(FUSA700_WORLDS_DIR) + "/" + name + ".zva"; }

const double kDeg700 = 0.017453292519943295, kR700 = 6378137.0;

// North and east of a packet's position from the truth (m); false without a position.
bool horizontalError(const ZvDataPacket& p, const ZvSimTruth& tr, double* dn, double* de) {
  double ll[2];
  ZvVector llv{ll, 2, ZV_DATA_BORROWED};
  if (!ZvDataPacket_latitudeLongitude(&p, &llv)) return false;
  *dn = (ll[0] - tr.latLonAlt[0]) * kDeg700 * kR700;
  *de = (ll[1] - tr.latLonAlt[1]) * kDeg700 * kR700 * std::cos(tr.latLonAlt[0] * kDeg700);
  return true;
}

int modeOf(const ZvDataPacket& p) { return static_cast<int>((ZvDataPacket_status(&p) >> 23) & 7u); }

}  // namespace

// Ten minutes of sim:7 with profile "General" run by the device programming interface:
// position, velocity and orientation against the truth after convergence; a 30 s outage
// gives mode 1 after the profile's 1 s threshold, mode 0 after its 20 s coasting time,
// and the next fix anchors the position again.
TEST(Fusa700OnSim7, TenMinutesWithAnOutageThroughTheHost) {
  (void)kFilterPath;
  simrun::HostProcessing host;
  host.profile = "General";
  const simrun::Capture cap = simrun::capture(world700("sim7_outage"), "sim:7", 600.0, host);
  ASSERT_EQ(cap.error, "");
  ASSERT_GE(cap.packets.size(), 600u * 400 - 400);
  const double outageFrom = 300.0, outageTo = 330.0;
  double sumP = 0, sumV = 0, sumAlt = 0;
  int counted = 0;
  std::vector<simrun::Estimate> est(cap.packets.size());
  // The first time of each mode inside the outage, and of mode 3 after it.
  double firstMode1 = -1, firstMode0 = -1, backTo3 = -1, errorAfterFix = -1;
  for (size_t k = 0; k < cap.packets.size(); ++k) {
    const ZvDataPacket& p = cap.packets[k];
    const ZvSimTruth& tr = cap.truths[k];
    const double t = tr.timeSeconds;
    const int mode = modeOf(p);
    ZvQuaternion q;
    est[k].t = t;
    est[k].valid = (ZvDataPacket_status(&p) & 0x2u) != 0 && ZvDataPacket_orientationQuaternion(&p, &q, 0);
    if (est[k].valid) est[k].q = q;
    double dn, de;
    const bool positioned = horizontalError(p, tr, &dn, &de);
    // Position, velocity and altitude only while the mode is nonzero.
    ASSERT_EQ(positioned, mode != 0) << t << " valid " << est[k].valid << " mode " << mode;
    ASSERT_EQ(ZvDataPacket_containsVelocity(&p) != 0, positioned) << t;
    if (t >= outageFrom && t < outageTo) {
      if (mode == 1 && firstMode1 < 0) firstMode1 = t;
      if (mode == 0 && firstMode0 < 0) firstMode0 = t;
      continue;
    }
    if (t >= outageTo && backTo3 < 0 && mode == 3) backTo3 = t;
    if (backTo3 > 0 && errorAfterFix < 0 && t >= backTo3 + 5.0) errorAfterFix = std::hypot(dn, de);
    if (t < 60.0 || (t >= outageTo && t < outageTo + 60.0)) continue;
    ASSERT_TRUE(positioned) << t;
    double vv[3];
    ZvVector vvv{vv, 3, ZV_DATA_BORROWED};
    ASSERT_TRUE(ZvDataPacket_velocity(&p, &vvv, 0));
    ASSERT_TRUE(ZvDataPacket_containsAltitude(&p));
    const double alt = ZvDataPacket_altitude(&p);
    sumP += dn * dn + de * de;
    for (int i = 0; i < 3; ++i) sumV += (vv[i] - tr.velocity[i]) * (vv[i] - tr.velocity[i]);
    sumAlt += (alt - tr.latLonAlt[2]) * (alt - tr.latLonAlt[2]);
    ++counted;
  }
  ASSERT_GT(counted, 400 * 400);
  const double hRms = std::sqrt(sumP / counted), vRms = std::sqrt(sumV / counted), aRms = std::sqrt(sumAlt / counted);
  const simrun::Errors e = simrun::orientationErrors(cap.truths, est, 60.0);
  std::printf("sim:7 through the host: horizontal %.3f m, velocity %.3f m/s, altitude %.3f m, orientation %.3f deg "
              "(tilt %.3f, heading %.3f) over %d packets; outage: mode 1 at %.2f s, mode 0 at %.2f s, mode 3 again at "
              "%.2f s, 5 s later %.2f m off\n",
              hRms, vRms, aRms, e.total.rms, e.tilt.rms, e.heading.rms, counted, firstMode1, firstMode0, backTo3,
              errorAfterFix);
  EXPECT_LT(hRms, 1.5);
  EXPECT_LT(vRms, 0.1);
  EXPECT_LT(e.total.rms, 2.0);
  EXPECT_EQ(e.nonFiniteValid, 0);
  // The outage: counted from the last fix before it (4 Hz), mode 1 once the threshold
  // has passed, 0 after the coasting time.
  const double lastFix = outageFrom - 0.25;
  EXPECT_GE(firstMode1, lastFix + 1.0);
  EXPECT_LT(firstMode1, lastFix + 1.3);
  EXPECT_GE(firstMode0, lastFix + 20.0);
  EXPECT_LT(firstMode0, lastFix + 20.3);
  // The first fix after it anchors the position again.
  EXPECT_GE(backTo3, outageTo);
  EXPECT_LT(backTo3, outageTo + 1.0);
  EXPECT_GE(errorAfterFix, 0.0);
  EXPECT_LT(errorAfterFix, 5.0);
}

namespace {

struct Outputs {
  bool valid = false;
  ZvQuaternion q{1, 0, 0, 0};
  double ll[2] = {0, 0}, vel[3] = {0, 0, 0};
};

Outputs outputsOf(const ZvDataPacket& p) {
  Outputs o;
  o.valid = (ZvDataPacket_status(&p) & 0x2u) != 0 && ZvDataPacket_orientationQuaternion(&p, &o.q, 0);
  ZvVector llv{o.ll, 2, ZV_DATA_BORROWED}, vv{o.vel, 3, ZV_DATA_BORROWED};
  ZvDataPacket_latitudeLongitude(&p, &llv);
  ZvDataPacket_velocity(&p, &vv, 0);
  return o;
}

// The largest difference of two outputs: quaternion components, position (m), velocity (m/s).
double outputDifference(const Outputs& a, const Outputs& b) {
  double d = std::max({std::fabs(a.q.w - b.q.w), std::fabs(a.q.x - b.q.x), std::fabs(a.q.y - b.q.y),
                       std::fabs(a.q.z - b.q.z)});
  for (int i = 0; i < 2; ++i) d = std::max(d, std::fabs(a.ll[i] - b.ll[i]) * kDeg700 * kR700);
  for (int i = 0; i < 3; ++i) d = std::max(d, std::fabs(a.vel[i] - b.vel[i]));
  return d;
}

}  // namespace

// A filter made mid-recording from the saved state continues as the uninterrupted one;
// saved states that do not fit start fresh; an uninitialised filter saves an empty tree.
TEST(Fusa700OnSim7, SavedStateContinuesTheRun) {
  static const simrun::Capture cap = simrun::capture(world700("sim7_track"), "sim:7", 120.0);
  ASSERT_EQ(cap.error, "");
  Library700 lib;
  Unit700 unit;
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&unit, 400, ZvString(), empty, empty));
  ASSERT_NE(f, nullptr);
  SettingsFile uninitialised;
  uninitialised.setSetting("stale", Variant(1));
  f->saveState(uninitialised);
  EXPECT_TRUE(uninitialised.empty());
  auto* impl = static_cast<Fusa700FilterImplementation*>(f.get());
  // Up to 60 s, then saved right after an engine step.
  size_t k = 0;
  SettingsFile saved;
  for (; k < cap.packets.size(); ++k) {
    ZvDataPacket p = cap.packets[k];
    const MatrixF<18, 18> before = impl->filter->state().sQx;  // every time update changes it
    f->oneStep(p, ZV_RESET_NONE);
    const bool stepped = std::memcmp(before.data, impl->filter->state().sQx.data, sizeof(double) * 18 * 18) != 0;
    if (cap.truths[k].timeSeconds >= 60.0 && stepped) break;
  }
  ASSERT_LT(k + 400, cap.packets.size());
  f->saveState(saved);
  ASSERT_FALSE(saved.empty());
  std::unique_ptr<AbstractFilter> g(lib.api.createFilter(&unit, 400, ZvString(), empty, saved));
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->isInitialized());
  double worst = 0.0;
  int compared = 0;
  for (size_t j = k + 1; j < cap.packets.size(); ++j) {
    ZvDataPacket a = cap.packets[j], b = cap.packets[j];
    f->oneStep(a, ZV_RESET_NONE);
    g->oneStep(b, ZV_RESET_NONE);
    const Outputs oa = outputsOf(a), ob = outputsOf(b);
    // The restored filter's mixer starts at its engine's next output, within one window.
    if (!ob.valid) {
      ASSERT_LT(j, k + 5);
      continue;
    }
    ASSERT_TRUE(oa.valid) << j;
    worst = std::max(worst, outputDifference(oa, ob));
    ++compared;
  }
  std::printf("restored at %.3f s: %d outputs compared, largest difference %.3g\n", cap.truths[k].timeSeconds,
              compared, worst);
  EXPECT_GT(compared, 20000);
  EXPECT_LT(worst, 1e-12);
  // A wrong "sx", a "magResWin" of another window and an empty tree start fresh.
  SettingsFile wrongSx = saved, otherWindow = saved;
  wrongSx.setSetting("sx", Variant(Vector(17)));
  const Matrix win(Fusa700State::magResWinRows(*impl->filter->params()) + 1, 3);
  otherWindow.setSetting("magResWin", Variant(win));
  for (const SettingsFile* s : {&wrongSx, &otherWindow, const_cast<SettingsFile*>(&empty)}) {
    std::unique_ptr<AbstractFilter> h(lib.api.createFilter(&unit, 400, ZvString(), empty, *s));
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->isInitialized());
  }
}

namespace {

class LoadRecorder : public Recorder {
 public:
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current == total) done = true;
  }
  std::atomic<bool> done{false};
};

class Sim7Recording : public SimFixture {
 protected:
  void SetUp() override {
    (void)kFilterPath;
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
};

}  // namespace

// A recording of sim:7 reprocessed with profile "General": the packets carry position,
// velocity and altitude, and the processed output configuration lists them at 400 Hz.
TEST_F(Sim7Recording, ReprocessedOutputListsPositionAndVelocity) {
  ZvDevice* d = open("sim:7");
  ASSERT_NE(d, nullptr);
  const ZvString path((std::string(::testing::TempDir()) + "/sim7_" + std::to_string(::getpid()) + ".ktb").c_str());
  ASSERT_EQ(ZvDevice_createLogFile(d, &path), ZV_RESULT_OK);
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  ASSERT_TRUE(ZvDevice_startRecording(d));
  for (int t = 0; t < 20000; t += 100) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 20 * 400; }, 30000));
  ASSERT_TRUE(ZvDevice_closeLogFile(d));
  ZvControl* reader = ZvControl_construct();
  LoadRecorder events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  ASSERT_TRUE(ZvControl_openLogFile(reader, &path));
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(reader, &ids);
  ASSERT_EQ(ids.count(), 1u);
  ZvDevice* f = ZvControl_device(reader, &ids[0]);
  const ZvString general("General");
  ASSERT_TRUE(ZvDevice_setBrioFilterProfile_1(f, &general));
  ZvDevice_setOptions(f, ZV_OPTION_ORIENTATION, 0);
  ASSERT_TRUE(ZvDevice_loadLogFile(f));
  ASSERT_TRUE(waitFor([&] { return events.done.load(); }, 60000));
  const int count = ZvDevice_getDataPacketCount(f);
  ASSERT_GE(count, 20 * 400 - 400);
  ZvDataPacket last;
  ASSERT_TRUE(ZvDevice_getDataPacketByIndex(f, count - 1, &last));
  EXPECT_EQ(modeOf(last), 3);
  EXPECT_TRUE(ZvDataPacket_containsVelocity(&last));
  EXPECT_TRUE(ZvDataPacket_containsAltitude(&last));
  ZvOutputConfigurationArray processed;
  ZvDevice_processedOutputConfiguration(f, &processed);
  std::map<int, int> rates;
  for (const ZvOutputConfiguration& e : processed) rates[e.dataIdentifier] = e.frequency;
  EXPECT_EQ(rates[ZV_DID_LAT_LON], 400);
  EXPECT_EQ(rates[ZV_DID_VELOCITY], 400);
  EXPECT_EQ(rates[ZV_DID_ALTITUDE_ELLIPSOID], 400);
  EXPECT_EQ(rates[ZV_DID_QUATERNION], 400);
  EXPECT_TRUE(ZvDevice_hasProcessedDataEnabled(f, ZV_DID_LAT_LON));
  ZvControl_destruct(reader);
  std::remove(path.c_str());
}

// Construction over a profile tree with a second "General" later in its root and a
// "fixed" profile for generation-3 and -7 KTa-N units: the later label, the fixed set where
// a unit lists one, else the product set of its family; the option flags overrule the
// profile; the status word's 0x20 follows the compass calibration's representative motion.
TEST(Fusa700Library, ConstructionOverProfilesAndOptionFlags) {
  Library700 lib;
  SettingsFile tree = lib.registry.tree();
  const SettingsFile* sc41 = tree.findSubTree("EMBER.FUSA700.sc41.fv5_1");
  ASSERT_NE(sc41, nullptr);
  SettingsFile later = *sc41;
  later.setSetting("gp.type", Variant(43));
  later.setSetting("gnssCoastingTime", Variant(5.0));
  SettingsFile::FlatMap flat;
  later.flattened(flat, "");
  for (const auto& kv : flat) tree.setSetting("EMBER.FUSA700.sc43.fv5_1." + kv.first, kv.second);
  const LabelList scenarios(ZvString("EMBER.FUSA700.sc41.fv5_1 EMBER.FUSA700.sc43.fv5_1"));
  tree.setSetting("EMBER.FUSA700.scenarios", Variant(scenarios));
  MKIV700FixedParams fixed;
  fixed.gp_type = 77;
  fixed.gp_scenario = "fixed";
  fixed.f_magDist = 12345.0;
  fixed.gp_supportedDevices = DeviceIdList();
  for (uint32_t family : {0x03880000u, 0x07880000u}) fixed.gp_supportedDevices.append(ZvDeviceId_make(family));
  SettingsFile withFixed = tree;
  fixed.writeToFile(withFixed, "FUSA.sc77.fv5_1.");
  LabelList roots = withFixed.findValue("FUSA.scenarios")->toLabelList();
  roots.appendFromString(ZvString("FUSA.sc77.fv5_1"));
  withFixed.setSetting("FUSA.scenarios", Variant(roots));
  struct Row {
    const char* what;
    bool fixedProfile;
    uint32_t id, options;
    double magDist;  // of the fixed set taken
  } rows[] = {{"sim:7, product set", false, 0x07880009u, 0, MKIV700FixedParams().f_magDist},
              {"generation 3, product set", false, 0x03880005u, 0, MKV700FixedParams().f_magDist},
              {"sim:7, fixed profile", true, 0x07880009u, 0, 12345.0},
              {"generation 3, fixed profile", true, 0x03880005u, 0, 12345.0},
              {"field-aided vertical 0x10", false, 0x07880009u, 0x10, MKIV700FixedParams().f_magDist},
              {"compass calibration 0x80", false, 0x07880009u, 0x80, MKIV700FixedParams().f_magDist}};
  const SettingsFile empty;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    filterframe::ProfileRegistry registry(fusa700::kTraits700);
    registry.setFilterProfiles(r.fixedProfile ? withFixed : tree);
    Unit700 unit(r.id, "KTa-N-760-A2G4", r.options);
    Fusa700FilterImplementation f(registry, &unit, 400, ZvString(), empty, empty);
    const Fusa700Params& P = *f.filter->params();
    EXPECT_EQ(P.gnssCoastingTime, 5000);  // the later "General"
    EXPECT_EQ(P.f_magDist, r.magDist);
    EXPECT_EQ(P.doMagAidedVruUpdate, (r.options & 0x10) != 0);
    EXPECT_EQ(P.doIcc, (r.options & 0x80) != 0);
  }
  Unit700 unit;
  Fusa700FilterImplementation f(lib.registry, &unit, 400, ZvString(), empty, empty);
  EXPECT_EQ(f.filter->params()->gnssCoastingTime, 20000);  // the built-in tree's single "General"
  for (bool repmo : {false, true}) {
    f.iccOutput.repmo = repmo;
    uint32_t st = 0;
    f.updateStatus(st);
    EXPECT_EQ((st & 0x20u) != 0, repmo);
  }
}

namespace {

// Degrees between the sensor's z axis in ENU and up.
double tiltDeg(const Quaternion& q) {
  const double zUp = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
  return std::acos(std::max(-1.0, std::min(1.0, zUp))) / kDeg700;
}

// Degrees of the heading part of q.
double headingDeg(const Quaternion& q) {
  ZvQuaternion h, i;
  filterframe::computeOrientations(q, h, i);
  return 2.0 * std::atan2(std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z), std::fabs(h.w)) / kDeg700;
}

}  // namespace

// The reset methods 0 to 7 in sequence on one filter object, for an orientation tilted by
// 20° and turned by 50°: what each leaves of heading and tilt, and which alignments stay.
TEST(Fusa700Library, ResetMethodsAsATable) {
  Library700 lib;
  Unit700 unit;
  const SettingsFile empty;
  Fusa700FilterImplementation f(lib.registry, &unit, 400, ZvString(), empty, empty);
  const double t = 10.0 * kDeg700, h = 25.0 * kDeg700;
  const Quaternion q =
      Quaternion(std::cos(h), 0.0, 0.0, std::sin(h)).selfMulQuat(Quaternion(std::cos(t), std::sin(t), 0.0, 0.0));
  ASSERT_NEAR(tiltDeg(q), 20.0, 1e-9);
  ASSERT_NEAR(headingDeg(q), 50.0, 1e-6);
  struct Row {
    int method;
    double heading, tilt;  // of the output; negative: not checked
    bool plain;            // the output is q itself
  } rows[] = {{2, 50.0, 20.0, true},   {1, 0.0, 20.0, false}, {2, 0.0, 20.0, false}, {7, 50.0, 20.0, true},
              {3, -1.0, 0.0, false},   {6, 50.0, 20.0, true}, {1, 0.0, 20.0, false}, {5, 50.0, 20.0, true},
              {4, 0.0, 0.0, false},    {2, 0.0, 0.0, false},  {0, 0.0, 0.0, false},  {7, 50.0, 20.0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.method);
    const Quaternion out = f.doOrientationResets(q, static_cast<ZvResetMethod>(r.method));
    if (r.heading >= 0) EXPECT_NEAR(headingDeg(out), r.heading, 1e-6);
    EXPECT_NEAR(tiltDeg(out), r.tilt, 1e-5);  // acos near 1 resolves about 1e-6°
    if (r.plain) EXPECT_NEAR(std::fabs(out.w * q.w + out.x * q.x + out.y * q.y + out.z * q.z), 1.0, 1e-12);
    if (r.method == 0) {
      // Stored into the record (single precision): the alignments of the full reset before it.
      const Quaternion local = unit.quatRotLocal(), sensor = unit.quatRotSensor();
      EXPECT_NEAR(std::fabs(local.w * f.headingAlignment.w + local.x * f.headingAlignment.x +
                            local.y * f.headingAlignment.y + local.z * f.headingAlignment.z), 1.0, 1e-6);
      EXPECT_NEAR(std::fabs(sensor.w * f.objectAlignment.w + sensor.x * f.objectAlignment.x +
                            sensor.y * f.objectAlignment.y + sensor.z * f.objectAlignment.z), 1.0, 1e-6);
      EXPECT_GT(std::fabs(local.z), 0.1);  // not the identity it held
    }
  }
}
