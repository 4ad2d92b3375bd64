// Settings files: binding, saving, closing, import, text files on disk, and writes
// that fail (file-size limit, full file system).
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "test_settings_support.h"
#include "zorvek_settings.h"

using namespace settingstest;

namespace {

// The tests use these bytes both to write a .zvb file without calling save() and to check that a
// file still holds the same image afterwards.
std::string imageBytes(const SettingsFile& tree) {
  ZvByteArray out;
  tree.serialize(out);
  return bytesOf(out);
}

// Runs body in a child process; its exit status is the result (0 passes, 77 skips).
int inChild(const std::function<int()>& body) {
  // Buffered output must go out before the fork, otherwise the child inherits a copy of it and
  // could print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This value stays when body throws, so an exception ends the child with 99 instead of
    // unwinding into the test runner's copy in the child.
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  int status = 0;
  // A failed fork or wait gives -1, which callers can confuse neither with a pass (0) nor with a
  // skip (77).
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal is reported as in a shell, for example 128 + 9 = 137 for SIGKILL,
  // well away from the small numbers body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A tree with more settings than a small file can hold.
void fillLarge(SettingsFile& tree) {
  // The values alone take 400 * 200 = 80000 bytes, more than the 16384-byte limit and the 32k file
  // system used below. Lowering the counts under those sizes would let the writes succeed.
  for (int k = 0; k < 400; ++k) tree.setSetting("big.s" + std::to_string(k), Variant(std::string(200, 'a' + k % 26)));
}

// Saves a large tree over a small file by each of the writers; every one must fail,
// leave the old files as they were and keep the tree modified. Returns the number of
// the first broken promise, 0 when all held.
int saveLargeTreesAndCheck(const std::string& folder) {
  // These three old files must be small enough to be written under the caller's limit, since the
  // limit is already in force when this function starts. Each later step has its own return
  // number, so the exit status names the check that failed.
  const std::string zvb = folder + "/old.zvb", zva = folder + "/old.zva", blob = folder + "/old.blob";
  SettingsFile small;
  small.setSetting("v", Variant(1));
  std::string text;
  // The text is kept in memory as well as on disk, because it is the reference for the comparison
  // after the failed text save.
  small.writeZvaString("", text, "");
  writeFile(zva, text);
  writeFile(blob, "old blob");
  {
    SettingsFile seed;
    seed.setSetting("v", Variant(1));
    if (seed.create(zvb.c_str()) != 0 || seed.save() != 0) return 1;
  }
  // Read only after seed has gone out of scope, so this is the final content that both the failed
  // save and the failed close must leave in place.
  const std::string oldImage = readFile(zvb);
  {
    SettingsFile bound;
    if (bound.open(zvb.c_str()) != 0) return 2;
    // The tree is filled after open(), so it is bound and modified and save() has a real file to
    // replace.
    fillLarge(bound);
    if (bound.save() == 0) return 3;
    if (!bound.isModified()) return 4;
    if (readFile(zvb) != oldImage) return 5;
    // The automatic save on close fails the same way and is journalled.
    JournalCollector journal;
    // The collector has to exist before close() runs, because the failure of the automatic save is
    // looked for in the journal and close() gives no result here.
    bound.setAutoSaveOnExit(true);
    bound.close();
    if (!journal.contains("Automatic save")) return 6;
    if (!bound.isModified()) return 7;
    if (readFile(zvb) != oldImage) return 8;
  }
  {
    // A .zva name makes save() take the text writer, although such a tree is not bound.
    SettingsFile tree(zva.c_str(), false);
    fillLarge(tree);
    if (tree.save() == 0) return 9;
    if (!tree.isModified()) return 10;
    if (readFile(zva) != text) return 11;
    SettingsFile viaBlob;
    fillLarge(viaBlob);
    viaBlob.clear("big.s3");  // small enough for the blob's length fields
    if (viaBlob.writeFwBlob(blob.c_str()) == 0) return 12;
    if (readFile(blob) != "old blob") return 13;
  }
  // Nothing but the three files is left behind.
  const std::string listing = folder + "/listing";
  // The shell creates the listing file before ls runs, so the listing names itself. Only the exit
  // status is checked here; the callers compare the content with the expected four names.
  if (std::system(("ls '" + folder + "' > '" + listing + "'").c_str()) != 0) return 14;
  return 0;
}

}  // namespace

// GoogleTest builds a new fixture for each test, so every test has its own folder and can reuse
// short file names.
class SettingsBind : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

TEST_F(SettingsBind, NameRulesAndTheBoundState) {
  SettingsFile seed;
  seed.setSetting("k", Variant(1));
  writeFile(path("x.zvb"), imageBytes(seed));
  writeFile(path("y.hovia"), imageBytes(seed));
  SettingsFile x;
  // A name without an extension gets .zvb, so "x" finds x.zvb, while "y.hovia" further down is
  // used as it stands.
  EXPECT_EQ(0, x.open(path("x").c_str()));
  ZvString name;
  EXPECT_EQ(0, x.getFilename(name));
  EXPECT_EQ(path("x.zvb"), name.c_str());
  EXPECT_EQ(1, x.setting("k").toInt32());
  EXPECT_TRUE(x.isBound());
  EXPECT_FALSE(x.isModified());
  // The changed value 2 shows that the two refused calls neither reload the file, which still has
  // 1, nor empty the tree.
  x.setSetting("k", Variant(2));
  EXPECT_EQ(ZV_RESULT_ALREADY_BOUND, x.open(path("y.hovia").c_str()));
  EXPECT_EQ(ZV_RESULT_ALREADY_BOUND, x.create(path("z").c_str()));
  EXPECT_EQ(2, x.setting("k").toInt32());
  SettingsFile y;
  EXPECT_EQ(0, y.open(path("y.hovia").c_str()));
  y.getFilename(name);
  EXPECT_EQ(path("y.hovia"), name.c_str());
  SettingsFile missing;
  missing.setSetting("mine", Variant(1));
  EXPECT_EQ(ZV_RESULT_NOT_FOUND, missing.open(path("absent").c_str()));
  EXPECT_FALSE(missing.isBound());
  EXPECT_EQ(1, missing.setting("mine").toInt32());
  EXPECT_TRUE(missing.isModified()) << "a failed open leaves the unsaved changes marked";
}

TEST_F(SettingsBind, EmptyAndUnreadableFiles) {
  writeFile(path("empty.zvb"), "");
  SettingsFile tree;
  // An empty file gives a result other than 0 but still binds the tree, so callers can't take a
  // nonzero result from open() as proof that the tree is unbound.
  EXPECT_EQ(ZV_RESULT_FILE_EMPTY, tree.open(path("empty").c_str()));
  EXPECT_TRUE(tree.isBound());
  EXPECT_FALSE(tree.isModified());
  {
    // Settings bound to an empty file are not in it yet: the automatic save writes them.
    writeFile(path("empty2.zvb"), "");
    SettingsFile holding(path("missing").c_str(), true);
    holding.setSetting("held", Variant(5));
    // Clearing the flag here makes sure that the modified state seen after open() comes from
    // open() itself and not from setSetting().
    holding.setDirty(false);
    EXPECT_EQ(ZV_RESULT_FILE_EMPTY, holding.open(path("empty2").c_str()));
    EXPECT_TRUE(holding.isModified());
  }
  // The scope above has ended, so holding was destroyed and its automatic save has reached the
  // file before this second tree reads it.
  EXPECT_EQ(5, SettingsFile(path("empty2").c_str(), false).setting("held").toInt32());
  tree.setSetting("now", Variant(1));
  EXPECT_EQ(0, tree.save());
  SettingsFile back;
  EXPECT_EQ(0, back.open(path("empty").c_str()));
  EXPECT_EQ(1, back.setting("now").toInt32());

  SettingsFile good;
  good.setSetting("name", Variant(7));
  good.setEncrypted(false);
  const std::string image = imageBytes(good);
  // The count bytes after 0x2A say 21, where an image of one record has 1, and only 95 bytes of
  // filler follow. The other two bad images are four bytes long, one less than the image of an
  // empty tree, and a valid image with its last two bytes cut off.
  std::string tooMany(100, 'A');
  tooMany[0] = 0x2A;
  tooMany[1] = 21;
  tooMany[2] = tooMany[3] = tooMany[4] = 0;
  for (const std::string& bad : {std::string("\x2A\x00\x00\x00", 4), tooMany, image.substr(0, image.size() - 2)}) {
    writeFile(path("bad.zvb"), bad);
    SettingsFile t;
    t.setSetting("mine", Variant(1));
    // Unlike an empty file, an unreadable one leaves the tree unbound, and the setting made
    // beforehand is still the only one.
    EXPECT_EQ(ZV_RESULT_UNREADABLE, t.open(path("bad").c_str()));
    EXPECT_FALSE(t.isBound());
    EXPECT_EQ(Names({"mine"}), names(t));
  }
}

TEST_F(SettingsBind, CreateSaveAndUnboundSaves) {
  SettingsFile tree;
  EXPECT_EQ(0, tree.create(path("new").c_str()));
  // A new binding counts as modified even without settings, and the save then writes the five
  // bytes that make up the image of an empty tree.
  EXPECT_TRUE(tree.isModified());
  EXPECT_EQ(0, tree.save());
  EXPECT_EQ(5u, readFile(path("new.zvb")).size());
  EXPECT_FALSE(tree.isModified());
  EXPECT_EQ(ZV_RESULT_CANNOT_CREATE, SettingsFile().create(path("no/such/folder/x").c_str()));

  SettingsFile named;
  EXPECT_EQ(ZV_RESULT_NOT_BOUND, named.save());
  named.setSetting("k", Variant(1));
  EXPECT_EQ(ZV_RESULT_NOT_FOUND, named.open(path("a.zvb").c_str()));  // keeps the name, unbound
  ZvString name;
  named.getFilename(name);
  EXPECT_EQ(path("a.zvb"), name.c_str());
  EXPECT_EQ(ZV_RESULT_NOT_BOUND, named.save());
  EXPECT_FALSE(fileExists(path("a.zvb")));

  // For a .zva name save() works without a binding, whereas the unbound .zvb name above gives
  // ZV_RESULT_NOT_BOUND and creates no file.
  SettingsFile text(path("t.zva").c_str(), false);
  EXPECT_FALSE(text.isBound());
  text.setSetting("k", Variant(3));
  EXPECT_TRUE(text.isModified());
  EXPECT_EQ(0, text.save());
  EXPECT_FALSE(text.isModified());
  EXPECT_FALSE(text.isBound());
  // The leading newline ties k to the start of a line and also requires some text before it in the
  // file.
  EXPECT_NE(std::string::npos, readFile(path("t.zva")).find("\nk=I:3\n"));
  SettingsFile again(path("t.zva").c_str(), false);
  EXPECT_EQ(3, again.setting("k").toInt32());
  EXPECT_FALSE(again.isModified());
  again.getFilename(name);
  EXPECT_EQ(path("t.zva"), name.c_str());
}

TEST_F(SettingsBind, SavePreservesModeAndFollowsLinks) {
  SettingsFile tree;
  ASSERT_EQ(0, tree.create(path("m").c_str()));
  ASSERT_EQ(0, tree.save());
  // The mode is changed between two saves, so the second one has to carry 0640 over to the new
  // content instead of applying a default.
  ASSERT_EQ(0, ::chmod(path("m.zvb").c_str(), 0640));
  tree.setSetting("k", Variant(1));
  ASSERT_EQ(0, tree.save());
  struct stat st;
  ASSERT_EQ(0, ::stat(path("m.zvb").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  ASSERT_EQ(0, ::symlink(path("m.zvb").c_str(), path("link.zvb").c_str()));
  SettingsFile viaLink;
  ASSERT_EQ(0, viaLink.open(path("link").c_str()));
  viaLink.setSetting("k", Variant(2));
  ASSERT_EQ(0, viaLink.save());
  // lstat looks at the link itself, so this fails if save() puts a regular file in its place.
  // Opening "m" afterwards shows that the new value went to the target.
  ASSERT_EQ(0, ::lstat(path("link.zvb").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  SettingsFile back;
  ASSERT_EQ(0, back.open(path("m").c_str()));
  EXPECT_EQ(2, back.setting("k").toInt32());
}

TEST_F(SettingsBind, AutoSaveOnExit) {
  {
    SettingsFile seed;
    ASSERT_EQ(0, seed.create(path("auto").c_str()));
    seed.setSetting("v", Variant(1));
    ASSERT_EQ(0, seed.save());
  }
  {
    // Without automatic saving, the destructor drops the change and the file keeps 1.
    SettingsFile keep;
    ASSERT_EQ(0, keep.open(path("auto").c_str()));
    keep.setSetting("v", Variant(2));
  }
  EXPECT_EQ(1, SettingsFile(path("auto").c_str(), false).setting("v").toInt32()) << "no autosave: lost";
  {
    SettingsFile save(path("auto").c_str(), true);
    ASSERT_TRUE(save.isBound());
    save.setSetting("v", Variant(3));
  }
  EXPECT_EQ(3, SettingsFile(path("auto").c_str(), false).setting("v").toInt32());
  // close() saves at once, so the value 4 can be read from the file while closing still exists.
  SettingsFile closing(path("auto").c_str(), true);
  closing.setSetting("v", Variant(4));
  closing.close();
  EXPECT_FALSE(closing.isBound());
  EXPECT_FALSE(closing.isModified());
  EXPECT_EQ(4, SettingsFile(path("auto").c_str(), false).setting("v").toInt32());
}

TEST_F(SettingsBind, MovingMovesTheBindingAndCopiesAreUnbound) {
  SettingsFile tree;
  ASSERT_EQ(0, tree.create(path("mv").c_str()));
  tree.setSetting("k", Variant(1));
  // The copy is made while tree is bound, which shows that the binding stays with the source.
  // Moving then hands it over, and the moved-from tree must still answer isBound().
  SettingsFile copy(tree);
  EXPECT_FALSE(copy.isBound());
  SettingsFile moved(std::move(tree));
  EXPECT_TRUE(moved.isBound());
  EXPECT_FALSE(tree.isBound());
  EXPECT_EQ(0, moved.save());
  EXPECT_EQ(1, SettingsFile(path("mv").c_str(), false).setting("k").toInt32());
}

TEST_F(SettingsBind, Import) {
  writeFile(path("in.zva"), "gp.x=I:1\ngp.sub.y=I:2\nother=I:3\n");
  SettingsFile tree;
  tree.setSetting("other", Variant(10));
  tree.setSetting("gp.x", Variant(11));
  tree.setDirty(false);
  // The prefix limits what is taken: gp.x goes from 11 to 1 and gp.sub.y is added, while the
  // file's other=3 doesn't replace the tree's 10.
  EXPECT_EQ(0, tree.import(path("in.zva").c_str(), "gp."));
  EXPECT_EQ(Names({"gp.sub.y", "gp.x", "other"}), names(tree));
  EXPECT_EQ(1, tree.setting("gp.x").toInt32());
  EXPECT_EQ(10, tree.setting("other").toInt32());
  EXPECT_TRUE(tree.isModified());

  SettingsFile binary;
  binary.setSetting("b.one", Variant(1));
  binary.setSetting("c", Variant(2));
  writeFile(path("in.zvb"), imageBytes(binary));
  // Both in.zva and in.zvb exist, and the name without an extension picks the binary one. The
  // prefix "b" takes b.one and leaves c out.
  EXPECT_EQ(0, tree.import(path("in").c_str(), "b"));
  EXPECT_EQ(1, tree.setting("b.one").toInt32());
  EXPECT_FALSE(tree.hasSetting("c"));
  EXPECT_EQ(ZV_RESULT_NOT_FOUND, tree.import(path("missing").c_str(), ""));
  EXPECT_EQ(ZV_RESULT_CANNOT_CREATE, tree.import(path("missing.zva").c_str(), ""));
  // The four are gp.sub.y, gp.x, other and b.one; the two failed imports added nothing.
  EXPECT_EQ(4u, tree.count());
  EXPECT_EQ(imageBytes(binary), readFile(path("in.zvb"))) << "the imported file is not written";
}

TEST_F(SettingsBind, TextFilesOnDisk) {
  SettingsFile tree;
  tree.setSetting("k", Variant(1));
  // A name without an extension gets .zva, becomes the tree's own file name and clears the
  // modified flag. The missing folders are created on the way.
  EXPECT_EQ(0, tree.writeZva(path("sub/dir/out").c_str(), "", ""));
  EXPECT_TRUE(fileExists(path("sub/dir/out.zva")));
  ZvString name;
  tree.getFilename(name);
  EXPECT_EQ(path("sub/dir/out.zva"), name.c_str());
  EXPECT_FALSE(tree.isModified());
  tree.setSetting("k", Variant(2));
  EXPECT_EQ(0, tree.writeZva(path("other.zva").c_str(), "", ""));
  tree.getFilename(name);
  EXPECT_EQ(path("sub/dir/out.zva"), name.c_str()) << "a full name changes neither name nor flag";
  EXPECT_TRUE(tree.isModified());

  SettingsFile fresh;
  // Reading follows the same split as writing: the short name leaves the tree unmodified, the full
  // name marks it as modified.
  EXPECT_EQ(0, fresh.readZva(path("other").c_str(), "", ""));
  EXPECT_FALSE(fresh.isModified());
  EXPECT_EQ(2, fresh.setting("k").toInt32());
  EXPECT_EQ(0, fresh.readZva(path("sub/dir/out.zva").c_str(), "", ""));
  EXPECT_TRUE(fresh.isModified());
  EXPECT_EQ(1, fresh.setting("k").toInt32());
  EXPECT_EQ(ZV_RESULT_CANNOT_CREATE, fresh.readZva(path("absent").c_str(), "", ""));
  EXPECT_EQ(1, fresh.setting("k").toInt32());
}

TEST_F(SettingsBind, WritesUnderAFileSizeLimitFailAndLoseNothing) {
  const std::string folder = path("limited");
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  // The limit holds for a whole process, so it is set in a child and the other tests keep theirs.
  // With SIGXFSZ ignored, a write past 16384 bytes returns an error instead of killing the child.
  const int rc = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 16384;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    return saveLargeTreesAndCheck(folder);
  });
  EXPECT_EQ(0, rc) << "promise " << rc << " broken";
  EXPECT_EQ("listing\nold.blob\nold.zva\nold.zvb\n", readFile(folder + "/listing")) << "no temporary file left";
}

TEST_F(SettingsBind, WritesToAFullFileSystemFailAndLoseNothing) {
  const std::string folder = path("full");
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const int rc = inChild([&] {
    // A mount namespace of its own keeps the small file system out of sight of the rest of the
    // machine. It needs privileges, so the second attempt adds a user namespace, which grants them
    // inside it where the system allows that.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    // Making the mounts private stops the tmpfs below from spreading back to the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=32k") != 0) return 77;
    const int result = saveLargeTreesAndCheck(folder);
    // The listing must be checked in the child, since the parent sees only the empty folder under
    // the mount. The number 15 follows on from the 14 used by the shared checks.
    if (result == 0 && readFile(folder + "/listing") != "listing\nold.blob\nold.zva\nold.zvb\n") return 15;
    return result;
  });
  if (rc == 77) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(0, rc) << "promise " << rc << " broken";
}
