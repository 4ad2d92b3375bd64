/*
 * Estimates orientation, position, velocity and sensor biases with an 18-state square-root Kalman
 * filter. Part one of a step latches the inputs, picks the updates in m_steps and predicts; parts
 * two and three apply the updates and correct; part four runs the compass calibration and fills
 * the output. During the updates the state lives in whitened form, x = sQx·sx: predict() builds sx
 * from x, the updates change sx and sQx, and correct() forms x again and folds the orientation
 * error into q_ls. The parts share m_steps and m_aiding, so they must run in order.
 */
#include "fusa700filter.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "fusacommon.h"
#include "sdi.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

// Scans n rows of cols values that start stride apart. With the defaults it scans a plain vector.
// Infinities do not count as NaN and pass.
bool anyNaN700(const double* v, ZvSize n, ZvSize stride = 1, ZvSize cols = 1) {
  for (ZvSize i = 0; i < n; ++i)
    for (ZvSize j = 0; j < cols; ++j)
      if (std::isnan(v[i * stride + j])) return true;
  return false;
}

// [v×]: [v×]·w = v × w.
void crossMatrix700(const double* v, Matrix3x3& m) {
  m(0, 0) = 0.0, m(0, 1) = -v[2], m(0, 2) = v[1];
  m(1, 0) = v[2], m(1, 1) = 0.0, m(1, 2) = -v[0];
  m(2, 0) = -v[1], m(2, 1) = v[0], m(2, 2) = 0.0;
}

// out must be a different matrix from a and b, because its entries are written while theirs are
// still being read.
void mul3_700(const Matrix3x3& a, const Matrix3x3& b, Matrix3x3& out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
}

// Collects the result in a local array first, so out may be the same storage as v.
void mulVec3_700(const Matrix3x3& a, const double* v, double* out) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = a(i, 0) * v[0] + a(i, 1) * v[1] + a(i, 2) * v[2];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

// Overwrites the block rather than adding to it, so a later call for the same position replaces
// the earlier one.
void putBlock700(Matrix& m, ZvSize row, ZvSize col, const Matrix3x3& b, double s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(row + i, col + j) = s * b(i, j);
}

void putScaledIdentity700(Matrix& m, ZvSize row, ZvSize col, double s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(row + i, col + j) = i == j ? s : 0.0;
}

double norm3_700(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// WGS 84 semi-major axis in metres and flattening, used for the latitude-dependent radius in the
// conversions below.
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 0.0033528106647474805;
constexpr double kDegToRad700 = 0.017453292519943295;
constexpr double kRadToDeg700 = 57.29577951308232;

}  // namespace

// ---- Square-root measurement updates --------------------------------------------------------

void doMeasurementUpdateSquareRootFusa700_fw_fusa6g(unsigned long m, Vector& sx, Matrix& sQx, Vector& w,
                                                    const Vector& z, const Matrix& H, const Matrix& S, double* work,
                                                    unsigned long skip) {
  // Views of the first m rows, without a copy. A caller can so hand over buffers for six
  // measurements and use three, as doGnssUpdate() does for a fix without velocity. The const_cast
  // is needed because a borrowed view takes a mutable pointer.
  const Vector zm(m, const_cast<double*>(z.data), ZV_DATA_BORROWED);
  const Matrix Hm(m, 18, H, 0, 0);
  Vector wm(m, w.data, ZV_DATA_BORROWED);
  doMeasurementUpdateSquareRootFusaM_fw(sx, sQx, wm, zm, Hm, S, work, 18, skip);
}

void doMeasurementUpdateSquareRootFusa700_fw(Vector& sx, Matrix& sQx, Vector& w, const Vector& z, const Matrix& H,
                                             const Matrix& S, double* work, unsigned long skip) {
  doMeasurementUpdateSquareRootFusa_fw(sx, sQx, w, z, H, S, work, 18, skip);
}

// ---- Conversions ------------------------------------------------------------------------------

void convert_localTangentPlaneNWU2LatLongAlt(const Vector& nwu, const double* origin, double* lla) {
  // Treats the surroundings of the origin as flat, with one radius taken at the origin's latitude.
  // At the equator 111.32 m north is about 0.001 degree. A west offset lowers the longitude, hence
  // the minus sign, and the division by the cosine grows without limit towards the poles.
  const double s = std::sin(origin[0] * kDegToRad700);
  const double R = kWgs84A * (1.0 - kWgs84F * s * s);
  const double north = nwu[0], west = nwu[1], up = nwu[2];
  const double lat = origin[0] + kRadToDeg700 * north / R;
  const double lon = origin[1] - kRadToDeg700 * west / (R * std::cos(origin[0] * kDegToRad700));
  lla[0] = lat, lla[1] = lon, lla[2] = origin[2] + up;
}

void convert_latLongAlt2LocalTangentPlaneNWU(const double* lla, const double* origin, Vector& nwu) {
  double dl = (lla[1] - origin[1]) * kDegToRad700;
  // Takes the short way across the date line: from 179.9 to −179.9 degrees the raw difference is
  // −359.8, which becomes 0.2 degree.
  if (dl < -350.0 * kDegToRad700) dl += 360.0 * kDegToRad700;
  if (dl > 350.0 * kDegToRad700) dl -= 360.0 * kDegToRad700;
  // The radius is taken at the point's latitude here and at the origin's latitude in the reverse
  // conversion, so a round trip over a short distance is very close but not exact.
  const double s = std::sin(lla[0] * kDegToRad700);
  const double R = kWgs84A * (1.0 - kWgs84F * s * s);
  nwu[0] = (lla[0] - origin[0]) * kDegToRad700 * R;
  nwu[1] = -R * std::cos(origin[0] * kDegToRad700) * dl;
  nwu[2] = lla[2] - origin[2];
}

// ---- Object -------------------------------------------------------------------------------------

Fusa700Filter::Fusa700Filter(const Fusa700Params* params) {
  m_steps.defaultFlow = true;
  m_hMag.setSub_zero(0, 0, 3, 18);
  m_hMag.setSub_identity(1.0, 0, 6, 3, 3);
  m_hWork.setSub_zero(0, 0, 3, 18);
  restart(params);
}

// The filter owns the copy that restart() made; the caller's parameters are not touched.
Fusa700Filter::~Fusa700Filter() { delete m_params; }

void Fusa700Filter::getVersion(int& major, int& minor, int& revision) const { major = 5, minor = 1, revision = 1; }

void Fusa700Filter::getTypeAndVersion(uint8_t& type, uint8_t& major, uint8_t& minor, uint8_t& revision) {
  type = '7', major = 5, minor = 1, revision = 1;
}

void Fusa700Filter::doOneKalmanStep(const FusaSensorData& sensor, const FusaAiding& aiding,
                                    const FusaRealTimeParameters& realTime, FusaFilterOutput& output,
                                    const FusaTime*) {
  // The casts are to references, so an argument of another filter's type throws std::bad_cast
  // before any state changes.
  doOneKalmanStep(dynamic_cast<const Fusa700SensorData&>(sensor), dynamic_cast<const Fusa700Aiding&>(aiding),
                  dynamic_cast<const Fusa700RealTimeParameters&>(realTime),
                  dynamic_cast<Fusa700FilterOutput&>(output), KalmanStepWhole);
}

// A null pointer or parameters of another type arrive as null, and the restart then keeps the
// present parameters.
void Fusa700Filter::restart(FusaParams* params) { restart(dynamic_cast<const Fusa700Params*>(params)); }

void Fusa700Filter::restart(const Fusa700Params* p) {
  // Copies before it deletes, so a failed copy leaves the old parameters in place. The comparison
  // with m_params keeps a restart on the filter's own parameters from copying them needlessly.
  if (p != nullptr && p != m_params) {
    Fusa700Params* copy = new Fusa700Params(*p);
    delete m_params;
    m_params = copy;
  }
  // Marks the state for initialisation instead of clearing it; the next step in the default flow
  // rebuilds it from a measurement. Aiding that is still latched is dropped, so the new run does
  // not start from an old fix.
  m_state.firstIteration = true;
  m_aiding.magValid = m_aiding.gnssValid = m_aiding.baroValid = false;
  // Falls back to 100 Hz without a usable sample time. A sample time of 0.01 s gives the same
  // rate.
  const double rate = (m_params != nullptr && m_params->sampleTime > 0.0) ? 1.0 / m_params->sampleTime : 100.0;
  m_icc.init(rate, 1, m_state.iccDdt);
}

FusaState* Fusa700Filter::getFullState(FusaState* target) const {
  // Null asks for the live state: the pointer refers to the filter's own member, changes with the
  // next step and must not be deleted. Otherwise the state is copied into the caller's object.
  if (target == nullptr) return const_cast<Fusa700State*>(&m_state);
  dynamic_cast<Fusa700State&>(*target) = m_state;
  return target;
}

bool Fusa700Filter::setFullState(const FusaState* state) {
  if (state == nullptr) return false;
  // A state of another type throws std::bad_cast, while null just returns false. In both cases the
  // present state is kept.
  m_state = dynamic_cast<const Fusa700State&>(*state);
  return true;
}

