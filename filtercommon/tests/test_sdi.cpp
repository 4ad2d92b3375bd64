// Strapdown increments: exact integration against numerical quadrature, the inverse,
// summation, and the two decimation windows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_alloc_counter.h"
#include "sdi.h"
#include "zvtypes/zvexception.h"

using zorvek::Quaternion;
using zorvek::Vector3;

namespace {

// One test case: an acceleration and an angular rate, both constant in the moving frame for the
// duration dt.
struct Motion {
  Vector3 a, w;
  double dt;
};

// Rotation angles |ω|·dt from 0 to just below π.
const Motion kMotions[] = {
    {{0.1, -0.2, 9.81}, {0.0, 0.0, 0.0}, 0.01},      {{1.0, 2.0, 3.0}, {0.3, -0.2, 0.5}, 0.01},
    {{-4.0, 0.5, 9.0}, {2.0, 1.0, -3.0}, 0.1},       {{0.0, 0.0, 9.81}, {1e-9, 0.0, 2e-9}, 0.0025},
    {{3.0, -3.0, 1.0}, {-10.0, 6.0, 1.0}, 0.25},     {{0.5, 0.5, 0.5}, {0.0, 3.1, 0.0}, 1.0},
    {{-1.0, 8.0, 2.0}, {20.0, -15.0, 5.0}, 0.12},
};

// The rotation from the frame at time t to the frame at the start.
Quaternion rotationAt(const Vector3& w, double t) {
  // A turn by the angle n * t has the scalar part cos(n * t / 2) and the vector part sin(n * t /
  // 2) along the unit axis. Dividing by n in s normalises w on the way, which is why a zero rate
  // has to return the identity first.
  const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (n == 0) return Quaternion(1, 0, 0, 0);
  const double s = std::sin(n * t / 2) / n;
  return Quaternion(std::cos(n * t / 2), s * w[0], s * w[1], s * w[2]);
}

Vector3 rotate(const ZvVector& v, const ZvQuaternion& q) {
  Vector3 o;
  o.setRotateVecByQuat(v, q);
  return o;
}

}  // namespace

TEST(SdiDelta, ZeroRateIsPlainIntegration) {
  Quaternion dq;
  Vector3 dv;
  // Without rotation the result must be exactly dt times the acceleration and the identity, with
  // no rounding left over from the general formula. That is why the checks use equality.
  sdiDelta(Vector3(1, -2, 9.81), Vector3(0, 0, 0), dq, dv, 0.01);
  EXPECT_EQ(dq.w, 1.0);
  EXPECT_EQ(dq.x, 0.0);
  EXPECT_EQ(dq.y, 0.0);
  EXPECT_EQ(dq.z, 0.0);
  EXPECT_EQ(dv[0], 0.01);
  EXPECT_EQ(dv[1], -0.02);
  EXPECT_EQ(dv[2], 0.01 * 9.81);
}

TEST(SdiDelta, VelocityIncrementMatchesQuadrature) {
  for (const Motion& m : kMotions) {
    SCOPED_TRACE("dt=" + std::to_string(m.dt));
    Quaternion dq;
    Vector3 dv;
    sdiDelta(m.a, m.w, dq, dv, m.dt);
    EXPECT_TRUE(dq.isEqual(rotationAt(m.w, m.dt), 1e-15));
    // Composite Simpson rule of the start-frame acceleration over the interval.
    const int steps = 2000;
    // Simpson's rule needs an even number of intervals. The weights run 1, 4, 2, 4, ..., 4, 1 and
    // the sum is scaled by h / 3 at the end.
    const double h = m.dt / steps;
    double sum[3] = {0, 0, 0};
    for (int k = 0; k <= steps; ++k) {
      const double weight = (k == 0 || k == steps) ? 1.0 : (k % 2 ? 4.0 : 2.0);
      // The acceleration is constant in the moving frame, so each sample is turned back into the
      // frame at the start before it is added.
      const Vector3 r = rotate(m.a, rotationAt(m.w, k * h));
      for (int i = 0; i < 3; ++i) sum[i] += weight * r[i];
    }
    // The tolerance is relative for large components and absolute for those near zero.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dv[i], sum[i] * h / 3, 1e-12 * (1 + std::fabs(dv[i])));
  }
}

