// The log file format (".ktb", version 1): a 64-byte header, then records
//   sync 0xA55A (u16), type (u8), reserved (u8), payload length (u32), payload,
//   CRC-32 over type, length and payload (u32).
// File integers are little-endian. Packet items stay as they came from the device
// (big-endian), and so do the settings records that the device protocol defines
// (device id, sync settings, profiles, CAN output): they are stored in the message
// layouts. Unknown record types and unknown tags are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvversion.h"

struct ZvDevice;

namespace zvapi {

constexpr uint16_t kLogMajorVersion = 1;
constexpr uint16_t kLogMinorVersion = 0;
constexpr size_t kLogHeaderSize = 64;
constexpr uint16_t kLogSync = 0xA55A;
constexpr size_t kRecordOverhead = 12;  // sync, type, reserved, length, CRC
constexpr uint32_t kMaxDeviceRecord = 1u << 20;
constexpr uint32_t kMaxBlock = 1u << 20;
constexpr uint32_t kMaxOtherRecord = 1u << 20;
constexpr size_t kBlockTarget = 64u << 10;  // a block is written at 64 KiB ...
constexpr int64_t kBlockPeriodMs = 100;     // ... or 100 ms of packets
constexpr uint16_t kNoMaster = 0xFFFF;

enum RecordType : uint8_t { REC_DEVICE = 'D', REC_BLOCK = 'B', REC_EVENT = 'E', REC_TRAILER = 'T' };
enum EventKind : uint8_t { EVT_START = 1, EVT_STOP = 2, EVT_MISSED = 3, EVT_DEVICE = 4 };
enum PacketOrigin : uint8_t { ORIGIN_LIVE = 0, ORIGIN_FLUSHED = 1 };

uint32_t crc32Of(const uint8_t* data, size_t size, uint32_t crc = 0);
// crc32Of, with the bytes copied to `to` on the way (streamed past the cache where the
// vector path takes them: a reader of the copy finds it in memory, not in the cache).
uint32_t crc32Copy(const uint8_t* data, size_t size, uint8_t* to, uint32_t crc = 0);

// Little-endian writer and reader.
class LeWriter {
 public:
  void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void f64(double v);
  void raw(const void* p, size_t n);
  std::vector<uint8_t> bytes;
};

class LeReader {
 public:
  LeReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  size_t remaining() const { return m_size - m_pos; }
  bool ok() const { return m_ok; }
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  double f64();
  // Null (and not ok) when fewer than n bytes are left.
  const uint8_t* take(size_t n);

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

struct LogHeader {
  uint16_t major = kLogMajorVersion;
  uint16_t minor = kLogMinorVersion;
  uint16_t headerSize = kLogHeaderSize;
  uint32_t flags = 0;
  int64_t creationMs = 0;
  ZvVersion interfaceVersion;
};
std::vector<uint8_t> encodeHeader(const LogHeader& h);
// 0, or 320 (not a log file) / 321 (unknown major version).
int decodeHeader(const uint8_t* data, size_t size, LogHeader* out);

// Everything a reader of the file learns of one device.
struct DeviceRecord {
  uint16_t index = 0;
  uint16_t masterIndex = kNoMaster;
  ZvDeviceId id = ZvDeviceId_make(0);
  uint8_t busId = 0xFD;
  std::string portName;
  uint8_t baudCode = 0xFF;
  ZvVersion firmware;
  uint16_t hardware = 0;
  int32_t locationId = 0;
  int32_t updateRate = 0;
  std::vector<ZvOutputConfiguration> output;
  std::vector<std::pair<uint16_t, int32_t>> rates;  // per identifier
  uint32_t optionFlags = 0;
  uint32_t options = 0;  // ZvOption word
  int32_t gnssPlatform = 0;
  ZvFilterProfile onboardProfile;
  std::vector<ZvFilterProfile> onboardProfiles;
  std::string hostProfileName;
  ZvFilterProfile hostProfile;
  std::vector<ZvSyncSetting> sync, supportedSync;
  uint16_t stringType = 0, stringPeriod = 0, stringSkip = 0;
  uint32_t statusFlags = 0;
  ZvQuaternion alignment[2] = {{1, 0, 0, 0}, {1, 0, 0, 0}};
  std::vector<uint8_t> spex;  // scrambled, as the device serves it
  bool legacyMode = false;
  int32_t connectivity = 0;
  std::vector<ZvCanOutputConfiguration> canOutput;
  uint32_t canConfig = 0;
  std::vector<uint32_t> portWords;
};
std::vector<uint8_t> encodeDeviceRecord(const DeviceRecord& r);
bool decodeDeviceRecord(const uint8_t* data, size_t size, DeviceRecord* out);

// One packet of a block.
struct BlockPacket {
  uint16_t device = 0;
  uint8_t origin = ORIGIN_LIVE;
  int64_t sampleCounter = 0;
  int64_t arrivalMs = 0;
  const uint8_t* items = nullptr;
  uint16_t size = 0;
  bool frameRange = false;  // an item is a frame range
};
// Appends one packet to a block payload under construction (after its u32 count).
void appendBlockPacket(LeWriter& w, uint16_t device, uint8_t origin, const ZvDataPacket& p);

// Whether items are well-formed packet items (identifier, size, data ...); with
// frameRange, also whether one of them is a frame range.
inline bool itemsWellFormed(const uint8_t* items, size_t size, bool* frameRange = nullptr) {
  size_t pos = 0;
  bool range = false;
  while (pos < size) {
    if (size - pos < 3) return false;
    range |= ((items[pos] << 8 | items[pos + 1]) & ZV_DID_KIND_MASK) == ZV_DID_FRAME_RANGE;
    const size_t n = items[pos + 2];
    pos += 3;
    if (size - pos < n) return false;
    pos += n;
  }
  if (frameRange) *frameRange = range;
  return true;
}

// Little-endian integers of file bytes.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// A block packet's fixed part: device (u16), origin (u8), sample counter (u64),
// arrival (u64), item bytes (u16).
constexpr size_t kBlockPacketHead = 21;

// The packet whose fixed part starts at head (its items follow it; frameRange unset).
inline BlockPacket blockPacketAt(const uint8_t* head) {
  BlockPacket p;
  p.device = le16(head);
  p.origin = head[2];
  p.sampleCounter = static_cast<int64_t>(le64(head + 3));
  p.arrivalMs = static_cast<int64_t>(le64(head + 11));
  p.size = le16(head + 19);
  p.items = head + kBlockPacketHead;
  return p;
}
// Writes a packet's fixed part (the items it counts follow it).
void putBlockPacketHead(uint8_t* head, uint16_t device, uint8_t origin, int64_t sampleCounter, int64_t arrivalMs,
                        uint16_t size);

// The item layout of the last packet checked: packets of a device mostly repeat it. One
// of the same size whose item heads (identifier, size) are the same bytes has the same
// items; it is checked by comparing the heads at their places instead of the dependent
// walk.
class ItemLayout {
 public:
  // itemsWellFormed(items, size, frameRange); readable: the bytes at items that may be read.
  bool wellFormed(const uint8_t* items, size_t size, size_t readable, bool* frameRange) {
    if (repeats(items, size, readable)) {
      *frameRange = m_frameRange;
      return true;
    }
    if (!itemsWellFormed(items, size, frameRange)) return false;
    m_count = 0;
    m_size = size;
    m_frameRange = *frameRange;
    if (readable <= size) return true;
    for (size_t pos = 0; pos < size; pos += 3 + items[pos + 2]) {
      if (m_count == kMaxItems) {
        m_count = 0;
        break;
      }
      m_at[m_count] = static_cast<uint16_t>(pos);
      m_head[m_count++] = word(items + pos);
    }
    return true;
  }

