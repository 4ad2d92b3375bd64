// The magnetic model against the published test values of the 2015 release and
// against an independent implementation (gen_wmm_reference.py, values in
// wmm_reference.inc); the set choice, decimal years, grid variation, poles, options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "geomag.h"
#include "journaller.h"
#include "zvtypes/zvexception.h"

namespace {

// One line of independently computed values; set is an index into kSets. The type must stand
// before the include below, whose tables are made of it.
struct WmmReference {
  int set;
  double t, lat, lon, alt;
  double declination, inclination, intensity, x, y, z;
};

#include "wmm_reference.inc"

// The order is fixed by WmmReference::set: 0, 1 and 2 are the sets of 2005, 2010 and 2015.
const WmmTable* const kSets[] = {&g_wmmTable20052010, &g_wmmTable20102015, &g_wmmTable20152020};

struct Result {
  double d, i, f, gv;
};

// Evaluates one table to degree 12 with a fresh model object, so no result depends on an earlier
// call. Altitude is in kilometres here, whereas earthMagModel takes metres.
Result run(const WmmTable* table, double lat, double lon, double altKm, double t) {
  Result r{};
  E0000().run(12, table, zorvek::Vector3(lat, lon, altKm), t, &r.d, &r.i, &r.f, &r.gv);
  return r;
}

}  // namespace

TEST(WorldMagneticModel, BuiltInSets) {
  // The entry after the three sets must be empty. Checking it first also confirms that the array
  // reaches that far.
  ASSERT_EQ(g_wmmTables[3].count, 0u);
  const double first[] = {-29556.8, -29496.6, -29438.2};
  const int start[] = {2005, 2010, 2015};
  for (int s = 0; s < 3; ++s) {
    // Degrees n = 1 to 12 with orders m = 0 to n give 2 + 3 + ... + 13 = 90 coefficients, which
    // puts n = m = 12 at index 89.
    EXPECT_EQ(g_wmmTables[s].count, 90u);
    EXPECT_EQ(g_wmmTables[s].startYear, start[s]);
    EXPECT_EQ(g_wmmTables[s].endYear, start[s] + 5);
    EXPECT_EQ(g_wmmTables[s].coefficients[0].g, first[s]);
    // Compares pointers: the named table and the array entry must share the same coefficients, not
    // equal copies.
    EXPECT_EQ(kSets[s]->coefficients, g_wmmTables[s].coefficients);
    const WmmCoefficient& last = g_wmmTables[s].coefficients[89];
    EXPECT_EQ(last.n, 12);
    EXPECT_EQ(last.m, 12);
  }
}

TEST(WorldMagneticModel, PublishedTestValuesOf2015) {
  // Epoch 2015.0, 100 km; the published inclination is positive downward, this
  // model's is the elevation (the opposite sign).
  struct Published {
    double lat, lon, d, iPublished, f;
  };
  const Published values[] = {{0, 120, 0.54, -15.98, 39048.9}, {-80, 240, 69.22, -72.57, 52810.5}};
  for (const Published& p : values) {
    const Result r = run(&g_wmmTable20152020, p.lat, p.lon, 100.0, 2015.0);
    EXPECT_NEAR(r.d, p.d, 0.01);
    // The sign is turned for the comparison: a published -15.98 is expected as +15.98.
    EXPECT_NEAR(r.i, -p.iPublished, 0.01);
    EXPECT_NEAR(r.f, p.f, 0.1);
  }
}

TEST(WorldMagneticModel, MatchesIndependentImplementation) {
  for (const WmmReference& ref : kWmmReference) {
    SCOPED_TRACE("set " + std::to_string(ref.set) + " t=" + std::to_string(ref.t) + " lat=" +
                 std::to_string(ref.lat) + " lon=" + std::to_string(ref.lon));
    // The model's ellipsoid radii are single-precision constants; the reference uses
    // the exact WGS-84 ellipsoid, which moves the results by a few parts in 1e8.
    const Result r = run(kSets[ref.set], ref.lat, ref.lon, ref.alt, ref.t);
    EXPECT_NEAR(r.d, ref.declination, 1e-5);
    EXPECT_NEAR(r.i, -ref.inclination, 1e-5);
    // A few parts in 1e8 of a field near 50000 is about 2e-3, so 5e-3 leaves room for the
    // differing radii and little else.
    EXPECT_NEAR(r.f, ref.intensity, 5e-3);
  }
}

