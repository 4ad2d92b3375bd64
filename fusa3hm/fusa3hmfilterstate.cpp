/*
 * Registers the filter's state records with the settings base class and gives them copying,
 * reading and writing. Each constructor enters the object's own members in its map, and the
 * generic base operations then work through that map. FilterState joins the records into one tree
 * by adding them as sub-objects under fixed keys. Whatever is not registered, such as the random
 * generator, firstFit, the scratch array and the initial-state tree, is carried by extra lines in
 * the operators and overrides that need it. After a restore, checkSizes() compares the
 * variable-sized members with the parameters.
 */
#include "fusa3hmfilterstate.h"

#include "fusa3hmfilterparams.h"
#include "zorvek_settings.h"

#include <cmath>
#include <string>

namespace zorvek {
namespace fusa3hm {

namespace {

// Default value for the three-element members in the D lines of the state table. The cast hands
// the vector to Variant as a ZvVector. It has to be declared ahead of saoInit(), where the table
// expands into calls to it.
Variant zeroVector3() { return Variant(static_cast<const ZvVector&>(Vector3(0.0, 0.0, 0.0))); }

}  // namespace

KalmanFilterState::KalmanFilterState() { saoInit(); }

// The base is default-constructed on purpose, so that saoInit() maps the members of the new object
// before the assignment fills them.
KalmanFilterState::KalmanFilterState(const KalmanFilterState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

KalmanFilterState& KalmanFilterState::operator=(const KalmanFilterState& other) {
  SettingsAwareObject::operator=(other);
  // The generator is not in the map, so the base assignment does not carry it.
  randomizer = other.randomizer;
  return *this;
}

void KalmanFilterState::saoInit() {
#define FUSA3HM_REGISTER_MEMBER(type, member, key) addToMap(key, member);
#define FUSA3HM_REGISTER_DEFAULTED(type, member, key, value) addToMap(key, member, value);
  // An X line becomes addToMap(key, member) and a D line also passes its default: D(bool, doReset,
  // "doReset", Variant(false)) gives addToMap("doReset", doReset, Variant(false)).
  FUSA3HM_KALMAN_STATE_MEMBERS(FUSA3HM_REGISTER_MEMBER, FUSA3HM_REGISTER_DEFAULTED)
#undef FUSA3HM_REGISTER_DEFAULTED
#undef FUSA3HM_REGISTER_MEMBER
}

void KalmanFilterState::writeToSettingsFile(SettingsFile& tree) const {
  SettingsAwareObject::writeToSettingsFile(tree);
  randomizer.writeToSettingsFile(tree.subTree("randomizer"));
}

void KalmanFilterState::readFromSettingsFile(const SettingsFile& tree) {
  // Stays outside the try block, so a failure among the registered values reaches the caller and
  // the generator is left untouched.
  SettingsAwareObject::readFromSettingsFile(tree);
  try {
    const SettingsFile* sub = tree.findSubTree("randomizer");
    // Reads into a copy and commits only after success, so a read that fails half way cannot leave
    // a mixed generator behind.
    Rng read = randomizer;
    // Without a subtree the generator reads from an empty tree, which lives until the call
    // returns.
    read.readFromSettingsFile(sub ? *sub : SettingsFile());
    randomizer = read;
  } catch (...) {
    randomizer = Rng(0);
  }
}

// ---- Sample and strapdown-integration state ----------------------------------------------

namespace {

void zero4(VectorF<4>& v) { ZvVector_setZero(&v); }

}  // namespace

FusaSample::FusaSample() {
  // VectorF<4> members have no initialiser in the class, so they are cleared here.
  zero4(dqVar);
  saoInit();
}

FusaSample::FusaSample(const FusaSample& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FusaSample& FusaSample::operator=(const FusaSample& other) {
  SettingsAwareObject::operator=(other);
  // Copied directly, in addition to what the base assignment transfers.
  clipFlags.flags = other.clipFlags.flags;
  return *this;
}

void FusaSample::saoInit() {
  addToMap("magCounter", magCounter);
  addToMap("windowComplete", windowComplete);
  addToMap("dqIntZru", dqIntZru);
  addToMap("dqVar", dqVar);
  addToMap("dqCounter", dqCounter);
  addToMap("tZru", tZru);
  addToMap("windowCompleteZru", windowCompleteZru);
  addToMap("expectedVarMean", expectedVarMean);
  addToMap("magDistUnclamped", magDistUnclamped);
  addToMap("interpSample", interpSample);
  // The two increments use different key shapes: internalImu sits below "internal.imu", while
  // calibratedImu sits directly below "calibratedInput" with no "imu" level.
  addToMap("internal.imu.dq", internalImu.dq);
  addToMap("internal.imu.dv", internalImu.dv);
  addToMap("internal.imu.T", internalImu.T);
  addToMap("internal.mag", internalMag);
  addToMap("internal.validMag", internalValidMag);
  addSubObject("", clipFlags);
  addToMap("calibratedInput.dq", calibratedImu.dq);
  addToMap("calibratedInput.dv", calibratedImu.dv);
  addToMap("calibratedInput.T", calibratedImu.T);
  addToMap("calibratedInput.mag", calibratedMag);
  addToMap("calibratedInput.validMag", calibratedValidMag);
}

SmartSdiState::SmartSdiState() {
  zero4(dqVar);
  zero4(dqSum);
  zero4(dqSquareSum);
  saoInit();
}

SmartSdiState::SmartSdiState(const SmartSdiState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

SmartSdiState& SmartSdiState::operator=(const SmartSdiState& other) {
  SettingsAwareObject::operator=(other);
  // This fusaSample is a Fusa3hmFilterInput, not the FusaSample class. The decay memos are left
  // out, so the target keeps its own, which stay valid because each holds its inputs together with
  // the result.
  fusaSample = other.fusaSample;
  return *this;
}

void SmartSdiState::saoInit() {
  addToMap("windowComplete", windowComplete);
  addToMap("qInt", qInt);
  addToMap("magCounter", magCounter);
  addToMap("tMag", tMag);
  addToMap("magAvg", magAvg);
  addToMap("magVar", magVar);
  addToMap("magAvgVar", magAvgVar);
  addToMap("initialized", initialized);
  addToMap("dqSum", dqSum);
  addToMap("dqSquareSum", dqSquareSum);
  addToMap("dqAtDetectionRate", dqAtDetectionRate);
  addToMap("dtAtDetectionRate", dtAtDetectionRate);
  addToMap("dqIntZru", dqIntZru);
  addToMap("dqCounter", dqCounter);
  addToMap("tZru", tZru);
  addToMap("dqVar", dqVar);
  addToMap("windowCompleteZru", windowCompleteZru);
  addToMap("expectedVarMean", expectedVarMean);
  addToMap("magDistUnclampedAvg", magDistUnclampedAvg);
  // Does not clash with the "fusaSample" that FilterState registers, as this one ends up below
  // "smartSDIState".
  addSubObject("fusaSample", fusaSample);
  addToMap("calibratedInput.mag", calibratedMag);
  addToMap("calibratedInput.validMag", calibratedValidMag);
  addToMap("calibratedInput.dq", calibratedImu.dq);
  addToMap("calibratedInput.dv", calibratedImu.dv);
  addToMap("calibratedInput.T", calibratedImu.T);
}

UserFuserState::UserFuserState() { saoInit(); }

UserFuserState::UserFuserState(const UserFuserState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

UserFuserState& UserFuserState::operator=(const UserFuserState& other) {
  SettingsAwareObject::operator=(other);
  flags.flags = other.flags.flags;
  return *this;
}

void UserFuserState::saoInit() {
  addToMap("dvPrev", dvPrev);
  addToMap("tPrev", tPrev);
  addToMap("validityCounter", validityCounter);
  addToMap("initialized", initialized);
  // Three plain members share the "flags" prefix with the sub-object added last, so its own keys
  // must not repeat these names.
  addToMap("flags.interpSample", interpSample);
  addToMap("flags.gyrBiasStable", gyrBiasStable);
  addToMap("flags.inhomogeneousMagField", inhomogeneousMagField);
  addToMap("dt", dt);
  addToMap("calibratedInput.calAcc", calibratedInput.calAcc);
  addToMap("calibratedInput.calGyr", calibratedInput.calGyr);
  addToMap("calibratedInput.mag", calibratedInput.mag);
  addToMap("calibratedInput.validMag", calibratedInput.validMag);
  // The calibrated sample is a plain struct without a map of its own, so its fields are registered
  // one by one. The key leaves out the increment level: calibratedInput.increment.dq is stored as
  // "calibratedInput.dq".
  addToMap("calibratedInput.dq", calibratedInput.increment.dq);
  addToMap("calibratedInput.dv", calibratedInput.increment.dv);
  addToMap("calibratedInput.T", calibratedInput.increment.T);
  addToMap("q_ls", q_ls);
  addToMap("freeAcc", freeAcc);
  addToMap("freeDv", freeDv);
  addToMap("accuracyMeasure", accuracyMeasure);
  addSubObject("flags", flags);
}

OrtivoState::OrtivoState() { saoInit(); }

OrtivoState::OrtivoState(const OrtivoState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

OrtivoState& OrtivoState::operator=(const OrtivoState& other) {
  SettingsAwareObject::operator=(other);
  // The variable-sized members take the source's sizes.
  arrayCounter = other.arrayCounter;
  biasEstimationArray = other.biasEstimationArray;
  // Not registered, so copying carries it only through this line, and a settings read leaves it as
  // it was.
  firstFit = other.firstFit;
  return *this;
}

void OrtivoState::saoInit() {
  addToMap("bias", bias);
  addToMap("radius", radius);
  addToMap("newBias", newBias);
  addToMap("newRadius", newRadius);
  addToMap("biasUpdateCounter", biasUpdateCounter);
  addToMap("radiusUpdateCounter", radiusUpdateCounter);
  addToMap("arrayCounter", arrayCounter);
  addToMap("biasEstimationArray", biasEstimationArray);
  addToMap("isDisturbed", isDisturbed);
  addToMap("residuals", residuals);
  addToMap("distCounter", distCounter);
  addToMap("distCheckMean", distCheckMean);
  addToMap("distCheckVar", distCheckVar);
  addToMap("initialized", initialized, Variant(false));
}

// ---- The whole state -----------------------------------------------------------------------

FilterState::CalibrationParams::CalibrationParams() { saoInit(); }

FilterState::CalibrationParams::CalibrationParams(const CalibrationParams& other)
    : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FilterState::CalibrationParams& FilterState::CalibrationParams::operator=(
    const CalibrationParams& other) {
  // Enough by itself while every member is registered; an unregistered member would need its own
  // line here.
  SettingsAwareObject::operator=(other);
  return *this;
}

void FilterState::CalibrationParams::saoInit() { addToMap("bMag", bMag); }

FilterState::KalmanFeedback::KalmanFeedback() { saoInit(); }

FilterState::KalmanFeedback::KalmanFeedback(const KalmanFeedback& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FilterState::KalmanFeedback& FilterState::KalmanFeedback::operator=(const KalmanFeedback& other) {
  SettingsAwareObject::operator=(other);
  return *this;
}

void FilterState::KalmanFeedback::saoInit() {
  // Prefixes group the values by the part that uses them, so related members can lie apart: bGyr
  // is under "smartSDI" but bGyrStable under "userFuser".
  addToMap("userFuser.q_ls", q_ls);
  addToMap("userFuser.qRedefine", qRedefine);
  addToMap("userFuser.eMag", eMag);
  addToMap("userFuser.eAcc", eAcc);
  addToMap("userFuser.biasUncertainty", biasUncertainty);
  addToMap("userFuser.orientationUncertainty", orientationUncertainty);
  addToMap("userFuser.dynamicInit", dynamicInit);
  addToMap("userFuser.bGyrStable", bGyrStable);
  addToMap("initialized", initialized, Variant(false));
  addToMap("hotStart", hotStart, Variant(false));
  addToMap("smartSDI.bGyr", bGyr);
  addToMap("smartSDI.tauMagAvg", tauMagAvg);
  addToMap("smartSDI.fMagGyrBiasStd", fMagGyrBiasStd);
}

FilterState::FilterState() { saoInit(); }

FilterState::FilterState(const FilterState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FilterState& FilterState::operator=(const FilterState& other) {
  SettingsAwareObject::operator=(other);
  fusaSample = other.fusaSample;
  calibrationParams = other.calibrationParams;
  // Copies all 1024 doubles. The array is not registered, so settings trees neither hold nor
  // restore it.
  scratch = other.scratch;
  kalmanState = other.kalmanState;
  kalmanFeedback = other.kalmanFeedback;
  inUseOrvState = other.inUseOrvState;
  userFuserState = other.userFuserState;
  smartSDIState = other.smartSDIState;
  smartSensorSample = other.smartSensorSample;
  userOutput = other.userOutput;
  initialState = other.initialState;
  return *this;
}

void FilterState::saoInit() {
  addSubObject("kalmanState", kalmanState);
  addSubObject("inUseOrvState", inUseOrvState);
  addSubObject("userFuserState", userFuserState);
  addSubObject("smartSDIState", smartSDIState);
  // The views expose their records as const. FilterState is a friend and can call writable() to
  // get the changeable reference that registration needs. The records have already registered
  // their own members, since they are constructed before this body runs.
  addSubObject("fusaSample", fusaSample.writable());
  addSubObject("kalmanFeedback", kalmanFeedback.writable());
  addSubObject("calibrationParams", calibrationParams.writable());
  addSubObject("userOutput", userOutput.writable());
  addSubObject("smartSensorSample", smartSensorSample.writable());
}

void FilterState::writeToSettingsFile(SettingsFile& tree) const {
  SettingsAwareObject::writeToSettingsFile(tree);
  tree.subTree("initialState") = initialState;
}

void FilterState::readFromSettingsFile(const SettingsFile& tree) {
  // Accepts whatever sizes the tree brings; checkSizes() is a separate call.
  SettingsAwareObject::readFromSettingsFile(tree);
  const SettingsFile* sub = tree.findSubTree("initialState");
  initialState = sub ? *sub : SettingsFile();
}

namespace {

// Builds messages such as "Setting kalmanState.magResWin has size 4 x 3, the parameters need 5 x
// 3".
[[noreturn]] void throwSize(const std::string& key, const std::string& found,
                            const std::string& expected) {
  throw ZvException("Setting " + key + " has size " + found + ", the parameters need " +
                    expected);
}

std::string dims(size_t rows, size_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

}  // namespace

// Skips a sub-state that is not initialised and throws at the first mismatch, changing nothing.
void FilterState::checkSizes(const FilterParams& params) const {
  if (kalmanState.initialized) {
    // A zero, negative or NaN nominalT fails the comparison and is replaced by 1, which also rules
    // out a division by zero.
    const double t0 = params.nominalT > 0.0 ? params.nominalT : 1.0;
    // Rounds up so that a partial period gets a full row: 1.1 / 0.25 is 4.4 and needs 5 rows. The
    // result stays a double, because converting a NaN or a huge value to an integer would be
    // undefined.
    const double rows = std::ceil(params.magResWinTime / t0);
    const Matrix& win = kalmanState.magResWin;
    // The negated test also catches NaN, which "rows < 0.0" would let through. Infinity passes it
    // but never equals the real row count, so it throws as well, and the message then shows "?"
    // for the rows.
    if (!(rows >= 0.0) || win.cols != 3 || static_cast<double>(win.rows) != rows)
      throwSize("kalmanState.magResWin", dims(win.rows, win.cols),
                (rows >= 0.0 && rows < 1e15 ? std::to_string(static_cast<long long>(rows))
                                            : std::string("?")) +
                    " x 3");
  }
  if (inUseOrvState.initialized) {
    // A count of zero or below becomes 0, so only empty arrays match it, and a negative value is
    // never converted to the unsigned type.
    const size_t n = params.nEstimates > 0 ? static_cast<size_t>(params.nEstimates) : 0;
    if (inUseOrvState.arrayCounter.size != n)
      throwSize("inUseOrvState.arrayCounter", std::to_string(inUseOrvState.arrayCounter.size),
                std::to_string(n));
    const auto& slots = inUseOrvState.biasEstimationArray.matrices;
    if (slots.size() != n)
      throwSize("inUseOrvState.biasEstimationArray", std::to_string(slots.size()) + " matrices",
                std::to_string(n) + " matrices");
    // Runs after the count check, so a wrong number of slots is reported before a wrong shape.
    for (const Matrix& m : slots)
      if (m.rows != 5 || m.cols != 3)
        throwSize("inUseOrvState.biasEstimationArray", dims(m.rows, m.cols), "5 x 3");
  }
}

}  // namespace fusa3hm
}  // namespace zorvek
