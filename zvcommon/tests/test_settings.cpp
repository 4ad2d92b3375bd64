// The settings tree: names and case, dotted walks, getters and setters, the
// modified flag, copies and moves, and the selecting operations.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <stdexcept>
#include <string>

#include "test_settings_support.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace settingstest;
using zorvek::emptySf;
using zorvek::LabelList;

namespace {

// Exercises a tree of settings addressed by dotted, case-insensitive labels: lookup, creation, the
// modified flag, copying and moving, and the operations that select by prefix, postfix or exact
// name. The tests build their own trees, and the selection tests mostly start from the 14 settings
// of fill() and compare sorted lists of full names before and after. Nodes and settings are
// separate things: a node can exist with no setting under it, and one name can be both. The
// Turkish test changes the process locale and puts it back before it asserts.
std::vector<std::string> labels(const LabelList& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.c_str());
  return sorted(out);
}

}  // namespace

// ---- Names and case ---------------------------------------------------------------------

TEST(SettingsTree, OneSettingWhateverTheCaseAndTheFirstCaseStays) {
  SettingsFile tree;
  tree.setSetting("GP.Filter", Variant(1));
  EXPECT_EQ(1, tree.setting("gp.filter").toInt32());
  // Writing with another spelling replaces the value but not the label, so listings keep the
  // spelling used first.
  tree.setSetting("gp.FILTER", Variant(2));
  EXPECT_EQ(1u, tree.count());
  EXPECT_EQ(2, tree.setting("Gp.fIlTeR").toInt32());
  EXPECT_EQ(Names({"GP"}), labels(tree.subTrees(false)));
  EXPECT_EQ(Names({"Filter"}), labels(tree.subTree("gp").settingLabels()));
  EXPECT_EQ(Names({"GP.Filter"}), names(tree));
}

TEST(SettingsTree, CaseFoldingIsAsciiUnderATurkishLocale) {
  // Copied into a string because the returned pointer may be overwritten by the next setlocale
  // call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "tr_TR.UTF-8 not installed";
  SettingsFile tree;
  tree.setSetting("FILTER.INIT", Variant(7));
  // The results are kept in variables so that the assertions run after the locale has been
  // restored.
  const bool found = tree.hasSetting("filter.init");
  const int value = tree.setting("Filter.Init").toInt32();
  SettingsFile::CaseInsensitiveLess less;
  const bool ordered = less("i", "J") && less("I", "j");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(found);
  EXPECT_EQ(7, value);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(SettingsFile::CaseInsensitiveHash()("init"), SettingsFile::CaseInsensitiveHash()("INIT"));
}

TEST(SettingsTree, SplitLabel) {
  // The split is at the first dot, which is dropped. A label that ends in its only dot is the
  // exception: "a." keeps "." as its rest, so it differs from plain "a".
  const std::vector<std::pair<std::string, SettingsFile::SplitLabel>> cases = {
      {"", {"", ""}},      {".", {"", ""}},         {"a", {"a", ""}},   {"a.", {"a", "."}},
      {"a.b", {"a", "b"}}, {"a.b.c", {"a", "b.c"}}, {".a", {"", "a"}},  {"a..b", {"a", ".b"}}};
  for (const auto& c : cases) EXPECT_EQ(c.second, SettingsFile::splitLabel(c.first)) << c.first;
}

