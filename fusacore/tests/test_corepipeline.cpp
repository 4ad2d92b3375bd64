// The core pipeline from packets: time steps, status and clip bits, packets it must
// pass untouched, validity, the no-rotation timer, restart, and a still device
// whose orientation and free acceleration are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "test_alloc_counter.h"
#include "core_fixture.h"
#include "corepipeline.h"
#include "zorvek_variant.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvenums.h"

using namespace zorvek;
using namespace zorvek::fusacore;

namespace {

// One packet step in seconds, so 400 packets make one second. Sample times count in units of
// 0.0001 s, which is why packet() moves on by 25 units per packet.
constexpr double kDt = 0.0025;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a pipeline owned by the caller. Default inputs give each test the same configuration. The
// restart test passes its own, so that it can change one setting and hand the inputs to restart().
std::unique_ptr<FusaCorePipeline> makePipeline(const coretest::Inputs& in = coretest::Inputs()) {
  return std::unique_ptr<FusaCorePipeline>(
      new FusaCorePipeline(in.user, in.hw, in.type, in.base, in.additional, in.heading));
}

// Writes the sample time most significant byte first, whatever the byte order of the host: 1000 is
// 0x3E8 and goes in as 00 00 03 E8.
void setTime(ZvDataPacket& p, uint32_t t) {
  const uint8_t b[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
  ZvDataPacket_setItem(&p, ZV_DID_SAMPLE_TIME_FINE, b, 4);
}

// A still device whose sensor axes are east, north, up, at the filter's own site.
struct StillStream {
  // The increments come from the pipeline's own gravity and field model, so the stream fits the
  // site the filter assumes. At rest an accelerometer measures the reaction to gravity, hence the
  // minus sign: dv points up.
  explicit StillStream(const FusaCorePipeline& f) {
    const Vector3& g = f.params.globalParams.gravity;
    for (int i = 0; i < 3; ++i) dv[i] = -g[i] * kDt;
    // The unit field east, north, up: declination D east of north, dipping by the
    // model's inclination.
    const Vector3& h = f.params.globalParams.earthMagField;
    const double n = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // Only the lengths of the horizontal and vertical parts are taken from h; the horizontal
    // direction comes from the declination. With h = (3, 0, -4) and D = 0 the length is 5 and mag
    // becomes (0, 0.6, -0.8).
    const double horizontal = std::sqrt(h[0] * h[0] + h[1] * h[1]) / n, down = std::fabs(h[2]) / n;
    const double d = f.params.globalParams.decAngleRad;
    mag[0] = std::sin(d) * horizontal, mag[1] = std::cos(d) * horizontal, mag[2] = -down;
  }
  // Packet k of the stream: no rotation, the constant velocity increment and a time that rises
  // with k. The default status has bits 0 and 1 set, so a cleared bit 1 in the output must come
  // from the pipeline.
  ZvDataPacket packet(int k, uint32_t status = 0x3) const {
    ZvDataPacket p;
    ZvDataPacket_construct(&p);
    ZvSdiData sdi;
    sdi.dq = ZvQuaternion{1, 0, 0, 0};
    for (int i = 0; i < 3; ++i) sdi.dv.storage[i] = dv[i];
    ZvDataPacket_setSdiData(&p, &sdi);
    setTime(p, 1000 + 25 * k);
    // The field is in every fourth packet only (k = 3, 7, 11 and so on), a quarter of the
    // increment rate.
    if (k % 4 == 3) ZvDataPacket_setCalibratedMagneticField(&p, &mag);
    ZvDataPacket_setStatus(&p, status);
    return p;
  }
  Vector3 dv, mag;
};

// Pairs each construct or copy construct of the C packet with its destruct, so an ASSERT that
// leaves a test early still releases the packet.
struct Packet {
  Packet() { ZvDataPacket_construct(&p); }
  explicit Packet(const ZvDataPacket& o) { ZvDataPacket_copyConstruct(&p, &o); }
  ~Packet() { ZvDataPacket_destruct(&p); }
  ZvDataPacket p;
};

// A turn about the vertical gives 0 here, so heading errors do not show in this number and need
// their own check.
double tiltDeg(const ZvQuaternion& q) {
  // angle between the turned z axis and the z axis
  return Quaternion(q).inclination() * 180.0 / M_PI;
}

}  // namespace

// A packet's time step isn't reported directly. The test reads it as the growth of the deltaT
// summed in the current window, which works because one or two packets do not complete a window.
TEST(CorePipeline, TimeStepsFromSampleTimes) {
  struct Row {
    const char* name;
    std::vector<uint32_t> times;
    double lastDt;
  };
  // A step is the difference of the sample times when that is positive: 540 - 500 = 40 units gives
  // 0.004 s. Without an earlier packet, or with a difference of 0 or -20, the nominal 0.0025 s is
  // used.
  const Row rows[] = {{"first packet", {500}, 0.0025},
                      {"25 units apart", {500, 525}, 0.0025},
                      {"40 units apart", {500, 540}, 0.004},
                      {"equal times", {500, 500}, 0.0025},
                      {"backwards", {500, 480}, 0.0025}};
  for (const Row& r : rows) {
    auto f = makePipeline();
    StillStream s(*f);
    for (size_t i = 0; i < r.times.size(); ++i) {
      Packet in(s.packet(0)), out;
      setTime(in.p, r.times[i]);
      // Read before the step, so that the difference below is the share of this packet alone.
      const double before = f->smartSdi()->state.window.imu.deltaT;
      EXPECT_EQ(f->step(in.p, out.p), 1) << r.name;
      if (i + 1 == r.times.size()) EXPECT_NEAR(f->smartSdi()->state.window.imu.deltaT - before, r.lastDt, 1e-15) << r.name;
    }
    // The newest time is stored even when it went backwards: after 500, 480 the pipeline counts on
    // from 480.
    EXPECT_EQ(f->lastSampleTime, r.times.back()) << r.name;
  }
}

// Such a packet must return 0, come out with its status as it went in and without an orientation,
// and leave no trace in the time or the window state.
TEST(CorePipeline, PacketsWithoutUsableIncrementsPassUntouched) {
  auto f = makePipeline();
  StillStream s(*f);
  // Eight packets take the state away from its start values, so a reset by a bad packet would show
  // as well as an update. The last sample time is then 1000 + 25 * 7 = 1175.
  for (int k = 0; k < 8; ++k) {
    Packet in(s.packet(k)), out;
    f->step(in.p, out.p);
  }
  const uint64_t last = f->lastSampleTime;
  const FusaCoreSmartSdi::State before = f->smartSdi()->state;
  struct Row {
    const char* name;
    bool sdi;
    double dqw, dvx;
  };
  // dqw and dvx count only in rows with sdi set. One non-finite element in either increment is
  // enough to make the packet unusable.
  const Row rows[] = {{"no increments", false, 1, 0}, {"NaN orientation increment", true, kNaN, 0},
                      {"infinite velocity increment", true, 1, std::numeric_limits<double>::infinity()}};
  for (const Row& r : rows) {
    Packet in;
    if (r.sdi) {
      ZvSdiData sdi;
      sdi.dq = ZvQuaternion{r.dqw, 0, 0, 0};
      sdi.dv.storage[0] = r.dvx;
      ZvDataPacket_setSdiData(&in.p, &sdi);
    }
    // Far from 1175, so a pipeline that took over the time of a rejected packet would fail the
    // lastSampleTime check.
    setTime(in.p, 99999);
    ZvDataPacket_setStatus(&in.p, 0x1);
    Packet out;
    EXPECT_EQ(f->step(in.p, out.p), 0) << r.name;
    EXPECT_EQ(ZvDataPacket_status(&out.p), 0x1u) << r.name;
    EXPECT_FALSE(ZvDataPacket_containsOrientation(&out.p)) << r.name;
    EXPECT_EQ(f->lastSampleTime, last) << r.name;
    EXPECT_EQ(f->smartSdi()->state.window.imu.deltaT, before.window.imu.deltaT) << r.name;
    EXPECT_EQ(f->smartSdi()->state.tZru, before.tZru) << r.name;
  }
  // A non-finite field counts as absent.
  Packet in(s.packet(3));
  Vector3 bad(kNaN, 0, 0);
  // Packet 3 carries a good field, which is replaced here. Its increments are usable, so the step
  // returns 1 and only the field is dropped. Its time, 1075, lies behind 1175, which merely
  // selects the nominal step.
  ZvDataPacket_setCalibratedMagneticField(&in.p, &bad);
  Packet out;
  EXPECT_EQ(f->step(in.p, out.p), 1);
  EXPECT_FALSE(f->smartSdi()->state.calibrated.hasMag);
}

// Runs 30 s of the still stream. Bit 1 of the status, filterValid and the presence of an
// orientation in the packet must agree in each step, from the first invalid output on.
TEST(CorePipeline, StillDeviceBecomesValidWithKnownOrientation) {
  auto f = makePipeline();
  StillStream s(*f);
  bool sawValid = false, sawInvalidFirst = false;
  double maxTilt = 0.0;
  for (int k = 0; k < 400 * 30; ++k) {
    Packet in(s.packet(k)), out;
    ASSERT_EQ(f->step(in.p, out.p), 1);
    const bool bit1 = (ZvDataPacket_status(&out.p) & 0x2) != 0;
    EXPECT_EQ(bit1, f->output.filterValid);
    EXPECT_EQ(bool(ZvDataPacket_containsOrientation(&out.p)), bit1);
    if (k == 0) sawInvalidFirst = !bit1;
    // Invalid outputs carry no orientation to check. A pipeline that never became valid would skip
    // everything below, which is why sawValid is tested after the loop.
    if (!bit1) continue;
    sawValid = true;
    ZvQuaternion q;
    ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&out.p, &q, 0));
    ASSERT_TRUE(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    // The accuracy limits apply after the first second only; before that the orientation may still
    // be settling.
    if (k > 400) {
      maxTilt = std::max(maxTilt, tiltDeg(q));
      ZvVector3 a;
      ASSERT_TRUE(ZvDataPacket_freeAcceleration(&out.p, &a));
      // Free acceleration has gravity removed, so a device at rest must show about zero on all
      // three axes, the vertical one included.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.storage[i], 0.0, 0.05) << k;
      // heading: the turned east axis stays east
      Vector3 east(1, 0, 0), turned;
      turned.setRotateVecByQuat(east, q);
      EXPECT_LT(std::fabs(std::atan2(turned[1], turned[0])) * 180 / M_PI, 2.0) << k;
    }
  }
  EXPECT_TRUE(sawInvalidFirst);
  EXPECT_TRUE(sawValid);
  EXPECT_LT(maxTilt, 0.5);
}

