/*
 * Holds the filter's 18-element state with its matrix of standard deviations, stores and restores
 * it by key, starts it from one measurement and reorders it. The layout is fixed by offsets:
 * position 0, velocity 3, magnetic field or accelerometer bias 6, gyroscope bias 9, acceleration
 * 12, orientation 15. The named parts are tied to x at those offsets, so code that fills x, sx or
 * sQx must agree with them. A start from a measurement settles the orientation first, because the
 * averaged magnetic field is rotated by it.
 */
#include "fusa700state.h"

#include <cmath>

#include "fusa700params.h"
#include "fusa700sensordata.h"
#include "fusacommon.h"
#include "paramio.h"

// Persisted members in write order: K(kind, member). P plain, Q4 a quaternion read
// through a 4-vector, N32 an unsigned member read through the signed conversion, MS a
// millisecond count stored as seconds, WIN the residual window, OPT optional (0 when
// absent), AID the aiding sub-record.
#define FUSA700_STATE_HEAD(K)                                                                              \
  K(P, x) K(P, g_l) K(P, firstIteration) K(P, firstBarometer) K(P, acc_div)
#define FUSA700_STATE_STILL(K)                                                                             \
  K(P, stillnessDetectorState.dqSum) K(P, stillnessDetectorState.dqVar)                                   \
  K(Q4, stillnessDetectorState.dqWindow) K(P, stillnessDetectorState.dt) K(P, stillnessDetectorState.dvSum) \
  K(P, stillnessDetectorState.dvVar) K(N32, stillnessDetectorState.N) K(P, stillnessDetectorState.yGyrSum) \
  K(P, stillnessDetectorState.yGyrMax) K(P, stillnessDetectorState.yAccMax) K(P, cZruState.attemptCZru)   \
  K(P, cZruState.dqVar) K(P, cZruState.dvVar) K(P, cZruState.yGyrMean) K(P, cZruState.yGyrMax)             \
  K(P, cZruState.yAccMax) K(P, performCZru_on_X) K(P, performCZru_on_Y) K(P, performCZru_on_Z)
#define FUSA700_STATE_RESWIN(K)                                                                            \
  K(WIN, magResWin) K(P, magResCountU) K(P, magResCountD) K(P, magResWinCountU) K(P, magResWinCountD)     \
  K(P, magResWinCountDelaySamples)
#define FUSA700_STATE_ZRU(K)                                                                               \
  K(P, zruRunStatusFlag) K(P, zruSamplesRejected) K(P, zruCurrentSampleRejected)                          \
  K(P, samples_of_zruUpdate_todo) K(P, samples_of_cZruUpdate_below_threshold) K(P, accDivMon_samples_to_ignore)
#define FUSA700_STATE_ICC(K) K(P, inputDqIcc) K(P, bMagIcc) K(P, kMagIcc) K(OPT, iccDdt)

