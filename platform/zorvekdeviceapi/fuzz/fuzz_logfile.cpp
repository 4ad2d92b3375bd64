// The log-file reader over arbitrary bytes: summary, every block and every record; the
// scan that keeps the whole file finds the same records as the one that reads windows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ktbdump.h"
#include "logfile_format.h"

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
        scan.position() != kept.position())
      std::abort();
    zvapi::DeviceRecord d;
    if (type == zvapi::REC_DEVICE) zvapi::decodeDeviceRecord(payload, n, &d);
    if (type == zvapi::REC_BLOCK) zvapi::forEachBlockPacket(payload, n, [](const zvapi::BlockPacket&) { return true; });
  }
  if (scan.badRecords() != kept.badRecords() || scan.truncatedEnd() != kept.truncatedEnd()) std::abort();
  return 0;
}
