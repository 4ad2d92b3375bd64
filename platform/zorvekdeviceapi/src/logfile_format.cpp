/*
 * Reads and writes the binary log: a header, then framed records that carry a length and a CRC-32
 * and hold a device record, a block of packets, an event or a trailer. Encoders build byte vectors
 * with LeWriter, and frameRecord wraps a payload; decoders go through LeReader, whose failure flag
 * sticks. RecordScanner pulls bytes from a ByteSource through a sliding window, checks each record
 * and finds the next good one after damage; readLogSummary drives it from the header on. The CRC,
 * packet-run and step-filling helpers have AVX-512 forms that are entered only after a processor
 * check.
 */
#include "logfile_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol.h"

namespace zvapi {

// ---- CRC-32 ----

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_CRC_FOLD512 1
// Carry-less folding of 512-bit vectors. A 128-bit lane holds 128 bits of the message
// (its first byte lowest, bits reflected); folding it forward over d bits multiplies its
// first and second halves by x^(d+31) and x^(d-33) mod G (the extra x^-33 makes up for
// the 32-bit constants and the product's one-bit shift). The lane that remains goes to
// the byte-wise code as 16 bytes of a message that starts from a zero state.
#define ZV_CRC_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul")))

// x^n mod G, reflected.
constexpr uint64_t xPowModG(unsigned n) {
  // In reflected form the top bit is x^0, so a right shift multiplies by x, and a one shifted out
  // at the bottom (x^32) comes back as the polynomial. So n = 1 gives 0x40000000 and n = 32 gives
  // 0xEDB88320.
  uint32_t v = 0x80000000u;
  for (; n; --n) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
  return v;
}

// The multipliers of a fold over `bits`, as a lane's two halves.
struct FoldBy {
  uint64_t k[2];
};
// `bits` must be at least 33, or the second exponent wraps. foldBy(128) holds x^159 and x^95,
// foldBy(512) holds x^543 and x^479.
constexpr FoldBy foldBy(unsigned bits) { return {{xPowModG(bits + 31), xPowModG(bits - 33)}}; }
constexpr FoldBy kFold128 = foldBy(128), kFold256 = foldBy(256), kFold384 = foldBy(384), kFold512 = foldBy(512),
                 kFold2048 = foldBy(2048);
// _mm_set_epi64x takes the high half first, so k[0] ends up in the low half, where fold128
// multiplies it with the earlier eight message bytes.
ZV_CRC_TARGET inline __m128i lane(const FoldBy& f) { return _mm_set_epi64x(f.k[1], f.k[0]); }
ZV_CRC_TARGET inline __m512i lanes(const FoldBy& f) { return _mm512_set_epi64(f.k[1], f.k[0], f.k[1], f.k[0], f.k[1], f.k[0], f.k[1], f.k[0]); }
ZV_CRC_TARGET inline __m128i fold128(__m128i x, __m128i k) {
  // The selector 0x00 multiplies the two low halves and 0x11 the two high ones; the products add
  // without carries, which is XOR.
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}
// fold(x) ^ next.
ZV_CRC_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  // 0x96 is the truth table of a three-way XOR, so both products and the next message bytes merge
  // in one instruction.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}
ZV_CRC_TARGET inline __m512i load(const uint8_t* at) { return _mm512_loadu_si512(at); }
// 64 bytes to an aligned place, past the cache.
ZV_CRC_TARGET inline void stream64(uint8_t* to, const uint8_t* from) {
  // The streaming store faults on an address that is not a multiple of 64, so `to` must be aligned
  // before the first call.
  _mm512_stream_si512(reinterpret_cast<__m512i*>(to), load(from));
}

// At least 256 bytes; with Copy, they are copied to `to` as well, streamed past the cache
// between the folds (the folds leave the load and store units idle).
template <bool Copy>
ZV_CRC_TARGET uint32_t crc32Fold512(uint32_t crc, const uint8_t* p, size_t n, uint8_t* to) {
  // The copy's first bytes up to an aligned place go as they are; from there it streams
  // 256 bytes a fold.
  const uint8_t* from = p;
  size_t left = n;
  if (Copy) {
    // The distance to the next multiple of 64: a destination 16 bytes past one gets a lead of 48,
    // an aligned one gets 0.
    const size_t lead = std::min(n, static_cast<size_t>(-reinterpret_cast<uintptr_t>(to) & 63));
    std::memcpy(to, from, lead);
    to += lead;
    from += lead;
    left -= lead;
  }
  const __m512i by2048 = lanes(kFold2048), by512 = lanes(kFold512);
  // The CRC passed in and out is the inverted register, so ~crc restores the running state; XORed
  // into the first four message bytes, it carries the earlier data into this fold.
  __m512i a0 = _mm512_xor_si512(load(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, ~crc));
  __m512i a1 = load(p + 64), a2 = load(p + 128), a3 = load(p + 192);
  p += 256;
  n -= 256;
  // Each accumulator moves 2048 bits, or 256 bytes, ahead and takes in the 64 bytes there. For
  // 1000 bytes the loop runs twice, since 744 remain after the first load, and leaves 232 for the
  // byte-wise code.
  for (; n >= 256; p += 256, n -= 256) {
    a0 = fold512(a0, by2048, load(p));
    a1 = fold512(a1, by2048, load(p + 64));
    a2 = fold512(a2, by2048, load(p + 128));
    a3 = fold512(a3, by2048, load(p + 192));
    if (Copy) {
      for (int k = 0; k < 256; k += 64) stream64(to + k, from + k);
      to += 256;
      from += 256;
      left -= 256;
    }
  }
  if (Copy) {
    // The copy trails the folds, which took 256 bytes before their loop began. For 1000 bytes and
    // a lead of 48, 440 are left here: six streamed pieces of 64, then 56 by memcpy.
    for (; left >= 64; to += 64, from += 64, left -= 64) stream64(to, from);
    std::memcpy(to, from, left);
    _mm_sfence();  // the streamed bytes before anything written after them
  }
  alignas(64) uint8_t a[64];
  // Oldest accumulator first: each fold by 512 bits moves the sum onto the next 64 bytes, until
  // one vector stands for the whole folded part.
  _mm512_store_si512(a, fold512(fold512(fold512(a0, by512, a1), by512, a2), by512, a3));
  auto at = [&a](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a + 16 * k)); };
  // The first three lanes lie 384, 256 and 128 bits before the last one, so each is folded by its
  // own distance and the last is only XORed in.
  const __m128i x = _mm_xor_si128(_mm_xor_si128(fold128(at(0), lane(kFold384)), fold128(at(1), lane(kFold256))),
                                  _mm_xor_si128(fold128(at(2), lane(kFold128)), at(3)));
  _mm_store_si128(reinterpret_cast<__m128i*>(a), x);
  // The lane's CRC from a zero state, then the bytes after it.
  const uint32_t state = ~libdeflate_crc32(0xFFFFFFFFu, a, 16);
  // libdeflate inverts the CRC on the way in and out, so ~state hands it the bare register reached
  // so far; for the same reason 0xFFFFFFFF above starts it from zero. Here n is below 256 and may
  // be 0.
  return libdeflate_crc32(~state, p, n);
}

