// The user-fuser and field-mapping states: their persisted layout, round trips, the
// keys that must be present, zeroing, and the variable slot counts of the field mapper.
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

// Drops exactly one key and leaves keys below it in place, which suffices because the callers pass
// full keys of single values.
SettingsFile without(const SettingsFile& full, const std::string& key) {
  SettingsFile out;
  for (const auto& k : keysOf(full))
    if (k != key) out.setSetting(k, full.setting(k));
  return out;
}

// 262 naming the key when it is missing.
void expectEveryKeyRequired(const SettingsAwareObject& filled, SettingsAwareObject& target,
                            const std::set<std::string>& optional = {}) {
  // Writes the filled object once, then reads a tree with one key left out for each key in turn.
  // The target is reused after failed reads, which may leave it partly filled; its values are not
  // looked at.
  SettingsFile tree;
  filled.writeToSettingsFile(tree);
  for (const auto& key : keysOf(tree)) {
    if (optional.count(key)) continue;
    try {
      target.readFromSettingsFile(without(tree, key));
      ADD_FAILURE() << key << " read without it";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 262) << key;
      // A sub-record names its key within its subtree.
      const bool inSubRecord = key == "flags.clipFlags";
      // The message for the clip record has only "clipFlags", because that record reads from its
      // own subtree; other keys are expected with their full path.
      EXPECT_NE(std::string(e.what()).find(inSubRecord ? "clipFlags" : key), std::string::npos) << e.what();
    }
  }
}

// Gives each element its own value, so a swapped slot, row or column shows up. With base 0.5, slot
// 3, row 4, column 2 holds 0.5 + 300 + 40 + 2 = 342.5.
MatrixArray slots(int count, double base) {
  MatrixArray a(5, 3, count);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 3; ++j) a.matrices[k](i, j) = base + 100 * k + 10 * i + j;
  return a;
}

}  // namespace

TEST(UserFuserState, LayoutRoundTripCopiesAndZero) {
  UserFuserState s;
  // A newly made state has w = 0, so q_ls is not yet a rotation. It becomes one through a read, an
  // assignment or zero(), which sets w to 1.
  EXPECT_EQ(s.q_ls.w, 0.0);
  EXPECT_EQ(s.calibratedInput.increment.dq.w, 1.0);  // an SdiData starts as the identity
  s.dvPrev = Vector3(0.1, 0.2, 9.8);
  s.tPrev = 0.0125;
  s.dt = 1.0 / 60;
  s.interpSample = true;
  s.inhomogeneousMagField = true;
  s.validityCounter = 2.5;
  s.accuracyMeasure = Vector3(0.5, 0.5, 2.0);
  s.q_ls = Quaternion(0.6, 0.0, 0.8, 0.0);
  s.freeDv = Vector3(0, 0, -0.01);
  s.flags.flags = 0x0025;
  s.calibratedInput.increment.T = 1.0 / 60;
  s.calibratedInput.mag = Vector3(0.3, 0.1, -0.9);
  s.calibratedInput.validMag = true;
  s.calibratedInput.calGyr = Vector3(0.01, 0.02, 0.03);
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  // The paths differ from the members: interpSample and inhomogeneousMagField move under "flags",
  // and dq, dv and T of the increment lie directly under "calibratedInput" with no level for the
  // increment.
  const std::set<std::string> keys = {"dvPrev", "tPrev", "validityCounter", "initialized", "flags.interpSample",
                                      "flags.gyrBiasStable", "flags.inhomogeneousMagField", "flags.clipFlags", "dt",
                                      "calibratedInput.calAcc", "calibratedInput.calGyr", "calibratedInput.mag",
                                      "calibratedInput.validMag", "calibratedInput.dq", "calibratedInput.dv",
                                      "calibratedInput.T", "q_ls", "freeAcc", "freeDv", "accuracyMeasure"};
  EXPECT_EQ(keysOf(tree), keys);  // the flags values and the clip record share "flags"
  // The type letters are part of the saved layout: Q for a quaternion, V for a vector and F for a
  // floating-point number.
  EXPECT_EQ(tree.setting("calibratedInput.dq").type(), 'Q');
  EXPECT_EQ(tree.setting("calibratedInput.dv").type(), 'V');
  EXPECT_EQ(tree.setting("calibratedInput.T").type(), 'F');

  UserFuserState back;
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(s, 0.0, &why)) << why;
  EXPECT_EQ(back.flags.flags, 0x0025);
  EXPECT_EQ(back.q_ls.y, 0.8);

  // A copy writes the same tree and stays independent.
  UserFuserState copy(s);
  SettingsFile copied;
  copy.writeToSettingsFile(copied);
  EXPECT_EQ(keysOf(copied), keys);
  // The clip bits are stored as an integer beside the separate boolean flags and must come back
  // unchanged, here 0x25.
  EXPECT_EQ(copied.setting("flags.clipFlags").toInt64(), 0x25);
  copy.tPrev = 7.0;
  EXPECT_EQ(s.tPrev, 0.0125);

  // No defaults: "q_ls" and "initialized" as every other key.
  UserFuserState target;
  expectEveryKeyRequired(s, target);

  s.zero();
  // The rotation set above had w = 0.6 and y = 0.8, so zero() must restore the identity and not
  // clear all four components.
  EXPECT_EQ(s.q_ls.w, 1.0);
  EXPECT_EQ(s.q_ls.y, 0.0);
  EXPECT_EQ(s.calibratedInput.increment.dq.w, 1.0);
  EXPECT_EQ(s.calibratedInput.mag[2], 0.0);
  EXPECT_FALSE(s.interpSample);
}

