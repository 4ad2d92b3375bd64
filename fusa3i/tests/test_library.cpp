// The 3i filter library through its interface object: profiles of the built-in tree,
// filter objects on synthetic packet streams against the stream's truth, saved states
// and binary pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "filter_fixture.h"
#include "filterframe.h"
#include "fusa3ifilterimplementation.h"
#include "library_fixture.h"
#include "geomag.h"
#include "journaller.h"
#include "test_journal_support.h"
#include "synthetic_sensor_stream.h"
#include "unit_record.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"

using namespace zorvek;
using namespace fusa3itest;
using zorvek::filterframe::cleanupJournaller;

namespace {

constexpr double kDeg = 0.017453292519943295;

using Record = fusa3itest::UnitRecord;

// The declination the filter derives for the built-in user site and date.
double builtInDeclination() { return kDeg * estimateDeclination(2019, 6, 1, 52.2215, 6.8937, 45.0); }

testsupport::SyntheticStreamConfig stream(double rate, testsupport::SyntheticStreamConfig::Motion motion) {
  testsupport::SyntheticStreamConfig c;
  c.rate = rate;
  c.motion = motion;
  c.angularRate = 0.8;
  const double d = builtInDeclination();
  // Magnetic north turned east by the declination, so true north is the frame's y axis.
  c.earthField = Vector3(0.5 * std::sin(d), 0.5 * std::cos(d), -0.85);
  c.gravity = Vector3(0.0, 0.0, -9.81);
  c.gyrNoise = 0.002;
  c.magNoise = 0.002;
  c.seed = 11;
  return c;
}

struct Packets {
  std::vector<ZvDataPacket> packets;
  std::vector<Quaternion> truth;
  ~Packets() {
    for (auto& p : packets) ZvDataPacket_destruct(&p);
  }
};

// rate packets per second, a field sample on every (rate / 100)-th packet.
void makePackets(const testsupport::SyntheticStreamConfig& cfg, double seconds, Packets& out) {
  testsupport::SyntheticSensorStream s(cfg);
  const int n = static_cast<int>(seconds * cfg.rate);
  const int every = static_cast<int>(std::lround(cfg.rate / 100.0));
  out.packets.resize(n);
  out.truth.resize(n);
  for (int i = 0; i < n; ++i) {
    const testsupport::SyntheticSample& x = s.next();
    ZvDataPacket& p = out.packets[i];
    ZvDataPacket_construct(&p);
    ZvSdiData sdi;
    Quaternion exact;
    Vector3 dv;
    sdiDelta(x.acc, x.gyr, exact, dv, 1.0 / cfg.rate);
    sdi.dq = x.dq;
    for (int k = 0; k < 3; ++k) sdi.dv.storage[k] = dv[k];
    ZvDataPacket_setSdiData(&p, &sdi);
    if (i % every == every - 1) ZvDataPacket_setCalibratedMagneticField(&p, &x.mag);
    ZvDataPacket_setStatus(&p, 0);
    out.truth[i] = x.q;
  }
}

struct RunResult {
  int uninitialised = 0, invalid = 0, counted = 0;
  double tiltRms = 0, headingRms = 0, freeAccMax = 0;
  std::vector<Quaternion> outputs;
};

RunResult run(AbstractFilter& f, Packets& in, double rate, double from, size_t begin = 0) {
  RunResult r;
  double t2 = 0, h2 = 0;
  int counted = 0;
  for (size_t i = begin; i < in.packets.size(); ++i) {
    ZvDataPacket p(in.packets[i]);  // a copy: the stream can be replayed
    f.oneStep(p, 2);
    ZvQuaternion q;
    ZvDataPacket_orientationQuaternion(&p, &q, 0);
    const uint32_t status = ZvDataPacket_status(&p);
    r.outputs.push_back(Quaternion(q));
    // Not initialised: the zero quaternion, bit 0x02 clear; initialised but not yet
    // valid: the orientation with the bit clear.
    if (q.w == 0.0 && q.x == 0.0 && q.y == 0.0 && q.z == 0.0) {
      ++r.uninitialised;
      EXPECT_FALSE(status & 0x02);
      continue;
    }
    if (!(status & 0x02)) {
      ++r.invalid;
      continue;
    }
    if (i / rate < from) continue;
    const Mat Rt = rotation(in.truth[i]), Re = rotation(q);
    const Eigen::Vector3d a = Rt.row(2).transpose(), b = Re.row(2).transpose();
    const double tilt = std::atan2(a.cross(b).norm(), a.dot(b));
    Quaternion rel;
    rel.setQuatMulInvQuat(Quaternion(q), in.truth[i]);
    double h = 2.0 * std::atan2(rel.z, rel.w);
    while (h > M_PI) h -= 2 * M_PI;
    while (h < -M_PI) h += 2 * M_PI;
    t2 += tilt * tilt, h2 += h * h, ++counted;
    ZvVector3 fa;
    ZvDataPacket_freeAcceleration(&p, &fa);
    r.freeAccMax = std::max(r.freeAccMax, std::sqrt(fa.storage[0] * fa.storage[0] + fa.storage[1] * fa.storage[1] +
                                                    fa.storage[2] * fa.storage[2]));
  }
  r.counted = counted;
  r.tiltRms = std::sqrt(t2 / std::max(1, counted)) / kDeg;
  r.headingRms = std::sqrt(h2 / std::max(1, counted)) / kDeg;
  return r;
}

}  // namespace

