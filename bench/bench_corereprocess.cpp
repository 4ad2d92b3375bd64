// Reprocessing of a recording of sim:2 tumbling (400 Hz, one hour by default; the length
// in seconds is the option --seconds=N) by the device programming interface: loaded
// without host processing, with the test filter (the floor) and with the core filter.
// Beside them, Madgwick's orientation filter for rate, acceleration and field (written
// from his 2010 report) on the same samples. Per-packet times are "ns_per_packet", in
// wall-clock time for the loads (the device interface reprocesses on its own thread), and
// "cpu_ns_per_packet", the process's CPU time over all its threads.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvekdeviceapi/zvcallback.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zorvekdeviceapi/zvsimulator.h"
#include "zvtypes/zvdatapacket.h"

namespace {

double g_seconds = 3600.0;

// Counts the live packets, the replies to the product code request and the load's end.
class Events : public ZvCallback {
 public:
  void onLiveDataAvailable(ZvDevice*, const ZvDataPacket*) override { ++packets; }
  void onMessageReceivedFromDevice(ZvDevice*, const ZvMessage* m) override {
    if (ZvMessage_messageId(m) != 0x1D) return;
    std::lock_guard<std::mutex> l(mutex);
    ++replies;
    cv.notify_all();
  }
  void onProgressUpdated(ZvDevice*, int current, int total, const ZvString*) override {
    if (current != total) return;
    std::lock_guard<std::mutex> l(mutex);
    done = true;
    cv.notify_all();
  }
  template <typename F>
  bool wait(F f) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::minutes(10), f);
  }
  std::atomic<long> packets{0};
  std::mutex mutex;
  std::condition_variable cv;
  int replies = 0;
  bool done = false;
};

ZvDevice* openSim2(ZvControl* control) {
  ZvPortInfo info;
  std::strncpy(info.portName, "sim:2", sizeof info.portName - 1);
  info.baudrate = ZV_BAUD_115200;
  if (!ZvControl_openPort_1(control, &info, 0, 0)) return nullptr;
  ZvDeviceIdArray ids;
  ZvControl_mainDeviceIds(control, &ids);
  return ids.count() ? ZvControl_device(control, &ids[0]) : nullptr;
}

// The recording, made once: sim:2 of the tumbling world in manual clock steps of 100 ms.
struct Recording {
  Recording() {
    ::setenv("ZORVEK_SIM", ZV_WORLD_FILE, 1);
    ZvSimulator_reset();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    if (ZvSimulator_configure(nullptr) != ZV_RESULT_OK) return;
    path = "/tmp/bench_corereprocess_" + std::to_string(::getpid()) + ".ktb";
    ZvControl* control = ZvControl_construct();
    Events events;
    ZvControl_addCallbackHandler(control, events.callbackTable(), 1);
    ZvDevice* d = openSim2(control);
    const ZvString file(path.c_str());
    if (d && ZvDevice_createLogFile(d, &file) == ZV_RESULT_OK && ZvDevice_gotoMeasurement(d) &&
        ZvDevice_startRecording(d)) {
      ZvMessage req, reply;
      ZvMessage_constructSized(&req, 0);
      ZvMessage_setBusId(&req, 0xFF);
      ZvMessage_setMessageId(&req, 0x1C);
      const long steps = std::lround(g_seconds * 10.0);
      int asked = 0;
      ok = true;
      for (long i = 0; i < steps && ok; ++i) {
        ZvSimulator_advance(100);
        // Every 10 s what was sent is delivered (and written) before the next steps.
        if ((i + 1) % 100 == 0 || i + 1 == steps)
          ok = ZvDevice_sendCustomMessage(d, &req, 1, &reply, 5000) && events.wait([&] { return events.replies > asked; }) &&
               ++asked;
      }
      ok = ZvDevice_closeLogFile(d) && ok;
      ZvDevice_gotoConfig(d);
    }
    ZvControl_destruct(control);
    ZvSimulator_reset();
  }
  ~Recording() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
  bool ok = false;
};

const Recording& recording() {
  static const Recording r;
  return r;
}

