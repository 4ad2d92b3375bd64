// Strapdown-integration increments and windows.
#include "sdi.h"

#include <cmath>

#include "zorvek_matrix.h"

using zorvek::Matrix3x3;
using zorvek::Quaternion;
using zorvek::Vector;
using zorvek::Vector3;

namespace {

// M = dt·I + c1·[ω×] + c2·[ω×]² with c1 = (1 - cos θ)/w², c2 = (θ - sin θ)/w³,
// θ = w·dt: the integral of the rotation from the frame at time t to the frame at the
// start. c1 as 2·sin²(θ/2)/w² and c2 by its series below θ = 0.1, so that slow turns
// keep full precision.
// On nine doubles in row order, with the sums and products grouped as the matrix
// operations group them (k² summed from +0 in ascending order, M built from dt·I by
// adding c1·k and then c2·k²), so the bits are those of the matrix form.
void integrationMatrix(const ZvVector& gyr, double w, double dt, double M[9]) {
  const double theta = w * dt;
  const double half = std::sin(0.5 * theta);
  const double c1 = 2.0 * half * half / (w * w);
  double c2;
  if (theta < 0.1) {
    const double t2 = theta * theta;
    c2 = dt * dt * dt *
         (1.0 / 6 + t2 * (-1.0 / 120 + t2 * (1.0 / 5040 + t2 * (-1.0 / 362880 + t2 * (1.0 / 39916800)))));
  } else {
    c2 = (theta - std::sin(theta)) / (w * w * w);
  }
  const double* p = gyr.data;
  const double k[9] = {0, -p[2], p[1], p[2], 0, -p[0], -p[1], p[0], 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double k2 = ((0.0 + k[3 * i] * k[j]) + k[3 * i + 1] * k[3 + j]) + k[3 * i + 2] * k[6 + j];
      const double m = k[3 * i + j] * c1 + (i == j ? dt : 0.0);
      M[3 * i + j] = k2 * c2 + m;
    }
}

// Row i of M · v, each sum in ascending order from +0.
void mulMat3Vec(const double M[9], const double* v, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = ((0.0 + M[3 * i] * v[0]) + M[3 * i + 1] * v[1]) + M[3 * i + 2] * v[2];
}

inline double norm3(const ZvVector& v) {
  return std::sqrt(v.data[0] * v.data[0] + v.data[1] * v.data[1] + v.data[2] * v.data[2]);
}

}  // namespace

// ---- SdiData --------------------------------------------------------------------------------------

SdiData::SdiData() : dq(1.0, 0.0, 0.0, 0.0), dv(0.0, 0.0, 0.0), T(0.0) {}

SdiData::SdiData(const ZvQuaternion& dq, const ZvVector& dv) : SdiData(dq, dv, 0.0) {}

SdiData::SdiData(const ZvQuaternion& dq, const ZvVector& dv, double T) : dq(dq), dv(dv), T(T) {}

SdiData::~SdiData() = default;

SdiData SdiData::fromAccGyr(const ZvVector& acc, const ZvVector& gyr, double dt) {
  SdiData s;
  sdiDelta(acc, gyr, s.dq, s.dv, dt);
  s.T = dt;
  return s;
}

void SdiData::init() {
  dq.setIdentity();
  ZvVector_setZero(&dv);
  T = 0.0;
}

// ---- Free functions -----------------------------------------------------------------------------------

void sdiDelta(const ZvVector& acc, const ZvVector& gyr, ZvQuaternion& dq, ZvVector& dv, double dt) {
  const double w = norm3(gyr);
  if (w == 0.0) {
    dq = ZvQuaternion{1.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) dv.data[i] = dt * acc.data[i];
    return;
  }
  const double theta = w * dt;
  const double s = std::sin(0.5 * theta) / w;
  Quaternion q(std::cos(0.5 * theta), s * gyr.data[0], s * gyr.data[1], s * gyr.data[2]);
  q.setNormalizeSelf();
  dq = q;
  double M[9], out[3];
  integrationMatrix(gyr, w, dt, M);
  mulMat3Vec(M, acc.data, out);
  for (int i = 0; i < 3; ++i) dv.data[i] = out[i];
}