// Empty parts in a path are skipped when walking, so "a..b" and ".a.c" reach a.b and a.c.
TEST(SettingsTree, DottedWalks) {
  SettingsFile tree;
  tree.setSetting("a..b", Variant(1));
  tree.setSetting(".a.c", Variant(2));
  EXPECT_EQ(Names({"a.b", "a.c"}), names(tree));
  EXPECT_EQ(1, tree.setting("a.b").toInt32());
  EXPECT_EQ(2, tree.setting("..a...c").toInt32());
  const SettingsFile* a = tree.findSubTree("a");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, tree.findSubTree("a."));
  EXPECT_EQ(a, tree.findSubTree(".a"));
  // An empty label or a lone dot means the node itself.
  EXPECT_EQ(&tree, tree.findSubTree(""));
  EXPECT_EQ(&tree, tree.findSubTree("."));
  // a is a node and a.b a setting; a lookup of one kind does not return the other.
  EXPECT_EQ(nullptr, tree.findValue("a"));
  EXPECT_EQ(nullptr, tree.findSubTree("a.b"));
  EXPECT_EQ(nullptr, tree.findValue("x.y"));
  EXPECT_EQ(1u, tree.subTrees(false).count()) << "lookups without create made nothing";
  // Creating lookups make what is missing, as empty values and nodes.
  Variant* v = tree.findValue("x.y.z", true);
  // A created setting is an empty value, and a later lookup in other case returns the same
  // pointer, not a second entry.
  ASSERT_NE(nullptr, v);
  EXPECT_TRUE(v->empty());
  EXPECT_EQ(v, tree.findValue("X.Y.Z"));
  EXPECT_NE(nullptr, tree.findSubTree("p.q", true));
  EXPECT_TRUE(tree.hasSubTree("p.q", true));
  // The index operator creates the setting when it is missing, like findValue with true.
  tree["p.q.r"] = Variant(3.5);
  EXPECT_EQ(3.5, tree.setting("P.Q.R").toDouble());
}

TEST(SettingsTree, SubTreeConstAndNot) {
  SettingsFile tree;
  const SettingsFile& c = tree;
  // On a const tree a missing subtree is answered with one shared empty tree, since nothing may be
  // created. The non-const call below makes the missing nodes instead, so merely asking changes
  // the tree.
  EXPECT_EQ(&emptySf(), &c.subTree("absent"));
  EXPECT_EQ(&c, &c.subTree(""));
  EXPECT_EQ(nullptr, tree.findSubTree("absent"));
  SettingsFile& made = tree.subTree("absent.deeper");
  EXPECT_EQ(&made, tree.findSubTree("ABSENT.DEEPER"));
  EXPECT_EQ(tree.findSubTree("absent"), made.parent());
  EXPECT_EQ(&tree, &made.root());
  // With false a node counts once there is a setting somewhere below it; with true its existence
  // is enough.
  EXPECT_FALSE(tree.hasSubTree("absent", false));
  EXPECT_TRUE(tree.hasSubTree("absent", true));
  EXPECT_FALSE(tree.hasSubTree("nothing", true));
  made.setSetting("k", Variant(1));
  EXPECT_TRUE(tree.hasSubTree("absent", false));
  EXPECT_TRUE(emptySf().empty());
  EXPECT_EQ("absent.deeper.k", made.getFullName("k"));
  // An empty label gives the node's own prefix with the trailing dot; the root has no prefix.
  EXPECT_EQ("absent.deeper.", made.getFullName(""));
  EXPECT_EQ("k", tree.getFullName("k"));
}

// ---- Getters and setters ----------------------------------------------------------------

