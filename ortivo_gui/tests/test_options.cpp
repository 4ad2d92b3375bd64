// The wizard's command line: options, defaults, values that do not parse, and the
// statuses that end the program before the wizard.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "loggingoptions.h"
#include "options.h"
#include "zvqstring.h"

namespace {

// Feeds hand-made argument lists to parseOptions() and checks the returned status, the printed
// text and the Options it fills. A status of -1 means the program goes on to the wizard; 0 or 1
// ends it first. The fixture creates the one QCoreApplication whose name and version make up the
// --version text and whose organisation and name decide which settings file QSettings opens. The
// configuration folder is redirected before that, so values the parser stores land in a temporary
// folder.
class OptionsTest : public ::testing::Test {
 protected:
  // The objects are static because QCoreApplication keeps a reference to argc and uses argv for
  // its whole life. The folder is constructed first and so destroyed last, after the application.
  static void SetUpTestSuite() {
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    static int argc = 1;
    static char name[] = "options_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Ortivo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvek"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2019.3.2 "));
  }
};

// Entry 0 takes the place of the program name, as in argv, so the arguments under test start at
// index 1.
int parse(std::initializer_list<const char*> args, Options& o, QString* out = nullptr) {
  QStringList list{QStringLiteral("ortivo_gui")};
  for (const char* a : args) list << QString::fromUtf8(a);
  return parseOptions(list, o, out);
}

}  // namespace

TEST_F(OptionsTest, StatusTable) {
  struct Case {
    std::initializer_list<const char*> args;
    int status;
    const char* output;  // start of the printed text, or null
  };
  // The time is refused only in a quiet run without a file: "-t abc" passes without -q, and "-q -t
  // 0" passes once -f is there. "-qw" is looked up as one option named qw, not as -q and -w
  // together.
  const Case cases[] = {
      {{"--version"}, 0, "Ortivo 2019.3.2 "},
      {{"-x"}, 1, "Unknown option 'x'"},
      {{"-qw"}, 1, "Unknown option 'qw'"},
      {{"-f"}, 1, "Missing value after '-f'"},
      {{"-q", "-t", "abc"}, 1, "Invalid recording time: abc"},
      {{"-q", "-t", "0"}, 1, "Invalid recording time: 0"},
      {{"-q", "-t", "0", "-f", "in.ktb"}, -1, nullptr},
      {{"-quiet"}, -1, nullptr},
      {{"-t", "abc"}, -1, nullptr},
      {{}, -1, nullptr},
  };
  for (const Case& c : cases) {
    Options o;
    QString out;
    EXPECT_EQ(c.status, parse(c.args, o, &out)) << out.toStdString();
    if (c.output) {
      EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.output))) << out.toStdString();
    }
  }
}

TEST_F(OptionsTest, Values) {
  Options o;
  ASSERT_EQ(-1, parse({"-quiet", "-d", "0360005B", "-t", "25", "-w", "--filename", "a.ktb"}, o));
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.write);
  EXPECT_EQ(25, o.time);
  EXPECT_EQ(QStringLiteral("a.ktb"), o.fileName);
  ASSERT_EQ(1u, o.deviceIds.count());
  // Device ids are read as hexadecimal, with no 0x prefix needed.
  EXPECT_EQ(0x0360005Bu, o.deviceIds[0].number);
  EXPECT_EQ(QStringLiteral("update.zorvek.com"), o.serverOptions.host);
  EXPECT_EQ(443, o.serverOptions.port);
  // Defaults; the time's default is 10; ids that do not parse to a number are ignored.
  ASSERT_EQ(-1, parse({}, o));
  // The same Options object held quiet and 25 from the parse before, so this also shows that a
  // parse resets the fields instead of adding to them.
  EXPECT_FALSE(o.quiet);
  EXPECT_EQ(10, o.time);
  for (const char* bad : {"zz", "0"}) {
    ASSERT_EQ(-1, parse({"-d", bad}, o));
    EXPECT_EQ(0u, o.deviceIds.count()) << bad;
  }
  ASSERT_EQ(-1, parse({"-t", "abc"}, o));
  // Text that is no number gives 0, not the default 10; that is the 0 a quiet run refuses in
  // StatusTable.
  EXPECT_EQ(0, o.time);
  // The path becomes the absolute log folder and is remembered.
  QTemporaryDir folder;
  // Passing a relative path makes the comparison below prove the conversion to an absolute one.
  const QString relative = QDir::current().relativeFilePath(folder.path());
  ASSERT_EQ(-1, parse({"-p", relative.toUtf8().constData()}, o));
  EXPECT_EQ(QDir::toNativeSeparators(folder.path()), zorvekToQString(LoggingOptions::logDirectory()));
  EXPECT_EQ(QDir::toNativeSeparators(folder.path()), QSettings().value(QStringLiteral("LoggingPath")).toString());
}
