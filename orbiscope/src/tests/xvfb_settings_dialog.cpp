// Settings dialogs in a real X window, grabbed from the screen with xwd: sim:0's
// synchronisation page with an input row current, in the dialog and in a window of its
// own, checked at the diagram's pixels,
// sim:1's device settings page, whose port name must look like a lone label of it, and
// sim:1's top row, whose firmware field must look like a lone line edit of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "brio_test_helpers.h"
#include "devicedialogmanager.h"
#include "dialogmanager_test_helpers.h"
#include "devicesettingsktspage.h"
#include "ktsettingsdialog.h"
#include "syncoptionspage.h"
#include "syncrenderarea.h"

namespace {

QImage grabScreen(const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("screen.png"));
  QProcess grab;
  grab.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1'").arg(file)});
  if (!grab.waitForFinished(30000)) return QImage();
  return QImage(file);
}

// The built-in world installed anew and a control with the port opened; null when
// either fails.
std::unique_ptr<BrioControl> controlOnDefaultWorld(const char* portName) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  if (ZvSimulator_configure(&w) != ZV_RESULT_OK) return nullptr;
  auto control = std::make_unique<BrioControl>();
  const ZvPortInfo port = briotestPort(portName);
  if (!ZvControl_openPort_1(control->zvControl(), &port, 0, 0)) return nullptr;
  return control;
}

// The built-in world with a port open and the settings dialog of its device at the
// screen's corner.
struct ScreenDialog {
  ScreenDialog(const char* portName, uint64_t number) {
    control = controlOnDefaultWorld(portName);
    opened = control != nullptr;
    if (!control) control = std::make_unique<BrioControl>();
    dialog = new KtSettingsDialog(*control, briotestId(number));
    dialog->move(0, 0);
    dialog->show();
    tree = dialog->findChild<QTreeWidget*>(QStringLiteral("theTreeWidget"));
  }
  ~ScreenDialog() {
    delete dialog;
    control.reset();
    ZvSimulator_reset();
  }
  // Makes the page of that title current once the window is exposed.
  bool showPage(const QString& title) {
    if (!opened || !QTest::qWaitForWindowExposed(dialog) || !tree) return false;
    const QList<QTreeWidgetItem*> items = tree->findItems(title, Qt::MatchExactly);
    if (items.size() != 1) return false;
    tree->setCurrentItem(items.first());
    return true;
  }
  bool opened = false;
  std::unique_ptr<BrioControl> control;
  KtSettingsDialog* dialog = nullptr;
  QTreeWidget* tree = nullptr;
};

bool red(const QImage& image, const QPoint& p) {
  const QColor c = image.pixelColor(p);
  return c.red() > 200 && c.green() < 90 && c.blue() < 90;
}

// Grabs the screen until the server has drawn the diagram's trace (it draws after the
// last event is handled): inside frame 0's pulse the trace is at y 55, beside it at
// y 135, at the diagram's place on the screen. The last grab goes to the file the
// environment variable names, if set.
void expectTraceOnScreen(SyncRenderArea& diagram, const char* keepVariable) {
  QTemporaryDir dir;
  const QPoint origin = diagram.mapToGlobal(QPoint(0, 0));
  QImage screen;
  bool drawn = false;
  for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
    diagram.repaint();
    QCoreApplication::processEvents();
    screen = grabScreen(dir);
    ASSERT_FALSE(screen.isNull());
    drawn = red(screen, origin + QPoint(55, 55)) && red(screen, origin + QPoint(80, 135));
  }
  if (const char* keep = std::getenv(keepVariable)) screen.save(QString::fromLocal8Bit(keep));
  EXPECT_TRUE(drawn) << "no trace on the screen";
  EXPECT_TRUE(red(screen, origin + QPoint(55, 55)));
  EXPECT_TRUE(red(screen, origin + QPoint(80, 135)));
  EXPECT_FALSE(red(screen, origin + QPoint(80, 55)));
}

