// The terminal's panes driven as a user drives them: the message table with its menu,
// keys, column fitting and data dialog; the message pane and the raw pane with their
// status bars and the settings kept under their titles.
#include "rawmessagetablewidget.h"
#include "rawmessageviewerwidget.h"
#include "spinboxaction.h"
#include "userprompt.h"
#include "zvmessagedataeditdialog.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"

#include "message_test_helpers.h"
#include "terminal_test_helpers.h"

#include "zvtypes/zvdatapacket.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Finds an entry by its exact text, with any '&' included. The null result for a missing entry is
// also used to show that the raw table has no data viewer entry.
QAction* menuEntry(TerminalTableWidget& table, QString const& text) {
  for (QAction* a : table.contextMenu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// QIcon has no comparison of its own, so icons are compared as pixels, with both sides drawn at 32
// by 32.
QImage iconImage(QIcon const& icon) { return icon.pixmap(32, 32).toImage(); }
QImage fileImage(char const* path) { return QIcon(QLatin1String(path)).pixmap(32, 32).toImage(); }
constexpr char kPausePath[] = ":/orbiscope/Resources/playbackToolbar/pause-32n.png";
constexpr char kPlayPath[] = ":/orbiscope/Resources/playbackToolbar/play-32n.png";

// A user's double click: the first press selects, the second arrives as a double click.
void doubleClick(QAbstractItemView& view, QModelIndex const& index) {
  // Works in viewport coordinates, so the cell has to be scrolled into view for the click to reach
  // it.
  QPoint const at = view.visualRect(index).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
}

// Runs the column-fitting step directly, so tests decide how many inserts fall within one tick.
void tick(TerminalTableWidget& table) { QMetaObject::invokeMethod(&table, "resizeColumnsTimeout"); }

// Fills all data bytes of frame i with the low byte of i, so the frames of one call share one
// length. Each frame is destructed right after its insert, so what the table shows later cannot
// rest on it.
void insertFrames(ZvMessageTableWidget& table, int count, uint8_t mid = 0x0B, size_t dataSize = 4) {
  for (int i = 0; i < count; ++i) {
    ZvMessage m = terminalFrame(mid, std::vector<uint8_t>(dataSize, uint8_t(i)));
    table.insert(m);
    ZvMessage_destruct(&m);
  }
}

// Types a limit into a spin box; returns once the text is in, before editing finishes.
void typeLimit(QSpinBox* box, QString const& text) {
  // The old digits must go first, or the new ones would be added to them.
  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  QTest::keyClicks(box, text);
}

class PanesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    terminalTestApplication();
    // The two names decide the path of the settings file, and iniPath() repeats them; change them
    // together.
    QCoreApplication::setOrganizationName("ZorvekTest");
    QCoreApplication::setApplicationName("panes");
  }
  void SetUp() override {
    // The directory belongs to the fixture and is new for each test. The path has to be set before
    // the first QSettings object, so that no test reads or writes the user's own settings.
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings().clear();
    // Plain can be decoded, while Config has a name but no data format. Other mids are undefined
    // here.
    table = readDefinitions(
        "mid,Plain,0B,<4,uint32,,A>\n"
        "mid,Config,30,\n");
  }
  QString iniPath() const { return dir.path() + "/ZorvekTest/panes.conf"; }

  QTemporaryDir dir;
  std::unique_ptr<ZvMessagesStructure> table;
};

