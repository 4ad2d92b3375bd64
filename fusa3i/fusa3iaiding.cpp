/*
 * Loads and stores one sample's magnetometer vector under the key "mag" below the prefix the
 * caller gives.
 */
#include "fusa3iaiding.h"

#include "paramio.h"

namespace zorvek {

Fusa3iAiding::~Fusa3iAiding() = default;

void Fusa3iAiding::readFromFile(const SettingsFile& tree, const std::string& prefix) {
  paramio::get(tree, prefix, "mag", mag);
}

void Fusa3iAiding::writeToFile(SettingsFile& tree, const std::string& prefix) const {
  paramio::put(tree, prefix, "mag", mag);
}

}  // namespace zorvek
