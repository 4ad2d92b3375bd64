// The device programming interface over simulated devices: a request and its reply,
// live data from the device to the callback, and the stream parser alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "protocol.h"
#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

// Counts the live data packets delivered to it. The counter is atomic so that a benchmark can poll
// it while callbacks raise it.
class Counter : public ZvCallback {
 public:
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override { ++packets; }
  std::atomic<int64_t> packets{0};
};

// Sets up the simulated world before the control exists, and registers the counter before the port
// opens, so no packet can arrive without a handler. If the port does not open, device stays null
// and the benchmarks skip. The destructor body ends the control while counter is still alive,
// since members are destroyed after the body.
struct Session {
  explicit Session(const char* portName) {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ZvSimulator_configure(&w);
    control = ZvControl_construct();
    ZvControl_addCallbackHandler(control, counter.callbackTable(), 1);
    ZvPortInfo port;
    std::strncpy(port.portName, portName, sizeof port.portName - 1);
    if (ZvControl_openPort_1(control, &port, 0, 0)) device = ZvControl_device(control, nullptr);
  }
  ~Session() {
    ZvControl_destruct(control);
    ZvSimulator_reset();
  }
  ZvControl* control = nullptr;
  ZvDevice* device = nullptr;
  Counter counter;
};

void BM_RequestReply(benchmark::State& state) {
  Session s("sim:0");
  if (!s.device) return state.SkipWithError("no simulated device");
  ZvMessage req, reply;
  ZvMessage_constructSized(&req, 0);
  ZvMessage_setMessageId(&req, 0x00);
  for (auto _ : state)
    if (!ZvDevice_sendCustomMessage(s.device, &req, 1, &reply, 0)) return state.SkipWithError("no reply");
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the CPU time of the calling thread would leave out any waiting for the
// reply.
BENCHMARK(BM_RequestReply)->UseRealTime();

// One simulated second of a 400 Hz increment device, from the device's samples to the
// last callback.
void BM_LiveDataSecond(benchmark::State& state) {
  Session s("sim:2");
  if (!s.device) return state.SkipWithError("no simulated device");
  // The clock is set to manual before measurement starts, so simulated time advances through the
  // calls in the loop and not with the wall clock.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvDevice_gotoMeasurement(s.device);
  int64_t expected = 0;
  for (auto _ : state) {
    ZvSimulator_advance(1000);
    // The counter is not reset between passes, so the target is a running total: 400 after the
    // first second, 1200 after the third. The same total serves as the item count at the end.
    expected += 400;
    while (s.counter.packets.load() < expected) {
    }
  }
  state.SetItemsProcessed(expected);
}
BENCHMARK(BM_LiveDataSecond)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParseLiveFrames(benchmark::State& state) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> items;
    // The cast keeps the low eight bits, so the 60 payload bytes vary with frame and position: i =
    // 1, j = 2 gives 45, and i = 10, j = 0 gives 310 - 256 = 54.
    for (int j = 0; j < 60; ++j) items.push_back(static_cast<uint8_t>(i * 31 + j * 7));
    ZvMessage m;
    zvapi::makeFrame(&m, 0xFF, 0x36, items);
    stream.insert(stream.end(), m.begin(), m.end());
  }
  std::vector<zvapi::FrameParser::Item> out;
  for (auto _ : state) {
    // A new parser for each pass, so no partial frame is carried over from the one before. The
    // vector out is kept and cleared, which saves its growth on later passes.
    zvapi::FrameParser p;
    out.clear();
    // Feeds pieces of 4096 bytes, the last one shorter, so a frame can be split between two calls
    // and the parser has to join it.
    for (size_t i = 0; i < stream.size(); i += 4096) p.feed(stream.data() + i, std::min<size_t>(4096, stream.size() - i), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ParseLiveFrames);

}  // namespace

BENCHMARK_MAIN();
