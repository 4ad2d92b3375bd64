// The 3i parameter set: defaults, copies and the persisted form in both spellings.
#include <gtest/gtest.h>

#include <string>

#include "fusa3iparams.h"
#include "key_tables.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using fusa3itest::KeyKind;
using fusa3itest::paramKeys;

namespace {

// Every written key with a random value of its kind ("f_zruThreshold" equal to
// "zruThreshold", as the writer puts them).
SettingsFile randomParamTree(const std::string& prefix, unsigned seed) {
  // Keys are addressed in two ways: setSetting takes prefix and key apart, while setting() takes
  // them joined. The random "zruThreshold" is copied to "f_zruThreshold" because the reader lets
  // the latter override the former; two different values would not read back as written.
  SettingsFile tree = fusa3itest::randomTree(paramKeys(), prefix, seed);
  tree.setSetting(prefix, "f_zruThreshold", tree.setting(prefix + "zruThreshold"));
  return tree;
}

// The same tree in the spelling the reader takes first.
SettingsFile inReadSpelling(const SettingsFile& written, const std::string& prefix) {
  SettingsFile tree = written;
  // In each pair, first is the written spelling and second the read one. The value is moved, not
  // duplicated, so a reader that finds it must have looked under the read spelling.
  for (const auto& s : fusa3itest::readSpellings()) {
    tree.setSetting(prefix, s.second, written.setting(prefix + s.first));
    tree.erase(prefix + s.first);
  }
  // Left out on purpose: the reader accepts a tree without this key, and
  // TreesInTheReadSpellingStillRead checks what the member then holds.
  tree.erase(prefix + "sigmaDvZruThreshold");
  return tree;
}

// Compares two sets through their written form and returns the differing keys, or an empty string
// when they agree. Walking only the first map is enough because one writer produced both. The step
// sets are not compared here.
std::string differences(const Fusa3iParams& a, const Fusa3iParams& b) {
  SettingsFile ta, tb;
  a.writeToFile(ta, "");
  b.writeToFile(tb, "");
  SettingsFile::FlatMap fa, fb;
  ta.flattened(fa, "");
  tb.flattened(fb, "");
  std::string out;
  for (const auto& kv : fa)
    if (!(fb.count(kv.first) && fb.at(kv.first) == kv.second)) out += kv.first + " ";
  // The squared threshold is not part of the written form, so it has to be compared on the members
  // themselves.
  if (!(a.zruGyrThresholdSquared == b.zruGyrThresholdSquared)) out += "zruGyrThresholdSquared";
  return out;
}

}  // namespace

TEST(Fusa3iParams, Defaults) {
  Fusa3iParams p;
  EXPECT_EQ(p.isValidAgeInit, 200);
  EXPECT_EQ(p.zruDuration, 100.0);
  EXPECT_EQ(p.zruThreshold, 5.0);
  for (double c : {p.c_redefine_temporal, p.c_redefine_delta_x0, p.c_redefine_sdHeading, p.c_redefine_spatial,
                   p.c_redefine_dominantMagField})
    EXPECT_EQ(c, 1.0);
  EXPECT_EQ(p.c_redefine_magDist, 0.0);
  EXPECT_TRUE(p.storedAccGain == Vector3(1, 1, 1));
  EXPECT_TRUE(p.storedAccBias == Vector3(0, 0, 0));
  // The rotation starts with zero elements, not as the identity; initialize() gives it its real
  // value.
  EXPECT_EQ(p.q_NWU2ENU.w, 0.0);
  EXPECT_EQ(p.q_NWU2ENU.z, 0.0);
  for (const Matrix3x3* m : {&p.RnMagUpdate, &p.sQv_accLowPass, &p.sQvAcc, &p.sQvGyr, &p.sQvMag, &p.sQw_mag,
                             &p.sQw_mag_spat, &p.sQwGyrBias, &p.sQv_magAidedVru})
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ((*m)(i, j), i == j ? 1.0 : 0.0);
  EXPECT_FALSE(p.doAccUpdate || p.doMagUpdate || p.doIcc || p.doAccAutoCalibration || p.doCZruUpdate);
  EXPECT_EQ(p.f_clipSolve_boost.size, 4u);
  EXPECT_EQ(p.nrMagCheck.size, 2u);
  ASSERT_NE(p.steps(), nullptr);
  EXPECT_TRUE(p.steps()->defaultFlow);
  EXPECT_EQ(p.filterSteps(), p.steps());
}