// Reports the first member found to hold a NaN, in the order x, sQx, sx, q_ls. Part one to three
// call it after their steps, so the failing step lies between two calls. Infinities are not
// caught.
void Fusa700Filter::checkState(const char* where) const {
  const char* what = nullptr;
  if (anyNaN700(m_state.x.data, 18))
    what = "Assertion 'm_state.m_x.isValid()' failed.";
  else if (anyNaN700(m_state.sQx.data, 18, m_state.sQx.stride, 18))
    what = "Assertion 'm_state.m_sQx.isValid()' failed.";
  else if (anyNaN700(m_state.sx.data, 18))
    what = "Assertion 'm_state.m_sx.isValid()' failed.";
  else if (std::isnan(m_state.q_ls.w) || std::isnan(m_state.q_ls.x) || std::isnan(m_state.q_ls.y) ||
           std::isnan(m_state.q_ls.z))
    what = "Assertion 'm_state.m_q_ls.isValid()' failed.";
  if (what != nullptr) throw ZvException(256, std::string(where) + " " + what);
}

// Saves what a measurement update changes: the root and the whitened state. There is one slot, so
// a rejected update must be restored before the next update saves.
void Fusa700Filter::saveFactor() {
  m_savedSQx = m_state.sQx;
  m_savedSx = m_state.sx;
}

// Puts back both members together. Restoring one alone would break x = sQx·sx.
void Fusa700Filter::restoreFactor() {
  m_state.sQx = m_savedSQx;
  m_state.sx = m_savedSx;
}

// ---- Driver ------------------------------------------------------------------------------------

bool Fusa700Filter::doOneKalmanStep(const Fusa700SensorData& d, const Fusa700Aiding& a,
                                    const Fusa700RealTimeParameters& r, Fusa700FilterOutput& out, int part) {
  switch (part) {
    case KalmanStepWhole: {
      // Part one sets ready when the step ends there, as on the first iteration. The other parts
      // are then skipped and its result is returned.
      const bool one = doOneKalmanStepPartOne(d, a, r, out);
      if (out.ready) return one;
      doOneKalmanStepPartTwo(d, a, r, out);
      doOneKalmanStepPartThree(d, a, r, out);
      return doOneKalmanStepPartFour(d, a, r, out);
    }
    case KalmanStepPartOne: return doOneKalmanStepPartOne(d, a, r, out);
    case KalmanStepPartTwo: return doOneKalmanStepPartTwo(d, a, r, out);
    case KalmanStepPartThree: return doOneKalmanStepPartThree(d, a, r, out);
    case KalmanStepPartFour: return doOneKalmanStepPartFour(d, a, r, out);
    default: return false;
  }
}

// Holds a fix or a pressure until its update consumes it and clears the flag. Invalid input does
// not clear a flag, so a value that could not be used in one step is still there in the next.
void Fusa700Filter::latchInputs(const Fusa700SensorData& d, const Fusa700Aiding& a) {
  m_sensorData = d;
  if (a.magValid) {
    m_aiding.mag = a.mag;
    m_aiding.magValid = true;
  }
  if (a.gnssValid) {
    m_aiding.gnss_pos = a.gnss_pos;
    m_aiding.gnss_vel = a.gnss_vel;
    m_aiding.gnss_heightMsl = a.gnss_heightMsl;
    m_aiding.gnss_pAcc = a.gnss_pAcc;
    m_aiding.gnss_sAcc = a.gnss_sAcc;
    m_aiding.gnssValid = true;
  }
  if (a.baroValid) {
    m_aiding.baro = a.baro;
    m_aiding.baroValid = true;
  }
  m_aiding.initialHeading = a.initialHeading;
  m_aiding.hasInitialHeading = a.hasInitialHeading;
  // Kept apart from m_aiding.mag, which is calibrated and rotated during the step, because the
  // compass calibration needs the field as it was measured.
  m_rawMag = a.mag;
  m_inputDq = d.dq;
}

bool Fusa700Filter::doOneKalmanStepPartOne(const Fusa700SensorData& d, const Fusa700Aiding& a,
                                           const Fusa700RealTimeParameters& r, Fusa700FilterOutput& out) {
  static const char* const kWhere =
      "bool zorvek::Fusa700Filter::doOneKalmanStepPartOne(const zorvek::Fusa700SensorData&, const "
      "zorvek::Fusa700Aiding&, const zorvek::Fusa700RealTimeParameters&, zorvek::Fusa700FilterOutput&)";
  const Fusa700Params& P = *m_params;
  out.sampleTime = P.sampleTime;
  out.zruRunStatusFlag = m_state.zruRunStatusFlag;
  // The output field has 16 bits, so a longer request is shown as 65535 until it has run down that
  // far.
  out.zruSamplesToProcess = static_cast<uint16_t>(std::min<uint32_t>(m_state.samples_of_zruUpdate_todo, 65535u));
  // Cleared at the start, since doOneKalmanStep() tests it right after this part to decide whether
  // to go on.
  out.ready = false;

  latchInputs(d, a);
  // Comes before the stillness detector, which reads the rate and acceleration from m_sensorData.
  m_sensorData.computeGyrAcc(P.sampleTime);
  if (isInitialized()) {
    updateStillnessDetectorState();
    // Tests the new sample's flag, not the latched one. A latched field has already been
    // calibrated, and a second pass would apply the offset and the gain twice.
    if (isInitialized() && a.magValid) getInrunCalibratedMag();
  }

  // Starts from default steps in each call. The parameters may supply their own set, whose
  // defaultFlow then selects between the two flows below.
  m_steps = Fusa700FilterSteps();
  if (const Fusa700FilterSteps* s = P.steps()) m_steps = *s;

  Vector3 up;
  if (m_steps.defaultFlow) {
    if (m_state.firstIteration) {
      // A filter that relies on the magnetometer waits here for its first field. firstIteration
      // stays true, so the next step tries again; meanwhile mode 0 is reported.
      if (!m_aiding.magValid && P.doMagUpdate) {
        m_state.filterMode = 0;
        getLastOutput(out);
        out.ready = true;
        return false;
      }
      m_state.firstIteration = false;
      // The first step initialises and returns without predicting or updating. A latched fix stays
      // pending for the second step, but gravity at its place is already set here.
      m_state.initializeFromMeasurement(P, m_sensorData, m_aiding, P.sampleTime, up);
      checkState(kWhere);
      updateGnssState();
      localConstantUpdate();
      getLastOutput(out);
      out.ready = true;
      return true;
    }
    updateGnssState();
    localConstantUpdate();
    // Follows updateGnssState(), whose outage flags it reads, and precedes predict(), which
    // chooses its model for states 6 to 8 and for the turn from the steps picked here.
    m_steps = decisionLogic(r.noRotationDuration);
    checkState(kWhere);
    if (m_steps.predict) predict();
    checkState(kWhere);
    if (P.hasMagDelay) m_aiding.mag = m_state.magCalibratedRotated;
    return false;
  }
  if (m_steps.init) m_state.initializeFromMeasurement(P, m_sensorData, m_aiding, P.sampleTime, up);
  checkState(kWhere);
  if (m_steps.updateGnssState) updateGnssState();
  if (m_steps.localConstantUpdate) localConstantUpdate();
  // In this flow the decision is a step of its own. It replaces m_steps and ends the part with
  // ready set, so a whole-step call stops without a time update.
  if (m_steps.decisionLogic) {
    m_steps = decisionLogic(r.noRotationDuration);
    out.ready = true;
    return false;
  }
  checkState(kWhere);
  if (m_steps.predict) predict();
  checkState(kWhere);
  if (P.hasMagDelay) m_aiding.mag = m_state.magCalibratedRotated;
  return false;
}

bool Fusa700Filter::doOneKalmanStepPartTwo(const Fusa700SensorData&, const Fusa700Aiding&,
                                           const Fusa700RealTimeParameters&, Fusa700FilterOutput&) {
  static const char* const kWhere =
      "bool zorvek::Fusa700Filter::doOneKalmanStepPartTwo(const zorvek::Fusa700SensorData&, const "
      "zorvek::Fusa700Aiding&, const zorvek::Fusa700RealTimeParameters&, zorvek::Fusa700FilterOutput&)";
  // The satellite update comes first because it can anchor the local origin, which the barometer
  // needs for its baseline. The checks in between show which update produced a NaN.
  if (m_steps.gnssUpdate) doGnssUpdate();
  checkState(kWhere);
  if (m_steps.baroUpdate) doBarometerUpdate();
  checkState(kWhere);
  if (m_steps.magUpdate) doMagneticFieldUpdate();
  checkState(kWhere);
  if (m_steps.holonomicConstraintUpdate) doHolonomicConstraintUpdate();
  checkState(kWhere);
  return false;
}

bool Fusa700Filter::doOneKalmanStepPartThree(const Fusa700SensorData&, const Fusa700Aiding&,
                                             const Fusa700RealTimeParameters&, Fusa700FilterOutput&) {
  static const char* const kWhere =
      "bool zorvek::Fusa700Filter::doOneKalmanStepPartThree(const zorvek::Fusa700SensorData&, const "
      "zorvek::Fusa700Aiding&, const zorvek::Fusa700RealTimeParameters&, zorvek::Fusa700FilterOutput&)";
  // These updates still work on sx and sQx, so they have to be done before correct() turns the
  // result back into x.
  if (m_steps.noRotationUpdate) doZeroRotationUpdate();
  checkState(kWhere);
  if (m_steps.magAidedVruUpdate) doMagAidedVruUpdate();
  checkState(kWhere);
  if (m_steps.accUpdate) doAccelerationUpdate();
  checkState(kWhere);
  if (m_steps.correct) correct();
  checkState(kWhere);
  m_state.restoredFromFile = false;
  // Counts down from validAgeReset after a clipped sample; the orientation is reported as valid
  // again at zero.
  if (m_steps.defaultFlow && m_state.validAge != 0) --m_state.validAge;
  return false;
}