// One load of the recording with the profile (none without); the packets when asked.
long reprocess(const char* profile, std::vector<ZvDataPacket>* packets, bool* oriented) {
  ZvControl* reader = ZvControl_construct();
  Events events;
  ZvControl_addCallbackHandler(reader, events.callbackTable(), 1);
  ZvControl_setOptions(reader, 0x13, 0);
  const ZvString file(recording().path.c_str());
  long n = -1;
  if (ZvControl_openLogFile(reader, &file)) {
    const ZvDeviceId none = ZvDeviceId_make(0);
    ZvDevice* f = ZvControl_device(reader, &none);
    const ZvString name(profile ? profile : "");
    if (f && (!profile || ZvDevice_setBrioFilterProfile_1(f, &name)) && ZvDevice_loadLogFile(f) &&
        events.wait([&] { return events.done; })) {
      n = ZvDevice_getDataPacketCount(f);
      if (oriented) {
        ZvDataPacket p;
        *oriented = n > 0 && ZvDevice_getDataPacketByIndex(f, int(n - 1), &p) && ZvDataPacket_containsOrientation(&p);
      }
      if (packets) {
        packets->resize(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) ZvDevice_getDataPacketByIndex(f, int(i), &(*packets)[size_t(i)]);
      }
    }
  }
  ZvControl_destruct(reader);
  return n;
}

double processCpuSeconds() {
  timespec t;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void perPacket(benchmark::State& state, long n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["packets"] = static_cast<double>(n);
  state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(n) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_Reprocess(benchmark::State& state, const char* profile) {
  if (!recording().ok) {
    state.SkipWithError("the recording could not be made");
    return;
  }
  long n = 0;
  bool oriented = false;
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = processCpuSeconds();
    n = reprocess(profile, nullptr, &oriented);
    cpu += processCpuSeconds() - before;
  }
  if (n <= 0 || oriented != (profile != nullptr)) {
    state.SkipWithError("the recording was not reprocessed as asked");
    return;
  }
  perPacket(state, n);
  // The CPU time of every thread of the process per packet: the load's work, whatever
  // else the machine runs meanwhile.
  state.counters["cpu_ns_per_packet"] = cpu * 1e9 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_Reprocess, none, nullptr)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reprocess, test_filter, "exact")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reprocess, fusacore, "responsive")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// Madgwick's filter for rate, acceleration and field (his 2010 report, the MARG form):