  // Whether items have the kept layout (and so are well-formed, with its frame range).
  bool repeats(const uint8_t* items, size_t size, size_t readable) const {
    // A head is compared as four bytes: the byte after the last may be read too.
    if (!m_count || size != m_size || readable <= size) return false;
    uint32_t diff = 0;
    for (int k = 0; k < m_count; ++k) diff |= (word(items + m_at[k]) ^ m_head[k]);
    return !(diff & headMask());
  }

  // The bytes that repeats() compares, with the packet's device, origin (0 to 2) and item
  // bytes (19, 20), as bits of a packet's first bytes (bit b of mask[b / 64]) for a
  // packet of stride bytes; false when there is no layout kept or stride exceeds 256.
  bool packetMask(size_t stride, uint64_t mask[4]) const {
    if (!m_count || stride > 256) return false;
    mask[0] = mask[1] = mask[2] = mask[3] = 0;
    auto set = [mask](size_t b) { mask[b / 64] |= uint64_t(1) << (b % 64); };
    for (size_t b : {0, 1, 2, 19, 20}) set(b);
    for (int k = 0; k < m_count; ++k)
      for (size_t b = 0; b < 3; ++b) set(kBlockPacketHead + m_at[k] + b);
    return true;
  }

  // The check of repeats() for a layout of up to four items, held in values of its
  // own (a run's packets are checked against it without reading the layout).
  class Few {
   public:
    explicit Few(const ItemLayout& l) : m_mask(headMask()) {
      m_valid = l.m_count > 0 && l.m_count <= 4;
      for (int k = 0; k < 4; ++k) {
        const int from = k < l.m_count ? k : 0;  // slots past the last repeat the first
        m_at[k] = m_valid ? l.m_at[from] : 0;
        m_head[k] = m_valid ? l.m_head[from] : 0;
      }
    }
    bool valid() const { return m_valid; }
    // items of the layout's size with readable > size.
    bool repeats(const uint8_t* items) const {
      const uint32_t diff = (word(items + m_at[0]) ^ m_head[0]) | (word(items + m_at[1]) ^ m_head[1]) |
                            (word(items + m_at[2]) ^ m_head[2]) | (word(items + m_at[3]) ^ m_head[3]);
      return !(diff & m_mask);
    }

