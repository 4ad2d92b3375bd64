/*
 * Recognises one sentence at the start of a character range, decodes its fields and reports them
 * to observers. parseMessage lets recogniseStart consume the start and identifier, finds the
 * sentence kind in a table and passes it to parseReport, which picks the matching sentence
 * function. Those functions chain small field readers with &&, so the first misfit ends the
 * reading and nothing is notified. The readers share only the stream, whose position and running
 * checksum move with next(), so they must be called in the order of the text. As templates they
 * also serve the public methods that take an IStream.
 */
#include "nmea_parser.h"

#include "zorvek_text.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace nmea {

namespace {

using C = Common;

// Plain comparisons keep the result independent of the locale and accept negative char values,
// which std::isdigit does not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes both letter cases; -1 marks a character that is no hex digit, which checksum tests before
// using the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bounds both the buffer in recogniseStart and the one in Identifier, so the two stay the same
// size.
constexpr size_t kMaxIdentifierLetters = 11;

// A sentence identifier of at most kMaxIdentifierLetters characters, on the stack.
class Identifier {
public:
  // The size is not checked: callers must keep to kMaxIdentifierLetters. recogniseStart stops
  // collecting at that count, and the constants it assigns are shorter.
  void assign(char const* text, size_t size) {
    for (size_t i = 0; i < size; ++i) m_text[i] = text[i];
    m_size = size;
  }
  Identifier& operator=(char const* text) {
    assign(text, std::strlen(text));
    return *this;
  }
  // The text carries no terminating zero, so the lengths are compared first and then the
  // characters.
  bool equals(std::string const& other) const {
    if (other.size() != m_size) return false;
    for (size_t i = 0; i < m_size; ++i)
      if (other[i] != m_text[i]) return false;
    return true;
  }
  std::string_view view() const { return {m_text, m_size}; }

private:
  char m_text[kMaxIdentifierLetters];
  size_t m_size = 0;
};

// The text of a field: on the stack while short, with no limit on its length.
class FieldText {
public:
  // The first 48 characters stay in the object; the 49th makes spill copy them to the string, and
  // later ones are appended there. m_size counts them all, which is how data() knows which of the
  // two holds the text.
  void push_back(char c) {
    if (m_size < sizeof m_inline)
      m_inline[m_size] = c;
    else
      spill().push_back(c);
    ++m_size;
  }
  size_t size() const { return m_size; }
  // The result is not zero-terminated, so it has to be used together with size().
  char const* data() const { return m_size <= sizeof m_inline ? m_inline : m_long.data(); }
  char operator[](size_t i) const { return data()[i]; }

private:
  std::string& spill() {
    // Runs only when the inline buffer is full. The string is empty just the first time, because
    // from then on it holds at least those 48 characters.
    if (m_long.empty()) m_long.assign(m_inline, sizeof m_inline);
    return m_long;
  }
  char m_inline[48];
  size_t m_size = 0;
  std::string m_long;
};

// The digits of a number field as read: their text and, while that is exact, their
// value without the decimal point and the count of digits after the point.
struct DigitText {
  static constexpr uint64_t kExactLimit = uint64_t{1} << 53;  // every integer up to here is a double

  FieldText text;
  uint64_t mantissa = 0;
  int fractionDigits = 0;
  bool exact = true;
};

// A decimal number of sign, digits and an optional fraction, converted exactly
// and independent of the locale; values beyond the double range become infinite.
bool convertNumber(FieldText const& text, double& value) {
  // Reads the first character, so the text must not be empty; number() gets here only after it has
  // seen a digit.
  char const* const begin = text.data();
  char const* const end = begin + text.size();
  char const* const first = (*begin == '+') ? begin + 1 : begin;  // from_chars takes no '+'
  auto const r = std::from_chars(first, end, value);
  // A partial conversion counts as failure: the whole text has to be used up.
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // FieldText has no terminating zero, while parseDouble is given a C string; the copy supplies
  // one.
  std::string const copy(begin, end);
  value = zorvek::parseDouble(copy.c_str());
  return true;
}

// The same for digits read with a sign: a mantissa and a power of ten that are both
// exact doubles give the correctly rounded quotient directly.
bool convertNumber(DigitText const& digits, bool negative, double& value) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // The table ends at 1e22, the largest power of ten that a double holds exactly. With 23 or more
  // fraction digits, or a mantissa over the limit, the stored text is converted instead; it
  // includes the sign, so negative is not needed there.
  if (!digits.exact || digits.fractionDigits >= static_cast<int>(sizeof kPowersOfTen / sizeof *kPowersOfTen))
    return convertNumber(digits.text, value);
  // For "12.5" the mantissa is 125 with one fraction digit, and 125 / 10 gives 12.5.
  double magnitude = static_cast<double>(digits.mantissa);
  if (digits.fractionDigits > 0) magnitude /= kPowersOfTen[digits.fractionDigits];
  value = negative ? -magnitude : magnitude;
  return true;
}

