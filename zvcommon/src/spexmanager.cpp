/*
 * Picks the record class that matches a version number and then works through the common Spex
 * base. Loading runs in one direction: the version byte is taken from a small local head,
 * makeRecord builds the matching object, that object loads the whole block, and only then does it
 * replace the current record. The accessors keep no field data of their own and ask the current
 * record at each call; some split a 16-bit word into two bytes.
 */
#include "spexmanager.h"

#include "spex3.h"
#include "spex4.h"
#include "spex5.h"
#include "spex6.h"

namespace {

// Null stands for an unsupported version, which both initialize methods turn into false. A new
// record version needs a case here before it can be loaded.
std::unique_ptr<zorvek::Spex> makeRecord(int version) {
  switch (version) {
    case 3: return std::unique_ptr<zorvek::Spex>(new zorvek::Spex3);
    case 4: return std::unique_ptr<zorvek::Spex>(new zorvek::Spex4);
    case 5: return std::unique_ptr<zorvek::Spex>(new zorvek::Spex5);
    case 6: return std::unique_ptr<zorvek::Spex>(new zorvek::Spex6);
    default: return nullptr;
  }
}

constexpr int kVersionOffset = 29;

// A version word of 0x0602 gives 6 as the major part and 2 as the minor part.
inline uint8_t highByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
inline uint8_t lowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }

}  // namespace

SpexManager::SpexManager() : m_spex(new zorvek::Spex) {}

SpexManager::~SpexManager() = default;

bool SpexManager::initialize(int version) {
  std::unique_ptr<zorvek::Spex> record = makeRecord(version);
  if (!record) return false;
  m_spex = std::move(record);
  return true;
}

bool SpexManager::initializeFromBuffer(const unsigned char* data, int size, bool decode) {
  if (!data || size <= kVersionOffset) return false;
  unsigned char head[kVersionOffset + 1];
  // Only the 30 bytes up to the version are unscrambled, into a local copy. The record gets the
  // untouched data with the same decode flag and must not be handed decoded bytes as well.
  if (decode)
    codeSpex(data, head, kVersionOffset + 1, 0);
  else
    std::memcpy(head, data, kVersionOffset + 1);
  std::unique_ptr<zorvek::Spex> record = makeRecord(head[kVersionOffset]);
  if (!record) return false;
  record->initializeFromBuffer(data, size, decode);
  m_spex = std::move(record);
  return true;
}

int SpexManager::getEncryptedSpexData(unsigned char* out) { return m_spex->getEncryptedSpexData(out); }

void SpexManager::codeSpex(const void* src, void* dst, int length, int start) {
  zorvek::Spex::codeSpex(src, dst, length, start);
}

unsigned char* SpexManager::getPagePtr(int page) {
  unsigned char* data = m_spex->pointerToData();
  if (!data || page < 1 || page > zorvek::Spex::kBlockSize / zorvek::Spex::kPageSize) return nullptr;
  // Pages count from 1: page 1 has offset 0, page 3 has offset 2 * kPageSize.
  return data + (page - 1) * zorvek::Spex::kPageSize;
}

bool SpexManager::hasPage5() const { return m_spex->dataSize() >= zorvek::Spex::kBlockSize; }

uint8_t SpexManager::fusaScenarioType() const { return lowByte(m_spex->fusaScenario()); }
uint8_t SpexManager::fusaScenarioVersion() const { return highByte(m_spex->fusaScenario()); }

uint64_t SpexManager::deviceId() const {
  // A record with neither number also ends up at serialNumber(), so hasDeviceId and
  // hasSerialNumber tell what the result means.
  return m_spex->hasDeviceId() ? uint64_t(m_spex->deviceId()) : m_spex->serialNumber();
}
bool SpexManager::hasDeviceId() const { return m_spex->hasDeviceId(); }
bool SpexManager::hasSerialNumber() const { return m_spex->hasSerialNumber(); }

uint8_t SpexManager::hardwareVersionMajor() const { return highByte(m_spex->hardwareVersion()); }
uint8_t SpexManager::hardwareVersionMinor() const { return lowByte(m_spex->hardwareVersion()); }
uint8_t SpexManager::ktsVersionMajor() const { return highByte(m_spex->ktsVersion()); }
uint8_t SpexManager::ktsVersionMinor() const { return lowByte(m_spex->ktsVersion()); }
uint8_t SpexManager::gpsPrintHardwareVersionMajor() const {
  return highByte(m_spex->gpsPrintHardwareVersion());
}
uint8_t SpexManager::gpsPrintHardwareVersionMinor() const {
  return lowByte(m_spex->gpsPrintHardwareVersion());
}
uint8_t SpexManager::gpsConfigurationSettingsVersionMajor() const {
  return highByte(m_spex->gpsConfigurationSettingsVersion());
}
uint8_t SpexManager::gpsConfigurationSettingsVersionMinor() const {
  return lowByte(m_spex->gpsConfigurationSettingsVersion());
}
uint8_t SpexManager::bomVersionMajor() const { return highByte(m_spex->bomVersion()); }
uint8_t SpexManager::bomVersionMinor() const { return lowByte(m_spex->bomVersion()); }

// The forwarding column is pasted onto the macro name: N generates nothing, G the has-function and
// getter, GS the setter too. A field whose has-function is written by hand above, such as
// deviceId, cannot be G or GS, since it would then be defined twice.
#define ZV_SPEXMANAGER_DEFINE(name, Name, kind, forwarding) ZV_SPEXMANAGER_DEFINE_##forwarding(name, Name)
#define ZV_SPEXMANAGER_DEFINE_N(name, Name)
#define ZV_SPEXMANAGER_DEFINE_G(name, Name)                                                \
  bool SpexManager::has##Name() const { return m_spex->has##Name(); }                      \
  zorvek::Spex::Kind_##name::type SpexManager::name() const { return m_spex->name(); }
#define ZV_SPEXMANAGER_DEFINE_GS(name, Name)                                               \
  ZV_SPEXMANAGER_DEFINE_G(name, Name)                                                      \
  void SpexManager::set##Name(zorvek::Spex::Kind_##name::arg value) { m_spex->set##Name(value); }
ZV_SPEX_FIELDS(ZV_SPEXMANAGER_DEFINE)
