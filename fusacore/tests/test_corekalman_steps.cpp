// The core Kalman filter's updates and step sequence: invariants after every stage,
// the stage machine against singleStep, rejected updates leaving the state, the
// zero-rotation update on still windows with a bias, divergence, heading redefinition
// and no allocation per window.
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "test_alloc_counter.h"
#include "core_fixture.h"
#include "corekalmanfilter.h"
#include "coretriangularise.h"
#include "zorvek_variant.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

struct Built {
  explicit Built(std::initializer_list<std::pair<const char*, Variant>> changes = {}) {
    for (const auto& c : changes) in.base.setSetting(c.first, c.second);
    params.reset(new PipelineParams(in.user, in.hw, in.type, in.base, in.additional, in.heading));
    filter.reset(new FusaCoreKalmanFilter(*params));
  }
  coretest::Inputs in;
  std::unique_ptr<PipelineParams> params;
  std::unique_ptr<FusaCoreKalmanFilter> filter;
};

// Windows of a slowly turning, shaken device with a field of norm 1.
class Windows {
 public:
  explicit Windows(unsigned seed) : m_rng(seed) {}
  SmartSdiOutput next() {
    std::normal_distribution<double> N(0.0, 1.0);
    SmartSdiOutput w;
    const double dt = 0.01;
    w.windowComplete = true;
    w.hasMag = true;
    w.imu.deltaT = dt;
    w.imu.dq.setHelical(Vector3(0.2 * N(m_rng) * dt, 0.2 * N(m_rng) * dt, 0.5 * N(m_rng) * dt));
    w.imu.dv = Vector3(0.3 * N(m_rng) * dt, 0.3 * N(m_rng) * dt, (9.8125 + 0.3 * N(m_rng)) * dt);
    w.mag = Vector3(0.02 * N(m_rng), 0.37 + 0.02 * N(m_rng), -0.93 + 0.02 * N(m_rng));
    w.magCounter = 1;
    w.magVar = Vector3(1e-4, 1e-4, 1e-4);
    w.magAvg = w.mag;
    w.magDistUnclamped = 0.02;
    w.windowCompleteZru = (++m_count % 25) == 0;
    w.dqCounter = 25;
    w.tZru = 0.25;
    w.dqIntZru.setHelical(Vector3(1e-4 * N(m_rng), 1e-4 * N(m_rng), 1e-4 * N(m_rng)));
    for (int i = 0; i < 4; ++i) w.dqVar[i] = 1e-12;
    w.expectedVarMean = Vector3(1e-12, 1e-12, 1e-12);
    for (int i = 0; i < 12; ++i) w.jacobianBiasDq.flatRow(i) = 0.0;
    if (m_count % 37 == 0) w.clipFlags.flags = ClipFlags::GyrZ;
    return w;
  }

 private:
  std::mt19937_64 m_rng;
  int m_count = 0;
};

bool lowerTriangular(const Matrix12& S) {
  for (int i = 0; i < 12; ++i)
    for (int j = i + 1; j < 12; ++j)
      if (S(i, j) != 0.0) return false;
  return true;
}

double residual(const KalmanState& k) {
  Vector12 sy;
  sy.setTriLMulVec(k.covSqrt, k.stateNorm);
  double d = 0, n = 0;
  for (int i = 0; i < 12; ++i) d += (sy[i] - k.state[i]) * (sy[i] - k.state[i]), n += k.state[i] * k.state[i];
  return std::sqrt(d) / std::max(std::sqrt(n), 1e-300);
}

bool same(const KalmanFeedback& a, const KalmanFeedback& b) {
  auto eq = [](const ZvVector& x, const ZvVector& y) { return std::memcmp(x.data, y.data, 3 * sizeof(double)) == 0; };
  return eq(a.bGyr, b.bGyr) && eq(a.bGyrPrevious, b.bGyrPrevious) &&
         std::memcmp(&a.q_ls, &b.q_ls, sizeof(ZvQuaternion)) == 0 &&
         std::memcmp(&a.q_redefine, &b.q_redefine, sizeof(ZvQuaternion)) == 0 && a.zruUpdateCount == b.zruUpdateCount &&
         a.tauMagAvg == b.tauMagAvg && a.fMagGyrBiasStd == b.fMagGyrBiasStd;
}

}  // namespace

