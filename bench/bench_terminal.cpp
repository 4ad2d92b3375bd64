// A message pane under a sustained stream (10000-row limit, decoding on, shown
// offscreen, one column-fitting tick per 1000 inserts) against a QTableWidget fed the
// same seven texts with insertRow(0), removeRow of the last row and a resize-to-contents
// header. Items per second is the sustained message rate.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_TERMINAL
static void BM_TerminalUnavailable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(0);
  state.SetLabel("built without the GUI");
}
BENCHMARK(BM_TerminalUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "zvmessagesstructure.h"
#include "zvmessagetablewidget.h"
#include "zvmessageviewerwidget.h"
#include "zvtypes/zvmessage.h"

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libqoffscreen.so\n";
}

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_terminal";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication a(argc, argv);
  return a;
}

ZvMessagesStructure const& definitions() {
  static ZvMessagesStructure table;
  static bool const read = [] {
    std::istringstream in("mid,Rate,0A,(<4,uint32,,A>,<8,hex64,,B>)\n");
    table.read(in);
    return true;
  }();
  (void)read;
  return table;
}

std::vector<ZvMessage> frames() {
  std::vector<ZvMessage> out(64);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t data[12];
    for (int k = 0; k < 12; ++k) data[k] = uint8_t(i * 7 + k);
    ZvMessage_constructSized(&out[i], sizeof data);
    ZvMessage_setMessageId(&out[i], 0x0A);
    ZvMessage_setDataBuffer(&out[i], 0, data, sizeof data);
  }
  return out;
}

constexpr int kTick = 1000;

void BM_MessagePaneStream(benchmark::State& state) {
  app();
  ZvMessageViewerWidget pane("Data packets", definitions());
  pane.table()->setMaxNumberOfRows(10000);
  pane.resize(900, 500);
  pane.show();
  std::vector<ZvMessage> const fs = frames();
  size_t n = 0;
  // Measured at the limit: the table full.
  for (int i = 0; i < 10000; ++i) pane.table()->insert(fs[n++ % fs.size()]);
  QMetaObject::invokeMethod(pane.table(), "resizeColumnsTimeout");
  QApplication::processEvents();
  for (auto _ : state) {
    for (int i = 0; i < kTick; ++i) pane.table()->insert(fs[n++ % fs.size()]);
    QMetaObject::invokeMethod(pane.table(), "resizeColumnsTimeout");
    QApplication::processEvents();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTick);
  for (ZvMessage m : fs) ZvMessage_destruct(&m);
}
BENCHMARK(BM_MessagePaneStream)->Unit(benchmark::kMillisecond);

// Anchor: the same texts (as the pane's model forms them) in a QTableWidget.
void BM_AnchorTableWidgetStream(benchmark::State& state) {
  app();
  QTableWidget table(0, 7);
  table.resize(900, 500);
  ZvMessageTableModel model(definitions());
  std::vector<ZvMessage> const fs = frames();
  for (ZvMessage const& m : fs) model.insert(m);
  std::vector<std::vector<QString>> texts(fs.size());
  for (size_t r = 0; r < fs.size(); ++r)
    for (int c = 0; c < 7; ++c) texts[r].push_back(model.index(int(fs.size() - 1 - r), c).data().toString());
  size_t n = 0;
  // Measured at the limit: the table full (filled before the header follows its contents).
  table.setRowCount(10000);
  for (int r = 0; r < 10000; ++r)
    for (int c = 0; c < 7; ++c) table.setItem(r, c, new QTableWidgetItem(texts[r % texts.size()][c]));
  table.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table.show();
  QApplication::processEvents();
  for (auto _ : state) {
    for (int i = 0; i < kTick; ++i) {
      std::vector<QString> const& row = texts[n++ % texts.size()];
      table.insertRow(0);
      for (int c = 0; c < 7; ++c) table.setItem(0, c, new QTableWidgetItem(row[c]));
      if (table.rowCount() > 10000) table.removeRow(table.rowCount() - 1);
    }
    QApplication::processEvents();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTick);
  for (ZvMessage m : fs) ZvMessage_destruct(&m);
}
BENCHMARK(BM_AnchorTableWidgetStream)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
#endif
