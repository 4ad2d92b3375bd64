// The built library: its exported symbols, the interface object through dlopen, and
// unloading and loading it again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "filterinterface.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Examines the shared library from outside, first as a file and then as a loaded module. The
// symbol test runs nm and readelf through a shell and reads their text, while the other test loads
// the library, calls its entry and unloads it twice. Results are turned into strings owned by the
// test, so they can be compared after the library is gone.
const std::string kLibrary = std::string(ZV_FILTER_DIR) + "/libfusacore_filter.so";

// Returns the command's standard output. A command that cannot be started gives an empty string
// and its exit status is not looked at, so callers notice a failure by the missing text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

typedef AbstractFilterInterface* (*Entry)();

// Gives one piece per profile, such as "responsive:base:1:C1.0 ". The returned array is destroyed
// here, before the caller unloads the library.
std::string profileList(AbstractFilterInterface* api, uint64_t device) {
  const ZvDeviceId id = ZvDeviceId_make(device);
  const ZvFilterProfileArray list = api->profilesForDevice(id);
  std::string text;
  for (const ZvFilterProfile& p : list) {
    char piece[96];
    std::snprintf(piece, sizeof piece, "%s:%s:%d:%c%d.%d ", p.label, p.kind, p.type, p.filterType, p.filterMajor,
                  p.filterMinor);
    text += piece;
  }
  return text;
}

}  // namespace

TEST(FusaCoreLibrary, ExportsTheEntryAndTheImageOnly) {
  std::map<std::string, unsigned long long> symbols;
  std::istringstream nm(run("nm -D --defined-only '" + kLibrary + "'"));
  std::string address, kind, name;
  while (nm >> address >> kind >> name) symbols[name] = std::stoull(address, nullptr, 16);
  // With exactly four names, the four checks below leave no room for another export. They also run
  // before operator[], which would insert a missing name with the value 0.
  ASSERT_EQ(symbols.size(), 4u) << run("nm -D --defined-only '" + kLibrary + "'");
  ASSERT_TRUE(symbols.count("filterInterface"));
  ASSERT_TRUE(symbols.count("_binary_scenarios_zvb_start"));
  ASSERT_TRUE(symbols.count("_binary_scenarios_zvb_end"));
  ASSERT_TRUE(symbols.count("_binary_scenarios_zvb_size"));
  struct stat st;
  ASSERT_EQ(::stat(ZV_PROFILE_IMAGE, &st), 0);
  // The value of the size symbol is a length, not an address, so it must equal the distance from
  // start to end.
  EXPECT_EQ(symbols["_binary_scenarios_zvb_size"],
            symbols["_binary_scenarios_zvb_end"] - symbols["_binary_scenarios_zvb_start"]);
  EXPECT_EQ(symbols["_binary_scenarios_zvb_size"], static_cast<unsigned long long>(st.st_size));
  const std::string dyn = run("readelf -W --dyn-syms '" + kLibrary + "'");
  EXPECT_NE(dyn.find("filterInterface"), std::string::npos);
  // The GNU loader keeps a library with unique symbols in the process after dlclose, which would
  // break the reload test below.
  EXPECT_EQ(dyn.find("UNIQUE"), std::string::npos) << dyn;
  // The image is writable data.
  const std::string sections = run("readelf -W -s '" + kLibrary + "' | grep _binary_scenarios_zvb_start");
  EXPECT_NE(sections.find("OBJECT"), std::string::npos) << sections;
}

TEST(FusaCoreLibrary, InterfaceThroughDlopenAndAfterReloading) {
  std::string first;
  // The second round shows that a freshly loaded copy sets itself up again and lists the same
  // profiles.
  for (int round = 0; round < 2; ++round) {
    void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const Entry entry = reinterpret_cast<Entry>(::dlsym(handle, "filterInterface"));
    ASSERT_NE(entry, nullptr);
    AbstractFilterInterface* api = entry();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(entry(), api);
    EXPECT_STREQ(api->name().c_str(), "fusacore");
    const ZvVersion& v = api->version();
    EXPECT_EQ(v.major * 10000 + v.minor * 100 + v.revision, 10000);
    EXPECT_EQ(v.build, 4006);
    EXPECT_EQ(v.repositoryRevision, 95750);
    EXPECT_STREQ(v.extra.c_str(), "built on 2019-10-11");
    const std::string list = profileList(api, 0x06780003);
    if (round == 0) first = list;
    EXPECT_EQ(list, "responsive:base:1:C1.0 highdynamic:additional:2:C1.0 relativeheading:heading:3:C1.0 ");
    EXPECT_EQ(profileList(api, 0x01100001), "") << "the mapping profiles of other libraries";
    EXPECT_EQ(list, first);
    // A return of 0 does not prove the unloading; the RTLD_NOLOAD call that follows does, as it
    // finds just libraries still in the process.
    ASSERT_EQ(::dlclose(handle), 0);
    // Unloaded: nothing keeps the library in the process.
    EXPECT_EQ(::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}
