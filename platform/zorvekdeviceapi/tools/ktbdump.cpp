// ktbdump: prints the header, the device records and the packet counts of a log file.
//   ktbdump FILE
// Exit status 0 for a readable log, 1 otherwise.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ktbdump.h"
#include "logfile_format.h"

namespace zvapi {

// Prints a log's summary as text: header, devices, packet counts, totals and trailer. All of it
// comes from one readLogSummary call, so nothing is read from the source while printing. main
// opens the named file, passes it on with stdout and turns the result into an exit status;
// defining KTBDUMP_NO_MAIN leaves main out, so that another program can link dumpLog.
int dumpLog(ByteSource& source, FILE* out) {
  LogSummary s;
  const int r = readLogSummary(source, true, &s);
  // Only these two results end the dump here; with any other nonzero result the summary is still
  // printed and the code returned at the end.
  if (r == ZV_RESULT_NOT_A_LOG_FILE || r == ZV_RESULT_LOG_VERSION) {
    std::fprintf(out, "not a readable log file (%d)\n", r);
    return r;
  }
  std::fprintf(out, "format %u.%u, header %u bytes, flags 0x%08" PRIx32 ", created %" PRId64 " ms\n", s.header.major,
               s.header.minor, s.header.headerSize, s.header.flags, s.header.creationMs);
  std::fprintf(out, "interface %d.%d.%d build %d\n", s.header.interfaceVersion.major, s.header.interfaceVersion.minor,
               s.header.interfaceVersion.revision, s.header.interfaceVersion.build);
  for (const DeviceRecord& d : s.devices) {
    ZvString id;
    ZvDeviceId_toString(&d.id, &id);
    std::fprintf(out, "device %u: %s", d.index, id.c_str());
    if (d.masterIndex != kNoMaster) std::fprintf(out, " (unit of %u, bus %u)", d.masterIndex, d.busId);
    // The product code is a fixed-size array that may lack a closing NUL, so strnlen bounds the
    // length printed.
    std::fprintf(out, ", port \"%s\", product \"%.*s\", rate %d Hz, spex %zu bytes\n", d.portName.c_str(),
                 static_cast<int>(strnlen(d.id.productCode, sizeof d.id.productCode)), d.id.productCode, d.updateRate,
                 d.spex.size());
    std::fprintf(out, "  output");
    // An identifier 0x2010 at frequency 100 prints as " 2010@100".
    for (const ZvOutputConfiguration& e : d.output)
      std::fprintf(out, " %04X@%u", static_cast<unsigned>(e.dataIdentifier), e.frequency);
    std::fprintf(out, "\n  onboard profile \"%.40s\", host profile \"%s\", options 0x%08" PRIx32 "\n",
                 d.onboardProfile.label, d.hostProfileName.c_str(), d.options);
  }
  for (size_t i = 0; i < s.packetCounts.size(); ++i)
    std::fprintf(out, "packets of device %zu: %" PRIu64 "\n", i, s.packetCounts[i]);
  std::fprintf(out, "blocks %" PRIu64 ", events %" PRIu64 ", damaged records %" PRIu64 ", unknown records %" PRIu64
               "\n",
               s.blocks, s.events, s.badRecords, s.unknownRecords);
  // The trailer record is printed only when one was found; its absence is reported but leaves the
  // result unchanged.
  if (s.trailer) {
    std::fprintf(out, "trailer: ended %" PRId64 " ms", s.trailerRecord.endMs);
    for (auto& c : s.trailerRecord.counts) std::fprintf(out, ", device %u %" PRIu64, c.first, c.second);
    std::fprintf(out, "\n");
  } else {
    std::fprintf(out, "no trailer (recording not closed)\n");
  }
  return r;
}

}  // namespace zvapi

#ifndef KTBDUMP_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ktbdump FILE\n");
    return 2;
  }
  std::unique_ptr<zvapi::ByteSource> src = zvapi::fileSource(argv[1]);
  if (!src) {
    std::fprintf(stderr, "ktbdump: cannot read %s\n", argv[1]);
    return 1;
  }
  // Any nonzero result becomes 1, because POSIX keeps only the low 8 bits of an exit status: 320
  // would show as 64.
  return zvapi::dumpLog(*src, stdout) == 0 ? 0 : 1;
}
#endif