TEST(SettingsTree, Getters) {
  SettingsFile tree;
  // Prefix and label are joined as text, so the prefix must bring its own dot. A null prefix
  // counts as empty.
  tree.setSetting("gp.", "filter", Variant(2.5));
  tree.setSetting(nullptr, "top", Variant("text"));
  // A null label leaves "gp.", which splits into gp and ".", so the value lands in a setting named
  // "." inside gp.
  tree.addSetting("gp.", nullptr, Variant(true));
  EXPECT_EQ(2.5, tree.setting("gp.filter").toDouble());
  EXPECT_EQ("text", tree.setting("top").toStdString());
  EXPECT_TRUE(tree.hasSetting("gp", ".")) << "the setting named '.' in gp";
  EXPECT_TRUE(tree.setting("absent").empty());
  EXPECT_THROW(tree.setting(static_cast<const char*>(nullptr)), std::logic_error);
  EXPECT_EQ(9, tree.setting("gp.", "absent", Variant(9)).toInt32());
  EXPECT_EQ(2.5, tree.setting("gp.", "filter", Variant(9)).toDouble());
  EXPECT_EQ(9, tree.defaultSetting("absent", Variant(9)).toInt32());
  EXPECT_TRUE(tree.hasSetting("gp.", "filter"));

  Variant out(17);
  // 262 is the result for a missing setting, and the output keeps its old value, so a caller can
  // preset a default.
  EXPECT_EQ(262, tree.getSetting("absent", out));
  EXPECT_EQ(17, out.toInt32());
  EXPECT_EQ(262, tree.getSetting("gp.", "absent", out));
  EXPECT_EQ(262, tree.getSetting(nullptr, "absent", out));
  EXPECT_EQ(17, out.toInt32());
  EXPECT_EQ(0, tree.getSetting("gp.", "filter", out));
  EXPECT_EQ(2.5, out.toDouble());
  EXPECT_EQ(0, tree.getSetting(nullptr, "top", out));
  EXPECT_EQ("text", out.toStdString());
  double d = 0;
  EXPECT_EQ(0, tree.getSetting("GP.FILTER", d));
  EXPECT_EQ(2.5, d);
  std::string str;
  EXPECT_EQ(0, tree.getSetting("top", str));
  EXPECT_EQ("text", str);
  int i = 4;
  EXPECT_EQ(262, tree.getSetting("nothing", i));
  EXPECT_EQ(4, i);

  EXPECT_EQ(2.5, tree.settingRef("gp.filter").toDouble());
  // Both forms must raise the same exception, with the code 262 and the requested label in the
  // text; setting() above returns an empty value instead.
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0)
        tree.settingThrow("no.such");
      else
        tree.settingRef("no.such");
      ADD_FAILURE() << "no exception";
    } catch (const ZvException& e) {
      EXPECT_EQ(262, e.resultValue());
      EXPECT_STREQ("Setting no.such not found", e.what());
    }
  }
  // A label of 70000 characters must still end in the same exception type when the message is
  // built.
  EXPECT_THROW(tree.settingRef(std::string(70000, 'n')), ZvException);
}

TEST(SettingsTree, SettersMarkModifiedUpToTheRoot) {
  SettingsFile tree;
  tree.setSetting("a.b.c.k", Variant(1));
  // Clearing the flag at the root also clears it in the nodes below, whereas setting it travels
  // from a node up to the root.
  tree.setDirty(false);
  SettingsFile* c = tree.findSubTree("a.b.c", false);
  // The write goes through the node itself and not through the root, so the flag can reach the
  // root only along the parent links.
  c->setSetting("k2", Variant(2));
  EXPECT_TRUE(c->isModified());
  EXPECT_TRUE(tree.findSubTree("a.b")->isModified());
  EXPECT_TRUE(tree.findSubTree("a")->isModified());
  EXPECT_TRUE(tree.isModified());
  tree.setDirty(false);
  EXPECT_FALSE(c->isModified());
  EXPECT_FALSE(tree.findSubTree("a")->isModified());
  EXPECT_FALSE(tree.isModified());

  // An empty value is neither stored nor counted as a change, while 0 is a value like others and
  // is stored.
  tree.setSettingIfValid("ignored", Variant());
  EXPECT_FALSE(tree.isModified());
  EXPECT_FALSE(tree.hasSetting("ignored"));
  tree.setSettingIfValid("kept", Variant(0));
  EXPECT_TRUE(tree.hasSetting("kept"));
  tree << std::make_pair(std::string("s.p"), Variant(5)) << std::make_pair(std::string("s.q"), Variant(6));
  EXPECT_EQ(6, tree.setting("s.q").toInt32());
  // Five settings: k and k2 in a.b.c, then kept, s.p and s.q. The ignored one is not among them.
  EXPECT_EQ(5u, tree.count());
  EXPECT_EQ(tree.count(), tree.size());
}

TEST(SettingsTree, CountEmptyAndListings) {
  SettingsFile tree;
  EXPECT_TRUE(tree.empty());
  // Two nodes without settings: the tree still counts as empty, because count and empty look at
  // settings and not at nodes.
  tree.findSubTree("hollow.deep", true);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(0u, tree.count());
  tree.setSetting("full.x", Variant(1));
  tree.setSetting("top", Variant(2));
  EXPECT_FALSE(tree.empty());
  EXPECT_EQ(2u, tree.count());
  // With false the listing has the child nodes as they are; with true it leaves out those without
  // a setting below.
  EXPECT_EQ(Names({"full", "hollow"}), labels(tree.subTrees(false)));
  EXPECT_EQ(Names({"full"}), labels(tree.subTrees(true)));
  EXPECT_EQ(Names({"top"}), labels(tree.settingLabels()));
  tree.removeEmptySubTrees();
  EXPECT_EQ(Names({"full"}), labels(tree.subTrees(false)));
}