bool Fusa700Filter::doOneKalmanStepPartFour(const Fusa700SensorData&, const Fusa700Aiding&,
                                            const Fusa700RealTimeParameters& r, Fusa700FilterOutput& out) {
  // Runs after correct(), so the increments it passes on are freed from the newest gyroscope bias.
  // It is needed when a calibration is active, configured or requested.
  if (isInitialized() && (m_icc.repmoActive() || m_params->doIcc || r.repMo)) runCompassCalibration(r);
  getLastOutput(out);
  out.qCorrection = m_state.qCorrection;
  out.ready = true;
  out.gnssUpdate = m_steps.gnssUpdate;
  return true;
}

// No request does not mean no effect: the counters for stillness and for a running request still
// advance.
Fusa700FilterSteps Fusa700Filter::decisionLogic() {
  Fusa700FilterSteps s = decisionLogic(0);
  return s;
}

Fusa700FilterSteps Fusa700Filter::decisionLogic(uint16_t noRotationDuration) {
  const Fusa700Params& P = *m_params;
  Fusa700FilterSteps s;
  s.defaultFlow = true;
  s.predict = s.correct = true;
  s.gnssUpdate = P.doGnssUpdate && m_aiding.gnssValid;
  // Mode 0 leaves no position to correct, so the pressure stays latched.
  s.baroUpdate = P.doBaroUpdate && m_aiding.baroValid && m_state.filterMode != 0;
  // The two magnetic updates exclude each other; doMagAidedVruUpdate takes precedence.
  s.magUpdate = P.doMagUpdate && m_aiding.magValid && !P.doMagAidedVruUpdate;
  s.magAidedVruUpdate = P.doMagAidedVruUpdate && m_aiding.magValid;
  s.holonomicConstraintUpdate = P.doHolonomicConstraintUpdate && !m_state.firstGNSS;
  // Assuming zero mean acceleration is a substitute for satellite data, used before the first fix
  // or during an outage.
  s.accUpdate = P.doAccUpdate && (m_state.gnssOutage || m_state.firstGNSS);
  // Comes last because it reads the holonomic choice and may withdraw that update and the magnetic
  // one.
  decisionLogicZruUpdate(s, noRotationDuration);
  return s;
}

void Fusa700Filter::decisionLogicZruUpdate(Fusa700FilterSteps& s, uint16_t noRotationDuration) {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  s.noRotationUpdate = false;
  // A request is accepted when none is running, so a repeated request does not extend the first.
  if (noRotationDuration > 0 && st.samples_of_zruUpdate_todo == 0) {
    const double n = std::trunc(noRotationDuration / P.sampleTime);
    // Saturates before the cast, as converting an out-of-range double to an unsigned integer is
    // undefined. A duration shorter than one sample gives 0 steps.
    st.samples_of_zruUpdate_todo = n >= 4294967295.0 ? 4294967295u : (n > 0.0 ? static_cast<uint32_t>(n) : 0u);
    st.zruRunStatusFlag = false;
  }
  // The attempt flag is set in the step that closes a stillness window, so windows are judged
  // once. A pending request, the continuous update or a planned holonomic update makes the
  // judgement necessary.
  if (st.cZruState.attemptCZru &&
      (st.samples_of_zruUpdate_todo != 0 || P.doCZruUpdate || s.holonomicConstraintUpdate)) {
    if (determineStillness()) {
      // Counts still windows in a row. With a threshold of 3 the third one triggers the update and
      // the count starts again; a window with motion resets it.
      ++st.samples_of_cZruUpdate_below_threshold;
      if (static_cast<double>(st.samples_of_cZruUpdate_below_threshold) >= P.cZruSamplesThreshold) {
        s.noRotationUpdate = true;
        // During this update correct() discards the orientation error, so measurements that act
        // through orientation are left out of the step.
        s.magUpdate = false;
        s.holonomicConstraintUpdate = false;
        st.samples_of_cZruUpdate_below_threshold = 0;
        if (st.samples_of_zruUpdate_todo > 0) st.zruRunStatusFlag = true;
      }
    } else {
      st.samples_of_cZruUpdate_below_threshold = 0;
    }
  }
  // Counts the step in which the request arrived too: 3 s at 0.01 s loads 300 and leaves 299.
  if (st.samples_of_zruUpdate_todo > 0) --st.samples_of_zruUpdate_todo;
}

void Fusa700Filter::updateGnssState() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  // Assumes a good solution and downgrades it below, so an outage ends by itself once a good fix
  // has reset the coasting time.
  st.gnssOutage = false;
  st.filterMode = 3;
  const int64_t now = m_sensorData.time;
  // Age of the last accepted fix, taken as an absolute difference so that a clock that steps back
  // does not give a negative age.
  if (!st.firstGNSS) st.coastingGnss = now >= st.lastKnownGnssTime ? now - st.lastKnownGnssTime : st.lastKnownGnssTime - now;
  if (m_aiding.gnssValid) {
    // Combines horizontal and vertical accuracy: 3 m and 4 m count as 5 m. Above the threshold the
    // fix marks an outage and does not renew the last known time, so coasting goes on.
    const double acc = std::sqrt(m_aiding.gnss_pAcc[0] * m_aiding.gnss_pAcc[0] + m_aiding.gnss_pAcc[1] * m_aiding.gnss_pAcc[1]);
    if (acc > P.gnssPositionAccuracyThreshold) {
      st.gnssOutage = true;
    } else {
      st.lastKnownGnssTime = now;
      st.coastingGnss = 0;
    }
  }
  // The longer limit is tested first. It gives up the anchor, so a later fix sets a new origin,
  // and the coasting time then stays where it is until a good fix resets it.
  if (st.coastingGnss >= P.gnssCoastingTime) {
    st.firstGNSS = true;
    st.gnssOutage = true;
    st.filterMode = 0;
  } else if (st.coastingGnss >= P.gnssOutageTimeThreshold) {
    st.gnssOutage = true;
    st.filterMode = 1;
  }
}

void Fusa700Filter::localConstantUpdate() {
  // Gravity is computed for the fix that is about to anchor the origin and then kept. It has to
  // run before doGnssUpdate() clears firstGNSS.
  if (!m_aiding.gnssValid || !m_state.firstGNSS) return;
  double g = 0.0;
  gravityIgf1980(m_aiding.gnss_pos, g);
  m_state.g_l = Vector3(0.0, 0.0, g);
}

void Fusa700Filter::getLastOutput(Fusa700FilterOutput& out) const {
  const Fusa700State& st = m_state;
  // States 6 to 8 hold either the local field or the accelerometer bias. This flag decides which
  // output gets them, and the other one reads zero.
  const bool mag = m_params != nullptr && m_params->doMagUpdate;
  out.doMagUpdate = mag;
  out.q_ls = st.q_ls;
  out.orientationValid = !st.firstIteration && st.validAge == 0;
  out.zruRunStatusFlag = st.zruRunStatusFlag;
  out.zruSamplesToProcess = static_cast<uint16_t>(std::min<uint32_t>(st.samples_of_zruUpdate_todo, 65535u));
  // Until a fix has anchored the local frame (the first step runs no satellite update)
  // there is no position: the output reads mode 0 whatever the bookkeeping says.
  const uint32_t mode = st.firstGNSS ? 0u : st.filterMode;
  out.filterMode = static_cast<int32_t>(mode);
  m_icc.generateOutput(out.iccOutput);
  // Modes 1 and 3 are those with an anchored position; in the others position, velocity and height
  // read zero rather than stale values.
  const bool pos = mode == 1 || mode == 3;
  for (int i = 0; i < 3; ++i) {
    out.latLongAlt[i] = pos ? st.lat_long_alt[i] : 0.0;
    out.velocity[i] = pos ? st.x[3 + i] : 0.0;
    out.g_l[i] = st.g_l[i];
    out.magField[i] = mag ? st.x[6 + i] : 0.0;
    out.accBias[i] = mag ? 0.0 : st.x[6 + i];
    out.gyrBias[i] = st.x[9 + i];
  }
  out.heightMsl = pos ? st.gnssHeightMsl : 0.0;
}

// ---- Time update ---------------------------------------------------------------------------------

