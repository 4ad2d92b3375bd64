// Settings tree forms: the text file, the binary image and the firmware blob.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "test_settings_support.h"
#include "test_variant_support.h"
#include "zorvek_settings.h"
#include "zvtypes/zvexception.h"

using namespace settingstest;
using zorvek::hashBuffer;

namespace {

// Writes settings trees as text, binary image and firmware blob, and checks both the bytes and the
// trees read back from the first two. A round trip fills one SettingsFile, writes it, reads the
// result into a second tree and compares the two. Failure tests feed unreadable or damaged input
// and check the exception, result code or journal message, and that earlier content survives. The
// tree's encrypted flag picks the first byte of an image, and reading an image sets that flag in
// turn. Nothing here reads a blob into a tree, so decodeBlob takes its records apart instead.
const std::string kGoldenPath = std::string(ZV_TEST_SOURCE_DIR) + "/tests/reference/settings_golden.zva";

// One setting of every kind, with random doubles.
void fillEveryKind(SettingsFile& tree, unsigned seed) {
  using namespace varianttest;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  // The exponent runs from -20 to 19, because rng() % 40 gives 0 to 39. Together with the factor
  // of up to 1e6, values reach magnitudes near 1e25, and small ones are as likely as large ones,
  // so a form that keeps too few digits shows up.
  auto r = [&] { return uniform(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20); };
  tree.setSetting("kinds.A", Variant(matrixArray({matrix(1, 2, {r(), r()}), matrix(1, 2, {r(), r()})})));
  tree.setSetting("kinds.B", Variant(true));
  tree.setSetting("kinds.F", Variant(r()));
  // The smallest positive double, a subnormal with one bit set; flushing or rounding it would give
  // zero.
  tree.setSetting("kinds.Fsub", Variant(4.9e-324));
  tree.setSetting("kinds.I", Variant(-5));
  tree.setSetting("kinds.J", Variant(-1234567890123L));
  // 4294967295 is the largest 32-bit unsigned value and would come back as -1 if an element were
  // read as signed.
  tree.setSetting("kinds.L", Variant(intList({1, 4294967295u, 3})));
  tree.setSetting("kinds.M", Variant(matrix(2, 3, {r(), r(), r(), r(), r(), r()})));
  // Zero bytes at both ends catch code that treats the data as a string ending at the first NUL.
  tree.setSetting("kinds.N", Variant(blob({0x00, 0x7F, 0xFF, 0x00})));
  tree.setSetting("kinds.Q", Variant(static_cast<const ZvQuaternion&>(Quaternion(r(), r(), r(), r()))));
  tree.setSetting("kinds.S", Variant("two words"));
  // 300 characters are more than a one-byte length could count.
  tree.setSetting("kinds.T", Variant(std::string(300, 'L')));
  tree.setSetting("kinds.U", Variant(labelList({"ab", "cd"})));
  tree.setSetting("kinds.V", Variant(vector({r(), r(), r()})));
  tree.setSetting("kinds.Y", Variant(tensor({2, 2}, {r(), r(), r(), r()})));
  tree.setSetting("deep.er.still", Variant(r()));
  for (int k = 0; k < 20; ++k) tree.setSetting("many.d" + std::to_string(k), Variant(r()));
}

// Values are compared by type first and then by value, so an int 1 and a double 1.0 would not pass
// for each other. A failed ASSERT leaves this helper but not the calling test.
void expectSameSettings(const SettingsFile& a, const SettingsFile& b) {
  ASSERT_EQ(names(a), names(b));
  SettingsFile::SortedMap x, y;
  a.getAll(x, "");
  b.getAll(y, "");
  // Only i is checked against its end. That holds because the names were asserted equal above, so
  // both maps have the same number of entries in the same order.
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    // Empty values are matched by emptiness alone and skip the comparison with ==.
    if (i->second.empty()) {
      EXPECT_TRUE(j->second.empty()) << i->first;
      continue;
    }
    EXPECT_EQ(i->second.type(), j->second.type()) << i->first;
    EXPECT_TRUE(i->second == j->second) << i->first;
  }
}

// serialize appends to its argument, so starting from an empty array puts the image at position 0.
// Whether it is plain or scrambled follows the tree's encrypted flag.
ZvByteArray imageOf(const SettingsFile& tree) {
  ZvByteArray out;
  tree.serialize(out);
  return out;
}

