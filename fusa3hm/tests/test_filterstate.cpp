// The whole filter state: its first levels, round trips of every sub-record with the
// initial-state tree and the generator, defaults and failures, copies, and the size
// check of the variable-sized members against a parameter set.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterstate.h"
#include "tree_keys.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;
using fusa3hmtest::keysOf;

namespace {

// Copies the tree without the key and without everything below it. Removing "initialState" also
// drops "initialState.q_ls" and "initialState.magBias"; the added dot keeps a sibling whose name
// merely begins with the same letters.
SettingsFile without(const SettingsFile& full, const std::string& key) {
  SettingsFile out;
  for (const auto& k : keysOf(full))
    if (k != key && k.rfind(key + ".", 0) != 0) out.setSetting(k, full.setting(k));
  return out;
}

// The key sets are compared first, so the loop can look up each key in both trees. ASSERT_EQ
// leaves this helper only: the calling test goes on after a mismatch.
void expectSameTree(const SettingsFile& a, const SettingsFile& b) {
  ASSERT_EQ(keysOf(a), keysOf(b));
  for (const auto& k : keysOf(a)) EXPECT_TRUE(a.setting(k) == b.setting(k)) << k;
}

// Collects the names of subtrees as well as of plain values at the root, so a value written at the
// top by mistake would show up in the comparison too.
std::set<std::string> firstLevels(const SettingsFile& tree) {
  std::set<std::string> out;
  for (const auto& c : tree.children()) out.insert(c.first);
  for (const auto& v : tree.values()) out.insert(v.first);
  return out;
}

// A tree in which every shared record and every sub-state holds values of its own.
SettingsFile filledTree() {
  // Builds the tree in two passes. The whole state is written first, which creates all ten first
  // levels; the shared records are then written over their own subtrees. In the reverse order the
  // state's zeroed records would overwrite the filled ones.
  FilterState s;
  s.zero();
  s.kalmanState.x[3] = 0.25;
  s.kalmanState.q_ls = Quaternion(0.6, 0.0, 0.8, 0.0);
  s.kalmanState.magResWin = Matrix(4, 3);
  s.kalmanState.magResWin(2, 1) = -1.5;
  s.kalmanState.initialized = true;
  // One number is drawn after seeding, so the saved generator stands in the middle of its
  // sequence. A reader that restored only a seed would continue with different numbers.
  s.kalmanState.randomizer = Rng(17);
  s.kalmanState.randomizer.getNormal();
  s.inUseOrvState.arrayCounter = Vector(2);
  s.inUseOrvState.arrayCounter[1] = 3;
  s.inUseOrvState.biasEstimationArray = MatrixArray(5, 3, 2);
  s.inUseOrvState.radius = 0.47;
  s.userFuserState.q_ls = Quaternion(0.0, 1.0, 0.0, 0.0);
  s.userFuserState.flags.flags = 0x15;
  s.smartSDIState.magAvg = Vector3(0.1, 0.2, 0.3);
  s.smartSDIState.fusaSample.validMag = true;
  s.initialState.setSetting("q_ls", Variant(static_cast<const ZvQuaternion&>(Quaternion(0, 0, 0, 1))));
  s.initialState.setSetting("magBias", Variant(static_cast<const ZvVector&>(Vector3(1, 2, 3))));
  SettingsFile tree;
  s.writeToSettingsFile(tree);

  // The shared records are filled the way only their writers could: from a tree.
  FilterState::KalmanFeedback fb;
  fb.q_ls = Quaternion(0.5, 0.5, 0.5, 0.5);
  fb.qRedefine = Quaternion(1, 0, 0, 0);
  fb.bGyr = Vector3(0.01, -0.02, 0.03);
  fb.tauMagAvg = 4.5;
  fb.bGyrStable = true;
  fb.hotStart = true;
  fb.writeToSettingsFile(tree.subTree("kalmanFeedback"));
  FilterState::CalibrationParams cal;
  cal.bMag = Vector3(0.2, -0.1, 0.05);
  cal.writeToSettingsFile(tree.subTree("calibrationParams"));
  FusaSample sample;
  sample.magCounter = 7;
  sample.clipFlags.flags = 0x3;
  sample.dqVar[2] = 1e-9;
  sample.writeToSettingsFile(tree.subTree("fusaSample"));
  FilterState::SensorSample input;
  input.zero();
  input.mag = Vector3(0.3, 0.4, -0.8);
  input.validMag = true;
  input.sdi.T = 1.0 / 60;
  input.writeToSettingsFile(tree.subTree("smartSensorSample"));
  Fusa3hmFilterOutput out;
  out.zero();
  out.bGyr = Vector3(1e-3, 2e-3, 3e-3);
  out.validity = true;
  out.writeToSettingsFile(tree.subTree("userOutput"));
  return tree;
}

// Sets the three parameters that decide the expected sizes in the size check and leaves the others
// at their defaults.
FilterParams paramsFor(double nominalT, double magResWinTime, int nEstimates) {
  FilterParams p;
  p.nominalT = nominalT;
  p.magResWinTime = magResWinTime;
  p.nEstimates = nEstimates;
  return p;
}

}  // namespace

