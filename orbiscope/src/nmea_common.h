// The sentences a device emits in string-output mode: NMEA 0183 sentences
// ("$", identifier, comma-separated fields, "*", two checksum digits, CR LF), the
// TSS2 text line (":") and the EM1000 binary attitude record (00 90, eight bytes).
// The grammar's constants, the optional values the fields carry, and the parser
// and observer interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace nmea {

// A value that may be absent; an absent number reads as 0.
template <typename T>
struct Value {
  T value{};
  bool valid = false;
};

class Common {
public:
  virtual ~Common();

  static constexpr char PREAMBLE = '$';
  static constexpr char PREAMBLE_TSS2 = ':';
  static constexpr char PREAMBLE_EM1000 = '\0';  // followed by the byte 0x90
  static constexpr char COMMA = ',';
  static constexpr char PLUS = '+';
  static constexpr char MINUS = '-';
  static constexpr char DECIMAL_POINT = '.';
  static constexpr char CHECKSUM_MARKER = '*';
  static constexpr char CR = '\r';
  static constexpr char LF = '\n';
  static constexpr char NMEA_TRUE = 'T';
  static constexpr char NMEA_VALID = 'A';
  static constexpr char HCHDM_MAGNETIC = 'M';
  static constexpr char HCHDG_POSITIVE = 'E';
  static constexpr char HCHDG_NEGATIVE = 'W';
  static constexpr char PHTRO_BOW_UP = 'M';
  static constexpr char PHTRO_BOW_DOWN = 'P';
  static constexpr char PHTRO_PORT_UP = 'T';
  static constexpr char PHTRO_PORT_DOWN = 'B';
  static constexpr char HCMTW_CENTIGRADE = 'C';

  static constexpr char const* ID_HCHDM = "HCHDM";
  static constexpr char const* ID_HCHDG = "HCHDG";
  static constexpr char const* ID_PHTRO = "PHTRO";
  static constexpr char const* ID_HCMTW = "HCMTW";
  static constexpr char const* ID_PRDID = "PRDID";
  static constexpr char const* ID_PSONCMS = "PSONCMS";
  static constexpr char const* ID_TSS2 = ":";
  static constexpr char const* ID_EM1000 = "0x0";
  static constexpr char const* ID_HEHDT = "HEHDT";
  static constexpr char const* ID_HEROT = "HEROT";
  static constexpr char const* ID_PTCF = "PTCF";
  static constexpr char const* ID_ZVVEL = "ZVVEL";
  static constexpr char const* ID_GPGGA = "GPGGA";
  static constexpr char const* ID_GPZDA = "GPZDA";
  static constexpr char const* ID_GPRMC = "GPRMC";
};

using Number = Value<double>;
using Flag = Value<bool>;
// The fourteen numbers of PSONCMS: quaternion w, x, y, z; acceleration, rate of
// turn and magnetic field x, y, z; temperature.
using PsoncmsValues = std::array<Number, 14>;

// Told about every sentence the parser accepts; every handler does nothing by default.
class IParserObserver {
public:
  virtual ~IParserObserver();
  // At the start of every parseMessage call.
  virtual void onInitializeParse(char const* begin, char const* end);
  virtual void onHCHDM(Number heading);
  virtual void onHCHDG(Number heading, Number deviation, Flag deviationEast, Number variation, Flag variationEast);
  virtual void onPHTRO(Number pitch, Flag bowUp, Number roll, Flag portUp);
  virtual void onHCMTW(Number temperature);
  virtual void onPRDID(Number pitch, Number roll, Number heading);
  virtual void onPSONCMS(PsoncmsValues values);
  virtual void onTSS2(Number first, Number second, Number third, Number fourth);
  virtual void onEM1000(Number roll, Number pitch, Number heave, Number heading);
  virtual void onHEHDT(Number heading);
  virtual void onHEROT(Number rateOfTurn);
  virtual void onPTCF(Number first, Number second, Number third, Number fourth, Number fifth);
  virtual void onZVVEL(Number first, Number second, Number third);
  // Positions as written (ddmm.mm, dddmm.mm), with their hemisphere letters.
  virtual void onGPGGA(int hour, int minute, int second, int hundredths, Number latitude, char northSouth,
                       Number longitude, char eastWest, Number satellites, Number horizontalDilution, Number altitude,
                       Number geoidSeparation);
  virtual void onGPZDA(int hour, int minute, int second, int hundredths, int day, int month, int year);
  virtual void onGPRMC(int hour, int minute, int second, int hundredths, int day, int month, int year,
                       Number latitude, char northSouth, Number longitude, char eastWest);
};

class IParser {
public:
  virtual ~IParser();
  // Reads one sentence starting exactly at begin: (a start and identifier were
  // recognised, characters consumed).
  virtual std::pair<bool, uint64_t> parseMessage(char const* begin, char const* end) const = 0;
  virtual std::string findMessageIdentifier(char const* begin, char const* end) const = 0;
  virtual void attachObserver(IParserObserver& observer) = 0;
  virtual void detachObserver(IParserObserver& observer) = 0;
};

}  // namespace nmea
