// The binary scenario page.
#include "scenariopage.h"

#include <cstring>

namespace {

// Bytes of x in little-endian order (the page's order on every host).
void storeLe(unsigned char* p, uint32_t x, int n) {
  // Bits of x above the lowest 8 * n are dropped.
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(x >> (8 * i));
}
uint32_t loadLe(const unsigned char* p, int n) {
  uint32_t x = 0;
  // Bytes 02 01 with n = 2 give 0x02 | 0x100 = 0x102.
  for (int i = 0; i < n; ++i) x |= uint32_t(p[i]) << (8 * i);
  return x;
}

}  // namespace

void DecryptedScenarioPage::clear() {
  type = 0;
  version = 0;
  std::memset(label, ' ', sizeof label);
  std::memset(values, 0, sizeof values);
  std::memset(flags, 0, sizeof flags);
}

void DecryptedScenarioPage::setLabel(const char* text) {
  std::memset(label, ' ', sizeof label);
  if (!text) return;
  // The size test comes first, so longer text is cut without reading past its 20th character.
  for (size_t i = 0; i < sizeof label && text[i] != '\0'; ++i) label[i] = text[i];
}

void DecryptedScenarioPage::setValue(size_t k, double v) {
  // Slot 60 would start at byte 240 of values, where the flags begin, so it is ignored.
  if (k >= kValueCount) return;
  const float f = static_cast<float>(v);
  uint32_t bits;
  // Copies the bit pattern; an assignment would convert 1.0 to 1 instead of 0x3F800000, stored as
  // 00 00 80 3F.
  std::memcpy(&bits, &f, sizeof bits);
  storeLe(values + 4 * k, bits, 4);
}

float DecryptedScenarioPage::value(size_t k) const {
  // Callers can't tell this 0 from a stored one.
  if (k >= kValueCount) return 0.0f;
  const uint32_t bits = loadLe(values + 4 * k, 4);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void DecryptedScenarioPage::setFlags(uint16_t word) { storeLe(flags, word, 2); }

uint16_t DecryptedScenarioPage::flagWord() const { return static_cast<uint16_t>(loadLe(flags, 2)); }
