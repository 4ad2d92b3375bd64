// The registry's member kinds and table rules, the clip word and the input and output
// records, through settings trees.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fusa3hmclipflags.h"
#include "fusa3hmfilterinput.h"
#include "fusa3hmfilteroutput.h"
#include "settingsawareobject.h"
#include "tree_keys.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using fusa3hmtest::keysOf;

namespace {

// One member of every kind the registry takes.
struct AllKinds : SettingsAwareObject {
  // Every member starts out different from its zero, so a member that zero() skips or that gets
  // lost on the way through a tree makes a comparison fail.
  bool b = true;
  int i = 7;
  double d = 1.5;
  Vector3 v3{1, 2, 3};
  ZvVector3 zv3{4, 5, 6};
  VectorF<2> v2;
  VectorF<4> v4;
  VectorF<12> v12;
  // Vector and Matrix get their size at run time. Unlike the fixed kinds above, they take over the
  // size of a stored value.
  Vector v{4};
  Matrix3x3 m3;
  MatrixF<12, 12> m12;
  Matrix m{2, 5};
  // The first argument is the rows of each matrix and the last the number of matrices. The tests
  // below expect 2 and 4.
  MatrixArray ma{2, 3, 4};
  // Both quaternions have norm 1 (here 4 * 0.25) and differ from the identity that zero() gives.
  Quaternion q{0.5, 0.5, 0.5, 0.5};
  ZvQuaternion zq{0.0, 1.0, 0.0, 0.0};
  AllKinds() {
    for (int k = 0; k < 2; ++k) v2[k] = k + 0.25;
    // The comma puts both assignments in the loop body: v4 becomes 0.5, 1.5, 2.5, 3.5 and v
    // becomes 0, -1, -2, -3.
    for (int k = 0; k < 4; ++k) v4[k] = k + 0.5, v[k] = -k;
    for (int k = 0; k < 12; ++k) v12[k] = k;
    // The matrix storage is one flat array, 12 * 12 = 144 entries here. The distinct values expose
    // any change of element order.
    for (int k = 0; k < 144; ++k) m12.data[k] = k;
    for (int k = 0; k < 9; ++k) m3.data[k] = k;
    for (int k = 0; k < 10; ++k) m.data[k] = k;
    for (auto& a : ma.matrices) a.data[0] = 9;
    // Registration ties a key to the member itself. Reading and zero() change the member through
    // it, so a member without such a line would be left out of both.
    addToMap("b", b);
    addToMap("i", i);
    addToMap("d", d);
    addToMap("v3", v3);
    addToMap("zv3", zv3);
    addToMap("v2", v2);
    addToMap("v4", v4);
    addToMap("v12", v12);
    addToMap("v", v);
    addToMap("m3", m3);
    addToMap("m12", m12);
    addToMap("m", m);
    addToMap("ma", ma);
    addToMap("q", q);
    addToMap("zq", zq);
  }
};

}  // namespace

TEST(Registry, EveryKindWritesItsTypeLetterAndReadsBackIntoAFreshRecord) {
  AllKinds a;
  SettingsFile tree;
  a.writeToSettingsFile(tree);
  // The letter names the family and not the size: fixed and heap vectors share V, and fixed and
  // heap matrices share M. Size has to be checked separately.
  const std::pair<const char*, char> kinds[] = {{"b", 'B'},  {"i", 'I'},  {"d", 'F'},  {"v3", 'V'},  {"zv3", 'V'},
                                                {"v2", 'V'}, {"v4", 'V'}, {"v12", 'V'}, {"v", 'V'},  {"m3", 'M'},
                                                {"m12", 'M'}, {"m", 'M'}, {"ma", 'A'}, {"q", 'Q'},  {"zq", 'Q'}};
  for (const auto& k : kinds) EXPECT_EQ(tree.setting(k.first).type(), k.second) << k.first;
  EXPECT_EQ(tree.setting("v2").toVector().size, 2u);
  EXPECT_EQ(tree.setting("ma").toMatrixArray().matrices.size(), 4u);

  AllKinds b;
  // A fresh AllKinds already equals a. Without zeroing b first, the comparison after the read
  // would pass even if nothing had been read.
  b.zero();
  std::string why;
  EXPECT_FALSE(b.isEqual(a, 0.0, &why));
  b.readFromSettingsFile(tree);
  EXPECT_TRUE(b.isEqual(a, 0.0, &why)) << why;
  // The shape is checked apart from the contents, because ten values would fit 5 x 2 as well as 2
  // x 5.
  EXPECT_EQ(b.m.rows, 2u);
  EXPECT_EQ(b.m.cols, 5u);
}

