// Loading a log file through the interface (open, load, every packet stored) against
// plain fread of the same bytes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "logfile_format.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

namespace {

constexpr int kPackets = 200000;

class Done : public ZvCallback {
 public:
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current != total) return;
    std::lock_guard<std::mutex> l(m_mutex);
    m_done = true;
    m_cv.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_done = false;
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_mutex);
    m_cv.wait(l, [this] { return m_done; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
};

// Page faults of the process so far (each costs a page cleared or mapped).
long minorFaults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The file is removed when the program ends.
struct TempFile {
  std::string path;
  ~TempFile() { std::remove(path.c_str()); }
};

// A 400 Hz recording of one device: packet counter, sample time, increments.
const std::string& logPath() {
  static const std::string path = [] {
    using namespace zvapi;
    const std::string p = "/tmp/bench_logfile_" + std::to_string(::getpid()) + ".ktb";
    std::vector<uint8_t> out = encodeHeader(LogHeader());
    auto add = [&out](uint8_t type, const std::vector<uint8_t>& payload) {
      const std::vector<uint8_t> r = frameRecord(type, payload);
      out.insert(out.end(), r.begin(), r.end());
    };
    DeviceRecord d;
    d.id = ZvDeviceId_make(0x06780003, "KTx-6-A1G2");
    d.portName = "sim:2";
    add(REC_DEVICE, encodeDeviceRecord(d));
    LeWriter block;
    uint32_t count = 0;
    for (int i = 0; i < kPackets; ++i) {
      ZvDataPacket p;
      std::vector<uint8_t> items{0x10, 0x20, 2, uint8_t(i >> 8), uint8_t(i), 0x10, 0x60, 4, 0, 0, 0, uint8_t(i)};
      items.insert(items.end(), {0x80, 0x30, 16});
      items.resize(items.size() + 16, 0x3F);
      items.insert(items.end(), {0x40, 0x10, 12});
      items.resize(items.size() + 12, 0x01);
      ZvArray_assign(&p.items, items.size(), items.data());
      p.sampleCounter = i;
      p.arrivalTime = i / 4;
      if (!count) block.u32(0);
      appendBlockPacket(block, 0, ORIGIN_LIVE, p);
      if (++count == 1000) {
        block.bytes[0] = count & 0xFF;
        block.bytes[1] = count >> 8;
        add(REC_BLOCK, block.bytes);
        block.bytes.clear();
        count = 0;
      }
    }
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return p;
  }();
  static const TempFile cleanup{path};
  return path;
}

void BM_LoadLogFile(benchmark::State& state) {
  const ZvString path(logPath().c_str());
  ZvControl* c = ZvControl_construct();
  Done done;
  ZvControl_addCallbackHandler(c, done.callbackTable(), 1);
  ZvControl_openLogFile(c, &path);
  const ZvDeviceId none = ZvDeviceId_make(0);
  ZvDevice* d = ZvControl_device(c, &none);
  const long faultsBefore = minorFaults();
  for (auto _ : state) {
    done.reset();
    ZvDevice_loadLogFile(d);
    done.wait();
    if (ZvDevice_getDataPacketCount(d) != kPackets) state.SkipWithError("packets lost");
  }
  state.counters["faults"] = benchmark::Counter(double(minorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
  ZvControl_destruct(c);
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_LoadLogFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first load of a file: a new control for each, as a user opening a recording
// meets it (nothing kept from an earlier load).
void BM_FirstLoadLogFile(benchmark::State& state) {
  const ZvString path(logPath().c_str());
  const ZvDeviceId none = ZvDeviceId_make(0);
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ZvControl* c = ZvControl_construct();
    Done done;
    ZvControl_addCallbackHandler(c, done.callbackTable(), 1);
    ZvControl_openLogFile(c, &path);
    ZvDevice* d = ZvControl_device(c, &none);
    const long before = minorFaults();
    state.ResumeTiming();
    ZvDevice_loadLogFile(d);
    done.wait();
    state.PauseTiming();
    faults += minorFaults() - before;
    if (ZvDevice_getDataPacketCount(d) != kPackets) state.SkipWithError("packets lost");
    ZvControl_destruct(c);
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_FirstLoadLogFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The record reader alone (checksums, block walk), without storing the packets.
void BM_ScanRecords(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(logPath());
    zvapi::RecordScanner scan(*src);
    uint8_t type;
    const uint8_t* payload;
    uint32_t n;
    int64_t packets = 0;
    while (scan.next(&type, &payload, &n))
      if (type == zvapi::REC_BLOCK)
        zvapi::forEachBlockPacket(payload, n, [&packets](const zvapi::BlockPacket&) {
          ++packets;
          return true;
        });
    benchmark::DoNotOptimize(packets);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_ScanRecords)->Unit(benchmark::kMillisecond);

// What every load does at least: the file read into bytes kept for its packets (what
// it costs beyond fread is the writes to memory that is not in the cache) ...
void BM_ReadIntoKeptBytes(benchmark::State& state) {
  zvapi::FileBytes keep;
  for (auto _ : state) {
    std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(logPath());
    const size_t n = static_cast<size_t>(src->size());
    keep.reserve(n);
    size_t total = 0;
    for (size_t at = 0; at < n; at += 256u << 10)
      total += src->read(at, keep.data() + at, std::min<size_t>(256u << 10, n - at));
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_ReadIntoKeptBytes)->Unit(benchmark::kMillisecond);

// ... and the CRC-32 of all of them (the file's bytes, at hand in memory).
void BM_Crc32SameBytes(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(logPath());
    bytes.resize(static_cast<size_t>(src->size()));
    src->read(0, bytes.data(), bytes.size());
  }
  for (auto _ : state) benchmark::DoNotOptimize(zvapi::crc32Of(bytes.data(), bytes.size()));
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_Crc32SameBytes)->Unit(benchmark::kMillisecond);

// ... and both in one pass, as a load does them: the file read through a window that
// stays in the cache, each window checked and copied into the kept bytes at once.
void BM_ReadCheckedIntoKeptBytes(benchmark::State& state) {
  zvapi::FileBytes keep;
  std::vector<uint8_t> window(512u << 10);
  for (auto _ : state) {
    std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(logPath());
    const size_t n = static_cast<size_t>(src->size());
    keep.reserve(n);
    uint32_t crc = 0;
    for (size_t at = 0; at < n; at += window.size()) {
      const size_t got = src->read(at, window.data(), std::min(window.size(), n - at));
      crc = zvapi::crc32Copy(window.data(), got, keep.data() + at, crc);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_ReadCheckedIntoKeptBytes)->Unit(benchmark::kMillisecond);

// The records as a load reads them (checked, their payloads kept), without the walk.
void BM_ScanIntoKeptBytes(benchmark::State& state) {
  zvapi::FileBytes keep;
  for (auto _ : state) {
    std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(logPath());
    zvapi::RecordScanner scan(*src, zvapi::kLogHeaderSize, keep);
    uint8_t type;
    const uint8_t* payload;
    uint32_t n;
    uint64_t bytes = 0;
    while (scan.next(&type, &payload, &n)) bytes += n;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_ScanIntoKeptBytes)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes with fread.
void BM_FreadSameBytes(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    FILE* f = std::fopen(logPath().c_str(), "rb");
    size_t total = 0, n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
