// The 700 parameter set and its initial conditions: defaults, copies, the persisted form.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "fusa700params.h"
#include "paramio.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;

namespace {

using Flat = std::map<std::string, Variant>;

// Goes through a std::map so that the keys come in sorted order, whatever order FlatMap keeps.
// perturbed() draws its random values in that order, and two whole trees can be compared with one
// ==.
Flat flat(const SettingsFile& tree) {
  SettingsFile::FlatMap f;
  tree.flattened(f, "");
  return Flat(f.begin(), f.end());
}

// Every value of the tree replaced by a random one of the same kind and size; the two
// millisecond counts get whole milliseconds, magDelay a positive value.
SettingsFile perturbed(const SettingsFile& tree, unsigned seed) {
  // The fixed seed together with the sorted keys gives the same tree on every run, so a failing
  // seed can be repeated.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  SettingsFile out;
  for (const auto& kv : flat(tree)) {
    const Variant& v = kv.second;
    Variant r;
    switch (v.type()) {
      case Variant::TypeBool: r = Variant(rng() % 2 == 0); break;
      case Variant::TypeInt32: r = Variant(static_cast<uint32_t>(rng())); break;
      case Variant::TypeVector: {
        // Only the elements of the copy are overwritten, so the length stays as it was; the
        // fixed-size keys reject a vector of another length when read.
        Vector x = v.toVector();
        for (ZvSize i = 0; i < x.size; ++i) x[i] = u(rng);
        r = Variant(x);
        break;
      }
      case Variant::TypeMatrix: {
        Matrix m = v.toMatrix();
        for (ZvSize i = 0; i < m.rows * m.cols; ++i) m.data[i] = u(rng);
        r = Variant(m);
        break;
      }
      // The remaining kinds become a double between -10 and 10, including the keys that need a
      // narrower range and are set again after the loop.
      default: r = Variant(u(rng)); break;
    }
    out.setSetting(kv.first, r);
  }
  // Gives 0 to 99999999 ms, expressed in seconds. The members hold whole milliseconds, so a finer
  // fraction would be rounded away on reading and the tree written back would differ.
  const auto ms = [&] { return static_cast<double>(rng() % 100000000) * 0.001; };
  out.setSetting("p.gnssCoastingTime", Variant(ms()));
  out.setSetting("p.gnssOutageTimeThreshold", Variant(ms()));
  // Lies between 0.5 and 10.5. Zero or a negative delay is read as "no delay" with the value 0.0,
  // so it would not come back unchanged.
  out.setSetting("p.magDelay", Variant(std::fabs(u(rng)) + 0.5));
  // Fixed because reading derives validAgeReset from it, 2 / 0.0025 = 800, which the round trip
  // checks. A random value could be negative, and initSpeedups() throws on that.
  out.setSetting("p.sampleTime", Variant(0.0025));
  return out;
}

}  // namespace

