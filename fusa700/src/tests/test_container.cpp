// The settings file container: the name grammar, ownership of stored trees, files read and
// written, the listing, and the wildcard matchers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "settingsfilecontainer.h"
#include "zorvek_settings.h"

using zorvek::SettingsFile;
using zorvek::SettingsFileContainer;

namespace {

std::string scratchDir() {
  char tmpl[] = "/tmp/fusa700_container_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) + "/" : std::string("/tmp/");
}

// Binary mode keeps the bytes as they are on disk, so two calls can be compared to prove that a
// file did not change.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SettingsFile* treeWith(int n) {
  SettingsFile* t = new SettingsFile();
  for (int i = 0; i < n; ++i) t->setSetting("k" + std::to_string(i), zorvek::Variant(i));
  return t;
}

}  // namespace

// Each row gives the raw name, the two flags and the resolved name. The marker is looked for
// before any ending, and what follows it is the stored name; without a marker, a name lacking an
// accepted ending gets ".zva".
TEST(SettingsFileContainer, NameGrammar) {
  struct Case {
    const char* name;
    bool container, binary;
    const char* resolved;
  } cases[] = {
      {"zvb://state", true, false, "state"},
      {"/data/root/zvb://state", true, false, "state"},  // marker after a folder root
      {"zvb://", true, false, ""},
      {"  \tzvb://a", true, false, "a"},
      {"a zvb://b zvb://c", true, false, "b zvb://c"},  // the first marker
      {"zvb:/x", false, false, "zvb:/x.zva"},
      {"state", false, false, "state.zva"},
      {"state.zva", false, false, "state.zva"},
      {"state.ZVA", false, false, "state.ZVA"},
      {"state.zvb", false, true, "state.zvb"},
      {"state.ZVB", false, true, "state.ZVB"},
      {"state.Zvb", false, false, "state.Zvb.zva"},  // mixed case is no ending
      {"state.zvA", false, false, "state.zvA.zva"},
      {".zvb", false, true, ".zvb"},
      {"zvb", false, false, "zvb.zva"},  // at most 3 characters
      {"", false, false, ".zva"},
      {"  ", false, false, "  .zva"},  // all blanks: searched from 0, kept whole
      {" a.zva", false, false, " a.zva"},
      {"dir/state.txt", false, false, "dir/state.txt.zva"},
  };
  for (const Case& c : cases) {
    // The outputs start as the opposite of what is expected, and as "junk", so a path through
    // parseFilename that leaves one of them unassigned fails the row.
    bool container = !c.container, binary = !c.binary;
    std::string resolved = "junk";
    SettingsFileContainer::parseFilename(c.name, container, binary, resolved);
    EXPECT_EQ(container, c.container) << c.name;
    EXPECT_EQ(binary, c.binary) << c.name;
    EXPECT_EQ(resolved, c.resolved) << c.name;
  }
}

TEST(SettingsFileContainer, TreeUnderTwoNamesGoesWithTheSecond) {
  // Under LeakSanitizer a tree deleted too late leaks, one deleted twice is a double free.
  SettingsFileContainer c;
  SettingsFile* t = treeWith(2);
  ASSERT_TRUE(c.write("zvb://one", t));
  // The text before the marker is dropped, so this is stored as "two", and the same tree now has
  // two names.
  ASSERT_TRUE(c.write("root/zvb://two", t));
  // Only the name goes here. The tree must survive, since "two" still refers to it.
  c.rm("one");
  SettingsFile* got = nullptr;
  EXPECT_FALSE(c.read("zvb://one", got));
  EXPECT_EQ(got, nullptr);  // unchanged
  ASSERT_TRUE(c.read("zvb://two", got));
  EXPECT_EQ(got, t);
  EXPECT_EQ(got->count(), 2u);
  EXPECT_TRUE(c.isManaged(t));
  // With its last name gone the tree is deleted, so t and got must not be dereferenced from here
  // on.
  c.rm("two");
  EXPECT_FALSE(c.isManaged(t));
  EXPECT_FALSE(c.read("zvb://two", got));
}

TEST(SettingsFileContainer, RewritingUnderItsOwnNameKeepsTheTree) {
  SettingsFileContainer c;
  SettingsFile* t = treeWith(3);
  ASSERT_TRUE(c.write("zvb://s", t));
  // Storing the same pointer again must not free the old entry's tree first, because old and new
  // are one object.
  ASSERT_TRUE(c.write("zvb://s", t));
  SettingsFile* got = nullptr;
  ASSERT_TRUE(c.read("zvb://s", got));
  EXPECT_EQ(got, t);
  EXPECT_EQ(got->count(), 3u);  // not freed (ASan would report the use)
  // A new tree under the same name replaces the old one, which goes.
  SettingsFile* u = treeWith(1);
  ASSERT_TRUE(c.write("zvb://s", u));
  ASSERT_TRUE(c.read("zvb://s", got));
  EXPECT_EQ(got, u);
  // Replaced under one name while still stored under another: it stays.
  SettingsFile* v = treeWith(4);
  ASSERT_TRUE(c.write("zvb://a", v));
  ASSERT_TRUE(c.write("zvb://b", v));
  // The name "a" lets go of v, but "b" still holds it. The sizes 5 and 4 show which tree a later
  // read returns.
  ASSERT_TRUE(c.write("zvb://a", treeWith(5)));
  ASSERT_TRUE(c.read("zvb://b", got));
  EXPECT_EQ(got, v);
  EXPECT_EQ(got->count(), 4u);
}

