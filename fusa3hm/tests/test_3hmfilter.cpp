// The 3hm filter object as createFilter hands it out: construction, the run on a
// simulated wired unit against the simulator's truth, the sample counter, resets and
// the saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filterframe.h"
#include "fusa3hmfilterimplementation.h"
#include "simrun.h"
#include "spexmanager.h"
#include "test_journal_support.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;
using filterframe::FrameInterface;
using filterframe::ProfileRegistry;

namespace {

// A device record with the three things the tests vary when asking for a filter: id, hardware
// version and product code. Tests declare it ahead of the filter made from it, so it is destroyed
// after that filter.
struct UnitRecord {
  explicit UnitRecord(uint32_t id = 0x01200008, uint16_t hw = 0x0100, const char* code = "KTb2-A1G2") {
    // A fatal ASSERT_ does not compile in a constructor, so a failed initialize is reported here
    // and construction carries on.
    EXPECT_TRUE(m.initialize(5));
    m.spex()->setDeviceId(id);
    unsigned char c[20] = {};
    // strncpy fills the rest of the field with zeros: the nine characters of the default code
    // leave eleven zero bytes. A code of 20 characters or more would fill the field and have no
    // terminator.
    std::strncpy(reinterpret_cast<char*>(c), code, sizeof c);
    m.spex()->setProductCode(c);
    m.spex()->setHardwareVersion(hw);
  }
  Spex* spex() { return m.spex(); }
  SpexManager m;
};

// One loaded filter library with a log directory of its own. The journal behind it is global to
// the process, so the tests keep one Library alive at a time; where a test first needs just the
// profile tree, it takes it in an inner block that ends before the next Library is built.
class Library {
 public:
  explicit Library(const SettingsFile* tree = nullptr)
      : registry(fusa3hm::kFusa3hmTraits), ptr(&registry), api(fusa3hm::kFusa3hmTraits, &ptr) {
    // With a tree, its profiles are used as given. Without one the registry loads its own, and
    // registry.tree() then yields a full tree that tests can copy, edit and pass back in here.
    if (tree)
      registry.setFilterProfiles(*tree);
    else
      EXPECT_EQ(registry.loadFilterProfiles(ZvString()), 0);
    api.setLogPath(dir.file("").c_str());
  }
  // The body of a destructor runs before the members are destroyed, so the journaller is shut down
  // while dir still exists.
  ~Library() { filterframe::cleanupJournaller(); }
  // Takes ownership of the raw pointer from createFilter. A refused request comes back as null,
  // with the reason in the log, so callers check the pointer before stepping.
  std::unique_ptr<AbstractFilter> create(Spex* record, const char* profile = "human", int rate = 100,
                                         const SettingsFile& user = SettingsFile(),
                                         const SettingsFile& state = SettingsFile()) {
    return std::unique_ptr<AbstractFilter>(api.createFilter(record, rate, profile, user, state));
  }
  // Returns the text after the level tag of each matching log line, so "... [ERROR] abc" gives
  // "abc". The flush comes first so that lines still buffered are in the file when it is read.
  std::vector<std::string> lines(const char* level) {
    gJournal->flush();
    std::vector<std::string> out;
    const std::string tag = std::string("[") + level + "] ";
    for (const std::string& l : journaltest::splitLines(journaltest::readFile(dir.file("fusa3hm.log"))))
      if (l.find(tag) != std::string::npos) out.push_back(l.substr(l.find(tag) + tag.size()));
    return out;
  }
  // Members are built in this order and destroyed in reverse. api is given the address of ptr,
  // which holds the address of registry, so both must stand ahead of api.
  journaltest::TempDir dir;
  ProfileRegistry registry;
  ProfileRegistry* ptr;
  FrameInterface api;
};

std::string world(const char* name) { return std::string(FUSA3HM_WORLDS_DIR) + "/" + name + ".zva"; }

// Simulated once per process, at first use, and then shared. Callers get a const reference and
// run() steps copies, so one test cannot alter the packets another one sees.
const simrun::Capture& tumbleCapture() {
  static const simrun::Capture c = simrun::capture(world("ktb2_tumble"), "sim:6");
  return c;
}

const simrun::Capture& stillCapture() {
  static const simrun::Capture c = simrun::capture(world("ktb2_still"), "sim:6", 60.0);
  return c;
}

// Runs the packets through the filter; one estimate per packet.
std::vector<simrun::Estimate> run(AbstractFilter& f, const std::vector<ZvDataPacket>& packets, size_t from = 0,
                                  size_t to = size_t(-1)) {
  std::vector<simrun::Estimate> out;
  // Both ends are cut to the packet count before subtracting: 6000 packets from 1500 to 3000
  // reserve 1500. The sizes are unsigned, so from must not be greater than to, or the difference
  // wraps to a huge number.
  out.reserve(std::min(packets.size(), to) - std::min(packets.size(), from));
  // Taken from the first packet of the capture and not from packets[from], so a run that starts
  // midway keeps the time scale of the truth.
  const int64_t first = packets.empty() ? 0 : packets[0].sampleCounter;
  for (size_t i = from; i < packets.size() && i < to; ++i) {
    // A copy, because oneStep writes its results into the packet and the capture has to stay raw
    // for later runs.
    ZvDataPacket p = packets[i];
    f.oneStep(p, ZV_RESET_NONE);
    simrun::Estimate e;
    // The division fits captures at 100 Hz: a counter 3000 above the first gives 30.0 s.
    e.t = static_cast<double>(p.sampleCounter - first) / 100.0;
    e.valid = (ZvDataPacket_status(&p) & 0x2u) != 0;
    ZvDataPacket_orientationQuaternion(&p, &e.q, 0);
    Vector3 a;
    if (ZvDataPacket_freeAcceleration(&p, &a))
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = a[k];
    out.push_back(e);
  }
  return out;
}

ZvDataPacket calibratedPacket(int64_t counter, double ax, double ay, double az, double wx, double wy, double wz) {
  ZvDataPacket p;
  p.sampleCounter = counter;
  Vector3 a(ax, ay, az), w(wx, wy, wz), m(0.0, 0.38, -0.92);
  ZvDataPacket_setCalibratedAcceleration(&p, &a);
  ZvDataPacket_setCalibratedGyroscopeData(&p, &w);
  ZvDataPacket_setCalibratedMagneticField(&p, &m);
  // Status starts at zero, so a validity bit found after a step was set by the filter.
  ZvDataPacket_setStatus(&p, 0);
  return p;
}

}  // namespace