// Reads a part of at most two digits, as "%02d" does; false when no digit stands there.
bool readPart(FieldText const& text, size_t& pos, int& out, int* digits = nullptr) {
  // Moves pos past what it reads, so repeated calls split "123519" into 12, 35 and 19. On failure
  // pos and out stay as they were.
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

// ---------------------------------------------------------------------------
// Field readers over any stream; the parser's own stream gets them without
// virtual calls.

template <typename S>
bool character(S& s, char c) {
  // A mismatch consumes nothing, so the caller can still try something else at the same position.
  if (!s.valid() || s.peek() != c) return false;
  s.next();
  return true;
}

template <typename S>
bool comma(S& s) {
  return character(s, C::COMMA);
}

template <typename S>
bool anyCharacter(S& s, char& c) {
  if (!s.valid()) return false;
  c = s.peek();
  s.next();
  return true;
}

// Returns true even when there is nothing to skip, so it can stand in the && chains as optional
// padding.
template <typename S>
bool whiteSpace(S& s) {
  while (s.valid() && (s.peek() == ' ' || s.peek() == '\t')) s.next();
  return true;
}

// An empty field is accepted and leaves the flag invalid. Any other letter is left unread, so the
// comma or checksum that the grammar expects next fails on it.
template <typename S>
bool trueFalse(S& s, char t, char f, Flag& flag) {
  flag = Flag();
  if (s.valid() && (s.peek() == t || s.peek() == f)) {
    flag.value = s.peek() == t;
    flag.valid = true;
    s.next();
  }
  return true;
}

// Digits, then optionally "." and at least one digit; false for a "." without digits.
// The value is gathered in locals, which stay in registers while the text is stored.
template <typename S>
bool digitsOf(S& s, DigitText& out) {
  uint64_t mantissa = 0;
  int fractionDigits = 0;
  bool exact = true;
  // After the limit is passed only the text keeps growing; mantissa and fractionDigits stop and
  // are no longer meaningful, which exact = false tells convertNumber.
  auto const digit = [&](char c, int fraction) {
    out.text.push_back(c);
    if (!exact) return;
    // Cannot overflow: mantissa is at most 2^53, so ten times that plus 9 is far below the range
    // of uint64_t.
    uint64_t const next = 10 * mantissa + static_cast<uint64_t>(c - '0');
    if (next > DigitText::kExactLimit) {
      exact = false;
      return;
    }
    mantissa = next;
    fractionDigits += fraction;
  };
  bool ok = true;
  while (s.valid() && isDigit(s.peek())) {
    digit(s.peek(), 0);
    s.next();
  }
  if (s.valid() && s.peek() == C::DECIMAL_POINT) {
    out.text.push_back(C::DECIMAL_POINT);
    s.next();
    // "12." is refused here, although its point has already been consumed.
    ok = s.valid() && isDigit(s.peek());
    while (s.valid() && isDigit(s.peek())) {
      digit(s.peek(), 1);
      s.next();
    }
  }
  out.mantissa = mantissa;
  out.fractionDigits = fractionDigits;
  out.exact = exact;
  return ok;
}

// The parser's own stream is read through a local copy, which the compiler keeps in
// registers while the digits are stored.
template <typename S>
bool digits(S& s, DigitText& text) {
  // An abstract stream cannot be copied, so it takes the other branch and is read in place.
  if constexpr (std::is_final<S>::value && std::is_copy_assignable<S>::value) {
    S local(s);
    bool const ok = digitsOf(local, text);
    // Without this the position and checksum reached in the copy would be lost, and the same
    // digits would be read again.
    s = local;
    return ok;
  } else {
    return digitsOf(s, text);
  }
}

// True means only that the grammar still holds; n.valid tells whether a number was there. Between
// two commas the result is true with an invalid 0, whereas "12." gives false.
template <typename S>
bool number(S& s, Number& n) {
  n = Number();
  if (!s.valid()) return true;
  DigitText text;
  bool negative = false;
  if (s.peek() == C::PLUS || s.peek() == C::MINUS) {
    negative = s.peek() == C::MINUS;
    // The sign is stored for the conversion from text; the direct conversion uses negative
    // instead.
    text.text.push_back(s.peek());
    s.next();
  }
  if (!s.valid() || !isDigit(s.peek())) return true;  // an empty field, or a lone sign
  if (!digits(s, text)) return false;
  if (!convertNumber(text, negative, n.value)) return false;
  n.valid = true;
  return true;
}

// The low byte comes first: 34 12 (hex) gives 0x1234, which is 4660. Going through unsigned char
// prevents sign extension of bytes from 0x80 up, which would corrupt the other half.
template <typename S>
bool uint16le(S& s, double& value) {
  char low, high;
  if (!anyCharacter(s, low) || !anyCharacter(s, high)) return false;
  value = static_cast<uint16_t>(static_cast<unsigned char>(low) | static_cast<unsigned char>(high) << 8);
  return true;
}

// Reinterprets the same two bytes as signed: FF FF is read as 65535 and becomes -1.
template <typename S>
bool int16le(S& s, double& value) {
  double raw;
  if (!uint16le(s, raw)) return false;
  value = static_cast<int16_t>(static_cast<uint16_t>(raw));
  return true;
}

// "123519.5" gives 12, 35, 19 and 50 hundredths. An empty or short field is accepted too, and
// parts that were not read keep the caller's values, so callers must set them beforehand.
template <typename S>
bool timeStamp(S& s, int& hour, int& minute, int& second, int& hundredths) {
  if (!s.valid()) return true;
  DigitText read;
  if (!digits(s, read)) return false;
  FieldText const& text = read.text;
  size_t pos = 0;
  if (!readPart(text, pos, hour) || !readPart(text, pos, minute) || !readPart(text, pos, second)) return true;
  if (pos < text.size() && text[pos] == C::DECIMAL_POINT) {
    ++pos;
    int count = 0;
    // At most two digits are used, so ".567" yields 56 and the last digit is ignored.
    int value = 0;
    // One digit after the point is tenths, not hundredths.
    if (readPart(text, pos, value, &count)) hundredths = count == 1 ? 10 * value : value;
  }
  return true;
}

// "230394" gives day 23, month 3 and year 1994. With an empty field day and month keep the
// caller's values.
template <typename S>
bool date(S& s, int& day, int& month, int& year) {
  if (!s.valid()) return true;
  DigitText read;
  if (!digits(s, read)) return false;
  FieldText const& text = read.text;
  size_t pos = 0;
  int shortYear = 0;
  if (readPart(text, pos, day) && readPart(text, pos, month)) readPart(text, pos, shortYear);
  // Two-digit years up to 70 belong to the 2000s and the others to the 1900s: 70 becomes 2070 and
  // 71 becomes 1971. A missing year counts as 0 and gives 2000.
  year = shortYear + (shortYear <= 70 ? 2000 : 1900);
  return true;
}

template <typename S>
bool checksumMarker(S& s) {
  if (!s.valid() || s.peek() != C::CHECKSUM_MARKER) return false;
  // Must come before next(), which would otherwise fold the marker itself into the sum.
  s.end_checksum();
  s.next();
  return true;
}

// Reads the marker and two hex digits and compares them with the running sum; "4F" stands for 16 *
// 4 + 15 = 79. Summing is off by then, so the digits do not alter the value they are compared
// with.
template <typename S>
bool checksum(S& s) {
  if (!checksumMarker(s)) return false;
  char high, low;
  if (!anyCharacter(s, high) || !anyCharacter(s, low)) return false;
  int const h = hexValue(high), l = hexValue(low);
  if (h < 0 || l < 0) return false;
  return static_cast<uint8_t>(16 * h + l) == s.get_checksum();
}

template <typename S>
bool crLf(S& s) {
  return character(s, C::CR) && character(s, C::LF);
}

// The checksum and line end that close an NMEA sentence.
template <typename S>
bool close(S& s) {
  return checksum(s) && crLf(s);
}

// The start and identifier at the stream's position; with lenient set, letters
// without a closing comma (or cut off by the end) also count.
template <typename S, typename Text>
bool recogniseStart(S& s, Text& identifier, bool lenient) {
  // Without lenient, "$" must be followed by 1 to 11 letters and a comma. On success the stream
  // stands on the first field, because the comma, the ":" or the byte 0x90 has been consumed.
  if (!s.valid()) return false;
  char letters[kMaxIdentifierLetters];
  size_t count = 0;
  if (s.peek() == C::PREAMBLE) {
    s.next();
    // Comes after the "$" is consumed, so the sum starts with the first identifier letter.
    s.begin_checksum();
    if (s.valid() && isLetter(s.peek())) {
      // Stops at the buffer's size; a twelfth letter is then found where the comma should be, and
      // the identifier is not accepted in strict mode.
      while (s.valid() && isLetter(s.peek()) && count < kMaxIdentifierLetters) {
        letters[count++] = s.peek();
        s.next();
      }
      if (!s.valid()) {
        if (lenient) identifier.assign(letters, count);
        return lenient;
      }
      if (s.peek() == C::COMMA) {
        s.next();
        identifier.assign(letters, count);
        return true;
      }
    }
  }
  // In lenient mode "$HCHDM*" still yields HCHDM, while a "$" without letters yields nothing.
  auto const fallBack = [&] {
    if (!lenient || count == 0) return false;
    identifier.assign(letters, count);
    return true;
  };
  if (!s.valid()) return fallBack();
  if (s.peek() == C::PREAMBLE_EM1000) {
    s.next();
    // The cast is needed where char is signed: the byte would then be negative and never equal
    // 0x90.
    if (s.valid() && static_cast<unsigned char>(s.peek()) == 0x90) {
      s.next();
      identifier = C::ID_EM1000;
      return true;
    }
    if (!s.valid()) return fallBack();
  }
  if (s.peek() == C::PREAMBLE_TSS2) {
    s.next();
    identifier = C::ID_TSS2;
    return true;
  }
  return fallBack();
}

// A date number dropped to its integer part; false outside 0 to limit, so hostile
// numbers never reach the int conversion.
bool dateNumber(Number const& n, int limit, int& out) {
  double const v = n.valid ? n.value : 0.0;
  // Written as a negated range test so that NaN fails as well. The bound is limit + 1 because the
  // fraction is cut off: with limit 31, 31.9 passes and becomes 31, while 32 is refused.
  if (!(v >= 0.0 && v < limit + 1.0)) return false;
  out = static_cast<int>(v);
  return true;
}

// ---------------------------------------------------------------------------
// The sentences: each reads its grammar and notifies once when all of it fits.

template <typename S>
bool hchdm(Parser const& p, S& s) {
  // The heading may be empty, in which case observers get an invalid number, but the letter M is
  // required.
  Number heading;
  if (!(number(s, heading) && comma(s) && character(s, C::HCHDM_MAGNETIC) && close(s))) return false;
  p.notifyHCHDM(heading);
  return true;
}

// Deviation and variation are passed on without a sign from their letters; the flags are true for
// E and false for W, and combining the two is left to the observer.
template <typename S>
bool hchdg(Parser const& p, S& s) {
  Number heading, deviation, variation;
  Flag deviationEast, variationEast;
  if (!(number(s, heading) && comma(s) && number(s, deviation) && comma(s) &&
        trueFalse(s, C::HCHDG_POSITIVE, C::HCHDG_NEGATIVE, deviationEast) && comma(s) && number(s, variation) &&
        comma(s) && trueFalse(s, C::HCHDG_POSITIVE, C::HCHDG_NEGATIVE, variationEast) && close(s)))
    return false;
  p.notifyHCHDG(heading, deviation, deviationEast, variation, variationEast);
  return true;
}

// bowUp is true for M and false for P, portUp is true for T and false for B; an empty letter field
// gives an invalid flag.
template <typename S>
bool phtro(Parser const& p, S& s) {
  Number pitch, roll;
  Flag bowUp, portUp;
  if (!(number(s, pitch) && comma(s) && trueFalse(s, C::PHTRO_BOW_UP, C::PHTRO_BOW_DOWN, bowUp) && comma(s) &&
        number(s, roll) && comma(s) && trueFalse(s, C::PHTRO_PORT_UP, C::PHTRO_PORT_DOWN, portUp) && close(s)))
    return false;
  p.notifyPHTRO(pitch, bowUp, roll, portUp);
  return true;
}

template <typename S>
bool hcmtw(Parser const& p, S& s) {
  Number temperature;
  if (!(number(s, temperature) && comma(s) && character(s, C::HCMTW_CENTIGRADE) && close(s))) return false;
  p.notifyHCMTW(temperature);
  return true;
}

// This sentence ends with CR LF right after the heading, so no checksum is tested.
template <typename S>
bool prdid(Parser const& p, S& s) {
  Number pitch, roll, heading;
  if (!(number(s, pitch) && comma(s) && number(s, roll) && comma(s) && number(s, heading) && crLf(s)))
    return false;
  p.notifyPRDID(pitch, roll, heading);
  return true;
}

template <typename S>
bool psoncms(Parser const& p, S& s) {
  PsoncmsValues values;
  // A comma is required before each value except the first; any value may be empty, but all
  // fourteen fields must be present.
  for (size_t i = 0; i < values.size(); ++i)
    if ((i > 0 && !comma(s)) || !number(s, values[i])) return false;
  if (!close(s)) return false;
  p.notifyPSONCMS(values);
  return true;
}

// There are no commas or checksum: number() stops at the first character that cannot continue the
// number, and optional blanks follow. The characters after the second and fourth numbers must be
// there but are not reported.
template <typename S>
bool tss2(Parser const& p, S& s) {
  Number first, second, third, fourth;
  char status, last;
  if (!(number(s, first) && whiteSpace(s) && number(s, second) && anyCharacter(s, status) && whiteSpace(s) &&
        number(s, third) && whiteSpace(s) && number(s, fourth) && anyCharacter(s, last) && crLf(s)))
    return false;
  p.notifyTSS2(first, second, third, fourth);
  return true;
}

// Reads eight bytes with no checksum or line end to test. Values are passed on as raw integers
// without scaling, and only the heading is unsigned.
template <typename S>
bool em1000(Parser const& p, S& s) {
  Number roll, pitch, heave, heading;
  if (!(int16le(s, roll.value) && int16le(s, pitch.value) && int16le(s, heave.value) && uint16le(s, heading.value)))
    return false;
  // The binary readers fill in only the value, so the flags are set here once all four have been
  // read.
  roll.valid = pitch.valid = heave.valid = heading.valid = true;
  p.notifyEM1000(roll, pitch, heave, heading);
  return true;
}

template <typename S>
bool hehdt(Parser const& p, S& s) {
  Number heading;
  if (!(number(s, heading) && comma(s) && character(s, C::NMEA_TRUE) && close(s))) return false;
  p.notifyHEHDT(heading);
  return true;
}

// The A after the rate is mandatory, so a sentence with another status letter is not reported.
template <typename S>
bool herot(Parser const& p, S& s) {
  Number rate;
  if (!(number(s, rate) && comma(s) && character(s, C::NMEA_VALID) && close(s))) return false;
  p.notifyHEROT(rate);
  return true;
}

// Blanks may pad the fields after the T, so whiteSpace stands before each of the later numbers.
template <typename S>
bool ptcf(Parser const& p, S& s) {
  Number n[5];
  if (!(number(s, n[0]) && comma(s) && character(s, C::NMEA_TRUE) && comma(s) && whiteSpace(s) &&
        number(s, n[1]) && comma(s) && whiteSpace(s) && number(s, n[2]) && comma(s) && whiteSpace(s) &&
        number(s, n[3]) && comma(s) && whiteSpace(s) && number(s, n[4]) && close(s)))
    return false;
  p.notifyPTCF(n[0], n[1], n[2], n[3], n[4]);
  return true;
}

template <typename S>
bool zvvel(Parser const& p, S& s) {
  Number a, b, c;
  if (!(number(s, a) && comma(s) && number(s, b) && comma(s) && number(s, c) && close(s))) return false;
  p.notifyZVVEL(a, b, c);
  return true;
}

// Quality and the two unit letters are needed for the grammar but are not passed on. The two
// commas in a row before the checksum mean that the last two fields must be empty.
template <typename S>
bool gpgga(Parser const& p, S& s) {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  Number latitude, longitude, satellites, dilution, altitude, geoid;
  char northSouth = 0, eastWest = 0, quality, altitudeUnit, geoidUnit;
  if (!(timeStamp(s, hour, minute, second, hundredths) && comma(s) && number(s, latitude) && comma(s) &&
        anyCharacter(s, northSouth) && comma(s) && number(s, longitude) && comma(s) && anyCharacter(s, eastWest) &&
        comma(s) && anyCharacter(s, quality) && comma(s) && number(s, satellites) && comma(s) &&
        number(s, dilution) && comma(s) && number(s, altitude) && comma(s) && anyCharacter(s, altitudeUnit) &&
        comma(s) && whiteSpace(s) && number(s, geoid) && comma(s) && anyCharacter(s, geoidUnit) && comma(s) &&
        comma(s) && close(s)))
    return false;
  p.notifyGPGGA(hour, minute, second, hundredths, latitude, northSouth, longitude, eastWest, satellites, dilution,
                altitude, geoid);
  return true;
}

// The time zone fields are read to satisfy the grammar but are not reported.
template <typename S>
bool gpzda(Parser const& p, S& s) {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  Number day, month, year, zoneHours, zoneMinutes;
  if (!(timeStamp(s, hour, minute, second, hundredths) && comma(s) && number(s, day) && comma(s) &&
        number(s, month) && comma(s) && number(s, year) && comma(s) && number(s, zoneHours) && comma(s) &&
        number(s, zoneMinutes) && close(s)))
    return false;
  int d, m, y;
  // Tested after the checksum but before the notification, so an out-of-range date suppresses the
  // whole sentence. A missing number counts as 0 and passes.
  if (!dateNumber(day, 31, d) || !dateNumber(month, 12, m) || !dateNumber(year, 9999, y)) return false;
  p.notifyGPZDA(hour, minute, second, hundredths, d, m, y);
  return true;
}

// Only sentences with status A are reported. Speed, course, variation and the last two letters are
// checked for their place in the grammar and then dropped.
template <typename S>
bool gprmc(Parser const& p, S& s) {
  int hour = 0, minute = 0, second = 0, hundredths = 0, day = 0, month = 0, year = 0;
  Number latitude, longitude, speed, course, variation;
  char northSouth = 0, eastWest = 0, variationDirection, mode;
  if (!(timeStamp(s, hour, minute, second, hundredths) && comma(s) && character(s, C::NMEA_VALID) && comma(s) &&
        number(s, latitude) && comma(s) && anyCharacter(s, northSouth) && comma(s) && number(s, longitude) &&
        comma(s) && anyCharacter(s, eastWest) && comma(s) && number(s, speed) && comma(s) && number(s, course) &&
        comma(s) && date(s, day, month, year) && comma(s) && number(s, variation) && comma(s) &&
        anyCharacter(s, variationDirection) && comma(s) && anyCharacter(s, mode) && close(s)))
    return false;
  p.notifyGPRMC(hour, minute, second, hundredths, day, month, year, latitude, northSouth, longitude, eastWest);
  return true;
}

// Sentence kinds, in the order of the identifier table.
enum Kind {
  kHCHDM, kHCHDG, kPHTRO, kHCMTW, kPRDID, kPSONCMS, kTSS2, kEM1000,
  kHEHDT, kHEROT, kPTCF, kZVVEL, kGPGGA, kGPZDA, kGPRMC
};

}  // namespace