TEST(FilterState, LayoutAndRoundTrip) {
  // The round trip runs from tree to state to tree and then to a second state, so both the
  // persisted layout and the values in memory are compared.
  const SettingsFile tree = filledTree();
  const std::set<std::string> levels = {"calibrationParams", "fusaSample",       "initialState",
                                        "inUseOrvState",     "kalmanFeedback",   "kalmanState",
                                        "smartSDIState",     "smartSensorSample", "userFuserState",
                                        "userOutput"};
  // Comparing complete sets reports an unexpected level as well as an absent one.
  EXPECT_EQ(firstLevels(tree), levels);
  EXPECT_EQ(keysOf(tree.subTree("calibrationParams")), std::set<std::string>{"bMag"});
  // The persisted layout is not the flat layout of the record: q_ls and bGyrStable lie under
  // "userFuser", bGyr and tauMagAvg under "smartSDI", while "initialized" and "hotStart" stay at
  // the top. Saved trees depend on these paths.
  const std::set<std::string> feedback = {
      "userFuser.q_ls",  "userFuser.qRedefine", "userFuser.eMag",  "userFuser.eAcc",
      "userFuser.biasUncertainty", "userFuser.orientationUncertainty", "userFuser.dynamicInit",
      "userFuser.bGyrStable", "initialized", "hotStart", "smartSDI.bGyr", "smartSDI.tauMagAvg",
      "smartSDI.fMagGyrBiasStd"};
  EXPECT_EQ(keysOf(tree.subTree("kalmanFeedback")), feedback);
  EXPECT_TRUE(tree.hasSetting("fusaSample.clipFlags"));
  EXPECT_TRUE(tree.hasSetting("smartSDIState.fusaSample.validMag"));
  EXPECT_TRUE(tree.hasSetting("kalmanState.randomizer.jsr"));

  // The state is read without sizing anything beforehand. The 4 rows of magResWin and the 2 slots
  // of biasEstimationArray checked below therefore come from the tree.
  FilterState r;
  r.readFromSettingsFile(tree);
  EXPECT_EQ(r.fusaSample->magCounter, 7);
  EXPECT_EQ(r.fusaSample->clipFlags.flags, 0x3u);
  EXPECT_EQ(r.calibrationParams->bMag[1], -0.1);
  EXPECT_TRUE(r.kalmanFeedback->hotStart);
  EXPECT_EQ(r.kalmanFeedback->q_ls.x, 0.5);
  EXPECT_TRUE(r.smartSensorSample->validMag);
  EXPECT_TRUE(r.userOutput->validity);
  EXPECT_EQ(r.kalmanState.magResWin.rows, 4u);
  EXPECT_EQ(r.inUseOrvState.biasEstimationArray.matrices.size(), 2u);
  EXPECT_EQ(r.userFuserState.flags.flags, 0x15u);
  EXPECT_EQ(keysOf(r.initialState), (std::set<std::string>{"q_ls", "magBias"}));
  SettingsFile again;
  r.writeToSettingsFile(again);
  expectSameTree(tree, again);

  FilterState r2;
  r2.readFromSettingsFile(again);
  std::string why;
  // A tolerance of 0.0 asks for exact equality, so writing and reading must not round any value.
  EXPECT_TRUE(r.isEqual(r2, 0.0, &why)) << why;
  // Equal draws show that the complete generator state was restored. The draws advance both
  // generators, so they have to come after the comparison of the states.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.kalmanState.randomizer.getNormal(), r2.kalmanState.randomizer.getNormal());

  // Writing over a tree replaces whatever it held under "initialState".
  SettingsFile crowded = tree;
  // This key is not in r. If the write merged instead of replacing, the set below would hold three
  // keys.
  crowded.setSetting("initialState.gyrBiasRad", Variant(1.0));
  r.writeToSettingsFile(crowded);
  EXPECT_EQ(keysOf(crowded.subTree("initialState")), (std::set<std::string>{"q_ls", "magBias"}));
}

