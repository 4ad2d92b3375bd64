// The message window, the blinking label and the main window's small widgets and
// dialogs, driven offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "blinkinglabel.h"
#include "brio_test_helpers.h"
#include "messagewindow.h"
#include "userprompt_test_helpers.h"
#include "orbiscope.h"
#include "qtapp_environment.h"
#include "shellwidgets.h"

// Checks each widget through what it exposes: model rows, clipboard text, grabbed pixels, icon
// cache keys and dialog results. Widgets that run on a timer are mostly stepped by calling their
// tick method directly, with a bounded wait where the timer or event loop itself is under test.
// The message tests build on the model putting the newest line at row 0, so a line's row grows
// with every later addition. The sync dialog tests write settings to a simulated master and hold
// or release its wrapper to change the answer. The clipboard and the settings store outlive a
// single test, so tests that depend on them clear them first.
static void initShellResources() { Q_INIT_RESOURCE(orbiscope); }

namespace {

// An index outside the model yields an invalid variant and so an empty string; tests for a missing
// row therefore ask data() itself.
QString row(const QAbstractItemModel& m, int r) { return m.data(m.index(r, 0)).toString(); }

// Asks the system's date program, so the model's stamp is compared with a clock text made outside
// Qt. The result has 21 characters: 10 for the date, 3 for the separator, 8 for the time.
// trimmed() drops the program's line feed.
QString dateNow() {
  QProcess date;
  date.start(QStringLiteral("date"), {QStringLiteral("+%d.%m.%Y - %H:%M:%S")});
  EXPECT_TRUE(date.waitForFinished(10000));
  return QString::fromUtf8(date.readAllStandardOutput()).trimmed();
}

// One message more than the cap: row r holds text(1001 - r), so row 999 holds text2 and text1 has
// dropped out. nrOfMessages counts the rows held, messageCount all that were ever added.
TEST(MessageWindowModelTest, CapsAtThousandNewestFirstAndNumberingSurvivesClear) {
  MessageWindowModel model;
  for (int i = 1; i <= 1001; ++i) model.addMessage(QString("text%1").arg(i));
  EXPECT_EQ(model.rowCount(), 1000);
  EXPECT_EQ(model.nrOfMessages(), 1000u);
  EXPECT_EQ(model.messageCount(), 1001u);
  EXPECT_TRUE(row(model, 0).endsWith(" -> text1001"));
  EXPECT_TRUE(row(model, 999).endsWith(" -> text2"));  // key 1 is gone
  EXPECT_FALSE(model.data(model.index(1000, 0)).isValid());
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
  EXPECT_EQ(model.columnCount(), 1);
  // A flat table has no rows below a valid parent, as Qt requires of table models.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
  model.addMessage("after");
  EXPECT_EQ(model.rowCount(), 1);
  // 1001 before the clear plus this one: the running number does not restart.
  EXPECT_EQ(model.messageCount(), 1002u);
  EXPECT_TRUE(row(model, 0).endsWith(" -> after"));
}

TEST(MessageWindowModelTest, TimeStampAgreesWithDateAndTextIsKeptUnchanged) {
  // Markup, a tab, a non-ASCII dash, placeholders and a literal backslash-n: each would change if
  // the text were rendered, formatted or unescaped on its way in.
  const QString text = QString::fromUtf8("<b>bold</b> & \t tab \xE2\x80\x94 %1 %s \\n");
  MessageWindowModel model;
  bool compared = false;
  for (int attempt = 0; attempt < 2 && !compared; ++attempt) {
    // The message is added between two readings of the clock. When both are equal, the stamp must
    // lie in that same second; on a second attempt row 0 is again the message just added.
    const QString before = dateNow();
    model.addMessage(text);
    const QString after = dateNow();
    if (before != after) continue;  // a second boundary: once more
    compared = true;
    const QString line = row(model, 0);
    // The line splits at fixed offsets: 21 characters of date and time, then 8 for a dot, three
    // millisecond digits and the arrow with its spaces, so the text starts at 29.
    EXPECT_EQ(line.left(21), before);
    EXPECT_TRUE(QRegularExpression("^\\.\\d{3} -> $").match(line.mid(21, 8)).hasMatch()) << line.toStdString();
    EXPECT_EQ(line.mid(29), text);
  }
  // Fails the test if both attempts straddled a second, instead of passing with nothing compared.
  EXPECT_TRUE(compared);
}

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(600, 300);
    window.show();
    for (int i = 1; i <= 5; ++i) window.addMessage(QString("line %1").arg(i));
  }
  QString text(int r) const { return row(*window.model(), r); }
  // Each row is added to the selection already there, one call per row, so the order of the list
  // is the order of selecting.
  void select(std::initializer_list<int> rows) {
    for (int r : rows)
      window.selectionModel()->select(window.model()->index(r, 0), QItemSelectionModel::Select);
  }
  MessageWindow window;
};