   private:
    uint32_t m_mask;
    bool m_valid;
    uint16_t m_at[4];
    uint32_t m_head[4];
  };

 private:
  static uint32_t word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  // The first three bytes of a word.
  static uint32_t headMask() {
    static constexpr uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0};
    return word(bytes);
  }
  static constexpr int kMaxItems = 12;
  int m_count = 0;  // 0: none kept
  size_t m_size = 0;
  bool m_frameRange = false;
  uint16_t m_at[kMaxItems];
  uint32_t m_head[kMaxItems];
};

// Consecutive packets of a block with one device, origin and item layout: `first`
// and the count - 1 packets after it, each kBlockPacketHead + first.size bytes on
// (with their own sample counters and arrival times, the same frame range).
struct BlockRun {
  BlockPacket first;
  uint32_t count = 0;
  int64_t lastCounter = 0;  // the sample counter of the last
  bool ascending = true;    // no sample counter below the one before it
};

// The packets from data + pos on (at most `most`, each stride bytes on from the one
// before, which starts stride bytes before pos) that repeat its device, origin, item
// bytes and the item heads of `layout` (its layout): how many; last (the sample counter
// of the one before) becomes the last one's and ascending is cleared when a counter is
// below the one before it.
uint32_t followRun(const uint8_t* data, size_t size, size_t pos, size_t stride, uint32_t most,
                   const ItemLayout& layout, int64_t* last, bool* ascending);

// out[k] = first + k * step for k < count (streamed past the cache where the processor
// has 512-bit vectors).
void fillSteps(uint64_t* out, uint64_t first, uint64_t step, size_t count);

// Walks a block payload in runs, calling f(const BlockRun&) for each until it returns
// false; false when the payload is malformed (what came before was delivered).
template <typename F>
bool walkBlockRuns(const uint8_t* data, size_t size, F&& f) {
  if (size < 4) return false;
  const uint32_t count = le32(data);
  size_t pos = 4;
  // Blocks of a station interleave the packets of a few devices.
  ItemLayout layouts[4];
  for (uint32_t i = 0; i < count;) {
    if (size - pos < kBlockPacketHead) return false;
    BlockRun run;
    BlockPacket& p = run.first;
    p = blockPacketAt(data + pos);
    pos += kBlockPacketHead;
    if (size - pos < p.size) return false;
    ItemLayout& layout = layouts[p.device & 3];
    if (!layout.wellFormed(p.items, p.size, size - pos, &p.frameRange)) return false;
    pos += p.size;
    ++i;
    // The packets after it with the same fixed fields and item heads need no walk.
    const size_t stride = kBlockPacketHead + p.size;
    int64_t last = p.sampleCounter;
    bool ascending = true;
    const uint32_t n = 1 + followRun(data, size, pos, stride, count - i, layout, &last, &ascending);
    i += n - 1;
    pos += size_t(n - 1) * stride;
    run.count = n;
    run.lastCounter = last;
    run.ascending = ascending;
    if (!f(static_cast<const BlockRun&>(run))) return true;
  }
  return pos == size;
}

// Walks a block payload, calling f(const BlockPacket&) for each packet until it
// returns false; false when the payload is malformed (what came before was delivered).
template <typename F>
bool walkBlockPackets(const uint8_t* data, size_t size, F&& f) {
  return walkBlockRuns(data, size, [&f](const BlockRun& run) {
    const uint8_t* head = run.first.items - kBlockPacketHead;
    for (uint32_t k = 0; k < run.count; ++k, head += kBlockPacketHead + run.first.size) {
      BlockPacket p = blockPacketAt(head);
      p.frameRange = run.first.frameRange;
      if (!f(static_cast<const BlockPacket&>(p))) return false;
    }
    return true;
  });
}
bool forEachBlockPacket(const uint8_t* data, size_t size, const std::function<bool(const BlockPacket&)>& f);

struct Trailer {
  std::vector<std::pair<uint16_t, uint64_t>> counts;
  int64_t endMs = 0;
};
std::vector<uint8_t> encodeTrailer(const Trailer& t);
bool decodeTrailer(const uint8_t* data, size_t size, Trailer* out);

// A whole record with its framing.
std::vector<uint8_t> frameRecord(uint8_t type, const std::vector<uint8_t>& payload);

// Random access to the bytes of a log.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to n bytes at offset into buf; the count read.
  virtual size_t read(uint64_t offset, uint8_t* buf, size_t n) = 0;
};
std::unique_ptr<ByteSource> memorySource(const uint8_t* data, size_t size);  // borrowed
std::unique_ptr<ByteSource> fileSource(const std::string& path);              // null when unreadable