TEST(OrtivoState, SlotsKeepTheirSavedSizes) {
  OrtivoState s;
  EXPECT_EQ(s.arrayCounter.size, 0u);
  EXPECT_EQ(s.biasEstimationArray.matrices.size(), 0u);
  s.bias = Vector3(0.1, -0.05, 0.2);
  s.radius = 1.02;
  s.biasUpdateCounter = 12;
  s.arrayCounter = Vector(4);
  for (int k = 0; k < 4; ++k) s.arrayCounter[k] = k + 1;
  s.biasEstimationArray = slots(4, 0.5);
  s.isDisturbed = true;
  s.distCheckVar = Vector3(1e-4, 2e-4, 3e-4);
  s.initialized = true;
  SettingsFile tree;
  s.writeToSettingsFile(tree);
  // Each variable-sized member is stored under one key, so its size travels with the value and no
  // separate count is saved.
  EXPECT_EQ(keysOf(tree), (std::set<std::string>{"bias", "radius", "newBias", "newRadius", "biasUpdateCounter",
                                                 "radiusUpdateCounter", "arrayCounter", "biasEstimationArray",
                                                 "isDisturbed", "residuals", "distCounter", "distCheckMean",
                                                 "distCheckVar", "initialized"}));
  EXPECT_EQ(tree.setting("arrayCounter").type(), 'V');
  EXPECT_EQ(tree.setting("biasEstimationArray").type(), 'A');

  // A state sized for two slots reads four back.
  OrtivoState back;
  // The target starts with fewer slots and other contents, so a read that kept the old size or old
  // elements would be noticed.
  back.arrayCounter = Vector(2);
  back.biasEstimationArray = slots(2, 9.0);
  back.readFromSettingsFile(tree);
  std::string why;
  EXPECT_TRUE(back.isEqual(s, 0.0, &why)) << why;
  ASSERT_EQ(back.arrayCounter.size, 4u);
  ASSERT_EQ(back.biasEstimationArray.matrices.size(), 4u);
  EXPECT_EQ(back.biasEstimationArray.matrices[3](4, 2), 0.5 + 300 + 40 + 2);

  // A copy resizes to the source and is independent.
  OrtivoState copy;
  copy = s;
  ASSERT_EQ(copy.biasEstimationArray.matrices.size(), 4u);
  // The assigned copy must own its matrices: changing its first element leaves the source at 0.5.
  copy.biasEstimationArray.matrices[0](0, 0) = -1.0;
  EXPECT_EQ(s.biasEstimationArray.matrices[0](0, 0), 0.5);

  // Only "initialized" has a default (false).
  OrtivoState target;
  expectEveryKeyRequired(s, target, {"initialized"});
  OrtivoState fresh;
  // Starts from true so that the false below can only come from the default set by the read, not
  // from a member left untouched.
  fresh.initialized = true;
  fresh.readFromSettingsFile(without(tree, "initialized"));
  EXPECT_FALSE(fresh.initialized);

  // Zero keeps the slot counts.
  s.zero();
  // Zeroing clears the contents but keeps the allocation: the last counter goes from 4 to 0 while
  // the size stays 4.
  EXPECT_EQ(s.arrayCounter.size, 4u);
  EXPECT_EQ(s.arrayCounter[3], 0.0);
  ASSERT_EQ(s.biasEstimationArray.matrices.size(), 4u);
  EXPECT_EQ(s.biasEstimationArray.matrices[2](1, 1), 0.0);
  EXPECT_FALSE(s.initialized);
}
