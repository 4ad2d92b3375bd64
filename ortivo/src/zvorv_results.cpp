// The session's results: writing them to devices, files and texts, and the getters of
// samples, compensation, histograms and statistics.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "zorvek_math.h"
#include "zvorv.h"

namespace {

const int kResultAckTimeoutMs = 1500;

// Falls back to the device itself when ZvDevice_master yields null, so both writeResultToKt
// overloads have a handle for their mode switches even for a device without a master.
ZvDevice* resultsMasterOf(ZvDevice* device) {
  ZvDevice* m = ZvDevice_master(device);
  return m ? m : device;
}

struct MeasureInfo {
  bool measuring;
  ZvDevice* master;
};

// 1 − min when that is larger than max − 1, else max − 1; not a number without norms.
double largestError(const zorvek::Vector& norms) {
  if (norms.size == 0) return std::numeric_limits<double>::quiet_NaN();
  const double lo = norms.minVal(), hi = norms.maxVal();
  // Lengths are judged against 1, so the result is the larger one-sided distance. Norms from 0.97
  // to 1.02 give 0.03 against 0.02, hence 0.03; norms from 1.05 to 1.1 give -0.05 against 0.1,
  // hence 0.1.
  return 1.0 - lo > hi - 1.0 ? 1.0 - lo : hi - 1.0;
}

}  // namespace

// ---- writing --------------------------------------------------------------------------

bool ZvOrv::writeResultToKt(const ZvDeviceId& deviceId) const {
  OrvInfo* info = const_cast<ZvOrv*>(this)->getInfo(deviceId);
  if (!info || !info->m_hasResult || !info->m_device) return false;
  ZvDevice* master = resultsMasterOf(info->m_device);
  // Must be read before gotoConfig: the message is sent in config mode, and this flag alone
  // decides whether the master goes back to measuring, whether or not the device acknowledged.
  const bool measuring = ZvDevice_isMeasuring(master) != 0;
  ZvDevice_gotoConfig(master);
  ZvMessage message = info->resultMessage();
  ZvMessage reply;
  const bool acknowledged = ZvDevice_sendCustomMessage(info->m_device, &message, 1, &reply, kResultAckTimeoutMs) != 0;
  if (acknowledged) info->m_nothingToRestore = true;
  if (measuring) ZvDevice_gotoMeasurement(master);
  return acknowledged;
}

// Writes device by device but switches each master as a group: a master shared by three devices
// gets one map entry, enters config mode before the first write and is resumed by the final loop.
// Ids that are unknown or have no result are passed over, and the return value is true whatever
// the single writes gave.
bool ZvOrv::writeResultToKt(const ZvDeviceIdArray& deviceIds) const {
  std::map<ZvDeviceId, MeasureInfo, ZvDeviceIdTotalOrder> masters;
  for (const ZvDeviceId& id : deviceIds) {
    OrvInfo* info = const_cast<ZvOrv*>(this)->getInfo(id);
    if (info && info->m_device) {
      ZvDevice* master = resultsMasterOf(info->m_device);
      const ZvDeviceId masterId = ZvDevice_deviceId(master);
      if (masters.find(masterId) == masters.end()) {
        // Recorded ahead of gotoConfig and only at the first sight of a master. A second device of
        // the same master would otherwise read the flag after the switch and overwrite true with
        // false.
        masters[masterId] = MeasureInfo{ZvDevice_isMeasuring(master) != 0, master};
        ZvDevice_gotoConfig(master);
      }
    }
    // The master is in config mode by now, so the single write finds it not measuring and does not
    // resume it between two devices.
    writeResultToKt(id);
  }
  for (const auto& m : masters)
    if (m.second.measuring) ZvDevice_gotoMeasurement(m.second.master);
  return true;
}

bool ZvOrv::writeResultToFile(const ZvDeviceId& deviceId, const ZvString& fileName) const {
  OrvInfo* info = const_cast<ZvOrv*>(this)->getInfo(deviceId);
  // These checks come before fopen, whose "wb" mode empties an existing file; a record without a
  // result therefore leaves a file of that name untouched.
  if (!info || !info->m_hasResult || fileName.isEmpty()) return false;
  const ZvMessage message = info->resultMessage();
  const uint8_t* bytes = ZvMessage_getMessageStart(&message);
  const size_t size = ZvMessage_getTotalMessageSize(&message);
  FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) return false;
  // A short write or a failed close leaves no partial file behind.
  const bool written = std::fwrite(bytes, 1, size, f) == size;
  // fclose runs even after a short write, so the handle is released. Its result counts because
  // buffered bytes may only be written, and fail, at that moment.
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return true;
  std::remove(fileName.c_str());
  return false;
}