TEST(Fusa3hmFilterObject, CreationTable) {
  SettingsFile base;
  {
    Library lib;
    base = lib.registry.tree();
  }
  SettingsFile twoHuman(base);
  // Relabels the type 1 profile, so this tree holds two profiles called "human".
  twoHuman.setSetting("FUSA.sc1.fv0_1.gp.scenario", Variant(std::string("human")));
  SettingsFile defaultSupport(base);
  // Used by the "KTc unit" case alone, which must be refused for its hardware parameters and not
  // for a lack of profiles.
  defaultSupport.clear(std::string("FUSA.sc40.fv0_1.gp.supportedDevices"));
  struct Case {
    const char* name;
    uint32_t id;
    uint16_t hw;
    const char* code;
    const char* profile;
    const SettingsFile* tree;
    // Compared letter for letter with what follows "because: " in the log, so it must keep the
    // library's own spelling.
    const char* error;  // null: made
  };
  const Case cases[] = {
      {"KTb2 unit", 0x01200008, 0x0100, "KTb2-A1G2", "human", nullptr, nullptr},
      {"KTc2 unit", 0x00B4000A, 0x0100, "KTc2-A1G2", "VRU", nullptr, nullptr},
      {"empty name is human", 0x00B4000B, 0x0100, "KTc2-A1G2", "", nullptr, nullptr},
      {"2.3 uses hw1_0", 0x00B4000A, 0x0203, "KTc2-A1G2", "human", nullptr, nullptr},
      {"later label wins", 0x00B4000A, 0x0100, "KTc2-A1G2", "human", &twoHuman, nullptr},
      {"KTc unit", 0x00B20005, 0x0100, "KTc-A1G2", "human", &defaultSupport, "No harwdare parameters found"},
      {"no hardware type", 0x00B4000A, 0x0100, "KTc2", "human", nullptr, "Unknown product"},
      {"unknown label", 0x00B4000A, 0x0100, "KTc2-A1G2", "nobody", nullptr, "Filter Profile not found"},
      {"no profiles", 0x06780003, 0x0100, "KTa-X-A2G4", "human", nullptr, "No profiles available for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Library for each case starts an empty log, so the error count below belongs to this
    // case alone.
    Library lib(c.tree);
    UnitRecord r(c.id, c.hw, c.code);
    auto f = lib.create(r.spex(), c.profile);
    const auto errors = lib.lines("ERROR");
    if (!c.error) {
      EXPECT_NE(f, nullptr);
      // errors[0] is evaluated only when the expectation fails, and then the list has at least one
      // entry.
      EXPECT_TRUE(errors.empty()) << errors[0];
      continue;
    }
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::string("because: ") + c.error), std::string::npos) << errors[0];
  }
  // Of two "human" profiles the later (type 1, listed after type 40) is taken.
  Library lib(&twoHuman);
  UnitRecord r;
  SettingsFile state;
  state.setSetting("filterProfileType", Variant(int32_t(40)));
  state.setSetting("device.qHeading", Variant(Quaternion(std::cos(0.1), 0.0, 0.0, std::sin(0.1))));
  // An entry that a read of the saved state is expected to complain about with an ALERT. Had the
  // type 40 profile been picked, the types would match and the state would be read; silence shows
  // that type 1 was taken.
  state.setSetting("state.bogus", Variant(1));
  auto f = lib.create(r.spex(), "human", 100, SettingsFile(), state);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(lib.lines("ALERT").empty());  // type 40 is not this profile's: cold, no read
}