// A clipped gyroscope makes the output invalid, and it becomes valid again only after
// validityCounter seconds without clipping. Bit 19 of the status decides whether bits 8-16 are
// read as clip flags at all.
TEST(CorePipeline, ClipBitsAndTheValidityTimer) {
  auto f = makePipeline();
  StillStream s(*f);
  // k goes on over all calls of run, so sample times keep rising and the field stays in every
  // fourth packet.
  int k = 0;
  auto run = [&](int n, uint32_t status) {
    for (int i = 0; i < n; ++i, ++k) {
      Packet in(s.packet(k, status)), out;
      f->step(in.p, out.p);
    }
  };
  run(2000, 0x3);
  ASSERT_TRUE(f->output.filterValid);
  // bit 19 clear: bits 8-16 are not clip flags
  run(8, 0x3 | 0x1FF00);
  // 0x1FF00 sets all of bits 8-16, for eight packets in a row, and must still have no effect.
  EXPECT_TRUE(f->output.filterValid);
  // bit 19 set with a gyroscope axis: invalid for validityCounter seconds of clean windows
  run(1, 0x3 | 0x80000 | 0x800);
  EXPECT_FALSE(f->output.filterValid);
  const double counter = f->userFuser()->params.validityCounter;
  ASSERT_GT(counter, 0.0);
  // Counts the packets until the output is valid again. The limit of 100000 ends the loop if that
  // never happens, and the upper bound below then fails.
  int invalid = 0;
  while (!f->output.filterValid && invalid < 100000) run(1, 0x3 | 0x80000), ++invalid;
  const int windowRest = 4;  // the clipped window ends within four samples
  // With a counter of 0.75 s the quotient is 300, so 299 to 305 packets are accepted. The slack of
  // one covers the cast, which cuts 299.99 to 299; the upper bound also lets the clipped window
  // run out first.
  EXPECT_GE(invalid, static_cast<int>(counter / kDt) - 1);
  EXPECT_LE(invalid, static_cast<int>(counter / kDt) + windowRest + 1);
}

