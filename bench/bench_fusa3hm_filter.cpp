// The 3hm filter per sample and per Kalman window. oneStep of the filter object on a
// recording of the simulator's 100 Hz tumbling KTb2 unit (sim:6) with a profile whose
// windows span four samples, beside the Madgwick filter (gradient descent, field and gravity) on the same samples; one Kalman
// window (time update, acceleration, field and m0 updates, correction, redefinition)
// beside the same equations written with Eigen fixed-size matrices. "allocs" counts the
// heap allocations of one call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "filterframe.h"
#include "fusa3hmfilter.h"
#include "fusa3hmfilterimplementation.h"
#include "fusa3hmkalmanfilter.h"
#include "simrun.h"
#include "spexmanager.h"
#include "test_alloc_counter.h"
#include "zorvek_settings.h"
#include "zvtypes/zvdatapacket.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#endif

using namespace zorvek;

namespace {

template <typename F>
void countAllocations(benchmark::State& state, F&& f) {
  state.counters["allocs"] = static_cast<double>(alloccount::allocationsOf(f));
}

// Calibrated samples of the simulator's tumbling KTb2 unit on sim:6 at 100 Hz (40 s).
struct Samples {
  struct S {
    double acc[3], gyr[3], mag[3];
  };
  std::vector<S> s;
  std::vector<ZvDataPacket> packets;
  Samples() {
    const simrun::Capture c = simrun::capture(ZV_KTB2_TUMBLE_WORLD, "sim:6", 40.0);
    if (!c.error.empty()) std::fprintf(stderr, "no recording: %s\n", c.error.c_str());
    for (const ZvDataPacket& p : c.packets) {
      Vector3 a, w, m;
      if (!ZvDataPacket_calibratedAcceleration(&p, &a) || !ZvDataPacket_calibratedGyroscopeData(&p, &w) ||
          !ZvDataPacket_calibratedMagneticField(&p, &m))
        continue;
      S x;
      for (int k = 0; k < 3; ++k) x.acc[k] = a[k], x.gyr[k] = w[k], x.mag[k] = m[k];
      s.push_back(x);
      packets.push_back(p);
    }
  }
};

const Samples& samples() {
  static const Samples s;
  return s;
}

// Sample i as a packet of calibrated acceleration, rate of turn, field and status.
ZvDataPacket samplePacket(size_t i) {
  ZvDataPacket p = samples().packets[i];
  p.sampleCounter = static_cast<int64_t>(i);
  return p;
}

struct Unit {
  Unit() : registry(fusa3hm::kFusa3hmTraits) {
    SettingsFile tree;
    tree.readZva(ZvString(ZV_PROFILE_TREE), "", "");
    tree.setSetting("FUSA.sc40.fv0_1.nominalT", Variant(0.04));  // windows of four samples
    registry.setFilterProfiles(tree);
    spex.initialize(5);
    spex.spex()->setDeviceId(0x01200008);
    unsigned char code[20] = {'K', 'T', 'b', '2', '-', 'A', '1', 'G', '2'};
    spex.spex()->setProductCode(code);
    spex.spex()->setHardwareVersion(0x0100);
    filter.reset(new Fusa3hmFilterImplementation(registry, spex.spex(), 100, ZvString("human"), SettingsFile(),
                                                 SettingsFile()));
  }
  filterframe::ProfileRegistry registry;
  SpexManager spex;
  std::unique_ptr<Fusa3hmFilterImplementation> filter;
};

void BM_Fusa3hmOneStep(benchmark::State& state) {
  Unit u;
  const auto& s = samples().s;
  std::vector<ZvDataPacket> packets(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    packets[i] = samplePacket(i);
    ZvDataPacket_setStatus(&packets[i], 0);
  }
  // Warm: the filter initialised and every packet holding the items a step writes
  // (the increment formed on the first pass is read back afterwards), so that the
  // packets' own storage is not counted.
  std::vector<ZvDataPacket> work = packets;
  for (ZvDataPacket& p : work) u.filter->oneStep(p, ZV_RESET_NONE);
  size_t i = 0;
  int64_t counter = static_cast<int64_t>(s.size());
  const auto call = [&] {
    ZvDataPacket& p = work[i];
    p.sampleCounter = counter++;
    u.filter->oneStep(p, ZV_RESET_NONE);
    if (++i == work.size()) i = 0;
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(&work[i]);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_Fusa3hmOneStep);

// oneStep timed only on the samples that close no window (three in four): each
// iteration steps until such a sample and reports its time; closing samples are
// counted apart with their own mean.
void BM_Fusa3hmOneStepOpenWindow(benchmark::State& state) {
  Unit u;
  const auto& s = samples().s;
  std::vector<ZvDataPacket> work(s.size());
  for (size_t i = 0; i < s.size(); ++i) work[i] = samplePacket(i);
  for (ZvDataPacket& p : work) u.filter->oneStep(p, ZV_RESET_NONE);
  const fusa3hm::FilterState& st = u.filter->frame().state();
  size_t i = 0;
  int64_t counter = static_cast<int64_t>(s.size());
  double closingSeconds = 0.0;
  long closing = 0, openAllocs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (;;) {
      ZvDataPacket& p = work[i];
      p.sampleCounter = counter++;
      if (++i == work.size()) i = 0;
      Clock::time_point t0, t1;
      const long n = alloccount::allocationsOf([&] {
        t0 = Clock::now();
        u.filter->oneStep(p, ZV_RESET_NONE);
        t1 = Clock::now();
      });
      const bool closed = st.fusaSample->windowComplete;
      const double dt = std::chrono::duration<double>(t1 - t0).count();
      if (!closed) {
        openAllocs += n;
        state.SetIterationTime(dt);
        break;
      }
      closingSeconds += dt;
      ++closing;
    }
  }
  state.counters["allocs"] = static_cast<double>(openAllocs);
  state.counters["closing_ns"] = closing ? 1e9 * closingSeconds / static_cast<double>(closing) : 0.0;
}
BENCHMARK(BM_Fusa3hmOneStepOpenWindow)->UseManualTime();

// The Kalman sub-filter alone on a closed window of the same unit.
void BM_Fusa3hmKalmanWindow(benchmark::State& state) {
  Unit u;
  for (size_t i = 0; i < 400; ++i) {
    ZvDataPacket p = samplePacket(i);
    u.filter->oneStep(p, ZV_RESET_NONE);
  }
  fusa3hm::FilterState& st = const_cast<Fusa3hmFilter&>(u.filter->frame()).state();
  const fusa3hm::FilterState saved(st);
  const fusa3hm::FilterParams* params = u.filter->frame().myParams();
  const auto call = [&] { fusa3hm::KalmanFilter(params, &st).singleStep(); };
  int n = 0;
  for (auto _ : state) {
    call();
    if (++n == 200) {  // stay near the recorded state
      state.PauseTiming();
      st.kalmanState = saved.kalmanState;
      n = 0;
      state.ResumeTiming();
    }
  }
  countAllocations(state, call);
}
BENCHMARK(BM_Fusa3hmKalmanWindow);

// Madgwick's gradient-descent filter with field, as the paper gives it (beta 0.1).
struct Madgwick {
  double q0 = 1, q1 = 0, q2 = 0, q3 = 0, beta = 0.1;
  void update(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my, double mz,
              double dt) {
    double qDot1 = 0.5 * (-q1 * gx - q2 * gy - q3 * gz), qDot2 = 0.5 * (q0 * gx + q2 * gz - q3 * gy);
    double qDot3 = 0.5 * (q0 * gy - q1 * gz + q3 * gx), qDot4 = 0.5 * (q0 * gz + q1 * gy - q2 * gx);
    double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    n = std::sqrt(mx * mx + my * my + mz * mz);
    mx /= n, my /= n, mz /= n;
    const double hx = 2 * mx * (0.5 - q2 * q2 - q3 * q3) + 2 * my * (q1 * q2 - q0 * q3) + 2 * mz * (q1 * q3 + q0 * q2);
    const double hy = 2 * mx * (q1 * q2 + q0 * q3) + 2 * my * (0.5 - q1 * q1 - q3 * q3) + 2 * mz * (q2 * q3 - q0 * q1);
    const double bx = std::sqrt(hx * hx + hy * hy);
    const double bz = 2 * mx * (q1 * q3 - q0 * q2) + 2 * my * (q2 * q3 + q0 * q1) + 2 * mz * (0.5 - q1 * q1 - q2 * q2);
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
    n = std::sqrt(s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3);
    if (n > 0) s0 /= n, s1 /= n, s2 /= n, s3 /= n;
    q0 += (qDot1 - beta * s0) * dt, q1 += (qDot2 - beta * s1) * dt;
    q2 += (qDot3 - beta * s2) * dt, q3 += (qDot4 - beta * s3) * dt;
    n = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    q0 /= n, q1 /= n, q2 /= n, q3 /= n;
  }
};

void BM_MadgwickStep(benchmark::State& state) {
  const auto& s = samples().s;
  Madgwick m;
  size_t i = 0;
  const auto call = [&] {
    const auto& x = s[i];
    m.update(x.gyr[0], x.gyr[1], x.gyr[2], x.acc[0], x.acc[1], x.acc[2], x.mag[0], x.mag[1], x.mag[2], 0.01);
    if (++i == s.size()) i = 0;
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(m.q0);
  }
  countAllocations(state, call);
}
BENCHMARK(BM_MadgwickStep);

#ifdef ZV_HAVE_EIGEN

using Mat12 = Eigen::Matrix<double, 12, 12>;
using Vec12 = Eigen::Matrix<double, 12, 1>;

// One measurement update of three values in array form (pre-array of 16 x 15).
void eigenUpdate(Mat12& S, Vec12& sx, const Eigen::Matrix<double, 3, 12>& H, const Eigen::Matrix3d& sR,
                 const Eigen::Vector3d& y, Eigen::Vector3d& e) {
  Eigen::Matrix<double, 15, 16> T;
  T.setZero();
  T.topLeftCorner<3, 3>() = sR.transpose();
  T.block<12, 3>(3, 0) = (H * S).transpose();
  T.block<12, 12>(3, 3) = S.transpose();
  T.block<3, 1>(0, 15) = -(sR.inverse() * y);
  T.block<12, 1>(3, 15) = sx;
  Eigen::HouseholderQR<Eigen::Matrix<double, 15, 16>> qr(T);
  const auto& r = qr.matrixQR();
  S = r.block<12, 12>(3, 3).triangularView<Eigen::Upper>().transpose();
  sx = r.block<12, 1>(3, 15);
  e = -r.block<3, 1>(0, 15);
}

void BM_EigenKalmanWindow(benchmark::State& state) {
  Mat12 S0 = Mat12::Identity() * 0.01, A = Mat12::Identity(), Q = Mat12::Identity() * 1e-4;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < i; ++j) S0(i, j) = 1e-4 * ((i * 7 + j) % 5);
  A.block<3, 3>(0, 6) = Eigen::Matrix3d::Identity() * 0.04;
  Eigen::Matrix<double, 3, 12> Ha = Eigen::Matrix<double, 3, 12>::Zero(), Hm = Ha, H0 = Ha;
  Ha.block<3, 3>(0, 3).setIdentity();
  Hm.block<3, 3>(0, 0) = Eigen::Matrix3d::Random();
  Hm.block<3, 3>(0, 9).setIdentity();
  H0(0, 9) = H0(1, 10) = 1.0;
  const Eigen::Matrix3d sR = Eigen::Matrix3d::Identity() * 0.05;
  const Eigen::Vector3d y(0.01, -0.02, 0.03);
  Mat12 S;
  Vec12 sx, x = Vec12::Constant(0.01);
  Eigen::Vector3d e;
  Eigen::Quaterniond q(1, 0, 0, 0);
  const auto call = [&] {
    S = S0;
    // Time update: triangular factor of [A·S, Q], then sx = S⁻¹·x.
    Eigen::Matrix<double, 24, 12> T;
    T.topRows<12>() = (A * S).transpose();
    T.bottomRows<12>() = Q.transpose();
    Eigen::HouseholderQR<Eigen::Matrix<double, 24, 12>> qr(T);
    S = qr.matrixQR().topRows<12>().triangularView<Eigen::Upper>().transpose();
    sx = S.inverse() * x;
    eigenUpdate(S, sx, Ha, sR, Eigen::Vector3d::Zero(), e);
    eigenUpdate(S, sx, Hm, sR, y, e);
    eigenUpdate(S, sx, H0, sR, y, e);
    // Correction and redefinition: rows turned, re-triangularised, sx again.
    for (int k = 0; k < 2; ++k) {
      Vec12 xs = S * sx;
      const Eigen::Matrix3d G = Eigen::AngleAxisd(0.5 * xs(0), Eigen::Vector3d::UnitZ()).toRotationMatrix();
      q = (q * Eigen::Quaterniond(1, -0.5 * xs(0), -0.5 * xs(1), -0.5 * xs(2))).normalized();
      S.topRows<3>() = G * S.topRows<3>();
      xs.head<3>().setZero();
      Eigen::HouseholderQR<Mat12> q2(S.transpose());
      S = q2.matrixQR().triangularView<Eigen::Upper>().transpose();
      sx = S.inverse() * xs;
    }
  };
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(S.data());
  }
  countAllocations(state, call);
}
BENCHMARK(BM_EigenKalmanWindow);

#endif

}  // namespace

BENCHMARK_MAIN();