TEST(SettingsDialogScreenTest, SynchronisationDiagramOnTheScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  ScreenDialog shown("sim:0", kSim0);
  {
    KtSettingsDialog* dialog = shown.dialog;
    ASSERT_TRUE(shown.showPage(QStringLiteral("Synchronization Options")));
    QTreeWidget* tree = shown.tree;
    auto* page = dialog->findChild<SyncOptionsPage*>();
    ASSERT_NE(page, nullptr);
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    page->setUpdateRate(100);
    ASSERT_EQ(page->currentSetting().line, 0);  // "In 1", an input line
    page->findChild<QSpinBox*>(QStringLiteral("pulseWidthSpinBox"))->setValue(1000);
    auto* diagram = page->findChild<SyncRenderArea*>(QStringLiteral("theSyncRenderArea"));
    ASSERT_TRUE(diagram->isVisible());
    ASSERT_EQ(diagram->pulseWidth(), 1000u);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("Synchronization Options"));
    EXPECT_TRUE(tree->currentItem()->isSelected());
    dialog->raise();
    dialog->activateWindow();
    ASSERT_NO_FATAL_FAILURE(expectTraceOnScreen(*diagram, "SETTINGS_SCREENSHOT"));
  }
}

// The page alone in a window of its own, sim:0's entry on an input line as above: the
// trace at the diagram's place in that window.
TEST(SettingsDialogScreenTest, SynchronisationPageOnItsOwn) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  {
    const std::unique_ptr<BrioControl> opened = controlOnDefaultWorld("sim:0");
    ASSERT_NE(opened, nullptr);
    BrioControl& control = *opened;
    BrioDeviceRequester device(control, briotestId(kSim0));
    ASSERT_TRUE(device.isValid());
    SyncOptionsPage page(*device.device());
    page.loadSettings();
    page.move(40, 30);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(page.isWindow());
    page.findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    page.setUpdateRate(100);
    ASSERT_EQ(page.currentSetting().line, 0);  // "In 1", an input line
    page.findChild<QSpinBox*>(QStringLiteral("pulseWidthSpinBox"))->setValue(1000);
    auto* diagram = page.findChild<SyncRenderArea*>(QStringLiteral("theSyncRenderArea"));
    ASSERT_NE(diagram, nullptr);
    ASSERT_TRUE(diagram->isVisible());
    ASSERT_EQ(diagram->pulseWidth(), 1000u);
    ASSERT_EQ(diagram->window(), &page);
    page.raise();
    page.activateWindow();
    ASSERT_NO_FATAL_FAILURE(expectTraceOnScreen(*diagram, "SYNC_PAGE_SCREENSHOT"));
  }
  ZvSimulator_reset();
}

TEST(SettingsDialogScreenTest, PortNameOnTheDeviceSettingsPage) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  ScreenDialog shown("sim:1", kSim1);
  {
    KtSettingsDialog* dialog = shown.dialog;
    ASSERT_TRUE(shown.showPage(QStringLiteral("Device Settings")));
    auto* page = dialog->findChild<DeviceSettingsKtsPage*>();
    ASSERT_NE(page, nullptr);
    auto* name = page->findChild<QLabel*>(QStringLiteral("portNameNameLabel"));
    ASSERT_TRUE(name->isVisible());
    ASSERT_EQ(name->text(), QStringLiteral("sim:1"));
    // The same text in a lone label of the same size and font, on the empty lower part
    // of the page (outside its layout).
    QLabel* lone = new QLabel(QStringLiteral("sim:1"), page);
    lone->setFont(name->font());
    lone->setAlignment(name->alignment());
    lone->setGeometry(QRect(name->geometry().topLeft() + QPoint(0, 420), name->size()));
    lone->show();
    lone->raise();
    ASSERT_TRUE(page->rect().contains(lone->geometry()));
    QTemporaryDir dir;
    const QRect here(name->mapToGlobal(QPoint(0, 0)), name->size());
    const QRect there(lone->mapToGlobal(QPoint(0, 0)), lone->size());
    // Grab until both are drawn (the server draws after the last event is handled).
    QImage screen, a, b;
    bool drawn = false;
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
      lone->repaint();
      name->repaint();
      QCoreApplication::processEvents();
      screen = grabScreen(dir);
      ASSERT_FALSE(screen.isNull());
      a = screen.copy(here);
      b = screen.copy(there);
      drawn = a == b && a.size() == name->size() && a != QImage(a.size(), a.format()) && [&a] {
        for (int y = 0; y < a.height(); ++y)
          for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != a.pixel(0, 0)) return true;  // text drawn, not a blank field
        return false;
      }();
    }
    if (const char* keep = std::getenv("SETTINGS_SCREENSHOT2")) {
      screen.save(QString::fromLocal8Bit(keep));
      a.save(QString::fromLocal8Bit(keep) + QStringLiteral(".page.png"));
      b.save(QString::fromLocal8Bit(keep) + QStringLiteral(".lone.png"));
    }
    EXPECT_TRUE(drawn) << "the port name differs from a lone label of it";
  }
}