// First runs the timer through the pipeline, then drives the state object by itself, and at last
// cancels a running period.
TEST(CorePipeline, NoRotationTimer) {
  struct Row {
    bool forceUpdates;
  };
  auto f = makePipeline();
  StillStream s(*f);
  int k = 0;
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i, ++k) {
      Packet in(s.packet(k)), out;
      f->step(in.p, out.p);
    }
  };
  run(400);
  f->setNoRotationDuration(10);
  run(2000);
  // 2000 packets are 5 s of the 10 s asked for, so 50 percent remain.
  EXPECT_EQ(f->output.noRotationStatus.status, 1);
  EXPECT_EQ(f->output.noRotationStatus.remaining, 50);
  f->setNoRotationDuration(3);  // ignored while running
  EXPECT_EQ(f->noRotationState.duration, 10);
  // Together with the first 2000 packets this makes 10 s, and the period ends.
  run(2000);
  EXPECT_FALSE(f->noRotationState.active);
  EXPECT_EQ(f->output.noRotationStatus.remaining, 0);
  // After the end the status tells whether any update was counted since the start, so the expected
  // value is taken from the two counts.
  const bool updated = f->noRotationState.count != f->noRotationState.countAtStart;
  EXPECT_EQ(f->output.noRotationStatus.status, updated ? 1 : 0);
  // the state's own rule, with and without accepted updates
  for (const Row& r : {Row{false}, Row{true}}) {
    // The count is 5 when tick(0, 10) starts the period, so that becomes countAtStart. A later
    // feedback of 6 makes the counts differ and the final status 1; without it the status is 0.
    // The 4000 ticks of 0.0025 s cover the 10 s.
    FusaCoreNoRotationState t;
    t.handleFeedback(5);
    t.tick(0, 10);
    if (r.forceUpdates) t.handleFeedback(6);
    for (int i = 0; i < 4000; ++i) t.tick(kDt, 0);
    NoRotationStatus st;
    t.getStatus(st);
    EXPECT_EQ(st.status, r.forceUpdates ? 1 : 0);
  }
  f->setNoRotationDuration(10);
  run(10);
  // Unlike another duration, 0 is obeyed during a run: it ends the period at once, with no packet
  // needed, and clears the count.
  f->setNoRotationDuration(0);
  EXPECT_FALSE(f->noRotationState.active);
  EXPECT_EQ(f->noRotationState.count, 0u);
}

