/*
 * Drives the mapping estimate and grades it. The inputs go into the state, the estimation steps
 * work on that state, and grade measures the error and runs the checks that set the result in the
 * output. State, parameters and output are separate objects owned by EmberOrv, and the output
 * holds copies that are refreshed by updateOutput. Changing D or o therefore calls for
 * updateMagCorrected and then updateOutput before the output matches; getOutput does both.
 */
#include "emberorv.h"

#include <cmath>

#include "geomag.h"
#include "zorvek_settings.h"
#include "zorvek_variant.h"
#include "zvtypes/zvexception.h"

namespace {

const uint64_t kVersion = 2;
const double kRadToDeg = 57.29577951308232;

bool is3x3(const zorvek::Matrix& m) { return m.rows == 3 && m.cols == 3; }

// rows x cols zeros, whatever the matrix held.
void sizeZero(zorvek::Matrix& m, size_t rows, size_t cols) {
  if (m.rows != rows || m.cols != cols) m = zorvek::Matrix(rows, cols);
  ZvMatrix_setZero(&m);
}

// Storage of the right size is reused, so repeated runs with the same sample count need no new
// vector here.
void sizeZero(zorvek::Vector& v, size_t n) {
  if (v.size != n) v = zorvek::Vector(n);
  ZvVector_setZero(&v);
}

// corrected := samples·D^T + o per row.
void correct(const zorvek::Matrix& samples, const zorvek::Matrix& d, const zorvek::Vector& o,
             zorvek::Matrix& corrected) {
  // Samples are stored as rows, so multiplying by the transpose of D gives each row the value D·m.
  if (corrected.rows != samples.rows || corrected.cols != 3) corrected = zorvek::Matrix(samples.rows, 3);
  // With no samples the result is an empty matrix with 3 columns, and the multiplication is
  // skipped.
  if (samples.rows == 0) return;
  corrected.setMatMulTransMat(samples, d);
  for (size_t i = 0; i < corrected.rows; ++i)
    for (size_t k = 0; k < 3; ++k) corrected(i, k) += o[k];
}

// On a different row count the field keeps its old contents and the caller gets no sign of it.
// Column counts are not compared.
void copySameRows(zorvek::Matrix& field, const zorvek::Matrix& m) {
  if (m.rows == field.rows) field = m;
}

// Assigns the value and does not accumulate, although the methods that use it are named add.
// Positions outside the matrix are dropped.
void setElement(zorvek::Matrix& m, double value, uint64_t row, uint64_t col) {
  if (row < m.rows && col < m.cols) m(row, col) = value;
}

}  // namespace

// ---- EmberOrvParams ---------------------------------------------------------------------

EmberOrvParams::EmberOrvParams() { initialize(); }

EmberOrvParams::~EmberOrvParams() = default;

void EmberOrvParams::readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) {}

void EmberOrvParams::writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const {}

// There are no filter steps to offer, so callers must be ready for null.
FusaFilterSteps* EmberOrvParams::filterSteps() const { return nullptr; }

// Also undoes an earlier setDipAngle, since dipAngle goes back to -67.
void EmberOrvParams::initialize() {
  eigenvalueRatio = 0.1;
  elevationBins = 25;
  azimuthBins3D = 50;
  azimuthBins2D = 360;
  stdDevMagnetic3D = 0.0009;
  stdDevDipAngle3D = 0.004;
  stdDevMagnetic2D = 0.002;
  stdDevVertical2D = 0.004;
  yawOffset = 0.0;
  dipAngle = -67.0;
}

void EmberOrvParams::setDipAngle(int year, int month, int day, double latitude, double longitude,
                                 double altitude) {
  const double dip = estimateDipAngle(year, month, day, latitude, longitude, altitude);
  // The sign is folded to one side, so a model value of 60 and one of -60 both give -60.
  dipAngle = dip > 0.0 ? -dip : dip;
}

// ---- EmberOrvState ----------------------------------------------------------------------