// The text need only occur somewhere in the message. An exception of another type is not caught
// here and fails the calling test.
void expectThrowsCode(const ZvByteArray& image, ZvResultValue code, const char* text) {
  SettingsFile tree;
  try {
    tree.deserialize(image, 0);
    ADD_FAILURE() << "no exception";
  } catch (const ZvException& e) {
    EXPECT_EQ(code, e.resultValue());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(text)) << e.what();
  }
}

}  // namespace

// ---- Text form ------------------------------------------------------------------------------

TEST(SettingsZva, GoldenFileReadsAndWritesBack) {
  const std::string golden = readFile(kGoldenPath);
  ASSERT_FALSE(golden.empty());
  SettingsFile tree;
  ASSERT_EQ(0, tree.readZvaString(golden, "", ""));
  EXPECT_EQ(10u, tree.count());
  EXPECT_EQ(-1234567890123L, tree.setting("A.B.DEEP").toInt64());
  EXPECT_TRUE(tree.setting("a.zeta.q").toBool());
  EXPECT_EQ("hello world", tree.setting("a.x").toStdString());
  EXPECT_EQ(0.1, tree.setting("r1").toDouble());
  // Exact equality is intended: the digits in the text must be enough to give back the same
  // double, not a neighbour of it.
  EXPECT_EQ(1.0 / 3.0, tree.setting("third").toDouble());
  EXPECT_TRUE(tree.hasSetting("empty"));
  // A setting can exist without a value, so presence and emptiness are checked separately.
  EXPECT_TRUE(tree.setting("empty").empty());
  std::string text;
  ASSERT_EQ(0, tree.writeZvaString("", text, "golden test"));
  // Comparing the whole text also covers the header lines, the order of the settings, the number
  // format and the final line feed.
  EXPECT_EQ(golden, text);
}

TEST(SettingsZva, OrderFilterAndCreator) {
  SettingsFile tree;
  tree.setSetting("r2", Variant(2));
  tree.setSetting("R1", Variant(1));
  tree.setSetting("a.x", Variant(3));
  std::string text;
  tree.writeZvaString("", text, "");
  const auto lines = journaltest::splitLines(text);
  // Two header lines and three settings.
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(0u, lines[0].find("; ZVA file created by "));
  EXPECT_GT(lines[0].size(), std::string("; ZVA file created by ").size()) << "a default creator";
  EXPECT_EQ(0u, lines[1].find("; "));
  // Names are ordered without regard to case: R1 comes before r2 although it was added later.
  EXPECT_EQ("a.x=I:3", lines[2]);
  EXPECT_EQ("R1=I:1", lines[3]);
  EXPECT_EQ("r2=I:2", lines[4]);

  SettingsFile filtered;
  filtered.setSetting("g1", Variant(1));
  filtered.setSetting("x.g2", Variant(2));
  filtered.setSetting("x.h", Variant(3));
  filtered.writeZvaString("G", text, "me");
  EXPECT_EQ("; ZVA file created by me", journaltest::splitLines(text)[0]);
  // The settings of a subtree come before those beside it, so x.g2 precedes g1 although g1 sorts
  // first by name. The filter G matches both in spite of its case.
  EXPECT_NE(std::string::npos, text.find("\nx.g2=I:2\ng1=I:1\n"));
  EXPECT_EQ(std::string::npos, text.find("x.h"));
}

