// The core filter object as createFilter hands it out: construction failures with their
// journal lines, the alignments and resets against Eigen, and the simulated sim:2 run
// through it against the simulator's truth and value for value against the pipeline.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "corefilter.h"
#include "corepipeline.h"
#include "filterframe.h"
#include "fusacore_library.h"
#include "journaller.h"
#include "orientationresets.h"
#include "simrun.h"
#include "spexmanager.h"
#include "zorvek_lists.h"
#include "test_journal_support.h"
#include "zvtypes/zvrotation.h"

using namespace zorvek;
using namespace zorvek::fusacore;
using filterframe::FrameInterface;
using filterframe::ProfileRegistry;

namespace {

Eigen::Quaterniond eig(const ZvQuaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }
ZvQuaternion zv(const Eigen::Quaterniond& q) { return ZvQuaternion{q.w(), q.x(), q.y(), q.z()}; }

// |angle| of a against b in radians, sign of the quaternion ignored.
double angle(const ZvQuaternion& a, const ZvQuaternion& b) { return eig(a).angularDistance(eig(b)); }

// A device record as the simulator's sim:2 gives it.
struct Record {
  explicit Record(uint32_t id = 0x06780003, uint16_t hw = 0x0100, const char* code = "KTa-X-A2G4") {
    EXPECT_TRUE(m.initialize(5));
    m.spex()->setDeviceId(id);
    unsigned char c[20] = {};
    std::strncpy(reinterpret_cast<char*>(c), code, sizeof c);
    m.spex()->setProductCode(c);
    m.spex()->setHardwareVersion(hw);
    m.spex()->setQuatRotSensor(Quaternion(1, 0, 0, 0));
    m.spex()->setQuatRotLocal(Quaternion(1, 0, 0, 0));
  }
  Spex* spex() { return m.spex(); }
  SpexManager m;
};

// The library's interface object over a registry of the given tree (the built-in one
// when none), journalling into a temporary folder.
class Library {
 public:
  explicit Library(const SettingsFile* tree = nullptr) : registry(fusacore::kTraits), ptr(&registry), api(fusacore::kTraits, &ptr) {
    if (tree)
      registry.setFilterProfiles(*tree);
    else
      EXPECT_EQ(registry.loadFilterProfiles(ZvString()), 0);
    api.setLogPath(dir.file("").c_str());
  }
  ~Library() { filterframe::cleanupJournaller(); }
  std::unique_ptr<AbstractFilter> create(Spex* record, const char* profile = "responsive", int rate = 400,
                                         const SettingsFile& user = SettingsFile()) {
    return std::unique_ptr<AbstractFilter>(api.createFilter(record, rate, profile, user, SettingsFile()));
  }
  // The journal's lines at the level, without their prefix.
  std::vector<std::string> lines(const char* level) {
    gJournal->flush();
    std::vector<std::string> out;
    const std::string tag = std::string("[") + level + "] ";
    for (const std::string& l : journaltest::splitLines(journaltest::readFile(dir.file("fusacore.log"))))
      if (l.find(tag) != std::string::npos) out.push_back(l.substr(l.find(tag) + tag.size()));
    return out;
  }
  journaltest::TempDir dir;
  ProfileRegistry registry;
  ProfileRegistry* ptr;
  FrameInterface api;
};

std::string world(const char* name) { return simrun::worldsDir() + "/" + name + ".zva"; }

const simrun::Capture& stillCapture() {
  static const simrun::Capture c = simrun::capture(world("still"), "sim:2", 60.0);
  return c;
}

// The packets of 40 s of the tumbling world, every seventh one of six kinds a device or an
// earlier pass might give: increments in float32, an Euler orientation, a stale
// orientation (NED) and free acceleration, a non-finite increment, a non-finite field,
// an empty field item. Made once per process for the tests that read them.
std::vector<ZvDataPacket> makeMixedPackets(const simrun::Capture& c) {
  std::vector<ZvDataPacket> out = c.packets;
  const double nan = std::nan("");
  for (size_t i = 0; i < out.size(); ++i) {
    ZvDataPacket& p = out[i];
    ZvSdiData sdi;
    ZvDataPacket_sdiData(&p, &sdi);
    switch (i % 7) {
      case 1: {
        const double q[4] = {sdi.dq.w, sdi.dq.x, sdi.dq.y, sdi.dq.z};
        ZvDataPacket_setValues(&p, ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT32, q, 4);
        ZvDataPacket_setValues(&p, ZV_DID_DELTA_V | ZV_FORMAT_FLOAT32, sdi.dv.storage, 3);
        break;
      }
      case 2: {
        const ZvEuler e{0.1, -0.2, 1.3};
        ZvDataPacket_setOrientationEuler(&p, &e, 0);
        break;
      }
      case 3: {
        const ZvQuaternion q{0.5, 0.5, -0.5, 0.5};
        const ZvVector3 a(0.25, -1.5, 3.0);
        ZvDataPacket_setOrientationQuaternion(&p, &q, ZV_CS_NED);
        ZvDataPacket_setFreeAcceleration(&p, &a);
        break;
      }
      case 4:
        if (i % 5 == 0) {
          sdi.dv.storage[1] = nan;
          ZvDataPacket_setVelocityIncrement(&p, &sdi.dv);
        }
        break;
      case 5: {
        const ZvVector3 m(nan, 0.2, 0.3);
        ZvDataPacket_setCalibratedMagneticField(&p, &m);
        break;
      }
      case 6:
        ZvDataPacket_setItem(&p, ZV_DID_MAGNETIC_FIELD, nullptr, 0);
        break;
    }
  }
  return out;
}

const std::vector<ZvDataPacket>& mixedPackets() {
  static const simrun::Capture c = simrun::capture(world("tumble"), "sim:2", 40.0);
  static const std::vector<ZvDataPacket> packets = makeMixedPackets(c);
  EXPECT_EQ(c.error, "");
  return packets;
}

// The pipeline's writes into r one setter after the other, from the pipeline's outputs of
// the sample r holds.
void pipelineWritesOneByOne(ZvDataPacket& r, const FusaCorePipeline& f) {
  ZvVector3 m;
  const bool hasMag = ZvDataPacket_calibratedMagneticField(&r, &m) && std::isfinite(m.storage[0]) &&
                      std::isfinite(m.storage[1]) && std::isfinite(m.storage[2]);
  if (f.output.filterValid) {
    const ZvQuaternion q = f.output.q_ls;
    ZvDataPacket_setOrientationQuaternion(&r, &q, 0);
    ZvDataPacket_setFreeAcceleration(&r, &f.output.freeAcc_l);
    if (hasMag) ZvDataPacket_setCorrectedMagneticField(&r, &f.output.correctedMag);
  }
  const uint32_t s = ZvDataPacket_status(&r);
  ZvDataPacket_setStatus(&r, f.output.filterValid ? (s | 0x2u) : (s & ~0x2u));
}

// Bytes, index and counters of a against b.
::testing::AssertionResult samePacket(const ZvDataPacket& a, const ZvDataPacket& b) {
  if (a.items.size != b.items.size ||
      (a.items.size && std::memcmp(a.items.data, b.items.data, static_cast<size_t>(a.items.size)) != 0))
    return ::testing::AssertionFailure() << "items differ (" << a.items.size << " and " << b.items.size << " bytes)";
  if (a.indexCount != b.indexCount || a.indexedSize != b.indexedSize)
    return ::testing::AssertionFailure() << "index sizes differ";
  for (uint16_t k = 0; a.indexCount != ZV_DATA_PACKET_INDEX_UNUSABLE && k < a.indexCount; ++k)
    if (a.index[k].id != b.index[k].id || a.index[k].offset != b.index[k].offset)
      return ::testing::AssertionFailure() << "index entry " << k << " differs";
  if (a.sampleCounter != b.sampleCounter || a.arrivalTime != b.arrivalTime)
    return ::testing::AssertionFailure() << "counters differ";
  return ::testing::AssertionSuccess();
}

}  // namespace

