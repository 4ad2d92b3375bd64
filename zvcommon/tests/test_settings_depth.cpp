// Settings trees of deep names: every walk stays within a small stack up to the
// depth limit, and deeper names are refused before anything changes.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "test_settings_support.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace settingstest;

namespace {

// "a.a.....a" of the given number of components.
std::string deepName(int components) {
  std::string name = "a";
  // The finished name has 2 * components - 1 characters, for example 5 for "a.a.a", so this
  // reservation avoids growing the string in the loop.
  name.reserve(static_cast<size_t>(2 * components));
  for (int k = 1; k < components; ++k) name += ".a";
  return name;
}

// A plain image of one record.
ZvByteArray imageWith(const std::string& name) {
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
  // string would end. The four bytes after 0x2A hold the record count 1, lowest byte first, and
  // the value after the name is 7 in the same order.
  std::string image("\x2A\x01\x00\x00\x00W", 6);
  image += name;
  image.push_back('\0');
  image += std::string("I\x07\x00\x00\x00", 5);
  return byteArray(image);
}

// Runs body on a thread whose stack has the given size.
void onStackOf(size_t bytes, const std::function<void()>& body) {
  // The thread receives only the address of body, so the join has to come before the return. A
  // walk that needs more stack than given crashes the process instead of failing an expectation.
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, bytes));
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Both the result code and the message are checked, so a refusal for some other reason doesn't
// pass as a depth refusal.
void expectRefused(const std::function<void()>& f, ZvResultValue code) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(code, e.resultValue());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("deeper than 256 levels")) << e.what();
  }
}

// Everything a tree of one deep setting goes through.
void roundTrips(int components, const std::string& base) {
  SCOPED_TRACE(components);
  const std::string name = deepName(components);
  SettingsFile tree;
  tree.setSetting("kept", Variant(1));
  // The deep setting comes in through the text reader, so that road is covered before the tree is
  // used as the reference for the others.
  EXPECT_EQ(0, tree.readZvaString(name + "=I:7\n", "", ""));
  ASSERT_EQ(Names({name, "kept"}), names(tree));

  std::string text;
  ASSERT_EQ(0, tree.writeZvaString("", text, ""));
  SettingsFile fromText;
  fromText.readZvaString(text, "", "");
  EXPECT_EQ(names(tree), names(fromText));
  EXPECT_EQ(7, fromText.setting(name).toInt32());

  for (const bool scrambled : {false, true}) {
    tree.setEncrypted(scrambled);
    ZvByteArray image;
    tree.serialize(image);
    SettingsFile fromImage;
    // The returned number of bytes read must equal the image size, so nothing may be left over at
    // the end, whether the image is plain or scrambled.
    EXPECT_EQ(static_cast<int>(image.size), fromImage.deserialize(image, 0));
    EXPECT_EQ(names(tree), names(fromImage));
  }

  const SettingsFile copy(tree);
  SettingsFile assigned;
  assigned = tree;
  SettingsFile moved(std::move(assigned));
  EXPECT_EQ(names(tree), names(copy));
  EXPECT_EQ(names(tree), names(moved));
  EXPECT_EQ(2u, copy.count());

  ASSERT_EQ(0, tree.writeZva((base + ".zva").c_str(), "", ""));
  SettingsFile imported;
  EXPECT_EQ(0, imported.import((base + ".zva").c_str(), ""));
  EXPECT_EQ(names(tree), names(imported));

  SettingsFile selected;
  // Only the deep name ends in the component "a", so "kept" is the control that must stay out of
  // this selection and of the changes below.
  tree.copyToPostfix(selected, "a");
  EXPECT_EQ(Names({name}), names(selected));
  EXPECT_EQ(1, tree.updateValues("#a", Variant(8)));
  // Only the leading component changes, so a.a.a becomes b.a.a and still ends in "a" for
  // clearPostfix(). This needs at least two components, which is why the table starts at 2.
  tree.replacePrefix("a.", "b.");
  EXPECT_EQ(8, tree.setting("b" + name.substr(1)).toInt32());
  EXPECT_EQ(1, tree.clearPostfix("a"));
  tree.removeEmptySubTrees();
  EXPECT_EQ(Names({"kept"}), names(tree));
}

