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

}  // namespace fusa3hm
}  // namespace zorvek
