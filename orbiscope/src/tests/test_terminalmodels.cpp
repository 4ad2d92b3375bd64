// The terminal's table models: bounded, pausable stores with their counters, cells,
// time texts, copying and persistent indexes, over both the message and the raw table.
#include "rawmessagetablemodel.h"
#include "zvmessagesstructure.h"
#include "zvmessagetablemodel.h"

#include "message_test_helpers.h"
#include "terminal_test_helpers.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <time.h>

namespace {

// Gives one cell's display text. A cell outside the table and an empty one both read as an empty
// string, so tests that must tell them apart ask data() for isValid().
QString cell(QAbstractItemModel const& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

// Both models behind one interface for the tests of their shared behaviour.
struct MessageTraits {
  using Model = ZvMessageTableModel;
  // A single table without definitions serves all models from make() and, being static, outlives
  // them. With nothing to decode by, data cells fall back to hex, which content() relies on.
  static ZvMessagesStructure& definitions() {
    static ZvMessagesStructure table;
    return table;
  }
  static std::unique_ptr<Model> make() { return std::make_unique<Model>(definitions()); }
  // Message i carries the one data byte i; its data cell reads its hex.
  static void insert(Model& model, int i) { model.insert(terminalFrame(0x7E, {static_cast<uint8_t>(i)})); }
  static QString content(Model const& model, int row) { return cell(model, row, ZvMessageTableModel::DataColumn); }
  // Uses the low byte of i, so 10 reads "0A" and 266 would read the same; tests must keep i below
  // 256 to tell messages apart.
  static QString contentOf(int i) { return HexByteString::fromUInt8(static_cast<uint8_t>(i)).toString(); }
};

struct RawTraits {
  using Model = RawMessageTableModel;
  static std::unique_ptr<Model> make() { return std::make_unique<Model>(); }
  // The leading '$' matters: a block starting with a zero byte would be shown as hex, not as text.
  static void insert(Model& model, int i) { model.insert(terminalBlock("$S" + std::to_string(i) + "\r\n")); }
  static QString content(Model const& model, int row) { return cell(model, row, RawMessageTableModel::ContentColumn); }
  static QString contentOf(int i) { return QStringLiteral("$S%1\r\n").arg(i); }
};

// Runs each typed test once per traits type. Each test gets a new fixture and model, so limit,
// pause state and counters start fresh.
template <typename Traits>
class TerminalModelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { terminalTestApplication(); }
  void SetUp() override { model = Traits::make(); }
  // Inserts the contents first to first + count - 1. The number in column 0 comes from the model's
  // own counter, not from these values.
  void insert(int first, int count) {
    for (int i = first; i < first + count; ++i) Traits::insert(*model, i);
  }
  // Calls the model's once-a-second slot by name, so rate tests need no real waiting. invokeMethod
  // reports a missing slot only by returning false, hence the assertion.
  void tick() { ASSERT_TRUE(QMetaObject::invokeMethod(model.get(), "oneSecondTimerUpdate")); }
  std::unique_ptr<typename Traits::Model> model;
};

using ModelKinds = ::testing::Types<MessageTraits, RawTraits>;
TYPED_TEST_SUITE(TerminalModelTest, ModelKinds);

TYPED_TEST(TerminalModelTest, LimitKeepsTheNewestRowsFirst) {
  auto& m = *this->model;
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_FALSE(m.data(m.index(0, 0)).isValid());
  m.setMaxNumberOfRows(3);
  // The fourth insert pushes out entry 0 and leaves 3, 2 and 1 from the top, so row r holds entry
  // 3 - r. The entry count still includes the dropped one.
  this->insert(0, 4);  // A, B, C, D
  EXPECT_EQ(m.numberOfRows(), 3u);
  EXPECT_EQ(m.numberOfEntries(), 4u);
  ASSERT_EQ(m.rowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(cell(m, row, 0), QString::number(3 - row));
    EXPECT_EQ(TypeParam::content(m, row), TypeParam::contentOf(3 - row));
  }
  EXPECT_FALSE(m.data(m.index(3, 0)).isValid());
  EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);  // cells have no children
}