void Fusa700Filter::predict() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  // Layout used throughout: 0 to 2 position offset, 3 to 5 velocity, 6 to 8 local field or
  // accelerometer bias, 9 to 11 gyroscope bias, 12 to 14 low-passed acceleration, 15 to 17
  // orientation error.
  double* x = st.x.data;
  const double dt = P.sampleTime;
  const bool magSw = m_steps.magUpdate, vruSw = m_steps.magAidedVruUpdate;
  const Quaternion& dq = m_sensorData.dq;
  const Vector3& dv = m_sensorData.dv;
  const Vector3& gyr = m_sensorData.gyr;

  // 1, 2: biases and the noise of the sample.
  const double bg[3] = {x[9], x[10], x[11]};
  double ba[3] = {0.0, 0.0, 0.0};
  if (!magConfigured()) ba[0] = x[6], ba[1] = x[7], ba[2] = x[8];
  Matrix3x3 Qg, Qa;
  // A clipped sample restarts the countdown that keeps the orientation marked invalid.
  if (clipHandler(Qg, Qa)) st.validAge = static_cast<uint32_t>(P.validAgeReset);

  // 3, 4: Jacobians and the bias-free velocity increment.
  MatrixF<4, 3> Jq;
  jacobianBiasDq(gyr, dt, Jq);
  Matrix3x3 Jv, C;
  jacobianGyrBiasDv(dv, dq, gyr, dt, Jv);
  C.setQuat(dq);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C(i, j) *= dt;
  double dvc[3], cb[3], jb[3];
  mulVec3_700(C, ba, cb);
  mulVec3_700(Jv, bg, jb);
  for (int i = 0; i < 3; ++i) dvc[i] = dv[i] - cb[i] - jb[i];

  // 5, 6: orientation and the delayed field.
  Quaternion delta(1.0, 0.0, 0.0, 0.0);
  Matrix3x3 E;
  E.setIdentity(1.0);
  // During a zero-rotation update the turn is taken as zero: delta and E stay identity, and the
  // orientation does not drift while the bias is learnt.
  if (!m_steps.noRotationUpdate) {
    const double q4[4] = {dq.w, dq.x, dq.y, dq.z};
    double c4[4];
    for (int i = 0; i < 4; ++i) c4[i] = q4[i] - (Jq(i, 0) * bg[0] + Jq(i, 1) * bg[1] + Jq(i, 2) * bg[2]);
    delta = Quaternion(c4[0], c4[1], c4[2], c4[3]);
    // Subtracting the bias term to first order leaves the quaternion slightly off unit length.
    delta.setNormalizeSelf();
    // The increment is a turn in the sensor frame, so it multiplies from the right.
    st.q_ls.setQuatMulQuat(st.q_ls, delta);
    E.setQuat(delta);
  }
  if (P.hasMagDelay) {
    doRotateDelayedMag(delta);
    // The updates after this read the delay-compensated field from m_aiding.mag.
    m_aiding.mag = st.magCalibratedRotated;
  } else {
    st.magCalibratedRotated = m_aiding.mag;
  }

  // 7, 8: navigation.
  Matrix3x3 R;
  R.setQuat(st.q_ls);
  double dvl[3];
  mulVec3_700(R, dvc, dvl);
  for (int i = 0; i < 3; ++i) dvl[i] += dt * st.g_l[i];
  if (!st.firstGNSS) {
    for (int i = 0; i < 3; ++i) {
      // Uses the velocity from before the sample, so it must precede the line that changes it.
      // With v = 10 m/s, an increment of 0.2 m/s and 0.01 s the position moves 0.1 + 0.001 m.
      x[i] += dt * x[3 + i] + 0.5 * dt * dvl[i];
      x[3 + i] += dvl[i];
    }
  }
  // The orientation error is already contained in q_ls, so its prediction is zero; its uncertainty
  // lives on in sQx.
  x[15] = x[16] = x[17] = 0.0;

  // 10: block 6..8.
  double phi = 0.0, wMag = 0.0;
  Matrix3x3 Ms;
  Ms.setIdentity(0.0);
  if (magSw) {
    // Field noise follows the recent scatter that doMagneticFieldUpdate() tracks, within fixed
    // bounds.
    const double mv = st.mag_var.l2Norm();
    wMag = std::max(std::min(P.f_magVar * mv * mv, P.sd_w_mag_temporal_max), P.sd_w_mag_temporal_min);
    // A leaky sum of velocity increments, which gives a speed even without satellites.
    for (int i = 0; i < 3; ++i) st.v_l_m[i] = P.c_vel * st.v_l_m[i] + dvl[i];
    const double vl = st.v_l_m.l2Norm();
    const double d = (dt * P.dp_boost) * (dt * P.dp_boost) * vl * vl;
    // The field is correlated over distance, not time. At standstill d is 0 and the old estimate
    // is kept up to c_mag_max; the farther the unit moves in a sample, the more the reference
    // counts.
    phi = std::min(std::exp(-d / P.p_mag_spat), P.c_mag_max);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Ms(i, j) = std::sqrt(d) * P.sQw_mag_spat(i, j);
    double mr[3] = {P.projectedMagEarth[0], P.projectedMagEarth[1], x[8]};
    const double h2 = mr[0] * mr[0] + mr[1] * mr[1];
    if (h2 > 0.0) {
      // Scales the horizontal reference to the measured strength and keeps its direction: a
      // reference of (0.6, 0.8) with a measured strength of 0.5 becomes (0.3, 0.4). The vertical
      // reference is the state itself, so the blend leaves it unchanged.
      const double k = std::sqrt((st.mag_avg[0] * st.mag_avg[0] + st.mag_avg[1] * st.mag_avg[1]) / h2);
      mr[0] *= k, mr[1] *= k;
    }
    for (int i = 0; i < 3; ++i) x[6 + i] = phi * x[6 + i] + (1.0 - phi) * mr[i];
  } else if (vruSw) {
    phi = 1.0;
  } else {
    for (int i = 0; i < 3; ++i) x[6 + i] *= P.c_accBiasDecay;
  }

  // 11: magnetic-disturbance model.
  double mDist = 0.0, sDist = 0.0;
  if (vruSw) {
    double ml[3];
    mulVec3_700(R, m_aiding.mag.data, ml);
    double sg = 0.0;
    for (int i = 9; i < 12; ++i) {
      double s2 = 0.0;
      // The covariance is L·Lᵀ, so a variance is the squared length of a row of the root. The root
      // is lower triangular, hence j up to i.
      for (int j = 0; j <= i; ++j) s2 += st.sQx(i, j) * st.sQx(i, j);
      sg = std::max(sg, std::sqrt(s2));
    }
    // Bounds sg so that the logarithm ratio and the power below stay between 0 and 1.
    sg = std::min(std::max(sg, P.gyrBiasStdMin), P.gyrBiasStdMax);
    // Interpolates on a logarithmic scale. If the maximum is 16 times the minimum and the average
    // is a quarter of the maximum, the ratio is 2 / 4 and the factor lies halfway. A small average
    // disturbance gives the Max factor.
    const double fD = P.f_tau_magDistAvgMin + (P.f_tau_magDistAvgMax - P.f_tau_magDistAvgMin) *
                                                  std::log2(P.magDistAvgMax / st.magDistAvg) /
                                                  std::log2(P.magDistAvgMax / P.magDistAvgMin);
    const double fG = P.f_tau_gyrBiasStdMin + (P.f_tau_gyrBiasStdMax - P.f_tau_gyrBiasStdMin) *
                                                  std::log2(P.gyrBiasStdMax / sg) /
                                                  std::log2(P.gyrBiasStdMax / P.gyrBiasStdMin);
    // A well-known gyroscope bias gives the largest factor, so the field is trusted less when the
    // gyroscope can carry the orientation alone.
    const double cG = P.f_mag_gyrBiasStdMax -
                      std::pow((sg - P.gyrBiasStdMin) / (P.gyrBiasStdMax - P.gyrBiasStdMin), P.f_mag_gyrBiasStd_exp) *
                          (P.f_mag_gyrBiasStdMax - P.f_mag_gyrBiasStdMin);
    // Larger factors lengthen the averaging time and bring alpha closer to 1.
    const double alpha = std::exp(-dt / (fD * fG * P.tauMagAvg0));
    double r[3];
    for (int i = 0; i < 3; ++i) {
      // The average is updated first and the deviation taken from the new value. The clamp keeps a
      // single outlier from dominating the variances.
      st.magAvg[i] = alpha * st.magAvg[i] + (1.0 - alpha) * ml[i];
      const double e = ml[i] - st.magAvg[i];
      r[i] = std::min(e * e, P.magVarInputClamp);
      st.magAvgVar[i] = alpha * st.magAvgVar[i] + (1.0 - alpha) * r[i];
      st.magVar[i] = P.c_magVar * st.magVar[i] + (1.0 - P.c_magVar) * r[i];
    }
    const double meanVar = (st.magAvgVar[0] + st.magAvgVar[1] + st.magAvgVar[2]) / 3.0;
    const double e = std::max(std::pow(std::sqrt(meanVar) / P.magStd, P.f_mag_magAvgVar_exp), P.f_mag_magAvgVarMin);
    const double sumVar = st.magVar[0] + st.magVar[1] + st.magVar[2];
    mDist = std::min(std::max(P.f_magDist * sumVar * sumVar * cG * e, P.magDistMin), P.magDistMax);
    // A clipped magnetometer reading says nothing reliable about the field, so the largest
    // disturbance applies.
    if (m_sensorData.clipMag != 0) mDist = P.magDistMax;
    sDist = P.doProjectMagOnHoriPlane ? 1.0 : mDist;
    // Rises and falls with separate coefficients. The bounds on the input keep the average between
    // MagDistAvgMin and MagDistAvgMax, provided it starts there, which the logarithm above depends
    // on.
    if (mDist >= st.magDistAvg)
      st.magDistAvg = P.c_magDistAvgU * st.magDistAvg + (1.0 - P.c_magDistAvgU) * std::min(mDist, P.magDistAvgMax);
    else
      st.magDistAvg = P.c_magDistAvgD * st.magDistAvg + (1.0 - P.c_magDistAvgD) * std::max(mDist, P.magDistAvgMin);
  }

  // 12: low-passed acceleration.
  for (int i = 0; i < 3; ++i) x[12 + i] = P.doAccUpdate ? P.c_acc * x[12 + i] + (1.0 - P.c_acc) * dvl[i] / dt : 0.0;

  // 13: transition matrix.
  Matrix& F = m_phi;
  F.setIdentity(1.0);
  Matrix3x3 X, RX;
  putScaledIdentity700(F, 0, 3, dt);
  crossMatrix700(dvc, X);
  // The error is applied with reversed sign in correct(), so the true increment is R·(I − [e×])·dv
  // = R·dv + R·[dv×]·e. That gives the plus sign here.
  mul3_700(R, X, RX);
  putBlock700(F, 0, 15, RX, 0.5 * dt);
  putBlock700(F, 3, 15, RX, 1.0);
  Matrix3x3 Et;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Et(i, j) = E(j, i);
  // Carries the orientation error into the new sensor frame, by the inverse of the sample's turn.
  putBlock700(F, 15, 15, Et, 1.0);
  // A bias that is too small by one unit over-rotates the orientation by dt, and the reversed
  // error sign makes this entry positive.
  putScaledIdentity700(F, 15, 9, dt);
  if (P.doAccUpdate) {
    putScaledIdentity700(F, 12, 12, P.c_acc);
    double rtg[3];
    for (int i = 0; i < 3; ++i) rtg[i] = R(0, i) * st.g_l[0] + R(1, i) * st.g_l[1] + R(2, i) * st.g_l[2];
    Matrix3x3 G3, RG;
    crossMatrix700(rtg, G3);
    mul3_700(R, G3, RG);
    // Near rest the specific force is −Rᵀ·g, so gravity takes the place of the measured
    // acceleration and the factor becomes c − 1. This coupling is what lets doAccelerationUpdate()
    // correct the tilt.
    putBlock700(F, 12, 15, RG, P.c_acc - 1.0);
  }
  if (magConfigured()) {
    putScaledIdentity700(F, 6, 6, phi);
  } else {
    Matrix3x3 RC;
    mul3_700(R, C, RC);
    // C already contains dt, so these entries repeat how the bias was removed from the increment:
    // −1 for velocity and half a sample for position.
    putBlock700(F, 0, 6, RC, -0.5 * dt);
    putBlock700(F, 3, 6, RC, -1.0);
    putScaledIdentity700(F, 6, 6, P.c_accBiasDecay);
  }

  // 14: dynamic gyroscope noise.
  for (int i = 0; i < 3; ++i) st.gyrLPF[i] = P.c_f_gyrLPF_dynamic * st.gyrLPF[i] + (1.0 - P.c_f_gyrLPF_dynamic) * gyr[i];
  const double gl = st.gyrLPF.l2Norm();
  const double qd = P.f_gyrLPF_dynamic * P.f_gyrLPF_dynamic * gl * gl;

  // 15: accelerometer divergence monitor.
  {
    // Feeds the monitor when the size of the specific force is off gravity by more than the
    // threshold; otherwise the monitor just decays.
    const double k = std::fabs(norm3_700(dvc) / dt - st.g_l.l2Norm()) > P.accDivMonThreshold ? 1.0 - P.accDivMonCDecay : 0.0;
    for (int i = 0; i < 3; ++i) st.acc_div[i] = P.accDivMonCDecay * st.acc_div[i] + k * dvl[i] / dt;
  }
  const double ad = st.acc_div.l2Norm();
  if (ad * ad > P.accDivMonThreshold * P.accDivMonThreshold) {
    ++st.accDivMonSamplesAboveThreshold;
    // Needs enough samples in a row above the threshold; one below it starts the count again.
    if (st.accDivMonSamplesAboveThreshold >= P.accDivMonSamplesAboveThresholdPreset) {
      st.accDivMonSamplesAboveThreshold = 0;
      st.accDivMon_samples_to_ignore = static_cast<uint32_t>(std::min<uint64_t>(P.accDivMonSamples, 4294967295u));
    }
  } else {
    st.accDivMonSamplesAboveThreshold = 0;
  }
  double boost = 1.0;
  if (st.accDivMon_samples_to_ignore != 0) {
    // Falls linearly and never goes below 1. With a boost of 10 over 200 samples, 100 remaining
    // samples give 5.
    boost = std::max(1.0, st.accDivMon_samples_to_ignore * P.f_accBoost / static_cast<double>(P.accDivMonSamples));
    --st.accDivMon_samples_to_ignore;
  }

  // 16: process-noise square root.
  Matrix& G = m_g;
  G.setIdentity(0.0);
  Matrix3x3 RQa, A;
  mul3_700(R, Qa, RQa);
  A = RQa;
  // Boosts the vertical row and then the vertical column of the other two rows, so the corner
  // entry is scaled once.
  for (int j = 0; j < 3; ++j) A(2, j) *= P.f_accLocalVerticalBoost;
  for (int i = 0; i < 2; ++i) A(i, 2) *= P.f_accLocalVerticalBoost;
  putBlock700(G, 0, 0, A, 0.5 * dt * dt);
  putBlock700(G, 3, 3, A, dt);
  putBlock700(G, 15, 15, Qg, dt);
  putBlock700(G, 9, 9, P.sQwGyrBias, 1.0);
  if (P.doAccUpdate) putBlock700(G, 12, 12, RQa, (1.0 - P.c_acc) * boost);
  if (vruSw) {
    // Adds the rate-dependent part in quadrature, on the diagonal: fast turning raises the
    // orientation noise.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) G(15 + i, 15 + j) = dt * std::sqrt(Qg(i, j) * Qg(i, j) + (i == j ? qd : 0.0));
    putScaledIdentity700(G, 6, 6, 0.0);
    // The disturbance level found above becomes the process noise of the field states, so a
    // disturbed field is followed instead of turning the orientation.
    G(6, 6) = mDist, G(7, 7) = mDist, G(8, 8) = sDist;
  } else if (magSw) {
    const double dg[3] = {wMag * wMag, wMag * wMag, 1.0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) G(6 + i, 6 + j) = std::sqrt(Ms(i, j) * Ms(i, j) + (i == j ? dg[i] : 0.0));
  } else {
    putBlock700(G, 6, 6, P.sQwAccBias, 1.0);
  }

  // 17: covariance propagation.
  Matrix top(18, 18, m_preArray, 0, 0);
  MatrixF<18, 18> fs;
  fs.setMatMulMatTriL(F, st.sQx);
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 18; ++j) {
      // Stacks both roots transposed. For the 36×18 array [F·L; G], taken row-wise as transposes,
      // QR gives an upper factor U with UᵀU = F·L·Lᵀ·Fᵀ + G·Gᵀ, which is the predicted covariance
      // without forming it.
      m_preArray(i, j) = fs(j, i);
      m_preArray(18 + i, j) = G(j, i);
    }
  m_preArray.setQRdecomposition(m_work);
  // top is a view of the array's first 18 rows, so it shows the factor once the decomposition has
  // run in place.
  st.sQx.setTransposeOfTriU(top);
  // Whitens the predicted state with the new root. It must follow the root and all changes to x,
  // since the updates read sx.
  st.sx.setLeftDivideTriL(st.sQx, st.x);
}

