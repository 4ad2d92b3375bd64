// Pictures of shown widgets: on the xcb platform from the X server's root window (xwd,
// as a user's screenshot), elsewhere the widget's own rendering.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>

inline bool onRealScreen() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The whole X screen; null when it cannot be grabbed.
inline QImage rootWindowCapture() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("screen.png"));
  QProcess grab;
  grab.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'").arg(file)});
  if (!grab.waitForFinished(30000) || grab.exitCode() != 0) return {};
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// The widget's area as shown, in the widget's coordinates. On the X screen, grabbed until
// `ready` holds for the picture (the server may not have drawn the last paint yet) or the
// time is up; the last picture is returned either way.
inline QImage shownPicture(QWidget* widget, const std::function<bool(const QImage&)>& ready, int timeoutMs = 20000) {
  if (!onRealScreen()) {
    QApplication::processEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QImage picture;
  QElapsedTimer elapsed;
  elapsed.start();
  do {
    QApplication::processEvents();
    QApplication::sync();
    const QImage screen = rootWindowCapture();
    if (!screen.isNull()) {
      picture = screen.copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
      if (ready(picture)) break;
    }
    QTest::qWait(50);  // lets the event loop paint between grabs
  } while (elapsed.elapsed() < timeoutMs);
  return picture;
}
