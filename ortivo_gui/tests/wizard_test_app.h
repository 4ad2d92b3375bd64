// The application of the wizard's widget tests: offscreen, the user settings in a
// temporary folder, the program's resources and names.
#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include "options.h"

// Resources of a static library are registered by hand (at global scope).
inline void wizardTestResources() { Q_INIT_RESOURCE(ortivo_gui); }

inline void wizardTestApplication() {
  if (QCoreApplication::instance()) return;
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "wizard_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  wizardTestResources();
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvek"));
  QCoreApplication::setApplicationName(QStringLiteral("Ortivo"));
}

// Options whose update server refuses at once (never the network).
inline Options wizardTestOptions() {
  Options o;
  o.serverOptions.host = QStringLiteral("127.0.0.1");
  o.serverOptions.port = 9;
  return o;
}
