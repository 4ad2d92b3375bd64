/*
 * Checks how a pattern with bracketed tokens becomes a file name. The table test gives each
 * pattern a fresh replacer with the shared token map and compares the parsed text. The other tests
 * fix the order in which tokens apply, the cleaning of reserved characters and the handling of
 * later, missing and empty replacements. Expected texts repeat the token values literally, so a
 * value changed in the map must be changed in the table too.
 */
#include "filenamepatternreplacer.h"

#include <gtest/gtest.h>

namespace {

// The brackets belong to the keys. QMap sorts them, so <date> comes first and <time> last,
// whatever the order written here.
QMap<QString, QVariant> exportTokens() {
  return {{QStringLiteral("<date>"), QStringLiteral("2012-09-28")},
          {QStringLiteral("<deviceid>"), QStringLiteral("0360005B")},
          {QStringLiteral("<inputfile>"), QStringLiteral("KT_0360005B_003")},
          {QStringLiteral("<seqnr>"), QStringLiteral("003")},
          {QStringLiteral("<productcode>"), QStringLiteral("KTa-88-4X1K7")},
          {QStringLiteral("<filterprofile>"), QStringLiteral("General")},
          {QStringLiteral("<time>"), QStringLiteral("13h12")}};
}

TEST(FileNamePatternReplacer, ParseTable) {
  struct Case {
    const char* pattern;
    bool caseSensitive;
    const char* expected;
  };
  // In the case-sensitive row only <date> is replaced; both brackets of <DeviceID> become
  // underscores, and the second one meets the underscore of the pattern, hence the double one in
  // the result.
  const Case cases[] = {
      {"<inputfile>-<seqnr>", false, "KT_0360005B_003-003"},
      {"<DeviceID>_<DATE>", false, "0360005B_2012-09-28"},  // any case by default
      {"<DeviceID>_<date>", true, "_DeviceID__2012-09-28"},  // case-sensitive: only exact tokens
      {"<seqnr><seqnr>", false, "003003"},                 // every occurrence
      {"<unknown>-<time>", false, "_unknown_-13h12"},       // unknown tokens stay, brackets become _
      {"a\\b/c:d*e?f\"g<h>i|j", false, "a_b_c_d_e_f_g_h_i_j"},
      {"plain name", false, "plain name"},
      {"", false, ""},
      {"<productcode>", false, "KTa-88-4X1K7"},
  };
  for (const Case& c : cases) {
    FileNamePatternReplacer replacer(exportTokens());
    replacer.setCaseSensitive(c.caseSensitive);
    EXPECT_EQ(replacer.parse(QString::fromUtf8(c.pattern)), QString::fromUtf8(c.expected)) << c.pattern;
  }
}

TEST(FileNamePatternReplacer, TokensApplyInKeyOrderAndValuesAreCleaned) {
  // "<a>" sorts before "<b>": the value of <a> brings in <b>, which is then replaced.
  FileNamePatternReplacer forward({{QStringLiteral("<a>"), QStringLiteral("<b>")},
                                   {QStringLiteral("<b>"), QStringLiteral("x")}});
  EXPECT_EQ(forward.parse(QStringLiteral("<a>")), QStringLiteral("x"));
  // The other way round <b> is replaced first, so the text it brings stays.
  FileNamePatternReplacer backward({{QStringLiteral("<a>"), QStringLiteral("y")},
                                    {QStringLiteral("<b>"), QStringLiteral("<a>")}});
  // Brackets are cleaned only after the last token. Cleaning each value as it goes in would turn
  // the forward case into "_b_" instead of "x".
  EXPECT_EQ(backward.parse(QStringLiteral("<b>")), QStringLiteral("_a_"));
  // Values with reserved characters cannot make a path.
  FileNamePatternReplacer values({{QStringLiteral("<profile>"), QStringLiteral("General/Extra:1")}});
  // Dots are not reserved, so ".." stays, while both slashes and the colon become underscores.
  EXPECT_EQ(values.parse(QStringLiteral("../<profile>")), QStringLiteral(".._General_Extra_1"));
}

TEST(FileNamePatternReplacer, SetReplacementValuesAndEmptyToken) {
  FileNamePatternReplacer replacer;
  EXPECT_FALSE(replacer.isCaseSensitive());
  // A number is inserted as its plain text, "7" and not "007", and an invalid QVariant as empty
  // text, so <flag> vanishes.
  replacer.setReplacement(QStringLiteral("<seqnr>"), 7);
  replacer.setReplacement(QStringLiteral("<flag>"), QVariant());
  // QString finds an empty text at every position, so as a token it would scatter "zz" through the
  // name.
  replacer.setReplacement(QString(), QStringLiteral("zz"));  // ignored
  EXPECT_EQ(replacer.parse(QStringLiteral("n<seqnr>-<flag>")), QStringLiteral("n7-"));
  // Setting a token again overwrites its value, also after a parse.
  replacer.setReplacement(QStringLiteral("<seqnr>"), QStringLiteral("008"));
  EXPECT_EQ(replacer.parse(QStringLiteral("<SEQNR>")), QStringLiteral("008"));
}

TEST(FileNamePatternReplacer, ExampleTexts) {
  // The date and time examples hold no reserved character, so parse leaves them as they are.
  EXPECT_EQ(FileNamePatternReplacer::exampleDate, QStringLiteral("2012-09-28"));
  EXPECT_EQ(FileNamePatternReplacer::exampleTime, QStringLiteral("13h12"));
  EXPECT_EQ(FileNamePatternReplacer::exampleDeviceId, QStringLiteral("0360005B"));
  EXPECT_EQ(FileNamePatternReplacer::exampleProductCode, QStringLiteral("KTa-88-4X1K7"));
  EXPECT_EQ(FileNamePatternReplacer::exampleSequenceNumber, QStringLiteral("003"));
  EXPECT_EQ(FileNamePatternReplacer::exampleInputFile, QStringLiteral("KT_0360005B_003"));
  EXPECT_EQ(FileNamePatternReplacer::exampleFilterProfile, QStringLiteral("General"));
}

}  // namespace