// Code under ZV_CRC_TARGET raises an illegal instruction on a processor without these extensions,
// so crc32Of and crc32Copy ask here before they enter it.
bool haveFold512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
}
#endif

}  // namespace

// Passing the result for one piece as `crc` for the next gives the CRC of the two joined, which
// frameRecord and check use to step over bytes they leave out. Under 256 bytes libdeflate does the
// work, because the fold loads 256 bytes before its first length test.
uint32_t crc32Of(const uint8_t* data, size_t size, uint32_t crc) {
#ifdef ZV_CRC_FOLD512
  static const bool fold = haveFold512();
  if (fold && size >= 256) return crc32Fold512<false>(crc, data, size, nullptr);
#endif
  return libdeflate_crc32(crc, data, size);
}

// Returns what crc32Of would and leaves a copy in `to`, which needs room for `size` bytes and must
// not overlap the source.
uint32_t crc32Copy(const uint8_t* data, size_t size, uint8_t* to, uint32_t crc) {
#ifdef ZV_CRC_FOLD512
  static const bool fold = haveFold512();
  if (fold && size >= 256) return crc32Fold512<true>(crc, data, size, to);
#endif
  // memcpy must not be given null pointers even for zero bytes, so an empty range skips it.
  if (size) std::memcpy(to, data, size);
  return libdeflate_crc32(crc, data, size);
}

// ---- Little-endian forms ----

void LeWriter::u16(uint32_t v) {
  // Low byte first, and bits above the 16th are dropped: 0x1234 becomes 34 12. The wider writers
  // build on this order.
  u8(v);
  u8(v >> 8);
}
void LeWriter::u32(uint32_t v) {
  u16(v);
  u16(v >> 16);
}
void LeWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v));
  u32(static_cast<uint32_t>(v >> 32));
}
void LeWriter::f64(double v) {
  uint64_t b;
  // Copies the bit pattern, so infinities and negative zero come back unchanged from
  // LeReader::f64.
  std::memcpy(&b, &v, 8);
  u64(b);
}
void LeWriter::raw(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  bytes.insert(bytes.end(), b, b + n);
}