TYPED_TEST(TerminalModelTest, AnInsertAtTheLimitCountsButKeepsTheRowCount) {
  auto& m = *this->model;
  m.setMaxNumberOfRows(2);
  this->insert(0, 2);
  // The spies start once the table is full and so record the third insert alone: entry 2 comes,
  // entry 0 goes, the row count stays 2 and the entry count rises to 3.
  QSignalSpy rows(&m, &TerminalTableModel::numberOfRowsUpdate);
  QSignalSpy entries(&m, &TerminalTableModel::numberOfEntriesUpdate);
  this->insert(2, 1);
  EXPECT_EQ(rows.count(), 0);
  ASSERT_EQ(entries.count(), 1);
  EXPECT_EQ(entries.at(0).at(0).value<size_t>(), 3u);
  EXPECT_EQ(TypeParam::content(m, 1), TypeParam::contentOf(1));
}

TYPED_TEST(TerminalModelTest, ChangingTheLimitTrimsOnceAndSignalsOnlyChanges) {
  auto& m = *this->model;
  this->insert(0, 5);
  size_t const limit = 2;
  QSignalSpy rows(&m, &TerminalTableModel::numberOfRowsUpdate);
  QSignalSpy max(&m, &TerminalTableModel::maxNumberOfRowsUpdate);
  // Three of five rows go in one step, and the single signal carries the final 2, with no 4 or 3
  // on the way.
  m.setMaxNumberOfRows(limit);
  ASSERT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.at(0).at(0).value<size_t>(), limit);
  ASSERT_EQ(max.count(), 1);
  EXPECT_EQ(max.at(0).at(0).value<size_t>(), limit);
  EXPECT_EQ(TypeParam::content(m, 0), TypeParam::contentOf(4));
  EXPECT_EQ(TypeParam::content(m, 1), TypeParam::contentOf(3));

  m.setMaxNumberOfRows(limit);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(max.count(), 1);

  m.setMaxNumberOfRows(50);  // raising adds no rows
  EXPECT_EQ(rows.count(), 1);
  ASSERT_EQ(max.count(), 2);
  EXPECT_EQ(m.rowCount(), 2);
  EXPECT_EQ(m.numberOfEntries(), 5u);
}

TYPED_TEST(TerminalModelTest, ClearSignalsInOrderAndRestartsNumbering) {
  auto& m = *this->model;
  this->insert(0, 3);
  // Pause and limit are set before the slots are connected. They stay out of the recorded order,
  // and their surviving clear() can be checked afterwards.
  m.pause();
  m.setMaxNumberOfRows(7);
  QStringList order;
  QObject::connect(&m, &QAbstractItemModel::modelAboutToBeReset, [&] { order << "aboutToReset"; });
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { order << "reset"; });
  QObject::connect(&m, &TerminalTableModel::numberOfRowsUpdate, [&](size_t n) { order << QStringLiteral("rows %1").arg(n); });
  QObject::connect(&m, &TerminalTableModel::numberOfEntriesUpdate, [&](size_t n) { order << QStringLiteral("entries %1").arg(n); });
  QObject::connect(&m, &TerminalTableModel::entriesPerSecondUpdate, [&](size_t n) { order << QStringLiteral("rate %1").arg(n); });
  m.clear();
  // The zeroed counters are signalled between the two reset signals, so a listener to modelReset
  // has already been told of all three.
  EXPECT_EQ(order, (QStringList{"aboutToReset", "rows 0", "entries 0", "rate 0", "reset"}));
  EXPECT_TRUE(m.isPaused());
  EXPECT_EQ(m.maxNumberOfRows(), 7u);
  m.resume();
  // Content 10 gets number 0, because clear() set the numbering back.
  this->insert(10, 1);
  EXPECT_EQ(cell(m, 0, 0), "0");
}

