// Records of the in-run compass calibration.
#include "inruncompasscalibrationstate.h"

#include <algorithm>
#include <cmath>

#include "inruncompasscalibrationoutput.h"
#include "zorvek_settings.h"

using zorvek::Matrix;
using zorvek::MatrixF;
using zorvek::SettingsAwareObject;
using zorvek::Variant;
using zorvek::Vector3;
using zorvek::VectorF;

// ---- Registrations of the added member kinds -------------------------------------------

namespace zorvek {
// These specialisations register a reference, so the map entry and the member share one storage: a
// write through either shows in the other. The entry is therefore valid only as long as the object
// that owns the member, and each object has to register its own members.
template <>
void SettingsAwareObject::addToMap<unsigned int>(const std::string& name, unsigned int& member) {
  addValue(name, Variant::fromReference(member));
}
// The cast to the base ZvVector& lets vectors of different fixed sizes share one Variant kind, and
// it still refers to the member itself, not to a temporary copy.
template <>
void SettingsAwareObject::addToMap<VectorF<6>>(const std::string& name, VectorF<6>& member) {
  addValue(name, Variant::fromReference(static_cast<ZvVector&>(member)));
}
template <>
void SettingsAwareObject::addToMap<VectorF<9>>(const std::string& name, VectorF<9>& member) {
  addValue(name, Variant::fromReference(static_cast<ZvVector&>(member)));
}
// Same scheme for matrices: the registered reference is to the ZvMatrix base of the fixed-size
// member.
template <>
void SettingsAwareObject::addToMap<MatrixF<4, 4>>(const std::string& name, MatrixF<4, 4>& member) {
  addValue(name, Variant::fromReference(static_cast<ZvMatrix&>(member)));
}
template <>
void SettingsAwareObject::addToMap<MatrixF<6, 6>>(const std::string& name, MatrixF<6, 6>& member) {
  addValue(name, Variant::fromReference(static_cast<ZvMatrix&>(member)));
}
template <>
void SettingsAwareObject::addToMap<MatrixF<9, 9>>(const std::string& name, MatrixF<9, 9>& member) {
  addValue(name, Variant::fromReference(static_cast<ZvMatrix&>(member)));
}
}  // namespace zorvek

// ---- Settings ----------------------------------------------------------------------------

InrunCompassCalibrationSettings::InrunCompassCalibrationSettings(double rate) {
  // init() runs last and sets all sixteen registered settings, so nothing that zero() wrote is
  // left after construction.
  saoInit();
  zero();
  init(rate, 0.006);
}

// The base is default-constructed, not copied, and saoInit() then registers this object's own
// members. Entries taken over from other would refer to other's members.
InrunCompassCalibrationSettings::InrunCompassCalibrationSettings(const InrunCompassCalibrationSettings& other)
    : SettingsAwareObject() {
  saoInit();
  *this = other;
}

// Copies values only and leaves this object's registrations alone. A new setting has to be added
// here, in init() and in saoInit(); if it is left out here, copies silently keep their old value.
InrunCompassCalibrationSettings& InrunCompassCalibrationSettings::operator=(
    const InrunCompassCalibrationSettings& other) {
  staticThreshold = other.staticThreshold;
  staticThresholdGyr = other.staticThresholdGyr;
  DDT = other.DDT;
  nSamplePerWindow = other.nSamplePerWindow;
  nSampleDisturbanceCheck = other.nSampleDisturbanceCheck;
  minSamplesRotation = other.minSamplesRotation;
  ratioDisturbanceData = other.ratioDisturbanceData;
  dimensionRatioThreshold = other.dimensionRatioThreshold;
  stabilityThreshold = other.stabilityThreshold;
  stabilityThresholdRotation = other.stabilityThresholdRotation;
  relinearisationThreshold = other.relinearisationThreshold;
  magSampleRate = other.magSampleRate;
  decayTimeEstimates = other.decayTimeEstimates;
  allow6DOF = other.allow6DOF;
  allow9DOF = other.allow9DOF;
  singleSampleDisturbanceEstimation = other.singleSampleDisturbanceEstimation;
  return *this;
}

