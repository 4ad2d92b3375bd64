// The log-file reader over arbitrary bytes: summary, every block and every record.
#include <cstdint>
#include <cstdio>

#include "ktbdump.h"
#include "logfile_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<zvapi::ByteSource> src = zvapi::memorySource(data, size);
  static FILE* sink = std::fopen("/dev/null", "w");
  zvapi::dumpLog(*src, sink);
  zvapi::RecordScanner scan(*src);
  uint8_t type;
  const uint8_t* payload;
  uint32_t n;
  while (scan.next(&type, &payload, &n)) {
    zvapi::DeviceRecord d;
    if (type == zvapi::REC_DEVICE) zvapi::decodeDeviceRecord(payload, n, &d);
    if (type == zvapi::REC_BLOCK) zvapi::forEachBlockPacket(payload, n, [](const zvapi::BlockPacket&) { return true; });
  }
  return 0;
}
