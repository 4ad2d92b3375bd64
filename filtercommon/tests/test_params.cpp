// Parameter bases, the filter type and version record, the small filter records and
// the binary scenario page (checked with Python's struct module).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scenariopage.h"
#include "zorvek_settings.h"
#include "zorvekparams.h"
#include "zvtypes/zvexception.h"

using zorvek::SettingsFile;
using zorvek::Variant;

namespace {

std::string dataPath(const char* name) { return std::string(ZV_TEST_SOURCE_DIR) + "/tests/data/" + name; }

// A failed import is recorded with EXPECT and the tree is still returned, because ASSERT needs a
// void function. The checks of the calling test then fail as well, after the import error that
// explains them.
SettingsFile loadFixture(const char* name) {
  SettingsFile tree;
  EXPECT_EQ(tree.import(ZvString(dataPath(name).c_str()), ""), ZV_RESULT_OK);
  return tree;
}

// One row names a key prefix in the fixture, the type and version expected after reading it, and
// the two texts expected when the record is written out again. The written texts are in normal
// form, so they can differ from what was read.
struct TypeCase {
  const char* prefix;
  char type;
  int major, minor, revision;
  const char* writtenName;
  const char* writtenVersion;
};

TEST(FilterTypeVersion, ReadsFixtureAndWritesBack) {
  const SettingsFile tree = loadFixture("filter_types.zva");
  // The rows cover the conversions of the reader. A version part is kept in 8 bits, so 300 becomes
  // 300 - 256 = 44, and parts without a number become 0. An unrecognised type text gives type 0,
  // which is written as "unknown", while its version is still read.
  const TypeCase cases[] = {
      {"a.", '7', 5, 0, 0, "FUSA700", "5.0.0"},       // lower-case name, one number
      {"b.", 'I', 5, 1, 0, "FUSA-3i", "5.1.0"},       // the 3i filter
      {"c.", 'U', 44, 1, 2, "FUSA-6U", "44.1.2"},     // 300 keeps its low 8 bits
      {"d.", 'W', 0, 0, 0, "FUSA-3W", "0.0.0"},       // empty version text
      {"e.", '6', 0, 0, 0, "FUSA-6G", "0.0.0"},       // no leading number
      {"f.", '3', 1, 2, 3, "FUSA-3", "1.2.3"},
      {"g.", 0, 4, 5, 6, "unknown", "4.5.6"},         // the whole text is compared
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    FilterTypeVersion ftv;
    // The stale 99 makes the rows that expect 0 meaningful: reading has to overwrite the old major
    // number and not merely leave a default in place.
    ftv.versionMajor = 99;
    ftv.readFromFile(tree, c.prefix);
    EXPECT_EQ(ftv.filterType, c.type);
    EXPECT_EQ(ftv.versionMajor, c.major);
    EXPECT_EQ(ftv.versionMinor, c.minor);
    EXPECT_EQ(ftv.versionRevision, c.revision);
    // A new tree for each row, and a prefix other than the one read from, so nothing from the
    // fixture or an earlier row can satisfy the checks on the written keys.
    SettingsFile out;
    ftv.writeToFile(out, "x.");
    EXPECT_EQ(out.setting("x.gp.filter").toStdString(), c.writtenName);
    EXPECT_EQ(out.setting("x.gp.filterVersion").toStdString(), c.writtenVersion);
  }
}

// The type is read before the version. With the version key absent, the record ends up half
// updated: the type is already '7' while the major number keeps the 7 set here beforehand.
TEST(FilterTypeVersion, MissingVersionThrowsAfterTheType) {
  const SettingsFile tree = loadFixture("filter_types.zva");
  FilterTypeVersion ftv;
  ftv.versionMajor = 7;
  try {
    ftv.readFromFile(tree, "h.");
    FAIL() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(e.resultValue(), ZV_RESULT_NOT_FOUND);
    // The text is built from the code 262, its standard description and the full key with the
    // prefix, so a user can see which setting is absent.
    EXPECT_EQ(std::string(e.what()), "262: " + std::string(ZvResultValue_toString(262)) + ". h.gp.filterVersion");
  }
  EXPECT_EQ(ftv.filterType, '7');
  EXPECT_EQ(ftv.versionMajor, 7);
  // The variant that does not throw reports the same failure as false, and a complete record as
  // true.
  EXPECT_FALSE(ftv.readFromFileNoThrow(tree, "h."));
  EXPECT_TRUE(ftv.readFromFileNoThrow(tree, "f."));
}

TEST(FilterTypeVersion, StringToVersion) {
  // The nonzero start values show that the outputs are set to 0 when the text is empty, and not
  // left as they were.
  unsigned char a = 9, b = 9, c = 9;
  EXPECT_FALSE(stringToVersion("", a, b, c));
  EXPECT_EQ(a + b + c, 0);
  EXPECT_TRUE(stringToVersion("1.2.3", a, b, c));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  // Each part wraps at 256, so 257 gives 1, and the absent third part becomes 0 without making the
  // call fail.
  EXPECT_TRUE(stringToVersion("257.3", a, b, c));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 0);
  EXPECT_FALSE(stringToVersion("x1", a, b, c));
  EXPECT_FALSE(stringToVersion(nullptr, a, b, c));
}

