// User filter parameters: clear and write, the settings reader with its optional
// keys, and the record readers as a table over the record's presence tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fusacommon.h"
#include "fusauserparams.h"
#include "spex.h"
#include "spex5.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using zorvek::Quaternion;
using zorvek::SettingsFile;
using zorvek::Variant;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// The test takes one tree through clear, write, erase and read. The values after clear differ from
// those a bare record gives further down: fixed gravity is on here and n_s is zero, while a record
// without flags or axis gives off and (1, 0, 0).
TEST(UserParams, ClearWriteRead) {
  FusaUserParams p;
  p.clear();
  SettingsFile tree;
  // The prefix goes straight in front of each key, so the dot has to be part of it.
  p.writeToFile(tree, "u.");
  EXPECT_EQ(tree.setting("u.gravityMagnitude").toZvReal(), 9.81);
  EXPECT_EQ(tree.setting("u.sampleRate").toZvReal(), 100.0);
  EXPECT_TRUE(tree.setting("u.enabledFixedGravity").toBool());
  EXPECT_FALSE(tree.setting("u.enabledInitialGyroBiasUpdate").toBool());
  EXPECT_EQ(tree.setting("u.x_alignment").toQuaternion(), Quaternion(1, 0, 0, 0));
  EXPECT_EQ(Vector3(tree.setting("u.n_s").toVector()), Vector3(0, 0, 0));

  // Optional keys absent: the date 2015-01-01, identity alignment, zero vectors.
  for (const char* key : {"storedYear", "storedMonth", "storedDay", "x_alignment", "r_gps_s", "n_s"})
    tree.erase(std::string("u.") + key);
  // A key outside the erased list, with a value that can be told apart when it comes back.
  tree.setSetting("u.declination_angle_deg", Variant(3.5));
  FusaUserParams r;
  // Three fields start away from their defaults. A reader that merely skipped an absent key would
  // leave 1999 here, so the checks show that it writes the default itself.
  r.storedYear = 1999;
  r.x_alignment = Quaternion(0, 0, 1, 0);
  r.n_s = Vector3(1, 1, 1);
  r.readFromFile(tree, "u.");
  EXPECT_EQ(r.storedYear, 2015);
  EXPECT_EQ(r.storedMonth, 1);
  EXPECT_EQ(r.storedDay, 1);
  EXPECT_EQ(r.x_alignment, Quaternion(1, 0, 0, 0));
  EXPECT_EQ(r.n_s, Vector3(0, 0, 0));
  EXPECT_EQ(r.declination_angle_deg, 3.5);

  // The stored number is wider than the field: 0x107E1 less 0x10000 is 0x07E1, the year 2017.
  tree.setSetting("u.storedYear", Variant(0x107E1u));  // low 16 bits
  // Three components where the reader wants a quaternion's four.
  tree.setSetting("u.x_alignment", Variant(Vector3(1, 2, 3)));
  // Optional means that the key may be absent; a value that is present must still convert.
  EXPECT_FALSE(r.readFromFileNoThrow(tree, "u."));  // wrong kind under an optional key
  // The failed read has already replaced 2015, so a false result doesn't mean an untouched object:
  // fields read before the failure keep their new values.
  EXPECT_EQ(r.storedYear, 0x07E1);

  // The rate has no default. The unfit x_alignment is still in the tree, so the test also expects
  // the missing rate to be named in spite of it.
  tree.erase("u.sampleRate");
  try {
    r.readFromFile(tree, "u.");
    // Reached when nothing was thrown; the exception must carry the key with its prefix, so that a
    // user can find the entry.
    FAIL();
  } catch (const ZvException& e) {
    EXPECT_NE(std::string(e.what()).find("u.sampleRate"), std::string::npos);
  }
}