TEST(Fusa700Params, DefaultsAndSpeedups) {
  Fusa700Params p;
  ASSERT_NE(p.steps(), nullptr);
  EXPECT_TRUE(p.steps()->defaultFlow);
  EXPECT_EQ(p.sampleTime, 0.0);
  EXPECT_EQ(p.validAgeReset, 0);  // the ratio of a zero sample time is infinite
  EXPECT_EQ(p.updateLocalConstant, 2000.0);
  EXPECT_EQ(p.sd_w_mag_temporal_max, 1.0);
  EXPECT_EQ(p.sQwAcc(1, 1), 1.0);
  EXPECT_EQ(p.sQwAcc(0, 1), 0.0);
  EXPECT_EQ(p.sR(0, 0), 0.0);
  EXPECT_EQ(p.sQwBarometer.rows, 1u);
  EXPECT_EQ(p.sQwBarometer(0, 0), 1.0);
  ASSERT_EQ(p.hBarometer.rows, 1u);
  ASSERT_EQ(p.hBarometer.cols, 18u);
  // The single barometer row picks out column 2 of the 18 and leaves the others at zero.
  for (ZvSize j = 0; j < 18; ++j) EXPECT_EQ(p.hBarometer(0, j), j == 2 ? 1.0 : 0.0) << j;
  // A quarter turn about z: w and z are the cosine and sine of half the angle, cos 45° = sin 45° =
  // 0.7071.
  EXPECT_TRUE(p.qNwuToLocal == Quaternion(0.7071067811865476, 0, 0, 0.7071067811865476));

  struct Case {
    double T;
    int32_t age;
  };
  // The expected age is 2 / T cut to an integer: 2 / 0.01 = 200, 2 / 0.0025 = 800, and 2 / 0.03 =
  // 66.7 gives 66, not 67. A zero sample time gives 0 instead of an error.
  for (const Case& c : {Case{0.01, 200}, Case{0.0025, 800}, Case{0.03, 66}, Case{0.0, 0}}) {
    p.sampleTime = c.T;
    p.initSpeedups();
    EXPECT_EQ(p.validAgeReset, c.age) << c.T;
  }
  // Negative, too small and not a number: 2 / 1e-300 is far beyond int32_t. Unlike zero, these
  // throw code 256 with the member's name in the text.
  for (double bad : {-0.01, 1e-300, std::nan("")}) {
    p.sampleTime = bad;
    try {
      p.initSpeedups();
      ADD_FAILURE() << bad;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find("sampleTime"), std::string::npos);
    }
  }
}

TEST(Fusa700Params, CopiesAndSelfAssignment) {
  Fusa700Params a;
  a.sampleTime = 0.01;
  a.magDelay = 0.02;
  a.hasMagDelay = true;
  a.nrMagCheck[0] = 3.0;
  a.initialConditions.sd_init_orient[2] = 7.0;
  a.initSpeedups();
  // An empty list selects the default flow; predict is then set by hand so that the copies below
  // have a step state that a newly made set would not show.
  ASSERT_TRUE(a.steps()->enableSteps(LabelList()));
  a.steps()->predict = true;

  Fusa700Params b(a);
  // Each parameter set owns its own steps object. With a shared pointer, changing the steps of one
  // set would change the other.
  EXPECT_NE(b.steps(), a.steps());
  EXPECT_TRUE(b.steps()->predict);
  EXPECT_EQ(b.validAgeReset, 200);
  EXPECT_TRUE(b.hasMagDelay);
  EXPECT_EQ(b.nrMagCheck[0], 3.0);
  EXPECT_EQ(b.initialConditions.sd_init_orient[2], 7.0);

  // Self-assignment must leave the steps object in place; releasing the old one before duplicating
  // the source would read freed memory. The reference keeps the compiler from warning about a
  // plain a = a.
  FusaFilterSteps* before = a.filterSteps();
  Fusa700Params& self = a;
  a = self;
  EXPECT_EQ(a.filterSteps(), before);
  EXPECT_EQ(a.validAgeReset, 200);

  Fusa700Params none;
  // A set may have no steps at all. Assignment has to drop the default steps c was built with, and
  // copying must not duplicate through the null pointer.
  none.setFilterSteps(nullptr);
  Fusa700Params c;
  c = none;
  EXPECT_EQ(c.filterSteps(), nullptr);
  Fusa700Params d(none);
  EXPECT_EQ(d.filterSteps(), nullptr);
  // The opposite direction: the target has no steps object yet, so assignment has to create one.
  c = a;
  ASSERT_NE(c.steps(), nullptr);
  EXPECT_NE(c.steps(), a.steps());
  EXPECT_TRUE(c.steps()->predict);
  EXPECT_EQ(c.validAgeReset, 200);
}

