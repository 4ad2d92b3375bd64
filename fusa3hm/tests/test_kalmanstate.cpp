// The Kalman sub-state record: its keys, kinds and defaults against the published
// table (tests/data), the round trip with the random generator, and its failures.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fusa3hmfilterstate.h"
#include "tree_keys.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using zorvek::fusa3hm::KalmanFilterState;
using fusa3hmtest::keysOf;

namespace {

// One line of the key table. The third column says what a read does when the key is absent: "-"
// means the read must fail, while "false", "int0" and "zero3" name the value that must appear
// instead.
struct Row {
  std::string key, kind, def;
};

// Reads whitespace-separated triples until one is incomplete. A file that cannot be opened gives
// no rows, which the row count asserted in the first test catches.
std::vector<Row> table() {
  std::ifstream in(std::string(ZV_TEST_SOURCE_DIR) + "/tests/data/kalmanstate_keys.txt");
  std::vector<Row> rows;
  Row r;
  while (in >> r.key >> r.kind >> r.def) rows.push_back(r);
  return rows;
}

// A state whose registered values are all set, with a residual window of five rows.
KalmanFilterState filled() {
  KalmanFilterState s;
  // The window gets its size before zero(), which clears values but keeps sizes. The tree written
  // below then carries a 5x3 matrix for the loop to fill.
  ZvMatrix_assign(&s.magResWin, 5, 3, 0, nullptr, 0);
  s.zero();
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  Rng g(3);
  for (const auto& k : keysOf(tree)) {
    // The generator is set directly at the end, so its keys keep the values just written.
    if (k.rfind("randomizer.", 0) == 0) continue;
    Variant v = tree.setting(k);
    // The type already stored under a key picks the kind of random value, and vectors and matrices
    // are refilled in place so that their sizes stay as written.
    switch (v.type()) {
      case Variant::TypeBool: tree.setSetting(k, Variant(true)); break;
      // The cast cuts toward zero, so a draw of 0.378 becomes 37.
      case Variant::TypeInt32: tree.setSetting(k, Variant(static_cast<int>(g.getNormal() * 100))); break;
      case Variant::TypeDouble: tree.setSetting(k, Variant(g.getNormal())); break;
      case Variant::TypeVector: {
        Vector x = v.toVector();
        g.setVectorNormal(x, 0, 1);
        tree.setSetting(k, Variant(static_cast<const ZvVector&>(x)));
        break;
      }
      case Variant::TypeMatrix: {
        Matrix m = v.toMatrix();
        g.setMatrixNormal(m, 0, 1);
        tree.setSetting(k, Variant(m));
        break;
      }
      case Variant::TypeQuaternion:
        // Four components of magnitude 0.5 give a squared norm of 4 * 0.25 = 1, a unit quaternion.
        tree.setSetting(k, Variant(static_cast<const ZvQuaternion&>(Quaternion(0.5, -0.5, 0.5, 0.5))));
        break;
      default: ADD_FAILURE() << k;
    }
  }
  s.readFromSettingsFile(tree);
  // Assigned after the read, because reading a tree also sets the generator and would replace this
  // one.
  s.randomizer = Rng(11);
  s.randomizer.getNormal();  // a cached normal value is part of the state
  return s;
}

}  // namespace

TEST(KalmanState, KeysKindsAndSizesAreThePublishedTable) {
  const auto rows = table();
  ASSERT_EQ(rows.size(), 54u);
  KalmanFilterState s;
  s.zero();
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  // The six generator keys are not in the table, so they are added by hand. The set comparison at
  // the end then reports both missing and surplus keys.
  std::set<std::string> expected = {"randomizer.z",       "randomizer.w",       "randomizer.jsr",
                                    "randomizer.jcong",   "randomizer.bmCache", "randomizer.bmCached"};
  for (const auto& r : rows) {
    expected.insert(r.key);
    const Variant v = tree.setting(r.key);
    // Variant types compare as letters: "V12" is expected as 'V' and "M12" as 'M'. Sizes are
    // checked separately below.
    const char letter = r.kind == "Q" ? 'Q' : r.kind[0] == 'V' ? 'V' : r.kind[0] == 'M' ? 'M' : r.kind[0];
    EXPECT_EQ(v.type(), letter) << r.key;
    if (r.kind == "V12") { EXPECT_EQ(v.toVector().size, 12u) << r.key; }
    if (r.kind == "V2") { EXPECT_EQ(v.toVector().size, 2u) << r.key; }
    if (r.kind == "V3") { EXPECT_EQ(v.toVector().size, 3u) << r.key; }
    if (r.kind == "M12") { EXPECT_EQ(v.toMatrix().rows * v.toMatrix().cols, 144u) << r.key; }
  }
  EXPECT_EQ(keysOf(tree), expected);
}