TEST(Fusa3hmFilterObject, TumblingUnitFollowsTheTruth) {
  const simrun::Capture& c = tumbleCapture();
  ASSERT_TRUE(c.error.empty()) << c.error;
  // More than 10000 packets at 100 Hz are over 100 s, which leaves at least 70 s to measure after
  // the 30 s of settling passed to orientationErrors.
  ASSERT_GT(c.packets.size(), 10000u);
  Library lib;
  UnitRecord r;
  auto f = lib.create(r.spex());
  ASSERT_NE(f, nullptr);
  const auto est = run(*f, c.packets);
  const simrun::Errors e = simrun::orientationErrors(c.truths, est, 30.0);
  std::printf("tumble: total RMS %.3f deg, tilt RMS %.3f, heading RMS %.3f, max %.3f, free acc RMS %.4f, valid %d\n",
              e.total.rms, e.tilt.rms, e.heading.rms, e.total.max, e.freeAccRms, e.valid);
  EXPECT_EQ(e.nonFiniteValid, 0);
  EXPECT_GT(e.valid, 8000);
  EXPECT_LT(e.total.rms, 2.0);
  EXPECT_TRUE(f->isInitialized());
  // Bit 0x2 only after the validity hold (1 s) from the start.
  for (size_t i = 0; i < 90 && i < est.size(); ++i) EXPECT_FALSE(est[i].valid) << i;
}

