/*
 * Gives the records that travel between the pipeline's stages their start values, their tests for
 * content not yet known, and their way into and out of a settings file. A key is the prefix put
 * straight before the field's name, so "kf/" and "bGyr" give "kf/bGyr"; a separator has to be part
 * of the prefix. Reads assign field by field, so a throw midway leaves the fields before it
 * changed. CalibrationFeedback also decides when a new compass result replaces the one in use.
 */
#include "corerecords.h"

#include <cmath>

#include "zorvek_variant.h"

namespace zorvek {
namespace fusacore {

namespace {

// All zeros is not a rotation, so it can mark an orientation not known yet. A NaN part does not
// match the mark.
bool allZero(const ZvQuaternion& q) { return q.w == 0.0 && q.x == 0.0 && q.y == 0.0 && q.z == 0.0; }

// Taking the base type by reference lets the records' fixed-size types reach Variant as plain
// vectors, quaternions and matrices.
Variant vec(const ZvVector& v) { return Variant(v); }
Variant quat(const ZvQuaternion& q) { return Variant(q); }
Variant mat(const ZvMatrix& m) { return Variant(m); }

// Stored vectors and matrices of another size throw and leave the field.
template <ZvSize N>
void readVector(VectorF<N>& field, const SettingsFile& file, const std::string& key) {
  // The size is checked while v is built, before the field is touched.
  const VectorF<N> v(file.setting(key).toVector());
  field = v;
}

template <ZvSize R, ZvSize C>
void readMatrix(MatrixF<R, C>& field, const SettingsFile& file, const std::string& key) {
  const Matrix m = file.setting(key).toMatrix();
  // The expected shape comes from the field's type, so a 3 x 4 matrix is refused for a 4 x 3 field
  // though both hold 12 values.
  if (m.rows != R || m.cols != C)
    throw ZvException(key + " holds a " + std::to_string(m.rows) + " x " + std::to_string(m.cols) + " matrix, not " +
                      std::to_string(R) + " x " + std::to_string(C));
  field = m;
}

}  // namespace

// ---- KalmanFeedback ----------------------------------------------------------------------------

KalmanFeedback::KalmanFeedback()
    : bGyr(0, 0, 0), bGyrPrevious(0, 0, 0), tauMagAvg(1.0), fMagGyrBiasStd(1.0), processingSample(true),
      q_ls(0, 0, 0, 0), q_redefine(0, 0, 0, 0), zruUpdateCount(0) {}

// predict must not be null. It supplies the two magnetic start values, which replace the 1.0 the
// constructor gives them.
void KalmanFeedback::init(const CoreKalmanParams::PredictParams* predict) {
  bGyr = Vector3(0, 0, 0);
  bGyrPrevious = Vector3(0, 0, 0);
  // Set so that the user fuser takes q_ls as it stands, with no closed window to bridge.
  processingSample = true;
  // Zeros hold back orientation and free acceleration until the filter delivers an orientation.
  q_ls = Quaternion(0, 0, 0, 0);
  tauMagAvg = predict->tauMagAvg0;
  fMagGyrBiasStd = predict->fMagGyrBiasStdMax;
  zruUpdateCount = 0;
}

// Tests for the zero mark alone, not for finite values.
bool KalmanFeedback::hasValidQls() const { return !allZero(q_ls); }
bool KalmanFeedback::hasValidQredefine() const { return !allZero(q_redefine); }

// zruUpdateCount is not stored, so a read keeps the count the record has.
void KalmanFeedback::writeToFile(SettingsFile& file, const std::string& prefix) const {
  file.setSetting(prefix + "bGyr", vec(bGyr));
  file.setSetting(prefix + "bGyrPrevious", vec(bGyrPrevious));
  file.setSetting(prefix + "tauMagAvg", Variant(tauMagAvg));
  file.setSetting(prefix + "fMagGyrBiasStd", Variant(fMagGyrBiasStd));
  file.setSetting(prefix + "processingSample", Variant(processingSample));
  file.setSetting(prefix + "q_ls", quat(q_ls));
  file.setSetting(prefix + "q_redefine", quat(q_redefine));
}

void KalmanFeedback::readFromFile(const SettingsFile& file, const std::string& prefix) {
  readVector(bGyr, file, prefix + "bGyr");
  readVector(bGyrPrevious, file, prefix + "bGyrPrevious");
  tauMagAvg = file.setting(prefix + "tauMagAvg").toZvReal();
  fMagGyrBiasStd = file.setting(prefix + "fMagGyrBiasStd").toZvReal();
  processingSample = file.setting(prefix + "processingSample").toBool();
  q_ls = file.setting(prefix + "q_ls").toQuaternion();
  q_redefine = file.setting(prefix + "q_redefine").toQuaternion();
}

// ---- SmartSdiOutput ----------------------------------------------------------------------------

SmartSdiOutput::SmartSdiOutput()
    : magDistUnclamped(0), magCounter(0), windowComplete(false), dqIntZru(0, 0, 0, 0), dqCounter(0), tZru(0),
      windowCompleteZru(false), expectedVarMean(0, 0, 0), magAvg(0, 0, 0), magVar(0, 0, 0), magCalibrated(0, 0, 0) {
  // dqVar and jacobianBiasDq are not in the list above and get their zeros here.
  for (int i = 0; i < 4; ++i) dqVar[i] = 0.0;
  jacobianBiasDq.setSub_zero(0, 0, 4, 3);
}

void SmartSdiOutput::writeToFile(SettingsFile& file, const std::string& prefix) const {
  // The base part is written under the same prefix, so a new field here must not reuse one of its
  // key names.
  CoreInternalData::writeToFile(file, prefix);
  file.setSetting(prefix + "magDistUnclamped", Variant(magDistUnclamped));
  file.setSetting(prefix + "magCounter", Variant(magCounter));
  file.setSetting(prefix + "windowComplete", Variant(windowComplete));
  file.setSetting(prefix + "dqIntZru", quat(dqIntZru));
  file.setSetting(prefix + "dqCounter", Variant(dqCounter));
  file.setSetting(prefix + "tZru", Variant(tZru));
  file.setSetting(prefix + "dqVar", vec(dqVar));
  file.setSetting(prefix + "windowCompleteZru", Variant(windowCompleteZru));
  file.setSetting(prefix + "expectedVarMean", vec(expectedVarMean));
  file.setSetting(prefix + "jacobianBiasDq", mat(jacobianBiasDq));
}

void SmartSdiOutput::readFromFile(const SettingsFile& file, const std::string& prefix) {
  // magAvg, magVar and magCalibrated have no keys and keep their values through a read.
  CoreInternalData::readFromFile(file, prefix);
  magDistUnclamped = file.setting(prefix + "magDistUnclamped").toZvReal();
  magCounter = file.setting(prefix + "magCounter").toInt32();
  windowComplete = file.setting(prefix + "windowComplete").toBool();
  dqIntZru = file.setting(prefix + "dqIntZru").toQuaternion();
  dqCounter = file.setting(prefix + "dqCounter").toInt32();
  tZru = file.setting(prefix + "tZru").toZvReal();
  readVector(dqVar, file, prefix + "dqVar");
  windowCompleteZru = file.setting(prefix + "windowCompleteZru").toBool();
  readVector(expectedVarMean, file, prefix + "expectedVarMean");
  readMatrix(jacobianBiasDq, file, prefix + "jacobianBiasDq");
}

// ---- CalibrationFeedback -----------------------------------------------------------------------

CalibrationFeedback::CalibrationFeedback() : updated(false), bMag(0, 0, 0) {
  // Zero bias and the identity matrix are the neutral start, so the first stable result is
  // measured against a bias of zero.
  kMag.setSub_zero(0, 0, 3, 3);
  for (int i = 0; i < 3; ++i) kMag(i, i) = 1.0;
}

void CalibrationFeedback::handlingICCOutput(const InrunCompassCalibrationOutput& icc, const PipelineParams& params) {
  // updated speaks for this call alone, so it is cleared before the early returns.
  updated = false;
  if (!icc.outputStable) return;
  const double dx = icc.bMag[0] - bMag[0], dy = icc.bMag[1] - bMag[1], dz = icc.bMag[2] - bMag[2];
  // The distance runs from the bias last taken over, not the last one seen, so small drifts add up
  // until they pass the limit. With (0, 0, 0) in use and a limit of 0.04, a new (0.03, 0, 0.04)
  // lies 0.05 away and is taken. A distance equal to the limit is not enough, and the negated test
  // also turns away a NaN.
  if (!(std::sqrt(dx * dx + dy * dy + dz * dz) > params.globalParams.significantBiasChange)) return;
  bMag = icc.bMag;
  // The matrix travels with the bias; a change in kMag alone is not taken over.
  kMag = icc.kMag;
  updated = true;
}

void CalibrationFeedback::writeToFile(SettingsFile& file, const std::string& prefix) const {
  file.setSetting(prefix + "bMag", vec(bMag));
  file.setSetting(prefix + "kMag", mat(kMag));
}

void CalibrationFeedback::readFromFile(const SettingsFile& file, const std::string& prefix) {
  readVector(bMag, file, prefix + "bMag");
  readMatrix(kMag, file, prefix + "kMag");
}

// ---- PipelineState -----------------------------------------------------------------------------

PipelineState::PipelineState() {}
PipelineState::~PipelineState() {}
void PipelineState::writeToFile(SettingsFile&, const std::string&) const {}
void PipelineState::readFromFile(const SettingsFile&, const std::string&) {}

}  // namespace fusacore

// ---- FusaCoreOutput ----------------------------------------------------------------------------

FusaCoreOutput::FusaCoreOutput() : q_ls(0, 0, 0, 0), freeAcc_l(0, 0, 0), filterValid(false), correctedMag(0, 0, 0) {}

// This class lies outside fusacore, so the helpers above need the qualifier.
bool FusaCoreOutput::hasValidQls() const { return !fusacore::allZero(q_ls); }

// Stores orientation, free acceleration and validity; the corrected field, the compass output and
// the no-rotation status have no keys.
void FusaCoreOutput::writeToFile(SettingsFile& file, const std::string& prefix) const {
  file.setSetting(prefix + "q_ls", Variant(static_cast<const ZvQuaternion&>(q_ls)));
  file.setSetting(prefix + "freeAcc_l", Variant(static_cast<const ZvVector&>(freeAcc_l)));
  file.setSetting(prefix + "filterValid", Variant(filterValid));
}

void FusaCoreOutput::readFromFile(const SettingsFile& file, const std::string& prefix) {
  q_ls = file.setting(prefix + "q_ls").toQuaternion();
  fusacore::readVector(freeAcc_l, file, prefix + "freeAcc_l");
  filterValid = file.setting(prefix + "filterValid").toBool();
}

}  // namespace zorvek