// Pairs ids and names by index, hence the count check first. The loop goes on after a file that
// failed, and true means only that the counts matched.
bool ZvOrv::writeResultToFile(const ZvDeviceIdArray& deviceIds, const ZvStringArray& fileNames) const {
  if (deviceIds.count() != fileNames.count()) return false;
  for (ZvSize i = 0; i < deviceIds.count(); ++i) writeResultToFile(deviceIds[i], fileNames[i]);
  return true;
}

ZvString ZvOrv::writeResultToString(const ZvDeviceId& deviceId) const {
  OrvInfo* info = const_cast<ZvOrv*>(this)->getInfo(deviceId);
  if (!info) return ZvString("Unknown device");
  if (!info->m_hasResult) return ZvString("No results (yet)");
  return info->resultString();
}

// ---- helpers of the statistics ------------------------------------------------------

zorvek::Matrix ZvOrv::calcSelectedMatrix(const zorvek::Vector& selection, const ZvMatrix& samples) {
  // Only rows covered by both the selection and the samples are looked at. With the selection {1,
  // 0, 1} and four samples, n is 3, count is 2, and rows 0 and 2 become rows 0 and 1 of the
  // output.
  const size_t n = std::min<size_t>(selection.size, samples.rows);
  const size_t count = calcNumSelected(selection, samples);
  zorvek::Matrix out(count, samples.cols);
  size_t row = 0;
  for (size_t i = 0; i < n; ++i) {
    // Must stay the same test as in calcNumSelected: that count sized the output, and a looser
    // test here would push row past its end.
    if (!zorvek::fuzzyCompareRelative(selection[i], 1.0, 1e-16)) continue;
    for (size_t j = 0; j < samples.cols; ++j) out(row, j) = samples.data[i * samples.stride + j];
    ++row;
  }
  return out;
}

size_t ZvOrv::calcNumSelected(const zorvek::Vector& selection, const ZvMatrix& samples) {
  const size_t n = std::min<size_t>(selection.size, samples.rows);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += zorvek::fuzzyCompareRelative(selection[i], 1.0, 1e-16);
  return count;
}

namespace {

// Counts of the values forEach hands to its argument, over the bins' rule: below the
// first bin's upper edge into the first bin, above the last bin's lower edge into the
// last, otherwise into the first inner bin i whose open interval (bins[i] - h,
// bins[i] + h) holds the value (h half the first spacing); values in no interval (on an
// edge, not a number) are not counted. The inner bin is found by arithmetic and
// confirmed with those comparisons; when that does not settle it (an edge, bins not
// evenly spaced) the scan from bin 1 decides, so the counts are the scan's.
template <class ForEach>
zorvek::Vector binCounts(const zorvek::Vector& bins, ForEach forEach) {
  zorvek::Vector counts(bins.size);
  for (size_t i = 0; i < counts.size; ++i) counts[i] = 0.0;
  if (bins.size < 2) return counts;
  const double* b = bins.data;
  double* out = counts.data;
  const double h = (b[1] - b[0]) * 0.5;
  const size_t last = bins.size - 1;
  const double low = b[0] + h, high = b[last] - h;
  const double scale = h > 0 ? 0.5 / h : 0.0;
  bool even = h > 0;
  // Compares each bin with b[0] plus i spacings, within a billionth of one spacing, so small
  // errors of single steps cannot add up unnoticed. One bin off the grid turns the shortcut off
  // for all values.
  for (size_t i = 2; even && i <= last; ++i)
    even = std::fabs(b[i] - b[0] - static_cast<double>(i) * 2 * h) <= 1e-9 * 2 * h;
  auto inside = [&](size_t i, double x) { return b[i] - h < x && x < b[i] + h; };
  auto scan = [&](double x) {
    for (size_t i = 1; i < last; ++i)
      if (inside(i, x)) return i;
    // last doubles as the mark for "no inner bin". That is unambiguous because values of the last
    // bin were taken by x > high before a search starts.
    return last;
  };
  forEach([&](double x) {
    if (x < low) {
      out[0] += 1;
    } else if (x > high) {
      out[last] += 1;
    } else if (x == x && last > 1) {
      // With the bins 0, 1, 2, 3, h is 0.5, low 0.5 and high 2.5. x = 1.2 gives at = 1.7 and c =
      // 1, and 0.5 < 1.2 < 1.5 confirms it. x = 1.5 gives at = 2 and c = 2 but lies on the edge
      // between bins 1 and 2; the scan finds no open interval holding it, and it stays uncounted.
      size_t found = last;
      if (even) {
        // Nearest bin: x lies above the first bin's upper edge, so the value is positive
        // and truncation rounds down.
        const double at = (x - b[0]) * scale + 0.5;
        // The clamp keeps c on an inner bin and is decided before the cast, so the cast sees a
        // value in range. For the bins 0, 1, 2, 3, x = 2.5 equals high, gives at = 3 and is held
        // at bin 2.
        const size_t c = at < 1.0 ? 1 : (at >= static_cast<double>(last - 1) ? last - 1 : static_cast<size_t>(at));
        // Evenly spaced intervals overlap their neighbours at most. x in bin c and below
        // the upper edge of bin c - 1 (whose lower edge lies below c's) would be c - 1's.
        const bool inC = b[c] - h < x && x < b[c] + h;
        if (inC && (c == 1 || !(x < b[c - 1] + h))) found = c;
        else if (!inC && c + 1 < last && inside(c + 1, x) && !(c > 1 && inside(c - 1, x))) found = c + 1;
        else found = scan(x);
      } else {
        found = scan(x);
      }
      if (found < last) out[found] += 1;
    }
  });
  return counts;
}

}  // namespace