TEST(CoreKalmanSteps, InvariantsAfterEveryStage) {
  const std::vector<std::vector<std::pair<const char*, Variant>>> combos = {
      {},
      {{"doHeadingRedef", Variant(true)}, {"allowRedefineReset", Variant(true)}, {"doM0Update", Variant(false)}},
      {{"doHeadingRedef", Variant(true)}, {"doRedefineTemporal", Variant(true)}, {"doRedefineSdHeading", Variant(true)},
       {"doRedefineSpatial", Variant(true)}, {"doRedefBasedOnState", Variant(true)}},
      {{"doMagneticRandomWalk", Variant(false)}, {"doProjectMagOnHoriPlane", Variant(true)}},
      {{"doMagnetometerUpdate", Variant(false)}, {"doM0Update", Variant(false)}},
  };
  int windows = 0;
  for (const auto& combo : combos) {
    Built b;
    for (const auto& c : combo) b.in.base.setSetting(c.first, c.second);
    b.params.reset(new PipelineParams(b.in.user, b.in.hw, b.in.type, b.in.base, b.in.additional, b.in.heading));
    b.filter.reset(new FusaCoreKalmanFilter(*b.params));
    FusaCoreKalmanFilter& f = *b.filter;
    Windows source(windows + 1);
    KalmanFeedback fb;
    for (int w = 0; w < 220; ++w, ++windows) {
      const SmartSdiOutput win = source.next();
      for (int call = 0; call < 12; ++call) {
        const int stage = f.states.kalmanState.stage;
        f.nextStep(fb, &win);
        const KalmanState& k = f.states.kalmanState;
        ASSERT_TRUE(lowerTriangular(k.covSqrt)) << windows << " stage " << stage;
        if (stage == 1 || stage == 6 || stage == 8) {
          ASSERT_LE(residual(k), 1e-12) << windows << " stage " << stage;
        }
        if (f.states.kalmanState.stage == 1 && stage != 0) break;
        if (stage == 0) break;
      }
      ASSERT_TRUE(fb.processingSample);
    }
  }
  EXPECT_GE(windows, 1000);
}

TEST(CoreKalmanSteps, StageMachineGivesTheSingleStepFeedback) {
  Built a({{"doHeadingRedef", Variant(true)}}), b({{"doHeadingRedef", Variant(true)}});
  Windows sa(9), sb(9);
  KalmanFeedback fa, fb;
  for (int w = 0; w < 500; ++w) {
    const SmartSdiOutput wa = sa.next(), wb = sb.next();
    a.filter->singleStep(fa, &wa);
    do {
      b.filter->nextStep(fb, &wb);
    } while (b.filter->states.kalmanState.stage != 1);
    ASSERT_TRUE(same(fa, fb)) << w;
  }
  EXPECT_TRUE(fa.hasValidQls());
  EXPECT_GT(fa.zruUpdateCount, 0);

  // An incomplete window at stage 1 changes nothing, not even processingSample.
  SmartSdiOutput idle = sa.next();
  idle.windowComplete = false;
  fb.processingSample = false;
  b.filter->nextStep(fb, &idle);
  EXPECT_FALSE(fb.processingSample);
  EXPECT_EQ(b.filter->states.kalmanState.stage, 1);
  KalmanFeedback before = fa;
  a.filter->singleStep(fa, &idle);
  EXPECT_TRUE(same(fa, before));
  // Stages above 8 do nothing but clear processingSample.
  b.filter->states.kalmanState.stage = 9;
  const Vector12 y = b.filter->states.kalmanState.stateNorm;
  b.filter->nextStep(fb, &idle);
  EXPECT_FALSE(fb.processingSample);
  EXPECT_EQ(std::memcmp(y.data, b.filter->states.kalmanState.stateNorm.data, sizeof(double) * 12), 0);
  EXPECT_EQ(b.filter->states.kalmanState.stage, 9);

  // Stages switched off pass on within the same call: from 2 straight to the zero-rotation stage's successor.
  Built c({{"doLowPassAccUpdate", Variant(false)}, {"doMagnetometerUpdate", Variant(false)}, {"doM0Update", Variant(false)}});
  Windows sc(3);
  KalmanFeedback fc;
  SmartSdiOutput first = sc.next();
  c.filter->nextStep(fc, &first);  // initialises
  first = sc.next();
  c.filter->nextStep(fc, &first);  // predict
  ASSERT_EQ(c.filter->states.kalmanState.stage, 2);
  c.filter->nextStep(fc, &first);
  EXPECT_GE(c.filter->states.kalmanState.stage, 6);
  // With doHeadingRedef off the redefinition stays all zero.
  EXPECT_FALSE(KalmanFeedback().hasValidQredefine());
  Windows sd(4);
  Built d;
  KalmanFeedback fd;
  for (int w = 0; w < 10; ++w) {
    const SmartSdiOutput wd = sd.next();
    d.filter->singleStep(fd, &wd);
  }
  EXPECT_FALSE(fd.hasValidQredefine());
}

