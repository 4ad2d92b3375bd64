// The 700 Kalman engine: the square-root update routines against the covariance form,
// the step driver and its decision logic, the satellite bookkeeping, the state checks,
// the time update against its transition and noise matrices, the feedback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dense_ref700.h"
#include "engine_fixture.h"
#include "fusacommon.h"
#include "label_lists.h"
#include "zvtypes/zvexception.h"

using namespace zorvek;
using dense700::Dense;
using enginefixture::EngineInputs;

namespace {

constexpr double kG700 = 9.81;

// A level sample at rest (specific force up) at time ms, with the given rate about z.
Fusa700SensorData stillSample(double dt, int64_t ms, double rateZ = 0.0) {
  Fusa700SensorData d;
  d.dv = Vector3(0.0, 0.0, kG700 * dt);
  // This is half the turn angle, as a rotation quaternion needs: 1 rad/s over 0.01 s gives h =
  // 0.005, and a zero rate gives the identity quaternion.
  const double h = 0.5 * rateZ * dt;
  d.dq = Quaternion(std::cos(h), 0.0, 0.0, std::sin(h));
  d.time = ms;
  return d;
}

// The members not set here keep their defaults, so assigning the result to a prepared sample drops
// its field and pressure, and the caller must set them again. The zero velocity fits stillSample.
Fusa700Aiding fixAt(double lat, double lon, double alt, double hAcc = 2.0, double vAcc = 3.0) {
  Fusa700Aiding a;
  a.gnssValid = true;
  a.gnss_pos = Vector3(lat, lon, alt);
  a.gnss_vel = Vector3(0.0, 0.0, 0.0);
  a.gnss_pAcc[0] = hAcc, a.gnss_pAcc[1] = vAcc;
  a.gnss_sAcc = 0.2;
  return a;
}

// P is the factor times its transpose. The tests compare P and not the factors, since flipping the
// sign of a factor's column leaves P the same.
Dense covariance(const Matrix& sQx) { return dense700::mul(Dense(sQx), dense700::tr(Dense(sQx))); }

// Fills a lower triangular factor and a normalised state to go with it, where x = sQx * sx. The
// diagonal lies between 0.5 and 1.5 and the entries below it within 0.3 of zero, so the factor is
// invertible and P positive definite.
void randomFactor(std::mt19937& rng, Matrix& sQx, Vector& sx) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 18; ++i) {
    for (int j = 0; j < 18; ++j) sQx(i, j) = j < i ? 0.3 * u(rng) : 0.0;
    sQx(i, i) = 0.5 + std::fabs(u(rng));
    sx[i] = u(rng);
  }
}

}  // namespace

// Each case draws a random prior, runs the dense Kalman update on x and P as the reference, and
// runs the square-root routine on sx and sQx with the same z, H and noise. Both must end at the
// same state and covariance.
TEST(Fusa700Engine, SquareRootUpdatesEqualTheCovarianceForm) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case {
    unsigned long m, skip;
    bool fixedThree;
  };
  // skip counts the trailing states that the measurement does not touch: with m = 6 and skip = 12
  // only columns 0 to 5 of H are filled. The cases marked fixedThree all have m = 3, because that
  // routine is not given m.
  const Case cases[] = {{1, 0, false}, {3, 0, false}, {3, 3, false}, {3, 15, false}, {6, 0, false},
                        {6, 12, false}, {3, 0, true},  {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("m=" + std::to_string(c.m) + " skip=" + std::to_string(c.skip) + (c.fixedThree ? " fixed" : ""));
    MatrixF<18, 18> sQx;
    VectorF<18> sx;
    randomFactor(rng, sQx, sx);
    VectorF<18> x;
    x.setMatMulVec(sQx, sx);
    Matrix H(c.m, 18), S(c.m, c.m);
    Vector z(c.m), w(c.m);
    S.setIdentity(0.0);
    for (unsigned long i = 0; i < c.m; ++i) {
      for (unsigned long j = 0; j < 18; ++j) H(i, j) = j < 18 - c.skip ? u(rng) : 0.0;
      // S is the square root of the noise covariance R = S * S^T. A diagonal of at least 0.2 keeps
      // each variance at 0.04 or more, so the innovation covariance stays invertible.
      S(i, i) = 0.2 + std::fabs(u(rng));
      z[i] = 2.0 * u(rng);
    }
    // The reference has to be taken before the call below, which overwrites sx and sQx in place.
    Dense xr = dense700::col(x), P = covariance(sQx);
    Dense R = dense700::mul(Dense(S), dense700::tr(Dense(S)));
    dense700::kalmanUpdate(xr, P, dense700::col(z), Dense(H), R);
    double work[1400];
    if (c.fixedThree)
      doMeasurementUpdateSquareRootFusa700_fw(sx, sQx, w, z, H, S, work, c.skip);
    else
      doMeasurementUpdateSquareRootFusa700_fw_fusa6g(c.m, sx, sQx, w, z, H, S, work, c.skip);
    VectorF<18> xn;
    xn.setMatMulVec(sQx, sx);
    EXPECT_LT(dense700::relDiff(dense700::col(xn), xr), 1e-12);
    EXPECT_LT(dense700::relDiff(covariance(sQx), P), 1e-12);
    // The zeros above the diagonal must be exact. The covariance comparison would not notice a
    // factor that has filled up, because a full matrix can give the same P.
    for (int i = 0; i < 18; ++i)
      for (int j = i + 1; j < 18; ++j) EXPECT_EQ(sQx(i, j), 0.0);
  }
}