TEST(SettingsFileContainer, DestroyKeepsStoredTreesAndFreesFileTrees) {
  const std::string dir = scratchDir();
  SettingsFileContainer c;
  SettingsFile* stored = treeWith(2);
  ASSERT_TRUE(c.write("zvb://kept", stored));
  // For a stored tree destroy does nothing, so callers can release whatever read gave them without
  // knowing where it came from. Null is accepted too.
  c.destroy(stored);
  c.destroy(nullptr);
  SettingsFile* got = nullptr;
  ASSERT_TRUE(c.read("zvb://kept", got));
  EXPECT_EQ(got->count(), 2u);

  SettingsFile src;
  src.setSetting("a.b", zorvek::Variant(1.5));
  ASSERT_TRUE(c.write(dir + "plain", &src));
  SettingsFile* fromFile = nullptr;
  ASSERT_TRUE(c.read(dir + "plain", fromFile));
  EXPECT_FALSE(c.isManaged(fromFile));
  EXPECT_DOUBLE_EQ(fromFile->setting("a.b").toDouble(), 1.5);
  c.destroy(fromFile);  // freed: LeakSanitizer would report it otherwise
}

TEST(SettingsFileContainer, FilesOfBothFormsUnderTheirOwnNames) {
  const std::string dir = scratchDir();
  SettingsFileContainer c;
  SettingsFile src;
  src.setSetting("p.x", zorvek::Variant(2.0));
  src.setSetting("p.y", zorvek::Variant(3));
  src.setSetting("q.z", zorvek::Variant(true));
  for (const char* name : {"t.zva", "T.ZVA", "b.zvb", "B.ZVB", "noext"}) {
    ASSERT_TRUE(c.write(dir + name, &src, "p.", "tester")) << name;
    bool inC = false, binary = false;
    std::string resolved;
    SettingsFileContainer::parseFilename(dir + name, inC, binary, resolved);
    ASSERT_EQ(access(resolved.c_str(), F_OK), 0) << resolved;  // the name as resolved, no suffix added
    SettingsFile* back = nullptr;
    // The prefix filter "p." is passed for text files only. Binary files are read with an empty
    // filter, which shows that the filter given to write did not drop q.z from them: 3 keys come
    // back instead of 2.
    ASSERT_TRUE(c.read(dir + name, back, binary ? "" : "p.")) << name;
    // Text files keep the filtered keys only; binary files every key.
    EXPECT_EQ(back->count(), binary ? 3u : 2u) << name;
    EXPECT_DOUBLE_EQ(back->setting("p.x").toDouble(), 2.0);
    c.destroy(back);
  }
  EXPECT_NE(fileText(dir + "t.zva").find("tester"), std::string::npos);
  // Absent files: false, and a new tree the caller still releases.
  SettingsFile* none = nullptr;
  EXPECT_FALSE(c.read(dir + "absent.zva", none));
  ASSERT_NE(none, nullptr);
  c.destroy(none);
  none = nullptr;
  EXPECT_FALSE(c.read(dir + "absent.zvb", none));
  c.destroy(none);
  // A file that is no binary image reads as false.
  { std::ofstream(dir + "junk.zvb") << "not an image"; }
  none = nullptr;
  EXPECT_FALSE(c.read(dir + "junk.zvb", none));
  c.destroy(none);
}

TEST(SettingsFileContainer, FailedTextWriteKeepsTheEarlierFile) {
  const std::string dir = scratchDir();
  SettingsFileContainer c;
  SettingsFile good;
  good.setSetting("x", zorvek::Variant(1));
  ASSERT_TRUE(c.write(dir + "keep.zva", &good));
  const std::string before = fileText(dir + "keep.zva");
  SettingsFile bad;
  // A valid changed value comes before the refused one, so a writer that filled the target file
  // directly would already have damaged it when it reached y.
  bad.setSetting("x", zorvek::Variant(2));
  bad.setSetting("y", zorvek::Variant(ZvString("two\nlines")));  // refused by the text writer
  EXPECT_FALSE(c.write(dir + "keep.zva", &bad));
  EXPECT_EQ(fileText(dir + "keep.zva"), before);
  // A folder that cannot be made.
  { std::ofstream(dir + "plainfile") << "x"; }
  // "plainfile" is a regular file, so no folder can be made beneath it. The tree itself is known
  // to be writable, which leaves the path as the only cause of failure.
  EXPECT_FALSE(c.write(dir + "plainfile/sub/out.zva", &good));
  EXPECT_FALSE(c.write(dir + "plainfile/sub/out.zvb", &good));
}