zorvek::Vector ZvOrv::hist(const zorvek::Vector& bins, const zorvek::Vector& values) {
  return binCounts(bins, [&values](auto&& bin) {
    for (size_t k = 0; k < values.size; ++k) bin(values.data[k]);
  });
}

// The values column after column, as matrixToVectorRowsFirst orders them.
zorvek::Vector ZvOrv::hist(const zorvek::Vector& bins, const zorvek::Matrix& values) {
  return binCounts(bins, [&values](auto&& bin) {
    for (size_t j = 0; j < values.cols; ++j)
      for (size_t i = 0; i < values.rows; ++i) bin(values(i, j));
  });
}

zorvek::Vector ZvOrv::freq(const zorvek::Vector& counts, const zorvek::Vector& bins, const zorvek::Matrix& values) {
  zorvek::Vector out(counts.size);
  // Turns counts into a density: 10 of 100 values in a bin 0.2 wide give 10 / 100 / 0.2 = 0.5. n
  // includes values that hist left uncounted, and the first spacing serves as the width of every
  // bin. An empty matrix makes n zero, so zero counts become 0 / 0, not a number.
  const double width = bins.size > 1 ? bins[1] - bins[0] : 0.0;
  const double n = static_cast<double>(values.rows * values.cols);
  for (size_t i = 0; i < counts.size; ++i) out[i] = counts[i] / n / width;
  return out;
}

zorvek::Vector ZvOrv::matrixToVectorRowsFirst(const zorvek::Matrix& m) {
  zorvek::Vector out(m.rows * m.cols);
  // The row index runs fastest: a 2 by 3 matrix yields (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
  size_t k = 0;
  for (size_t j = 0; j < m.cols; ++j)
    for (size_t i = 0; i < m.rows; ++i) out[k++] = m(i, j);
  return out;
}

zorvek::Vector ZvOrv::norm(const zorvek::Matrix& m) {
  zorvek::Vector out(m.rows);
  if (m.rows) out.setNormOfRows(m);
  return out;
}

// ---- getters --------------------------------------------------------------------------

const OrvInfo* ZvOrv::record(const ZvDeviceId& deviceId) const { return const_cast<ZvOrv*>(this)->getInfo(deviceId); }

bool ZvOrv::isValid(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r && r->m_output.valid;
}

bool ZvOrv::isMap3D(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r && r->m_output.map3D;
}

ZvVersion ZvOrv::getVersion(const ZvDeviceId& id) const {
  ZvVersion v;
  if (const OrvInfo* r = record(id)) v.major = static_cast<int32_t>(r->m_output.version);
  return v;
}

zorvek::Matrix ZvOrv::getMagFieldMeas(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Matrix(r->m_magFieldMeas) : zorvek::Matrix();
}

zorvek::Matrix ZvOrv::getVerticalMeas(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Matrix(r->m_verticalMeas) : zorvek::Matrix();
}

zorvek::Matrix ZvOrv::getMagFieldOrv(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Matrix(r->m_output.magCorrected) : zorvek::Matrix();
}

zorvek::Matrix ZvOrv::getGeoSelMagFieldOrvModel(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Matrix(r->m_output.magModel) : zorvek::Matrix();
}

zorvek::Vector ZvOrv::getHardIronCompensation(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Vector(r->m_output.o) : zorvek::Vector();
}