// The rates can be recovered only below half a turn, because a longer turn has the same end
// position as a shorter one the other way. The last motion comes close: |w| is about 25.5, times
// 0.12 gives 3.06, just under pi.
TEST(InverseSdi, ReturnsRatesAndAccelerationsBelowHalfATurn) {
  for (const Motion& m : kMotions) {
    SCOPED_TRACE("dt=" + std::to_string(m.dt));
    Quaternion dq;
    Vector3 dv, a, w;
    sdiDelta(m.a, m.w, dq, dv, m.dt);
    inverseSdi(a, w, dq, dv, m.dt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i], m.a[i], 1e-12 * (1 + std::fabs(m.a[i])));
      EXPECT_NEAR(w[i], m.w[i], 1e-12 * (1 + std::fabs(m.w[i])));
    }
    Vector3 wc, ac;
    // calcCalGyr gives exactly the rates of the full inverse. calcCalAcc only divides by the
    // duration and does not undo the rotation, so it is compared with dv / dt and not with the
    // true acceleration.
    calcCalGyr(wc, dq, m.dt);
    calcCalAcc(ac, dv, m.dt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(wc[i], w[i]);
      EXPECT_EQ(ac[i], dv[i] / m.dt);
    }
    // The mean acceleration in the frame at the end of the interval.
    getAverageAccGyrLocalFrame(ac, wc, dq, dv, m.dt);
    // dq turns vectors from the end frame into the start frame, so its conjugate takes the
    // velocity increment the other way.
    const Vector3 end = rotate(dv, zorvek::quatConj(dq));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ac[i], end[i] / m.dt, 1e-12 * (1 + std::fabs(ac[i])));
  }
}

TEST(InverseSdi, NonFiniteIncrementThrows) {
  const double inf = std::numeric_limits<double>::infinity();
  Vector3 a, w;
  // The infinity is placed once in the scalar part and once in the vector part. Either may be
  // caught on input or only in the result, so both messages are accepted.
  for (const Quaternion& dq : {Quaternion(-inf, 0, 0, 0), Quaternion(1, inf, 0, 0)}) {
    try {
      inverseSdi(a, w, dq, Vector3(0, 0, 0), 0.01);
      FAIL() << "no exception";
    } catch (const ZvException& e) {
      EXPECT_EQ(e.resultValue(), 256);
      EXPECT_TRUE(e.text().find("input not finite") != std::string::npos ||
                  e.text().find("result not finite") != std::string::npos)
          << e.text();
    }
  }
}

TEST(SdiWindowAdd, TwoIncrementsEqualOneOverTheDoubledDuration) {
  for (const Motion& m : kMotions) {
    // The comparison increment lasts 2 * dt. The limit of 1.5 keeps its angle at 3 at most, below
    // half a turn; three of the motions are skipped for this reason.
    if (std::sqrt(m.w[0] * m.w[0] + m.w[1] * m.w[1] + m.w[2] * m.w[2]) * m.dt > 1.5) continue;
    SdiData sum;
    const SdiData one = SdiData::fromAccGyr(m.a, m.w, m.dt);
    EXPECT_EQ(one.T, m.dt);
    // The first call adds to a default increment, which must act as the neutral element: no
    // rotation and no velocity. The second call has to turn the new velocity into the start frame
    // of the sum before adding it.
    sdiWindowAdd(sum.dq, sum.dv, one.dq, one.dv);
    sdiWindowAdd(sum.dq, sum.dv, one.dq, one.dv);
    const SdiData twice = SdiData::fromAccGyr(m.a, m.w, 2 * m.dt);
    EXPECT_TRUE(sum.dq.isEqual(twice.dq, 1e-15));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sum.dv[i], twice.dv[i], 1e-14 * (1 + std::fabs(twice.dv[i])));
  }
}

