// The built plug-in: what it exports (nm), loading and unloading it twice, its name and
// version record.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "filterinterface.h"

namespace {

// <build>/filters/libfusa700_filter.so from <build>/fusa700/src/<test>.
std::string pluginPath700() {
  char exe[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  for (int up = 0; up < 3; ++up) dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/filters/libfusa700_filter.so";
}

// The interface object's integer member, read without a cast.
struct BaseMember : AbstractFilterInterface {
  static int32_t AbstractFilterInterface::*member() { return &BaseMember::m_base; }
};

}  // namespace

TEST(Fusa700Plugin, ExportsOnlyTheFrameSymbols) {
  const std::string cmd = "nm -D --defined-only '" + pluginPath700() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    names.insert(s.substr(s.find_last_of(' ') + 1));
  }
  ASSERT_EQ(pclose(p), 0);
  const std::set<std::string> expected = {"filterInterface", "_binary_scenarios_zvb_start", "_binary_scenarios_zvb_end",
                                          "_binary_scenarios_zvb_size"};
  EXPECT_EQ(names, expected);
}

TEST(Fusa700Plugin, LoadsTwiceWithItsIdentity) {
  for (int round = 0; round < 2; ++round) {
    void* h = dlopen(pluginPath700().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using Entry = AbstractFilterInterface* (*)();
    const Entry entry = reinterpret_cast<Entry>(dlsym(h, "filterInterface"));
    ASSERT_NE(entry, nullptr);
    AbstractFilterInterface* api = entry();
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(api->name().c_str(), "fusa700");
    const ZvVersion& v = api->version();
    EXPECT_EQ(v.major, 5);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.build, 4006);
    EXPECT_EQ(v.repositoryRevision, 95750);
    // The library's static interface object, the same at every call, its member set to 1.
    EXPECT_EQ(entry(), api);
    EXPECT_EQ(api->*BaseMember::member(), 1);
    EXPECT_EQ(dlclose(h), 0);
  }
}