namespace zorvek {

namespace {

template <typename T>
void stateRead_P(const SettingsFile& t, const std::string& p, const char* k, T& m) {
  paramio::get(t, p, k, m);
}
void stateRead_Q4(const SettingsFile& t, const std::string& p, const char* k, Quaternion& m) {
  paramio::getQuaternionFromVector(t, p, k, m);
}
void stateRead_N32(const SettingsFile& t, const std::string& p, const char* k, uint32_t& m) {
  m = static_cast<uint32_t>(paramio::value(t, p, k).toInt32());
}
void stateRead_MS(const SettingsFile& t, const std::string& p, const char* k, int64_t& m) {
  paramio::getMilliseconds(t, p, k, m);
}
void stateRead_WIN(const SettingsFile& t, const std::string& p, const char* k, Matrix& m) {
  // Read into a local first, so a wrong column count throws with m unchanged. A matrix without
  // rows is accepted whatever its column count, as an empty window.
  Matrix read = paramio::value(t, p, k).toMatrix();
  if (read.rows != 0 && read.cols != 3)
    throw ZvException(256, paramio::fullName(t, p, k) + ": expected 3 columns, stored " + std::to_string(read.cols));
  m = std::move(read);
}
// An absent key sets 0 rather than leaving the old value, so a reused state does not keep a stale
// iccDdt.
void stateRead_OPT(const SettingsFile& t, const std::string& p, const char* k, double& m) {
  if (!paramio::getIfPresent(t, p, k, m)) m = 0.0;
}

template <typename T>
void stateWrite_P(SettingsFile& t, const std::string& p, const char* k, const T& m) {
  paramio::put(t, p, k, m);
}
void stateWrite_Q4(SettingsFile& t, const std::string& p, const char* k, const Quaternion& m) {
  paramio::put(t, p, k, m);
}
void stateWrite_N32(SettingsFile& t, const std::string& p, const char* k, uint32_t m) { paramio::put(t, p, k, m); }
void stateWrite_MS(SettingsFile& t, const std::string& p, const char* k, int64_t m) {
  paramio::putMilliseconds(t, p, k, m);
}
void stateWrite_WIN(SettingsFile& t, const std::string& p, const char* k, const Matrix& m) { paramio::put(t, p, k, m); }
void stateWrite_OPT(SettingsFile& t, const std::string& p, const char* k, double m) { paramio::put(t, p, k, m); }

}  // namespace

// The member's own text becomes the key, nested names such as cZruState.dqVar included, so
// renaming a member changes the file format. The kind picks the helper.
#define FUSA700_SREAD(kind, member) stateRead_##kind(tree, prefix, #member, member);
#define FUSA700_SWRITE(kind, member) stateWrite_##kind(tree, prefix, #member, member);

Fusa700StateData::Fusa700StateData() {
  x = VectorF<18>::zeroVec();
  sx = VectorF<18>::zeroVec();
  sQx.setIdentity(1.0);
  kMagIcc.setIdentity(1.0);
  barometer_baseheight = VectorF<2>::zeroVec();
}

// The parts are bound to this object's x, which exists by now because the Fusa700StateData base is
// constructed first; the copy constructor binds them anew for the same reason. stateMag and
// stateAccBias share elements 6 to 8, so a state holds one or the other.
Fusa700State::Fusa700State()
    : statePos(3, x, 0),
      stateVel(3, x, 3),
      stateMag(3, x, 6),
      stateAccBias(3, x, 6),
      stateGyrBias(3, x, 9),
      stateAcc(3, x, 12),
      stateOrient(3, x, 15) {}

Fusa700State::Fusa700State(const Fusa700State& other)
    : FusaState(other),
      Fusa700StateData(other),
      statePos(3, x, 0),
      stateVel(3, x, 3),
      stateMag(3, x, 6),
      stateAccBias(3, x, 6),
      stateGyrBias(3, x, 9),
      stateAcc(3, x, 12),
      stateOrient(3, x, 15),
      posNwu(other.posNwu),
      qCorrection(other.qCorrection),
      restoredFromFile(other.restoredFromFile) {}

Fusa700State& Fusa700State::operator=(const Fusa700State& other) {
  if (this == &other) return *this;
  Fusa700StateData::operator=(other);
  restoredFromFile = other.restoredFromFile;
  return *this;
}

Fusa700State::~Fusa700State() = default;

void Fusa700State::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  FUSA700_STATE_HEAD(FUSA700_SWRITE)
  FUSA700_SWRITE(P, mag_var) FUSA700_SWRITE(P, mag_avg) FUSA700_SWRITE(P, magVar) FUSA700_SWRITE(P, magAvg)
  FUSA700_SWRITE(P, NR_magCounter) FUSA700_SWRITE(P, v_l_m) FUSA700_SWRITE(P, magCalibratedRotated)
  FUSA700_SWRITE(P, sQx) FUSA700_SWRITE(P, sx) FUSA700_SWRITE(P, q_ls) FUSA700_SWRITE(P, accDivMonSamplesAboveThreshold)
  FUSA700_STATE_STILL(FUSA700_SWRITE)
  FUSA700_STATE_RESWIN(FUSA700_SWRITE)
  FUSA700_SWRITE(P, gyrLPF) FUSA700_SWRITE(P, magAvgVar) FUSA700_SWRITE(P, magDistAvg)
  FUSA700_SWRITE(P, gnssOutage) FUSA700_SWRITE(P, firstGNSS)
  FUSA700_STATE_ZRU(FUSA700_SWRITE)
  FUSA700_SWRITE(P, validAge) FUSA700_SWRITE(P, barometer_baseheight) FUSA700_SWRITE(MS, coastingGnss)
  FUSA700_SWRITE(P, filterMode)
  FUSA700_STATE_ICC(FUSA700_SWRITE)
  FUSA700_SWRITE(P, lat_long_alt) FUSA700_SWRITE(P, lat_long_alt_zero)
  lastAiding.writeToFile(tree, prefix + "lastAiding.");
  FUSA700_SWRITE(MS, lastKnownGnssTime)
}

