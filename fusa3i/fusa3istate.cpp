/*
 * Saves, restores, copies and starts the filter's error state together with its detectors, models
 * and calibration values. One key list drives both reading and writing, so names and order stay
 * the same in the two directions. The four block vectors look into x, so a write through them
 * changes x itself, and copying must never bind them to another record. A fresh start works out
 * the orientation from one sample before it touches a member, then fills the state and may open a
 * zero-rotation period. After a restore, sizesFit tells whether the variable-size members match a
 * parameter set.
 */
#include "fusa3istate.h"

#include <cmath>

#include "fusa3iparams.h"
#include "paramio.h"

// The saved members in the order of the persisted form; the key is the member's name.
// K(kind, member): P plain, Q4 a quaternion stored as a vector, N32 an unsigned member
// read through the signed conversion, CH a count read back with its sign, OPT optional.
#define FUSA3I_STATE_KEYS(K)                                                                        \
  K(P, x) K(P, a_l) K(P, clipSolve_state) K(P, firstIteration) K(P, isValidAge) K(P, m0_def)          \
  K(P, mag_s_prev) K(P, mag_avg) K(P, mag_var) K(P, magAvg) K(P, magVar) K(P, NR_magCounter)         \
  K(P, sQx) K(P, sx) K(P, v_l) K(P, m0_proj_def) K(P, q_ls) K(P, q_redefine) K(P, acc_div)            \
  K(P, accDivMon_samples_above_threshold) K(P, accDivMonIgnoreSamples)                                \
  K(P, accDivMon_initial_f_acc_boost) K(P, accDivMon_initial_f_acc_boost_previous) K(P, c_mag_spat)  \
  K(P, zruRunning) K(P, zruRunStatusFlag) K(P, zruSamplesRejected) K(P, zruCurrentSampleRejected)    \
  K(P, zruSamplesToProcess) K(P, zruSamplesBelowThreshold) K(P, magFieldDipAngleRad) K(P, normMag)   \
  K(P, sdMagVar) K(P, gyrLPF) K(P, magAvgVar) K(P, magDistAvg) K(P, magResWin) K(P, magResCountU)    \
  K(P, magResCountD) K(P, magResWinCountU) K(P, magResWinCountD) K(P, magResWinCountDelaySamples)    \
  K(P, stillnessDetectorState.dqSum) K(P, stillnessDetectorState.dqVar)                              \
  K(Q4, stillnessDetectorState.dqWindow) K(P, stillnessDetectorState.dt)                             \
  K(P, stillnessDetectorState.dvSum) K(P, stillnessDetectorState.dvVar)                              \
  K(N32, stillnessDetectorState.N) K(P, stillnessDetectorState.yGyrSum)                              \
  K(P, stillnessDetectorState.yGyrMax) K(P, stillnessDetectorState.yAccMax)                          \
  K(P, cZruState.attemptCZru) K(P, cZruState.dqVar) K(P, cZruState.dvVar) K(P, cZruState.yGyrMean)   \
  K(P, cZruState.yGyrMax) K(P, cZruState.yAccMax) K(P, performCZru_on_X) K(P, performCZru_on_Y)      \
  K(P, performCZru_on_Z) K(P, accCalLowPassAccumulatedTime) K(P, accCalPosNegAccumulatedTime)        \
  K(P, nAccCalPosNegSamples) K(P, accMeanPosNeg) K(P, zl_s_meanPosNeg) K(P, accCalPosNegStillMeasure) \
  K(P, nAccStillMeasureSamples) K(P, accCalIgnoreTime) K(P, inclMinLowPass) K(P, inclMaxLowPass)     \
  K(P, nAccCalLowPassUpdates) K(P, accBiasLowPass) K(P, uncalibratedAcc) K(P, inclMinPosNeg)         \
  K(P, inclMaxPosNeg) K(P, accCalPosNegStillmeasureStore) K(P, accCalPosNegMeanStore)                \
  K(P, accCalPosNegUpdates) K(P, accBiasPosNeg) K(CH, accCalPosNegUpdatedChannel) K(P, accGainPosNeg) \
  K(P, estCalFeedback.accBias) K(P, estCalFeedback.accGain) K(P, estCalFeedback.accBiasPrev)         \
  K(P, inputDqIcc) K(P, bMagIcc) K(P, kMagIcc) K(OPT, iccDdt)

