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
void integrationMatrix(const ZvVector& gyr, double w, double dt, Matrix3x3& M) {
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
  Matrix3x3 k, k2;
  k.setMcrossVec(gyr);
  k2.setMatMulMat(k, k);
  M.setIdentity(dt);
  M.setSelfAddScaMulMat(c1, k);
  M.setSelfAddScaMulMat(c2, k2);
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
  Matrix3x3 M;
  integrationMatrix(gyr, w, dt, M);
  Vector out(3, dv.data, ZV_DATA_BORROWED);
  out.setMatMulVec(M, acc);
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
  Matrix3x3 M, inverse;
  integrationMatrix(gyr, w, T, M);
  inverse.setInverseOf3x3(M);
  Vector out(3, acc.data, ZV_DATA_BORROWED);
  out.setMatMulVec(inverse, dv);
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