// A name deeper than the limit changes no tree, from any road.
void refuses(int components, const std::string& base) {
  SCOPED_TRACE(components);
  const std::string name = deepName(components);
  SettingsFile tree;
  tree.setSetting("kept", Variant(1));
  tree.setDirty(false);

  JournalCollector journal;
  EXPECT_EQ(0, tree.readZvaString("before=I:1\n" + name + "=I:7\nafter=I:2\n", "", ""));
  EXPECT_EQ(Names({"after", "before", "kept"}), names(tree));
  EXPECT_TRUE(journal.contains("line 2"));
  EXPECT_TRUE(journal.contains("deeper than 256 levels"));
  // The two accepted neighbours are removed and the flag is reset, so the checks after the
  // refusals compare with a tree that holds just "kept".
  tree.clear("after");
  tree.clear("before");
  tree.setDirty(false);

  expectRefused([&] { tree.deserialize(imageWith(name), 0); }, ZV_RESULT_SETTING_REFUSED);
  expectRefused([&] { tree.setSetting(name, Variant(7)); }, ZV_RESULT_SETTING_REFUSED);
  expectRefused([&] { tree.findSubTree(name, true); }, ZV_RESULT_SETTING_REFUSED);
  EXPECT_EQ(Names({"kept"}), names(tree));
  // A refused findSubTree() with creation on must not leave the first part of the chain behind,
  // which counting settings alone would not show.
  EXPECT_TRUE(tree.children().empty());
  EXPECT_FALSE(tree.isModified());

  const std::string zvb = base + ".zvb";
  const ZvByteArray image = imageWith(name);
  writeFile(zvb, std::string(static_cast<const char*>(image.data), image.size));
  // import() reports the refusal as a result code, where deserialize() throws for the same image.
  EXPECT_EQ(ZV_RESULT_UNREADABLE, tree.import(zvb.c_str(), ""));
  EXPECT_EQ(Names({"kept"}), names(tree));
}

void depthTable(const std::string& base) {
  // The values meet at the limit: 256 components must pass every round trip and 257 must be
  // refused. The name of 100000 components shows that a refusal, too, gets by with the given
  // stack.
  for (const int components : {2, 3, 100, 255, SettingsFile::MaxDepth}) roundTrips(components, base);
  for (const int components : {SettingsFile::MaxDepth + 1, 1000, 100000}) refuses(components, base);
}

}  // namespace

TEST(SettingsDepth, DeepNamesInTheMainThread) {
  TempDir dir;
  depthTable(dir.file("deep"));
}

TEST(SettingsDepth, DeepNamesOnA256KiBStack) {
  TempDir dir;
  // A walk that recursed once for each of 256 levels would have 262144 / 256 = 1024 bytes of stack
  // per level on average.
  onStackOf(256 * 1024, [&] { depthTable(dir.file("deep")); });
}

TEST(SettingsDepth, TheLimitCountsFromTheRoot) {
  // A subtree 200 levels down takes names of at most 56 more components, by any road.
  SettingsFile root;
  // low is a part of root, so its own names start at level 200: 200 + 56 = 256 just fits and 200 +
  // 57 = 257 is refused.
  SettingsFile& low = root.subTree(deepName(200));
  low.setSetting(deepName(56), Variant(1));
  EXPECT_EQ(1, root.setting(deepName(256)).toInt32());
  expectRefused([&] { low.setSetting(deepName(57), Variant(1)); }, ZV_RESULT_SETTING_REFUSED);
  SettingsFile source;
  // In a tree of its own this name is far below the limit, so the image and the text file made
  // from it are valid and only the place they are read into causes the refusal.
  source.setSetting(deepName(57), Variant(2));
  ZvByteArray image;
  source.serialize(image);
  try {
    low.deserialize(image, 0);
    ADD_FAILURE() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(ZV_RESULT_SETTING_REFUSED, e.resultValue());
  }
  EXPECT_EQ(1u, root.count());
  TempDir dir;
  const std::string file = dir.file("deep.zva");
  ASSERT_EQ(0, source.writeZva(file.c_str(), "", ""));
  EXPECT_EQ(ZV_RESULT_SETTING_REFUSED, low.import(file.c_str(), ""));
  EXPECT_EQ(1u, root.count());
  // The same file fits one level higher: "b" and 198 more components make 199, and 199 + 57 = 256.
  EXPECT_EQ(0, root.subTree("b." + deepName(198)).import(file.c_str(), ""));
  EXPECT_EQ(2u, root.count());
}