// A record whose presence tests are switched one by one.
struct Record : zorvek::Spex {
  // Each switch answers one has... function and starts off, so a fresh record claims to hold
  // nothing. The value functions don't look at the switches: a reader that skips a presence test
  // picks up the value and fails a row.
  bool period = false, flags = false, declination = false, field = false, gravity = false, axis = false;
  bool output = false, alignment = false, lastDate = false, bias = false, position = false, arm = false;
  // The period and the rate multiply to 115200 in the rows below: 1152 gives 100 Hz and 576 gives
  // 200 Hz.
  unsigned short periodValue = 1152, flagsValue = 0, lastDateValue = 0;
  // A field along the first axis stands for a declination of 0, one along the second for -90
  // degrees.
  Vector3 fieldValue = Vector3(1, 0, 0), axisValue = Vector3(0, 0, 1);
  uint32_t outputValue = 0;
  bool hasSamplePeriod() const override { return period; }
  uint16_t samplePeriod() const override { return periodValue; }
  bool hasProcessingFlags() const override { return flags; }
  uint16_t processingFlags() const override { return flagsValue; }
  bool hasMagneticDeclination() const override { return declination; }
  // In radians, while the parameter is in degrees: 0.1 becomes about 5.73.
  double magneticDeclination() const override { return 0.1; }
  bool hasMagField() const override { return field; }
  Vector magField() const override { return fieldValue; }
  bool hasGravityMagnitude() const override { return gravity; }
  // Below what the gravity formula gives at zero altitude for any latitude (about 9.78 to 9.83),
  // so the row can tell which source was used.
  double gravityMagnitude() const override { return 9.7; }
  bool hasHolonomicAxis() const override { return axis; }
  Vector holonomicAxis() const override { return axisValue; }
  bool hasOutputSettings() const override { return output; }
  uint32_t outputSettings() const override { return outputValue; }
  bool hasObjectAlignment() const override { return alignment; }
  // A quarter turn about z. Its quaternion has w = cos 45° and z = sin 45°, both about 0.7071, and
  // the row expects both with a plus sign, which fixes the direction of the conversion.
  zorvek::Matrix objectAlignment() const override {
    zorvek::Matrix m(3, 3);
    m.setIdentity();
    m.setRotateZ(M_PI / 2);
    return m;
  }
  // A count of days that has no presence test, so it serves as the fallback date; 42006 in a row
  // below is the day after, 2 January.
  uint16_t testAndCalDate() const override { return 42005; }  // 2015-01-01
  bool hasLastKnownDate() const override { return lastDate; }
  uint16_t lastKnownDate() const override { return lastDateValue; }
  bool hasGyroBiasEstimation() const override { return bias; }
  Vector gyroBiasEstimation() const override { return Vector3(0.1, 0.2, 0.3); }
  bool hasLastKnownLatLongAlt() const override { return position; }
  // Latitude and longitude in degrees, then altitude; the pole makes the gravity formula easy to
  // check by hand.
  Vector lastKnownLatLongAlt() const override { return Vector3(90.0, 10.0, 0.0); }
  bool hasGpsLeverArm() const override { return arm; }
  Vector gpsLeverArm() const override { return Vector3(1, 2, 3); }
};