TEST(Fusa3iLibrary, BuiltInProfilesAndFailures) {
  Library lib;
  const ZvDeviceId dev = ZvDeviceId_make(0x03780007);
  ZvFilterProfileArray list = lib.api.profilesForDevice(dev);
  bool general = false;
  for (const ZvFilterProfile& p : list) general = general || std::string(p.label) == "general";
  EXPECT_TRUE(general);
  EXPECT_EQ(std::string(lib.api.name().c_str()), "fusa3i");

  Record rec(0x03780007);
  const SettingsFile empty;
  struct Case {
    Spex* record;
    int rate;
    const char* profile;
    bool made;
  };
  Record unknownDevice(0x06780001);
  Record noCode(0x03780007, "KTa-320");
  const Case cases[] = {{&rec, 400, "", true},           {&rec, 100, "general", true},
                        {&rec, 400, "General", false},   {&rec, 400, "vru_general_ORV", true},
                        {&rec, 40, "", false},
                        {&unknownDevice, 400, "", false}, {&noCode, 400, "", false},
                        {nullptr, 400, "", false}};
  for (const Case& c : cases) {
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(c.record, c.rate, ZvString(c.profile), empty, empty));
    EXPECT_EQ(f != nullptr, c.made) << c.rate << " " << c.profile;
  }

  unsigned char page[264];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(lib.api.createBinaryProfile(39, page), 0);
  EXPECT_EQ(page[0], 0x77);
  EXPECT_EQ(lib.api.createBinaryProfile(38, page), 1);
  EXPECT_EQ(page[0], 38);
  EXPECT_EQ(page[1], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 2), 7), "general");
  // The mapping profile's parameters.
  EXPECT_EQ(lib.api.createBinaryProfile(44, page), 1);
  EXPECT_EQ(page[0], 44);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 2), 20), "vru_general_ORV     ");
}

TEST(Fusa3iLibrary, TumblingUnitAgainstTruth) {
  Library lib;
  Record rec(0x03780007);
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
  ASSERT_NE(f, nullptr);
  Packets in;
  makePackets(stream(400.0, testsupport::SyntheticStreamConfig::FullSphere), 60.0, in);
  const RunResult r = run(*f, in, 400.0, 30.0);
  std::printf("400 Hz tumbling: tilt RMS %.3f deg, heading RMS %.3f deg, %d packets before initialisation, %d "
              "not valid\n",
              r.tiltRms, r.headingRms, r.uninitialised, r.invalid);
  EXPECT_GT(r.uninitialised, 0);
  EXPECT_LT(r.uninitialised, 8);
  EXPECT_GT(r.counted, 11000);  // every packet from 30 s on
  EXPECT_LT(r.tiltRms, 0.5);
  EXPECT_LT(r.headingRms, 2.0);
}