TEST_F(MessageWindowTest, SelectedLineKeepsItsTextThroughAdditionsAndCopies) {
  select({2});
  const QString picked = text(2);
  ASSERT_TRUE(picked.endsWith("line 3"));
  // Twenty additions push the line from row 2 to row 22. The selection follows only if the model
  // announces its inserted rows; a model reset would drop it.
  for (int i = 0; i < 20; ++i) window.addMessage(QString("more %1").arg(i));
  const QModelIndexList selected = window.selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.first().data().toString(), picked);
  // Emptied first, so that text left over from before cannot pass for the copy.
  QApplication::clipboard()->clear();
  QTest::keySequence(&window, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), picked);
}

TEST_F(MessageWindowTest, ThreeLinesCopyInSelectionOrderJoinedByLineFeeds) {
  select({4, 0, 2});
  QStringList expected;
  // The expected order is read from the selection model, not sorted by row, because that is the
  // order the copy has to keep.
  for (const QModelIndex& i : window.selectionModel()->selectedIndexes()) expected << i.data().toString();
  ASSERT_EQ(expected.size(), 3);
  QTest::keySequence(&window, QKeySequence::Copy);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_EQ(copied, expected.join('\n'));
  EXPECT_EQ(copied.count('\n'), 2);
  EXPECT_FALSE(copied.endsWith('\n'));
  // An empty selection clears the clipboard's text.
  window.selectionModel()->clearSelection();
  QTest::keySequence(&window, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST_F(MessageWindowTest, ArrowKeysMoveNothingAndClearActionEmpties) {
  // Row 1 has lines above and below it, so no key is held back merely by an edge of the table.
  window.setCurrentIndex(window.model()->index(1, 0));
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End}) QTest::keyClick(&window, key);
  EXPECT_EQ(window.currentIndex().row(), 1);
  QList<QAction*> actions = window.findChildren<QAction*>();
  QStringList names;
  for (QAction* a : actions) names << a->text();
  ASSERT_TRUE(names.contains("&Clear") && names.contains("&Copy"));
  for (QAction* a : actions)
    if (a->text() == "&Clear") a->trigger();
  EXPECT_EQ(window.model()->rowCount(), 0);
  // Clearing removes the rows but leaves the running count at 5.
  EXPECT_EQ(window.messageModel()->messageCount(), 5u);
  // The grab test below measures its bands in steps of this row height.
  EXPECT_EQ(window.verticalHeader()->defaultSectionSize(), 16);
  EXPECT_EQ(window.font().family(), QString("Courier New"));
}

// Rows of a grab: which 1 px rows carry ink (anything but the base colour) and which are
// mostly highlight.
struct GrabRows {
  // Both vectors have one entry per pixel row of the image, so index y means the same row in each.
  std::vector<bool> ink, highlight;
};