// Column fitting, tick by tick: the forced fits after the 1st, 10th, 100th, 1000th
// insert and after a longer message; fixed widths at 10 or more inserts a tick.
TEST_F(PanesTest, ColumnsAreFittedOnlyWhenAsked) {
  ZvMessageTableWidget widget(*table);
  widget.resize(800, 300);
  widget.show();
  int const data = ZvMessageTableModel::DataColumn;
  // A squeezed data column (to the header's minimum) grows back to its contents only when a
  // fit happens at the tick, or while the header follows the contents.
  auto fitted = [&](int inserts, size_t size) {
    // The header raises a width of 3 to its minimum section size, so any wider column afterwards
    // proves that the contents were measured.
    widget.setColumnWidth(data, 3);
    insertFrames(widget, inserts, 0x0B, size);
    tick(widget);
    return widget.columnWidth(data) > widget.horizontalHeader()->minimumSectionSize();
  };
  insertFrames(widget, 12);  // the 1st and 10th entries ask for a fit; the mode stays
  tick(widget);
  EXPECT_EQ(widget.resizeMode(), QHeaderView::ResizeToContents);
  // After a power of ten the longest size starts again, so the next message is longer.
  struct Step {
    char const* what;
    // The counts add up from the 12 entries above: 40, 70, 100, 130, 160, 172, 184, 1000, 1003,
    // 1006. The steps work only in this order, as a fit depends on the total and on the longest
    // message so far.
    int inserts;
    size_t size;
    bool fit;
    QHeaderView::ResizeMode mode;
  } const steps[] = {
      {"fast stream: fitted once, then fixed (13..40)", 28, 4, true, QHeaderView::Fixed},
      {"steady fast stream (41..70)", 30, 4, false, QHeaderView::Fixed},
      {"count reaches 100", 30, 4, true, QHeaderView::Fixed},
      {"first after 100", 30, 4, true, QHeaderView::Fixed},
      {"131..160", 30, 4, false, QHeaderView::Fixed},
      {"a longer message", 12, 5, true, QHeaderView::Fixed},
      {"same length again", 12, 5, false, QHeaderView::Fixed},
      {"count reaches 1000", 1000 - 184, 4, true, QHeaderView::Fixed},
      {"slow after 1000: the first is longer", 3, 4, true, QHeaderView::Fixed},
      {"slow: back to following the contents", 3, 4, true, QHeaderView::ResizeToContents},
  };
  for (Step const& s : steps) {
    EXPECT_EQ(fitted(s.inserts, s.size), s.fit) << s.what;
    EXPECT_EQ(widget.resizeMode(), s.mode) << s.what;
  }
  EXPECT_EQ(widget.tableModel().numberOfEntries(), 1006u);
  EXPECT_EQ(widget.horizontalHeader()->sectionResizeMode(data), QHeaderView::ResizeToContents);
}

