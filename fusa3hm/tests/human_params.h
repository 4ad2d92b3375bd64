// The parameter set of the built-in "human" profile for a unit's hardware section (the
// wired KTb2 unit's by default) at its sample rate.
#pragma once

#include <gtest/gtest.h>

#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterprofileparams.h"
#include "fusa3hmhardwareparams.h"
#include "fusauserparams.h"
#include "zorvek_settings.h"

namespace fusa3hmtest {

inline zorvek::SettingsFile profileTree() {
  zorvek::SettingsFile tree;
  EXPECT_EQ(tree.readZva(ZvString(ZV_PROFILE_TREE), "", ""), ZV_RESULT_OK);
  return tree;
}

inline zorvek::fusa3hm::FilterParams humanParams(const zorvek::SettingsFile& tree = profileTree(),
                                                 const char* hardwareSection = "FUSA.KTb2.hw1_0",
                                                 double sampleRate = 100.0) {
  zorvek::fusa3hm::FilterProfileParams profile;
  profile.readFromSettingsFile(tree.subTree("FUSA.sc40.fv0_1"));
  zorvek::fusa3hm::HardwareParams hw;
  hw.setHardwareType("A1G2");
  hw.readFromSettingsFile(tree.subTree(hardwareSection));
  FusaUserParams user;
  user.readFromFile(tree.subTree("FUSA.user"), "");
  user.sampleRate = sampleRate;
  zorvek::fusa3hm::FilterParams p;
  p.initialize(hw, profile, user);
  return p;
}

}  // namespace fusa3hmtest
