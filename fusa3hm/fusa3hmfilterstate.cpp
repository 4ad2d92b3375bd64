#include "fusa3hmfilterstate.h"

#include "zorvek_settings.h"

namespace zorvek {
namespace fusa3hm {

namespace {

Variant zeroVector3() { return Variant(static_cast<const ZvVector&>(Vector3(0.0, 0.0, 0.0))); }

}  // namespace

KalmanFilterState::KalmanFilterState() { saoInit(); }

KalmanFilterState::KalmanFilterState(const KalmanFilterState& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

KalmanFilterState& KalmanFilterState::operator=(const KalmanFilterState& other) {
  SettingsAwareObject::operator=(other);
  randomizer = other.randomizer;
  return *this;
}

void KalmanFilterState::saoInit() {
#define FUSA3HM_REGISTER_MEMBER(type, member, key) addToMap(key, member);
#define FUSA3HM_REGISTER_DEFAULTED(type, member, key, value) addToMap(key, member, value);
  FUSA3HM_KALMAN_STATE_MEMBERS(FUSA3HM_REGISTER_MEMBER, FUSA3HM_REGISTER_DEFAULTED)
#undef FUSA3HM_REGISTER_DEFAULTED
#undef FUSA3HM_REGISTER_MEMBER
}

void KalmanFilterState::writeToSettingsFile(SettingsFile& tree) const {
  SettingsAwareObject::writeToSettingsFile(tree);
  randomizer.writeToSettingsFile(tree.subTree("randomizer"));
}

void KalmanFilterState::readFromSettingsFile(const SettingsFile& tree) {
  SettingsAwareObject::readFromSettingsFile(tree);
  try {
    const SettingsFile* sub = tree.findSubTree("randomizer");
    Rng read = randomizer;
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
  zero4(dqVar);
  saoInit();
}

FusaSample::FusaSample(const FusaSample& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FusaSample& FusaSample::operator=(const FusaSample& other) {
  SettingsAwareObject::operator=(other);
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
  addSubObject("fusaSample", fusaSample);
  addToMap("calibratedInput.mag", calibratedMag);
  addToMap("calibratedInput.validMag", calibratedValidMag);
  addToMap("calibratedInput.dq", calibratedImu.dq);
  addToMap("calibratedInput.dv", calibratedImu.dv);
  addToMap("calibratedInput.T", calibratedImu.T);
}

}  // namespace fusa3hm
}  // namespace zorvek
