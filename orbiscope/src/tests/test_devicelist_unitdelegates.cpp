// The unit table's delegates: the signal-strength bar against awk's figures and in a
// captured table (on the X screen when run under xvfb-run), the state labels and the state
// editor.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include "bar_test_helpers.h"
#include "devicemodel_test_helpers.h"
#include "ktclistrssidelegate.h"
#include "ktcliststatedelegate.h"
#include "recording_style.h"
#include "screen_test_helpers.h"

namespace {

using UnitDelegateTest = DeviceModelFixture;

// The first five values lie on the scale, -30 lies above its top and must be held at 100, and -100
// and -128 give zero or less and so no bar. The tests pair this list with awk's lines by index, so
// the order matters.
const QList<int> kValues = {-99, -90, -70, -50, -40, -30, -100, -128};

// awk's figure of each value on the -100..-40 scale ("Unknown" without a bar).
QStringList awkFigures() {
  // The values go to awk as one space-separated string, which it splits again. One line is printed
  // per value, so line i of the output belongs to kValues[i].
  QStringList values;
  for (int v : kValues) values << QString::number(v);
  QProcess awk;
  awk.start("awk", {"-v", "list=" + values.join(" "),
                    "BEGIN{n=split(list,v,\" \"); for(i=1;i<=n;i++){x=100*(v[i]+100)/60;"
                    " if(x<=0){print \"Unknown\"; continue} p=int(log(x)*100/log(100));"
                    " if(p<=0) print \"Unknown\"; else print (p>100?100:p)}}"});
  // If awk can't be started or doesn't finish within 30 s, the result is an empty list, and the
  // caller's size check stops the test before it indexes the list.
  if (!awk.waitForFinished(30000)) return {};
  return QString::fromUtf8(awk.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Paints the model's first cell with the delegate into an image of the size.
void paintCell(const QAbstractItemDelegate& delegate, const QStandardItemModel& cells, const QSize& size) {
  // The image is just a surface to paint on and is dropped on return. Callers look at what the
  // recording style noted, not at pixels.
  QImage image(size, QImage::Format_ARGB32);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = image.rect();
  delegate.paint(&painter, option, cells.index(0, 0));
}

TEST_F(UnitDelegateTest, SignalStrengthBarsFollowTheLogarithmicScale) {
  const QStringList truth = awkFigures();
  ASSERT_EQ(truth.size(), kValues.size());
  // Pins awk's own figures, so a mistake in the script can't pass as truth. For -90, x = 100*10/60
  // = 16.67 and log(16.67)*100/log(100) = 61.09, which is cut to 61.
  EXPECT_EQ(truth.mid(0, 5), (QStringList{"11", "61", "84", "96", "100"}));
  auto* style = new RecordingStyle;
  // The application takes ownership of the style, so the raw pointer is good until the next
  // setStyle() call.
  QApplication::setStyle(style);
  KtcListRssiDelegate delegate(nullptr, -100, -40);
  QStandardItemModel cells(1, 1);
  for (int i = 0; i < kValues.size(); ++i) {
    SCOPED_TRACE(kValues[i]);
    cells.setData(cells.index(0, 0), kValues[i]);
    // Forgets the previous value's calls, so the counts below belong to this one cell.
    style->clear();
    paintCell(delegate, cells, QSize(200, 24));
    if (truth[i] == "Unknown") {
      EXPECT_TRUE(style->bars.empty());
      ASSERT_EQ(style->labels.size(), 1u);
      EXPECT_EQ(style->labels[0].text, "Unknown");
    } else {
      ASSERT_EQ(style->bars.size(), 1u);
      EXPECT_EQ(style->bars[0].progress, truth[i].toInt());
      // The bar's text is the raw value while its length is the percentage: -70 is written as
      // "-70" on a bar at 84.
      EXPECT_EQ(style->bars[0].text, QString::number(kValues[i]));
      EXPECT_EQ(style->bars[0].minimum, 0);
      EXPECT_EQ(style->bars[0].maximum, 100);
      EXPECT_TRUE(style->labels.empty());
    }
  }
  // This deletes the recording style, so `style` must not be used below. The captured half needs a
  // style that really draws.
  QApplication::setStyle(QStringLiteral("Fusion"));

  // Captured: each bar ends within 2 px of where the style ends a bar of awk's percentage;
  // "Unknown" rows have none.
  QStandardItemModel rows(kValues.size(), 1);
  for (int i = 0; i < kValues.size(); ++i) rows.setData(rows.index(i, 0), kValues[i]);
  QTableView table;
  table.setModel(&rows);
  // The view doesn't own the delegate. Delegate and model are declared before the table and so
  // outlive it.
  table.setItemDelegateForColumn(0, &delegate);
  table.setColumnWidth(0, 200);
  // Leaves 30 px for each value and 40 px more, 280 px for eight values, so that the rows are in
  // view when the shot is taken.
  table.resize(260, 30 * kValues.size() + 40);
  table.move(0, 0);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  const QColor chunk = table.palette().color(QPalette::Active, QPalette::Highlight);
  // visualRect() is relative to the viewport, but the shot covers the whole table with its
  // headers, so the corner has to be mapped before pixels are read.
  const auto cellIn = [&](const QImage& shot, int i) {
    QRect cell = table.visualRect(rows.index(i, 0));
    cell.moveTopLeft(table.viewport()->mapTo(&table, cell.topLeft()) * shot.devicePixelRatio());
    return cell;
  };
  QImage shot;
  if (onXScreen()) {
    // Under xvfb-run: the real window as the X server shows it, once every bar is on it.
    const QRect area(table.mapToGlobal(QPoint(0, 0)), table.size());
    QImage screen;
    // The window may be exposed before its cells are painted, so events are processed and the
    // screen is taken again until each row that should have a bar shows one. `shot` keeps the last
    // capture for the checks below.
    ASSERT_TRUE(briotestWait([&] {
      QCoreApplication::processEvents();
      screen = xScreenCapture();
      if (screen.isNull()) return false;
      shot = screen.copy(area);
      for (int i = 0; i < kValues.size(); ++i)
        if (truth[i] != "Unknown" && chunkRun(shot, cellIn(shot, i), chunk) == 0) return false;
      return true;
    }, 20000)) << "no bars on the screen";
    if (const char* path = std::getenv("ORBISCOPE_RSSI_SHOT")) screen.save(QString::fromLocal8Bit(path));
  } else {
    shot = table.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* path = std::getenv("ORBISCOPE_RSSI_SHOT")) shot.save(QString::fromLocal8Bit(path));
  }
  for (int i = 0; i < kValues.size(); ++i) {
    SCOPED_TRACE(kValues[i]);
    const QRect cell = cellIn(shot, i);
    const int run = chunkRun(shot, cell, chunk);
    if (truth[i] == "Unknown") {
      EXPECT_EQ(run, 0);
      continue;
    }
    const int expected = styleBarRun(cell.size(), truth[i].toInt(), chunk);
    // With an expected length of 0, a missing bar would pass the 2 px tolerance below.
    EXPECT_GT(expected, 0);
    EXPECT_NEAR(run, expected, 2) << "run " << run << " of " << styleBarRun(cell.size(), 100, chunk);
  }
}

TEST_F(UnitDelegateTest, StateLabelsAndEditor) {
  auto* style = new RecordingStyle;
  QApplication::setStyle(style);
  KtcListStateDelegate delegate;
  QStandardItemModel cells(1, 1);
  struct Case {
    int state;
    const char* label;
  };
  // States without a label of their own, here 2 and 42, must read the same as 6.
  for (const Case& c : {Case{1, "Rejected"}, Case{3, "Connected"}, Case{0, "Disconnected"}, Case{6, "Unknown"},
                        Case{2, "Unknown"}, Case{42, "Unknown"}}) {
    cells.setData(cells.index(0, 0), c.state);
    style->clear();
    paintCell(delegate, cells, QSize(120, 24));
    ASSERT_EQ(style->labels.size(), 1u) << c.state;
    EXPECT_EQ(style->labels[0].text, c.label);
    EXPECT_EQ(style->labels[0].state, QStyle::State_None);
  }
  QApplication::setStyle(QStringLiteral("Fusion"));
  cells.setData(cells.index(0, 0), 1);
  QWidget parent;
  QStyleOptionViewItem option;
  option.rect = QRect(5, 6, 120, 24);
  // The editor is also a child of `parent`. It is declared later, so it is deleted first and
  // leaves the parent's child list before the parent goes.
  std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, cells.index(0, 0)));
  auto* combo = qobject_cast<QComboBox*>(editor.get());
  ASSERT_NE(combo, nullptr);
  QStringList texts;
  QList<int> data;
  for (int i = 0; i < combo->count(); ++i) {
    texts << combo->itemText(i);
    data << combo->itemData(i).toInt();
  }
  EXPECT_EQ(texts, (QStringList{"Connected", "Rejected", "Disconnected", "Unknown"}));
  EXPECT_EQ(data, (QList<int>{3, 1, 0, 6}));
  // setEditorData() has not been called yet, so createEditor() itself must have selected the
  // cell's value 1.
  EXPECT_EQ(combo->currentData().toInt(), 1);
  EXPECT_EQ(combo->geometry(), option.rect);
  combo->hidePopup();
  // Entry 2 is "Disconnected" with data 0, so the model must receive 0, neither the index 2 nor
  // the text.
  combo->setCurrentIndex(2);
  delegate.setModelData(combo, &cells, cells.index(0, 0));
  EXPECT_EQ(cells.index(0, 0).data().toInt(), 0);
  // The opposite direction: state 6 has to be found by its data, as it sits at index 3.
  cells.setData(cells.index(0, 0), 6);
  delegate.setEditorData(combo, cells.index(0, 0));
  EXPECT_EQ(combo->currentData().toInt(), 6);
}

}  // namespace