EmberOrvState::EmberOrvState()
    : version(kVersion),
      map3D(false),
      selectionMade(false),
      o(3),
      D(3, 3),
      dip(0.0),
      elevation(0.0),
      rmsError(0.0),
      nSamples(0),
      nSamplesSelection(0) {
  // The sample and selection matrices start out default constructed and get their sizes from
  // setNSamples and setNSamplesSelection.
  ZvMatrix_setZero(&alignment);
}

EmberOrvState::~EmberOrvState() = default;

void EmberOrvState::readFromFile(const zorvek::SettingsFile& tree, const std::string& prefix) {}

// Only the version is stored; the estimate itself is not kept.
void EmberOrvState::writeToFile(zorvek::SettingsFile& tree, const std::string& prefix) const {
  writeSetting(tree, prefix, "version", zorvek::Variant(version));
}

void EmberOrvState::setNSamples(uint64_t n) {
  nSamples = n;
  sizeZero(selection, n);
  sizeZero(magCorrected, n, 3);
  sizeZero(mag, n, 3);
  sizeZero(zvec, n, 3);
}

void EmberOrvState::setInputs(const zorvek::Matrix& magIn, const zorvek::Matrix& zvecIn) {
  // The row count of mag decides the size of all per-sample fields, so zvec should bring one row
  // for each row of mag.
  setNSamples(magIn.rows);
  mag = magIn;
  zvec = zvecIn;
}

// map3D must be settled before this call, because it decides the column count of the magnetic
// residual.
void EmberOrvState::setNSamplesSelection(uint64_t m) {
  nSamplesSelection = m;
  // From here on updateMagCorrected also corrects the selection. Until magSelection is filled its
  // rows are zero, so each corrected row would simply equal o.
  selectionMade = true;
  sizeZero(magSelection, m, 3);
  sizeZero(zvecSelection, m, 3);
  sizeZero(magCorrectedSelection, m, 3);
  sizeZero(normalizedResidualZvector, m, 3);
  sizeZero(magModel, m, 3);
  sizeZero(normalizedResidualMagnetic, m, map3D ? 3 : 2);
  sizeZero(normalizedResidualDipAngle, m, 1);
}

void EmberOrvState::updateMagCorrected() {
  // With another shape of D or o the corrected samples stay as they were.
  if (!is3x3(D) || o.size != 3) return;
  correct(mag, D, o, magCorrected);
  if (selectionMade) correct(magSelection, D, o, magCorrectedSelection);
}

void EmberOrvState::setMag(const zorvek::Matrix& m) { copySameRows(mag, m); }
void EmberOrvState::setZvec(const zorvek::Matrix& m) { copySameRows(zvec, m); }
void EmberOrvState::setMagSelection(const zorvek::Matrix& m) { copySameRows(magSelection, m); }
void EmberOrvState::setZvecSelection(const zorvek::Matrix& m) { copySameRows(zvecSelection, m); }
void EmberOrvState::setMagCorrected(const zorvek::Matrix& m) { copySameRows(magCorrected, m); }
void EmberOrvState::setMagCorrectedSelection(const zorvek::Matrix& m) {
  copySameRows(magCorrectedSelection, m);
}

void EmberOrvState::addMagModel(double value, uint64_t row, uint64_t col) {
  setElement(magModel, value, row, col);
}
void EmberOrvState::addNormalizedResidualMagnetic(double value, uint64_t row, uint64_t col) {
  setElement(normalizedResidualMagnetic, value, row, col);
}
void EmberOrvState::addNormalizedResidualZvector(double value, uint64_t row, uint64_t col) {
  setElement(normalizedResidualZvector, value, row, col);
}
void EmberOrvState::addNormalizedResidualDipAngle(double value, uint64_t row) {
  setElement(normalizedResidualDipAngle, value, row, 0);
}

// ---- EmberOrvOutput ---------------------------------------------------------------------

EmberOrvOutput::EmberOrvOutput()
    : valid(false), map3D(false), version(kVersion), rmsError(0.0), result(ZvOrvResultFailed) {}

