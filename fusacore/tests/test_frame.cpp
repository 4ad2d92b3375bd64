// The filter library frame in process: the built-in image, the profile registry and
// its records for the core, 700 and 3hm data, failing profile files, the journal and
// the guarded creation of filter objects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filterframe.h"
#include "fusacore_library.h"
#include "journaller.h"
#include "spexmanager.h"
#include "test_journal_support.h"
#include "zorvek_settings.h"

using namespace zorvek;
using namespace zorvek::filterframe;
using journaltest::TempDir;
using journaltest::fileExists;
using journaltest::readFile;
using journaltest::writeFile;

namespace {

// Checks the frame inside the test process, using the core library's own traits and two
// hand-written rows that stand for other libraries. The registry tests write a settings tree as
// text into a temporary folder, load it through a ProfileRegistry, and compare the index and the
// answers for a device with expected records, byte for byte. The interface tests drive a
// FrameInterface, with or without a registry, through journal changes, filter creation and the
// version. The journal is one process-wide object, so the fixture cleans it up after each test,
// and Lines hears it just while an instance lives.
AbstractFilter* refuseAll(const ProfileRegistry&, Spex*, int, const ZvString&, const SettingsFile&,
                          const SettingsFile&) {
  throw ZvException("not here");
}

// The rows of the other libraries, as their frame data will read.
const LibraryTraits k700 = {"fusa700", "FUSA700", "5.1", 5, 1, 0, '7', 5, 1, {}, 0, {"EMBER.FUSA700", "FUSA"},
                            refuseAll, nullptr, nullptr};
// The two root names differ in case alone, so a reader that compared them exactly would list the
// profiles twice. The two default ids apply to profiles without supportedDevices; k700 has a
// default count of 0, so there such profiles reach no device.
const LibraryTraits k3hm = {"fusa3hm", "FUSA-3hm", "0.1", 0, 1, 0, 'H', 0, 1, {0x00B40000, 0x00B20000}, 2,
                            {"FUSA", "fusa"}, refuseAll, nullptr, nullptr};

// Journal lines at ALERT and above, as level and message.
class Lines : public AbstractAdditionalLogger {
 public:
  // The logger hook holds one listener, and the destructor clears it instead of restoring an
  // earlier one. Keep at most one Lines alive at a time, and let it go out of scope before its
  // lines vector is needed no more.
  Lines() { Journaller::setAdditionalLogger(this); }
  ~Lines() override { Journaller::setAdditionalLogger(nullptr); }
  bool wantsLevel(JournalLogLevel level) override { return level >= ALERT; }
  void logLine(JournalLogLevel level, const char*, int32_t, const char* function, const std::string& m) override {
    // The level text brings its own brackets and trailing blank, so a stored line reads "[ERROR]
    // loadFilterProfiles Could not read ...". The expected fragments in the tests rely on this
    // form.
    lines.push_back(std::string(journalLevelText(level)) + function + " " + m);
  }
  std::vector<std::string> lines;
};

// Builds an expected record from texts that are already cut: strcpy does no shortening, so kind
// may have at most 20 characters and label at most 40. The three filter fields come from the
// library's row, as the registry should fill them.
ZvFilterProfile record(const LibraryTraits& t, uint8_t type, uint8_t version, const char* kind, const char* label) {
  ZvFilterProfile p;
  // Clears padding and the bytes behind the strings as well, because expectRecords compares whole
  // records with memcmp. Without it, equal records could differ in bytes that no field shows.
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  p.type = type;
  p.version = version;
  std::strcpy(p.kind, kind);
  std::strcpy(p.label, label);
  p.filterType = t.recordType;
  p.filterMajor = t.recordMajor;
  p.filterMinor = t.recordMinor;
  return p;
}

// ASSERT leaves just this helper, not the calling test, but it does keep the loop from indexing
// past a shorter result. The order of the records counts, and so do duplicates.
void expectRecords(const ZvFilterProfileArray& got, const std::vector<ZvFilterProfile>& want, const char* what) {
  ASSERT_EQ(got.count(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(ZvFilterProfile)), 0)
        << what << " record " << i << ": " << got[i].label << " (" << int(got[i].type) << ") kind " << got[i].kind;
}

// The settings in name order, in their text form (comment lines left out).
std::string flatText(const SettingsFile& tree) {
  std::string zva;
  // EXPECT is needed here because ASSERT cannot be used in a function that returns a value; a
  // failed write is reported and the function goes on with the text it has.
  EXPECT_EQ(tree.writeZvaString("", zva, ""), 0);
  std::vector<std::string> lines;
  for (const std::string& l : journaltest::splitLines(zva))
    if (!l.empty() && l[0] != ';') lines.push_back(l);
  // Sorting makes two trees with the same settings give the same text, whatever order the writer
  // produced.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

ZvDeviceId legacy(uint64_t n) { return ZvDeviceId_make(n); }

// Each key in FUSA.scenarios tests one rule. FUSA.absent is listed but has no settings, and must
// be passed over without a journal line. Numbers are stored in one byte, so version 258 becomes 2.
// The device numbers are decimal: 100663296 is 0x06000000, 16777216 is 0x01000000, and -2147483648
// has the low 32 bits 0x80000000.
const char* const kFixture =
    "FUSA.scenarios=U:9:FUSA.a FUSA.b FUSA.c FUSA.d FUSA.e FUSA.f FUSA.g FUSA.absent FUSA.other\n"
    // type 200, cut kind at a blank, default devices
    "FUSA.a.gp.filter=S:FUSA-Core\nFUSA.a.gp.filterVersion=S:1.0\nFUSA.a.gp.type=I:200\nFUSA.a.gp.version=I:258\n"
    "FUSA.a.gp.kind=S:first word\nFUSA.a.gp.scenario=S:alpha\n"
    // type 201: indexed, never returned
    "FUSA.b.gp.filter=S:FUSA-Core\nFUSA.b.gp.filterVersion=S:1.0\nFUSA.b.gp.type=I:201\nFUSA.b.gp.scenario=S:beta\n"
    // type 300 gives 44; label of 45 characters cut at 40, kind of 25 at 20; no scenario: the key
    "FUSA.c.gp.filter=S:FUSA-Core\nFUSA.c.gp.filterVersion=S:1.0\nFUSA.c.gp.type=I:300\n"
    "FUSA.c.gp.kind=S:abcdefghijklmnopqrstuvwxy\n"
    "FUSA.c.gp.scenario=S:0123456789012345678901234567890123456789abcde\n"
    // a wider family first in index order; a duplicated id; sign extension
    "FUSA.d.gp.filter=S:FUSA-Core\nFUSA.d.gp.filterVersion=S:1.0\nFUSA.d.gp.scenario=S:delta\n"
    "FUSA.d.gp.supportedDevices=L:4: 100663296 100663296 -2147483648 16777216\n"
    // product-code texts
    "FUSA.e.gp.filter=S:FUSA-Core\nFUSA.e.gp.filterVersion=S:1.0\nFUSA.e.gp.scenario=S:epsilon\n"
    "FUSA.e.gp.supportedDevices=U:2:KTa-630 KTa-620\n"
    // another filter's and another version's profiles
    "FUSA.f.gp.filter=S:FUSA-3i\nFUSA.f.gp.filterVersion=S:1.0\nFUSA.f.gp.scenario=S:phi\n"
    "FUSA.g.gp.filter=S:FUSA-Core\nFUSA.g.gp.filterVersion=S:1.1\nFUSA.g.gp.scenario=S:gamma\n"
    "FUSA.other.gp.filter=S:FUSA-Core\nFUSA.other.gp.filterVersion=S:1.0\nFUSA.other.gp.scenario=S:label with blank\n";

class FrameTest : public ::testing::Test {
 protected:
  // Runs before the dir member is destroyed, so an own journal is given up while its folder still
  // exists. The next test can then count on starting without a journal.
  void TearDown() override { cleanupJournaller(); }
  std::string writeTree(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    writeFile(path, text);
    return path;
  }
  TempDir dir;
};

}  // namespace

TEST_F(FrameTest, BuiltInImageIsTheProfileTree) {
  struct stat st;
  ASSERT_EQ(::stat(ZV_PROFILE_IMAGE, &st), 0);
  // The equal sizes must be established first, since the memcmp below reads as many bytes from the
  // image as the file has.
  ASSERT_EQ(builtInImageSize(), static_cast<size_t>(st.st_size));
  const std::string file = readFile(ZV_PROFILE_IMAGE);
  EXPECT_EQ(std::memcmp(file.data(), builtInImage(), file.size()), 0);
  EXPECT_EQ(builtInImage()[0], 0x23) << "scrambled form";

  SettingsFile fromImage, fromText;
  // An empty path selects the built-in image; the same tree is then read from its text source, so
  // the comparison covers both the image's content and the binary reader.
  ASSERT_EQ(ProfileRegistry::loadFilterProfiles_impl(fromImage, ZvString()), 0);
  ASSERT_EQ(fromText.readZva(ZV_PROFILE_TREE, "", ""), 0);
  // Guards the comparison below, which two empty trees would also pass.
  EXPECT_GT(fromText.count(), 30u);
  EXPECT_EQ(flatText(fromImage), flatText(fromText));
}

TEST_F(FrameTest, RegistryRecordsFollowTheProfileTree) {
  const std::string path = writeTree("fixture.zva", kFixture);
  ProfileRegistry r(fusacore::kTraits);
  Lines lines;
  ASSERT_EQ(r.loadFilterProfiles(path.c_str()), 0);
  // The message indexes lines[0] without a check, which holds because gtest evaluates it just when
  // the expectation fails, and then there is at least one line.
  EXPECT_TRUE(lines.lines.empty()) << lines.lines[0];
  const LibraryTraits& t = fusacore::kTraits;
  const ZvFilterProfile a = record(t, 200, 2, "first", "alpha"), b = record(t, 201, 0, "", "beta"),
                        c = record(t, 44, 0, "abcdefghijklmnopqrst", "0123456789012345678901234567890123456789"),
                        d = record(t, 0, 0, "", "delta"), e = record(t, 0, 0, "", "epsilon"),
                        other = record(t, 0, 0, "", "label");
  // Index order: legacy ids by number, then the product-code ids.
  std::vector<std::pair<std::string, std::vector<ZvFilterProfile>>> want = {
      {"01000000", {d}}, {"06000000", {d, d}}, {"06780000", {a, b, c, other}}, {"80000000", {d}},
      {"80000000|KTa-620", {e}}, {"80000000|KTa-630", {e}}};
  ASSERT_EQ(r.index().size(), want.size());
  // Appends the product code after a bar, because an id's text shows its number alone: both
  // product-code entries would otherwise read "80000000", like the legacy entry before them.
  for (size_t i = 0; i < want.size(); ++i) {
    const ZvDeviceId& id = r.index()[i].first;
    ZvString text;
    ZvDeviceId_toString(&id, &text);
    std::string name = text.c_str();
    if (id.productCode[0]) name += std::string("|") + id.productCode;
    EXPECT_EQ(name, want[i].first) << i;
    expectRecords(r.index()[i].second, want[i].second, want[i].first.c_str());
  }
  // The negative list value is widened as a signed number, giving 0xFFFFFFFF80000000. Its text is
  // still "80000000", so the loop above cannot tell it from the bare legacy bit of the next entry.
  EXPECT_EQ(r.index()[3].first.number, 0xFFFFFFFF80000000ull) << "sign-extended";
  EXPECT_EQ(r.index()[4].first.number, ZvDeviceId_legacyBit());

  struct Row {
    ZvDeviceId device;
    std::vector<ZvFilterProfile> records;
  };
  // The lookup stops at the first entry that contains the device. 0x06780003 lies in both
  // 0x06000000 and 0x06780000, and the lower number is first in the index, so delta answers twice
  // and alpha is not seen. A product code matches by its beginning: KTa-630-A5G4 finds KTa-630,
  // while KTa-640 finds nothing.
  const Row rows[] = {
      {legacy(0x06780003), {d, d}},  // the first containing entry (0x06000000) only
      {legacy(0x06100001), {d, d}},
      {legacy(0x01100005), {d}},
      {legacy(0x07000001), {}},
      {ZvDeviceId_make(ZvDeviceId_legacyBit(0x1234), "KTa-630-A5G4"), {e}},
      {ZvDeviceId_make(ZvDeviceId_legacyBit(0x1234), "KTa-640"), {}},
  };
  for (const Row& row : rows) expectRecords(r.profilesForDevice(row.device), row.records, row.device.productCode);

  // Without the wider family the X-series entry answers, type 201 left out.
  SettingsFile narrower = r.tree();
  // An empty list that is present differs from a missing one: it gives the profile no devices at
  // all. If the defaults were used instead, delta would show up among the records expected below.
  narrower.setSetting("FUSA.d.gp.supportedDevices", Variant(ZvIntArray()));
  r.setFilterProfiles(narrower);
  expectRecords(r.profilesForDevice(legacy(0x06780003)), {a, c, other}, "X series");
}

TEST_F(FrameTest, OtherLibrariesReadTheirRootsAndDefaults) {
  // One file serves three registries, each picking the profiles with its own filter name and
  // version. The number 42467328 is 0x02880000, the family of the device 0x02880011 asked for
  // below. FUSA.s names no devices, and FUSA.hnone has no scenario, so its key becomes the label.
  const std::string path = writeTree(
      "libs.zva",
      "EMBER.FUSA700.scenarios=U:1:EMBER.FUSA700.general.fv5_1\n"
      "EMBER.FUSA700.general.fv5_1.gp.filter=S:FUSA700\nEMBER.FUSA700.general.fv5_1.gp.filterVersion=S:5.1\n"
      "EMBER.FUSA700.general.fv5_1.gp.scenario=S:General\n"
      "EMBER.FUSA700.general.fv5_1.gp.supportedDevices=L:1: 42467328\n"
      "FUSA.scenarios=U:4:FUSA.n FUSA.h FUSA.s FUSA.hnone\n"
      "FUSA.n.gp.filter=S:FUSA700\nFUSA.n.gp.filterVersion=S:5.1\nFUSA.n.gp.scenario=S:nobaro\n"
      "FUSA.n.gp.supportedDevices=L:1: 42467328\n"
      "FUSA.s.gp.filter=S:FUSA700\nFUSA.s.gp.filterVersion=S:5.1\nFUSA.s.gp.scenario=S:nodevices\n"
      "FUSA.h.gp.filter=S:FUSA-3hm\nFUSA.h.gp.filterVersion=S:0.1\nFUSA.h.gp.scenario=S:human\nFUSA.h.gp.kind=S:base\n"
      "FUSA.hnone.gp.filter=S:FUSA-3hm\nFUSA.hnone.gp.filterVersion=S:0.1\n");
  ProfileRegistry r700(k700), r3hm(k3hm);
  ASSERT_EQ(r700.loadFilterProfiles(path.c_str()), 0);
  ASSERT_EQ(r3hm.loadFilterProfiles(path.c_str()), 0);
  // 700: both roots in order; no default devices.
  expectRecords(r700.profilesForDevice(legacy(0x02880011)),
                {record(k700, 0, 0, "", "General"), record(k700, 0, 0, "", "nobaro")}, "700");
  // One entry shows that "nodevices" was dropped: it has no list of its own, and this library has
  // no defaults to put in its place.
  EXPECT_EQ(r700.index().size(), 1u);
  // 3hm: the second root equals the first ignoring case and is read once; two default ids.
  const std::vector<ZvFilterProfile> hm = {record(k3hm, 0, 0, "base", "human"), record(k3hm, 0, 0, "", "FUSA.hnone")};
  expectRecords(r3hm.profilesForDevice(legacy(0x00B40007)), hm, "3hm KTc2");
  expectRecords(r3hm.profilesForDevice(legacy(0x00B20007)), hm, "3hm KTc");
  EXPECT_EQ(r3hm.index().size(), 2u);
  EXPECT_EQ(versionText(k700), "5.1.0 / 95750 build 4006");
  EXPECT_EQ(versionText(k3hm), "0.1.0 / 95750 build 4006");

  // The core library finds none of them.
  ProfileRegistry core(fusacore::kTraits);
  // Loading succeeds although no profile fits this library; a readable profile list with nothing
  // for the core is not an error, and the index is just empty.
  ASSERT_EQ(core.loadFilterProfiles(path.c_str()), 0);
  EXPECT_TRUE(core.index().empty());
}

TEST_F(FrameTest, ABadProfileFileChangesNothing) {
  const std::string good = writeTree("good.zva", kFixture);
  std::string image;
  {
    // Makes a valid binary image from the good text tree, so that the rows below can damage it in
    // one way at a time: cut to half its length, or with another first byte.
    SettingsFile t;
    ASSERT_EQ(t.readZva(good.c_str(), "", ""), 0);
    t.setEncrypted(true);
    ZvByteArray bytes;
    t.serialize(bytes);
    image.assign(static_cast<const char*>(bytes.data), bytes.size);
  }
  std::string wrongMarker = image;
  wrongMarker[0] = 0x7E;
  // A later line for the same key replaces the earlier one, so appending to the fixture changes
  // FUSA.c's type from 300 and leaves the rest as it was.
  const std::string typeAsText = std::string(kFixture) + "FUSA.c.gp.type=S:three hundred\n";
  const std::string typeAsVector = std::string(kFixture) + "FUSA.c.gp.type=V:3: 1 2 3\n";
  const std::string longCode = std::string(kFixture) + "FUSA.e.gp.supportedDevices=U:2:KTa-630-A5G4-123456789012345 KTa-620\n";
  struct Row {
    const char* name;
    std::string content;  // null-like "-": no file
    int32_t code;
    // False demands that tree, index and the device's records are the same after the load as
    // before it.
    bool changes;
    const char* line;  // part of the one line expected, or null for none
  };
  // The file name's ending decides the reader, which is why a missing .zva and a missing .zvb give
  // different codes. The last three rows load with code 0: a bad value costs a profile or a device
  // id, not the whole file.
  const Row rows[] = {
      {"missing.zva", "-", ZV_RESULT_CANNOT_CREATE, false, "[ERROR] loadFilterProfiles Could not read profiles from"},
      {"missing.zvb", "-", ZV_RESULT_NOT_FOUND, false, "[ERROR] loadFilterProfiles Could not read profiles from"},
      {"truncated.zvb", image.substr(0, image.size() / 2), ZV_RESULT_UNREADABLE, false, "(278); the profiles stay"},
      {"marker.zvb", wrongMarker, ZV_RESULT_UNREADABLE, false, "the profiles stay"},
      {"garbage.zva", "\x01\x02 not a settings file\n=\n;;\n", ZV_RESULT_UNREADABLE, false,
       "holds no readable profile list"},
      {"typetext.zva", typeAsText, 0, true, nullptr},  // the text reads as the number 0
      {"typevector.zva", typeAsVector, 0, true, "[ALERT] scanProfileRoot Profile FUSA.c skipped"},
      {"longcode.zva", longCode, 0, true, "names the device KTa-630-A5G4-123456789012345"},
  };
  ProfileRegistry r(fusacore::kTraits);
  for (const Row& row : rows) {
    // Returns to the built-in profiles, so a row that changed the tree cannot affect the snapshot
    // or the result of the next one.
    ASSERT_EQ(r.loadFilterProfiles(ZvString()), 0);
    const std::string before = flatText(r.tree());
    const size_t entries = r.index().size();
    const ZvFilterProfileArray x = r.profilesForDevice(legacy(0x06780003));
    const std::string path = dir.file(row.name);
    if (row.content != "-") writeFile(path, row.content);
    // Created after the reload and the file writing, so it collects just the lines of the load
    // under test.
    Lines lines;
    EXPECT_EQ(r.loadFilterProfiles(path.c_str()), row.code) << row.name;
    std::string all;
    for (const std::string& l : lines.lines) all += l + "\n";
    // One line of the row's own (the settings reader may add its own ALERT).
    size_t own = 0;
    // Adds 1 for each line that contains the expected part. The pointer is tested first, so find
    // is never given null.
    for (const std::string& l : lines.lines) own += row.line && l.find(row.line) != std::string::npos;
    EXPECT_EQ(own, row.line ? 1u : 0u) << row.name << ":\n" << all;
    if (!row.changes) {
      EXPECT_EQ(flatText(r.tree()), before) << row.name;
      EXPECT_EQ(r.index().size(), entries) << row.name;
      expectRecords(r.profilesForDevice(legacy(0x06780003)), std::vector<ZvFilterProfile>(x.begin(), x.end()),
                    row.name);
    }
  }
  // The rest of an ill-typed file is indexed: without FUSA.c, and with KTa-620 alone.
  ASSERT_EQ(r.loadFilterProfiles(dir.file("typetext.zva").c_str()), 0);
  // Entry 2 is 0x06780000 and its records are in profile order a, b, c, other; record 2 is
  // therefore FUSA.c, with 0 in place of 44.
  EXPECT_EQ(r.index()[2].second[2].type, 0);
  ASSERT_EQ(r.loadFilterProfiles(dir.file("typevector.zva").c_str()), 0);
  const ZvFilterProfileArray x = r.profilesForDevice(legacy(0x06780003));
  EXPECT_EQ(x.count(), 2u);  // the wider family 0x06000000 comes first
  expectRecords(r.index()[2].second,
                {record(fusacore::kTraits, 200, 2, "first", "alpha"), record(fusacore::kTraits, 201, 0, "", "beta"),
                 record(fusacore::kTraits, 0, 0, "", "label")},
                "without c");
  ASSERT_EQ(r.loadFilterProfiles(dir.file("longcode.zva").c_str()), 0);
  EXPECT_EQ(r.index().back().first.productCode, std::string("KTa-620"));
  // One fewer than the fixture's six: the overlong KTa-630 code is skipped, while KTa-620 from the
  // same list is kept.
  EXPECT_EQ(r.index().size(), 5u);
}

TEST_F(FrameTest, BuiltInProfilesComeBackAndTheTreeItselfChangesNothing) {
  ProfileRegistry r(fusacore::kTraits);
  ASSERT_EQ(r.loadFilterProfiles(ZvString()), 0);
  const std::string builtIn = flatText(r.tree());
  const ZvFilterProfileArray x = r.profilesForDevice(legacy(0x06780003));
  ASSERT_EQ(x.count(), 3u);
  ASSERT_EQ(r.loadFilterProfiles(writeTree("fixture.zva", kFixture).c_str()), 0);
  EXPECT_NE(flatText(r.tree()), builtIn);
  ASSERT_EQ(r.loadFilterProfiles(ZvString()), 0);
  EXPECT_EQ(flatText(r.tree()), builtIn);
  expectRecords(r.profilesForDevice(legacy(0x06780003)), std::vector<ZvFilterProfile>(x.begin(), x.end()), "again");

  const SettingsFile* tree = &r.tree();
  // A copy, not a reference, so the size check below compares against the state before the call.
  const ProfileIndex index = r.index();
  // Hands the registry its own tree. Clearing the member before copying from the argument would
  // lose all the profiles, which the index size would show.
  r.setFilterProfiles(r.tree());
  EXPECT_EQ(&r.tree(), tree);
  ASSERT_EQ(r.index().size(), index.size());
  // A copy of another tree replaces both.
  SettingsFile one;
  // A plain string is accepted where the files hold a list of keys. FUSA.x has neither scenario
  // nor devices, so it gets its key as label and the default devices, which include this X-series
  // id.
  one.setSetting("FUSA.scenarios", Variant("FUSA.x"));
  one.setSetting("FUSA.x.gp.filter", Variant("FUSA-Core"));
  one.setSetting("FUSA.x.gp.filterVersion", Variant("1.0"));
  r.setFilterProfiles(one);
  EXPECT_EQ(r.tree().count(), 3u);
  expectRecords(r.profilesForDevice(legacy(0x06780003)), {record(fusacore::kTraits, 0, 0, "", "FUSA.x")}, "set");
}

TEST_F(FrameTest, JournalNoneOwnAndBorrowed) {
  FrameInterface api(fusacore::kTraits, nullptr);
  ASSERT_EQ(gJournal, nullptr);
  // Own: the folder text and the library name joined as they are.
  const std::string first = dir.file("one/"), second = dir.file("two/");
  ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(second.c_str(), 0700), 0);
  api.setLogPath(first.c_str());
  ASSERT_TRUE(journalIsOwn());
  EXPECT_EQ(std::string(gJournal->filename().c_str()), first + "fusacore.log");
  const std::string header = readFile(first + "fusacore.log");
  EXPECT_NE(header.find("for fusacore 1.0.0 / 95750 build 4006"), std::string::npos) << header;
  // Written to the first file so that the later checks can follow it, first into the moved file
  // and then into the caller's.
  JLOG(ALERT, "a line before the move");
  api.setLogPath(second.c_str());
  gJournal->flush();
  EXPECT_FALSE(fileExists(first + "fusacore.log"));
  const std::string moved = readFile(second + "fusacore.log");
  EXPECT_NE(moved.find("a line before the move"), std::string::npos) << moved;
  EXPECT_NE(moved.find("fusacore 1.0.0 / 95750 build 4006"), std::string::npos);
  // setLogger(null) keeps an own journal.
  api.setLogger(nullptr);
  EXPECT_TRUE(journalIsOwn());