// The same gate on other draws of the unit's noise: 30 s to settle, 30 s measured.
TEST(Fusa3hmFilterObject, TumblingUnitFollowsTheTruthForEverySeed) {
  Library lib;
  for (const int seed : {1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(seed);
    // Writes a copy of the world with another seed into the Library's directory and returns its
    // path; an empty path means failure.
    const std::string w = simrun::withSeed(world("ktb2_tumble"), seed, lib.dir.file(""));
    ASSERT_FALSE(w.empty());
    const simrun::Capture c = simrun::capture(w, "sim:6", 60.0);
    ASSERT_TRUE(c.error.empty()) << c.error;
    UnitRecord r;
    auto f = lib.create(r.spex());
    ASSERT_NE(f, nullptr);
    const simrun::Errors e = simrun::orientationErrors(c.truths, run(*f, c.packets), 30.0);
    std::printf("tumble, seed %d: total RMS %.3f deg, max %.3f\n", seed, e.total.rms, e.total.max);
    EXPECT_EQ(e.nonFiniteValid, 0);
    EXPECT_GT(e.valid, 2900);
    EXPECT_LT(e.total.rms, 2.0);
  }
}

TEST(Fusa3hmFilterObject, StillUnitHasNoFreeAcceleration) {
  const simrun::Capture& c = stillCapture();
  ASSERT_TRUE(c.error.empty()) << c.error;
  Library lib;
  UnitRecord r;
  auto f = lib.create(r.spex());
  ASSERT_NE(f, nullptr);
  const simrun::Errors e = simrun::orientationErrors(c.truths, run(*f, c.packets), 30.0);
  std::printf("still: total RMS %.3f deg, tilt RMS %.3f, heading RMS %.3f, free acc RMS %.4f\n", e.total.rms,
              e.tilt.rms, e.heading.rms, e.freeAccRms);
  EXPECT_GT(e.valid, 2000);
  // The unit does not move, so whatever is reported is error. A tilt error of 0.29 degrees alone
  // would leak 9.81 * sin(0.29 deg), about 0.05, of gravity into it.
  EXPECT_LT(e.freeAccRms, 0.05);
  EXPECT_LT(e.total.rms, 2.0);
}

TEST(Fusa3hmFilterObject, SampleCounterGapsRepeatsAndReorders) {
  Library lib;
  UnitRecord r(0x00B4000A, 0x0100, "KTc2-A1G2");
  auto f = lib.create(r.spex(), "human", 60);
  ASSERT_NE(f, nullptr);
  // The cast relies on this library's createFilter making this class; it opens the inner state
  // that AbstractFilter does not show.
  auto& impl = static_cast<Fusa3hmFilterImplementation&>(*f);
  const double w = 0.5;
  ZvDataPacket p = calibratedPacket(10, 0, 0, 9.81, 0, 0, w);
  f->oneStep(p, ZV_RESET_NONE);
  // First packet: one counter step at 60 Hz, the increment formed here over 1/60 s.
  ZvSdiData sdi;
  ASSERT_TRUE(ZvDataPacket_sdiData(&p, &sdi));
  // A turn by angle r about z is the quaternion (cos(r/2), 0, 0, sin(r/2)), so 2 * atan2(z, w)
  // gives r back: 0.5 / 60, about 0.00833 rad.
  EXPECT_NEAR(2.0 * std::atan2(sdi.dq.z, sdi.dq.w), w / 60.0, 1e-12);
  EXPECT_NEAR(impl.frame().state().smartSensorSample->sdi.T, 1.0 / 60.0, 1e-15);
  // A gap of five: dt and the integration time 5/60 s.
  ZvDataPacket g = calibratedPacket(15, 0, 0, 9.81, 0, 0, w);
  f->oneStep(g, ZV_RESET_NONE);
  ASSERT_TRUE(ZvDataPacket_sdiData(&g, &sdi));
  // Counter 15 after 10 is five steps: 5 * 0.5 / 60, about 0.0417 rad.
  EXPECT_NEAR(2.0 * std::atan2(sdi.dq.z, sdi.dq.w), 5.0 * w / 60.0, 1e-12);
  EXPECT_NEAR(impl.frame().state().smartSensorSample->sdi.T, 5.0 / 60.0, 1e-15);
  // Repeated and backward counters run no step and leave the packet as it came.
  for (int64_t counter : {15, 12}) {
    ZvDataPacket b = calibratedPacket(counter, 0, 0, 9.81, 0, 0, w);
    f->oneStep(b, ZV_RESET_NONE);
    EXPECT_FALSE(ZvDataPacket_containsSdiData(&b)) << counter;
    ZvQuaternion q;
    EXPECT_FALSE(ZvDataPacket_orientationQuaternion(&b, &q, 0)) << counter;
  }
  ZvDataPacket n = calibratedPacket(16, 0, 0, 9.81, 0, 0, w);
  f->oneStep(n, ZV_RESET_NONE);
  // 16 is one step after 15, the last accepted counter. Had the ignored 12 been remembered, this
  // would be 4/60 s, so ignored packets must leave the stored counter alone.
  EXPECT_NEAR(impl.frame().state().smartSensorSample->sdi.T, 1.0 / 60.0, 1e-15);
  // Non-finite data are not fed.
  ZvDataPacket bad = calibratedPacket(17, NAN, 0, 9.81, 0, 0, w);
  f->oneStep(bad, ZV_RESET_NONE);
  EXPECT_EQ(ZvDataPacket_status(&bad) & 0x2u, 0u);
  // Covers the whole test: gaps, repeats, backward counters and non-finite data are not logged as
  // errors.
  EXPECT_EQ(lib.lines("ERROR").size(), 0u);
}

TEST(Fusa3hmFilterObject, SavedStateContinuesTheRun) {
  const simrun::Capture& c = stillCapture();
  ASSERT_TRUE(c.error.empty()) << c.error;
  Library lib;
  UnitRecord r;
  auto whole = lib.create(r.spex());
  ASSERT_NE(whole, nullptr);
  // An uninitialised filter saves an empty tree, whatever the tree held.
  SettingsFile empty;
  empty.setSetting("x", Variant(1));
  // Has to come before the first step, while the filter is still uninitialised.
  whole->saveState(empty);
  EXPECT_TRUE(empty.empty());
  // The uninterrupted reference run. Below, one filter takes packets 0 to 1499 and saves, and
  // another resumes from that state at packet 1500.
  const auto all = run(*whole, c.packets, 0, 3000);

  auto first = lib.create(r.spex());
  run(*first, c.packets, 0, 1500);
  SettingsFile saved;
  first->saveState(saved);
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(saved.hasSubTree("state", false));
  auto second = lib.create(r.spex(), "human", 100, SettingsFile(), saved);
  ASSERT_NE(second, nullptr);
  const auto rest = run(*second, c.packets, 1500, 3000);
  ASSERT_EQ(rest.size(), 1500u);
  double worst = 0.0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto& a = all[1500 + i].q;
    const auto& b = rest[i].q;
    // Components are compared directly, so even the opposite sign of the same rotation would fail:
    // the resumed run must repeat the same arithmetic.
    worst = std::max({worst, std::fabs(a.w - b.w), std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    // Validity must carry over too. If the resumed filter began its one-second hold again, about
    // the first hundred packets would differ.
    EXPECT_EQ(all[1500 + i].valid, rest[i].valid) << i;
  }
  EXPECT_LT(worst, 1e-12);

  // Another profile type starts cold but keeps the alignments.
  saved.setSetting("filterProfileType", Variant(int32_t(1)));
  // Kept under "device", apart from "state", which is why it survives when the state is dropped.
  // The half angle 0.2 stands for a heading of 0.4 rad.
  saved.setSetting("device.qHeading", Variant(Quaternion(std::cos(0.2), 0.0, 0.0, std::sin(0.2))));
  auto other = lib.create(r.spex(), "human", 100, SettingsFile(), saved);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->isInitialized());
  EXPECT_NEAR(static_cast<Fusa3hmFilterImplementation&>(*other).headingAlignment().z, std::sin(0.2), 1e-12);
}

TEST(Fusa3hmFilterObject, HeadingResetAndInertMethods) {
  Library lib;
  UnitRecord r;
  auto f = lib.create(r.spex());
  ASSERT_NE(f, nullptr);
  auto& impl = static_cast<Fusa3hmFilterImplementation&>(*f);
  // Methods 0, 2, 5, 6 and 7 change nothing.
  for (int m : {0, 2, 5, 6, 7}) {
    // The counters rise (1, 3, 6, 7, 8), so each packet really runs a step; a repeated or lower
    // one would be ignored and the check would prove nothing.
    ZvDataPacket p = calibratedPacket(1 + m, 0, 0, 9.81, 0, 0, 0);
    f->oneStep(p, static_cast<ZvResetMethod>(m));
    EXPECT_NEAR(impl.headingAlignment().w, 1.0, 1e-15) << m;
    EXPECT_NEAR(impl.objectAlignment().w, 1.0, 1e-15) << m;
  }
  // Heading reset: the reported orientation loses its heading; -psi becomes the offset.
  ZvDataPacket p = calibratedPacket(20, 0, 0, 9.81, 0, 0, 0);
  f->oneStep(p, static_cast<ZvResetMethod>(1));
  ZvQuaternion q;
  ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&p, &q, 0));
  // The unit lies level, so removing its heading leaves no rotation at all. w may be 1 or -1,
  // since q and -q are the same orientation.
  EXPECT_NEAR(std::fabs(q.w), 1.0, 1e-8);
  const Quaternion h = impl.headingAlignment();
  // h is a rotation about z with z = sin(offset / 2), so twice the arcsine gives the angle written
  // to the device record.
  EXPECT_NEAR(r.spex()->headingOffset(), 2.0 * std::asin(h.z), 1e-6);  // stored in single precision
  EXPECT_NE(h.z, 0.0);
}