TEST(WorldMagneticModel, PolesUseTheirOwnRecursion) {
  // At exactly ±90 degrees the east component comes from the pole recursion; it is
  // the limit along the meridian of the longitude.
  for (const WmmReference& ref : kWmmPoleReference) {
    // The reference latitude only selects the hemisphere; the model is run at the exact pole so
    // that its special branch is taken.
    const double lat = ref.lat > 0 ? 90.0 : -90.0;
    const Result r = run(kSets[ref.set], lat, ref.lon, ref.alt, ref.t);
    ASSERT_TRUE(std::isfinite(r.d));
    EXPECT_NEAR(r.d, ref.declination, 1e-5);
    EXPECT_NEAR(r.i, -ref.inclination, 1e-5);
    EXPECT_NEAR(r.f, ref.intensity, 5e-3);
  }
}

TEST(WorldMagneticModel, FieldVectorAndOptions) {
  // The field vector is the model's (X, Y, Z): north, east, down. Against the
  // independent values at every reference point, and the signs of the east component
  // of the 2015 release's published test points (80 N 0 E: Y < 0; 80 S 240 E: Y > 0).
  EarthMagFieldEstimation e;
  // The vector is given its three elements before the FieldVector option is used.
  e.fieldVector = zorvek::Vector(3);
  for (const WmmReference& r : kWmmReference) {
    if (r.set != 2) continue;
    // A decimal year of the form year + (day - 1) / days.
    const int year = static_cast<int>(r.t);
    const int days = (year % 4 == 0) ? 366 : 365;
    // Turns the fraction back into a day count: 2016.5 gives 0.5 * 366 = 183 and so day 184. That
    // day is passed with month 1, which relies on wmmDecimalYear accepting days beyond the month's
    // end.
    const int dayOfYear = static_cast<int>(std::lround((r.t - year) * days)) + 1;
    // Skips times that fall between whole days. For 2017.5, 182.5 rounds to 183, and 183 / 365 is
    // not 0.5, so no calendar date reproduces the reference time.
    if (std::fabs(wmmDecimalYear(year, 1, dayOfYear) - r.t) > 1e-12) continue;
    SCOPED_TRACE("t=" + std::to_string(r.t) + " lat=" + std::to_string(r.lat) + " lon=" + std::to_string(r.lon));
    earthMagModel(year, 1, dayOfYear, zorvek::Vector3(r.lat, r.lon, r.alt * 1000.0), e,
                  EarthMagFieldEstimation::FieldVector);
    EXPECT_NEAR(e.fieldVector[0], r.x, 5e-3);
    EXPECT_NEAR(e.fieldVector[1], r.y, 5e-3);
    EXPECT_NEAR(e.fieldVector[2], r.z, 5e-3);
  }
  struct EastSign {
    double lat, lon, sign;
  };
  for (const EastSign& p : {EastSign{80, 0, -1}, EastSign{-80, 240, 1}, EastSign{0, 120, 1}}) {
    earthMagModel(2015, 1, 1, zorvek::Vector3(p.lat, p.lon, 0.0), e, EarthMagFieldEstimation::FieldVector);
    // Multiplying by the expected sign lets one comparison serve both directions, and a zero
    // component fails as well.
    EXPECT_GT(p.sign * e.fieldVector[1], 0.0) << p.lat << " " << p.lon;
    EXPECT_GT(p.sign * e.declination, 0.0) << p.lat << " " << p.lon;
  }
  const WmmReference& ref = kWmmReference[0];
  earthMagModel(2015, 1, 1, zorvek::Vector3(ref.lat, ref.lon, ref.alt * 1000.0), e,
                EarthMagFieldEstimation::FieldVector);
  EXPECT_NEAR(e.intensity, ref.intensity, 5e-3);

  earthMagModel(2015, 1, 1, zorvek::Vector3(ref.lat, ref.lon, ref.alt * 1000.0), e,
                EarthMagFieldEstimation::FieldVector | EarthMagFieldEstimation::RelativeIntensity);
  // The relative option divides the intensity by 48913. The length check that follows shows that
  // the vector is scaled by the same factor.
  EXPECT_NEAR(e.intensity, ref.intensity / 48913.0, 1e-7);
  const double len = std::sqrt(e.fieldVector[0] * e.fieldVector[0] + e.fieldVector[1] * e.fieldVector[1] +
                               e.fieldVector[2] * e.fieldVector[2]);
  EXPECT_NEAR(len, e.intensity, 1e-15);

  // Northern mid-latitudes: the field points down, the elevation is negative.
  const double dip = estimateDipAngle(2017, 6, 1, 50.0, 10.0, 200.0);
  EXPECT_LT(dip, -60.0);
  earthMagModel(2017, 6, 1, zorvek::Vector3(50.0, 10.0, 200.0), e, EarthMagFieldEstimation::FieldVector);
  EXPECT_GT(e.fieldVector[2], 0.0);
  // Exact equality is intended: the short functions must give the same doubles as the full call
  // just above, which left its results in e. Another call in between would break the comparison.
  EXPECT_EQ(estimateDeclination(2017, 6, 1, 50.0, 10.0, 200.0), e.declination);
  EXPECT_EQ(dip, e.inclination);
}

