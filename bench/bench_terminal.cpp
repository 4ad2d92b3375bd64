// Message terminal tables and widgets: inserting decoded data-packet messages into a
// table shown in a view at its row limit, fitting the columns of 10000 decoded rows,
// and validating 2048 bytes of hexadecimal text; each beside the same work done by a
// standard Qt model or validator.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_TERMINAL
static void BM_TerminalUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the GUI libraries");
}
BENCHMARK(BM_TerminalUnavailable);
BENCHMARK_MAIN();
#else

#include "hexbytestring.h"
#include "hexbytestringvalidator.h"
#include "zvmessagesstructure.h"
#include "zvmessagetablemodel.h"

#include "zvtypes/zvmessage.h"

#include <QApplication>
#include <QHeaderView>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr size_t kRows = 10000;
constexpr int kRepaintEvery = 100;  // inserts between two event-loop turns (a 10 Hz repaint at 1000/s)

ZvMessagesStructure const& definitions() {
  static ZvMessagesStructure table;
  static bool const read = [] {
    std::ifstream in(ZV_MESSAGES_STRUCTURE);
    table.read(in);
    return !table.structures().empty();
  }();
  if (!read) std::abort();
  return table;
}

// A live-data message of 100 data bytes: items of orientation, acceleration and rate
// of turn, each a data identifier, a length and float32 values.
ZvMessage dataPacketMessage(uint8_t counter) {
  std::vector<uint8_t> data;
  auto item = [&](uint16_t zdi, size_t size) {
    data.push_back(zdi >> 8);
    data.push_back(zdi & 0xFF);
    data.push_back(static_cast<uint8_t>(size));
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<uint8_t>(0x3F + i + counter));
  };
  item(0x1020, 2);
  item(0x2010, 16);
  item(0x4020, 12);
  item(0x8020, 12);
  item(0xC020, 12);
  item(0x5020, 12);
  item(0x2030, 12);
  data.resize(100, 0);
  ZvMessage m;
  ZvMessage_constructSized(&m, data.size());
  ZvMessage_setMessageId(&m, 0x36);
  ZvMessage_setDataBuffer(&m, 0, data.data(), data.size());
  return m;
}

QTableView* showView(QAbstractItemModel* model) {
  auto* view = new QTableView;
  view->setModel(model);
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->resize(1000, 600);
  view->show();
  QApplication::processEvents();
  return view;
}

void BM_MessageTableInsert(benchmark::State& state) {
  ZvMessageTableModel model(definitions());
  std::unique_ptr<QTableView> view(showView(&model));
  std::vector<ZvMessage> messages;
  for (int i = 0; i < 16; ++i) messages.push_back(dataPacketMessage(static_cast<uint8_t>(i)));
  for (size_t i = 0; i < kRows; ++i) model.insert(messages[i % messages.size()]);
  QApplication::processEvents();
  size_t n = 0;
  for (auto _ : state) {
    model.insert(messages[n % messages.size()]);
    if (++n % kRepaintEvery == 0) QApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_MessageTableInsert)->Unit(benchmark::kMicrosecond);

// The anchor: the same seven texts inserted at row 0 of a standard model, its last row removed.
void BM_StandardModelInsert(benchmark::State& state) {
  ZvMessageTableModel source(definitions());
  source.insert(dataPacketMessage(0));
  QStringList texts;
  for (int c = 0; c < ZvMessageTableModel::kColumnCount; ++c) texts << source.data(source.index(0, c)).toString();
  QStandardItemModel model(0, ZvMessageTableModel::kColumnCount);
  std::unique_ptr<QTableView> view(showView(&model));
  auto insertRow = [&] {
    QList<QStandardItem*> row;
    for (QString const& text : texts) row << new QStandardItem(text);
    model.insertRow(0, row);
  };
  for (size_t i = 0; i < kRows; ++i) insertRow();
  QApplication::processEvents();
  size_t n = 0;
  for (auto _ : state) {
    insertRow();
    model.removeRow(model.rowCount() - 1);
    if (++n % kRepaintEvery == 0) QApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_StandardModelInsert)->Unit(benchmark::kMicrosecond);

void BM_MessageTableFitColumns(benchmark::State& state) {
  ZvMessageTableModel model(definitions());
  for (size_t i = 0; i < kRows; ++i) model.insert(dataPacketMessage(static_cast<uint8_t>(i)));
  std::unique_ptr<QTableView> view(showView(&model));
  for (auto _ : state) view->resizeColumnsToContents();
}
BENCHMARK(BM_MessageTableFitColumns)->Unit(benchmark::kMillisecond);

void BM_StandardModelFitColumns(benchmark::State& state) {
  ZvMessageTableModel source(definitions());
  QStandardItemModel model(0, ZvMessageTableModel::kColumnCount);
  for (size_t i = 0; i < kRows; ++i) source.insert(dataPacketMessage(static_cast<uint8_t>(i)));
  for (int r = 0; r < source.rowCount(); ++r) {
    QList<QStandardItem*> row;
    for (int c = 0; c < ZvMessageTableModel::kColumnCount; ++c) {
      auto* item = new QStandardItem(source.data(source.index(r, c)).toString());
      item->setFont(source.data(source.index(r, c), Qt::FontRole).value<QFont>());
      row << item;
    }
    model.appendRow(row);
  }
  std::unique_ptr<QTableView> view(showView(&model));
  for (auto _ : state) view->resizeColumnsToContents();
}
BENCHMARK(BM_StandardModelFitColumns)->Unit(benchmark::kMillisecond);

QString hexText(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  return HexByteString(data).toString();
}

void BM_HexValidator(benchmark::State& state) {
  QString const text = hexText(2048);
  HexByteString value;
  HexByteStringValidator validator(value, 2048);
  for (auto _ : state) {
    QString edited = text;
    int cursor = edited.size();
    benchmark::DoNotOptimize(validator.validate(edited, cursor));
  }
}
BENCHMARK(BM_HexValidator)->Unit(benchmark::kMicrosecond);

void BM_RegularExpressionValidator(benchmark::State& state) {
  QString const text = hexText(2048);
  QRegularExpressionValidator validator(QRegularExpression(QStringLiteral("([0-9A-Fa-f]{2} ?)*[0-9A-Fa-f]?")));
  for (auto _ : state) {
    QString edited = text;
    int cursor = edited.size();
    benchmark::DoNotOptimize(validator.validate(edited, cursor));
  }
}
BENCHMARK(BM_RegularExpressionValidator)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "bench_qtmain.h"
#endif
