#include "nmea_parser.h"

#include "zorvek_text.h"

#include <cstring>

namespace nmea {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a part of at most two digits, as "%02d" does; false when no digit stands there.
bool readPart(std::string const& text, size_t& pos, int& out, int* digits = nullptr) {
  if (pos >= text.size() || !isDigit(text[pos])) return false;
  int v = text[pos++] - '0';
  int n = 1;
  if (pos < text.size() && isDigit(text[pos])) {
    v = 10 * v + (text[pos++] - '0');
    n = 2;
  }
  out = v;
  if (digits) *digits = n;
  return true;
}

constexpr size_t kMaxIdentifierLetters = 11;

}  // namespace

// ---------------------------------------------------------------------------
// Streams

Parser::IStream::~IStream() = default;

uint64_t Parser::StreamBase::size() const { return m_count; }

void Parser::StreamBase::next() {
  if (m_checksumOn) m_checksum ^= static_cast<uint8_t>(peek());
  ++m_count;
}

void Parser::StreamBase::begin_checksum() { m_checksumOn = true; }

void Parser::StreamBase::end_checksum() { m_checksumOn = false; }

uint8_t Parser::StreamBase::get_checksum() const { return m_checksum; }

Parser::CharBufferStream::CharBufferStream(char const* begin, char const* end)
    : m_begin(begin), m_end(end), m_current(begin) {}

bool Parser::CharBufferStream::valid() const { return m_current < m_end; }

char Parser::CharBufferStream::peek() const { return *m_current; }

void Parser::CharBufferStream::next() {
  StreamBase::next();
  ++m_current;
}

// ---------------------------------------------------------------------------
// Recognition

Parser::Parser() {
  m_table = {
      {ID_HCHDM, &Parser::parseReport_HCHDM}, {ID_HCHDG, &Parser::parseReport_HCHDG},
      {ID_PHTRO, &Parser::parseReport_PHTRO}, {ID_HCMTW, &Parser::parseReport_HCMTW},
      {ID_PRDID, &Parser::parseReport_PRDID}, {ID_PSONCMS, &Parser::parseReport_PSONCMS},
      {ID_TSS2, &Parser::parseReport_TSS2},   {ID_EM1000, &Parser::parseReport_EM1000},
      {ID_HEHDT, &Parser::parseReport_HEHDT}, {ID_HEROT, &Parser::parseReport_HEROT},
      {ID_PTCF, &Parser::parseReport_PTCF},   {ID_ZVVEL, &Parser::parseReport_ZVVEL},
      {ID_GPGGA, &Parser::parseReport_GPGGA}, {ID_GPZDA, &Parser::parseReport_GPZDA},
      {ID_GPRMC, &Parser::parseReport_GPRMC},
  };
  m_cache = m_table.end();
}

Parser::~Parser() = default;

bool Parser::recogniseStart(IStream& s, std::string& identifier, bool lenient) const {
  if (!s.valid()) return false;
  std::string letters;
  if (s.peek() == PREAMBLE) {
    s.next();
    s.begin_checksum();
    if (s.valid() && isLetter(s.peek())) {
      while (s.valid() && isLetter(s.peek()) && letters.size() < kMaxIdentifierLetters) {
        letters.push_back(s.peek());
        s.next();
      }
      if (!s.valid()) {
        if (lenient) identifier = letters;
        return lenient;
      }
      if (s.peek() == COMMA) {
        s.next();
        identifier = letters;
        return true;
      }
    }
  }
  auto const fallBack = [&] {
    if (lenient && !letters.empty()) {
      identifier = letters;
      return true;
    }
    return false;
  };
  if (!s.valid()) return fallBack();
  if (s.peek() == PREAMBLE_EM1000) {
    s.next();
    if (s.valid() && static_cast<unsigned char>(s.peek()) == 0x90) {
      s.next();
      identifier = ID_EM1000;
      return true;
    }
    if (!s.valid()) return fallBack();
  }
  if (s.peek() == PREAMBLE_TSS2) {
    s.next();
    identifier = ID_TSS2;
    return true;
  }
  return fallBack();
}

std::pair<bool, uint64_t> Parser::parseMessage(char const* begin, char const* end) const {
  notifyInitializeParse(begin, end);
  CharBufferStream s(begin, end);
  std::string identifier;
  if (!recogniseStart(s, identifier, false)) return {false, s.size()};
  if (m_cache == m_table.end() || m_cache->first.size() != identifier.size() ||
      std::memcmp(m_cache->first.data(), identifier.data(), identifier.size()) != 0)
    m_cache = m_table.find(identifier);
  if (m_cache != m_table.end()) (this->*(m_cache->second))(s);
  return {true, s.size()};
}

