/*
 * Loads pairs of lines into two maps and answers lookups on them. A pair goes through the two
 * parse functions, and insert() files it only when both succeed: whole under its description, and
 * split into id and data for the reverse search. Lookups by description cut the stored bytes where
 * insert() does, so they must agree on the layout: id in byte 0, length in byte 1, data from byte
 * 2.
 */
#include "zvmessagemodelmessages.h"

#include "zvmessagesstructure.h"

#include <fstream>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool isBlankLine(std::string const& line) {
  for (char c : line)
    if (!isBlank(c)) return false;
  return true;
}

// A hexadecimal number of at most 32 bits, with or without a 0x prefix.
bool parseHexToken(std::string const& token, uint32_t& value) {
  size_t start = 0;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) start = 2;
  if (start >= token.size()) return false;
  uint64_t v = 0;
  for (size_t i = start; i < token.size(); ++i) {
    int const digit = HexByteString::hex2Int(token[i]);
    if (digit < 0) return false;
    v = 16 * v + static_cast<uint64_t>(digit);
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and 64
    // bits cannot overflow. 100000000 is refused at its ninth digit, while leading zeros do no
    // harm.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

char const* const ZvMessageModelMessages::m_defaultMessagesFileName = "messages.txt";

void ZvMessageModelMessages::readMessages(ZvMessageModelMessages& messages) {
  readMessages(std::string(m_defaultMessagesFileName), messages);
}

void ZvMessageModelMessages::readMessages(std::string const& fileName, ZvMessageModelMessages& messages) {
  std::ifstream in(zvProgramFolder() + "/" + fileName, std::ios::in | std::ios::binary);
  if (!in.is_open()) return;
  readMessages(in, messages);
}

void ZvMessageModelMessages::readMessages(std::istream& in, ZvMessageModelMessages& messages) {
  // Blank lines are skipped, so they do not shift the pairing, and a last line
  // without a line feed still counts.
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!isBlankLine(line)) lines.push_back(line);
  // Pairing goes by position: a pair that fails to parse is dropped as a whole, and an unpaired
  // last line is ignored.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::string description;
    HexByteString bytes;
    if (parseMessageDescription(lines[i], description) && parseMessageData(lines[i + 1], bytes))
      messages.insert(QString::fromUtf8(description.data(), static_cast<int>(description.size())), bytes);
  }
}

bool ZvMessageModelMessages::parseMessageDescription(std::string const& line, std::string& description) {
  static std::string const keyword = "description=";
  size_t const at = line.find(keyword);
  if (at == std::string::npos) return false;
  std::string text = line.substr(at + keyword.size());
  if (text.empty()) return false;
  description = text;
  return true;
}

bool ZvMessageModelMessages::parseMessageData(std::string const& line, HexByteString& bytes) {
  static std::string const keyword = "data=";
  size_t const at = line.find(keyword);
  if (at == std::string::npos) return false;
  std::vector<unsigned char> values;
  size_t pos = at + keyword.size();
  while (pos < line.size()) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    size_t end = pos;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end == pos) break;
    uint32_t value;
    // The first token that is not a number ends the data but keeps the bytes before it: "data=12
    // 03 zz 01" gives 12 03.
    if (!parseHexToken(line.substr(pos, end - pos), value)) break;
    // Only the low byte counts, so 0x123 becomes 23.
    values.push_back(static_cast<unsigned char>(value & 0xFFu));
    pos = end;
  }
  if (values.empty()) return false;
  bytes = HexByteString(values);
  return true;
}

void ZvMessageModelMessages::insert(QString const& description, HexByteString const& bytes) {
  m_messageMap[description] = bytes;
  if (bytes.byteCount() == 0) return;
  // For 12 04 00 01 this files the description under id 12 and data 00 01; a later entry with the
  // same id and data replaces it.
  m_midMap[bytes.subString(0, 1)][bytes.subString(2)] = description;
}

HexByteString ZvMessageModelMessages::findMid(QString const& description) const {
  auto const it = m_messageMap.find(description);
  return it == m_messageMap.end() ? HexByteString() : it->second.subString(0, 1);
}

HexByteString ZvMessageModelMessages::findData(QString const& description) const {
  auto const it = m_messageMap.find(description);
  return it == m_messageMap.end() ? HexByteString() : it->second.subString(2);
}

QString ZvMessageModelMessages::findDesc(HexByteString const& mid) const {
  auto const it = m_midMap.find(mid);
  if (it == m_midMap.end() || it->second.empty()) return QString();
  return it->second.begin()->second;
}

QString ZvMessageModelMessages::FindNearestDesc(HexByteString const& mid, HexByteString const& data) const {
  auto const it = m_midMap.find(mid);
  if (it == m_midMap.end() || it->second.empty()) return QString();
  auto const& entries = it->second;
  // Walking backwards meets the longest match first, provided the key order puts a longer key
  // after its own prefixes: with 01 and 01 02 stored, data 01 02 03 meets 01 02 first.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    uint64_t const n = e->first.byteCount();
    if (n != 0 && data.subString(0, n) == e->first) return e->second;
  }
  // Without a match, non-empty data prefer the first entry that has data; otherwise the first
  // entry of the id serves.
  if (data.byteCount() != 0)
    for (auto const& e : entries)
      if (e.first.byteCount() != 0) return e.second;
  return entries.begin()->second;
}
