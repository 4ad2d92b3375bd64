// Navigation and attitude helpers: initial orientation, first-order integration,
// normal gravity, earth rate, Gauss-Markov coefficients and range tests.
#include <cmath>

#include "fusacommon.h"

using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

const double kDegToRad = 0.017453292519943295;
const double kPi = 3.14159265358979323846;

// Unit up axis u and unit field direction h of the two samples.
void unitAxes(const Vector& a, const Vector& m, Vector3& u, Vector3& h) {
  u.setNormalizeVec(a);
  h.setNormalizeVec(m);
}

// R = Rz(angle)·M for M with the rows r0, r1, r2.
void rotateRowsAboutZ(double angle, const Vector3& r0, const Vector3& r1, const Vector3& r2,
                      Matrix3x3& R) {
  // The rows are the local axes in sensor coordinates, so m maps sensor to local. Multiplying by
  // rz from the left turns the horizontal axes and keeps the up row.
  Matrix3x3 m, rz;
  m.setRow(r0, 0);
  m.setRow(r1, 1);
  m.setRow(r2, 2);
  rz.setRotateZ(angle);
  R.setMatMulMat(rz, m);
}

}  // namespace

const double kDefaultLatitudeDeg = 51.4779;
const double kDefaultLongitudeDeg = -0.0015;

void orientAccMag(const Vector& a, const Vector& m, const double& declination, bool eastNorthUp,
                  Matrix3x3& R) {
  Vector3 u, h, c, first, second;
  unitAxes(a, m, u, h);
  if (eastNorthUp) {
    // The cross product with u removes the vertical part of the field. Its length shrinks as the
    // field gets steeper, so it is normalised; the second product joins two perpendicular unit
    // vectors and needs no scaling. Parallel samples leave the heading undefined.
    c.setVecCrossVec(h, u);
    first.setNormalizeVec(c);  // east
    second.setVecCrossVec(u, first);  // north
  } else {
    c.setVecCrossVec(u, h);
    second.setNormalizeVec(c);  // west
    first.setVecCrossVec(second, u);  // north
  }
  rotateRowsAboutZ(-declination, first, second, u, R);
}

void orientAccMag(const Vector& a, const Vector& m, const double& declination, bool eastNorthUp,
                  Quaternion& q) {
  Matrix3x3 R;
  orientAccMag(a, m, declination, eastNorthUp, R);
  q.setRmat(R);
  q.setNormalizeSelf();
}

void computeOrientationFromAccMagXNorth(const Vector& a, const Vector& m, Quaternion& q,
                                        double declination) {
  Vector3 u, h, c, e, n;
  unitAxes(a, m, u, h);
  c.setVecCrossVec(h, u);
  e.setNormalizeVec(c);
  n.setVecCrossVec(u, e);
  Matrix3x3 R;
  // The extra quarter turn changes east-north into north-west axes: north (0, 1) becomes (1, 0)
  // and east (1, 0) becomes (0, -1).
  rotateRowsAboutZ(-declination - kPi / 2, e, n, u, R);
  q.setRmat(R);
}

void integrateOmegaOneStep(const Vector& omega, Quaternion& q, Quaternion& dq, double dt) {
  const double h = 0.5 * dt;
  dq = Quaternion(1.0, omega.data[0] * h, omega.data[1] * h, omega.data[2] * h);
  dq.setNormalizeSelf();
  // Multiplied on the right because omega is measured in the sensor frame.
  q.setQuatMulQuat(q, dq);
}

void gravityIgf1980(const Vector& position, double& g) {
  const double phi = position.data[0] * kDegToRad;
  const double s = std::sin(phi) * std::sin(phi);
  const double h = position.data[2];
  // 4·s·(1 - s) is sin² of twice the latitude. At 45 degrees and altitude 0, g is about -9.8062;
  // 1000 m of altitude adds 0.003086.
  g = 3.086e-6 * h - 9.780327 * (1.0 + 0.0053024 * s - 5.8e-6 * 4.0 * s * (1.0 - s));
}

void computeEarthRotationInLtp(double latitudeDeg, Vector& v) {
  const double omega = 7.27220521664304e-5;
  const double phi = latitudeDeg * kDegToRad;
  v.data[0] = omega * std::cos(phi);
  v.data[1] = 0.0;
  v.data[2] = omega * std::sin(phi);
}

void getFirstOrderLowpassFilterCoefs(double tau, double sigma, double dt, double& a, double& b) {
  a = std::pow(2.718281828459045, -dt / tau);
  // Chosen so that a²·σ² + b² = σ², which keeps the variance steady for unit-variance w. With tau
  // = 10, dt = 1 and sigma = 2, a is 0.9048 and b is 0.8515.
  b = sigma != 0.0 ? std::sqrt((1.0 - a * a) * sigma * sigma) : 0.0;
}

void latLongAltSanityCheck(Vector& position) {
  double* p = position.data;
  const bool origin = p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0;
  // The limits themselves are accepted. One bad element replaces the whole position: (95, 10, 200)
  // becomes the default site at altitude 0.
  if (origin || p[0] < -90.0 || p[0] > 90.0 || p[1] < -360.0 || p[1] > 360.0 || p[2] < -1000000.0 ||
      p[2] > 1000000.0) {
    p[0] = kDefaultLatitudeDeg;
    p[1] = kDefaultLongitudeDeg;
    p[2] = 0.0;
  }
}

bool anyOutOfRange(const Vector& v, double bound) {
  // The sign counts here, unlike in doOutOfRangeQBoosting: with bound 5, -7 is not reported. An
  // empty v gives false.
  for (ZvSize i = 0; i < v.size; ++i)
    if (v.data[i] > bound) return true;
  return false;
}

bool doOutOfRangeQBoosting(const Vector& v, double bound, double boost, const Matrix3x3& Q,
                           Matrix3x3& Qout) {
  // Copied first, so elements off the diagonal and axes within the bound keep their values from Q.
  // With bound 5 and v = (-7, 1, 5), only Qout(0, 0) becomes boost.
  Qout = Q;
  bool any = false;
  for (ZvSize i = 0; i < 3; ++i)
    if (std::fabs(v.data[i]) > bound) {
      Qout(i, i) = boost;
      any = true;
    }
  return any;
}