TEST(ZorvekParams, ReadSettingNamesTheFullKeyOfASubtree) {
  SettingsFile tree;
  tree.setSetting("FUSA.sec.T_int", Variant(0.01));
  // The subtree is read with keys relative to it, but errors must report the path from the root.
  // The expected text below therefore joins "FUSA.sec.", the prefix "p." and the name.
  const SettingsFile& sec = tree.subTree("FUSA.sec");
  FusaTime t;
  t.readFromFile(sec, "");
  EXPECT_DOUBLE_EQ(t.T_int, 0.01);
  try {
    ZorvekParams::readSetting(sec, "p.", "missing");
    FAIL();
  } catch (const ZvException& e) {
    EXPECT_EQ(std::string(e.what()), "262: " + std::string(ZvResultValue_toString(262)) + ". FUSA.sec.p.missing");
  }
}

// Reading by path reports failure through its return value: an empty path, a file that cannot be
// opened and a value of the wrong type all give false. The empty path also leaves the earlier
// value 3.5 alone.
TEST(ZorvekParams, ReadFromPath) {
  FusaTime t;
  t.T_int = 3.5;
  EXPECT_FALSE(t.readFromFile(std::string()));
  EXPECT_EQ(t.T_int, 3.5);
  EXPECT_FALSE(t.readFromFile(std::string("/nonexistent/dir/file.zva")));
  const std::string path = testing::TempDir() + "fusatime.zva";
  {
    // The inner scope closes the stream, so the text is flushed to disk before the record opens
    // the same file.
    std::ofstream f(path);
    f << "T_int=F:0.25\n";
  }
  EXPECT_TRUE(t.readFromFile(path));
  EXPECT_EQ(t.T_int, 0.25);
  {
    std::ofstream f(path);
    // The file is well formed, but a vector of three elements cannot become the single number
    // T_int holds.
    f << "T_int=V:3: 1 2 3\n";
  }
  EXPECT_FALSE(t.readFromFile(path));  // conversion failure is false, not a throw
  std::remove(path.c_str());
}

TEST(FusaRecords, InertialAndGpsRoundTrip) {
  FusaInertialData in;
  in.acc = zorvek::Vector3(1, 2, 3);
  in.gyr = zorvek::Vector3(-1, -2, -3);
  SettingsFile tree;
  in.writeToFile(tree, "s.");
  FusaInertialData back;
  back.readFromFile(tree, "s.");
  EXPECT_EQ(back.acc, in.acc);
  EXPECT_EQ(back.gyr, in.gyr);

  FusaGpsPrintData g;
  // After clear() both ages are 255, the largest value of a byte, and that is what reaches the
  // tree.
  g.clear();
  g.writeToFile(tree, "g.");
  EXPECT_EQ(tree.setting("g.gpsAge").toUint32(), 255u);
  EXPECT_EQ(tree.setting("g.pressureAge").toUint32(), 255u);
  // The age is narrowed to a byte on reading: 0x1234 keeps 0x34. The pressure age written as 255
  // fits and comes back unchanged.
  tree.setSetting("g.gpsAge", Variant(0x1234u));
  g.posLatLongAlt = zorvek::Vector3(50, 6, 100);
  g.velNorthEastDown = zorvek::Vector3(1, 2, 3);
  FusaGpsPrintData r;
  r.readFromFile(tree, "g.");
  EXPECT_EQ(r.gpsAge, 0x34);
  EXPECT_EQ(r.pressureAge, 255);

  FusaGpsPrintData baro;
  baro.pressure = 1013.0;
  baro.pressureAge = 3;
  baro.hAcc = 77;
  g.hAcc = 2.0;
  // Only the pressure and its age are taken over. The source has hAcc 77, yet the target keeps its
  // own 2.0 and its position.
  g.copyBaroPartFrom(baro);
  EXPECT_EQ(g.pressure, 1013.0);
  EXPECT_EQ(g.pressureAge, 3);
  EXPECT_EQ(g.hAcc, 2.0);
  EXPECT_EQ(g.posLatLongAlt[0], 50.0);
  zorvek::Vector3 nwu;
  // North stays as it is, while east to west and down to up each change sign: (1, 2, 3) becomes
  // (1, -2, -3).
  g.getVelNorthWestUp(nwu);
  EXPECT_EQ(nwu, zorvek::Vector3(1, -2, -3));
  // Deviations add as the root of the sum of squares: sqrt(9 + 16) = 5.
  EXPECT_EQ(sumStandardDeviations(3.0, 4.0), 5.0);
}