// Sets the defaults. Only rate and ddt come from the caller, and the sample counts do not scale
// with the rate: 300 samples span 3 s at 100 Hz but 6 s at 50 Hz.
void InrunCompassCalibrationSettings::init(double rate, double ddt) {
  staticThreshold = 0.05;
  staticThresholdGyr = 0.01;
  // Only an exact 0 selects the default; any other value is taken as given, so 0.01 stays 0.01.
  DDT = ddt == 0.0 ? 0.006 : ddt;
  nSamplePerWindow = 300;
  nSampleDisturbanceCheck = 300;
  minSamplesRotation = 20;
  ratioDisturbanceData = 1.0;
  dimensionRatioThreshold = 3.0;
  stabilityThreshold = 0.0005;
  // Angles in radians: pi/360 is 0.5 degrees (about 0.0087) and the relinearisation limit pi/24 is
  // 7.5 degrees (about 0.131).
  stabilityThresholdRotation = M_PI / 360.0;
  relinearisationThreshold = M_PI / 24.0;
  magSampleRate = rate;
  decayTimeEstimates = 600.0;
  allow6DOF = true;
  allow9DOF = true;
  singleSampleDisturbanceEstimation = true;
}

// The strings are the keys of the registered values, so renaming a member is harmless while
// renaming its string changes the key.
void InrunCompassCalibrationSettings::saoInit() {
  addToMap("staticThreshold", staticThreshold);
  addToMap("staticThresholdGyr", staticThresholdGyr);
  addToMap("DDT", DDT);
  addToMap("nSamplePerWindow", nSamplePerWindow);
  addToMap("nSampleDisturbanceCheck", nSampleDisturbanceCheck);
  addToMap("minSamplesRotation", minSamplesRotation);
  addToMap("ratioDisturbanceData", ratioDisturbanceData);
  addToMap("dimensionRatioThreshold", dimensionRatioThreshold);
  addToMap("stabilityThreshold", stabilityThreshold);
  addToMap("stabilityThresholdRotation", stabilityThresholdRotation);
  addToMap("relinearisationThreshold", relinearisationThreshold);
  addToMap("magSampleRate", magSampleRate);
  addToMap("decayTimeEstimates", decayTimeEstimates);
  addToMap("allow6DOF", allow6DOF);
  addToMap("allow9DOF", allow9DOF);
  addToMap("singleSampleDisturbanceEstimation", singleSampleDisturbanceEstimation);
}

// ---- Process -----------------------------------------------------------------------------

InrunCompassCalibrationState::Process::Process() : m_capacity(0), m_count(0), m_start(0) {
  // The ring counters are already 0 from the initialiser list, which resizeRing() needs because it
  // compares the wanted capacity with m_capacity.
  saoInit();
  zero();
  // A capacity of 1 gives the ring storage from the start, so ringPush() finds a valid buffer and
  // a non-zero modulus even before the settings are applied.
  init(0.006, 1, true, true);
}

// The matrix and its count are copied here because operator= leaves them out. Starting from
// capacity 0 makes that assignment allocate a buffer of its own, so two records never share ring
// storage.
InrunCompassCalibrationState::Process::Process(const Process& other)
    : SettingsAwareObject(), m_capacity(0), m_count(0), m_start(0) {
  saoInit();
  zero();
  disturbanceDataMatrix = other.disturbanceDataMatrix;
  disturbanceDataMatrixCount = other.disturbanceDataMatrixCount;
  *this = other;
}

InrunCompassCalibrationState::Process::~Process() = default;

// Always leaves the ring empty, even if the capacity stays the same; in that case the buffer is
// reused without allocating. The lower limit of 1 keeps the modulo operations in ringPush() and
// ringPop() defined.
void InrunCompassCalibrationState::Process::resizeRing(long capacity) {
  if (capacity < 1) capacity = 1;
  if (capacity != m_capacity || !m_storage) {
    // Three doubles per sample, x, y, z side by side, which is why the ring indices are multiplied
    // by 3 wherever the storage is addressed.
    m_storage.reset(new double[3 * capacity]());
    m_capacity = capacity;
  }
  m_count = 0;
  m_start = 0;
}