namespace zorvek {

namespace {

void readKind_P(const SettingsFile& t, const std::string& p, const char* k, double& m) { paramio::get(t, p, k, m); }
template <typename T>
void readKind_P(const SettingsFile& t, const std::string& p, const char* k, T& m) {
  paramio::get(t, p, k, m);
}
void readKind_Q4(const SettingsFile& t, const std::string& p, const char* k, Quaternion& m) {
  paramio::getQuaternionFromVector(t, p, k, m);
}
// The signed conversion followed by the cast wraps negative values: a stored -1 becomes
// 4294967295.
void readKind_N32(const SettingsFile& t, const std::string& p, const char* k, uint32_t& m) {
  m = static_cast<uint32_t>(paramio::value(t, p, k).toInt32());
}
// Widening to 64 bits before the unsigned cast extends the sign, so a stored -1 sets all 64 bits
// rather than just the low 32.
void readKind_CH(const SettingsFile& t, const std::string& p, const char* k, uint64_t& m) {
  m = static_cast<uint64_t>(static_cast<int64_t>(paramio::value(t, p, k).toInt32()));
}
// Catches every exception, so a value that fails to convert also reads as 0, not just a missing
// key.
void readKind_OPT(const SettingsFile& t, const std::string& p, const char* k, double& m) {
  try {
    paramio::get(t, p, k, m);
  } catch (...) {
    m = 0.0;
  }
}

}  // namespace

Fusa3iStateData::Fusa3iStateData() {
  x = VectorF<12>::zeroVec();
  sx = VectorF<12>::zeroVec();
  sQx.setIdentity(1.0);
  kMagIcc.setIdentity(1.0);
}

// The data base is constructed before these members, so x already exists when the views bind to
// its offsets 0, 3, 6 and 9.
Fusa3iState::Fusa3iState()
    : x_acc(3, x, 0), x_gyrBias(3, x, 3), x_mag(3, x, 6), x_ori(3, x, 9) {}

// The views are built on this object's own x instead of being copied from the other record; x
// itself arrives through the Fusa3iStateData copy.
Fusa3iState::Fusa3iState(const Fusa3iState& other)
    : FusaState(other),
      Fusa3iStateData(other),
      x_acc(3, x, 0),
      x_gyrBias(3, x, 3),
      x_mag(3, x, 6),
      x_ori(3, x, 9),
      mag_l(other.mag_l),
      gyrClipCountdown(other.gyrClipCountdown) {}

// The views are left out on purpose: they already look at this x, whose values the base assignment
// has just replaced.
Fusa3iState& Fusa3iState::operator=(const Fusa3iState& other) {
  if (this == &other) return *this;
  Fusa3iStateData::operator=(other);
  mag_l = other.mag_l;
  gyrClipCountdown = other.gyrClipCountdown;
  return *this;
}

Fusa3iState::~Fusa3iState() = default;

// The kind picks the reader and the member expression doubles as the key, so renaming a member
// changes the saved form. Values go straight into the members: when a missing key throws, those
// listed before it have already been replaced.
void Fusa3iState::readFromFile(const SettingsFile& tree, const std::string& prefix) {
#define FUSA3I_READ(kind, member) readKind_##kind(tree, prefix, #member, member);
  FUSA3I_STATE_KEYS(FUSA3I_READ)
#undef FUSA3I_READ
}

// Every kind is written by the same put; the kinds make a difference on reading only.
void Fusa3iState::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA3I_WRITE(kind, member) paramio::put(tree, prefix, #member, member);
  FUSA3I_STATE_KEYS(FUSA3I_WRITE)
#undef FUSA3I_WRITE
}

// A partly filled last row counts as a whole one: 0.5 s at 0.04 s per sample is 12.5, giving 13
// rows.
unsigned long Fusa3iState::magResWinRows(const Fusa3iParams& params) {
  const double n = std::ceil(params.magResWinTime / params.sampleTime);
  // Written as a negated comparison so that NaN, as from 0 / 0, also ends here and never reaches
  // the integer cast.
  if (!(n > 0.0)) return 0;
  // A window beyond a day of samples is no parameter set the filter runs with.
  if (n > 1e7) return 10000000ul;
  return static_cast<unsigned long>(n);
}

// Restored matrices and vectors take their size from the saved data, so it has to be compared with
// the parameters. With no rows expected, the column count does not matter.
bool Fusa3iState::sizesFit(const Fusa3iParams& params) const {
  const unsigned long rows = magResWinRows(params);
  const bool windowFits = magResWin.rows == rows && (rows == 0 || magResWin.cols == 3);
  return windowFits && accCalPosNegStillmeasureStore.size == 6 && accCalPosNegMeanStore.size == 6;
}

}  // namespace zorvek

// ---- Initialisation --------------------------------------------------------------------------

#include "fusa3iaiding.h"
#include "fusa3isensordata.h"

