// Graph widgets: feeding 3 graphs x 4 curves at 400 Hz for 10 s of data, and
// repainting such a view at 800 x 600 (full, and per 40 ms repaint tick).
#include <benchmark/benchmark.h>

#ifdef ZV_NO_KGL
static void BM_KglUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the GUI libraries");
}
BENCHMARK(BM_KglUnavailable);
BENCHMARK_MAIN();
#else

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>

#include "kgl/kgldataset.h"
#include "kgl/kglgraphwidget.h"
#include "kgl/kgltoolbar.h"
#include "kgl/kglwidget.h"

namespace {
constexpr int kRate = 400, kSeconds = 10, kCurves = 4, kGraphs = 3;
constexpr int kSamples = kRate * kSeconds;

double value(int graph, int curve, int i) {
  return 8.0 * std::sin(i * (0.002 + 0.001 * curve) + graph) + 0.5 * std::sin(i * 0.37 * (curve + 1));
}

std::unique_ptr<KglWidget> makeView() {
  auto w = std::make_unique<KglWidget>(kGraphs, 1, QString());
  w->resize(800, 600);
  w->linkAxes(1);
  for (int g = 0; g < kGraphs; ++g) {
    KglGraphWidget* graph = w->getGraph(g, 0);
    graph->setTitle(QStringLiteral("Graph %1").arg(g));
    graph->setAxisStyle('x', KglAxisGrid | KglAxisTimeLabels);
    graph->setAxisLabel('x', QStringLiteral("Time"));
    graph->setAxisLabel('y', QStringLiteral("m/s2"));
    graph->setAxisScale('y', -10, 10);
    graph->setValidRange(-9, 9, QStringLiteral("Warning: Sensor Clipping"));
    const QColor colours[kCurves] = {Qt::red, Qt::green, Qt::blue, Qt::black};
    for (int c = 0; c < kCurves; ++c) {
      KglDataSet* s = graph->addDataSet(KglStyleLine, colours[c], kSamples);
      s->setLabel(QStringLiteral("Curve %1").arg(c));
      s->setLabelFormat(QStringLiteral("%.2f"));
    }
    w->setTime(graph, 1.0 / kRate, 0.0);
  }
  w->toolbar()->setTimeAxisMode(true);
  return w;
}

void feed(KglWidget& w, int from, int count) {
  for (int i = from; i < from + count; ++i)
    for (int g = 0; g < kGraphs; ++g)
      for (int c = 0; c < kCurves; ++c) w.getGraph(g, 0)->dataSet(c)->addData(value(g, c, i));
}
}  // namespace

// 48,000 values: 10 s of 12 curves at 400 Hz.
static void BM_KglFeed10s(benchmark::State& state) {
  auto w = makeView();
  int at = 0;
  for (auto _ : state) {
    feed(*w, at, kSamples);
    at += kSamples;
  }
  state.SetItemsProcessed(state.iterations() * kSamples * kGraphs * kCurves);
}
BENCHMARK(BM_KglFeed10s)->Unit(benchmark::kMillisecond);

// One repaint of the whole view (tool bar and 3 full graphs) into an 800 x 600 image.
static void BM_KglRepaint800x600(benchmark::State& state) {
  auto w = makeView();
  feed(*w, 0, kSamples);
  QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    w->render(&img);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KglRepaint800x600)->Unit(benchmark::kMillisecond);

// One 40 ms tick of live data: 16 samples per curve, then a repaint.
static void BM_KglLiveTick(benchmark::State& state) {
  auto w = makeView();
  feed(*w, 0, kSamples);
  QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
  int at = kSamples;
  for (auto _ : state) {
    feed(*w, at, kRate / 25);
    at += kRate / 25;
    w->render(&img);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KglLiveTick)->Unit(benchmark::kMillisecond);

#include "bench_qtmain.h"
#endif
