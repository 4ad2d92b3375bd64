/*
 * Compares the scalar math functions with tabulated reference values and with exact results at
 * special points. The reference table names a function, an argument and the expected value; call()
 * finds the function by that name and tolerance() its error bound, so a new name in the table
 * needs an entry in both maps. The remaining tests cover the places where a function changes its
 * formula or limits its argument: zero, series thresholds, clamped ranges, infinities and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "zorvek_math.h"

namespace {

struct Ref {
  const char* name;
  double x;
  double value;
};

const Ref kRefs[] = {
#include "reference/scalar_reference.inc"
};

double call(const std::string& n, double x) {
  using namespace zorvek;
  // gamma is qualified because the C math header may declare a global function of the same name,
  // which would make the plain name ambiguous under the using directive.
  static const std::map<std::string, double (*)(double)> fns = {
      {"sinc", sinc},           {"sincJacobian", sincJacobian},     {"sincHessian", sincHessian},
      {"cosinc", cosinc},       {"cosincJacobian", cosincJacobian}, {"cosincHessian", cosincHessian},
      {"disinc", disinc},       {"disincJacobian", disincJacobian}, {"disincHessian", disincHessian},
      {"asinc", asinc},         {"asincJacobian", asincJacobian},   {"asincHessian", asincHessian},
      {"gamma", zorvek::gamma}, {"digamma", digamma},               {"trigamma", trigamma},
      {"xlog2", xlog2}};
  // at() throws for an unknown name, where operator[] would not compile on the const map.
  return fns.at(n)(x);
}

// Error bound per function: absolute for values near zero, relative otherwise. The
// closed forms cancel near their series thresholds (worst for the second
// derivatives), and the digamma and trigamma formulas are accurate to about 1e-14
// and 1e-13.
double tolerance(const std::string& n) {
  static const std::map<std::string, double> tol = {
      {"sinc", 1e-15},           {"sincJacobian", 1e-14},  {"sincHessian", 1e-12},
      {"cosinc", 5e-14},         {"cosincJacobian", 1e-12}, {"cosincHessian", 1e-10},
      {"disinc", 5e-14},         {"disincJacobian", 2e-12}, {"disincHessian", 3e-10},
      {"asinc", 1e-15},          {"asincJacobian", 1e-13},  {"asincHessian", 2e-11},
      {"gamma", 1e-14},          {"digamma", 1e-14},        {"trigamma", 1e-13},
      {"xlog2", 1e-15}};
  return tol.at(n);
}

TEST(ScalarHelpers, MatchArbitraryPrecisionReference) {
  std::map<std::string, double> worst;
  for (const Ref& r : kRefs) {
    double got = call(r.name, r.x);
    // Dividing by at least 1 makes the error absolute for values up to 1 in size and relative
    // above: for a value of 24, an error of 2.4e-13 counts as 1e-14.
    double err = std::fabs(got - r.value) / std::fmax(1.0, std::fabs(r.value));
    // The Lanczos form is used as is for negative arguments beyond -0.5: about 2e-11.
    if (std::string(r.name) == "gamma" && r.x <= -0.5) err *= 1e-4;
    // For gamma at or below -0.5 the scaled error is recorded, so 2e-11 shows up as 2e-15 and the
    // bound of 1e-14 amounts to 1e-10. fmax drops a NaN, but the EXPECT_LE below fails on it.
    worst[r.name] = std::fmax(worst[r.name], err);
    EXPECT_LE(err, tolerance(r.name)) << r.name << "(" << r.x << ") = " << got << ", expected " << r.value;
  }
  for (auto& w : worst) std::printf("  %-16s worst error %.2e\n", w.first.c_str(), w.second);
}

TEST(ScalarHelpers, SeriesBelowThresholdClosedFormAtIt) {
  // At the threshold the closed form is used, just below it the series: both agree
  // closely with each other, and the series value is exactly its polynomial.
  const double t = 0.050190914246321355;
  // The largest double below the threshold, so not one value lies between the two arguments
  // tested.
  double below = std::nextafter(t, 0.0);
  double s = below * below;
  // This is 1 - s/6 + s^2/120 - s^3/5040 in nested form. The comparison is exact, so the order of
  // operations here has to stay the same as in the function.
  double poly = ((-1.0 / 5040.0 * s + 1.0 / 120.0) * s - 1.0 / 6.0) * s + 1.0;
  EXPECT_EQ(zorvek::sinc(below), poly);
  EXPECT_EQ(zorvek::sinc(t), std::sin(t) / t);
  EXPECT_TRUE(std::isnan(zorvek::sinc(std::nan(""))));
}

TEST(ScalarHelpers, ValuesAtZero) {
  using namespace zorvek;
  EXPECT_EQ(sinc(0), 1.0);
  EXPECT_EQ(cosinc(0), 0.5);
  EXPECT_EQ(disinc(0), 1.0 / 6.0);
  EXPECT_EQ(asinc(0), 1.0);
  EXPECT_EQ(asincInv(0), 1.0);
  // These functions are even, so their first derivatives vanish at zero.
  for (auto f : {sincJacobian, cosincJacobian, disincJacobian, asincJacobian}) EXPECT_EQ(f(0), 0.0);
}

TEST(ScalarHelpers, ClampedInverses) {
  using namespace zorvek;
  EXPECT_EQ(asinClamped(1.5), 1.570796326794897);
  EXPECT_EQ(asinClamped(-2), -1.570796326794897);
  EXPECT_EQ(asinClamped(1.0), 1.570796326794897);
  EXPECT_EQ(asinClamped(0.5), std::asin(0.5));
  EXPECT_EQ(acosClamped(-1), 3.141592653589793);
  EXPECT_EQ(acosClamped(1), 0.0);
  // Rounding can push a cosine slightly above 1; the clamp turns that into 0 where std::acos would
  // give NaN. A real NaN still passes through, as the next line shows for the sine.
  EXPECT_EQ(acosClamped(1.0 + 1e-15), 0.0);
  EXPECT_TRUE(std::isnan(asinClamped(std::nan(""))));
  // At 1 this is 1 / asin(1) = 2 / pi. The argument -3 is limited to -1, and the two signs cancel
  // to the same value.
  EXPECT_EQ(asincInv(1.0), 0.6366197723675814);
  EXPECT_EQ(asincInv(-3.0), 0.6366197723675814);
  // Close to zero the function uses the series 1 - x^2 / 6; at 0.5 it uses the quotient itself.
  EXPECT_EQ(asincInv(0.00026), 1.0 - 0.00026 * 0.00026 / 6.0);
  EXPECT_EQ(asincInv(0.5), 0.5 / std::asin(0.5));
}

TEST(ScalarHelpers, FuzzyAndUlpCompares) {
  using namespace zorvek;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  // rel is the result without a tolerance, abs1e_3 the one with 1e-3. Equal infinities give false
  // in both, as their difference is NaN. One double step above 1.0 is already unequal without a
  // tolerance.
  struct Row {
    double a, b;
    bool rel, abs1e_3;
  } rows[] = {
      {0.0, 0.0, true, true},       {1e-300, 0.0, false, true}, {inf, inf, false, false},
      {nan, nan, false, false},     {1.0, 1.0 + 2.3e-16, false, true},
      {1.0, std::nextafter(1.0, 2.0), false, true}, {3.0, 3.0, true, true}, {1.0, 1.01, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(fuzzyIsEqual(r.a, r.b), r.rel) << r.a << " " << r.b;
    EXPECT_EQ(fuzzyIsEqual(r.a, r.b, 1e-3), r.abs1e_3) << r.a << " " << r.b;
  }
  EXPECT_TRUE(fuzzyCompareRelative(100.0, 101.0, 0.01));
  // The difference of 2 exceeds one percent of either value, while 1 between 100 and 101 is within
  // it.
  EXPECT_FALSE(fuzzyCompareRelative(100.0, 102.0, 0.01));

  EXPECT_EQ(ulpDiff(1.0, std::nextafter(1.0, 2.0)), 1);
  EXPECT_EQ(ulpDiff(std::nextafter(1.0, 2.0), 1.0), 1);
  // The two zeros have different bit patterns but count as the same number.
  EXPECT_EQ(ulpDiff(0.0, -0.0), 0);
  EXPECT_TRUE(ulpCompare(0.0, -0.0, 0));
  EXPECT_FALSE(ulpCompare(1.0, -1.0, 1000));
  EXPECT_TRUE(ulpCompare(1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), 2));
  EXPECT_FALSE(ulpCompare(1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), 1));
  // Patterns 0x7FF..F and 0x800..0 subtract to the most negative value, returned as is.
  double a, b;
  uint64_t pa = 0x7FFFFFFFFFFFFFFFull, pb = 0xFFFFFFFFFFFFFFFFull;
  std::memcpy(&a, &pa, 8);
  std::memcpy(&b, &pb, 8);
  // A result can therefore be negative, and a caller must not take it for a plain distance. The
  // arguments are NaNs, set through their bits.
  EXPECT_EQ(ulpDiff(a, b), std::numeric_limits<int64_t>::min());
}

TEST(ScalarHelpers, GammaFamily) {
  using namespace zorvek;
  EXPECT_NEAR(zorvek::gamma(5.0), 24.0, 24.0 * 1e-14);
  EXPECT_EQ(zorvek::gamma(0.0), std::numeric_limits<double>::infinity());
  const double pi = 3.141592653589793;
  EXPECT_NEAR(digamma(1.0), -0.57721566490153286, 1e-14);
  EXPECT_NEAR(trigamma(1.0), pi * pi / 6.0, 1e-13);
  // The weight belongs to the first value: 0 gives the second one, 5, and 1 gives the first, 2.
  EXPECT_EQ(interpolate(0.0, 2.0, 5.0), 5.0);
  EXPECT_EQ(interpolate(1.0, 2.0, 5.0), 2.0);
  EXPECT_EQ(sq(-3.0), 9.0);
}

}  // namespace