// ---------------------------------------------------------------------------
// Streams

Parser::IStream::~IStream() = default;

uint64_t Parser::StreamBase::size() const { return m_count; }

void Parser::StreamBase::next() {
  // The current character is added before the count moves on, since peek() would afterwards refer
  // to the next one. The sum is an XOR: 0x41 followed by 0x42 gives 0x03.
  if (m_checksumOn) m_checksum ^= static_cast<uint8_t>(peek());
  ++m_count;
}

// Switches summing on without clearing the sum, so a stream object is good for one sentence.
void Parser::StreamBase::begin_checksum() { m_checksumOn = true; }

void Parser::StreamBase::end_checksum() { m_checksumOn = false; }

uint8_t Parser::StreamBase::get_checksum() const { return m_checksum; }

// ---------------------------------------------------------------------------
// The parser

Parser::Parser() {
  m_table = {
      {ID_HCHDM, kHCHDM}, {ID_HCHDG, kHCHDG}, {ID_PHTRO, kPHTRO}, {ID_HCMTW, kHCMTW}, {ID_PRDID, kPRDID},
      {ID_PSONCMS, kPSONCMS}, {ID_TSS2, kTSS2}, {ID_EM1000, kEM1000}, {ID_HEHDT, kHEHDT}, {ID_HEROT, kHEROT},
      {ID_PTCF, kPTCF}, {ID_ZVVEL, kZVVEL}, {ID_GPGGA, kGPGGA}, {ID_GPZDA, kGPZDA}, {ID_GPRMC, kGPRMC},
  };
  // end() stands for "nothing remembered yet". It is an iterator into m_table, so the table has to
  // be filled first.
  m_cache = m_table.end();
}

