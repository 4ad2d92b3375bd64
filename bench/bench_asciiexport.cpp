// The text exporter's rows over a fake data interface, written to tmpfs: the default five
// columns, every group without the receiver columns and every group with them. Anchor: a
// bare loop formatting as many numbers with snprintf into a buffer and writing it with
// fwrite. bench_asciiexport_pandas.py times pandas' to_csv on the same numbers as an
// outside reference.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "asciiexport_test_host.h"
#include "asciiexporter.h"
#include "asciiexporterfactory.h"
#include "settingssynchronizer.h"

namespace {

enum AsciiBenchColumns { kAsciiDefault = 0, kAsciiAllGroups = 1, kAsciiAllWithReceiver = 2 };

// tmpfs when there is one.
QString asciiBenchFolder() { return QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath(); }

void configure(SettingsSynchronizer* s, int columns) {
  for (const QString& key : s->keys()) s->setSetting(key, s->defaultSetting(key));
  if (columns == kAsciiDefault) return;
  for (const char* key : FakeHost::kGroupSwitches) s->setSetting(key, true);
  s->setSetting("exportRawGnss", columns == kAsciiAllWithReceiver);
}

void fillHost(FakeHost& h, int columns) {
  h.fillAllGroups(0);
  if (columns != kAsciiAllWithReceiver) return;
  h.pvt.timeOfWeek = 123456;
  h.pvt.year = 2024;
  h.pvt.latitude = 522345678;
  h.pvt.longitude = 69876543;
  h.pvt.numSv = 20;
  h.sat.timeOfWeek = 123456;
  h.sat.numSvs = 20;
  for (int i = 0; i < 20; ++i) h.sat.sat[i] = ZvRawGnssSatellite{uint8_t(i % 7), uint8_t(i + 1), uint8_t(30 + i), 0x0F};
}

// Fields of one row: counted from the header the exporter writes.
int fieldsPerRow(AsciiExporterFactory& factory, FakeHost& h, const QString& path) {
  AsciiExporter e(&h, factory.settings());
  QFile f(path);
  if (!e.initialize(&f) || !e.finalize(false)) return 0;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return 0;
  for (QByteArray line = in.readLine(); !line.isEmpty(); line = in.readLine())
    if (!line.startsWith("//")) return line.trimmed().split('\t').size();
  return 0;
}

void BM_AsciiExportRows(benchmark::State& state) {
  const int columns = int(state.range(0));
  static AsciiExporterFactory factory;
  configure(factory.settings(), columns);
  FakeHost h;
  fillHost(h, columns);
  QTemporaryDir folder(QDir(asciiBenchFolder()).filePath("bench-ascii-XXXXXX"));
  const QString path = QDir(folder.path()).filePath("rows.txt");
  const int fields = fieldsPerRow(factory, h, path);
  AsciiExporter e(&h, factory.settings());
  QFile file(path);
  if (!e.initialize(&file)) {
    state.SkipWithError("cannot open the output");
    return;
  }
  uint16_t counter = 0;
  for (auto _ : state) {
    h.counter = counter++;
    benchmark::DoNotOptimize(e.exportFrame());
  }
  e.finalize(false);
  state.SetItemsProcessed(state.iterations());
  state.counters["fields"] = fields;
  state.counters["fields/s"] = benchmark::Counter(double(fields) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsciiExportRows)->Arg(kAsciiDefault)->Arg(kAsciiAllGroups)->Arg(kAsciiAllWithReceiver);

// The anchor: the same number of fields per row, each a number of the exporter's %.6f
// form and a tab, formatted with snprintf into a buffer that fwrite writes out.
void BM_SnprintfFwriteRows(benchmark::State& state) {
  const int columns = int(state.range(0));
  const int fields = columns == kAsciiDefault ? 5 : columns == kAsciiAllGroups ? 88 : 363;
  QTemporaryDir folder(QDir(asciiBenchFolder()).filePath("bench-ascii-XXXXXX"));
  const QByteArray path = QDir(folder.path()).filePath("bare.txt").toLocal8Bit();
  std::FILE* out = std::fopen(path.constData(), "w");
  if (!out) {
    state.SkipWithError("cannot open the output");
    return;
  }
  std::vector<double> values(static_cast<size_t>(fields));
  for (int i = 0; i < fields; ++i) values[size_t(i)] = 1.5 + 0.25 * i;
  std::vector<char> row(static_cast<size_t>(fields) * 32 + 2);
  for (auto _ : state) {
    size_t n = 0;
    for (int i = 0; i < fields; ++i) {
      n += size_t(std::snprintf(row.data() + n, row.size() - n, "%.6f", values[size_t(i)]));
      row[n++] = i + 1 < fields ? '\t' : '\n';
    }
    std::fwrite(row.data(), 1, n, out);
    values[0] += 1.0;
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations());
  state.counters["fields"] = fields;
  state.counters["fields/s"] = benchmark::Counter(double(fields) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SnprintfFwriteRows)->Arg(kAsciiDefault)->Arg(kAsciiAllGroups)->Arg(kAsciiAllWithReceiver);

}  // namespace

#include "bench_qtmain.h"
