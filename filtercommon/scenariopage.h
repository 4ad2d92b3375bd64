// The binary form of one filter profile: a 264-byte page, byte-packed and
// little-endian, that a profile parameter set fills through
// ZorvekParams::writeToDecryptedScenarioPage.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct DecryptedScenarioPage {
  enum { kLabelSize = 20, kValueCount = 60, kPageSize = 264 };

  uint8_t type;
  uint8_t version;
  char label[kLabelSize];               // padded with spaces, no terminating zero
  unsigned char values[kValueCount * 4];  // float32 slots, not 4-byte aligned
  unsigned char flags[2];               // 16-bit word

  // Type, version, values and flags 0; the label 20 spaces.
  void clear();
  // Spaces, then at most 20 characters of text; nothing outside the label.
  void setLabel(const char* text);
  // Slot k (0..59) narrowed to single precision, and read back.
  void setValue(size_t k, double value);
  float value(size_t k) const;
  void setFlags(uint16_t word);
  uint16_t flagWord() const;
};
#pragma pack(pop)

static_assert(sizeof(DecryptedScenarioPage) == DecryptedScenarioPage::kPageSize,
              "scenario page is 264 bytes");
