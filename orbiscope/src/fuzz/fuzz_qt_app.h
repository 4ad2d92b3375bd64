// For the fuzz targets that need a QApplication (the message table, the editors): the
// application on the offscreen platform, made once, and the leaks that are Qt's own.
// Included by one source of each such target.
#pragma once

#include <QApplication>
#include <QByteArray>

// The offscreen platform of Qt 5.15 does not free its screen when the process ends,
// and fontconfig keeps its caches.
extern "C" __attribute__((visibility("default"), used)) char const* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libqoffscreen.so\nleak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\nleak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:QObject::QObject\nleak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

inline void startFuzzApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}