// With the field switch on, samples without a field leave the filter uninitialised: the step
// returns false and reports mode 0, yet marks the output ready. The first sample with a field
// starts it.
TEST(Fusa700Engine, WaitsForTheFieldThenInitialises) {
  EngineInputs in;
  in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding none;
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(f.doOneKalmanStep(stillSample(0.01, 10 * k), none, rt, out, KalmanStepWhole));
    EXPECT_TRUE(out.ready);
    EXPECT_EQ(out.filterMode, 0);
    EXPECT_FALSE(f.isInitialized());
  }
  Fusa700Aiding mag;
  mag.magValid = true;
  mag.mag = Vector3(0.0, 0.4, -0.9);
  EXPECT_TRUE(f.doOneKalmanStep(stillSample(0.01, 30), mag, rt, out, KalmanStepWhole));
  EXPECT_TRUE(f.isInitialized());
  // Part one alone finished the step: part three did not count the validity age down.
  EXPECT_EQ(f.state().validAge, 200u);
  EXPECT_TRUE(f.doOneKalmanStep(stillSample(0.01, 40), mag, rt, out, KalmanStepWhole));
  EXPECT_EQ(f.state().validAge, 199u);
  // A step selector of 5 is refused, and the copy read below still has a validity age of 199, so
  // the refused call did not count it down.
  EXPECT_FALSE(f.doOneKalmanStep(stillSample(0.01, 50), mag, rt, out, 5));
  // Null state pointers.
  EXPECT_EQ(f.getFullState(nullptr), &f.state());
  EXPECT_FALSE(f.setFullState(nullptr));
  Fusa700State copy;
  EXPECT_EQ(f.getFullState(&copy), &copy);
  EXPECT_EQ(copy.validAge, 199u);
}

