// The smart strapdown integration on recordings of the simulated station's three KTc2
// units (sim:3, 60 Hz): input records formed from each unit's calibrated data with
// sdiDelta over 1/60 s, windows checked against the recorded increments and, for
// noise-free units turning at a constant rate, against each unit's own truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fusa3hmfilter.h"
#include "fusa3hmsmartsdi.h"
#include "human_params.h"
#include "sdi_feedback.h"
#include "sdi.h"
#include "simrun.h"
#include "zvtypes/zvdatapacket.h"

using namespace zorvek;
using namespace zorvek::fusa3hm;

namespace {

// Every record gets this duration, so three records make the 0.05 s window of unitParams().
// record() checks that no sample is missing, since a gap would make the fixed duration wrong.
constexpr double kDt = 1.0 / 60;
constexpr uint64_t kFirstUnit = 0x00B4000A;  // slot 1; slots 2 and 3 follow

// in[i] and truth[i] come from the same packet. record() pushes both or, when calibrated data is
// lacking, neither, so one index serves both vectors.
struct UnitRecording {
  std::vector<Fusa3hmFilterInput> in;
  std::vector<ZvSimTruth> truth;
};

// Every unit's samples in order, keyed by slot.
std::map<int, UnitRecording> record(const char* name) {
  const std::string file = std::string(FUSA3HM_WORLDS_DIR) + "/" + name + ".zva";
  // The slot is the distance from the first unit's number plus one: 0x00B4000B gives slot 2.
  const auto slotOf = [](const ZvDataPacket& p) { return static_cast<int>(p.deviceId.number - kFirstUnit) + 1; };
  const simrun::Capture c = simrun::capture(file, "sim:3", 0.0, [&](const ZvDataPacket& p) {
    return "sim:3/" + std::to_string(slotOf(p));
  });
  EXPECT_EQ(c.error, "");
  std::map<int, UnitRecording> out;
  std::map<int, int64_t> last;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const ZvDataPacket& p = c.packets[i];
    const int slot = slotOf(p);
    Vector3 acc, gyr, mag;
    if (!ZvDataPacket_calibratedAcceleration(&p, &acc) || !ZvDataPacket_calibratedGyroscopeData(&p, &gyr) ||
        !ZvDataPacket_calibratedMagneticField(&p, &mag)) {
      ADD_FAILURE() << "packet without calibrated data";
      continue;
    }
    // A jump in the counter is reported without ending the recording. The first packet of a slot
    // has no predecessor and is not checked.
    if (last.count(slot)) EXPECT_EQ(p.sampleCounter, last[slot] + 1) << slot;
    last[slot] = p.sampleCounter;
    Fusa3hmFilterInput in;
    in.zero();
    Quaternion dq;
    Vector3 dv;
    sdiDelta(acc, gyr, dq, dv, kDt);
    in.sdi.dq = dq;
    in.sdi.dv = dv;
    in.sdi.T = kDt;
    in.mag = mag;
    in.validMag = true;
    in.interpSample = false;
    in.clipFlags.flags = 0;
    out[slot].in.push_back(in);
    out[slot].truth.push_back(c.truths[i]);
  }
  return out;
}

// The static local runs the simulation on first use and then shares one const recording among the
// tests, so a test that wants a different input changes a copy of a record.
const std::map<int, UnitRecording>& tumbling() {
  static const std::map<int, UnitRecording> r = record("kelda_tumble");
  return r;
}

const std::map<int, UnitRecording>& turning() {
  static const std::map<int, UnitRecording> r = record("kelda_turn");
  return r;
}

// The "human" parameters of the units' hardware at 60 Hz, windows of three samples.
FilterParams unitParams() {
  FilterParams p = fusa3hmtest::humanParams(fusa3hmtest::profileTree(), "FUSA.KTc2.hw1_0", 60.0);
  // Two samples last 0.0333 s and stay below 0.999 · 0.05 = 0.04995 s, while the third reaches
  // 0.05 s, so a window closes on every third sample with a field.
  p.nominalT = 0.05;
  return p;
}

// The strapdown integration alone, its input set through the frame that owns that
// record, zero gyroscope bias and hard iron.
class Sdi {
 public:
  // Members are constructed in declaration order, so params and state must stay declared ahead of
  // frame and sdi, which are built on them. The feedback is set after state.zero() and before the
  // cold start.
  explicit Sdi(const FilterParams& p) : params(p), frame(params, state), sdi(&params, &state) {
    state.zero();
    fusa3hmtest::setFeedback(state);
    sdi.coldStart();
  }
  void step(const Fusa3hmFilterInput& in) {
    frame.setInputData(in);
    sdi.singleStep();
  }
  const FusaSample& out() const { return state.fusaSample.get(); }
  const SmartSdiState& s() const { return state.smartSDIState; }
  FilterParams params;
  FilterState state;
  Fusa3hmFilter frame;
  SmartSdi sdi;
};