// Counts its living instances so that the ownership test can detect both a leak and a double
// delete. The copy constructor is written out because an implicit one would not raise the count,
// while the destructor would still lower it.
struct CountingSteps : FusaFilterSteps {
  static int alive;
  CountingSteps() { ++alive; }
  CountingSteps(const CountingSteps&) : FusaFilterSteps() { ++alive; }
  ~CountingSteps() override { --alive; }
  // Returns a new object that the caller has to own. Going through the copy constructor keeps the
  // count right.
  FusaFilterSteps* duplicate() const override { return new CountingSteps(*this); }
  bool enableSteps(const zorvek::LabelList&) override { return true; }
  void enabledSteps(zorvek::LabelList&) const override {}
  void availableSteps(zorvek::LabelList&) const override {}
};
int CountingSteps::alive = 0;

// The smallest concrete parameter set: it hands out the stored step pointer and leaves reading and
// writing empty, so only the ownership handling of the base is exercised.
struct StepParams : FusaParams {
  using FusaParams::FusaParams;
  FusaFilterSteps* filterSteps() const override { return m_filterSteps; }
  void readFromFile(const SettingsFile&, const std::string&) override {}
  void writeToFile(SettingsFile&, const std::string&) const override {}
};

TEST(FusaParams, OwnsItsStepSet) {
  {
    auto* steps = new CountingSteps;
    StepParams p(steps);
    // Setting the pointer already held must not delete it, otherwise the object would go on
    // holding a dangling pointer.
    p.setFilterSteps(steps);  // the same set again stays owned and alive
    EXPECT_EQ(p.filterSteps(), steps);
    EXPECT_EQ(CountingSteps::alive, 1);
    // Copying the parameters duplicates the steps. Sharing one pointer would make both destructors
    // delete the same object.
    StepParams copy(p);
    EXPECT_NE(copy.filterSteps(), steps);
    EXPECT_EQ(CountingSteps::alive, 2);
    // The old set is deleted when a new one replaces it, so the count stays at 2: the new set and
    // the one in the copy.
    p.setFilterSteps(new CountingSteps);
    EXPECT_EQ(CountingSteps::alive, 2);
    // Null is accepted and releases the current set, which leaves the one owned by the copy.
    p.setFilterSteps(nullptr);
    EXPECT_EQ(CountingSteps::alive, 1);
  }
  // Both parameter objects have left their scope, so the last set is gone too.
  EXPECT_EQ(CountingSteps::alive, 0);
}

struct TimeState : FusaState {
  FusaTime t;
  void readFromFile(const SettingsFile& tree, const std::string& p) override { t.readFromFile(tree, p); }
  void writeToFile(SettingsFile& tree, const std::string& p) const override { t.writeToFile(tree, p); }
};

// A filter with just enough behaviour to test what the base class supplies: writing the state
// under a prefix, the shorter version query and step().
struct StubFilter : ZvFusaFilter {
  TimeState state;
  bool isInitialized() const override { return true; }
  void getVersion(int& a, int& b, int& c) const override { a = 1, b = 2, c = 3; }
  char type() const override { return 'C'; }
  void doOneKalmanStep(const FusaSensorData&, const FusaAiding&, const FusaRealTimeParameters&,
                       FusaFilterOutput&, const FusaTime*) override {}
  void restart(FusaParams*) override {}
  FusaState* getFullState(FusaState* target) const override {
    // A given target is returned as it is, without being filled. With null, the filter's own state
    // is returned, and through that pointer T_int gets into the tree. The cast is needed because
    // the method is const but its result is not.
    return target ? target : const_cast<TimeState*>(&state);
  }
  bool setFullState(const FusaState* s) override { return s != nullptr; }
  FusaParams* getFilterParameters() override { return nullptr; }
  std::string svnRevision() const override { return "r1"; }
};

TEST(ZvFusaFilter, WritesItsStateUnderThePrefix) {
  StubFilter a, b;
  a.state.t.T_int = 1.0;
  b.state.t.T_int = 2.0;
  SettingsFile tree;
  a.writeToFile(tree, "one.");
  b.writeToFile(tree, "two.");
  EXPECT_EQ(tree.setting("one.T_int").toZvReal(), 1.0);
  EXPECT_EQ(tree.setting("two.T_int").toZvReal(), 2.0);
  // With a prefix given, nothing may be stored under the bare name. The empty prefix used next is
  // what creates that key.
  EXPECT_TRUE(tree.setting("T_int").empty());
  a.writeToFile(tree, "");
  EXPECT_EQ(tree.setting("T_int").toZvReal(), 1.0);
  int major = 0, minor = 0;
  // The override with three arguments hides the base version with two, so the call has to go
  // through the base type. It drops the revision: 1 * 10 + 2 = 12.
  static_cast<ZvFilter&>(a).getVersion(major, minor);
  EXPECT_EQ(major * 10 + minor, 12);
  ZvDataPacket in, out;
  EXPECT_EQ(a.step(in, out), 0);
}