TEST(Fusa700Engine, DecisionLogicAsATable) {
  struct Row {
    const char* what;
    unsigned flags;  // scenario switch word
    bool gnss, baro, mag;
    bool firstGNSS, outage;
    uint32_t mode;
    bool gnssUpd, baroUpd, magUpd, vruUpd, holoUpd, accUpd;
  };
  using S = Fusa700ScenarioParams;
  const unsigned G = 1u << S::GnssUpdate, B = 1u << S::BarometerUpdate, M = 1u << S::MagFieldUpdate,
                 V = 1u << S::DoMagAidedVruUpdate, H = 1u << S::HolonomicUpdate, A = 1u << S::DoAccUpdate;
  // The rows differ in one condition at a time where they can. Row one has the acceleration switch
  // on but neither a missing fix nor an outage, so no acceleration update runs; the last two rows
  // supply those conditions. The sixth row also shows that the holonomic switch has no effect
  // before the first fix.
  const Row rows[] = {
      {"nothing latched", G | B | H | A, false, false, false, false, false, 3, false, false, false, false, true, false},
      {"all latched, aided", G | B | M | H | A, true, true, true, false, false, 3, true, true, true, false, true, false},
      {"barometer needs a mode", B, false, true, false, false, false, 0, false, false, false, false, false, false},
      {"switches off", 0, true, true, true, false, false, 3, false, false, false, false, false, false},
      {"vertical reference replaces the field", M | V, false, false, true, false, false, 3, false, false, false, true,
       false, false},
      {"no fix yet: acceleration, no vehicle motion", H | A, false, false, false, true, false, 0, false, false, false,
       false, false, true},
      {"outage: acceleration", A, false, false, false, false, true, 1, false, false, false, false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineInputs in;
    // The whole switch word is replaced, so no switch set by the fixture reaches a row that does
    // not name it.
    in.scenario.flags = static_cast<uint16_t>(r.flags);
    const Fusa700Params p = in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    // The latched field stays once given: the first sample carries it only where the row
    // has one.
    Fusa700Aiding a;
    // Rows with the field switch on need the field in this first sample, or the filter would not
    // initialise and the assertion below would stop the test.
    a.magValid = r.mag;
    a.mag = Vector3(0.0, 0.4, -0.9);
    f.doOneKalmanStep(stillSample(0.01, 0), a, rt, out, KalmanStepWhole);
    ASSERT_TRUE(f.isInitialized());
    Fusa700Aiding l;
    l.magValid = r.mag, l.mag = a.mag;
    l.baroValid = r.baro, l.baro = 100000.0;
    if (r.gnss) l = fixAt(52.0, 6.0, 40.0), l.magValid = r.mag, l.mag = a.mag, l.baroValid = r.baro, l.baro = 1e5;
    // Part one latches the aiding but also runs its own bookkeeping. The members that the row
    // prescribes are therefore written after it, and decisionLogic is called directly on the
    // result.
    f.doOneKalmanStep(stillSample(0.01, 10), l, rt, out, KalmanStepPartOne);
    Fusa700State& st = f.state();
    st.firstGNSS = r.firstGNSS, st.gnssOutage = r.outage, st.filterMode = r.mode;
    const Fusa700FilterSteps s = f.decisionLogic();
    EXPECT_TRUE(s.predict && s.correct && s.defaultFlow);
    EXPECT_EQ(s.gnssUpdate, r.gnssUpd);
    EXPECT_EQ(s.baroUpdate, r.baroUpd);
    EXPECT_EQ(s.magUpdate, r.magUpd);
    EXPECT_EQ(s.magAidedVruUpdate, r.vruUpd);
    EXPECT_EQ(s.holonomicConstraintUpdate, r.holoUpd);
    EXPECT_EQ(s.accUpdate, r.accUpd);
    EXPECT_FALSE(s.noRotationUpdate);
  }
}

// A request is turned into a sample count that each call lowers by one. The duration 5 becomes 500
// samples at 0.01 s each, and a second request does not restart the count while one is pending.
TEST(Fusa700Engine, NoRotationRequestCountsSamples) {
  EngineInputs in;
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding none;
  f.doOneKalmanStep(stillSample(0.01, 0), none, rt, out, KalmanStepWhole);
  Fusa700FilterSteps s;
  f.decisionLogicZruUpdate(s, 5);
  // 500 samples requested, this one counted.
  EXPECT_EQ(f.state().samples_of_zruUpdate_todo, 499u);
  EXPECT_FALSE(f.state().zruRunStatusFlag);
  f.decisionLogicZruUpdate(s, 7);  // ignored while pending
  EXPECT_EQ(f.state().samples_of_zruUpdate_todo, 498u);
  // A duration of zero makes no new request, but the pending one goes on: the step itself takes
  // the count from 498 to 497 and reports it in the output.
  rt.noRotationDuration = 0;
  f.doOneKalmanStep(stillSample(0.01, 10), none, rt, out, KalmanStepWhole);
  EXPECT_EQ(out.zruSamplesToProcess, 497);
  EXPECT_FALSE(out.zruRunStatusFlag);
}

TEST(Fusa700Engine, SatelliteBookkeepingSequence) {
  EngineInputs in;
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding none;
  struct Step {
    int64_t ms;
    bool fix;
    double hAcc;
    uint32_t mode;
    bool outage, firstGNSS;
    int64_t lastKnown;
  };
  // The rows run in order on one filter, so each depends on those before it. Ages count from the
  // last good fix at 100 ms: 1099 is 999 ms old and still aided, 1100 reaches 1000 ms and is an
  // outage, and 20100 reaches 20000 ms and drops the position. The poor fix at 200 does not renew
  // that time.
  const Step steps[] = {
      {0, false, 0, 0, true, true, 0},            // initialisation: coasting time already run out
      {100, true, 2.0, 3, false, false, 100},     // first good fix anchors
      {200, true, 30.0, 3, true, false, 100},     // above the accuracy threshold: outage, time kept
      {1099, false, 0, 3, false, false, 100},
      {1100, false, 0, 1, true, false, 100},      // outage threshold reached
      {20099, false, 0, 1, true, false, 100},
      {20100, false, 0, 0, true, true, 100},      // coasting time reached: position dropped
      {20200, true, 2.0, 3, false, false, 20200},  // the next fix re-anchors
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.ms));
    const Fusa700Aiding a = s.fix ? fixAt(52.0, 6.0, 40.0, s.hAcc) : none;
    // The increments always cover 0.01 s while the time stamps jump by up to 19 s, so the mode
    // changes come from the time stamps and not from a count of steps.
    f.doOneKalmanStep(stillSample(0.01, s.ms), a, rt, out, KalmanStepWhole);
    EXPECT_EQ(f.state().filterMode, s.mode);
    EXPECT_EQ(out.filterMode, static_cast<int32_t>(s.mode));
    EXPECT_EQ(f.state().gnssOutage, s.outage);
    EXPECT_EQ(f.state().firstGNSS, s.firstGNSS);
    EXPECT_EQ(f.state().lastKnownGnssTime, s.lastKnown);
  }
  // Position output only while a mode is set; the origin follows the estimate.
  EXPECT_NEAR(out.latLongAlt[0], 52.0, 1e-6);
  const Fusa700State& st = f.state();
  // States 0 to 2 are position errors and 15 to 17 orientation errors. The feedback moves them
  // into the stored position and quaternion, so they must be exactly zero after a whole step.
  for (int i : {0, 1, 2, 15, 16, 17}) EXPECT_EQ(st.x[i], 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(st.lat_long_alt_zero[i], st.lat_long_alt[i]);
}