TYPED_TEST(TerminalModelTest, PausingDropsMessagesAndZeroesTheRate) {
  auto& m = *this->model;
  QSignalSpy paused(&m, &TerminalTableModel::paused);
  QSignalSpy rate(&m, &TerminalTableModel::entriesPerSecondUpdate);
  this->insert(0, 3);
  this->tick();
  ASSERT_EQ(rate.count(), 1);
  // takeFirst() also empties the spy, so each later count starts from 0.
  EXPECT_EQ(rate.takeFirst().at(0).value<size_t>(), 3u);

  m.resume();  // running: nothing
  EXPECT_EQ(paused.count(), 0);
  // One entry is counted in the new second before the pause. pause() must signal rate 0 at once,
  // without waiting for the tick, and the second pause() must signal nothing more.
  this->insert(3, 1);
  m.pause();
  m.pause();
  ASSERT_EQ(paused.count(), 1);
  EXPECT_TRUE(paused.at(0).at(0).toBool());
  ASSERT_EQ(rate.count(), 1);
  EXPECT_EQ(rate.takeFirst().at(0).value<size_t>(), 0u);

  int layouts = 0;
  QObject::connect(&m, &QAbstractItemModel::layoutAboutToBeChanged, [&] { ++layouts; });
  QSignalSpy entries(&m, &TerminalTableModel::numberOfEntriesUpdate);
  this->insert(100, 5);
  EXPECT_EQ(layouts, 0);
  EXPECT_EQ(entries.count(), 0);
  this->tick();
  EXPECT_EQ(rate.takeFirst().at(0).value<size_t>(), 0u);  // the paused second

  m.resume();
  ASSERT_EQ(paused.count(), 2);
  EXPECT_FALSE(paused.at(1).at(0).toBool());
  // Entries 0 to 3 were taken before the pause, so this one is 4: the five dropped ones used up no
  // numbers, and the rate below counts just this one.
  this->insert(4, 1);
  EXPECT_EQ(cell(m, 0, 0), "4");
  EXPECT_EQ(TypeParam::content(m, 0), TypeParam::contentOf(4));
  this->tick();
  EXPECT_EQ(rate.takeFirst().at(0).value<size_t>(), 1u);
}

TYPED_TEST(TerminalModelTest, LimitZeroShowsNoRowsWhileCounting) {
  auto& m = *this->model;
  // Fatal reporting aborts at the first broken rule of the model interface, so getting through the
  // inserts is itself a check.
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
  m.setMaxNumberOfRows(0);
  this->insert(0, 4);
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(m.numberOfRows(), 0u);
  EXPECT_EQ(m.numberOfEntries(), 4u);
  EXPECT_FALSE(m.data(m.index(0, 0)).isValid());
  QSignalSpy rate(&m, &TerminalTableModel::entriesPerSecondUpdate);
  this->tick();
  EXPECT_EQ(rate.at(0).at(0).value<size_t>(), 4u);
  // Raising the limit brings back none of the four counted entries. The next one shows with number
  // 4, as the count went on without rows.
  m.setMaxNumberOfRows(2);
  this->insert(4, 1);
  ASSERT_EQ(m.rowCount(), 1);
  EXPECT_EQ(cell(m, 0, 0), "4");
  EXPECT_EQ(TypeParam::content(m, 0), TypeParam::contentOf(4));
}