// Paints the viewport into an image and sorts each pixel row by comparing its colours with the
// window's palette.
GrabRows grabRows(MessageWindow& window, const char* saveAs) {
  // Lets pending layout and scroll work finish, so the grab shows the rows as they stand after the
  // last change.
  QTest::qWait(0);
  QCoreApplication::processEvents();
  // In this format every pixel reads as opaque, so it can be compared directly with the palette's
  // rgb() values.
  const QImage image = window.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QByteArray folder = qgetenv("SHELL_GRAB_DIR");
  if (!folder.isEmpty()) image.save(QString::fromLocal8Bit(folder) + "/" + saveAs);
  const QPalette p = window.palette();
  const QRgb base = p.color(QPalette::Active, QPalette::Base).rgb();
  // Both highlight colours count, since the window may or may not be the active one when it is
  // grabbed.
  const QRgb marks[] = {p.color(QPalette::Active, QPalette::Highlight).rgb(),
                        p.color(QPalette::Inactive, QPalette::Highlight).rgb()};
  GrabRows rows;
  for (int y = 0; y < image.height(); ++y) {
    int ink = 0, mark = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      ink += c != base;
      mark += c == marks[0] || c == marks[1];
    }
    rows.ink.push_back(ink > 0);
    // A quarter of the width is enough because glyph pixels cover part of the highlight; at 600
    // pixels a row needs more than 150.
    rows.highlight.push_back(mark > image.width() / 4);
  }
  return rows;
}

// Under xvfb-run (QT_QPA_PLATFORM=xcb) this grabs a real window; SHELL_GRAB_DIR keeps the
// images.
TEST_F(MessageWindowTest, GrabShowsFiveSixteenPixelLinesAndTheHighlightFollowsItsLine) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  GrabRows rows = grabRows(window, "messagewindow-five.png");
  // The loops below index pixel rows 0 to 79 without a check, so a shorter image has to end the
  // test here.
  ASSERT_GT(rows.ink.size(), 100u);
  for (int band = 0; band < 5; ++band) {
    bool inked = false;
    for (int y = band * 16; y < band * 16 + 16; ++y) inked |= rows.ink[y];
    EXPECT_TRUE(inked) << band;
  }
  // Five lines of 16 pixels end at row 79; from 80 on only the base colour may appear.
  for (size_t y = 80; y < rows.ink.size(); ++y) ASSERT_FALSE(rows.ink[y]) << y;

  window.setFocus();
  window.selectionModel()->select(window.model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
  const QString picked = text(1);
  // Three additions move the selected line from row 1 to row 4, which is pixel rows 64 to 79.
  for (int i = 0; i < 3; ++i) window.addMessage(QString("later %1").arg(i));
  ASSERT_EQ(text(4), picked);
  rows = grabRows(window, "messagewindow-selected.png");
  std::vector<int> marked;
  for (size_t y = 0; y < rows.highlight.size(); ++y)
    if (rows.highlight[y]) marked.push_back(int(y));
  ASSERT_FALSE(marked.empty());
  EXPECT_GE(marked.front(), 4 * 16);
  EXPECT_LT(marked.back(), 5 * 16);
  // Twelve of the 16 pixel rows are enough, which leaves room for rows where text or an edge hides
  // the highlight.
  EXPECT_GE(marked.size(), 12u);
}

TEST(BlinkingLabelTest, BlinksWhileStartedAndRestoresVisibilityOnStop) {
  BlinkingLabel label;
  // The outer widget is never shown, so isVisible() would be false throughout; isHidden() reports
  // the inner label's own flag.
  QLabel* inner = label.label();
  label.stop();  // never started: nothing changes
  EXPECT_FALSE(inner->isHidden());
  // Hidden by hand, the label must stay hidden: stop() touches the visibility only after a
  // start().
  inner->hide();
  label.stop();
  EXPECT_TRUE(inner->isHidden());
  label.start();
  EXPECT_FALSE(inner->isHidden());
  ASSERT_NE(label.timer(), nullptr);
  EXPECT_EQ(label.timer()->interval(), 1000);
  EXPECT_TRUE(label.timer()->isActive());
  // Steps the blink by name through the meta-object instead of waiting a second for the timer; the
  // call returns false if no such slot is registered.
  ASSERT_TRUE(QMetaObject::invokeMethod(&label, "toggleVisibility"));
  EXPECT_TRUE(inner->isHidden());
  ASSERT_TRUE(QMetaObject::invokeMethod(&label, "toggleVisibility"));
  EXPECT_FALSE(inner->isHidden());
  // While blinking the flag is stored only.
  label.setVisibleOnStop(false);
  EXPECT_FALSE(inner->isHidden());
  label.stop();
  EXPECT_TRUE(inner->isHidden());
  EXPECT_FALSE(label.timer()->isActive());
  label.setVisibleOnStop(true);  // still: shown at once
  EXPECT_FALSE(inner->isHidden());
  label.setVisibleOnStop(false);
  EXPECT_TRUE(inner->isHidden());
}