// ---- Copies and moves -----------------------------------------------------------------------

TEST(SettingsTree, CopyOfASubtreeIsARootThatOutlivesItsSource) {
  // Held by pointer so that the source can be destroyed before the copy is used.
  std::unique_ptr<SettingsFile> source(new SettingsFile);
  source->setSetting("a.b.k", Variant(1));
  source->setSetting("a.v", Variant("x"));
  source->setDirty(false);
  SettingsFile copy(*source->findSubTree("a"));
  // The copied node becomes a root: it has no parent, its children point to it, and names are
  // relative to it, so a.b.k reads b.k.
  EXPECT_EQ(nullptr, copy.parent());
  EXPECT_EQ(&copy, copy.findSubTree("b")->parent());
  EXPECT_EQ(Names({"b.k", "v"}), names(copy));
  source.reset();
  copy.findSubTree("b", false)->setSetting("k2", Variant(2));  // reaches no destroyed parent
  EXPECT_TRUE(copy.isModified());
  EXPECT_EQ(Names({"b.k", "b.k2", "v"}), names(copy));
}

TEST(SettingsTree, CopyIsDeep) {
  SettingsFile source;
  fill(source);
  source.setSetting("gp.a", Variant(33));
  SettingsFile copy(source);
  EXPECT_TRUE(copy.isModified());
  copy.setSetting("gp.a", Variant(99));
  copy.setSetting("new.one", Variant(1));
  EXPECT_EQ(33, source.setting("gp.a").toInt32());
  EXPECT_FALSE(source.hasSetting("new.one"));
  // gp.a existed already, so just new.one adds a name.
  EXPECT_EQ(names(source).size() + 1, names(copy).size());
}

TEST(SettingsTree, MoveRepointsChildrenAndEmptiesTheSource) {
  SettingsFile source;
  fill(source);
  source.setSetting("x", Variant(1));
  source.setAutoSaveOnExit(true);
  const Names before = names(source);
  SettingsFile moved(std::move(source));
  EXPECT_EQ(before, names(moved));
  // Children hold a pointer to their parent, so a move has to redirect them to the new object or
  // the walk to the root would end in the old one.
  EXPECT_EQ(&moved, moved.findSubTree("gp")->parent());
  EXPECT_EQ(&moved, &moved.findSubTree("gp.filtY")->root());
  EXPECT_TRUE(moved.isModified());
  EXPECT_TRUE(moved.autoSaveOnExit());
  // The source is left as an empty tree with its flags reset, and it can be filled again.
  EXPECT_TRUE(source.empty());
  EXPECT_FALSE(source.isModified());
  EXPECT_FALSE(source.autoSaveOnExit());
  EXPECT_TRUE(source.subTrees(false).isEmpty());
  source.setSetting("usable.again", Variant(1));
  EXPECT_EQ(1u, source.count());
}

TEST(SettingsTree, Assignment) {
  SettingsFile a;
  a.setSetting("old.sub.x", Variant(1));
  a.setSetting("shared", Variant(2));
  a.setEncrypted(false);
  a.setAutoSaveOnExit(true);
  SettingsFile& self = a;
  // Self-assignment must not clear the settings before copying them.
  a = self;
  EXPECT_EQ(Names({"old.sub.x", "shared"}), names(a));
  SettingsFile b;
  b.setSetting("shared", Variant(3));
  b.setSetting("n.y", Variant(4));
  a.setDirty(false);
  a = b;
  // Assignment replaces the settings: old.sub.x disappears, but its nodes remain. The encryption
  // and auto-save flags keep the values they had in a.
  EXPECT_EQ(Names({"n.y", "shared"}), names(a));
  EXPECT_EQ(3, a.setting("shared").toInt32());
  EXPECT_TRUE(a.hasSubTree("old.sub", true)) << "emptied nodes stay";
  EXPECT_FALSE(a.isEncrypted());
  EXPECT_TRUE(a.autoSaveOnExit());
  EXPECT_TRUE(a.isModified());
}

