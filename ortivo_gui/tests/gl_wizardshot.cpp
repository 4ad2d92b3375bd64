// The wizard with its stored size 700 x 520 restored, on its first and its last page,
// shown on the X server (under xvfb-run): the root window is grabbed and a Python script
// reads the picture back — the window covers exactly its area, and its button row shows
// About and Help at the left, a gap of background, then the page's buttons ending in
// Exit (on the last page the processing page's button and Exit).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "ortivogui.h"
#include "wizard_shot_support.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect globalRect(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

TEST(WizardShot, RestoredSizeAndTheButtonRows) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X server";
  ZvSimWorld empty{};
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&empty));
  ZvSimulator_setSystemPortsHidden(1);
  QTemporaryDir dir;
  struct Case {
    int page;
    const char* name;
    // Left to right as the row shows them; the gap follows the second.
    std::vector<QWizard::WizardButton> row;
  };
  const Case cases[] = {
      {IntroPageId, "intro", {QWizard::CustomButton3, QWizard::HelpButton, QWizard::BackButton, QWizard::NextButton,
                              QWizard::CancelButton}},
      // The last page: no Back, and Next is hidden as on every last page of a wizard
      // without a next button there.
      {ProcessingPageId, "processing", {QWizard::CustomButton3, QWizard::HelpButton, QWizard::CustomButton1,
                                        QWizard::CancelButton}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSettings().setValue(QStringLiteral("width"), 700);
    QSettings().setValue(QStringLiteral("height"), 520);
    OrtivoGui wizard(wizardTestOptions());
    ASSERT_EQ(QSize(700, 520), wizard.size());
    wizard.setStartId(c.page);
    wizard.move(40, 30);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    // Entered again as by the buttons, so that the wizard takes the page's minimum size.
    wizard.restart();
    ASSERT_EQ(c.page, wizard.currentId());
    // The page's layout settles once its events are handled.
    const bool settled = QTest::qWaitFor([&] {
      for (QWizard::WizardButton b : c.row)
        if (!wizard.button(b)->isVisible()) return false;
      return c.page == IntroPageId || wizard.width() >= 1000;
    }, 10000);
    for (QWizard::WizardButton b : c.row) ASSERT_TRUE(wizard.button(b)->isVisible()) << b;
    if (c.page == IntroPageId) {
      // The stored size, as it was restored.
      EXPECT_EQ(QSize(700, 520), wizard.size());
    } else {
      // The results page's form is at least 1000 x 460: the wizard grows to hold it.
      EXPECT_TRUE(settled);
      EXPECT_GE(wizard.width(), 1000);
      EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
      EXPECT_FALSE(wizard.button(QWizard::NextButton)->isVisible());
    }
    // The X server shows the window once the root window holds its button row, across
    // the whole width, as the wizard paints it (the GL views above render on their own).
    QRect area, strip;
    QPixmap shot;
    const bool shown = QTest::qWaitFor([&] {
      QApplication::processEvents();
      area = QRect(wizard.mapToGlobal(QPoint(0, 0)), wizard.size());
      QRect buttons;
      for (QWizard::WizardButton b : c.row) buttons |= globalRect(wizard.button(b));
      strip = QRect(area.left(), buttons.top(), area.width(), buttons.height());
      const QImage own = wizard.grab(strip.translated(-area.topLeft())).toImage().convertToFormat(QImage::Format_RGB32);
      shot = QGuiApplication::primaryScreen()->grabWindow(0);
      const QImage root = shot.toImage().convertToFormat(QImage::Format_RGB32);
      return root.copy(strip) == own;
    }, 20000);
    const QString png = dir.filePath(QStringLiteral("wizard_%1.png").arg(QLatin1String(c.name)));
    ASSERT_TRUE(shot.save(png));
    keepShot(png, QLatin1Char('_') + QLatin1String(c.name) + QStringLiteral(".png"));
    ASSERT_TRUE(shown) << "the root window never showed the row " << strip.y();
    const QColor background = wizard.palette().color(QPalette::Window);
    QStringList args{QStringLiteral(ORV_WIZARD_SHOT_SCRIPT), png, rectText(area),
                     QStringLiteral("%1,%2,%3").arg(background.red()).arg(background.green()).arg(background.blue())};
    for (QWizard::WizardButton b : c.row) args << wizard.button(b)->text().remove(QLatin1Char('&'))
                                               << rectText(globalRect(wizard.button(b)));
    if (!checkShot(args)) GTEST_SKIP() << "no checker";
  }
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
}

int main(int argc, char** argv) { return runWizardShotTests(argc, argv); }