Parser::~Parser() = default;

template <typename S>
bool Parser::parseReport(int kind, S& s) const {
  switch (kind) {
    case kHCHDM: return hchdm(*this, s);
    case kHCHDG: return hchdg(*this, s);
    case kPHTRO: return phtro(*this, s);
    case kHCMTW: return hcmtw(*this, s);
    case kPRDID: return prdid(*this, s);
    case kPSONCMS: return psoncms(*this, s);
    case kTSS2: return tss2(*this, s);
    case kEM1000: return em1000(*this, s);
    case kHEHDT: return hehdt(*this, s);
    case kHEROT: return herot(*this, s);
    case kPTCF: return ptcf(*this, s);
    case kZVVEL: return zvvel(*this, s);
    case kGPGGA: return gpgga(*this, s);
    case kGPZDA: return gpzda(*this, s);
    case kGPRMC: return gprmc(*this, s);
    default: return false;
  }
}

// The bool does not say that the sentence was valid: with a wrong checksum the result is still
// true, and the observers simply get no values. For an unknown identifier such as "$ABCDE," it is
// true with 7 characters consumed.
std::pair<bool, uint64_t> Parser::parseMessage(char const* begin, char const* end) const {
  // Comes before the quick rejection, so observers hear of every call, even one that finds no
  // sentence.
  notifyInitializeParse(begin, end);
  // Most positions of a block start no sentence: answer those before building a stream.
  if (begin >= end || (*begin != PREAMBLE && *begin != PREAMBLE_EM1000 && *begin != PREAMBLE_TSS2))
    return {false, 0};
  CharBufferStream s(begin, end);
  Identifier identifier;
  if (!recogniseStart(s, identifier, false)) return {false, s.size()};
  // Runs of the same sentence skip the table lookup. The remembered entry changes inside a const
  // method, so one parser must not be used by two threads at once.
  if (m_cache == m_table.end() || !identifier.equals(m_cache->first)) m_cache = m_table.find(identifier.view());
  if (m_cache != m_table.end()) parseReport(m_cache->second, s);
  return {true, s.size()};
}

