// The frame protocol shared by the host side and the simulated devices: the stream
// parser that cuts frames and sentence lines out of the received bytes, and the
// payload layouts of the message set (all numbers big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvmessage.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"
#include "zvtypes/zvversion.h"

namespace zvapi {

// Message ids.
enum : uint8_t {
  MID_REQ_DEVICE_ID = 0x00,
  MID_GOTO_MEASUREMENT = 0x10,
  MID_REQ_SUPPORTED_RATES = 0x0E,
  MID_REQ_FIRMWARE = 0x12,
  MID_BAUD_RATE = 0x18,
  MID_REQ_PRODUCT_CODE = 0x1C,
  MID_REQ_HARDWARE_VERSION = 0x1E,
  MID_NO_ROTATION = 0x22,
  MID_SYNC_SETTINGS = 0x2C,
  MID_SUPPORTED_SYNC_SETTINGS = 0x2E,
  MID_GOTO_CONFIG = 0x30,
  MID_LIVE_DATA = 0x36,
  MID_BUFFERED_DATA = 0x38,
  MID_WAKEUP = 0x3E,
  MID_RESET = 0x40,
  MID_ERROR = 0x42,
  MID_REINITIALIZE = 0x44,
  MID_RESTORE_FACTORY_DEFAULTS = 0x4C,
  MID_RESTORE_COMMUNICATION = 0x4E,
  MID_UTC_TIME = 0x60,
  MID_LOCATION_ID = 0x62,
  MID_FILTER_PROFILES = 0x64,
  MID_ALIGNMENT = 0x66,
  MID_PORT_CONFIGURATION = 0x7C,
  MID_OPTION_FLAGS = 0x84,
  MID_GNSS_PLATFORM = 0x86,
  MID_STRING_OUTPUT_MODE = 0x8E,
  MID_SPEX_READ = 0x90,
  MID_SPEX_BLOCK_WRITE = 0x96,
  MID_RESET_ORIENTATION = 0xA4,
  MID_OUTPUT_CONFIGURATION = 0xC0,
  MID_MAPPING_RESULT = 0xDE,
  MID_RADIO_CHANNEL = 0xB0,
  MID_UNIT_LIST = 0xB2,
  MID_ACCEPT_UNIT = 0xB4,
  MID_UNIT_EVENT = 0xB6,
  MID_BATTERY_LEVEL = 0xB8,
  MID_SIGNAL_STRENGTH = 0xBA,
  MID_CAN_OUTPUT = 0xE6,
  MID_CAN_CONFIGURATION = 0xE8
};

// Sub-commands of MID_FILTER_PROFILES.
enum : uint8_t { PROFILES_LIST = 0, PROFILES_SELECT = 1, PROFILES_REPLACE = 2 };

// Error codes of MID_ERROR (ours).
enum : uint8_t {
  DEVICE_ERROR_UNKNOWN_MESSAGE = 0x03,
  DEVICE_ERROR_BAD_DATA = 0x04,
  DEVICE_ERROR_NOT_IN_CONFIG = 0x05,
  DEVICE_ERROR_REFUSED = 0x06
};

// Cuts the received bytes into frames (preamble 0xFA) and, where allowed, sentence
// lines ("$...\n"). A frame with a bad checksum is dropped by skipping its first 0xFA
// and searching again from the byte after it; such frames are counted. Frames of up to
// 65535 data bytes are waited for, except that right after a bad checksum a start whose
// claimed length has not arrived yields to a complete good frame behind it.
class FrameParser {
 public:
  struct Item {
    bool isFrame;
    std::vector<uint8_t> bytes;  // the whole frame or the line with its end of line
  };
  void setSentences(bool on) { m_sentences = on; }
  // Appends bytes and moves every complete item to out.
  void feed(const uint8_t* data, size_t size, std::vector<Item>& out);
  uint64_t badFrames() const { return m_badFrames; }
  uint64_t skippedBytes() const { return m_skipped; }

 private:
  std::vector<uint8_t> m_buffer;
  bool m_sentences = false;
  bool m_resync = false;  // since a bad checksum, until the next good frame
  uint64_t m_badFrames = 0;
  uint64_t m_skipped = 0;
};

// Frame helpers.
void makeFrame(ZvMessage* m, uint8_t busId, uint8_t mid, const uint8_t* data = nullptr, size_t size = 0);
inline void makeFrame(ZvMessage* m, uint8_t busId, uint8_t mid, const std::vector<uint8_t>& data) {
  makeFrame(m, busId, mid, data.data(), data.size());
}
std::vector<uint8_t> frameData(const ZvMessage* m);

// Big-endian writers and readers over byte vectors.
class Writer {
 public:
  void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f32(float v);
  void raw(const void* p, size_t n);
  std::vector<uint8_t> bytes;
};
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}
  size_t remaining() const { return m_pos <= m_size ? m_size - m_pos : 0; }
  bool ok() const { return m_ok; }
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  float f32();
  void raw(void* p, size_t n);

 private:
  bool take(size_t n);
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Payload layouts of the message set.
void putDeviceId(Writer& w, const ZvDeviceId& id);  // 40 bytes
ZvDeviceId getDeviceId(Reader& r);
void putVersion(Writer& w, const ZvVersion& v);  // 5 x int32
ZvVersion getVersion(Reader& r);
void putSyncSetting(Writer& w, const ZvSyncSetting& s);  // 18 bytes
ZvSyncSetting getSyncSetting(Reader& r);
constexpr size_t kSyncSettingSize = 18;
void putTimeInfo(Writer& w, const ZvTimeInfo& t);  // 14 bytes
ZvTimeInfo getTimeInfo(Reader& r);
void putCanOutput(Writer& w, const ZvCanOutputConfiguration& c);  // 14 bytes
ZvCanOutputConfiguration getCanOutput(Reader& r);
constexpr size_t kCanOutputSize = 14;
void putProfile(Writer& w, const ZvFilterProfile& p);  // 72 bytes
ZvFilterProfile getProfile(Reader& r);
constexpr size_t kProfileSize = 72;

// Output configuration entries (u16 identifier, u16 frequency).
std::vector<uint8_t> encodeOutputConfiguration(const ZvOutputConfigurationArray& config);
bool decodeOutputConfiguration(const uint8_t* data, size_t size, ZvOutputConfigurationArray* out);

}  // namespace zvapi
