// Reads any text as hexadecimal digits typed by a user, and as the text of a message
// frame. The digits kept are those before the first character that is neither a
// digit nor whitespace, and whatever is kept formats to a text that reads back to
// the same bytes and digits. Numbers read from the bytes write the same bytes, and
// a repaired frame stays as it is when repaired again.
#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hexbytestring.h"
#include "zvmessagemodel.h"

namespace {

bool hexDigit(char c) { return HexByteString::hex2Int(c) >= 0; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void checkReadsBack(const HexByteString& h) {
  QString rest;
  HexByteString dense, grouped;
  if (!dense.parseString(h.toDenseString(), rest) || !rest.isEmpty()) std::abort();
  if (!grouped.parseString(h.toString(), rest) || !rest.isEmpty()) std::abort();
  if (dense != h || grouped != h || dense.toDenseString() != h.toDenseString()) std::abort();
  if (HexByteString(h.toIntegers()) != h) std::abort();
}

void checkNumbers(const HexByteString& h) {
  const std::vector<unsigned char>& b = h.toIntegers();
  uint32_t u32;
  if (h.toUInt32(u32) != (b.size() >= 4)) std::abort();
  if (b.size() >= 4 && HexByteString::fromUInt32(u32) != h.subString(0, 4)) std::abort();
  uint64_t u64;
  if (h.toUInt64(u64) && HexByteString::fromUInt64(u64) != h.subString(0, 8)) std::abort();
  double f;
  if (h.toFloat64(f) && !std::isnan(f) && HexByteString::fromFloat64(f) != h.subString(0, 8)) std::abort();
  if (h.toFloat32(f) && !std::isnan(f) && HexByteString::fromFloat32(f) != h.subString(0, 4)) std::abort();
  int32_t i32;
  if (h.toInt(i32)) (void)HexByteString::fromUInt(static_cast<uint32_t>(i32), b.size() >= 4 ? 4 : b.size() >= 2 ? 2 : 1);
  if (h.toFp1632(f) && !std::isfinite(f)) std::abort();
  QString bits;
  if (h.toBitString32(bits) && bits.size() != 32) std::abort();
  for (size_t cut : {size_t(0), b.size() / 2, b.size()})
    if (h.subString(0, cut).concat(h.subString(cut)) != h) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString text = QString::fromUtf8(raw);
  const QByteArray utf8 = text.toUtf8();

  HexByteString h;
  QString rest;
  const bool whole = h.parseString(text, rest);
  QByteArray digits;
  bool stopped = false;
  for (char c : utf8) {
    if (blank(c)) continue;
    if (!stopped && hexDigit(c)) digits.append(c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c);
    else stopped = true;
  }
  if (whole != !stopped || whole != rest.isEmpty()) std::abort();
  if (h.toDenseString().toLatin1() != digits) std::abort();
  if (h.byteCount() != static_cast<uint64_t>((digits.size() + 1) / 2)) std::abort();
  checkReadsBack(h);
  checkNumbers(h);
  h.normalize();
  checkReadsBack(h);

  // The text as a message frame typed by a user.
  HexByteString frame(text);
  ZvMessageModel::correctMessage(frame);
  HexByteString again = frame;
  ZvMessageModel::correctMessage(again);
  if (again != frame) std::abort();
  return 0;
}