// Numbers and elements go to 0, bools to false and quaternions to the identity with w = 1, while
// heap vectors, matrices and the matrix array keep their dimensions.
TEST(Registry, ZeroGivesEachKindItsZeroAndKeepsSizes) {
  AllKinds a;
  a.zero();
  EXPECT_FALSE(a.b);
  EXPECT_EQ(a.i, 0);
  EXPECT_EQ(a.d, 0.0);
  EXPECT_EQ(a.v12[11], 0.0);
  EXPECT_EQ(a.v.size, 4u);
  EXPECT_EQ(a.v[3], 0.0);
  EXPECT_EQ(a.m.rows * a.m.cols, 10u);
  // This has to be an ASSERT: with an empty array the loop below would check nothing and still
  // pass.
  ASSERT_EQ(a.ma.matrices.size(), 4u);  // the count is kept
  for (const auto& x : a.ma.matrices) {
    EXPECT_EQ(x.rows, 2u);
    EXPECT_EQ(x.data[0], 0.0);
  }
  EXPECT_EQ(a.q.w, 1.0);
  EXPECT_EQ(a.q.x, 0.0);
  EXPECT_EQ(a.zq.w, 1.0);
  EXPECT_EQ(a.zq.x, 0.0);
}

// Each case spoils one key of an otherwise complete tree, so the exception can only come from that
// member.
TEST(Registry, FixedSizeMembersRefuseAStoredValueOfAnotherSizeAndKeepTheirs) {
  struct Case {
    const char* key;
    Variant stored;
  };
  const double four[4] = {1, 2, 3, 4};
  Matrix wrong(4, 4);
  // Stored sizes miss in both directions: 4 values for the 3 of v3, 3 for the 2 of v2, but only 4
  // for the 12 of v12. The 4 x 4 matrix is too big for m3 and too small for m12.
  const Case cases[] = {{"v3", Variant(four, 4)}, {"v2", Variant(four, 3)}, {"v12", Variant(four, 4)},
                        {"m3", Variant(wrong)},   {"m12", Variant(wrong)}};
  for (const auto& c : cases) {
    AllKinds a;
    SettingsFile tree;
    a.writeToSettingsFile(tree);
    tree.setSetting(c.key, c.stored);
    AllKinds b;
    // A second default record serves as the reference for what b held before the failed read.
    const AllKinds before;
    try {
      b.readFromSettingsFile(tree);
      // Reached only if the read did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.key << " accepted another size";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256) << c.key;
    }
    // The refused member keeps its storage and contents.
    EXPECT_EQ(b.v3.size, 3u);
    EXPECT_EQ(b.v2.size, 2u);
    EXPECT_EQ(b.m3.rows, 3u);
    EXPECT_EQ(b.m12.rows, 12u);
    // Writing both records out again lets one comparison by key serve vectors and matrices alike.
    // The tolerance of 0.0 demands exactly the old contents.
    SettingsFile again;
    b.writeToSettingsFile(again);
    SettingsFile ref;
    before.writeToSettingsFile(ref);
    EXPECT_TRUE(again.setting(c.key).fuzzyIsEqual(ref.setting(c.key), 0.0)) << c.key;
  }
  // A heap vector or matrix takes the stored size.
  AllKinds a;
  SettingsFile tree;
  a.writeToSettingsFile(tree);
  // v goes from 4 elements to 3 and m from 2 x 5 to 4 x 4. Neither counts as an error for the heap
  // kinds.
  tree.setSetting("v", Variant(four, 3));
  tree.setSetting("m", Variant(wrong));
  a.readFromSettingsFile(tree);
  EXPECT_EQ(a.v.size, 3u);
  EXPECT_EQ(a.m.rows, 4u);
}

namespace {

struct Leaf : SettingsAwareObject {
  double x = 0;
  // Has the same key name as a member of Owner, so the two collide when a Leaf is attached under
  // "".
  double shared = 0;
  Leaf() {
    addToMap("x", x);
    addToMap("shared", shared);
  }
};

// The table rules: first registration wins, defaults, sub-records under "" and under
// a name that values share.
struct Owner : SettingsAwareObject {
  // Both are registered as "dup" with different values, which shows which registration counts.
  double first = 1, second = 2;
  double withDefault = 5;
  bool flag = true;
  Vector3 vec{1, 1, 1};
  double shared = 3;
  double interp = 4;
  Leaf beside, flags, otherFlags;
  Owner() {
    addToMap("dup", first);
    addToMap("dup", second);
    // The default is an integer although the member is a double, so taking it also tests the
    // conversion.
    addToMap("withDefault", withDefault, Variant(0));
    addToMap("flag", flag, Variant(false));
    addToMap("vec", vec, Variant(Vector3(7, 8, 9)));
    addToMap("shared", shared);
    // The dot places this value inside the subtree "flags", where the sub-record of that name also
    // writes its keys.
    addToMap("flags.interpSample", interp);
    addSubObject("", beside);
    addSubObject("flags", flags);
    // The name "flags" is already taken by the line above, so otherFlags is neither written nor
    // read.
    addSubObject("flags", otherFlags);
  }
};

}  // namespace

