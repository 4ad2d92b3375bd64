// The stream parser over arbitrary device bytes, in arbitrary chunks; every frame it
// gives must carry a right checksum and a length that matches its header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zvapi::FrameParser parser;
  parser.setSentences(data[0] & 1);
  const size_t chunk = 1 + (data[0] >> 1);
  std::vector<zvapi::FrameParser::Item> items;
  for (size_t i = 1; i < size; i += chunk) parser.feed(data + i, chunk < size - i ? chunk : size - i, items);
  for (const auto& it : items) {
    if (!it.isFrame) {
      if (it.bytes.empty() || it.bytes.front() != '$' || it.bytes.back() != '\n') std::abort();
      continue;
    }
    ZvMessage m;
    ZvMessage_load(&m, it.bytes.size(), it.bytes.data());
    if (!ZvMessage_isChecksumOk(&m) || ZvMessage_getTotalMessageSize(&m) != it.bytes.size()) std::abort();
  }
  return 0;
}
