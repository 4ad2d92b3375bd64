// The output editors and the filter profile manager in a real X window, grabbed from the
// screen: each widget checked against a lone widget of the same kind, size, style and
// text shown in a window of its own in the same run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "brio_test_helpers.h"
#include "filterprofilemanagerdialog.h"
#include "outputconfigurationpage.h"
#include "outputconfigurationwidget.h"
#include "screen_capture_test_helpers.h"
#include "stringreportwidget.h"

namespace {

// The built-in world with one port open and its device requested.
struct ScreenDevice {
  ScreenDevice(const char* portName, uint64_t number) {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    configured = ZvSimulator_configure(&w) == ZV_RESULT_OK;
    control = std::make_unique<BrioControl>();
    const ZvPortInfo port = briotestPort(portName);
    opened = configured && ZvControl_openPort_1(control->zvControl(), &port, 0, 0);
    requester = std::make_unique<BrioDeviceRequester>(*control, briotestId(number));
  }
  ~ScreenDevice() {
    requester.reset();
    control.reset();
    ZvSimulator_reset();
  }
  BrioDevice& device() { return *requester->device(); }
  bool configured = false, opened = false;
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<BrioDeviceRequester> requester;
};

// A lone copy of a widget: the same class, size, font and texts, alone in a window of
// its own away from the widget's window.
struct Lone {
  explicit Lone(QWidget* original, const std::function<QWidget*(QWidget*)>& make) {
    window.setWindowFlags(Qt::FramelessWindowHint);
    widget = make(&window);
    widget->setFont(original->font());
    widget->setGeometry(QRect(QPoint(0, 0), original->size()));
    window.resize(original->size());
    window.move(1000, 700);
    window.show();
  }
  QWidget window;
  QWidget* widget = nullptr;
};

bool hasInk(const QImage& a) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != a.pixel(0, 0)) return true;
  return false;
}

// Equal within an antialiasing shade: every channel within 8 levels, and the same pixels
// dark (below half intensity).
bool nearlyEqual(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 || std::abs(p.blue() - q.blue()) > 8 ||
          (p.lightness() < 128) != (q.lightness() < 128))
        return false;
    }
  return true;
}

// Both pictures once they are equal (or, with tolerant, nearly equal) and drawn (not a
// blank field); the last grabs otherwise.
bool sameOnScreen(QWidget* shown, QWidget* lone, QImage* a, QImage* b, const char* keep, bool tolerant = false) {
  bool same = false;
  for (int attempt = 0; attempt < 20 && !same; ++attempt) {
    shown->repaint();
    lone->repaint();
    *a = shownPicture(shown, [](const QImage& p) { return hasInk(p); }, 5000);
    *b = shownPicture(lone, [](const QImage& p) { return hasInk(p); }, 5000);
    same = !a->isNull() && (*a == *b || (tolerant && nearlyEqual(*a, *b))) && a->size() == shown->size() && hasInk(*a);
  }
  if (const char* dir = std::getenv("OUTPUT_SCREENSHOTS")) {
    a->save(QStringLiteral("%1/%2.shown.png").arg(QString::fromLocal8Bit(dir), QLatin1String(keep)));
    b->save(QStringLiteral("%1/%2.lone.png").arg(QString::fromLocal8Bit(dir), QLatin1String(keep)));
  }
  return same;
}

void noFocus() {
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
}

