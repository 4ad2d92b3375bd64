/*
 * Builds, copies, reads and writes one set of filter tuning values. Members listed in
 * FUSA3HM_PROFILE_MEMBERS are registered with the base class under their keys, and the base calls
 * then handle them through that map. The three strings lie outside the map, so assignment, reading
 * and writing each treat them by hand after the base call. Both constructors register first,
 * because what follows works on the map.
 */
#include "fusa3hmfilterprofileparams.h"

#include "zorvek_settings.h"

namespace zorvek {
namespace fusa3hm {

FilterProfileParams::FilterProfileParams() {
  saoInit();
  zero();
}

FilterProfileParams::FilterProfileParams(const FilterProfileParams& other) : SettingsAwareObject() {
  saoInit();
  *this = other;
}

FilterProfileParams::~FilterProfileParams() = default;

FilterProfileParams& FilterProfileParams::operator=(const FilterProfileParams& other) {
  SettingsAwareObject::operator=(other);
  scenario = other.scenario;
  filterType = other.filterType;
  filterVersion = other.filterVersion;
  return *this;
}

void FilterProfileParams::saoInit() {
#define FUSA3HM_REGISTER_MEMBER(type, member, key) addToMap(key, member);
  FUSA3HM_PROFILE_MEMBERS(FUSA3HM_REGISTER_MEMBER)
#undef FUSA3HM_REGISTER_MEMBER
}

void FilterProfileParams::readFromSettingsFile(const SettingsFile& tree) {
  SettingsAwareObject::readFromSettingsFile(tree);
  scenario = tree.settingThrow("gp.scenario").toStdString();
  // If this lookup throws, scenario already holds its new value.
  filterType = tree.settingThrow("gp.filter").toStdString();
  filterVersion = tree.settingThrow("gp.filterVersion").toStdString();
}

void FilterProfileParams::writeToSettingsFile(SettingsFile& tree) const {
  SettingsAwareObject::writeToSettingsFile(tree);
  tree.setSetting("gp.scenario", Variant(scenario));
  tree.setSetting("gp.filter", Variant(filterType));
  tree.setSetting("gp.filterVersion", Variant(filterVersion));
}

}  // namespace fusa3hm
}  // namespace zorvek