TEST(CoreKalmanSteps, RejectedUpdatesLeaveTheStateBitIdentical) {
  Built b({{"doZru", Variant(true)}});
  Windows source(5);
  KalmanFeedback fb;
  for (int w = 0; w < 30; ++w) {
    const SmartSdiOutput win = source.next();
    b.filter->singleStep(fb, &win);
  }
  FusaCoreKalmanFilter& f = *b.filter;
  const Vector12 y = f.states.kalmanState.stateNorm;
  const Matrix12 S = f.states.kalmanState.covSqrt;
  // A zero-rotation window with a large rotation: the residual test rejects it.
  f.states.kalmanState.sdi.dqIntZru.setHelical(Vector3(0.5, 0, 0));
  f.states.kalmanState.sdi.noRotation = true;
  const int before = f.states.kalmanState.zruUpdateCount;
  f.zruUpdate();
  EXPECT_EQ(f.states.kalmanState.zruUpdateCount, before);
  EXPECT_EQ(std::memcmp(y.data, f.states.kalmanState.stateNorm.data, sizeof(double) * 12), 0);
  EXPECT_EQ(std::memcmp(S.data, f.states.kalmanState.covSqrt.data, sizeof(double) * 144), 0);
  // A magnetometer outlier while the counters reject it.
  f.states.kalmanState.sdi.mag = Vector3(0.9, -0.2, 0.1);
  f.states.kalmanState.sdi.clipFlags.flags = 0;
  f.states.magState.resHoldCount = 0;
  f.states.magState.resUpCount = 0;
  f.magnetometerUpdate();
  if (f.states.magState.resUpCount == 1) {
    EXPECT_EQ(std::memcmp(y.data, f.states.kalmanState.stateNorm.data, sizeof(double) * 12), 0);
    EXPECT_EQ(std::memcmp(S.data, f.states.kalmanState.covSqrt.data, sizeof(double) * 144), 0);
  } else {
    ADD_FAILURE() << "the outlier was not counted";
  }
}