// Appends the newest sample; a full ring loses its oldest one. With capacity 3, start 0 and count
// 3, start moves to 1 and count to 2, the sample goes into slot (1 + 2) % 3 = 0, and count is 3
// again.
void InrunCompassCalibrationState::Process::ringPush(const Vector3& v) {
  if (m_count == m_capacity) {
    m_start = (m_start + 1) % m_capacity;
    m_count = m_capacity - 1;
  }
  double* p = m_storage.get() + 3 * ((m_start + m_count) % m_capacity);
  p[0] = v[0], p[1] = v[1], p[2] = v[2];
  ++m_count;
}

// Takes out the oldest sample. The caller must make sure that the ring holds at least one, since
// the count is decremented without a test.
void InrunCompassCalibrationState::Process::ringPop(Vector3& v) {
  const double* p = m_storage.get() + 3 * m_start;
  v[0] = p[0], v[1] = p[1], v[2] = p[2];
  m_start = (m_start + 1) % m_capacity;
  --m_count;
}

// Copies every registered member except disturbanceDataMatrix and its count, and the ring in their
// place. Callers that need the matrix too, such as the copy constructor and
// readFromSettingsFile(), copy it themselves. A new member has to be added to this list.
InrunCompassCalibrationState::Process& InrunCompassCalibrationState::Process::operator=(const Process& o) {
  // More than a shortcut: resizeRing() below sets the count to 0, so assigning an object to itself
  // would lose its stored samples before the loop could read them.
  if (this == &o) return *this;
  orderOfEstimate = o.orderOfEstimate;
  timeCounter = o.timeCounter;
  counter = o.counter;
  DDT = o.DDT;
  newHessian4DOF = o.newHessian4DOF, totalHessian4DOF = o.totalHessian4DOF, tempHessian4DOF = o.tempHessian4DOF;
  newGradient4DOF = o.newGradient4DOF, totalGradient4DOF = o.totalGradient4DOF;
  tempGradient4DOF = o.tempGradient4DOF;
  bMag4DOFNew = o.bMag4DOFNew;
  newHessian6DOF = o.newHessian6DOF, totalHessian6DOF = o.totalHessian6DOF, tempHessian6DOF = o.tempHessian6DOF;
  newGradient6DOF = o.newGradient6DOF, totalGradient6DOF = o.totalGradient6DOF;
  tempGradient6DOF = o.tempGradient6DOF;
  bMag6DOFNew = o.bMag6DOFNew, gMag6DOFNew = o.gMag6DOFNew;
  newHessian9DOF = o.newHessian9DOF, totalHessian9DOF = o.totalHessian9DOF, tempHessian9DOF = o.tempHessian9DOF;
  newGradient9DOF = o.newGradient9DOF, totalGradient9DOF = o.totalGradient9DOF;
  tempGradient9DOF = o.tempGradient9DOF;
  kMagInv9DOF = o.kMagInv9DOF;
  bMag9DOFNew = o.bMag9DOFNew, kMag9DOFNew = o.kMag9DOFNew, kMagInv9DOFNew = o.kMagInv9DOFNew;
  newHessianRot = o.newHessianRot, totalHessianRot = o.totalHessianRot, tempHessianRot = o.tempHessianRot;
  newGradientRot = o.newGradientRot, totalGradientRot = o.totalGradientRot, tempGradientRot = o.tempGradientRot;
  rRotNew = o.rRotNew, rRotRelinearize = o.rRotRelinearize;
  normDeltaHelical = o.normDeltaHelical;
  nSamplesRotation = o.nSamplesRotation;
  estimateRot = o.estimateRot, estimatingDDT = o.estimatingDDT;
  solvable6DOF = o.solvable6DOF, solvable9DOF = o.solvable9DOF;
  apply4DOFupdate = o.apply4DOFupdate, apply6DOFupdate = o.apply6DOFupdate;
  apply9DOFupdate = o.apply9DOFupdate, applyRot = o.applyRot, relinearizeRot = o.relinearizeRot;
  warningDDT = o.warningDDT, notEnoughDataRepmo = o.notEnoughDataRepmo;
  stable4DOF = o.stable4DOF, stable6DOF = o.stable6DOF, stable9DOF = o.stable9DOF;
  stableRot = o.stableRot, buildNewRot = o.buildNewRot;
  magPrev = o.magPrev, magPrevGyr = o.magPrevGyr;
  useNewMag = o.useNewMag, useNewGyr = o.useNewGyr;
  dimension = o.dimension;
  stdResUncal = o.stdResUncal;
  stdResPrev = o.stdResPrev, stdResNew = o.stdResNew, sumDDTEstimation = o.sumDDTEstimation;
  nDDTEstimation = o.nDDTEstimation;
  DDTaccuracy = o.DDTaccuracy;
  repMotionStarted = o.repMotionStarted, disturbanceDataChecked = o.disturbanceDataChecked;
  distIndex = o.distIndex;
  readyForSingleSampleDisturbanceCheck = o.readyForSingleSampleDisturbanceCheck;
  meanUncal = o.meanUncal, sumVarUncal = o.sumVarUncal;
  meanPrev = o.meanPrev, sumVarPrev = o.sumVarPrev, meanNew = o.meanNew, sumVarNew = o.sumVarNew;
  do6DOF = o.do6DOF, do9DOF = o.do9DOF;
  // The ring oldest first from index 0; new storage only for another capacity.
  resizeRing(o.m_capacity);
  // ringAt(i) counts from the oldest sample, so the order survives while the slots may change:
  // with capacity 3 and start 1, the samples in slots 1, 2, 0 land in slots 0, 1, 2.
  for (long i = 0; i < o.m_count; ++i) {
    const double* p = o.ringAt(i);
    ringPush(Vector3(p[0], p[1], p[2]));
  }
  return *this;
}