// The table keeps the size of each cell it has measured. Through growth, the row limit,
// lowering it, a changed display choice, the view's font and width, clearing and the raw
// table, every column's fit equals Qt's own fresh measurement (a plain delegate on the same
// view), and the hidden row header follows the rows: one section of the same height per
// held entry, the newest at the top.
TEST_F(PanesTest, StoredCellSizesAndRowsFollowTheEntries) {
  ZvMessageTableWidget widget(*table);
  widget.resize(800, 300);
  widget.show();
  RawMessageTableWidget raw;
  raw.resize(500, 200);
  raw.show();
  auto check = [](TerminalTableWidget& view, char const* what) {
    QAbstractItemModel* const model = view.model();
    QAbstractItemView& item = view;  // the fit of a column is public there
    int const columns = model->columnCount();
    std::vector<int> stored;
    // Taken while the table's own delegate is still in place; these are the stored sizes under
    // test.
    for (int c = 0; c < columns; ++c) stored.push_back(item.sizeHintForColumn(c));
    // Kept so it can be put back. The plain delegate lives only in this lambda and must not stay
    // on the view after it returns.
    QAbstractItemDelegate* const own = view.itemDelegate();
    QStyledItemDelegate plain;
    view.setItemDelegate(&plain);
    for (int c = 0; c < columns; ++c) EXPECT_EQ(stored[size_t(c)], item.sizeHintForColumn(c)) << what << ", column " << c;
    view.setItemDelegate(own);
    QHeaderView const* rows = view.verticalHeader();
    int const n = model->rowCount();
    EXPECT_EQ(rows->count(), n) << what;
    if (n > 0) {
      int const height = view.rowHeight(0);  // one height for every row
      EXPECT_GT(height, 0) << what;
      EXPECT_EQ(rows->length(), height * n) << what;
      // Measured from row 0, so the check also holds when the view is scrolled.
      for (int r = 0; r < n; ++r) EXPECT_EQ(view.rowViewportPosition(r) - view.rowViewportPosition(0), height * r) << what;
      EXPECT_EQ(view.rowAt(view.rowViewportPosition(0) + height / 2), 0) << what;
    }
  };
  struct Step {
    char const* what;
    std::function<void()> act;
    // The rows held after the step, which builds on the ones before: 5, then 45, then 48; 7 after
    // lowering the limit, and 7 + 20 = 27 after raising it.
    size_t rows;
  } const steps[] = {
      {"first entries", [&] { insertFrames(widget, 5); }, 5},
      {"measured once, then more", [&] { insertFrames(widget, 40, 0x0B, 9); }, 45},
      {"an entry without a definition", [&] { insertFrames(widget, 3, 0x42, 2); }, 48},
      {"at the limit, the oldest dropped",
       [&] {
         // With 48 rows held, 30 more make 78, so the limit of 50 drops the 28 oldest.
         widget.setMaxNumberOfRows(50);
         insertFrames(widget, 30, 0x0B, 4);
       },
       50},
      {"limit lowered", [&] { widget.setMaxNumberOfRows(7); }, 7},
      {"limit raised, more entries", [&] { widget.setMaxNumberOfRows(100); insertFrames(widget, 20, 0x0B, 14); }, 27},
      {"raw data instead of decoded", [&] { widget.setHumanReadableData(false); }, 27},
      {"the date shown", [&] { widget.setShowDate(true); }, 27},
      {"a larger font", [&] { widget.setFont(QFont(QStringLiteral("DejaVu Sans"), 16)); }, 27},
      {"a narrow view", [&] { widget.resize(90, 300); }, 27},
      {"cleared", [&] { widget.clear(); }, 0},
      {"after clearing", [&] { insertFrames(widget, 4, 0x0B, 1); }, 4},
  };
  for (Step const& s : steps) {
    s.act();
    EXPECT_EQ(widget.numberOfRows(), s.rows) << s.what;
    check(widget, s.what);
  }
  // Every second block is one x-run, growing from 3 to 13 characters, so the widest text changes
  // along the way.
  for (int i = 0; i < 12; ++i) raw.insert(terminalBlock(i % 2 ? "$GPGGA,1*00" : std::string(3 + i, 'x')));
  check(raw, "raw blocks");
  raw.setMaxNumberOfRows(5);
  // Its leading zero byte makes this block show as hex, which brings a new kind of text into a
  // table already at its limit.
  raw.insert(terminalBlock(std::string("\0\x01\x02", 3)));
  check(raw, "raw blocks at a lower limit");
}