  // Borrowed: the own lines go into the caller's file, which gets the WRITE line.
  Journaller caller(dir.file("caller.log").c_str(), true, ALERT);
  api.setLogger(&caller);
  EXPECT_EQ(gJournal, &caller);
  EXPECT_FALSE(journalIsOwn());
  EXPECT_FALSE(fileExists(second + "fusacore.log"));
  caller.flush();
  const std::string text = readFile(dir.file("caller.log"));
  EXPECT_NE(text.find("a line before the move"), std::string::npos);
  EXPECT_NE(text.find("[WRITE] setLogger fusacore now logging to " + dir.file("caller.log")), std::string::npos)
      << text;
  // Borrowed, setLogPath only remembers the folder.
  api.setLogPath(first.c_str());
  EXPECT_EQ(std::string(logPath().c_str()), first);
  EXPECT_EQ(gJournal, &caller);
  EXPECT_FALSE(fileExists(first + "fusacore.log"));
  // setLogger(null) drops a borrowed journal; the next setLogPath makes an own one.
  api.setLogger(nullptr);
  EXPECT_EQ(gJournal, nullptr);
  const std::string plain = dir.file("logs");
  api.setLogPath(plain.c_str());
  EXPECT_TRUE(journalIsOwn());
  EXPECT_TRUE(fileExists(plain + "fusacore.log")) << "a folder without its separator names the file";
  // A folder that cannot be written: the journal keeps the file it has.
  api.setLogPath("/nonexistent/folder/");
  JLOG(ALERT, "still logging");
  EXPECT_TRUE(journalIsOwn());
  EXPECT_TRUE(fileExists(plain + "fusacore.log"));
}