TEST(BlinkingLabelTest, MinimumWidthHoldsTheText) {
  for (const QString& text : {QString("Recording"), QString("W"), QString::fromUtf8("Flushing \xE2\x80\xA6")}) {
    BlinkingLabel label(text);
    EXPECT_EQ(label.label()->text(), text);
    EXPECT_EQ(label.minimumWidth(), QFontMetrics(label.font()).boundingRect(text).width() + 5);
  }
}

TEST(ToolBarWidgetsTest, OrientationResetMethodAndDeviceSelection) {
  OrientationResetWidget reset;
  // The preselected entry is the second, "Inclination Reset", not the first. The result is the
  // entry's data, not its position: "Default Alignment" sits at index 5 but gives 7.
  EXPECT_EQ(reset.resetMethod(), 3);
  const QComboBox* box = reset.resetTypeComboBox();
  const std::vector<std::pair<QString, int>> table = {{"Heading Reset", 1},   {"Inclination Reset", 3},
                                                      {"Alignment Reset", 4}, {"Default Heading", 5},
                                                      {"Default Inclination", 6}, {"Default Alignment", 7}};
  ASSERT_EQ(box->count(), int(table.size()));
  for (int i = 0; i < box->count(); ++i) {
    EXPECT_EQ(box->itemText(i), table[i].first);
    EXPECT_EQ(box->itemData(i).toInt(), table[i].second);
  }
  reset.resetTypeComboBox()->setCurrentText("Default Alignment");
  EXPECT_EQ(reset.resetMethod(), 7);
  EXPECT_NE(reset.findChild<QLabel*>(), nullptr);
  EXPECT_EQ(reset.findChild<QLabel*>()->text(), QString("Orientation Reset Method:"));

  DeviceSelectionWidget selection;
  EXPECT_FALSE(selection.currentChecked());
  EXPECT_TRUE(selection.allDevicesButton()->isChecked());
  selection.currentDeviceButton()->click();
  EXPECT_TRUE(selection.currentChecked());
  EXPECT_FALSE(selection.allDevicesButton()->isChecked());
}

class SyncDialogTest : public BrioFixture {
 protected:
  // Sends a one-entry settings array to the device. A failed ASSERT here leaves only this helper;
  // the calling test goes on.
  void write(const BrioDeviceRequester& r, ZvSyncFunction function, uint16_t skipFirst, uint16_t skipFactor) {
    ZvSyncSettingArray settings;
    ZvSyncSetting s;
    s.line = ZV_SYNC_LINE_IN1;
    s.function = function;
    s.skipFirst = skipFirst;
    s.skipFactor = skipFactor;
    ZvArray_append(&settings, &s);
    ASSERT_TRUE(r.device()->setSyncSettings(settings)) << function << " " << skipFirst << " " << skipFactor;
  }
};

