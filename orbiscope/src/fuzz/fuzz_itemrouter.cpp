// Bytes decoded by the types layer into a data packet, then walked and routed to
// recording receivers. Properties: every walked item lies inside the item bytes and the
// walk covers exactly what the serialised form holds; each receiver is named at most
// once per packet, and exactly when one of the walked identifiers matches one of its
// filings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "itemrouter.h"

namespace {

struct Receiver {
  std::vector<DataIdentifier> filings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, size_t size) {
  ZvMessage m;
  ZvMessage_constructSized(&m, size);
  if (size) ZvMessage_setDataBuffer(&m, 0, bytes, size);
  ZvDataPacket packet;
  ZvDataPacket_fromMessage(&packet, &m);

  static Receiver receivers[4] = {
      {{DataIdentifier(0x2000, 0xFE00)}},
      {{DataIdentifier(0x4020, 0xFFF0), DataIdentifier(0x4040, 0xFFF0)}},
      {{DataIdentifier(0xE010, 0xFFF0), DataIdentifier(0xE020, 0xFFF0)}},
      {{DataIdentifier(0x1020, 0xFFF0)}},
  };
  ItemRouter<Receiver*> router;
  for (Receiver& r : receivers)
    for (const DataIdentifier& id : r.filings) router.insert(id, &r);

  std::vector<ZvDataIdentifier> walked;
  ItemRouter<Receiver*>::forEachItem(packet, [&](ZvDataIdentifier id) { walked.push_back(id); });
  // The serialised form holds the same items.
  ZvMessage serialised;
  ZvDataPacket_toMessage(&packet, &serialised);
  std::vector<ZvDataIdentifier> expected;
  const ZvSize n = ZvMessage_dataSize(&serialised);
  for (ZvSize offset = 0; offset + 3 <= n; offset += 3 + ZvMessage_getDataByte(&serialised, offset + 2))
    expected.push_back(ZvMessage_getDataShort(&serialised, offset));
  if (walked != expected) std::abort();

  const std::vector<Receiver*>& matched = router.match(packet);
  for (Receiver& r : receivers) {
    bool shouldMatch = false;
    for (ZvDataIdentifier id : walked)
      for (const DataIdentifier& f : r.filings) shouldMatch = shouldMatch || f.matches(id);
    size_t times = 0;
    for (Receiver* m2 : matched) times += m2 == &r ? 1 : 0;
    if (times != (shouldMatch ? 1u : 0u)) std::abort();
  }
  return 0;
}
