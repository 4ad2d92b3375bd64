// The exchanged records: validity of the orientations, the feedback's start values,
// the take-over of a compass calibration, and the file forms read back from a real
// .zva file by a fresh reader.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "corerecords.h"
#include "test_journal_support.h"
#include "zorvek_variant.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

// Writes the tree to a file and reads it with a fresh reader.
SettingsFile throughFile(const SettingsFile& tree) {
  // The directory object must live until the file has been read back. The record goes through a
  // real file into a new SettingsFile, so nothing left in memory can pass for a stored value.
  journaltest::TempDir dir;
  const std::string path = dir.file("record.zva");
  // Writes from a copy, as the caller's tree is const. 0 means success for both writing and
  // reading.
  EXPECT_EQ(SettingsFile(tree).writeZva(path.c_str(), "", "test"), 0);
  SettingsFile back;
  EXPECT_EQ(back.readZva(path.c_str(), "", ""), 0);
  return back;
}

// Reduces a tree to its key names, so that a test can compare exactly which keys exist without
// regard to order or values.
std::set<std::string> keysOf(const SettingsFile& tree) {
  SettingsFile::SortedMap all;
  tree.getAll(all, "");
  std::set<std::string> keys;
  for (const auto& e : all) keys.insert(e.first);
  return keys;
}

// Lets the expected key lists be written without repeating the record's prefix in each name.
std::set<std::string> prefixed(const std::string& prefix, std::initializer_list<const char*> names) {
  std::set<std::string> out;
  for (const char* n : names) out.insert(prefix + n);
  return out;
}

}  // namespace

// An orientation counts as valid unless all four elements are zero, which is also how the records
// start. The check finds out whether a value was set, not whether it is usable.
TEST(CoreRecords, ValidOrientations) {
  KalmanFeedback feedback;
  FusaCoreOutput output;
  EXPECT_FALSE(feedback.hasValidQls());
  EXPECT_FALSE(feedback.hasValidQredefine());
  EXPECT_FALSE(output.hasValidQls());
  struct Row {
    Quaternion q;
    bool valid;
  };
  // Negative zeros equal zero, so they are invalid. 1e-300 is valid, which rules out a check by
  // squared length, since 1e-600 underflows to 0. NaN is unequal to zero and therefore counts as
  // valid.
  const Row rows[] = {{Quaternion(0, 0, 0, 0), false}, {Quaternion(-0.0, 0, -0.0, 0), false},
                      {Quaternion(1, 0, 0, 0), true},  {Quaternion(0, 0, 1e-300, 0), true},
                      {Quaternion(NAN, 0, 0, 0), true}, {Quaternion(0, 0, 0, NAN), true}};
  for (const Row& r : rows) {
    feedback.q_ls = r.q;
    feedback.q_redefine = r.q;
    output.q_ls = r.q;
    EXPECT_EQ(feedback.hasValidQls(), r.valid);
    EXPECT_EQ(feedback.hasValidQredefine(), r.valid);
    EXPECT_EQ(output.hasValidQls(), r.valid);
  }
}