// The result is not touched here, so an earlier grade survives a reset.
void EmberOrvOutput::reset() {
  valid = false;
  map3D = false;
  version = kVersion;
  rmsError = 0.0;
  ZvVector_setZero(&o);
  ZvMatrix_setZero(&D);
  ZvMatrix_setZero(&magCorrected);
  ZvMatrix_setZero(&magCorrectedSelection);
  ZvMatrix_setZero(&magModel);
  ZvVector_setZero(&selection);
  ZvMatrix_setZero(&normalizedResidualMagnetic);
  ZvMatrix_setZero(&normalizedResidualDipAngle);
  ZvMatrix_setZero(&normalizedResidualZvector);
}

// The grade and the valid flag are set by EmberOrv::grade, so refreshing the output from the state
// cannot disturb them.
void EmberOrvOutput::setOutput(const EmberOrvState& state) {
  D = state.D;
  o = state.o;
  map3D = state.map3D;
  magCorrected = state.magCorrected;
  magCorrectedSelection = state.magCorrectedSelection;
  magModel = state.magModel;
  selection = state.selection;
  rmsError = state.rmsError;
  normalizedResidualMagnetic = state.normalizedResidualMagnetic;
  normalizedResidualDipAngle = state.normalizedResidualDipAngle;
  normalizedResidualZvector = state.normalizedResidualZvector;
}

void EmberOrvOutput::writeToTextfile(FILE* file) const {}

// ---- EmberOrv ---------------------------------------------------------------------------

EmberOrv::EmberOrv()
    : m_state(new EmberOrvState()),
      m_params(new EmberOrvParams()),
      m_output(new EmberOrvOutput()),
      m_refinementIterations(0) {}

EmberOrv::~EmberOrv() {
  delete m_state;
  delete m_params;
  delete m_output;
}

void EmberOrv::restart() {}
void EmberOrv::cleanup() {}
void EmberOrv::cleanStatics() {}

void EmberOrv::setupDefaults() {
  // The new objects are built before the old ones are deleted, so the members never point at freed
  // objects. Pointers obtained earlier from getState, params or getOutput are dangling afterwards.
  EmberOrvState* state = new EmberOrvState();
  EmberOrvParams* params = new EmberOrvParams();
  EmberOrvOutput* output = new EmberOrvOutput();
  delete m_state;
  delete m_params;
  delete m_output;
  m_state = state;
  m_params = params;
  m_output = output;
}

void EmberOrv::setInputs(const zorvek::Matrix& mag, const zorvek::Matrix& zvec) {
  m_state->setInputs(mag, zvec);
}

// Copies into the existing object, so pointers from getState stay valid.
void EmberOrv::setState(const EmberOrvState& state) { *m_state = state; }

void EmberOrv::updateOutput() { m_output->setOutput(*m_state); }

void EmberOrv::setDipAngleParam(int year, int month, int day, double latitude, double longitude,
                                double altitude) {
  m_params->setDipAngle(year, month, day, latitude, longitude, altitude);
}

// The returned object stays owned by the estimator, and later calls overwrite its contents.
EmberOrvOutput* EmberOrv::getOutput() {
  if (is3x3(m_state->D)) m_state->updateMagCorrected();
  updateOutput();
  return m_output;
}

void EmberOrv::run(const zorvek::Matrix& mag, const zorvek::Matrix& zvec) {
  // An exception of another type that leaves a step before grading is not caught below, and the
  // result then stays at processing.
  m_output->result = ZvOrvResultProcessing;
  try {
    setInputs(mag, zvec);
    ellipseFit();
    geometricalSelection();
    // The flag is read after the first two steps, so a value they set decides which branch runs.
    if (m_state->map3D) {
      rotationAlignment3D();
      refinement3D();
    } else {
      rotationAlignment2D();
      refinement2D();
      formSolution2D();
    }
    grade();
  } catch (const ZvException& e) {
    m_output->result = ZvOrvResultFailed;
    std::printf("Caught Exception %s\n", e.what());
  }
}

// Grades climb from failed over bad and acceptable to good, and the first failed check ends the
// climb. A bad result still counts as valid. The matrices reach the output only in the last check,
// so after failed or bad they must be fetched through getOutput.
void EmberOrv::grade() {
  errorMeasure();
  if (!checkResultIsValid()) {
    m_output->result = ZvOrvResultFailed;
    return;
  }
  m_output->valid = true;
  if (!checkDetAndDiagIsAcceptable()) {
    m_output->result = ZvOrvResultBad;
    return;
  }
  m_output->result = ZvOrvResultAcceptable;
  if (checkAvgMcsAndMaxErrorIsGood(m_state->map3D)) m_output->result = ZvOrvResultGood;
}