// A tree holding every key with random values reads, and writes back the same tree.
TEST(Fusa700Params, WriteReadIsEqual) {
  Fusa700Params defaults;
  SettingsFile base;
  defaults.writeToFile(base, "p.");
  EXPECT_EQ(flat(base).size(), 121u);  // 113 keys of the set and 8 of the initial conditions
  // These members are not persisted. validAgeReset and hasMagDelay are worked out again from
  // sampleTime and magDelay while reading.
  for (const char* noKey : {"p.nrMagCheck", "p.validAgeReset", "p.hBarometer", "p.qNwuToLocal", "p.hasMagDelay"})
    EXPECT_FALSE(base.hasSetting(noKey)) << noKey;
  for (unsigned seed : {1u, 2u, 3u}) {
    const SettingsFile in = perturbed(base, seed);
    Fusa700Params p;
    p.readFromFile(in, "p.");
    EXPECT_TRUE(p.hasMagDelay);
    EXPECT_EQ(p.validAgeReset, 800);
    SettingsFile out;
    p.writeToFile(out, "p.");
    const Flat a = flat(in), b = flat(out);
    // The loop below walks only the keys of a; equal sizes are what rules out extra keys in b.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      ASSERT_NE(it, b.end()) << kv.first;
      EXPECT_TRUE(it->second == kv.second) << kv.first;
    }
    Fusa700Params q(p);  // and through a copy
    SettingsFile out2;
    q.writeToFile(out2, "p.");
    EXPECT_TRUE(flat(out2) == b);
  }
}

TEST(Fusa700Params, MagDelayCountsAndMilliseconds) {
  Fusa700Params src;
  // The counts are written as 32-bit values, so only the low half survives: 2^32 + 5 is stored as
  // 5 and 2^33 + 7 as 7.
  src.accDivMonSamples = (1ull << 32) + 5;
  src.accDivMonSamplesAboveThresholdPreset = (1ull << 33) + 7;
  src.gnssCoastingTime = 4007;
  src.gnssOutageTimeThreshold = 12345;
  SettingsFile t;
  src.writeToFile(t, "");
  EXPECT_EQ(t.setting("accDivMonSamples").toUint32(), 5u);
  EXPECT_DOUBLE_EQ(t.setting("gnssOutageTimeThreshold").toDouble(), 12.345);
  Fusa700Params r;
  r.readFromFile(t, "");
  EXPECT_EQ(r.accDivMonSamples, 5u);
  EXPECT_EQ(r.accDivMonSamplesAboveThresholdPreset, 7u);
  EXPECT_EQ(r.gnssCoastingTime, 4007);  // rounded, not truncated to 4006
  EXPECT_EQ(r.gnssOutageTimeThreshold, 12345);

  struct Ms {
    double seconds;
    int64_t ms;
  };
  // Seconds become milliseconds by rounding to nearest, with halves away from zero: 1.5 gives 2,
  // -1.5 gives -2 and 1.4 gives 1. The float 0.010f widens to slightly less than 0.01 and must
  // still give 10, not 9.
  for (const Ms& c : {Ms{0.0015, 2}, Ms{0.0019, 2}, Ms{-0.0015, -2}, Ms{0.0014, 1}, Ms{4.007, 4007},
                      Ms{static_cast<double>(0.010f), 10}}) {
    t.setSetting("gnssCoastingTime", Variant(c.seconds));
    r.readFromFile(t, "");
    EXPECT_EQ(r.gnssCoastingTime, c.ms) << c.seconds;
  }
  // 1.5e12 s is 1.5e15 ms, which would still fit int64_t, so the accepted range is narrower than
  // the type.
  for (double bad : {std::nan(""), HUGE_VAL, 1.5e12}) {
    t.setSetting("gnssCoastingTime", Variant(bad));
    try {
      r.readFromFile(t, "");
      ADD_FAILURE() << bad;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find("gnssCoastingTime"), std::string::npos) << e.what();
    }
  }
  // Puts a readable value back; otherwise the reads below would throw on this key before magDelay
  // could be checked.
  t.setSetting("gnssCoastingTime", Variant(1.0));

  // magDelay: absent or not positive reads as no delay.
  for (double d : {-0.5, 0.0}) {
    t.setSetting("magDelay", Variant(d));
    // Preset to the opposite state, so the read has to clear both members and not merely leave
    // them alone.
    r.hasMagDelay = true;
    r.magDelay = 9.0;
    r.readFromFile(t, "");
    EXPECT_FALSE(r.hasMagDelay);
    EXPECT_EQ(r.magDelay, 0.0);
  }
  t.setSetting("magDelay", Variant(0.125));
  r.readFromFile(t, "");
  EXPECT_TRUE(r.hasMagDelay);
  EXPECT_EQ(r.magDelay, 0.125);
  SettingsFile without;
  src.writeToFile(without, "");
  without.erase("magDelay");
  ASSERT_FALSE(without.hasSetting("magDelay"));
  Fusa700Params w;
  EXPECT_NO_THROW(w.readFromFile(without, ""));
  EXPECT_FALSE(w.hasMagDelay);
}