// A Process that arrives as a base reference still gets the full copy. The ring storage is not
// registered, so the base assignment has no entry for it; that path is left for other types.
SettingsAwareObject& InrunCompassCalibrationState::Process::operator=(const SettingsAwareObject& other) {
  if (const Process* p = dynamic_cast<const Process*>(&other)) return *this = *p;
  return SettingsAwareObject::operator=(other);
}

// Reverse of syncDisturbanceDataMatrix(): row 0 becomes the oldest sample. Whatever the ring held
// before is dropped.
void InrunCompassCalibrationState::Process::rebuildRingFromMatrix() {
  const long rows = static_cast<long>(disturbanceDataMatrix.rows);
  // The ring may grow to fit the matrix but never shrinks below its present capacity: with
  // capacity 300 and 120 rows it stays at 300, with 500 rows it becomes 500.
  resizeRing(std::max(rows, m_capacity));
  // The matrix can have more rows than valid samples, because the sync only ever enlarges it. The
  // count marks the valid ones, and the row limit guards against a count larger than the matrix.
  const long n = std::min(static_cast<long>(disturbanceDataMatrixCount), rows);
  for (long j = 0; j < n; ++j) ringPush(Vector3(disturbanceDataMatrix.row(j)));
}

// Reads into a scratch record and assigns it at the end, so if reading throws, this object is left
// unchanged.
void InrunCompassCalibrationState::Process::readFromSettingsFile(const zorvek::SettingsFile& tree) {
  Process scratch;
  // Hands over the present capacity, which rebuildRingFromMatrix() then treats as the minimum.
  // Otherwise a short matrix would leave a ring smaller than the configured one.
  scratch.resizeRing(m_capacity);
  // The qualified name is essential: an unqualified call would find this same method and recurse
  // without end.
  scratch.SettingsAwareObject::readFromSettingsFile(tree);
  // Has to come before the assignment, which copies the ring and not the matrix that was just
  // read.
  scratch.rebuildRingFromMatrix();
  *this = scratch;
  // Copied separately since operator= skips both, so that matrix and ring agree after loading.
  disturbanceDataMatrix = scratch.disturbanceDataMatrix;
  disturbanceDataMatrixCount = scratch.disturbanceDataMatrixCount;
}

