// Helpers of the 3hm tests: the full key names held by a settings tree.
#pragma once

#include <set>
#include <string>

#include "zorvek_settings.h"

namespace fusa3hmtest {

inline void collectKeys(const zorvek::SettingsFile& tree, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& v : tree.values()) out.insert(prefix + v.first);
  for (const auto& c : tree.children()) collectKeys(c.second, prefix + c.first + ".", out);
}

inline std::set<std::string> keysOf(const zorvek::SettingsFile& tree) {
  std::set<std::string> out;
  collectKeys(tree, "", out);
  return out;
}

}  // namespace fusa3hmtest
