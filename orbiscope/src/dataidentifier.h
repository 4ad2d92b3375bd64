// A masked data identifier: an item matches when its identifier ANDed with the mask
// equals the masked identifier.
#pragma once

#include "zvtypes/zvenums.h"

class DataIdentifier {
 public:
  DataIdentifier(ZvDataIdentifier maskedId = 0, ZvDataIdentifier mask = 0) : m_maskedId(maskedId), m_mask(mask) {}
  ZvDataIdentifier maskedId() const { return m_maskedId; }
  ZvDataIdentifier mask() const { return m_mask; }
  void setMaskedId(ZvDataIdentifier id) { m_maskedId = id; }
  void setMask(ZvDataIdentifier mask) { m_mask = mask; }
  bool matches(ZvDataIdentifier id) const { return (id & m_mask) == m_maskedId; }

  bool operator==(const DataIdentifier& o) const { return m_maskedId == o.m_maskedId && m_mask == o.m_mask; }
  // By masked identifier, then mask.
  bool operator<(const DataIdentifier& o) const {
    return m_maskedId != o.m_maskedId ? m_maskedId < o.m_maskedId : m_mask < o.m_mask;
  }

 private:
  ZvDataIdentifier m_maskedId;
  ZvDataIdentifier m_mask;
};
