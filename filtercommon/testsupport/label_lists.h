// Label lists to and from plain vectors, for the tests of the filter-step sets.
#pragma once

#include <string>
#include <vector>

#include "zorvek_lists.h"

namespace testsupport {

inline zorvek::LabelList labels(const std::vector<const char*>& names) {
  zorvek::LabelList l;
  for (auto n : names) l.append(zorvek::Label(n));
  return l;
}

inline std::vector<std::string> names(const zorvek::LabelList& l) {
  std::vector<std::string> out;
  for (const zorvek::Label& x : l) out.push_back(x.c_str());
  return out;
}

}  // namespace testsupport
