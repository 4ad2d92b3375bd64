// The 3i state and time records through settings trees.
#include <gtest/gtest.h>

#include <string>

#include "fusa3iparams.h"
#include "fusa3istate.h"
#include "fusa3itime.h"
#include "key_tables.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using fusa3itest::KeyKind;
using fusa3itest::stateKeys;

namespace {

// The keys and their kinds come from the same table that the tests below loop over, so a key added
// to the table is covered by them without further edits.
SettingsFile randomStateTree(const std::string& prefix, unsigned seed) {
  return fusa3itest::randomTree(stateKeys(), prefix, seed);
}

// Returns an empty string when both trees hold the same keys and values, else a short text on the
// first difference. With equal sizes, finding every key of a in b also proves that b holds no
// extra key, so one pass over a is enough.
std::string sameValues(const SettingsFile& a, const SettingsFile& b) {
  SettingsFile::FlatMap fa, fb;
  a.flattened(fa, "");
  b.flattened(fb, "");
  if (fa.size() != fb.size()) return "sizes differ";
  for (const auto& kv : fa) {
    auto it = fb.find(kv.first);
    if (it == fb.end()) return "missing " + kv.first;
    if (!(kv.second == it->second)) return "value of " + kv.first;
  }
  return "";
}

}  // namespace

TEST(Fusa3iState, WrittenTreeHoldsExactlyTheTableKeysWithTheirKinds) {
  Fusa3iState s;
  // These three members have no fixed size. The sizes given here are those that sizesFit accepts
  // for a 0.5 s window at 0.01 s per sample.
  s.magResWin = Matrix(50, 3);
  s.accCalPosNegMeanStore = Vector(6);
  s.accCalPosNegStillmeasureStore = Vector(6);
  s.mag_l = Vector3(1, 2, 3);
  s.gyrClipCountdown = 7;
  SettingsFile tree;
  s.writeToFile(tree, "st.");
  // Pins the size of the table itself; the set comparison alone would still pass if a key vanished
  // from both the table and the writer.
  EXPECT_EQ(stateKeys().size(), 89u);
  // The working members (block views, mag_l, gyrClipCountdown) are not among them.
  EXPECT_EQ(fusa3itest::keysOf(tree), fusa3itest::keySet(stateKeys(), "st."));
  EXPECT_EQ(fusa3itest::kindMismatch(tree, "st.", stateKeys()), "");
}

TEST(Fusa3iState, DefaultsOfTheTable) {
  Fusa3iState s;
  EXPECT_TRUE(s.firstIteration);
  EXPECT_TRUE(s.zruRunStatusFlag);
  EXPECT_EQ(s.normMag, 1.0);
  EXPECT_EQ(s.stillnessDetectorState.yGyrMax, -1.0);
  EXPECT_EQ(s.cZruState.yAccMax, -1.0);
  EXPECT_EQ(s.q_ls.w, 1.0);
  EXPECT_EQ(s.q_redefine.w, 0.0);
  EXPECT_EQ(s.estCalFeedback.accGain[2], 1.0);
  EXPECT_EQ(s.accGainPosNeg[0], 1.0);
  // The squares along a row of sQx sum to the variance of that state, so the identity means unit
  // variance and no correlation.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) EXPECT_EQ(s.sQx(i, j), i == j ? 1.0 : 0.0);
  EXPECT_EQ(s.kMagIcc(1, 1), 1.0);
  // The window starts empty and the state still counts as valid: isValid does not ask for the size
  // that a parameter set requires, which is the job of sizesFit.
  EXPECT_EQ(s.magResWin.rows, 0u);
  EXPECT_TRUE(s.isValid());
}

TEST(Fusa3iState, ReadThenWriteReproducesEveryKey) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const SettingsFile tree = randomStateTree("p.", seed);
    Fusa3iState s;
    s.readFromFile(tree, "p.");
    SettingsFile back;
    s.writeToFile(back, "p.");
    EXPECT_EQ(sameValues(tree, back), "") << seed;
    // And through a copy.
    Fusa3iState c(s);
    SettingsFile again;
    c.writeToFile(again, "p.");
    EXPECT_EQ(sameValues(tree, again), "") << seed;
  }
}

