// The log-file reader over arbitrary bytes: summary, every block and every record; the
// scan that keeps the payloads finds the same records as the one that does not, each
// kept at its place in the file as it was read, and the block walk (the input taken as a block too) delivers what a walk of every
// packet's items does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ktbdump.h"
#include "logfile_format.h"

namespace {

// The block walk without its shortcuts.
bool walkEveryItem(const uint8_t* data, size_t size, std::vector<zvapi::BlockPacket>* out) {
  if (size < 4) return false;
  const uint32_t count = zvapi::le32(data);
  size_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < zvapi::kBlockPacketHead) return false;
    zvapi::BlockPacket p = zvapi::blockPacketAt(data + pos);
    pos += zvapi::kBlockPacketHead;
    if (size - pos < p.size) return false;
    pos += p.size;
    if (!zvapi::itemsWellFormed(p.items, p.size, &p.frameRange)) return false;
    out->push_back(p);
  }
  return pos == size;
}

void compareWalks(const uint8_t* data, size_t size) {
  std::vector<zvapi::BlockPacket> want, got;
  const bool wantOk = walkEveryItem(data, size, &want);
  const bool gotOk = zvapi::forEachBlockPacket(data, size, [&got](const zvapi::BlockPacket& p) {
    got.push_back(p);
    return true;
  });
  if (wantOk != gotOk || want.size() != got.size()) std::abort();
  // Each run's order and last counter are those of its packets.
  size_t at = 0;
  zvapi::walkBlockRuns(data, size, [&](const zvapi::BlockRun& run) {
    if (run.count == 0 || at + run.count > want.size()) std::abort();
    bool ascending = true;
    for (uint32_t k = 1; k < run.count; ++k) ascending &= want[at + k].sampleCounter >= want[at + k - 1].sampleCounter;
    if (run.ascending != ascending || run.lastCounter != want[at + run.count - 1].sampleCounter) std::abort();
    at += run.count;
    return true;
  });
  if (at != want.size()) std::abort();
  for (size_t k = 0; k < want.size(); ++k) {
    const zvapi::BlockPacket &a = want[k], &b = got[k];
    if (a.device != b.device || a.origin != b.origin || a.sampleCounter != b.sampleCounter ||
        a.arrivalMs != b.arrivalMs || a.items != b.items || a.size != b.size || a.frameRange != b.frameRange)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<zvapi::ByteSource> src = zvapi::memorySource(data, size);
  static FILE* sink = std::fopen("/dev/null", "w");
  zvapi::dumpLog(*src, sink);
  zvapi::RecordScanner scan(*src);
  zvapi::FileBytes bytes;
  zvapi::RecordScanner kept(*src, zvapi::kLogHeaderSize, bytes);
  uint8_t type, keptType;
  const uint8_t *payload, *keptPayload;
  uint32_t n, keptN;
  for (;;) {
    const bool more = scan.next(&type, &payload, &n);
    if (more != kept.next(&keptType, &keptPayload, &keptN)) std::abort();
    if (!more) break;
    if (type != keptType || n != keptN || std::memcmp(payload, keptPayload, n) != 0 ||
        scan.position() != kept.position() ||
        kept.keptOffset() + zvapi::kLogHeaderSize + n + 4 != kept.position() ||
        std::memcmp(bytes.data() + kept.keptOffset(), data + zvapi::kLogHeaderSize + kept.keptOffset(), n) != 0)
      std::abort();
    zvapi::DeviceRecord d;
    if (type == zvapi::REC_DEVICE) zvapi::decodeDeviceRecord(payload, n, &d);
    if (type == zvapi::REC_BLOCK) compareWalks(payload, n);
  }
  if (scan.badRecords() != kept.badRecords() || scan.truncatedEnd() != kept.truncatedEnd()) std::abort();
  compareWalks(data, size);
  return 0;
}