// Members are fetched by key, so the order here need not match the one in writeToFile. An
// exception midway leaves the earlier members overwritten while restoredFromFile keeps its old
// value.
void Fusa700State::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  FUSA700_STATE_HEAD(FUSA700_SREAD)
  FUSA700_SREAD(P, mag_var) FUSA700_SREAD(P, magVar) FUSA700_SREAD(P, mag_avg) FUSA700_SREAD(P, magAvg)
  FUSA700_SREAD(P, NR_magCounter) FUSA700_SREAD(P, sQx) FUSA700_SREAD(P, sx) FUSA700_SREAD(P, q_ls)
  FUSA700_SREAD(P, accDivMonSamplesAboveThreshold) FUSA700_SREAD(P, v_l_m) FUSA700_SREAD(P, magCalibratedRotated)
  FUSA700_SREAD(P, firstGNSS)
  FUSA700_STATE_ZRU(FUSA700_SREAD)
  FUSA700_SREAD(P, lat_long_alt_zero) FUSA700_SREAD(P, lat_long_alt)
  FUSA700_STATE_RESWIN(FUSA700_SREAD)
  FUSA700_SREAD(P, magAvgVar) FUSA700_SREAD(P, magDistAvg) FUSA700_SREAD(P, gyrLPF)
  FUSA700_STATE_STILL(FUSA700_SREAD)
  FUSA700_STATE_ICC(FUSA700_SREAD)
  FUSA700_SREAD(P, validAge) FUSA700_SREAD(P, barometer_baseheight) FUSA700_SREAD(MS, coastingGnss)
  FUSA700_SREAD(P, filterMode) FUSA700_SREAD(P, gnssOutage)
  lastAiding.readFromFile(tree, prefix + "lastAiding.");
  FUSA700_SREAD(MS, lastKnownGnssTime)
  restoredFromFile = true;
}

#undef FUSA700_SREAD
#undef FUSA700_SWRITE

// Rounds up so that the window covers the full time: 1.0 over a sample time of 0.3 gives 4 rows.
// The negated comparison also sends NaN, as from 0 / 0, to an empty window, and the cap keeps the
// cast in range.
unsigned long Fusa700State::magResWinRows(const Fusa700Params& params) {
  const double n = std::ceil(params.magResWinTime / params.sampleTime);
  if (!(n > 0.0)) return 0;
  // A window beyond a day of samples is no parameter set the filter runs with.
  if (n > 1e7) return 10000000ul;
  return static_cast<unsigned long>(n);
}