// A failed take leaves the position alone and makes each later one fail too, so a decoder can read
// a run of fields and test ok() once at the end.
const uint8_t* LeReader::take(size_t n) {
  if (!m_ok || remaining() < n) {
    m_ok = false;
    return nullptr;
  }
  const uint8_t* p = m_data + m_pos;
  m_pos += n;
  return p;
}
uint8_t LeReader::u8() {
  // A failed read gives 0, which looks like a stored 0; only ok() tells them apart.
  const uint8_t* p = take(1);
  return p ? p[0] : 0;
}
uint16_t LeReader::u16() {
  const uint8_t* p = take(2);
  return p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
}
uint32_t LeReader::u32() {
  const uint8_t* p = take(4);
  return p ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) : 0;
}
uint64_t LeReader::u64() {
  // The low half is read in its own statement, because the order of two reads within one
  // expression would be unspecified.
  const uint64_t lo = u32();
  return lo | uint64_t(u32()) << 32;
}
double LeReader::f64() {
  const uint64_t b = u64();
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// ---- Header ----

std::vector<uint8_t> encodeHeader(const LogHeader& h) {
  LeWriter w;
  w.raw("ZKTB", 4);
  w.u16(h.major);
  w.u16(h.minor);
  w.u16(kLogHeaderSize);
  w.u16(0);
  w.u32(h.flags);
  w.u64(static_cast<uint64_t>(h.creationMs));
  w.u32(static_cast<uint32_t>(h.interfaceVersion.major));
  w.u32(static_cast<uint32_t>(h.interfaceVersion.minor));
  w.u32(static_cast<uint32_t>(h.interfaceVersion.revision));
  w.u32(static_cast<uint32_t>(h.interfaceVersion.build));
  // Whatever is left up to kLogHeaderSize is zero, so the header has the length its own size field
  // states.
  w.bytes.resize(kLogHeaderSize, 0);
  return w.bytes;
}

int decodeHeader(const uint8_t* data, size_t size, LogHeader* out) {
  // The length is tested first so that memcmp and the reader stay within the data.
  if (size < kLogHeaderSize || std::memcmp(data, "ZKTB", 4) != 0) return ZV_RESULT_NOT_A_LOG_FILE;
  LeReader r(data + 4, kLogHeaderSize - 4);
  LogHeader h;
  h.major = r.u16();
  h.minor = r.u16();
  h.headerSize = r.u16();
  r.u16();
  h.flags = r.u32();
  h.creationMs = static_cast<int64_t>(r.u64());
  h.interfaceVersion.major = static_cast<int32_t>(r.u32());
  h.interfaceVersion.minor = static_cast<int32_t>(r.u32());
  h.interfaceVersion.revision = static_cast<int32_t>(r.u32());
  h.interfaceVersion.build = static_cast<int32_t>(r.u32());
  // The major version is judged before the header size, so a file of another major version is
  // reported as such even if its header size is also too small. The minor version is not compared.
  if (h.major != kLogMajorVersion) return ZV_RESULT_LOG_VERSION;
  // A larger header is accepted: readLogSummary starts its scan at headerSize and so steps over
  // additional fields.
  if (h.headerSize < kLogHeaderSize) return ZV_RESULT_NOT_A_LOG_FILE;
  if (out) *out = h;
  return ZV_RESULT_OK;
}

// ---- Device record ----

namespace {

// These numbers are stored in files, so a value must keep its meaning and a new field needs a
// fresh number. decodeDeviceRecord steps over numbers it does not know by their length.
enum Tag : uint16_t {
  TAG_ID = 1,
  TAG_BUS_ID = 2,
  TAG_PORT_NAME = 3,
  TAG_BAUD = 4,
  TAG_PRODUCT_CODE = 5,
  TAG_FIRMWARE = 6,
  TAG_HARDWARE = 7,
  TAG_LOCATION_ID = 8,
  TAG_UPDATE_RATE = 9,
  TAG_OUTPUT = 10,
  TAG_RATES = 11,
  TAG_OPTION_FLAGS = 12,
  TAG_OPTIONS = 13,
  TAG_GNSS_PLATFORM = 14,
  TAG_ONBOARD_PROFILE = 15,
  TAG_ONBOARD_PROFILES = 16,
  TAG_HOST_PROFILE_NAME = 17,
  TAG_HOST_PROFILE = 18,
  TAG_SYNC = 19,
  TAG_SUPPORTED_SYNC = 20,
  TAG_STRING_MODE = 21,
  TAG_STATUS_FLAGS = 22,
  TAG_ALIGNMENT = 23,
  TAG_SPEX = 24,
  TAG_LEGACY = 25,
  TAG_CONNECTIVITY = 26,
  TAG_CAN_OUTPUT = 27,
  TAG_CAN_CONFIG = 28,
  TAG_PORT_WORDS = 29
};

// One entry is 2 bytes of tag, 4 of length, then the value; an empty value still takes 6 bytes.
void tag(LeWriter& w, uint16_t t, const std::vector<uint8_t>& value) {
  w.u16(t);
  w.u32(static_cast<uint32_t>(value.size()));
  w.raw(value.data(), value.size());
}
// Narrower fields such as the bus id go through here as well and take 4 bytes; the decoder reads
// them with valueU32 and casts back.
void tagU32(LeWriter& w, uint16_t t, uint32_t v) {
  LeWriter x;
  x.u32(v);
  tag(w, t, x.bytes);
}
void tagText(LeWriter& w, uint16_t t, const std::string& s) { tag(w, t, std::vector<uint8_t>(s.begin(), s.end())); }

// A value under 4 bytes gives 0, and bytes beyond the fourth are ignored.
uint32_t valueU32(const uint8_t* p, uint32_t n) {
  LeReader r(p, n);
  const uint32_t v = r.u32();
  return r.ok() ? v : 0;
}

// `size` must be what `get` consumes for one entry. Only whole entries are decoded: with a size of
// 10, a value of 25 bytes yields two and the last 5 are ignored.
template <typename T, typename Get>
std::vector<T> records(const uint8_t* p, uint32_t n, size_t size, Get get) {
  std::vector<T> out;
  Reader r(p, n);
  while (r.remaining() >= size) out.push_back(get(r));
  return out;
}

}  // namespace

// The two indices come first without tags; the fields after them are tagged entries, which
// decodeDeviceRecord takes in whatever order they come.
std::vector<uint8_t> encodeDeviceRecord(const DeviceRecord& d) {
  LeWriter w;
  w.u16(d.index);
  w.u16(d.masterIndex);
  {
    Writer id;
    putDeviceId(id, d.id);
    tag(w, TAG_ID, id.bytes);
  }
  tagU32(w, TAG_BUS_ID, d.busId);
  tagText(w, TAG_PORT_NAME, d.portName);
  tagU32(w, TAG_BAUD, d.baudCode);
  // strnlen stops at the array's end, so a code that fills it without a terminator is still read
  // within bounds.
  tagText(w, TAG_PRODUCT_CODE, std::string(d.id.productCode, strnlen(d.id.productCode, sizeof d.id.productCode)));
  {
    LeWriter v;
    // Five 32-bit numbers, 20 bytes, come before the free text. The text length is not stored,
    // since it is the entry's length less 20.
    for (int32_t x : {d.firmware.major, d.firmware.minor, d.firmware.revision, d.firmware.build,
                      d.firmware.repositoryRevision})
      v.u32(static_cast<uint32_t>(x));
    v.raw(d.firmware.extra.c_str(), d.firmware.extra.size);
    tag(w, TAG_FIRMWARE, v.bytes);
  }
  tagU32(w, TAG_HARDWARE, d.hardware);
  tagU32(w, TAG_LOCATION_ID, static_cast<uint32_t>(d.locationId));
  tagU32(w, TAG_UPDATE_RATE, static_cast<uint32_t>(d.updateRate));
  {
    LeWriter v;
    for (const ZvOutputConfiguration& e : d.output) {
      v.u16(static_cast<uint32_t>(e.dataIdentifier));
      v.u16(e.frequency);
    }
    tag(w, TAG_OUTPUT, v.bytes);
  }
  {
    LeWriter v;
    for (auto& e : d.rates) {
      v.u16(e.first);
      v.u32(static_cast<uint32_t>(e.second));
    }
    tag(w, TAG_RATES, v.bytes);
  }
  tagU32(w, TAG_OPTION_FLAGS, d.optionFlags);
  tagU32(w, TAG_OPTIONS, d.options);
  tagU32(w, TAG_GNSS_PLATFORM, static_cast<uint32_t>(d.gnssPlatform));
  {
    Writer v;
    putProfile(v, d.onboardProfile);
    tag(w, TAG_ONBOARD_PROFILE, v.bytes);
  }
  {
    Writer v;
    for (const ZvFilterProfile& p : d.onboardProfiles) putProfile(v, p);
    tag(w, TAG_ONBOARD_PROFILES, v.bytes);
  }
  tagText(w, TAG_HOST_PROFILE_NAME, d.hostProfileName);
  {
    Writer v;
    putProfile(v, d.hostProfile);
    tag(w, TAG_HOST_PROFILE, v.bytes);
  }
  {
    Writer v;
    for (const ZvSyncSetting& s : d.sync) putSyncSetting(v, s);
    tag(w, TAG_SYNC, v.bytes);
  }
  {
    Writer v;
    for (const ZvSyncSetting& s : d.supportedSync) putSyncSetting(v, s);
    tag(w, TAG_SUPPORTED_SYNC, v.bytes);
  }
  {
    LeWriter v;
    v.u16(d.stringType);
    v.u16(d.stringPeriod);
    v.u16(d.stringSkip);
    tag(w, TAG_STRING_MODE, v.bytes);
  }
  tagU32(w, TAG_STATUS_FLAGS, d.statusFlags);
  {
    LeWriter v;
    // Eight bytes a component make 32 a quaternion, in the order w, x, y, z that the decoder
    // repeats.
    for (const ZvQuaternion& q : d.alignment)
      for (double x : {q.w, q.x, q.y, q.z}) v.f64(x);
    tag(w, TAG_ALIGNMENT, v.bytes);
  }
  tag(w, TAG_SPEX, d.spex);
  tagU32(w, TAG_LEGACY, d.legacyMode ? 1 : 0);
  tagU32(w, TAG_CONNECTIVITY, static_cast<uint32_t>(d.connectivity));
  {
    Writer v;
    for (const ZvCanOutputConfiguration& c : d.canOutput) putCanOutput(v, c);
    tag(w, TAG_CAN_OUTPUT, v.bytes);
  }
  tagU32(w, TAG_CAN_CONFIG, d.canConfig);
  {
    LeWriter v;
    for (uint32_t x : d.portWords) v.u32(x);
    tag(w, TAG_PORT_WORDS, v.bytes);
  }
  return w.bytes;
}

// Builds the record in a local and moves it out only at the end, so *out is untouched on failure.
// Fields without an entry keep the defaults of DeviceRecord.
bool decodeDeviceRecord(const uint8_t* data, size_t size, DeviceRecord* out) {
  LeReader r(data, size);
  DeviceRecord d;
  d.index = r.u16();
  d.masterIndex = r.u16();
  if (!r.ok()) return false;
  bool haveId = false;
  while (r.remaining() > 0) {
    const uint16_t t = r.u16();
    const uint32_t n = r.u32();
    // A cut-off entry header or a length past the end makes p null and rejects the whole record,
    // because nothing after that point could be located.
    const uint8_t* p = r.ok() ? r.take(n) : nullptr;
    if (!p) return false;
    switch (t) {
      case TAG_ID: {
        if (n < 40) return false;
        Reader x(p, n);
        d.id = getDeviceId(x);
        // Forces a terminator so the code can be read as a C string; a code that fills the array
        // loses its last character.
        d.id.productCode[sizeof d.id.productCode - 1] = 0;
        haveId = true;
        break;
      }
      case TAG_BUS_ID: d.busId = static_cast<uint8_t>(valueU32(p, n)); break;
      case TAG_PORT_NAME: d.portName.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); break;
      case TAG_BAUD: d.baudCode = static_cast<uint8_t>(valueU32(p, n)); break;
      case TAG_FIRMWARE: {
        LeReader x(p, n);
        d.firmware.major = static_cast<int32_t>(x.u32());
        d.firmware.minor = static_cast<int32_t>(x.u32());
        d.firmware.revision = static_cast<int32_t>(x.u32());
        d.firmware.build = static_cast<int32_t>(x.u32());
        d.firmware.repositoryRevision = static_cast<int32_t>(x.u32());
        // Text is taken only if all five numbers were read; an entry of exactly 20 bytes has none.
        if (x.ok() && x.remaining()) {
          const size_t len = x.remaining();
          const char* text = reinterpret_cast<const char*>(x.take(len));
          ZvString_assign(&d.firmware.extra, strnlen(text, len), text);
        }
        break;
      }
      case TAG_HARDWARE: d.hardware = static_cast<uint16_t>(valueU32(p, n)); break;
      case TAG_LOCATION_ID: d.locationId = static_cast<int32_t>(valueU32(p, n)); break;
      case TAG_UPDATE_RATE: d.updateRate = static_cast<int32_t>(valueU32(p, n)); break;
      case TAG_OUTPUT: {
        LeReader x(p, n);
        // A repeated entry replaces the earlier list rather than adding to it.
        d.output.clear();
        while (x.remaining() >= 4) {
          ZvOutputConfiguration e;
          e.dataIdentifier = x.u16();
          e.frequency = x.u16();
          d.output.push_back(e);
        }
        break;
      }
      case TAG_RATES: {
        LeReader x(p, n);
        d.rates.clear();
        while (x.remaining() >= 6) {
          // Read before the call, since the evaluation order of function arguments is unspecified
          // and the id comes first in the bytes.
          const uint16_t id = x.u16();
          d.rates.emplace_back(id, static_cast<int32_t>(x.u32()));
        }
        break;
      }
      case TAG_OPTION_FLAGS: d.optionFlags = valueU32(p, n); break;
      case TAG_OPTIONS: d.options = valueU32(p, n); break;
      case TAG_GNSS_PLATFORM: d.gnssPlatform = static_cast<int32_t>(valueU32(p, n)); break;
      case TAG_ONBOARD_PROFILE:
        // A shorter value is passed over and the profile stays as it was, without failing the
        // record.
        if (n >= kProfileSize) {
          Reader x(p, n);
          d.onboardProfile = getProfile(x);
        }
        break;
      case TAG_ONBOARD_PROFILES:
        d.onboardProfiles = records<ZvFilterProfile>(p, n, kProfileSize, getProfile);
        break;
      case TAG_HOST_PROFILE_NAME:
        d.hostProfileName.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
        break;
      case TAG_HOST_PROFILE:
        if (n >= kProfileSize) {
          Reader x(p, n);
          d.hostProfile = getProfile(x);
        }
        break;
      case TAG_SYNC: d.sync = records<ZvSyncSetting>(p, n, kSyncSettingSize, getSyncSetting); break;
      case TAG_SUPPORTED_SYNC: d.supportedSync = records<ZvSyncSetting>(p, n, kSyncSettingSize, getSyncSetting); break;
      case TAG_STRING_MODE: {
        // A short value leaves the missing numbers 0 and does not fail the record.
        LeReader x(p, n);
        d.stringType = x.u16();
        d.stringPeriod = x.u16();
        d.stringSkip = x.u16();
        break;
      }
      case TAG_STATUS_FLAGS: d.statusFlags = valueU32(p, n); break;
      case TAG_ALIGNMENT: {
        // Two quaternions of 32 bytes make 64; a shorter value leaves the alignment unchanged
        // rather than half filled.
        if (n < 64) break;
        LeReader x(p, n);
        for (ZvQuaternion& q : d.alignment) {
          q.w = x.f64();
          q.x = x.f64();
          q.y = x.f64();
          q.z = x.f64();
        }
        break;
      }
      case TAG_SPEX: d.spex.assign(p, p + n); break;
      case TAG_LEGACY: d.legacyMode = valueU32(p, n) != 0; break;
      case TAG_CONNECTIVITY: d.connectivity = static_cast<int32_t>(valueU32(p, n)); break;
      case TAG_CAN_OUTPUT: d.canOutput = records<ZvCanOutputConfiguration>(p, n, kCanOutputSize, getCanOutput); break;
      case TAG_CAN_CONFIG: d.canConfig = valueU32(p, n); break;
      case TAG_PORT_WORDS: {
        LeReader x(p, n);
        d.portWords.clear();
        while (x.remaining() >= 4) d.portWords.push_back(x.u32());
        break;
      }
      default: break;  // a later version's tag
    }
  }
  // The id is the one entry a record cannot do without.
  if (!haveId) return false;
  if (out) *out = std::move(d);
  return true;
}