namespace zorvek {

namespace {
constexpr double kStateDegToRad = 0.017453292519943295;
}

// The added 0.25 absorbs rounding in the division: a ratio of 49.9999 still gives 50 samples,
// while 49.5 gives 49. NaN fails the negated test and gives 0.
uint64_t Fusa3iState::noRotationSamples(double duration, double sampleTime) {
  const double n = std::floor(duration / sampleTime + 0.25);
  if (!(n >= 0.0)) return 0;
  return n >= 65535.0 ? 65535u : static_cast<uint64_t>(n);
}

// Builds an east, north, up frame from the measured acceleration, which points up at rest, and a
// heading reference. For acc (0, 0, 9.81) without magnetic aiding, up is (0, 0, 1), east (1, 0, 0)
// and north (0, 1, 0), so R is the identity.
bool Fusa3iState::initializeFromMeasurement(const Fusa3iParams& p, const Fusa3iSensorData& data,
                                            const Fusa3iAiding& aiding, double*) {
  const Vector3& a = data.acc;
  const Vector3& w = data.gyr;
  const Vector3& m = aiding.mag;
  Vector3 up, h, east, north;
  up.setNormalizeVec(a);
  // Without magnetic aiding the sensor's own y axis serves as the heading reference, so its
  // horizontal part defines north.
  if (p.doMagAidedUpdate)
    h.setNormalizeVec(m);
  else
    h = Vector3(0.0, 1.0, 0.0);
  Vector3 hxu;
  hxu.setVecCrossVec(h, up);
  east.setNormalizeVec(hxu);
  // Everything so far went into locals, so returning here leaves the record as it was. Keep member
  // writes below this line.
  if (!up.isNotZero() || !east.isNotZero()) return false;
  north.setVecCrossVec(up, east);
  Matrix3x3 R, Rls;
  // The rows are the local axes in sensor coordinates, so R takes sensor vectors to the local
  // frame.
  for (int j = 0; j < 3; ++j) R(0, j) = east[j], R(1, j) = north[j], R(2, j) = up[j];
  if (p.doMagAidedUpdate) {
    Matrix3x3 Rz;
    // Turns the heading by the declination, because the measured field gives magnetic north.
    Rz.setRotateZ(-p.declination_angle_rad);
    Rls.setMatMulMat(Rz, R);
  } else {
    Rls = R;
  }
  q_ls.setRmat(Rls);

  // Clearing x has to come before the next two assignments, which write into it through the views.
  x = VectorF<12>::zeroVec();
  x_gyrBias = p.storedGyrBias;
  x_mag.setMatMulVec(Rls, m);
  // Starts from the identity so that no old off-diagonal term survives; the solve below depends on
  // that. Orientation and gyroscope bias deviations are given in degrees and converted, so 10
  // becomes about 0.1745 rad, while the acceleration and magnetic ones are used as they stand.
  sQx.setIdentity(1.0);
  const Fusa3iInitialConditions& ic = p.initialConditions;
  sQx.setSub_identity(kStateDegToRad * ic.sd_init_orient, 9, 9, 3, 3);
  sQx.setSub_identity(ic.sd_init_acc, 0, 0, 3, 3);
  sQx.setSub_identity(kStateDegToRad * ic.sd_init_gyrBias, 3, 3, 3, 3);
  sQx.setSub_identity(ic.sd_init_mag, 6, 6, 3, 3);
  // sQx is diagonal here: the triangular solve is the exact solution of sQx·sx = x.
  sx.setLeftDivideTriL(sQx, x);

  NR_magCounter = 0;
  a_l = Vector3(0.0, 0.0, 0.0);
  v_l = Vector3(0.0, 0.0, 0.0);
  mag_s_prev = m;
  // The third axis points up, so a field that dips into the ground gives a negative angle: (0,
  // 0.5, -0.8) gives about -1.01 rad.
  magFieldDipAngleRad = std::atan2(x_mag[2], std::sqrt(x_mag[0] * x_mag[0] + x_mag[1] * x_mag[1]));
  normMag = x_mag.l2Norm();

  clipSolve_state = Vector3(0.0, 0.0, 0.0);
  m0_proj_def = p.m0;
  mag_avg = x_mag;
  mag_var = Vector3(ic.sd_init_magvar, ic.sd_init_magvar, ic.sd_init_magvar);
  m0_def = p.m0;
  sdMagVar = 0.0;
  gyrLPF = Vector3(0.0, 0.0, 0.0);
  magAvg = x_mag;
  magVar = mag_var;
  const double ms2 = p.magStd * p.magStd;
  magAvgVar = Vector3(ms2, ms2, ms2);
  magDistAvg = p.magDistAvgMax;
  // Sized by the same function that sizesFit uses, so a freshly started state fits its parameter
  // set.
  magResWin = Matrix(magResWinRows(p), 3);
  magResCountU = magResCountD = magResWinCountU = magResWinCountD = magResWinCountDelaySamples = 0;
  q_redefine = Quaternion(1.0, 0.0, 0.0, 0.0);

  stillnessDetectorState = Fusa3iStillnessDetectorState();
  estCalFeedback.accBias = p.storedAccBias;
  estCalFeedback.accGain = p.storedAccGain;
  estCalFeedback.accBiasPrev = p.storedAccBias;

  accCalIgnoreTime = p.accCalIgnoreTime;
  uncalibratedAcc = a;
  accBiasLowPass = inclMinLowPass = inclMaxLowPass = Vector3(0.0, 0.0, 0.0);
  accCalLowPassAccumulatedTime = nAccCalLowPassUpdates = 0.0;
  accBiasPosNeg = accMeanPosNeg = inclMinPosNeg = inclMaxPosNeg = Vector3(0.0, 0.0, 0.0);
  accGainPosNeg = Vector3(1.0, 1.0, 1.0);
  accCalPosNegAccumulatedTime = nAccCalPosNegSamples = accCalPosNegStillMeasure = 0.0;
  accCalPosNegStillmeasureStore = Vector(6);
  for (int i = 0; i < 6; ++i) accCalPosNegStillmeasureStore[i] = 1.0;
  accCalPosNegMeanStore = Vector(6);
  for (int i = 0; i < 6; ++i) accCalPosNegMeanStore[i] = 0.0;
  accCalPosNegUpdates = zl_s_meanPosNeg = Vector3(0.0, 0.0, 0.0);
  accCalPosNegUpdatedChannel = 0;
  nAccStillMeasureSamples = 0.0;

  zruRunning = false;
  zruRunStatusFlag = true;
  zruSamplesRejected = zruCurrentSampleRejected = false;
  zruSamplesToProcess = zruSamplesBelowThreshold = 0;
  accDivMonIgnoreSamples = 0;
  accDivMon_initial_f_acc_boost = accDivMon_initial_f_acc_boost_previous = p.f_acc_boost;
  performCZru_on_X = performCZru_on_Y = performCZru_on_Z = false;

  // Treats the first sample as standing still if its rate passes the threshold, which is compared
  // with the squared rate: at a threshold of 0.01, a rate of 0.2 rad/s gives 0.04 and is rejected.
  if (p.doInitialGyroBiasUpdate) {
    zruRunStatusFlag = false;
    const bool rejected = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] >= p.zruThreshold;
    zruSamplesRejected = zruCurrentSampleRejected = rejected;
    if (rejected) {
      zruSamplesToProcess = 0;
    } else {
      zruSamplesToProcess = noRotationSamples(p.zruDuration, p.sampleTime);
      // A unit at rest measures only its bias, so the rate itself replaces the stored bias and the
      // bias block of the factor comes from sQvGyr. A period of zero samples keeps the stored
      // values.
      if (zruSamplesToProcess != 0) {
        x_gyrBias = w;
        sQx.setSub_mat(p.sQvGyr, 3, 3, 3, 3, 0, 0);
      }
    }
  }

