// The default profile tree and the pieces the filter object hands to the pipeline
// for the X series, shared by the parameter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fusauserparams.h"
#include "zorvek_settings.h"

namespace coretest {

using zorvek::SettingsFile;

inline const SettingsFile& defaultTree() {
  static const SettingsFile* tree = [] {
    SettingsFile* t = new SettingsFile;
    EXPECT_EQ(t->readZva(ZV_PROFILE_TREE, "", ""), 0);
    return t;
  }();
  return *tree;
}

inline FusaUserParams defaultUser() {
  FusaUserParams u;
  u.readFromFile(defaultTree().subTree("FUSA.user"), "");
  return u;
}

// The pieces the filter object hands to the pipeline for the X series.
struct Inputs {
  Inputs() : user(defaultUser()) {
    const SettingsFile& t = defaultTree();
    hw = t.subTree("FUSA.LumoSeries.hw1_0");
    base = t.subTree("FUSA.responsive.fv1_0");
  }
  FusaUserParams user;
  SettingsFile hw, base, additional, heading;
  std::string type = "A2G4";
};

}  // namespace coretest