void sdiWindowAdd(ZvQuaternion& sumDq, ZvVector& sumDv, const ZvQuaternion& dq, const ZvVector& dv) {
  Vector3 turned;
  turned.setRotateVecByQuat(dv, sumDq);
  for (int i = 0; i < 3; ++i) sumDv.data[i] += turned[i];
  sumDq = zorvek::quatMul(sumDq, dq);
}

void calcCalGyr(ZvVector& gyr, const ZvQuaternion& dq, double T) {
  Quaternion(dq).toHelical(gyr);
  for (int i = 0; i < 3; ++i) gyr.data[i] /= T;
}

void calcCalAcc(ZvVector& acc, const ZvVector& dv, double T) {
  for (int i = 0; i < 3; ++i) acc.data[i] = dv.data[i] / T;
}

void getAverageAccGyrLocalFrame(ZvVector& acc, ZvVector& gyr, const ZvQuaternion& dq,
                                const ZvVector& dv, double T) {
  calcCalGyr(gyr, dq, T);
  Vector3 turned;
  turned.setRotateVecByQuat(dv, zorvek::quatConj(dq));
  for (int i = 0; i < 3; ++i) acc.data[i] = turned[i] / T;
}

void inverseSdi(ZvVector& acc, ZvVector& gyr, const ZvQuaternion& dq, const ZvVector& dv, double T) {
  calcCalGyr(gyr, dq, T);
  const double w = norm3(gyr);
  if (w < 2.220446049250313e-16) {
    calcCalAcc(acc, dv, T);
    return;
  }
  double M[9];
  integrationMatrix(gyr, w, T, M);
  // The 3 x 3 inverse by cofactors, as the matrix library forms it.
  const double c0 = M[4] * M[8] - M[5] * M[7];
  const double c1 = M[5] * M[6] - M[8] * M[3];
  const double c2 = M[7] * M[3] - M[4] * M[6];
  const double det = M[2] * c2 + (M[1] * c1 + M[0] * c0);
  if (det == 0.0) {
    Matrix3x3 singular, inverse;
    for (int i = 0; i < 9; ++i) singular(i / 3, i % 3) = M[i];
    inverse.setInverseOf3x3(singular);  // throws the library's error
  }
  const double d = 1.0 / det;
  const double inverse[9] = {c0 * d, (M[7] * M[2] - M[8] * M[1]) * d, (M[5] * M[1] - M[4] * M[2]) * d,
                             c1 * d, (M[8] * M[0] - M[6] * M[2]) * d, (M[3] * M[2] - M[5] * M[0]) * d,
                             c2 * d, (M[6] * M[1] - M[7] * M[0]) * d, (M[4] * M[0] - M[3] * M[1]) * d};
  double out[3];
  mulMat3Vec(inverse, dv.data, out);
  for (int i = 0; i < 3; ++i) acc.data[i] = out[i];
}

// ---- Windows -------------------------------------------------------------------------------------------

SdiWindow::SdiWindow() : m_decimationRate(1), m_decimationCounter(0) {}

void SdiWindow::setDecimationRate(int rate) {
  if (rate < 1) return;
  m_decimationRate = rate;
  m_decimationCounter = 0;
  init();
}

bool SdiWindow::add(const SdiData& increment) {
  if (m_decimationCounter == 0) init();
  sdiWindowAdd(dq, dv, increment.dq, increment.dv);
  if (++m_decimationCounter == m_decimationRate) {
    m_decimationCounter = 0;
    return true;
  }
  return false;
}

TimeStampedSdiWindow::TimeStampedSdiWindow() : m_threshold(0.0) {}

void TimeStampedSdiWindow::setTimespan(double span, int n) {
  const double s = std::fmax(1e-5, std::fabs(span));
  m_threshold = s - s / n;
  init();
}

bool TimeStampedSdiWindow::add(const SdiData& increment) {
  if (T > m_threshold) init();
  sdiWindowAdd(dq, dv, increment.dq, increment.dv);
  T += increment.T;
  return T > m_threshold;
}