TEST(Fusa3iLibrary, FreeAccelerationAtRest) {
  for (double rate : {400.0, 200.0, 250.0}) {
    Library lib;
    Record rec(0x03780007);
    const SettingsFile empty;
    std::unique_ptr<AbstractFilter> f(lib.api.createFilter(&rec, static_cast<int>(rate), ZvString(), empty, empty));
    ASSERT_NE(f, nullptr);
    Packets in;
    testsupport::SyntheticStreamConfig c = stream(rate, testsupport::SyntheticStreamConfig::Static);
    c.gyrNoise = 0.0;
    makePackets(c, 20.0, in);
    const RunResult r = run(*f, in, rate, 5.0);
    std::printf("%.0f Hz at rest: largest free acceleration %.4f m/s2\n", rate, r.freeAccMax);
    EXPECT_LT(r.freeAccMax, 0.05) << rate;
    EXPECT_GT(r.counted, 14 * rate) << rate;
  }
}

TEST(Fusa3iLibrary, SavedStateContinuesTheRun) {
  Library lib;
  Record rec(0x03780007);
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> a(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
  ASSERT_NE(a, nullptr);
  SettingsFile none;
  a->saveState(none);
  EXPECT_TRUE(none.empty());  // not initialised yet
  Packets in;
  makePackets(stream(400.0, testsupport::SyntheticStreamConfig::FullSphere), 20.0, in);
  // Up to a window boundary, then save.
  const size_t cut = 4000;
  for (size_t i = 0; i < cut; ++i) {
    ZvDataPacket p(in.packets[i]);
    a->oneStep(p, 2);
  }
  SettingsFile saved;
  a->saveState(saved);
  ASSERT_FALSE(saved.empty());
  std::unique_ptr<AbstractFilter> b(lib.api.createFilter(&rec, 400, ZvString(), empty, saved));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->isInitialized());
  const RunResult ra = run(*a, in, 400.0, 1e9, cut), rb = run(*b, in, 400.0, 1e9, cut);
  ASSERT_EQ(ra.outputs.size(), rb.outputs.size());
  double worst = 0;
  for (size_t i = 0; i < ra.outputs.size(); ++i)
    worst = std::max({worst, std::fabs(ra.outputs[i].w - rb.outputs[i].w), std::fabs(ra.outputs[i].x - rb.outputs[i].x),
                      std::fabs(ra.outputs[i].y - rb.outputs[i].y), std::fabs(ra.outputs[i].z - rb.outputs[i].z)});
  EXPECT_LT(worst, 1e-12);

  // Trees that do not fit start uninitialised.
  SettingsFile shortSx = saved;
  shortSx.setSetting("", "sx", Variant(Vector(11)));
  SettingsFile window = saved;
  window.setSetting("", "magResWin", Variant(Matrix(5, 3)));
  for (const SettingsFile* t : {static_cast<const SettingsFile*>(&shortSx), static_cast<const SettingsFile*>(&window), &empty}) {
    std::unique_ptr<AbstractFilter> c(lib.api.createFilter(&rec, 400, ZvString(), empty, *t));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isInitialized());
  }
  // A singular compass gain: the failing step restarts the filter, later output is valid.
  SettingsFile singular = saved;
  singular.setSetting("", "kMagIcc", Variant(Matrix(3, 3)));
  std::unique_ptr<AbstractFilter> d(lib.api.createFilter(&rec, 400, ZvString(), empty, singular));
  ASSERT_NE(d, nullptr);
  const RunResult rd = run(*d, in, 400.0, 1e9, cut);
  EXPECT_TRUE(d->isInitialized());
  EXPECT_GT(rd.uninitialised, 0);
}

