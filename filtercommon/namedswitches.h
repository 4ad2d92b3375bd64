// Name-addressed on/off switches of a filter-step set: a table of names and a parallel
// table of bool members. Shared by the step sets of the filters.
#pragma once

#include <cstddef>

#include "zorvek_text.h"
#include "zorvekparams.h"

namespace namedswitches {

template <typename Steps, std::size_t N>
void setAll(Steps& s, bool Steps::* const (&sw)[N], bool on) {
  for (auto m : sw) s.*m = on;
}

// All off, then each name on (letter case ignored); an empty list turns on the switch at
// defaultIndex. An unknown name stops the walk with false, keeping the switches set before it.
template <typename Steps, std::size_t N>
bool enable(Steps& s, bool Steps::* const (&sw)[N], const char* const (&names)[N], std::size_t defaultIndex,
            const zorvek::LabelList& list) {
  setAll(s, sw, false);
  if (list.isEmpty()) {
    s.*sw[defaultIndex] = true;
    return true;
  }
  for (const auto& name : list) {
    std::size_t found = N;
    for (std::size_t i = 0; i < N && found == N; ++i)
      if (zorvek::asciiStrCaseCmp(name.c_str(), names[i]) == 0) found = i;
    if (found == N) return false;
    s.*sw[found] = true;
  }
  return true;
}

// Empties the list, then appends the name of every switch that is on, in table order.
template <typename Steps, std::size_t N>
void enabled(const Steps& s, bool Steps::* const (&sw)[N], const char* const (&names)[N], zorvek::LabelList& list) {
  list.clear();
  for (std::size_t i = 0; i < N; ++i)
    if (s.*sw[i]) list.append(zorvek::Label(names[i]));
}

// Empties the list, then appends every name of the table except the one at skipIndex (N: none).
template <std::size_t N>
void available(const char* const (&names)[N], zorvek::LabelList& list, std::size_t skipIndex = N) {
  list.clear();
  for (std::size_t i = 0; i < N; ++i)
    if (i != skipIndex) list.append(zorvek::Label(names[i]));
}

}  // namespace namedswitches