TEST(Registry, TableRulesOverOneRecord) {
  // Each colliding member gets its own number, so the value found in the tree tells which member
  // wrote it: 3 or 12 for "shared", 21 or 99 for "flags.x".
  Owner o;
  o.beside.x = 11;
  o.beside.shared = 12;
  o.flags.x = 21;
  o.otherFlags.x = 99;
  SettingsFile tree;
  o.writeToSettingsFile(tree);

  // The first registration of a value name and of a sub-record name stays.
  EXPECT_EQ(tree.setting("dup").toDouble(), 1.0);
  EXPECT_EQ(tree.setting("flags.x").toDouble(), 21.0);
  // The sub-record under "" writes beside its owner's keys and, written last, wins the
  // shared key.
  EXPECT_EQ(tree.setting("x").toDouble(), 11.0);
  // The owner's own 3 has been overwritten at this point, so a record with such a collision does
  // not read back as it was written.
  EXPECT_EQ(tree.setting("shared").toDouble(), 12.0);
  // A value "flags.interpSample" and the sub-record "flags" meet in one subtree.
  EXPECT_EQ(tree.setting("flags.interpSample").toDouble(), 4.0);
  // One key comes from the owner's dotted value and two from the Leaf. Neither writer removes the
  // keys of the other.
  EXPECT_EQ(keysOf(tree.subTree("flags")), (std::set<std::string>{"interpSample", "shared", "x"}));

  Owner r;
  // Neither 1 nor 2 is left in place, so a member that still holds -1 was clearly not read.
  r.first = r.second = -1;
  r.readFromSettingsFile(tree);
  EXPECT_EQ(r.first, 1.0);
  EXPECT_EQ(r.second, -1.0);  // the dropped registration is never filled
  EXPECT_EQ(r.shared, 12.0);  // both members of the shared key take the stored value
  EXPECT_EQ(r.beside.shared, 12.0);
  EXPECT_EQ(r.flags.x, 21.0);
  // A fresh Leaf has x = 0. Neither the 21 in the tree nor the 99 of the other owner arrives here.
  EXPECT_EQ(r.otherFlags.x, 0.0);
  EXPECT_EQ(r.interp, 4.0);

  // Missing keys: with a default the member takes it (an integer 0 into a double is
  // 0.0); without one the read fails naming the key.
  SettingsFile noDefaults;
  // This copies every key that has no default. Left out are withDefault, flag and vec, whose
  // members start at 5, true and (1, 1, 1), so the values checked below must come from the
  // defaults.
  for (const char* k : {"dup", "shared", "flags.interpSample", "x", "flags.x", "flags.shared"})
    noDefaults.setSetting(k, tree.setting(k));
  Owner d;
  d.readFromSettingsFile(noDefaults);
  EXPECT_EQ(d.withDefault, 0.0);
  EXPECT_FALSE(d.flag);
  EXPECT_EQ(d.vec[2], 9.0);
  SettingsFile lacking;
  // "shared" is missing too and was registered earlier, yet the error names "flags.interpSample",
  // which sorts before it. The read therefore does not follow registration order, and "dup" comes
  // ahead of both.
  lacking.setSetting("dup", Variant(1.0));
  Owner f;
  try {
    f.readFromSettingsFile(lacking);
    ADD_FAILURE() << "read without keys succeeded";
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), 262);
    EXPECT_NE(std::string(e.what()).find("Setting flags.interpSample not found"), std::string::npos) << e.what();
  }
  // A failed read is not rolled back: members reached before the missing key keep what they were
  // given.
  EXPECT_EQ(f.first, 1.0);  // read before the failure
}