TEST(WorldMagneticModel, DecimalYear) {
  struct Case {
    int y, m, d;
    double t;
  };
  // The fraction counts the days already past. 1 March 2012 follows 31 + 29 = 60 days of 366,
  // while 2100 is no leap year and gives 31 + 28 = 59 of 365. Months 0 and 13 are treated as
  // January, so 2016-13-5 is 4 / 366.
  const Case cases[] = {{2012, 3, 1, 2012 + 60.0 / 366},  {2012, 2, 15, 2012 + 45.0 / 366},
                        {2100, 3, 1, 2100 + 59.0 / 365},  {2000, 3, 1, 2000 + 60.0 / 366},
                        {2015, 1, 1, 2015.0},             {2015, 12, 31, 2015 + 364.0 / 365},
                        {2016, 13, 5, 2016 + 4.0 / 366},  {2016, 0, 1, 2016.0}};
  for (const Case& c : cases) EXPECT_EQ(wmmDecimalYear(c.y, c.m, c.d), c.t) << c.y << "-" << c.m << "-" << c.d;
}

TEST(WorldMagneticModel, SetChoice) {
  struct Case {
    int year;
    const WmmTable* set;
  };
  // Years outside the sets take the nearest one, so 1900 gets the first and 2023 the last. A year
  // shared by two sets goes to the newer: 2010 ends the first set but selects the second.
  const Case cases[] = {{2004, &g_wmmTables[0]}, {2000, &g_wmmTables[0]}, {2005, &g_wmmTables[0]},
                        {2009, &g_wmmTables[0]}, {2010, &g_wmmTables[1]}, {2015, &g_wmmTables[2]},
                        {2020, &g_wmmTables[2]}, {2023, &g_wmmTables[2]}, {1900, &g_wmmTables[0]}};
  for (const Case& c : cases) EXPECT_EQ(wmmTableForYear(c.year), c.set) << c.year;
  // 2023 uses the 2015 set 8 years past its epoch, 2000 the 2005 set before its epoch.
  const Result r2023 = run(&g_wmmTable20152020, 40, 20, 0, wmmDecimalYear(2023, 1, 1));
  EXPECT_NEAR(estimateDeclination(2023, 1, 1, 40, 20, 0), r2023.d, 1e-12);
  const Result r2000 = run(&g_wmmTable20052010, 40, 20, 0, 2000.0);
  EXPECT_NEAR(estimateDeclination(2000, 1, 1, 40, 20, 0), r2000.d, 1e-12);
}