TEST(SdiWindow, CompletesEveryRateIncrements) {
  const SdiData inc = SdiData::fromAccGyr(Vector3(1, 2, 3), Vector3(0.5, -0.5, 1.0), 0.01);
  SdiWindow window;
  window.setDecimationRate(3);
  EXPECT_FALSE(window.add(inc));
  EXPECT_FALSE(window.add(inc));
  EXPECT_TRUE(window.add(inc));
  // Completion resets the counter and T at once, but dq and dv keep the finished sum until the
  // next add, so the caller has to read them before that.
  EXPECT_EQ(window.getDecimationCounter(), 0);
  const SdiData three = SdiData::fromAccGyr(Vector3(1, 2, 3), Vector3(0.5, -0.5, 1.0), 0.03);
  EXPECT_TRUE(window.dq.isEqual(three.dq, 1e-15));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(window.dv[i], three.dv[i], 1e-15);
  EXPECT_EQ(window.T, 0.0);
  // A fourth increment starts a new sum.
  EXPECT_FALSE(window.add(inc));
  // The tolerance of 0 shows that the increment was taken over as it is and not combined with the
  // finished sum.
  EXPECT_TRUE(window.dq.isEqual(inc.dq, 0.0));
  EXPECT_TRUE(window.dv == inc.dv);
  // A rate below 1 changes nothing.
  window.setDecimationRate(0);
  // The rejected rate also leaves the running window alone: the counter stays at 1 and the sum is
  // kept.
  EXPECT_EQ(window.getDecimationRate(), 3);
  EXPECT_EQ(window.getDecimationCounter(), 1);
  EXPECT_TRUE(window.dv == inc.dv);
  // A restart resets the counter but does not clear the old values.
  window.restart();
  EXPECT_EQ(window.getDecimationCounter(), 0);
  EXPECT_TRUE(window.dv == inc.dv);
}

TEST(TimeStampedSdiWindow, CompletesWhenTheSpanIsReached) {
  TimeStampedSdiWindow window;
  // Four increments of 0.0025 make up the span of 0.01, so the fourth call is the one that
  // completes the window.
  window.setTimespan(0.01, 4);
  const SdiData inc = SdiData::fromAccGyr(Vector3(0, 0, 9.81), Vector3(0.2, 0, 0), 0.0025);
  EXPECT_FALSE(window.add(inc));
  EXPECT_FALSE(window.add(inc));
  EXPECT_FALSE(window.add(inc));
  EXPECT_FALSE(window.isWindowComplete());
  EXPECT_TRUE(window.add(inc));
  EXPECT_TRUE(window.isWindowComplete());
  EXPECT_NEAR(window.T, 0.01, 1e-17);
  // The fifth starts a new sum.
  EXPECT_FALSE(window.add(inc));
  // T holds just the new increment. Unlike the counting window, this one kept its full duration
  // readable after completion, so the reset happens here.
  EXPECT_EQ(window.T, 0.0025);
  EXPECT_TRUE(window.dv == inc.dv);
}

TEST(Sdi, IncrementsAndWindowsAllocateNothing) {
  // Makes sure the counter is really hooked into the allocator; a count of 0 would otherwise prove
  // nothing.
  ASSERT_TRUE(alloccount::seesAllocations());
  const Vector3 a(1, 2, 3), w(0.5, -0.5, 1.0);
  SdiWindow window;
  window.setDecimationRate(4);
  TimeStampedSdiWindow timed;
  timed.setTimespan(0.01, 4);
  Quaternion dq;
  Vector3 dv, ra, rw;
  // All objects are set up before the counted section, so just the repeated work is measured.
  // Eight rounds with windows of four include two completions and a restart.
  const long count = alloccount::allocationsOf([&] {
    for (int k = 0; k < 8; ++k) {
      const SdiData inc = SdiData::fromAccGyr(a, w, 0.0025);
      window.add(inc);
      timed.add(inc);
      sdiDelta(a, w, dq, dv, 0.0025);
      inverseSdi(ra, rw, dq, dv, 0.0025);
    }
  });
  EXPECT_EQ(count, 0);
}
