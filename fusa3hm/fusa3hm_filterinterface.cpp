// The 3hm filter object and what the plug-in frame needs of the library.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "filterframe.h"
#include "fusa3hmfilterimplementation.h"
#include "fusa3hmfilterparams.h"
#include "fusa3hmfilterprofileparams.h"
#include "fusa3hmgeometry.h"
#include "fusa3hmhardwareparams.h"
#include "fusauserparams.h"
#include "journaller.h"
#include "sdi.h"
#include "spex.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvexception.h"

namespace zorvek {

namespace {

using fusa3hm::geo::M3;
using fusa3hm::geo::V3;
namespace geo = fusa3hm::geo;

// A NaN or infinity in one element is enough to refuse the whole vector.
bool finiteVec3(const ZvVector& v) {
  return std::isfinite(v.data[0]) && std::isfinite(v.data[1]) && std::isfinite(v.data[2]);
}

// Compares the squared length with 1, so the length itself may be off by about 5e-7. A NaN in one
// element makes n NaN and fails the finite test.
bool finiteUnit(const ZvQuaternion& q) {
  const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  return std::isfinite(n) && std::fabs(n - 1.0) < 1e-6;
}

// The unit quaternion of a record alignment, or none when it is not a rotation.
bool alignmentQuaternion(const Matrix& m, Quaternion& q) {
  if (m.rows < 3 || m.cols < 3) return false;
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = m(i, j);
      if (!std::isfinite(r.m[i][j])) return false;
    }
  // The columns are orthonormal when the transpose times the matrix is the identity. A matrix
  // scaled by 1.001 gives 1.002 on the diagonal and is refused, while the rounding of stored
  // values stays within 1e-5. On false q is left as it was.
  const M3 p = geo::mul(geo::transpose(r), r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(p.m[i][j] - (i == j ? 1.0 : 0.0)) > 1e-5) return false;
  q = geo::quatOf(r);
  return true;
}

Matrix matrixOf(const ZvQuaternion& q) {
  const M3 r = geo::rot(q);
  Matrix m(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r.m[i][j];
  return m;
}

// The vertical-preserving part of q: columns x, y, z with z the third row of R(q).
bool recalcObject(const ZvQuaternion& q, Quaternion& out) {
  // z is the global vertical seen in the sensor frame, and y and x are built at right angles to it
  // with x as near to the sensor's x axis as possible. The product q * out then has (0, 0, 1) as
  // its third row, so tilt is gone and heading remains. For an identity q the result is the
  // identity. With the sensor's x axis vertical the cross product vanishes, and false tells the
  // caller to keep its old alignment.
  const M3 R = geo::rot(q);
  const V3 z = geo::v3(R.m[2][0], R.m[2][1], R.m[2][2]);
  const V3 yc = geo::cross(z, geo::v3(1.0, 0.0, 0.0));
  if (!(geo::norm(yc) > 1e-9)) return false;
  const V3 y = geo::normalized(yc);
  const V3 x = geo::normalized(geo::cross(y, z));
  out = geo::quatOf(geo::transpose(geo::rows(x, y, z)));
  out.setNormalizeSelf();
  return finiteUnit(out);
}

// The rotation about the vertical that takes the heading of r away.
bool recalcHeading(const ZvQuaternion& r, Quaternion& out) {
  // The first row of the inverse rotation is the x axis of r in the global frame. Its horizontal
  // part becomes the new x row, so out turns that direction onto global x. For r turned 90 degrees
  // about the vertical, a is (0, 1, 0) and out turns by -90 degrees. A vertical x axis has no
  // heading and gives false.
  const M3 M = geo::rot(quatConj(r));
  const V3 a = geo::v3(M.m[0][0], M.m[0][1], M.m[0][2]);
  const V3 e = geo::v3(0.0, 0.0, 1.0);
  const V3 yc = geo::cross(e, a);
  if (!(geo::norm(yc) > 1e-9)) return false;
  const V3 y = geo::normalized(yc);
  const V3 x = geo::normalized(geo::cross(y, e));
  out = geo::quatOf(geo::rows(x, y, e));
  return finiteUnit(out);
}

std::string productCodeText(const Spex* record) {
  // One byte more than the 20 copied, so the text stays terminated when the code fills its field.
  // A record without a code gives an empty text.
  char text[21] = {0};
  if (record->hasProductCode()) std::memcpy(text, record->productCode(), 20);
  return text;
}

}  // namespace

Fusa3hmFilterImplementation::Fusa3hmFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record,
                                                         int updateRate, const ZvString& profile,
                                                         const SettingsFile& userSettings,
                                                         const SettingsFile& savedState)
    : m_spex(record), m_qHeading(0.0, 0.0, 0.0, 0.0), m_qObjectAlign(0.0, 0.0, 0.0, 0.0) {
  if (!record) throw ZvException("No device record");
  // oneStep divides by this rate to get the time step, so it must be positive.
  if (updateRate <= 0) throw ZvException("Unsupported sample rate");
  const SettingsFile& tree = profiles.tree();

  // User parameters: the profile tree's, then the caller's.
  const SettingsFile userTree = filterframe::mergedUserSettings(tree, userSettings);
  FusaUserParams user;
  user.readFromFile(userTree, "");
  // Read from the caller's settings alone, not from the merged tree; without the key no option is
  // on.
  m_options = static_cast<uint32_t>(userSettings.setting("", "zvoptions", Variant(0u)).toUint32());

  const ZvDeviceId device = ZvDeviceId_make(record->deviceId());
  const filterframe::ProfileEntry* entry = filterframe::findProfiles(profiles.index(), device);
  if (!entry) throw ZvException("No profiles available for device");
  const std::string wanted = profile.isEmpty() ? "human" : profile.c_str();
  const ZvFilterProfile* chosen = nullptr;
  // The loop runs to the end, so of several profiles with the same label the last one is taken.
  for (const ZvFilterProfile& p : entry->second)
    if (wanted == p.label) chosen = &p;
  if (!chosen) throw ZvException("Filter Profile not found");

  m_updateRate = updateRate;
  // Set after the settings are read, so the rate passed in overrides a sample rate found there,
  // and before initialize derives the filter parameters from it.
  user.sampleRate = static_cast<double>(updateRate);

  fusa3hm::FilterProfileParams profileParams;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "FUSA.sc%u.fv0_1", static_cast<unsigned>(chosen->type));
  profileParams.readFromSettingsFile(tree.subTree(prefix));

  fusa3hm::HardwareParams hardware;
  ZvString type;
  findHardwareTypeC(productCodeText(record).c_str(), &type);
  if (type.isEmpty()) throw ZvException("Unknown product");
  hardware.setHardwareType(type.c_str());

  const char* family = ZvDeviceId_isKtb2(&device) ? "KTb2" : ZvDeviceId_isKtc2(&device) ? "KTc2" : nullptr;
  if (!family) throw ZvException("No harwdare parameters found");
  const unsigned version = record->hardwareVersion();
  // The high byte is the major and the low byte the minor number: 0x0203 is 2.3.
  int major = static_cast<int>(version >> 8), minor = static_cast<int>(version & 0xFF);
  char section[64];
  // Looks for the nearest older hardware section. Version 2.3 tries hw2_3, hw2_2, hw2_1, hw2_0 and
  // then hw1_0, because minor stays 0 once major is lowered; after that the constructor throws.
  for (;;) {
    std::snprintf(section, sizeof section, "FUSA.%s.hw%d_%d", family, major, minor);
    if (tree.hasSubTree(section, false)) break;
    if (minor > 0) {
      --minor;
    } else if (major <= 1) {
      throw ZvException("No harwdare parameters found");
    } else {
      --major;
    }
  }
  hardware.readFromSettingsFile(tree.subTree(section));

  std::unique_ptr<fusa3hm::FilterParams> params(new fusa3hm::FilterParams);
  params->initialize(hardware, profileParams, user);
  // A parameter out of range must stop construction here, before the filter takes the set over.
  params->checkRanges();

  m_filter.reset(new Fusa3hmFilter);
  m_filter->setParams(std::move(params));
  // Starts the filter from its parameters first, so it is ready for use when there is no saved
  // state to load.
  m_filter->coldStart();

  Quaternion q(1.0, 0.0, 0.0, 0.0);
  if (record->hasObjectAlignment() && !alignmentQuaternion(record->objectAlignment(), q)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(record->deviceId()));
    JLOG(ALERT, "Device " << hex << ": unusable object alignment, using the identity");
    q = Quaternion(1.0, 0.0, 0.0, 0.0);
  }
  m_qObjectAlign = q;
  const double h = record->hasHeadingOffset() ? record->headingOffset() : 0.0;
  // A turn of h radians about the vertical, written with half angles: h = pi/2 gives (0.707, 0, 0,
  // 0.707). An offset that is not finite counts as no turn.
  m_qHeading = std::isfinite(h) ? Quaternion(std::cos(0.5 * h), 0.0, 0.0, std::sin(0.5 * h))
                                : Quaternion(1.0, 0.0, 0.0, 0.0);

  if (savedState.empty()) return;
  try {
    // A saved tree without the type key counts as matching, since the default is the current type.
    // State of another profile type is not loaded.
    const int32_t t = savedState.setting("", "filterProfileType", Variant(static_cast<int32_t>(profileParams.gpType)))
                          .toInt32();
    if (t == profileParams.gpType) {
      m_filter->loadState(savedState.subTree("state"));
      checkRestoredState();
    } else {
      m_filter->coldStart();
    }
    // The two alignments belong to the device and not to the profile, so they are restored even
    // when the filter state was dropped. Each replaces the record's value only if it is a unit
    // quaternion.
    const SettingsFile& dev = savedState.subTree("device");
    const Quaternion o = dev.setting("", "qObjectAlign", Variant(m_qObjectAlign)).toQuaternion();
    if (finiteUnit(o)) m_qObjectAlign = o;
    const Quaternion hq = dev.setting("", "qHeading", Variant(m_qHeading)).toQuaternion();
    if (finiteUnit(hq)) m_qHeading = hq;
  } catch (const std::exception& e) {
    JLOG(ALERT, "Fusa3hmFilterImplementation saved state not usable, starting cold: " << e.what());
    m_filter->coldStart();
  }
}

