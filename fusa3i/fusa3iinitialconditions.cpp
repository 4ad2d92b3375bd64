/*
 * Reads and writes the five initial deviations through one shared member list, so both directions
 * use the same keys.
 */
#include "fusa3iinitialconditions.h"

#include "paramio.h"

// The key is the stringised member name, so renaming a member also renames its persisted key.
#define FUSA3I_INITIAL_CONDITION_KEYS(K) \
  K(sd_init_acc) K(sd_init_gyrBias) K(sd_init_mag) K(sd_init_magvar) K(sd_init_orient)

namespace zorvek {

void Fusa3iInitialConditions::readFromFile(const SettingsFile& tree, const std::string& prefix) {
#define FUSA3I_READ(member) paramio::get(tree, prefix, #member, member);
  FUSA3I_INITIAL_CONDITION_KEYS(FUSA3I_READ)
#undef FUSA3I_READ
}

void Fusa3iInitialConditions::writeToFile(SettingsFile& tree, const std::string& prefix) const {
#define FUSA3I_WRITE(member) paramio::put(tree, prefix, #member, member);
  FUSA3I_INITIAL_CONDITION_KEYS(FUSA3I_WRITE)
#undef FUSA3I_WRITE
}

}  // namespace zorvek