// The bookkeeping reads mode 3 as soon as a fix is latched, but only the satellite update
// anchors the local frame: the first step (which runs none) and a fix the update rejects
// give no position, where they used to output a satellite-aided (0, 0, 0).
TEST(Fusa700Engine, NoPositionOutputBeforeAFixAnchorsTheFrame) {
  struct Step {
    int64_t ms;
    Fusa700Aiding aiding;
    uint32_t bookkept;  // the state's mode
    int32_t mode;       // the output's
  };
  Fusa700Aiding unusable = fixAt(52.0, 6.0, 40.0);
  // The fix still claims to be valid but has no usable longitude. The bookkeeping therefore goes
  // to mode 3 while the satellite update rejects it.
  unusable.gnss_pos[1] = NAN;
  const Fusa700Aiding none, fix = fixAt(52.0, 6.0, 40.0);
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"fix on the first step", {{0, fix, 3, 0}, {10, fix, 3, 3}}},
      {"fix rejected by the update", {{0, none, 0, 0}, {10, unusable, 3, 0}, {20, unusable, 3, 0}, {30, fix, 3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineInputs in;
    const Fusa700Params p = in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::to_string(s.ms));
      f.doOneKalmanStep(stillSample(0.01, s.ms), s.aiding, rt, out, KalmanStepWhole);
      ASSERT_TRUE(out.ready);
      EXPECT_EQ(f.state().filterMode, s.bookkept);
      EXPECT_EQ(out.filterMode, s.mode);
      if (s.mode == 0) {
        // firstGNSS remains set until a fix has anchored the frame, which tells this case apart
        // from a real aided mode 3 in the state.
        EXPECT_TRUE(f.state().firstGNSS);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out.latLongAlt[i], 0.0);
        EXPECT_EQ(out.heightMsl, 0.0);
      } else {
        EXPECT_NEAR(out.latLongAlt[0], 52.0, 1e-6);
        EXPECT_NEAR(out.latLongAlt[1], 6.0, 1e-6);
      }
    }
  }
}

