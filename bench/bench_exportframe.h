// The export frame of the data-packet benchmarks: a packet of 12 items as a device sends
// them (float32 orientation and inertial data, fixed 16.32 position), and one frame of the
// export data interface read from it with the types library's getters. Shared by the
// benchmarks that measure against BM_ExportFrameGetters in their own binary.
#pragma once

#include <benchmark/benchmark.h>

#include "zvtypes/zvdatapacket.h"

namespace zvbench {

struct Vec : ZvVector {
  Vec() : ZvVector{nullptr, 0, ZV_DATA_BORROWED} {}
  ~Vec() { ZvVector_destruct(this); }
};

inline ZvDataPacket exportPacket() {
  ZvDataPacket p;
  const uint8_t counter[2] = {0x12, 0x34}, fine[4] = {0, 1, 0xE2, 0x40}, status[4] = {0, 0, 0, 3};
  ZvDataPacket_setItem(&p, ZV_DID_PACKET_COUNTER, counter, 2);
  ZvDataPacket_setItem(&p, ZV_DID_SAMPLE_TIME_FINE, fine, 4);
  ZvTimeInfo t{};
  t.year = 2024;
  t.month = 5;
  t.day = 6;
  t.valid = 1;
  ZvDataPacket_setUtcTime(&p, &t);
  const ZvReal q[4] = {0.9, 0.1, 0.2, 0.3}, v3[3] = {0.1, 0.2, 9.81}, dq[4] = {1, 1e-4, 2e-4, 3e-4},
               ll[2] = {52.1, 4.3};
  ZvDataPacket_setValues(&p, ZV_DID_QUATERNION | ZV_FORMAT_FLOAT32, q, 4);
  ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION | ZV_FORMAT_FLOAT32, v3, 3);
  ZvDataPacket_setValues(&p, ZV_DID_RATE_OF_TURN | ZV_FORMAT_FLOAT32, v3, 3);
  ZvDataPacket_setValues(&p, ZV_DID_MAGNETIC_FIELD | ZV_FORMAT_FLOAT32, v3, 3);
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT32, dq, 4);
  ZvDataPacket_setValues(&p, ZV_DID_DELTA_V | ZV_FORMAT_FLOAT32, v3, 3);
  ZvDataPacket_setItem(&p, ZV_DID_STATUS_WORD, status, 4);
  ZvDataPacket_setValues(&p, ZV_DID_LAT_LON | ZV_FORMAT_FP1632, ll, 2);
  ZvDataPacket_setValues(&p, ZV_DID_VELOCITY | ZV_FORMAT_FP1632, v3, 3);
  return p;
}

// One frame of the export data interface: every getter once, outputs kept between frames.
inline void readFrame(const ZvDataPacket& p, Vec* vectors, ZvMatrix* m) {
  ZvTimeInfo t;
  if (ZvDataPacket_containsUtcTime(&p)) ZvDataPacket_utcTime(&p, &t);
  benchmark::DoNotOptimize(t);
  benchmark::DoNotOptimize(ZvDataPacket_packetCounter(&p));
  benchmark::DoNotOptimize(ZvDataPacket_containsSampleTimeFine(&p));
  benchmark::DoNotOptimize(ZvDataPacket_sampleTimeFine(&p));
  benchmark::DoNotOptimize(ZvDataPacket_sampleTime64(&p));
  benchmark::DoNotOptimize(ZvDataPacket_temperature(&p));
  if (ZvDataPacket_containsCalibratedAcceleration(&p)) ZvDataPacket_calibratedAcceleration(&p, &vectors[0]);
  if (ZvDataPacket_containsCalibratedGyroscopeData(&p)) ZvDataPacket_calibratedGyroscopeData(&p, &vectors[1]);
  if (ZvDataPacket_containsCalibratedMagneticField(&p)) ZvDataPacket_calibratedMagneticField(&p, &vectors[2]);
  if (ZvDataPacket_containsFreeAcceleration(&p)) ZvDataPacket_freeAcceleration(&p, &vectors[3]);
  ZvSdiData sdi;
  if (ZvDataPacket_containsSdiData(&p)) ZvDataPacket_sdiData(&p, &sdi);
  benchmark::DoNotOptimize(sdi);
  ZvQuaternion q;
  ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_NWU);
  benchmark::DoNotOptimize(q);
  ZvEuler e;
  ZvDataPacket_orientationEuler(&p, &e, ZV_CS_NWU);
  benchmark::DoNotOptimize(e);
  ZvDataPacket_orientationMatrix(&p, m, ZV_CS_NWU);
  ZvDataPacket_latitudeLongitude(&p, &vectors[4]);
  benchmark::DoNotOptimize(ZvDataPacket_altitude(&p));
  ZvDataPacket_velocity(&p, &vectors[5], ZV_CS_NWU);
  benchmark::DoNotOptimize(ZvDataPacket_status(&p));
  ZvPressure pr;
  if (ZvDataPacket_containsPressure(&p)) ZvDataPacket_pressure(&p, &pr);
  benchmark::DoNotOptimize(ZvDataPacket_containsRssi(&p));
  benchmark::DoNotOptimize(vectors[0].data);
}

inline void runFrames(benchmark::State& state, const ZvDataPacket& p) {
  Vec vectors[6];
  ZvMatrix m{nullptr, 0, 0, 0, ZV_DATA_BORROWED};
  for (auto _ : state) readFrame(p, vectors, &m);
  ZvMatrix_destruct(&m);
}

}  // namespace zvbench

// The anchor: every getter of one export frame on the packet, outputs kept between frames.
inline void BM_ExportFrameGetters(benchmark::State& state) { zvbench::runFrames(state, zvbench::exportPacket()); }