// The model checked by Qt's own tester through everything that changes it, with a view
// and a selection holding persistent indexes.
TYPED_TEST(TerminalModelTest, PassesTheModelTesterThroughEveryChange) {
  for (bool withView : {false, true}) {
    SCOPED_TRACE(withView ? "with view" : "bare");
    // Built here because the bare pass and the pass with a view each need a fresh model. The
    // tester and the view are declared later and so are destroyed before the model they watch.
    auto model = TypeParam::make();
    auto& m = *model;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::unique_ptr<QTableView> view;
    if (withView) {
      view = std::make_unique<QTableView>();
      view->setModel(&m);
      view->resize(400, 300);
      view->show();
    }
    // Selects the top two rows and puts the current index in the last row, which is the first to
    // be pushed out. Without a view or a second row it does nothing.
    auto select = [&] {
      if (view && m.rowCount() > 1) {
        view->selectionModel()->select(QItemSelection(m.index(0, 0), m.index(1, 2)), QItemSelectionModel::Select);
        view->selectionModel()->setCurrentIndex(m.index(m.rowCount() - 1, 1), QItemSelectionModel::NoUpdate);
      }
    };
    m.setMaxNumberOfRows(4);
    for (int i = 0; i < 3; ++i) TypeParam::insert(m, i);
    select();
    // Three of four rows are in use. Entry 3 fills the table and 4 to 8 each drop the oldest, so
    // persistent indexes are both moved and invalidated.
    for (int i = 3; i < 9; ++i) TypeParam::insert(m, i);
    select();
    m.setMaxNumberOfRows(2);
    m.setMaxNumberOfRows(6);
    for (int i = 9; i < 12; ++i) TypeParam::insert(m, i);
    m.pause();
    TypeParam::insert(m, 99);
    m.resume();
    select();
    // The raw tests never compile this branch, which calls setters of the message model.
    if constexpr (std::is_same<TypeParam, MessageTraits>::value) {
      m.setHumanReadableMid(false);
      m.setHumanReadableData(false);
      m.setShowDate(true);
      select();
      m.setShowDate(true);
    }
    TypeParam::insert(m, 12);
    m.clear();
    TypeParam::insert(m, 13);
    select();
    // Takes away the one row left by entry 13, so the table becomes empty by trimming, not by a
    // reset.
    m.setMaxNumberOfRows(0);
    TypeParam::insert(m, 14);
    EXPECT_EQ(m.rowCount(), 0);
    if (view) QApplication::processEvents();
  }
}

// A selection stays on the messages the user picked while new ones arrive; one pushed
// out of the table leaves the selection.
TYPED_TEST(TerminalModelTest, SelectionStaysOnItsEntries) {
  auto& m = *this->model;
  QTableView view;
  view.setModel(&m);
  m.setMaxNumberOfRows(9);
  this->insert(0, 8);
  // Rows count from the newest. With entries 0 to 7 held, entry 5 is at row 2; after 8 to 10
  // arrive it is at row 10 - 5 = 5, and after 13 at row 8, the last of nine.
  int const row = 7 - 5;  // entry 5
  int const last = m.columnCount() - 1;
  view.selectionModel()->select(QItemSelection(m.index(row, 0), m.index(row, last)), QItemSelectionModel::Select);
  view.selectionModel()->setCurrentIndex(m.index(row, 2), QItemSelectionModel::NoUpdate);
  this->insert(8, 3);
  QString text;
  m.copyToString(view.selectionModel()->selectedIndexes(), {}, text);
  EXPECT_TRUE(text.startsWith("5 ")) << text.toStdString();
  EXPECT_TRUE(text.contains(TypeParam::contentOf(5))) << text.toStdString();
  EXPECT_EQ(view.currentIndex().row(), row + 3);
  EXPECT_EQ(view.currentIndex().column(), 2);

  this->insert(11, 3);  // entry 5 is now the oldest held
  EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), m.columnCount());
  EXPECT_EQ(view.currentIndex().row(), 8);
  this->insert(14, 1);  // ... and goes
  EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
  EXPECT_FALSE(view.currentIndex().isValid());
}

TYPED_TEST(TerminalModelTest, CopiesCellsAsTextAndCsv) {
  auto& m = *this->model;
  // Holds the clock still so that both entries carry the same time text and one string serves both
  // expected rows.
  TerminalClock clock(1700000000123);
  this->insert(0, 2);
  QString const time = cell(m, 0, 1);
  ASSERT_FALSE(time.isEmpty());
  QModelIndexList cells;
  // The cells are given out of order, row 1 first and column 2 first. The expected texts show that
  // copying sorts them by row and then by column.
  for (int row : {1, 0})
    for (int column : {2, 0, 1}) cells << m.index(row, column);
  cells << m.index(0, 0);  // given twice, counted once
  // Text already in the string must stay, since copyToString appends.
  QString csv = "before:";
  m.copyToString(cells, {true}, csv);
  EXPECT_EQ(csv, "before:1, " + time + ", " + cell(m, 0, 2) + "\n0, " + time + ", " + cell(m, 1, 2));
  QString txt;
  m.copyToString(cells, {false}, txt);
  EXPECT_EQ(txt, "1 " + time + " " + cell(m, 0, 2) + "\n0 " + time + " " + cell(m, 1, 2));

  QModelIndexList noTime{m.index(0, 0), m.index(0, 2)};
  QString shortCsv;
  m.copyToString(noTime, {true}, shortCsv);
  EXPECT_EQ(shortCsv, "1, " + cell(m, 0, 2));
  m.copyToClipboard(cells, {true});
  EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), csv.mid(7));
}