TEST(Fusa700Engine, InvalidStateThrowsTheAssertionText) {
  struct Spoil {
    const char* text;
    std::function<void(Fusa700State&)> spoil;
  };
  // Each row puts a NaN into one member and expects the message that names it. The factor entry
  // (17, 3) lies below the diagonal, in the part of the matrix that carries values.
  const Spoil spoils[] = {
      {"Assertion 'm_state.m_x.isValid()' failed.", [](Fusa700State& s) { s.x[4] = NAN; }},
      {"Assertion 'm_state.m_sQx.isValid()' failed.", [](Fusa700State& s) { s.sQx(17, 3) = NAN; }},
      {"Assertion 'm_state.m_sx.isValid()' failed.", [](Fusa700State& s) { s.sx[0] = NAN; }},
      {"Assertion 'm_state.m_q_ls.isValid()' failed.", [](Fusa700State& s) { s.q_ls.y = NAN; }},
  };
  for (const Spoil& c : spoils) {
    SCOPED_TRACE(c.text);
    EngineInputs in;
    const Fusa700Params p = in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    Fusa700Aiding none;
    f.doOneKalmanStep(stillSample(0.01, 0), none, rt, out, KalmanStepWhole);
    // The state is spoiled after the initialising step, so that the next call is an ordinary step
    // and meets the NaN in its check.
    c.spoil(f.state());
    try {
      f.doOneKalmanStep(stillSample(0.01, 10), none, rt, out, KalmanStepWhole);
      ADD_FAILURE();
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      const std::string what = e.what();
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
      // A whole step was asked for, but the message names part one: the check comes there, before
      // the later parts can use the state.
      EXPECT_NE(what.find("Fusa700Filter::doOneKalmanStepPartOne("), std::string::npos) << what;
    }
  }
}

namespace {

// Writes s * b with its upper left corner at (r, c). It replaces what was there and does not add,
// so a later block overrides the identity that F starts from.
void putBlockD(Dense& m, int r, int c, const Dense& b, double s = 1.0) {
  for (int i = 0; i < b.r; ++i)
    for (int j = 0; j < b.c; ++j) m(r + i, c + j) = s * b(i, j);
}

Dense eye(int n, double s = 1.0) {
  Dense o(n, n);
  for (int i = 0; i < n; ++i) o(i, i) = s;
  return o;
}

// The matrix form of the cross product: crossD(v) * u equals v x u.
Dense crossD(const double* v) {
  Dense m(3, 3);
  m(0, 1) = -v[2], m(0, 2) = v[1], m(1, 0) = v[2], m(1, 2) = -v[0], m(2, 0) = -v[1], m(2, 1) = v[0];
  return m;
}

Dense rotD(const Quaternion& q) {
  Matrix3x3 r;
  r.setQuat(q);
  return Dense(r);
}

}  // namespace

