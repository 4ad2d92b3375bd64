// The wizard's tests on a real X display (under xvfb-run): their application, and the
// grabbed picture kept on request and handed to a Python checker.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "wizard_test_app.h"

// A copy of the picture at $ORV_SHOT_KEEP (with the suffix), for a look at it.
inline void keepShot(const QString& png, const QString& suffix = QString()) {
  const QString keep = qEnvironmentVariable("ORV_SHOT_KEEP");
  if (keep.isEmpty()) return;
  QFile::remove(keep + suffix);
  QFile::copy(png, keep + suffix);
}

// Runs python3 with the checker's arguments (the script first); the test fails with its
// output unless it exits 0. False when there is no python3 (the caller skips).
inline bool checkShot(const QStringList& args) {
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) return false;
  QProcess check;
  check.start(QStringLiteral("/usr/bin/python3"), args);
  EXPECT_TRUE(check.waitForFinished(60000));
  EXPECT_EQ(0, check.exitCode()) << check.readAllStandardOutput().toStdString()
                                 << check.readAllStandardError().toStdString();
  return true;
}

// The tests' application on the platform the environment names (xcb under xvfb-run),
// its settings in a temporary folder, without the start-up update check.
inline int runWizardShotTests(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  wizardTestResources();
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvek"));
  QCoreApplication::setApplicationName(QStringLiteral("Ortivo"));
  QSettings().setValue(QStringLiteral("UpdateCheck/Interval"), 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