// Writes the ring, oldest sample first, into the registered matrix. The ring itself is not
// registered, so this has to run before the record's registered members are saved, or they carry
// an outdated set of samples.
void InrunCompassCalibrationState::Process::syncDisturbanceDataMatrix() {
  // Grows only. With 100 samples and a 300-row matrix, rows 0 to 99 are rewritten, the rest keep
  // old data, and the count of 100 tells them apart.
  if (disturbanceDataMatrix.rows < static_cast<ZvSize>(m_count)) disturbanceDataMatrix.changeSize(m_count, 3);
  disturbanceDataMatrixCount = static_cast<unsigned int>(m_count);
  for (long i = 0; i < m_count; ++i) disturbanceDataMatrix.setRow(ringAt(i), i);
}

// Resets everything registered except the contents of disturbanceDataMatrix, and empties the ring.
// A new member needs its start value here, because this also serves to reset a record already in
// use.
void InrunCompassCalibrationState::Process::init(double ddt, long n, bool allow6, bool allow9) {
  DDT = ddt;
  orderOfEstimate = 0;
  timeCounter = 0.0;
  counter = 0;
  // The casts give the braced list one element type; matrices of different sizes could not share
  // the loop otherwise. With 0.0 for the diagonal the result is a zero matrix, the start value for
  // the sums.
  for (Matrix* m : {static_cast<Matrix*>(&newHessian4DOF), static_cast<Matrix*>(&totalHessian4DOF),
                    static_cast<Matrix*>(&tempHessian4DOF), static_cast<Matrix*>(&newHessian6DOF),
                    static_cast<Matrix*>(&totalHessian6DOF), static_cast<Matrix*>(&tempHessian6DOF),
                    static_cast<Matrix*>(&newHessian9DOF), static_cast<Matrix*>(&totalHessian9DOF),
                    static_cast<Matrix*>(&tempHessian9DOF), static_cast<Matrix*>(&newHessianRot),
                    static_cast<Matrix*>(&totalHessianRot), static_cast<Matrix*>(&tempHessianRot)})
    m->setIdentity(0.0);
  // Besides the gradients this clears the bias candidates, the previous samples and the residual
  // statistics. Each vector is cleared over its own size.
  for (zorvek::Vector* v :
       {static_cast<zorvek::Vector*>(&newGradient4DOF), static_cast<zorvek::Vector*>(&totalGradient4DOF),
        static_cast<zorvek::Vector*>(&tempGradient4DOF), static_cast<zorvek::Vector*>(&newGradient6DOF),
        static_cast<zorvek::Vector*>(&totalGradient6DOF), static_cast<zorvek::Vector*>(&tempGradient6DOF),
        static_cast<zorvek::Vector*>(&newGradient9DOF), static_cast<zorvek::Vector*>(&totalGradient9DOF),
        static_cast<zorvek::Vector*>(&tempGradient9DOF), static_cast<zorvek::Vector*>(&newGradientRot),
        static_cast<zorvek::Vector*>(&totalGradientRot), static_cast<zorvek::Vector*>(&tempGradientRot),
        static_cast<zorvek::Vector*>(&bMag4DOFNew), static_cast<zorvek::Vector*>(&bMag6DOFNew),
        static_cast<zorvek::Vector*>(&bMag9DOFNew), static_cast<zorvek::Vector*>(&magPrev),
        static_cast<zorvek::Vector*>(&magPrevGyr), static_cast<zorvek::Vector*>(&stdResPrev),
        static_cast<zorvek::Vector*>(&stdResNew), static_cast<zorvek::Vector*>(&sumDDTEstimation),
        static_cast<zorvek::Vector*>(&meanPrev), static_cast<zorvek::Vector*>(&sumVarPrev),
        static_cast<zorvek::Vector*>(&meanNew), static_cast<zorvek::Vector*>(&sumVarNew)})
    v->setSub_zero(0, v->size);
  // Gains of 1 and identity matrices are the neutral start: together with a zero bias they map a
  // sample onto itself.
  gMag6DOFNew = Vector3(1.0, 1.0, 1.0);
  kMagInv9DOF.setIdentity();
  kMag9DOFNew.setIdentity();
  kMagInv9DOFNew.setIdentity();
  rRotNew.setIdentity();
  rRotRelinearize.setIdentity();
  normDeltaHelical = 0.0;
  nSamplesRotation = 0;
  estimateRot = estimatingDDT = solvable6DOF = solvable9DOF = false;
  apply4DOFupdate = apply6DOFupdate = apply9DOFupdate = applyRot = relinearizeRot = false;
  warningDDT = notEnoughDataRepmo = false;
  stable4DOF = stable6DOF = stable9DOF = stableRot = buildNewRot = false;
  // Discards the stored samples in any case, but allocates only when the capacity differs, so a
  // repeated init with the same n reuses the buffer.
  resizeRing(n == 0 ? 1 : n);
  useNewMag = useNewGyr = false;
  dimension = 0;
  stdResUncal = 0.0;
  nDDTEstimation = 0;
  DDTaccuracy = 0.0;
  repMotionStarted = disturbanceDataChecked = false;
  distIndex = 0;
  readyForSingleSampleDisturbanceCheck = false;
  meanUncal = sumVarUncal = 0.0;
  // These two are permissions passed in by the caller, unlike solvable6DOF and solvable9DOF, which
  // start as false.
  do6DOF = allow6;
  do9DOF = allow9;
  // Setting the count to 0 is enough to invalidate the old rows: rebuildRingFromMatrix() then
  // pushes none of them.
  disturbanceDataMatrixCount = 0;
}