// Runs part one from a random state, then builds the transition F and the noise factor G block by
// block from the state before the step. The new covariance must equal F * P * F^T + G * G^T. The
// states are position 0, velocity 3, accelerometer bias or field 6, gyroscope bias 9, acceleration
// 12 and orientation error 15, three each.
TEST(Fusa700Engine, TimeUpdateEqualsTransitionAndNoise) {
  // Accelerometer-bias (no field) and field configurations, position available.
  for (bool field : {false, true}) {
    SCOPED_TRACE(field ? "field" : "accelerometer bias");
    EngineInputs in;
    in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, field);
    in.scenario.dp_boost = 0.5;
    const Fusa700Params p = in.derive();
    Fusa700Filter f(&p);
    Fusa700RealTimeParameters rt;
    Fusa700FilterOutput out;
    Fusa700Aiding mag;
    mag.magValid = true;
    mag.mag = Vector3(0.1, 0.4, -0.9);
    f.doOneKalmanStep(stillSample(0.01, 0), mag, rt, out, KalmanStepWhole);
    Fusa700State& st = f.state();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // sx and x are drawn independently and do not agree here, so the match x = sQx * sx checked at
    // the end has to come from the step itself.
    randomFactor(rng, st.sQx, st.sx);
    for (int i = 0; i < 18; ++i) st.x[i] = 0.1 * u(rng);
    st.x[15] = st.x[16] = st.x[17] = 0.0;
    st.q_ls = Quaternion(0.9, 0.1, -0.2, 0.3, true);
    // With a fix already taken at the sample's own time, the bookkeeping sees no outage and
    // position and velocity are propagated. With firstGNSS set they would be held.
    st.firstGNSS = false;
    st.lastKnownGnssTime = 10;
    st.mag_var = Vector3(0.01, 0.02, 0.0);
    st.mag_avg = Vector3(0.1, 0.3, -0.8);
    const Fusa700State before = st;
    Fusa700SensorData d;
    d.dq = Quaternion(0.99995, 0.004, -0.006, 0.008, true);
    d.dv = Vector3(0.01, -0.02, kG700 * 0.01);
    d.time = 10;
    // Only part one runs, because the corrections of a whole step would change the factor and hide
    // the pure time update.
    f.doOneKalmanStep(d, mag, rt, out, KalmanStepPartOne);
    ASSERT_TRUE(f.currentSteps().predict);
    ASSERT_EQ(f.currentSteps().magUpdate, field);

    // The reference matrices, from the state before and the sample.
    const double dt = p.sampleTime;
    Fusa700SensorData s = d;
    s.computeGyrAcc(dt);
    const double bg[3] = {before.x[9], before.x[10], before.x[11]};
    // In the field configuration states 6 to 8 hold the magnetic field, so no accelerometer bias
    // may be taken from them.
    const double ba[3] = {field ? 0.0 : before.x[6], field ? 0.0 : before.x[7], field ? 0.0 : before.x[8]};
    MatrixF<4, 3> Jq;
    jacobianBiasDq(s.gyr, dt, Jq);
    Matrix3x3 Jv;
    jacobianGyrBiasDv(s.dv, s.dq, s.gyr, dt, Jv);
    const Dense C = dense700::add(Dense(3, 3), rotD(s.dq), dt);
    double dvc[3];
    // The velocity increment is corrected for both biases: the accelerometer bias acts through C,
    // which is dt times the rotation of this sample, and the gyroscope bias through its Jacobian
    // Jv.
    for (int i = 0; i < 3; ++i) {
      dvc[i] = s.dv[i];
      for (int k = 0; k < 3; ++k) dvc[i] -= C(i, k) * ba[k] + Jv(i, k) * bg[k];
    }
    double c4[4] = {s.dq.w, s.dq.x, s.dq.y, s.dq.z};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) c4[i] -= Jq(i, k) * bg[k];
    const Quaternion delta(c4[0], c4[1], c4[2], c4[3], true);
    Quaternion q1;
    q1.setQuatMulQuat(before.q_ls, delta);
    EXPECT_NEAR(st.q_ls.w, q1.w, 1e-15);
    const Dense R = rotD(q1), E = rotD(delta);
    const Dense RX = dense700::mul(R, crossD(dvc));
    Dense F = eye(18);
    putBlockD(F, 0, 3, eye(3, dt));
    putBlockD(F, 0, 15, RX, 0.5 * dt);
    putBlockD(F, 3, 15, RX);
    putBlockD(F, 15, 15, dense700::tr(E));
    putBlockD(F, 15, 9, eye(3, dt));
    putBlockD(F, 12, 12, eye(3, p.c_acc));
    double rtg[3];
    // This is R^T * g, gravity turned into the sensor frame, since the sum runs over the rows of
    // R. The orientation error is also kept in that frame, so the two can be crossed.
    for (int i = 0; i < 3; ++i) rtg[i] = R(0, i) * before.g_l[0] + R(1, i) * before.g_l[1] + R(2, i) * before.g_l[2];
    putBlockD(F, 12, 15, dense700::mul(R, crossD(rtg)), p.c_acc - 1.0);
    Dense G(18, 18);
    const Dense RQa = dense700::mul(R, Dense(p.sQwAcc));
    Dense A = RQa;
    // Row 2 and then the rest of column 2 are boosted, so the element (2, 2) gets the factor once
    // and not squared. RQa stays unboosted for the acceleration block.
    for (int j = 0; j < 3; ++j) A(2, j) *= p.f_accLocalVerticalBoost;
    A(0, 2) *= p.f_accLocalVerticalBoost, A(1, 2) *= p.f_accLocalVerticalBoost;
    // Position and velocity noise sit in different columns of G, so they enter the covariance as
    // independent noises, although both are built from A.
    putBlockD(G, 0, 0, A, 0.5 * dt * dt);
    putBlockD(G, 3, 3, A, dt);
    putBlockD(G, 15, 15, Dense(p.sQwGyr), dt);
    putBlockD(G, 9, 9, Dense(p.sQwGyrBias));
    putBlockD(G, 12, 12, RQa, 1.0 - p.c_acc);
    if (field) {
      double dvl[3];
      for (int i = 0; i < 3; ++i) dvl[i] = dt * before.g_l[i] + R(i, 0) * dvc[0] + R(i, 1) * dvc[1] + R(i, 2) * dvc[2];
      double vl[3];
      for (int i = 0; i < 3; ++i) vl[i] = p.c_vel * before.v_l_m[i] + dvl[i];
      // d2 is the squared distance covered in this step, scaled by dp_boost. The field state loses
      // its correlation with distance: phi is exp(-d2 / p_mag_spat), which tends to 1 at
      // standstill, where the cap c_mag_max limits it.
      const double d2 = std::pow(dt * p.dp_boost, 2) * (vl[0] * vl[0] + vl[1] * vl[1] + vl[2] * vl[2]);
      const double phi = std::min(std::exp(-d2 / p.p_mag_spat), p.c_mag_max);
      const double mv2 = 0.01 * 0.01 + 0.02 * 0.02;
      // The temporal noise follows the measured field variance, here 0.0001 + 0.0004 = 0.0005
      // times f_magVar, held between its two limits. It applies to the two horizontal axes; the
      // vertical one has a fixed 1.0.
      const double w = std::max(std::min(p.f_magVar * mv2, p.sd_w_mag_temporal_max), p.sd_w_mag_temporal_min);
      putBlockD(F, 6, 6, eye(3, phi));
      const double dg[3] = {w * w, w * w, 1.0};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          G(6 + i, 6 + j) = std::sqrt(d2 * p.sQw_mag_spat(i, j) * p.sQw_mag_spat(i, j) + (i == j ? dg[i] : 0.0));
      EXPECT_GT(d2, 0.0);
    } else {
      const Dense RC = dense700::mul(R, C);
      putBlockD(F, 0, 6, RC, -0.5 * dt);
      putBlockD(F, 3, 6, RC, -1.0);
      putBlockD(F, 6, 6, eye(3, p.c_accBiasDecay));
      putBlockD(G, 6, 6, Dense(p.sQwAccBias));
    }
    const Dense expected =
        dense700::add(dense700::mul(dense700::mul(F, covariance(before.sQx)), dense700::tr(F)), dense700::mul(G, dense700::tr(G)));
    EXPECT_LT(dense700::relDiff(covariance(st.sQx), expected), 1e-12);
    VectorF<18> x;
    x.setMatMulVec(st.sQx, st.sx);
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(x[i], st.x[i], 1e-12);
    for (int i = 0; i < 18; ++i)
      for (int j = i + 1; j < 18; ++j) EXPECT_EQ(st.sQx(i, j), 0.0);
  }
}

