/*
 * Gathers one device's mapping result into Qt vectors that the plots can read directly. The
 * session path fetches everything into library matrices and vectors first and then converts them
 * through the read overloads, replacing earlier contents; the file path parses
 * whitespace-separated numbers and appends them. The target's element type selects the overload:
 * plain numbers, or rows of three.
 */
#include "orvresultdata.h"

#include <fstream>
#include <stdexcept>

#include "zorvek_matrix.h"

// Starts with the identity as inverse soft iron, which leaves a vector unchanged, until a usable
// matrix is read.
OrvResultData::OrvResultData()
    : m_invSoftIronCompensation{zorvek::Vector3(1, 0, 0), zorvek::Vector3(0, 1, 0), zorvek::Vector3(0, 0, 1)},
      m_hardIronCompensation{1, 1, 1} {}

bool OrvResultData::read(const ZvOrv& session, const ZvDeviceId& deviceId) {
  // The library's functions take a non-const session, hence the cast.
  ZvOrv* h = const_cast<ZvOrv*>(&session);
  const ZvDeviceId* id = &deviceId;
  // Without a valid result for the device, the members keep their earlier values.
  if (!ZvOrv_isValid(h, id)) return false;
  const bool map3D = ZvOrv_isMap3D(h, id) != 0;
  zorvek::Matrix meas, orv, model, softIron, selOrv;
  zorvek::Vector hardIron, sel, normMeas, normSelMeas, normOrv, density, histVertical, histDip, histMag,
      modelBins, bins;
  ZvOrv_getMagFieldMeas(h, &meas, id);
  ZvOrv_getMagFieldOrv(h, &orv, id);
  ZvOrv_getGeoSelMagFieldOrvModel(h, &model, id);
  ZvOrv_getHardIronCompensation(h, &hardIron, id);
  ZvOrv_getSoftIronCompensation(h, &softIron, id);
  ZvOrv_getGeoSelOrv(h, &sel, id);
  ZvOrv_getGeoSelMagFieldOrv(h, &selOrv, id);
  ZvOrv_getNormMagFieldMeas(h, &normMeas, id);
  ZvOrv_getNormGeoSelMagFieldMeas(h, &normSelMeas, id);
  ZvOrv_getNormMagFieldOrv(h, &normOrv, id);
  // The model density and both bin arrays are requested without a device id, unlike the other
  // results.
  ZvOrv_getHistResidualsModel(h, &density);
  ZvOrv_getNormalizedHistResidualVertical(h, &histVertical, id);
  ZvOrv_getNormalizedHistResidualDipAngle(h, &histDip, id);
  ZvOrv_getNormalizedHistResidualMagnetic(h, &histMag, id);
  ZvOrv_getHistResidualsModelBins(h, &modelBins);
  ZvOrv_getNormalizedHistResidualBins(h, &bins);

  read(normMeas, m_normMagFieldMeas);
  read(normSelMeas, m_normGeoSelMagFieldMeas);
  read(normOrv, m_normMagFieldOrv);
  // Numbers the samples from zero for use as an axis: three measurements give 0, 1, 2.
  m_sampleIndex.resize(m_normMagFieldMeas.size());
  for (int i = 0; i < m_sampleIndex.size(); ++i) m_sampleIndex[i] = i;
  read(sel, m_geoSelOrv);
  read(model, m_geoSelMagFieldOrvModel);
  read(selOrv, m_geoSelMagFieldOrv);
  read(modelBins, m_histResidualsModelBins);
  read(density, m_histResidualsModel);
  read(histMag, m_histResidualMagnetic);
  read(bins, m_histResidualBins);
  // The second histogram depends on the kind of mapping: dip angle for 3-D, vertical residual
  // otherwise. Both use the same bins as the magnetic one, so the bins are simply copied again
  // below.
  read(map3D ? histDip : histVertical, m_histResidualZ);
  read(bins, m_histResidualBinsZ);
  read(orv, m_magFieldOrv);
  read(meas, m_magFieldMeas);
  // A matrix of another shape also leaves the rows as they were.
  if (softIron.rows == 3 && softIron.cols == 3) {
    // A singular matrix keeps the previous rows.
    try {
      zorvek::Matrix inverse;
      inverse.setInverseOf(softIron);
      read(inverse, m_invSoftIronCompensation);
    } catch (const std::exception&) {
    }
  }
  read(hardIron, m_hardIronCompensation);
  // Holds the offset with its sign turned: (0.1, -0.2, 0.3) becomes (-0.1, 0.2, -0.3).
  m_negHardIronCompensation.resize(m_hardIronCompensation.size());
  for (int i = 0; i < m_hardIronCompensation.size(); ++i) m_negHardIronCompensation[i] = -m_hardIronCompensation[i];
  return true;
}

