// The main window with a profile file named in the settings: File > Open Log File on a
// recording of sim:2 offers the file's profiles for the unit's family in the processing
// dialog, and the chosen one is the host filter's profile of the file device.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "briocontrol.h"
#include "briodevicerequester.h"
#include "devicemodel_test_helpers.h"
#include "orbiscope.h"
#include "processingoptionsdialog.h"
#include "qtapp_environment.h"
#include "recentfiles.h"
#include "userprompt_test_helpers.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

// Answers the processing dialog as a user would: notes the offered profiles, picks one and
// presses OK.
class PickingPrompt : public ScriptedUserPrompt {
 public:
  QString pick;
  QStringList offered;
  bool shown = false;
  int exec(QDialog* dialog) override {
    if (auto* options = qobject_cast<ProcessingOptionsDialog*>(dialog)) {
      auto* box = options->findChild<QComboBox*>(QStringLiteral("softwareScenariosComboBox"));
      if (box) {
        shown = box->isVisibleTo(options);
        for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
        box->setCurrentIndex(box->findText(pick));
      }
      ScriptedUserPrompt::exec(dialog);
      options->accept();
      return QDialog::Accepted;
    }
    return ScriptedUserPrompt::exec(dialog);
  }
};

QStringList callLog() {
  ZvStringArray log;
  ZvSimulator_callLog(&log);
  QStringList out;
  for (const ZvString& l : log) out << QString::fromUtf8(l.c_str());
  return out;
}

class FileProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    QSettings().clear();
    QSettings().setValue("UpdateCheck/Interval", 0);
    // Two profiles for sim:2's family and one for another family, as the filter reads them.
    profiles = QDir(folder.path()).filePath(QStringLiteral("field profiles.zva"));
    QFile f(profiles);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("FUSA.scenarios=U:3:P.brisk P.gentle P.other\n"
            "P.brisk.gp.type=I:1\nP.brisk.gp.version=I:0\nP.brisk.gp.kind=S:base\n"
            "P.brisk.gp.scenario=S:brisk\nP.brisk.gp.supportedDevices=L:1: 108527616\n"
            "P.gentle.gp.type=I:2\nP.gentle.gp.version=I:0\nP.gentle.gp.kind=S:base\n"
            "P.gentle.gp.scenario=S:gentle\nP.gentle.gp.supportedDevices=L:1: 108527616\n"
            "P.other.gp.type=I:3\nP.other.gp.version=I:0\nP.other.gp.kind=S:base\n"
            "P.other.gp.scenario=S:other\nP.other.gp.supportedDevices=L:1: 42467328\n");
    f.close();
    QSettings().setValue("altFilterProfileFile", profiles);
  }
  void TearDown() override {
    if (window) {
      window->brioControl()->loadAltFilterProfiles(QString());
      window->close();
      window.reset();
    }
    QCoreApplication::processEvents();
  }
  QTemporaryDir folder;
  QString profiles;
  std::unique_ptr<Orbiscope> window;
};

TEST_F(FileProfilesTest, OpenLogFileOffersTheFilesProfilesAndUsesTheChosenOne) {
  static_assert(108527616 == 0x06780000 && 42467328 == 0x02880000, "families in the file");
  PickingPrompt prompt;
  prompt.pick = QStringLiteral("gentle");
  window = std::make_unique<Orbiscope>();
  window->setCurrentDirectory(folder.path());
  // The file loaded without a complaint.
  EXPECT_TRUE(prompt.calls().empty());
  EXPECT_EQ(QSettings().value("altFilterProfileFile").toString(), profiles);

  const QString path = QDir(folder.path()).filePath(QStringLiteral("sim2.ktb"));
  BrioControl& control = *window->brioControl();
  ASSERT_NO_FATAL_FAILURE(devlistRecordOnPort(control, "sim:2", kSim2, path));

  ZvSimulator_clearCallLog();
  prompt.fileAnswers << path;
  QAction* open = devlistActionWithText(*window, QStringLiteral("&Open Log File..."));
  ASSERT_NE(open, nullptr);
  open->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(window->recentFiles()->files() == QStringList({path}), 20000);
  QStringList kinds;
  for (const auto& c : prompt.calls()) kinds << c.kind + " " + c.title;
  EXPECT_EQ(kinds, (QStringList{"openFile Open Log File", "exec Select Processing Options"}));
  EXPECT_TRUE(prompt.shown);
  prompt.offered.sort();
  EXPECT_EQ(prompt.offered, (QStringList{"brisk", "gentle"}));
  QStringList chosen;
  for (const QString& l : callLog())
    if (l.startsWith(QStringLiteral("ZvDevice_setBrioFilterProfile_1 "))) chosen << l;
  ASSERT_EQ(chosen.size(), 1) << callLog().join('\n').toStdString();
  EXPECT_EQ(chosen.first().toStdString(), "ZvDevice_setBrioFilterProfile_1 06780003 gentle/");
  {
    BrioDeviceRequester file(control, briotestId(kSim2));
    ASSERT_TRUE(file.isValid());
    EXPECT_TRUE(file.device()->isReadingFromFile());
    EXPECT_EQ(QString::fromUtf8(file.device()->brioFilterProfile().label), QStringLiteral("gentle"));
  }
  EXPECT_TRUE(window->messageWindowLines().isEmpty()) << window->messageWindowLines().join('\n').toStdString();
}

}  // namespace