// Before the first fix the velocity state must stay at 1.0 despite the 0.5 increment, and the
// position at zero, while the orientation still turns with the 1 rad/s rate.
TEST(Fusa700Engine, TimeUpdateKeepsPositionBeforeAFixAndOrientationWithoutRotation) {
  EngineInputs in;
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding none;
  f.doOneKalmanStep(stillSample(0.01, 0), none, rt, out, KalmanStepWhole);
  Fusa700State& st = f.state();
  st.x[3] = 1.0;
  const Quaternion q0 = st.q_ls;
  Fusa700SensorData d = stillSample(0.01, 10, 1.0);
  d.dv[0] = 0.5;
  f.doOneKalmanStep(d, none, rt, out, KalmanStepPartOne);
  EXPECT_EQ(st.x[3], 1.0);  // firstGNSS: velocity not propagated
  EXPECT_EQ(st.x[0], 0.0);
  EXPECT_NE(st.q_ls.z, q0.z);
  // noRotationUpdate through explicit steps: the orientation stays.
  Fusa700Params q = p;
  ASSERT_TRUE(q.steps()->enableSteps(testsupport::labels({"predict", "noRotationUpdate"})));
  Fusa700Filter g(&p);
  g.doOneKalmanStep(stillSample(0.01, 0), none, rt, out, KalmanStepWhole);
  g.restart(&q);
  // Cleared by hand so that the next call runs the explicit steps as an ordinary step. An
  // initialising step would say nothing about noRotationUpdate.
  g.state().firstIteration = false;
  const Quaternion q1 = g.state().q_ls;
  g.doOneKalmanStep(d, none, rt, out, KalmanStepPartOne);
  EXPECT_EQ(g.state().q_ls, q1);
}

