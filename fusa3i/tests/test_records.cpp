// The 3i per-step records: sensor data, aiding, output and the filter-step set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fusa3iaiding.h"
#include "fusa3ifilteroutput.h"
#include "fusa3ifiltersteps.h"
#include "fusa3irealtimeparameters.h"
#include "fusa3isensordata.h"
#include "label_lists.h"
#include "sdi.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using testsupport::labels;
using testsupport::names;

// Checks the plain records that go into and come out of a 3i filter step, without running the
// filter. Step switches are set from label lists and read back as lists. Sensor and aiding data
// pass through a settings tree under a key prefix. Values that are only stored are compared
// exactly, while rates and accelerations recomputed from increments get a tolerance of 1e-12.
TEST(Fusa3iFilterSteps, EnableStepsTable) {
  // The comparisons are order-sensitive, so this is also the order in which the steps must be
  // listed. Input labels match in any letter case but are reported back in these spellings.
  const std::vector<std::string> all = {"init", "predict", "correct", "zeroRotationUpdate",
                                        "caZeroRotationUpdate", "accUpdate", "magUpdate",
                                        "magAidedVruUpdate", "userMagModel", "default"};
  struct Case {
    std::vector<const char*> in;
    bool ok;
    std::vector<std::string> on;
  };
  // An empty list selects "default". An unknown label ends the call with false but keeps what came
  // before it: "predict", "bogus", "correct" leaves only predict on, and "bogus" alone leaves
  // nothing on, not even default.
  const Case cases[] = {
      {{}, true, {"default"}},
      {{"Predict", "CORRECT"}, true, {"predict", "correct"}},
      {{"predict", "bogus", "correct"}, false, {"predict"}},
      {{"bogus"}, false, {}},
      {{"INIT", "predict", "correct", "zerorotationupdate", "caZeroRotationUpdate", "accupdate", "MagUpdate",
        "magAidedVruUpdate", "userMagModel", "default"},
       true,
       all},
  };
  for (const Case& c : cases) {
    Fusa3iFilterSteps s;
    s.predict = s.userMagModel = true;  // cleared by every call
    EXPECT_EQ(s.enableSteps(labels(c.in)), c.ok);
    LabelList on;
    s.enabledSteps(on);
    EXPECT_EQ(names(on), c.on);
  }
  Fusa3iFilterSteps s;
  LabelList avail;
  s.availableSteps(avail);
  EXPECT_EQ(names(avail), all);
  LabelList on;
  s.enabledSteps(on);
  EXPECT_EQ(names(on), std::vector<std::string>{"default"});
  EXPECT_TRUE(s.isOn(Fusa3iFilterSteps::Default));
}

TEST(Fusa3iFilterSteps, DuplicateIsIndependent) {
  Fusa3iFilterSteps s;
  ASSERT_TRUE(s.enableSteps(labels({"init", "accUpdate"})));
  // The caller owns the copy and deletes it through the base pointer.
  FusaFilterSteps* d = s.duplicate();
  ASSERT_NE(d, nullptr);
  LabelList on;
  d->enabledSteps(on);
  EXPECT_EQ(names(on), (std::vector<std::string>{"init", "accUpdate"}));
  // The empty list resets the copy to "default"; if the two shared state, the original would lose
  // init and accUpdate here.
  ASSERT_TRUE(d->enableSteps(LabelList()));
  s.enabledSteps(on);
  EXPECT_EQ(names(on), (std::vector<std::string>{"init", "accUpdate"}));
  delete d;
}