// Room for the bytes of a whole file, kept from one load to the next. Large files get
// memory aligned for huge pages, so that they fault in a few pages instead of thousands.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();
  // Room for n bytes; what was held is lost when it grows (std::bad_alloc when it cannot).
  void reserve(size_t n);
  uint8_t* data() const { return m_data; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_align = 0;
};

// Reads the records after the header, in file order, through a window of the file. A
// record with a bad CRC or an impossible length is skipped by resynchronising on the
// next sync word whose record checks out; a record cut off at the end of the file ends
// the scan.
class RecordScanner {
 public:
  explicit RecordScanner(ByteSource& source, uint64_t start = kLogHeaderSize);
  // Copies each payload into keep as its CRC is checked: the payload of a record at file
  // offset start + k is at keep.data()[k + 8] (keptOffset()) and stays there. The rest
  // of keep is undefined.
  RecordScanner(ByteSource& source, uint64_t start, FileBytes& keep);
  // The next good record; false at the end. The payload is in the window: valid until
  // the next call.
  bool next(uint8_t* type, const uint8_t** payload, uint32_t* size);
  // Where the last payload next() gave is in keep.
  uint64_t keptOffset() const { return m_keptAt; }
  uint64_t position() const { return m_pos; }
  uint64_t badRecords() const { return m_bad; }
  bool truncatedEnd() const { return m_truncated; }

 private:
  bool ensure(uint64_t offset, size_t n);
  // 1 good, 0 bad, -1 cut off by the end of the file.
  int check(uint64_t offset, uint8_t* type, uint32_t* size);
  const uint8_t* at(uint64_t offset) const { return m_data + (offset - m_base); }
  ByteSource& m_src;
  uint64_t m_pos;
  uint64_t m_bad = 0;
  bool m_truncated = false;
  std::unique_ptr<uint8_t[]> m_buf;  // the window (uninitialised) ...
  size_t m_bufSize = 0;
  uint8_t* m_data = nullptr;         // ... bytes from m_base on ...
  size_t m_have = 0;                 // ... that are read
  uint64_t m_base = 0;
  uint8_t* m_keep = nullptr;         // null: nothing kept
  uint64_t m_start;
  uint64_t m_keptAt = 0;
};

// Reads the device records of a log; 0, 320, 321 or 272 (no device record).
struct LogSummary {
  LogHeader header;
  std::vector<DeviceRecord> devices;
  std::vector<uint64_t> packetCounts;  // per device index, counted in the blocks
  uint64_t blocks = 0, events = 0, badRecords = 0, unknownRecords = 0;
  bool trailer = false;
  Trailer trailerRecord;
};
int readLogSummary(ByteSource& source, bool countPackets, LogSummary* out);

}  // namespace zvapi