std::string Parser::findMessageIdentifier(char const* begin, char const* end) const {
  CharBufferStream s(begin, end);
  std::string identifier;
  recogniseStart(s, identifier, true);
  return identifier;
}

// ---------------------------------------------------------------------------
// Field readers

bool Parser::parsePreamble(IStream& s) const {
  if (!parseCharacter(s, PREAMBLE)) return false;
  s.begin_checksum();
  return true;
}

bool Parser::parseTss2Preamble(IStream& s) const { return parseCharacter(s, PREAMBLE_TSS2); }

bool Parser::parseEm1000Preamble(IStream& s) const { return parseCharacter(s, PREAMBLE_EM1000); }

bool Parser::parseComma(IStream& s) const { return parseCharacter(s, COMMA); }

bool Parser::parseCharacter(IStream& s, char c) const {
  if (!s.valid() || s.peek() != c) return false;
  s.next();
  return true;
}

bool Parser::parseAnyCharacter(IStream& s, char& c) const {
  if (!s.valid()) return false;
  c = s.peek();
  s.next();
  return true;
}

bool Parser::parseDigit(IStream& s, char& c, unsigned& value) const {
  if (!s.valid() || !isDigit(s.peek())) return false;
  c = s.peek();
  value = static_cast<unsigned>(c - '0');
  s.next();
  return true;
}

bool Parser::parseWhiteSpace(IStream& s) const {
  while (s.valid() && (s.peek() == ' ' || s.peek() == '\t')) s.next();
  return true;
}

bool Parser::parseTrueFalse(IStream& s, char t, char f, Flag& flag) const {
  flag = Flag();
  if (s.valid() && (s.peek() == t || s.peek() == f)) {
    flag.value = s.peek() == t;
    flag.valid = true;
    s.next();
  }
  return true;
}

bool Parser::collectDigits(IStream& s, std::string& text) const {
  while (s.valid() && isDigit(s.peek())) {
    text.push_back(s.peek());
    s.next();
  }
  if (s.valid() && s.peek() == DECIMAL_POINT) {
    text.push_back(DECIMAL_POINT);
    s.next();
    if (!s.valid() || !isDigit(s.peek())) return false;
    while (s.valid() && isDigit(s.peek())) {
      text.push_back(s.peek());
      s.next();
    }
  }
  return true;
}