TEST(Fusa700Engine, MagneticFieldUpdateSpeedRuleAndRejectionCounter) {
  EngineInputs in;
  in.scenario.setFlag(Fusa700ScenarioParams::MagFieldUpdate, true);
  const Fusa700Params p = in.derive();
  Fusa700Filter f(&p);
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  Fusa700Aiding mag;
  mag.magValid = true;
  mag.mag = Vector3(0.1, 0.4, -0.9);
  ASSERT_TRUE(f.doOneKalmanStep(stillSample(0.01, 0), mag, rt, out, KalmanStepWhole));
  Fusa700State& st = f.state();
  // Writing through P changes the parameters the running filter uses, so the rows below can alter
  // thresholds without a restart.
  Fusa700Params& P = *f.params();
  // Runs one update from the current factor; true when it was rejected (factor bit-identical).
  auto rejected = [&]() {
    const MatrixF<18, 18> sQx = st.sQx;
    const VectorF<18> sx = st.sx;
    f.doMagneticFieldUpdate();
    const bool same = std::memcmp(st.sQx.data, sQx.data, sizeof(double) * 18 * 18) == 0 &&
                      std::memcmp(st.sx.data, sx.data, sizeof(double) * 18) == 0;
    // Only the factor and sx are put back. The rejection counter keeps its new value, which the
    // checks after each call read.
    if (!same) st.sQx = sQx, st.sx = sx;  // every row starts from the same factor
    return same;
  };
  struct SpeedRow {
    const char* what;
    double threshold, speed;
    bool outage, rejected;
  };
  const SpeedRow speedRows[] = {{"no threshold", 0.0, 30.0, false, false},
                                {"below", 2.0, 1.5, false, false},
                                {"above", 2.0, 2.5, false, true},
                                {"above in an outage", 2.0, 2.5, true, false}};
  // With the innovation check at zero, the speed rule alone decides the rows below.
  P.nrMagCheck[0] = 0.0;
  for (const SpeedRow& r : speedRows) {
    SCOPED_TRACE(r.what);
    P.f_velThresholdMag = r.threshold;
    // The split 0.6 and 0.8 has length one, so the speed is exact: 2.5 gives (1.5, 2.0, 0), above
    // the threshold of 2.0.
    st.x[3] = 0.6 * r.speed, st.x[4] = 0.8 * r.speed, st.x[5] = 0.0;
    st.gnssOutage = r.outage;
    st.NR_magCounter = 7;
    EXPECT_EQ(rejected(), r.rejected);
    EXPECT_EQ(st.NR_magCounter, r.rejected ? 8 : 0);
  }
  // Innovation check: rejected while the counter is below the limit, then taken once,
  // which resets the counter. A check far above the innovations takes every update.
  P.f_velThresholdMag = 0.0;
  st.x[3] = st.x[4] = 0.0;
  st.gnssOutage = false;
  st.NR_magCounter = 0;
  // The tiny first value makes each innovation fail the check, and the second is the limit of 3:
  // three updates are rejected, the fourth is taken, and the cycle starts again.
  P.nrMagCheck[0] = 1e-12, P.nrMagCheck[1] = 3.0;
  // A heading 30° off the field the state holds: every update has an innovation.
  const double h = 0.5 * 30.0 * 3.14159265358979323846 / 180.0;
  st.q_ls = st.q_ls.selfMulQuat(Quaternion(std::cos(h), 0.0, 0.0, std::sin(h)));
  const int expected[] = {1, 2, 3, 0, 1, 2, 3, 0};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rejected(), expected[k] != 0);
    EXPECT_EQ(st.NR_magCounter, expected[k]);
  }
  P.nrMagCheck[0] = 1e12;
  st.NR_magCounter = 2;
  EXPECT_FALSE(rejected());
  EXPECT_EQ(st.NR_magCounter, 0);
}