// Checks the values a new record has, and then that init() resets a used one, taking two of its
// start values from the settings.
TEST(CoreRecords, FeedbackStartValues) {
  KalmanFeedback f;
  EXPECT_EQ(f.tauMagAvg, 1.0);
  EXPECT_EQ(f.fMagGyrBiasStd, 1.0);
  EXPECT_TRUE(f.processingSample);
  coretest::Inputs in;
  // 7 and 3 differ from the 1.0 of a new record, so the checks after init() can tell that the
  // settings were used.
  in.base.setSetting("tauMagAvg0", Variant(7.0));
  in.base.setSetting("fMagGyrBiasStdMax", Variant(3.0));
  const PipelineParams params(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  const CoreKalmanParams kp(params);
  const CoreKalmanParams::PredictParams* predict = &kp.predict;
  // Sets the fields away from their start values, so that a field which init() leaves out would
  // show. q_redefine is meant to be left: an orientation redefined earlier has to survive a new
  // start of the filter.
  f.bGyr = Vector3(1, 2, 3);
  f.processingSample = false;
  f.q_ls = Quaternion(1, 0, 0, 0);
  f.q_redefine = Quaternion(0, 1, 0, 0);
  f.zruUpdateCount = 5;
  f.init(predict);
  EXPECT_EQ(f.bGyr[1], 0.0);
  EXPECT_TRUE(f.processingSample);
  EXPECT_FALSE(f.hasValidQls());
  EXPECT_TRUE(f.hasValidQredefine()) << "q_redefine stays";
  EXPECT_EQ(f.tauMagAvg, 7.0);
  EXPECT_EQ(f.fMagGyrBiasStd, 3.0);
  EXPECT_EQ(f.zruUpdateCount, 0);
  CalibrationFeedback c;
  // The calibration matrix starts as the unit matrix: its diagonal adds up to 3 and the element
  // beside it is 0.
  EXPECT_EQ(c.kMag(0, 0) + c.kMag(1, 1) + c.kMag(2, 2), 3.0);
  EXPECT_EQ(c.kMag(0, 1), 0.0);
}

// A calibration result is taken over only if it is reported stable and its bias differs from the
// current one by more than significantBiasChange. A change equal to the limit is not enough.
TEST(CoreRecords, CalibrationTakesOverOnlyAStableLargerChange) {
  PipelineParams params;
  params.globalParams.significantBiasChange = 0.5;
  InrunCompassCalibrationOutput icc;
  // Clears the whole block first, so the matrix is 1.1 times the unit matrix whatever it held
  // before.
  icc.kMag.setSub_zero(0, 0, 3, 3);
  icc.kMag(0, 0) = icc.kMag(1, 1) = icc.kMag(2, 2) = 1.1;
  struct Row {
    bool stable;
    double offset;
    bool takes;
  };
  // One row fails on stability alone, in spite of a large change; the other three are stable and
  // lie at, below and just above the limit of 0.5.
  const Row rows[] = {{false, 2.0, false}, {true, 0.5, false}, {true, 0.3, false}, {true, 0.5000001, true}};
  for (const Row& r : rows) {
    CalibrationFeedback c;
    c.bMag = Vector3(0.1, 0.2, 0.3);
    // Starts as true, so a refused result has to clear the flag actively and can't pass by leaving
    // it alone.
    c.updated = true;
    icc.outputStable = r.stable;
    icc.bMag = Vector3(0.1 + r.offset, 0.2, 0.3);
    // In double arithmetic 0.8 - 0.3 gives 0.5 without a rest, so this row tests the comparison at
    // the limit itself.
    if (r.offset == 0.5) icc.bMag = Vector3(0.1, 0.2, 0.8);  // exactly 0.5 along z
    c.handlingICCOutput(icc, params);
    EXPECT_EQ(c.updated, r.takes) << r.offset;
    EXPECT_EQ(c.bMag[0], r.takes ? icc.bMag[0] : 0.1);
    // Tells the outcomes apart in each row, also where the new bias has the same x as the old one.
    EXPECT_EQ(c.kMag(1, 1), r.takes ? 1.1 : 1.0);
  }
}

// Writes four filled records into one tree, sends it through a file and reads it into new records.
// Stored fields must come back equal; the fields not stored must keep their start values.
TEST(CoreRecords, FileFormsReadBackFromAFile) {
  KalmanFeedback k;
  k.bGyr = Vector3(0.1, -0.2, 0.3);
  k.bGyrPrevious = Vector3(1, 2, 3);
  k.tauMagAvg = 4.5;
  k.fMagGyrBiasStd = 0.25;
  k.processingSample = false;
  k.q_ls = Quaternion(0.5, 0.5, -0.5, 0.5);
  k.q_redefine = Quaternion(0, 0, 0, 1);
  // Differs from the start value 0 although it isn't stored, so that a value carried over by
  // mistake would show. magAvg, updated and correctedMag are set below for the same reason.
  k.zruUpdateCount = 9;
  SmartSdiOutput s;
  s.hasMag = true;
  s.mag = Vector3(0.3, 0.4, 0.5);
  s.imu.dq = Quaternion(1, 0, 0, 0);
  s.imu.dv = Vector3(0.01, 0.02, 0.03);
  s.imu.deltaT = 0.01;
  s.magDistUnclamped = 0.125;
  s.magCounter = 4;
  s.windowComplete = true;
  s.dqIntZru = Quaternion(0.6, 0.8, 0, 0);  // unit: the text form reads quaternions normalised
  s.dqCounter = 3;
  s.tZru = 0.5;
  for (int i = 0; i < 4; ++i) s.dqVar[i] = 1e-9 * (i + 1);
  s.windowCompleteZru = true;
  s.expectedVarMean = Vector3(1e-10, 2e-10, 3e-10);
  s.magAvg = Vector3(9, 9, 9);
  // Twelve different values from -0.5 to 0.6, so elements that change places in the file would be
  // noticed.
  for (int i = 0; i < 12; ++i) s.jacobianBiasDq.flatRow(i) = 0.1 * i - 0.5;
  CalibrationFeedback c;
  c.bMag = Vector3(0.01, 0.02, 0.03);
  c.kMag(0, 1) = 0.05;
  c.updated = true;
  FusaCoreOutput o;
  o.q_ls = Quaternion(0, 1, 0, 0);
  o.freeAcc_l = Vector3(0.1, 0.2, 9.0);
  o.filterValid = true;
  o.correctedMag = Vector3(1, 1, 1);

  // All records share one tree and are kept apart by prefix alone: q_ls exists both under kf. and
  // under out.
  SettingsFile tree;
  k.writeToFile(tree, "kf.");
  s.writeToFile(tree, "sdi.");
  c.writeToFile(tree, "cal.");
  o.writeToFile(tree, "out.");
  const SettingsFile file = throughFile(tree);
  std::set<std::string> want = prefixed(
      "kf.", {"bGyr", "bGyrPrevious", "tauMagAvg", "fMagGyrBiasStd", "processingSample", "q_ls", "q_redefine"});
  // The five internal. keys are the same ones that CoreInternalData writes for its sample.
  for (const std::string& n : prefixed("sdi.", {"internal.mag", "internal.hasMag", "internal.imu.dq",
                                                  "internal.imu.dv", "internal.imu.deltaT", "magDistUnclamped",
                                                  "magCounter", "windowComplete", "dqIntZru", "dqCounter", "tZru",
                                                  "dqVar", "windowCompleteZru", "expectedVarMean", "jacobianBiasDq"}))
    want.insert(n);
  for (const std::string& n : prefixed("cal.", {"bMag", "kMag"})) want.insert(n);
  for (const std::string& n : prefixed("out.", {"q_ls", "freeAcc_l", "filterValid"})) want.insert(n);
  // Comparing whole sets catches a missing key as well as an additional one. A new stored field
  // therefore needs its name in the lists above.
  EXPECT_EQ(keysOf(file), want);

  KalmanFeedback k2;
  SmartSdiOutput s2;
  CalibrationFeedback c2;
  FusaCoreOutput o2;
  k2.readFromFile(file, "kf.");
  s2.readFromFile(file, "sdi.");
  c2.readFromFile(file, "cal.");
  o2.readFromFile(file, "out.");
  // The comparisons are exact, so the text form must keep enough digits to give back the same
  // double.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(k2.bGyr[i], k.bGyr[i]);
    EXPECT_EQ(k2.bGyrPrevious[i], k.bGyrPrevious[i]);
    EXPECT_EQ(s2.mag[i], s.mag[i]);
    EXPECT_EQ(s2.imu.dv[i], s.imu.dv[i]);
    EXPECT_EQ(s2.expectedVarMean[i], s.expectedVarMean[i]);
    EXPECT_EQ(c2.bMag[i], c.bMag[i]);
    EXPECT_EQ(o2.freeAcc_l[i], o.freeAcc_l[i]);
    EXPECT_EQ(s2.magAvg[i], 0.0) << "not stored";
    EXPECT_EQ(o2.correctedMag[i], 0.0) << "not stored";
  }
  EXPECT_EQ(k2.tauMagAvg, 4.5);
  EXPECT_EQ(k2.fMagGyrBiasStd, 0.25);
  EXPECT_FALSE(k2.processingSample);
  EXPECT_EQ(k2.q_ls.y, -0.5);
  EXPECT_EQ(k2.q_redefine.z, 1.0);
  EXPECT_EQ(k2.zruUpdateCount, 0) << "not stored";
  EXPECT_TRUE(s2.hasMag);
  EXPECT_EQ(s2.imu.deltaT, 0.01);
  EXPECT_EQ(s2.magDistUnclamped, 0.125);
  EXPECT_EQ(s2.magCounter, 4);
  EXPECT_TRUE(s2.windowComplete && s2.windowCompleteZru);
  EXPECT_EQ(s2.dqIntZru.x, 0.8);
  EXPECT_EQ(s2.dqCounter, 3);
  EXPECT_EQ(s2.tZru, 0.5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s2.dqVar[i], s.dqVar[i]);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s2.jacobianBiasDq.flatRow(i), s.jacobianBiasDq.flatRow(i));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c2.kMag.flatRow(i), c.kMag.flatRow(i));
  EXPECT_FALSE(c2.updated) << "not stored";
  EXPECT_EQ(o2.q_ls.x, 1.0);
  EXPECT_TRUE(o2.filterValid);

  // A stored vector or matrix of another size throws and leaves the field.
  SettingsFile bad = file;
  // A 2 by 3 matrix where 3 by 3 is expected. The size must be checked before the field is
  // written, so 0.05 from the good read above is still there afterwards.
  bad.setSetting("cal.kMag", Variant(Matrix(2, 3)));
  EXPECT_THROW(c2.readFromFile(bad, "cal."), ZvException);
  EXPECT_EQ(c2.kMag(0, 1), 0.05);
  // Three elements instead of the four of dqVar. The bad matrix above does not matter here, as
  // this record reads only keys under its own prefix.
  bad.setSetting("sdi.dqVar", Variant(Vector(3)));
  EXPECT_THROW(s2.readFromFile(bad, "sdi."), ZvException);
  EXPECT_EQ(s2.dqVar[3], s.dqVar[3]);
  // A missing key fails with the conversion error.
  EXPECT_THROW(k2.readFromFile(SettingsFile(), "kf."), ZvException);
  // The pipeline state adds no keys of its own to a file, and its output starts without a valid
  // orientation.
  PipelineState state;
  SettingsFile none;
  state.writeToFile(none, "p.");
  EXPECT_EQ(none.count(), 0u);
  EXPECT_FALSE(state.output.hasValidQls());
}