// One text holds each odd line the reader has to cope with, and the checks below follow what
// becomes of it. Comments, blank lines and lines without an equals sign leave no setting.
TEST(SettingsZva, LineRules) {
  SettingsFile tree;
  tree.readZvaString(
      "; comment=I:1\n"
      "no equals sign\n"
      "\n\n"
      "k==F:1\n"
      "k =F:2\n"
      "=I:3\n"
      "t=S:carriage\r\n"
      "a.b=S: blank kept \n"
      "bad=F:notanumber\n"
      "letter=S\n",
      "", "");
  // The second equals sign in "k==F:1" is taken as part of the separator, so the value text is F:1
  // and not =F:1.
  EXPECT_EQ(1.0, tree.setting("k").toDouble());
  // A blank before the equals sign belongs to the name, which makes "k " a different setting from
  // "k".
  EXPECT_EQ(2.0, tree.setting("k ").toDouble());
  // Nothing before the equals sign is a valid, empty name.
  EXPECT_EQ(3, tree.setting("").toInt32());
  // The carriage return of a CR LF line end is dropped, while the blanks around the next value are
  // kept.
  EXPECT_EQ("carriage", tree.setting("t").toStdString());
  EXPECT_EQ(" blank kept ", tree.setting("a.b").toStdString());
  EXPECT_FALSE(tree.hasSetting("; comment"));
  // The names bad and letter are listed too: an unreadable value does not stop the setting from
  // being made.
  EXPECT_EQ(Names({"", "a.b", "bad", "k", "k ", "letter", "t"}), names(tree));
  // A line whose value does not read never takes the previous line's value.
  EXPECT_EQ(Variant::TypeDouble, tree.setting("bad").type());
  EXPECT_NE(" blank kept ", std::string(tree.setting("letter").toConstCString()));
  EXPECT_TRUE(tree.isModified());

  SettingsFile prefixed;
  prefixed.readZvaString("a.b=I:1\nb=I:2\nA.c=I:3\n", "a.", "p.");
  // The second argument selects lines by the start of their name, ignoring case, and the third
  // goes in front of the names kept. So b is left out, while A.c joins the subtree a made by the
  // first line and takes its spelling.
  EXPECT_EQ(Names({"p.a.b", "p.a.c"}), names(prefixed));
}

// Writing is all or nothing: one setting whose line would read back differently refuses the whole
// tree, empties the output text and leaves an existing file alone.
TEST(SettingsZva, RefusesWhatWouldNotReadBack) {
  TempDir dir;
  const std::string path = dir.file("kept.zva");
  // Each row breaks the line format in its own way. An inner line feed would start a second
  // setting, an equals sign in a name would end the name early, and a leading semicolon would turn
  // the line into a comment.
  const std::vector<std::pair<std::string, Variant>> rows = {
      {"s.multi", Variant("first\nsecond=S:injected")},
      {"bad=key", Variant(1)},
      {";hidden", Variant(1)},
      {"q=r.z", Variant(1)},
      {"lf\nkey", Variant(1)},
      {"eq", Variant()},
  };
  Variant equalsLetter;
  // The line would be "eq==:x", and since the reader takes a doubled equals sign as one separator,
  // the letter would be lost.
  equalsLetter.readFromString("=:x");  // a letter of no kind, written "=:"
  ASSERT_EQ('=', equalsLetter.type());
  for (const auto& given : rows) {
    SCOPED_TRACE(given.first);
    SettingsFile tree;
    tree.setSetting("fine", Variant(1));
    tree.setSetting(given.first, given.second);
    // The row itself holds an empty value, which is replaced here because equalsLetter is built
    // after the table.
    if (given.first == "eq") tree.setSetting("eq", equalsLetter);
    const auto& row = given;
    // Filled beforehand so that the check for an empty text proves the writer cleared it.
    std::string text = "stale";
    std::string refused;
    JournalCollector journal;
    EXPECT_EQ(ZV_RESULT_SETTING_REFUSED, tree.writeZvaString("", text, "", &refused));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(row.first, refused);
    EXPECT_TRUE(journal.contains(refused));
    // The file exists before the refused write, so the comparison afterwards shows that it was
    // neither truncated nor replaced.
    writeFile(path, "old=I:1\n");
    EXPECT_EQ(ZV_RESULT_SETTING_REFUSED, tree.writeZva(path.c_str(), "", ""));
    EXPECT_EQ("old=I:1\n", readFile(path));
  }
  // A value that only ends in line feeds is written with one and reads back without.
  SettingsFile tree;
  tree.setSetting("s", Variant("ends\n\n"));
  std::string text;
  ASSERT_EQ(0, tree.writeZvaString("", text, ""));
  // The first line feed is the one kept from the value and the second ends the line. On reading,
  // the first ends the line, and the empty line that follows is skipped, which leaves "ends".
  EXPECT_NE(std::string::npos, text.find("\ns=S:ends\n\n"));
  SettingsFile back;
  back.readZvaString(text, "", "");
  EXPECT_EQ("ends", back.setting("s").toStdString());
}