TEST(KalmanState, RoundTripKeepsEveryValueAndTheRandomSequence) {
  KalmanFilterState s = filled();
  EXPECT_EQ(s.magResWin.rows, 5u);
  EXPECT_TRUE(s.initialized);
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  // This object never had its window sized, so the five rows checked below can only come from the
  // tree.
  KalmanFilterState r;
  r.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(r.isEqual(s, 0.0, &why)) << why;
  EXPECT_EQ(r.magResWin.rows, 5u);
  // Each draw advances both generators, so ten equal draws compare the cached normal value first
  // and then the sequence after it.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.randomizer.getNormal(), s.randomizer.getNormal()) << i;

  // A copy writes the same tree and is independent.
  const KalmanFilterState c(r);
  SettingsFile a, b;
  r.writeToSettingsFile(a);
  c.writeToSettingsFile(b);
  for (const auto& k : keysOf(a)) EXPECT_TRUE(a.setting(k).fuzzyIsEqual(b.setting(k), 0.0)) << k;
  // Changing the source after the copy shows that the copy does not share the storage of x.
  r.x[0] = 1e9;
  EXPECT_NE(c.x[0], 1e9);
}

TEST(KalmanState, DefaultsAndFailures) {
  const KalmanFilterState s = filled();
  SettingsFile full;
  s.writeToSettingsFile(full);
  for (const auto& row : table()) {
    SettingsFile tree;
    for (const auto& k : keysOf(full))
      if (k != row.key) tree.setSetting(k, full.setting(k));
    // Starting from filled values rather than a new object means that a default must really be
    // written by the read; a member left alone would keep its old value and show up.
    KalmanFilterState r = s;
    if (row.def == "-") {
      try {
        r.readFromSettingsFile(tree);
        ADD_FAILURE() << row.key << " read without it";
      } catch (const ZvException& e) {
        EXPECT_EQ(e.resultValue(), 262) << row.key;
        EXPECT_NE(std::string(e.what()).find("Setting " + row.key + " not found"), std::string::npos);
      }
      continue;
    }
    r.readFromSettingsFile(tree);
    // Writing the result back lets one lookup by key reach whichever member the row is about.
    const Variant got = [&] {
      SettingsFile w;
      r.writeToSettingsFile(w);
      return w.setting(row.key);
    }();
    if (row.def == "false") { EXPECT_FALSE(got.toBool()) << row.key; }
    // The value must come back as a real ('F') equal to 0, although the table calls this default
    // "int0".
    if (row.def == "int0") {
      EXPECT_EQ(got.type(), 'F') << row.key;
      EXPECT_EQ(got.toDouble(), 0.0) << row.key;
    }
    if (row.def == "zero3") {
      const Vector v = got.toVector();
      // The size is asserted first because the loop indexes three elements.
      ASSERT_EQ(v.size, 3u) << row.key;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], 0.0) << row.key;
    }
  }
}

TEST(KalmanState, AbsentOrBrokenGeneratorRestartsFromSeedZero) {
  const KalmanFilterState s = filled();
  SettingsFile full;
  s.writeToSettingsFile(full);
  // Dropping one generator key must have the same effect as dropping all of them: the six values
  // are taken together or not at all.
  const char* removed[] = {"", "randomizer.z", "randomizer.bmCached", "randomizer.*"};
  for (const char* what : removed) {
    SettingsFile tree;
    for (const auto& k : keysOf(full)) {
      const bool drop = std::string(what) == "randomizer.*" ? k.rfind("randomizer.", 0) == 0 : k == what;
      if (!drop) tree.setSetting(k, full.setting(k));
    }
    if (std::string(what).empty())  // a value that does not convert to an integer
      tree.setSetting("randomizer.w", Variant(static_cast<const ZvQuaternion&>(Quaternion(1, 0, 0, 0))));
    KalmanFilterState r;
    r.readFromSettingsFile(tree);
    // The source generator was seeded with 11, so matching seed 0 over ten draws shows that
    // nothing of the stored state was mixed in.
    Rng seed0(0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.randomizer.getNormal(), seed0.getNormal()) << what;
    EXPECT_EQ(r.tAccum, s.tAccum);  // the registered values were read
  }
}

TEST(KalmanState, ZeroKeepsSizesAndTheGenerator) {
  KalmanFilterState s = filled();
  // Copied before zero() so that it holds the sequence, cached value included, that the state must
  // continue afterwards.
  Rng expected = s.randomizer;
  s.zero();
  // Zeroing a quaternion gives the identity (1, 0, 0, 0), not four zeros.
  EXPECT_EQ(s.q_ls.w, 1.0);
  EXPECT_EQ(s.q_ls.x, 0.0);
  EXPECT_EQ(s.qRedefine.w, 1.0);
  EXPECT_EQ(s.magResWin.rows, 5u);
  // Row 4, column 2 is the last element of the 5x3 window.
  EXPECT_EQ(s.magResWin(4, 2), 0.0);
  EXPECT_FALSE(s.initialized);
  EXPECT_EQ(s.sQx(11, 11), 0.0);
  EXPECT_EQ(s.magResCountUp, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.randomizer.getNormal(), expected.getNormal());
}