TEST(CoreKalmanSteps, ZeroRotationUpdateFindsTheBiasOnStillWindows) {
  Built b({{"doZru", Variant(true)}, {"minNumberOfZruSamples", Variant(20)}});
  FusaCoreKalmanFilter& f = *b.filter;
  const double bias[3] = {0.5 * M_PI / 180, -0.5 * M_PI / 180, 0.5 * M_PI / 180};
  KalmanFeedback fb;
  const double dt = 0.01;
  for (int w = 0; w < 6000; ++w) {
    SmartSdiOutput win;
    win.windowComplete = true;
    win.hasMag = true;
    win.imu.deltaT = dt;
    // The real-time side compensates with the bias last reported; the rest stays in dq.
    Vector3 rest(bias[0] - fb.bGyr[0], bias[1] - fb.bGyr[1], bias[2] - fb.bGyr[2]);
    Vector3 turn(rest[0] * dt, rest[1] * dt, rest[2] * dt);
    win.imu.dq.setHelical(turn);
    win.imu.dv = Vector3(0, 0, 9.8125 * dt);
    win.mag = Vector3(0, 0.37, -0.93);
    win.magCounter = 1;
    win.magAvg = win.mag;
    win.magVar = Vector3(1e-6, 1e-6, 1e-6);
    win.windowCompleteZru = (w % 25) == 24;
    win.dqCounter = 25;
    win.tZru = 0.25;
    // The zero-rotation window integrates the raw rate: the whole bias.
    win.dqIntZru.setHelical(Vector3(bias[0] * 0.25, bias[1] * 0.25, bias[2] * 0.25));
    for (int i = 0; i < 4; ++i) win.dqVar[i] = 0.0;  // noiseless: no observed variance
    win.expectedVarMean = Vector3(1e-12, 1e-12, 1e-12);
    win.noRotation = (w % 1000) == 999;  // forced with zero variance now and then
    f.singleStep(fb, &win);
    ASSERT_TRUE(std::isfinite(fb.q_ls.w)) << w;
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(fb.bGyr[i], bias[i], 0.01 * M_PI / 180) << i;
  // Tilt: the angle between the estimated and the true vertical.
  const Vector3 up = [&] {
    Vector3 out;
    const double z[3] = {0, 0, 1};
    ZvQuaternion_rotateVector(&fb.q_ls, z, out.data);
    return out;
  }();
  EXPECT_LT(std::acos(std::min(1.0, up[2])) * 180 / M_PI, 0.1);
  EXPECT_GT(fb.zruUpdateCount, 100);
}

TEST(CoreKalmanSteps, ADivergedWindowReportsNoOrientationAndTheNextInitialises) {
  Built b;
  Windows source(6);
  KalmanFeedback fb;
  for (int w = 0; w < 20; ++w) {
    const SmartSdiOutput win = source.next();
    b.filter->singleStep(fb, &win);
  }
  ASSERT_TRUE(fb.hasValidQls());
  SmartSdiOutput bad = source.next();
  bad.imu.dv = Vector3(NAN, 0, 0.098);
  b.filter->singleStep(fb, &bad);
  EXPECT_FALSE(fb.hasValidQls());
  EXPECT_FALSE(b.filter->isInitialized());
  SmartSdiOutput good = source.next();
  b.filter->singleStep(fb, &good);
  EXPECT_TRUE(b.filter->isInitialized());
  good = source.next();
  b.filter->singleStep(fb, &good);
  EXPECT_TRUE(fb.hasValidQls());
  EXPECT_TRUE(std::isfinite(fb.q_ls.w));
}

// The feedback after count windows of Windows(seed).
KalmanFeedback runWindows(FusaCoreKalmanFilter& f, unsigned seed, int count) {
  Windows source(seed);
  KalmanFeedback fb;
  for (int w = 0; w < count; ++w) {
    const SmartSdiOutput win = source.next();
    f.singleStep(fb, &win);
  }
  return fb;
}

// Every entry of the state, its square-root covariance (upper part included), the
// normalised state and the orientation: an infinite or NaN entry makes the window
// diverge, the largest, smallest and subnormal finite values do not.
TEST(CoreKalmanSteps, AnyNonFiniteEntryOfTheStateDivergesTheWindow) {
  Built b;
  FusaCoreKalmanFilter& f = *b.filter;
  ASSERT_TRUE(runWindows(f, 9, 20).hasValidQls());
  const CoreKalmanStates saved = f.states;
  std::vector<double*> (*const entries)(KalmanState&) = [](KalmanState& k) {
    std::vector<double*> out;
    for (int i = 0; i < kCoreStates; ++i) out.push_back(&k.state[i]);
    for (int i = 0; i < kCoreStates; ++i) out.push_back(&k.stateNorm[i]);
    for (int i = 0; i < kCoreStates; ++i)
      for (int j = 0; j < kCoreStates; ++j) out.push_back(&k.covSqrt(i, j));
    for (double* q : {&k.orientation.w, &k.orientation.x, &k.orientation.y, &k.orientation.z}) out.push_back(q);
    return out;
  };
  const struct {
    double value;
    bool diverges;
  } cases[] = {{INFINITY, true},  {-INFINITY, true},         {NAN, true},
               {DBL_MAX, false},  {-DBL_MAX, false},         {4.9e-324, false}};
  const size_t count = entries(f.states.kalmanState).size();
  ASSERT_EQ(count, 2u * kCoreStates + kCoreStates * kCoreStates + 4u);
  for (const auto& c : cases)
    for (size_t e = 0; e < count; ++e) {
      f.states = saved;
      *entries(f.states.kalmanState)[e] = c.value;
      KalmanFeedback out;
      f.obtainOutput(out);
      ASSERT_EQ(f.isInitialized(), !c.diverges) << "entry " << e << ", value " << c.value;
      ASSERT_EQ(out.hasValidQls(), !c.diverges) << "entry " << e << ", value " << c.value;
    }
}

// The correction turns rows 9-11 of S by I + [e]x and brings S back to triangular form:
// bit for bit the factor and normalised state of the QR of the whole turned S^T, with
// and without a full leading row, and a NaN on a leading diagonal is refused as there.
TEST(CoreKalmanSteps, CorrectionGivesTheFactorOfTheWholeQrBitForBit) {
  Built b;
  FusaCoreKalmanFilter& f = *b.filter;
  runWindows(f, 11, 5);
  std::mt19937_64 rng(5);
  std::normal_distribution<double> N(0.0, 1.0);
  const int n = kCoreStates;
  for (int trial = 0; trial < 300; ++trial) {
    KalmanState& k = f.states.kalmanState;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) k.covSqrt(i, j) = j < i ? 0.2 * N(rng) : j == i ? 0.3 + std::fabs(N(rng)) : 0.0;
      k.stateNorm[i] = 0.05 * N(rng);
    }
    const int fullRow = trial % 3 == 0 ? static_cast<int>(rng() % 9) : -1;
    if (fullRow >= 0) k.covSqrt(fullRow, fullRow + 1 + static_cast<int>(rng() % (n - 1 - fullRow))) = 0.1 * N(rng);
    const bool nan = trial % 50 == 7;
    if (nan) k.covSqrt(3, 3) = NAN;
    // The whole QR of the turned S^T, as the correction did it before.
    double S[n * n], x[n];
    std::memcpy(S, k.covSqrt.data, sizeof S);
    for (int i = 0; i < n; ++i) {
      x[i] = 0.0;
      for (int j = 0; j <= i; ++j) x[i] += S[i * n + j] * k.stateNorm[j];
    }
    const double e[3] = {x[9], x[10], x[11]};
    const double a[9] = {1, -e[2], e[1], e[2], 1, -e[0], -e[1], e[0], 1};
    for (int j = 0; j < n; ++j) {
      const double c0 = S[9 * n + j], c1 = S[10 * n + j], c2 = S[11 * n + j];
      for (int i = 0; i < 3; ++i) S[(9 + i) * n + j] = a[3 * i] * c0 + a[3 * i + 1] * c1 + a[3 * i + 2] * c2;
    }
    x[9] = x[10] = x[11] = 0.0;
    double t[n * n], expected[n * n], y[n];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) t[i * n + j] = S[j * n + i];
    bool threw = false;
    try {
      triangulariseSparseRows<kCoreStates>(t, n);
    } catch (const std::exception&) {
      threw = true;
    }
    ASSERT_EQ(threw, nan) << trial;
    if (threw) {
      EXPECT_THROW(f.correct(), std::exception) << trial;
      continue;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) expected[i * n + j] = j <= i ? t[j * n + i] : 0.0;
    for (int i = 0; i < n; ++i) {
      double v = x[i];
      for (int j = 0; j < i; ++j) v -= expected[i * n + j] * y[j];
      y[i] = v / expected[i * n + i];
    }
    f.correct();
    ASSERT_EQ(std::memcmp(k.covSqrt.data, expected, sizeof expected), 0) << trial;
    ASSERT_EQ(std::memcmp(k.stateNorm.data, y, sizeof y), 0) << trial;
  }
}