// Uses all samples, not just the selected ones. If every corrected length is 1.01, the root mean
// square is 0.01, which gives about 0.573 degrees.
void EmberOrv::errorMeasure() {
  EmberOrvState& s = *m_state;
  if (is3x3(s.D)) s.updateMagCorrected();
  const size_t n = s.magCorrected.rows;
  zorvek::Vector lengths(n);
  if (n) lengths.setNormOfRows(s.magCorrected);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double e = std::fabs(lengths[i] - 1.0);
    sum += e * e;
  }
  s.rmsError = std::sqrt(sum / static_cast<double>(n)) * kRadToDeg;
}

bool EmberOrv::checkResultIsValid() {
  const EmberOrvState& s = *m_state;
  // The size comparison must come before the product below, which needs as many columns in D as o
  // has elements.
  if (!s.D.isValid(0.0) || !s.o.isValid(0.0) || s.D.cols != s.o.size) {
    std::printf("D or o not valid\n");
    return false;
  }
  zorvek::Vector v(s.D.rows);
  if (s.D.rows) v.setMatMulVec(s.D, s.o);
  // The limit applies to D·o, not to o alone: with D twice the identity and o = (40000, 0, 0) the
  // product reaches 80000 and is refused.
  if (v.maxAbsVal(nullptr) > 65500.0) {
    std::printf("Offset not usable in FW\n");
    return false;
  }
  if (s.D.maxAbsVal(nullptr, nullptr) > 1e20) {
    std::printf("D not usable in FW\n");
    return false;
  }
  return true;
}

bool EmberOrv::checkDetAndDiagIsAcceptable() {
  const EmberOrvState& s = *m_state;
  // A D of another shape counts as determinant 0 and so fails in both modes, as does a negative
  // determinant.
  const double d = is3x3(s.D) ? s.D.det3x3() : 0.0;
  double threshold = 0.55;
  if (s.map3D) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(d >= 0.2)) {
      std::printf("Determinant D too small\n");
      return false;
    }
  } else if (!(d >= 0.2)) {
    std::printf("Determinant D small\n");
    if (!(d >= 0.1)) return false;
    // In 2-D a determinant from 0.1 up to 0.2 is tolerated, but the diagonal must then carry a
    // larger share.
    threshold = 0.7;
  }
  double diagonal = 0.0, all = 0.0;
  for (size_t i = 0; i < s.D.rows; ++i)
    for (size_t j = 0; j < s.D.cols; ++j) {
      const double a = std::fabs(s.D(i, j));
      all += a;
      if (i == j) diagonal += a;
    }
  // With diagonal elements summing to 3 and the others to 2 the share is 0.6, which passes 0.55
  // but not 0.7. The sum cannot be 0 here, because a zero matrix has already failed on its
  // determinant.
  if (!(diagonal / all >= threshold)) {
    std::printf("Diagonal of D not significant enough\n");
    return false;
  }
  return true;
}

bool EmberOrv::checkAvgMcsAndMaxErrorIsGood(bool is3D) {
  if (is3x3(m_state->D)) m_state->updateMagCorrected();
  // Copies the whole state into the output, not just the selected samples read below, so the
  // output is current after this check.
  updateOutput();
  const zorvek::Matrix& corrected = m_output->magCorrectedSelection;
  zorvek::Vector n(corrected.rows);
  if (corrected.rows) n.setNormOfRows(corrected);
  const double limit = is3D ? 0.009 : 0.03;
  // The largest distance of a length from 1 on either side. Lengths from 0.995 to 1.012 give
  // 0.012, which passes in 2-D but not in 3-D.
  const double spread = std::fmax(1.0 - n.minVal(), n.maxVal() - 1.0);
  // The mean can be no further from 1 than the spread, so the 0.02 limit only matters in 2-D,
  // where the spread may reach almost 0.03.
  return std::fabs(n.avgVal() - 1.0) < 0.02 && spread < limit;
}