TEST(OutputScreenTest, PresetBoxOfTheBinaryEditorAfterOnboardProcessing) {
  if (!onRealScreen()) GTEST_SKIP() << "no X display";
  ScreenDevice sim("sim:1", kSim1);
  ASSERT_TRUE(sim.opened);
  OutputConfigurationWidget editor(sim.device());
  editor.move(0, 0);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  auto* presets = editor.findChild<QComboBox*>(QStringLiteral("presetComboBox"));
  ASSERT_NE(presets, nullptr);
  const int onboard = presets->findText(QStringLiteral("Onboard Processing"));
  ASSERT_GE(onboard, 0);
  presets->setCurrentIndex(onboard);
  emit presets->activated(onboard);  // as the user's choice
  ASSERT_EQ(presets->currentText(), QStringLiteral("Onboard Processing"));
  noFocus();
  Lone lone(presets, [](QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItem(QStringLiteral("Onboard Processing"));
    return box;
  });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lone.window));
  noFocus();
  QImage a, b;
  EXPECT_TRUE(sameOnScreen(presets, lone.widget, &a, &b, "preset")) << "the preset box differs from a lone combo box";
  // sim:1 has no analog inputs: their rows draw nothing; below the last shown row the
  // editor is background.
  for (const char* name : {"analogInLabel", "analogIn1CheckBox", "analogIn2CheckBox", "analogIn1FreqComboBox"})
    EXPECT_FALSE(editor.findChild<QWidget*>(QLatin1String(name))->isVisible()) << name;
  int bottom = 0;
  for (QWidget* w : editor.findChildren<QWidget*>())
    if (w->isVisible() && w->parentWidget() == &editor) bottom = std::max(bottom, w->geometry().bottom());
  ASSERT_LT(bottom + 2, editor.height());
  const QImage whole = shownPicture(&editor, [](const QImage& p) { return hasInk(p); });
  const QRect below(0, bottom + 2, editor.width(), editor.height() - bottom - 2);
  const QRgb background = editor.palette().color(QPalette::Window).rgb();
  int other = 0;
  for (int y = below.top(); y <= below.bottom(); ++y)
    for (int x = below.left(); x <= below.right(); ++x) other += whole.pixel(x, y) != background;
  EXPECT_EQ(other, 0) << below.top() << " to " << below.bottom();
  if (const char* dir = std::getenv("OUTPUT_SCREENSHOTS")) whole.save(QString::fromLocal8Bit(dir) + "/editor.png");
}

TEST(OutputScreenTest, SentenceBoxesOfTheStringEditor) {
  if (!onRealScreen()) GTEST_SKIP() << "no X display";
  ScreenDevice sim("sim:1", kSim1);
  ASSERT_TRUE(sim.opened);
  ASSERT_TRUE(sim.device().setStringOutputMode(0x0001, 1152, 0));  // HCHDM
  OutputConfigurationPage page(sim.device());
  page.move(0, 0);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_EQ(page.currentWidget(), page.stringEditor());
  auto* ticked = page.findChild<QCheckBox*>(QStringLiteral("nmeaHCHDMCheckBox"));
  auto* unsupported = page.findChild<QCheckBox*>(QStringLiteral("nmeaTSS2CheckBox"));
  ASSERT_TRUE(ticked && unsupported);
  ASSERT_TRUE(ticked->isChecked());
  ASSERT_TRUE(ticked->isVisible());
  ASSERT_FALSE(unsupported->isEnabled());
  noFocus();
  const struct {
    QCheckBox* box;
    const char* text;
    bool checked, enabled;
    const char* keep;
  } rows[] = {{ticked, "HCHDM", true, true, "hchdm"}, {unsupported, "TSS2", false, false, "tss2"}};
  for (const auto& r : rows) {
    Lone lone(r.box, [&r](QWidget* parent) {
      auto* box = new QCheckBox(QLatin1String(r.text), parent);
      box->setChecked(r.checked);
      box->setEnabled(r.enabled);
      return box;
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lone.window));
    noFocus();
    QImage a, b;
    EXPECT_TRUE(sameOnScreen(r.box, lone.widget, &a, &b, r.keep)) << r.text;
  }
}

TEST(OutputScreenTest, ProfileFileLabelOfTheManager) {
  if (!onRealScreen()) GTEST_SKIP() << "no X display";
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  const QString file = QStringLiteral("/home/someone/a rather long folder name/with profiles for the unit/profiles.zva");
  QSettings().setValue(QStringLiteral("altFilterProfileFile"), file);
  ScreenDevice sim("sim:2", kSim2);
  ASSERT_TRUE(sim.opened);
  FilterProfileManagerDialog manager(sim.device());
  manager.move(0, 0);
  manager.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
  auto* label = manager.findChild<QLabel*>(QStringLiteral("altProfileFileLabel"));
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->text(), file);
  Lone lone(label, [label](QWidget* parent) {
    auto* l = new QLabel(label->text(), parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&lone.window));
  QImage a, b;
  // The glyphs at the start of each line come out a few shades apart in the two windows.
  EXPECT_TRUE(sameOnScreen(label, lone.widget, &a, &b, "profilefile", true)) << "the file label differs from a lone label";
  // Wrapped: taller than one line of its font.
  EXPECT_GT(label->height(), 2 * label->fontMetrics().height() - 2);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("ZORVEK_SIM", "default", 0);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("xvfb_output"));
  QCoreApplication::setApplicationName(QStringLiteral("xvfb_output"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