// s must not be null. The values are copied, so a later change in the settings record has no
// effect here until init runs again; nSampleDisturbanceCheck becomes the ring capacity.
void InrunCompassCalibrationState::Process::init(const InrunCompassCalibrationSettings* s) {
  init(s->DDT, s->nSampleDisturbanceCheck, s->allow6DOF, s->allow9DOF);
}

// Covers everything but the ring's own fields, which are represented by the matrix and count at
// the end. A new member belongs here, in init() and in operator=.
void InrunCompassCalibrationState::Process::saoInit() {
  addToMap("orderOfEstimate", orderOfEstimate);
  addToMap("timeCounter", timeCounter);
  addToMap("counter", counter);
  addToMap("DDT", DDT);
  addToMap("newHessian4DOF", newHessian4DOF);
  addToMap("newGradient4DOF", newGradient4DOF);
  addToMap("totalHessian4DOF", totalHessian4DOF);
  addToMap("totalGradient4DOF", totalGradient4DOF);
  addToMap("tempHessian4DOF", tempHessian4DOF);
  addToMap("tempGradient4DOF", tempGradient4DOF);
  addToMap("bMag4DOFNew", bMag4DOFNew);
  addToMap("newHessian6DOF", newHessian6DOF);
  addToMap("newGradient6DOF", newGradient6DOF);
  addToMap("totalHessian6DOF", totalHessian6DOF);
  addToMap("totalGradient6DOF", totalGradient6DOF);
  addToMap("tempHessian6DOF", tempHessian6DOF);
  addToMap("tempGradient6DOF", tempGradient6DOF);
  addToMap("bMag6DOFNew", bMag6DOFNew);
  addToMap("gMag6DOFNew", gMag6DOFNew);
  addToMap("newHessian9DOF", newHessian9DOF);
  addToMap("newGradient9DOF", newGradient9DOF);
  addToMap("totalHessian9DOF", totalHessian9DOF);
  addToMap("totalGradient9DOF", totalGradient9DOF);
  addToMap("tempHessian9DOF", tempHessian9DOF);
  addToMap("tempGradient9DOF", tempGradient9DOF);
  addToMap("kMagInv9DOF", kMagInv9DOF);
  addToMap("bMag9DOFNew", bMag9DOFNew);
  addToMap("kMag9DOFNew", kMag9DOFNew);
  addToMap("kMagInv9DOFNew", kMagInv9DOFNew);
  addToMap("newHessianRot", newHessianRot);
  addToMap("newGradientRot", newGradientRot);
  addToMap("totalHessianRot", totalHessianRot);
  addToMap("totalGradientRot", totalGradientRot);
  addToMap("tempHessianRot", tempHessianRot);
  addToMap("tempGradientRot", tempGradientRot);
  addToMap("rRotNew", rRotNew);
  addToMap("rRotRelinearize", rRotRelinearize);
  addToMap("normDeltaHelical", normDeltaHelical);
  addToMap("nSamplesRotation", nSamplesRotation);
  addToMap("estimateRot", estimateRot);
  addToMap("estimatingDDT", estimatingDDT);
  addToMap("solvable6DOF", solvable6DOF);
  addToMap("solvable9DOF", solvable9DOF);
  addToMap("apply4DOFupdate", apply4DOFupdate);
  addToMap("apply6DOFupdate", apply6DOFupdate);
  addToMap("apply9DOFupdate", apply9DOFupdate);
  addToMap("applyRot", applyRot);
  addToMap("relinearizeRot", relinearizeRot);
  addToMap("warningDDT", warningDDT);
  addToMap("notEnoughDataRepmo", notEnoughDataRepmo);
  addToMap("stable4DOF", stable4DOF);
  addToMap("stable6DOF", stable6DOF);
  addToMap("stable9DOF", stable9DOF);
  addToMap("stableRot", stableRot);
  addToMap("buildNewRot", buildNewRot);
  addToMap("magPrev", magPrev);
  addToMap("magPrevGyr", magPrevGyr);
  addToMap("useNewMag", useNewMag);
  addToMap("useNewGyr", useNewGyr);
  addToMap("dimension", dimension);
  addToMap("stdResUncal", stdResUncal);
  addToMap("stdResPrev", stdResPrev);
  addToMap("stdResNew", stdResNew);
  addToMap("sumDDTEstimation", sumDDTEstimation);
  addToMap("nDDTEstimation", nDDTEstimation);
  addToMap("DDTaccuracy", DDTaccuracy);
  addToMap("repMotionStarted", repMotionStarted);
  addToMap("disturbanceDataChecked", disturbanceDataChecked);
  addToMap("distIndex", distIndex);
  addToMap("readyForSingleSampleDisturbanceCheck", readyForSingleSampleDisturbanceCheck);
  addToMap("meanUncal", meanUncal);
  addToMap("sumVarUncal", sumVarUncal);
  addToMap("meanPrev", meanPrev);
  addToMap("sumVarPrev", sumVarPrev);
  addToMap("meanNew", meanNew);
  addToMap("sumVarNew", sumVarNew);
  addToMap("do6DOF", do6DOF);
  addToMap("do9DOF", do9DOF);
  addToMap("disturbanceDataMatrixCount", disturbanceDataMatrixCount);
  addToMap("disturbanceDataMatrix", disturbanceDataMatrix);
}

