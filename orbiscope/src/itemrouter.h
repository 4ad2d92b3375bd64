// Routing of a packet's data items to the receivers filed under (masked identifier,
// mask) pairs. Per packet each distinct receiver that an item matches is named once, in
// the order of its first match.
#pragma once

#include <QList>
#include <QMap>

#include <algorithm>
#include <vector>

#include "dataidentifier.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvmessage.h"

// Ptr: a pointer-like handle of a receiver (a raw pointer or a shared pointer).
template <typename Ptr>
class ItemRouter {
 public:
  using Receiver = typename std::remove_reference<decltype(*std::declval<Ptr>())>::type;

  // Files the receiver under one identifier.
  void insert(const DataIdentifier& id, const Ptr& receiver) {
    m_registry[id.mask()][id.maskedId()].append(receiver);
    m_valid = false;
    Receiver* raw = &*receiver;
    if (std::find(m_distinct.begin(), m_distinct.end(), raw) == m_distinct.end()) m_distinct.push_back(raw);
  }

  // Each receiver once, in filing order.
  const std::vector<Receiver*>& distinct() const { return m_distinct; }

  // Calls fn with the identifier of each complete item of the packet, in order, as the
  // packet's serialised form holds them. The item bytes have that layout already: a
  // big-endian identifier, a size byte and the data; a tail shorter than an item header
  // or than its announced size is no item.
  template <typename Fn>
  static void forEachItem(const ZvDataPacket& packet, Fn&& fn) {
    const auto* bytes = static_cast<const uint8_t*>(packet.items.data);
    const ZvSize n = std::min<ZvSize>(packet.items.size, ZV_MESSAGE_MAX_DATA);
    for (ZvSize offset = 0; bytes && offset + 3 <= n;) {
      const ZvSize end = offset + 3 + bytes[offset + 2];
      if (end > n) break;
      fn(static_cast<ZvDataIdentifier>((bytes[offset] << 8) | bytes[offset + 1]));
      offset = end;
    }
  }

  // Calls fn for every receiver filed under an identifier that item id matches, in mask
  // order and then filing order.
  template <typename Fn>
  void forEachFiled(ZvDataIdentifier id, Fn&& fn) const {
    for (auto mask = m_registry.cbegin(); mask != m_registry.cend(); ++mask) {
      const auto entry = mask.value().constFind(mask.key() & id);
      if (entry == mask.value().cend()) continue;
      for (const Ptr& receiver : entry.value()) fn(&*receiver);
    }
  }

  // The distinct receivers the packet's items match, in the order of the first match.
  // A device sends the same items packet after packet: the answer for the last item
  // sequence is kept.
  const std::vector<Receiver*>& match(const ZvDataPacket& packet) {
    m_ids.clear();
    forEachItem(packet, [this](ZvDataIdentifier id) { m_ids.push_back(static_cast<uint16_t>(id)); });
    if (m_valid && m_ids == m_lastIds) return m_matched;
    m_matched.clear();
    for (uint16_t id : m_ids)
      forEachFiled(id, [this](Receiver* r) {
        if (std::find(m_matched.begin(), m_matched.end(), r) == m_matched.end()) m_matched.push_back(r);
      });
    m_lastIds.swap(m_ids);
    m_valid = true;
    return m_matched;
  }

 private:
  QMap<ZvDataIdentifier, QMap<ZvDataIdentifier, QList<Ptr>>> m_registry;
  std::vector<Receiver*> m_distinct;
  std::vector<Receiver*> m_matched;
  std::vector<uint16_t> m_ids, m_lastIds;  // item identifiers of this and of the last match
  bool m_valid = false;                    // m_matched answers m_lastIds
};