TEST_F(PanesTest, CopiesTheSelectedRowsByKeyAndMenu) {
  ZvMessageTableWidget widget(*table);
  widget.show();
  insertFrames(widget, 3);
  widget.selectRow(0);
  // Rows 0 and 2 are selected and row 1 is not, so the copy must hold entries 2 and 0 and skip
  // entry 1.
  widget.selectionModel()->select(widget.model()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  struct {
    Qt::KeyboardModifiers modifiers;
  } const keys[] = {{Qt::ControlModifier}, {Qt::ControlModifier | Qt::ShiftModifier}};
  for (auto const& k : keys) {
    // Emptied first, so text left by the previous key cannot pass the checks.
    QApplication::clipboard()->clear();
    QTest::keyClick(&widget, Qt::Key_C, k.modifiers);
    QStringList const lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // At least, not exactly: cells such as "FA FF" contain spaces of their own. The csv copy below
    // can be split exactly at ", ".
    EXPECT_EQ(lines[0].split(' ').size() >= ZvMessageTableModel::kColumnCount, true) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(", "));
  }
  menuEntry(widget, "Copy to Clipboard (csv)")->trigger();
  QStringList const lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1].split(", ").size(), ZvMessageTableModel::kColumnCount) << lines[1].toStdString();
  EXPECT_TRUE(lines[0].startsWith("2, ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("0, ")) << lines[1].toStdString();
}

TEST_F(PanesTest, DoubleClickOpensTheDataOnlyWhereItDecodes) {
  ZvMessageTableWidget widget(*table);
  widget.resize(600, 300);
  widget.show();
  ZvMessage rows[] = {terminalFrame(0x0C, {1, 2}), terminalFrame(0x30), terminalFrame(0x0B, {0, 0, 1, 2})};
  for (ZvMessage& m : rows) widget.insert(m);
  // The dialogs are found as children of the table.
  auto dialogs = [&] { return widget.findChildren<ZvMessageDataEditDialog*>(); };
  // Newest first: row 0 is 0B, row 1 the data-less 30, row 2 the undefined 0C.
  for (int row : {2, 1}) {
    doubleClick(widget, widget.model()->index(row, 1));
    EXPECT_TRUE(dialogs().isEmpty()) << row;
  }
  doubleClick(widget, widget.model()->index(0, 1));
  ASSERT_EQ(dialogs().size(), 1);
  // Becomes null by itself when the dialog is deleted, which the end of the test checks.
  QPointer<ZvMessageDataEditDialog> dialog = dialogs().first();
  EXPECT_EQ(dialog->windowTitle(), "View Data Field");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  EXPECT_EQ(dialog->data(), hexBytes("00 00 01 02"));
  dialog->close();
  // A deferred deletion waits for an event loop, and none runs here, so it is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
  for (ZvMessage& m : rows) ZvMessage_destruct(&m);
}

TEST_F(PanesTest, DataPacketIsListedAsLiveData) {
  // The installed definitions are needed here because the fixture's small table has no entry for
  // data packets.
  ZvMessagesStructure installed;
  installed.read();
  ZvMessageTableWidget widget(installed);
  ZvDataPacket packet;
  ZvDataPacket_construct(&packet);
  // Most significant byte first: 01 2C is 256 + 44 = 300, the value looked for in the data cell.
  uint8_t const counter[] = {0x01, 0x2C};
  ZvDataPacket_setItem(&packet, 0x1020, counter, 2);
  widget.insert(packet);
  // Destructed before any cell is read, so the row must stand without the packet.
  ZvDataPacket_destruct(&packet);
  QAbstractItemModel const& model = widget.tableModel();
  EXPECT_EQ(model.index(0, ZvMessageTableModel::MidColumn).data().toString(), "LiveData");
  QString const data = model.index(0, ZvMessageTableModel::DataColumn).data().toString();
  EXPECT_TRUE(data.contains("Packet Counter")) << data.toStdString();
  EXPECT_TRUE(data.contains("300")) << data.toStdString();
  widget.setHumanReadableMid(false);
  EXPECT_EQ(model.index(0, ZvMessageTableModel::MidColumn).data().toString(), "36");
}

TEST_F(PanesTest, MessagePaneFollowsItsTableBothWays) {
  ZvMessageViewerWidget pane("Sent to device", *table);
  pane.show();
  ZvMessageTableWidget& widget = *pane.table();
  // A new installation.
  EXPECT_EQ(widget.maxNumberOfRows(), 10000u);
  auto* mid = pane.findChild<QCheckBox*>("humanReadableMidCheckBox");
  auto* data = pane.findChild<QCheckBox*>("humanReadableDataCheckBox");
  auto* date = pane.findChild<QCheckBox*>("showDateCheckBox");
  ASSERT_TRUE(mid && data && date);
  EXPECT_TRUE(mid->isChecked() && data->isChecked() && !date->isChecked());
  EXPECT_EQ(pane.countLabel()->text(), "0 messages");
  EXPECT_EQ(pane.bufferedLabel()->text(), "0 / 10000 buffered");
  EXPECT_FALSE(pane.rateLabel()->isVisible());

  // Check boxes and menu entries, both ways.
  struct {
    QCheckBox* box;
    char const* entry;
  } const pairs[] = {{mid, "Human Readable MID Field"}, {data, "Human Readable Data Field"}, {date, "Show Date"}};
  for (auto const& p : pairs) {
    QAction* action = menuEntry(widget, p.entry);
    ASSERT_TRUE(action) << p.entry;
    bool const was = p.box->isChecked();
    EXPECT_EQ(action->isChecked(), was) << p.entry;
    // The click must carry the menu entry along, and triggering the entry must carry the box back.
    // Each pair ends as it began, which the check after the loop uses.
    QTest::mouseClick(p.box, Qt::LeftButton);
    EXPECT_EQ(action->isChecked(), !was) << p.entry;
    action->trigger();
    EXPECT_EQ(p.box->isChecked(), was) << p.entry;
  }
  EXPECT_TRUE(widget.humanReadableMid() && widget.humanReadableData() && !widget.showDate());

  // Pause from the button, resume from the menu.
  QAction* pauseEntry = menuEntry(widget, "&Pause");
  QAction* resumeEntry = menuEntry(widget, "&Resume");
  EXPECT_TRUE(pauseEntry->isEnabled() && !resumeEntry->isEnabled());
  // The icon shows what a click will do next: pause while running, play while paused.
  EXPECT_EQ(iconImage(pane.pauseResumeButton()->icon()), fileImage(kPausePath));
  QTest::mouseClick(pane.pauseResumeButton(), Qt::LeftButton);
  EXPECT_TRUE(widget.isPaused());
  EXPECT_TRUE(!pauseEntry->isEnabled() && resumeEntry->isEnabled());
  EXPECT_EQ(iconImage(pane.pauseResumeButton()->icon()), fileImage(kPlayPath));
  // Sent while paused, so these two are dropped. The later count of 3 messages and the rate of 3
  // leave them out.
  insertFrames(widget, 2);
  EXPECT_EQ(widget.numberOfRows(), 0u);
  resumeEntry->trigger();
  EXPECT_TRUE(pauseEntry->isEnabled() && !resumeEntry->isEnabled());
  EXPECT_EQ(iconImage(pane.pauseResumeButton()->icon()), fileImage(kPausePath));

  // The limit takes effect when editing finishes.
  insertFrames(widget, 3);
  QSpinBox* box = widget.maxNumberOfRowsAction()->spinBox();
  EXPECT_EQ(box->value(), 10000);
  // Typing alone must not apply the limit, or a half-typed number would already throw rows away.
  typeLimit(box, "2");
  EXPECT_EQ(widget.maxNumberOfRows(), 10000u);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(widget.maxNumberOfRows(), 2u);
  EXPECT_EQ(pane.bufferedLabel()->text(), "2 / 2 buffered");
  EXPECT_EQ(pane.countLabel()->text(), "3 messages");

  // The rate is written while hidden; shown, it sits between the buffered label and the button.
  QMetaObject::invokeMethod(const_cast<ZvMessageTableModel*>(&widget.tableModel()), "oneSecondTimerUpdate");
  EXPECT_EQ(pane.rateLabel()->text(), "3 /s");
  EXPECT_FALSE(pane.rateLabel()->isVisible());
  // Done twice to check that showing a label already shown leaves it in place.
  for (int i = 0; i < 2; ++i) {
    pane.enablePacketsPerSecondDisplay(true);
    // Positions are valid only after the status bar has been laid out again.
    pane.statusBar()->layout()->activate();
    QApplication::processEvents();
    EXPECT_TRUE(pane.rateLabel()->isVisible());
    int const x = pane.rateLabel()->mapTo(&pane, QPoint()).x();
    EXPECT_GT(x, pane.bufferedLabel()->mapTo(&pane, QPoint()).x());
    EXPECT_LT(x, pane.pauseResumeButton()->mapTo(&pane, QPoint()).x());
  }
  pane.enablePacketsPerSecondDisplay(false);
  EXPECT_FALSE(pane.rateLabel()->isVisible());
}

// What the panes leave in the settings, read back by Python's configparser; a damaged
// limit written by Python reads as 0 and the pane keeps working.
TEST_F(PanesTest, SettingsUnderTheTitleReadBackOutsideQt) {
  {
    // Both panes use the same title and so the same keys. Each writes its settings when destroyed,
    // so the 7 and the date choice of the first are replaced by the second's 250 and defaults.
    auto first = std::make_unique<ZvMessageViewerWidget>("Other messages (e.g. errors)", *table);
    auto second = std::make_unique<ZvMessageViewerWidget>("Other messages (e.g. errors)", *table);
    first->table()->setMaxNumberOfRows(7);
    first->table()->setShowDate(true);
    second->table()->setMaxNumberOfRows(250);
    second->table()->setHumanReadableMid(false);
    first.reset();
    second.reset();  // destroyed last: it decides
    RawMessageViewerWidget raw("Received from device");
    raw.table()->setMaxNumberOfRows(500);
  }
  // Qt writes a blank in a key as %20, so the keys are unquoted. Interpolation is off because '%'
  // would have a meaning of its own, and optionxform keeps the capitals in the key names.
  std::string const script =
      "import configparser, urllib.parse\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(\"" + iniPath().toStdString() + "\")\n"
      "d = {urllib.parse.unquote(k): v for k, v in c[\"General\"].items()}\n"
      "t = \"Other messages (e.g. errors)\"\n"
      "print(d[t + \"_maxNumberOfRows\"], d[t + \"_humanReadableMid\"], d[t + \"_humanReadableData\"],"
      " d[t + \"_showDate\"], d[\"Received from device_maxNumberOfRows\"])\n";
  std::string quoted;
  // Within single quotes a shell cannot escape a quote, so each one closes the string, adds an
  // escaped quote and opens the string again.
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  EXPECT_EQ(python(quoted), "250 false true false 500");

  python("import configparser\n"
         "p = \"" + iniPath().toStdString() + "\"\n"
         "c = configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform = str\n"
         "c.read(p)\n"
         "c[\"General\"][\"Data%20packets_maxNumberOfRows\"] = \"abc\"\n"
         "c[\"General\"][\"Received%20from%20device_maxNumberOfRows\"] = \"abc\"\n"
         "c.write(open(p, \"w\"), space_around_delimiters=False)\n");
  // Built after the file was rewritten, so both panes start from the damaged values.
  ZvMessageViewerWidget pane("Data packets", *table);
  RawMessageViewerWidget raw("Received from device");
  // A value that is present but unreadable gives 0, unlike a missing one, which gives the default
  // of 10000.
  EXPECT_EQ(pane.table()->maxNumberOfRows(), 0u);
  EXPECT_EQ(raw.table()->maxNumberOfRows(), 0u);
  insertFrames(*pane.table(), 2);
  ZvByteArray block = terminalBlock("$HEHDT,1.0,T*00\r\n");
  raw.table()->insert(block);
  ZvArray_destruct(&block);
  EXPECT_EQ(pane.countLabel()->text(), "2 messages");
  EXPECT_EQ(pane.bufferedLabel()->text(), "0 / 0 buffered");
  EXPECT_EQ(raw.countLabel()->text(), "1 messages ");
  EXPECT_EQ(raw.bufferedLabel()->text(), "0 / 0 buffered ");
}

// Also run by ctest under LC_ALL=de_DE.UTF-8, where the system locale itself is German.
TEST_F(PanesTest, CountsAreNotGroupedInAnyLocale) {
  // Without this check, a machine lacking the German locale would pass the run without having
  // tested it.
  if (qgetenv("LC_ALL").startsWith("de_DE")) ASSERT_EQ(QLocale::system().language(), QLocale::German);
  // Keeps the default locale, which is shared by the whole process, to put it back at the end.
  QLocale const before;
  struct Case {
    char const* what;
    QLocale locale;
  } const cases[] = {
      {"the system's locale", QLocale::system()},
      {"German set as the default", QLocale(QLocale::German, QLocale::Germany)},
  };
  for (Case const& c : cases) {
    // Set before the pane is built, so the labels made in its constructor are covered as well.
    QLocale::setDefault(c.locale);
    // A German locale groups the digits by itself.
    if (c.locale.language() == QLocale::German) EXPECT_EQ(QLocale().toString(12345), "12.345") << c.what;
    ZvMessageViewerWidget pane("Data packets", *table);
    // Above 12345, so that every entry is kept and both numbers of the buffered label are long
    // enough to be grouped.
    pane.table()->setMaxNumberOfRows(20000);
    insertFrames(*pane.table(), 12345);
    EXPECT_EQ(pane.countLabel()->text(), "12345 messages") << c.what;
    EXPECT_EQ(pane.bufferedLabel()->text(), "12345 / 20000 buffered") << c.what;
  }
  QLocale::setDefault(before);
}

TEST_F(PanesTest, RawPaneButtonMenuLimitAndKeys) {
  // Held by pointer so the pane can be destroyed within the test, before the settings are read.
  std::unique_ptr<RawMessageViewerWidget> pane = std::make_unique<RawMessageViewerWidget>("Received from device");
  pane->show();
  RawMessageTableWidget& widget = *pane->table();
  EXPECT_EQ(pane->countLabel()->text(), "0 messages ");
  EXPECT_EQ(pane->bufferedLabel()->text(), "0 / 10000 buffered ");
  QAction* pauseEntry = menuEntry(widget, "&Pause");
  QAction* resumeEntry = menuEntry(widget, "&Resume");
  ASSERT_TRUE(pauseEntry && resumeEntry && menuEntry(widget, "&Clear"));
  EXPECT_EQ(menuEntry(widget, "View Data Field"), nullptr);
  EXPECT_TRUE(pauseEntry->isEnabled() && !resumeEntry->isEnabled());
  EXPECT_EQ(iconImage(pane->pauseResumeButton()->icon()), fileImage(kPausePath));
  // One click pauses and the next resumes. The two menu entries must swap and the icon must follow
  // each time.
  for (bool paused : {true, false}) {
    QTest::mouseClick(pane->pauseResumeButton(), Qt::LeftButton);
    EXPECT_EQ(widget.isPaused(), paused);
    EXPECT_EQ(pauseEntry->isEnabled(), !paused);
    EXPECT_EQ(resumeEntry->isEnabled(), paused);
    EXPECT_EQ(iconImage(pane->pauseResumeButton()->icon()), fileImage(paused ? kPlayPath : kPausePath));
  }

  for (char const* text : {"$GPZDA,1*00\r\n", "$HEHDT,2*00\r\n", "$GPGGA,3*00\r\n"}) {
    ZvByteArray block = terminalBlock(text);
    widget.insert(block);
    ZvArray_destruct(&block);
  }
  QSpinBox* box = widget.maxNumberOfRowsAction()->spinBox();
  typeLimit(box, "500");
  // Leaving the box and coming back before Enter means editing may finish twice; the limit must
  // still be 500.
  box->clearFocus();
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Enter);
  EXPECT_EQ(widget.maxNumberOfRows(), 500u);
  EXPECT_EQ(pane->bufferedLabel()->text(), "3 / 500 buffered ");

  QSignalSpy doubleClicks(&widget, &QAbstractItemView::doubleClicked);
  doubleClick(widget, widget.model()->index(0, 2));
  // The raw table passes on no double click, matching the lack of a data viewer in its menu.
  EXPECT_EQ(doubleClicks.count(), 0);

  // With three blocks held, row 1 is entry 1, the $HEHDT text expected below.
  widget.selectRow(1);
  for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
    QApplication::clipboard()->clear();
    QTest::keyClick(&widget, Qt::Key_C, m);
    QString const text = QApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith("1 ")) << text.toStdString();
    EXPECT_TRUE(text.contains("$HEHDT,2*00")) << text.toStdString();
    EXPECT_FALSE(text.contains(", "));
  }
  // Destroying the pane writes its limit, which a new QSettings object then reads back.
  pane.reset();
  EXPECT_EQ(QSettings().value("Received from device_maxNumberOfRows").toULongLong(), 500u);
}

}  // namespace