// Two pipelines with equal inputs must give identical results, and restart() must take changed
// inputs while keeping its objects in place.
TEST(CorePipeline, RestartTakesANewKeyAndTheSameStreamRepeats) {
  coretest::Inputs in;
  auto a = makePipeline(in);
  auto b = makePipeline(in);
  StillStream s(*a);
  for (int k = 0; k < 1200; ++k) {
    Packet p(s.packet(k)), oa, ob;
    a->step(p.p, oa.p);
    b->step(p.p, ob.p);
    // Compares bytes, so even a difference in the last bit or in the sign of a zero fails.
    ASSERT_EQ(std::memcmp(&a->output.q_ls, &b->output.q_ls, sizeof(ZvQuaternion)), 0) << k;
    ASSERT_EQ(a->output.filterValid, b->output.filterValid);
  }
  in.base.setSetting("validityCounter", Variant(0.75));
  // The override makes the next step set up the compass calibration, so restart() has an
  // initialized one to clear.
  a->setIccOverride(true);
  Packet p(s.packet(1200)), o;
  a->step(p.p, o.p);
  ASSERT_TRUE(a->iccInitialized);
  const InrunCompassCalibration* calibration = a->icc();
  a->restart(in.user, in.hw, in.type, in.base, in.additional, in.heading);
  EXPECT_EQ(a->userFuser()->params.validityCounter, 0.75);
  EXPECT_EQ(a->lastSampleTime, 0u);
  EXPECT_FALSE(a->iccInitialized);
  // The calibration object stays at the same address over a restart; only its initialized state is
  // dropped.
  EXPECT_EQ(a->icc(), calibration);
  // the restarted pipeline reports again from the same stream
  bool valid = false;
  // The stream begins again at time 1000, although the last packet before the restart was at
  // 31000. That works as a first packet because restart() set lastSampleTime to 0.
  for (int k = 0; k < 2000 && !valid; ++k) {
    Packet q(s.packet(k)), oq;
    EXPECT_EQ(a->step(q.p, oq.p), 1);
    valid = a->output.filterValid;
  }
  EXPECT_TRUE(valid);
}

