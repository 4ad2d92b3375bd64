// Navigation and attitude helpers: initial orientation, first-order integration,
// gravity, earth rate, Gauss-Markov coefficients and the range tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fusacommon.h"

using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

const double kPi = 3.14159265358979323846;

Vector3 mulMat(const Matrix3x3& R, const Vector3& v) {
  Vector3 o;
  o.setMatMulVec(R, v);
  return o;
}

}  // namespace

TEST(OrientAccMag, WorkedExampleInBothFrames) {
  // At rest the accelerometer reads +9.81 along the body's up axis, here z. The field points along
  // x and down, so x is magnetic north and y is west.
  const Vector3 a(0, 0, 9.81), m(1, 0, -1);
  Matrix3x3 R;
  orientAccMag(a, m, 0.0, false, R);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R(i, j), i == j ? 1.0 : 0.0, 1e-15);
  orientAccMag(a, m, 0.0, true, R);
  // The columns are the body axes in east-north-up: x, which is north, becomes (0, 1, 0), and y,
  // which is west, becomes (-1, 0, 0).
  const double enu[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R(i, j), enu[i][j], 1e-15);
}

TEST(OrientAccMag, UpAxisAndMagneticNorthForArbitrarySamples) {
  // R·a points up; R·m lies in the vertical plane of magnetic north, which is the
  // declination east of true north.
  const Vector3 samples[][2] = {{{0.3, -2.0, 9.5}, {20.0, 5.0, -40.0}},
                                {{-9.0, 1.0, 3.0}, {-3.0, 30.0, 10.0}},
                                {{0.0, 9.81, 0.0}, {10.0, -20.0, 30.0}}};
  for (const auto& s : samples) {
    for (double decl : {0.0, 0.3, -1.2}) {
      for (bool enu : {false, true}) {
        Matrix3x3 R;
        orientAccMag(s[0], s[1], decl, enu, R);
        Vector3 up = mulMat(R, s[0]);
        up.setNormalizeSelf();
        EXPECT_NEAR(up[2], 1.0, 1e-14);
        const Vector3 h = mulMat(R, s[1]);
        // Horizontal heading of the field, measured from north towards east.
        const double north = enu ? h[1] : h[0], east = enu ? h[0] : -h[1];
        EXPECT_NEAR(std::atan2(east, north), decl, 1e-12);
        // R is a rotation.
        Matrix3x3 rrt;
        rrt.setMatMulTransMat(R, R);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(rrt(i, j), i == j ? 1.0 : 0.0, 1e-14);

        Quaternion q;
        orientAccMag(s[0], s[1], decl, enu, q);
        // q and -q are the same rotation. The overload settles on w >= 0, so equal inputs cannot
        // flip the sign of the result.
        EXPECT_GE(q.w, 0.0);
        Matrix3x3 Rq;
        Rq.setQuat(q);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(Rq(i, j), R(i, j), 1e-14);
        // The function called here has no frame flag and uses x as north, so it can be compared
        // only with the non-ENU result. Note that it takes the declination last, after the output.
        if (!enu) {
          Quaternion qx;
          computeOrientationFromAccMagXNorth(s[0], s[1], qx, decl);
          EXPECT_TRUE(qx.isEqual(q, 1e-14));
        }
      }
    }
  }
}

TEST(OrientAccMag, FieldAlongGravityGivesZeroHorizontalRows) {
  Matrix3x3 R;
  // A vertical field has no horizontal part, so north is undefined. The first two rows become zero
  // instead of NaN, and the result is not a rotation; only the up row can be used.
  orientAccMag(Vector3(0, 0, 9.81), Vector3(0, 0, -5), 0.0, false, R);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(R(i, j), 0.0);
  EXPECT_EQ(R(2, 2), 1.0);
}

TEST(IntegrateOmegaOneStep, FirstOrderIncrementOnTheRight) {
  const Vector3 w(0.4, -1.0, 2.0);
  const double dt = 0.01;
  // The components already have unit norm: 0.64 + 0.04 + 0.16 + 0.16 = 1.
  Quaternion q(0.8, 0.2, -0.4, 0.4, true), dq;
  const Quaternion q0 = q;
  integrateOmegaOneStep(w, q, dq, dt);
  // The vector part is ω·dt/2, so 0.4·0.01/2 = 0.002, and the last argument asks for
  // normalisation. No sine or cosine is involved, which holds only for small angles.
  const Quaternion expected(1.0, 0.002, -0.005, 0.01, true);
  EXPECT_TRUE(dq.isEqual(expected, 1e-15));
  // The increment belongs on the right, as for rates measured in the body frame. The reversed
  // product would be a different orientation.
  EXPECT_TRUE(q.isEqual(zorvek::quatMul(q0, expected), 1e-15));
}

TEST(GravityIgf1980, FormulaValues) {
  double g;
  gravityIgf1980(Vector3(0, 0, 0), g);
  // On the equator at height 0 both sine terms and the height term vanish, so the constant must
  // come back exactly. It is negative because the vertical axis points up.
  EXPECT_EQ(g, -9.780327);
  // Against the formula written with sin²(2φ).
  for (double lat : {-90.0, -45.0, 12.5, 52.0, 90.0}) {
    for (double h : {0.0, 1000.0, -400.0}) {
      // Latitude is in degrees and height enters linearly: 1000 m raise the value by 0.003086,
      // which makes gravity weaker. The longitude 123 must have no effect.
      gravityIgf1980(Vector3(lat, 123.0, h), g);
      const double phi = lat * kPi / 180;
      const double s2 = std::sin(phi) * std::sin(phi), s22 = std::sin(2 * phi) * std::sin(2 * phi);
      EXPECT_NEAR(g, 3.086e-6 * h - 9.780327 * (1 + 0.0053024 * s2 - 5.8e-6 * s22), 1e-14);
    }
  }
  gravityIgf1980(Vector3(90, 0, 0), g);
  // At the pole sin²(2φ) is zero and sin²φ is 1, so only the 0.0053024 term remains, about
  // -9.8322.
  EXPECT_NEAR(g, -9.780327 * 1.0053024, 1e-14);
}