// ---------------------------------------------------------------------------------------
// Message cells

class MessageCellsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { terminalTestApplication(); }
  void SetUp() override {
    table = readDefinitions(
        "mid,Named,01,<1,uint8,,V>\n"
        "mid,[Req/Set]Thing,02,<2,uint16,,Hz>\n");
    // Added by hand next to the definitions read from text: one without a name, shown as <empty>,
    // and one with a name but no format, whose data shows as <unknown format>.
    ZvMessageStructure::ZvMessageDescription nameless;
    table->addMessageStructure("mid", hexBytes("03"), ZvMessageStructure(hexBytes("03"), nameless, QString(), {}));
    ZvMessageStructure::ZvMessageDescription formatless;
    formatless.baseName = "NoFormat";
    table->addMessageStructure("mid", hexBytes("04"), ZvMessageStructure(hexBytes("04"), formatless, QString(), {}));
    model = std::make_unique<ZvMessageTableModel>(*table);
  }
  QStringList row(int r) const {
    QStringList texts;
    for (int c = 0; c < ZvMessageTableModel::kColumnCount; ++c) texts << cell(*model, r, c);
    return texts.mid(2);  // number and time are tested apart
  }
  // Declared before the model built on it, so it is destroyed after the model.
  std::unique_ptr<ZvMessagesStructure> table;
  std::unique_ptr<ZvMessageTableModel> model;
};

TEST_F(MessageCellsTest, NamesAndDecodesThroughTheDefinitions) {
  struct Case {
    ZvMessage message;
    QStringList decoded;  // preamble+bus, mid, length, data, checksum
    QStringList hex;      // both switches off
  };
  std::vector<uint8_t> longData(300, 0xAB);
  // The checksum brings the bytes after FA to a sum whose low byte is 0. In the first case FF + 01
  // + 01 + 05 is 106 hex, and adding FA gives 200. For mid 02 the name depends on the data: Req
  // without any, Set with some.
  Case const cases[] = {
      {terminalFrame(0x01, {0x05}), {"FA FF", "Named", "01", "V: 5", "FA"}, {"FA FF", "01", "01", "05", "FA"}},
      {terminalFrame(0x02), {"FA FF", "ReqThing", "00", "<no data>", "FF"}, {"FA FF", "02", "00", "", "FF"}},
      {terminalFrame(0x02, {0x00, 0x64}), {"FA FF", "SetThing", "02", "Hz: 100", "99"}, {"FA FF", "02", "02", "00 64", "99"}},
      {terminalFrame(0x03, {0x01}), {"FA FF", "<empty>", "01", "<unknown format>", "FC"}, {"FA FF", "03", "01", "01", "FC"}},
      {terminalFrame(0x04, {0x01}), {"FA FF", "NoFormat", "01", "<unknown format>", "FB"}, {"FA FF", "04", "01", "01", "FB"}},
      {terminalFrame(0x7F, {0x12, 0x34}), {"FA FF", "7F", "02", "12 34", "3A"}, {"FA FF", "7F", "02", "12 34", "3A"}},
      // Shorter than its header: the data length is 0, never a wrap.
      {terminalLoaded({0xFA, 0xFF, 0x02}), {"FA FF", "ReqThing", "", "<no data>", "02"}, {"FA FF", "02", "", "", "02"}},
      {terminalLoaded({0xFA}), {"FA", "", "", "", "FA"}, {"FA", "", "", "", "FA"}},
  };
  for (Case const& c : cases) {
    // Turns back on what the previous round turned off. The later switching off acts on a message
    // already held, so its texts must follow the switches and cannot be fixed at insert.
    model->setHumanReadableMid(true);
    model->setHumanReadableData(true);
    model->insert(c.message);
    EXPECT_EQ(row(0), c.decoded);
    model->setHumanReadableMid(false);
    model->setHumanReadableData(false);
    EXPECT_EQ(row(0), c.hex);
  }
  model->setHumanReadableMid(true);
  model->setHumanReadableData(false);
  model->insert(terminalFrame(0x7F, longData));
  QStringList const extended = row(0);
  // A length byte of FF announces a two-byte length, here 01 2C, which is 256 + 44 = 300.
  EXPECT_EQ(extended[2], "FF 01 2C");
  EXPECT_EQ(extended[3], HexByteString(longData).toString());
  ZvMessageHexByteString fetched;
  EXPECT_TRUE(model->getMessageAtRow(0, fetched));
  EXPECT_TRUE(fetched.m_extendedLength);
  // The header is preamble, bus, mid, the FF mark and two length bytes, 6 in all. With 300 data
  // bytes and the checksum the message has 307.
  EXPECT_EQ(fetched.m_headerLength, 6u);
  EXPECT_EQ(fetched.byteCount(), 307u);
  EXPECT_FALSE(model->getMessageAtRow(model->rowCount(), fetched));
  EXPECT_FALSE(model->getMessageAtRow(-1, fetched));
}