TEST(CoreKalmanSteps, HeadingRedefinitionIsRateLimited) {
  Built b({{"doHeadingRedef", Variant(true)}, {"allowRedefineReset", Variant(true)}});
  FusaCoreKalmanFilter& f = *b.filter;
  Windows source(7);
  KalmanFeedback fb;
  SmartSdiOutput win = source.next();
  f.singleStep(fb, &win);
  // A deviation of 30 degrees applied in full: at most maxRedefRateRad * dt per window.
  f.states.magState.redefFactor = 0.0;
  const double dev = 30 * M_PI / 180;
  const Vector3& ref = f.params.headingRedef.headingReference;
  (void)ref;
  const double dec = b.params->globalParams.decAngleRad;
  // headingDeviation such that Rz(dec)·dev + reference points 30 degrees off north.
  const double tx = -std::sin(dev), ty = std::cos(dev);
  const double hx = tx - 0.0, hy = ty - 1.0;
  f.states.magState.headingDeviation = Vector3(std::cos(-dec) * hx - std::sin(-dec) * hy,
                                               std::sin(-dec) * hx + std::cos(-dec) * hy, 0.0);
  const Quaternion before = f.states.kalmanState.orientation;
  f.headingRedef();
  const Quaternion after = f.states.kalmanState.orientation;
  const Quaternion turn = quatMul(after, quatConj(before));
  const double angle = 2 * std::atan2(std::fabs(turn.z), std::fabs(turn.w));
  EXPECT_NEAR(angle, f.params.headingRedef.maxRedefRateRad * 0.01, 1e-9);
  const Matrix12& S = f.states.kalmanState.covSqrt;
  EXPECT_TRUE(lowerTriangular(S)) << "re-triangularised after the rotation";
  EXPECT_LE(residual(f.states.kalmanState), 1e-12);
}

