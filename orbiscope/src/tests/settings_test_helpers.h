// Shared pieces of the settings dialog tests: a widget application over the simulator
// and the request of one device.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "brio_test_helpers.h"
#include "userprompt_test_helpers.h"

class SettingsFixture : public BrioFixture {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "settings_test";
      static char* argv[] = {name, nullptr};
      static QApplication app(argc, argv);
      QCoreApplication::setOrganizationName(QStringLiteral("settings_test"));
      QCoreApplication::setApplicationName(QStringLiteral("settings_test"));
    }
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    BrioFixture::SetUpTestSuite();
  }
  void TearDown() override {
    requester.reset();
    BrioFixture::TearDown();
  }
  // Opens the port and requests its device.
  BrioDevice& device(const char* port, uint64_t number) {
    EXPECT_TRUE(open(port));
    requester = std::make_unique<BrioDeviceRequester>(*control, briotestId(number));
    EXPECT_TRUE(requester->isValid());
    return *requester->device();
  }
  // "title: text" of every box asked so far.
  QStringList boxTexts() const {
    QStringList out;
    for (const auto& c : prompt.calls())
      if (c.kind == QLatin1String("box")) out << c.title + QLatin1String(": ") + c.text;
    return out;
  }
  std::unique_ptr<BrioDeviceRequester> requester;
  ScriptedUserPrompt prompt;
};