// ---- Scenario page ----------------------------------------------------------------------

std::vector<std::string> decodeWithPython(const DecryptedScenarioPage& page) {
  // Writes the raw bytes of the page to a file and lets a separate Python script unpack them, so
  // the layout is checked by code that does not share the C++ struct. If the pipe cannot be opened
  // the result is empty, which the caller detects from the line count.
  const std::string path = testing::TempDir() + "scenario_page.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&page), sizeof page);
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(ZV_TEST_SOURCE_DIR) + "/tests/decode_scenario_page.py " + path;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[256];
  std::string cur;
  while (std::fgets(buf, sizeof buf, p)) {
    // fgets delivers at most 255 characters at a time, so pieces are joined until a newline
    // arrives. A last line without a newline is dropped.
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    }
  }
  pclose(p);
  std::remove(path.c_str());
  return lines;
}

TEST(ScenarioPage, ClearAndLabel) {
  // The page takes 264 bytes: type and version in bytes 0 and 1, the label in 2 to 21, 60 floats
  // in 22 to 261 and the flags in 262 and 263. The 0xAB fill exposes each byte that clear() does
  // not write.
  unsigned char raw[264];
  std::memset(raw, 0xAB, sizeof raw);
  auto* page = reinterpret_cast<DecryptedScenarioPage*>(raw);
  page->clear();
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[1], 0);
  for (int i = 2; i < 22; ++i) EXPECT_EQ(raw[i], 0x20) << i;
  for (int i = 22; i < 264; ++i) EXPECT_EQ(raw[i], 0) << i;

  page->setLabel("");
  EXPECT_EQ(std::string(page->label, 20), std::string(20, ' '));
  page->setLabel("hello");
  EXPECT_EQ(std::string(page->label, 20), "hello" + std::string(15, ' '));
  // This is the first byte after the label. The next text has 25 characters, so it is cut to 20,
  // and neither the excess nor a terminating zero may spill over here.
  raw[22] = 0x5A;
  page->setLabel("abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(std::string(page->label, 20), "abcdefghijklmnopqrst");
  EXPECT_EQ(raw[22], 0x5A);
}

TEST(ScenarioPage, BytesDecodeWithPythonStruct) {
  DecryptedScenarioPage page;
  page.clear();
  page.type = 42;
  page.version = 7;
  page.setLabel("General");
  page.setValue(0, 1.0);
  page.setValue(1, -0.1);
  page.setValue(59, 3.0e-7);
  page.setFlags(1);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&page);
  EXPECT_EQ(raw[22], 0x00);  // 1.0f = 0x3F800000, little-endian
  EXPECT_EQ(raw[25], 0x3F);
  EXPECT_EQ(raw[24], 0x80);
  EXPECT_EQ(raw[262], 0x01);
  EXPECT_EQ(raw[263], 0x00);
  // Values are stored as 32-bit floats, so the double -0.1 comes back as -0.1f and must be
  // compared with that.
  EXPECT_EQ(page.value(1), -0.1f);
  // Both bytes of the flags are now nonzero, so the decoder would give a different number if their
  // order were swapped.
  page.setFlags(0xA501);
  const std::vector<std::string> lines = decodeWithPython(page);
  // One line each for type, version and label, 60 for the values and one for the flags make 64.
  // ASSERT stops the test here, before the indexing below could run past a shorter list.
  ASSERT_EQ(lines.size(), 64u) << "python3 decoder did not run";
  EXPECT_EQ(lines[0], "42");
  EXPECT_EQ(lines[1], "7");
  EXPECT_EQ(lines[2], "General" + std::string(13, ' '));
  char expect[32];
  // Nine significant digits identify a 32-bit float uniquely. Converting through the float first
  // gives the rounded value that the page really holds.
  std::snprintf(expect, sizeof expect, "%.9g", double(-0.1f));
  EXPECT_EQ(lines[3], "1");
  EXPECT_EQ(lines[4], expect);
  for (int k = 2; k < 59; ++k) EXPECT_EQ(lines[3 + k], "0") << k;
  std::snprintf(expect, sizeof expect, "%.9g", double(3.0e-7f));
  EXPECT_EQ(lines[62], expect);
  EXPECT_EQ(lines[63], std::to_string(0xA501));
}

}  // namespace
