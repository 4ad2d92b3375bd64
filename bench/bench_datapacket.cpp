// Data packets: the getters that one export frame calls, on a packet of 12 items as a
// device sends them (float32 orientation and inertial data, fixed 16.32 position).
#include <benchmark/benchmark.h>

#include "bench_exportframe.h"
#include "zvtypes/zvdatapacket.h"

using namespace zvbench;

namespace {

BENCHMARK(BM_ExportFrameGetters);

// The same with the offset index switched off: every lookup walks the items.
void BM_ExportFrameGettersScanning(benchmark::State& state) {
  ZvDataPacket p = exportPacket();
  p.indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
  runFrames(state, p);
}
BENCHMARK(BM_ExportFrameGettersScanning);

// Fresh output records per frame, as getters that return vectors by value need.
void BM_ExportFrameGettersFreshOutputs(benchmark::State& state) {
  const ZvDataPacket p = exportPacket();
  for (auto _ : state) {
    Vec vectors[6];
    ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
    readFrame(p, vectors, &m);
    ZvMatrix_destruct(&m);
  }
}
BENCHMARK(BM_ExportFrameGettersFreshOutputs);

void BM_PacketCopy(benchmark::State& state) {
  const ZvDataPacket p = exportPacket();
  ZvDataPacket copy;
  for (auto _ : state) {
    ZvDataPacket_copy(&copy, &p);
    benchmark::DoNotOptimize(copy.items.data);
  }
}
BENCHMARK(BM_PacketCopy);

void BM_BuildPacketWithSetters(benchmark::State& state) {
  for (auto _ : state) {
    ZvDataPacket p = exportPacket();
    benchmark::DoNotOptimize(p.items.data);
  }
}
BENCHMARK(BM_BuildPacketWithSetters);

// The life of an empty packet: constructed, destructed, and the C++ destructor.
void BM_EmptyPacketConstructDestruct(benchmark::State& state) {
  for (auto _ : state) {
    ZvDataPacket p;
    benchmark::DoNotOptimize(&p);
    ZvDataPacket_destruct(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyPacketConstructDestruct);

// ZvDataPacket_construct and ZvDataPacket_destruct of a packet that is already empty.
void BM_EmptyPacketCall(benchmark::State& state, void (*call)(ZvDataPacket*)) {
  ZvDataPacket p;
  for (auto _ : state) {
    call(&p);
    benchmark::DoNotOptimize(&p);
  }
}
BENCHMARK_CAPTURE(BM_EmptyPacketCall, construct, ZvDataPacket_construct);
BENCHMARK_CAPTURE(BM_EmptyPacketCall, destruct, ZvDataPacket_destruct);

// A C++ copy of an empty packet, destructed.
void BM_EmptyPacketCopyConstruct(benchmark::State& state) {
  const ZvDataPacket blank;
  for (auto _ : state) {
    ZvDataPacket p(blank);
    benchmark::DoNotOptimize(&p);
    ZvDataPacket_destruct(&p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyPacketCopyConstruct);

// copyConstruct and copy of an empty packet over an empty packet.
void BM_EmptyPacketCopyCall(benchmark::State& state, void (*copy)(ZvDataPacket*, const ZvDataPacket*)) {
  const ZvDataPacket blank;
  ZvDataPacket p;
  for (auto _ : state) {
    copy(&p, &blank);
    benchmark::DoNotOptimize(&p);
  }
}
BENCHMARK_CAPTURE(BM_EmptyPacketCopyCall, copyConstruct, ZvDataPacket_copyConstruct);
BENCHMARK_CAPTURE(BM_EmptyPacketCopyCall, copy, ZvDataPacket_copy);

// A packet of one sentence: copied from an empty one, one item written, destructed.
void BM_OneItemPacketLife(benchmark::State& state) {
  const ZvDataPacket blank;
  const ZvReal euler[3] = {0.0, 0.0, 238.5};
  const ZvDataPacketItem item{ZV_DID_EULER_ANGLES | ZV_CS_NWU | ZV_FORMAT_FLOAT64, euler, 3, nullptr, 0};
  for (auto _ : state) {
    ZvDataPacket p(blank);
    ZvDataPacket_setItems(&p, &item, 1);
    benchmark::DoNotOptimize(p.items.data);
    ZvDataPacket_destruct(&p);
  }
}
BENCHMARK(BM_OneItemPacketLife);

}  // namespace

BENCHMARK_MAIN();