TEST(SettingsZva, ReaderExceptionsSkipTheLineAndAreJournalled) {
  double bound = 1.5;
  SettingsFile tree;
  // A tree holding a reference value (as a copy of one keeps it).
  const_cast<SettingsFile::ValueMap&>(tree.values()).emplace("gain", Variant::fromReference(bound));
  // Guards the set-up: if the map held a plain copy, the checks on bound would prove nothing.
  ASSERT_TRUE(tree.findValue("gain")->isReference(&bound));
  JournalCollector journal;
  // A 2 by 2 matrix cannot go into a variable bound as a double. That line is skipped with a
  // journal entry, the lines around it still take effect, and the call returns 0.
  EXPECT_EQ(0, tree.readZvaString("first=I:1\ngain=M:2,2: 1 2 3 4\nlast=I:3\n", "", ""));
  EXPECT_EQ(1.5, bound);
  EXPECT_EQ(1, tree.setting("first").toInt32());
  EXPECT_EQ(3, tree.setting("last").toInt32());
  EXPECT_TRUE(journal.contains("line 2"));
  EXPECT_TRUE(journal.contains("gain"));
  EXPECT_EQ(0, tree.readZvaString("gain=F:2.25\n", "", ""));
  EXPECT_EQ(2.25, bound) << "a readable value still reaches the variable";
}

TEST(SettingsZva, UnreadableValueTextsAreJournalledWithTheirLine) {
  SettingsFile tree;
  JournalCollector journal;
  // A count larger than the values, a number that is none, a letter alone, an empty value.
  EXPECT_EQ(0, tree.readZvaString("a=I:1\nm=M:50000,50000: 1 2 3\nx=F:abc\nl=I\ne=\nb=I:2\n", "", ""));
  // The settings with unreadable values are still created, in the same tree as the good ones.
  EXPECT_EQ(Names({"a", "b", "e", "l", "m", "x"}), names(tree));
  EXPECT_TRUE(journal.contains("line 2"));
  EXPECT_TRUE(journal.contains("(m)"));
  EXPECT_TRUE(journal.contains("line 3"));
  // A letter alone and an empty value are accepted quietly; the journal is for texts that fail to
  // read.
  EXPECT_FALSE(journal.contains("line 4"));
  EXPECT_FALSE(journal.contains("line 5"));
  EXPECT_FALSE(journal.contains("line 1 "));
}

TEST(SettingsZva, TreeToTextToTreeForScalarsAndText) {
  SettingsFile tree;
  std::mt19937_64 rng(7);
  for (int k = 0; k < 200; ++k) {
    // Random bit patterns reach every exponent and the subnormals, which a uniform distribution
    // over a range would hardly do.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN is not equal to itself and would fail the comparison even after a perfect round trip, so
    // non-finite patterns are replaced by a simple fraction.
    if (!std::isfinite(d)) d = 1.0 / (k + 1);
    tree.setSetting("d.v" + std::to_string(k), Variant(d));
  }
  tree.setSetting("t.long", Variant(std::string(5000, 'x')));
  tree.setSetting("t.blank", Variant(" lead and trail "));
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
  // have type int.
  tree.setSetting("i.min", Variant(static_cast<int>(-2147483647 - 1)));
  tree.setSetting("j.max", Variant(9223372036854775807L));
  std::string text;
  ASSERT_EQ(0, tree.writeZvaString("", text, ""));
  SettingsFile back;
  back.readZvaString(text, "", "");
  expectSameSettings(tree, back);
}

// ---- Binary image -------------------------------------------------------------------------------

TEST(SettingsImage, BytesOfASmallImage) {
  SettingsFile tree;
  tree.setSetting("x", Variant(5));
  tree.setEncrypted(false);
  const std::string expectedPlain("\x2A\x01\x00\x00\x00\x57x\x00\x49\x05\x00\x00\x00", 13);
  EXPECT_EQ(hex(expectedPlain), hex(bytesOf(imageOf(tree))));
  tree.setEncrypted(true);
  std::string scrambled = expectedPlain;
  scrambled[0] = 0x23;
  // The first byte stays readable, since it tells the reader whether to unscramble. Byte i is
  // combined with table entry (i - 1) % 101 by exclusive or, so applying the same step again
  // restores it.
  for (size_t i = 1; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ hashBuffer[(i - 1) % 101]);
  EXPECT_EQ(hex(scrambled), hex(bytesOf(imageOf(tree))));

  SettingsFile empty;
  const std::string e = bytesOf(imageOf(empty));
  ASSERT_EQ(5u, e.size());
  EXPECT_EQ(0x23, static_cast<unsigned char>(e[0]));
  // The count of an empty tree is four zero bytes, and zero combined with a table entry is that
  // entry. The test also shows that a new tree is scrambled unless told otherwise.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(hashBuffer[i - 1], static_cast<unsigned char>(e[i]));
  SettingsFile holder;
  holder.setSetting("gone", Variant(1));
  // The return value is the number of bytes consumed. Reading replaces the old content, so "gone"
  // disappears, and the tree counts as unmodified.
  EXPECT_EQ(5, holder.deserialize(imageOf(empty), 0));
  EXPECT_TRUE(holder.empty());
  EXPECT_FALSE(holder.isModified());
}