TEST(ClipFlags, WordTableAndRoundTrip) {
  struct Row {
    uint16_t word;
    bool acc, gyr, mag;
  };
  // The rows probe the edges of each group: bits 1 and 3 for the accelerometer, 4 and 6 for the
  // gyroscope, 7 and 9 for the magnetometer. Bit 0 alone reports no clip, and neither do bits 10
  // to 15 in 0xFC01.
  const Row rows[] = {{0x0000, false, false, false}, {0x0001, false, false, false}, {0x0003, true, false, false},
                      {0x0008, true, false, false},  {0x0010, false, true, false},  {0x0040, false, true, false},
                      {0x0080, false, false, true},  {0x0200, false, false, true},  {0x03FF, true, true, true},
                      {0xFC01, false, false, false}};
  for (const auto& r : rows) {
    Fusa3hmClipFlags f;
    f.flags = r.word;
    EXPECT_EQ(f.accClipped(), r.acc) << r.word;
    EXPECT_EQ(f.gyrClipped(), r.gyr) << r.word;
    EXPECT_EQ(f.magClipped(), r.mag) << r.word;
    SettingsFile tree;
    f.writeToSettingsFile(tree);
    EXPECT_EQ(keysOf(tree), std::set<std::string>{"clipFlags"});
    EXPECT_EQ(tree.setting("clipFlags").type(), 'I');
    // A different type reads the word back, so the input and output records must agree on both key
    // and format. The full word survives, including the high bits that no query looks at.
    Fusa3hmOutputClipFlags g;
    g.readFromSettingsFile(tree);
    EXPECT_EQ(g.flags, r.word);
  }
  // From the device status word: bits 8-16 shifted to 1-9, bit 0 set when detailed.
  EXPECT_EQ(Fusa3hmClipFlags::fromStatus(0x1FF00u | 0xFFu, true), 0x03FF);
  // Bit 8 moves down by 7 to bit 1, giving 0x0002, and the detail bit makes it 0x0003. In the line
  // above, 0x1FF00 >> 7 = 0x03FE becomes 0x03FF in the same way.
  EXPECT_EQ(Fusa3hmClipFlags::fromStatus(0x100u, true), 0x0003);
  // Without detail the result is 0 even though a clip bit is set in the status.
  EXPECT_EQ(Fusa3hmClipFlags::fromStatus(0x100u, false), 0);

  Fusa3hmClipFlags f;
  // The word has no default, so an empty tree is an error and not a word of 0.
  EXPECT_THROW(f.readFromSettingsFile(SettingsFile()), ZvException);
}

TEST(ClipFlags, GenericZeroLeavesTheWordWhileTheInputRecordClearsIt) {
  // The clip word is attached as a sub-record of a plain holder, so zero() here is the generic
  // one. It reaches d but not the word.
  struct Holder : SettingsAwareObject {
    Fusa3hmClipFlags clip;
    double d = 1;
    Holder() {
      addToMap("d", d);
      addSubObject("", clip);
    }
  } h;
  h.clip.flags = 0x0005;
  h.zero();
  EXPECT_EQ(h.d, 0.0);
  EXPECT_EQ(h.clip.flags, 0x0005);

  Fusa3hmFilterInput in;
  in.clipFlags.flags = 0x0005;
  in.validMag = true;
  // The input record clears the word itself and also resets its increment to the identity
  // rotation.
  in.zero();
  EXPECT_EQ(in.clipFlags.flags, 0);
  EXPECT_FALSE(in.validMag);
  EXPECT_EQ(in.sdi.dq.w, 1.0);
}

namespace {

// Sets every field to something other than its zeroed value, so a field that is dropped in a round
// trip shows up.
Fusa3hmFilterInput sampleInput() {
  Fusa3hmFilterInput in;
  // The squares add up to 0.95, not 1. A read or write that normalised the quaternion would fail
  // the exact comparison.
  in.sdi.dq = Quaternion(0.9, 0.1, -0.2, 0.3);
  in.sdi.dv = Vector3(0.01, -0.02, 0.098);
  in.sdi.T = 0.01;
  in.mag = Vector3(0.3, 0.1, -0.9);
  // 0x0013 is 19 in decimal, the form the mismatch message uses. Bits 0, 1 and 4 are set, which
  // reports accelerometer and gyroscope clips.
  in.clipFlags.flags = 0x0013;
  in.interpSample = true;
  in.validMag = true;
  return in;
}

}  // namespace