TEST(SettingsFileContainer, DirListing) {
  SettingsFileContainer c;
  // The old text must be replaced, not appended to.
  std::string out = "old";
  c.dir(out);
  EXPECT_EQ(out, "0 settings in 0 settings files\n");
  SettingsFile* small = treeWith(3);
  // Three top-level keys and one nested key give the 4 of the listing; with the 12 of "b" the
  // total is 16. "b" is stored first, so the order of the output comes from sorting by name.
  small->setSetting("sub.deep.k", zorvek::Variant(1));  // subtrees counted
  ASSERT_TRUE(c.write("zvb://b", treeWith(12)));
  ASSERT_TRUE(c.write("zvb://a", small));
  c.dir(out);
  EXPECT_EQ(out,
            "    4 a\n"
            "   12 b\n"
            "16 settings in 2 settings files\n");
}

TEST(SettingsFileContainer, RmByPattern) {
  SettingsFileContainer c;
  // "Run1/x" differs from the pattern "run1" only by case in its first part, so its survival shows
  // that matching is case-sensitive.
  for (const char* n : {"run1/state", "run1/icc", "run2/state", "Run1/x"}) ASSERT_TRUE(c.write(std::string("zvb://") + n, treeWith(1)));
  c.rm("run1");  // the pattern's end matches before a "/"
  std::string out;
  c.dir(out);
  EXPECT_EQ(out, "    1 Run1/x\n    1 run2/state\n2 settings in 2 settings files\n");
  // The star also crosses "/", otherwise these two names would remain.
  c.rm("*");
  c.dir(out);
  EXPECT_EQ(out, "0 settings in 0 settings files\n");
}

TEST(SettingsFileContainer, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a?c", "abc", true},   {"a?c", "ac", false},     {"*c", "abc", true},     {"a*", "a", true},
      {"abc", "abc/x", true}, {"abc", "abcd", false},   {"[a-c]x", "bx", true},  {"[^a-c]x", "dx", true},
      {"[^a-c]x", "bx", false}, {"[-a]", "a", false},   {"[a-]", "a", false},    {"[]x]", "x", false},
      {"\\*", "*", true},     {"\\*", "a", false},
      // Beyond the table: the rules as written.
      {"", "", true},         {"", "/x", true},         {"", "x", false},        {"*", "", true},
      {"*", "a/b", true},     {"a*", "ab/cd", true},    {"*b", "a/b", true},     {"?", "", false},
      {"[a]", "", false},     {"[^]", "z", true},       {"[^]", "", false},      {"[^]x]", "qx]", true},
      {"[]", "]", false},     {"[", "[", false},        {"[ab", "a", false},     {"[a-c-e]", "d", true},
      {"[-ac]", "c", true},  {"[-a-c]", "b", true},    {"[a-]]", "]", false},   {"x\\", "x", false},
      {"x\\", "x\\", false},  {"\\", "", false},        {"\\a", "a", true},      {"**", "", true},
      {"a**b", "ab", true},   {"*a*a*b", "aaab", true}, {"*a*a*b", "aaba", false}, {"*?", "", false},
      {"*[a-c]/", "xb/", true}, {"\x80", "\x80", true}, {"[\x80-\x90]", "\x85", true},
      {"[a-\xff]", "b", false},  // signed: 0x61 .. -1 is empty
      {"[\xff-a]", "\x80", false}, {"[\xff-a]", "\xfe", false}, {"[\xff-a]", "0", true},
  };
  // The text is the first argument, though the table lists the pattern first. Bracket ranges
  // compare signed characters: "[\xff-a]" spans -1 to 97, so "0" (48) matches while \x80 (-128)
  // and \xfe (-2) do not.
  for (const Case& c : cases)
    EXPECT_EQ(SettingsFileContainer::wildMat(c.text, c.pattern), c.match) << "'" << c.pattern << "' on '" << c.text << "'";
}

// Tries the pattern at successive starts in the text: "bc" matches "abc" from the second
// character. The match must still end at the text's end or before a "/", so "ab" fails on "xaby".
// The position after the last character is no start of its own, which is why the empty pattern
// fails on "abc" yet matches the empty text.
TEST(SettingsFileContainer, StarTriesEveryStart) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"bc", "abc", true}, {"ab", "xaby", false}, {"ab", "xab/y", true}, {"", "", true},
      {"", "abc", false},  {"", "a/b", true},     {"?", "", false},      {"c", "abc", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsFileContainer::star(c.text, c.pattern), c.match) << "'" << c.pattern << "' on '" << c.text << "'";
}

TEST(SettingsFileContainer, AdversarialPatternsStayFast) {
  // A backtracking matcher takes exponential time here; this one a few thousand steps.
  const std::string text(60, 'a');
  // The text has no "b", so a matcher that retries each star would go through every placement of
  // the earlier ones before giving up. No time is asserted; a slow matcher shows up as a test that
  // hangs.
  EXPECT_FALSE(SettingsFileContainer::wildMat(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(SettingsFileContainer::wildMat(text, "*a*a*a*a*a*a*a*a*a*a*a*a"));
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*x";
  EXPECT_FALSE(SettingsFileContainer::wildMat(std::string(200, 'x'), stars + "y"));
}
