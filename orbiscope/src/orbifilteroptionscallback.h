// The main window's answer to a changed filter-profile file: reload the profiles.
#pragma once

#include "filteroptionspage.h"

class Orbiscope;

class OrbiFilterOptionsCallback : public FilterOptionsPageCallback {
 public:
  explicit OrbiFilterOptionsCallback(Orbiscope* window) : m_window(window) {}
  void filterOptionsChanged() override;

 private:
  Orbiscope* m_window;
};