ZvQuaternion mul(const ZvQuaternion& a, const ZvQuaternion& b) { return quatMul(a, b); }

// R(q)·v
Vector3 rotate(const ZvQuaternion& q, const Vector3& v) {
  // The vector goes through the product as a quaternion with zero scalar part. The result keeps
  // its length only for a unit q; a q of norm 2 would scale it by 4.
  const ZvQuaternion r = mul(mul(q, ZvQuaternion{0.0, v[0], v[1], v[2]}), quatConj(q));
  return Vector3(r.x, r.y, r.z);
}

// Keeps the sign of q. A zero quaternion would divide by zero, which the running product of unit
// increments does not reach.
ZvQuaternion unit(const ZvQuaternion& q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return ZvQuaternion{q.w / n, q.x / n, q.y / n, q.z / n};
}

double component(const ZvQuaternion& q, int i) { return i == 0 ? q.w : i == 1 ? q.x : i == 2 ? q.y : q.z; }

}  // namespace

// 3000 samples are 50 s, or about 1000 windows of three, which leaves room for the window counts
// demanded below.
TEST(SmartSdiOnUnits, RecordingsOfTheThreeUnits) {
  ASSERT_EQ(tumbling().size(), 3u);
  for (const auto& u : tumbling()) EXPECT_GE(u.second.in.size(), 3000u) << u.first;
}

// Integrates the recorded increments a second time, independently, and compares at each window
// end. The quaternions are compared without aligning their signs, so the step must also keep the
// sign of the plain product.
TEST(SmartSdiOnUnits, ZeroBiasWindowsComposeTheRecordedIncrements) {
  for (const auto& u : tumbling()) {
    Sdi sdi(unitParams());
    ZvQuaternion q{1, 0, 0, 0};
    Vector3 v(0, 0, 0);
    double T = 0.0;
    int windows = 0;
    bool closed = true;
    double worst = 0.0;
    for (const Fusa3hmFilterInput& in : u.second.in) {
      // The reference restarts on the sample after a closing one, as the integration does; closed
      // starts as true so that the first sample opens a window.
      if (closed) q = ZvQuaternion{1, 0, 0, 0}, v = Vector3(0, 0, 0), T = 0.0;
      // The velocity increment is rotated with the attitude from before this sample's turn, so
      // this has to precede the update of q.
      const Vector3 r = rotate(q, in.sdi.dv);
      for (int i = 0; i < 3; ++i) v[i] += r[i];
      q = unit(mul(q, in.sdi.dq));
      T += in.sdi.T;
      sdi.step(in);
      closed = sdi.out().windowComplete;
      if (!closed) continue;
      ++windows;
      const FusaSample& o = sdi.out();
      for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(component(o.internalImu.dq, i) - component(q, i)));
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(o.internalImu.dv[i] - v[i]));
      EXPECT_NEAR(o.internalImu.T, 3 * kDt, 1e-15);
      EXPECT_NEAR(o.internalImu.T, T, 1e-15);
    }
    EXPECT_LT(worst, 1e-12) << "unit " << u.first;
    EXPECT_GT(windows, 900) << "unit " << u.first;
  }
}

