// NMEA 0183 sentences of the string-output mode.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_device.h"
#include "zorvek_text.h"

namespace zvapi {

// Exclusive or of the characters between the dollar sign and the asterisk, as two upper-case hex
// digits: the body AB gives 0x41 ^ 0x42, written 03.
std::string nmeaChecksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum & 0xFFu);
  return hex;
}

namespace {

std::string sentence(const std::string& body) { return "$" + body + "*" + nmeaChecksum(body) + "\r\n"; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer text is cut to 255 characters rather than overrunning the buffer.
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

double heading(const SentenceInput& in) {
  // The remainder keeps the sign of the yaw, so -90 comes out as -90 and is lifted to 270.
  double h = std::fmod(in.euler.yaw, 360.0);
  return h < 0 ? h + 360.0 : h;
}

// ddmm.mmmm / dddmm.mmmm with hemisphere letter.
std::string angle(double deg, int degreeDigits, char positive, char negative) {
  // Taken before the sign is dropped; the digits themselves are printed without one.
  const char hemisphere = deg < 0 ? negative : positive;
  deg = std::fabs(deg);
  int whole = static_cast<int>(deg);
  double minutes = (deg - whole) * 60.0;
  // Minutes that would print as 60.0000 carry into the degrees: 51.9999999 becomes 52 degrees and
  // 00.0000 minutes.
  if (minutes >= 59.99995) {
    minutes = 0.0;
    ++whole;
  }
  // Zero padding keeps the fixed width that separates degrees from minutes: 6.8937 with three
  // degree digits is 00653.6220,E.
  return format("%0*d%07.4f,%c", degreeDigits, whole, minutes, hemisphere);
}

std::string utcText(const ZvTimeInfo& t) {
  // Hundredths of a second are cut off, not rounded, so they never reach 100: 987654321 ns gives
  // 98.
  return format("%02u%02u%02u.%02u", t.hour, t.minute, t.second, t.nanoseconds / 10000000u);
}

}  // namespace

std::vector<std::string> makeSentences(uint16_t types, const SentenceInput& in) {
  // Formatting takes its decimal mark from the locale, and a decimal comma would split one field
  // in two. This object must outlive all the formatting below.
  zorvek::CNumericScope numbers;
  std::vector<std::string> out;
  const double h = heading(in);
  if (types & ZV_SOT_HCHDM) out.push_back(sentence(format("HCHDM,%.1f,M", h)));
  if (types & ZV_SOT_HCHDG) out.push_back(sentence(format("HCHDG,%.1f,,,,", h)));
  // The sign moves into the letter after each value: a pitch of -3.5 is written 3.50,P.
  if (types & ZV_SOT_PHTRO)
    out.push_back(sentence(format("PHTRO,%.2f,%c,%.2f,%c", std::fabs(in.euler.pitch), in.euler.pitch < 0 ? 'P' : 'M',
                                  std::fabs(in.euler.roll), in.euler.roll < 0 ? 'T' : 'B')));
  if (types & ZV_SOT_PRDID)
    out.push_back(sentence(format("PRDID,%.2f,%.2f,%.2f", in.euler.pitch, in.euler.roll, h)));
  if (types & ZV_SOT_HCMTW) out.push_back(sentence(format("HCMTW,%.1f,C", in.temperature)));
  if (types & ZV_SOT_HEHDT) out.push_back(sentence(format("HEHDT,%.2f,T", h)));
  // From per second to per minute.
  if (types & ZV_SOT_HEROT) out.push_back(sentence(format("HEROT,%.1f,A", in.rateOfTurnZ * 60.0)));
  const std::string lat = angle(in.latLonAlt[0], 2, 'N', 'S'), lon = angle(in.latLonAlt[1], 3, 'E', 'W');
  if (types & ZV_SOT_GPGGA)
    out.push_back(sentence(format("GPGGA,%s,%s,%s,1,09,1.0,%.1f,M,0.0,M,,", utcText(in.utc).c_str(), lat.c_str(),
                                  lon.c_str(), in.latLonAlt[2])));
  if (types & ZV_SOT_GPZDA)
    out.push_back(sentence(format("GPZDA,%s,%02u,%02u,%04u,00,00", utcText(in.utc).c_str(), in.utc.day, in.utc.month,
                                  in.utc.year)));
  if (types & ZV_SOT_GPRMC) {
    // Horizontal speed from m/s to knots: 5 m/s is 9.72.
    const double speed = std::hypot(in.velocityEnu[0], in.velocityEnu[1]) / 0.514444;
    // East comes first in atan2, so 0 is north and angles grow clockwise; west gives -90, lifted
    // to 270 below.
    double course = std::atan2(in.velocityEnu[0], in.velocityEnu[1]) * 180.0 / 3.14159265358979323846;
    if (course < 0) course += 360.0;
    out.push_back(sentence(format("GPRMC,%s,A,%s,%s,%.2f,%.1f,%02u%02u%02u,,,A", utcText(in.utc).c_str(), lat.c_str(),
                                  lon.c_str(), speed, course, in.utc.day, in.utc.month, in.utc.year % 100)));
  }
  return out;
}

}  // namespace zvapi
