// Message terminal tables and widgets: inserting decoded data-packet messages into a
// table shown in a view at its row limit, fitting the columns of 10000 decoded rows,
// validating 2048 bytes of hexadecimal text, building the data editors of a 64-item
// set and typing one key into one of them; each beside the same work done by standard
// Qt models, validators and widgets.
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
#include "zvmessagedataeditdialog.h"
#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"
#include "zvmessagetablemodel.h"
#include "zvmessagemodelmessages.h"
#include "zvmessagewidget.h"

#include "zvtypes/zvmessage.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

// A 64-item set of data-identifier triples, as the device's live data carry them.
std::string const kTriples =
    "zdi_format,Float32,0000,<4,float32,,>\nzdi_coord,ENU,0000,\nzdi,Acceleration,4020,\n"
    "mid,Triples,36,{(<2,zdi,,>,<1,size,len,>,<len,raw,,>)}\n";

HexByteString triplesData() {
  std::vector<unsigned char> data;
  for (int i = 0; i < 64; ++i) {
    data.insert(data.end(), {0x40, 0x20, 0x04});
    for (int j = 0; j < 4; ++j) data.push_back(static_cast<unsigned char>(i + j));
  }
  return HexByteString(data);
}

void BM_DataEditDialogTree(benchmark::State& state) {
  ZvMessagesStructure table;
  std::istringstream in(kTriples);
  table.read(in);
  ZvMessageStructure const* d = nullptr;
  table.getMIDStructure(HexByteString::fromUInt8(0x36), d);
  HexByteString const data = triplesData();
  ZvMessageDataEditDialog dialog(QStringLiteral("View Data Field"), table);
  dialog.show();
  for (auto _ : state) {
    dialog.setMessageStructure(HexByteString::fromUInt8(0x36), QString(), data, d);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_DataEditDialogTree)->Unit(benchmark::kMillisecond);

// The anchor: the same widgets in the same layouts, built directly without logic.
void BM_DirectWidgetTree(benchmark::State& state) {
  QDialog dialog;
  auto* layout = new QGridLayout(&dialog);
  dialog.show();
  QWidget* tree = nullptr;
  for (auto _ : state) {
    delete tree;
    tree = new QWidget(&dialog);
    auto* treeLayout = new QGridLayout(tree);
    treeLayout->addWidget(new QSpinBox(tree), 0, 0);
    auto* frame = new QFrame(tree);
    auto* items = new QGridLayout(frame);
    for (int i = 0; i < 64; ++i) {
      auto* box = new QGroupBox(QStringLiteral("Item %1").arg(i), frame);
      auto* boxLayout = new QGridLayout(box);
      for (int f = 0; f < 3; ++f) {
        auto* field = new QWidget(box);
        auto* row = new QGridLayout(field);
        row->addWidget(new QLabel(QStringLiteral("Field"), field), 0, 0);
        if (f == 0)
          for (int c = 0; c < 3; ++c) row->addWidget(new QComboBox(field), 0, 1 + c);
        if (f == 1) row->addWidget(new QSpinBox(field), 0, 1);
        row->addWidget(new QLineEdit(QStringLiteral("40 20"), field), 0, 4);
        boxLayout->addWidget(field, f, 0);
      }
      items->addWidget(box, i, 0);
    }
    auto* scroll = new QScrollArea(tree);
    scroll->setWidget(frame);
    scroll->setWidgetResizable(true);
    treeLayout->addWidget(scroll, 1, 0);
    layout->addWidget(tree, 0, 0);
    tree->show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_DirectWidgetTree)->Unit(benchmark::kMillisecond);

// One key typed into a hexadecimal line of that tree, and into a bare line edit with
// the same validator.
void BM_TreeKeystroke(benchmark::State& state) {
  ZvMessagesStructure table;
  std::istringstream in(kTriples);
  table.read(in);
  ZvMessageStructure const* d = nullptr;
  table.getMIDStructure(HexByteString::fromUInt8(0x36), d);
  ZvMessageDataEditDialog dialog(QStringLiteral("View Data Field"), table);
  dialog.setMessageStructure(HexByteString::fromUInt8(0x36), QString(), triplesData(), d);
  dialog.show();
  QLineEdit* edit = dialog.findChildren<QLineEdit*>(QStringLiteral("hexLineEdit")).at(2);
  int n = 0;
  for (auto _ : state) {
    edit->setCursorPosition(0);
    QTest::keyClick(edit, (n++ & 1) ? Qt::Key_A : Qt::Key_B);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_TreeKeystroke)->Unit(benchmark::kMicrosecond);

void BM_BareLineEditKeystroke(benchmark::State& state) {
  HexByteString value;
  QLineEdit edit;
  edit.setValidator(new HexByteStringValidator(value, 4, &edit));
  edit.setText(QStringLiteral("00 01 02 03"));
  edit.show();
  int n = 0;
  for (auto _ : state) {
    edit.setCursorPosition(0);
    QTest::keyClick(&edit, (n++ & 1) ? Qt::Key_A : Qt::Key_B);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_BareLineEditKeystroke)->Unit(benchmark::kMicrosecond);

// One key in the composer's data field holding 2048 bytes (or the 64-item set with the
// data dialog open): validator, model, every field and the whole-message field.
void composerKeystroke(benchmark::State& state, bool dialogOpen) {
  ZvMessagesStructure table;
  std::istringstream in(kTriples);
  table.read(in);
  ZvMessageModelMessages messages;
  ZvMessageWidget widget(table, messages);
  widget.show();
  QLineEdit* mid = widget.findChild<QComboBox*>(QStringLiteral("midComboBox"))->lineEdit();
  QLineEdit* data = widget.findChild<QLineEdit*>(QStringLiteral("dataLineEdit"));
  mid->selectAll();
  QTest::keyClicks(mid, QStringLiteral("36"));
  data->setText(dialogOpen ? triplesData().toString() : hexText(2048));
  emit data->textEdited(data->text());
  if (dialogOpen) widget.findChild<QPushButton*>(QStringLiteral("editDataPushButton"))->click();
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    data->setSelection(0, 1);
    QTest::keyClick(data, (n++ & 1) ? Qt::Key_A : Qt::Key_B);
    QApplication::processEvents();
  }
}

void BM_ComposerKeystroke(benchmark::State& state) { composerKeystroke(state, false); }
BENCHMARK(BM_ComposerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_ComposerKeystrokeDialogOpen(benchmark::State& state) { composerKeystroke(state, true); }
BENCHMARK(BM_ComposerKeystrokeDialogOpen)->Unit(benchmark::kMicrosecond);

// The anchor: a bare line edit with a regular-expression validator holding the same text.
void BM_RegularExpressionLineEditKeystroke(benchmark::State& state) {
  QLineEdit edit;
  edit.setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("([0-9A-Fa-f]{2} ?)*[0-9A-Fa-f]?")), &edit));
  edit.setText(hexText(2048));
  edit.show();
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    edit.setSelection(0, 1);
    QTest::keyClick(&edit, (n++ & 1) ? Qt::Key_A : Qt::Key_B);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RegularExpressionLineEditKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

#include "bench_qtmain.h"
#endif
