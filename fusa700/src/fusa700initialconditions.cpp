/*
 * Moves the eight starting deviations to and from the settings tree through one key list, so each
 * key is the member's own name and both directions keep the same order. Renaming a member
 * therefore also changes its persisted key.
 */
#include "fusa700initialconditions.h"

#include "paramio.h"

#define FUSA700_INITIAL_CONDITION_KEYS(K)                                                            \
  K(sd_init_acc) K(sd_init_accBias) K(sd_init_mag) K(sd_init_gyrBias) K(sd_init_magVar) K(sd_init_orient) \
  K(sd_init_pos) K(sd_init_vel)

namespace zorvek {

void Fusa700InitialConditions::readFromFile(const SettingsFile& tree, const std::string& prefix) {
#define FUSA700_READ(member) paramio::get(tree, prefix, #member, member);
  FUSA700_INITIAL_CONDITION_KEYS(FUSA700_READ)
#undef FUSA700_READ
}

void Fusa700InitialConditions::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA700_WRITE(member) paramio::put(tree, prefix, #member, member);
  FUSA700_INITIAL_CONDITION_KEYS(FUSA700_WRITE)
#undef FUSA700_WRITE
}

}  // namespace zorvek