TEST_F(FrameTest, CreateFilterGuardsConstruction) {
  ProfileRegistry r(fusacore::kTraits);
  ASSERT_EQ(r.loadFilterProfiles(ZvString()), 0);
  // The interface takes the address of this pointer, not the registry itself, so both the pointer
  // and the registry are declared before api and outlive it.
  ProfileRegistry* registry = &r;
  FrameInterface api(fusacore::kTraits, &registry);
  SpexManager spex;
  ASSERT_TRUE(spex.initialize(5));
  spex.spex()->setDeviceId(0x06780003);
  const SettingsFile none;
  // No journal: null and no line.
  EXPECT_EQ(api.createFilter(spex.spex(), 200, "responsive", none, none), nullptr);

  api.setLogPath((dir.file("") ).c_str());
  // Each call fails at a chosen point. A rate of 200 is refused first, even with a null spex,
  // which is reported as device 00000000. With 400 the rate passes, and the empty settings then
  // fail for want of hardware parameters. In each case the caller gets null and the journal one
  // ERROR line.
  EXPECT_EQ(api.createFilter(spex.spex(), 200, "responsive/highdynamic", none, none), nullptr);
  EXPECT_EQ(api.createFilter(spex.spex(), 400, "responsive", none, none), nullptr);
  EXPECT_EQ(api.createFilter(nullptr, 200, "", none, none), nullptr);
  // The lines are read back from the file, so buffered ones must be written out first.
  gJournal->flush();
  std::vector<std::string> errors;
  for (const std::string& l : journaltest::splitLines(readFile(dir.file("fusacore.log"))))
    if (l.find("[ERROR] ") != std::string::npos) errors.push_back(l.substr(l.find("[ERROR] ") + 8));
  const std::vector<std::string> want = {
      "createFilter Could not create filter for device 06780003 profile responsive/highdynamic because: Only 400 "
      "Hz SDI data allowed for fusacore",
      "createFilter Could not create filter for device 06780003 profile responsive because: No hardware parameters "
      "found",
      "createFilter Could not create filter for device 00000000 profile  because: Only 400 Hz SDI data allowed for "
      "fusacore"};
  EXPECT_EQ(errors, want);
  for (int type : {0, 1, 2, 255, -1}) EXPECT_EQ(api.createBinaryProfile(type, nullptr), 0);
}

TEST_F(FrameTest, NameAndVersion) {
  FrameInterface api(fusacore::kTraits, nullptr);
  EXPECT_STREQ(api.name().c_str(), "fusacore");
  const ZvVersion& v = api.version();
  // The version is returned by reference and must be the same object on each call, so a caller may
  // hold on to it while the interface lives.
  EXPECT_EQ(&v, &api.version());
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.revision, 0);
  EXPECT_EQ(v.build, 4006);
  EXPECT_EQ(v.repositoryRevision, 95750);
  EXPECT_STREQ(v.extra.c_str(), "built on 2019-10-11");
  // Without a registry every profile operation answers empty.
  EXPECT_EQ(api.profilesForDevice(legacy(0x06780003)).count(), 0u);
  EXPECT_EQ(api.loadFilterProfiles(ZvString()), ZV_RESULT_ERROR);
  FrameInterface hm(k3hm, nullptr);
  EXPECT_STREQ(hm.name().c_str(), "fusa3hm");
  EXPECT_EQ(hm.version().minor, 1);
}