zorvek::Matrix ZvOrv::getSoftIronCompensation(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Matrix(r->m_output.D) : zorvek::Matrix();
}

zorvek::Vector ZvOrv::getGeoSelOrv(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? zorvek::Vector(r->m_output.selection) : zorvek::Vector();
}

zorvek::Matrix ZvOrv::getGeoSelMagFieldMeas(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? calcSelectedMatrix(r->m_output.selection, r->m_magFieldMeas) : zorvek::Matrix();
}

zorvek::Matrix ZvOrv::getGeoSelMagFieldOrv(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? calcSelectedMatrix(r->m_output.selection, r->m_output.magCorrected) : zorvek::Matrix();
}

zorvek::Vector ZvOrv::getNormMagFieldMeas(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? norm(r->m_magFieldMeas) : zorvek::Vector();
}

zorvek::Vector ZvOrv::getNormGeoSelMagFieldMeas(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? norm(getGeoSelMagFieldMeas(id)) : zorvek::Vector();
}

zorvek::Vector ZvOrv::getNormMagFieldOrv(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? norm(r->m_output.magCorrected) : zorvek::Vector();
}

zorvek::Vector ZvOrv::getHistResidualsModelBins() { return zorvek::Vector::constructRange(-8.0, 0.01, 8.0); }

zorvek::Vector ZvOrv::getNormalizedHistResidualBins() { return zorvek::Vector::constructRange(-8.0, 0.2, 8.0); }

zorvek::Vector ZvOrv::getHistResidualsModel() {
  zorvek::Vector bins = getHistResidualsModelBins();
  // Evaluates the standard normal density in place, so the result has one value per bin of
  // getHistResidualsModelBins: about 0.3989 at 0 and 0.2420 at 1.
  for (size_t i = 0; i < bins.size; ++i) bins[i] = 0.3989422804014327 * std::exp(-bins[i] * bins[i] / 2.0);
  return bins;
}

zorvek::Vector ZvOrv::normalizedHistogram(const zorvek::Matrix& residuals) {
  const zorvek::Vector bins = getNormalizedHistResidualBins();
  // hist and freq must get the same bins, as freq takes the width from them. Residuals beyond the
  // range are still counted: with h = 0.1, those below -7.9 fall into the first bin. Being a
  // density, the outcome is on the scale of getHistResidualsModel despite the coarser step.
  return freq(hist(bins, residuals), bins, residuals);
}

zorvek::Vector ZvOrv::getNormalizedHistResidualMagnetic(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? normalizedHistogram(r->m_output.normalizedResidualMagnetic) : zorvek::Vector();
}

zorvek::Vector ZvOrv::getNormalizedHistResidualDipAngle(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? normalizedHistogram(r->m_output.normalizedResidualDipAngle) : zorvek::Vector();
}

zorvek::Vector ZvOrv::getNormalizedHistResidualVertical(const ZvDeviceId& id) const {
  const OrvInfo* r = record(id);
  return r ? normalizedHistogram(r->m_output.normalizedResidualZvector) : zorvek::Vector();
}

double ZvOrv::getStdDevNormGeoSelMagFieldMeas(const ZvDeviceId& id) const {
  // For an unknown device the spread is 0.0, whereas the average and the largest error are not a
  // number.
  return record(id) ? getNormGeoSelMagFieldMeas(id).stdDev() : 0.0;
}

double ZvOrv::getAvgValNormGeoSelMagFieldMeas(const ZvDeviceId& id) const {
  return record(id) ? getNormGeoSelMagFieldMeas(id).avgVal() : std::numeric_limits<double>::quiet_NaN();
}

double ZvOrv::getMaxErrorValNormGeoSelMagFieldMeas(const ZvDeviceId& id) const {
  return record(id) ? largestError(getNormGeoSelMagFieldMeas(id)) : std::numeric_limits<double>::quiet_NaN();
}

double ZvOrv::getStdDevNormGeoSelMagFieldOrv(const ZvDeviceId& id) const {
  return record(id) ? norm(getGeoSelMagFieldOrv(id)).stdDev() : 0.0;
}

double ZvOrv::getAvgValNormGeoSelMagFieldOrv(const ZvDeviceId& id) const {
  return record(id) ? norm(getGeoSelMagFieldOrv(id)).avgVal() : std::numeric_limits<double>::quiet_NaN();
}

double ZvOrv::getMaxErrorValNormGeoSelMagFieldOrv(const ZvDeviceId& id) const {
  return record(id) ? largestError(norm(getGeoSelMagFieldOrv(id))) : std::numeric_limits<double>::quiet_NaN();
}
