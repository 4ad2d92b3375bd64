// The filter sample and the strapdown-integration state: their persisted layout, the
// reads that must fail, zeroing, and copies that keep their own registrations.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fusa3hmfilterstate.h"
#include "tree_keys.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;
using fusa3hmtest::keysOf;

namespace {

// A dot in a name marks a subtree. The clip word is left out here and added by the test, which
// checks separately that it lands at the top level.
const std::set<std::string> kSampleKeys = {
    "magCounter",      "windowComplete",    "dqIntZru",          "dqVar",
    "dqCounter",       "tZru",              "windowCompleteZru", "expectedVarMean",
    "magDistUnclamped", "interpSample",     "internal.imu.dq",   "internal.imu.dv",
    "internal.imu.T",  "internal.mag",      "internal.validMag", "calibratedInput.dq",
    "calibratedInput.dv", "calibratedInput.T", "calibratedInput.mag", "calibratedInput.validMag"};

// Only the state's own keys are listed. The test adds those of the nested sample under the prefix
// "fusaSample.".
const std::set<std::string> kSdiKeys = {
    "windowComplete", "qInt",     "magCounter",        "tMag",
    "magAvg",         "magVar",   "magAvgVar",         "initialized",
    "dqSum",          "dqSquareSum", "dqAtDetectionRate", "dtAtDetectionRate",
    "dqIntZru",       "dqCounter", "tZru",             "dqVar",
    "windowCompleteZru", "expectedVarMean", "magDistUnclampedAvg", "calibratedInput.mag",
    "calibratedInput.validMag", "calibratedInput.dq", "calibratedInput.dv", "calibratedInput.T"};

// Builds a copy leaf by leaf without one key, leaving the full tree intact for the next case. A
// key that does not exist yields a complete copy.
SettingsFile without(const SettingsFile& full, const std::string& key) {
  SettingsFile out;
  for (const auto& k : keysOf(full))
    if (k != key) out.setSetting(k, full.setting(k));
  return out;
}

}  // namespace

TEST(FusaSample, LayoutRoundTripAndMissingKeys) {
  ASSERT_EQ(kSampleKeys.size(), 20u);
  FusaSample s;
  EXPECT_EQ(s.internalImu.dq.w, 1.0);  // an SdiData starts as the identity increment
  // Construction leaves this quaternion at 0, whereas zero() further down turns it into the
  // identity. The two starting states are not interchangeable.
  EXPECT_EQ(s.dqIntZru.w, 0.0);
  s.magCounter = 4;
  s.windowComplete = true;
  s.internalImu.T = 0.05;
  s.internalMag = Vector3(0.2, 0.3, -0.8);
  s.calibratedImu.dv = Vector3(0, 0, 0.098);
  // A tiny value compared with tolerance 0.0 makes sure small variances are not rounded away in
  // the tree.
  s.dqVar[3] = 1e-9;
  s.clipFlags.flags = 0x0011;
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  std::set<std::string> expected = kSampleKeys;
  expected.insert("clipFlags");  // beside "magCounter", not in a subtree
  EXPECT_EQ(keysOf(tree), expected);
  EXPECT_EQ(tree.setting("internal.imu.dq").type(), 'Q');
  EXPECT_EQ(tree.setting("internal.imu.dv").type(), 'V');
  EXPECT_EQ(tree.setting("internal.imu.T").type(), 'F');
  EXPECT_EQ(tree.setting("magCounter").type(), 'I');
  EXPECT_EQ(tree.setting("dqVar").toVector().size, 4u);

  FusaSample back;
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(s, 0.0, &why)) << why;
  EXPECT_EQ(back.clipFlags.flags, 0x0011);
  EXPECT_EQ(back.internalMag[2], -0.8);

  // Every key in turn is removed, the clip word included, and each time the read must fail with
  // 262. None of them has a default.
  for (const auto& key : expected) {
    FusaSample r;
    try {
      r.readFromSettingsFile(without(tree, key));
      ADD_FAILURE() << key;
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 262) << key;
    }
  }

  FusaSample copy(s);
  EXPECT_EQ(copy.clipFlags.flags, 0x0011);
  // The zeroing acts on the copy's own members, as the untouched magCounter of 4 in s confirms at
  // the end.
  copy.zero();
  EXPECT_EQ(copy.internalImu.dq.w, 1.0);
  EXPECT_EQ(copy.dqIntZru.w, 1.0);
  EXPECT_EQ(copy.magCounter, 0);
  EXPECT_EQ(copy.dqVar.size, 4u);
  EXPECT_EQ(copy.clipFlags.flags, 0x0011);  // the generic zero leaves the word
  EXPECT_EQ(s.magCounter, 4);
}

TEST(SmartSdiState, WindowRecordInTheInputFormAndIndependentCopies) {
  SmartSdiState s;
  s.fusaSample.sdi.T = 0.02;
  s.fusaSample.clipFlags.flags = 0x0003;
  s.fusaSample.validMag = true;
  s.qInt = Quaternion(1, 0, 0, 0);
  s.magCounter = 2;
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  std::set<std::string> expected = kSdiKeys;
  // The nested record uses the input's key names, so its duration is "dt" here while
  // calibratedInput uses "T".
  for (const char* k : {"dq", "dv", "dt", "mag", "clipFlags", "interpSample", "validMag"})
    expected.insert(std::string("fusaSample.") + k);
  EXPECT_EQ(keysOf(tree), expected);
  EXPECT_EQ(tree.setting("fusaSample.clipFlags").toUint32(), 3u);

  SmartSdiState back;
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.fusaSample.compare(s.fusaSample, 0.0, &why)) << why;
  EXPECT_TRUE(back.isEqual(s, 0.0, &why)) << why;
  // The variant that does not throw turns the same failures into a return value of false, both for
  // the state's own keys and for nested ones.
  EXPECT_TRUE(back.readFromSettingsFileNoThrow(tree));
  EXPECT_FALSE(back.readFromSettingsFileNoThrow(without(tree, "initialized")));  // no default here
  EXPECT_FALSE(back.readFromSettingsFileNoThrow(without(tree, "fusaSample.dq")));

  SmartSdiState copy(s);
  EXPECT_TRUE(copy.fusaSample.compare(s.fusaSample, 0.0, nullptr));
  copy.magCounter = 9;
  copy.fusaSample.validMag = false;
  // Writing both states shows where the registrations point. If those of the copy still referred
  // to s, tree b would hold 2 and not 9.
  SettingsFile a, b;
  s.writeToSettingsFile(a);
  copy.writeToSettingsFile(b);
  EXPECT_EQ(a.setting("magCounter").toInt32(), 2);
  EXPECT_EQ(b.setting("magCounter").toInt32(), 9);
  EXPECT_TRUE(a.setting("fusaSample.validMag").toBool());
  EXPECT_FALSE(b.setting("fusaSample.validMag").toBool());

  // Cold start: identity quaternions, the window record cleared.
  copy.zero();
  EXPECT_EQ(copy.qInt.w, 1.0);
  EXPECT_EQ(copy.calibratedImu.dq.w, 1.0);
  // The nested sample is an input record, whose zero() clears the word. A FusaSample keeps it.
  EXPECT_EQ(copy.fusaSample.clipFlags.flags, 0);
  EXPECT_EQ(copy.fusaSample.sdi.T, 0.0);
  EXPECT_EQ(copy.dqSum.size, 4u);
}
