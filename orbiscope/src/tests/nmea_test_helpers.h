// Helpers shared by the sentence tests.
#pragma once

#include <cstdio>
#include <string>

// "$" + body + "*" + the two checksum digits + CR LF.
inline std::string nmeaSentence(std::string const& body, bool lowerCase = false) {
  unsigned checksum = 0;
  for (unsigned char c : body) checksum ^= c;
  char digits[3];
  std::snprintf(digits, sizeof digits, lowerCase ? "%02x" : "%02X", checksum);
  return "$" + body + "*" + digits + "\r\n";
}

// The same with a checksum that is off by one.
inline std::string nmeaSentenceBadChecksum(std::string const& body) {
  unsigned checksum = 1;
  for (unsigned char c : body) checksum ^= c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", checksum & 0xFF);
  return "$" + body + "*" + digits + "\r\n";
}

// The EM1000 record: 00 90, then the four values, each low byte first.
inline std::string em1000(int roll, int pitch, int heave, unsigned heading) {
  std::string bytes("\x00\x90", 2);
  for (int v : {roll, pitch, heave, static_cast<int>(heading)}) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return bytes;
}