TEST(EarthRotation, NorthAndUpComponents) {
  // One turn in 86400 s, about 7.27e-5 rad/s.
  const double omega = 2 * kPi / 86400;
  Vector v(3);
  for (double lat : {0.0, 45.0, -30.0, 90.0}) {
    computeEarthRotationInLtp(lat, v);
    EXPECT_NEAR(v[0], omega * std::cos(lat * kPi / 180), 1e-18);
    // The rotation axis lies in the north-up plane, so the middle component must be exactly zero.
    // South of the equator the up component turns negative.
    EXPECT_EQ(v[1], 0.0);
    EXPECT_NEAR(v[2], omega * std::sin(lat * kPi / 180), 1e-18);
  }
}

TEST(FirstOrderLowpass, CoefficientsOfTheStationaryProcess) {
  double a, b;
  getFirstOrderLowpassFilterCoefs(2.0, 0.5, 0.01, a, b);
  // a = exp(-dt/T) with T = 2 and dt = 0.01, about 0.99501. b = σ·sqrt(1 - a²), about 0.0499 for σ
  // = 0.5, keeps the variance at σ², since a²σ² + b² = σ².
  EXPECT_NEAR(a, std::exp(-0.005), 1e-15);
  EXPECT_NEAR(b, 0.5 * std::sqrt(1 - a * a), 1e-16);
  getFirstOrderLowpassFilterCoefs(2.0, 0.0, 0.01, a, b);
  EXPECT_EQ(b, 0.0);
  // The sign of the deviation is dropped, so a negative input still gives a positive noise gain.
  getFirstOrderLowpassFilterCoefs(2.0, -0.5, 0.01, a, b);
  EXPECT_GT(b, 0.0);
  // NaN must come through to b, so that a bad input stays visible instead of turning into zero
  // noise.
  getFirstOrderLowpassFilterCoefs(2.0, std::numeric_limits<double>::quiet_NaN(), 0.01, a, b);
  EXPECT_TRUE(std::isnan(b));
}

TEST(LatLongAltSanityCheck, KeepsPlausibleAndReplacesImplausiblePositions) {
  struct Case {
    double lat, lon, alt;
    bool kept;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limits ±90, ±360 and ±1e6 are themselves still valid. All three values at exactly zero
  // count as no position, while (0, 0, 1) is kept. A NaN latitude fails each comparison and so
  // passes unchanged.
  const Case cases[] = {{0, 0, 1, true},        {90, -360, -1000000, true}, {-90, 360, 1000000, true},
                        {0, 0, 0, false},       {91, 0, 0, false},          {-90.5, 10, 0, false},
                        {10, 360.1, 0, false},  {10, -361, 0, false},       {10, 10, 1000001, false},
                        {10, 10, -1e7, false},  {nan, 10, 0, true}};
  for (const Case& c : cases) {
    Vector3 p(c.lat, c.lon, c.alt);
    latLongAltSanityCheck(p);
    if (c.kept) {
      // NaN is unequal to itself, so the kept NaN needs its own test.
      EXPECT_TRUE(std::isnan(c.lat) ? std::isnan(p[0]) : p[0] == c.lat) << c.lat;
      EXPECT_EQ(p[1], c.lon);
      EXPECT_EQ(p[2], c.alt);
    } else {
      // One bad value replaces the whole position: latitude and longitude take the defaults and
      // height becomes 0, even where the other two were plausible.
      EXPECT_EQ(p[0], kDefaultLatitudeDeg) << c.lat << " " << c.lon << " " << c.alt;
      EXPECT_EQ(p[1], kDefaultLongitudeDeg);
      EXPECT_EQ(p[2], 0.0);
    }
  }
}

TEST(RangeTests, AnyOutOfRangeAndBoosting) {
  const std::vector<std::pair<std::vector<double>, bool>> cases = {
      {{-5.0}, false}, {{0.5, 2.0}, true}, {{}, false}, {{1.0, 1.0}, false}, {{0.0, 1.0000001}, true}};
  for (const auto& c : cases) {
    Vector v(c.first.size(), c.first.data());
    EXPECT_EQ(anyOutOfRange(v, 1.0), c.second);
  }
  Matrix3x3 Q, Qb;
  Q.setIdentity(0.1);
  Q(0, 1) = 0.05;
  const Vector3 v(-3.0, 2.0, 0.5);  // |v_1| equals the bound
  // Unlike anyOutOfRange, the magnitude counts here: |-3| > 2 sets Q(0, 0) to 7, while |2| equals
  // the bound and changes nothing.
  EXPECT_TRUE(doOutOfRangeQBoosting(v, 2.0, 7.0, Q, Qb));
  EXPECT_EQ(Qb(0, 0), 7.0);
  EXPECT_EQ(Qb(1, 1), 0.1);
  EXPECT_EQ(Qb(2, 2), 0.1);
  // Only the diagonal entry is replaced. The coupling terms of that row are copied from Q as they
  // are.
  EXPECT_EQ(Qb(0, 1), 0.05);
  EXPECT_FALSE(doOutOfRangeQBoosting(Vector3(0.1, -0.2, 2.0), 2.0, 7.0, Q, Qb));
  // With nothing out of range Qb is still written, as a plain copy of Q, so the 7 of the previous
  // call does not linger.
  EXPECT_TRUE(Qb == Q);
}