// Calls singleStep directly, so the building and copying of packets is not counted.
TEST(CorePipeline, NoHeapAllocationPerSampleAfterWarmUp) {
  auto f = makePipeline();
  StillStream s(*f);
  const SdiData sdi(ZvQuaternion{1, 0, 0, 0}, s.dv, kDt);
  const Vector3 none(0, 0, 0);
  const ClipFlags clip;
  FusaCoreOutput out;
  for (int k = 0; k < 800; ++k) f->singleStep(out, sdi, k % 4 == 3 ? s.mag : none, k % 4 == 3, false, false, clip);
  // Proves that the counter notices allocations; without this a count of 0 would mean nothing.
  ASSERT_TRUE(alloccount::seesAllocations());
  EXPECT_EQ(alloccount::allocationsOf([&] {
              for (int k = 0; k < 400; ++k)
                f->singleStep(out, sdi, k % 4 == 3 ? s.mag : none, k % 4 == 3, false, false, clip);
            }),
            0);
}

// Feeds the same samples to nextStep, which spreads the work on a window over several calls, and
// to singleStep, which does it in one. Results may differ from sample to sample, but both must end
// at the same orientation.
TEST(CorePipeline, StagedRunAdvancesOneStagePerSample) {
  auto staged = makePipeline();
  auto whole = makePipeline();
  StillStream s(*staged);
  const SdiData sdi(ZvQuaternion{1, 0, 0, 0}, s.dv, kDt);
  const Vector3 none(0, 0, 0);
  const ClipFlags clip;
  FusaCoreOutput a, b;
  int finished = 0, windows = 0;
  for (int k = 0; k < 400 * 20; ++k) {
    const bool hasMag = k % 4 == 3;
    // Read before the call, to compare with the stage after it.
    const int stage = staged->kalmanFusion()->states.kalmanState.stage;
    const bool done = staged->nextStep(a, sdi, hasMag ? s.mag : none, hasMag, false, false, clip);
    whole->singleStep(b, sdi, hasMag ? s.mag : none, hasMag, false, false, clip);
    windows += staged->state.smartSdiOutput.windowComplete;
    finished += done;
    const int now = staged->kalmanFusion()->states.kalmanState.stage;
    // One stage per sample: past 1 it moves on (skipping switched-off updates) or wraps
    // to 1 when the window is finished, which is the only time the call reports one.
    if (stage >= 2) EXPECT_TRUE(now > stage || now == 1) << k;
    // A report of a finished window from stage 0 is accepted too, whatever the stage is
    // afterwards.
    if (done) EXPECT_TRUE(now == 1 || stage == 0) << k;
  }
  EXPECT_GT(windows, 0);
  EXPECT_GT(finished, 10);
  // A finished run needs a completed window, so there can't be more runs than windows.
  EXPECT_LE(finished, windows);
  // Both settle on the same still orientation.
  EXPECT_TRUE(a.filterValid);
  // The dot product of two unit quaternions is the cosine of half the angle between them, so the
  // limit cos(0.25 degrees) allows 0.5 degrees. The absolute value is needed because q and -q are
  // the same rotation.
  const double dot = std::fabs(a.q_ls.w * b.q_ls.w + a.q_ls.x * b.q_ls.x + a.q_ls.y * b.q_ls.y + a.q_ls.z * b.q_ls.z);
  EXPECT_GT(dot, std::cos(0.5 * 0.5 * M_PI / 180.0));
  EXPECT_LT(tiltDeg(a.q_ls), 0.5);
}
