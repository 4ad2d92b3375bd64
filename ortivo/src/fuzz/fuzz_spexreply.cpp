// Replies to the record read (144) as a device might send them: short, long, another
// message id, another version, garbage. Properties: a record is taken only from message
// 145 with at least four pages of data; a record taken, written back unchanged, gives
// the reply's bytes for the pages a restore writes, and those load again with the same
// magnetometer calibration.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "spexmanager.h"
#include "zvorv.h"

extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace {

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: bit 0 chooses a wrong message id, bit 1 a second version byte written
  // into the record's version field; the rest is the reply's data.
  const uint8_t mode = data[0];
  std::vector<uint8_t> payload(data + 1, data + size);
  if ((mode & 2) && payload.size() > 29 && size > 2) payload[29] ^= data[1];
  ZvMessage reply;
  ZvMessage_constructSized(&reply, payload.size());
  ZvMessage_setMessageId(&reply, (mode & 1) ? 0x42 : 145);
  if (!payload.empty()) ZvMessage_setDataBuffer(&reply, 0, payload.data(), payload.size());
  SpexManager spex;
  const bool taken = ZvOrv::spexFromReply(reply, spex);
  if (taken && ((mode & 1) || payload.size() < 4 * 264)) std::abort();
  if (!taken) return 0;
  // Written back unchanged (the pages a restore writes), the record is the reply's bytes.
  const int n = spex.getEncryptedSpexData(nullptr);
  if (n <= 0) return 0;
  std::vector<unsigned char> block(static_cast<size_t>(n));
  spex.getEncryptedSpexData(block.data());
  const size_t written = std::min<size_t>(static_cast<size_t>(spex.hasPage5() ? 5 : 4) * 264, block.size());
  for (size_t k = 0; k < written && k < payload.size(); ++k)
    if (block[k] != payload[k]) std::abort();
  SpexManager again;
  if (!again.initializeFromBuffer(block.data(), static_cast<int>(written), true)) std::abort();
  // The calibration a restore saves reads the same from the bytes written back.
  const zorvek::Matrix r0 = spex.rMag(), r1 = again.rMag();
  const zorvek::Vector o0 = spex.offsetMag(), o1 = again.offsetMag();
  if (r0.rows != r1.rows || r0.cols != r1.cols || o0.size != o1.size) std::abort();
  for (size_t i = 0; i < r0.rows; ++i)
    for (size_t j = 0; j < r0.cols; ++j)
      if (!sameNumber(r0(i, j), r1(i, j))) std::abort();
  for (size_t i = 0; i < o0.size; ++i)
    if (!sameNumber(o0[i], o1[i])) std::abort();
  return 0;
}