// The phases share one running stream, and each one counts its samples from the window end that
// the previous phase left behind.
TEST(SmartSdiOnUnits, WindowsCloseOnTheField) {
  const std::vector<Fusa3hmFilterInput>& rec = tumbling().at(2).in;
  Sdi sdi(unitParams());
  size_t k = 0;
  for (; k < 200; ++k) sdi.step(rec[k]);
  while (!sdi.out().windowComplete) sdi.step(rec[k++]);
  // Without a field a window never closes, however long it grows.
  for (int n = 0; n < 120; ++n) {
    Fusa3hmFilterInput in = rec[k++];
    in.validMag = false;
    sdi.step(in);
    ASSERT_FALSE(sdi.out().windowComplete) << n;
  }
  // The first field closes it.
  sdi.step(rec[k++]);
  ASSERT_TRUE(sdi.out().windowComplete);
  // 120 samples without a field and the closing one make 121 / 60 s. Only the last carried a
  // field, hence a magnetic count of 1.
  EXPECT_NEAR(sdi.out().internalImu.T, 121 * kDt, 1e-12);
  EXPECT_EQ(sdi.out().magCounter, 1);
  // A field before 0.999 nominal periods closes nothing; an interpolated sample is
  // integrated but closes nothing either.
  sdi.step(rec[k++]);
  EXPECT_FALSE(sdi.out().windowComplete);
  sdi.step(rec[k++]);
  EXPECT_FALSE(sdi.out().windowComplete);
  Fusa3hmFilterInput interp = rec[k++];
  interp.interpSample = true;
  sdi.step(interp);
  // This third sample brings the window to 0.05 s and has a valid field, so being interpolated is
  // the one thing that keeps it open.
  EXPECT_FALSE(sdi.out().windowComplete);
  EXPECT_TRUE(sdi.out().interpSample);
  EXPECT_NEAR(sdi.out().internalImu.T, 3 * kDt, 1e-15);
  sdi.step(rec[k++]);
  ASSERT_TRUE(sdi.out().windowComplete);
  EXPECT_NEAR(sdi.out().internalImu.T, 4 * kDt, 1e-15);
  // Four samples were integrated but three fields counted: the interpolated sample adds its time
  // and motion, not its field.
  EXPECT_EQ(sdi.out().magCounter, 3);
  // A gyroscope clip restarts the integration frame and the magnetic averages; the
  // clipped sample's field is the window mean with weight 1.
  for (int n = 0; n < 30; ++n) sdi.step(rec[k++]);
  // Makes sure the integration frame has left the identity, since otherwise the check after the
  // clip would prove nothing.
  EXPECT_NE(sdi.s().qInt.w, 1.0);
  Fusa3hmFilterInput clipped = rec[k++];
  clipped.clipFlags.flags = 0x20;
  sdi.step(clipped);
  const SmartSdiState& s = sdi.s();
  // Exact comparison is meant here: a restart assigns these values instead of approaching them by
  // filtering.
  EXPECT_EQ(s.qInt.w, 1.0);
  EXPECT_EQ(s.qInt.x, 0.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.magAvg[i], s.calibratedMag[i]);
    EXPECT_EQ(s.magVar[i], sdi.params.initMagVar[i]);
    EXPECT_EQ(s.magAvgVar[i], sdi.params.initMagAvgVar[i]);
    EXPECT_EQ(sdi.out().internalMag[i], s.calibratedMag[i]);
  }
  EXPECT_EQ(s.magDistUnclampedAvg, 1.0);
  EXPECT_EQ(s.magCounter, 1);
}

TEST(SmartSdiOnUnits, ZeroRotationStatisticsStayNonNegative) {
  // Tumbling with noise, and noise-free constant turning, where every detection
  // interval is the same increment and the variance is all cancellation.
  int negativeRaw = 0, steps = 0, few = 0;
  for (const auto* rec : {&tumbling(), &turning()}) {
    for (const auto& u : *rec) {
      Sdi sdi(unitParams());
      const FilterParams& p = sdi.params;
      // The detection interval in samples, summed the way the integration sums it.
      double interval = 0.0;
      while (interval < 1.0 / p.zruDetectionRate) interval += kDt;
      for (const Fusa3hmFilterInput& in : u.second.in) {
        sdi.step(in);
        const FusaSample& o = sdi.out();
        ++steps;
        for (int i = 0; i < 4; ++i) {
          EXPECT_GE(o.dqVar[i], 0.0);
          // A sample variance divides by n - 1, so with fewer than two intervals the published
          // value has to be zero.
          if (o.dqCounter < 2) EXPECT_EQ(o.dqVar[i], 0.0);
          const SmartSdiState& s = sdi.s();
          const int n = s.dqCounter;
          // Rebuilds the variance from the raw sums. With equal increments both terms nearly
          // cancel, and rounding can leave a tiny negative number. These cases are counted for the
          // printout, not asserted.
          if (n >= 2 && (s.dqSquareSum[i] - s.dqSum[i] * s.dqSum[i] / n) / (n - 1) < 0.0) ++negativeRaw;
        }
        few += o.dqCounter < 2;
        if (o.dqCounter >= 1)
          for (int i = 0; i < 3; ++i) {
            // A small rotation enters a quaternion's vector part with half its angle, hence the
            // 0.5. A diagonal entry of 0.001 and an interval of 0.04 s give e = 0.001 · 0.5 · 0.2
            // = 1e-4, so a variance of 1e-8.
            const double e = p.ndGyrRad(i, i) * 0.5 * std::sqrt(interval);
            EXPECT_NEAR(o.expectedVarMean[i], e * e, 1e-12 * e * e) << i;
          }
      }
    }
  }
  // Shows that the branch with fewer than two intervals was really visited.
  EXPECT_GT(few, 0);
  std::printf("zero-rotation variance: %d of %d element steps negative before the clamp\n", negativeRaw, 4 * steps);
}

