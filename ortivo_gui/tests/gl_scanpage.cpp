// The scan page with seven simulated devices, the fourth an IMU, shown on the X server
// (under xvfb-run): the root window is grabbed and a Python script finds the boxes' text
// pixels in it — the seventh box right of the first at its height, the IMU's text in
// the style's disabled text colour, the others' in the normal one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "ortivogui.h"
#include "scanpage.h"
#include "wizard_shot_support.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

// The text area of a check box in root-window pixels.
QRect textRect(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  option.text = box->text();
  const QRect local = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  return QRect(box->mapToGlobal(local.topLeft()), local.size());
}

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString colourText(const QColor& c) { return QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue()); }

}  // namespace

TEST(ScanPageShot, SevenBoxesAndTheImu) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X server";
  ZvSimWorld base;
  ZvSimulator_defaultWorld(&base);
  ZvSimWorld w = base;
  w.deviceCount = 7;
  for (int i = 0; i < 7; ++i) {
    w.devices[i] = base.devices[0];
    std::snprintf(w.devices[i].port, sizeof w.devices[i].port, "sim:%d", i);
    w.devices[i].id = i == 3 ? ZvDeviceId_make(0x02580104, "KTa-100-A2G4") : ZvDeviceId_make(0x02680101 + i, "KTa-300-A2G4");
  }
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setSystemPortsHidden(1);
  OrtivoGui wizard(wizardTestOptions());
  wizard.resize(700, 520);
  wizard.move(0, 0);
  wizard.show();
  // A device whose answer misses the scan's time-out on a heavily loaded machine is not
  // found; scanned again (Previous, Scan) at most three times.
  ScanPage* page = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) wizard.back();
    wizard.next();
    ASSERT_EQ(ScanPageId, wizard.currentId());
    page = static_cast<ScanPage*>(wizard.currentPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->panes()->currentIndex() != 0; }, 60000));
    if (page->deviceBoxes().size() == 7) break;
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  const QList<QCheckBox*>& boxes = page->deviceBoxes();
  ASSERT_EQ(7, boxes.size());
  ASSERT_FALSE(boxes[3]->isEnabled());
  QApplication::processEvents();
  // The X server shows the page once the root window holds the first box as the box
  // paints itself.
  QPixmap shot;
  const QImage firstBox = boxes[0]->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint firstAt = boxes[0]->mapToGlobal(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QImage root = shot.toImage().convertToFormat(QImage::Format_RGB32);
    return root.copy(QRect(firstAt, firstBox.size())) == firstBox;
  }, 20000));
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("scan_page.png"));
  ASSERT_TRUE(shot.save(png));
  keepShot(png);
  const QColor normal = boxes[0]->palette().color(QPalette::Active, QPalette::WindowText);
  const QColor disabled = boxes[3]->palette().color(QPalette::Disabled, QPalette::WindowText);
  ASSERT_NE(normal, disabled);
  const QString script = QStringLiteral(ORV_SCAN_SHOT_SCRIPT);
  QStringList args{script, png, colourText(normal), colourText(disabled)};
  for (QCheckBox* b : boxes) args << rectText(textRect(b));
  const bool checked = checkShot(args);
  ZvSimulator_setSystemPortsHidden(0);
  ZvSimulator_reset();
  if (!checked) GTEST_SKIP() << "no checker";
}

int main(int argc, char** argv) { return runWizardShotTests(argc, argv); }