TEST(Fusa700Params, MissingAndMisshapenKeysNameTheKey) {
  Fusa700Params src;
  src.sampleTime = 0.01;
  SettingsFile base;
  src.writeToFile(base, "x.");
  // Mixes keys of the set with sd_init keys of the nested initial conditions; both lie directly
  // under the same prefix, and the error gives the full key, such as "x.sd_init_vel".
  for (const char* key : {"accDivMonCDecay", "gnssOutageTimeThreshold", "updateLocalConstant", "n_s",
                          "sd_init_vel", "sd_init_acc", "gyrBiasUncertainty_th", "nrGnssCheck", "doIcc"}) {
    SettingsFile t;
    src.writeToFile(t, "x.");
    t.erase(std::string("x.") + key);
    ASSERT_FALSE(t.hasSetting("x.", key)) << key;
    Fusa700Params r;
    try {
      r.readFromFile(t, "x.");
      ADD_FAILURE() << key;
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("x.") + key), std::string::npos) << e.what();
    }
  }
  // Fixed sizes: another size throws 256 naming the key and keeps the member.
  struct Bad {
    const char* key;
    Variant v;
  };
  for (const Bad& b : {Bad{"sR", Variant(Matrix(2, 3))}, Bad{"storedLatLongAlt", Variant(Vector(2))},
                       Bad{"sd_init_orient", Variant(Vector(4))}}) {
    SettingsFile t;
    src.writeToFile(t, "x.");
    t.setSetting("x.", b.key, b.v);
    Fusa700Params r;
    // A marker that differs from the default: it survives only if the size is checked before the
    // member is overwritten.
    r.sR(1, 1) = 4.0;
    try {
      r.readFromFile(t, "x.");
      ADD_FAILURE() << b.key;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_NE(std::string(e.what()).find(std::string("x.") + b.key), std::string::npos) << e.what();
    }
    if (std::string(b.key) == "sR") {
      EXPECT_EQ(r.sR(1, 1), 4.0);
    }
  }
}

TEST(Fusa700InitialConditions, WriteRead) {
  Fusa700InitialConditions a;
  // The values are all different, so two keys swapped between writing and reading would show up.
  a.sd_init_acc = 1;
  a.sd_init_accBias = 2;
  a.sd_init_mag = 3;
  a.sd_init_gyrBias = 4;
  a.sd_init_magVar = 5;
  a.sd_init_orient = Vector3(6, 7, 8);
  a.sd_init_pos = 9;
  a.sd_init_vel = 10;
  SettingsFile t;
  a.writeToFile(t, "ic.");
  EXPECT_EQ(flat(t).size(), 8u);
  Fusa700InitialConditions b;
  b.readFromFile(t, "ic.");
  EXPECT_EQ(b.sd_init_accBias, 2.0);
  EXPECT_EQ(b.sd_init_magVar, 5.0);
  EXPECT_TRUE(b.sd_init_orient == a.sd_init_orient);
  EXPECT_EQ(b.sd_init_pos, 9.0);
  EXPECT_EQ(b.sd_init_vel, 10.0);
}