// ---- Inertial measurement updates --------------------------------------------------------------

void Fusa700Filter::doAccelerationUpdate() {
  MatrixF<3, 18> H;
  H.setSub_zero(0, 0, 3, 18);
  H.setSub_identity(1.0, 0, 12, 3, 3);
  Matrix3x3 S;
  S.setIdentity(m_params->sd_vAccLowPass);
  Vector3 w;
  // Measures the low-passed local acceleration as zero, which corrects tilt through its coupling
  // in the transition matrix. No gate follows, so the factor is not saved.
  doMeasurementUpdateSquareRootFusa700_fw_fusa6g(3, m_state.sx, m_state.sQx, w, m_zero, H, S, m_work, 3);
}

void Fusa700Filter::doMagneticFieldUpdate() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  Matrix3x3 R;
  R.setQuat(st.q_ls);
  double ml[3];
  mulVec3_700(R, m_aiding.mag.data, ml);
  for (int i = 0; i < 3; ++i) {
    // Both averages advance even when the update is rejected below. mag_var is a smoothed signed
    // deviation, not a square; predict() takes its norm.
    st.mag_avg[i] = P.c_magAvg * st.mag_avg[i] + (1.0 - P.c_magAvg) * ml[i];
    st.mag_var[i] = P.c_mag_var * st.mag_var[i] + (1.0 - P.c_mag_var) * (ml[i] - st.mag_avg[i]);
  }
  Vector3 z(ml[0], ml[1], 0.0);
  Matrix3x3 X, XR;
  // The orientation block takes the whole local field: its vertical part is what ties the
  // horizontal components to the tilt (with the vertical zeroed, a tilted unit at rest spins).
  crossMatrix700(ml, X);
  mul3_700(X, R, XR);
  Matrix& H = m_hWork;
  H.setSub_zero(0, 0, 3, 18);
  // The field state equals m + [m×]·R·e for a measured local field m and the orientation error e,
  // so m depends on e through −[m×]·R.
  putBlock700(H, 0, 15, XR, -1.0);
  putBlock700(H, 0, 6, P.RnMagUpdate, 1.0);
  Matrix3x3 S = P.sQvMag;
  // The vertical component is set to zero in z, and a standard deviation of 100 leaves that row
  // with hardly any weight.
  S(2, 2) = 100.0;
  saveFactor();
  Vector3 w;
  doMeasurementUpdateSquareRootFusa700_fw(st.sx, st.sQx, w, z, H, S, m_work, 0);
  const double sw = sumStandardDeviations(w[0], w[1]);
  bool reject;
  // Above the speed limit, with satellites available, the field is ignored. The velocity is the
  // predicted one, as x is not refreshed between updates.
  if (P.f_velThresholdMag > 0.0 && !st.gnssOutage && norm3_700(st.x.data + 3) > P.f_velThresholdMag)
    reject = true;
  else
    reject = P.nrMagCheck[0] != 0.0 && sw > P.nrMagCheck[0] && st.NR_magCounter < P.nrMagCheck[1];
  // The innovation gate is off at 0 and rejects at most nrMagCheck[1] samples in a row; the next
  // is accepted so that the filter can adapt to a lasting change. Rejections for speed count as
  // well.
  if (reject) {
    restoreFactor();
    ++st.NR_magCounter;
  } else {
    st.NR_magCounter = 0;
  }
}