namespace {

// The centre of a least-squares sphere through the samples, by NumPy.
bool numpySphereCentre(const std::vector<Vector3>& samples, const std::string& dir, double c[3]) {
  const std::string csv = dir + "/mag.csv", out = dir + "/centre.txt";
  FILE* f = std::fopen(csv.c_str(), "w");
  if (!f) return false;
  // 17 significant digits bring a double back unchanged, so NumPy works on the same values as the
  // filter.
  for (const Vector3& m : samples) std::fprintf(f, "%.17g,%.17g,%.17g\n", m[0], m[1], m[2]);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 -c \"import numpy as np; p=np.loadtxt('" + csv +
                          "', delimiter=','); A=np.c_[2*p, np.ones(len(p))]; b=(p*p).sum(1); "
                          "s=np.linalg.lstsq(A,b,rcond=None)[0]; open('" + out +
                          "','w').write('%.17g %.17g %.17g' % tuple(s[:3]))\"";
  if (std::system(cmd.c_str()) != 0) return false;
  FILE* r = std::fopen(out.c_str(), "r");
  if (!r) return false;
  const bool ok = std::fscanf(r, "%lf %lf %lf", &c[0], &c[1], &c[2]) == 3;
  std::fclose(r);
  return ok;
}

}  // namespace