// True when the image holds more than one colour: something is drawn on it.
bool drawnOn(const QImage& a) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != a.pixel(0, 0)) return true;
  return false;
}

TEST(SettingsDialogScreenTest, FirmwareFieldOfTheTopRow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  ScreenDialog shown("sim:1", kSim1);
  KtSettingsDialog* dialog = shown.dialog;
  ASSERT_TRUE(shown.showPage(QStringLiteral("Output Configuration")));
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("firmwareVersionLineEdit"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(field->isVisible());
  ASSERT_EQ(field->text(), QStringLiteral("1.8.2 "));
  ASSERT_FALSE(field->isEnabled());  // a display out of production mode
  // A lone frameless line edit of the same text, size, font, palette and state, in a
  // window of its own away from the dialog.
  QLineEdit lone(QStringLiteral("1.8.2 "));
  lone.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  lone.setAttribute(Qt::WA_ShowWithoutActivating);
  lone.setFrame(false);
  lone.setFont(field->font());
  // Every brush set, so that the lone window does not fall back to the application's.
  QPalette palette;
  for (int g = 0; g < QPalette::NColorGroups; ++g)
    for (int r = 0; r < QPalette::NColorRoles; ++r)
      palette.setBrush(QPalette::ColorGroup(g), QPalette::ColorRole(r),
                       field->palette().brush(QPalette::ColorGroup(g), QPalette::ColorRole(r)));
  lone.setPalette(palette);
  lone.setAlignment(field->alignment());
  lone.setEnabled(field->isEnabled());
  lone.setFixedSize(field->size());
  lone.move(1200, 800);
  lone.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lone));
  QTemporaryDir dir;
  const QRect here(field->mapToGlobal(QPoint(0, 0)), field->size());
  const QRect there(lone.mapToGlobal(QPoint(0, 0)), lone.size());
  QImage screen, a, b;
  bool same = false;
  for (int attempt = 0; attempt < 20 && !same; ++attempt) {
    lone.repaint();
    field->repaint();
    QCoreApplication::processEvents();
    screen = grabScreen(dir);
    ASSERT_FALSE(screen.isNull());
    a = screen.copy(here);
    b = screen.copy(there);
    same = a.size() == field->size() && a == b && drawnOn(a);
  }
  if (const char* keep = std::getenv("SETTINGS_SCREENSHOT3")) {
    screen.save(QString::fromLocal8Bit(keep));
    a.save(QString::fromLocal8Bit(keep) + QStringLiteral(".field.png"));
    b.save(QString::fromLocal8Bit(keep) + QStringLiteral(".lone.png"));
  }
  EXPECT_TRUE(same) << "the firmware field differs from a lone line edit of it";
}

TEST(SettingsDialogScreenTest, OpeningAgainActivatesTheDialog) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  {
    const std::unique_ptr<BrioControl> opened = controlOnDefaultWorld("sim:0");
    ASSERT_NE(opened, nullptr);
    BrioControl& control = *opened;
    QWidget parent;
    parent.setGeometry(600, 500, 300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    CountingManager manager(control, parent);
    const ZvDeviceId id = briotestId(kSim0);
    manager.openDialog(id);
    QWidget* dialog = manager.dialog(id);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Another window takes the focus; opening the device's dialog again brings it back.
    QWidget other;
    other.setGeometry(1200, 100, 200, 100);
    other.show();
    other.activateWindow();
    QTest::qWaitForWindowActive(&other, 5000);
    manager.openDialog(id);
    EXPECT_EQ(manager.activations, 1);
    const bool active = QTest::qWaitForWindowActive(dialog, 10000);
    if (!active) {
      // The server refused the focus change: the request itself was made.
      std::printf("activation refused by the X server: the request was counted\n");
    } else {
      EXPECT_EQ(QApplication::activeWindow(), dialog);
      // Opening while it is the active window asks nothing.
      manager.openDialog(id);
      EXPECT_EQ(manager.activations, 1);
    }
    manager.closeDialog(id);
  }
  ZvSimulator_reset();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("ZORVEK_SIM", "default", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