// ---- Blocks ----

void putBlockPacketHead(uint8_t* head, uint16_t device, uint8_t origin, int64_t sampleCounter, int64_t arrivalMs,
                        uint16_t size) {
  // The fixed part is 21 bytes: device at 0, origin at 2, sample counter at 3, arrival time at 11
  // and item bytes at 19, low byte first. The run comparisons below read the same offsets, so a
  // change here must be made there too.
  auto put = [](uint8_t* at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(head, device, 2);
  head[2] = origin;
  put(head + 3, static_cast<uint64_t>(sampleCounter), 8);
  put(head + 11, static_cast<uint64_t>(arrivalMs), 8);
  put(head + 19, size, 2);
}

void appendBlockPacket(LeWriter& w, uint16_t device, uint8_t origin, const ZvDataPacket& p) {
  // The size field has 16 bits, so items are cut at 65535 bytes to keep the stored size equal to
  // the bytes that follow.
  const size_t n = std::min<size_t>(p.items.size, 0xFFFF);
  uint8_t head[kBlockPacketHead];
  putBlockPacketHead(head, device, origin, p.sampleCounter, p.arrivalTime, static_cast<uint16_t>(n));
  w.raw(head, sizeof head);
  w.raw(p.items.data, n);
}

namespace {

// Counts how many packets from `pos` on, at most `most`, repeat the one a stride before it in
// device, origin, item size and item layout. That packet must exist, so pos is at least stride.
// *last and *ascending carry the counter state in and out, which lets a run continue over several
// calls.
uint32_t followRunBytewise(const uint8_t* data, size_t size, size_t pos, size_t stride, uint32_t most,
                           const ItemLayout& layout, int64_t* last, bool* ascending) {
  const uint8_t* first = data + pos - stride;
  // Device and origin: the first three bytes; the item bytes: two at 19.
  const uint32_t lead = le32(first) & 0xFFFFFF;
  const uint16_t itemBytes = le16(first + 19);
  const ItemLayout::Few few(layout);
  int64_t previous = *last;
  bool rising = *ascending;
  uint32_t n = 0;
  auto follow = [&](auto&& sameItems) {
    // The comparison is strict, so a packet ending exactly at `size` is not counted: with size
    // 300, stride 100 and pos 100, the packet at 100 is taken and the one at 200 is not.
    for (; n < most && size - pos > stride; ++n, pos += stride) {
      const uint8_t* h = data + pos;
      // le32 takes in the first byte of the sample counter too, which may change from packet to
      // packet; the mask drops it.
      if ((le32(h) & 0xFFFFFF) != lead || le16(h + 19) != itemBytes || !sameItems(h + kBlockPacketHead)) break;
      const int64_t counter = static_cast<int64_t>(le64(h + 3));
      // Equal counters still count as ascending; once false, the flag stays false.
      rising &= counter >= previous;
      previous = counter;
    }
  };
  if (few.valid()) follow([&few](const uint8_t* items) { return few.repeats(items); });
  else
    follow([&](const uint8_t* items) { return layout.repeats(items, itemBytes, size - (items - data)); });
  *last = previous;
  *ascending = rising;
  return n;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_RUN_COMPARE512 1
#define ZV_RUN_TARGET __attribute__((target("avx512f,avx512bw,avx512dq")))
// The compared bytes of each packet (all in its first `Chunks` * 64 bytes) against the
// first's, 64 at a time under the mask; loads of masked bytes only, so none past the
// packet.
// The compared bytes in which the packet at h differs from the first.
template <int Chunks>
ZV_RUN_TARGET inline __mmask64 differs(const __mmask64* m, const __m512i* ref, const uint8_t* h) {
  __mmask64 differ = _mm512_mask_cmpneq_epu8_mask(m[0], _mm512_maskz_loadu_epi8(m[0], h), ref[0]);
  for (int c = 1; c < Chunks; ++c)
    differ = _kor_mask64(differ,
                         _mm512_mask_cmpneq_epu8_mask(m[c], _mm512_maskz_loadu_epi8(m[c], h + 64 * c), ref[c]));
  return differ;
}

// Keeps the contract of followRunBytewise, with `mask` naming the bytes of a packet that must
// equal the first's and Chunks the number of 64-byte pieces they reach into.
template <int Chunks>
ZV_RUN_TARGET uint32_t followRun512(const uint8_t* data, size_t size, size_t pos, size_t stride, uint32_t most,
                                    const uint64_t* mask, int64_t* last, bool* ascending) {
  const uint8_t* first = data + pos - stride;
  __mmask64 m[Chunks];
  __m512i ref[Chunks];
  for (int c = 0; c < Chunks; ++c) {
    m[c] = _cvtu64_mask64(mask[c]);
    ref[c] = _mm512_maskz_loadu_epi8(m[c], first + 64 * c);
  }
  int64_t previous = *last;
  bool rising = *ascending;
  uint32_t n = 0;
  // Eight packets a step while they all follow (their sample counters gathered into one
  // vector, each compared with the one before it), then one at a time from where that
  // ends.
  const __m512i offsets = _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<long long>(stride)),
                                             _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
  // Dividing the bytes left avoids an overflow of 8 * stride and keeps the bound of the single
  // steps strict: with a stride of 100, 800 bytes left are not enough and 808 are.
  for (; most - n >= 8 && (size - pos) / 8 > stride; n += 8, pos += 8 * stride) {
    const uint8_t* h = data + pos;
    __mmask64 differ = differs<Chunks>(m, ref, h);
    for (int k = 1; k < 8; ++k) differ = _kor_mask64(differ, differs<Chunks>(m, ref, h + k * stride));
    // A difference in any of the eight ends the wide steps without counting them; the loop below
    // then finds how many of them still match.
    if (!_kortestz_mask64_u8(differ, differ)) break;
    const __m512i counters = _mm512_i64gather_epi64(offsets, h + 3, 1);
    // Shifts the counters up one lane and puts the last earlier counter in lane 0: with previous 9
    // and counters 10 to 17, `before` holds 9 to 16. A counter below its predecessor clears
    // `rising`.
    const __m512i before = _mm512_alignr_epi64(counters, _mm512_set1_epi64(previous), 7);
    rising &= _mm512_cmplt_epi64_mask(counters, before) == 0;
    previous = static_cast<int64_t>(le64(h + 7 * stride + 3));
  }
  for (; n < most && size - pos > stride; ++n, pos += stride) {
    const uint8_t* h = data + pos;
    const __mmask64 differ = differs<Chunks>(m, ref, h);
    if (!_kortestz_mask64_u8(differ, differ)) break;
    const int64_t counter = static_cast<int64_t>(le64(h + 3));
    rising &= counter >= previous;
    previous = counter;
  }
  *last = previous;
  *ascending = rising;
  return n;
}

bool haveCompare512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
}

// Streamed past the cache: a long list is read again only after much else.
ZV_RUN_TARGET void fillSteps512(uint64_t* out, uint64_t first, uint64_t step, size_t count) {
  // Plain stores run until out + k is a multiple of 64, which the streaming store requires. With
  // `out` 48 bytes past such a multiple and a count of 20, two values go this way, sixteen in two
  // vector steps and the last two in the tail loop.
  size_t k = 0;
  for (; k < count && (reinterpret_cast<uintptr_t>(out + k) & 63); ++k) out[k] = first + k * step;
  __m512i v = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(first + k * step)),
                               _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<long long>(step)),
                                                  _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0)));
  const __m512i by8 = _mm512_set1_epi64(static_cast<long long>(8 * step));
  for (; count - k >= 8; k += 8, v = _mm512_add_epi64(v, by8))
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out + k), v);
  for (; k < count; ++k) out[k] = first + k * step;
  _mm_sfence();  // the streamed values before anything written after them
}
#endif

}  // namespace