void Fusa700Filter::doMagAidedVruUpdate() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  Matrix3x3 Pm, S = P.sQv_magAidedVru, R;
  Pm.setIdentity(1.0);
  // With the projection just the horizontal field is used: the vertical row is zero in both z and
  // H, and its noise is large.
  if (P.doProjectMagOnHoriPlane) Pm(2, 2) = 0.0, S(2, 2) = 100.0;
  R.setQuat(st.q_ls);
  Matrix3x3 PR;
  mul3_700(Pm, R, PR);
  Vector3 z;
  mulVec3_700(PR, m_aiding.mag.data, z.data);
  Matrix3x3 X, XR;
  crossMatrix700(z.data, X);
  mul3_700(X, R, XR);
  Matrix& H = m_hWork;
  H.setSub_zero(0, 0, 3, 18);
  putBlock700(H, 0, 15, XR, -1.0);
  putBlock700(H, 0, 6, Pm, 1.0);
  // Besides allowing a rejection, the saved root supplies the bias uncertainty from before the
  // update further down.
  saveFactor();
  Vector3 w;
  doMeasurementUpdateSquareRootFusa700_fw(st.sx, st.sQx, w, z, H, S, m_work, 0);

  // Residual window: newest row first.
  Matrix& win = st.magResWin;
  double rw = 0.0;
  if (win.rows > 0 && win.cols == 3) {
    // Shifts from the oldest row upwards, so no row is overwritten before it has been moved. An
    // empty window leaves rw at 0.
    for (ZvSize i = win.rows - 1; i > 0; --i)
      for (int j = 0; j < 3; ++j) win(i, j) = win(i - 1, j);
    for (int j = 0; j < 3; ++j) win(0, j) = w[j];
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (ZvSize i = 0; i < win.rows; ++i) s += win(i, j);
      // A lasting small residual shows in the mean, while noise cancels: 0.3, −0.1, 0.2 and 0
      // average to 0.1.
      rw = std::max(rw, std::fabs(s / static_cast<double>(win.rows)));
    }
  }
  const double rs = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2])));
  bool flagged = false;
  // Flags large residuals up to a limit in a row and then pauses. With a limit of 5 and a pause of
  // 10, five samples are flagged, the next ten are not, and then flagging can start again. The
  // pause lets a changed field be accepted.
  if (rs > P.magResTh && st.magResCountU < P.magResCountUpTh && st.magResCountD == 0) {
    ++st.magResCountU;
    flagged = true;
  } else {
    st.magResCountU = 0;
    if (st.magResCountD > 0) --st.magResCountD;
  }
  if (static_cast<double>(st.magResCountU) >= P.magResCountUpTh) {
    st.magResCountU = 0;
    st.magResCountD = static_cast<int32_t>(P.magResCountD0);
  }
  // Evaluated once, so both branches below judge the counters as they were before this sample.
  const bool counting = st.magResWinCountU < P.magResWinCountUpTh && st.magResWinCountD == 0;
  if (rw > P.magResWinTh && counting) {
    ++st.magResWinCountU;
    st.magResWinCountDelaySamples = static_cast<int32_t>(P.magResWinCountDelaySamples);
    // Keeps flagging for a few samples after the mean has dropped below its threshold, so a
    // residual hovering around it does not switch the aiding on and off.
    flagged = true;
  } else if (rw <= P.magResWinTh && st.magResWinCountDelaySamples > 0 && counting) {
    ++st.magResWinCountU;
    --st.magResWinCountDelaySamples;
    flagged = true;
  } else {
    st.magResWinCountU = 0;
    if (st.magResWinCountD > 0) --st.magResWinCountD;
  }
  if (static_cast<double>(st.magResWinCountU) >= P.magResWinCountUpTh) {
    st.magResWinCountU = 0;
    st.magResWinCountD = static_cast<int32_t>(P.magResWinCountD0);
    st.magResWinCountDelaySamples = 0;
  }
  double sg = 0.0;
  for (int i = 9; i < 12; ++i) {
    double s2 = 0.0;
    for (int j = 0; j <= i; ++j) s2 += m_savedSQx(i, j) * m_savedSQx(i, j);
    sg = std::max(sg, std::sqrt(s2));
  }
  // A flag leads to a rejection only when the gyroscope can manage alone: its bias was well known
  // before the update and no axis clipped.
  if (sg <= P.magResThGyrBias && m_sensorData.clipGyr == 0 && flagged) restoreFactor();
}

void Fusa700Filter::correct() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  double* x = st.x.data;
  // Back from the whitened form; the results of the updates become visible in x here.
  st.x.setMatMulVec(st.sQx, st.sx);
  // Drops the orientation error, so q_ls stays put while the bias keeps what it learnt.
  if (m_steps.noRotationUpdate) x[15] = x[16] = x[17] = 0.0;
  {
    // The error is removed, so its sign is reversed. An error of 0.02 rad about z turns the
    // orientation by −0.02 rad, with quaternion (0.99995, 0, 0, −0.01).
    const double v[3] = {-x[15], -x[16], -x[17]};
    const double a = norm3_700(v);
    // sin(a/2)/a tends to 1/2 but cannot be computed at 0, so tiny angles use the first-order
    // form.
    if (a > 1e-12) {
      const double s = std::sin(0.5 * a) / a;
      st.qCorrection = Quaternion(std::cos(0.5 * a), s * v[0], s * v[1], s * v[2]);
    } else {
      st.qCorrection = Quaternion(1.0, 0.5 * v[0], 0.5 * v[1], 0.5 * v[2]);
      st.qCorrection.setNormalizeSelf();
    }
    st.q_ls.setQuatMulQuat(st.q_ls, st.qCorrection);
    st.q_ls.setNormalizeSelf();
  }
  {
    Matrix3x3 Gc;
    crossMatrix700(x + 15, Gc);
    // After the feedback the error is measured from the new orientation; I + ½[e×] carries its
    // covariance over. It must be formed before the error is zeroed below.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Gc(i, j) = (i == j ? 1.0 : 0.0) + 0.5 * Gc(i, j);
    double rows[3][18];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 18; ++j)
        rows[i][j] = Gc(i, 0) * st.sQx(15, j) + Gc(i, 1) * st.sQx(16, j) + Gc(i, 2) * st.sQx(17, j);
    // Written back from a copy, because the new rows mix all three old ones.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 18; ++j) st.sQx(15 + i, j) = rows[i][j];
    x[15] = x[16] = x[17] = 0.0;
  }
  if (!st.firstGNSS) {
    Quaternion inv = P.qNwuToLocal;
    inv.setInverseSelf();
    // Turns the position offset into north, west, up, converts it to latitude and longitude and
    // moves the origin there. The offset restarts from zero, which keeps the flat approximation
    // local.
    st.posNwu.setRotateVecByQuat(st.statePos, inv);
    st.lat_long_alt = st.lat_long_alt_zero;
    convert_localTangentPlaneNWU2LatLongAlt(st.posNwu, st.lat_long_alt_zero.data, st.lat_long_alt.data);
    st.lat_long_alt_zero = st.lat_long_alt;
  } else {
    st.posNwu = Vector3(0.0, 0.0, 0.0);
  }
  // sx still describes the state before this reset; predict() rebuilds it from x in the next step.
  x[0] = x[1] = x[2] = 0.0;
  {
    // V <- transpose of the triangular factor of QR(V^T): a rotation of columns 15..17.
    MatrixF<3, 3> vt;
    // The reset mixed rows 15 to 17 and broke the triangular shape in this corner, while the
    // columns to its left may hold anything. The rows above are zero in these columns, so rotating
    // the columns leaves the covariance as it was.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) vt(i, j) = st.sQx(15 + j, 15 + i);
    double qrw[16];
    vt.setQRdecomposition(qrw);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) st.sQx(15 + i, 15 + j) = j <= i ? vt(j, i) : 0.0;
  }
}

// ---- Aiding updates --------------------------------------------------------------------------