TEST_F(MessageCellsTest, CopySkipsAnEmptyCellWithItsSeparator) {
  // A frame without data: its length reads 00, its data cell is empty, and its checksum is 82, as
  // FF + 7F ends in 7E and 7E + 82 is 100 hex.
  model->insert(terminalFrame(0x7F));
  QString text;
  model->copyToString({model->index(0, 4), model->index(0, 5), model->index(0, 6)}, {true}, text);
  EXPECT_EQ(text, "00, 82");
  text.clear();
  model->copyToString({model->index(0, 6), model->index(0, 5), model->index(0, 3)}, {false}, text);
  EXPECT_EQ(text, "7F 82");
}

TEST_F(MessageCellsTest, FontsAndTheGreyTimeColumn) {
  EXPECT_FALSE(model->data(model->index(0, 1), Qt::FontRole).isValid());  // no entries
  model->insert(terminalFrame(0x01, {0x05}));
  for (int c = 0; c < ZvMessageTableModel::kColumnCount; ++c) {
    SCOPED_TRACE(c);
    QFont const font = model->data(model->index(0, c), Qt::FontRole).value<QFont>();
    EXPECT_EQ(font.family(), "Courier New");
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_EQ(font.underline(), c == 3);
    EXPECT_EQ(font.italic(), c == 4 || c == 6);
    // Only the checksum column is bold, which is 75 on the weight scale of Qt 5.
    EXPECT_EQ(font.weight(), c == 6 ? 75 : QFont::Normal);
    QVariant const brush = model->data(model->index(0, c), Qt::ForegroundRole);
    EXPECT_EQ(brush.isValid(), c == 1);
    if (c == 1) {
      EXPECT_EQ(brush.value<QBrush>().color(), QColor(Qt::darkGray));
      EXPECT_EQ(brush.value<QBrush>().style(), Qt::SolidPattern);
    }
    EXPECT_FALSE(model->data(model->index(0, c), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->flags(model->index(0, c)) & Qt::ItemIsEditable);
  }
}

TEST(MessageCellsInstalledFile, DecodesDeviceRepliesAsTheUserSeesThem) {
  terminalTestApplication();
  ZvMessagesStructure table;
  table.read();  // the copy beside the program
  ASSERT_FALSE(table.structures().empty());
  ZvMessageTableModel model(table);
  // Inserted first, so it ends up at row 3 below the three later messages. The two 8E messages
  // differ in having data, which alone decides between the Req and Set names.
  model.insert(terminalFrame(0x1F, {0x02, 0x07}));
  model.insert(terminalFrame(0x8E));
  model.insert(terminalFrame(0x8E, {0x00, 0x01, 0x00, 0x0A, 0x00, 0x00}));
  model.insert(terminalFrame(0x42, {0x03}));
  EXPECT_EQ(cell(model, 3, 3), "HardwareVersion");
  EXPECT_EQ(cell(model, 3, 5), "(Major: 2, Minor: 7)");
  EXPECT_EQ(cell(model, 2, 3), "ReqStringOutputMode");
  EXPECT_EQ(cell(model, 2, 5), "<no data>");
  EXPECT_EQ(cell(model, 1, 3), "SetStringOutputMode");
  EXPECT_EQ(cell(model, 0, 3), "Error");
}

// ---------------------------------------------------------------------------------------
// Time texts and raw content against Python

class TerminalTimeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    terminalTestApplication();
    // The zone must match the one the Python script sets for itself, and tzset() makes the C
    // library take up the changed variable.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    unsetenv("TZ");
    tzset();
  }
};