// ---- Selection ----------------------------------------------------------------------------------

struct SelectionRow {
  const char* label;
  Names selected;  // what clear removes, copyTo copies and updateValues changes
};

// A label is a plain, case-insensitive text prefix of the full name. "gp" therefore also takes
// gp2.b and gpx, "gp.f" looks inside gp, and "acc." takes what lies below acc. "gain" misses
// acc.gain, which starts with another part. A label longer than the names matches nothing, and the
// empty label matches the whole tree.
const std::vector<SelectionRow>& selectionRows() {
  static const std::vector<SelectionRow> rows = {
      {"gp", {"gp", "gp.a", "gp.filter", "gp.filtX", "gp.filtY.k", "gp2.b", "gp2.c.d", "gpx", "gpx.f"}},
      {"gp.f", {"gp.filter", "gp.filtX", "gp.filtY.k"}},
      {"GP.FILT", {"gp.filter", "gp.filtX", "gp.filtY.k"}},
      {"gp.filter", {"gp.filter"}},
      {"gp2.c", {"gp2.c.d"}},
      {"acc.", {"acc.gain", "acc.xgain"}},
      {"gain", {"gain", "gain2"}},
      {"o", {"other"}},
      {"nothing", {}},
      {"gpx.f.g", {}},
      {"", {"acc.gain", "acc.xgain", "gain", "gain2", "gp", "gp.a", "gp.filter", "gp.filtX", "gp.filtY.k",
            "gp2.b", "gp2.c.d", "gpx", "gpx.f", "other"}},
  };
  return rows;
}

// Runs five operations on each row and expects the same selection from them, so a change to the
// matching in one of them shows at once.
TEST(SettingsSelection, PrefixTable) {
  SettingsFile reference;
  fill(reference);
  const Names all = names(reference);
  ASSERT_EQ(14u, all.size());
  for (const SelectionRow& row : selectionRows()) {
    SCOPED_TRACE(row.label);
    const Names selected = sorted(row.selected);
    const int n = static_cast<int>(selected.size());

    SettingsFile cleared;
    fill(cleared);
    EXPECT_EQ(n, cleared.clear(row.label));
    EXPECT_EQ(selected, difference(reference, cleared));
    // The flag is raised only when something was removed. This also needs fill() to leave its tree
    // unmodified.
    EXPECT_EQ(n > 0, cleared.isModified());

    SettingsFile except;
    fill(except);
    // The return value counts what was removed, not what was kept, hence 14 - n.
    EXPECT_EQ(14 - n, except.clearExcept(row.label, false));
    EXPECT_EQ(selected, names(except));

    SettingsFile copied;
    reference.copyTo(copied, row.label);
    EXPECT_EQ(selected, names(copied));
    EXPECT_EQ(n > 0, copied.isModified());

    SettingsFile copiedExcept;
    reference.copyToExcept(copiedExcept, row.label);
    EXPECT_EQ(std::string(row.label).empty() ? Names() : complement(all, selected), names(copiedExcept));

    SettingsFile updated;
    fill(updated);
    // fill() holds no -1, so the settings that read -1 afterwards are the ones that were updated.
    EXPECT_EQ(n, updated.updateValues(row.label, Variant(-1)));
    Names changed;
    for (const std::string& name : all)
      if (updated.setting(name).toInt32() == -1) changed.push_back(name);
    EXPECT_EQ(selected, changed);
    EXPECT_EQ(all, names(updated)) << "nothing created";
  }
  EXPECT_EQ(Names({"acc.gain", "acc.xgain", "gain", "gain2", "gp", "gp.a", "gp.filter", "gp.filtX", "gp.filtY.k",
                   "gp2.b", "gp2.c.d", "gpx", "gpx.f", "other"}),
            names(reference))
      << "copying leaves the source alone";
}

