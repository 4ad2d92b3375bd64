/*
 * Restores the filter time from either of two key names and saves both times.
 */
#include "fusa3itime.h"

#include "paramio.h"

namespace zorvek {

void Fusa3iTime::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  if (!paramio::getIfPresent(tree, prefix, "T_fusa", T_KF)) {
    // With both keys absent, the last get reports the missing T_fusa.
    if (!paramio::getIfPresent(tree, prefix, "T_KF", T_KF)) paramio::get(tree, prefix, "T_fusa", T_KF);
  }
  T_SDI = 0.0;
}

void Fusa3iTime::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  paramio::put(tree, prefix, "T_KF", T_KF);
  paramio::put(tree, prefix, "T_SDI", T_SDI);
}

}  // namespace zorvek