void Fusa700Filter::doGnssUpdate() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  Fusa700Aiding& a = m_aiding;
  // A fix without a usable position accuracy or position changes nothing.
  const bool usable = a.gnss_pAcc[0] > 0.0 && a.gnss_pAcc[1] > 0.0 && std::isfinite(a.gnss_pAcc[0]) &&
                      std::isfinite(a.gnss_pAcc[1]) && std::isfinite(a.gnss_pos[0]) && std::isfinite(a.gnss_pos[1]) &&
                      std::isfinite(a.gnss_pos[2]);
  // The flag is cleared so that a bad fix is not tried again in the next step.
  if (!usable) {
    a.gnssValid = false;
    return;
  }
  // The velocity is optional: a fix with an unusable velocity still corrects the position.
  const bool useVel = a.gnss_sAcc > 0.0 && a.gnss_sAcc < 1000000.0 && std::isfinite(a.gnss_vel[0]) &&
                      std::isfinite(a.gnss_vel[1]) && std::isfinite(a.gnss_vel[2]);
  if (st.firstGNSS) {
    // The first fix becomes the origin, so the position offset starts at zero and the measurement
    // below is zero too.
    st.lat_long_alt_zero = a.gnss_pos;
    st.lat_long_alt = a.gnss_pos;
    if (useVel)
      for (int i = 0; i < 3; ++i) st.x[3 + i] = a.gnss_vel[i];
    st.firstGNSS = false;
    // x changed outside the whitened form.
    st.sx.setLeftDivideTriL(st.sQx, st.x);
  }
  getBaroBaseline(a.gnss_pos[2]);
  st.gnssHeightMsl = a.gnss_heightMsl;
  st.lastAiding.gnss_pos = a.gnss_pos;
  st.lastAiding.gnss_vel = a.gnss_vel;
  st.lastAiding.gnss_heightMsl = a.gnss_heightMsl;
  st.lastAiding.gnss_pAcc = a.gnss_pAcc;
  st.lastAiding.gnss_sAcc = a.gnss_sAcc;
  st.lastAiding.gnssValid = true;

  Vector3 nwu, p;
  convert_latLongAlt2LocalTangentPlaneNWU(a.gnss_pos.data, st.lat_long_alt_zero.data, nwu);
  p.setRotateVecByQuat(nwu, P.qNwuToLocal);
  // The horizontal accuracy serves for both horizontal axes. With a boost of 2, accuracies of 1.5
  // m and 3 m give 3, 3 and 6 m.
  const double sp[3] = {P.gnssPosBoost * a.gnss_pAcc[0], P.gnssPosBoost * a.gnss_pAcc[0], P.gnssPosBoost * a.gnss_pAcc[1]};
  MatrixF<6, 18> H;
  H.setSub_zero(0, 0, 6, 18);
  MatrixF<6, 6> S;
  S.setIdentity(0.0);
  VectorF<6> z, w;
  const unsigned long m = useVel ? 6 : 3;
  for (unsigned long i = 0; i < m; ++i) H(i, i) = 1.0;
  for (int i = 0; i < 3; ++i) {
    z[i] = p[i];
    S(i, i) = sp[i];
    if (useVel) {
      z[3 + i] = a.gnss_vel[i];
      S(3 + i, 3 + i) = P.gnssVelBoost * a.gnss_sAcc;
    }
  }
  // Saved after the first-fix changes, so a rejection does not undo the anchoring.
  saveFactor();
  const Matrix Sm(m, m, S, 0, 0);
  // The last argument equals the number of zero columns at the end of H: 18 − 6 = 12 with
  // velocity, 18 − 3 = 15 without.
  doMeasurementUpdateSquareRootFusa700_fw_fusa6g(m, st.sx, st.sQx, w, z, H, Sm, m_work, useVel ? 12 : 15);
  double wmax = 0.0;
  for (unsigned long i = 0; i < m; ++i) wmax = std::max(wmax, std::fabs(w[i]));
  // One innovation over the gate discards the whole fix, position and velocity together.
  if (wmax > P.nrGnssCheck) restoreFactor();
  a.gnssValid = false;
}

void Fusa700Filter::pressureToHeight(const double& pressure, double& height) const {
  // International barometric formula for pressure in pascals; the factor is 1 / 101325. Sea-level
  // pressure gives 0 m and 90000 Pa about 988 m.
  height = 44330.0 * (1.0 - std::pow(pressure * 9.869232667160129e-06, 0.1901975534856));
}

void Fusa700Filter::getBaroBaseline(double altitude) {
  const double c = m_params->c_baroAdaptation;
  VectorF<2>& b = m_state.barometer_baseheight;
  // Entry 1 is the last pressure height and entry 0 its offset from satellite altitude. With c =
  // 0.99 an offset of 50 m and a new difference of 60 m give 50.1 m, so weather drift is followed
  // slowly.
  b[0] = c * b[0] + (1.0 - c) * (b[1] - altitude);
}

void Fusa700Filter::doBarometerUpdate() {
  Fusa700State& st = m_state;
  // Consumed before the checks, so an unusable pressure is not met again in the next step.
  m_aiding.baroValid = false;
  const double pressure = m_aiding.baro;
  // Written as a negation so that NaN is refused as well.
  if (!(pressure > 0.0) || !std::isfinite(pressure)) return;
  double h = 0.0;
  pressureToHeight(pressure, h);
  // The first usable reading sets the baseline and corrects nothing. It needs the anchored origin,
  // so earlier readings are dropped.
  if (st.firstBarometer) {
    if (!st.firstGNSS) {
      st.barometer_baseheight[1] = h;
      st.barometer_baseheight[0] = h - st.lat_long_alt_zero[2];
      st.firstBarometer = false;
    }
    return;
  }
  VectorF<1> z, w;
  // Height above the local origin: with an offset of 50 m and an origin at 100 m, a pressure
  // height of 153 m means 3 m.
  z[0] = h - st.barometer_baseheight[0] - st.lat_long_alt_zero[2];
  doMeasurementUpdateSquareRootFusa700_fw_fusa6g(1, st.sx, st.sQx, w, z, m_params->hBarometer, m_params->sQwBarometer,
                                                 m_work, 0);
  st.barometer_baseheight[1] = h;
}

void Fusa700Filter::doHolonomicConstraintUpdate() {
  const Fusa700Params& P = *m_params;
  const Fusa700State& st = m_state;
  Vector3 v;
  // Trusts the last fix for direction of travel and falls back on the filter's own velocity during
  // an outage.
  if (st.gnssOutage || !st.lastAiding.gnssValid)
    v = Vector3(st.x[3], st.x[4], st.x[5]);
  else
    v = st.lastAiding.gnss_vel;
  const double s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // The direction of a slow velocity is mostly noise. The strict comparison also ensures a
  // positive speed for the division in doHolonomicUpdate().
  if (s2 > P.velocityHolonomic * P.velocityHolonomic && st.coastingGnss < P.gnssCoastingTime)
    doHolonomicUpdate(v, std::sqrt(s2));
}

void Fusa700Filter::doHolonomicUpdate(const Vector& v, double speed) {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  // Velocity variance from the same source as v: the fix's accuracy, or during an outage the
  // filter's covariance rows.
  double e;
  if (!st.gnssOutage) {
    e = st.lastAiding.gnss_sAcc * st.lastAiding.gnss_sAcc;
  } else {
    double var[3];
    for (int i = 0; i < 3; ++i) {
      double s = 0.0;
      for (int j = 0; j < 18; ++j) s += st.sQx(3 + i, j) * st.sQx(3 + i, j);
      var[i] = s;
    }
    e = norm3_700(var);
  }
  Matrix3x3 R, B;
  R.setQuat(st.q_ls);
  B = R;
  for (int j = 0; j < 3; ++j) B(2, j) = 0.0;
  double bn[3];
  mulVec3_700(B, P.n_s.data, bn);
  Vector3 z;
  // The axis n_s turned into the local frame and scaled by speed should equal the velocity; the
  // difference is the misalignment seen horizontally.
  for (int i = 0; i < 3; ++i) z[i] = speed * bn[i] - v[i];
  z[2] = 0.0;
  Matrix3x3 N, BN;
  crossMatrix700(P.n_s.data, N);
  mul3_700(B, N, BN);
  Matrix& H = m_hWork;
  H.setSub_zero(0, 0, 3, 18);
  // Shifting the orientation by −e changes the turned axis by B·[n×]·e, so the residual follows
  // −speed·B·[n×]·e.
  putBlock700(H, 0, 15, BN, -speed);
  Matrix3x3 S;
  // Trusts the constraint more at speed: 4 m/s with an accuracy of 0.5 m/s gives sqrt(0.25 +
  // 0.25), about 0.71.
  const double k = std::sqrt(1.0 / speed + e);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S(i, j) = k * P.sQwHolonomic(i, j);
  S(2, 2) = 1000.0;
  saveFactor();
  Vector3 w;
  doMeasurementUpdateSquareRootFusa700_fw_fusa6g(3, st.sx, st.sQx, w, z, H, S, m_work, 0);
  const double wmax = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2])));
  if (wmax > P.nrHoloCheck) restoreFactor();
}

// ---- Stillness, compass calibration and clipping -----------------------------------------------