// the rate quaternion derivative less β times the normalised gradient of the gravity
// and field objective, the earth field re-estimated from the measurement each step.
struct Madgwick {
  double q0 = 1, q1 = 0, q2 = 0, q3 = 0;
  double beta = 0.041;
  void update(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my, double mz,
              double dt) {
    double qd0 = 0.5 * (-q1 * gx - q2 * gy - q3 * gz), qd1 = 0.5 * (q0 * gx + q2 * gz - q3 * gy);
    double qd2 = 0.5 * (q0 * gy - q1 * gz + q3 * gx), qd3 = 0.5 * (q0 * gz + q1 * gy - q2 * gx);
    const double an = std::sqrt(ax * ax + ay * ay + az * az), mn = std::sqrt(mx * mx + my * my + mz * mz);
    if (an > 0 && mn > 0) {
      ax /= an, ay /= an, az /= an, mx /= mn, my /= mn, mz /= mn;
      // The field in the earth frame: h = q ⊗ m ⊗ q*, b = (|h_xy|, 0, h_z).
      const double hx = mx * (q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) + 2 * my * (q1 * q2 - q0 * q3) +
                        2 * mz * (q1 * q3 + q0 * q2);
      const double hy = 2 * mx * (q1 * q2 + q0 * q3) + my * (q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3) +
                        2 * mz * (q2 * q3 - q0 * q1);
      const double bx = std::sqrt(hx * hx + hy * hy);
      const double bz = 2 * mx * (q1 * q3 - q0 * q2) + 2 * my * (q2 * q3 + q0 * q1) +
                        mz * (q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
      // Objective f (gravity, then field) and its gradient Jᵀf.
      const double f1 = 2 * (q1 * q3 - q0 * q2) - ax, f2 = 2 * (q0 * q1 + q2 * q3) - ay,
                   f3 = 2 * (0.5 - q1 * q1 - q2 * q2) - az;
      const double f4 = 2 * bx * (0.5 - q2 * q2 - q3 * q3) + 2 * bz * (q1 * q3 - q0 * q2) - mx;
      const double f5 = 2 * bx * (q1 * q2 - q0 * q3) + 2 * bz * (q0 * q1 + q2 * q3) - my;
      const double f6 = 2 * bx * (q0 * q2 + q1 * q3) + 2 * bz * (0.5 - q1 * q1 - q2 * q2) - mz;
      double s0 = -2 * q2 * f1 + 2 * q1 * f2 - 2 * bz * q2 * f4 + (-2 * bx * q3 + 2 * bz * q1) * f5 + 2 * bx * q2 * f6;
      double s1 = 2 * q3 * f1 + 2 * q0 * f2 - 4 * q1 * f3 + 2 * bz * q3 * f4 + (2 * bx * q2 + 2 * bz * q0) * f5 +
                  (2 * bx * q3 - 4 * bz * q1) * f6;
      double s2 = -2 * q0 * f1 + 2 * q3 * f2 - 4 * q2 * f3 + (-4 * bx * q2 - 2 * bz * q0) * f4 +
                  (2 * bx * q1 + 2 * bz * q3) * f5 + (2 * bx * q0 - 4 * bz * q2) * f6;
      double s3 = 2 * q1 * f1 + 2 * q2 * f2 + (-4 * bx * q3 + 2 * bz * q1) * f4 + (-2 * bx * q0 + 2 * bz * q2) * f5 +
                  2 * bx * q1 * f6;
      const double sn = std::sqrt(s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3);
      if (sn > 0) {
        qd0 -= beta * s0 / sn, qd1 -= beta * s1 / sn, qd2 -= beta * s2 / sn, qd3 -= beta * s3 / sn;
      }
    }
    q0 += qd0 * dt, q1 += qd1 * dt, q2 += qd2 * dt, q3 += qd3 * dt;
    const double n = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    q0 /= n, q1 /= n, q2 /= n, q3 /= n;
  }
};

struct Sample {
  double g[3], a[3], m[3], dt;
};

// Rate (rotation vector of dq over dt), acceleration dv / dt and the last field sample
// of every packet of the recording.
std::vector<Sample> samples() {
  std::vector<ZvDataPacket> packets;
  if (reprocess(nullptr, &packets, nullptr) <= 0) return {};
  std::vector<Sample> out;
  out.reserve(packets.size());
  const double dt = 0.0025;
  double m[3] = {0, 0, 0};
  for (const ZvDataPacket& p : packets) {
    ZvSdiData s;
    if (!ZvDataPacket_sdiData(&p, &s)) continue;
    ZvVector3 f;
    if (ZvDataPacket_calibratedMagneticField(&p, &f))
      for (int k = 0; k < 3; ++k) m[k] = f.storage[k];
    const double v = std::sqrt(s.dq.x * s.dq.x + s.dq.y * s.dq.y + s.dq.z * s.dq.z);
    const double k = v > 0 ? 2.0 * std::atan2(v, s.dq.w) / v / dt : 2.0 / dt;
    Sample x{{k * s.dq.x, k * s.dq.y, k * s.dq.z}, {s.dv[0] / dt, s.dv[1] / dt, s.dv[2] / dt}, {m[0], m[1], m[2]}, dt};
    out.push_back(x);
  }
  return out;
}

void BM_MadgwickOnTheSamples(benchmark::State& state) {
  if (!recording().ok) {
    state.SkipWithError("the recording could not be made");
    return;
  }
  static const std::vector<Sample> s = samples();
  if (s.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  for (auto _ : state) {
    Madgwick f;
    for (const Sample& x : s) f.update(x.g[0], x.g[1], x.g[2], x.a[0], x.a[1], x.a[2], x.m[0], x.m[1], x.m[2], x.dt);
    benchmark::DoNotOptimize(f.q0);
    if (!std::isfinite(f.q0)) state.SkipWithError("Madgwick's filter diverged");
  }
  perPacket(state, static_cast<long>(s.size()));
}
BENCHMARK(BM_MadgwickOnTheSamples)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // --seconds=N: the recording's length; the filter libraries come from the build's folder.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      const double s = std::atof(argv[i] + 10);
      if (!(s > 0.0)) {
        std::fprintf(stderr, "--seconds must be positive\n");
        return 2;
      }
      g_seconds = s;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  ::setenv("ZORVEK_FILTER_PATH", ZV_FILTER_DIR, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