// Writes first, first + step and so on: 100, 124, 148 for a first of 100, a step of 24 and a count
// of 3. A count of 0 writes nothing.
void fillSteps(uint64_t* out, uint64_t first, uint64_t step, size_t count) {
#ifdef ZV_RUN_COMPARE512
  static const bool vector = haveCompare512();
  if (vector) return fillSteps512(out, first, step, count);
#endif
  for (size_t k = 0; k < count; ++k) out[k] = first + k * step;
}

uint32_t followRun(const uint8_t* data, size_t size, size_t pos, size_t stride, uint32_t most,
                   const ItemLayout& layout, int64_t* last, bool* ascending) {
#ifdef ZV_RUN_COMPARE512
  static const bool compare512 = haveCompare512();
  // Bit b of mask[c] stands for byte 64 * c + b of a packet, so byte 19 is bit 19 of mask[0] and
  // byte 70 is bit 6 of mask[1]. Four words reach 256 bytes; when packetMask returns false, the
  // byte-wise code takes over.
  uint64_t mask[4];
  if (compare512 && layout.packetMask(stride, mask)) {
    // Only the 64-byte pieces with compared bytes.
    switch (mask[3] ? 4 : mask[2] ? 3 : mask[1] ? 2 : 1) {
      case 1: return followRun512<1>(data, size, pos, stride, most, mask, last, ascending);
      case 2: return followRun512<2>(data, size, pos, stride, most, mask, last, ascending);
      case 3: return followRun512<3>(data, size, pos, stride, most, mask, last, ascending);
      default: return followRun512<4>(data, size, pos, stride, most, mask, last, ascending);
    }
  }
#endif
  return followRunBytewise(data, size, pos, stride, most, layout, last, ascending);
}