TEST(CoreKalmanSteps, NoAllocationPerWindowAfterTheFirst) {
  Built b({{"doHeadingRedef", Variant(true)}});
  Windows source(8);
  KalmanFeedback fb;
  std::vector<SmartSdiOutput> wins;
  for (int w = 0; w < 102; ++w) wins.push_back(source.next());
  b.filter->singleStep(fb, &wins[0]);
  b.filter->singleStep(fb, &wins[1]);
  ASSERT_TRUE(alloccount::seesAllocations());
  const long n = alloccount::allocationsOf([&] {
    for (int w = 2; w < 102; ++w) b.filter->singleStep(fb, &wins[w]);
  });
  EXPECT_EQ(n, 0);
}

TEST(CoreKalmanSteps, OutlierRejectionCounters) {
  // Counts of one window each: up 3, down 2, window delay 1, a ring of 4.
  const std::initializer_list<std::pair<const char*, Variant>> counts = {
      {"nominalT", Variant(1.0)}, {"magResTimeUp", Variant(3.0)}, {"magResTimeDown", Variant(2.0)},
      {"magResWinCountDelayTime", Variant(1.0)}, {"magResWinTime", Variant(4.0)}};
  auto make = [&](double single, double window) {
    std::unique_ptr<Built> b(new Built(counts));
    b->in.base.setSetting("magResThreshold", Variant(single));
    b->in.base.setSetting("magResWinThreshold", Variant(window));
    b->params.reset(new PipelineParams(b->in.user, b->in.hw, b->in.type, b->in.base, b->in.additional, b->in.heading));
    b->filter.reset(new FusaCoreKalmanFilter(*b->params));
    Windows source(1);
    b->filter->states.kalmanState.sdi = source.next();
    b->filter->initialize();
    b->filter->states.kalmanState.sdi.clipFlags.flags = 0;
    return b;
  };
  Matrix12 certain;  // small bias variances: the covariance test keeps nothing
  certain.setSub_zero(0, 0, 12, 12);
  for (int i = 0; i < 12; ++i) certain(i, i) = i >= 3 && i < 6 ? 1e-9 : 1.0;
  auto sequence = [&](FusaCoreKalmanFilter& f, std::initializer_list<double> es) {
    std::string out;
    for (double e : es) out += f.mustApplyMagnetometerUpdate(Vector3(e, 0, 0), certain) ? 'T' : 'F';
    return out;
  };
  // Single-innovation test: three failures, then the next two large ones pass.
  auto s = make(3.0, 1e9);
  EXPECT_EQ(sequence(*s->filter, {5, 5, 5, 5, 5, 5, 1, 5}), "FFFTTFTF");
  // Window test: the mean of the ring fails three times, then holds for two.
  auto w = make(1e9, 2.0);
  EXPECT_EQ(sequence(*w->filter, {5, 5, 5, 5, 5, 5}), "FFFTTF");
  // The delay: one more failure after the mean came back below the threshold.
  auto d = make(1e9, 2.0);
  EXPECT_EQ(sequence(*d->filter, {5, -5, 0, 0}), "FFTT");
  // The covariance test keeps a failing update: a large bias variance, or a clipping gyroscope.
  auto c = make(3.0, 1e9);
  Matrix12 uncertain = certain;
  uncertain(4, 4) = 1.0;
  EXPECT_TRUE(c->filter->mustApplyMagnetometerUpdate(Vector3(5, 0, 0), uncertain));
  c->filter->states.kalmanState.sdi.clipFlags.flags = ClipFlags::GyrX;
  EXPECT_TRUE(c->filter->mustApplyMagnetometerUpdate(Vector3(5, 0, 0), certain));
  c->filter->states.kalmanState.sdi.clipFlags.flags = 0;
  EXPECT_FALSE(c->filter->mustApplyMagnetometerUpdate(Vector3(5, 0, 0), certain));
}

