/*
 * Turns packets of orientation and velocity increments into orientation, free acceleration and a
 * status word. A sample runs through the strapdown stage and the user fuser at once. When it
 * closes a window, input and window are handed over to the slower Kalman filter and compass
 * calibration, whose feedback later samples use. The two halves meet in the state record and the
 * handOver members, with handOverPending read and changed under the locker. step and singleStep
 * run both halves in turn, realTimeStep and backgroundStep let a caller run them apart, and
 * nextStep does without a hand-over.
 */
#include "corepipeline.h"

#include <cmath>
#include <cstring>

#include "corekalmanmath.h"
#include "journaller.h"

namespace zorvek {
namespace fusacore {

namespace {

// The period in seconds for a sample without a usable predecessor: the first one, or one whose
// time did not advance.
constexpr double kDefaultDt = 0.0025;
// Bits 8 to 16 of the clip flags; a single one restarts the validity timer.
constexpr uint32_t kAnyClipMask = 0x1FF00;

bool pipelineFinite(const ZvQuaternion& q) {
  return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}
bool pipelineFinite(const ZvVector& v) {
  for (ZvSize i = 0; i < v.size; ++i)
    if (!std::isfinite(v.data[i])) return false;
  return true;
}
// All zeros marks an orientation not yet known. The norm is not tested, so a finite quaternion of
// another length passes.
bool validQuaternion(const Quaternion& q) {
  return pipelineFinite(q) && !(q.w == 0.0 && q.x == 0.0 && q.y == 0.0 && q.z == 0.0);
}

}  // namespace

FusaCorePipelineLocker::~FusaCorePipelineLocker() {}

// The default locker, whose calls do nothing. That fits a caller running both halves on one
// thread; a background thread needs a real locker set in its place.
NoFusaCorePipelineLocker g_noFusaCorePipelineLocker;

// ---- No-rotation state ---------------------------------------------------------------------------

void FusaCoreNoRotationState::tick(double dt, uint16_t newDuration) {
  if (active) {
    elapsed += dt;
    // The margin absorbs the rounding of summed periods: 800 steps of 0.0025 s end a 2 s run even
    // if the sum falls a hair short.
    if (elapsed > duration - 1e-6) {
      active = false;
      // A run fails when the filter's update count still stands where it stood at the start.
      failed = count == countAtStart;
    }
  } else if (newDuration != 0) {
    duration = newDuration;
    elapsed = 0.0;
    failed = false;
    active = true;
    countAtStart = count;
  }
}

void FusaCoreNoRotationState::getStatus(NoRotationStatus& status) const {
  if (active) {
    status.status = 1;
    // The percentage left, rounded: 0.5 s of 2 s gives 100 - 25 = 75.
    const double r = 100.0 - std::trunc(100.0 * elapsed / duration + 0.5);
    // An active run reports at least 1, since 0 goes with no run: 1.995 s of 2 s leaves 0 after
    // rounding and is given as 1.
    status.remaining = r <= 0.0 ? 1 : static_cast<uint16_t>(r);
  } else {
    // Status 1 with nothing remaining stands for a run that succeeded and also for none requested
    // so far.
    status.status = failed ? 0 : 1;
    status.remaining = 0;
  }
}

// ---- User fuser ----------------------------------------------------------------------------------

FusaCoreUserFuser::State::State() : dv(0, 0, 0), tPrevious(0.0), validityTimer(0.0), qWindow(1, 0, 0, 0) {}

void FusaCoreUserFuser::Params::load(const PipelineParams& p) {
  validityCounter = p.settings.setting("validityCounter").toZvReal();
  doStableHorizon = p.settings.setting("doStableHorizon").toBool();
  // A pointer into the caller's params, not a copy, so that object must stay in place as long as
  // this fuser is used.
  gravity = &p.globalParams.gravity;
}

void FusaCoreUserFuser::singleStep(FusaCoreOutput& out, const SmartSdiOutput* sdiOut, const KalmanFeedback* feedback) {
  const SmartSdiOutput& r = *sdiOut;
  // On a window's last sample dq covers the whole window. Keeping it bridges the time until the
  // filter has worked that window in.
  if (r.windowComplete) state.qWindow = r.imu.dq;
  const bool haveQls = validQuaternion(feedback->q_ls);
  // b is the orientation at the start of the live window. With processingSample set, q_ls already
  // belongs there; otherwise it is one window behind and qWindow carries it forward.
  const ZvQuaternion b = feedback->processingSample ? static_cast<const ZvQuaternion&>(feedback->q_ls)
                                                    : kalmanmath::mulInline(feedback->q_ls, state.qWindow);
  out.q_ls = haveQls ? kalmanmath::mulInline(b, r.imu.dq) : ZvQuaternion{0, 0, 0, 0};
  if (params.doStableHorizon && haveQls && validQuaternion(feedback->q_redefine))
    out.q_ls = quatMul(quatConj(feedback->q_redefine), out.q_ls);
  // deltaT and dv run up from the window's start, so the sample's own share is the difference from
  // the previous values, which return to 0 when a window closes.
  const double dt = r.imu.deltaT - state.tPrevious;
  state.tPrevious = r.windowComplete ? 0.0 : r.imu.deltaT;
  // On plain arrays: the free acceleration is the one output of every sample.
  const double* dv = r.imu.dv.data;
  double* last = state.dv.data;
  double* acc = out.freeAcc_l.data;
  if (haveQls && dt > 0.0) {
    const double delta[3] = {dv[0] - last[0], dv[1] - last[1], dv[2] - last[2]};
    double turned[3];
    kalmanmath::rotateInline(turned, delta, b);
    const double* g = params.gravity->data;
    const double inv = 1.0 / dt;
    // Velocity change over time, turned by b, plus the gravity vector. A turned change of 0.005 in
    // 0.0025 s adds 2 to its axis.
    for (int i = 0; i < 3; ++i) acc[i] = g[i] + inv * turned[i];
  } else {
    acc[0] = acc[1] = acc[2] = 0.0;
  }
  for (int i = 0; i < 3; ++i) last[i] = r.windowComplete ? 0.0 : dv[i];
  out.filterValid = false;
  // A clipped sample sets the timer, and the output stays invalid until it has run down. With
  // validityCounter 1 and samples 0.25 s apart, the four samples after the clip are invalid and
  // the fifth may be valid.
  if (r.clipFlags.flags & kAnyClipMask)
    state.validityTimer = params.validityCounter;
  else if (state.validityTimer > 0.0)
    state.validityTimer -= dt;
  else
    out.filterValid = validQuaternion(out.q_ls) && std::isfinite(acc[0]) && std::isfinite(acc[1]) && std::isfinite(acc[2]);
  out.correctedMag = sdiOut->magCalibrated;
}

// ---- Pipeline ------------------------------------------------------------------------------------

FusaCorePipeline::FusaCorePipeline(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
                                   const SettingsFile& base, const SettingsFile& additional,
                                   const SettingsFile& heading) {
  params.setSettingsFile(hwTree, hwType, base, additional, heading);
  params.setUserData(user);
  // The parts load their values from params, so settings and user data must be in place by now.
  m_smartSdi.reset(new FusaCoreSmartSdi(params));
  m_userFuser.reset(new FusaCoreUserFuser(params));
  m_kalmanFusion.reset(new FusaCoreKalmanFilter(params));
  // The feedback takes start values from the filter's parameters, so the filter has to exist
  // first.
  state.kalmanFeedback.init(&m_kalmanFusion->params.predict);
  m_icc.reset(new InrunCompassCalibration());
}

FusaCorePipeline::~FusaCorePipeline() {
  m_kalmanFusion.reset();
  m_userFuser.reset();
  m_smartSdi.reset();
  m_icc.reset();
}

void FusaCorePipeline::getVersion(int& major, int& minor, int& revision) const {
  major = 0, minor = 1, revision = 2;
}

int FusaCorePipeline::step(const ZvDataPacket& in, ZvDataPacket& out) {
  ZvSdiData raw;
  // Reading the increments fails without both of them.
  if (!ZvDataPacket_sdiData(&in, &raw) || !process(in, raw)) {
    if (&out != &in) ZvDataPacket_copy(&out, &in);
    return 0;
  }
  if (&out != &in) ZvDataPacket_copy(&out, &in);
  FusaCorePacketItems items;
  addOutputItems(items, output.q_ls, output.freeAcc_l.data);
  items.writeTo(out);
  return 1;
}

bool FusaCorePipeline::process(const ZvDataPacket& in, const ZvSdiData& raw) {
  // Rejected before lastSampleTime moves, so the next good sample's dt spans the gap.
  if (!pipelineFinite(raw.dq) || !pipelineFinite(raw.dv)) return false;
  const uint64_t t = ZvDataPacket_sampleTime64(&in);
  double dt = kDefaultDt;
  if (lastSampleTime != 0) {
    // Sample times count in 1/10000 s: a step of 25 gives 0.0025 s. The signed cast makes a time
    // that ran backwards a negative dt, which the check below catches, instead of a huge positive
    // one.
    dt = static_cast<double>(static_cast<int64_t>(t - lastSampleTime)) / 10000.0;
    if (!(dt > 0.0)) {
      if (!m_dtReported) {
        JLOG(ALERT, "sample time did not advance (" << lastSampleTime << " then " << t
                                                    << "); such samples are taken as 0.0025 s");
        m_dtReported = true;
      }
      dt = kDefaultDt;
    }
  }
  lastSampleTime = t;
  const SdiData sdi(raw.dq, raw.dv, dt);

  const uint32_t status = ZvDataPacket_status(&in);
  const bool statusFlag = (status & 0x20) != 0;
  ClipFlags clip;
  // The clip bits count only when bit 19 of the status is set.
  clip.flags = (status & 0x80000) ? status : 0;

  Vector3 mag(0, 0, 0);
  bool hasMag = false;
  Vector3 m;
  // A missing or non-finite field leaves mag at zero and hasMag false; the sample itself goes on.
  if (ZvDataPacket_calibratedMagneticField(&in, &m) && pipelineFinite(m)) {
    mag = m;
    hasMag = true;
  }
  realTimeStep(output, sdi, mag, hasMag, statusFlag, false, clip);
  // Works off a window closed by this sample at once, so the next sample finds no hand-over
  // pending.
  backgroundStep(true);
  // realTimeStep published before the calibration stepped, so a new result is fetched here.
  copyIccOutput(output);
  m_hasMag = hasMag;
  m_status = status;
  return true;
}

void FusaCorePipeline::addOutputItems(FusaCorePacketItems& items, const ZvQuaternion& q, const ZvReal* a) const {
  if (output.filterValid) {
    const ZvReal v[4] = {q.w, q.x, q.y, q.z};
    items.add(static_cast<ZvDataIdentifier>(ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64), v, 4);
    items.add(static_cast<ZvDataIdentifier>(ZV_DID_FREE_ACCELERATION | ZV_CS_ENU | ZV_FORMAT_FLOAT64), a, 3);
    if (m_hasMag)
      items.add(static_cast<ZvDataIdentifier>(ZV_DID_CORRECTED_MAGNETIC_FIELD | ZV_FORMAT_FLOAT64),
                output.correctedMag.data, 3);
  }
  // Bit 1 carries the validity, whatever came in. The word goes out high byte first: 0x80020 on a
  // valid sample becomes 0x80022, bytes 00 08 00 22.
  const uint32_t s = output.filterValid ? (m_status | 0x2u) : (m_status & ~0x2u);
  const uint8_t b[4] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
  items.addBytes(ZV_DID_STATUS_WORD, b, 4);
}

// ---- Packet items --------------------------------------------------------------------------------

void FusaCorePacketItems::add(ZvDataIdentifier id, const ZvReal* v, int n) {
  // The item points into this struct, so the struct must not move before writeTo. kCapacity is not
  // checked here: the pipeline adds up to four items, which leaves a caller four.
  for (int i = 0; i < n; ++i) values[count][i] = v[i];
  items[count] = ZvDataPacketItem{id, values[count], n, nullptr, 0};
  ++count;
}

void FusaCorePacketItems::addBytes(ZvDataIdentifier id, const uint8_t* data, ZvSize size) {
  // There is one buffer of 4 bytes, so a record takes a single byte item of at most that size.
  std::memcpy(bytes, data, static_cast<size_t>(size));
  items[count] = ZvDataPacketItem{id, nullptr, 0, bytes, size};
  ++count;
}

void FusaCorePacketItems::writeTo(ZvDataPacket& p) const {
  bool orientation = false;
  for (int i = 0; i < count; ++i) orientation = orientation || (items[i].id & ZV_DID_KIND_MASK) == ZV_DID_QUATERNION;
  // One call writes the items unless the packet holds another form of orientation that the new
  // quaternion has to replace.
  if (!orientation || (!ZvDataPacket_containsItem(&p, ZV_DID_ROTATION_MATRIX) &&
                       !ZvDataPacket_containsItem(&p, ZV_DID_EULER_ANGLES))) {
    ZvDataPacket_setItems(&p, items, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if ((items[i].id & ZV_DID_KIND_MASK) == ZV_DID_QUATERNION) {
      const ZvQuaternion q{items[i].values[0], items[i].values[1], items[i].values[2], items[i].values[3]};
      ZvDataPacket_setOrientationQuaternion(&p, &q, items[i].id & ZV_DID_COORDINATE_SYSTEM_MASK);
    } else {
      ZvDataPacket_setItems(&p, &items[i], 1);
    }
  }
}

void FusaCorePipeline::copyIccOutput(FusaCoreOutput& out) {
  // Only the last target is remembered, so switching to another record copies again even with an
  // unchanged serial.
  if (&out == m_iccCopiedTo && m_iccCopiedSerial == m_iccSerial) return;
  out.iccOutput.assignValues(state.iccOutput);
  m_iccCopiedTo = &out;
  m_iccCopiedSerial = m_iccSerial;
}

void FusaCorePipeline::publishSample(FusaCoreOutput& out) {
  out.q_ls = state.output.q_ls;
  out.freeAcc_l = state.output.freeAcc_l;
  out.filterValid = state.output.filterValid;
  out.correctedMag = state.output.correctedMag;
  copyIccOutput(out);
  noRotationState.handleFeedback(static_cast<uint32_t>(state.kalmanFeedback.zruUpdateCount));
  noRotationState.getStatus(out.noRotationStatus);
}

bool FusaCorePipeline::realTimeStep(FusaCoreOutput& out, const SdiData& sdi, const Vector3& mag, bool hasMag,
                                    bool statusFlag, bool magCalibrationUpdated, const ClipFlags& clip) {
  // A duration of 0 advances a running estimation without starting one.
  noRotationState.tick(sdi.T, 0);
  const CoreInternalData input(sdi, mag, hasMag, statusFlag, noRotationState.active, magCalibrationUpdated, clip);
  smartSdi()->singleStep(state.smartSdiOutput, input, &state.kalmanFeedback, &state.calibrationFeedback);
  userFuser()->singleStep(state.output, &state.smartSdiOutput, &state.kalmanFeedback);
  if (state.smartSdiOutput.windowComplete) {
    locker->lock();
    // The background half still holds the previous window, which must not be overwritten, so the
    // call ends without publishing to out.
    if (handOverPending) {
      locker->unlock();
      return false;
    }
    handOverInput = input;
    handOverWindow = state.smartSdiOutput;
    // From here q_ls lags one window, and the user fuser bridges it with qWindow until new
    // feedback arrives.
    state.kalmanFeedback.processingSample = false;
    handOverPending = true;
    locker->unlock();
  }
  publishSample(out);
  return true;
}

bool FusaCorePipeline::backgroundStep(bool single) {
  locker->lock();
  const bool pending = handOverPending;
  locker->unlock();
  if (!pending) return false;
  if (!single) {
    // One stage per call. Results gather in handOverFeedback, and the live feedback is replaced
    // when processingSample reports the last stage.
    kalmanFusion()->nextStep(handOverFeedback, &handOverWindow);
    locker->lock();
    const bool finished = handOverFeedback.processingSample;
    if (finished) {
      handOverPending = false;
      state.kalmanFeedback = handOverFeedback;
      handOverFeedback = KalmanFeedback();
    }
    locker->unlock();
    return finished;
  }
  KalmanFeedback f;
  // Both computations run on the handed-over copies outside the lock, which is then held just to
  // pass on their results.
  kalmanFusion()->singleStep(f, &handOverWindow);
  const bool stepped = compassCalibrationStep(handOverInput, handOverWindow);
  locker->lock();
  handOverPending = false;
  state.kalmanFeedback = f;
  if (stepped) {
    state.calibrationFeedback.handlingICCOutput(m_iccRecord, params);
    state.iccOutput.assignValues(m_iccRecord);
    ++m_iccSerial;
  }
  locker->unlock();
  return true;
}

bool FusaCorePipeline::compassCalibrationStep(const CoreInternalData& input, const SmartSdiOutput& window) {
  InrunCompassCalibration& c = *icc();
  // One reason is enough to take part. Once set up, the calibration resumes after a pause without
  // another init.
  const bool takesPart = c.repmoActive() || input.statusFlag || iccOverride || params.globalParams.doICC;
  if (takesPart && !iccInitialized) {
    // The first window only sets the calibration up, with the reciprocal of nominalT: 0.0025 s
    // would give 400.
    c.init(1.0 / params.settings.setting("nominalT").toZvReal(), 1, initialIccDdt);
    iccInitialized = true;
    return false;
  }
  if (!takesPart) return false;
  c.step(m_iccRecord, input.mag, window.imu.dq, window.statusFlag);
  return true;
}

bool FusaCorePipeline::nextStep(FusaCoreOutput& out, const SdiData& sdi, const Vector3& mag, bool hasMag,
                                bool statusFlag, bool magCalibrationUpdated, const ClipFlags& clip) {
  noRotationState.tick(sdi.T, 0);
  const CoreInternalData input(sdi, mag, hasMag, statusFlag, noRotationState.active, magCalibrationUpdated, clip);
  smartSdi()->singleStep(state.smartSdiOutput, input, &state.kalmanFeedback, &state.calibrationFeedback);
  userFuser()->singleStep(state.output, &state.smartSdiOutput, &state.kalmanFeedback);
  // A stage runs unless the filter waits for a window and none closed now.
  const bool runs = kalmanFusion()->states.kalmanState.stage > 1 || state.smartSdiOutput.windowComplete;
  // runs has to be taken before this call, which may move the stage on.
  kalmanFusion()->nextStep(state.kalmanFeedback, &state.smartSdiOutput);
  // processingSample can still be set from an earlier window, so it counts only when a stage ran.
  const bool finished = runs && state.kalmanFeedback.processingSample;
  if (finished && compassCalibrationStep(input, state.smartSdiOutput)) {
    state.calibrationFeedback.handlingICCOutput(m_iccRecord, params);
    state.iccOutput.assignValues(m_iccRecord);
    ++m_iccSerial;
    copyIccOutput(output);
  }
  publishSample(out);
  return finished;
}

bool FusaCorePipeline::backgroundStepIdle() const {
  locker->lock();
  const bool idle = !handOverPending;
  locker->unlock();
  return idle;
}

void FusaCorePipeline::singleStep(FusaCoreOutput& out, const SdiData& sdi, const Vector3& mag, bool hasMag,
                                  bool statusFlag, bool magCalibrationUpdated, const ClipFlags& clip) {
  // The work goes through the member output, which thus stays current whichever record the caller
  // passes.
  realTimeStep(output, sdi, mag, hasMag, statusFlag, magCalibrationUpdated, clip);
  backgroundStep(true);
  copyIccOutput(output);
  if (&out != &output) {
    out.q_ls = output.q_ls;
    out.freeAcc_l = output.freeAcc_l;
    out.filterValid = output.filterValid;
    out.correctedMag = output.correctedMag;
    out.noRotationStatus = output.noRotationStatus;
    copyIccOutput(out);
  }
}

void FusaCorePipeline::restart(const FusaUserParams& user, const SettingsFile& hwTree, const std::string& hwType,
                               const SettingsFile& base, const SettingsFile& additional, const SettingsFile& heading) {
  iccInitialized = false;
  lastSampleTime = 0;
  // Parameters come first, as the cold starts load from them; the feedback follows the filter
  // whose predict values it takes. iccOverride and initialIccDdt keep their settings.
  params.setSettingsFile(hwTree, hwType, base, additional, heading);
  params.setUserData(user);
  smartSdi()->coldStart(params);
  userFuser()->coldStart(params);
  kalmanFusion()->coldStart(params);
  state.kalmanFeedback.init(&kalmanFusion()->params.predict);
  noRotationState.reset();
}

void FusaCorePipeline::setNoRotationDuration(uint16_t duration) {
  // 0 cancels a running estimation. Otherwise a tick of no time starts one, or changes nothing
  // while one is active.
  if (duration == 0)
    noRotationState.reset();
  else
    noRotationState.tick(0.0, duration);
}

}  // namespace fusacore
}  // namespace zorvek