TEST(FilterState, CopyIsIndependentAndZeroKeepsSizes) {
  FilterState s;
  s.readFromSettingsFile(filledTree());
  // The scratch array has no level in the tree, so comparing trees cannot show whether it was
  // copied; it needs its own checks.
  s.scratch[1000] = 42.0;
  FilterState c(s);
  SettingsFile a, b;
  s.writeToSettingsFile(a);
  c.writeToSettingsFile(b);
  expectSameTree(a, b);
  EXPECT_EQ(c.scratch[1000], 42.0);
  EXPECT_EQ(c.fusaSample->clipFlags.flags, 0x3u);

  // Changes three kinds of storage in the copy: a state vector, a settings tree and a
  // variable-sized vector. A buffer shared between the copies would make the change visible in s.
  c.kalmanState.x[3] = -9.0;
  c.initialState.setSetting("gyrBiasRad", Variant(0.5));
  c.inUseOrvState.arrayCounter[1] = 99;
  EXPECT_EQ(s.kalmanState.x[3], 0.25);
  EXPECT_FALSE(s.initialState.hasSetting("gyrBiasRad"));
  EXPECT_EQ(s.inUseOrvState.arrayCounter[1], 3.0);

  // Assignment goes into an existing object and is checked separately from the copy constructor
  // used above.
  FilterState assigned;
  assigned = s;
  EXPECT_EQ(assigned.scratch[1000], 42.0);
  EXPECT_TRUE(assigned.initialState.hasSetting("magBias"));

  // zero covers the registered tree: quaternions the identity, sizes kept, the
  // initial-state tree and the scratch array left alone.
  s.zero();
  // Before zero this quaternion had 0.5 in each component and the one of userFuserState had w = 0,
  // so the ones seen here come from zero itself.
  EXPECT_EQ(s.kalmanFeedback->q_ls.w, 1.0);
  EXPECT_EQ(s.userFuserState.q_ls.w, 1.0);
  EXPECT_EQ(s.kalmanState.magResWin.rows, 4u);
  EXPECT_EQ(s.inUseOrvState.biasEstimationArray.matrices.size(), 2u);
  EXPECT_EQ(s.inUseOrvState.arrayCounter[1], 0.0);
  EXPECT_EQ(s.scratch[1000], 42.0);
  EXPECT_TRUE(s.initialState.hasSetting("magBias"));
}

TEST(FilterState, DefaultsAndFailures) {
  const SettingsFile full = filledTree();
  struct Row {
    const char* removed;
    bool fails;
  };
  // Rows marked false name optional entries, rows marked true required ones. "initialState" and
  // "kalmanState.randomizer" are whole subtrees. For "kalmanState.doReset" only the successful
  // read is checked, not the value it leaves.
  const Row rows[] = {
      {"kalmanFeedback.initialized", false}, {"kalmanFeedback.hotStart", false},
      {"kalmanState.initialized", false},    {"kalmanState.doReset", false},
      {"inUseOrvState.initialized", false},  {"initialState", false},
      {"kalmanState.randomizer", false},     {"kalmanFeedback.userFuser.q_ls", true},
      {"kalmanState.x", true},               {"userFuserState.q_ls", true},
      {"userFuserState.initialized", true},  {"calibrationParams.bMag", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.removed);
    const SettingsFile tree = without(full, row.removed);
    FilterState s;
    // A marker that tells whether the read replaced the initial-state tree. A successful read must
    // remove it, even when the source has no "initialState" at all.
    s.initialState.setSetting("kept", Variant(1));
    if (row.fails) {
      try {
        s.readFromSettingsFile(tree);
        ADD_FAILURE() << "read without it";
      } catch (const ZvException& e) {
        EXPECT_EQ(e.resultValue(), 262);
        // The message names the key relative to its first level, so that level is cut off:
        // "kalmanFeedback.userFuser.q_ls" is searched for as "userFuser.q_ls".
        const std::string key = std::string(row.removed).substr(std::string(row.removed).find('.') + 1);
        EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
      }
      EXPECT_TRUE(s.initialState.hasSetting("kept"));  // a failed read leaves it alone
      continue;
    }
    s.readFromSettingsFile(tree);
    EXPECT_FALSE(s.initialState.hasSetting("kept"));
    const std::string what = row.removed;
    if (what == "kalmanFeedback.initialized") { EXPECT_FALSE(s.kalmanFeedback->initialized); }
    if (what == "kalmanFeedback.hotStart") { EXPECT_FALSE(s.kalmanFeedback->hotStart); }
    if (what == "kalmanState.initialized") { EXPECT_FALSE(s.kalmanState.initialized); }
    if (what == "inUseOrvState.initialized") { EXPECT_FALSE(s.inUseOrvState.initialized); }
    if (what == "initialState") { EXPECT_TRUE(s.initialState.empty()); }
    if (what == "kalmanState.randomizer") {
      // Without a saved generator the read must leave one that behaves as if seeded with 0. Ten
      // equal draws distinguish it from the generator seeded with 17 in the full tree.
      Rng seed0(0);
      for (int i = 0; i < 10; ++i) EXPECT_EQ(s.kalmanState.randomizer.getNormal(), seed0.getNormal());
    }
  }
}