// ---- State ---------------------------------------------------------------------------------

InrunCompassCalibrationState::InrunCompassCalibrationState() {
  // process.init() comes last so that its identity matrices and unit gains stand. The state's own
  // kMag gets its identity only from init(settings), which therefore has to run before the record
  // is used for calibrating.
  saoInit();
  zero();
  process.init(0.006, 1, true, true);
}

// process goes through its own copy constructor, which also brings over the matrix and gives the
// copy a separate ring. saoInit() must precede the base assignment, which works on the registered
// entries.
InrunCompassCalibrationState::InrunCompassCalibrationState(const InrunCompassCalibrationState& other)
    : SettingsAwareObject(), process(other.process) {
  saoInit();
  SettingsAwareObject::operator=(other);
}

// Copies by registration, so a member added to this record but not to saoInit() would be passed
// over here.
InrunCompassCalibrationState& InrunCompassCalibrationState::operator=(const InrunCompassCalibrationState& other) {
  SettingsAwareObject::operator=(other);
  return *this;
}

// Back to the neutral calibration: with zero bias and identity kMag the output equals the raw
// sample, and both output flags are false until an estimate earns them. The settings pointer is
// handed on and must not be null.
void InrunCompassCalibrationState::init(const InrunCompassCalibrationSettings* settings) {
  bMag = Vector3(0, 0, 0);
  kMag.setIdentity();
  outputStable = outputUsable = false;
  bMag4DOF = bMag6DOF = bMag9DOF = Vector3(0, 0, 0);
  gMag6DOF = Vector3(1, 1, 1);
  kMag9DOF.setIdentity();
  rRot.setIdentity();
  process.init(settings);
}

