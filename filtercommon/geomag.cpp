// The World Magnetic Model: set choice, decimal years and the synthesis routine.
#include "geomag.h"

#include <cmath>
#include <cstdlib>

#include "journaller.h"

namespace {

#include "wmm_coefficients.inc"

const double kGeoDegToRad = 0.017453292519943295;
const double kGeoRadToDeg = 57.29577951308232;
// Reference intensity of RelativeIntensity, nT.
const double kReferenceIntensity = 48913.0;
// Extrapolating a set further than this past its epoch is journalled.
const double kExtrapolationWarningYears = 5.0;

const int kMaxOrder = 12;
// Degree and order both run from 0 to 12, so the square arrays need 13 entries a side.
const int kDim = kMaxOrder + 1;

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// The count follows from the array, so adding coefficients needs no second edit. The extern
// declarations in the header give these constants external linkage, which constexpr alone would
// not.
constexpr WmmTable g_wmmTable20052010 = {sizeof(kWmm2005) / sizeof(kWmm2005[0]), 2005, 2010, kWmm2005};
constexpr WmmTable g_wmmTable20102015 = {sizeof(kWmm2010) / sizeof(kWmm2010[0]), 2010, 2015, kWmm2010};
constexpr WmmTable g_wmmTable20152020 = {sizeof(kWmm2015) / sizeof(kWmm2015[0]), 2015, 2020, kWmm2015};
constexpr WmmTable g_wmmTables[] = {g_wmmTable20052010, g_wmmTable20102015, g_wmmTable20152020,
                                {0, 0, 0, nullptr}};

// Examples: 2010 lies in two sets and gets the one starting in 2010; 2022 lies in none and gets
// the 2015 set, 2 years past its end; 2000 gets the 2005 set. The result is null only for an empty
// list.
const WmmTable* wmmTableForYear(int year) {
  const WmmTable* covering = nullptr;
  const WmmTable* nearest = nullptr;
  long nearestDistance = 0;
  for (const WmmTable* t = g_wmmTables; t->count != 0; ++t) {
    // Both ends are inclusive, so a year where two sets meet matches both, and the later start
    // decides.
    if (t->startYear <= year && year <= t->endYear) {
      if (!covering || t->startYear > covering->startYear) covering = t;
      continue;
    }
    const long distance = year < t->startYear ? static_cast<long>(t->startYear) - year
                                              : static_cast<long>(year) - t->endYear;
    if (!nearest || distance < nearestDistance) {
      nearest = t;
      nearestDistance = distance;
    }
  }
  return covering ? covering : nearest;
}

// 1 July 2016 is day 183 of a leap year, so the result is 2016 + 182 / 366, about 2016.497. The
// day is not limited to the month: 32 January counts as 1 February.
double wmmDecimalYear(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = isLeapYear(year);
  if (month < 1 || month > 12) month = 1;
  int dayOfYear = day;
  for (int i = 0; i < month - 1; ++i) dayOfYear += kDays[i] + (i == 1 && leap ? 1 : 0);
  return year + (dayOfYear - 1) / (leap ? 366.0 : 365.0);
}

void earthMagModel(int year, int month, int day, const zorvek::Vector& position,
                   EarthMagFieldEstimation& result, EarthMagFieldEstimation::Options options) {
  const WmmTable* table = wmmTableForYear(year);
  // Copying into a fixed-size vector comes before anything is written to the result, and the copy
  // can be rescaled without touching the caller's position.
  zorvek::Vector3 pos(position);
  // Callers give metres, E0000::run() takes kilometres.
  pos[2] /= 1000.0;
  const double t = wmmDecimalYear(year, month, day);
  // This only logs; the field is still computed. The test uses the decimal year, so mid-2020 with
  // the 2015 set is about 5.5 years and is logged although that set covers 2020.
  if (t - table->startYear > kExtrapolationWarningYears)
    JLOG(ALERT, "extrapolating the magnetic model of epoch " << table->startYear << " by "
                    << t - table->startYear << " years");
  E0000().run(kMaxOrder, table, pos, t, &result.declination, &result.inclination,
              &result.intensity, &result.gridVariation);
  // Scaled before the vector is built, so with both options set fieldVector is relative too.
  if (options & EarthMagFieldEstimation::RelativeIntensity) result.intensity /= kReferenceIntensity;
  if (options & EarthMagFieldEstimation::FieldVector) {
    // North, east, down: the model's X, Y and Z (a right-handed frame).
    const double d = result.declination * kGeoDegToRad, i = result.inclination * kGeoDegToRad;
    // Needs the 3 elements sized by the caller. The down part takes a minus sign because
    // inclination is negative below the horizon: 50000 nT at -60 degrees gives 25000 horizontal
    // and about +43301 down.
    result.fieldVector[0] = result.intensity * std::cos(i) * std::cos(d);
    result.fieldVector[1] = result.intensity * std::cos(i) * std::sin(d);
    result.fieldVector[2] = -result.intensity * std::sin(i);
  }
}

namespace {
EarthMagFieldEstimation estimate(int year, int month, int day, double latitude, double longitude,
                                 double altitude) {
  EarthMagFieldEstimation r;
  // No options are passed, so the unsized fieldVector of the local result is never written.
  earthMagModel(year, month, day, zorvek::Vector3(latitude, longitude, altitude), r,
                EarthMagFieldEstimation::None);
  return r;
}
}  // namespace

// Runs the full synthesis for one number, as does estimateDipAngle(); a caller that needs both
// angles gets them from one earthMagModel() call.
double estimateDeclination(int year, int month, int day, double latitude, double longitude,
                           double altitude) {
  return estimate(year, month, day, latitude, longitude, altitude).declination;
}

double estimateDipAngle(int year, int month, int day, double latitude, double longitude,
                        double altitude) {
  return estimate(year, month, day, latitude, longitude, altitude).inclination;
}

// Loads and normalises the coefficients, converts the position to geocentric coordinates, sums the
// series in that frame, then turns the vector back to the local vertical and derives the angles.
// The table and the four output pointers must be valid.
void E0000::run(int maxDegree, const WmmTable* table, const zorvek::Vector3& position, double time,
                double* declination, double* inclination, double* intensity,
                double* gridVariation) {
  const int maxord = maxDegree < 0 ? 0 : (maxDegree > kMaxOrder ? kMaxOrder : maxDegree);
  double c[kDim][kDim] = {}, cd[kDim][kDim] = {}, k[kDim][kDim] = {};
  double snorm[kDim][kDim] = {};  // [m][n]
  double fn[kDim] = {}, fm[kDim] = {};

  // Coefficients: g of (n, m) at [m][n], h at [n][m - 1].
  for (uint64_t i = 0; i < table->count; ++i) {
    const WmmCoefficient& r = table->coefficients[i];
    // Skips records that would index outside the arrays or do not belong to the triangle m <= n.
    if (r.m > r.n || r.n > kMaxOrder) continue;
    c[r.m][r.n] = r.g;
    cd[r.m][r.n] = r.gDot;
    // Order 0 has no sine term, and its h would land at index -1. For m > 0 the two halves do not
    // collide: for n = 2, m = 1, g sits at [1][2] and h at [2][0].
    if (r.m > 0) {
      c[r.n][r.m - 1] = r.h;
      cd[r.n][r.m - 1] = r.hDot;
    }
  }

  // Schmidt semi-normalisation folded into the coefficients; recursion constants.
  snorm[0][0] = 1.0;
  for (int n = 1; n <= maxord; ++n) {
    // Gives 1, 1.5 and 2.5 for degrees 1, 2 and 3: the factors that turn the recursion's
    // polynomials, whose leading coefficient is 1, into Legendre polynomials.
    snorm[0][n] = snorm[0][n - 1] * (2.0 * n - 1.0) / n;
    // The factor 2 of orders above 0 must enter once, at m = 1; later orders build on that value,
    // so j drops to 1. For n = 2, m = 1: 1.5 * sqrt(2 * 2 / 3) = sqrt(3).
    double j = 2.0;
    for (int m = 0; m <= n; ++m) {
      k[m][n] = ((n - 1.0) * (n - 1.0) - m * m) / ((2.0 * n - 1.0) * (2.0 * n - 3.0));
      if (m > 0) {
        const double flnmj = ((n - m + 1.0) * j) / (n + m);
        snorm[m][n] = snorm[m - 1][n] * std::sqrt(flnmj);
        j = 1.0;
        c[n][m - 1] *= snorm[m][n];
        cd[n][m - 1] *= snorm[m][n];
      }
      c[m][n] *= snorm[m][n];
      cd[m][n] *= snorm[m][n];
    }
    // The factors left by differentiating the potential: n + 1 from the radius, the order from the
    // longitude.
    fn[n] = n + 1.0;
    fm[n] = n;
  }
  k[1][1] = 0.0;

  // Years since the epoch, negative for a date before it.
  const double dt = time - table->startYear;

  // Geodetic to geocentric on the WGS-84 ellipsoid (single-precision radii).
  const double a = static_cast<float>(6378.137), b = static_cast<float>(6356.7523142);
  // The model's own reference radius, not an ellipsoid axis; the series is in powers of re / r.
  const double re = static_cast<float>(6371.2);
  const double a2 = a * a, b2 = b * b, c2 = a2 - b2, a4 = a2 * a2, b4 = b2 * b2, c4 = a4 - b4;
  const double glat = position[0], glon = position[1], alt = position[2];
  const double rlat = glat * kGeoDegToRad, rlon = glon * kGeoDegToRad;
  const double srlat = std::sin(rlat), crlat = std::cos(rlat);
  const double srlat2 = srlat * srlat, crlat2 = crlat * crlat;
  const double q = std::sqrt(a2 - c2 * srlat2);
  const double q1 = alt * q;
  const double q2 = ((q1 + a2) / (q1 + b2)) * ((q1 + a2) / (q1 + b2));
  // ct and st are the cosine and sine of the geocentric colatitude. At latitude 90, ct rounds to
  // exactly 1 and st to exactly 0, which the pole tests below rely on.
  const double ct = srlat / std::sqrt(q2 * crlat2 + srlat2);
  const double st = std::sqrt(1.0 - ct * ct);
  const double r = std::sqrt(alt * alt + 2.0 * q1 + (a4 - c4 * srlat2) / (q * q));
  const double d = std::sqrt(a2 * crlat2 + b2 * srlat2);
  // Cosine and sine of the angle between the geocentric and the geodetic vertical, kept for the
  // rotation after the sum.
  const double ca = (alt + d) / r;
  const double sa = c2 * crlat * srlat / (r * d);

  double sp[kDim] = {}, cp[kDim] = {};
  cp[0] = 1.0;
  sp[1] = std::sin(rlon);
  cp[1] = std::cos(rlon);
  // Sines and cosines of m times the longitude by the angle-addition formulas, from a single sin
  // and cos call.
  for (int m = 2; m <= maxord; ++m) {
    sp[m] = sp[1] * cp[m - 1] + cp[1] * sp[m - 1];
    cp[m] = cp[1] * cp[m - 1] - sp[1] * sp[m - 1];
  }

  double p[kDim][kDim] = {}, dp[kDim][kDim] = {};  // [m][n]
  double pp[kDim] = {};
  p[0][0] = 1.0;
  pp[0] = 1.0;
  const double aor = re / r;
  double ar = aor * aor;
  double br = 0.0, bt = 0.0, bp = 0.0, bpp = 0.0;
  for (int n = 1; n <= maxord; ++n) {
    // ar starts at the square, so degree n uses (re / r) to the power n + 2: the cube for n = 1.
    ar *= aor;
    for (int m = 0; m <= n; ++m) {
      if (n == m) {
        p[m][n] = st * p[m - 1][n - 1];
        dp[m][n] = st * dp[m - 1][n - 1] + ct * p[m - 1][n - 1];
      } else if (n == 1 && m == 0) {
        p[m][n] = ct * p[m][n - 1];
        dp[m][n] = ct * dp[m][n - 1] - st * p[m][n - 1];
      } else {
        // For m = n - 1 the function two degrees down would have an order above its degree, so it
        // counts as 0. For n = 2, m = 0, k is 1/3 and p becomes ct * ct - 1/3.
        const double p2 = m > n - 2 ? 0.0 : p[m][n - 2];
        const double dp2 = m > n - 2 ? 0.0 : dp[m][n - 2];
        p[m][n] = ct * p[m][n - 1] - k[m][n] * p2;
        dp[m][n] = ct * dp[m][n - 1] - st * p[m][n - 1] - k[m][n] * dp2;
      }
      // g and h at the requested date; the rates carry the same normalisation, so they can be
      // added directly.
      const double g = c[m][n] + dt * cd[m][n];
      const double h = m > 0 ? c[n][m - 1] + dt * cd[n][m - 1] : 0.0;
      const double par = ar * p[m][n];
      double t1, t2;
      if (m == 0) {
        t1 = g * cp[m];
        t2 = g * sp[m];
      } else {
        t1 = g * cp[m] + h * sp[m];
        t2 = g * sp[m] - h * cp[m];
      }
      // bt points south, bp east and br outward. t2 is the longitude derivative of t1 without its
      // factor -m, which fm and the sign of the sum supply.
      bt -= ar * t1 * dp[m][n];
      bp += fm[m] * t2 * par;
      br += fn[n] * t1 * par;
      // At a geographic pole the east component comes from the m = 1 terms.
      if (st == 0.0 && m == 1) {
        // pp stands for p / st at order 1, which stays finite at the pole while p itself is 0
        // there.
        pp[n] = n == 1 ? pp[n - 1] : ct * pp[n - 1] - k[m][n] * pp[n - 2];
        bpp += fm[m] * t2 * ar * pp[n];
      }
    }
  }
  // Away from the poles the east sum still needs its division by st; at a pole that would be 0 /
  // 0.
  bp = st == 0.0 ? bpp : bp / st;

  // Rotates the southward and outward sums by the angle of ca and sa into north (bx) and down (bz)
  // at the geodetic position.
  const double bx = -bt * ca - br * sa;
  const double by = bp;
  const double bz = bt * sa - br * ca;
  const double bh = std::sqrt(bx * bx + by * by);
  const double ti = std::sqrt(bh * bh + bz * bz);
  const double dec = std::atan2(by, bx) * kGeoRadToDeg;
  const double dip = std::atan2(-bz, bh) * kGeoRadToDeg;

  // Near the poles the longitude is taken out of the declination and the result wrapped into -180
  // to 180: latitude 80, longitude 170 and declination -20 give -190, hence 170.
  double gv = -999.0;
  if (std::fabs(glat) >= 55.0) {
    if (glat > 0.0 && glon >= 0.0) gv = dec - glon;
    if (glat > 0.0 && glon < 0.0) gv = dec + std::fabs(glon);
    if (glat < 0.0 && glon >= 0.0) gv = dec + glon;
    if (glat < 0.0 && glon < 0.0) gv = dec - std::fabs(glon);
    if (gv > 180.0) {
      gv -= 360.0;
    } else if (gv < -180.0) {
      gv += 360.0;
    }
  }
  *declination = dec;
  *inclination = dip;
  *intensity = ti;
  *gridVariation = gv;
}