TEST(SettingsImage, TheTableHasNoZeroEntry) {
  // A zero entry would store its byte unscrambled, and a plain zero would then be stored as zero.
  // Long runs of stored zeros are what the reader rejects as damage.
  for (int i = 0; i < zorvek::HashBufferSize; ++i) EXPECT_NE(0, hashBuffer[i]) << i;
}

TEST(SettingsImage, TreeToImageToTreeIsExactForEveryKind) {
  for (int encrypted = 0; encrypted < 2; ++encrypted) {
    SettingsFile tree;
    fillEveryKind(tree, 11 + encrypted);
    tree.setSetting("an.empty.value", Variant());
    tree.setEncrypted(encrypted != 0);
    const ZvByteArray image = imageOf(tree);
    SettingsFile back;
    // Must be gone after reading; otherwise the name comparison fails.
    back.setSetting("stale", Variant(1));
    EXPECT_EQ(static_cast<int>(image.size), back.deserialize(image, 0));
    expectSameSettings(tree, back);
    EXPECT_EQ(encrypted != 0, back.isEncrypted());
    EXPECT_FALSE(back.isModified());
    // Placed after other bytes, the image is scrambled from its own second byte.
    ZvByteArray shifted = byteArray("0123456789");
    // serialize appends, so the ten bytes already there stay in front.
    tree.serialize(shifted);
    EXPECT_EQ("0123456789", bytesOf(shifted).substr(0, 10));
    EXPECT_EQ(bytesOf(image), bytesOf(shifted, 10));
    SettingsFile atOffset;
    // The result counts the bytes consumed from the offset and is not the position reached, so it
    // equals the image size and not the size plus 10.
    EXPECT_EQ(static_cast<int>(image.size), atOffset.deserialize(shifted, 10));
    expectSameSettings(tree, atOffset);
  }
}

// The last record ends with its type letter and has no bytes after it, so a reader that insists on
// more data would wrongly call it cut short.
TEST(SettingsImage, AnEmptyValueAsTheLastRecordIsWhole) {
  SettingsFile tree;
  tree.setSetting("only", Variant());
  const ZvByteArray image = imageOf(tree);
  SettingsFile back;
  EXPECT_EQ(static_cast<int>(image.size), back.deserialize(image, 0));
  EXPECT_TRUE(back.hasSetting("only"));
  // A letter of no kind is a one-byte form too; a bool without its byte is cut short.
  const std::string unknownLast("\x2A\x01\x00\x00\x00\x57k\x00j", 9);
  EXPECT_EQ(9, back.deserialize(byteArray(unknownLast), 0));
  EXPECT_EQ('j', back.setting("k").type());
  const std::string boolCut("\x2A\x01\x00\x00\x00\x57k\x00\x42", 9);
  EXPECT_THROW(back.deserialize(byteArray(boolCut), 0), std::out_of_range);
  // The failed read left the tree from the previous image in place.
  EXPECT_EQ('j', back.setting("k").type());
}

TEST(SettingsImage, TextToBinaryToTextGivesTheSameFile) {
  const std::string golden = readFile(kGoldenPath);
  for (int encrypted = 0; encrypted < 2; ++encrypted) {
    SettingsFile tree;
    tree.readZvaString(golden, "", "");
    tree.setEncrypted(encrypted != 0);
    SettingsFile back;
    back.deserialize(imageOf(tree), 0);
    std::string text;
    back.writeZvaString("", text, "golden test");
    // The image must keep every type and every bit of the numbers, or the text written afterwards
    // would differ from the golden file.
    EXPECT_EQ(golden, text) << encrypted;
  }
}