// Lenient, so a sentence cut off as "$HCH" gives "HCH". The TSS2 and EM1000 starts give ":" and
// "0x0", and the string stays empty if nothing is recognised. No observer is told.
std::string Parser::findMessageIdentifier(char const* begin, char const* end) const {
  CharBufferStream s(begin, end);
  std::string identifier;
  recogniseStart(s, identifier, true);
  return identifier;
}

// These entry points expect the stream to stand on the first field, after the identifier's comma.
// For sentences with a checksum, summing must have been started right after the "$", as
// parsePreamble does, or the comparison at the end fails.
bool Parser::parseReport_HCHDM(IStream& s) const { return parseReport(kHCHDM, s); }
bool Parser::parseReport_HCHDG(IStream& s) const { return parseReport(kHCHDG, s); }
bool Parser::parseReport_PHTRO(IStream& s) const { return parseReport(kPHTRO, s); }
bool Parser::parseReport_HCMTW(IStream& s) const { return parseReport(kHCMTW, s); }
bool Parser::parseReport_PRDID(IStream& s) const { return parseReport(kPRDID, s); }
bool Parser::parseReport_PSONCMS(IStream& s) const { return parseReport(kPSONCMS, s); }
bool Parser::parseReport_TSS2(IStream& s) const { return parseReport(kTSS2, s); }
bool Parser::parseReport_EM1000(IStream& s) const { return parseReport(kEM1000, s); }
bool Parser::parseReport_HEHDT(IStream& s) const { return parseReport(kHEHDT, s); }
bool Parser::parseReport_HEROT(IStream& s) const { return parseReport(kHEROT, s); }
bool Parser::parseReport_PTCF(IStream& s) const { return parseReport(kPTCF, s); }
bool Parser::parseReport_ZVVEL(IStream& s) const { return parseReport(kZVVEL, s); }
bool Parser::parseReport_GPGGA(IStream& s) const { return parseReport(kGPGGA, s); }
bool Parser::parseReport_GPZDA(IStream& s) const { return parseReport(kGPZDA, s); }
bool Parser::parseReport_GPRMC(IStream& s) const { return parseReport(kGPRMC, s); }