// Each row switches on part of a record, has it read into new parameters and checks the fields
// that depend on it. A new presence rule needs a switch in Record and a row here.
TEST(UserParams, RecordPresenceTable) {
  struct Row {
    const char* name;
    // Plain function pointers, so the lambdas in the rows can't capture anything.
    void (*set)(Record&);
    void (*check)(const FusaUserParams&);
  };
  const Row rows[] = {
      {"nothing",
       [](Record&) {},
       [](const FusaUserParams& p) {
         EXPECT_EQ(p.sampleRate, 100.0);  // no period: 100 Hz
         EXPECT_FALSE(p.enabledFixedGravity);
         EXPECT_FALSE(p.enabledInitialGyroBiasUpdate);
         EXPECT_EQ(p.declination_angle_deg, 0.0);
         EXPECT_EQ(p.n_s, Vector3(1, 0, 0));
         EXPECT_EQ(p.x_alignment, Quaternion(1, 0, 0, 0));
         EXPECT_EQ(p.storedYear, 2015);
         // Without a position the latitude falls back to the library's constant, and gravity is
         // then computed for that place.
         EXPECT_EQ(p.storedLatLongAlt[0], kDefaultLatitudeDeg);
         EXPECT_EQ(p.storedLatLongAlt[2], 0.0);
         double g;
         // The formula writes its result through the second argument, with the opposite sign to
         // the stored magnitude.
         gravityIgf1980(p.storedLatLongAlt, g);
         EXPECT_EQ(p.gravityMagnitude, -g);
       }},
      {"period 1152", [](Record& r) { r.period = true; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.sampleRate, 100.0); }},
      {"period 576", [](Record& r) { r.period = true, r.periodValue = 576; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.sampleRate, 200.0); }},
      {"period 0", [](Record& r) { r.period = true, r.periodValue = 0; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.sampleRate, 100.0); }},
      {"flags 1", [](Record& r) { r.flags = true, r.flagsValue = 1; },
       [](const FusaUserParams& p) {
         // Bit 0 switches the initial gyro bias update and bit 1 the fixed gravity; the row with 3
         // shows that they are independent.
         EXPECT_TRUE(p.enabledInitialGyroBiasUpdate);
         EXPECT_FALSE(p.enabledFixedGravity);
       }},
      {"flags 2", [](Record& r) { r.flags = true, r.flagsValue = 2; },
       [](const FusaUserParams& p) {
         EXPECT_FALSE(p.enabledInitialGyroBiasUpdate);
         EXPECT_TRUE(p.enabledFixedGravity);
       }},
      {"flags 3", [](Record& r) { r.flags = true, r.flagsValue = 3; },
       [](const FusaUserParams& p) { EXPECT_TRUE(p.enabledInitialGyroBiasUpdate && p.enabledFixedGravity); }},
      {"declination", [](Record& r) { r.declination = r.field = true; },
       [](const FusaUserParams& p) { EXPECT_DOUBLE_EQ(p.declination_angle_deg, 0.1 * 180.0 / M_PI); }},
      {"field (0,1,0)", [](Record& r) { r.field = true, r.fieldValue = Vector3(0, 1, 0); },
       [](const FusaUserParams& p) { EXPECT_DOUBLE_EQ(p.declination_angle_deg, -90.0); }},
      {"gravity", [](Record& r) { r.gravity = true; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.gravityMagnitude, 9.7); }},
      {"latitude 90", [](Record& r) { r.position = true; },
       [](const FusaUserParams& p) {
         EXPECT_EQ(p.storedLatLongAlt[1], 10.0);
         // At the pole the formula's sin² of the latitude is 1 and its sin² of twice the latitude
         // is 0, leaving 9.780327 · (1 + 0.0053024), about 9.83219.
         EXPECT_NEAR(p.gravityMagnitude, 9.780327 * 1.0053024, 1e-12);
       }},
      {"zero axis", [](Record& r) { r.axis = true, r.axisValue = Vector3(0, 0, 0); },
       [](const FusaUserParams& p) { EXPECT_EQ(p.n_s, Vector3(1, 0, 0)); }},
      {"axis", [](Record& r) { r.axis = true; }, [](const FusaUserParams& p) { EXPECT_EQ(p.n_s, Vector3(0, 0, 1)); }},
      {"bit 31", [](Record& r) { r.output = true, r.outputValue = 0x80000000u; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.x_alignment, Quaternion(0, 1, 0, 0)); }},
      {"bit 31 without output settings", [](Record& r) { r.outputValue = 0x80000000u; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.x_alignment, Quaternion(1, 0, 0, 0)); }},
      {"alignment", [](Record& r) { r.alignment = true; },
       [](const FusaUserParams& p) {
         EXPECT_NEAR(p.x_alignment.w, std::sqrt(0.5), 1e-12);
         EXPECT_NEAR(p.x_alignment.z, std::sqrt(0.5), 1e-12);
       }},
      {"last known date", [](Record& r) { r.lastDate = true, r.lastDateValue = 42006; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.storedDay, 2); }},
      {"last known date 0", [](Record& r) { r.lastDate = true; },
       [](const FusaUserParams& p) { EXPECT_EQ(p.storedDay, 1); }},
      {"bias and arm", [](Record& r) { r.bias = r.arm = true; },
       [](const FusaUserParams& p) {
         EXPECT_EQ(p.storedGyrBias, Vector3(0.1, 0.2, 0.3));
         EXPECT_EQ(p.r_gps_s, Vector3(1, 2, 3));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new record and new parameters for each row, so that no switch or result carries over to
    // the next.
    Record rec;
    row.set(rec);
    FusaUserParams p;
    // Passed as the base type, so the reader works through the virtual functions that Record
    // overrides.
    p.readFromDecryptedSpexPages(static_cast<const zorvek::Spex*>(&rec));
    row.check(p);
  }
}

// The same rules on a real version 5 record, filled by its setters instead of switches.
TEST(UserParams, Version5Record) {
  zorvek::Spex5 rec;
  rec.setSamplePeriod(1152);
  // Bit 31 alone, which the reader turns into a half turn about x, the quaternion (0, 1, 0, 0).
  rec.setOutputSettings(0x80000000u);
  // A zero axis has no direction, so the default (1, 0, 0) must take its place.
  rec.setHolonomicAxis(Vector3(0, 0, 0));
  rec.setLastKnownLatLongAlt(Vector3(0, 0, 0));
  FusaUserParams p;
  p.readFromDecryptedSpexPages(&rec);
  EXPECT_EQ(p.sampleRate, 100.0);
  EXPECT_EQ(p.x_alignment, Quaternion(0, 1, 0, 0));
  EXPECT_EQ(p.n_s, Vector3(1, 0, 0));
  EXPECT_EQ(p.declination_angle_deg, 0.0);
  EXPECT_FALSE(p.enabledFixedGravity);
  // The record's position is taken as it stands; gravity from the formula.
  EXPECT_EQ(p.storedLatLongAlt[0], 0.0);
  // A tenth of a millimetre makes the position differ from zero yet keeps it on the equator.
  // Gravity falls by roughly 3e-6 per metre of height, here 3e-10, well inside the tolerance of
  // 1e-8.
  rec.setLastKnownLatLongAlt(Vector3(0.0, 0.0, 0.0001));
  p.readFromDecryptedSpexPages(&rec);
  EXPECT_NEAR(p.gravityMagnitude, 9.780327, 1e-8);
  // A period of 0 can't be divided by and has to end at the default rate.
  rec.setSamplePeriod(0);
  p.readFromDecryptedSpexPages(&rec);
  EXPECT_EQ(p.sampleRate, 100.0);
}

}  // namespace