void Fusa700Filter::updateStillnessDetectorState() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  Fusa700StillnessDetectorState& w = st.stillnessDetectorState;
  const Fusa700SensorData& d = m_sensorData;
  // An attempt lasts for one step; a window that was not judged by then is lost.
  st.cZruState.attemptCZru = false;
  w.dt += P.sampleTime;
  Vector3 u;
  // Turns the increment into the frame of the window's first sample, using the turn before this
  // sample, and only then advances it.
  u.setRotateVecByQuat(d.dv, w.dqWindow);
  w.dqWindow.setQuatMulQuat(w.dqWindow, d.dq);
  const double q4[4] = {d.dq.w, d.dq.x, d.dq.y, d.dq.z};
  // Until the window closes, dqVar and dvVar hold sums of squares, not variances.
  for (int i = 0; i < 4; ++i) w.dqSum[i] += q4[i], w.dqVar[i] += q4[i] * q4[i];
  double gmax = 0.0, gl = 0.0;
  for (int i = 0; i < 3; ++i) {
    w.yGyrSum[i] += d.gyr[i];
    // The bias estimate is removed, so a still unit with a known bias is not taken for a turning
    // one.
    gmax = std::max(gmax, std::fabs(d.gyr[i] - st.x[9 + i]));
    gl = std::max(gl, std::fabs(st.g_l[i]));
  }
  w.yGyrMax = std::max(w.yGyrMax, gmax);
  w.yAccMax = std::max(w.yAccMax, std::fabs(d.acc.l2Norm() - gl));
  for (int i = 0; i < 3; ++i) w.dvSum[i] += u[i], w.dvVar[i] += u[i] * u[i];
  ++w.N;
  // Rounds the elapsed time to 0.01 s, because ten additions of 0.01 may end just short of 0.1 and
  // close a 10 Hz window one sample late. Rate 0 disables the detector, and two samples are the
  // minimum for n − 1.
  if (P.stillnessDetectionRate != 0.0 && std::floor(w.dt * 100.0 + 0.5) / 100.0 >= 1.0 / P.stillnessDetectionRate &&
      w.N > 1) {
    const double n = static_cast<double>(w.N);
    Fusa700CZruState& c = st.cZruState;
    // Variance from running sums: 1, 2, 3 give (14 − 36 / 3) / 2 = 1.
    for (int i = 0; i < 4; ++i) c.dqVar[i] = (w.dqVar[i] - w.dqSum[i] * w.dqSum[i] / n) / (n - 1.0);
    for (int i = 0; i < 3; ++i) {
      c.dvVar[i] = (w.dvVar[i] - w.dvSum[i] * w.dvSum[i] / n) / (n - 1.0);
      c.yGyrMean[i] = w.yGyrSum[i] / n;
    }
    c.yGyrMax = w.yGyrMax;
    c.yAccMax = w.yAccMax;
    c.attemptCZru = true;
    w = Fusa700StillnessDetectorState();
  }
}

bool Fusa700Filter::determineStillness() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  Fusa700CZruState& c = st.cZruState;
  bool gyrStill = c.yGyrMax < P.omegaMaxStillnessRad, accStill = c.yAccMax < P.accMaxStillness;
  for (int k = 0; k < 3; ++k) {
    // Skips the scalar part of the quaternion and tests the three parts that carry the turn.
    gyrStill = gyrStill && c.dqVar[k + 1] < P.sigmaDqStillnessSquared[k];
    accStill = accStill && c.dvVar[k] < P.sigmaDvStillnessSquared[k];
  }
  bool* flags[3] = {&st.performCZru_on_X, &st.performCZru_on_Y, &st.performCZru_on_Z};
  if (!gyrStill || !accStill) {
    for (bool* f : flags) *f = false;
  } else {
    // With the continuous update an axis whose bias is already known well enough is left out, so
    // repeated updates do not drive its uncertainty down without limit.
    for (int k = 0; k < 3; ++k) {
      double s2 = 0.0;
      for (int j = 0; j <= 9 + k; ++j) s2 += st.sQx(9 + k, j) * st.sQx(9 + k, j);
      const double sigmaDeg = std::sqrt(s2) * 57.29577951308232;
      *flags[k] = !(P.doCZruUpdate && sigmaDeg < P.gyrBiasUncertainty_th);
    }
  }
  const bool still = st.performCZru_on_X && st.performCZru_on_Y && st.performCZru_on_Z;
  // Hands the mean rate to doZeroRotationUpdate() before the window result is cleared.
  // latchInputs() overwrites it with the next sample, so the update has to run in this step.
  m_sensorData.yGyrMean = c.yGyrMean;
  c = Fusa700CZruState();
  return still;
}

void Fusa700Filter::doZeroRotationUpdate() {
  const Fusa700Params& P = *m_params;
  Fusa700State& st = m_state;
  MatrixF<3, 18> H;
  H.setSub_zero(0, 0, 3, 18);
  // The mean rate of a still window is taken as the gyroscope bias itself, states 9 to 11.
  H.setSub_identity(1.0, 0, 9, 3, 3);
  Matrix3x3 S = P.sR;
  const bool on[3] = {st.performCZru_on_X, st.performCZru_on_Y, st.performCZru_on_Z};
  // An axis that did not qualify stays in the update with a standard deviation of 100, which gives
  // it almost no weight.
  for (int k = 0; k < 3; ++k)
    if (!on[k]) S(k, k) = 100.0;
  saveFactor();
  Vector3 w;
  doMeasurementUpdateSquareRootFusa700_fw_fusa6g(3, st.sx, st.sQx, w, m_sensorData.yGyrMean, H, S, m_work, 0);
  const double wmax = std::max(std::fabs(w[0]), std::max(std::fabs(w[1]), std::fabs(w[2])));
  // The gate applies with the continuous update; otherwise the result stands whatever the
  // innovation.
  if (P.doCZruUpdate && wmax > P.nrZruCheck) restoreFactor();
}

bool Fusa700Filter::clipHandler(Matrix3x3& gyrNoise, Matrix3x3& accNoise) {
  const Fusa700Params& P = *m_params;
  gyrNoise = P.sQwGyr;
  accNoise = P.sQwAcc;
  const uint16_t acc = m_sensorData.clipAcc, gyr = m_sensorData.clipGyr;
  if (acc == 0 && gyr == 0) return false;
  const double accBoost = P.accClipBoost * P.accRange;
  // A clipped gyroscope spoils the orientation and with it the direction of the acceleration, so
  // all axes of both sensors are boosted. A clipped accelerometer affects just its own axes:
  // clipAcc 5 is binary 101, axes 0 and 2.
  if (gyr != 0) {
    const double gyrBoost = P.gyrOorBoost * P.gyrRangeDeg * 0.017453292519943295;
    for (int i = 0; i < 3; ++i) gyrNoise(i, i) += gyrBoost, accNoise(i, i) += accBoost;
    return true;
  }
  for (int i = 0; i < 3; ++i)
    if ((acc >> i) & 1u) accNoise(i, i) += accBoost;
  return true;
}

void Fusa700Filter::correctDqForGyrBias(const Vector3& w, const Vector3& bias, Quaternion& dq) {
  MatrixF<4, 3> J;
  jacobianBiasDq(w, m_params->sampleTime, J);
  double q4[4] = {dq.w, dq.x, dq.y, dq.z};
  // First-order correction like the one in predict(), but without normalising the result.
  for (int i = 0; i < 4; ++i) q4[i] -= J(i, 0) * bias[0] + J(i, 1) * bias[1] + J(i, 2) * bias[2];
  dq = Quaternion(q4[0], q4[1], q4[2], q4[3]);
}

void Fusa700Filter::generateIccInputs() {
  // Works on a copy, so m_inputDq keeps the measured increment.
  m_state.inputDqIcc = m_inputDq;
  const Vector3 bias(m_state.x[9], m_state.x[10], m_state.x[11]);
  correctDqForGyrBias(m_sensorData.gyr, bias, m_state.inputDqIcc);
}

void Fusa700Filter::getIccEstimates(const InrunCompassCalibrationOutput& out) {
  // An estimate that is not stable yet leaves the calibration in use unchanged. iccDdt is carried
  // over regardless, and restart() passes it back to the calibration.
  if (out.outputStable) {
    m_state.bMagIcc = out.bMag;
    m_state.kMagIcc = out.kMag;
  }
  m_state.iccDdt = out.DDT;
}

void Fusa700Filter::getInrunCalibratedMag() {
  Matrix3x3 kInv;
  kInv.setInverseOf3x3(m_state.kMagIcc);
  double d[3];
  // Removes the offset before the gain. The difference sits in its own array, so the result can
  // overwrite the field, and kMagIcc must be invertible.
  for (int i = 0; i < 3; ++i) d[i] = m_aiding.mag[i] - m_state.bMagIcc[i];
  mulVec3_700(kInv, d, m_aiding.mag.data);
}

void Fusa700Filter::doRotateDelayedMag(const Quaternion& delta) {
  Vector3 w;
  calcCalGyr(w, delta, m_params->sampleTime);
  double th[3];
  // Angle turned during the delay: 0.005 s at 2 rad/s is 0.01 rad. In a zero-rotation step delta
  // is identity and the field stays as it is.
  for (int i = 0; i < 3; ++i) th[i] = m_params->magDelay * w[i];
  const double a = norm3_700(th);
  Quaternion qd(1.0, 0.0, 0.0, 0.0);
  if (a > 0.0) {
    const double s = std::sin(0.5 * a) / a;
    qd = Quaternion(std::cos(0.5 * a), s * th[0], s * th[1], s * th[2]);
  }
  qd.setNormalizeSelf();
  // The field was sensed before the turn, so the inverse turn expresses it in the present sensor
  // frame.
  m_state.magCalibratedRotated.setRotateVecByInvQuat(m_aiding.mag, qd);
}

void Fusa700Filter::runCompassCalibration(const Fusa700RealTimeParameters& r) {
  generateIccInputs();
  // Cleared first, so that getIccEstimates() cannot take a stable flag or an estimate left from an
  // earlier step for a new one.
  m_iccStepOutput.zero();
  // Uses the raw field; a calibrated one would make the estimate depend on its own earlier result.
  m_icc.step(m_iccStepOutput, m_rawMag, m_state.inputDqIcc, r.repMo);
  getIccEstimates(m_iccStepOutput);
}

}  // namespace zorvek