bool forEachBlockPacket(const uint8_t* data, size_t size, const std::function<bool(const BlockPacket&)>& f) {
  return walkBlockPackets(data, size, f);
}

// Two bytes for the number of pairs, ten for each pair and eight for the end time: two devices
// make 30 bytes.
std::vector<uint8_t> encodeTrailer(const Trailer& t) {
  LeWriter w;
  w.u16(static_cast<uint32_t>(t.counts.size()));
  for (auto& c : t.counts) {
    w.u16(c.first);
    w.u64(c.second);
  }
  w.u64(static_cast<uint64_t>(t.endMs));
  return w.bytes;
}

bool decodeTrailer(const uint8_t* data, size_t size, Trailer* out) {
  LeReader r(data, size);
  Trailer t;
  const uint16_t n = r.u16();
  // Testing ok() here stops a damaged count from appending up to 65535 empty pairs after the data
  // has run out.
  for (uint16_t i = 0; i < n && r.ok(); ++i) {
    const uint16_t d = r.u16();
    t.counts.emplace_back(d, r.u64());
  }
  t.endMs = static_cast<int64_t>(r.u64());
  if (!r.ok()) return false;
  if (out) *out = t;
  return true;
}

// Adds 12 bytes, so a payload of 30 becomes 42: sync word, type, a zero byte and length in front,
// the CRC behind. The CRC runs over type, length and payload but not the sync word or the zero
// byte; RecordScanner::check must sum the same pieces in the same order.
std::vector<uint8_t> frameRecord(uint8_t type, const std::vector<uint8_t>& payload) {
  LeWriter w;
  w.u16(kLogSync);
  w.u8(type);
  w.u8(0);
  w.u32(static_cast<uint32_t>(payload.size()));
  w.raw(payload.data(), payload.size());
  uint32_t crc = crc32Of(&w.bytes[2], 1);
  crc = crc32Of(&w.bytes[4], 4, crc);
  crc = crc32Of(payload.data(), payload.size(), crc);
  w.u32(crc);
  return w.bytes;
}