TEST(SettingsSelection, ClearKeepsNodesUntilRemoved) {
  SettingsFile tree;
  fill(tree);
  // Clearing removes settings and leaves the nodes standing, even when nothing is left in them;
  // removeEmptySubTrees drops those in a second step.
  tree.clear("gp");
  EXPECT_TRUE(tree.hasSubTree("gp.filtY", true));
  EXPECT_TRUE(tree.hasSubTree("gp2", true));
  tree.removeEmptySubTrees();
  EXPECT_FALSE(tree.hasSubTree("gp", true));
  EXPECT_FALSE(tree.hasSubTree("gp2", true));
  EXPECT_TRUE(tree.hasSubTree("acc", true));
}

TEST(SettingsSelection, CopyToCreatesVisitedSubtrees) {
  SettingsFile source;
  fill(source);
  SettingsFile target;
  // The target starts with a setting that will be overwritten and one that the source lacks:
  // copying merges and does not clear the target first.
  target.setSetting("gp.filter", Variant(100));
  target.setSetting("mine", Variant(101));
  source.copyTo(target, "gp.f");
  EXPECT_EQ(4, target.setting("gp.filter").toInt32()) << "replaced";
  EXPECT_EQ(101, target.setting("mine").toInt32()) << "kept";
  EXPECT_TRUE(target.hasSubTree("gp.filtY", false));
  SettingsFile except;
  source.copyToExcept(except, "gp.a");
  EXPECT_TRUE(except.hasSubTree("gp", false));
  EXPECT_FALSE(except.hasSetting("gp.a"));
  EXPECT_TRUE(except.hasSetting("gp.filtY.k"));
  SettingsFile nothing;
  // The empty label excepts the whole tree, so nothing is copied.
  source.copyToExcept(nothing, "");
  EXPECT_TRUE(nothing.empty());
}

TEST(SettingsSelection, ExactAndEraseAndTheCharLabelDispatch) {
  // One call of clear with its three arguments. For rows with except set, removed stays empty and
  // just the count is checked.
  struct Row {
    const char* label;
    bool except, exact;
    int result;
    Names removed;
  };
  // A null label clears the whole tree, but does nothing when either flag is set. A leading #
  // turns the label into a postfix: "#gain" takes acc.xgain but not gain2, and "#.gain" takes
  // acc.gain alone. An exact label must name one setting in full, so "gp" leaves gp.a, and ".gp.a"
  // finds nothing although a lookup would skip the leading dot. With except the result counts the
  // others, 14 when the label is absent.
  const std::vector<Row> rows = {
      {nullptr, false, false, 14, {}},
      {nullptr, true, false, 0, {}},
      {nullptr, false, true, 0, {}},
      {nullptr, true, true, 0, {}},
      {"#gain", false, false, 3, {"acc.gain", "acc.xgain", "gain"}},
      {"#GAIN", false, false, 3, {"acc.gain", "acc.xgain", "gain"}},
      {"#.gain", false, false, 1, {"acc.gain"}},
      {"#gp.a", false, true, 1, {"gp.a"}},
      {"#gain", true, false, 11, {}},
      {"#other", true, true, 13, {}},
      {"gp.a", false, true, 1, {"gp.a"}},
      {"gp", false, true, 1, {"gp"}},
      {"gp2.c.d", false, true, 1, {"gp2.c.d"}},
      {"gp.f", false, true, 0, {}},
      {".gp.a", false, true, 0, {}},
      {"x.y", false, true, 0, {}},
      {"gp.f", false, false, 3, {"gp.filter", "gp.filtX", "gp.filtY.k"}},
      {"gp.filtY.k", true, true, 13, {}},
      {"absent", true, true, 14, {}},
      {"gp.f", true, false, 11, {}},
  };
  SettingsFile reference;
  fill(reference);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label ? row.label : "(null)") + (row.except ? " except" : "") +
                 (row.exact ? " exact" : ""));
    SettingsFile tree;
    fill(tree);
    EXPECT_EQ(row.result, tree.clear(row.label, row.except, row.exact));
    const Names gone = difference(reference, tree);
    if (row.label && row.except) {
      EXPECT_EQ(static_cast<size_t>(14 - row.result), tree.count());
    } else if (row.label) {
      EXPECT_EQ(sorted(row.removed), gone);
    } else {
      EXPECT_EQ(static_cast<size_t>(row.result), gone.size());
    }
  }
  SettingsFile tree;
  fill(tree);
  // With true the label must match in full, so a single setting survives.
  EXPECT_EQ(13, tree.clearExcept("other", true));
  EXPECT_EQ(Names({"other"}), names(tree));
  EXPECT_EQ(10, tree.setting("other").toInt32());
  EXPECT_EQ(1, tree.erase("other"));
  // The second call finds nothing and returns 0, not an error.
  EXPECT_EQ(0, tree.erase("other"));
}

