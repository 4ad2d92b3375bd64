// Long recordings made quickly: the packets of a short recording of one device repeated in
// a new log file until it holds the frames asked for, each with the next sample counter,
// packet counter and sample time. The file is written with the log format's own pieces
// (the device records and events of the short recording stay as they were).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "logfile_format.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvenums.h"

namespace longrecording {

struct Template {
  std::vector<uint8_t> items;
  int64_t arrivalMs = 0;
};

// Overwrites the value of the item of `kind` (all its bytes, big-endian) if it is there.
inline void setItemValue(std::vector<uint8_t>& items, uint16_t kind, uint64_t value) {
  for (size_t pos = 0; pos + 3 <= items.size(); pos += 3 + items[pos + 2]) {
    const uint16_t id = uint16_t(items[pos] << 8 | items[pos + 1]);
    const size_t n = items[pos + 2];
    if ((id & 0xFFF0) != kind || pos + 3 + n > items.size()) continue;
    for (size_t b = 0; b < n; ++b) items[pos + 3 + n - 1 - b] = uint8_t(value >> (8 * b));
  }
}

inline uint64_t itemValue(const std::vector<uint8_t>& items, uint16_t kind) {
  for (size_t pos = 0; pos + 3 <= items.size(); pos += 3 + items[pos + 2]) {
    const uint16_t id = uint16_t(items[pos] << 8 | items[pos + 1]);
    const size_t n = items[pos + 2];
    if ((id & 0xFFF0) != kind || pos + 3 + n > items.size()) continue;
    uint64_t v = 0;
    for (size_t b = 0; b < n; ++b) v = v << 8 | items[pos + 3 + b];
    return v;
  }
  return 0;
}

// Only the packet counter and sample time items of a packet's items (a smaller file).
inline std::vector<uint8_t> countersOnly(const std::vector<uint8_t>& items) {
  std::vector<uint8_t> out;
  for (size_t pos = 0; pos + 3 <= items.size(); pos += 3 + items[pos + 2]) {
    const uint16_t id = uint16_t(items[pos] << 8 | items[pos + 1]);
    const size_t n = items[pos + 2];
    if (pos + 3 + n > items.size()) break;
    if ((id & 0xFFF0) == ZV_DID_PACKET_COUNTER || (id & 0xFFF0) == ZV_DID_SAMPLE_TIME_FINE)
      out.insert(out.end(), items.begin() + long(pos), items.begin() + long(pos + 3 + n));
  }
  return out;
}

// Writes `frames` packets of device 0 of `source` to `target`; with `counters` only the
// packet counter and sample time items are kept. False when the source holds fewer than
// two packets of device 0 or a file cannot be read or written.
inline bool write(const std::string& source, const std::string& target, int64_t frames, bool counters = false) {
  using namespace zvapi;
  std::unique_ptr<ByteSource> src = fileSource(source);
  if (!src) return false;
  std::vector<uint8_t> head(kLogHeaderSize);
  LogHeader header;
  if (src->read(0, head.data(), head.size()) != head.size() || decodeHeader(head.data(), head.size(), &header) != 0)
    return false;
  std::vector<std::vector<uint8_t>> kept;  // records other than blocks and the trailer
  std::vector<Template> packets;
  RecordScanner scan(*src);
  uint8_t type;
  const uint8_t* payload;
  uint32_t size;
  while (scan.next(&type, &payload, &size)) {
    if (type == REC_BLOCK) {
      forEachBlockPacket(payload, size, [&](const BlockPacket& p) {
        if (p.device == 0 && p.origin == ORIGIN_LIVE)
          packets.push_back({std::vector<uint8_t>(p.items, p.items + p.size), p.arrivalMs});
        return true;
      });
    } else if (type != REC_TRAILER) {
      kept.push_back(frameRecord(type, std::vector<uint8_t>(payload, payload + size)));
    }
  }
  if (packets.size() < 2) return false;
  const uint64_t counter0 = itemValue(packets[0].items, ZV_DID_PACKET_COUNTER);
  const uint64_t time0 = itemValue(packets[0].items, ZV_DID_SAMPLE_TIME_FINE);
  const uint64_t timeStep = itemValue(packets[1].items, ZV_DID_SAMPLE_TIME_FINE) - time0;
  const double arrivalStep =
      double(packets.back().arrivalMs - packets.front().arrivalMs) / double(packets.size() - 1);
  if (counters)
    for (Template& t : packets) t.items = countersOnly(t.items);

  FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  auto put = [&](const std::vector<uint8_t>& bytes) {
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  };
  put(encodeHeader(header));
  // The device records and the start event, the packets, then the other events.
  size_t k = 0;
  while (k < kept.size() && kept[k][2] == REC_DEVICE) put(kept[k++]);
  if (k < kept.size()) put(kept[k++]);
  LeWriter block;
  uint32_t inBlock = 0;
  ZvDataPacket p;
  std::vector<uint8_t> items;
  for (int64_t i = 0; i < frames && ok; ++i) {
    items = packets[size_t(i) % packets.size()].items;
    setItemValue(items, ZV_DID_PACKET_COUNTER, counter0 + uint64_t(i));
    setItemValue(items, ZV_DID_SAMPLE_TIME_FINE, time0 + uint64_t(i) * timeStep);
    ZvArray_assign(&p.items, items.size(), items.data());
    p.sampleCounter = i;
    p.arrivalTime = packets.front().arrivalMs + int64_t(double(i) * arrivalStep);
    if (inBlock == 0) block.u32(0);
    appendBlockPacket(block, 0, ORIGIN_LIVE, p);
    if (++inBlock == 1000 || i + 1 == frames) {
      for (int b = 0; b < 4; ++b) block.bytes[size_t(b)] = uint8_t(inBlock >> (8 * b));
      put(frameRecord(REC_BLOCK, block.bytes));
      block.bytes.clear();
      inBlock = 0;
    }
  }
  for (; k < kept.size(); ++k) put(kept[k]);
  Trailer trailer;
  trailer.counts.push_back({0, uint64_t(frames)});
  trailer.endMs = p.arrivalTime;
  put(frameRecord(REC_TRAILER, encodeTrailer(trailer)));
  return std::fclose(out) == 0 && ok;
}

}  // namespace longrecording