// Clears only the sums of the current window. The total sums, the candidates, the accepted
// estimates and the stored disturbance samples stay, so what earlier windows contributed is kept.
void InrunCompassCalibrationState::resetWindow() {
  Process& p = process;
  p.newHessian4DOF.setIdentity(0.0);
  p.newGradient4DOF.setSub_zero(0, 4);
  // The larger sums are cleared only while their solvable flag is set, so changing a flag before
  // this call also changes what gets cleared.
  if (p.solvable6DOF) {
    p.newHessian6DOF.setIdentity(0.0);
    p.newGradient6DOF.setSub_zero(0, 6);
  }
  if (p.solvable9DOF) {
    p.newHessian9DOF.setIdentity(0.0);
    p.newGradient9DOF.setSub_zero(0, 9);
    // The rotation sums have no flag of their own here; they follow solvable9DOF.
    p.newHessianRot.setIdentity(0.0);
    p.newGradientRot.setSub_zero(0, 3);
  }
  p.counter = 0;
  p.timeCounter = 0.0;
  p.magPrev = Vector3(0, 0, 0);
}

// process is registered as a sub-object under its own name, which keeps its entries separate from
// the state's.
void InrunCompassCalibrationState::saoInit() {
  addToMap("bMag", bMag);
  addToMap("kMag", kMag);
  addToMap("outputStable", outputStable);
  addToMap("outputUsable", outputUsable);
  addToMap("bMag4DOF", bMag4DOF);
  addToMap("bMag6DOF", bMag6DOF);
  addToMap("bMag9DOF", bMag9DOF);
  addToMap("gMag6DOF", gMag6DOF);
  addToMap("kMag9DOF", kMag9DOF);
  addToMap("rRot", rRot);
  addSubObject("process", process);
}

// ---- Output --------------------------------------------------------------------------------

InrunCompassCalibrationOutput::InrunCompassCalibrationOutput() {
  saoInit();
  zero();
}

// Registers its own members before assigning, for the same reason as the other records: the
// entries must exist and must refer to this object.
InrunCompassCalibrationOutput::InrunCompassCalibrationOutput(const InrunCompassCalibrationOutput& other)
    : SettingsAwareObject() {
  saoInit();
  SettingsAwareObject::operator=(other);
}

InrunCompassCalibrationOutput& InrunCompassCalibrationOutput::operator=(const InrunCompassCalibrationOutput& other) {
  SettingsAwareObject::operator=(other);
  return *this;
}

// Direct assignments that leave the registrations untouched. A new output member has to be added
// here as well as in saoInit(), or the two ways of copying give different results.
void InrunCompassCalibrationOutput::assignValues(const InrunCompassCalibrationOutput& other) {
  bMag = other.bMag;
  kMag = other.kMag;
  outputStable = other.outputStable;
  outputUsable = other.outputUsable;
  orderOfEstimate = other.orderOfEstimate;
  DDT = other.DDT;
  DDTaccuracy = other.DDTaccuracy;
  dimension = other.dimension;
  warningDDT = other.warningDDT;
  notEnoughDataRepmo = other.notEnoughDataRepmo;
  repmo = other.repmo;
}

// Every member here is copied by assignValues as well.
void InrunCompassCalibrationOutput::saoInit() {
  addToMap("bMag", bMag);
  addToMap("kMag", kMag);
  addToMap("outputStable", outputStable);
  addToMap("outputUsable", outputUsable);
  addToMap("orderOfEstimate", orderOfEstimate);
  addToMap("DDT", DDT);
  addToMap("DDTaccuracy", DDTaccuracy);
  addToMap("dimension", dimension);
  addToMap("warningDDT", warningDDT);
  addToMap("notEnoughDataRepmo", notEnoughDataRepmo);
  // The only entry of this record that is registered with a default value.
  addToMap("repmo", repmo, Variant(false));
}
