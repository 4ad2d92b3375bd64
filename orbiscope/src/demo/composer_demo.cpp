// The message composer on its own, without a device: each send request is printed as
// hexadecimal bytes on the standard output.
//
//   orbiscope_composer_demo [--message "FA FF 30 00 D1 EE" [--screenshot file.png]]
//
// --message types the text into the whole-message field, presses Return there and
// Return on "Send"; --screenshot then saves the window and quits.
#include "briocontrol.h"
#include "zvmessagecomposerwidget.h"
#include "zvmessagehexbytestring.h"
#include "zvmessagesstructure.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList const args = app.arguments();
  auto option = [&args](char const* name) {
    int const i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
  };
  ZvMessagesStructure definitions;
  definitions.read();
  BrioControl control;
  ZvMessageComposerWidget composer(control.getInvalidDevice(), definitions);
  QObject::connect(&composer, &ZvMessageComposerWidget::sendMessageRequest, [](ZvMessage const& message) {
    std::printf("%s\n", ZvMessageHexByteString(message).toString().toLatin1().constData());
    std::fflush(stdout);
  });
  composer.setWindowTitle(QStringLiteral("Compose message"));
  composer.show();

  QString const message = option("--message");
  QString const screenshot = option("--screenshot");
  if (!message.isEmpty()) {
    QTimer::singleShot(0, &composer, [&] {
      auto* whole = composer.findChild<QLineEdit*>(QStringLiteral("completeMessageLineEdit"));
      QApplication::setActiveWindow(&composer);
      whole->setFocus();
      whole->selectAll();
      QTest::keyClicks(whole, message);
      QTest::keyClick(whole, Qt::Key_Return);
      if (QWidget* send = QApplication::focusWidget()) QTest::keyClick(send, Qt::Key_Return);
      if (!screenshot.isEmpty()) {
        QApplication::processEvents();
        composer.grab().save(screenshot);
        QApplication::quit();
      }
    });
  }
  return app.exec();
}