TEST(Fusa3iLibrary, ResetsAndStatus) {
  Library lib;
  Record rec(0x03780007);
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> base(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
  auto* f = dynamic_cast<Fusa3iFilterImplementation*>(base.get());
  ASSERT_NE(f, nullptr);
  const Quaternion q(0.8, 0.1, 0.2, 0.55, true);
  // Before initialisation (zero quaternion) heading and object resets change nothing.
  f->doOrientationResets(Quaternion(0, 0, 0, 0), 4);
  EXPECT_EQ(f->headingAlignment.w, 1.0);
  // Method 4: heading ⊗ q ⊗ object is the identity.
  const Quaternion out = f->doOrientationResets(q, 4);
  EXPECT_NEAR(std::fabs(out.w), 1.0, 1e-12);
  // Method 1 keeps the object alignment, removes the heading: no turn about up remains.
  f->doOrientationResets(q, 7);
  const Quaternion h = f->doOrientationResets(q, 1);
  const Mat R = rotation(h);
  EXPECT_NEAR(std::atan2(R(1, 0), R(0, 0)), 0.0, 1e-12);
  f->doOrientationResets(q, 0);
  EXPECT_NEAR(rec.quatRotLocal().w, f->headingAlignment.w, 1e-6);
  // Status bits.
  struct S {
    bool valid, zruFlag;
    uint16_t toProcess;
    bool repmo;
    uint32_t in, expect;
  };
  const S cases[] = {{true, true, 0, false, 0x18, 0x02}, {false, false, 0, false, 0x02, 0x10},
                     {true, true, 5, true, 0x00, 0x3A}, {false, true, 0, false, 0x20, 0x20}};
  for (const S& c : cases) {
    f->output.orientationValid = c.valid;
    f->output.zruRunStatusFlag = c.zruFlag;
    f->output.zruSamplesToProcess = c.toProcess;
    f->output.iccOutput.repmo = c.repmo;
    uint32_t st = c.in;
    f->updateStatus(st);
    EXPECT_EQ(st, c.expect);
  }
}


// The reset table over every method and one value outside it, from set alignments, on an
// orientation and on the all-zero one of an uninitialised filter. The results are checked
// with Eigen's quaternions: a heading reset leaves no turn of the x axis about the
// vertical, an inclination reset leaves only a turn about it.
TEST(Fusa3iLibrary, ResetTableOfEveryMethod) {
  Library lib;
  const SettingsFile empty;
  const Quaternion h0(std::cos(0.25), 0.0, 0.0, std::sin(0.25), true);  // 28.6° about up
  const Quaternion o0(0.9, 0.3, -0.2, 0.25, true);
  const Quaternion q(0.8, 0.1, 0.2, 0.55, true);
  const Quaternion zero(0.0, 0.0, 0.0, 0.0);
  auto eigen = [](const ZvQuaternion& x) { return Eigen::Quaterniond(x.w, x.x, x.y, x.z); };
  auto same = [](const ZvQuaternion& a, const ZvQuaternion& b) {
    const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return std::fabs(d - 1.0) < 1e-9;
  };
  enum Change { Keep, Split, Identity };
  const struct {
    int method;
    Change heading, object;
    bool stores;
  } rows[] = {{0, Keep, Keep, true},         {1, Split, Keep, false},        {2, Keep, Keep, false},
              {3, Keep, Split, false},       {4, Split, Split, false},       {5, Identity, Keep, false},
              {6, Keep, Identity, false},    {7, Identity, Identity, false}, {8, Keep, Keep, false},
              {-1, Keep, Keep, false}};
  for (const auto& row : rows) {
    for (bool initialised : {true, false}) {
      UnitRecord rec(0x03780007);
      std::unique_ptr<AbstractFilter> base(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
      auto* f = dynamic_cast<Fusa3iFilterImplementation*>(base.get());
      ASSERT_NE(f, nullptr);
      f->headingAlignment = h0;
      f->objectAlignment = o0;
      const Quaternion in = initialised ? q : zero;
      const Quaternion out = f->doOrientationResets(in, static_cast<ZvResetMethod>(row.method));
      const std::string what = "method " + std::to_string(row.method) + (initialised ? "" : " uninitialised");
      // The output is always heading ⊗ q ⊗ object with the new alignments.
      const Eigen::Quaterniond framed = eigen(f->headingAlignment) * eigen(in) * eigen(f->objectAlignment);
      EXPECT_NEAR(out.w, framed.w(), 1e-12) << what;
      EXPECT_NEAR(out.x, framed.x(), 1e-12) << what;
      EXPECT_NEAR(out.z, framed.z(), 1e-12) << what;
      // Splitting the zero quaternion changes nothing.
      const Change heading = !initialised && row.heading == Split ? Keep : row.heading;
      const Change object = !initialised && row.object == Split ? Keep : row.object;
      const Quaternion one(1.0, 0.0, 0.0, 0.0);
      EXPECT_TRUE(same(f->headingAlignment, heading == Keep ? h0 : heading == Identity ? one : f->headingAlignment))
          << what;
      EXPECT_TRUE(same(f->objectAlignment, object == Keep ? o0 : object == Identity ? one : f->objectAlignment))
          << what;
      if (heading == Split) {
        EXPECT_FALSE(same(f->headingAlignment, h0)) << what;
        // A turn about the vertical only, after which the x axis points north-free (east
        // component 0, heading 0).
        EXPECT_NEAR(f->headingAlignment.x, 0.0, 1e-12) << what;
        EXPECT_NEAR(f->headingAlignment.y, 0.0, 1e-12) << what;
        const Eigen::Vector3d x = (eigen(f->headingAlignment) * eigen(in)).toRotationMatrix().col(0);
        EXPECT_NEAR(std::atan2(x.y(), x.x()), 0.0, 1e-9) << what;
      }
      if (object == Split) {
        EXPECT_FALSE(same(f->objectAlignment, o0)) << what;
        const Eigen::Quaterniond rest = eigen(in) * eigen(f->objectAlignment);
        EXPECT_NEAR(rest.x(), 0.0, 1e-9) << what;
        EXPECT_NEAR(rest.y(), 0.0, 1e-9) << what;
      }
      if (heading == Split && object == Split) EXPECT_NEAR(std::fabs(out.w), 1.0, 1e-9) << what;
      // Only method 0 writes the alignments into the record (kept in single precision).
      const Quaternion storedLocal = rec.quatRotLocal(), storedSensor = rec.quatRotSensor();
      const Quaternion local = row.stores ? h0 : one, sensor = row.stores ? o0 : one;
      EXPECT_NEAR(std::fabs(storedLocal.w * local.w + storedLocal.x * local.x + storedLocal.y * local.y +
                            storedLocal.z * local.z),
                  1.0, 1e-6)
          << what;
      EXPECT_NEAR(std::fabs(storedSensor.w * sensor.w + storedSensor.x * sensor.x + storedSensor.y * sensor.y +
                            storedSensor.z * sensor.z),
                  1.0, 1e-6)
          << what;
    }
  }
}

// Status bits beyond the first table: 0x20 kept when the compass output has no repmo,
// other bits untouched.
TEST(Fusa3iLibrary, StatusBitsKeepWhatTheyDoNotOwn) {
  Library lib;
  UnitRecord rec(0x03780007);
  const SettingsFile empty;
  std::unique_ptr<AbstractFilter> base(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
  auto* f = dynamic_cast<Fusa3iFilterImplementation*>(base.get());
  ASSERT_NE(f, nullptr);
  const struct {
    bool valid, zruFlag;
    uint16_t toProcess;
    bool repmo;
    uint32_t in, expect;
  } cases[] = {
      {false, true, 0, false, 0x22u, 0x20u},              // 0x20 kept, 0x02 cleared
      {false, true, 0, true, 0x00u, 0x20u},               // repmo sets 0x20
      {true, false, 3, false, 0xFFFF0000u, 0xFFFF001Au},  // a running period: 0x18
      {true, false, 0, false, 0xFFFF0008u, 0xFFFF0012u},  // a failed period: 0x10 alone
      {false, true, 0, false, 0xFFFFFFFFu, 0xFFFFFFE5u},  // 0x02, 0x08, 0x10 cleared
  };
  for (const auto& c : cases) {
    f->output.orientationValid = c.valid;
    f->output.zruRunStatusFlag = c.zruFlag;
    f->output.zruSamplesToProcess = c.toProcess;
    f->output.iccOutput.repmo = c.repmo;
    uint32_t st = c.in;
    f->updateStatus(st);
    EXPECT_EQ(st, c.expect) << std::hex << c.in;
  }
}

// The journal of restored states: a singular compass gain gives one ERROR line for the
// whole episode of failing steps and the filter goes on valid; a saved state whose
// window store does not fit the parameter set is ignored, with one line.
TEST(Fusa3iLibrary, RestoredStatesThatFailAreJournalledOnce) {
  Library lib;
  journaltest::TempDir dir;
  const std::string folder = dir.file("");
  lib.api.setLogPath(folder.c_str());
  UnitRecord rec(0x03780007);
  const SettingsFile empty;
  Packets in;
  makePackets(stream(400.0, testsupport::SyntheticStreamConfig::FullSphere), 20.0, in);
  std::unique_ptr<AbstractFilter> a(lib.api.createFilter(&rec, 400, ZvString(), empty, empty));
  ASSERT_NE(a, nullptr);
  const size_t cut = 4000;
  for (size_t i = 0; i < cut; ++i) {
    ZvDataPacket p(in.packets[i]);
    a->oneStep(p, 2);
  }
  SettingsFile saved;
  a->saveState(saved);
  ASSERT_FALSE(saved.empty());
  auto lines = [&](const char* level) {
    gJournal->flush();
    std::vector<std::string> out;
    for (const std::string& l : journaltest::splitLines(journaltest::readFile(folder + "fusa3i.log")))
      if (l.find(std::string("[") + level + "] ") != std::string::npos) out.push_back(l);
    return out;
  };
  SettingsFile singular = saved;
  singular.setSetting("", "kMagIcc", Variant(Matrix(3, 3)));
  std::unique_ptr<AbstractFilter> d(lib.api.createFilter(&rec, 400, ZvString(), empty, singular));
  ASSERT_NE(d, nullptr);
  const RunResult rd = run(*d, in, 400.0, 1e9, cut);
  const std::vector<std::string> errors = lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Fusa3iFilterImplementation::oneStep filter restarted: "), std::string::npos) << errors[0];
  EXPECT_TRUE(d->isInitialized());
  EXPECT_GT(rd.uninitialised, 0);
  EXPECT_GT(rd.outputs.size() - rd.uninitialised - rd.invalid, 3900u);  // of 4000: valid again

  const size_t alertsBefore = lines("ALERT").size();
  SettingsFile window = saved;
  window.setSetting("", "magResWin", Variant(Matrix(5, 3)));
  std::unique_ptr<AbstractFilter> w(lib.api.createFilter(&rec, 400, ZvString(), empty, window));
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isInitialized());
  const std::vector<std::string> alerts = lines("ALERT");
  ASSERT_EQ(alerts.size(), alertsBefore + 1);
  EXPECT_NE(alerts.back().find("saved state does not fit"), std::string::npos) << alerts.back();
  EXPECT_EQ(lines("ERROR").size(), 1u);
  cleanupJournaller();
}
