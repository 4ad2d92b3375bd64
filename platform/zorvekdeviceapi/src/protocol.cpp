/*
 * Cuts a received byte stream into checked frames and text lines, and converts records to and from
 * their big-endian payloads. The parser keeps unfinished input between calls, so frames may arrive
 * in pieces of any size. Each put function has a get function that must read the same fields in
 * the same order and widths, as the payload carries no field names. Readers remember a shortage
 * instead of stopping, so a whole record can be read first and ok() asked once afterwards.
 */
#include "protocol.h"

#include <cstring>

namespace zvapi {

namespace {
// A complete standard-length frame with a right checksum starts at pos.
bool shortFrameAt(const uint8_t* b, size_t n, size_t pos) {
  // Five bytes are the smallest frame: preamble, bus id, message id, length and checksum. The
  // caller keeps pos below n, so the subtraction cannot wrap.
  if (n - pos < 5 || b[pos + 3] == ZV_MESSAGE_EXTENDED_LENGTH) return false;
  const size_t total = 4 + size_t(b[pos + 3]) + 1;
  if (n - pos < total) return false;
  uint8_t sum = 0;
  // The sum leaves out the preamble but takes in the checksum, and must come to 0 modulo 256. For
  // FA FF 30 00 D1 it is FF + 30 + 00 + D1 = 0x200, which leaves 0.
  for (size_t i = pos + 1; i < pos + total; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return sum == 0;
}
}  // namespace

void FrameParser::feed(const uint8_t* data, size_t size, std::vector<Item>& out) {
  m_buffer.insert(m_buffer.end(), data, data + size);
  const size_t n = m_buffer.size();
  // This pointer holds for the whole loop because the buffer is only erased from after it.
  const uint8_t* b = m_buffer.data();
  size_t pos = 0;
  while (pos < n) {
    // A '$' starts an item only while sentences are on; otherwise it is skipped like any stray
    // byte.
    if (b[pos] != ZV_MESSAGE_PREAMBLE && !(m_sentences && b[pos] == '$')) {
      ++pos;
      ++m_skipped;
      continue;
    }
    if (b[pos] == '$') {
      const void* nl = std::memchr(b + pos, '\n', n - pos);
      if (!nl) {
        // The limit counts only while no newline has been found. Dropping the '$' lets the search
        // go on in the bytes after it.
        if (n - pos > 512) {  // no sentence is that long: not one
          ++pos;
          ++m_skipped;
          continue;
        }
        break;
      }
      const size_t end = static_cast<const uint8_t*>(nl) - b + 1;
      out.push_back(Item{false, std::vector<uint8_t>(b + pos, b + end)});
      pos = end;
      continue;
    }
    // The length byte is the fourth, so nothing can be decided before it is there.
    if (n - pos < 4) break;
    size_t length = b[pos + 3], header = 4;
    if (length == ZV_MESSAGE_EXTENDED_LENGTH) {
      if (n - pos < 6) break;
      // The extended length follows in two bytes, high one first: 01 2C gives 300 data bytes and a
      // total of 6 + 300 + 1 = 307.
      length = (size_t(b[pos + 4]) << 8) | b[pos + 5];
      header = 6;
    }
    const size_t total = header + length + 1;
    if (n - pos < total) {
      if (!m_resync) break;  // a long frame still arriving
      // Just after a damaged frame, a false start (a 0xFA inside it) would hold every
      // frame behind it until its claimed length has arrived: give up on it when a
      // complete frame with a right checksum follows.
      size_t next = pos + 1;
      while (next < n && !(b[next] == ZV_MESSAGE_PREAMBLE && shortFrameAt(b, n, next))) ++next;
      // Nothing good follows yet, so the start keeps its chance and the bytes wait for the next
      // call.
      if (next >= n) break;
      ++m_badFrames;
      m_skipped += next - pos;
      // Lands on the frame just verified, so the next turn delivers it and ends the resync state.
      pos = next;
      continue;
    }
    uint8_t sum = 0;
    for (size_t i = pos + 1; i < pos + total; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    if (sum == 0) {
      out.push_back(Item{true, std::vector<uint8_t>(b + pos, b + pos + total)});
      pos += total;
      m_resync = false;
    } else {
      ++m_badFrames;
      // Only the preamble is given up, since a good frame may begin inside the damaged one.
      ++pos;
      m_resync = true;
    }
  }
  // Consumed bytes go in one erase; an unfinished item stays at the front for the next call.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

void makeFrame(ZvMessage* m, uint8_t busId, uint8_t mid, const uint8_t* data, size_t size) {
  ZvMessage_constructSized(m, size);
  ZvMessage_setBusId(m, busId);
  ZvMessage_setMessageId(m, mid);
  // With no data the pointer may be null, so it is not passed on.
  if (size) ZvMessage_setDataBuffer(m, 0, data, size);
}

std::vector<uint8_t> frameData(const ZvMessage* m) {
  const uint8_t* d = ZvMessage_constData(m);
  const size_t n = ZvMessage_dataSize(m);
  return d ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>();
}

// u8 keeps the low eight bits, so 0x1234 goes out as 12 34 and anything above 16 bits is dropped.
void Writer::u16(uint32_t v) {
  u8(v >> 8);
  u8(v);
}
void Writer::u32(uint32_t v) {
  u16(v >> 16);
  u16(v);
}
void Writer::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}
// Sends the bit pattern, not a converted number: 1.0f becomes 3F 80 00 00.
void Writer::f32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  u32(u);
}
void Writer::raw(const void* p, size_t n) {
  const uint8_t* c = static_cast<const uint8_t*>(p);
  bytes.insert(bytes.end(), c, c + n);
}

// The failure is permanent: after one short read every later one fails too, even if it would fit.
// The position does not move on failure.
bool Reader::take(size_t n) {
  if (!m_ok || m_size - m_pos < n || m_pos > m_size) {
    m_ok = false;
    return false;
  }
  return true;
}
uint8_t Reader::u8() { return take(1) ? m_data[m_pos++] : 0; }
uint16_t Reader::u16() {
  if (!take(2)) return 0;
  const uint16_t v = static_cast<uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
  m_pos += 2;
  return v;
}
uint32_t Reader::u32() {
  // Read in its own statement because the operands of | have no fixed order of evaluation. With
  // three bytes left, the upper half is real, the lower one is 0 and ok() turns false.
  const uint32_t hi = u16();
  return (hi << 16) | u16();
}
uint64_t Reader::u64() {
  const uint64_t hi = u32();
  return (hi << 32) | u32();
}
float Reader::f32() {
  const uint32_t u = u32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
void Reader::raw(void* p, size_t n) {
  if (!take(n)) {
    // The target is cleared so that a short payload leaves no uninitialised bytes in the record.
    std::memset(p, 0, n);
    return;
  }
  std::memcpy(p, m_data + m_pos, n);
  m_pos += n;
}

void putDeviceId(Writer& w, const ZvDeviceId& id) {
  w.u64(id.number);
  w.raw(id.productCode, sizeof id.productCode);
  w.u16(id.hardwareVersion);
  w.u16(id.reserved);
  w.u32(id.variant);
}
ZvDeviceId getDeviceId(Reader& r) {
  ZvDeviceId id = ZvDeviceId_make(0);
  id.number = r.u64();
  r.raw(id.productCode, sizeof id.productCode);
  // The sender may have filled the whole field, so the last byte is given up for the terminator.
  id.productCode[sizeof id.productCode - 1] = 0;
  id.hardwareVersion = r.u16();
  id.reserved = r.u16();
  id.variant = r.u32();
  return id;
}

// Negative numbers survive the cast to unsigned and back: -1 travels as FF FF FF FF.
void putVersion(Writer& w, const ZvVersion& v) {
  w.u32(static_cast<uint32_t>(v.major));
  w.u32(static_cast<uint32_t>(v.minor));
  w.u32(static_cast<uint32_t>(v.revision));
  w.u32(static_cast<uint32_t>(v.build));
  w.u32(static_cast<uint32_t>(v.repositoryRevision));
}
ZvVersion getVersion(Reader& r) {
  ZvVersion v;
  v.major = static_cast<int32_t>(r.u32());
  v.minor = static_cast<int32_t>(r.u32());
  v.revision = static_cast<int32_t>(r.u32());
  v.build = static_cast<int32_t>(r.u32());
  v.repositoryRevision = static_cast<int32_t>(r.u32());
  return v;
}

// Three single bytes, two of 4, three of 2 and a last single one make the 18 of kSyncSettingSize.
void putSyncSetting(Writer& w, const ZvSyncSetting& s) {
  w.u8(static_cast<uint32_t>(s.line));
  w.u8(static_cast<uint32_t>(s.function));
  w.u8(static_cast<uint32_t>(s.polarity));
  w.u32(s.pulseWidth);
  w.u32(static_cast<uint32_t>(s.offset));
  w.u16(s.skipFirst);
  w.u16(s.skipFactor);
  w.u16(s.clockPeriod);
  w.u8(s.triggerOnce);
}
ZvSyncSetting getSyncSetting(Reader& r) {
  ZvSyncSetting s;
  s.line = r.u8();
  s.function = r.u8();
  s.polarity = r.u8();
  s.pulseWidth = r.u32();
  s.offset = static_cast<int32_t>(r.u32());
  s.skipFirst = r.u16();
  s.skipFactor = r.u16();
  s.clockPeriod = r.u16();
  s.triggerOnce = r.u8();
  return s;
}

void putTimeInfo(Writer& w, const ZvTimeInfo& t) {
  w.u32(t.nanoseconds);
  w.u16(t.year);
  w.u8(t.month);
  w.u8(t.day);
  w.u8(t.hour);
  w.u8(t.minute);
  w.u8(t.second);
  w.u8(t.valid);
  // The offset is signed: -60 travels as FF C4, and getTimeInfo restores the sign through int16_t.
  w.u16(static_cast<uint16_t>(t.utcOffset));
}
ZvTimeInfo getTimeInfo(Reader& r) {
  ZvTimeInfo t{};
  t.nanoseconds = r.u32();
  t.year = r.u16();
  t.month = r.u8();
  t.day = r.u8();
  t.hour = r.u8();
  t.minute = r.u8();
  t.second = r.u8();
  t.valid = r.u8();
  t.utcOffset = static_cast<int16_t>(r.u16());
  return t;
}

// Three fields of 4 bytes and one of 2 make the 14 of kCanOutputSize.
void putCanOutput(Writer& w, const ZvCanOutputConfiguration& c) {
  w.u32(static_cast<uint32_t>(c.frameFormat));
  w.u32(static_cast<uint32_t>(c.canDataIdentifier));
  w.u32(c.canId);
  w.u16(c.frequency);
}
ZvCanOutputConfiguration getCanOutput(Reader& r) {
  ZvCanOutputConfiguration c;
  c.frameFormat = static_cast<int32_t>(r.u32());
  c.canDataIdentifier = static_cast<int32_t>(r.u32());
  c.canId = r.u32();
  c.frequency = r.u16();
  return c;
}

void putProfile(Writer& w, const ZvFilterProfile& p) {
  w.u8(p.type);
  w.u8(p.version);
  w.raw(p.kind, sizeof p.kind);
  w.raw(p.label, sizeof p.label);
  w.raw(p.reserved, sizeof p.reserved);
  w.u8(static_cast<uint8_t>(p.filterType));
  w.u8(p.filterMajor);
  w.u8(p.filterMinor);
  w.raw(p.reserved2, sizeof p.reserved2);
}
ZvFilterProfile getProfile(Reader& r) {
  ZvFilterProfile p;
  p.type = r.u8();
  p.version = r.u8();
  r.raw(p.kind, sizeof p.kind);
  // Both text fields are terminated here, whatever the payload held in their last byte.
  p.kind[sizeof p.kind - 1] = 0;
  r.raw(p.label, sizeof p.label);
  p.label[sizeof p.label - 1] = 0;
  r.raw(p.reserved, sizeof p.reserved);
  p.filterType = static_cast<char>(r.u8());
  p.filterMajor = r.u8();
  p.filterMinor = r.u8();
  r.raw(p.reserved2, sizeof p.reserved2);
  return p;
}

std::vector<uint8_t> encodeOutputConfiguration(const ZvOutputConfigurationArray& config) {
  Writer w;
  for (const ZvOutputConfiguration& e : config) {
    w.u16(static_cast<uint32_t>(e.dataIdentifier));
    w.u16(e.frequency);
  }
  return w.bytes;
}

bool decodeOutputConfiguration(const uint8_t* data, size_t size, ZvOutputConfigurationArray* out) {
  // Entries take 4 bytes each. A broken size is refused before the output is touched, while an
  // empty payload is valid and gives an empty list.
  if (size % 4) return false;
  ZvArray_resize(out, 0);
  Reader r(data, size);
  while (r.remaining() >= 4) {
    ZvOutputConfiguration e;
    e.dataIdentifier = r.u16();
    e.frequency = r.u16();
    ZvArray_append(out, &e);
  }
  return true;
}

}  // namespace zvapi
