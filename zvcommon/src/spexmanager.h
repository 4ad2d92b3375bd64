// Holds the device-specification record of one device: recognises the version of a
// block read from the device, owns the record made from it, forwards its field
// accessors and gives the block scrambled again for storing.
#pragma once

#include <cstdint>
#include <memory>

#include "spex.h"

class SpexManager {
 public:
  // Starts with the record of no version (a plain zorvek::Spex).
  SpexManager();
  virtual ~SpexManager();
  SpexManager(const SpexManager&) = delete;
  SpexManager& operator=(const SpexManager&) = delete;

  // The current record, never null; valid until the next initialize,
  // initializeFromBuffer or destruction.
  zorvek::Spex* spex() const { return m_spex.get(); }

  // Versions 3 to 6: a new blank record of that version becomes current. Any other
  // version: false, the current record stays.
  bool initialize(int version);
  // Reads the version byte (offset 29, unscrambled first when decode) and loads the
  // block into a new record of that version. False, keeping the current record, for
  // an unknown version or fewer than 30 bytes.
  bool initializeFromBuffer(const unsigned char* data, int size, bool decode);
  int getEncryptedSpexData(unsigned char* out);
  static void codeSpex(const void* src, void* dst, int length, int start);

  // First byte of page 1 to 5; null for another page number or a record without data.
  unsigned char* getPagePtr(int page);
  // The whole block including page 5 was loaded (or made by initialize).
  bool hasPage5() const;

  uint8_t fusaScenarioType() const;
  uint8_t fusaScenarioVersion() const;
  // The 32-bit device id where the version has one, else the 64-bit serial number.
  uint64_t deviceId() const;
  bool hasDeviceId() const;
  bool hasSerialNumber() const;
  uint8_t hardwareVersionMajor() const;
  uint8_t hardwareVersionMinor() const;
  uint8_t ktsVersionMajor() const;
  uint8_t ktsVersionMinor() const;
  uint8_t gpsPrintHardwareVersionMajor() const;
  uint8_t gpsPrintHardwareVersionMinor() const;
  uint8_t gpsConfigurationSettingsVersionMajor() const;
  uint8_t gpsConfigurationSettingsVersionMinor() const;
  uint8_t bomVersionMajor() const;
  uint8_t bomVersionMinor() const;

  // Forwarded accessors of the record; other setters are reached through spex().
#define ZV_SPEXMANAGER_DECLARE(name, Name, kind, forwarding) ZV_SPEXMANAGER_DECLARE_##forwarding(name, Name)
#define ZV_SPEXMANAGER_DECLARE_N(name, Name)
#define ZV_SPEXMANAGER_DECLARE_G(name, Name) \
  virtual bool has##Name() const;            \
  virtual zorvek::Spex::Kind_##name::type name() const;
#define ZV_SPEXMANAGER_DECLARE_GS(name, Name) \
  ZV_SPEXMANAGER_DECLARE_G(name, Name)        \
  virtual void set##Name(zorvek::Spex::Kind_##name::arg value);
  ZV_SPEX_FIELDS(ZV_SPEXMANAGER_DECLARE)

 private:
  std::unique_ptr<zorvek::Spex> m_spex;
};