TEST(WorldMagneticModel, GridVariationFrom55Degrees) {
  EarthMagFieldEstimation e;
  earthMagModel(2016, 1, 1, zorvek::Vector3(54.9, 10, 0), e, EarthMagFieldEstimation::None);
  // Below 55 degrees of latitude the grid variation is not defined for this model and -999 marks
  // that.
  EXPECT_EQ(e.gridVariation, -999.0);
  struct Case {
    double lat, lon;
  };
  for (const Case& c : {Case{55, 10}, Case{55, -10}, Case{-55, 100}, Case{-70, -170}, Case{80, 170}}) {
    earthMagModel(2016, 1, 1, zorvek::Vector3(c.lat, c.lon, 0), e, EarthMagFieldEstimation::None);
    // Longitude is subtracted in the north and added in the south, then the result is brought into
    // -180 to 180. With a declination of -30, for example, 80 N 170 E would give -200, which
    // becomes 160.
    double gv = c.lat > 0 ? e.declination - c.lon : e.declination + c.lon;
    if (gv > 180) gv -= 360;
    if (gv < -180) gv += 360;
    EXPECT_NEAR(e.gridVariation, gv, 1e-12) << c.lat << " " << c.lon;
  }
}

TEST(WorldMagneticModel, PositionOfFourElementsThrowsAndLeavesResult) {
  EarthMagFieldEstimation e;
  // Four different values, so that any result written before the exception shows up in the checks
  // at the end.
  e.declination = 1, e.inclination = 2, e.intensity = 3, e.gridVariation = 4;
  zorvek::Vector p(4);
  try {
    earthMagModel(2016, 1, 1, p, e, EarthMagFieldEstimation::None);
    FAIL() << "no exception";
  } catch (const ZvException& ex) {
    EXPECT_EQ(ex.resultValue(), 256);
    const std::string tail = "Source vector too large";
    // Only the end of the text is compared, which leaves the wording in front of it free.
    EXPECT_EQ(ex.text().substr(ex.text().size() - tail.size()), tail) << ex.text();
  }
  EXPECT_EQ(e.declination, 1);
  EXPECT_EQ(e.inclination, 2);
  EXPECT_EQ(e.intensity, 3);
  EXPECT_EQ(e.gridVariation, 4);
}

TEST(WorldMagneticModel, JournalsExtrapolationBeyondFiveYears) {
  const std::string file = testing::TempDir() + "geomag_journal.log";
  // The journal is a global, so the previous one is kept and put back after the second model call.
  Journaller* saved = gJournal;
  gJournal = new Journaller(file.c_str(), true, ALERT);
  EarthMagFieldEstimation e;
  earthMagModel(2019, 12, 31, zorvek::Vector3(40, 20, 0), e, EarthMagFieldEstimation::None);
  // Takes the file's contents between the two calls. The last day of 2019 lies 4.997 years past
  // the epoch, just inside the five years, so nothing about extrapolation may appear yet.
  const std::string before = [&] {
    gJournal->flush();
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  earthMagModel(2023, 6, 1, zorvek::Vector3(40, 20, 0), e, EarthMagFieldEstimation::None);
  // The journal is deleted before the file is read again, because the flush above covered only the
  // first call.
  delete gJournal;
  gJournal = saved;
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(before.find("extrapolating"), std::string::npos);
  // 1 June 2023 is 8 + 151 / 365, about 8.41 years past 2015. The expected text stops at the
  // decimal point so as not to depend on the digits printed.
  EXPECT_NE(s.str().find("[ALERT] earthMagModel extrapolating the magnetic model of epoch 2015 by 8."),
            std::string::npos)
      << s.str();
  std::remove(file.c_str());
}