bool Parser::parseNumber(IStream& s, Number& number) const {
  number = Number();
  if (!s.valid()) return true;
  std::string text;
  if (s.peek() == PLUS || s.peek() == MINUS) {
    text.push_back(s.peek());
    s.next();
  }
  if (!s.valid() || !isDigit(s.peek())) return true;  // an empty field, or a lone sign
  if (!collectDigits(s, text)) return false;
  char const* end = nullptr;
  double const value = zorvek::parseDouble(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  number.value = value;
  number.valid = true;
  return true;
}

bool Parser::parseInt16(IStream& s, double& value) const {
  double raw;
  if (!parseUint16(s, raw)) return false;
  value = static_cast<int16_t>(static_cast<uint16_t>(raw));
  return true;
}

bool Parser::parseUint16(IStream& s, double& value) const {
  char low, high;
  if (!parseAnyCharacter(s, low) || !parseAnyCharacter(s, high)) return false;
  value = static_cast<uint16_t>(static_cast<unsigned char>(low) | static_cast<unsigned char>(high) << 8);
  return true;
}

bool Parser::parseTimeStamp(IStream& s, int& hour, int& minute, int& second, int& hundredths) const {
  if (!s.valid()) return true;
  std::string text;
  if (!collectDigits(s, text)) return false;
  size_t pos = 0;
  if (!readPart(text, pos, hour) || !readPart(text, pos, minute) || !readPart(text, pos, second)) return true;
  if (pos < text.size() && text[pos] == DECIMAL_POINT) {
    ++pos;
    int digits = 0;
    int value = 0;
    // One digit after the point is tenths, not hundredths.
    if (readPart(text, pos, value, &digits)) hundredths = digits == 1 ? 10 * value : value;
  }
  return true;
}

bool Parser::parseDate(IStream& s, int& day, int& month, int& year) const {
  if (!s.valid()) return true;
  std::string text;
  if (!collectDigits(s, text)) return false;
  size_t pos = 0;
  int shortYear = 0;
  if (readPart(text, pos, day) && readPart(text, pos, month)) readPart(text, pos, shortYear);
  year = shortYear + (shortYear <= 70 ? 2000 : 1900);
  return true;
}

bool Parser::parseChecksumMarker(IStream& s) const {
  if (!s.valid() || s.peek() != CHECKSUM_MARKER) return false;
  s.end_checksum();
  s.next();
  return true;
}

bool Parser::parseChecksum(IStream& s) const {
  if (!parseChecksumMarker(s)) return false;
  char high, low;
  if (!parseAnyCharacter(s, high) || !parseAnyCharacter(s, low)) return false;
  int const h = hexValue(high), l = hexValue(low);
  if (h < 0 || l < 0) return false;
  return static_cast<uint8_t>(16 * h + l) == s.get_checksum();
}

bool Parser::parseCrLf(IStream& s) const { return parseCharacter(s, CR) && parseCharacter(s, LF); }

// ---------------------------------------------------------------------------
// The sentences

bool Parser::parseReport_HCHDM(IStream& s) const {
  Number heading;
  if (!(parseNumber(s, heading) && parseComma(s) && parseCharacter(s, HCHDM_MAGNETIC) && parseChecksum(s) &&
        parseCrLf(s)))
    return false;
  notifyHCHDM(heading);
  return true;
}

bool Parser::parseReport_HCHDG(IStream& s) const {
  Number heading, deviation, variation;
  Flag deviationEast, variationEast;
  if (!(parseNumber(s, heading) && parseComma(s) && parseNumber(s, deviation) && parseComma(s) &&
        parseTrueFalse(s, HCHDG_POSITIVE, HCHDG_NEGATIVE, deviationEast) && parseComma(s) &&
        parseNumber(s, variation) && parseComma(s) &&
        parseTrueFalse(s, HCHDG_POSITIVE, HCHDG_NEGATIVE, variationEast) && parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyHCHDG(heading, deviation, deviationEast, variation, variationEast);
  return true;
}

bool Parser::parseReport_PHTRO(IStream& s) const {
  Number pitch, roll;
  Flag bowUp, portUp;
  if (!(parseNumber(s, pitch) && parseComma(s) && parseTrueFalse(s, PHTRO_BOW_UP, PHTRO_BOW_DOWN, bowUp) &&
        parseComma(s) && parseNumber(s, roll) && parseComma(s) &&
        parseTrueFalse(s, PHTRO_PORT_UP, PHTRO_PORT_DOWN, portUp) && parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyPHTRO(pitch, bowUp, roll, portUp);
  return true;
}

bool Parser::parseReport_HCMTW(IStream& s) const {
  Number temperature;
  if (!(parseNumber(s, temperature) && parseComma(s) && parseCharacter(s, HCMTW_CENTIGRADE) && parseChecksum(s) &&
        parseCrLf(s)))
    return false;
  notifyHCMTW(temperature);
  return true;
}

bool Parser::parseReport_PRDID(IStream& s) const {
  Number pitch, roll, heading;
  if (!(parseNumber(s, pitch) && parseComma(s) && parseNumber(s, roll) && parseComma(s) &&
        parseNumber(s, heading) && parseCrLf(s)))
    return false;
  notifyPRDID(pitch, roll, heading);
  return true;
}

bool Parser::parseReport_PSONCMS(IStream& s) const {
  PsoncmsValues values;
  for (size_t i = 0; i < values.size(); ++i)
    if ((i > 0 && !parseComma(s)) || !parseNumber(s, values[i])) return false;
  if (!(parseChecksum(s) && parseCrLf(s))) return false;
  notifyPSONCMS(values);
  return true;
}

bool Parser::parseReport_TSS2(IStream& s) const {
  Number first, second, third, fourth;
  char status, last;
  if (!(parseNumber(s, first) && parseWhiteSpace(s) && parseNumber(s, second) && parseAnyCharacter(s, status) &&
        parseWhiteSpace(s) && parseNumber(s, third) && parseWhiteSpace(s) && parseNumber(s, fourth) &&
        parseAnyCharacter(s, last) && parseCrLf(s)))
    return false;
  notifyTSS2(first, second, third, fourth);
  return true;
}

bool Parser::parseReport_EM1000(IStream& s) const {
  Number roll, pitch, heave, heading;
  if (!(parseInt16(s, roll.value) && parseInt16(s, pitch.value) && parseInt16(s, heave.value) &&
        parseUint16(s, heading.value)))
    return false;
  roll.valid = pitch.valid = heave.valid = heading.valid = true;
  notifyEM1000(roll, pitch, heave, heading);
  return true;
}

bool Parser::parseReport_HEHDT(IStream& s) const {
  Number heading;
  if (!(parseNumber(s, heading) && parseComma(s) && parseCharacter(s, NMEA_TRUE) && parseChecksum(s) &&
        parseCrLf(s)))
    return false;
  notifyHEHDT(heading);
  return true;
}

bool Parser::parseReport_HEROT(IStream& s) const {
  Number rate;
  if (!(parseNumber(s, rate) && parseComma(s) && parseCharacter(s, NMEA_VALID) && parseChecksum(s) &&
        parseCrLf(s)))
    return false;
  notifyHEROT(rate);
  return true;
}

bool Parser::parseReport_PTCF(IStream& s) const {
  Number n[5];
  if (!(parseNumber(s, n[0]) && parseComma(s) && parseCharacter(s, NMEA_TRUE) && parseComma(s) &&
        parseWhiteSpace(s) && parseNumber(s, n[1]) && parseComma(s) && parseWhiteSpace(s) && parseNumber(s, n[2]) &&
        parseComma(s) && parseWhiteSpace(s) && parseNumber(s, n[3]) && parseComma(s) && parseWhiteSpace(s) &&
        parseNumber(s, n[4]) && parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyPTCF(n[0], n[1], n[2], n[3], n[4]);
  return true;
}

bool Parser::parseReport_ZVVEL(IStream& s) const {
  Number a, b, c;
  if (!(parseNumber(s, a) && parseComma(s) && parseNumber(s, b) && parseComma(s) && parseNumber(s, c) &&
        parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyZVVEL(a, b, c);
  return true;
}

bool Parser::parseReport_GPGGA(IStream& s) const {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  Number latitude, longitude, satellites, dilution, altitude, geoid;
  char northSouth = 0, eastWest = 0, quality, altitudeUnit, geoidUnit;
  if (!(parseTimeStamp(s, hour, minute, second, hundredths) && parseComma(s) && parseNumber(s, latitude) &&
        parseComma(s) && parseAnyCharacter(s, northSouth) && parseComma(s) && parseNumber(s, longitude) &&
        parseComma(s) && parseAnyCharacter(s, eastWest) && parseComma(s) && parseAnyCharacter(s, quality) &&
        parseComma(s) && parseNumber(s, satellites) && parseComma(s) && parseNumber(s, dilution) && parseComma(s) &&
        parseNumber(s, altitude) && parseComma(s) && parseAnyCharacter(s, altitudeUnit) && parseComma(s) &&
        parseWhiteSpace(s) && parseNumber(s, geoid) && parseComma(s) && parseAnyCharacter(s, geoidUnit) &&
        parseComma(s) && parseComma(s) && parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyGPGGA(hour, minute, second, hundredths, latitude, northSouth, longitude, eastWest, satellites, dilution,
              altitude, geoid);
  return true;
}

namespace {

// A date number dropped to its integer part; false outside 0 to limit.
bool dateNumber(Number const& n, int limit, int& out) {
  double const v = n.valid ? n.value : 0.0;
  if (!(v >= 0.0 && v < limit + 1.0)) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool Parser::parseReport_GPZDA(IStream& s) const {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  Number day, month, year, zoneHours, zoneMinutes;
  if (!(parseTimeStamp(s, hour, minute, second, hundredths) && parseComma(s) && parseNumber(s, day) &&
        parseComma(s) && parseNumber(s, month) && parseComma(s) && parseNumber(s, year) && parseComma(s) &&
        parseNumber(s, zoneHours) && parseComma(s) && parseNumber(s, zoneMinutes) && parseChecksum(s) &&
        parseCrLf(s)))
    return false;
  // Hostile numbers must not reach the int conversion.
  int d, m, y;
  if (!dateNumber(day, 31, d) || !dateNumber(month, 12, m) || !dateNumber(year, 9999, y)) return false;
  notifyGPZDA(hour, minute, second, hundredths, d, m, y);
  return true;
}

bool Parser::parseReport_GPRMC(IStream& s) const {
  int hour = 0, minute = 0, second = 0, hundredths = 0, day = 0, month = 0, year = 0;
  Number latitude, longitude, speed, course, variation;
  char northSouth = 0, eastWest = 0, variationDirection, mode;
  if (!(parseTimeStamp(s, hour, minute, second, hundredths) && parseComma(s) && parseCharacter(s, NMEA_VALID) &&
        parseComma(s) && parseNumber(s, latitude) && parseComma(s) && parseAnyCharacter(s, northSouth) &&
        parseComma(s) && parseNumber(s, longitude) && parseComma(s) && parseAnyCharacter(s, eastWest) &&
        parseComma(s) && parseNumber(s, speed) && parseComma(s) && parseNumber(s, course) && parseComma(s) &&
        parseDate(s, day, month, year) && parseComma(s) && parseNumber(s, variation) && parseComma(s) &&
        parseAnyCharacter(s, variationDirection) && parseComma(s) && parseAnyCharacter(s, mode) &&
        parseChecksum(s) && parseCrLf(s)))
    return false;
  notifyGPRMC(hour, minute, second, hundredths, day, month, year, latitude, northSouth, longitude, eastWest);
  return true;
}

}  // namespace nmea
