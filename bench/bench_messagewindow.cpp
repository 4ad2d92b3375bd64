// Lines per second into the message window shown with its model, in bursts of 10000
// lines of 80 characters, beside a plain text edit capped at the same 1000 lines.
#include <benchmark/benchmark.h>

#ifdef ZV_NO_SHELL
static void BM_MessageWindowUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SetLabel("built without the GUI libraries");
}
BENCHMARK(BM_MessageWindowUnavailable);
BENCHMARK_MAIN();
#else

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QStringList>

#include "bench_qtmain.h"
#include "messagewindow.h"

namespace {

constexpr int kBurst = 10000;
constexpr int kRepaintEvery = 100;  // lines between two event-loop turns

const QStringList& lines() {
  static const QStringList texts = [] {
    QStringList out;
    for (int i = 0; i < kBurst; ++i) out << QString("scan %1 ").arg(i, 6, 10, QChar('0')).leftJustified(80, 'x');
    return out;
  }();
  return texts;
}

template <class Add>
void runBursts(benchmark::State& state, QWidget& widget, Add add) {
  widget.resize(800, 400);
  widget.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      add(lines()[i]);
      if (i % kRepaintEvery == kRepaintEvery - 1) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_MessageWindow(benchmark::State& state) {
  MessageWindow window;
  runBursts(state, window, [&](const QString& text) { window.addMessage(text); });
}
BENCHMARK(BM_MessageWindow)->Unit(benchmark::kMillisecond);

// The anchor: a plain text edit holding the same number of lines.
void BM_PlainTextEditAnchor(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.setReadOnly(true);
  edit.setMaximumBlockCount(1000);
  runBursts(state, edit, [&](const QString& text) { edit.appendPlainText(text); });
}
BENCHMARK(BM_PlainTextEditAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