// The pipeline writes its outputs and status in one rewrite of the items: the bytes and
// index of the setters one by one, into another packet and in place, on packets with
// float32 increments, other orientation items, stale outputs, refused samples.
TEST(CorePipelinePackets, OneRewriteGivesTheBytesOfTheSettersOneByOne) {
  const std::vector<ZvDataPacket>& packets = mixedPackets();
  const coretest::Inputs in;
  FusaCorePipeline f(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  FusaCorePipeline g(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  int valid = 0, refused = 0;
  ZvDataPacket out;
  for (size_t i = 0; i < packets.size(); ++i) {
    const int stepped = f.step(packets[i], out);
    ZvDataPacket r = packets[i];
    if (stepped) pipelineWritesOneByOne(r, f);
    ASSERT_TRUE(samePacket(out, r)) << i;
    ZvDataPacket inPlace = packets[i];
    ASSERT_EQ(g.step(inPlace, inPlace), stepped) << i;
    ASSERT_TRUE(samePacket(inPlace, r)) << i;
    valid += f.output.filterValid && stepped;
    refused += !stepped;
  }
  EXPECT_GT(valid, 400 * 30);
  EXPECT_GT(refused, 100);
}

// The filter object's increments, outputs and status in one rewrite: the bytes of the
// aligned increments written, the pipeline run on the packet and its outputs framed by
// the alignments and resets (a twin object's), each with its setter.
TEST(CoreFilterObjectPackets, OneRewriteGivesTheBytesOfTheSettersOneByOne) {
  const std::vector<ZvDataPacket>& packets = mixedPackets();
  Library lib;
  Record ra, rb;
  const Quaternion sensor(std::cos(0.3), std::sin(0.3) * 0.6, 0.0, std::sin(0.3) * 0.8);
  const Quaternion local(std::cos(0.2), 0.0, 0.0, std::sin(0.2));
  for (Record* r : {&ra, &rb}) {
    r->spex()->setQuatRotSensor(sensor);
    r->spex()->setQuatRotLocal(local);
  }
  auto fa = lib.create(ra.spex()), fb = lib.create(rb.spex());
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  auto* a = static_cast<FusaCoreFilterImplementation*>(fa.get());
  auto* b = static_cast<FusaCoreFilterImplementation*>(fb.get());
  std::mt19937 rng(7);
  int valid = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const ZvResetMethod reset = rng() % 400 == 0 ? static_cast<ZvResetMethod>(rng() % 9) : ZV_RESET_NONE;
    ZvDataPacket p = packets[i];
    a->oneStep(p, reset);
    ZvDataPacket r = packets[i];
    // The increments as the object writes them (its own rotation, checked against Eigen
    // in the alignment test), then the pipeline's writes and the framing.
    if (ZvDataPacket_containsSdiData(&r) && !ZvDataPacket_containsRawData(&r)) {
      ZvSdiData aligned;
      ZvDataPacket_sdiData(&p, &aligned);
      ZvDataPacket_setOrientationIncrement(&r, &aligned.dq);
      ZvDataPacket_setVelocityIncrement(&r, &aligned.dv);
    }
    ZvDataPacket scratch;
    const bool stepped = b->pipeline()->step(r, scratch) != 0;
    if (stepped) {
      pipelineWritesOneByOne(r, *b->pipeline());
      if (ZvDataPacket_containsFreeAcceleration(&r)) {
        ZvVector3 acc, turned;
        ZvDataPacket_freeAcceleration(&r, &acc);
        ZvQuaternion_rotateVector(&b->localAlignment(), acc.storage, turned.storage);
        ZvDataPacket_setFreeAcceleration(&r, &turned);
      }
      if (ZvDataPacket_containsOrientation(&r)) {
        ZvQuaternion q;
        ZvDataPacket_orientationQuaternion(&r, &q, 0);
        const ZvQuaternion framed = b->doOrientationResets(q, reset);
        ZvDataPacket_setOrientationQuaternion(&r, &framed, 0);
      }
    }
    ASSERT_TRUE(samePacket(p, r)) << i;
    valid += stepped && b->pipeline()->output.filterValid;
  }
  EXPECT_GT(valid, 400 * 30);
}

TEST(CoreFilterObject, ConstructionFailuresGiveNullAndOneErrorLine) {
  SettingsFile noLumo(coretest::defaultTree());
  noLumo.clear("FUSA.LumoSeries.hw1_0");
  SettingsFile foreign(coretest::defaultTree());
  IntList ids;
  ids.append(0x01230000);
  foreign.setSetting("FUSA.responsive.fv1_0.gp.supportedDevices", Variant(ids));
  SettingsFile noKind(coretest::defaultTree());
  noKind.clear("FUSA.highdynamic.fv1_0.gp.kind");
  struct Case {
    const char* name;
    const SettingsFile* tree;
    uint32_t id;
    uint16_t hw;
    int rate;
    const char* profile;
    const char* error;  // the reason of the line; null: the filter is made
  };
  const Case cases[] = {
      {"rate", nullptr, 0x06780003, 0x0100, 200, "responsive", "Only 400 Hz SDI data allowed for fusacore"},
      {"no profiles", nullptr, 0x01230000, 0x0100, 400, "responsive", "No profiles available for device"},
      {"unknown family", &foreign, 0x01230000, 0x0100, 400, "responsive", "No hardware parameters found"},
      {"2.3 without a set", &noLumo, 0x06780003, 0x0203, 400, "responsive", "No hardware parameters found"},
      {"1.0 without a set", &noLumo, 0x06780003, 0x0100, 400, "", "No hardware parameters found"},
      {"no kind", &noKind, 0x06780003, 0x0100, 400, "responsive/highdynamic", ""},
      {"2.3 takes hw1_0", nullptr, 0x06780003, 0x0203, 400, "responsive", nullptr},
      {"3.0 takes hw1_0", nullptr, 0x06780003, 0x0300, 400, "highdynamic/relativeheading", nullptr},
      {"unknown names", nullptr, 0x06780003, 0x0100, 400, "nothing//factorytest", nullptr},
      {"unknown product code", nullptr, 0x06780003, 0x0100, 400, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib(c.tree);
    Record r(c.id, c.hw, std::strcmp(c.name, "unknown product code") == 0 ? "KTa-X" : "KTa-X-A2G4");
    auto f = lib.create(r.spex(), c.profile, c.rate);
    const std::vector<std::string> errors = lib.lines("ERROR");
    if (!c.error) {
      EXPECT_NE(f, nullptr);
      EXPECT_TRUE(errors.empty()) << errors[0];
      continue;
    }
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    char device[16];
    std::snprintf(device, sizeof device, "%08X", c.id);
    const std::string head = std::string("createFilter Could not create filter for device ") + device + " profile " +
                             c.profile + " because: ";
    ASSERT_EQ(errors[0].compare(0, head.size(), head), 0) << errors[0];
    if (*c.error) {
      EXPECT_EQ(errors[0].substr(head.size()), c.error);
    }
  }
  // A null record.
  Library lib;
  EXPECT_EQ(lib.create(nullptr), nullptr);
  const std::vector<std::string> errors = lib.lines("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "createFilter Could not create filter for device 00000000 profile responsive because: No device record");
}

// Profile selection: the text split at "/", the device's records walked in their order,
// the "additional" and "heading" kinds taken (a later record of a kind replaces an earlier
// one, a type above 200 taken by name), other kinds and unknown names passed over; an
// unknown product code runs on the default hardware type.
TEST(CoreFilterObject, ProfileSelectionFillsTheAdditionalAndHeadingSets) {
  SettingsFile tree(coretest::defaultTree());
  const auto add = [&tree](const char* name, int type, const char* kind) {
    const std::string base = std::string("FUSA.") + name + ".fv1_0.";
    tree.setSetting(base + "gp.filter", Variant("FUSA-Core"));
    tree.setSetting(base + "gp.filterVersion", Variant("1.0"));
    tree.setSetting(base + "gp.version", Variant(1));
    tree.setSetting(base + "gp.type", Variant(type));
    tree.setSetting(base + "gp.scenario", Variant(name));
    tree.setSetting(base + "gp.kind", Variant(kind));
    tree.setSetting(base + "marker", Variant(name));
  };
  add("extra", 4, "additional");
  add("hidden", 202, "additional");
  add("odd", 5, "other");
  tree.setSetting("FUSA.highdynamic.fv1_0.marker", Variant("highdynamic"));
  tree.setSetting("FUSA.relativeheading.fv1_0.marker", Variant("relativeheading"));
  LabelList scenarios = tree.setting("FUSA.scenarios").toLabelList();
  scenarios.appendFromString(ZvString("FUSA.extra.fv1_0 FUSA.hidden.fv1_0 FUSA.odd.fv1_0"));
  tree.setSetting("FUSA.scenarios", Variant(scenarios));
  struct Case {
    const char* text;
    const char* additional;  // the marker of the taken additional set; "" for none
    const char* heading;
  };
  const Case cases[] = {
      {"", "", ""},
      {"responsive", "", ""},
      {"highdynamic", "highdynamic", ""},
      {"relativeheading/odd", "", "relativeheading"},
      {"highdynamic/relativeheading", "highdynamic", "relativeheading"},
      {"highdynamic/extra", "extra", ""},
      {"extra/highdynamic", "extra", ""},
      {"hidden", "hidden", ""},
      {"nothing//odd/", "", ""},
      {"HighDynamic", "", ""},
  };
  const auto marker = [](const SettingsFile& t) {
    const Variant v = t.setting("marker");
    return v.type() == Variant::TypeString ? v.toStdString() : std::string();
  };
  Library lib(&tree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Record r;
    auto f = lib.create(r.spex(), c.text);
    ASSERT_NE(f, nullptr);
    const PipelineParams& p = static_cast<FusaCoreFilterImplementation*>(f.get())->pipeline()->params;
    EXPECT_EQ(marker(p.additionalParams), c.additional);
    EXPECT_EQ(marker(p.headingParams), c.heading);
    EXPECT_EQ(marker(p.settings), *c.heading ? c.heading : c.additional);
    EXPECT_EQ(p.hardwareInfo.hwType, "A2G4");
  }
  EXPECT_TRUE(lib.lines("ERROR").empty());
  // A product code the type table does not know: the default type.
  Record unknown(0x06780003, 0x0100, "KTa-X-Q9");
  auto f = lib.create(unknown.spex(), "responsive");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(static_cast<FusaCoreFilterImplementation*>(f.get())->pipeline()->params.hardwareInfo.hwType,
            kDefaultHardwareType);
}

// A record's zero or non-finite alignment would zero or scale every increment: the
// filter takes the identity and says so once per alignment.
TEST(CoreFilterObject, UnusableRecordAlignmentsBecomeTheIdentity) {
  const double nan = std::nan("");
  for (const Quaternion& bad : {Quaternion(0, 0, 0, 0), Quaternion(nan, 0, 0, 0)}) {
    Library lib;
    Record r;
    r.spex()->setQuatRotSensor(bad);
    r.spex()->setQuatRotLocal(bad);
    auto f = lib.create(r.spex());
    ASSERT_NE(f, nullptr);
    auto* fi = static_cast<FusaCoreFilterImplementation*>(f.get());
    for (const ZvQuaternion& q : {fi->sensorAlignment(), fi->localAlignment(), fi->alignments().heading,
                                  fi->alignments().object})
      EXPECT_TRUE(q.w == 1 && q.x == 0 && q.y == 0 && q.z == 0);
    const std::vector<std::string> alerts = lib.lines("ALERT");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_NE(alerts[0].find("Device 06780003: unusable sensor alignment"), std::string::npos) << alerts[0];
    EXPECT_NE(alerts[1].find("Device 06780003: unusable local alignment"), std::string::npos) << alerts[1];
    ZvDataPacket p = stillCapture().packets[0];
    ZvSdiData before, after;
    ZvDataPacket_sdiData(&p, &before);
    f->oneStep(p, ZV_RESET_NONE);
    ZvDataPacket_sdiData(&p, &after);
    EXPECT_EQ(std::memcmp(&before.dq, &after.dq, sizeof before.dq), 0);
  }
}

TEST(CoreFilterObject, HeadingAndInclinationParts) {
  std::mt19937 rng(7);
  std::normal_distribution<double> n;
  for (int i = 0; i < 200; ++i) {
    Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
    if (i == 0) q = Eigen::AngleAxisd(1.45, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ());
    q.normalize();
    ZvQuaternion h, inc;
    filterframe::computeOrientations(zv(q), h, inc);
    EXPECT_NEAR(h.x, 0.0, 1e-12);
    EXPECT_NEAR(h.y, 0.0, 1e-12);
    const Eigen::Quaterniond all = eig(h) * q * eig(inc);
    EXPECT_LT(all.angularDistance(Eigen::Quaterniond::Identity()), 1e-9) << i;
    // The heading part turns the x axis (or, near the vertical, the y axis) into the x-z (y-z) plane.
    const Eigen::Matrix3d r = q.toRotationMatrix();
    const bool fromX = r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0) > 0.1;
    const Eigen::Vector3d axis = (eig(h) * q).toRotationMatrix().col(fromX ? 0 : 1);
    EXPECT_NEAR(axis[fromX ? 1 : 0], 0.0, 1e-9) << i;
    EXPECT_GT(axis[fromX ? 0 : 1], 0.0) << i;
    if (i == 0) {
      EXPECT_FALSE(fromX);
    }
  }
}

TEST(CoreFilterObject, AlignmentsAndResets) {
  const simrun::Capture& c = stillCapture();
  ASSERT_EQ(c.error, "");
  ASSERT_GT(c.packets.size(), 400u * 40);
  const Eigen::Quaterniond s0 = Eigen::Quaterniond(0.9, 0.2, -0.3, 0.25).normalized();
  const Eigen::Quaterniond l0 = Eigen::Quaterniond(0.8, -0.1, 0.4, 0.3).normalized();

  Library lib;
  Record rotated;
  rotated.spex()->setQuatRotSensor(Quaternion(0.9 * 2, 0.2 * 2, -0.3 * 2, 0.25 * 2));  // normalised by the filter
  rotated.spex()->setQuatRotLocal(Quaternion(l0.w(), l0.x(), l0.y(), l0.z()));
  Record plain;
  auto f = lib.create(rotated.spex());
  auto g = lib.create(plain.spex());
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  auto* fi = static_cast<FusaCoreFilterImplementation*>(f.get());
  // The record keeps single precision: the alignments as the filter read them.
  const Eigen::Quaterniond s = eig(fi->sensorAlignment()), l = eig(fi->localAlignment());
  EXPECT_NEAR(s.norm(), 1.0, 1e-15);
  EXPECT_LT(s.angularDistance(s0), 1e-6);
  EXPECT_LT(l.angularDistance(l0), 1e-6);

  // Increments turned by S, raw data passed through; the orientation and the free
  // acceleration of the same pipeline input framed by the alignments.
  FusaCorePipeline reference(coretest::Inputs().user, coretest::Inputs().hw, "A2G4", coretest::Inputs().base,
                             SettingsFile(), SettingsFile());
  size_t compared = 0;
  for (size_t i = 0; i < 400 * 40; ++i) {
    ZvDataPacket p = c.packets[i], in = c.packets[i], ref;
    ZvSdiData raw;
    ASSERT_TRUE(ZvDataPacket_sdiData(&in, &raw));
    f->oneStep(p, ZV_RESET_NONE);
    ZvSdiData sdi;
    ASSERT_TRUE(ZvDataPacket_sdiData(&p, &sdi));
    const Eigen::Quaterniond dq = s * eig(raw.dq) * s.conjugate();
    const Eigen::Vector3d dv = s * Eigen::Vector3d(raw.dv.storage[0], raw.dv.storage[1], raw.dv.storage[2]);
    ASSERT_LT((eig(sdi.dq).coeffs() - dq.coeffs()).norm(), 1e-14) << i;
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(sdi.dv.storage[k], dv[k], 1e-14) << i;
    ZvDataPacket_setOrientationIncrement(&in, &sdi.dq);
    ZvDataPacket_setVelocityIncrement(&in, &sdi.dv);
    reference.step(in, ref);
    ZvQuaternion q, qr;
    ASSERT_EQ(ZvDataPacket_orientationQuaternion(&p, &q, 0) != 0, ZvDataPacket_orientationQuaternion(&ref, &qr, 0) != 0);
    if (!ZvDataPacket_containsOrientation(&p)) continue;
    ++compared;
    ASSERT_LT(eig(q).angularDistance(l * eig(qr) * s), 1e-12) << i;
    ZvVector3 a, ar;
    ZvDataPacket_freeAcceleration(&p, &a);
    ZvDataPacket_freeAcceleration(&ref, &ar);
    const Eigen::Vector3d want = l * Eigen::Vector3d(ar.storage[0], ar.storage[1], ar.storage[2]);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(a.storage[k], want[k], 1e-12) << i;
  }
  EXPECT_GT(compared, 400u * 20);
  // Resets on the plain filter, in the converged still world.
  auto step = [&](size_t i, ZvResetMethod m) {
    ZvDataPacket p = c.packets[i];
    g->oneStep(p, m);
    ZvQuaternion q{0, 0, 0, 0};
    const bool has = ZvDataPacket_orientationQuaternion(&p, &q, 0) != 0;
    EXPECT_TRUE(has || i < 400 * 40) << i;
    return q;
  };
  size_t i = 0;
  for (; i < 400 * 40; ++i) step(i, ZV_RESET_NONE);
  auto* gi = static_cast<FusaCoreFilterImplementation*>(g.get());
  const ZvQuaternion before = step(i++, ZV_RESET_NONE);
  const ZvQuaternion stored = step(i++, ZV_RESET_STORE_ALIGNMENT);
  EXPECT_LT(angle(before, stored), 1e-3);
  EXPECT_LT(angle(zv(eig(plain.spex()->quatRotLocal())), ZvQuaternion{1, 0, 0, 0}), 1e-15);
  EXPECT_EQ(angle(gi->alignments().heading, ZvQuaternion{1, 0, 0, 0}), 0.0);
  // Heading reset: from that step on no heading.
  step(i++, ZV_RESET_HEADING);
  for (int k = 0; k < 400; ++k, ++i) {
    ZvQuaternion h, inc;
    filterframe::computeOrientations(step(i, ZV_RESET_NONE), h, inc);
    ASSERT_LT(angle(h, ZvQuaternion{1, 0, 0, 0}), 2e-3 * M_PI / 180 * 50) << k;
  }
  // Alignment reset: the identity in that step; store writes both alignments.
  EXPECT_LT(angle(step(i++, ZV_RESET_ALIGNMENT), ZvQuaternion{1, 0, 0, 0}), 1e-12);
  step(i++, ZV_RESET_STORE_ALIGNMENT);
  EXPECT_LT(angle(zv(eig(plain.spex()->quatRotLocal())), gi->alignments().heading), 1e-6);  // single precision
  EXPECT_LT(angle(zv(eig(plain.spex()->quatRotSensor())), gi->alignments().object), 1e-6);
  EXPECT_GT(angle(gi->alignments().object, ZvQuaternion{1, 0, 0, 0}), 0.1);  // the still world is tilted
  // 2 and values above 7 change nothing; 7 restores the identity.
  const filterframe::Alignments kept = gi->alignments();
  for (ZvResetMethod m : {2, 8, 1000, -1}) {
    step(i++, m);
    EXPECT_EQ(std::memcmp(&kept, &gi->alignments(), sizeof kept), 0) << m;
  }
  step(i++, ZV_RESET_DEFAULT_ALIGNMENT);
  EXPECT_EQ(angle(gi->alignments().heading, ZvQuaternion{1, 0, 0, 0}), 0.0);
  EXPECT_EQ(angle(gi->alignments().object, ZvQuaternion{1, 0, 0, 0}), 0.0);

  // State, status and no-rotation duration.
  SettingsFile state;
  state.setSetting("a.b", Variant(1));
  g->saveState(state);
  EXPECT_TRUE(state.empty());
  uint32_t status = 0xDEADBEEF;
  g->updateStatus(status);
  EXPECT_EQ(status, 0xDEADBEEFu);
  g->setNoRotationDuration(5);
  EXPECT_EQ(gi->pipeline()->noRotationState.duration, 5);
  EXPECT_TRUE(g->isInitialized());
}

namespace {
class CoreFilterOnWorlds : public ::testing::TestWithParam<const char*> {};
}  // namespace

// sim:2's packets through the filter object: its orientation is the pipeline's, value
// for value, and within the bounds of the pipeline against the simulator's truth.
TEST_P(CoreFilterOnWorlds, TheOrientationOfTheFilterObject) {
  const simrun::Capture c = simrun::capture(world(GetParam()), "sim:2");
  ASSERT_EQ(c.error, "");
  ASSERT_GE(c.packets.size(), 300u * 400 - 400);
  Library lib;
  Record r;
  auto f = lib.create(r.spex());
  ASSERT_NE(f, nullptr);
  const coretest::Inputs in;
  FusaCorePipeline reference(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  std::vector<simrun::Estimate> estimates;
  estimates.reserve(c.packets.size());
  ZvDataPacket ref;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    ZvDataPacket p = c.packets[i];
    f->oneStep(p, ZV_RESET_NONE);
    reference.step(c.packets[i], ref);
    simrun::Estimate e;
    e.t = c.truths[i].timeSeconds - c.truths[0].timeSeconds;
    e.valid = ZvDataPacket_orientationQuaternion(&p, &e.q, 0) != 0;
    ASSERT_EQ(e.valid, reference.output.filterValid) << i;
    if (e.valid) {
      ZvVector3 a;
      ASSERT_TRUE(ZvDataPacket_freeAcceleration(&p, &a));
      for (int k = 0; k < 3; ++k) e.freeAcc[k] = a.storage[k];
      const ZvQuaternion& q = reference.output.q_ls;
      ASSERT_TRUE(e.q.w == q.w && e.q.x == q.x && e.q.y == q.y && e.q.z == q.z) << i;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(e.freeAcc[k], reference.output.freeAcc_l[k]) << i;
      // The outputs written once (the identity alignments change nothing) give the bytes
      // of writing them again.
      if (i % 97 == 0) {
        ZvDataPacket again = p;
        ZvDataPacket_setFreeAcceleration(&again, &a);
        ZvDataPacket_setOrientationQuaternion(&again, &e.q, 0);
        ZvMessage m1, m2;
        ZvDataPacket_toMessage(&p, &m1);
        ZvDataPacket_toMessage(&again, &m2);
        ASSERT_EQ(ZvArray_compare(&m1, &m2), 0) << i;
      }
    }
    estimates.push_back(e);
  }
  EXPECT_TRUE(f->isInitialized());
  const simrun::Errors e = simrun::orientationErrors(c.truths, estimates);
  std::printf("%s: valid %d total rms %.4f max %.4f | tilt rms %.4f | heading rms %.4f | freeAcc rms %.5f\n",
              GetParam(), e.valid, e.total.rms, e.total.max, e.tilt.rms, e.heading.rms, e.freeAccRms);
  EXPECT_EQ(e.nonFiniteValid, 0);
  ASSERT_GT(e.valid, 400 * 250);
  EXPECT_LT(e.tilt.rms, 0.5);
  EXPECT_LT(e.heading.rms, 2.0);
  EXPECT_LT(e.freeAccRms, 0.05);
  EXPECT_TRUE(lib.lines("ERROR").empty());
}

INSTANTIATE_TEST_SUITE_P(Worlds, CoreFilterOnWorlds, ::testing::Values("still", "turn", "tumble"));