TEST(Fusa3hmFilterObject, InUseHardIronReachesTheSphereCentre) {
  SettingsFile tree;
  {
    Library lib;
    tree = lib.registry.tree();
  }
  // Turns on the in-use estimate for the type 40 profile, the one "human" selects here.
  tree.setSetting("FUSA.sc40.fv0_1.doOrvInUse", Variant(true));
  const double hardIron[3] = {0.1, -0.05, 0.08};
  // The world's own seed over its two minutes with the orientation; nine more seeds
  // over 40 s (the offset stays within reach from about 15 s on).
  for (int seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    Library lib(&tree);
    const simrun::Capture c = seed == 1 ? simrun::capture(world("ktb2_iron"), "sim:6")
                                        : simrun::capture(simrun::withSeed(world("ktb2_iron"), seed, lib.dir.file("")),
                                                          "sim:6", 40.0);
    ASSERT_TRUE(c.error.empty()) << c.error;
    UnitRecord r;
    auto f = lib.create(r.spex());
    ASSERT_NE(f, nullptr);
    const auto est = run(*f, c.packets);
    std::vector<Vector3> raw;
    // Read from the capture, which run() left untouched, so NumPy fits the field before any
    // correction by the filter.
    for (const ZvDataPacket& p : c.packets) {
      Vector3 m;
      if (ZvDataPacket_calibratedMagneticField(&p, &m)) raw.push_back(m);
    }
    double centre[3];
    ASSERT_TRUE(numpySphereCentre(raw, lib.dir.file(""), centre));
    // The offset as it stands after the last packet, which is the estimate under test.
    const Vector3 b = static_cast<Fusa3hmFilterImplementation&>(*f).frame().state().calibrationParams->bMag;
    double errFilter = 0.0, errTruth = 0.0, errNumpy = 0.0;
    for (int i = 0; i < 3; ++i) {
      errFilter = std::max(errFilter, std::fabs(b[i] - centre[i]));
      // The centre lies at minus the configured iron, (-0.1, 0.05, -0.08), so a correct estimate
      // sums to zero with it. An estimate of -0.097 on x would count as an error of 0.003. The
      // largest axis error is kept, not the length.
      errTruth = std::max(errTruth, std::fabs(b[i] + hardIron[i]));  // the world subtracts it
      errNumpy = std::max(errNumpy, std::fabs(centre[i] + hardIron[i]));
    }
    std::printf("hard iron, seed %d: filter (%.4f %.4f %.4f), NumPy centre (%.4f %.4f %.4f); filter vs NumPy %.4f, "
                "filter vs -o %.4f, NumPy vs -o %.4f\n",
                seed, b[0], b[1], b[2], centre[0], centre[1], centre[2], errFilter, errTruth, errNumpy);
    EXPECT_LT(errFilter, 0.01);
    EXPECT_LT(errTruth, 0.01);
    EXPECT_LT(errNumpy, 0.01);
    if (seed != 1) continue;
    const simrun::Errors e = simrun::orientationErrors(c.truths, est, 60.0);
    std::printf("with hard iron: total RMS %.3f deg\n", e.total.rms);
    // A regression check on this world's seed while the in-use estimate converges, not
    // the filter's accuracy.
    EXPECT_LT(e.total.rms, 2.0);
  }
}