Fusa3hmFilterImplementation::~Fusa3hmFilterImplementation() = default;

// Catches its own failure instead of passing it to the constructor, so a state of the wrong size
// costs only the filter state and the device alignments are still read.
void Fusa3hmFilterImplementation::checkRestoredState() {
  try {
    m_filter->state().checkSizes(*m_filter->myParams());
  } catch (const std::exception& e) {
    JLOG(ALERT, "Fusa3hmFilterImplementation saved state does not fit the profile, starting cold: " << e.what());
    m_filter->coldStart();
  }
}

bool Fusa3hmFilterImplementation::isInitialized() const {
  try {
    return m_filter && m_filter->isInitialized();
  } catch (...) {
    return false;
  }
}

void Fusa3hmFilterImplementation::updateStatus(uint32_t& status) const {
  // Only the bit 0x2 follows the validity of the last output; the other status bits are kept.
  if (m_output.validity)
    status |= 0x2u;
  else
    status &= ~0x2u;
}

void Fusa3hmFilterImplementation::saveState(SettingsFile& tree) {
  try {
    // Cleared before the check, so a filter that is not initialized leaves an empty tree, which
    // the constructor takes as a cold start.
    tree.clear(std::string());
    if (!m_filter || !m_filter->isInitialized()) return;
    m_filter->saveState(tree.subTree("state"));
    tree.setSetting("device.qObjectAlign", Variant(m_qObjectAlign));
    tree.setSetting("device.qHeading", Variant(m_qHeading));
  } catch (const std::exception& e) {
    JLOG(ERROR, "Fusa3hmFilterImplementation::saveState failed: " << e.what());
    // Drops what was written before the failure, so that no half-saved state can be loaded later.
    tree.clear(std::string());
  }
}