// Builds the orientation from the accelerometer and a horizontal reference, then resets the rest
// of the state around it. data.acc gives the up direction, and aiding.mag gives the north side
// when doMagUpdate is set; otherwise the sensor's y axis stands in, so the heading is a convention
// rather than a measurement.
void Fusa700State::initializeFromMeasurement(const Fusa700Params& p, const Fusa700SensorData& data,
                                             const Fusa700Aiding& aiding, double, Vector& upDirection) {
  const Vector3 a = aiding.mag;
  Vector3 u;
  u.setNormalizeVec(data.acc);
  Vector3 r(0.0, 1.0, 0.0);
  if (p.doMagUpdate) r.setNormalizeVec(a);
  Vector3 rxu, e, n;
  // r x u points east and u x e north, which drops the part of r along u, so a dipping field still
  // gives a level north. With u = (0,0,1) and r = (0,1,0), e is (1,0,0), n is (0,1,0) and M is the
  // identity.
  rxu.setVecCrossVec(r, u);
  e.setNormalizeVec(rxu);
  n.setVecCrossVec(u, e);
  Matrix3x3 M, R;
  for (int j = 0; j < 3; ++j) M(0, j) = e[j], M(1, j) = n[j], M(2, j) = u[j];
  if (p.doMagUpdate) {
    // M is aligned to magnetic north; the turn by the declination goes on its left because it acts
    // in the level frame, not in the sensor's.
    Matrix3x3 Rz;
    Rz.setRotateZ(-p.declinationAngleRad);
    R.setMatMulMat(Rz, M);
  } else {
    R = M;
  }
  q_ls.setRmat(R);
  if (aiding.hasInitialHeading) {
    // Just the heading angle is replaced; the two tilt angles found from the accelerometer stay.
    Vector3 euler;
    q_ls.toEuler(euler);
    euler[2] = aiding.initialHeading;
    q_ls.setEuler(euler);
  }
  q_ls.setNormalizeSelf();
  for (ZvSize i = 0; i < 3 && i < upDirection.size; ++i) upDirection[i] = u[i];

  NR_magCounter = 0;
  firstGNSS = true;
  zruRunStatusFlag = true;
  zruSamplesRejected = false;
  zruCurrentSampleRejected = false;
  coastingGnss = p.gnssCoastingTime;
  samples_of_zruUpdate_todo = 0;
  samples_of_cZruUpdate_below_threshold = 0;
  accDivMon_samples_to_ignore = 0;
  validAge = static_cast<uint32_t>(p.validAgeReset);
  barometer_baseheight = VectorF<2>::zeroVec();
  lastAiding = aiding;
  acc_div = Vector3(0.0, 0.0, 0.0);
  lastKnownGnssTime = 0;
  filterMode = 0;
  gnssOutage = true;
  double g = 0.0;
  gravityIgf1980(p.storedLatLongAlt, g);
  g_l = Vector3(0.0, 0.0, g);
  v_l_m = Vector3(0.0, 0.0, 0.0);
  magCalibratedRotated = Vector3(0.0, 0.0, 0.0);
  firstBarometer = true;
  gnssHeightMsl = 0.0;
  stillnessDetectorState = Fusa700StillnessDetectorState();

  // Needs the final q_ls: the measured field is turned into the level frame and becomes the start
  // value of both averages.
  magAvg.setRotateVecByQuat(a, q_ls);
  magVar = Vector3(p.initialConditions.sd_init_magVar, p.initialConditions.sd_init_magVar,
                   p.initialConditions.sd_init_magVar);
  mag_avg = magAvg;
  mag_var = magVar;
  // The mean of the three standard deviations is squared to a variance: 0.3, 0.5 and 0.7 give 0.5,
  // then 0.25.
  const double ms = (p.sdMag[0] + p.sdMag[1] + p.sdMag[2]) / 3.0;
  magAvgVar = Vector3(ms * ms, ms * ms, ms * ms);
  magDistAvg = p.magDistAvgMax;

  x = VectorF<18>::zeroVec();
  if (p.doMagUpdate || p.doMagAidedVruUpdate)
    for (int i = 0; i < 3; ++i) x[6 + i] = magAvg[i];
  for (int i = 0; i < 3; ++i) x[9 + i] = p.storedGyrBias[i];

  const Fusa700InitialConditions& ic = p.initialConditions;
  // The diagonal takes the starting standard deviations block by block, at the offsets of the
  // named parts; elements 6 to 8 use the magnetic one with doMagUpdate and the accelerometer bias
  // one without it.
  sQx.setIdentity(1.0);
  sQx.setSub_identity(ic.sd_init_pos, 0, 0, 3, 3);
  sQx.setSub_identity(ic.sd_init_vel, 3, 3, 3, 3);
  for (int i = 0; i < 3; ++i) sQx(15 + i, 15 + i) = ic.sd_init_orient[i];
  sQx.setSub_identity(ic.sd_init_gyrBias, 9, 9, 3, 3);
  sQx.setSub_identity(p.doMagUpdate ? ic.sd_init_mag : ic.sd_init_accBias, 6, 6, 3, 3);
  sQx.setSub_identity(ic.sd_init_acc, 12, 12, 3, 3);
  // For a diagonal matrix the solve divides element by element: a field of 0.4 with a deviation of
  // 0.1 gives 4 in sx.
  if (p.doMagUpdate) {
    // sQx is diagonal: the triangular solve is the exact solution of sQx·sx = x.
    sx.setLeftDivideTriL(sQx, x);
  } else {
    sx = VectorF<18>::zeroVec();
  }

  magResWin = Matrix(magResWinRows(p), 3);
  magResWin.setSub_zero(0, 0, magResWin.rows, 3);
  magResCountU = magResCountD = magResWinCountU = magResWinCountD = magResWinCountDelaySamples = 0;
  gyrLPF = Vector3(0.0, 0.0, 0.0);
  performCZru_on_X = performCZru_on_Y = performCZru_on_Z = false;
  inputDqIcc.setIdentity();
  bMagIcc = Vector3(0.0, 0.0, 0.0);
  kMagIcc.setIdentity(1.0);
  iccDdt = 0.0;
}

// Element i is taken from element p[i], so p must hold 18 distinct whole numbers in 0..17, which
// the standalone runner checks before it calls. The named parts keep their offsets and therefore
// show other quantities until the inverse is applied.
void Fusa700State::permute(const Vector& p) {
  // Copies are needed because x, sx and sQx are overwritten while their old elements are still
  // being read.
  const VectorF<18> x0 = x, sx0 = sx;
  const MatrixF<18, 18> s0 = sQx;
  int idx[18];
  for (int i = 0; i < 18; ++i) idx[i] = static_cast<int>(p[i]);
  for (int i = 0; i < 18; ++i) {
    x[i] = x0[idx[i]];
    sx[i] = sx0[idx[i]];
    // Rows and columns move together, so a diagonal matrix stays diagonal: with p[0] = 3, element
    // (0,0) becomes the old (3,3).
    for (int j = 0; j < 18; ++j) sQx(i, j) = s0(idx[i], idx[j]);
  }
}

}  // namespace zorvek
