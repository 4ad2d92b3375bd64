// One QApplication for all tests of an executable, with settings in a temporary
// folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "uiaids_test";
    static char* argv[] = {name, nullptr};
    m_settingsDir = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir->path());
    m_app = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZvTest"));
    QCoreApplication::setApplicationName(QStringLiteral("uiaids_test"));
  }
  // The application is left alive: the offscreen platform does not free its screen
  // objects when it is destroyed, which the leak checker would report.
  void TearDown() override { delete m_settingsDir; }

 private:
  static inline QApplication* m_app = nullptr;
  QTemporaryDir* m_settingsDir = nullptr;
};

inline ::testing::Environment* const gQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