TEST(CoreKalmanSteps, RedefinitionAfterWindowWaits) {
  Built b({{"doHeadingRedef", Variant(true)}, {"doRedefineAfterWindow", Variant(true)},
           {"doRedefineNotInStatic", Variant(false)}, {"doRedefineDistortionCheck", Variant(false)},
           {"doRedefineDominantCheck", Variant(false)}, {"doM0Update", Variant(false)},
           {"allowRedefineReset", Variant(true)}, {"magRedefWindowTime", Variant(0.05)}});
  FusaCoreKalmanFilter& f = *b.filter;
  Windows source(2);
  KalmanFeedback fb;
  SmartSdiOutput w = source.next();
  f.singleStep(fb, &w);
  int calls = 0;
  for (; calls < 20; ++calls) {
    f.states.kalmanState.sdi = source.next();
    f.states.kalmanState.sdi.clipFlags.flags = 0;  // no event
    f.states.magState.domFieldHorVert[1] = 0.0;    // a horizontal enough field
    f.headingControlLogic();
    if (f.states.magState.redefFactor < 1.0) break;
  }
  // 0.05 s of windows of 0.01 s: the fifth call redefines.
  EXPECT_EQ(calls, 4);
  EXPECT_NEAR(f.states.magState.redefWindowTime, 0.05, 1e-12);
}