// A written and re-read count is reduced modulo 2^32: (1 << 32) + 5 comes back as 5 and (3 << 32)
// + 7 as 7.
TEST(Fusa3iState, CountsKeepTheirLow32BitsAndTheChannelItsSign) {
  Fusa3iState s;
  s.accDivMonIgnoreSamples = (1ull << 32) + 5;
  s.zruSamplesToProcess = (3ull << 32) + 7;
  // Bit 31 is set here, so this value would come back with its upper 32 bits set if a count were
  // sign-extended on the way. The channel below needs just that extension to return as -1.
  s.zruSamplesBelowThreshold = 0xFFFFFFFFull;
  s.accCalPosNegUpdatedChannel = static_cast<uint64_t>(-1);
  s.stillnessDetectorState.N = 0xFFFFFFF0u;
  SettingsFile tree;
  s.writeToFile(tree, "");
  Fusa3iState r;
  r.readFromFile(tree, "");
  EXPECT_EQ(r.accDivMonIgnoreSamples, 5u);
  EXPECT_EQ(r.zruSamplesToProcess, 7u);
  EXPECT_EQ(r.zruSamplesBelowThreshold, 0xFFFFFFFFull);
  EXPECT_EQ(r.accCalPosNegUpdatedChannel, static_cast<uint64_t>(-1));
  EXPECT_EQ(r.stillnessDetectorState.N, 0xFFFFFFF0u);
}

TEST(Fusa3iState, EveryMissingKeyButIccDdtThrowsNamingIt) {
  const SettingsFile full = randomStateTree("a.b.", 9);
  for (const KeyKind& k : stateKeys()) {
    SettingsFile tree = full;
    // The result 1 proves that the key was there, so the failure expected below comes from its
    // absence.
    ASSERT_EQ(tree.erase(std::string("a.b.") + k.key), 1) << k.key;
    Fusa3iState s;
    // A value other than 0, so that the check below can tell a reset to 0 from a member left
    // untouched.
    s.iccDdt = 3.0;
    if (std::string(k.key) == "iccDdt") {
      EXPECT_NO_THROW(s.readFromFile(tree, "a.b."));
      EXPECT_EQ(s.iccDdt, 0.0);
      continue;
    }
    try {
      s.readFromFile(tree, "a.b.");
      ADD_FAILURE() << "no failure without " << k.key;
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("a.b.") + k.key), std::string::npos) << e.what();
    }
    EXPECT_FALSE(s.readFromFileNoThrow(tree, "a.b."));
  }
}

// Every case misses the member's fixed size, for example 11 or 13 values where the state has 12.
TEST(Fusa3iState, StoredValuesOfAnotherSizeFailAndKeepTheMember) {
  struct Case {
    const char* key;
    Variant value;
  };
  const Case cases[] = {
      {"x", Variant(Vector(11))},
      {"sx", Variant(Vector(13))},
      {"a_l", Variant(Vector(2))},
      {"sQx", Variant(Matrix(11, 12))},
      {"kMagIcc", Variant(Matrix(3, 2))},
      {"stillnessDetectorState.dqSum", Variant(Vector(3))},
      {"stillnessDetectorState.dqWindow", Variant(Vector(3))},
  };
  const SettingsFile full = randomStateTree("", 4);
  for (const Case& c : cases) {
    SettingsFile tree = full;
    tree.setSetting("", c.key, c.value);
    Fusa3iState s;
    const Fusa3iState before(s);
    try {
      s.readFromFile(tree, "");
      ADD_FAILURE() << c.key;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256) << c.key;
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
    // The failing member keeps its value.
    SettingsFile wb, ws;
    before.writeToFile(wb, "");
    s.writeToFile(ws, "");
    // Only the rejected key is compared, since the test makes no claim about members read before
    // the failure.
    EXPECT_TRUE(*wb.findValue(c.key) == *ws.findValue(c.key)) << c.key;
  }
}