TEST(Fusa3hmFilterObject, OptionBit31RotatesTheOutputs) {
  const double psi = 0.4;
  for (bool rotated : {false, true}) {
    SCOPED_TRACE(rotated);
    Library lib;
    UnitRecord r;
    Matrix align(3, 3);
    align.setRotateZ(0.3);
    r.spex()->setObjectAlignment(align);
    // Alignment and heading offset go into the record before create, since the filter takes them
    // over when it is made.
    r.spex()->setHeadingOffset(psi);
    SettingsFile user;
    if (rotated) user.setSetting("zvoptions", Variant(0x80000000u));
    auto f = lib.create(r.spex(), "human", 100, user);
    ASSERT_NE(f, nullptr);
    auto& impl = static_cast<Fusa3hmFilterImplementation&>(*f);
    ZvDataPacket p;
    // 200 packets at 100 Hz are 2 s, past the one-second validity hold. p keeps the last one for
    // the checks below.
    for (int i = 0; i < 200; ++i) {
      p = calibratedPacket(i, 0.3, 0.0, 9.81, 0.01, 0.02, 0.0);
      f->oneStep(p, ZV_RESET_NONE);
    }
    Vector3 gyr, acc, free;
    ZvDataPacket_calibratedGyroscopeData(&p, &gyr);
    ZvDataPacket_calibratedAcceleration(&p, &acc);
    ZvDataPacket_freeAcceleration(&p, &free);
    const Quaternion o = impl.objectAlignment(), h = impl.headingAlignment();
    // A heading of 0.4 rad has z = sin(0.2), about 0.199. The tolerance is wide because the record
    // stores the offset in single precision.
    EXPECT_NEAR(h.z, std::sin(0.5 * psi), 1e-6);
    const Vector3 g0(0.01, 0.02, 0.0), a0(0.3, 0.0, 9.81);
    // The filter's own free acceleration before any output rotation, so the comparison tests the
    // rotation and not the estimate.
    const Vector3 fa = impl.frame().state().userOutput->freeAcc;
    // Sensor data turn by the inverse of the object alignment, free acceleration by the heading
    // alignment. Both alignments are set in the two passes, so the pass without the option shows
    // that they alone leave these outputs unrotated.
    const Vector3 wantGyr = rotated ? Vector3(Quaternion(quatConj(o)).rotate(g0)) : g0;
    const Vector3 wantAcc = rotated ? Vector3(Quaternion(quatConj(o)).rotate(a0)) : a0;
    const Vector3 wantFree = rotated ? Vector3(h.rotate(fa)) : fa;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(gyr[i], wantGyr[i], 1e-12) << i;
      EXPECT_NEAR(acc[i], wantAcc[i], 1e-12) << i;
      EXPECT_NEAR(free[i], wantFree[i], 1e-12) << i;
    }
  }
}