// Recomputes both variance recursions from the state before each step and compares them axis by
// axis. The counts at the end prove that the recording reaches both sides of the limit.
TEST(SmartSdiOnUnits, MagneticVarianceInputIsClampedPerAxis) {
  FilterParams p = unitParams();
  p.magVarInputClamp = 2e-6;
  Sdi sdi(p);
  int clamped = 0, free = 0;
  double worst = 0.0;
  for (const Fusa3hmFilterInput& in : tumbling().at(1).in) {
    // A copy, because the step overwrites the variances and the elapsed time that the recursion
    // starts from.
    const SmartSdiState before = sdi.s();
    sdi.step(in);
    const SmartSdiState& s = sdi.s();
    if (!before.initialized || !s.calibratedValidMag) continue;
    const Vector3 mL = rotate(s.qInt, s.calibratedMag);
    // The elapsed time includes this sample. With 1/60 s and a time constant of 1 s the old value
    // keeps a weight of exp(-1/60) = 0.983.
    const double tMag = before.tMag + in.sdi.T;
    const double k = std::exp(-tMag / sdi.state.kalmanFeedback->tauMagAvg), kv = std::exp(-tMag / p.tauMagVar);
    for (int i = 0; i < 3; ++i) {
      // The deviation is taken from the average after the step, so the step must update magAvg
      // before it forms the variances.
      const double d = mL[i] - s.magAvg[i];
      // The limit applies to the square: a deviation of 0.002 gives 4e-6 and enters as 2e-6, while
      // 0.001 gives 1e-6 and passes unchanged.
      const double input = std::min(d * d, p.magVarInputClamp);
      (d * d > p.magVarInputClamp ? clamped : free) += 1;
      worst = std::max(worst, std::fabs(s.magVar[i] - (kv * before.magVar[i] + (1 - kv) * input)));
      worst = std::max(worst, std::fabs(s.magAvgVar[i] - (k * before.magAvgVar[i] + (1 - k) * input)));
    }
  }
  EXPECT_LT(worst, 1e-15);
  EXPECT_GT(clamped, 100);
  EXPECT_GT(free, 100);
}

// The truth at a sample describes the end of its interval, so a window over samples 3 to 5 is
// compared with the motion from truth 2 to truth 5.
TEST(SmartSdiOnUnits, ConstantTurnWindowsEqualTheUnitsTruth) {
  ASSERT_EQ(turning().size(), 3u);
  for (const auto& u : turning()) {
    const UnitRecording& r = u.second;
    Sdi sdi(unitParams());
    int windows = 0;
    size_t start = 0;  // the sample before the window's first
    double worstQ = 0.0, worstV = 0.0;
    bool open = false, first = true;
    for (size_t k = 0; k < r.in.size(); ++k) {
      if (!open) start = k == 0 ? 0 : k - 1, open = true, first = k == 0;
      sdi.step(r.in[k]);
      if (!sdi.out().windowComplete) continue;
      open = false;
      if (first) continue;  // no truth before the first sample
      ++windows;
      // Conjugate of the start times the end gives the turn expressed in the start frame, the form
      // in which the window's dq accumulates.
      ZvQuaternion t = mul(quatConj(r.truth[start].orientation), r.truth[k].orientation);
      const ZvQuaternion& q = sdi.out().internalImu.dq;
      // q and -q are the same rotation, so the truth is flipped to the same side before the
      // elements are compared.
      if (t.w * q.w + t.x * q.x + t.y * q.y + t.z * q.z < 0) t = ZvQuaternion{-t.w, -t.x, -t.y, -t.z};
      for (int i = 0; i < 4; ++i) worstQ = std::max(worstQ, std::fabs(component(q, i) - component(t, i)));
      // Turning in place: the specific force is constant in the start frame.
      const double T = sdi.out().internalImu.T;
      for (int i = 0; i < 3; ++i)
        worstV = std::max(worstV, std::fabs(sdi.out().internalImu.dv[i] - T * r.truth[start].specificForce[i]));
    }
    std::printf("unit %d: %d windows, increment error %.3g, velocity error %.3g\n", u.first, windows, worstQ, worstV);
    EXPECT_LT(worstQ, 1e-9) << "unit " << u.first;
    EXPECT_LT(worstV, 1e-9) << "unit " << u.first;
    // Without enough compared windows the worst errors would stay at zero and the limits above
    // would hold trivially.
    EXPECT_GT(windows, 300) << "unit " << u.first;
  }
}