TEST_F(SyncDialogTest, NeedsTheQuestionOnlyForACountedStopRecordingOnAMaster) {
  EXPECT_FALSE(RecordingButtonConflictsWithSyncDialog::needToShowDialog(control.get()));  // no master
  EXPECT_FALSE(RecordingButtonConflictsWithSyncDialog::needToShowDialog(nullptr));
  ASSERT_TRUE(open("sim:3"));
  const ZvDeviceId master = briotestId(kSim3);
  ASSERT_EQ(control->wirelessMasterIds().count(), 1u);
  const struct {
    ZvSyncFunction function;
    uint16_t skipFirst, skipFactor;
    bool expected;
  } cases[] = {
      {ZV_SYNC_FUNCTION_STOP_RECORDING_IN, 0, 0, false},
      {ZV_SYNC_FUNCTION_STOP_RECORDING_IN, 1, 0, true},
      {ZV_SYNC_FUNCTION_STOP_RECORDING_IN, 0, 2, true},
      {ZV_SYNC_FUNCTION_START_RECORDING_IN, 1, 2, false},
  };
  {
    // Keeps the master's wrapper alive while the cases run; it is released at the closing brace,
    // which the check after the block depends on.
    BrioDeviceRequester r(*control, master);
    ASSERT_TRUE(r.isValid());
    for (const auto& c : cases) {
      write(r, c.function, c.skipFirst, c.skipFactor);
      EXPECT_EQ(RecordingButtonConflictsWithSyncDialog::needToShowDialog(control.get()), c.expected)
          << c.function << " " << c.skipFirst << " " << c.skipFactor;
    }
    // Leaves a setting that answered true above, so the false after the block can only come from
    // the released wrapper.
    write(r, ZV_SYNC_FUNCTION_STOP_RECORDING_IN, 1, 0);
  }
  // The setting stays on the device, but the master has no wrapper now: passed over.
  ASSERT_EQ(control->getExistingDevice(master), nullptr);
  EXPECT_FALSE(RecordingButtonConflictsWithSyncDialog::needToShowDialog(control.get()));
}

TEST(SyncDialogFormTest, ModalFixedSizeYesAcceptsNoRejects) {
  for (QDialogButtonBox::StandardButton which : {QDialogButtonBox::Yes, QDialogButtonBox::No}) {
    RecordingButtonConflictsWithSyncDialog dialog;
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.size(), QSize(442, 157));
    EXPECT_EQ(dialog.windowTitle(), QString("Warning: Sync enabled"));
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_TRUE(labels[0]->text().startsWith("Orbiscope detects that a StopRecording synchronization feature is enabled on one\nor more"));
    EXPECT_TRUE(labels[0]->text().endsWith("may be disturbed.\n"));
    EXPECT_EQ(labels[1]->text(), QString("Do you really want to stop the recording manually instead of using the sync trigger?"));
    for (QLabel* l : labels) EXPECT_TRUE(l->wordWrap());
    QPushButton* button = dialog.findChild<QDialogButtonBox*>()->button(which);
    ASSERT_NE(button, nullptr);
    // exec() blocks in its own event loop, so the click has to be queued before it is called.
    QTimer::singleShot(0, button, &QPushButton::click);
    EXPECT_EQ(dialog.exec(), which == QDialogButtonBox::Yes ? QDialog::Accepted : QDialog::Rejected);
  }
}

// Each call makes a new pixmap and so an icon with its own cache key; copies keep that key, which
// lets the tests tell by key which icon an action shows.
QIcon colouredIcon(Qt::GlobalColor colour) {
  QPixmap p(8, 8);
  p.fill(colour);
  return QIcon(p);
}