TEST(FilterInput, SevenKeysRoundTripAndCompare) {
  const Fusa3hmFilterInput in = sampleInput();
  SettingsFile tree;
  in.writeToSettingsFile(tree);
  // The duration sdi.T is stored under "dt", and the increment's parts lie directly at the top
  // level, not in a subtree.
  EXPECT_EQ(keysOf(tree),
            (std::set<std::string>{"clipFlags", "dq", "dt", "dv", "interpSample", "mag", "validMag"}));
  EXPECT_EQ(tree.setting("clipFlags").type(), 'I');
  Fusa3hmFilterInput back;
  back.readFromSettingsFile(tree);
  // The marker text shows that a successful compare leaves the caller's string alone.
  std::string why = "untouched";
  EXPECT_TRUE(back.compare(in, 0.0, &why)) << why;
  EXPECT_EQ(why, "untouched");

  Fusa3hmFilterInput other = in;
  other.validMag = false;
  EXPECT_FALSE(in.compare(other, 0.0, &why));
  EXPECT_EQ(why, "validMag mismatch: Y vs N");
  // compare() accepts other record types and answers false with a message, so callers need not
  // check the type first.
  EXPECT_FALSE(in.compare(Fusa3hmFilterOutput(), 0.0, &why));
  EXPECT_EQ(why, "Right-hand side is not an Fusa3hmFilterInput");
  // Starts again from an equal record. Otherwise the earlier validMag difference would still be
  // there beside the new one.
  other = in;
  other.clipFlags.flags = 0x0001;
  EXPECT_FALSE(in.compare(other, 0.0, &why));
  EXPECT_EQ(why, "clipFlags mismatch: 19 vs 1");
  // The reason is optional: a null pointer still gives the plain result.
  EXPECT_FALSE(in.compare(other, 0.0, nullptr));
}

TEST(FilterInput, MissingKeysGiveTheirMessagesAndLaterValuesStayOld) {
  const Fusa3hmFilterInput in = sampleInput();
  struct Case {
    const char* removed;
    const char* message;
  };
  // A missing "dt" or "dv" shows up as a failed conversion, while a missing "dq" or "validMag" is
  // reported by name. Anything that matches on these messages has to handle both forms.
  const Case cases[] = {{"dt", "Type does not allow conversion to scalar"},
                        {"dv", "Type does not allow conversion to Vector"},
                        {"dq", "Setting dq not found"},
                        {"validMag", "Setting validMag not found"}};
  for (const auto& c : cases) {
    SettingsFile full;
    in.writeToSettingsFile(full);
    SettingsFile tree;
    for (const auto& k : keysOf(full))
      if (k != c.removed) tree.setSetting(k, full.setting(k));
    Fusa3hmFilterInput r;
    try {
      r.readFromSettingsFile(tree);
      ADD_FAILURE() << "read without " << c.removed;
    } catch (const ZvException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.removed << ": " << e.what();
    }
    // The flags are read after the increment and interpSample before validMag, so this is the one
    // case in which part of the sample has already arrived.
    if (std::string(c.removed) == "validMag") {
      EXPECT_TRUE(r.interpSample);  // read before the failure
      EXPECT_FALSE(r.validMag);
    } else {
      EXPECT_EQ(r.sdi.T, 0.0);  // the increment is stored only once all three were read
      EXPECT_FALSE(r.interpSample);
    }
  }
}

TEST(FilterOutput, TenKeysAndClipFlagsAtOneLevelCopyAndCompare) {
  Fusa3hmFilterOutput out;
  // A new output record starts with a zero quaternion, which is no rotation at all, and not with
  // the identity.
  EXPECT_EQ(out.q_ls.w, 0.0);
  out.q_ls = Quaternion(1, 0, 0, 0);
  out.calGyr = Vector3(0.1, 0.2, 0.3);
  out.validity = true;
  out.clipFlags.flags = 0x0081;
  SettingsFile tree;
  out.writeToSettingsFile(tree);
  // The clip word is the eleventh name. It stands beside the record's own ten because it is
  // attached without a prefix.
  EXPECT_EQ(keysOf(tree),
            (std::set<std::string>{"accuracyMeasure", "bGyr", "calAcc", "calGyr", "clipFlags", "freeAcc", "freeDv",
                                   "mag", "q_ls", "validMag", "validity"}));
  Fusa3hmFilterOutput back;
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(out, 0.0, &why)) << why;
  EXPECT_EQ(back.clipFlags.flags, 0x0081);

  const Fusa3hmFilterOutput copy(out);
  EXPECT_EQ(copy.clipFlags.flags, 0x0081);
  EXPECT_EQ(copy.calGyr[2], 0.3);
  // If the copy had taken over the source's registrations, isEqual() below would look at the
  // changed value and find no difference.
  out.calGyr[2] = 5;  // the copy has its own members and registrations
  EXPECT_EQ(copy.calGyr[2], 0.3);
  EXPECT_FALSE(copy.isEqual(out, 0.0, &why));
  // The message gives the element count, then the values of the left side and of the right side.
  EXPECT_EQ(why, "Var calGyr mismatch: 3: 0.1 0.2 0.3  vs 3: 0.1 0.2 5 ");
}
