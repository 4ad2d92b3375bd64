/*
 * Runs validateFilePath() over one table of paths and compares its three results: 1 for an
 * accepted path, 0 for one that is too long or holds a reserved character or control code, and -1
 * for an empty path, a reserved word or a part ending in a dot or a blank. The rows share no
 * state, so new ones can go anywhere. The last group holds paths that break two rules at once and
 * so fixes the order in which the rules apply.
 */
#include "filepathvalidator.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

struct Case {
  QString path;
  int expected;
  // Printed only when the row fails, so it has to name the rule that the row stands for.
  const char* why;
};

TEST(FilePathValidator, RulesAndTheirPrecedence) {
  // The 5 characters of "/tmp/" and 254 letters give 259, the longest accepted length. The rows
  // below append one and two letters, so a limit that moves by one fails a row.
  const QString longPath = QStringLiteral("/tmp/") + QString(254, QLatin1Char('a'));  // 259 characters
  const Case cases[] = {
      {QString(), -1, "empty"},
      {QStringLiteral("/home/user/out/trip-001.txt"), 1, "plain path"},
      {QStringLiteral("out.txt"), 1, "relative name"},
      {QStringLiteral("./a/../b.txt"), 1, "dot parts are allowed"},
      {QStringLiteral("/a//b.txt"), 1, "empty part"},
      {longPath, 1, "259 characters"},
      {longPath + QLatin1Char('b'), 0, "260 characters"},
      {longPath + QStringLiteral("bb"), 0, "261 characters"},
      {QStringLiteral("/tmp/a<b.txt"), 0, "<"},
      {QStringLiteral("/tmp/a>b.txt"), 0, ">"},
      {QStringLiteral("/tmp/a:b.txt"), 0, ":"},
      {QStringLiteral("/tmp/a\"b.txt"), 0, "double quote"},
      {QStringLiteral("/tmp/a|b.txt"), 0, "|"},
      {QStringLiteral("/tmp/a?b.txt"), 0, "?"},
      {QStringLiteral("/tmp/a*b.txt"), 0, "*"},
      {QStringLiteral("/tmp/a\tb.txt"), 0, "control code"},
      {QStringLiteral("/tmp/a") + QChar(0x1F), 0, "code 0x1F"},
      {QStringLiteral("/tmp/a") + QChar(0x7F), 1, "code 0x7F is not below 0x20"},
      {QStringLiteral("/tmp/a\\b.txt"), 1, "backslash is no reserved character"},
      {QStringLiteral("/tmp/CON"), -1, "reserved word"},
      {QStringLiteral("/tmp/con.txt"), -1, "reserved word before the first dot, any case"},
      {QStringLiteral("/tmp/Lpt9.tar.gz"), -1, "LPT9"},
      {QStringLiteral("nul/x.txt"), -1, "reserved folder"},
      {QStringLiteral("/tmp/COM1"), -1, "COM1"},
      {QStringLiteral("/tmp/COM0"), 1, "COM0 is not reserved"},
      {QStringLiteral("/tmp/COM10"), 1, "COM10 is not reserved"},
      {QStringLiteral("/tmp/console.txt"), 1, "only the whole stem counts"},
      {QStringLiteral("/tmp/x.con"), 1, "extension is no stem"},
      {QStringLiteral("/tmp/name."), -1, "ends in a dot"},
      {QStringLiteral("/tmp/name "), -1, "ends in a blank"},
      {QStringLiteral("/tmp./name"), -1, "folder ends in a dot"},
      {QStringLiteral("/tmp/.hidden"), 1, "leading dot"},
      // Precedence: length and characters come before words and endings.
      {QStringLiteral("/tmp/CON:"), 0, "reserved character beats reserved word"},
      {QStringLiteral("/tmp/a?."), 0, "reserved character beats ending"},
      {QString(260, QLatin1Char('.')), 0, "length beats everything"},
      {QStringLiteral("/tmp/aux./b"), -1, "reserved word and ending both give -1"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ instead of ASSERT_EQ, so one wrong row does not hide the rows after it.
    EXPECT_EQ(FilePathValidator::validateFilePath(c.path), c.expected) << c.why << ": " << c.path.toStdString();
  }
}

}  // namespace