TEST(FilterState, SizeCheckAgainstParameters) {
  // 0.5 s at 60 Hz: 30 residual rows; 4 field-mapping slots.
  const FilterParams p = paramsFor(1.0 / 60, 0.5, 4);
  struct Row {
    const char* what;
    bool kalmanInit, orvInit;
    int winRows, winCols, counters, slots, slotRows;
    const char* failingKey;  // null: the check passes
  };
  // Fitting sizes are 30 x 3 for the residual window, 4 counters and 4 slots of 5 x 3. Each
  // failing row departs from them in one member of an initialised sub-state, so the key in the
  // message is unambiguous.
  const Row rows[] = {
      {"uninitialised sub-states are sized later", false, false, 0, 0, 0, 0, 5, nullptr},
      {"fitting sizes", true, true, 30, 3, 4, 4, 5, nullptr},
      {"residual rows short", true, false, 29, 3, 0, 0, 5, "kalmanState.magResWin"},
      {"residual columns wrong", true, false, 30, 2, 0, 0, 5, "kalmanState.magResWin"},
      {"residual window empty", true, false, 0, 0, 0, 0, 5, "kalmanState.magResWin"},
      {"too few counters", false, true, 0, 0, 3, 4, 5, "inUseOrvState.arrayCounter"},
      {"too many slots", false, true, 0, 0, 4, 5, 5, "inUseOrvState.biasEstimationArray"},
      {"slot matrix of 4 rows", false, true, 0, 0, 4, 4, 4, "inUseOrvState.biasEstimationArray"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FilterState s;
    // These flags switch on the check of each sub-state. The first row passes with empty members
    // because both are false.
    s.kalmanState.initialized = row.kalmanInit;
    s.inUseOrvState.initialized = row.orvInit;
    s.kalmanState.magResWin = Matrix(row.winRows, row.winCols);
    s.inUseOrvState.arrayCounter = Vector(row.counters);
    // The arguments are rows, columns and number of matrices, so slotRows changes the shape of
    // every slot and slots their count.
    s.inUseOrvState.biasEstimationArray = MatrixArray(row.slotRows, 3, row.slots);
    if (!row.failingKey) {
      EXPECT_NO_THROW(s.checkSizes(p));
      continue;
    }
    try {
      s.checkSizes(p);
      ADD_FAILURE() << "accepted";
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find(row.failingKey), std::string::npos) << e.what();
    }
  }
  // A period that is not positive counts as 1 s: 2.5 s need 3 rows.
  FilterState s;
  s.kalmanState.initialized = true;
  s.kalmanState.magResWin = Matrix(3, 3);
  EXPECT_NO_THROW(s.checkSizes(paramsFor(0.0, 2.5, 0)));
  // The same 3 rows fail at 60 Hz, where 2.5 s need 2.5 x 60 = 150 rows. The window length
  // therefore depends on the period as well as on the time.
  EXPECT_THROW(s.checkSizes(paramsFor(1.0 / 60, 2.5, 0)), ZvException);
}