TEST(Fusa3iParams, CopiesDuplicateTheStepSet) {
  Fusa3iParams a;
  a.sampleTime = 0.01;
  a.sQvMag(1, 2) = 4.0;
  a.steps()->accUpdate = true;
  Fusa3iParams b(a);
  EXPECT_EQ(differences(a, b), "");
  // The copy must hold a step set of its own. With a shared one, switching accUpdate off in b
  // below would also switch it off in a.
  ASSERT_NE(b.steps(), a.steps());
  EXPECT_TRUE(b.steps()->accUpdate);
  b.steps()->accUpdate = false;
  EXPECT_TRUE(a.steps()->accUpdate);

  // Self-assignment keeps the set itself.
  FusaFilterSteps* own = a.filterSteps();
  // An assignment that released its own steps before cloning the source's would lose them here;
  // the unchanged pointer shows that the set was left alone.
  a = a;
  EXPECT_EQ(a.filterSteps(), own);
  EXPECT_EQ(a.sampleTime, 0.01);

  // From a set without steps: the target has none either, and its copy none.
  Fusa3iParams none;
  none.setFilterSteps(nullptr);
  none.sampleTime = 0.02;
  // The target had a step set before this, so the null source must clear it and not just skip the
  // copy.
  a = none;
  EXPECT_EQ(a.filterSteps(), nullptr);
  EXPECT_EQ(a.sampleTime, 0.02);
  Fusa3iParams c(a);
  EXPECT_EQ(c.filterSteps(), nullptr);
  // And back to a set with steps.
  a = b;
  ASSERT_NE(a.steps(), nullptr);
  EXPECT_NE(a.steps(), b.steps());
}

TEST(Fusa3iParams, WrittenTreeHoldsTheTableKeysAndReadsBackEqual) {
  Fusa3iParams p;
  // Reading a random tree first moves the members away from their defaults, so the round trip
  // below works on values that a fresh object does not already hold.
  p.readFromFile(randomParamTree("q.", 5), "q.");
  SettingsFile tree;
  p.writeToFile(tree, "q.");
  // 156 own settings ("axis_redef" and "validity_magThreshold" included) and five.
  EXPECT_EQ(paramKeys().size(), 161u);
  EXPECT_EQ(fusa3itest::keysOf(tree), fusa3itest::keySet(paramKeys(), "q."));
  EXPECT_EQ(fusa3itest::kindMismatch(tree, "q.", paramKeys()), "");
  EXPECT_EQ(tree.setting("q.f_zruThreshold").toDouble(), p.zruThreshold);
  Fusa3iParams r;
  r.readFromFile(tree, "q.");
  EXPECT_EQ(differences(p, r), "");
  // The derived square is rebuilt on reading. The comparison is exact, so the product is grouped
  // as (sQvGyr · threshold) squared; another grouping could differ in the last bit.
  EXPECT_EQ(r.zruGyrThresholdSquared, (p.sQvGyr(0, 0) * p.zruThreshold) * (p.sQvGyr(0, 0) * p.zruThreshold));
}