TEST(Fusa3iSensorData, WriteReadAndTheStopAtAMissingKey) {
  Fusa3iSensorData d;
  // A unit quaternion, since 0.36 + 0.64 = 1.
  d.dq = Quaternion(0.6, 0.8, 0.0, 0.0);
  d.clipAcc = 1, d.clipGyr = 2, d.clipMag = 4;
  d.dv = Vector3(1, 2, 3);
  d.acc = Vector3(4, 5, 6);
  d.gyr = Vector3(7, 8, 9);
  d.yGyrMean = Vector3(-1, -2, -3);
  SettingsFile tree;
  d.writeToFile(tree, "s.");
  EXPECT_EQ(tree.findValue("s.eventData.clip.acc")->type(), Variant::TypeInt64);
  EXPECT_EQ(tree.findValue("s.internal.imu.dq")->type(), Variant::TypeQuaternion);
  Fusa3iSensorData r;
  r.readFromFile(tree, "s.");
  EXPECT_EQ(r.clipMag, 4);
  EXPECT_EQ(r.dq.x, 0.8);
  EXPECT_TRUE(r.yGyrMean == d.yGyrMean);
  EXPECT_TRUE(r.gyr == d.gyr);

  // Without "internal.imu.gyr": the flags, dq, dv and acc are read, gyr and yGyrMean not.
  ASSERT_EQ(tree.erase("s.internal.imu.gyr"), 1);
  // Too large for 16 bits: the read keeps the remainder, 70000 - 65536 = 4464.
  tree.setSetting("s.", "eventData.clip.acc", Variant(70000));
  Fusa3iSensorData partial;
  // The exception names the full key, prefix included, and fields read before the throw are not
  // rolled back.
  try {
    partial.readFromFile(tree, "s.");
    ADD_FAILURE();
  } catch (const ZvException& e) {
    EXPECT_NE(std::string(e.what()).find("s.internal.imu.gyr"), std::string::npos);
  }
  EXPECT_EQ(partial.clipAcc, 70000 % 65536);
  EXPECT_EQ(partial.clipAcc, 4464);
  EXPECT_EQ(partial.clipMag, 4);
  EXPECT_EQ(partial.dq.w, 0.6);
  EXPECT_TRUE(partial.dv == d.dv);
  EXPECT_TRUE(partial.acc == d.acc);
  EXPECT_EQ(partial.gyr[0], 0.0);
  // Its key is still in the tree, so the zero shows that reading stopped at gyr rather than
  // skipping it.
  EXPECT_EQ(partial.yGyrMean[0], 0.0);
}

TEST(Fusa3iSensorData, ComputeGyrAccInvertsTheIncrements) {
  // Default increments describe no motion; the result must be exactly zero, not a division by a
  // zero angle.
  Fusa3iSensorData d;
  d.computeGyrAcc(0.01);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.gyr[i], 0.0);
    EXPECT_EQ(d.acc[i], 0.0);
  }

  struct Case {
    Vector3 acc, gyr;
    double dt;
  };
  // The turn per step is rate times dt: 6.0 * 0.0025 = 0.015 rad in the second case, and only 1e-6
  // rad in the third, which exercises the near-zero angle.
  const Case cases[] = {{Vector3(0.1, -0.2, 9.81), Vector3(0.3, -1.1, 2.0), 0.01},
                        {Vector3(3.0, 2.0, -1.0), Vector3(0.0, 0.0, 6.0), 0.0025},
                        {Vector3(0.0, 0.0, 9.8), Vector3(1e-4, 0.0, 0.0), 0.01}};
  for (const Case& c : cases) {
    Fusa3iSensorData s;
    sdiDelta(c.acc, c.gyr, s.dq, s.dv, c.dt);
    s.computeGyrAcc(c.dt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.gyr[i], c.gyr[i], 1e-12);
      EXPECT_NEAR(s.acc[i], c.acc[i], 1e-12);
    }
  }
}

TEST(Fusa3iAiding, MagRoundTripAndMissingKey) {
  Fusa3iAiding a;
  a.mag = Vector3(0.2, -0.4, 0.9);
  SettingsFile tree;
  a.writeToFile(tree, "");
  Fusa3iAiding b;
  b.readFromFile(tree, "");
  EXPECT_TRUE(b.mag == a.mag);
  Fusa3iAiding c;
  EXPECT_FALSE(c.readFromFileNoThrow(SettingsFile(), "x."));
}

TEST(Fusa3iFilterOutput, Defaults) {
  // The quaternions start as identity while orientationValid is false, so a reader must check the
  // flag before taking q_ls as an estimate.
  Fusa3iFilterOutput o;
  EXPECT_EQ(o.q_ls.w, 1.0);
  EXPECT_EQ(o.q_redefine.w, 1.0);
  EXPECT_TRUE(o.zruRunStatusFlag);
  EXPECT_FALSE(o.orientationValid);
  EXPECT_EQ(o.zruSamplesToProcess, 0);
  EXPECT_EQ(o.iccOutput.kMag(0, 0), 0.0);
  EXPECT_FALSE(o.iccOutput.outputStable);
  EXPECT_EQ(o.sensorData.dq.w, 1.0);
  Fusa3iRealTimeParameters rt;
  EXPECT_EQ(rt.noRotationDuration, 0);
  EXPECT_FALSE(rt.repMo);
}