void Fusa3hmFilterImplementation::failedStep(const char* what, ZvDataPacket& packet, uint32_t status) {
  // Logs the first of a run of failures only; the next good step clears m_failing.
  if (!m_failing) JLOG(ERROR, "Fusa3hmFilterImplementation::oneStep filter restarted: " << what);
  m_failing = true;
  try {
    // A failing restart is swallowed because this runs inside the catch handlers of oneStep, and
    // the packet must still lose its valid bit.
    m_filter->coldStart();
  } catch (...) {
  }
  m_output.validity = false;
  ZvDataPacket_setStatus(&packet, status & ~0x2u);
}

void Fusa3hmFilterImplementation::oneStep(ZvDataPacket& packet, ZvResetMethod method) {
  // Taken before the try block because the handlers need it too.
  const uint32_t status = ZvDataPacket_status(&packet);
  try {
    Fusa3hmFilterInput& in = m_input;
    in.clipFlags.flags = Fusa3hmClipFlags::fromStatus(status, ZvDataPacket_containsDetailedStatus(&packet) != 0);
    Vector3 mag(0.0, 0.0, 0.0);
    if (ZvDataPacket_calibratedMagneticField(&packet, &mag) && finiteVec3(mag)) {
      in.mag = mag;
      in.validMag = true;
      m_lastMag = mag;
    } else {
      // Without a usable field the last good one is repeated and marked invalid, so the filter
      // input holds finite numbers.
      in.mag = m_lastMag;
      in.validMag = false;
    }
    in.interpSample = false;

    const int64_t counter = packet.sampleCounter;
    // The first packet counts as one sample. Later ones count the samples since the last accepted
    // packet: counter 100 followed by 103 gives d = 3, which at 100 Hz is a dt of 0.03 s.
    const int64_t d = m_lastSampleCounter < 0 ? 1 : counter - m_lastSampleCounter;
    if (d <= 0) {
      // A repeated or reordered packet: no step.
      if (!m_counterRefused)
        JLOG(ALERT, "Fusa3hmFilterImplementation: sample counter " << counter << " does not follow "
                                                                   << m_lastSampleCounter << "; packets skipped");
      m_counterRefused = true;
      return;
    }
    m_counterRefused = false;
    const double dt = static_cast<double>(d) / static_cast<double>(m_updateRate);
    ZvSdiData sdi;
    if (!ZvDataPacket_containsSdiData(&packet)) {
      Vector3 acc, gyr;
      const bool readAcc = ZvDataPacket_calibratedAcceleration(&packet, &acc) != 0;
      const bool readGyr = ZvDataPacket_calibratedGyroscopeData(&packet, &gyr) != 0;
      // Items too short to read still count as calibrated data (and are read as zero).
      if (!(readAcc && readGyr) && !ZvDataPacket_containsCalibratedData(&packet)) return;
      if (!finiteVec3(acc) || !finiteVec3(gyr)) {
        ZvDataPacket_setStatus(&packet, status & ~0x2u);
        return;
      }
      Quaternion dq;
      Vector3 dv;
      // Turns the calibrated rates into a rotation and velocity increment over dt, the same form
      // that packets with SDI data carry. The increment is also stored in the packet.
      sdiDelta(acc, gyr, dq, dv, dt);
      if (!finiteUnit(dq) || !finiteVec3(dv)) {
        ZvDataPacket_setStatus(&packet, status & ~0x2u);
        return;
      }
      sdi.dq = dq;
      sdi.dv = ZvVector3(dv[0], dv[1], dv[2]);
      ZvDataPacket_setSdiData(&packet, &sdi);
    } else {
      ZvDataPacket_sdiData(&packet, &sdi);
      if (!finiteUnit(sdi.dq) && !(std::isfinite(sdi.dq.w) && sdi.dq.w != 0.0)) {
        ZvDataPacket_setStatus(&packet, status & ~0x2u);
        return;
      }
      if (!finiteVec3(sdi.dv)) {
        ZvDataPacket_setStatus(&packet, status & ~0x2u);
        return;
      }
    }
    // Moved only when the increments are accepted. A packet refused above leaves it alone, so the
    // next good packet spans the gap with a larger dt.
    m_lastSampleCounter = counter;
    in.sdi.dq = sdi.dq;
    in.sdi.dv = Vector3(sdi.dv.storage[0], sdi.dv.storage[1], sdi.dv.storage[2]);
    in.sdi.T = dt;

    m_filter->singleStep(in, m_output);
    // Data far outside the sensors' range can drive the filter to values that are not
    // finite: that is a failed step, not a result.
    if (!finiteUnit(m_output.q_ls) || !finiteVec3(m_output.freeAcc)) {
      failedStep("the filter result is not finite", packet, status);
      return;
    }
    m_failing = false;
    // Must run before the free acceleration is rotated, since a reset in this packet changes the
    // heading and alignment used there.
    const Quaternion q = doOrientationResets(m_output.q_ls, method);
    ZvDataPacket_setOrientationQuaternion(&packet, &q, 0);
    rotateAndUpdateFreeAccAndCal(packet, m_output.freeAcc);
    ZvDataPacket_setStatus(&packet, m_output.validity ? (status | 0x2u) : (status & ~0x2u));
  } catch (const std::exception& e) {
    failedStep(e.what(), packet, status);
  } catch (...) {
    failedStep("unknown failure", packet, status);
  }
}