// Python's local time texts of instants under the three formats, one line each.
std::vector<std::string> pythonTimes(std::vector<ZvTimeStamp> const& instants) {
  std::string list;
  for (ZvTimeStamp t : instants) list += std::to_string(t) + ",";
  // Milliseconds are split off with whole-number arithmetic, so 1797445799999 gives second
  // 1797445799 and ".999" and never rounds up into the next second.
  std::string const out = python(
      "import datetime,os,time\n"
      "os.environ[\"TZ\"]=\"Asia/Kolkata\"; time.tzset()\n"
      "for ms in [" + list + "]:\n"
      "  d=datetime.datetime.fromtimestamp(ms//1000); z=\".%03d>\" % (ms % 1000)\n"
      "  print(\"<\"+d.strftime(\"%H:%M:%S\")+z); print(\"<\"+d.strftime(\"%Y/%m/%d %H:%M:%S\")+z); "
      "print(\"<\"+d.strftime(\"%Y%m%d%H%M%S\")+z)\n");
  std::vector<std::string> lines;
  size_t from = 0;
  // The piece after the last newline counts as a line too. The size check in the test therefore
  // needs output without a closing newline.
  while (from <= out.size()) {
    size_t const to = out.find('\n', from);
    lines.push_back(out.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return lines;
}

TEST_F(TerminalTimeTest, TimeTextsMatchPythonInLocalTime) {
  // 2026-12-16 18:30:00 UTC is local midnight in Kolkata (UTC+05:30).
  std::vector<ZvTimeStamp> const instants = {1797445799999, 1797445800000, 1700000000123, 86400000LL * 366 + 7};
  std::vector<std::string> const expected = pythonTimes(instants);
  ASSERT_EQ(expected.size(), 3 * instants.size());
  // Lines come in threes, so index 1 is the first instant with its date and index 5 is 3 * 1 + 2,
  // the second instant in compact form. The literals check the Python side itself.
  EXPECT_EQ(expected[1], "<2026/12/16 23:59:59.999>");
  EXPECT_EQ(expected[5], "<20261217000000.000>");
  for (size_t i = 0; i < instants.size(); ++i) {
    SCOPED_TRACE(instants[i]);
    // Must be in place before the inserts, because an entry keeps the time at which it was
    // inserted.
    TerminalClock clock(instants[i]);
    ZvMessagesStructure none;
    ZvMessageTableModel messages(none);
    RawMessageTableModel raw;
    messages.insert(terminalFrame(0x01));
    raw.insert(terminalBlock("x"));
    EXPECT_EQ(cell(messages, 0, 1).toStdString(), expected[3 * i]);
    messages.setShowDate(true);
    EXPECT_EQ(cell(messages, 0, 1).toStdString(), expected[3 * i + 1]);
    EXPECT_EQ(cell(raw, 0, 1).toStdString(), expected[3 * i + 2]);
  }
}

TEST_F(TerminalTimeTest, RawContentMatchesPythonHexAndLatin1) {
  // Blocks holding a zero byte need an explicit length, since a plain literal would end at that
  // byte.
  std::string const blocks[] = {
      std::string("\x00\x90\x0a", 3),
      std::string("\x00\xff\x10\x00", 4),
      "$PZVK,1.5*3A\r\n",
      std::string("\x80\xe9\xff\r\nend\x01", 9),
      "",
  };
  RawMessageTableModel raw;
  std::string list, shown;
  for (std::string const& block : blocks) {
    list += "\"" + QByteArray::fromStdString(block).toHex().toStdString() + "\",";
    raw.insert(terminalBlock(block));
    // Each new text goes in front, giving the newest-first order that Python builds with insert(0,
    // ...). Hex keeps control characters and line ends comparable, and an empty text adds just the
    // separator.
    shown = cell(raw, 0, 2).toUtf8().toHex().toStdString() + (shown.empty() ? "" : " ") + shown;
  }
  // Each shown text as the hex of its UTF-8 form, newest row first.
  std::string const expected = python(
      "t=[]\n"
      "for h in [" + list + "]:\n"
      "  b=bytes.fromhex(h); t.insert(0,(b.hex() if b[:1]==b\"\\x00\" else b.decode(\"latin-1\")).encode(\"utf-8\").hex())\n"
      "print(\" \".join(t))\n");
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(RawMessageTableModel::contentText(terminalBlock(std::string("\x00\x90\x0a", 3))), "00900a");
}

// ---------------------------------------------------------------------------------------
// Pixels: the table over the model draws what a table over the expected texts draws.

TEST(TerminalTablePixels, ModelRendersLikeTheExpectedTexts) {
  terminalTestApplication();
  setenv("TZ", "UTC", 1);
  tzset();
  auto table = readDefinitions("mid,HardwareVersion,1F,(<1,uint8,,Major>,<1,uint8,,Minor>)\n");
  ZvMessageTableModel model(*table);
  {
    TerminalClock clock(1781634600250);
    model.insert(terminalFrame(0x1F, {0x02, 0x07}));
    // Moves the clock on by 1001 ms, so 18:30:00.250 becomes 18:30:01.251 and a change shows in
    // both seconds and milliseconds.
    TerminalClock::now() += 1001;
    model.insert(terminalFrame(0x7F, {0x12, 0x34}));
  }
  QStringList const expected[] = {
      {"1", "<18:30:01.251>", "FA FF", "7F", "02", "12 34", "3A"},
      {"0", "<18:30:00.250>", "FA FF", "HardwareVersion", "02", "(Major: 2, Minor: 7)", "D7"},
  };
  QStandardItemModel reference(2, 7);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 7; ++c) {
      auto* item = new QStandardItem(expected[r][c]);
      QFont font("Courier New", 10);
      font.setUnderline(c == 3);
      font.setItalic(c == 4 || c == 6);
      if (c == 6) font.setWeight(QFont::Bold);
      item->setFont(font);
      if (c == 1) item->setForeground(QBrush(Qt::darkGray));
      // Leaves out the editable flag, as the terminal model does.
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      reference.setItem(r, c, item);
    }
  }
  // Both tables go through the same steps at the same size. The headers are hidden because their
  // texts are not part of the comparison.
  auto grab = [](QAbstractItemModel* m) {
    QTableView view;
    view.setModel(m);
    view.horizontalHeader()->hide();
    view.verticalHeader()->hide();
    view.resize(720, 120);
    view.show();
    view.resizeColumnsToContents();
    QApplication::processEvents();
    return view.grab().toImage();
  };
  QImage const fromModel = grab(&model);
  QImage const fromTexts = grab(&reference);
  // Saved before the images are compared, so a failing run leaves both pictures behind.
  if (char const* dir = getenv("ZV_SCREENSHOT_DIR")) {
    fromModel.save(QDir(dir).filePath("terminal_model.png"));
    fromTexts.save(QDir(dir).filePath("terminal_reference.png"));
  }
  // Two null images would compare equal, so this has to be ruled out first.
  EXPECT_FALSE(fromModel.isNull());
  EXPECT_EQ(fromModel, fromTexts);
  unsetenv("TZ");
  tzset();
}

}  // namespace