// Field readers over any stream.

bool Parser::parsePreamble(IStream& s) const {
  if (!character(s, PREAMBLE)) return false;
  // Follows the "$" so that the character itself stays out of the sum.
  s.begin_checksum();
  return true;
}

bool Parser::parseTss2Preamble(IStream& s) const { return character(s, PREAMBLE_TSS2); }
// Takes only the zero byte; the 0x90 that follows is left for the caller to read.
bool Parser::parseEm1000Preamble(IStream& s) const { return character(s, PREAMBLE_EM1000); }
bool Parser::parseComma(IStream& s) const { return comma(s); }
bool Parser::parseCharacter(IStream& s, char c) const { return character(s, c); }
bool Parser::parseAnyCharacter(IStream& s, char& c) const { return anyCharacter(s, c); }

// On failure nothing is consumed, and c and value keep their old contents.
bool Parser::parseDigit(IStream& s, char& c, unsigned& value) const {
  if (!s.valid() || !isDigit(s.peek())) return false;
  c = s.peek();
  value = static_cast<unsigned>(c - '0');
  s.next();
  return true;
}

bool Parser::parseWhiteSpace(IStream& s) const { return whiteSpace(s); }
bool Parser::parseTrueFalse(IStream& s, char t, char f, Flag& flag) const { return trueFalse(s, t, f, flag); }
bool Parser::parseNumber(IStream& s, Number& n) const { return number(s, n); }
bool Parser::parseInt16(IStream& s, double& value) const { return int16le(s, value); }
bool Parser::parseUint16(IStream& s, double& value) const { return uint16le(s, value); }

// Returns true for an empty field as well, so the caller's variables need starting values.
bool Parser::parseTimeStamp(IStream& s, int& hour, int& minute, int& second, int& hundredths) const {
  return timeStamp(s, hour, minute, second, hundredths);
}

bool Parser::parseDate(IStream& s, int& day, int& month, int& year) const { return date(s, day, month, year); }
bool Parser::parseChecksumMarker(IStream& s) const { return checksumMarker(s); }
// Consumes the "*" itself, so it must not be called after parseChecksumMarker.
bool Parser::parseChecksum(IStream& s) const { return checksum(s); }
bool Parser::parseCrLf(IStream& s) const { return crLf(s); }

}  // namespace nmea