TEST(AnimatedIconTest, FramesCycleAndStopRestoresTheRestingIcon) {
  const QList<QIcon> frames = {colouredIcon(Qt::red), colouredIcon(Qt::green), colouredIcon(Qt::blue),
                               colouredIcon(Qt::yellow)};
  const QIcon resting = colouredIcon(Qt::black);
  AnimatedIcon animation(frames, resting);
  EXPECT_EQ(animation.interval(), 100);
  QAction action(nullptr);
  // Nothing attached: neither call has an effect.
  animation.setTemporaryIcon(colouredIcon(Qt::white));
  animation.advanceAnimation();
  EXPECT_EQ(animation.frameIndex(), 0);
  EXPECT_TRUE(action.icon().isNull());

  animation.start(&action, 20);
  EXPECT_TRUE(animation.isRunning());
  // The timer ticks on its own.
  QTRY_COMPARE_WITH_TIMEOUT(action.icon().cacheKey(), frames[0].cacheKey(), 10000);
  animation.stop();
  EXPECT_FALSE(animation.isRunning());
  EXPECT_EQ(action.icon().cacheKey(), resting.cacheKey());

  // The number of ticks the timer made is unknown, so the cycle is checked from wherever it
  // stopped. The index names the frame shown next: from 1 the five steps show frames 1, 2, 3, 0,
  // 1.
  const int first = animation.frameIndex();
  for (int tick = 0; tick < 5; ++tick) {
    animation.advanceAnimation();
    EXPECT_EQ(action.icon().cacheKey(), frames[(first + tick) % 4].cacheKey()) << tick;
  }
  // A null icon stands for the resting icon.
  animation.setTemporaryIcon(QIcon());
  EXPECT_EQ(action.icon().cacheKey(), resting.cacheKey());
  const QIcon other = colouredIcon(Qt::white);
  animation.setTemporaryIcon(other);
  EXPECT_EQ(action.icon().cacheKey(), other.cacheKey());

  // A new interval replaces the old; the frame index stays.
  const int index = animation.frameIndex();
  // A null action here does not detach the current one: the animation runs on, whereas
  // setAction(nullptr) below stops it.
  animation.start(nullptr, 250);
  EXPECT_EQ(animation.interval(), 250);
  EXPECT_TRUE(animation.isRunning());
  EXPECT_EQ(animation.frameIndex(), index);
  animation.setAnimationDisabled();
  EXPECT_FALSE(animation.isRunning());
  animation.setAnimationEnabled();
  EXPECT_TRUE(animation.isRunning());
  animation.setAction(nullptr);
  EXPECT_FALSE(animation.isRunning());
  animation.setAnimationEnabled(true);  // no action: nothing
  EXPECT_FALSE(animation.isRunning());

  AnimatedIcon empty(QList<QIcon>(), resting);
  empty.start(&action, 10);
  empty.advanceAnimation();  // no frames: nothing
  EXPECT_EQ(action.icon().cacheKey(), resting.cacheKey());
}

TEST(AnimatedIconTest, RecordButtonFramesFromResources) {
  // Qt's resource macro cannot be used inside a namespace, so the helper sits outside this one. It
  // has to run before any path starting with ":/" is opened.
  initShellResources();
  const QString base = ":/orbiscope/Resources/playbackToolbar/";
  QStringList files;
  for (int i = 1; i <= 4; ++i) files << base + QString("recording%1-32n").arg(i);
  AnimatedIcon animation(files, base + "record-32n");
  // Built from file names, the animation has no interval until start() sets one.
  EXPECT_EQ(animation.interval(), 0);
  for (const QString& f : files + QStringList{base + "record-32n"})
    EXPECT_FALSE(QPixmap(f).isNull()) << f.toStdString();
  QAction action(nullptr);
  animation.start(&action, 100);
  EXPECT_EQ(animation.interval(), 100);
  QTRY_VERIFY_WITH_TIMEOUT(!action.icon().pixmap(32).isNull(), 10000);
  animation.stop();
  EXPECT_FALSE(action.icon().pixmap(32).isNull());
}

TEST(LoadFileEventTest, LoadsOnceFromTheEventLoopAndDeletesItself) {
  ScriptedUserPrompt prompt;  // the load error's box answers at once
  QSettings settings;
  // Cleared and set before the window is built, so values stored earlier cannot reach it.
  settings.clear();
  settings.setValue("UpdateCheck/Interval", 0);
  QTemporaryDir folder;
  Orbiscope window;
  window.setCurrentDirectory(folder.path());
  const QString absent = folder.filePath("absent.ktb");
  // The event is never deleted here; the QPointer turns null once the object has destroyed itself.
  QPointer<OrbiscopeLoadFileEvent> event = new OrbiscopeLoadFileEvent(&window, absent);
  QTimer::singleShot(10, event.data(), &OrbiscopeLoadFileEvent::loadFileAndDestroySelf);
  // No event loop has run since the timer was set, so the load cannot have happened yet.
  EXPECT_FALSE(event.isNull());
  QTRY_VERIFY_WITH_TIMEOUT(event.isNull(), 10000);
  QCoreApplication::processEvents();
  int loads = 0;
  // The file does not exist, but the attempt leaves a line with its path; exactly one such line
  // means one load.
  for (const QString& line : window.messageWindowLines()) loads += line.contains(absent);
  EXPECT_EQ(loads, 1);
}

}  // namespace
