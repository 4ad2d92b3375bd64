// The X server's screen, for tests that run once more under xvfb-run with the xcb platform.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

inline bool onXScreen() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The whole screen as xwd reads it from the server; null off xcb or when the grab fails.
inline QImage xScreenCapture() {
  if (!onXScreen()) return {};
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("screen.png"));
  QProcess grab;
  grab.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'").arg(file)});
  if (!grab.waitForFinished(30000) || grab.exitCode() != 0) return {};
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}
