// The device list model against a QStandardItemModel holding the same tree: expanding
// and painting every row of a tree view offscreen, and rebuilding the model, at about
// 50, 200 and 400 rows (1, 4 and 8 wireless stations with four units each).
#include <benchmark/benchmark.h>

#ifdef ZV_NO_DEVICELIST
static void BM_DeviceModelUnavailable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(0);
  state.SetLabel("built without the GUI");
}
BENCHMARK(BM_DeviceModelUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <memory>

#include "briocontrol.h"
#include "bench_stations.h"
#include "devicemodel.h"
#include "zorvekdeviceapi/zvsimulator.h"

// Font configuration keeps caches to the end of the process, which the leak checker of
// sanitiser builds would report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_devicemodel";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* a = new QApplication(argc, argv);  // lives to the end of the process
  return *a;
}

// A control with `stations` wireless stations of four units each open.
struct Stations {
  explicit Stations(int stations) {
    app();
    benchConfigureStations(stations, 3);
    control = std::make_unique<BrioControl>();
    benchOpenStations(*control, stations);
    model = std::make_unique<DeviceModel>(*control);
    model->reloadList();
  }
  ~Stations() {
    model.reset();
    control.reset();
    ZvSimulator_reset();
  }
  int rows() const {
    int n = 0;
    std::function<void(const QModelIndex&)> count = [&](const QModelIndex& parent) {
      for (int r = 0; r < model->rowCount(parent); ++r) {
        ++n;
        count(model->index(r, 0, parent));
      }
    };
    count(QModelIndex());
    return n;
  }
  std::unique_ptr<BrioControl> control;
  std::unique_ptr<DeviceModel> model;
};

// The tree's texts and icons, read once.
struct Row {
  QString text[4];
  QIcon icon;
  std::vector<Row> children;
};

void readTree(QAbstractItemModel& from, const QModelIndex& parent, std::vector<Row>& out) {
  for (int r = 0; r < from.rowCount(parent); ++r) {
    Row row;
    for (int c = 0; c < 4; ++c) row.text[c] = from.index(r, c, parent).data().toString();
    row.icon = from.index(r, 0, parent).data(Qt::DecorationRole).value<QIcon>();
    readTree(from, from.index(r, 0, parent), row.children);
    out.push_back(std::move(row));
  }
}

// The same tree in a standard model.
void buildTree(const std::vector<Row>& rows, QStandardItem* to) {
  for (const Row& r : rows) {
    QList<QStandardItem*> items;
    for (int c = 0; c < 4; ++c) items << new QStandardItem(r.text[c]);
    items.first()->setIcon(r.icon);
    to->appendRow(items);
    buildTree(r.children, items.first());
  }
}

// Expands every row and paints the whole tree.
void paintAll(QTreeView& view, int rows, QImage& target) {
  view.collapseAll();
  view.expandAll();
  target.fill(Qt::white);
  QPainter painter(&target);
  view.render(&painter);
  benchmark::DoNotOptimize(target.bits());
  (void)rows;
}

void runPaint(benchmark::State& state, bool anchor) {
  Stations s(static_cast<int>(state.range(0)));
  const int rows = s.rows();
  std::vector<Row> tree;
  readTree(*s.model, QModelIndex(), tree);
  QStandardItemModel standard;
  standard.setColumnCount(4);
  buildTree(tree, standard.invisibleRootItem());
  QTreeView view;
  view.setModel(anchor ? static_cast<QAbstractItemModel*>(&standard) : s.model.get());
  view.resize(600, rows * 22 + 40);
  QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) paintAll(view, rows, target);
  state.counters["rows"] = rows;
}

void BM_DeviceModelExpandPaint(benchmark::State& state) { runPaint(state, false); }
void BM_StandardModelExpandPaint(benchmark::State& state) { runPaint(state, true); }

void BM_DeviceModelReload(benchmark::State& state) {
  Stations s(static_cast<int>(state.range(0)));
  QTreeView view;
  view.setModel(s.model.get());
  for (auto _ : state) s.model->reloadList();
  state.counters["rows"] = s.rows();
}

// The anchor of a reload: the same tree built into a standard model.
void BM_StandardModelReload(benchmark::State& state) {
  Stations s(static_cast<int>(state.range(0)));
  std::vector<Row> tree;
  readTree(*s.model, QModelIndex(), tree);
  QStandardItemModel standard;
  QTreeView view;
  view.setModel(&standard);
  for (auto _ : state) {
    standard.clear();
    standard.setColumnCount(4);
    buildTree(tree, standard.invisibleRootItem());
  }
  state.counters["rows"] = s.rows();
}

}  // namespace

BENCHMARK(BM_DeviceModelExpandPaint)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardModelExpandPaint)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceModelReload)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardModelReload)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
#endif