TEST(Fusa3iState, VariableSizesAreCheckedAgainstTheParameterSet) {
  Fusa3iParams p;
  p.sampleTime = 0.01;
  p.magResWinTime = 0.5;
  EXPECT_EQ(Fusa3iState::magResWinRows(p), 50u);
  struct Case {
    int rows, cols, still, mean;
    bool fits;
  };
  // Each failing row departs from the fitting one in a single respect, except the last: an empty
  // window does not fit while the parameters ask for 0.5 / 0.01 = 50 rows.
  const Case cases[] = {{50, 3, 6, 6, true}, {49, 3, 6, 6, false}, {50, 2, 6, 6, false},
                        {50, 3, 5, 6, false}, {50, 3, 6, 7, false}, {0, 0, 6, 6, false}};
  for (const Case& c : cases) {
    Fusa3iState s;
    s.magResWin = Matrix(c.rows, c.cols);
    s.accCalPosNegStillmeasureStore = Vector(c.still);
    s.accCalPosNegMeanStore = Vector(c.mean);
    EXPECT_EQ(s.sizesFit(p), c.fits) << c.rows << " " << c.cols << " " << c.still << " " << c.mean;
  }
  // No window rows for a non-positive window time.
  p.magResWinTime = 0.0;
  EXPECT_EQ(Fusa3iState::magResWinRows(p), 0u);
  // The default window has no rows, which now matches the 0 rows asked for; only the two stores
  // need sizing.
  Fusa3iState s;
  s.accCalPosNegStillmeasureStore = Vector(6);
  s.accCalPosNegMeanStore = Vector(6);
  EXPECT_TRUE(s.sizesFit(p));
}

// The views alias x: x_acc starts at 0, x_gyrBias at 3, x_mag at 6 and x_ori at 9. A copy or
// assignment must point them at its own x, or the writes below would land in src.
TEST(Fusa3iState, BlockViewsBelongToEachRecord) {
  Fusa3iState src;
  src.x_mag[0] = 5.0;
  EXPECT_EQ(src.x[6], 5.0);
  Fusa3iState copy(src);
  Fusa3iState assigned;
  assigned = src;
  copy.x_ori[2] = 9.0;
  assigned.x_acc[1] = 4.0;
  EXPECT_EQ(copy.x[11], 9.0);
  EXPECT_EQ(assigned.x[1], 4.0);
  EXPECT_EQ(copy.x[6], 5.0);
  EXPECT_EQ(assigned.x_mag[0], 5.0);
  EXPECT_EQ(src.x[11], 0.0);
  EXPECT_EQ(src.x[1], 0.0);
  // Self-assignment must keep both the values and the views into the record's own x.
  assigned = assigned;
  EXPECT_EQ(assigned.x[1], 4.0);
  EXPECT_EQ(assigned.x_gyrBias.data, assigned.x.data + 3);
}

TEST(Fusa3iTime, ReadsTheReadOrTheWrittenKey) {
  Fusa3iTime t;
  t.T_KF = 12.5;
  t.T_SDI = 3.0;
  SettingsFile tree;
  t.writeToFile(tree, "t.");
  EXPECT_TRUE(tree.hasSetting("t.T_KF"));
  EXPECT_TRUE(tree.hasSetting("t.T_SDI"));
  EXPECT_FALSE(tree.hasSetting("t.T_fusa"));
  EXPECT_FALSE(tree.hasSetting("t.T_int"));
  // The written spelling reads back (both spellings taken).
  Fusa3iTime r;
  // The tree holds 3.0 for T_SDI, yet the read is expected to leave 0.0: T_SDI is written but not
  // restored, and a stale 8.0 must not survive either.
  r.T_SDI = 8.0;
  r.readFromFile(tree, "t.");
  EXPECT_EQ(r.T_KF, 12.5);
  EXPECT_EQ(r.T_int, 12.5);
  EXPECT_EQ(r.T_SDI, 0.0);
  // "T_fusa" wins when both are present.
  tree.setSetting("t.", "T_fusa", Variant(1.25));
  // The tree still holds T_KF = 12.5 beside the new key, so 1.25 shows which one takes precedence.
  r.readFromFile(tree, "t.");
  EXPECT_EQ(r.T_KF, 1.25);
  // Neither: the missing-key error names "T_fusa".
  SettingsFile empty;
  try {
    r.readFromFile(empty, "t.");
    ADD_FAILURE();
  } catch (const ZvException& e) {
    EXPECT_NE(std::string(e.what()).find("t.T_fusa"), std::string::npos);
  }
  Fusa3iTime c(t);
  EXPECT_EQ(c.T_KF, 12.5);
  EXPECT_EQ(c.T_SDI, 3.0);
  // T_KF and T_int are two names for one storage, and this must hold within the copy too. Unlike a
  // read from a tree, copying carries T_SDI over.
  EXPECT_EQ(&c.T_KF, &c.T_int);
}