TEST(Fusa3iParams, TreesInTheReadSpellingStillRead) {
  const SettingsFile written = randomParamTree("", 6);
  Fusa3iParams fromWritten;
  fromWritten.readFromFile(written, "");
  SettingsFile readForm = inReadSpelling(written, "");
  // A distinct value under each read spelling wins over the written one when both are there.
  readForm.setSetting("", "okAgeInit", Variant(77u));
  readForm.setSetting("", "isValidAgeInit", Variant(88u));
  Fusa3iParams p;
  p.readFromFile(readForm, "");
  EXPECT_EQ(p.isValidAgeInit, 77);
  EXPECT_TRUE(p.storedAccGain == fromWritten.storedAccGain);
  EXPECT_TRUE(p.sigmaDvStillness == fromWritten.sigmaDvStillness);
  EXPECT_EQ(p.f_acc_dynamic, fromWritten.f_acc_dynamic);
  // "sigmaDvZruThreshold" is optional: absent, the member keeps its value.
  EXPECT_EQ(p.sigmaDvZruThreshold, 0.0);

  // "f_zruThreshold" overrides "zruThreshold".
  readForm.setSetting("", "zruThreshold", Variant(3.0));
  readForm.setSetting("", "f_zruThreshold", Variant(7.0));
  p.readFromFile(readForm, "");
  EXPECT_EQ(p.zruThreshold, 7.0);
  // The square has to be formed after the override: it comes from 7.0, not from the 3.0 stored
  // under "zruThreshold".
  EXPECT_EQ(p.zruGyrThresholdSquared, (p.sQvGyr(0, 0) * 7.0) * (p.sQvGyr(0, 0) * 7.0));
}

TEST(Fusa3iParams, MissingAndMisshapenKeysThrowNamingThem) {
  const SettingsFile readForm = inReadSpelling(randomParamTree("pre.", 7), "pre.");
  struct Case {
    const char* key;
    bool erase;
    Variant value;
  };
  const Case cases[] = {
      {"axis_redef", true, Variant()},
      {"f_zruThreshold", true, Variant()},
      {"sd_init_orient", true, Variant()},
      {"okAgeInit", true, Variant()},  // and no written spelling either
      {"f_clipSolve_boost", false, Variant(Vector(3))},
      {"nrMagCheck", false, Variant(Vector(3))},
      {"sQvGyr", false, Variant(Matrix(2, 3))},
      {"q_NWU2ENU", false, Variant(Vector(2))},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy of the complete tree, so exactly one key can be the cause of
    // the exception.
    SettingsFile tree = readForm;
    if (c.erase)
      tree.erase(std::string("pre.") + c.key);
    else
      tree.setSetting("pre.", c.key, c.value);
    Fusa3iParams p;
    try {
      p.readFromFile(tree, "pre.");
      ADD_FAILURE() << c.key;
    } catch (const ZvException& e) {
      // The message has to hold the full path, such as "pre.nrMagCheck", so that a bad entry can
      // be found in a tree with several prefixes.
      EXPECT_NE(std::string(e.what()).find(std::string("pre.") + c.key), std::string::npos) << e.what();
    }
  }
}

TEST(Fusa3iParams, SixtyFourBitCountsAreWrittenAsTheirLow32Bits) {
  Fusa3iParams p;
  // This is 2^32 + 9, which leaves 9 in the low 32 bits; the next value, 2^33 + 3, leaves 3. The
  // -4 after them shows that a signed count keeps its sign.
  p.accDivMonIgnoreSamples = 4294967295ull + 10;
  p.cZruSamplesThreshold = (1ull << 33) + 3;
  p.accDivMon_samples_above_threshold_preset = -4;
  SettingsFile tree;
  p.writeToFile(tree, "");
  EXPECT_EQ(tree.setting("accDivMonIgnoreSamples").toUint32(), 9u);
  Fusa3iParams r;
  r.readFromFile(tree, "");
  EXPECT_EQ(r.accDivMonIgnoreSamples, 9u);
  EXPECT_EQ(r.cZruSamplesThreshold, 3u);
  EXPECT_EQ(r.accDivMon_samples_above_threshold_preset, -4);
  // isValidAgeInit keeps the low 16 bits of what is stored.
  tree.setSetting("", "okAgeInit", Variant(70000u));
  // 70000 is 65536 + 4464, so 4464 remains.
  r.readFromFile(tree, "");
  EXPECT_EQ(r.isValidAgeInit, 4464);
}