  inputDqIcc = Quaternion(1.0, 0.0, 0.0, 0.0);
  bMagIcc = Vector3(0.0, 0.0, 0.0);
  kMagIcc.setIdentity(1.0);
  iccDdt = 0.0;
  isValidAge = 0;
  return true;
}

// Applies the same squared-rate test as the fresh start but leaves x and sQx alone. The outcome
// shows in the rejected flags and the sample count, which is 0 after a rejection.
void Fusa3iState::startNoRotation(const Fusa3iParams& p, const Vector& rate, double duration) {
  zruRunning = false;
  zruRunStatusFlag = false;
  const bool rejected = rate[0] * rate[0] + rate[1] * rate[1] + rate[2] * rate[2] >= p.zruThreshold;
  zruSamplesRejected = zruCurrentSampleRejected = rejected;
  zruSamplesToProcess = rejected ? 0 : noRotationSamples(duration, p.sampleTime);
}

// The indices should name each element once, since a repeated one copies an element twice and
// loses another. A triangular factor need not stay triangular: with p starting 1, 0, the old entry
// (1, 0) lands at (0, 1).
void Fusa3iState::permute(const Vector& p) {
  int idx[12];
  for (int i = 0; i < 12; ++i) {
    // Fractions are cut off, so 3.9 selects 3. A p that is too short, or an entry that is NaN,
    // falls back to the element's own index.
    const double d = p.size > static_cast<size_t>(i) ? std::trunc(p[i]) : -1.0;
    idx[i] = d >= 0.0 && d < 12.0 ? static_cast<int>(d) : i;
  }
  // The loop overwrites elements that later steps still need, so it reads from these copies.
  const VectorF<12> x0(x), sx0(sx);
  const MatrixF<12, 12> s0(sQx);
  for (int i = 0; i < 12; ++i) {
    x[i] = x0[idx[i]];
    sx[i] = sx0[idx[i]];
    for (int j = 0; j < 12; ++j) sQx(i, j) = s0(idx[i], idx[j]);
  }
}

}  // namespace zorvek