// ---- Byte sources ----

namespace {

// Borrows the bytes: they must stay alive and in place for as long as the source is used.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
  uint64_t size() const override { return m_n; }
  size_t read(uint64_t off, uint8_t* buf, size_t n) override {
    if (off >= m_n) return 0;
    n = std::min<size_t>(n, static_cast<size_t>(m_n - off));
    std::memcpy(buf, m_d + off, n);
    return n;
  }

 private:
  const uint8_t* m_d;
  size_t m_n;
};

// Owns the descriptor and closes it when destroyed. The size is the one seen at opening, so a
// scanner does not go on into bytes appended later.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~FileSource() override { ::close(m_fd); }
  uint64_t size() const override { return m_size; }
  size_t read(uint64_t off, uint8_t* buf, size_t n) override {
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until n are there. The end of
    // the file and an error both end it, and either shows only as a short count.
    while (got < n) {
      const ssize_t r = ::pread(m_fd, buf + got, n - got, static_cast<off_t>(off + got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int m_fd;
  uint64_t m_size;
};

}  // namespace

std::unique_ptr<ByteSource> memorySource(const uint8_t* data, size_t size) {
  return std::unique_ptr<ByteSource>(new MemorySource(data, size));
}

std::unique_ptr<ByteSource> fileSource(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // A regular file reports its length in st_size, which bounds the scan; pipes and directories do
  // not, and are turned away.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ByteSource>(new FileSource(fd, static_cast<uint64_t>(st.st_size)));
}

// ---- Whole-file bytes ----

FileBytes::~FileBytes() {
  // The aligned delete must be given the alignment the memory was allocated with, hence m_align.
  if (m_data) ::operator delete(m_data, std::align_val_t(m_align));
}

// Drops the old contents when it grows, unlike a vector's reserve, and leaves the new bytes
// uninitialised. BytePool::reserve therefore copies into a new FileBytes.
void FileBytes::reserve(size_t n) {
  if (n <= m_capacity) return;
  if (m_data) ::operator delete(m_data, std::align_val_t(m_align));
  // Cleared before the allocation, so that if it throws, the destructor does not free the old
  // memory a second time.
  m_data = nullptr;
  m_capacity = 0;
  constexpr size_t kHugePage = 2u << 20;
  const size_t align = n >= kHugePage ? kHugePage : alignof(std::max_align_t);
  m_data = static_cast<uint8_t*>(::operator new(n, std::align_val_t(align)));
  m_capacity = n;
  m_align = align;
  // Only whole 2 MiB pages are named: for 5 MiB the advice covers the first 4.
  if (align == kHugePage) ::madvise(m_data, n / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice only
}

// ---- Scanner ----

RecordScanner::RecordScanner(ByteSource& source, uint64_t start) : m_src(source), m_pos(start), m_start(start) {}

RecordScanner::RecordScanner(ByteSource& source, uint64_t start, FileBytes& keep)
    : m_src(source), m_pos(start), m_start(start) {
  // Room for everything from start to the end is taken at once, because check writes payloads at
  // their own offsets and m_keep is a bare pointer that a growing reserve would leave dangling.
  // `keep` must outlive the scan.
  keep.reserve(static_cast<size_t>(m_src.size() > start ? m_src.size() - start : 0));
  m_keep = keep.data();
}

// Makes n bytes from `offset` readable through at(); false if the source ends or reads short
// before that. It may move or replace the buffer, so pointers from an earlier at() are void after
// it.
bool RecordScanner::ensure(uint64_t offset, size_t n) {
  if (offset + n > m_src.size()) return false;
  if (offset >= m_base && offset + n <= m_base + m_have) return true;
  // Reads go in windows small enough to stay in the cache between the read, the
  // checksum and the parse.
  constexpr size_t kWindow = 512u << 10;
  // Bytes from offset on that are at hand move to the window's front.
  size_t keep = 0;
  // The request starts inside the window but runs past it, so keep is below n and avail - keep
  // cannot wrap. The two ranges may overlap, hence memmove.
  if (offset >= m_base && offset < m_base + m_have) {
    const size_t from = static_cast<size_t>(offset - m_base);
    keep = m_have - from;
    std::memmove(m_buf.get(), m_buf.get() + from, keep);
  }
  // A request for the 8 bytes of a record head brings in 512 KiB, or what is left of the source; a
  // larger request gets its own size.
  const size_t want = std::max<size_t>(n, kWindow);
  const size_t avail = static_cast<size_t>(std::min<uint64_t>(want, m_src.size() - offset));
  if (m_bufSize < avail) {
    std::unique_ptr<uint8_t[]> grown(new uint8_t[avail]);
    if (keep) std::memcpy(grown.get(), m_buf.get(), keep);
    m_buf.swap(grown);
    m_bufSize = avail;
  }
  m_data = m_buf.get();
  m_base = offset;
  m_have = keep + m_src.read(offset + keep, m_data + keep, avail - keep);
  // The source can deliver less than its size promised, as when a file was shortened, so the count
  // is tested again.
  return m_have >= n;
}

// Returns 1 for a good record, 0 for a wrong sync word, length or CRC, and -1 if the bytes run out
// before the record ends. *type and *size are set only with 1.
int RecordScanner::check(uint64_t off, uint8_t* type, uint32_t* size) {
  if (!ensure(off, 8)) return -1;
  const uint8_t* h = at(off);
  if (h[0] != (kLogSync & 0xFF) || h[1] != (kLogSync >> 8)) return 0;
  const uint8_t t = h[2];
  const uint32_t n = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
  // A damaged length is stopped here, before ensure would allocate a buffer of up to 4 GiB for it.
  const uint32_t limit = t == REC_DEVICE ? kMaxDeviceRecord : t == REC_BLOCK ? kMaxBlock : kMaxOtherRecord;
  if (n > limit) return 0;
  if (!ensure(off, 8 + size_t(n) + 4)) return -1;
  // Fetched again because the ensure above may have moved the window, which leaves h pointing at
  // other bytes or at freed ones.
  const uint8_t* r = at(off);
  uint32_t crc = crc32Of(r + 2, 1);
  crc = crc32Of(r + 4, 4, crc);
  // The kept copy is of the bytes checked (the file may change under the reader).
  crc = m_keep ? crc32Copy(r + 8, n, m_keep + (off + 8 - m_start), crc) : crc32Of(r + 8, n, crc);
  const uint8_t* c = r + 8 + n;
  const uint32_t stored = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
  if (crc != stored) return 0;
  *type = t;
  *size = n;
  return 1;
}

// Steps to the next good record. *payload points into the window and holds only until the next
// call; m_keptAt is the payload's offset in the kept copy.
bool RecordScanner::next(uint8_t* type, const uint8_t** payload, uint32_t* size) {
  if (m_truncated) return false;
  bool counted = false;
  for (;;) {
    const int c = check(m_pos, type, size);
    if (c == 1) {
      *payload = at(m_pos) + 8;
      m_keptAt = m_pos + 8 - m_start;
      m_pos += kRecordOverhead + *size;
      return true;
    }
    if (c < 0 && !counted) {
      // Cut off at the end: a crash during recording, or a damaged length. Only a later
      // record that checks out tells the two apart.
      uint64_t p = m_pos + 1;
      bool later = false;
      // A sync word alone proves nothing, since payload bytes can look like one, so the full check
      // decides. The search may move the window on; the next check at m_pos reads it back.
      while (ensure(p, 2)) {
        const uint8_t* b = at(p);
        uint8_t t;
        uint32_t n;
        if (b[0] == (kLogSync & 0xFF) && b[1] == (kLogSync >> 8) && check(p, &t, &n) == 1) {
          later = true;
          break;
        }
        ++p;
      }
      if (!later) {
        // With m_pos exactly at the end, the file finished on a record boundary and is not marked
        // as truncated.
        m_truncated = m_pos < m_src.size();
        m_pos = m_src.size();
        return false;
      }
    }
    // A damaged stretch counts once per call, however many false sync words are tried in it;
    // `counted` also keeps the search ahead from being repeated.
    if (!counted) {
      ++m_bad;
      counted = true;
    }
    // Resynchronise on the next sync word.
    ++m_pos;
    while (ensure(m_pos, 2)) {
      const uint8_t* b = at(m_pos);
      if (b[0] == (kLogSync & 0xFF) && b[1] == (kLogSync >> 8)) break;
      ++m_pos;
    }
    // Fewer than two bytes cannot hold a sync word, so the scan is over, and with m_pos at the end
    // the next call ends as well.
    if (!ensure(m_pos, 2)) {
      m_pos = m_src.size();
      return false;
    }
  }
}

// Header errors return before *out is touched. After that it is filled even with
// ZV_RESULT_NOT_ENOUGH_DATA, which means that no device record was decoded.
int readLogSummary(ByteSource& source, bool countPackets, LogSummary* out) {
  LogSummary s;
  std::vector<uint8_t> head(kLogHeaderSize);
  if (source.read(0, head.data(), head.size()) < head.size()) return ZV_RESULT_NOT_A_LOG_FILE;
  const int h = decodeHeader(head.data(), head.size(), &s.header);
  if (h != ZV_RESULT_OK) return h;
  RecordScanner scan(source, s.header.headerSize);
  uint8_t type;
  const uint8_t* payload;
  uint32_t size;
  while (scan.next(&type, &payload, &size)) {
    switch (type) {
      case REC_DEVICE: {
        DeviceRecord d;
        if (!decodeDeviceRecord(payload, size, &d)) break;
        // The first record with a given index wins; later ones with the same index are dropped.
        auto it = std::find_if(s.devices.begin(), s.devices.end(),
                               [&d](const DeviceRecord& o) { return o.index == d.index; });
        if (it == s.devices.end()) s.devices.push_back(std::move(d));
        break;
      }
      case REC_BLOCK:
        ++s.blocks;
        if (!countPackets) break;
        forEachBlockPacket(payload, size, [&s](const BlockPacket& p) {
          // The counts are indexed by device number: a first packet of device 3 makes four
          // entries, three of them 0. A device without packets may have no entry.
          if (p.device >= s.packetCounts.size()) s.packetCounts.resize(size_t(p.device) + 1, 0);
          ++s.packetCounts[p.device];
          return true;
        });
        break;
      case REC_EVENT: ++s.events; break;
      // With several trailers, s.trailer tells whether the last one read could be decoded.
      case REC_TRAILER: s.trailer = decodeTrailer(payload, size, &s.trailerRecord); break;
      default: ++s.unknownRecords; break;
    }
    // Without counting, a block ends the scan once a device is known, so the counts and the
    // trailer cover only the part read. This break leaves the while loop, unlike those in the
    // switch.
    if (!countPackets && type == REC_BLOCK && !s.devices.empty()) break;
  }
  s.badRecords = scan.badRecords();
  // Taken before the move below, after which the contents of s.devices are unspecified.
  const bool noDevices = s.devices.empty();
  if (out) *out = std::move(s);
  return noDevices ? ZV_RESULT_NOT_ENOUGH_DATA : ZV_RESULT_OK;
}

}  // namespace zvapi