Quaternion Fusa3hmFilterImplementation::doOrientationResets(const Quaternion& q, ZvResetMethod method) {
  // Method 1 resets the heading, 3 the object alignment and 4 both; other values only apply the
  // stored rotations.
  const int m = static_cast<int>(method);
  const bool usable = finiteUnit(q);
  if (usable && (m == 3 || m == 4)) {
    Quaternion o;
    if (recalcObject(q, o)) {
      m_qObjectAlign = o;
      if (m_spex) m_spex->setObjectAlignment(matrixOf(o));
    }
  }
  // Formed after the alignment may have changed, so with method 4 the heading is taken from the
  // newly aligned orientation.
  const Quaternion r = quatMul(q, m_qObjectAlign);
  if (usable && (m == 1 || m == 4)) {
    Quaternion h;
    if (recalcHeading(r, h)) {
      m_qHeading = h;
      // h.z is the sine of half the angle, so this is the inverse of the constructor's conversion.
      // The clamp keeps rounding slightly beyond 1 from giving NaN.
      if (m_spex) m_spex->setHeadingOffset(2.0 * std::asin(std::max(-1.0, std::min(1.0, h.z))));
    }
  }
  return quatMul(m_qHeading, r);
}

void Fusa3hmFilterImplementation::rotateAndUpdateFreeAccAndCal(ZvDataPacket& packet, const Vector3& freeAcc) const {
  // Without the top option bit the free acceleration goes out as the filter gave it and the
  // calibrated data stay in the sensor frame.
  if (!(m_options & 0x80000000u)) {
    ZvDataPacket_setFreeAcceleration(&packet, &freeAcc);
    return;
  }
  Vector3 a;
  geo::store(a, geo::rotate(m_qHeading, geo::v3(freeAcc)));
  ZvDataPacket_setFreeAcceleration(&packet, &a);
  Vector3 v;
  if (ZvDataPacket_containsCalibratedData(&packet)) {
    ZvDataPacket_calibratedGyroscopeData(&packet, &v);
    // The output orientation has the alignment as its right factor, so sensor vectors need its
    // inverse to match the object frame.
    geo::store(v, geo::rotateInv(m_qObjectAlign, geo::v3(v)));
    ZvDataPacket_setCalibratedGyroscopeData(&packet, &v);
    ZvDataPacket_calibratedAcceleration(&packet, &v);
    geo::store(v, geo::rotateInv(m_qObjectAlign, geo::v3(v)));
    ZvDataPacket_setCalibratedAcceleration(&packet, &v);
  }
  if (ZvDataPacket_containsCalibratedMagneticField(&packet)) {
    ZvDataPacket_calibratedMagneticField(&packet, &v);
    geo::store(v, geo::rotateInv(m_qObjectAlign, geo::v3(v)));
    ZvDataPacket_setCalibratedMagneticField(&packet, &v);
  }
}

namespace fusa3hm {
namespace {

// The caller receives a new object through a raw pointer; an exception from the constructor passes
// through to it.
AbstractFilter* createFusa3hmFilter(const filterframe::ProfileRegistry& profiles, Spex* record, int updateRate,
                                    const ZvString& profile, const SettingsFile& userSettings,
                                    const SettingsFile& savedState) {
  return new Fusa3hmFilterImplementation(profiles, record, updateRate, profile, userSettings, savedState);
}

}  // namespace

// The extern is needed because a const at namespace scope would otherwise have internal linkage.
extern const filterframe::LibraryTraits kFusa3hmTraits = {
    "fusa3hm", "FUSA-3hm", "0.1", 0, 1, 0, 'H', 0, 1, {0xb40000, 0xb20000}, 2, {"FUSA", nullptr},
    createFusa3hmFilter, nullptr, nullptr,
};

}  // namespace fusa3hm

namespace filterframe {
const LibraryTraits& libraryTraits() { return fusa3hm::kFusa3hmTraits; }
}  // namespace filterframe

}  // namespace zorvek