// Overwrites the target at the source's length, so an empty source empties it.
bool OrvResultData::read(const ZvVector& source, QVector<double>& target) {
  target.resize(static_cast<int>(source.size));
  for (ZvSize i = 0; i < source.size; ++i) target[static_cast<int>(i)] = source.data[i];
  return true;
}

bool OrvResultData::read(const ZvMatrix& source, QVector<zorvek::Vector3>& target) {
  // Rejected before the resize, so the target stays untouched. The session path ignores this
  // result, so such a matrix leaves the member's old rows in place.
  if (source.cols != 3) return false;
  target.resize(static_cast<int>(source.rows));
  for (ZvSize r = 0; r < source.rows; ++r) {
    // Rows lie stride doubles apart, which may be more than three: with a stride of 4, row 2
    // starts at element 8.
    const double* row = source.data + r * source.stride;
    target[static_cast<int>(r)] = zorvek::Vector3(row[0], row[1], row[2]);
  }
  return true;
}

// Stops at the end or at the first text that is not a number, so "1 2 x 3" adds 1 and 2. The
// result tells whether the target holds anything, including values it had before the call.
bool OrvResultData::read(std::istream& stream, QVector<double>& target) {
  double v;
  while (stream >> v) target.append(v);
  return !target.isEmpty();
}

// An incomplete last triple is dropped: seven numbers add two vectors.
bool OrvResultData::read(std::istream& stream, QVector<zorvek::Vector3>& target) {
  double x, y, z;
  while (stream >> x >> y >> z) target.append(zorvek::Vector3(x, y, z));
  return !target.isEmpty();
}

namespace {
template <typename T>
bool readFile(const QString& fileName, QVector<T>& target) {
  std::ifstream in(fileName.toUtf8().constData());
  // A file that cannot be opened leaves the target unchanged.
  if (!in) return false;
  return OrvResultData::read(static_cast<std::istream&>(in), target);
}
}  // namespace

bool OrvResultData::read(const QString& fileName, QVector<double>& target) { return readFile(fileName, target); }

bool OrvResultData::read(const QString& fileName, QVector<zorvek::Vector3>& target) {
  return readFile(fileName, target);
}

// The paths are relative, so they depend on the working directory. Results are ignored: a missing
// file just leaves its member as it was. Unlike the session path, the sample index is loaded here
// rather than counted.
void OrvResultData::readFromFiles() {
  // arg replaces each %1 in the pattern, so the sample index comes from
  // orvPlots/3D_norm/3D_norm_t.txt.
  const auto f = [](const char* pattern) { return QString::fromLatin1(pattern).arg(QStringLiteral("3D")); };
  read(f("orvPlots/%1_norm/%1_norm_y_m_norm.txt"), m_normMagFieldMeas);
  read(f("orvPlots/%1_norm/%1_norm_n_geo.txt"), m_normGeoSelMagFieldMeas);
  read(f("orvPlots/%1_norm/%1_norm_m_norm.txt"), m_normMagFieldOrv);
  read(f("orvPlots/%1_norm/%1_norm_t.txt"), m_sampleIndex);
  read(f("orvPlots/%1_norm/%1_norm_I_geo.txt"), m_geoSelOrv);
  read(f("orvPlots/%1_quiver/%1_quiver_m.txt"), m_geoSelMagFieldOrvModel);
  read(f("orvPlots/%1_quiver/%1_quiver_m_geo.txt"), m_geoSelMagFieldOrv);
  read(f("orvPlots/%1_residual/%1_residual_xN.txt"), m_histResidualsModelBins);
  read(f("orvPlots/%1_residual/%1_residual_yN.txt"), m_histResidualsModel);
  read(f("orvPlots/%1_residual/%1_residual_freq.txt"), m_histResidualMagnetic);
  read(f("orvPlots/%1_residual/%1_residual_xh.txt"), m_histResidualBins);
  read(f("orvPlots/%1_residual/%1_residual_freq_z.txt"), m_histResidualZ);
  read(f("orvPlots/%1_residual/%1_residual_xh_z.txt"), m_histResidualBinsZ);
  read(f("orvPlots/%1_sphere/%1_sphere_y_m.txt"), m_magFieldMeas);
  read(f("orvPlots/%1_sphere/%1_sphere_m.txt"), m_magFieldOrv);
  read(f("orvPlots/%1_sphere/%1_sphere_iD.txt"), m_invSoftIronCompensation);
}
