#include "corefilter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "corepipeline.h"
#include "filterframe.h"
#include "fusauserparams.h"
#include "journaller.h"
#include "spex.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvrotation.h"

namespace zorvek {
namespace fusacore {

const char* const kDefaultHardwareType = "A2G4";

namespace {

[[noreturn]] void fail(const char* text) { throw ZvException(ZV_RESULT_ERROR, text, false); }

// The labels of a profile text split at every "/" (empty pieces kept, none for "").
std::vector<std::string> requestedNames(const ZvString& text) {
  std::vector<std::string> names;
  const std::string s = text.c_str();
  if (s.empty()) return names;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find('/', from);
    names.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return names;
    from = at + 1;
  }
}

const char* hardwareFamily(const ZvDeviceId& id) {
  if (ZvDeviceId_isKtb2(&id)) return "KTb2";
  if (ZvDeviceId_isKtc2(&id)) return "KTc2";
  if (ZvDeviceId_isKtaX(&id)) return "LumoSeries";
  if (ZvDeviceId_isKtMark4(&id) || ZvDeviceId_isKtZuva5(&id)) return "MkIV";
  if (ZvDeviceId_isKta6X0(&id)) return "KTa600";
  fail("No hardware parameters found");
}

std::string hardwareKey(const char* family, int major, int minor) {
  char key[96];
  std::snprintf(key, sizeof key, "FUSA.%s.hw%d_%d", family, major, minor);
  return key;
}

// The record's alignment in unit form; a zero or non-finite one is the identity.
ZvQuaternion recordAlignment(const Quaternion& q, const char* what, const char* device) {
  ZvQuaternion out;
  if (!filterframe::usableAlignment(q, out))
    JLOG(ALERT, "Device " << device << ": unusable " << what << " alignment (" << q.w << ", " << q.x << ", " << q.y
                          << ", " << q.z << "), using the identity");
  return out;
}

// The same bits: writing the one into the item the pipeline wrote the other into would
// leave the packet as it is.
bool same(const ZvQuaternion& a, const ZvQuaternion& b) {
  const double x[4] = {a.w, a.x, a.y, a.z}, y[4] = {b.w, b.x, b.y, b.z};
  return std::memcmp(x, y, sizeof x) == 0;
}
bool same(const double* a, const double* b) { return std::memcmp(a, b, 3 * sizeof(double)) == 0; }

void rotate(const ZvQuaternion& q, const ZvQuaternion& v, ZvQuaternion& out) {
  const ZvQuaternion qc{q.w, -q.x, -q.y, -q.z};
  ZvQuaternion t;
  ZvQuaternion_multiply(&q, &v, &t);
  ZvQuaternion_multiply(&t, &qc, &out);
}

}  // namespace

FusaCoreFilterImplementation::FusaCoreFilterImplementation(const filterframe::ProfileRegistry& profiles, Spex* record,
                                                           int sampleRate, const ZvString& profile,
                                                           const SettingsFile& userSettings, const SettingsFile&)
    : m_record(record) {
  if (sampleRate != 400) fail("Only 400 Hz SDI data allowed for fusacore");
  if (!record) fail("No device record");
  const SettingsFile& tree = profiles.tree();

  // User parameters: the profile tree's, overridden by the caller's.
  const SettingsFile userTree = filterframe::mergedUserSettings(tree, userSettings);
  FusaUserParams user;
  user.readFromFile(userTree, "");

  // Device id.
  const int version = record->hardwareVersion();
  const uint64_t number = record->hasDeviceId() ? uint64_t(record->deviceId()) : uint64_t(record->serialNumber());
  char productCode[24] = {};
  if (const unsigned char* pc = record->productCode()) std::memcpy(productCode, pc, 20);
  const ZvDeviceId id = ZvDeviceId_make(number, productCode, uint16_t(version));
  ZvString deviceText;
  ZvDeviceId_toString(&id, &deviceText);

  const filterframe::ProfileEntry* entry = filterframe::findProfiles(profiles.index(), id);
  if (!entry) fail("No profiles available for device");

  // The requested additional and heading profiles; a later match replaces an earlier one.
  const std::vector<std::string> names = requestedNames(profile);
  SettingsFile additional, heading;
  const ZvFilterProfileArray& records = entry->second;
  for (ZvSize i = 0; i < records.count(); ++i) {
    const std::string label = records[i].label;
    bool requested = false;
    for (const std::string& n : names) requested = requested || n == label;
    if (!requested) continue;
    const std::string base = "FUSA." + label + ".fv1_0";
    const std::string kind = tree.setting(base + ".gp.kind").toStdString();
    if (kind == "additional")
      additional = tree.subTree(base);
    else if (kind == "heading")
      heading = tree.subTree(base);
  }

  // The hardware parameter set of the family, the nearest version at or below the device's.
  const char* family = hardwareFamily(id);
  int major = (version >> 8) & 0xFF, minor = version & 0xFF;
  std::string key = hardwareKey(family, major, minor);
  while (!tree.hasSubTree(key, false)) {
    if (minor > 0)
      --minor;
    else if (major <= 1)
      fail("No hardware parameters found");
    else
      --major;
    key = hardwareKey(family, major, minor);
  }
  const SettingsFile hwTree(tree.subTree(key));

  ZvString hwType;
  findHardwareTypeC(productCode, &hwType);
  const std::string type = *hwType.c_str() ? hwType.c_str() : kDefaultHardwareType;

  const SettingsFile baseTree(tree.subTree("FUSA.responsive.fv1_0"));
  m_pipeline.reset(new FusaCorePipeline(user, hwTree, type, baseTree, additional, heading));

  m_sensorAlignment = recordAlignment(record->quatRotSensor(), "sensor", deviceText.c_str());
  m_localAlignment = recordAlignment(record->quatRotLocal(), "local", deviceText.c_str());
  m_alignments.object = m_sensorAlignment;
  m_alignments.heading = m_localAlignment;
}

FusaCoreFilterImplementation::~FusaCoreFilterImplementation() {}

void FusaCoreFilterImplementation::oneStep(ZvDataPacket& packet, ZvResetMethod resetMethod) {
  ZvSdiData sdi;
  // Reading the increments fails without both of them.
  const bool read = ZvDataPacket_sdiData(&packet, &sdi) != 0;
  if ((read || ZvDataPacket_containsSdiData(&packet)) && !ZvDataPacket_containsRawData(&packet)) {
    // The aligned increments and the outputs in one rewrite of the packet's items: the
    // bytes of writing the increments, running the pipeline on the packet and writing
    // the framed outputs over its own.
    if (read) {
      ZvQuaternion dq, dv;
      rotate(m_sensorAlignment, sdi.dq, dq);
      rotate(m_sensorAlignment, ZvQuaternion{0, sdi.dv.storage[0], sdi.dv.storage[1], sdi.dv.storage[2]}, dv);
      FusaCorePacketItems items;
      const ZvReal dqValues[4] = {dq.w, dq.x, dq.y, dq.z}, dvValues[3] = {dv.x, dv.y, dv.z};
      items.add(static_cast<ZvDataIdentifier>(ZV_DID_DELTA_Q | ZV_FORMAT_FLOAT64), dqValues, 4);
      items.add(static_cast<ZvDataIdentifier>(ZV_DID_DELTA_V | ZV_FORMAT_FLOAT64), dvValues, 3);
      sdi.dq = ZvQuaternion{dqValues[0], dqValues[1], dqValues[2], dqValues[3]};
      sdi.dv = ZvVector3(dvValues[0], dvValues[1], dvValues[2]);
      if (!m_pipeline->process(packet, sdi)) {
        items.writeTo(packet);
        return;
      }
      if (m_pipeline->output.filterValid) {
        ZvReal a[3];
        ZvQuaternion_rotateVector(&m_localAlignment, m_pipeline->output.freeAcc_l.data, a);
        const ZvQuaternion q = doOrientationResets(m_pipeline->output.q_ls, resetMethod);
        m_pipeline->addOutputItems(items, q, a);
        items.writeTo(packet);
        return;
      }
      m_pipeline->addOutputItems(items, ZvQuaternion{}, nullptr);
      items.writeTo(packet);
      frameOutputsAsRead(packet, resetMethod);
      return;
    }
    ZvQuaternion dq, dv;
    rotate(m_sensorAlignment, sdi.dq, dq);
    rotate(m_sensorAlignment, ZvQuaternion{0, sdi.dv.storage[0], sdi.dv.storage[1], sdi.dv.storage[2]}, dv);
    const ZvVector3 dvOut(dv.x, dv.y, dv.z);
    ZvDataPacket_setOrientationIncrement(&packet, &dq);
    ZvDataPacket_setVelocityIncrement(&packet, &dvOut);
  }
  // In place: the pipeline reads the packet before it writes its outputs into it, and
  // leaves a packet it refuses as it came.
  if (!m_pipeline->step(packet, packet)) return;
  frameOutputsAsRead(packet, resetMethod);
}

void FusaCoreFilterImplementation::frameOutputsAsRead(ZvDataPacket& packet, ZvResetMethod resetMethod) {
  // The outputs the pipeline wrote (a valid sample) are written again only when the local
  // alignment or a reset changes them.
  const bool written = m_pipeline->output.filterValid;
  if (ZvDataPacket_containsFreeAcceleration(&packet)) {
    ZvVector3 a;
    ZvDataPacket_freeAcceleration(&packet, &a);
    ZvVector3 rotated;
    ZvQuaternion_rotateVector(&m_localAlignment, a.storage, rotated.storage);
    if (!written || !same(rotated.storage, a.storage)) ZvDataPacket_setFreeAcceleration(&packet, &rotated);
  }
  if (ZvDataPacket_containsOrientation(&packet)) {
    ZvQuaternion q;
    ZvDataPacket_orientationQuaternion(&packet, &q, 0);
    const ZvQuaternion out = doOrientationResets(q, resetMethod);
    if (!written || !same(out, q)) ZvDataPacket_setOrientationQuaternion(&packet, &out, 0);
  }
}

ZvQuaternion FusaCoreFilterImplementation::doOrientationResets(const ZvQuaternion& q, ZvResetMethod resetMethod) {
  if (filterframe::applyOrientationReset(q, resetMethod, m_alignments) == filterframe::ResetAction::Store) {
    m_record->setQuatRotLocal(Quaternion(m_alignments.heading));
    m_record->setQuatRotSensor(Quaternion(m_alignments.object));
  }
  return filterframe::alignedOrientation(q, m_alignments);
}

void FusaCoreFilterImplementation::saveState(SettingsFile& state) { state.clear(std::string()); }

bool FusaCoreFilterImplementation::isInitialized() const { return m_pipeline->isInitialized(); }

void FusaCoreFilterImplementation::setNoRotationDuration(uint16_t duration) {
  m_pipeline->setNoRotationDuration(duration);
}

}  // namespace fusacore
}  // namespace zorvek