TEST(SettingsSelection, Postfix) {
  SettingsFile reference;
  fill(reference);
  SettingsFile tree;
  fill(tree);
  EXPECT_EQ(3, tree.clearPostfix("gain"));
  EXPECT_EQ(Names({"acc.gain", "acc.xgain", "gain"}), difference(reference, tree));
  SettingsFile except;
  fill(except);
  EXPECT_EQ(11, except.clearExceptPostfix("gain"));
  EXPECT_EQ(Names({"acc.gain", "acc.xgain", "gain"}), names(except));
  SettingsFile copied;
  reference.copyToPostfix(copied, "gain");
  EXPECT_EQ(Names({"acc.gain", "acc.xgain", "gain"}), names(copied));
  // Unlike copyTo, the postfix copy leaves the target's modified flag alone, and it creates nodes
  // even where no setting matches.
  EXPECT_FALSE(copied.isModified());
  EXPECT_TRUE(copied.hasSubTree("gp2.c", true)) << "every subtree is made";
  SettingsFile updated;
  fill(updated);
  EXPECT_EQ(3, updated.updateValuesPostfix("gain", Variant(0)));
  // updateValues hands a label that starts with # to the postfix compare, which also ignores case.
  EXPECT_EQ(3, updated.updateValues("#Gain", Variant(5)));
  EXPECT_EQ(14, updated.setting("gain2").toInt32());
  EXPECT_EQ(5, updated.setting("acc.xgain").toInt32());
  // A postfix longer than a name cannot match; the length must be compared before the start
  // position is computed.
  EXPECT_EQ(0, updated.clearPostfix("a-postfix-longer-than-any-full-name"));
  // The postfix is compared with the full name, also in a subtree node.
  SettingsFile* acc = updated.findSubTree("acc", false);
  // "c.gain" is not the end of any label inside acc, but it is the end of the full name acc.gain.
  // acc.xgain ends in "c.xgain" and stays.
  EXPECT_EQ(1, acc->clearPostfix("c.gain"));
}

TEST(SettingsSelection, ReplacePrefix) {
  SettingsFile tree;
  tree.setSetting("old.x", Variant(1));
  tree.setSetting("old.sub.y", Variant(2));
  tree.setSetting("older", Variant(3));
  tree.setSetting("keep", Variant(4));
  tree.setDirty(false);
  // The dot in the prefix protects older, which the next call with "OLD" does change.
  tree.replacePrefix("old.", "new.");
  EXPECT_EQ(Names({"keep", "new.sub.y", "new.x", "older"}), names(tree));
  EXPECT_EQ(2, tree.setting("new.sub.y").toInt32());
  EXPECT_TRUE(tree.isModified());
  // Only the matched text is replaced: older becomes "a." plus "er", so the new dot moves the
  // setting into a node named a.
  tree.replacePrefix("OLD", "a.");
  EXPECT_EQ(Names({"a.er", "keep", "new.sub.y", "new.x"}), names(tree));
}

TEST(SettingsSelection, FlattenedAndGetAll) {
  SettingsFile tree;
  fill(tree);
  SettingsFile::FlatMap flat;
  flat["GP.A"] = Variant(0);
  tree.flattened(flat, "pre.");
  // The 14 settings are added to the entry already in the map. With the prefix "pre." no name
  // meets GP.A, so the total is 15.
  EXPECT_EQ(15u, flat.size());
  EXPECT_EQ(3, flat["pre.gp.a"].toInt32());
  SettingsFile::SortedMap all;
  tree.getAll(all, "");
  ASSERT_EQ(14u, all.size());
  // This map is ordered by name, so the first and last entries can be checked directly.
  EXPECT_EQ("acc.gain", all.begin()->first);
  EXPECT_EQ("other", all.rbegin()->first);
}