TEST(SettingsImage, ReaderChecksLeaveTheTreeAsItWas) {
  // Too short.
  expectThrowsCode(byteArray(std::string("\x2A\x00\x00\x00", 4)), 41, "Not enough data to deserialize SettingsFile");
  // Count plausibility: records take at least 3 bytes, so 32 cannot follow the header
  // in 100 bytes; 31 pass and then run out.
  std::string image(100, 'A');
  image[0] = 0x2A;
  image[1] = 32;
  image[2] = image[3] = image[4] = 0;
  // After the 5 header bytes 95 remain. 32 records would need at least 96, while 31 need 93.
  expectThrowsCode(byteArray(image), 278, "Number of reported settings in file exceeds sensible boundaries");
  image[1] = 31;
  SettingsFile tree;
  tree.setSetting("kept", Variant(1));
  // The image is marked plain, so a flag taken over before the records were read would show as
  // false below.
  tree.setEncrypted(true);
  tree.setDirty(false);
  try {
    tree.deserialize(byteArray(image), 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ("index out of range", e.what());
  }
  EXPECT_EQ(Names({"kept"}), names(tree));
  EXPECT_TRUE(tree.isEncrypted());
  EXPECT_FALSE(tree.isModified());

  // Eight stored zero bytes in a row in a scrambled image; seven pass.
  SettingsFile source;
  source.setSetting("s", Variant(std::string(40, 'q')));
  std::string scrambled = bytesOf(imageOf(source));
  for (int zeros = 7; zeros <= 8; ++zeros) {
    std::string damaged = scrambled;
    // A stored zero unscrambles to the table's entry, which is not zero. The seven-byte case
    // therefore changes some characters of the text but does not end it early, and the whole image
    // is still consumed.
    for (int k = 0; k < zeros; ++k) damaged[12 + k] = 0;
    SettingsFile target;
    target.setSetting("kept", Variant(1));
    // Set opposite to the scrambled image, so that a failed read which changed the flag would be
    // noticed.
    target.setEncrypted(false);
    if (zeros == 8) {
      try {
        target.deserialize(byteArray(damaged), 0);
        ADD_FAILURE() << "no exception";
      } catch (const ZvException& e) {
        EXPECT_EQ(278, e.resultValue());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Unacceptably long stretch of empty elements"));
      }
      EXPECT_EQ(Names({"kept"}), names(target));
      EXPECT_FALSE(target.isEncrypted());
    } else {
      EXPECT_EQ(static_cast<int>(damaged.size()), target.deserialize(byteArray(damaged), 0));
      EXPECT_EQ(Names({"s"}), names(target));
    }
  }
  // A name without its closing NUL, and a value running past the end.
  SettingsFile one;
  one.setSetting("name", Variant(7));
  one.setEncrypted(false);
  const std::string whole = bytesOf(imageOf(one));
  // The whole image has 16 bytes. Cuts at 6 to 10 lose the NUL of the name, 11 loses the type
  // letter, and 12 to 15 leave the int incomplete.
  for (size_t cut = 6; cut < whole.size(); ++cut) {
    SettingsFile target;
    target.setSetting("kept", Variant(1));
    EXPECT_THROW(target.deserialize(byteArray(whole.substr(0, cut)), 0), std::out_of_range) << cut;
    EXPECT_EQ(Names({"kept"}), names(target));
  }
}

TEST(SettingsImage, ImagesOfManyShortRecordsReadBack) {
  // Records of one-letter names and empty values take 4 bytes each: the writer's
  // image must pass the reader's count check, plain and scrambled.
  SettingsFile shortNames;
  for (char c = 'a'; c <= 'z'; ++c) shortNames.setSetting(std::string(1, c), Variant());
  shortNames.setSetting("", Variant());
  for (const bool scrambled : {false, true}) {
    shortNames.setEncrypted(scrambled);
    const ZvByteArray image = imageOf(shortNames);
    // 5 header bytes, 26 records of 4 bytes and one of 3 for the empty name give 112.
    ASSERT_EQ(5u + 26 * 4 + 3, image.size);
    SettingsFile back;
    EXPECT_EQ(static_cast<int>(image.size), back.deserialize(image, 0));
    EXPECT_EQ(27u, back.count());
  }
  // A found image: 22 records (one name twice) of mostly empty values with names that
  // end in dots; the tree it gives must write an image that reads back whole.
  const std::string found = readFile(std::string(ZV_TEST_SOURCE_DIR) +
                                     "/fuzz/corpus_fuzz_settings_image/roundtrip_subtree_name");
  ASSERT_EQ(155u, found.size());
  SettingsFile tree;
  // The reader stops after the announced records and leaves the last two of the 155 bytes unread.
  EXPECT_EQ(153, tree.deserialize(byteArray(found), 0));
  EXPECT_EQ(21u, tree.count());
  EXPECT_TRUE(tree.hasSetting("third"));
  EXPECT_TRUE(tree.hasSubTree("gp", true));
  for (const bool scrambled : {false, true}) {
    tree.setEncrypted(scrambled);
    const ZvByteArray again = imageOf(tree);
    SettingsFile back;
    EXPECT_EQ(static_cast<int>(again.size), back.deserialize(again, 0));
    // Values of letters of no kind do not compare equal: compare their forms.
    ASSERT_EQ(names(tree), names(back));
    for (const std::string& name : names(tree)) {
      std::string a, b;
      tree.findValue(name)->writeToString(a);
      back.findValue(name)->writeToString(b);
      EXPECT_EQ(tree.findValue(name)->type(), back.findValue(name)->type()) << name;
      EXPECT_EQ(a, b) << name;
    }
  }
}

TEST(SettingsImage, SingleRecords) {
  SettingsFile source;
  source.setSetting("a.b", Variant(2.5));
  source.setEncrypted(false);
  const ZvByteArray image = imageOf(source);
  SettingsFile tree;
  // Starts behind the 5-byte header, at the record itself. This needs a plain image, because the
  // record is read without the first byte that marks scrambling.
  EXPECT_EQ(static_cast<int>(image.size) - 5, tree.deserializeSetting(image, 5));
  EXPECT_TRUE(tree.hasSubTree("a", false));
  EXPECT_EQ(2.5, tree.setting("a.b").toDouble());
  // Adding a single record marks the tree as modified, unlike reading a whole image.
  EXPECT_TRUE(tree.isModified());
  EXPECT_THROW(tree.deserializeSetting(image, static_cast<int>(image.size) - 1), std::out_of_range);
  ZvByteArray record;
  std::pair<std::string, Variant> setting("k", Variant(true));
  source.serializeSetting(setting, record, "pre.");
  // A single record is written without header or scrambling, with the prefix in front of the name.
  EXPECT_EQ(hex(std::string("\x57pre.k\x00\x42\x01", 9)), hex(bytesOf(record)));
  ZvByteArray records;
  EXPECT_EQ(1, source.findSubTree("a")->serializeSubTree(records, "x."));
  // Names are relative to the subtree: its setting b is written as x.b and not as x.a.b.
  EXPECT_EQ(0u, bytesOf(records).find(std::string("\x57x.b\x00", 5)));
}

TEST(SettingsImage, PlainImagesStayPlain) {
  SettingsFile source;
  source.setSetting("v", Variant(1));
  source.setEncrypted(false);
  SettingsFile tree;
  tree.deserialize(imageOf(source), 0);
  EXPECT_FALSE(tree.isEncrypted());
  // A new tree would write a scrambled image, so the plain mark here comes from the flag taken
  // over while reading.
  EXPECT_EQ(0x2A, static_cast<unsigned char>(bytesOf(imageOf(tree))[0]));
}

// ---- Firmware blob ---------------------------------------------------------------------------------

namespace {

// An independent reader of the blob that, like its consumer, knows which name hashes
// are subtrees: each record as "<path of hashes>=<hex data>".
void decodeBlob(const std::string& blob, size_t& pos, size_t end, const std::string& path,
                const std::vector<uint32_t>& subtrees, std::vector<std::string>& out) {
  // A record starts with 6 bytes: the name hash in four and the data length in two, both low byte
  // first.
  while (pos + 6 <= end) {
    uint32_t hash = 0;
    for (int k = 0; k < 4; ++k) hash |= uint32_t(static_cast<unsigned char>(blob[pos + k])) << (8 * k);
    const size_t length = static_cast<unsigned char>(blob[pos + 4]) | static_cast<unsigned char>(blob[pos + 5]) << 8;
    pos += 6;
    // Zero hash and zero length end the current level. pos has already moved past this record,
    // which lets the caller compare it with the end of the child.
    if (hash == 0 && length == 0) return;
    char name[16];
    std::snprintf(name, sizeof name, "%08X", hash);
    const size_t stop = pos + length;
    // The record does not say whether its data is a value or a subtree, so that has to come from
    // the list of hashes.
    if (std::find(subtrees.begin(), subtrees.end(), hash) != subtrees.end()) {
      decodeBlob(blob, pos, stop, path + name + "/", subtrees, out);
      EXPECT_EQ(stop, pos) << "a child's contents end with its end record";
    } else {
      out.push_back(path + name + "=" + hex(blob.substr(pos, length)));
    }
    pos = stop;
  }
}

std::vector<std::string> decode(const SettingsFile& tree, const std::vector<uint32_t>& subtrees) {
  ZvByteArray out;
  EXPECT_TRUE(tree.writeFwBlobContents(out));
  const std::string blob = bytesOf(out);
  std::vector<std::string> records;
  size_t pos = 0;
  decodeBlob(blob, pos, blob.size(), "", subtrees, records);
  EXPECT_EQ(blob.size(), pos) << "the blob ends with the top end record";
  // Sorting makes the comparison independent of the order in which the blob holds its records.
  std::sort(records.begin(), records.end());
  return records;
}

}  // namespace

TEST(SettingsBlob, Bytes) {
  SettingsFile empty;
  ZvByteArray out;
  EXPECT_TRUE(empty.writeFwBlobContents(out));
  EXPECT_EQ(std::string(6, '\0'), bytesOf(out));
  SettingsFile x;
  x.setSetting("x", Variant(true));
  ZvByteArray bx;
  x.writeFwBlobContents(bx);
  // The hash 050C5D47 low byte first, length 1, the value 01 and the 6-byte end record: 13 bytes.
  EXPECT_EQ("47 5D 0C 05 01 00 01 00 00 00 00 00 00", hex(bytesOf(bx)));
  EXPECT_EQ(0x050C5D47u, SettingsFile::fwNameHash("X"));
  EXPECT_EQ(0xAA9482C8u, SettingsFile::fwNameHash("gain"));
  EXPECT_EQ(SettingsFile::fwNameHash("gain"), SettingsFile::fwNameHash("GAIN"));
}

TEST(SettingsBlob, RecordsByType) {
  using namespace varianttest;
  SettingsFile tree;
  tree.setSetting("gain", Variant(0.5));
  tree.setSetting("sub.v2", Variant(vector({1, 2})));
  tree.setSetting("sub.s", Variant("ab"));
  tree.setSetting("sub.m32", Variant(matrix(3, 2, {1, 2, 3, 4, 5, 6})));
  tree.setSetting("sub.l", Variant(intList({1})));
  tree.setSetting("sub.v4", Variant(vector({1, 2, 3, 4})));
  // This branch holds no settings and is expected to leave no record, not even an empty one.
  tree.findSubTree("hollow.inner", true);
  const auto records = decode(tree, {0x4620F521u});  // sub
  // 0.5f = 00 00 00 3F; 1.0f = 00 00 80 3F; 2.0f = 00 00 00 40.
  EXPECT_EQ(std::vector<std::string>({"4620F521/050C5D4C=61 62 00", "4620F521/3B76D9F9=00 00 80 3F 00 00 00 40 00 00 00 00",
                                      "AA9482C8=00 00 00 3F"}),
            records);
}

TEST(SettingsBlob, OverlongSubtreeWritesNoFile) {
  TempDir dir;
  const std::string path = dir.file("blob.bin");
  writeFile(path, "old");
  SettingsFile tree;
  // Each text takes 6 + 16001 bytes, so five take 80035, more than the 65535 a two-byte length can
  // express.
  for (int k = 0; k < 5; ++k) tree.setSetting("big.t" + std::to_string(k), Variant(std::string(16000, 'z')));
  ZvByteArray out;
  EXPECT_FALSE(tree.writeFwBlobContents(out));
  EXPECT_EQ(ZV_RESULT_SETTING_REFUSED, tree.writeFwBlob(path.c_str()));
  EXPECT_EQ("old", readFile(path));
  tree.clear("big.t4");
  tree.clear("big.t3");
  EXPECT_EQ(0, tree.writeFwBlob(path.c_str()));
  // The header of big, three records, the end record of big and the end record of the top level:
  // 48039 bytes.
  EXPECT_EQ(6u + 3 * (6 + 16001) + 6 + 6, readFile(path).size());
  // Folders missing from the path are created.
  EXPECT_EQ(0, tree.writeFwBlob(dir.file("new/folder/blob.bin").c_str()));
  EXPECT_TRUE(fileExists(dir.file("new/folder/blob.bin")));
}
